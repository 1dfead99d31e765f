#include "engine/solver/numerics/strident.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/platform/double_kernels.h"
#include "engine/solver/numerics/matrix.h"

Strident::Strident(const Matrix& m) : data(m.data), rows(m.rows), cols(m.cols), stride(m.cols) {}

Strident::Strident(const Matrix& m, int r0, int c0, long nr, long nc)
    : data(m.data + r0 * m.cols + c0), rows(nr), cols(nc), stride(m.cols) {}

void Strident::Clone(const Matrix& m) { Clone(Strident(m)); }

Strident& Strident::SubMatrix(const Matrix& m, int r0, int c0, long nr, long nc) {
    Clone(Strident(m, r0, c0, nr, nc));
    return *this;
}

Strident& Strident::Phantom(Matrix& m, int r0, int c0, long nr, long nc) {
    stride = m.cols;
    // Points before m's storage; only (r0, c0) onwards is ever addressed.
    data = reinterpret_cast<double*>(reinterpret_cast<uintptr_t>(m.data) -
                                     static_cast<uintptr_t>(r0 * stride + c0) * sizeof(double));
    rows = nr;
    cols = nc;
    return *this;
}

// --- Element kernels ----------------------------------------------------------------

Strident& Strident::operator=(const Strident& a) {
    if (a.data == data && a.stride == stride) return *this;
    for (int64_t i = 0; i < rows; i++)
        std::memmove(data + i * stride, a.data + i * a.stride, sizeof(double) * cols);
    return *this;
}

void Strident::Zero() {
    for (int64_t i = 0; i < rows; i++) veczero(data + i * stride, cols);
}

void Strident::Identity() {
    for (int64_t i = 0; i < rows && i < cols; i++) {
        veczero(data + i * stride, cols);
        data[i * stride + i] = 1;
    }
}

void Strident::Trans(const Strident& a) {
    for (int64_t i = 0; i < rows; i++)
        for (int64_t j = 0; j < cols; j++) (*this)(i, j) = a(j, i);
}

void Strident::Add(const Strident& a, const Strident& b) {
    for (int64_t i = 0; i < rows; i++)
        for (int64_t j = 0; j < cols; j++) (*this)(i, j) = a(i, j) + b(i, j);
}

void Strident::Sub(const Strident& a, const Strident& b) {
    for (int64_t i = 0; i < rows; i++)
        for (int64_t j = 0; j < cols; j++) (*this)(i, j) = a(i, j) - b(i, j);
}

Strident& Strident::operator+=(const Strident& a) {
    for (int64_t i = 0; i < rows; i++) vecadd(data + i * stride, a.data + i * a.stride, cols);
    return *this;
}

Strident& Strident::operator-=(const Strident& a) {
    for (int64_t i = 0; i < rows; i++) vecsub(data + i * stride, a.data + i * a.stride, cols);
    return *this;
}

void Strident::AccScaled(const Strident& a, double x) {
    for (int64_t i = 0; i < rows; i++) vecscladd(data + i * stride, x, a.data + i * a.stride, cols);
}

void Strident::DecScaled(const Strident& a, double x) {
    for (int64_t i = 0; i < rows; i++)
        for (int64_t j = 0; j < cols; j++) (*this)(i, j) -= x * a(i, j);
}

void Strident::Neg(const Strident& a) {
    for (int64_t i = 0; i < rows; i++)
        for (int64_t j = 0; j < cols; j++) (*this)(i, j) = -a(i, j);
}

Strident& Strident::operator*=(double x) {
    for (int64_t i = 0; i < rows; i++) vecscl(data + i * stride, x, cols);
    return *this;
}

void Strident::ScaleRows(const Strident& a, const Strident& s) {
    for (int64_t i = 0; i < rows; i++) vecsclcpy(data + i * stride, s(i, 0), a.data + i * a.stride, cols);
}

void Strident::Scale2RowsInPlace(double x0, double x1) {
    vecscl(data, x0, cols);
    vecscl(data + stride, x1, cols);
}

