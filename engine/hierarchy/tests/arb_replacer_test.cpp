/*
 * Checks that replacing one mesh by another carries the objects' vertex weights, membership, marks
 * and mesh stamps over to the new vertex numbering. The fixture builds small grids; the tests hang
 * a root object and child bones on the old one, run ArbObjMeshReplace, or ArbReplacer directly to
 * see the matches before weights are rebalanced, and read the data back by new vertex index. The
 * old mesh needs its object before the call, because the bones are reached from that object
 * through the child lists. Refused replacements are tested by reading that nothing moved.
 */
#include "engine/hierarchy/arb_replacer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

#include "engine/hierarchy/tests/arb_test_util.h"
#include "engine/mesh/mesh_access.h"
#include "engine/platform/geometry_kernels.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/pool_scope.h"
#include "testsupport/tracker_fixtures.h"

namespace {

class ArbReplacerTest : public arbtest::WeightsTest {
protected:
    // A grid of w x h vertices (unit spacing) with two faces per cell; the
    // vertices are stored in the order perm gives (identity when empty).
    Mint Grid(int w, int h, const std::vector<int>& perm = {}, bool flat = false) {
        // perm[i] is the storage index of grid position i: with perm {2, 0, 1, ...} the vertex at
        // x = 0, y = 0 is stored as number 2. The faces go through the same table, so the surface
        // stays the same whatever the order. perm must be empty or a permutation of 0 to w * h -
        // 1, since a repeated index would leave another slot unfilled.
        const Mint m = app->NewMesh();
        const int n = w * h;
        std::vector<int> at(static_cast<size_t>(n));
        for (int i = 0; i < n; i++) at[size_t(i)] = perm.empty() ? i : perm[size_t(i)];
        std::vector<Vector> pos(static_cast<size_t>(n));
        // The height follows the grid position, not the storage index. It runs 0, 0.25, 0.5 and
        // repeats, as 7 leaves remainder 1 on division by 3. Two grids of one size therefore have
        // coinciding vertices even when one is shuffled.
        for (int i = 0; i < n; i++)
            pos[size_t(at[size_t(i)])] = Vector(i % w, i / w, flat ? 0.0 : 0.25 * ((i * 7) % 3));
        for (int i = 0; i < n; i++) app->SetMeshVertex(m, i, pos[size_t(i)]);
        int f = 0;
        for (int y = 0; y + 1 < h; y++)
            for (int x = 0; x + 1 < w; x++) {
                const int a = at[size_t(y * w + x)], b = at[size_t(y * w + x + 1)],
                          c = at[size_t((y + 1) * w + x)], d = at[size_t((y + 1) * w + x + 1)];
                app->SetMeshFace(m, f++, Face{7, a, b, c});
                app->SetMeshFace(m, f++, Face{7, b, d, c});
            }
        // The box is set by hand; 0.5 is the largest height the pattern gives. The automatic limit
        // test depends on its longest axis.
        BBox box;
        box.lo = Vector(0, 0, 0);
        box.hi = Vector(w - 1, h - 1, 0.5);
        app->SetMeshBoundBox(m, box);
        return m;
    }
    std::vector<int> Marks(Pint o) {
        std::vector<int> out;
        for (int i = 0; i < app->NObjArbDontTrack(o); i++) out.push_back(app->GetObjArbDontTrack(o, i));
        return out;
    }
};

TEST_F(ArbReplacerTest, IdenticalCopyCarriesEverythingOnAnyThreadCount) {
    const int w = 40, h = 30, n = w * h;
    for (int threads : {0, 8}) {
        SCOPED_TRACE(threads);
        corvex::test::PoolScope pool(threads);
        // Seeded inside the loop, so both thread counts see the same shuffle and the same weights.
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> u(0, 1);
        const Mint old = Grid(w, h);
        std::vector<int> perm(static_cast<size_t>(n));
        std::iota(perm.begin(), perm.end(), 0);
        std::shuffle(perm.begin(), perm.end(), rng);
        const Mint fresh = Grid(w, h, perm);
        const Pint root = app->NewObj(1);
        app->SetMeshObject(old, root);
        const Transform place = arbtest::Pose(1, 2, 3, 0.1, 0.2, 0.3);
        app->SetMeshTrans(old, place);
        app->SetMeshScale(old, Vector(2, 2, 2));
        std::vector<float> a(static_cast<size_t>(n)), b(a), r(a);
        for (int i = 0; i < n; i++) {
            // About half the entries are 0 and the rest stay within 0.5, so a + b does not pass 1
            // and the root's share r = 1 - a - b is not negative. For example a = 0.3 and b = 0.2
            // leave r = 0.5.
            a[size_t(i)] = u(rng) < 0.5f ? 0 : 0.5f * u(rng);
            b[size_t(i)] = u(rng) < 0.5f ? 0 : 0.5f * u(rng);
            r[size_t(i)] = 1 - a[size_t(i)] - b[size_t(i)];
        }
        Store(root, old, r);
        const Pint ba = Bone(root, old, a);
        // bb hangs below ba rather than below the root, so the data must be carried at more than
        // one level.
        const Pint bb = Bone(ba, old, b);
        // Using the current count as the index appends. 1199 is the last vertex of the 40 x 30
        // grid.
        for (int v : {5, 17, 400, 1199}) app->SetObjArbDontTrack(ba, app->NObjArbDontTrack(ba), v);
        app->SetObjArbDontTrack(ba, app->NObjArbDontTrack(ba), 99999);  // not a vertex: dropped

        EXPECT_EQ(app->ArbObjMeshReplace(old, fresh, 0.01), 1);
        for (int i = 0; i < n; i++) {
            // Grid position i has index i in the old mesh and perm[i] in the new one, so the old
            // weight i is looked up at j.
            const int j = perm[size_t(i)];
            ASSERT_FLOAT_EQ(W(ba, fresh, j), a[size_t(i)]) << i;
            ASSERT_FLOAT_EQ(W(bb, fresh, j), b[size_t(i)]) << i;
            // The root gets a tolerance instead of float equality because the full call also runs
            // the weight check, which rebalances the root from the other weights.
            ASSERT_NEAR(W(root, fresh, j), r[size_t(i)], 2e-5) << i;
        }
        // The marks are expected in ascending order of the new numbering. The shuffle does not
        // keep the old order, hence the sort.
        std::vector<int> want = {perm[5], perm[17], perm[400], perm[1199]};
        std::sort(want.begin(), want.end());
        EXPECT_EQ(Marks(ba), want);
        for (Pint o : {root, ba, bb}) EXPECT_EQ(app->GetObjArbMeshStamp(o), fresh);
        // The new mesh sits where the old one sat and has its object.
        arbtest::ExpectXf(app->GetMeshTrans(fresh), place);
        EXPECT_EQ(app->GetMeshScale(fresh).x, 2);
        EXPECT_EQ(app->GetMeshObject(fresh), root);
        EXPECT_EQ(app->GetMeshObject(old), -1);
    }
}

TEST_F(ArbReplacerTest, FaceMatchesInterpolateWithinTheLimit) {
    // Old: one 2 x 2 cell at 0 (0,0,0), 1 (1,0,0.25), 2 (0,1,0.5), 3 (1,1,0);
    // bone a holds vertex 0, bone whole vertex 3 (membership only), the root
    // vertices 1 and 2.
    const Mint old = Grid(2, 2);
    const Pint root = app->NewObj(1);
    app->SetMeshObject(old, root);
    // The three objects share out the four old vertices so that each vertex belongs to one object
    // at full weight. An interpolated value then shows directly how far a new vertex lies from
    // each corner.
    Store(root, old, {0, 1, 1, 0});
    const Pint a = Bone(root, old, {1, 0, 0, 0});
    app->SetObjArbDontTrack(a, 0, 0);
    const Pint whole = Bone(root, old, {0, 0, 0, 0});
    // A null weight pointer stores membership without weights, and such a member reads back as
    // weight 1.
    app->UpdateObjArbVFData(whole, old, std::vector<char>{0, 0, 0, 1}.data(), nullptr);
    const Mint fresh = app->NewMesh();
    app->SetMeshVertex(fresh, 0, Vector(0.5, 0, 0.125));  // halfway along edge 0-1
    app->SetMeshVertex(fresh, 1, Vector(0.5, 0, 3));      // beyond the limit
    app->SetMeshVertex(fresh, 2, Vector(0, 0, 0));        // exactly old vertex 0
    app->SetMeshVertex(fresh, 3, Vector(0, 0.5, 0.25));   // halfway along edge 0-2
    app->SetMeshVertex(fresh, 4, Vector(1, 1, 0));        // exactly old vertex 3
    app->SetMeshFace(fresh, 0, Face{7, 0, 2, 3});
    // The replacement alone, before the weight check rebalances the root.
    ArbReplacer replacer(app);
    EXPECT_EQ(replacer.Replace(old, fresh, 0.1), 1);
    EXPECT_EQ(replacer.MatchOf(0).kind, ArbReplacer::kFace);
    EXPECT_EQ(replacer.MatchOf(1).kind, ArbReplacer::kOutOfReach);
    EXPECT_EQ(replacer.MatchOf(2).kind, ArbReplacer::kExact);
    EXPECT_EQ(replacer.MatchOf(2).oldVertex, 0);
    // Both vertices lie midway between old vertex 0, held by a, and a vertex held by the root, so
    // each object gets 0.5 * 1 + 0.5 * 0 = 0.5.
    for (int v : {0, 3}) {
        EXPECT_NEAR(W(a, fresh, v), 0.5f, 1e-5) << v;
        EXPECT_NEAR(W(root, fresh, v), 0.5f, 1e-5) << v;
    }
    EXPECT_EQ(W(a, fresh, 2), 1.0f);
    // Out of reach means absent from the lists, not present with weight 0: the lookup gives -1 for
    // all three objects.
    for (Pint o : {root, a, whole}) EXPECT_EQ(app->FindObjArbVert(o, 1), -1) << o;
    // The mark follows the exact match only.
    EXPECT_EQ(Marks(a), std::vector<int>{2});
    // Weights all 1 after carrying: membership only.
    EXPECT_EQ(app->NObjArbWeights(whole), 0);
    EXPECT_EQ(app->NObjArbVertIdxs(whole), 1);
    EXPECT_EQ(W(whole, fresh, 4), 1.0f);
    // The check then gives the unreached vertex wholly to the mesh's object.
    EXPECT_GE(app->CheckArbMeshWeights(fresh, 0), 0);
    EXPECT_EQ(W(root, fresh, 1), 1.0f);
    EXPECT_EQ(W(a, fresh, 1), 0.0f);
}

TEST_F(ArbReplacerTest, AutomaticLimitFromTheBoundingBox) {
    // Longest axis 9 and the factory factor 0.005: a limit of 0.045.
    const Mint old = Grid(10, 2, {}, true);
    const Pint root = app->NewObj(1);
    app->SetMeshObject(old, root);
    // With 0.5 on all 20 vertices, interpolation gives 0.5 wherever the closest point falls, so
    // the test depends on the limit alone.
    const Pint a = Bone(root, old, std::vector<float>(20, 0.5f));
    const Mint fresh = app->NewMesh();
    app->SetMeshVertex(fresh, 0, Vector(0.5, 0.5, 0.03));
    app->SetMeshVertex(fresh, 1, Vector(0.5, 0.5, 0.06));
    ClosestInfo near;
    // The grid is flat, so the height above it is the distance. The two asserts confirm that 0.03
    // and 0.06 lie on either side of 0.045 before the replacement is judged by it.
    const double d0 = app->ClosestOnMesh(old, Vector(0.5, 0.5, 0.03), 1.0, &near);
    const double d1 = app->ClosestOnMesh(old, Vector(0.5, 0.5, 0.06), 1.0, &near);
    ASSERT_LT(d0, 0.045);
    ASSERT_GT(d1, 0.045);
    // A limit of 0 asks for the automatic one. The call still returns 1 although vertex 1 finds no
    // match.
    EXPECT_EQ(app->ArbObjMeshReplace(old, fresh, 0), 1);
    EXPECT_NEAR(W(a, fresh, 0), 0.5f, 1e-5);
    EXPECT_EQ(app->FindObjArbVert(a, 1), -1);
}

TEST_F(ArbReplacerTest, SameOrLockedMeshChangesNothing) {
    const Mint old = Grid(2, 2), fresh = Grid(2, 2);
    const Pint root = app->NewObj(1);
    app->SetMeshObject(old, root);
    const Pint a = Bone(root, old, {1, 0.5f, 0, 0});
    EXPECT_EQ(app->ArbObjMeshReplace(old, old, 0.1), 0);
    EXPECT_EQ(app->GetObjArbMeshStamp(a), old);
    // One lock at a time: it is released at the end of the pass, so the second pass is refused by
    // the new mesh's lock alone. A refusal must leave stamp, weights and mesh ownership untouched.
    for (Mint locked : {old, fresh}) {
        SCOPED_TRACE(locked);
        app->SetMeshLock(locked, 1);
        EXPECT_EQ(app->ArbObjMeshReplace(old, fresh, 0.1), 0);
        EXPECT_EQ(app->GetObjArbMeshStamp(a), old);
        EXPECT_FLOAT_EQ(W(a, old, 1), 0.5f);
        EXPECT_EQ(app->GetMeshObject(old), root);
        EXPECT_EQ(app->GetMeshObject(fresh), -1);
        app->SetMeshLock(locked, 0);
    }
    EXPECT_EQ(app->ArbObjMeshReplace(old, 12345, 0.1), 0);
}

// A damaged file whose child lists loop below the mesh's object (b lists c,
// c lists b, no parent link says so) is walked once per object: the walk
// recursed without end and overflowed the stack.
TEST_F(ArbReplacerTest, LoopedChildListsAreWalkedOnce) {
    const Mint old = Grid(2, 2), fresh = Grid(2, 2);
    const Pint root = app->NewObj(1);
    app->SetMeshObject(old, root);
    const Pint b = Bone(root, old, {1, 0.5f, 0, 0});
    const Pint c = app->NewObj(1);
    Store(c, old, {0, 0.25f, 1, 0});
    // These calls fill the child lists without setting a parent, as the assert on c confirms. From
    // the root the lists then run b, c, b and so on.
    app->InternalAddArbChild(b, c);
    app->InternalAddArbChild(c, b);
    ASSERT_EQ(app->GetObjArbParent(c), -1);
    EXPECT_EQ(app->ArbObjMeshReplace(old, fresh, 0.1), 1);
    for (int v = 0; v < 4; v++) {
        // The grids are identical, so each vertex keeps its index. c has no parent, yet its
        // weights must arrive too, because the walk follows the child lists.
        EXPECT_FLOAT_EQ(W(b, fresh, v), (std::vector<float>{1, 0.5f, 0, 0})[size_t(v)]) << v;
        EXPECT_FLOAT_EQ(W(c, fresh, v), (std::vector<float>{0, 0.25f, 1, 0})[size_t(v)]) << v;
    }
    EXPECT_EQ(app->GetMeshObject(fresh), root);
}

}  // namespace
