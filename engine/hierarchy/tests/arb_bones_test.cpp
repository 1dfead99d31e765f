/*
 * Moves the four vertices of a small mesh through hand-built element trees and compares the
 * resulting coordinates. The tests hang bones under one root with listed vertices, optional
 * weights and a fixed pose, then run a deformation pass over a copy of the rest positions.
 * ApplyBones blends nested bones by weight, ApplyOverlapping adds up whole displacements, and
 * ApplyDeformation moves a vertex part by part, from where the previous part left it. The passes
 * write into the array they are given, so a fresh Rest() is taken wherever results must not build
 * on each other.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/hierarchy/arb_element.h"
#include "engine/mesh/mesh_access.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/tracker_fixtures.h"

namespace {

Transform Move(double x, double y, double z) {
    Transform t(1.0);
    t.SetOffset(Vector(x, y, z));
    return t;
}

Transform TurnZ(double degrees) {
    Transform t;
    t.ZRot(degrees * M_PI / 180);
    return t;
}

// Vertex i rests at x = i + 1 on the x axis, so a move along y or z shows up in a coordinate that
// starts at zero. The elements are made directly and not by ArbBuild, so mesh, sharing flag and
// poses are filled in by hand.
class ArbBonesTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        mesh = app->NewMesh();
        for (int i = 0; i < 4; i++) app->SetMeshVertex(mesh, i, Vector(1 + i, 0, 0));
        root = new ArbElement(app, app->NewObj(1), nullptr);
        root->mesh = mesh;
    }
    void TearDown() override {
        // The tree was built on app and its objects, so it goes before the base class tears the
        // scene down.
        delete root;
        FreshSceneTest::TearDown();
    }

    // A bone object listing verts (weights per listed vertex, or none) under
    // parent, posed by S = N = pose (rest transforms are identities here).
    ArbElement* Bone(ArbElement* parent, const std::vector<int>& verts, const std::vector<float>& weights,
                     const Transform& pose) {
        const Pint o = app->NewObj(1);
        char sel[4] = {0, 0, 0, 0};
        float w[4] = {0, 0, 0, 0};
        // weights runs parallel to verts, but the scene call takes arrays indexed by mesh vertex:
        // verts {0, 2} with {0.25, 0.25} becomes sel 1,0,1,0 and w 0.25,0,0.25,0. Entries of verts
        // must lie in 0 to 3.
        for (size_t k = 0; k < verts.size(); k++) {
            sel[verts[k]] = 1;
            if (!weights.empty()) w[verts[k]] = weights[k];
        }
        app->UpdateObjArbVFData(o, mesh, sel, weights.empty() ? nullptr : w);
        auto* e = new ArbElement(app, o, parent);
        e->mesh = mesh;
        e->sharesParentMesh = 1;
        e->S = pose;
        e->N = pose;
        parent->AddChild(e);
        return e;
    }

    std::vector<Vector> Rest() const {
        return {Vector(1, 0, 0), Vector(2, 0, 0), Vector(3, 0, 0), Vector(4, 0, 0)};
    }

    Mint mesh = -1;
    ArbElement* root = nullptr;
};

TEST_F(ArbBonesTest, BlendedWeightsTable) {
    struct Case {
        const char* name;
        float parentWeight, childWeight;  // child < 0: no child bone
        double want;                      // x of vertex 1 (rest 2)
    } cases[] = {
        {"half alone", 0.5f, -1, 2 + 1},      // halfway to +2
        {"weight 2 alone", 2.0f, -1, 2 + 2},  // sum divided by the weight
        {"child 0.7 parent 0.6", 0.6f, 0.7f, 2 + 0.7 * 10 + 0.3 * 2},
        {"child 1 ignores parent", 0.6f, 1.0f, 2 + 10},
        {"child 0.2 parent 0.3", 0.3f, 0.2f, 2 + 0.2 * 10 + 0.3 * 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArbElement* parent = Bone(root, {1}, {c.parentWeight}, Move(2, 0, 0));
        if (c.childWeight >= 0) Bone(parent, {1}, {c.childWeight}, Move(10, 0, 0));
        std::vector<Vector> v = Rest();
        root->ApplyBones(v.data(), 4);
        EXPECT_NEAR(v[1].x, c.want, 1e-6);  // float weights
        EXPECT_EQ(v[0].x, 1);               // not listed
        for (ArbElement* k : root->children) delete k;
        // The next case reuses root, so the deleted bones must also leave its list.
        root->children.clear();
    }
}

TEST_F(ArbBonesTest, MismatchedOrMissingWeightsCountAsOne) {
    ArbElement* a = Bone(root, {0, 2}, {0.25f, 0.25f}, Move(4, 0, 0));
    app->SetObjArbVertWei(a->object, 2, 0.5f);  // three weights for two indices
    Bone(root, {3}, {}, Move(0, 5, 0));
    std::vector<Vector> v = Rest();
    root->ApplyBones(v.data(), 4);
    // With the weights ignored the full +4 applies: 1 + 4 = 5 and 3 + 4 = 7. A weight of 0.25
    // would have given 2 and 4.
    EXPECT_DOUBLE_EQ(v[0].x, 5);
    EXPECT_DOUBLE_EQ(v[2].x, 7);
    EXPECT_DOUBLE_EQ(v[3].y, 5);
}

TEST_F(ArbBonesTest, UnstampedBoneAddsNothingButItsChildrenDo) {
    ArbElement* mid = Bone(root, {0, 1}, {}, Move(100, 0, 0));
    const Mint other = app->NewMesh();
    // The stamp now names another mesh, so the bone's list no longer counts for this one and its
    // +100 must not appear.
    app->SetObjArbMeshStamp(mid->object, other);
    Bone(mid, {1}, {}, Move(0, 3, 0));
    for (int mode : {1, 2}) {
        std::vector<Vector> v = Rest();
        if (mode == 1)
            root->ApplyBones(v.data(), 4);
        else
            root->ApplyOverlapping(v.data(), 4);
        EXPECT_EQ(v[0].x, 1) << mode;
        EXPECT_EQ(v[1].x, 2) << mode;
        EXPECT_DOUBLE_EQ(v[1].y, 3) << mode;
    }
}

TEST_F(ArbBonesTest, OverlappingSumsDisplacementsRigidChains) {
    // Two parts each turn vertex 0 by 90 degrees about z.
    Bone(root, {0}, {}, TurnZ(90));
    Bone(root, {0}, {}, TurnZ(90));
    std::vector<Vector> v = Rest();
    root->ApplyOverlapping(v.data(), 4);
    // Rest (1, 0, 0) turned is (0, 1, 0): twice that displacement.
    EXPECT_NEAR(v[0].x, -1, 1e-12);
    // The absolute value accepts either direction of turn. Since x is -1 in both halves of this
    // test, y is what tells summing (2) from chaining (0).
    EXPECT_NEAR(std::fabs(v[0].y), 2, 1e-12);
    v = Rest();
    root->ApplyDeformation(2, v.data(), 4);
    // The second part turns the vertex from where the first left it.
    EXPECT_NEAR(v[0].x, -1, 1e-12);
    EXPECT_NEAR(v[0].y, 0, 1e-12);
    EXPECT_EQ(v[1].x, 2);
}

TEST_F(ArbBonesTest, RigidFlagTwoSkipsOnlyTheMeshElement) {
    char sel[4] = {0, 0, 1, 0};
    app->UpdateObjArbVFData(root->object, mesh, sel, nullptr);
    root->S = Move(0, 0, 7);
    // Vertex 2 belongs to the root and vertex 3 to the bone, so each shows separately whether its
    // element was applied.
    Bone(root, {3}, {0.5f}, Move(2, 0, 0));
    std::vector<Vector> v = Rest();
    root->ApplyDeformation(2, v.data(), 4);
    EXPECT_EQ(v[2].z, 0);
    EXPECT_DOUBLE_EQ(v[3].x, 5);  // weighted: half of the +2
    v = Rest();
    root->ApplyDeformation(0, v.data(), 4);
    EXPECT_DOUBLE_EQ(v[2].z, 7);
    EXPECT_DOUBLE_EQ(v[3].x, 5);
}

TEST_F(ArbBonesTest, HasDeformation) {
    EXPECT_EQ(root->HasDeformation(), 0);  // no children
    auto* own = new ArbElement(app, app->NewObj(1), root);
    own->mesh = app->NewMesh();
    own->sharesParentMesh = 0;
    root->AddChild(own);
    EXPECT_EQ(root->HasDeformation(), 0);  // the only child has its own mesh
    std::vector<Vector> v = Rest();
    root->ApplyBones(v.data(), 4);
    root->ApplyOverlapping(v.data(), 4);
    root->ApplyDeformation(2, v.data(), 4);
    for (int i = 0; i < 4; i++) EXPECT_EQ(v[size_t(i)].x, i + 1);
    ArbElement* bone = Bone(root, {0}, {}, Move(1, 0, 0));
    EXPECT_EQ(root->HasDeformation(), 1);
    // The bone has no children; sharing its parent's mesh is enough.
    EXPECT_EQ(bone->HasDeformation(), 1);
    ArbElement none(app, app->NewObj(1), nullptr);
    EXPECT_EQ(none.HasDeformation(), 0);
    root->FlushGMC();
}

TEST_F(ArbBonesTest, DamagedIndicesAreSkipped) {
    ArbElement* b = Bone(root, {0, 1}, {}, Move(1, 0, 0));
    // The list now holds 0 and 1000 for a mesh of four vertices. Vertex 0 still gets +1 from each
    // of the three passes, 1 to 4, while vertex 1 has dropped out of the list.
    app->SetObjArbVertIdx(b->object, 1, 1000);
    std::vector<Vector> v = Rest();
    root->ApplyBones(v.data(), 4);
    root->ApplyOverlapping(v.data(), 4);
    root->ApplyDeformation(2, v.data(), 4);
    EXPECT_DOUBLE_EQ(v[0].x, 4);
    EXPECT_EQ(v[1].x, 2);
}

TEST_F(ArbBonesTest, FloatFormsAgreeWithDouble) {
    // Vertices 1 and 2 are covered by nested bones whose weights add up to more than 1, and vertex
    // 2 by a separate bone too, so cutting and dividing of weights are compared as well as plain
    // moves.
    ArbElement* a = Bone(root, {0, 1, 2}, {0.3f, 0.8f, 1.0f}, TurnZ(30) * Move(0.5, -0.25, 2));
    Bone(a, {1, 2}, {0.4f, 0.5f}, TurnZ(-50) * Move(1, 1, 1));
    Bone(root, {2, 3}, {0.6f, 0.9f}, Move(-3, 0.1, 0.2));
    for (int mode : {0, 1, 2}) {
        std::vector<Vector> d = Rest();
        std::vector<FVectoR> f;
        for (const Vector& p : d) f.push_back(FVectoR(float(p.x), float(p.y), float(p.z)));
        if (mode == 0) {
            root->ApplyDeformation(2, d.data(), 4);
            root->ApplyDeformation(2, f.data(), 4);
        } else if (mode == 1) {
            root->ApplyBones(d.data(), 4);
            root->ApplyBones(f.data(), 4);
        } else {
            root->ApplyOverlapping(d.data(), 4);
            root->ApplyOverlapping(f.data(), 4);
        }
        for (int i = 0; i < 4; i++) {
            EXPECT_NEAR(f[size_t(i)].x, d[size_t(i)].x, 1e-5) << mode << " " << i;
            EXPECT_NEAR(f[size_t(i)].y, d[size_t(i)].y, 1e-5) << mode << " " << i;
            EXPECT_NEAR(f[size_t(i)].z, d[size_t(i)].z, 1e-5) << mode << " " << i;
        }
    }
}

}  // namespace
