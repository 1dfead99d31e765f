// The whole automatic track of a 200-frame 1920 x 1080 orbit rendered here
// with the footage kit (TrackedOrbitShot: 400 points drawn as dark or bright
// spots through a classic distorting lens, exact truth kept), on 1 and on 8
// pool workers: the object's configuration applied, detection, linking,
// peeling into trackers (the stand-in of testsupport/auto_track.h), then the
// whole-scene solve of those trackers alone. Beside it OpenCV's KLT tracks of
// the same frames (goodFeaturesToTrack + calcOpticalFlowPyrLK frame to frame,
// detected afresh when fewer than half remain), each track of 12 frames or
// more made a tracker and solved by the same engine solve. Items per second
// are frames per second of tracking alone; the solve's time, RMS error and
// camera-path error against the truth are counters.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/builtin_config.h"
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
struct Footage {
    std::string folder;
    ShotKitOptions options = TrackedOrbitShot(kFrames);
    FootageOptions fo;
    ShotTruth truth;
    RenderedFootage footage;
    std::vector<std::vector<uint8_t>> grey;

    Footage() {
        char tmpl[] = "/tmp/corvex_auto_track_bench_XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        folder = tmpl;
        fo = TrackedOrbitFootage(folder);
        CvxI app(1);
        app.NewScene();
        std::string err;
        if (!BuildSyntheticShot(app, options, truth, &err)) Fail(err);
        corvex::test::PoolScope pool(8);
        FootageRenderer renderer(truth, fo);
        if (!renderer.Ok(&err)) Fail(err);
        footage.width = renderer.Width();
        footage.height = renderer.Height();
        footage.frames = renderer.Frames();
        const int w = footage.width, h = footage.height;
        std::vector<unsigned char> row(size_t(3) * w);
        for (int f = 0; f < kFrames; f++) {
            ImgBuffer* img = renderer.RenderImage(f);
            if (!img) Fail("frame not rendered");
            grey.emplace_back(size_t(w) * h);
            for (int y = 0; y < h; y++) {
                img->GetPix(0, y, w, row.data());
                for (int x = 0; x < w; x++) grey.back()[size_t(y) * w + x] = row[size_t(x) * 3];
            }
            char name[64];
            std::snprintf(name, sizeof name, "/frame.%04d.bmp", f + 1);
            footage.files.push_back(folder + name);
            if (WriteStillImage(footage.files.back().c_str(), img, nullptr, 1.0) != 1) Fail("frame not written");
            img->OptRelease();
        }
        footage.features = renderer.Features();
    }
    ~Footage() { std::filesystem::remove_all(folder); }
    [[noreturn]] void Fail(const std::string& why) {
        std::fprintf(stderr, "auto_track_bench: %s\n", why.c_str());
        std::filesystem::remove_all(folder);
        std::abort();
    }
};

Footage& Shot() {
    static Footage footage;
    return footage;
}

// The scene of the footage without the kit's trackers.
std::unique_ptr<CvxI> OpenScene(benchmark::State& state, ShotTruth& truth) {
    Footage& shot = Shot();
    auto app = std::make_unique<CvxI>(1);
    app->NewScene();
    std::string err;
    if (!OpenFootageOnly(*app, shot.options, shot.fo, shot.footage, truth, &err)) {
        state.SkipWithError(err.c_str());
        return nullptr;
    }
    return app;
}

// The solve of the trackers made, judged against the truth, into counters.
void SolveAndJudge(benchmark::State& state, CvxI& app, const ShotTruth& truth, const std::vector<TkInt>& trackers) {
    Footage& shot = Shot();
    const Pint cam = truth.cameras[0].object;
    const TrackerMatch match = MatchTrackers(app, trackers, shot.footage);
    const SolveRun run = SolveTracked(app, cam);
    SolveCheck c;
    const ShotTruth judged = TruthOfTrackers(truth, trackers, shot.footage, match);
    if (!run.ok || !CheckCameraSolve(app, judged, 0, c)) {
        state.SkipWithError("the solve failed");
        return;
    }
    state.counters["trackers"] = double(trackers.size());
    state.counters["on features"] = match.matched;
    state.counters["floor px"] = match.rmsPixels;
    state.counters["off 2px"] = double(match.far);
    state.counters["solved frames"] = run.solvedFrames;
    state.counters["solve s"] = run.seconds;
    state.counters["rms hpix"] = run.rmsHpix;
    state.counters["centre rms"] = c.rmsCentre / c.sceneSize;
    state.counters["centre max"] = c.maxCentre / c.sceneSize;
    state.counters["fov err deg"] = c.maxFovDeg;
}

// The automatic track, on an engine pool of n workers (1: inline on this
// thread), from a fresh scene and shot cache each iteration.
void BM_AutoTrack(benchmark::State& state) {
    const int threads = int(state.range(0));
    corvex::test::PoolScope pool(threads > 1 ? threads : 0);
    std::unique_ptr<CvxI> app;
    ShotTruth truth;
    AutoTrackResult r;
    for (auto _ : state) {
        state.PauseTiming();
        app = OpenScene(state, truth);
        if (!app) break;
        state.ResumeTiming();
        r = AutoTrack(*app, truth.cameras[0].object);
        if (!r.Ok()) {
            state.SkipWithError("detection or linking did not finish");
            break;
        }
    }
    if (!app || !r.Ok()) return;
    state.counters["blip s"] = r.blipSeconds;
    state.counters["link s"] = r.linkSeconds;
    state.counters["peel s"] = r.peelSeconds;
    SolveAndJudge(state, *app, truth, r.trackers);
    app->FlushShots();
    state.SetItemsProcessed(state.iterations() * kFrames);
}

