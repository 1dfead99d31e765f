// Curve and flex shapes: chord-length parameters, the point index of a
// parameter, the natural spline against scipy's, the ends, repeated points,
// the nearest point, the flex's own and world shape, and equal spacing.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/roto/flex_splines.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/recording_log.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

constexpr double kShapeFloat = 1e-6;  // curve points are stored as 32-bit floats

class FlexSplineTest : public corvex::test::FreshSceneTest {
protected:
    int CurveThrough(const std::vector<PoinT>& pts, int frame = 0) {
        const int c = app->NewCurve(-1);
        for (size_t i = 0; i < pts.size(); i++) {
            app->AddCurvePt(c, int(i));
            app->SetCurvePtPos(c, int(i), frame, pts[i], 1);
        }
        return c;
    }
    int FlexWith(const std::vector<Vector>& ways) {
        const int f = app->NewFlex();
        for (size_t i = 0; i < ways.size(); i++) app->SetFlexWay(f, int(i), ways[i]);
        return f;
    }
    std::vector<double> WayX(int f) {
        std::vector<double> x;
        for (int i = 0; i < app->GetFlexNWay(f); i++) x.push_back(app->GetFlexWay(f, i).x);
        return x;
    }
};

TEST_F(FlexSplineTest, ChordParametersAndPointIndex) {
    const int c = CurveThrough({{-0.5, 0}, {0, 0}, {0.5, 0}});
    std::unique_ptr<Flex2DSpline> shape(app->GetCurveNet2D(c, 0));
    ASSERT_EQ(shape->n, 3);
    EXPECT_DOUBLE_EQ(shape->s[0], 0);
    EXPECT_DOUBLE_EQ(shape->s[1], 0.5);
    EXPECT_DOUBLE_EQ(shape->s[2], 1);
    const PoinT q = app->GetCurveInterp(c, 0, 0.25);
    EXPECT_NEAR(q.x, -0.25, kShapeFloat);
    EXPECT_NEAR(q.y, 0, kShapeFloat);
    const double u[] = {0.25, 0.5, 0.6, 1.2};
    const int idx[] = {1, 1, 2, 3};
    for (int i = 0; i < 4; i++) EXPECT_EQ(app->FindCurveIdx(c, 0, u[i]), idx[i]) << u[i];

    Flex2DSpline empty2;
    empty2.Build();
    Flex3DSpline empty3;
    empty3.Build();
    EXPECT_EQ(empty2.FindIdx(0.5), 0);
    EXPECT_EQ(empty3.FindIdx(0.5), 1);
    EXPECT_EQ(empty2.Pt(0.5).x, 0);
    Flex2DSpline one;
    one.pts.Append(PoinT(0.3, 0.4));
    one.Build();
    EXPECT_EQ(one.FindIdx(0.9), 1);
    EXPECT_EQ(one.Pt(0.7).y, 0.4);
}

TEST_F(FlexSplineTest, NaturalSplineMatchesScipy) {
    if (!corvex::test::PythonHas({"numpy", "scipy"})) GTEST_SKIP() << "numpy and scipy are needed";
    const std::vector<PoinT> pts = {{-0.8, 0.1}, {-0.3, -0.4}, {0.05, 0.2},
                                    {0.5, 0.35}, {0.7, -0.2},  {0.9, -0.6}};
    const int c = CurveThrough(pts, 3);
    std::unique_ptr<Flex2DSpline> shape(app->GetCurveNet2D(c, 3));
    std::ostringstream in;
    in.precision(17);
    for (int i = 0; i < shape->n; i++) in << shape->pts[i].x << " " << shape->pts[i].y << "\n";
    const std::string out = corvex::test::RunPython(
        "import sys, numpy as np\n"
        "from scipy.interpolate import CubicSpline\n"
        "p = np.loadtxt(sys.stdin)\n"
        "s = np.concatenate([[0], np.cumsum(np.hypot(*np.diff(p, axis=0).T))])\n"
        "s /= s[-1]\n"
        "f = CubicSpline(s, p, bc_type='natural')\n"
        "for u in np.linspace(0, 1, 41): print('%.17g %.17g %.17g' % (u, *f(u)))\n"
        "for v in s: print('knot %.17g' % v)\n",
        {}, in.str());
    std::istringstream lines(out);
    int rows = 0, knots = 0;
    std::string word;
    while (lines >> word) {
        if (word == "knot") {
            double v;
            lines >> v;
            ASSERT_LT(knots, shape->n);
            EXPECT_NEAR(shape->s[knots], v, 1e-12) << knots;
            knots++;
            continue;
        }
        const double u = std::stod(word);
        double x, y;
        lines >> x >> y;
        const PoinT p = shape->Pt(u);
        EXPECT_NEAR(p.x, x, 1e-12) << u;
        EXPECT_NEAR(p.y, y, 1e-12) << u;
        rows++;
    }
    EXPECT_EQ(rows, 41);
    EXPECT_EQ(knots, 6);
}

