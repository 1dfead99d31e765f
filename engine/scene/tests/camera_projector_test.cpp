/*
 * Checks how 3D points become image positions through a scene camera: first to UV, where each axis
 * runs from -1 to 1 about the image centre, then to pixels. The fixture gives the camera a pose
 * that changes over the shot. Tests place points in camera space, carry them to the world with the
 * camera's own transform, and compare what comes back with hand-worked or numpy values. SetOverall
 * must precede projection, since it fixes the object transform, the frame and the camera. Points
 * are row vectors, so `p * T` applies T, and the camera looks down its negative z axis.
 */
#include "engine/scene/camera_projector.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/scenedb/cvxi.h"
#include "engine/ui/cam_view.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

// Enters the expected values as 1 / tan(kFov / 2), about 2.07: the factor that puts a point on the
// left or right edge of the view at u = -1 or 1.
constexpr double kFov = 0.9;  // radians, horizontal

// The base fixture supplies `app` and `cam`; this class adds a known camera move, and tests that
// need exact arithmetic replace it through MakeExactCamera.
class ProjectorTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        // The shot ends on the frame of the second pose key, so frames used by the tests lie on or
        // between the two keys.
        app->SetShotEnd(0, 19);
        // The camera turns and moves over the shot.
        for (int f : {0, 19}) {
            Transform pose;
            // Both the angles and the offset depend on f, so a projector that reads the wrong
            // frame gives a visibly different result. The x offset, for example, goes from 5 to
            // 24.
            pose.FromXYZ(Vector(1.2 + 0.01 * f, 0.1, 0.4 - 0.02 * f));
            pose.SetOffset(Vector(5 + f, -20, 3));
            app->SetObjSeedTrans(cam, f, pose, kKeySet, kPathCornerAll);
        }
        // The spline is calculated after both keys are in place, because the tests read poses at
        // frames between them, such as 7 and 11.
        app->CalcPathSpline(cam, 1, 0);
        app->SetObjSeedFOV(cam, 0, kFov, kKeySet);
        app->CalcFOVSpline(cam, 1, 0);
    }
    // A camera at rest (display angles 0, an exact rotation) over the shot,
    // so that points on its axis project exactly.
    void MakeExactCamera() {
        HexKey k;
        // Clearing the whole key leaves the angles at exactly 0; only the position, flag and type
        // are filled in below.
        std::memset(&k, 0, sizeof k);
        k.v[0] = 4;
        k.v[1] = -50;
        k.v[2] = 10;
        k.flag = kKeySet;
        k.type = kPathCornerAll;
        // The same key goes on frames 0 and 19, over both keys from SetUp. If either old key
        // stayed, the camera would still move.
        app->SetObjHex(cam, 0, k, kPathSeed);
        app->SetObjHex(cam, 19, k, kPathSeed);
        app->CalcPathSpline(cam, 1, 0);
    }
    // A world point d units straight ahead of the camera at the frame.
    Vector Ahead(int frame, double d) { return Vector(0, 0, -d) * app->GetObjTrans(cam, frame); }

    Transform world{1.0};
};

TEST_F(ProjectorTest, PointOnTheViewingAxisIsTheImageCentre) {
    MakeExactCamera();
    Map3DShotView shotView(app, cam, 1.0);
    shotView.SetOverall(world, 7, -1);
    // Starts away from zero, so the zeros expected below prove that ToUV wrote the point.
    PoinT uv(9, 9);
    EXPECT_EQ(shotView.ToUV(Ahead(7, 30), &uv), 1);
    EXPECT_EQ(uv.x, 0);
    EXPECT_EQ(uv.y, 0);
    // Pixel centres sit on whole numbers, so u = 0 becomes (0 + 1) / 2 * 1920 - 0.5 = 959.5, a
    // tie.
    IPoint px;
    EXPECT_EQ(shotView.ToIP(Ahead(7, 30), &px, nullptr), 1);
    // 959.5 and 539.5 round to the even neighbours.
    EXPECT_EQ(px, IPoint(960, 540));
    EXPECT_EQ(shotView.ImgW(), 1920);
    EXPECT_EQ(shotView.ImgH(), 1080);
}

