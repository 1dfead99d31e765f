// Pins and the pose fit: a mesh posed in front of a turned camera, pins at
// the exact projections of its vertices, the pose disturbed and fitted back;
// the variables chosen by pin count and flags; the camera, scale and
// field-of-view writes; the refusals; pin storage and the open-time upgrade.

#include "engine/mesh/mesh_pins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "engine/mesh/mesh_access.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

constexpr double kHalfWidth = 960;  // pixels per normalised unit of a 1920-pixel frame
// Exact pins must be met to a ten-thousandth of a pixel.
constexpr double kPixelTol = 1e-4;

class MeshPinsTest : public corvex::test::FreshSceneTest {
protected:
    const double fov = 50 * M_PI / 180;
    double aspect = 1;
    Transform camPose;
    Transform truePose;  // the mesh's own placement that the pins show
    Mint mesh = -1;
    const std::vector<Vector> verts = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                       {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};

    void SetUp() override {
        FreshSceneTest::SetUp();
        aspect = app->GetShotAspect(app->GetObjShot(cam));
        camPose.FromXYZ(Vector(0.3, -0.5, 0.2));
        camPose.SetOffset(Vector(2, 1, 5));
        app->SetObjSeedTrans(cam, 0, camPose, kKeySet, kPathCornerAll);
        app->SetObjFOV(cam, 0, fov, 0);
        mesh = app->NewMesh();
        for (size_t i = 0; i < verts.size(); i++) app->SetMeshVertex(mesh, int(i), verts[i]);
        // Twelve units in front of the camera, turned against it.
        Transform inCam;
        inCam.FromXYZ(Vector(0.4, 0.7, -0.3));
        inCam.SetOffset(Vector(1.5, -0.8, -12));
        truePose = inCam * camPose;
        app->SetMeshTrans(mesh, truePose);
        app->SetMeshPinShot(mesh, 0);
        app->SetMeshPinFrame(mesh, 0);
    }

    // The image position of a world point through the camera at frame 0,
    // computed here from the pose and field of view set above.
    PoinT Project(const Vector& w, double useFov = -1) const {
        const double F = 1 / std::tan((useFov > 0 ? useFov : fov) / 2);
        const Vector X = w * camPose.Inv();
        const double q = -X.z;
        return PoinT(F * X.x / q, -F * aspect * X.y / q);
    }
    // Pins on the first n vertices where the mesh now shows them.
    void PinVertices(int n, double useFov = -1) {
        for (int i = 0; i < n; i++) {
            Vector w;
            app->GetMeshVertexWorld(mesh, i, w, 0);
            app->SetMeshPin(mesh, i, verts[size_t(i)], Project(w, useFov));
        }
    }
    // Largest distance in pixels between a pin and its vertex's projection.
    double WorstPinError(const Transform& cameraPose, double useFov = -1) {
        const double F = 1 / std::tan((useFov > 0 ? useFov : fov) / 2);
        double worst = 0;
        for (int i = 0, n = app->NumMeshPin(mesh); i < n; i++) {
            Vector p, w;
            PoinT uv;
            app->GetMeshPin(mesh, i, p, uv);
            app->GetMeshVertexWorld(mesh, i, w, 0);
            const Vector X = w * cameraPose.Inv();
            const PoinT at(F * X.x / -X.z, -F * aspect * X.y / -X.z);
            worst = std::max(worst, std::hypot(at.x - uv.x, at.y - uv.y) * kHalfWidth);
        }
        return worst;
    }
    // Turns the mesh about its origin and moves it, in camera axes.
    void Disturb(const Vector& angles, const Vector& shift) {
        const Transform toCam = truePose * camPose.Inv();
        Transform turn;
        turn.FromZXY(angles);
        Transform moved = toCam * turn;
        moved.SetOffset(toCam.Offset() + shift);
        app->SetMeshTrans(mesh, moved * camPose);
    }
    Transform Own() { return app->GetMeshTrans(mesh); }
    // Places the mesh at the given pose in camera space, pins removed.
    void PlaceInCamera(const Vector& angles, const Vector& offset) {
        Transform inCam;
        inCam.FromXYZ(angles);
        inCam.SetOffset(offset);
        truePose = inCam * camPose;
        app->SetMeshTrans(mesh, truePose);
        app->DeleteMeshPin(mesh, -1);
    }
};

