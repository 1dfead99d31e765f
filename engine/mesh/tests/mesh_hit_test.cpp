#include "engine/mesh/mesh_hit.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "engine/mesh/gl_mesh_cache.h"
#include "engine/mesh/mesh_access.h"
#include "engine/mesh/mesh_projection.h"
#include "engine/mesh/padded_array.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/camera_projector.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/screen_geometry.h"
#include "testsupport/pool_scope.h"
#include "testsupport/tracker_fixtures.h"

namespace mesh_hit_test {

// A camera at the origin looking down -Z with +Y up, so that a quad facing
// it projects onto a pixel rectangle with exactly horizontal and vertical edges.
class HitMeshTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        app->SetObjSeedTrans(cam, 0, Transform(1.0), kKeySet, kPathCornerAll);
        app->CalcPathSpline(cam, 1, 0);
        app->SetObjSeedFOV(cam, 0, 0.9, kKeySet);
        app->CalcFOVSpline(cam, 1, 0);
        savedTolerance_ = hitlineTOL;
        hitlineTOL = 4;
        view = std::make_unique<Map3DShotView>(app, cam, 1.0);
        ASSERT_GT(view->SrcW(), 200);
        ASSERT_GT(view->SrcH(), 200);
    }
    void TearDown() override {
        hitlineTOL = savedTolerance_;
        view.reset();
        FreshSceneTest::TearDown();
    }

    // A quad at the depth, x in -1 .. 1 and y in -0.75 .. 0.75, as faces
    // A B C and A C D (A bottom left, counter-clockwise) with the diagonal
    // A-C hidden; facing the camera or wound away from it. Back faces hidden.
    Mint Quad(double depth, bool facing, int diagonalFlags = 0) {
        const Mint m = app->NewMesh();
        const Vector c[4] = {{-1, -0.75, -depth}, {1, -0.75, -depth}, {1, 0.75, -depth}, {-1, 0.75, -depth}};
        for (int i = 0; i < 4; i++) app->SetMeshVertex(m, i, c[i]);
        if (facing) {
            app->SetMeshFace(m, 0, Face{3 | diagonalFlags, 0, 1, 2});
            app->SetMeshFace(m, 1, Face{6 | (diagonalFlags ? 1 : 0), 0, 2, 3});
        } else {
            app->SetMeshFace(m, 0, Face{6 | (diagonalFlags ? 1 : 0), 0, 2, 1});
            app->SetMeshFace(m, 1, Face{3 | diagonalFlags, 0, 3, 2});
        }
        app->SetMeshBackFace(m, 0);
        app->CalcMeshBoundBox(m);
        return m;
    }

    // The integer pixels the view's projection gives the mesh's vertices.
    std::vector<POINT> Pixels(Mint m) {
        Transform net;
        app->GetMeshNetTrans(m, 0, net);
        view->SetOverall(net, 0, -1);
        GMCache* cache = app->GetGMCache(m, 0);
        cache->LoadVertices(0);
        const int n = cache->nVerts;
        PaddedArray<unsigned char> visible(n, 1);
        PaddedArray<float> camXYZ(n, 4);
        PaddedArray<int32_t> points(n, 2);
        ProjectCamViewVertices(*app, cam, 0, view.get(), *cache, visible.p, camXYZ.p, points.p,
                               kMeshPointsInt);
        std::vector<POINT> out(n);
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(MeshVisible(visible.p, i), 1) << i;
            out[i] = POINT{points.p[2 * i], points.p[2 * i + 1]};
        }
        return out;
    }

    int Hit(Mint m, int x, int y) { return app->HitCamMesh(m, 0, POINT{x, y}, view.get()); }
    bool CacheBuilt(Mint m) const { return m < app->meshCaches.Count() && app->meshCaches[m] != nullptr; }

    std::unique_ptr<Map3DShotView> view;

private:
    int savedTolerance_ = 0;
};

// Edges hit within the tolerance (inclusive for an upright edge); the
// interior and the hidden diagonal do not, until the diagonal is flagged.
TEST_F(HitMeshTest, EdgesHitAndTheInteriorAndHiddenEdgesDoNot) {
    const Mint m = Quad(5, true);
    const std::vector<POINT> p = Pixels(m);
    const int left = p[0].x, right = p[1].x, top = p[3].y, bottom = p[0].y;
    ASSERT_EQ(p[3].x, left);
    ASSERT_EQ(p[1].y, bottom);
    ASSERT_GT(right - left, 100);
    const int cx = (left + right) / 2, cy = (top + bottom) / 2;
    struct Case {
        const char* name;
        int x, y;
        int hit;
    } cases[] = {
        {"on the left edge", left, cy, 1},
        {"the tolerance outside the left edge", left - 4, cy, 1},
        {"one pixel beyond the tolerance", left - 5, cy, 0},
        {"the tolerance inside the top edge", cx, top + 4, 1},
        {"on a corner", right, bottom, 1},
        {"inside, away from every edge", left + 3 * (right - left) / 4, top + 3 * (bottom - top) / 4, 0},
        {"on the hidden diagonal", cx, cy, 0},
    };
    for (const Case& k : cases) EXPECT_EQ(Hit(m, k.x, k.y), k.hit) << k.name;

    const Mint shown = Quad(5, true, 4);
    EXPECT_EQ(Hit(shown, cx, cy), 1) << "a flagged diagonal is drawn, so hit";
}