BENCHMARK(BM_AutoTrack)->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

#if CORVEX_BENCH_OPENCV
constexpr int kCvCorners = 400;  // one corner a rendered point
constexpr int kCvMinLength = 12;  // the object's minimum track length, as peeling keeps

cv::Mat Grey(int f) {
    Footage& shot = Shot();
    return cv::Mat(shot.footage.height, shot.footage.width, CV_8UC1, shot.grey[size_t(f)].data());
}

void CvDetect(int f, std::vector<cv::Point2f>& corners) {
    const cv::Mat g = Grey(f);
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
// lost points ending their tracks, corners detected afresh on the frame
// reached when fewer than half of those detected last remain (each a new track).
std::vector<CvTrack> CvKlt() {
    const cv::TermCriteria criteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.01);
    std::vector<CvTrack> tracks;
    std::vector<int> live;  // track of each current point
    std::vector<cv::Point2f> now, next;
    std::vector<uchar> status;
    std::vector<float> err;
    auto detect = [&](int f) {
        std::vector<cv::Point2f> corners;
        CvDetect(f, corners);
        for (const cv::Point2f& p : corners) {
            // A corner on a point already followed is not a new track.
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
    for (int f = 1; f < kFrames; f++) {
        if (!now.empty()) {
            cv::calcOpticalFlowPyrLK(Grey(f - 1), Grey(f), now, next, status, err, cv::Size(21, 21), 3, criteria);
            std::vector<cv::Point2f> kept;
            std::vector<int> keptLive;
            const float w = float(Shot().footage.width), h = float(Shot().footage.height);
            for (size_t i = 0; i < next.size(); i++) {
                if (!status[i] || next[i].x < 0 || next[i].y < 0 || next[i].x > w - 1 || next[i].y > h - 1) continue;
                kept.push_back(next[i]);
                keptLive.push_back(live[i]);
                tracks[size_t(live[i])].points.push_back(next[i]);
            }
            now.swap(kept);
            live.swap(keptLive);
        }
        if (2 * now.size() < detected) detected = detect(f);
    }
    return tracks;
}

// The KLT tracks of 12 frames or more as trackers of the camera (pixel
// centres as the kit and OpenCV place them: column x at x + 0.5 from the edge).
std::vector<TkInt> CvTrackers(CvxI& app, Pint cam, const std::vector<CvTrack>& tracks) {
    const double hw = Shot().footage.width / 2.0, hh = Shot().footage.height / 2.0;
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

void BM_CvKltAutoTrack(benchmark::State& state) {
    cv::setNumThreads(int(state.range(0)));
    corvex::test::PoolScope pool(8);  // the engine's solve as in BM_AutoTrack/threads:8
    Shot();
    std::vector<CvTrack> tracks;
    for (auto _ : state) tracks = CvKlt();
    ShotTruth truth;
    std::unique_ptr<CvxI> app = OpenScene(state, truth);
    if (!app) return;
    const std::vector<TkInt> made = CvTrackers(*app, truth.cameras[0].object, tracks);
    state.counters["tracks"] = double(tracks.size());
    SolveAndJudge(state, *app, truth, made);
    app->FlushShots();
    state.SetItemsProcessed(state.iterations() * kFrames);
}

BENCHMARK(BM_CvKltAutoTrack)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
#endif

}  // namespace

int main(int argc, char** argv) {
    CheckCPUFeatures();
    ResetPrefs(0);
    LoadBuiltinConfig();
    benchmark::AddCustomContext("shot", "200 rendered 1920x1080 8-bit grey BMP frames: a 90-degree orbit at 200 "
                                        "units around 400 points drawn as dark or bright spots of sigma "
                                        "1.2/1.8/2.6 px, lens distortion 0.03, 45-degree field of view (solved "
                                        "as unknown, with the distortion), noise 0.5 levels, faint texture");
    benchmark::AddCustomContext("ours", "AutoTrack: configuration \"ccf1\" applied, FindBlipsInRange, "
                                        "LinkageInRange, MaxiPeel over frames 0-199, frames read through a fresh "
                                        "shot cache; the time is tracking alone (items/s = frames/s)");
    benchmark::AddCustomContext("solve", "CvxI::SolveScene of the trackers made, on 8 workers for the peer; "
                                         "centre rms/max: camera centres after the free similarity, as a share "
                                         "of the scene size; floor px: the trackers' RMS distance from the "
                                         "exact projections of the features they follow");
#if CORVEX_BENCH_OPENCV
    benchmark::AddCustomContext("peer", std::string("OpenCV ") + CV_VERSION +
                                            ": goodFeaturesToTrack (400 corners, quality 0.01, min distance "
                                            "5, block 3) + cornerSubPix on frame 0, calcOpticalFlowPyrLK frame "
                                            "to frame (21x21, maxLevel 3, COUNT|EPS 30 / 0.01), detected afresh "
                                            "when fewer than half remain; tracks of 12 frames or more made "
                                            "trackers (createTrackerFromTrack) and solved by the same solve");
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
