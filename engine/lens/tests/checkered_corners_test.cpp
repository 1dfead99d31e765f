// The corner image: against an independent numpy evaluation of the saddle
// kernels, for both corner polarities, at its borders and on any pool.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/autotrack/blip_filters.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/tracker_images.h"
#include "engine/lens/lens_grid.h"
#include "engine/lens/lens_grid_find.h"
#include "engine/platform/cpu_features.h"
#include "engine/platform/tests/kernel_test_util.h"
#include "testsupport/checkerboard.h"
#include "testsupport/pool_scope.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::shotkit::CheckerboardFrame;
using corvex::shotkit::CheckerboardOptions;

// The fast form's sums as the processor's features choose them: the AVX
// form (bands of eight rows), and where the machine has AVX-512 the 512-bit
// form (bands of sixteen), each forced for its turn.
struct SumsForm {
    const char* name;
    int features;
};
std::vector<SumsForm> SumsForms() {
    const int wide = kCpuAVX512F | kCpuAVX512BW | kCpuAVX512VL;
    std::vector<SumsForm> forms{{"AVX sums", cpu_features & ~wide}};
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl"))
        forms.push_back({"AVX-512 sums", cpu_features | wide});
    return forms;
}

// A float RGB buffer of grey levels, one reference for the caller.
ImgBuffer* CcGreyImage(const std::vector<float>& levels, int w, int h) {
    ImgBuffer* img = MakeGenericFloatImgBuffer(w, h, 1.0f, nullptr, 1);
    img->OptAddRef();
    std::vector<FPixel> row(static_cast<size_t>(w));
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            const float v = levels[size_t(y) * w + x];
            row[size_t(x)] = FPixel{v, v, v};
        }
        img->SetPix(0, y, w, row.data());
    }
    return img;
}

std::vector<float> CcCorners(const std::vector<float>& levels, int w, int h, double scale, double aspect) {
    ImgBuffer* img = CcGreyImage(levels, w, h);
    ImgBuffer* out = CheckeredCorners(img, scale, aspect);
    img->OptRelease();
    std::vector<float> values;
    if (!out) return values;
    EXPECT_EQ(out->Wid(), w);
    EXPECT_EQ(out->Hei(), h);
    values.resize(size_t(w) * h);
    for (int y = 0; y < h; y++) out->GetMonoPix(0, y, w, &values[size_t(y) * w]);
    delete out;
    return values;
}

CheckerboardFrame CcBoard(int w, int h, double cell, bool topLeftDark = true, double noise = 0) {
    CheckerboardOptions o;
    o.width = w;
    o.height = h;
    o.columns = 8;
    o.rows = 6;
    o.cellPixels = cell;
    o.topLeftDark = topLeftDark;
    o.noiseSigma = noise;
    CheckerboardFrame f;
    EXPECT_EQ(corvex::shotkit::RenderCheckerboard(o, f), 1);
    return f;
}

// The corner image as the kernels define it, in double precision.
const char* const kCornerPeer = R"(
import sys, numpy as np
w, h, scale, aspect = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
L = np.frombuffer(sys.stdin.buffer.read(), dtype=np.float32).reshape(h, w).astype(np.float64)
q = aspect * h / w
hx = max(1, int(np.floor(2.8 * scale + 0.5))); hy = max(1, int(np.floor(2.8 * scale / q + 0.5)))
x0, x1, y0, y1 = (3 * w) >> 3, (5 * w) >> 3, (3 * h) >> 3, (5 * h) >> 3
m = L[y0:y1 + 1:3, x0:x1 + 1].mean()
c = L[y0:y1 + 1, x0:x1 + 1]
dark, bright = c[c < m].mean(), c[c >= m].mean()
off, half = (dark + bright) / 2, (bright - dark) / 2
dx, dy = np.meshgrid(np.arange(-hx, hx + 1) / scale, np.arange(-hy, hy + 1) * q / scale)
t = np.arctan2(dy, dx); r2 = dx * dx + dy * dy; wt = np.sqrt(r2) * np.exp(-r2)
C = wt * np.cos(2 * t); S = wt * np.sin(2 * t)
C /= half * np.abs(C).sum(); S /= half * np.abs(S).sum()
R = np.zeros((h, w))
A = L - off
for y in range(hy, h - hy):
    for x in range(hx, w - hx):
        win = A[y - hy:y + hy + 1, x - hx:x + hx + 1]
        R[y, x] = (win * C).sum() ** 2 + (win * S).sum() ** 2
