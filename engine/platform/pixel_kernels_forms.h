#pragma once
// The paired pixel kernels, written once over a vector of 16-bit lanes and
// compiled twice: pixel_kernels_avx.cpp builds the _AVX forms on 128-bit
// integer registers (AVX has no 256-bit integer arithmetic) and
// pixel_kernels_avx2.cpp, compiled with -mavx2, the _AVX2 forms on 256-bit
// ones. Include it from those two files only, after defining PIXEL_FORM_WIDE.
// Everything here has internal linkage so that no AVX2 code can stand in for
// an AVX-form symbol at link time.

#include <immintrin.h>

#include <algorithm>

#include <cstdint>
#include <cstring>

#include "engine/platform/pixel_kernels.h"

#if PIXEL_FORM_WIDE
#define PIXEL_FORM(name) name##_AVX2
#else
#define PIXEL_FORM(name) name##_AVX
#endif

namespace {

#if PIXEL_FORM_WIDE
using VI = __m256i;
inline VI Load(const void* p) { return _mm256_loadu_si256(static_cast<const VI*>(p)); }
inline void Store(void* p, VI v) { _mm256_storeu_si256(static_cast<VI*>(p), v); }
inline VI Set16(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }
inline VI Add16(VI a, VI b) { return _mm256_add_epi16(a, b); }
inline VI MulHiU16(VI a, VI b) { return _mm256_mulhi_epu16(a, b); }
inline VI MulHiI16(VI a, VI b) { return _mm256_mulhi_epi16(a, b); }
inline VI Xor(VI a, VI b) { return _mm256_xor_si256(a, b); }
inline VI SubSat16(VI a, VI b) { return _mm256_subs_epi16(a, b); }
inline VI Shuffle8(VI a, __m128i mask) { return _mm256_shuffle_epi8(a, _mm256_broadcastsi128_si256(mask)); }
// 16 bytes widened to 16 lanes of 16 bits.
inline VI Widen8(const unsigned char* s) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
}
// Two vectors of 16-bit values (each at most 255) packed to bytes in order.
inline VI Min16(VI a, VI b) { return _mm256_min_epu16(a, b); }
inline VI PackBytes(VI a, VI b) { return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8); }
#else
using VI = __m128i;
inline VI Load(const void* p) { return _mm_loadu_si128(static_cast<const VI*>(p)); }
inline void Store(void* p, VI v) { _mm_storeu_si128(static_cast<VI*>(p), v); }
inline VI Set16(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
inline VI Add16(VI a, VI b) { return _mm_add_epi16(a, b); }
inline VI MulHiU16(VI a, VI b) { return _mm_mulhi_epu16(a, b); }
inline VI MulHiI16(VI a, VI b) { return _mm_mulhi_epi16(a, b); }
inline VI Xor(VI a, VI b) { return _mm_xor_si128(a, b); }
inline VI SubSat16(VI a, VI b) { return _mm_subs_epi16(a, b); }
inline VI Shuffle8(VI a, __m128i mask) { return _mm_shuffle_epi8(a, mask); }
inline VI Widen8(const unsigned char* s) {
    return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)));
}
inline VI Min16(VI a, VI b) { return _mm_min_epu16(a, b); }
inline VI PackBytes(VI a, VI b) { return _mm_packus_epi16(a, b); }
#endif

constexpr int kLanes16 = sizeof(VI) / 2;

// Runs step(i) over whole vectors of w elements, two per turn while they last;
// returns the first element left for the scalar tail.
template <class Step>
inline int Vectors(int n, int w, Step step) {
    int i = 0;
    for (; i + 2 * w <= n; i += 2 * w) {
        step(i);
        step(i + w);
    }
    for (; i + w <= n; i += w) step(i);
    return i;
}

inline uint16_t MulHiU(unsigned f, unsigned v) { return static_cast<uint16_t>((f * v) >> 16); }
inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Split of an edge-repeating pass: outputs below lo read source 0, outputs
// from hi on read source n - 1, those between read source i - e.
inline void EdgeSplit(int n, int e, int& lo, int& hi) {
    lo = Clamp(e, 0, n);
    hi = Clamp(n + e, lo, n);
}

