// The single-form pixel kernels (AVX, 128-bit integer and 256-bit float
// registers).
#include "engine/platform/pixel_kernels.h"

#include <immintrin.h>

#include <cmath>
#include <cstdint>

namespace {

// Works through pixel rows in vector blocks and returns or stores the reduced result. Most kernels
// finish the last few elements with a scalar loop that continues from the index and running total
// the vector loop left behind; RGBAFilter and BWFilter have no such tail and load whole blocks
// past n instead. Sample differences and products are widened to 32-bit lanes before they are
// added, then the lanes are folded into one total. No state survives a call.
inline __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline int AbsDiff(int a, int b) { return a > b ? a - b : b - a; }
// Swaps the 64-bit halves, then neighbouring lanes: 1, 2, 3, 4 becomes 4, 6, 4, 6 and then 10. The
// total wraps modulo 2^32.
inline uint32_t Sum32(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}
inline uint32_t Sum64(__m128i v) {
    return static_cast<uint32_t>(_mm_cvtsi128_si64(v) + _mm_extract_epi64(v, 1));
}
// |a - b| of unsigned 16-bit lanes as the larger minus the smaller.
inline __m128i AbsDiffU16(__m128i a, __m128i b) {
    // Saturation turns the negative direction into 0, so the OR keeps the other one: 5 and 9 give
    // 0 | 4 = 4.
    return _mm_or_si128(_mm_subs_epu16(a, b), _mm_subs_epu16(b, a));
}
// Adds the eight 16-bit lanes of v into four 32-bit lanes of acc.
inline __m128i Widen16Add(__m128i acc, __m128i v) {
    const __m128i z = _mm_setzero_si128();
    return _mm_add_epi32(acc, _mm_add_epi32(_mm_unpacklo_epi16(v, z), _mm_unpackhi_epi16(v, z)));
}

}  // namespace

void hexazero(unsigned short* p, int n) {
    int i = 0;
    // The aligned stores below fault on an address that is not a multiple of 32. A p lying 20
    // bytes past such a boundary takes 6 single stores first.
    for (; i < n && (reinterpret_cast<uintptr_t>(p + i) & 31); i++) p[i] = 0;
    const __m256i z = _mm256_setzero_si256();
    for (; i + 32 <= n; i += 32) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(p + i), z);
        _mm256_store_si256(reinterpret_cast<__m256i*>(p + i + 16), z);
    }
    for (; i < n; i++) p[i] = 0;
}

float hexaAmp(float* out, const short* gx, const short* gy, int n) {
    // Magnitudes are never negative, so zero is a neutral start and also the result for an empty
    // row.
    __m256 best = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i x = Load(gx + i), y = Load(gy + i);
        __m256 fx = _mm256_cvtepi32_ps(
            _mm256_set_m128i(_mm_cvtepi16_epi32(_mm_srli_si128(x, 8)), _mm_cvtepi16_epi32(x)));
        __m256 fy = _mm256_cvtepi32_ps(
            _mm256_set_m128i(_mm_cvtepi16_epi32(_mm_srli_si128(y, 8)), _mm_cvtepi16_epi32(y)));
        __m256 v = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(fx, fx), _mm256_mul_ps(fy, fy)));
        _mm256_storeu_ps(out + i, v);
        best = _mm256_max_ps(best, v);
    }
    // Folds eight lanes to four, two and one; the tail then carries on from that maximum.
    __m128 m = _mm_max_ps(_mm256_castps256_ps128(best), _mm256_extractf128_ps(best, 1));
    m = _mm_max_ps(m, _mm_movehl_ps(m, m));
    m = _mm_max_ss(m, _mm_shuffle_ps(m, m, 1));
    float top = _mm_cvtss_f32(m);
    for (; i < n; i++) {
        float x = gx[i], y = gy[i];
        float xx = x * x, yy = y * y;
        float v = std::sqrt(xx + yy);
        out[i] = v;
        if (v > top) top = v;
    }
    return top;
}

int Sad(const LoPix* a, const LoPix* b, int n) {
    if (n <= 0) return 0;
    const uint8_t* pa = reinterpret_cast<const uint8_t*>(a);
    const uint8_t* pb = reinterpret_cast<const uint8_t*>(b);
    // Counts bytes, so a block may end inside a pixel: 6 pixels are 18 bytes, one block and 2 tail
    // bytes.
    const int bytes = 3 * n;
    __m128i acc = _mm_setzero_si128();
    int i = 0;
    for (; i + 16 <= bytes; i += 16) acc = _mm_add_epi64(acc, _mm_sad_epu8(Load(pa + i), Load(pb + i)));
    uint32_t sum = Sum64(acc);
    for (; i < bytes; i++) sum += AbsDiff(pa[i], pb[i]);
    return static_cast<int>(sum);
}