TEST_F(FlexSplineTest, EndsHoldOutsideTheParameterRange) {
    const int c = CurveThrough({{-0.5, 0.1}, {0, 0.3}, {0.5, -0.2}});
    for (double u : {-0.5, 0.0}) EXPECT_NEAR(app->GetCurveInterp(c, 0, u).y, 0.1, kShapeFloat);
    for (double u : {1.0, 7.0}) EXPECT_NEAR(app->GetCurveInterp(c, 0, u).y, -0.2, kShapeFloat);
    const int f = FlexWith({{0, 0, 1}, {1, 2, 0}, {3, 1, 1}});
    EXPECT_EQ(app->GetFlexInterpLocal(f, -1).z, 1);
    EXPECT_EQ(app->GetFlexInterpLocal(f, 2).x, 3);
}

TEST_F(FlexSplineTest, RepeatedPointsAreDroppedFromTheFit) {
    Flex3DSpline plain, repeated, same;
    for (const Vector& v : {Vector(0, 0, 0), Vector(1, 1, 0), Vector(2, 0, 1)}) plain.pts.Append(v);
    for (const Vector& v : {Vector(0, 0, 0), Vector(1, 1, 0), Vector(1, 1, 0), Vector(2, 0, 1)})
        repeated.pts.Append(v);
    for (int i = 0; i < 3; i++) same.pts.Append(Vector(4, 5, 6));
    plain.Build();
    repeated.Build();
    same.Build();
    EXPECT_EQ(repeated.n, 4);
    EXPECT_EQ(repeated.s[1], repeated.s[2]);
    for (double u = 0; u <= 1; u += 0.05) {
        const Vector a = plain.Pt(u), b = repeated.Pt(u);
        ASSERT_TRUE(std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.z)) << u;
        EXPECT_NEAR(Length(a - b), 0, 1e-12) << u;
        EXPECT_EQ(same.Pt(u).y, 5);
    }
    EXPECT_EQ(repeated.FindIdx(repeated.s[1]), 1);
    EXPECT_EQ(repeated.FindIdx(repeated.s[1] + 1e-9), 3);
}

TEST_F(FlexSplineTest, NearestPointOnACurve) {
    const int c = CurveThrough({{-0.5, 0}, {0, 0}, {0.5, 0}});
    std::unique_ptr<Flex2DSpline> shape(app->GetCurveNet2D(c, 0));
    PoinT out;
    double u = -1;
    ASSERT_EQ(shape->Nearest(PoinT(0.1, 0.3), 10, 1e-6, out, &u), 1);
    EXPECT_NEAR(out.x, 0.1, 1e-5);
    EXPECT_NEAR(out.y, 0, 1e-9);
    EXPECT_NEAR(u, 0.6, 1e-5);
    // Nearest to an end: nothing found.
    EXPECT_EQ(shape->Nearest(PoinT(0.9, 0.1), 10, 1e-4, out, nullptr), 0);
    EXPECT_EQ(shape->Nearest(PoinT(0, 0.1), 10, 1, out, nullptr), 0);
    Flex2DSpline empty;
    empty.Build();
    EXPECT_EQ(empty.Nearest(PoinT(0, 0), 10, 1e-4, out, nullptr), -1);

    // Windows that never come within the tolerance (two or three samples
    // each, a tolerance of 0 or below, or none) end the search where they
    // stop narrowing, with the point found as close as the samples went.
    struct Case {
        int density;
        double tolerance;
        int result;
        // of u = 0.6; the distance is flat to the last bit within 1e-8 of it
        double within;
    } cases[] = {
        {10, 0, 1, 1e-7}, {10, -1, 1, 1e-7}, {3, 1e-6, 1, 1.0 / 8}, {2, 1e-6, 1, 1.0 / 5}, {10, NAN, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.density << " " << c.tolerance);
        u = -1;
        ASSERT_EQ(shape->Nearest(PoinT(0.1, 0.3), c.density, c.tolerance, out, &u), c.result);
        if (c.result != 1) continue;
        EXPECT_LE(std::fabs(u - 0.6), c.within + 1e-15);
        EXPECT_NEAR(out.x, u - 0.5, 1e-12);
        EXPECT_EQ(out.y, 0);
    }
}

