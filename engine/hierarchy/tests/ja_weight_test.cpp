#include "engine/hierarchy/ja_weight.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/hierarchy/tests/arb_test_util.h"
#include "engine/mesh/mesh_access.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/pool_scope.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using arbtest::Pose;
using corvex::test::PoolScope;

class JAWeightTest : public corvex::test::FreshSceneTest {
protected:
    Pint Child(Pint parent, const Vector& offset) {
        const Pint o = app->NewObj(1);
        app->SetObjArbParent(o, parent);
        app->SetObjArbPivot(o, Pose(offset.x, offset.y, offset.z, 0, 0, 0));
        return o;
    }
    Mint MeshOf(Pint owner, const std::vector<Vector>& v, const std::vector<Face>& f) {
        const Mint m = app->NewMesh();
        for (size_t i = 0; i < v.size(); i++) app->SetMeshVertex(m, int(i), v[i]);
        for (size_t i = 0; i < f.size(); i++) app->SetMeshFace(m, int(i), f[i]);
        if (owner >= 0) app->SetMeshObject(m, owner);
        return m;
    }
    // Object o's stored weight at vertex v (1 for a listed vertex without a
    // weight list), 0 when not listed.
    float W(Pint o, int v) {
        const int i = app->FindObjArbVert(o, v);
        if (i < 0) return 0;
        return app->NObjArbWeights(o) ? app->GetObjArbVertWei(o, i) : 1.0f;
    }
    // Mesh object R at the origin with one mesh-less, childless child A one
    // unit up.
    void RootAndA() {
        r = app->NewObj(1);
        a = Child(r, Vector(0, 1, 0));
    }
    // Two rows of vertices (x = -0.1, 0.1) at each y, triangulated between
    // neighbouring rows with every edge visible.
    Mint Strip(Pint owner, const std::vector<double>& ys) {
        std::vector<Vector> v;
        std::vector<Face> f;
        for (double y : ys) {
            v.push_back(Vector(-0.1, y, 0));
            v.push_back(Vector(0.1, y, 0));
        }
        for (int k = 0; k + 1 < int(ys.size()); k++) {
            const int p = 2 * k;
            f.push_back(Face{7, p, p + 1, p + 2});
            f.push_back(Face{7, p + 1, p + 3, p + 2});
        }
        return MeshOf(owner, v, f);
    }
    Pint r = -1, a = -1;
};

TEST_F(JAWeightTest, SkeletonAndClosestBoneTieRules) {
    RootAndA();
    const Mint m = MeshOf(r, {{0, 0.5, 0.2}, {0, 1, 0}, {0, 1.5, 0}}, {});
    JAWeight gen(app, m, 0);
    gen.Run();
    ASSERT_EQ(gen.NObject(), 2);
    EXPECT_EQ(gen.Object(0), r);
    EXPECT_EQ(gen.Object(1), a);
    ASSERT_EQ(gen.NBone(), 2);
    const JAWBone& seg = gen.Bone(0);
    EXPECT_FALSE(seg.point);
    EXPECT_EQ(seg.slot, 0);
    EXPECT_EQ(seg.depth, 0);
    EXPECT_EQ(seg.end.y, 1.0);
    EXPECT_EQ(seg.length, 1.0);
    EXPECT_EQ(seg.direction.y, 1.0);
    const JAWBone& pt = gen.Bone(1);
    EXPECT_TRUE(pt.point);
    EXPECT_EQ(pt.slot, 1);
    EXPECT_EQ(pt.depth, 1);
    EXPECT_EQ(pt.start.y, 1.0);
    // 0.2 from the segment's inside goes to R; at distance 0 and 0.5 from
    // both, the deeper A wins.
    EXPECT_EQ(gen.Closest(0), 0);
    EXPECT_EQ(gen.Closest(1), 1);
    EXPECT_EQ(gen.Closest(2), 1);
    EXPECT_EQ(W(r, 0), 1.0f);
    EXPECT_EQ(W(r, 1), 0.0f);
    EXPECT_EQ(W(a, 1), 1.0f);
    EXPECT_EQ(W(a, 2), 1.0f);
    EXPECT_EQ(app->IsObjArbMeshStamp(a, m), 1);

    // At equal depth an inside projection beats an end-clamped one, else the
    // bone met first wins. B is listed before A' (lower index), both carry
    // meshes of their own, so only R's two segments are bones.
    const Pint root = app->NewObj(1);
    const Pint b = Child(root, Vector(1, 0, 0));
    const Pint a2 = Child(root, Vector(0, 2, 0));
    MeshOf(b, {{0, 0, 0}}, {});
    MeshOf(a2, {{0, 0, 0}}, {});
    // (1, 1, 0): 1 from A's segment inside, 1 from B's clamped end (1, 0, 0).
    // (-1, 0, 0): 1 from both, both clamped at the origin.
    const Mint m2 = MeshOf(root, {{1, 1, 0}, {-1, 0, 0}}, {});
    JAWeight tie(app, m2, 0);
    tie.Run();
    ASSERT_EQ(tie.NBone(), 2);
    ASSERT_EQ(tie.NObject(), 1);
    EXPECT_EQ(tie.Bone(0).end.x, 1.0);
    EXPECT_EQ(tie.Closest(0), 1);
    EXPECT_EQ(tie.Closest(1), 0);
    // The children with their own meshes receive nothing.
    EXPECT_EQ(app->NObjArbVertIdxs(b), 0);
    EXPECT_EQ(app->NObjArbVertIdxs(a2), 0);
    EXPECT_EQ(W(root, 0), 1.0f);
}

