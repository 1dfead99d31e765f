// Lens grid estimate and optimisers: the determinants and line fits against
// numpy, the frames and tables, the bow of grid lines, the first estimate of
// a frame against the truth, and the staged fits bringing a synthetic
// multi-frame grid shot down to its noise floor with the lens recovered,
// whatever the thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/lens/lens_grid.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/pool_scope.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

using corvex::test::PythonHas;
using corvex::test::RunPython;

namespace {

// The truth of one frame of a synthetic grid shot, in the analysis' own
// model: a plane of cells turned in space, perspective, a radial lens.
struct LfPose {
    // The fractional cell the plane turns about. Project subtracts it before rotating, so this
    // cell lands exactly on (cx, cy) whatever the angles, perspective or lens terms are.
    double cc, cr;
    double angle[3];
};

// Lengths are in half image heights on both axes. The poses belong to single frames, while the
// other values hold for the whole shot, which is why the fitted records can be asked to agree on
// them.
struct LfTruth {
    double cx = 0.02, cy = -0.01;
    double sx = 0.16, sy = 0.145;
    double persp = 0.32;
    double n2 = -0.05, n3 = 0.0;
    std::vector<LfPose> poses;

    // Turns the cell about (cc, cr), divides by the perspective term, then scales the point
    // radially about the lens centre. With n2 = -0.05 and n3 = 0, a point at radius 0.5 gets f = 1
    // - 0.05 * 0.25 = 0.9875 and moves in to 0.49375. The frame must already have an entry in
    // poses.
    PoinT Project(int frame, int column, int row) const {
        const LfPose& p = poses[frame];
        Transform rot;
        rot.FromZXY(Vector(p.angle[0], p.angle[1], p.angle[2]));
        const Vector q = MapNoTrans(Vector((column - p.cc) * sx, (row - p.cr) * sy, 0), rot);
        // A cell that stays in the image plane has q.z = 0 and so w = 1, which means persp shows
        // up only through the tilt of the grid. A level view carries no information about it.
        const double w = 1 + persp * q.z;
        const double ux = q.x / w, uy = q.y / w, r = std::hypot(ux, uy);
        const double f = 1 + n2 * r * r + n3 * r * r * r;
        return {cx + f * ux, cy + f * uy};
    }
};

// Builds the scene from a known truth and drives the grid analysis over it. A test that wants
// another lens has to change truth before PlaceShot, because the projected positions are written
// into the tracker histories there and later edits do not reach them.
class LensGridFitTest : public corvex::test::FreshSceneTest {
protected:
    double Aspect() { return app->GetShotAspect(0); }

    // Pre-named trackers "column,row" on every cell of the grid over the
    // first `frames` frames, with Gaussian noise of sigma pixels.
    void PlaceShot(int frames, double sigmaPx, int c0 = -8, int c1 = 8, int r0 = -5, int r1 = 5) {
        // Only the poses start afresh. The trackers are added to the camera, so a second call in
        // one test would leave two trackers with the same name on a cell.
        truth.poses.clear();
        for (int f = 0; f < frames; f++)
            truth.poses.push_back(
                {0.3 + 0.25 * std::sin(1.0 + f),
                 -0.2 + 0.2 * std::cos(1.3 * f),
                 {0.035 * std::sin(1.1 * f + 0.4), 0.03 * std::cos(0.7 * f), 0.02 * std::sin(0.5 * f + 1)}});
        // The fixed seed makes the noise identical from run to run, which lets the tests use tight
        // tolerances without occasional failures.
        std::mt19937 rng(11);
        // Pixels of a 1080-line image become half image heights: 0.1 px is 0.1 * 2 / 1080 =
        // 0.000185.
        corvex::test::Gaussian noise(0, sigmaPx * 2 / 1080.0);
        const double a = Aspect();
        // Rows are the outer loop, so trackers are created along row r0 first, starting at column
        // c0. Tests that pick trackers by index depend on this order.
        for (int r = r0; r <= r1; r++)
            for (int c = c0; c <= c1; c++) {
                const TkInt t = corvex::test::AddTestTracker(*app, cam);
                app->SetTrackerEnable(t, 0, 1);
                app->SetTrackerName(t, (std::to_string(c) + "," + std::to_string(r)).c_str());
                for (int f = 0; f < frames; f++) {
                    const PoinT p = truth.Project(f, c, r);
                    // The draws in a fixed order (y first): a call's arguments are evaluated in none.
                    const double ny = noise(rng);
                    // The history takes x divided by the shot aspect, while Project gives x and y
                    // in the same unit. The grid's own table holds x in that common unit again.
                    const PoinT q((p.x + noise(rng)) / a, p.y + ny);
                    app->SetTrackerHistory(t, f, TrackValid, q, 1.0, 0);
                }
            }
    }

    // With fixedCentre set, the lens centre is held at (0, 0) instead of being fitted. With
    // quartic set, the line fit gains a fourth-degree term.
    std::unique_ptr<LensGrid> MakeGrid(int quartic = 0, int fixedCentre = 0) {
        LensGridArgs args;
        args.object = cam;
        args.quartic = quartic;
        args.fixedCentre = fixedCentre;
        return std::make_unique<LensGrid>(app, args);
    }

