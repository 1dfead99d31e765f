// Running a phase graph from its root, and saving the root's view into the
// regular scene.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/phases/base_phase.h"
#include "engine/phases/kinds/kind_phases.h"
#include "engine/phases/phase_access.h"
#include "engine/phases/tests/phase_test_scene.h"
#include "engine/scenedb/cvxi.h"

namespace corvex::test {
namespace {

class PhaseRunTest : public PhaseSceneTest {
protected:
    void SetUp() override {
        PhaseSceneTest::SetUp();
        app->messageCallback = [this](const char* text) { lines.emplace_back(text); };
    }
    void TearDown() override {
        app->messageCallback = nullptr;
        PhaseSceneTest::TearDown();
    }
    // A Clean Start record (its own work always succeeds) with the given name.
    int Named(const char* name) {
        int p = app->NewPhase(kKindCleanStart);
        app->SetPhaseName(p, name);
        return p;
    }
    void Feed(int to, int slot, int from) {
        ASSERT_EQ(app->SetPhaseInputID(to, slot, app->GetPhaseID(from)), 1);
    }
    std::vector<std::string> TakeLines() {
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }

    std::vector<std::string> lines;
};

using Lines = std::vector<std::string>;

TEST_F(PhaseRunTest, InputsRunInUpstreamOrderAndOnlyWhenStale) {
    // Seed -> Left; Right; Left and Right feed Root on slots 0 and 1.
    int seed = Named("Seed"), left = Named("Left"), right = Named("Right"), root = Named("Root");
    Feed(left, 0, seed);
    Feed(root, 0, left);
    Feed(root, 1, right);
    app->SetRootPhase(root);

    EXPECT_EQ(Get(root)->Run(), 1);
    EXPECT_EQ(TakeLines(),
              (Lines{"Working on Seed", "Working on Left", "Working on Right", "Working on Root"}));
    for (int p : {seed, left, right, root}) EXPECT_EQ(app->HasPhaseBeenRun(p), 1) << p;

    // A chain that ran before posts nothing and succeeds.
    EXPECT_EQ(Get(root)->Run(), 1);
    EXPECT_TRUE(TakeLines().empty());

    // Clearing the first phase reruns it and everything downstream of it,
    // but not the other branch.
    app->SetPhaseHasBeenRun(seed, 0);
    EXPECT_EQ(app->HasPhaseBeenRun(root), 0);
    EXPECT_EQ(Get(root)->Run(), 1);
    EXPECT_EQ(TakeLines(), (Lines{"Working on Seed", "Working on Left", "Working on Root"}));
}

TEST_F(PhaseRunTest, AFailingInputStopsEveryPhaseDownstream) {
    // The plain kind has no stored trackers: its run fails.
    int broken = app->NewPhase(kKindPlain);
    app->SetPhaseName(broken, "Broken");
    int fine = Named("Fine"), root = Named("Root");
    Feed(root, 0, fine);
    Feed(root, 1, broken);
    Get(root)->SetShotRate(0, 30);  // an earlier result of the root
    EXPECT_EQ(Get(root)->Run(), 0);
    Lines got = TakeLines();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "Working on Fine");
    EXPECT_EQ(got[1], "Working on Broken");
    // The root did no work: its earlier result stays.
    EXPECT_EQ(app->HasPhaseBeenRun(root), 0);
    EXPECT_EQ(Get(root)->GetShotRate(0), 30);
    EXPECT_EQ(app->HasPhaseBeenRun(fine), 1);
}

// A phase without a record whose own work ends with a given result, fed
// (when inputResult >= 0) by one such phase.
class RunDouble : public BasePhase {
public:
    RunDouble(CvxI* engine, int result, int inputResult = -1)
        : BasePhase(engine, -1), result(result), inputResult(inputResult) {}
    int NInput() override { return inputResult >= 0 ? 1 : 0; }
    Phase* GetInput(int) override { return new RunDouble(engine, inputResult); }
    int RunMyself() override {
        ran = true;
        return result;
    }
    int result, inputResult;
    bool ran = false;
};

// A run that left frames unsolved stays partial however far downstream it
// is reported; a failure anywhere still fails the run.
TEST_F(PhaseRunTest, APartialRunIsReportedDownstream) {
    struct Case {
        int input;  // -1: no input
        int own;
        int result;
        bool ownRan;
    };
    const Case cases[] = {
        {-1, 1, 1, true},
        {-1, kRunPartial, kRunPartial, true},
        {kRunPartial, 1, kRunPartial, true},
        {1, kRunPartial, kRunPartial, true},
        {1, 1, 1, true},
        {0, 1, 0, false},
        {kRunPartial, 0, 0, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.input << " then " << k.own);
        RunDouble root(app, k.own, k.input);
        EXPECT_EQ(root.Run(), k.result);
        EXPECT_EQ(root.ran, k.ownRan);
    }
}

TEST_F(PhaseRunTest, ARunEmptiesTheResultsButKeepsTheSelectionOverride) {
    int p = Named("Only");
    {
        auto ph = Get(p);
        ph->SetSelected(t1, 1);
        ph->SetTrackerError(t0, 4.0);
        ph->SetObjSolveFOV(cam, 2, 0.3, kKeySet);
    }
    EXPECT_EQ(Get(p)->Run(), 1);
    auto ph = Get(p);
    EXPECT_EQ(ph->NSelected(), 1);
    EXPECT_EQ(ph->IsSelected(t1), 1);
    EXPECT_EQ(app->GetCount(kClassPhase, p, kColError), 0);
    EXPECT_EQ(app->GetCount(kClassPhase, p, kColFOV), 0);
    EXPECT_EQ(ph->GetTrackerError(t0), app->GetTrackerError(t0));
}

// ---- Saving ----

class PhaseSaveTest : public PhaseSceneTest {
protected:
    void SetUp() override {
        PhaseSceneTest::SetUp();
        // A lens that is solved for, so that Solve shows its own solved FOV.
        app->SetObjLensMode(cam, 1);
        root = app->NewPhase(kKindSolve);
        app->SetRootPhase(root);
        Settle();
    }
    // Closes the open step and forgets the history: what comes next is alone
    // in the store's undo lists.
    void Settle() {
        app->Accept("Setup");
        app->FlushUndo();
    }
    // Saves the root's view as one step; returns the records it made.
    int Save() {
        Settle();
        Get(root)->SavePhaseToScene();
        int n = app->PendingCount();
        app->Accept("Save");
        return n;
    }