// Byte orders of one 8-byte pixel for the big-endian ARGB conversions (two
// pixels per 16 bytes).
inline __m128i ArgbToRgbaMask() {
    return _mm_setr_epi8(3, 2, 5, 4, 7, 6, 1, 0, 11, 10, 13, 12, 15, 14, 9, 8);
}
inline __m128i RgbaToArgbMask() {
    return _mm_setr_epi8(7, 6, 1, 0, 3, 2, 5, 4, 15, 14, 9, 8, 11, 10, 13, 12);
}

inline void ShufflePixels(Pixel* p, int n, __m128i mask) {
    uint16_t* q = reinterpret_cast<uint16_t*>(p);
    int done = Vectors(4 * n, kLanes16, [&](int i) { Store(q + i, Shuffle8(Load(q + i), mask)); });
    for (int i = done / 4; i < n; i++) {
        uint8_t* b = reinterpret_cast<uint8_t*>(p + i);
        uint8_t t[8];
        for (int k = 0; k < 8; k++) t[k] = b[k];
        for (int k = 0; k < 8; k++) b[k] = t[reinterpret_cast<const uint8_t*>(&mask)[k]];
    }
}

}  // namespace

void PIXEL_FORM(hexascladd)(unsigned short* d, unsigned short f, const unsigned short* s, int n) {
    const VI vf = Set16(f);
    int i = Vectors(n, kLanes16, [&](int k) { Store(d + k, Add16(Load(d + k), MulHiU16(vf, Load(s + k)))); });
    for (; i < n; i++) d[i] = static_cast<uint16_t>(d[i] + MulHiU(f, s[i]));
}

void PIXEL_FORM(hexascladd)(short* d, short f, const short* s, int n) {
    const VI vf = Set16(f);
    int i = Vectors(n, kLanes16, [&](int k) { Store(d + k, Add16(Load(d + k), MulHiI16(vf, Load(s + k)))); });
    for (; i < n; i++) d[i] = static_cast<int16_t>(d[i] + ((f * s[i]) >> 16));
}

void PIXEL_FORM(hexascladd)(unsigned short* d, unsigned short f, const unsigned short* s, int n, int e) {
    if (n <= 0) return;
    int lo, hi;
    EdgeSplit(n, e, lo, hi);
    const uint16_t first = MulHiU(f, s[0]), last = MulHiU(f, s[n - 1]);
    for (int i = 0; i < lo; i++) d[i] = static_cast<uint16_t>(d[i] + first);
    PIXEL_FORM(hexascladd)(d + lo, f, s + lo - e, hi - lo);
    for (int i = hi; i < n; i++) d[i] = static_cast<uint16_t>(d[i] + last);
}

void PIXEL_FORM(hexascladd)(Pixel* d, unsigned short f, const Pixel* s, int n, int e) {
    if (n <= 0) return;
    int lo, hi;
    EdgeSplit(n, e, lo, hi);
    auto addPixel = [f](Pixel& o, const Pixel& v) {
        o.r = static_cast<uint16_t>(o.r + MulHiU(f, v.r));
        o.g = static_cast<uint16_t>(o.g + MulHiU(f, v.g));
        o.b = static_cast<uint16_t>(o.b + MulHiU(f, v.b));
        o.a = static_cast<uint16_t>(o.a + MulHiU(f, v.a));
    };
    for (int i = 0; i < lo; i++) addPixel(d[i], s[0]);
    PIXEL_FORM(hexascladd)
    (reinterpret_cast<unsigned short*>(d + lo), f, reinterpret_cast<const unsigned short*>(s + lo - e),
     4 * (hi - lo));
    for (int i = hi; i < n; i++) addPixel(d[i], s[n - 1]);
}

