// The planar pose: determination from corners, decoding, the apex, the
// clean-up of invalid poses, and the fits.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "engine/planar/zplanar_pose.h"
#include "engine/planar/zpose_fits.h"
#include "testsupport/testsupport.h"

namespace {

// Most tests here run a round trip: ZDecodePose turns a known pose into four corners, the solver
// or a fit works on those corners, and the result is compared with the known pose. ZDeterminePose
// answers 1 for a pose with perspective, -1 for a flat view and 0 for corners no camera could see.
// Checkup and ZCleanup3DPose build on that verdict, and the fits change corners or a pose to meet
// a target field of view or aspect. The corners run row by row, not around the outline, and v is
// divided by kA to get the units of u.
constexpr double kA = 16.0 / 9;

// Position, height and aspect stay fixed and off-centre, so the cases differ just in their angles
// and rscale. The rscale is the tangent of half the field of view, and 1 / rscale the focal
// length.
ZPlanarPose Synthetic(double pitch, double yaw, double roll, double rscale) {
    ZPlanarPose p;
    p.px = 0.08;
    p.py = -0.04;
    p.pitch = pitch;
    p.yaw = yaw;
    p.roll = roll;
    p.height = 0.45;
    p.aspect = 1.3;
    p.rscale = rscale;
    return p;
}

TEST(ZPoseTest, CentredRectangleShowsNoPerspective) {
    const PoinT uv[4] = {{-0.4, -0.3}, {0.4, -0.3}, {-0.4, 0.3}, {0.4, 0.3}};
    ZPlanarPose p;
    // Opposite edges are parallel here, so they have no finite vanishing points from which to get
    // a focal length. The answer is -1 instead of 1, and rscale takes the neutral value 1.
    EXPECT_EQ(ZDeterminePose(uv, kA, p), -1);
    EXPECT_EQ(p.pitch, 0);
    EXPECT_EQ(p.yaw, 0);
    EXPECT_EQ(p.roll, 0);
    EXPECT_EQ(p.rscale, 1);
    EXPECT_NEAR(p.px, 0, 1e-15);
    // The v extent 0.6 divided by 16/9 gives a height of 0.3375, and the width 0.8 over that
    // height gives an aspect of about 2.37.
    EXPECT_NEAR(p.height, 0.6 / kA, 1e-15);
    EXPECT_NEAR(p.aspect, 0.8 / (0.6 / kA), 1e-12);
    Vector v[4];
    PoinT back[4];
    ZDecodePose(p, kA, v, back);
    for (int i = 0; i < 4; i++) {
        EXPECT_NEAR(back[i].x, uv[i].x, 1e-12);
        EXPECT_NEAR(back[i].y, uv[i].y, 1e-12);
    }
}

TEST(ZPoseTest, DeterminedPoseReproducesPerspectiveCorners) {
    // The cases mix the signs of the angles, a roll past a quarter turn (2.5 radians) and fields
    // of view from about 33 to 100 degrees (rscale 0.3 to 1.2).
    struct Case {
        double pitch, yaw, roll, rscale;
    } cases[] = {{0.3, -0.2, 0.1, 0.5}, {-0.5, 0.4, -1.2, 0.9}, {0.1, 0.6, 2.5, 0.3}, {0.7, 0.2, 0.0, 1.2}};
    for (const Case& c : cases) {
        const ZPlanarPose truth = Synthetic(c.pitch, c.yaw, c.roll, c.rscale);
        Vector v[4];
        PoinT uv[4];
        ZDecodePose(truth, kA, v, uv);
        ZPlanarPose p;
        ASSERT_EQ(ZDeterminePose(uv, kA, p), 1) << c.pitch;
        EXPECT_NEAR(p.rscale, truth.rscale, 1e-9);
        EXPECT_NEAR(p.pitch, truth.pitch, 1e-9);
        EXPECT_NEAR(p.yaw, truth.yaw, 1e-9);
        EXPECT_NEAR(p.roll, truth.roll, 1e-9);
        EXPECT_NEAR(p.aspect, truth.aspect, 1e-9);
        const PoinT centre = ZPoseCenter(p, kA), tc = ZPoseCenter(truth, kA);
        EXPECT_NEAR(centre.x, tc.x, 1e-9);
        EXPECT_NEAR(centre.y, tc.y, 1e-9);
        Vector v2[4];
        PoinT uv2[4];
        ZDecodePose(p, kA, v2, uv2);
        for (int i = 0; i < 4; i++) {
            EXPECT_NEAR(uv2[i].x, uv[i].x, 1e-9);
            EXPECT_NEAR(uv2[i].y, uv[i].y, 1e-9);
        }
        // Checkup asks whether the pose stays valid when the numbered corner is moved by the given
        // shift; a zero shift tests the corners as they are.
        EXPECT_EQ(Checkup(0, PoinT(0, 0), uv, kA), 1);
        PoinT same[4] = {uv[0], uv[1], uv[2], uv[3]};
        // Valid corners must come back bit for bit, hence the exact comparison below instead of a
        // tolerance.
        EXPECT_EQ(ZCleanup3DPose(same, 2, kA), 1);
        for (int i = 0; i < 4; i++) EXPECT_EQ(same[i], uv[i]);
    }
}

// The rotation against OpenCV's planar pose solver given the focal length
// found (OpenCV finds none itself).
TEST(ZPoseTest, RotationAgreesWithSolvePnPIppe) {
    if (!corvex::test::PythonHas({"numpy", "cv2"})) GTEST_SKIP() << "OpenCV for Python missing";
    const ZPlanarPose truth = Synthetic(0.35, -0.45, 0.3, 0.6);
    Vector v[4];
    PoinT uv[4];
    ZDecodePose(truth, kA, v, uv);
    ZPlanarPose p;
    ASSERT_EQ(ZDeterminePose(uv, kA, p), 1);
    std::ostringstream in;
    // Seventeen significant digits carry a double through text unchanged, so the solver in Python
    // gets the same corners.
    in.precision(17);
    in << 1 / p.rscale << " " << p.height * p.aspect << " " << p.height << " ";
    // Camera units: (u, v / A); the camera matrix has the focal length 1 / rscale.
    for (int i = 0; i < 4; i++) in << uv[i].x << " " << uv[i].y / kA << " ";
    std::istringstream got(corvex::test::RunPython(R"(
import sys, numpy as np, cv2
d = list(map(float, sys.stdin.read().split()))
f, W, H = d[0], d[1], d[2]
img = np.array(d[3:], np.float64).reshape(4, 1, 2)
obj = np.array([[-W/2, -H/2, 0], [W/2, -H/2, 0], [-W/2, H/2, 0], [W/2, H/2, 0]], np.float64)
K = np.array([[f, 0, 0], [0, f, 0], [0, 0, 1]], np.float64)
ok, rvec, tvec = cv2.solvePnP(obj, img, K, None, flags=cv2.SOLVEPNP_IPPE)
R, _ = cv2.Rodrigues(rvec)
print(int(ok), ' '.join(repr(float(x)) for x in R.ravel()), ' '.join(repr(float(x)) for x in tvec.ravel()))
)",
                                                   {}, in.str()));
    // If Python prints nothing, ok stays 0 and the test stops here instead of comparing unread
    // numbers.
    int ok = 0;
    got >> ok;
    ASSERT_EQ(ok, 1);
    Transform T;
    ZPoseToTransform(p, T);
    // OpenCV maps column vectors: its R is the transpose of the row-vector rotation.
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) {
            double x = 0;
            got >> x;
            EXPECT_NEAR(x, T.r[c][r], 1e-6) << r << "," << c;
        }
    // The translation can be compared directly because the script got the width and height in the
    // pose's own units.
    for (int k = 0; k < 3; k++) {
        double t = 0;
        got >> t;
        EXPECT_NEAR(t, T.t[k], 1e-6);
    }
}

