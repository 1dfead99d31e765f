// Areal tracking's row reduction and block score, plain and in vector forms.

#include "engine/autotrack/areal_kernels.h"

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "engine/platform/kernel_dispatch.h"

void HalveRow_Scalar(const LoPix* a, const LoPix* b, LoPix* out, int w) {
    const uint8_t* pa = reinterpret_cast<const uint8_t*>(a);
    const uint8_t* pb = reinterpret_cast<const uint8_t*>(b);
    uint8_t* to = reinterpret_cast<uint8_t*>(out);
    for (int x = 0; x < w; x++) {
        const int s = 6 * x;
        for (int c = 0; c < 3; c++)
            to[3 * x + c] = uint8_t((unsigned(pa[s + c]) + pa[s + 3 + c] + pb[s + c] + pb[s + 3 + c]) >> 2);
    }
}

// Eight output pixels a step from 48 bytes of each row: the two rows added
// in 16-bit lanes, each lane added to the one three lanes on (the same
// channel of the next pixel), shifted, packed to bytes, and the first pixel
// of every pair picked out.
void HalveRow_SSE(const LoPix* a, const LoPix* b, LoPix* out, int w) {
    const uint8_t* pa = reinterpret_cast<const uint8_t*>(a);
    const uint8_t* pb = reinterpret_cast<const uint8_t*>(b);
    uint8_t* to = reinterpret_cast<uint8_t*>(out);
    const __m128i zero = _mm_setzero_si128();
    const __m128i pick00 = _mm_setr_epi8(0, 1, 2, 6, 7, 8, 12, 13, 14, -1, -1, -1, -1, -1, -1, -1);
    const __m128i pick01 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 3, 4, 8, 9, 10, 14);
    const __m128i pick11 = _mm_setr_epi8(15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i pick12 = _mm_setr_epi8(-1, 0, 4, 5, 6, 10, 11, 12, -1, -1, -1, -1, -1, -1, -1, -1);
    int x = 0;
    for (; x + 8 <= w; x += 8) {
        __m128i s[7];
        for (int k = 0; k < 3; k++) {
            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pa + 6 * x + 16 * k));
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + 6 * x + 16 * k));
            s[2 * k] = _mm_add_epi16(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero));
            s[2 * k + 1] = _mm_add_epi16(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero));
        }
        s[6] = zero;
        __m128i q[6];
        for (int k = 0; k < 6; k++)
            q[k] = _mm_srli_epi16(_mm_add_epi16(s[k], _mm_alignr_epi8(s[k + 1], s[k], 6)), 2);
        const __m128i q0 = _mm_packus_epi16(q[0], q[1]);
        const __m128i q1 = _mm_packus_epi16(q[2], q[3]);
        const __m128i q2 = _mm_packus_epi16(q[4], q[5]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 3 * x),
                         _mm_or_si128(_mm_shuffle_epi8(q0, pick00), _mm_shuffle_epi8(q1, pick01)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to + 3 * x + 16),
                         _mm_or_si128(_mm_shuffle_epi8(q1, pick11), _mm_shuffle_epi8(q2, pick12)));
    }
    HalveRow_Scalar(a + 2 * x, b + 2 * x, out + x, w - x);
}

#define CVX_AVX2 __attribute__((target("avx2")))