void PIXEL_FORM(hexafilter)(unsigned short* d, const unsigned short* const* rows, const unsigned short* f,
                            int taps, int n) {
    // Four vectors a turn share each tap's broadcast and row pointer.
    int i = 0;
    for (; i + 4 * kLanes16 <= n; i += 4 * kLanes16) {
        VI a0 = Set16(0), a1 = a0, a2 = a0, a3 = a0;
        for (int j = 0; j < taps; j++) {
            const VI t = Set16(f[j]);
            const unsigned short* r = rows[j] + i;
            a0 = Add16(a0, MulHiU16(t, Load(r)));
            a1 = Add16(a1, MulHiU16(t, Load(r + kLanes16)));
            a2 = Add16(a2, MulHiU16(t, Load(r + 2 * kLanes16)));
            a3 = Add16(a3, MulHiU16(t, Load(r + 3 * kLanes16)));
        }
        Store(d + i, a0);
        Store(d + i + kLanes16, a1);
        Store(d + i + 2 * kLanes16, a2);
        Store(d + i + 3 * kLanes16, a3);
    }
    for (; i + kLanes16 <= n; i += kLanes16) {
        VI acc = Set16(0);
        for (int j = 0; j < taps; j++) acc = Add16(acc, MulHiU16(Set16(f[j]), Load(rows[j] + i)));
        Store(d + i, acc);
    }
    for (; i < n; i++) {
        unsigned acc = 0;
        for (int j = 0; j < taps; j++) acc += MulHiU(f[j], rows[j][i]);
        d[i] = static_cast<uint16_t>(acc);
    }
}

void PIXEL_FORM(hexaMSB)(short* d, const short* s, int n) {
    const VI m = Set16(0x8000);
    int i = Vectors(n, kLanes16, [&](int k) { Store(d + k, Xor(Load(s + k), m)); });
    for (; i < n; i++) d[i] = static_cast<int16_t>(s[i] ^ 0x8000);
}

void PIXEL_FORM(hexadiffu)(unsigned short* d, const unsigned short* s, int n) {
    // Offsetting both by 32768 makes the difference a signed saturating one.
    const VI m = Set16(0x8000);
    int i = Vectors(n, kLanes16,
                    [&](int k) { Store(d + k, Xor(SubSat16(Xor(Load(d + k), m), Xor(Load(s + k), m)), m)); });
    for (; i < n; i++) d[i] = static_cast<uint16_t>(Clamp(d[i] - s[i] + 32768, 0, 65535));
}

namespace {

// Loads count pixels (fewer than a vector holds), the rest of the lanes 0.
#if PIXEL_FORM_WIDE
inline VI LoadPixelsPart(const Pixel* p, int count) {
    const __m256i first = _mm256_setr_epi64x(0, 1, 2, 3);
    return _mm256_maskload_epi64(reinterpret_cast<const long long*>(p),
                                 _mm256_cmpgt_epi64(_mm256_set1_epi64x(count), first));
}
inline VI Madd16(VI a, VI b) { return _mm256_madd_epi16(a, b); }
inline VI Add32(VI a, VI b) { return _mm256_add_epi32(a, b); }
inline VI Set32Pair(int lo, int hi) { return _mm256_setr_epi32(lo, hi, lo, hi, lo, hi, lo, hi); }
inline VI AbsDiffU16(VI a, VI b) { return _mm256_or_si256(_mm256_subs_epu16(a, b), _mm256_subs_epu16(b, a)); }
inline VI And(VI a, VI b) { return _mm256_and_si256(a, b); }
#else
inline VI LoadPixelsPart(const Pixel* p, int) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline VI Madd16(VI a, VI b) { return _mm_madd_epi16(a, b); }
inline VI Add32(VI a, VI b) { return _mm_add_epi32(a, b); }
inline VI Set32Pair(int lo, int hi) { return _mm_setr_epi32(lo, hi, lo, hi); }
inline VI AbsDiffU16(VI a, VI b) { return _mm_or_si128(_mm_subs_epu16(a, b), _mm_subs_epu16(b, a)); }
inline VI And(VI a, VI b) { return _mm_and_si128(a, b); }
#endif

// The 32-bit lanes of v zero-extended and summed.
inline uint64_t SumU32(VI v) {
    alignas(32) uint32_t lanes[sizeof(VI) / 4];
    Store(lanes, v);
    uint64_t s = 0;
    for (uint32_t x : lanes) s += x;
    return s;
}

}  // namespace

