/*
 * Checks two phase kinds that correct the scale of a moving object solved at a wrong size: one
 * works from the object's motion over a frame range, the other from a target position. The fixture
 * gives the app a moving camera and, through SolveObjectAt, an object with three trackers whose
 * scale is off by a known factor. The solving tests store trackers and parameters in a phase, run
 * it and compare the resulting world positions with Truth. App messages are collected in said,
 * which the refusal checks read.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/phases/kinds/kind_phases.h"
#include "engine/phases/tests/phase_test_scene.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"

namespace corvex::test {
namespace {

constexpr int kObjPath = 27, kObjPosition = 28;

// A camera moving and turning over frames 0-9, and the moving object's
// truth: three points on a rigid body at the world pose W(f). The object is
// solved at the wrong scale k: what the images show is the same, its
// trackers are k times as far apart and k times as far from the camera.
class MovingObjKindTest : public PhaseSceneTest {
protected:
    void SetUp() override {
        PhaseSceneTest::SetUp();
        for (int f = 0; f < 10; f++) {
            Transform c;
            c.FromZXY(Vector(0.05 * f, 0.3 - 0.02 * f, 0.1 * f));
            // The squared term keeps the camera off a straight line. With a steady camera, an
            // object of constant velocity would look steady at any scale, and the motion 1 case
            // could not tell the right one.
            c.SetOffset(Vector(f, 0.3 * f * f, 1 + 0.1 * f));
            app->SetObjSolveTrans(cam, f, c, kKeySet, 0);
        }
        app->messageCallback = [this](const char* text) { said.push_back(text); };
    }
    void TearDown() override {
        // The callback captures this fixture, so it is removed before the base class tears down.
        app->messageCallback = nullptr;
        PhaseSceneTest::TearDown();
    }
    Transform Truth(int f) const {
        Transform w;
        w.FromYXZ(Vector(0.2, 0.4, -0.3));
        // Only the offset depends on f. With velocity (0.3, -0.2, 0.1), frame 5 puts the object at
        // (3.5, 7, 1.5).
        w.SetOffset(Vector(2, 8, 1) + velocity * f);
        return w;
    }
    // The object solved at scale k on every frame; its trackers at k q.
    void SolveObjectAt(double k) {
        for (int f = 0; f < 10; f++) {
            const Transform c = app->GetObjTrans(cam, f);
            // The pose relative to the camera; scaling only its offset moves the object along the
            // line of sight and keeps its rotation. For a still object at k = 2 on frame 4, the
            // camera is at (4, 4.8, 1.4), so the object goes from (2, 8, 1) to (0, 11.2, 0.6).
            Transform rel = Truth(f) * c.Inv();
            for (int i = 0; i < 3; i++) rel.t[i] *= k;
            Transform o = rel * c;
            app->SetObjSolveTrans(moving, f, o, kKeySet, 0);
        }
        for (int i = 0; i < 3; i++) {
            // Later calls move the existing trackers, so ids already stored in a phase stay
            // usable.
            if (trk[i] < 0)
                trk[i] = AddSolvedTracker(*app, moving, q[i] * k);
            else
                app->SetTrackerSolvePos(trk[i], q[i] * k, 1);
        }
    }
    // Every tracker on every frame in range where the truth puts it.
    void ExpectTruth(Phase* p, int first, int last, double tol) {
        for (int f = first; f <= last; f++)
            for (int i = 0; i < 3; i++) {
                Vector w;
                // A failed ASSERT leaves only this helper; the calling test goes on.
                ASSERT_TRUE(p->GetPointWorldPos(trk[i], f, w));
                const Vector want = q[i] * Truth(f);
                EXPECT_NEAR(w.x, want.x, tol) << f;
                EXPECT_NEAR(w.y, want.y, tol) << f;
                EXPECT_NEAR(w.z, want.z, tol) << f;
            }
    }
    void Refuses(Phase* p, const std::string& text) {
        SCOPED_TRACE(text);
        // Old messages and solve data go first, so the text must come from this run and the
        // tracker position must match the app's because the run applied nothing. Needs trk[0], so
        // SolveObjectAt has to be called before.
        said.clear();
        p->ClearSolveData();
        EXPECT_EQ(p->RunMyself(), 0);
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(said.back(), text);
        EXPECT_EQ(p->GetTrackerSolvePos(trk[0]), app->GetTrackerSolvePos(trk[0]));
    }
    void Store(Phase* p, std::initializer_list<TkInt> ts) {
        p->SetParClearSelection();
        for (TkInt t : ts) p->SetParSelected(t, 1);
    }

    Vector velocity{0, 0, 0};
    const Vector q[3] = {Vector(0.5, 0, 0), Vector(0, 0.5, 0.2), Vector(-0.3, 0.1, 0.4)};
    // -1 until SolveObjectAt creates the tracker.
    TkInt trk[3] = {-1, -1, -1};
    std::vector<std::string> said;
};

TEST_F(MovingObjKindTest, PathRecoversTheScaleOfAStillOrSteadyObject) {
    struct Case {
        int motion;
        Vector velocity;
        double k;
    };
    // The corrections needed are 1/k: 0.5, 2.5, 0.4 and, for an object already right, 1.
    for (const Case& c : {Case{0, Vector(0, 0, 0), 2.0}, Case{0, Vector(0, 0, 0), 0.4},
                          Case{1, Vector(0.3, -0.2, 0.1), 2.5}, Case{0, Vector(0, 0, 0), 1.0}}) {
        SCOPED_TRACE(c.k);
        velocity = c.velocity;
        SolveObjectAt(c.k);
        auto p = Get(app->NewPhase(kObjPath));
        EXPECT_EQ(p->GetParI(1), 0);
        EXPECT_EQ(p->GetParI(2), 9);
        p->SetParI(0, c.motion);
        // Frames 2 to 8 are analysed, but the truth is expected on 0 to 9: the scale found applies
        // outside the range too.
        p->SetParI(1, 2);
        p->SetParI(2, 8);
        Store(p.get(), {trk[0], trk[1], trk[2]});
        ASSERT_EQ(p->RunMyself(), 1) << (said.empty() ? "" : said.back());
        ExpectTruth(p.get(), 0, 9, 1e-4);
        // The trackers shrink or grow with the path: at k = 2 this y was 1 before the run.
        EXPECT_NEAR(p->GetTrackerSolvePos(trk[1]).y, 0.5, 1e-4);
        // The camera is not touched.
        EXPECT_EQ(p->GetObjTrans(cam, 5).Offset(), app->GetObjTrans(cam, 5).Offset());
    }
}

TEST_F(MovingObjKindTest, PathRefusals) {
    SolveObjectAt(2.0);
    auto p = Get(app->NewPhase(kObjPath));
    Refuses(p.get(), "No trackers set for object motion analysis");
    Store(p.get(), {trk[0], t0});
    Refuses(p.get(), "Multiple moving objects on object motion analysis");
    Store(p.get(), {t0, t1});
    Refuses(p.get(), "Trackers need to be on object, not camera, for object motion analysis");
    // An unsolved tracker doesn't count, so the message is the one for an empty selection.
    Store(p.get(), {t2});  // unsolved
    Refuses(p.get(), "No trackers set for object motion analysis");
    Store(p.get(), {trk[0], trk[1]});
    // One frame can't show whether the object stands still.
    p->SetParI(1, 4);
    p->SetParI(2, 4);
    Refuses(p.get(), "Too few valid frames with both object and camera solved for object motion analysis");
    p->SetParI(0, 1);
    // Two positions fit a constant velocity at any scale, so two frames are too few for motion 1.
    p->SetParI(2, 5);
    Refuses(p.get(), "Too few valid frames with both object and camera solved for object motion analysis");
    p->SetParI(0, 0);
    // First frame 6 is past last frame 5, so the range is empty.
    p->SetParI(1, 6);
    Refuses(p.get(), "Too few valid frames with both object and camera solved for object motion analysis");
    // The right scale is 20, beyond the search's bounds: nothing is applied.
    SolveObjectAt(0.05);
    p->SetParI(1, 0);
    p->SetParI(2, 9);
    Refuses(p.get(), "Object motion analysis found no scale between 0.1 and 10, nothing applied");
}

TEST_F(MovingObjKindTest, PathButtons) {
    SolveObjectAt(2.0);
    auto p = Get(app->NewPhase(kObjPath));
    app->activeObj = moving;
    app->SetSelected(trk[0], 1);
    app->SetSelected(trk[2], 1);
    p->Clicked(0);
    ASSERT_EQ(p->GetParNSelected(), 2);
    EXPECT_TRUE(p->GetParIsSelected(trk[0]) && p->GetParIsSelected(trk[2]));
    app->curFrame = 3;
    p->Clicked(3);
    app->curFrame = 7;
    p->Clicked(4);
    EXPECT_EQ(p->GetParI(1), 3);
    EXPECT_EQ(p->GetParI(2), 7);
    app->ClearSelection();
    // The reverse of button 0: the two stored trackers become the app's selection again.
    p->Clicked(2);
    EXPECT_EQ(app->NSelected(), 2);
}

TEST_F(MovingObjKindTest, PositionFitsTheTargetOnTheChosenAxes) {
    SolveObjectAt(2.0);
    const Vector truth = q[0] * Truth(4);
    auto p = Get(app->NewPhase(kObjPosition));
    EXPECT_EQ(p->GetParI(2), 7);
    RString text;
    p->GetParS(7, text);
    EXPECT_STREQ(text, "0 trkrs, no target");
    // One frame is enough here, since the target fixes the single unknown scale. The solve is off
    // by the same factor on every frame, so the result is checked on all ten.
    p->SetParI(0, 4);
    p->SetParI(1, 4);
    Store(p.get(), {trk[0]});
    // Coordinates: all three axes, then X alone with Y and Z wrong.
    for (int axes : {7, 1}) {
        SCOPED_TRACE(axes);
        p->SetParI(2, axes);
        p->SetParD(4, truth.x);
        // The wrong Y and Z would spoil the fit if axes outside the mask were read.
        p->SetParD(5, axes == 7 ? truth.y : 100);
        p->SetParD(6, axes == 7 ? truth.z : -100);
        p->ClearSolveData();
        ASSERT_EQ(p->RunMyself(), 1);
        ExpectTruth(p.get(), 0, 9, 1e-4);
    }
    // A solved camera tracker as the target wins over the coordinates.
    const TkInt target = AddSolvedTracker(*app, cam, truth);
    p->SetParT(3, target);
    p->SetParI(2, 7);
    // With X now wrong as well, only the tracker's position can give the right result.
    p->SetParD(4, 0);
    p->ClearSolveData();
    ASSERT_EQ(p->RunMyself(), 1);
    ExpectTruth(p.get(), 4, 4, 1e-4);

    app->SetTrackerSolvePos(target, truth, 0);
    Refuses(p.get(), "Target tracker has not been solved");
    // The target is still unsolved, yet this message comes first: the object check precedes the
    // target check.
    Store(p.get(), {trk[0], t0});
    Refuses(p.get(), "Multiple moving objects on object position matching");
    p->SetParT(3, -1);
    Store(p.get(), {t0});
    Refuses(p.get(), "Trackers need to be on object, not camera, for object position matching");
    Store(p.get(), {});
    Refuses(p.get(), "No trackers set for object position matching");
    Store(p.get(), {trk[0]});
    p->SetParI(0, 5);
    p->SetParI(1, 4);
    Refuses(p.get(), "No valid frames with both object and camera solved for object position matching");
    // A target that needs a scale beyond the bounds: nothing applied.
    p->SetParI(0, 4);
    p->SetParI(1, 4);
    // The right scale is now 1/0.02 = 50, above the upper bound of 10.
    SolveObjectAt(0.02);
    p->SetParD(4, truth.x);
    p->SetParD(5, truth.y);
    p->SetParD(6, truth.z);
    Refuses(p.get(), "Object position matching found no scale between 0.1 and 10, nothing applied");
}

TEST_F(MovingObjKindTest, PositionButtonsAndTables) {
    SolveObjectAt(2.0);
    auto p = Get(app->NewPhase(kObjPosition));
    RString n0, nt, text, want;
    app->GetTrackerName(trk[0], n0);
    app->GetTrackerName(t0, nt);
    // Camera active: one tracker becomes the target; two are refused.
    app->activeObj = cam;
    app->SetSelected(t0, 1);
    p->Clicked(2);
    EXPECT_EQ(p->GetParT(3), t0);
    app->SetSelected(t1, 1);
    p->Clicked(2);
    EXPECT_EQ(p->GetParT(3), t0);
    // Object active: its selection, however many, is stored.
    app->activeObj = moving;
    // The test hasn't deselected t0 and t1, yet the stored count is 2: camera trackers are left
    // out.
    app->SetSelected(trk[0], 1);
    app->SetSelected(trk[1], 1);
    p->Clicked(2);
    EXPECT_EQ(p->GetParNSelected(), 2);
    p->GetParS(7, text);
    want.SPrintf("2 obj trkrs, %s", static_cast<const char*>(nt));
    EXPECT_STREQ(text, want);
    // Select: only what belongs to the active object is selected.
    app->ClearSelection();
    p->Clicked(4);
    EXPECT_EQ(app->NSelected(), 2);
    app->activeObj = cam;
    p->Clicked(4);
    ASSERT_EQ(app->NSelected(), 1);
    EXPECT_EQ(app->Selected(0), t0);
    // Clears the target only; the two stored object trackers remain, as the text below shows.
    p->Clicked(5);
    EXPECT_EQ(p->GetParT(3), -1);
    p->GetParS(7, text);
    EXPECT_STREQ(text, "2 obj trkrs, no target");

    // Axis setting 1: "Y" stores bit 4, and "Target Z" shows parameter 5 negated.
    GUITxSpec* table = nullptr;
    ASSERT_EQ(p->GetUISpec(table, 1), 13);
    Tab<GUIChoice> choices;
    ASSERT_EQ(ParseGUIChoices(table[9].config, choices), 7);
    EXPECT_EQ(std::string(choices[1].label, choices[1].labelLen), "Y");
    EXPECT_EQ(choices[1].value, 4);
    // The sign depends on both parameter and axis setting: parameter 5 flips under setting 1 but
    // not under 2.
    EXPECT_EQ(p->GetParSign(5, 1), -1.0);
    EXPECT_EQ(p->GetParSign(5, 2), 1.0);
    EXPECT_EQ(p->GetParSign(6, 0), 1.0);
}

}  // namespace
}  // namespace corvex::test
