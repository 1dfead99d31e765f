// Linking tools: punching solved trackers into a card and a coloured
// triangle seen by a turned camera, triple links on a card's corners, and
// linking by image proximity, with the projections computed here from the
// camera's pose and field of view.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/lens/solver_lens_engine.h"
#include "engine/mesh/mesh_access.h"
#include "engine/mesh/mesh_records.h"
#include "engine/scene/key_accessor.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::AddSolvedTracker;
using corvex::test::AddTestTracker;

class MeshLinkToolsTest : public corvex::test::FreshSceneTest {
protected:
    const double fov = 50 * M_PI / 180;
    double aspect = 1;
    Transform camPose;

    void SetUp() override {
        FreshSceneTest::SetUp();
        aspect = app->GetShotAspect(app->GetObjShot(cam));
        camPose.FromXYZ(Vector(0.3, -0.5, 0.2));
        camPose.SetOffset(Vector(2, 1, 5));
        app->SetObjSeedTrans(cam, 0, camPose, kKeySet, kPathCornerAll);
        app->SetObjFOV(cam, 0, fov, 0);
    }
    // Camera coordinates to world.
    Vector World(const Vector& c) const { return c * camPose; }
    PoinT Project(const Vector& w) const {
        const double F = 1 / std::tan(fov / 2);
        const Vector X = w * camPose.Inv();
        return PoinT(F * X.x / -X.z, -F * aspect * X.y / -X.z);
    }
    // A card of 4 x 3 segments facing the camera 10 units ahead, turned a
    // little about its own axes.
    Mint Card() {
        const Mint m = app->NewMesh();
        app->SetMeshSegments(m, Vector(4, 3, 0));
        EXPECT_EQ(app->AnalyBlast(m, 2, 0), 1);
        Transform own;
        own.FromXYZ(Vector(0.2, -0.3, 0.1));
        own.SetOffset(Vector(0.1, 0.2, -10));
        app->SetMeshTrans(m, own * camPose);
        app->SetMeshScale(m, Vector(4, 3, 1));
        return m;
    }
    Vector VertexWorld(Mint m, int i) {
        Vector w;
        app->GetMeshVertexWorld(m, i, w, 0);
        return w;
    }
    // A point of the mesh's plane, from card coordinates.
    Vector OnCard(Mint m, double u, double v) {
        Transform net;
        app->GetMeshNetTrans(m, 0, net);
        return Vector(u * 4, v * 3, 0) * net;
    }
};

