// Automatic tracking's front half on a 200-frame 1920 x 1080 8-bit BMP shot
// rendered here: blip detection over the whole range (BlipAccess::
// FindBlipsInRange: frames read through the shot's cache with its read-ahead,
// both passes, each frame's areal map and object partition) on 1 and on 8
// pool workers, beside OpenCV's goodFeaturesToTrack + cornerSubPix on the
// same frames. Items per second are frames per second; compare the ratios,
// not the times.
//
// Run with --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// for the paired table of ours / OpenCV.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/paired_ratios.h"
#include "engine/autotrack/blip_access.h"
#include "engine/autotrack/blip_filters.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/still_images.h"
#include "engine/platform/cpu_features.h"
#include "engine/platform/kernel_dispatch.h"
#include "engine/platform/parallel_server.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"

#if CORVEX_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kFrames = 200, kWidth = 1920, kHeight = 1080, kSpots = 3000;

// Frame f: 3000 bright and dark spots of sigma 1.2 to 2.5 pixels drifting
// across a slow gradient, and noise; the same every run.
std::vector<uint8_t> RenderFrame(int f) {
    std::vector<float> v(size_t(kWidth) * kHeight);
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++)
            v[size_t(y) * kWidth + x] = float(110 + 30 * std::sin(x * 0.003 + 0.01 * f) * std::cos(y * 0.004));
    std::mt19937 rng(77);
    std::uniform_real_distribution<double> ux(12, kWidth - 40), uy(12, kHeight - 30), us(1.2, 2.5),
        ua(25, 90);
    for (int s = 0; s < kSpots; s++) {
        const double cx = ux(rng) + 0.13 * f, cy = uy(rng) + 0.07 * f, sg = us(rng);
        const double amp = ua(rng) * (s & 1 ? 1 : -1);
        for (int y = int(cy) - 8; y <= int(cy) + 8; y++)
            for (int x = int(cx) - 8; x <= int(cx) + 8; x++) {
                const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
                v[size_t(y) * kWidth + x] += float(amp * std::exp(-(dx * dx + dy * dy) / (2 * sg * sg)));
            }
    }
    std::mt19937 noise(1000 + f);
    std::uniform_real_distribution<float> n(-3, 3);
    std::vector<uint8_t> out(v.size());
    for (size_t i = 0; i < v.size(); i++) {
        const long g = std::lround(v[i] + n(noise));
        out[i] = uint8_t(g < 0 ? 0 : g > 255 ? 255 : g);
    }
    return out;
}

// The shot's files, written once per run into a temporary folder removed at
// exit, and the same frames in memory as grey bytes for the peer.
struct Footage {
    std::string folder;
    std::string first;
    std::vector<std::vector<uint8_t>> grey;

    Footage() {
        char tmpl[] = "/tmp/corvex_blip_track_bench_XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        folder = tmpl;
        ImgBuffer* img = MakeGenericImgBuffer(kWidth, kHeight, nullptr, 1);
        std::vector<uint8_t> row(size_t(3) * kWidth);
        for (int f = 0; f < kFrames; f++) {
            grey.push_back(RenderFrame(f));
            for (int y = 0; y < kHeight; y++) {
                for (int x = 0; x < kWidth; x++)
                    row[size_t(x) * 3] = row[size_t(x) * 3 + 1] = row[size_t(x) * 3 + 2] =
                        grey.back()[size_t(y) * kWidth + x];
                img->SetPix(0, y, kWidth, row.data());
            }
            char name[64];
            std::snprintf(name, sizeof name, "/plate.%04d.bmp", f + 1);
            if (f == 0) first = folder + name;
            if (WriteStillImage((folder + name).c_str(), img, nullptr, 1.0) != 1) std::abort();
        }
        img->OptRelease();
    }
    ~Footage() { std::filesystem::remove_all(folder); }
};

Footage& Shot() {
    static Footage footage;
    return footage;
}

// Blips per frame of our last run, so that the peer is asked for as many.
int ours_per_frame = 0;

// The whole range detected, from a fresh shot cache each iteration (nothing
// read before), on an engine pool of n workers (1: inline on this thread).
void BM_FindBlipsInRange(benchmark::State& state) {
    const int threads = int(state.range(0));
    const Footage& shot = Shot();
    ParallelServer* before = task_server;
    std::unique_ptr<ParallelServer> pool;
    if (threads > 1) pool = std::make_unique<ParallelServer>(threads);
    task_server = pool.get();
    CvxI* app = new CvxI(1);
    app->NewScene();
    {
        UndoSuspender quiet(app);
        app->SetShotName(0, shot.first.c_str());
        app->SetShotStart(0, 0);
        app->SetShotEnd(0, kFrames - 1);
        app->SetShotAspect(0, double(kWidth) / kHeight);
    }
    long blips = 0;
    for (auto _ : state) {
        state.PauseTiming();
        app->FlushShot(0);
        app->ResetBlips(0, -1);
        state.ResumeTiming();
        UndoSuspender quiet(app);
        if (app->FindBlipsInRange(0, 0, kFrames - 1) != 1) {
            state.SkipWithError("detection did not finish");
            break;
        }
    }
    for (int f = 0; f < kFrames; f++) blips += app->NBlip(0, f);
    ours_per_frame = int(blips / kFrames);
    state.counters["blips/frame"] = double(blips) / kFrames;
    state.counters["areal mode"] = app->GetShotMotEstMode(0);
    state.SetItemsProcessed(state.iterations() * kFrames);
    app->FlushShots();
    delete app;
    task_server = before;
}
BENCHMARK(BM_FindBlipsInRange)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// LATER: blip linking of the detected range (BlipAccess::LinkageInRange) and
// its peer, calcOpticalFlowPyrLK from each frame's corners to the next, join
// here when linking lands, with their pairs in main's table.

