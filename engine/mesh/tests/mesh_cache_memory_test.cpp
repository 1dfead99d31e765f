// Callers of the mesh cache when it finds no memory: the cache throws
// std::bad_alloc and leaves its arrays missing; each caller with a failure
// answer gives that answer instead of letting the throw end the process,
// and gives the whole answer again once memory is back.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/mesh/gl_mesh_cache.h"
#include "engine/mesh/mesh_access.h"
#include "engine/mesh/mesh_projection.h"
#include "engine/scene/camera_projector.h"
#include "engine/scene/light_access.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/screen_geometry.h"
#include "testsupport/recording_log.h"
#include "testsupport/refused_mallocs.h"
#include "testsupport/tracker_fixtures.h"

namespace mesh_cache_memory_test {

constexpr int kSide = 48;  // vertices a side: the cache's vertex array is 36864 bytes
constexpr double kDepth = 5;

class MeshCacheMemoryTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        app->SetObjSeedTrans(cam, 0, Transform(1.0), kKeySet, kPathCornerAll);
        app->CalcPathSpline(cam, 1, 0);
        app->SetObjSeedFOV(cam, 0, 0.9, kKeySet);
        app->CalcFOVSpline(cam, 1, 0);
        view = std::make_unique<Map3DShotView>(app, cam, 1.0);
        // A grid facing the camera at kDepth over x -1 .. 1, y -0.75 .. 0.75.
        grid = app->NewMesh();
        for (int y = 0; y < kSide; y++)
            for (int x = 0; x < kSide; x++)
                app->SetMeshVertex(
                    grid, y * kSide + x,
                    Vector(-1 + 2.0 * x / (kSide - 1), -0.75 + 1.5 * y / (kSide - 1), -kDepth));
        int f = 0;
        for (int y = 0; y + 1 < kSide; y++)
            for (int x = 0; x + 1 < kSide; x++) {
                const int i = y * kSide + x;
                app->SetMeshFace(grid, f++, Face{7, i, i + 1, i + kSide + 1});
                app->SetMeshFace(grid, f++, Face{7, i, i + kSide + 1, i + kSide});
            }
        app->CalcMeshBoundBox(grid);
        light = app->NewLight();
        app->SetLightKind(light, 0);
        app->SetLightPos(light, 0, Vector(0.2, 0.1, 0));
    }
    void TearDown() override {
        view.reset();
        FreshSceneTest::TearDown();
    }

    std::unique_ptr<Map3DShotView> view;
    Mint grid = -1;
    int light = -1;
};

