// The ring kernel's weighted sum in a plain form and in AVX and AVX2 forms
// that keep one 32-bit accumulator a lane over the whole kernel; the ring
// test of a row's candidates in a plain and an AVX form.

#include "engine/autotrack/ring_sum.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/platform/kernel_dispatch.h"

namespace {

// Elements a row adds: its width raised to a whole group of 8.
inline int RowSpan(int width) { return width <= 0 ? 0 : (width + 7) & ~7; }

// A 32-bit lane gains at most 2 x 65535 a step: the lanes are folded into
// the 64-bit total after every kFoldSteps steps so that none can wrap.
constexpr int kFoldSteps = 8192;

inline uint64_t Lanes32(__m128i v) {
    return uint64_t(uint32_t(_mm_extract_epi32(v, 0))) + uint32_t(_mm_extract_epi32(v, 1)) +
           uint32_t(_mm_extract_epi32(v, 2)) + uint32_t(_mm_extract_epi32(v, 3));
}

}  // namespace

uint64_t RingSum_Scalar(const uint16_t* image, int imageStride, const uint16_t* kernel, int kernelStride,
                        int width, int kernelRows) {
    const int m = RowSpan(width);
    uint64_t sum = 0;
    for (int r = 0; r < kernelRows; r++) {
        const uint16_t* p = image + ptrdiff_t(r) * imageStride;
        const uint16_t* w = kernel + ptrdiff_t(r) * kernelStride;
        for (int i = 0; i < m; i++) sum += (uint32_t(p[i]) * w[i]) >> 16;
    }
    return sum;
}

namespace {

inline uint64_t SumAVX(const uint16_t* image, int imageStride, const uint16_t* kernel, int kernelStride,
                       int width, int kernelRows) {
    const int m = RowSpan(width);
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    uint64_t sum = 0;
    int steps = 0;
    for (int r = 0; r < kernelRows; r++) {
        const uint16_t* p = image + ptrdiff_t(r) * imageStride;
        const uint16_t* w = kernel + ptrdiff_t(r) * kernelStride;
        for (int i = 0; i < m; i += 8) {
            const __m128i prod = _mm_mulhi_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)),
                                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i)));
            acc = _mm_add_epi32(
                acc, _mm_add_epi32(_mm_unpacklo_epi16(prod, zero), _mm_unpackhi_epi16(prod, zero)));
        }
        if ((steps += m / 8) >= kFoldSteps) {
            sum += Lanes32(acc);
            acc = zero;
            steps = 0;
        }
    }
    return sum + Lanes32(acc);
}

}  // namespace

uint64_t RingSum_AVX(const uint16_t* image, int imageStride, const uint16_t* kernel, int kernelStride,
                     int width, int kernelRows) {
    return SumAVX(image, imageStride, kernel, kernelStride, width, kernelRows);
}

#define CVX_AVX2 __attribute__((target("avx2")))

namespace {

// The lanes' total, the lanes cleared.
CVX_AVX2 inline uint64_t Fold(__m256i& acc, __m128i& tail) {
    const uint64_t total =
        Lanes32(_mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1))) + Lanes32(tail);
    acc = _mm256_setzero_si256();
    tail = _mm_setzero_si128();
    return total;
}

// Sixteen elements a step while a whole 16 lie inside the row's span, then
// one step of 8: never a kernel element past the span (that is the next row).
CVX_AVX2 inline uint64_t SumAVX2(const uint16_t* image, int imageStride, const uint16_t* kernel,
                                 int kernelStride, int width, int kernelRows) {
    const int m = RowSpan(width);
    const __m256i zero = _mm256_setzero_si256();
    __m256i acc = zero;
    __m128i tail = _mm_setzero_si128();
    uint64_t sum = 0;
    int steps = 0;
    for (int r = 0; r < kernelRows; r++) {
        const uint16_t* p = image + ptrdiff_t(r) * imageStride;
        const uint16_t* w = kernel + ptrdiff_t(r) * kernelStride;
        int i = 0;
        for (; i + 16 <= m; i += 16) {
            const __m256i prod =
                _mm256_mulhi_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)),
                                   _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + i)));
            acc = _mm256_add_epi32(
                acc, _mm256_add_epi32(_mm256_unpacklo_epi16(prod, zero), _mm256_unpackhi_epi16(prod, zero)));
        }
        if (i < m) {
            const __m128i prod = _mm_mulhi_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)),
                                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i)));
            tail = _mm_add_epi32(tail, _mm_cvtepu16_epi32(prod));
            tail = _mm_add_epi32(tail, _mm_cvtepu16_epi32(_mm_srli_si128(prod, 8)));
        }
        if ((steps += m / 8) >= kFoldSteps) {
            sum += Fold(acc, tail);
            steps = 0;
        }
    }
    return sum + Fold(acc, tail);
}

}  // namespace

