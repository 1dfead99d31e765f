// The whole stereo solve: a shot-kit rig of 200 frames (0.065 apart, 1
// degree of vergence, 40 linked pairs, 0.3 px of noise, fields of view
// unknown, the distance channel Known) solved by CvxI::SolveScene from the
// stereo start on 1 and 8 threads. Each run reports the solve's error (hpix)
// and, after one similarity for both eyes, its errors against the truth:
// camera centres over the scene size, orientations, fields of view. The
// table also says whether the 8-thread solve equals the 1-thread one bit for
// bit, and the speed-up.
//
// The stereo start alone on the same rig, scored on frames 0 .. 19: its time
// on 1 and 8 threads, what it picks against the truth, and its best figure of
// merit for each field of view of its table, with the two lenses solved apart
// and held identical (the merit cannot tell them apart on this rig).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "engine/phases/regular_phases.h"
#include "engine/platform/parallel_server.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/driver/dual_cranker.h"
#include "engine/solver/driver/lens_trace.h"
#include "engine/solver/driver/obj_trace.h"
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

constexpr double kDeg = M_PI / 180;

// A 20-frame rig in a fresh scene, its start scored on frames 0 .. 19.
std::unique_ptr<CvxI> StartRig(double identicalWeight, ShotTruth& truth) {
    ResetPrefs(0);
    auto app = std::make_unique<CvxI>(1);
    app->NewScene();
    StereoRigOptions rig = StereoRigShot(20, 40, 0.3);
    rig.identicalFovWeight = identicalWeight;
    if (!BuildStereoRig(*app, rig, truth)) return nullptr;
    const Pint cam0 = truth.cameras[0].object;
    app->SetSolverStartAuto(cam0, 0);
    app->SetSolverEndAuto(cam0, 0);
    app->SetSolverStartFrame(cam0, 0);
    app->SetSolverEndFrame(cam0, 19);
    app->solveCancel = 0;
    return app;
}

struct StartResult {
    double wall = 0;
    double six[6] = {};
    double fovDeg = 0;
};
std::map<int, StartResult> startResults;
// Field of view (degrees) -> best merit with the lenses solved apart, held identical.
std::map<double, std::pair<double, double>> meritCurve;

void MeritCurve() {
    for (int identical = 0; identical < 2; identical++) {
        ShotTruth truth;
        std::unique_ptr<CvxI> app = StartRig(identical, truth);
        if (!app) return;
        std::unique_ptr<Phase> phase(NewPassThru(app.get()));
        Crank crank(phase.get(), &app->solveCancel);
        const int left = truth.cameras[0].object;
        DualCranker dc;
        if (!dc.Build(&crank, left) ||
            !crank.DualFrameSelect(left, dc.rightObj, dc.startFrame, dc.endFrame) || !dc.BuildLens() ||
            !dc.BuildPnts())
            return;
        const std::vector<double> table = dc.fovList;
        for (double fov : table) {
            dc.fovList = {fov};
            dc.BuildChoices();
            DualConfig best;
            const double fom = dc.DualSearch(best);
            (identical ? meritCurve[fov].second : meritCurve[fov].first) = fom;
        }
    }
}

void BM_StereoStart(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    ParallelServer* saved = task_server;
    std::unique_ptr<ParallelServer> pool(threads > 1 ? new ParallelServer(threads) : nullptr);
    task_server = pool.get();
    StartResult res;
    for (auto _ : state) {
        state.PauseTiming();
        ShotTruth truth;
        std::unique_ptr<CvxI> app = StartRig(0, truth);
        if (!app) {
            state.SkipWithError("rig failed");
            break;
        }
        std::unique_ptr<Phase> phase(NewPassThru(app.get()));
        auto crank = std::make_unique<Crank>(phase.get(), &app->solveCancel);
        const int left = truth.cameras[0].object, right = truth.cameras[1].object;
        state.ResumeTiming();
        const double w0 = WallSeconds();
        const int ok = crank->DualStart(left);
        res.wall = WallSeconds() - w0;
        state.PauseTiming();
        if (!ok) {
            state.SkipWithError("start failed");
            break;
        }
        ObjTrace* L = crank->object[left];
        const int s = L->lens->FindReal(phase->GetSolverStartFrame(left));
        L->GetStereoActuals(crank->object[right], s, res.six);
        res.fovDeg = 2 * std::atan(1 / (L->lens->gscl * L->lens->sclrat[s])) / kDeg;
        crank.reset();
        state.ResumeTiming();
    }
    if (threads > 1 && meritCurve.empty()) MeritCurve();
    task_server = saved;
    state.counters["dir_deg"] = res.six[1] / kDeg;
    state.counters["elev_deg"] = res.six[2] / kDeg;
    state.counters["fov_deg"] = res.fovDeg;
    startResults[threads] = res;
}

BENCHMARK(BM_StereoStart)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

struct StartTable {
    ~StartTable() {
        if (startResults.empty()) return;
        std::printf("\n%-22s %7s | %9s | %9s %9s %9s %9s\n", "stereo start", "threads", "wall s", "dir deg",
                    "elev deg", "verg deg", "fov deg");
        for (auto& [t, a] : startResults)
            std::printf("%-22s %7d | %9.3f | %9.3f %9.3f %9.3f %9.1f\n", "20 fr, scored 0..19", t, a.wall,
                        a.six[1] / kDeg, a.six[2] / kDeg, a.six[3] / kDeg, a.fovDeg);
        std::printf("truth: direction 0, elevation 0, vergence 1, field of view 60 degrees.\n");
        if (meritCurve.empty()) return;
        std::printf("\n%-10s | %16s %16s\n", "fov deg", "merit apart", "merit identical");
        for (auto& [fov, m] : meritCurve) std::printf("%10.0f | %16.6e %16.6e\n", fov, m.first, m.second);
        std::printf(
            "merit: the start's best root mean square error (normalised) over its grid for that field\n"
            "of view, 0.3 px of noise; the lenses solved apart (ratio free) or held identical.\n");
    }
} startTable;

}  // namespace
