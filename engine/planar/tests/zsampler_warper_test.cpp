// Resampling tables and samplers, warp coordinates, warpers and the warp
// figure of merit.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>

#include "engine/planar/zp_image.h"
#include "engine/planar/zplanar_pose.h"
#include "engine/planar/zsample_filters.h"
#include "engine/planar/zwarper.h"
#include "testsupport/pool_scope.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::PoolScope;
using corvex::test::Rng;

// A source image of the given planes whose value planes are random and
// whose validity plane (2 or 4 planes) is 1, placed at origin (ox, oy).
std::unique_ptr<ZPImage> Source(int w, int h, int planes, int ox = 0, int oy = 0) {
    std::unique_ptr<ZPImage> z(NewZPImage(w, h, planes));
    std::uniform_real_distribution<float> u(0, 200);
    const bool hasV = planes == 2 || planes == 4;
    // A validity plane, when there is one, is plane 0 and holds 1 throughout. Sources of 1 or 3
    // planes hold values only, so callers must offset their plane index by one depending on the
    // plane count.
    for (int y = 0; y < h; y++) {
        for (int c = 0; c < planes; c++)
            for (int x = 0; x < w; x++) z->At(x, y, c) = hasV && c == 0 ? 1.0f : u(Rng());
        z->ZeroPadding(y);
    }
    z->originX = ox;
    z->originY = oy;
    // The image stands for the lower right part of a larger source: with w 9 and ox 3 the full
    // width is 12, so the last column, at source position 11, is also the source's last.
    z->sourceWidth = w + ox;
    z->sourceHeight = h + oy;
    z->whiteLevel = 255;
    z->clipLevel = 255;
    return z;
}

// One sampler call's input and output: n positions, and a one-row image that receives the results
// from column 0 on. The row is 64 wide, so n must not exceed 64.
struct Batch {
    explicit Batch(int planes, int n) : out(NewZPImage(64, 1, planes)) { pos.x.count = pos.y.count = n; }
    std::unique_ptr<ZPImage> out;
    FGulpPt pos;
};

// Visits each of the 9 x 7 = 63 pixels once. At a whole position both fractions are zero and a +
// (b - a) * 0 is a exactly, so the values are compared for equality rather than within a
// tolerance.
TEST(ZSamplerTest, BilinearAtWholePositionsReturnsPixels) {
    for (int planes = 1; planes <= 4; planes++) {
        auto src = Source(9, 7, planes, 3, 2);
        std::unique_ptr<ResampleData> r(MakeResampler(src.get()));
        r->SetFilter(0);
        ASSERT_TRUE(r->sampler);
        // Output is validity plus one value plane for sources of 1 or 2 planes, and validity plus
        // three for 3 or 4. first skips the source's own validity plane, so that value planes are
        // compared with value planes.
        const int out = planes < 3 ? 2 : 4, first = planes == 2 || planes == 4 ? 1 : 0;
        Batch b(out, 63);
        for (int i = 0; i < 63; i++) {
            // Positions are in the full source's coordinates and include the origin: i = 10 gives
            // (4, 3), which is pixel (1, 1) of the image placed at (3, 2).
            b.pos.x[i] = float(3 + i % 9);
            b.pos.y[i] = float(2 + i / 9);
        }
        r->sampler(r.get(), b.pos, b.out.get(), 0);
        for (int i = 0; i < 63; i++) {
            EXPECT_EQ(b.out->At(i, 0, 0), 1.0f);
            for (int k = 0; k < out - 1; k++)
                ASSERT_EQ(b.out->At(i, 0, k + 1), src->At(i % 9, i / 9, first + k)) << planes << " " << i;
        }
    }
}

