// Trackers set aside before a tripod solve: those on things that move in
// front of a camera that only turns.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/scene/key_accessor.h"
#include "engine/scene/object_lens.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/driver/lens_trace.h"
#include "engine/solver/driver/obj_trace.h"
#include "engine/solver/driver/tests/model_fixture.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/object_fixtures.h"
#include "testsupport/shot_kit_test.h"
#include "testsupport/solve_check.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/tracker_fixtures.h"

using namespace corvex::test;

namespace {

constexpr int kMoverFrames = 40;
constexpr double kMoverFov = 0.8;  // radians

// A camera panning 0.3 degrees a frame through a known lens.
class TripodMoversTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        UndoSuspender quiet(app);
        shot = AddTestShot(*app, kMoverFrames);
        cam = AddTestObject(*app, shot, true, "Cam");
        app->SetSolverTransition(cam, 0);
        app->SetSolverMode(cam, 2);
        app->SetObjLensMode(cam, 0);
        for (int f = 0; f < kMoverFrames; f++) app->SetObjFOV(cam, f, kMoverFov, 2);
        app->CalcFOVSpline(cam, 1, 1);
        aspect = app->GetShotAspect(shot);
        focal = 1 / std::tan(kMoverFov / 2);
    }

    // The image of world direction d on frame f, moved by the mover.
    PoinT Image(double x, double y, int f) const {
        const double a = panDeg * f * 0.017453292519943295;
        const double X = x * std::cos(a) - std::sin(a), Z = x * std::sin(a) + std::cos(a);
        return PoinT(focal * X / Z, focal * y / Z * aspect);
    }
    // A tracker seen on frames first .. last at the image of direction
    // (x, y, 1), displaced on frame f by move(f).
    TkInt Track(double x, double y, int first, int last, const std::function<PoinT(int)>& move) {
        const TkInt t = AddTestTracker(*app, cam);
        UndoSuspender quiet(app);
        for (int f = first; f <= last; f++) {
            const PoinT p = Image(x, y, f), d = move(f);
            app->SetTrackerHistory(t, f, 4, PoinT(p.x + d.x, p.y + d.y), 1, 1);
        }
        GenKey k = MakeGenKey(1, 0, 0, -1, kKeyCorner);
        app->SetList(kTypeGenKey, &k, sizeof k, kClassTracker, t, kTkWeight);
        app->SetTrackerWeight(t, 0, 1);
        app->SetTrackerDone(t, 1);
        return t;
    }
    static PoinT Still(int) { return PoinT(0, 0); }
    // Index of tracker t in the object's trace.
    int Index(Crank& c, TkInt t) const {
        for (int k = 0; k < c.object[cam]->pt.Count(); k++)
            if (c.object[cam]->pt[k]->tk == t) return k;
        return -1;
    }
    static bool Observed(const PtTrace* t) {
        for (const PtSample& s : t->samples)
            if (s.weight != 0) return true;
        return false;
    }

    int shot = 0;
    Pint cam = 0;
    double aspect = 1, focal = 1, panDeg = 0.3;
};

TEST_F(TripodMoversTest, MoversAreSetAsideAndTheStillWorldKept) {
    std::vector<TkInt> still, movers;
    for (int k = 0; k < 12; k++)
        still.push_back(Track(-0.5 + 0.09 * k, 0.3 * std::sin(k), 0, kMoverFrames - 1, Still));
    // Sliding across the image, at 0.01 of the width a frame (1.6 px on a
    // 320-pixel half width); one turning on a circle; one still for its
    // first half, then sliding.
    movers.push_back(Track(0.1, 0.1, 0, kMoverFrames - 1, [](int f) { return PoinT(0.01 * f, 0); }));
    movers.push_back(Track(-0.2, -0.1, 5, 35,
                           [](int f) { return PoinT(0.05 * std::cos(0.2 * f), 0.05 * std::sin(0.2 * f)); }));
    movers.push_back(
        Track(0.3, 0.2, 0, kMoverFrames - 1, [](int f) { return PoinT(f < 20 ? 0 : 0.01 * (f - 20), 0); }));

    std::vector<std::string> lines;
    app->messageCallback = [&](const char* text) { lines.push_back(text); };
    Crank& c = Build();
    EXPECT_EQ(c.SetAsideMovers(cam), 3);
    app->messageCallback = nullptr;
    for (TkInt t : still) EXPECT_TRUE(Observed(c.object[cam]->pt[Index(c, t)])) << "still tracker " << t;
    for (TkInt t : movers) {
        const PtTrace* p = c.object[cam]->pt[Index(c, t)];
        EXPECT_FALSE(Observed(p)) << "mover " << t;
        EXPECT_EQ(p->live_cnt, 0);
    }
    EXPECT_EQ(c.object[cam]->total_live_cnt, 12 * kMoverFrames);
    EXPECT_TRUE(
        Has(lines,
            "Cam: Set aside 3 of 15 trackers whose angles to the others change: they move in front of a "
            "camera that only turns."))
        << Joined(lines);
}

