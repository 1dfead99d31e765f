#pragma once
// Four shots of 30 frames, each with its camera: two stereo pairs, (0, 1)
// named "Left A" / "Right A" and (2, 3) named "Left B" / "Right B".

#include <gtest/gtest.h>

#include "engine/grapheditor/tests/channel_test_support.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/numerics/stereo_geometry.h"

namespace corvex::test {

class StereoSceneTest : public EditorSceneTest {
protected:
    void SetUp() override {
        EditorSceneTest::SetUp();
        cams[0] = cam;
        for (int i = 1; i < 4; i++) cams[i] = app->NewCamera();
        const char* names[4] = {"Left A", "Right A", "Left B", "Right B"};
        for (int i = 0; i < 4; i++) {
            const ShInt s = app->GetObjShot(cams[i]);
            ASSERT_EQ(s, i);
            app->SetShotStart(s, 0);
            app->SetShotEnd(s, 29);
            app->SetShotFrameCount(s, 30);
            app->SetShotStereo(s, i % 2 ? 2 : 1);
            app->SetObjName(cams[i], names[i]);
        }
        ASSERT_EQ(app->InStereoShot(0), 1);
        ASSERT_EQ(app->StereoLeftShot(3), 2);
    }
    // Left camera at rest at the origin, the right one at the pair's
    // geometry of a 0.065 baseline and the given vergence on every frame.
    void PlaceRightEye(int left, int right, double vergenceDeg) {
        const double s[6] = {0.065, 0, 0, vergenceDeg * 0.017453292519943295, 0, 0};
        Transform rel, id(1.0);
        StereoToTransform(app->GetShotStereoDominance(app->GetObjShot(cams[left])), s, rel);
        // A camera's stored transform is the inverse of the pair's relative form.
        const Transform pose = rel.Inv();
        for (int f = 0; f < 30; f++) {
            app->SetObjSolveTrans(cams[left], f, id, kKeySet, kPathCornerAll);
            app->SetObjSolveTrans(cams[right], f, pose, kKeySet, kPathCornerAll);
        }
    }
    Pint cams[4] = {-1, -1, -1, -1};
};

}  // namespace corvex::test
