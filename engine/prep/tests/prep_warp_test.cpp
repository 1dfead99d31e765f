// The resampling kernel tables against the published kernels (numpy), and
// the warp: identity, OpenCV's remap on a lens map, band-limited images
// through the Lanczos kernels, edges and alpha, sources too small to warp,
// and one result on 1 and 8 threads, in place or through a view.
#include "engine/prep/prep_warp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/images/frame_desc.h"
#include "engine/images/img_kinds.h"
#include "engine/images/img_views.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/pixel_kernels.h"
#include "engine/prep/resample_filters.h"
#include "engine/prep/roi_alyzer.h"
#include "engine/prep/tests/prep_test_images.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

using corvex::test::Rng;
using corvex::test::RunPython;
using corvex::test::TempDir;
using corvex::test::WriteFile;

namespace {

// Entry k of a 16-bit phase pair in plain tap order.
short Plain(const short* w, int k) {
    // With the flag set, the table already holds the taps in plain order and k indexes it
    // directly.
    if (filters_avx2_order) return w[k];
    // The AVX order keeps taps 0, 2, 4, 6, 1, 3, 5, 7 of each group of 8.
    const int g = k & ~7, i = k & 7;
    // Even taps go to the first half of their group and odd taps to the second. Tap 5 gives g = 0,
    // i = 5 and entry 4 + 2 = 6; tap 14 gives g = 8, i = 6 and entry 8 + 3 = 11.
    return w[g + (i & 1 ? 4 + i / 2 : i / 2)];
}

// One separable kernel as the tests see it: n taps on each axis, so n x n weights for a phase
// pair, stored slot entries apart. The table pointers are held by address, so a test reads them
// when it runs, after BuildAllFilters, and not when this array is initialised.
struct Table {
    const char* name;
    int n, slot;
    short* const* fixed;
    float* const* flt;
};

const Table kTables[] = {
    {"lanczos2", 4, 16, &lanc2_filter, &flanc2_filter},
    {"lanczos3", 6, 40, &lanc3_filter, &flanc3_filter},
    {"mitchell", 4, 16, &mitch2_filter, &fmitch2_filter},
};

// Walks the 64 x 64 phase pairs of each kernel. A sum of exactly 16384 = 2^14 is what lets a flat
// area come back unchanged after the shift by 14: a weight sum of 16383 would pull samples towards
// the middle of the range.
TEST(ResampleFilters, EveryFixedPhasePairSumsTo16384) {
    BuildAllFilters();
    for (const Table& t : kTables) {
        ASSERT_NE(*t.fixed, nullptr) << t.name;
        for (int ph = 0; ph < 4096; ph++) {
            const short* w = *t.fixed + ph * t.slot;
            const float* f = *t.flt + ph * t.slot;
            int sum = 0;
            double fsum = 0;
            for (int k = 0; k < t.slot; k++) {
                sum += w[k];
                fsum += f[k];
            }
            ASSERT_EQ(sum, 16384) << t.name << " phase " << ph;
            ASSERT_NEAR(fsum, 1, 1e-6) << t.name << " phase " << ph;
            // Six by six taps fill 36 of 40 entries, so taps 36 to 39 are padding and have to add
            // nothing; the 4 x 4 kernels fill their 16 entries and skip this loop. Plain is needed
            // because the shuffled order puts this padding at entries 34, 35, 38 and 39, among
            // real weights.
            for (int k = t.n * t.n; k < t.slot; k++) ASSERT_EQ(Plain(w, k), 0);
        }
    }
    // The bilinear table holds four weights for a phase pair. Half a pixel on both axes is phase
    // 32 twice, pair 64 * 32 + 32 = 2080, where the four neighbours share the weight equally.
    const float* q = flinear_filter + (64 * 32 + 32) * 4;
    for (int k = 0; k < 4; k++) EXPECT_EQ(q[k], 0.25f);
    // Phase (0, 0): the Lanczos kernels interpolate, Mitchell blurs by 1/18.
    EXPECT_EQ(Plain(lanc2_filter, 5), 16384);
    // At phase (0, 0) the whole weight sits on the tap at the position itself: row 2, column 2 of
    // the six, so 2 * 6 + 2 = 14. For four taps it is row 1, column 1, tap 5.
    EXPECT_EQ(Plain(lanc3_filter, 14), 16384);
    // The same two taps at their raw entries, which checks the stored order itself and not just
    // that Plain undoes it.
    if (!filters_avx2_order) {
        EXPECT_EQ(lanc2_filter[6], 16384);
        EXPECT_EQ(lanc3_filter[11], 16384);
    }
    // At phase 0 the weights on one axis are 1/18, 8/9, 1/18 and 0. Tap 5 is centre by centre,
    // (8/9)^2 = 64/81; tap 4 is centre row by first column; tap 0 is a corner, (1/18)^2 = 1/324.
    EXPECT_NEAR(fmitch2_filter[5], 64.0 / 81, 1e-7);
    EXPECT_NEAR(fmitch2_filter[4], 8.0 / 9 / 18, 1e-7);
    EXPECT_NEAR(fmitch2_filter[0], 1.0 / 324, 1e-7);
}

// Checks the float tables against weights computed independently in double precision, then checks
// that the 16-bit tables are those weights times 16384, rounded, with the remainder put on a
// single tap.
TEST(ResampleFilters, KernelsMatchThePublishedFormulas) {
    BuildAllFilters();
    // numpy's sinc for Lanczos; the general Mitchell-Netravali cubic at B = C = 1/3.
    const std::string script = R"(
import numpy as np, sys
def lanczos(a, x):
    return np.where(np.abs(x) < a, np.sinc(x) * np.sinc(x / a), 0.0)
def mitchell(x, B=1/3, C=1/3):
    x = np.abs(x)
    near = ((12 - 9*B - 6*C) * x**3 + (-18 + 12*B + 6*C) * x**2 + (6 - 2*B)) / 6
    far = ((-B - 6*C) * x**3 + (6*B + 30*C) * x**2 + (-12*B - 48*C) * x + (8*B + 24*C)) / 6
    return np.where(x < 1, near, np.where(x < 2, far, 0.0))
kernels = [(4, lambda x: lanczos(2, x)), (6, lambda x: lanczos(3, x)), (4, mitchell)]
for fy, fx in [(0, 1), (17, 40), (32, 32), (63, 5), (50, 0)]:
    for n, k in kernels:
        taps = np.arange(n) - (n // 2 - 1)
        wx = k(taps - fx / 64.0)
        wy = k(taps - fy / 64.0)
        w = np.outer(wy, wx).ravel()
        w /= w.sum()
        print(' '.join('%.12g' % v for v in w))
)";
    // The numbers are read as one stream with no labels, so the loops below have to run in the
    // order in which the script prints: phase pair, kernel, then tap by row and column.
    std::istringstream in(RunPython(script));
    // The same (y, x) phase pairs as in the script, in the same order; a change to one list needs
    // the same change in the other.
    const int phases[5][2] = {{0, 1}, {17, 40}, {32, 32}, {63, 5}, {50, 0}};
    for (const auto& ph : phases) {
        for (const Table& t : kTables) {
            // The y phase is the slow index. For (17, 40) the pair is 64 * 17 + 40 = 1128, which
            // starts at entry 1128 * 40 = 45120 of the Lanczos-3 table.
            const int at = (64 * ph[0] + ph[1]) * t.slot;
            // Every 16-bit tap is the nearest integer but one central tap,
            // which takes up the rounding of the others.
            int off = 0;
            for (int k = 0; k < t.n * t.n; k++) {
                double ref = 0;
                // Stops at the first number that cannot be read, so a script that printed too
                // little fails here and later taps are not compared with 0.
                ASSERT_TRUE(in >> ref) << t.name;
                EXPECT_NEAR((*t.flt)[at + k], ref, 2e-7)
                    << t.name << " " << ph[0] << "," << ph[1] << " tap " << k;
                // For six taps mid is 2, so the central taps are rows and columns 2 and 3: taps
                // 14, 15, 20 and 21. For four taps they are 5, 6, 9 and 10.
                const int r = k / t.n, c = k % t.n, mid = t.n / 2 - 1;
                const bool central = (r == mid || r == mid + 1) && (c == mid || c == mid + 1);
                // A tap further than half a unit from its exact value was not simply rounded. The
                // extra 1e-6 keeps a value that falls on the half from counting because of the
                // limited digits printed.
                if (std::fabs(Plain(*t.fixed + at, k) - ref * 16384) > 0.5 + 1e-6) {
                    EXPECT_TRUE(central) << t.name << " tap " << k;
                    // Each of the other taps can leave at most half a unit behind, so the
                    // correction is bounded by half the number of taps: 8 units for 4 x 4, 18 for
                    // 6 x 6.
                    EXPECT_LE(std::fabs(Plain(*t.fixed + at, k) - ref * 16384), 0.5 * t.n * t.n);
                    off++;
                }
            }
            EXPECT_LE(off, 1) << t.name;
        }
    }
    // The kernel functions themselves at a few distances.
    EXPECT_DOUBLE_EQ(Lanczos2Kernel(0), 1);
    // The support ends at 3 itself, so the result there has to be exactly 0 and not the tiny
    // remainder that a sine of a multiple of pi leaves in floating point.
    EXPECT_EQ(Lanczos3Kernel(3), 0);
    // These two values make the three weights at a whole pixel sum to one: 8/9 + 2/18 = 1.
    EXPECT_NEAR(Mitchell2Kernel(1), 1.0 / 18, 1e-15);
    EXPECT_NEAR(Mitchell2Kernel(0), 8.0 / 9, 1e-15);
}

// Fixture for the warp tests. A test takes the plain geometry from Desc, changes a few fields,
// builds an ROIalyzer from it, calls NeedsROI on that, and only then builds a PrepWarp; the tests
// here keep that order throughout. A source that is used again after a warp gets OptAddRef first
// and one OptRelease at the end.
class PrepWarpTest : public corvex::test::FreshSceneTest {
protected:
    // The base set-up runs first because Desc needs the app it provides. The filter tables are
    // built here since both the warps and the expected values read them.
    void SetUp() override {
        FreshSceneTest::SetUp();
        BuildAllFilters();
    }
    // The starting geometry: equal source and output aspect, no pad, full region, scale 1. With
    // distort at 0 it maps each pixel to itself, which the identity test relies on. Callers pass
    // the aspect of their image, such as 4/3 for 64 x 48.
    FrameDesc Desc(double aspect, double distort) {
        FrameDesc fd(*app, 0, 0, kFrameDescFull);
        fd.srcAspect = fd.outAspect = aspect;
        fd.pad = DRect{0, 0, 0, 0};
        fd.roi = DRect{0, 0, 1, 1};
        fd.subsample = 1;
        fd.outWidth = fd.outHeight = 0;
        fd.preApply = 0;
        fd.distort = distort;
        fd.cubic = fd.quartic = 0;
        fd.vScale = fd.eccSquare = fd.scale = 1;
        fd.lensType = 1;
        fd.vrMode = 0;
        fd.stabModeFlag = 0;
        fd.firstField.Clear();
        return fd;
    }
    // A 16-bit image from a function of the pixel and channel (0..65535).
    static ImgBuffer* Image16(int w, int h, const std::function<double(int, int, int)>& f) {
        ImgBuffer* b = MakeGenericImgBuffer16(w, h, nullptr, 1);
        std::vector<Pixel> row(w);
        for (int y = 0; y < h; y++) {
            // The rounded value is narrowed to 16 bits and wraps there, so f has to stay within 0
            // to 65535: a result of 65536 would be stored as 0.
            for (int x = 0; x < w; x++)
                row[x] = Pixel{uint16_t(std::lround(f(x, y, 0))), uint16_t(std::lround(f(x, y, 1))),
                               uint16_t(std::lround(f(x, y, 2))), 0};
            b->SetPix(0, y, w, row.data());
        }
        return b;
    }
    // Copies the image into one row-major vector. Field a stays as GetPix leaves it, so callers
    // that compare whole Pixel structs compare that field too.
    static std::vector<Pixel> Rows(ImgBuffer* b) {
        std::vector<Pixel> px(size_t(b->Wid()) * b->Hei());
        for (int y = 0; y < b->Hei(); y++) b->GetPix(0, y, b->Wid(), px.data() + size_t(y) * b->Wid());
        return px;
    }
    // Warps src (kept) through g with a filter.
    static std::vector<Pixel> Warp(ROIalyzer& g, ImgBuffer* src, int interp, int parallel) {
        // The filter is put into the geometry before PrepWarp is built from it. Tests that change
        // the filter on an existing PrepWarp write to warp.interp instead.
        g.interp = interp;
        PrepWarp warp(&g, src, 1);
        ImgBuffer* out = warp.Run(parallel);
        // An ASSERT does not compile in a function that returns a value, so a failed run is
        // recorded here and gives an empty vector. Callers check the size before they index it.
        EXPECT_NE(out, nullptr);
        if (!out) return {};
        std::vector<Pixel> px = Rows(out);
        out->OptRelease();
        return px;
    }
};

// A texture of moderate gradients (under 16000 a pixel) in every channel.
double Texture(int x, int y, int c) {
    // The two terms stay within 32768 plus or minus 25000, so values run from 7768 to 57768 and
    // fit 16 bits. The phase shift by c makes the channels differ, so that swapped channels would
    // show.
    return 32768 + 15000 * std::sin(2 * M_PI * x / 9 + c) * std::cos(2 * M_PI * y / 11 - c) +
           10000 * std::sin(2 * M_PI * (x + y) / 17 + 0.5 * c);
}

// Uses noise because it has no smoothness to hide behind: a shift of a fraction of a pixel, or a
// little weight on a neighbour, changes the values. Mitchell, filter 3, is left out since it blurs
// even at whole pixels.
TEST_F(PrepWarpTest, IdentityGeometryReturnsTheImageExactly) {
    FrameDesc fd = Desc(4.0 / 3, 0);
    std::uniform_int_distribution<int> u(0, 65535);
    std::vector<int> noise(64 * 48 * 3);
    for (int& v : noise) v = u(Rng());
    // Looks the samples up in a table drawn beforehand, so the image does not depend on the order
    // in which Image16 asks for pixels and channels.
    ImgBuffer* src = Image16(64, 48, [&](int x, int y, int c) { return noise[(y * 64 + x) * 3 + c]; });
    src->OptAddRef();
    const std::vector<Pixel> want = Rows(src);
    ROIalyzer g(fd, 0, 64, 48, 0);
    ASSERT_EQ(g.NeedsROI(), 0);
    for (int interp : {0, 1, 2}) {
        std::vector<Pixel> got = Warp(g, src, interp, 0);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); i++) {
            ASSERT_EQ(got[i].r, want[i].r) << "interp " << interp << " pixel " << i;
            ASSERT_EQ(got[i].g, want[i].g);
            ASSERT_EQ(got[i].b, want[i].b);
        }
    }
    src->OptRelease();
}

