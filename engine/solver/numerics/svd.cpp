#include "engine/solver/numerics/svd.h"

#include <immintrin.h>

#include <algorithm>
#include <climits>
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

// Plane rotations of column pairs (and sign flips of single columns), held
// back across the sweeps of the diagonalisation, which never reads the
// factors, and applied to tiles of rows: the rows of a column pair are
// rotated apart from each other, so each tile taking the whole list in order
// gives what rotating whole columns one after another gives, to the bit. A
// tile is copied out to contiguous storage that stays in cache for the whole
// list, where rotating whole columns streams both factors through memory
// once per sweep (two fifths of a reduced bundle system's decomposition).
struct ColumnOp {
    long p, q;  // q < 0: column p times c
    double c, s;
};

// Rows in a tile: its copy of every column touched (a reduced system's 1,617
// columns: 207 KB) fits the core's own cache.
constexpr long kTileRows = 16;
// Operations held before a pass applies them (2 MB of them).
constexpr size_t kHeldOps = size_t(1) << 16;

// The operations on one tile: w rows, column c at t + (c - first) w. The
// arithmetic is vecrot's and vecscl's, element by element (multiplies and
// adds unfused), four lanes at a time where the tile is whole.
void TileOps(double* t, long first, const std::vector<ColumnOp>& ops, long w) {
    if (w == kTileRows) {
        for (const ColumnOp& o : ops) {
            double* p = t + (o.p - first) * kTileRows;
            const __m256d c = _mm256_set1_pd(o.c);
            if (o.q < 0) {
                for (long i = 0; i < kTileRows; i += 4)
                    _mm256_storeu_pd(p + i, _mm256_mul_pd(_mm256_loadu_pd(p + i), c));
                continue;
            }
            double* q = t + (o.q - first) * kTileRows;
            const __m256d s = _mm256_set1_pd(o.s);
            for (long i = 0; i < kTileRows; i += 4) {
                const __m256d x = _mm256_loadu_pd(p + i), y = _mm256_loadu_pd(q + i);
                _mm256_storeu_pd(p + i, _mm256_add_pd(_mm256_mul_pd(c, x), _mm256_mul_pd(s, y)));
                _mm256_storeu_pd(q + i, _mm256_sub_pd(_mm256_mul_pd(c, y), _mm256_mul_pd(s, x)));
            }
        }
        return;
    }
    for (const ColumnOp& o : ops) {
        double* p = t + (o.p - first) * w;
        if (o.q < 0) {
            vecscl(p, o.c, w);
            continue;
        }
        vecrot(p, t + (o.q - first) * w, o.c, o.s, int(w));
    }
}

class HeldOps {
public:
    HeldOps(const Layout& L, long rows) : L_(L), rows_(rows) {}
    void Rotate(long p, long q, double c, double s) {
        Note(p < q ? p : q, p < q ? q : p);
        ops_.push_back({p, q, c, s});
        if (ops_.size() >= kHeldOps) Flush();
    }
    void Negate(long p) {
        Note(p, p);
        ops_.push_back({p, -1, -1.0, 0.0});
        if (ops_.size() >= kHeldOps) Flush();
    }
    void Flush() {
        if (ops_.empty()) return;
        const long first = lo_, cols = hi_ - lo_ + 1;
        const long tiles = (rows_ + kTileRows - 1) / kTileRows;
        Slices(0, tiles, double(rows_) * double(ops_.size()), [&](long b0, long b1) {
            std::vector<double> tile(size_t(cols * kTileRows));
            for (long b = b0; b < b1; b++) {
                const long r0 = b * kTileRows, w = std::min(kTileRows, rows_ - r0);
                for (long c = 0; c < cols; c++) {
                    const double* from = &L_(r0, first + c);
                    std::copy(from, from + w, tile.data() + c * w);
                }
                TileOps(tile.data(), first, ops_, w);
                for (long c = 0; c < cols; c++) {
                    const double* from = tile.data() + c * w;
                    std::copy(from, from + w, &L_(r0, first + c));
                }
            }
        });
        ops_.clear();
        lo_ = LONG_MAX;
        hi_ = -1;
    }

private:
    void Note(long a, long b) {
        lo_ = std::min(lo_, a);
        hi_ = std::max(hi_, b);
    }
    Layout L_;
    long rows_;
    long lo_ = LONG_MAX, hi_ = -1;
    std::vector<ColumnOp> ops_;
};