void Strident::LMul2x2InPlace(const Strident& m) {
    const double m00 = m(0, 0), m01 = m(0, 1), m10 = m(1, 0), m11 = m(1, 1);
    double* r0 = data;
    double* r1 = data + stride;
    for (int64_t j = 0; j < cols; j++) {
        double a = r0[j], b = r1[j];
        r0[j] = m00 * a + m01 * b;
        r1[j] = m10 * a + m11 * b;
    }
}

void Strident::MirrorB2T() {
    for (int64_t i = 1; i < rows; i++)
        for (int64_t j = 0; j < i && j < cols; j++) (*this)(j, i) = (*this)(i, j);
}

double Strident::MaxAbs(int* at) const {
    double best = 0;
    int where = -1;
    for (int64_t i = 0; i < rows && cols > 0; i++) {
        double v = std::fabs(data[i * stride]);
        if (v > best) {
            best = v;
            where = static_cast<int>(i);
        }
    }
    if (at) *at = where;
    return best;
}

double Strident::FillRatio(bool lower) const {
    int64_t filled = 0, total = 0;
    if (lower) {
        int64_t n = rows < cols ? rows : cols;
        for (int64_t i = 0; i < n; i++)
            for (int64_t j = 0; j <= i; j++) filled += (*this)(i, j) != 0;
        total = n * (n + 1) / 2;
    } else {
        for (int64_t i = 0; i < rows; i++)
            for (int64_t j = 0; j < cols; j++) filled += (*this)(i, j) != 0;
        total = rows * cols;
    }
    if (total == 0) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(filled) / static_cast<double>(total);
}

double Dot(const Strident& a, const Strident& b) {
    double s = 0;
    for (int64_t i = 0; i < a.rows; i++) s += a.data[i * a.stride] * b.data[i * b.stride];
    return s;
}

double Length(const Strident& a) { return std::sqrt(Dot(a, a)); }

// --- Products --------------------------------------------------------------------------

void Strident::Mul(const Strident& a, const Strident& b) {
    for (int64_t i = 0; i < rows; i++) {
        double* row = data + i * stride;
        veczero(row, cols);
        for (int64_t k = 0; k < a.cols; k++) vecscladd(row, a(i, k), b.data + k * b.stride, cols);
    }
}

void Strident::MulAcc(const Strident& a, const Strident& b) {
    for (int64_t i = 0; i < rows; i++)
        for (int64_t k = 0; k < a.cols; k++)
            vecscladd(data + i * stride, a(i, k), b.data + k * b.stride, cols);
}

void Strident::MulDec(const Strident& a, const Strident& b) {
    for (int64_t i = 0; i < rows; i++)
        for (int64_t k = 0; k < a.cols; k++)
            vecscladd(data + i * stride, -a(i, k), b.data + k * b.stride, cols);
}

void Strident::MulSmallWide(const Strident& a, const Strident& b) {
    double buf[128];
    for (int64_t j0 = 0; j0 < cols; j0 += 128) {
        const long w = cols - j0 < 128 ? static_cast<long>(cols - j0) : 128;
        for (int64_t i = 0; i < rows; i++) {
            veczero(buf, w);
            for (int64_t k = 0; k < b.rows; k++) vecscladd(buf, a(i, k), b.data + k * b.stride + j0, w);
            std::memcpy(data + i * stride + j0, buf, sizeof(double) * w);
        }
    }
}

void Strident::MulUT(const Strident& a, const Strident& u) {
    for (int64_t i = 0; i < rows; i++) {
        double* row = data + i * stride;
        veczero(row, cols);
        for (int64_t j = 0; j < a.cols && j < cols; j++)
            vecscladd(row + j, a(i, j), u.data + j * u.stride + j, cols - j);
    }
}

