#include "engine/trackers/tracker_links.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/mesh/mesh_access.h"
#include "engine/platform/parallel_server.h"
#include "engine/scene/camera_projector.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tests/tracker_fixture.h"
#include "testsupport/synthetic_shot.h"

namespace {

using corvex::test::StereoPairTest;
using corvex::test::TrackerTest;

void ExpectNear(const Vector& a, const Vector& b, double tol, const char* what) {
    EXPECT_NEAR(a.x, b.x, tol) << what;
    EXPECT_NEAR(a.y, b.y, tol) << what;
    EXPECT_NEAR(a.z, b.z, tol) << what;
}

class LinksStereoTest : public StereoPairTest {
protected:
    void SelectOnly(TkInt t) {
        app->ClearSelection();
        app->SetSelected(t, 1);
    }
};

TEST_F(LinksStereoTest, StereoLinkNamesThePair) {
    struct Case {
        const char *left, *right, *wantLeft, *wantRight;
    };
    // The first case reads the highest "Tracker%d" number of the scene (12);
    // the later ones keep a name that is not generic.
    const Case cases[] = {
        {"Tracker3", "Tracker9", "Tracker13L", "Tracker13R"},
        {"Corner", "Tracker9", "CornerL", "CornerR"},
        {"Tracker4", "Edge", "EdgeL", "EdgeR"},
        {"Corner", "Edge", "CornerL", "EdgeR"},
    };
    Named(cam, "Tracker12");
    Named(cam, "Tracker7x");
    for (const Case& c : cases) {
        TkInt l = Named(cam, c.left), r = Named(right, c.right);
        SelectOnly(l);
        app->SetLink(r, 0);
        EXPECT_EQ(Name(l), c.wantLeft) << c.left << " / " << c.right;
        EXPECT_EQ(Name(r), c.wantRight) << c.left << " / " << c.right;
    }
}

TEST_F(LinksStereoTest, DominanceDecidesWhichEyeHoldsTheLink) {
    struct Case {
        int dominance;
        bool rightHolds;
    };
    for (Case c : {Case{0, true}, Case{1, false}, Case{2, true}, Case{3, false}}) {
        app->SetShotStereoDominance(0, c.dominance);
        TkInt l = Named(cam, "A"), r = Named(right, "B");
        app->SetTrackerDist(l, 2.0);
        app->SetTrackerDist(r, 2.0);
        SelectOnly(l);
        app->SetLink(r, 0);
        const TkInt holder = c.rightHolds ? r : l, other = c.rightHolds ? l : r;
        EXPECT_EQ(app->GetTrackerLink(holder), other) << c.dominance;
        EXPECT_EQ(app->GetTrackerLink(other), -1) << c.dominance;
        EXPECT_EQ(app->GetTrackerAxisLock(holder), 7) << c.dominance;
        EXPECT_EQ(app->GetTrackerDist(holder), 0.0) << c.dominance;
        EXPECT_EQ(app->GetTrackerAxisLock(other), 0) << c.dominance;
        EXPECT_EQ(app->GetTrackerDist(other), 2.0) << c.dominance;
    }
}

TEST_F(LinksStereoTest, StereoPairIsFarOnlyWhenBothWereAndZeroWeightedWhenEitherWas) {
    struct Case {
        int farL, farR, zwtL, zwtR;
        int wantFar, wantZwt;
    };
    for (Case c : {Case{1, 0, 0, 1, 0, 1}, Case{0, 1, 1, 0, 0, 1}, Case{1, 1, 0, 0, 1, 0}}) {
        TkInt l = Named(cam, "P"), r = Named(right, "Q");
        app->SetTrackerWantFar(l, c.farL);
        app->SetTrackerWantFar(r, c.farR);
        app->SetIsZWT(l, c.zwtL);
        app->SetIsZWT(r, c.zwtR);
        SelectOnly(l);
        app->SetLink(r, 0);
        for (TkInt t : {l, r}) {
            EXPECT_EQ(app->GetTrackerWantFar(t), c.wantFar) << c.farL << c.farR;
            EXPECT_EQ(app->IsZWT(t), c.wantZwt) << c.zwtL << c.zwtR;
        }
    }
}

TEST_F(TrackerTest, SetLinkWithinOneObjectMeasuresTheDistanceOnlyWhenAsked) {
    TkInt solved = app->NewTracker(cam), seeded = app->NewTracker(cam);
    app->SetTrackerSolvePos(solved, Vector(0, 0, 0), 1);
    app->SetTrackerSeedPos(solved, Vector(9, 9, 9));  // not used: the solve counts
    app->SetTrackerSeedPos(seeded, Vector(3, 4, 0));
    app->SetTrackerDist(seeded, 1.25);
    app->SetSelected(seeded, 1);

    app->SetLink(solved, 0);
    EXPECT_EQ(app->GetTrackerLink(seeded), solved);
    EXPECT_EQ(app->GetTrackerDist(seeded), 1.25);
    EXPECT_EQ(app->GetTrackerAxisLock(seeded), 0);

    app->SetLink(solved, 0x4);
    EXPECT_DOUBLE_EQ(app->GetTrackerDist(seeded), 5.0);

    app->SetLink(-1, 0x4);  // clears the link and nothing else
    EXPECT_EQ(app->GetTrackerLink(seeded), -1);
    EXPECT_DOUBLE_EQ(app->GetTrackerDist(seeded), 5.0);
}

TEST_F(TrackerTest, SetLinkNeedsOneSelectedTrackerOtherThanTheTarget) {
    TkInt a = app->NewTracker(cam), b = app->NewTracker(cam), c = app->NewTracker(cam);
    app->SetLink(b, 0);  // nothing selected
    app->SetSelected(a, 1);
    app->SetSelected(c, 1);
    app->SetLink(b, 0);  // two selected
    app->ClearSelection();
    app->SetSelected(b, 1);
    app->SetLink(b, 0);  // itself
    for (TkInt t : {a, b, c}) EXPECT_EQ(app->GetTrackerLink(t), -1);
}

TEST_F(TrackerTest, SetLinkToAnotherObjectPinsInAllAxes) {
    Pint other = app->NewCamera();
    TkInt s = app->NewTracker(cam), target = app->NewTracker(other);
    app->SetTrackerDist(s, 3.0);
    app->SetSelected(s, 1);
    app->SetLink(target, 0);
    EXPECT_EQ(app->GetTrackerLink(s), target);
    EXPECT_EQ(app->GetTrackerDist(s), 0.0);
    EXPECT_EQ(app->GetTrackerAxisLock(s), 7);
}

TEST(NearestMeshHit, NearestShownHitWinsAndTiesKeepTheEarlier) {
    struct Case {
        std::vector<int> shown;
        std::vector<double> hits;
        int want;
        double wantBest;
    };
    const Case cases[] = {
        {{1, 1}, {4.0, 2.5}, 1, 2.5},
        {{0, 1}, {1.0, 2.5}, 1, 2.5},          // a hidden mesh in front is ignored
        {{1, 1, 1}, {3.0, 3.0, 5.0}, 0, 3.0},  // ties keep the earlier mesh
        {{1, 1}, {-1.0, 0.0}, -1, 7.0},        // misses and hits at the origin
        {{1, 1}, {1e10, 2e10}, -1, 7.0},       // too far
        {{1, 1, 1}, {-1.0, 9999999999.0, 1e10}, 1, 9999999999.0},
        {{}, {}, -1, 7.0},
    };
    for (const Case& c : cases) {
        double best = 7.0;
        const int m = NearestMeshHit(
            static_cast<int>(c.shown.size()), [&](int i) { return c.shown[static_cast<size_t>(i)]; },
            [&](int i) { return c.hits[static_cast<size_t>(i)]; }, best);
        EXPECT_EQ(m, c.want);
        EXPECT_EQ(best, c.wantBest);
    }
}

// A small orbit solved through the scene solve: the camera path and field of
// view that the rays are built from are the solver's.
class LinksSolvedShotTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        std::string err;
        ASSERT_EQ(
            corvex::shotkit::BuildSyntheticShot(*app, corvex::shotkit::OrbitShot(12, 30, 0), truth, &err), 1)
            << err;
        saved = task_server;
        task_server = nullptr;
        app->solvePhase = -1;
        app->phaseRerun = 2;
        ASSERT_EQ(app->SolveScene(), 1);
        cam = truth.cameras[0].object;
        app->activeObj = cam;
        E = app->GetObjTrans(cam, kFrame).Offset();
    }
    void TearDown() override {
        task_server = saved;
        FreshSceneTest::TearDown();
    }
    // A solved tracker with a valid tracked position at kFrame.
    TkInt TrackedAtFrame(int skip = 0) {
        for (const auto& tt : truth.trackers) {
            if (!tt.stored[kFrame] || tt.far || !app->GetTrackerIsSolved(tt.tracker)) continue;
            if (skip-- == 0) return tt.tracker;
        }
        return -1;
    }
    PoinT Tracked(TkInt t) {
        PoinT uv;
        double fom = 0;
        app->GetTrackerHistory(t, kFrame, uv, fom, 0);
        return uv;
    }
    // Where the solved camera sees p.
    PoinT Seen(const Vector& p) {
        Map3DUV map(app);
        map.SetOverall(Transform(1.0), kFrame, cam);
        PoinT uv;
        EXPECT_EQ(map.ToUV(p, &uv), 1);
        return uv;
    }
    void SelectOnly(TkInt t) {
        app->ClearSelection();
        app->SetSelected(t, 1);
    }

    static constexpr int kFrame = 11;
    corvex::shotkit::ShotTruth truth;
    ParallelServer* saved = nullptr;
    Vector E;
};

