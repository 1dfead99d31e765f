// The solve driver: the scene solve's branching, DoCrank's order and
// results, the stages run, the seed of each solver mode, the post-solve
// selection, and a refine of a synthetic shot that already holds its truth.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/phases/regular_phases.h"
#include "engine/platform/rrand48.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/object_paths.h"
#include "engine/scene/object_solver.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/tests/model_fixture.h"
#include "testsupport/number_exchange.h"
#include "testsupport/solve_check.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

using namespace corvex::test;

namespace {

constexpr int kPrefSelectAfterSolve = 379;

// Cam with Obj (shot 0), Cam2 with Obj2 (shot 1), four trackers each; the
// solver modes are set in the scene before the model is built.
class DriverTest : public TwoShotModelTest {
protected:
    DriverTest() : TwoShotModelTest(4) {}
    void SetUp() override {
        TwoShotModelTest::SetUp();
        app->SetWantConstraints(0);
        app->solveCancel = 0;
    }
    void Modes(int c, int o, int c2, int o2) {
        UndoSuspender quiet(app);
        app->SetSolverMode(cam, c);
        app->SetSolverMode(obj, o);
        app->SetSolverMode(cam2, c2);
        app->SetSolverMode(obj2, o2);
    }
    Crank& Model() {
        Crank& c = Build();
        lines.clear();
        return c;
    }
    std::string Dump() { return std::string(static_cast<const char*>(app->DumpText())); }
    // Empties the object's seed path list: no frame can be posed from it.
    void NoSeedPath(Pint o) {
        UndoSuspender quiet(app);
        app->Delete(app->GetCount(kClassObject, o, kObjSeedPathList), kClassObject, o, kObjSeedPathList, 0);
    }
    static constexpr int kObjSeedPathList = 7;
};

// ---- The scene solve ----

struct SceneCase {
    const char* what;
    int phases;                       // phase records made, of kind `kind`
    int kind;                         // 1 Solve; 27 a kind whose run fails here (no stored trackers)
    int root;                         // record made root, -1 none
    int solvePhase;                   // CvxI::solvePhase
    int disabled;                     // every object Disabled (a solve succeeds), else a seed fails
    int result;                       // the scene solve's result
    std::vector<std::string> logged;  // exactly these of the scene solve's own lines
};

// A run that fails, through a root or a chosen phase, is never reported as
// solved.
TEST_F(DriverTest, SolveSceneBranches) {
    const std::vector<std::string> own = {"Solved the scene.",
                                          "Scene not solved.",
                                          "*** No root phases present, solving the whole scene.",
                                          "*** No root phases present, solved the whole scene.",
                                          "Solved all phases from root.",
                                          "Solved a specific phase.",
                                          "Phases from root not solved.",
                                          "Specific phase not solved."};
    const std::vector<SceneCase> cases = {
        {"no phases, solved", 0, 27, -1, -1, 1, 1, {"Solved the scene."}},
        {"no phases, not solved", 0, 27, -1, -1, 0, 0, {"Scene not solved."}},
        {"phases without root",
         1,
         27,
         -1,
         -1,
         1,
         1,
         {"*** No root phases present, solving the whole scene.",
          "*** No root phases present, solved the whole scene."}},
        {"phases without root, not solved",
         1,
         27,
         -1,
         -1,
         0,
         0,
         {"*** No root phases present, solving the whole scene.", "Scene not solved."}},
        {"another negative selection",
         1,
         27,
         0,
         -2,
         1,
         1,
         {"*** No root phases present, solving the whole scene.",
          "*** No root phases present, solved the whole scene."}},
        {"root Solve phase", 2, 1, 1, -1, 1, 1, {"Solved all phases from root."}},
        {"specific Solve phase", 2, 1, 1, 0, 1, 1, {"Solved a specific phase."}},
        {"root Solve phase, seed fails", 2, 1, 1, -1, 0, 0, {"Phases from root not solved."}},
        {"specific Solve phase, seed fails", 2, 1, 1, 0, 0, 0, {"Specific phase not solved."}},
        {"root phase that cannot run", 2, 27, 1, -1, 1, 0, {"Phases from root not solved."}},
        {"specific phase that cannot run", 2, 27, 1, 0, 1, 0, {"Specific phase not solved."}},
        {"selection without a record", 1, 27, -1, 5, 1, 0, {}},
    };
    for (const SceneCase& k : cases) {
        SCOPED_TRACE(k.what);
        for (int i = 0; i < k.phases; i++) ASSERT_EQ(app->NewPhase(k.kind), i);
        if (k.root >= 0) app->SetRootPhase(k.root);
        if (k.disabled) {
            Modes(7, 7, 7, 7);
        } else {
            NoSeedPath(cam);
            Modes(kSolverFromPath, 7, 7, 7);
        }
        app->solvePhase = k.solvePhase;
        lines.clear();
        EXPECT_EQ(app->SolveScene(), k.result) << Joined(lines);
        std::vector<std::string> got;
        for (const auto& l : lines)
            if (Has(own, l)) got.push_back(l);
        EXPECT_EQ(got, k.logged);
        TearDown();
        SetUp();
    }
}

// A chosen phase is rerun only when asked: the phase logs its work when it runs.
TEST_F(DriverTest, PhaseRerunClearsHasBeenRun) {
    ASSERT_EQ(app->NewPhase(27), 0);
    ASSERT_EQ(app->NewPhase(27), 1);
    RString name;
    app->GetPhaseName(0, name);
    const std::string working = "Working on " + std::string(static_cast<const char*>(name));
    for (int rerun : {0, 1, 2}) {
        SCOPED_TRACE(rerun);
        app->SetPhaseHasBeenRun(0, 1);
        app->SetPhaseHasBeenRun(1, 1);
        app->solvePhase = 0;
        app->phaseRerun = rerun;
        lines.clear();
        app->SolveScene();
        EXPECT_EQ(Has(lines, working), rerun != 0);
        EXPECT_EQ(app->HasPhaseBeenRun(1), rerun == 2 ? 0 : 1);
    }
}

// The first solve of a one-object scene with clean-up on runs a solve; when
// it fails (four trackers on one spot give it no start) nothing is cleaned up
// against it and the mode stays Automatic, so the second solve starts afresh;
// afterwards the request becomes the scene's autoplace setting. (A first
// solve that succeeds is cleaned up and refined: outlier_solve_test.cpp.)
TEST_F(DriverTest, FailedInitialSolveIsNotCleanedUp) {
    MakeBareScene(*app);
    EnsureSceneClasses(*app);
    {
        UndoSuspender quiet(app);
        int s = AddTestShot(*app, 20);
        cam = AddTestObject(*app, s, true, "Cam");
        for (int k = 0; k < 4; k++) AddTrack(*app, cam, Span(0, 19), 0.1 * k, -0.05 * k);
        app->SetI(1, kClassScene, kScnAutoCleanup);
        app->SetI(1, kClassScene, kScnAutoPlace);
        app->SetSolverMode(cam, kSolverAutomatic);
    }
    app->SetWantConstraints(0);
    app->initialSolve = 1;
    lines.clear();
    EXPECT_EQ(app->SolveScene(), 0);
    EXPECT_EQ(app->GetSolverMode(cam), kSolverAutomatic);
    EXPECT_TRUE(Has(lines, "*** The initial solve failed: trackers were not cleaned up.")) << Joined(lines);
    EXPECT_FALSE(Has(lines, "Tracker cleanup:"));
    EXPECT_TRUE(Has(lines, "Scene not solved.")) << Joined(lines);
    EXPECT_EQ(app->initialSolve, 1);
    // Two solves, each ending with its own closing line.
    int closed = 0;
    for (const std::string& l : lines)
        closed += l == "Done solving." || l.compare(0, 21, "Solving failed after ") == 0;
    EXPECT_EQ(closed, 2) << Joined(lines);
}

// ---- DoCrank ----

// A failed check stops before anything is seeded or written: the scene is
// untouched and the cancel flag stays at 1 for the caller.
TEST_F(DriverTest, FailedCheckReturnsAtOnce) {
    Modes(kSolverIndirectly, 7, 7, 7);
    Crank& c = Model();
    const std::string before = Dump();
    EXPECT_EQ(c.DoCrank(), 0);
    EXPECT_TRUE(Has(
        lines, "Cam is not fully constrained, but is solved Indirectly. Add more tracker-to-tracker links."));
    EXPECT_FALSE(Has(lines, "Done solving."));
    EXPECT_EQ(app->solveCancel.load(), 1);
    EXPECT_EQ(Dump(), before);
}

// Stages that order each other both ways: the solve stops, writes nothing
// and reports failure (it used to report success with the flag clear).
TEST_F(DriverTest, StageLoopFailsTheSolve) {
    Modes(0, 0, 0, 0);
    Crank& c = Model();
    c.object[cam2]->isIndependent = 1;
    for (int i : {obj, obj2}) c.object[i]->seed_mode = c.object[i]->original_seed_mode = 7;
    c.object[obj]->ignore = c.object[obj2]->ignore = 0;
    c.object[obj]->pt[0]->link_o = cam2;
    c.object[obj2]->pt[0]->link_o = cam;
    for (int i = 0; i < c.nobject; i++) c.object[i]->linkmaster_cached = -999;
    const std::string before = Dump();
    EXPECT_EQ(c.DoCrank(), 0);
    EXPECT_TRUE(Has(lines, "*** There's a loop in the Indirectly objects, must stop."));
    EXPECT_FALSE(Has(lines, "Done solving."));
    EXPECT_EQ(app->solveCancel.load(), 0);
    EXPECT_EQ(Dump(), before);
}

// A seed that fails without touching the cancel flag (From Path without a
// path) still fails the solve: the driver writes back what the traces hold,
// then stops short of the automatic coordinate system and the post-solve
// work, and closes saying so. The early seed of a moving object on a
// Disabled camera counts as well.
TEST_F(DriverTest, SeedFailureFailsTheSolve) {
    struct Case {
        const char* what;
        bool object;
    };
    for (const Case& k : {Case{"camera in a stage", false}, Case{"object seeded early", true}}) {
        SCOPED_TRACE(k.what);
        NoSeedPath(k.object ? obj : cam);
        if (k.object)
            Modes(7, kSolverFromPath, 7, 7);
        else
            Modes(kSolverFromPath, 7, 7, 7);
        // Both would run after a finished solve: autoplace on (the pass-through
        // answers it with initialSolve) and a zero-weighted tracker to solve.
        app->initialSolve = 1;
        app->SetIsZWT(app->Tracker(cam2, 0), 1);
        Crank& c = Model();
        EXPECT_EQ(c.DoCrank(), 0);
        EXPECT_TRUE(Has(lines, std::string(k.object ? "Obj" : "Cam") +
                                   ": *** Need a valid path with non-zero length for seed-path mode."))
            << Joined(lines);
        EXPECT_TRUE(Has(lines, "*** The solve failed: no coordinate system or post-solve work was done."))
            << Joined(lines);
        EXPECT_TRUE(HasPrefix(lines, "Solving failed after ")) << Joined(lines);
        EXPECT_FALSE(Has(lines, "Done solving."));
        EXPECT_FALSE(HasPrefix(lines, "Cam: auto-assigning")) << Joined(lines);
        EXPECT_FALSE(HasPrefix(lines, "Updated 1 zero-weighted trackers")) << Joined(lines);
        EXPECT_EQ(app->solveCancel.load(), 0);
        TearDown();
        SetUp();
    }
}

// Only Disabled objects: checked, no stage work, closed with the lines, and
// no error line for an object that was Disabled.
TEST_F(DriverTest, DisabledSceneFinishes) {
    Modes(7, 7, 7, 7);
    Crank& c = Model();
    EXPECT_EQ(c.DoCrank(), 1);
    EXPECT_TRUE(Has(lines, "Done solving."));
    // The time is this solve's own (under a minute reads as seconds).
    bool timed = false;
    for (const auto& l : lines) {
        double secs = -1;
        char tail[8] = {0};
        if (std::sscanf(l.c_str(), "Finished solving, %lf %7s", &secs, tail) == 2)
            timed = secs >= 0 && std::string(tail) == "sec.";
    }
    EXPECT_TRUE(timed);
    EXPECT_FALSE(HasPrefix(lines, "Performing stage"));
    EXPECT_FALSE(HasPrefix(lines, "Cam: "));
}

// A stop request reported by the flag: the early-stop line, the write-back
// still happens and the result is a failure with the flag cleared.
TEST_F(DriverTest, StopRequestIsReported) {
    Modes(7, 7, 7, 7);
    Crank& c = Model();
    app->solveCancel = 2;
    EXPECT_EQ(c.DoCrank(), 0);
    EXPECT_TRUE(Has(lines, "*** Solving has been stopped early per your request."));
    EXPECT_TRUE(Has(lines, "Done solving."));
    EXPECT_EQ(app->solveCancel.load(), 0);
}

// ---- Stages ----

TEST_F(DriverTest, RunStagesMessagesAndCancel) {
    Modes(kSolverRefine, 7, kSolverRefine, 7);
    auto make = [](std::initializer_list<ObjTrace*> members, int refined) {
        SolverStage* s = new SolverStage;
        for (ObjTrace* m : members) s->members.Append(m);
        s->camerasRefined = refined;
        return s;
    };
    auto freeAll = [](Tab<SolverStage*>& stages) {
        for (SolverStage* s : stages) delete s;
        stages.Free();
    };

    {
        SCOPED_TRACE("two stages");
        Crank& c = Model();
        Tab<SolverStage*> stages;
        stages.Append(make({c.object[cam]}, 0));
        stages.Append(make({c.object[cam2], c.object[obj2]}, 1));
        EXPECT_EQ(c.RunStages(stages), 1);
        EXPECT_TRUE(Has(lines, "Performing stage 1:  Cam"));
        EXPECT_TRUE(Has(lines, "Performing stage 2:  Cam2 Obj2--- cameras being refined"));
        // Every trace is back as it was.
        EXPECT_EQ(c.object[cam2]->seed_mode, kSolverRefine);
        EXPECT_EQ(c.object[obj]->ignore, 1);
        EXPECT_EQ(c.object[cam2]->did_prerefine, 1);
        EXPECT_EQ(c.object[cam]->did_prerefine, 0);
        freeAll(stages);
    }
    {
        SCOPED_TRACE("one stage logs no stage line");
        Crank& c = Model();
        Tab<SolverStage*> stages;
        stages.Append(make({c.object[cam], c.object[cam2]}, 0));
        EXPECT_EQ(c.RunStages(stages), 1);
        EXPECT_FALSE(HasPrefix(lines, "Performing stage"));
        freeAll(stages);
    }
    {
        SCOPED_TRACE("a stop during the first stage");
        Crank& c = Model();
        // The request arrives once the first stage has seeded (its first
        // line after the stage line), so the stage itself completes.
        bool inStage = false;
        app->messageCallback = [&](const char* s) {
            lines.push_back(s);
            std::string l(s);
            if (l.compare(0, 18, "Performing stage 1") == 0)
                inStage = true;
            else if (inStage && app->solveCancel == 0)
                app->solveCancel = 2;
        };
        Tab<SolverStage*> stages;
        stages.Append(make({c.object[cam]}, 0));
        stages.Append(make({c.object[cam2]}, 0));
        EXPECT_EQ(c.RunStages(stages), 1);
        EXPECT_TRUE(Has(lines, "*** Won't process any additional stages."));
        EXPECT_FALSE(HasPrefix(lines, "Performing stage 2"));
        app->messageCallback = [this](const char* s) { lines.push_back(s); };
        app->solveCancel = 0;
        freeAll(stages);
    }
    {
        SCOPED_TRACE("a failed stage ends the run");
        {
            NoSeedPath(cam);
            UndoSuspender quiet(app);
            app->SetSolverMode(cam, kSolverFromPath);
        }
        Crank& c = Model();
        Tab<SolverStage*> stages;
        stages.Append(make({c.object[cam]}, 0));
        stages.Append(make({c.object[cam2]}, 0));
        EXPECT_EQ(c.RunStages(stages), 0);
        EXPECT_FALSE(HasPrefix(lines, "Performing stage 2"));
        EXPECT_EQ(c.object[cam]->seed_mode, kSolverFromPath);
        freeAll(stages);
    }
}

// ---- Seeding per mode ----

struct SeedCase {
    const char* what;
    int camMode, objMode;
    int seeded;  // the object seeded: 0 Cam, 1 Obj
    int result;
    int cancel;  // the flag afterwards
    std::vector<std::string> logged;
};

TEST_F(DriverTest, PerformSeedPerMode) {
    const std::string noTripod = "There's no tripod mode for objects, please change the solver mode.";
    const std::vector<SeedCase> cases = {
        {"tripod object", 7, kSolverTripod, 1, 0, 1, {"Obj: " + noTripod}},
        {"refine tripod object", 7, kSolverRefineTripod, 1, 0, 1, {"Obj: " + noTripod}},
        {"refine tripod camera never solved",
         kSolverRefineTripod,
         7,
         0,
         0,
         1,
         {"Cam: Refine Tripod, but scene has not been solved in tripod yet."}},
        {"seed points without seeds",
         kSolverFromSeedPoints,
         7,
         0,
         0,
         1,
         {"Cam: No seed trackers? Can't seed.",
          "Cam: *** too few points(0) for seed points mode, need 4+ very consistent or 6+ OK seed points."}},
        {"from path without a path",
         kSolverFromPath,
         7,
         0,
         0,
         0,
         {"Cam: *** Need a valid path with non-zero length for seed-path mode."}},
        {"indirectly needs no seed", kSolverIndirectly, 7, 0, 1, 0, {}},
        {"disabled needs no seed", 7, 7, 0, 1, 0, {}},
    };
    for (const SeedCase& k : cases) {
        SCOPED_TRACE(k.what);
        NoSeedPath(cam);
        Modes(k.camMode, k.objMode, 7, 7);
        Crank& c = Model();
        app->solveCancel = 0;
        const int i = k.seeded ? obj : cam;
        EXPECT_EQ(c.PerformSeed(i), k.result);
        EXPECT_EQ(app->solveCancel.load(), k.cancel);
        EXPECT_EQ(lines, k.logged);
        // A seed is tried once per solve.
        lines.clear();
        EXPECT_EQ(c.PerformSeed(i), 1);
        EXPECT_TRUE(lines.empty());
    }
}

// ---- Selection after the solve ----

TEST_F(DriverTest, PostSelectSelectsTheActiveObjectsTrackers) {
    Modes(0, 7, 0, 7);
    Crank& c = Model();
    app->activeObj = cam;
    const TkInt a0 = app->Tracker(cam, 0), a1 = app->Tracker(cam, 1), a2 = app->Tracker(cam, 2);
    const TkInt b0 = app->Tracker(cam2, 0);
    c.far_converts.Append(a0);
    c.far_converts.Append(b0);
    c.far_converts.Append(a1);
    c.madezwt.Append(a2);
    const TkInt a3 = app->Tracker(cam, 3);
    app->SetSelected(a3, 1);
    c.PostSelect();
    EXPECT_EQ(lines, std::vector<std::string>{"Selected 2 made-Far, 1 made-ZWT, and 0 unsolved trackers."});
    for (TkInt t : {a0, a1, a2}) EXPECT_EQ(app->IsSelected(t), 1) << t;
    EXPECT_EQ(app->IsSelected(b0), 0);
    EXPECT_EQ(app->IsSelected(a3), 0);

    // A failed or stopped solve selects the recently added trackers instead.
    lines.clear();
    app->solveCancel = 1;
    c.object[cam]->justAddedPt.Append(c.object[cam]->pt[3]);
    c.object[cam2]->justAddedPt.Append(c.object[cam2]->pt[0]);
    c.PostSelect();
    EXPECT_EQ(lines, std::vector<std::string>{"Selected 1 recently-added trackers."});
    EXPECT_EQ(app->IsSelected(c.object[cam]->pt[3]->tk), 1);
    EXPECT_EQ(app->IsSelected(a0), 0);
    app->solveCancel = 0;

    // Off by preference: nothing changes.
    lines.clear();
    SetPrefI(kPrefSelectAfterSolve, 0);
    c.PostSelect();
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(app->IsSelected(c.object[cam]->pt[3]->tk), 1);
    SetPrefI(kPrefSelectAfterSolve, 1);
}

// ---- Refine of a shot that already holds its solution ----

using namespace corvex::shotkit;

class RefineSolveTest : public FreshSceneTest {
protected:
    void TearDown() override {
        if (app) app->messageCallback = nullptr;
        FreshSceneTest::TearDown();
    }
    // The fixture's shot: 30 frames, 30 points, seed 7, and any moving objects.
    static ShotKitOptions Orbit30(int movingObjects = 0) {
        ShotKitOptions opt;
        opt.seed = 7;
        opt.cameras[0].last = 29;
        opt.points.count = 30;
        for (int i = 0; i < movingObjects; i++) opt.objects.push_back(MovingObject{});
        return opt;
    }
    // The scene solve, its lines caught afresh in lines; its answer.
    int SolveCatchingLines() {
        app->SetWantConstraints(0);
        lines.clear();
        app->messageCallback = [this](const char* s) { lines.push_back(s); };
        app->solveCancel = 0;
        std::unique_ptr<Phase> phase(NewPassThru(app));
        return phase->Run();
    }
    // Orbit30 with 60 points 80 units out through a lens of fovDeg to be
    // found, flat or a box, every tracker a seed point, solved from them;
    // the solve's answer.
    int SolveFromSeedPoints(double fovDeg, bool flat, uint64_t seed, double noise) {
        ShotKitOptions opt = Orbit30();
        opt.seed = seed;
        opt.points.count = 60;
        opt.noisePixels = noise;
        opt.cameras[0].lens.fovDeg = fovDeg;
        opt.cameras[0].lens.lensMode = 1;
        opt.cameras[0].path.distance = 80;
        if (flat) opt.points.halfSize.z = 0;
        std::string err;
        EXPECT_EQ(BuildSyntheticShot(*app, opt, truth, &err), 1) << err;
        if (truth.cameras.empty()) return 0;
        for (const TrackerTruth& tt : truth.trackers) {
            app->SetTrackerIsSeed(tt.tracker, 1);
            app->SetTrackerSeedPos(tt.tracker, tt.pos);
        }
        app->SetObjWorldSize(truth.cameras[0].object, 200);
        app->SetSolverMode(truth.cameras[0].object, kSolverFromSeedPoints);
        app->noPrompt = 1;
        const int r = SolveCatchingLines();
        app->noPrompt = 0;
        return r;
    }
    ShotTruth truth;
    std::vector<std::string> lines;
};

// The scene carries the true solution (written by the write-back itself);
// a Refine solve takes it as its seed, shakes it by the refine fuzz and
// adjusts it back: what is written back must be the truth again (to the
// adjustment's convergence), the closing lines must be logged, and a
// zero-weighted tracker is solved from it.
TEST_F(RefineSolveTest, RefineKeepsTheTruth) {
    ShotKitOptions opt = Orbit30();
    std::string err;
    ASSERT_EQ(BuildSyntheticShot(*app, opt, truth, &err), 1) << err;
    const CameraTruth& ct = truth.cameras[0];
    app->SetWantConstraints(0);
    {
        std::unique_ptr<Phase> phase(NewPassThru(app));
        Crank c(phase.get(), &app->solveCancel);
        ObjTrace* o = c.object[ct.object];
        o->seed_mode = kSolverRefine;
        o->lens->gscl = 1;
        for (int i = 0; i < o->nframe; i++) {
            const int f = o->realFrame[i];
            o->SetPathFromTransform(i, ct.pose[f]);
            o->SetCamValid(i, 1);
            o->lens->sclrat[i] = 1 / std::tan(ct.fov[f] / 2);
            o->lens->SetLensValid(i, 1);
        }
        for (PtTrace* t : o->pt)
            for (const TrackerTruth& tt : truth.trackers)
                if (tt.tracker == t->tk) {
                    SetV3(t->pos, tt.pos);
                    t->valid = 1;
                }
        // As a finished solve does: the world size follows the solution, so
        // the refine's post-alignment finds nothing to resize.
        c.CheckWorldScale(ct.object);
        c.BackLoad();
    }
    app->SetSolverMode(ct.object, kSolverRefine);
    const TkInt zwt = truth.trackers[0].tracker;
    app->SetIsZWT(zwt, 1);
    app->SetTrackerSolvePos(zwt, Vector(0, 0, 0), 0);
    app->messageCallback = [this](const char* s) { lines.push_back(s); };
    app->solveCancel = 0;

    std::unique_ptr<Phase> phase(NewPassThru(app));
    EXPECT_EQ(phase->Run(), 1);
    EXPECT_EQ(app->solveCancel.load(), 0);
    EXPECT_TRUE(Has(lines, "Done solving."));
    EXPECT_TRUE(HasPrefix(lines, "Finished solving, "));
    RString name;
    app->GetObjName(ct.object, name);
    EXPECT_TRUE(HasPrefix(lines, std::string(static_cast<const char*>(name)) + ": ")) << name;
    EXPECT_TRUE(HasPrefix(lines, "Updated 1 zero-weighted trackers, canary error "));

    for (int f = ct.first; f <= ct.last; f++) {
        Transform T;
        ASSERT_EQ(app->GetObjSolveTrans(ct.object, f, T), kKeySet) << f;
        for (int r = 0; r < 3; r++) {
            for (int k = 0; k < 3; k++) EXPECT_NEAR(T.r[r][k], ct.pose[f].r[r][k], 1e-7) << f;
            EXPECT_NEAR(T.t[r], ct.pose[f].t[r], 1e-5) << f;
        }
    }
    for (const TrackerTruth& tt : truth.trackers) {
        if (tt.tracker == zwt) continue;
        EXPECT_LT(Length(app->GetTrackerSolvePos(tt.tracker) - tt.pos), 1e-5) << tt.tracker;
    }
    // The zero-weighted tracker was placed from the solved path.
    EXPECT_LT(Length(app->GetTrackerSolvePos(zwt) - truth.trackers[0].pos), 1e-6);
}

// The host's stop, landing on any line the solve logs: the run answers
// not solved, its step undoes to the very scene it started from, and a
// solve run again from there gives what a solve that was never stopped
// gives: nothing of the stopped run carries over into the next one but the
// selection of the trackers it had just added, which is its report.
TEST_F(RefineSolveTest, StopAtAnyLineUndoesWholeAndSolvesAfreshAfter) {
    std::string err;
    ASSERT_EQ(BuildSyntheticShot(*app, Orbit30(), truth, &err), 1) << err;
    app->SetWantConstraints(0);
    app->FlushUndo();
    const std::string before = static_cast<const char*>(app->DumpText());
    auto solveStep = [&](const char* name) {
        app->Begin();
        // The trial placement draws from the process-wide generator.
        ransed = RRand48(RRand48::kDefaultSeed);
        const int r = app->SolveScene();
        app->Accept(name);
        return r;
    };
    auto dump = [&] { return std::string(static_cast<const char*>(app->DumpText())); };

    lines.clear();
    app->messageCallback = [this](const char* s) { lines.push_back(s); };
    app->solveCancel = 0;
    ASSERT_EQ(solveStep("Solve"), 1);
    const std::string solved = dump();
    const size_t logged = lines.size();
    ASSERT_GT(logged, 10u);
    app->UndoScene(0);
    ASSERT_TRUE(dump() == before);

    // The last line is the scene solve's verdict, logged after the solve.
    for (size_t at = 0; at + 1 < logged; at++) {
        SCOPED_TRACE(at);
        lines.clear();
        app->messageCallback = [this, at](const char* s) {
            lines.push_back(s);
            if (lines.size() == at + 1) {
                app->progressStop = 1;
                app->solveCancel = 1;
            }
        };
        app->solveCancel = 0;
        app->progressStop = 0;
        EXPECT_EQ(solveStep("Stopped"), 0);
        EXPECT_EQ(lines.back(), "Scene not solved.");
        app->solveCancel = 0;
        app->progressStop = 0;
        app->messageCallback = nullptr;
        app->Begin();
        app->ClearSelection();
        app->Accept("Select none");
        EXPECT_EQ(solveStep("Again"), 1);
        EXPECT_TRUE(dump() == solved);
        for (int step = 0; step < 3; step++) app->UndoScene(0);
        EXPECT_TRUE(dump() == before);
        app->FlushUndo();
    }
}

// A shot whose aspect or seed field of view is no usable value solved
// through a mirror world or a wrapped lens and was reported solved (at 0.00
// and 0.73 hpix): such a solve is refused before anything is seeded, and
// the path already solved stays as it was.
TEST_F(RefineSolveTest, UnusableAspectOrSeedFieldOfViewIsRefused) {
    const struct {
        const char* what;
        double aspect, fov;  // fov 0: the truth's
        const char* line;
    } cases[] = {
        {"mirrored", -16.0 / 9.0, 0, ": *** The shot's aspect ratio (-1.77778) must be a positive number."},
        {"past a turn", 16.0 / 9.0, 7,
         ": *** The field of view on frame 0 (7 radians) must be between 0 and 180 degrees."},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        ShotKitOptions opt = Orbit30();
        std::string err;
        ASSERT_EQ(BuildSyntheticShot(*app, opt, truth, &err), 1) << err;
        const CameraTruth& ct = truth.cameras[0];
        app->SetShotAspect(ct.shot, k.aspect);
        for (int f = ct.first; f <= ct.last; f++) {
            if (k.fov != 0) app->SetObjSeedFOV(ct.object, f, k.fov, kKeySet);
            app->SetObjSolveTrans(ct.object, f, ct.pose[f], kKeySet, 0);
        }
        EXPECT_EQ(SolveCatchingLines(), 0);
        RString name;
        app->GetObjName(ct.object, name);
        EXPECT_TRUE(Has(lines, std::string(static_cast<const char*>(name)) + k.line)) << Joined(lines);
        EXPECT_FALSE(Has(lines, "Done solving.")) << Joined(lines);
        for (int f = ct.first; f <= ct.last; f++) {
            Transform T;
            ASSERT_EQ(app->GetObjSolveTrans(ct.object, f, T), kKeySet) << f;
            EXPECT_EQ(T.t[0], ct.pose[f].t[0]) << f;
        }
    }
}

// A scene whose earlier solution holds a value that is not a number (one
// path key, one tracker's position, one frame's field of view) failed the
// whole refine at an error of NaN and wrote that back; a seed path with such
// a key or field of view failed a From Path solve alike. Such a frame or
// tracker is no solution: it is solved afresh from the rest, and the solve
// lands on the truth again.
TEST_F(RefineSolveTest, NonFiniteEarlierSolutionIsSolvedAfresh) {
    constexpr int kFov = 6, kTracker = -1;
    const struct {
        const char* what;
        int mode;   // Refine from the solved path, or From Path from the seed path
        int value;  // 0-5 of the key at frame 5, kFov its field of view, or kTracker
        double bad;
        const char* line;
    } cases[] = {
        {"key position", kSolverRefine, 0, NAN,
         ": *** 1 solved frames and 0 solved trackers are not finite numbers"},
        {"key angle", kSolverRefine, 4, INFINITY,
         ": *** 1 solved frames and 0 solved trackers are not finite numbers"},
        {"tracker", kSolverRefine, kTracker, NAN,
         ": *** 0 solved frames and 1 solved trackers are not finite numbers"},
        {"field of view", kSolverRefine, kFov, NAN,
         ": *** The field of view of 1 solved frames gives no focal value"},
        {"no field of view", kSolverRefine, kFov, 0,
         ": *** The field of view of 1 solved frames gives no focal value"},
        {"seed path", kSolverFromPath, 1, NAN, ": *** 1 frames of the seed path are not finite numbers"},
        {"seed field of view", kSolverFromPath, kFov, NAN,
         ": *** The seed field of view of 1 frames gives no focal value"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        ShotKitOptions opt = Orbit30();
        opt.cameras[0].lens.lensMode = 2;  // a zoom: every frame has its own field of view
        std::string err;
        ASSERT_EQ(BuildSyntheticShot(*app, opt, truth, &err), 1) << err;
        const CameraTruth& ct = truth.cameras[0];
        const bool seedPath = k.mode == kSolverFromPath;
        for (int f = ct.first; f <= ct.last; f++) {
            if (seedPath) {
                app->SetObjSeedTrans(ct.object, f, ct.pose[f], kKeySet, 0);
                app->SetObjSeedFOV(ct.object, f, ct.fov[f], kKeySet);
            } else {
                app->SetObjSolveTrans(ct.object, f, ct.pose[f], kKeySet, 0);
                app->SetObjSolveFOV(ct.object, f, ct.fov[f], kKeySet);
            }
        }
        if (!seedPath)
            for (const TrackerTruth& tt : truth.trackers) app->SetTrackerSolvePos(tt.tracker, tt.pos, 1);
        // The size the solution spans: the solve then has nothing to resize.
        app->SetObjWorldSize(ct.object, 200);
        const TkInt spoilt = truth.trackers[3].tracker;
        if (k.value == kTracker) {
            app->SetTrackerSolvePos(spoilt, Vector(k.bad, 0, 0), 1);
        } else if (k.value == kFov) {
            if (seedPath)
                app->SetObjSeedFOV(ct.object, 5, k.bad, kKeySet);
            else
                app->SetObjSolveFOV(ct.object, 5, k.bad, kKeySet);
        } else {
            const int source = seedPath ? kPathSeed : kPathSolved;
            HexKey key{};
            ASSERT_EQ(app->GetObjHex(ct.object, 5, key, source), kKeySet);
            key.v[k.value] = k.bad;
            app->SetObjHex(ct.object, 5, key, source);
        }
        app->SetSolverMode(ct.object, k.mode);
        EXPECT_EQ(SolveCatchingLines(), 1) << Joined(lines);
        RString name;
        app->GetObjName(ct.object, name);
        EXPECT_TRUE(HasPrefix(lines, std::string(static_cast<const char*>(name)) + k.line)) << Joined(lines);
        EXPECT_TRUE(Has(lines, "Done solving.")) << Joined(lines);
        for (int f = ct.first; f <= ct.last; f++) {
            Transform T;
            EXPECT_EQ(app->GetObjSolveTrans(ct.object, f, T), kKeySet) << f;
            for (int r = 0; r < 3; r++) EXPECT_NEAR(T.t[r], ct.pose[f].t[r], 1e-4) << f;
            double fov = 0;
            app->GetObjFOV(ct.object, f, fov);
            EXPECT_NEAR(fov, ct.fov[f], 1e-6) << f;
        }
        EXPECT_EQ(app->GetTrackerIsSolved(spoilt), 1);
        EXPECT_LT(Length(app->GetTrackerSolvePos(spoilt) - truth.trackers[3].pos), 1e-5);
    }
}

// One seed tracker whose seed position is not a number was placed at NaN on
// the seed frame, whose pose then failed: the solve was refused with "too
// few points(10)" while nine good seed points remained. Such a tracker is no
// seed point; the rest seed the solve.
TEST_F(RefineSolveTest, SeedPointWithoutAPositionIsNotUsed) {
    for (const double bad : {double(NAN), double(INFINITY)}) {
        SCOPED_TRACE(bad);
        std::string err;
        ASSERT_EQ(BuildSyntheticShot(*app, Orbit30(), truth, &err), 1) << err;
        const CameraTruth& ct = truth.cameras[0];
        int n = 0;
        for (const TrackerTruth& tt : truth.trackers) {
            if (tt.far || n == 10) continue;
            app->SetTrackerIsSeed(tt.tracker, 1);
            app->SetTrackerSeedPos(tt.tracker, n == 2 ? Vector(bad, 0, 0) : tt.pos);
            n++;
        }
        app->SetObjWorldSize(ct.object, 200);
        app->SetSolverMode(ct.object, kSolverFromSeedPoints);
        app->noPrompt = 1;  // no constraints: the seed points only start the solve
        const int r = SolveCatchingLines();
        app->noPrompt = 0;
        EXPECT_EQ(r, 1) << Joined(lines);
        RString name;
        app->GetObjName(ct.object, name);
        EXPECT_TRUE(Has(lines, std::string(static_cast<const char*>(name)) +
                                   ": *** 1 seed trackers have a seed position that is not a finite number; "
                                   "not used."))
            << Joined(lines);
        for (int f = ct.first; f <= ct.last; f++) {
            Transform T;
            EXPECT_EQ(app->GetObjSolveTrans(ct.object, f, T), kKeySet) << f;
        }
        EXPECT_LT(app->GetSolverSceneError(ct.object), 0.01);
    }
}

// A tracker locked on all three axes whose seed coordinate is not a number,
// or a distance constraint of infinite length, put NaN into the
// pre-alignment: every candidate failed, the solve stopped with "Alignment
// failed, polarity hints probably conflict!" and one frame was written far
// from the truth. Such a lock holds nothing; the other locks place the
// solve in the user's coordinate system.
TEST_F(RefineSolveTest, ConstraintsThatAreNoNumberHoldNothing) {
    const struct {
        const char* what;
        int spoil;  // 0: seed x, 2: seed z, 3: the distance of a linked pair
        double bad;
        const char* line;
    } cases[] = {
        {"seed x", 0, NAN, ": *** A locked seed coordinate is not a finite number; that lock holds nothing."},
        {"seed z", 2, INFINITY,
         ": *** A locked seed coordinate is not a finite number; that lock holds nothing."},
        {"distance", 3, INFINITY, ": *** The distance constraint is not a finite number; it holds nothing."},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::string err;
        ASSERT_EQ(BuildSyntheticShot(*app, Orbit30(), truth, &err), 1) << err;
        const CameraTruth& ct = truth.cameras[0];
        std::vector<const TrackerTruth*> near;
        for (const TrackerTruth& tt : truth.trackers)
            if (!tt.far) near.push_back(&tt);
        ASSERT_GE(near.size(), 7u);
        // Three trackers fully locked where they are; a fourth too, unless the
        // distance of a linked pair is what is spoilt.
        const int locked = k.spoil == 3 ? 3 : 4;
        for (int n = 0; n < locked; n++) {
            Vector p = near[n]->pos;
            if (n == 1 && k.spoil < 3) (k.spoil == 0 ? p.x : p.z) = k.bad;
            app->SetTrackerSeedPos(near[n]->tracker, p);
            app->SetTrackerAxisLock(near[n]->tracker, 7);
        }
        TkInt spoilt = near[1]->tracker;
        if (k.spoil == 3) {
            spoilt = near[5]->tracker;
            app->SetTrackerLink(spoilt, near[6]->tracker);
            app->SetTrackerDist(spoilt, k.bad);
        }
        RString name;
        app->GetTrackerName(spoilt, name);
        app->SetObjWorldSize(ct.object, 200);
        app->SetSolverMode(ct.object, kSolverAutomatic);
        app->SetWantConstraints(1);
        lines.clear();
        app->messageCallback = [this](const char* s) { lines.push_back(s); };
        app->solveCancel = 0;
        std::unique_ptr<Phase> phase(NewPassThru(app));
        EXPECT_EQ(phase->Run(), 1) << Joined(lines);
        EXPECT_TRUE(Has(lines, std::string(static_cast<const char*>(name)) + k.line)) << Joined(lines);
        for (int f = ct.first; f <= ct.last; f++) {
            Transform T;
            EXPECT_EQ(app->GetObjSolveTrans(ct.object, f, T), kKeySet) << f;
            EXPECT_LT(Length(T.Offset() - ct.pose[f].Offset()), 1e-4) << f;
        }
    }
}

// A world size of zero, below zero or not a number made every tracker a
// runaway: the solve failed, and a refine's write-back left every tracker of
// the scene unsolved. Such a size is refused before anything is seeded and
// the earlier solution stays as it was.
TEST_F(RefineSolveTest, UnusableWorldSizeIsRefused) {
    for (const double size : {0.0, -100.0, double(NAN)}) {
        for (const int mode : {int(kSolverRefine), int(kSolverAutomatic)}) {
            SCOPED_TRACE(testing::Message() << size << " mode " << mode);
            std::string err;
            ASSERT_EQ(BuildSyntheticShot(*app, Orbit30(), truth, &err), 1) << err;
            const CameraTruth& ct = truth.cameras[0];
            for (int f = ct.first; f <= ct.last; f++)
                app->SetObjSolveTrans(ct.object, f, ct.pose[f], kKeySet, 0);
            for (const TrackerTruth& tt : truth.trackers) app->SetTrackerSolvePos(tt.tracker, tt.pos, 1);
            app->SetObjWorldSize(ct.object, size);
            app->SetSolverMode(ct.object, mode);
            EXPECT_EQ(SolveCatchingLines(), 0);
            RString name;
            app->GetObjName(ct.object, name);
            char line[128];
            std::snprintf(line, sizeof line, ": *** The world size (%g) must be a positive number.", size);
            EXPECT_TRUE(Has(lines, std::string(static_cast<const char*>(name)) + line)) << Joined(lines);
            for (int f = ct.first; f <= ct.last; f++) {
                Transform T;
                ASSERT_EQ(app->GetObjSolveTrans(ct.object, f, T), kKeySet) << f;
                EXPECT_EQ(T.t[0], ct.pose[f].t[0]) << f;
            }
            for (const TrackerTruth& tt : truth.trackers) {
                EXPECT_EQ(app->GetTrackerIsSolved(tt.tracker), 1) << tt.tracker;
                EXPECT_EQ(Length(app->GetTrackerSolvePos(tt.tracker) - tt.pos), 0) << tt.tracker;
            }
        }
    }
}

// An object in Refine whose trackers have all lost their frames is solved as
// Disabled, but the clear before the write-back went by the scene's mode and
// erased its earlier path and its trackers' positions while the scene was
// reported solved. A Disabled object's solve is kept: so is this one's, a
// camera's as well as a moving object's, and the rest is solved around it.
TEST_F(RefineSolveTest, ObjectWithoutUsableTrackersKeepsItsEarlierSolve) {
    for (const bool starveCamera : {false, true}) {
        SCOPED_TRACE(starveCamera ? "camera" : "moving object");
        ShotKitOptions opt = Orbit30(1);
        std::string err;
        ASSERT_EQ(BuildSyntheticShot(*app, opt, truth, &err), 1) << err;
        const CameraTruth& ct = truth.cameras[0];
        const ObjectTruth& ot = truth.objects[0];
        const Pint starved = starveCamera ? ct.object : ot.object,
                   solved = starveCamera ? ot.object : ct.object;
        for (int f = ct.first; f <= ct.last; f++) {
            app->SetObjSolveTrans(ct.object, f, ct.pose[f], kKeySet, 0);
            app->SetObjSolveTrans(ot.object, f, ot.pose[f], kKeySet, 0);
        }
        for (const TrackerTruth& tt : truth.trackers) {
            app->SetTrackerSolvePos(tt.tracker, tt.pos, 1);
            if (tt.object == starved)
                for (int f = ct.first; f <= ct.last; f++) app->SetTrackerWeight(tt.tracker, f, 0);
        }
        app->SetSolverMode(ct.object, kSolverRefine);
        app->SetSolverMode(ot.object, kSolverRefine);
        EXPECT_EQ(SolveCatchingLines(), 1) << Joined(lines);
        RString name, other;
        app->GetObjName(starved, name);
        app->GetObjName(solved, other);
        EXPECT_TRUE(
            Has(lines, std::string(static_cast<const char*>(name)) +
                           ": *** No usable trackers, please fix or set its solving mode to Disabled"))
            << Joined(lines);
        EXPECT_TRUE(HasPrefix(lines, std::string(static_cast<const char*>(other)) + ": ")) << Joined(lines);

        const std::vector<Transform>& truePath = starveCamera ? ct.pose : ot.pose;
        for (int f = ct.first; f <= ct.last; f++) {
            Transform T;
            ASSERT_EQ(app->GetObjSolveTrans(starved, f, T), kKeySet) << f;
            for (int r = 0; r < 3; r++) EXPECT_NEAR(T.t[r], truePath[f].t[r], 1e-9) << f;
            EXPECT_EQ(app->GetObjSolveTrans(solved, f, T), kKeySet) << f;
        }
        for (const TrackerTruth& tt : truth.trackers) {
            if (tt.object != starved) continue;
            EXPECT_EQ(app->GetTrackerIsSolved(tt.tracker), 1) << tt.tracker;
            EXPECT_EQ(Length(app->GetTrackerSolvePos(tt.tracker) - tt.pos), 0) << tt.tracker;
        }
    }
}

// A hierarchy-tracking object is solved as Disabled: its path is the
// hierarchy tracker's, which no write-back gives again. The clear before the
// write-back erased it (and its trackers' positions) within the shot, as it
// does not a Disabled object's; both are kept while the camera is solved.
TEST_F(RefineSolveTest, AHierarchyObjectsPathSurvivesASolve) {
    for (const int mode : {int(kSolverDisabled), int(kSolverArbo)}) {
        SCOPED_TRACE(mode);
        std::string err;
        ASSERT_EQ(BuildSyntheticShot(*app, Orbit30(1), truth, &err), 1) << err;
        const CameraTruth& ct = truth.cameras[0];
        const ObjectTruth& ot = truth.objects[0];
        for (int f = ct.first; f <= ct.last; f++) app->SetObjSolveTrans(ot.object, f, ot.pose[f], kKeySet, 0);
        for (const TrackerTruth& tt : truth.trackers)
            if (tt.object == ot.object) app->SetTrackerSolvePos(tt.tracker, tt.pos, 1);
        app->SetSolverMode(ot.object, mode);
        EXPECT_EQ(SolveCatchingLines(), 1) << Joined(lines);
        for (int f = ct.first; f <= ct.last; f++) {
            Transform T;
            ASSERT_EQ(app->GetObjSolveTrans(ot.object, f, T), kKeySet) << f;
            for (int r = 0; r < 3; r++) EXPECT_EQ(T.t[r], ot.pose[f].t[r]) << f;
            EXPECT_EQ(app->GetObjSolveTrans(ct.object, f, T), kKeySet) << f;
        }
        for (const TrackerTruth& tt : truth.trackers) {
            if (tt.object != ot.object) continue;
            EXPECT_EQ(app->GetTrackerIsSolved(tt.tracker), 1) << tt.tracker;
            EXPECT_EQ(Length(app->GetTrackerSolvePos(tt.tracker) - tt.pos), 0) << tt.tracker;
        }
    }
}

// Seeding from seed points with the lens to be found, through a lens wider
// than the single-frame search's 10 to 90 degree focal sweep. On a box of
// points the search once took a candidate whose camera had run off towards
// infinity for a pose (refused at some 280 hpix). On a flat target every
// seed's best candidate sat at the sweep's refused 90-degree end, no
// general projection fits a plane, and the solve was refused with "too few
// points(60)" where a one-view calibration finds every frame; through 120
// to 140 degrees the seed frame could get a narrow lens far off instead,
// and the solve was refused at 80-90 hpix with its frames keyed 177
// degrees off, or handed over 180 degrees off. All solve to the truth.
TEST_F(RefineSolveTest, SeedPointsThroughAWideLensSolve) {
    struct Case {
        double fovDeg;
        bool flat;
        uint64_t seed;
    };
    std::vector<Case> cases = {{95, false, 7}, {100, false, 8}, {95, false, 9}};
    for (double fov : {95.0, 100.0, 110.0, 120.0, 130.0, 140.0})
        for (uint64_t seed : {7, 8, 9}) cases.push_back({fov, true, seed});
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.fovDeg << " deg, flat " << k.flat << ", seed " << k.seed);
        const int r = SolveFromSeedPoints(k.fovDeg, k.flat, k.seed, 0);
        EXPECT_EQ(r, 1) << Joined(lines);
        if (r != 1) continue;
        SolveCheck c;
        ASSERT_EQ(CheckCameraSolve(*app, truth, 0, c), 1);
        EXPECT_EQ(c.missing, 0);
        EXPECT_LT(c.maxCentre / c.sceneSize, 1e-6);
        EXPECT_LT(c.maxAngleDeg, 1e-4);
        EXPECT_LT(c.maxFovDeg, 1e-4);
        EXPECT_LT(c.rmsHpix, 1e-3);
    }
}

