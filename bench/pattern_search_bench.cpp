// The pattern search's placement kernels beside OpenCV's matchTemplate on the
// same windows: the 8-bit SAD search against TM_SQDIFF (OpenCV has no SAD
// mode; both visit every placement of a three-channel 8-bit pattern), and the
// float gain/offset search against TM_CCOEFF_NORMED (the normalised match
// that is likewise blind to gain and offset). A 21 x 21 pattern in a 61 x 61
// window, a tracker's usual sizes. Both run on one thread: the engine's
// pool is not started and OpenCV is held to one thread.
//
// Run: build-bench/bench/pattern_search_bench --benchmark_repetitions=9
//      --benchmark_enable_random_interleaving=true

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench/paired_ratios.h"
#include "engine/images/tracker_images.h"
#include "engine/trackers/mf_image.h"
#include "engine/trackers/tracker_access.h"

#ifdef CORVEX_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kSearch = 61, kPattern = 21;

// Synthetic input shared by every benchmark here: a textured search window and a pattern cut from
// it, in 8-bit and float form. The fixed seed repeats the same noise on each run.
struct Windows {
    std::vector<uint8_t> search, pattern;  // packed three-byte pixels
    std::vector<float> fsearch, fpattern;
    Windows() {
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> u(0, 1);
        search.resize(size_t(kSearch) * kSearch * 3);
        fsearch.resize(size_t(kSearch) * kSearch);
        for (int y = 0; y < kSearch; y++)
            for (int x = 0; x < kSearch; x++) {
                // The sine term spans 0.2 to 0.8 and the noise adds less than 0.15, so v stays
                // below 0.95. The largest byte is then under 0.95 * 200 + 20 = 210, and the
                // conversion to uint8_t never wraps.
                const double v = 0.5 + 0.3 * std::sin(x * 0.41 + y * 0.23) + 0.15 * u(rng);
                fsearch[size_t(y) * kSearch + x] = float(v);
                for (int c = 0; c < 3; c++)
                    search[(size_t(y) * kSearch + x) * 3 + c] = uint8_t(v * 200 + 10 * c);
            }
        pattern.resize(size_t(kPattern) * kPattern * 3);
        fpattern.resize(size_t(kPattern) * kPattern);
        for (int y = 0; y < kPattern; y++)
            for (int x = 0; x < kPattern; x++) {
                // The pattern is the patch whose top left is column 23, row 17, at half gain plus
                // an offset of 0.1. Its last column is 43 and last row 37, inside the window. Only
                // a score blind to gain and offset sees a perfect match there.
                fpattern[size_t(y) * kPattern + x] = 0.5f * fsearch[size_t(y + 17) * kSearch + x + 23] + 0.1f;
                // The 8-bit pattern is an unaltered copy of the same patch, so its difference sum
                // at that placement is exactly zero.
                for (int c = 0; c < 3; c++)
                    pattern[(size_t(y) * kPattern + x) * 3 + c] =
                        search[(size_t(y + 17) * kSearch + x + 23) * 3 + c];
            }
    }
};

// Built on the first call; the benchmarks call it while setting up, so the cost stays outside
// their timed loops.
const Windows& Data() {
    static Windows w;
    return w;
}

LowImage* MakeLow(const std::vector<uint8_t>& px, int w, int h) {
    LowImage* img = new LowImage;
    img->width = w;
    img->height = h;
    // The stride counts pixels, rounded up to a multiple of 4: 61 becomes 64 and 21 becomes 24.
    // Byte offsets therefore multiply it by 3.
    img->stride = (w + 3) & ~3;
    img->right = w;
    img->bottom = h;
    img->pixels = static_cast<uint8_t*>(std::calloc(size_t(img->stride) * h * 3, 1));
    // Rows are copied singly because the source is packed and the image is padded: row 1 of the
    // search window moves from byte 183 to byte 192.
    for (int y = 0; y < h; y++)
        std::copy(px.begin() + long(y) * w * 3, px.begin() + long(y + 1) * w * 3,
                  img->pixels + size_t(y) * img->stride * 3);
    return img;
}