void ExpectNearV(const Vector& a, const Vector& b, double tol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// The punched vertex sits at the tracker, splits the hit face into three
// and takes the texture coordinate and normal of the hit point; no link
// while the mesh has none, a link once it has one.
TEST_F(MeshLinkToolsTest, PunchInSplitsTheHitFace) {
    const Mint m = Card();
    const int nv = app->NMeshVertex(m), nf = app->NMeshFace(m);
    // On the card's plane, so the hit point is the tracker itself.
    const double u = 0.13, v = -0.21;
    const TkInt t = AddSolvedTracker(*app, cam, OnCard(m, u, v));
    ASSERT_EQ(app->PunchIn(m, t, 0), 1);
    ASSERT_EQ(app->NMeshVertex(m), nv + 1);
    ASSERT_EQ(app->NMeshFace(m), nf + 2);
    ExpectNearV(VertexWorld(m, nv), OnCard(m, u, v), 1e-9);
    PoinT uv;
    app->GetMeshTextureCoord(m, nv, uv);
    EXPECT_NEAR(uv.x, u + 0.5, 1e-9);
    EXPECT_NEAR(uv.y, v + 0.5, 1e-9);
    Vector n;
    app->GetMeshVertexNormal(m, nv, n);
    Transform net;
    app->GetMeshNetTrans(m, 0, net);
    const Vector cardNormal = Vector(0, 0, 1) * net - Vector(0, 0, 0) * net;
    EXPECT_NEAR(std::fabs(Dot(n, cardNormal)), 1, 1e-9);
    // The three new faces fan around the new vertex over the old corners.
    std::vector<int> corners;
    for (int k = 0; k < 3; k++) {
        Face f;
        app->GetMeshFace(m, nf - 1 + k, f);
        EXPECT_EQ(f.flags, 7);
        EXPECT_EQ(f.p, nv);
        corners.push_back(f.q);
    }
    for (int k = 0; k < 3; k++) {
        Face f;
        app->GetMeshFace(m, nf - 1 + k, f);
        EXPECT_EQ(f.r, corners[size_t((k + 1) % 3)]);
    }
    ASSERT_EQ(app->NSelMeshVtx(m), 1);
    EXPECT_EQ(app->GetSelMeshVtx(m, 0), nv);
    EXPECT_EQ(app->NumMeshLink(m), 0);

    // With a link already there, the punched vertex is linked too.
    const TkInt other = AddSolvedTracker(*app, cam, VertexWorld(m, 0));
    app->SetMeshLink(m, 0, other);
    const TkInt t2 = AddSolvedTracker(*app, cam, OnCard(m, -0.3, 0.27));
    ASSERT_EQ(app->PunchIn(m, t2, 0), 1);
    EXPECT_EQ(app->GetMeshLink(m, nv + 1, app->GetTrackerShot(t2)), t2);
    EXPECT_EQ(app->NumMeshLink(m), 2);
}

// A tracker off the surface is punched in where it is; the weights and the
// colour come from where its ray crosses the face. A bare mesh gains no
// texture coordinates or normals.
TEST_F(MeshLinkToolsTest, PunchInBlendsColoursAtTheRayHit) {
    const Mint m = app->NewMesh();
    const Vector a = World(Vector(-2, -1, -8)), b = World(Vector(2, -1, -8)), c = World(Vector(0, 2, -8));
    app->SetMeshVertex(m, 0, a);
    app->SetMeshVertex(m, 1, b);
    app->SetMeshVertex(m, 2, c);
    app->SetMeshFace(m, 0, Face{7, 0, 1, 2});
    app->SetMeshVertexColor(m, 0, 0x0000FF);
    app->SetMeshVertexColor(m, 1, 0x00FF00);
    app->SetMeshVertexColor(m, 2, 0xFF0000);
    // Centroid of the face, pushed back along the camera's ray through it.
    const Vector centroid = (a + b + c) / 3;
    const Vector P = camPose.Offset() + 1.5 * (centroid - camPose.Offset());
    const TkInt t = AddSolvedTracker(*app, cam, P);
    ASSERT_EQ(app->PunchIn(m, t, 0), 1);
    ASSERT_EQ(app->NMeshVertex(m), 4);
    ExpectNearV(VertexWorld(m, 3), P, 1e-9);
    EXPECT_EQ(app->GetMeshVertexColor(m, 3), 0x555555);
    EXPECT_EQ(app->MeshHasTextureCoords(m), 0);
    EXPECT_EQ(app->MeshHasVertexNormals(m), 0);
    EXPECT_EQ(app->NMeshFace(m), 3);
}

// Unsolved trackers and rays that miss change nothing.
TEST_F(MeshLinkToolsTest, PunchInRefusalsLeaveTheMesh) {
    const Mint m = Card();
    const int nv = app->NMeshVertex(m), nf = app->NMeshFace(m);
    const TkInt unsolved = AddTestTracker(*app, cam);
    EXPECT_EQ(app->PunchIn(m, unsolved, 0), 0);
    const TkInt beside = AddSolvedTracker(*app, cam, World(Vector(30, 0, -10)));
    EXPECT_EQ(app->PunchIn(m, beside, 0), 0);
    const TkInt behind = AddSolvedTracker(*app, cam, World(Vector(0, 0, 10)));
    EXPECT_EQ(app->PunchIn(m, behind, 0), 0);
    EXPECT_EQ(app->PunchIn(m, 99, 0), 0);
    EXPECT_EQ(app->NMeshVertex(m), nv);
    EXPECT_EQ(app->NMeshFace(m), nf);
}

// The triple link ties the tracker to corners 0, nu and nv (nu + 1) with
// weights that rebuild its position; a mesh without those corners is
// refused.
TEST_F(MeshLinkToolsTest, TripleLinkOnTheCardsCorners) {
    const Mint m = Card();
    const Vector P = OnCard(m, 0.2, 0.1);
    const TkInt t = AddSolvedTracker(*app, cam, P);
    ASSERT_EQ(app->CreateTripleLinkOnCardFromTracker(m, t, 0), 1);
    ASSERT_EQ(app->NumMeshTriLink(m), 1);
    TripleLink l;
    app->GetMeshTriLink(m, 0, l);
    EXPECT_EQ(l.tracker, t);
    EXPECT_EQ(l.shot, app->GetTrackerShot(t));
    EXPECT_EQ(l.v[0], 0);
    EXPECT_EQ(l.v[1], 4);
    EXPECT_EQ(l.v[2], 15);
    const Vector back = double(l.w[0]) * VertexWorld(m, 0) + double(l.w[1]) * VertexWorld(m, 4) +
                        double(l.w[2]) * VertexWorld(m, 15);
    ExpectNearV(back, P, 1e-5);
    EXPECT_NEAR(double(l.w[0]) + l.w[1] + l.w[2], 1, 1e-6);

    EXPECT_EQ(app->CreateTripleLinkOnCardFromTracker(m, AddTestTracker(*app, cam), 0), 0);
    const Mint small = app->NewMesh();
    for (int i = 0; i < 6; i++) app->SetMeshVertex(small, i, Vector(i, 0, 0));
    EXPECT_EQ(app->CreateTripleLinkOnCardFromTracker(small, t, 0), 0);
    EXPECT_EQ(app->NumMeshTriLink(small), 0);
}

// Each selected vertex links to the nearest tracker in the image: ties go
// to the earlier tracker, a tracker within 1e-4 does not move the vertex, a
// nearest tracker smaller than the distance admits nothing, an unsolved
// tracker counts by its tracked position, and vertices behind the camera
// are skipped.
TEST_F(MeshLinkToolsTest, SelectedVerticesLinkToTheNearestTracker) {
    // An unturned camera keeps the tie exact through the world round trip.
    camPose = Transform(1.0);
    camPose.SetOffset(Vector(2, 1, 5));
    app->SetObjSeedTrans(cam, 0, camPose, kKeySet, kPathCornerAll);
    const Mint m = app->NewMesh();
    const std::vector<Vector> cams = {{0, 0, -10}, {3, 0, -10}, {-3, 2, -10}, {0, -3, -10}, {0, 0, 5}};
    for (size_t i = 0; i < cams.size(); i++) app->SetMeshVertex(m, int(i), World(cams[i]));
    for (int i = 0; i < 5; i++) app->SetSelMeshVtx(m, i, 1);
    // The test trackers have no size channel yet.
    auto sized = [&](TkInt t, double size) {
        GenKey none;
        std::memset(&none, 0, sizeof none);
        none.frame = -1;
        none.type = kKeyCorner;
        app->SetList(kTypeGenKey, &none, sizeof none, kClassTracker, t, kTkPattern);
        app->SetTrackerSize(t, 0, size);
        ASSERT_NEAR(app->GetTrackerSize(t, 0), size, 1e-12);
    };
    auto solved = [&](const Vector& c, double size) {
        const TkInt t = AddSolvedTracker(*app, cam, World(c));
        sized(t, size);
        return t;
    };
    // Vertex 0: two trackers at the same image distance, the earlier wins.
    const TkInt tie1 = solved(Vector(0.25, 0, -10), 0.5);
    solved(Vector(-0.25, 0, -10), 0.5);
    // Vertex 1: a tracker on the same ray, farther away: linked, not moved.
    const TkInt onRay = solved(Vector(3.6, 0, -12), 0.5);
    // Vertex 2: the nearest tracker is too small for the distance; a
    // farther, larger one does not count.
    solved(Vector(-3.1, 2, -10), 0.001);
    solved(Vector(-3.5, 2, -10), 1.0);
    // Vertex 3: an unsolved tracker at a tracked position near it.
    const TkInt tracked = AddTestTracker(*app, cam);
    sized(tracked, 0.5);
    PoinT at = Project(World(cams[3]));
    at.x += 0.002;
    app->SetTrackerEnable(tracked, 0, 1);
    app->SetTrackerHistory(tracked, 0, TrackValid | TrackEnabled | TrackProcessed, at, 1, 0);

    const Vector before[4] = {World(cams[0]), World(cams[1]), World(cams[2]), World(cams[3])};
    EXPECT_EQ(app->AddLinksToSelVtx(m, cam, 0), 3);
    const ShInt shot = app->GetObjShot(cam);
    EXPECT_EQ(app->GetMeshLink(m, 0, shot), tie1);
    ExpectNearV(VertexWorld(m, 0), World(Vector(0.25, 0, -10)), 1e-9);
    EXPECT_EQ(app->GetMeshLink(m, 1, shot), onRay);
    ExpectNearV(VertexWorld(m, 1), before[1], 1e-12);
    EXPECT_EQ(app->GetMeshLink(m, 2, shot), -1);
    ExpectNearV(VertexWorld(m, 2), before[2], 1e-12);
    EXPECT_EQ(app->GetMeshLink(m, 3, shot), tracked);
    ExpectNearV(VertexWorld(m, 3), before[3], 1e-12);
    EXPECT_EQ(app->GetMeshLink(m, 4, shot), -1);

    EXPECT_EQ(app->AddLinksToSelVtx(m, 77, 0), 0);
    EXPECT_EQ(app->AddLinksToSelVtx(-1, cam, 0), 0);
}

// Each selected tracker links every vertex exactly on its image position,
// at any depth, and none 2e-5 away.
TEST_F(MeshLinkToolsTest, SelectedTrackersLinkEveryVertexOnThem) {
    const Mint m = app->NewMesh();
    const Vector c(1.2, -0.7, -9);
    const double F = 1 / std::tan(fov / 2);
    app->SetMeshVertex(m, 0, World(c));
    app->SetMeshVertex(m, 1, World(c * 2.5));
    // 2e-5 to the right in the image.
    app->SetMeshVertex(m, 2, World(Vector(c.x + 2e-5 * 9 / F, c.y, c.z)));
    app->SetMeshVertex(m, 3, World(Vector(-2, 1, -9)));
    const TkInt t = AddSolvedTracker(*app, cam, World(c));
    const TkInt other = AddSolvedTracker(*app, cam, World(Vector(5, 5, -9)));
    app->SetSelected(t, 1);
    app->SetSelected(other, 1);
    ASSERT_EQ(app->NSelected(), 2);
    EXPECT_EQ(app->AddLinksToSelTrk(m, cam, 0), 2);
    const ShInt shot = app->GetObjShot(cam);
    EXPECT_EQ(app->GetMeshLink(m, 0, shot), t);
    EXPECT_EQ(app->GetMeshLink(m, 1, shot), t);
    EXPECT_EQ(app->GetMeshLink(m, 2, shot), -1);
    EXPECT_EQ(app->GetMeshLink(m, 3, shot), -1);
    ExpectNearV(VertexWorld(m, 0), World(c), 1e-12);
}

}  // namespace

