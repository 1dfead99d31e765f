// A planar tracker's keyed corners: deletion rules, the reference frame,
// keying a shape from a position, re-labelling and the track from the
// tracked point.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/planar/zplanar_pose.h"
#include "engine/planar/zwarper.h"
#include "engine/scene/key_accessor.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::FreshSceneTest;

// The fixture and its tests drive the scene's planar tracker calls on a fresh scene, with no
// footage and no search. Corners, keys and track status are written straight into the tracker,
// then a call under test changes them and the stores are read back. Much depends on which frames
// hold what: a key, stored corners, or a history entry that marks the frame as tracked. Most tests
// therefore set up one frame that qualifies and compare it with one that does not.
class PlanarKeysTest : public FreshSceneTest {
protected:
    // Motion 0 stands for the 2-D tracker in these tests and motion 1 for the 3-D one.
    TkInt NewPlanar(int motion = 0) {
        TkInt t = app->NewTracker(cam);
        app->SetTrackerType(t, kTrackerPlanar);
        app->SetPlanarMotionType(t, motion);
        app->SetTrackerEnable(t, 0, 1);
        return t;
    }
    // Corners go row by row, not round the outline: 0 and 1 share y -0.1, 2 and 3 share y 0.1, so
    // corner 3 lies diagonally opposite corner 0.
    void KeyShape(TkInt t, int frame, double shift = 0) {
        const PoinT p[4] = {
            {-0.2 + shift, -0.1}, {0.2 + shift, -0.1}, {-0.2 + shift, 0.1}, {0.2 + shift, 0.1}};
        for (int i = 0; i < 4; i++) app->SetPlanarKeyCorner(i, t, frame, p[i]);
    }
    // A new accessor is built on each call, so the list reflects the keys as they are now. A frame
    // with all four corners keyed is expected once, not four times.
    std::vector<int> Keys(TkInt t) {
        KeyAccessor k(2, app, kClassTracker, t, kTkPlanarKeyCorner);
        std::vector<int> out;
        for (int i = 0; i < k.NKey(); i++) out.push_back(k.GetKeyTime(i));
        return out;
    }
    // A 3-D planar tracker posed at frames 0 and 2 (pitch 0.2, yaw 0.25,
    // aspect 2, a 0.7 field-of-view scale), tracked at frame 2.
    TkInt PosedPlanar() {
        TkInt p = NewPlanar(1);
        ZPlanarPose pose;
        pose.pitch = 0.2;
        pose.yaw = 0.25;
        pose.height = 0.4;
        pose.aspect = 2;
        pose.rscale = 0.7;
        Vector v[4];
        ZDecodePose(pose, app->GetTrackerShotAspect(p), v);
        // Frame 0 supplies the main frame's pose and frame 2 the one to be placed. Only frame 2
        // gets a history entry, so frame 3 has no valid position and frame 5 has no pose.
        app->SetPlanarCorners(p, 0, v);
        app->SetPlanarCorners(p, 2, v);
        app->SetTrackerHistory(p, 2, 7, PoinT(0, 0), 0, 1);
        return p;
    }
    void Track(TkInt t, int frame) { app->SetTrackerHistory(t, frame, 7, PoinT(0.1, 0.1), 0.5, 1); }
    // The enable bit is masked off because it can be set on a frame that was never tracked. What
    // remains is nonzero only where a track is stored.
    int Status(TkInt t, int frame) {
        PoinT p;
        double fom = 0;
        return app->GetTrackerHistory(t, frame, p, fom, 1) & ~TrackEnabled;
    }
};