MFImage* MakeMF(const std::vector<float>& px, int w, int h) {
    MFImage* img = MFImage::Make(RecT{0, 0, w, h}, w, h);
    for (int y = 0; y < h; y++)
        std::copy(px.begin() + long(y) * w, px.begin() + long(y + 1) * w, img->Row(y));
    return img;
}

void BM_LowSearch(benchmark::State& state) {
    LowImage* s = MakeLow(Data().search, kSearch, kSearch);
    LowImage* p = MakeLow(Data().pattern, kPattern, kPattern);
    PoinT at;
    double fom = 0;
    for (auto _ : state) {
        TrackerAccess::LowSearch(s, p, at, fom);
        benchmark::DoNotOptimize(at);
    }
    // The column found by the last iteration, reported so that a search landing elsewhere shows
    // beside its time.
    state.counters["x"] = at.x;
    FreeLowImage(s);
    FreeLowImage(p);
}
BENCHMARK(BM_LowSearch)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_LILowSearch(benchmark::State& state) {
    ParallelServer* saved = task_server;
    // The pool pointer is global, so it is cleared for this run only and put back at the end for
    // whatever runs next.
    task_server = nullptr;
    MFImage* s = MakeMF(Data().fsearch, kSearch, kSearch);
    MFImage* p = MakeMF(Data().fpattern, kPattern, kPattern);
    PoinT at;
    double fom = 0;
    for (auto _ : state) {
        TrackerAccess::LILowSearch(s, p, at, fom);
        benchmark::DoNotOptimize(at);
    }
    state.counters["x"] = at.x;
    FreeMFImage(s);
    FreeMFImage(p);
    task_server = saved;
}
BENCHMARK(BM_LILowSearch)->Unit(benchmark::kMicrosecond)->UseRealTime();

#ifdef CORVEX_BENCH_OPENCV
// OpenCV scores Ws - Wp + 1 placements a row, one more than the engine.
void BM_CvSqDiff(benchmark::State& state) {
    cv::setNumThreads(1);
    // The Mat wraps the shared vector without copying it; the const_cast is needed by the
    // constructor, and matchTemplate only reads its inputs.
    cv::Mat s(kSearch, kSearch, CV_8UC3, const_cast<uint8_t*>(Data().search.data()));
    cv::Mat p(kPattern, kPattern, CV_8UC3, const_cast<uint8_t*>(Data().pattern.data()));
    cv::Mat out;
    cv::Point at;
    for (auto _ : state) {
        cv::matchTemplate(s, p, out, cv::TM_SQDIFF);
        // A squared difference is best at its minimum, so the minimum's location is taken from the
        // 41 x 41 scores.
        cv::minMaxLoc(out, nullptr, nullptr, &at, nullptr);
        benchmark::DoNotOptimize(at);
    }
    state.counters["x"] = at.x;
}
BENCHMARK(BM_CvSqDiff)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CvCcoeffNormed(benchmark::State& state) {
    cv::setNumThreads(1);
    cv::Mat s(kSearch, kSearch, CV_32F, const_cast<float*>(Data().fsearch.data()));
    cv::Mat p(kPattern, kPattern, CV_32F, const_cast<float*>(Data().fpattern.data()));
    cv::Mat out;
    cv::Point at;
    for (auto _ : state) {
        cv::matchTemplate(s, p, out, cv::TM_CCOEFF_NORMED);
        // A correlation is best at its maximum, hence the last argument here.
        cv::minMaxLoc(out, nullptr, nullptr, nullptr, &at);
        benchmark::DoNotOptimize(at);
    }
    state.counters["x"] = at.x;
}
BENCHMARK(BM_CvCcoeffNormed)->Unit(benchmark::kMicrosecond)->UseRealTime();
#endif

class PatternReporter : public PairedRatioReporter {
public:
    PatternReporter()
        : PairedRatioReporter(
              {{"8-bit SAD search / TM_SQDIFF", "BM_LowSearch/real_time", {"BM_CvSqDiff/real_time"}},
               {"float gain-offset search / TM_CCOEFF_NORMED",
                "BM_LILowSearch/real_time",
                {"BM_CvCcoeffNormed/real_time"}}}) {}
};

}  // namespace

int main(int argc, char** argv) { return RunWithReporter<PatternReporter>(argc, argv); }
