// The preprocessor's full-frame Gaussian blur on a 1920 x 1080 frame (8-bit
// and 16-bit), side by side with OpenCV's GaussianBlur on the same pixels,
// kernel size and replicated borders; and the denoiser alone. Each on 1 and
// 8 threads (the engine's pool, OpenCV's own). Compare the ratios, not the
// times.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "engine/images/img_kinds.h"
#include "engine/platform/cpu_features.h"
#include "engine/platform/parallel_server.h"
#include "engine/prep/denoise.h"
#include "engine/prep/prepare_impl.h"

#if CORVEX_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr double kSigma = 1.5;

// A textured frame: smooth gradients plus noise, the same every run.
ImgBuffer* Frame(int depth) {
    static std::map<int, ImgBuffer*> frames;
    auto it = frames.find(depth);
    if (it != frames.end()) return it->second;
    ImgBuffer* im = depth ? MakeGenericImgBuffer16(kWidth, kHeight, nullptr, 1)
                          : MakeGenericImgBuffer(kWidth, kHeight, nullptr, 1);
    im->OptAddRef();
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> noise(-3000, 3000);
    std::vector<Pixel> row(kWidth);
    for (int y = 0; y < kHeight; y++) {
        for (int x = 0; x < kWidth; x++) {
            auto v = [&](double f) {
                int s = int(32768 + 20000 * std::sin(x * f + y * 0.013)) + noise(rng);
                return uint16_t(s < 0 ? 0 : s > 65535 ? 65535 : s);
            };
            row[x] = Pixel{v(0.011), v(0.023), v(0.037), 0};
        }
        im->SetPix(0, y, kWidth, row.data());
    }
    frames[depth] = im;
    return im;
}

// The engine's pool of n threads for one benchmark.
class Pool {
public:
    explicit Pool(int n) : old_(task_server), pool_(n) { task_server = &pool_; }
    ~Pool() { task_server = old_; }

private:
    ParallelServer* old_;
    ParallelServer pool_;
};

void BM_Blur(benchmark::State& state) {
    const int depth = int(state.range(0)), threads = int(state.range(1));
    Pool pool(threads);
    ImgBuffer* im = Frame(depth);
    for (auto _ : state) {
        ImgBuffer* out = PrepareImpl::FBlur(im, kSigma, 1.0, depth, 1, threads > 1);
        benchmark::DoNotOptimize(out);
        out->OptRelease();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Blur)
    ->ArgsProduct({{0, 1}, {1, 8}})
    ->ArgNames({"depth", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#if CORVEX_BENCH_OPENCV
// The same pixels in an OpenCV matrix; our kernel exp(-((i - a) / sigma)^2)
// is a normal curve of standard deviation sigma / sqrt 2, over 2a + 1 taps.
void BM_CvGaussianBlur(benchmark::State& state) {
    const int depth = int(state.range(0)), threads = int(state.range(1));
    cv::setNumThreads(threads);
    ImgBuffer* im = Frame(depth);
    cv::Mat src(kHeight, kWidth, depth ? CV_16UC3 : CV_8UC3), dst;
    for (int y = 0; y < kHeight; y++) {
        if (depth)
            im->GetPix(0, y, kWidth, src.ptr<unsigned short>(y));
        else
            im->GetPix(0, y, kWidth, src.ptr<unsigned char>(y));
    }
    const int k = 2 * PrepareImpl::GaussRadius(kSigma, depth) + 1;
    for (auto _ : state) {
        cv::GaussianBlur(src, dst, cv::Size(k, k), kSigma / std::sqrt(2.0), kSigma / std::sqrt(2.0),
                         cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_CvGaussianBlur)
    ->ArgsProduct({{0, 1}, {1, 8}})
    ->ArgNames({"depth", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

void BM_Denoise(benchmark::State& state) {
    const int threads = int(state.range(0));
    Pool pool(threads);
    ImgBuffer* im = Frame(0);
    for (auto _ : state) {
        ImgBuffer* out = DeNoise(im, 1.0, 0, threads > 1);
        benchmark::DoNotOptimize(out);
        out->OptRelease();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Denoise)->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The console table, then ours / OpenCV for every blur pair that ran.
class RatioReporter : public TimesReporter {
public:
    void Finalize() override {
        bool header = false;
        for (int depth : {0, 1})
            for (int threads : {1, 8}) {
                char tail[64];
                std::snprintf(tail, sizeof tail, "/depth:%d/threads:%d/real_time", depth, threads);
                auto ours = times_.find(std::string("BM_Blur") + tail);
                auto cv = times_.find(std::string("BM_CvGaussianBlur") + tail);
                if (ours == times_.end() || cv == times_.end() || cv->second <= 0) continue;
                if (!header) std::printf("\nGaussian blur, ours / OpenCV (below 1: ours faster)\n");
                header = true;
                std::printf("%s %d threads  %8.3g\n", depth ? "16-bit" : " 8-bit", threads,
                            ours->second / cv->second);
            }
        ConsoleReporter::Finalize();
    }
};

}  // namespace

int main(int argc, char** argv) {
    // The engine runs this at start; it picks the AVX2 kernels where there are.
    CheckCPUFeatures();
    return RunWithReporter<RatioReporter>(argc, argv);
}