// Compares the sampling alone. Both sides use the positions that the geometry itself reports, so
// an error in the lens formula would not show here, while a wrong neighbour, weight or channel
// would.
TEST_F(PrepWarpTest, BilinearLensWarpAgreesWithOpenCVRemap) {
    const int w = 320, h = 180;
    FrameDesc fd = Desc(16.0 / 9, 0.08);
    ROIalyzer g(fd, 0, w, h, 0);
    ASSERT_EQ(g.NeedsROI(), 0);
    ImgBuffer* src = Image16(w, h, Texture);
    src->OptAddRef();
    std::vector<Pixel> got = Warp(g, src, 0, 0);
    ASSERT_EQ(got.size(), size_t(w) * h);
    // The same map in OpenCV's form, and the source as B, G, R rows.
    std::vector<float> mx(size_t(w) * h), my(size_t(w) * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            PoinT s;
            // A position that cannot be mapped stops the test, so the two maps have no unset
            // entries when they are handed to OpenCV.
            ASSERT_TRUE(g.WarpFinImgToSrcImg(PoinT(x, y), &s));
            mx[size_t(y) * w + x] = float(s.x);
            my[size_t(y) * w + x] = float(s.y);
        }
    std::vector<uint16_t> bgr(size_t(w) * h * 3);
    const std::vector<Pixel> in = Rows(src);
    for (size_t i = 0; i < in.size(); i++) {
        bgr[3 * i] = in[i].b;
        bgr[3 * i + 1] = in[i].g;
        bgr[3 * i + 2] = in[i].r;
    }
    TempDir dir;
    // The files are raw arrays with no header: two bytes for a sample and four for a coordinate.
    // The types and the shape (h, w) given in the script have to match what is written here.
    WriteFile(dir.file("src"), std::string(reinterpret_cast<char*>(bgr.data()), bgr.size() * 2));
    WriteFile(dir.file("mx"), std::string(reinterpret_cast<char*>(mx.data()), mx.size() * 4));
    WriteFile(dir.file("my"), std::string(reinterpret_cast<char*>(my.data()), my.size() * 4));
    RunPython(R"(
import sys, numpy as np, cv2
d, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
src = np.fromfile(d + '/src', np.uint16).reshape(h, w, 3)
mx = np.fromfile(d + '/mx', np.float32).reshape(h, w)
my = np.fromfile(d + '/my', np.float32).reshape(h, w)
cv2.remap(src, mx, my, cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE).tofile(d + '/out')
)",
              {dir.path(), std::to_string(w), std::to_string(h)});
    const std::string out = corvex::test::ReadFile(dir.file("out"));
    // The length is checked before the bytes are read as 16-bit samples, since the loop below
    // indexes all w * h * 3 of them.
    ASSERT_EQ(out.size(), bgr.size() * 2);
    const uint16_t* cv = reinterpret_cast<const uint16_t*>(out.data());
    int compared = 0, worst = 0;
    for (int i = 0; i < w * h; i++) {
        // Outside the source the two rules differ: OpenCV repeats the border without end, while
        // the warp turns to background one pixel out. Those positions are left out.
        if (mx[i] < 0 || my[i] < 0 || mx[i] > w - 1 || my[i] > h - 1) continue;
        compared++;
        // The 16-bit samples are promoted to int before the subtraction, so a negative difference
        // does not wrap.
        worst = std::max({worst, std::abs(got[i].b - cv[3 * i]), std::abs(got[i].g - cv[3 * i + 1]),
                          std::abs(got[i].r - cv[3 * i + 2])});
    }
    // Guards against an empty comparison: more than 28800 of the 57600 pixels must have been
    // compared.
    EXPECT_GT(compared, w * h / 2);
    // OpenCV's remap may round positions to 1/32 pixel, an error of up to 1/64 on each axis. The
    // texture changes by at most about 14170 a pixel in x and 12270 in y, so that accounts for
    // about 221 + 192 = 413 of the 655 allowed.
    EXPECT_LE(worst, 655) << "1% of full scale";
    src->OptRelease();
}