TEST_F(ProjectorTest, ViewingAxisHitsTheCentreAtAnyResolution) {
    struct Size {
        int w, h;
        double zoom;
    };
    // The moving camera has to be tried first: MakeExactCamera changes the scene for the rest of
    // the test.
    for (bool exact : {false, true}) {
        if (exact) MakeExactCamera();
        for (Size s : {Size{1920, 1080, 1}, Size{1921, 1081, 1}, Size{640, 480, 2.5}, Size{7, 5, 1},
                       Size{4096, 2160, 0.5}, Size{1, 1, 3}}) {
            CamView view(nullptr, app, 1);
            view.imgW = s.w;
            view.imgH = s.h;
            view.scaleX = view.scaleY = s.zoom;
            Map3DCamView proj(&view);
            proj.SetOverall(world, 7, -1);
            PoinT uv;
            EXPECT_EQ(proj.ToUV(Ahead(7, 12.5), &uv), 1);
            // UV2Img counts from pixel centres, which puts the middle of a 640 wide image at
            // 319.5. The window position checked below has no half-pixel shift: 320 * 2.5 = 800.
            PoinT img = view.UV2Img(uv);
            EXPECT_NEAR(img.x, s.w / 2.0 - 0.5, 1e-9) << s.w;
            EXPECT_NEAR(img.y, s.h / 2.0 - 0.5, 1e-9) << s.h;
            IPoint at;
            EXPECT_EQ(proj.ToIP(Ahead(7, 12.5), &at, nullptr), 1);
            // The window point of the centre is (size / 2) x zoom; only a tie
            // may fall either way, and only without an exact pose.
            double cx = s.w / 2.0 * s.zoom, cy = s.h / 2.0 * s.zoom;
            if (exact) {
                // An exact pose makes even ties predictable: a width of 7 at zoom 1 gives 3.5,
                // which rounds to the even 4.
                EXPECT_EQ(at, IPoint(RoundToPixel(cx), RoundToPixel(cy))) << s.w;
            } else {
                EXPECT_LE(std::fabs(at.x - cx), 0.5 + 1e-9) << s.w;
                EXPECT_LE(std::fabs(at.y - cy), 0.5 + 1e-9) << s.h;
            }
        }
    }
}

// Random points through the camera, compared with the projection formulas
// computed independently by numpy.
void CompareWithNumpy(CvxI* app, Pint cam, int frame, double e) {
    Map3DShotView proj(app, cam, 1.0);
    proj.SetOverall(Transform(1.0), frame, -1);
    Transform c = app->GetObjTrans(cam, frame);
    std::uniform_real_distribution<double> u(-1, 1);
    std::ostringstream in;
    // Seventeen significant digits carry a double through text unchanged; fewer would add an error
    // larger than the 1e-12 tolerance below.
    in.precision(17);
    // The first line sent holds 15 numbers in the order the script unpacks them: nine of rotation
    // by rows, three of offset, then the focal factor, the aspect and the anamorphic distance.
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) in << c.r[i][j] << ' ';
    }
    in << c.t[0] << ' ' << c.t[1] << ' ' << c.t[2] << ' ' << 1 / std::tan(kFov / 2) << ' '
       << app->GetShotAspect(0) << ' ' << e << '\n';
    std::vector<Vector> pts;
    for (int i = 0; i < 40; i++) {
        // Depths run from 5 to 85. Sideways reach grows with depth up to 0.6 * d, so u reaches
        // about 0.6 * 2.07 = 1.24 and some points fall outside the image.
        double d = 5 + 40 * (u(corvex::test::Rng()) + 1);
        Vector local(u(corvex::test::Rng()) * d * 0.6, u(corvex::test::Rng()) * d * 0.4, -d);
        pts.push_back(local * c);
        in << pts.back().x << ' ' << pts.back().y << ' ' << pts.back().z << '\n';
    }
    // Multiplying by R.T after subtracting t undoes the camera transform, as R is a pure rotation.
    // The distance e is added to the depth for v alone, and v is negated because it grows
    // downwards. np.rint sends ties to the even neighbour, as RoundToPixel does.
    std::string out = corvex::test::RunPython(
        "import sys, numpy as np\n"
        "l = [list(map(float, s.split())) for s in sys.stdin.read().split('\\n') if s.strip()]\n"
        "h = l[0]; R = np.array(h[0:9]).reshape(3, 3); t = np.array(h[9:12]); k, a, e = h[12:15]\n"
        "for p in l[1:]:\n"
        "    q = (np.array(p) - t) @ R.T\n"
        "    x, y, z = k * q[0], -k * a * q[1], -q[2]\n"
        "    uv = np.array([x / z, y / (z + e)])\n"
        "    px = np.rint((uv + 1) / 2 * [1920, 1080] - 0.5)\n"
        "    print(repr(uv[0]), repr(uv[1]), int(px[0]), int(px[1]))\n",
        {}, in.str());
    std::istringstream res(out);
    // The script prints one line per point in the order sent, so the results are read back in step
    // with `pts`.
    for (const Vector& p : pts) {
        double wu, wv;
        long wx, wy;
        res >> wu >> wv >> wx >> wy;
        PoinT uv;
        EXPECT_EQ(proj.ToUV(p, &uv), 1);
        EXPECT_NEAR(uv.x, wu, 1e-12);
        EXPECT_NEAR(uv.y, wv, 1e-12);
        IPoint px;
        proj.ToIP(p, &px, nullptr);
        // A pixel may differ only where the coordinate sits on a rounding tie.
        EXPECT_LE(std::abs(px.x - wx), 1);
        EXPECT_LE(std::abs(px.y - wy), 1);
        // Measures how far the fraction is from a tie: 959.5 gives 0 and is excused, while 959.3
        // gives 0.2 and must match exactly.
        if (std::fabs(std::fmod((uv.x + 1) / 2 * 1920 - 0.5, 1.0) - 0.5) > 1e-6) {
            EXPECT_EQ(px.x, wx);
        }
        if (std::fabs(std::fmod((uv.y + 1) / 2 * 1080 - 0.5, 1.0) - 0.5) > 1e-6) {
            EXPECT_EQ(px.y, wy);
        }
    }
}

