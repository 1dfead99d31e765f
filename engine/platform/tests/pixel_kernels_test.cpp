/*
 * Checks the vector forms of the pixel kernels against their scalar forms and against results
 * worked out by hand. Kernels() builds a table of lambdas, each of which lays one call's arrays
 * out in a Canvas, runs the form asked for and returns any direct result as 64 bits; the first
 * test hands that table to a helper for comparison. The other tests call kernels directly for
 * known values, sums beyond 32 bits, untouched output columns, and block forms held against
 * one-at-a-time forms. Functions with the AVX2 suffix are called directly only after
 * MachineHasAVX2() agrees, because a CPU without those instructions would fault. Weights for a
 * vector multiply must first be put in the order its form reads, while the scalar multiply takes
 * them in plain order.
 */
#include "engine/platform/pixel_kernels.h"

#include <gtest/gtest.h>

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

// Arrays of one call live in regions of kRegion bytes, each starting `shift`
// bytes past a 64-byte boundary.
constexpr size_t kRegion = 2048;

// The shift is in bytes, not elements, so `s + 2` moves a 16-bit array by one sample and a Pixel
// array by a quarter of a pixel. Region 1 with shift 6 starts at byte 2054. The caller keeps
// shifts even for 16-bit types.
template <class T>
T* R(Canvas& c, int region, size_t shift) {
    return c.at<T>(region * kRegion + shift);
}

// Packs the four 16-bit channels into one integer, so a single comparison covers alpha too and a
// Pixel result fits the table's uint64_t return. memcpy copies the bytes without breaking the
// aliasing rules.
uint64_t Bits(const Pixel& p) {
    uint64_t v;
    std::memcpy(&v, &p, 8);
    return v;
}