TEST(ZSamplerTest, BilinearEdges) {
    auto src = Source(5, 4, 1);
    std::unique_ptr<ResampleData> r(MakeResampler(src.get()));
    r->SetFilter(0);
    Batch b(2, 4);
    // Four cases on a 5 x 4 image: between -1 and 0, a whole pixel outside, past the last column
    // by less than a pixel, and an ordinary interior point.
    const float xs[] = {-0.5f, -1.0f, 4.5f, 2.25f};
    const float ys[] = {1, 1, 2, 1.5f};
    for (int i = 0; i < 4; i++) {
        b.pos.x[i] = xs[i];
        b.pos.y[i] = ys[i];
    }
    r->sampler(r.get(), b.pos, b.out.get(), 0);
    const float a = src->At(0, 1, 0), c = src->At(1, 1, 0);
    EXPECT_EQ(b.out->At(0, 0, 0), 1.0f);  // truncation takes 0: inside, extrapolated
    // Truncating -0.5 gives column 0 and leaves the fraction -0.5, so the line through columns 0
    // and 1 is continued to the left instead of being clamped to column 0.
    EXPECT_FLOAT_EQ(b.out->At(0, 0, 1), a + (c - a) * -0.5f);
    EXPECT_EQ(b.out->At(1, 0, 0), 0.0f);
    EXPECT_EQ(b.out->At(2, 0, 0), 1.0f);  // the last column against itself
    EXPECT_EQ(b.out->At(2, 0, 1), src->At(4, 2, 0));
    // Interpolation runs along x in the two rows first and then along y between the results. The
    // expected value keeps that order so that its rounding stays comparable.
    const float top = src->At(2, 1, 0) + (src->At(3, 1, 0) - src->At(2, 1, 0)) * 0.25f;
    const float bot = src->At(2, 2, 0) + (src->At(3, 2, 0) - src->At(2, 2, 0)) * 0.25f;
    EXPECT_FLOAT_EQ(b.out->At(3, 0, 1), top + (bot - top) * 0.5f);
}

TEST(ZSamplerTest, UnknownFilterKeepsTheBilinearSampler) {
    auto src = Source(5, 4, 3);
    std::unique_ptr<ResampleData> r(MakeResampler(src.get()));
    for (int kind : {4, 7, -1}) {
        r->SetFilter(kind);
        EXPECT_EQ(r->sampler, &ZBiLin3Sampler) << kind;
        EXPECT_EQ(r->table, nullptr);
    }
    // The same resampler must still accept a known filter after refusing unknown ones. Kind 2 has
    // 6 x 6 = 36 weights an entry, padded to a stride of 40, and its taps begin 2 pixels before
    // the sample's whole position.
    r->SetFilter(2);
    EXPECT_EQ(r->sampler, &ZFiltered3Sampler);
    EXPECT_EQ(r->taps[0], 6);
    EXPECT_EQ(r->tapOffset[1], 2);
    EXPECT_EQ(r->entryStride, 40.0f);
    EXPECT_EQ(r->table, zflanc3_filter);
}

TEST(ZSampleFiltersTest, TablesAreBuiltOnceAndNormalised) {
    ZBuildZSampleFilters();
    const float* l2 = zflanc2_filter;
    ZBuildZSampleFilters();
    // The second build must leave the pointer as it was, since a resampler keeps the table's
    // address in its table field.
    EXPECT_EQ(zflanc2_filter, l2);
    ASSERT_TRUE(zflanc3_filter && zfmitch2_filter);
    // Phase (0, 0) of Lanczos-2 is the centre tap alone.
    for (int i = 0; i < 16; i++) {
        // Index 5 is row 1, column 1 of the 4 x 4 weights, the tap at distance zero. The others
        // lie at whole distances, where sin(pi * d) in floating point is only nearly zero, hence a
        // bound instead of equality.
        if (i == 5)
            EXPECT_EQ(l2[i], 1.0f);
        else
            EXPECT_LT(std::fabs(l2[i]), 1e-15);
    }
    // Shape of a table: taps is the kernel's width in each direction, stride the floats from one
    // phase entry to the next, which exceeds taps * taps for the 6-tap table.
    struct T {
        const float* table;
        int taps, stride;
    } tables[] = {{zflanc2_filter, 4, 16}, {zflanc3_filter, 6, 40}, {zfmitch2_filter, 4, 16}};
    for (const T& t : tables)
        for (int e = 0; e < 64 * 64; e++) {
            double s = 0;
            for (int k = 0; k < t.taps * t.taps; k++) s += t.table[e * t.stride + k];
            ASSERT_NEAR(s, 1.0, 2e-6) << t.taps << " entry " << e;
            // The floats between the last weight and the next entry must be exactly zero: for 6
            // taps these are indices 36 to 39 of each 40.
            for (int k = t.taps * t.taps; k < t.stride; k++) ASSERT_EQ(t.table[e * t.stride + k], 0.0f);
        }
}

