// The host interface's one call, CorvexLib::trackFrameRange, on 1 and 8 pool
// workers: the rendered 200-frame 1920 x 1080 orbit of the automatic-tracking
// benchmark and the cube clip, their frames handed over through the frame
// callback from memory as a host holds them. The time of each stage (from
// the stage texts), the solve's RMS error, and for the orbit the camera-path
// error against the truth. The cube clip's camera stands still while a hand
// moves things on the desk: with the lens unknown the run refuses, a camera
// that never turns telling no lens, and the row times the refusal.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/cube_clip.h"
#include "bench/rendered_frames.h"
#include "engine/api/corvexlib.h"
#include "engine/platform/cpu_features.h"
#include "engine/platform/timers.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/auto_track.h"
#include "testsupport/host_frames.h"
#include "testsupport/pool_scope.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/synthetic_shot.h"

namespace {

using namespace corvex::shotkit;

constexpr int kFrames = 200;

RenderedOrbit& Shot() {
    static RenderedOrbit orbit("track_frame_range_bench", kFrames);
    return orbit;
}

// One run on the frames, the stages timed into counters.
std::optional<CorvexLib::Solve> Run(benchmark::State& state, HostFrames& frames, int count) {
    CorvexLib::FrameCallback callback = frames.Callback();
    CorvexLib::Config config;
    config.moreTrackersCount = 500;
    CorvexLib::Callbacks callbacks;
    std::vector<std::pair<std::string, double>> stages;
    uTimer clock;
    clock.Start();
    callbacks.stageDescription = [&](const std::string& s) { stages.push_back({s, clock.Read()}); };
    std::string refusal;
    callbacks.errorReporting = [&](CorvexLib::ErrorCode, const std::string& text) { refusal = text; };
    std::optional<CorvexLib::Solve> solve;
    for (auto _ : state) {
        stages.clear();
        clock.Start();
        solve = CorvexLib::trackFrameRange(frames.Video(), callback, config, 0, count - 1, {}, callbacks);
    }
    const double total = clock.Read();
    for (size_t k = 0; k < stages.size(); k++) {
        const double end = k + 1 < stages.size() ? stages[k + 1].second : total;
        state.counters[stages[k].first + " s"] = end - stages[k].second;
    }
    // A refusal is a result too: its time stays, ok 0, and why is printed
    // (the cube clip's still camera cannot tell its lens).
    if (!solve) {
        state.counters["ok"] = 0;
        state.SetLabel("refused");
        std::printf("refused: %s\n", refusal.c_str());
        return solve;
    }
    const CorvexLib::SolveMetrics& m = solve->metrics;
    state.counters["ok"] = solve->wasSuccess();
    state.counters["poses"] = double(solve->cameraPath.size());
    state.counters["rms px"] = m.rmsError;
    state.counters["peeled"] = m.peeledTrackers;
    state.counters["added"] = m.addedTrackers;
    state.counters["cleaned"] = m.cleanedTrackers;
    state.counters["focal mm"] = solve->averageFocalLengthMM();
    state.SetItemsProcessed(state.iterations() * count);
    return solve;
}

void BM_TrackFrameRangeOrbit(benchmark::State& state) {
    corvex::test::PoolScope pool(int(state.range(0)) > 1 ? int(state.range(0)) : 0);
    RenderedOrbit& o = Shot();
    HostFrames frames = FramesOfGrey(o.footage.width, o.footage.height, o.grey);
    const std::optional<CorvexLib::Solve> solve = Run(state, frames, kFrames);
    if (solve) state.counters["centre max"] = HostSolveCentreError(*solve, o.truth);
}

BENCHMARK(BM_TrackFrameRangeOrbit)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

void BM_TrackFrameRangeCube(benchmark::State& state) {
    corvex::test::PoolScope pool(int(state.range(0)) > 1 ? int(state.range(0)) : 0);
    if (!Cube().ok) {
        state.SkipWithError("the cube clip is missing (./dev bench installs visp-images-data)");
        return;
    }
    HostFrames frames = FramesOfGrey(Cube().width, Cube().height, Cube().grey);
    Run(state, frames, kCubeFrames);
}

BENCHMARK(BM_TrackFrameRangeCube)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    CheckCPUFeatures();
    auto instance = CorvexLib::CorvexInstance::instance();
    if (!instance || !instance->started()) {
        std::fprintf(stderr, "track_frame_range_bench: the engine instance did not start\n");
        return 1;
    }
    benchmark::AddCustomContext("orbit",
                                "the automatic-tracking benchmark's orbit: 200 rendered 1920x1080 grey "
                                "frames, 200 dark or bright spots, lens distortion 0.03, noise 0.5 "
                                "levels; frames handed over from memory through the frame callback");
    benchmark::AddCustomContext("run",
                                "trackFrameRange with the factory configuration and 500 more trackers; "
                                "stage counters: seconds from each stage text to the next; centre max: "
                                "the largest camera-centre error after the free similarity, as a share "
                                "of the scene size");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
