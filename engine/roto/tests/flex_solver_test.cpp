// The flex solver: the block five-diagonal solve against numpy's dense solve,
// the curve's nearest-point search, and whole solves of a known arc seen on
// shot-kit frames (world, moving object, distorting lens, already on its
// curves), the weights, the end modes and the flexes it must leave alone.
#include "engine/roto/flex_solver.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "engine/lens/solver_lens_engine.h"
#include "engine/roto/flex_records.h"
#include "engine/roto/flex_splines.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/flex_scene.h"
#include "testsupport/recording_log.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::FlexScene;
using corvex::test::FlexSceneOptions;

class FlexSolverTest : public corvex::test::FreshSceneTest {
protected:
    FlexScene Scene(const FlexSceneOptions& o, double offset = 1.5) {
        FlexScene s;
        std::string err;
        EXPECT_TRUE(corvex::test::BuildFlexScene(*app, o, s, &err, offset)) << err;
        return s;
    }
    // Largest distance of the flex's way points from the true arc, in the
    // flex's own coordinates.
    double WorstWay(const FlexScene& s) {
        double worst = 0;
        for (int k = 0; k < app->GetFlexNWay(s.flex); k++)
            worst = std::max(worst, s.arc.DistanceTo(app->GetFlexWay(s.flex, k)));
        return worst;
    }
    int Solve(int flex, Tab<int32_t>* outcome = nullptr) {
        app->Begin();
        const int r = app->SolveFlex(flex, outcome);
        app->Accept("Solve flex");
        return r;
    }
};

// A random symmetric positive-definite block five-diagonal system, solved by
// the block elimination and, as a dense 3n x 3n system, by numpy.
TEST(FlexFiveDiagonal, MatchesNumpyDenseSolve) {
    if (!corvex::test::PythonHas({"numpy"})) GTEST_SKIP() << "numpy is needed";
    constexpr int kN = 9;
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(-1, 1);
    // Dense A = B B' + 4 I with B banded to block distance 2, so A is banded too.
    double B[3 * kN][3 * kN] = {}, A[3 * kN][3 * kN] = {};
    for (int r = 0; r < 3 * kN; r++)
        for (int c = 0; c < 3 * kN; c++)
            if (std::abs(r / 3 - c / 3) <= 1) B[r][c] = u(rng);
    for (int r = 0; r < 3 * kN; r++)
        for (int c = 0; c < 3 * kN; c++) {
            for (int k = 0; k < 3 * kN; k++) A[r][c] += B[r][k] * B[c][k];
            if (r == c) A[r][c] += 4;
        }
    std::vector<Matrix3x3> L2(kN), L1(kN), D(kN), U1(kN), U2(kN);
    std::vector<Matrix3x1> rhs(kN);
    std::ostringstream in;
    in.precision(17);
    for (int i = 0; i < kN; i++) {
        for (int r = 0; r < 3; r++) {
            for (int c = 0; c < 3; c++) {
                auto at = [&](int j) { return j >= 0 && j < kN ? A[3 * i + r][3 * j + c] : 0.0; };
                L2[size_t(i)].m[r * 3 + c] = at(i - 2);
                L1[size_t(i)].m[r * 3 + c] = at(i - 1);
                D[size_t(i)].m[r * 3 + c] = at(i);
                U1[size_t(i)].m[r * 3 + c] = at(i + 1);
                U2[size_t(i)].m[r * 3 + c] = at(i + 2);
            }
            rhs[size_t(i)].m[r] = u(rng);
        }
    }
    for (int r = 0; r < 3 * kN; r++) {
        for (int c = 0; c < 3 * kN; c++) in << A[r][c] << " ";
        in << rhs[size_t(r / 3)].m[r % 3] << "\n";
    }
    SolveFiveDiagonal(kN, L2.data(), L1.data(), D.data(), U1.data(), U2.data(), rhs.data());
    const std::string out = corvex::test::RunPython(
        "import sys, numpy as np\n"
        "m = np.loadtxt(sys.stdin)\n"
        "x = np.linalg.solve(m[:, :-1], m[:, -1])\n"
        "print(' '.join('%.17g' % v for v in x))\n",
        {}, in.str());
    std::istringstream got(out);
    int count = 0;
    for (double v; got >> v; count++) EXPECT_NEAR(rhs[size_t(count / 3)].m[count % 3], v, 1e-12) << count;
    EXPECT_EQ(count, 3 * kN);
}

