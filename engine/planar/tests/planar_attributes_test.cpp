// The planar tracker's attributes and splines on the tracker facade.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "engine/prefs/prefs.h"
#include "engine/scene/current_frame.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::FreshSceneTest;

// Base of both test groups: makes planar trackers on the fixture's camera and places their corners
// in pixels, so that expected spans can be read straight from the numbers.
class PlanarAttributesTest : public FreshSceneTest {
protected:
    TkInt NewPlanar() {
        TkInt t = app->NewTracker(cam);
        app->SetTrackerType(t, kTrackerPlanar);
        return t;
    }
    // Corners at pixel positions of the shot (1920 x 1080 without a cache).
    void SetPixelCorners(TkInt t, int frame, const double (&px)[4][2]) {
        int w = 0, h = 0;
        app->GetDim(app->GetTrackerShot(t), w, h);
        Vector c[4];
        // The half pixel addresses pixel centres: at a width of 1920, pixel 100 becomes 100.5 /
        // 960 - 1 = -0.8953, and 959.5 becomes 0.
        for (int i = 0; i < 4; i++)
            c[i] = Vector((px[i][0] + 0.5) / (w / 2.0) - 1, (px[i][1] + 0.5) / (h / 2.0) - 1, 1);
        app->SetPlanarCorners(t, frame, c);
    }
};

TEST_F(PlanarAttributesTest, FreshTrackerReadsEveryDefault) {
    TkInt t = NewPlanar();
    EXPECT_TRUE(app->IsPlanar(t));
    EXPECT_EQ(app->GetPlanarMotionType(t), 1);
    EXPECT_EQ(app->IsPlanar3D(t), 1);
    EXPECT_EQ(app->GetPlanarChannel(t), 0);
    EXPECT_EQ(app->GetPlanarCenter(t), PoinT(0.5, 0.5));
    IPoint g;
    app->GetPlanarGridCounts(t, g);
    EXPECT_EQ(g, IPoint(4, 4));
    EXPECT_DOUBLE_EQ(app->GetPlanarSearchRotate(t, 0), 2.5 * M_PI / 180);
    EXPECT_EQ(app->GetPlanarSearchScale(t, 0), 0.015);
    EXPECT_EQ(app->GetPlanarSearchHAspect(t, 0), 0.015);
    EXPECT_EQ(app->GetPlanarDetail(t), 0);
    EXPECT_EQ(app->GetPlanarLighting(t), 0);
    EXPECT_EQ(app->GetPlanarMainFrame(t), 0);
    EXPECT_EQ(app->GetPlanarAlphaPolarity(t), 0);
    EXPECT_EQ(app->EnableAutoMask(t), 0);
    EXPECT_EQ(app->GetAutoMaskDifference(t), 0.12);
    EXPECT_EQ(app->GetAutoMaskCoverage(t), 0.5);
    EXPECT_EQ(app->GetAutoMaskSpread(t), 0.02);
    EXPECT_EQ(app->GetPlanar3DHeight(t), 0);
    // An unset layer reads as the tracker's own ID rather than 0.
    EXPECT_EQ(app->GetPlanarLayer(t), app->GetTrackerID(t));
    EXPECT_EQ(app->TNPlanarSplinePt(t), 0);
    Vector c[4];
    PoinT uv[4];
    // Starts at a value that is neither answer, so the check below proves the call wrote it.
    int is3D = -1;
    app->GetPlanarCorners(t, 7, c, &is3D, uv);
    EXPECT_EQ(is3D, 1);
    // Frame 7 never had corners stored; they read as zero vectors, while is3D still follows the
    // motion type.
    for (int i = 0; i < 4; i++) EXPECT_EQ(c[i], Vector(0, 0, 0));
}

TEST_F(PlanarAttributesTest, SettersHonourTheLockAndTolerancesAreNotAnimated) {
    TkInt t = NewPlanar();
    app->SetPlanarSearchScale(t, 10, 0.03);
    app->SetPlanarSearchScale(t, 20, 0.05);
    // The value set at frame 20 replaces the one set at 10, and frame 99 reads it too: one value
    // serves all frames.
    EXPECT_EQ(app->GetPlanarSearchScale(t, 10), 0.05);
    EXPECT_EQ(app->GetPlanarSearchScale(t, 99), 0.05);
    // 0x0E has bit 0 clear, which is what makes the tracker 2D; the default of 1 has it set.
    app->SetPlanarMotionType(t, 0x0E);
    EXPECT_EQ(app->IsPlanar3D(t), 0);

    // Marking the tracker done is the lock. Each value tried below differs from the stored one, so
    // a setter that got through would show.
    app->SetTrackerDone(t, 1);
    app->SetPlanarMotionType(t, 0x13);
    app->SetPlanarCenter(t, PoinT(0.2, 0.3));
    app->SetPlanarSearchRotate(t, 0, 1.0);
    app->SetAutoMaskSpread(t, 0.5);
    app->SetPlanarMainFrame(t, 8);
    EXPECT_EQ(app->GetPlanarMotionType(t), 0x0E);
    EXPECT_EQ(app->GetPlanarCenter(t), PoinT(0.5, 0.5));
    EXPECT_NE(app->GetPlanarSearchRotate(t, 0), 1.0);
    EXPECT_EQ(app->GetAutoMaskSpread(t), 0.02);
    EXPECT_EQ(app->GetPlanarMainFrame(t), 0);
    // These three ignore the lock.
    app->SetPlanarGridCounts(t, IPoint(2, 7));
    app->SetPlanar3DHeight(t, -3.5);
    app->SetPlanarLayer(t, 12345);
    IPoint g;
    app->GetPlanarGridCounts(t, g);
    EXPECT_EQ(g, IPoint(2, 7));
    EXPECT_EQ(app->GetPlanar3DHeight(t), -3.5);
    EXPECT_EQ(app->GetPlanarLayer(t), 12345);
}