// Each entry is a name and a lambda taking the canvas, the count n, the byte shift s and the form
// to run. Kernels that only write arrays return 0, so a difference between forms must show in the
// canvas bytes; kernels with a result return its bits as well. A new kernel has to keep its
// outputs inside the canvas, or the comparison cannot see them.
std::vector<Kernel> Kernels() {
    using U = unsigned short;
    std::vector<Kernel> k;
    k.push_back({"hexascladd unsigned", [](Canvas& c, int n, size_t s, Form f) {
                     U* d = R<U>(c, 0, s);
                     // The source sits one sample further on than the destination, so the two are
                     // not both on a vector boundary for the same s. A form that assumed a common
                     // alignment would fail here.
                     const U* src = R<U>(c, 1, s + 2);
                     // The factor comes from the canvas itself, in region 7, away from the arrays
                     // in regions 0 and 1. Writing d therefore leaves it alone, and forms started
                     // on equal canvases get equal factors.
                     const U fac = *R<U>(c, 7, 0);
                     if (f == kScalar) scalar::hexascladd(d, fac, src, n);
                     if (f == kAVX) hexascladd_AVX(d, fac, src, n);
                     if (f == kAVX2) hexascladd_AVX2(d, fac, src, n);
                     return uint64_t(0);
                 }});
    k.push_back({"hexascladd signed", [](Canvas& c, int n, size_t s, Form f) {
                     short* d = R<short>(c, 0, s);
                     const short* src = R<short>(c, 1, s + 6);
                     const short fac = *R<short>(c, 7, 0);
                     if (f == kScalar) scalar::hexascladd(d, fac, src, n);
                     if (f == kAVX) hexascladd_AVX(d, fac, src, n);
                     if (f == kAVX2) hexascladd_AVX2(d, fac, src, n);
                     return uint64_t(0);
                 }});
    // The shifts cover both directions, none at all, one sample either way, just over eight, and
    // far beyond the data. A region holds 256 pixels, so with 1000 or -1000 the pixel variant
    // below is shifted by more than its whole array and depends on the repeated end sample alone.
    for (int which : {-1000, -3, -1, 0, 1, 2, 9, 1000}) {
        k.push_back({"hexascladd edge", [which](Canvas& c, int n, size_t s, Form f) {
                         U* d = R<U>(c, 0, s);
                         const U* src = R<U>(c, 1, s + 2);
                         const U fac = *R<U>(c, 7, 0);
                         const int e = which;
                         if (f == kScalar) scalar::hexascladd(d, fac, src, n, e);
                         if (f == kAVX) hexascladd_AVX(d, fac, src, n, e);
                         if (f == kAVX2) hexascladd_AVX2(d, fac, src, n, e);
                         return uint64_t(0);
                     }});
        // The same edge shifts on whole pixels: the factor is still one 16-bit value, but the
        // shift and the count are in Pixels of 8 bytes.
        k.push_back({"hexascladd pixel edge", [which](Canvas& c, int n, size_t s, Form f) {
                         Pixel* d = R<Pixel>(c, 0, s);
                         const Pixel* src = R<Pixel>(c, 1, s);
                         const U fac = *R<U>(c, 7, 0);
                         if (f == kScalar) scalar::hexascladd(d, fac, src, n, which);
                         if (f == kAVX) hexascladd_AVX(d, fac, src, n, which);
                         if (f == kAVX2) hexascladd_AVX2(d, fac, src, n, which);
                         return uint64_t(0);
                     }});
    }
    // 13 is also the size of the `rows` array below, so a larger tap count needs a larger array.
    // With 0 taps no row pointer is set and the kernel must not read one.
    for (int taps : {0, 1, 7, 13}) {
        k.push_back({"hexafilter", [taps](Canvas& c, int n, size_t s, Form f) {
                         U* d = R<U>(c, 0, s);
                         // Rows overlap as a padded source row does: row j starts 3 j samples on.
                         const U* rows[13];
                         for (int j = 0; j < taps; j++) rows[j] = R<U>(c, 1, s + 2 + 6 * j);
                         // One weight per row, read as consecutive 16-bit values from region 7, so
                         // 13 taps use its first 26 bytes.
                         const U* fac = R<U>(c, 7, 0);
                         if (f == kScalar) scalar::hexafilter(d, rows, fac, taps, n);
                         if (f == kAVX) hexafilter_AVX(d, rows, fac, taps, n);
                         if (f == kAVX2) hexafilter_AVX2(d, rows, fac, taps, n);
                         return uint64_t(0);
                     }});
    }
    k.push_back({"hexaMSB", [](Canvas& c, int n, size_t s, Form f) {
                     short* d = R<short>(c, 0, s);
                     const short* src = R<short>(c, 1, s + 6);
                     if (f == kScalar) scalar::hexaMSB(d, src, n);
                     if (f == kAVX) hexaMSB_AVX(d, src, n);
                     if (f == kAVX2) hexaMSB_AVX2(d, src, n);
                     return uint64_t(0);
                 }});
    k.push_back({"hexadiffu", [](Canvas& c, int n, size_t s, Form f) {
                     U* d = R<U>(c, 0, s);
                     const U* src = R<U>(c, 1, s + 2);
                     if (f == kScalar) scalar::hexadiffu(d, src, n);
                     if (f == kAVX) hexadiffu_AVX(d, src, n);
                     if (f == kAVX2) hexadiffu_AVX2(d, src, n);
                     return uint64_t(0);
                 }});
    k.push_back({"LoPixSAD", [](Canvas& c, int n, size_t s, Form f) {
                     const LoPix* a = R<LoPix>(c, 0, s + 1);
                     const LoPix* b = R<LoPix>(c, 1, s);
                     // The int result goes through uint32_t before it is widened. A negative int
                     // would otherwise be sign-extended; this way the upper 32 bits are zero and
                     // just the result's own bits are compared.
                     if (f == kScalar) return uint64_t(uint32_t(scalar::LoPixSAD(a, b, n)));
                     if (f == kAVX) return uint64_t(uint32_t(LoPixSAD_AVX(a, b, n)));
                     return uint64_t(uint32_t(LoPixSAD_AVX2(a, b, n)));
                 }});
    k.push_back({"SadPix", [](Canvas& c, int n, size_t s, Form f) {
                     const Pixel* a = R<Pixel>(c, 0, s + 2);
                     const Pixel* b = R<Pixel>(c, 1, s);
                     if (f == kScalar) return uint64_t(uint32_t(scalar::SadPix(a, b, n)));
                     // The AVX run uses the form without a suffix; SadPix_AVX2 is the separate
                     // one. The later entry of the same name tries the unsuffixed form at another
                     // alignment.
                     if (f == kAVX) return uint64_t(uint32_t(SadPix(a, b, n)));
                     return uint64_t(uint32_t(SadPix_AVX2(a, b, n)));
                 }});
    for (int rows : {0, 1, 3}) {
        // Rows overlap: the strides are shorter than the longest count.
        k.push_back({"SadPixRows", [rows](Canvas& c, int n, size_t s, Form f) {
                         // The strides are in pixels: row 2 of `a` starts 74 pixels in and row 2
                         // of `b` 58. Because they differ, a form that swapped them would read
                         // other rows and give another sum.
                         const Pixel* a = R<Pixel>(c, 0, s + 2);
                         const Pixel* b = R<Pixel>(c, 1, s);
                         if (f == kScalar) return scalar::SadPixRows(a, 37, b, 29, n, rows);
                         if (f == kAVX) return SadPixRows_AVX(a, 37, b, 29, n, rows);
                         return SadPixRows_AVX2(a, 37, b, 29, n, rows);
                     }});
    }
    for (int rows : {0, 1, 3}) {
        // The vector forms read past each row's end: the canvas is readable there.
        k.push_back({"SadU16Rows", [rows](Canvas& c, int n, size_t s, Form f) {
                         // Here the strides are in 16-bit samples, and both are odd, so successive
                         // rows start at different alignments within one call.
                         const U* a = R<U>(c, 0, s + 2);
                         const U* b = R<U>(c, 1, s);
                         if (f == kScalar) return scalar::SadU16Rows(a, 111, b, 97, n, rows);
                         if (f == kAVX) return SadU16Rows_AVX(a, 111, b, 97, n, rows);
                         return SadU16Rows_AVX2(a, 111, b, 97, n, rows);
                     }});
    }
    // A list of rows out of order and repeated, with no bound, with one that
    // the first row passes, and with one met midway: total and rows summed.
    for (uint64_t bound : {~uint64_t(0), uint64_t(0), uint64_t(2000000)}) {
        k.push_back({"SadU16RowsBounded", [bound](Canvas& c, int n, size_t s, Form f) {
                         const U* a = R<U>(c, 0, s + 2);
                         const U* b = R<U>(c, 1, s);
                         // The largest index is 5, so the last row of `a` starts 5 * 111 = 555
                         // samples, or 1110 bytes, after its first. The repeated 2 must be counted
                         // twice.
                         static const int32_t rows[] = {4, 0, 2, 2, 5, 1, 3};
                         // Starting from -1 makes a form that leaves `done` unwritten stand out,
                         // since a count of rows is not negative.
                         int done = -1;
                         const auto form = f == kScalar ? scalar::SadU16RowsBounded
                                           : f == kAVX     ? SadU16RowsBounded_AVX
                                                           : SadU16RowsBounded_AVX2;
                         // The first 7 is the length of the row list and the second is the total
                         // to start from, which must be carried into the result.
                         const uint64_t total = form(a, 111, b, 97, n, rows, 7, 7, bound, &done);
                         // Folds both outputs into the one value the table can return. The count
                         // goes in the top 16 bits; seven rows of 16-bit differences reach bit 48
                         // only if n is above some 600 million, so the two do not mix.
                         return total + (uint64_t(done) << 48);
                     }});
    }
    k.push_back({"PackRGB16", [](Canvas& c, int n, size_t s, Form f) {
                     const Pixel* p = R<Pixel>(c, 0, s + 2);
                     U* out = R<U>(c, 1, s);
                     if (f == kScalar) scalar::PackRGB16(p, out, n);
                     if (f == kAVX) PackRGB16_AVX(p, out, n);
                     if (f == kAVX2) PackRGB16_AVX2(p, out, n);
                     return uint64_t(0);
                 }});
    // Random pixels (never grey), grey ones, and grey ones but for one value
    // of the first or the last pixel: the flag must agree as the values do.
    for (int spoil : {-2, -1, 0, 1}) {
        // -2 leaves the pixels as filled, -1 makes them all grey, 0 then spoils the first and 1
        // the last. Each run edits region 0 of its own canvas in the same way before calling the
        // kernel, so the input edits are no difference between forms.
        k.push_back({"PackGrey16", [spoil](Canvas& c, int n, size_t s, Form f) {
                         Pixel* p = R<Pixel>(c, 0, s + 2);
                         if (spoil >= -1)
                             for (int i = 0; i < n; i++) p[i].g = p[i].b = p[i].r;
                         // One spoiled pixel differs in the lowest bit of green and the other in
                         // the highest bit of blue, so the check has to look at both channels and
                         // at full 16-bit width. Testing n > 0 keeps p[n - 1] from pointing before
                         // the array when there are no pixels.
                         if (spoil == 0 && n > 0) p[0].g ^= 1;
                         if (spoil == 1 && n > 0) p[n - 1].b ^= 0x8000;
                         U* out = R<U>(c, 1, s);
                         if (f == kScalar) return uint64_t(scalar::PackGrey16(p, out, n));
                         if (f == kAVX) return uint64_t(PackGrey16_AVX(p, out, n));
                         return uint64_t(PackGrey16_AVX2(p, out, n));
                     }});
    }
    k.push_back({"LancMult", [](Canvas& c, int n, size_t s, Form f) {
                     const Pixel* p = R<Pixel>(c, 0, s);
                     // Weights prepared by the LancSwizzle of the same form, in
                     // a copy so that the canvas stays comparable.
                     std::vector<short> w(R<short>(c, 1, s), R<short>(c, 1, s) + ((n + 7) & ~7) + 8);
                     // The scalar form multiplies the weights in plain order, so it gets the copy
                     // unswizzled. The copy holds n rounded up to a multiple of 8, plus 8 more: n
                     // = 9 gives 16 + 8 = 24 weights.
                     if (f == kScalar) return Bits(scalar::LancMult(p, w.data(), n));
                     if (f == kAVX) {
                         // The swizzle rewrites `w` in place and has to come before the multiply.
                         // AVX and AVX2 each use their own pair, because the order one prepares is
                         // not promised to suit the other.
                         LancSwizzle_AVX(w.data(), n);
                         return Bits(LancMult_AVX(p, w.data(), n));
                     }
                     LancSwizzle_AVX2(w.data(), n);
                     return Bits(LancMult_AVX2(p, w.data(), n));
                 }});
    k.push_back({"Accum16f8", [](Canvas& c, int n, size_t s, Form f) {
                     U* acc = R<U>(c, 0, s);
                     // An odd offset is allowed for bytes, and it puts the source out of step with
                     // the 16-bit accumulators.
                     const unsigned char* src = R<unsigned char>(c, 1, s + 3);
                     if (f == kScalar) scalar::Accum16f8(acc, src, n);
                     if (f == kAVX) Accum16f8_AVX(acc, src, n);
                     if (f == kAVX2) Accum16f8_AVX2(acc, src, n);
                     return uint64_t(0);
                 }});
    k.push_back({"DivideDown", [](Canvas& c, int n, size_t s, Form f) {
                     unsigned char* d = R<unsigned char>(c, 0, s + 1);
                     const U* src = R<U>(c, 1, s + 2);
                     // Mostly quotients within 0..255, with some above.
                     const int fac = *R<U>(c, 7, 0) % 400;
                     if (f == kScalar) scalar::DivideDown(d, src, fac, n);
                     if (f == kAVX) DivideDown_AVX(d, src, fac, n);
                     if (f == kAVX2) DivideDown_AVX2(d, src, fac, n);
                     return uint64_t(0);
                 }});
    k.push_back({"ARGBbe_to_RGBAle", [](Canvas& c, int n, size_t s, Form f) {
                     // This conversion and its inverse below work in place, so the one array is
                     // both input and output, and each run has to start from unconverted pixels.
                     Pixel* p = R<Pixel>(c, 0, s);
                     if (f == kScalar) scalar::ARGBbe_to_RGBAle(p, n);
                     if (f == kAVX) ARGBbe_to_RGBAle_AVX(p, n);
                     if (f == kAVX2) ARGBbe_to_RGBAle_AVX2(p, n);
                     return uint64_t(0);
                 }});
    k.push_back({"RGBAle_to_ARGBbe", [](Canvas& c, int n, size_t s, Form f) {
                     Pixel* p = R<Pixel>(c, 0, s);
                     if (f == kScalar) scalar::RGBAle_to_ARGBbe(p, n);
                     if (f == kAVX) RGBAle_to_ARGBbe_AVX(p, n);
                     if (f == kAVX2) RGBAle_to_ARGBbe_AVX2(p, n);
                     return uint64_t(0);
                 }});
    // Single forms: the AVX2 run repeats the AVX one.
    k.push_back({"hexazero", [](Canvas& c, int n, size_t s, Form f) {
                     U* p = R<U>(c, 0, s);
                     // Testing only for kScalar sends both vector runs to the unqualified
                     // function, which is how all the single-form entries below choose.
                     f == kScalar ? scalar::hexazero(p, n) : hexazero(p, n);
                     return uint64_t(0);
                 }});
    k.push_back({"hexaAmp", [](Canvas& c, int n, size_t s, Form f) {
                     float* out = R<float>(c, 0, s);
                     const short* gx = R<short>(c, 1, s);
                     const short* gy = R<short>(c, 2, s + 2);
                     float v = f == kScalar ? scalar::hexaAmp(out, gx, gy, n) : hexaAmp(out, gx, gy, n);
                     // The float is returned as its bit pattern, so the forms must agree exactly,
                     // down to rounding and the sign of zero; a comparison of floats would let 0
                     // and -0 pass as equal.
                     uint32_t b;
                     std::memcpy(&b, &v, 4);
                     return uint64_t(b);
                 }});
    k.push_back({"Sad", [](Canvas& c, int n, size_t s, Form f) {
                     const LoPix* a = R<LoPix>(c, 0, s + 1);
                     const LoPix* b = R<LoPix>(c, 1, s);
                     return uint64_t(uint32_t(f == kScalar ? scalar::Sad(a, b, n) : Sad(a, b, n)));
                 }});
    k.push_back({"SadPix", [](Canvas& c, int n, size_t s, Form f) {
                     // Unlike the earlier SadPix entry, the first array is at the plain shift and
                     // the second is half a pixel further on.
                     const Pixel* a = R<Pixel>(c, 0, s);
                     const Pixel* b = R<Pixel>(c, 1, s + 4);
                     return uint64_t(uint32_t(f == kScalar ? scalar::SadPix(a, b, n) : SadPix(a, b, n)));
                 }});
    k.push_back({"SymPix", [](Canvas& c, int n, size_t s, Form f) {
                     const Pixel* a = R<Pixel>(c, 0, s);
                     const Pixel* b = R<Pixel>(c, 1, s + 4);
                     return uint64_t(uint32_t(f == kScalar ? scalar::SymPix(a, b, n) : SymPix(a, b, n)));
                 }});
    k.push_back({"RGBAFilter", [](Canvas& c, int n, size_t s, Form f) {
                     const Pixel* p = R<Pixel>(c, 0, s);
                     const Pixel* w = R<Pixel>(c, 1, s);
                     // The output has a region of its own, so neither the pixels nor the weights
                     // are overwritten while the sum is formed.
                     Pixel* out = R<Pixel>(c, 2, s);
                     const unsigned fac = *R<unsigned>(c, 7, 0);
                     f == kScalar ? scalar::RGBAFilter(p, w, n, fac, out) : RGBAFilter(p, w, n, fac, out);
                     return uint64_t(0);
                 }});
    k.push_back({"BWFilter", [](Canvas& c, int n, size_t s, Form f) {
                     const U* v = R<U>(c, 0, s);
                     const U* w = R<U>(c, 1, s + 2);
                     return uint64_t(uint32_t(f == kScalar ? scalar::BWFilter(v, w, n) : BWFilter(v, w, n)));
                 }});
    k.push_back({"MakeGray", [](Canvas& c, int n, size_t s, Form f) {
                     const Pixel* p = R<Pixel>(c, 0, s);
                     U* g = R<U>(c, 1, s + 2);
                     f == kScalar ? scalar::MakeGray(p, g, n) : MakeGray(p, g, n);
                     return uint64_t(0);
                 }});
    return k;
}