TEST_F(LinksSolvedShotTest, NudgeOntoTheRayKeepsTheDistanceFromTheCamera) {
    const TkInt t = TrackedAtFrame();
    ASSERT_GE(t, 0);
    // A seed well off the ray, at 150 units from the camera.
    const Vector off = app->GetTrackerSolvePos(t) + Vector(9, -6, 4);
    const Vector seed = E + (off - E) * (150 / Length(off - E));
    app->SetTrackerSeedPos(t, seed);
    app->SetTrackerIsSeed(t, 1);
    SelectOnly(t);

    app->NudgeSelectedTrackers(kFrame, 1.0, 1);
    const Vector p = app->GetTrackerSeedPos(t);
    EXPECT_NEAR(Length(p - E), 150, 1e-9);
    const PoinT uv = Seen(p), want = Tracked(t);
    EXPECT_NEAR(uv.x, want.x, 1e-9);
    EXPECT_NEAR(uv.y, want.y, 1e-9);
    EXPECT_EQ(app->GetTrackerAxisLock(t), 0);

    // Scaling from the camera keeps it on the ray at 1.1 times the depth.
    app->NudgeSelectedTrackers(kFrame, 1.1, 0);
    const Vector q = app->GetTrackerSeedPos(t);
    EXPECT_NEAR(Length(q - E), 165, 1e-9);
    const PoinT uv2 = Seen(q);
    EXPECT_NEAR(uv2.x, want.x, 1e-9);
    EXPECT_NEAR(uv2.y, want.y, 1e-9);

    // Without a tracked position at the frame the seed stays.
    app->SetTrackerSeedPos(t, Vector(1, 2, 3));
    app->SetTrackerIsSeed(t, 1);
    SelectOnly(t);
    app->NudgeSelectedTrackers(1000, 1.0, 1);  // no history there
    ExpectNear(app->GetTrackerSeedPos(t), Vector(1, 2, 3), 0, "seed kept");
}

