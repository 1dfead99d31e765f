#include "engine/solver/numerics/strident.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "engine/solver/numerics/matrix.h"
#include "engine/solver/numerics/schur_update.h"
#include "numerics_fixtures.h"
#include "testsupport/number_exchange.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::Rng;
using corvex::test::Uniform;

constexpr double kGuard = 12345.5;

// A random rows x cols view inside a larger buffer: a random stride and
// offset, guard values everywhere outside the view.
struct View {
    std::vector<double> store;
    Strident s;
    View(long rows, long cols) {
        long stride = cols + std::uniform_int_distribution<long>(0, 5)(Rng());
        long offset = std::uniform_int_distribution<long>(0, 3)(Rng());
        store.assign(offset + rows * stride + 8, kGuard);
        s.Clone(Strident(store.data() + offset, rows, cols, stride));
        for (long i = 0; i < rows; i++)
            for (long j = 0; j < cols; j++) s(i, j) = Uniform(-1, 1);
    }
    // The elements as a dense row-major copy.
    std::vector<double> Dense() const {
        std::vector<double> d;
        for (long i = 0; i < s.rows; i++)
            for (long j = 0; j < s.cols; j++) d.push_back(s(i, j));
        return d;
    }
    bool GuardsIntact() const {
        for (size_t k = 0; k < store.size(); k++) {
            const double* p = store.data() + k;
            long off = p - s.data;
            bool inside = off >= 0 && off / s.stride < s.rows && off % s.stride < s.cols;
            if (!inside && *p != kGuard) return false;
        }
        return true;
    }
};

using Dense = std::vector<double>;

// Naive reference of each product on dense copies: t (r x c) updated from
// a (ar x ac) and b (br x bc).
struct Ref {
    long r, c, ar, ac, br, bc;
    double A(const Dense& a, long i, long j) const { return a[i * ac + j]; }
    double B(const Dense& b, long i, long j) const { return b[i * bc + j]; }
};

void ExpectNear(const View& v, const Dense& want, const char* what) {
    Dense got = v.Dense();
    ASSERT_EQ(got.size(), want.size());
    double big = 1;
    for (double w : want) big = std::max(big, std::fabs(w));
    for (size_t k = 0; k < got.size(); k++) ASSERT_NEAR(got[k], want[k], 1e-13 * big) << what << " at " << k;
    EXPECT_TRUE(v.GuardsIntact()) << what;
}

