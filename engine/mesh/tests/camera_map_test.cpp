// Camera-projected texture coordinates against the shot kit's exact
// projections (flat lenses with and without distortion, a moving object, a
// 360-degree walk), hand-computed projections for the undistorted range and
// the anamorphic divisor, a rendered frame whose spots must sit where the
// map puts their vertices, and the vertices that cannot be projected.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/mesh/mesh_access.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/recording_log.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/tracker_fixtures.h"
#include "testsupport/vr_shot.h"

namespace {

using namespace corvex::shotkit;

constexpr double kUvTol = 1e-9;  // texture units; the kit's poses pass through stored path keys

// Texture-style coordinates of a normalised image point (y down).
PoinT TexOf(const PoinT& image) { return PoinT(image.x * 0.5 + 0.5, 0.5 - image.y * 0.5); }

class CameraMapTest : public corvex::test::FreshSceneTest {
protected:
    // A mesh of the given vertices (no faces) under obj, its own placement
    // and scale chosen so that the world positions are exactly world[i].
    Mint MeshAt(const std::vector<Vector>& world, Pint obj, const Transform& own, const Vector& scale) {
        const Mint m = app->NewMesh();
        app->SetMeshObject(m, obj);
        app->SetMeshTrans(m, own);
        app->SetMeshScale(m, scale);
        const Transform inv = own.Inv();
        for (size_t i = 0; i < world.size(); i++) {
            const Vector v = world[i] * inv;
            app->SetMeshVertex(m, int(i), Vector(v.x / scale.x, v.y / scale.y, v.z / scale.z));
        }
        return m;
    }
    static Transform Placement() {
        Transform t;
        t.FromXYZ(Vector(0.3, -0.2, 1.1));
        t.SetOffset(Vector(4, -7, 2));
        return t;
    }
    PoinT Coord(Mint m, int i) {
        PoinT p;
        app->GetMeshTextureCoord(m, i, p);
        return p;
    }
};

// World points of an orbit through each lens: the map equals the kit's exact
// distorted projection of every visible point on every frame, whatever the
// mesh's own placement and non-uniform scale; the range equals the hand
// projection without the lens.
TEST_F(CameraMapTest, FlatCameraMatchesTheKitsExactProjections) {
    struct Lens {
        const char* name;
        double distort;
        int type;
        std::vector<double> adv;
    } lenses[] = {{"pinhole", 0, 1, {}}, {"classic", 0.04, 1, {}}, {"advanced", 0, 3, {-0.03, 0.01}}};
    for (const Lens& lens : lenses) {
        SCOPED_TRACE(lens.name);
        ShotKitOptions o;
        o.seed = 7;
        o.cameras[0].last = 4;
        o.cameras[0].lens.distort = lens.distort;
        o.cameras[0].lens.type = lens.type;
        o.cameras[0].lens.adv = lens.adv;
        o.points.count = 60;
        o.seedPath = true;
        ShotTruth truth;
        ASSERT_EQ(BuildSyntheticShot(*app, o, truth), 1);
        const CameraTruth& ct = truth.cameras[0];
        std::vector<Vector> world;
        for (const TrackerTruth& t : truth.trackers) world.push_back(t.pos);
        const Mint m = MeshAt(world, -1, Placement(), Vector(2, 0.5, 3));

        int checked = 0;
        for (int f = 0; f <= ct.last; f++) {
            int skipped = -1;
            ASSERT_EQ(app->ApplyCameraMap(m, ct.object, f, &skipped), 1);
            EXPECT_EQ(skipped, 0);
            ASSERT_EQ(app->GetCount(kClassMesh, m, kMeshAttrTexCoords), int(world.size()));
            PoinT lo(1e30, 1e30), hi(-1e30, -1e30);
            for (size_t i = 0; i < truth.trackers.size(); i++) {
                const TrackerTruth& t = truth.trackers[i];
                const PoinT got = Coord(m, int(i));
                if (t.visible[size_t(f)]) {
                    const PoinT want = TexOf(t.exact[size_t(f)]);
                    EXPECT_NEAR(got.x, want.x, kUvTol) << "frame " << f << " point " << i;
                    EXPECT_NEAR(got.y, want.y, kUvTol) << "frame " << f << " point " << i;
                    checked++;
                }
                // c = (X - t) R^T, depth -c.z, then diag(F, -F a, -1).
                const Vector c = WorldToCamera(ct.pose[size_t(f)], t.pos, false);
                const double F = 1 / std::tan(ct.fov[size_t(f)] / 2);
                const PoinT q(F * c.x / -c.z, -F * ct.aspect * c.y / -c.z);
                const PoinT uv = TexOf(q);
                lo = PoinT(std::fmin(lo.x, uv.x), std::fmin(lo.y, uv.y));
                hi = PoinT(std::fmax(hi.x, uv.x), std::fmax(hi.y, uv.y));
            }
            DRect r;
            ASSERT_EQ(app->FindCameraRange(m, ct.object, f, r), 1);
            EXPECT_NEAR(r.left, lo.x, kUvTol);
            EXPECT_NEAR(r.top, lo.y, kUvTol);
            EXPECT_NEAR(r.right, hi.x, kUvTol);
            EXPECT_NEAR(r.bottom, hi.y, kUvTol);
            // The stored texture range follows the new coordinates.
            PoinT tlo, thi, clo(1e30, 1e30), chi(-1e30, -1e30);
            app->GetMeshTextureRange(m, tlo, thi);
            for (size_t i = 0; i < world.size(); i++) {
                const PoinT c = Coord(m, int(i));
                clo = PoinT(std::fmin(clo.x, c.x), std::fmin(clo.y, c.y));
                chi = PoinT(std::fmax(chi.x, c.x), std::fmax(chi.y, c.y));
            }
            EXPECT_EQ(tlo, clo);
            EXPECT_EQ(thi, chi);
        }
        EXPECT_GT(checked, 150);
    }
}

// A mesh riding a moving object: passing the object or its camera gives the
// same map, equal to the kit's projection of the object's points.
TEST_F(CameraMapTest, MovingObjectMapsThroughItsCamera) {
    ShotKitOptions o;
    o.seed = 11;
    o.cameras[0].last = 3;
    o.cameras[0].lens.distort = 0.02;
    o.points.count = 10;
    o.objects.push_back(MovingObject{});
    o.seedPath = true;
    ShotTruth truth;
    ASSERT_EQ(BuildSyntheticShot(*app, o, truth), 1);
    const Pint cam = truth.cameras[0].object, obj = truth.objects[0].object;
    std::vector<Vector> local;
    std::vector<const TrackerTruth*> pts;
    for (const TrackerTruth& t : truth.trackers)
        if (t.owner == 0) local.push_back(t.pos), pts.push_back(&t);
    ASSERT_FALSE(local.empty());
    const Mint m = MeshAt(local, obj, Transform(1.0), Vector(1, 1, 1));
    int checked = 0;
    for (int f = 0; f <= 3; f++) {
        ASSERT_EQ(app->ApplyCameraMap(m, cam, f), 1);
        std::vector<PoinT> viaCamera;
        for (size_t i = 0; i < local.size(); i++) viaCamera.push_back(Coord(m, int(i)));
        ASSERT_EQ(app->ApplyCameraMap(m, obj, f), 1);
        DRect a, b;
        app->FindCameraRange(m, cam, f, a);
        app->FindCameraRange(m, obj, f, b);
        EXPECT_EQ(a.left, b.left);
        EXPECT_EQ(a.bottom, b.bottom);
        for (size_t i = 0; i < local.size(); i++) {
            const PoinT got = Coord(m, int(i));
            EXPECT_EQ(got.x, viaCamera[i].x);
            EXPECT_EQ(got.y, viaCamera[i].y);
            if (!pts[i]->visible[size_t(f)]) continue;
            const PoinT want = TexOf(pts[i]->exact[size_t(f)]);
            EXPECT_NEAR(got.x, want.x, kUvTol);
            EXPECT_NEAR(got.y, want.y, kUvTol);
            checked++;
        }
    }
    EXPECT_GT(checked, 20);
}

// The camera's image mapped onto the mesh: in a rendered frame of dark
// spots, the pixel each vertex's (u, v) names is the centre of that vertex's
// spot (u left to right, v bottom to top).
TEST_F(CameraMapTest, RenderedSpotsSitAtTheirVerticesCoordinates) {
    ShotKitOptions o;
    o.seed = 5;
    o.cameras[0].last = 1;
    o.cameras[0].width = 480;
    o.cameras[0].lens.distort = 0.03;
    o.points.count = 30;
    o.seedPath = true;
    ShotTruth truth;
    ASSERT_EQ(BuildSyntheticShot(*app, o, truth), 1);
    FootageOptions fo;
    fo.look = FeatureLook::DarkSpot;
    fo.spotSigmas = {1.5};
    fo.backgroundContrast = 0;
    FootageRenderer render(truth, fo);
    ASSERT_EQ(render.Ok(), 1);
    std::vector<float> img;
    ASSERT_EQ(render.RenderFrame(1, img), 1);
    const int W = render.Width(), H = render.Height();

    std::vector<Vector> world;
    for (const TrackerTruth& t : truth.trackers) world.push_back(t.pos);
    const Mint m = MeshAt(world, -1, Transform(1.0), Vector(1, 1, 1));
    ASSERT_EQ(app->ApplyCameraMap(m, truth.cameras[0].object, 1), 1);
    int checked = 0;
    for (const FeatureTruth& ft : render.Features()) {
        if (!ft.visible[1] || ft.occluded[1]) continue;
        bool crowded = false;  // another spot's tail would pull the centre
        for (const FeatureTruth& other : render.Features())
            if (&other != &ft && other.drawn[1] &&
                std::hypot(other.pixel[1].x - ft.pixel[1].x, other.pixel[1].y - ft.pixel[1].y) < 14)
                crowded = true;
        if (crowded) continue;
        const PoinT uv = Coord(m, ft.index);
        const double px = uv.x * W - 0.5, py = (1 - uv.y) * H - 0.5;
        const int cx = int(std::lround(px)), cy = int(std::lround(py));
        if (cx < 6 || cy < 6 || cx >= W - 6 || cy >= H - 6) continue;
        EXPECT_NEAR(ft.pixel[1].x, px, 1e-6) << ft.index;
        EXPECT_NEAR(ft.pixel[1].y, py, 1e-6) << ft.index;
        // Darkness-weighted centre of the 11 x 11 window about the pixel.
        double sw = 0, sx = 0, sy = 0;
        for (int y = cy - 5; y <= cy + 5; y++)
            for (int x = cx - 5; x <= cx + 5; x++) {
                const double w = std::fmax(0.0, fo.backgroundLevel - img[size_t(y) * W + x]);
                sw += w, sx += w * x, sy += w * y;
            }
        ASSERT_GT(sw, 0) << ft.index;
        EXPECT_NEAR(sx / sw, px, 0.05) << ft.index;
        EXPECT_NEAR(sy / sw, py, 0.05) << ft.index;
        checked++;
    }
    EXPECT_GT(checked, 10);
}

// The anamorphic distance enters the vertical divisor only; with 0 both
// divisors are the depth.
TEST_F(CameraMapTest, AnamorphicDistanceDividesOnlyVertically) {
    const double fov = 50 * M_PI / 180, aspect = app->GetShotAspect(app->GetObjShot(cam));
    app->SetObjSeedTrans(cam, 0, Transform(1.0), kKeySet, kPathCornerAll);
    app->SetObjFOV(cam, 0, fov, 0);
    const Vector p(1.5, -0.8, -10);
    const Mint m = MeshAt({p}, -1, Transform(1.0), Vector(1, 1, 1));
    const double F = 1 / std::tan(fov / 2);
    for (double d : {0.0, 2.5}) {
        app->SetObjAnamorphDistance(cam, 0, d);
        ASSERT_EQ(app->ApplyCameraMap(m, cam, 0), 1);
        const PoinT got = Coord(m, 0);
        EXPECT_NEAR(got.x, 0.5 + 0.5 * F * p.x / 10, 1e-12) << d;
        EXPECT_NEAR(got.y, 0.5 + 0.5 * F * aspect * p.y / (10 + d), 1e-12) << d;
        DRect r;
        app->FindCameraRange(m, cam, 0, r);
        EXPECT_NEAR(r.left, got.x, 1e-12);
        EXPECT_NEAR(r.top, got.y, 1e-12);
    }
}

// On the optical axis, in front: the image centre in both functions, also
// through a distorting lens centred on the axis, with the camera turned and
// moved.
TEST_F(CameraMapTest, OnAxisVertexMapsToTheCentre) {
    Transform pose;
    pose.FromXYZ(Vector(0.4, 1.2, -0.7));
    pose.SetOffset(Vector(3, 8, -2));
    app->SetObjSeedTrans(cam, 2, pose, kKeySet, kPathCornerAll);
    app->SetObjDistort(cam, 0.05);
    const Vector back = pose.Row(2);
    const Mint m = MeshAt({pose.Offset() - 7 * back}, -1, Transform(1.0), Vector(1, 1, 1));
    ASSERT_EQ(app->ApplyCameraMap(m, cam, 2), 1);
    EXPECT_NEAR(Coord(m, 0).x, 0.5, 1e-12);
    EXPECT_NEAR(Coord(m, 0).y, 0.5, 1e-12);
    DRect r;
    ASSERT_EQ(app->FindCameraRange(m, cam, 2, r), 1);
    EXPECT_NEAR(r.left, 0.5, 1e-12);
    EXPECT_NEAR(r.right, 0.5, 1e-12);
    EXPECT_NEAR(r.top, 0.5, 1e-12);
    EXPECT_NEAR(r.bottom, 0.5, 1e-12);
}

// A 360-degree walk: longitude and latitude of every room point equal the
// kit's equirectangular samples; straight up is v = 1, straight down v = 0,
// the view direction the centre and straight behind the seam.
TEST_F(CameraMapTest, SphericalShotMapsLongitudeAndLatitude) {
    VRShotOptions o = VRWalkShot(4, 40, 0);
    ShotTruth truth;
    ASSERT_EQ(BuildVRShot(*app, o, truth), 1);
    const CameraTruth& ct = truth.cameras[0];
    for (int f = 0; f <= ct.last; f++)
        app->SetObjSeedTrans(ct.object, f, ct.pose[size_t(f)], kKeySet, kPathCornerAll);
    std::vector<Vector> world;
    for (const TrackerTruth& t : truth.trackers) world.push_back(t.pos);
    const Mint m = MeshAt(world, -1, Placement(), Vector(1, 2, 0.5));
    for (int f = 0; f <= ct.last; f++) {
        ASSERT_EQ(app->ApplyCameraMap(m, ct.object, f), 1);
        PoinT lo(1e30, 1e30), hi(-1e30, -1e30);
        for (size_t i = 0; i < truth.trackers.size(); i++) {
            const PoinT s = truth.trackers[i].exact[size_t(f)];
            const PoinT want(0.5 + s.x / 2, 0.5 - s.y / 2);
            const PoinT got = Coord(m, int(i));
            EXPECT_NEAR(got.x, want.x, kUvTol) << f << " " << i;
            EXPECT_NEAR(got.y, want.y, kUvTol) << f << " " << i;
            lo = PoinT(std::fmin(lo.x, want.x), std::fmin(lo.y, want.y));
            hi = PoinT(std::fmax(hi.x, want.x), std::fmax(hi.y, want.y));
        }
        DRect r;
        ASSERT_EQ(app->FindCameraRange(m, ct.object, f, r), 1);
        EXPECT_NEAR(r.left, lo.x, kUvTol);
        EXPECT_NEAR(r.top, lo.y, kUvTol);
        EXPECT_NEAR(r.right, hi.x, kUvTol);
        EXPECT_NEAR(r.bottom, hi.y, kUvTol);
    }

    const Transform& pose = ct.pose[1];
    const Vector eye = pose.Offset(), up = pose.Row(1), back = pose.Row(2), right = pose.Row(0);
    const Mint poles = MeshAt({eye + 3 * up, eye - 3 * up, eye - 3 * back, eye + 3 * back + 1e-9 * right,
                               eye + 3 * back - 1e-9 * right},
                              -1, Transform(1.0), Vector(1, 1, 1));
    ASSERT_EQ(app->ApplyCameraMap(poles, ct.object, 1), 1);
    EXPECT_NEAR(Coord(poles, 0).y, 1, 1e-12);
    EXPECT_NEAR(Coord(poles, 1).y, 0, 1e-12);
    EXPECT_NEAR(Coord(poles, 2).x, 0.5, 1e-12);
    EXPECT_NEAR(Coord(poles, 2).y, 0.5, 1e-12);
    EXPECT_NEAR(Coord(poles, 3).x, 1, 1e-9);  // just right of straight behind
    EXPECT_NEAR(Coord(poles, 4).x, 0, 1e-9);  // just left
}

// Vertices behind the camera, not finite, or at the centre of
// a sphere keep their coordinates (a missing one gets the default), are
// counted and logged, and stay out of the range; the rest are written.
TEST_F(CameraMapTest, UnprojectableVerticesKeepTheirCoordinatesAndAreCounted) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    app->SetObjSeedTrans(cam, 0, Transform(1.0), kKeySet, kPathCornerAll);
    const std::vector<Vector> v = {{0, 0, 5},  {0.5, 0.2, -4}, {3, 1, 0.5},     {nan, 0, -2},
                                   {0, 0, -2}, {1, 1, -1e-6},  {-0.5, -0.3, -4}};
    const Mint m = MeshAt(v, -1, Transform(1.0), Vector(1, 1, 1));
    app->SetMeshTextureCoord(m, 0, PoinT(0.25, 0.75));
    app->SetMeshTextureCoord(m, 1, PoinT(0.125, 0.375));

