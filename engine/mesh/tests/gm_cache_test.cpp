/*
 * Checks the per-mesh drawing cache that GetGMCache hands out, using small meshes built through
 * the app's setters. A test fetches a cache, has it load arrays such as vertices, normals, colours
 * or index lists, and compares them with values worked out from the stored mesh. Data flows from
 * the mesh record to the cache, so after a change to the mesh the cache is fetched again before
 * its values are read. Memory refusals, the thread pool and the city_models setting apply for a
 * limited stretch, because the code under test shares them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <utility>
#include <vector>

#include "engine/mesh/gl_mesh_cache.h"
#include "engine/mesh/mesh_access.h"
#include "engine/platform/memhooks.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/pool_scope.h"
#include "testsupport/refused_mallocs.h"
#include "testsupport/refused_reallocs.h"
#include "testsupport/tracker_fixtures.h"

namespace gm_cache_test {

// Face normals carry the reciprocal square root estimate's error.
constexpr double kEstimate = 1e-3;

// The builders' vertex numbering, face order and edge flags go into the tests' expected numbers,
// so changing a builder means reworking those.
class GMCacheTest : public corvex::test::FreshSceneTest {
protected:
    // A unit cube of 8 corners and 12 outward faces (outline flags on the
    // square's edges only), plus an unused vertex at index 8.
    Mint Cube() {
        const Mint m = app->NewMesh();
        int i = 0;
        // x runs fastest, so corner (x, y, z) has index x + 2y + 4z: corner 3 is (1, 1, 0) and
        // corner 7 is (1, 1, 1).
        for (int z = 0; z < 2; z++)
            for (int y = 0; y < 2; y++)
                for (int x = 0; x < 2; x++) app->SetMeshVertex(m, i++, Vector(x, y, z));
        app->SetMeshVertex(m, 8, Vector(5, 5, 5));
        // The winding makes the cross product of the edges from the first corner point outward.
        // For 0, 2, 3 the edges are (0, 1, 0) and (1, 1, 0), and their product is (0, 0, -1). Quad
        // k becomes faces 2k and 2k + 1.
        const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                 {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
        int f = 0;
        for (const auto& q : quads) {
            // Flag bit 1 draws edge p-q, bit 2 q-r and bit 4 r-p. The shared diagonal is r-p of
            // the first triangle and p-q of the second, so flags 3 and 6 leave it out.
            app->SetMeshFace(m, f++, Face{3, q[0], q[1], q[2]});
            app->SetMeshFace(m, f++, Face{6, q[0], q[2], q[3]});
        }
        // The box is set by hand and takes in the stray vertex; the bounding box test expects its
        // 5 scaled to 10, -5 and 2.5.
        BBox b;
        b.lo = Vector(0, 0, 0);
        b.hi = Vector(5, 5, 5);
        app->SetMeshBoundBox(m, b);
        return m;
    }
    // The single face names the last vertex, so the highest index in use is vertices - 1 and a
    // test can put it on either side of the 16-bit limit.
    Mint Fan(int vertices) {
        const Mint m = app->NewMesh();
        for (int i = 0; i < vertices; i++) app->SetMeshVertex(m, i, Vector(i % 256, i / 256, 0));
        app->SetMeshFace(m, 0, Face{7, 0, 1, vertices - 1});
        return m;
    }
};

// Ids are compared instead of pointers, because a rebuilt cache may sit at the same address as the
// one it replaced.
TEST_F(GMCacheTest, OneCachePerMeshUntilTheMeshChanges) {
    const Mint m = Cube();
    EXPECT_EQ(app->GetGMCache(-1, 0), nullptr);
    EXPECT_EQ(app->GetGMCache(m + 1, 0), nullptr);
    GMCache* c = app->GetGMCache(m, 3);
    ASSERT_NE(c, nullptr);
    // Frame 3 was asked for, but a mesh without a vertex cache is kept under frame -1, so the
    // request for frame 7 gets the same id.
    EXPECT_EQ(c->frame, -1);
    EXPECT_EQ(c->nVerts, 9);
    EXPECT_EQ(c->nVertsPadded, 64);
    EXPECT_EQ(c->nFaces, 12);
    const RUID id = c->cacheID;
    EXPECT_EQ(app->GetGMCache(m, 7)->cacheID, id);  // a static mesh serves every frame

    // The changes pile up on one mesh. The z scale of 2 from the first entry is still in force
    // when vertex 0 moves to z = -0.5, so the cache must then serve -1.
    struct Change {
        const char* name;
        std::function<void()> apply;
    } changes[] = {
        {"one scale component", [&] { app->SetMeshScale(m, Vector(1, 1, 2)); }},
        {"a vertex moved", [&] { app->SetMeshVertex(m, 0, Vector(0, 0, -0.5)); }},
        {"a vertex added", [&] { app->SetMeshVertex(m, 9, Vector(1, 1, 1)); }},
        {"a face changed",
         [&] {
             app->SetMeshFace(m, 0, Face{7, 0, 3, 2});
         }},
        {"normals inverted", [&] { app->SetMeshNormalInvert(m, 1); }},
        {"the cache dropped", [&] { app->FlushGMC(m); }},
    };
    RUID last = id;
    for (const Change& ch : changes) {
        SCOPED_TRACE(ch.name);
        GMCache* before = app->GetGMCache(m, 0);
        // Loading before the change fills the arrays, so a cache that was wrongly kept would also
        // serve old values below.
        before->LoadVertices(1);
        ch.apply();
        GMCache* after = app->GetGMCache(m, 0);
        EXPECT_NE(after->cacheID, last);
        last = after->cacheID;
        after->LoadVertices(0);
        Vector v;
        app->GetMeshVertex(m, 0, v);
        const Vector s = app->GetMeshScale(m);
        EXPECT_EQ(after->Vtx(0).z, static_cast<float>(v.z * s.z));
    }

    // A vertex-cached mesh is built per frame (its cache file falls back to
    // the stored vertices while no reader can supply it).
    app->SetMeshVtxCache(m, "anim.pc2");
    app->FlushGMC(m);
    GMCache* f1 = app->GetGMCache(m, 1);
    EXPECT_EQ(f1->frame, 1);
    EXPECT_TRUE(f1->flags & GMCache::kVtxCached);
    const RUID at1 = f1->cacheID;
    EXPECT_EQ(app->GetGMCache(m, 1)->cacheID, at1);
    GMCache* f2 = app->GetGMCache(m, 2);
    EXPECT_NE(f2->cacheID, at1);
    f2->LoadVertices(0);
    // The flag is set when the cache is made and cleared by the load that fell back. Corner 7 then
    // gives its stored x of 1 times the x scale of 1.
    EXPECT_FALSE(f2->flags & GMCache::kVtxCached);
    EXPECT_EQ(f2->Vtx(7).x, 1.0);

    // The table follows the mesh count.
    const Mint other = Cube();
    // A slot appears on the first request for a mesh, so this one brings the table to 2; killing
    // the first cube takes its slot out.
    ASSERT_NE(app->GetGMCache(other, 0), nullptr);
    EXPECT_EQ(app->meshCaches.Count(), 2);
    app->KillMesh(m);
    EXPECT_EQ(app->meshCaches.Count(), 1);
    app->FlushGMC(5);
    app->FlushGMC(-1);
}

// Before, a table of caches that could not grow was written past its end.
TEST_F(GMCacheTest, NoRoomForTheMeshsSlotIsNoCache) {
    const Mint m = Cube();
    ASSERT_EQ(app->meshCaches.Count(), 0);
    {
        corvex::test::RefusedReallocs shortOfMemory(1);
        EXPECT_EQ(app->GetGMCache(m, 0), nullptr);
        // Shows that the growth was tried and refused; otherwise the null could have come from
        // another cause.
        EXPECT_GT(shortOfMemory.Refused(), 0);
    }
    EXPECT_EQ(app->meshCaches.Count(), 0);
    GMCache* c = app->GetGMCache(m, 0);
    ASSERT_NE(c, nullptr);
    c->LoadVertices(0);
    EXPECT_EQ(c->nVerts, 9);
}

// Normals, faces, texture coordinates, colours, index lists and facing bits
// that found no memory ended the process. Large requests refused from each
// point on: each load is the whole one, or throws std::bad_alloc and leaves
// its arrays missing, so that the next load (with memory) gives the whole
// values again; before, the normals made ahead of the face normals they are
// summed from would have stayed, zero, as loaded.
TEST_F(GMCacheTest, ALoadWithoutMemoryThrowsAndLeavesItsArraysMissing) {
    // The grid has 2304 vertices and 47 * 47 * 2 = 4418 faces. Its indices still fit 16 bits,
    // which the index snapshots below rely on.
    constexpr int kSide = 48;
    const Mint m = app->NewMesh();
    for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++) {
            const int i = y * kSide + x;
            app->SetMeshVertex(m, i, Vector(x, y, std::sin(0.3 * x) * std::cos(0.2 * y)));
            app->SetMeshTextureCoord(m, i, PoinT(x / double(kSide), y / double(kSide)));
            app->SetMeshVertexColor(m, i, 0x010203 * (i & 63));
        }
    int f = 0;
    for (int y = 0; y + 1 < kSide; y++)
        for (int x = 0; x + 1 < kSide; x++) {
            const int i = y * kSide + x;
            app->SetMeshFace(m, f++, Face{3, i, i + 1, i + kSide + 1});
            app->SetMeshFace(m, f++, Face{6, i, i + kSide + 1, i + kSide});
        }
    using Values = std::vector<float>;
    auto ints = [](const void* p, size_t n, size_t width) {
        Values v;
        for (size_t i = 0; i < n; i++) {
            int32_t k = 0;
            std::memcpy(&k, static_cast<const char*>(p) + i * width, width);
            v.push_back(float(width == 2 ? k & 0xffff : k));
        }
        return v;
    };
    // The world normals are handed over; the snapshots are taken outside
    // the refusing scope.
    float* world = nullptr;
    struct Load {
        const char* what;
        std::function<void(GMCache&)> run;
        std::function<Values(const GMCache&)> values;
        std::function<bool(const GMCache&)> missing;
    };
    // The world normals entry frees the old buffer and sets the pointer to null before the call,
    // so a throw leaves null for missing to see. The faces entry has no array to look at: its
    // missing answers true, and its values come from calling FaceList again.
    const Load loads[] = {
        {"smooth normals", [](GMCache& c) { c.LoadVertices(1); },
         [](const GMCache& c) {
             Values v;
             for (int i = 0; i < c.nVerts; i++)
                 for (double e : {c.Nrm(i).x, c.Nrm(i).y, c.Nrm(i).z}) v.push_back(float(e));
             return v;
         },
         [](const GMCache& c) { return !c.vNormals; }},
        {"face normals and centroids", [](GMCache& c) { c.BuildFaceNorms(); },
         [](const GMCache& c) {
             Values v;
             for (int i = 0; i < c.nFaces; i++)
                 for (const FVectoR& e : {c.fNormals[i], c.fCentroids[i]}) v.insert(v.end(), {e.x, e.y, e.z});
             return v;
         },
         [](const GMCache& c) { return !c.fNormals && !c.fCentroids; }},
        {"facing bits", [](GMCache& c) { c.BuildFaceCheck(Vector(20, 10, 30)); },
         [](const GMCache& c) {
             Values v;
             for (int i = 0; i < c.nFaces; i++) v.push_back(float(c.Facing(i)));
             return v;
         },
         [](const GMCache& c) { return !c.facing; }},
        {"world face normals",
         [&](GMCache& c) {
             Transform t(1.0);
             t.XRot(0.3);
             _aligned_free(world);
             world = nullptr;
             world = c.CreateWorldFaceNormals(t);
         },
         [&](const GMCache& c) { return Values(world, world + 3 * c.nFaces); },
         [&](const GMCache&) { return !world; }},
        {"faces", [](GMCache& c) { c.FaceList(); },
         [&](const GMCache& c) { return ints(const_cast<GMCache&>(c).FaceList(), 4 * size_t(c.nFaces), 4); },
         [](const GMCache&) { return true; }},
        {"texture coordinates", [](GMCache& c) { c.LoadTexture(); },
         [](const GMCache& c) {
             Values v;
             for (int i = 0; i < c.nVerts; i++) v.insert(v.end(), {c.Tex(i).x, c.Tex(i).y});
             return v;
         },
         [](const GMCache& c) { return !c.texCoords; }},
        {"colours", [](GMCache& c) { c.LoadColor(); },
         [](const GMCache& c) {
             Values v;
             for (int i = 0; i < c.nVerts; i++) v.push_back(float(c.Color(i)));
             return v;
         },
         [](const GMCache& c) { return !c.colours; }},
        {"face indices", [](GMCache& c) { c.LoadFIndices(); },
         [&](const GMCache& c) { return ints(c.fIndices, 3 * size_t(c.nFaces), 2); },
         [](const GMCache& c) { return !c.fIndices; }},
        {"wire indices", [](GMCache& c) { c.LoadWIndices(); },
         [&](const GMCache& c) { return ints(c.wIndices, 2 * size_t(c.nWireSegments), 2); },
         [](const GMCache& c) { return !c.wIndices && c.nWireSegments == 0; }},
    };
    for (const Load& load : loads) {
        SCOPED_TRACE(load.what);
        app->FlushGMC(m);
        GMCache& first = *app->GetGMCache(m, 0);
        load.run(first);
        const Values whole = load.values(first);
        ASSERT_GT(whole.size(), size_t(1000));
        // refused starts at 1 to enter the loop. Pass 0 refuses from the first large request, pass
        // 1 from the second, and so on until nothing is refused. 50 is a cap, and the check on
        // refused after the loop shows that the passes reached that end.
        int threw = 0, kept = 0, refused = 1, pass = 0;
        for (; refused > 0 && pass < 50; pass++) {
            SCOPED_TRACE(testing::Message() << pass << " large requests let through");
            app->FlushGMC(m);
            GMCache& c = *app->GetGMCache(m, 0);
            bool thrown = false;
            {
                // The block ends the refusals before the checks, which need memory for their own
                // lists.
                corvex::test::RefusedMallocs shortOfMemory(512, pass);
                try {
                    load.run(c);
                } catch (const std::bad_alloc&) {
                    thrown = true;
                }
                refused = shortOfMemory.Refused();
            }
            if (thrown) {
                threw++;
                EXPECT_TRUE(load.missing(c));
                // The same cache is loaded a second time; an array left half filled and taken as
                // loaded would show up in the comparison below.
                load.run(c);
            } else {
                kept++;
            }
            EXPECT_EQ(load.values(c), whole);
        }
        EXPECT_EQ(refused, 0);
        EXPECT_GT(threw, 0);
        EXPECT_GT(kept, 0);
    }
    _aligned_free(world);
}

TEST_F(GMCacheTest, UnloadedArraysAnswerDefaults) {
    const Mint m = Cube();
    GMCache* c = app->GetGMCache(m, 0);
    EXPECT_EQ(c->Vtx(1).x, 0.0);
    EXPECT_EQ(c->Nrm(1).z, 1.0);
    c->LoadTexture();
    c->LoadColor();
    EXPECT_EQ(c->Tex(3).x, 0.0f);
    EXPECT_EQ(c->Tex(3).y, 0.0f);
    EXPECT_EQ(c->Color(3), 0);
    EXPECT_EQ(c->colourComponents, 3);
    // Entries 0 and 1 are stored for 9 vertices, so the lists are shorter than the vertex count
    // and the load must supply the rest.
    for (int i = 0; i < 2; i++) {
        app->SetMeshTextureCoord(m, i, PoinT(0.25 * i, 0.75 * i));
        app->SetMeshVertexColor(m, i, 0x00336699 * i);
    }
    c = app->GetGMCache(m, 0);
    c->LoadTexture();
    c->LoadColor();
    EXPECT_EQ(c->Tex(1).x, 0.25f);
    EXPECT_EQ(c->Tex(1).y, 0.75f);
    EXPECT_EQ(c->Color(1), 0x00336699);
    EXPECT_EQ(c->Tex(5).x, 0.0f);  // beyond the stored list
    std::vector<int> mine(9, 0x123456);
    c->SetColors(mine.data(), 4);
    EXPECT_EQ(c->Color(8), 0x123456);
    EXPECT_EQ(c->colourComponents, 4);
}

// Face normals and centroids against double precision; smooth normals are the
// mean of the unit face normals; the unused vertex takes (0, 0, 1) or the
// stored normal; inverting flips normals and facing.
TEST_F(GMCacheTest, NormalsFacingAndInversion) {
    const Mint m = Cube();
    app->SetMeshScale(m, Vector(2, 3, 4));
    for (int invert : {0, 1}) {
        SCOPED_TRACE(invert);
        app->SetMeshNormalInvert(m, invert);
        GMCache* c = app->GetGMCache(m, 0);
        c->LoadVertices(1);
        const double sign = invert ? -1 : 1;
        for (int f = 0; f < 12; f++) {
            Face face;
            app->GetMeshFace(m, f, face);
            const Vector a = c->Vtx(face.p), b = c->Vtx(face.q), d = c->Vtx(face.r);
            const Vector e1(b.x - a.x, b.y - a.y, b.z - a.z), e2(d.x - a.x, d.y - a.y, d.z - a.z);
            Vector n(e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x);
            const double len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
            EXPECT_NEAR(c->fNormals[f].x, sign * n.x / len, kEstimate);
            EXPECT_NEAR(c->fNormals[f].y, sign * n.y / len, kEstimate);
            EXPECT_NEAR(c->fNormals[f].z, sign * n.z / len, kEstimate);
            EXPECT_NEAR(c->fCentroids[f].x, (a.x + b.x + d.x) / 3, 1e-6);
            // Outward: away from the box's centre.
            const double out = (c->fCentroids[f].x - 1) * c->fNormals[f].x +
                               (c->fCentroids[f].y - 1.5) * c->fNormals[f].y +
                               (c->fCentroids[f].z - 2) * c->fNormals[f].z;
            EXPECT_GT(out * sign, 0) << "face " << f;
        }
        // Corner 7 meets the +x, +y and +z sides: the mean of the unit
        // normals of the faces it belongs to.
        int counts[3] = {0, 0, 0};
        for (int f = 0; f < 12; f++) {
            Face face;
            app->GetMeshFace(m, f, face);
            if (face.p != 7 && face.q != 7 && face.r != 7) continue;
            // The sides are axis aligned, so one component of a normal is near 1 in size and
            // passes the 0.5 test. Two triangles on each of the three sides touch corner 7, giving
            // counts of 2, 2, 2 and an expected 2 / 6 = 0.333 per axis. The mean is not made unit
            // length again.
            for (int a = 0; a < 3; a++)
                if (std::abs((&c->fNormals[f].x)[a]) > 0.5f) counts[a]++;
        }
        const double total = counts[0] + counts[1] + counts[2];
        EXPECT_NEAR(c->Nrm(7).x, sign * counts[0] / total, kEstimate);
        EXPECT_NEAR(c->Nrm(7).y, sign * counts[1] / total, kEstimate);
        EXPECT_NEAR(c->Nrm(7).z, sign * counts[2] / total, kEstimate);
        EXPECT_EQ(c->Nrm(8).z, 1.0);

        // From far out on +z only the two faces of the top side face the eye.
        c->BuildFaceCheck(Vector(1, 1.5, 100));
        int facing = 0;
        for (int f = 0; f < 12; f++) facing += c->Facing(f);
        EXPECT_EQ(facing, invert ? 10 : 2);
        EXPECT_EQ(c->Facing(2) + c->Facing(3), invert ? 0 : 2);

        Transform t(1.0);
        // Vectors multiply as rows from the left, so (x, y, z) goes to (-y, x, z) and a normal of
        // (1, 0, 0) becomes (0, 1, 0).
        t.r[0][0] = 0, t.r[0][1] = 1, t.r[1][0] = -1, t.r[1][1] = 0;  // a quarter turn about z
        float* w = c->CreateWorldFaceNormals(t);
        for (int f = 0; f < 12; f++) {
            EXPECT_FLOAT_EQ(w[3 * f], -c->fNormals[f].y);
            EXPECT_FLOAT_EQ(w[3 * f + 1], c->fNormals[f].x);
            EXPECT_FLOAT_EQ(w[3 * f + 2], c->fNormals[f].z);
        }
        // The world normals belong to the caller, who frees them with _aligned_free.
        _aligned_free(w);
    }
    // A stored normal for the unused vertex; a degenerate face has a zero
    // normal that still counts, shortening its corners' mean.
    for (int i = 0; i < 8; i++) app->SetMeshVertexNormal(m, i, Vector(i == 1, 1, 0));
    app->SetMeshVertexNormal(m, 8, Vector(0, 1, 0));
    app->SetMeshFace(m, 12, Face{7, 8, 8, 8});
    app->SetMeshNormalInvert(m, 0);
    GMCache* c = app->GetGMCache(m, 0);
    c->BuildFaceNorms();
    c->SmoothNormals();
    EXPECT_EQ(c->fNormals[12].x, 0.0f);
    EXPECT_EQ(c->fNormals[12].y, 0.0f);
    EXPECT_EQ(c->fNormals[12].z, 0.0f);
    EXPECT_EQ(c->Nrm(8).y, 0.0);  // used only by the zero face: the mean of zero
    app->SetMeshFace(m, 12, Face{7, 0, 1, 2});
    c = app->GetGMCache(m, 0);
    c->SmoothNormals();
    EXPECT_EQ(c->Nrm(8).y, 1.0);  // used by no face: the stored normal
    // A static mesh with stored normals loads them, scaled and unit length.
    app->FlushGMC(m);
    c = app->GetGMCache(m, 0);
    c->LoadVertices(1);
    // (1, 1, 0) under the scale (2, 3, 4) becomes (12, 8, 0), made unit.
    EXPECT_NEAR(c->Nrm(1).x, 12 / std::sqrt(208.0), 1e-6);
    // A normal takes the inverse scale to stay at right angles to the stretched surface.
    // Multiplied by 2 * 3 * 4 = 24, that is a factor of 12 for x and 8 for y.
    EXPECT_NEAR(c->Nrm(1).y, 8 / std::sqrt(208.0), 1e-6);
    EXPECT_NEAR(c->Nrm(0).y, 1, 1e-6);
}

TEST_F(GMCacheTest, IndexWidthsAndWireSegments) {
    // 65536 vertices end at index 65535, the last that fits 16 bits; one vertex more needs 32-bit
    // lists.
    for (auto [n, shorts] : {std::pair{65536, 1}, {65537, 0}}) {
        SCOPED_TRACE(n);
        const Mint m = Fan(n);
        GMCache* c = app->GetGMCache(m, 0);
        EXPECT_EQ(c->ShortIndices(), shorts);
        c->LoadFIndices();
        c->LoadWIndices();
        // Flags 7 draw 0-1, 1-last and last-0, so entry 3 of the wire list is the last vertex, as
        // is entry 2 of the face list.
        EXPECT_EQ(c->nWireSegments, 3);
        if (shorts) {
            const auto* ix = static_cast<const uint16_t*>(c->fIndices);
            EXPECT_EQ(ix[2], 65535);
            EXPECT_EQ(static_cast<const uint16_t*>(c->wIndices)[3], 65535);
        } else {
            const auto* ix = static_cast<const int32_t*>(c->fIndices);
            EXPECT_EQ(ix[2], 65536);
            EXPECT_EQ(static_cast<const int32_t*>(c->wIndices)[3], 65536);
        }
        app->KillMesh(m);
    }
    const Mint cube = Cube();
    GMCache* c = app->GetGMCache(cube, 0);
    c->LoadWIndices();
    // Flags 3 and 6: two outline edges a face.
    EXPECT_EQ(c->nWireSegments, 24);
    const auto* w = static_cast<const uint16_t*>(c->wIndices);
    EXPECT_EQ(w[0], 0);  // face 0 (flags 3): 0-2, then 2-3
    EXPECT_EQ(w[1], 2);
    EXPECT_EQ(w[2], 2);
    EXPECT_EQ(w[3], 3);
    EXPECT_EQ(w[4], 3);  // face 1 (0, 3, 1; flags 6): 3-1, then 1-0
    EXPECT_EQ(w[5], 1);
    EXPECT_EQ(w[6], 1);
    EXPECT_EQ(w[7], 0);
}

TEST_F(GMCacheTest, BoundingBoxSinglesAndDoublesAndThreads) {
    const Mint m = Cube();
    app->SetMeshScale(m, Vector(2, -1, 0.5));
    BBox b;
    // The mesh's stored box, (0, 0, 0) to (5, 5, 5), is scaled and then sorted on each axis. For
    // y, 0 and 5 become 0 and -5 and trade places.
    app->GetGMCache(m, 0)->GetBBox(b);
    EXPECT_EQ(b.lo.x, 0.0);
    EXPECT_EQ(b.hi.x, 10.0);
    EXPECT_EQ(b.lo.y, -5.0);  // the negative scale exchanges the corners
    EXPECT_EQ(b.hi.y, 0.0);
    EXPECT_EQ(b.hi.z, 2.5);

    // Singles and doubles agree within float error; thread counts do not matter.
    const double coords[] = {1234.5678, -0.001, 98765.4321};
    app->SetMeshVertex(m, 3, Vector(coords[0], coords[1], coords[2]));
    std::vector<FVectoR> ref;
    for (int threads : {0, 1, 8}) {
        for (int doubles : {0, 1}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, doubles " << doubles);
            corvex::test::PoolScope pool(threads);
            // city_models decides whether a new cache holds doubles. It is set just around the
            // call that makes the cache; the loads after it go by the cache's own flag.
            const int saved = city_models;
            city_models = doubles;
            app->FlushGMC(m);
            GMCache* c = app->GetGMCache(m, 0);
            city_models = saved;
            EXPECT_EQ((c->flags & GMCache::kDoubles) != 0, doubles != 0);
            c->LoadVertices(1);
            EXPECT_EQ(doubles ? c->dVerts != nullptr : c->fVerts != nullptr, true);
            // 98765.4321 * 0.5 is about 49382.7, where neighbouring floats lie about 0.004 apart,
            // so 1e-2 leaves room for singles.
            EXPECT_NEAR(c->Vtx(3).z, coords[2] * 0.5, 1e-2);
            if (ref.empty()) ref.assign(c->fNormals, c->fNormals + 12);
            for (int f = 0; f < 12; f++) {
                EXPECT_NEAR(c->fNormals[f].x, ref[f].x, 1e-5);
                EXPECT_NEAR(c->fNormals[f].y, ref[f].y, 1e-5);
                EXPECT_NEAR(c->fNormals[f].z, ref[f].z, 1e-5);
            }
        }
    }
}

}  // namespace gm_cache_test
