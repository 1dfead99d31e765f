// The planar float image, its masks, coefficient tables and filters.

#include "engine/planar/zp_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>

#include "engine/planar/zplanar.h"
#include "testsupport/pool_scope.h"
#include "testsupport/testsupport.h"

// Blocks too large to allocate must come back as null rather than abort the
// sanitizer run.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using corvex::test::PoolScope;
using corvex::test::Rng;

// Gives samples from 0 up to 255 in each plane and zeros the padding from w to planeStride. The
// zeros matter because SameBits compares whole rows, so arbitrary padding could make equal
// pictures differ. The caller owns the image.
std::unique_ptr<ZPImage> RandomImage(int w, int h, int planes) {
    std::unique_ptr<ZPImage> z(NewZPImage(w, h, planes));
    std::uniform_real_distribution<float> u(0, 255);
    for (int y = 0; y < h; y++)
        for (int c = 0; c < planes; c++) {
            for (int x = 0; x < w; x++) z->At(x, y, c) = u(Rng());
            for (int x = w; x < z->planeStride; x++) z->At(x, y, c) = 0;
        }
    return z;
}

// Compares the raw bytes of whole rows, padding included, once the shapes agree. It is stricter
// than comparing floats: 0.0 and -0.0 count as different, and a filter that leaves stray values
// past the width fails too.
bool SameBits(const ZPImage& a, const ZPImage& b) {
    if (a.width != b.width || a.height != b.height || a.channels != b.channels) return false;
    return std::memcmp(a.pix, b.pix, size_t(a.rowStride) * a.height * sizeof(float)) == 0;
}

TEST(ZPImageTest, ShapeLevelsAndAlignment) {
    std::unique_ptr<ZPImage> z(NewZPImage(5, 2, 3));
    ASSERT_TRUE(z);
    // A plane's row is padded from 5 floats to 16, and the three planes of a row lie one after
    // another: 3 * 16 = 48 floats to the next row.
    EXPECT_EQ(z->planeStride, 16);
    EXPECT_EQ(z->rowStride, 48);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(z->pix) % 64, 0u);
    EXPECT_EQ(z->clipLevel, 1.0f);
    EXPECT_EQ(z->whiteLevel, 1.0f);
    EXPECT_EQ(z->originX, 0);
    EXPECT_EQ(z->sourceHeight, 0);
    // Two rows of 48 floats make index 95 the last one, so a block allocated too short shows up
    // here under a memory checker.
    z->pix[95] = 1;  // the block holds 96 floats
    std::unique_ptr<ZPImage> like(NewZPImage(z.get()));
    EXPECT_EQ(like->rowStride, 48);
}

TEST(ZPImageTest, FailedAllocationGivesNoImage) {
    // Sizes whose block overflows, and a block the allocator cannot give.
    EXPECT_EQ(NewZPImage(-1, 4, 1), nullptr);
    // 2^30 * 2^30 * 4 planes is 2^62 floats, or 2^64 bytes, which wraps to 0 in a 64-bit size. The
    // next case is 2^40 floats, 4 TiB: the size can be represented but the memory cannot be had.
    EXPECT_EQ(NewZPImage(1 << 30, 1 << 30, 4), nullptr);
    EXPECT_EQ(NewZPImage(1 << 26, 1 << 12, 4), nullptr);
}

TEST(ZPImageTest, WitchCountCountsBadFloats) {
    std::unique_ptr<ZPImage> z(NewZPImage(20, 3, 2));
    // Clears the padding as well, so the values planted below are the sole candidates for the
    // count.
    std::memset(z->pix, 0, size_t(z->rowStride) * z->height * 4);
    z->At(1, 0, 0) = 100001.0f;
    z->At(2, 1, 1) = std::numeric_limits<float>::infinity();
    z->At(3, 1, 1) = -100001.0f;
    z->At(13, 2, 0) = std::numeric_limits<float>::quiet_NaN();
    z->At(17, 2, 0) = 1e9f;
    // Five values are planted and the expected total is 4, so a change that makes the count visit
    // every sample will fail here.
    EXPECT_EQ(z->WitchCount(nullptr), 4);
    RecT r{10, 0, 12, 2};  // columns 8 .. 15
    // The rectangle asks for columns 10 to 12, but the count works on whole groups of 8, so the
    // NaN in column 13 is found. It lies in row 2, which shows that the bottom edge is inclusive.
    EXPECT_EQ(z->WitchCount(&r), 1);
    EXPECT_EQ(z->WitchHunt("test", &r), 1);
}