TEST(ZSampleFiltersTest, TablesEqualTheKernelFormulasInNumpy) {
    if (!corvex::test::PythonHas({"numpy"})) GTEST_SKIP() << "numpy missing";
    ZBuildZSampleFilters();
    // Each pair is the vertical phase and then the horizontal one, in 64ths of a pixel. The entry
    // number is vertical * 64 + horizontal, so {31, 32} is entry 2016.
    const int phases[][2] = {{0, 0}, {0, 17}, {31, 32}, {63, 1}, {40, 63}};
    std::ostringstream args;
    for (auto& p : phases) args << p[0] << " " << p[1] << " ";
    std::istringstream got(corvex::test::RunPython(R"(
import sys, numpy as np
def lanczos(d, a):
    d = np.abs(d)
    with np.errstate(invalid='ignore', divide='ignore'):
        k = a * np.sin(np.pi * d) * np.sin(np.pi * d / a) / (np.pi * d) ** 2
    return np.where(d == 0, 1.0, np.where(d < a, k, 0.0))
def mitchell(d, B=1/3, C=1/3):
    d = np.abs(d)
    near = ((12 - 9*B - 6*C) * d**3 + (-18 + 12*B + 6*C) * d**2 + (6 - 2*B)) / 6
    far = ((-B - 6*C) * d**3 + (6*B + 30*C) * d**2 + (-12*B - 48*C) * d + (8*B + 24*C)) / 6
    return np.where(d < 1, near, np.where(d < 2, far, 0.0))
ph = list(map(int, sys.stdin.read().split()))
for k, taps, off in ((lambda d: lanczos(d, 2), 4, 1), (lambda d: lanczos(d, 3), 6, 2), (mitchell, 4, 1)):
    for py, px in zip(ph[0::2], ph[1::2]):
        j = np.arange(taps)
        w = np.outer(k(py / 64 + off - j), k(px / 64 + off - j))
        w /= w.sum()
        print(' '.join(repr(float(v)) for v in w.ravel()))
)",
                                                   {}, args.str()));
    // The script prints its kernels one after another and the loops below read them as one stream,
    // so the order of tables, phases and taps here must match the script's.
    struct T {
        const float* table;
        int taps, stride;
    } tables[] = {{zflanc2_filter, 4, 16}, {zflanc3_filter, 6, 40}, {zfmitch2_filter, 4, 16}};
    for (const T& t : tables)
        for (auto& p : phases) {
            const float* e = t.table + (p[0] * 64 + p[1]) * t.stride;
            for (int k = 0; k < t.taps * t.taps; k++) {
                // Stays 0 if the script printed nothing; the check then fails at tap 5 of the
                // first phase, where the weight is 1, so an empty result cannot pass.
                double want = 0;
                got >> want;
                ASSERT_NEAR(e[k], want, 1e-7) << t.taps << " phase " << p[0] << "," << p[1] << " tap " << k;
            }
        }
}

// Each value plane is constant, so a weighted mean divided by the weights actually used gives the
// constant back even where taps fall outside. Without that division the two border samples would
// come out wrong.
TEST(ZSamplerTest, FilteredSamplesRenormaliseAtTheBorder) {
    for (int kind : {1, 2, 3}) {
        std::unique_ptr<ZPImage> flat(NewZPImage(12, 10, 4));
        for (int y = 0; y < 10; y++) {
            for (int x = 0; x < 12; x++) {
                flat->At(x, y, 0) = 1;
                for (int c = 1; c < 4; c++) flat->At(x, y, c) = 40.0f * c;
            }
            flat->ZeroPadding(y);
        }
        flat->clipLevel = 255;
        std::unique_ptr<ResampleData> r(MakeResampler(flat.get()));
        r->SetFilter(kind);
        Batch b(4, 3);
        // The first position keeps even the 6-tap support inside the 12 x 10 image: columns 3 to 8
        // and rows 2 to 7. The second reaches left of column 0, the third past both the right and
        // bottom edges.
        const float xs[] = {5.3f, 0.2f, 11.7f}, ys[] = {4.6f, 4.0f, 9.5f};
        for (int i = 0; i < 3; i++) {
            b.pos.x[i] = xs[i];
            b.pos.y[i] = ys[i];
        }
        r->sampler(r.get(), b.pos, b.out.get(), 0);
        EXPECT_NEAR(b.out->At(0, 0, 0), 1.0, 1e-6) << kind;
        for (int i = 0; i < 3; i++)
            for (int c = 1; c < 4; c++) EXPECT_NEAR(b.out->At(i, 0, c), 40.0 * c, 1e-3) << kind << " " << i;
        // Validity is all or nothing here: a sample whose support is cut by the border still gets
        // a usable value but is marked 0.
        EXPECT_EQ(b.out->At(1, 0, 0), 0.0f);  // support crosses the border
        EXPECT_EQ(b.out->At(2, 0, 0), 0.0f);
    }
}