    // Naming, frames, tables and records, as the run prepares them.
    void Prepare(LensGrid& g) {
        // The order matters: the usable frames are chosen by the share of named cells that are
        // valid, the data table has one slot per usable frame and named tracker, and the records
        // come last, ready for the estimates.
        g.AssignTrackerNames();
        g.GetUsableFrames();
        g.AssignWeights(0);
        g.FetchTrackerData();
        g.MakeRecords();
    }

    // The run's estimates and optimisation steps, in its order.
    double Analyse(LensGrid& g) {
        Prepare(g);
        // EXPECT rather than ASSERT, since a fatal assertion returns without a value and cannot
        // stand in a function returning double. The error is therefore still measured after a
        // failed fit.
        EXPECT_EQ(g.FitRecords(), 1);
        return g.MasterFOM(g.records[0]);
    }

    LfTruth truth;
};

// ---- determinants and line fits against numpy ----

TEST(LensGridMath, DeterminantsMatchNumpy) {
    if (!PythonHas({"numpy"})) GTEST_SKIP() << "numpy missing";
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-2, 2);
    std::ostringstream in;
    // Seventeen significant digits carry a double through text unchanged, so both sides work on
    // the same matrix.
    in.precision(17);
    std::vector<double> ours;
    for (int n = 2; n <= 5; n++)
        for (int k = 0; k < 4; k++) {
            double m[25];
            for (int i = 0; i < n * n; i++) m[i] = u(rng);
            // Matrices are stored row by row, so m[n + c] is row 1. Copying row 0 over it makes
            // the exact determinant zero.
            if (k == 3)  // a singular one: two equal rows
                for (int c = 0; c < n; c++) m[n + c] = m[c];
            in << n;
            for (int i = 0; i < n * n; i++) in << " " << m[i];
            in << "\n";
            // Indexed by n - 2, as the smallest size is 2 by 2. The order of this table must
            // follow the sizes.
            double (*const det[4])(const double*) = {LensGrid::Det22, LensGrid::Det33, LensGrid::Det44,
                                                     LensGrid::Det55};
            ours.push_back(det[n - 2](m));
        }
    const std::string out = RunPython(
        "import sys, numpy as np\n"
        "for line in sys.stdin:\n"
        "    v = [float(x) for x in line.split()]\n"
        "    n = int(v[0])\n"
        "    print(repr(float(np.linalg.det(np.array(v[1:]).reshape(n, n)))))\n",
        {}, in.str());
    std::istringstream res(out);
    for (size_t i = 0; i < ours.size(); i++) {
        double peer = 0;
        ASSERT_TRUE(res >> peer) << out;
        // The tolerance is relative for large determinants but never drops below 1e-11. The
        // singular cases need that floor, because rounding leaves residues near zero that a purely
        // relative bound would reject.
        EXPECT_NEAR(ours[i], peer, 1e-11 * std::max(1.0, std::fabs(peer))) << i;
    }
    // 3 * 7 - 5 * 2 = 11. A transposed matrix would give the same value, so this checks the signs
    // and not the storage order.
    const double m22[4] = {3, 5, 2, 7};
    EXPECT_DOUBLE_EQ(LensGrid::Det22(m22), 11);
}

// Fills the grid's tables by hand, bypassing names, histories and frame selection, so that Fit
// sees exactly known samples. Whatever those steps would have set has to be set in Table as well.
class LensGridLineFit : public LensGridFitTest {
protected:
    // Row 0 and column 0 of a hand-made table at frame 0: p(t) on the row,
    // a slanted across line, noise from a fixed seed.
    void Table(LensGrid& g, const double c[5], double slope, double offset, double noise) {
        std::mt19937 rng(5);
        corvex::test::Gaussian nd(0, noise);
        g.trackers.clear();
        for (int col = -7; col <= 7; col++)
            g.trackers.push_back(LensGridTracker{1.0, TkInt(col + 7), col, 0});
        // Cell (0, 0) is already in the row and must not appear twice. That gives 15 row cells and
        // 8 further column cells, 23 in all.
        for (int row = -4; row <= 4; row++)
            if (row != 0) g.trackers.push_back(LensGridTracker{1.0, TkInt(row + 20), 0, row});
        g.namedCount = static_cast<int>(g.trackers.size());
        // Scales cell numbers to the fit parameter t. For 23 trackers it is sqrt(23) / 2 = 2.398,
        // so column 7 has t = 2.919.
        g.halfSide = std::sqrt(g.namedCount) / 2;
        g.usableFrames = {0};
        g.usableCount = 1;
        g.validity.assign(g.namedCount, 1);
        g.positions.resize(g.namedCount);
        // Cleared so that a test may call Table again and not compare against samples of the
        // earlier table.
        ts.clear(), ps.clear(), qs.clear();
        for (int j = 0; j < g.namedCount; j++) {
            const LensGridTracker& e = g.trackers[j];
            const double t = (e.row == 0 ? e.column : e.row) / g.halfSide;
            const double p = (((c[4] * t + c[3]) * t + c[2]) * t + c[1]) * t + c[0] + nd(rng);
            // q depends on the noisy p, not on the ideal curve, so the across line has to be
            // fitted against the measured p. The numpy side does the same.
            const double q = slope * p + offset + nd(rng);
            // Along the column the roles swap: the running coordinate p becomes y and the across
            // coordinate q becomes x.
            g.positions[j] = e.row == 0 ? PoinT(p, q) : PoinT(q, p);
            if (e.row == 0) ts.push_back(t), ps.push_back(p), qs.push_back(q);
        }
    }
    std::vector<double> ts, ps, qs;
};

