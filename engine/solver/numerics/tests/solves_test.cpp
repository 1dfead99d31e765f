// Solves through the singular value decomposition and Cholesky, against numpy.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "engine/platform/parallel_server.h"
#include "engine/solver/numerics/cholesky.h"
#include "engine/solver/numerics/matrix.h"
#include "numerics_fixtures.h"
#include "testsupport/testsupport.h"

namespace {

using namespace numerics_test;

// One system A x = b and its drop threshold. A negative tol is relative: singular values not above
// |tol| times the largest are dropped. A positive one is the threshold itself.
struct Case {
    const char* kind;
    Matrix A, b;
    double tol;
};

// Tall full-rank, rank-deficient, wide and positive-definite systems. Of these only the spd ones
// are square, so they alone reach the square-only solves in the test below.
std::vector<Case> MakeCases() {
    std::vector<Case> cases;
    for (int i = 0; i < 12; i++) {
        int m = 3 + 5 * i, n = 2 + 3 * i;
        if (n > m) n = m;
        cases.push_back({"well-posed", RandomMatrix(m, n), RandomColumn(m), -1e-12});
    }
    for (int i = 0; i < 10; i++) {
        // The rank stays below n: i = 0 gives a 6 x 4 of rank 1, i = 9 a 42 x 31 of rank 28. The
        // singular values that should be zero come out as rounding noise, hence the looser 1e-9.
        int m = 6 + 4 * i, n = 4 + 3 * i, r = 1 + (n - 1) * i / 10;
        cases.push_back({"rank-deficient", RandomMatrix(m, n, r), RandomColumn(m), -1e-9});
        cases.push_back({"wide", RandomMatrix(n / 2 + 1, n), RandomColumn(n / 2 + 1), -1e-12});
    }
    for (int n : {1, 2, 5, 17, 48, 49, 100, 130})
        cases.push_back({"spd", RandomSpd(n), RandomColumn(n), -1e-12});
    return cases;
}

TEST(SolvesTest, EverySolveAgreesWithNumpy) {
    if (!corvex::test::PythonHas({"numpy"})) GTEST_SKIP() << "no numpy";
    // All cases go through a single Python run. Each takes two input lines, tol with A and then b,
    // and gives back three.
    std::vector<Case> cases = MakeCases();
    std::string input;
    for (const Case& c : cases) {
        char t[40];
        // Seventeen significant digits bring a double back unchanged, so numpy works on the same
        // matrix and threshold.
        std::snprintf(t, sizeof t, "%.17g ", c.tol);
        input += t + MatrixLine(c.A) + MatrixLine(c.b);
    }
    // For each case the script prints the least-squares solution, the pseudo-inverse row by row
    // and the rank. It negates tol because numpy's rcond is a positive fraction of the largest
    // singular value. The last newline leaves an empty string after the split, which the loop
    // bound leaves out.
    auto want = NumpyLines(
        "import sys, numpy as np\n"
        "lines = sys.stdin.read().split('\\n')\n"
        "def mat(v):\n"
        "    m, n = int(v[0]), int(v[1])\n"
        "    return np.array([float(x) for x in v[2:]]).reshape(m, n)\n"
        "for k in range(0, len(lines) - 1, 2):\n"
        "    v = lines[k].split()\n"
        "    t = -float(v[0])\n"
        "    A = mat(v[1:]); b = mat(lines[k + 1].split()).ravel()\n"
        "    print(' '.join(repr(float(x)) for x in np.linalg.lstsq(A, b, rcond=t)[0]))\n"
        "    print(' '.join(repr(float(x)) for x in np.linalg.pinv(A, rcond=t).ravel()))\n"
        "    s = np.linalg.svd(A, compute_uv=False)\n"
        "    print(int((s > t * s.max()).sum()))\n",
        input);
    ASSERT_EQ(want.size(), 3 * cases.size());
    for (size_t k = 0; k < cases.size(); k++) {
        const Case& c = cases[k];
        const int64_t m = c.A.rows, n = c.A.cols;
        const std::vector<double>& x0 = want[3 * k];
        const std::vector<double>& pinv = want[3 * k + 1];
        const int rank = static_cast<int>(want[3 * k + 2][0]);
        SCOPED_TRACE(testing::Message() << c.kind << " " << m << "x" << n);
        double scale = 1;
        // The allowed error grows with the largest element of the solution but does not fall below
        // 1e-10.
        for (double v : x0) scale = std::max(scale, std::fabs(v));
        const double tol = 1e-10 * scale;

        Matrix x(n, 1), sv;
        // The return value counts dropped directions out of n, not out of min(m, n): a 3 x 4
        // matrix of rank 3 gives 1. The singular values likewise have n rows, even for a wide
        // matrix.
        EXPECT_EQ(c.A.Axb(x, c.b, c.tol, &sv), n - rank);
        EXPECT_LE(MaxDiff(x.data, x0.data(), n), tol);
        EXPECT_EQ(sv.rows, n);
        EXPECT_EQ(c.A.Rank(c.tol), rank);

        Matrix xs(n, 1);
        EXPECT_EQ(c.A.AxbSilent(xs, c.b, c.tol, nullptr), n - rank);
        // Exact equality: the silent form has to give the same bits as Axb, not merely a close
        // result.
        EXPECT_EQ(std::vector<double>(xs.data, xs.data + n), std::vector<double>(x.data, x.data + n));

        Matrix P(n, m);
        EXPECT_EQ(c.A.PseudoInv(P, c.tol), n - rank);
        EXPECT_LE(MaxDiff(P.data, pinv.data(), n * m), 1e-10 * std::max(1.0, P.MaxAbs(nullptr)));

        if (m == n) {
            Matrix xf(n, 1);
            EXPECT_EQ(c.A.AxbFlip(xf, c.b, c.tol, nullptr, nullptr), n - rank);
            EXPECT_LE(MaxDiff(xf.data, x0.data(), n), tol);
            Matrix inv(n, n);
            EXPECT_EQ(inv.MInv(c.A, c.tol), n - rank);
            EXPECT_LE(MaxDiff(inv.data, pinv.data(), n * n), 1e-10 * std::max(1.0, inv.MaxAbs(nullptr)));
            Matrix inv2(n, n), U, V, W, W2;
            EXPECT_EQ(inv2.MInvDecomp(c.A, U, V, W, W2, c.tol), n - rank);
            EXPECT_LE(MaxDiff(inv2.data, inv.data, n * n), 1e-12 * std::max(1.0, inv.MaxAbs(nullptr)));
        }
        if (std::string(c.kind) == "spd") {
            // Equilibrated first: the same inverse for a matrix of one scale.
            Matrix inv3(n, n), U, V, W, W2;
            EXPECT_EQ(inv3.MInvDecompScaled(c.A, U, V, W, W2, c.tol), 0);
            EXPECT_LE(MaxDiff(inv3.data, pinv.data(), n * n), 1e-9 * std::max(1.0, inv3.MaxAbs(nullptr)));
        }
        if (std::string(c.kind) == "spd") {
            // The results must hold for every pool size. Each size starts with a fresh cache,
            // which the dense and the block-sparse solve then share.
            for (int threads : {0, 1, 8}) {
                PoolScope pool(threads);
                CholCache cache;
                Matrix xc(n, 1), diag;
                EXPECT_EQ(c.A.CholAxb(xc, c.b, 0, &diag, &cache, nullptr), 0) << threads;
                EXPECT_LE(MaxDiff(xc.data, x0.data(), n), tol) << threads;
                EXPECT_EQ(diag.rows, n);
                // Block-sparse form with every block marked.
                Matrix L(c.A);
                // Blocks of 7 unknowns with n as the closing bound: n = 17 gives 0, 7, 14, 17 and
                // B = 3, the last block being short. FastCholAxb reports success as -1, where
                // CholAxb gives 0.
                std::vector<int> starts;
                for (int s = 0; s < n; s += 7) starts.push_back(s);
                starts.push_back(static_cast<int>(n));
                const int B = static_cast<int>(starts.size()) - 1;
                std::vector<unsigned char> pattern(B * B, 1);
                Matrix xb(n, 1);
                EXPECT_EQ(
                    L.FastCholAxb(xb, c.b, B, starts.data(), pattern.data(), 0, nullptr, &cache, nullptr),
                    -1);
                EXPECT_LE(MaxDiff(xb.data, x0.data(), n), tol) << threads;
            }
        }
    }
}

TEST(SolvesTest, EquilibratedInverseKeepsWeakDirectionsBesideAStiffRow) {
    // A stereo pair's frame block in miniature: six turn unknowns of small
    // scale, six position unknowns of large scale, and one very stiff row
    // (the pair's distance) over the positions. Against that row the weak
    // turn directions fall under the drop rule of the plain inverse; judged
    // each on its own unknowns' scale, none is weak, and the equilibrated
    // inverse is a true inverse.
    constexpr int n = 12;
    Matrix B = RandomSpd(n), A(n, n);
    double g[n] = {};
    // The stiff row has 0.6, 0.7, 0.8 on the first position and the negatives on the second, so it
    // acts on their difference alone.
    for (int k = 3; k < 6; k++) g[k] = 0.3 + 0.1 * k, g[k + 6] = -g[k];
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            const double si = i % 6 < 3 ? 1e-3 : 1, sj = j % 6 < 3 ? 1e-3 : 1;
            A(i, j) = B(i, j) * si * sj + 1e7 * g[i] * g[j];
        }
    Matrix plain(n, n), scaled(n, n), U, V, W, W2;
    // The stiff row gives a largest value near 1e7 * 2.98, so the relative threshold is about
    // 3e-3. A turn unknown's diagonal is at most 24 * 1e-6, far below it, so the plain inverse
    // must drop something.
    EXPECT_GT(plain.MInvDecomp(A, U, V, W, W2, -1e-10), 0);
    ASSERT_EQ(scaled.MInvDecompScaled(A, U, V, W, W2, -1e-10), 0);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            double s = 0;
            for (int k = 0; k < n; k++) s += A(i, k) * scaled(k, j);
            EXPECT_NEAR(s, i == j ? 1 : 0, 1e-6) << i << " " << j;
        }
    // A zero diagonal (an unknown nothing touches) is left unscaled and dropped.
    Matrix Z(2, 2), zi(2, 2);
    Z.Zero();
    Z(0, 0) = 4;
    EXPECT_EQ(zi.MInvDecompScaled(Z, U, V, W, W2, -1e-10), 1);
    EXPECT_NEAR(zi(0, 0), 0.25, 1e-15);
    EXPECT_EQ(zi(1, 1), 0);
}

