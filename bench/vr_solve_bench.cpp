// The whole scene solve of a 360-degree camera from trackers alone: the shot
// kit's walk through a room, 200 frames and 100 points on the room's faces,
// 0.5 px noise, solved by CvxI::SolveScene (automatic start, growth,
// adjustments, write-back) on 1 and 8 threads. Each run reports the solve's
// own error (hpix, along the equator), the error of the true solution on the
// same samples, and the errors against the truth after the free similarity:
// camera centres (over the scene size), orientations and points.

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
#include "testsupport/vr_shot.h"

namespace {

using namespace corvex::shotkit;

struct Result {
    int ok = 0;
    double wall = 0, cpu = 0, floor = 0;
    SolveCheck check;
};

std::map<int, Result>& Results() {
    static std::map<int, Result> r;
    return r;
}

constexpr int kFrames = 200, kPoints = 100;

void BM_VRSolveScene(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    ParallelServer* saved = task_server;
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
        if (!BuildVRShot(*app, VRWalkShot(kFrames, kPoints, 0.5, 9), truth, &err)) {
            state.SkipWithError(err.c_str());
            break;
        }
        res.floor = VRNoiseFloor(truth, 0);
        app->solveCancel = 0;
        app->solvePhase = -1;
        state.ResumeTiming();
        const double w0 = WallSeconds(), c0 = CpuSeconds();
        res.ok = app->SolveScene();
        res.wall = WallSeconds() - w0;
        res.cpu = CpuSeconds() - c0;
        state.PauseTiming();
        if (!res.ok || !CheckCameraSolve(*app, truth, 0, res.check)) state.SkipWithError("solve failed");
        state.ResumeTiming();
    }
    task_server = saved;
    state.counters["hpix"] = res.check.rmsHpix;
    state.counters["floor_hpix"] = res.floor;
    state.counters["path_rel"] = res.check.sceneSize > 0 ? res.check.rmsCentre / res.check.sceneSize : 0;
    state.counters["angle_deg"] = res.check.maxAngleDeg;
    state.counters["cpu_s"] = res.cpu;
    Results()[threads] = res;
}
BENCHMARK(BM_VRSolveScene)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Table {
    ~Table() {
        auto& r = Results();
        if (r.empty()) return;
        std::printf("\n%-17s %7s | %9s %9s | %8s %8s %12s %12s %10s %12s | %8s\n", "problem", "threads",
                    "wall s", "cpu s", "hpix", "floor", "path rms/sz", "path max/sz", "angle deg",
                    "point max/sz", "x 1 thr");
        for (int t : {1, 8}) {
            if (!r.count(t)) continue;
            const Result& a = r[t];
            const double speed = r.count(1) && a.wall > 0 ? r[1].wall / a.wall : 0;
            const double sz = a.check.sceneSize > 0 ? a.check.sceneSize : 1;
            std::printf(
                "360 %4d fr %3d pt %7d | %9.3f %9.3f | %8.4f %8.4f %12.3g %12.3g %10.4f %12.3g | %8.2f\n",
                kFrames, kPoints, t, a.wall, a.cpu, a.check.rmsHpix, a.floor, a.check.rmsCentre / sz,
                a.check.maxCentre / sz, a.check.maxAngleDeg, a.check.maxPoint / sz, speed);
        }
        std::printf(
            "hpix: the solve's RMS angle error in pixels along the equator; floor: the true solution's.\n");
        std::printf(
            "path and points: errors against the truth after the free similarity, over the scene size.\n");
    }
} table;

}  // namespace