// Sixteen output pixels a step: the SSE form's steps, one in each 128-bit
// lane, the upper lane on the 48 bytes after the lower one's.
CVX_AVX2 void HalveRow_AVX2(const LoPix* a, const LoPix* b, LoPix* out, int w) {
    const uint8_t* pa = reinterpret_cast<const uint8_t*>(a);
    const uint8_t* pb = reinterpret_cast<const uint8_t*>(b);
    uint8_t* to = reinterpret_cast<uint8_t*>(out);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i pick00 =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 1, 2, 6, 7, 8, 12, 13, 14, -1, -1, -1, -1, -1, -1, -1));
    const __m256i pick01 =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 3, 4, 8, 9, 10, 14));
    const __m256i pick11 = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
    const __m256i pick12 = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(-1, 0, 4, 5, 6, 10, 11, 12, -1, -1, -1, -1, -1, -1, -1, -1));
    int x = 0;
    for (; x + 16 <= w; x += 16) {
        __m256i s[7];
        for (int k = 0; k < 3; k++) {
            const uint8_t* ra = pa + 6 * x + 16 * k;
            const uint8_t* rb = pb + 6 * x + 16 * k;
            const __m256i va = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(ra + 48),
                                                   reinterpret_cast<const __m128i*>(ra));
            const __m256i vb = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(rb + 48),
                                                   reinterpret_cast<const __m128i*>(rb));
            s[2 * k] = _mm256_add_epi16(_mm256_unpacklo_epi8(va, zero), _mm256_unpacklo_epi8(vb, zero));
            s[2 * k + 1] = _mm256_add_epi16(_mm256_unpackhi_epi8(va, zero), _mm256_unpackhi_epi8(vb, zero));
        }
        s[6] = zero;
        __m256i q[6];
        for (int k = 0; k < 6; k++)
            q[k] = _mm256_srli_epi16(_mm256_add_epi16(s[k], _mm256_alignr_epi8(s[k + 1], s[k], 6)), 2);
        const __m256i q0 = _mm256_packus_epi16(q[0], q[1]);
        const __m256i q1 = _mm256_packus_epi16(q[2], q[3]);
        const __m256i q2 = _mm256_packus_epi16(q[4], q[5]);
        const __m256i first =
            _mm256_or_si256(_mm256_shuffle_epi8(q0, pick00), _mm256_shuffle_epi8(q1, pick01));
        const __m256i last =
            _mm256_or_si256(_mm256_shuffle_epi8(q1, pick11), _mm256_shuffle_epi8(q2, pick12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 3 * x), _mm256_castsi256_si128(first));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to + 3 * x + 16), _mm256_castsi256_si128(last));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 3 * x + 24), _mm256_extracti128_si256(first, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to + 3 * x + 40), _mm256_extracti128_si256(last, 1));
    }
    HalveRow_SSE(a + 2 * x, b + 2 * x, out + x, w - x);
}

HalveRowFn HalveRow() { return KernelsUseAVX2() ? HalveRow_AVX2 : HalveRow_SSE; }

void PlacementSads_Scalar(const LoPix* t, int tstride, const LoPix* s, int sstride, int n, int rows,
                          int count, int64_t /*limit*/, int64_t* scores) {
    const int bytes = n < 16 ? 0 : 48 * (n / 16);
    for (int k = 0; k < count; k++) {
        int64_t score = 0;
        for (int r = 0; r < rows; r++) {
            const uint8_t* a = reinterpret_cast<const uint8_t*>(t + ptrdiff_t(r) * tstride);
            const uint8_t* b = reinterpret_cast<const uint8_t*>(s + ptrdiff_t(r) * sstride + k);
            for (int i = 0; i < bytes; i++) score += std::abs(int(a[i]) - int(b[i]));
        }
        scores[k] = score;
    }
}

namespace {

// Rows between two looks at whether any placement can still get below the limit.
constexpr int kCheckRows = 8;

inline int64_t Lanes64(__m128i v) { return _mm_cvtsi128_si64(v) + _mm_extract_epi64(v, 1); }

}  // namespace

// One 16-byte step at a time, one accumulator a placement.
void PlacementSads_AVX(const LoPix* t, int tstride, const LoPix* s, int sstride, int n, int rows, int count,
                       int64_t limit, int64_t* scores) {
    const int bytes = n < 16 ? 0 : 48 * (n / 16);
    __m128i acc[kSadBatch];
    for (int k = 0; k < kSadBatch; k++) acc[k] = _mm_setzero_si128();
    for (int r = 0; r < rows; r++) {
        const uint8_t* a = reinterpret_cast<const uint8_t*>(t + ptrdiff_t(r) * tstride);
        const uint8_t* b = reinterpret_cast<const uint8_t*>(s + ptrdiff_t(r) * sstride);
        for (int i = 0; i < bytes; i += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
            for (int k = 0; k < count; k++)
                acc[k] = _mm_add_epi64(
                    acc[k],
                    _mm_sad_epu8(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 3 * k + i))));
        }
        if ((r + 1) % kCheckRows == 0 && r + 1 < rows) {
            bool open = false;
            for (int k = 0; k < count && !open; k++) open = Lanes64(acc[k]) < limit;
            if (!open) break;
        }
    }
    for (int k = 0; k < count; k++) scores[k] = Lanes64(acc[k]);
}

void HalveGreyRow_Scalar(const uint8_t* a, const uint8_t* b, uint8_t* out, int w) {
    for (int x = 0; x < w; x++)
        out[x] = uint8_t((unsigned(a[2 * x]) + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]) >> 2);
}

