// Automatic tracking's front half on a 200-frame 1920 x 1080 8-bit BMP shot
// rendered here with the footage kit (a pan through a distorting lens, dark
// and bright spots on a plain ground, exact truth positions): blip detection
// over the whole range (BlipAccess::FindBlipsInRange: frames read through the
// shot's cache with its read-ahead, both passes, each frame's areal map and
// object partition), alone and followed by linking (LinkageInRange), on 1 and
// on 8 pool workers; beside OpenCV's goodFeaturesToTrack + cornerSubPix on
// the same frames, and a KLT tracker (those corners on the first frame,
// calcOpticalFlowPyrLK frame to frame, detected afresh when fewer than half
// remain). Items per second are frames per second; compare the ratios, not
// the times. The trackers' median position error against the truth is in
// their counters.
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
#include "engine/autotrack/blip.h"
#include "engine/autotrack/blip_access.h"
#include "engine/autotrack/blip_filters.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/still_images.h"
#include "engine/platform/cpu_features.h"
#include "engine/platform/kernel_dispatch.h"
#include "engine/platform/parallel_server.h"
#include "engine/prefs/config_db.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/pool_scope.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/synthetic_shot.h"

#if CORVEX_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "bench/cv_corners.h"
#endif

namespace {

using namespace corvex::shotkit;

constexpr int kFrames = 200, kWidth = 1920, kHeight = 1080, kSpots = 3000;

// The scene, its camera's configuration and the shot's files, made once per
// run (files in a temporary folder removed at exit), and the same frames in
// memory as grey bytes for the peer.
struct Footage {
    std::string folder;
    std::unique_ptr<CvxI> app;
    ShotTruth truth;
    RenderedFootage footage;
    ShInt shot = 0;
    int conf = 0;
    std::vector<std::vector<uint8_t>> grey;

