/*
 * Diagonalises a symmetric matrix by sweeping over the elements above the diagonal and rotating
 * each significant one to zero. The running eigenvalues live in d, while the same rotations
 * accumulate in v. Each sweep starts by summing what is left off the diagonal; an exact zero ends
 * the work. The Matrix overload checks the shape, sizes the outputs and passes its storage to the
 * raw-pointer form.
 */
#include "engine/platform/jacobi.h"

#include <cmath>
#include <cstdlib>

#include "engine/solver/numerics/matrix.h"

namespace {

constexpr int kMaxSweeps = 50;

// With tau = s / (1 + c) this equals x' = c x - s y and y' = s x + c y, written as small
// corrections to the old values to limit rounding error. Both inputs are copied first because x is
// overwritten before y is computed.
inline void Rotate(double& x, double& y, double s, double tau) {
    double g = x, h = y;
    x = g - s * (h + g * tau);
    y = h + s * (g - h * tau);
}

}  // namespace

int JacobiEigen(double* a, int n, long stride, double* d, double* v) {
    if (n <= 0) return 1;
    auto A = [a, stride](int i, int j) -> double& { return a[i * stride + j]; };
    auto V = [v, n](int i, int j) -> double& { return v[static_cast<long>(i) * n + j]; };

    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) V(i, j) = i == j ? 1.0 : 0.0;
        // From here on the rotations update d and leave the diagonal of a as it was.
        d[i] = A(i, i);
    }
    // An infinity would be rotated into infinite eigenvalues and reach a zero
    // off-diagonal part all the same, passing for a decomposition; a NaN on
    // the diagonal would too, at once. Neither has one.
    for (int i = 0; i < n; ++i) {
        for (int j = i; j < n; ++j) {
            if (!std::isfinite(A(i, j))) return 0;
        }
    }

    double* b = static_cast<double*>(std::malloc(sizeof(double) * 2 * static_cast<size_t>(n)));
    if (!b) return 0;
    double* z = b + n;
    for (int i = 0; i < n; ++i) {
        // b holds the diagonal as of the start of a sweep and z sums the changes made during it.
        b[i] = d[i];
        z[i] = 0.0;
    }

    int result = 0;
    for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
        // Four partial sums, as the vector form adds them; only the exact-zero
        // test and the early threshold read this sum.
        double part[4] = {0, 0, 0, 0};
        for (int p = 0; p < n - 1; ++p) {
            // For p = 0 and n = 6, q = 1 to 5 go to sums 0, 1, 2, 3, 0.
            for (int q = p + 1; q < n; ++q) part[(q - p - 1) & 3] += std::fabs(A(p, q));
        }
        double sm = (part[0] + part[1]) + (part[2] + part[3]);
        if (sm == 0.0) {
            result = 1;
            break;
        }
        // Early sweeps spend rotations on the large elements only: n = 4 and sm = 8 give 0.2 * 8 /
        // 16 = 0.1.
        double thresh = sweep < 3 ? 0.2 * sm / (static_cast<double>(n) * n) : 0.0;

        for (int p = 0; p < n - 1; ++p) {
            for (int q = p + 1; q < n; ++q) {
                double apq = A(p, q);
                double g = 100.0 * std::fabs(apq);
                // An element below the precision of both diagonal entries is dropped.
                if (n > 3 && std::fabs(d[p]) + g == std::fabs(d[p]) &&
                    std::fabs(d[q]) + g == std::fabs(d[q])) {
                    A(p, q) = 0.0;
                    continue;
                }
                // Even at a zero threshold this skips zero elements, which keeps apq out of the
                // divisions below as a zero divisor.
                if (std::fabs(apq) <= thresh) continue;
                double h = d[q] - d[p];
                double t;
                if (std::fabs(h) + g == std::fabs(h)) {
                    // Here theta is so large that t is 1 / (2 theta) to working precision, without
                    // squaring theta.
                    t = apq / h;
                } else {
                    double theta = 0.5 * h / apq;
                    // The smaller root of t^2 + 2 theta t - 1 = 0, so the angle stays within 45
                    // degrees. For diagonal entries 2 and 2 with apq = 1, theta = 0 and t = 1, and
                    // the entries become 1 and 3.
                    t = 1.0 / (std::fabs(theta) + std::sqrt(1.0 + theta * theta));
                    if (theta < 0.0) t = -t;
                }
                double c = 1.0 / std::sqrt(1.0 + t * t);
                double s = t * c;
                double tau = s / (1.0 + c);
                h = t * apq;
                z[p] -= h;
                z[q] += h;
                d[p] -= h;
                d[q] += h;
                A(p, q) = 0.0;
                // Three ranges of j, so that each pair is addressed by its copy above the
                // diagonal.
                for (int j = 0; j < p; ++j) Rotate(A(j, p), A(j, q), s, tau);
                for (int j = p + 1; j < q; ++j) Rotate(A(p, j), A(j, q), s, tau);
                for (int j = q + 1; j < n; ++j) Rotate(A(p, j), A(q, j), s, tau);
                // Rotating columns p and q keeps column k of v paired with d[k].
                for (int j = 0; j < n; ++j) Rotate(V(j, p), V(j, q), s, tau);
            }
        }
        for (int p = 0; p < n; ++p) {
            // Rebuilding d from the summed changes keeps the rounding of the single updates from
            // piling up.
            b[p] += z[p];
            d[p] = b[p];
            z[p] = 0.0;
        }
    }
    std::free(b);
    return result;
}

int JacobiEigen(Matrix& A, Matrix& d, Matrix& V) {
    // The count test rejects a shape larger than the stored elements, and the last one keeps n
    // within int.
    if (A.rows != A.cols || A.rows * A.cols > A.count || A.rows > 0x7fffffff) return 0;
    const int n = static_cast<int>(A.rows);
    d.Dim(n, 1);
    V.Dim(n, n);
    if (n > 0 && (!d.data || !V.data)) return 0;
    return JacobiEigen(A.data, n, static_cast<long>(A.cols), d.data, V.data);
}
