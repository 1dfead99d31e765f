// One phase graph holding every kind, built on a shot-kit scene, saved and
// reopened, then run from its root: the kinds work together on one scene
// and the graph survives the file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/library_phase.h"
#include "engine/mesh/mesh_geometry.h"
#include "engine/mesh/mesh_placement.h"
#include "engine/mesh/mesh_records.h"
#include "engine/phases/phase.h"
#include "engine/phases/phase_access.h"
#include "engine/phases/phase_factory.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/shot_kit_test.h"
#include "testsupport/stereo_rig.h"
#include "testsupport/testsupport.h"

namespace corvex::test {
namespace {

using shotkit::MovingObject;
using shotkit::ShotKitOptions;

constexpr int kEveryViewShift = 51;

class EveryKindGraphTest : public ShotKitSceneTest {
protected:
    void SetUp() override {
        ShotKitSceneTest::SetUp();
        // A stereo pair (for the stereo kinds) whose left eye also sees a
        // moving object.
        shotkit::StereoRigOptions rig = shotkit::StereoRigShot(30, 24, 0);
        MovingObject m;
        m.points = 16;
        m.halfSize = Vector{0.4, 0.4, 0.4};
        m.start = Vector{-0.3, 0, 0.2};
        m.end = Vector{0.3, 0.2, 0.2};
        m.spinDeg = Vector{0, 0, 30};
        rig.shot.objects.push_back(m);
        std::string error;
        ASSERT_EQ(shotkit::BuildStereoRig(*app, rig, truth, &error), 1) << error;
        camera = truth.cameras[0].object;
        object = truth.objects[0].object;
        for (const auto& t : truth.trackers) {
            if (t.camera == 0) (t.owner < 0 ? worldTrk : objectTrk).push_back(t.tracker);
        }
        app->activeObj = camera;
        app->activeShot = truth.cameras[0].shot;
        // A ground plane well beyond the points, for the mesh kinds.
        mesh = app->NMesh();
        app->Sprout(kClassMesh, mesh);
        app->SetRUID(CreateNewRUID(), kClassMesh, mesh, kMeshID);
        app->SetI(-1, kClassMesh, mesh, kMeshObject);
        app->SetMeshScale(mesh, Vector(1, 1, 1));
        app->SetMeshTrans(mesh, Transform(1.0));
        const Vector v[4] = {Vector(-1000, -1000, -1), Vector(1000, -1000, -1), Vector(1000, 1000, -1),
                             Vector(-1000, 1000, -1)};
        for (int i = 0; i < 4; i++) app->SetMeshVertex(mesh, i, v[i]);
        app->SetMeshFace(mesh, 0, {7, 0, 1, 2});
        app->SetMeshFace(mesh, 1, {7, 0, 2, 3});
    }
    std::unique_ptr<Phase> Get(int i) { return std::unique_ptr<Phase>(app->GetPhase(i)); }
    // A new record of kind fed on slot 0 by from (none when -1).
    int Add(int kind, int from) {
        const int i = app->NewPhase(kind);
        EXPECT_GE(i, 0) << kind;
        if (from >= 0) app->SetPhaseInputID(i, PhaseChainSlot(kind), app->GetPhaseID(from));
        return i;
    }
    // What each kind needs to run successfully here.
    void Configure(int kind, int i, bool forMesh) {
        auto p = Get(i);
        switch (kind) {
            case 5:
                p->SetParSelected(worldTrk[forMesh ? 10 : 0], 1);
                p->SetParSelected(worldTrk[forMesh ? 11 : 1], 1);
                break;
            case 27:
            case 28:
                p->SetMainObj(object);
                for (int k = 0; k < 4; k++) p->SetParSelected(objectTrk[k], 1);
                break;
            case 29:
            case 36:
                p->SetParM(0, mesh);
                break;
            case 39:
                p->SetParSelected(worldTrk[2], 1);
                break;
            case 40:
                p->SetParSelected(worldTrk[3], 1);
                p->SetParSelected(worldTrk[4], 1);
                break;
            case 41:
            case 42:
            case 44:
                p->SetParSelected(worldTrk[5], 1);
                p->SetParSelected(worldTrk[6], 1);
                break;
            default:
                break;
        }
    }