out = np.maximum(1 - 1.2 / R.max() * R, 0)
sys.stdout.buffer.write(out.astype(np.float32).tobytes())
)";

TEST(CheckeredCorners, MatchesAnIndependentEvaluationOfTheSaddleKernels) {
    if (!corvex::test::PythonHas({"numpy"})) GTEST_SKIP() << "numpy is not installed";
    const int w = 72, h = 54;
    const CheckerboardFrame board = CcBoard(w, h, 9, true, 6);
    struct Case {
        double scale, aspect;
    };
    for (const Case c : {Case{2.0, 72.0 / 54.0}, Case{1.5, 2.0}}) {
        SCOPED_TRACE(c.aspect);
        const std::vector<float> ours = CcCorners(board.levels, w, h, c.scale, c.aspect);
        const std::string bytes(reinterpret_cast<const char*>(board.levels.data()),
                                board.levels.size() * sizeof(float));
        const std::string peer = corvex::test::RunPython(
            kCornerPeer,
            {std::to_string(w), std::to_string(h), std::to_string(c.scale), std::to_string(c.aspect)}, bytes);
        ASSERT_EQ(peer.size(), ours.size() * sizeof(float));
        std::vector<float> theirs(ours.size());
        std::memcpy(theirs.data(), peer.data(), peer.size());
        double worst = 0;
        for (size_t i = 0; i < ours.size(); i++)
            worst = std::max(worst, double(std::fabs(ours[i] - theirs[i])));
        EXPECT_LT(worst, 2e-4);
    }
}

TEST(CheckeredCorners, BothCornerPolaritiesGiveTheSameImage) {
    const int w = 160, h = 120;
    // The negative turns every corner into one of the other polarity.
    const CheckerboardFrame a = CcBoard(w, h, 17, true, 3);
    std::vector<float> negative(a.levels.size());
    for (size_t i = 0; i < negative.size(); i++) negative[i] = 1 - a.levels[i];
    const std::vector<float> ca = CcCorners(a.levels, w, h, 4.0, double(w) / h);
    const std::vector<float> cb = CcCorners(negative, w, h, 4.0, double(w) / h);
    ASSERT_EQ(ca.size(), cb.size());
    double worst = 0;
    for (size_t i = 0; i < ca.size(); i++) worst = std::max(worst, double(std::fabs(ca[i] - cb[i])));
    EXPECT_LT(worst, 1e-3);
    // Both kinds of corner alternate along a row of the board, and each is
    // a dark spot: the darkest pixel near every inner corner is near 0.
    for (const auto& t : a.points) {
        if (!t.inner) continue;
        const int cx = int(std::lround(t.pixel.x)), cy = int(std::lround(t.pixel.y));
        if (cx < 14 || cy < 14 || cx >= w - 14 || cy >= h - 14) continue;
        float darkest = 1;
        for (int y = cy - 1; y <= cy + 1; y++)
            for (int x = cx - 1; x <= cx + 1; x++) darkest = std::min(darkest, ca[size_t(y) * w + x]);
        EXPECT_LT(darkest, 0.05f) << t.column << "," << t.row;
    }
}

