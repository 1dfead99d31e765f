// The whole automatic track of a 200-frame 1920 x 1080 orbit rendered here
// with the footage kit (TrackedOrbitShot: 200 points drawn as dark or bright
// spots through a classic distorting lens, exact truth kept), on 1 and on 8
// pool workers: the object's configuration applied, detection, linking,
// peeling into trackers (the stand-in of testsupport/auto_track.h), then the
// whole-scene solve of those trackers alone; once with the frames read from
// their files while the clock runs, once with them cached before it starts.
// Beside it OpenCV's KLT tracks of the same frames (goodFeaturesToTrack +
// calcOpticalFlowPyrLK frame to frame on pyramids built once a frame, with
// OpenCV's forward-backward check, detected afresh when fewer than half
// remain), each track of 12 frames or
// more made a tracker and solved by the same engine solve. Items per second
// are frames per second of tracking alone; the solve's time, RMS error and
// camera-path error against the truth are counters, and so is the precision
// of each stage (detected blips, tracker keys, tracked positions). The same
// two on the hand-held "cube" clip of Debian's visp-images-data, whose solved
// field of view is set beside the one its intrinsics give, and on the orbit
// drawn as textured patches (clean texture) for precision.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/cube_clip.h"
#include "bench/paired_ratios.h"
#include "bench/rendered_frames.h"
#include "bench/tracker_dump.h"
#include "engine/api/builtin_config.h"
#include "engine/autotrack/blip.h"
#include "engine/autotrack/blip_access.h"
#include "engine/images/img_buffer.h"
#include "engine/images/still_images.h"
#include "engine/platform/cpu_features.h"
#include "engine/platform/parallel_server.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_from_track.h"
#include "testsupport/auto_track.h"
#include "testsupport/pool_scope.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/solve_check.h"
#include "testsupport/synthetic_shot.h"

#if CORVEX_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#endif

