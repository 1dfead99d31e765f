#include "engine/solver/numerics/schur_update.h"

#include <immintrin.h>

#include <algorithm>

namespace {

// Terms per pass over c: their rows of b (8 x 6 x 48 doubles, 18 KB, on a
// tile of 48) stay in the first-level cache while every 4 x 8 piece of c
// takes them off, and c is loaded and stored once per pass.
constexpr int kTermsPerPass = 8;

// Lanes 0 .. n-1 of a load or store mask (n from 0 to 4).
inline __m256i Lanes(int64_t n) {
    alignas(32) static const int64_t bits[8] = {-1, -1, -1, -1, 0, 0, 0, 0};
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bits + 4 - n));
}

// The common case: four whole rows by eight whole columns of c, held in
// registers while every term is taken off. The inner loop is unrolled only
// twice: unrolled whole, the compiler hoists every load ahead of the
// arithmetic and runs out of registers.
__attribute__((always_inline)) inline void Full4x8(double* c, int64_t cs, const SchurTerm* t, int n,
                                                   int64_t i, int64_t j) {
    double* c1 = c + cs;
    double* c2 = c1 + cs;
    double* c3 = c2 + cs;
    __m256d s00 = _mm256_loadu_pd(c), s01 = _mm256_loadu_pd(c + 4);
    __m256d s10 = _mm256_loadu_pd(c1), s11 = _mm256_loadu_pd(c1 + 4);
    __m256d s20 = _mm256_loadu_pd(c2), s21 = _mm256_loadu_pd(c2 + 4);
    __m256d s30 = _mm256_loadu_pd(c3), s31 = _mm256_loadu_pd(c3 + 4);
    for (int e = 0; e < n; e++) {
        const double* a = t[e].a + i;
        const double* b = t[e].b + j;
        const int64_t as = t[e].aStride, bs = t[e].bStride, k = t[e].k;
#pragma GCC unroll 2
        for (int64_t g = 0; g < k; g++, a += as, b += bs) {
            const __m256d b0 = _mm256_loadu_pd(b), b1 = _mm256_loadu_pd(b + 4);
            __m256d x = _mm256_broadcast_sd(a);
            s00 = _mm256_sub_pd(s00, _mm256_mul_pd(x, b0));
            s01 = _mm256_sub_pd(s01, _mm256_mul_pd(x, b1));
            x = _mm256_broadcast_sd(a + 1);
            s10 = _mm256_sub_pd(s10, _mm256_mul_pd(x, b0));
            s11 = _mm256_sub_pd(s11, _mm256_mul_pd(x, b1));
            x = _mm256_broadcast_sd(a + 2);
            s20 = _mm256_sub_pd(s20, _mm256_mul_pd(x, b0));
            s21 = _mm256_sub_pd(s21, _mm256_mul_pd(x, b1));
            x = _mm256_broadcast_sd(a + 3);
            s30 = _mm256_sub_pd(s30, _mm256_mul_pd(x, b0));
            s31 = _mm256_sub_pd(s31, _mm256_mul_pd(x, b1));
        }
    }
    _mm256_storeu_pd(c, s00);
    _mm256_storeu_pd(c + 4, s01);
    _mm256_storeu_pd(c1, s10);
    _mm256_storeu_pd(c1 + 4, s11);
    _mm256_storeu_pd(c2, s20);
    _mm256_storeu_pd(c2 + 4, s21);
    _mm256_storeu_pd(c3, s30);
    _mm256_storeu_pd(c3 + 4, s31);
}