    corvex::test::RecordingLog log;
    Loggia* before = loggia;
    loggia = &log;
    int skipped = -1;
    ASSERT_EQ(app->ApplyCameraMap(m, cam, 0, &skipped), 1);
    DRect r;
    int rangeSkipped = -1;
    ASSERT_EQ(app->FindCameraRange(m, cam, 0, r, &rangeSkipped), 1);
    loggia = before;

    EXPECT_EQ(skipped, 3);  // two behind, one not a number
    EXPECT_EQ(rangeSkipped, 3);
    EXPECT_TRUE(log.Shows("ApplyCameraMap: 3 of the 7 vertices of mesh 0 lie behind the camera"));
    EXPECT_TRUE(log.Shows("FindCameraRange: 3 of the 7 vertices of mesh 0"));
    ASSERT_EQ(app->GetCount(kClassMesh, m, kMeshAttrTexCoords), 7);
    EXPECT_EQ(Coord(m, 0).x, 0.25);
    EXPECT_EQ(Coord(m, 0).y, 0.75);
    EXPECT_NE(Coord(m, 1).x, 0.125);
    EXPECT_EQ(Coord(m, 2).x, 0);  // past the old list: the default
    EXPECT_EQ(Coord(m, 3).y, 0);
    EXPECT_NEAR(Coord(m, 4).x, 0.5, 1e-12);
    for (int i : {1, 4, 5, 6}) {
        EXPECT_TRUE(std::isfinite(Coord(m, i).x));
        EXPECT_GE(r.right, Coord(m, i).x);
        EXPECT_LE(r.left, Coord(m, i).x);
    }
    EXPECT_GT(r.right, 1e5);  // the vertex at depth 1e-6 is in front and counts

