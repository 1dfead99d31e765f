// The whole scene solve from trackers alone: shot-kit orbits of 200 frames /
// 80 points and 1000 frames / 2000 points, 0.5 px noise, lens field of view
// unknown, solved by CvxI::SolveScene (automatic start, growth, adjustments,
// write-back) on 1 and 8 threads. Each run reports the solve's own error
// (hpix) and its errors against the exact truth after the free similarity:
// camera centres (over the scene size), orientations and field of view. The
// table at the end also gives the speed-up from 1 to 8 threads.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "bench/bench_clock.h"
#include "engine/platform/parallel_server.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/solve_check.h"
#include "testsupport/synthetic_shot.h"

namespace {

using namespace corvex::shotkit;

// Times whole scene solves on synthetic orbit shots and measures each result against the known
// truth. Args picks the shot sizes and thread counts; for each, BM_SolveScene builds a scene,
// solves it, checks it and stores a Result under the key "frames threads", which Table uses to
// look up its rows. The number of points is not in the key, so each shot size needs its own frame
// count. The global task_server is swapped for the length of a benchmark.
struct Result {
    int ok = 0;
    double wall = 0, cpu = 0;
    SolveCheck check;
};

std::map<std::string, Result>& Results() {
    static std::map<std::string, Result> r;
    return r;
}

ShotKitOptions Shot(int frames, int points) {
    ShotKitOptions o = OrbitShot(frames, points, 0.5, 8);
    if (frames >= 1000) o.cameras[0].path.sweepDeg = 240;
    return o;
}

void BM_SolveScene(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0)), points = static_cast<int>(state.range(1));
    const int threads = static_cast<int>(state.range(2));
    ParallelServer* saved = task_server;
    // One thread means no pool at all: task_server is then null during the solve.
    std::unique_ptr<ParallelServer> pool(threads > 1 ? new ParallelServer(threads) : nullptr);
    task_server = pool.get();
    Result res;
    for (auto _ : state) {
        state.PauseTiming();
        ResetPrefs(0);
        auto app = std::make_unique<CvxI>(1);
        app->NewScene();
        ShotTruth truth;
        std::string err;
        if (!BuildSyntheticShot(*app, Shot(frames, points), truth, &err)) {
            state.SkipWithError(err.c_str());
            break;
        }
        app->solveCancel = 0;
        app->solvePhase = -1;
        state.ResumeTiming();
        // These clocks span the solve alone, while the benchmark's own timer also covers the
        // destruction of app at the end of the loop body.
        const double w0 = WallSeconds(), c0 = CpuSeconds();
        res.ok = app->SolveScene();
        res.wall = WallSeconds() - w0;
        res.cpu = CpuSeconds() - c0;
        state.PauseTiming();
        if (!res.ok || !CheckCameraSolve(*app, truth, 0, res.check)) state.SkipWithError("solve failed");
        // The timer must be running again here, since the next pass, or the end of the loop, stops
        // it.
        state.ResumeTiming();
    }
    // Put back before pool goes out of scope, or the global would point to a destroyed server.
    task_server = saved;
    state.counters["hpix"] = res.check.rmsHpix;
    state.counters["path_rel"] = res.check.sceneSize > 0 ? res.check.rmsCentre / res.check.sceneSize : 0;
    state.counters["angle_deg"] = res.check.maxAngleDeg;
    state.counters["fov_deg"] = res.check.maxFovDeg;
    state.counters["cpu_s"] = res.cpu;
    Results()[std::to_string(frames) + " " + std::to_string(threads)] = res;
}

void Args(benchmark::internal::Benchmark* b) {
    for (int t : {1, 8}) b->Args({200, 80, t});
    for (int t : {1, 8}) b->Args({1000, 2000, t});
    b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_SolveScene)->Apply(Args);

struct Table {
    ~Table() {
        auto& r = Results();
        if (r.empty()) return;
        std::printf("\n%-17s %7s | %9s %9s | %8s %12s %12s %10s %10s | %8s\n", "problem", "threads", "wall s",
                    "cpu s", "hpix", "path rms/sz", "path max/sz", "angle deg", "fov deg", "x 1 thr");
        // Fixed loops keep the rows in numeric order; the map sorts its keys as text, with "1000
        // 1" ahead of "200 1".
        for (int frames : {200, 1000})
            for (int t : {1, 8}) {
                const std::string k = std::to_string(frames) + " " + std::to_string(t);
                // Tested with count because operator[] would insert an empty result for a
                // combination that was not run.
                if (!r.count(k)) continue;
                const Result& a = r[k];
                const std::string one = std::to_string(frames) + " 1";
                // One-thread wall time over this row's: 12 s against 3 s gives 4, and the
                // one-thread row gives 1. Zero means there is nothing to compare with.
                const double speed = r.count(one) && a.wall > 0 ? r[one].wall / a.wall : 0;
                const double sz = a.check.sceneSize > 0 ? a.check.sceneSize : 1;
                // The point count is worked out from the frame count, so it has to match the pairs
                // in Args.
                std::printf("%5d fr %5d pt %7d | %9.3f %9.3f | %8.4f %12.3g %12.3g %10.4f %10.4f | %8.2f\n",
                            frames, frames == 200 ? 80 : 2000, t, a.wall, a.cpu, a.check.rmsHpix,
                            a.check.rmsCentre / sz, a.check.maxCentre / sz, a.check.maxAngleDeg,
                            a.check.maxFovDeg, speed);
            }
        std::printf(
            "path: camera-centre error against the truth after the free similarity, over the scene size.\n");
    }
} table;

}  // namespace
