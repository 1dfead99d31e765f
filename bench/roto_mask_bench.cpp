// The roto alpha render (SetRotoAlpha, the splines' flattening included) of
// three splines of 200 or of 2,000 points on a 1920 x 1080 frame, on 1 and
// 8 threads, against OpenCV's fillPoly of the same flattened polygons in
// pixel coordinates (8 fractional bits, LINE_8, filled in the splines' order
// so the later one lies on top). fillPoly runs on one thread whatever the
// thread count. Each OpenCV row carries the fraction of pixels on which the
// two mattes differ (edge pixels only: fillPoly rounds its vertices to 1/256
// pixel and fills the pixels its edges touch, the engine decides each pixel
// by its centre). Run with
//   --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
// for the paired table of ours / OpenCV.

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/paired_ratios.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/platform/parallel_server.h"
#include "engine/prefs/prefs.h"
#include "engine/roto/spliney.h"
#include "engine/scenedb/cvxi.h"

#if CORVEX_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

struct Scene {
    CvxI* app;
    Pint object;
    ImgBuffer* target;
    // The outlines' samples in pixel coordinates, and each one's value.
    std::vector<std::vector<PoinT>> polygons;
    std::vector<unsigned char> values;

    explicit Scene(int points) {
        ResetPrefs(0);
        app = new CvxI(1);
        const Pint cam = app->NewScene();
        object = app->NewObj(1);
        while (app->NSpline(0) > 0) app->KillSpline(app->SplRef(0, 0));
        const double A = app->GetShotAspect(0);
        const Pint owners[3] = {object, -1, object};
        for (int k = 0; k < 3; k++) {
            const Spline s = app->NewSpline(0, 0, nullptr, nullptr);
            app->SetSplinePtPos(s, 1, 0, PoinT(1, 0), 1, 1);
            const double cx = (k - 1) * 0.6 * A, cy = 0.15 * (k - 1);
            for (int i = 0; i < points; i++) {
                const double t = 2 * M_PI * i / points;
                const double r = 0.55 + 0.2 * std::sin(7 * t + k) + 0.08 * std::cos(23 * t);
                const int pt = app->AddSplinePt(s);
                app->SetSplinePtCorner(s, pt, i % 9 == 0);
                app->SetSplinePtPos(s, pt, 0, PoinT(cx + 1.3 * r * std::cos(t), cy + r * std::sin(t)), 1, 0);
            }
            app->SetSplineObj(s, owners[k]);
            Spliney outline(app, s, 0, 0.001);
            // Pixel coordinates of the point test: centre i at
            // ((i + 0.5) 2 / w - 1) aspect (w - 1) / w.
            const double xs = A * (kWidth - 1.0) / kWidth, ys = (kHeight - 1.0) / kHeight;
            std::vector<PoinT> poly;
            for (const PoinT& p : outline.Samples())
                poly.push_back({(p.x / xs + 1) * kWidth / 2 - 0.5, (p.y / ys + 1) * kHeight / 2 - 0.5});
            polygons.push_back(poly);
            values.push_back(owners[k] == object ? 255 : 0);
        }
        (void)cam;
        target = MakeGenericImgBuffer(kWidth, kHeight, nullptr, 1);
        target->OptAddRef();
    }
    std::vector<unsigned char> Matte() {
        std::vector<unsigned char> out(size_t(kWidth) * kHeight);
        for (int y = 0; y < kHeight; y++) target->GetAlpha(0, y, kWidth, &out[size_t(y) * kWidth]);
        return out;
    }
};

Scene& TheScene(int points) {
    static std::map<int, std::unique_ptr<Scene>> scenes;
    auto& s = scenes[points];
    if (!s) s = std::make_unique<Scene>(points);
    return *s;
}

// range(0) threads, range(1) points a spline.
void BM_CorvexSetRotoAlpha(benchmark::State& state) {
    Scene& s = TheScene(int(state.range(1)));
    const int threads = static_cast<int>(state.range(0));
    ParallelServer pool(threads);
    ParallelServer* saved = task_server;
    task_server = &pool;
    for (auto _ : state) {
        s.app->SetRotoAlpha(s.object, 0, s.target, 0);
        benchmark::DoNotOptimize(s.target->GetAlphaData());
    }
    task_server = saved;
    int samples = 0;
    for (const auto& p : s.polygons) samples += int(p.size());
    state.counters["samples"] = samples;
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_CorvexSetRotoAlpha)
    ->ArgsProduct({{1, 8}, {200, 2000}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#if CORVEX_BENCH_OPENCV
// range(0) threads, range(1) points a spline.
void BM_OpenCVFillPoly(benchmark::State& state) {
    Scene& s = TheScene(int(state.range(1)));
    const int threads = static_cast<int>(state.range(0));
    cv::setNumThreads(threads);
    constexpr int kShift = 8;
    std::vector<std::vector<cv::Point>> polys;
    for (const auto& p : s.polygons) {
        std::vector<cv::Point> q;
        for (const PoinT& v : p)
            q.emplace_back(int(std::lrint(v.x * (1 << kShift))), int(std::lrint(v.y * (1 << kShift))));
        polys.push_back(q);
    }
    cv::Mat dst(kHeight, kWidth, CV_8UC1);
    for (auto _ : state) {
        dst.setTo(0);
        for (size_t k = 0; k < polys.size(); k++) {
            const cv::Point* pts = polys[k].data();
            const int n = int(polys[k].size());
            cv::fillPoly(dst, &pts, &n, 1, cv::Scalar(s.values[k]), cv::LINE_8, kShift);
        }
        benchmark::DoNotOptimize(dst.data);
    }
    // The engine's matte against this fill.
    s.app->SetRotoAlpha(s.object, 0, s.target, 0);
    const std::vector<unsigned char> ours = s.Matte();
    int64_t differ = 0;
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) differ += ours[size_t(y) * kWidth + x] != dst.at<unsigned char>(y, x);
    state.counters["differ"] = double(differ) / (double(kWidth) * kHeight);
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_OpenCVFillPoly)->ArgsProduct({{1, 8}, {200, 2000}})->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

int main(int argc, char** argv) {
    std::vector<RatioPair> pairs;
    for (const char* points : {"200", "2000"})
        for (const char* threads : {"1", "8"}) {
            const std::string tail = std::string("/") + threads + "/" + points + "/real_time";
            pairs.push_back({std::string("3 splines of ") + points + " points, " + threads + " thread(s)",
                             "BM_CorvexSetRotoAlpha" + tail,
                             {"BM_OpenCVFillPoly" + tail}});
        }
    return RunWithPairedRatios(argc, argv, pairs);
}