// Sixteen output bytes a step: pairs summed by a multiply-add by ones.
void HalveGreyRow_AVX(const uint8_t* a, const uint8_t* b, uint8_t* out, int w) {
    const __m128i ones = _mm_set1_epi8(1);
    int x = 0;
    for (; x + 16 <= w; x += 16) {
        __m128i q[2];
        for (int k = 0; k < 2; k++) {
            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 2 * x + 16 * k));
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * x + 16 * k));
            q[k] = _mm_srli_epi16(_mm_add_epi16(_mm_maddubs_epi16(va, ones), _mm_maddubs_epi16(vb, ones)), 2);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(q[0], q[1]));
    }
    HalveGreyRow_Scalar(a + 2 * x, b + 2 * x, out + x, w - x);
}

void GreySads_Scalar(const uint8_t* t, int tstride, const uint8_t* s, int sstride, int n, int rows, int count,
                     int64_t /*limit*/, int64_t* scores) {
    const int bytes = n < 16 ? 0 : 16 * (n / 16);
    for (int k = 0; k < count; k++) {
        int64_t score = 0;
        for (int r = 0; r < rows; r++) {
            const uint8_t* a = t + ptrdiff_t(r) * tstride;
            const uint8_t* b = s + ptrdiff_t(r) * sstride + k;
            for (int i = 0; i < bytes; i++) score += std::abs(int(a[i]) - int(b[i]));
        }
        scores[k] = 3 * score;
    }
}

// One 16-byte step at a time, one accumulator a placement.
void GreySads_AVX(const uint8_t* t, int tstride, const uint8_t* s, int sstride, int n, int rows, int count,
                  int64_t limit, int64_t* scores) {
    const int bytes = n < 16 ? 0 : 16 * (n / 16);
    __m128i acc[kSadBatch];
    for (int k = 0; k < kSadBatch; k++) acc[k] = _mm_setzero_si128();
    for (int r = 0; r < rows; r++) {
        const uint8_t* a = t + ptrdiff_t(r) * tstride;
        const uint8_t* b = s + ptrdiff_t(r) * sstride;
        for (int i = 0; i < bytes; i += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
            for (int k = 0; k < count; k++)
                acc[k] = _mm_add_epi64(
                    acc[k], _mm_sad_epu8(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k + i))));
        }
        if ((r + 1) % kCheckRows == 0 && r + 1 < rows) {
            bool open = false;
            for (int k = 0; k < count && !open; k++) open = 3 * Lanes64(acc[k]) < limit;
            if (!open) break;
        }
    }
    for (int k = 0; k < count; k++) scores[k] = 3 * Lanes64(acc[k]);
}

namespace {

CVX_AVX2 inline int64_t Lanes64(__m256i v) {
    return Lanes64(_mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

// Count placements in registers; the template's bytes loaded once for all.
// Placement k starts Step k bytes on; the sums count Scale times.
template <int Count, int Step, int Scale>
CVX_AVX2 inline void SadRows(const uint8_t* t, int tstride, const uint8_t* s, int sstride, int bytes,
                             int rows, int64_t limit, int64_t* scores) {
    __m256i acc[Count];
    __m128i tail[Count];
    for (int k = 0; k < Count; k++) {
        acc[k] = _mm256_setzero_si256();
        tail[k] = _mm_setzero_si128();
    }
    for (int r = 0; r < rows; r++) {
        const uint8_t* a = t + ptrdiff_t(r) * tstride;
        const uint8_t* b = s + ptrdiff_t(r) * sstride;
        int i = 0;
        for (; i + 32 <= bytes; i += 32) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
            for (int k = 0; k < Count; k++)
                acc[k] = _mm256_add_epi64(
                    acc[k], _mm256_sad_epu8(
                                x, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + Step * k + i))));
        }
        if (i < bytes) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
            for (int k = 0; k < Count; k++)
                tail[k] = _mm_add_epi64(
                    tail[k],
                    _mm_sad_epu8(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + Step * k + i))));
        }
        if ((r + 1) % kCheckRows == 0 && r + 1 < rows) {
            bool open = false;
            for (int k = 0; k < Count && !open; k++)
                open = Scale * (Lanes64(acc[k]) + Lanes64(tail[k])) < limit;
            if (!open) break;
        }
    }
    for (int k = 0; k < Count; k++) scores[k] = Scale * (Lanes64(acc[k]) + Lanes64(tail[k]));
}

}  // namespace