void ExpectPoseNear(const Transform& a, const Transform& b, double tol) {
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) EXPECT_NEAR(a.r[i][j], b.r[i][j], tol) << i << "," << j;
        EXPECT_NEAR(a.t[i], b.t[i], tol) << "offset " << i;
    }
}

// Three or more pins with the default flags recover the pose (six
// variables for at least six measurements).
TEST_F(MeshPinsTest, PinsAtProjectedVerticesGiveBackThePose) {
    for (int n : {3, 4, 5, 8}) {
        SCOPED_TRACE(n);
        app->SetMeshTrans(mesh, truePose);
        app->DeleteMeshPin(mesh, -1);
        PinVertices(n);
        Disturb(Vector(0.05, -0.04, 0.1), Vector(0.3, -0.2, 0.8));
        ASSERT_GT(WorstPinError(camPose), 5.0);
        ASSERT_EQ(app->RunPinata(mesh), 1);
        EXPECT_LT(WorstPinError(camPose), kPixelTol);
        ExpectPoseNear(Own(), truePose, 1e-7);
        EXPECT_EQ(app->GetMeshScale(mesh), Vector(1, 1, 1));
    }
}

struct PoseCase {
    const char* what;
    Vector angles, offset;  // the mesh in camera space
    int flags;
    double fovDeg;  // the field of view the pins were seen with
};

// The pose comes back across spins, steep tilts, near and far meshes, and
// with the field of view fitted too, from every pin count that fits them.
TEST_F(MeshPinsTest, PosesComeBackAcrossSpinTiltDistanceAndFieldOfView) {
    const PoseCase cases[] = {
        {"spun half round, near", {0, 0, 2.8}, {0.3, 0.2, -6}, 3, 50},
        {"steep tilt", {-1.0, 0.9, 0.2}, {1, 1, -10}, 3, 50},
        {"far and off centre", {0.3, -0.2, -1.2}, {-9, 5, -60}, 3, 50},
        {"narrow view fitted", {0.2, 0.5, 0.1}, {0.5, -0.5, -8}, 0x0B, 38},
        {"wide view fitted, spun", {-0.4, 0.1, -2.0}, {2, 0, -9}, 0x0B, 65},
    };
    for (const PoseCase& c : cases) {
        for (int n : {3, 4, 6, 8}) {
            if ((c.flags & 0x8) && n < 4) continue;  // the view needs a seventh measurement
            SCOPED_TRACE(testing::Message() << c.what << ", " << n << " pins");
            app->SetObjFOV(cam, 0, fov, 0);
            PlaceInCamera(c.angles, c.offset);
            const double trueFov = c.fovDeg * M_PI / 180;
            PinVertices(n, trueFov);
            app->SetMeshPinFlags(mesh, c.flags);
            const double depth = -c.offset.z;
            Disturb(Vector(0.04, -0.03, 0.06), Vector(0.02, -0.01, 0.05) * depth);
            ASSERT_EQ(app->RunPinata(mesh), 1);
            double got = fov;
            app->GetObjFOV(cam, 0, got);
            if (c.flags & 0x8) {
                EXPECT_NEAR(got, trueFov, 1e-8);
            }
            EXPECT_LT(WorstPinError(camPose, got), kPixelTol);
            ExpectPoseNear(Own(), truePose, 1e-7 * depth);
        }
    }
}

// One pin slides the mesh across the image at constant distance, the
// orientation kept.
TEST_F(MeshPinsTest, OnePinMovesOnlyTheDirection) {
    PinVertices(1);
    Disturb(Vector(0, 0, 0), Vector(0.6, 0.4, 0));
    const Transform before = Own();
    const double dist = Length((before * camPose.Inv()).Offset());
    ASSERT_EQ(app->RunPinata(mesh), 1);
    EXPECT_LT(WorstPinError(camPose), kPixelTol);
    const Transform after = Own();
    EXPECT_NEAR(Length((after * camPose.Inv()).Offset()), dist, 1e-9);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_NEAR(after.r[i][j], before.r[i][j], 1e-12);
}

struct VarCase {
    int pins, flags;
    std::vector<int> vars;  // member codes, in fitting order
};

