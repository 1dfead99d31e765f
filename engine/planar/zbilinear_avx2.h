#pragma once
// The bilinear sampler's arithmetic eight positions at a time (AVX2), shared
// by the vector sampler and the fused warp figure of merit so that both give
// the plain form's bits: the same truncation, clamps (NaN to the low bound),
// multiply then add, no fused multiply-add.

#include <immintrin.h>

#include "engine/planar/zsample_filters.h"

namespace zbilin {

__attribute__((target("avx2"))) inline __m256 Lerp8(const float* q, __m256i ia, __m256i ib, __m256i ic,
                                                    __m256i id, __m256 fx, __m256 fy) {
    const __m256 a = _mm256_i32gather_ps(q, ia, 4), b = _mm256_i32gather_ps(q, ib, 4);
    const __m256 c = _mm256_i32gather_ps(q, ic, 4), d = _mm256_i32gather_ps(q, id, 4);
    const __m256 top = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(b, a), fx), a);
    const __m256 bot = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(d, c), fx), c);
    return _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(bot, top), fy), top);
}

// The pairs (q[a], q[a + 1]) and (q[b], q[b + 1]) as one 128-bit vector.
__attribute__((target("avx2"), always_inline)) inline __m128 TwoPairs(const float* q, int a, int b) {
    return _mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + a))),
                        reinterpret_cast<const __m64*>(q + b));
}

// Eight lanes of the pairs (q[k], q[k + 1]) at the offsets k: the low and
// high values, one 64-bit load a lane (cheaper than gathers on the machines seen).
__attribute__((target("avx2"), always_inline)) inline void Pairs8(const float* q, const int* k, __m256& lo,
                                                                  __m256& hi) {
    const __m256 x = _mm256_set_m128(TwoPairs(q, k[4], k[5]), TwoPairs(q, k[0], k[1]));
    const __m256 y = _mm256_set_m128(TwoPairs(q, k[6], k[7]), TwoPairs(q, k[2], k[3]));
    lo = _mm256_shuffle_ps(x, y, _MM_SHUFFLE(2, 0, 2, 0));
    hi = _mm256_shuffle_ps(x, y, _MM_SHUFFLE(3, 1, 3, 1));
}

// Lerp8 where every right neighbour is the next pixel (no lane clamped at the right edge).
__attribute__((target("avx2"))) inline __m256 LerpPairs8(const float* q, const int* ka, const int* kc,
                                                         __m256 fx, __m256 fy) {
    __m256 a, b, c, d;
    Pairs8(q, ka, a, b);
    Pairs8(q, kc, c, d);
    const __m256 top = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(b, a), fx), a);
    const __m256 bot = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(d, c), fx), c);
    return _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(bot, top), fy), top);
}

// A source's bounds and strides, broadcast once per call.
struct Consts {
    __m256 x0, y0, x1, y1, x1m1, y1m1, one;
    __m256i ox, oy, rs;
    const float* q0;
    long sps, rowFloats;
};

__attribute__((target("avx2"))) inline Consts MakeConsts(const ResampleData* s) {
    Consts k;
    k.x0 = _mm256_set1_ps(s->bounds[0]);
    k.y0 = _mm256_set1_ps(s->bounds[1]);
    k.x1 = _mm256_set1_ps(s->bounds[2]);
    k.y1 = _mm256_set1_ps(s->bounds[3]);
    k.one = _mm256_set1_ps(1.0f);
    k.x1m1 = _mm256_set1_ps(s->bounds[2] - 1.0f);
    k.y1m1 = _mm256_set1_ps(s->bounds[3] - 1.0f);
    k.ox = _mm256_set1_epi32(s->originX);
    k.oy = _mm256_set1_epi32(s->originY);
    k.rs = _mm256_set1_epi32(s->rowBytes / 4);
    k.q0 = s->pix;
    k.sps = s->planeStride;
    k.rowFloats = s->rowBytes / 4;
    return k;
}

