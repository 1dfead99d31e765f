#include "engine/solver/numerics/cholesky.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "numerics_fixtures.h"
#include "testsupport/testsupport.h"

namespace {

using namespace numerics_test;

Matrix Diag(std::initializer_list<double> d) {
    Matrix m(static_cast<int64_t>(d.size()), static_cast<int64_t>(d.size()));
    m.Zero();
    int i = 0;
    for (double v : d) m(i, i) = v, i++;
    return m;
}

TEST(CholeskyTest, PivotsOnTheLargestDiagonal) {
    Matrix a = Diag({1, 4, 9});
    std::vector<double> work(3);
    std::vector<int> perm(3);
    ASSERT_EQ(Cholesky(a.data, 3, 3, work.data(), perm.data()), 3);
    EXPECT_EQ(perm, (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(a(0, 0), 3);
    EXPECT_EQ(a(1, 1), 2);
    EXPECT_EQ(a(2, 2), 1);
}

TEST(CholeskyTest, SemidefiniteStopsWhereTheDiagonalRunsOut) {
    // Rank 2: after two columns the remaining diagonal is all zero.
    Matrix v(2, 4);
    const double rows[8] = {1, 2, 0, 1, 0, 1, 3, 1};
    for (int i = 0; i < 8; i++) v.data[i] = rows[i] * 0.5;  // exact in binary
    Matrix a(4, 4);
    a.TMul(v, v);
    Matrix f(a);
    std::vector<double> work(4);
    std::vector<int> perm(4);
    EXPECT_EQ(Cholesky(f.data, 4, 4, work.data(), perm.data()), 2);
    PoolScope serial(0);
    Matrix x(4, 1), b = RandomColumn(4);
    x.Zero();
    EXPECT_EQ(a.CholAxb(x, b, 0, nullptr, nullptr, nullptr), 2);
    for (int i = 0; i < 4; i++) EXPECT_EQ(x.data[i], 0);  // untouched on failure
}

TEST(CholeskyTest, PrePivotSortsTheDiagonalAndKeepsTiesInOrder) {
    Matrix a = RandomSpd(6);
    a(1, 1) = a(4, 4) = 1000;
    a(3, 3) = 2000;
    CholCache cache;
    Matrix d(6, 6);
    d.Zero();
    std::vector<int> perm(6);
    CholPrePivot(d.data, a.data, 6, 6, perm.data(), &cache);
    EXPECT_EQ(perm[0], 3);
    EXPECT_EQ(perm[1], 1);
    EXPECT_EQ(perm[2], 4);
    for (int i = 0; i < 6; i++)
        for (int j = 0; j <= i; j++) {
            const int p = std::max(perm[i], perm[j]), q = std::min(perm[i], perm[j]);
            EXPECT_EQ(d(i, j), a(p, q));
        }
}

// std::sort needs a strict weak ordering: incomparability (neither goes
// first) must be transitive, which a NaN unordered with every value breaks.
TEST(CholeskyTest, PivotOrderIsStrictWeakWithNaNAndInfinities) {
    const double inf = HUGE_VAL, nan = std::nan("");
    std::vector<CholCache::PivotRecord> r;
    int i = 0;
    for (double v : {3.0, nan, -inf, 0.0, inf, 3.0, -0.0, nan, 1e-300, -2.0}) r.push_back({v, i++});
    auto before = [](const CholCache::PivotRecord& x, const CholCache::PivotRecord& y) {
        return CholPivCompare(x, y);
    };
    auto same = [&](const CholCache::PivotRecord& x, const CholCache::PivotRecord& y) {
        return !before(x, y) && !before(y, x);
    };
    for (const auto& a : r) {
        EXPECT_FALSE(before(a, a)) << a.index;
        for (const auto& b : r) {
            EXPECT_FALSE(before(a, b) && before(b, a)) << a.index << " " << b.index;
            // Every record has its own index, so only a record is its own equal.
            EXPECT_EQ(same(a, b), a.index == b.index) << a.index << " " << b.index;
            for (const auto& c : r)
                EXPECT_TRUE(!before(a, b) || !before(b, c) || before(a, c))
                    << a.index << " " << b.index << " " << c.index;
        }
    }
    // Finite and infinite values keep their order; a NaN goes after them all.
    std::vector<CholCache::PivotRecord> s(r);
    std::sort(s.begin(), s.end(), before);
    std::vector<int> order;
    for (const auto& x : s) order.push_back(x.index);
    EXPECT_EQ(order, (std::vector<int>{4, 0, 5, 8, 3, 6, 9, 2, 1, 7}));
}

TEST(CholeskyTest, PrePivotWithANaNDiagonalKeepsTheOthersSorted) {
    // Twenty rows so the sort's insertion pass runs past its guarded start.
    const int n = 20;
    Matrix a = RandomSpd(n);
    for (int i = 0; i < n; i++) a(i, i) = 1 + (i * 7) % n;
    a(2, 2) = a(13, 13) = std::nan("");
    CholCache cache;
    Matrix d(n, n);
    d.Zero();
    std::vector<int> perm(n);
    CholPrePivot(d.data, a.data, n, n, perm.data(), &cache);
    for (int k = 1; k < n - 2; k++) EXPECT_GT(a(perm[k - 1], perm[k - 1]), a(perm[k], perm[k])) << k;
    EXPECT_EQ(perm[n - 2], 2);
    EXPECT_EQ(perm[n - 1], 13);
}

TEST(CholeskyTest, PooledFactorsAreIdenticalOnOneAndEightThreads) {
    for (int n : {100, 300}) {
        Matrix a = RandomSpd(n), b = RandomColumn(n);
        std::vector<std::vector<double>> factors, solutions;
        for (int threads : {1, 8}) {
            PoolScope pool(threads);
            CholCache cache;
            Matrix f(a);
            ASSERT_EQ(ChoPar(f.data, n, n, nullptr, &cache, nullptr), n);
            factors.emplace_back(f.data, f.data + f.count);
            Matrix x(n, 1);
            ASSERT_EQ(a.CholAxb(x, b, 0, nullptr, &cache, nullptr), 0);
            solutions.emplace_back(x.data, x.data + n);
        }
        EXPECT_EQ(factors[0], factors[1]) << n;
        EXPECT_EQ(solutions[0], solutions[1]) << n;
        // The serial pivoted path solves the same system.
        PoolScope serial(0);
        Matrix x(n, 1);
        ASSERT_EQ(a.CholAxb(x, b, 0, nullptr, nullptr, nullptr), 0);
        EXPECT_LE(MaxDiff(x.data, solutions[0].data(), n), 1e-12);
    }
}

TEST(CholeskyTest, ChoParFactorMatchesTheSerialUnpivotedFactor) {
    const int n = 100;  // blocks of 48, 48 and 4
    Matrix a = RandomSpd(n), f(a), g(a);
    std::vector<double> work(n);
    ASSERT_EQ(CholeskyNP(g.data, n, n, work.data()), n);
    PoolScope pool(3);
    ASSERT_EQ(ChoPar(f.data, n, n, nullptr, nullptr, nullptr), n);
    for (int i = 0; i < n; i++)
        for (int j = 0; j <= i; j++) EXPECT_NEAR(f(i, j), g(i, j), 1e-12) << i << "," << j;
}

// A block-sparse SPD matrix like a reduced bundle system: a band of blocks
// plus a dense last block row.
struct Sparse {
    Matrix A;
    std::vector<int> starts;
    std::vector<unsigned char> pattern;
    int B;
};

Sparse MakeSparse(int blocks, int size) {
    Sparse s;
    s.B = blocks;
    for (int c = 0; c <= blocks; c++) s.starts.push_back(c * size);
    const int n = blocks * size;
    s.A.Dim(n, n);
    s.A = RandomSpd(n);
    s.pattern.assign(blocks * blocks, 0);
    for (int r = 0; r < blocks; r++)
        for (int c = 0; c < blocks; c++) {
            const bool keep = r == c || std::abs(r - c) == 1 || r == blocks - 1 || c == blocks - 1;
            if (r > c && keep) s.pattern[r * blocks + c] = 1;
            if (!keep)
                for (int i = 0; i < size; i++)
                    for (int j = 0; j < size; j++) s.A(r * size + i, c * size + j) = 0;
        }
    // Diagonally dominant, so still positive definite after the cut.
    for (int i = 0; i < n; i++) {
        double sum = 1;
        for (int j = 0; j < n; j++)
            if (j != i) sum += std::fabs(s.A(i, j));
        s.A(i, i) = sum;
    }
    return s;
}

TEST(CholeskyTest, BlockSparseRecordsFillInAndIsThreadCountIndependent) {
    Sparse s = MakeSparse(9, 11);
    const int n = static_cast<int>(s.A.rows);
    Matrix b = RandomColumn(n), ref(n, 1);
    ASSERT_EQ(s.A.Axb(ref, b, -1e-14, nullptr), 0);
    std::vector<std::vector<double>> factors;
    for (int threads : {0, 1, 8}) {
        PoolScope pool(threads);
        CholCache cache;
        Matrix L(s.A), x(n, 1);
        std::vector<unsigned char> pattern = s.pattern;
        ASSERT_EQ(L.FastCholAxb(x, b, s.B, s.starts.data(), pattern.data(), 0, nullptr, &cache, nullptr), -1);
        EXPECT_LE(MaxDiff(x.data, ref.data, n), 1e-10);
        factors.emplace_back(L.data, L.data + L.count);
        // The band has no fill-in; the dense last row creates none either.
        EXPECT_EQ(pattern, s.pattern);
    }
    EXPECT_EQ(factors[0], factors[1]);
    EXPECT_EQ(factors[1], factors[2]);

    // Blocks (2, 0) and (1, 0) set: the first column adds pair (2, 1).
    Matrix a = RandomSpd(6);
    int starts[4] = {0, 2, 4, 6};
    unsigned char pattern[9] = {0, 0, 0, 1, 0, 0, 1, 0, 0};
    Matrix x(6, 1), rhs = RandomColumn(6);
    EXPECT_EQ(a.FastCholAxb(x, rhs, 3, starts, pattern, 0, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(pattern[2 * 3 + 1], 1);
}

// The block-sparse factor by its definition, serially and with the strided
// kernels: what the pooled form must give to the bit, whatever it packs.
int StridedBlockFactor(Matrix& A, const std::vector<int>& start, std::vector<unsigned char>& pattern) {
    const int B = static_cast<int>(start.size()) - 1;
    Strident a(A);
    int widest = 0;
    for (int c = 0; c < B; c++) widest = std::max(widest, start[c + 1] - start[c]);
    Matrix mStore(widest, widest), t(widest, widest);
    std::vector<double> work(widest);
    Strident M(mStore.data, widest, widest, widest);
    auto factorDiagonal = [&](int c) {
        const int c0 = start[c], nc = start[c + 1] - c0;
        Strident Acc(a, c0, c0, nc, nc);
        const int done = CholeskyNP(Acc.data, Acc.stride, nc, work.data());
        if (done != nc) return c0 + done;
        M.rows = M.cols = nc;
        M.InvLT2UT(Acc);
        return -1;
    };
    if (const int f = factorDiagonal(0); f >= 0) return f;
    for (int k = 0; k < B; k++) {
        const int c0 = start[k], nc = start[k + 1] - c0;
        for (int r = k + 1; r < B; r++) {
            if (!pattern[r * B + k]) continue;
            const int r0 = start[r], nr = start[r + 1] - r0;
            Strident T(t.data, nr, nc, nc), Ark(a, r0, c0, nr, nc);
            T.MulUT(Ark, M);
            Ark = T;
            Strident(a, r0, r0, nr, nr).MulTDecSymLT(Ark, Ark);
        }
        for (int m = k + 2; m < B; m++) {
            if (!pattern[m * B + k]) continue;
            for (int u = k + 1; u < m; u++) {
                if (!pattern[u * B + k]) continue;
                const int m0 = start[m], nm = start[m + 1] - m0, u0 = start[u], nu = start[u + 1] - u0;
                Strident(a, m0, u0, nm, nu).MulTDec(Strident(a, m0, c0, nm, nc), Strident(a, u0, c0, nu, nc));
                pattern[m * B + u] = 1;
            }
        }
        if (k + 1 < B)
            if (const int f = factorDiagonal(k + 1); f >= 0) return f;
    }
    return -1;
}

// Blocks like a reduced bundle system's tiles: point tiles of 48 (the last
// one short) and a small block of shot-wide columns coupled to all of them;
// some point tiles apart from each other, so the factor fills them in. Row
// blocks of more than 48 rows and a block column of another width take the
// strided path, the others the packed one; both keep the strided kernels'
// bits on any thread count.
TEST(CholeskyTest, BlockSparseFactorHasTheBitsOfTheStridedKernels) {
    const std::vector<std::vector<int>> tables = {
        {48, 48, 48, 48, 48, 29, 5},  // short last point tile, leftover columns
        {48, 48, 48, 48, 48, 8},      // whole panels only
        {48, 48, 48, 52},             // a row block too tall to pack
        {48, 40, 48, 48, 13},         // a narrower block column among wide ones
    };
    std::mt19937 rng(7);
    for (const std::vector<int>& sizes : tables) {
        const int B = static_cast<int>(sizes.size());
        std::vector<int> start{0};
        for (int s : sizes) start.push_back(start.back() + s);
        const int n = start.back();
        SCOPED_TRACE(testing::Message() << B << " blocks, n = " << n);
        std::vector<unsigned char> pattern(B * B, 0);
        for (int r = 1; r < B; r++)
            for (int c = 0; c < r; c++)
                pattern[r * B + c] = r == B - 1 || r - c == 1 || (r - c == 3 && c % 2 == 0);
        Matrix A = RandomSpd(n);
        auto blockOf = [&](int i) {
            return int(std::upper_bound(start.begin(), start.end(), i) - start.begin()) - 1;
        };
        std::uniform_real_distribution<double> spread(0.5, 2.0);
        for (int i = 0; i < n; i++) {
            for (int j = 0; j < i; j++)
                if (!pattern[blockOf(i) * B + blockOf(j)]) A(i, j) = A(j, i) = 0;
        }
        for (int i = 0; i < n; i++) {
            double sum = spread(rng);
            for (int j = 0; j < n; j++)
                if (j != i) sum += std::fabs(A(i, j));
            A(i, i) = sum;
        }
        Matrix ref(A);
        std::vector<unsigned char> refPattern = pattern;
        ASSERT_EQ(StridedBlockFactor(ref, start, refPattern), -1);
        for (int threads : {0, 8}) {
            PoolScope pool(threads);
            CholCache cache;
            Matrix L(A);
            std::vector<unsigned char> pat = pattern;
            ASSERT_EQ(FastChoPar(L.data, n, n, B, start.data(), pat.data(), &cache, nullptr), -1) << threads;
            EXPECT_EQ(pat, refPattern) << threads;
            int differ = 0, first = -1;
            for (int i = 0; i < n; i++)
                for (int j = 0; j <= i; j++)
                    if (std::memcmp(&L(i, j), &ref(i, j), sizeof(double)) != 0) {
                        if (first < 0) first = i * n + j;
                        differ++;
                    }
            EXPECT_EQ(differ, 0) << threads << " threads; first at (" << first / n << ", " << first % n
                                 << ")";
        }
    }
}

TEST(CholeskyTest, IndefiniteAndCancelledAreReported) {
    const int n = 150;
    Matrix a = RandomSpd(n);
    a(120, 120) = -1;  // indefinite in the third block of 48
    Matrix b = RandomColumn(n), x(n, 1);
    x.Zero();
    {
        PoolScope serial(0);
        int rc = a.CholAxb(x, b, 0, nullptr, nullptr, nullptr);
        EXPECT_GT(rc, 0);
        EXPECT_LE(rc, n);
    }
    for (int threads : {1, 8}) {
        PoolScope pool(threads);
        CholCache cache;
        EXPECT_EQ(a.CholAxb(x, b, 0, nullptr, &cache, nullptr), n) << threads;
        std::atomic<int> cancel{1};
        EXPECT_EQ(a.CholAxb(x, b, 0, nullptr, &cache, &cancel), n + 1) << threads;
        for (int i = 0; i < n; i++) ASSERT_EQ(x.data[i], 0);

        // Block-sparse: the failing row, 0-based in the whole matrix.
        Sparse s = MakeSparse(6, 10);
        s.A(37, 37) = -5;
        Matrix L(s.A);
        EXPECT_EQ(L.FastCholAxb(x, b, s.B, s.starts.data(), s.pattern.data(), 0, nullptr, &cache, nullptr),
                  37);
        Matrix L2(s.A);
        EXPECT_EQ(L2.FastCholAxb(x, b, s.B, s.starts.data(), s.pattern.data(), 0, nullptr, &cache, &cancel),
                  999999);
    }
}

// Largest |L L' - P A P'| over the lower triangle, relative to the largest |A|;
// perm null for an unpivoted factor.
double FactorError(const double* L, const Matrix& A, const int* perm) {
    const int n = static_cast<int>(A.rows);
    double big = 0, err = 0;
    for (int i = 0; i < n; i++)
        for (int j = 0; j <= i; j++) {
            double s = 0;
            for (int k = 0; k <= j; k++) s += L[i * n + k] * L[j * n + k];
            const double a = perm ? A(perm[i], perm[j]) : A(i, j);
            big = std::max(big, std::fabs(a));
            err = std::max(err, std::fabs(s - a));
        }
    return err / big;
}

// Every factorisation against numpy's on matrices near the edge: condition
// 1e12 and 1e14 (a factor exists and must be found), a negative eigenvalue
// down to 1e-12 of the largest (far above the rounding of a stable
// factorisation, so no factor may be reported), rank deficient (either
// verdict, but a factor reported must rebuild the matrix), and NaN, infinite
// or zero entries numpy refuses. Sizes 30 and 100: ChoPar's blocks of 48, 48
// and 4, and block-sparse blocks of 12 with a short last one.
TEST(CholeskyTest, EveryFormFailsWhereNumpyFindsNoFactor) {
    if (!corvex::test::PythonHas({"numpy"})) GTEST_SKIP() << "no numpy";
    enum Kind { kExists, kIndefinite, kRankDeficient, kPoisoned };
    const auto cases = NumpyLines(
        "import numpy as np\n"
        "rng = np.random.default_rng(20270103)\n"
        "def sym(n, ev):\n"
        "    q, _ = np.linalg.qr(rng.standard_normal((n, n)))\n"
        "    a = (q * ev) @ q.T\n"
        "    return (a + a.T) / 2\n"
        "def spread(n, c):\n"
        "    ev = np.logspace(0, -np.log10(c), n)\n"
        "    rng.shuffle(ev)\n"
        "    return ev\n"
        "out = []\n"
        "for n in (30, 100):\n"
        "    for c in (1e12, 1e14):\n"
        "        out.append((0, sym(n, spread(n, c)), None))\n"
        "    for neg in (1e-2, 1e-6, 1e-12):\n"
        "        ev = spread(n, 1e3)\n"
        "        ev[n // 2] = -neg\n"
        "        out.append((1, sym(n, ev), None))\n"
        "    ev = spread(n, 1e3)\n"
        "    ev[:3] = 0\n"
        "    out.append((2, sym(n, ev), None))\n"
        "    base = sym(n, spread(n, 1e3))\n"
        "    for inj in ((n // 2, n // 2, 1), (n - 1, 0, 1), (1, 0, 1), (n - 1, 1, 2), (5, 5, 3), (n - 2, n "
        "- 2, 4)):\n"
        "        out.append((3, base, inj))\n"
        "with np.errstate(all='ignore'):\n"
        "    for kind, a, inj in out:\n"
        "        b = a.copy()\n"
        "        i, j, code = inj if inj else (0, 0, 0)\n"
        "        if inj:\n"
        "            b[i, j] = b[j, i] = (0, np.nan, np.inf, -np.inf, 0.0)[code]\n"
        "        try:\n"
        "            np.linalg.cholesky(b)\n"
        "            ok = 1\n"
        "        except np.linalg.LinAlgError:\n"
        "            ok = 0\n"
        "        print(kind, ok, i, j, code, len(a), ' '.join(repr(float(x)) for x in a.ravel()))\n",
        "");
    ASSERT_EQ(cases.size(), 24u);
    const double poison[] = {0, std::nan(""), HUGE_VAL, -HUGE_VAL, 0};
    for (size_t c = 0; c < cases.size(); c++) {
        const std::vector<double>& v = cases[c];
        ASSERT_GE(v.size(), 6u);
        const int kind = static_cast<int>(v[0]), numpyOk = static_cast<int>(v[1]);
        const int n = static_cast<int>(v[5]);
        ASSERT_EQ(v.size(), 6 + static_cast<size_t>(n) * n) << c;
        Matrix A(n, n);
        std::copy(v.begin() + 6, v.end(), A.data);
        if (kind == kPoisoned) {
            const int i = static_cast<int>(v[2]), j = static_cast<int>(v[3]);
            A(i, j) = A(j, i) = poison[static_cast<int>(v[4])];
        }
        SCOPED_TRACE("case " + std::to_string(c) + " kind " + std::to_string(kind) + " n " +
                     std::to_string(n));
        if (kind == kExists) {
            ASSERT_EQ(numpyOk, 1);
        } else if (kind != kRankDeficient) {
            ASSERT_EQ(numpyOk, 0);
        }

        // Each form's verdict, and its factor when it reports one.
        struct Verdict {
            const char* form;
            bool ok;
            double error;
        };
        std::vector<Verdict> verdicts;
        std::vector<double> work(n);
        std::vector<int> perm(n);
        Matrix f(A);
        const bool pivotedOk = Cholesky(f.data, n, n, work.data(), perm.data()) == n;
        verdicts.push_back({"Cholesky", pivotedOk, pivotedOk ? FactorError(f.data, A, perm.data()) : 0});
        Matrix g(A);
        const bool plainOk = CholeskyNP(g.data, n, n, work.data()) == n;
        verdicts.push_back({"CholeskyNP", plainOk, plainOk ? FactorError(g.data, A, nullptr) : 0});
        const Matrix b = RandomColumn(n);
        for (int threads : {0, 4}) {
            PoolScope pool(threads);
            CholCache cache;
            Matrix x(n, 1);
            for (int i = 0; i < n; i++) x.data[i] = 7;
            const bool ok = BlockedCholAxb(A, x, b, nullptr, &cache, nullptr) == 0;
            verdicts.push_back({threads ? "blocked, 4 threads" : "blocked, no pool", ok,
                                ok ? FactorError(cache.factor, A, cache.perm) : 0});
            for (int i = 0; i < n && !ok; i++) ASSERT_EQ(x.data[i], 7) << "x written on failure";
        }
        std::vector<int> starts;
        for (int s = 0; s < n; s += 12) starts.push_back(s);
        starts.push_back(n);
        const int B = static_cast<int>(starts.size()) - 1;
        std::vector<unsigned char> pattern(static_cast<size_t>(B) * B, 0);
        for (int r = 0; r < B; r++)
            for (int k = 0; k < r; k++) pattern[r * B + k] = 1;
        Matrix L(A), x(n, 1);
        const int sparse =
            L.FastCholAxb(x, b, B, starts.data(), pattern.data(), 0, nullptr, nullptr, nullptr);
        EXPECT_NE(sparse, 999999);
        verdicts.push_back(
            {"block-sparse", sparse == -1, sparse == -1 ? FactorError(L.data, A, nullptr) : 0});

        for (const Verdict& r : verdicts) {
            if (kind == kExists) {
                EXPECT_TRUE(r.ok) << r.form;
            } else if (kind != kRankDeficient) {
                EXPECT_FALSE(r.ok) << r.form;
            }
            EXPECT_LE(r.error, 1e-13) << r.form;
        }
    }
}

}  // namespace