// The image is a known function, so the exact value at a source position between pixels can be
// computed and compared with what each filter rebuilds there.
TEST_F(PrepWarpTest, LanczosReproducesABandLimitedImage) {
    const int w = 256, h = 144;
    // Periods of 7 pixels and more: well inside the kernels' pass band.
    auto f = [](double x, double y, int c) {
        // Stays within 32768 plus or minus 28000, so 4768 to 60768, which leaves room for
        // overshoot before the 16-bit clamp would act.
        return 32768 + 14000 * std::sin(2 * M_PI * x / 13.0 + c) + 14000 * std::cos(2 * M_PI * y / 7.0 - c);
    };
    FrameDesc fd = Desc(16.0 / 9, 0.06);
    ROIalyzer g(fd, 0, w, h, 0);
    ASSERT_EQ(g.NeedsROI(), 0);
    ImgBuffer* src = Image16(w, h, [&](int x, int y, int c) { return f(x, y, c); });
    src->OptAddRef();
    double worst[3] = {0, 0, 0};
    // Bilinear, Lanczos-2 and Lanczos-3. The list equals its own indices, so worst[1] and worst[2]
    // below belong to the filters of the same number.
    const int filters[3] = {0, 1, 2};
    for (int k = 0; k < 3; k++) {
        std::vector<Pixel> got = Warp(g, src, filters[k], 0);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                PoinT s;
                ASSERT_TRUE(g.WarpFinImgToSrcImg(PoinT(x, y), &s));
                // Six taps reach two pixels before the whole position and three after it. A margin
                // of four keeps them inside the image, where no edge pixel is repeated and the
                // formula holds.
                if (s.x < 4 || s.y < 4 || s.x > w - 5 || s.y > h - 5) continue;
                const Pixel& p = got[size_t(y) * w + x];
                worst[k] =
                    std::max({worst[k], std::fabs(p.r - f(s.x, s.y, 0)), std::fabs(p.g - f(s.x, s.y, 1))});
            }
    }
    // What each kernel allows (numpy): for each sinusoid, its amplitude times
    // the worst deviation of the kernel's response from 1 over the 64
    // phases, plus the 1/128-pixel position rounding; plus the 16-bit
    // weights' rounding (half a unit a tap, and the central tap's
    // correction of up to half a unit per tap) over the signal's range.
    const std::string bounds = RunPython(R"(
import numpy as np
def lanczos(a, x):
    return np.where(np.abs(x) < a, np.sinc(x) * np.sinc(x / a), 0.0)
A, out = 14000.0, []
for n in (4, 6):
    half = n // 2 - 1
    total = 0.0
    for f in (1 / 13.0, 1 / 7.0):
        dev = 0.0
        for j in range(64):
            d = np.arange(n) - half - j / 64.0
            w = lanczos(n // 2, d)
            w /= w.sum()
            dev = max(dev, abs((w * np.exp(2j * np.pi * f * d)).sum() - 1))
        total += A * (dev + 2 * np.pi * f / 128)
    total += (n * n / 16384.0) * 4 * A + 1
    out.append(total)
print(out[0], out[1])
)");
    double allow2 = 0, allow3 = 0;
    // The script prints the four-tap bound first. Should the text not parse, allow3 stays 0 and
    // the check on the next line stops the test.
    std::istringstream(bounds) >> allow2 >> allow3;
    ASSERT_GT(allow3, 0);
    EXPECT_LE(worst[1], allow2) << "Lanczos-2";
    EXPECT_LE(worst[2], allow3) << "Lanczos-3";
    // Keeps the allowance itself meaningful: were the computed bound to grow past 1% of full
    // scale, the two checks above would prove little. The share for weight rounding with six taps
    // is 36 / 16384 * 56000 + 1, about 124 of 65535.
    EXPECT_LT(allow3 / 65535, 0.01);
    // Each kernel closer than the one before.
    EXPECT_LT(worst[1], worst[0]);
    EXPECT_LT(worst[2], worst[1]);
    src->OptRelease();
}

