// The six-value form of a stereo pair: both conversions for every dominance
// code, the vergence distance, the pair's actual values in the scene and the
// stereo pan set that re-places a camera from them.

#include "engine/solver/numerics/stereo_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/shot_model.h"
#include "testsupport/stereo_rig.h"

namespace {

// Checks the six numbers that place one eye relative to the other: distance, direction, elevation,
// vergence, tilt and roll. The first tests work on bare transforms, going from values to transform
// and back for each dominance code. The scene tests build a rig with MakeRig, which records the
// values it was given in six, and compare what the scene reports or writes with those. The pan set
// tests read its result back from the seed and solved keys of the right eye.
constexpr double kGeoDeg = M_PI / 180;

void ExpectOffset(const Transform& T, double x, double y, double z) {
    EXPECT_NEAR(T.t[0], x, 1e-12);
    EXPECT_NEAR(T.t[1], y, 1e-12);
    EXPECT_NEAR(T.t[2], z, 1e-12);
}

bool IsIdentityRotation(const Transform& T) {
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            if (std::fabs(T.r[i][j] - (i == j ? 1 : 0)) > 1e-12) return false;
    return true;
}

TEST(StereoGeometryTest, RotationRowsAreTheZXYAnglesOfTiltMirroredVergenceAndRoll) {
    const double s[6] = {1, 0, 0, 0.3, -0.2, 0.4};
    for (int d = 0; d < 4; d++) {
        Transform T;
        StereoToTransform(d, s, T);
        // Dominance mirrors the vergence alone; tilt and roll keep their sign. With vergence only,
        // the first row becomes (cos y, 0, -sin y).
        const double x = s[4], y = StereoMirror(d) * s[3], z = s[5];
        const double sx = std::sin(x), cx = std::cos(x), sy = std::sin(y), cy = std::cos(y), sz = std::sin(z),
                     cz = std::cos(z);
        const double rows[3][3] = {{sx * sy * sz + cy * cz, cx * sz, sx * cy * sz - sy * cz},
                                   {sx * sy * cz - cy * sz, cx * cz, sy * sz + sx * cy * cz},
                                   {cx * sy, -sx, cx * cy}};
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) EXPECT_NEAR(T.r[i][j], rows[i][j], 1e-15) << d << " " << i << j;
    }
}

TEST(StereoGeometryTest, OffsetsOfTheDocumentedArrangements) {
    struct Case {
        int d;
        double s[6];
        double x, y, z;
    } cases[] = {
        {0, {1, 0, 0, 0, 0, 0}, 1, 0, 0},          // to the dominant camera's right
        {1, {1, 0, 0, 0, 0, 0}, -1, 0, 0},         // mirrored for a right-dominant pair
        {0, {2, M_PI / 2, 0, 0, 0, 0}, 0, 0, -2},  // straight ahead
        {0, {2, 0, M_PI / 2, 0, 0, 0}, 0, 2, 0},   // straight above
        {2, {1, -0.1, 0, 0.2, 0, 0}, 1, 0, 0},     // the bisector: half the vergence added
    };
    for (const Case& c : cases) {
        Transform T;
        StereoToTransform(c.d, c.s, T);
        ExpectOffset(T, c.x, c.y, c.z);
        // Tilt and roll are zero in every case, so a zero vergence must leave no rotation at all.
        if (c.s[3] == 0) {
            EXPECT_TRUE(IsIdentityRotation(T));
        }
    }
}