TEST_F(LinksSolvedShotTest, NudgeStartsFromSolveOrRayAndWidensLocks) {
    // Solved, no seed flag, scale mode: the solved point is scaled from the camera.
    const TkInt solved = TrackedAtFrame(0);
    ASSERT_GE(solved, 0);
    const Vector sp = app->GetTrackerSolvePos(solved);
    SelectOnly(solved);
    app->NudgeSelectedTrackers(kFrame, 0.5, 0);
    ExpectNear(app->GetTrackerSeedPos(solved), E + (sp - E) * 0.5, 1e-9, "scaled solve");
    EXPECT_EQ(app->GetTrackerIsSeed(solved), 1);

    // Unsolved, no seed flag: onto the ray even in scale mode, at its old seed's distance.
    const TkInt t = TrackedAtFrame(1);
    ASSERT_GE(t, 0);
    app->SetTrackerSolvePos(t, Vector(), 0);
    app->SetTrackerSeedPos(t, E + Vector(0, 0, 80));
    SelectOnly(t);
    app->NudgeSelectedTrackers(kFrame, 3.0, 0);
    const Vector p = app->GetTrackerSeedPos(t);
    EXPECT_NEAR(Length(p - E), 80, 1e-9);
    const PoinT uv = Seen(p), want = Tracked(t);
    EXPECT_NEAR(uv.x, want.x, 1e-9);
    EXPECT_NEAR(uv.y, want.y, 1e-9);
    EXPECT_EQ(app->GetTrackerIsSeed(t), 1);

    struct Case {
        int lock, wantLock, wantSeedFlag;
        bool far;
        Vector seed, want;  // want relative to the camera for near seeds
    };
    const Case cases[] = {
        // x locked: all three axes, scaled from the camera
        {0x1, 0x7, 0, false, Vector(10, 20, 30), Vector()},
        // x and y pinned to zero: those coordinates are zeroed first
        {0x3 | 0x8, 0x7, 0, false, Vector(10, 20, 30), Vector()},
        // the pin bit alone is dropped and the tracker becomes a seed
        {0x8, 0x0, 1, false, Vector(10, 20, 30), Vector()},
        // a far seed is a direction: scaled as it stands
        {0x0, 0x0, 1, true, Vector(0.6, 0, 0.8), Vector(0.66, 0, 0.88)},
    };
    int k = 2;
    for (const Case& c : cases) {
        const TkInt t = TrackedAtFrame(k++);
        ASSERT_GE(t, 0);
        app->SetTrackerSolvePos(t, Vector(), 0);
        app->SetTrackerIsSeed(t, c.far ? 1 : 0);
        app->SetTrackerWantFar(t, c.far ? 1 : 0);
        app->SetTrackerAxisLock(t, c.lock);
        app->SetTrackerSeedPos(t, c.seed);
        SelectOnly(t);
        app->NudgeSelectedTrackers(kFrame, 1.1, 0);
        EXPECT_EQ(app->GetTrackerAxisLock(t), c.wantLock) << c.lock;
        EXPECT_EQ(app->GetTrackerIsSeed(t), c.far ? 1 : c.wantSeedFlag) << c.lock;
        Vector want = c.want;
        if (!c.far) {
            Vector p = c.seed;
            if (c.lock & 0x8) p = Vector(c.lock & 1 ? 0 : p.x, c.lock & 2 ? 0 : p.y, c.lock & 4 ? 0 : p.z);
            want = E + (p - E) * 1.1;
        }
        if (c.lock == 0x8) continue;  // unsolved and unseeded: placed on the ray (above)
        ExpectNear(app->GetTrackerSeedPos(t), want, 1e-9, "nudged seed");
    }
}

