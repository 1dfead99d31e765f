// One 1920 x 1080 view-shifted frame of a 100,000-face bumpy sheet (the
// camera moved and turned between the source and the output frame), bilinear
// with no edge supersampling, on 1 and 8 threads, against OpenCV's remap
// (INTER_LINEAR, BORDER_REPLICATE) of the same per-pixel source positions.
// The positions come from a UV-map render of the same view, so OpenCV is
// handed the map ready-made while the view shifter casts every ray through
// the sheet's view cache. The OpenCV rows carry corvex time / OpenCV time at
// the same thread count: below 1 is faster.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/bumpy_sheet.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/still_images.h"
#include "engine/platform/parallel_server.h"
#include "engine/prefs/prefs.h"
#include "engine/prep/resample_filters.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "engine/viewshift/view_shifter.h"

#if CORVEX_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// Both benchmarks share one Scene, so the view shifter and OpenCV work on the same pixels, camera
// move and sheet. It owns the app and a temporary folder holding the source image; bgr and the two
// maps feed OpenCV alone.
struct Scene {
    std::string folder;
    CvxI* app = nullptr;
    ViewShiftArgs args;
    std::vector<unsigned char> bgr;
    std::vector<float> mapX, mapY;

    Scene() {
        char tmpl[] = "/tmp/corvex_view_shift_bench_XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        folder = tmpl;
        ResetPrefs(0);
        BuildAllFilters();
        app = new CvxI(1);
        app->NewScene();
        ImgBuffer* img = MakeGenericImgBuffer(kWidth, kHeight, nullptr, 1);
        bgr.resize(size_t(kWidth) * kHeight * 3);
        for (int y = 0; y < kHeight; y++) {
            unsigned char* row = &bgr[size_t(y) * kWidth * 3];
            // The two waves add at most 110 either way to 128, so each value stays within 18 to
            // 238 and the cast to a byte cannot wrap. The same rows go to the image file and stay
            // in bgr.
            for (int x = 0; x < kWidth; x++)
                for (int c = 0; c < 3; c++)
                    row[x * 3 + c] = (unsigned char)std::lround(
                        128 + 60 * std::sin(0.05 * x + c) * std::cos(0.043 * y - c) +
                        50 * std::sin(0.021 * (x + y) + c));
            img->SetPix(0, y, kWidth, row);
        }
        const std::string first = folder + "/src.0001.bmp";
        if (!WriteStillImage(first.c_str(), img, nullptr, 1.0)) std::abort();
        img->OptRelease();
        app->SetShotName(0, first.c_str());
        app->SetShotFrameCount(0, 2);
        app->SetShotStart(0, 0);
        app->SetShotEnd(0, 1);
        app->SetShotAspect(0, double(kWidth) / kHeight);
        Transform moved, turn;
        moved.YRot(0.05);
        turn.XRot(-0.03);
        moved = moved * turn;
        // The offset is set after the rotations are multiplied, so the product cannot turn it.
        moved.SetOffset(Vector(0.4, -0.2, 0.6));
        for (int f = 0; f < 2; f++) app->SetObjFOV(0, f, 1.0, 0);
        app->SetObjSolveTrans(0, 0, Transform(1.0), kKeySet, 0);
        app->SetObjSolveTrans(0, 1, moved, kKeySet, 0);
        app->FlushShot(0);
        BumpySheet(*app, 250, 200, double(kWidth) / kHeight);  // 100,000 faces
        // Source and view are the same camera object; the shift comes from its different poses at
        // frames 0 and 1.
        args.srcCam = args.viewCam = app->GetObjID(0);
        args.interp = 0;
        args.edgeAA = 0;

        // The same view as a UV map: the source position of every pixel.
        ViewShiftArgs uv = args;
        // Changing a copy leaves args as the timed runs need it, while camera, frames and sheet
        // stay identical for the map.
        uv.outType = 3;
        ViewShifter shifter(app, uv, 0, 1, nullptr, 0);
        ImgBuffer* map = shifter.Run();
        // Pixels with zero alpha keep this far-outside position, which BORDER_REPLICATE clamps to
        // the image's corner, so remap still has a defined source for them.
        mapX.assign(size_t(kWidth) * kHeight, -1e6f);
        mapY.assign(size_t(kWidth) * kHeight, -1e6f);
        std::vector<FPixel> row(kWidth);
        std::vector<unsigned char> alpha(kWidth);
        for (int y = 0; y < kHeight; y++) {
            map->GetPix(0, y, kWidth, row.data());
            map->GetAlpha(0, y, kWidth, alpha.data());
            for (int x = 0; x < kWidth; x++)
                if (alpha[x]) {
                    // The half pixel turns an edge-based coordinate into one where whole numbers
                    // are pixel centres: r = 0.5 gives 960 - 0.5 = 959.5, midway between columns
                    // 959 and 960.
                    mapX[size_t(y) * kWidth + x] = row[x].r * kWidth - 0.5f;
                    // The map's vertical coordinate runs upwards and image rows run down, hence
                    // the flip: g = 0.75 gives 0.25 * 1080 - 0.5 = 269.5.
                    mapY[size_t(y) * kWidth + x] = (1 - row[x].g) * kHeight - 0.5f;
                }
        }
        map->OptRelease();
    }
    ~Scene() {
        delete app;
        // The file has to go first, since rmdir removes only an empty folder.
        std::remove((folder + "/src.0001.bmp").c_str());
        rmdir(folder.c_str());
    }
};

