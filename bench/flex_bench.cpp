// The flex solver (SolveFlex) on the tests' known arc: a shot-kit orbit of
// 50 frames (1920 x 1080) with the arc drawn on every frame as a 12-point
// curve with 0.3 px noise, 32 way points from 6 rough seeds, on pools of 1
// and 8 workers. The solve runs on the calling thread whatever the pool
// (it belongs to the solve that calls it), so the two rows should agree;
// the counters carry the pixel error, the way points' largest distance from
// the true arc over the world size, and the accepted steps. A third row
// times the gathering before the steps. No outside
// library solves this problem, so there is no peer row.

#include <benchmark/benchmark.h>

#include <string>

#include "engine/prefs/prefs.h"
#include "engine/roto/flex_solver.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene.h"
#include "testsupport/flex_scene.h"
#include "testsupport/pool_scope.h"

namespace {

struct Bench {
    CvxI* app = nullptr;
    corvex::test::FlexScene scene;
    Bench() {
        ResetPrefs(0);
        app = new CvxI(1);
        app->NewScene();
        std::string err;
        if (!corvex::test::BuildFlexScene(*app, corvex::test::FlexSceneOptions{}, scene, &err))
            fprintf(stderr, "flex_bench: %s\n", err.c_str());
    }
};

Bench& TheBench() {
    static Bench b;
    return b;
}

// range(0) pool workers.
void BM_SolveFlex50Frames(benchmark::State& state) {
    Bench& b = TheBench();
    corvex::test::PoolScope pool(int(state.range(0)));
    // Each solve starts again from the seeds, so every iteration is the same
    // work; the way points it writes need no undo here.
    UndoSuspender quiet(b.app);
    for (auto _ : state) benchmark::DoNotOptimize(b.app->SolveFlex(b.scene.flex));
    double worst = 0;
    for (int k = 0; k < b.app->GetFlexNWay(b.scene.flex); k++)
        worst = std::max(worst, b.scene.arc.DistanceTo(b.app->GetFlexWay(b.scene.flex, k)));
    FlexSolver solver(b.app);
    solver.SetFlex(b.scene.flex);
    solver.Run();
    state.counters["hpix"] = b.app->GetFlexHPixError(b.scene.flex);
    state.counters["way/world"] = worst / b.scene.worldSize;
    state.counters["steps"] = solver.iterations;
    state.counters["observations"] = solver.imageCount;
}
BENCHMARK(BM_SolveFlex50Frames)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The gathering alone (cameras, lens, the curve sampled about once a pixel
// on every frame, the starting shape): the part of the solve that is not
// the Gauss-Newton steps.
void BM_SetFlex50Frames(benchmark::State& state) {
    Bench& b = TheBench();
    for (auto _ : state) {
        FlexSolver solver(b.app);
        solver.SetFlex(b.scene.flex);
        benchmark::DoNotOptimize(solver.P.data());
    }
}
BENCHMARK(BM_SetFlex50Frames)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
