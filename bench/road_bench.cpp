// The whole road of an automatic solve as the host takes it
// (CorvexLib::trackFrameRange, the factory configuration and 500 more
// trackers) on 8 pool workers, on the rendered 200-frame 1920 x 1080 orbit
// of the automatic-tracking benchmark with 5 % of its features sliding over
// the scene (40 px along a path of their own: trails that fit no 3-D point)
// and on the hand-held cube clip. Each stage's time, the RMS error the run
// reports and the one over the trackers the camera returned was solved
// from, and the camera-path error against the truth.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/cube_clip.h"
#include "bench/rendered_frames.h"
#include "engine/api/corvexlib.h"
#include "engine/autotrack/blip.h"
#include "engine/platform/cpu_features.h"
#include "engine/platform/timers.h"
#include "engine/prefs/config_db.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene.h"
#include "testsupport/auto_track.h"
#include "testsupport/host_frames.h"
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

void Judge(benchmark::State& state, const RoadResult& r) {
    state.counters["ok"] = r.Ok();
    state.counters["s"] = r.seconds;
    for (const auto& [stage, seconds] : r.stages) state.counters[stage + " s"] = seconds;
    if (!r.Ok())
        for (const std::string& e : r.errors) std::fprintf(stderr, "road failed: %s\n", e.c_str());
    if (!r.Ok() && std::getenv("ROAD_LOG"))
        for (const std::string& e : r.log) std::fprintf(stderr, "  %s\n", e.c_str());
    if (!r.solve) return;
    const CorvexLib::SolveMetrics& m = r.solve->metrics;
    state.counters["peeled"] = m.peeledTrackers;
    state.counters["added"] = m.addedTrackers;
    state.counters["cleaned"] = m.cleanedTrackers;
    state.counters["rms px"] = m.rmsError;
    state.counters["solved rms px"] = r.solvedRmsPixels;
    state.counters["frames"] = r.solvedFrames;
    state.counters["trackers"] = r.trackers;
    state.counters["zwt"] = r.zeroWeighted;
    state.counters["fov deg"] = r.fovDeg;
    double worst = 0;
    for (double d : FrameRotationsDeg(*r.solve, 0, r.solvedFrames - 1)) worst = std::max(worst, d);
    state.counters["rot step max deg"] = worst;
    std::printf("clean-up report:\n%s\n", r.report.c_str());
}

void BM_Road(benchmark::State& state) {
    corvex::test::PoolScope pool(kWorkers);
    RenderedOrbit& shot = Shot();
    HostFrames frames = FramesOfGrey(shot.footage.width, shot.footage.height, shot.grey);
    RoadResult r;
    for (auto _ : state) r = RunRoad(frames, RoadConfig(), &shot.truth, &shot.footage);
    state.counters["sliding features"] = SlidingFeatures();
    Judge(state, r);
    state.counters["on sliding"] = r.sliding;
    state.counters["on features"] = r.onFeatures;
    state.counters["centre max"] = r.judged ? r.check.maxCentre / r.check.sceneSize : -1;
    state.counters["host centre max"] = r.solve ? HostSolveCentreError(*r.solve, shot.truth) : -1;
    state.counters["angle max deg"] = r.judged ? r.check.maxAngleDeg : -1;
    state.counters["fov err deg"] = r.judged ? r.check.maxFovDeg : -1;
}

BENCHMARK(BM_Road)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The same orbit over the kit's textured ground (the background texture
// moves as the far field does), without sliding features.
void Textured(FootageOptions& fo) { fo.backgroundContrast = 0.15; }

RenderedOrbit& TexturedShot() {
    static RenderedOrbit orbit("road_bench", kFrames, Textured);
    return orbit;
}

// The road test's textured orbit: 120 frames at 960 x 540.
void TexturedHalf(FootageOptions& fo) {
    Textured(fo);
    fo.width = 960;
    fo.height = 540;
}

RenderedOrbit& TexturedHalfShot() {
    static RenderedOrbit orbit("road_bench", 120, TexturedHalf);
    return orbit;
}