// Codes: 0/1 direction x/y, 2/3/4 angle about X/Y/Z, 5 distance, 6 overall
// scale, 7/8/9 axis scale X/Y/Z, 10 field of view.
TEST(PinataTest, VariablesFollowPinCountAndFlags) {
    const VarCase cases[] = {
        {0, 3, {}},
        {1, 3, {0, 1}},
        {2, 3, {0, 1, 4, 5}},
        {3, 3, {0, 1, 4, 5, 2, 3}},
        {2, 0x71, {0, 1, 4, 6}},
        {3, 0x71, {0, 1, 4, 7, 8, 9}},
        {2, 0x73, {0, 1, 4, 6}},
        {3, 0x73, {0, 1, 4, 6, 2, 3}},
        {4, 0x73, {0, 1, 4, 2, 3, 7, 8, 9}},
        {2, 0x10, {0, 1, 5, 7}},
        {3, 0x61, {0, 1, 4, 5, 8, 9}},
        {2, 0x61, {0, 1, 4, 5}},
        {4, 0x0B, {0, 1, 4, 5, 2, 3, 10}},
        {3, 0x0B, {0, 1, 4, 5, 2, 3}},
    };
    for (const VarCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pins << " pins, flags 0x" << std::hex << c.flags);
        Pinata p;
        p.flags = c.flags;
        p.pinCount = c.pins;
        p.fov = 0.8;
        p.startPose.SetOffset(Vector(0.5, -0.2, -10));
        for (int i = 0; i < c.pins; i++) {
            p.pinPoints.Append(Vector(i, i * i, 1));
            p.pinPositions.Append(PoinT(0.05 * i, -0.03 * i));
        }
        p.Pin();
        double* code[] = {&p.direction[0], &p.direction[1],   &p.angles[0],    &p.angles[1],
                          &p.angles[2],    &p.distanceFactor, &p.overallScale, &p.axisScale[0],
                          &p.axisScale[1], &p.axisScale[2],   &p.fov};
        ASSERT_EQ(p.variableCount, int(c.vars.size()));
        for (int i = 0; i < p.variableCount; i++) EXPECT_EQ(p.addresses[i], code[c.vars[size_t(i)]]) << i;
        EXPECT_LE(p.variableCount, 2 * c.pins);
        bool scale = false;
        for (int v : c.vars) scale |= v >= 6 && v <= 9;
        EXPECT_EQ(p.scaleFitted, scale ? 1 : 0);
        EXPECT_EQ(p.fovFitted, c.vars.size() && c.vars.back() == 10 ? 1 : 0);
    }
}

// Flags 0x71: two pins fit the overall scale, three or more the three axis
// scales; the scale written back multiplies the one stored.
TEST_F(MeshPinsTest, ScaleFitsRecoverTheScale) {
    app->SetMeshScale(mesh, Vector(1.25, 1.25, 1.25));
    PinVertices(2);
    app->SetMeshScale(mesh, Vector(1, 1, 1));
    app->SetMeshPinFlags(mesh, 0x71);
    ASSERT_EQ(app->RunPinata(mesh), 1);
    EXPECT_LT(WorstPinError(camPose), kPixelTol);

    app->SetMeshTrans(mesh, truePose);
    app->SetMeshScale(mesh, Vector(0.8, 1.4, 1.1));
    app->DeleteMeshPin(mesh, -1);
    PinVertices(8);
    app->SetMeshScale(mesh, Vector(1, 1, 1));
    // The distance is not fitted here: only the spin is disturbed.
    Disturb(Vector(0, 0, 0.05), Vector(0, 0, 0));
    ASSERT_EQ(app->RunPinata(mesh), 1);
    EXPECT_LT(WorstPinError(camPose), kPixelTol);
    const Vector s = app->GetMeshScale(mesh);
    EXPECT_NEAR(s.x, 0.8, 1e-5);
    EXPECT_NEAR(s.y, 1.4, 1e-5);
    EXPECT_NEAR(s.z, 1.1, 1e-5);
}