TEST(StridentTest, ProductKernelsEqualNaiveLoopsOnRandomViews) {
    for (int trial = 0; trial < 40; trial++) {
        const long r = std::uniform_int_distribution<long>(0, 21)(Rng());
        const long c = trial % 5 == 0 ? r : std::uniform_int_distribution<long>(0, 21)(Rng());
        const long k = std::uniform_int_distribution<long>(1, 140)(Rng());
        SCOPED_TRACE(testing::Message() << r << "x" << c << " k=" << k);
        // this = a b (a r x k, b k x c) and friends.
        {
            View t(r, c), a(r, k), b(k, c);
            Dense t0 = t.Dense(), A = a.Dense(), B = b.Dense(), want(r * c);
            for (int mode = 0; mode < 3; mode++) {
                View u = t;
                u.s.data = u.store.data() + (t.s.data - t.store.data());
                for (long i = 0; i < r; i++)
                    for (long j = 0; j < c; j++) {
                        double s = 0;
                        for (long g = 0; g < k; g++) s += A[i * k + g] * B[g * c + j];
                        want[i * c + j] = mode == 0 ? s : mode == 1 ? t0[i * c + j] + s : t0[i * c + j] - s;
                    }
                if (mode == 0) u.s.Mul(a.s, b.s);
                if (mode == 1) u.s.MulAcc(a.s, b.s);
                if (mode == 2) u.s.MulDec(a.s, b.s);
                ExpectNear(u, want, mode == 0 ? "Mul" : mode == 1 ? "MulAcc" : "MulDec");
            }
            View w = t;
            w.s.data = w.store.data() + (t.s.data - t.store.data());
            w.s.MulSmallWide(a.s, b.s);
            for (long i = 0; i < r; i++)
                for (long j = 0; j < c; j++) {
                    double s = 0;
                    for (long g = 0; g < k; g++) s += A[i * k + g] * B[g * c + j];
                    want[i * c + j] = s;
                }
            ExpectNear(w, want, "MulSmallWide");
        }
        // this -= a b' (a r x k, b c x k), full and lower triangle.
        for (bool lower : {false, true}) {
            View t(r, c), a(r, k), b(c, k);
            Dense want = t.Dense(), A = a.Dense(), B = b.Dense();
            for (long i = 0; i < r; i++)
                for (long j = 0; j < c && (!lower || j <= i); j++) {
                    double s = 0;
                    for (long g = 0; g < k; g++) s += A[i * k + g] * B[j * k + g];
                    want[i * c + j] -= s;
                }
            if (lower)
                t.s.MulTDecSymLT(a.s, b.s);
            else
                t.s.MulTDec(a.s, b.s);
            ExpectNear(t, want, lower ? "MulTDecSymLT" : "MulTDec");
        }
        // this = / += / -= a' b (a k x r, b k x c), and the lower-triangle forms.
        for (int mode = 0; mode < 5; mode++) {
            View t(r, c), a(k, r), b(k, c);
            Dense want = t.Dense(), A = a.Dense(), B = b.Dense();
            for (long i = 0; i < r; i++)
                for (long j = 0; j < c; j++) {
                    if (mode >= 3 && j > i) continue;
                    double s = 0;
                    for (long g = 0; g < k; g++) s += A[g * r + i] * B[g * c + j];
                    want[i * c + j] = mode == 0 ? s : mode == 1 ? want[i * c + j] + s : want[i * c + j] - s;
                }
            const char* names[] = {"TMul", "TMulAcc", "TMulDec", "TMulDecSym", "TMulDecSymBlk"};
            if (mode == 0) t.s.TMul(a.s, b.s);
            if (mode == 1) t.s.TMulAcc(a.s, b.s);
            if (mode == 2) t.s.TMulDec(a.s, b.s);
            if (mode == 3) t.s.TMulDecSym(a.s, b.s);
            if (mode == 4) t.s.TMulDecSymBlk(a.s, b.s);
            ExpectNear(t, want, names[mode]);
        }
        // Column: this -= a' b with a k x r and b a column.
        {
            View t(r, 1), a(k, r), b(k, 1);
            Dense want = t.Dense(), A = a.Dense(), B = b.Dense();
            for (long i = 0; i < r; i++)
                for (long g = 0; g < k; g++) want[i] -= A[g * r + i] * B[g];
            t.s.TMulDecCol(a.s, b.s);
            ExpectNear(t, want, "TMulDecCol");
        }
        // Two-row accumulations, general and unrolled.
        for (long bc : {c, 1L, 3L, 6L}) {
            View t(r, bc), a(2, r), b(2, bc);
            Dense want = t.Dense(), A = a.Dense(), B = b.Dense();
            for (long i = 0; i < r; i++)
                for (long j = 0; j < bc; j++) want[i * bc + j] += A[i] * B[j] + A[r + i] * B[bc + j];
            if (bc == c)
                t.s.TMulAcc(a.s, b.s);
            else if (bc == 1)
                t.s.TMulAcc2Dot1Col(a.s, b.s);
            else if (bc == 3)
                t.s.TMulAcc2Dot3Col(a.s, b.s);
            else
                t.s.TMulAcc2Dot6Col(a.s, b.s);
            ExpectNear(t, want, "TMulAcc2Dot");
        }
        // this = a u, u upper triangular (its lower part is noise that must not be read).
        {
            View t(r, k), a(r, k), u(k, k);
            Dense A = a.Dense(), U = u.Dense(), want(r * k);
            for (long i = 0; i < r; i++)
                for (long j = 0; j < k; j++) {
                    double s = 0;
                    for (long g = 0; g <= j; g++) s += A[i * k + g] * U[g * k + j];
                    want[i * k + j] = s;
                }
            t.s.MulUT(a.s, u.s);
            ExpectNear(t, want, "MulUT");
        }
    }
}