namespace {

// Image proximity is judged in the distorted image: a tracked position on
// the vertex's distorted image links, one on its undistorted image (farther
// than the tracker's size from it) does not.
TEST_F(MeshLinkToolsTest, SelectedVerticesAreSeenThroughTheLens) {
    camPose = Transform(1.0);
    camPose.SetOffset(Vector(2, 1, 5));
    app->SetObjSeedTrans(cam, 0, camPose, kKeySet, kPathCornerAll);
    app->SetObjDistort(cam, 0.1);
    SolverLensModel model;
    app->GetObjLensModel(cam, 0, model);
    const SolverLensEngine lens(model, aspect);
    const double F = 1 / std::tan(fov / 2);
    const Mint m = app->NewMesh();
    const Vector cams[2] = {{4, 2, -10}, {-4, 2, -10}};
    TkInt trk[2];
    for (int i = 0; i < 2; i++) {
        app->SetMeshVertex(m, i, World(cams[i]));
        app->SetSelMeshVtx(m, i, 1);
        const PoinT flat = Project(World(cams[i]));
        const PoinT bent = lens.LensApply(flat, F, nullptr);
        ASSERT_GT(std::hypot(bent.x - flat.x, bent.y - flat.y), 0.02);
        trk[i] = AddTestTracker(*app, cam);
        GenKey none;
        std::memset(&none, 0, sizeof none);
        none.frame = -1;
        none.type = kKeyCorner;
        app->SetList(kTypeGenKey, &none, sizeof none, kClassTracker, trk[i], kTkPattern);
        app->SetTrackerSize(trk[i], 0, 0.01);
        app->SetTrackerEnable(trk[i], 0, 1);
        app->SetTrackerHistory(trk[i], 0, TrackValid | TrackEnabled | TrackProcessed, i == 0 ? bent : flat, 1,
                               0);
    }
    EXPECT_EQ(app->AddLinksToSelVtx(m, cam, 0), 1);
    const ShInt shot = app->GetObjShot(cam);
    EXPECT_EQ(app->GetMeshLink(m, 0, shot), trk[0]);
    EXPECT_EQ(app->GetMeshLink(m, 1, shot), -1);
}

}  // namespace