// t[j] := the sum over k in [l, n) of A(j, k) r[k] for j in [lo, hi), each
// starting at 0 and adding one product at a time in the order of k, as a
// walk along the row does; sixteen rows at a time stay in registers, so the
// columns are read once and the sums never go through memory.
void RowSums(const Layout& A, const double* r, long l, long n, long lo, long hi, double* t) {
    long j = lo;
    for (; j + 16 <= hi; j += 16) {
        __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
        for (long k = l; k < n; k++) {
            const __m256d f = _mm256_set1_pd(r[k]);
            const double* c = &A(j, k);
            s0 = _mm256_add_pd(s0, _mm256_mul_pd(_mm256_loadu_pd(c), f));
            s1 = _mm256_add_pd(s1, _mm256_mul_pd(_mm256_loadu_pd(c + 4), f));
            s2 = _mm256_add_pd(s2, _mm256_mul_pd(_mm256_loadu_pd(c + 8), f));
            s3 = _mm256_add_pd(s3, _mm256_mul_pd(_mm256_loadu_pd(c + 12), f));
        }
        _mm256_storeu_pd(t + j, s0);
        _mm256_storeu_pd(t + j + 4, s1);
        _mm256_storeu_pd(t + j + 8, s2);
        _mm256_storeu_pd(t + j + 12, s3);
    }
    for (; j + 4 <= hi; j += 4) {
        __m256d s0 = _mm256_setzero_pd();
        for (long k = l; k < n; k++)
            s0 = _mm256_add_pd(s0, _mm256_mul_pd(_mm256_loadu_pd(&A(j, k)), _mm256_set1_pd(r[k])));
        _mm256_storeu_pd(t + j, s0);
    }
    for (; j < hi; j++) {
        double s = 0;
        for (long k = l; k < n; k++) s += A(j, k) * r[k];
        t[j] = s;
    }
}

// s[c] := the sum over k in [l, n) of r[k] V(k, j + c) for c < count <= 8,
// each starting at 0 and adding one product at a time in the order of k; the
// eight sums run side by side (a lone sum waits on each addition).
void ColumnSums(const Layout& V, const double* r, long l, long n, long j, long count, double* s) {
    if (count == 8) {
        __m256d s0 = _mm256_setzero_pd(), s1 = s0;
        const long cs = V.cs;
        for (long k = l; k < n; k++) {
            const __m256d f = _mm256_set1_pd(r[k]);
            const double* e = &V(k, j);
            s0 = _mm256_add_pd(s0, _mm256_mul_pd(f, _mm256_set_pd(e[3 * cs], e[2 * cs], e[cs], e[0])));
            s1 = _mm256_add_pd(s1,
                               _mm256_mul_pd(f, _mm256_set_pd(e[7 * cs], e[6 * cs], e[5 * cs], e[4 * cs])));
        }
        _mm256_storeu_pd(s, s0);
        _mm256_storeu_pd(s + 4, s1);
        return;
    }
    for (long c = 0; c < count; c++) {
        double sum = 0;
        for (long k = l; k < n; k++) sum += r[k] * V(k, j + c);
        s[c] = sum;
    }
}

// Steps taken together by the accumulations of the transformations: each
// column to their right is read once for all of them, not once a step.
constexpr long kGroupSteps = 8;

// The right-hand transformations accumulated into V stored by columns, a
// group of steps at a time as the left-hand ones below: within a group the
// steps run in order on the group's own columns, each keeping its row of A
// and its transformation vector; every column to the right then takes the
// group's steps in order from those, eight columns side by side. False when
// cancelled.
template <class Cancelled>
bool RightByGroups(const Layout& A, const Layout& V, long n, const double* rv1, const Cancelled& cancelled) {
    std::vector<double> rows(size_t(kGroupSteps * n)), vecs(size_t(kGroupSteps * n));
    bool some[kGroupSteps];
    for (long i0 = n - 1; i0 >= 0; i0 -= kGroupSteps) {
        const long iL = std::max(0L, i0 - kGroupSteps + 1);
        for (long i = i0; i >= iL; i--) {
            if (cancelled()) return false;
            const long l = i + 1;
            some[i0 - i] = false;
            if (i < n - 1) {
                const double g = rv1[l];
                if (g != 0) {
                    // Divided twice to avoid underflow.
                    for (long j = l; j < n; j++) V(j, i) = (A(i, j) / A(i, l)) / g;
                    double* r = rows.data() + (i0 - i) * n;
                    for (long k = l; k < n; k++) r[k] = A(i, k);
                    for (long j = l; j <= i0; j++) {
                        double s = 0;
                        for (long k = l; k < n; k++) s += r[k] * V(k, j);
                        ColAxpy(V, j, s, i, l, n);
                    }
                    for (long k = l; k < n; k++) vecs[size_t((i0 - i) * n + k)] = V(k, i);
                    some[i0 - i] = true;
                }
                for (long j = l; j <= i0; j++) V(i, j) = 0;
                for (long j = l; j < n; j++) V(j, i) = 0;
            }
            V(i, i) = 1;
        }
        Slices(i0 + 1, n, double(n - i0 - 1) * double(n - iL) * double(i0 - iL + 1), [&](long lo, long hi) {
            double s[8];
            for (long j = lo; j < hi; j += 8) {
                const long count = std::min(8L, hi - j);
                for (long i = i0; i >= iL; i--) {
                    const long l = i + 1;
                    if (some[i0 - i]) {
                        ColumnSums(V, rows.data() + (i0 - i) * n, l, n, j, count, s);
                        double* u = vecs.data() + (i0 - i) * n + l;
                        for (long c = 0; c < count; c++) vecscladd(&V(l, j + c), s[c], u, n - l);
                    }
                    for (long c = 0; c < count; c++) V(i, j + c) = 0;
                }
            }
        });
    }
    return true;
}

