// The preprocessor's lens warp on a 1920 x 1080 16-bit frame against
// OpenCV's remap (INTER_LINEAR) of the same map, on 1 and 8 threads. The
// warp computes its map as it goes (the frame's ROIalyzer per pixel);
// OpenCV is handed the map ready-made. The OpenCV rows carry the ratio
// corvex time / OpenCV time for the same thread count: below 1 is faster.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <map>
#include <vector>

#include "engine/images/frame_desc.h"
#include "engine/images/img_kinds.h"
#include "engine/platform/parallel_server.h"
#include "engine/prefs/prefs.h"
#include "engine/prep/prep_warp.h"
#include "engine/prep/resample_filters.h"
#include "engine/prep/roi_alyzer.h"
#include "engine/scenedb/cvxi.h"

#if CORVEX_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Times two warps of one synthetic frame and relates them through shared state. TheFrame builds
// the picture and the lens map on its first call, and both benchmarks read that one instance.
// BM_CorvexWarp leaves its seconds per frame in CorvexTimes, where BM_OpenCVRemap looks up the
// bilinear entry for its own thread count. The warp therefore has to run first, as the order of
// registration arranges; without an entry the ratio is left out.
constexpr int kWidth = 1920, kHeight = 1080;

struct Frame {
    CvxI* app;
    FrameDesc* fd;
    ROIalyzer* geometry;
    ImgBuffer* source;
    std::vector<uint16_t> bgr;  // the source as interleaved B, G, R rows
    std::vector<float> mapX, mapY;

    Frame() {
        ResetPrefs(0);
        BuildAllFilters();
        app = new CvxI(1);
        app->NewScene();
        fd = new FrameDesc(*app, 0, 0, kFrameDescFull);
        fd->srcAspect = fd->outAspect = 16.0 / 9;
        fd->pad = DRect{0, 0, 0, 0};
        fd->roi = DRect{0, 0, 1, 1};
        fd->subsample = 1;
        fd->outWidth = fd->outHeight = 0;
        fd->preApply = 0;
        fd->distort = 0.06;
        fd->cubic = fd->quartic = 0;
        fd->vScale = fd->eccSquare = fd->scale = 1;
        fd->lensType = 1;
        fd->vrMode = 0;
        fd->firstField.Clear();
        geometry = new ROIalyzer(*fd, 0, kWidth, kHeight, 0);
        geometry->NeedsROI();
        source = MakeGenericImgBuffer16(kWidth, kHeight, nullptr, 1);
        source->OptAddRef();
        bgr.resize(size_t(kWidth) * kHeight * 3);
        std::vector<Pixel> row(kWidth);
        for (int y = 0; y < kHeight; y++) {
            for (int x = 0; x < kWidth; x++) {
                // The two waves add up to at most 15000 + 10000 either way, so values stay within
                // 7768 to 57768 and fit 16 bits without wrapping. c shifts the phases, which makes
                // the channels differ.
                auto v = [&](int c) {
                    return uint16_t(32768 + 15000 * std::sin(0.7 * x + c) * std::cos(0.57 * y - c) +
                                    10000 * std::sin(0.37 * (x + y) + c));
                };
                row[x] = Pixel{v(0), v(1), v(2), 0};
                uint16_t* p = &bgr[(size_t(y) * kWidth + x) * 3];
                p[0] = row[x].b;
                p[1] = row[x].g;
                p[2] = row[x].r;
            }
            source->SetPix(0, y, kWidth, row.data());
        }
        mapX.resize(size_t(kWidth) * kHeight);
        mapY.resize(size_t(kWidth) * kHeight);
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++) {
                PoinT s;
                // Gives the source position for an output pixel, the direction cv::remap expects
                // too. The warp is handed this same geometry, so both sides follow one lens; the
                // positions are narrowed to float for the CV_32FC1 maps.
                geometry->WarpFinImgToSrcImg(PoinT(x, y), &s);
                mapX[size_t(y) * kWidth + x] = float(s.x);
                mapY[size_t(y) * kWidth + x] = float(s.y);
            }
    }
};

Frame& TheFrame() {
    static Frame f;
    return f;
}

// Seconds a frame, by filter and thread count, of the corvex runs.
std::map<std::pair<int, int>, double>& CorvexTimes() {
    static std::map<std::pair<int, int>, double> t;
    return t;
}

// range(0) threads, range(1) filter (0 bilinear, 1 Lanczos-2, 2 Lanczos-3, 3 Mitchell-2).
void BM_CorvexWarp(benchmark::State& state) {
    Frame& f = TheFrame();
    const int threads = static_cast<int>(state.range(0));
    f.geometry->interp = static_cast<int>(state.range(1));
    ParallelServer pool(threads);
    // task_server outlives this function and pool does not: the old pointer has to be back before
    // the return, or it would be left pointing at a destroyed pool.
    ParallelServer* saved = task_server;
    task_server = &pool;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Built anew in each iteration, so the warp's set-up counts towards its time.
        PrepWarp warp(f.geometry, f.source, 1);
        ImgBuffer* out = warp.Run(threads > 1 ? 1 : 0);
        benchmark::DoNotOptimize(out);
        if (out) out->OptRelease();
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The library may call this function several times while it settles the iteration count; each
    // call overwrites the entry, so the last one stands. 100 iterations in 2.4 s store 0.024.
    CorvexTimes()[{static_cast<int>(state.range(1)), threads}] = secs / double(state.iterations());
    task_server = saved;
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_CorvexWarp)->ArgsProduct({{1, 8}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond)->UseRealTime();

#if CORVEX_BENCH_OPENCV
// range(0) threads.
void BM_OpenCVRemap(benchmark::State& state) {
    Frame& f = TheFrame();
    const int threads = static_cast<int>(state.range(0));
    cv::setNumThreads(threads);
    // The matrices wrap the vectors of the static Frame without copying them.
    cv::Mat src(kHeight, kWidth, CV_16UC3, f.bgr.data());
    cv::Mat mx(kHeight, kWidth, CV_32FC1, f.mapX.data()), my(kHeight, kWidth, CV_32FC1, f.mapY.data());
    cv::Mat dst;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        cv::remap(src, dst, mx, my, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        benchmark::DoNotOptimize(dst.data);
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Filter 0 is the bilinear run, the counterpart of INTER_LINEAR. With 0.006 s stored and 0.008
    // s measured here the counter reads 0.75.
    const auto it = CorvexTimes().find({0, threads});
    if (it != CorvexTimes().end())
        state.counters["corvex/opencv"] = it->second / (secs / double(state.iterations()));
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_OpenCVRemap)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
