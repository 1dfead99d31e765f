// Checkerboard corner detection per view: ours (CvxI::LensGridFind, which
// makes the corner image with CheckeredCorners, detects, makes one tracker
// per corner and refines them) against OpenCV's findChessboardCorners +
// cornerSubPix on the same images: the chessboard views of Debian's
// opencv-doc (640x480, nine by six inner corners) and a rendered 1920x1080
// board through a k = -0.05 lens (15 by 8). Our frames come from the shot
// cache, warm (read once before the clock starts), as the peer's are in
// memory; the trackers made are deleted outside the clock.

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/paired_ratios.h"
#include "engine/images/img_buffer.h"
#include "engine/platform/cpu_features.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/checkerboard.h"
#include "testsupport/pool_scope.h"

#if CORVEX_BENCH_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

const char* const kPhotoFolder = "/usr/share/doc/opencv-doc/examples/data";

struct Views {
    std::string folder;
    std::unique_ptr<CvxI> app;
    int frames = 0;
    int columns = 0, rows = 0;  // inner corners
    std::string missing;
#if CORVEX_BENCH_OPENCV
    std::vector<cv::Mat> grey;
#endif

    // photos: the opencv-doc views; else one rendered board.
    explicit Views(bool photos) {
        char tmpl[] = "/tmp/corvex_lens_grid_bench_XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        folder = tmpl;
        app = std::make_unique<CvxI>(1);
        app->NewScene();
        if (photos)
            Photos();
        else
            Rendered();
        for (int f = 0; f < frames; f++) {
            ImgBuffer* img = app->BorrowImage(0, f, 0);
            if (img) img->OptRelease();
        }
    }
    ~Views() {
        app.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    void Photos() {
        columns = 9;
        rows = 6;
#if CORVEX_BENCH_OPENCV
        for (int i = 1; i <= 14; i++) {
            char name[32];
            std::snprintf(name, sizeof name, "/left%02d.jpg", i);
            struct stat info;
            if (stat((std::string(kPhotoFolder) + name).c_str(), &info) != 0) continue;
            cv::Mat g = cv::imread(std::string(kPhotoFolder) + name, cv::IMREAD_GRAYSCALE);
            if (g.empty()) continue;
            cv::Mat bgr;
            cv::cvtColor(g, bgr, cv::COLOR_GRAY2BGR);
            std::snprintf(name, sizeof name, "/photo.%04d.bmp", frames + 1);
            cv::imwrite(folder + name, bgr);
            grey.push_back(g);
            frames++;
        }
#endif
        if (frames == 0) {
            missing = "no chessboard views (install opencv-doc)";
            return;
        }
        UndoSuspender quiet(app.get());
        app->SetShotName(0, (folder + "/photo.0001.bmp").c_str());
        app->SetShotFrameCount(0, frames);
        app->SetShotStart(0, 0);
        app->SetShotEnd(0, frames - 1);
        app->SetShotAspect(0, 640.0 / 480.0);
        app->FlushShot(0);
    }

    void Rendered() {
        corvex::shotkit::CheckerboardOptions board;
        columns = board.columns - 1;
        rows = board.rows - 1;
        std::vector<corvex::shotkit::CheckerboardFrame> truth;
        std::string error;
        {
            corvex::test::PoolScope pool(8);
            if (!corvex::shotkit::AttachCheckerboardShot(*app, 0, {board}, folder, truth, &error)) {
                missing = error;
                return;
            }
        }
        frames = 1;
#if CORVEX_BENCH_OPENCV
        grey.push_back(cv::imread(folder + "/board.0001.bmp", cv::IMREAD_GRAYSCALE));
#endif
    }
};

Views& Photos() {
    static Views v(true);
    return v;
}
Views& Rendered() {
    static Views v(false);
    return v;
}

void RunOurs(benchmark::State& state, Views& v) {
    if (!v.missing.empty()) {
        state.SkipWithError(v.missing.c_str());
        return;
    }
    const int threads = int(state.range(0));
    corvex::test::PoolScope pool(threads > 1 ? threads : 0);
    CvxI* app = v.app.get();
    const Pint cam = 0;
    long found = 0;
    for (auto _ : state) {
        found = 0;
        for (int f = 0; f < v.frames; f++) {
            found += app->LensGridFind(cam, f, 1);
            state.PauseTiming();
            app->ClearSelection();
            for (int i = 0; i < app->NTracker(cam); i++) app->SetSelected(app->Tracker(cam, i), 1);
            app->DeleteSelectedTrackers(nullptr);
            state.ResumeTiming();
        }
    }
    state.counters["trackers/view"] = double(found) / v.frames;
    state.SetItemsProcessed(state.iterations() * v.frames);
}

void BM_LensGridFindPhotos(benchmark::State& state) { RunOurs(state, Photos()); }
void BM_LensGridFindRendered(benchmark::State& state) { RunOurs(state, Rendered()); }

BENCHMARK(BM_LensGridFindPhotos)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LensGridFindRendered)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#if CORVEX_BENCH_OPENCV
void RunPeer(benchmark::State& state, Views& v) {
    if (!v.missing.empty()) {
        state.SkipWithError(v.missing.c_str());
        return;
    }
    const int saved = cv::getNumThreads();
    cv::setNumThreads(int(state.range(0)));
    const cv::TermCriteria criteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 30, 0.001);
    std::vector<cv::Point2f> corners;
    long found = 0;
    for (auto _ : state) {
        found = 0;
        for (const cv::Mat& g : v.grey) {
            if (!cv::findChessboardCorners(g, cv::Size(v.columns, v.rows), corners,
                                           cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE))
                continue;
            cv::cornerSubPix(g, corners, cv::Size(11, 11), cv::Size(-1, -1), criteria);
            found += long(corners.size());
        }
        benchmark::DoNotOptimize(corners.data());
    }
    cv::setNumThreads(saved);
    state.counters["corners/view"] = double(found) / v.frames;
    state.SetItemsProcessed(state.iterations() * v.frames);
}