CVX_AVX2 uint64_t RingSum_AVX2(const uint16_t* image, int imageStride, const uint16_t* kernel,
                               int kernelStride, int width, int kernelRows) {
    return SumAVX2(image, imageStride, kernel, kernelStride, width, kernelRows);
}

void RingSums_AVX(const uint16_t* row, int imageStride, const uint16_t* kernel, int kernelStride, int width,
                  int kernelRows, const int32_t* xs, int count, uint64_t* sums) {
    for (int k = 0; k < count; k++)
        sums[k] = SumAVX(row + xs[k], imageStride, kernel, kernelStride, width, kernelRows);
}

namespace {

// A kernel of Steps 16-element steps a row (and one of 8 with Tail) and too
// few rows for a lane to wrap (kFoldSteps): the row loop without branches.
// With Narrow every weight is below 32768, so every product is too and one
// signed pairwise multiply-add by 1 sums two of them exactly.
template <int Steps, bool Tail, bool Narrow>
CVX_AVX2 void SumsAVX2(const uint16_t* row, int imageStride, const uint16_t* kernel, int kernelStride,
                       int /*width*/, int kernelRows, const int32_t* xs, int count, uint64_t* sums) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones = _mm256_set1_epi16(1);
    for (int k = 0; k < count; k++) {
        const uint16_t* image = row + xs[k];
        __m256i acc = zero;
        __m128i tail = _mm_setzero_si128();
        for (int r = 0; r < kernelRows; r++) {
            const uint16_t* p = image + ptrdiff_t(r) * imageStride;
            const uint16_t* w = kernel + ptrdiff_t(r) * kernelStride;
            for (int i = 0; i < Steps; i++) {
                const __m256i prod =
                    _mm256_mulhi_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16 * i)),
                                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 16 * i)));
                if (Narrow)
                    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(prod, ones));
                else
                    acc = _mm256_add_epi32(acc, _mm256_add_epi32(_mm256_unpacklo_epi16(prod, zero),
                                                                 _mm256_unpackhi_epi16(prod, zero)));
            }
            if (Tail) {
                const __m128i prod =
                    _mm_mulhi_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * Steps)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 16 * Steps)));
                if (Narrow) {
                    tail = _mm_add_epi32(tail, _mm_madd_epi16(prod, _mm256_castsi256_si128(ones)));
                } else {
                    tail = _mm_add_epi32(tail, _mm_cvtepu16_epi32(prod));
                    tail = _mm_add_epi32(tail, _mm_cvtepu16_epi32(_mm_srli_si128(prod, 8)));
                }
            }
        }
        sums[k] = Fold(acc, tail);
    }
}

// The 32-bit lane sums of s's 16-bit elements taken as unsigned, without a
// multiply (the multiply-add by 1 is signed and shares the multiplier with
// the products): the even elements masked, the odd ones shifted down.
CVX_AVX2 inline __m256i PairSums(__m256i s) {
    return _mm256_add_epi32(_mm256_and_si256(s, _mm256_set1_epi32(0xFFFF)), _mm256_srli_epi32(s, 16));
}

// The 16-bit products of the 16 elements at p with their weights.
CVX_AVX2 inline __m256i Products(const uint16_t* p, __m256i w) {
    return _mm256_mulhi_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), w);
}

