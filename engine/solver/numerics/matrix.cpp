#include "engine/solver/numerics/matrix.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

Matrix::Matrix(int64_t r, int64_t c) { Dim(r, c); }

Matrix::Matrix(const Matrix& o) {
    Dim(o.rows, o.cols);
    if (count && o.data) std::memcpy(data, o.data, sizeof(double) * count);
}

Matrix::Matrix(const Vector& v) {
    Dim(3, 1);
    data[0] = v.x;
    data[1] = v.y;
    data[2] = v.z;
}

Matrix::Matrix(const Transform& t) {
    Dim(3, 4);
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) data[i * 4 + j] = t.r[j][i];
        data[i * 4 + 3] = t.t[i];
    }
}

Matrix::~Matrix() { std::free(data); }

Matrix& Matrix::operator=(const Matrix& o) {
    if (this != &o && count && o.data) std::memmove(data, o.data, sizeof(double) * count);
    return *this;
}

void Matrix::Dim(int64_t r, int64_t c) {
    rows = r;
    cols = c;
    count = r * c;
    if (count <= 0) {
        std::free(data);
        data = nullptr;
        count = 0;
        return;
    }
    void* p = std::realloc(data, sizeof(double) * count);
    if (!p) {
        // Out of memory: an empty matrix rather than one that lies about its size.
        std::free(data);
        data = nullptr;
        rows = cols = count = 0;
        return;
    }
    data = static_cast<double*>(p);
}

void Matrix::DimDown(int64_t r, int64_t c) {
    if (!data) {
        Dim(r, c);
        return;
    }
    rows = r;
    cols = c;
    count = r * c;
}

void Matrix::Zero() {
    for (int64_t i = 0; i < count; i++) data[i] = 0;
}

void Matrix::Identity() {
    Zero();
    int64_t n = rows < cols ? rows : cols;
    for (int64_t i = 0; i < n; i++) data[i * cols + i] = 1;
}

Matrix& Matrix::operator*=(double s) {
    for (int64_t i = 0; i < count; i++) data[i] *= s;
    return *this;
}

Vector::Vector(const Matrix& m) : x(m.data[0]), y(m.data[1]), z(m.data[2]) {}

Transform::Transform(const Matrix& m) {
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) r[i][j] = m.data[j * m.cols + i];
        t[i] = m.data[i * m.cols + 3];
    }
}

int SVDecompose(const double* a, int64_t m, int64_t n, double* u, double* w, double* v) {
    // One-sided Jacobi: rotate column pairs of a working copy until every
    // pair is orthogonal; the column norms are then the singular values and
    // the accumulated rotations the right singular vectors.
    std::vector<double> work(a, a + m * n);
    for (int64_t i = 0; i < n * n; i++) v[i] = 0;
    for (int64_t i = 0; i < n; i++) v[i * n + i] = 1;
    const double eps = 1e-15;
    const int kMaxSweeps = 80;
    bool converged = false;
    for (int sweep = 0; sweep < kMaxSweeps && !converged; sweep++) {
        converged = true;
        for (int64_t p = 0; p < n - 1; p++) {
            for (int64_t q = p + 1; q < n; q++) {
                double alpha = 0, beta = 0, gamma = 0;
                for (int64_t i = 0; i < m; i++) {
                    double ap = work[i * n + p], aq = work[i * n + q];
                    alpha += ap * ap;
                    beta += aq * aq;
                    gamma += ap * aq;
                }
                if (gamma == 0 || std::fabs(gamma) <= eps * std::sqrt(alpha * beta)) continue;
                converged = false;
                double zeta = (beta - alpha) / (2 * gamma);
                double t = (zeta >= 0 ? 1.0 : -1.0) / (std::fabs(zeta) + std::sqrt(1 + zeta * zeta));
                double c = 1 / std::sqrt(1 + t * t);
                double s = c * t;
                for (int64_t i = 0; i < m; i++) {
                    double ap = work[i * n + p], aq = work[i * n + q];
                    work[i * n + p] = c * ap - s * aq;
                    work[i * n + q] = s * ap + c * aq;
                }
                for (int64_t i = 0; i < n; i++) {
                    double vp = v[i * n + p], vq = v[i * n + q];
                    v[i * n + p] = c * vp - s * vq;
                    v[i * n + q] = s * vp + c * vq;
                }
            }
        }
    }
    if (!converged) return 0;
    for (int64_t j = 0; j < n; j++) {
        double norm = 0;
        for (int64_t i = 0; i < m; i++) norm += work[i * n + j] * work[i * n + j];
        norm = std::sqrt(norm);
        if (!std::isfinite(norm)) return 0;
        w[j] = norm;
        for (int64_t i = 0; i < m; i++) u[i * n + j] = norm > 0 ? work[i * n + j] / norm : 0;
    }
    return 1;
}

int Matrix::Axb(Matrix& x, Matrix& b, double tol, Matrix* sv) const {
    int64_t m = rows, n = cols;
    std::vector<double> u(m * n), w(n), v(n * n);
    if (n <= 0 || !SVDecompose(data, m, n, u.data(), w.data(), v.data())) {
        for (int64_t i = 0; i < n && i < x.count; i++) x.data[i] = 0;
        return -1;
    }
    double limit = tol;
    if (tol < 0) {
        double big = 0;
        for (double s : w)
            if (s > big) big = s;
        limit = -tol * big;
    }
    int dropped = 0;
    std::vector<double> inv(n);
    for (int64_t i = 0; i < n; i++) {
        if (w[i] > limit) {
            inv[i] = 1 / w[i];
        } else {
            inv[i] = 0;
            dropped++;
        }
    }
    if (sv) {
        sv->Dim(n, 1);
        for (int64_t i = 0; i < n; i++) sv->data[i] = w[i];
    }
    std::vector<double> y(n);
    for (int64_t i = 0; i < n; i++) {
        double sum = 0;
        for (int64_t j = 0; j < m; j++) sum += u[j * n + i] * b.data[j];
        y[i] = sum * inv[i];
    }
    for (int64_t r = 0; r < n; r++) {
        double sum = 0;
        for (int64_t i = 0; i < n; i++) sum += v[r * n + i] * y[i];
        x.data[r] = sum;
    }
    return dropped;
}

double Matrix::NullVec(Matrix& out) const {
    int64_t m = rows, n = cols;
    if (n <= 0) return 1e30;
    std::vector<double> u(m * n), w(n), v(n * n);
    if (!SVDecompose(data, m, n, u.data(), w.data(), v.data())) return -1;
    double best = 1e30;
    int64_t at = -1;
    for (int64_t i = 0; i < n; i++) {
        if (w[i] < best) {
            best = w[i];
            at = i;
        }
    }
    if (at < 0) return best;
    if (out.count != n) out.Dim(n, 1);
    for (int64_t r = 0; r < n; r++) out.data[r] = v[r * n + at];
    return best;
}
