#include "engine/autotrack/blip_filters.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "engine/autotrack/blip_access.h"
#include "engine/autotrack/ring_sum.h"
#include "engine/autotrack/track_log.h"
#include "engine/images/easy_dib.h"
#include "engine/platform/kernel_dispatch.h"
#include "engine/platform/loggia.h"
#include "engine/platform/memhooks.h"
#include "engine/platform/pixel_kernels.h"
#include "engine/scenedb/cvxi.h"

Matrix cogen;

namespace {

// Beyond this nominal size the tap count and the array length would leave int.
constexpr int kLargestGaussSize = 1 << 20;

int RoundUp8(int n) { return (n + 7) & ~7; }

bool UsableImage(const BWImage* image) {
    return image && image->pixels && image->width > 0 && image->height > 0 && image->stride >= image->width;
}

void RowFilter(bool avx2, uint16_t* d, const uint16_t* const* rows, const uint16_t* f, int taps, int n) {
    if (avx2)
        hexafilter_AVX2(d, rows, f, taps, n);
    else
        hexafilter_AVX(d, rows, f, taps, n);
}

#define CVX_AVX2 __attribute__((target("avx2")))

// Output rows the vertical pass makes at once: each ring row it loads serves
// four of them, so the pass reads the ring (larger than the first-level
// cache for the wide kernels) a quarter as often as row by row.
constexpr int kVerticalRows = 4;

// The accumulators of four output rows over V vectors of 16 columns, as
// named values so that they stay in registers.
template <int V>
struct VerticalAcc {
    __m256i a0, a1, a2, a3;  // first vector of rows 0-3
    __m256i b0, b1, b2, b3;  // second vector (V == 2)
};

// Input row j (x, y its V vectors) adds tap j - b to output rows b0 .. b1.
// tapv holds those taps in input-row order, kVerticalRows vectors a row (tap
// j - b at kVerticalRows j + b): no tap is loaded twice, which would tempt
// the compiler to keep taps in registers across rows and spill the sums.
template <int B0, int B1, int V>
CVX_AVX2 inline void VerticalStep(VerticalAcc<V>& s, __m256i x, __m256i y, const __m256i* tapv, int j) {
#define CVX_VSTEP(B, A, C)                                                 \
    if (B0 <= B && B <= B1) {                                              \
        const __m256i t = _mm256_load_si256(tapv + kVerticalRows * j + B); \
        s.A = _mm256_add_epi16(s.A, _mm256_mulhi_epu16(t, x));             \
        if (V == 2) s.C = _mm256_add_epi16(s.C, _mm256_mulhi_epu16(t, y)); \
    }
    CVX_VSTEP(0, a0, b0)
    CVX_VSTEP(1, a1, b1)
    CVX_VSTEP(2, a2, b2)
    CVX_VSTEP(3, a3, b3)
#undef CVX_VSTEP
}

template <int V>
CVX_AVX2 inline void VerticalColumns(uint16_t* const* d, const uint16_t* const* rows, const __m256i* tapv,
                                     int taps, int i) {
    VerticalAcc<V> s;
    s.a0 = s.a1 = s.a2 = s.a3 = s.b0 = s.b1 = s.b2 = s.b3 = _mm256_setzero_si256();
#define CVX_VLOAD(J)                                                  \
    const __m256i* p = reinterpret_cast<const __m256i*>(rows[J] + i); \
    const __m256i x = _mm256_loadu_si256(p), y = V == 2 ? _mm256_loadu_si256(p + 1) : x;
    {
        CVX_VLOAD(0)
        VerticalStep<0, 0, V>(s, x, y, tapv, 0);
    }
    {
        CVX_VLOAD(1)
        VerticalStep<0, 1, V>(s, x, y, tapv, 1);
    }
    {
        CVX_VLOAD(2)
        VerticalStep<0, 2, V>(s, x, y, tapv, 2);
    }
    for (int j = 3; j < taps; j++) {
        CVX_VLOAD(j)
        VerticalStep<0, 3, V>(s, x, y, tapv, j);
    }
    {
        CVX_VLOAD(taps)
        VerticalStep<1, 3, V>(s, x, y, tapv, taps);
    }
    {
        CVX_VLOAD(taps + 1)
        VerticalStep<2, 3, V>(s, x, y, tapv, taps + 1);
    }
    {
        CVX_VLOAD(taps + 2)
        VerticalStep<3, 3, V>(s, x, y, tapv, taps + 2);
    }
#undef CVX_VLOAD
    const __m256i first[4] = {s.a0, s.a1, s.a2, s.a3}, second[4] = {s.b0, s.b1, s.b2, s.b3};
    for (int b = 0; b < kVerticalRows; b++) {
        __m256i* o = reinterpret_cast<__m256i*>(d[b] + i);
        _mm256_storeu_si256(o, first[b]);
        if (V == 2) _mm256_storeu_si256(o + 1, second[b]);
    }
}

// d[b][i] = sum over k < taps of (f[k] * rows[b + k][i]) >> 16 for the four
// rows b, wrapping: hexafilter of each row, its products added in another
// order (exact in 16-bit wrapping sums). tapv as VerticalStep has it; taps is
// at least 3.
CVX_AVX2 void VerticalFour(uint16_t* const* d, const uint16_t* const* rows, const __m256i* tapv,
                           const uint16_t* f, int taps, int n) {
    int i = 0;
    for (; i + 32 <= n; i += 32) VerticalColumns<2>(d, rows, tapv, taps, i);
    for (; i + 16 <= n; i += 16) VerticalColumns<1>(d, rows, tapv, taps, i);
    for (; i < n; i++)
        for (int b = 0; b < kVerticalRows; b++) {
            unsigned a = 0;
            for (int k = 0; k < taps; k++) a += (unsigned(f[k]) * rows[b + k][i]) >> 16;
            d[b][i] = static_cast<uint16_t>(a);
        }
}

// One tap's products of the eight source vectors at p added in.
CVX_AVX2 inline void EightProducts(__m256i& a0, __m256i& a1, __m256i& a2, __m256i& a3, __m256i& a4,
                                   __m256i& a5, __m256i& a6, __m256i& a7, __m256i t, const __m256i* p) {
    a0 = _mm256_add_epi16(a0, _mm256_mulhi_epu16(t, _mm256_loadu_si256(p)));
    a1 = _mm256_add_epi16(a1, _mm256_mulhi_epu16(t, _mm256_loadu_si256(p + 1)));
    a2 = _mm256_add_epi16(a2, _mm256_mulhi_epu16(t, _mm256_loadu_si256(p + 2)));
    a3 = _mm256_add_epi16(a3, _mm256_mulhi_epu16(t, _mm256_loadu_si256(p + 3)));
    a4 = _mm256_add_epi16(a4, _mm256_mulhi_epu16(t, _mm256_loadu_si256(p + 4)));
    a5 = _mm256_add_epi16(a5, _mm256_mulhi_epu16(t, _mm256_loadu_si256(p + 5)));
    a6 = _mm256_add_epi16(a6, _mm256_mulhi_epu16(t, _mm256_loadu_si256(p + 6)));
    a7 = _mm256_add_epi16(a7, _mm256_mulhi_epu16(t, _mm256_loadu_si256(p + 7)));
}

// d[i] = sum over k < taps of (f[k] * src[i + k]) >> 16, wrapping: hexafilter
// on the shifted rows of one source row, eight vectors a turn (one tap load
// serves eight products). Taps k and k + 16 read the same source vectors one
// place apart, so a pair of them loads nine vectors for sixteen products
// instead of sixteen: the pass is bound by its loads, about half of which
// cross a cache line. Each loaded vector is held in a register for both of
// its products (left to itself the compiler loads it again for the second).
// taph holds tap k broadcast at k.
CVX_AVX2 void HorizontalRow(uint16_t* d, const uint16_t* src, const __m256i* taph, const uint16_t* f,
                            int taps, int n) {
    // Taps 0 .. pairs - 1 go with taps 16 .. 16 + pairs - 1; the rest alone.
    const int pairs = std::max(std::min(16, taps - 16), 0);
    int i = 0;
    for (; i + 128 <= n; i += 128) {
        __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
        for (int k = 0; k < pairs; k++) {
            const __m256i t = _mm256_load_si256(taph + k), u = _mm256_load_si256(taph + k + 16);
            const __m256i* p = reinterpret_cast<const __m256i*>(src + i + k);
            __m256i x = _mm256_loadu_si256(p), y = _mm256_loadu_si256(p + 1), z = _mm256_loadu_si256(p + 2);
            asm("" : "+x"(x), "+x"(y), "+x"(z));
            // Sum v takes tap k of vector v and tap k + 16 of vector v + 1.
#define CVX_PAIR(A, X, Y) \
    A = _mm256_add_epi16(A, _mm256_add_epi16(_mm256_mulhi_epu16(t, X), _mm256_mulhi_epu16(u, Y)))
#define CVX_NEXT(X, V)               \
    X = _mm256_loadu_si256(p + (V)); \
    asm("" : "+x"(X))
            CVX_PAIR(a0, x, y);
            CVX_NEXT(x, 3);
            CVX_PAIR(a1, y, z);
            CVX_NEXT(y, 4);
            CVX_PAIR(a2, z, x);
            CVX_NEXT(z, 5);
            CVX_PAIR(a3, x, y);
            CVX_NEXT(x, 6);
            CVX_PAIR(a4, y, z);
            CVX_NEXT(y, 7);
            CVX_PAIR(a5, z, x);
            CVX_NEXT(z, 8);
            CVX_PAIR(a6, x, y);
            CVX_PAIR(a7, y, z);
#undef CVX_NEXT
#undef CVX_PAIR
        }
        for (int k = pairs; k < std::min(taps, 16); k++)
            EightProducts(a0, a1, a2, a3, a4, a5, a6, a7, _mm256_load_si256(taph + k),
                          reinterpret_cast<const __m256i*>(src + i + k));
        for (int k = 16 + pairs; k < taps; k++)
            EightProducts(a0, a1, a2, a3, a4, a5, a6, a7, _mm256_load_si256(taph + k),
                          reinterpret_cast<const __m256i*>(src + i + k));
        __m256i* o = reinterpret_cast<__m256i*>(d + i);
        _mm256_storeu_si256(o, a0);
        _mm256_storeu_si256(o + 1, a1);
        _mm256_storeu_si256(o + 2, a2);
        _mm256_storeu_si256(o + 3, a3);
        _mm256_storeu_si256(o + 4, a4);
        _mm256_storeu_si256(o + 5, a5);
        _mm256_storeu_si256(o + 6, a6);
        _mm256_storeu_si256(o + 7, a7);
    }
    for (; i + 16 <= n; i += 16) {
        __m256i a = _mm256_setzero_si256();
        for (int k = 0; k < taps; k++)
            a = _mm256_add_epi16(
                a, _mm256_mulhi_epu16(_mm256_load_si256(taph + k),
                                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + k))));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), a);
    }
    for (; i < n; i++) {
        unsigned a = 0;
        for (int k = 0; k < taps; k++) a += (unsigned(f[k]) * src[i + k]) >> 16;
        d[i] = static_cast<uint16_t>(a);
    }
}

