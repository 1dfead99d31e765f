#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/phases/kinds/kind_phases.h"
#include "engine/phases/phase_access.h"
#include "engine/phases/tests/phase_test_scene.h"

namespace corvex::test {
namespace {

constexpr int kLockStored = 5, kPosLock = 8, kKeepDist = 24, kTkDist = 44, kLockConstrain = 14;

// t0, t1 solved on the camera; t2 on the moving object; the selection
// upstream (a stored list, run) holds t0 only.
class PosLockKindTest : public PhaseSceneTest {
protected:
    void SetUp() override {
        PhaseSceneTest::SetUp();
        app->activeObj = cam;
        HearSolverLog();
        sel = app->NewPhase(kLockStored);
        Get(sel)->SetParSelected(t0, 1);
        EXPECT_EQ(Get(sel)->RunMyself(), 1);
        app->SetTrackerAxisLock(t0, 7);
        app->SetTrackerAxisLock(t1, 3);
        app->SetTrackerAxisLock(t2, 1);
        app->SetTrackerDist(t0, 2.0);
        app->SetTrackerDist(t1, 3.0);
    }
    int Under(int kind, int from) {
        const int i = app->NewPhase(kind);
        app->SetPhaseInputID(i, 0, app->GetPhaseID(from));
        return i;
    }
    int sel = -1;
};

TEST_F(PosLockKindTest, SuppressAndReintroduceLocks) {
    auto p = Get(Under(kPosLock, sel));
    EXPECT_EQ(p->GetParI(1), 1);  // All
    RString name;
    p->GetKindName(name);
    EXPECT_STREQ(name, "Disable Position Locks");
    // All: every camera tracker, selected or not; other objects alone.
    EXPECT_EQ(p->GetTrackerAxisLock(t0), 0);
    EXPECT_EQ(p->GetTrackerAxisLock(t1), 0);
    EXPECT_EQ(p->GetTrackerAxisLock(t2), 1);
    EXPECT_EQ(p->GetTrackerDist(t0), 2.0);  // "Distance also" off
    p->SetParI(2, 1);
    EXPECT_EQ(p->GetTrackerDist(t0), 0.0);
    // Selected only.
    p->SetParI(1, 0);
    EXPECT_EQ(p->GetTrackerAxisLock(t1), 3);
    EXPECT_EQ(p->GetTrackerDist(t1), 3.0);
    // Reintroduce past an upstream constraints phase that changed the locks.
    const int con = Under(kLockConstrain, sel);
    Get(con)->SetParI(2, 0);
    auto r = Get(Under(kPosLock, con));
    EXPECT_EQ(Get(con)->GetTrackerAxisLock(t0), 0);
    r->SetParI(0, 1);
    EXPECT_EQ(r->GetTrackerAxisLock(t0), 7);
    r->GetKindName(name);
    EXPECT_STREQ(name, "Enable Position Locks");
    r->SetMainObj(-1);
    EXPECT_EQ(r->GetTrackerAxisLock(t0), 0);  // passes the input's
}

TEST_F(PosLockKindTest, PreserveDistancesFromTheSolve) {
    // t0 linked to t1, both solved on the camera: distance becomes |t0 - t1|.
    const TkInt t3 = AddSolvedTracker(*app, cam, Vector(0, 0, 0));
    const TkInt t4 = AddSolvedTracker(*app, cam, Vector(1, 1, 1));
    app->SetTrackerLink(t0, t1);
    app->SetTrackerLink(t3, t2);  // link on another object
    app->SetTrackerDist(t3, 5.0);
    app->SetTrackerLink(t4, t1);
    app->SetTrackerDist(t4, 0.0);
    app->SetTrackerAxisLock(t0, 3);
    auto p = Get(Under(kKeepDist, sel));
    const double d01 = std::sqrt(25.0 + 9.0 + 9.0);  // (1,2,3) to (-4,5,6)
    EXPECT_DOUBLE_EQ(p->GetTrackerDist(t0), d01);
    EXPECT_EQ(p->GetTrackerDist(t3), 5.0);
    EXPECT_EQ(p->GetTrackerDist(t4), 0.0);
    p->SetParD(1, 2.0);
    EXPECT_DOUBLE_EQ(p->GetTrackerDist(t0), 2 * d01);
    app->SetTrackerAxisLock(t0, 7);  // all three axes locked
    EXPECT_EQ(p->GetTrackerDist(t0), 2.0);
    app->SetTrackerAxisLock(t0, 0);
    app->SetTrackerSolvePos(t1, Vector(-4, 5, 6), 2);  // mo-cap link
    EXPECT_EQ(p->GetTrackerDist(t0), 2.0);
}

TEST_F(PosLockKindTest, TrackerDistanceStoreChecksAndScale) {
    const int i = Under(kTkDist, sel);
    auto p = Get(i);
    EXPECT_EQ(p->GetParD(0), 10.0);
    RString text;
    p->GetParS(1, text);
    EXPECT_STREQ(text, "(no tracker set)");
    // Three selected: nothing stored.
    const TkInt t3 = AddSolvedTracker(*app, cam, Vector(1, 2, 7));
    app->ClearSelection();
    for (TkInt t : {t0, t1, t3}) app->SetSelected(t, 1);
    p->Clicked(0);
    EXPECT_EQ(p->GetParNSelected(), 0);
    EXPECT_EQ(p->RunMyself(), 0);
    EXPECT_EQ(said.back(), "Not exactly two trackers to measure between");
    // Two: stored by id, named in selection order.
    app->ClearSelection();
    app->SetSelected(t3, 1);
    app->SetSelected(t0, 1);
    p->Clicked(0);
    ASSERT_EQ(p->GetParNSelected(), 2);
    EXPECT_EQ(p->GetParSelected(0), t0);
    RString n0, n3, want;
    app->GetTrackerName(t0, n0);
    app->GetTrackerName(t3, n3);
    want.MultiCat(app->Selected(0) == t3 ? n3 : n0, "/", app->Selected(0) == t3 ? n0 : n3);
    p->GetParS(1, text);
    EXPECT_STREQ(text, want);

    // The pair lies 4 apart: the camera's scene is scaled by 10 / 4.
    p->SetParD(0, 10.0);
    ASSERT_EQ(p->RunMyself(), 1);
    const Vector a = p->GetTrackerSolvePos(t0), b = p->GetTrackerSolvePos(t3);
    EXPECT_NEAR(std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z)),
                10.0, 1e-12);

