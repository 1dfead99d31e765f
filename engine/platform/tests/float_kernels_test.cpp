/*
 * Checks fast float, integer and byte kernels against their scalar versions, and against results
 * worked out by hand. Simple kernels are wrapped as lambdas in one table, and a shared helper runs
 * them on a canvas of random floats split into fixed regions. DeNoizeLine and the ZFOM functions
 * need borders, aligned rows or running sums, so they have tests of their own that build both
 * inputs and compare outputs exactly. Small cases with known answers catch a mistake that the fast
 * and scalar versions might share.
 */
#include "engine/platform/float_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/platform/tests/kernel_test_util.h"

namespace {

using kerneltest::Canvas;
using kerneltest::Form;
using kerneltest::kAVX;
using kerneltest::kAVX2;
using kerneltest::Kernel;
using kerneltest::kScalar;

// Size in bytes, not elements. One region holds 1024 floats or 512 doubles, less the shift, so a
// longer block would run into the next region and mix a kernel's output with its source.
constexpr size_t kRegion = 4096;

// Both the region start and the shift are byte offsets: region 1 with shift 4 is byte 4100, one
// float into the second region. The shift must suit T's alignment.
template <class T>
T* R(Canvas& c, int region, size_t shift) {
    return c.at<T>(region * kRegion + shift);
}

// Float regions hold ordinary values (no NaN from random bytes) all through,
// so the bytes around the outputs still guard against stray writes.
Canvas FloatCanvas() {
    Canvas c(8 * kRegion);
    // The range is given in floats, so the 32768 bytes become 8192 values.
    c.Floats(0, 8 * kRegion / 4, -4.0f, 4.0f);
    return c;
}

// Builds the table of kernels under test. A lambda places its operands from n and s, runs the
// scalar version for kScalar and otherwise the unqualified function, which gets the same call for
// kAVX and kAVX2 unless separate functions are named. Destinations sit in region 0 and sources in
// later ones, so they do not overlap. A return of 0 means the result lies entirely in the canvas.
std::vector<Kernel> Kernels() {
    std::vector<Kernel> k;
    k.push_back({"floatfill", [](Canvas& c, int n, size_t s, Form f) {
                     float* d = R<float>(c, 0, s);
                     f == kScalar ? scalar::floatfill(d, 1.25f, n) : floatfill(d, 1.25f, n);
                     return uint64_t(0);
                 }});
    k.push_back({"floatscl", [](Canvas& c, int n, size_t s, Form f) {
                     float* d = R<float>(c, 0, s);
                     // The extra 4 bytes put the source one float off the destination's alignment,
                     // so the two can't both be on a vector boundary.
                     const float* src = R<float>(c, 1, s + 4);
                     f == kScalar ? scalar::floatscl(d, 0.3f, src, n) : floatscl(d, 0.3f, src, n);
                     return uint64_t(0);
                 }});
    k.push_back({"floatscladd", [](Canvas& c, int n, size_t s, Form f) {
                     float* d = R<float>(c, 0, s);
                     const float* src = R<float>(c, 1, s + 4);
                     f == kScalar ? scalar::floatscladd(d, 0.3f, src, n) : floatscladd(d, 0.3f, src, n);
                     return uint64_t(0);
                 }});
    // The source index is i - e, held within the row. With e = 3, pixels 0 to 3 read source 0 and
    // pixel 4 reads source 1. At 500 or -500, a row of up to 500 pixels reads one end pixel
    // throughout. The lambda captures e by value because it outlives the loop.
    for (int e : {-500, -2, -1, 0, 1, 3, 500}) {
        k.push_back({"floatscladd FPixel", [e](Canvas& c, int n, size_t s, Form f) {
                         FPixel* d = R<FPixel>(c, 0, s);
                         const FPixel* src = R<FPixel>(c, 1, s);
                         f == kScalar ? scalar::floatscladd(d, 0.7f, src, n, e)
                                      : floatscladd(d, 0.7f, src, n, e);
                         return uint64_t(0);
                     }});
    }
    k.push_back({"floatrescale", [](Canvas& c, int n, size_t s, Form f) {
                     float* d = R<float>(c, 0, s);
                     f == kScalar ? scalar::floatrescale(d, 1.1f, -0.2f, n) : floatrescale(d, 1.1f, -0.2f, n);
                     return uint64_t(0);
                 }});
    k.push_back({"floatbiasdiff", [](Canvas& c, int n, size_t s, Form f) {
                     float* d = R<float>(c, 0, s);
                     const float* a = R<float>(c, 1, s);
                     f == kScalar ? scalar::floatbiasdiff(d, a, n) : floatbiasdiff(d, a, n);
                     return uint64_t(0);
                 }});
    k.push_back({"floataddscl", [](Canvas& c, int n, size_t s, Form f) {
                     float* d = R<float>(c, 0, s);
                     const float* a = R<float>(c, 1, s);
                     const float* b = R<float>(c, 2, s + 8);
                     f == kScalar ? scalar::floataddscl(d, 0.7f, a, b, n) : floataddscl(d, 0.7f, a, b, n);
                     return uint64_t(0);
                 }});
    k.push_back({"floataddscladd", [](Canvas& c, int n, size_t s, Form f) {
                     float* d = R<float>(c, 0, s);
                     const float* a = R<float>(c, 1, s);
                     const float* b = R<float>(c, 2, s + 8);
                     f == kScalar ? scalar::floataddscladd(d, 0.7f, a, b, n)
                                  : floataddscladd(d, 0.7f, a, b, n);
                     return uint64_t(0);
                 }});
    k.push_back({"floatmax", [](Canvas& c, int n, size_t s, Form f) {
                     float* d = R<float>(c, 0, s);
                     float* src = R<float>(c, 1, s);
                     // Index 3 exists only from n = 4. The NaN is planted before the version is
                     // chosen, so both see the same input. A max with its operands the other way
                     // round could give 0.5 here instead.
                     if (n > 3) src[3] = std::nanf("");  // copied through
                     f == kScalar ? scalar::floatmax(d, 0.5f, src, n) : floatmax(d, 0.5f, src, n);
                     return uint64_t(0);
                 }});
    k.push_back({"vecoffsclip01", [](Canvas& c, int n, size_t s, Form f) {
                     float* d = R<float>(c, 0, s);
                     f == kScalar ? scalar::vecoffsclip01(d, n, 0.3f) : vecoffsclip01(d, n, 0.3f);
                     return uint64_t(0);
                 }});
    k.push_back({"vintadd", [](Canvas& c, int n, size_t s, Form f) {
                     int* d = R<int>(c, 0, s);
                     const int* a = R<int>(c, 1, s);
                     // The two vector versions are called by name, so each is exercised as itself.
                     if (f == kScalar) scalar::vintadd(d, a, n);
                     if (f == kAVX) vintadd_AVX(d, a, n);
                     if (f == kAVX2) vintadd_AVX2(d, a, n);
                     return uint64_t(0);
                 }});
    k.push_back({"bincmpeq", [](Canvas& c, int n, size_t s, Form f) {
                     // Equal blocks, then one byte changed at a place set by n.
                     uint8_t* a = R<uint8_t>(c, 0, s + 1);
                     uint8_t* b = R<uint8_t>(c, 1, s);
                     std::memcpy(b, a, n);
                     // Packs both answers into one number: equal blocks then differing ones give
                     // binary 10, which is 2. With n = 0 nothing is changed, both rounds report
                     // equal, and the result is 3.
                     uint64_t r = 0;
                     for (int round = 0; round < 2; round++) {
                         if (f == kScalar) r = r * 2 + scalar::bincmpeq(a, b, n);
                         if (f == kAVX) r = r * 2 + bincmpeq(a, b, n);
                         if (f == kAVX2) r = r * 2 + bincmpeq_AVX2(a, b, n);
                         if (n > 0) b[(n * 7) % n] ^= 1;
                     }
                     return r;
                 }});
    k.push_back({"EagleIChecker", [](Canvas& c, int n, size_t s, Form f) {
                     // Here the length is a count of runs, so n = 40 gives 2 and anything below 16
                     // gives none.
                     const int runs = n / 16;
                     float* p0 = R<float>(c, 0, s);
                     float* p1 = R<float>(c, 1, s);
                     float* p2 = R<float>(c, 2, s);
                     f == kScalar ? scalar::EagleIChecker(0x123456, 0xFF00A0, p0, p1, p2, runs)
                                  : EagleIChecker(0x123456, 0xFF00A0, p0, p1, p2, runs);
                     return uint64_t(0);
                 }});
    k.push_back({"SwapFloatInPlace", [](Canvas& c, int n, size_t s, Form f) {
                     float* d = R<float>(c, 0, s);
                     f == kScalar ? scalar::SwapFloatInPlace(*d, n) : SwapFloatInPlace(*d, n);
                     return uint64_t(0);
                 }});
    k.push_back({"SwapDoubleInPlace", [](Canvas& c, int n, size_t s, Form f) {
                     // Rounds the shift up to a multiple of 8, since a double reference needs that
                     // alignment: 4 becomes 8, while 0 and 8 stay.
                     double* d = R<double>(c, 0, (s + 7) & ~size_t(7));
                     f == kScalar ? scalar::SwapDoubleInPlace(*d, n) : SwapDoubleInPlace(*d, n);
                     return uint64_t(0);
                 }});
    return k;
}

TEST(FloatKernels, FormsMatchTheScalarFormByteForByte) {
    // FloatCanvas is passed as a function, not as a finished canvas, so the helper can make a new
    // one when it needs it.
    kerneltest::ExpectFormsMatchScalar(Kernels(), FloatCanvas);
}

TEST(FloatKernels, KnownValues) {
    FPixel src[3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    // Starts at zero so that the scaled add leaves just the source values.
    FPixel d[3] = {};
    floatscladd(d, 1.0f, src, 3, 1);  // pixels use sources 0, 0, 1
    EXPECT_EQ(d[0].r, 1);
    EXPECT_EQ(d[1].g, 2);
    EXPECT_EQ(d[2].b, 6);
    FPixel e[3] = {};
    floatscladd(e, 1.0f, src, 3, -1);  // sources 1, 2, 2
    EXPECT_EQ(e[0].r, 4);
    EXPECT_EQ(e[1].r, 7);
    EXPECT_EQ(e[2].r, 7);

    float one = 1.0f, other = 1.0f;
    floatbiasdiff(&one, &other, 1);
    EXPECT_EQ(one, 0.5f);
    float c[2] = {0.7f, 0.2f};
    // 0.7 + 0.5 is 1.2, cut to 1; below, 0.2 - 0.5 is -0.3, raised to 0.
    vecoffsclip01(c, 1, 0.5f);
    vecoffsclip01(c + 1, 1, -0.5f);
    EXPECT_EQ(c[0], 1.0f);
    EXPECT_EQ(c[1], 0.0f);

    std::vector<uint8_t> x(10000, 7), y(10000, 7);
    EXPECT_EQ(bincmpeq(x.data(), y.data(), 10000), 1);
    // The last byte lies beyond the final whole 32-byte block, which ends at 9984, so a comparison
    // that skipped the tail would still report equal.
    y[9999] = 8;
    EXPECT_EQ(bincmpeq(x.data(), y.data(), 10000), 0);
    EXPECT_EQ(bincmpeq(x.data(), y.data(), 0), 1);
    // This version is called directly, and its instructions would fault on a processor without
    // AVX2.
    if (kerneltest::MachineHasAVX2()) {
        EXPECT_EQ(bincmpeq_AVX2(x.data(), y.data(), 10000), 0);
    }

    float f[3] = {1.5f, -2.0f, 1e-30f}, g[3];
    std::memcpy(g, f, sizeof f);
    SwapFloatInPlace(g[0], 3);
    // Compares bytes, because swapped bits may form a NaN, which never equals itself. Swapping a
    // second time must restore the input.
    EXPECT_NE(std::memcmp(f, g, sizeof f), 0);
    SwapFloatInPlace(g[0], 3);
    EXPECT_EQ(std::memcmp(f, g, sizeof f), 0);
    int v = 0x01020304;
    EXPECT_EQ(SwapIntInPlace(v), 0x04030201);
    unsigned short u = 0x1234;
    SwapUShortInPlace(u);
    EXPECT_EQ(u, 0x3412);
}

// A denoiser row with its borders, 32-byte aligned at element 0 and with room
// for the rounded block.
struct Row {
    // Leaves 8 floats before p, enough for the 3 border floats on the left, and rounds n up to
    // whole blocks of 8 with 32 spare: n = 15 gives 16 + 40 = 56. The member mem must stay
    // declared before p, which is initialised from it.
    explicit Row(int n) : mem(((n + 7) & ~7) + 32 + 8), p(mem.data() + 8) {}
    std::vector<float, std::allocator<float>> mem;
    float* p;
};

TEST(FloatKernels, DeNoizeLineMatchesTheScalarForm) {
    // Lengths are in floats, three to a pixel. 24 and 48 fill whole blocks of 8, while the others
    // leave a remainder.
    for (int n : {3, 6, 15, 24, 27, 48, 99}) {
        for (bool inPlace : {false, true}) {
            Row up(n), row(n), down(n), orig(n), out(n), ref(n);
            for (Row* r : {&up, &row, &down, &orig})
                for (float& v : r->mem) v = std::uniform_real_distribution<float>(0, 1)(corvex::test::Rng());
            Row rowCopy = row;
            // Copying a Row copies the pointer too, so p would still point into row's memory. The
            // scalar run needs its own source, because the in-place run overwrites row.
            rowCopy.p = rowCopy.mem.data() + 8;
            float want = scalar::DeNoizeLine(up.p, rowCopy.p, down.p, n, orig.p, 0.3, 0.2, ref.p);
            float* dst = inPlace ? row.p : out.p;
            float got = DeNoizeLine(up.p, row.p, down.p, n, orig.p, 0.3, 0.2, dst);
            EXPECT_EQ(got, want) << n;
            // Covers one border pixel on each side as well as the row.
            for (int i = -3; i < n + 3; i++) EXPECT_EQ(dst[i], ref.p[i]) << "n=" << n << " i=" << i;
            EXPECT_GT(got, 0.0f);
        }
    }
}

TEST(FloatKernels, DeNoizeLineEdgeCases) {
    // A constant row equal to orig and its neighbours does not move.
    Row up(6), row(6), down(6), orig(6), out(6);
    for (Row* r : {&up, &row, &down, &orig})
        for (float& v : r->mem) v = 0.25f;
    EXPECT_EQ(DeNoizeLine(up.p, row.p, down.p, 6, orig.p, 0.5, 1.0, out.p), 0.0f);
    for (int i = -3; i < 9; i++) EXPECT_EQ(out.p[i], 0.25f);

    // One pixel: both borders copy it. The largest change may be in the last
    // pixel of a row of 5 or 8 pixels.
    for (int n : {3, 15, 24}) {
        Row u(n), r(n), dn(n), o(n), res(n);
        for (Row* x : {&u, &r, &dn, &o})
            for (float& v : x->mem) v = 0.0f;
        r.p[n - 1] = 1.0f;
        const float big = DeNoizeLine(u.p, r.p, dn.p, n, o.p, 0.1, 1.0, res.p);
        EXPECT_GT(big, 0.0f) << n;
        EXPECT_EQ(big, scalar::DeNoizeLine(u.p, r.p, dn.p, n, o.p, 0.1, 1.0, res.p)) << n;
        for (int c = 0; c < 3; c++) {
            EXPECT_EQ(res.p[c - 3], res.p[c]);
            EXPECT_EQ(res.p[n + c], res.p[n - 3 + c]);
        }
    }
}

TEST(FloatKernels, ZfomMatchesTheScalarLaneOrder) {
    const long cs = 1024, rs = 4096;
    std::vector<float> a(4 * rs + 64), b(4 * rs + 64);
    for (float& v : a) v = std::uniform_real_distribution<float>(0, 1)(corvex::test::Rng());
    for (float& v : b) v = std::uniform_real_distribution<float>(0, 1)(corvex::test::Rng());
    // Element 0 of each array 32-byte aligned.
    float* pa = a.data() + ((32 - reinterpret_cast<uintptr_t>(a.data()) % 32) % 32) / 4;
    float* pb = b.data() + ((32 - reinterpret_cast<uintptr_t>(b.data()) % 32) % 32) / 4;
    for (long bofs : {-1L, 16L}) {
        // The end is exclusive, so 8 is an empty range for the ZFOM2Guts calls, which start at 8,
        // and 13 leaves five elements.
        for (long end : {8L, 13L, 40L, 333L, 1000L}) {
            // Nonzero starting sums show that the functions add to what is there. Exact equality
            // per lane also requires elements to go to the same lanes in the same order, since
            // rounding depends on it.
            alignas(32) double err[4] = {1, 2, 3, 4}, wsum[4] = {0.5, 0, 0, 0};
            alignas(32) double err2[4] = {1, 2, 3, 4}, wsum2[4] = {0.5, 0, 0, 0};
            ZFOM2Guts(2, pa, pb, bofs, cs, rs, 8, end, err, wsum);
            scalar::ZFOM2Guts(2, pa, pb, bofs, cs, rs, 8, end, err2, wsum2);
            for (int k = 0; k < 4; k++) {
                EXPECT_EQ(err[k], err2[k]) << end;
                EXPECT_EQ(wsum[k], wsum2[k]) << end;
            }
            // Carries on from the sums the previous call left, so both sides must have matched up
            // to here.
            ZFOM4Guts(1, pa, pb, bofs, cs / 2, rs, 0, end, err, wsum);
            scalar::ZFOM4Guts(1, pa, pb, bofs, cs / 2, rs, 0, end, err2, wsum2);
            for (int k = 0; k < 4; k++) {
                EXPECT_EQ(err[k], err2[k]) << end;
                EXPECT_EQ(wsum[k], wsum2[k]) << end;
            }
        }
    }

    // All weights 1 and channels 0.25 apart over 16 elements: 4 and 16.
    alignas(32) float ua[32], ub[32];
    for (int i = 0; i < 16; i++) {
        ua[i] = ub[i] = 1.0f;
        ua[16 + i] = 0.5f;
        ub[16 + i] = 0.25f;
    }
    alignas(32) double err[4] = {}, wsum[4] = {};
    ZFOM2Guts(0, ua, ub, -1, 16, 32, 0, 16, err, wsum);
    // 16 elements times 0.25 is 4; squared differences would give 1. These values are exact in
    // binary, so the lane totals can be compared without a tolerance.
    EXPECT_EQ(err[0] + err[1] + err[2] + err[3], 4.0);
    EXPECT_EQ(wsum[0] + wsum[1] + wsum[2] + wsum[3], 16.0);
}

}  // namespace