// Filtered samples of a random image inside the border against the kernels
// evaluated in double at the sample's 64th-of-a-pixel phase.
TEST(ZSamplerTest, FilteredSamplesWeighTheRightTaps) {
    auto src = Source(20, 16, 1, 4, 3);
    // Negative kernel lobes can overshoot the source's 0 to 200 range, and the expected sums below
    // are not clipped, so the clip level is put out of reach.
    src->clipLevel = 1e10f;
    // off is the number of taps before the sample's whole position, so tap index off lies on that
    // pixel itself.
    struct K {
        int kind, taps, off;
        double (*k)(double);
    } kinds[] = {{1, 4, 1, ZLanczos2}, {2, 6, 2, ZLanczos3}, {3, 4, 1, ZMitchell}};
    const float xs[] = {10.3f, 12.0f, 9.97f, 15.5f}, ys[] = {9.6f, 8.0f, 10.02f, 11.25f};
    for (const K& k : kinds) {
        std::unique_ptr<ResampleData> r(MakeResampler(src.get()));
        r->SetFilter(k.kind);
        Batch b(2, 4);
        for (int i = 0; i < 4; i++) {
            b.pos.x[i] = xs[i];
            b.pos.y[i] = ys[i];
        }
        r->sampler(r.get(), b.pos, b.out.get(), 0);
        for (int i = 0; i < 4; i++) {
            const double fx = std::floor(xs[i]), fy = std::floor(ys[i]);
            // The phase is rounded down, not to nearest: the fraction of 10.3 times 64 is about
            // 19.2 and gives 19, and that of 9.97 gives 62.
            const int px = int(std::floor((xs[i] - fx) * 64)), py = int(std::floor((ys[i] - fy) * 64));
            double sum = 0, wsum = 0;
            for (int a = 0; a < k.taps; a++)
                for (int c = 0; c < k.taps; c++) {
                    // The distance from tap to sample, with the quantised phase: for phase 19 and
                    // off 1 the four taps lie at about 1.30, 0.30, 0.70 and 1.70 pixels.
                    const double w =
                        k.k(std::fabs(py / 64.0 + k.off - a)) * k.k(std::fabs(px / 64.0 + k.off - c));
                    // The 4 and 3 are the source's origin, taken off to turn source coordinates
                    // into the image's own columns and rows.
                    const int x = int(fx) - k.off + c - 4, y = int(fy) - k.off + a - 3;
                    sum += w * src->At(x, y, 0);
                    wsum += w;
                }
            EXPECT_EQ(b.out->At(i, 0, 0), 1.0f) << k.kind << " " << i;
            EXPECT_NEAR(b.out->At(i, 0, 1), sum / wsum, 2e-3) << k.kind << " " << i;
        }
    }
}

// ---- Warp coordinates ----

// The corners of a synthetic 3D pose, as vectors and UVs.
void PoseCorners(Vector* v, PoinT* uv, double A = 16.0 / 9) {
    ZPlanarPose p;
    p.px = 0.1;
    p.py = -0.05;
    p.pitch = 0.4;
    p.yaw = -0.3;
    p.roll = 0.2;
    p.height = 0.5;
    p.aspect = 1.4;
    p.rscale = 0.6;
    ZDecodePose(p, A, v, uv);
}