// Rows i .. i + R - 1 and the `width` columns from j (V vectors of four, the
// last one possibly short) of c: the edges and the diagonal. Lanes outside c
// are neither read nor written; with lower, row i + r keeps only its columns
// up to i + r (the others are worked out and dropped). Out of line: edges
// are few, and the main loop stays small.
template <int R, int V>
__attribute__((noinline)) void Edge(const Strident& c, const SchurTerm* t, int n, int64_t i, int64_t j,
                                    int64_t width, bool lower) {
    const int64_t lastWidth = width - 4 * (V - 1);
    const __m256i lastMask = Lanes(lastWidth);
    __m256d s[R][V];
    for (int r = 0; r < R; r++) {
        const double* row = c.data + (i + r) * c.stride + j;
        for (int v = 0; v < V; v++)
            s[r][v] = v == V - 1 ? _mm256_maskload_pd(row + 4 * v, lastMask) : _mm256_loadu_pd(row + 4 * v);
    }
    for (int e = 0; e < n; e++) {
        const double* a = t[e].a + i;
        const double* b = t[e].b + j;
        const int64_t as = t[e].aStride, bs = t[e].bStride, k = t[e].k;
        for (int64_t g = 0; g < k; g++, a += as, b += bs) {
            __m256d bv[V];
            for (int v = 0; v < V; v++)
                bv[v] = v == V - 1 ? _mm256_maskload_pd(b + 4 * v, lastMask) : _mm256_loadu_pd(b + 4 * v);
            for (int r = 0; r < R; r++) {
                const __m256d x = _mm256_broadcast_sd(a + r);
                for (int v = 0; v < V; v++) s[r][v] = _mm256_sub_pd(s[r][v], _mm256_mul_pd(x, bv[v]));
            }
        }
    }
    for (int r = 0; r < R; r++) {
        double* row = c.data + (i + r) * c.stride + j;
        const int64_t w = lower ? std::min(width, std::max<int64_t>(0, i + r - j + 1)) : width;
        for (int v = 0; v < V; v++)
            _mm256_maskstore_pd(row + 4 * v, Lanes(std::min<int64_t>(4, std::max<int64_t>(0, w - 4 * v))),
                                s[r][v]);
    }
}

// Rows [i, i + R) of c for terms t[0 .. n): whole strips of eight, then the rest.
template <int R>
inline void Rows(const Strident& c, const SchurTerm* t, int n, int64_t i, bool lower) {
    const int64_t end = lower ? std::min(c.cols, i + R) : c.cols;
    int64_t j = 0;
    if (R == 4) {
        // Strips wholly on or below the diagonal need no mask.
        const int64_t whole = lower ? std::min(end, i + 1) : end;
        double* cp = c.data + i * c.stride;
        for (; j + 8 <= whole; j += 8) Full4x8(cp + j, c.stride, t, n, i, j);
    }
    for (; j < end; j += 8) {
        const int64_t w = std::min<int64_t>(8, end - j);
        if (w > 4)
            Edge<R, 2>(c, t, n, i, j, w, lower);
        else
            Edge<R, 1>(c, t, n, i, j, w, lower);
    }
}

}  // namespace

void SchurDec(const Strident& c, const SchurTerm* terms, int count, bool lower) {
    if (c.rows <= 0 || c.cols <= 0) return;
    for (int first = 0; first < count; first += kTermsPerPass) {
        const SchurTerm* t = terms + first;
        const int n = std::min(kTermsPerPass, count - first);
        int64_t i = 0;
        for (; i + 4 <= c.rows; i += 4) Rows<4>(c, t, n, i, lower);
        for (; i < c.rows; i++) Rows<1>(c, t, n, i, lower);
    }
}

namespace scalar {

void SchurDec(const Strident& c, const SchurTerm* terms, int count, bool lower) {
    for (int64_t i = 0; i < c.rows; i++) {
        const int64_t end = lower ? std::min(c.cols, i + 1) : c.cols;
        for (int64_t j = 0; j < end; j++) {
            double v = c(i, j);
            for (int e = 0; e < count; e++) {
                const SchurTerm& t = terms[e];
                for (int64_t g = 0; g < t.k; g++) v -= t.a[g * t.aStride + i] * t.b[g * t.bStride + j];
            }
            c(i, j) = v;
        }
    }
}

}  // namespace scalar