void BM_RoadTextured(benchmark::State& state) {
    corvex::test::PoolScope pool(kWorkers);
    RenderedOrbit& shot = TexturedShot();
    HostFrames frames = FramesOfGrey(shot.footage.width, shot.footage.height, shot.grey);
    CorvexLib::Config config = RoadConfig();
    config.cleanupTrackers = state.range(0) != 0;
    RoadResult r;
    for (auto _ : state) r = RunRoad(frames, config, &shot.truth, &shot.footage);
    Judge(state, r);
    state.counters["centre max"] = r.solve ? HostSolveCentreError(*r.solve, shot.truth) : -1;
    state.counters["on features"] = r.onFeatures;
}

BENCHMARK(BM_RoadTextured)
    ->ArgName("clean-up")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The textured orbit's tracking half as the engine's own steps run it
// (AutoTrack with "Normal Motion"): how the links follow the rendered spots,
// step by step, and what peeling makes of them.
void BM_TexturedStages(benchmark::State& state) {
    corvex::test::PoolScope pool(kWorkers);
    RenderedOrbit& shot = state.range(0) == 960 ? TexturedHalfShot() : TexturedShot();
    auto app = std::make_unique<CvxI>(1);
    AutoTrackResult tr;
    ShotTruth truth;
    for (auto _ : state) {
        app = std::make_unique<CvxI>(1);
        app->NewScene();
        std::string err;
        if (!OpenFootageOnly(*app, shot.options, shot.fo, shot.footage, truth, &err)) {
            state.SkipWithError(err.c_str());
            return;
        }
        tr = AutoTrack(*app, truth.cameras[0].object);
    }
    if (!tr.Ok()) {
        state.SkipWithError("detection or linking did not finish");
        return;
    }
    const SpotLinkStats s = SpotLinks(*app, 0, shot.footage, tr.first, tr.last);
    const TrackerMatch match = MatchTrackers(*app, tr.trackers, shot.footage);
    state.counters["blips mean"] = s.blipsPerFrame;
    state.counters["spot right"] = s.RightShare();
    state.counters["spot wrong"] = s.WrongShare();
    state.counters["spot unlinked"] = s.UnlinkedShare();
    state.counters["trails 12"] = s.trails12;
    state.counters["peeled"] = double(tr.trackers.size());
    state.counters["on features"] = match.matched;
    state.counters["floor px"] = match.rmsPixels;
    state.counters["off 2px"] = double(match.far);
    state.counters["link s"] = tr.linkSeconds;
    std::printf("textured orbit: %s\n", s.Line().c_str());
    app->FlushShots();
}

BENCHMARK(BM_TexturedStages)
    ->ArgName("width")
    ->Arg(1920)
    ->Arg(960)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The same road on the hand-held cube clip, whose truth is only its field of
// view: with the lens unknown and with it known.
void BM_CubeRoad(benchmark::State& state) {
    corvex::test::PoolScope pool(kWorkers);
    if (!Cube().ok) {
        state.SkipWithError("the cube clip is missing (./dev bench installs visp-images-data)");
        return;
    }
    HostFrames frames = FramesOfGrey(Cube().width, Cube().height, Cube().grey);
    CorvexLib::Config config = RoadConfig();
    CorvexLib::VideoProperties video = frames.Video();
    if (state.range(0)) KnownLens(kCubeFocalPixels, video, config);
    RoadResult r;
    for (auto _ : state) r = RunRoad(frames, config, nullptr, nullptr, &video);
    Judge(state, r);
    state.counters["fov file deg"] = kCubeFovDeg;
}

BENCHMARK(BM_CubeRoad)
    ->ArgName("lens known")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The tracking half on the cube clip stage by stage, as the engine's own