// The narrow form Count placements at a time (eight or four), each row's
// weights loaded once for them, and their totals summed across their lanes
// together. Only for kernels whose every total stays below 2^32 (fewer than
// 2^32 / 32767 elements), so the 32-bit lane sums are the exact totals. Two
// products (each below 32768) add up in 16 bits without wrapping: a row's
// two steps, or with one step a row two rows, go to the lanes as one sum.
template <int Count, int Steps, bool Tail>
CVX_AVX2 inline void NarrowGroup(const uint16_t* row, int imageStride, const uint16_t* kernel,
                                 int kernelStride, int kernelRows, const int32_t* xs, uint64_t* sums) {
    static_assert(Count == 8 || Count == 4, "totals are stored four at a time");
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones = _mm256_set1_epi16(1);
    __m256i acc[Count];
    for (int c = 0; c < Count; c++) acc[c] = zero;
    int r = 0;
    if (Steps == 1 && !Tail) {
        for (; r + 2 <= kernelRows; r += 2) {
            const uint16_t* w = kernel + ptrdiff_t(r) * kernelStride;
            const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
            const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + kernelStride));
            const ptrdiff_t down = ptrdiff_t(r) * imageStride;
            for (int c = 0; c < Count; c++) {
                const uint16_t* p = row + xs[c] + down;
                acc[c] = _mm256_add_epi32(
                    acc[c], PairSums(_mm256_add_epi16(Products(p, w0), Products(p + imageStride, w1))));
            }
        }
    }
    for (; r < kernelRows; r++) {
        const uint16_t* w = kernel + ptrdiff_t(r) * kernelStride;
        __m256i weights[Steps > 0 ? Steps : 1];
        for (int i = 0; i < Steps; i++)
            weights[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 16 * i));
        const __m128i tailWeights =
            Tail ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 16 * Steps)) : _mm_setzero_si128();
        const ptrdiff_t down = ptrdiff_t(r) * imageStride;
        for (int c = 0; c < Count; c++) {
            const uint16_t* p = row + xs[c] + down;
            int i = 0;
            for (; i + 2 <= Steps; i += 2)
                acc[c] = _mm256_add_epi32(
                    acc[c], PairSums(_mm256_add_epi16(Products(p + 16 * i, weights[i]),
                                                      Products(p + 16 * i + 16, weights[i + 1]))));
            for (; i < Steps; i++)
                acc[c] = _mm256_add_epi32(acc[c], _mm256_madd_epi16(Products(p + 16 * i, weights[i]), ones));
            if (Tail) {
                const __m128i t = _mm_madd_epi16(
                    _mm_mulhi_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * Steps)),
                                    tailWeights),
                    _mm256_castsi256_si128(ones));
                acc[c] = _mm256_add_epi32(acc[c], _mm256_inserti128_si256(zero, t, 0));
            }
        }
    }
    // Each 128-bit half: the four totals of its elements, then the halves added.
    for (int c = 0; c < Count; c += 4) {
        const __m256i q = _mm256_hadd_epi32(_mm256_hadd_epi32(acc[c], acc[c + 1]),
                                            _mm256_hadd_epi32(acc[c + 2], acc[c + 3]));
        const __m128i t = _mm_add_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + c), _mm256_cvtepu32_epi64(t));
    }
}

// Eight placements at a time, then four, then one by one.
template <int Steps, bool Tail>
CVX_AVX2 void NarrowSums8(const uint16_t* row, int imageStride, const uint16_t* kernel, int kernelStride,
                          int width, int kernelRows, const int32_t* xs, int count, uint64_t* sums) {
    int k = 0;
    for (; k + 8 <= count; k += 8)
        NarrowGroup<8, Steps, Tail>(row, imageStride, kernel, kernelStride, kernelRows, xs + k, sums + k);
    if (k + 4 <= count) {
        NarrowGroup<4, Steps, Tail>(row, imageStride, kernel, kernelStride, kernelRows, xs + k, sums + k);
        k += 4;
    }
    if (k < count)
        SumsAVX2<Steps, Tail, true>(row, imageStride, kernel, kernelStride, width, kernelRows, xs + k,
                                    count - k, sums + k);
}

// Every weight of the kernel's row spans below 32768 (a ring kernel's are).
CVX_AVX2 bool NarrowKernel(const uint16_t* kernel, int kernelStride, int m, int kernelRows) {
    __m128i top = _mm_setzero_si128();
    for (int r = 0; r < kernelRows; r++)
        for (int i = 0; i < m; i += 8)
            top = _mm_or_si128(
                top,
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(kernel + ptrdiff_t(r) * kernelStride + i)));
    return (_mm_movemask_epi8(top) & 0xAAAA) == 0;
}

