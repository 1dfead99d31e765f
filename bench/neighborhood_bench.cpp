// The blip neighbourhood search as blip linking uses it: a 1920 x 1080 frame
// with 4000 blips, the grid built (storage reused through a cache, as a
// linking worker does) and each blip of the next frame asking for its 4
// nearest within the small-blip match radius (1/36). Side by side, OpenCV's
// FLANN with its exact single k-d tree (KDTreeSingleIndexParams, leaf size
// 10, unlimited checks) built and searched on the same points, the vertical
// coordinate divided by the aspect so the distances are the same. One thread
// each. Compare the ratio, not the times.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "bench/ratio_reporter.h"
#include "engine/autotrack/neighborhood.h"

#if CORVEX_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/flann.hpp>
#endif

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kBlips = 4000, kK = 4;
constexpr double kAspect = double(kWidth) / kHeight;
constexpr double kRadius = 1.0 / 36;

struct Frames {
    std::vector<FPoint> blips, next;
};

const Frames& Data() {
    static Frames f = [] {
        Frames d;
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> pos(-0.999f, 0.999f);
        std::normal_distribution<float> motion(0.0f, 0.004f);
        for (int i = 0; i < kBlips; i++) {
            FPoint p{pos(rng), pos(rng)};
            d.blips.push_back(p);
            d.next.push_back(FPoint{p.x + motion(rng), p.y + motion(rng)});
        }
        return d;
    }();
    return f;
}

// Neighbours found over the whole frame, to check the peers agree.
long ours_found = -1, peer_found = -1;

void BM_Ours(benchmark::State& state) {
    const Frames& d = Data();
    NeighborCache cache;
    int idx[kK];
    double dist[kK];
    long found = 0;
    for (auto _ : state) {
        Neighborhood n(kBlips, kWidth, kHeight, kAspect, &cache);
        for (const FPoint& p : d.blips) n.Add(1, 0, p);
        found = 0;
        for (const FPoint& q : d.next) found += n.Nearest(kRadius, 1, 0, q, idx, dist, kK);
        benchmark::DoNotOptimize(dist);
        n.Take(&cache);
    }
    ours_found = found;
    state.counters["found"] = double(found);
}
BENCHMARK(BM_Ours)->Unit(benchmark::kMicrosecond)->UseRealTime();

#if CORVEX_BENCH_OPENCV
void BM_OpenCVFlann(benchmark::State& state) {
    const Frames& d = Data();
    cv::Mat pts(kBlips, 2, CV_32F), queries(kBlips, 2, CV_32F);
    for (int i = 0; i < kBlips; i++) {
        pts.at<float>(i, 0) = d.blips[i].x;
        pts.at<float>(i, 1) = float(d.blips[i].y / kAspect);
        queries.at<float>(i, 0) = d.next[i].x;
        queries.at<float>(i, 1) = float(d.next[i].y / kAspect);
    }
    const cvflann::SearchParams search(cvflann::FLANN_CHECKS_UNLIMITED, 0, true);
    std::vector<float> q(2);
    std::vector<int> idx(kK);
    std::vector<float> dist(kK);
    long found = 0;
    for (auto _ : state) {
        cv::flann::GenericIndex<cvflann::L2_Simple<float>> index(pts, cvflann::KDTreeSingleIndexParams(10));
        found = 0;
        for (int i = 0; i < kBlips; i++) {
            q[0] = queries.at<float>(i, 0);
            q[1] = queries.at<float>(i, 1);
            // Squared distances for L2_Simple, so the radius is squared too.
            // The count is of all within the radius; the first K are kept.
            const int n = index.radiusSearch(q, idx, dist, float(kRadius * kRadius), search);
            found += n < kK ? n : kK;
        }
        benchmark::DoNotOptimize(dist.data());
    }
    peer_found = found;
    state.counters["found"] = double(found);
}
BENCHMARK(BM_OpenCVFlann)->Unit(benchmark::kMicrosecond)->UseRealTime();
#endif

class NeighborhoodReporter : public TimesReporter {
public:
    void Finalize() override {
        double ours = 0, peer = 0;
        for (const auto& [name, t] : times_) {
            if (name.rfind("BM_Ours", 0) == 0) ours = t;
            if (name.rfind("BM_OpenCVFlann", 0) == 0) peer = t;
        }
        if (ours > 0 && peer > 0) std::printf("\nOpenCV FLANN / ours: %.2f\n", peer / ours);
        if (ours_found >= 0 && peer_found >= 0 && ours_found != peer_found)
            std::printf("the searches disagree: %ld neighbours found, FLANN %ld\n", ours_found, peer_found);
        ConsoleReporter::Finalize();
    }
};

}  // namespace

int main(int argc, char** argv) { return RunWithReporter<NeighborhoodReporter>(argc, argv); }
