// Solves, inverses, rank and null vector of a Matrix through its singular
// value decomposition, with one rule for dropping small singular values.

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/platform/double_kernels.h"
#include "engine/solver/numerics/matrix.h"
#include "engine/solver/numerics/operand_check.h"
#include "engine/solver/numerics/svd.h"

namespace {

bool SizesAgree(bool ok, const char* op) { return OperandsFit(ok, op); }

// The work of one decomposition: U (m x n, starting as a copy of the matrix),
// V (n x n), the singular values W and their edited reciprocals W2.
struct Decomposition {
    int64_t m, n;
    std::vector<double> u, v, w, w2;
    int rc = 0;

    // The constructor runs the decomposition, so callers must test ok() before reading u, v or w.
    // Working on a copy leaves the input untouched and lets a caller write its result over it. w2
    // stays zero until the caller fills it from w.
    Decomposition(const double* a, int64_t rows, int64_t cols)
        : m(rows), n(cols), u(a, a + rows * cols), v(cols * cols), w(cols), w2(cols) {
        rc = SVDdecompose(u.data(), v.data(), static_cast<int>(m), static_cast<int>(n), w.data(), nullptr);
    }
    // SVDdecompose reports success as -1, the reverse of the solves and inverses below, which
    // return -1 for failure.
    bool ok() const { return rc == -1; }
};

void CopyValues(Matrix* sv, const std::vector<double>& w) {
    if (!sv) return;
    sv->Dim(static_cast<int64_t>(w.size()), 1);
    if (sv->data) std::memcpy(sv->data, w.data(), sizeof(double) * w.size());
}

// out[i][j] = sum over k < n of V[i][k] W2[k] U[j][k], i < n, j < cols.
void Compose(double* out, int64_t cols, const double* u, double* v, const double* w2, int64_t n) {
    // Scales the columns of V in place, so v holds V times W2 afterwards. MInvDecomp and
    // MInvDecompScaled pass the caller's V here and hand back that product.
    for (int64_t i = 0; i < n; i++)
        for (int64_t k = 0; k < n; k++) v[i * n + k] *= w2[k];
    for (int64_t i = 0; i < n; i++)
        for (int64_t j = 0; j < cols; j++) {
            double s = 0;
            for (int64_t k = 0; k < n; k++) s += v[i * n + k] * u[j * n + k];
            out[i * cols + j] = s;
        }
}

}  // namespace

// Replaces each singular value by its reciprocal, or by 0 at or below the limit, and returns how
// many were dropped. A negative t is relative to the largest value: with t = -1e-6 and values 200,
// 5 and 0.0001 the limit is 0.0002, the results are 0.005, 0.2 and 0, and 1 is returned.
int EditValues(double* w, int64_t n, double t) {
    double limit = t;
    if (t < 0) {
        double big = 0;
        for (int64_t i = 0; i < n; i++)
            if (w[i] > big) big = w[i];
        limit = -t * big;
    }
    int dropped = 0;
    for (int64_t i = 0; i < n; i++) {
        // The strict test keeps a zero from being inverted even when the limit is 0; a NaN fails
        // it too and is dropped.
        if (w[i] > limit) {
            w[i] = 1 / w[i];
        } else {
            w[i] = 0;
            dropped++;
        }
    }
    return dropped;
}

// Computes x = V W2 U' b in two passes. A dropped value has W2 = 0, so its direction adds nothing
// to x. b is read only in the first pass and x written only in the second, so those two may share
// storage, but y must be separate.
void SVDsolve(const double* u, const double* v, const double* w2, int64_t m, int64_t n, const double* b,
              double* y, double* x) {
    for (int64_t i = 0; i < n; i++) {
        double s = 0;
        for (int64_t j = 0; j < m; j++) s += u[j * n + i] * b[j];
        y[i] = s * w2[i];
    }
    for (int64_t r = 0; r < n; r++) {
        double s = 0;
        for (int64_t i = 0; i < n; i++) s += v[r * n + i] * y[i];
        x[r] = s;
    }
}

int Matrix::WEdit(double t) { return EditValues(data, rows, t); }

// Counts the singular values that survive EditValues. A failed decomposition also gives 0, so that
// result alone does not prove a zero matrix; sv is filled only on success, with the values before
// editing.
int Matrix::Rank(double t, Matrix* sv) const {
    if (cols <= 0 || rows < 0) return 0;
    Decomposition d(data, rows, cols);
    if (!d.ok()) return 0;
    CopyValues(sv, d.w);
    d.w2 = d.w;
    return static_cast<int>(cols) - EditValues(d.w2.data(), cols, t);
}

