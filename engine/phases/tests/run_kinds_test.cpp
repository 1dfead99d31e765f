// The kinds that run part of a solve: Autoplace, Align and Run ZWTs; the
// zero-weighted tracker update on any number of workers; a solver-mode
// phase steering a whole-scene solve.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/phases/kinds/kind_phases.h"
#include "engine/phases/tests/kind_test_scene.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/pool_scope.h"
#include "testsupport/shot_kit_test.h"
#include "testsupport/solve_check.h"

namespace corvex::test {
namespace {

using shotkit::PathKind;
using shotkit::ShotCamera;
using shotkit::ShotKitOptions;
using shotkit::SolveCheck;

constexpr int kKindSolverModeRun = 3;
constexpr int kKindAutoplace = 11;
constexpr int kKindAlign = 21;
constexpr int kKindRunZWT = 23;
constexpr int kKindMultiplex = 26;

// ---- Align ----

TEST_F(KindSceneTest, AlignRefinesItsPairAndDisablesTheOthersOnlyWhileItRuns) {
    const int record = app->NewPhase(kKindAlign);
    struct Case {
        int incoming, pair;
    };
    for (Case k : {Case{0, 1}, Case{1, 1}, Case{2, 3}, Case{3, 3}, Case{5, 1}, Case{9, 1}}) {
        KindInput* in = nullptr;
        auto p = WithInput<AlignPhase>(record, in);
        in->solverMode = [&](Pint) { return k.incoming; };
        p->SetMainObj(cam);
        for (int running : {0, 1}) {
            p->running = running;
            EXPECT_EQ(p->GetSolverMode(cam), k.pair) << k.incoming;
            EXPECT_EQ(p->GetSolverMode(cam2), k.pair) << k.incoming;
            for (Pint o : {cam3, moving}) EXPECT_EQ(p->GetSolverMode(o), running ? 7 : k.incoming) << o;
        }
        // With the object gone only the others' rule is left.
        p->SetMainObj(-1);
        p->running = 0;
        EXPECT_EQ(p->GetSolverMode(cam), k.incoming);
    }
    auto p = Get(record);
    EXPECT_EQ(p->GetWantConstraints(), 1);
    for (int code = -1; code <= 101; code++) {
        const int want = code >= 1 && code <= 8 ? 0 : code < 100 ? 1 : 0;
        EXPECT_EQ(p->TestSF(code), want) << code;
    }
}

// Notes what the solver is told about one object while it runs.
class AlignSpy : public AlignPhase {
public:
    using AlignPhase::AlignPhase;
    int GetSolverMode(Pint o) override {
        const int m = AlignPhase::GetSolverMode(o);
        if (o == watched) seen.push_back(m);
        return m;
    }
    Pint watched = -1;
    std::vector<int> seen;
};

TEST_F(KindSceneTest, AlignIsBackToTheIncomingModesAfterItsRun) {
    app->SetSolverMode(cam3, 5);
    AlignSpy p(app, app->NewPhase(kKindAlign));
    p.SetMainObj(cam);
    p.watched = cam3;
    p.RunMyself();
    ASSERT_FALSE(p.seen.empty());
    for (int m : p.seen) EXPECT_EQ(m, 7);
    EXPECT_EQ(p.running, 0);
    EXPECT_EQ(p.GetSolverMode(cam3), 5);
}

// ---- Run ZWTs ----

// Records which objects its run asks to update.
class RunZWTCounter : public RunZWTPhase {
public:
    using RunZWTPhase::RunZWTPhase;
    void UpdateZWT(Pint o) override { asked.push_back(o); }
    std::vector<Pint> asked;
};

TEST_F(KindSceneTest, RunZWTsAsksForEachCameraOrForItsObject) {
    const int record = app->NewPhase(kKindRunZWT);
    struct Case {
        int all;
        Pint main;
        std::vector<Pint> asked;
    };
    const std::vector<Case> cases = {
        {1, moving, {cam, cam2, cam3}}, {0, moving, {moving}}, {0, cam3, {cam3}}, {0, -1, {}}};
    for (const Case& k : cases) {
        RunZWTCounter p(app, record);
        p.SetParI(0, k.all);
        p.SetMainObj(k.main);
        EXPECT_EQ(p.RunMyself(), 1);
        EXPECT_EQ(p.asked, k.asked) << k.all << " " << k.main;
    }
}

// ---- Autoplace ----

TEST_F(KindSceneTest, AutoplaceRefusalsStopThePipelineAtThePhase) {
    app->activeObj = moving;
    const int record = app->NewPhase(kKindAutoplace);
    auto p = Get(record);
    EXPECT_EQ(p->MainObj(), cam);
    EXPECT_EQ(p->GetParI(0), 0);
    // A moving object is no camera; the scene's camera has too few solved trackers.
    for (Pint o : {moving, cam}) {
        p->SetMainObj(o);
        EXPECT_EQ(p->RunMyself(), 0) << o;
    }
    app->SetPhaseHasBeenRun(record, 0);
    EXPECT_EQ(p->Run(), 0);
    EXPECT_EQ(app->HasPhaseBeenRun(record), 0);
}

// ---- The zero-weighted tracker update ----

class ZwtKindTest : public ShotKitSceneTest {
protected:
    struct Result {
        Vector pos;
        int solved = 0, gotFar = 0;
        double error = 0;
    };
    // The orbit with its true paths and fields of view as seeds. Of each ten
    // trackers the last is solved where it truly is and the others are
    // zero-weighted, four of them linked to it: their update reads the
    // solve columns the others' results go into.
    void SetUp() override {
        ShotKitSceneTest::SetUp();
        ShotKitOptions o = shotkit::OrbitShot(40, 222, 0, 48);
        o.cameras[0].lens.lensMode = 0;
        o.seedFov = true;
        o.seedPath = true;
        Build(o);
        for (size_t i = 0; i < truth.trackers.size(); i++) {
            const TkInt t = truth.trackers[i].tracker;
            const size_t anchor = i - i % 10 + 9;
            if (i % 10 == 9) {
                app->SetTrackerSolvePos(t, truth.trackers[i].pos, 1);
                continue;
            }
            app->SetIsZWT(t, 1);
            zwt.push_back(i);
            if (i % 10 < 4 && anchor < truth.trackers.size())
                app->SetTrackerLink(t, truth.trackers[anchor].tracker);
        }
        record = app->NewPhase(kKindRunZWT);
        app->SetPhaseName(record, "ZWTs");
    }
    // One run of the phase on threads workers (0: inline): every tracker's
    // stored results and the sizes of the record's tracker columns.
    std::vector<Result> RunOn(int threads, std::vector<int>& columns) {
        Pool(threads);
        std::unique_ptr<Phase> p(app->GetPhase(record));
        p->ClearSolveData();
        p->SetParI(0, 1);
        EXPECT_EQ(p->RunMyself(), 1);
        std::vector<Result> out;
        for (size_t i : zwt) {
            const TkInt t = truth.trackers[i].tracker;
            Result r;
            r.pos = p->GetTrackerSolvePos(t);
            r.solved = p->GetTrackerIsSolved(t);
            r.gotFar = p->GetTrackerGotFar(t);
            r.error = p->GetTrackerError(t);
            out.push_back(r);
        }
        columns.clear();
        for (int c = kColTrkMark; c <= kColZWT; c++) columns.push_back(app->GetCount(kClassPhase, record, c));
        return out;
    }
    int record = -1;
    std::vector<size_t> zwt;  // truth indices of the zero-weighted trackers
};

TEST_F(ZwtKindTest, EightWorkersStoreWhatASerialRunStores) {
    std::vector<int> serialColumns, parallelColumns;
    const std::vector<Result> serial = RunOn(0, serialColumns);
    ASSERT_EQ(serial.size(), 200u);
    int solved = 0;
    for (size_t i = 0; i < serial.size(); i++) {
        if (serial[i].solved != 1) continue;
        solved++;
        // Triangulated from the true paths: the true points.
        const Vector& want = truth.trackers[zwt[i]].pos;
        EXPECT_NEAR(serial[i].pos.x, want.x, 1e-3) << i;
        EXPECT_NEAR(serial[i].pos.y, want.y, 1e-3) << i;
        EXPECT_NEAR(serial[i].pos.z, want.z, 1e-3) << i;
    }
    EXPECT_GT(solved, 150);
    for (int round = 0; round < 3; round++) {
        const std::vector<Result> parallel = RunOn(8, parallelColumns);
        ASSERT_EQ(parallel.size(), serial.size());
        for (size_t i = 0; i < serial.size(); i++) {
            EXPECT_EQ(parallel[i].pos.x, serial[i].pos.x) << i;
            EXPECT_EQ(parallel[i].pos.y, serial[i].pos.y) << i;
            EXPECT_EQ(parallel[i].pos.z, serial[i].pos.z) << i;
            EXPECT_EQ(parallel[i].solved, serial[i].solved) << i;
            EXPECT_EQ(parallel[i].gotFar, serial[i].gotFar) << i;
            EXPECT_EQ(parallel[i].error, serial[i].error) << i;
        }
        EXPECT_EQ(parallelColumns, serialColumns);
    }
    // The regular scene keeps its own (unsolved) trackers.
    EXPECT_EQ(app->GetTrackerIsSolved(truth.trackers[zwt[0]].tracker), 0);
}

// A multiplexer makes its chosen input's object, chain and all, for every
// query; with a chain above it, the workers build those objects at once.
TEST_F(ZwtKindTest, EightWorkersBuildTheirOwnInputChainsThroughAMultiplexer) {
    RUID upstream = 0;
    for (int k = 0; k < 3; k++) {
        const int p = app->NewPhase(kKindSolverModeRun);
        if (upstream) app->SetPhaseInputID(p, 0, upstream);
        upstream = app->GetPhaseID(p);
    }
    const int mux = app->NewPhase(kKindMultiplex);
    app->SetPhaseInputID(mux, 0, upstream);
    app->SetPhaseInputID(record, 0, app->GetPhaseID(mux));
    std::vector<int> serialColumns, parallelColumns;
    const std::vector<Result> serial = RunOn(0, serialColumns);
    ASSERT_EQ(serial.size(), 200u);
    for (int round = 0; round < 3; round++) {
        const std::vector<Result> parallel = RunOn(8, parallelColumns);
        ASSERT_EQ(parallel.size(), serial.size());
        for (size_t i = 0; i < serial.size(); i++) {
            EXPECT_EQ(parallel[i].pos.x, serial[i].pos.x) << i;
            EXPECT_EQ(parallel[i].solved, serial[i].solved) << i;
            EXPECT_EQ(parallel[i].error, serial[i].error) << i;
        }
        EXPECT_EQ(parallelColumns, serialColumns);
    }
}

// ---- A solver mode steering a solve ----

class TripodGraphTest : public ShotKitSceneTest {
protected:
    // A pan through far points: only a tripod solve can hold it. The graph
    // is Set Solver Mode (given mode) feeding a Solve phase, the root.
    int SolveWithMode(int mode, SolveCheck& check) {
        ShotKitOptions o;
        o.seed = 5;
        ShotCamera& cam = o.cameras[0];
        cam.last = 59;
        cam.path.kind = PathKind::Pan;
        cam.path.sweepDeg = 30;
        cam.lens.fovDeg = 40;
        cam.lens.lensMode = 1;
        o.points.count = 0;
        o.points.farCount = 40;
        o.seedFov = false;
        Build(o);
        const Pint camera = truth.cameras[0].object;
        app->activeObj = camera;
        const int m = app->NewPhase(kKindSolverModeRun);
        const int s = app->NewPhase(1);
        {
            auto p = Get(m);
            p->SetMainObj(camera);
            p->SetParI(0, mode);
        }
        app->SetPhaseInputID(s, 0, app->GetPhaseID(m));
        app->SetRootPhase(s);
        const int solved = Solve();
        check = SolveCheck();
        return solved && shotkit::CheckCameraSolve(*app, truth, 0, check) ? 1 : 0;
    }
    std::unique_ptr<Phase> Get(int i) { return std::unique_ptr<Phase>(app->GetPhase(i)); }
};

TEST_F(TripodGraphTest, ATripodModePhaseSolvesAPanTheDefaultModeCannot) {
    SolveCheck tripod, automatic;
    ASSERT_EQ(SolveWithMode(2, tripod), 1) << Log();
    EXPECT_TRUE(Log().find("Solved all phases from root.") != std::string::npos) << Log();
    EXPECT_EQ(tripod.missing, 0);
    EXPECT_LT(tripod.maxAngleDeg, 1e-3);
    EXPECT_LT(tripod.maxFovDeg, 1e-3);
    // The mode lived in the pipeline only.
    EXPECT_EQ(app->GetSolverMode(truth.cameras[0].object), 0);
    // Unchanged: the scene's own mode, Automatic.
    const int solved = SolveWithMode(-1, automatic);
    EXPECT_EQ(app->GetSolverMode(truth.cameras[0].object), 0);
    EXPECT_TRUE(!solved || automatic.missing > 0 || automatic.maxAngleDeg > 1.0) << Log();
}

}  // namespace
}  // namespace corvex::test