TEST(ZPImageTest, MaskInsertAndMultiply) {
    auto img = RandomImage(20, 4, 3);
    img->originX = 7;
    img->whiteLevel = 255;
    auto mask = RandomImage(24, 5, 1);
    // The mask may be larger than the image (24 x 5 against 20 x 4). It becomes plane 0 and each
    // image plane c moves to c + 1; origin and levels come from the image.
    std::unique_ptr<ZPImage> m(ZMaskInsert(img.get(), mask.get()));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->channels, 4);
    EXPECT_EQ(m->originX, 7);
    EXPECT_EQ(m->whiteLevel, 255);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 20; x++) {
            EXPECT_EQ(m->At(x, y, 0), mask->At(x, y, 0));
            for (int c = 0; c < 3; c++) EXPECT_EQ(m->At(x, y, c + 1), img->At(x, y, c));
        }
    // The mask holds real data in column 20, but the result is 20 wide, so this is padding and
    // must stay zero.
    EXPECT_EQ(m->At(20, 3, 0), 0.0f);
    // The constructor from an image copies the shape, not the samples, hence the memcpy.
    std::unique_ptr<ZPImage> before(NewZPImage(m.get()));
    std::memcpy(before->pix, m->pix, size_t(m->rowStride) * m->height * 4);
    // A null mask leaves the image as it was; a real one scales plane 0 and leaves the colour
    // planes alone.
    ZMaskMultiply(m.get(), nullptr);
    EXPECT_TRUE(SameBits(*m, *before));
    ZMaskMultiply(m.get(), mask.get());
    EXPECT_EQ(m->At(3, 2, 0), before->At(3, 2, 0) * mask->At(3, 2, 0));
    EXPECT_EQ(m->At(3, 2, 1), before->At(3, 2, 1));
    EXPECT_EQ(ZMaskInsert(img.get(), RandomImage(4, 4, 1).get()), nullptr);
}

// A table holds half of a symmetric kernel: t[0] is the centre and t[i] serves both sides, so t[0]
// plus twice the rest is 1. The weights go as exp(-(i/sigma)^2), with no half in the exponent: for
// sigma 1, 0.207561 / 0.56421 is e^-1.
TEST(ZCoefTest, GaussTablesOfThePart) {
    struct Case {
        double sigma;
        int half;
        std::vector<double> want;
    } cases[] = {
        {2.6, 6, {0.217071, 0.187222, 0.120122, 0.057332, 0.020356, 0.005376, 0.001056}},
        {1.0, 2, {0.56421, 0.207561, 0.010334}},
        {0.1, 0, {1.0}},
    };
    for (const Case& c : cases) {
        int n = -1;
        std::unique_ptr<float[]> t(ZGaussHCoef(c.sigma, &n));
        ASSERT_EQ(n, c.half) << c.sigma;
        for (int i = 0; i <= n; i++) EXPECT_NEAR(t[i], c.want[i], 1e-6) << c.sigma << " " << i;
    }
    int n = -1;
    std::unique_ptr<float[]> t(ZGaussHCoef(0.2, &n));
    EXPECT_EQ(n, 1);  // trimming only starts above 1
}

TEST(ZCoefTest, HammingEqualsNumpy) {
    if (!corvex::test::PythonHas({"numpy"})) GTEST_SKIP() << "numpy missing";
    for (int n : {1, 5, 12}) {
        std::unique_ptr<float[]> c(ZHammingCoef(n));
        // Numpy builds the full window of 2n + 1 weights, scales it to sum 1 and prints the half
        // from the centre outwards, the layout of the table under test. For n = 1 that is 1 / 1.16
        // and 0.08 / 1.16.
        std::istringstream out(
            corvex::test::RunPython("import sys, numpy as np\n"
                                    "n = int(sys.argv[1]); w = np.hamming(2 * n + 1); w /= w.sum()\n"
                                    "print(' '.join(repr(float(v)) for v in w[n:]))\n",
                                    {std::to_string(n)}));
        double sum = c[0];
        for (int i = 0; i <= n; i++) {
            // If the script prints too little, want stays 0 and the comparison fails rather than
            // passing unnoticed.
            double want = 0;
            out >> want;
            EXPECT_NEAR(c[i], want, 2e-7 * want + 1e-9) << n << " " << i;
            if (i) sum += 2.0 * c[i];
        }
        EXPECT_NEAR(sum, 1.0, 1e-6);
    }
    std::unique_ptr<float[]> c(ZHammingCoef(5));
    const double part[] = {0.182482, 0.166450, 0.124480, 0.072601, 0.030630, 0.014599};
    for (int i = 0; i <= 5; i++) EXPECT_NEAR(c[i], part[i], 1e-6);
}

