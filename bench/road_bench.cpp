// The whole road of an automatic solve on 8 pool workers, on the rendered
// 200-frame 1920 x 1080 orbit of the automatic-tracking benchmark with 5 %
// of its features sliding over the scene (40 px along a path of their own:
// trails that fit no 3-D point): automatic track, first solve, more
// trackers added from the trails the solve explains, the tracker clean-up
// with the scene's settings, and the solve again. Each step's time, and the
// RMS error and the camera-path error against the truth after each solve.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/cube_clip.h"
#include "bench/rendered_frames.h"
#include "engine/api/builtin_config.h"
#include "engine/platform/cpu_features.h"
#include "engine/platform/timers.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/auto_track.h"
#include "testsupport/pool_scope.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/road.h"
#include "testsupport/solve_check.h"
#include "testsupport/synthetic_shot.h"

namespace {

using namespace corvex::shotkit;

constexpr int kFrames = 200;
constexpr int kWorkers = 8;

// 5 % of the features slide 40 px over the scene.
void Sliding(FootageOptions& fo) {
    fo.slidingFraction = 0.05;
    fo.slidePixels = 40;
}

RenderedOrbit& Shot() {
    static RenderedOrbit orbit("road_bench", kFrames, Sliding);
    return orbit;
}

int SlidingFeatures() {
    int n = 0;
    for (const FeatureTruth& ft : Shot().footage.features) n += ft.sliding;
    return n;
}

void Judge(benchmark::State& state, const char* when, const RoadSolve& s) {
    const std::string w = when;
    state.counters[w + " ok"] = s.run.ok;
    state.counters[w + " s"] = s.run.seconds;
    state.counters[w + " rms hpix"] = s.run.rmsHpix;
    state.counters[w + " frames"] = s.run.solvedFrames;
    state.counters[w + " trackers"] = s.trackers;
    state.counters[w + " on sliding"] = s.sliding;
    state.counters[w + " centre max"] = s.judged ? s.check.maxCentre / s.check.sceneSize : -1;
    state.counters[w + " fov err deg"] = s.judged ? s.check.maxFovDeg : -1;
    state.counters[w + " fov deg"] = s.fovDeg;
}

void BM_Road(benchmark::State& state) {
    corvex::test::PoolScope pool(kWorkers);
    RenderedOrbit& shot = Shot();
    RoadResult r;
    for (auto _ : state) {
        auto app = std::make_unique<CvxI>(1);
        app->NewScene();
        ShotTruth truth;
        std::string err;
        if (!OpenFootageOnly(*app, shot.options, shot.fo, shot.footage, truth, &err)) {
            state.SkipWithError(err.c_str());
            return;
        }
        r = RunRoad(*app, truth, shot.footage);
        app->FlushShots();
    }
    if (!r.track.Ok()) {
        state.SkipWithError("detection or linking did not finish");
        return;
    }
    state.counters["sliding features"] = SlidingFeatures();
    state.counters["track s"] = r.track.totalSeconds;
    state.counters["more s"] = r.moreSeconds;
    state.counters["more usable"] = r.usable;
    state.counters["more trackers"] = r.added;
    state.counters["cleanup s"] = r.cleanupSeconds;
    state.counters["cleanup deleted"] = r.deleted;
    state.counters["floor px"] = r.floorPixels;
    Judge(state, "first", r.first);
    Judge(state, "final", r.final);
    std::printf("clean-up report:\n%s", r.report.c_str());
}

BENCHMARK(BM_Road)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The same road on the hand-held cube clip, whose truth is only its field of
// view.
void BM_CubeRoad(benchmark::State& state) {
    corvex::test::PoolScope pool(kWorkers);
    if (!Cube().ok) {
        state.SkipWithError("the cube clip is missing (./dev bench installs visp-images-data)");
        return;
    }
    RoadResult r;
    for (auto _ : state) {
        auto app = std::make_unique<CvxI>(1);
        app->NewScene();
        std::string err;
        if (!OpenSequenceShot(*app, Cube().folder + "/image0000.bmp", &err)) {
            state.SkipWithError(err.c_str());
            return;
        }
        r = RunRoad(*app, 0);
        app->FlushShots();
    }
    if (!r.track.Ok()) {
        state.SkipWithError("detection or linking did not finish");
        return;
    }
    state.counters["track s"] = r.track.totalSeconds;
    state.counters["more trackers"] = r.added;
    state.counters["cleanup deleted"] = r.deleted;
    Judge(state, "first", r.first);
    Judge(state, "final", r.final);
    state.counters["fov file deg"] = kCubeFovDeg;
    std::printf("clean-up report (cube):\n%s", r.report.c_str());
}

BENCHMARK(BM_CubeRoad)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    CheckCPUFeatures();
    ResetPrefs(0);
    LoadBuiltinConfig();
    benchmark::AddCustomContext("shot", "the automatic-tracking benchmark's orbit (200 rendered 1920x1080 frames, "
                                        "200 dark or bright spots, lens distortion 0.03, noise 0.5 levels) with "
                                        "5 % of the features sliding 40 px over the scene");
    benchmark::AddCustomContext("road", "on 8 workers: AutoTrack, SolveScene, more trackers from the free "
                                        "trails, the tracker clean-up with the factory settings, SolveScene "
                                        "again; centre max: the largest camera-centre error after the free "
                                        "similarity, as a share of the scene size");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