TEST(StereoGeometryTest, SixValuesRoundTripForEveryDominance) {
    std::mt19937_64 rng(3);
    // Angles stay inside a quarter turn (1.5 < 1.5708), beyond which elevation and tilt would come
    // back as another, equivalent set. The distance stays off zero, where direction has no
    // meaning.
    std::uniform_real_distribution<double> angle(-1.5, 1.5), dist(0.01, 5);
    for (int d = 0; d < 4; d++)
        for (int n = 0; n < 200; n++) {
            double s[6] = {dist(rng), angle(rng), angle(rng), angle(rng), angle(rng), angle(rng)}, back[6];
            Transform T;
            StereoToTransform(d, s, T);
            TransformToStereo(d, T, back);
            for (int k = 0; k < 6; k++) EXPECT_NEAR(back[k], s[k], 1e-9) << "d " << d << " value " << k;
            // And the transform again from the values.
            Transform again;
            StereoToTransform(d, back, again);
            for (int i = 0; i < 3; i++) {
                EXPECT_NEAR(again.t[i], T.t[i], 1e-12);
                for (int j = 0; j < 3; j++) EXPECT_NEAR(again.r[i][j], T.r[i][j], 1e-12);
            }
        }
}

TEST(StereoGeometryTest, BisectorDirectionAndNegativeDistance) {
    const double v = 0.3;
    const double s[6] = {1, 0.2, 0.1, v, 0, 0};
    Transform T;
    StereoToTransform(2, s, T);
    // For the bisector code the offset's direction is 0.2 + 0.3 / 2 = 0.35.
    EXPECT_NEAR(std::atan2(-T.t[2], T.t[0]), 0.2 + v / 2, 1e-12);

    // A distance of -2 at 0.2 is the same offset as 2 at 0.2 plus half a turn, and the way back
    // gives the positive form.
    const double neg[6] = {-2, 0.2, 0, 0, 0, 0};
    double back[6];
    StereoToTransform(0, neg, T);
    TransformToStereo(0, T, back);
    EXPECT_NEAR(back[0], 2, 1e-12);
    // The remainder drops whole turns, so 0.2 + pi and 0.2 - pi both pass.
    EXPECT_NEAR(std::remainder(back[1] - (0.2 + M_PI), 2 * M_PI), 0, 1e-12);
}

TEST(StereoGeometryTest, VergenceDistance) {
    const double parallel[6] = {0.065, 0.1, 0.05, 0, 0, 0};
    // Parallel eyes never meet; the result is 0 instead of a division by zero.
    EXPECT_EQ(StereoVergenceDistance(0, parallel), 0);
    for (double v : {1 * kGeoDeg, 3 * kGeoDeg, -2 * kGeoDeg}) {
        const double s[6] = {0.065, 0, 0, v, 0, 0};
        // With direction 0 the eyes and the meeting point form a right triangle: at 1 degree 0.065
        // / 0.017455 is about 3.72. A negative vergence gives a negative distance, about -1.86 at
        // -2 degrees.
        EXPECT_NEAR(StereoVergenceDistance(0, s), 0.065 / std::tan(v), 1e-9) << v;
    }
}

// A rig in the scene: its actual values, scale rule and pan set.
class StereoSceneTest : public corvex::test::ShotModelTest {
protected:
    void MakeRig(int dominance = 0) {
        corvex::shotkit::StereoRigOptions rig = corvex::shotkit::StereoRigShot(10, 20, 0);
        rig.dominance = dominance;
        rig.stereo[1] = 2 * kGeoDeg;
        rig.stereo[2] = -1 * kGeoDeg;
        rig.stereo[4] = 0.5 * kGeoDeg;
        // Gives the cameras seed keys, which the pan set tests read back.
        rig.shot.seedPath = true;
        // Taken after the changes above, so six holds the values the rig is really built with.
        for (int k = 0; k < 6; k++) six[k] = rig.stereo[k];
        std::string error;
        // A failure here leaves MakeRig but not the calling test, which goes on with the ids still
        // at -1 or at those of an earlier rig.
        ASSERT_TRUE(corvex::shotkit::BuildStereoRig(*app, rig, truth, &error)) << error;
        left = truth.cameras[0].object;
        right = truth.cameras[1].object;
        leftShot = truth.cameras[0].shot;
    }
    double six[6] = {};
    Pint left = -1, right = -1;
    ShInt leftShot = -1;
};