// Red is 1000 * (x + 1) + 100 * y, so each expected number tells which column and row were read:
// 8100 is column 7, row 1. The positions lie on both sides of the limits where repeated edges turn
// into background.
TEST_F(PrepWarpTest, EdgesBackgroundAndAlpha) {
    FrameDesc fd = Desc(4.0 / 3, 0);
    ImgBuffer* src = Image16(8, 6, [](int x, int y, int c) { return 1000 * (x + 1) + 100 * y + 10 * c; });
    src->OptAddRef();
    ROIalyzer g(fd, 0, 8, 6, 0);
    g.NeedsROI();
    PrepWarp warp(&g, src, 1);
    Pixel p;
    warp.BiFetch(PoinT(2, -0.5), &p);  // row 0 repeated
    EXPECT_EQ(p.r, 3000);
    // The whole part of -1.5 is -2, more than one row above the image, so the result is background
    // with zero alpha and no longer a repeat of row 0.
    warp.BiFetch(PoinT(2, -1.5), &p);
    EXPECT_EQ(p.r, 0);
    EXPECT_EQ(p.a, 0);
    warp.BiFetch(PoinT(2, 5), &p);  // the last row with weight 1
    EXPECT_EQ(p.r, 3500);
    warp.BiFetch(PoinT(7.25, 1), &p);  // within the last column: weight 1 on it
    EXPECT_EQ(p.r, 8100);
    warp.BiFetch(PoinT(8, 1), &p);  // past it: background
    EXPECT_EQ(p.r, 0);
    // Six taps around -3.5 cover columns -6 to -1. None of them is on the image, so the result is
    // background.
    warp.Lanc3Fetch(PoinT(-3.5, 2), &p);
    EXPECT_EQ(p.r, 0);
    EXPECT_EQ(p.a, 0);
    warp.Lanc3Fetch(PoinT(-2.5, 2), &p);  // every tap repeats column 0
    EXPECT_EQ(p.r, 1200);
    EXPECT_EQ(p.a, 65535);  // no alpha plane: opaque
    FPixel fp;
    unsigned char a = 0;
    // The float form returns alpha as a byte, so opaque is 255 here where the 16-bit form gives
    // 65535.
    warp.Lanc2Fetch(PoinT(3, 2), &fp, &a);
    EXPECT_EQ(a, 255);
    // Any filter number outside 1-3 is bilinear.
    warp.interp = 7;
    // Halfway between columns 2 and 3 of row 1: (3100 + 4100) / 2 = 3600.
    warp.HLFetch(PoinT(2.5, 1), &p);
    EXPECT_EQ(p.r, 3600);
    src->OptRelease();
}

// Under the identity geometry each alpha byte has to arrive at its own pixel, through both the
// bilinear and the Lanczos-3 filter.
TEST_F(PrepWarpTest, AlphaTravelsWithThePixels) {
    FrameDesc fd = Desc(4.0 / 3, 0);
    ImgBuffer* src = Image16(16, 12, Texture);
    src->SetAlphaMode(1);
    std::vector<unsigned char> alpha(16);
    for (int y = 0; y < 12; y++) {
        // At most 15 * 16 + 11 = 251, so the value fits a byte, and as y stays below 16 no two
        // pixels share one. A swapped row or column therefore shows.
        for (int x = 0; x < 16; x++) alpha[x] = static_cast<unsigned char>(x * 16 + y);
        src->SetAlpha(0, y, 16, alpha.data());
    }
    src->OptAddRef();
    ROIalyzer g(fd, 0, 16, 12, 0);
    g.NeedsROI();
    for (int interp : {0, 2}) {
        g.interp = interp;
        PrepWarp warp(&g, src, 1);
        ImgBuffer* out = warp.Run(0);
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(out->HasAlpha(), 1);
        for (int y = 0; y < 12; y++) {
            // The source plane is already stored, so the vector is used again for reading back;
            // the expected bytes are computed from x and y.
            out->GetAlpha(0, y, 16, alpha.data());
            for (int x = 0; x < 16; x++) ASSERT_EQ(alpha[x], x * 16 + y) << interp;
        }
        out->OptRelease();
    }
    src->OptRelease();
}

