// Hierarchy tracking on rendered footage of a jointed object: a textured box
// on a hierarchy root whose upper part is moved by a mesh-less bone child
// (testsupport/jointed_box.h), tracked by JogArbTrack from its key at frame 0.

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "engine/hierarchy/arb_element.h"
#include "engine/hierarchy/arb_solver.h"
#include "engine/mesh/gl_mesh_cache.h"
#include "engine/mesh/mesh_geometry.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/jointed_box.h"
#include "testsupport/pool_scope.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace arb_bone_footage_test {

class ArbBoneFootageTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        const std::string err = box.Build(*app, cam, dir.path(), 3, 480, 270);
        ASSERT_EQ(err, "");
    }
    double WorldSize() { return app->GetObjWorldSize(cam); }

    corvex::test::TempDir dir;
    corvex::shotkit::JointedBox box;
};

TEST_F(ArbBoneFootageTest, JogArbTrackFollowsTheRootAndTheBone) {
    // Before tracking the start is off by more than the bounds below.
    EXPECT_GT(box.RootError(2), 0.01 * WorldSize());
    EXPECT_GT(box.BendError(2), 0.5);
    // The third run's pool of 8 runs after a pool of 1 was built: per-thread
    // scratch must follow the running pool, not the last one built.
    std::vector<Transform> poses[3];
    int run = 0;
    for (int threads : {1, 8, -8}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        corvex::test::PoolScope pool(std::abs(threads));
        if (threads < 0) corvex::test::PoolScope smaller(1);
        box.Forget();
        box.Track();
        for (int f = 1; f < box.count; f++) {
            EXPECT_LT(box.RootError(f), 0.01 * WorldSize()) << f;
            EXPECT_LT(box.BendError(f), 0.5) << f;
            const double e = app->GetObjArbFrameError(box.root, f);
            EXPECT_GE(e, 0) << f;
            EXPECT_LT(e, 1) << f;
            poses[run].push_back(app->GetObjTrans(box.root, f));
            poses[run].push_back(app->GetObjTrans(box.bone, f));
        }
        run++;
    }
    for (int r : {1, 2}) {
        ASSERT_EQ(poses[0].size(), poses[r].size());
        for (size_t i = 0; i < poses[0].size(); i++)
            EXPECT_TRUE(poses[0][i] == poses[r][i]) << r << ": " << i;
    }

    // The mesh cache poses the deformed mesh: its vertices at frame 1 are the
    // bone-moved ones, not the stored rest positions.
    box.PutTruth(1);
    app->FlushGMC(box.mesh);
    GMCache* cache = app->GetGMCache(box.mesh, 1);
    ASSERT_NE(cache, nullptr);
    cache->LoadVertices(0);
    ASSERT_EQ(cache->nVerts, int(box.rest.size()));
    double far = 0, near = 0;
    for (int i = 0; i < cache->nVerts; i++) {
        const Vector got = cache->Vtx(i);
        near = std::max(near, Length(got - box.posedAt[1][size_t(i)]));
        far = std::max(far, Length(got - box.rest[size_t(i)]));
    }
    EXPECT_LT(near, 1e-5);
    EXPECT_GT(far, 0.02);
}

// The deformed mesh's cache follows its bones: a pose written at the frame
// it serves (by hand, a script, a solve) and a bone that stops or starts
// deforming the mesh are what it serves next, with no flush by the writer.
TEST_F(ArbBoneFootageTest, TheDeformedMeshCacheFollowsPoseEdits) {
    const size_t n = box.rest.size();
    auto off = [&](int f, const std::vector<Vector>& want) {
        GMCache* cache = app->GetGMCache(box.mesh, f);
        if (!cache) return 1e30;
        cache->LoadVertices(0);
        if (size_t(cache->nVerts) != n) return 1e30;
        double d = 0;
        for (size_t i = 0; i < n; i++) d = std::max(d, Length(cache->Vtx(int(i)) - want[i]));
        return d;
    };
    box.Forget();
    app->FlushGMC(box.mesh);
    const double bent = off(1, box.posedAt[1]);
    ASSERT_GT(bent, 0.02);  // the forgotten pose is not the truth
    box.PutTruth(1);
    EXPECT_LT(off(1, box.posedAt[1]), 1e-5) << "pose written at the served frame";
    box.Forget();
    EXPECT_NEAR(off(1, box.posedAt[1]), bent, 1e-9) << "and written back";

    // A mesh hung on the bone makes it an ordinary child: the box is then
    // not deformed, and is again once that mesh goes.
    box.PutTruth(1);
    ASSERT_LT(off(1, box.posedAt[1]), 1e-5);
    const Mint own = app->NewMesh();
    app->SetMeshObject(own, box.bone);
    ASSERT_EQ(app->IsDeformed(box.mesh), 0);
    std::vector<Vector> rest(n);
    for (size_t i = 0; i < n; i++) rest[i] = Mul(box.rest[i], app->GetMeshScale(box.mesh));
    EXPECT_LT(off(1, rest), 1e-5) << "no longer deformed";
    app->KillMesh(own);
    ASSERT_EQ(app->IsDeformed(box.mesh), 1);
    EXPECT_LT(off(1, box.posedAt[1]), 1e-5) << "deformed again";
}