// The same flat targets with 0.3 px of noise, beside OpenCV's
// calibrateCamera over the same views (one lens for all, principal point at
// the centre, no distortion): every frame the solve keys lies where
// OpenCV's calibration puts it, through the field of view it finds.
TEST_F(RefineSolveTest, SeedPointsThroughAWideLensAgreeWithOpenCV) {
    if (!corvex::test::PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "no cv2";
    for (double fovDeg : {95.0, 100.0, 110.0}) {
        for (uint64_t seed : {7, 8, 9}) {
            SCOPED_TRACE(testing::Message() << fovDeg << " deg, seed " << seed);
            const int r = SolveFromSeedPoints(fovDeg, true, seed, 0.3);
            ASSERT_FALSE(truth.cameras.empty());
            const CameraTruth& ct = truth.cameras[0];
            ASSERT_EQ(r, 1) << Joined(lines);
            SolveCheck c;
            ASSERT_EQ(CheckCameraSolve(*app, truth, 0, c), 1);
            EXPECT_EQ(c.missing, 0);

            // The views for OpenCV: width, height, frame count, then per
            // frame its point count and (X, Y, Z, u, v) in pixels.
            const double W = ct.width, H = ct.width / ct.aspect;
            std::vector<double> in = {W, H, double(ct.last - ct.first + 1)};
            for (int f = ct.first; f <= ct.last; f++) {
                std::vector<double> pts;
                for (const TrackerTruth& tt : truth.trackers) {
                    if (!tt.stored[f]) continue;
                    const PoinT& p = tt.observed[f];
                    pts.insert(pts.end(),
                               {tt.pos.x, tt.pos.y, tt.pos.z, (p.x + 1) * W / 2, (p.y + 1) * H / 2});
                }
                in.push_back(double(pts.size() / 5));
                in.insert(in.end(), pts.begin(), pts.end());
            }
            const std::string out = corvex::test::RunPython(R"(
import sys, numpy as np, cv2
v = np.array(sys.stdin.read().split(), float)
W, H, n, at = v[0], v[1], int(v[2]), 3
obj, img = [], []
for _ in range(n):
    k = int(v[at]); at += 1
    p = v[at:at + 5 * k].reshape(-1, 5); at += 5 * k
    obj.append(p[:, :3].astype(np.float32).copy()); img.append(p[:, 3:].astype(np.float32).copy())
K0 = np.array([[W / 2, 0, W / 2], [0, W / 2, H / 2], [0, 0, 1.]])
flags = (cv2.CALIB_USE_INTRINSIC_GUESS | cv2.CALIB_FIX_PRINCIPAL_POINT | cv2.CALIB_FIX_ASPECT_RATIO |
         cv2.CALIB_ZERO_TANGENT_DIST | cv2.CALIB_FIX_K1 | cv2.CALIB_FIX_K2 | cv2.CALIB_FIX_K3)
rms, K, _, rv, tv = cv2.calibrateCamera(obj, img, (int(W), int(H)), K0, np.zeros(5), flags=flags)
print(2 * np.degrees(np.arctan(W / 2 / K[0, 0])))
for r, t in zip(rv, tv):
    R = cv2.Rodrigues(r)[0]
    print(*(-R.T @ t).ravel(), *R.ravel())
)",
                                                            {}, corvex::test::NumbersLine(in));
            const std::vector<double> cv = corvex::test::ParseNumbers(out);
            ASSERT_EQ(cv.size(), 1 + 12 * size_t(ct.last - ct.first + 1)) << out;
            // OpenCV holds the board as given; the solve refines its points
            // too, which lets its field of view move some tenths of a degree
            // with the noise.
            EXPECT_NEAR(cv[0], fovDeg, 0.05);
            double fov = 0;
            ASSERT_TRUE(app->GetObjSolveFOV(ct.object, ct.first, fov));
            EXPECT_NEAR(fov * 180 / M_PI, cv[0], 0.35);
            Transform rot = c.map;
            rot.NoTrans();
            double worstCentre = 0, worstAxis = 0;
            for (int f = ct.first; f <= ct.last; f++) {
                Transform T;
                ASSERT_EQ(app->GetObjSolveTrans(ct.object, f, T), kKeySet) << f;
                const double* q = &cv[1 + 12 * size_t(f - ct.first)];
                // The solve's world onto the board's, as the check fitted it.
                const Vector centre = MapNoTrans(T.Offset(), c.map) * c.scale + c.map.Offset();
                const Transform mapped = T * rot;
                const Vector C(q[0], q[1], q[2]);
                worstCentre = std::max(worstCentre, Length(centre - C) / Length(C));
                // OpenCV's camera looks down +z with y down; this one down
                // -z with y up: rows 1 and 2 change sign.
                for (int row = 0; row < 3; row++)
                    for (int col = 0; col < 3; col++)
                        worstAxis = std::max(
                            worstAxis, std::fabs(mapped.r[row][col] - (row ? -1 : 1) * q[3 + 3 * row + col]));
            }
            EXPECT_LT(worstCentre, 4e-3);
            EXPECT_LT(worstAxis, 2.5e-3);
        }
    }
}