TEST(PixelKernels, FormsMatchTheScalarFormByteForByte) {
    // The lambda makes a new canvas of 8 * 2048 = 16384 bytes on each call, enough for regions 0
    // to 7. An entry that used a region above 7 would need this size raised.
    kerneltest::ExpectFormsMatchScalar(Kernels(), [] { return Canvas(8 * kRegion); });
}

// The documented values, on both forms of each pair.
TEST(PixelKernels, KnownValues) {
    using Scl = void (*)(unsigned short*, unsigned short, const unsigned short*, int);
    using SclE = void (*)(unsigned short*, unsigned short, const unsigned short*, int, int);
    using SclS = void (*)(short*, short, const short*, int);
    // One set of kernels for one instruction set. The types of `scl`, `edge` and `sgn` matter: the
    // same overloaded name is given for all three, and the field's type picks the overload. The
    // swizzle is kept beside the multiply so that the two cannot be taken from different forms.
    struct Pair {
        Scl scl;
        SclE edge;
        SclS sgn;
        void (*msb)(short*, const short*, int);
        void (*diff)(unsigned short*, const unsigned short*, int);
        int (*sad)(const LoPix*, const LoPix*, int);
        Pixel (*lanc)(const Pixel*, const short*, int);
        void (*swz)(short*, int);
    };
    std::vector<Pair> forms = {{hexascladd_AVX, hexascladd_AVX, hexascladd_AVX, hexaMSB_AVX, hexadiffu_AVX,
                                LoPixSAD_AVX, LancMult_AVX, LancSwizzle_AVX}};
    if (kerneltest::MachineHasAVX2())
        forms.push_back({hexascladd_AVX2, hexascladd_AVX2, hexascladd_AVX2, hexaMSB_AVX2, hexadiffu_AVX2,
                         LoPixSAD_AVX2, LancMult_AVX2, LancSwizzle_AVX2});
    for (const Pair& f : forms) {
        unsigned short d[2] = {10, 65535}, s[2] = {7, 2};
        f.scl(d, 32768, s, 2);  // half, rounded down; 65535 + 1 wraps
        // 32768 * 7 / 65536 is 3.5, cut to 3, so 10 becomes 13. For the second value 32768 * 2 /
        // 65536 is 1, and 65535 + 1 goes round to 0 rather than stopping at the top.
        EXPECT_EQ(d[0], 13);
        EXPECT_EQ(d[1], 0);

        // e = 2 repeats s[0] twice; e = -2 repeats s[4].
        unsigned short src[5] = {100, 200, 300, 400, 500}, out[5] = {};
        f.edge(out, 65535, src, 5, 2);
        // Output i takes src[i - e], with the index held within 0..4. For e = 2, out[4] uses
        // src[2] = 300, and 65535 * 300 / 65536 is just under 300, so it is cut to 299. Each
        // expected value is thus its source less one.
        const unsigned short right[5] = {99, 99, 99, 199, 299};
        for (int i = 0; i < 5; i++) EXPECT_EQ(out[i], right[i]) << i;
        // The kernel adds to what is already there, so without clearing, the second shift would be
        // added to the results of the first.
        std::memset(out, 0, sizeof out);
        f.edge(out, 65535, src, 5, -2);
        const unsigned short left[5] = {299, 399, 499, 499, 499};
        for (int i = 0; i < 5; i++) EXPECT_EQ(out[i], left[i]) << i;

        short sd = 5, ss = 2;
        f.sgn(&sd, -32768, &ss, 1);
        // With signed operands -32768 * 2 / 65536 is -1, hence 5 - 1 = 4. Read as unsigned, the
        // same factor would add 1 and give 6.
        EXPECT_EQ(sd, 4);

        short m, zero = 0;
        f.msb(&m, &zero, 1);
        // The cast is needed because a short with only its top bit set is -32768, which does not
        // equal the int 0x8000.
        EXPECT_EQ(static_cast<unsigned short>(m), 0x8000);

        unsigned short dd[3] = {10, 0, 65535}, ds[3] = {20, 65535, 0};
        f.diff(dd, ds, 3);
        // The result is the difference plus 32768, held to 0..65535. 10 - 20 + 32768 = 32758; 0 -
        // 65535 + 32768 is negative and stops at 0; 65535 - 0 + 32768 is too large and stops at
        // 65535.
        EXPECT_EQ(dd[0], 32758);
        EXPECT_EQ(dd[1], 0);
        EXPECT_EQ(dd[2], 65535);

        std::vector<LoPix> a(31, LoPix{1, 2, 3}), b(31, LoPix{0, 0, 0});
        // Only whole groups of 16 pixels count. Each pixel differs by 1 + 2 + 3 = 6, so 31 pixels
        // give 16 * 6 = 96 with the last 15 left out, and 15 pixels give 0. Callers must not
        // expect a sum over every pixel.
        EXPECT_EQ(f.sad(a.data(), b.data(), 31), 16 * 6);
        EXPECT_EQ(f.sad(a.data(), b.data(), 15), 0);

        // One weight of 16384 returns the pixel; a large sum saturates.
        std::vector<Pixel> px(8, Pixel{0, 0, 0, 0});
        px[3] = Pixel{1234, 40000, 65535, 0};
        std::vector<short> w(8, 0);
        // Weights are in units of 1/16384, so this single one stands for 1.0 and the other seven
        // for 0.
        w[3] = 16384;
        f.swz(w.data(), 8);
        Pixel r = f.lanc(px.data(), w.data(), 8);
        EXPECT_EQ(r.r, 1234);
        EXPECT_EQ(r.g, 40000);
        EXPECT_EQ(r.b, 65535);
        EXPECT_EQ(r.a, 0);
        std::vector<Pixel> hi(8, Pixel{65535, 65535, 65535, 65535});
        std::vector<short> w2 = {16384, 16384, 0, 0, 0, 0, 0, 0};
        f.swz(w2.data(), 8);
        // Two weights of 1.0 on full-scale samples ask for twice 65535; the result must stop at
        // 65535 instead of wrapping.
        EXPECT_EQ(f.lanc(hi.data(), w2.data(), 8).r, 65535);
        // With no taps each channel is the midpoint 32768, not 0. A caller that wants black for an
        // empty set has to handle it itself.
        EXPECT_EQ(Bits(f.lanc(hi.data(), w2.data(), 0)), Bits(Pixel{32768, 32768, 32768, 32768}));
    }

    std::vector<LoPix> a7(7, LoPix{9, 9, 9}), b7(7, LoPix{8, 10, 9});
    // Each pixel differs by 1 + 1 + 0 = 2, so seven give 14. Unlike LoPixSAD, this sum includes
    // counts below 16.
    EXPECT_EQ(Sad(a7.data(), b7.data(), 7), 14);
    Pixel pa{5, 5, 5, 0}, pb{5, 5, 5, 999};
    // The pixels differ only in alpha, by 999, and alpha is not part of the sum.
    EXPECT_EQ(SadPix(&pa, &pb, 1), 0);
    Pixel g[2] = {{65535, 65535, 65535, 7}, {1, 1, 1, 7}};
    unsigned short gray[2];
    MakeGray(g, gray, 2);
    EXPECT_EQ(gray[0], 65535);
    EXPECT_EQ(gray[1], 1);
    Pixel zeroed{1, 2, 3, 4};
    // With no taps the output is still written: the old 1, 2, 3, 4 must be replaced by zeros, not
    // left in place.
    RGBAFilter(g, g, 0, 65536, &zeroed);
    EXPECT_EQ(Bits(zeroed), 0u);
}