TEST_F(ProjectorTest, PinholeAgreesWithNumpy) {
    if (!corvex::test::PythonHas({"numpy"})) GTEST_SKIP() << "no numpy";
    CompareWithNumpy(app, cam, 11, 0);
}

TEST_F(ProjectorTest, AnamorphicDistanceAgreesWithNumpy) {
    if (!corvex::test::PythonHas({"numpy"})) GTEST_SKIP() << "no numpy";
    app->SetObjAnamorphDistance(cam, 11, 3.5);
    CompareWithNumpy(app, cam, 11, 3.5);
}

TEST_F(ProjectorTest, BehindTheCameraReturnsZeroButWritesTheMirroredPoint) {
    Map3DUV proj(app);
    proj.SetOverall(world, 4, cam);
    Vector front = Vector(2, 1, -10) * app->GetObjTrans(cam, 4);
    // This is the front point with all three camera coordinates negated. x / z and y / z stay the
    // same, so only the return value tells the two apart.
    Vector back = Vector(-2, -1, 10) * app->GetObjTrans(cam, 4);
    PoinT a, b;
    EXPECT_EQ(proj.ToUV(front, &a), 1);
    EXPECT_EQ(proj.ToUV(back, &b), 0);
    EXPECT_NEAR(a.x, b.x, 1e-12);
    EXPECT_NEAR(a.y, b.y, 1e-12);
}

TEST_F(ProjectorTest, AnamorphicDistancePlaneIsInvalid) {
    MakeExactCamera();
    app->SetObjAnamorphDistance(cam, 0, 2);
    Map3DShotView proj(app, cam, 1.0);
    proj.SetOverall(world, 0, -1);
    // Depth 2 in front of a distance of 2: v's denominator z + e is 4; at
    // z = -2 (behind) it is 0.
    Vector q(1, 1, -2);
    Transform c = app->GetObjTrans(cam, 0);
    double k = 1 / std::tan(kFov / 2), a = app->GetShotAspect(0);
    PoinT uv;
    // Here the depth is 2, so u = k * 1 / 2, while v divides by 2 + 2 = 4.
    EXPECT_EQ(proj.ToUV(q * c, &uv), 1);
    EXPECT_NEAR(uv.x, k / 2, 1e-12);
    EXPECT_NEAR(uv.y, -k * a / 4, 1e-12);
    EXPECT_EQ(proj.ToUV(Vector(1, 1, 2) * c, &uv), 0);
    // With a zero denominator there is no mirrored point to report, so the output is set to (0, 0)
    // along with the 0 return.
    EXPECT_EQ(uv, PoinT(0, 0));
    int inFront = -1;
    IPoint px;
    EXPECT_EQ(proj.ToIP(Vector(1, 1, 2) * c, &px, &inFront), 0);
    EXPECT_EQ(inFront, 0);
}

