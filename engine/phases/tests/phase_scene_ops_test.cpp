// Phases alongside the scene's own operations: saving and reopening,
// deleting shots, objects and trackers, and whole-scene transforms.

#include <gtest/gtest.h>

#include <cmath>

#include "engine/phases/base_phase.h"
#include "engine/phases/phase_access.h"
#include "engine/phases/regular_phases.h"
#include "engine/phases/tests/phase_test_scene.h"
#include "engine/scene/key_accessor.h"
#include "engine/scene/scene_transform.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/testsupport.h"

namespace corvex::test {
namespace {

using PhaseSceneOpsTest = PhaseSceneTest;

// Phase b takes a as its input, and the overrides are split between the two records. After the
// reload they are all read through b, so the test needs the input link restored as well as each
// record's own stored values. The text dump then compares the whole scene, which covers what the
// single reads leave out.
TEST_F(PhaseSceneOpsTest, AGraphSurvivesSavingAndReopening) {
    int a = NewPlainPhase(), b = app->NewPhase(24);
    ASSERT_EQ(app->SetPhaseInputID(b, 0, app->GetPhaseID(a)), 1);
    app->SetRootPhase(b);
    app->SetPhaseSel(a, 1);
    app->SetPhaseNote(b, "keep");
    {
        // Both views live only to the end of this block, so they are gone before the app they came
        // from is deleted.
        auto pa = Get(a), pb = Get(b);
        pa->SetShotRate(0, 25);
        pa->SetTrackerSolvePos(t1, Vector(7, 8, 9), 1);
        pa->SetSelected(t0, 1);
        HexKey k{};
        k.v[2] = 5;
        k.flag = kKeySet;
        pa->SetObjHex(moving, 3, k, kPathSolved);
        pb->SetMainObj(moving);
        pb->SetParI(0, 1);
        pb->SetParD(1, 2.5);
        // Parameter 2 is animated from 4.0 and then given 8.0 at frame 6, so after the reload
        // frame 0 must still read 4.0 and frame 6 must read 8.0.
        pb->AnimPar(2, 4.0);
        pb->SetParA(2, 6, 8.0);
        pb->SetParSelected(t2, 1);
    }
    const std::string before = Dump();
    TempDir dir;
    std::string path = dir.file("graph.cxi");
    ASSERT_EQ(app->SaveLevel(path.c_str(), 6), 1);
    // The fixture's own pointer moves to a new instance, so Get, Dump and TearDown work on the
    // loaded scene from here on. The indices a, b, moving and t0 to t2 are plain numbers and are
    // used again, which holds only if loading keeps the numbering.
    delete app;
    app = new CvxI(1);
    ASSERT_EQ(app->Load(path.c_str()), 1);
    // Runs before the dumps are compared, so an upgrade that altered a graph just saved would show
    // up there too.
    EXPECT_EQ(app->UpgradePhases(), 0);
    EXPECT_EQ(Dump(), before);

    ASSERT_EQ(app->NPhase(), 2);
    EXPECT_EQ(app->GetRootPhase(), b);
    EXPECT_EQ(app->GetPhaseInputIndex(b, 0), a);
    EXPECT_EQ(app->IsPhaseSel(a), 1);
    auto pb = Get(b);
    EXPECT_EQ(pb->GetKind(), 24);
    // The rate, the solve position, the selection and the path key were stored on a; b has no
    // value of its own for them and passes on its input's.
    EXPECT_EQ(pb->GetShotRate(0), 25);
    EXPECT_EQ(pb->GetTrackerSolvePos(t1).z, 9);
    EXPECT_EQ(pb->IsSelected(t0), 1);
    EXPECT_EQ(pb->IsSelected(t1), 0);
    HexKey k{};
    EXPECT_EQ(pb->GetObjHex(moving, 3, k, kPathSolved), kKeySet);
    EXPECT_EQ(k.v[2], 5);
    EXPECT_EQ(pb->MainObj(), moving);
    EXPECT_EQ(pb->GetParI(0), 1);
    EXPECT_EQ(pb->GetParD(1), 2.5);
    EXPECT_EQ(pb->GetParA(2, 6), 8.0);
    EXPECT_EQ(pb->GetParA(2, 0), 4.0);
    EXPECT_EQ(pb->GetParSelected(0), t2);
}

// Overrides stay with their items when earlier items are deleted, even
// when nothing was stored for the deleted item itself.
TEST_F(PhaseSceneOpsTest, OverridesFollowTheRenumberedObjects) {
    app->activeObj = cam;
    Pint other = app->NewObj(1);
    int p = NewPlainPhase();
    // One override sits after the object to be deleted and has to move down with its item; the
    // other is on the camera, whose index stays as it was. Nothing is stored for the deleted
    // object itself.
    Get(p)->SetObjDistort(other, 0.5);
    Get(p)->SetSolverStartFrame(cam, 3);
    RUID otherId = app->GetObjID(other);
    Pint victim = moving;
    ASSERT_LT(victim, other);
    ASSERT_EQ(app->DeleteObj(victim), 1);
    // The index held in other is out of date after the deletion, so the object is found again by
    // its id, one place lower.
    Pint now = app->FindObj(otherId);
    ASSERT_EQ(now, other - 1);
    auto ph = Get(p);
    EXPECT_EQ(ph->GetObjDistort(now), 0.5);
    EXPECT_EQ(app->GetRUID(kClassPhase, p, kColObjMark, now), otherId);
    EXPECT_EQ(ph->GetSolverStartFrame(cam), 3);
}

// Deleting t0 moves t2 down by one, and its stored error of 4.0 has to be found at the new index.
TEST_F(PhaseSceneOpsTest, OverridesFollowTheRenumberedTrackers) {
    int p = NewPlainPhase();
    Get(p)->SetTrackerError(t2, 4.0);
    Get(p)->SetSelected(t0, 1);
    RUID id2 = app->GetTrackerID(t2);
    Tab<int> gone;
    gone.Append(1, &t0);
    app->DeleteSelectedTrackers(&gone);
    TkInt now = app->FindIndexByRUID(id2, kClassTracker, kTkID);
    ASSERT_EQ(now, t2 - 1);
    auto ph = Get(p);
    EXPECT_EQ(ph->GetTrackerError(now), 4.0);
    // The record holds no error for the tracker now at index 0, so the read must fall through to
    // the scene. A column left unshifted could give a stale value here.
    EXPECT_EQ(ph->GetTrackerError(0), app->GetTrackerError(0));
    EXPECT_EQ(ph->NSelected(), 0);  // the deleted tracker left the selection
}

// Each new camera brings its own shot, so cam1 has shot 1 and cam2 shot 2. Deleting cam1 takes its
// shot along, and the rate of 48 stored for shot 2 must then be read at shot 1, under the same
// shot id. The camera is renumbered as well, hence the search by its id.
TEST_F(PhaseSceneOpsTest, OverridesFollowTheRenumberedShots) {
    Pint cam1 = app->NewCamera();
    Pint cam2 = app->NewCamera();
    ShInt s2 = app->GetObjShot(cam2);
    ASSERT_EQ(s2, 2);
    RUID shotId = app->GetShotID(s2), camId = app->GetObjID(cam2);
    int p = NewPlainPhase();
    Get(p)->SetShotRate(s2, 48);
    ASSERT_EQ(app->DeleteObj(cam1), 1);
    ShInt now = app->GetObjShot(app->FindObj(camId));
    ASSERT_EQ(now, 1);
    EXPECT_EQ(app->GetShotID(now), shotId);
    EXPECT_EQ(Get(p)->GetShotRate(now), 48);
    EXPECT_EQ(app->GetRUID(kClassPhase, p, kColShotMark, now), shotId);
}

// Keys of a solved camera path and solved trackers on the camera.
void SolveScene(CvxI& app, Pint cam) {
    // The offset at frame f is (f, 2f, 1), so frame 4 lies at (4, 8, 1); the stored-phase test
    // below works out its expected values from this.
    for (int f = 0; f < 10; f++) {
        Transform x(1.0);
        x.ZRot(0.05 * f);
        x.SetOffset(Vector(f, 2 * f, 1));
        app.SetObjSolveTrans(cam, f, x, kKeySet, 0);
    }
}

// Two copies of one scene get the same transform, one through the scene's own call and the other
// through a pass-through view, and must end up equal. The copy is made by saving and loading
// before either is transformed, so both start from the same values, including the individual path
// position given to t1.
TEST_F(PhaseSceneOpsTest, TransformThroughAViewMatchesTheSceneTransform) {
    SolveScene(*app, cam);
    app->SetTrackerIndividualPath(t1, 1, Vector(1, 0, 0), 2);
    TempDir dir;
    std::string path = dir.file("twin.cxi");
    ASSERT_EQ(app->SaveLevel(path.c_str(), 6), 1);
    CvxI* twin = new CvxI(1);
    ASSERT_EQ(twin->Load(path.c_str()), 1);

    Transform T(1.0);
    T.XRot(0.3);
    T.SetOffset(Vector(1, -2, 0.5));
    const double s = 1.5;
    app->ApplyTransform(cam, 0, s, T, 0, 0);
    std::unique_ptr<Phase> pass(NewPassThru(twin));
    EXPECT_EQ(pass->ApplyTransform(cam, 0, s, T, 0), 0);

    for (int f = 0; f < 10; f++) {
        Transform x, y;
        int tx = 0, ty = 0;
        app->GetObjSolveTrans(cam, f, x, &tx);
        twin->GetObjSolveTrans(cam, f, y, &ty);
        EXPECT_EQ(tx, ty);
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(x.t[i], y.t[i], 1e-9) << f;
            for (int j = 0; j < 3; j++) EXPECT_NEAR(x.r[i][j], y.r[i][j], 1e-9) << f;
        }
    }
    // Only the camera's trackers are compared, as the camera is the object transformed; t2 belongs
    // to the moving object.
    for (TkInt t : {t0, t1}) {
        Vector a = app->GetTrackerSolvePos(t), b = twin->GetTrackerSolvePos(t);
        EXPECT_NEAR(a.x, b.x, 1e-9);
        EXPECT_NEAR(a.y, b.y, 1e-9);
        EXPECT_NEAR(a.z, b.z, 1e-9);
    }
    Vector pa, pb;
    app->GetTrackerIndividualPath(t1, 1, &pa);
    twin->GetTrackerIndividualPath(t1, 1, &pb);
    EXPECT_NEAR(pa.y, pb.y, 1e-5);
    delete twin;
}

// The same operation on a stored record must land in that record alone: reads through the phase
// show the moved values while the scene keeps its old ones.
TEST_F(PhaseSceneOpsTest, TransformThroughAStoredPhaseLeavesTheScene) {
    SolveScene(*app, cam);
    int p = NewPlainPhase();
    // Commits the solved path and the new record, so that the Cancel at the end undoes just the
    // transform and the dump taken here is the state it returns to.
    app->Accept("Build");
    app->FlushUndo();
    const std::string before = Dump();
    Transform T(1.0);
    T.SetOffset(Vector(0, 0, 10));
    auto ph = Get(p);
    ph->ApplyTransform(cam, -1, 2.0, T, 6);
    Vector moved = ph->GetTrackerSolvePos(t0);
    // Scale comes before offset: (1, 2, 3) times 2 plus (0, 0, 10) is (2, 4, 16). The other order
    // would give a z of 26.
    EXPECT_NEAR(moved.x, 2, 1e-12);
    EXPECT_NEAR(moved.y, 4, 1e-12);
    EXPECT_NEAR(moved.z, 16, 1e-12);
    Transform x;
    ph->GetObjSolveTrans(cam, 4, x, nullptr);
    // Frame 4 of the path was at (4, 8, 1), so x becomes 8 and z becomes 2 * 1 + 10 = 12.
    EXPECT_NEAR(x.t[0], 8, 1e-9);
    EXPECT_NEAR(x.t[2], 12, 1e-9);
    // The scene itself keeps its values; only the phase record changed.
    EXPECT_EQ(app->GetTrackerSolvePos(t0).z, 3);
    // The record's changes were still pending, so cancelling them must restore the dump exactly.
    app->Cancel();
    EXPECT_EQ(Dump(), before);
}

// IndirectFrom follows the links of an object's trackers to the object they lead to. Both trackers
// of cam1 link to trackers on cam, so the answer is cam, whether the scene or a leaf view is
// asked.
TEST_F(PhaseSceneOpsTest, IndirectSourceSeesTheViewsLinks) {
    Pint cam1 = app->NewCamera();
    TkInt u = AddTestTracker(*app, cam1), v = AddTestTracker(*app, cam1);
    app->SetTrackerLink(u, t0);
    app->SetTrackerLink(v, t1);
    std::unique_ptr<Phase> leaf(NewLeafPhase(app));
    EXPECT_EQ(leaf->IndirectFrom(cam1), cam);
    EXPECT_EQ(leaf->IndirectFrom(cam1), app->IndirectFrom(cam1));
    int p = NewPlainPhase();
    Get(p)->SetTrackerLink(v, t2);  // now one link leads to the moving object
    // The record overrides the link of v alone; that of u still comes from the scene and leads to
    // cam. The two links now lead to different objects, which gives -1, while the scene's own
    // answer stays cam.
    EXPECT_EQ(Get(p)->IndirectFrom(cam1), -1);
    EXPECT_EQ(app->IndirectFrom(cam1), cam);
}

}  // namespace
}  // namespace corvex::test