// SadRows for 1 to 8 placements, chosen at run time.
template <int Step, int Scale>
CVX_AVX2 inline void SadRowsFor(int count, const uint8_t* a, int ts, const uint8_t* b, int ss, int bytes,
                                int rows, int64_t limit, int64_t* scores) {
    switch (count) {
        case 1:
            return SadRows<1, Step, Scale>(a, ts, b, ss, bytes, rows, limit, scores);
        case 2:
            return SadRows<2, Step, Scale>(a, ts, b, ss, bytes, rows, limit, scores);
        case 3:
            return SadRows<3, Step, Scale>(a, ts, b, ss, bytes, rows, limit, scores);
        case 4:
            return SadRows<4, Step, Scale>(a, ts, b, ss, bytes, rows, limit, scores);
        case 5:
            return SadRows<5, Step, Scale>(a, ts, b, ss, bytes, rows, limit, scores);
        case 6:
            return SadRows<6, Step, Scale>(a, ts, b, ss, bytes, rows, limit, scores);
        case 7:
            return SadRows<7, Step, Scale>(a, ts, b, ss, bytes, rows, limit, scores);
        default:
            return SadRows<8, Step, Scale>(a, ts, b, ss, bytes, rows, limit, scores);
    }
}

// Rows of 48-byte groups: 32-byte steps, then one of 16 when the group count is odd.
CVX_AVX2 void PlacementSads_AVX2(const LoPix* t, int tstride, const LoPix* s, int sstride, int n, int rows,
                                 int count, int64_t limit, int64_t* scores) {
    SadRowsFor<3, 1>(count, reinterpret_cast<const uint8_t*>(t), 3 * tstride,
                     reinterpret_cast<const uint8_t*>(s), 3 * sstride, n < 16 ? 0 : 48 * (n / 16), rows,
                     limit, scores);
}

// Rows of 16-byte groups, one byte a pixel, the sums three times.
CVX_AVX2 void GreySads_AVX2(const uint8_t* t, int tstride, const uint8_t* s, int sstride, int n, int rows,
                            int count, int64_t limit, int64_t* scores) {
    SadRowsFor<1, 3>(count, t, tstride, s, sstride, n < 16 ? 0 : 16 * (n / 16), rows, limit, scores);
}

namespace {

// Thirty-two output bytes at x; the packing's lane order put right.
CVX_AVX2 inline void HalveGrey32(const uint8_t* a, const uint8_t* b, uint8_t* out, int x) {
    const __m256i ones = _mm256_set1_epi8(1);
    __m256i q[2];
    for (int k = 0; k < 2; k++) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 2 * x + 32 * k));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 2 * x + 32 * k));
        q[k] = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_maddubs_epi16(va, ones), _mm256_maddubs_epi16(vb, ones)), 2);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                        _mm256_permute4x64_epi64(_mm256_packus_epi16(q[0], q[1]), 0xD8));
}

}  // namespace

// Thirty-two output bytes a step. A row of 32 or more that is not a whole
// number of steps ends with a step on its last 32 bytes, which makes again
// the few before them (the same bytes) instead of a slower tail: the
// pyramids' rows are 34, 68 and 136 bytes.
CVX_AVX2 void HalveGreyRow_AVX2(const uint8_t* a, const uint8_t* b, uint8_t* out, int w) {
    if (w < 32) return HalveGreyRow_AVX(a, b, out, w);
    int x = 0;
    for (; x + 32 <= w; x += 32) HalveGrey32(a, b, out, x);
    if (x < w) HalveGrey32(a, b, out, w - 32);
}

#define CVX_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl")))