int SadPix(const Pixel* a, const Pixel* b, int n) {
    // Clears the fourth lane of each pixel, so alpha differences never reach the sum.
    const __m128i rgb = _mm_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0);
    __m128i acc = _mm_setzero_si128();
    int i = 0;
    for (; i + 2 <= n; i += 2)
        acc = Widen16Add(acc, _mm_and_si128(AbsDiffU16(Load(a + i), Load(b + i)), rgb));
    uint32_t sum = Sum32(acc);
    for (; i < n; i++) sum += AbsDiff(a[i].r, b[i].r) + AbsDiff(a[i].g, b[i].g) + AbsDiff(a[i].b, b[i].b);
    return static_cast<int>(sum);
}

int SymPix(const Pixel* a, const Pixel* b, int n) {
    const __m128i rgb = _mm_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0);
    __m128i acc = _mm_setzero_si128();
    int i = 0;
    // With n = 5, the first step loads b[3] and b[4] and swaps them to face a[0] and a[1]; the
    // tail pairs a[4] with b[0].
    for (; i + 2 <= n; i += 2) {
        // b[n - 2 - i], b[n - 1 - i] with the two pixels swapped.
        __m128i m = _mm_shuffle_epi32(Load(b + n - 2 - i), 0x4E);
        acc = Widen16Add(acc, _mm_and_si128(AbsDiffU16(Load(a + i), m), rgb));
    }
    uint32_t sum = Sum32(acc);
    for (; i < n; i++) {
        const Pixel& m = b[n - 1 - i];
        sum += AbsDiff(a[i].r, m.r) + AbsDiff(a[i].g, m.g) + AbsDiff(a[i].b, m.b);
    }
    return static_cast<int>(sum);
}

void RGBAFilter(const Pixel* p, const Pixel* w, int n, unsigned f, Pixel* out) {
    const __m128i z = _mm_setzero_si128();
    __m128i acc = z;
    // An odd n also reads element n of both p and w: n = 3 uses pixels 0 to 3.
    for (int i = 0; i < n; i += 2) {
        // Each product is truncated before summing: 40000 with weight 32768 adds 20000.
        __m128i v = _mm_mulhi_epu16(Load(p + i), Load(w + i));
        // Adding the low and high halves lines up the two pixels by channel, so each lane stays
        // one channel's sum.
        acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_unpacklo_epi16(v, z), _mm_unpackhi_epi16(v, z)));
    }
    __m128i s = _mm_srli_epi32(_mm_mullo_epi32(acc, _mm_set1_epi32(static_cast<int>(f))), 16);
    // Keep the low 16 bits of each 32-bit lane.
    s = _mm_shuffle_epi8(s, _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), s);
}

int BWFilter(const unsigned short* v, const unsigned short* w, int n) {
    __m128i acc = _mm_setzero_si128();
    // Lane order does not matter here because Sum32 adds them all. n = 10 reads 16 values from
    // each input.
    for (int i = 0; i < n; i += 8) acc = Widen16Add(acc, _mm_mulhi_epu16(Load(v + i), Load(w + i)));
    return static_cast<int>(Sum32(acc));
}

void MakeGray(const Pixel* p, unsigned short* g, int n) {
    // madd on samples offset by -32768 (so that they are signed) with weights
    // 1, 2, 1, 0 gives r + 2g + b - 4 * 32768 exactly.
    const __m128i m = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i wts = _mm_setr_epi16(1, 2, 1, 0, 1, 2, 1, 0);
    // The weights add up to 4, so the offset to undo is four times 32768.
    const __m128i bias = _mm_set1_epi32(4 * 32768);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i s[4];
        for (int k = 0; k < 4; k++) s[k] = _mm_madd_epi16(_mm_xor_si128(Load(p + i + 2 * k), m), wts);
        // hadd joins each pixel's r + 2g and b parts. For 100, 200, 300 the bias restores 800, and
        // the shift gives 200.
        __m128i lo = _mm_srli_epi32(_mm_add_epi32(_mm_hadd_epi32(s[0], s[1]), bias), 2);
        __m128i hi = _mm_srli_epi32(_mm_add_epi32(_mm_hadd_epi32(s[2], s[3]), bias), 2);
        // The largest value is (4 * 65535) >> 2 = 65535, so the unsigned pack never clamps.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(g + i), _mm_packus_epi32(lo, hi));
    }
    for (; i < n; i++) g[i] = static_cast<uint16_t>((p[i].r + 2 * p[i].g + p[i].b) >> 2);
}
