#include "engine/solver/numerics/svd.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/platform/double_kernels.h"
#include "engine/platform/parallel_server.h"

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

// Below this many matrix cells a pass runs on the calling thread.
constexpr double kPooledCells = 1 << 16;

// body(lo, hi) over slices of [first, last), on the engine's pool when the
// pass touches cells enough and the pool is idle (a decomposition run from
// a worker stays inline). Every index is done whole by one slice, in the
// order of a plain loop, so the results do not depend on the split.
template <class Body>
void Slices(long first, long last, double cells, const Body& body) {
    const long count = last - first;
    const int threads = task_server ? task_server->Threads() : 0;
    if (threads < 2 || count < 2 || cells < kPooledCells || task_server->Busy()) {
        if (count > 0) body(first, last);
        return;
    }
    struct Task final : ParallelTask {
        const Body& body;
        long first, count;
        int pieces;
        Task(const Body& b, long f, long c, int p) : body(b), first(f), count(c), pieces(p) {}
        void Run(int from, int n, int) override {
            for (int k = from; k < from + n; k++)
                body(first + count * k / pieces, first + count * (k + 1) / pieces);
        }
    };
    const int pieces = int(std::min<long>(count, 4L * threads));
    Task task(body, first, count, pieces);
    task_server->Run(&task, 0, pieces, 1);
}

// Plane rotations of column pairs, held back until a pass applies them all
// to slices of rows: the rows of a column pair are rotated apart from each
// other, so each slice taking the whole list in order gives what rotating
// whole columns one after another gives.
struct Rotation {
    long p, q;
    double c, s;
};

void ApplyRotations(const Layout& L, std::vector<Rotation>& list, long rows) {
    if (list.empty()) return;
    Slices(0, rows, double(rows) * double(list.size()), [&](long lo, long hi) {
        for (const Rotation& r : list) vecrot(&L(lo, r.p), &L(lo, r.q), r.c, r.s, static_cast<int>(hi - lo));
    });
    list.clear();
}

constexpr int kCancelled = 999999;
constexpr int kMaxSweeps = 100;

// byColumns: where A is stored by columns, the row transformations of the
// Householder passes walk it column after column, each row's sum kept in
// its own accumulator and taken in the same order as a walk along the row,
// so the results are the same to the bit; walked along rows, each step
// strides the whole column length (a reduced bundle system of 2,130
// columns took 22 s a decomposition).
int Decompose(const Layout& A, const Layout& V, long m, long n, double* w, double* rv1,
              const std::atomic<int>* cancel, bool byColumns) {
    auto cancelled = [&] { return cancel && *cancel; };
    byColumns = byColumns && A.rs == 1;
    std::vector<double> sums, row;
    std::vector<Rotation> heldA, heldV;
    if (byColumns) {
        sums.resize(size_t(std::max(m, n)));
        row.resize(size_t(n));
    }
    // A NaN or an infinity has no decomposition; the split test can still pass
    // on it (one column, or a row already split off), so refuse it up front
    // rather than report success with a value that is no number.
    for (long j = 0; j < n; j++)
        for (long i = 0; i < m; i++)
            if (!std::isfinite(A(i, j))) return static_cast<int>(n - 1);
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
                // Column i is not among the columns j changed.
                auto columns = [&](long lo, long hi) {
                    for (long j = lo; j < hi; j++) ColAxpy(A, j, ColDot(A, i, j, i, m) / h, i, i, m);
                };
                if (byColumns)
                    Slices(l, n, double(n - l) * double(m - i), columns);
                else
                    columns(l, n);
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
                if (byColumns) {
                    // Row i is not among the rows j changed.
                    double* t = sums.data();
                    Slices(l, m, double(m - l) * double(n - l), [&](long lo, long hi) {
                        std::fill(t + lo, t + hi, 0.0);
                        for (long k = l; k < n; k++) {
                            const double aik = A(i, k);
                            const double* col = &A(0, k);
                            for (long j = lo; j < hi; j++) t[j] += col[j] * aik;
                        }
                        for (long k = l; k < n; k++) {
                            const double r = rv1[k];
                            double* col = &A(0, k);
                            for (long j = lo; j < hi; j++) col[j] += t[j] * r;
                        }
                    });
                } else {
                    for (long j = l; j < m; j++) {
                        double t = 0;
                        for (long k = l; k < n; k++) t += A(j, k) * A(i, k);
                        for (long k = l; k < n; k++) A(j, k) += t * rv1[k];
                    }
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
                if (byColumns) {
                    // Row i of A gathered once; column i of V is not among
                    // the columns j changed.
                    for (long k = l; k < n; k++) row[size_t(k)] = A(i, k);
                    Slices(l, n, double(n - l) * double(n - l), [&](long lo, long hi) {
                        for (long j = lo; j < hi; j++) {
                            double s = 0;
                            for (long k = l; k < n; k++) s += row[size_t(k)] * V(k, j);
                            ColAxpy(V, j, s, i, l, n);
                        }
                    });
                } else {
                    for (long j = l; j < n; j++) {
                        double s = 0;
                        for (long k = l; k < n; k++) s += A(i, k) * V(k, j);
                        ColAxpy(V, j, s, i, l, n);
                    }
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
            // Column i is not among the columns j changed.
            auto columns = [&](long lo, long hi) {
                for (long j = lo; j < hi; j++) ColAxpy(A, j, (ColDot(A, i, j, l, m) / A(i, i)) * g, i, i, m);
            };
            if (byColumns)
                Slices(l, n, double(n - l) * double(m - i), columns);
            else
                columns(l, n);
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
                    if (byColumns)
                        heldA.push_back({nm, i, c, s});
                    else
                        ColRot(A, nm, i, c, s, m);
                }
                ApplyRotations(A, heldA, m);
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
                if (byColumns)
                    heldV.push_back({j, i, c, s});
                else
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
                if (byColumns)
                    heldA.push_back({j, i, c, s});
                else
                    ColRot(A, j, i, c, s, m);
            }
            ApplyRotations(V, heldV, n);
            ApplyRotations(A, heldA, m);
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
    return Decompose(Layout{a, n, 1}, Layout{v, n, 1}, m, n, w, rv1, nullptr, false);
}

int SVDflip(double* a, double* v, int m, int n, double* w, const std::atomic<int>* cancel, bool byColumns) {
    if (m < 0 || n <= 0) return -1;
    std::vector<double> rv1(n, 0.0);
    const long ldv = m > n ? m : n;
    const std::atomic<int>* poll = static_cast<long>(m) * n >= 160000 ? cancel : nullptr;
    return Decompose(Layout{a, 1, m}, Layout{v, 1, ldv}, m, n, w, rv1.data(), poll, byColumns);
}