TEST_F(PlanarAttributesTest, GridCountsFollowTheCornersPixelSpans) {
    // Corners run top left, top right, bottom left, bottom right. A count comes from the mean
    // length of two opposite edges, divided by 30, truncated, less one. In the third case each
    // side is about 206.2 long, giving 6 - 1 = 5, whereas a plain mean of 100 and 0 across would
    // have given 0 instead of 2.
    struct Case {
        double px[4][2];
        IPoint want;
    } cases[] = {
        // 100 across the top, 140 across the bottom: trunc(120 / 30) - 1 = 3;
        // 60 down each side: trunc(60 / 30) - 1 = 1.
        {{{100, 100}, {200, 100}, {80, 160}, {220, 160}}, IPoint(3, 1)},
        // 1000 wide: trunc(1000 / 30) - 1 = 32, capped at 12; 20 high: none.
        {{{100, 100}, {1100, 100}, {100, 120}, {1100, 120}}, IPoint(12, 0)},
        // A bottom edge of zero length takes the top edge's 100 twice.
        {{{100, 100}, {200, 100}, {150, 300}, {150, 300}}, IPoint(2, 5)},
        // A corner a billion frames out: capped, not converted past the int
        // range; one that is no number passes no test and is capped too.
        {{{100, 100}, {1e15, 100}, {100, 120}, {1100, 120}}, IPoint(12, 12)},
        {{{100, 100}, {std::nan(""), 100}, {100, 120}, {1100, 120}}, IPoint(12, 12)},
    };
    for (const Case& c : cases) {
        // A new tracker for each case starts from the default 4 x 4, so no counts carry over from
        // the case before.
        TkInt t = NewPlanar();
        app->SetPlanarMotionType(t, 0);
        SetPixelCorners(t, 3, c.px);
        app->CalculatePlanarGridCounts(t, 3);
        IPoint g;
        app->GetPlanarGridCounts(t, g);
        EXPECT_EQ(g, c.want) << c.px[0][0] << "," << c.px[1][0] << "," << c.px[2][0];
    }
    // The cap is stored as given and held to its range of 0 to 24: a negative
    // one gave negative counts, the largest int as many lines as the corner
    // spans or, for a corner of no number, that int itself.
    const struct {
        int cap;
        double far;
        // The 1000-pixel width asks for 32 lines, so a cap of 100 still shows its own limit of 24.
        IPoint want;
    } held[] = {{-3, 1100, IPoint(0, 0)},
                {INT_MIN, 1e15, IPoint(0, 0)},
                {INT_MAX, 1e15, IPoint(24, 0)},
                {INT_MAX, std::nan(""), IPoint(24, 24)},
                {100, 1100, IPoint(24, 0)}};
    for (const auto& k : held) {
        // Preference 232 is the cap, read when the counts are calculated, so it has to be set
        // before that call.
        SetPrefI(232, k.cap);
        TkInt t = NewPlanar();
        app->SetPlanarMotionType(t, 0);
        // Both right corners move together, so the right side stays 20 pixels long and gives 0
        // even at 1e15. With NaN the side has no length either, hence 24 both ways.
        const double px[4][2] = {{100, 100}, {k.far, 100}, {100, 120}, {k.far, 120}};
        SetPixelCorners(t, 3, px);
        app->CalculatePlanarGridCounts(t, 3);
        IPoint g;
        app->GetPlanarGridCounts(t, g);
        EXPECT_EQ(g, k.want) << k.cap << " " << k.far;
    }
    // Puts back 12, the cap that the first table's expectations rest on.
    SetPrefI(232, 12);
    // Not a planar tracker: nothing changes.
    TkInt p = app->NewTracker(cam);
    // The setter itself takes any tracker; 9 x 9 differs from the default, so a recalculation or a
    // reset would be noticed.
    app->SetPlanarGridCounts(p, IPoint(9, 9));
    app->CalculatePlanarGridCounts(p, 0);
    IPoint g;
    app->GetPlanarGridCounts(p, g);
    EXPECT_EQ(g, IPoint(9, 9));
}