// A position that is no number is off every image: the bilinear fetch used
// to read at column INT_MIN. A shot scale of NaN sends every pixel there.
TEST_F(PrepWarpTest, PositionsThatAreNoNumberGiveTheBackground) {
    const double nan = std::nan("");
    FrameDesc fd = Desc(4.0 / 3, 0);
    ImgBuffer* src = Image16(8, 6, [](int x, int y, int c) { return 1000 * (x + 1) + 100 * y + 10 * c; });
    src->OptAddRef();
    ROIalyzer g(fd, 0, 8, 6, 0);
    g.NeedsROI();
    PrepWarp warp(&g, src, 1);
    // Comparisons with NaN are false, so a test of the form "below the start or past the end" lets
    // it through. Each axis gets NaN by itself and both together, and the infinities check the
    // step from a huge value to an integer index.
    for (PoinT p : {PoinT(nan, 2), PoinT(2, nan), PoinT(nan, nan), PoinT(INFINITY, 2), PoinT(2, -INFINITY)}) {
        for (int interp : {0, 1, 2, 3}) {
            warp.interp = interp;
            // Starts from ones, so a fetch that returned without writing its output would fail the
            // check for zero.
            Pixel q{1, 1, 1, 1};
            warp.HLFetch(p, &q);
            EXPECT_EQ(q.r + q.g + q.b + q.a, 0) << "interp " << interp << " at " << p.x << "," << p.y;
            FPixel f{1, 1, 1};
            unsigned char a = 0;
            warp.HLFetch(p, &f, &a);
            EXPECT_EQ(f.r + f.g + f.b, 0.0f) << "interp " << interp << " at " << p.x << "," << p.y;
        }
    }
    src->OptRelease();
    fd.scale = nan;
    // The scale is set before the geometry is built, so the bad value passes through the whole
    // warp and not through a single fetch.
    for (int interp : {0, 1}) {
        ImgBuffer* im = Image16(16, 12, Texture);
        im->OptAddRef();
        ROIalyzer bad(fd, 0, 16, 12, 0);
        bad.NeedsROI();
        std::vector<Pixel> got = Warp(bad, im, interp, 0);
        // The expected size comes from the geometry, since this test is about the pixel values and
        // not about which size a NaN scale gives.
        ASSERT_EQ(got.size(), size_t(bad.finWidth) * bad.finHeight);
        for (const Pixel& p : got) ASSERT_EQ(p.r + p.g + p.b, 0) << "interp " << interp;
        im->OptRelease();
    }
}

// Every kind, tiny and odd sizes, with and without alpha, identity and
// scaled or lens geometries: each output pixel is the fetch at the source
// position its geometry gives (so the identity is the source exactly, the
// row-mapped and in-place paths agree with the per-pixel map), and the same
// on 0, 1, 3 and 8 threads.
TEST_F(PrepWarpTest, EveryKindIsTheFetchAtItsMappedPositionOnAnyThreadCount) {
    using namespace preptest;
    struct Geometry {
        double scale, distort;
    };
    // Covers the identity, reduction and enlargement, and lens terms of both signs. A scale of
    // 0.999 leaves positions a small fraction off whole pixels, where a path meant for the
    // identity alone would give a wrong result.
    const Geometry geometries[] = {{1, 0},     {0.5, 0},       {2, 0},   {1.0 / 3, 0},
                                   {0.999, 0}, {0.999, -0.05}, {2, 0.03}};
    for (Kind kind : {k8, k16, kHalf, kFloat}) {
        const bool isFloat = kind == kHalf || kind == kFloat;
        // Two pixels is the smallest side that still warps. The first three sizes are smaller than
        // the six-tap kernel, so nearly every fetch repeats edge pixels; 31 x 17 is odd on both
        // axes.
        for (auto [w, h] : {std::pair{2, 2}, std::pair{3, 2}, std::pair{2, 3}, std::pair{31, 17}}) {
            for (int alpha : {0, 1}) {
                ImgBuffer* src = RandomImage(kind, w, h);
                // Full-range steps make the negative lobes overshoot both ends, so the 16-bit
                // clamp is exercised. At a width of 2 both pixels of the row are replaced.
                if (!isFloat) {
                    // The extremes in the first row.
                    std::vector<Pixel> row(w);
                    src->GetPix(0, 0, w, row.data());
                    row[0] = Pixel{0, 65535, 0, 0};
                    row[w - 1] = Pixel{65535, 65535, 65535, 0};
                    src->SetPix(0, 0, w, row.data());
                }
                if (alpha) FillAlpha(src);
                src->OptAddRef();
                const std::vector<FPixel> srcF = Floats(src);
                const std::vector<Pixel> srcP = Pixels(src);
                for (const Geometry& geo : geometries) {
                    FrameDesc fd = Desc(double(w) / h, geo.distort);
                    fd.scale = geo.scale;
                    ROIalyzer g(fd, 0, w, h, 0);
                    // True for the plain geometry only; there the output must also equal the
                    // source itself, not just the fetch.
                    const int identity = g.NeedsROI() == 0 && geo.scale == 1 && geo.distort == 0;
                    for (int interp : {0, 1, 2, 3}) {
                        g.interp = interp;
                        std::vector<std::vector<unsigned char>> runs;
                        for (int threads : {0, 1, 3, 8}) {
                            // Declared before the PrepWarp, so it is destroyed after it and the
                            // pool outlives the warp. A count of 0 stands for Run(0), still with a
                            // pool of one thread installed.
                            PoolScope pool(threads > 0 ? threads : 1);
                            PrepWarp warp(&g, src, 1);
                            ImgBuffer* out = warp.Run(threads > 0);
                            ASSERT_NE(out, nullptr);
                            const std::vector<FPixel> gotF = Floats(out);
                            const std::vector<Pixel> gotP = Pixels(out);
                            const std::vector<unsigned char> gotA =
                                alpha ? Alphas(out) : std::vector<unsigned char>();
                            // The expected values go through a buffer of the output's kind.
                            ImgBuffer* want =
                                MakeImage(kind == kHalf ? kFloat : kind, out->Wid(), out->Hei());
                            std::vector<unsigned char> wantA(size_t(out->Wid()) * out->Hei(), 0);
                            for (int y = 0; y < out->Hei(); y++)
                                for (int x = 0; x < out->Wid(); x++) {
                                    PoinT s;
                                    // A pixel with no source position keeps the zeros set below,
                                    // which is the background in colour and alpha.
                                    const int ok = g.WarpFinImgToSrcImg(PoinT(x, y), &s);
                                    if (isFloat) {
                                        FPixel f{0, 0, 0};
                                        unsigned char a = 0;
                                        if (ok) warp.HLFetch(s, &f, &a);
                                        want->SetPix(x, y, 1, &f);
                                        wantA[size_t(y) * out->Wid() + x] = a;
                                    } else {
                                        Pixel p{0, 0, 0, 0};
                                        if (ok) warp.HLFetch(s, &p);
                                        want->SetPix(x, y, 1, &p);
                                        // The wide alpha is the byte times 257, and its top byte
                                        // gives the original back: 200 * 257 = 51400, and 51400 >>
                                        // 8 = 200.
                                        wantA[size_t(y) * out->Wid() + x] =
                                            static_cast<unsigned char>(p.a >> 8);
                                    }
                                }
                            const std::string what =
                                "kind " + std::to_string(kind) + " " + std::to_string(w) + "x" +
                                std::to_string(h) + " alpha " + std::to_string(alpha) + " scale " +
                                std::to_string(geo.scale) + " distort " + std::to_string(geo.distort) +
                                " interp " + std::to_string(interp) + " threads " + std::to_string(threads);
                            EXPECT_TRUE(SamePixels(out, want)) << what;
                            if (alpha) {
                                EXPECT_EQ(gotA, wantA) << what;
                            }
                            if (identity && interp != 3) {
                                // Mitchell-2 smooths; the other kernels interpolate.
                                const int differ =
                                    isFloat
                                        ? std::memcmp(gotF.data(), srcF.data(), gotF.size() * sizeof(FPixel))
                                        : std::memcmp(gotP.data(), srcP.data(), gotP.size() * sizeof(Pixel));
                                EXPECT_EQ(differ, 0) << what;
                                // The float path truncates its alpha sum to a byte, and the
                                // Lanczos-3 float weights at whole pixels are only near 0 and 1.
                                if (alpha && !isFloat) {
                                    EXPECT_EQ(gotA, Alphas(src)) << what;
                                }
                            }
                            // Colours and alpha are joined into one byte string for each run, so a
                            // single compare later covers both and demands identical bits, not
                            // just close values.
                            std::vector<unsigned char> bytes(
                                reinterpret_cast<const unsigned char*>(gotF.data()),
                                reinterpret_cast<const unsigned char*>(gotF.data()) +
                                    gotF.size() * sizeof(FPixel));
                            bytes.insert(bytes.end(), gotA.begin(), gotA.end());
                            runs.push_back(bytes);
                            want->OptRelease();
                            out->OptRelease();
                        }
                        // Run 0 is the serial one, and the threaded runs are compared with it.
                        for (size_t r = 1; r < runs.size(); r++)
                            EXPECT_TRUE(runs[r] == runs[0])
                                << "kind " << kind << " interp " << interp << " run " << r;
                    }
                }
                src->OptRelease();
            }
        }
    }
}