TEST_F(JAWeightTest, ChildlessObjectIsOnePointBoneAndMeshWithoutObjectChangesNothing) {
    const Pint o = app->NewObj(1);
    const Mint m = MeshOf(o, {{3, 0, 0}, {0, 4, 0}, {0, 0, 5}}, {{7, 0, 1, 2}});
    app->AutoGenerateArbWeights(m, 2);
    ASSERT_EQ(app->NObjArbVertIdxs(o), 3);
    for (int v = 0; v < 3; v++) EXPECT_EQ(W(o, v), 1.0f);
    JAWeight gen(app, m, 2);
    gen.Run();
    ASSERT_EQ(gen.NBone(), 1);
    EXPECT_TRUE(gen.Bone(0).point);
    EXPECT_EQ(Length(gen.Bone(0).start), 0.0);

    // A world mesh: an object whose data are stamped for it keeps them.
    const Mint world = MeshOf(-1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{7, 0, 1, 2}});
    const Pint keeper = app->NewObj(1);
    const char sel[3] = {0, 1, 0};
    const float w[3] = {0, 0.5f, 0};
    app->UpdateObjArbVFData(keeper, world, sel, w);
    app->AutoGenerateArbWeights(world, 1);
    ASSERT_EQ(app->NObjArbVertIdxs(keeper), 1);
    EXPECT_EQ(W(keeper, 1), 0.5f);
    // A handle that names no mesh is refused without harm.
    app->AutoGenerateArbWeights(app->NMesh(), 1);
    app->AutoGenerateArbWeights(-1, 1);
}

TEST_F(JAWeightTest, RingsSpreadWeightWithLinearFalloff) {
    RootAndA();
    // Rows at y 0 and 0.5 are R's (inside its segment), rows at 1 and 1.5 A's
    // (at y = 1 equally near both, A is deeper).
    const Mint m = Strip(r, {0, 0.5, 1, 1.5});
    struct Case {
        int rings;
        float r0, a0;  // row 0
        float r1, a1;  // row 1
    } cases[] = {
        {0, 1, 0, 1, 0},
        {1, 1, 0, 0.5f, 0.5f},  // w[0] = w[1] = 1
        // w = 1, 1, 0.5: row 0 reaches A at ring 2.
        {2, float(1 / 1.5), float(0.5 / 1.5), 0.5f, 0.5f},
        {-3, 1, 0, 1, 0},  // no rings at all
        {1000000, 0.5f, 0.5f, 0.5f, 0.5f},
    };
    for (const Case& c : cases) {
        app->AutoGenerateArbWeights(m, c.rings);
        for (int side = 0; side < 2; side++) {
            EXPECT_NEAR(W(r, side), c.r0, 1e-6) << c.rings;
            EXPECT_NEAR(W(a, side), c.a0, 1e-6) << c.rings;
            EXPECT_NEAR(W(r, 2 + side), c.r1, 1e-6) << c.rings;
            EXPECT_NEAR(W(a, 2 + side), c.a1, 1e-6) << c.rings;
        }
        for (int v = 0; v < 8; v++) EXPECT_NEAR(W(r, v) + W(a, v), 1.0, 1e-6) << c.rings << " v" << v;
    }
    // Without faces there are no edges: own closest bone only, whatever N.
    const Mint loose = MeshOf(r, {{0.1, 0.5, 0}, {0.1, 1.5, 0}}, {});
    app->AutoGenerateArbWeights(loose, 5);
    EXPECT_EQ(W(r, 0), 1.0f);
    EXPECT_EQ(W(a, 0), 0.0f);
    EXPECT_EQ(W(a, 1), 1.0f);
}

