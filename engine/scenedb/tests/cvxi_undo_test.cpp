/*
 * Checks that undo, redo and cancelled edits bring a scene back to the state it had, in the store
 * and in what the app object derives from it. The first fixture drives the menu command that takes
 * several steps at once, and the second takes back tracker deletions and additions by different
 * routes and looks at caches and selection. A long run of pseudo-random edits then keeps a clone
 * of the tree per undo step and walks the whole history back and forward against those clones. The
 * last test pins the fixed answers of calls that do no work in this build.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/mesh/mesh_access.h"
#include "engine/platform/placeholders.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_cache.h"
#include "testsupport/store_fixtures.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::FreshSceneTest;

class SeveralUndoRedoTest : public FreshSceneTest {
protected:
    // Three undo steps, each writing its number into a scratch setting.
    void MakeSteps() {
        // The flush drops the step that made the table, so undoing as far as possible removes the
        // three writes but leaves the table in place.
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

// With no menu table filled, the distance from the base id is the number of steps: 51402 is 51400
// + 2, so two undos take 3 to 1, and 51451 is 51450 + 1, so one redo gives 2.
TEST_F(SeveralUndoRedoTest, CommandOffsetIsTheStepCount) {
    MakeSteps();
    app->SeveralUndoRedo(51402);
    EXPECT_EQ(Value(), 1);
    app->SeveralUndoRedo(51451);
    EXPECT_EQ(Value(), 2);
    app->SeveralUndoRedo(51400);  // zero steps
    EXPECT_EQ(Value(), 2);
}

// Once the table has entries, the offset is an index into it and no longer a step count. 51401
// picks entry 1, which holds 3, so the value falls from 3 to 0; read as a plain count it would
// have stopped at 2.
TEST_F(SeveralUndoRedoTest, MenuTableGroupsSteps) {
    MakeSteps();
    app->undoMenuSteps.Append(1);
    app->undoMenuSteps.Append(3);
    app->SeveralUndoRedo(51401);  // item 1 of the menu: three steps
    EXPECT_EQ(Value(), 0);
    app->SeveralUndoRedo(51450);  // item 0: one step
    EXPECT_EQ(Value(), 1);
}

// 51399 and 51500 lie just outside the undo and redo ids, so an off-by-one in the range test would
// change the value.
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
        // Leaves the build out of the history, so an undo in a test can reach only the edit that
        // test made.
        app->FlushUndo();
    }
    // The trackers whose cache is theirs; -1 when a tracker has none.
    int Paired() {
        for (TkInt t = 0, n = app->TNTracker(); t < n; t++) {
            // The index alone would still match if a cache stayed in place while another tracker
            // took that index; comparing runId with the tracker's ID catches that.
            const TrackerCache* c = app->GetTrackerCache(t);
            if (!c || c->tracker != t || c->runId != app->GetTrackerID(t)) return -1;
        }
        return app->TNTracker();
    }
    void DeleteTracker2() {
        Tab<int> list;
        list.Append(2);
        app->DeleteSelectedTrackers(&list);
        // The deleted tracker was the only one selected, so a selection found later must have come
        // from taking the deletion back.
        ASSERT_EQ(app->NSelected(), 0);
    }
};

TEST_F(TrackerStateFollowsTheStore, DeletionTakenBack) {
    enum { kCancel, kSubCancel, kDialogCancel, kUndo, kWholeTreeCancel };
    for (int way : {kCancel, kSubCancel, kDialogCancel, kUndo, kWholeTreeCancel}) {
        SCOPED_TRACE(way);
        // The first way uses the scene gtest has already set up; the later ones rebuild it so that
        // no history or open step carries over.
        if (way != kCancel) {
            TearDown();
            SetUp();
        }
        // The dialog opens before the step does, so the deletion is accepted inside it and
        // DlgCancel has to take back a finished step.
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
        // SubCancel drops only the inner part; the outer step from Begin is still open and has to
        // be closed.
        if (way == kSubCancel) app->Accept("Nothing left");

        EXPECT_EQ(Paired(), 3);
        ASSERT_EQ(app->NSelected(), 1);
        EXPECT_EQ(app->Selected(0), 2);
    }
}

TEST_F(TrackerStateFollowsTheStore, NewTrackerUndoneAndRedone) {
    app->Begin();
    app->NewTracker(cam);
    // Three trackers exist already, so the new one has index 3 and joins tracker 2 in the
    // selection. Undo must drop it from there too, and redo must put it back.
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

// Edits through the facades, some merged into the step before, some in a
// whole-tree step, with saves (some failing) between them: undoing to the
// start brings back the tree each step left, byte for byte, with every
// tracker paired with its own cache, and redoing to the end does the same.
TEST_F(FreshSceneTest, RandomFacadeEditsUndoAndRedoToEveryStep) {
    SetPrefI(24, 100000);  // no step limit
    corvex::test::TempDir dir;
    // The second path treats s.cxi as a folder, which it is not, so saving there fails.
    const std::string saved = dir.file("s.cxi"), unwritable = dir.file("s.cxi/under/a/file.cxi");
    // The fixed seed makes the sequence of edits repeatable. pick(n) gives 0 to n - 1 and needs n
    // above zero, hence the tests of the counts before many of the edits below.
    std::mt19937 rng(11);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    std::vector<std::unique_ptr<NodeHdr>> after;
    after.emplace_back(app->Root()->Clone());
    for (int step = 0; step < 400; step++) {
        const int nt = app->TNTracker(), nm = app->NMesh(), ns = app->TNSpline(), no = app->NObj();
        const bool merge = pick(4) == 0;
        const char* name = merge ? "Merged" : "Edit";
        if (merge)
            app->Continue(name);
        else
            app->Begin();
        bool whole = false;
        const PoinT a(0.1, 0.2), b(0.5, 0.6);
        switch (pick(18)) {
            case 0:
                app->NewTracker(pick(no));
                break;
            case 1:
                if (nt) app->SetTrackerKey(pick(nt), pick(40) - 10, PoinT(0.1, 0.01 * step), 1);
                break;
            case 2:
                if (nt) app->SetTrackerHistory(pick(nt), pick(40) - 10, 1, PoinT(0.3, 0.1), 0.5, 1);
                break;
            case 3:
                if (nt) {
                    Tab<int> list;
                    list.Append(pick(nt));
                    app->DeleteSelectedTrackers(&list);
                }
                break;
            case 4:
                app->NewMesh();
                break;
            case 5:
                if (nm) app->SetMeshVertex(pick(nm), pick(10), Vector(step, 1, 2));
                break;
            case 6:
                if (nm) app->CloneMesh(pick(nm));
                break;
            case 7:
                if (nm) app->KillMesh(pick(nm));
                break;
            case 8:
                app->NewSpline(0, pick(4), &a, &b);
                break;
            case 9:
                if (ns) app->SetSplinePtPos(pick(ns), 0, pick(20), PoinT(0.3, 0.01 * step), 1, 0);
                break;
            case 10:
                if (ns) app->KillSpline(pick(ns));
                break;
            case 11:
                app->NewObj(1);
                break;
            case 12:
                if (no > 1) {
                    // Object 0 is spared: with three objects pick(2) gives 0 or 1, so o is 1 or 2.
                    Pint o = 1 + pick(no - 1);
                    app->DeleteObj(o);
                }
                break;
            case 13:
                app->TimeShift(0, pick(7) - 3);
                break;
            case 14:
                app->NewPhase(pick(8));
                break;
            case 15:
                app->ClearAllSolved(pick(3));
                break;
            case 16:
                // Closes the step opened above while it is still empty, because the whole-tree
                // step takes its place.
                app->Accept(name);
                app->MondoBegin();
                whole = true;
                app->NewTracker(0);
                if (nt) app->SetTrackerKey(pick(nt), 3, PoinT(0.7, 0.7), 1);
                break;
            case 17:
                app->fileName = (pick(2) ? saved : unwritable).c_str();
                app->PerformSave(0);
                if (nt) app->SetTrackerKey(pick(nt), 5, PoinT(0.2, 0.2), 1);
                break;
        }
        if (whole)
            app->MondoAccept("Whole");
        else
            app->Accept(name);
        // One tree per step: a merge replaces the newest, an empty step none.
        after.resize(size_t(app->UndoCount()));
        // Entry k is the tree with k steps left to undo. A new step taking the count from 4 to 5
        // keeps entries 0 to 4 and adds entry 5; a merge at count 5 drops entry 5 and stores it
        // afresh. A round must not add more than one step, or resize would fill the gap with null
        // pointers.
        after.emplace_back(app->Root()->Clone());
    }
    // A failed ASSERT in here leaves only the lambda, so the loops below test HasFailure
    // themselves and stop at the first bad step.
    auto expectState = [&](int k, const char* way) {
        for (const std::string& d : corvex::test::TreeDifferences(after[size_t(k)].get(), app->Root()))
            ADD_FAILURE() << way << " to step " << k << ": " << d;
        ASSERT_EQ(app->TNTracker(), app->GetCount(kClassTracker)) << way << " to step " << k;
        for (TkInt t = 0; t < app->TNTracker(); t++) {
            const TrackerCache* c = app->GetTrackerCache(t);
            ASSERT_TRUE(c && c->tracker == t && c->runId == app->GetTrackerID(t)) << way << " to step " << k;
        }
    };
    const int steps = app->UndoCount();
    // Merged rounds and edits with nothing to act on add no step; this makes sure enough history
    // remains for the walk to mean something.
    ASSERT_GT(steps, 300);
    // The tree now matches entry steps, so the first undo must land on steps - 1 and the last on
    // entry 0, the tree before any edit.
    for (int k = steps - 1; k >= 0; k--) {
        app->UndoScene(0);
        expectState(k, "undo");
        if (HasFailure()) return;
    }
    for (int k = 1; k <= steps; k++) {
        app->RedoScene();
        expectState(k, "redo");
        if (HasFailure()) return;
    }
}

TEST_F(FreshSceneTest, FeaturesOfTheFullApplicationAnswerNotAvailable) {
    // A value the call would hardly write by chance, to show that the output is left alone when
    // the import is refused.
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
    // No image lies at this address: the call must hand the pointer back without reading through
    // it.
    ImgBuffer* image = reinterpret_cast<ImgBuffer*>(0x1000);
    EXPECT_EQ(app->BurnInImage(0, 0, image), image);
    EXPECT_EQ(app->HitSolidMesh(0, 0, PoinT{0, 0}, nullptr), 0.0);
}

}  // namespace