TEST_F(PlanarAttributesTest, PlanarListIsSortedByLayerLargestFirst) {
    TkInt a = NewPlanar(), plain = app->NewTracker(cam), b = NewPlanar(), c = NewPlanar();
    (void)plain;
    app->SetPlanarLayer(a, 5);
    app->SetPlanarLayer(b, 9);
    app->SetPlanarLayer(c, 7);
    Tab<TkAndLayer> list;
    // A stale entry: the count of 3 shows that the query replaces the list's contents, and that
    // the plain tracker is left out.
    list.Append(TkAndLayer{1, 1});
    app->GetPlanarList(cam, list);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list[0].layer, 9);
    EXPECT_EQ(list[0].tracker, b);
    EXPECT_EQ(list[1].layer, 7);
    EXPECT_EQ(list[1].tracker, c);
    EXPECT_EQ(list[2].layer, 5);
    EXPECT_EQ(list[2].tracker, a);
    list.Free();
}

// ---- Splines ----

class PlanarSplinesTest : public PlanarAttributesTest {
protected:
    // Builds two splines of three points. Flag 0x02 marks the first point of a spline and 0x04
    // gives it negative polarity, so 0x06 at point 3 starts a negative one. Each point's position
    // encodes its index, which lets the tests recognise a point after it has moved.
    void SetUp() override {
        // The base comes first, since NewPlanar needs its scene and camera.
        PlanarAttributesTest::SetUp();
        t = NewPlanar();
        const int flags[] = {0x02, 0, 0, 0x06, 0, 0};
        for (int i = 0; i < 6; i++) {
            app->SetPlanarSplinePt(t, i, PoinT(i * 0.1, 1 - i * 0.1));
            app->SetPlanarSplineFlags(t, i, flags[i]);
        }
    }
    std::vector<int> Flags() {
        std::vector<int> f;
        for (int i = 0; i < app->TNPlanarSplinePt(t); i++) f.push_back(app->GetPlanarSplineFlags(t, i));
        return f;
    }
    TkInt t = -1;
};

TEST_F(PlanarSplinesTest, TwoSplinesOfThreePoints) {
    EXPECT_EQ(app->TNPlanarSplinePt(t), 6);
    EXPECT_EQ(app->NPlanarSpline(t), 2);
    EXPECT_EQ(app->PlanarSplineIndex(t, 0), 0);
    EXPECT_EQ(app->PlanarSplineIndex(t, 1), 3);
    // There is no third spline, so its start is -1; by contrast, point index 40 below is past the
    // end and answers the last spline.
    EXPECT_EQ(app->PlanarSplineIndex(t, 2), -1);
    EXPECT_EQ(app->PlanarIndexToSpline(t, 2), 0);
    EXPECT_EQ(app->PlanarIndexToSpline(t, 4), 1);
    EXPECT_EQ(app->PlanarIndexToSpline(t, 40), 1);
    EXPECT_EQ(app->NPlanarSplinePt(t, 0), 3);
    // Takes the index of a spline's first point, here 3, not the spline's number; the polarity
    // calls do the same.
    EXPECT_EQ(app->NPlanarSplinePt(t, 3), 3);
    EXPECT_EQ(app->GetPlanarPolarity(t, 0), 1);
    EXPECT_EQ(app->GetPlanarPolarity(t, 3), -1);
    EXPECT_EQ(app->GetPlanarSplinePt(t, 4), PoinT(4 * 0.1, 1 - 4 * 0.1));
    // The new spline is appended, and the answer is the index of its only point.
    EXPECT_EQ(app->CreatePlanarSpline(t, PoinT(0.5, 0.5)), 6);
    EXPECT_EQ(app->NPlanarSpline(t), 3);
    EXPECT_EQ(app->GetPlanarSplineFlags(t, 6), 0x02);
    app->SetPlanarPolarity(t, 6, -1);
    EXPECT_EQ(app->GetPlanarSplineFlags(t, 6), 0x06);
    // Setting the same polarity again must leave 0x04 set, not toggle it.
    app->SetPlanarPolarity(t, 6, -1);
    EXPECT_EQ(app->GetPlanarSplineFlags(t, 6), 0x06);
}

