#include "engine/solver/numerics/schur_update.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

namespace {

// Lanes 0 .. n-1 of a load or store mask (n from 0 to 4).
inline __m256i Lanes(int64_t n) {
    alignas(32) static const int64_t bits[8] = {-1, -1, -1, -1, 0, 0, 0, 0};
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bits + 4 - n));
}

// Rows i .. i + R - 1 and the `width` columns from j (V vectors of four, the
// last one possibly short) of c. The sums stay in registers over the whole
// inner length; c is read and written once. With lower, row i + r keeps only
// its columns up to i + r.
template <int R, int V>
inline void Tile(const Strident& c, const Strident& a, const Strident& b, int64_t i, int64_t j, int64_t width,
                 bool lower) {
    const int64_t lastWidth = width - 4 * (V - 1);
    const bool shortLast = lastWidth < 4;
    const __m256i lastMask = Lanes(lastWidth);
    __m256d s[R][V];
#pragma GCC unroll 8
    for (int r = 0; r < R; r++)
#pragma GCC unroll 8
        for (int v = 0; v < V; v++) s[r][v] = _mm256_setzero_pd();
    const double* ap = a.data + i;
    const double* bp = b.data + j;
    const int64_t k = a.rows, as = a.stride, bs = b.stride;
    for (int64_t g = 0; g < k; g++, ap += as, bp += bs) {
        __m256d bv[V];
#pragma GCC unroll 8
        for (int v = 0; v < V; v++)
            bv[v] = v == V - 1 && shortLast ? _mm256_maskload_pd(bp + 4 * v, lastMask)
                                            : _mm256_loadu_pd(bp + 4 * v);
#pragma GCC unroll 8
        for (int r = 0; r < R; r++) {
            const __m256d x = _mm256_broadcast_sd(ap + r);
#pragma GCC unroll 8
            for (int v = 0; v < V; v++) s[r][v] = _mm256_add_pd(s[r][v], _mm256_mul_pd(x, bv[v]));
        }
    }
    double* row = c.data + i * c.stride + j;
#pragma GCC unroll 8
    for (int r = 0; r < R; r++, row += c.stride) {
        const int64_t keep = lower ? std::min(width, std::max<int64_t>(0, i + r - j + 1)) : width;
        if (keep == width && !shortLast) {
#pragma GCC unroll 8
            for (int v = 0; v < V; v++)
                _mm256_storeu_pd(row + 4 * v, _mm256_sub_pd(_mm256_loadu_pd(row + 4 * v), s[r][v]));
        } else {
            // A mask with no lanes neither reads nor writes.
#pragma GCC unroll 8
            for (int v = 0; v < V; v++) {
                const __m256i m = Lanes(std::min<int64_t>(4, std::max<int64_t>(0, keep - 4 * v)));
                _mm256_maskstore_pd(row + 4 * v, m,
                                    _mm256_sub_pd(_mm256_maskload_pd(row + 4 * v, m), s[r][v]));
            }
        }
    }
}

// The common case: four whole rows by eight whole columns, no mask. The
// inner loop is left rolled: unrolled, the compiler hoists every load of the
// block ahead of the arithmetic and runs out of registers.
__attribute__((always_inline)) inline void Full4x8(double* c, int64_t cs, const double* a, int64_t as,
                                                   const double* b, int64_t bs, int64_t k) {
    __m256d s00 = _mm256_setzero_pd(), s01 = s00, s10 = s00, s11 = s00, s20 = s00, s21 = s00, s30 = s00,
            s31 = s00;
#pragma GCC unroll 1
    for (int64_t g = 0; g < k; g++, a += as, b += bs) {
        const __m256d b0 = _mm256_loadu_pd(b), b1 = _mm256_loadu_pd(b + 4);
        __m256d x = _mm256_broadcast_sd(a);
        s00 = _mm256_add_pd(s00, _mm256_mul_pd(x, b0));
        s01 = _mm256_add_pd(s01, _mm256_mul_pd(x, b1));
        x = _mm256_broadcast_sd(a + 1);
        s10 = _mm256_add_pd(s10, _mm256_mul_pd(x, b0));
        s11 = _mm256_add_pd(s11, _mm256_mul_pd(x, b1));
        x = _mm256_broadcast_sd(a + 2);
        s20 = _mm256_add_pd(s20, _mm256_mul_pd(x, b0));
        s21 = _mm256_add_pd(s21, _mm256_mul_pd(x, b1));
        x = _mm256_broadcast_sd(a + 3);
        s30 = _mm256_add_pd(s30, _mm256_mul_pd(x, b0));
        s31 = _mm256_add_pd(s31, _mm256_mul_pd(x, b1));
    }
    auto dec = [](double* p, __m256d v) { _mm256_storeu_pd(p, _mm256_sub_pd(_mm256_loadu_pd(p), v)); };
    dec(c, s00);
    dec(c + 4, s01);
    dec(c + cs, s10);
    dec(c + cs + 4, s11);
    dec(c + 2 * cs, s20);
    dec(c + 2 * cs + 4, s21);
    dec(c + 3 * cs, s30);
    dec(c + 3 * cs + 4, s31);
}

// Rows [i, i + R) of c: columns in strips of eight, then four, then the rest.
template <int R>
inline void Rows(const Strident& c, const Strident& a, const Strident& b, int64_t i, bool lower) {
    const int64_t end = lower ? std::min(c.cols, i + R) : c.cols;
    int64_t j = 0;
    if (R == 4) {
        // Strips wholly on or below the diagonal need no mask.
        const int64_t whole = lower ? std::min(end, i + 1) : end;
        double* const cp = c.data + i * c.stride;
        const int64_t cs = c.stride, as = a.stride, bs = b.stride, k = a.rows;
        const double* const ap = a.data + i;
        const double* const bp = b.data;
        for (; j + 8 <= whole; j += 8) Full4x8(cp + j, cs, ap, as, bp + j, bs, k);
    }
    for (; j + 8 <= end; j += 8) Tile<R, 2>(c, a, b, i, j, 8, lower);
    if (j < end) {
        if (end - j > 4)
            Tile<R, 2>(c, a, b, i, j, end - j, lower);
        else
            Tile<R, 1>(c, a, b, i, j, end - j, lower);
    }
}

void Dec(const Strident& c, const Strident& a, const Strident& b, bool lower) {
    if (c.rows <= 0 || c.cols <= 0) return;
    int64_t i = 0;
    for (; i + 4 <= c.rows; i += 4) Rows<4>(c, a, b, i, lower);
    for (; i < c.rows; i++) Rows<1>(c, a, b, i, lower);
}

void ScalarDec(const Strident& c, const Strident& a, const Strident& b, bool lower) {
    for (int64_t i = 0; i < c.rows; i++) {
        const int64_t end = lower ? std::min(c.cols, i + 1) : c.cols;
        for (int64_t j = 0; j < end; j++) {
            double s = 0;
            for (int64_t g = 0; g < a.rows; g++) s += a(g, i) * b(g, j);
            c(i, j) -= s;
        }
    }
}

}  // namespace

void SchurDec(const Strident& c, const Strident& a, const Strident& b) { Dec(c, a, b, false); }

void SchurDecLower(const Strident& c, const Strident& a, const Strident& b) { Dec(c, a, b, true); }

namespace scalar {

void SchurDec(const Strident& c, const Strident& a, const Strident& b) { ScalarDec(c, a, b, false); }

void SchurDecLower(const Strident& c, const Strident& a, const Strident& b) { ScalarDec(c, a, b, true); }

}  // namespace scalar