    Footage() {
        char tmpl[] = "/tmp/corvex_blip_track_bench_XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        folder = tmpl;
        app = std::make_unique<CvxI>(1);
        app->NewScene();
        ShotKitOptions o;
        o.seed = 31;
        ShotCamera& c = o.cameras[0];
        c.width = kWidth;
        c.last = kFrames - 1;
        c.path.kind = PathKind::Pan;
        c.path.sweepDeg = 16;  // about 3 px a frame
        c.lens.distort = 0.04;
        o.points.count = kSpots;
        o.points.halfSize = Vector(70, 70, 10);
        std::string err;
        if (BuildSyntheticShot(*app, o, truth, &err) != 1) Fail(err);
        shot = truth.cameras[0].shot;
        // The kit's trackers are not what is measured: hidden, they guide nothing.
        for (const TrackerTruth& t : truth.trackers) app->SetTrackerShown(t.tracker, 0);
        // Motion estimation on, with areal maps made.
        conf = ConfigCode("trbn");
        config.SetI(conf, ConfigCode("mest"), 2);
        config.SetD(conf, ConfigCode("schx"), 0.075);
        app->SetObjCoCoName(truth.cameras[0].object, conf);

        FootageOptions fo;
        fo.width = kWidth;
        fo.height = kHeight;
        fo.look = FeatureLook::Spots;
        fo.noiseSigma = 0.5;
        fo.backgroundContrast = 0;
        fo.folder = folder;
        corvex::test::PoolScope pool(8);
        // Each frame rendered once: written for the shot and kept as grey bytes.
        FootageRenderer renderer(truth, fo);
        if (!renderer.Ok(&err)) Fail(err);
        err = RenderFramesKeepingGrey(renderer, folder, footage, grey);
        if (!err.empty()) Fail(err);
        if (AttachFootage(*app, truth, fo, footage, &err) != 1) Fail(err);
    }
    ~Footage() {
        app->FlushShots();
        app.reset();
        config.DeleteConf(conf);
        std::filesystem::remove_all(folder);
    }
    [[noreturn]] void Fail(const std::string& why) {
        std::fprintf(stderr, "blip_track_bench: %s\n", why.c_str());
        std::filesystem::remove_all(folder);
        std::abort();
    }
};

Footage& Shot() {
    static Footage footage;
    return footage;
}

// Truth positions of one frame in 4-pixel cells, for the nearest feature
// within a pixel: the kit's pixel convention (centre of column x at x) is
// OpenCV's too.
class TruthGrid {
public:
    TruthGrid(const std::vector<FeatureTruth>& features, int f) : cells_(size_t(kCols) * kRows) {
        for (const FeatureTruth& ft : features) {
            if (!ft.visible[size_t(f)] || ft.occluded[size_t(f)]) continue;
            const PoinT p = ft.pixel[size_t(f)];
            const int cx = int(std::floor(p.x / kCell)), cy = int(std::floor(p.y / kCell));
            if (cx >= 0 && cy >= 0 && cx < kCols && cy < kRows) cells_[size_t(cy) * kCols + cx].push_back(p);
        }
    }
    // Distance to the nearest truth within 1 px, or -1.
    double Nearest(double x, double y) const {
        double best = 1.0;
        bool any = false;
        const int cx = int(std::floor(x / kCell)), cy = int(std::floor(y / kCell));
        for (int j = cy - 1; j <= cy + 1; j++)
            for (int i = cx - 1; i <= cx + 1; i++) {
                if (i < 0 || j < 0 || i >= kCols || j >= kRows) continue;
                for (const PoinT& p : cells_[size_t(j) * kCols + i]) {
                    const double d = std::hypot(p.x - x, p.y - y);
                    if (d < best) best = d, any = true;
                }
            }
        return any ? best : -1;
    }

private:
    static constexpr int kCell = 4, kCols = kWidth / kCell + 1, kRows = kHeight / kCell + 1;
    std::vector<std::vector<PoinT>> cells_;
};

double Median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// Blips per frame of our last run, so that the peer is asked for as many.
int ours_per_frame = 0;

// The whole range detected (and linked when link), from a fresh shot cache
// each iteration (nothing read before), on an engine pool of n workers (1:
// inline on this thread).
void RunOurs(benchmark::State& state, bool link) {
    const int threads = int(state.range(0));
    Footage& shot = Shot();
    CvxI* app = shot.app.get();
    corvex::test::PoolScope pool(threads > 1 ? threads : 0);
    for (auto _ : state) {
        state.PauseTiming();
        app->FlushShot(shot.shot);
        {
            UndoSuspender quiet(app);
            app->ResetBlips(shot.shot, -1);
        }
        state.ResumeTiming();
        UndoSuspender quiet(app);
        if (app->FindBlipsInRange(shot.shot, 0, kFrames - 1) != 1) {
            state.SkipWithError("detection did not finish");
            break;
        }
        if (link && app->LinkageInRange(shot.shot, 0, kFrames - 1) != 1) {
            state.SkipWithError("linking did not finish");
            break;
        }
    }
    long blips = 0, linked = 0;
    std::vector<double> errors;
    for (int f = 0; f < kFrames; f++) {
        const TruthGrid truth(shot.footage.features, f);
        for (int i = 0; i < app->NBlip(shot.shot, f); i++) {
            Blip b{};
            app->GetBlip(shot.shot, f, i, b);
            if (b.type < 0) continue;
            blips++;
            if (b.previous < 0 && b.following < 0) continue;
            linked++;
            const double d = truth.Nearest((b.uv.x + 1) * kWidth / 2 - 0.5, (b.uv.y + 1) * kHeight / 2 - 0.5);
            if (d >= 0) errors.push_back(d);
        }
    }
    ours_per_frame = int(blips / kFrames);
    state.counters["blips/frame"] = double(blips) / kFrames;
    if (link) {
        state.counters["linked/frame"] = double(linked) / kFrames;
        state.counters["matched/frame"] = double(errors.size()) / kFrames;
        state.counters["median err px"] = Median(errors);
    }
    state.counters["areal mode"] = app->GetShotMotEstMode(shot.shot);
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_FindBlipsInRange(benchmark::State& state) { RunOurs(state, false); }
void BM_FindAndLinkBlips(benchmark::State& state) { RunOurs(state, true); }

BENCHMARK(BM_FindBlipsInRange)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_FindAndLinkBlips)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

#if CORVEX_BENCH_OPENCV
int PeerCorners() { return ours_per_frame > 0 ? ours_per_frame : 5000; }

cv::Mat Grey(int f) { return cv::Mat(kHeight, kWidth, CV_8UC1, Shot().grey[size_t(f)].data()); }

void CvDetect(int f, std::vector<cv::Point2f>& corners) {
    const cv::Mat g = Grey(f);
    cv::goodFeaturesToTrack(g, corners, PeerCorners(), 0.01, 5, cv::noArray(), 3, false);
    if (!corners.empty())
        cv::cornerSubPix(g, corners, cv::Size(2, 2), cv::Size(-1, -1),
                         cv::TermCriteria(cv::TermCriteria::EPS | cv::TermCriteria::COUNT, 20, 0.03));
}

// Frame after frame, OpenCV's own threads inside each call.
void BM_CvGoodFeaturesSubPix(benchmark::State& state) {
    cv::setNumThreads(int(state.range(0)));
    Shot();
    CvCornersFrameByFrame(state, kFrames, CvDetect);
}

// All frames through cv::parallel_for_ (calls inside it run single-threaded).
void BM_CvGoodFeaturesSubPixFrames(benchmark::State& state) {
    cv::setNumThreads(int(state.range(0)));
    Shot();
    CvCornersAcrossFrames(state, kFrames, CvDetect);
}

// A KLT tracker: corners on the first frame, pyramidal Lucas-Kanade from
// each frame to the next (window 21 x 21, levels 0-3, 30 iterations /
// 0.01), lost points dropped, and corners detected afresh on the frame
// reached when fewer than half of those detected last remain.
void BM_CvKltTrack(benchmark::State& state) {
    cv::setNumThreads(int(state.range(0)));
    Shot();
    const cv::TermCriteria criteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.01);
    std::vector<std::vector<cv::Point2f>> tracked(kFrames);
    int detections = 0;
    for (auto _ : state) {
        std::vector<cv::Point2f> next;
        std::vector<uchar> status;
        std::vector<float> err;
        CvDetect(0, tracked[0]);
        size_t detected = tracked[0].size();
        detections = 1;
        for (int f = 1; f < kFrames; f++) {
            std::vector<cv::Point2f>& now = tracked[size_t(f)];
            now.clear();
            const std::vector<cv::Point2f>& prev = tracked[size_t(f - 1)];
            if (!prev.empty()) {
                cv::calcOpticalFlowPyrLK(Grey(f - 1), Grey(f), prev, next, status, err, cv::Size(21, 21), 3,
                                         criteria);
                for (size_t i = 0; i < next.size(); i++)
                    if (status[i]) now.push_back(next[i]);
            }
            if (2 * now.size() < detected) {
                CvDetect(f, now);
                detected = now.size();
                detections++;
            }
        }
        benchmark::DoNotOptimize(tracked.data());
    }
    const Footage& shot = Shot();
    size_t points = 0;
    std::vector<double> errors;
    for (int f = 0; f < kFrames; f++) {
        const TruthGrid truth(shot.footage.features, f);
        points += tracked[size_t(f)].size();
        for (const cv::Point2f& p : tracked[size_t(f)]) {
            const double d = truth.Nearest(p.x, p.y);
            if (d >= 0) errors.push_back(d);
        }
    }
    state.counters["points/frame"] = double(points) / kFrames;
    state.counters["matched/frame"] = double(errors.size()) / kFrames;
    state.counters["median err px"] = Median(errors);
    state.counters["detections"] = detections;
    state.SetItemsProcessed(state.iterations() * kFrames);
}

