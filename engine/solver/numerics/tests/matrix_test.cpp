/*
 * Checks dense matrix code against values worked out by hand, plain loops and, where Python has
 * it, numpy. Most tests build small operands, run one operation and compare elements through the
 * row-major data array, so they pin the storage layout as well as the arithmetic. Exact comparison
 * is used where the result must be bit for bit the same, a tolerance where summing order or
 * iteration may differ. Later tests cover storage: when a resize keeps its pointer, how a pool
 * cuts and reuses its blocks, and what a mismatched operand leaves untouched.
 */
#include "engine/solver/numerics/matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "engine/platform/jacobi.h"
#include "numerics_fixtures.h"
#include "testsupport/testsupport.h"

namespace {

// Fills row by row: Rows(2, 3, {1, 2, 3, 4, 5, 6}) puts 4 at (1, 0). The list length is not
// checked against r * c, so callers must pass exactly that many values.
Matrix Rows(int r, int c, std::initializer_list<double> v) {
    Matrix m(r, c);
    int i = 0;
    for (double x : v) m.data[i++] = x;
    return m;
}

// The singular values are 4 and 0. Dropping the 0 leaves x = (2/4, 0) rather than dividing 5 by
// it. The return is 1 with one value dropped here, and 0 in the numpy test below, where the system
// has full rank.
TEST(MatrixTest, AxbDropsSingularValuesBelowTheRelativeThreshold) {
    Matrix A = Rows(2, 2, {4, 0, 0, 0});
    Matrix b = Rows(2, 1, {2, 5});
    Matrix x(2, 1), w;
    EXPECT_EQ(A.Axb(x, b, -1e-6, &w), 1);
    EXPECT_DOUBLE_EQ(x.data[0], 0.5);
    EXPECT_EQ(x.data[1], 0);
    // w starts empty, so its size here was set by the call: one column with an entry for each
    // unknown.
    ASSERT_EQ(w.rows, 2);
    EXPECT_EQ(w.cols, 1);
    // A positive threshold is absolute; a value equal to it is dropped.
    Matrix B = Rows(2, 2, {5, 0, 0, 0.1});
    // Were 0.1 kept, x[1] would be 5 / 0.1 = 50. The null last argument shows that the singular
    // values are optional.
    EXPECT_EQ(B.Axb(x, b, 0.1, nullptr), 1);
    EXPECT_DOUBLE_EQ(x.data[0], 0.4);
    EXPECT_EQ(x.data[1], 0);
}

// With no columns there is nothing to solve for, and the result is -1, distinct from the 0 and 1
// of solves that succeed.
TEST(MatrixTest, AxbOfAZeroWidthMatrixFails) {
    Matrix A(3, 0), b(3, 1), x(1, 1);
    x.data[0] = 7;
    EXPECT_EQ(A.Axb(x, b, -1e-6, nullptr), -1);
}

// The singular values are 2, 0 and 0, so columns 1 and 2 both qualify and the tie must go to
// column 1. The return value is the smallest singular value itself. A singular vector's sign is
// free, hence the fabs.
TEST(MatrixTest, NullVecTakesTheFirstOfEqualSmallestValues) {
    Matrix A = Rows(3, 3, {2, 0, 0, 0, 0, 0, 0, 0, 0});
    Matrix x(3, 1);
    EXPECT_EQ(A.NullVec(x), 0);
    EXPECT_NEAR(std::fabs(x.data[1]), 1, 1e-15);
    EXPECT_EQ(x.data[0], 0);
    EXPECT_EQ(x.data[2], 0);
}

TEST(MatrixTest, AgreesWithNumpyOnRandomSystems) {
    if (!corvex::test::PythonHas({"numpy"})) GTEST_SKIP() << "no numpy";
    std::uniform_real_distribution<double> u(-5, 5);
    const int m = 9, n = 4;
    Matrix A(m, n), b(m, 1);
    std::ostringstream text;
    // Seventeen significant digits let a double survive the trip through text unchanged, so both
    // sides solve the same system.
    text.precision(17);
    for (int i = 0; i < m * n; i++) text << (A.data[i] = u(corvex::test::Rng())) << ' ';
    text << '\n';
    for (int i = 0; i < m; i++) text << (b.data[i] = u(corvex::test::Rng())) << ' ';
    Matrix x(n, 1), w, nv(n, 1);
    ASSERT_EQ(A.Axb(x, b, -1e-12, &w), 0);
    double smallest = A.NullVec(nv);
    // The script prints nine numbers on one line: four of the solution, the smallest singular
    // value, then the four of the last right singular vector. The reads below must keep that
    // order.
    std::string out = corvex::test::RunPython(
        "import sys, numpy as np\n"
        "l = sys.stdin.read().split('\\n')\n"
        "A = np.array([float(v) for v in l[0].split()]).reshape(9, 4)\n"
        "b = np.array([float(v) for v in l[1].split()])\n"
        "x = np.linalg.lstsq(A, b, rcond=None)[0]\n"
        "s = np.linalg.svd(A, compute_uv=False)\n"
        "v = np.linalg.svd(A)[2][-1]\n"
        "print(' '.join(repr(float(c)) for c in list(x) + [s.min()] + list(v)))\n",
        {}, text.str());
    std::istringstream in(out);
    for (int i = 0; i < n; i++) {
        double want;
        in >> want;
        EXPECT_NEAR(x.data[i], want, 1e-12) << i;
    }
    double sMin;
    in >> sMin;
    EXPECT_NEAR(smallest, sMin, 1e-12);
    // Both vectors have unit length but either may be negated, so they agree when the dot product
    // is 1 or -1.
    double dot = 0;
    for (int i = 0; i < n; i++) {
        double want;
        in >> want;
        dot += want * nv.data[i];
    }
    EXPECT_NEAR(std::fabs(dot), 1, 1e-12);
}

// The matrix holds the rotation in its first three columns and the offset in the fourth. A
// Transform's r is indexed the other way round, so element (0, 1) comes from r[1][0]; copying
// without the swap would invert the rotation.
TEST(MatrixTest, TransformRoundTripUsesTheColumnForm) {
    Transform t;
    t.FromXYZ(Vector(0.1, -0.4, 0.7));
    t.SetOffset(Vector(1, 2, 3));
    Matrix m(t);
    ASSERT_EQ(m.rows, 3);
    ASSERT_EQ(m.cols, 4);
    EXPECT_EQ(m(0, 1), t.r[1][0]);
    EXPECT_EQ(m(2, 3), 3);
    EXPECT_EQ(Transform(m), t);
    Matrix v(Vector(4, 5, 6));
    EXPECT_EQ(Vector(v), Vector(4, 5, 6));
}

// Identity also works on a matrix that isn't square, setting only the diagonal. After DimDown the
// count is 2, and a copy takes just those two elements.
TEST(MatrixTest, IdentityDimAndScale) {
    Matrix m(2, 3);
    m.Identity();
    m *= 2;
    EXPECT_EQ(m(0, 0), 2);
    EXPECT_EQ(m(1, 1), 2);
    EXPECT_EQ(m(0, 2), 0);
    m.Dim(3, 2);
    EXPECT_EQ(m.count, 6);
    EXPECT_EQ(m.data[0], 2);  // leading elements keep their values
    m.DimDown(1, 2);
    EXPECT_EQ(m.count, 2);
    Matrix c(m);
    EXPECT_EQ(c.count, 2);
    EXPECT_EQ(c.data[0], 2);
}

using numerics_test::RandomMatrix;

// Naive products on the element arrays.
double At(const Matrix& m, int64_t i, int64_t j) { return m.data[i * m.cols + j]; }

TEST(MatrixTest, ProductsEqualPlainTripleLoops) {
    const int r = 7, k = 5, c = 9;
    // Three different sizes make a swapped dimension show up. Bt and At2 are stored already
    // transposed, so each product in the table comes out 7 x 9 and can start from the same M0.
    Matrix A = RandomMatrix(r, k), B = RandomMatrix(k, c), Bt = RandomMatrix(c, k), At2 = RandomMatrix(k, r);
    Matrix M0 = RandomMatrix(r, c);
    // run changes a copy of M0; want gets the row, the column and M0's old element there, which
    // only the accumulating forms use.
    struct Op {
        const char* name;
        std::function<void(Matrix&)> run;
        std::function<double(int64_t, int64_t, double)> want;
    };
    auto ab = [&](int64_t i, int64_t j) {
        double s = 0;
        for (int g = 0; g < k; g++) s += At(A, i, g) * At(B, g, j);
        return s;
    };
    auto abt = [&](int64_t i, int64_t j) {
        double s = 0;
        for (int g = 0; g < k; g++) s += At(A, i, g) * At(Bt, j, g);
        return s;
    };
    auto atb = [&](int64_t i, int64_t j) {
        double s = 0;
        for (int g = 0; g < k; g++) s += At(At2, g, i) * At(B, g, j);
        return s;
    };
    std::vector<Op> ops = {
        {"Mul", [&](Matrix& m) { m.Mul(A, B); }, [&](int64_t i, int64_t j, double) { return ab(i, j); }},
        {"MulAcc", [&](Matrix& m) { m.MulAcc(A, B); },
         [&](int64_t i, int64_t j, double o) { return o + ab(i, j); }},
        {"MulDec", [&](Matrix& m) { m.MulDec(A, B); },
         [&](int64_t i, int64_t j, double o) { return o - ab(i, j); }},
        {"MulT", [&](Matrix& m) { m.MulT(A, Bt); }, [&](int64_t i, int64_t j, double) { return abt(i, j); }},
        {"TMul", [&](Matrix& m) { m.TMul(At2, B); }, [&](int64_t i, int64_t j, double) { return atb(i, j); }},
        {"TMulAcc", [&](Matrix& m) { m.TMulAcc(At2, B); },
         [&](int64_t i, int64_t j, double o) { return o + atb(i, j); }},
        {"TMulDec", [&](Matrix& m) { m.TMulDec(At2, B); },
         [&](int64_t i, int64_t j, double o) { return o - atb(i, j); }},
    };
    for (const Op& op : ops) {
        Matrix m(M0);
        op.run(m);
        for (int64_t i = 0; i < r; i++)
            for (int64_t j = 0; j < c; j++)
                EXPECT_NEAR(At(m, i, j), op.want(i, j, At(M0, i, j)), 1e-14) << op.name;
    }
    // This form takes operands of exactly two rows and adds two' * twoB, so each element gains the
    // sum of two products.
    Matrix two = RandomMatrix(2, r), twoB = RandomMatrix(2, c), m(M0);
    m.TMulAcc2Dot(two, twoB);
    for (int64_t i = 0; i < r; i++)
        for (int64_t j = 0; j < c; j++)
            EXPECT_NEAR(At(m, i, j),
                        At(M0, i, j) + At(two, 0, i) * At(twoB, 0, j) + At(two, 1, i) * At(twoB, 1, j),
                        1e-15);
}

TEST(MatrixTest, ElementWiseOperationsAndReductions) {
    Matrix A = RandomMatrix(3, 4), B = RandomMatrix(3, 4), M(3, 4);
    // The factor applies to both operands: the result is 2 * (A + B), not A + 2 * B.
    M.AddScaled(A, B, 2);
    for (int i = 0; i < 12; i++) EXPECT_DOUBLE_EQ(M.data[i], 2 * A.data[i] + 2 * B.data[i]);
    M.SubScaled(A, B, 3);
    for (int i = 0; i < 12; i++) EXPECT_DOUBLE_EQ(M.data[i], 3 * (A.data[i] - B.data[i]));
    Matrix z(2, 1);
    z.Zero();
    // Negation must flip the sign bit, giving -0.0; computing 0 - x would give +0.0. The operand
    // is also the result, so working in place has to be possible.
    z.Neg(z);
    EXPECT_TRUE(std::signbit(z.data[0]));

    Matrix zero(3, 1);
    zero.Zero();
    // The starting 5 proves that the index is written even when no element is above zero; it
    // becomes -1. Norm on the same vector must leave zeros rather than divide by a zero length.
    int at = 5;
    EXPECT_EQ(zero.MaxAbs(&at), 0);
    EXPECT_EQ(at, -1);
    zero.Norm();
    EXPECT_EQ(zero.data[0], 0);
    // -3 and 3 tie in magnitude; the first wins, and the magnitude is returned without its sign.
    Matrix v = Rows(3, 1, {0, -3, 3});
    EXPECT_EQ(v.MaxAbs(&at), 3);
    EXPECT_EQ(at, 1);

    // Dot reads A.rows elements: a 3 x 2 matrix contributes its first three.
    Matrix a32 = Rows(3, 2, {1, 2, 3, 4, 5, 6}), ones = Rows(6, 1, {1, 1, 1, 1, 1, 1});
    EXPECT_EQ(Dot(a32, ones), 6);
    EXPECT_DOUBLE_EQ(Dist(Rows(2, 1, {0, 0}), Rows(2, 1, {3, 4})), 5);
    EXPECT_EQ(Rows(2, 1, {1, std::numeric_limits<double>::infinity()}).IsFinite(), 0);
    // The square of -1e300 overflows to infinity, so a finiteness test built on a sum of squares
    // would fail here.
    EXPECT_EQ(Rows(2, 1, {1, -1e300}).IsFinite(), 1);

    // Skew(v) w is w x v.
    Matrix sv = Rows(3, 1, {1, 2, 3}), w = Rows(3, 1, {-2, 0.5, 4}), S(3, 3), Sw(3, 1);
    // This is the opposite sign of the usual cross-product matrix. For these values the first
    // element is 0.5 * 3 - 4 * 2 = -6.5.
    S.Skew(sv);
    Sw.Mul(S, w);
    Vector cross = Cross(Vector(w), Vector(sv));
    EXPECT_DOUBLE_EQ(Sw.data[0], cross.x);
    EXPECT_DOUBLE_EQ(Sw.data[1], cross.y);
    EXPECT_DOUBLE_EQ(Sw.data[2], cross.z);

    // Angles round trip, and the first row as documented.
    Matrix ang = Rows(3, 1, {0.3, -1.2, 2.5}), R(3, 3), back(3, 1);
    R.FromXYZ(ang);
    EXPECT_DOUBLE_EQ(R(0, 2), std::sin(-1.2));
    // Two angle triples give the same rotation, with middle angles y and pi - y. The middle angle
    // -1.2 lies within a quarter turn of zero, so the original triple is the one expected back.
    back.ToXYZ(R);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(back.data[i], ang.data[i], 1e-14);

    // The second row is twice the first, so the determinant is 0. A singular input gives an
    // all-zero inverse, not infinities, and the 2 x 2 form below does the same.
    Matrix sing = Rows(3, 3, {1, 2, 3, 2, 4, 6, 0, 1, 1}), inv(3, 3);
    inv.Inv3x3(sing);
    for (int i = 0; i < 9; i++) EXPECT_EQ(inv.data[i], 0);
    Matrix s2 = Rows(2, 2, {1, 2, 2, 4}), i2(2, 2);
    i2.Inv2x2(s2);
    for (int i = 0; i < 4; i++) EXPECT_EQ(i2.data[i], 0);
    Matrix g = RandomMatrix(3, 3), gi(3, 3), prod(3, 3);
    gi.Inv3x3(g);
    prod.Mul(g, gi);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_NEAR(prod(i, j), i == j, 1e-12);
}

TEST(MatrixTest, BlocksRowsAndTransposes) {
    Matrix A = RandomMatrix(5, 6), blk(2, 3);
    // The arguments are the block's top left corner in A, so blk(1, 2) is A(2 + 1, 1 + 2).
    blk.SubMatrix(A, 2, 1);
    EXPECT_EQ(blk(1, 2), A(3, 3));
    Matrix M(5, 6);
    M.Zero();
    M.Insert(3, 2, blk);
    EXPECT_EQ(M(4, 4), blk(1, 2));
    // Despite its name this adds to the block at (3, 2), which is why the element doubles instead
    // of returning to zero.
    M.SubAccum(3, 2, blk);
    EXPECT_EQ(M(4, 4), 2 * blk(1, 2));
    Matrix T(6, 5);
    T.Trans(A);
    EXPECT_EQ(T(4, 1), A(1, 4));
    Matrix col = Rows(3, 1, {7, 8, 9});
    // The column vector is laid along row 1 from column 2, so its third value lands at (1, 4).
    M.InsertVecToRow(1, 2, col);
    EXPECT_EQ(M(1, 4), 9);
    Matrix got(3, 1);
    got.RetrieveVecFromRow(M, 1, 2);
    EXPECT_EQ(got.data[2], 9);
    Matrix n3 = Rows(2, 3, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(n3.RowVec(1), Vector(4, 5, 6));

    Transform t;
    t.FromXYZ(Vector(0.2, 0.1, -0.3));
    Matrix R(3, 3), Rt(3, 3);
    R.RotationOf(t);
    Rt.TRotationOf(t);
    EXPECT_EQ(R(0, 1), t.r[1][0]);
    EXPECT_EQ(Rt(0, 1), t.r[0][1]);
    Transform back;
    // The copy goes from the matrix into the argument, undoing the index swap that RotationOf
    // made.
    R.SaveRotation(back);
    EXPECT_EQ(back.r[1][0], t.r[1][0]);
}

// Operands that do not fit: the operation logs, leaves the result alone and
// touches nothing outside either matrix (the sanitizer build checks the last).
TEST(MatrixTest, OperandsOfTheWrongSizeChangeNothing) {
    Matrix small = RandomMatrix(2, 2), big = RandomMatrix(4, 4), col = RandomMatrix(2, 1);
    struct Case {
        const char* name;
        std::function<void(Matrix&)> run;
        int rows, cols;
    };
    // rows and cols size the result so that it or an operand fails to fit. Some misfits stay
    // inside the array: InsertVecToRow at column 3 of 4 would put its second value at (1, 0),
    // which only the comparison of contents can reveal.
    std::vector<Case> cases = {
        {"operator=", [&](Matrix& m) { m = small; }, 3, 3},
        {"Add", [&](Matrix& m) { m.Add(small, big); }, 3, 3},
        {"operator+=", [&](Matrix& m) { m += small; }, 3, 3},
        {"Scale", [&](Matrix& m) { m.Scale(col, 2); }, 3, 1},
        {"Mul", [&](Matrix& m) { m.Mul(big, small); }, 4, 4},
        {"MulT", [&](Matrix& m) { m.MulT(big, small); }, 4, 2},
        {"TMul", [&](Matrix& m) { m.TMul(small, big); }, 4, 4},
        {"TMulAcc2Dot", [&](Matrix& m) { m.TMulAcc2Dot(small, big); }, 4, 4},
        {"Trans", [&](Matrix& m) { m.Trans(small); }, 3, 2},
        {"SubMatrix", [&](Matrix& m) { m.SubMatrix(big, 3, 3); }, 2, 2},
        {"Insert", [&](Matrix& m) { m.Insert(1, 1, big); }, 4, 4},
        {"SubAccum", [&](Matrix& m) { m.SubAccum(-1, 0, small); }, 4, 4},
        {"InsertVecToRow", [&](Matrix& m) { m.InsertVecToRow(0, 3, col); }, 4, 4},
        {"RetrieveVecFromRow", [&](Matrix& m) { m.RetrieveVecFromRow(small, 0, 1); }, 2, 1},
        {"ScaleRows", [&](Matrix& m) { m.ScaleRows(big, col); }, 4, 4},
        {"Skew", [&](Matrix& m) { m.Skew(col); }, 3, 3},
        {"Inv3x3", [&](Matrix& m) { m.Inv3x3(small); }, 3, 3},
        {"BigAcc", [&](Matrix& m) { m.BigAcc(small); }, 3, 3},
        {"MInv", [&](Matrix& m) { m.MInv(small, -1e-6); }, 3, 3},
    };
    for (const Case& c : cases) {
        Matrix m = RandomMatrix(c.rows, c.cols);
        std::vector<double> before(m.data, m.data + m.count);
        c.run(m);
        EXPECT_EQ(std::vector<double>(m.data, m.data + m.count), before) << c.name;
    }
    // Dot takes its length from the first operand's rows, 4 here, while col holds only 2 elements;
    // the mismatch yields 0.
    EXPECT_EQ(Dot(big, col), 0);
}

TEST(MatrixTest, ResizingKeepsOrReusesStorage) {
    Matrix m(10, 10);
    double* p = m.data;
    // Shrinking lowers the count to 25 but keeps the room for 100, so growing back to 10 x 10
    // needs no new storage and the pointer stays.
    m.DimAtLeast(5, 5);
    EXPECT_EQ(m.data, p);
    EXPECT_EQ(m.count, 25);
    m.DimAtLeast(10, 10);
    EXPECT_EQ(m.data, p);
    m.Reshape(4, 25);
    EXPECT_EQ(m.count, 100);
    Matrix e;
    e.DimAtLeast(3, 3);
    ASSERT_NE(e.data, nullptr);

    AlMatrix al;
    al.Dim(3, 5);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(al.data) % 4096, 0u);
    for (int i = 0; i < 15; i++) al.data[i] = i;
    double* d = al.data;
    al.Dim(5, 3);  // same count: same storage and contents
    EXPECT_EQ(al.data, d);
    EXPECT_EQ(al.data[14], 14);
    AlMatrix bl;
    bl.Dim(5, 3);
    for (int i = 0; i < 15; i++) bl.data[i] = 1;
    al.AlAccum(bl);
    EXPECT_EQ(al.data[14], 15);
    al.AlZero();
    EXPECT_EQ(al.data[14], 0);
    // Large storage (the reduced system's), across its size changes: aligned,
    // every element addressable, the same count keeps storage and contents.
    for (int n : {600, 300, 1100}) {
        // The sizes shrink and then grow past the first, so both directions of change are covered.
        SCOPED_TRACE(n);
        al.Dim(n, n);
        ASSERT_NE(al.data, nullptr);
        EXPECT_EQ(al.count, int64_t(n) * n);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(al.data) % 4096, 0u);
        for (int64_t i = 0; i < al.count; i++) al.data[i] = static_cast<double>(i);
        d = al.data;
        // The column count is passed as a 64-bit value, and the last element must still hold what
        // was written under the square shape.
        al.Dim(1, int64_t(n) * n);
        EXPECT_EQ(al.data, d);
        EXPECT_EQ(al.data[al.count - 1], static_cast<double>(al.count - 1));
        al.AlZero();
        EXPECT_EQ(al.data[al.count - 1], 0);
    }