TEST(ZWarpTest, WarpedUVIsThePerspectiveTransformOfOpenCV) {
    Vector v[4];
    PoinT uv[4];
    PoseCorners(v, uv);
    // Fixes the corner order used for all corner arrays here: top left, top right, bottom left,
    // bottom right. Swapping the middle two would transpose the warp.
    const PoinT st[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int i = 0; i < 4; i++) {
        PoinT w = ZWarpedUV(st[i], v, 1);
        EXPECT_NEAR(w.x, uv[i].x, 1e-12);
        EXPECT_NEAR(w.y, uv[i].y, 1e-12);
    }
    // The corner checks above need no Python and have already run; only the comparison at other
    // points is skipped.
    if (!corvex::test::PythonHas({"numpy", "cv2"})) GTEST_SKIP() << "OpenCV for Python missing";
    std::ostringstream in;
    // Seventeen significant digits carry a double through text unchanged. The script then narrows
    // the corners to float, which is why the tolerance below is wider than for the corners.
    in.precision(17);
    for (int i = 0; i < 4; i++) in << uv[i].x << " " << uv[i].y << " ";
    // These must equal the points written in the script, in the same order. The last lies outside
    // the unit square, where the transform has to hold as well.
    const double probes[][2] = {{0.5, 0.5}, {0.25, 0.8}, {0.9, 0.1}, {-0.3, 1.2}};
    std::istringstream got(corvex::test::RunPython(R"(
import sys, numpy as np, cv2
v = np.array(sys.stdin.read().split(), float).reshape(4, 2)
src = np.array([[0, 0], [1, 0], [0, 1], [1, 1]], np.float32)
H = cv2.getPerspectiveTransform(src, v.astype(np.float32))
for s, t in ((0.5, 0.5), (0.25, 0.8), (0.9, 0.1), (-0.3, 1.2)):
    p = H @ np.array([s, t, 1.0])
    print(repr(p[0] / p[2]), repr(p[1] / p[2]))
)",
                                                   {}, in.str()));
    for (auto& pr : probes) {
        double x = 0, y = 0;
        got >> x >> y;
        PoinT w = ZWarpedUV(PoinT(pr[0], pr[1]), v, 1);
        EXPECT_NEAR(w.x, x, 2e-6) << pr[0] << "," << pr[1];
        EXPECT_NEAR(w.y, y, 2e-6) << pr[0] << "," << pr[1];
    }
}

TEST(ZWarpTest, UnWarpInvertsTheWarp) {
    Vector v3[4];
    PoinT uv[4];
    PoseCorners(v3, uv);
    const Vector v2[4] = {{-0.5, -0.4, 1}, {0.6, -0.5, 1}, {-0.4, 0.5, 1}, {0.7, 0.3, 1}};
    const PoinT st[] = {{0.5, 0.5}, {0, 0}, {1, 1}, {0.1, 0.9}, {-0.4, 0.3}, {1.5, -0.2}};
    for (int is3D : {0, 1}) {
        const Vector* v = is3D ? v3 : v2;
        for (const PoinT& p : st) {
            PoinT back = ZUnWarpedUV(ZWarpedUV(p, v, is3D), v, is3D);
            EXPECT_NEAR(back.x, p.x, 1e-7) << is3D << " " << p.x << "," << p.y;
            EXPECT_NEAR(back.y, p.y, 1e-7) << is3D << " " << p.x << "," << p.y;
        }
    }
    // A depth of zero must not be divided by. The UV form then returns x and y as they are, while
    // the image form gives the frame's middle, 100 / 2 - 0.5 = 49.5.
    EXPECT_EQ(ZWarpToUV(Vector(0.3, 0.2, 0), 1), PoinT(0.3, 0.2));
    EXPECT_EQ(ZWarpToImg(100, 50, Vector(0.3, 0.2, 0), 1), PoinT(49.5, 24.5));
    // Halfway between depths -1 and 1 the interpolated depth is zero, and the result is the
    // origin, not (1, 1).
    EXPECT_EQ(ZWarpInterpToUV(0.5, Vector(1, 1, -1), Vector(1, 1, 1), 1), PoinT(0, 0));
}