TEST_F(FlexSplineTest, WayPointsShapeTheFlexOverSeeds) {
    const int f = app->NewFlex();
    for (int i = 0; i < 3; i++) {
        app->AddFlexSeed(f, i);
        app->SetFlexSeed(f, i, Vector(i, 10, 0));
    }
    EXPECT_EQ(app->GetFlexInterpLocal(f, 0.5).y, 10);
    for (int i = 0; i < 3; i++) app->SetFlexWay(f, i, Vector(i, -1, 0));
    EXPECT_EQ(app->GetFlexInterpLocal(f, 0.5).y, -1);
    EXPECT_EQ(app->GetFlexInterpWorld(f, 0, 0.25).x, app->GetFlexInterpLocal(f, 0.25).x);
    app->ClearFlexWay(f);
    EXPECT_EQ(app->GetFlexInterpLocal(f, 0.5).y, 10);
}

TEST_F(FlexSplineTest, WorldShapeFollowsTheFlexsObject) {
    const Pint obj = app->NewObj(0);
    Transform t(1.0);
    t.SetOffset(Vector(5, 0, -2));
    app->SetObjTrans(obj, 3, t, 1, 1);
    Transform got;
    ASSERT_TRUE(app->GetObjTrans(obj, 3, got)) << "the object has no transform at frame 3";
    const int f = FlexWith({{0, 0, 0}, {1, 1, 0}, {2, 0, 0}});
    app->SetFlexObject(f, obj);
    const Vector local = app->GetFlexInterpLocal(f, 0.4);
    const Vector world = app->GetFlexInterpWorld(f, 3, 0.4);
    const Vector expect = local * got;
    EXPECT_NEAR(Length(world - expect), 0, 1e-12);
    // A frame past the object's shot: the local shape.
    const Vector beyond = app->GetFlexInterpWorld(f, 1 << 30, 0.4);
    EXPECT_NEAR(Length(beyond - local), 0, 1e-12);
}

TEST_F(FlexSplineTest, EqualSpacing) {
    const int f = FlexWith({{0, 0, 0}, {4, 0, 0}});
    EXPECT_NEAR(app->FlexEquiLength(f), 4, 1e-12);
    app->FlexEquiSpace(f, 5);
    const std::vector<double> x = WayX(f);
    ASSERT_EQ(x.size(), 5u);
    for (int i = 0; i < 5; i++) EXPECT_NEAR(x[i], i, 1e-9);

    // A quarter circle of radius 2 (the spline through it is a little
    // shorter than pi): the way points divide the spline's own arc length,
    // measured here by a dense walk, into equal parts.
    std::vector<Vector> arc;
    for (int i = 0; i <= 8; i++)
        arc.push_back(Vector(2 * std::cos(i * M_PI / 16), 2 * std::sin(i * M_PI / 16), 0));
    const int g = FlexWith(arc);
    std::unique_ptr<Flex3DSpline> shape(app->GetFlexNet3DLocal(g));
    const int N = 200000;
    std::vector<double> walked(N + 1, 0);
    for (int k = 1; k <= N; k++)
        walked[k] = walked[k - 1] + Length(shape->Pt(double(k) / N) - shape->Pt(double(k - 1) / N));
    const double L = app->FlexEquiLength(g);
    EXPECT_NEAR(L, walked[N], 1e-7);
    EXPECT_NEAR(L, M_PI, 1e-3);
    app->FlexEquiSpace(g, 7);
    ASSERT_EQ(app->GetFlexNWay(g), 7);
    for (int i = 0; i < 7; i++) {
        const Vector w = app->GetFlexWay(g, i);
        int best = 0;
        double bestD = 1e10;
        for (int k = 0; k <= N; k++) {
            const double d = Length(shape->Pt(double(k) / N) - w);
            if (d < bestD) bestD = d, best = k;
        }
        EXPECT_LT(bestD, 1e-4) << i;
        EXPECT_NEAR(walked[best] / walked[N], i / 6.0, 1e-5) << i;
    }
}