// The expected tables fit a sigma of 0.65 times the argument. An aspect below 1 multiplies the
// vertical sigma (2.6 * 0.5 = 1.3), while one above 1 divides the horizontal (1.3 / 2 = 0.65).
TEST(ZPlanarTest, SetupFiltersFollowsThePixelAspect) {
    ZPlanar z;
    z.SetupFilters(4);
    EXPECT_EQ(z.filterHalfX, 6);
    EXPECT_EQ(z.filterHalfY, 6);
    z.pixAspect = 0.5;  // tall pixels: the vertical blur shrinks
    z.SetupFilters(4);
    int n = 0;
    std::unique_ptr<float[]> want(ZGaussHCoef(1.3, &n));
    EXPECT_EQ(z.filterHalfY, n);
    EXPECT_EQ(z.filterHalfX, 6);
    for (int i = 0; i <= n; i++) EXPECT_EQ(z.filterY[i], want[i]);
    z.pixAspect = 2;
    z.SetupFilters(2);
    std::unique_ptr<float[]> wantX(ZGaussHCoef(0.65, &n));
    EXPECT_EQ(z.filterHalfX, n);
}

// The shrinking filter against a double-precision numpy convolution.
TEST(ZGFilterTest, ShrinksByTheHalfWidthsAndMatchesNumpy) {
    auto img = RandomImage(40, 10, 2);
    img->originX = 100;
    img->originY = 50;
    img->whiteLevel = 255;
    img->sourceWidth = 640;
    int hh = 0, vh = 0;
    std::unique_ptr<float[]> h(ZHammingCoef(3)), v(ZGaussHCoef(1.0, &vh));
    hh = 3;
    std::unique_ptr<ZPImage> out(ZGFilter(img.get(), h.get(), hh, v.get(), vh));
    ASSERT_TRUE(out);
    // No output pixel reads past an edge, so each side loses the half-width: 40 - 2 * 3 = 34 and
    // 10 - 2 * 2 = 6. The origin moves by (3, 2) to keep the pixels at their place in the source.
    EXPECT_EQ(out->width, 34);
    EXPECT_EQ(out->height, 6);
    EXPECT_EQ(out->originX, 103);
    EXPECT_EQ(out->originY, 52);
    EXPECT_EQ(out->whiteLevel, 255);
    EXPECT_EQ(out->sourceWidth, 640);
    for (int y = 0; y < 6; y++)
        for (int c = 0; c < 2; c++)
            for (int x = 34; x < out->planeStride; x++) ASSERT_EQ(out->At(x, y, c), 0.0f);

    if (!corvex::test::PythonHas({"numpy"})) GTEST_SKIP() << "numpy missing";
    std::ostringstream in;
    // Nine significant digits carry a float through text without loss.
    in.precision(9);
    for (int i = 0; i <= hh; i++) in << h[i] << " ";
    in << "\n";
    for (int i = 0; i <= vh; i++) in << v[i] << " ";
    in << "\n";
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 40; x++) in << img->At(x, y, 1) << " ";
    // Mirrors each half table into a full kernel and convolves rows, then columns. Mode 'valid'
    // drops the same borders as the filter, so the output is 6 rows of 34.
    std::istringstream got(corvex::test::RunPython(
        "import sys, numpy as np\n"
        "lines = sys.stdin.read().split('\\n')\n"
        "h = np.array(lines[0].split(), float); v = np.array(lines[1].split(), float)\n"
        "img = np.array(lines[2].split(), float).reshape(10, 40)\n"
        "kh = np.concatenate([h[:0:-1], h]); kv = np.concatenate([v[:0:-1], v])\n"
        "t = np.array([np.convolve(r, kh, 'valid') for r in img])\n"
        "o = np.array([np.convolve(c, kv, 'valid') for c in t.T]).T\n"
        "print(' '.join(repr(float(x)) for x in o.ravel()))\n",
        {}, in.str()));
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 34; x++) {
            double want = 0;
            got >> want;
            ASSERT_NEAR(out->At(x, y, 1), want, 1e-3) << x << "," << y;
        }
    // A width of 6 less 2 * 3 leaves no column, so there is no image. Two zero half-widths and a
    // null input also give null.
    EXPECT_EQ(ZGFilter(RandomImage(6, 40, 1).get(), h.get(), 3, v.get(), vh), nullptr);
    EXPECT_EQ(ZGFilter(img.get(), h.get(), 0, v.get(), 0), nullptr);
    EXPECT_EQ(ZGFilter(nullptr, h.get(), 3, v.get(), vh), nullptr);
}