#define CVX_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl")))

// The 512-bit forms read the AVX2 forms' 16-lane tap vectors, each loaded
// into both halves of a register (a load, no shuffle), so the tables serve
// every form. (The zero-masked intrinsic with every lane set is the plain
// broadcast; the plain intrinsic's undefined operand draws a false warning.)
CVX_AVX512 inline __m512i Tap512(const __m256i* t) {
    return _mm512_maskz_broadcast_i64x4(__mmask8(0xFF), _mm256_load_si256(t));
}

// The lanes of a last part vector of r < 32 elements.
inline __mmask32 FirstLanes(int r) { return static_cast<__mmask32>((uint32_t(1) << r) - 1); }

template <int V>
struct VerticalAcc512 {
    __m512i a0, a1, a2, a3;  // first vector of rows 0-3
    __m512i b0, b1, b2, b3;  // second vector (V == 2)
};

// VerticalStep on 32 columns a vector.
template <int B0, int B1, int V>
CVX_AVX512 inline void VerticalStep512(VerticalAcc512<V>& s, __m512i x, __m512i y, const __m256i* tapv,
                                       int j) {
#define CVX_VSTEP(B, A, C)                                                 \
    if (B0 <= B && B <= B1) {                                              \
        const __m512i t = Tap512(tapv + kVerticalRows * j + B);            \
        s.A = _mm512_add_epi16(s.A, _mm512_mulhi_epu16(t, x));             \
        if (V == 2) s.C = _mm512_add_epi16(s.C, _mm512_mulhi_epu16(t, y)); \
    }
    CVX_VSTEP(0, a0, b0)
    CVX_VSTEP(1, a1, b1)
    CVX_VSTEP(2, a2, b2)
    CVX_VSTEP(3, a3, b3)
#undef CVX_VSTEP
}