    Matrix a3 = RandomMatrix(3, 3), b3 = RandomMatrix(3, 3), c3(a3);
    c3.BigAcc(b3);
    for (int i = 0; i < 9; i++) EXPECT_EQ(c3.data[i], a3.data[i] + b3.data[i]);
    c3.BigDec(b3);
    c3.BigZero();
    for (int i = 0; i < 9; i++) EXPECT_EQ(c3.data[i], 0);
}

TEST(MatrixTest, PoolHandsOutAlignedSlicesAndReusesThem) {
    MatrixPool pool;
    double* a = pool.Alloc(1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 64, 0u);
    const int left = pool.remaining;
    double* b = pool.Alloc(3);
    // Requests are raised to a multiple of 8 doubles, which is 64 bytes, so the one-element slice
    // took 8 and the next starts there.
    EXPECT_EQ(b, a + 8);
    EXPECT_EQ(pool.remaining, left - 8);
    // Too big for what is left and for a standard block: a block of exactly
    // its raised size plus 7.
    double* c = pool.Alloc(300001);
    ASSERT_NE(c, nullptr);
    // 300001 is raised to 300008. The extra 7 doubles leave room to move the start up to a 64-byte
    // boundary.
    EXPECT_EQ(pool.blockSizes[1], 300008 + 7);
    double* d = pool.Alloc(100);  // a standard block after it
    EXPECT_EQ(pool.blockSizes[2], MatrixPool::kBlockDoubles);
    // Empty rewinds the pool but keeps its blocks, so the same requests in the same order get the
    // same addresses. Slices handed out earlier are therefore shared with later ones.
    pool.Empty();
    EXPECT_EQ(pool.Alloc(1), a);
    EXPECT_EQ(pool.Alloc(3), b);
    EXPECT_EQ(pool.Alloc(300001), c);
    EXPECT_EQ(pool.Alloc(100), d);
    EXPECT_EQ(pool.Alloc(-1), nullptr);
    // Raising the largest int to a multiple of 8 would overflow, so the request has to be refused
    // with null.
    EXPECT_EQ(pool.Alloc(std::numeric_limits<int>::max()), nullptr);

    PoolMatrix pm;
    pm.Dim(3, 4, pool);
    EXPECT_EQ(pm.count, 12);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pm.data) % 64, 0u);
}

