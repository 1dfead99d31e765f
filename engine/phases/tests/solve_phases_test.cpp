// The Solve and Clean Start phase kinds.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/lens/adv_lens_parms.h"
#include "engine/phases/kinds/kind_phases.h"
#include "engine/phases/phase_access.h"
#include "engine/phases/tests/phase_test_scene.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"

namespace corvex::test {
namespace {

// An upstream phase that shows a lens mode of its own for every object, as
// a lens-mode kind would.
class LensModeDouble : public BasePhase {
public:
    LensModeDouble(CvxI* engine, int index, int mode) : BasePhase(engine, index), mode(mode) {}
    // The object is ignored, so a camera and its moving objects see the same mode.
    int GetObjLensMode(Pint) override { return mode; }
    // Left open to change, because the test switches the mode after the double is already in place
    // as an input.
    int mode;
};

using SolvePhaseTest = PhaseSceneTest;

TEST_F(SolvePhaseTest, IdentityAndParameterTables) {
    auto s = Get(app->NewPhase(kKindSolve));
    auto c = Get(app->NewPhase(kKindCleanStart));
    RString text;
    s->GetKindName(text);
    EXPECT_STREQ(text, "Solve");
    s->GetCategory(text);
    EXPECT_STREQ(text, "Solver");
    s->GetInputName(0, text);
    EXPECT_STREQ(text, "Source");
    c->GetKindName(text);
    EXPECT_STREQ(text, "Clean Start");
    c->GetDescription(text);
    EXPECT_STREQ(text, "Clean Start: remove existing solve, remove 'refine' solver modes");

    GUITxSpec* table = nullptr;
    // GetUISpec returns the number of rows and points table at them. The same pointer is set again
    // for Clean Start further down.
    ASSERT_EQ(s->GetUISpec(table, 0), 10);
    // These keys are in parameter order, which is not the order of the rows: "sure" is parameter
    // 9, yet its check box is row 0.
    const char* keys[10] = {"autoplace", "filter",  "zwt",     "mo-cap",    "light",
                            "flex",      "texture", "wantcns", "postalign", "sure"};
    for (int i = 0; i < 10; i++) {
        s->GetParName(i, text, 0);
        EXPECT_STREQ(text, keys[i]) << i;
    }
    EXPECT_STREQ(table[0].name, "Slow/Sure");
    EXPECT_STREQ(table[0].group, "Solver Phase");
    for (int r = 0; r < 10; r++) EXPECT_EQ(table[r].kind, kGUICheck) << r;
    ASSERT_EQ(c->GetUISpec(table, 0), 1);
    EXPECT_STREQ(table[0].attr, "unlock");
    EXPECT_STREQ(table[0].name, "Unlock trackers");
    EXPECT_EQ(table[0].path[2], 256);
    EXPECT_EQ(c->GetParI(0), 0);
    EXPECT_EQ(app->NPhaseInput(s->GetIndex()), 1);
}

// A nonzero autoplace preference is stored as plain 1, so -1 gives the same parameter as 1. The
// other two settings are stored as they are.
TEST_F(SolvePhaseTest, ANewPhaseTakesTheSettingsOfItsCreation) {
    struct Case {
        int autoplacePref, wantConstraints, runTextures;
    };
    for (Case k : {Case{0, 1, 1}, Case{1, 0, 0}, Case{-1, 1, 0}}) {
        SetPrefI(81, k.autoplacePref);
        app->SetWantConstraints(k.wantConstraints);
        app->SetRunTextureAfterSolve(k.runTextures);
        int p = app->NewPhase(kKindSolve);
        // Later changes of the settings do not reach the stored parameters.
        SetPrefI(81, !k.autoplacePref);
        app->SetWantConstraints(!k.wantConstraints);
        app->SetRunTextureAfterSolve(!k.runTextures);
        auto s = Get(p);
        EXPECT_EQ(s->GetParI(0), k.autoplacePref != 0) << k.autoplacePref;
        EXPECT_EQ(s->GetParI(7), k.wantConstraints);
        EXPECT_EQ(s->GetParI(6), k.runTextures);
        for (int i : {1, 2, 3, 4, 5, 8}) EXPECT_EQ(s->GetParI(i), 1) << i;
        EXPECT_EQ(s->GetParI(9), 0);
        // The scene now holds the opposite value, so this answer can only come from the stored
        // parameter 7.
        EXPECT_EQ(s->GetWantConstraints(), k.wantConstraints);
    }
    // The preferences are set by free functions and not through the scene, so they are put back
    // for the tests that follow.
    ResetPrefs(0);
}

// A solve flag is 1 unless the parameter that gates it is 0. The table gives that parameter for
// each code, so code 7 follows parameter 1, and -1 marks a code without a gate.
TEST_F(SolvePhaseTest, SolveFlagsFollowTheCheckBoxes) {
    auto s = Get(app->NewPhase(kKindSolve));
    // code -> parameter that gates it
    const int gate[10] = {-1, 2, 3, 4, 5, 6, 0, 1, -1, 8};
    for (int code = 1; code <= 9; code++) {
        // All parameters go back to 1 for each code, so that a 0 can come only from the one gate
        // cleared below.
        for (int i = 0; i < 10; i++) s->SetParI(i, 1);
        EXPECT_EQ(s->TestSF(code), 1) << code;
        if (gate[code] >= 0) {
            s->SetParI(gate[code], 0);
            EXPECT_EQ(s->TestSF(code), 0) << code;
        }
    }
    for (int i = 0; i < 10; i++) s->SetParI(i, 0);
    EXPECT_EQ(s->TestSF(8), 1);
    // Codes outside the table answer 1 even with every parameter cleared, except 100, which
    // answers 0.
    for (int code : {0, 99, -5}) EXPECT_EQ(s->TestSF(code), 1) << code;
    EXPECT_EQ(s->TestSF(100), 0);
}

// The check box fixes the answer at 1 and does not set a lower limit: cam goes from 0 to 1 and the
// moving object from 2 to 1.
TEST_F(SolvePhaseTest, SlowSureRaisesTheEffortOfEveryObject) {
    app->SetSolverEffort(cam, 0);
    app->SetSolverEffort(moving, 2);
    auto s = Get(app->NewPhase(kKindSolve));
    EXPECT_EQ(s->GetSolverEffort(cam), 0);
    EXPECT_EQ(s->GetSolverEffort(moving), 2);
    s->SetParI(9, 1);
    EXPECT_EQ(s->GetSolverEffort(cam), 1);
    EXPECT_EQ(s->GetSolverEffort(moving), 1);
}

// The lens mode that decides whether Solve shows the seed field of view is
// the one flowing through the pipeline, not the regular scene's.
TEST_F(SolvePhaseTest, TheLensModeOfThePipelineDecidesTheSolvedFieldOfView) {
    // The seed is 0.8 with key type 1, and the solved value written below is 0.6 with key type 0,
    // so each getter shows which of the two it read.
    for (Pint o : {cam, moving}) {
        app->SetObjSeedFOV(o, 2, 0.8, kKeySet);
        app->SetObjSeedFOVKeyType(o, 2, 1);
    }
    int upstream = NewPlainPhase();
    int solve = app->NewPhase(kKindSolve);
    struct Case {
        int sceneMode, pipelineMode;
    };
    // The first two cases set the scene and the pipeline against each other. Scene mode 1 with
    // pipeline mode 0 must give the seed 0.8, and the reverse must give the solved 0.6.
    for (Case k : {Case{1, 0}, Case{0, 1}, Case{2, 2}, Case{0, 0}}) {
        app->SetObjLensMode(cam, k.sceneMode);
        SolverPhase s(app, solve);
        // input0 is a plain pointer, so the input already there has to be deleted before the
        // double takes its place, or it would be lost.
        delete s.input0;
        auto* lens = new LensModeDouble(app, upstream, 1);
        s.input0 = lens;
        for (Pint o : {cam, moving}) {
            s.SetObjSolveFOV(o, 2, 0.6, kKeySet);
            s.SetObjSolveFOVKeyType(o, 2, 0);
        }
        // The mode changes only after the solved values are written, so every case stores them
        // under the same mode 1 and differs in reading alone.
        lens->mode = k.pipelineMode;
        // Only mode 0 counts as known. Mode 2 shows the solved value, just as mode 1 does.
        const bool known = k.pipelineMode == 0;
        // A moving object follows the lens of its camera.
        for (Pint o : {cam, moving}) {
            double fov = 0;
            EXPECT_EQ(s.GetObjSolveFOV(o, 2, fov), kKeySet);
            EXPECT_EQ(fov, known ? 0.8 : 0.6) << k.sceneMode << " " << k.pipelineMode << " " << o;
            EXPECT_EQ(s.GetObjSolveFOVKeyType(o, 2), known ? 1 : 0) << o;
        }
    }
}

TEST_F(SolvePhaseTest, ACancelledSolveLeavesThePhaseNotRun) {
    std::vector<std::string> lines;
    app->messageCallback = [&](const char* t) { lines.emplace_back(t); };
    int p = app->NewPhase(kKindSolve);
    app->SetPhaseName(p, "Solver");
    // The cancel flag is raised before Run, so the solve stops early. The message naming the phase
    // is still sent, but Run returns 0 and the phase does not count as run.
    app->solveCancel = 1;
    EXPECT_EQ(Get(p)->Run(), 0);
    EXPECT_EQ(app->HasPhaseBeenRun(p), 0);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Working on Solver");
    app->solveCancel = 0;
    // The callback refers to the local list of lines, so it must not stay installed after this
    // test ends.
    app->messageCallback = nullptr;
}

// ---- Clean Start ----

class CleanStartTest : public PhaseSceneTest {
protected:
    void SetUp() override {
        PhaseSceneTest::SetUp();
        clean = app->NewPhase(kKindCleanStart);
    }
    // Returns the concrete type, since the tests call Keep on it. Each call makes a new object on
    // the same record.
    std::unique_ptr<CleanStart> Clean() { return std::unique_ptr<CleanStart>(new CleanStart(app, clean)); }
    int clean = -1;
};

// Mode 1 becomes 0 and mode 3 becomes 2, while the other modes pass unchanged. An unchanged mode
// does not mean the solve is kept: only 7, 9 and 10 do that, so 0, 2, 4 and 5 still lose theirs.
TEST_F(CleanStartTest, RefineModesStartAfresh) {
    const int modes[][2] = {{0, 0}, {1, 0}, {2, 2}, {3, 2}, {4, 4}, {5, 5}, {7, 7}, {9, 9}, {10, 10}};
    for (auto& m : modes) {
        app->SetSolverMode(moving, m[0]);
        auto c = Clean();
        EXPECT_EQ(c->GetSolverMode(moving), m[1]) << m[0];
        EXPECT_EQ(c->Keep(moving), m[0] == 7 || m[0] == 9 || m[0] == 10) << m[0];
    }
}

// Mode 1 is not one of the kept modes, so the phase hides the solve while the scene still holds
// it. The seed path is input to a solve, not a result, and has to survive.
TEST_F(CleanStartTest, AnObjectThatIsNotKeptLosesItsSolve) {
    app->SetSolverMode(moving, 1);
    HexKey solved{}, seed{};
    solved.v[0] = 3;
    solved.flag = kKeySet;
    seed.v[0] = 9;
    seed.flag = kKeySet;
    app->SetObjHex(moving, 4, solved, kPathSolved);
    app->SetObjHex(moving, 4, seed, kPathSeed);
    app->SetSolverSceneError(moving, 0.7);
    app->SetTrackerSolvePos(t2, Vector(1, 2, 3), 1);
    app->SetTrackerError(t2, 0.3);
    app->SetTrackerWantFar(t2, 1);
    app->SetTrackerGotFar(t2, 0);
    app->SetTrackerIndividualPath(t2, 3, Vector(1, 1, 1), kKeySet);

    auto c = Clean();
    EXPECT_EQ(c->GetSolverMode(moving), 0);
    // The second argument selects the history: 0 is cleared with the solve, and 1 passes through
    // from the scene.
    EXPECT_EQ(c->GetObjHasHistory(moving, 0), 0);
    EXPECT_EQ(c->GetObjHasHistory(moving, 1), app->GetObjHasHistory(moving, 1));
    EXPECT_EQ(c->GetSolverSceneError(moving), 0.0);
    for (int which : {kPathSolved, kPathDisplayed}) {
        HexKey k{};
        // A value other than 0 is put in first, to prove that the getter clears the key and does
        // not merely leave it alone.
        k.v[0] = 42;
        EXPECT_EQ(c->GetObjHex(moving, 4, k, which), 0) << which;
        EXPECT_EQ(k.v[0], 0);
        EXPECT_EQ(k.flag, kKeyNoValue);
        EXPECT_EQ(k.type, xfkey_default_keytype);
    }
    // Asking for solved or seed falls through to the seed's 9, because the solved 3 is hidden.
    for (int which : {kPathSeed, kPathSolvedOrSeed}) {
        HexKey k{};
        EXPECT_EQ(c->GetObjHex(moving, 4, k, which), kKeySet) << which;
        EXPECT_EQ(k.v[0], 9) << which;
    }
    Vector p = c->GetTrackerSolvePos(t2);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.z, 0);
    EXPECT_EQ(c->GetTrackerIsSolved(t2), 0);
    EXPECT_EQ(c->GetTrackerError(t2), 0.0);
    EXPECT_EQ(c->GetTrackerGotFar(t2), 1);  // what it asked for
    EXPECT_EQ(c->GetTrackerIndividualPathLength(t2), 0);
    // Filled with 5 so that the zero checked below must have been written by the call.
    Vector q(5, 5, 5);
    EXPECT_EQ(c->GetTrackerIndividualPath(t2, 3, &q), 0);
    EXPECT_EQ(q.x, 0);
    // Through a pointer to the interface, the composite getters agree.
    Phase* ph = c.get();
    Vector w;
    EXPECT_EQ(ph->GetPointWorldPos(t2, 4, w), 0);
}

// The two parts are decided separately: the path and scene error follow the object's own mode, the
// lens follows the mode of its camera. Here the object has 7 and is kept, while the camera has 0
// and is not.
TEST_F(CleanStartTest, AKeptObjectOnACameraThatIsNotKeptKeepsItsPathButNotItsLens) {
    app->SetSolverMode(cam, 0);
    app->SetSolverMode(moving, 7);
    HexKey solved{};
    solved.v[1] = 6;
    solved.flag = kKeySet;
    app->SetObjHex(moving, 2, solved, kPathSolved);
    app->SetSolverSceneError(moving, 0.7);
    app->SetObjDistort(moving, 0.1);
    app->SetObjSquashSlope(moving, 2.0);
    app->SetObjSolveFOV(moving, 2, 0.9, kKeySet);

    auto c = Clean();
    HexKey k{};
    EXPECT_EQ(c->GetObjHex(moving, 2, k, kPathSolved), kKeySet);
    EXPECT_EQ(k.v[1], 6);
    EXPECT_EQ(c->GetSolverSceneError(moving), 0.7);
    // The hidden lens reads as one without distortion: 0 for the distortion terms and lens center,
    // 1 for squash slope and eccentricity, and a squash field of view of 60 degrees.
    EXPECT_EQ(c->GetObjDistort(moving), 0.0);
    EXPECT_EQ(c->GetObjCubic(moving), 0.0);
    EXPECT_EQ(c->GetObjSquashSlope(moving), 1.0);
    EXPECT_EQ(c->GetObjEccentricity(moving), 1.0);
    EXPECT_DOUBLE_EQ(c->GetObjSquashFOV(moving), M_PI / 3);
    EXPECT_EQ(c->GetObjLensCenter(moving).x, 0.0);
    EXPECT_EQ(c->GetObjHasFOVHistory(moving), 0);
    double fov = 1;
    EXPECT_EQ(c->GetObjSolveFOV(moving, 2, fov), 0);
    EXPECT_EQ(fov, 0.0);
    EXPECT_EQ(c->GetObjAdvLensParm(0, moving, 2), 0.0);
    app->SetObjAdvLensType(moving, 4);
    // A parameter of a hidden lens falls back to the nominal value for its lens type, which need
    // not be 0. The type itself still comes from the scene, so the change made after c was built
    // is seen.
    EXPECT_EQ(c->GetObjAdvLensParm(1, moving, 2), NominalAdvLensParmValue(4, 1));
    app->SetObjAdvLensType(moving, 1);

    // With the camera kept too, the lens passes.
    app->SetSolverMode(cam, 7);
    // The same object c now answers differently, so whether to keep is worked out at each call
    // from the current modes and must not be stored in the phase.
    EXPECT_EQ(c->GetObjDistort(moving), 0.1);
    EXPECT_EQ(c->GetObjSquashSlope(moving), 2.0);
    EXPECT_EQ(c->GetObjSolveFOV(moving, 2, fov), kKeySet);
    EXPECT_EQ(fov, 0.9);
}

TEST_F(CleanStartTest, UnlockingKeepsTheLocksOfLinkedTrackers) {
    app->SetTrackerAxisLock(t0, 7);
    app->SetTrackerAxisLock(t1, 5);
    // Only t0, the tracker that is linked to another, is protected. Being the target of a link
    // does not save t1, whose lock reads 0 once unlocking is on.
    app->SetTrackerLink(t0, t1);
    auto c = Clean();
    EXPECT_EQ(c->GetTrackerAxisLock(t0), 7);
    EXPECT_EQ(c->GetTrackerAxisLock(t1), 5);
    c->SetParI(0, 1);
    EXPECT_EQ(c->GetTrackerAxisLock(t0), 7);
    EXPECT_EQ(c->GetTrackerAxisLock(t1), 0);
}

TEST_F(CleanStartTest, AnOldRecordIsUpgradedOnce) {
    auto c = Clean();
    // Without its single parameter the record looks like one made before the unlock option. The
    // upgrade adds it as 0, which leaves the tracker locks in place.
    c->DelPar(0);
    ASSERT_EQ(c->NPar(), 0);
    EXPECT_EQ(c->Upgrade(), 1);
    EXPECT_EQ(c->NPar(), 1);
    EXPECT_EQ(c->GetParI(0), 0);
    EXPECT_EQ(c->Upgrade(), 0);
    // Clean Start does no work of its own and cannot fail.
    EXPECT_EQ(c->Run(), 1);
}

}  // namespace
}  // namespace corvex::test