TEST_F(ProjectorTest, FarPointsAndCameraSpacePoints) {
    MakeExactCamera();
    Map3DShotView proj(app, cam, 1.0);
    proj.SetOverall(world, 3, -1);
    // A direction has no position, so only the camera's rotation is applied to it.
    Vector viewDir = MapNoTrans(Vector(0, 0, -1), app->GetObjTrans(cam, 3));
    IPoint px;
    // The factor 7 shows that the length of a far direction does not matter.
    EXPECT_EQ(proj.FarToIP(viewDir * 7, &px), 1);
    EXPECT_EQ(px, IPoint(960, 540));
    EXPECT_EQ(proj.FarToIP(-viewDir, &px), 0);
    EXPECT_EQ(proj.CamToIP(Vector(0, 0, -4), &px), 1);
    EXPECT_EQ(px, IPoint(960, 540));
    Vector p = Vector(3, -2, -9) * app->GetObjTrans(cam, 3);
    Vector q = proj.ToCam(p);
    EXPECT_NEAR(q.x, 3, 1e-9);
    EXPECT_NEAR(q.y, -2, 1e-9);
    EXPECT_NEAR(q.z, -9, 1e-9);
    IPoint viaWorld, viaCam;
    proj.ToIP(p, &viaWorld, nullptr);
    proj.CamToIP(q, &viaCam);
    EXPECT_EQ(viaWorld, viaCam);
    Vector d = proj.DirToCam(viewDir);
    EXPECT_NEAR(d.z, -1, 1e-12);
}

TEST_F(ProjectorTest, PointsGivenInObjectSpace) {
    Transform objPose;
    objPose.ZRot(0.7);
    objPose.SetOffset(Vector(1, 2, 3));
    Map3DUV inWorld(app), inObject(app);
    inWorld.SetOverall(world, 5, cam);
    inObject.SetOverall(objPose, 5, cam);
    Vector p(0.5, -0.25, 1);
    PoinT a, b;
    // One projector gets a point already moved to the world by hand, the other the raw object
    // point plus the object's pose. Both routes must meet at the same UV.
    inWorld.ToUV(p * objPose, &a);
    inObject.ToUV(p, &b);
    EXPECT_NEAR(a.x, b.x, 1e-12);
    EXPECT_NEAR(a.y, b.y, 1e-12);
}

TEST_F(ProjectorTest, VRShotsMapEquirectangularly) {
    app->SetShotPreVRMode(0, 1);
    Map3DShotView proj(app, cam, 1.0);
    EXPECT_EQ(proj.IsVR(), 1);
    proj.SetOverall(world, 2, -1);
    Transform c = app->GetObjTrans(cam, 2);
    PoinT uv;
    // Longitude maps to u as angle / 180 degrees and latitude to v: ahead is (0, 0), straight up
    // is v = -1, and 90 degrees to the right is u = 0.5.
    EXPECT_EQ(proj.ToUV(Vector(0, 0, -5) * c, &uv), 1);
    EXPECT_NEAR(uv.x, 0, 1e-12);
    EXPECT_NEAR(uv.y, 0, 1e-12);
    EXPECT_EQ(proj.ToUV(Vector(0, 5, 0) * c, &uv), 1);
    EXPECT_NEAR(uv.y, -1, 1e-12);
    EXPECT_EQ(proj.ToUV(Vector(0, 0, 5) * c, &uv), 1);
    // Directly behind, the left and right edges of the panorama meet, so rounding may give either
    // -1 or 1 and only the size is checked.
    EXPECT_NEAR(std::fabs(uv.x), 1, 1e-12);
    EXPECT_EQ(proj.ToUV(Vector(5, 0, 0) * c, &uv), 1);
    EXPECT_NEAR(uv.x, 0.5, 1e-12);
    IPoint px;
    int inFront = 7;
    EXPECT_EQ(proj.ToIP(Vector(0, 0, -5) * c, &px, &inFront), 1);
    EXPECT_EQ(inFront, 1);
    EXPECT_EQ(px, IPoint(960, 540));
    // The panorama maps every direction, but the flag still says which lie
    // behind the camera, for the callers that skip those.
    EXPECT_EQ(proj.ToIP(Vector(0.5, 0, 5) * c, &px, &inFront), 1);
    EXPECT_EQ(inFront, 0);
    EXPECT_EQ(proj.CamToIP(Vector(0, 0, 5), &px), 1);
    EXPECT_EQ(proj.SrcW(), 1920);
}