// VerticalColumns on 32 columns a vector; with a mask (V == 1 only) the
// lanes outside it are neither read nor written.
template <int V, bool Masked>
CVX_AVX512 inline void VerticalColumns512(uint16_t* const* d, const uint16_t* const* rows,
                                          const __m256i* tapv, int taps, int i, __mmask32 m) {
    static_assert(V == 1 || !Masked, "only a single vector is masked");
    VerticalAcc512<V> s;
    s.a0 = s.a1 = s.a2 = s.a3 = s.b0 = s.b1 = s.b2 = s.b3 = _mm512_setzero_si512();
#define CVX_VLOAD(J)                                                                   \
    const uint16_t* p = rows[J] + i;                                                   \
    const __m512i x = Masked ? _mm512_maskz_loadu_epi16(m, p) : _mm512_loadu_si512(p); \
    const __m512i y = V == 2 ? _mm512_loadu_si512(p + 32) : x;
    {
        CVX_VLOAD(0)
        VerticalStep512<0, 0, V>(s, x, y, tapv, 0);
    }
    {
        CVX_VLOAD(1)
        VerticalStep512<0, 1, V>(s, x, y, tapv, 1);
    }
    {
        CVX_VLOAD(2)
        VerticalStep512<0, 2, V>(s, x, y, tapv, 2);
    }
    for (int j = 3; j < taps; j++) {
        CVX_VLOAD(j)
        VerticalStep512<0, 3, V>(s, x, y, tapv, j);
    }
    {
        CVX_VLOAD(taps)
        VerticalStep512<1, 3, V>(s, x, y, tapv, taps);
    }
    {
        CVX_VLOAD(taps + 1)
        VerticalStep512<2, 3, V>(s, x, y, tapv, taps + 1);
    }
    {
        CVX_VLOAD(taps + 2)
        VerticalStep512<3, 3, V>(s, x, y, tapv, taps + 2);
    }
#undef CVX_VLOAD
    const __m512i first[4] = {s.a0, s.a1, s.a2, s.a3}, second[4] = {s.b0, s.b1, s.b2, s.b3};
    for (int b = 0; b < kVerticalRows; b++) {
        uint16_t* o = d[b] + i;
        if (Masked) {
            _mm512_mask_storeu_epi16(o, m, first[b]);
        } else {
            _mm512_storeu_si512(o, first[b]);
            if (V == 2) _mm512_storeu_si512(o + 32, second[b]);
        }
    }
}

// VerticalFour on 512-bit vectors; the last part vector masked.
CVX_AVX512 void VerticalFour512(uint16_t* const* d, const uint16_t* const* rows, const __m256i* tapv,
                                int taps, int n) {
    int i = 0;
    for (; i + 64 <= n; i += 64) VerticalColumns512<2, false>(d, rows, tapv, taps, i, 0);
    for (; i + 32 <= n; i += 32) VerticalColumns512<1, false>(d, rows, tapv, taps, i, 0);
    if (i < n) VerticalColumns512<1, true>(d, rows, tapv, taps, i, FirstLanes(n - i));
}

// The across pass's vector of 32 outputs from three vectors of its source,
// A, B and C (the source from the first output's first tap on, then 32 and
// 64 samples on). Every tap's source is one unaligned load away, but most
// such loads cross a cache line, and the pass waits on them: here the
// source from 8 q samples on is a move of whole lanes between two of A, B
// and C, and from 8 q + r on a byte shift within lanes between that and the
// source 8 (q + 1) on. Three taps of every eight still load their source,
// so that the loads and the shifts share the work: across a 1920 x 1080
// frame 17 taps take 0.21 ms so, 0.30 with every tap's source loaded and
// 0.24 with none; 31 taps 0.47, 0.52 and 0.47 (a test program's minima).
constexpr int kLoadedTaps = 0x54;  // r = 2, 4 and 6 of each eight

template <int Q>
CVX_AVX512 inline __m512i SourceFrom8(__m512i A, __m512i B, __m512i C) {
    static_assert(Q >= 0 && Q <= 8);
    if constexpr (Q == 0)
        return A;
    else if constexpr (Q < 4)
        return _mm512_maskz_alignr_epi32(__mmask16(0xFFFF), B, A, 4 * Q);
    else if constexpr (Q == 4)
        return B;
    else if constexpr (Q < 8)
        return _mm512_maskz_alignr_epi32(__mmask16(0xFFFF), C, B, 4 * (Q - 4));
    else
        return C;
}

template <int Taps, int Q, int R>
CVX_AVX512 inline void ShiftedTap(const uint16_t* s, const __m512i* t, __m512i lo, __m512i hi, __m512i& even,
                                  __m512i& odd) {
    constexpr int k = 8 * Q + R;
    if constexpr (k < Taps) {
        __m512i v;
        if constexpr (R == 0)
            v = lo;
        else if constexpr (kLoadedTaps >> R & 1)
            v = _mm512_loadu_si512(s + k);
        else
            v = _mm512_alignr_epi8(hi, lo, 2 * R);
        // Two sums, so that a tap's add does not wait on the one before.
        if constexpr (R % 2 == 0)
            even = _mm512_add_epi16(even, _mm512_mulhi_epu16(t[k], v));
        else
            odd = _mm512_add_epi16(odd, _mm512_mulhi_epu16(t[k], v));
    }
}

template <int Taps, int Q>
CVX_AVX512 inline void ShiftedTaps(const uint16_t* s, const __m512i* t, __m512i A, __m512i B, __m512i C,
                                   __m512i& even, __m512i& odd) {
    if constexpr (8 * Q < Taps) {
        const __m512i lo = SourceFrom8<Q>(A, B, C), hi = SourceFrom8<Q + 1>(A, B, C);
        ShiftedTap<Taps, Q, 0>(s, t, lo, hi, even, odd);
        ShiftedTap<Taps, Q, 1>(s, t, lo, hi, even, odd);
        ShiftedTap<Taps, Q, 2>(s, t, lo, hi, even, odd);
        ShiftedTap<Taps, Q, 3>(s, t, lo, hi, even, odd);
        ShiftedTap<Taps, Q, 4>(s, t, lo, hi, even, odd);
        ShiftedTap<Taps, Q, 5>(s, t, lo, hi, even, odd);
        ShiftedTap<Taps, Q, 6>(s, t, lo, hi, even, odd);
        ShiftedTap<Taps, Q, 7>(s, t, lo, hi, even, odd);
        ShiftedTaps<Taps, Q + 1>(s, t, A, B, C, even, odd);
    }
}