// Full-scale differences on every colour sample, alpha ignored, over enough
// rows that the vector forms' 32-bit lanes would wrap without their flushes.
TEST(PixelKernels, SadPixRowsFullScaleOverManyRows) {
    // Differences run in both directions, red and blue downwards and green upwards, so a form that
    // took them in one direction only would lose part of the sum.
    std::vector<Pixel> a(67, Pixel{65535, 0, 65535, 0}), b(67, Pixel{0, 65535, 0, 65535});
    using Form = uint64_t (*)(const Pixel*, ptrdiff_t, const Pixel*, ptrdiff_t, int, int);
    std::vector<Form> forms = {scalar::SadPixRows, SadPixRows_AVX};
    if (kerneltest::MachineHasAVX2()) forms.push_back(SadPixRows_AVX2);
    for (Form f : forms)
        for (int n : {1, 2, 3, 65, 67}) {
            const int rows = 40000;
            // Both strides are 0, so one row of 67 pixels is read 40000 times and no large buffer
            // is needed. Even n = 1 gives 40000 * 3 * 65535 = 7864200000, which is over 2^32.
            // Widening `rows` first keeps the expected product itself from overflowing an int.
            EXPECT_EQ(f(a.data(), 0, b.data(), 0, n, rows), uint64_t(rows) * n * 3 * 65535) << n;
            EXPECT_EQ(f(a.data(), 0, a.data(), 0, n, rows), 0u) << n;
        }
}