// The field of view is fitted with enough pins and keyed as the seed at the
// shot's first frame.
TEST_F(MeshPinsTest, FieldOfViewIsFittedAndKeyed) {
    const double trueFov = 42 * M_PI / 180;
    PinVertices(8, trueFov);
    app->SetMeshPinFlags(mesh, 0x0B);
    ASSERT_EQ(app->RunPinata(mesh), 1);
    double got = 0;
    app->GetObjFOV(cam, 0, got);
    EXPECT_NEAR(got, trueFov, 1e-6);
    EXPECT_LT(WorstPinError(camPose, got), kPixelTol);
    ExpectPoseNear(Own(), truePose, 1e-4);
}

// Camera mode: the field-of-view flag is dropped and stored, the camera
// moves so that the pins fit, and no field of view is keyed.
TEST_F(MeshPinsTest, CameraModeMovesTheCameraAndKeysNoFieldOfView) {
    PinVertices(8);
    Transform shifted;
    shifted.FromXYZ(Vector(0.32, -0.47, 0.18));
    shifted.SetOffset(Vector(2.3, 0.8, 5.4));
    app->SetObjSeedTrans(cam, 0, shifted, kKeySet, kPathCornerAll);
    const int fovKeys9 = app->GetCount(kClassObject, cam, 9),
              fovKeys10 = app->GetCount(kClassObject, cam, 10);
    app->SetMeshPinFlags(mesh, 0x2008 | 3);
    ASSERT_EQ(app->RunPinata(mesh), 1);
    EXPECT_EQ(app->GetMeshPinFlags(mesh), 0x2003);
    ExpectPoseNear(Own(), truePose, 1e-12);
    const Transform now = app->GetObjTrans(cam, 0);
    ExpectPoseNear(now, camPose, 1e-5);
    EXPECT_LT(WorstPinError(now), kPixelTol);
    double got = 0;
    app->GetObjFOV(cam, 0, got);
    EXPECT_EQ(got, fov);
    EXPECT_EQ(app->GetCount(kClassObject, cam, 9), fovKeys9);
    EXPECT_EQ(app->GetCount(kClassObject, cam, 10), fovKeys10);
}

// Without pins nothing is fitted and the start pose comes back unchanged.
TEST_F(MeshPinsTest, NoPinsWritesTheStartPoseBack) {
    ASSERT_EQ(app->NumMeshPin(mesh), 0);
    Disturb(Vector(0.1, 0, 0), Vector(0, 0, 1));
    const Transform before = Own();
    ASSERT_EQ(app->RunPinata(mesh), 1);
    ExpectPoseNear(Own(), before, 1e-9);
}

// Refusals change nothing: no pin shot or frame, a locked mesh (its
// placement would be refused), an origin on the camera's image plane, and a
// failed optimiser run, which also keeps the stored flags.
TEST_F(MeshPinsTest, RefusedFitsChangeNothing) {
    PinVertices(4);
    Disturb(Vector(0.02, 0, 0), Vector(0.1, 0, 0));
    const Transform before = Own();

    app->SetMeshPinFrame(mesh, -1);
    EXPECT_EQ(app->RunPinata(mesh), 0);
    app->SetMeshPinFrame(mesh, 0);
    app->SetMeshPinShot(mesh, -1);
    EXPECT_EQ(app->GetMeshPinShot(mesh), -1);
    EXPECT_EQ(app->RunPinata(mesh), 0);
    app->SetMeshPinShot(mesh, 0);
    EXPECT_EQ(Own(), before);

    app->SetMeshLock(mesh, 1);
    EXPECT_EQ(app->RunPinata(mesh), 0);
    EXPECT_EQ(Own(), before);
    app->SetMeshPinFlags(mesh, 0x71);
    EXPECT_EQ(app->RunPinata(mesh), 0);
    EXPECT_EQ(app->GetMeshScale(mesh), Vector(1, 1, 1));
    // Moving the camera writes nothing of the mesh.
    app->SetMeshPinFlags(mesh, 0x2003);
    EXPECT_EQ(app->RunPinata(mesh), 1);
    app->SetMeshLock(mesh, 0);
    app->SetObjSeedTrans(cam, 0, camPose, kKeySet, kPathCornerAll);

    // The origin at camera depth 0: no direction to fit.
    app->SetMeshPinFlags(mesh, 3);
    Transform onPlane = before * camPose.Inv();
    onPlane.SetOffset(Vector(1, 1, 0));
    app->SetMeshTrans(mesh, onPlane * camPose);
    const Transform planar = Own();
    EXPECT_EQ(app->RunPinata(mesh), 0);
    EXPECT_EQ(Own(), planar);

    // A pin that is not a number fails the optimiser; the camera-mode flags
    // are not stored.
    app->SetMeshTrans(mesh, before);
    const Transform camBefore = app->GetObjTrans(cam, 0);
    Vector p;
    PoinT uv;
    app->GetMeshPin(mesh, 0, p, uv);
    app->SetMeshPin(mesh, 0, p, PoinT(std::numeric_limits<double>::quiet_NaN(), 0));
    app->SetMeshPinFlags(mesh, 0x2008);
    EXPECT_EQ(app->RunPinata(mesh), 0);
    EXPECT_EQ(app->GetMeshPinFlags(mesh), 0x2008);
    EXPECT_EQ(app->GetObjTrans(cam, 0), camBefore);
    EXPECT_EQ(Own(), before);
}