TEST_F(PlanarKeysTest, DeleteKeysFollowsTheMainFrame) {
    // Flags 0 deletes the key at the frame, 4 those from the frame on, and 8 all but the main
    // frame's. The result is 0 for a refusal, 2 when the main frame moved and 1 otherwise.
    // Deleting main key 50 of {10, 50, 90} moves the main frame to 10 and gives 2. A lone key on
    // the main frame is refused, but with the main frame at 0, deleting lone key 30 gives 1 and
    // leaves a key at 0.
    struct Case {
        std::vector<int> keys;
        int main, frame, flags;
        int result;
        std::vector<int> left;
        int newMain;
    } cases[] = {
        {{10, 50, 90}, 50, 50, 0, 2, {10, 90}, 10},
        {{10, 50, 90}, 50, 60, 4, 1, {10, 50}, 50},
        {{10, 50, 90}, 50, 0, 8, 1, {50}, 50},
        {{30}, 30, 30, 0, 0, {30}, 30},
        {{30}, 30, 30, 8, 0, {30}, 30},
        {{30}, 30, 5, 0, 1, {30}, 30},
        {{10, 50}, 10, 0, 4, 2, {0}, 0},
        {{30}, 0, 30, 0, 1, {0}, 0},
    };
    for (const Case& c : cases) {
        TkInt t = NewPlanar();
        for (int k : c.keys) {
            KeyShape(t, k);
            Track(t, k);
        }
        // Frame 5 is tracked but is a key in no row, so the row that deletes at frame 5 returns 1
        // while its key at 30 stays.
        Track(t, 5);
        app->SetPlanarMainFrame(t, c.main);
        EXPECT_EQ(app->DeletePlanarKey(t, c.frame, c.flags), c.result) << c.frame << " " << c.flags;
        EXPECT_EQ(Keys(t), c.left) << c.frame << " " << c.flags;
        EXPECT_EQ(app->GetPlanarMainFrame(t), c.newMain) << c.frame << " " << c.flags;
        // Deleted keys are un-tracked; kept ones keep their history.
        for (int k : c.keys) {
            const bool kept = std::find(c.left.begin(), c.left.end(), k) != c.left.end();
            EXPECT_EQ(Status(t, k) != 0, kept) << k;
        }
    }
    // The case of the last key gone: every corner reads (0, 0) at frame 0.
    TkInt t = NewPlanar();
    KeyShape(t, 30);
    app->DeletePlanarKey(t, 30, 0);
    for (int i = 0; i < 4; i++) {
        EXPECT_TRUE(app->IsPlanarKeyCornerKeyed(i, t, 0));
        EXPECT_EQ(app->GetPlanarKeyCorner(i, t, 0), PoinT(0, 0));
    }
    // Frame 7 has no key of its own and reads the value held from the key at frame 0.
    EXPECT_EQ(app->GetPlanarKeyCorner(0, t, 7), PoinT(0, 0));
    EXPECT_EQ(app->DeletePlanarKey(NewPlanar(), 0, 0), 0);
}

TEST_F(PlanarKeysTest, ReferenceFrameLooksAgainstTheTrackingDirection) {
    TkInt t = NewPlanar();
    // Without keys there is no reference frame, which is reported as -1.
    EXPECT_EQ(app->GetPlanarRefFrame(t, 30), -1);
    KeyShape(t, 50);
    EXPECT_EQ(app->GetPlanarRefFrame(t, 30), 50);
    EXPECT_EQ(app->GetPlanarRefFrame(t, 70), 50);
    KeyShape(t, 10);
    // Tracking forward, frame 30 between keys 10 and 50 refers to the earlier one. A keyed frame
    // refers to itself.
    EXPECT_EQ(app->GetPlanarRefFrame(t, 30), 10);
    EXPECT_EQ(app->GetPlanarRefFrame(t, 50), 50);
    app->SetTrackerBackward(t, 1);
    EXPECT_EQ(app->GetPlanarRefFrame(t, 30), 50);
    // No key lies after frame 70, so the backward tracker falls back to the nearest one before it,
    // 50.
    EXPECT_EQ(app->GetPlanarRefFrame(t, 70), 50);
    EXPECT_EQ(app->GetPlanarRefFrame(t, 5), 10);
    EXPECT_EQ(app->GetPlanarRefFrame(t, 10), 10);
}