// A singular diagonal block inverts to zero and the solve goes on; one and
// two block rows are solved as well.
TEST(FlexFiveDiagonal, SmallAndSingularSystems) {
    Matrix3x3 L2[2], L1[2], D[2], U1[2], U2[2];
    Matrix3x1 rhs[2];
    for (int a = 0; a < 3; a++) D[0].m[a * 4] = 2;
    rhs[0].m[0] = 4;
    rhs[0].m[2] = -1;
    SolveFiveDiagonal(1, L2, L1, D, U1, U2, rhs);
    EXPECT_EQ(rhs[0].V(), Vector(2, 0, -0.5));

    Matrix3x3 zero;
    Matrix3x3 inv;
    inv.Inv3x3(zero);
    for (double v : inv.m) EXPECT_EQ(v, 0);

    // Two rows: [2I  I; I  2I] x = (3, 3) per axis gives x = (1, 1).
    for (int i = 0; i < 2; i++) {
        D[i].Zero();
        for (int a = 0; a < 3; a++) D[i].m[a * 4] = 2;
        rhs[i].m[0] = rhs[i].m[1] = rhs[i].m[2] = 3;
    }
    for (int a = 0; a < 3; a++) U1[0].m[a * 4] = L1[1].m[a * 4] = 1;
    SolveFiveDiagonal(2, L2, L1, D, U1, U2, rhs);
    for (int i = 0; i < 2; i++)
        for (double v : rhs[i].m) EXPECT_NEAR(v, 1, 1e-15);
}

// A straight curve across the image: about one sample a pixel, the foot of
// the perpendicular inside it, nothing beyond either end, and a guess that
// follows a query moving along it.
TEST(FlexBabySteps, NearestPointOnACurve) {
    Flex2DSpline shape;
    shape.pts.Append(PoinT(-0.5, 0.2));
    shape.pts.Append(PoinT(0.5, 0.2));
    shape.Build();
    const double A = 16.0 / 9.0;
    SolverLensEngine lens(A);
    BabySteps steps(&shape, 1920, A, lens, 1.2);
    EXPECT_EQ(steps.K, 960);  // one unit is half the width: 1 x 1920 / 2
    EXPECT_NEAR(steps.pts[0].y, 0.2 / A, 1e-15);
    EXPECT_EQ(steps.seg[size_t(steps.K - 1)], 0);

    BSGuess guess;
    PoinT out;
    ASSERT_EQ(steps.Nearest(PoinT(0.1234, 0.2 / A + 0.01), &guess, out), 1);
    EXPECT_NEAR(out.x, 0.1234, 1e-12);
    EXPECT_NEAR(out.y, 0.2 / A, 1e-12);
    EXPECT_GE(guess.index, 0);  // within 0.015: kept
    // Moving along the curve, the windowed search still finds the foot.
    for (double x = 0.13; x < 0.3; x += 0.004) {
        ASSERT_EQ(steps.Nearest(PoinT(x, 0.2 / A - 0.003), &guess, out), 1) << x;
        EXPECT_NEAR(out.x, x, 1e-12);
    }
    // Far off the curve: found, but the guess is dropped.
    ASSERT_EQ(steps.Nearest(PoinT(0, 0.8), &guess, out), 1);
    EXPECT_EQ(guess.index, -1);
    EXPECT_NEAR(out.x, 0, 1e-12);
    // Beyond the ends: nothing.
    EXPECT_EQ(steps.Nearest(PoinT(-0.6, 0.2 / A), &guess, out), 0);
    EXPECT_EQ(steps.Nearest(PoinT(0.7, 0.1), &guess, out), 0);

    PoinT foot(9, 9);
    EXPECT_EQ(BabySteps::NearSeg(PoinT(0, 1), PoinT(1, 0), PoinT(1, 0), foot), 100);
    EXPECT_EQ(BabySteps::NearSeg(PoinT(2, 1), PoinT(0, 0), PoinT(1, 0), foot), 100);
    EXPECT_EQ(foot, PoinT(9, 9));
    EXPECT_EQ(BabySteps::NearSeg(PoinT(0.5, 2), PoinT(0, 0), PoinT(1, 0), foot), 2);
    EXPECT_EQ(foot, PoinT(0.5, 0));

    // A curve too short for two samples can be searched for nothing.
    Flex2DSpline dot;
    dot.pts.Append(PoinT(0.1, 0.1));
    dot.pts.Append(PoinT(0.1002, 0.1));
    dot.Build();
    BabySteps tiny(&dot, 1920, A, lens, 1.2);
    EXPECT_EQ(tiny.K, 0);
    BSGuess g2;
    EXPECT_EQ(tiny.Nearest(PoinT(0.1, 0.1), &g2, out), 0);
}

