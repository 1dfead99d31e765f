/*
 * Compares the connectivity derived from small meshes with hand-worked numbers or a brute-force
 * grouping: which vertices share a position, which faces meet at an edge, and how vertices map
 * onto distinct positions and texture coordinates. The mesh tests build their input through Make
 * and then ask the app for tables. Those tables are cached, so some tests ask twice and expect the
 * same pointer, or change the mesh in between and expect new contents. The edge accumulator is
 * tested alone, without a scene.
 */
#include "engine/mesh/mesh_topology.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "engine/scenedb/cvxi.h"
#include "testsupport/tracker_fixtures.h"

namespace {

class MeshTopologyTest : public corvex::test::FreshSceneTest {
protected:
    // List positions become vertex and face numbers. A face is written as its flags followed by
    // its three corners.
    Mint Make(const std::vector<Vector>& v, const std::vector<Face>& f) {
        const Mint m = app->NewMesh();
        for (size_t i = 0; i < v.size(); i++) app->SetMeshVertex(m, int(i), v[i]);
        for (size_t i = 0; i < f.size(); i++) app->SetMeshFace(m, int(i), f[i]);
        return m;
    }
};

TEST_F(MeshTopologyTest, RepeatMapRingsGroupsAndCache) {
    // Vertices 1, 3 and 4 share one point; 0 and 2 stand alone.
    const Mint m = Make({{0, 0, 0}, {1, 1, 1}, {0, 0, 2}, {1, 1, 1}, {1, 1, 1}}, {});
    int *ring, *group, *gv;
    ASSERT_EQ(app->GetMeshRepeatMap(m, 0, &ring, &group, &gv), 3);
    EXPECT_EQ(ring[0], -1);
    EXPECT_EQ(ring[2], -1);
    std::set<int> cycle;
    // Three steps for three members: from 1 the walk must meet each of 1, 3 and 4 once, in either
    // order.
    for (int v = 1, k = 0; k < 3; k++, v = ring[v]) cycle.insert(v);
    EXPECT_EQ(cycle, (std::set<int>{1, 3, 4}));
    EXPECT_EQ(ring[ring[ring[1]]], 1);
    EXPECT_EQ(group[1], group[3]);
    EXPECT_EQ(group[3], group[4]);
    // gv names the highest-numbered vertex of a group, here 4 out of 1, 3 and 4.
    EXPECT_EQ(gv[group[1]], 4);
    // Groups ascend in (z, y, x): (0,0,0) < (1,1,1) < (0,0,2).
    EXPECT_EQ(group[0], 0);
    EXPECT_EQ(group[1], 1);
    EXPECT_EQ(group[2], 2);

    int* again = nullptr;
    app->GetMeshRepeatMap(m, 0, &again, nullptr, nullptr);
    EXPECT_EQ(again, ring);
    EXPECT_EQ(app->GetMeshRepeatData(m, 0), ring);
    // Vertex 5 lands on vertex 0, so the group count stays 3 while vertex 0 gains a partner. A
    // table kept from before the edit would still have ring[0] at -1.
    app->SetMeshVertex(m, 5, Vector(0, 0, 0));
    ASSERT_EQ(app->GetMeshRepeatMap(m, 0, &ring, &group, nullptr), 3);
    EXPECT_EQ(group[5], group[0]);
    EXPECT_EQ(ring[0], 5);

    // All distinct: no rings, one group per vertex.
    const Mint d = Make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {});
    ASSERT_EQ(app->GetMeshRepeatMap(d, 0, &ring, nullptr, nullptr), 3);
    for (int i = 0; i < 3; i++) EXPECT_EQ(ring[i], -1);
    const Mint e = app->NewMesh();
    EXPECT_EQ(app->GetMeshRepeatMap(e, 0, &ring, &group, &gv), 0);
    EXPECT_EQ(ring, nullptr);
}

