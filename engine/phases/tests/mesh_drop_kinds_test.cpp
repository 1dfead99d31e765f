#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/mesh/mesh_geometry.h"
#include "engine/mesh/mesh_placement.h"
#include "engine/mesh/mesh_records.h"
#include "engine/phases/kinds/kind_phases.h"
#include "engine/phases/tests/phase_test_scene.h"
#include "engine/scene/ruid.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"

namespace corvex::test {
namespace {

constexpr int kDrop = 29, kSeed = 36;

// The camera of shot 0 looks straight down (its -Z) from (0.1 f, 0, 5); a
// square of two triangles lies on z = 0, their shared diagonal through the
// origin.
class MeshDropKindTest : public PhaseSceneTest {
protected:
    void SetUp() override {
        PhaseSceneTest::SetUp();
        for (int f = 0; f < 10; f++) {
            Transform x(1.0);
            x.SetOffset(Vector(0.1 * f, 0, 5));
            app->SetObjSolveTrans(cam, f, x, kKeySet, 0);
        }
        square = AddMesh({Vector(-10, -10, 0), Vector(10, -10, 0), Vector(10, 10, 0), Vector(-10, 10, 0)},
                         {{7, 0, 1, 2}, {7, 0, 2, 3}});
        app->messageCallback = [this](const char* text) { said.push_back(text); };
    }
    void TearDown() override {
        app->messageCallback = nullptr;
        PhaseSceneTest::TearDown();
    }
    Mint AddMesh(const std::vector<Vector>& verts, const std::vector<Face>& faces, Pint owner = -1) {
        const Mint m = app->NMesh();
        app->Sprout(kClassMesh, m);
        app->SetRUID(CreateNewRUID(), kClassMesh, m, kMeshID);
        app->SetI(owner, kClassMesh, m, kMeshObject);
        app->SetMeshScale(m, Vector(1, 1, 1));
        app->SetMeshTrans(m, Transform(1.0));
        for (size_t i = 0; i < verts.size(); i++) app->SetMeshVertex(m, static_cast<int>(i), verts[i]);
        for (size_t i = 0; i < faces.size(); i++) app->SetMeshFace(m, static_cast<int>(i), faces[i]);
        return m;
    }
    // A camera tracker seen at uv on the given frames, selected.
    TkInt Seen(const PoinT& uv, std::vector<int> frames) {
        const TkInt t = AddTestTracker(*app, cam);
        app->SetTrackerEnable(t, 0, 1);
        for (int f : frames) app->SetTrackerHistory(t, f, TrackValid, uv, 1.0, 0);
        app->SetSelected(t, 1);
        return t;
    }
    // Where the ray of uv meets z = 0 on frame f.
    Vector Expected(Phase* p, const PoinT& uv, int f) {
        double fov = 0;
        p->GetObjFOV(cam, f, fov);
        const double k = 1 / std::tan(fov / 2), aspect = p->GetShotAspect(0);
        return Vector(0.1 * f + 5 * uv.x / k, -5 * uv.y / (k * aspect), 0);
    }
    Mint square = -1;
    std::vector<std::string> said;
};

TEST_F(MeshDropKindTest, DropPutsEveryPathPointOnThePlane) {
    const std::vector<int> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const TkInt a = Seen(PoinT(0, 0), all);
    const TkInt b = Seen(PoinT(0.3, -0.2), {0, 1, 2, 3, 5, 6, 7, 8, 9});  // no valid position on 4
    const TkInt never = Seen(PoinT(0.1, 0.1), {});
    auto p = Get(app->NewPhase(kDrop));
    EXPECT_EQ(p->GetParI(1), 1);  // fill on, although the default text is "0"
    p->SetParI(1, 0);
    p->SetParM(0, square);
    ASSERT_EQ(p->RunMyself(), 1);
    for (TkInt t : {a, b}) {
        EXPECT_EQ(p->GetTrackerIsSolved(t), 2);
        for (int f = 0; f < 10; f++) {
            Vector v;
            if (t == b && f == 4) {
                EXPECT_FALSE(p->GetTrackerIndividualPath(t, f, &v));
                continue;
            }
            ASSERT_TRUE(p->GetTrackerIndividualPath(t, f, &v)) << f;
            EXPECT_NEAR(v.z, 0, 1e-9);
            const Vector want = Expected(p.get(), t == a ? PoinT(0, 0) : PoinT(0.3, -0.2), f);
            // The path is kept in floats.
            EXPECT_NEAR(v.x, want.x, 1e-5);
            EXPECT_NEAR(v.y, want.y, 1e-5);
        }
    }
    // A tracker that hit nothing stays unsolved, and the run says so.
    EXPECT_EQ(p->GetTrackerIsSolved(never), 0);
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.back(), "1 of 3 trackers missed the mesh on every frame and stay unsolved");
    // Fill on: the gap is splined.
    p->ClearSolveData();
    p->SetParI(1, 1);
    ASSERT_EQ(p->RunMyself(), 1);
    Vector v;
    ASSERT_TRUE(p->GetTrackerIndividualPath(b, 4, &v));
    EXPECT_NEAR(v.z, 0, 1e-6);
}

TEST_F(MeshDropKindTest, DropRefusalsWriteNothing) {
    const TkInt a = Seen(PoinT(0, 0), {0, 1});
    app->SetTrackerIndividualPath(a, 1, Vector(1, 2, 3), 2);
    auto p = Get(app->NewPhase(kDrop));
    EXPECT_EQ(p->RunMyself(), 0);
    EXPECT_EQ(said.back(), "No mesh to drop trackers onto");
    p->SetParM(0, square);
    EXPECT_EQ(p->GetParM(0), square);
    // A tracker of another object selected upstream: checked before any path
    // is cleared.
    const int sel = app->NewPhase(5);
    Get(sel)->SetParSelected(a, 1);
    Get(sel)->SetParSelected(t2, 1);
    ASSERT_EQ(Get(sel)->RunMyself(), 1);
    const int drop = app->NewPhase(kDrop);
    app->SetPhaseInputID(drop, 0, app->GetPhaseID(sel));
    auto q = Get(drop);
    q->SetParM(0, square);
    ASSERT_EQ(std::unique_ptr<Phase>(q->GetInput(0))->NSelected(), 2);
    EXPECT_EQ(q->RunMyself(), 0);
    EXPECT_EQ(said.back(), "Selected trackers to drop must all be on the same object");
    Vector v;
    ASSERT_TRUE(q->GetTrackerIndividualPath(a, 1, &v));
    EXPECT_EQ(v.z, 3);
    app->ClearSelection();
    EXPECT_EQ(p->RunMyself(), 0);
    EXPECT_EQ(said.back(), "No selected trackers to drop onto the mesh");
    // Upgrade of a record with only the mesh turns fill on.
    p->DelPar(1);
    EXPECT_EQ(p->Upgrade(), 1);
    EXPECT_EQ(p->GetParI(1), 1);
    EXPECT_EQ(p->Upgrade(), 0);
}

TEST_F(MeshDropKindTest, RaysMeetTheNearestFaceEdgesAndCornersIncluded) {
    auto p = Get(app->NewPhase(kDrop));
    auto* d = dynamic_cast<MeshDropPhase*>(p.get());
    ASSERT_NE(d, nullptr);
    d->MeshSetup(square, 0);
    const Vector down(0, 0, -1);
    // The shared diagonal and a shared corner count once; an outside ray misses.
    EXPECT_DOUBLE_EQ(d->MeshIntersect(Vector(0, 0, 5), down), 5);
    EXPECT_DOUBLE_EQ(d->MeshIntersect(Vector(3.3, 3.3, 5), down), 5);
    EXPECT_DOUBLE_EQ(d->MeshIntersect(Vector(-10, -10, 2), down), 2);
    EXPECT_DOUBLE_EQ(d->MeshIntersect(Vector(10, 10, 2), down), 2);
    EXPECT_EQ(d->MeshIntersect(Vector(10.5, 0, 5), down), -1.0);
    // From behind, and pointing away.
    EXPECT_DOUBLE_EQ(d->MeshIntersect(Vector(1, 2, -3), Vector(0, 0, 1)), 3);
    EXPECT_EQ(d->MeshIntersect(Vector(1, 2, 3), Vector(0, 0, 1)), -1.0);
    // Two overlapping faces: the nearer wins, in either order.
    for (int order : {0, 1}) {
        const Face lo{7, 0, 1, 2}, hi{7, 3, 4, 5};
        const Mint two = AddMesh({Vector(-1, -1, 0), Vector(2, -1, 0), Vector(-1, 2, 0), Vector(-1, -1, 1),
                                  Vector(2, -1, 1), Vector(-1, 2, 1)},
                                 order ? std::vector<Face>{hi, lo} : std::vector<Face>{lo, hi});
        d->MeshSetup(two, 0);
        EXPECT_DOUBLE_EQ(d->MeshIntersect(Vector(0, 0, 5), down), 4);
        EXPECT_DOUBLE_EQ(d->MeshIntersect(Vector(0, 0, -5), Vector(0, 0, 1)), 5);
    }
    // No faces: no hit.
    d->MeshSetup(AddMesh({}, {}), 0);
    EXPECT_EQ(d->MeshIntersect(Vector(0, 0, 5), down), -1.0);
}

TEST_F(MeshDropKindTest, AMeshOnAMovingObjectFollowsIt) {
    for (int f = 0; f < 10; f++) {
        Transform o;
        o.ZRot(0.2 * f);
        o.SetOffset(Vector(0, 0, 0.5 * f));
        app->SetObjSolveTrans(moving, f, o, kKeySet, 0);
    }
    const Mint held = AddMesh({Vector(-1, 0, 0), Vector(1, 0, 0), Vector(0, 0, 1)}, {{7, 0, 1, 2}}, moving);
    Transform own(1.0);
    own.SetOffset(Vector(0, 2, 0));
    app->SetMeshTrans(held, own);
    app->SetMeshScale(held, Vector(2, 1, 1));
    auto p = Get(app->NewPhase(kDrop));
    auto* d = dynamic_cast<MeshDropPhase*>(p.get());
    for (int far : {0, 1}) {
        app->SetI(far, kClassMesh, held, 50);
        for (int f : {0, 3, 7}) {
            SCOPED_TRACE(far * 100 + f);
            Transform mine, theirs;
            d->GetMeshNetTrans(held, f, mine);
            app->GetMeshNetTrans(held, f, theirs);
            for (int i = 0; i < 3; i++) {
                EXPECT_NEAR(mine.t[i], theirs.t[i], 1e-12);
                for (int j = 0; j < 3; j++) EXPECT_NEAR(mine.r[i][j], theirs.r[i][j], 1e-12);
            }
            // The triangle's scaled corner (2, 0, 0) in mesh space, seen from
            // just off it along the mesh's -Y.
            d->MeshSetup(held, f);
            const Vector target = Vector(1.5, 0, 0.25) * mine;
            const Vector along = MapNoTrans(Vector(0, 1, 0), mine);
            EXPECT_NEAR(d->MeshIntersect(target - along * 3, along), 3, 1e-9);
        }
    }
}

TEST_F(MeshDropKindTest, SeedFromMeshSeedsOnlyTheHits) {
    const TkInt a = Seen(PoinT(0.2, 0.1), {2, 3});
    const TkInt miss = Seen(PoinT(0, 0), {3});  // no valid position on frame 2
    auto p = Get(app->NewPhase(kSeed));
    // Trackers selected upstream: their object solves from seed points, even before a run.
    EXPECT_EQ(p->GetSolverMode(cam), 4);
    EXPECT_EQ(p->GetSolverMode(moving), app->GetSolverMode(moving));
    p->SetParM(0, square);
    p->SetParI(1, 10);
    EXPECT_EQ(p->RunMyself(), 0);
    EXPECT_EQ(said.back(), "Selected frame is not in the range of the shot");
    p->SetParI(1, 2);
    p->SetParI(2, 1);
    p->SetParI(3, 1);
    ASSERT_EQ(p->RunMyself(), 1);
    EXPECT_EQ(said.back(), "1 of 2 trackers missed the mesh on frame 2 and get no seed");
    const Vector want = Expected(p.get(), PoinT(0.2, 0.1), 2);
    const Vector seed = p->GetTrackerSeedPos(a);
    // Image positions are kept in floats.
    EXPECT_NEAR(seed.x, want.x, 1e-7);
    EXPECT_NEAR(seed.y, want.y, 1e-7);
    EXPECT_NEAR(seed.z, 0, 1e-12);
    EXPECT_EQ(p->GetTrackerAxisLock(a), 7);
    EXPECT_EQ(p->GetTrackerIsSolved(a), 1);
    EXPECT_EQ(p->GetTrackerSolvePos(a), seed);
    EXPECT_EQ(p->GetTrackerIsSeed(a), 1);
    EXPECT_EQ(p->GetTrackerIsPegged(a), 1);
    // The miss keeps what the input reports.
    EXPECT_EQ(p->GetTrackerIsSeed(miss), app->GetTrackerIsSeed(miss));
    EXPECT_EQ(p->GetTrackerIsPegged(miss), app->GetTrackerIsPegged(miss));
    EXPECT_EQ(p->GetTrackerIsSolved(miss), app->GetTrackerIsSolved(miss));
    EXPECT_EQ(p->GetTrackerAxisLock(miss), app->GetTrackerAxisLock(miss));
    // Not pegged when asked not to.
    p->SetParI(2, 0);
    EXPECT_EQ(p->GetTrackerIsPegged(a), app->GetTrackerIsPegged(a));
    app->curFrame = 6;
    p->Clicked(0);
    EXPECT_EQ(p->GetParI(1), 6);
}

}  // namespace
}  // namespace corvex::test