// steps run it (AutoTrack with "Normal Motion"): blips per frame, the share
// of each frame's blips linked to the previous frame, the frames where that
// share drops under 0.6 (trails break there), and what peeling keeps.
void BM_CubeStages(benchmark::State& state) {
    corvex::test::PoolScope pool(kWorkers);
    if (!Cube().ok) {
        state.SkipWithError("the cube clip is missing (./dev bench installs visp-images-data)");
        return;
    }
    auto app = std::make_unique<CvxI>(1);
    AutoTrackResult tr;
    for (auto _ : state) {
        app = std::make_unique<CvxI>(1);
        const Pint cam = app->NewScene();
        std::string err;
        if (!OpenSequenceShot(*app, Cube().folder + "/image0000.bmp", &err)) {
            state.SkipWithError(err.c_str());
            return;
        }
        {
            UndoSuspender quiet(app.get());
            app->SetObjCoCoName(cam, ConfigCode("ccf1"));
        }
        tr = AutoTrack(*app, cam);
    }
    if (!tr.Ok()) {
        state.SkipWithError("detection or linking did not finish");
        return;
    }
    double blips = 0, linked = 0, nearShare = 0;
    int fewest = 1 << 30, most = 0, breaks = 0;
    std::string breakFrames;
    const double px = 2.0 / app->GetWidth(0);
    for (int f = tr.first; f <= tr.last; f++) {
        const int n = app->NBlip(0, f);
        int previous = 0, near = 0;
        for (int i = 0; i < n; i++) {
            Blip b;
            if (!app->GetBlip(0, f, i, b) || b.type < 0) continue;
            previous += b.previous >= 0;
            // A blip of the same kind within a pixel on the frame before: the
            // image hardly moves, so that is where its link would be.
            for (int j = 0; f > tr.first && j < app->NBlip(0, f - 1); j++) {
                Blip a;
                if (app->GetBlip(0, f - 1, j, a) && a.type == b.type &&
                    std::hypot(a.uv.x - b.uv.x, (a.uv.y - b.uv.y) * 0.75) < px) {
                    near++;
                    break;
                }
            }
        }
        blips += n;
        fewest = std::min(fewest, n), most = std::max(most, n);
        const double share = n ? double(previous) / n : 0;
        if (f > tr.first) linked += share, nearShare += n ? double(near) / n : 0.0;
        if (f > tr.first && share < 0.6) {
            breaks++;
            char text[64];
            std::snprintf(text, sizeof text, " %d (linked %.2f, a blip within 1 px %.2f)", f, share,
                          n ? double(near) / n : 0.0);
            breakFrames += text;
        }
    }
    std::vector<int> lengths;
    std::map<int, int> starts;
    for (TkInt t : tr.trackers) {
        int first = -1, last = -1;
        for (int f = tr.first; f <= tr.last; f++)
            if (app->HasTrackerKey(t, f)) last = f, first = first < 0 ? f : first;
        lengths.push_back(last - first + 1);
        if (first > tr.first) starts[first]++;
    }
    std::sort(lengths.begin(), lengths.end());
    int crowded = 0, at = -1;
    for (const auto& [f, n] : starts)
        if (n > crowded) crowded = n, at = f;
    const int frames = tr.Frames();
    state.counters["blips mean"] = blips / frames;
    state.counters["blips min"] = fewest;
    state.counters["blips max"] = most;
    state.counters["linked share"] = linked / std::max(frames - 1, 1);
    state.counters["within 1 px share"] = nearShare / std::max(frames - 1, 1);
    state.counters["break frames"] = breaks;
    state.counters["peeled"] = double(tr.trackers.size());
    state.counters["trail median"] = lengths.empty() ? 0 : lengths[lengths.size() / 2];
    state.counters["most starts"] = crowded;
    state.counters["most starts at"] = at;
    std::string crowds;
    for (const auto& [f, n] : starts)
        if (n >= 5) crowds += " " + std::to_string(f) + " (" + std::to_string(n) + ")";
    std::printf(
        "cube: frames where under 0.6 of the blips link back:%s; frames where 5 or more trackers start:%s\n",
        breakFrames.c_str(), crowds.c_str());
    app->FlushShots();
}

BENCHMARK(BM_CubeStages)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    CheckCPUFeatures();
    auto instance = CorvexLib::CorvexInstance::instance();
    if (!instance || !instance->started()) {
        std::fprintf(stderr, "road_bench: the engine instance did not start\n");
        return 1;
    }
    benchmark::AddCustomContext("shot",
                                "the automatic-tracking benchmark's orbit (200 rendered 1920x1080 frames, "
                                "200 dark or bright spots, lens distortion 0.03, noise 0.5 levels) with "
                                "5 % of the features sliding 40 px over the scene");
    benchmark::AddCustomContext("road",
                                "on 8 workers: trackFrameRange with the factory configuration and 500 "
                                "more trackers (track, solve, more trackers, clean-up, refine); centre "
                                "max: the largest camera-centre error after the free similarity, as a "
                                "share of the scene size; rot step max: the largest frame-to-frame "
                                "camera rotation");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
