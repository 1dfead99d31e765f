// Methods that take a 1-based index or a frame count, called with script
// numbers at the ends of the int range, where ScriptInt clamps: each call is
// refused or reads nothing, and no index arithmetic overflows (the sanitizer
// build stops on the overflow these calls used to make).

#include <gtest/gtest.h>

#include <string>

#include "engine/bindings/tests/script_scene_test.h"
#include "engine/scenedb/cvxi.h"

namespace int_range_args_test {
namespace {

using namespace corvex;

class IntRangeArgsTest : public test::ScriptSceneTest {
protected:
    void BuildScene() override {
        cam = app->NewScene();
        shot = app->GetObjShot(cam);
        app->SetShotFrameCount(shot, 10);
        app->SetShotEnd(shot, 9);
        for (int f = 0; f < 10; f++) app->SetObjSeedFOV(cam, f, 0.8, 1);
        const Mint m = app->NewMesh();
        for (int i = 0; i < 4; i++) app->SetMeshVertex(m, i, Vector(i & 1, i >> 1, 0));
        app->SetMeshFace(m, 0, Face{7, 0, 1, 2});
        for (int i = 0; i < 4; i++) app->SetMeshOrigVtxNum(m, i, i);
        app->NewPhase(1);
        app->NewPhase(1);
        app->NewPrepSet(shot, "prep");
    }
    Pint cam = -1;
    ShInt shot = -1;
};

TEST_F(IntRangeArgsTest, IndicesAtTheIntRangesEndsAreOutOfRange) {
    struct Case {
        const char* call;   // with N for the number
        const char* error;  // the run's message, or "" for none
    };
    const Case cases[] = {
        {"r = Cam[1].ArbVertexWeight(@)", ""},
        {"Cam[1].ArbSetVertexWeight(@, 0.5)", ""},
        {"r = Cam[1].LensParam(@)", "Bad parameter number"},
        {"r = Cam[1].LensParamName(@)", "Bad parameter number"},
        {"r = Shot[1].MetaNameByIndex(@)", ""},
        {"r = Shot[1].MetaValueByIndex(@)", ""},
        {"r = Shot[1].live.LensParamDefault(@)", ""},
        {"r = Shot[1].live.LensParamRescaleFactor(@, 1)", ""},
        {"r = Phase[1].Input(@)", ""},
        {"Phase[1].SetInput(@, Phase[2])", ""},
        {"Phase[1].DeleteInput(@)", ""},
        {"r = Phase[1].ParamName(@)", ""},
        {"r = Phase[1].ParamSign(@)", ""},
        {"r = Phase[1].TkNthSelected(@)", ""},
        {"r = Scene.GetMRUfile(@)", ""},
        {"Mesh[1].SetOriginalVertex(1, @)", ""},
        {"Mesh[1].SetFace(1, [@, 2, 3])", ""},
    };
    for (const char* number : {"-1e308", "-2147483648", "2147483648", "1e308"}) {
        for (const Case& c : cases) {
            std::string text = c.call;
            text.replace(text.find('@'), 1, number);
            const test::ScriptRun run = Run(text + "\n");
            SCOPED_TRACE(text);
            ASSERT_TRUE(run.parsed);
            if (*c.error) {
                ASSERT_EQ(run.messages.size(), 1u);
                EXPECT_NE(run.messages[0].find(c.error), std::string::npos) << run.messages[0];
            }
        }
    }
}

TEST_F(IntRangeArgsTest, TimeShiftBeyondTheShotIsRefusedAndTheLargestCutEmptiesIt) {
    // The call rebuilds the shot's splines whatever it shifts: rebuilt first.
    RunClean("Shot[1].TimeShift(0)\n");
    const std::string before = std::string(app->DumpText());
    // More frames in front than the shot holds: no sequence does that.
    for (const char* n : {"11", "1e9", "2147483648", "1e308"}) {
        const test::ScriptRun run = Run(std::string("Shot[1].TimeShift(") + n + ")\n");
        ASSERT_EQ(run.messages.size(), 1u) << n;
        EXPECT_NE(run.messages[0].find("frame count out of range"), std::string::npos) << run.messages[0];
        EXPECT_EQ(std::string(app->DumpText()), before) << n;
    }
    // A shift into the whole shot still moves it.
    RunClean("Shot[1].TimeShift(10)\n");
    const std::string shifted = std::string(app->DumpText());
    EXPECT_NE(shifted, before);
    // The engine's own shift (the shot dialog's, up to 10,000 frames) is not
    // bounded by the shot.
    EXPECT_EQ(app->TimeShift(shot, 12), 0);
    EXPECT_NE(std::string(app->DumpText()), shifted);
    // Any cut past every frame leaves what the largest int cut does.
    RunClean("Shot[1].TimeShift(-1e308)\n");
    EXPECT_EQ(app->GetShotStart(shot), 0);
    EXPECT_EQ(app->GetShotEnd(shot), 0);
}

}  // namespace
}  // namespace int_range_args_test