// The across pass of an odd Taps (up to 63) from output 0 on, a vector at
// a time while its source vectors lie within the row's n + Taps - 1
// samples; returns the outputs made.
template <int Taps>
CVX_AVX512 int HorizontalShifted512(uint16_t* d, const uint16_t* src, const __m256i* taph, int n) {
    static_assert(Taps % 2 == 1 && Taps < 64);
    constexpr int kSources = Taps < 32 ? 2 : 3;
    const int samples = n + Taps - 1;
    // The taps whole in memory: a broadcast from the tables each time is a
    // load and a shuffle.
    __m512i t[Taps];
    for (int k = 0; k < Taps; k++) t[k] = Tap512(taph + k);
    int i = 0;
    for (; i + 32 <= n && i + 32 * kSources <= samples; i += 32) {
        const uint16_t* s = src + i;
        const __m512i A = _mm512_loadu_si512(s), B = _mm512_loadu_si512(s + 32);
        const __m512i C = kSources == 3 ? _mm512_loadu_si512(s + 64) : B;
        __m512i even = _mm512_setzero_si512(), odd = even;
        ShiftedTaps<Taps, 0>(s, t, A, B, C, even, odd);
        _mm512_storeu_si512(d + i, _mm512_add_epi16(even, odd));
    }
    return i;
}

using ShiftedForm = int (*)(uint16_t*, const uint16_t*, const __m256i*, int);

// Entry taps / 2 for an odd tap count.
struct ShiftedForms {
    static constexpr int kCount = 32;
    ShiftedForm at[kCount];
};

template <size_t... I>
constexpr ShiftedForms MakeShiftedForms(std::index_sequence<I...>) {
    return {{&HorizontalShifted512<2 * int(I) + 1>...}};
}

constexpr ShiftedForms kShiftedForms = MakeShiftedForms(std::make_index_sequence<ShiftedForms::kCount>{});

// HorizontalRow on 512-bit vectors: the shifted form where there is one,
// else V vectors of 32 columns a turn; then single vectors and a masked
// part vector. Sixteen vectors a turn gain nothing on eight.
// Eight named sums rather than an array: GCC 12 kept the array's copy on
// the stack (cleared with a string store a call) and moved every sum
// between two registers at each tap, a fifth more instructions a turn.
CVX_AVX512 inline void HorizontalTurn512x8(uint16_t* d, const uint16_t* src, const __m256i* taph, int taps) {
    __m512i a0 = _mm512_setzero_si512(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
    for (int k = 0; k < taps; k++) {
        const __m512i t = Tap512(taph + k);
        const uint16_t* s = src + k;
        a0 = _mm512_add_epi16(a0, _mm512_mulhi_epu16(t, _mm512_loadu_si512(s)));
        a1 = _mm512_add_epi16(a1, _mm512_mulhi_epu16(t, _mm512_loadu_si512(s + 32)));
        a2 = _mm512_add_epi16(a2, _mm512_mulhi_epu16(t, _mm512_loadu_si512(s + 64)));
        a3 = _mm512_add_epi16(a3, _mm512_mulhi_epu16(t, _mm512_loadu_si512(s + 96)));
        a4 = _mm512_add_epi16(a4, _mm512_mulhi_epu16(t, _mm512_loadu_si512(s + 128)));
        a5 = _mm512_add_epi16(a5, _mm512_mulhi_epu16(t, _mm512_loadu_si512(s + 160)));
        a6 = _mm512_add_epi16(a6, _mm512_mulhi_epu16(t, _mm512_loadu_si512(s + 192)));
        a7 = _mm512_add_epi16(a7, _mm512_mulhi_epu16(t, _mm512_loadu_si512(s + 224)));
    }
    _mm512_storeu_si512(d, a0);
    _mm512_storeu_si512(d + 32, a1);
    _mm512_storeu_si512(d + 64, a2);
    _mm512_storeu_si512(d + 96, a3);
    _mm512_storeu_si512(d + 128, a4);
    _mm512_storeu_si512(d + 160, a5);
    _mm512_storeu_si512(d + 192, a6);
    _mm512_storeu_si512(d + 224, a7);
}

CVX_AVX512 void HorizontalRow512(uint16_t* d, const uint16_t* src, const __m256i* taph, int taps, int n) {
    int i = 0;
    if (taps % 2 == 1 && taps / 2 < ShiftedForms::kCount)
        i = kShiftedForms.at[taps / 2](d, src, taph, n);
    else
        for (; i + 256 <= n; i += 256) HorizontalTurn512x8(d + i, src + i, taph, taps);
    for (; i + 32 <= n; i += 32) {
        __m512i a = _mm512_setzero_si512();
        for (int k = 0; k < taps; k++)
            a = _mm512_add_epi16(a, _mm512_mulhi_epu16(Tap512(taph + k), _mm512_loadu_si512(src + i + k)));
        _mm512_storeu_si512(d + i, a);
    }
    if (i < n) {
        const __mmask32 m = FirstLanes(n - i);
        __m512i a = _mm512_setzero_si512();
        for (int k = 0; k < taps; k++)
            a = _mm512_add_epi16(
                a, _mm512_mulhi_epu16(Tap512(taph + k), _mm512_maskz_loadu_epi16(m, src + i + k)));
        _mm512_mask_storeu_epi16(d + i, m, a);
    }
}

// The kernel's top-left element lies on (x - kw / 2, y - kh / 2); the whole
// kernel must lie on the image.
bool RingInside(const BWImage* image, const BWImage* kernel, int x, int y) {
    if (!UsableImage(image) || !UsableImage(kernel)) return false;
    const int x0 = x - kernel->width / 2, y0 = y - kernel->height / 2;
    return x0 >= 0 && y0 >= 0 && x0 <= image->width - kernel->width && y0 <= image->height - kernel->height;
}

}  // namespace