namespace {

// (The zero-masked extracts with every lane set are the plain ones; the
// plain intrinsics' undefined operand draws a false warning.)
CVX_AVX512 inline int64_t Lanes64(__m512i v) {
    return Lanes64(_mm256_add_epi64(_mm512_maskz_extracti64x4_epi64(0xF, v, 0),
                                    _mm512_maskz_extracti64x4_epi64(0xF, v, 1)));
}

// SadRows on 64-byte steps, a row's last 32 and 16 bytes as the AVX2 form
// takes them (one masked step for those was slower: 43 against 26-31 us for
// 88 rows of 16 or 32 bytes at eight placements).
template <int Count, int Step, int Scale>
CVX_AVX512 inline void SadRows512(const uint8_t* t, int tstride, const uint8_t* s, int sstride, int bytes,
                                  int rows, int64_t limit, int64_t* scores) {
    __m512i acc[Count];
    __m256i half[Count];
    __m128i tail[Count];
    for (int k = 0; k < Count; k++) {
        acc[k] = _mm512_setzero_si512();
        half[k] = _mm256_setzero_si256();
        tail[k] = _mm_setzero_si128();
    }
    for (int r = 0; r < rows; r++) {
        const uint8_t* a = t + ptrdiff_t(r) * tstride;
        const uint8_t* b = s + ptrdiff_t(r) * sstride;
        int i = 0;
        for (; i + 64 <= bytes; i += 64) {
            const __m512i x = _mm512_loadu_si512(a + i);
            for (int k = 0; k < Count; k++)
                acc[k] = _mm512_add_epi64(acc[k], _mm512_sad_epu8(x, _mm512_loadu_si512(b + Step * k + i)));
        }
        if (i + 32 <= bytes) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
            for (int k = 0; k < Count; k++)
                half[k] = _mm256_add_epi64(
                    half[k], _mm256_sad_epu8(
                                 x, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + Step * k + i))));
            i += 32;
        }
        if (i < bytes) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
            for (int k = 0; k < Count; k++)
                tail[k] = _mm_add_epi64(
                    tail[k],
                    _mm_sad_epu8(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + Step * k + i))));
        }
        if ((r + 1) % kCheckRows == 0 && r + 1 < rows) {
            bool open = false;
            for (int k = 0; k < Count && !open; k++)
                open = Scale * (Lanes64(acc[k]) + Lanes64(half[k]) + Lanes64(tail[k])) < limit;
            if (!open) break;
        }
    }
    for (int k = 0; k < Count; k++)
        scores[k] = Scale * (Lanes64(acc[k]) + Lanes64(half[k]) + Lanes64(tail[k]));
}

template <int Step, int Scale>
CVX_AVX512 inline void SadRowsFor512(int count, const uint8_t* a, int ts, const uint8_t* b, int ss, int bytes,
                                     int rows, int64_t limit, int64_t* scores) {
    switch (count) {
        case 1:
            return SadRows512<1, Step, Scale>(a, ts, b, ss, bytes, rows, limit, scores);
        case 2:
            return SadRows512<2, Step, Scale>(a, ts, b, ss, bytes, rows, limit, scores);
        case 3:
            return SadRows512<3, Step, Scale>(a, ts, b, ss, bytes, rows, limit, scores);
        case 4:
            return SadRows512<4, Step, Scale>(a, ts, b, ss, bytes, rows, limit, scores);
        case 5:
            return SadRows512<5, Step, Scale>(a, ts, b, ss, bytes, rows, limit, scores);
        case 6:
            return SadRows512<6, Step, Scale>(a, ts, b, ss, bytes, rows, limit, scores);
        case 7:
            return SadRows512<7, Step, Scale>(a, ts, b, ss, bytes, rows, limit, scores);
        default:
            return SadRows512<8, Step, Scale>(a, ts, b, ss, bytes, rows, limit, scores);
    }
}

// A placement's score from the parts its rows have.
template <int Scale, int Steps, bool Half, bool Tail>
CVX_AVX512 inline int64_t FixedTotal(__m512i acc, __m256i half, __m128i tail) {
    int64_t sum = 0;
    if (Steps > 0) sum += Lanes64(acc);
    if (Half) sum += Lanes64(half);
    if (Tail) sum += Lanes64(tail);
    return Scale * sum;
}

