/*
 * Checks edge and facet subdivision, pairing of triangles into quads and vertex deletion by
 * building small meshes through the app and comparing the records that result. The fixture reads
 * faces and selections back as plain vectors, so an expected list fixes face index, starting
 * corner, winding and edge flags at once. The large grid is checked by counts, distinct positions
 * and signed area instead. Selection is both input and output: it decides what is split or
 * deleted, and subdivision leaves new vertices selected for the next call to find.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "engine/mesh/mesh_access.h"
#include "engine/mesh/mesh_records.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using Corners = std::array<int, 4>;  // flags, v0, v1, v2

// Bits 1, 2 and 4 of a face's flags show the edges p-q, q-r and r-p: 7 shows the whole outline, 3
// hides r-p and 6 hides p-q.
class MeshSubdivideTest : public corvex::test::FreshSceneTest {
protected:
    Mint WithFaces(const std::vector<Vector>& v, const std::vector<Corners>& faces) {
        const Mint m = app->NewMesh();
        for (size_t i = 0; i < v.size(); i++) app->SetMeshVertex(m, int(i), v[i]);
        for (size_t j = 0; j < faces.size(); j++)
            app->SetMeshFace(m, int(j), Face{faces[j][0], faces[j][1], faces[j][2], faces[j][3]});
        return m;
    }
    std::vector<Corners> Faces(Mint m) {
        std::vector<Corners> out;
        for (int j = 0; j < app->NMeshFace(m); j++) {
            Face f;
            app->GetMeshFace(m, j, f);
            out.push_back({f.flags, f.p, f.q, f.r});
        }
        return out;
    }
    std::vector<int> SelVtx(Mint m) {
        std::vector<int> out;
        for (int n = 0; n < app->NSelMeshVtx(m); n++) out.push_back(app->GetSelMeshVtx(m, n));
        return out;
    }
    std::vector<int> SelFace(Mint m) {
        std::vector<int> out;
        for (int n = 0; n < app->NSelMeshFace(m); n++) out.push_back(app->GetSelMeshFace(m, n));
        return out;
    }
    Vector At(Mint m, int i) {
        Vector v;
        app->GetMeshVertex(m, i, v);
        return v;
    }
    // Twice the signed area in XY, summed over the faces.
    double SignedArea(Mint m) {
        // A counter-clockwise face adds a positive amount and a clockwise one a negative amount,
        // so a single flipped or lost piece changes the sum.
        double a = 0;
        for (const Corners& f : Faces(m)) {
            const Vector p = At(m, f[1]), q = At(m, f[2]), r = At(m, f[3]);
            a += (q.x - p.x) * (r.y - p.y) - (r.x - p.x) * (q.y - p.y);
        }
        return a;
    }
};

// Two triangles on the shared edge 1-2 of a unit square.
const std::vector<Vector> kSquare = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
// The first face runs along the shared edge from 1 to 2 and the second from 2 to 1, so the edge
// has to be recognised in either direction.
const std::vector<Corners> kPair = {{7, 0, 1, 2}, {7, 2, 1, 3}};

TEST_F(MeshSubdivideTest, TwoSelectedVerticesOnOneEdgeSplitBothFacesThroughOneMidpoint) {
    app->Begin();
    const Mint m = WithFaces(kSquare, kPair);
    // Lists the new vertex interpolates: byte means 1.5 and 2.5 round to even.
    const int colours[4] = {0, 0x00030201, 0x00020402, 0};
    for (int i = 0; i < 4; i++) {
        app->SetMeshVertexNormal(m, i, Vector(i == 1 ? 1 : 0, i == 2 ? 1 : 0, i == 0 || i == 3));
        app->SetMeshTextureCoord(m, i, PoinT(i, 2 * i));
        app->SetMeshVertexColor(m, i, colours[i]);
        app->SetMeshOrigVtxNum(m, i, i);
    }
    // Only the edge 1-2 has both ends selected; each of the other four has one unselected end and
    // stays whole.
    app->SetSelMeshVtx(m, 1, 1);
    app->SetSelMeshVtx(m, 2, 1);
    // Closing the set-up here leaves the subdivision alone in the next transaction, so one undo
    // returns to the prepared mesh.
    app->Accept("Set up");
    const double area = SignedArea(m);
    app->Begin();
    app->SubdivideEdges(m);
    app->Accept("Subdivide edges");

    ASSERT_EQ(app->NMeshVertex(m), 5);
    EXPECT_EQ(At(m, 4), Vector(0.5, 0.5, 0));
    // Hidden inner edges: the new vertex to the corner opposite the split edge.
    EXPECT_EQ(Faces(m), (std::vector<Corners>{{3, 0, 1, 4}, {5, 2, 4, 3}, {6, 0, 4, 2}, {3, 4, 1, 3}}));
    EXPECT_EQ(SelVtx(m), (std::vector<int>{1, 2, 4}));
    // Every piece has the unselected vertex 0 or 3 as a corner, so no face counts as selected.
    EXPECT_EQ(SelFace(m), std::vector<int>{});
    EXPECT_DOUBLE_EQ(SignedArea(m), area);
    Vector n;
    app->GetMeshVertexNormal(m, 4, n);
    EXPECT_NEAR(n.x, std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(n.y, std::sqrt(0.5), 1e-15);
    EXPECT_EQ(n.z, 0);
    PoinT t;
    app->GetMeshTextureCoord(m, 4, t);
    EXPECT_EQ(t, PoinT(1.5, 3));
    // Low byte (1 + 2) / 2 = 1.5 goes to 2, the next (2 + 4) / 2 = 3, the third (3 + 2) / 2 = 2.5
    // goes to 2.
    EXPECT_EQ(app->GetMeshVertexColor(m, 4), 0x00020302);
    // The import-time numbering was not extended: it no longer counts.
    EXPECT_EQ(app->MeshHasOriginalVertexNumbers(m), 0);

    // The whole edit is one step of the caller's transaction.
    app->UndoScene(0);
    EXPECT_EQ(app->NMeshVertex(m), 4);
    // The first piece of each split face took over its old slot and the rest were appended, so
    // undo must restore overwritten records as well as drop added ones.
    EXPECT_EQ(Faces(m), kPair);
    EXPECT_EQ(SelVtx(m), (std::vector<int>{1, 2}));
    EXPECT_EQ(app->GetCount(kClassMesh, m, kMeshAttrVertexColors), 4);
    EXPECT_EQ(app->MeshHasOriginalVertexNumbers(m), 1);
}

TEST_F(MeshSubdivideTest, AFullySelectedTriangleSplitsFourWaysAndItsNeighbourInTwo) {
    const Mint m = WithFaces(kSquare, kPair);
    for (int v : {0, 1, 2}) app->SetSelMeshVtx(m, v, 1);
    const double area = SignedArea(m);
    app->SubdivideEdges(m);
    ASSERT_EQ(app->NMeshVertex(m), 7);
    EXPECT_EQ(At(m, 4), Vector(0.5, 0, 0));
    EXPECT_EQ(At(m, 5), Vector(0.5, 0.5, 0));
    EXPECT_EQ(At(m, 6), Vector(0, 0.5, 0));
    // Midpoints 4, 5 and 6 belong to the edges 0-1, 1-2 and 2-0. The piece at corner 0 keeps slot
    // 0; the neighbour, split only on 1-2, keeps slot 1 and gets its other half last.
    EXPECT_EQ(Faces(m),
              (std::vector<Corners>{
                  {7, 0, 4, 6}, {5, 2, 5, 3}, {7, 4, 1, 5}, {7, 6, 5, 2}, {7, 5, 6, 4}, {3, 5, 1, 3}}));
    EXPECT_EQ(SelVtx(m), (std::vector<int>{0, 1, 2, 4, 5, 6}));
    EXPECT_EQ(SelFace(m), (std::vector<int>{0, 2, 3, 4}));
    EXPECT_DOUBLE_EQ(SignedArea(m), area);
    // Nothing selected any more on a second call with the selection cleared.
    app->ClearSelMeshVtx(m);
    app->SubdivideEdges(m);
    EXPECT_EQ(app->NMeshFace(m), 6);
}

TEST_F(MeshSubdivideTest, EveryEdgeOfALargeGridGetsOneSharedVertex) {
    // Past the edge table's first growth steps: 40 x 40 cells.
    const int n = 40;
    std::vector<Vector> v;
    std::vector<Corners> f;
    for (int y = 0; y <= n; y++)
        for (int x = 0; x <= n; x++) v.push_back(Vector(x, y, 0));
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            // Both triangles of a cell contain the diagonal a-d and hide it, the first with flags
            // 3 as d-a, the second with flags 6 as a-d.
            const int a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            f.push_back({3, a, b, d});
            f.push_back({6, a, d, c});
        }
    const Mint m = WithFaces(v, f);
    for (int i = 0; i < int(v.size()); i++) app->SetSelMeshVtx(m, i, 1);
    app->SubdivideEdges(m);
    // Grid lines give 2 x 40 x 41 = 3280 edges and the diagonals 1600, so 4880 new vertices join
    // the 1681 old ones. A vertex made once per adjacent face would exceed that.
    const int edges = 2 * n * (n + 1) + n * n;
    ASSERT_EQ(app->NMeshVertex(m), int(v.size()) + edges);
    EXPECT_EQ(app->NMeshFace(m), 4 * int(f.size()));
    // Midpoints of whole-number corners are exact in a double, so a duplicated vertex would leave
    // the set smaller than the mesh.
    std::set<std::pair<double, double>> seen;
    for (int i = 0; i < app->NMeshVertex(m); i++) seen.insert({At(m, i).x, At(m, i).y});
    EXPECT_EQ(int(seen.size()), app->NMeshVertex(m));
    EXPECT_DOUBLE_EQ(SignedArea(m), 2.0 * n * n);
    EXPECT_EQ(app->NSelMeshFace(m), app->NMeshFace(m));
}

TEST_F(MeshSubdivideTest, ASelectedFaceSplitsIntoThreeVisibleTrianglesRoundItsCentroid) {
    const Mint m = WithFaces(kSquare, {{3, 0, 1, 3}, {6, 0, 3, 2}});
    app->SetMeshVertexColor(m, 0, 0x00000001);
    app->SetMeshVertexColor(m, 1, 0x00000101);
    app->SetMeshVertexColor(m, 2, 0);
    app->SetMeshVertexColor(m, 3, 0xff020000);
    app->SetSelMeshFace(m, 0, 1);
    // Only the new centre ends up selected, so no face has all its corners selected and the answer
    // is 0 although a face was split.
    EXPECT_EQ(app->SubdivideFacets(m), 0);
    ASSERT_EQ(app->NMeshVertex(m), 5);
    const Vector c = At(m, 4);
    EXPECT_EQ(c, Vector(2 * 0.3333333333333333, 1 * 0.3333333333333333, 0));
    // Flags 3 hid the edge 3-0, yet the new piece on it shows all its edges; the unselected
    // neighbour still hides its side.
    EXPECT_EQ(Faces(m), (std::vector<Corners>{{7, 0, 1, 4}, {6, 0, 3, 2}, {7, 1, 3, 4}, {7, 3, 0, 4}}));
    // Means of (1, 1, 0), (0, 1, 0), (0, 0, 2) rounded; the top byte dropped.
    EXPECT_EQ(app->GetMeshVertexColor(m, 4), 0x00010001);
    EXPECT_EQ(SelVtx(m), std::vector<int>{4});
    EXPECT_EQ(SelFace(m), std::vector<int>{});

    // Both faces selected with all their corners: every new face is selected.
    const Mint all = WithFaces(kSquare, {{3, 0, 1, 3}, {6, 0, 3, 2}});
    for (int i = 0; i < 4; i++) {
        app->SetSelMeshVtx(all, i, 1);
        app->SetMeshVertexNormal(all, i, Vector(0, 0, 0));
    }
    app->SetSelMeshFace(all, 0, 1);
    app->SetSelMeshFace(all, 1, 1);
    EXPECT_EQ(app->SubdivideFacets(all), 6);
    EXPECT_EQ(app->NMeshVertex(all), 6);
    Vector nrm(1, 1, 1);
    app->GetMeshVertexNormal(all, 5, nrm);
    EXPECT_EQ(nrm, Vector(0, 0, 0));  // a zero sum stays zero
    EXPECT_DOUBLE_EQ(SignedArea(all), 2.0);
    // No face selected: nothing to split.
    app->ClearSelMeshFace(all);
    // Clearing the faces leaves all six vertices selected, so the call answers 6 again while
    // adding nothing.
    EXPECT_EQ(app->SubdivideFacets(all), 6);
    EXPECT_EQ(app->NMeshFace(all), 6);
}

TEST_F(MeshSubdivideTest, MeshQuadsPairsTrianglesSharingAHiddenEdgeInOppositeDirections) {
    struct Case {
        const char* what;
        std::vector<Corners> in, out;
    };
    // A quad comes back in a Face with its first corner complemented in the flags and the other
    // three in p, q and r: {~1, 2, 3, 0} is the outline 1, 2, 3, 0. The complement is negative
    // even for corner 0, which sets it apart from the triangle flags here. In the last case faces
    // 0 and 1 pair, and the leftover (0, 2, 1) with flags 6 is turned to (2, 1, 0) with flags 3,
    // so that its hidden edge comes last.
    const Case cases[] = {
        {"quad halves 3 and 6", {{3, 0, 1, 2}, {6, 0, 2, 3}}, {{~1, 2, 3, 0}}},
        {"flags 5 rotates", {{5, 1, 2, 0}, {6, 0, 2, 3}}, {{~1, 2, 3, 0}}},
        {"same direction", {{3, 0, 1, 2}, {3, 0, 3, 2}}, {{3, 0, 1, 2}, {3, 0, 3, 2}}},
        {"no hidden edge or two",
         {{7, 0, 1, 2}, {1, 0, 2, 3}, {3, 1, 2, 3}},
         {{7, 0, 1, 2}, {1, 0, 2, 3}, {3, 1, 2, 3}}},
        {"three on one edge: the neighbours pair",
         {{3, 0, 1, 2}, {6, 0, 2, 3}, {6, 0, 2, 1}},
         {{~1, 2, 3, 0}, {3, 2, 1, 0}}},
    };
    for (const Case& c : cases) {
        const Mint m = WithFaces(kSquare, c.in);
        Tab<Face> out;
        app->MeshQuads(m, out);
        std::vector<Corners> got;
        for (const Face& f : out) got.push_back({f.flags, f.p, f.q, f.r});
        EXPECT_EQ(got, c.out) << c.what;
        EXPECT_EQ(Faces(m), c.in) << c.what;  // the mesh is untouched
    }
}

TEST_F(MeshSubdivideTest, DeletingACubeCornerRenumbersLinksAndObjectListsOnBothBranches) {
    // A plain cube (8 vertices: one removed is rebuilt through the map) and
    // one with every face split round its centre (20 vertices: deleted
    // element by element); in both every vertex has a tracker link and a
    // hierarchy weight that identifies it.
    for (bool split : {false, true}) {
        app->Begin();
        const Pint o = app->NewObj(1);
        const Pint bone = app->NewObj(1);
        app->SetObjArbParent(bone, o);
        const Vector c[8] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                             {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
        const int quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                 {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
        std::vector<Corners> faces;
        for (const auto& q : quads) {
            faces.push_back({3, q[0], q[1], q[2]});
            faces.push_back({6, q[0], q[2], q[3]});
        }
        const Mint m = WithFaces(std::vector<Vector>(c, c + 8), faces);
        if (split) {
            for (int j = 0; j < 12; j++) app->SetSelMeshFace(m, j, 1);
            app->SubdivideFacets(m);
            // The split selects the 12 new centres; left selected, they would be deleted together
            // with the chosen corner.
            app->ClearSelMeshVtx(m);
        }
        const int nv = app->NMeshVertex(m);
        ASSERT_EQ(nv, split ? 20 : 8);
        app->SetMeshObject(m, o);
        std::vector<char> sel(size_t(nv), 1);
        std::vector<float> w(static_cast<size_t>(nv));
        for (int i = 0; i < nv; i++) {
            w[size_t(i)] = float(i + 1);
            VertexTrackerLink l{0, i, 100 + i};
            app->SetMeshLink(m, i, l);
        }
        app->UpdateObjArbVFData(bone, m, sel.data(), w.data());
        app->Accept("Set up");

        const int gone = 6;
        // Positions are kept under tracker numbers because those stay the same through the
        // deletion while vertex indices shift.
        std::map<int, Vector> posOfTracker;
        for (int i = 0; i < nv; i++) posOfTracker[100 + i] = At(m, i);
        int usingGone = 0;
        for (const Corners& f : Faces(m)) usingGone += f[1] == gone || f[2] == gone || f[3] == gone;
        // On the plain cube, corner 6 is in two triangles of the z = 1 side, two of x = 1 and one
        // of y = 1. Splitting turns each of these five into two pieces that touch it and one that
        // does not.
        EXPECT_EQ(usingGone, split ? 10 : 5);
        const int facesBefore = app->NMeshFace(m);
        app->SetSelMeshVtx(m, gone, 1);
        app->DeleteSelectedVertices(m);
        ASSERT_EQ(app->NMeshVertex(m), nv - 1) << split;
        for (const Corners& f : Faces(m))
            for (int k = 1; k < 4; k++) {
                EXPECT_GE(f[size_t(k)], 0);
                EXPECT_LT(f[size_t(k)], nv - 1);
            }
        EXPECT_EQ(app->NMeshFace(m), facesBefore - usingGone) << split;
        ASSERT_EQ(app->NumMeshLink(m), nv - 1);
        ASSERT_EQ(app->NObjArbVertIdxs(bone), nv - 1);
        for (int k = 0; k < nv - 1; k++) {
            VertexTrackerLink l;
            app->GetMeshLink(m, k, l);
            EXPECT_EQ(At(m, l.vertex), posOfTracker[l.tracker]) << split << " link " << k;
            // The weight is the old index plus one.
            const int v = app->GetObjArbVertIdx(bone, k);
            const int old = int(app->GetObjArbVertWei(bone, k)) - 1;
            // Indices above the removed one close up: old vertex 7, recognised by weight 8, must
            // now be listed as 6.
            EXPECT_EQ(v, old < gone ? old : old - 1) << split;
            EXPECT_EQ(At(m, v), posOfTracker[100 + old]) << split;
        }
    }
}

}  // namespace
