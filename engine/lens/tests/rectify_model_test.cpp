// The grid rectifier's model: its cell maps and curves, the grid trackers it
// collects, and the grid-image mappings (exact on an affine grid, round
// trips on a curved one, refusals where a cross curve is missing).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "engine/lens/rectify.h"
#include "engine/lens/tests/rectify_points_fixture.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/tracker_fixtures.h"

namespace {

// An affine grid: grid (gx, gy) to image (x, y).
PoinT RmAffine(double gx, double gy) {
    return {0.05 + 0.09 * gx + 0.01 * gy, -0.03 + 0.004 * gx + 0.095 * gy};
}

// A curved grid: the affine one bent by a radial term, as a lens would.
PoinT RmCurved(double gx, double gy) {
    const PoinT p = RmAffine(gx, gy);
    const double r2 = p.x * p.x + p.y * p.y;
    return p * (1 - 0.08 * r2);
}

TEST(RectifyCells, OccupancyBitsAndIndexFollowTheirBounds) {
    RectifyCPMap m;
    EXPECT_EQ(m.IsSet(0, 0), 0);
    m.SetBit(0, 0);  // no storage yet: nothing happens
    m.SetDim(RecT{-3, -2, 9, 4});
    EXPECT_EQ(m.rowBytes, (9 + 3 + 8) / 8);
    m.SetBit(-3, -2);
    m.SetBit(9, 4);
    m.SetBit(4, 1);
    m.SetBit(10, 1);  // outside: ignored
    EXPECT_EQ(m.IsSet(-3, -2), 1);
    EXPECT_EQ(m.IsSet(9, 4), 1);
    EXPECT_EQ(m.IsSet(4, 1), 1);
    EXPECT_EQ(m.IsSet(5, 1), 0);
    EXPECT_EQ(m.IsSet(10, 1), 0);
    EXPECT_EQ(m.IsSet(-4, -2), 0);
    m.SetBit(4, 1, 0);
    EXPECT_EQ(m.IsSet(4, 1), 0);
    m.SetDim(RecT{-3, -2, 9, 4});
    EXPECT_EQ(m.IsSet(-3, -2), 0);

    RectifyCPIndex ix;
    EXPECT_EQ(ix.Index(0, 0), -1);
    ix.SetDim(RecT{-1, -1, 2, 3});
    EXPECT_EQ(ix.Index(2, 3), -1);
    ix.SetIndex(2, 3, 7);
    ix.SetIndex(-1, -1, 0);
    ix.SetIndex(3, 3, 9);  // outside
    EXPECT_EQ(ix.Index(2, 3), 7);
    EXPECT_EQ(ix.Index(-1, -1), 0);
    EXPECT_EQ(ix.Index(3, 3), -1);
    EXPECT_EQ(ix.GetDim().right, 2);
}

TEST(RectifyCurves, PointsInsertInOrderAndCurvesExtrapolateAlongTheirEnds) {
    RectifySpline s(3);
    EXPECT_EQ(s.WithinCPs(0, 10), 0);
    s.AddPt(2, {0.2, 1});
    s.AddPt(0, {0.0, 1});
    EXPECT_EQ(s.Finalize(), 1);
    s.AddPt(1, {0.1, 1});
    ASSERT_EQ(s.NCP(), 3);
    EXPECT_DOUBLE_EQ(s.CPpos(1).x, 0.1);
    EXPECT_EQ(s.GridCoo(2), 2);
    EXPECT_EQ(s.Finalize(), 1);
    EXPECT_EQ(s.WithinCPs(-1.25, 1.25), 1);
    EXPECT_EQ(s.WithinCPs(3.26, 1.25), 0);
    // Collinear, evenly spaced points: the curve is their line, beyond the
    // ends too, with the slope as derivative.
    for (double t : {-3.0, -0.5, 0.7, 1.5, 4.0}) {
        PoinT d;
        const PoinT p = s.Interp(t, &d);
        EXPECT_NEAR(p.x, 0.1 * t, 1e-12);
        EXPECT_NEAR(p.y, 1, 1e-12);
        EXPECT_NEAR(d.x, 0.1, 1e-12);
        EXPECT_NEAR(d.y, 0, 1e-12);
    }
    s.Reset();
    EXPECT_EQ(s.GId(), -1);
    EXPECT_EQ(s.NCP(), 0);
    s.AddPt(5, {1, 1});
    EXPECT_EQ(s.Finalize(), 0);
}

// Two trackers with one grid name are both control points, the second after
// the first; the curve through them stays finite (their mean is used).
TEST(RectifyCurves, RepeatedGridNamesKeepBothPointsAndAFiniteCurve) {
    RectifySpline s(0);
    s.AddPt(0, {0, 0});
    s.AddPt(1, {0.1, 0});
    s.AddPt(1, {0.3, 0});
    s.AddPt(2, {0.4, 0});
    ASSERT_EQ(s.NCP(), 4);
    EXPECT_DOUBLE_EQ(s.CPpos(1).x, 0.1);
    EXPECT_DOUBLE_EQ(s.CPpos(2).x, 0.3);
    EXPECT_EQ(s.Finalize(), 1);
    for (double t = -1; t <= 3; t += 0.25) {
        const PoinT p = s.Interp(t, nullptr);
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y)) << t;
    }
    EXPECT_NEAR(s.Interp(1, nullptr).x, 0.2, 1e-12);
    RectifySpline two(0);
    two.AddPt(1, {0.1, 0});
    two.AddPt(1, {0.3, 0});
    EXPECT_EQ(two.Finalize(), 0);
    EXPECT_NEAR(two.Interp(5, nullptr).x, 0.2, 1e-12);
}

