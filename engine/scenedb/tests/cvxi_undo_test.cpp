#include <gtest/gtest.h>

#include "engine/platform/placeholders.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::FreshSceneTest;

class SeveralUndoRedoTest : public FreshSceneTest {
protected:
    // Three undo steps, each writing its number into a scratch setting.
    void MakeSteps() {
        app->Sprout(0, 200);
        app->FlushUndo();
        for (int i = 1; i <= 3; i++) {
            app->Begin();
            app->SetI(i, 0, 200, 0);
            app->Accept("Step");
        }
    }
    int Value() { return app->GetI(0, 200, 0); }
};

TEST_F(SeveralUndoRedoTest, CommandOffsetIsTheStepCount) {
    MakeSteps();
    app->SeveralUndoRedo(51402);
    EXPECT_EQ(Value(), 1);
    app->SeveralUndoRedo(51451);
    EXPECT_EQ(Value(), 2);
    app->SeveralUndoRedo(51400);  // zero steps
    EXPECT_EQ(Value(), 2);
}

TEST_F(SeveralUndoRedoTest, MenuTableGroupsSteps) {
    MakeSteps();
    app->undoMenuSteps.Append(1);
    app->undoMenuSteps.Append(3);
    app->SeveralUndoRedo(51401);  // item 1 of the menu: three steps
    EXPECT_EQ(Value(), 0);
    app->SeveralUndoRedo(51450);  // item 0: one step
    EXPECT_EQ(Value(), 1);
}

TEST_F(SeveralUndoRedoTest, OtherCommandsAreIgnored) {
    MakeSteps();
    for (int id : {51399, 51500, 0, -1}) app->SeveralUndoRedo(id);
    EXPECT_EQ(Value(), 3);
}

TEST_F(FreshSceneTest, FeaturesOfTheFullApplicationAnswerNotAvailable) {
    Mint m = 7;
    EXPECT_EQ(app->ReadFBXMesh("/tmp/x.fbx", &m), kNotInThisBuild);
    EXPECT_EQ(m, 7);
    EXPECT_EQ(app->FBXImport("x.fbx"), kNotInThisBuild);
    EXPECT_EQ(app->FBXExport("x.fbx"), kNotInThisBuild);
    EXPECT_EQ(app->ABCExport("x.abc"), kNotInThisBuild);
    EXPECT_EQ(app->NNRefineTracker(0), kNotInThisBuild);
    EXPECT_EQ(app->NNRunHigh(0, 0, 10), kNotInThisBuild);
    EXPECT_EQ(app->NNFindBlipsInRange(0, 0, 10), kNotInThisBuild);
    EXPECT_EQ(app->RedrAll(1), 0);
    EXPECT_EQ(app->OpenCleanup("scene.cxi", 0), 1);
    EXPECT_EQ(app->SaveGyroSequence(0), 0);
    ImgBuffer* image = reinterpret_cast<ImgBuffer*>(0x1000);
    EXPECT_EQ(app->BurnInImage(0, 0, image), image);
    EXPECT_EQ(app->HitSolidMesh(0, 0, PoinT{0, 0}, nullptr), 0.0);
}

}  // namespace
