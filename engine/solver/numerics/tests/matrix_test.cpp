#include "engine/solver/numerics/matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>

#include "testsupport/testsupport.h"

namespace {

Matrix Rows(int r, int c, std::initializer_list<double> v) {
    Matrix m(r, c);
    int i = 0;
    for (double x : v) m.data[i++] = x;
    return m;
}

TEST(MatrixTest, AxbDropsSingularValuesBelowTheRelativeThreshold) {
    Matrix A = Rows(2, 2, {4, 0, 0, 0});
    Matrix b = Rows(2, 1, {2, 5});
    Matrix x(2, 1), w;
    EXPECT_EQ(A.Axb(x, b, -1e-6, &w), 1);
    EXPECT_DOUBLE_EQ(x.data[0], 0.5);
    EXPECT_EQ(x.data[1], 0);
    ASSERT_EQ(w.rows, 2);
    EXPECT_EQ(w.cols, 1);
    // A positive threshold is absolute; a value equal to it is dropped.
    Matrix B = Rows(2, 2, {5, 0, 0, 0.1});
    EXPECT_EQ(B.Axb(x, b, 0.1, nullptr), 1);
    EXPECT_DOUBLE_EQ(x.data[0], 0.4);
    EXPECT_EQ(x.data[1], 0);
}

TEST(MatrixTest, AxbOfAZeroWidthMatrixFails) {
    Matrix A(3, 0), b(3, 1), x(1, 1);
    x.data[0] = 7;
    EXPECT_EQ(A.Axb(x, b, -1e-6, nullptr), -1);
}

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
    text.precision(17);
    for (int i = 0; i < m * n; i++) text << (A.data[i] = u(corvex::test::Rng())) << ' ';
    text << '\n';
    for (int i = 0; i < m; i++) text << (b.data[i] = u(corvex::test::Rng())) << ' ';
    Matrix x(n, 1), w, nv(n, 1);
    ASSERT_EQ(A.Axb(x, b, -1e-12, &w), 0);
    double smallest = A.NullVec(nv);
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
    double dot = 0;
    for (int i = 0; i < n; i++) {
        double want;
        in >> want;
        dot += want * nv.data[i];
    }
    EXPECT_NEAR(std::fabs(dot), 1, 1e-12);
}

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

}  // namespace
