// The planar tracker's image stage on a 1920 x 1080 float image: the
// shrinking Gaussian filter (half-width 6 both ways, the tracker's coarse
// level) side by side with OpenCV's sepFilter2D with the same 13 taps, and
// the parallel warper (bilinear, through a perspective homography into a
// raster of the same size) side by side with OpenCV's warpPerspective
// (INTER_LINEAR, the destination-to-source map given). Each on 1 and 8
// threads (the engine's pool, OpenCV's own). Our filter has no edge
// handling and returns the image less its borders; OpenCV's keeps the size.
// Compare the ratios, not the times.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "engine/planar/zp_image.h"
#include "engine/planar/zplanar_pose.h"
#include "engine/planar/zsample_filters.h"
#include "engine/planar/zwarper.h"
#include "engine/platform/cpu_features.h"
#include "engine/platform/parallel_server.h"

#if CORVEX_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

class Pool {
public:
    explicit Pool(int n) : old_(task_server), pool_(n) { task_server = &pool_; }
    ~Pool() { task_server = old_; }

private:
    ParallelServer* old_;
    ParallelServer pool_;
};

// A textured float frame, the same every run.
ZPImage* Frame() {
    static ZPImage* z = [] {
        ZPImage* im = NewZPImage(kWidth, kHeight, 1);
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> noise(-8, 8);
        for (int y = 0; y < kHeight; y++) {
            float* r = im->Row(y, 0);
            for (int x = 0; x < kWidth; x++)
                r[x] = 128 + 60 * std::sin(x * 0.031f + y * 0.017f) + 30 * std::sin(x * 0.11f) + noise(rng);
            im->ZeroPadding(y);
        }
        im->sourceWidth = kWidth;
        im->sourceHeight = kHeight;
        im->whiteLevel = im->clipLevel = 255;
        return im;
    }();
    return z;
}

struct Taps {
    Taps() { c = ZGaussHCoef(2.6, &half); }
    ~Taps() { delete[] c; }
    float* c;
    int half = 0;
};

// Corners of a tilted plane filling most of the frame.
void Corners(Vector* v) {
    ZPlanarPose p;
    p.pitch = 0.25;
    p.yaw = -0.3;
    p.roll = 0.1;
    p.height = 0.8;
    p.aspect = 1.6;
    p.rscale = 0.7;
    ZDecodePose(p, double(kWidth) / kHeight, v);
}

void BM_ZGFilter(benchmark::State& state) {
    Pool pool(int(state.range(0)));
    Taps t;
    for (auto _ : state) {
        ZPImage* out = ZGFilter(Frame(), t.c, t.half, t.c, t.half);
        benchmark::DoNotOptimize(out->pix);
        delete out;
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_ZGFilter)
    ->ArgName("threads")
    ->Arg(0)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ZParWarper(benchmark::State& state) {
    Pool pool(int(state.range(0)));
    std::unique_ptr<ResampleData> src(MakeResampler(Frame()));
    src->SetFilter(0);
    Vector c[4];
    Corners(c);
    std::unique_ptr<ZPImage> out(NewZPImage(kWidth, kHeight, 2));
    const RecT all{0, 0, kWidth - 1, kHeight - 1};
    for (auto _ : state) {
        ZParWarper(out.get(), src.get(), c, 1, kWidth, kHeight, all);
        benchmark::DoNotOptimize(out->pix);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_ZParWarper)->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

#if CORVEX_BENCH_OPENCV
cv::Mat FrameMat() {
    cv::Mat m(kHeight, kWidth, CV_32FC1);
    for (int y = 0; y < kHeight; y++)
        std::memcpy(m.ptr<float>(y), Frame()->Row(y, 0), kWidth * sizeof(float));
    return m;
}

void BM_CvSepFilter2D(benchmark::State& state) {
    cv::setNumThreads(int(state.range(0)));
    Taps t;
    cv::Mat k(2 * t.half + 1, 1, CV_32F);
    for (int i = -t.half; i <= t.half; i++) k.at<float>(i + t.half) = t.c[i < 0 ? -i : i];
    cv::Mat src = FrameMat(), dst;
    for (auto _ : state) {
        cv::sepFilter2D(src, dst, CV_32F, k, k, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_CvSepFilter2D)->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CvWarpPerspective(benchmark::State& state) {
    cv::setNumThreads(int(state.range(0)));
    Vector c[4];
    Corners(c);
    // Raster corners to the source pixels the warper samples there.
    std::vector<cv::Point2f> from = {
        {0, 0}, {kWidth - 1.0f, 0}, {0, kHeight - 1.0f}, {kWidth - 1.0f, kHeight - 1.0f}};
    std::vector<cv::Point2f> to;
    for (int i = 0; i < 4; i++) {
        const PoinT p = ZWarpToImg(kWidth, kHeight, c[i], 1);
        to.emplace_back(float(p.x), float(p.y));
    }
    const cv::Mat H = cv::getPerspectiveTransform(from, to);
    cv::Mat src = FrameMat(), dst;
    for (auto _ : state) {
        cv::warpPerspective(src, dst, H, cv::Size(kWidth, kHeight), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                            cv::BORDER_CONSTANT);
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_CvWarpPerspective)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

class RatioReporter : public TimesReporter {
public:
    void Finalize() override {
        const char* pairs[][3] = {{"BM_ZGFilter", "BM_CvSepFilter2D", "Gaussian filter"},
                                  {"BM_ZParWarper", "BM_CvWarpPerspective", "Perspective warp"}};
        bool header = false;
        for (auto& p : pairs)
            for (int threads : {1, 8}) {
                const std::string tail = "/threads:" + std::to_string(threads) + "/real_time";
                auto ours = times_.find(p[0] + tail);
                auto cv = times_.find(p[1] + tail);
                if (ours == times_.end() || cv == times_.end() || cv->second <= 0) continue;
                if (!header) std::printf("\nours / OpenCV (below 1: ours faster)\n");
                header = true;
                std::printf("%-17s %d threads  %8.3g\n", p[2], threads, ours->second / cv->second);
            }
        ConsoleReporter::Finalize();
    }
};

}  // namespace

int main(int argc, char** argv) {
    CheckCPUFeatures();
    return RunWithReporter<RatioReporter>(argc, argv);
}