// The left-hand transformations accumulated into A stored by columns, steps
// i0 down to i0 - kGroupSteps + 1 at a time. Within a group the steps run in
// order on the group's own columns, each keeping a copy of its column as it
// was before the step scaled it; every column to the right then takes the
// group's steps in the same order from those copies, which is the sequence
// of operations the step-by-step accumulation performs on it, to the bit.
// False when cancelled.
template <class Cancelled>
bool LeftByGroups(const Layout& A, long m, long n, const double* w, const Cancelled& cancelled) {
    const long last = (m < n ? m : n) - 1;
    std::vector<double> copies(size_t(kGroupSteps * m));
    double factor[kGroupSteps];
    for (long i0 = last; i0 >= 0; i0 -= kGroupSteps) {
        const long iL = std::max(0L, i0 - kGroupSteps + 1);
        for (long i = i0; i >= iL; i--) {
            if (cancelled()) return false;
            const long l = i + 1;
            double g = w[i];
            for (long j = l; j <= i0; j++) A(i, j) = 0;
            factor[i0 - i] = 0;
            if (g != 0) {
                g = 1 / g;
                for (long j = l; j <= i0; j++) ColAxpy(A, j, (ColDot(A, i, j, l, m) / A(i, i)) * g, i, i, m);
                std::copy(&A(i, i), &A(i, i) + (m - i), copies.data() + (i0 - i) * m);
                factor[i0 - i] = g;
                ColScale(A, i, g, i, m);
            } else {
                for (long j = i; j < m; j++) A(j, i) = 0;
            }
            A(i, i) += 1;
        }
        Slices(i0 + 1, n, double(n - i0 - 1) * double(m - iL) * double(i0 - iL + 1), [&](long lo, long hi) {
            for (long j = lo; j < hi; j++) {
                double* col = &A(0, j);
                for (long i = i0; i >= iL; i--) {
                    col[i] = 0;
                    const double g = factor[i0 - i];
                    if (g == 0) continue;
                    double* u = copies.data() + (i0 - i) * m;  // rows i .. m - 1
                    const double f = (vecdot(u + 1, col + i + 1, m - i - 1) / u[0]) * g;
                    vecscladd(col + i, f, u, m - i);
                }
            }
        });
    }
    return true;
}

constexpr int kCancelled = 999999;
constexpr int kMaxSweeps = 100;

