// Blip detection's image kernels on 1920 x 1080 16-bit grey frames, side by
// side with OpenCV: the detection Gaussian (nominal size 7 on a 16:9 frame:
// 17 taps across, 13 down) against GaussianBlur with the same kernel lengths
// and widths on CV_16U; and the filter followed by the peak fit on every
// local extremum past a threshold against goodFeaturesToTrack followed by
// cornerSubPix, the nearest peer of detection with sub-pixel refinement.
// Every iteration handles the same 8 frames, on 1 and on 8 threads. Compare
// the ratios, not the times.
//
// Run with --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// for the paired table of ours / OpenCV.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/paired_ratios.h"
#include "engine/autotrack/blip_access.h"
#include "engine/autotrack/blip_filters.h"
#include "engine/platform/cpu_features.h"
#include "engine/platform/kernel_dispatch.h"
#include "engine/platform/memhooks.h"
#include "engine/platform/parallel_server.h"
#include "testsupport/pool_scope.h"

#if CORVEX_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/cv_corners.h"
#endif

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 8;
// Detection's sizes for nominal size 7 on a 16:9 shot, 16-bit footage.
constexpr int kHSize = 7, kVSize = 5, kWide = 1;
// Extrema further than this from mid-grey are fitted.
constexpr int kMid = 32768, kThreshold = 9000;

// Frame i: a slow gradient, 3000 bright and dark spots of sigma 1.5 to 3
// pixels, and noise; the same every run.
BWImage* MakeFrame(int i) {
    auto* im = new BWImage;
    im->width = kWidth;
    im->height = kHeight;
    im->stride = (kWidth + 7) & ~7;
    const size_t n = size_t(im->stride) * kHeight + 8;
    im->pixels = static_cast<uint16_t*>(std::calloc(n, sizeof(uint16_t)));
    std::vector<float> v(size_t(kWidth) * kHeight);
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++)
            v[size_t(y) * kWidth + x] = float(kMid + 5000 * std::sin(x * 0.003 + i) * std::cos(y * 0.004));
    std::mt19937 rng(1000 + i);
    std::uniform_real_distribution<double> ux(10, kWidth - 10), uy(10, kHeight - 10), us(1.5, 3),
        ua(10000, 22000);
    for (int s = 0; s < 3000; s++) {
        const double cx = ux(rng), cy = uy(rng), sg = us(rng), amp = ua(rng) * (s & 1 ? 1 : -1);
        for (int y = int(cy) - 9; y <= int(cy) + 9; y++)
            for (int x = int(cx) - 9; x <= int(cx) + 9; x++) {
                const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                v[size_t(y) * kWidth + x] += float(amp * std::exp(-r2 / (2 * sg * sg)));
            }
    }
    std::uniform_int_distribution<int> noise(-800, 800);
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
            const int g = int(std::lround(v[size_t(y) * kWidth + x])) + noise(rng);
            im->pixels[size_t(y) * im->stride + x] = uint16_t(g < 0 ? 0 : g > 65535 ? 65535 : g);
        }
    return im;
}

const std::vector<BWImage*>& Frames() {
    static std::vector<BWImage*> frames = [] {
        std::vector<BWImage*> f;
        for (int i = 0; i < kFrames; i++) f.push_back(MakeFrame(i));
        return f;
    }();
    return frames;
}

// Local extrema of the filtered image (the detection's scan order rule: a
// peak beats the neighbours before it and at least ties those after it)
// further than the threshold from mid-grey, each through the peak fit.
int FitPeaks(const BWImage* g, std::vector<FPoint>& out) {
    out.clear();
    const int s = g->stride;
    for (int y = 1; y < g->height - 1; y++) {
        const uint16_t* row = g->pixels + size_t(y) * s;
        for (int x = 1; x < g->width - 1; x++) {
            const int c = row[x];
            const int dev = c - kMid;
            if (dev <= kThreshold && dev >= -kThreshold) continue;
            const uint16_t* p = row + x;
            const bool bright = dev > 0 && c > p[-s - 1] && c > p[-s] && c > p[-s + 1] && c > p[-1] &&
                                c >= p[1] && c >= p[s - 1] && c >= p[s] && c >= p[s + 1];
            const bool dark = dev < 0 && c < p[-s - 1] && c < p[-s] && c < p[-s + 1] && c < p[-1] &&
                              c <= p[1] && c <= p[s - 1] && c <= p[s] && c <= p[s + 1];
            if (!bright && !dark) continue;
            FPoint f;
            if (InteRgn(p, x, y, s, g->width, g->height, f) && out.size() < out.capacity()) out.push_back(f);
        }
    }
    return int(out.size());
}