// The figure to hold: a known arc on 50 frames with 0.3 px noise on the
// curves solves to under 1 hpix (the noise alone is about 0.6), its way
// points within 1 % of the world size of the arc.
TEST_F(FlexSolverTest, ArcSeenOnFiftyFramesSolves) {
    FlexSceneOptions o;
    const FlexScene s = Scene(o);
    const double seedWorst = [&] {
        double w = 0;
        for (int k = 0; k < app->GetFlexNSeed(s.flex); k++)
            w = std::max(w, s.arc.DistanceTo(app->GetFlexSeed(s.flex, k)));
        return w;
    }();
    Tab<int32_t> outcome;
    EXPECT_EQ(Solve(-1, &outcome), 1);
    ASSERT_EQ(outcome.Count(), 1);
    EXPECT_EQ(outcome[0], kFlexSolved);
    EXPECT_EQ(app->GetFlexNWay(s.flex), 32);
    const double err = app->GetFlexHPixError(s.flex);
    EXPECT_GT(err, 0.3);
    EXPECT_LT(err, 1.0);
    EXPECT_LT(WorstWay(s), 0.01 * s.worldSize) << "seeds were " << seedWorst << " off";
    EXPECT_GT(seedWorst, 0.01 * s.worldSize);
    // The ends stay at the arc's ends.
    EXPECT_LT(Length(app->GetFlexWay(s.flex, 0) - s.arc.At(0)), 0.02 * s.worldSize);
    EXPECT_LT(Length(app->GetFlexWay(s.flex, 31) - s.arc.At(1)), 0.02 * s.worldSize);
}

// The curves drawn through a strongly distorting lens: the solver takes the
// distortion out before it compares, so the figure holds (compared on the
// distorted curves, the way points land about 1.9 % off).
TEST_F(FlexSolverTest, CurvesThroughADistortingLens) {
    FlexSceneOptions o;
    o.distort = 0.3;
    const FlexScene s = Scene(o);
    Solve(s.flex);
    EXPECT_LT(app->GetFlexHPixError(s.flex), 1.0);
    EXPECT_LT(WorstWay(s), 0.01 * s.worldSize);
}

// A flex whose seeds already lie on its (noise-free) curves ends near error 0.
TEST_F(FlexSolverTest, FlexOnItsCurvesEndsNearZero) {
    FlexSceneOptions o;
    o.noisePixels = 0;
    o.controlPoints = 24;
    FlexScene s = Scene(o, 0);
    app->Begin();
    app->ClearFlexSeed(s.flex);
    for (int k = 0; k < 32; k++) app->SetFlexSeed(s.flex, k, s.arc.At(k / 31.0));
    app->Accept("On the arc");
    Solve(s.flex);
    EXPECT_LT(app->GetFlexHPixError(s.flex), 0.05);
    EXPECT_LT(WorstWay(s), 1e-3 * s.worldSize);
}

