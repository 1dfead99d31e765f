#include <gtest/gtest.h>

#include <memory>

#include "engine/mesh/mesh_access.h"
#include "engine/scene/object_solver.h"
#include "engine/scene/thing.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/tracker_fixtures.h"

namespace {

class ArbEntryTest : public corvex::test::FreshSceneTest {
protected:
    // Root o carrying mesh m of four vertices (scale 1, 2, 1), bone b below
    // it without a mesh.
    void SetUp() override {
        FreshSceneTest::SetUp();
        o = app->NewObj(1);
        b = app->NewObj(1);
        app->SetObjArbParent(b, o);
        m = app->NewMesh();
        const Vector v[4] = {{0, 0, 0}, {4, 0, 0}, {0, 2, 0}, {0, 0, 8}};
        for (int i = 0; i < 4; i++) app->SetMeshVertex(m, i, v[i]);
        app->SetMeshFace(m, 0, Face{7, 0, 1, 2});
        app->SetMeshScale(m, Vector(1, 2, 1));
        app->SetMeshObject(m, o);
    }
    static void ExpectVec(const Vector& got, const Vector& want) {
        EXPECT_NEAR(got.x, want.x, 1e-12);
        EXPECT_NEAR(got.y, want.y, 1e-12);
        EXPECT_NEAR(got.z, want.z, 1e-12);
    }
    Pint o = -1, b = -1;
    Mint m = -1;
};

TEST_F(ArbEntryTest, BaseMeshIsTheStampedOneElseTheNearestShownMeshUpTheHierarchy) {
    EXPECT_EQ(app->GetObjArbBaseMesh(o), m);
    // Nothing stamped, no mesh of its own: the parent's shown mesh.
    EXPECT_EQ(app->GetObjArbBaseMesh(b), m);
    app->SetMeshShow(m, 0);
    EXPECT_EQ(app->GetObjArbBaseMesh(b), -1);
    const Mint own = app->NewMesh();
    app->SetMeshVertex(own, 0, Vector(1, 1, 1));
    app->SetMeshObject(own, b);
    EXPECT_EQ(app->GetObjArbBaseMesh(b), own);
    // Data stamped for the hidden mesh win.
    const char sel[4] = {1, 0, 0, 0};
    app->UpdateObjArbVFData(b, m, sel, nullptr);
    EXPECT_EQ(app->GetObjArbBaseMesh(b), m);
    EXPECT_EQ(app->GetObjArbBaseMesh(app->NObj()), -1);
}

TEST_F(ArbEntryTest, CentreOfGravity) {
    const Pint lone = app->NewObj(1);
    ExpectVec(app->GetObjArbCOG(lone, 0), Vector(0, 0, 0));
    // The mesh is o's own: every vertex, scaled.
    ExpectVec(app->GetObjArbCOG(o, 3), Vector(1, 1, 2));
    // b's weights: 0.25 on (4, 0, 0), 0.75 on (0, 4, 0).
    const char sel[4] = {0, 1, 1, 0};
    const float w[4] = {0, 0.25f, 0.75f, 0};
    app->UpdateObjArbVFData(b, m, sel, w);
    ExpectVec(app->GetObjArbCOG(b, 0), Vector(1, 3, 0));
    // Listed without weights: the plain mean of the listed vertices.
    app->UpdateObjArbVFData(b, m, sel, nullptr);
    ExpectVec(app->GetObjArbCOG(b, 0), Vector(2, 2, 0));
    // Zero weights leave the sum undivided.
    const float zero[4] = {0, 0, 0, 0};
    app->UpdateObjArbVFData(b, m, sel, zero);
    ExpectVec(app->GetObjArbCOG(b, 0), Vector(0, 0, 0));
    // The mesh gains a vertex: the stamp fails, so every vertex counts.
    app->UpdateObjArbVFData(b, m, sel, w);
    app->SetMeshVertex(m, 4, Vector(1, 0.5, 0));
    ExpectVec(app->GetObjArbCOG(b, 0), Vector(1, 1, 1.6));
}

// A new hierarchy object: a root under the shot's camera (a camera parent is
// no hierarchy parent), fixed by a key at its frame, position limits of the
// camera's world size, stamped with its mesh and selected when asked.
TEST_F(ArbEntryTest, NewArbObjects) {
    const ShInt shot = app->GetObjShot(cam);
    const Pint a = app->NewArb(shot, 12, cam, -1, 0);
    ASSERT_GE(a, 0);
    EXPECT_EQ(app->GetObjArbParent(a), -1);
    EXPECT_EQ(app->GetObjParent(a), cam);
    EXPECT_EQ(app->GetObjShot(a), shot);
    EXPECT_EQ(app->IsArbObject(a), 1);
    EXPECT_EQ(app->GetObjArbMeshStamp(a), -1);
    EXPECT_EQ(app->IsObjArbKeyFrame(a, 12), 1);
    EXPECT_EQ(app->IsObjArbKeyFrame(a, 11), 0);
    const double s = app->GetObjWorldSize(cam);
    for (int c = 0; c < 6; c++) EXPECT_EQ(app->GetObjArbLock(a, c, 12), 0.0) << c;
    for (int c = 0; c < 3; c++) {
        EXPECT_EQ(app->GetObjArbMin(a, c), -s);
        EXPECT_EQ(app->GetObjArbMax(a, c), s);
    }
    // The rotation limits keep the defaults a new object has.
    const Pint plain = app->NewObj(1);
    for (int c = 3; c < 6; c++) EXPECT_EQ(app->GetObjArbMax(a, c), app->GetObjArbMax(plain, c));

    const Pint child = app->NewArb(shot, 3, a, m, 1);
    EXPECT_EQ(app->GetObjArbParent(child), a);
    EXPECT_EQ(app->GetObjArbMeshStamp(child), m);
    std::unique_ptr<Thing> sel(app->SelectedThing());
    ASSERT_TRUE(sel);
    EXPECT_EQ(sel->Kind(), kThingMovingObject);
    EXPECT_EQ(sel->Oidx(), child);
    EXPECT_NE(app->GetObjColor(a), app->GetObjColor(child));
}

TEST_F(ArbEntryTest, ArbRelatedMeshes) {
    // m hangs on o, whose child b has no mesh: a bone.
    EXPECT_EQ(app->IsArbRelated(m), 1);
    EXPECT_EQ(app->IsDeformed(m), 1);
    EXPECT_EQ(app->IsArbRelated(-1), 0);
    const Mint loose = app->NewMesh();
    EXPECT_EQ(app->IsArbRelated(loose), 0);
    // An ordinary object whose hierarchy child carries its own mesh: neither.
    const Mint own = app->NewMesh();
    app->SetMeshObject(own, b);
    EXPECT_EQ(app->IsArbRelated(m), 0);
    EXPECT_EQ(app->IsDeformed(m), 0);
    // A hierarchy object's mesh is related all the same.
    app->SetSolverMode(o, kSolverArbo);
    EXPECT_EQ(app->IsArbRelated(m), 1);
    EXPECT_EQ(app->IsDeformed(m), 0);
}

}  // namespace