TEST(CheckeredCorners, BordersAreOneAndEveryValueInRange) {
    const int w = 160, h = 120;
    const CheckerboardFrame board = CcBoard(w, h, 17);
    struct Case {
        double aspect;
        int hx, hy;  // kernel half sizes: 2.8 scale, and over the pixel aspect
    };
    for (const Case c : {Case{4.0 / 3.0, 11, 11}, Case{2.0, 11, 7}, Case{1.0, 11, 15}}) {
        SCOPED_TRACE(c.aspect);
        const std::vector<float> v = CcCorners(board.levels, w, h, 4.0, c.aspect);
        ASSERT_EQ(v.size(), size_t(w) * h);
        float lowest = 1;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                const float p = v[size_t(y) * w + x];
                const bool border = y < c.hy || y >= h - c.hy || x < c.hx || x >= w - c.hx;
                if (border) {
                    ASSERT_EQ(p, 1.0f) << x << "," << y;
                } else {
                    ASSERT_GE(p, 0.0f);
                    ASSERT_LE(p, 1.0f);
                    lowest = std::min(lowest, p);
                }
            }
        // The strongest sixth of the response saturates.
        EXPECT_EQ(lowest, 0.0f);
        // The first row and column inside the border respond.
        float inside = 1;
        for (int x = c.hx; x < w - c.hx; x++) inside = std::min(inside, v[size_t(c.hy) * w + x]);
        EXPECT_LT(inside, 1.0f);
    }
}

// A kernel as wide as the frame or wider leaves no corner: every value 1,
// for a script's huge scales too (their half-widths used to wrap).
TEST(CheckeredCorners, KernelWiderThanTheFrameGivesNoCorners) {
    const int w = 160, h = 120;
    const CheckerboardFrame board = CcBoard(w, h, 17);
    for (double scale : {28.6, 1e5, 2147483648.0, 1e308}) {
        // The last aspect makes the pixel aspect infinite, and the height NaN.
        for (double aspect : {4.0 / 3.0, 1e308}) {
            const std::vector<float> v = CcCorners(board.levels, w, h, scale, aspect);
            ASSERT_EQ(v.size(), size_t(w) * h) << scale << " " << aspect;
            EXPECT_EQ(std::count(v.begin(), v.end(), 1.0f), w * h) << scale << " " << aspect;
        }
    }
}

TEST(CheckeredCorners, FlatFrameHasNoCornersAndNothingIsMade) {
    const int w = 64, h = 48;
    const std::vector<float> flat(size_t(w) * h, 0.4f);
    // A freed image of the same size full of NaN: a corner image that left
    // any pixel unwritten would likely show it.
    ImgBuffer* junk = MakeMonoFloatImgBuffer(w, h, 1.0f, nullptr, 1);
    std::vector<float> nan(size_t(w), std::nanf(""));
    for (int y = 0; y < h; y++) junk->SetMonoPix(0, y, w, nan.data());
    delete junk;
    const std::vector<float> v = CcCorners(flat, w, h, 4.0, double(w) / h);
    ASSERT_EQ(v.size(), flat.size());
    for (float p : v) ASSERT_EQ(p, 1.0f);
    EXPECT_EQ(CheckeredCorners(nullptr, 4.0, 1.0), nullptr);
    // Straight to 16 bits: every pixel the top value.
    ImgBuffer* img = CcGreyImage(flat, w, h);
    BWImage* grey = CheckeredCorners16(img, 4.0, double(w) / h);
    img->OptRelease();
    ASSERT_NE(grey, nullptr);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            ASSERT_EQ(grey->pixels[size_t(y) * grey->stride + x], 65535) << x << "," << y;
    FreeBWImage(grey);
    EXPECT_EQ(CheckeredCorners16(nullptr, 4.0, 1.0), nullptr);
}

