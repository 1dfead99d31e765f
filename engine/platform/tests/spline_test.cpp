#include "engine/platform/spline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "testsupport/number_exchange.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::NumbersLine;
using corvex::test::ParseNumbers;
using corvex::test::RunPython;
using corvex::test::Uniform;

using Vec = std::vector<double>;

// Ascending knots with uneven spacing from x0.
Vec Knots(int n, double x0) {
    Vec x(n);
    x[0] = x0;
    for (int i = 1; i < n; ++i) x[i] = x[i - 1] + Uniform(0.2, 2.0);
    return x;
}

Vec Values(int n) {
    Vec y(n);
    for (double& v : y) v = Uniform(-3, 3);
    return y;
}

Vec Fit(const Vec& x, const Vec& y) {
    Vec y2(x.size(), -999.0);
    spline(x.data(), y.data(), static_cast<int>(x.size()), y2.data());
    return y2;
}

// Near with a relative floor of 1 (values here are of order 1 to 10).
void ExpectClose(double a, double b, const std::string& what) {
    EXPECT_NEAR(a, b, 1e-12 * std::max(1.0, std::fabs(b))) << what;
}

TEST(SplineTest, NaturalSplineAgreesWithScipy) {
    for (int n : {3, 4, 7, 25}) {
        Vec x = Knots(n, Uniform(-5, 5)), y = Values(n);
        Vec y2 = Fit(x, y);
        Vec ts;
        for (int k = 0; k < 60; ++k) ts.push_back(Uniform(x.front(), x.back()));
        ts.insert(ts.end(), x.begin(), x.end());  // knots land in the interval starting there
        std::string script = R"(
import sys
import numpy as np
from scipy.interpolate import CubicSpline
x, y, t = [np.array([float(v) for v in l.split()]) for l in sys.stdin.read().splitlines()]
cs = CubicSpline(x, y, bc_type='natural')
for arr in (cs(x, 2), cs(t), cs(t, 1)):
    print(' '.join(repr(float(v)) for v in arr))
)";
        Vec r = ParseNumbers(RunPython(script, {}, NumbersLine(x) + NumbersLine(y) + NumbersLine(ts)));
        ASSERT_EQ(r.size(), x.size() + 2 * ts.size());
        for (int i = 0; i < n; ++i) ExpectClose(y2[i], r[i], "y2");
        for (size_t k = 0; k < ts.size(); ++k) {
            double v, s;
            ExpectClose(splint(x.data(), y.data(), y2.data(), n, ts[k]), r[n + k], "splint");
            int code = splinder(x.data(), y.data(), y2.data(), n, ts[k], &v, &s);
            bool inside = ts[k] > x.front() && ts[k] < x.back();
            EXPECT_EQ(code, inside ? 1 : (ts[k] <= x.front() ? 2 : 3));
            ExpectClose(v, r[n + k], "splinder value");
            ExpectClose(s, r[n + ts.size() + k], "splinder slope");
        }
    }
}

TEST(SplineTest, SmallCasesAndEnds) {
    // Two knots: a straight line.
    Vec x = {1, 3}, y = {2, 6};
    Vec y2 = Fit(x, y);
    EXPECT_EQ(y2, (Vec{0, 0}));
    EXPECT_DOUBLE_EQ(splint(x.data(), y.data(), y2.data(), 2, 2.5), 5.0);

    x = {0, 1, 2};
    y = {0, 1, 0};
    y2 = Fit(x, y);
    EXPECT_DOUBLE_EQ(y2[1], -3.0);
    EXPECT_DOUBLE_EQ(splint(x.data(), y.data(), y2.data(), 3, 0.5), 0.6875);
    // No extrapolation in splint; splinder follows the end tangents.
    EXPECT_EQ(splint(x.data(), y.data(), y2.data(), 3, -4.0), 0.0);
    EXPECT_EQ(splint(x.data(), y.data(), y2.data(), 3, 9.0), 0.0);
    double v, s;
    EXPECT_EQ(splinder(x.data(), y.data(), y2.data(), 3, -1.0, &v, &s), 2);
    EXPECT_DOUBLE_EQ(s, 1.5);  // slope of the fitted curve at 0
    EXPECT_DOUBLE_EQ(v, -1.5);
    EXPECT_EQ(splinder(x.data(), y.data(), y2.data(), 3, 3.0, &v, &s), 3);
    EXPECT_DOUBLE_EQ(s, -1.5);
    EXPECT_DOUBLE_EQ(v, -1.5);
    EXPECT_EQ(splinder(x.data(), y.data(), y2.data(), 3, 2.0, nullptr, &s), 3);
    EXPECT_EQ(splinder(x.data(), y.data(), y2.data(), 3, 0.5, &v, nullptr), 1);
    EXPECT_DOUBLE_EQ(v, 0.6875);

    // One and no knots.
    double one = 4.0, y2one = -999.0;
    spline(&one, &one, 1, &y2one);
    EXPECT_EQ(y2one, 0.0);
    EXPECT_EQ(splint(&one, &one, &y2one, 1, 17.0), 4.0);
    v = s = 7.0;
    EXPECT_EQ(splinder(&one, &one, &y2one, 1, 17.0, &v, &s), 0);
    EXPECT_EQ(v, 4.0);
    EXPECT_EQ(s, 0.0);
    v = 7.0;
    EXPECT_EQ(splinder(nullptr, nullptr, nullptr, 0, 1.0, &v, &s), -1);
    EXPECT_EQ(v, 7.0);
    EXPECT_EQ(splint(nullptr, nullptr, nullptr, 0, 1.0), 0.0);
    spline(nullptr, nullptr, 0, nullptr);
}