namespace {

using namespace corvex::shotkit;

constexpr int kFrames = 200;

// The footage, rendered once per run into a temporary folder (removed at
// exit), and the same frames in memory as grey bytes for the peer.
RenderedOrbit& Shot() {
    static RenderedOrbit orbit("auto_track_bench", kFrames);
    return orbit;
}

// The same orbit with every point drawn as a textured patch (a disc of its
// own smooth texture that moves with the point's projection, neither scaled
// nor turned): clean texture, where a tracker sits at a fixed offset from the
// point it follows, so its precision is its scatter about that offset.
void PatchLook(FootageOptions& fo) { fo.look = FeatureLook::Patch; }
RenderedOrbit& PatchShot() {
    static RenderedOrbit orbit("auto_track_bench", kFrames, PatchLook);
    return orbit;
}

// Every run here: one timed iteration on the wall clock, on the given worker counts.
void OneRun(benchmark::internal::Benchmark* b, std::initializer_list<int> threads) {
    b->ArgName("threads")->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
    for (int t : threads) b->Arg(t);
}
void OnOneAndEight(benchmark::internal::Benchmark* b) { OneRun(b, {1, 8}); }
void OnEight(benchmark::internal::Benchmark* b) { OneRun(b, {8}); }
void OnOne(benchmark::internal::Benchmark* b) { OneRun(b, {1}); }

// The run's trackers, counted, in the dump.
void DumpTrackers(const char* run, CvxI& app, const std::vector<TkInt>& trackers, int frames) {
    DumpTrackerHistories(run, std::to_string(trackers.size()), app, trackers, frames);
}

// The scene of the footage without the kit's trackers.
std::unique_ptr<CvxI> OpenScene(benchmark::State& state, RenderedOrbit& shot, ShotTruth& truth) {
    auto app = std::make_unique<CvxI>(1);
    app->NewScene();
    std::string err;
    if (!OpenFootageOnly(*app, shot.options, shot.fo, shot.footage, truth, &err)) {
        state.SkipWithError(err.c_str());
        return nullptr;
    }
    return app;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Pixel of a normalised position, pixel centres at + 0.5 as the kit places them.
PoinT PixelOf(const PoinT& uv, const RenderedFootage& footage) {
    return PoinT((uv.x + 1) * footage.width / 2 - 0.5, (uv.y + 1) * footage.height / 2 - 0.5);
}

// The precision of each stage against the truth, as medians in pixels of
// the positions within 2 px of their feature (farther ones are merged or
// swapped spots, counted by "off 2px"). "blip med px": every blip nearest a
// visible, unoccluded feature (detection's sub-pixel fit, with the positions
// the peeler's spike test moved); "key med px" and "track med px": the
// matched trackers' keys and tracked positions (what the solve reads);
// "key jit px" and "track jit px": the same about each tracker's own median
// offset from its feature (on the patches, where a tracker follows a spot of
// the texture and not the centre, the figure that means anything).
void StageMedians(benchmark::State& state, CvxI& app, const RenderedFootage& footage,
                  const std::vector<TkInt>& trackers, const TrackerMatch& match, bool blips) {
    if (blips) {
        const ShInt shot = 0;
        std::vector<double> d;
        for (int f = 0; f < footage.frames; f++) {
            std::vector<PoinT> px;
            for (int i = 0; i < app.NBlip(shot, f); i++) {
                Blip b{};
                if (app.GetBlip(shot, f, i, b) && b.type >= 0)
                    px.push_back(PixelOf(PoinT(b.uv.x, b.uv.y), footage));
            }
            for (const FeatureTruth& ft : footage.features) {
                if (!ft.visible[size_t(f)] || ft.occluded[size_t(f)]) continue;
                double best = 2;
                for (const PoinT& p : px)
                    best =
                        std::min(best, std::hypot(p.x - ft.pixel[size_t(f)].x, p.y - ft.pixel[size_t(f)].y));
                if (best < 2) d.push_back(best);
            }
        }
        state.counters["blip med px"] = Median(d);
    }
    // Per tracker, the offsets of one stage from the feature (dx, dy).
    std::vector<double> off[2], jit[2];
    auto judge = [&](int stage, std::vector<PoinT>& at, bool near) {
        std::vector<double> xs, ys;
        for (const PoinT& d : at) xs.push_back(d.x), ys.push_back(d.y);
        const double mx = Median(xs), my = Median(ys);
        for (const PoinT& d : at) {
            if (near && std::hypot(d.x, d.y) < 2) off[stage].push_back(std::hypot(d.x, d.y));
            if (std::hypot(d.x - mx, d.y - my) < 2) jit[stage].push_back(std::hypot(d.x - mx, d.y - my));
        }
    };
    // A tracker on a patch may sit as far from its centre as the patch's
    // radius: matched within 8 px for the scatter.
    const TrackerMatch wide = MatchTrackers(app, trackers, footage, 8.0);
    for (size_t k = 0; k < trackers.size(); k++) {
        if (wide.feature[k] < 0) continue;
        const bool near = match.feature[k] == wide.feature[k];
        const FeatureTruth& ft = footage.features[size_t(wide.feature[k])];
        auto delta = [&](int f, const PoinT& uv) {
            const PoinT p = PixelOf(uv, footage);
            return PoinT(p.x - ft.pixel[size_t(f)].x, p.y - ft.pixel[size_t(f)].y);
        };
        std::vector<PoinT> keys, tracked;
        for (int i = 0; i < app.NTrackerKey(trackers[k]); i++) {
            const int f = app.GetTrackerKeyFrame(trackers[k], i);
            if (f < 0 || f >= footage.frames || !ft.projected[size_t(f)]) continue;
            keys.push_back(delta(f, app.GetTrackerKeyFromIdx(trackers[k], i, 0)));
        }
        for (int f = 0; f < footage.frames; f++) {
            PoinT uv;
            double fom = 0;
            if (!(app.GetTrackerHistory(trackers[k], f, uv, fom, 0) & TrackValid) || !ft.projected[size_t(f)])
                continue;
            tracked.push_back(delta(f, uv));
        }
        judge(0, keys, near);
        judge(1, tracked, near);
    }
    state.counters["key med px"] = Median(off[0]);
    state.counters["track med px"] = Median(off[1]);
    state.counters["key jit px"] = Median(jit[0]);
    state.counters["track jit px"] = Median(jit[1]);
    state.counters["on features 8px"] = wide.matched;
}

// The solve of the trackers made, judged against the truth, into counters.
void SolveAndJudge(benchmark::State& state, CvxI& app, RenderedOrbit& shot, const ShotTruth& truth,
                   const std::vector<TkInt>& trackers, bool blips) {
    const Pint cam = truth.cameras[0].object;
    const TrackerMatch match = MatchTrackers(app, trackers, shot.footage);
    StageMedians(state, app, shot.footage, trackers, match, blips);
    state.counters["trackers"] = double(trackers.size());
    state.counters["on features"] = match.matched;
    state.counters["floor px"] = match.rmsPixels;
    state.counters["clean px"] = match.cleanRmsPixels;
    state.counters["off 2px"] = double(match.far);
    const SolveRun run = SolveTracked(app, cam);
    state.counters["rms hpix"] = run.rmsHpix;
    SolveCheck c;
    const ShotTruth judged = TruthOfTrackers(truth, trackers, shot.footage, match);
    state.counters["solve ok"] = run.ok;
    state.counters["solved frames"] = run.solvedFrames;
    state.counters["solve s"] = run.seconds;
    if (!run.ok) {
        // The counters above still say what the trackers were worth.
        std::fprintf(stderr, "the solve failed:\n");
        for (const std::string& line : run.lines)
            if (line.find("Iterations, RMS") == std::string::npos)
                std::fprintf(stderr, "  | %s\n", line.c_str());
        return;
    }
    if (!CheckCameraSolve(app, judged, 0, c)) {
        state.SkipWithError("no solved camera to judge");
        return;
    }
    state.counters["centre rms"] = c.rmsCentre / c.sceneSize;
    state.counters["centre max"] = c.maxCentre / c.sceneSize;
    state.counters["fov err deg"] = c.maxFovDeg;
}

// Every frame of the camera's shot read into the shot cache; how many it then holds.
int WarmShot(CvxI& app, Pint cam) {
    const ShInt shot = app.GetObjShot(cam);
    int cached = 0;
    for (int f = 0; f < kFrames; f++) {
        if (ImgBuffer* img = app.BorrowImage(shot, f, 0)) img->OptRelease();
        cached += app.IsCached(shot, f) ? 1 : 0;
    }
    return cached;
}

// The automatic track, on an engine pool of n workers (1: inline on this
// thread), from a fresh scene and shot cache each iteration. Cold: every
// frame read from its file while the clock runs, as a user's run reads them.
// Warm: every frame in the shot cache before the clock starts, as the peer
// has its frames in memory (the colour frames' grey bytes are still made
// while the clock runs).
void AutoTrackRun(benchmark::State& state, bool warm, RenderedOrbit& shot = Shot(),
                  const char* name = nullptr) {
    const int threads = int(state.range(0));
    corvex::test::PoolScope pool(threads > 1 ? threads : 0);
    std::unique_ptr<CvxI> app;
    ShotTruth truth;
    AutoTrackResult r;
    double cpu = 0;
    int cached = 0;
    for (auto _ : state) {
        state.PauseTiming();
        app = OpenScene(state, shot, truth);
        if (!app) break;
        if (warm) cached = WarmShot(*app, truth.cameras[0].object);
        state.ResumeTiming();
        const double c0 = CpuSeconds();
        r = AutoTrack(*app, truth.cameras[0].object);
        cpu += CpuSeconds() - c0;
        if (!r.Ok()) {
            state.SkipWithError("detection or linking did not finish");
            break;
        }
    }
    if (!app || !r.Ok()) return;
    // Every thread's CPU time, per frame tracked.
    state.counters["cpu ms/frame"] = 1e3 * cpu / double(state.iterations() * kFrames);
    if (warm) state.counters["frames cached"] = cached;
    const char* run = name   ? name
                      : warm ? (threads > 1 ? "AutoTrackWarm/8" : "AutoTrackWarm/1")
                             : (threads > 1 ? "AutoTrack/8" : "AutoTrack/1");
    DumpTrackers(run, *app, r.trackers, kFrames);
    state.counters["blip s"] = r.blipSeconds;
    state.counters["link s"] = r.linkSeconds;
    state.counters["peel s"] = r.peelSeconds;
    SolveAndJudge(state, *app, shot, truth, r.trackers, true);
    app->FlushShots();
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_AutoTrack(benchmark::State& state) { AutoTrackRun(state, false); }
void BM_AutoTrackWarm(benchmark::State& state) { AutoTrackRun(state, true); }
// Precision on clean texture; the time is not paired.
void BM_AutoTrackPatches(benchmark::State& state) {
    AutoTrackRun(state, true, PatchShot(), "AutoTrackPatches/1");
}

BENCHMARK(BM_AutoTrack)->Apply(OnOneAndEight);

BENCHMARK(BM_AutoTrackWarm)->Apply(OnOneAndEight);

BENCHMARK(BM_AutoTrackPatches)->Apply(OnOne);

// The clip as the scene's shot, its camera on the built-in "Normal Motion".
std::unique_ptr<CvxI> OpenCube(benchmark::State& state) {
    if (!Cube().ok) {
        state.SkipWithError("the cube clip is missing (./dev bench installs visp-images-data)");
        return nullptr;
    }
    auto app = std::make_unique<CvxI>(1);
    app->NewScene();
    std::string err;
    if (!OpenSequenceShot(*app, Cube().folder + "/image0000.bmp", &err)) {
        state.SkipWithError(err.c_str());
        return nullptr;
    }
    return app;
}

void SolveCube(benchmark::State& state, CvxI& app, size_t trackers) {
    const SolveRun run = SolveTracked(app, 0);
    double fov = 0;
    app.GetObjSolveFOV(0, kCubeFrames / 2, fov);
    state.counters["trackers"] = double(trackers);
    state.counters["solve ok"] = run.ok;
    state.counters["solved frames"] = run.solvedFrames;
    state.counters["solve s"] = run.seconds;
    state.counters["rms hpix"] = run.rmsHpix;
    state.counters["fov deg"] = fov * 57.29577951308232;
    state.counters["fov file deg"] = kCubeFovDeg;
}

void BM_CubeAutoTrack(benchmark::State& state) {
    corvex::test::PoolScope pool(int(state.range(0)) > 1 ? int(state.range(0)) : 0);
    std::unique_ptr<CvxI> app;
    AutoTrackResult r;
    for (auto _ : state) {
        state.PauseTiming();
        app = OpenCube(state);
        if (!app) break;
        state.ResumeTiming();
        r = AutoTrack(*app, 0);
    }
    if (!app) return;
    if (!r.Ok()) {
        state.SkipWithError("detection or linking did not finish");
        return;
    }
    DumpTrackers("CubeAutoTrack/8", *app, r.trackers, kCubeFrames);
    SolveCube(state, *app, r.trackers.size());
    app->FlushShots();
    state.SetItemsProcessed(state.iterations() * kCubeFrames);
}

BENCHMARK(BM_CubeAutoTrack)->Apply(OnEight);

#if CORVEX_BENCH_OPENCV
constexpr int kCvCorners = 400;   // one corner a rendered point
constexpr int kCvMinLength = 12;  // the object's minimum track length, as peeling keeps
constexpr int kCvWindow = 21;

// Frames the peer tracks: grey bytes in memory, or (colour set) 24-bit BGR
// frames in memory that it turns grey itself, as ours does with the frames
// its shot cache holds.
struct CvFrames {
    int frames = 0, width = 0, height = 0;
    const std::vector<std::vector<uint8_t>>* grey = nullptr;
    const std::vector<std::vector<uint8_t>>* colour = nullptr;
    // Frame f's grey image; a colour frame is converted into the Mat given.
    cv::Mat Grey(int f, cv::Mat& into) const {
        if (!colour) return cv::Mat(height, width, CV_8UC1, const_cast<uint8_t*>((*grey)[size_t(f)].data()));
        const cv::Mat bgr(height, width, CV_8UC3, const_cast<uint8_t*>((*colour)[size_t(f)].data()));
        cv::cvtColor(bgr, into, cv::COLOR_BGR2GRAY);
        return into;
    }
};

CvFrames OrbitFrames(RenderedOrbit& shot = Shot()) {
    return CvFrames{kFrames, shot.footage.width, shot.footage.height, &shot.grey};
}

CvFrames CubeFrames() { return CvFrames{kCubeFrames, Cube().width, Cube().height, &Cube().grey}; }

void CvDetect(const cv::Mat& g, std::vector<cv::Point2f>& corners) {
    cv::goodFeaturesToTrack(g, corners, kCvCorners, 0.01, 5, cv::noArray(), 3, false);
    if (!corners.empty())
        cv::cornerSubPix(g, corners, cv::Size(2, 2), cv::Size(-1, -1),
                         cv::TermCriteria(cv::TermCriteria::EPS | cv::TermCriteria::COUNT, 20, 0.03));
}

struct CvTrack {
    int first = 0;
    std::vector<cv::Point2f> points;  // frame first + k
};

// KLT frame to frame (window 21 x 21, levels 0-3, 30 iterations / 0.01),
// points lost or failing the forward-backward check ending their tracks,
// corners detected afresh on the frame reached when fewer than half of those
// detected last remain (each corner away from the points followed a new track).
std::vector<CvTrack> CvKlt(const CvFrames& in) {
    const cv::TermCriteria criteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.01);
    const cv::Size window(kCvWindow, kCvWindow);
    std::vector<CvTrack> tracks;
    std::vector<int> live;  // track of each current point
    std::vector<cv::Point2f> now, next, back;
    std::vector<uchar> status, backStatus;
    std::vector<float> err;
    // Two frames' grey images at a time: the frame before stays whole
    // while the next is made.
    cv::Mat greys[2];
    auto grey = [&](int f) { return in.Grey(f, greys[f % 2]); };
    cv::Mat g = grey(0);
    auto detect = [&](int f) {
        std::vector<cv::Point2f> corners;
        CvDetect(g, corners);
        for (const cv::Point2f& p : corners) {
            bool taken = false;
            for (const cv::Point2f& q : now)
                if (std::hypot(p.x - q.x, p.y - q.y) < 3) taken = true;
            if (taken) continue;
            live.push_back(int(tracks.size()));
            tracks.push_back(CvTrack{f, {p}});
            now.push_back(p);
        }
        return now.size();
    };
    size_t detected = detect(0);
    const float w = float(in.width), h = float(in.height);
    // Each frame's pyramid is built once and serves the forward call into
    // it and the backward call out of it, as a careful KLT user does.
    std::vector<cv::Mat> before, after;
    cv::buildOpticalFlowPyramid(g, before, window, 3);
    for (int f = 1; f < in.frames; f++) {
        g = grey(f);
        cv::buildOpticalFlowPyramid(g, after, window, 3);
        if (!now.empty()) {
            cv::calcOpticalFlowPyrLK(before, after, now, next, status, err, window, 3, criteria);
            // Tracked back again: a point that does not come home within a
            // pixel has slipped (the check of OpenCV's own LK sample).
            cv::calcOpticalFlowPyrLK(after, before, next, back, backStatus, err, window, 3, criteria);
            std::vector<cv::Point2f> kept;
            std::vector<int> keptLive;
            for (size_t i = 0; i < next.size(); i++) {
                if (!status[i] || !backStatus[i] ||
                    std::hypot(back[i].x - now[i].x, back[i].y - now[i].y) > 1)
                    continue;
                if (next[i].x < 0 || next[i].y < 0 || next[i].x > w - 1 || next[i].y > h - 1) continue;
                kept.push_back(next[i]);
                keptLive.push_back(live[i]);
                tracks[size_t(live[i])].points.push_back(next[i]);
            }
            now.swap(kept);
            live.swap(keptLive);
        }
        if (2 * now.size() < detected) detected = detect(f);
        std::swap(before, after);
    }
    return tracks;
}

// The KLT tracks of 12 frames or more as trackers of the camera (pixel
// centres as the kit and OpenCV place them: column x at x + 0.5 from the edge).
std::vector<TkInt> CvTrackers(CvxI& app, Pint cam, const CvFrames& in, const std::vector<CvTrack>& tracks) {
    const double hw = in.width / 2.0, hh = in.height / 2.0;
    std::vector<TkInt> made;
    UndoSuspender quiet(&app);
    for (const CvTrack& t : tracks) {
        if (int(t.points.size()) < kCvMinLength) continue;
        size_t k = 0;
        CorvexLib::TrackDescription d;
        const TkInt tk = CorvexLib::createTrackerFromTrack(
            &app, cam, d,
            [&](CorvexLib::TrackPoint& p, double& weight) {
                if (k >= t.points.size()) return false;
                p.frame = t.first + int(k);
                p.x = t.points[k].x + 0.5f;
                p.y = t.points[k].y + 0.5f;
                weight = -1;
                k++;
                return true;
            },
            hw, hh);
        if (tk >= 0) made.push_back(tk);
    }
    return made;
}

void CvKltRun(benchmark::State& state, RenderedOrbit& shot, bool colour = false) {
    cv::setNumThreads(int(state.range(0)));
    corvex::test::PoolScope pool(8);  // the engine's solve as in BM_AutoTrack/threads:8
    CvFrames frames = OrbitFrames(shot);
    if (colour) frames.colour = &shot.Colour();
    std::vector<CvTrack> tracks;
    double cpu = 0;
    for (auto _ : state) {
        const double c0 = CpuSeconds();
        tracks = CvKlt(frames);
        cpu += CpuSeconds() - c0;
    }
    state.counters["cpu ms/frame"] = 1e3 * cpu / double(state.iterations() * kFrames);
    ShotTruth truth;
    std::unique_ptr<CvxI> app = OpenScene(state, shot, truth);
    if (!app) return;
    const std::vector<TkInt> made = CvTrackers(*app, truth.cameras[0].object, frames, tracks);
    state.counters["tracks"] = double(tracks.size());
    SolveAndJudge(state, *app, shot, truth, made, false);
    app->FlushShots();
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_CvKltAutoTrack(benchmark::State& state) { CvKltRun(state, Shot()); }
void BM_CvKltPatches(benchmark::State& state) { CvKltRun(state, PatchShot()); }
// The same KLT starting, as AutoTrackWarm does, from the 24-bit frames in
// memory: each frame turned grey (cvtColor) once, then as above.
void BM_CvKltColourAutoTrack(benchmark::State& state) { CvKltRun(state, Shot(), true); }

BENCHMARK(BM_CvKltPatches)->Apply(OnOne);
BENCHMARK(BM_CvKltAutoTrack)->Apply(OnOneAndEight);
BENCHMARK(BM_CvKltColourAutoTrack)->Apply(OnOneAndEight);

void BM_CvKltCube(benchmark::State& state) {
    cv::setNumThreads(int(state.range(0)));
    corvex::test::PoolScope pool(8);
    std::unique_ptr<CvxI> app = OpenCube(state);
    if (!app) return;
    const CvFrames frames = CubeFrames();
    std::vector<CvTrack> tracks;
    for (auto _ : state) tracks = CvKlt(frames);
    const std::vector<TkInt> made = CvTrackers(*app, 0, frames, tracks);
    state.counters["tracks"] = double(tracks.size());
    SolveCube(state, *app, made.size());
    app->FlushShots();
    state.SetItemsProcessed(state.iterations() * kCubeFrames);
}

BENCHMARK(BM_CvKltCube)->Apply(OnEight);
#endif

}  // namespace

int main(int argc, char** argv) {
    CheckCPUFeatures();
    ResetPrefs(0);
    LoadBuiltinConfig();
    benchmark::AddCustomContext(
        "shot",
        "200 rendered 1920x1080 24-bit BMP frames of grey pixels: a 90-degree orbit at 200 "
        "units around 200 points drawn as dark or bright spots of sigma "
        "1.2/1.8/2.6 px on a plain ground, lens distortion 0.03, 45-degree "
        "field of view (solved as unknown, with the distortion), noise 0.5 "
        "levels");
    benchmark::AddCustomContext("ours",
                                "AutoTrack: configuration \"ccf1\" applied, FindBlipsInRange, "
                                "LinkageInRange, MaxiPeel over frames 0-199, frames read through a fresh "
                                "shot cache (AutoTrackWarm: every frame in that cache before the "
                                "clock starts, as the peer's are in memory); the time is tracking "
                                "alone (items/s = frames/s)");
    benchmark::AddCustomContext("solve",
                                "CvxI::SolveScene of the trackers made, on 8 workers for the peer; "
                                "centre rms/max: camera centres after the free similarity, as a share "
                                "of the scene size; floor px: the trackers' RMS distance from the "
                                "exact projections of the features they follow");
    benchmark::AddCustomContext("patches",
                                "AutoTrackPatches, CvKltPatches: the same orbit with every point drawn as a "
                                "textured patch (radius 5/7 px); key/track jit px: the median distance of "
                                "the positions from each tracker's own median offset to its point");
    benchmark::AddCustomContext("cube",
                                "the 218-frame 640x480 hand-held cube clip of visp-images-data, tracked "
                                "and solved alike (field of view unknown, no distortion solved); fov "
                                "file deg: from the clip's intrinsics (px 547.74)");
#if CORVEX_BENCH_OPENCV
    benchmark::AddCustomContext(
        "peer",
        std::string("OpenCV ") + CV_VERSION +
            ": goodFeaturesToTrack (400 corners, quality 0.01, min distance "
            "5, block 3) + cornerSubPix on frame 0, calcOpticalFlowPyrLK on pyramids built once a frame "
            "to frame (21x21, maxLevel 3, COUNT|EPS 30 / 0.01) with the "
            "forward-backward check (1 px), detected afresh when fewer than half "
            "remain; tracks of 12 frames or more made "
            "trackers (createTrackerFromTrack) and solved by the same solve; the frames as grey "
            "bytes in memory (CvKltColourAutoTrack: as the 24-bit frames the files hold, each "
            "turned grey by cvtColor once, inside the time)");
#endif
    auto pair = [](const char* label, const char* ours, const char* peer) {
        return RatioPair{label, ours, {peer}, "cpu ms/frame"};
    };
    return RunWithPairedRatios(
        argc, argv,
        {pair("AutoTrack, 1 thread / KLT", "BM_AutoTrack/threads:1/iterations:1/real_time",
              "BM_CvKltAutoTrack/threads:1/iterations:1/real_time"),
         pair("AutoTrack, 8 threads / KLT", "BM_AutoTrack/threads:8/iterations:1/real_time",
              "BM_CvKltAutoTrack/threads:8/iterations:1/real_time"),
         pair("AutoTrack warm, 1 thread / KLT", "BM_AutoTrackWarm/threads:1/iterations:1/real_time",
              "BM_CvKltAutoTrack/threads:1/iterations:1/real_time"),
         pair("AutoTrack warm, 8 threads / KLT", "BM_AutoTrackWarm/threads:8/iterations:1/real_time",
              "BM_CvKltAutoTrack/threads:8/iterations:1/real_time"),
         pair("AutoTrack warm, 1 thread / KLT from colour frames",
              "BM_AutoTrackWarm/threads:1/iterations:1/real_time",
              "BM_CvKltColourAutoTrack/threads:1/iterations:1/real_time"),
         pair("AutoTrack warm, 8 threads / KLT from colour frames",
              "BM_AutoTrackWarm/threads:8/iterations:1/real_time",
              "BM_CvKltColourAutoTrack/threads:8/iterations:1/real_time")});
}