TEST(ZWarpTest, SizerGivesTheLongerEdgesPlusOne) {
    // 400 x 200 at aspect 2 is square-pixelled already; an upright rectangle
    // 100 x 50 pixels.
    auto uvAt = [](double px, double py, int w, int h) {
        // Maps a pixel's centre to the -1 to 1 range: column 100 of 400 becomes 100.5 / 200 - 1 =
        // -0.4975.
        return Vector((px + 0.5) / (w / 2.0) - 1, (py + 0.5) / (h / 2.0) - 1, 1);
    };
    Vector c[4] = {uvAt(100, 60, 400, 200), uvAt(200, 60, 400, 200), uvAt(100, 110, 400, 200),
                   uvAt(200, 110, 400, 200)};
    int W = 0, H = 0;
    EXPECT_EQ(ZSizer(400, 200, 2.0, c, 0, 1.0, W, H), 1);
    // The edge spans 100 pixel steps between corner centres, which takes 101 pixels to cover with
    // both ends included.
    EXPECT_EQ(W, 101);
    EXPECT_EQ(H, 51);
    // The same UVs at image aspect 1: the raster is first made 200 x 200,
    // where the rectangle spans 50 x 50 pixels; at scale 0.5 that is 26 x 26.
    ZSizer(400, 200, 1.0, c, 0, 0.5, W, H);
    EXPECT_EQ(W, 26);
    EXPECT_EQ(H, 26);

    // A plane over the whole frame, one a frame out on every side, and one
    // whose BR corner lies two frame widths out (about 12 frames' pixels) are
    // sized; a corner farther out (past sixteen frames' pixels, or past the
    // int range) is refused.
    struct Case {
        double grow;  // the frame's corners scaled about its centre
        double out;   // then corner BR moved right, in frame widths
        int sized;
    };
    for (const Case& k : {Case{1, 0, 1}, Case{3, 0, 1}, Case{1, 2, 1}, Case{1, 3, 0}, Case{1, 5e11, 0}}) {
        // The frame runs from -1 to 1, so one frame width is 2 units, hence the factor 2 when the
        // corner is moved.
        Vector f[4] = {Vector(-1, -1, 1), Vector(1, -1, 1), Vector(-1, 1, 1), Vector(1, 1, 1)};
        for (Vector& v : f) v = Vector(k.grow * v.x, k.grow * v.y, 1);
        f[3].x += 2 * k.out;
        // Values that no result can have, so that the zeros expected after a refusal are known to
        // have been written by the call.
        W = H = -1;
        EXPECT_EQ(ZSizer(400, 200, 2.0, f, 0, 1.0, W, H), k.sized) << k.grow << " " << k.out;
        if (k.sized) {
            // The bottom edge is the longer one: with grow 1 and out 2 it spans 3 frame widths,
            // giving 1201. With out 3 the raster would be about 1601 x 1217, some 24 frames'
            // pixels, and is refused.
            EXPECT_EQ(W, int(std::lround(400 * (k.grow + k.out) + 1)));
            EXPECT_LE(double(W) * H, kZSizerMaxFrames * 400 * 200);
        } else {
            EXPECT_EQ(W, 0) << k.out;
            EXPECT_EQ(H, 0) << k.out;
        }
    }
    // The same in 3D: a corner a hair in front of the camera's plane
    // projects a billion frames out.
    Vector p[4] = {Vector(-0.5, -0.5, 1), Vector(0.5, -0.5, 1), Vector(-0.5, 0.5, 1),
                   Vector(0.5, 0.5, 1e-12)};
    EXPECT_EQ(ZSizer(400, 200, 2.0, p, 1, 1.0, W, H), 0);
}

// ---- Warpers and the figure of merit ----

// Bilinear value of plane c at pixel (x, y) inside the image, in double.
double SrcAt(const ZPImage& s, double x, double y, int c) {
    // Uses floor where the sampler truncates, so the two agree only for positions at or above
    // zero. Coordinates are the image's own, which suits sources placed at origin (0, 0).
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    auto at = [&](int xx, int yy) {
        xx = xx < 0 ? 0 : (xx > s.width - 1 ? s.width - 1 : xx);
        yy = yy < 0 ? 0 : (yy > s.height - 1 ? s.height - 1 : yy);
        return double(s.At(xx, yy, c));
    };
    const double top = at(x0, y0) + (at(x0 + 1, y0) - at(x0, y0)) * fx;
    const double bot = at(x0, y0 + 1) + (at(x0 + 1, y0 + 1) - at(x0, y0 + 1)) * fx;
    return top + (bot - top) * fy;
}

