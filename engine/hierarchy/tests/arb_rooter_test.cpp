/*
 * Tests changes to a whole object hierarchy: making another object the root, scaling a tree,
 * renumbering per-vertex data after vertices are deleted, and drawing object colours. The
 * fixture's chain A -> B -> X with one mesh serves the first two, and Accum multiplies pivots up
 * to the root so that places can be compared before and after. Re-rooting and scaling are expected
 * to be all or nothing, so a locked or done part must leave the tree as it was. The vertex tests
 * build their own objects and meshes and follow indices through the old-to-new map.
 */
#include "engine/hierarchy/arb_rooter.h"

#include <gtest/gtest.h>

#include "engine/hierarchy/tests/arb_test_util.h"
#include "engine/mesh/mesh_access.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using arbtest::ExpectXf;
using arbtest::Pose;

class ArbRooterTest : public corvex::test::FreshSceneTest {
protected:
    // A -> B -> X with pivots, A carrying one mesh.
    void Chain() {
        // Each call makes new objects and a new mesh and overwrites the members, so a test may
        // call it again without clearing locks set on the earlier chain.
        a = app->NewObj(1);
        b = app->NewObj(1);
        x = app->NewObj(1);
        app->SetObjArbParent(b, a);
        app->SetObjArbParent(x, b);
        app->SetObjArbPivot(a, Pose(1, 0, 2, 0.1, 0.2, 0));
        app->SetObjArbPivot(b, Pose(0, 1, 0, 0, 0.3, -0.2));
        app->SetObjArbPivot(x, Pose(0.5, 0, 0, 0.4, 0, 0.1));
        mesh = app->NewMesh();
        app->SetMeshObject(mesh, a);
        app->SetMeshTrans(mesh, Pose(0, 0, 3, 0, 0, 0.7));
    }
    // Accumulated pivots down from the root.
    Transform Accum(Pint o) {
        // Points are row vectors here, so the object's own pivot stands leftmost and each parent
        // is multiplied on the right: for x the product is pivot(x) * pivot(b) * pivot(a). The
        // loop ends at the root, whose parent is -1.
        Transform t = app->GetObjArbPivot(o);
        for (Pint p = app->GetObjArbParent(o); p >= 0; p = app->GetObjArbParent(p))
            t = t * app->GetObjArbPivot(p);
        return t;
    }
    Pint a = -1, b = -1, x = -1;
    Mint mesh = -1;
};

TEST_F(ArbRooterTest, ReRootingReversesTheChainAndKeepsTheMeshInPlace) {
    Chain();
    const Transform ta = Accum(a), tb = Accum(b), tx = Accum(x);
    // A mesh's place is its own transform times the accumulated pivot of its object. This product
    // has to survive the move to another object.
    const Transform meshPlace = app->GetMeshTrans(mesh) * ta;
    ASSERT_EQ(app->ArbReRoot(x), 1);
    EXPECT_EQ(app->GetObjArbParent(x), -1);
    EXPECT_EQ(app->GetObjArbParent(b), x);
    EXPECT_EQ(app->GetObjArbParent(a), b);
    ExpectXf(Accum(x), tx, 1e-9);
    // A pivot is the joint to the parent. Once reversed, b joins x at the joint x used to have, so
    // b accumulates to the old tx and its own pivot becomes the identity. In the same way a takes
    // over b's old joint, tb.
    ExpectXf(Accum(b), tx, 1e-9);
    ExpectXf(Accum(a), tb, 1e-9);
    EXPECT_EQ(app->GetMeshObject(mesh), x);
    // The mesh now belongs to x, so its own transform must have changed to make up for the
    // different accumulated pivot.
    ExpectXf(app->GetMeshTrans(mesh) * Accum(x), meshPlace, 1e-9);
    // At the root already: nothing changes.
    ASSERT_EQ(app->ArbReRoot(x), 1);
    EXPECT_EQ(app->GetObjArbParent(x), -1);
}

TEST_F(ArbRooterTest, TwoMeshesStayWithTheOldRoot) {
    Chain();
    const Mint second = app->NewMesh();
    // With a second mesh on the root neither one is handed to the new root, but the chain itself
    // is still reversed.
    app->SetMeshObject(second, a);
    ASSERT_EQ(app->ArbReRoot(x), 1);
    EXPECT_EQ(app->GetMeshObject(mesh), a);
    EXPECT_EQ(app->GetMeshObject(second), a);
    EXPECT_EQ(app->GetObjArbParent(x), -1);
}