// The Schur-complement kernel gives the bits of its scalar form on every
// shape: row counts around its four-row tiles, column counts around its
// eight- and four-column strips, terms of a tripod, a camera and a zooming
// frame block and longer ones, more terms than one pass takes, each term
// starting anywhere in its own storage. The lower form leaves everything
// above the diagonal as it was; nothing outside the view is written.
TEST(StridentTest, SchurKernelGivesTheBitsOfItsScalarForm) {
    auto bits = [](const Dense& d) {
        std::vector<uint64_t> b(d.size());
        if (!d.empty()) std::memcpy(b.data(), d.data(), d.size() * sizeof(double));
        return b;
    };
    const long ks[] = {6, 3, 7, 1, 13, 6, 6, 6, 6, 6, 2};
    for (int count : {0, 1, 4, 11})
        for (long r : {1L, 3L, 4L, 5L, 9L, 12L, 13L})
            for (long c : {1L, 3L, 4L, 5L, 7L, 8L, 9L, 13L, 16L, 21L})
                for (bool lower : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << r << "x" << c << " terms " << count << (lower ? " lower" : ""));
                    View vec(r, c), ref(r, c);
                    for (long i = 0; i < r; i++)
                        for (long j = 0; j < c; j++) ref.s(i, j) = vec.s(i, j);
                    // Each term's a and b are windows of larger matrices.
                    std::vector<View> as, bs;
                    std::vector<SchurTerm> terms;
                    for (int t = 0; t < count; t++) {
                        as.emplace_back(ks[t], r + 5);
                        bs.emplace_back(ks[t], c + 3);
                    }
                    for (int t = 0; t < count; t++)
                        terms.push_back(SchurTerm{as[t].s.data + 5, bs[t].s.data + 3, as[t].s.stride,
                                                  bs[t].s.stride, ks[t]});
                    SchurDec(vec.s, terms.data(), count, lower);
                    scalar::SchurDec(ref.s, terms.data(), count, lower);
                    EXPECT_EQ(bits(vec.Dense()), bits(ref.Dense()));
                    EXPECT_TRUE(vec.GuardsIntact());
                }
    // The scalar form is the plain sum, products taken off one by one.
    View t(2, 3), a(4, 2), b(4, 3);
    const Dense before = t.Dense();
    SchurTerm two[2] = {{a.s.data, b.s.data, a.s.stride, b.s.stride, 3},
                        {a.s.data + 3 * a.s.stride, b.s.data + 3 * b.s.stride, a.s.stride, b.s.stride, 1}};
    scalar::SchurDec(t.s, two, 2, true);
    for (long i = 0; i < 2; i++)
        for (long j = 0; j < 3; j++) {
            double want = before[i * 3 + j];
            for (long g = 0; g < 4 && j <= i; g++) want -= a.s(g, i) * b.s(g, j);
            EXPECT_EQ(t.s(i, j), want) << i << "," << j;
        }
}

TEST(StridentTest, ElementKernelsAndViewArithmetic) {
    View t(5, 7), a(5, 7), b(5, 7), s(5, 1);
    Dense A = a.Dense(), B = b.Dense(), want(35);
    auto each = [&](const std::function<double(long, long)>& f) {
        for (long i = 0; i < 5; i++)
            for (long j = 0; j < 7; j++) want[i * 7 + j] = f(i, j);
    };
    t.s.Add(a.s, b.s);
    each([&](long i, long j) { return A[i * 7 + j] + B[i * 7 + j]; });
    ExpectNear(t, want, "Add");
    t.s.Sub(a.s, b.s);
    each([&](long i, long j) { return A[i * 7 + j] - B[i * 7 + j]; });
    ExpectNear(t, want, "Sub");
    t.s = a.s;
    t.s += b.s;
    t.s.AccScaled(b.s, 2);
    t.s.DecScaled(a.s, 0.5);
    t.s *= 3;
    each([&](long i, long j) {
        return 3 * ((A[i * 7 + j] + B[i * 7 + j] + 2 * B[i * 7 + j]) - 0.5 * A[i * 7 + j]);
    });
    ExpectNear(t, want, "chain");
    t.s.ScaleRows(a.s, s.s);
    each([&](long i, long j) { return s.s(i, 0) * A[i * 7 + j]; });
    ExpectNear(t, want, "ScaleRows");
    t.s.Neg(a.s);
    each([&](long i, long j) { return -A[i * 7 + j]; });
    ExpectNear(t, want, "Neg");

    View tr(7, 5);
    tr.s.Trans(a.s);
    for (long i = 0; i < 7; i++)
        for (long j = 0; j < 5; j++) EXPECT_EQ(tr.s(i, j), a.s(j, i));

    // Negative zero from Neg.
    View z(1, 1);
    z.s(0, 0) = 0;
    z.s.Neg(z.s);
    EXPECT_TRUE(std::signbit(z.s(0, 0)));

    // Two rows: scale and multiply on the left.
    View two(2, 4);
    Dense T = two.Dense();
    double m[4] = {1, 2, 3, 4};
    two.s.LMul2x2InPlace(Strident(m, 2, 2, 2));
    for (long j = 0; j < 4; j++) {
        EXPECT_DOUBLE_EQ(two.s(0, j), T[j] + 2 * T[4 + j]);
        EXPECT_DOUBLE_EQ(two.s(1, j), 3 * T[j] + 4 * T[4 + j]);
    }
    two.s.Scale2RowsInPlace(2, -1);
    EXPECT_DOUBLE_EQ(two.s(0, 0), 2 * (T[0] + 2 * T[4]));

    View sq(4, 4);
    sq.s.MirrorB2T();
    for (long i = 0; i < 4; i++)
        for (long j = 0; j < 4; j++) EXPECT_EQ(sq.s(i, j), sq.s(j, i));
}