    int root = -1;
};

TEST_F(PhaseSaveTest, TheRootsPathFieldOfViewAndTrackersLandInTheScene) {
    {
        auto ph = Get(root);
        for (int f = 0; f < 10; f++) {
            HexKey k{};
            k.v[0] = f;
            k.v[1] = 2.0 * f;
            k.v[5] = 0.01 * f;
            k.flag = kKeySet;
            k.type = 3;
            ph->SetObjHex(cam, f, k, kPathSolved);
        }
        ph->SetObjSolveFOV(cam, 3, 0.7, kKeySet);
        ph->SetTrackerSolvePos(t0, Vector(7, 8, 9), 1);
        ph->SetTrackerError(t0, 0.25);
        ph->SetTrackerGotFar(t1, 1);
        ph->SetTrackerSolvePos(t2, Vector(-1, -2, -3), 2);
        ph->SetTrackerIndividualPath(t2, 1, Vector(1, 1, 1), kKeySet);
        ph->SetSelected(t1, 1);
    }
    EXPECT_GT(Save(), 0);

    for (int f = 0; f < 10; f++) {
        HexKey k{};
        EXPECT_EQ(app->GetObjHex(cam, f, k, kPathSolved), kKeySet) << f;
        EXPECT_EQ(k.v[0], f);
        EXPECT_EQ(k.v[1], 2.0 * f);
        EXPECT_EQ(k.v[5], 0.01 * f);
        EXPECT_EQ(k.type, 3);
    }
    double fov = 0;
    EXPECT_EQ(app->GetObjSolveFOV(cam, 3, fov), kKeySet);
    EXPECT_EQ(fov, 0.7);
    EXPECT_EQ(app->GetObjHasFOVHistory(cam), 1);
    Vector p = app->GetTrackerSolvePos(t0);
    EXPECT_EQ(p.x, 7);
    EXPECT_EQ(p.y, 8);
    EXPECT_EQ(p.z, 9);
    EXPECT_EQ(app->GetTrackerError(t0), 0.25);
    EXPECT_EQ(app->GetTrackerGotFar(t1), 1);
    EXPECT_EQ(app->GetTrackerIsSolved(t2), 2);
    EXPECT_EQ(app->GetTrackerIndividualPathLength(t2), 2);
    Vector q;
    EXPECT_EQ(app->GetTrackerIndividualPath(t2, 1, &q), kKeySet);
    EXPECT_EQ(q.y, 1);
    EXPECT_EQ(app->IsSelected(t1), 1);
    EXPECT_EQ(app->IsSelected(t0), 0);

    // The scene now shows what the phase shows: a second save adds nothing
    // to the undo history.
    const int steps = app->UndoCount();
    ASSERT_GT(steps, 0);
    Get(root)->SavePhaseToScene();
    EXPECT_EQ(app->PendingCount(), 0);
    app->Accept("Save again");
    EXPECT_EQ(app->UndoCount(), steps);
}

TEST_F(PhaseSaveTest, AnUnchangedViewWritesNothingAndOneChangeWritesOneValue) {
    EXPECT_EQ(Save(), 0);

    // What a direct write of one error costs in records.
    Settle();
    app->SetTrackerError(t1, 0.5);
    const int one = app->PendingCount();
    ASSERT_GT(one, 0);

    Get(root)->SetTrackerError(t0, 0.5);
    EXPECT_EQ(Save(), one);
    EXPECT_EQ(app->GetTrackerError(t0), 0.5);
}

TEST_F(PhaseSaveTest, TrackersOfOtherObjectsKeepTheirSelection) {
    app->SetSelected(t0, 1);
    app->SetSelected(t2, 1);  // on the moving object, not the active one
    Settle();
    Get(root)->SetSelected(t1, 1);
    EXPECT_GT(Save(), 0);
    EXPECT_EQ(app->IsSelected(t0), 0);
    EXPECT_EQ(app->IsSelected(t1), 1);
    EXPECT_EQ(app->IsSelected(t2), 1);
}

TEST_F(PhaseSaveTest, AFixedStereoValueBecomesKeysWhereTheSceneDiffers) {
    const int c = 2;
    app->SetShotStereoChanValue(c, 0, 3, 0.1);
    app->SetShotStereoChanValue(c, 0, 6, 0.2);
    Settle();
    std::vector<int> hadKey;
    std::vector<double> before;
    for (int f = 0; f < 10; f++) {
        hadKey.push_back(app->ShotStereoChanValueKeyIdx(c, 0, f) >= 0);
        before.push_back(app->GetShotStereoChanValue(c, 0, f));
    }
    ASSERT_NE(before[5], 0.25);
    const double otherChannel = app->GetShotStereoChanValue(1, 0, 4);
    Get(root)->SetShotStereoChanFixedValue(c, 0, 0.25);
    EXPECT_GT(Save(), 0);
    for (int f = 0; f < 10; f++) {
        EXPECT_EQ(app->GetShotStereoChanValue(c, 0, f), 0.25) << f;
        // A key is written where the scene still differs, and none is deleted.
        if (hadKey[f] || f == 0) {
            EXPECT_GE(app->ShotStereoChanValueKeyIdx(c, 0, f), 0) << f;
        }
    }
    EXPECT_EQ(app->GetShotStereoChanValue(1, 0, 4), otherChannel);
    EXPECT_EQ(Save(), 0);
}

TEST_F(PhaseSaveTest, SolvedLensValuesAreCopiedForBothLensModels) {
    // Classic model: single values.
    Get(root)->SetObjDistort(cam, 0.02);
    Get(root)->SetObjSquashSlope(cam, 1.5);
    EXPECT_GT(Save(), 0);
    EXPECT_EQ(app->GetObjDistort(cam), 0.02);
    EXPECT_EQ(app->GetObjSquashSlope(cam), 1.5);
    EXPECT_EQ(Save(), 0);

    // An advanced model: each solved parameter is rewritten as a whole
    // channel, on the key frames its input reports.
    app->SetObjAdvLensType(cam, 4);
    app->SetObjAdvLensParmMode(0, cam, 1);
    app->SetObjAdvLensParmMode(1, cam, 0);  // not solved: left alone
    for (int p : {0, 1}) {
        app->ResetObjAdvLensParm(p, cam);
        for (int f : {2, 7}) app->SetObjAdvLensParm(p, cam, f, 0.1);
    }
    Settle();
    {
        auto ph = Get(root);
        ph->ClearSolveData();
        for (int p : {0, 1}) {
            ph->ResetObjAdvLensParm(p, cam);
            ph->SetObjAdvLensParm(p, cam, 2, 0.3);
            ph->SetObjAdvLensParm(p, cam, 7, 0.4);
        }
    }
    EXPECT_GT(Save(), 0);
    ASSERT_EQ(app->ObjAdvLensParmNumKey(0, cam), 2);
    EXPECT_EQ(app->ObjAdvLensParmKeyFrame(0, cam, 1), 7);
    EXPECT_EQ(app->GetObjAdvLensParm(0, cam, 2), 0.3);
    EXPECT_EQ(app->GetObjAdvLensParm(0, cam, 7), 0.4);
    EXPECT_EQ(app->GetObjAdvLensParm(1, cam, 7), 0.1);
    // The channel already holds those keys: nothing is rewritten.
    EXPECT_EQ(Save(), 0);
}

// Clean Start as the root of a refine solve: saving it takes the old solve
// out of the scene.
TEST_F(PhaseSaveTest, SavingACleanStartRemovesTheSolveOfARefinedCamera) {
    app->SetSolverMode(cam, 1);
    HexKey k{};
    k.v[2] = 5;
    k.flag = kKeySet;
    for (int f = 0; f < 10; f++) app->SetObjHex(cam, f, k, kPathSolved);
    app->SetTrackerError(t0, 1.5);
    int clean = app->NewPhase(kKindCleanStart);
    Settle();
    auto ph = Get(clean);
    ph->SavePhaseToScene();
    for (int f = 0; f < 10; f++) {
        HexKey got{};
        EXPECT_EQ(app->GetObjHex(cam, f, got, kPathSolved), kKeyNoValue) << f;
        EXPECT_EQ(got.v[2], 0);
    }
    EXPECT_EQ(app->GetTrackerIsSolved(t0), 0);
    EXPECT_EQ(app->GetTrackerError(t0), 0);
    // The refine mode itself is the scene's setting, which the save leaves.
    EXPECT_EQ(app->GetSolverMode(cam), 1);
}

}  // namespace
}  // namespace corvex::test
