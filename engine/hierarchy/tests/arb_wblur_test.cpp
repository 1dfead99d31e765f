/*
 * Runs the weight blur on small strip meshes and compares the stored weights with hand-computed
 * averages. A test stores weights per object, then the shared Blur helper derives the repeat map
 * and edge table from the mesh and hands them to ArbWBlur with a selection, per-vertex amounts, a
 * strength and a ring count. Results are read back from the scene rather than from the blur
 * object, so the write-back is tested too. The later tests cover thread count, open transactions
 * and calls that have nothing to change.
 */
#include "engine/hierarchy/arb_wblur.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/hierarchy/tests/arb_test_util.h"
#include "engine/mesh/mesh_access.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/pool_scope.h"
#include "testsupport/tracker_fixtures.h"

namespace {

class ArbWBlurTest : public arbtest::WeightsTest {
protected:
    // A strip of n vertices along x, faces between neighbours whose edge
    // i to i + 2 is hidden: the rings of vertex i are its index neighbours.
    Mint Strip(int n) {
        const Mint m = app->NewMesh();
        // The alternating y keeps three consecutive vertices off one line, so the faces have area.
        for (int i = 0; i < n; i++) app->SetMeshVertex(m, i, Vector(i, (i % 2) * 0.5, 0));
        for (int i = 0; i + 2 < n; i++) app->SetMeshFace(m, i, Face{3, i, i + 1, i + 2});
        return m;
    }
    // The tables exactly as the weight generator builds them.
    void Blur(Mint m, const std::vector<char>& sel, const std::vector<float>& amount, double strength,
              int rings) {
        int *v2u = nullptr, *u2v = nullptr;
        // v2u and u2v translate between mesh vertices and the nu merged ones. The edge table below
        // is built through v2u, so both must come from the same mesh state.
        const int nu = app->GetMeshRepeatMap(m, 0, nullptr, &v2u, &u2v);
        // A failed ASSERT returns from this helper only; the calling test carries on with
        // unblurred weights.
        ASSERT_GT(nu, 0);
        UTab<int> first;
        UTab<MeshEdgeHunter> edges;
        app->GetMeshEdges(m, 1, first, edges, nu, v2u);
        // The blur receives raw pointers into first and edges, so those tables are declared before
        // it and outlive Run.
        ArbWBlur b(app, m, sel.data(), amount.data(), strength, nu, v2u, u2v, rings, first.begin(),
                   edges.begin(), edges.Count());
        b.Run();
    }
};

TEST_F(ArbWBlurTest, StrengthZeroOnlySnapsAndNormalises) {
    const Mint m = Strip(4);
    const Pint root = app->NewObj(1);
    app->SetMeshObject(m, root);
    Store(root, m, {0.5f, 0.9999995f, 1, 1});
    const Pint a = Bone(root, m, {0.3f, 0, 0.0000005f, 0});
    // With strength 0 no averaging shows. Vertex 0 sums to 0.5 + 0.3 = 0.8 and is divided by that,
    // while 0.9999995 snaps up to 1 and 0.0000005 down to 0.
    Blur(m, {1, 1, 1, 0}, {1, 1, 1, 1}, 0.0, 2);
    EXPECT_NEAR(W(root, m, 0), 0.5f / 0.8f, 1e-6);
    EXPECT_NEAR(W(a, m, 0), 0.3f / 0.8f, 1e-6);
    EXPECT_EQ(W(root, m, 1), 1.0f);
    EXPECT_EQ(W(root, m, 2), 1.0f);
    EXPECT_EQ(app->FindObjArbVert(a, 2), -1);  // snapped to 0, left the list
    // Amount 0 behaves the same; N = 0 likewise keeps the values.
    Store(a, m, {0.3f, 0, 0, 0.6f});
    // Full strength, but amount 0 at the one selected vertex. Its weights 1 and 0.6 are only
    // divided by their sum, 1.6.
    Blur(m, {0, 0, 0, 1}, {1, 1, 1, 0}, 1.0, 2);
    EXPECT_NEAR(W(a, m, 3), 0.6f / 1.6f, 1e-6);
    EXPECT_NEAR(W(root, m, 3), 1.0f / 1.6f, 1e-6);
    // The root still holds 0.625 at vertex 3 from the previous blur, so putting 0.6 back makes the
    // sum 1.225.
    Store(a, m, {0.3f, 0, 0, 0.6f});
    Blur(m, {0, 0, 0, 1}, {1, 1, 1, 1}, 1.0, 0);
    EXPECT_NEAR(W(a, m, 3), 0.6f / 1.225f, 1e-6);
    EXPECT_NEAR(W(root, m, 3), 0.625f / 1.225f, 1e-6);
}

TEST_F(ArbWBlurTest, RingAverageWithCosineFalloff) {
    const Mint m = Strip(5);
    const Pint root = app->NewObj(1);
    app->SetMeshObject(m, root);
    // A single object: blurred, then only clamped (never normalised).
    Store(root, m, {0.2f, 0.9f, 0.4f, 0.1f, 0.7f});
    Blur(m, {0, 0, 1, 0, 0}, {1, 1, 0.5f, 1, 1}, 0.8, 1);
    const double w1 = std::cos(M_PI / 4);
    // With one ring the neighbours weigh cos(pi/4), about 0.707, so the average is 1.107 / 2.414 =
    // 0.4586. Strength 0.8 times amount 0.5 moves the weight 0.4 of the way there, from 0.4 to
    // about 0.4234.
    const double avg = (0.4 + w1 * (0.9 + 0.1)) / (1 + 2 * w1);
    EXPECT_NEAR(W(root, m, 2), (avg - 0.4) * 0.4 + 0.4, 1e-6);
    // Two rings reach vertices 0 and 4 with cos(pi/3) = 0.5.
    Store(root, m, {0.2f, 0.9f, 0.4f, 0.1f, 0.7f});
    Blur(m, {0, 0, 1, 0, 0}, {1, 1, 1, 1, 1}, 1.0, 2);
    const double c1 = std::cos(M_PI / 6), c2 = 0.5;
    // Ring one adds 0.9 + 0.1 and ring two 0.2 + 0.7, giving 1.716 / 3.732, about 0.4598. Strength
    // and amount are both 1, so the average itself is the result.
    const double avg2 = (0.4 + c1 * 1.0 + c2 * 0.9) / (1 + 2 * c1 + 2 * c2);
    EXPECT_NEAR(W(root, m, 2), avg2, 1e-6);
    // Unselected vertices keep their values.
    EXPECT_FLOAT_EQ(W(root, m, 1), 0.9f);
}

TEST_F(ArbWBlurTest, SeveralObjectsSumToOneOnAnyThreadCount) {
    const int n = 400;
    auto run = [&](int threads) {
        corvex::test::PoolScope pool(threads);
        // The fixed seed gives both runs identical weights, selections and amounts, so a
        // difference in the output can only come from the threading.
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> u(0, 1);
        const Mint m = Strip(n);
        const Pint root = app->NewObj(1);
        app->SetMeshObject(m, root);
        std::vector<Pint> objs{root};
        for (int b = 0; b < 3; b++) {
            std::vector<float> w(static_cast<size_t>(n));
            for (float& x : w) x = u(rng) < 0.3f ? 0 : u(rng);
            objs.push_back(Bone(b ? objs[1] : root, m, w));
        }
        Store(root, m, std::vector<float>(size_t(n), 0.5f));
        std::vector<char> sel(static_cast<size_t>(n));
        std::vector<float> amt(static_cast<size_t>(n));
        for (int v = 0; v < n; v++) {
            sel[size_t(v)] = u(rng) < 0.8f;
            amt[size_t(v)] = u(rng);
        }
        Blur(m, sel, amt, 0.9, 3);
        std::vector<float> out;
        for (int v = 0; v < n; v++) {
            double s = 0;
            for (Pint o : objs) {
                s += W(o, m, v);
                out.push_back(W(o, m, v));
            }
            // Unselected vertices are not normalised, and their random shares need not add up to
            // 1.
            if (sel[size_t(v)]) {
                EXPECT_NEAR(s, 1.0, 1e-5) << v;
            }
        }
        return out;
    };
    const std::vector<float> one = run(0);
    // Compared bit for bit, without tolerance: a result that depended on the order in which
    // threads finish would fail here.
    EXPECT_EQ(one, run(8));
}

TEST_F(ArbWBlurTest, CallersEditBeforeTheBlurSurvives) {
    const Mint m = Strip(4);
    const Pint root = app->NewObj(1);
    app->SetMeshObject(m, root);
    Store(root, m, {1, 1, 1, 1});
    const Pint a = Bone(root, m, {0, 0, 0, 0});
    app->Begin();
    Store(a, m, {0, 0, 0, 0.5f});  // the caller's own edit, in the open transaction
    // Vertex 3 lies outside the selection. A blur that started from the weights as they were
    // before Begin would bring back 0 there instead of 0.5.
    Blur(m, {1, 0, 0, 0}, {1, 1, 1, 1}, 1.0, 1);
    EXPECT_FLOAT_EQ(W(a, m, 3), 0.5f);
    // A second blur in the same transaction keeps both.
    Blur(m, {0, 1, 0, 0}, {1, 1, 1, 1}, 1.0, 1);
    EXPECT_FLOAT_EQ(W(a, m, 3), 0.5f);
    app->Accept("blur");
}

TEST_F(ArbWBlurTest, NothingToDoWritesNothing) {
    const Mint m = Strip(4);
    const Pint root = app->NewObj(1);
    app->SetMeshObject(m, root);
    const Mint other = Strip(4);
    Store(root, other, {0.5f, 0, 0, 0});  // stamped for another mesh: not listed
    app->Begin();
    Store(root, other, {0.25f, 0, 0, 0});
    // No object carries weights for m, so the full selection has nothing to act on. Reading 0.25
    // rather than 0.5 afterwards shows that the open edit was not rolled back either.
    Blur(m, {1, 1, 1, 1}, {1, 1, 1, 1}, 1.0, 1);
    EXPECT_FLOAT_EQ(W(root, other, 0), 0.25f);
    EXPECT_EQ(app->GetObjArbMeshStamp(root), other);
    // An empty selection.
    Store(root, m, {0.5f, 0.5f, 0, 0});
    Blur(m, {0, 0, 0, 0}, {1, 1, 1, 1}, 1.0, 1);
    EXPECT_FLOAT_EQ(W(root, m, 0), 0.5f);
    app->Cancel();
}

}  // namespace