namespace {

// NewBWImage's record and block; the rows cleared only when asked, the spare
// elements past the last row always.
BWImage* AllocBWImage(int width, int height, bool clear) {
    if (width <= 0 || height <= 0) return nullptr;
    auto* image = new (std::nothrow) BWImage;
    if (!image) return nullptr;
    image->width = width;
    image->height = height;
    image->stride = RoundUp8(width);
    const size_t rows = size_t(image->stride) * size_t(height);
    image->pixels = static_cast<uint16_t*>(clear ? std::calloc(rows + 8, sizeof(uint16_t))
                                                 : std::malloc((rows + 8) * sizeof(uint16_t)));
    if (!image->pixels) {
        delete image;
        return nullptr;
    }
    if (!clear) std::memset(image->pixels + rows, 0, 8 * sizeof(uint16_t));
    return image;
}

}  // namespace

BWImage* NewBWImage(int width, int height) { return AllocBWImage(width, height, true); }

BWImage* NewBWImageToFill(int width, int height) { return AllocBWImage(width, height, false); }

void FreeBWImage(BWImage* image) {
    if (!image) return;
    std::free(image->pixels);
    delete image;
}

// ---- Gaussian ----

uint16_t* BlipAccess::GaussCoef(int& size, int wide) {
    if (size < 1 || size > kLargestGaussSize) {
        TrackLog("GaussCoef: nominal size %d is outside 1 .. %d", size, kLargestGaussSize);
        return nullptr;
    }
    const double sigma = (((size - 1) >> 1) + 1) * 2.0 / 3.0;
    const int half = int(wide ? std::lround(sigma * 3.1) : std::lround(sigma * 2.8 + 0.499));
    const int taps = 2 * half + 1;
    // (4 half + 16) bytes rounded down to 16: at least 7 zeros after the taps,
    // so 8-wide reads of the array stay inside it.
    const int length = ((4 * half + 16) & ~15) / 2;
    auto* c = static_cast<uint16_t*>(_aligned_malloc(sizeof(uint16_t) * size_t(length), 64));
    if (!c) {
        TrackLog("GaussCoef: no memory for %d taps", taps);
        return nullptr;
    }
    std::memset(c, 0, sizeof(uint16_t) * size_t(length));
    double sum = 0;
    for (int i = 0; i < taps; i++) {
        const double u = (i - half) / sigma;
        sum += std::exp(-u * u);
    }
    long total = 0;
    for (int i = 0; i < taps; i++) {
        const double u = (i - half) / sigma;
        const long v = std::lround(65536.0 * std::exp(-u * u) / sum);
        c[i] = uint16_t(v > 65535 ? 65535 : v);
        total += c[i];
    }
    // A rounded sum above unity could wrap the 16-bit accumulators; below it
    // only darkens by a unit or so and is left.
    if (total > 65536) c[half] = uint16_t(c[half] - (total - 65536));
    size = taps;
    return c;
}

GaussFilterCache::GaussFilterCache(int width, int height) {
    output = NewBWImage(width, height);
    if (!output) TrackLog("GaussFilterCache: no output image of %dx%d", width, height);
}

GaussFilterCache::~GaussFilterCache() {
    FreeBWImage(output);
    _aligned_free(ring);
    _aligned_free(vbroad);
    _aligned_free(hcoef);
    _aligned_free(vcoef);
    std::free(taps);
    _aligned_free(rolling);
}

GaussRows::~GaussRows() {
    if (ownWork) {
        _aligned_free(ring);
        std::free(taps);
        _aligned_free(tapv);
    }
    if (ownCoef) {
        _aligned_free(hc);
        _aligned_free(vc);
    }
    if (ownOut) FreeBWImage(out);
    if (ownRows) _aligned_free(rows);
}

BWImage* GaussRows::Start(BWImage* image, int hsize, int vsize, int wide, GaussFilterCache* cache,
                          bool rolling) {
    if (in) {
        TrackLog("GaussFilter: a filter already started");
        return nullptr;
    }
    if (!UsableImage(image)) {
        TrackLog("GaussFilter: no image to filter");
        return nullptr;
    }
    if (cache &&
        (!cache->output || cache->output->width != image->width || cache->output->height != image->height)) {
        TrackLog("GaussFilter: a %dx%d frame does not fit its filter cache", image->width, image->height);
        return nullptr;
    }
    const int W = image->width, H = image->height;

    // Coefficients: the cache's, made on its first use; else this filter's own.
    hc = cache ? cache->hcoef : nullptr;
    vc = cache ? cache->vcoef : nullptr;
    h = cache ? cache->hcount : 0;
    v = cache ? cache->vcount : 0;
    if (!hc) {
        h = hsize;
        v = vsize;
        hc = BlipAccess::GaussCoef(h, wide);
        vc = hc ? BlipAccess::GaussCoef(v, wide) : nullptr;
        if (!vc) {
            _aligned_free(hc);
            hc = nullptr;
            return nullptr;
        }
        if (cache) {
            cache->hcoef = hc;
            cache->hcount = h;
            cache->vcoef = vc;
            cache->vcount = v;
        } else {
            ownCoef = true;
        }
    }

    hh = h / 2;
    vh = v / 2;
    d = W - 2 * hh;
    r = H - 2 * vh;
    out = cache ? cache->output : NewBWImage(W, H);
    if (!out) {
        TrackLog("GaussFilter: no output image of %dx%d", W, H);
        return nullptr;
    }
    ownOut = !cache;
    const size_t os = size_t(out->stride);
    if (rolling) {
        // The rows and the zero row, 16 spare elements past them.
        const size_t bytes = sizeof(uint16_t) * (os * size_t(kRollingRows + 1) + 16);
        rows = cache ? cache->rolling : nullptr;
        if (!rows) {
            rows = static_cast<uint16_t*>(_aligned_malloc(bytes, 64));
            if (!rows) {
                TrackLog("GaussFilter: no memory for %d rows of %zu", kRollingRows, os);
                return nullptr;
            }
            std::memset(rows, 0, bytes);
            if (cache)
                cache->rolling = rows;
            else
                ownRows = true;
        }
    }
    if (d <= 0 || r <= 0) {
        // The kernel is larger than the frame: all of it is frame.
        if (!rows) std::memset(out->pixels, 0, sizeof(uint16_t) * os * size_t(H));
        in = image;
        r = 0;
        return out;
    }

    // The ring holds the rows of a group of output rows: v - 1 + kVerticalRows.
    R = 1;
    while (R < v - 1 + kVerticalRows) R <<= 1;
    rs = RoundUp8(d);
    ring = cache ? cache->ring : nullptr;
    taps = cache ? cache->taps : nullptr;
    if (!ring) ring = static_cast<uint16_t*>(_aligned_malloc(sizeof(uint16_t) * size_t(R) * size_t(rs), 64));
    if (!taps)
        taps = static_cast<const uint16_t**>(std::malloc(sizeof(uint16_t*) * size_t(h + v + kVerticalRows)));
    avx2 = KernelsUseAVX2();
    avx512 = KernelsUseAVX512();
    // The vertical taps broadcast to vectors for the four-row pass: for input
    // row j of a group, tap j - b of each output row b (0 outside the kernel).
    tapv = cache ? cache->vbroad : nullptr;
    const size_t entries = size_t(v - 1 + kVerticalRows) * kVerticalRows;
    if (!tapv && avx2) {
        // The horizontal taps follow, one vector each.
        tapv = static_cast<uint16_t*>(_aligned_malloc(sizeof(uint16_t) * 16 * (entries + size_t(h)), 64));
        if (tapv) {
            for (size_t e = 0; e < entries; e++) {
                const int k = int(e / kVerticalRows) - int(e % kVerticalRows);
                for (int l = 0; l < 16; l++) tapv[16 * e + size_t(l)] = k >= 0 && k < v ? vc[k] : 0;
            }
            for (int k = 0; k < h; k++)
                for (int l = 0; l < 16; l++) tapv[16 * (entries + size_t(k)) + size_t(l)] = hc[k];
        }
    }
    taph = tapv ? tapv + 16 * entries : nullptr;
    if (cache) {
        cache->ring = ring;
        cache->ringRows = R;
        cache->ringStride = rs;
        cache->taps = taps;
        cache->vbroad = tapv;
    } else {
        ownWork = true;
    }
    if (!ring || !taps || (avx2 && !tapv)) {
        TrackLog("GaussFilter: no memory for %d rows of %d", R, rs);
        return nullptr;
    }

    in = image;
    for (int j = 0; j < v - 1; j++) Across(j);
    if (!rows) {
        std::memset(out->pixels, 0, sizeof(uint16_t) * os * size_t(vh));
        std::memset(out->pixels + size_t(vh + r) * os, 0, sizeof(uint16_t) * os * size_t(vh));
    }
    return out;
}