// Built on the first call, which both benchmarks make before starting their clocks, so setup is
// not timed.
Scene& TheScene() {
    static Scene s;
    return s;
}

// Seconds per frame by thread count, written by BM_ViewShifter and read by BM_OpenCVRemap. A
// repeated run at the same count overwrites the earlier time.
std::map<int, double>& CorvexTimes() {
    static std::map<int, double> t;
    return t;
}

// range(0) threads.
void BM_ViewShifter(benchmark::State& state) {
    Scene& s = TheScene();
    const int threads = static_cast<int>(state.range(0));
    ParallelServer pool(threads);
    // The pool lives on this function's stack, so the previous server must be put back before
    // returning. Creating the pool here also keeps thread start-up out of the timing.
    ParallelServer* saved = task_server;
    task_server = &pool;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // A new shifter each iteration puts its construction and destruction inside the measured
        // time.
        ViewShifter shifter(s.app, s.args, 0, 1, nullptr, 0);
        ImgBuffer* out = shifter.Run();
        benchmark::DoNotOptimize(out);
        out->OptRelease();
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    CorvexTimes()[threads] = secs / double(state.iterations());
    task_server = saved;
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
// Real time is used because the pool's work would not show in the calling thread's CPU time.
// Registering this before the OpenCV benchmark lets its times be ready for the ratio.
BENCHMARK(BM_ViewShifter)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

#if CORVEX_BENCH_OPENCV
// range(0) threads.
void BM_OpenCVRemap(benchmark::State& state) {
    Scene& s = TheScene();
    const int threads = static_cast<int>(state.range(0));
    cv::setNumThreads(threads);
    // These Mats wrap the scene's vectors without copying, so the vectors must neither resize nor
    // die while they are in use.
    cv::Mat src(kHeight, kWidth, CV_8UC3, s.bgr.data());
    cv::Mat mx(kHeight, kWidth, CV_32FC1, s.mapX.data()), my(kHeight, kWidth, CV_32FC1, s.mapY.data());
    // Kept outside the loop so that remap allocates it once and later iterations reuse the memory.
    cv::Mat dst;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        cv::remap(src, dst, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(dst.data);
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A lookup with find adds no entry: when a filter skips the view shifter rows, the counter is
    // left out. Otherwise 0.03 s against 0.02 s reports 1.5.
    const auto it = CorvexTimes().find(threads);
    if (it != CorvexTimes().end())
        state.counters["corvex/opencv"] = it->second / (secs / double(state.iterations()));
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_OpenCVRemap)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
