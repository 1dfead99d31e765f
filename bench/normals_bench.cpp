// Filling the normal equations of a bundle step: a 500-frame shot with 300
// tracked points, on pools of 1 and 8 workers. The figure to read is the
// ratio of the two times (the 8-worker fill should be at least 4x faster).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include "engine/phases/phase.h"
#include "engine/phases/regular_phases.h"
#include "engine/platform/parallel_server.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/crank.h"
#include "testsupport/synthetic_shot.h"

namespace {

using namespace corvex::shotkit;

ParallelServer* Pool(int threads) {
    static std::unique_ptr<ParallelServer> pools[17];
    auto& p = pools[threads];
    if (!p) p = std::make_unique<ParallelServer>(threads);
    return p.get();
}

// The solve model of the shot at its true poses, laid out for a pool of 8.
struct Solve {
    std::unique_ptr<CvxI> app;
    std::unique_ptr<Phase> phase;
    std::unique_ptr<Crank> crank;

    Solve() {
        ResetPrefs(0);
        app = std::make_unique<CvxI>(1);
        app->NewScene();
        ShotKitOptions o;
        o.seed = 3;
        o.cameras[0].last = 499;
        o.cameras[0].path.sweepDeg = 60;
        o.cameras[0].lens.lensMode = 1;
        o.cameras[0].lens.distort = 0.02;
        o.points.count = 300;
        ShotTruth truth;
        BuildSyntheticShot(*app, o, truth);
        phase.reset(NewPassThru(app.get()));
        crank = std::make_unique<Crank>(phase.get(), &app->solveCancel);
        Crank& c = *crank;
        for (const CameraTruth& ct : truth.cameras) {
            ObjTrace* cam = c.object[ct.object];
            cam->lens->find_quadratic = 1;
            for (int f = 0; f < cam->nframe; f++) {
                cam->SetCamValid(f, 1);
                cam->lens->SetLensValid(f, 1);
                const int real = cam->realFrame[f];
                cam->SetPathFromTransform(f, ct.pose[real]);
                cam->lens->sclrat[f] = 1 / std::tan(ct.fov[real] / 2);
            }
            cam->partialMultiplier = 1;
            for (PtTrace* t : cam->pt) {
                t->valid = t->live_cnt > 0;
                for (const TrackerTruth& tt : truth.trackers)
                    if (tt.tracker == t->tk) SetV3(t->pos, tt.pos);
            }
        }
        ParallelServer* saved = task_server;
        task_server = Pool(8);
        c.SetupBundle();
        task_server = saved;
    }
};

Solve& TheSolve() {
    static Solve s;
    return s;
}

// Seconds of one fill on a pool of the given size (the best of three).
double FillSeconds(Crank& c, int threads) {
    ParallelServer* saved = task_server;
    task_server = Pool(threads);
    double best = 1e30;
    for (int k = 0; k < 3; k++) {
        auto t0 = std::chrono::steady_clock::now();
        c.ZeroBundle();
        c.ParallelPartials();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    task_server = saved;
    return best;
}

void BM_FillNormalEquations(benchmark::State& state) {
    Crank& c = *TheSolve().crank;
    const int threads = static_cast<int>(state.range(0));
    for (int n = 0; n < c.nlens; n++) c.lens[n]->MakePartiaLens();
    ParallelServer* saved = task_server;
    task_server = Pool(threads);
    for (auto _ : state) {
        c.ZeroBundle();
        c.ParallelPartials();
        benchmark::DoNotOptimize(c.reducedRhs.data[0]);
    }
    task_server = saved;
    // The figure to read: how many times faster than one worker.
    if (threads > 1) state.counters["speedup_vs_1"] = FillSeconds(c, 1) / FillSeconds(c, threads);
    for (int n = 0; n < c.nlens; n++) c.lens[n]->DropPartiaLens();
    state.counters["blocks"] = c.nblk;
    state.counters["points"] = c.colL / 3;
}
BENCHMARK(BM_FillNormalEquations)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