    Pint camera = -1, object = -1;
    Mint mesh = -1;
    std::vector<TkInt> worldTrk, objectTrk;
};

TEST_F(EveryKindGraphTest, AGraphOfEveryKindSurvivesTheFileAndRunsFromItsRoot) {
    // Clean Start and Set Solver Mode lead into the solve; the other setting
    // kinds follow it, where their defaults cannot starve it of trackers.
    std::vector<int> order = {2, 3};
    order.push_back(1);
    order.push_back(kLibCorvexSolverKind);
    // The kinds that run part of a solve, while every tracker is still usable.
    for (int k : {11, 21, 23}) order.push_back(k);
    for (int k = 1; k <= 52; k++) {
        bool seen = k == kEveryViewShift || k == 29 || k == 36;
        for (int b : order) seen = seen || b == k;
        if (!seen) order.push_back(k);
    }
    // The mesh kinds last, on a selection of their own: a dropped tracker is
    // no longer solved for the kinds that measure from solved trackers.
    for (int k : {5, 29, 36}) order.push_back(k);
    std::vector<int> chain;
    int solve = -1;
    for (int kind : order) {
        const int i = Add(kind, chain.empty() ? -1 : chain.back());
        Configure(kind, i, chain.size() + 3 >= order.size());
        if (kind == 1) solve = i;
        chain.push_back(i);
    }
    // The extra inputs of the multi-input kinds: the solve's result.
    for (int i : chain) {
        const int kind = app->GetPhaseKind(i);
        if (kind == 17 || kind == 25 || kind == 26) app->SetPhaseInputID(i, 1, app->GetPhaseID(solve));
        if (kind == 35) app->SetPhaseInputID(i, 0, app->GetPhaseID(solve));
    }
    const int root = chain.back();
    app->SetRootPhase(root);
    // ViewShift's run belongs to the view-shifting subsystem, not in this
    // build: it is fed by the root, which never reaches it.
    const int viewShift = Add(kEveryViewShift, root);
    ASSERT_EQ(app->PhaseUsedByRoot(viewShift), 0);
    const int records = app->NPhase();
    ASSERT_EQ(records, 54);  // kinds 1 to 52, the library solver, a second Select Trackers

    TempDir dir;
    app->fileName = dir.file("every_kind.cxi").c_str();
    ASSERT_EQ(app->PerformSave(0), 1);
    ASSERT_EQ(app->PerformOpen(dir.file("every_kind.cxi").c_str(), 0), 1);
    ASSERT_EQ(app->NPhase(), records);
    std::vector<int> kinds;
    for (int i = 0; i < records; i++) kinds.push_back(app->GetPhaseKind(i));
    for (int k = -1; k <= 52; k++) {
        if (k == 0) continue;
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), k), kinds.end()) << k;
    }
    ASSERT_EQ(app->GetRootPhase(), root);

    const int r = Solve();
    EXPECT_EQ(r, 1) << Log();
    for (int i = 0; i < records; i++) {
        if (i == viewShift) continue;
        EXPECT_EQ(app->HasPhaseBeenRun(i), 1) << i << " kind " << app->GetPhaseKind(i);
    }
    EXPECT_NE(Log().find("Solved all phases from root."), std::string::npos) << Log();
    // Asked directly, ViewShift refuses rather than pretending to render.
    EXPECT_EQ(app->HasPhaseBeenRun(viewShift), 0);
    EXPECT_EQ(Get(viewShift)->RunMyself(), 0);
}

}  // namespace
}  // namespace corvex::test