// Noise-free curves and seeds 2 % of the world size off (the first and last
// along the arc, where only the end terms can correct them): every way point,
// the ends with them, comes to within 0.2 % of the world size of the arc. A
// held end would stay about where its seed put it.
TEST_F(FlexSolverTest, ObservedEndsFollowTheirCurves) {
    FlexSceneOptions o;
    o.noisePixels = 0;
    FlexScene s = Scene(o, 0);
    const double off = 0.02 * s.worldSize;
    std::mt19937_64 rng(11);
    std::normal_distribution<double> dir(0, 1);
    app->Begin();
    app->ClearFlexSeed(s.flex);
    for (int k = 0; k < 6; k++) {
        const double u = k / 5.0;
        Vector d;
        if (k == 0 || k == 5) {
            // Along the arc, beyond its end.
            d = Normalized(s.arc.At(u) - s.arc.At(k == 0 ? 0.01 : 0.99));
        } else {
            d = Normalized(Vector(dir(rng), dir(rng), dir(rng)));
        }
        app->SetFlexSeed(s.flex, k, s.arc.At(u) + d * off);
    }
    app->Accept("Seeds off");
    Solve(s.flex);
    const int n = app->GetFlexNWay(s.flex);
    ASSERT_EQ(n, 32);
    EXPECT_LT(WorstWay(s), 0.002 * s.worldSize);
    EXPECT_LT(Length(app->GetFlexWay(s.flex, 0) - s.arc.At(0)), 0.002 * s.worldSize);
    EXPECT_LT(Length(app->GetFlexWay(s.flex, n - 1) - s.arc.At(1)), 0.002 * s.worldSize);
    EXPECT_LT(app->GetFlexHPixError(s.flex), 0.1);
}

// On a moving object the flex is solved in the object's coordinates: its way
// points lie on the arc as the object carries it.
TEST_F(FlexSolverTest, FlexOnAMovingObjectIsSolvedInItsCoordinates) {
    FlexSceneOptions o;
    o.onObject = true;
    const FlexScene s = Scene(o);
    ASSERT_GE(s.object, 0);
    Solve(s.flex);
    EXPECT_LT(app->GetFlexHPixError(s.flex), 1.0);
    EXPECT_LT(WorstWay(s), 0.01 * s.worldSize);
    // And it moves with the object: at the last frame the world shape is the
    // arc carried by the object's pose there.
    const int last = s.truth.cameras[0].last;
    const Vector w = app->GetFlexInterpWorld(s.flex, last, 0.5);
    const Vector local = app->GetFlexInterpLocal(s.flex, 0.5);
    EXPECT_LT(Length(w - local * s.truth.objects[0].pose[size_t(last)]), 1e-9 * s.worldSize);
}

// Two cameras on two shots, each with a curve of the flex: the frames of
// both count, the scale is the geometric mean of the cameras' world sizes,
// and the answer does not depend on that scale.
TEST_F(FlexSolverTest, TwoCamerasAndTheScale) {
    FlexSceneOptions o;
    o.frames = 30;
    corvex::shotkit::ShotKitOptions k = corvex::test::FlexShotOptions(o);
    k.cameras.push_back(k.cameras[0]);
    k.cameras[1].path.startDeg = 20;
    k.cameras[1].path.height = 60;
    k.cameras[1].last = 19;
    corvex::shotkit::ShotTruth truth;
    std::string err;
    ASSERT_EQ(corvex::shotkit::BuildSyntheticShot(*app, k, truth, &err), 1) << err;
    corvex::test::FlexArc arc;
    std::mt19937_64 rng(5);
    app->Begin();
    const int f = app->NewFlex();
    for (int i = 0; i < 6; i++)
        app->SetFlexSeed(f, i, arc.At(i / 5.0) + Vector(0, 1.2, -0.8) * std::sin(3.0 * i));
    for (int c = 0; c < 2; c++) corvex::test::DrawArcCurve(*app, truth, c, -1, f, arc, 12, 0.3, rng);
    app->SetObjWorldSize(truth.cameras[1].object, 4 * app->GetObjWorldSize(truth.cameras[0].object));
    app->Accept("Two cameras");
    const double w0 = app->GetObjWorldSize(truth.cameras[0].object);
    {
        FlexSolver solver(app);
        solver.SetFlex(f);
        ASSERT_EQ(solver.curves.size(), 2u);
        EXPECT_DOUBLE_EQ(solver.S, 2 * w0);
        EXPECT_DOUBLE_EQ(solver.wb, 0.025 * 50);
    }
    Solve(f);
    EXPECT_LT(app->GetFlexHPixError(f), 1.0);
    std::vector<Vector> first;
    double worst = 0;
    for (int i = 0; i < app->GetFlexNWay(f); i++) {
        first.push_back(app->GetFlexWay(f, i));
        worst = std::max(worst, arc.DistanceTo(first.back()));
    }
    EXPECT_LT(worst, 0.01 * w0);

    app->Begin();
    for (int c = 0; c < 2; c++)
        app->SetObjWorldSize(truth.cameras[size_t(c)].object,
                             10 * app->GetObjWorldSize(truth.cameras[size_t(c)].object));
    app->Accept("Scale");
    Solve(f);
    for (int i = 0; i < app->GetFlexNWay(f); i++)
        EXPECT_LT(Length(app->GetFlexWay(f, i) - first[size_t(i)]), 1e-6 * w0) << i;
}