TEST(SplineTest, PointAndVectorFormsWorkPerComponent) {
    const int n = 6;
    Vec x = Knots(n, 0), a = Values(n), b = Values(n), c = Values(n);
    Vec a2 = Fit(x, a), b2 = Fit(x, b), c2 = Fit(x, c);
    std::vector<PoinT> p(n), p2(n);
    std::vector<Vector> v(n), v2(n);
    for (int i = 0; i < n; ++i) {
        p[i] = {a[i], b[i]};
        p2[i] = {a2[i], b2[i]};
        v[i] = {a[i], b[i], c[i]};
        v2[i] = {a2[i], b2[i], c2[i]};
    }
    for (double t : {-1.0, x[0], 0.3 * x[n - 1], x[2], 0.9 * x[n - 1], x[n - 1], x[n - 1] + 2}) {
        PoinT q = splintPoint(x.data(), p.data(), p2.data(), n, t);
        Vector w = splintVec(x.data(), v.data(), v2.data(), n, t);
        EXPECT_EQ(q.x, splint(x.data(), a.data(), a2.data(), n, t));
        EXPECT_EQ(q.y, splint(x.data(), b.data(), b2.data(), n, t));
        EXPECT_EQ(w.x, q.x);
        EXPECT_EQ(w.y, q.y);
        EXPECT_EQ(w.z, splint(x.data(), c.data(), c2.data(), n, t));
    }
    EXPECT_EQ(splintPoint(x.data(), p.data(), p2.data(), 0, 1.0), PoinT());
    EXPECT_EQ(splintVec(x.data(), v.data(), v2.data(), 0, 1.0), Vector());
}

TEST(SplineTest, PeriodicSplineAgreesWithScipy) {
    for (int n : {3, 4, 9, 30}) {
        Vec x = Knots(n + 1, 0.0), y = Values(n);
        Vec y2(n, -999.0);
        cyclic_spline(x.data(), y.data(), n, y2.data());
        double period = x[n];
        Vec ts;
        for (int k = 0; k < 40; ++k) ts.push_back(Uniform(0, period));
        ts.insert(ts.end(), x.begin(), x.end() - 1);
        Vec wrapped;  // the same points shifted by whole periods
        for (size_t k = 0; k < ts.size(); ++k)
            wrapped.push_back(ts[k] + period * static_cast<int>(k % 7 - 3));
        Vec yy = y;
        yy.push_back(y[0]);
        std::string script = R"(
import sys
import numpy as np
from scipy.interpolate import CubicSpline
x, y, t = [np.array([float(v) for v in l.split()]) for l in sys.stdin.read().splitlines()]
cs = CubicSpline(x, y, bc_type='periodic')
for arr in (cs(x[:-1], 2), cs(t)):
    print(' '.join(repr(float(v)) for v in arr))
)";
        Vec r = ParseNumbers(RunPython(script, {}, NumbersLine(x) + NumbersLine(yy) + NumbersLine(ts)));
        ASSERT_EQ(r.size(), static_cast<size_t>(n) + ts.size());
        for (int i = 0; i < n; ++i) ExpectClose(y2[i], r[i], "periodic y2");
        for (size_t k = 0; k < ts.size(); ++k) {
            ExpectClose(cyclic_splint(x.data(), y.data(), y2.data(), n, ts[k]), r[n + k], "cyclic_splint");
            EXPECT_NEAR(cyclic_splint(x.data(), y.data(), y2.data(), n, wrapped[k]), r[n + k], 1e-9);
        }
    }
}