// Pins along one line through the mesh origin leave the turn about that
// line open; with the mesh square to the camera and the line along one of
// its axes, the finishing steps had taken that turn thousands of radians
// round (a pivot at the rounding of the differences), spinning the mesh
// about the pinned line while the fit answered success. The pins are met
// and the turn the pins do not fix is kept.
TEST_F(MeshPinsTest, PinsOnALineThroughTheOriginKeepTheTurnAboutIt) {
    struct Case {
        const char* what;
        Vector along;
        int pins;
    } cases[] = {
        {"three along X", {1, 0, 0}, 3},
        {"four along Y", {0, 1, 0}, 4},
        {"five along X", {1, 0, 0}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlaceInCamera(Vector(0, 0, 0), Vector(0.5, -0.3, -12));
        std::vector<Vector> points;
        for (int i = 0; i < c.pins; i++) {
            points.push_back((i - 1.5) * 0.7 * c.along);
            app->SetMeshPin(mesh, i, points.back(), Project(points.back() * truePose));
        }
        Disturb(Vector(0, 0, 0), Vector(0.3, -0.2, 0.4));
        ASSERT_EQ(app->RunPinata(mesh), 1);
        const Transform got = Own();
        for (size_t i = 0; i < points.size(); i++) {
            const PoinT want = Project(points[i] * truePose), at = Project(points[i] * got);
            EXPECT_LT(std::hypot(at.x - want.x, at.y - want.y) * kHalfWidth, kPixelTol) << i;
        }
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) EXPECT_NEAR(got.r[i][j], truePose.r[i][j], 1e-6) << i << "," << j;
    }
}

// A scene file whose pin image list is shorter than its pin point list
// has pins without an image position; reading one past the end gives the
// image centre, and the fit had pulled those pins there and answered
// success. It is refused and changes nothing.
TEST_F(MeshPinsTest, PinListsOfDifferentLengthsAreNotFitted) {
    for (int cut : {1, 2, 3}) {
        SCOPED_TRACE(cut);
        app->DeleteMeshPin(mesh, -1);
        app->SetMeshTrans(mesh, truePose);
        PinVertices(8);
        app->Scene::Delete(cut, kClassMesh, mesh, kMeshAttrPinImage, 8 - cut);
        ASSERT_EQ(app->GetCount(kClassMesh, mesh, kMeshAttrPinImage), 8 - cut);
        Disturb(Vector(0.02, 0, 0), Vector(0.1, 0, 0));
        const Transform before = Own();
        EXPECT_EQ(app->RunPinata(mesh), 0);
        EXPECT_EQ(Own(), before);
    }
}

// NullPinErrors puts every pin in front of the camera on its projection and
// leaves one behind the camera alone.
TEST_F(MeshPinsTest, NullPinErrorsMovesPinsOntoTheProjection) {
    for (int i = 0; i < 3; i++) app->SetMeshPin(mesh, i, verts[size_t(i)], PoinT(0.5, 0.5));
    // A point far behind the camera, in mesh coordinates.
    const Vector behind = (Vector(0, 0, 30) * camPose) * truePose.Inv();
    app->SetMeshPin(mesh, 3, behind, PoinT(0.25, -0.25));
    app->NullPinErrors(mesh);
    for (int i = 0; i < 3; i++) {
        Vector p, w;
        PoinT uv;
        app->GetMeshPin(mesh, i, p, uv);
        EXPECT_EQ(p, verts[size_t(i)]);
        app->GetMeshVertexWorld(mesh, i, w, 0);
        const PoinT want = Project(w);
        EXPECT_NEAR(uv.x, want.x, 1e-12);
        EXPECT_NEAR(uv.y, want.y, 1e-12);
    }
    Vector p;
    PoinT uv;
    app->GetMeshPin(mesh, 3, p, uv);
    EXPECT_EQ(uv, PoinT(0.25, -0.25));
}