// The eight-at-a-time narrow form for a row span of m elements, null for other spans.
CVX_AVX2 RingSumsFn NarrowSums8For(int m) {
    switch (m) {
        case 8:
            return NarrowSums8<0, true>;
        case 16:
            return NarrowSums8<1, false>;
        case 24:
            return NarrowSums8<1, true>;
        case 32:
            return NarrowSums8<2, false>;
        case 40:
            return NarrowSums8<2, true>;
        default:
            return nullptr;
    }
}

// The branch-free form for a row span of m elements, null for other spans.
template <bool Narrow>
CVX_AVX2 RingSumsFn SumsFor(int m) {
    switch (m) {
        case 8:
            return SumsAVX2<0, true, Narrow>;
        case 16:
            return SumsAVX2<1, false, Narrow>;
        case 24:
            return SumsAVX2<1, true, Narrow>;
        case 32:
            return SumsAVX2<2, false, Narrow>;
        case 40:
            return SumsAVX2<2, true, Narrow>;
        case 48:
            return SumsAVX2<3, false, Narrow>;
        default:
            return nullptr;
    }
}

// The branch-free form for the kernel, null when only the general loop serves.
CVX_AVX2 RingSumsFn FormFor(const uint16_t* kernel, int kernelStride, int width, int kernelRows) {
    const int m = RowSpan(width);
    if (int64_t(kernelRows) * (m / 8) >= kFoldSteps) return nullptr;
    const bool narrow = NarrowKernel(kernel, kernelStride, m, kernelRows);
    RingSumsFn fn = nullptr;
    if (narrow && int64_t(kernelRows) * m * 32767 < (int64_t(1) << 32)) fn = NarrowSums8For(m);
    if (!fn) fn = narrow ? SumsFor<true>(m) : SumsFor<false>(m);
    return fn;
}

}  // namespace

CVX_AVX2 void RingSums_AVX2(const uint16_t* row, int imageStride, const uint16_t* kernel, int kernelStride,
                            int width, int kernelRows, const int32_t* xs, int count, uint64_t* sums) {
    if (RingSumsFn fn = FormFor(kernel, kernelStride, width, kernelRows))
        return fn(row, imageStride, kernel, kernelStride, width, kernelRows, xs, count, sums);
    for (int k = 0; k < count; k++)
        sums[k] = SumAVX2(row + xs[k], imageStride, kernel, kernelStride, width, kernelRows);
}

namespace {

// Candidate k's amplitude, its mean rounded as std::lround rounds a value at
// or above 0 but without the library call: the fraction left by truncation
// is exact. A mean beyond an int's range (none from a ring kernel of 16-bit
// pixels) is as far from any value as an int can say.
inline int32_t Amplitude(const uint64_t* sums, const int32_t* xs, const uint16_t* row, double scale, int k) {
    const double v = scale * double(sums[k]);
    if (!(std::fabs(v) < 2147483647.0)) return INT32_MAX;
    const double whole = std::trunc(v);
    const int64_t mean = int64_t(whole) + (v - whole >= 0.5 ? 1 : 0);
    return int32_t(std::min<int64_t>(std::llabs(mean - row[xs[k]]), INT32_MAX));
}

inline int PassOne(const uint64_t* sums, const int32_t* xs, const uint16_t* row, double scale, int k,
                   int32_t* amplitudes, int32_t* passedXs, int passed) {
    const int32_t amplitude = Amplitude(sums, xs, row, scale, k);
    amplitudes[passed] = amplitude;
    passedXs[passed] = xs[k];
    return passed + (amplitude > 256);
}

// For each mask of four passes, the byte picks that move the passing 32-bit
// lanes to the front in order. Aligned for the 16-byte loads that read its
// rows.
struct alignas(16) PassTables {
    uint8_t lanes[16][16];
};

constexpr PassTables MakePassTables() {
    PassTables t{};
    for (int m = 0; m < 16; m++) {
        int n = 0;
        for (int i = 0; i < 4; i++)
            if (m >> i & 1) {
                for (int b = 0; b < 4; b++) t.lanes[m][4 * n + b] = uint8_t(4 * i + b);
                n++;
            }
        for (int j = 4 * n; j < 16; j++) t.lanes[m][j] = 0x80;
    }
    return t;
}

constexpr PassTables kPasses = MakePassTables();
static_assert(alignof(PassTables) >= 16, "rows are read with aligned 16-byte loads");

}  // namespace