void GaussRows::Across(int j) {
    // Source row j, filtered across, into ring slot j mod R: element x is the
    // sum over taps k of (c(k) in(j, x + k)) >> 16.
    const uint16_t** htaps = taps;
    if (maker) maker(makerContext, j);
    const uint16_t* src = in->pixels + size_t(j) * size_t(in->stride);
    uint16_t* to = ring + size_t(j & (R - 1)) * size_t(rs);
    if (avx512) {
        HorizontalRow512(to, src, reinterpret_cast<const __m256i*>(taph), h, d);
        return;
    }
    if (avx2) {
        HorizontalRow(to, src, reinterpret_cast<const __m256i*>(taph), hc, h, d);
        return;
    }
    for (int k = 0; k < h; k++) htaps[k] = src + k;
    RowFilter(avx2, to, htaps, hc, h, d);
}

uint16_t* GaussRows::OutputRow(int i) {
    const size_t os = size_t(out->stride);
    uint16_t* o =
        rows ? rows + size_t((vh + i) & (kRollingRows - 1)) * os : out->pixels + size_t(vh + i) * os;
    std::memset(o, 0, sizeof(uint16_t) * size_t(hh));
    std::memset(o + hh + d, 0, sizeof(uint16_t) * (os - size_t(hh + d)));
    return o + hh;
}

void GaussRows::Through(int y) {
    if (!in || next >= r) return;
    const uint16_t** vtaps = taps + h;
    // Valid row i is image row vh + i; whole groups wherever they fit, so
    // which rows a group makes does not depend on the rows asked for.
    while (next < r && vh + next <= y) {
        const int i = next;
        if (avx2 && v >= 3 && i + kVerticalRows <= r) {
            uint16_t* rowsOut[kVerticalRows];
            for (int b = 0; b < kVerticalRows; b++) {
                Across(v - 1 + i + b);
                rowsOut[b] = OutputRow(i + b);
            }
            for (int k = 0; k < v - 1 + kVerticalRows; k++)
                vtaps[k] = ring + size_t((i + k) & (R - 1)) * size_t(rs);
            if (avx512)
                VerticalFour512(rowsOut, vtaps, reinterpret_cast<const __m256i*>(tapv), v, d);
            else
                VerticalFour(rowsOut, vtaps, reinterpret_cast<const __m256i*>(tapv), vc, v, d);
            next += kVerticalRows;
        } else {
            Across(v - 1 + i);
            for (int k = 0; k < v; k++) vtaps[k] = ring + size_t((i + k) & (R - 1)) * size_t(rs);
            RowFilter(avx2, OutputRow(i), vtaps, vc, v, d);
            next++;
        }
    }
}

const uint16_t* GaussRows::Row(int y) const {
    const size_t os = size_t(out->stride);
    if (!rows) return out->pixels + size_t(y) * os;
    if (y < vh || y >= vh + r) return rows + size_t(kRollingRows) * os;
    return rows + size_t(y & (kRollingRows - 1)) * os;
}

BWImage* GaussRows::Finish() {
    if (!in) return nullptr;
    Through(in->height - 1);
    return out;
}

BWImage* GaussRows::TakeOutput() {
    ownOut = false;
    return out;
}

BWImage* BlipAccess::GaussFilter(BWImage* in, int hsize, int vsize, int wide, GaussFilterCache* cache) {
    GaussRows rows;
    if (!rows.Start(in, hsize, vsize, wide, cache)) return nullptr;
    rows.Finish();
    return rows.TakeOutput();
}

// ---- Ring kernel, flash filter, acceptance ----