TEST_F(MeshPinsTest, PinStorageKeepsTheListsParallel) {
    EXPECT_EQ(app->GetMeshPinFlags(app->NewMesh()), 3);
    EXPECT_EQ(app->GetMeshPinFrame(app->NewMesh()), -1);
    EXPECT_EQ(app->GetMeshPinShot(app->NewMesh()), -1);
    EXPECT_EQ(app->GetMeshPinShot(mesh), 0);
    for (int i = 0; i < 4; i++) app->SetMeshPin(mesh, i, Vector(i, 0, 0), PoinT(0, i));
    // Past the end is refused.
    app->SetMeshPin(mesh, 6, Vector(6, 0, 0), PoinT(0, 6));
    ASSERT_EQ(app->NumMeshPin(mesh), 4);
    app->DeleteMeshPin(mesh, 1);
    ASSERT_EQ(app->NumMeshPin(mesh), 3);
    EXPECT_EQ(app->GetCount(kClassMesh, mesh, kMeshAttrPinImage), 3);
    for (int i = 0; i < 3; i++) {
        Vector p;
        PoinT uv;
        app->GetMeshPin(mesh, i, p, uv);
        const int was = i == 0 ? 0 : i + 1;
        EXPECT_EQ(p, Vector(was, 0, 0));
        EXPECT_EQ(uv, PoinT(0, was));
    }
    app->DeleteMeshPin(mesh, -1);
    EXPECT_EQ(app->NumMeshPin(mesh), 0);
    EXPECT_EQ(app->GetCount(kClassMesh, mesh, kMeshAttrPinImage), 0);
}

// Files from before the current image-coordinate convention: the pins of a
// mesh on a shot of known size are scaled like every other image point;
// a mesh without a pin shot keeps its pins.
TEST_F(MeshPinsTest, OldFilesScaleThePinsOfTheirShot) {
    const ShInt shot = app->GetObjShot(cam);
    app->SetShotSavedWidth(shot, 1000);
    app->SetShotSavedHeight(shot, 500);
    app->SetMeshPin(mesh, 0, Vector(1, 2, 3), PoinT(0.5, -0.8));
    const Mint other = app->NewMesh();
    app->SetMeshPin(other, 0, Vector(1, 2, 3), PoinT(0.5, -0.8));
    ASSERT_EQ(app->UpgradeUVs(), 1);
    Vector p;
    PoinT uv;
    app->GetMeshPin(mesh, 0, p, uv);
    EXPECT_EQ(p, Vector(1, 2, 3));
    EXPECT_DOUBLE_EQ(uv.x, 0.5 * 999 / 1000);
    EXPECT_DOUBLE_EQ(uv.y, -0.8 * 499 / 500);
    app->GetMeshPin(other, 0, p, uv);
    EXPECT_EQ(uv, PoinT(0.5, -0.8));
}

}  // namespace