uint64_t PIXEL_FORM(SadPixRows)(const Pixel* a, ptrdiff_t aStride, const Pixel* b, ptrdiff_t bStride, int n,
                                int rows) {
    if (n <= 0 || rows <= 0) return 0;
    // Each 16-bit difference d (0 .. 65535) is offset to the signed d - 32768
    // so that madd can pair-add it; the weights 1, 1, 1, 0 drop alpha. A step
    // thus adds r + g - 65536 and b - 32768 to the two 32-bit lanes of a
    // pixel, which the flush gives back; lanes cannot wrap within kFlush steps.
    constexpr int kPixels = sizeof(VI) / 8;
    constexpr int64_t kFlush = 16384;
    const VI bias = Set16(0x8000);
    const VI weights = Set32Pair(0x00010001, 0x00000001);
    VI acc = Set16(0);
    int64_t steps = 0;
    uint64_t total = 0;
    auto flush = [&]() {
        const int64_t s = steps;
        total += SumU32(Add32(acc, Set32Pair(int(uint32_t(65536 * s)), int(uint32_t(32768 * s)))));
        acc = Set16(0);
        steps = 0;
    };
    const int whole = n / kPixels * kPixels;
    for (int r = 0; r < rows; r++) {
        const Pixel* pa = a + r * aStride;
        const Pixel* pb = b + r * bStride;
        for (int i = 0; i < whole;) {
            const int end = whole - i > kFlush * kPixels ? i + int(kFlush) * kPixels : whole;
            steps += (end - i) / kPixels;
            for (; i < end; i += kPixels)
                acc = Add32(acc, Madd16(Xor(AbsDiffU16(Load(pa + i), Load(pb + i)), bias), weights));
            if (steps >= kFlush) flush();
        }
        if (whole < n) {
            const VI d = AbsDiffU16(LoadPixelsPart(pa + whole, n - whole), LoadPixelsPart(pb + whole, n - whole));
            acc = Add32(acc, Madd16(Xor(d, bias), weights));
            if (++steps >= kFlush) flush();
        }
    }
    flush();
    return total;
}

uint64_t PIXEL_FORM(SadU16Rows)(const uint16_t* a, ptrdiff_t aStride, const uint16_t* b, ptrdiff_t bStride, int n,
                                int rows) {
    if (n <= 0 || rows <= 0) return 0;
    // As in SadPixRows: differences offset to d - 32768 and pair-added by
    // madd, each step adding 65536 too little to every 32-bit lane, which the
    // flush gives back. The tail vector's lanes past n are masked to a zero
    // difference, which the same correction cancels.
    constexpr int64_t kFlush = 16384;
    const VI bias = Set16(0x8000);
    const VI ones = Set16(1);
    alignas(32) uint16_t tailMask[kLanes16];
    const int whole = n / kLanes16 * kLanes16;
    for (int i = 0; i < kLanes16; i++) tailMask[i] = i < n - whole ? 0xFFFF : 0;
    const VI mask = Load(tailMask);
    const bool tail = whole < n;
    VI acc = Set16(0);
    int64_t steps = 0;
    uint64_t total = 0;
    auto flush = [&]() {
        total += SumU32(Add32(acc, Set32Pair(int(uint32_t(65536 * steps)), int(uint32_t(65536 * steps)))));
        acc = Set16(0);
        steps = 0;
    };
    for (int r = 0; r < rows; r++) {
        const uint16_t* pa = a + r * aStride;
        const uint16_t* pb = b + r * bStride;
        for (int i = 0; i < whole;) {
            if (steps >= kFlush) flush();
            const int end = int(std::min<int64_t>(whole, i + (kFlush - steps) * kLanes16));
            steps += (end - i) / kLanes16;
            for (; i + 2 * kLanes16 <= end; i += 2 * kLanes16) {
                acc = Add32(acc, Madd16(Xor(AbsDiffU16(Load(pa + i), Load(pb + i)), bias), ones));
                acc = Add32(acc, Madd16(Xor(AbsDiffU16(Load(pa + i + kLanes16), Load(pb + i + kLanes16)), bias),
                                        ones));
            }
            for (; i < end; i += kLanes16)
                acc = Add32(acc, Madd16(Xor(AbsDiffU16(Load(pa + i), Load(pb + i)), bias), ones));
        }
        if (tail) {
            if (steps >= kFlush) flush();
            const VI d = And(AbsDiffU16(Load(pa + whole), Load(pb + whole)), mask);
            acc = Add32(acc, Madd16(Xor(d, bias), ones));
            steps++;
        }
    }
    flush();
    return total;
}

namespace {

// The signed 32-bit lanes of v summed (the caller keeps the sum in range).
inline int64_t SumI32(VI v) {
#if PIXEL_FORM_WIDE
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
#else
    __m128i s = v;
#endif
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return _mm_cvtsi128_si32(s);
}

// Ones then zeros: 16 - k values on from the start, a mask of the first k lanes.
alignas(64) constexpr uint16_t kFirstLanes[32] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                                  0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                                  0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};

}  // namespace