// The fetches against their rule computed here from the tables, at random
// positions inside, on and past every edge of small images: the 16-bit sum
// of (sample - 32768) x weight shifted by 14 and clamped, the float sum in
// double clamped below at 0, edge taps clamped to the image, the background
// beyond the kernel's reach; bilinear with its own edge rows.
TEST_F(PrepWarpTest, FetchesFollowTheirTapRuleOnAndPastTheEdges) {
    using namespace preptest;
    struct Filter {
        int interp, n;
        short* const* fixed;
        float* const* flt;
    };
    const Filter filters[] = {{1, 4, &lanc2_filter, &flanc2_filter},
                              {2, 6, &lanc3_filter, &flanc3_filter},
                              {3, 4, &mitch2_filter, &fmitch2_filter}};
    for (Kind kind : {k8, k16, kFloat}) {
        for (auto [w, h] : {std::pair{2, 2}, std::pair{3, 5}, std::pair{13, 11}}) {
            for (int alpha : {0, 1}) {
                ImgBuffer* src = RandomImage(kind, w, h);
                if (alpha) FillAlpha(src);
                src->OptAddRef();
                FrameDesc fd = Desc(double(w) / h, 0);
                ROIalyzer g(fd, 0, w, h, 0);
                g.NeedsROI();
                PrepWarp warp(&g, src, 1);
                const std::vector<Pixel> P = Pixels(src);
                const std::vector<FPixel> F = Floats(src);
                const std::vector<unsigned char> A =
                    alpha ? Alphas(src) : std::vector<unsigned char>(size_t(w) * h, 0);
                // Five pixels beyond each edge is further than any kernel here reaches, so the
                // samples include full kernels, partly repeated ones and plain background.
                std::uniform_real_distribution<double> ux(-5, w + 5), uy(-5, h + 5);
                int bad = 0;
                for (int it = 0; it < 2000; it++) {
                    double x = ux(Rng()), y = uy(Rng());
                    if (it % 3 == 0) {
                        // Whole and half pixels, where the edge rules turn.
                        x = std::round(2 * x) / 2;
                        y = std::round(2 * y) / 2;
                    }
                    for (const Filter& f : filters) {
                        const int n = f.n, k = n / 2 - 1, slot = n == 4 ? 16 : 40;
                        // Positions are first rounded to 1/64 pixel; the upper bits then give the
                        // pixel and the low six the phase. For x = -2.5 and six taps, X is -160, X
                        // >> 6 is -3, bx is -5 and the phase is 32.
                        const int X = int(std::nearbyint(64 * x)), Y = int(std::nearbyint(64 * y));
                        const int bx = (X >> 6) - k, by = (Y >> 6) - k;
                        // Background begins where no tap is left on the image. For six taps that
                        // is below -3, since at -3 the last tap still falls on column 0, and on
                        // the far side where the first tap is at w or beyond.
                        const bool bg = X < -64 * (k + 1) || Y < -64 * (k + 1) || bx >= w || by >= h;
                        const int phase = 64 * (Y & 63) + (X & 63);
                        Pixel want16{0, 0, 0, 0};
                        FPixel wantF{0, 0, 0};
                        if (!bg) {
                            long s[4] = {0, 0, 0, 0};
                            double d[3] = {0, 0, 0};
                            for (int r = 0; r < n; r++)
                                for (int c = 0; c < n; c++) {
                                    // Rows and columns are clamped separately, so a tap off a
                                    // corner reads the corner pixel.
                                    const int at =
                                        std::clamp(by + r, 0, h - 1) * w + std::clamp(bx + c, 0, w - 1);
                                    const long q = Plain(*f.fixed + phase * slot, n * r + c);
                                    // Centred samples fit a signed 16-bit number. Since the
                                    // weights sum to 16384 the offset can be added back
                                    // afterwards: a flat 40000 gives 7232 * 16384, shifted 7232,
                                    // and with 32768 again 40000.
                                    s[0] += (P[at].r - 32768L) * q;
                                    s[1] += (P[at].g - 32768L) * q;
                                    s[2] += (P[at].b - 32768L) * q;
                                    // Multiplying by 257 spreads the byte over 16 bits, 255 to
                                    // 65535, so that alpha goes through the same sum as a colour.
                                    s[3] += (A[at] * 257L - 32768L) * q;
                                    const double wf = (*f.flt)[phase * slot + n * r + c];
                                    d[0] += F[at].r * wf;
                                    d[1] += F[at].g * wf;
                                    d[2] += F[at].b * wf;
                                }
                            auto down = [](long v) {
                                // The shift rounds towards minus infinity and the fraction is
                                // dropped, so a sum of -1 gives -1 and not 0. The clamp comes
                                // before the offset; without it an overshoot would wrap when
                                // narrowed to 16 bits.
                                return uint16_t(std::clamp(v >> 14, -32768L, 32767L) + 32768);
                            };
                            want16 = Pixel{down(s[0]), down(s[1]), down(s[2]),
                                           alpha ? down(s[3]) : uint16_t(65535)};
                            // Only negative results are cut. Values above 1 are kept, so an
                            // overshoot at a bright edge remains in the float result.
                            wantF = FPixel{float(std::max(d[0], 0.0)), float(std::max(d[1], 0.0)),
                                           float(std::max(d[2], 0.0))};
                        }
                        warp.interp = f.interp;
                        if (kind == kFloat) {
                            FPixel got;
                            unsigned char a = 0;
                            warp.HLFetch(PoinT(x, y), &got, &a);
                            // The compare is on bits, so the sum must be carried in double and
                            // narrowed once at the end. The counter goes up on every mismatch
                            // while at most five for an image are printed.
                            if (std::memcmp(&got, &wantF, sizeof got) && bad++ < 5)
                                ADD_FAILURE() << "interp " << f.interp << " at " << x << "," << y << ": "
                                              << got.r << " want " << wantF.r;
                        } else {
                            Pixel got;
                            warp.HLFetch(PoinT(x, y), &got);
                            if ((got.r != want16.r || got.g != want16.g || got.b != want16.b ||
                                 got.a != want16.a) &&
                                bad++ < 5)
                                ADD_FAILURE()
                                    << "interp " << f.interp << " at " << x << "," << y << ": " << got.r
                                    << "/" << got.a << " want " << want16.r << "/" << want16.a;
                        }
                    }
                    // Bilinear: row -1 repeats row 0, the last row is weight 1 on it.
                    auto axis = [](double v, int size, int& i0, float& fr) {
                        // Gives the left of two neighbours and the weight of the right one, or
                        // false for background. With size 5, v = 4.25 gives i0 = 3 and weight 1,
                        // so column 4 alone; v = -0.5 gives i0 = 0 and weight 0, so column 0
                        // alone.
                        const double fl = std::floor(v);
                        if (fl < -1 || fl >= size) return false;
                        // The upper limit is size - 2, so that i0 + 1 is still a valid index; this
                        // needs a side of at least 2, which the sizes above keep.
                        i0 = std::clamp(int(fl), 0, size - 2);
                        fr = fl < 0 ? 0.0f : fl >= size - 1 ? 1.0f : float(v - fl);
                        return true;
                    };
                    int x0 = 0, y0 = 0;
                    float fx = 0, fy = 0;
                    const bool in = axis(x, w, x0, fx) && axis(y, h, y0, fy);
                    auto mix = [&](float a, float b, float c, float d) {
                        // Mixes along x first and then along y, in float. The float result is
                        // compared bit for bit, so another order of these operations could fail by
                        // the last bit.
                        return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
                    };
                    const int at = y0 * w + x0;
                    warp.interp = 0;
                    if (kind == kFloat) {
                        FPixel got, want{0, 0, 0};
                        unsigned char a = 0;
                        warp.HLFetch(PoinT(x, y), &got, &a);
                        if (in)
                            want = FPixel{mix(F[at].r, F[at + 1].r, F[at + w].r, F[at + w + 1].r),
                                          mix(F[at].g, F[at + 1].g, F[at + w].g, F[at + w + 1].g),
                                          mix(F[at].b, F[at + 1].b, F[at + w].b, F[at + w + 1].b)};
                        if (std::memcmp(&got, &want, sizeof got) && bad++ < 5)
                            ADD_FAILURE()
                                << "bilinear at " << x << "," << y << ": " << got.r << " want " << want.r;
                    } else {
                        Pixel got, want{0, 0, 0, 0};
                        warp.HLFetch(PoinT(x, y), &got);
                        // Adds a half and truncates, which rounds to nearest because the mix of
                        // unsigned samples is not negative. The kernel path above drops the
                        // fraction instead.
                        auto r16 = [](float v) { return uint16_t(int(v + 0.5f)); };
                        if (in)
                            want = Pixel{r16(mix(P[at].r, P[at + 1].r, P[at + w].r, P[at + w + 1].r)),
                                         r16(mix(P[at].g, P[at + 1].g, P[at + w].g, P[at + w + 1].g)),
                                         r16(mix(P[at].b, P[at + 1].b, P[at + w].b, P[at + w + 1].b)),
                                         alpha ? r16(mix(A[at] * 257.0f, A[at + 1] * 257.0f,
                                                         A[at + w] * 257.0f, A[at + w + 1] * 257.0f))
                                               : uint16_t(65535)};
                        if ((got.r != want.r || got.g != want.g || got.b != want.b || got.a != want.a) &&
                            bad++ < 5)
                            ADD_FAILURE()
                                << "bilinear at " << x << "," << y << ": " << got.r << " want " << want.r;
                    }
                }
                // Reports the total for one image, with the mismatches beyond the five printed
                // included.
                EXPECT_EQ(bad, 0) << "kind " << kind << " " << w << "x" << h << " alpha " << alpha;
                src->OptRelease();
            }
        }
    }
}