TEST_F(PlanarKeysTest, SpinRelabelsEveryStore) {
    TkInt t = NewPlanar();
    KeyShape(t, 3);
    Vector c[4] = {{1, 0, 1}, {2, 0, 1}, {3, 0, 1}, {4, 0, 1}};
    app->SetPlanarCorners(t, 3, c);
    // Search corners get x 0 to 3 and the tracked corners x 1 to 4. The lambda below adds 1 to the
    // former, so both stores give equal labels and a spin that missed one would show as an unequal
    // pair.
    for (int i = 0; i < 4; i++) app->SetPlanarSearchCorner(i, t, 3, PoinT(i, 0));
    auto labels = [&] {
        std::vector<double> out;
        Vector v[4];
        app->GetPlanarCorners(t, 3, v, nullptr, nullptr);
        for (int i = 0; i < 4; i++) {
            out.push_back(v[i].x);
            out.push_back(app->GetPlanarSearchCorner(i, t, 3).x + 1);
        }
        return out;
    };
    const auto start = labels();
    app->SpinPlanar(t, 1);
    // (a, b, c, d) -> (b, d, a, c).
    EXPECT_EQ(labels(), (std::vector<double>{2, 2, 4, 4, 1, 1, 3, 3}));
    // The keyed corners must turn as well: corner 0 now holds what corner 1 was keyed to.
    EXPECT_EQ(app->GetPlanarKeyCorner(0, t, 3), PoinT(0.2, -0.1));
    app->SpinPlanar(t, 0);
    EXPECT_EQ(labels(), start);
    // Mode 1 is a quarter turn, so four of them restore the start, just as mode 0 undoes one.
    for (int i = 0; i < 4; i++) app->SpinPlanar(t, 1);
    EXPECT_EQ(labels(), start);
    app->SpinPlanar(t, 2);
    EXPECT_EQ(labels(), (std::vector<double>{2, 2, 1, 1, 4, 4, 3, 3}));
    app->SpinPlanar(t, 2);
    // Mode 2 swaps the corners within each row and is its own inverse. The start labels are back
    // before this call, so it also shows that mode 7 changes nothing.
    app->SpinPlanar(t, 7);
    EXPECT_EQ(labels(), start);
}

TEST_F(PlanarKeysTest, SetKeyMovesTheShapeOrKeysASearchRegion) {
    TkInt t = NewPlanar(0);
    app->SetPlanarCenter(t, PoinT(0.5, 0.5));
    // No frame has been tracked yet, so there is no shape to move and the call returns 0.
    EXPECT_EQ(app->SetPlanarKey(t, 4, PoinT(0, 0), 0), 0);
    Vector c[4] = {{-0.1, -0.05, 1}, {0.1, -0.05, 1}, {-0.1, 0.05, 1}, {0.1, 0.05, 1}};
    app->SetPlanarCorners(t, 2, c);
    app->SetTrackerHistory(t, 2, 7, PoinT(0, 0), 0, 1);
    app->SetTrackerSearch(t, 4, PoinT(0.1, 0.1));
    // A last argument of 1 writes the search corners and leaves frame 4 without a key; 0 keys the
    // shape itself.
    ASSERT_EQ(app->SetPlanarKey(t, 4, PoinT(0.3, 0.2), 1), 1);
    EXPECT_FALSE(app->IsPlanarKeyCornerKeyed(0, t, 4));
    const PoinT tl = app->GetPlanarSearchCorner(0, t, 4), br = app->GetPlanarSearchCorner(3, t, 4);
    // The region is the shape's size plus the search size: 0.2 + 0.1 = 0.3 wide and 0.1 + 0.1 =
    // 0.2 high, centred on the position.
    EXPECT_NEAR(br.x - tl.x, 0.3, 1e-12);
    EXPECT_NEAR(br.y - tl.y, 0.2, 1e-12);
    EXPECT_NEAR((br.x + tl.x) / 2, 0.3, 1e-12);
    EXPECT_NEAR((br.y + tl.y) / 2, 0.2, 1e-12);
    ASSERT_EQ(app->SetPlanarKey(t, 4, PoinT(0.3, 0.2), 0), 1);
    // The shape keeps its size from frame 2, so corner 3 lands at 0.3 + 0.1 = 0.4 and 0.2 + 0.05 =
    // 0.25.
    EXPECT_NEAR(app->GetPlanarKeyCorner(3, t, 4).x, 0.4, 1e-12);
    EXPECT_NEAR(app->GetPlanarKeyCorner(3, t, 4).y, 0.25, 1e-12);

    // 3D: the pose moves so its tracked point lands on the position.
    TkInt p = NewPlanar(1);
    const double A = app->GetTrackerShotAspect(p);
    ZPlanarPose pose;
    pose.pitch = 0.2;
    pose.yaw = -0.1;
    pose.height = 0.3;
    pose.aspect = 1.3;
    Vector v[4];
    ZDecodePose(pose, A, v);
    app->SetPlanarCorners(p, 1, v);
    app->SetTrackerHistory(p, 1, 7, PoinT(0, 0), 0, 1);
    ASSERT_EQ(app->SetPlanarKey(p, 3, PoinT(0.2, 0.1), 0), 1);
    PoinT uv[4];
    for (int i = 0; i < 4; i++) uv[i] = app->GetPlanarKeyCorner(i, p, 3);
    ZPlanarPose moved;
    // The keyed corners are solved back into a pose, since the centre of a plane in perspective is
    // not the average of its image corners.
    ASSERT_NE(ZDeterminePose(uv, A, moved), 0);
    const PoinT m = ZPoseCenter(moved, A);
    EXPECT_NEAR(m.x, 0.2, 1e-6);
    EXPECT_NEAR(m.y, 0.1, 1e-6);
}