// The same for the packed 16-bit rows: full-scale differences in every value
// over enough rows that the lanes would wrap without the flushes, the values
// past n (read, not counted) different too.
TEST(PixelKernels, SadU16RowsFullScaleOverManyRows) {
    // The 16 extra samples give the vector forms room to read past n. The counts below fall on
    // both sides of 16, so partial, whole and just-over-whole vectors are all summed.
    std::vector<uint16_t> a(201 + 16, 65535), b(201 + 16, 0);
    using Form = uint64_t (*)(const uint16_t*, ptrdiff_t, const uint16_t*, ptrdiff_t, int, int);
    std::vector<Form> forms = {scalar::SadU16Rows, SadU16Rows_AVX};
    if (kerneltest::MachineHasAVX2()) forms.push_back(SadU16Rows_AVX2);
    for (Form f : forms)
        for (int n : {1, 3, 15, 16, 17, 195, 201}) {
            const int rows = 40000;
            EXPECT_EQ(f(a.data(), 0, b.data(), 0, n, rows), uint64_t(rows) * n * 65535) << n;
            EXPECT_EQ(f(a.data(), 0, a.data(), 0, n, rows), 0u) << n;
        }
    // One row longer than a flush period of whole vectors.
    std::vector<uint16_t> la(16384 * 16 + 40, 65535), lb(16384 * 16 + 40, 0);
    for (Form f : forms)
        EXPECT_EQ(f(la.data(), 0, lb.data(), 0, 16384 * 16 + 21, 3), uint64_t(3) * (16384 * 16 + 21) * 65535);
}