TEST_F(LinksSolvedShotTest, RaysAndMeshDrop) {
    const Transform T = app->GetObjTrans(cam, kFrame);
    struct Case {
        PoinT uv;
        Vector cameraDir;
    };
    const Case cases[] = {
        {PoinT(0, 0), Vector(0, 0, -1)},
        {PoinT(0.5, 0), Vector(1, 0, 0)},
        {PoinT(-0.5, 0), Vector(-1, 0, 0)},
        {PoinT(0, -1), Vector(0, 1, 0)},  // the top row looks straight up
    };
    for (const Case& c : cases) {
        Vector d;
        ASSERT_EQ(CameraRayDirection(*app, cam, kFrame, c.uv, 1, d), 1);
        ExpectNear(d, MapNoTrans(c.cameraDir, T), 1e-12, "vr ray");
    }
    // The perspective ray through the image centre looks down the -z axis.
    Vector d;
    ASSERT_EQ(CameraRayDirection(*app, cam, kFrame, PoinT(0, 0), 0, d), 1);
    ExpectNear(d, MapNoTrans(Vector(0, 0, -1), T), 1e-9, "centre ray");

    // Without a mesh in the way dropping changes nothing.
    const TkInt dropped = TrackedAtFrame();
    ASSERT_GE(dropped, 0);
    app->SetTrackerSeedPos(dropped, Vector(1, 2, 3));
    app->SetTrackerIsSeed(dropped, 0);
    SelectOnly(dropped);
    app->DropOntoMesh(cam, kFrame);
    ExpectNear(app->GetTrackerSeedPos(dropped), Vector(1, 2, 3), 0, "seed kept");
    EXPECT_EQ(app->GetTrackerIsSeed(dropped), 0);
    EXPECT_EQ(app->GetTrackerAxisLock(dropped), 0);

    // A wide plane 10 units in front of the camera catches the tracker's ray:
    // the seed lands on the plane, marked as a seed and locked.
    const Transform C = app->GetObjTrans(cam, kFrame);
    const Vector E = C.Offset(), fwd = MapNoTrans(Vector(0, 0, -1), C);
    const Vector right = MapNoTrans(Vector(1, 0, 0), C), up = MapNoTrans(Vector(0, 1, 0), C);
    const Vector centre = E + 10 * fwd;
    const Mint plane = app->NewMesh();
    int k = 0;
    for (int a : {-1, 1})
        for (int b : {-1, 1}) app->SetMeshVertex(plane, k++, centre + 1000.0 * a * right + 1000.0 * b * up);
    app->SetMeshFace(plane, 0, Face{7, 0, 1, 2});
    app->SetMeshFace(plane, 1, Face{7, 1, 3, 2});
    app->DropOntoMesh(cam, kFrame);
    Vector w;
    ASSERT_EQ(app->GetTrackerIsSeed(dropped), 1);
    w = app->GetTrackerSeedPos(dropped);
    EXPECT_NEAR(Dot(w - centre, fwd), 0, 1e-9);
    EXPECT_EQ(app->GetTrackerAxisLock(dropped) & 7, 7);
}

}  // namespace