TEST(ZPoseTest, ImpossibleEdgesGiveAFlatEstimateAndFailure) {
    // The two edge pairs meet near (3.12, 0.22) and (0.21, 1.87). For perpendicular edges the dot
    // product of these points must be minus the squared focal length, but it is about +1.07, so no
    // real focal length fits.
    const PoinT uv[4] = {{-0.5, -0.5}, {0.5, -0.3}, {-0.2, 0.5}, {0.4, 0.45}};
    ZPlanarPose p;
    // A value the solver would not leave by chance: reading 1 afterwards proves that a failure
    // also writes the pose.
    p.rscale = 7;
    EXPECT_EQ(ZDeterminePose(uv, 1.0, p), 0);
    EXPECT_EQ(p.rscale, 1);
    EXPECT_EQ(p.pitch, 0);
    EXPECT_EQ(p.yaw, 0);
    EXPECT_NEAR(p.px, (-0.5 + 0.5 - 0.2 + 0.4) / 4, 1e-15);
    EXPECT_NEAR(p.py, (-0.5 - 0.3 + 0.5 + 0.45) / 4, 1e-15);
    EXPECT_EQ(Checkup(1, PoinT(0, 0), uv, 1.0), 0);
    // The clean-up either finds a valid shift of at most 0.2 or changes nothing.
    PoinT c[4] = {uv[0], uv[1], uv[2], uv[3]};
    const int r = ZCleanup3DPose(c, 1, 1.0);
    if (r) {
        EXPECT_EQ(Checkup(1, PoinT(0, 0), c, 1.0), 1);
        EXPECT_LT(std::hypot(c[1].x - uv[1].x, c[1].y - uv[1].y), 0.2);
    }
    // The corners that were not named must stay exact whether or not the clean-up succeeds.
    for (int i : {0, 2, 3}) EXPECT_EQ(c[i], uv[i]);
    if (!r) {
        EXPECT_EQ(c[1], uv[1]);
    }
}