class RectifyTrackerTest : public corvex::test::FreshSceneTest {
protected:
    TkInt Add(const char* name, PoinT uv, int status = TrackValid, int shown = 1) {
        const TkInt t = corvex::test::AddTestTracker(*app, cam);
        app->SetTrackerName(t, name);
        app->SetTrackerEnable(t, 0, 1);
        app->SetTrackerHistory(t, 2, status, uv, 1.0, 0);
        if (!shown) app->SetTrackerShown(t, 0);
        return t;
    }
};

TEST_F(RectifyTrackerTest, GridTrackersAreCollectedByNameVisibilityAndPosition) {
    app->SetShotAspect(0, 16.0 / 9.0);
    Add("Grid-3x2", {0.25, -0.5});
    Add("Grid3", {0.1, 0.1});                   // one number: not a grid name
    Add("Tracker7", {0.1, 0.1});                // not a grid name
    Add("Grid1x1", {0.1, 0.1}, TrackValid, 0);  // hidden
    Add("Grid2x2", {0.1, 0.1}, 0);              // no position at the frame
    Add("Grid0x5", {-0.5, 0.75});
    Rectify r(app, 0, nullptr);
    EXPECT_EQ(r.sourceWidth, 1920);
    EXPECT_EQ(r.sourceHeight, 1080);
    EXPECT_NEAR(r.aspect * r.invAspect, 1, 1e-15);
    r.frame = 2;
    ASSERT_EQ(r.GetTrackers(), 2);
    EXPECT_EQ(r.gridPoints[0].x, -3);
    EXPECT_EQ(r.gridPoints[0].y, 2);
    EXPECT_FLOAT_EQ(r.imagePoints[0].x, float(0.25 * 16 / 9));
    EXPECT_FLOAT_EQ(r.imagePoints[0].y, -0.5f);
    EXPECT_EQ(r.gridBounds, (RecT{-3, 2, 0, 5}));
    EXPECT_EQ(r.occupancy.IsSet(-3, 2), 1);
    EXPECT_EQ(r.occupancy.IsSet(0, 5), 1);
    EXPECT_EQ(r.pointIndex.Index(0, 5), 1);
    ASSERT_EQ(r.columnCurves.size(), 2u);
    EXPECT_EQ(r.columnCurves[0]->GId(), -3);
    EXPECT_EQ(r.rowCurves[1]->GId(), 5);
    r.ClearTrackers();
    EXPECT_TRUE(r.gridPoints.empty() && r.columnCurves.empty() && r.rowCurves.empty());
    EXPECT_EQ(r.gridBounds, RectifyEmptyBounds());
    r.frame = 3;
    EXPECT_EQ(r.GetTrackers(), 0);
}

