#include <gtest/gtest.h>

#include <functional>

#include "engine/mesh/gl_mesh_cache.h"
#include "engine/mesh/grid_mesh_store.h"
#include "engine/mesh/mesh_access.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace gm_cache_stale_test {

class StaleCacheTest : public corvex::test::FreshSceneTest {
protected:
    Mint Triangle() {
        app->Begin();
        const Mint m = app->NewMesh();
        for (int i = 0; i < 3; i++) app->SetMeshVertex(m, i, Vector(i, 0, 0));
        app->SetMeshFace(m, 0, Face{7, 0, 1, 2});
        app->Accept("made");
        return m;
    }
    // Vertex 1 as the drawing cache serves it now.
    double Served(Mint m) {
        GMCache* c = app->GetGMCache(m, 0);
        c->LoadVertices(0);
        return c->Vtx(1).z;
    }
};

// A vertex moved and then taken back by undo, redo, a cancelled transaction
// or a cancelled sub-step is what the cache serves next, though none of them
// passes through the facade's setters.
TEST_F(StaleCacheTest, UndoRedoAndCancelDropTheCache) {
    const Mint m = Triangle();
    ASSERT_EQ(Served(m), 0);

    app->Begin();
    app->SetMeshVertex(m, 1, Vector(1, 0, 7));
    app->Accept("move");
    EXPECT_EQ(Served(m), 7);
    app->UndoScene(0);
    EXPECT_EQ(Served(m), 0) << "undo";
    app->RedoScene();
    EXPECT_EQ(Served(m), 7) << "redo";

    app->Begin();
    app->SetMeshVertex(m, 1, Vector(1, 0, 9));
    EXPECT_EQ(Served(m), 9);
    app->Cancel();
    EXPECT_EQ(Served(m), 7) << "cancel";

    app->Begin();
    app->SubStart();
    app->SetMeshVertex(m, 1, Vector(1, 0, 11));
    EXPECT_EQ(Served(m), 11);
    app->SubCancel();
    EXPECT_EQ(Served(m), 7) << "sub-step cancel";
    app->Cancel();
}

// The vertex-cache settings are part of what a cache was built for.
TEST_F(StaleCacheTest, VertexCacheSettingsDropTheCache) {
    const Mint m = Triangle();
    struct Case {
        const char* name;
        std::function<void()> change;
        std::function<bool(const GMCache&)> rebuilt;
    } cases[] = {
        {"file", [&] { app->SetMeshVtxCache(m, "walk.pc2"); },
         [](const GMCache& c) { return (c.flags & GMCache::kVtxCached) && c.cacheFile == "walk.pc2"; }},
        {"axis mode", [&] { app->SetMeshVtxCacheAxisMode(m, 2); },
         [](const GMCache& c) { return c.cacheAxisMode == 2; }},
        {"frame offset", [&] { app->SetMeshVtxCacheFrameOffset(m, -5); },
         [](const GMCache& c) { return c.cacheFrameOffset == -5; }},
    };
    for (const Case& k : cases) {
        ASSERT_NE(app->GetGMCache(m, 0), nullptr);
        k.change();
        EXPECT_TRUE(k.rebuilt(*app->GetGMCache(m, 0))) << k.name;
    }
}

// Vertices rewritten in one store operation with their counts unchanged (a
// grid mesh stored again, a scene opened again over its unsaved edits) are
// what the cache serves next: the cache's own check sees only counts and ids.
TEST_F(StaleCacheTest, WholeListsRewrittenDropTheCache) {
    corvex::test::TempDir dir;
    GridMeshData grid;
    for (int i = 0; i < 4; i++) grid.vertices.push_back(Vector(i & 1, i >> 1, 0));
    grid.faces = {{3, 1, 0, 2}, {3, 2, 3, 1}};
    Mint m = -1;
    struct Case {
        const char* name;
        std::function<void()> change;
        double expect;
    } cases[] = {
        {"grid mesh stored again",
         [&] {
             m = StoreGridMesh(*app, -1, -1, "Grid", 1.0, grid);
             ASSERT_GE(m, 0);
             ASSERT_EQ(Served(m), 0);
             grid.vertices[1].z = 5;
             ASSERT_EQ(StoreGridMesh(*app, m, -1, "Grid", 1.0, grid), m);
         },
         5},
        {"scene opened again over unsaved edits",
         [&] {
             m = Triangle();
             app->fileName = dir.file("kept.cxi").c_str();
             ASSERT_EQ(app->PerformSave(0), 1);
             const RString saved = app->fileName;
             app->SetMeshVertex(m, 1, Vector(1, 0, 9));
             ASSERT_EQ(Served(m), 9);
             ASSERT_EQ(app->PerformOpen(saved, 0), 1);
             ASSERT_LT(m, app->NMesh());
         },
         0},
    };
    for (const Case& k : cases) {
        k.change();
        Vector stored;
        app->GetMeshVertex(m, 1, stored);
        ASSERT_EQ(stored.z, k.expect) << k.name;
        EXPECT_EQ(Served(m), k.expect) << k.name;
    }
}

}  // namespace gm_cache_stale_test
