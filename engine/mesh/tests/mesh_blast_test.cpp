#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "engine/mesh/mesh_access.h"
#include "engine/platform/loggia.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/recording_log.h"
#include "testsupport/refused_reallocs.h"
#include "testsupport/tracker_fixtures.h"

namespace {

class MeshBlastTest : public corvex::test::FreshSceneTest {};

// Every parametric shape at its default counts: sizes, every face inside the
// vertex list, normals and texture coordinates one per vertex within 0..1.
TEST_F(MeshBlastTest, DefaultShapesHaveTheirCounts) {
    struct Case {
        int kind, vertices, faces;
        bool textured;
    };
    const Case cases[] = {{0, 286, 416, true},  {1, 237, 328, true}, {2, 169, 288, true},
                          {11, 289, 552, true}, {3, 323, 528, true}, {13, 174, 264, true},
                          {4, 423, 624, true},  {5, 373, 576, true}, {8, 6000, 8000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const Mint m = app->NewMesh();
        ASSERT_EQ(app->AnalyBlast(m, c.kind, 1), 1);
        EXPECT_EQ(app->GetMeshTypeNo(m), c.kind);
        const int nv = app->NMeshVertex(m);
        EXPECT_EQ(nv, c.vertices);
        EXPECT_EQ(app->NMeshFace(m), c.faces);
        for (int f = 0; f < app->NMeshFace(m); f++) {
            Face face;
            app->GetMeshFace(m, f, face);
            for (int v : {face.p, face.q, face.r}) ASSERT_TRUE(v >= 0 && v < nv) << "face " << f;
            EXPECT_TRUE(face.p != face.q && face.q != face.r && face.r != face.p) << "face " << f;
        }
        EXPECT_EQ(app->GetCount(kClassMesh, m, kMeshAttrNormals), c.textured ? nv : 0);
        EXPECT_EQ(app->GetCount(kClassMesh, m, kMeshAttrTexCoords), c.textured ? nv : 0);
        PoinT lo, hi;
        app->GetMeshTextureRange(m, lo, hi);
        if (c.textured) {
            EXPECT_GE(lo.x, -1e-12);
            EXPECT_GE(lo.y, -1e-12);
            EXPECT_LE(hi.x, 1 + 1e-12);
            EXPECT_LE(hi.y, 1 + 1e-12);
            for (int i = 0; i < nv; i += 7) {
                Vector n;
                app->GetMeshVertexNormal(m, i, n);
                EXPECT_NEAR(Length(n), 1, 1e-12) << i;
            }
        }
        BBox b;
        app->GetMeshBoundBox(m, b);
        EXPECT_LE(b.lo.x, -0.45);
        EXPECT_GE(b.hi.x, 0.45);
    }
}

// Shapes close where they should: the box and sphere have every position on
// the surface, and the sphere's and box's sides meet edge to edge.
TEST_F(MeshBlastTest, SphereAndBoxLieOnTheirSurfaces) {
    const Mint s = app->NewMesh();
    app->AnalyBlast(s, 3, 1);
    for (int i = 0; i < app->NMeshVertex(s); i++) {
        Vector v;
        app->GetMeshVertex(s, i, v);
        EXPECT_NEAR(Length(v - Vector(0, 0, 0.5)), 0.5, 1e-12) << i;
    }
    const Mint b = app->NewMesh();
    app->AnalyBlast(b, 0, 1);
    for (int i = 0; i < app->NMeshVertex(b); i++) {
        Vector v, n;
        app->GetMeshVertex(b, i, v);
        app->GetMeshVertexNormal(b, i, n);
        // Each vertex lies on the side its normal names.
        const double along = Dot(v - Vector(0, 0, 0.5), n);
        EXPECT_NEAR(along, 0.5, 1e-12) << i;
    }
}

TEST_F(MeshBlastTest, CubeMapChoosesTheCheapestLayout) {
    CuMapInt map[6];
    EXPECT_EQ(BuildCubeMap(8, 4, 6, map), 0);
    // Mode 0 on a 16 by 20 grid: the bottom at x 4..12, y 0..4.
    EXPECT_DOUBLE_EQ(map[4].u0, 4.0 / 16);
    EXPECT_DOUBLE_EQ(map[4].u1, 12.0 / 16);
    EXPECT_DOUBLE_EQ(map[4].v1, 4.0 / 20);
    EXPECT_EQ(map[5].rot, 2);
    // (1, 1, 1): every layout costs 4, so the first: a 3 by 4 cross.
    EXPECT_EQ(BuildCubeMap(1, 1, 1, map), 0);
    const double want[6][4] = {{1, 2, 1, 2}, {0, 1, 1, 2}, {2, 3, 1, 2},
                               {1, 2, 2, 3}, {1, 2, 0, 1}, {1, 2, 3, 4}};
    for (int s = 0; s < 6; s++) {
        EXPECT_DOUBLE_EQ(map[s].u0 * 3, want[s][0]) << s;
        EXPECT_DOUBLE_EQ(map[s].u1 * 3, want[s][1]) << s;
        EXPECT_DOUBLE_EQ(map[s].v0 * 4, want[s][2]) << s;
        EXPECT_DOUBLE_EQ(map[s].v1 * 4, want[s][3]) << s;
    }
    // A tall box prefers the layouts that lay its height along u.
    EXPECT_EQ(BuildCubeMap(1, 1, 10, map), 5);
}

TEST_F(MeshBlastTest, CountsFromTheRecordAndRefusals) {
    const Mint m = app->NewMesh();
    app->SetMeshSegments(m, Vector(7.5, 2.5, 0));
    ASSERT_EQ(app->AnalyBlast(m, 2, 0), 1);
    // Halves round to even: 8 by 2.
    EXPECT_EQ(app->NMeshVertex(m), 9 * 3);
    ASSERT_EQ(app->AnalyBlast(m, 2, 1), 1);
    Vector seg;
    app->GetMeshSegments(m, seg);
    EXPECT_EQ(seg, Vector(12, 12, 0));
    EXPECT_EQ(app->NMeshVertex(m), 169);

    // Below a shape's minimum, or not a parametric kind: the mesh stays as it was.
    struct Bad {
        int kind;
        Vector counts;
    };
    for (const Bad& b : {Bad{0, {0, 4, 6}}, Bad{3, {24, 1, 0}}, Bad{8, {10, 1, 10}}, Bad{11, {-3, 2, 0}},
                         Bad{4, {NAN, 2, 0}}, Bad{2, {1e12, 2, 0}}, Bad{6, {5, 5, 5}}, Bad{7, {5, 5, 5}},
                         Bad{9, {5, 5, 5}}, Bad{10, {5, 5, 5}}, Bad{12, {5, 5, 5}}}) {
        SCOPED_TRACE(b.kind);
        app->SetMeshSegments(m, b.counts);
        EXPECT_EQ(app->AnalyBlast(m, b.kind, 0), 0);
        EXPECT_EQ(app->NMeshVertex(m), 169);
        EXPECT_EQ(app->GetMeshTypeNo(m), 2);
    }
}

TEST_F(MeshBlastTest, StoredShapesAndTheHumanFigure) {
    const Mint m = app->NewMesh();
    app->Blast(m, 6);
    EXPECT_EQ(app->NMeshVertex(m), 1863);
    EXPECT_EQ(app->NMeshFace(m), 3692);
    EXPECT_EQ(app->GetMeshTypeNo(m), -1);
    EXPECT_EQ(app->MeshHasVertexNormals(m), 0);
    BBox b;
    app->GetMeshBoundBox(m, b);
    EXPECT_NEAR(b.hi.z, 1.0876, 1e-4);
    const Mint e = app->NewMesh();
    app->Blast(e, 8);
    EXPECT_EQ(app->NMeshVertex(e), 0);
    app->GetMeshBoundBox(e, b);
    EXPECT_EQ(b.lo.x, kMeshEmptyBox);
}

// The matrix's markers keep their shape under a stretched mesh scale.
TEST_F(MeshBlastTest, MatrixMarkersFollowThePreferenceAndScale) {
    const Mint m = app->NewMesh();
    app->SetMeshScale(m, Vector(1, 2, 2));
    app->SetMeshSegments(m, Vector(2, 3, 4));
    ASSERT_EQ(app->AnalyBlast(m, 8, 0), 1);
    ASSERT_EQ(app->NMeshVertex(m), 6 * 24);
    const double q = PrefD(177) / 4, s = 3;
    Vector bottom, side, top;
    app->GetMeshVertex(m, 0, bottom);
    app->GetMeshVertex(m, 2, side);
    app->GetMeshVertex(m, 5, top);
    EXPECT_NEAR(top.z - bottom.z, 2 * 1.41 * q * s / 2, 1e-12);
    EXPECT_NEAR(side.x - bottom.x, q * s, 1e-12);
    EXPECT_NEAR(side.x, -0.5 + q * s, 1e-12);
}

// The marker size is stored as given and held to its range, 0 to 1 (shown as
// 0 to 100), no number being the factory 0.025: such a matrix is the one of
// the value it is held to. Unheld, no number and infinity gave markers of no
// number and of infinite size.
TEST_F(MeshBlastTest, MatrixMarkerSizeOutsideItsRangeIsHeldToIt) {
    auto matrix = [&](double size) {
        SetPrefD(177, size);
        const Mint m = app->NewMesh();
        app->SetMeshSegments(m, Vector(2, 3, 4));
        EXPECT_EQ(app->AnalyBlast(m, 8, 0), 1);
        std::vector<Vector> v(size_t(app->NMeshVertex(m)));
        for (size_t i = 0; i < v.size(); i++) app->GetMeshVertex(m, int(i), v[i]);
        return v;
    };
    const struct {
        double set, held;
    } cases[] = {{NAN, 0.025}, {INFINITY, 1}, {1e300, 1}, {-1e300, 0}, {-1, 0}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.set);
        const std::vector<Vector> want = matrix(k.held), got = matrix(k.set);
        ASSERT_EQ(got.size(), size_t(6 * 24));
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].x, want[i].x) << i;
            EXPECT_EQ(got[i].y, want[i].y) << i;
            EXPECT_EQ(got[i].z, want[i].z) << i;
        }
    }
}

