#include <gtest/gtest.h>

#include "engine/platform/placeholders.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_cache.h"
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

// Steps taken back or replayed outside the undo command add or remove
// trackers too: the tracker facade must keep one cache per tracker, each
// paired with its tracker, and the selection the store holds.
class TrackerStateFollowsTheStore : public FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        app->Begin();
        for (int i = 0; i < 3; i++) app->NewTracker(cam);
        app->SetSelected(2, 1);
        app->Accept("Build");
        app->FlushUndo();
    }
    // The trackers whose cache is theirs; -1 when a tracker has none.
    int Paired() {
        for (TkInt t = 0, n = app->TNTracker(); t < n; t++) {
            const TrackerCache* c = app->GetTrackerCache(t);
            if (!c || c->tracker != t || c->runId != app->GetTrackerID(t)) return -1;
        }
        return app->TNTracker();
    }
    void DeleteTracker2() {
        Tab<int> list;
        list.Append(2);
        app->DeleteSelectedTrackers(&list);
        ASSERT_EQ(app->NSelected(), 0);
    }
};

TEST_F(TrackerStateFollowsTheStore, DeletionTakenBack) {
    enum { kCancel, kSubCancel, kDialogCancel, kUndo, kWholeTreeCancel };
    for (int way : {kCancel, kSubCancel, kDialogCancel, kUndo, kWholeTreeCancel}) {
        SCOPED_TRACE(way);
        if (way != kCancel) {
            TearDown();
            SetUp();
        }
        if (way == kDialogCancel) app->DlgStart();
        if (way == kWholeTreeCancel)
            app->MondoBegin();
        else
            app->Begin();
        if (way == kSubCancel) app->SubStart();
        DeleteTracker2();
        if (way == kCancel) app->Cancel();
        if (way == kSubCancel) app->SubCancel();
        if (way == kDialogCancel || way == kUndo) app->Accept("Delete");
        if (way == kDialogCancel) app->DlgCancel();
        if (way == kUndo) app->UndoScene(0);
        if (way == kWholeTreeCancel) app->MondoCancel();
        if (way == kSubCancel) app->Accept("Nothing left");

        EXPECT_EQ(Paired(), 3);
        ASSERT_EQ(app->NSelected(), 1);
        EXPECT_EQ(app->Selected(0), 2);
    }
}

TEST_F(TrackerStateFollowsTheStore, NewTrackerUndoneAndRedone) {
    app->Begin();
    app->NewTracker(cam);
    app->SetSelected(3, 1);
    app->Accept("New tracker");
    ASSERT_EQ(app->NSelected(), 2);
    app->UndoScene(0);
    EXPECT_EQ(Paired(), 3);
    EXPECT_EQ(app->NSelected(), 1);
    app->RedoScene();
    EXPECT_EQ(Paired(), 4);
    EXPECT_EQ(app->NSelected(), 2);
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