// A bone that affects its parent is solved together with it, from the
// parent: one step moves both.
TEST_F(ArbBoneFootageTest, ABoneAffectingItsParentSolvesWithIt) {
    for (int f = 0; f < box.count; f++) app->SetObjArbAffectParent(box.bone, f, 1);
    ArbElement* top = nullptr;
    ArbElement* e = ArbBuild(app, box.bone, &top);
    ASSERT_NE(e, nullptr);
    {
        ArbSolver s(e, 1, 1, 1);
        EXPECT_EQ(s.firstSolved, 0);
        ASSERT_EQ(s.elemCount, 2);
        EXPECT_EQ(s.elems[0]->object, box.root);
        EXPECT_EQ(s.varCount, 9);  // the root's six, the bone's three turns
    }
    delete top;
    box.Track();
    for (int f = 1; f < box.count; f++) {
        EXPECT_LT(box.RootError(f), 0.01 * WorldSize()) << f;
        EXPECT_LT(box.BendError(f), 0.5) << f;
        // The frame's error is the group's, kept on its first element.
        EXPECT_GE(app->GetObjArbFrameError(box.root, f), 0);
        EXPECT_EQ(app->GetObjArbFrameError(box.bone, f), 0);
    }
}

// A finished (done) object keeps its tracking result: tracking its parent
// solved it again with the parent and wrote over it (here a pose set by
// hand), though tracking it directly is refused. The finished bone is left
// as it is, what hangs below it is still tracked against it, and a bone that
// affects a finished parent is not solved either, as the parent is not.
TEST_F(ArbBoneFootageTest, AFinishedObjectKeepsItsResultWhenItsHierarchyIsTracked) {
    box.Track();
    const int f = 2;
    const Transform hand =
        corvex::shotkit::JointedBox::Pose(Vector(0.09, 0, 0), Vector(0, 0, 0)) * box.BoneTruth(f);
    app->SetObjSolveTrans(box.bone, f, hand, 2, 0);
    const Transform kept = app->GetObjTrans(box.bone, f);
    const float boneError = app->GetObjArbFrameError(box.bone, f);
    // Below the bone hangs a part held at its pivot (every channel locked).
    const Pint tip = app->NewArb(box.shot, 0, box.bone, -1, 0);
    const Transform tipPivot = corvex::shotkit::JointedBox::Pose(Vector(0, 0, 0), Vector(0, 1.2, 0));
    app->SetObjArbPivot(tip, tipPivot);
    app->SetObjArbDone(box.bone, 1);

    EXPECT_EQ(app->ArbSolve(box.bone, f, 0, 1), 0);
    EXPECT_EQ(app->ArbSolve(box.root, f, 0, 1), 1);
    EXPECT_LT(box.RootError(f), 0.01 * WorldSize());
    EXPECT_TRUE(app->GetObjTrans(box.bone, f) == kept);
    EXPECT_EQ(app->GetObjArbFrameError(box.bone, f), boneError);
    const Transform tipAt = app->GetObjTrans(tip, f), want = tipPivot * kept;
    for (int i = 0; i < 3; i++) EXPECT_NEAR(tipAt.t[i], want.t[i], 1e-9) << i;

    // The root finished, the bone affecting it: the group is not solved.
    app->SetObjArbDone(box.bone, 0);
    app->SetObjArbDone(box.root, 1);
    app->SetObjArbAffectParent(box.bone, f, 1);
    const Transform root = app->GetObjTrans(box.root, f);
    EXPECT_EQ(app->ArbSolve(box.bone, f, 0, 1), 0);
    EXPECT_TRUE(app->GetObjTrans(box.root, f) == root);
    EXPECT_TRUE(app->GetObjTrans(box.bone, f) == kept);
}

}  // namespace arb_bone_footage_test