// The matrix's counts, vertex list and face list are one change: when the
// store cannot record one of them (no room for its undo record), those
// before it are taken back. The new vertices were left under the old faces,
// whose indices ran past the new vertex list, and were saved so. Memory runs
// out at every point, behind pending records of every count, so that each
// store's record in turn is the one without room; a matrix refused inside
// AnalyBlast leaves the old shape and kind, cleared lists and all.
TEST_F(MeshBlastTest, AMatrixTheStoreCannotRecordLeavesTheOldShapeWhole) {
    corvex::test::RecordingLog log;
    Loggia* const before = loggia;
    loggia = &log;
    const struct {
        const char* name;
        bool viaAnalyBlast;
        int reset, points;
    } ways[] = {
        {"BlastMatrix", false, 0, 24}, {"BlastMatrix reset", false, 1, 1000}, {"AnalyBlast", true, 0, 24}};
    for (const auto& way : ways) {
        const Mint m = app->NewMesh();
        ASSERT_EQ(app->AnalyBlast(m, 0, 1), 1);
        app->SetMeshSegments(m, Vector(2, 3, 4));
        app->Accept("Box");
        const int oldVertices = app->NMeshVertex(m), oldFaces = app->NMeshFace(m);
        ASSERT_GT(oldVertices, 6 * 24);
        int kept = 0, stored = 0;
        for (int filler = 0; filler < 48; filler++) {
            for (int pass = 0; pass < 8; pass++) {
                SCOPED_TRACE(testing::Message() << way.name << ", " << filler << " records pending, " << pass
                                                << " reallocs granted");
                log.Clear();
                app->Begin();
                for (int k = 0; k < filler; k++) app->SetMeshColor(m, k);
                int built = 0, refused = 0;
                {
                    corvex::test::RefusedReallocs shortOfMemory(1, pass);
                    built =
                        way.viaAnalyBlast ? app->AnalyBlast(m, 8, way.reset) : app->BlastMatrix(m, way.reset);
                    refused = shortOfMemory.Refused();
                }
                const int nv = app->NMeshVertex(m), nf = app->NMeshFace(m);
                for (int f = 0; f < nf; f++) {
                    Face face;
                    app->GetMeshFace(m, f, face);
                    for (int v : {face.p, face.q, face.r}) ASSERT_TRUE(v >= 0 && v < nv) << "face " << f;
                }
                Vector seg;
                app->GetMeshSegments(m, seg);
                if (!built) {
                    kept++;
                    EXPECT_EQ(nv, oldVertices);
                    EXPECT_EQ(nf, oldFaces);
                    EXPECT_EQ(app->GetMeshTypeNo(m), 0);
                    EXPECT_EQ(seg, Vector(2, 3, 4));
                    EXPECT_GE(refused, 1);
                    EXPECT_TRUE(log.Shows("The point matrix of mesh " + std::to_string(m) +
                                          " could not be stored (no memory); the mesh is left as it was."));
                } else {
                    stored++;
                    EXPECT_EQ(nv, 6 * way.points);
                    EXPECT_EQ(nf, 8 * way.points);
                    EXPECT_EQ(seg, way.reset ? Vector(10, 10, 10) : Vector(2, 3, 4));
                    // Rebuilt whole: the box's normals and texture coordinates are gone.
                    if (way.viaAnalyBlast) {
                        EXPECT_EQ(app->GetCount(kClassMesh, m, kMeshAttrNormals), 0);
                        EXPECT_EQ(app->GetCount(kClassMesh, m, kMeshAttrTexCoords), 0);
                        EXPECT_EQ(app->GetMeshTypeNo(m), 8);
                    }
                }
                app->Cancel();
            }
        }
        EXPECT_GT(kept, 0);
        EXPECT_GT(stored, 0);
    }
    loggia = before;
}

}  // namespace