// byColumns: where A is stored by columns, the row transformations of the
// Householder passes walk it column after column, each row's sum kept in
// its own accumulator and taken in the same order as a walk along the row,
// so the results are the same to the bit; walked along rows, each step
// strides the whole column length (a reduced bundle system of 2,130
// columns took 22 s a decomposition).
int DecomposeNearOne(const Layout& A, const Layout& V, long m, long n, double* w, double* rv1,
                     const std::atomic<int>* cancel, bool byColumns) {
    auto cancelled = [&] { return cancel && *cancel; };
    byColumns = byColumns && A.rs == 1;
    std::vector<double> sums, row, held;
    HeldOps heldA(A, m), heldV(V, n);
    if (byColumns) {
        sums.resize(size_t(std::max(m, n)));
        row.resize(size_t(n));
        held.resize(size_t(n));
    }
    // Stored by columns, the row transformation of step i waits to be applied
    // to each column as the column pass of step i + 1 reads it: one walk of
    // the trailing matrix fewer a step. It changes rows i + 1 .. m - 1 of the
    // columns after i, which that pass starts from.
    bool rowHeld = false;
    auto settle = [&](long j, long from) {
        if (rowHeld) vecscladd(&A(from, j), held[size_t(j)], sums.data() + from, m - from);
    };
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
            settle(i, i);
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
                    for (long j = lo; j < hi; j++) {
                        settle(j, i);
                        ColAxpy(A, j, ColDot(A, i, j, i, m) / h, i, i, m);
                    }
                };
                if (byColumns)
                    Slices(l, n, double(n - l) * double(m - i), columns);
                else
                    columns(l, n);
                ColScale(A, i, scale, i, m);
            } else if (rowHeld) {
                Slices(l, n, double(n - l) * double(m - i), [&](long lo, long hi) {
                    for (long j = lo; j < hi; j++) settle(j, i);
                });
            }
            rowHeld = false;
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
                    for (long k = l; k < n; k++) row[size_t(k)] = A(i, k);
                    // Row i is not among the rows j changed.
                    double* t = sums.data();
                    Slices(l, m, double(m - l) * double(n - l),
                           [&](long lo, long hi) { RowSums(A, row.data(), l, n, lo, hi, t); });
                    std::copy(rv1 + l, rv1 + n, held.data() + l);
                    rowHeld = l < m;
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
    if (byColumns) {
        if (!RightByGroups(A, V, n, rv1, cancelled)) return kCancelled;
    } else {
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
    }
    // 3. Left-hand transformations into A (which becomes U).
    if (byColumns) {
        if (!LeftByGroups(A, m, n, w, cancelled)) return kCancelled;
    } else {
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
                        heldA.Rotate(nm, i, c, s);
                    else
                        ColRot(A, nm, i, c, s, m);
                }
            }
            double z = w[k];
            if (l == k) {
                if (z < 0) {
                    w[k] = -z;
                    if (byColumns)
                        heldV.Negate(k);
                    else
                        ColScale(V, k, -1, 0, n);
                }
                break;
            }
            if (sweep == kMaxSweeps) {
                heldA.Flush();
                heldV.Flush();
                return static_cast<int>(k);
            }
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
                    heldV.Rotate(j, i, c, s);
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
                    heldA.Rotate(j, i, c, s);
                else
                    ColRot(A, j, i, c, s, m);
            }
            rv1[l] = 0;
            rv1[k] = f;
            w[k] = x;
        }
    }
    heldA.Flush();
    heldV.Flush();
    return -1;
}

// Entries within this factor of 1 are decomposed as they are: the
// iteration's squares and products of two values stay far inside the
// doubles' range.
constexpr double kPlainSize = 0x1p256;

int Decompose(const Layout& A, const Layout& V, long m, long n, double* w, double* rv1,
              const std::atomic<int>* cancel, bool byColumns) {
    // A NaN or an infinity has no decomposition; the split test can still pass
    // on it (one column, or a row already split off), so refuse it up front
    // rather than report success with a value that is no number.
    double most = 0;
    for (long j = 0; j < n; j++)
        for (long i = 0; i < m; i++) {
            if (!std::isfinite(A(i, j))) return static_cast<int>(n - 1);
            most = std::fmax(most, std::fabs(A(i, j)));
        }
    // Far from 1 they overflow or underflow (a 9 x 6 of entries near 1e154
    // came back converged with values up to 97 % off and a U of NaN, a
    // 1 x 5 near 1e-310 with an infinite value; near 2^520 or 2^-700 they
    // never converged): a power of two brings the largest near 1, exactly,
    // and the values are taken back.
    int twos = 0;
    if (most > 0 && (most > kPlainSize || most < 1 / kPlainSize)) {
        std::frexp(most, &twos);
        for (long j = 0; j < n; j++)
            for (long i = 0; i < m; i++) A(i, j) = std::ldexp(A(i, j), -twos);
    }
    int rc = DecomposeNearOne(A, V, m, n, w, rv1, cancel, byColumns);
    if (twos != 0 && rc != kCancelled)
        for (long k = 0; k < n; k++) {
            w[k] = std::ldexp(w[k], twos);
            // A value beyond the doubles: no decomposition to hand back.
            if (rc == -1 && !std::isfinite(w[k])) rc = static_cast<int>(n - 1);
        }
    return rc;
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