void BM_CvChessboardPhotos(benchmark::State& state) { RunPeer(state, Photos()); }
void BM_CvChessboardRendered(benchmark::State& state) { RunPeer(state, Rendered()); }

BENCHMARK(BM_CvChessboardPhotos)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CvChessboardRendered)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

}  // namespace

int main(int argc, char** argv) {
    CheckCPUFeatures();
    benchmark::AddCustomContext("views",
                                "photos: the chessboard views left01..left14 of opencv-doc that exist "
                                "(640x480 grey, 9x6 inner corners); rendered: one 1920x1080 8-bit board, "
                                "15x8 inner corners, through a k = -0.05 lens");
    benchmark::AddCustomContext("ours",
                                "LensGridFind(checkerboard): CheckeredCorners (scale 4), blip detection, "
                                "one symmetric tracker per corner refined on the pool; frames warm in the "
                                "shot cache; the trackers' deletion is outside the clock");
#if CORVEX_BENCH_OPENCV
    benchmark::AddCustomContext("peer", std::string("OpenCV ") + CV_VERSION +
                                            ": findChessboardCorners (ADAPTIVE_THRESH | NORMALIZE_IMAGE, "
                                            "its defaults) + cornerSubPix 11x11, EPS|COUNT 30 / 0.001 "
                                            "(its calibration tutorial's settings), cv::setNumThreads as "
                                            "the thread count");
#endif
    return RunWithPairedRatios(argc, argv,
                               {{"photos, 1 thread / chessboard + subpix",
                                 "BM_LensGridFindPhotos/threads:1/real_time",
                                 {"BM_CvChessboardPhotos/threads:1/real_time"}},
                                {"photos, 8 threads / chessboard + subpix",
                                 "BM_LensGridFindPhotos/threads:8/real_time",
                                 {"BM_CvChessboardPhotos/threads:8/real_time"}},
                                {"rendered 1080p, 1 thread / chessboard + subpix",
                                 "BM_LensGridFindRendered/threads:1/real_time",
                                 {"BM_CvChessboardRendered/threads:1/real_time"}},
                                {"rendered 1080p, 8 threads / chessboard + subpix",
                                 "BM_LensGridFindRendered/threads:8/real_time",
                                 {"BM_CvChessboardRendered/threads:8/real_time"}}});
}
