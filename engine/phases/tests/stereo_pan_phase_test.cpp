// The phase form of the stereo pan set: it rebuilds a camera of a stereo
// pair from the other one in the phase's own solved path, leaving the scene.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/phases/phase.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/stereo_rig.h"
#include "testsupport/tracker_fixtures.h"

namespace corvex::test {
namespace {

class StereoPanPhaseTest : public FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        shotkit::StereoRigOptions rig = shotkit::StereoRigShot(10, 12, 0);
        rig.shot.seedPath = true;
        std::string error;
        ASSERT_TRUE(shotkit::BuildStereoRig(*app, rig, truth, &error)) << error;
        left = truth.cameras[0].object;
        right = truth.cameras[1].object;
        leftShot = truth.cameras[0].shot;
        const double want[6] = {0.1, 0, 0, 0, 0, 0};
        for (int ch = 0; ch < 6; ch++) app->SetShotStereoChanFixedValue(ch, leftShot, want[ch]);
        phase.reset(app->GetPhase(app->NewPhase(3)));
    }
    shotkit::ShotTruth truth;
    Pint left = -1, right = -1;
    ShInt leftShot = -1;
    std::unique_ptr<Phase> phase;
};

TEST_F(StereoPanPhaseTest, PlusOneRebuildsTheRightCameraWhateverTheDominance) {
    for (int d : {0, 1}) {
        app->SetShotStereoDominance(leftShot, d);
        phase->StereoPanSet(leftShot, 0, 9, 1, 2, -1);
        for (int f = 0; f < 10; f++) {
            Transform L, R;
            ASSERT_TRUE(phase->GetObjTrans(left, f, L, nullptr));
            ASSERT_EQ(phase->GetObjSolveTrans(right, f, R, nullptr), kKeySet) << f;
            for (int i = 0; i < 3; i++) {
                // 0.1 along the left camera's x either way: the mirrored
                // values of a right-dominant pair and its swapped roles cancel.
                EXPECT_NEAR(R.t[i], L.t[i] + 0.1 * L.r[0][i], 1e-9) << "d " << d << " frame " << f;
                for (int j = 0; j < 3; j++) EXPECT_NEAR(R.r[i][j], L.r[i][j], 1e-9);
            }
        }
    }
    // The scene itself has no solved key on the right camera.
    Transform T;
    EXPECT_NE(app->GetObjSolveTrans(right, 4, T), kKeySet);
}

TEST_F(StereoPanPhaseTest, NoFlagsStoreNothingAndALoneCameraIsLeft) {
    phase->StereoPanSet(leftShot, 0, 9, 1, 1, -1);
    Transform T;
    EXPECT_NE(phase->GetObjSolveTrans(right, 4, T, nullptr), kKeySet);
    const Pint lone = app->NewCamera();
    const ShInt loneShot = app->GetObjShot(lone);
    phase->StereoPanSet(loneShot, 0, 9, 1, 2, -1);
    EXPECT_NE(phase->GetObjSolveTrans(lone, 4, T, nullptr), kKeySet);
}

}  // namespace
}  // namespace corvex::test