TEST(CheckeredCorners, SameImageOnAnyPool) {
    const int w = 320, h = 180;
    const CheckerboardFrame board = CcBoard(w, h, 30, true, 4);
    std::vector<std::vector<float>> results;
    for (int threads : {0, 1, 8}) {
        corvex::test::PoolScope pool(threads);
        results.push_back(CcCorners(board.levels, w, h, 4.0, double(w) / h));
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
}

// The fast form (the luminance read once into columns, tiles of four
// columns by eight or sixteen rows with their accumulators in registers)
// makes the same products and sums per pixel as the plain row-by-row kernel
// sums: the same image to the bit, in its AVX and AVX-512 forms, with and
// without a pool, written on the output store's own rows and through its
// calls, 8- and 16-bit, on sizes that leave partial tiles and bands, at the
// lens grid's scale (its unrolled kernel rows) and at scales whose kernel
// rows end one or three cells past a group of four, or are shorter than
// one, with square and non-square pixels (kernels too tall for the unrolled
// rows' panels among them, and one too tall for any panel).
TEST(CheckeredCorners, FastFormIsThePlainKernelSumsToTheBit) {
    struct View {
        int width, height;
        double cell, noise, blur;
        bool sixteenBit;
        double scale = 4.0, pixelAspect = 1.0;
    } views[] = {
        {643, 401, 37, 3, 0.8, false},
        {960, 540, 48, 0, 0, true},
        {70, 41, 9, 1, 0, false},                  // barely wider than the kernel
        {301, 207, 23, 2, 0.5, false, 3.0},        // hx 8: rows of 17 cells
        {157, 99, 17, 2, 0, true, 2.5, 1.3},       // hx 7: 15 cells; hy 5
        {45, 31, 7, 1, 0, false, 0.3},             // hx 1: 3 cells
        {203, 150, 19, 1, 0.3, false, 4.0, 0.7},   // hx 11, hy 16
        {203, 150, 19, 1, 0.3, false, 4.0, 0.35},  // hy 32: no panel, the columns read in place
    };
    for (const View& v : views) {
        SCOPED_TRACE(testing::Message() << v.width << "x" << v.height << " scale " << v.scale);
        CheckerboardOptions board;
        board.width = v.width;
        board.height = v.height;
        board.cellPixels = v.cell;
        board.noiseSigma = v.noise;
        board.blurSigma = v.blur;
        CheckerboardFrame frame;
        ASSERT_EQ(corvex::shotkit::RenderCheckerboard(board, frame), 1);
        ImgBuffer* image = corvex::shotkit::CheckerboardImage(frame, v.sixteenBit);
        ASSERT_NE(image, nullptr);
        // Colour: the three channels apart, so that the luminance's weighted
        // sum and its offset are exercised beyond grey.
        std::vector<FPixel> tint(size_t(v.width));
        for (int y = 0; y < v.height; y++) {
            image->GetPix(0, y, v.width, tint.data());
            for (int x = 0; x < v.width; x++) {
                FPixel& p = tint[size_t(x)];
                p.r = p.r * 0.7f + 0.1f * float((x + y) % 3);
                p.b = p.b * 0.9f + 0.05f;
            }
            image->SetPix(0, y, v.width, tint.data());
        }
        const double aspect = v.pixelAspect * v.width / v.height;
        ImgBuffer* want = CheckeredCornersReference(image, v.scale, aspect);
        ASSERT_NE(want, nullptr);
        std::vector<float> a(size_t(v.width)), b(size_t(v.width));
        // The fast form on the output store's own rows, and through the
        // output's calls as for any other buffer.
        struct Form {
            ImgBuffer* (*make)(ImgBuffer*, double, double);
            int threads;
            const char* name;
        };
        for (const SumsForm& sums : SumsForms())
            for (const Form& f :
                 {Form{CheckeredCorners, 0, "rows"}, Form{CheckeredCorners, 8, "rows"},
                  Form{CheckeredCornersByCalls, 0, "calls"}, Form{CheckeredCornersByCalls, 8, "calls"}}) {
                kerneltest::ScopedCpuFeatures features(sums.features);
                corvex::test::PoolScope pool(f.threads);
                ImgBuffer* got = f.make(image, v.scale, aspect);
                ASSERT_NE(got, nullptr);
                long differ = 0, corners = 0;
                for (int y = 0; y < v.height; y++) {
                    want->GetMonoPix(0, y, v.width, a.data());
                    got->GetMonoPix(0, y, v.width, b.data());
                    for (int x = 0; x < v.width; x++) {
                        differ += std::memcmp(&a[size_t(x)], &b[size_t(x)], sizeof(float)) != 0;
                        corners += a[size_t(x)] < 0.5f;
                    }
                }
                EXPECT_EQ(differ, 0) << sums.name << ", " << f.threads << " threads, " << f.name;
                EXPECT_GT(corners, 0);
                delete got;
            }
        // Straight to the detector's 16-bit image: the plain image's 16-bit
        // copy, padding included.
        BWImage* plain16 = CornerImageTo16(want);
        ASSERT_NE(plain16, nullptr);
        for (const SumsForm& sums : SumsForms())
            for (int threads : {0, 8}) {
                kerneltest::ScopedCpuFeatures features(sums.features);
                corvex::test::PoolScope pool(threads);
                BWImage* got16 = CheckeredCorners16(image, v.scale, aspect);
                ASSERT_NE(got16, nullptr);
                ASSERT_EQ(got16->stride, plain16->stride);
                EXPECT_EQ(std::memcmp(got16->pixels, plain16->pixels,
                                      sizeof(uint16_t) * size_t(plain16->stride) * size_t(v.height)),
                          0)
                    << sums.name << ", " << threads << " threads";
                FreeBWImage(got16);
            }
        FreeBWImage(plain16);
        delete want;
        image->OptRelease();
    }
}

}  // namespace