TEST_F(PlanarKeysTest, LockedTrackersRefuseAndTheTrackFollowsTheCentre) {
    TkInt t = NewPlanar(0);
    Vector c[4] = {{-0.1, -0.1, 1}, {0.1, -0.1, 1}, {-0.1, 0.1, 1}, {0.1, 0.1, 1}};
    for (int f : {1, 2}) app->SetPlanarCorners(t, f, c);
    app->SetTrackerHistory(t, 1, 7, PoinT(0, 0), 0.25, 1);
    // Frame 2 has the same corners but is stored lost, so the update must leave its position at
    // (0, 0).
    app->SetTrackerHistory(t, 2, 1, PoinT(0, 0), 0, 1);
    // (1, 0) in the plane's unit square is corner 1, so the track should move to (0.1, -0.1) while
    // the figure of merit stays 0.25.
    app->SetPlanarCenter(t, PoinT(1, 0));
    app->UpdateFromPlanarCenter(t);
    PoinT p;
    double fom = 0;
    EXPECT_EQ(app->GetTrackerHistory(t, 1, p, fom, 1) & 7, 7);
    EXPECT_NEAR(p.x, 0.1, 1e-7);
    EXPECT_NEAR(p.y, -0.1, 1e-7);
    EXPECT_NEAR(fom, 0.25, 1e-7);
    app->GetTrackerHistory(t, 2, p, fom, 1);
    EXPECT_EQ(p, PoinT(0, 0));

    KeyShape(t, 5);
    // A tracker marked done refuses deletion, keying and clearing alike. The same clear succeeds
    // once the mark is taken off, which shows that the lock was what stopped it.
    app->SetTrackerDone(t, 1);
    EXPECT_EQ(app->DeletePlanarKey(t, 5, 8), 0);
    app->SetPlanarKeyCorner(0, t, 6, PoinT(1, 1));
    EXPECT_FALSE(app->IsPlanarKeyCornerKeyed(0, t, 6));
    EXPECT_EQ(app->SetPlanarKey(t, 5, PoinT(0.3, 0.2), 0), 0);
    EXPECT_EQ(app->SetPlanarKey(t, 5, PoinT(0.3, 0.2), 1), 0);
    app->ClearPlanarCorners(t);
    Vector back[4];
    app->GetPlanarCorners(t, 1, back, nullptr, nullptr);
    EXPECT_EQ(back[0], c[0]);
    app->SetTrackerDone(t, 0);
    app->ClearPlanarCorners(t);
    app->GetPlanarCorners(t, 1, back, nullptr, nullptr);
    EXPECT_EQ(back[0], Vector(0, 0, 0));
}

}  // namespace