// The bounded form at full scale: long rows (summed in pieces), many rows, a
// bound met exactly (not exceeded: the sum goes on) and one passed.
TEST(PixelKernels, SadU16RowsBoundedFullScale) {
    const int n = 16384 * 2 + 21;
    std::vector<uint16_t> a(n + 16, 65535), b(n + 16, 0);
    using Form = uint64_t (*)(const uint16_t*, ptrdiff_t, const uint16_t*, ptrdiff_t, int, const int32_t*,
                              int, uint64_t, uint64_t, int*);
    std::vector<Form> forms = {scalar::SadU16RowsBounded, SadU16RowsBounded_AVX};
    if (kerneltest::MachineHasAVX2()) forms.push_back(SadU16RowsBounded_AVX2);
    // The list names row 0 three thousand times, and the strides are 0 as well, so a single stored
    // row supplies them all.
    const std::vector<int32_t> rows(3000, 0);
    const uint64_t row = uint64_t(n) * 65535;
    for (Form f : forms) {
        int done = 0;
        // The starting total 5 is part of the result, and a bound of all ones cannot be passed, so
        // every row is used.
        EXPECT_EQ(f(a.data(), 0, b.data(), 0, n, rows.data(), 3000, 5, ~uint64_t(0), &done), 5 + 3000 * row);
        EXPECT_EQ(done, 3000);
        // After two rows the total equals the bound, which does not stop the sum; the third row
        // passes it and is still counted in full. With the bound one lower, as in the next call,
        // the second row already passes it and `done` is 2.
        EXPECT_EQ(f(a.data(), 0, b.data(), 0, n, rows.data(), 3000, 0, 2 * row, &done), 3 * row);
        EXPECT_EQ(done, 3);
        EXPECT_EQ(f(a.data(), 0, b.data(), 0, n, rows.data(), 3000, 0, 2 * row - 1, &done), 2 * row);
        EXPECT_EQ(done, 2);
        // The starting 9 is above the bound 8 before any row, yet one row is taken and `done` is
        // 1: the bound is tested after a row is added, not before.
        EXPECT_EQ(f(a.data(), 0, a.data(), 0, n, rows.data(), 3000, 9, 8, &done), 9u);
        EXPECT_EQ(done, 1);
        // An empty list returns the starting total and must still write `done`, which holds 1 from
        // the previous call.
        EXPECT_EQ(f(a.data(), 0, b.data(), 0, n, rows.data(), 0, 9, 8, &done), 9u);
        EXPECT_EQ(done, 0);
    }
}