namespace {

// The corner image's brightness statistics sum the centre's values in
// another order than row by row only where no order can change a sum
// (FloatSumsExactInAnyOrder, below). On float frames whose centre takes
// either way: levels of every mantissa, huge levels among ordinary ones,
// tiny and subnormal levels. The same image as the plain form to the bit,
// on 0 and 8 threads.
TEST(CheckeredCorners, CentreSumsInAnotherOrderOnlyWhereNoOrderChangesThem) {
    const int w = 203, h = 150;
    const CheckerboardFrame board = CcBoard(w, h, 19, true, 2);
    struct Case {
        const char* name;
        float spike;  // written on every 97th centre pixel; 0: none
        bool noise;   // every level moved by up to 1e-3, all mantissa bits in use
        bool pairs;   // +2^40 and -2^40 among the levels
    } cases[] = {
        {"full mantissas", 0, true, false},
        {"huge levels", 0, true, true},
        {"tiny levels", 1e-30f, true, false},
        {"subnormal levels", 1e-40f, false, false},
    };
    std::uniform_real_distribution<float> jitter(-1e-3f, 1e-3f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> levels = board.levels;
        for (float& v : levels)
            if (c.noise) v += jitter(corvex::test::Rng());
        const int x0 = (3 * w) >> 3, x1 = (5 * w) >> 3, y0 = (3 * h) >> 3, y1 = (5 * h) >> 3;
        int k = 0;
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++, k++) {
                float& v = levels[size_t(y) * w + x];
                if (c.spike != 0 && k % 97 == 0) v = c.spike;
                if (c.pairs && k % 29 == 1) v = 0x1p40f;
                if (c.pairs && k % 29 == 16) v = -0x1p40f;
            }
        ImgBuffer* image = CcGreyImage(levels, w, h);
        ImgBuffer* want = CheckeredCornersReference(image, 4.0, double(w) / h);
        ASSERT_NE(want, nullptr);
        std::vector<float> a(static_cast<size_t>(w)), b(static_cast<size_t>(w));
        for (int threads : {0, 8}) {
            corvex::test::PoolScope pool(threads);
            ImgBuffer* got = CheckeredCorners(image, 4.0, double(w) / h);
            ASSERT_NE(got, nullptr);
            long differ = 0;
            for (int y = 0; y < h; y++) {
                want->GetMonoPix(0, y, w, a.data());
                got->GetMonoPix(0, y, w, b.data());
                differ += std::memcmp(a.data(), b.data(), sizeof(float) * size_t(w)) != 0;
            }
            EXPECT_EQ(differ, 0) << threads << " threads";
            delete got;
        }
        delete want;
        image->OptRelease();
    }
}