TEST_F(StereoSceneTest, ActualsOfTheSceneAreTheRigsValuesFromEitherEye) {
    for (int d : {0, 2}) {
        MakeRig(d);
        // The values describe the pair, so asking either eye must give the same six, with no sign
        // change.
        for (Pint eye : {left, right})
            for (int f : {0, 5, 9}) {
                double a[6];
                ASSERT_EQ(app->GetShotStereoActuals(eye, f, a), 1);
                for (int k = 0; k < 6; k++) EXPECT_NEAR(a[k], six[k], 1e-9) << "d " << d << " value " << k;
            }
    }
}

TEST_F(StereoSceneTest, ActualsOutsideAPairAndAtOnePosition) {
    MakeRig(2);
    const Pint lone = app->NewCamera();
    // Filled with ones so that the zeros below prove the call clears its output even when it
    // returns 0.
    double a[6] = {1, 1, 1, 1, 1, 1};
    EXPECT_EQ(app->GetShotStereoActuals(lone, 0, a), 0);
    for (double v : a) EXPECT_EQ(v, 0);

    // The right eye moved onto the left one, turned by the vergence only.
    const double v = 2 * kGeoDeg;
    const double turned[6] = {0, 0, 0, v, 0, 0};
    Transform rel;
    StereoToTransform(2, turned, rel);
    Transform TL;
    ASSERT_TRUE(app->GetObjTrans(left, 3, TL));
    // The relative transform goes on the left: it is applied in the left eye's frame, and the left
    // eye's pose then carries it into the world.
    app->SetObjSeedTrans(right, 3, rel * TL, 2, 0);
    app->CalcPathSpline(right, 1, 0);
    ASSERT_EQ(app->GetShotStereoActuals(left, 3, a), 1);
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(a[2], 0);
    // With no offset the direction is taken as 0. The bisector form adds half the vergence on the
    // way out, so the value reported is 0 - v / 2, or -1 degree.
    EXPECT_NEAR(a[1], -v / 2, 1e-12);
    EXPECT_NEAR(a[3], v, 1e-12);
}

TEST_F(StereoSceneTest, ScaleIsConstrainedByTheLeftEyesKnownDistance) {
    MakeRig();
    // The channels belong to the left eye's shot, so the right eye reports no constraint. The
    // ratio pointer may be null when only the answer is wanted.
    EXPECT_EQ(app->StereoScaleConstrained(right, -1, nullptr), 0);
    EXPECT_EQ(app->StereoScaleConstrained(left, -1, nullptr), 1);
    // The ratio is known over actual distance: twice the rig's own distance gives 2.
    app->SetShotStereoChanFixedValue(0, leftShot, 2 * six[0]);
    double ratio = 0;
    ASSERT_EQ(app->StereoScaleConstrained(left, 4, &ratio), 1);
    EXPECT_NEAR(ratio, 2, 1e-9);
    app->SetShotStereoChanMode(0, leftShot, 0);
    EXPECT_EQ(app->StereoScaleConstrained(left, -1, nullptr), 0);
}

TEST_F(StereoSceneTest, PanSetPlacesTheRightEyeFromTheChannels) {
    for (int d : {0, 1}) {
        MakeRig();
        app->SetShotStereoDominance(leftShot, d);
        // With -1 as the last argument all six fixed values are imposed. The direction, elevation
        // and tilt from MakeRig must therefore disappear, leaving the right eye parallel.
        const double want[6] = {0.065, 0, 0, 0, 0, 0};
        for (int ch = 0; ch < 6; ch++) app->SetShotStereoChanFixedValue(ch, leftShot, want[ch]);
        Transform before[10];
        // Recorded before the pan set, since the left eye must not move even when the right one is
        // dominant.
        for (int f = 0; f < 10; f++) before[f] = app->GetObjTrans(left, f);
        app->StereoPanSet(leftShot, 0, 9, 1, 1, -1);
        for (int f = 0; f < 10; f++) {
            Transform L = app->GetObjTrans(left, f), R;
            ASSERT_EQ(app->GetObjSeedTrans(right, f, R), kKeySet) << f;
            for (int i = 0; i < 3; i++) {
                EXPECT_NEAR(L.t[i], before[f].t[i], 1e-12) << "left moved, d " << d;
                // The first row of the rotation is the camera's x axis, so the right eye sits
                // 0.065 along it under both dominance codes.
                EXPECT_NEAR(R.t[i], L.t[i] + 0.065 * L.r[0][i], 1e-9) << "d " << d;
                for (int j = 0; j < 3; j++) EXPECT_NEAR(R.r[i][j], L.r[i][j], 1e-9);
            }
        }
    }
}