#if CORVEX_BENCH_OPENCV
int PeerCorners() { return ours_per_frame > 0 ? ours_per_frame : 5000; }

void CvDetect(int f, std::vector<cv::Point2f>& corners) {
    const cv::Mat g(kHeight, kWidth, CV_8UC1, Shot().grey[size_t(f)].data());
    cv::goodFeaturesToTrack(g, corners, PeerCorners(), 0.01, 5, cv::noArray(), 3, false);
    if (!corners.empty())
        cv::cornerSubPix(g, corners, cv::Size(2, 2), cv::Size(-1, -1),
                         cv::TermCriteria(cv::TermCriteria::EPS | cv::TermCriteria::COUNT, 20, 0.03));
}

// Frame after frame, OpenCV's own threads inside each call.
void BM_CvGoodFeaturesSubPix(benchmark::State& state) {
    cv::setNumThreads(int(state.range(0)));
    Shot();
    std::vector<cv::Point2f> corners;
    size_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (int f = 0; f < kFrames; f++) {
            CvDetect(f, corners);
            found += corners.size();
        }
        benchmark::DoNotOptimize(corners.data());
    }
    state.counters["points/frame"] = double(found) / kFrames;
    state.SetItemsProcessed(state.iterations() * kFrames);
}

// All frames through cv::parallel_for_ (calls inside it run single-threaded).
void BM_CvGoodFeaturesSubPixFrames(benchmark::State& state) {
    cv::setNumThreads(int(state.range(0)));
    Shot();
    std::vector<std::vector<cv::Point2f>> corners(kFrames);
    for (auto _ : state) {
        cv::parallel_for_(cv::Range(0, kFrames), [&](const cv::Range& r) {
            for (int f = r.start; f < r.end; f++) CvDetect(f, corners[size_t(f)]);
        });
        benchmark::DoNotOptimize(corners.data());
    }
    size_t found = 0;
    for (const auto& c : corners) found += c.size();
    state.counters["points/frame"] = double(found) / kFrames;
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
#endif

}  // namespace

int main(int argc, char** argv) {
    CheckCPUFeatures();
    ResetPrefs(0);
    benchmark::AddCustomContext("shot", "200 synthetic 1920x1080 8-bit grey BMP frames (3000 drifting bright "
                                        "and dark spots of sigma 1.2-2.5 px on a gradient, noise)");
    benchmark::AddCustomContext(
        "ours", std::string("FindBlipsInRange over frames 0-199 with the shot's default settings (sizes 7/7, "
                            "densities 0.001/0.002: the small pass alone), a fresh shot cache each "
                            "iteration, files read through it; ") +
                    (KernelsUseAVX2() ? "AVX2" : "AVX") + " row kernels");
    benchmark::AddCustomContext("threads",
                                "1: inline on the calling thread. 8: ours on an 8-thread ParallelServer, one "
                                "frame per task; OpenCV with cv::setNumThreads(8) frame after frame and all "
                                "frames at once through cv::parallel_for_; the faster counts");
#if CORVEX_BENCH_OPENCV
    benchmark::AddCustomContext("peer", std::string("OpenCV ") + CV_VERSION +
                                            ": goodFeaturesToTrack on the frames already in memory as "
                                            "CV_8UC1 (no file reading), maxCorners = our blips per frame, "
                                            "quality 0.01, min distance 5, block 3, min-eigenvalue score; "
                                            "cornerSubPix 5x5 window, EPS|COUNT 20 / 0.03");
#endif
    auto pair = [](const char* label, const std::string& ours, const std::string& peer, bool frames) {
        RatioPair p{label, ours, {peer}};
        if (frames) p.peers.push_back(peer.substr(0, peer.find('/')) + "Frames" + peer.substr(peer.find('/')));
        return p;
    };
    return RunWithPairedRatios(
        argc, argv,
        {pair("detection, 1 thread / GFTT + cornerSubPix", "BM_FindBlipsInRange/threads:1/iterations:1/real_time",
              "BM_CvGoodFeaturesSubPix/threads:1/iterations:1/real_time", false),
         pair("detection, 8 threads / GFTT + cornerSubPix", "BM_FindBlipsInRange/threads:8/iterations:1/real_time",
              "BM_CvGoodFeaturesSubPix/threads:8/iterations:1/real_time", true)});
}