// Returns the number of dropped singular values, so 0 means full column rank under t. Failures
// return -1, but a size mismatch leaves x as it was while a failed decomposition clears it.
int Matrix::Axb(Matrix& x, const Matrix& b, double t, Matrix* sv) const {
    const int64_t m = rows, n = cols;
    if (!SizesAgree(Holds(x, n) && Holds(b, m) && Holds(*this, m * n), "Axb")) return -1;
    if (n <= 0) return -1;
    Decomposition d(data, m, n);
    if (!d.ok()) {
        for (int64_t i = 0; i < n; i++) x.data[i] = 0;
        return -1;
    }
    d.w2 = d.w;
    int dropped = EditValues(d.w2.data(), n, t);
    CopyValues(sv, d.w);
    std::vector<double> y(n);
    SVDsolve(d.u.data(), d.v.data(), d.w2.data(), m, n, b.data, y.data(), x.data);
    return dropped;
}

int Matrix::AxbFlip(Matrix& x, const Matrix& b, double t, Matrix* sv, const std::atomic<int>* cancel) const {
    const int64_t n = cols;
    if (!SizesAgree(rows == cols && Holds(x, n) && Holds(b, n) && Holds(*this, n * n), "AxbFlip")) return -1;
    if (n <= 0) return -1;
    // Column j of the work copy is column j of this matrix, so any square
    // matrix is solved as itself (for the symmetric normal matrix this is the
    // plain copy).
    std::vector<double> u(n * n), v(n * n), w(n);
    for (int64_t j = 0; j < n; j++)
        for (int64_t i = 0; i < n; i++) u[j * n + i] = data[i * n + j];
    int rc = SVDflip(u.data(), v.data(), static_cast<int>(n), static_cast<int>(n), w.data(), cancel);
    if (rc != -1) {
        for (int64_t i = 0; i < n; i++) x.data[i] = 0;
        return -1;
    }
    std::vector<double> w2 = w;
    int dropped = EditValues(w2.data(), n, t);
    CopyValues(sv, w);
    std::vector<double> y(n);
    // Here singular vector i is row i of both u and v, so the same product as in SVDsolve runs
    // over contiguous memory.
    for (int64_t i = 0; i < n; i++) y[i] = vecdot(u.data() + i * n, b.data, n) * w2[i];
    for (int64_t r = 0; r < n; r++) x.data[r] = 0;
    for (int64_t i = 0; i < n; i++) vecscladd(x.data, y[i], v.data() + i * n, n);
    return dropped;
}

// The smallest singular value is returned and its column of V goes to x; the nearer the value is
// to 0, the nearer this matrix times x is to zero. On a tie the first column wins.
double Matrix::NullVec(Matrix& x) const {
    const int64_t n = cols;
    if (n <= 0) return 1e30;
    if (!SizesAgree(Holds(x, n) && Holds(*this, rows * n), "NullVec")) return -1;
    Decomposition d(data, rows, n);
    if (!d.ok()) return -1;
    double best = 1e30;
    int64_t at = -1;
    for (int64_t i = 0; i < n; i++) {
        if (d.w[i] < best) {
            best = d.w[i];
            at = i;
        }
    }
    // No value compared below 1e30, as when they are all NaN, so x is left untouched.
    if (at < 0) return best;
    for (int64_t r = 0; r < n; r++) x.data[r] = d.v[r * n + at];
    return best;
}

// Passes on the code of SVDdecompose, so success is -1 and a size mismatch is 0. The memmove
// allows U to be this matrix itself.
int Matrix::SVD(Matrix& U, Matrix& W, Matrix& V) const {
    const int64_t m = rows, n = cols;
    if (!SizesAgree(Holds(U, m * n) && Holds(W, n) && Holds(V, n * n) && Holds(*this, m * n) && n > 0, "SVD"))
        return 0;
    std::memmove(U.data, data, sizeof(double) * m * n);
    return SVDdecompose(U.data, V.data, static_cast<int>(m), static_cast<int>(n), W.data, nullptr);
}