// A 64 x 48 source with a bilinear resampler and a flat quadrilateral to warp from. src is
// declared before rs because rs is built from it, and so it is also destroyed after rs.
struct WarpFixture {
    WarpFixture(int planes) : src(Source(64, 48, planes)), rs(MakeResampler(src.get())) {
        rs->SetFilter(0);
        // Corners inside the frame, slightly turned.
        corners[0] = Vector(-0.7, -0.6, 1);
        corners[1] = Vector(0.6, -0.7, 1);
        corners[2] = Vector(-0.6, 0.7, 1);
        corners[3] = Vector(0.7, 0.6, 1);
    }
    std::unique_ptr<ZPImage> src;
    std::unique_ptr<ResampleData> rs;
    Vector corners[4];
};

// Columns 0 .. width - 1 of every row and plane (a warper leaves the rest alone).
bool SameRows(const ZPImage& a, const ZPImage& b) {
    // Shapes are compared first so that the row reads below stay within both images. The bytewise
    // comparison is stricter than float equality: zeros of opposite sign count as different.
    if (a.rowStride != b.rowStride || a.height != b.height || a.channels != b.channels) return false;
    for (int y = 0; y < a.height; y++)
        for (int c = 0; c < a.channels; c++)
            if (std::memcmp(a.Row(y, c), b.Row(y, c), size_t(a.width) * 4) != 0) return false;
    return true;
}

TEST(ZWarperTest, SerialAndParallelWarpsAgreeBitForBit) {
    for (int planes : {1, 4}) {
        WarpFixture f(planes);
        const int W = 53, H = 41;
        // The rectangle's right and bottom are inclusive, hence W - 1 and H - 1 for the whole
        // raster.
        RecT all{0, 0, W - 1, H - 1};
        std::unique_ptr<ZPImage> ser(ZSerWarper(nullptr, f.rs.get(), f.corners, 0, W, H, all));
        ASSERT_TRUE(ser);
        EXPECT_EQ(ser->channels, planes < 3 ? 2 : 4);
        EXPECT_EQ(ser->whiteLevel, 255);
        // The pool scope is made anew for each count and lives through the warp, so the result is
        // shown not to depend on the pool's setting.
        for (int threads : {0, 1, 8}) {
            PoolScope pool(threads);
            std::unique_ptr<ZPImage> par(ZParWarper(nullptr, f.rs.get(), f.corners, 0, W, H, all));
            EXPECT_TRUE(SameRows(*ser, *par)) << planes << " " << threads;
        }
        // The raster's corner pixels show the corners' pixels.
        const PoinT p = ZWarpToImg(64, 48, f.corners[3], 0);
        EXPECT_EQ(ser->At(W - 1, H - 1, 0), 1.0f);
        EXPECT_NEAR(ser->At(W - 1, H - 1, 1), SrcAt(*f.src, p.x, p.y, planes == 4 ? 1 : 0), 1e-3);
    }
}

// With one pixel along an axis, position / (size - 1) would be 0 / 0, so the middle, 0.5, is used
// for that axis. The 9 x 1 raster shows that each axis is treated alone: x still starts at the
// left edge.
TEST(ZWarperTest, OnePixelRasterSamplesTheMiddle) {
    WarpFixture f(1);
    std::unique_ptr<ZPImage> one(ZSerWarper(nullptr, f.rs.get(), f.corners, 0, 1, 1, RecT{0, 0, 0, 0}));
    ASSERT_TRUE(one);
    const PoinT mid = ZWarpedUV(PoinT(0.5, 0.5), f.corners, 0);
    // UV to pixel for the 64 x 48 source: half the width is 32 and half the height 24, and the 0.5
    // puts whole numbers at pixel centres.
    const PoinT p((mid.x + 1) * 32 - 0.5, (mid.y + 1) * 24 - 0.5);
    EXPECT_TRUE(std::isfinite(one->At(0, 0, 1)));
    EXPECT_EQ(one->At(0, 0, 0), 1.0f);
    EXPECT_NEAR(one->At(0, 0, 1), SrcAt(*f.src, p.x, p.y, 0), 1e-3);
    std::unique_ptr<ZPImage> row(ZSerWarper(nullptr, f.rs.get(), f.corners, 0, 9, 1, RecT{0, 0, 8, 0}));
    ASSERT_TRUE(row);
    const PoinT left = ZWarpedUV(PoinT(0, 0.5), f.corners, 0);
    EXPECT_NEAR(row->At(0, 0, 1), SrcAt(*f.src, (left.x + 1) * 32 - 0.5, (left.y + 1) * 24 - 0.5, 0), 1e-3);
}

