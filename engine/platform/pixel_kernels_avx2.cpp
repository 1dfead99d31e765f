// The _AVX2 forms of the paired pixel kernels; this file alone is compiled with
// -mavx2 (see CMakeLists.txt).
#define PIXEL_FORM_WIDE 1
#include "engine/platform/pixel_kernels_forms.h"

// SadPix on 256-bit registers: four pixels a step, alpha masked out, the
// 16-bit differences widened into 32-bit sums that wrap as the scalar sum.
int SadPix_AVX2(const Pixel* a, const Pixel* b, int n) {
    const __m256i rgb = _mm256_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0);
    const __m256i z = _mm256_setzero_si256();
    __m256i acc = z;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        const __m256i d = _mm256_and_si256(_mm256_or_si256(_mm256_subs_epu16(va, vb), _mm256_subs_epu16(vb, va)), rgb);
        acc = _mm256_add_epi32(acc, _mm256_add_epi32(_mm256_unpacklo_epi16(d, z), _mm256_unpackhi_epi16(d, z)));
    }
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    uint32_t sum = static_cast<uint32_t>(_mm_cvtsi128_si32(s));
    for (; i < n; i++) {
        const auto diff = [](int x, int y) { return x > y ? x - y : y - x; };
        sum += diff(a[i].r, b[i].r) + diff(a[i].g, b[i].g) + diff(a[i].b, b[i].b);
    }
    return static_cast<int>(sum);
}

void LancSpread_AVX2(const short* w, int n, short* out) {
    // Each group of 8 taps as the two weight vectors LancMult_AVX2 makes of
    // it with its permutes: taps (0, 1) and (2, 3), then (4, 5) and (6, 7),
    // each pair repeated over the four channels.
    const __m256i lowPairs = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    const __m256i highPairs = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
    for (int i = 0, g = 0; i < n; i += 8, g++) {
        const __m256i wv = _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i)));
        Store(out + 32 * g, _mm256_permutevar8x32_epi32(wv, lowPairs));
        Store(out + 32 * g + 16, _mm256_permutevar8x32_epi32(wv, highPairs));
    }
}

void LancMultBlockSpread_AVX2(const Pixel* p, int n, const short* w, ptrdiff_t wColStep, ptrdiff_t wRowStep,
                              int cols, int rows, Pixel* out, ptrdiff_t outStride) {
    // LancMultBlock_AVX2 without the two permutes per group and output: the
    // same pairs, multiplies and wrapping sums.
    const VI m = Set16(0x8000);
    const int groups = (n + 7) / 8;
    auto interleave = [&](int g, int h) {
        const __m256i px = Xor(Load(p + 8 * g + 4 * h), m);
        return _mm256_unpacklo_epi16(px, _mm256_srli_si256(px, 8));
    };
    constexpr int kMaxGroups = 8;  // 64 taps kept interleaved
    __m256i il[2 * kMaxGroups];
    const bool kept = groups <= kMaxGroups;
    if (kept)
        for (int g = 0; g < groups; g++)
            for (int h = 0; h < 2; h++) il[2 * g + h] = interleave(g, h);
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < cols; x++) {
            const short* wt = w + y * wRowStep + x * wColStep;
            __m256i acc = _mm256_setzero_si256();
            for (int g = 0; g < groups; g++) {
                const __m256i lo = kept ? il[2 * g] : interleave(g, 0);
                const __m256i hi = kept ? il[2 * g + 1] : interleave(g, 1);
                acc = _mm256_add_epi32(acc, _mm256_madd_epi16(lo, Load(wt + 32 * g)));
                acc = _mm256_add_epi32(acc, _mm256_madd_epi16(hi, Load(wt + 32 * g + 16)));
            }
            const __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
            __m128i v = _mm_packs_epi32(_mm_srai_epi32(sum, 14), sum);
            v = _mm_xor_si128(v, _mm_set1_epi16(static_cast<short>(0x8000)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + y * outStride + x), v);
        }
}