// The repeat map against a brute-force grouping of random meshes whose
// positions repeat often.
TEST_F(MeshTopologyTest, RepeatMapEqualsBruteForceGrouping) {
    std::mt19937 rng(67);
    for (int trial = 0; trial < 20; trial++) {
        const int n = 1 + int(rng() % 300);
        std::vector<Vector> v(static_cast<size_t>(n));
        // Only 4 * 3 * 2 = 24 positions are possible, so any mesh of more than 24 vertices must
        // repeat some.
        for (auto& p : v) p = Vector(double(rng() % 4), double(rng() % 3) - 1, double(rng() % 2) * 0.5);
        const Mint m = Make(v, {});
        int *ring, *group, *gv;
        const int groups = app->GetMeshRepeatMap(m, 0, &ring, &group, &gv);
        // With z, y, x as the key, the map iterates in the order in which groups are numbered.
        // Vertices are pushed in ascending order, so members.back() is the highest one, which gv
        // must name.
        std::map<std::tuple<double, double, double>, std::vector<int>> brute;
        for (int i = 0; i < n; i++) brute[{v[size_t(i)].z, v[size_t(i)].y, v[size_t(i)].x}].push_back(i);
        ASSERT_EQ(groups, int(brute.size()));
        int g = 0;
        for (const auto& [key, members] : brute) {
            for (int i : members) {
                EXPECT_EQ(group[i], g);
                if (members.size() == 1) {
                    EXPECT_EQ(ring[i], -1);
                }
            }
            EXPECT_EQ(gv[g], members.back());
            if (members.size() > 1) {
                std::set<int> seen;
                int at = members[0];
                // Taking as many steps as there are members must end at the start and have met
                // them all. Together these rule out a ring that splits into shorter loops.
                for (size_t k = 0; k < members.size(); k++, at = ring[at]) seen.insert(at);
                EXPECT_EQ(at, members[0]);
                EXPECT_EQ(seen, std::set<int>(members.begin(), members.end()));
            }
            g++;
        }
        app->KillMesh(m);
    }
}

// Two triangles across a texture seam: four positions, six vertices.
TEST_F(MeshTopologyTest, SeamEdgesAndHiddenDiagonals) {
    const std::vector<Vector> v = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (int flags : {7, 3}) {
        SCOPED_TRACE(flags);
        // Flags 3 on the first and 6 on the second hide the shared diagonal (0,0)-(1,1).
        const Mint m = Make(v, {{flags, 0, 1, 2}, {flags == 7 ? 7 : 6, 3, 4, 5}});
        const MeshEdgeElem* e = nullptr;
        const int n = app->GetMeshEdgeData(m, e, 0);
        // Vertices 0 and 3 coincide, as do 2 and 4, so the two triangles have 3 + 3 - 1 = 5
        // distinct edges. Hiding the diagonal in both faces leaves the 4 outer sides.
        ASSERT_EQ(n, flags == 7 ? 5 : 4);
        int shared = 0;
        for (int i = 0; i < n; i++) {
            EXPECT_LT(e[i].vtxLo, e[i].vtxHi);
            if (e[i].face1 >= 0) shared++;
        }
        EXPECT_EQ(shared, flags == 7 ? 1 : 0);
        // The cached array comes back until the faces change.
        const MeshEdgeElem* again = nullptr;
        EXPECT_EQ(app->GetMeshEdgeData(m, again, 0), n);
        EXPECT_EQ(again, e);
    }
}

TEST_F(MeshTopologyTest, EdgeOfThreeFaces) {
    const Mint m = Make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}},
                        {{7, 0, 1, 2}, {7, 0, 1, 3}, {7, 0, 1, 4}});
    const MeshEdgeElem* e = nullptr;
    const int n = app->GetMeshEdgeData(m, e, 0);
    MeshOriginalDesc u;
    // Edge elements number their ends by distinct position, not by mesh vertex, so 0 and 1 are
    // translated before the search.
    app->GetMeshUniqueMaps(m, u, 0);
    const int lo = std::min(u.vtxToOrig[0], u.vtxToOrig[1]), hi = std::max(u.vtxToOrig[0], u.vtxToOrig[1]);
    int found = 0;
    for (int i = 0; i < n; i++)
        if (e[i].vtxLo == lo && e[i].vtxHi == hi) {
            found++;
            // Two face slots cannot name three faces, so such an edge is still listed but names
            // none.
            EXPECT_EQ(e[i].face0, -1);
            EXPECT_EQ(e[i].face1, -1);
        }
    EXPECT_EQ(found, 1);
    // The directed edge 0 -> 1 of three faces: one paired entry, one single.
    UTab<int> first;
    UTab<MeshEdgeHunter> edges;
    app->GetMeshEdges(m, 1, first, edges, 0, nullptr);
    ASSERT_EQ(first.Count(), 5);
    std::vector<MeshEdgeHunter> zeroOne;
    for (int k = first[0]; k < edges.Count() && edges[k].vtx == 0; k++)
        if (edges[k].other == 1) zeroOne.push_back(edges[k]);
    // Faces 0, 1 and 2 all run 0 -> 1 in the same direction. Face 2 is paired with face 1, and
    // face 0 is left with -1 as its other face.
    ASSERT_EQ(zeroOne.size(), 2u);
    EXPECT_EQ(zeroOne[0].face, 2);
    EXPECT_EQ(zeroOne[0].otherFace, 1);
    EXPECT_EQ(zeroOne[1].face, 0);
    EXPECT_EQ(zeroOne[1].otherFace, -1);
    // Every vertex's edges start at its first entry, ascending by the other end.
    for (int v = 0; v < 5; v++)
        for (int k = first[v]; k + 1 < edges.Count() && edges[k + 1].vtx == v; k++)
            EXPECT_LE(edges[k].other, edges[k + 1].other);
    // Through the repeat map's groups, as hierarchy tracking asks.
    int* group = nullptr;
    const int groups = app->GetMeshRepeatMap(m, 0, nullptr, &group, nullptr);
    app->GetMeshEdges(m, 1, first, edges, groups, group);
    EXPECT_EQ(first.Count(), groups);
}

