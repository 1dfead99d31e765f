// Areal tracking's row reduction and block score, plain and in vector forms.

#include "engine/autotrack/areal_kernels.h"

#include <immintrin.h>

#include <cstdlib>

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

int64_t BlockSad_Scalar(const LoPix* t, int tstride, const LoPix* s, int sstride, int n, int rows,
                        int64_t limit) {
    const int bytes = n < 16 ? 0 : 48 * (n / 16);
    int64_t score = 0;
    for (int r = 0; r < rows && score < limit; r++) {
        const uint8_t* a = reinterpret_cast<const uint8_t*>(t + ptrdiff_t(r) * tstride);
        const uint8_t* b = reinterpret_cast<const uint8_t*>(s + ptrdiff_t(r) * sstride);
        uint32_t sum = 0;
        for (int i = 0; i < bytes; i++) sum += uint32_t(std::abs(int(a[i]) - int(b[i])));
        score += sum;
    }
    return score;
}

int64_t BlockSad_AVX(const LoPix* t, int tstride, const LoPix* s, int sstride, int n, int rows,
                     int64_t limit) {
    const int bytes = n < 16 ? 0 : 48 * (n / 16);
    int64_t score = 0;
    for (int r = 0; r < rows && score < limit; r++) {
        const uint8_t* a = reinterpret_cast<const uint8_t*>(t + ptrdiff_t(r) * tstride);
        const uint8_t* b = reinterpret_cast<const uint8_t*>(s + ptrdiff_t(r) * sstride);
        __m128i acc = _mm_setzero_si128();
        for (int i = 0; i < bytes; i += 16)
            acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))));
        score += _mm_cvtsi128_si64(acc) + _mm_extract_epi64(acc, 1);
    }
    return score;
}

#define CVX_AVX2 __attribute__((target("avx2")))

CVX_AVX2 int64_t BlockSad_AVX2(const LoPix* t, int tstride, const LoPix* s, int sstride, int n, int rows,
                               int64_t limit) {
    const int bytes = n < 16 ? 0 : 48 * (n / 16);
    int64_t score = 0;
    for (int r = 0; r < rows && score < limit; r++) {
        const uint8_t* a = reinterpret_cast<const uint8_t*>(t + ptrdiff_t(r) * tstride);
        const uint8_t* b = reinterpret_cast<const uint8_t*>(s + ptrdiff_t(r) * sstride);
        __m256i wide = _mm256_setzero_si256();
        int i = 0;
        for (; i + 32 <= bytes; i += 32)
            wide = _mm256_add_epi64(
                wide, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i)),
                                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i))));
        __m128i acc = _mm_add_epi64(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1));
        if (i < bytes)
            acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))));
        score += _mm_cvtsi128_si64(acc) + _mm_extract_epi64(acc, 1);
    }
    return score;
}

BlockSadFn BlockSad() { return KernelsUseAVX2() ? BlockSad_AVX2 : BlockSad_AVX; }