uint64_t PIXEL_FORM(SadU16RowsBounded)(const uint16_t* a, ptrdiff_t aStride, const uint16_t* b,
                                       ptrdiff_t bStride, int n, const int32_t* rows, int count,
                                       uint64_t start, uint64_t bound, int* done) {
    // Each row is summed in 32-bit lanes (differences offset to d - 32768 and
    // pair-added by madd, so a step adds 65536 too little to every lane) and
    // added to the total, which is compared with the bound. Rows longer than
    // kChunk values go in pieces, so that no lane nor lane sum can wrap.
    constexpr int kChunk = 8192;
    constexpr int64_t kLanes32 = sizeof(VI) / 4;
    const VI bias = Set16(0x8000);
    const VI ones = Set16(1);
    uint64_t total = start;
    int m = 0;
    for (; m < count; m++) {
        const uint16_t* ra = a + rows[m] * aStride;
        const uint16_t* rb = b + rows[m] * bStride;
        for (int c0 = 0; c0 < n; c0 += kChunk) {
            const int len = n - c0 < kChunk ? n - c0 : kChunk;
            const uint16_t* pa = ra + c0;
            const uint16_t* pb = rb + c0;
            const int whole = len / kLanes16 * kLanes16;
            VI acc = Set16(0);
            int i = 0;
            for (; i + 2 * kLanes16 <= whole; i += 2 * kLanes16) {
                acc = Add32(acc, Madd16(Xor(AbsDiffU16(Load(pa + i), Load(pb + i)), bias), ones));
                const VI d = AbsDiffU16(Load(pa + i + kLanes16), Load(pb + i + kLanes16));
                acc = Add32(acc, Madd16(Xor(d, bias), ones));
            }
            for (; i < whole; i += kLanes16)
                acc = Add32(acc, Madd16(Xor(AbsDiffU16(Load(pa + i), Load(pb + i)), bias), ones));
            int steps = whole / kLanes16;
            if (len - whole <= 3) {
                // A pattern of odd width leaves one value of a grey row and
                // three of a colour row: cheaper alone than a masked vector.
                for (int k = whole; k < len; k++)
                    total += uint64_t(pa[k] > pb[k] ? pa[k] - pb[k] : pb[k] - pa[k]);
            } else {
                const VI mask = Load(kFirstLanes + 16 - (len - whole));
                acc = Add32(acc, Madd16(Xor(And(AbsDiffU16(Load(pa + whole), Load(pb + whole)), mask), bias),
                                        ones));
                steps++;
            }
            total += uint64_t(SumI32(acc) + int64_t(steps) * kLanes32 * 65536);
        }
        if (total > bound) {
            m++;
            break;
        }
    }
    if (done) *done = m;
    return total;
}

void PIXEL_FORM(PackRGB16)(const Pixel* p, uint16_t* out, int n) {
    // Two pixels a shuffle, their six values in the low 12 bytes; each 16-byte
    // store runs 4 bytes into the next pair's place, which that pair then
    // writes, so the loop stops while a whole store still fits in 3 * n.
    const __m128i order = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
    int i = 0;
    for (; i + 3 <= n; i += 2)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * i),
                         _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), order));
    for (; i < n; i++) {
        out[3 * i] = p[i].r;
        out[3 * i + 1] = p[i].g;
        out[3 * i + 2] = p[i].b;
    }
}

int PIXEL_FORM(PackGrey16)(const Pixel* p, uint16_t* out, int n) {
    // Per pixel, lanes 0 and 1 compare red with green and green with blue (the
    // pixel shifted down one lane); the red values of the pixels of a vector
    // are gathered to its low 64 bits.
#if PIXEL_FORM_WIDE
    const __m256i reds = _mm256_setr_epi8(0, 1, 8, 9, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 8,
                                          9, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i join = _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0);
    const VI pairs = _mm256_set1_epi64x(0xFFFFFFFFll);
#else
    const __m128i reds = _mm_setr_epi8(0, 1, 8, 9, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const VI pairs = _mm_set1_epi64x(0xFFFFFFFFll);
#endif
    constexpr int kPixels = sizeof(VI) / 8;
    VI bad = Set16(0);
    int i = 0;
    for (; i + kPixels <= n; i += kPixels) {
        const VI v = Load(p + i);
#if PIXEL_FORM_WIDE
        const __m256i same = _mm256_cmpeq_epi16(v, _mm256_srli_epi64(v, 16));
        bad = _mm256_or_si256(bad, _mm256_andnot_si256(same, pairs));
        const __m256i r = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, reds), join);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm256_castsi256_si128(r));