// Count takes the rows and columns of A, then of B. The costs are 2 * 24 = 48 and 30, 78 in all,
// giving shares of 61.5% and 38.5%. A pair that fits neither product form is still listed, at no
// cost.
TEST(MatrixTest, SizeReportPrintsCostsAndShares) {
    MatrixSizes sizes;
    testing::internal::CaptureStdout();
    sizes.Report("empty");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Matrix size report on empty:\n");
    sizes.Count(3, 4, 4, 2);  // plain product: 3*4*2
    sizes.Count(3, 4, 4, 2);
    sizes.Count(5, 2, 5, 3);  // transposed product: 2*5*3
    sizes.Count(1, 2, 3, 4);  // neither
    testing::internal::CaptureStdout();
    sizes.Report("t");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Matrix size report on t:\n"
              "A 3x4 B 4x2 count: 2 per 24 total 48 net 61.5%\n"
              "A 5x2 B 5x3 count: 1 per 30 total 30 net 38.5%\n"
              "A 1x2 B 3x4 count: 1 per 0 total 0 net 0.0%\n");
}

TEST(MatrixTest, JacobiEigenOnAMatrixResizesItsOutputs) {
    Matrix A = Rows(2, 2, {2, 1, 1, 2}), d, V;
    ASSERT_EQ(JacobiEigen(A, d, V), 1);
    ASSERT_EQ(d.rows, 2);
    ASSERT_EQ(V.rows, 2);
    // The eigenvalues are 2 - 1 and 2 + 1; taking the minimum and maximum keeps the test free of
    // their order.
    double lo = std::min(d.data[0], d.data[1]), hi = std::max(d.data[0], d.data[1]);
    EXPECT_NEAR(lo, 1, 1e-15);
    EXPECT_NEAR(hi, 3, 1e-15);
    Matrix wide(2, 3);
    EXPECT_EQ(JacobiEigen(wide, d, V), 0);
}

}  // namespace