TEST(ZWarpFOMTest, SerialAndParallelAgreeAndSelfMatchIsZero) {
    for (int planes : {1, 3}) {
        WarpFixture f(planes);
        const int W = 57, H = 45;
        RecT all{0, 0, W - 1, H - 1};
        std::unique_ptr<ZPImage> ref(ZSerWarper(nullptr, f.rs.get(), f.corners, 0, W, H, all));
        // Only 16 rows for a raster of 45: the work image is scratch space for a strip, not for
        // the whole warp.
        std::unique_ptr<ZPImage> work(NewZPImage(W, 16, ref->channels));
        double w0 = -1;
        // The reference was made with the same corners and filter, so every difference cancels
        // exactly. Each pixel is valid and weighs 1, making the total weight 57 * 45 = 2565.
        EXPECT_EQ(ZSerWarpFOM(ref.get(), work.get(), f.rs.get(), f.corners, 0, W, H, 3, all, &w0), 0.0);
        EXPECT_NEAR(w0, double(W) * H, 1e-6);
        Vector moved[4];
        // In the 64 x 48 source this moves the quadrilateral by about 0.42 pixels right and 0.19
        // up, enough for a clearly nonzero figure while the samples remain inside the source. The
        // depth stays 1.
        for (int i = 0; i < 4; i++) moved[i] = f.corners[i] + Vector(0.013, -0.008, 0);
        RecT part{5, 3, 50, 40};
        double ws = 0;
        const double ser = ZSerWarpFOM(ref.get(), work.get(), f.rs.get(), moved, 0, W, H, 0, part, &ws);
        EXPECT_GT(ser, 1.0);
        for (int threads : {0, 1, 8}) {
            PoolScope pool(threads);
            double wp = 0;
            const double par = ZParWarpFOM(ref.get(), work.get(), f.rs.get(), moved, 0, W, H, part, &wp);
            // Equality of doubles, not closeness: floating-point sums depend on the order of
            // addition, so the parallel form must group its partial sums independently of the
            // thread count.
            EXPECT_EQ(par, ser) << planes << " " << threads;
            EXPECT_EQ(wp, ws);
        }
    }
}

TEST(ZWarpFOMTest, NoWeightGivesThousandAndOneColumnGivesZero) {
    WarpFixture f(1);
    const int W = 20, H = 10;
    RecT all{0, 0, W - 1, H - 1};
    std::unique_ptr<ZPImage> ref(ZSerWarper(nullptr, f.rs.get(), f.corners, 0, W, H, all));
    // Runs to planeStride rather than W, so the padding after each row is cleared along with the
    // pixels.
    for (int y = 0; y < H; y++)
        for (int x = 0; x < ref->planeStride; x++) ref->At(x, y, 0) = 0;  // no valid pixel
    std::unique_ptr<ZPImage> work(NewZPImage(W, 16, 2));
    double w = -1;
    EXPECT_EQ(ZSerWarpFOM(ref.get(), work.get(), f.rs.get(), f.corners, 0, W, H, 0, all, &w), 1000.0);
    EXPECT_EQ(w, 0.0);
    w = -1;
    EXPECT_EQ(ZParWarpFOM(ref.get(), work.get(), f.rs.get(), f.corners, 0, W, H, all, &w), 1000.0);
    EXPECT_EQ(w, 0.0);
    // A rectangle one column wide gives 0 and leaves the weight untouched, so a caller must not
    // read the weight after such a call unless it set it beforehand.
    w = 7;
    EXPECT_EQ(ZSerWarpFOM(ref.get(), work.get(), f.rs.get(), f.corners, 0, W, H, 0, RecT{4, 0, 4, 9}, &w),
              0.0);
    EXPECT_EQ(w, 7.0);
}

}  // namespace
