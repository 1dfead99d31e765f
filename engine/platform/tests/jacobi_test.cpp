/*
 * Runs JacobiEigen on small symmetric matrices and judges the result mainly by the equations that
 * define eigenpairs. Most tests go through Decompose, which gives the routine its own copy of the
 * matrix and gathers the return code and outputs; ExpectEigenPairs then holds those against the
 * untouched input. Matrices are row-major, and d[k] belongs to column k of v. The checks assume
 * neither an order of the eigenvalues nor a sign of the eigenvectors, so they sort or take
 * absolute values first.
 */
#include "engine/platform/jacobi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

using corvex::test::Rng;
using corvex::test::RunPython;

struct Eigen {
    int rc = 0;
    std::vector<double> a, d, v;  // a as left by the decomposition
};

// The -999 fill makes an output element that was not written stand out. The input is copied into
// e.a because the decomposition overwrites the upper triangle, while callers still need the
// original for checking.
Eigen Decompose(const std::vector<double>& a, int n) {
    Eigen e;
    e.a = a;
    e.d.assign(n, -999.0);
    e.v.assign(static_cast<size_t>(n) * n, -999.0);
    // The second n is the row stride, equal to the size here because rows are packed without gaps.
    e.rc = JacobiEigen(e.a.data(), n, n, e.d.data(), e.v.data());
    return e;
}

// Draws just the upper triangle and mirrors it, so symmetry is exact to the bit: n = 3 takes six
// draws for nine entries.
std::vector<double> RandomSymmetric(int n) {
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> a(static_cast<size_t>(n) * n);
    for (int i = 0; i < n; ++i) {
        for (int j = i; j < n; ++j) a[i * n + j] = a[j * n + i] = u(Rng());
    }
    return a;
}

// Max over k of |A v_k - d_k v_k| and of |V'V - I|.
void ExpectEigenPairs(const std::vector<double>& a, int n, const Eigen& e, double tol) {
    // Both checks are needed: a zero column would satisfy A v = d v for any d, and the dot
    // products below rule it out.
    for (int k = 0; k < n; ++k) {
        for (int i = 0; i < n; ++i) {
            double av = 0;
            for (int j = 0; j < n; ++j) av += a[i * n + j] * e.v[j * n + k];
            EXPECT_NEAR(av, e.d[k] * e.v[i * n + k], tol) << "pair " << k << " row " << i;
        }
        // With l == k this tests unit length, otherwise that two columns are at right angles.
        for (int l = 0; l < n; ++l) {
            double dot = 0;
            for (int j = 0; j < n; ++j) dot += e.v[j * n + k] * e.v[j * n + l];
            EXPECT_NEAR(dot, k == l ? 1.0 : 0.0, tol) << k << "," << l;
        }
    }
}

// Exact equality is wanted: with nothing to rotate, d repeats the diagonal in its own unsorted
// order and v is the exact identity.
TEST(JacobiTest, DiagonalMatrixIsDoneAtOnce) {
    std::vector<double> a = {3, 0, 0, 0, 0, -1, 0, 0, 0, 0, 7, 0, 0, 0, 0, 2};
    Eigen e = Decompose(a, 4);
    EXPECT_EQ(e.rc, 1);
    EXPECT_EQ(e.d, (std::vector<double>{3, -1, 7, 2}));
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) EXPECT_EQ(e.v[i * 4 + j], i == j ? 1.0 : 0.0);
    }
}

TEST(JacobiTest, TwoByTwo) {
    Eigen e = Decompose({2, 1, 1, 2}, 2);
    ASSERT_EQ(e.rc, 1);
    // Eigenvalues are 2 - 1 = 1 with vector (1, -1)/sqrt(2) and 2 + 1 = 3 with (1, 1)/sqrt(2).
    // They may come in either order, so lo and hi are looked up.
    int lo = e.d[0] < e.d[1] ? 0 : 1, hi = 1 - lo;
    EXPECT_NEAR(e.d[lo], 1.0, 1e-15);
    EXPECT_NEAR(e.d[hi], 3.0, 1e-15);
    double r = std::sqrt(0.5);
    EXPECT_NEAR(std::fabs(e.v[0 * 2 + lo]), r, 1e-15);
    // The overall sign of a vector is free but the relation between its two components is not,
    // hence signed comparisons here and fabs for the size.
    EXPECT_NEAR(e.v[0 * 2 + lo], -e.v[1 * 2 + lo], 1e-15);
    EXPECT_NEAR(e.v[0 * 2 + hi], e.v[1 * 2 + hi], 1e-15);
    EXPECT_NEAR(std::fabs(e.v[0 * 2 + hi]), r, 1e-15);
}