// Pulling one corner of a tilted plane outward until its pose puts a corner
// behind the camera; the clean-up then finds the smallest shift back.
TEST(ZPoseTest, CleanupMovesACornerBackToAValidPose) {
    const ZPlanarPose truth = Synthetic(0.2, 0.9, 0.1, 0.8);
    Vector v[4];
    PoinT uv[4];
    ZDecodePose(truth, kA, v, uv);
    // The start must be valid, or the loop below would stop at its first step without the pull
    // having caused it.
    ASSERT_EQ(Checkup(3, PoinT(0, 0), uv, kA), 1);
    PoinT bad[4] = {uv[0], uv[1], uv[2], uv[3]};
    int k = 1;
    for (; k <= 200; k++) {
        // Each pull starts from the true corner and does not add to the last one: k = 5 moves it
        // by (0.05, 0.02), k = 200 by (2, 0.8).
        bad[3] = uv[3] + PoinT(0.01 * k, 0.004 * k);
        if (!Checkup(3, PoinT(0, 0), bad, kA)) break;
    }
    ASSERT_LE(k, 200) << "no invalid pull found";
    PoinT fixed[4] = {bad[0], bad[1], bad[2], bad[3]};
    ASSERT_EQ(ZCleanup3DPose(fixed, 3, kA), 1);
    EXPECT_EQ(Checkup(3, PoinT(0, 0), fixed, kA), 1);
    const PoinT d = fixed[3] - bad[3];
    // Dividing v by kA puts both parts of the shift in the same units before taking the length.
    const double shift = std::hypot(d.x, d.y / kA);
    EXPECT_LT(shift, 0.2);
    EXPECT_GT(shift, 0.0);
    // Half of that shift does not do: the search took a short one.
    EXPECT_EQ(Checkup(3, d * 0.5, bad, kA), 0);
    for (int i = 0; i < 3; i++) EXPECT_EQ(fixed[i], bad[i]);
}

TEST(ZPoseTest, ApexLiesOnTheNormalInFrontOfTheCentre) {
    ZPlanarPose p = Synthetic(0, 0, 0, 0.5);
    PoinT centre;
    const PoinT apex = ZPoseToApex(p, kA, &centre);
    EXPECT_NEAR(centre.x, p.px, 1e-15);
    EXPECT_NEAR(centre.y, kA * p.py, 1e-15);
    // Facing the camera the apex is nearer along the line of sight: further from the middle.
    const double c = 0.35 * p.height * std::sqrt(p.aspect);
    // The centre lies at depth 1 / 0.5 = 2 and the apex c = 0.18 nearer, at about 1.82. Scaled by
    // rscale that is 0.91, so x grows from 0.08 to about 0.0879.
    EXPECT_NEAR(apex.x, p.px / ((1 / p.rscale - c) * p.rscale), 1e-12);
    char buf[256] = {};
    // The stream gets one byte less than the zeroed buffer, so the text stays terminated however
    // much is printed.
    FILE* f = fmemopen(buf, sizeof buf - 1, "w");
    ASSERT_NE(f, nullptr);
    ZShowPose(f, "Grid got", p, kA);
    // Closing flushes the stream; before that buf may still be empty.
    std::fclose(f);
    EXPECT_EQ(std::string(buf).rfind("Grid got: pxy 0.08,-0.04 (UV", 0), 0u) << buf;
}

// ---- Fits ----