int RingPasses_Scalar(const uint64_t* sums, const int32_t* xs, const uint16_t* row, double scale, int count,
                      int32_t* amplitudes, int32_t* passedXs) {
    int passed = 0;
    for (int k = 0; k < count; k++) passed = PassOne(sums, xs, row, scale, k, amplitudes, passedXs, passed);
    return passed;
}

// Four a step, without a branch on which pass (about half do): a sum below
// 2^52 becomes its double exactly through the exponent bits of 2^52, a mean
// within 2^30 of 0 its int exactly (and its distance from a 16-bit value
// fits one too), and the passing lanes move to the front
// by a table's byte picks; four entries are always written at the passes
// so far, those past them overwritten next (they end before the step's own
// entries do, so nothing at or past count is written). A step holding a
// larger sum or mean (none from a ring kernel of 16-bit pixels) goes the
// plain way.
int RingPasses_AVX(const uint64_t* sums, const int32_t* xs, const uint16_t* row, double scale, int count,
                   int32_t* amplitudes, int32_t* passedXs) {
    const __m256d two52 = _mm256_set1_pd(4503599627370496.0);
    const __m256d s = _mm256_set1_pd(scale), half = _mm256_set1_pd(0.5), one = _mm256_set1_pd(1.0);
    const __m256d two30 = _mm256_set1_pd(1073741824.0), sign = _mm256_set1_pd(-0.0);
    const __m128i least = _mm_set1_epi32(256);
    int passed = 0, k = 0;
    for (; k + 4 <= count; k += 4) {
        const __m256d bits = _mm256_loadu_pd(reinterpret_cast<const double*>(sums + k));
        const __m256d v = _mm256_mul_pd(s, _mm256_sub_pd(_mm256_or_pd(bits, two52), two52));
        if (((sums[k] | sums[k + 1] | sums[k + 2] | sums[k + 3]) >> 52) ||
            _mm256_movemask_pd(_mm256_cmp_pd(_mm256_andnot_pd(sign, v), two30, _CMP_NLT_UQ))) {
            for (int j = k; j < k + 4; j++)
                passed = PassOne(sums, xs, row, scale, j, amplitudes, passedXs, passed);
            continue;
        }
        const __m256d whole = _mm256_round_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m256d up = _mm256_and_pd(_mm256_cmp_pd(_mm256_sub_pd(v, whole), half, _CMP_GE_OQ), one);
        const __m128i mean = _mm256_cvttpd_epi32(_mm256_add_pd(whole, up));
        const __m128i c = _mm_setr_epi32(row[xs[k]], row[xs[k + 1]], row[xs[k + 2]], row[xs[k + 3]]);
        const __m128i amplitude = _mm_abs_epi32(_mm_sub_epi32(mean, c));
        const int mask = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(amplitude, least)));
        const __m128i lanes = _mm_load_si128(reinterpret_cast<const __m128i*>(kPasses.lanes[mask]));
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(xs + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(amplitudes + passed), _mm_shuffle_epi8(amplitude, lanes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(passedXs + passed), _mm_shuffle_epi8(x, lanes));
        passed += __builtin_popcount(unsigned(mask));
    }
    for (; k < count; k++) passed = PassOne(sums, xs, row, scale, k, amplitudes, passedXs, passed);
    return passed;
}

RingSumFn RingSum() { return KernelsUseAVX2() ? RingSum_AVX2 : RingSum_AVX; }

RingSumsFn RingSumsFor(const uint16_t* kernel, int kernelStride, int width, int kernelRows) {
    if (!KernelsUseAVX2()) return RingSums_AVX;
    const RingSumsFn fn = FormFor(kernel, kernelStride, width, kernelRows);
    return fn ? fn : RingSums_AVX2;
}
