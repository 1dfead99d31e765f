// The whole stereo solve: a shot-kit rig of 200 frames (0.065 apart, 1
// degree of vergence, 40 linked pairs, 0.3 px of noise, fields of view
// unknown, the distance channel Known) solved by CvxI::SolveScene from the
// stereo start on 1 and 8 threads. Each run reports the solve's error (hpix)
// and, after one similarity for both eyes, its errors against the truth:
// camera centres over the scene size, orientations, fields of view. The
// table also says whether the 8-thread solve equals the 1-thread one bit for
// bit, and the speed-up.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "engine/platform/parallel_server.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/stereo_rig.h"

namespace {

using namespace corvex::shotkit;

struct Result {
    int ok = 0;
    double wall = 0, cpu = 0, hpix = 0;
    StereoRigCheck check;
    std::vector<Transform> poses;  // both eyes' solved keys, frame by frame
};

// Built before the table below and so destroyed after it prints.
std::map<int, Result> results;
std::map<int, Result>& Results() { return results; }

void BM_StereoSolve(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0)), threads = static_cast<int>(state.range(1));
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
        if (!BuildStereoRig(*app, StereoRigShot(frames, 40, 0.3), truth, &err)) {
            state.SkipWithError(err.c_str());
            break;
        }
        app->solveCancel = 0;
        app->solvePhase = -1;
        state.ResumeTiming();
        const double w0 = WallSeconds(), c0 = CpuSeconds();
        res.ok = app->SolveScene();
        res.wall = WallSeconds() - w0;
        res.cpu = CpuSeconds() - c0;
        state.PauseTiming();
        if (!res.ok || !CheckStereoRigSolve(*app, truth, res.check)) state.SkipWithError("solve failed");
        res.hpix = app->GetSolverSceneError(truth.cameras[0].object);
        res.poses.clear();
        for (int e = 0; e < 2; e++)
            for (int f = 0; f < frames; f++) {
                Transform T;
                app->GetObjSolveTrans(truth.cameras[e].object, f, T);
                res.poses.push_back(T);
            }
        state.ResumeTiming();
    }
    task_server = saved;
    const double sz = res.check.sceneSize > 0 ? res.check.sceneSize : 1;
    state.counters["hpix"] = res.hpix;
    state.counters["centre_max_rel"] = res.check.maxCentre / sz;
    state.counters["angle_deg"] = res.check.maxAngleDeg;
    state.counters["fov_deg"] = std::max(res.check.maxFovDeg[0], res.check.maxFovDeg[1]);
    state.counters["cpu_s"] = res.cpu;
    Results()[threads] = res;
}

BENCHMARK(BM_StereoSolve)
    ->Args({200, 1})
    ->Args({200, 8})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

struct Table {
    ~Table() {
        auto& r = Results();
        if (r.empty()) return;
        std::printf("\n%-14s %7s | %9s %9s | %8s %12s %10s %10s | %8s %10s\n", "problem", "threads", "wall s",
                    "cpu s", "hpix", "centre max/sz", "angle deg", "fov deg", "x 1 thr", "same as 1");
        for (auto& [t, a] : r) {
            const double speed = r.count(1) && a.wall > 0 ? r[1].wall / a.wall : 0;
            const bool same =
                r.count(1) && r[1].poses.size() == a.poses.size() &&
                std::memcmp(r[1].poses.data(), a.poses.data(), a.poses.size() * sizeof(Transform)) == 0;
            const double sz = a.check.sceneSize > 0 ? a.check.sceneSize : 1;
            std::printf("stereo 200 fr %7d | %9.3f %9.3f | %8.4f %12.3g %10.4f %10.4f | %8.2f %10s\n", t,
                        a.wall, a.cpu, a.hpix, a.check.maxCentre / sz, a.check.maxAngleDeg,
                        std::max(a.check.maxFovDeg[0], a.check.maxFovDeg[1]), speed, same ? "yes" : "NO");
        }
        std::printf(
            "centre: largest camera-centre error of either eye after one similarity, over the scene size.\n");
    }
} table;

}  // namespace