namespace {

// The ring kernels made so far, by size: FindPeak makes one for every frame
// and blip size, and a large one's sines cost more than the frame's search
// (the degenerate footage's 5 tracks ran for 85 % of their time in them).
// The weights depend on the size alone, so a copy of the first is the same.
struct KeptRings {
    std::mutex lock;
    std::vector<std::shared_ptr<const BWImage>> rings;  // the latest last
};
// Sizes kept: a shot's run uses a few (a blip size and its big blips').
constexpr size_t kKeptRingSizes = 8;

KeptRings& Rings() {
    static KeptRings* kept = new KeptRings;  // outlives every thread that finds blips
    return *kept;
}

BWImage* CopyOfRing(const BWImage& ring) {
    BWImage* k = NewBWImageToFill(ring.width, ring.height);
    if (!k) return nullptr;
    std::memcpy(k->pixels, ring.pixels, (size_t(ring.stride) * size_t(ring.height) + 8) * sizeof(uint16_t));
    k->scale = ring.scale;
    return k;
}

// Writes the ring's weights and scale into k, whose pixels are zero.
void MakeRing(BWImage* k) {
    const int width = k->width, height = k->height;
    const double twoPi = 2.0 * M_PI;
    double sum = 0;
    for (int i = 1; i <= height; i++) {
        const double dy = 2.0 * i / (height + 1) - 1;
        uint16_t* row = k->pixels + size_t(i - 1) * size_t(k->stride);
        for (int j = 1; j <= width; j++) {
            const double dx = 2.0 * j / (width + 1) - 1;
            const double rr = std::sqrt(dx * dx + dy * dy);
            if (rr < 0.5 || rr > 1) continue;
            // sin(-2 pi r) >= 0 on [0.5, 1]; a rounding below zero at the rims gives 0.
            const long w = std::lround(32767.0 * std::sin(-twoPi * rr));
            row[j - 1] = uint16_t(w > 0 ? w : 0);
            sum += row[j - 1];
        }
    }
    // A kernel too small to hold any ring weighs nothing; its mean is 0.
    k->scale = sum > 0 ? 65536.0 / sum : 0.0;
}

}  // namespace

BWImage* BlipAccess::MakeRingKernel(int width, int height) {
    std::shared_ptr<const BWImage> kept;
    if (width > 0 && height > 0) {
        KeptRings& rings = Rings();
        std::lock_guard<std::mutex> hold(rings.lock);
        for (const auto& r : rings.rings)
            if (r->width == width && r->height == height) kept = r;
    }
    if (kept) {
        BWImage* k = CopyOfRing(*kept);
        if (!k) TrackLog("MakeRingKernel: no %dx%d kernel", width, height);
        return k;
    }
    BWImage* k = NewBWImage(width, height);
    if (!k) {
        TrackLog("MakeRingKernel: no %dx%d kernel", width, height);
        return nullptr;
    }
    MakeRing(k);
    // Kept when a copy can be made; a run short of memory only makes it again.
    if (BWImage* copy = CopyOfRing(*k)) {
        std::shared_ptr<const BWImage> ring(copy,
                                            [](const BWImage* r) { FreeBWImage(const_cast<BWImage*>(r)); });
        KeptRings& rings = Rings();
        std::lock_guard<std::mutex> hold(rings.lock);
        if (rings.rings.size() >= kKeptRingSizes) rings.rings.erase(rings.rings.begin());
        rings.rings.push_back(std::move(ring));
    }
    return k;
}

int BlipAccess::FlashFilter(BWImage* image, BWImage* kernel, int x, int y) {
    if (!RingInside(image, kernel, x, y)) {
        TrackLog("FlashFilter: the ring kernel at (%d, %d) leaves the image", x, y);
        return 0;
    }
    const int x0 = x - kernel->width / 2, y0 = y - kernel->height / 2;
    // Whole groups of 8 a row: the kernel's zero row tails cancel the pixels
    // past its width, which the image's stride and spare elements hold.
    const uint64_t sum = RingSum()(image->pixels + size_t(y0) * size_t(image->stride) + x0, image->stride,
                                   kernel->pixels, kernel->stride, kernel->width, kernel->height);
    return int(std::lround(kernel->scale * double(sum)));
}

int BlipAccess::CheckBlip(int value, BWImage* image, int x, int y, BWImage* kernel, int* amplitude) {
    if (!RingInside(image, kernel, x, y)) {
        TrackLog("CheckBlip: the ring kernel at (%d, %d) leaves the image", x, y);
        if (amplitude) *amplitude = 0;
        return 0;
    }
    const int a = std::abs(FlashFilter(image, kernel, x, y) - value);
    if (amplitude) *amplitude = a;
    return a > 256 ? 1 : 0;
}

// ---- Peak fit ----

void InteRgnSetup() {
    static std::once_flag built;
    std::call_once(built, [] {
        if (cogen.rows > 0) return;
        Matrix A(25, 6), AtA(6, 6), inv(6, 6), op(6, 25);
        for (int y = -2; y <= 2; y++)
            for (int x = -2; x <= 2; x++) {
                double* row = &A((y + 2) * 5 + (x + 2), 0);
                row[0] = x * x;
                row[1] = 2 * x * y;
                row[2] = y * y;
                row[3] = 2 * x;
                row[4] = 2 * y;
                row[5] = 1;
            }
        AtA.TMul(A, A);
        if (inv.MInv(AtA, -1e-10) < 0) {
            TrackLog("InteRgnSetup: the peak-fit operator could not be built");
            return;
        }
        op.MulT(inv, A);
        cogen.Dim(6, 25);
        cogen = op;
    });
}

namespace {

// cogen's first four rows by column, four doubles a sample (sample j of row
// i at 4 j + i), and its fifth row: the fast form's operands.
struct CogenColumns {
    alignas(32) double four[100];
    double fifth[25];
    bool built = false;
};

const CogenColumns& Columns() {
    static const CogenColumns columns = [] {
        CogenColumns c;
        InteRgnSetup();
        if (cogen.rows != 6) return c;
        for (int j = 0; j < 25; j++) {
            for (int i = 0; i < 4; i++) c.four[4 * j + i] = cogen.data[i * 25 + j];
            c.fifth[j] = cogen.data[4 * 25 + j];
        }
        c.built = true;
        return c;
    }();
    return columns;
}

// The fit's terms from its five sums, as both forms share them.
int InteRgnFinish(const double k[5], int x, int y, int width, int height, FPoint& out);

}  // namespace