// The block form gives, output for output, what LancMult of its form gives
// (weights in the form's order), for the tap counts of the resampling tables
// and a few others, on random samples and weights (sums that wrap and clamp).
TEST(PixelKernels, LancMultBlockEqualsLancMult) {
    // Held by reference so that each draw advances the shared generator; a copy would leave the
    // shared state where it was.
    auto& rng = corvex::test::Rng();
    struct Form {
        Pixel (*one)(const Pixel*, const short*, int);
        void (*block)(const Pixel*, int, const short*, ptrdiff_t, ptrdiff_t, int, int, Pixel*, ptrdiff_t);
        void (*swizzle)(short*, int);
    };
    std::vector<Form> forms = {{LancMult_AVX, LancMultBlock_AVX, LancSwizzle_AVX}};
    if (kerneltest::MachineHasAVX2()) forms.push_back({LancMult_AVX2, LancMultBlock_AVX2, LancSwizzle_AVX2});
    for (const Form& f : forms)
        for (int n : {0, 4, 16, 36, 40, 64, 72}) {
            SCOPED_TRACE(n);
            // Rounds up to a multiple of 8 so that tap counts such as 36 have room for a full last
            // group: 36 gives 40.
            const int slot = (n + 7) & ~7;
            std::vector<Pixel> p(size_t(slot) + 8);
            for (Pixel& x : p) x = Pixel{uint16_t(rng()), uint16_t(rng()), uint16_t(rng()), uint16_t(rng())};
            // The steps leave gaps between weight sets and between rows. For n = 36 the column
            // step is 48 and the row step 5 * 48 + 16 = 256, so a block form that worked out
            // positions from n instead of using the steps would read the wrong weights.
            const int cols = 5, rows = 3, colStep = slot + 8, rowStep = cols * colStep + 16;
            std::vector<short> w(size_t(rows) * rowStep + 8);
            // About half the weights span the full signed range and the rest are 0 to 19999, which
            // mixes cancelling sums with ones large enough to clamp.
            for (short& x : w) x = short(rng() % 2 ? rng() : rng() % 20000);
            for (int y = 0; y < rows; y++)
                for (int x = 0; x < cols; x++) f.swizzle(&w[size_t(y * rowStep + x * colStep)], n);
            // Output rows are 7 pixels wide but only 5 are produced. The fill value marks the last
            // two columns, which must come through unchanged.
            std::vector<Pixel> out(size_t(rows) * 7, Pixel{1, 2, 3, 4});
            f.block(p.data(), n, w.data(), colStep, rowStep, cols, rows, out.data(), 7);
            for (int y = 0; y < rows; y++)
                for (int x = 0; x < 7; x++) {
                    // The single form reads the same swizzled weights as the block form, so the
                    // two can be compared bit for bit.
                    const Pixel want = x < cols ? f.one(p.data(), &w[size_t(y * rowStep + x * colStep)], n)
                                                : Pixel{1, 2, 3, 4};
                    EXPECT_EQ(Bits(out[size_t(y * 7 + x)]), Bits(want)) << x << "," << y;
                }
        }
}