// A shot a script or a stored scene makes 2^31 frames long or more has no
// per-frame tables an int counts: its curve brings no frames and no weight.
TEST_F(FlexSolverTest, AShotPastAnIntsCountBringsNoFrames) {
    FlexSceneOptions o;
    o.frames = 10;
    o.noisePixels = 0;
    const FlexScene s = Scene(o);
    const ShInt shot = app->GetObjShot(app->GetCurveCam(s.curve));
    const struct { int start, end; } cases[] = {{-1, INT_MAX - 1}, {INT_MIN, -1}, {INT_MIN, INT_MAX}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " to " + std::to_string(c.end));
        app->SetShotStart(shot, c.start);
        app->SetShotEnd(shot, c.end);
        FlexSolver solver(app);
        solver.SetFlex(s.flex);
        ASSERT_EQ(solver.curves.size(), 1u);
        EXPECT_EQ(solver.curves[0]->F, 0);
        EXPECT_EQ(solver.wb, 0);
    }
}

// Weights: 0.025 x the frames of the flex's curves x stiffness,
// stretchiness and endishness; 32 ways on 100 frames give 2.5 each.
TEST_F(FlexSolverTest, WeightsFollowTheFrameCount) {
    FlexSceneOptions o;
    o.frames = 100;
    o.noisePixels = 0;
    const FlexScene s = Scene(o);
    {
        FlexSolver solver(app);
        solver.SetFlex(s.flex);
        EXPECT_EQ(solver.n, 32);
        ASSERT_EQ(solver.curves.size(), 1u);
        EXPECT_EQ(solver.curves[0]->F, 100);
        EXPECT_DOUBLE_EQ(solver.wb, 2.5);
        EXPECT_DOUBLE_EQ(solver.ws, 2.5);
        EXPECT_DOUBLE_EQ(solver.we, 2.5);
        EXPECT_DOUBLE_EQ(solver.S, s.worldSize);
        // The starting samples are evenly spaced along their own spline.
        double lo = 1e300, hi = 0;
        for (int i = 1; i < solver.n; i++) {
            const double d = Length(solver.P[size_t(i)] - solver.P[size_t(i - 1)]);
            lo = std::min(lo, d);
            hi = std::max(hi, d);
        }
        EXPECT_LT(hi / lo, 1.01);
        // The first step of a run evaluates without moving and is accepted;
        // it leaves the first Gauss-Newton step to take.
        const std::vector<Vector> before = solver.P;
        solver.s = 0;
        solver.best = 1e10;
        ASSERT_EQ(solver.Step(), 1);
        EXPECT_EQ(solver.P, before);
        EXPECT_LT(solver.best, 1e10);
        EXPECT_GT(solver.imageCount, 0);
        double moved = 0;
        for (const Vector& d : solver.delta) moved = std::max(moved, Length(d));
        EXPECT_GT(moved, 0);
    }
    app->Begin();
    app->SetFlexStiffness(s.flex, 2);
    app->SetFlexEndishness(s.flex, 0.5);
    app->SetCurveEnable(s.curve, 60, 0);  // disabled frames still count
    app->Accept("Weights");
    FlexSolver solver(app);
    solver.SetFlex(s.flex);
    EXPECT_DOUBLE_EQ(solver.wb, 5);
    EXPECT_DOUBLE_EQ(solver.ws, 2.5);
    EXPECT_DOUBLE_EQ(solver.we, 1.25);
    EXPECT_EQ(solver.curves[0]->frames[59].used, 1);
    EXPECT_EQ(solver.curves[0]->frames[60].used, 0);
}