// Windows all of one level are summed once a level: the same responses (as
// summed, before the final scale, which reads every such window as 1) and
// the same image as the plain sums to the bit where stripes and bands of a
// dozen levels (more than one worker keeps at a time) meet each other,
// noise and a patch at infinity, and where a level is the offset itself
// (every product 0), on 0 and 8 threads, on the output's rows and through
// its calls, in the AVX and AVX-512 forms. The centre is of two levels
// alone, so that the offset is exactly their mean.
TEST(CheckeredCorners, WindowsOfOneLevelAreThePlainSumsToTheBit) {
    const int w = 430, h = 310;
    const float kLevels[] = {0.05f, 0.9f, 0.5f, 0.3f, 0.7f, 0.125f, 0.6f, 0.95f, 0.2f, 0.45f, 0.8f, 0.35f};
    std::uniform_real_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> levels(size_t(w) * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            float& v = levels[size_t(y) * w + x];
            // Vertical stripes 64 wide in bands 56 tall, each band's
            // stripes in another order; noise down the left; a square at
            // infinity.
            const int stripe = x / 64, band = y / 56;
            v = kLevels[size_t((stripe * (band % 5 + 1) + band) % 12)];
            if (x < 50) v = noise(corvex::test::Rng());
            if (x >= 380 && x < 388 && y >= 20 && y < 28) v = INFINITY;
        }
    const int x0 = (3 * w) >> 3, x1 = (5 * w) >> 3, y0 = (3 * h) >> 3, y1 = (5 * h) >> 3;
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++)
            levels[size_t(y) * w + x] = ((x - x0) / 20 + (y - y0) / 20) % 2 ? 0.25f : 0.75f;
    ImgBuffer* image = CcGreyImage(levels, w, h);
    ImgBuffer* want = CheckeredCornersReference(image, 4.0, double(w) / h);
    ASSERT_NE(want, nullptr);
    ImgBuffer* wantRaw = CheckeredResponses(image, 4.0, double(w) / h, true);
    ASSERT_NE(wantRaw, nullptr);
    // Most of the frame's 23 x 23 windows are of one level.
    auto at = [&](int x, int y) { return levels[size_t(y) * w + x]; };
    std::vector<uint8_t> across(levels.size(), 0);
    for (int y = 0; y < h; y++)
        for (int x = 11; x < w - 11; x++) {
            bool same = true;
            for (int d = -11; d <= 11 && same; d++) same = at(x + d, y) == at(x, y);
            across[size_t(y) * w + x] = same;
        }
    long flat = 0;
    for (int y = 11; y < h - 11; y++)
        for (int x = 11; x < w - 11; x++) {
            bool same = true;
            for (int d = -11; d <= 11 && same; d++)
                same = across[size_t(y + d) * w + x] && at(x, y + d) == at(x, y);
            flat += same;
        }
    EXPECT_GT(flat, long(w - 22) * (h - 22) / 4);
    std::vector<float> a(static_cast<size_t>(w)), b(static_cast<size_t>(w));
    for (const SumsForm& sums : SumsForms())
        for (auto make : {CheckeredCorners, CheckeredCornersByCalls})
            for (int threads : {0, 8}) {
                kerneltest::ScopedCpuFeatures features(sums.features);
                corvex::test::PoolScope pool(threads);
                ImgBuffer* got = make(image, 4.0, double(w) / h);
                ASSERT_NE(got, nullptr);
                long differ = 0;
                for (int y = 0; y < h; y++) {
                    want->GetMonoPix(0, y, w, a.data());
                    got->GetMonoPix(0, y, w, b.data());
                    for (int x = 0; x < w; x++)
                        differ += std::memcmp(&a[size_t(x)], &b[size_t(x)], sizeof(float)) != 0;
                }
                EXPECT_EQ(differ, 0) << sums.name << ", " << threads << " threads";
                delete got;
            }
    for (const SumsForm& sums : SumsForms())
        for (int threads : {0, 8}) {
            kerneltest::ScopedCpuFeatures features(sums.features);
            corvex::test::PoolScope pool(threads);
            ImgBuffer* got = CheckeredResponses(image, 4.0, double(w) / h, false);
            ASSERT_NE(got, nullptr);
            long differ = 0, tiny = 0;
            for (int y = 0; y < h; y++) {
                wantRaw->GetMonoPix(0, y, w, a.data());
                got->GetMonoPix(0, y, w, b.data());
                for (int x = 0; x < w; x++) {
                    differ += std::memcmp(&a[size_t(x)], &b[size_t(x)], sizeof(float)) != 0;
                    tiny += a[size_t(x)] > 0 && a[size_t(x)] < 1e-6f;
                }
            }
            EXPECT_EQ(differ, 0) << sums.name << ", " << threads << " threads, responses";
            // The windows of one level off the offset respond, just.
            EXPECT_GT(tiny, 1000);
            delete got;
        }
    delete wantRaw;
    delete want;
    image->OptRelease();
}