int InteRgn(const uint16_t* centre, int x, int y, int stride, int width, int height, FPoint& out) {
    if (x <= 1 || y <= 1 || x >= width - 2 || y >= height - 2) {
        out = FPoint(float((x + 0.5) * 2 / width - 1), float((y + 0.5) * 2 / height - 1));
        return 1;
    }
    const CogenColumns& c = Columns();
    if (!c.built || !centre) return 0;
    // The plain form's five sums over the 25 samples, each in sample order
    // (a product, then its sum), four of them side by side in one vector.
    const double level = centre[0];
    __m256d sum = _mm256_setzero_pd();
    double fifth = 0;
    for (int yy = -2, j = 0; yy <= 2; yy++) {
        const uint16_t* row = centre + ptrdiff_t(yy) * stride;
        for (int xx = -2; xx <= 2; xx++, j++) {
            const double sj = row[xx] - level;
            sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_load_pd(c.four + 4 * j), _mm256_set1_pd(sj)));
            fifth += c.fifth[j] * sj;
        }
    }
    double k[5];
    _mm256_storeu_pd(k, sum);
    k[4] = fifth;
    return InteRgnFinish(k, x, y, width, height, out);
}

int InteRgnPlain(const uint16_t* centre, int x, int y, int stride, int width, int height, FPoint& out) {
    if (x <= 1 || y <= 1 || x >= width - 2 || y >= height - 2) {
        out = FPoint(float((x + 0.5) * 2 / width - 1), float((y + 0.5) * 2 / height - 1));
        return 1;
    }
    InteRgnSetup();
    if (cogen.rows != 6 || !centre) return 0;
    // Samples relative to the centre: the fit's shape terms do not change,
    // but a flat window then gives exact zeros. Otherwise the rounding left in
    // the operator's rows (whose exact sums are 0) makes t a speck of noise and
    // a flat window a random "peak".
    double s[25];
    const double level = centre[0];
    for (int yy = -2; yy <= 2; yy++) {
        const uint16_t* row = centre + ptrdiff_t(yy) * stride;
        for (int xx = -2; xx <= 2; xx++) s[(yy + 2) * 5 + (xx + 2)] = row[xx] - level;
    }
    // a, b, c, d, e; the constant term is not needed.
    double k[5];
    for (int i = 0; i < 5; i++) {
        const double* op = cogen.data + i * 25;
        double sum = 0;
        for (int j = 0; j < 25; j++) sum += op[j] * s[j];
        k[i] = sum;
    }
    return InteRgnFinish(k, x, y, width, height, out);
}

namespace {

int InteRgnFinish(const double k[5], int x, int y, int width, int height, FPoint& out) {
    const double a = k[0], b = k[1], c = k[2], d = k[3], e = k[4];
    const double t = a * c - b * b;
    if (t == 0) return 0;
    const double dx = (b * e - c * d) / t, dy = (b * d - a * e) / t;
    if (std::fabs(dx) >= 2 || std::fabs(dy) >= 2) return 0;
    const double p = 2 * b, q = a - c;
    double l1 = a, l2 = c;
    // A round peak (p = q = 0) has l1 = l2 = a and no axis to turn to.
    if (p != 0 || q != 0) {
        const double n = 1 / std::sqrt(p * p + q * q);
        const double cos2 = (q * n + 1) / 2, sin2 = (1 - q * n) / 2;
        l1 = a * cos2 + p * n * b + c * sin2;
        l2 = a * sin2 - p * n * b + c * cos2;
    }
    if (l1 * l2 <= 0) return 0;
    const double ratio = std::fabs(l1) < std::fabs(l2) ? l1 / l2 : l2 / l1;
    if (ratio < 0.2) return 0;
    out = FPoint(float((x + dx + 0.5) * 2 / width - 1), float((y + dy + 0.5) * 2 / height - 1));
    return 1;
}

}  // namespace

// ---- Display bitmaps ----

namespace {

// A 24-bit bitmap of width x height handed over through header and bits, its
// rows filled top-down by fill(y, row); padding bytes are zero.
template <class Fill>
void MakeDIB(const char* who, int width, int height, BITMAPINFOHEADER& header, void** bits, Fill fill) {
    std::memset(&header, 0, sizeof header);
    if (bits) *bits = nullptr;
    if (!bits || width <= 0 || height <= 0) {
        TrackLog("%s: no image to show", who);
        return;
    }
    EasyDIB dib(width, height, nullptr);
    if (!dib.bits) {
        TrackLog("%s: no memory for a %dx%d bitmap", who, width, height);
        return;
    }
    for (int y = 0; y < height; y++) {
        unsigned char* row = dib.Row(y);
        std::memset(row + 3 * width, 0, size_t(dib.rowBytes - 3 * width));
        fill(y, row);
    }
    header = dib.header;
    *bits = dib.bits;
    dib.bits = nullptr;
}

}  // namespace

void BlipAccess::BWImage2DIB(BWImage* image, BITMAPINFOHEADER& header, void** bits) {
    const bool ok = UsableImage(image);
    MakeDIB("BWImage2DIB", ok ? image->width : 0, ok ? image->height : 0, header, bits,
            [&](int y, unsigned char* row) {
                const uint16_t* src = image->pixels + size_t(y) * size_t(image->stride);
                for (int x = 0; x < image->width; x++) {
                    const unsigned char g = uint8_t(src[x] >> 8);
                    row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = g;
                }
            });
}

void BlipAccess::FPImage2DIB(FPImage* image, float scale, BITMAPINFOHEADER& header, void** bits) {
    const bool ok = image && image->pixels && image->stride >= image->width;
    MakeDIB("FPImage2DIB", ok ? image->width : 0, ok ? image->height : 0, header, bits,
            [&](int y, unsigned char* row) {
                const float* src = image->pixels + size_t(y) * size_t(image->stride);
                for (int x = 0; x < image->width; x++) {
                    // NaN counts as black; anything from 65536 up is white.
                    const double v = std::round(double(scale) * double(src[x]));
                    const unsigned char g = !(v > 0) ? 0 : v >= 65536 ? 255 : uint8_t(int(v) >> 8);
                    row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = g;
                }
            });
}

// ---- Frames of a shot ----

BWImage* BlipAccess::GetSerBWImage(ShInt shot, int frame, BWImage* into) {
    return static_cast<CvxI&>(*this).GetBWImage(shot, frame, into);
}

SubImage* BlipAccess::GetSerSubImage(ShInt shot, int frame) {
    return static_cast<CvxI&>(*this).GetSubImage(shot, frame, nullptr);
}