// SadRows512 for a row of Steps whole 64-byte steps and then, where Half
// and Tail say, a 32-byte and a 16-byte part, known when compiled: rows
// without the row loop's tests (a 7 x 7 refinement's rows are two or one
// steps), the limit looked at after each block of kCheckRows rows as there.
template <int Count, int Step, int Scale, int Steps, bool Half, bool Tail>
CVX_AVX512 inline void FixedSadRows512(const uint8_t* t, int tstride, const uint8_t* s, int sstride, int rows,
                                       int64_t limit, int64_t* scores) {
    __m512i acc[Count];
    __m256i half[Count];
    __m128i tail[Count];
    for (int k = 0; k < Count; k++) {
        acc[k] = _mm512_setzero_si512();
        half[k] = _mm256_setzero_si256();
        tail[k] = _mm_setzero_si128();
    }
    for (int r = 0;;) {
        for (const int end = std::min(rows, r + kCheckRows); r < end; r++) {
            const uint8_t* a = t + ptrdiff_t(r) * tstride;
            const uint8_t* b = s + ptrdiff_t(r) * sstride;
            for (int i = 0; i < 64 * Steps; i += 64) {
                const __m512i x = _mm512_loadu_si512(a + i);
                for (int k = 0; k < Count; k++)
                    acc[k] =
                        _mm512_add_epi64(acc[k], _mm512_sad_epu8(x, _mm512_loadu_si512(b + Step * k + i)));
            }
            if (Half) {
                const int i = 64 * Steps;
                const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
                for (int k = 0; k < Count; k++)
                    half[k] = _mm256_add_epi64(
                        half[k], _mm256_sad_epu8(x, _mm256_loadu_si256(
                                                        reinterpret_cast<const __m256i*>(b + Step * k + i))));
            }
            if (Tail) {
                const int i = 64 * Steps + (Half ? 32 : 0);
                const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
                for (int k = 0; k < Count; k++)
                    tail[k] = _mm_add_epi64(
                        tail[k],
                        _mm_sad_epu8(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + Step * k + i))));
            }
        }
        if (r >= rows) break;
        bool open = false;
        for (int k = 0; k < Count && !open; k++)
            open = FixedTotal<Scale, Steps, Half, Tail>(acc[k], half[k], tail[k]) < limit;
        if (!open) break;
    }
    for (int k = 0; k < Count; k++)
        scores[k] = FixedTotal<Scale, Steps, Half, Tail>(acc[k], half[k], tail[k]);
}

// The fixed form for rows of B bytes: whole 64-byte steps, then 32 and 16.
template <int Count, int Step, int Scale, int B>
CVX_AVX512 inline void FixedBytes512(const uint8_t* t, int ts, const uint8_t* s, int ss, int rows,
                                     int64_t limit, int64_t* scores) {
    FixedSadRows512<Count, Step, Scale, B / 64, B % 64 >= 32, B % 32 == 16>(t, ts, s, ss, rows, limit,
                                                                            scores);
}

// The fixed forms for the pyramid's template rows, 16, 32, 64 or 128 pixels
// of Step bytes, at the seven placements a row of the refinement's windows
// or eight; false for other rows and counts.
template <int Step, int Scale>
CVX_AVX512 inline bool FixedSads512(int count, const uint8_t* t, int ts, const uint8_t* s, int ss, int bytes,
                                    int rows, int64_t limit, int64_t* scores) {
    auto run = [&](auto fixed) CVX_AVX512 {
        if (bytes == 16 * Step)
            fixed(std::integral_constant<int, 16 * Step>());
        else if (bytes == 32 * Step)
            fixed(std::integral_constant<int, 32 * Step>());
        else if (bytes == 64 * Step)
            fixed(std::integral_constant<int, 64 * Step>());
        else if (bytes == 128 * Step)
            fixed(std::integral_constant<int, 128 * Step>());
        else
            return false;
        return true;
    };
    if (count == 7)
        return run([&](auto b) CVX_AVX512 {
            FixedBytes512<7, Step, Scale, decltype(b)::value>(t, ts, s, ss, rows, limit, scores);
        });
    if (count == 8)
        return run([&](auto b) CVX_AVX512 {
            FixedBytes512<8, Step, Scale, decltype(b)::value>(t, ts, s, ss, rows, limit, scores);
        });
    return false;
}

}  // namespace

CVX_AVX512 void PlacementSads_AVX512(const LoPix* t, int tstride, const LoPix* s, int sstride, int n,
                                     int rows, int count, int64_t limit, int64_t* scores) {
    const uint8_t* a = reinterpret_cast<const uint8_t*>(t);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(s);
    const int bytes = n < 16 ? 0 : 48 * (n / 16);
    if (!FixedSads512<3, 1>(count, a, 3 * tstride, b, 3 * sstride, bytes, rows, limit, scores))
        SadRowsFor512<3, 1>(count, a, 3 * tstride, b, 3 * sstride, bytes, rows, limit, scores);
}

CVX_AVX512 void GreySads_AVX512(const uint8_t* t, int tstride, const uint8_t* s, int sstride, int n, int rows,
                                int count, int64_t limit, int64_t* scores) {
    const int bytes = n < 16 ? 0 : 16 * (n / 16);
    if (!FixedSads512<1, 3>(count, t, tstride, s, sstride, bytes, rows, limit, scores))
        SadRowsFor512<1, 3>(count, t, tstride, s, sstride, bytes, rows, limit, scores);
}

