// Stereo Duplicate run on a shot-kit stereo rig: the right camera is rebuilt
// from the left and the stereo values over the phase's frame range only.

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

using StereoDuplKindTest = FreshSceneTest;

TEST_F(StereoDuplKindTest, RebuildsTheRightCameraOverItsRangeOnly) {
    shotkit::StereoRigOptions rig = shotkit::StereoRigShot(30, 12, 0);
    rig.shot.seedPath = true;
    shotkit::ShotTruth truth;
    std::string error;
    ASSERT_TRUE(shotkit::BuildStereoRig(*app, rig, truth, &error)) << error;
    const Pint left = truth.cameras[0].object, right = truth.cameras[1].object;
    const ShInt leftShot = truth.cameras[0].shot;
    // Only channel 0 is nonzero, so the right camera must be the left one moved 0.065 along the
    // left camera's own x axis, with the same rotation.
    const double want[6] = {0.065, 0, 0, 0, 0, 0};
    for (int ch = 0; ch < 6; ch++) app->SetShotStereoChanFixedValue(ch, leftShot, want[ch]);
    // Set before NewPhase, because the new phase takes the active camera as its main object, as
    // the check below confirms.
    app->activeObj = left;
    app->activeShot = leftShot;
    constexpr int kStereoDupl = 33;
    std::unique_ptr<Phase> p(app->GetPhase(app->NewPhase(kStereoDupl)));
    EXPECT_EQ(p->MainObj(), left);
    // Parameters 1 and 2 are the first and last frame, both included: 10 to 20 covers 11 of the 30
    // frames.
    p->SetParI(1, 10);
    p->SetParI(2, 20);
    ASSERT_EQ(p->RunMyself(), 1);
    for (int f = 0; f < 30; f++) {
        Transform L, R;
        ASSERT_TRUE(p->GetObjTrans(left, f, L, nullptr));
        // The return value tells whether a solved key exists at this frame. Outside the range none
        // may, so R is compared only inside it.
        const int key = p->GetObjSolveTrans(right, f, R, nullptr);
        if (f < 10 || f > 20) {
            EXPECT_NE(key, kKeySet) << f;
            continue;
        }
        ASSERT_EQ(key, kKeySet) << f;
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(R.t[i], L.t[i] + 0.065 * L.r[0][i], 1e-9) << f;
            for (int j = 0; j < 3; j++) EXPECT_NEAR(R.r[i][j], L.r[i][j], 1e-9) << f;
        }
    }
}

}  // namespace
}  // namespace corvex::test