// Size zero counts as success and must be handled without touching the null arrays.
TEST(JacobiTest, EmptyMatrix) { EXPECT_EQ(JacobiEigen(nullptr, 0, 0, nullptr, nullptr), 1); }

TEST(JacobiTest, ReadsOnlyTheUpperTriangleAndKeepsTheLower) {
    const int n = 5;
    std::vector<double> a = RandomSymmetric(n);
    std::vector<double> garbled = a;
    for (int i = 1; i < n; ++i) {
        // Each position gets its own value, e.g. 1005 at row 1, column 0, so a stray write shows
        // up; reading one would throw off the eigenvalues of a matrix with entries between -1 and
        // 1.
        for (int j = 0; j < i; ++j) garbled[i * n + j] = 1000.0 + i * n + j;
    }
    Eigen e = Decompose(garbled, n);
    ASSERT_EQ(e.rc, 1);
    // Compared with the symmetric original, since the garbled copy is not the matrix being
    // decomposed.
    ExpectEigenPairs(a, n, e, 1e-12);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            // Above the diagonal driven to zero; the diagonal and below untouched.
            double expect = j > i ? 0.0 : garbled[i * n + j];
            EXPECT_EQ(e.a[i * n + j], expect) << i << "," << j;
        }
    }
}

// An infinity or a NaN in the part that is read has no eigen-decomposition to
// give: the work must not end as a "success" with infinite eigenvalues.
// Below the diagonal nothing is read, so a non-finite value there changes
// nothing.
TEST(JacobiTest, NonFiniteEntriesAreNoDecomposition) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    // The sizes lie on both sides of the step from 3 to 4, where the treatment of tiny elements
    // changes (see the last test).
    for (int n : {2, 3, 4, 5}) {
        for (double bad : {inf, -inf, nan}) {
            for (int i = 0; i < n; ++i) {
                for (int j = i; j < n; ++j) {
                    std::vector<double> a = RandomSymmetric(n);
                    a[i * n + j] = bad;
                    Eigen e = Decompose(a, n);
                    EXPECT_EQ(e.rc, 0) << "n=" << n << " " << bad << " at " << i << "," << j;
                }
            }
            std::vector<double> a = RandomSymmetric(n);
            // ExpectEigenPairs multiplies by the full matrix, so it needs a copy without the bad
            // value.
            const std::vector<double> clean = a;
            // Bottom left corner: last row, first column, index 6 for n = 3.
            a[(n - 1) * n] = bad;
            Eigen e = Decompose(a, n);
            EXPECT_EQ(e.rc, 1) << "n=" << n << " " << bad << " below the diagonal";
            ExpectEigenPairs(clean, n, e, 1e-12);
        }
    }
}

TEST(JacobiTest, HonoursTheRowStride) {
    const int n = 3, stride = 7;
    std::vector<double> a = RandomSymmetric(n);
    // Row i starts at 7 * i; its columns 3 to 6 are filler that must play no part.
    std::vector<double> padded(n * stride, 12345.0);
    for (int i = 0; i < n; ++i) std::copy(&a[i * n], &a[i * n] + n, &padded[i * stride]);
    std::vector<double> d(n), v(n * n);
    ASSERT_EQ(JacobiEigen(padded.data(), n, stride, d.data(), v.data()), 1);
    Eigen e = Decompose(a, n);
    // Exact equality holds because row spacing must not change the arithmetic. The output v is
    // packed by n even when the input has a wider stride.
    EXPECT_EQ(d, e.d);
    EXPECT_EQ(v, e.v);
    for (int i = 0; i < n; ++i) EXPECT_EQ(padded[i * stride + n], 12345.0);
}