// One frame per index; each pool thread uses only the cache and peak list of its slot.
class DetectTask : public ParallelTask {
public:
    DetectTask(int slots, bool peaks) : peaks_(peaks) {
        for (int i = 0; i < slots; i++) {
            caches.push_back(std::make_unique<GaussFilterCache>(kWidth, kHeight));
            found.emplace_back();
            found.back().reserve(20000);
        }
        counts.assign(kFrames, 0);
    }
    void Run(int first, int count, int slot) override {
        for (int i = first; i < first + count; i++) {
            BWImage* g = BlipAccess::GaussFilter(Frames()[size_t(i)], kHSize, kVSize, kWide,
                                                 caches[size_t(slot)].get());
            counts[size_t(i)] =
                peaks_ ? FitPeaks(g, found[size_t(slot)]) : g->pixels[size_t(kHeight / 2) * g->stride];
        }
    }
    std::vector<std::unique_ptr<GaussFilterCache>> caches;
    std::vector<std::vector<FPoint>> found;
    std::vector<int> counts;

private:
    bool peaks_;
};

void RunOurs(benchmark::State& state, bool peaks) {
    const int threads = int(state.range(0));
    Frames();
    InteRgnSetup();
    corvex::test::PoolScope pool(threads > 1 ? threads : 0);  // one thread: inline
    DetectTask task(threads, peaks);
    for (auto _ : state) {
        if (threads > 1)
            task_server->Run(&task, 0, kFrames, 1);
        else
            task.Run(0, kFrames, 0);
        benchmark::DoNotOptimize(task.counts.data());
    }
    if (peaks) {
        double total = 0;
        for (int c : task.counts) total += c;
        state.counters["points/frame"] = total / kFrames;
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_GaussFilter(benchmark::State& state) { RunOurs(state, false); }
void BM_FilterPeakFit(benchmark::State& state) { RunOurs(state, true); }
BENCHMARK(BM_GaussFilter)->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilterPeakFit)->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

#if CORVEX_BENCH_OPENCV
// Our weights exp(-((i - half) / sigma)^2) are a normal curve of standard
// deviation sigma / sqrt 2, sigma = (((s - 1) >> 1) + 1) * 2 / 3.
double CvSigma(int nominal) { return (((nominal - 1) >> 1) + 1) * 2.0 / 3.0 / std::sqrt(2.0); }

int Taps(int nominal) {
    int n = nominal;
    uint16_t* c = BlipAccess::GaussCoef(n, kWide);
    _aligned_free(c);
    return n;
}

struct CvFrames {
    std::vector<cv::Mat> grey16, grey8, out16, out8;
    CvFrames() {
        for (BWImage* f : Frames()) {
            cv::Mat m(kHeight, kWidth, CV_16UC1, f->pixels, size_t(f->stride) * 2);
            grey16.push_back(m.clone());
            cv::Mat eight;
            m.convertTo(eight, CV_8U, 1.0 / 256);
            grey8.push_back(eight);
        }
        out16.resize(kFrames);
        out8.resize(kFrames);
    }
};

CvFrames& Cv() {
    static CvFrames frames;
    return frames;
}

void CvBlur(int i) {
    static const cv::Size k(Taps(kHSize), Taps(kVSize));
    cv::GaussianBlur(Cv().grey16[size_t(i)], Cv().out16[size_t(i)], k, CvSigma(kHSize), CvSigma(kVSize),
                     cv::BORDER_REPLICATE);
}

// The number of points ours fits per frame, found once, so that the peer
// refines as many.
int OursPerFrame() {
    static int n = [] {
        InteRgnSetup();
        GaussFilterCache cache(kWidth, kHeight);
        std::vector<FPoint> found;
        found.reserve(20000);
        long total = 0;
        for (BWImage* f : Frames())
            total += FitPeaks(BlipAccess::GaussFilter(f, kHSize, kVSize, kWide, &cache), found);
        return int(total / kFrames);
    }();
    return n;
}

void CvDetect(int i, std::vector<cv::Point2f>& corners) {
    const cv::Mat& g = Cv().grey8[size_t(i)];
    cv::goodFeaturesToTrack(g, corners, OursPerFrame(), 0.01, 5, cv::noArray(), 3, false);
    if (!corners.empty())
        cv::cornerSubPix(g, corners, cv::Size(2, 2), cv::Size(-1, -1),
                         cv::TermCriteria(cv::TermCriteria::EPS | cv::TermCriteria::COUNT, 20, 0.03));
}

// Frame after frame, OpenCV's own threads inside each call.
void BM_CvGaussianBlur(benchmark::State& state) {
    cv::setNumThreads(int(state.range(0)));
    Cv();
    for (auto _ : state) {
        for (int i = 0; i < kFrames; i++) CvBlur(i);
        benchmark::DoNotOptimize(Cv().out16[0].data);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

// The 8 frames at once through OpenCV's parallel_for_ (calls inside it run single-threaded).
void BM_CvGaussianBlurFrames(benchmark::State& state) {
    cv::setNumThreads(int(state.range(0)));
    Cv();
    for (auto _ : state) {
        cv::parallel_for_(cv::Range(0, kFrames), [](const cv::Range& r) {
            for (int i = r.start; i < r.end; i++) CvBlur(i);
        });
        benchmark::DoNotOptimize(Cv().out16[0].data);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_CvGoodFeaturesSubPix(benchmark::State& state) {
    cv::setNumThreads(int(state.range(0)));
    Cv();
    OursPerFrame();
    CvCornersFrameByFrame(state, kFrames, CvDetect);
}

void BM_CvGoodFeaturesSubPixFrames(benchmark::State& state) {
    cv::setNumThreads(int(state.range(0)));
    Cv();
    OursPerFrame();
    CvCornersAcrossFrames(state, kFrames, CvDetect);
}

BENCHMARK(BM_CvGaussianBlur)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CvGaussianBlurFrames)->ArgName("threads")->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CvGoodFeaturesSubPix)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CvGoodFeaturesSubPixFrames)
    ->ArgName("threads")
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

}  // namespace

int main(int argc, char** argv) {
    // The engine runs this at start; it picks the AVX2 row kernels where there are.
    CheckCPUFeatures();
    benchmark::AddCustomContext("frames",
                                "8 synthetic 1920x1080 16-bit grey frames per iteration "
                                "(3000 bright and dark spots of sigma 1.5-3 px on a gradient, noise)");
    benchmark::AddCustomContext(
        "ours", std::string("GaussFilter nominal 7 x 5 (17 x 13 taps), 16-bit fixed point, ") +
                    (KernelsUseAVX2() ? "AVX2" : "AVX") +
                    " row kernels; one GaussFilterCache per thread; peak fit = "
                    "InteRgn on every local extremum more than 9000 from mid-grey");
    benchmark::AddCustomContext("threads",
                                "1: the 8 frames one after another on the calling thread. 8: ours "
                                "runs the 8 frames at once on an 8-thread ParallelServer, one frame "
                                "per task, one cache per thread; OpenCV runs the same 8 frames with "
                                "cv::setNumThreads(8) two ways, frame after frame with its own "
                                "threads inside each call, and all 8 at once through "
                                "cv::parallel_for_; the faster counts");
#if CORVEX_BENCH_OPENCV
    benchmark::AddCustomContext("peer",
                                std::string("OpenCV ") + CV_VERSION +
                                    ": GaussianBlur on CV_16UC1 with Size(17, 13) and sigmas 8/3 and 2 "
                                    "over sqrt 2 (our kernels), BORDER_REPLICATE; goodFeaturesToTrack on "
                                    "the frames as CV_8U (its fast path; converted outside the timing), "
                                    "maxCorners = our points per frame, quality 0.01, min distance 5, "
                                    "block 3, min-eigenvalue score; cornerSubPix 5x5 window, no zero "
                                    "zone, EPS|COUNT 20 / 0.03 (its documented settings)");
#endif
    auto pair = [](const char* label, const std::string& ours, const std::string& peer, bool frames) {
        RatioPair p{label, ours, {peer}};
        if (frames)
            p.peers.push_back(peer.substr(0, peer.find('/')) + "Frames" + peer.substr(peer.find('/')));
        return p;
    };
    return RunWithPairedRatios(
        argc, argv,
        {pair("Gaussian 17x13, 1 thread / GaussianBlur", "BM_GaussFilter/threads:1/real_time",
              "BM_CvGaussianBlur/threads:1/real_time", false),
         pair("Gaussian 17x13, 8 threads / GaussianBlur", "BM_GaussFilter/threads:8/real_time",
              "BM_CvGaussianBlur/threads:8/real_time", true),
         pair("filter + peak fit, 1 thread / GFTT + cornerSubPix", "BM_FilterPeakFit/threads:1/real_time",
              "BM_CvGoodFeaturesSubPix/threads:1/real_time", false),
         pair("filter + peak fit, 8 threads / GFTT + cornerSubPix", "BM_FilterPeakFit/threads:8/real_time",
              "BM_CvGoodFeaturesSubPix/threads:8/real_time", true)});
}