TEST_F(FlexSplineTest, EqualStepsAndTheFarEnd) {
    struct Case {
        double step;
        std::vector<double> x;
    };
    const Case cases[] = {
        {3, {0, 3, 6, 9, 10}},
        {2.5, {0, 2.5, 5, 7.5, 10}},
        {20, {0, 10}},  // longer than the flex: the two ends
        {1001, {10}},   // the flex is under 1 % of it: the far end alone
    };
    for (const Case& c : cases) {
        const int f = FlexWith({{0, 0, 0}, {10, 0, 0}});
        app->FlexEquiStep(f, c.step);
        const std::vector<double> x = WayX(f);
        ASSERT_EQ(x.size(), c.x.size()) << c.step;
        for (size_t i = 0; i < x.size(); i++) EXPECT_NEAR(x[i], c.x[i], 1e-9) << c.step << " " << i;
    }
}

TEST_F(FlexSplineTest, TooFewPointsLeaveTheWayPointsAlone) {
    const int one = FlexWith({{1, 2, 3}});
    EXPECT_EQ(app->FlexEquiLength(one), 0);
    app->FlexEquiSpace(one, 4);
    app->FlexEquiStep(one, 0.5);
    ASSERT_EQ(app->GetFlexNWay(one), 1);
    EXPECT_EQ(app->GetFlexWay(one, 0).y, 2);
    const int two = FlexWith({{0, 0, 0}, {1, 0, 0}});
    app->FlexEquiSpace(two, 1);
    app->FlexEquiStep(two, 0);
    app->FlexEquiStep(two, -1);
    EXPECT_EQ(app->GetFlexNWay(two), 2);
    // Coinciding points have no length: one step gives the point itself.
    const int still = FlexWith({{1, 1, 1}, {1, 1, 1}});
    EXPECT_EQ(app->FlexEquiLength(still), 0);
    app->FlexEquiStep(still, 1);
    ASSERT_EQ(app->GetFlexNWay(still), 1);
    EXPECT_EQ(app->GetFlexWay(still, 0).z, 1);
}

// A step that lays more way points than the solver takes (a step of 4e-7 on
// a flex of length 4 asked for ten million, hours of store writes) is
// refused with a log line, the way points untouched; the count at the bound
// is laid.
TEST_F(FlexSplineTest, TooFineStepIsRefused) {
    corvex::test::RecordingLog log;
    Loggia* before = loggia;
    loggia = &log;
    // At the bound: unit steps along 65535 units give 65536 way points, along
    // 65536 units one more.
    const int atBound = FlexWith({{0, 0, 0}, {65535, 0, 0}});
    app->FlexEquiStep(atBound, 1);
    ASSERT_EQ(app->GetFlexNWay(atBound), 65536);
    EXPECT_NEAR(app->GetFlexWay(atBound, 65535).x, 65535, 1e-6);
    const int past = FlexWith({{0, 0, 0}, {65536, 0, 0}});
    app->FlexEquiStep(past, 1);
    ASSERT_EQ(app->GetFlexNWay(past), 2);
    EXPECT_TRUE(log.Shows("FlexEquiStep: a step of 1 gives too many way points (more than 65536)"));
    const int f = FlexWith({{0, 0, 0}, {4, 0, 0}});
    for (double step : {4e-7, 1e-12, 4.0 / 2147483647.0, 5e-324}) {
        app->FlexEquiStep(f, step);
        ASSERT_EQ(app->GetFlexNWay(f), 2) << step;
        EXPECT_EQ(app->GetFlexWay(f, 1).x, 4) << step;
    }
    // A step that still counts works as before.
    app->FlexEquiStep(f, 1e-3);
    EXPECT_EQ(app->GetFlexNWay(f), 4001);
    loggia = before;
}

}  // namespace
