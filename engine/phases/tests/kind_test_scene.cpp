/*
 * Extends the base fixture's scene with a right-eye partner for its camera and an unpaired third
 * camera on a 40-frame shot, then asserts that pairing before a test body runs.
 */
#include "engine/phases/tests/kind_test_scene.h"

namespace corvex::test {

void KindSceneTest::SetUp() {
    PhaseSceneTest::SetUp();
    cam2 = app->NewCamera();
    cam3 = app->NewCamera();
    shot3 = app->GetObjShot(cam3);
    app->SetShotFrameCount(shot3, 40);
    app->SetShotEnd(shot3, 39);
    app->SetShotStereo(app->GetObjShot(cam), 1);
    app->SetShotStereo(app->GetObjShot(cam2), 2);
    app->activeObj = cam;
    app->activeShot = app->GetObjShot(cam);
    app->Accept("Cameras");
    app->FlushUndo();
    ASSERT_EQ(app->OtherStereo(cam), cam2);
    ASSERT_EQ(app->InStereoPair(cam3), 0);
}

}  // namespace corvex::test