TEST_F(MeshTopologyTest, OriginalAndUniqueMaps) {
    const Mint m = Make({{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}, {});
    MeshOriginalDesc d;
    ASSERT_EQ(app->GetMeshOriginalMaps(m, d, 0), 3);
    EXPECT_EQ(d.nVertex, 3);
    EXPECT_EQ(d.vtxToOrig, nullptr);
    EXPECT_EQ(d.nOrig, 0);
    EXPECT_EQ(d.nNorm, 0);
    // Vertices 0, 1 and 2 get the original numbers 4, 3 and 0. The reverse table therefore needs 4
    // + 1 = 5 entries, and the unused numbers 1 and 2 read -1.
    for (int i = 0; i < 3; i++) app->SetMeshOrigVtxNum(m, i, i == 2 ? 0 : 4 - i);
    ASSERT_EQ(app->GetMeshOriginalMaps(m, d, 0), 3);
    ASSERT_EQ(d.nOrig, 5);
    EXPECT_EQ(d.origToVtx[0], 2);
    EXPECT_EQ(d.origToVtx[3], 1);
    EXPECT_EQ(d.origToVtx[1], -1);

    app->SetMeshTextureCoord(m, 0, PoinT(0, 1));
    app->SetMeshTextureCoord(m, 1, PoinT(0.5, 0));
    app->SetMeshTextureCoord(m, 2, PoinT(0, 1));
    ASSERT_EQ(app->GetMeshUniqueMaps(m, d, 0), 3);
    EXPECT_EQ(d.nOrig, 2);
    EXPECT_EQ(d.vtxToOrig[0], d.vtxToOrig[2]);
    // Vertices 0 and 2 share a position, and the reverse map keeps the later of them.
    EXPECT_EQ(d.origToVtx[d.vtxToOrig[0]], 2);
    EXPECT_EQ(d.nTex, 2);
    EXPECT_EQ(d.vtxToTex[1], 0);  // v 0 sorts first
    EXPECT_EQ(d.nNorm, 0);
    app->ClearMeshScratchData(m);
    EXPECT_EQ(app->GetScratch(kScratchMeshUnique, kClassMesh, m, kMeshAttrNormals), nullptr);
}

TEST(EdgeAccumulatorTest, DirectedPairsNumberedOnce) {
    EdgeAccumulator acc(6);
    EXPECT_EQ(acc.AddEdge(2, 5), 0);
    EXPECT_EQ(acc.AddEdge(2, 1), 1);
    EXPECT_EQ(acc.AddEdge(2, 5), 0);
    // Direction is part of the key: 2 -> 5 is stored, but 5 -> 2 stays unknown until it is added
    // itself.
    EXPECT_EQ(acc.FindEdge(5, 2), -1);
    EXPECT_EQ(acc.FindEdge(2, 1), 1);
    EXPECT_EQ(acc.AddEdge(5, 2), 2);
    EXPECT_EQ(acc.NEdge(), 3);
    EXPECT_EQ(acc.Edge(2).row, 5);
    // Six rows run from 0 to 5, so row 6 is refused with -1 and gets no number.
    EXPECT_EQ(acc.AddEdge(6, 0), -1);
    EXPECT_EQ(acc.FindEdge(-1, 0), -1);
}

}  // namespace