namespace {

// Flag 0x1000 moves the mesh's object, keeping its own placement; without
// an object it moves the camera's path.
TEST_F(MeshPinsTest, MoveParentFitsTheObjectOrTheCamera) {
    PinVertices(8);
    const Transform own = Own();
    Transform shifted;
    shifted.FromXYZ(Vector(0.32, -0.47, 0.18));
    shifted.SetOffset(Vector(2.3, 0.8, 5.4));
    app->SetObjSeedTrans(cam, 0, shifted, kKeySet, kPathCornerAll);
    app->SetMeshPinFlags(mesh, 0x1003);
    ASSERT_EQ(app->RunPinata(mesh), 1);
    ExpectPoseNear(Own(), own, 1e-12);
    ExpectPoseNear(app->GetObjTrans(cam, 0), camPose, 1e-5);

    const Pint obj = app->NewObj(1);
    ASSERT_GE(obj, 0);
    ASSERT_NE(obj, cam);
    Transform objPose;
    objPose.FromXYZ(Vector(-0.2, 0.1, 0.6));
    objPose.SetOffset(Vector(-1, 2, 0.5));
    app->SetObjSeedTrans(obj, 0, objPose, kKeySet, kPathCornerAll);
    app->SetMeshObject(mesh, obj);
    // The mesh placed under the object where the pins show it.
    app->SetMeshTrans(mesh, truePose * objPose.Inv());
    const Transform under = Own();
    Transform moved = objPose;
    moved.SetOffset(objPose.Offset() + Vector(0.2, -0.1, 0.3));
    app->SetObjSeedTrans(obj, 0, moved, kKeySet, kPathCornerAll);
    ASSERT_EQ(app->RunPinata(mesh), 1);
    ExpectPoseNear(Own(), under, 1e-12);
    ExpectPoseNear(app->GetObjTrans(obj, 0), objPose, 1e-5);
    EXPECT_LT(WorstPinError(camPose), kPixelTol);
}

}  // namespace

namespace {

// With noisy pins the fit is a true least-squares pose: OpenCV's solvePnP
// on the same points, with the aspect-weighted error of the fit, finds the
// same one.
TEST_F(MeshPinsTest, NoisyPinsFitTheSamePoseAsOpenCV) {
    if (!corvex::test::PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "no cv2";
    const double noise[8][2] = {{1e-3, -2e-3},  {-1.5e-3, 0},   {0, 1e-3},     {2e-3, 1e-3},
                                {-1e-3, -1e-3}, {5e-4, 1.5e-3}, {-2e-3, 5e-4}, {1e-3, -5e-4}};
    PinVertices(8);
    std::ostringstream in;
    in.precision(17);
    in << aspect << " " << 1 / std::tan(fov / 2) << "\n";
    for (int i = 0; i < 8; i++) {
        Vector p;
        PoinT uv;
        app->GetMeshPin(mesh, i, p, uv);
        uv = PoinT(uv.x + noise[i][0], uv.y + noise[i][1]);
        app->SetMeshPin(mesh, i, p, uv);
        in << p.x << " " << p.y << " " << p.z << " " << uv.x << " " << uv.y << "\n";
    }
    Disturb(Vector(0.03, -0.02, 0.05), Vector(0.2, 0.1, 0.5));
    ASSERT_EQ(app->RunPinata(mesh), 1);
    // OpenCV's camera looks down +z with y down: flip y and z of ours.
    const std::string out = corvex::test::RunPython(R"(
import sys, numpy as np, cv2
v = np.array(sys.stdin.read().split(), float)
a, f = v[0], v[1]
v = v[2:].reshape(-1, 5)
obj, img = v[:, :3].copy(), np.stack([v[:, 3] * a, v[:, 4]], 1).copy()
K = np.array([[f * a, 0, 0], [0, f * a, 0], [0, 0, 1.0]])
ok, r, t = cv2.solvePnP(obj, img, K, None, flags=cv2.SOLVEPNP_ITERATIVE)
ok, r, t = cv2.solvePnP(obj, img, K, None, r, t, True, cv2.SOLVEPNP_ITERATIVE)
R, _ = cv2.Rodrigues(r)
cam = obj @ R.T + t.ravel()
print(*map(repr, cam.ravel()))
)",
                                                    {}, in.str());
    std::istringstream res(out);
    const Transform toCam = Own() * camPose.Inv();
    for (int i = 0; i < 8; i++) {
        Vector cv;
        res >> cv.x >> cv.y >> cv.z;
        ASSERT_TRUE(res) << out;
        const Vector ours = verts[size_t(i)] * toCam;
        EXPECT_NEAR(ours.x, cv.x, 1e-4) << i;
        EXPECT_NEAR(-ours.y, cv.y, 1e-4) << i;
        EXPECT_NEAR(-ours.z, cv.z, 1e-4) << i;
    }
}

}  // namespace