namespace {

// this(i, j) -= dot(a row i, b row j) on a tile of 4 (or 1) rows and 8
// columns. bp holds the 8 rows of b transposed (k x 8), so the inner step is
// a broadcast of a(i, k) times a row of bp: no horizontal sums.
inline void Tile4x8(double* c, int64_t cs, const double* a, int64_t as, const double* bp, long k) {
    __m256d c00 = _mm256_setzero_pd(), c01 = c00, c10 = c00, c11 = c00, c20 = c00, c21 = c00, c30 = c00,
            c31 = c00;
    for (long t = 0; t < k; t++) {
        __m256d b0 = _mm256_load_pd(bp + 8 * t), b1 = _mm256_load_pd(bp + 8 * t + 4);
        __m256d x = _mm256_broadcast_sd(a + t);
        c00 = _mm256_add_pd(c00, _mm256_mul_pd(x, b0));
        c01 = _mm256_add_pd(c01, _mm256_mul_pd(x, b1));
        x = _mm256_broadcast_sd(a + as + t);
        c10 = _mm256_add_pd(c10, _mm256_mul_pd(x, b0));
        c11 = _mm256_add_pd(c11, _mm256_mul_pd(x, b1));
        x = _mm256_broadcast_sd(a + 2 * as + t);
        c20 = _mm256_add_pd(c20, _mm256_mul_pd(x, b0));
        c21 = _mm256_add_pd(c21, _mm256_mul_pd(x, b1));
        x = _mm256_broadcast_sd(a + 3 * as + t);
        c30 = _mm256_add_pd(c30, _mm256_mul_pd(x, b0));
        c31 = _mm256_add_pd(c31, _mm256_mul_pd(x, b1));
    }
    auto dec = [](double* p, __m256d v) { _mm256_storeu_pd(p, _mm256_sub_pd(_mm256_loadu_pd(p), v)); };
    dec(c, c00);
    dec(c + 4, c01);
    dec(c + cs, c10);
    dec(c + cs + 4, c11);
    dec(c + 2 * cs, c20);
    dec(c + 2 * cs + 4, c21);
    dec(c + 3 * cs, c30);
    dec(c + 3 * cs + 4, c31);
}

inline void Tile1x8(double* c, const double* a, const double* bp, long k) {
    __m256d c0 = _mm256_setzero_pd(), c1 = c0;
    for (long t = 0; t < k; t++) {
        __m256d x = _mm256_broadcast_sd(a + t);
        c0 = _mm256_add_pd(c0, _mm256_mul_pd(x, _mm256_load_pd(bp + 8 * t)));
        c1 = _mm256_add_pd(c1, _mm256_mul_pd(x, _mm256_load_pd(bp + 8 * t + 4)));
    }
    _mm256_storeu_pd(c, _mm256_sub_pd(_mm256_loadu_pd(c), c0));
    _mm256_storeu_pd(c + 4, _mm256_sub_pd(_mm256_loadu_pd(c + 4), c1));
}

constexpr long kChunk = 128;  // inner length per packed panel (8 KB on the stack)

// c(i, j) -= a(i, :) . b(j, :) for rows [i0, i1) and columns [j0, j1); with
// lower, only j <= i. Columns go in panels of 8 through the tiles, the rest by
// dot products.
void MulTDecRange(const Strident& c, const Strident& a, const Strident& b, int64_t i0, int64_t i1, int64_t j0,
                  int64_t j1, bool lower) {
    const int64_t k = a.cols;
    alignas(32) double bp[kChunk * 8];
    int64_t j = j0;
    for (; j + 8 <= j1; j += 8) {
        // Rows that lie wholly on or below the diagonal for this panel.
        int64_t first = lower ? (j + 7 > i0 ? j + 7 : i0) : i0;
        if (first >= i1) break;
        for (int64_t k0 = 0; k0 < k; k0 += kChunk) {
            const long kc = k - k0 < kChunk ? static_cast<long>(k - k0) : kChunk;
            for (int jj = 0; jj < 8; jj++) {
                const double* src = b.data + (j + jj) * b.stride + k0;
                for (long t = 0; t < kc; t++) bp[8 * t + jj] = src[t];
            }
            int64_t i = first;
            for (; i + 4 <= i1; i += 4)
                Tile4x8(c.data + i * c.stride + j, c.stride, a.data + i * a.stride + k0, a.stride, bp, kc);
            for (; i < i1; i++) Tile1x8(c.data + i * c.stride + j, a.data + i * a.stride + k0, bp, kc);
        }
        if (lower) {
            // The triangle of this panel above row j + 7.
            for (int64_t i = i0 > j ? i0 : j; i < first && i < i1; i++)
                for (int64_t jj = j; jj <= i; jj++)
                    c.data[i * c.stride + jj] -= vecdot(a.data + i * a.stride, b.data + jj * b.stride, k);
        }
    }
    for (; j < j1; j++)
        for (int64_t i = lower ? (j > i0 ? j : i0) : i0; i < i1; i++)
            c.data[i * c.stride + j] -= vecdot(a.data + i * a.stride, b.data + j * b.stride, k);
}

}  // namespace