    // Generated constraint: A (lower id) gets B as its link and D.
    p->SetParI(3, 1);
    EXPECT_EQ(p->GetTrackerLink(t0), t3);
    EXPECT_EQ(p->GetTrackerDist(t0), 10.0);
    EXPECT_EQ(p->GetTrackerLink(t3), app->GetTrackerLink(t3));
    EXPECT_EQ(p->GetTrackerDist(t3), app->GetTrackerDist(t3));

    // Failures, in order; a run starts from no results of its own.
    p->ClearSolveData();
    app->SetTrackerSolvePos(t3, Vector(1, 2, 7), 2);
    EXPECT_EQ(p->RunMyself(), 0);
    EXPECT_EQ(said.back(), "The trackers are not solved");
    app->SetTrackerSolvePos(t3, Vector(1, 2, 3), 1);
    p->ClearSolveData();
    EXPECT_EQ(p->RunMyself(), 0);
    EXPECT_EQ(said.back(), "Trackers are at the same location");
    // A wanted distance of 0 (the row's lower bound) has no scale: it would
    // put the whole scene on the origin, beyond any later phase's repair.
    app->SetTrackerSolvePos(t3, Vector(1, 2, 7), 1);
    p->SetParD(0, 0.0);
    p->ClearSolveData();
    EXPECT_EQ(p->RunMyself(), 0);
    EXPECT_EQ(said.back(), "A wanted value of zero would collapse the scene");
    EXPECT_EQ(p->GetTrackerSolvePos(t3), Vector(1, 2, 7));
    EXPECT_EQ(p->GetObjTrans(cam, 3).Offset(), app->GetObjTrans(cam, 3).Offset());
    EXPECT_EQ(p->Upgrade(), 0);
}

TEST_F(PosLockKindTest, TrackerDistanceOnDifferentObjects) {
    const int i = Under(kTkDist, sel);
    auto p = Get(i);
    app->SetTrackerSolvePos(t2, Vector(0, 0, 1), 1);
    p->SetParSelected(t0, 1);
    p->SetParSelected(t2, 1);
    EXPECT_EQ(p->RunMyself(), 0);
    EXPECT_EQ(said.back(), "Trackers are on different objects");
}

}  // namespace
}  // namespace corvex::test