// Names far apart must not make the maps huge: the grid is refused with a
// line in the report, leaving no points.
TEST_F(RectifyTrackerTest, AGridSpanningTooManyCellsIsRefused) {
    Add("Grid-20000x0", {0, 0});
    Add("Grid20000x9000", {0.1, 0.1});
    Rectify r(app, 0, nullptr);
    r.frame = 2;
    EXPECT_EQ(r.GetTrackers(), 0);
    EXPECT_NE(std::string(r.report).find("too many cells"), std::string::npos);
    EXPECT_EQ(r.occupancy.IsSet(-20000, 0), 0);
}

class RectifyModelTest : public RectifyPointsTest {
protected:
    RectifyMapWork work;
};

// Exactly up to the 32-bit floats the image points are kept in.
TEST_F(RectifyModelTest, AnAffineGridMapsExactlyBetweenNodesAndBeyond) {
    Measure(-4, 5, -3, 3, RmAffine);
    for (double gy = -3.5; gy <= 3.5; gy += 0.5) {
        for (double gx = -4.75; gx <= 6; gx += 0.75) {
            PoinT detail[3], pixel;
            int within = -1;
            ASSERT_EQ(r->GridToDisImage({gx, gy}, work, &pixel, detail, &within), 1);
            const PoinT want = RmAffine(gx, gy);
            EXPECT_NEAR(detail[0].x, want.x, 2e-7);
            EXPECT_NEAR(detail[0].y, want.y, 2e-7);
            EXPECT_NEAR(detail[1].x, 0.09, 2e-7);  // d/dgx
            EXPECT_NEAR(detail[1].y, 0.004, 2e-7);
            EXPECT_NEAR(detail[2].x, 0.01, 2e-7);  // d/dgy
            EXPECT_NEAR(detail[2].y, 0.095, 2e-7);
            EXPECT_NEAR(pixel.x, (detail[0].x * r->invAspect + 1) / 2 * r->sourceWidth, 1e-9);
            EXPECT_NEAR(pixel.y, (detail[0].y + 1) / 2 * r->sourceHeight, 1e-9);
            EXPECT_EQ(within, 1);
        }
    }
}

TEST_F(RectifyModelTest, QueriesNeedOccupiedCellsNextToThem) {
    Measure(-4, 5, -3, 3, RmAffine);
    int within = -1;
    PoinT d[3];
    // Up to the next integer beyond the last column the row curves extrapolate.
    ASSERT_EQ(r->GridToDisImage({5.9, 0}, work, nullptr, d, &within), 1);
    EXPECT_EQ(within, 1);
    EXPECT_NEAR(d[0].x, RmAffine(5.9, 0).x, 2e-7);
    // Beyond it no row curve has an occupied cell next to the column.
    EXPECT_EQ(r->GridToDisImage({6.2, 0}, work, nullptr, d, &within), 0);
    // Beyond the rows' margin no column curve is usable at that row.
    EXPECT_EQ(r->GridToDisImage({0, 4.3}, work, nullptr, d, &within), 0);
}

// Row 3 covers columns 0..2 only: a point next to it beyond column 3.25 is
// still found by the crossing of the curves but is not within.
TEST_F(RectifyModelTest, AShortRowAnswersBeyondItsEndsAsNotWithin) {
    for (int j = 0; j <= 3; ++j) {
        for (int i = 0; i <= (j == 3 ? 2 : 5); ++i) {
            const PoinT p = RmAffine(i, j);
            r->gridPoints.push_back({float(i), float(j)});
            r->imagePoints.push_back({float(p.x), float(p.y)});
        }
    }
    r->FinalizeTrackers();
    int within = -1;
    PoinT d[3];
    ASSERT_EQ(r->GridToDisImage({4.5, 3.2}, work, nullptr, d, &within), 1);
    EXPECT_EQ(within, 0);
    EXPECT_NEAR(d[0].x, RmAffine(4.5, 3.2).x, 1e-6);
    EXPECT_NEAR(d[0].y, RmAffine(4.5, 3.2).y, 1e-6);
    ASSERT_EQ(r->GridToDisImage({3, 3}, work, nullptr, d, &within), 1);
    EXPECT_EQ(within, 1);
    PoinT g;
    EXPECT_EQ(r->DisUVToGrid(RmAffine(4.5, 3.2), {1, 1}, work, g, &within), -1);
    EXPECT_EQ(within, 0);
    EXPECT_NEAR(g.x, 4.5, 1e-6);
    EXPECT_NEAR(g.y, 3.2, 1e-6);
    EXPECT_EQ(r->DisUVToGrid(RmAffine(1.5, 2.5), {4, 0}, work, g, &within), 1);
    EXPECT_NEAR(g.x, 1.5, 1e-6);
    EXPECT_NEAR(g.y, 2.5, 1e-6);
}