TEST_F(PlanarSplinesTest, DeletingAFirstPointHandsOverItsFlags) {
    // Old point 4 slides to index 3 and takes over 0x06. Without that, its two remaining points
    // would join the first spline.
    app->DeletePlanarSplinePt(t, 3);
    EXPECT_EQ(Flags(), (std::vector<int>{0x02, 0, 0, 0x06, 0}));
    EXPECT_EQ(app->GetPlanarSplinePt(t, 3), PoinT(4 * 0.1, 1 - 4 * 0.1));
    // A point inside a spline hands over nothing.
    app->DeletePlanarSplinePt(t, 1);
    EXPECT_EQ(Flags(), (std::vector<int>{0x02, 0, 0x06, 0}));
    // Two points are left in each spline, so the second now starts at 2; the whole spline goes,
    // flags included.
    app->DeletePlanarSpline(t, 2);
    EXPECT_EQ(Flags(), (std::vector<int>{0x02, 0}));
    // The inserted point has no flags and sits at the origin, so it lengthens the spline around it
    // without starting another.
    app->InsertPlanarSplinePt(t, 1);
    EXPECT_EQ(Flags(), (std::vector<int>{0x02, 0, 0}));
    EXPECT_EQ(app->GetPlanarSplinePt(t, 1), PoinT(0, 0));
}

TEST_F(PlanarSplinesTest, MovesReorderWholeSplines) {
    // The answer is the moved spline's new first index: 3, because the spline it changed places
    // with has three points.
    EXPECT_EQ(app->MovePlanarSplineDown(t, 0), 3);
    EXPECT_EQ(Flags(), (std::vector<int>{0x06, 0, 0, 0x02, 0, 0}));
    EXPECT_EQ(app->GetPlanarSplinePt(t, 0), PoinT(3 * 0.1, 1 - 3 * 0.1));
    EXPECT_EQ(app->MovePlanarSplineUp(t, 3), 0);
    EXPECT_EQ(Flags(), (std::vector<int>{0x02, 0, 0, 0x06, 0, 0}));
    // Moving up undid the move down, positions as well as flags.
    for (int i = 0; i < 6; i++) EXPECT_EQ(app->GetPlanarSplinePt(t, i), PoinT(i * 0.1, 1 - i * 0.1));

    app->CreatePlanarSpline(t, PoinT(0.9, 0.9));
    // With no neighbour on that side, a move answers the index it was given and changes nothing.
    // The new third spline starts at 6.
    EXPECT_EQ(app->MovePlanarSplineUp(t, 0), 0);
    EXPECT_EQ(app->MovePlanarSplineDown(t, 6), 6);
    EXPECT_EQ(Flags(), (std::vector<int>{0x02, 0, 0, 0x06, 0, 0, 0x02}));
}

TEST_F(PlanarSplinesTest, LockedTrackerRefusesEveryEdit) {
    app->SetTrackerDone(t, 1);
    // Creation reports the refusal as -1, while a refused move below answers its own index, just
    // as at the end of the list.
    EXPECT_EQ(app->CreatePlanarSpline(t, PoinT(0.5, 0.5)), -1);
    app->DeletePlanarSplinePt(t, 0);
    app->DeletePlanarSpline(t, 3);
    app->InsertPlanarSplinePt(t, 0);
    app->SetPlanarSplinePt(t, 0, PoinT(9, 9));
    app->SetPlanarPolarity(t, 0, -1);
    EXPECT_EQ(app->MovePlanarSplineDown(t, 0), 0);
    EXPECT_EQ(Flags(), (std::vector<int>{0x02, 0, 0, 0x06, 0, 0}));
    // Point 0 was the target of several refused edits, so its original position shows that none
    // took hold.
    EXPECT_EQ(app->GetPlanarSplinePt(t, 0), PoinT(0, 1));
}

TEST_F(PlanarSplinesTest, SelectionNeedsExactlyOneSelectedTracker) {
    TkInt other = NewPlanar();
    // Works on an unselected tracker: the scene records the tracker's ID, separately from the
    // selection.
    app->SelectPlanarSpline(t, 1);
    EXPECT_EQ(app->GetRUID(kClassScene, kScnPlanarTracker), app->GetTrackerID(t));
    app->SetSelected(t, 1);
    // Neither a valid handle nor the -1 of a failed query, so both outcomes below are seen to be
    // written.
    TkInt got = -5;
    EXPECT_EQ(app->SelectedPlanarSpline(&got), 1);
    EXPECT_EQ(got, t);
    app->SetSelected(other, 1);
    EXPECT_EQ(app->SelectedPlanarSpline(&got), -1);
    EXPECT_EQ(got, -1);
    // Now only the other tracker is selected, but the recorded spline belongs to t, so there is
    // still no answer. The output pointer may be null.
    app->SetSelected(t, 0);
    EXPECT_EQ(app->SelectedPlanarSpline(nullptr), -1);
    // Tracker -1 clears the record, which then reads 0.
    app->SelectPlanarSpline(-1, 0);
    EXPECT_EQ(app->GetRUID(kClassScene, kScnPlanarTracker), 0);
}

}  // namespace