// The one-pass 4 x 4 fill gives, phase for phase, the scalar LancMult of the
// neighbourhood: random weights (sums that wrap and clamp), on colour and
// grey pixels, with alpha varying and the same everywhere, rows apart.
TEST(PixelKernels, LancFill4x4EqualsLancMult) {
    if (!kerneltest::MachineHasAVX2()) GTEST_SKIP() << "no AVX2";
    auto& rng = corvex::test::Rng();
    // The three bits of `look` combine the cases. Bit 0 makes the pixels grey, bit 1 makes alpha
    // constant, and bit 2 picks the constant, 0 or 65535, and limits the weights to 0..8999. So 3
    // is grey with alpha 65535 and weights of any value, and 6 is colour with alpha 0 and small
    // weights.
    for (int look = 0; look < 8; look++) {
        SCOPED_TRACE(look);
        // Neighbourhood rows 11 pixels apart; the taps in row-major order.
        std::vector<Pixel> src(4 * 11);
        for (Pixel& x : src) {
            x = Pixel{uint16_t(rng()), uint16_t(rng()), uint16_t(rng()), uint16_t(rng())};
            if (look & 1) x.g = x.b = x.r;
            if (look & 2) x.a = look & 4 ? 0 : 65535;
        }
        const Pixel* rows[4] = {&src[0], &src[11], &src[22], &src[33]};
        std::vector<Pixel> taps;
        // Collects the first 4 pixels of each row into 16 consecutive taps, the layout the scalar
        // form needs. The other 7 pixels of a row are not part of the neighbourhood.
        for (const Pixel* r : rows) taps.insert(taps.end(), r, r + 4);
        std::vector<short> w(16 * 16 + 8);
        for (short& x : w) x = short(look & 4 ? rng() % 9000 : rng());
        const short* phases[16];
        // Phase k has its 16 weights at 16 * k and belongs to output pixel (k % 4, k / 4),
        // matching the index 4 * y + x used below.
        for (int k = 0; k < 16; k++) phases[k] = &w[size_t(16 * k)];
        // Room for 16 phases of 16 weights, with one sum per phase beside it, both aligned to the
        // 32 bytes of an AVX2 register. LancArrange4x4_AVX2 must fill both before the fill below
        // reads them.
        alignas(32) short arranged[256];
        alignas(32) int32_t sums[16];
        LancArrange4x4_AVX2(phases, arranged, sums);
        std::vector<Pixel> out(4 * 9, Pixel{1, 2, 3, 4});
        LancFill4x4_AVX2(rows, arranged, sums, out.data(), 9);
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 9; x++) {
                // The scalar result uses the weights as drawn, not the arranged copy, so a mistake
                // in either the arranging or the fill shows. Columns 4 to 8 must keep their fill.
                const Pixel want =
                    x < 4 ? scalar::LancMult(taps.data(), phases[4 * y + x], 16) : Pixel{1, 2, 3, 4};
                EXPECT_EQ(Bits(out[size_t(y * 9 + x)]), Bits(want)) << x << "," << y;
            }
    }
}

// The spread block form gives what LancMultBlock_AVX2 gives on the same sets,
// with the tap counts of the tables, more than its 64 kept taps, and none.
TEST(PixelKernels, LancMultBlockSpreadEqualsLancMultBlock) {
    if (!kerneltest::MachineHasAVX2()) GTEST_SKIP() << "no AVX2";
    auto& rng = corvex::test::Rng();
    for (int n : {0, 8, 16, 40, 64, 72}) {
        SCOPED_TRACE(n);
        const int slot = (n + 7) & ~7;
        std::vector<Pixel> p(size_t(slot) + 8);
        for (Pixel& x : p) x = Pixel{uint16_t(rng()), uint16_t(rng()), uint16_t(rng()), uint16_t(rng())};
        const int cols = 4, rows = 3, colStep = slot + 8, rowStep = cols * colStep + 16;
        std::vector<short> w(size_t(rows) * rowStep + 8);
        // No swizzle follows: the block form and the spreading step both take these numbers as
        // weights already in AVX2 order, and for random values any order will do.
        for (short& x : w) x = short(rng() % 2 ? rng() : rng() % 20000);
        const int size = LancSpreadSize(slot);
        // The sets are stored without gaps, set (x, y) at (y * cols + x) * size. The extra element
        // keeps the address of the first one valid even if the size for no taps is 0.
        std::vector<short> spread(size_t(rows) * cols * size + 1);
        for (int y = 0; y < rows; y++)
            for (int x = 0; x < cols; x++)
                LancSpread_AVX2(&w[size_t(y * rowStep + x * colStep)], slot, &spread[size_t((y * cols + x) * size)]);
        // `got` starts as a copy of `want`, with two spare columns in each row. The loop at the
        // end compares those too, so a stray write by just one of the forms is noticed.
        std::vector<Pixel> want(size_t(rows) * 6, Pixel{1, 2, 3, 4}), got(want);
        LancMultBlock_AVX2(p.data(), slot, w.data(), colStep, rowStep, cols, rows, want.data(), 6);
        LancMultBlockSpread_AVX2(p.data(), slot, spread.data(), size, ptrdiff_t(cols) * size, cols, rows, got.data(),
                                 6);
        for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(Bits(got[i]), Bits(want[i])) << i;
    }
}

// Fixes what the conversion means on one known pixel, then checks that the inverse restores the
// exact bytes.
TEST(PixelKernels, ByteOrderRoundTripAndMeaning) {
    // Alpha, red, green, blue as big-endian 16-bit values.
    const uint8_t file[8] = {0xAA, 0x01, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    for (int n : {1, 2, 3, 5}) {
        // One pixel more than is converted. It holds the same bytes as the others, so converting
        // it by mistake would change it, and the odd counts make a form working on pairs finish
        // with a single pixel.
        std::vector<Pixel> p(n + 1);
        for (int i = 0; i < n + 1; i++) std::memcpy(&p[i], file, 8);
        const Pixel guard = p[n];
        ARGBbe_to_RGBAle_AVX(p.data(), n);
        // Bytes 2 and 3, 0x12 and 0x34, become the number 0x1234 in red, which is now first;
        // alpha, first in the input, ends up last as 0xAA01.
        EXPECT_EQ(p[0].r, 0x1234);
        EXPECT_EQ(p[0].g, 0x5678);
        EXPECT_EQ(p[0].b, 0x9ABC);
        EXPECT_EQ(p[0].a, 0xAA01);
        EXPECT_EQ(Bits(p[n]), Bits(guard));
        RGBAle_to_ARGBbe_AVX(p.data(), n);
        for (int i = 0; i < n; i++) EXPECT_EQ(std::memcmp(&p[i], file, 8), 0) << i;
    }
}

}  // namespace