TEST_F(ArbRooterTest, ALockedPartRefusesTheWholeReRootingAndUndoIsOneStep) {
    for (int lockMesh : {0, 1}) {
        Chain();
        if (lockMesh)
            app->SetMeshLock(mesh, 1);
        else
            app->SetObjArbDone(b, 1);
        // Kept to show that a refusal leaves no half-reversed chain: the comparison below uses
        // tolerance 0, so even a recomputed pivot with rounding error would fail.
        const Transform pb = app->GetObjArbPivot(b);
        EXPECT_EQ(app->ArbReRoot(x), 0);
        EXPECT_EQ(app->GetObjArbParent(x), b);
        EXPECT_EQ(app->GetObjArbParent(b), a);
        EXPECT_EQ(app->GetObjArbParent(a), -1);
        ExpectXf(app->GetObjArbPivot(b), pb, 0);
        EXPECT_EQ(app->GetMeshObject(mesh), a);
    }
    // Unlocked, the whole re-rooting undoes in one step.
    app->Begin();
    Chain();
    // The chain is accepted as a step of its own. The single undo below then takes back the
    // re-rooting alone and leaves the objects in the scene.
    app->Accept("Chain");
    const Transform pa = app->GetObjArbPivot(a);
    app->Begin();
    ASSERT_EQ(app->ArbReRoot(x), 1);
    app->Accept("Re-root");
    app->UndoScene(0);
    EXPECT_EQ(app->GetObjArbParent(x), b);
    EXPECT_EQ(app->GetObjArbParent(a), -1);
    EXPECT_EQ(app->GetMeshObject(mesh), a);
    ExpectXf(app->GetObjArbPivot(a), pa, 0);
}

TEST_F(ArbRooterTest, ScalingDoublesOffsetsPositionLocksAndMeshes) {
    Chain();
    // Lock 1 holds an offset and must double from 3 to 6, while lock 4 is not a length and must
    // stay at 0.5.
    app->SetObjArbLock(b, 1, 4, 3.0);
    app->SetObjArbLock(b, 4, 4, 0.5);
    app->SetMeshScale(mesh, Vector(1, 2, 3));
    const Transform pb = app->GetObjArbPivot(b);
    ASSERT_EQ(app->ArbScaleTree(a, 2), 1);
    // Scaling changes the offset part of a pivot only. The rotation is copied from pb unchanged,
    // and the comparison covers both.
    Transform want = pb;
    for (double& t : want.t) t *= 2;
    ExpectXf(app->GetObjArbPivot(b), want, 1e-12);
    EXPECT_DOUBLE_EQ(app->GetObjArbLock(b, 1, 4), 6.0);
    EXPECT_DOUBLE_EQ(app->GetObjArbLock(b, 4, 4), 0.5);
    // The mesh sat at z = 3, so it moves to 6. Its rotation entries stay, and the size goes into
    // the mesh scale, where 1 and 3 become 2 and 6.
    EXPECT_DOUBLE_EQ(app->GetMeshTrans(mesh).t[2], 6.0);
    EXPECT_DOUBLE_EQ(app->GetMeshTrans(mesh).r[0][0], Pose(0, 0, 3, 0, 0, 0.7).r[0][0]);
    const Vector s = app->GetMeshScale(mesh);
    EXPECT_DOUBLE_EQ(s.x, 2);
    EXPECT_DOUBLE_EQ(s.z, 6);
    // A done object anywhere below refuses the whole scaling.
    app->SetObjArbDone(x, 1);
    // x lies two levels below a. If the tree were scaled before the flag was found, b's offset
    // would be four times the original instead of twice.
    EXPECT_EQ(app->ArbScaleTree(a, 2), 0);
    ExpectXf(app->GetObjArbPivot(b), want, 1e-12);
}

TEST_F(ArbRooterTest, DeletedVertexRenumbersPerVertexData) {
    const Pint o = app->NewObj(1);
    const Pint bone = app->NewObj(1);
    app->SetObjArbParent(bone, o);
    const Mint m = app->NewMesh();
    for (int i = 0; i < 4; i++) app->SetMeshVertex(m, i, Vector(i, i % 2, 0));
    app->SetMeshObject(m, o);
    const char sel[4] = {0, 1, 0, 1};
    const float w[4] = {0, 0.25f, 0, 0.75f};
    // The bone holds vertices 1 and 3 with weights 0.25 and 0.75. The marks are on 0, which is
    // about to go, and on 3, which must be renumbered.
    app->UpdateObjArbVFData(bone, m, sel, w);
    app->SetObjArbDontTrack(bone, 0, 0);
    app->SetObjArbDontTrack(bone, 1, 3);
    // The mesh loses vertex 0.
    Tab<int> map;
    // The map is indexed by old vertex and gives the new index, with -1 for a deleted vertex: 0
    // goes, 1 becomes 0, 2 becomes 1 and 3 becomes 2.
    for (int v : {-1, 0, 1, 2}) map.Append(v);
    // The mesh is compacted by hand to agree with the map: positions shift down by one, then the
    // surplus last entry, index 3, is deleted. The renumbering can so be tested apart from the
    // mesh's own deletion code.
    for (int i = 0; i < 3; i++) app->SetMeshVertex(m, i, Vector(i + 1, (i + 1) % 2, 0));
    app->Delete(1, kClassMesh, m, kMeshAttrVertices, 3);
    ASSERT_EQ(app->NMeshVertex(m), 3);
    // The call names the mesh's object o, yet the data checked belongs to its child bone. Members
    // 1 and 3 become 0 and 2, the mark on 0 disappears and the mark on 3 moves to 2.
    app->DeleteObjVertexFromMap(o, m, map);
    ASSERT_EQ(app->NObjArbVertIdxs(bone), 2);
    EXPECT_EQ(app->GetObjArbVertIdx(bone, 0), 0);
    EXPECT_EQ(app->GetObjArbVertIdx(bone, 1), 2);
    EXPECT_FLOAT_EQ(app->GetObjArbVertWei(bone, 0), 0.25f);
    EXPECT_FLOAT_EQ(app->GetObjArbVertWei(bone, 1), 0.75f);
    ASSERT_EQ(app->NObjArbDontTrack(bone), 1);
    EXPECT_EQ(app->GetObjArbDontTrack(bone, 0), 2);
    EXPECT_EQ(app->IsObjArbMeshStamp(bone, m), 1);
}

