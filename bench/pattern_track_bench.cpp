// Supervised pattern tracking of 200 trackers over a 200-frame 1920 x 1080
// 8-bit BMP shot rendered here with the footage kit (a slow pan over textured
// patches and spots on a textured ground, mild noise, exact truth): every
// tracker keyed once at frame 0 on the truth and tracked forward one frame at
// a time with CvxI::RunTrackers, on 1 and on 8 pool workers, cold (frames read
// from the files through a fresh shot cache, the reads timed) and warm (every
// frame in the cache before the clock starts, as the peer's are in memory);
// beside OpenCV on the same frames (in memory) from the
// same starting points: calcOpticalFlowPyrLK frame to frame (21 x 21), and
// matchTemplate of the frame-0 pattern around the predicted position with a
// parabola fit through the best score and its neighbours. Items per second
// are tracker-frames per second; the median and 95th-percentile distance to
// the truth and the trackers lost are in the counters.
//
// Run with --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// for the paired table of ours / OpenCV.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/paired_ratios.h"
#include "bench/rendered_frames.h"
#include "bench/tracker_dump.h"
#include "engine/images/img_buffer.h"
#include "engine/images/still_images.h"
#include "engine/platform/cpu_features.h"
#include "engine/platform/parallel_server.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/pattern_search.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/pool_scope.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/synthetic_shot.h"

#if CORVEX_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#endif

namespace {

using namespace corvex::shotkit;

constexpr int kFrames = 200, kWidth = 1920, kHeight = 1080, kTrackers = 200;
// Pattern half size and how far it may move each way, in pixels: the same
// for ours and matchTemplate.
constexpr int kHalf = 8, kSearch = 6;

struct Footage {
    std::string folder;
    std::unique_ptr<CvxI> app;
    ShotTruth truth;
    RenderedFootage footage;
    ShInt shot = 0;
    std::vector<std::vector<uint8_t>> grey;
    std::vector<const FeatureTruth*> used;  // the trackers' features
    Tab<TkInt> trackers;

    Footage() {
        char tmpl[] = "/tmp/corvex_pattern_track_bench_XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        folder = tmpl;
        app = std::make_unique<CvxI>(1);
        app->NewScene();
        ShotKitOptions o;
        o.seed = 41;
        ShotCamera& c = o.cameras[0];
        c.width = kWidth;
        c.last = kFrames - 1;
        c.path.kind = PathKind::Pan;
        c.path.sweepDeg = 8;  // about 1.5 px a frame
        o.points.count = 1500;
        o.points.halfSize = Vector(70, 70, 10);
        std::string err;
        if (BuildSyntheticShot(*app, o, truth, &err) != 1) Fail(err);
        shot = truth.cameras[0].shot;

        FootageOptions fo;
        fo.width = kWidth;
        fo.height = kHeight;
        fo.look = FeatureLook::Mix;
        fo.noiseSigma = 0.5;
        fo.blurSigma = 0.7;
        fo.folder = folder;
        corvex::test::PoolScope pool(8);
        FootageRenderer renderer(truth, fo);
        if (!renderer.Ok(&err)) Fail(err);
        err = RenderFramesKeepingGrey(renderer, folder, footage, grey);
        if (!err.empty()) Fail(err);
        if (AttachFootage(*app, truth, fo, footage, &err) != 1) Fail(err);
        {
            UndoSuspender quiet(app.get());
            // A new shot's own settings: factor 4 and the linear filter.
            app->SetShotHiRez(shot, 4);
            app->SetShotSupvFilterType(shot, 0);
            app->SetShotLightInvariantTracking(shot, 0);
        }
        Choose();
    }
    ~Footage() {
        app->FlushShots();
        app.reset();
        std::filesystem::remove_all(folder);
    }
    [[noreturn]] void Fail(const std::string& why) {
        std::fprintf(stderr, "pattern_track_bench: %s\n", why.c_str());
        std::filesystem::remove_all(folder);
        std::abort();
    }