// Seed points enough in number that give the seed frame no camera (all on
// one line, seen as a box): the refusal says that the frame's camera was
// not found from them, not that there were too few, and keeps the hint.
TEST_F(RefineSolveTest, SeedPointsThatPoseNoFrameAreNotCalledTooFew) {
    ShotKitOptions opt = Orbit30();
    std::string err;
    ASSERT_EQ(BuildSyntheticShot(*app, opt, truth, &err), 1) << err;
    const CameraTruth& ct = truth.cameras[0];
    int k = 0;
    for (const TrackerTruth& tt : truth.trackers) {
        app->SetTrackerIsSeed(tt.tracker, 1);
        app->SetTrackerSeedPos(tt.tracker, Vector(2.0 * k++, 0, 0));
    }
    app->SetSolverMode(ct.object, kSolverFromSeedPoints);
    app->noPrompt = 1;
    const int r = SolveCatchingLines();
    app->noPrompt = 0;
    EXPECT_EQ(r, 0);
    RString name;
    app->GetObjName(ct.object, name);
    const std::string who = static_cast<const char*>(name);
    EXPECT_TRUE(Has(lines, who + ": *** no camera found for the seed frame from its 30 seed points; for seed "
                                 "points mode, need 4+ very consistent or 6+ OK seed points."))
        << Joined(lines);
    for (const std::string& l : lines) EXPECT_EQ(l.find("too few points"), std::string::npos) << l;
}

}  // namespace