// A may be this same matrix, because the decomposition copies it before anything is written. On
// failure this matrix keeps its contents, whereas MInvDecomp sets it to the identity.
int Matrix::MInv(const Matrix& A, double t) {
    const int64_t n = cols;
    if (!SizesAgree(rows == cols && n > 0 && Holds(*this, n * n) && Holds(A, n * n), "MInv")) return -1;
    Decomposition d(A.data, n, n);
    if (!d.ok()) return -1;
    d.w2 = d.w;
    int dropped = EditValues(d.w2.data(), n, t);
    Compose(data, n, d.u.data(), d.v.data(), d.w2.data(), n);
    return dropped;
}

int Matrix::PseudoInv(Matrix& P, double t) const {
    const int64_t m = rows, n = cols;
    if (!SizesAgree(n > 0 && Holds(*this, m * n) && Holds(P, n * m) && P.rows * P.cols >= n * m, "PseudoInv"))
        return -1;
    Decomposition d(data, m, n);
    if (!d.ok()) return -1;
    d.w2 = d.w;
    int dropped = EditValues(d.w2.data(), n, t);
    Compose(P.data, m, d.u.data(), d.v.data(), d.w2.data(), n);
    return dropped;
}

int Matrix::MInvDecomp(const Matrix& A, Matrix& U, Matrix& V, Matrix& W, Matrix& W2, double t) {
    const int64_t m = rows, n = cols;
    if (!SizesAgree(m == n && n > 0 && Holds(*this, n * n) && Holds(A, n * n), "MInvDecomp")) return -1;
    U.DimAtLeast(m, n);
    V.DimAtLeast(n, n);
    W.DimAtLeast(n, 1);
    W2.DimAtLeast(n, 1);
    if (!U.data || !V.data || !W.data || !W2.data) return -1;
    std::memcpy(U.data, A.data, sizeof(double) * m * n);
    if (SVDdecompose(U.data, V.data, static_cast<int>(m), static_cast<int>(n), W.data, W2.data) != -1) {
        Identity();
        return -1;
    }
    // W2 was workspace until now, so the values can be copied only after the decomposition. W
    // keeps them raw and W2 gets the edited reciprocals.
    std::memcpy(W2.data, W.data, sizeof(double) * n);
    int dropped = EditValues(W2.data, n, t);
    Compose(data, n, U.data, V.data, W2.data, n);
    return dropped;
}

int Matrix::MInvDecompScaled(const Matrix& A, Matrix& U, Matrix& V, Matrix& W, Matrix& W2, double t) {
    const int64_t n = cols;
    if (!SizesAgree(rows == n && n > 0 && Holds(*this, n * n) && Holds(A, n * n), "MInvDecompScaled"))
        return -1;
    U.DimAtLeast(n, n);
    V.DimAtLeast(n, n);
    W.DimAtLeast(n, 1);
    W2.DimAtLeast(n, 1);
    if (!U.data || !V.data || !W.data || !W2.data) return -1;
    // The scales wait in this matrix's first row while the decomposition
    // uses W2 as its workspace.
    double* s = data;
    for (int64_t i = 0; i < n; i++) {
        const double d = A.data[i * n + i];
        // Scaling rows and columns by s brings each positive diagonal entry to 1: for 4, s is 0.5
        // and 4 * 0.5 * 0.5 = 1. A must be a different matrix, since these writes land in this one
        // before A is fully read.
        s[i] = d > 0 && std::isfinite(d) ? 1 / std::sqrt(d) : 1.0;
    }
    for (int64_t i = 0; i < n; i++)
        for (int64_t j = 0; j < n; j++) U.data[i * n + j] = A.data[i * n + j] * s[i] * s[j];
    if (SVDdecompose(U.data, V.data, static_cast<int>(n), static_cast<int>(n), W.data, W2.data) != -1) {
        Identity();
        return -1;
    }
    // Compose overwrites the first row, so the scales must move out first. With W2 taken, W is
    // edited in place and returns the reciprocals.
    std::memcpy(W2.data, s, sizeof(double) * n);
    const int dropped = EditValues(W.data, n, t);
    Compose(data, n, U.data, V.data, W.data, n);
    // The inverse of S A S is turned into the inverse of A by applying the same scales again on
    // both sides.
    for (int64_t i = 0; i < n; i++)
        for (int64_t j = 0; j < n; j++) data[i * n + j] *= W2.data[i] * W2.data[j];
    return dropped;
}