// Equal bits require the parallel form to add each pixel's terms in the same order as the serial
// one, however the work is split. The last two shapes have one half-width of 0, which is accepted
// as long as the other is not.
TEST(ZGFilterTest, SerialAndParallelAgreeBitForBit) {
    int vh = 0;
    std::unique_ptr<float[]> h(ZGaussHCoef(2.6, &vh));
    const int hh = vh;
    std::unique_ptr<float[]> v(ZHammingCoef(2));
    struct Shape {
        int w, h, hh, vh;
    } shapes[] = {{40, 10, 3, 2}, {97, 61, hh, 2}, {20, 20, 0, 2}, {50, 30, 3, 0}};
    for (const Shape& s : shapes) {
        auto img = RandomImage(s.w, s.h, 3);
        // The table must match the half-width: 6 takes the Gaussian, while the other shapes use
        // the Hamming table of 3.
        const float* ht = s.hh == hh ? h.get() : nullptr;
        std::unique_ptr<float[]> h3(ZHammingCoef(3));
        if (!ht) ht = h3.get();
        std::unique_ptr<ZPImage> ser(ZSerGFilter(img.get(), ht, s.hh, v.get(), s.vh));
        ASSERT_TRUE(ser);
        for (int threads : {0, 1, 8}) {
            PoolScope pool(threads);
            std::unique_ptr<ZPImage> par(ZParGFilter(img.get(), ht, s.hh, v.get(), s.vh));
            ASSERT_TRUE(par);
            EXPECT_TRUE(SameBits(*ser, *par)) << s.w << "x" << s.h << " threads " << threads;
        }
    }
}

TEST(ZInPlaceFilterTest, ConstantStaysConstantAndBothFormsAgree) {
    int n = 0;
    std::unique_ptr<float[]> g(ZGaussHCoef(2.6, &n));
    std::unique_ptr<float[]> v(ZHammingCoef(4));
    std::unique_ptr<ZPImage> flat(NewZPImage(13, 9, 2));
    for (int y = 0; y < 9; y++)
        for (int c = 0; c < 2; c++)
            for (int x = 0; x < flat->planeStride; x++) flat->At(x, y, c) = x < 13 ? 64.0f : 0.0f;
    std::unique_ptr<ZPImage> scratch(NewZPImage(flat.get()));
    // The kernel spans 13 rows and the image has 9, so it crosses an edge at every row. The value
    // 64 survives if edge pixels are repeated and the weights sum to 1; reading zeros outside
    // would darken it.
    ZParInPlaceFilter(flat.get(), g.get(), n, g.get(), n, scratch.get());
    for (int y = 0; y < 9; y++)
        for (int x = 0; x < 13; x++) EXPECT_NEAR(flat->At(x, y, 1), 64.0f, 1e-4) << x << "," << y;

    for (int threads : {0, 8}) {
        PoolScope pool(threads);
        auto a = RandomImage(45, 37, 3);
        std::unique_ptr<ZPImage> b(NewZPImage(a.get()));
        // Copied before the first filter runs, since both forms overwrite their input.
        std::memcpy(b->pix, a->pix, size_t(a->rowStride) * a->height * 4);
        std::unique_ptr<ZPImage> s(NewZPImage(a.get()));
        ZParInPlaceFilter(a.get(), g.get(), n, v.get(), 4, s.get());
        ZInPlaceFilter(b.get(), g.get(), n, v.get(), 4);
        EXPECT_TRUE(SameBits(*a, *b)) << threads;
    }
    // Against a double-precision reference with edge pixels repeated.
    auto a = RandomImage(21, 17, 1);
    // src keeps the samples from before filtering, and mid takes the horizontal pass that the
    // vertical pass reads.
    std::vector<double> src(21 * 17), mid(21 * 17);
    for (int y = 0; y < 17; y++)
        for (int x = 0; x < 21; x++) src[y * 21 + x] = a->At(x, y, 0);
    auto clampi = [](int i, int hi) { return i < 0 ? 0 : (i > hi ? hi : i); };
    for (int y = 0; y < 17; y++)
        for (int x = 0; x < 21; x++) {
            double t = 0;
            // With n = 6, column 0 reads offsets -6 to -1 from column 0 itself, so the edge pixel
            // takes the weight of all that lies beyond it.
            for (int k = -n; k <= n; k++) t += g[std::abs(k)] * src[y * 21 + clampi(x + k, 20)];
            mid[y * 21 + x] = t;
        }
    std::unique_ptr<ZPImage> s(NewZPImage(a.get()));
    ZParInPlaceFilter(a.get(), g.get(), n, v.get(), 4, s.get());
    for (int y = 0; y < 17; y++)
        for (int x = 0; x < 21; x++) {
            double want = 0;
            for (int k = -4; k <= 4; k++) want += v[std::abs(k)] * mid[clampi(y + k, 16) * 21 + x];
            ASSERT_NEAR(a->At(x, y, 0), want, 1e-3) << x << "," << y;
        }
}

}  // namespace