TEST_F(JAWeightTest, HiddenEdgesDoNotCarryWeight) {
    RootAndA();
    // Vertices 0, 1 and 3 are R's, 2 is A's; the two faces share the edge
    // 1-2. Vertex 1 reaches A only across that edge.
    const std::vector<Vector> v{{-0.1, 0.5, 0}, {0.1, 0.5, 0}, {-0.1, 1.5, 0}, {0.1, 0.2, 0}};
    struct Case {
        int flags0, flags1;
        float r1;
    } cases[] = {
        {7, 7, 0.5f},  // shared edge visible: R and A at rings 0 and 1
        {5, 3, 1.0f},  // hidden in both faces (bit 1 of the first, bit 2 of the second)
    };
    for (const Case& c : cases) {
        const Mint m = MeshOf(r, v, {{c.flags0, 0, 1, 2}, {c.flags1, 1, 3, 2}});
        app->AutoGenerateArbWeights(m, 1);
        EXPECT_EQ(W(r, 1), c.r1) << c.flags0;
        EXPECT_EQ(W(a, 1), 1.0f - c.r1) << c.flags0;
    }
}

TEST_F(JAWeightTest, SeamTwinsMatchAndThreadCountsAgree) {
    // A sphere (its texture seam splits vertices) under a small skeleton.
    r = app->NewObj(1);
    const Pint b1 = Child(r, Vector(0, 0.6, 0));
    const Pint b2 = Child(b1, Vector(0.3, 0.3, 0));
    const Pint b3 = Child(r, Vector(0, -0.7, 0.2));
    (void)b2, (void)b3;
    const Mint m = app->NewMesh();
    ASSERT_EQ(app->AnalyBlast(m, 3, 1), 1);
    app->SetMeshObject(m, r);
    app->SetMeshTrans(m, Pose(0.05, 0, 0, 0.3, 0.2, 0.1));
    const int n = app->NMeshVertex(m);
    ASSERT_GT(n, 50);
    auto run = [&](int threads) {
        PoolScope pool(threads);
        app->AutoGenerateArbWeights(m, 3);
        std::vector<float> all;
        for (int o = 0; o < app->NObj(); o++)
            for (int v = 0; v < n; v++) all.push_back(W(o, v));
        return all;
    };
    const std::vector<float> one = run(0);
    EXPECT_EQ(run(1), one);
    EXPECT_EQ(run(8), one);
    int* ring = nullptr;
    app->GetMeshRepeatMap(m, 0, &ring, nullptr, nullptr);
    ASSERT_NE(ring, nullptr);
    int twins = 0;
    for (int v = 0; v < n; v++) {
        if (ring[v] < 0) continue;
        twins++;
        for (int o = 0; o < app->NObj(); o++) EXPECT_EQ(W(o, v), W(o, ring[v])) << v << " obj " << o;
    }
    EXPECT_GT(twins, 0);
    int spread = 0;
    for (int v = 0; v < n; v++) {
        double sum = 0;
        int objs = 0;
        for (int o = 0; o < app->NObj(); o++) {
            sum += W(o, v);
            objs += W(o, v) > 0;
        }
        EXPECT_NEAR(sum, 1.0, 1e-5) << v;
        spread += objs > 1;
    }
    EXPECT_GT(spread, 0);
}

}  // namespace
