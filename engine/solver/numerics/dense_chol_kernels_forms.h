#pragma once
// The vector forms of the dense Cholesky kernels, written once and compiled
// twice: dense_chol_kernels.cpp builds the AVX form (multiply, then add) and
// dense_chol_kernels_avx2.cpp, compiled with -mavx2 -mfma, the AVX2 form
// (fused). Include it from those two files only, after defining
// DENSE_CHOL_FUSED. Everything here has internal linkage, so no fused code
// can stand in for the AVX form at link time.

#include <immintrin.h>

#include <cstdint>

#include "engine/solver/numerics/dense_chol_kernels.h"

namespace {

using namespace densechol;

#if DENSE_CHOL_FUSED
inline __m256d Step(__m256d a, __m256d b, __m256d s) { return _mm256_fmadd_pd(a, b, s); }
#else
inline __m256d Step(__m256d a, __m256d b, __m256d s) { return _mm256_add_pd(_mm256_mul_pd(a, b), s); }
#endif

// The 6 x 8 sums of one tile over p < kc: left panel (6 per p), right panel (8 per p).
struct Tile {
    __m256d s[kTileRows][2];

    inline void Sum(const double* left, const double* right, int kc) {
        __m256d s00 = _mm256_setzero_pd(), s01 = s00, s10 = s00, s11 = s00, s20 = s00, s21 = s00, s30 = s00,
                s31 = s00, s40 = s00, s41 = s00, s50 = s00, s51 = s00;
        for (int p = 0; p < kc; p++, left += kTileRows, right += kTileCols) {
            const __m256d b0 = _mm256_loadu_pd(right), b1 = _mm256_loadu_pd(right + 4);
            __m256d a = _mm256_broadcast_sd(left);
            s00 = Step(a, b0, s00);
            s01 = Step(a, b1, s01);
            a = _mm256_broadcast_sd(left + 1);
            s10 = Step(a, b0, s10);
            s11 = Step(a, b1, s11);
            a = _mm256_broadcast_sd(left + 2);
            s20 = Step(a, b0, s20);
            s21 = Step(a, b1, s21);
            a = _mm256_broadcast_sd(left + 3);
            s30 = Step(a, b0, s30);
            s31 = Step(a, b1, s31);
            a = _mm256_broadcast_sd(left + 4);
            s40 = Step(a, b0, s40);
            s41 = Step(a, b1, s41);
            a = _mm256_broadcast_sd(left + 5);
            s50 = Step(a, b0, s50);
            s51 = Step(a, b1, s51);
        }
        s[0][0] = s00, s[0][1] = s01, s[1][0] = s10, s[1][1] = s11, s[2][0] = s20, s[2][1] = s21;
        s[3][0] = s30, s[3][1] = s31, s[4][0] = s40, s[4][1] = s41, s[5][0] = s50, s[5][1] = s51;
    }

