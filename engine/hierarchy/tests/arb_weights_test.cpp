#include "engine/hierarchy/arb_weights.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/mesh/mesh_access.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/tracker_fixtures.h"

namespace {

TEST(NormalizeBoneWeights, Table) {
    struct Case {
        std::vector<float> in, want;
        int corrected;
    } cases[] = {
        {{0.3f, 0.3f, 0.3f}, {0.4f, 0.3f, 0.3f}, 1},
        {{0.2f, 0.7f, 0.7f}, {0.0f, 0.5f, 0.5f}, 1},
        {{0.999995f}, {1.0f}, 0},
        {{0.5f, 0.000005f, 0.5f}, {0.5f, 0.0f, 0.5f}, 0},
        {{0.9f, 0.3f}, {0.7f, 0.3f}, 1},
        {{0.0f, 0.0f}, {1.0f, 0.0f}, 1},
    };
    for (const Case& c : cases) {
        std::vector<float> w = c.in;
        EXPECT_EQ(NormalizeBoneWeights(w.data(), int(w.size()), 1), c.corrected);
        for (size_t i = 0; i < w.size(); i++) EXPECT_NEAR(w[i], c.want[i], 1e-6) << c.in[0] << " #" << i;
    }
    // Strided: only every third value is touched.
    float s[6] = {0.3f, 9, 9, 0.3f, 9, 9};
    NormalizeBoneWeights(s, 2, 3);
    EXPECT_NEAR(s[0], 0.7f, 1e-6);
    EXPECT_EQ(s[1], 9);
}

class ArbWeightsTest : public corvex::test::FreshSceneTest {
protected:
    // A mesh of three vertices carried by a root object.
    void SetUp() override {
        FreshSceneTest::SetUp();
        root = app->NewObj(1);
        mesh = app->NewMesh();
        for (int i = 0; i < 3; i++) app->SetMeshVertex(mesh, i, Vector(i, 0, 0));
        app->SetMeshFace(mesh, 0, Face{7, 0, 1, 2});
        app->SetMeshObject(mesh, root);
    }
    Pint Bone(Pint parent, const std::vector<float>& w) {
        Pint o = app->NewObj(1);
        app->SetObjArbParent(o, parent);
        std::vector<char> sel(w.size());
        for (size_t i = 0; i < w.size(); i++) sel[i] = w[i] > 0;
        app->UpdateObjArbVFData(o, mesh, sel.data(), w.data());
        return o;
    }
    std::vector<float> Net(int v) {
        Tab<Pint> objs;
        Tab<float> ws;
        app->GetMeshNetVertexWeights(mesh, v, objs, ws);
        return std::vector<float>(ws.begin(), ws.end());
    }
    Pint root = -1;
    Mint mesh = -1;
};

TEST_F(ArbWeightsTest, NetWeightsInEachMode) {
    const Pint a = Bone(root, {0.75f, 0.25f, 0});
    const Pint b = Bone(root, {0.75f, 0, 0});
    (void)a, (void)b;
    // Mode 1: children over one are scaled to share it, the root gets none.
    app->SetObjArbFancyBones(root, 1);
    std::vector<float> n = Net(0);
    ASSERT_EQ(n.size(), 3u);
    EXPECT_NEAR(n[0], 0.5f, 1e-6);
    EXPECT_NEAR(n[1], 0.5f, 1e-6);
    EXPECT_NEAR(n[2], 0.0f, 1e-6);  // the root comes last (post-order)
    // Mode 0 at vertex 1: only a holds it, with 0.25.
    app->SetObjArbFancyBones(root, 0);
    n = Net(1);
    ASSERT_EQ(n.size(), 3u);
    EXPECT_NEAR(n[0], 0.75f, 1e-6);
    EXPECT_NEAR(n[1], 0.25f, 1e-6);
    EXPECT_NEAR(n[2], 0.0f, 1e-6);
    // Mode 2: shares normalised through the root first.
    app->SetObjArbFancyBones(root, 2);
    n = Net(1);
    EXPECT_NEAR(n[0], 0.75f, 1e-6);
    EXPECT_NEAR(n[1], 0.25f, 1e-6);
    EXPECT_EQ(Net(2)[0], 1.0f);
    // No object: nothing.
    Tab<Pint> objs;
    Tab<float> ws;
    EXPECT_EQ(app->GetMeshNetVertexWeights(app->NewMesh(), 0, objs, ws), 0);
}

TEST_F(ArbWeightsTest, CheckerConvertsNestedWeightsToOwnShares) {
    const Pint parent = Bone(root, {1.0f, 1.0f, 0});
    const Pint child = Bone(parent, {0.4f, 0, 0});
    app->SetObjArbFancyBones(root, 1);
    app->SetObjArbDone(child, 1);
    EXPECT_GE(app->CheckArbMeshWeights(mesh, 1), 0);
    // Parent 1.0 with child 0.4: the parent's own share is 0.6.
    ASSERT_GE(app->FindObjArbVert(parent, 0), 0);
    EXPECT_NEAR(app->GetObjArbVertWei(parent, app->FindObjArbVert(parent, 0)), 0.6f, 1e-6);
    EXPECT_NEAR(app->GetObjArbVertWei(child, app->FindObjArbVert(child, 0)), 0.4f, 1e-6);
    // Every object is in mode 2, the done one too, and stays done.
    for (Pint o : {root, parent, child}) EXPECT_EQ(app->GetObjArbFancyBones(o), 2);
    EXPECT_EQ(app->GetObjArbDone(child), 1);
    // Each vertex's shares sum to one.
    for (int v = 0; v < 3; v++) {
        double sum = 0;
        for (float w : Net(v)) sum += w;
        EXPECT_NEAR(sum, 1.0, 1e-6) << v;
    }
}

// The conversion an open makes of an older mode keeps what each object
// gets of every vertex: the net weights before, in the older mode, are the
// shares after, in mode 2.
TEST_F(ArbWeightsTest, ConversionKeepsEachObjectsShareOfEveryVertex) {
    struct Case {
        const char* what;
        int mode;
        bool nested;  // the second bone hangs from the first, else from the root
        std::vector<float> first, second;
    } cases[] = {
        {"in turn, a chain", 0, true, {0.5f, 1.0f, 0}, {0.5f, 0.25f, 0}},
        {"in turn, siblings", 0, false, {0.5f, 0.75f, 0}, {0.5f, 0.5f, 0}},
        {"nested, a chain", 1, true, {1.0f, 0.8f, 0}, {0.4f, 0.3f, 0}},
        {"nested, siblings", 1, false, {0.5f, 0.25f, 0}, {0.25f, 0.25f, 0}},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!first) {
            TearDown();
            SetUp();
        }
        first = false;
        const Pint a = Bone(root, c.first);
        const Pint b = Bone(c.nested ? a : root, c.second);
        app->SetObjArbFancyBones(root, c.mode);
        auto shares = [&](int v) {
            Tab<Pint> objs;
            Tab<float> ws;
            app->GetMeshNetVertexWeights(mesh, v, objs, ws);
            std::vector<float> by(3, 0);
            for (int i = 0; i < objs.Count(); i++) by[objs[i] == root ? 0 : objs[i] == a ? 1 : 2] = ws[i];
            return by;
        };
        std::vector<std::vector<float>> before;
        for (int v = 0; v < 3; v++) before.push_back(shares(v));
        EXPECT_GE(app->CheckArbMeshWeights(mesh, 1), 0);
        ASSERT_EQ(app->GetObjArbFancyBones(root), 2);
        (void)b;
        for (int v = 0; v < 3; v++) {
            const std::vector<float> after = shares(v);
            for (int o = 0; o < 3; o++)
                EXPECT_NEAR(after[o], before[v][o], 1e-6) << "vertex " << v << " object " << o;
        }
    }
}

TEST_F(ArbWeightsTest, NothingToBalanceGivesMinusOne) {
    EXPECT_EQ(app->CheckArbMeshWeights(mesh, 0), -1);
    // A child carrying a mesh of its own is not part of this mesh's balance.
    const Pint c = Bone(root, {0.5f, 0, 0});
    app->SetMeshObject(app->NewMesh(), c);
    EXPECT_EQ(app->CheckArbMeshWeights(mesh, 0), -1);
    EXPECT_EQ(app->CheckArbMeshWeights(app->NewMesh(), 0), -1);
}

}  // namespace
