#include "engine/solver/numerics/svd.h"

#include <cmath>
#include <vector>

#include "engine/platform/double_kernels.h"

namespace {

// Element (i, j) at base[i * rs + j * cs]; column walks are contiguous when rs is 1.
struct Layout {
    double* base;
    long rs, cs;
    double& operator()(long i, long j) const { return base[i * rs + j * cs]; }
};

// Sum over k in [k0, k1) of L(k, i) L(k, j).
double ColDot(const Layout& L, long i, long j, long k0, long k1) {
    if (k1 <= k0) return 0;
    if (L.rs == 1) return vecdot(&L(k0, i), &L(k0, j), k1 - k0);
    double s = 0;
    for (long k = k0; k < k1; k++) s += L(k, i) * L(k, j);
    return s;
}

// L(k, j) += f L(k, i) for k in [k0, k1).
void ColAxpy(const Layout& L, long j, double f, long i, long k0, long k1) {
    if (k1 <= k0) return;
    if (L.rs == 1) {
        vecscladd(&L(k0, j), f, &L(k0, i), k1 - k0);
        return;
    }
    for (long k = k0; k < k1; k++) L(k, j) += f * L(k, i);
}

void ColScale(const Layout& L, long j, double f, long k0, long k1) {
    if (k1 <= k0) return;
    if (L.rs == 1) {
        vecscl(&L(k0, j), f, k1 - k0);
        return;
    }
    for (long k = k0; k < k1; k++) L(k, j) *= f;
}

// Columns p and q over rows [0, rows): p = c p + s q, q = c q - s p.
void ColRot(const Layout& L, long p, long q, double c, double s, long rows) {
    if (L.rs == 1) {
        vecrot(&L(0, p), &L(0, q), c, s, static_cast<int>(rows));
        return;
    }
    for (long k = 0; k < rows; k++) {
        double y = L(k, p), z = L(k, q);
        L(k, p) = y * c + z * s;
        L(k, q) = z * c - y * s;
    }
}

// Hypotenuse without destructive overflow or underflow.
double Pythag(double p, double q) {
    double ap = std::fabs(p), aq = std::fabs(q);
    if (ap > aq) return ap * std::sqrt(1 + (aq / ap) * (aq / ap));
    return aq == 0 ? 0 : aq * std::sqrt(1 + (ap / aq) * (ap / aq));
}

double Sign(double a, double b) { return b >= 0 ? std::fabs(a) : -std::fabs(a); }

constexpr int kCancelled = 999999;
constexpr int kMaxSweeps = 100;

int Decompose(const Layout& A, const Layout& V, long m, long n, double* w, double* rv1,
              const std::atomic<int>* cancel) {
    auto cancelled = [&] { return cancel && *cancel; };
    double g = 0, scale = 0, anorm = 0;
    long l = 0;
    // 1. Householder reduction to upper bidiagonal form.
    for (long i = 0; i < n; i++) {
        if (cancelled()) return kCancelled;
        l = i + 1;
        rv1[i] = scale * g;
        g = scale = 0;
        double s = 0;
        if (i < m) {
            for (long k = i; k < m; k++) scale += std::fabs(A(k, i));
            if (scale != 0) {
                ColScale(A, i, 1 / scale, i, m);
                s = ColDot(A, i, i, i, m);
                double f = A(i, i);
                g = -Sign(std::sqrt(s), f);
                double h = f * g - s;
                A(i, i) = f - g;
                for (long j = l; j < n; j++) ColAxpy(A, j, ColDot(A, i, j, i, m) / h, i, i, m);
                ColScale(A, i, scale, i, m);
            }
        }
        w[i] = scale * g;
        g = s = scale = 0;
        if (i < m && i != n - 1) {
            for (long k = l; k < n; k++) scale += std::fabs(A(i, k));
            if (scale != 0) {
                for (long k = l; k < n; k++) {
                    A(i, k) /= scale;
                    s += A(i, k) * A(i, k);
                }
                double f = A(i, l);
                g = -Sign(std::sqrt(s), f);
                double h = f * g - s;
                A(i, l) = f - g;
                for (long k = l; k < n; k++) rv1[k] = A(i, k) / h;
                for (long j = l; j < m; j++) {
                    double t = 0;
                    for (long k = l; k < n; k++) t += A(j, k) * A(i, k);
                    for (long k = l; k < n; k++) A(j, k) += t * rv1[k];
                }
                for (long k = l; k < n; k++) A(i, k) *= scale;
            }
        }
        anorm = std::fmax(anorm, std::fabs(w[i]) + std::fabs(rv1[i]));
    }
    // 2. Right-hand transformations into V.
    for (long i = n - 1; i >= 0; i--) {
        if (cancelled()) return kCancelled;
        if (i < n - 1) {
            if (g != 0) {
                // Divided twice to avoid underflow.
                for (long j = l; j < n; j++) V(j, i) = (A(i, j) / A(i, l)) / g;
                for (long j = l; j < n; j++) {
                    double s = 0;
                    for (long k = l; k < n; k++) s += A(i, k) * V(k, j);
                    ColAxpy(V, j, s, i, l, n);
                }
            }
            for (long j = l; j < n; j++) V(i, j) = V(j, i) = 0;
        }
        V(i, i) = 1;
        g = rv1[i];
        l = i;
    }
    // 3. Left-hand transformations into A (which becomes U).
    for (long i = (m < n ? m : n) - 1; i >= 0; i--) {
        if (cancelled()) return kCancelled;
        l = i + 1;
        g = w[i];
        for (long j = l; j < n; j++) A(i, j) = 0;
        if (g != 0) {
            g = 1 / g;
            for (long j = l; j < n; j++) ColAxpy(A, j, (ColDot(A, i, j, l, m) / A(i, i)) * g, i, i, m);
            ColScale(A, i, g, i, m);
        } else {
            for (long j = i; j < m; j++) A(j, i) = 0;
        }
        A(i, i) += 1;
    }
    // 4. Diagonalisation of the bidiagonal form.
    for (long k = n - 1; k >= 0; k--) {
        if (cancelled()) return kCancelled;
        for (int sweep = 0;; sweep++) {
            bool cancel_rv1 = true;
            long nm = 0;
            for (l = k; l >= 0; l--) {
                nm = l - 1;
                if (std::fabs(rv1[l]) + anorm == anorm) {
                    cancel_rv1 = false;
                    break;
                }
                if (std::fabs(w[nm]) + anorm == anorm) break;
            }
            if (cancel_rv1) {
                double c = 0, s = 1;
                for (long i = l; i <= k; i++) {
                    double f = s * rv1[i];
                    rv1[i] = c * rv1[i];
                    if (std::fabs(f) + anorm == anorm) break;
                    g = w[i];
                    double h = Pythag(f, g);
                    w[i] = h;
                    h = 1 / h;
                    c = g * h;
                    s = -f * h;
                    ColRot(A, nm, i, c, s, m);
                }
            }
            double z = w[k];
            if (l == k) {
                if (z < 0) {
                    w[k] = -z;
                    ColScale(V, k, -1, 0, n);
                }
                break;
            }
            if (sweep == kMaxSweeps) return static_cast<int>(k);
            double x = w[l];
            nm = k - 1;
            double y = w[nm];
            g = rv1[nm];
            double h = rv1[k];
            double f = 0.5 * ((g + z) * (g - z) / (h * y) + y / h - h / y);
            double r = std::sqrt(1 + f * f);
            f = ((x - z) * (x + z) + h * (y / (f + Sign(r, f)) - h)) / x;
            double c = 1, s = 1;
            for (long j = l; j <= nm; j++) {
                long i = j + 1;
                g = rv1[i];
                y = w[i];
                h = s * g;
                g = c * g;
                z = Pythag(f, h);
                rv1[j] = z;
                if (z != 0) {
                    c = f / z;
                    s = h / z;
                }
                f = x * c + g * s;
                g = g * c - x * s;
                h = y * s;
                y *= c;
                ColRot(V, j, i, c, s, n);
                z = Pythag(f, h);
                w[j] = z;
                if (z != 0) {
                    z = 1 / z;
                    c = f * z;
                    s = h * z;
                }
                f = c * g + s * y;
                x = c * y - s * g;
                ColRot(A, j, i, c, s, m);
            }
            rv1[l] = 0;
            rv1[k] = f;
            w[k] = x;
        }
    }
    return -1;
}

}  // namespace

int SVDdecompose(double* a, double* v, int m, int n, double* w, double* rv1) {
    if (m < 0 || n <= 0) return -1;
    std::vector<double> own;
    if (!rv1) {
        own.assign(n, 0.0);
        rv1 = own.data();
    }
    return Decompose(Layout{a, n, 1}, Layout{v, n, 1}, m, n, w, rv1, nullptr);
}

int SVDflip(double* a, double* v, int m, int n, double* w, const std::atomic<int>* cancel) {
    if (m < 0 || n <= 0) return -1;
    std::vector<double> rv1(n, 0.0);
    const long ldv = m > n ? m : n;
    const std::atomic<int>* poll = static_cast<long>(m) * n >= 160000 ? cancel : nullptr;
    return Decompose(Layout{a, 1, m}, Layout{v, 1, ldv}, m, n, w, rv1.data(), poll);
}