// A source under 2 x 2 pixels used to be read at row and column -1, and a
// negative rectangle used to throw from the row allocation: both now fail
// with no output.
TEST_F(PrepWarpTest, TinySourcesAndNegativeRectanglesFailCleanly) {
    FrameDesc fd = Desc(1.0, 0);
    for (int interp : {0, 1, 2, 3}) {
        // One side of 1 is enough to fail, whichever side it is, and however long the other one
        // is.
        for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 5}, std::pair{5, 1}}) {
            ImgBuffer* src = Image16(w, h, [](int, int, int) { return 500; });
            ROIalyzer g(fd, 0, w, h, 0);
            g.interp = interp;
            g.NeedsROI();
            // The last argument is 0 here, and unlike in the other tests no reference is taken on
            // the source and none is released.
            PrepWarp warp(&g, src, 0);
            EXPECT_EQ(warp.Run(0), nullptr) << w << "x" << h;
            EXPECT_EQ(warp.Run(1), nullptr);
        }
    }
    ImgBuffer* src = Image16(8, 8, [](int, int, int) { return 500; });
    ROIalyzer g(fd, 0, 8, 8, 0);
    g.NeedsROI();
    // Set after NeedsROI, so that this rectangle is the one the warp sees. Its third value lies
    // below its first, a width of 2 - 6 = -4.
    g.roiRect = RecT{6, 0, 2, 8};
    PrepWarp warp(&g, src, 0);
    EXPECT_EQ(warp.Run(0), nullptr);
}