// HalveGreyRow_AVX2 on 64 output bytes a step, its last step on a row's
// last 64 bytes in the same way; rows under 64 bytes go the AVX2 way.
CVX_AVX512 void HalveGreyRow_AVX512(const uint8_t* a, const uint8_t* b, uint8_t* out, int w) {
    if (w < 64) return HalveGreyRow_AVX2(a, b, out, w);
    const __m512i ones = _mm512_set1_epi8(1);
    // packus interleaves its operands' 128-bit lanes; this puts them in order.
    const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
    auto step = [&](int x) CVX_AVX512 {
        __m512i q[2];
        for (int k = 0; k < 2; k++) {
            const __m512i va = _mm512_loadu_si512(a + 2 * x + 64 * k);
            const __m512i vb = _mm512_loadu_si512(b + 2 * x + 64 * k);
            q[k] = _mm512_srli_epi16(
                _mm512_add_epi16(_mm512_maddubs_epi16(va, ones), _mm512_maddubs_epi16(vb, ones)), 2);
        }
        _mm512_storeu_si512(out + x,
                            _mm512_maskz_permutexvar_epi64(0xFF, order, _mm512_packus_epi16(q[0], q[1])));
    };
    int x = 0;
    for (; x + 64 <= w; x += 64) step(x);
    if (x < w) step(w - 64);
}

PlacementSadsFn PlacementSads() {
    return KernelsUseAVX512() ? PlacementSads_AVX512
           : KernelsUseAVX2() ? PlacementSads_AVX2
                              : PlacementSads_AVX;
}
GreySadsFn GreySads() {
    return KernelsUseAVX512() ? GreySads_AVX512 : KernelsUseAVX2() ? GreySads_AVX2 : GreySads_AVX;
}
HalveGreyRowFn HalveGreyRow() {
    return KernelsUseAVX512() ? HalveGreyRow_AVX512 : KernelsUseAVX2() ? HalveGreyRow_AVX2 : HalveGreyRow_AVX;
}

void GainTally_Scalar(const uint8_t* s, const uint8_t* t, int width, int* counts) {
    for (int x = 0; x < width; x += 2) {
        const int a = s[x], b = t[x];
        if (a < 64) continue;
        const int r = (b * 256 + a / 2) / a;
        if (r < 512) counts[r]++;
    }
}

namespace {

// The bins of the sixteen samples of the 32 bytes at s and t (a sample left
// out goes to the last bin), each raised by the offset of its tally: the
// samples of a half go to the eight tallies in turn.
CVX_AVX2 inline void GainBins(const uint8_t* s, const uint8_t* t, __m256i& first, __m256i& second) {
    static_assert(kGainTallies == 8, "a half's eight samples go to the eight tallies");
    const __m256i low = _mm256_set1_epi16(0x00FF);
    const __m256i floor64 = _mm256_set1_epi32(64), top = _mm256_set1_epi32(512),
                  last = _mm256_set1_epi32(511);
    const __m256i tally =
        _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(kGainBins));
    const __m256i a = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)), low);
    const __m256i b = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t)), low);
    const __m256i n = _mm256_add_epi16(_mm256_slli_epi16(b, 8), _mm256_srli_epi16(a, 1));
    __m256i bins[2];
    for (int h = 0; h < 2; h++) {
        const __m256i a32 =
            _mm256_cvtepu16_epi32(h ? _mm256_extracti128_si256(a, 1) : _mm256_castsi256_si128(a));
        const __m256i n32 =
            _mm256_cvtepu16_epi32(h ? _mm256_extracti128_si256(n, 1) : _mm256_castsi256_si128(n));
        const __m256i r =
            _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(n32), _mm256_cvtepi32_ps(a32)));
        const __m256i out = _mm256_or_si256(_mm256_cmpgt_epi32(floor64, a32), _mm256_cmpgt_epi32(r, last));
        bins[h] = _mm256_add_epi32(_mm256_blendv_epi8(r, top, out), tally);
    }
    first = bins[0];
    second = bins[1];
}

// Each of the first N entries of at adds one to its count, two entries to
// a load: a loop over single entries spent as many instructions on its own
// steps and on reading at as on the counts (a 1920 x 1080 frame pair's tally
// alone 0.171-0.177 -> 0.159 ms in the AVX2 form and 0.170-0.173 -> 0.134-
// 0.136 ms in the 512-bit one, best of 200).
template <int N>
inline void CountEntries(const int32_t* at, int* counts) {
#pragma GCC unroll 16
    for (int j = 0; j < N; j += 2) {
        uint64_t v;
        std::memcpy(&v, at + j, sizeof v);
        counts[uint32_t(v)]++;
        counts[v >> 32]++;
    }
}

}  // namespace