BENCHMARK(BM_CvGoodFeaturesSubPix)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_CvGoodFeaturesSubPixFrames)
    ->ArgName("threads")
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_CvKltTrack)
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
                                "200 rendered 1920x1080 8-bit grey BMP frames: a 16-degree pan through a "
                                "lens of distortion 0.04 over 3000 world points drawn as dark or bright "
                                "spots of sigma 1.2/1.8/2.6 px on a plain ground, noise 0.5 levels; "
                                "motion-estimation mode 2 with areal maps");
    benchmark::AddCustomContext(
        "ours",
        std::string("FindBlipsInRange over frames 0-199 (then LinkageInRange in FindAndLink) with the "
                    "shot's default detection settings, a fresh shot cache each iteration, files read "
                    "through it; ") +
            (KernelsUseAVX2() ? "AVX2" : "AVX") + " row kernels");
    benchmark::AddCustomContext("threads",
                                "1: inline on the calling thread. 8: ours on an 8-thread ParallelServer; "
                                "OpenCV with cv::setNumThreads(8) frame after frame and, for detection, all "
                                "frames at once through cv::parallel_for_; the faster counts");
    benchmark::AddCustomContext(
        "accuracy",
        "median err px: linked blips (ours) or tracked points (KLT) on every frame, "
        "each matched to the nearest unoccluded truth spot within 1 px; matched/frame "
        "counts those matched");
#if CORVEX_BENCH_OPENCV
    benchmark::AddCustomContext("peer", std::string("OpenCV ") + CV_VERSION +
                                            ": goodFeaturesToTrack on the frames already in memory as "
                                            "CV_8UC1 (no file reading), maxCorners = our blips per frame, "
                                            "quality 0.01, min distance 5, block 3, min-eigenvalue score; "
                                            "cornerSubPix 5x5 window, EPS|COUNT 20 / 0.03. KLT: those "
                                            "corners on frame 0, calcOpticalFlowPyrLK frame to frame (21x21, "
                                            "maxLevel 3, COUNT|EPS 30 / 0.01), detected afresh when fewer "
                                            "than half remain");
#endif
    auto pair = [](const char* label, const std::string& ours, const std::string& peer, bool frames) {
        RatioPair p{label, ours, {peer}};
        if (frames)
            p.peers.push_back(peer.substr(0, peer.find('/')) + "Frames" + peer.substr(peer.find('/')));
        return p;
    };
    return RunWithPairedRatios(
        argc, argv,
        {pair("detection, 1 thread / GFTT + cornerSubPix",
              "BM_FindBlipsInRange/threads:1/iterations:1/real_time",
              "BM_CvGoodFeaturesSubPix/threads:1/iterations:1/real_time", false),
         pair("detection, 8 threads / GFTT + cornerSubPix",
              "BM_FindBlipsInRange/threads:8/iterations:1/real_time",
              "BM_CvGoodFeaturesSubPix/threads:8/iterations:1/real_time", true),
         pair("detection + linking, 1 thread / KLT", "BM_FindAndLinkBlips/threads:1/iterations:1/real_time",
              "BM_CvKltTrack/threads:1/iterations:1/real_time", false),
         pair("detection + linking, 8 threads / KLT", "BM_FindAndLinkBlips/threads:8/iterations:1/real_time",
              "BM_CvKltTrack/threads:8/iterations:1/real_time", false)});
}
