// The camera view's display gamma: GammaCorrect of a 3840 x 2160 24-bit
// frame on 1 and 8 threads of the engine's pool, beside OpenCV's LUT with the
// same 256-entry table on the same bytes (cv::setNumThreads to the same
// count). The OpenCV rows carry the ratio as "corvex/opencv".

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

#include "engine/platform/parallel_server.h"
#include "engine/ui/cam_display.h"

#if CORVEX_BENCH_OPENCV
#include <opencv2/core.hpp>
#endif

namespace {

constexpr int kW = 3840, kH = 2160;
constexpr double kGamma = 1.8, kExposure = 0.5;

std::vector<uint8_t> Frame() {
    std::vector<uint8_t> p(size_t(DisplayRowStride(kW, 24)) * kH);
    uint32_t s = 2024;
    for (uint8_t& b : p) {
        s = s * 1103515245u + 12345u;
        b = uint8_t(s >> 24);
    }
    return p;
}

BITMAPINFOHEADER Header() {
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = kW;
    h.biHeight = kH;
    h.biPlanes = 1;
    h.biBitCount = 24;
    return h;
}

std::map<int, double>& CorvexTimes() {
    static std::map<int, double> t;
    return t;
}

// range(0) threads.
void BM_CorvexGammaCorrect(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    ParallelServer pool(threads);
    ParallelServer* saved = task_server;
    task_server = &pool;
    const std::vector<uint8_t> src = Frame();
    std::vector<uint8_t> dst(src.size());
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        GammaCorrect(Header(), src.data(), dst.data(), kGamma, kExposure);
        benchmark::DoNotOptimize(dst.data());
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    CorvexTimes()[threads] = secs / double(state.iterations());
    task_server = saved;
    state.SetBytesProcessed(state.iterations() * int64_t(src.size()));
}
BENCHMARK(BM_CorvexGammaCorrect)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

#if CORVEX_BENCH_OPENCV
// range(0) threads.
void BM_OpenCVLUT(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    cv::setNumThreads(threads);
    uint8_t table[256];
    GammaTable8(kGamma, kExposure, table);
    const cv::Mat lut(1, 256, CV_8UC1, table);
    std::vector<uint8_t> bytes = Frame();
    // The padded rows as one 8-bit image of the stride's width: the same bytes.
    const cv::Mat src(kH, DisplayRowStride(kW, 24), CV_8UC1, bytes.data());
    cv::Mat dst(src.size(), CV_8UC1);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        cv::LUT(src, lut, dst);
        benchmark::DoNotOptimize(dst.data);
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto it = CorvexTimes().find(threads);
    if (it != CorvexTimes().end() && secs > 0)
        state.counters["corvex/opencv"] = it->second / (secs / double(state.iterations()));
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}
BENCHMARK(BM_OpenCVLUT)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
