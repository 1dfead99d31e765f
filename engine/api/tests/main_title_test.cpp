/*
 * Sets up one scene with a named camera and shot, then checks its title text while only the file
 * name and the shot's VR mode change between cases.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/api/main_title.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/view_layout.h"
#include "testsupport/bare_scene.h"

namespace {

class MainTitleTest : public corvex::test::BareSceneTest {
protected:
    void TearDown() override {
        BareSceneTest::TearDown();
        FreeLayouts();  // the viewport layouts a new scene adds
    }
};

TEST_F(MainTitleTest, SceneVersionCameraShotAndTheVrMark) {
    const Pint cam = app->NewScene();
    app->SetActiveObject(cam);
    app->SetObjName(cam, "Camera01");
    const ShInt shot = app->GetObjShot(cam);
    ASSERT_GE(shot, 0);
    app->SetShotName(shot, "shot.mov");
    const std::string version = EngineVersionTitle();
    // The one place that pins the version number; the titles below reuse the string.
    EXPECT_EQ(version, "Corvex 2023.04.1056");

    // Only the folder and the last extension go, so bridge.v2.cxi gives bridge.v2, and an empty
    // name gives untitled. Of modes 0 to 3, 1 and 3 add the (360VR) mark.
    const struct {
        const char* file;
        int vrMode;
        std::string title;
    } cases[] = {
        {"", 0, "untitled - " + version + " - Camera01 - shot.mov"},
        {"/work/scenes/bridge.v2.cxi", 1, "bridge.v2 - " + version + " - Camera01 - shot.mov (360VR)"},
        {"/work/scenes/bridge.cxi", 2, "bridge - " + version + " - Camera01 - shot.mov"},
        {"", 3, "untitled - " + version + " - Camera01 - shot.mov (360VR)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        app->fileName = c.file;
        app->SetShotPreVRMode(shot, c.vrMode);
        EXPECT_EQ(MainTitleText(*app), c.title);
    }
    app->SetMainTitle();  // no main window in the library build: nothing to set, nothing to fail
}

}  // namespace