    // c -= sums on the whole tile.
    inline void Dec(double* c, int64_t stride) const {
        for (int i = 0; i < kTileRows; i++, c += stride) {
            _mm256_storeu_pd(c, _mm256_sub_pd(_mm256_loadu_pd(c), s[i][0]));
            _mm256_storeu_pd(c + 4, _mm256_sub_pd(_mm256_loadu_pd(c + 4), s[i][1]));
        }
    }
    inline void Set(double* c, int64_t stride) const {
        for (int i = 0; i < kTileRows; i++, c += stride) {
            _mm256_storeu_pd(c, s[i][0]);
            _mm256_storeu_pd(c + 4, s[i][1]);
        }
    }
    // Element by element on rows < rows and columns < cols, and with lower
    // only where column c0 + j <= row r0 + i: the tiles on an edge.
    inline void DecPart(double* c, int64_t stride, int rows, int cols, bool lower, int r0, int c0) const {
        alignas(32) double t[kTileRows][kTileCols];
        for (int i = 0; i < kTileRows; i++) {
            _mm256_store_pd(t[i], s[i][0]);
            _mm256_store_pd(t[i] + 4, s[i][1]);
        }
        for (int i = 0; i < rows; i++)
            for (int j = 0; j < cols && (!lower || c0 + j <= r0 + i); j++) c[i * stride + j] -= t[i][j];
    }
    inline void SetPart(double* c, int64_t stride, int rows, int cols) const {
        alignas(32) double t[kTileRows][kTileCols];
        for (int i = 0; i < kTileRows; i++) {
            _mm256_store_pd(t[i], s[i][0]);
            _mm256_store_pd(t[i] + 4, s[i][1]);
        }
        for (int i = 0; i < rows; i++)
            for (int j = 0; j < cols; j++) c[i * stride + j] = t[i][j];
    }
};

inline int Min(int a, int b) { return a < b ? a : b; }

// Loads the rows of the next tile of c into the cache while this one sums.
inline void Prefetch(const double* c, int64_t stride, int rows) {
    for (int i = 0; i < rows; i++, c += stride) {
        _mm_prefetch(reinterpret_cast<const char*>(c), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(c + kTileCols - 1), _MM_HINT_T0);
    }
}

void MulUTForm(double* c, int64_t stride, int nr, const double* left, const double* upper) {
    for (int r0 = 0; r0 < nr; r0 += kTileRows) {
        const int rows = Min(kTileRows, nr - r0);
        const double* lp = left + static_cast<int64_t>(r0) * kBlock;
        for (int c0 = 0; c0 < kBlock; c0 += kTileCols) {
            Tile t;
            t.Sum(lp, upper + static_cast<int64_t>(c0) * kBlock, c0 + kTileCols);
            if (rows == kTileRows)
                t.Set(c + r0 * stride + c0, stride);
            else
                t.SetPart(c + r0 * stride + c0, stride, rows, kTileCols);
        }
    }
}

void MulTDecForm(double* c, int64_t stride, int nj, int nl, const double* pj, const double* pl) {
    const double* right = pl + kLeftDoubles;
    for (int r0 = 0; r0 < nj; r0 += kTileRows) {
        const int rows = Min(kTileRows, nj - r0);
        const double* lp = pj + static_cast<int64_t>(r0) * kBlock;
        double* crow = c + r0 * stride;
        if (r0 + kTileRows < nj)
            Prefetch(crow + kTileRows * stride, stride, Min(kTileRows, nj - r0 - kTileRows));
        for (int c0 = 0; c0 < nl; c0 += kTileCols) {
            const int cols = Min(kTileCols, nl - c0);
            Tile t;
            t.Sum(lp, right + static_cast<int64_t>(c0) * kBlock, kBlock);
            if (rows == kTileRows && cols == kTileCols)
                t.Dec(crow + c0, stride);
            else
                t.DecPart(crow + c0, stride, rows, cols, false, r0, c0);
        }
    }
}

void MulTDecLowerForm(double* c, int64_t stride, int nr, const double* p) {
    const double* right = p + kLeftDoubles;
    for (int r0 = 0; r0 < nr; r0 += kTileRows) {
        const int rows = Min(kTileRows, nr - r0);
        const double* lp = p + static_cast<int64_t>(r0) * kBlock;
        double* crow = c + r0 * stride;
        // Tiles with a column on or below the diagonal of some row.
        for (int c0 = 0; c0 <= r0 + rows - 1; c0 += kTileCols) {
            const int cols = Min(kTileCols, nr - c0);
            Tile t;
            t.Sum(lp, right + static_cast<int64_t>(c0) * kBlock, kBlock);
            if (rows == kTileRows && cols == kTileCols && c0 + kTileCols - 1 <= r0)
                t.Dec(crow + c0, stride);
            else
                t.DecPart(crow + c0, stride, rows, cols, true, r0, c0);
        }
    }
}

}  // namespace