TEST(SplineTest, PeriodicEdgeCases) {
    Vec x = {0, 1, 2.5, 4}, y = {1, -2, 0.5};
    Vec y2(3);
    cyclic_spline(x.data(), y.data(), 3, y2.data());
    EXPECT_NEAR(cyclic_splint(x.data(), y.data(), y2.data(), 3, x[3] + 0.25),
                cyclic_splint(x.data(), y.data(), y2.data(), 3, 0.25), 1e-14);
    EXPECT_NEAR(cyclic_splint(x.data(), y.data(), y2.data(), 3, x[3]), y[0], 1e-15);
    EXPECT_NEAR(cyclic_splint(x.data(), y.data(), y2.data(), 3, -1e6 * x[3] + 1.0), y[1], 1e-8);
    // The curve closes smoothly: equal slopes on both sides of the seam.
    double h = 1e-6;
    double left = (cyclic_splint(x.data(), y.data(), y2.data(), 3, x[3] - h) - y[0]) / -h;
    double right = (cyclic_splint(x.data(), y.data(), y2.data(), 3, h) - y[0]) / h;
    EXPECT_NEAR(left, right, 1e-4);

    // Two points per period: still a closed smooth curve.
    Vec x2 = {0, 1, 3}, yv = {0, 2}, y22(2);
    cyclic_spline(x2.data(), yv.data(), 2, y22.data());
    EXPECT_NEAR(y22[0] * 3 + y22[1] * 3, 0.0, 1e-12);  // sum of h * y2 over the period vanishes
    EXPECT_NEAR(cyclic_splint(x2.data(), yv.data(), y22.data(), 2, 1.0), 2.0, 1e-15);

    double one = 5.0, y2one = -1;
    Vec xone = {0, 2};
    cyclic_spline(xone.data(), &one, 1, &y2one);
    EXPECT_EQ(y2one, 0.0);
    EXPECT_EQ(cyclic_splint(xone.data(), &one, &y2one, 1, 0.7), 5.0);
    Vec zero = {0, 0};
    EXPECT_EQ(cyclic_splint(zero.data(), y.data(), y2.data(), 1, 0.7), y[0]);
    EXPECT_EQ(cyclic_splint(nullptr, nullptr, nullptr, 0, 0.7), 0.0);
}

TEST(SplineTest, PeriodicSplineFromAnOffsetStart) {
    // The period runs from x[0] to x[n]; a start other than 0 shifts the curve.
    Vec x = {0, 1, 2.5, 4}, y = {1, -2, 0.5};
    Vec shifted = {10, 11, 12.5, 14};
    Vec y2(3), y2s(3);
    cyclic_spline(x.data(), y.data(), 3, y2.data());
    cyclic_spline(shifted.data(), y.data(), 3, y2s.data());
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(y2s[i], y2[i], 1e-13);
    for (double t : {0.0, 0.3, 1.7, 3.9, 5.2, -0.4}) {
        EXPECT_NEAR(cyclic_splint(shifted.data(), y.data(), y2s.data(), 3, t + 10),
                    cyclic_splint(x.data(), y.data(), y2.data(), 3, t), 1e-12);
    }
}

TEST(SplineTest, Linerp) {
    Vec x = {0, 1, 3}, y = {5, 7, 3};
    EXPECT_EQ(linerp(x.data(), y.data(), 3, -1), 5.0);
    EXPECT_EQ(linerp(x.data(), y.data(), 3, 0.5), 6.0);
    EXPECT_EQ(linerp(x.data(), y.data(), 3, 1.0), 7.0);
    EXPECT_EQ(linerp(x.data(), y.data(), 3, 2.0), 5.0);
    EXPECT_EQ(linerp(x.data(), y.data(), 3, 3.5), 3.0);
    EXPECT_EQ(linerp(x.data(), y.data(), 1, 3.5), 5.0);
    EXPECT_EQ(linerp(x.data(), y.data(), 0, 3.5), 0.0);
}