// The test that lets those sums go in another order, against sums taken in
// shuffled orders: where it says yes, every order gives the row-by-row sum;
// it says no where orders differ (2^60 and ones: added to it one at a time
// the ones are lost, summed first they are not) and for values that are
// not finite or subnormal.
TEST(FloatSumsExactInAnyOrder, SaysYesOnlyWhereEveryOrderGivesTheSameSum) {
    auto sequential = [](const std::vector<float>& v) {
        double s = 0;
        for (float x : v) s += x;
        return s;
    };
    auto anyOrderDiffers = [&](std::vector<float> v) {
        const double want = sequential(v);
        for (int round = 0; round < 30; round++) {
            std::shuffle(v.begin(), v.end(), corvex::test::Rng());
            if (sequential(v) != want) return true;
        }
        return false;
    };
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_real_distribution<float> unit(0.5f, 1.0f);
    std::vector<float> bytes(5000), mantissas(5000), ones(5000, 1.0f);
    for (float& x : bytes)
        x = 0.25f * (byte(corvex::test::Rng()) / 255.0f) + 0.5f * (byte(corvex::test::Rng()) / 255.0f);
    for (float& x : mantissas) x = unit(corvex::test::Rng()) - 0.75f;
    ones[0] = 0x1p60f;
    struct Case {
        const char* name;
        std::vector<float> values;
        bool exact;
    } cases[] = {
        {"8-bit luminance", bytes, true},
        {"full mantissas about 0", mantissas, true},
        {"2^60 and ones", ones, false},
        {"zeros of both signs", {0.0f, -0.0f, 0.0f}, true},
        {"a subnormal", {1.0f, 1e-40f, 2.0f}, false},
        {"an infinity", {1.0f, INFINITY, 2.0f}, false},
        {"a NaN", {1.0f, NAN, 2.0f}, false},
        {"a tiny level among ordinary ones",
         {1e-30f, 0.5f, 0.25f, 0.75f, 0.5f, 1.0f, 0.125f, 0.5f, 0.3f},
         false},
        {"nothing", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FloatSumsExactInAnyOrder(c.values.data(), c.values.size()), c.exact);
        if (c.exact) {
            EXPECT_FALSE(anyOrderDiffers(c.values));
        }
    }
    EXPECT_TRUE(anyOrderDiffers(ones));
}

}  // namespace