TEST(ZPoseFitTest, SetFOVAspWithNoTargetsKeepsDeterminableCorners) {
    const ZPlanarPose truth = Synthetic(0.3, -0.25, 0.15, 0.55);
    Vector v[4];
    PoinT uv[4], c[4];
    ZDecodePose(truth, kA, v, uv);
    for (int i = 0; i < 4; i++) c[i] = uv[i];
    EXPECT_EQ(ZSetPlanarFOVAsp(0, 0, c, kA), 1);
    for (int i = 0; i < 4; i++) {
        EXPECT_NEAR(c[i].x, uv[i].x, 1e-6);
        EXPECT_NEAR(c[i].y, uv[i].y, 1e-6);
    }
    // A target field of view: the fitted corners are those of a pose with it.
    const double fov = 2 * std::atan(0.8);
    EXPECT_EQ(ZSetPlanarFOVAsp(fov, 0, c, kA), 1);
    ZPlanarPose p;
    ASSERT_EQ(ZDeterminePose(c, kA, p), 1);
    EXPECT_NEAR(p.rscale, 0.8, 1e-6);
    // These are the corners without a real focal length from the solver test above; a fit that
    // fails must leave them exactly as they were.
    const PoinT bad[4] = {{-0.5, -0.5}, {0.5, -0.3}, {-0.2, 0.5}, {0.4, 0.45}};
    PoinT b[4] = {bad[0], bad[1], bad[2], bad[3]};
    EXPECT_EQ(ZSetPlanarFOVAsp(fov, 0, b, 1.0), 0);
    for (int i = 0; i < 4; i++) EXPECT_EQ(b[i], bad[i]);
}

TEST(ZPoseFitTest, AdjustToFOVAspMovesOneCornerByAtMostATenth) {
    const ZPlanarPose truth = Synthetic(0.3, -0.25, 0.15, 0.55);
    Vector v[4];
    PoinT uv[4], c[4];
    ZDecodePose(truth, kA, v, uv);
    for (int i = 0; i < 4; i++) c[i] = uv[i];
    // With both targets 0 there is nothing to reach, so the call succeeds and even corner 3 stays
    // bit for bit.
    EXPECT_EQ(ZAdjustToFOVAsp(0, 0, 3, c, kA), 1);
    for (int i = 0; i < 4; i++) EXPECT_EQ(c[i], uv[i]);
    // The field of view is to go from rscale 0.55 to 0.6, while the aspect target of -1 keeps the
    // current aspect, as the last check shows.
    EXPECT_EQ(ZAdjustToFOVAsp(2 * std::atan(0.6), -1, 3, c, kA), 1);
    for (int i = 0; i < 3; i++) EXPECT_EQ(c[i], uv[i]);
    // The limit holds for u and v separately, so a diagonal move may be longer than 0.1. The 1e-12
    // allows for rounding.
    EXPECT_LE(std::fabs(c[3].x - uv[3].x), 0.1 + 1e-12);
    EXPECT_LE(std::fabs(c[3].y - uv[3].y), 0.1 + 1e-12);
    ZPlanarPose p;
    ASSERT_NE(ZDeterminePose(c, kA, p), 0);
    EXPECT_NEAR(p.rscale, 0.6, 1e-3);
    EXPECT_NEAR(p.aspect, truth.aspect, 1e-3);
}

TEST(ZPoseFitTest, MoveApexAndNearbyPose) {
    const ZPlanarPose truth = Synthetic(0.3, -0.25, 0.15, 0.55);
    Vector v[4];
    PoinT uv[4], c[4];
    ZDecodePose(truth, kA, v, uv);
    for (int i = 0; i < 4; i++) c[i] = uv[i];
    ZPlanarPose pose = truth;
    const double fov = 2 * std::atan(0.7);
    const PoinT apex = ZPoseToApex(truth, kA);
    EXPECT_EQ(ZMoveApexTo(apex, fov, 0, c, kA, pose), 1);
    EXPECT_NEAR(pose.rscale, std::tan(fov / 2), 1e-12);

    // ZMoveApexTo was handed c to write to, so the true corners are put back as the goal of the
    // next fit.
    for (int i = 0; i < 4; i++) c[i] = uv[i];
    ZPlanarPose start = truth;
    start.px += 0.01;
    start.roll += 0.02;
    ZPlanarPose near = start;
    // Here -1 holds the field of view and the aspect at their starting values, which is why both
    // are compared exactly. Position and roll must travel back the 0.01 and 0.02 added above.
    EXPECT_EQ(ZNearbyPose(-1, -1, c, kA, near), 1);
    EXPECT_EQ(near.rscale, start.rscale);
    EXPECT_EQ(near.aspect, start.aspect);
    EXPECT_NEAR(near.px, truth.px, 1e-5);
    EXPECT_NEAR(near.roll, truth.roll, 1e-5);
    for (int i = 0; i < 4; i++) {
        EXPECT_NEAR(c[i].x, uv[i].x, 1e-6);
        EXPECT_NEAR(c[i].y, uv[i].y, 1e-6);
    }
}

}  // namespace