TEST(SplineTest, MixedSplineSplitsAtRepeatedAbscissae) {
    Vec x = {0, 1, 2, 2, 3, 4}, y = {0, 1, 0, 5, 7, 6};
    Vec y2(6, -999.0);
    splineMixed(x.data(), y.data(), 6, y2.data());
    Vec a = Fit({0, 1, 2}, {0, 1, 0}), b = Fit({2, 3, 4}, {5, 7, 6});
    EXPECT_EQ(y2, (Vec{a[0], a[1], a[2], b[0], b[1], b[2]}));
    for (double v : y2) EXPECT_TRUE(std::isfinite(v));
    // A step at the repeated abscissa: left run up to it, right run from it.
    EXPECT_DOUBLE_EQ(splint(x.data(), y.data(), y2.data(), 6, 1.999999),
                     splint(x.data(), y.data(), a.data(), 3, 1.999999));
    EXPECT_EQ(splint(x.data(), y.data(), y2.data(), 6, 2.0), 5.0);

    // Several repeats, and one at the very end.
    Vec xs = {0, 1, 1, 2, 3, 3, 4, 4}, ys = {1, 2, 3, 1, 0, 2, 1, 1};
    Vec ys2(8);
    splineMixed(xs.data(), ys.data(), 8, ys2.data());
    for (double v : ys2) EXPECT_TRUE(std::isfinite(v));
    Vec mid = Fit({1, 2, 3}, {3, 1, 0});
    EXPECT_EQ(ys2[2], mid[0]);
    EXPECT_EQ(ys2[3], mid[1]);
    EXPECT_EQ(ys2[7], 0.0);

    // A repeat at the very start: the first point is a run of its own.
    Vec xf = {0, 0, 0.5, 1}, yf = {0, 0.2, 0.7, 1}, yf2(4, -999.0);
    splineMixed(xf.data(), yf.data(), 4, yf2.data());
    Vec rest = Fit({0, 0.5, 1}, {0.2, 0.7, 1});
    EXPECT_EQ(yf2, (Vec{0, rest[0], rest[1], rest[2]}));
    EXPECT_EQ(splint(xf.data(), yf.data(), yf2.data(), 4, 0.0), 0.0);
    EXPECT_DOUBLE_EQ(splint(xf.data(), yf.data(), yf2.data(), 4, 0.25),
                     splint(xf.data() + 1, yf.data() + 1, rest.data(), 3, 0.25));

    // Without repeats it is the plain natural spline; below three knots too.
    Vec xp = Knots(7, 0), yp = Values(7), yp2(7);
    splineMixed(xp.data(), yp.data(), 7, yp2.data());
    EXPECT_EQ(yp2, Fit(xp, yp));
}

TEST(SplineTest, TridagAgreesWithScipySolveBanded) {
    for (int n : {1, 2, 5, 40}) {
        Vec a = Values(n), b = Values(n), c = Values(n), r = Values(n);
        for (int i = 0; i < n; ++i) b[i] += b[i] >= 0 ? 7.0 : -7.0;  // diagonally dominant
        Vec u(n);
        ASSERT_EQ(tridag(a.data(), b.data(), c.data(), r.data(), u.data(), n), 1);
        std::string script = R"(
import sys
import numpy as np
from scipy.linalg import solve_banded
a, b, c, r = [np.array([float(v) for v in l.split()]) for l in sys.stdin.read().splitlines()]
n = len(b)
ab = np.zeros((3, n)); ab[0, 1:] = c[:-1]; ab[1] = b; ab[2, :-1] = a[1:]
print(' '.join(repr(float(v)) for v in solve_banded((1, 1), ab, r)))
)";
        Vec ref = ParseNumbers(
            RunPython(script, {}, NumbersLine(a) + NumbersLine(b) + NumbersLine(c) + NumbersLine(r)));
        ASSERT_EQ(ref.size(), static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) ExpectClose(u[i], ref[i], "tridag");
    }
}

TEST(SplineTest, TridagZeroPivot) {
    Vec a = {0, 1, 1}, b = {0, 2, 2}, c = {1, 1, 0}, r = {1, 1, 1}, u(3, -7.0);
    EXPECT_EQ(tridag(a.data(), b.data(), c.data(), r.data(), u.data(), 3), 0);
    // A pivot that only vanishes on the way: b1 - a1 c0 / b0 = 0.
    b = {1, 1, 2};
    EXPECT_EQ(tridag(a.data(), b.data(), c.data(), r.data(), u.data(), 3), 0);
    EXPECT_EQ(tridag(a.data(), b.data(), c.data(), r.data(), u.data(), 0), 0);
}

TEST(SplineTest, CyclicdagSolvesTheCornerSystem) {
    for (int n : {2, 3, 6, 25}) {
        Vec a = Values(n), b = Values(n), c = Values(n), r = Values(n);
        for (int i = 0; i < n; ++i) b[i] += b[i] >= 0 ? 7.0 : -7.0;
        Vec x(n);
        ASSERT_EQ(cyclicdag(a.data(), b.data(), c.data(), r.data(), x.data(), n), 1);
        std::string script = R"(
import sys
import numpy as np
a, b, c, r = [np.array([float(v) for v in l.split()]) for l in sys.stdin.read().splitlines()]
n = len(b)
m = np.diag(b)
for i in range(1, n): m[i, i - 1] += a[i]; m[i - 1, i] += c[i - 1]
m[n - 1, 0] += c[n - 1]; m[0, n - 1] += a[0]
print(' '.join(repr(float(v)) for v in np.linalg.solve(m, r)))
)";
        Vec ref = ParseNumbers(
            RunPython(script, {}, NumbersLine(a) + NumbersLine(b) + NumbersLine(c) + NumbersLine(r)));
        ASSERT_EQ(ref.size(), static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) ExpectClose(x[i], ref[i], "cyclicdag");
    }
    Vec a = {1, 1}, b = {0, 3}, c = {1, 1}, r = {1, 1}, x(2);
    EXPECT_EQ(cyclicdag(a.data(), b.data(), c.data(), r.data(), x.data(), 2), 0);
}

}  // namespace