#else
        bad = _mm_or_si128(bad, _mm_andnot_si128(_mm_cmpeq_epi16(v, _mm_srli_epi64(v, 16)), pairs));
        const int r = _mm_cvtsi128_si32(_mm_shuffle_epi8(v, reds));
        std::memcpy(out + i, &r, 4);
#endif
    }
#if PIXEL_FORM_WIDE
    int grey = _mm256_testz_si256(bad, bad);
#else
    int grey = _mm_testz_si128(bad, bad);
#endif
    for (; i < n; i++) {
        out[i] = p[i].r;
        grey &= p[i].r == p[i].g && p[i].g == p[i].b;
    }
    return grey;
}

int PIXEL_FORM(LoPixSAD)(const LoPix* a, const LoPix* b, int n) {
    if (n < 16) return 0;
    const uint8_t* pa = reinterpret_cast<const uint8_t*>(a);
    const uint8_t* pb = reinterpret_cast<const uint8_t*>(b);
    const int bytes = 48 * (n / 16);
    __m128i acc = _mm_setzero_si128();
    int i = 0;
#if PIXEL_FORM_WIDE
    // Two blocks of 16 pixels are three 256-bit registers.
    __m256i wide = _mm256_setzero_si256();
    for (; i + 96 <= bytes; i += 96)
        for (int k = 0; k < 96; k += 32)
            wide = _mm256_add_epi64(wide, _mm256_sad_epu8(Load(pa + i + k), Load(pb + i + k)));
    acc = _mm_add_epi64(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1));
#endif
    for (; i < bytes; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pa + i));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + i));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(x, y));
    }
    return static_cast<int>(static_cast<uint32_t>(_mm_cvtsi128_si64(acc) + _mm_extract_epi64(acc, 1)));
}

Pixel PIXEL_FORM(LancMult)(const Pixel* p, const short* w, int n) {
    const VI m = Set16(0x8000);
    __m128i sum;
#if PIXEL_FORM_WIDE
    // Natural weight order; four pixels (16 channel values) per multiply, the
    // two 128-bit halves summing taps (0, 1) and (2, 3) of each group of 4.
    const __m256i lowPairs = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    const __m256i highPairs = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
    __m256i acc = _mm256_setzero_si256();
    for (int i = 0; i < n; i += 8) {
        __m256i wv = _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i)));
        __m256i px = Xor(Load(p + i), m);
        __m256i il = _mm256_unpacklo_epi16(px, _mm256_srli_si256(px, 8));
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(il, _mm256_permutevar8x32_epi32(wv, lowPairs)));
        px = Xor(Load(p + i + 4), m);
        il = _mm256_unpacklo_epi16(px, _mm256_srli_si256(px, 8));
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(il, _mm256_permutevar8x32_epi32(wv, highPairs)));
    }
    sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
#else
    // Swizzled weights: taps 2k and 2k + 1 sit in lanes k and k + 4, so one
    // unpack gives the (even, odd) weight pairs that madd wants against two
    // pixels interleaved channel by channel.
    sum = _mm_setzero_si128();
    for (int i = 0; i < n; i += 8) {
        __m128i wv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i));
        __m128i wp = _mm_unpacklo_epi16(wv, _mm_srli_si128(wv, 8));
        const __m128i pairs[4] = {_mm_shuffle_epi32(wp, 0x00), _mm_shuffle_epi32(wp, 0x55),
                                  _mm_shuffle_epi32(wp, 0xAA), _mm_shuffle_epi32(wp, 0xFF)};
        for (int k = 0; k < 4; k++) {
            __m128i px = Xor(Load(p + i + 2 * k), m);
            __m128i il = _mm_unpacklo_epi16(px, _mm_srli_si128(px, 8));
            sum = _mm_add_epi32(sum, _mm_madd_epi16(il, pairs[k]));
        }
    }