    // Features seen whole and unoccluded on every frame, away from the edges
    // and from each other, become pattern trackers; the kit's other trackers
    // are left out of every run.
    void Choose() {
        const double margin = 3 * (kHalf + kSearch);
        for (const FeatureTruth& ft : footage.features) {
            if (int(used.size()) == kTrackers) break;
            bool ok = true;
            for (int f = 0; f < kFrames && ok; f++) {
                const PoinT p = ft.pixel[size_t(f)];
                ok = ft.visible[size_t(f)] && ft.drawn[size_t(f)] && !ft.occluded[size_t(f)] &&
                     p.x > margin && p.y > margin && p.x < kWidth - margin && p.y < kHeight - margin;
            }
            for (size_t i = 0; i < used.size() && ok; i++)
                ok = std::hypot(used[i]->pixel[0].x - ft.pixel[0].x, used[i]->pixel[0].y - ft.pixel[0].y) >
                     3 * kHalf;
            if (ok) used.push_back(&ft);
        }
        if (int(used.size()) < kTrackers) Fail("too few features seen on every frame");
        UndoSuspender quiet(app.get());
        for (const FeatureTruth* ft : used) {
            const TkInt t = ft->tracker;
            app->ClearTrackerHistory(t);
            app->SetTrackerType(t, kTrackerPattern);
            app->SetTrackerEnable(t, 0, 1);
            app->SetTrackerSizeUVDefault(t, PoinT(2.0 * kHalf / kWidth, 2.0 * kHalf / kHeight));
            app->SetTrackerSearchDefault(t, PoinT(2.0 * kSearch / kWidth, 2.0 * kSearch / kHeight));
            app->SetTrackerKey(t, 0, ft->uv[0], 1);
            trackers.Append(t);
        }
    }
};

Footage& Shot() {
    static Footage footage;
    return footage;
}

// Distances to the truth of every tracker on frames 1 .. last; lost counts
// tracker-frames without a position.
struct Accuracy {
    std::vector<double> errors;
    long lost = 0;
    void Add(double x, double y, const PoinT& truth) {
        errors.push_back(std::hypot(x - truth.x, y - truth.y));
    }
    void Report(benchmark::State& state) {
        std::sort(errors.begin(), errors.end());
        auto at = [&](double q) {
            return errors.empty() ? -1.0 : errors[size_t(q * double(errors.size() - 1))];
        };
        state.counters["median err px"] = at(0.5);
        state.counters["p95 err px"] = at(0.95);
        state.counters["lost"] = double(lost);
    }
};

// Every frame of the shot read into its cache (one small window cut from
// each); the number of frames the cache then holds.
int WarmShot(CvxI* app, ShInt shot) {
    for (int f = 0; f < kFrames; f++) {
        RecT r{100, 100, 117, 117};
        FreeLowImage(app->GetLowImage(shot, f, &r, nullptr));
    }
    int cached = 0;
    for (int f = 0; f < kFrames; f++) cached += app->IsCached(shot, f) ? 1 : 0;
    return cached;
}

// warm 0: a fresh shot cache each iteration, every frame read from its file
// while the clock runs. warm 1: every frame in the cache before the clock
// starts, as the peer has its frames in memory.
// li 1: the light-invariant search, the default of a new shot; li 0 the
// plain one.
void BM_RunTrackers(benchmark::State& state) {
    const int threads = int(state.range(0));
    const bool warm = state.range(1) != 0;
    const int li = int(state.range(2));
    Footage& shot = Shot();
    CvxI* app = shot.app.get();
    corvex::test::PoolScope pool(threads > 1 ? threads : 0);
    {
        UndoSuspender quiet(app);
        app->SetShotLightInvariantTracking(shot.shot, li);
    }
    app->FlushTrackers();
    int cached = 0;
    for (auto _ : state) {
        state.PauseTiming();
        app->FlushShot(shot.shot);
        if (warm) cached = WarmShot(app, shot.shot);
        UndoSuspender quiet(app);
        for (TkInt t : shot.trackers) app->ClearTrackerHistory(t);
        state.ResumeTiming();
        for (int f = 0; f < kFrames; f++) app->RunTrackers(2, f, &shot.trackers);
    }
    if (warm) state.counters["frames cached"] = double(cached);
    char run[64];
    std::snprintf(run, sizeof run, "RunTrackers/threads:%d/warm:%d/li:%d", threads, int(warm), li);
    DumpTrackerHistories(run, "", *app, shot.trackers, kFrames);
    Accuracy acc;
    for (size_t i = 0; i < shot.used.size(); i++)
        for (int f = 1; f < kFrames; f++) {
            PoinT uv;
            double fom = 0;
            if (!(app->GetTrackerHistory(shot.trackers[int(i)], f, uv, fom, 1) & TrackValid)) {
                acc.lost++;
                continue;
            }
            acc.Add((uv.x + 1) * kWidth / 2 - 0.5, (uv.y + 1) * kHeight / 2 - 0.5,
                    shot.used[i]->pixel[size_t(f)]);
        }
    acc.Report(state);
    state.SetItemsProcessed(state.iterations() * kTrackers * (kFrames - 1));
}

// The frame fetch alone: every frame read through a fresh shot cache and one
// small 8-bit window cut from it, as the first tracker of a frame does; with
// "ahead" frames asked for in advance, as the tracking run does.
void BM_FrameFetch(benchmark::State& state) {
    const int ahead = int(state.range(0));
    Footage& shot = Shot();
    CvxI* app = shot.app.get();
    corvex::test::PoolScope pool(8);
    for (auto _ : state) {
        state.PauseTiming();
        app->FlushShot(shot.shot);
        state.ResumeTiming();
        for (int f = 0; f < kFrames; f++) {
            for (int k = 1; k <= ahead && f + k < kFrames; k++) app->ShotReadAhead(shot.shot, f + k);
            RecT r{100, 100, 117, 117};
            FreeLowImage(app->GetLowImage(shot.shot, f, &r, nullptr));
        }
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_FrameFetch)
    ->ArgName("ahead")
    ->Arg(0)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

BENCHMARK(BM_RunTrackers)
    ->ArgNames({"threads", "warm", "li"})
    ->ArgsProduct({{1, 8}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

#if CORVEX_BENCH_OPENCV
cv::Mat Grey(int f) { return cv::Mat(kHeight, kWidth, CV_8UC1, Shot().grey[size_t(f)].data()); }

std::vector<cv::Point2f> Starts() {
    std::vector<cv::Point2f> p;
    for (const FeatureTruth* ft : Shot().used) p.emplace_back(float(ft->pixel[0].x), float(ft->pixel[0].y));
    return p;
}

// Pyramidal Lucas-Kanade frame to frame (window 21 x 21, levels 0-3, 30
// iterations / 0.01); a point lost stays lost.
void BM_CvPyrLK(benchmark::State& state) {
    cv::setNumThreads(int(state.range(0)));
    const cv::TermCriteria criteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.01);
    std::vector<std::vector<cv::Point2f>> at(kFrames);
    std::vector<std::vector<uchar>> ok(kFrames);
    Shot();
    for (auto _ : state) {
        at[0] = Starts();
        ok[0].assign(at[0].size(), 1);
        std::vector<float> err;
        for (int f = 1; f < kFrames; f++) {
            cv::calcOpticalFlowPyrLK(Grey(f - 1), Grey(f), at[size_t(f - 1)], at[size_t(f)], ok[size_t(f)],
                                     err, cv::Size(21, 21), 3, criteria);
            for (size_t i = 0; i < ok[size_t(f)].size(); i++) ok[size_t(f)][i] &= ok[size_t(f - 1)][i];
        }
    }
    Accuracy acc;
    for (int f = 1; f < kFrames; f++)
        for (size_t i = 0; i < at[size_t(f)].size(); i++) {
            if (!ok[size_t(f)][i]) {
                acc.lost++;
                continue;
            }
            acc.Add(at[size_t(f)][i].x, at[size_t(f)][i].y, Shot().used[i]->pixel[size_t(f)]);
        }
    acc.Report(state);
    state.SetItemsProcessed(state.iterations() * kTrackers * (kFrames - 1));
}

// The sub-sample offset of the vertex of the parabola through three scores.
double Vertex(float a, float b, float c) {
    const double d = double(a) - 2.0 * b + c;
    return d != 0 ? std::clamp(0.5 * (double(a) - c) / d, -0.5, 0.5) : 0;
}

// Each tracker's frame-0 pattern (its centre pixel nearest the start, the
// sub-pixel rest kept) searched with TM_SQDIFF within kSearch pixels of the
// position predicted from the last two, the best score refined by a
// parabola in x and in y. The trackers of a frame are split over
// cv::parallel_for_.
void BM_CvMatchTemplate(benchmark::State& state) {
    const int threads = int(state.range(0));
    cv::setNumThreads(threads);
    Shot();
    const int n = kTrackers;
    std::vector<cv::Point2f> start = Starts();
    std::vector<std::vector<cv::Point2d>> at(kFrames, std::vector<cv::Point2d>(size_t(n)));
    for (auto _ : state) {
        std::vector<cv::Mat> pattern(static_cast<size_t>(n));
        std::vector<cv::Point2d> rest(static_cast<size_t>(n));
        const cv::Mat g0 = Grey(0);
        for (int i = 0; i < n; i++) {
            const int cx = int(std::lround(start[size_t(i)].x)), cy = int(std::lround(start[size_t(i)].y));
            pattern[size_t(i)] = g0(cv::Rect(cx - kHalf, cy - kHalf, 2 * kHalf + 1, 2 * kHalf + 1)).clone();
            rest[size_t(i)] = cv::Point2d(start[size_t(i)].x - cx, start[size_t(i)].y - cy);
            at[0][size_t(i)] = cv::Point2d(start[size_t(i)].x, start[size_t(i)].y);
        }
        for (int f = 1; f < kFrames; f++) {
            const cv::Mat g = Grey(f);
            auto one = [&](int i) {
                const cv::Point2d prev = at[size_t(f - 1)][size_t(i)];
                const cv::Point2d pred = f >= 2 ? 2 * prev - at[size_t(f - 2)][size_t(i)] : prev;
                const int px = int(std::lround(pred.x - rest[size_t(i)].x)),
                          py = int(std::lround(pred.y - rest[size_t(i)].y));
                const int r = kHalf + kSearch;
                const cv::Rect win(px - r, py - r, 2 * r + 1, 2 * r + 1);
                if ((win & cv::Rect(0, 0, kWidth, kHeight)) != win) {
                    at[size_t(f)][size_t(i)] = prev;
                    return;
                }
                cv::Mat score;
                cv::matchTemplate(g(win), pattern[size_t(i)], score, cv::TM_SQDIFF);
                cv::Point best;
                cv::minMaxLoc(score, nullptr, nullptr, &best, nullptr);
                double dx = 0, dy = 0;
                if (best.x > 0 && best.x < score.cols - 1)
                    dx = Vertex(score.at<float>(best.y, best.x - 1), score.at<float>(best.y, best.x),
                                score.at<float>(best.y, best.x + 1));
                if (best.y > 0 && best.y < score.rows - 1)
                    dy = Vertex(score.at<float>(best.y - 1, best.x), score.at<float>(best.y, best.x),
                                score.at<float>(best.y + 1, best.x));
                at[size_t(f)][size_t(i)] = cv::Point2d(win.x + best.x + kHalf + dx + rest[size_t(i)].x,
                                                       win.y + best.y + kHalf + dy + rest[size_t(i)].y);
            };
            if (threads > 1)
                cv::parallel_for_(cv::Range(0, n), [&](const cv::Range& r) {
                    for (int i = r.start; i < r.end; i++) one(i);
                });
            else
                for (int i = 0; i < n; i++) one(i);
        }
    }
    Accuracy acc;
    for (int f = 1; f < kFrames; f++)
        for (int i = 0; i < n; i++)
            acc.Add(at[size_t(f)][size_t(i)].x, at[size_t(f)][size_t(i)].y,
                    Shot().used[size_t(i)]->pixel[size_t(f)]);
    acc.Report(state);
    state.SetItemsProcessed(state.iterations() * kTrackers * (kFrames - 1));
}

BENCHMARK(BM_CvPyrLK)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_CvMatchTemplate)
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
    benchmark::AddCustomContext("shot",
                                "200 rendered 1920x1080 8-bit grey BMP frames: an 8-degree pan over "
                                "1500 world points drawn as textured patches (radius 5/7 px) and dark "
                                "or bright spots on a textured ground, blur 0.7 px, noise 0.5 levels");
    benchmark::AddCustomContext("ours",
                                "200 pattern trackers keyed once at frame 0 on the truth, pattern 17x17, "
                                "search +-6 px, factor 4 with the linear filter (a new shot's); li:1 the light-invariant "
                                "search (a new shot's default), li:0 the plain one; RunTrackers frame after "
                                "frame. warm:0 frames read from the "
                                "files through a fresh shot cache each iteration, the reads timed; "
                                "warm:1 every frame already in the cache before the clock starts");
    benchmark::AddCustomContext("threads",
                                "1: inline on the calling thread. 8: ours on an 8-thread "
                                "ParallelServer; OpenCV with cv::setNumThreads(8) (matchTemplate's "
                                "trackers of a frame split over cv::parallel_for_)");
    benchmark::AddCustomContext("accuracy",
                                "distance to the exact truth of every tracker on frames 1-199: "
                                "median and 95th percentile; lost: tracker-frames without a "
                                "position");
#if CORVEX_BENCH_OPENCV
    benchmark::AddCustomContext("peer",
                                std::string("OpenCV ") + CV_VERSION +
                                    " on the frames in memory as CV_8UC1 (no file reading), from the "
                                    "same starting points: calcOpticalFlowPyrLK frame to frame (21x21, "
                                    "maxLevel 3, COUNT|EPS 30 / 0.01); matchTemplate TM_SQDIFF of the "
                                    "frame-0 17x17 pattern within +-6 px of the linear prediction, "
                                    "parabola through the best score in x and y");
#endif
    auto pair = [](const char* label, const char* ours, const char* peer) {
        return RatioPair{label, ours, {peer}};
    };
    return RunWithPairedRatios(
        argc, argv,
        {pair("RunTrackers, 1 thread / PyrLK", "BM_RunTrackers/threads:1/warm:0/li:0/iterations:1/real_time",
              "BM_CvPyrLK/threads:1/iterations:1/real_time"),
         pair("RunTrackers, 8 threads / PyrLK", "BM_RunTrackers/threads:8/warm:0/li:0/iterations:1/real_time",
              "BM_CvPyrLK/threads:8/iterations:1/real_time"),
         pair("RunTrackers, 1 thread / matchTemplate",
              "BM_RunTrackers/threads:1/warm:0/li:0/iterations:1/real_time",
              "BM_CvMatchTemplate/threads:1/iterations:1/real_time"),
         pair("RunTrackers, 8 threads / matchTemplate",
              "BM_RunTrackers/threads:8/warm:0/li:0/iterations:1/real_time",
              "BM_CvMatchTemplate/threads:8/iterations:1/real_time"),
         pair("RunTrackers warm, 1 thread / PyrLK",
              "BM_RunTrackers/threads:1/warm:1/li:0/iterations:1/real_time",
              "BM_CvPyrLK/threads:1/iterations:1/real_time"),
         pair("RunTrackers warm, 8 threads / PyrLK",
              "BM_RunTrackers/threads:8/warm:1/li:0/iterations:1/real_time",
              "BM_CvPyrLK/threads:8/iterations:1/real_time"),
         pair("RunTrackers light-invariant, 1 thread / PyrLK",
              "BM_RunTrackers/threads:1/warm:0/li:1/iterations:1/real_time",
              "BM_CvPyrLK/threads:1/iterations:1/real_time"),
         pair("RunTrackers light-invariant, 8 threads / PyrLK",
              "BM_RunTrackers/threads:8/warm:0/li:1/iterations:1/real_time",
              "BM_CvPyrLK/threads:8/iterations:1/real_time"),
         pair("RunTrackers light-invariant warm, 1 thread / PyrLK",
              "BM_RunTrackers/threads:1/warm:1/li:1/iterations:1/real_time",
              "BM_CvPyrLK/threads:1/iterations:1/real_time"),
         pair("RunTrackers light-invariant warm, 8 threads / PyrLK",
              "BM_RunTrackers/threads:8/warm:1/li:1/iterations:1/real_time",
              "BM_CvPyrLK/threads:8/iterations:1/real_time")});
}