TEST_F(RectifyModelTest, ImageAndGridRoundTripsOnACurvedGrid) {
    Measure(-6, 6, -5, 5, RmCurved);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> ux(-6, 6), uy(-5, 5);
    double worstImage = 0, worstGrid = 0, worstInner = 0;
    for (int k = 0; k < 200; ++k) {
        const PoinT g(ux(rng), uy(rng));
        PoinT d[3];
        int within = 0;
        ASSERT_EQ(r->GridToDisImage(g, work, nullptr, d, &within), 1);
        EXPECT_EQ(within, 1);
        // The curve network follows the bent grid closely between nodes.
        const PoinT truth = RmCurved(g.x, g.y);
        worstImage = std::max(worstImage, std::hypot(d[0].x - truth.x, d[0].y - truth.y));
        if (std::fabs(g.x) < 4 && std::fabs(g.y) < 3)
            worstInner = std::max(worstInner, std::hypot(d[0].x - truth.x, d[0].y - truth.y));
        // Back to the grid from the nearest node.
        const PoinT seed = r->ClosestGridToUV(d[0].x, d[0].y);
        EXPECT_LE(std::fabs(seed.x - g.x), 1.0);
        PoinT back;
        ASSERT_EQ(r->DisUVToGrid(d[0], seed, work, back, &within), 1);
        worstGrid = std::max(worstGrid, std::hypot(back.x - g.x, back.y - g.y));
    }
    // Image units: the natural end conditions cost most in the outer cells.
    EXPECT_LT(worstInner, 2e-5);
    EXPECT_LT(worstImage, 3e-4);
    EXPECT_LT(worstGrid, 1e-6);
    // Nodes map exactly onto their measurements.
    for (size_t i = 0; i < r->gridPoints.size(); i += 7) {
        PoinT d[3];
        ASSERT_EQ(r->GridToDisImage({r->gridPoints[i].x, r->gridPoints[i].y}, work, nullptr, d, nullptr), 1);
        EXPECT_NEAR(d[0].x, r->imagePoints[i].x, 1e-12);
        EXPECT_NEAR(d[0].y, r->imagePoints[i].y, 1e-12);
    }
}

// Where a row holds one occupied cell, the column through it has nothing to
// cross: the point maps to nothing.
TEST_F(RectifyModelTest, APointWithoutTwoCrossPointsMapsToNothing) {
    for (int i = 0; i <= 4; ++i) {
        r->gridPoints.push_back({float(i), 0});
        const PoinT p = RmAffine(i, 0);
        r->imagePoints.push_back({float(p.x), float(p.y)});
    }
    r->gridPoints.push_back({0, 1});
    const PoinT p = RmAffine(0, 1);
    r->imagePoints.push_back({float(p.x), float(p.y)});
    r->FinalizeTrackers();
    PoinT d[3];
    EXPECT_EQ(r->GridToDisImage({0, 1}, work, nullptr, d, nullptr), 0);
    EXPECT_EQ(r->GridToDisImage({2, 0}, work, nullptr, d, nullptr), 0);
    PoinT g;
    EXPECT_EQ(r->DisUVToGrid(RmAffine(2, 0), {2, 0}, work, g, nullptr), 0);
}

TEST_F(RectifyModelTest, ClosestPointAndAverageSpacing) {
    EXPECT_EQ(r->AverageSpacing(), 0);
    Measure(5, 8, 5, 8, RmAffine);  // nothing near the origin
    EXPECT_EQ(r->AverageSpacing(), 0);
    Measure(-4, 4, -4, 4, RmAffine);
    const double sx = std::hypot(0.09, 0.004), sy = std::hypot(0.01, 0.095);
    // Cells -2..1 each way: 16 cells, each with a right and a lower neighbour.
    EXPECT_NEAR(r->AverageSpacing(), (sx + sy) / 2, 1e-6);
    const PoinT near = RmAffine(2.2, -1.4);
    const PoinT c = r->ClosestGridToUV(near.x, near.y);
    EXPECT_EQ(c.x, 2);
    EXPECT_EQ(c.y, -1);
}

}  // namespace