// With back faces hidden, edges of faces turned away are not hit; showing
// back faces, or inverting the normals, makes them hit.
TEST_F(HitMeshTest, BackFacesFollowTheBackFaceAndInvertFlags) {
    struct Case {
        bool facing;
        int backFace, invert, hit;
    } cases[] = {
        {true, 0, 0, 1},  {false, 0, 0, 0}, {false, 1, 0, 1},
        {false, 0, 1, 1}, {true, 0, 1, 0},  {true, 1, 1, 1},
    };
    for (const Case& k : cases) {
        const Mint m = Quad(5, k.facing);
        app->SetMeshBackFace(m, k.backFace);
        app->SetMeshNormalInvert(m, k.invert);
        const std::vector<POINT> p = Pixels(m);
        EXPECT_EQ(Hit(m, p[0].x, (p[0].y + p[3].y) / 2), k.hit)
            << "facing " << k.facing << " back " << k.backFace << " invert " << k.invert;
    }
}

// The projected box with its 6-pixel margin: maxX + 5 and minX - 6 still run
// the full test, maxX + 6 and minX - 7 are rejected before any vertex is
// projected (the cache is not even built), the same for y. A tolerance of
// 10 would reach all of them from the edges.
TEST_F(HitMeshTest, QuickRejectKeepsASixPixelMargin) {
    hitlineTOL = 10;
    const Mint m = Quad(5, true);
    BBox box;
    app->GetMeshBoundBox(m, box);
    Transform net;
    app->GetMeshNetTrans(m, 0, net);
    view->SetOverall(net, 0, -1);
    int minX = 1 << 30, maxX = -(1 << 30), minY = 1 << 30, maxY = -(1 << 30);
    for (int k = 0; k < 8; k++) {
        IPoint at;
        ASSERT_EQ(view->ToIP(Vector(k & 1 ? box.hi.x : box.lo.x, k & 2 ? box.hi.y : box.lo.y,
                                    k & 4 ? box.hi.z : box.lo.z),
                             &at, nullptr),
                  1);
        minX = std::min(minX, at.x), maxX = std::max(maxX, at.x);
        minY = std::min(minY, at.y), maxY = std::max(maxY, at.y);
    }
    const int cx = (minX + maxX) / 2, cy = (minY + maxY) / 2;
    struct Case {
        int x, y;
        int hit;
    } cases[] = {
        {maxX + 5, cy, 1}, {maxX + 6, cy, 0}, {minX - 6, cy, 1}, {minX - 7, cy, 0},
        {cx, maxY + 5, 1}, {cx, maxY + 6, 0}, {cx, minY - 6, 1}, {cx, minY - 7, 0},
    };
    for (const Case& k : cases) {
        app->FlushGMC(m);
        EXPECT_EQ(Hit(m, k.x, k.y), k.hit) << k.x << ", " << k.y;
        EXPECT_EQ(CacheBuilt(m), k.hit == 1) << "the full test loads the cache, a rejected click does not";
    }
}

TEST_F(HitMeshTest, BehindTheCameraOrWithoutVerticesIsNoHit) {
    const Mint behind = Quad(-5, true);
    app->FlushGMC(behind);
    for (int x = 0; x < view->SrcW(); x += 37)
        for (int y = 0; y < view->SrcH(); y += 41) ASSERT_EQ(Hit(behind, x, y), 0);
    EXPECT_FALSE(CacheBuilt(behind));

    const Mint empty = app->NewMesh();
    app->CalcMeshBoundBox(empty);
    EXPECT_EQ(Hit(empty, view->SrcW() / 2, view->SrcH() / 2), 0);
    EXPECT_EQ(app->HitCamMesh(-1, 0, POINT{10, 10}, view.get()), 0);
    EXPECT_EQ(app->HitCamMesh(behind, 0, POINT{10, 10}, nullptr), 0);
}