    // A sphere has no side to be behind, only its centre has no direction.
    app->SetShotPreVRMode(app->GetObjShot(cam), 1);
    const Mint s = MeshAt({{0, 0, 0}, {0, 0, 5}}, -1, Transform(1.0), Vector(1, 1, 1));
    ASSERT_EQ(app->ApplyCameraMap(s, cam, 0, &skipped), 1);
    EXPECT_EQ(skipped, 1);
    EXPECT_NEAR(Coord(s, 1).x, 1, 1e-12);  // straight behind: the seam
}

// An empty mesh gets no coordinates and leaves the range empty; a bad mesh
// or an object without a camera is refused with nothing changed.
TEST_F(CameraMapTest, EmptyMeshesAndRefusals) {
    const Mint empty = app->NewMesh();
    DRect r{1, 2, 3, 4};
    ASSERT_EQ(app->FindCameraRange(empty, cam, 0, r), 1);
    EXPECT_EQ(r.left, 1e30);
    EXPECT_EQ(r.top, 1e30);
    EXPECT_EQ(r.right, -1e30);
    EXPECT_EQ(r.bottom, -1e30);
    PoinT lo0, hi0;
    app->GetMeshTextureRange(empty, lo0, hi0);
    ASSERT_EQ(app->ApplyCameraMap(empty, cam, 0), 1);
    EXPECT_EQ(app->MeshHasTextureCoords(empty), 0);
    PoinT lo1, hi1;
    app->GetMeshTextureRange(empty, lo1, hi1);
    EXPECT_EQ(lo0, lo1);
    EXPECT_EQ(hi0, hi1);

    const Mint m = MeshAt({{0, 0, -5}}, -1, Transform(1.0), Vector(1, 1, 1));
    corvex::test::RecordingLog log;
    Loggia* before = loggia;
    loggia = &log;
    EXPECT_EQ(app->ApplyCameraMap(m + 1, cam, 0), 0);
    EXPECT_EQ(app->ApplyCameraMap(m, -1, 0), 0);
    EXPECT_EQ(app->ApplyCameraMap(m, app->NObj(), 0), 0);
    r = DRect{1, 2, 3, 4};
    EXPECT_EQ(app->FindCameraRange(m, 99, 0, r), 0);
    loggia = before;
    EXPECT_EQ(r.left, 1e30);
    EXPECT_EQ(app->MeshHasTextureCoords(m), 0);
    EXPECT_TRUE(log.Shows("ApplyCameraMap: there is no mesh 2"));
    EXPECT_TRUE(log.Shows("ApplyCameraMap: object -1 has no camera; nothing done."));
    EXPECT_TRUE(log.Shows("FindCameraRange: object 99 has no camera; nothing done."));
}

}  // namespace