TEST(SolvesTest, ThresholdRuleAndEdgeCases) {
    Matrix w(2, 1);
    w.data[0] = 5, w.data[1] = 0.1;
    // WEdit turns the values into reciprocals in place and returns how many it dropped: 5 becomes
    // 0.2, while 0.1 only equals the threshold and becomes 0.
    EXPECT_EQ(w.WEdit(0.1), 1);
    EXPECT_EQ(w.data[0], 0.2);
    EXPECT_EQ(w.data[1], 0);

    Matrix d(2, 2);
    d.Zero();
    d(0, 0) = 10, d(1, 1) = 4;
    // The threshold is 0.5 * 10 = 5, so 4 does not count.
    EXPECT_EQ(d.Rank(-0.5), 1);
    Matrix z(3, 3);
    z.Zero();
    EXPECT_EQ(z.Rank(0), 0);

    Matrix A(2, 2), b(2, 1), x(2, 1);
    A.Zero();
    A(0, 0) = 4;
    b.data[0] = 2, b.data[1] = 5;
    // The second unknown has no equation to fix it. Its direction is dropped, so the 5 in b gives
    // 0 instead of a division by zero.
    EXPECT_EQ(A.Axb(x, b, -1e-6, nullptr), 1);
    EXPECT_EQ(x.data[0], 0.5);
    EXPECT_EQ(x.data[1], 0);

    // Two equal smallest values: the lower index wins.
    Matrix N(3, 3), nv(3, 1);
    N.Zero();
    N(1, 1) = 2;
    EXPECT_EQ(N.NullVec(nv), 0);
    // The sign of a null vector is arbitrary, so only the size is checked.
    EXPECT_EQ(std::fabs(nv.data[0]), 1);

    // A 1 x 1 system through every entry point.
    Matrix one(1, 1), rhs(1, 1), sol(1, 1);
    one.data[0] = 4, rhs.data[0] = 2;
    EXPECT_EQ(one.Axb(sol, rhs, -1e-6, nullptr), 0);
    EXPECT_EQ(sol.data[0], 0.5);
    EXPECT_EQ(one.AxbFlip(sol, rhs, -1e-6, nullptr, nullptr), 0);
    EXPECT_EQ(sol.data[0], 0.5);
    for (int threads : {0, 2}) {
        PoolScope pool(threads);
        CholCache cache;
        // Reset before each solve, so that the 0.5 left by the one before cannot pass for a new
        // result.
        sol.data[0] = 0;
        EXPECT_EQ(one.CholAxb(sol, rhs, 0, nullptr, &cache, nullptr), 0);
        EXPECT_EQ(sol.data[0], 0.5);
        Matrix f(one);
        int starts[2] = {0, 1};
        // The only block is left unmarked and the solve must still give 2 / 4, so a diagonal block
        // does not depend on its mark.
        unsigned char pattern = 0;
        sol.data[0] = 0;
        EXPECT_EQ(f.FastCholAxb(sol, rhs, 1, starts, &pattern, 0, nullptr, &cache, nullptr), -1);
        EXPECT_EQ(sol.data[0], 0.5);
    }
}

// A 5 x 3 system needs 3 unknowns, 5 right-hand values and a 3 x 5 pseudo-inverse. The fault value
// -1 cannot be mistaken for a count of dropped directions. CholAxb, whose success is 0, answers 4
// for this 4 x 4 system.
TEST(SolvesTest, SizeFaultsWriteNothing) {
    Matrix A = RandomMatrix(5, 3), b = RandomColumn(5), x(2, 1);
    x.data[0] = x.data[1] = 7;
    EXPECT_EQ(A.Axb(x, b, -1e-6, nullptr), -1);
    EXPECT_EQ(x.data[0], 7);
    Matrix shortB = RandomColumn(2), x3(3, 1);
    EXPECT_EQ(A.Axb(x3, shortB, -1e-6, nullptr), -1);
    Matrix P(2, 2);
    EXPECT_EQ(A.PseudoInv(P, -1e-6), -1);
    Matrix S = RandomSpd(4), small(2, 1);
    EXPECT_EQ(S.CholAxb(small, b, 0, nullptr, nullptr, nullptr), 4);
}

}  // namespace