TEST(StridentTest, EdgeCasesOfTheViewKernels) {
    Matrix m(4, 5);
    for (int i = 0; i < 20; i++) m.data[i] = i;
    Strident p;
    p.Phantom(m, 2, 3, 4, 5);
    EXPECT_EQ(&p(2, 3), m.data);
    EXPECT_EQ(p(3, 4), m(1, 1));

    View id(3, 2);
    id.s.Identity();
    EXPECT_EQ(id.Dense(), (Dense{1, 0, 0, 1, id.s(2, 0), id.s(2, 1)}));
    EXPECT_NE(id.s(2, 0), 0);  // row 2 untouched

    double v[3] = {0, -3, 3};
    int at = 7;
    EXPECT_EQ(Strident(v, 3, 1, 1).MaxAbs(&at), 3);
    EXPECT_EQ(at, 1);
    double zeros[2] = {0, 0};
    EXPECT_EQ(Strident(zeros, 2, 1, 1).MaxAbs(&at), 0);
    EXPECT_EQ(at, -1);

    double sing[9] = {1, 2, 3, 2, 4, 6, 1, 0, 1}, out[9];
    Strident(out, 3, 3, 3).Inv3x3(Strident(sing, 3, 3, 3));
    for (double o : out) EXPECT_EQ(o, 0);

    double l[4] = {2, 0, 1, 4}, u[4] = {-9, -9, -9, -9};
    Strident(u, 2, 2, 2).InvLT2UT(Strident(l, 2, 2, 2));
    EXPECT_EQ(u[0], 0.5);
    EXPECT_EQ(u[1], -0.125);
    EXPECT_EQ(u[3], 0.25);
    EXPECT_EQ(u[2], -9);  // strictly lower part not written

    EXPECT_TRUE(std::isnan(Strident().FillRatio(false)));
    double f[4] = {1, 0, std::nan(""), 2};
    EXPECT_EQ(Strident(f, 2, 2, 2).FillRatio(false), 0.75);
    EXPECT_EQ(Strident(f, 2, 2, 2).FillRatio(true), 1.0);

    // Empty views are no-ops.
    View e(0, 0), a(3, 3);
    e.s.Mul(a.s, a.s);
    e.s.TMulDecSymBlk(a.s, a.s);
    e.s.MulTDec(a.s, a.s);
    EXPECT_TRUE(e.GuardsIntact());

    MStrident<2, 2> j2(m.data, 5);
    EXPECT_EQ(j2.rows, 2);
    EXPECT_EQ(j2(1, 1), m(1, 1));
}

TEST(StridentTest, InvLT2UTInvertsRandomLowerTriangles) {
    for (int n : {1, 5, 48}) {
        View l(n, n), x(n, n);
        for (int i = 0; i < n; i++) l.s(i, i) = 1 + std::fabs(l.s(i, i));
        x.s.InvLT2UT(l.s);
        // x is the transpose of L's inverse: L x' = I, reading x's upper triangle only.
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++) {
                double s = 0;
                for (int g = j; g <= i; g++) s += l.s(i, g) * x.s(j, g);
                EXPECT_NEAR(s, i == j ? 1 : 0, 1e-12) << n << ":" << i << "," << j;
            }
    }
}

TEST(StridentTest, BlockedSymmetricUpdateUsesBlocksOf96) {
    View t(200, 200), a(13, 200), b(13, 200);
    View u = t;
    u.s.data = u.store.data() + (t.s.data - t.store.data());
    t.s.TMulDecSymBlk(a.s, b.s);
    u.s.TMulDecSym(a.s, b.s);
    for (int i = 0; i < 200; i++)
        for (int j = 0; j <= i; j++) ASSERT_NEAR(t.s(i, j), u.s(i, j), 1e-13);
}

}  // namespace