#endif
    __m128i v = _mm_packs_epi32(_mm_srai_epi32(sum, 14), sum);
    v = _mm_xor_si128(v, _mm_set1_epi16(static_cast<short>(0x8000)));
    Pixel out;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&out), v);
    return out;
}

void PIXEL_FORM(LancMultBlock)(const Pixel* p, int n, const short* w, ptrdiff_t wColStep, ptrdiff_t wRowStep,
                               int cols, int rows, Pixel* out, ptrdiff_t outStride) {
#if PIXEL_FORM_WIDE
    // The neighbourhood's channel pairs are interleaved once for the whole
    // block; each output then costs only its multiplies, with the same pairs
    // and the same wrapping sums as LancMult.
    constexpr int kMaxGroups = 8;  // 64 taps
    if (n > 8 * kMaxGroups) {
        for (int y = 0; y < rows; y++)
            for (int x = 0; x < cols; x++)
                out[y * outStride + x] = PIXEL_FORM(LancMult)(p, w + y * wRowStep + x * wColStep, n);
        return;
    }
    const VI m = Set16(0x8000);
    const int groups = (n + 7) / 8;
    __m256i il[2 * kMaxGroups];
    for (int g = 0; g < groups; g++)
        for (int h = 0; h < 2; h++) {
            const __m256i px = Xor(Load(p + 8 * g + 4 * h), m);
            il[2 * g + h] = _mm256_unpacklo_epi16(px, _mm256_srli_si256(px, 8));
        }
    const __m256i lowPairs = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    const __m256i highPairs = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < cols; x++) {
            const short* wt = w + y * wRowStep + x * wColStep;
            __m256i acc = _mm256_setzero_si256();
            for (int g = 0; g < groups; g++) {
                const __m256i wv =
                    _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(wt + 8 * g)));
                acc = _mm256_add_epi32(acc, _mm256_madd_epi16(il[2 * g], _mm256_permutevar8x32_epi32(wv, lowPairs)));
                acc = _mm256_add_epi32(acc,
                                       _mm256_madd_epi16(il[2 * g + 1], _mm256_permutevar8x32_epi32(wv, highPairs)));
            }
            const __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
            __m128i v = _mm_packs_epi32(_mm_srai_epi32(sum, 14), sum);
            v = _mm_xor_si128(v, _mm_set1_epi16(static_cast<short>(0x8000)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + y * outStride + x), v);
        }
#else
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < cols; x++)
            out[y * outStride + x] = PIXEL_FORM(LancMult)(p, w + y * wRowStep + x * wColStep, n);
#endif
}

void PIXEL_FORM(LancSwizzle)(short* w, int n) {
#if PIXEL_FORM_WIDE
    (void)w;
    (void)n;
#else
    const __m128i order = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
    for (int i = 0; i < n; i += 8) Store(w + i, Shuffle8(Load(w + i), order));
#endif
}

void PIXEL_FORM(Accum16f8)(unsigned short* acc, const unsigned char* s, int n) {
    int i = Vectors(n, kLanes16, [&](int k) { Store(acc + k, Add16(Load(acc + k), Widen8(s + k))); });
    for (; i < n; i++) acc[i] = static_cast<uint16_t>(acc[i] + s[i]);
}

void PIXEL_FORM(DivideDown)(unsigned char* d, const unsigned short* s, int f, int n) {
    // Quotients are capped at 255 before the (signed) pack so that none wraps.
    const VI vf = Set16(f), cap = Set16(255);
    int i = Vectors(n, 2 * kLanes16, [&](int k) {
        Store(d + k, PackBytes(Min16(MulHiU16(vf, Load(s + k)), cap),
                               Min16(MulHiU16(vf, Load(s + k + kLanes16)), cap)));
    });
    for (; i < n; i++) {
        unsigned q = MulHiU(static_cast<unsigned>(f), s[i]);
        d[i] = static_cast<uint8_t>(q > 255 ? 255 : q);
    }
}

void PIXEL_FORM(ARGBbe_to_RGBAle)(Pixel* p, int n) { ShufflePixels(p, n, ArgbToRgbaMask()); }

void PIXEL_FORM(RGBAle_to_ARGBbe)(Pixel* p, int n) { ShufflePixels(p, n, RgbaToArgbMask()); }
