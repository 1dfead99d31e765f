#include "engine/platform/affy_predict.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

constexpr double kTight = 1e-9;

TEST(AffyPredict, ExactOnFourPoints) {
    const PoinT unit[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const PoinT twice[4] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
    AffyPredict a;
    a.Solve(unit, twice, 4);
    EXPECT_EQ(a.valid, 1.0);
    EXPECT_NEAR(a.h[0], 2, kTight);
    EXPECT_NEAR(a.h[4], 2, kTight);
    EXPECT_NEAR(a.h[6], 0, kTight);
    EXPECT_NEAR(a.h[7], 0, kTight);
    PoinT m = a.Map(PoinT(0.5, 0.5));
    EXPECT_NEAR(m.x, 1, kTight);
    EXPECT_NEAR(m.y, 1, kTight);

    // A true perspective map through four points is reproduced.
    const double h[8] = {1.1, 0.2, 3, -0.1, 0.9, -2, 0.05, -0.03};
    auto apply = [&](PoinT p) {
        const double w = h[6] * p.x + h[7] * p.y + 1;
        return PoinT((h[0] * p.x + h[1] * p.y + h[2]) / w, (h[3] * p.x + h[4] * p.y + h[5]) / w);
    };
    const PoinT src[4] = {{-1, -1}, {2, -1}, {2, 3}, {-1, 2}};
    PoinT dst[4];
    for (int i = 0; i < 4; i++) dst[i] = apply(src[i]);
    a.Solve(src, dst, 4);
    for (int k = 0; k < 8; k++) EXPECT_NEAR(a.h[k], h[k], 1e-9) << k;
    PoinT q = a.Map(PoinT(0.3, 0.7)), want = apply(PoinT(0.3, 0.7));
    EXPECT_NEAR(q.x, want.x, kTight);
    EXPECT_NEAR(q.y, want.y, kTight);
}

TEST(AffyPredict, FewerPairsRestrictTheMap) {
    AffyPredict a;
    // One pair: a pure shift.
    const PoinT p1[1] = {{1, 2}}, q1[1] = {{4, 6}};
    a.Solve(p1, q1, 1);
    PoinT m = a.Map(PoinT(-10, 7));
    EXPECT_NEAR(m.x, -7, kTight);
    EXPECT_NEAR(m.y, 11, kTight);

    // Two pairs: no perspective, and the shift is the mean displacement.
    const PoinT p2[2] = {{1, 0}, {0, 1}}, q2[2] = {{3, 1}, {1, 4}};
    a.Solve(p2, q2, 2);
    EXPECT_NEAR(a.h[2], 0.5 * ((3 - 1) + (1 - 0)), kTight);
    EXPECT_NEAR(a.h[5], 0.5 * ((1 - 0) + (4 - 1)), kTight);
    EXPECT_NEAR(a.h[6], 0.0, kTight);
    EXPECT_NEAR(a.h[7], 0.0, kTight);
    for (int i = 0; i < 2; i++) {
        PoinT q = a.Map(p2[i]);
        EXPECT_NEAR(q.x, q2[i].x, kTight);
        EXPECT_NEAR(q.y, q2[i].y, kTight);
    }

    // Three pairs: an affine map exactly.
    const double A[6] = {1.5, -0.25, 3, 0.5, 2, -1};
    const PoinT p3[3] = {{0, 0}, {3, 1}, {-1, 4}};
    PoinT q3[3];
    for (int i = 0; i < 3; i++)
        q3[i] = PoinT(A[0] * p3[i].x + A[1] * p3[i].y + A[2], A[3] * p3[i].x + A[4] * p3[i].y + A[5]);
    a.Solve(p3, q3, 3);
    for (int k = 0; k < 6; k++) EXPECT_NEAR(a.h[k], A[k], 1e-9) << k;
    EXPECT_NEAR(a.h[6], 0, kTight);
    EXPECT_NEAR(a.h[7], 0, kTight);

    a.Solve(p3, q3, 0);
    EXPECT_EQ(a.valid, 0.0);
    for (double v : a.h) EXPECT_EQ(v, 0.0);

    // A non-finite point gives no fit rather than a made-up one.
    const PoinT bad[4] = {{0, 0}, {1, 0}, {NAN, 1}, {0, 1}};
    a.Solve(bad, bad, 4);
    EXPECT_EQ(a.valid, 0.0);
}

// More than four pairs: the least-squares solution of the linear system, as
// numpy solves it.
TEST(AffyPredict, LeastSquaresAgreesWithNumpy) {
    if (!corvex::test::PythonHas({"numpy"})) GTEST_SKIP() << "numpy not installed";
    std::uniform_real_distribution<double> d(-2, 2);
    const int n = 9;
    std::vector<PoinT> src(n), dst(n);
    std::ostringstream text;
    text.precision(17);
    for (int i = 0; i < n; i++) {
        src[i] = PoinT(d(corvex::test::Rng()), d(corvex::test::Rng()));
        dst[i] = PoinT(1.2 * src[i].x + 0.1 * src[i].y + 0.3 + 0.01 * d(corvex::test::Rng()),
                       -0.2 * src[i].x + src[i].y - 0.5 + 0.01 * d(corvex::test::Rng()));
        text << src[i].x << " " << src[i].y << " " << dst[i].x << " " << dst[i].y << "\n";
    }
    const std::string out = corvex::test::RunPython(
        "import sys, numpy as np\n"
        "rows, rhs = [], []\n"
        "for line in sys.stdin:\n"
        "    x, y, u, v = map(float, line.split())\n"
        "    rows.append([x, y, 1, 0, 0, 0, -x*u, -y*u]); rhs.append(u)\n"
        "    rows.append([0, 0, 0, x, y, 1, -x*v, -y*v]); rhs.append(v)\n"
        "h = np.linalg.lstsq(np.array(rows), np.array(rhs), rcond=None)[0]\n"
        "print(' '.join(repr(float(v)) for v in h))\n",
        {}, text.str());
    std::istringstream in(out);
    AffyPredict a;
    a.Solve(src.data(), dst.data(), n);
    for (int k = 0; k < 8; k++) {
        double want = 0;
        in >> want;
        EXPECT_NEAR(a.h[k], want, 1e-9) << k;
    }
}

}  // namespace