namespace {

TEST_F(PlanarKeysTest, AspectsAndThePlanesPlacement) {
    // A 200 x 100 pixel rectangle in the 1920 x 1080 shot, squeezed to 2:1.
    TkInt t = NewPlanar(0);
    ShInt s = app->GetTrackerShot(t);
    app->SetShotAspect(s, 2.0);
    int w = 0, h = 0;
    app->GetDim(s, w, h);
    const double px[4][2] = {{800, 500}, {1000, 500}, {800, 600}, {1000, 600}};
    Vector c[4];
    // Pixel centres map to the -1 to 1 range, hence the half pixel: column 800 becomes 800.5 / 960
    // - 1, about -0.166.
    for (int i = 0; i < 4; i++)
        c[i] = Vector((px[i][0] + 0.5) / (w / 2.0) - 1, (px[i][1] + 0.5) / (h / 2.0) - 1, 1);
    app->SetPlanarCorners(t, 0, c);
    app->SetPlanarCorners(t, 3, c);
    // In a 2:1 image a 200 x 100 pixel box on a 1920 x 1080 raster spans
    // 200 / 1920 x 2 by 100 / 1080 x 1 camera units.
    const double expect = (200.0 / 1920 * 2) / (100.0 / 1080);
    // The expected value is 2.25, not the 2 of the pixel counts, because stretching 1920 x 1080 to
    // 2:1 makes each pixel 1.125 times as wide as it is high.
    EXPECT_NEAR(app->GetPlanarRefAspect(t), expect, 1e-12);
    EXPECT_NEAR(app->GetPlanarMeasuredAspect(t, 3), expect, 1e-12);
    // Frame 7 has no corners to measure, and the answer is then 1.
    EXPECT_EQ(app->GetPlanarMeasuredAspect(t, 7), 1);

    // 3D: pln3Dheight -4 gives the width; the height follows from the pose aspect.
    const TkInt p = PosedPlanar();
    app->SetPlanar3DHeight(p, -4);
    double fov = 0, width = 0, height = 0;
    Transform M;
    ASSERT_EQ(app->PlanarNetTransform(p, 2, 1, &M, &fov, &width, &height), 1);
    EXPECT_NEAR(height, 2, 1e-6);
    EXPECT_NEAR(width, 4, 1e-6);
    EXPECT_NEAR(fov, 2 * std::atan(0.7), 1e-6);
    // No valid position, a 2D tracker, or a main frame without a pose: none.
    EXPECT_EQ(app->PlanarNetTransform(p, 3, 1, &M, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(app->PlanarNetTransform(t, 3, 1, &M, nullptr, nullptr, nullptr), 0);
    app->SetPlanarMainFrame(p, 5);
    EXPECT_EQ(app->PlanarNetTransform(p, 2, 1, &M, nullptr, nullptr, nullptr), 0);
    // A positive value is the height itself and needs no aspect from the main frame, so the
    // placement succeeds although frame 5 has no pose.
    app->SetPlanar3DHeight(p, 3);
    ASSERT_EQ(app->PlanarNetTransform(p, 2, 1, &M, nullptr, nullptr, &height), 1);
    EXPECT_NEAR(height, 3, 1e-6);
    app->SetTrackerSolvePos(p, Vector(0, 0, -5), 1);
    EXPECT_EQ(app->PlanarNetTransform(p, 2, 1, &M, nullptr, nullptr, &height), 0);
}

// A real height of no number or an infinite one (a script's or a stored
// scene's value) places no plane, with or without a pose at the main frame:
// the placement would be NaN or infinite, not one to report as found.
TEST_F(PlanarKeysTest, AHeightThatIsNoNumberPlacesNoPlane) {
    const TkInt p = PosedPlanar();
    // Main frame 0 has a pose and 5 has none, so a bad height is tried both with and without an
    // aspect to draw on.
    for (int mainFrame : {0, 5})
        for (double bad : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
            app->SetPlanarMainFrame(p, mainFrame);
            app->SetPlanar3DHeight(p, bad);
            Transform M;
            double fov = 0, width = 0, height = 0;
            EXPECT_EQ(app->PlanarNetTransform(p, 2, 0, &M, &fov, &width, &height), 0)
                << bad << " main " << mainFrame << " height " << height;
        }
}

}  // namespace

// Verifying a pose reads the keyed corners and changes nothing, also on a
// frame without keys and on a handle that is no planar tracker.
TEST_F(PlanarKeysTest, VerifyingThePosingChangesNothing) {
    const TkInt t = NewPlanar();
    KeyShape(t, 10);
    const std::vector<int> before = Keys(t);
    ZVerifyPosing(app, t, 10);
    ZVerifyPosing(app, t, 55);
    ZVerifyPosing(app, -1, 10);
    ZVerifyPosing(app, app->NewTracker(cam), 10);
    // Comparing the whole key list would also reveal a key added at the unkeyed frame 55.
    EXPECT_EQ(Keys(t), before);
    EXPECT_EQ(app->GetPlanarKeyCorner(3, t, 10), PoinT(0.2, 0.1));
}