TEST_F(LensGridLineFit, FitMatchesNumpyPolyfit) {
    if (!PythonHas({"numpy"})) GTEST_SKIP() << "numpy missing";
    const double c[5] = {0.03, 1.1, 0.02, -0.08, 0.015};
    for (int quartic = 0; quartic <= 1; quartic++) {
        auto g = MakeGrid(quartic);
        Table(*g, c, 0.04, -0.01, 1e-3);
        Lens1Axis fit;
        ASSERT_EQ(g->Fit(0, 0, fit), 1);
        std::ostringstream in;
        in.precision(17);
        for (size_t i = 0; i < ts.size(); i++) in << ts[i] << " " << ps[i] << " " << qs[i] << "\n";
        // numpy returns the highest power first, so the coefficients are reversed to run from c0
        // upwards. The cubic's four are padded with a zero c4, which keeps the answer at eight
        // numbers for both degrees.
        const std::string out = RunPython(
            "import sys, numpy as np\n"
            "d = np.loadtxt(sys.stdin)\n"
            "deg = int(sys.argv[1])\n"
            "c = np.polyfit(d[:,0], d[:,1], deg)[::-1]\n"
            "c = list(c) + [0.0] * (5 - len(c))\n"
            "l = np.polyfit(d[:,1], d[:,2], 1)\n"
            "e = np.sqrt(np.mean((np.polyval(np.polyfit(d[:,0], d[:,1], deg), d[:,0]) - d[:,1])**2))\n"
            "print(' '.join(repr(float(x)) for x in c + [l[0], l[1], e]))\n",
            {quartic ? "4" : "3"}, in.str());
        std::istringstream res(out);
        double peer[8];
        for (double& v : peer) ASSERT_TRUE(res >> v) << out;
        const double ours[8] = {fit.c0, fit.c1,          fit.c2,           fit.c3,
                                fit.c4, fit.acrossSlope, fit.acrossOffset, fit.fitError};
        for (int i = 0; i < 8; i++)
            EXPECT_NEAR(ours[i], peer[i], 1e-9) << "quartic " << quartic << " term " << i;
        // The reference point: the cubic's inflection, or the zero of p''.
        double t0 = -fit.c2 / (3 * fit.c3);
        if (quartic) {
            // p'' = 12 c4 t^2 + 6 c3 t + 2 c2 has two zeros, and the one nearer the middle of the
            // row counts. For the coefficients in c they are t = 0.086 and t = 2.58. The second is
            // near column 6.2, still within the table, so being inside the grid would not be
            // enough to choose by.
            const double a = 12 * fit.c4, b = 6 * fit.c3, cc = 2 * fit.c2, disc = b * b - 4 * a * cc;
            const double r1 = (-b - std::sqrt(disc)) / (2 * a), r2 = (-b + std::sqrt(disc)) / (2 * a);
            t0 = std::fabs(r2) < std::fabs(r1) ? r2 : r1;
        }
        // t is a column divided by halfSide, so multiplying returns to columns. For the cubic
        // coefficients in c, t0 = 0.02 / 0.24 = 0.083, or about column 0.2.
        EXPECT_NEAR(fit.crossingIndex, t0 * g->halfSide, 1e-12);
        const double pt0 = (((fit.c4 * t0 + fit.c3) * t0 + fit.c2) * t0 + fit.c1) * t0 + fit.c0;
        EXPECT_NEAR(fit.position, pt0, 1e-12);
        const double slope = ((4 * fit.c4 * t0 + 3 * fit.c3) * t0 + 2 * fit.c2) * t0 + fit.c1;
        // The derivative is per unit of t, and dividing by halfSide makes it the distance between
        // neighbouring columns at the reference point: about 1.102 / 2.398 = 0.459 for the cubic.
        EXPECT_NEAR(fit.spacing, slope / g->halfSide, 1e-12);
    }
}

TEST_F(LensGridLineFit, FixedCentreFindsTheZeroOfTheLine) {
    const double c[5] = {0.07, 1.1, 0.05, -0.08, 0};
    auto g = MakeGrid(0, 1);
    Table(*g, c, 0.0, 0.0, 0.0);
    Lens1Axis fit;
    ASSERT_EQ(g->Fit(0, 0, fit), 1);
    EXPECT_NEAR(fit.position, 0, 1e-6);
    // Here p = 0 lies near t = -0.064, which is column -0.15.
    EXPECT_LT(fit.crossingIndex, 0);  // p(0) > 0 and rising: the zero is left
}