// Each call is made with the grid's cache dropped, first with large
// requests refused from the given one on (the cache's vertex array among
// them), then with memory. Before, every one of them threw std::bad_alloc
// out of the engine.
TEST_F(MeshCacheMemoryTest, CallersFailByTheirOwnAnswerAndRecover) {
    // The pixel of the grid's left edge halfway up.
    Transform net;
    app->GetMeshNetTrans(grid, 0, net);
    view->SetOverall(net, 0, -1);
    IPoint edge;
    int inFront = 0;
    ASSERT_TRUE(view->ToIP(Vector(-1, 0, -kDepth), &edge, &inFront));
    const Vector origin(0.1, 0.05, 0), down(0, 0, -1);
    const int face = 2 * ((kSide / 2) * (kSide - 1) + kSide / 2);
    // Opposite corners: their centre is the grid's.
    app->SetSelMeshVtx(grid, 0, 1);
    app->SetSelMeshVtx(grid, kSide * kSide - 1, 1);
    struct Case {
        const char* what;
        int pass;  // large requests let through before the refusals
        // 1 for the whole answer, 0 for the failure answer, -1 neither.
        std::function<int()> run;
    };
    const Case cases[] = {
        {"a click on the grid's edge", 0,
         [&] {
             const int hit = app->HitCamMesh(grid, 0, POINT{edge.x, edge.y}, view.get());
             return hit == 1 ? 1 : hit == 0 ? 0 : -1;
         }},
        {"the grid projected into the view", 0,
         [&] {
             MeshViewProjection p;
             return p.Project(*app, grid, 0, view.get(), kMeshPointsInt) ? (p.nv == kSide * kSide ? 1 : -1)
                                                                         : 0;
         }},
        {"the receiver's vertices of a shadow texture", 0,
         [&] { return app->CreateShadowTexture(light, grid, 0, 16, 0xFF); }},
        {"the receiver drawn into a shadow texture", 1,
         [&] { return app->CreateShadowTexture(light, grid, 0, 16, 0xFF); }},
        {"a ray through the grid", 0,
         [&] {
             int at = -1;
             const double t = app->MeshIntersect(grid, 0, -1, origin, down, nullptr, &at);
             return t == -1 ? 0 : std::fabs(t - kDepth) < 1e-9 && at >= 0 ? 1 : -1;
         }},
        {"a ray meeting one face's plane", 0,
         [&] {
             Vector n;
             const Vector h = app->MeshIntersect(grid, face, 0, -1, origin, down, &n, 0);
             if (h == origin && n == Vector(0, 0, 0)) return 0;
             return std::fabs(h.z + kDepth) < 1e-9 && std::fabs(std::fabs(n.z) - 1) < 1e-12 ? 1 : -1;
         }},
        {"a face's normal", 0,
         [&] {
             const Vector n = app->MeshNormal(grid, face, 0, Vector(0, 0, -kDepth), nullptr);
             return n == Vector(0, 0, 0) ? 0 : std::fabs(std::fabs(n.z) - 1) < 1e-12 ? 1 : -1;
         }},
        {"the selected vertices' centre", 0,
         [&] {
             const Vector g = app->GetMeshAvgSelected(grid, 0);
             return g == Vector(0, 0, 0) ? 0 : Length(g - Vector(0, 0, -kDepth)) < 1e-6 ? 1 : -1;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app->FlushGMC(grid);
        bool threw = false;
        int answer = -1, refused = 0;
        {
            corvex::test::RefusedMallocs shortOfMemory(16384, c.pass);
            try {
                answer = c.run();
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            refused = shortOfMemory.Refused();
        }
        EXPECT_FALSE(threw) << "std::bad_alloc escaped";
        if (threw) continue;
        EXPECT_GT(refused, 0);
        EXPECT_EQ(answer, 0);
        // The arrays the refusals left missing are loaded again.
        EXPECT_EQ(c.run(), 1);
        app->FlushGMC(grid);
        EXPECT_EQ(c.run(), 1);
    }
}

// The projection's own work arrays without memory, with the cache loaded: the
// projection fails and keeps nothing, and the same record projects in full
// when asked again. Before, a refused work array ended the process.
TEST_F(MeshCacheMemoryTest, ProjectionWithoutWorkArraysFailsAndTheRecordProjectsAgain) {
    for (const int backFaces : {0, 1}) {
        SCOPED_TRACE(backFaces ? "back faces shown" : "back faces hidden");
        app->SetMeshBackFace(grid, backFaces);
        std::vector<int32_t> whole;
        {
            MeshViewProjection p;
            ASSERT_TRUE(p.Project(*app, grid, 0, view.get(), kMeshPointsInt));
            ASSERT_EQ(p.nv, kSide * kSide);
            const auto* pts = static_cast<const int32_t*>(p.points);
            whole.assign(pts, pts + 2 * p.nv);
        }
        MeshViewProjection p;
        int failures = 0, refused = 1, pass = 0;
        for (; refused > 0 && pass < 10; pass++) {
            SCOPED_TRACE(testing::Message() << pass << " large requests let through");
            bool projected = true;
            {
                // Every work array is at least 2304 bytes, the cache's arrays are loaded.
                corvex::test::RefusedMallocs shortOfMemory(2048, pass);
                projected = p.Project(*app, grid, 0, view.get(), kMeshPointsInt);
                refused = shortOfMemory.Refused();
            }
            if (refused == 0) {
                EXPECT_TRUE(projected);
                break;
            }
            failures++;
            EXPECT_FALSE(projected);
            EXPECT_EQ(p.visible, nullptr);
            EXPECT_EQ(p.camXYZ, nullptr);
            EXPECT_EQ(p.points, nullptr);
            EXPECT_EQ(p.faceVisible, nullptr);
            EXPECT_EQ(p.nv, 0);
            // The record that failed projects in full with memory.
            ASSERT_TRUE(p.Project(*app, grid, 0, view.get(), kMeshPointsInt));
            ASSERT_EQ(p.nv, kSide * kSide);
            const auto* pts = static_cast<const int32_t*>(p.points);
            EXPECT_EQ(std::vector<int32_t>(pts, pts + 2 * p.nv), whole);
        }
        EXPECT_EQ(refused, 0);
        // The vertex bitmap, camera coordinates, points and the face bitmap.
        EXPECT_EQ(failures, backFaces ? 3 : 4);
        ASSERT_NE(p.points, nullptr);
        const auto* pts = static_cast<const int32_t*>(p.points);
        EXPECT_EQ(std::vector<int32_t>(pts, pts + 2 * p.nv), whole);
        EXPECT_EQ(p.faceVisible != nullptr, backFaces == 0);
    }
}

// A shadow texture whose raster or the raster's depth store finds no memory
// fails with the raster's message; with memory it is made. Before, a refused
// depth store was drawn through.
TEST_F(MeshCacheMemoryTest, ShadowTextureWithoutItsRasterFails) {
    corvex::test::RecordingLog log;
    Loggia* before = loggia;
    loggia = &log;
    // The raster and its depth store are each about 2048 x 2731 x 4 bytes,
    // far above anything else of the call.
    constexpr int kSize = 2048;
    for (const int pass : {0, 1}) {
        SCOPED_TRACE(pass ? "the depth store refused" : "the raster refused");
        log.Clear();
        int made = -1, refused = 0;
        {
            corvex::test::RefusedMallocs shortOfMemory(size_t(16) << 20, pass);
            made = app->CreateShadowTexture(light, grid, 0, kSize, 0xFF);
            refused = shortOfMemory.Refused();
        }
        EXPECT_EQ(refused, 1);
        EXPECT_EQ(made, 0);
        EXPECT_TRUE(log.Shows("CreateShadowTexture: light " + std::to_string(light) + ", mesh " +
                              std::to_string(grid) + ": out of memory for the raster"));
    }
    EXPECT_EQ(app->CreateShadowTexture(light, grid, 0, kSize, 0xFF), 1);
    loggia = before;
}

}  // namespace mesh_cache_memory_test
