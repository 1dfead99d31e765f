#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/hierarchy/arb_attrs.h"
#include "engine/mesh/mesh_access.h"
#include "engine/mesh/mesh_records.h"
#include "engine/platform/loggia.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/recording_log.h"
#include "testsupport/refused_reallocs.h"
#include "testsupport/tracker_fixtures.h"

namespace {

class MeshDeleteTest : public corvex::test::FreshSceneTest {
protected:
    // n vertices on a curve, each with a normal, a texture coordinate, a
    // colour and import-time numbers that identify it.
    Mint Full(int n) {
        const Mint m = app->NewMesh();
        for (int i = 0; i < n; i++) {
            app->SetMeshVertex(m, i, Vector(i, i * i % 7, i % 3));
            app->SetMeshVertexNormal(m, i, Vector(0, 0, i));
            app->SetMeshTextureCoord(m, i, PoinT(i, -i));
            app->SetMeshVertexColor(m, i, 1000 + i);
            app->SetMeshOrigVtxNum(m, i, 2 * i);
            app->SetMeshOrigNormNum(m, i, 3 * i);
            app->SetMeshOrigTexNum(m, i, 4 * i);
        }
        return m;
    }
    // The old vertex each surviving vertex came from, read back through
    // every per-vertex list (all must agree).
    std::vector<int> Origins(Mint m) {
        std::vector<int> out;
        for (int i = 0; i < app->NMeshVertex(m); i++) {
            Vector v, nrm;
            PoinT t;
            app->GetMeshVertex(m, i, v);
            app->GetMeshVertexNormal(m, i, nrm);
            app->GetMeshTextureCoord(m, i, t);
            const int k = int(nrm.z);
            EXPECT_EQ(v.x, k);
            EXPECT_EQ(t.x, k);
            EXPECT_EQ(app->GetMeshVertexColor(m, i), 1000 + k);
            EXPECT_EQ(app->GetMeshOrigVtxNum(m, i), 2 * k);
            EXPECT_EQ(app->GetMeshOrigNormNum(m, i), 3 * k);
            EXPECT_EQ(app->GetMeshOrigTexNum(m, i), 4 * k);
            out.push_back(k);
        }
        EXPECT_EQ(app->GetCount(kClassMesh, m, kMeshAttrNormals), app->NMeshVertex(m));
        EXPECT_EQ(app->GetCount(kClassMesh, m, kMeshAttrVertexColors), app->NMeshVertex(m));
        EXPECT_EQ(app->MeshHasOriginalTextureNumbers(m), app->NMeshVertex(m) > 0);
        return out;
    }
    std::vector<int> FaceCorners(Mint m) {
        std::vector<int> out;
        for (int j = 0; j < app->NMeshFace(m); j++) {
            Face f;
            app->GetMeshFace(m, j, f);
            out.insert(out.end(), {f.flags, f.p, f.q, f.r});
        }
        return out;
    }
};

TEST_F(MeshDeleteTest, SelectedVerticesGoWithTheirFacesAndEveryListFollows) {
    // Both removal paths: one vertex of 100 is deleted element by element,
    // 20 of 100 by rebuilding the lists through the map.
    for (int removed : {1, 20}) {
        const Mint m = Full(100);
        for (int j = 0; j + 2 < 100; j += 3) app->SetMeshFace(m, j / 3, Face{j % 8, j, j + 1, j + 2});
        std::vector<int> gone;
        for (int k = 0; k < removed; k++) gone.push_back(5 * k + 1);
        for (int v : gone) app->SetSelMeshVtx(m, v, 1);
        app->SetSelMeshFace(m, 2, 1);
        std::vector<int> want, newOf(100, -1);
        for (int v = 0; v < 100; v++) {
            bool g = false;
            for (int x : gone) g = g || x == v;
            if (!g) {
                newOf[size_t(v)] = int(want.size());
                want.push_back(v);
            }
        }
        std::vector<int> wantFaces;
        for (int j = 0; j + 2 < 100; j += 3)
            if (newOf[size_t(j)] >= 0 && newOf[size_t(j + 1)] >= 0 && newOf[size_t(j + 2)] >= 0)
                wantFaces.insert(wantFaces.end(),
                                 {j % 8, newOf[size_t(j)], newOf[size_t(j + 1)], newOf[size_t(j + 2)]});
        app->DeleteSelectedVertices(m);
        EXPECT_EQ(Origins(m), want) << removed;
        EXPECT_EQ(FaceCorners(m), wantFaces) << removed;
        EXPECT_EQ(app->NSelMeshVtx(m), 0);
        EXPECT_EQ(app->NSelMeshFace(m), 0);
    }
}

// Deleting vertices stores the renumbered faces and then every per-vertex
// list: one change. When the store could not record one of those writes (no
// room for its undo record, or for a list), the ones before it stayed: the
// faces renumbered over the old vertices, or the vertices gone under normals,
// colours and numberings that still held the deleted ones, each then read as
// another vertex's, and saved so. Memory runs out at every point, behind
// pending records of every count, on both removal paths; the mesh is then as
// before, with the log line, or as after.
TEST_F(MeshDeleteTest, AVertexDeletionTheStoreCannotRecordLeavesTheMeshWhole) {
    corvex::test::RecordingLog log;
    Loggia* const before = loggia;
    loggia = &log;
    const struct {
        const char* name;
        int selected;  // vertices selected for deletion; 0: the unused ones go
    } cases[] = {{"one selected", 1}, {"twenty selected", 20}, {"unused", 0}};
    for (const auto& c : cases) {
        const Mint m = Full(100);
        // Faces over every third vertex triple; with none selected the last
        // vertex is left unused.
        for (int j = 0; j + 2 < 99; j += 3) app->SetMeshFace(m, j / 3, Face{j % 8, j, j + 1, j + 2});
        for (int k = 0; k < c.selected; k++) app->SetSelMeshVtx(m, 5 * k + 1, 1);
        app->Accept("Mesh");
        auto state = [&] {
            std::string out;
            for (int k : Origins(m)) out += std::to_string(k) + " ";
            out += "/";
            for (int k : FaceCorners(m)) out += " " + std::to_string(k);
            for (int j = 0; j < app->NMeshFace(m); j++) {
                Face f;
                app->GetMeshFace(m, j, f);
                for (int v : {f.p, f.q, f.r}) EXPECT_TRUE(v >= 0 && v < app->NMeshVertex(m)) << j;
            }
            return out;
        };
        auto erase = [&] { c.selected ? app->DeleteSelectedVertices(m) : app->DeleteUnusedVertices(m); };
        const std::string old = state();
        app->Begin();
        erase();
        const std::string gone = state();
        app->Cancel();
        ASSERT_NE(old, gone) << c.name;
        int kept = 0, deleted = 0;
        for (int filler = 0; filler < 48; filler++) {
            for (int pass = 0; pass < 16; pass++) {
                SCOPED_TRACE(testing::Message() << c.name << ", " << filler << " records pending, " << pass
                                                << " reallocs granted");
                log.Clear();
                app->Begin();
                for (int k = 0; k < filler; k++) app->SetMeshColor(m, k);
                int refused = 0;
                {
                    corvex::test::RefusedReallocs shortOfMemory(1, pass);
                    erase();
                    refused = shortOfMemory.Refused();
                }
                const std::string now = state();
                if (app->NMeshVertex(m) == 100) {
                    kept++;
                    EXPECT_EQ(now, old);
                    EXPECT_GE(refused, 1);
                    EXPECT_TRUE(log.Shows("Vertices of mesh " + std::to_string(m) +
                                          " not deleted: the store could not record the change"));
                } else {
                    deleted++;
                    EXPECT_EQ(now, gone);
                }
                app->Cancel();
            }
        }
        EXPECT_GT(kept, 0) << c.name;
        EXPECT_GT(deleted, 0) << c.name;
    }
    loggia = before;
}

// Deleting the selected faces empties the face list and then stores the
// faces kept: one change. When the store could not make or record the new
// list (no memory), the mesh was left with no faces at all, and saved so.
// Memory runs out at every point, behind pending records of every count; the
// faces are then all there (with the log line) or the kept ones.
TEST_F(MeshDeleteTest, AFaceDeletionTheStoreCannotRecordLeavesTheFaces) {
    corvex::test::RecordingLog log;
    Loggia* const before = loggia;
    loggia = &log;
    const Mint m = Full(100);
    for (int j = 0; j + 2 < 99; j += 3) app->SetMeshFace(m, j / 3, Face{j % 8, j, j + 1, j + 2});
    for (int f : {2, 7, 8}) app->SetSelMeshFace(m, f, 1);
    app->Accept("Mesh");
    const std::vector<int> old = FaceCorners(m);
    app->Begin();
    app->DeleteSelectedFaces(m);
    const std::vector<int> kept = FaceCorners(m);
    app->Cancel();
    ASSERT_EQ(kept.size() + 3 * 4, old.size());
    int whole = 0, deleted = 0;
    for (int filler = 0; filler < 48; filler++) {
        for (int pass = 0; pass < 8; pass++) {
            SCOPED_TRACE(testing::Message() << filler << " records pending, " << pass << " reallocs granted");
            log.Clear();
            app->Begin();
            for (int k = 0; k < filler; k++) app->SetMeshColor(m, k);
            {
                corvex::test::RefusedReallocs shortOfMemory(1, pass);
                app->DeleteSelectedFaces(m);
            }
            const std::vector<int> now = FaceCorners(m);
            if (now.size() == old.size()) {
                whole++;
                EXPECT_EQ(now, old);
                EXPECT_EQ(app->NSelMeshFace(m), 3);
                EXPECT_TRUE(log.Shows("Faces of mesh " + std::to_string(m) +
                                      " not deleted: the store could not record the change"));
            } else {
                deleted++;
                EXPECT_EQ(now, kept);
            }
            app->Cancel();
        }
    }
    EXPECT_GT(whole, 0);
    EXPECT_GT(deleted, 0);
    loggia = before;
}

TEST_F(MeshDeleteTest, UnusedVertices) {
    // Every vertex used: nothing changes but the selections.
    const Mint used = Full(3);
    app->SetMeshFace(used, 0, Face{7, 0, 1, 2});
    app->SetSelMeshVtx(used, 1, 1);
    app->DeleteUnusedVertices(used);
    EXPECT_EQ(Origins(used), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(app->NSelMeshVtx(used), 0);
    // Vertices 1 and 4 unused.
    const Mint m = Full(6);
    app->SetMeshFace(m, 0, Face{7, 0, 2, 3});
    app->SetMeshFace(m, 1, Face{3, 5, 3, 0});
    app->DeleteUnusedVertices(m);
    EXPECT_EQ(Origins(m), (std::vector<int>{0, 2, 3, 5}));
    EXPECT_EQ(FaceCorners(m), (std::vector<int>{7, 0, 1, 2, 3, 3, 2, 0}));
    // No faces: every vertex goes.
    const Mint loose = Full(4);
    app->DeleteUnusedVertices(loose);
    EXPECT_EQ(app->NMeshVertex(loose), 0);
    EXPECT_EQ(Origins(loose), std::vector<int>{});
    EXPECT_EQ(app->GetCount(kClassMesh, loose, kMeshAttrTexCoords), 0);
}

TEST_F(MeshDeleteTest, LinksAndTheHierarchysPerVertexDataFollowTheMap) {
    // Deleting vertex 0 of four: 0 -> -1, 1 -> 0, 2 -> 1, 3 -> 2.
    app->Begin();
    const Pint o = app->NewObj(1);
    const Pint bone = app->NewObj(1);
    app->SetObjArbParent(bone, o);
    const Mint m = Full(4);
    app->SetMeshFace(m, 0, Face{7, 1, 2, 3});
    app->SetMeshFace(m, 1, Face{7, 0, 1, 2});
    app->SetMeshObject(m, o);
    const char sel[4] = {0, 1, 0, 1};
    const float w[4] = {0, 0.25f, 0, 0.75f};
    app->UpdateObjArbVFData(bone, m, sel, w);
    app->SetObjArbDontTrack(bone, 0, 0);
    app->SetObjArbDontTrack(bone, 1, 3);
    VertexTrackerLink l0{0, 0, 5}, l3{0, 3, 6};
    app->SetMeshLink(m, 0, l0);
    app->SetMeshLink(m, 1, l3);
    TripleLink gone{7, 0, {0, 1, 2}, {0.2f, 0.3f, 0.5f}}, kept{8, 0, {1, 2, 3}, {0.2f, 0.3f, 0.5f}};
    app->SetMeshTriLink(m, 0, gone);
    app->SetMeshTriLink(m, 1, kept);
    app->Accept("Set up");

    app->Begin();
    app->SetSelMeshVtx(m, 0, 1);
    app->DeleteSelectedVertices(m);
    app->Accept("Delete vertices");
    EXPECT_EQ(Origins(m), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(FaceCorners(m), (std::vector<int>{7, 0, 1, 2}));
    ASSERT_EQ(app->NObjArbVertIdxs(bone), 2);
    EXPECT_EQ(app->GetObjArbVertIdx(bone, 0), 0);
    EXPECT_EQ(app->GetObjArbVertIdx(bone, 1), 2);
    EXPECT_EQ(app->GetObjArbVertWei(bone, 0), 0.25f);
    EXPECT_EQ(app->GetObjArbVertWei(bone, 1), 0.75f);
    ASSERT_EQ(app->NObjArbFaceIdxs(bone), 0);
    ASSERT_EQ(app->NObjArbDontTrack(bone), 1);
    EXPECT_EQ(app->GetObjArbDontTrack(bone, 0), 2);
    EXPECT_EQ(app->IsObjArbMeshStamp(bone, m), 1);
    EXPECT_EQ(app->GetObjArbMeshStamp(bone), m);
    ASSERT_EQ(app->NumMeshLink(m), 1);
    VertexTrackerLink l;
    app->GetMeshLink(m, 0, l);
    EXPECT_EQ(l.vertex, 2);
    EXPECT_EQ(l.tracker, 6);
    ASSERT_EQ(app->NumMeshTriLink(m), 1);
    TripleLink t;
    app->GetMeshTriLink(m, 0, t);
    EXPECT_EQ(t.tracker, 8);
    EXPECT_EQ(t.v[0], 0);
    EXPECT_EQ(t.v[2], 2);
    // The repeat map is rebuilt for the new vertices.
    int* group = nullptr;
    EXPECT_EQ(app->GetMeshRepeatMap(m, 0, nullptr, &group, nullptr), 3);

    // One undo step brings everything back.
    app->UndoScene(0);
    EXPECT_EQ(Origins(m), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(app->NMeshFace(m), 2);
    ASSERT_EQ(app->NObjArbVertIdxs(bone), 2);
    EXPECT_EQ(app->GetObjArbVertIdx(bone, 0), 1);
    EXPECT_EQ(app->NObjArbDontTrack(bone), 2);
    EXPECT_EQ(app->NumMeshLink(m), 2);
    EXPECT_EQ(app->NumMeshTriLink(m), 2);
}

// Removing faces leaves every vertex where it was, so a bone's vertices and
// weights still hold for the mesh: it keeps driving them, with its list of
// closed faces renumbered, as deleting a vertex keeps them too.
TEST_F(MeshDeleteTest, DeletingFacesKeepsTheHierarchysPerVertexData) {
    struct Case {
        const char* name;
        std::function<void(CvxI&, Mint)> remove;
        std::vector<int> corners;
    } cases[] = {
        {"one face", [](CvxI& a, Mint m) { a.DeleteFacet(m, 0); }, {7, 1, 2, 3, 7, 2, 3, 4}},
        {"selected faces",
         [](CvxI& a, Mint m) {
             a.SetSelMeshFace(m, 1, 1);
             a.DeleteSelectedFaces(m);
         },
         {7, 0, 1, 2, 7, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app->Begin();
        const Pint o = app->NewObj(1);
        const Pint bone = app->NewObj(1), other = app->NewObj(1), bare = app->NewObj(1);
        for (Pint b : {bone, other, bare}) app->SetObjArbParent(b, o);
        const Mint m = Full(5), elsewhere = Full(5);
        app->SetMeshFace(m, 0, Face{7, 0, 1, 2});
        app->SetMeshFace(m, 1, Face{7, 1, 2, 3});
        app->SetMeshFace(m, 2, Face{7, 2, 3, 4});
        app->SetMeshObject(m, o);
        const char sel[5] = {1, 1, 1, 1, 0};
        const float w[5] = {0.5f, 1, 0.25f, 0.75f, 0};
        app->UpdateObjArbVFData(bone, m, sel, w);
        app->UpdateObjArbVFData(other, elsewhere, sel, nullptr);
        ASSERT_EQ(app->NObjArbFaceIdxs(bone), 2);
        app->Accept("Set up");

        app->Begin();
        c.remove(*app, m);
        app->Accept("Delete faces");
        EXPECT_EQ(FaceCorners(m), c.corners);
        EXPECT_EQ(app->IsObjArbMeshStamp(bone, m), 1);
        EXPECT_EQ(app->GetObjArbMeshStamp(bone), m);
        ASSERT_EQ(app->NObjArbVertIdxs(bone), 4);
        ASSERT_EQ(app->NObjArbWeights(bone), 4);
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(app->GetObjArbVertIdx(bone, i), i);
            EXPECT_EQ(app->GetObjArbVertWei(bone, i), w[i]);
        }
        ASSERT_EQ(app->NObjArbFaceIdxs(bone), 1);
        EXPECT_EQ(app->GetObjArbFaceIdx(bone, 0), 0);
        // Data kept for another mesh, and an object without any, are not
        // touched.
        EXPECT_EQ(app->GetObjArbMeshStamp(other), elsewhere);
        EXPECT_EQ(app->GetRUID(kClassObject, bare, kArbMeshStamp), 0u);

        app->UndoScene(0);
        EXPECT_EQ(app->NMeshFace(m), 3);
        EXPECT_EQ(app->NObjArbFaceIdxs(bone), 2);
        EXPECT_EQ(app->GetObjArbMeshStamp(bone), m);
    }
}

TEST_F(MeshDeleteTest, ClosedCubeLosesTheFacesOfItsDeletedCorner) {
    const Mint m = app->NewMesh();
    const Vector c[8] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                         {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    for (int i = 0; i < 8; i++) app->SetMeshVertex(m, i, c[i]);
    const int quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                             {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    int nf = 0;
    for (const auto& q : quads) {
        app->SetMeshFace(m, nf++, Face{3, q[0], q[1], q[2]});
        app->SetMeshFace(m, nf++, Face{6, q[0], q[2], q[3]});
    }
    int using6 = 0;
    for (int j = 0; j < nf; j++) {
        Face f;
        app->GetMeshFace(m, j, f);
        using6 += f.p == 6 || f.q == 6 || f.r == 6;
    }
    std::vector<std::vector<Vector>> before;
    for (int j = 0; j < nf; j++) {
        Face f;
        app->GetMeshFace(m, j, f);
        if (f.p == 6 || f.q == 6 || f.r == 6) continue;
        before.push_back({c[f.p], c[f.q], c[f.r]});
    }
    app->SetSelMeshVtx(m, 6, 1);
    app->DeleteSelectedVertices(m);
    ASSERT_EQ(app->NMeshVertex(m), 7);
    ASSERT_EQ(app->NMeshFace(m), nf - using6);
    for (int j = 0; j < app->NMeshFace(m); j++) {
        Face f;
        app->GetMeshFace(m, j, f);
        Vector p, q, r;
        app->GetMeshVertex(m, f.p, p);
        app->GetMeshVertex(m, f.q, q);
        app->GetMeshVertex(m, f.r, r);
        EXPECT_EQ(p, before[size_t(j)][0]);
        EXPECT_EQ(q, before[size_t(j)][1]);
        EXPECT_EQ(r, before[size_t(j)][2]);
    }
    // Nothing selected: nothing happens.
    app->DeleteSelectedVertices(m);
    EXPECT_EQ(app->NMeshVertex(m), 7);
}

// A subdivision adds vertices without import-time numbers, which leaves those
// lists shorter than the vertex list (absent). Deleting vertices afterwards
// must renumber the entries they hold like every other list: left as they
// were, a deletion that brings the vertex count back to their length made
// them look whole again, each vertex carrying its predecessor's number.
TEST_F(MeshDeleteTest, ShortImportNumberingsFollowTheMapToo) {
    // Through a real edge subdivision: one vertex added, one deleted.
    {
        const Mint m = Full(4);
        app->SetMeshFace(m, 0, Face{7, 0, 1, 2});
        app->SetMeshFace(m, 1, Face{7, 0, 2, 3});
        app->SetSelMeshVtx(m, 0, 1);
        app->SetSelMeshVtx(m, 2, 1);
        app->SubdivideEdges(m);
        ASSERT_EQ(app->NMeshVertex(m), 5);
        ASSERT_FALSE(app->MeshHasOriginalVertexNumbers(m));
        app->ClearSelMeshVtx(m);
        app->SetSelMeshVtx(m, 1, 1);
        app->DeleteSelectedVertices(m);
        ASSERT_EQ(app->NMeshVertex(m), 4);
        // Old vertices 0, 2, 3 survive as 0, 1, 2; the added one (3 now) has no number.
        EXPECT_FALSE(app->MeshHasOriginalVertexNumbers(m));
        EXPECT_FALSE(app->MeshHasOriginalNormalNumbers(m));
        EXPECT_FALSE(app->MeshHasOriginalTextureNumbers(m));
        const int from[3] = {0, 2, 3};
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(app->GetMeshOrigVtxNum(m, i), 2 * from[i]) << i;
            EXPECT_EQ(app->GetMeshOrigNormNum(m, i), 3 * from[i]) << i;
            EXPECT_EQ(app->GetMeshOrigTexNum(m, i), 4 * from[i]) << i;
        }
    }
    // Both removal paths, and the case where every added vertex goes: then
    // the numberings describe every vertex left and are whole again.
    struct Case {
        int added, removedOld, removedAdded;
    };
    for (const Case& c : {Case{1, 1, 0}, Case{20, 20, 0}, Case{3, 0, 3}, Case{20, 5, 20}}) {
        const Mint m = Full(100);
        for (int i = 100; i < 100 + c.added; i++) {
            app->SetMeshVertex(m, i, Vector(i, i * i % 7, i % 3));
            app->SetMeshVertexNormal(m, i, Vector(0, 0, i));
            app->SetMeshTextureCoord(m, i, PoinT(i, -i));
            app->SetMeshVertexColor(m, i, 1000 + i);
        }
        for (int k = 0; k < c.removedOld; k++) app->SetSelMeshVtx(m, 5 * k + 1, 1);
        for (int k = 0; k < c.removedAdded; k++) app->SetSelMeshVtx(m, 100 + k, 1);
        app->DeleteSelectedVertices(m);
        const int nv = app->NMeshVertex(m);
        ASSERT_EQ(nv, 100 + c.added - c.removedOld - c.removedAdded);
        const int numbered = 100 - c.removedOld;
        EXPECT_EQ(app->GetCount(kClassMesh, m, kMeshAttrOrigVtx), numbered);
        EXPECT_EQ(app->MeshHasOriginalVertexNumbers(m) != 0, numbered == nv);
        for (int i = 0; i < numbered; i++) {
            Vector nrm;
            app->GetMeshVertexNormal(m, i, nrm);
            const int k = int(nrm.z);
            EXPECT_EQ(app->GetMeshOrigVtxNum(m, i), 2 * k) << c.added << " " << i;
            EXPECT_EQ(app->GetMeshOrigNormNum(m, i), 3 * k) << c.added << " " << i;
            EXPECT_EQ(app->GetMeshOrigTexNum(m, i), 4 * k) << c.added << " " << i;
        }
    }
}

}  // namespace