TEST_F(StereoSceneTest, PanSetFlagsChooseThePaths) {
    MakeRig();
    Transform key;
    // The fifth argument picks the paths written: 0 leaves the solved keys unset, 1 writes the
    // seed path, 2 the solved one.
    app->StereoPanSet(leftShot, 0, 9, 1, 0, -1);
    EXPECT_NE(app->GetObjSolveTrans(right, 4, key), kKeySet);
    // valueSource 1 keeps the actual direction, elevation and angles and
    // imposes only the Known distance, which the rig already has.
    app->StereoPanSet(leftShot, 0, 9, 1, 1, 1);
    EXPECT_NE(app->GetObjSolveTrans(right, 4, key), kKeySet);
    ASSERT_EQ(app->GetObjSeedTrans(right, 4, key), kKeySet);
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(key.t[i], truth.cameras[1].pose[4].t[i], 1e-9);
        for (int j = 0; j < 3; j++) EXPECT_NEAR(key.r[i][j], truth.cameras[1].pose[4].r[i][j], 1e-9);
    }
    // Solved keys only, the seed path left as it was.
    const double want[6] = {0.1, 0, 0, 0, 0, 0};
    for (int ch = 0; ch < 6; ch++) app->SetShotStereoChanFixedValue(ch, leftShot, want[ch]);
    app->StereoPanSet(leftShot, 0, 9, 1, 2, -1);
    ASSERT_EQ(app->GetObjSolveTrans(right, 4, key), kKeySet);
    const Transform L = app->GetObjTrans(left, 4);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(key.t[i], L.t[i] + 0.1 * L.r[0][i], 1e-9);
    ASSERT_EQ(app->GetObjSeedTrans(right, 4, key), kKeySet);
    EXPECT_NEAR(key.t[0], truth.cameras[1].pose[4].t[0], 1e-9);
}

TEST_F(StereoSceneTest, PanSetAboutTheMiddleKeepsARigWithoutRotation) {
    MakeRig();
    for (int ch = 0; ch < 6; ch++) app->SetShotStereoChanMode(ch, leftShot, 0);
    // A rig without relative rotation stays put; with one the halves move it.
    const double plain[6] = {0.065, 0.1, 0, 0, 0, 0};
    Transform rel;
    StereoToTransform(0, plain, rel);
    // Keys the right eye again from the left one without any relative turn, replacing the tilt
    // that MakeRig put in. The spline is recomputed afterwards so that the path follows the new
    // keys.
    for (int f = 0; f < 10; f++) app->SetObjSeedTrans(right, f, rel * app->GetObjTrans(left, f), 2, 0);
    app->CalcPathSpline(right, 1, 0);
    // The 0 in fourth place works about the middle, where both eyes may move, instead of holding
    // the left one. With no rotation to share out, the left eye must stay at its true position.
    app->StereoPanSet(leftShot, 0, 9, 0, 1, 0);
    for (int f = 0; f < 10; f++) {
        const Transform L = app->GetObjTrans(left, f);
        for (int i = 0; i < 3; i++) EXPECT_NEAR(L.t[i], truth.cameras[0].pose[f].t[i], 1e-9) << f;
    }
}

}  // namespace
