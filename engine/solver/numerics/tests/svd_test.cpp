#include "engine/solver/numerics/svd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/solver/numerics/matrix.h"
#include "numerics_fixtures.h"
#include "testsupport/number_exchange.h"
#include "testsupport/pool_scope.h"
#include "testsupport/testsupport.h"

namespace {

using namespace numerics_test;
using corvex::test::Rng;

struct Svd {
    int rc;
    std::vector<double> u, w, v;
};

Svd Decompose(const Matrix& a) {
    const int m = static_cast<int>(a.rows), n = static_cast<int>(a.cols);
    Svd s{0, std::vector<double>(a.data, a.data + a.count), std::vector<double>(n, -1.0),
          std::vector<double>(static_cast<size_t>(n) * n, -1.0)};
    s.rc = SVDdecompose(s.u.data(), s.v.data(), m, n, s.w.data(), nullptr);
    return s;
}

// max |A - U diag(w) V'| / max |A|.
double RebuildError(const Matrix& a, const Svd& s) {
    const int64_t m = a.rows, n = a.cols;
    double err = 0, big = 0;
    for (int64_t i = 0; i < m; i++)
        for (int64_t j = 0; j < n; j++) {
            double r = 0;
            for (int64_t k = 0; k < n; k++) r += s.u[i * n + k] * s.w[k] * s.v[j * n + k];
            err = std::max(err, std::fabs(r - a(i, j)));
            big = std::max(big, std::fabs(a(i, j)));
        }
    return big > 0 ? err / big : err;
}

// max |V'V - I| and, over columns with a non-zero value, max |U'U - I|.
double OrthoError(const Svd& s, int64_t m, int64_t n) {
    double err = 0;
    for (int64_t a = 0; a < n; a++)
        for (int64_t b = 0; b < n; b++) {
            double vv = 0, uu = 0;
            for (int64_t k = 0; k < n; k++) vv += s.v[k * n + a] * s.v[k * n + b];
            err = std::max(err, std::fabs(vv - (a == b)));
            if (s.w[a] > 1e-9 && s.w[b] > 1e-9) {
                for (int64_t k = 0; k < m; k++) uu += s.u[k * n + a] * s.u[k * n + b];
                err = std::max(err, std::fabs(uu - (a == b)));
            }
        }
    return err;
}

TEST(SvdTest, TwoHundredRandomMatricesRebuildAndAgreeWithNumpy) {
    if (!corvex::test::PythonHas({"numpy"})) GTEST_SKIP() << "no numpy";
    std::uniform_int_distribution<int> size(1, 60), wide(1, 40);
    std::vector<Matrix> cases;
    std::string input;
    for (int c = 0; c < 200; c++) {
        int m = size(Rng()), n = wide(Rng());
        if (c % 4 == 1) std::swap(m, n);  // wide ones as well as tall ones
        if (n > 40) n = 40;
        int rank = -1;
        if (c % 5 == 2 && std::min(m, n) > 1)
            rank = std::uniform_int_distribution<int>(0, std::min(m, n) - 1)(Rng());
        cases.push_back(RandomMatrix(m, n, rank));
        input += MatrixLine(cases.back());
    }
    auto want = NumpyLines(
        "import sys, numpy as np\n"
        "for line in sys.stdin:\n"
        "    v = line.split()\n"
        "    m, n = int(v[0]), int(v[1])\n"
        "    a = np.array([float(x) for x in v[2:]]).reshape(m, n)\n"
        "    s = np.linalg.svd(a, compute_uv=False)\n"
        "    s = np.concatenate([s, np.zeros(n - len(s))])\n"
        "    print(' '.join(repr(float(x)) for x in s))\n",
        input);
    ASSERT_EQ(want.size(), cases.size());
    for (size_t c = 0; c < cases.size(); c++) {
        const Matrix& a = cases[c];
        Svd s = Decompose(a);
        ASSERT_EQ(s.rc, -1) << c;
        EXPECT_LE(RebuildError(a, s), 1e-12) << "case " << c << " " << a.rows << "x" << a.cols;
        EXPECT_LE(OrthoError(s, a.rows, a.cols), 1e-12) << "case " << c;
        std::vector<double> w = s.w;
        std::sort(w.rbegin(), w.rend());
        ASSERT_EQ(w.size(), want[c].size());
        for (size_t k = 0; k < w.size(); k++) {
            EXPECT_GE(s.w[k], 0);
            EXPECT_NEAR(w[k], want[c][k], 1e-12 * std::max(1.0, want[c][0]))
                << "case " << c << " value " << k;
        }
    }
}

TEST(SvdTest, DiagonalWithANegativeEntryKeepsItsOrder) {
    Matrix a(3, 3);
    a.Zero();
    a(0, 0) = 1, a(1, 1) = -2, a(2, 2) = 3;
    Svd s = Decompose(a);
    ASSERT_EQ(s.rc, -1);
    EXPECT_EQ(s.w, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(s.u, (std::vector<double>{-1, 0, 0, 0, -1, 0, 0, 0, -1}));
    EXPECT_EQ(s.v, (std::vector<double>{-1, 0, 0, 0, 1, 0, 0, 0, -1}));
}

TEST(SvdTest, SmallAndDegenerateCases) {
    Matrix one(1, 1);
    one(0, 0) = -5;
    Svd s = Decompose(one);
    ASSERT_EQ(s.rc, -1);
    EXPECT_EQ(s.w[0], 5);
    EXPECT_EQ(s.u[0], -1);
    EXPECT_EQ(s.v[0], 1);

    Matrix zero(4, 3);
    zero.Zero();
    s = Decompose(zero);
    ASSERT_EQ(s.rc, -1);
    for (double w : s.w) EXPECT_EQ(w, 0);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_EQ(s.v[i * 3 + j], i == j ? 1 : 0);
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 3; j++) EXPECT_EQ(s.u[i * 3 + j], i == j ? 1 : 0) << i << "," << j;

    // Rank 1: the null directions get negligible values wherever they fall.
    Matrix r1 = RandomMatrix(6, 4, 1);
    s = Decompose(r1);
    ASSERT_EQ(s.rc, -1);
    int negligible = 0;
    double big = *std::max_element(s.w.begin(), s.w.end());
    for (double w : s.w) negligible += w <= 1e-14 * big;
    EXPECT_EQ(negligible, 3);
}

// A NaN or infinity fails the decomposition, also where the split test would
// pass on it (one column, one row, a row already split off), so the solves
// built on it report failure instead of a solution that is no number.
TEST(SvdTest, NonFiniteEntriesFailTheDecompositionAndTheSolves) {
    const double nan = std::nan(""), inf = INFINITY;
    struct Case {
        int m, n;
        std::vector<double> a;
    };
    const Case cases[] = {
        {1, 1, {nan}},
        {1, 1, {inf}},
        {3, 1, {1, nan, 2}},
        {1, 3, {0, 0, nan}},
        {2, 2, {nan, 0, 0, 1}},
        {3, 2, {1, 0, 0, -inf, 0, 0}},
        {3, 3, {1, 2, 3, 4, nan, 6, 7, 8, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.m << " x " << c.n << " case " << (&c - cases));
        Matrix a(c.m, c.n);
        std::copy(c.a.begin(), c.a.end(), a.data);
        Svd s = Decompose(a);
        EXPECT_GE(s.rc, 0);
        EXPECT_LT(s.rc, c.n);
        std::vector<double> col(static_cast<size_t>(c.m) * c.n),
            v(static_cast<size_t>(std::max(c.m, c.n)) * c.n), w(c.n);
        for (int i = 0; i < c.m; i++)
            for (int j = 0; j < c.n; j++) col[j * c.m + i] = a(i, j);
        const int rc = SVDflip(col.data(), v.data(), c.m, c.n, w.data(), nullptr);
        EXPECT_GE(rc, 0);
        EXPECT_LT(rc, c.n);

        Matrix x(c.n, 1), b(c.m, 1), nv(c.n, 1);
        for (int i = 0; i < c.m; i++) b.data[i] = 1 + i;
        for (int i = 0; i < c.n; i++) x.data[i] = nv.data[i] = 7;
        EXPECT_EQ(a.Axb(x, b, -1e-6, nullptr), -1);
        for (int i = 0; i < c.n; i++) EXPECT_EQ(x.data[i], 0) << i;
        EXPECT_EQ(a.NullVec(nv), -1.0);
        for (int i = 0; i < c.n; i++) EXPECT_EQ(nv.data[i], 7) << i;
        EXPECT_EQ(a.Rank(-1e-6), 0);
    }
}

// A matrix far from 1 in size is decomposed as the same matrix near 1 is:
// the iteration squares and multiplies its values, which overflowed or
// underflowed there (entries near 1e154 came back "converged" with values
// up to 97 % off and a U of NaN; near 2^520, 1e-310 or 2^-700 they did not
// converge). Scaled by a power of two, U and V are the unscaled matrix's to
// the bit and the values its own times the scale; subnormal entries hold
// fewer bits, so their values are only close.
TEST(SvdTest, MatricesFarFromOneInSizeDecomposeAsNearOne) {
    struct Case {
        int m, n, twos;
        double times;  // not a power of two where non-zero
    };
    const Case cases[] = {{9, 6, 520, 0},    {9, 6, -700, 0},   {6, 9, 1000, 0},
                          {7, 7, -960, 0},   {12, 5, 300, 0},   {9, 6, 0, 1e154},
                          {9, 6, 0, 1e-310}, {1, 5, 0, 1e-310}, {40, 40, 600, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.m << " x " << c.n << " by 2^" << c.twos << " or " << c.times);
        Matrix a = RandomMatrix(c.m, c.n);
        // The largest entry in [0.5, 1): decomposed as it is.
        double most = 0;
        for (int64_t i = 0; i < a.count; i++) most = std::max(most, std::fabs(a.data[i]));
        int e = 0;
        std::frexp(most, &e);
        for (int64_t i = 0; i < a.count; i++) a.data[i] = std::ldexp(a.data[i], -e);
        const Svd near = Decompose(a);
        ASSERT_EQ(near.rc, -1);
        Matrix far(c.m, c.n);
        for (int64_t i = 0; i < a.count; i++)
            far.data[i] = c.times != 0 ? a.data[i] * c.times : std::ldexp(a.data[i], c.twos);
        const double scale = c.times != 0 ? c.times : std::ldexp(1.0, c.twos);
        std::vector<double> col(size_t(c.m) * size_t(c.n)), nearCol(col.size());
        for (int i = 0; i < c.m; i++)
            for (int j = 0; j < c.n; j++) {
                col[size_t(j) * c.m + i] = far(i, j);
                nearCol[size_t(j) * c.m + i] = a(i, j);
            }
        const size_t ldv = size_t(std::max(c.m, c.n));
        std::vector<double> vNear(ldv * c.n), wNear(c.n);
        ASSERT_EQ(SVDflip(nearCol.data(), vNear.data(), c.m, c.n, wNear.data(), nullptr, true), -1);
        const Svd rows = Decompose(far);
        for (const bool byColumns : {false, true}) {
            SCOPED_TRACE(byColumns ? "SVDflip by columns" : "SVDflip by rows");
            std::vector<double> u = col, v(ldv * c.n), w(c.n);
            ASSERT_EQ(SVDflip(u.data(), v.data(), c.m, c.n, w.data(), nullptr, byColumns), -1);
            for (int k = 0; k < c.n; k++) {
                if (c.times == 0)
                    EXPECT_EQ(w[k], std::ldexp(wNear[k], c.twos)) << k;
                else
                    EXPECT_NEAR(w[k] / scale, wNear[k], 1e-9) << k;
            }
            if (c.times == 0) {
                EXPECT_EQ(u, nearCol);
                EXPECT_EQ(v, vNear);
            }
        }
        ASSERT_EQ(rows.rc, -1);
        for (int k = 0; k < c.n; k++) {
            if (c.times == 0)
                EXPECT_EQ(rows.w[k], std::ldexp(near.w[k], c.twos)) << k;
            else
                EXPECT_NEAR(rows.w[k] / scale, near.w[k], 1e-9) << k;
        }
        if (c.times == 0) {
            EXPECT_EQ(rows.u, near.u);
            EXPECT_EQ(rows.v, near.v);
        } else {
            EXPECT_LT(RebuildError(far, rows), 1e-9);
            EXPECT_LT(OrthoError(rows, c.m, c.n), 1e-12);
        }
    }
}

// SVDflip on the transpose layout gives what SVDdecompose gives on rows.
TEST(SvdTest, FlipMatchesTheRowMajorDecomposition) {
    for (auto [m, n] : {std::pair{5, 5}, std::pair{12, 7}, std::pair{30, 30}}) {
        Matrix a = RandomMatrix(m, n);
        Svd s = Decompose(a);
        ASSERT_EQ(s.rc, -1);
        std::vector<double> col(static_cast<size_t>(m) * n), v(static_cast<size_t>(m) * n), w(n);
        for (int i = 0; i < m; i++)
            for (int j = 0; j < n; j++) col[j * m + i] = a(i, j);
        ASSERT_EQ(SVDflip(col.data(), v.data(), m, n, w.data(), nullptr), -1);
        for (int k = 0; k < n; k++) {
            EXPECT_NEAR(w[k], s.w[k], 1e-13) << k;
            for (int i = 0; i < m; i++) EXPECT_NEAR(col[k * m + i], s.u[i * n + k], 1e-12);
            for (int i = 0; i < n; i++) EXPECT_NEAR(v[k * m + i], s.v[i * n + k], 1e-12);
        }
    }
}

// The column walk of the row transformations (each step's row transformation
// held until the next column pass reads it), the accumulations a group of
// steps at a time, their passes on the pool and the rotations held across
// sweeps and applied to tiles of rows change no bit of U, V or the values: tall, wide, square, rank-deficient
// symmetric (a normal matrix's shape) and normal matrices with unobserved variables (zero rows and columns,
// whose column steps have nothing to reflect), inline and on pools of 3 and 8 workers. The larger symmetric
// cases hold more rotations than one pass applies, and leave rows past the last whole tile.
TEST(SvdTest, FlipWalkedByColumnsMatchesTheRowWalkBitForBit) {
    enum Shape { kGeneral, kRankDeficient, kUnobserved };
    struct Case {
        int m, n;
        Shape shape;
        int threads;
    };
    for (const Case c :
         {Case{5, 5, kGeneral, 0}, Case{40, 17, kGeneral, 0}, Case{17, 40, kGeneral, 0},
          Case{160, 160, kGeneral, 0}, Case{210, 210, kRankDeficient, 0}, Case{300, 300, kGeneral, 3},
          Case{420, 260, kGeneral, 8}, Case{330, 330, kRankDeficient, 8}, Case{90, 90, kUnobserved, 0},
          Case{347, 347, kUnobserved, 8}, Case{250, 400, kGeneral, 8}}) {
        SCOPED_TRACE(std::to_string(c.m) + "x" + std::to_string(c.n) + " shape " + std::to_string(c.shape) +
                     " on " + std::to_string(c.threads));
        corvex::test::PoolScope pool(c.threads);
        Matrix a = RandomMatrix(c.m, c.n);
        if (c.shape != kGeneral) {
            // B B' with B of a third the columns; unobserved: every seventh
            // variable's row and column zero.
            Matrix b = RandomMatrix(c.m, c.m / 3);
            for (int i = 0; i < c.m; i++)
                for (int j = 0; j < c.n; j++) {
                    double sum = 0;
                    for (int k = 0; k < c.m / 3; k++) sum += b(i, k) * b(j, k);
                    const bool unobserved = c.shape == kUnobserved && (i % 7 == 3 || j % 7 == 3);
                    a(i, j) = unobserved ? 0 : sum;
                }
        }
        const size_t ldv = size_t(std::max(c.m, c.n));
        std::vector<double> col(size_t(c.m) * size_t(c.n));
        for (int i = 0; i < c.m; i++)
            for (int j = 0; j < c.n; j++) col[size_t(j) * size_t(c.m) + size_t(i)] = a(i, j);
        // V starts as anything: the decomposition writes all of it.
        std::vector<double> plain = col, vPlain(ldv * size_t(c.n), 7.0), vCols(ldv * size_t(c.n), 7.0),
                            wPlain(c.n), wCols(c.n);
        const int rcPlain = SVDflip(plain.data(), vPlain.data(), c.m, c.n, wPlain.data(), nullptr, false);
        const int rcCols = SVDflip(col.data(), vCols.data(), c.m, c.n, wCols.data(), nullptr, true);
        EXPECT_EQ(rcPlain, -1);
        EXPECT_EQ(rcCols, rcPlain);
        // Bits, not values: a zero's sign counts.
        auto same = [](const std::vector<double>& x, const std::vector<double>& y) {
            return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
        };
        EXPECT_TRUE(same(wCols, wPlain));
        EXPECT_TRUE(same(col, plain));
        EXPECT_TRUE(same(vCols, vPlain));
    }
}

TEST(SvdTest, FlipPollsTheCancelFlagOnlyOnLargeMatrices) {
    std::atomic<int> cancel{1};
    Matrix big = RandomMatrix(400, 400);
    std::vector<double> v(400 * 400), w(400);
    std::vector<double> before(big.data, big.data + big.count);
    EXPECT_EQ(SVDflip(big.data, v.data(), 400, 400, w.data(), &cancel), 999999);
    EXPECT_EQ(std::vector<double>(big.data, big.data + big.count),
              before);  // stopped before any transformation

    Matrix mid = RandomMatrix(300, 300);
    std::vector<double> v2(300 * 300), w2(300);
    EXPECT_EQ(SVDflip(mid.data, v2.data(), 300, 300, w2.data(), &cancel), -1);
}

}  // namespace