TEST_F(LensGridLineFit, SingularSystemsFailTheFit) {
    const double c[5] = {0.0, 1.0, 0.0, 0.1, 0};
    auto g = MakeGrid();
    Table(*g, c, 0.0, 0.0, 0.0);
    Lens1Axis fit;
    // Three points on the row: too few for a cubic.
    for (LensGridTracker& e : g->trackers)
        if (e.row == 0 && std::abs(e.column) > 1) e.row = 9;
    // A cubic has four coefficients, and columns -1, 0 and 1 give only three equations, so the
    // system is singular and the fit must report failure.
    EXPECT_EQ(g->Fit(0, 0, fit), 0);
    // A straight row has no inflection.
    const double straight[5] = {0.0, 1.0, 0.0, 0.0, 0};
    // Table rebuilds the trackers, which also undoes the rows changed above. With c2 and c3 both
    // zero the second derivative vanishes along the whole row and picks out no reference point.
    Table(*g, straight, 0.0, 0.0, 0.0);
    EXPECT_EQ(g->Fit(0, 0, fit), 0);
    // No row at all.
    for (LensGridTracker& e : g->trackers) e.row = 3;
    EXPECT_EQ(g->Fit(0, 0, fit), 0);
}

// ---- frames, tables and the bow of lines ----