TEST_F(ProjectorTest, UVProjectorHasNoImagePositions) {
    Map3DUV proj(app);
    proj.SetOverall(world, 0, -1);
    IPoint px(5, 5);
    int inFront = 0;
    EXPECT_EQ(proj.ToIP(Ahead(0, 10), &px, &inFront), 0);
    // Without an image the position is overwritten with (0, 0) and the call returns 0, yet the
    // in-front flag is still worked out.
    EXPECT_EQ(px, IPoint(0, 0));
    EXPECT_EQ(inFront, 1);
    px = IPoint(5, 5);
    EXPECT_EQ(proj.FarToIP(Vector(0, 0, -1), &px), 0);
    EXPECT_EQ(px, IPoint(0, 0));
    EXPECT_EQ(proj.CamToIP(Vector(0, 0, -1), &px), 0);
    EXPECT_EQ(proj.ImgW(), 0);
    EXPECT_EQ(proj.ZoomX(), 1.0);
    EXPECT_EQ(proj.NearDist(), 1.0);
    EXPECT_EQ(proj.VuObj(), -1);
    EXPECT_EQ(proj.IsValid(), 1);
}

TEST_F(ProjectorTest, CurrentFrameAndDefaultObject) {
    Pint obj = app->NewObj(1);
    app->activeObj = obj;  // a moving object: its camera projects
    app->curFrame = 13;
    Map3DUV current(app), explicitFrame(app);
    // kCurrentFrame resolves to curFrame, 13, and object -1 to the active object, whose camera
    // must then match the one named explicitly.
    current.SetOverall(world, kCurrentFrame, -1);
    explicitFrame.SetOverall(world, 13, cam);
    Vector p = Ahead(2, 20);
    PoinT a, b;
    current.ToUV(p, &a);
    explicitFrame.ToUV(p, &b);
    // Exact equality is expected, since both projectors do the same arithmetic on the same pose.
    EXPECT_EQ(a, b);
    Map3DUV other(app);
    other.SetOverall(world, 2, -1);
    other.ToUV(p, &b);
    // The point was placed on the viewing axis of frame 2, so it is centred there and off centre
    // at frame 13.
    EXPECT_NEAR(b.x, 0, 1e-12);
    EXPECT_GT(std::fabs(a.x - b.x), 1e-3);
}

TEST_F(ProjectorTest, ShotViewUsesTheAnamorphicDistanceOfItsSetUp) {
    app->SetObjAnamorphDistance(cam, 0, 0);
    app->SetObjAnamorphDistance(cam, 19, 4);
    Map3DShotView proj(app, cam, 2.0);
    Transform c = app->GetObjTrans(cam, 19);
    Vector p = Vector(1, 1, -6) * c;
    // The projector exists before this call, but the distance belongs to the frame set here: at
    // frame 19 it is 4, so v divides by 6 + 4 = 10 rather than by 6.
    proj.SetOverall(world, 19, -1);
    PoinT uv;
    proj.ToUV(p, &uv);
    double k = 1 / std::tan(kFov / 2), a = app->GetShotAspect(0);
    EXPECT_NEAR(uv.y, -k * a / 10, 1e-12);
    EXPECT_EQ(proj.anamorphDistance, 4);
    EXPECT_EQ(proj.ZoomX(), 2.0);
    EXPECT_EQ(proj.VuObj(), cam);
    EXPECT_EQ(proj.NearDist(), app->GetPerspNear(app->GetObjWorldSize(cam)));
}

TEST_F(ProjectorTest, CamViewWindowPositionsFollowZoomAndPan) {
    CamView view(nullptr, app, 2);
    view.imgW = 1000;
    view.imgH = 500;
    // Size, zoom and pan all differ between the axes, so mixing up x and y would show.
    view.scaleX = 2;
    view.scaleY = 3;
    view.panX = 10;
    view.panY = -20;
    Map3DCamView proj(&view);
    proj.SetOverall(world, 0, -1);
    PoinT uv;
    Vector p = Vector(2, -1, -10) * app->GetObjTrans(cam, 0);
    proj.ToUV(p, &uv);
    IPoint px;
    proj.ToIP(p, &px, nullptr);
    // Zoom scales the image position first and pan is added afterwards, so pan is in window pixels
    // and does not grow with zoom.
    EXPECT_EQ(px.x, RoundToPixel(((uv.x + 1) / 2 * 1000) * 2 + 10));
    EXPECT_EQ(px.y, RoundToPixel(((uv.y + 1) / 2 * 500) * 3 - 20));
    EXPECT_EQ(proj.VuObj(), view.obj);
    EXPECT_EQ(proj.ImgW(), 1000);
    EXPECT_EQ(proj.OffsY(), -20);
    EXPECT_EQ(proj.NearDist(), view.NearDist());
}