void Strident::MulTDec(const Strident& a, const Strident& b) {
    if (rows <= 0 || cols <= 0) return;
    MulTDecRange(*this, a, b, 0, rows, 0, cols, false);
}

void Strident::MulTDecSymLT(const Strident& a, const Strident& b) {
    if (rows <= 0 || cols <= 0) return;
    MulTDecRange(*this, a, b, 0, rows, 0, cols, true);
}

void Strident::TMul(const Strident& a, const Strident& b) {
    Zero();
    for (int64_t g = 0; g < a.rows; g++)
        for (int64_t i = 0; i < rows; i++) vecscladd(data + i * stride, a(g, i), b.data + g * b.stride, cols);
}

void Strident::TMulAcc(const Strident& a, const Strident& b) {
    if (a.rows == 2) {
        TMulAcc2Dot(a, b);
        return;
    }
    for (int64_t g = 0; g < a.rows; g++)
        for (int64_t i = 0; i < rows; i++) vecscladd(data + i * stride, a(g, i), b.data + g * b.stride, cols);
}

void Strident::TMulAcc2Dot(const Strident& a, const Strident& b) {
    const double *b0 = b.data, *b1 = b.data + b.stride;
    for (int64_t i = 0; i < rows; i++) {
        double* row = data + i * stride;
        const double x0 = a(0, i), x1 = a(1, i);
        for (int64_t j = 0; j < cols; j++) row[j] += x0 * b0[j] + x1 * b1[j];
    }
}

namespace {
template <int C>
void TMulAcc2DotFixed(const Strident& t, const Strident& a, const Strident& b) {
    const double *b0 = b.data, *b1 = b.data + b.stride;
    for (int64_t i = 0; i < t.rows; i++) {
        double* row = t.data + i * t.stride;
        const double x0 = a(0, i), x1 = a(1, i);
        for (int j = 0; j < C; j++) row[j] += x0 * b0[j] + x1 * b1[j];
    }
}
}  // namespace

void Strident::TMulAcc2Dot1Col(const Strident& a, const Strident& b) { TMulAcc2DotFixed<1>(*this, a, b); }
void Strident::TMulAcc2Dot3Col(const Strident& a, const Strident& b) { TMulAcc2DotFixed<3>(*this, a, b); }
void Strident::TMulAcc2Dot6Col(const Strident& a, const Strident& b) { TMulAcc2DotFixed<6>(*this, a, b); }

void Strident::TMulDec(const Strident& a, const Strident& b) {
    double buf[96];
    for (int64_t j0 = 0; j0 < cols; j0 += 96) {
        const long w = cols - j0 < 96 ? static_cast<long>(cols - j0) : 96;
        for (int64_t i = 0; i < rows; i++) {
            veczero(buf, w);
            for (int64_t g = 0; g < a.rows; g++) vecscladd(buf, a(g, i), b.data + g * b.stride + j0, w);
            vecsub(data + i * stride + j0, buf, w);
        }
    }
}