TEST_F(ArbRooterTest, DeletingVerticesOfOneMeshLeavesDataKeptForAnother) {
    // A root with two meshes; one bone holds data on each. Deleting vertex 1
    // of the first renumbers that bone only.
    const Pint root = app->NewObj(1), onA = app->NewObj(1), onB = app->NewObj(1);
    app->SetObjArbParent(onA, root);
    app->SetObjArbParent(onB, root);
    auto quad = [&] {
        const Mint m = app->NewMesh();
        for (int i = 0; i < 4; i++) app->SetMeshVertex(m, i, Vector(i % 2, i / 2, 0));
        app->SetMeshFace(m, 0, Face{7, 0, 1, 2});
        app->SetMeshFace(m, 1, Face{7, 1, 2, 3});
        app->SetMeshObject(m, root);
        return m;
    };
    // These locals hide the fixture's a and b: here they are meshes, not objects.
    const Mint a = quad(), b = quad();
    const char sel[4] = {0, 1, 1, 1};
    const float w[4] = {0, 0.25f, 0.5f, 0.75f};
    app->UpdateObjArbVFData(onA, a, sel, w);
    app->UpdateObjArbVFData(onB, b, sel, w);
    // On mesh b the mark sits on vertex 1, the index deleted from mesh a. Applying a's map to onB
    // by mistake would lose that mark.
    app->SetObjArbDontTrack(onA, 0, 3);
    app->SetObjArbDontTrack(onB, 0, 1);
    app->SetSelMeshVtx(a, 1, 1);
    app->DeleteSelectedVertices(a);
    ASSERT_EQ(app->NMeshVertex(a), 3);

    // Members were 1, 2 and 3. Vertex 1 is gone, and 2 and 3 move down to 1 and 2 with their
    // weights, so 0.75 is now at position 1.
    ASSERT_EQ(app->NObjArbVertIdxs(onA), 2);
    EXPECT_EQ(app->GetObjArbVertIdx(onA, 0), 1);
    EXPECT_EQ(app->GetObjArbVertIdx(onA, 1), 2);
    EXPECT_FLOAT_EQ(app->GetObjArbVertWei(onA, 1), 0.75f);
    ASSERT_EQ(app->NObjArbDontTrack(onA), 1);
    EXPECT_EQ(app->GetObjArbDontTrack(onA, 0), 2);
    EXPECT_EQ(app->GetObjArbMeshStamp(onA), a);

    ASSERT_EQ(app->NObjArbVertIdxs(onB), 3);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(app->GetObjArbVertIdx(onB, i), i + 1);
        EXPECT_FLOAT_EQ(app->GetObjArbVertWei(onB, i), w[i + 1]);
    }
    // Of the two faces only (1, 2, 3) has all its corners among the members; (0, 1, 2) contains
    // the unselected vertex 0.
    EXPECT_EQ(app->NObjArbFaceIdxs(onB), 1);
    ASSERT_EQ(app->NObjArbDontTrack(onB), 1);
    EXPECT_EQ(app->GetObjArbDontTrack(onB, 0), 1);
    EXPECT_EQ(app->GetObjArbMeshStamp(onB), b);
}

TEST(ArbRandomColor, WalksTheHueCircle) {
    // Counter values 305, 546, 211, 452: the first four of a fresh process.
    // New hierarchy objects take colours too, so walk to the first: the
    // stride of 241 visits all 576 steps.
    const int want[4][3] = {{63, 142, 176}, {225, 63, 93}, {63, 236, 82}, {131, 63, 187}};
    // Red goes in the lowest byte, then green, then blue.
    auto colour = [](const int* rgb) { return rgb[0] | rgb[1] << 8 | rgb[2] << 16; };
    // The call that matches has already used up the first colour, so the comparison below goes on
    // with want[1]. The bound ends the loop if the colour does not turn up in a full circle.
    int steps = 0;
    while (ArbRandomColor() != colour(want[0]) && steps < 576) steps++;
    ASSERT_LT(steps, 576);
    for (int i = 1; i < 4; i++) EXPECT_EQ(ArbRandomColor(), colour(want[i]));
}

}  // namespace