// A camera-view projector may be made without a view: it answers as an empty
// image at zoom 1 and never reaches for the missing view.
TEST_F(ProjectorTest, CameraViewProjectorWithoutAView) {
    Map3DCamView proj(nullptr);
    proj.SetOverall(world, 0, -1);
    Vector p = Vector(2, -1, -10) * app->GetObjTrans(cam, 0);
    IPoint at(7, 7);
    int inFront = 5;
    proj.ToIP(p, &at, &inFront);
    EXPECT_EQ(at, IPoint(0, 0));
    // Reset before each call, so that zeros left by the previous one cannot pass for a fresh
    // answer.
    at = IPoint(7, 7);
    proj.FarToIP(Vector(0, 0, -1), &at);
    EXPECT_EQ(at, IPoint(0, 0));
    at = IPoint(7, 7);
    proj.CamToIP(Vector(0, 0, -3), &at);
    EXPECT_EQ(at, IPoint(0, 0));
    EXPECT_EQ(proj.ImgW(), 0);
    EXPECT_EQ(proj.ImgH(), 0);
    EXPECT_EQ(proj.ZoomX(), 1.0);
    EXPECT_EQ(proj.OffsX(), 0.0);
    EXPECT_EQ(proj.VuObj(), -1);
}

TEST_F(ProjectorTest, DistortionIsAppliedToTheImagePoint) {
    app->SetObjDistort(cam, 0.05);
    Map3DUV plain(app);
    Map3DUV lens(app);
    // Both projectors are built while the distortion is 0.05, but each takes the value in force at
    // its own SetOverall. `plain` therefore stays undistorted after the scene goes back to 0.05.
    app->SetObjDistort(cam, 0);
    plain.SetOverall(world, 0, -1);
    app->SetObjDistort(cam, 0.05);
    lens.SetOverall(world, 0, -1);
    Vector p = Vector(3, 2, -10) * app->GetObjTrans(cam, 0);
    PoinT a, b;
    EXPECT_EQ(plain.ToUV(p, &a), 1);
    EXPECT_EQ(lens.ToUV(p, &b), 1);
    double asp = app->GetShotAspect(0);
    // The radius is measured in half image heights, which is why u is multiplied by the aspect. At
    // 16/9 this point has u = 0.621 and v = -0.736, a squared radius of about 1.76 and so g of
    // about 1.088.
    double g = 1 + 0.05 * (asp * asp * a.x * a.x + a.y * a.y);
    EXPECT_NEAR(b.x, g * a.x, 1e-12);
    EXPECT_NEAR(b.y, g * a.y, 1e-12);
}

TEST_F(ProjectorTest, PointsNearTheCameraPlaneDoNotFitAPixel) {
    // INT_MIN marks a coordinate that no int can hold, NaN included; ordinary ties go to the even
    // neighbour.
    EXPECT_EQ(RoundToPixel(3e9), INT_MIN);
    EXPECT_EQ(RoundToPixel(-3e9), INT_MIN);
    EXPECT_EQ(RoundToPixel(std::nan("")), INT_MIN);
    EXPECT_EQ(RoundToPixel(2.5), 2);
    EXPECT_EQ(RoundToPixel(-1.5), -2);
    Map3DShotView proj(app, cam, 1.0);
    proj.SetOverall(world, 0, -1);
    IPoint px;
    // A depth of 1e-12 is still in front, so the call returns 1, but u is near 2e12 and the pixel
    // overflows. Callers cannot take a return of 1 as proof of a usable pixel.
    EXPECT_EQ(proj.ToIP(Vector(1, 0, -1e-12) * app->GetObjTrans(cam, 0), &px, nullptr), 1);
    EXPECT_EQ(px.x, INT_MIN);
}

}  // namespace