void Strident::TMulDecCol(const Strident& a, const Strident& b) {
    double buf[128];
    for (int64_t i0 = 0; i0 < rows; i0 += 128) {
        const long h = rows - i0 < 128 ? static_cast<long>(rows - i0) : 128;
        for (long i = 0; i < h; i++) {
            double s = 0;
            for (int64_t g = 0; g < a.rows; g++) s += a(g, i0 + i) * b.data[g * b.stride];
            buf[i] = s;
        }
        if (stride == 1) {
            vecsub(data + i0, buf, h);
        } else {
            for (long i = 0; i < h; i++) data[(i0 + i) * stride] -= buf[i];
        }
    }
}

void Strident::TMulDecSym(const Strident& a, const Strident& b) {
    double buf[96];
    for (int64_t i = 0; i < rows; i++) {
        for (int64_t j0 = 0; j0 <= i && j0 < cols; j0 += 96) {
            int64_t end = i + 1 < cols ? i + 1 : cols;
            const long w = end - j0 < 96 ? static_cast<long>(end - j0) : 96;
            veczero(buf, w);
            for (int64_t g = 0; g < a.rows; g++) vecscladd(buf, a(g, i), b.data + g * b.stride + j0, w);
            vecsub(data + i * stride + j0, buf, w);
        }
    }
}

void Strident::TMulDecSymBlk(const Strident& a, const Strident& b) {
    const int64_t n = rows;
    if (n <= 0) return;
    const int64_t nb = (n + 95) / 96;
    std::vector<int64_t> start(nb + 1);
    for (int64_t i = 0; i < nb; i++) start[i] = i * 96;
    start[nb] = n;
    for (int64_t r = 0; r < nb; r++) {
        const int64_t r0 = start[r], nr = start[r + 1] - r0;
        for (int64_t c = 0; c <= r && start[c] < cols; c++) {
            const int64_t c0 = start[c], nc = std::min(start[c + 1], cols) - c0;
            Strident t(*this, static_cast<int>(r0), static_cast<int>(c0), nr, nc);
            Strident ar(a, 0, static_cast<int>(r0), a.rows, nr);
            Strident bc(b, 0, static_cast<int>(c0), b.rows, nc);
            if (r == c)
                t.TMulDecSym(ar, bc);
            else
                t.TMulDec(ar, bc);
        }
    }
}

// --- Small inverses ----------------------------------------------------------------------

void Strident::Inv3x3(const Strident& A) {
    const double* a = A.data;
    double* o = data;
    double c00 = a[4] * a[8] - a[5] * a[7];
    double c01 = a[5] * a[6] - a[3] * a[8];
    double c02 = a[3] * a[7] - a[4] * a[6];
    double det = a[0] * c00 + a[1] * c01 + a[2] * c02;
    if (det == 0) {
        for (int i = 0; i < 9; i++) o[i] = 0;
        return;
    }
    double r[9] = {c00, a[2] * a[7] - a[1] * a[8], a[1] * a[5] - a[2] * a[4],
                   c01, a[0] * a[8] - a[2] * a[6], a[2] * a[3] - a[0] * a[5],
                   c02, a[1] * a[6] - a[0] * a[7], a[0] * a[4] - a[1] * a[3]};
    for (int i = 0; i < 9; i++) o[i] = r[i] / det;
}

void Strident::InvLT2UT(const Strident& l) {
    const int64_t n = cols;
    for (int64_t i = n - 1; i >= 0; i--) {
        double* xi = data + i * stride;
        const double d = 1 / l(i, i);
        xi[i] = d;
        if (i + 1 < n) vecscl(xi + i + 1, d, n - i - 1);
        for (int64_t r = 0; r < i; r++) {
            const double lir = l(i, r);
            double* xr = data + r * stride;
            xr[i] = -lir * d;
            if (i + 1 < n) vecscladd(xr + i + 1, -lir, xi + i + 1, n - i - 1);
        }
    }
}