TEST_F(LensGridFitTest, UsableFramesNeedFourFifthsOfTheGrid) {
    PlaceShot(6, 0, -2, 2, 0, 0);  // five trackers: 4 of them needed
    // Frame 2 keeps 3 valid trackers, frame 3 keeps 4; frame 4 is skipped.
    std::vector<TkInt> ts;
    // Creation order, so ts[0] is column -2 and ts[1] is column -1.
    for (int i = 0; i < app->NTracker(cam); i++) ts.push_back(app->Tracker(cam, i));
    for (int k = 0; k < 2; k++) app->SetTrackerHistory(ts[k], 2, 0, PoinT(0, 0), 0, 0);
    app->SetTrackerHistory(ts[0], 3, 0, PoinT(0, 0), 0, 0);
    app->SetShotSkipFrame(0, 4, 1);
    // The reference frame has two valid trackers but is first anyway.
    for (int k = 0; k < 3; k++) app->SetTrackerHistory(ts[k], 5, 0, PoinT(0, 0), 0, 0);
    LensGridArgs args;
    args.object = cam;
    LensGrid g(app, args);
    g.AssignTrackerNames();
    ASSERT_EQ(g.namedCount, 5);
    // Has to be set before the frames are chosen, since the choice reads it and may replace it.
    g.refFrame = 5;
    g.GetUsableFrames();
    // The reference frame leads and the others follow in ascending order. Frame 2 falls out with 3
    // of 5 valid, while frame 3 stays with exactly 4.
    EXPECT_EQ(g.usableFrames, (std::vector<int>{5, 0, 1, 3}));
    EXPECT_EQ(g.usableCount, 4);
    EXPECT_EQ(g.refFrame, 5);
    g.FetchTrackerData();
    // Four usable frames times five trackers. The index is the slot in usableFrames times
    // namedCount plus the tracker, so slot 0 is frame 5 and not frame 0.
    ASSERT_EQ(g.validity.size(), 20u);
    EXPECT_EQ(g.validity[0 * 5 + 0], 0);  // frame 5, first tracker
    EXPECT_EQ(g.validity[3 * 5 + 1], 1);  // frame 3
    const PoinT p = truth.Project(3, g.trackers[1].column, 0);
    EXPECT_NEAR(g.positions[3 * 5 + 1].x, p.x, 1e-6);
    EXPECT_NEAR(g.positions[3 * 5 + 1].y, p.y, 1e-6);

    // A skipped frame cannot serve as reference, so the first usable frame takes over. Frame 5
    // also disappears: with 2 of 5 trackers valid, it was in the list only as the reference.
    g.refFrame = 4;
    g.GetUsableFrames();
    EXPECT_EQ(g.usableFrames, (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(g.refFrame, 0);
}

TEST_F(LensGridFitTest, CurveMeasuresTheBowOfALine) {
    PlaceShot(1, 0);
    auto g = MakeGrid();
    g->AssignTrackerNames();
    // Column 4 is well away from the lens centre. A radial lens leaves lines through its centre
    // straight, so a column close to it would show hardly any bow.
    const int cell[2] = {4, 0}, down[2] = {0, 1};
    double dev = 0;
    ASSERT_EQ(g->Curve(cell, down, 0, dev), 1);
    // The chord spans the whole column symmetric about the cell: rows -5 .. 5.
    const PoinT p = truth.Project(0, 4, 0), a = truth.Project(0, 4, 5), b = truth.Project(0, 4, -5);
    // Signed distance of p from the chord through a and b. Swapping a and b flips the sign, so
    // they must be passed in the order Curve uses.
    auto bow = [](PoinT p, PoinT a, PoinT b) {
        return ((p.y - a.y) * (b.x - a.x) - (p.x - a.x) * (b.y - a.y)) / std::hypot(b.x - a.x, b.y - a.y);
    };
    const double expect = bow(p, a, b);
    EXPECT_NEAR(dev, expect, 1e-6);
    EXPECT_GT(std::fabs(dev), 1e-3);  // barrel distortion bows the line

    // Only the cell itself: no bow. One neighbour each side: k = 1.
    std::vector<LensGridTracker> keep;
    for (const LensGridTracker& e : g->trackers)
        if (e.column == 4 && std::abs(e.row) <= 1) keep.push_back(e);
    g->trackers = keep;
    // The count is kept apart from the vector and must be brought into line by hand whenever the
    // trackers are cut down.
    g->namedCount = 3;
    ASSERT_EQ(g->Curve(cell, down, 0, dev), 1);
    const PoinT a1 = truth.Project(0, 4, 1), b1 = truth.Project(0, 4, -1);
    EXPECT_NEAR(dev, bow(p, a1, b1), 1e-6);
    g->trackers.resize(1);
    g->trackers[0].row = 0;
    g->namedCount = 1;
    EXPECT_EQ(g->Curve(cell, down, 0, dev), 0);
}

TEST_F(LensGridFitTest, StraightLineEndsTheHuntAtOnce) {
    truth.n2 = 0;
    // Needed here only for the named trackers. The positions it writes are replaced in the loop
    // below.
    PlaceShot(1, 0, -4, 4, -3, 3);
    // A flat, untilted view: every line straight.
    const double a = Aspect();
    for (int i = 0; i < app->NTracker(cam); i++) {
        const TkInt t = app->Tracker(cam, i);
        RString n;
        app->GetTrackerName(t, n);
        int c = 0, r = 0;
        std::sscanf(n, "%d,%d", &c, &r);
        // 0.125 is a power of two, so the products are exact in binary, and all cells of a column
        // share one x. The lines are then straight to the last bit.
        const PoinT p(c * 0.125, r * 0.125);
        app->SetTrackerHistory(t, 0, TrackValid, PoinT(p.x / a, p.y), 1.0, 0);
    }
    auto g = MakeGrid();
    g->AssignTrackerNames();
    int cell[2] = {-2, 0};
    const int down[2] = {0, 1}, right[2] = {1, 0};
    // 2 means the bow at the starting cell is already zero, so the hunt takes no step and leaves
    // cell alone.
    EXPECT_EQ(g->HuntSignChange(cell, down, right, 0), 2);
    EXPECT_EQ(cell[0], -2);
    // Outside the named cells the hunt gives up instead of walking forever.
    int far[2] = {-9, 0};
    const int left[2] = {-1, 0};
    // Column -9 is outside -4 .. 4 and each step left leads further away, so only a check against
    // the named cells can end the walk.
    EXPECT_EQ(g->HuntSignChange(far, down, left, 0), 0);
}

TEST_F(LensGridFitTest, FirstEstimateIsCloseToTheTruth) {
    PlaceShot(3, 0);
    auto g = MakeGrid();
    Prepare(*g);
    g->Run1EstimAll();
    for (const LensGridFrame& r : g->records) {
        const LfPose& p = truth.poses[r.frame];
        EXPECT_NEAR(r.centreX, truth.cx, 0.03) << r.frame;
        EXPECT_NEAR(r.centreY, truth.cy, 0.03) << r.frame;
        EXPECT_NEAR(r.spacingX, truth.sx, 0.01) << r.frame;
        EXPECT_NEAR(r.spacingY, truth.sy, 0.01) << r.frame;
        EXPECT_NEAR(r.centreColumn, p.cc, 0.25) << r.frame;
        EXPECT_NEAR(r.centreRow, p.cr, 0.25) << r.frame;
        EXPECT_NEAR(r.n2, truth.n2, 0.02) << r.frame;
        EXPECT_LT(r.error, 0.01) << r.frame;
        // The record holds the logarithm, so 0 stands for a perspective of 1 against a true 0.32.
        // The first estimate leaves this value to the optimisers.
        EXPECT_EQ(r.logPerspective, 0);
    }
    // The fixed centre is the image centre exactly.
    auto fixed = MakeGrid(0, 1);
    Prepare(*fixed);
    // The true centre is still (0.02, -0.01), so the exact zeros below come from the option and
    // not from the data.
    ASSERT_EQ(fixed->Run1Estim(fixed->records[0]), 1);
    EXPECT_EQ(fixed->records[0].centreX, 0);
    EXPECT_EQ(fixed->records[0].centreY, 0);
}

TEST(LensGridMath, EvalAdjIsTheRationalLens) {
    LensGridFrame r;
    r.n2 = 0.1, r.n3 = -0.02, r.n4 = 0.003, r.n5 = 0.0004;
    r.d2 = 0.05, r.d3 = 0.01, r.d4 = -0.002, r.d5 = 0.0003, r.d6 = 0.00005;
    for (double x : {0.0, 0.3, 1.0, 2.2}) {
        const double x2 = x * x, x3 = x2 * x, x4 = x2 * x2, x5 = x4 * x;
        const double num = 1 + r.n2 * x2 + r.n3 * x3 + r.n4 * x4 + r.n5 * x5;
        const double den = 1 + r.d2 * x2 + r.d3 * x3 + r.d4 * x4 + r.d5 * x5 + r.d6 * x4 * x2;
        // The third argument is the squared radius and must match the second. At x = 1 the result
        // is 1.0834 / 1.05835 = 1.0237.
        EXPECT_NEAR(LensGrid::EvalAdj(r, x, x * x), num / den, 1e-14) << x;
    }
}

// ---- the optimisers ----

struct LfCase {
    double sigma;  // pixels
    // lensTol applies to n2 and five times it to n3, centreTol to centre and spacing and ten times
    // it to the poses. perspTol is relative to the true value.
    double lensTol, centreTol, perspTol;
};

class LensGridFloor : public LensGridFitTest, public ::testing::WithParamInterface<LfCase> {};

// Exact positions only carry the rounding of their 32-bit storage.
INSTANTIATE_TEST_SUITE_P(Noise, LensGridFloor,
                         ::testing::Values(LfCase{0, 1e-5, 1e-5, 1e-4}, LfCase{0.1, 0.003, 0.001, 0.01}));

TEST_P(LensGridFloor, StagesReachTheNoiseFloorAndRecoverTheLens) {
    {
        const LfCase& c = GetParam();
        PlaceShot(6, c.sigma);
        auto g = MakeGrid();
        const double e = Analyse(*g);
        // Two coordinates of sigma pixels each, in half image heights.
        const double floor = c.sigma * std::sqrt(2.0) * 2 / 1080.0;
        // For 0.1 px the floor is 0.000262. The added 1e-7 is the whole allowance when sigma is 0
        // and the floor vanishes.
        EXPECT_LT(e, 1.03 * floor + 1e-7) << c.sigma;
        // Guards the other side: 187 trackers over 6 frames leave far more measurements than
        // unknowns, so an error well under the noise would point to a wrong measure and not to a
        // better fit.
        EXPECT_GT(e, 0.9 * floor) << c.sigma;
        const LensGridFrame& r = g->records[0];
        EXPECT_NEAR(r.n2, truth.n2, c.lensTol) << c.sigma;
        EXPECT_NEAR(r.n3, truth.n3, 5 * c.lensTol) << c.sigma;
        EXPECT_NEAR(r.centreX, truth.cx, c.centreTol) << c.sigma;
        EXPECT_NEAR(r.centreY, truth.cy, c.centreTol) << c.sigma;
        EXPECT_NEAR(r.spacingX, truth.sx, c.centreTol) << c.sigma;
        EXPECT_NEAR(std::exp(r.logPerspective), truth.persp, c.perspTol * truth.persp) << c.sigma;
        for (const LensGridFrame& f : g->records) {
            // Lens and centre are shared by the whole shot, so the records must agree bit for bit.
            // The pose checks below are made per frame, against that frame's own truth.
            EXPECT_EQ(f.n2, r.n2);
            EXPECT_EQ(f.centreX, r.centreX);
            EXPECT_EQ(f.iterations, 0);
            EXPECT_LT(f.error, 1.2 * floor + 1e-7) << f.frame;
            const LfPose& p = truth.poses[f.frame];
            EXPECT_NEAR(f.centreColumn, p.cc, 10 * c.centreTol + 1e-4) << f.frame;
            EXPECT_NEAR(f.angle[2], p.angle[2], 10 * c.centreTol + 1e-4) << f.frame;
        }
    }
}

TEST_F(LensGridFitTest, ResultsDoNotDependOnTheThreadCount) {
    PlaceShot(6, 0.1);
    std::vector<LensGridFrame> runs[2];
    double errors[2] = {};
    const int threads[2] = {0, 8};
    for (int k = 0; k < 2; k++) {
        // Declared before the grid, so the grid is created with the pool in place and destroyed
        // before the pool goes.
        corvex::test::PoolScope pool(threads[k]);
        auto g = MakeGrid();
        errors[k] = Analyse(*g);
        EXPECT_EQ(g->frameChunk != 0, threads[k] > 0);
        runs[k] = g->records;
    }
    // Exact equality on purpose. Floating-point sums depend on the order of addition, so this
    // holds only while partial results are combined in an order that does not depend on the
    // threads.
    EXPECT_EQ(errors[0], errors[1]);
    ASSERT_EQ(runs[0].size(), runs[1].size());
    for (size_t i = 0; i < runs[0].size(); i++) {
        const LensGridFrame &a = runs[0][i], &b = runs[1][i];
        EXPECT_EQ(a.n2, b.n2);
        EXPECT_EQ(a.n3, b.n3);
        EXPECT_EQ(a.centreX, b.centreX);
        EXPECT_EQ(a.centreColumn, b.centreColumn);
        EXPECT_EQ(a.scaleTerm, b.scaleTerm);
        for (int k = 0; k < 3; k++) EXPECT_EQ(a.angle[k], b.angle[k]);
        EXPECT_EQ(a.error, b.error);
    }
}

TEST_F(LensGridFitTest, SharingGroupsAndThePoseRefit) {
    PlaceShot(3, 0);
    auto g = MakeGrid();
    Prepare(*g);
    g->Run1EstimAll();
    g->Stage(0);
    // Averaging shares exactly the groups of the mask.
    const double sy1 = g->records[1].spacingY;
    // Mask 3 takes in the centre and spacing x but not spacing y, which record 1 must keep
    // exactly.
    g->AverageGlobals(3);
    const double mean = (g->records[0].centreX + g->records[1].centreX + g->records[2].centreX) / 3;
    for (const LensGridFrame& r : g->records) {
        EXPECT_EQ(r.centreX, g->records[0].centreX);
        EXPECT_EQ(r.spacingX, g->records[0].spacingX);
    }
    EXPECT_NEAR(g->records[0].centreX, mean, 1e-12);
    EXPECT_EQ(g->records[1].spacingY, sy1);
    LensGridFrame src = g->records[0];
    src.n5 = 0.25;
    src.d6 = -0.5;
    // This mask bit covers the higher lens terms, of which n5 and d6 are checked here. The values
    // go into the grid's records, not just into the source.
    g->SetGlobals(src, 128);
    EXPECT_EQ(g->records[2].n5, 0.25);
    EXPECT_EQ(g->records[2].d6, -0.5);

    // One record: averaging changes nothing.
    g->records.resize(1);
    const LensGridFrame before = g->records[0];
    // -1 has all bits set, so every group is selected, and the mean of a single record must still
    // give back the same bits.
    g->AverageGlobals(-1);
    EXPECT_EQ(g->records[0].centreX, before.centreX);
    EXPECT_EQ(g->records[0].spacingY, before.spacingY);

    // The pose re-fit starts level whatever the record's angles say.
    LensGridFrame a = g->records[0], b = g->records[0];
    b.angle[0] = 0.07, b.angle[1] = -0.06, b.angle[2] = 0.05;
    g->OptimizeOneFramePoly(&a);
    g->OptimizeOneFramePoly(&b);
    // Exact equality from different starting angles shows that the incoming angles have no
    // influence, not merely that both fits converge to the same place.
    for (int k = 0; k < 3; k++) EXPECT_EQ(a.angle[k], b.angle[k]);
    EXPECT_EQ(a.error, b.error);
}

TEST_F(LensGridFitTest, FitThatCannotImproveLeavesTheRecord) {
    PlaceShot(1, 0);
    auto g = MakeGrid();
    Prepare(*g);
    // Start the pose fit far from the grid: all variables held but the
    // ones it fits, at a point where every trial is worse (lens folded).
    LensGridFrame& r = g->records[0];
    r.spacingX = r.spacingY = 0.16;
    r.centreColumn = 0.3, r.centreRow = -0.2;
    // f = 1 - 5000 r^2 reaches zero at r = 0.0141. The cell nearest the centre, (0, 0), is already
    // 0.16 * sqrt(0.3^2 + 0.2^2) = 0.058 away, so small changes of the pose make no difference to
    // the error.
    r.n2 = -5000;  // f clamps to 0 beyond a tiny radius: every point at the centre
    const LensGridFrame before = r;
    g->OptimizeOneFramePoly(&r);
    EXPECT_EQ(r.errorBefore, r.error);
    EXPECT_GT(r.error, 0);
    EXPECT_EQ(r.scaleTerm, before.scaleTerm);
    EXPECT_EQ(r.centreColumn, before.centreColumn);
    EXPECT_EQ(r.angle[0], before.angle[0]);
}

TEST_F(LensGridFitTest, PreOptimisationHoldsTheCentreAndCancelStopsInlineStages) {
    PlaceShot(3, 0.1);
    auto g = MakeGrid();
    Prepare(*g);
    ASSERT_EQ(g->frameChunk, 0);  // no pool: every frame step inline
    g->Run1EstimAll();
    // A copy, because the pre-optimisation overwrites the records in place.
    const std::vector<LensGridFrame> estimated = g->records;
    g->Run1PreOptAll();
    for (size_t i = 0; i < g->records.size(); i++) {
        const LensGridFrame &a = estimated[i], &b = g->records[i];
        // Held, but through the normalised units and back, which may move a value by an ulp.
        EXPECT_NEAR(b.centreX, a.centreX, 4 * DBL_EPSILON * std::fabs(a.centreX));
        EXPECT_NEAR(b.centreY, a.centreY, 4 * DBL_EPSILON * std::fabs(a.centreY));
        EXPECT_LT(b.error, b.errorBefore);
        EXPECT_GT(b.iterations, 0);
    }
    const std::vector<LensGridFrame> before = g->records;
    // Set before the stages begin, so neither may alter a record, and the comparisons below can be
    // exact.
    g->cancel.store(1);
    g->Stage(0);
    g->ReSolveFrames(0);
    for (size_t i = 0; i < g->records.size(); i++) {
        EXPECT_EQ(g->records[i].n2, before[i].n2);
        EXPECT_EQ(g->records[i].angle[0], before[i].angle[0]);
        EXPECT_EQ(g->records[i].error, before[i].error);
    }
}

TEST_F(LensGridFitTest, FixedCentreStaysAtTheImageCentre) {
    // The fit cannot move the centre in this mode, so the truth must have it at zero too.
    // Otherwise the offset would remain as error and keep the result above the floor.
    truth.cx = truth.cy = 0;
    PlaceShot(3, 0.1, -7, 7, -4, 4);
    auto g = MakeGrid(0, 1);
    const double e = Analyse(*g);
    EXPECT_LT(e, 1.05 * 0.1 * std::sqrt(2.0) * 2 / 1080.0);
    for (const LensGridFrame& r : g->records) {
        EXPECT_EQ(r.centreX, 0);
        EXPECT_EQ(r.centreY, 0);
    }
    EXPECT_NEAR(g->records[0].n2, truth.n2, 0.005);
}

TEST_F(LensGridFitTest, QuarticRunAlsoReachesTheFloor) {
    // Gives the lens a cubic radial term as well, so that n2 alone does not describe it.
    truth.n3 = 0.01;
    PlaceShot(4, 0.1, -7, 7, -4, 4);
    auto g = MakeGrid(1);
    const double e = Analyse(*g);
    EXPECT_LT(e, 1.2 * 0.1 * std::sqrt(2.0) * 2 / 1080.0);
}

}  // namespace

// What a finished fit must hold before it is applied: a finite error and
// every record within the optimisers' bounds; a bound reached exactly is
// still inside.
TEST_F(LensGridFitTest, AFitOffTheModelIsRefused) {
    // No shot is placed: WithinModel is given records and a final error written by hand.
    auto g = MakeGrid();
    const double fiveDeg = 0.08726646259971647;
    LensGridFrame edge;
    edge.frame = 7;
    edge.centreX = -0.3, edge.centreY = 0.2;
    // The limits of the lens terms are read from the grid, so the test follows them if they
    // change. The other limits are written out as numbers here.
    edge.n2 = g->g2, edge.d6 = -g->g6;
    edge.spacingX = 0, edge.spacingY = 0.5;
    edge.logPerspective = std::log(0.001);
    edge.scaleTerm = -0.5;
    edge.centreColumn = 2.1, edge.centreRow = -2.1;
    edge.angle[0] = edge.angle[1] = -fiveDeg, edge.angle[2] = fiveDeg;
    // The first record keeps its defaults and only the second sits on the limits, so a check that
    // stopped at the first record would miss the edits below.
    g->records.assign(2, LensGridFrame());
    g->records[1] = edge;
    g->finalError = 0.12;
    ASSERT_EQ(g->WithinModel(), 1) << g->message;
    EXPECT_EQ(g->message.Len(), 0);

    // One edit per case, with the words the message must contain. Most go just past a limit, such
    // as -0.0873 against -0.08727 for the angle. The NaN cases matter because comparisons with NaN
    // are false, so a test that only asks whether a value lies beyond a limit would let them
    // through.
    struct Case {
        const char* what;
        void (*edit)(LensGrid&, LensGridFrame&);
    } cases[] = {
        {"angle", [](LensGrid&, LensGridFrame& r) { r.angle[1] = -0.0873; }},
        {"lens centre y", [](LensGrid&, LensGridFrame& r) { r.centreY = 0.2001; }},
        {"n3", [](LensGrid& gr, LensGridFrame& r) { r.n3 = -1.001 * gr.g3; }},
        {"spacing x", [](LensGrid&, LensGridFrame& r) { r.spacingX = -1e-6; }},
        {"log perspective", [](LensGrid&, LensGridFrame& r) { r.logPerspective = 2.31; }},
        {"centre row", [](LensGrid&, LensGridFrame& r) { r.centreRow = std::nan(""); }},
        {"did not converge", [](LensGrid& gr, LensGridFrame&) { gr.finalError = HUGE_VAL; }},
        {"did not converge", [](LensGrid& gr, LensGridFrame&) { gr.finalError = std::nan(""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g->records[1] = edge;
        g->finalError = 0.12;
        // Cleared so that text left by the previous case cannot satisfy the searches below.
        g->message = "";
        c.edit(*g, g->records[1]);
        EXPECT_EQ(g->WithinModel(), 0);
        const std::string why = static_cast<const char*>(g->message);
        EXPECT_NE(why.find(c.what), std::string::npos) << why;
        EXPECT_NE(why.find("nothing was applied"), std::string::npos) << why;
        // Only a fault in a record can name its frame. The cases that replace finalError concern
        // the whole fit, and neither infinity nor NaN compares equal to 0.12.
        if (g->finalError == 0.12) {
            EXPECT_NE(why.find("at frame 7"), std::string::npos) << why;
        }
    }
}