// Without movers nothing changes, with a tracker's jitter allowed for; a
// zoom lens, or one whose distortion is to be found, is left alone whatever
// moves.
TEST_F(TripodMoversTest, LeavesAloneWhatItCannotJudge) {
    for (int k = 0; k < 12; k++)
        Track(-0.5 + 0.09 * k, 0.3 * std::cos(k), 0, kMoverFrames - 1,
              [k](int f) { return PoinT(0.002 * std::sin(1.7 * f + k), 0.002 * std::cos(2.3 * f + k)); });
    {
        Crank& c = Build();
        EXPECT_EQ(c.SetAsideMovers(cam), 0);
        EXPECT_EQ(c.object[cam]->total_live_cnt, 12 * kMoverFrames);
    }
    Track(0.1, 0.1, 0, kMoverFrames - 1, [](int f) { return PoinT(0.01 * f, 0); });
    {
        Crank& c = Build();
        EXPECT_EQ(c.SetAsideMovers(cam), 1) << "the known lens";
    }
    // A lens still to be found: the mover changes its angle through every
    // lens of the list.
    {
        UndoSuspender quiet(app);
        app->SetObjLensMode(cam, 1);
    }
    {
        Crank& c = Build();
        EXPECT_EQ(c.SetAsideMovers(cam), 1) << "a lens to be found";
    }
    // So does a distortion still to be found, as the camera turns.
    {
        UndoSuspender quiet(app);
        app->SetObjLensMode(cam, 0);
        app->SetObjCalcDistort(cam, kCalcDistortion);
    }
    {
        Crank& c = Build();
        EXPECT_EQ(c.SetAsideMovers(cam), 0) << "a distortion to be found";
    }
    {
        UndoSuspender quiet(app);
        app->SetObjCalcDistort(cam, 0);
    }
    // A zoom changes every angle by itself.
    {
        UndoSuspender quiet(app);
        app->SetObjLensMode(cam, 2);
    }
    Crank& c = Build();
    EXPECT_EQ(c.SetAsideMovers(cam), 0) << "a zoom";
}

// A camera that only turns shows its focal length only by turning: a pan
// of 30 degrees through far points finds its lens; one that never turns
// fails and says why rather than report a lens of its own choosing.
class TripodLensTest : public ShotKitSceneTest {
protected:
    int SolvePan(double sweepDeg) {
        corvex::shotkit::ShotKitOptions o;
        o.seed = 5;
        corvex::shotkit::ShotCamera& c = o.cameras[0];
        c.last = 59;
        c.path.kind = corvex::shotkit::PathKind::Pan;
        c.path.sweepDeg = sweepDeg;
        c.lens.fovDeg = 40;
        c.lens.lensMode = 1;
        o.points.count = 0;
        o.points.farCount = 40;
        o.noisePixels = 0.3;
        o.seedFov = false;
        Build(o);
        {
            UndoSuspender quiet(app);
            app->SetSolverMode(truth.cameras[0].object, 2);
        }
        return Solve();
    }
    bool Untold() const {
        return HasPrefix(lines, "Camera01: *** The camera only turns and never by more than ");
    }
};

TEST_F(TripodLensTest, APanFindsItsLens) {
    EXPECT_EQ(SolvePan(30), 1) << Log();
    EXPECT_FALSE(Untold()) << Log();
    corvex::shotkit::SolveCheck check;
    ASSERT_EQ(corvex::shotkit::CheckCameraSolve(*app, truth, 0, check), 1) << Log();
    EXPECT_LT(check.maxFovDeg, 0.1) << Log();
}

TEST_F(TripodLensTest, AStillCameraCannotTellItsLens) {
    EXPECT_EQ(SolvePan(0), 0) << Log();
    EXPECT_TRUE(Untold()) << Log();
}

}  // namespace