// Start mode 0 with a start point placed draws the first way point to it
// (here a point a tenth of the way along the arc, where the curves let it
// slide); mode 1 without one holds it along the flex at its starting place.
TEST_F(FlexSolverTest, StartModes) {
    FlexSceneOptions o;
    o.noisePixels = 0;
    const FlexScene s = Scene(o, 0);
    const Vector pin = s.arc.At(0.1);
    app->Begin();
    app->SetFlexStartMode(s.flex, 0);
    app->SetFlexStart(s.flex, pin);
    app->SetFlexStartPresent(s.flex, 1);
    app->Accept("Start");
    Solve(s.flex);
    const double pulled = Length(app->GetFlexWay(s.flex, 0) - pin);

    app->Begin();
    app->SetFlexStartMode(s.flex, 1);
    app->SetFlexStartPresent(s.flex, 0);
    app->Accept("Start");
    Solve(s.flex);
    const double held = Length(app->GetFlexWay(s.flex, 0) - pin);
    EXPECT_LT(pulled, 0.005 * s.worldSize);
    EXPECT_NEAR(held, Length(pin - s.arc.At(0)), 0.005 * s.worldSize);
    EXPECT_LT(Length(app->GetFlexWay(s.flex, 0) - s.arc.At(0)), 0.005 * s.worldSize);
}

// A flex with curves disabled on every frame is solved from its seeds alone
// and says so; its error is 0.
TEST_F(FlexSolverTest, CurvesDisabledEverywhereGiveNoObservation) {
    FlexSceneOptions o;
    const FlexScene s = Scene(o);
    app->Begin();
    app->SetCurveEnable(s.curve, 0, 0);
    app->SetFlexHPixError(s.flex, 7);
    app->Accept("Off");
    Tab<int32_t> outcome;
    EXPECT_EQ(Solve(-1, &outcome), 1);
    EXPECT_EQ(outcome[0], kFlexUnseen);
    EXPECT_EQ(app->GetFlexHPixError(s.flex), 0);
    EXPECT_EQ(app->GetFlexNWay(s.flex), 32);
}

// A frame where the curve has shrunk to a point gives fewer than two samples
// and no observation; the other frames still solve the flex. Two way points
// (the least) make a straight flex between the ends.
TEST_F(FlexSolverTest, CollapsedFramesAndTwoWays) {
    FlexSceneOptions o;
    o.frames = 30;
    const FlexScene s = Scene(o);
    app->Begin();
    for (int f = 10; f < 20; f++)
        for (int k = 0; k < app->NCurvePt(s.curve); k++)
            app->SetCurvePtPos(s.curve, k, f, PoinT(0.1, 0.2), 0);
    app->Accept("Collapse");
    {
        FlexSolver solver(app);
        solver.SetFlex(s.flex);
        for (int f = 0; f < 30; f++) {
            ASSERT_NE(solver.curves[0]->frames[size_t(f)].steps, nullptr);
            EXPECT_EQ(solver.curves[0]->frames[size_t(f)].steps->K == 0, f >= 10 && f < 20) << f;
        }
        solver.Run();
        EXPECT_GT(solver.imageCount, 0);
        EXPECT_LE(solver.imageCount, 32 * 20);
    }
    Solve(s.flex);
    EXPECT_LT(app->GetFlexHPixError(s.flex), 1.0);
    EXPECT_LT(WorstWay(s), 0.01 * s.worldSize);

    app->Begin();
    app->SetFlexWayCount(s.flex, 2);
    app->Accept("Two ways");
    Tab<int32_t> outcome;
    EXPECT_EQ(Solve(s.flex, &outcome), 1);
    EXPECT_EQ(outcome[0], kFlexSolved);
    EXPECT_EQ(app->GetFlexNWay(s.flex), 2);
    for (int k = 0; k < 2; k++) EXPECT_TRUE(std::isfinite(Length(app->GetFlexWay(s.flex, k))));
}