// Pads, a lens term and a region that begins outside the frame make rows differ in how much
// background they hold, so a split among threads that depended on earlier rows would show.
TEST_F(PrepWarpTest, SameResultOnOneAndEightThreads) {
    FrameDesc fd = Desc(16.0 / 9, -0.05);
    fd.pad = DRect{0.05, 0.1, 0.05, 0.1};
    fd.roi = DRect{0.1, -0.1, 0.7, 0.6};
    ImgBuffer* src = Image16(200, 112, Texture);
    src->OptAddRef();
    ParallelServer* saved = task_server;
    for (int interp : {0, 1, 2, 3}) {
        ROIalyzer g(fd, 0, 200, 112, 0);
        ASSERT_EQ(g.NeedsROI(), 0);
        std::vector<std::vector<Pixel>> results;
        for (int threads : {1, 3, 8}) {
            // The pool is local to this loop pass, so task_server has to be set back before the
            // pass ends or it would point to a destroyed pool. Warp records failures without
            // leaving the test, so that line is reached.
            ParallelServer pool(threads);
            task_server = &pool;
            results.push_back(Warp(g, src, interp, 1));
            task_server = saved;
        }
        // After the three threaded runs this serial run is entry 3, and the run through the view
        // below is entry 4. A failure message names only the filter.
        results.push_back(Warp(g, src, interp, 0));
        // The same source behind a view: read through the buffer interface,
        // not in place.
        ImgBuffer* view = EncapsulateImgBuffer(src->Clone(), 200, 112, 0, 0);
        view->OptAddRef();
        results.push_back(Warp(g, view, interp, 0));
        view->OptRelease();
        // A failed warp gives an empty vector, and comparing zero bytes would succeed, so the
        // first result must hold pixels.
        ASSERT_FALSE(results[0].empty());
        for (size_t r = 1; r < results.size(); r++)
            ASSERT_EQ(std::memcmp(results[0].data(), results[r].data(), results[0].size() * sizeof(Pixel)), 0)
                << "interp " << interp;
    }
    src->OptRelease();
}

// A whole frame through a lens and pads: the in-place row path (source and
// output read and written directly) gives what the buffer interface gives.
TEST_F(PrepWarpTest, InPlaceRowsMatchTheBufferInterface) {
    FrameDesc fd = Desc(16.0 / 9, 0.05);
    fd.pad = DRect{0.1, 0.05, 0.1, 0.05};
    ImgBuffer* src = Image16(200, 112, Texture);
    src->OptAddRef();
    ImgBuffer* view = EncapsulateImgBuffer(src->Clone(), 200, 112, 0, 0);
    view->OptAddRef();
    ROIalyzer g(fd, 0, 200, 112, 0);
    ASSERT_EQ(g.NeedsROI(), 0);
    ParallelServer* saved = task_server;
    ParallelServer pool(8);
    task_server = &pool;
    // Both warps run on the same geometry, filter and pool, so the way in which the source is read
    // is the one thing that differs.
    const std::vector<Pixel> inPlace = Warp(g, src, 0, 1), viaView = Warp(g, view, 0, 1);
    // Restored before the first ASSERT: a failing one returns from the test at once, and
    // task_server would be left pointing to the local pool.
    task_server = saved;
    ASSERT_EQ(inPlace.size(), size_t(g.finWidth) * g.finHeight);
    ASSERT_EQ(viaView.size(), inPlace.size());
    for (size_t i = 0; i < inPlace.size(); i++) {
        ASSERT_EQ(inPlace[i].r, viaView[i].r) << i;
        ASSERT_EQ(inPlace[i].g, viaView[i].g) << i;
        ASSERT_EQ(inPlace[i].b, viaView[i].b) << i;
    }
    view->OptRelease();
    src->OptRelease();
}

TEST_F(PrepWarpTest, FloatImagesSameOnOneAndEightThreads) {
    FrameDesc fd = Desc(16.0 / 9, 0.04);
    ImgBuffer* src = MakeGenericFloatImgBuffer(160, 90, 1.0f, nullptr, 1);
    src->OptAddRef();
    std::vector<FPixel> row(160);
    for (int y = 0; y < 90; y++) {
        // Divided by 65535, the texture runs from about 0.12 to 0.88.
        for (int x = 0; x < 160; x++)
            row[x] = FPixel{float(Texture(x, y, 0) / 65535), float(Texture(x, y, 1) / 65535),
                            float(Texture(x, y, 2) / 65535)};
        src->SetPix(0, y, 160, row.data());
    }
    ParallelServer* saved = task_server;
    for (int interp : {0, 2}) {
        ROIalyzer g(fd, 0, 160, 90, 0);
        ASSERT_EQ(g.NeedsROI(), 0);
        g.interp = interp;
        std::vector<std::vector<FPixel>> results;
        for (int threads : {0, 1, 8}) {
            ParallelServer pool(threads > 0 ? threads : 1);
            // A count of 0 keeps the pool that was installed before and runs serially; the other
            // counts install the local pool for this one warp.
            task_server = threads > 0 ? &pool : saved;
            PrepWarp warp(&g, src, 1);
            ImgBuffer* out = warp.Run(threads > 0 ? 1 : 0);
            // Comes before the checks, since a failed ASSERT leaves the function and the pool is
            // destroyed with it.
            task_server = saved;
            ASSERT_NE(out, nullptr);
            ASSERT_NE(out->FloatKind(), 0);
            std::vector<FPixel> px(size_t(160) * 90);
            // The rows are copied out before the release below, after which the output must no
            // longer be touched.
            for (int y = 0; y < 90; y++) out->GetPix(0, y, 160, px.data() + size_t(y) * 160);
            out->OptRelease();
            results.push_back(px);
        }
        // Entry 0 is the serial run. Identical bits are required, so the floating-point sums may
        // not depend on how the rows were shared out.
        for (int r = 1; r < 3; r++)
            ASSERT_EQ(std::memcmp(results[0].data(), results[r].data(), results[0].size() * sizeof(FPixel)),
                      0)
                << "interp " << interp;
        // The centre pixel is the texture where the lens sends it.
        PoinT s;
        ASSERT_TRUE(g.WarpFinImgToSrcImg(PoinT(80, 45), &s));
        EXPECT_NEAR(results[0][45 * 160 + 80].r, Texture(80, 45, 0) / 65535, 0.02);
    }
    src->OptRelease();
}

}  // namespace
