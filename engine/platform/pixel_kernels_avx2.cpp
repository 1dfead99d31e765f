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