// What the solver must leave as it was: a flex without curves, a way count
// below 2 or past the solver's bound, fewer than two distinct seeds, a curve without a camera or whose
// camera has no world size to scale by, and seeds, a start or a weight from which no finite shape can be
// solved (their way points would be written as numbers that are none); each but the first with a log line.
// An index past the flexes is refused.
TEST_F(FlexSolverTest, FlexesItCannotSolveAreLeftAlone) {
    FlexSceneOptions o;
    o.frames = 10;
    struct Case {
        const char* what;
        void (*spoil)(CvxI&, const FlexScene&);
        const char* logged;
    };
    const Case cases[] = {
        {"no curves", [](CvxI& a, const FlexScene& f) { a.DeleteCurve(f.curve); }, nullptr},
        {"way count 1", [](CvxI& a, const FlexScene& f) { a.SetFlexWayCount(f.flex, 1); }, "way count is 1"},
        {"way count 0", [](CvxI& a, const FlexScene& f) { a.SetFlexWayCount(f.flex, 0); }, "way count is 0"},
        {"way count past the solver's bound",
         [](CvxI& a, const FlexScene& f) { a.SetFlexWayCount(f.flex, 2000000000); },
         "at most 65536 are solved"},
        {"one seed",
         [](CvxI& a, const FlexScene& f) {
             while (a.GetFlexNSeed(f.flex) > 1) a.DeleteFlexSeed(f.flex, 1);
         },
         "two distinct seed points"},
        {"coincident seeds",
         [](CvxI& a, const FlexScene& f) {
             for (int k = 0; k < a.GetFlexNSeed(f.flex); k++) a.SetFlexSeed(f.flex, k, Vector(1, 2, 3));
         },
         "two distinct seed points"},
        {"no camera", [](CvxI& a, const FlexScene& f) { a.SetCurveCam(f.curve, -1); }, "has no camera"},
        {"camera past the objects", [](CvxI& a, const FlexScene& f) { a.SetCurveCam(f.curve, 99); },
         "has no camera"},
        {"camera of world size 0", [](CvxI& a, const FlexScene& f) { a.SetObjWorldSize(f.cam, 0); },
         "has no positive world size"},
        {"a seed that is no number",
         [](CvxI& a, const FlexScene& f) { a.SetFlexSeed(f.flex, 1, Vector(NAN, 0, 0)); }, "no finite shape"},
        {"a seed beyond the arithmetic's range",
         [](CvxI& a, const FlexScene& f) { a.SetFlexSeed(f.flex, 1, Vector(1e300, 0, 0)); },
         "no finite shape"},
        {"a placed start that is no number",
         [](CvxI& a, const FlexScene& f) {
             a.SetFlexStart(f.flex, Vector(0, NAN, 0));
             a.SetFlexStartPresent(f.flex, 1);
             a.SetFlexStartMode(f.flex, 0);
         },
         "no finite shape"},
        {"a stiffness that is no number",
         [](CvxI& a, const FlexScene& f) { a.SetFlexStiffness(f.flex, NAN); }, "no finite shape"},
    };
    const Vector way(4, 5, 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FlexScene s = Scene(o);
        app->Begin();
        app->SetFlexWay(s.flex, 0, way);
        app->SetFlexHPixError(s.flex, 3.5);
        c.spoil(*app, s);
        app->Accept("Spoil");
        corvex::test::RecordingLog log;
        Loggia* before = loggia;
        loggia = &log;
        Tab<int32_t> outcome;
        EXPECT_EQ(Solve(-1, &outcome), 0);
        loggia = before;
        EXPECT_EQ(outcome[0], kFlexNotSolved);
        EXPECT_EQ(app->GetFlexNWay(s.flex), 1);
        EXPECT_EQ(app->GetFlexWay(s.flex, 0), way);
        EXPECT_EQ(app->GetFlexHPixError(s.flex), 3.5);
        if (c.logged) {
            EXPECT_TRUE(log.Shows(c.logged)) << c.logged;
        } else {
            EXPECT_TRUE(log.shown.empty());
        }
    }
    corvex::test::RecordingLog log;
    Loggia* before = loggia;
    loggia = &log;
    EXPECT_EQ(Solve(3), 0);
    loggia = before;
    EXPECT_TRUE(log.Shows("SolveFlex: no flex 3"));
}

}  // namespace