// Sixteen samples (32 bytes of each row) a step, the counting without a
// branch. Each step's bins are made while the step before is counted: a
// step's counts wait on its division and on reading its bins back, and with
// the two one after the other the processor could not look far enough ahead
// to overlap them (about 1.5 times slower).
CVX_AVX2 void GainTally_AVX2(const uint8_t* s, const uint8_t* t, int width, int* counts) {
    int x = 0;
    if (width >= 32) {
        alignas(32) int32_t at[16];
        __m256i first, second;
        GainBins(s, t, first, second);
        for (x = 32;; x += 32) {
            _mm256_store_si256(reinterpret_cast<__m256i*>(at), first);
            _mm256_store_si256(reinterpret_cast<__m256i*>(at + 8), second);
            const bool more = x + 32 <= width;
            if (more) GainBins(s + x, t + x, first, second);
            CountEntries<16>(at, counts);
            if (!more) break;
        }
    }
    GainTally_Scalar(s + x, t + x, width - x, counts);
}

namespace {

// GainBins on 64 bytes of each row (32 samples), the samples left out
// picked by masks: a vector of sixteen bins for each half.
CVX_AVX512 inline void GainBins512(const uint8_t* s, const uint8_t* t, __m512i& first, __m512i& second) {
    const __m512i low = _mm512_set1_epi16(0x00FF);
    const __m512i floor64 = _mm512_set1_epi32(64), top = _mm512_set1_epi32(512);
    const __m512i tally = _mm512_mullo_epi32(
        _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7), _mm512_set1_epi32(kGainBins));
    const __m512i a = _mm512_and_si512(_mm512_loadu_si512(s), low);
    const __m512i b = _mm512_and_si512(_mm512_loadu_si512(t), low);
    const __m512i n = _mm512_add_epi16(_mm512_slli_epi16(b, 8), _mm512_srli_epi16(a, 1));
    // (The zero-masked forms with every lane set are the plain ones; the
    // plain intrinsics' undefined operand draws a false warning.)
    const __mmask16 all = 0xFFFF;
    __m512i bins[2];
    for (int h = 0; h < 2; h++) {
        const __m256i ah =
            h ? _mm512_maskz_extracti64x4_epi64(0xF, a, 1) : _mm512_maskz_extracti64x4_epi64(0xF, a, 0);
        const __m256i nh =
            h ? _mm512_maskz_extracti64x4_epi64(0xF, n, 1) : _mm512_maskz_extracti64x4_epi64(0xF, n, 0);
        const __m512i a32 = _mm512_maskz_cvtepu16_epi32(all, ah);
        const __m512i n32 = _mm512_maskz_cvtepu16_epi32(all, nh);
        const __m512i r = _mm512_maskz_cvttps_epi32(
            all, _mm512_div_ps(_mm512_maskz_cvtepi32_ps(all, n32), _mm512_maskz_cvtepi32_ps(all, a32)));
        const __mmask16 in = _mm512_cmpge_epi32_mask(a32, floor64) & _mm512_cmplt_epi32_mask(r, top);
        bins[h] = _mm512_add_epi32(_mm512_mask_mov_epi32(top, in, r), tally);
    }
    first = bins[0];
    second = bins[1];
}

}  // namespace

// GainTally_AVX2 on 32 samples (64 bytes of each row) a step.
CVX_AVX512 void GainTally_AVX512(const uint8_t* s, const uint8_t* t, int width, int* counts) {
    int x = 0;
    if (width >= 64) {
        alignas(64) int32_t at[32];
        __m512i first, second;
        GainBins512(s, t, first, second);
        for (x = 64;; x += 64) {
            _mm512_store_si512(at, first);
            _mm512_store_si512(at + 16, second);
            const bool more = x + 64 <= width;
            if (more) GainBins512(s + x, t + x, first, second);
            CountEntries<32>(at, counts);
            if (!more) break;
        }
    }
    GainTally_AVX2(s + x, t + x, width - x, counts);
}

GainTallyFn GainTally() {
    return KernelsUseAVX512() ? GainTally_AVX512 : KernelsUseAVX2() ? GainTally_AVX2 : GainTally_Scalar;
}