template <int C>
struct Layout {
    static constexpr bool hasV = C == 2 || C == 4;
    static constexpr int values = C >= 3 ? 3 : 1;
    static constexpr int first = hasV ? 1 : 0;
};

// The sampler's outputs at eight positions: out[0] the validity, out[1 ..]
// the value planes. With Values 1 only the first value plane is sampled (for
// a source whose value planes hold the same bits, it stands for all).
// The plain form's clamp (lo unless v >= lo, so NaN gives lo; then hi above
// hi) where the result only feeds a truncation to int: max then min gives
// the same integer (only the sign of a zero can differ).
__attribute__((target("avx2"))) inline __m256i ClampToInt8(__m256 v, __m256 lo, __m256 hi) {
    return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(v, lo), hi));
}

template <int C, int Values>
__attribute__((target("avx2"))) inline void Sample8(const Consts& k, __m256 x, __m256 y, __m256* out) {
    using L = Layout<C>;
    const __m256 wx = _mm256_round_ps(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256 wy = _mm256_round_ps(y, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256 fx = _mm256_sub_ps(x, wx), fy = _mm256_sub_ps(y, wy);
    const __m256 inx =
        _mm256_and_ps(_mm256_cmp_ps(k.x0, wx, _CMP_LE_OQ), _mm256_cmp_ps(wx, k.x1, _CMP_LE_OQ));
    const __m256 in = _mm256_and_ps(
        inx, _mm256_and_ps(_mm256_cmp_ps(k.y0, wy, _CMP_LE_OQ), _mm256_cmp_ps(wy, k.y1, _CMP_LE_OQ)));
    const __m256 m = _mm256_and_ps(in, k.one);
    const __m256i xa = _mm256_sub_epi32(ClampToInt8(wx, k.x0, k.x1), k.ox);
    const __m256i ya = _mm256_mullo_epi32(_mm256_sub_epi32(ClampToInt8(wy, k.y0, k.y1), k.oy), k.rs);
    const __m256i yb =
        _mm256_mullo_epi32(_mm256_sub_epi32(ClampToInt8(_mm256_add_ps(wy, k.one), k.y0, k.y1), k.oy), k.rs);
    const __m256i ia = _mm256_add_epi32(ya, xa), ic = _mm256_add_epi32(yb, xa);
    // The right neighbour is the next pixel in every lane exactly when
    // x0 <= wx <= x1 - 1 (wx a whole number; NaN fails).
    const __m256 pairs =
        _mm256_and_ps(_mm256_cmp_ps(k.x0, wx, _CMP_LE_OQ), _mm256_cmp_ps(wx, k.x1m1, _CMP_LE_OQ));
    if (_mm256_movemask_ps(pairs) == 0xFF) {
        alignas(32) int ka[8], kc[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(ka), ia);
        _mm256_store_si256(reinterpret_cast<__m256i*>(kc), ic);
        // Offsets read back from memory: cheaper than the lane extracts the
        // compiler would otherwise make of them.
        asm volatile("" : : "r"(ka), "r"(kc) : "memory");
        out[0] = L::hasV ? _mm256_mul_ps(LerpPairs8(k.q0, ka, kc, fx, fy), m) : m;
        for (int v = 0; v < Values; v++)
            out[v + 1] = LerpPairs8(k.q0 + (L::first + v) * k.sps, ka, kc, fx, fy);
        return;
    }
    const __m256i xb = _mm256_sub_epi32(ClampToInt8(_mm256_add_ps(wx, k.one), k.x0, k.x1), k.ox);
    const __m256i ib = _mm256_add_epi32(ya, xb), id = _mm256_add_epi32(yb, xb);
    out[0] = L::hasV ? _mm256_mul_ps(Lerp8(k.q0, ia, ib, ic, id, fx, fy), m) : m;
    for (int v = 0; v < Values; v++)
        out[v + 1] = Lerp8(k.q0 + (L::first + v) * k.sps, ia, ib, ic, id, fx, fy);
}

}  // namespace zbilin