namespace {

// Flag 0x1000 on a hierarchy-tracking object: with its only key frame at
// the pin frame the pose goes into its pivot, otherwise into the lock values
// of its free channels (of every channel with adjust-rig on) while locked
// channels keep theirs; the pin frame becomes a key frame, the hierarchy is
// solved there, and one undo step takes it all back.
TEST_F(MeshPinsTest, MoveParentPosesAHierarchyObject) {
    struct Case {
        const char* what;
        int keyAt;
        bool freeChannels;
        int adjustRig;
        bool moves;
    };
    const Case cases[] = {
        {"only key at the pin frame: by the pivot", 0, false, 0, true},
        {"key elsewhere, free channels", 12, true, 0, true},
        {"key elsewhere, locked channels, adjust rig", 12, false, 1, true},
        {"key elsewhere, locked channels kept", 12, false, 0, false},
    };
    const ShInt shot = app->GetObjShot(cam);
    Transform shifted;
    shifted.FromXYZ(Vector(0.32, -0.47, 0.18));
    shifted.SetOffset(Vector(2.3, 0.8, 5.4));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app->Begin();
        app->SetObjSeedTrans(cam, 0, camPose, kKeySet, kPathCornerAll);
        const Pint a = app->NewArb(shot, c.keyAt, cam, -1, 0);
        ASSERT_GE(a, 0);
        ASSERT_EQ(app->IsArbObject(a), 1);
        if (c.freeChannels)
            for (int ch = 0; ch < 6; ch++) app->SetObjArbLocked(a, ch, 0, 0);
        app->mainView.adjustRig = c.adjustRig;
        const Transform objBefore = app->GetObjTrans(a, 0);
        app->SetMeshObject(mesh, a);
        app->SetMeshTrans(mesh, truePose * objBefore.Inv());
        app->DeleteMeshPin(mesh, -1);
        PinVertices(8);
        app->SetMeshPinFlags(mesh, 0x1003);
        // The pins were placed through camPose; the camera now stands elsewhere.
        app->SetObjSeedTrans(cam, 0, shifted, kKeySet, kPathCornerAll);
        const Transform now = app->GetObjTrans(cam, 0);
        ASSERT_GT(WorstPinError(now), 5.0);
        const Transform own = Own(), pivot = app->GetObjArbPivot(a);
        double locks[6];
        for (int ch = 0; ch < 6; ch++) locks[ch] = app->GetObjArbLock(a, ch, 0);
        app->Accept("Set up");

        app->Begin();
        ASSERT_EQ(app->RunPinata(mesh), 1);
        app->Accept("Pin");
        ExpectPoseNear(Own(), own, 1e-12);
        EXPECT_EQ(app->IsObjArbKeyFrame(a, 0), 1);
        EXPECT_EQ(app->NObjArbKeyFrames(a), c.keyAt == 0 ? 1 : 2);
        if (c.moves) {
            EXPECT_LT(WorstPinError(now), kPixelTol);
        } else {
            ExpectPoseNear(app->GetObjTrans(a, 0), objBefore, 1e-12);
        }
        if (c.keyAt == 0) {
            // By the pivot, with the frame's lock values 0.
            ExpectPoseNear(app->GetObjArbPivot(a), app->GetObjTrans(a, 0), 1e-12);
            for (int ch = 0; ch < 6; ch++) EXPECT_EQ(app->GetObjArbLock(a, ch, 0), 0.0) << ch;
        } else {
            EXPECT_EQ(app->GetObjArbPivot(a), pivot);
            double moved = 0;
            for (int ch = 0; ch < 6; ch++)
                moved = std::max(moved, std::fabs(app->GetObjArbLock(a, ch, 0) - locks[ch]));
            EXPECT_EQ(moved > 1e-3, c.moves);
        }

        app->UndoScene(0);
        ExpectPoseNear(app->GetObjTrans(a, 0), objBefore, 1e-12);
        EXPECT_EQ(app->GetObjArbPivot(a), pivot);
        EXPECT_EQ(app->IsObjArbKeyFrame(a, 0), c.keyAt == 0 ? 1 : 0);
        EXPECT_EQ(app->NObjArbKeyFrames(a), 1);
        for (int ch = 0; ch < 6; ch++) EXPECT_EQ(app->GetObjArbLock(a, ch, 0), locks[ch]) << ch;
        app->SetMeshObject(mesh, -1);
    }
    app->mainView.adjustRig = 0;
}

}  // namespace