TEST(JacobiTest, AgreesWithNumpyEigh) {
    std::ostringstream in;
    // Seventeen significant digits bring a double back exactly, so numpy works on the same matrix.
    in.precision(17);
    std::vector<std::pair<int, std::vector<double>>> cases;
    for (int n : {1, 2, 3, 4, 6, 9, 12}) {
        cases.push_back({n, RandomSymmetric(n)});
        in << n;
        for (double x : cases.back().second) in << ' ' << x;
        in << '\n';
    }
    // A repeated eigenvalue: the eigenvectors are not unique, the pairs still hold.
    std::vector<double> rep = {2, 1, 1, 1, 2, 1, 1, 1, 2};
    cases.push_back({3, rep});
    in << 3;
    for (double x : rep) in << ' ' << x;
    in << '\n';

    std::string script = R"(
import sys, numpy as np
for line in sys.stdin:
    v = [float(x) for x in line.split()]
    n = int(v[0]); a = np.reshape(v[1:], (n, n))
    w, vec = np.linalg.eigh(a)
    print(' '.join(repr(float(x)) for x in list(w) + list(vec.T.ravel())))
)";
    std::istringstream out(RunPython(script, {}, in.str()));
    // Relies on the script printing one line per case in the order they were sent.
    for (const auto& [n, a] : cases) {
        std::string line;
        ASSERT_TRUE(std::getline(out, line));
        std::istringstream ls(line);
        std::vector<double> w(n), vecs(n * n);  // vecs: row k = eigenvector k
        for (double& x : w) ls >> x;
        for (double& x : vecs) ls >> x;

        Eigen e = Decompose(a, n);
        ASSERT_EQ(e.rc, 1) << n;
        ExpectEigenPairs(a, n, e, 1e-12);
        std::vector<int> order(n);
        std::iota(order.begin(), order.end(), 0);
        // eigh returns ascending eigenvalues, so indices are sorted to match: d = {3, 1, 2} gives
        // order {1, 2, 0}.
        std::sort(order.begin(), order.end(), [&](int i, int j) { return e.d[i] < e.d[j]; });
        bool distinct = true;
        // Near-equal eigenvalues leave the choice of vectors within their shared space open, so
        // then just the values are compared.
        for (int k = 0; k + 1 < n; ++k) distinct = distinct && w[k + 1] - w[k] > 1e-6;
        for (int k = 0; k < n; ++k) {
            EXPECT_NEAR(e.d[order[k]], w[k], 1e-12) << "n " << n << " eigenvalue " << k;
            if (!distinct) continue;
            // Same eigenvector up to sign.
            double dot = 0;
            for (int j = 0; j < n; ++j) dot += e.v[j * n + order[k]] * vecs[k * n + j];
            EXPECT_NEAR(std::fabs(dot), 1.0, 1e-12) << "n " << n << " eigenvector " << k;
        }
    }
}

TEST(JacobiTest, NegligibleElementsAreDroppedOnlyAboveThreeByThree) {
    // An off-diagonal element far below the precision of its diagonal entries:
    // from n = 4 it is set to zero without a rotation, so V stays the identity;
    // at n = 3 it is still rotated away.
    for (int n : {3, 4}) {
        std::vector<double> a(n * n, 0.0);
        // The rotation angle would be about 1 / 1e20 = 1e-20: tiny, yet a nonzero double, so a
        // rotation leaves a trace in v that the exact comparison with zero detects.
        for (int i = 0; i < n; ++i) a[i * n + i] = 1e20 * (i + 1);
        a[0 * n + 1] = a[1 * n + 0] = 1.0;
        Eigen e = Decompose(a, n);
        ASSERT_EQ(e.rc, 1);
        EXPECT_EQ(e.a[0 * n + 1], 0.0);
        bool identity = e.v[0 * n + 1] == 0.0 && e.v[1 * n + 0] == 0.0;
        EXPECT_EQ(identity, n > 3) << n;
    }
}

}  // namespace