// Dots of shown vertices hit within the tolerance (strictly), also a vertex
// no face uses; edges still hit with vertices shown.
TEST_F(HitMeshTest, ShownVertexDotsHit) {
    const Mint m = Quad(5, true);
    app->SetMeshVertex(m, 4, Vector(0.5, -0.3, -5));
    app->CalcMeshBoundBox(m);
    const std::vector<POINT> p = Pixels(m);
    const POINT dot = p[4];
    EXPECT_EQ(Hit(m, dot.x, dot.y), 0) << "vertices not shown";
    app->SetShowMeshVertices(m, 1);
    struct Case {
        int dx, dy;
        int hit;
    } cases[] = {{0, 0, 1}, {3, -3, 1}, {4, 0, 0}, {0, -4, 0}};
    for (const Case& k : cases) EXPECT_EQ(Hit(m, dot.x + k.dx, dot.y + k.dy), k.hit) << k.dx << ", " << k.dy;
    EXPECT_EQ(Hit(m, p[0].x, (p[0].y + p[3].y) / 2), 1) << "an edge away from every vertex";
}

// A turned camera through each projection route: a click on each corner of
// a triangle, where the scene's projector puts it, hits; its centroid does not.
TEST_F(HitMeshTest, CornersHitThroughEveryLensRoute) {
    Transform pose;
    pose.FromXYZ(Vector(0.3, 0.2, -0.1));
    pose.SetOffset(Vector(5, -2, 3));
    app->SetObjSeedTrans(cam, 0, pose, kKeySet, kPathCornerAll);
    app->CalcPathSpline(cam, 1, 0);
    struct Lens {
        const char* name;
        double quadratic, cubic;
    } lenses[] = {
        {"no distortion", 0, 0}, {"quadratic only", -0.05, 0}, {"through the lens engine", 0.03, 0.02}};
    for (const Lens& lens : lenses) {
        SCOPED_TRACE(lens.name);
        app->SetObjDistort(cam, lens.quadratic);
        app->SetObjCubic(cam, lens.cubic);
        const Transform camera = app->GetObjTrans(cam, 0);
        const Vector corners[3] = {Vector(-1, -0.5, -6) * camera, Vector(1.2, -0.3, -5) * camera,
                                   Vector(0.1, 0.9, -7) * camera};
        const Mint m = app->NewMesh();
        for (int i = 0; i < 3; i++) app->SetMeshVertex(m, i, corners[i]);
        app->SetMeshFace(m, 0, Face{7, 0, 1, 2});
        app->SetMeshBackFace(m, 1);
        app->CalcMeshBoundBox(m);
        view->SetOverall(Transform(1.0), 0, cam);
        IPoint at[3];
        for (int i = 0; i < 3; i++) {
            ASSERT_EQ(view->ToIP(corners[i], &at[i], nullptr), 1);
            EXPECT_EQ(Hit(m, at[i].x, at[i].y), 1) << "corner " << i;
        }
        EXPECT_EQ(Hit(m, (at[0].x + at[1].x + at[2].x) / 3, (at[0].y + at[1].y + at[2].y) / 3), 0);
        app->KillMesh(m);
    }
}

// A triangle soup clicked at many places: the same answers with no pool, 1
// and 8 threads, equal to a plain loop over the faces.
TEST_F(HitMeshTest, ThreadCountsGiveTheAnswerOfAPlainLoop) {
    const Mint m = app->NewMesh();
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> across(-1.5, 1.5), deep(4, 8);
    const int faces = 4000;
    for (int f = 0; f < faces; f++) {
        const double d = deep(rng), x = across(rng), y = across(rng);
        for (int k = 0; k < 3; k++)
            app->SetMeshVertex(m, 3 * f + k, Vector(x + 0.05 * across(rng), y + 0.05 * across(rng), -d));
        app->SetMeshFace(m, f, Face{7, 3 * f, 3 * f + 1, 3 * f + 2});
    }
    app->SetMeshBackFace(m, 1);
    app->CalcMeshBoundBox(m);
    const std::vector<POINT> p = Pixels(m);
    std::uniform_int_distribution<int> px(0, view->SrcW() - 1), py(0, view->SrcH() - 1);
    std::vector<POINT> clicks(300);
    std::vector<int> want(clicks.size());
    int hits = 0;
    for (size_t i = 0; i < clicks.size(); i++) {
        clicks[i] = POINT{px(rng), py(rng)};
        for (int f = 0; f < faces && !want[i]; f++)
            for (int k = 0; k < 3; k++) want[i] |= HitLine(p[3 * f + k], p[3 * f + (k + 1) % 3], clicks[i]);
        hits += want[i];
    }
    EXPECT_GT(hits, 20);
    EXPECT_LT(hits, 280);
    for (int threads : {0, 1, 8}) {
        corvex::test::PoolScope pool(threads);
        for (size_t i = 0; i < clicks.size(); i++)
            ASSERT_EQ(Hit(m, clicks[i].x, clicks[i].y), want[i]) << threads << " threads, click " << i;
    }
}

}  // namespace mesh_hit_test
