// The outlier table of the whole scene solve (testsupport/outlier_table.h):
// seeds 1-40 at outlier shares of 5, 10, 15 and 20 %, outliers of 40 and
// 80 px, the first-solve clean-up off and on, 8 threads. Each row counts what the solves answered
// beside what they reached: a success with the camera turned, the field of
// view more than 2 degrees off or frames missing is a lie and is counted as
// one; for the successes, the largest field-of-view error and the share of
// good trackers kept, and how many succeed within 0.1 degrees keeping at
// least 90 % of the good trackers. Seeds: CORVEX_OUTLIER_SEEDS="first last" (1 40).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "bench/bench_clock.h"
#include "engine/platform/parallel_server.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/outlier_table.h"

namespace {

using namespace corvex::shotkit;

struct Row {
    int runs = 0, ok = 0, lies = 0;
    int close = 0;          // successes within 0.1 degrees keeping 90 % of the good trackers
    double worstFov = 0;    // over the successes, degrees
    double leastKept = 1;   // share of good trackers, over the successes
    double medianKept = 0;  // over all runs
    double wall = 0;
};

std::map<int, Row>& Rows() {
    static std::map<int, Row> r;
    return r;
}

void BM_OutlierTable(benchmark::State& state) {
    const int share = static_cast<int>(state.range(0));
    const bool cleanup = state.range(1) != 0;
    const int pixels = static_cast<int>(state.range(2));
    int first = 1, last = 40;
    if (const char* s = std::getenv("CORVEX_OUTLIER_SEEDS")) std::sscanf(s, "%d %d", &first, &last);
    ParallelServer* saved = task_server;
    auto pool = std::make_unique<ParallelServer>(8);
    task_server = pool.get();
    Row row;
    for (auto _ : state) {
        row = Row();
        std::vector<double> kept;
        const double w0 = WallSeconds();
        for (int seed = first; seed <= last; seed++) {
            state.PauseTiming();
            ResetPrefs(0);
            auto app = std::make_unique<CvxI>(1);
            app->NewScene();
            state.ResumeTiming();
            OutlierRun run;
            run.seed = seed;
            run.share = share / 100.0;
            run.cleanup = cleanup;
            run.pixels = pixels;
            OutlierOutcome out;
            if (!RunOutlierSolve(*app, run, out)) {
                state.SkipWithError("scene not built");
                break;
            }
            row.runs++;
            const double k = out.good ? static_cast<double>(out.goodKept) / out.good : 0;
            kept.push_back(k);
            if (out.Dishonest()) {
                row.lies++;
                std::printf(
                    "  lie: seed %d %d%% %d px clean-up %d: fov %.3f deg, angle %.3g deg, missing %d\n", seed,
                    share, pixels, cleanup, out.check.maxFovDeg, out.check.maxAngleDeg, out.check.missing);
            }
            if (out.answer == 1) {
                row.ok++;
                row.worstFov = std::max(row.worstFov, out.check.maxFovDeg);
                row.leastKept = std::min(row.leastKept, k);
                if (out.check.maxFovDeg <= 0.1 && k >= 0.9) row.close++;
            }
        }
        row.wall = WallSeconds() - w0;
        if (!kept.empty()) {
            std::sort(kept.begin(), kept.end());
            row.medianKept = kept[kept.size() / 2];
        }
    }
    task_server = saved;
    state.counters["answered_1"] = row.ok;
    state.counters["lies"] = row.lies;
    state.counters["worst_fov_deg"] = row.worstFov;
    state.counters["least_kept"] = row.leastKept;
    state.counters["close"] = row.close;
    Rows()[(pixels * 100 + share) * 2 + (cleanup ? 1 : 0)] = row;
}

void Args(benchmark::internal::Benchmark* b) {
    for (int pixels : {40, 80})
        for (int share : {5, 10, 15, 20})
            for (int c : {0, 1}) b->Args({share, c, pixels});
    b->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
}
BENCHMARK(BM_OutlierTable)->Apply(Args);

struct Table {
    ~Table() {
        auto& r = Rows();
        if (r.empty()) return;
        std::printf("\n%6s %6s %9s | %5s %11s %5s %6s | %13s %15s %15s | %8s\n", "pixels", "share",
                    "clean-up", "runs", "answered 1", "lies", "close", "worst fov deg", "least good kept",
                    "median kept", "wall s");
        for (auto& [key, a] : r)
            std::printf("%6d %5d%% %9s | %5d %11d %5d %6d | %13.3f %15.2f %15.2f | %8.1f\n", key / 200,
                        key / 2 % 100, key % 2 ? "on" : "off", a.runs, a.ok, a.lies, a.close, a.worstFov,
                        a.ok ? a.leastKept : 0.0, a.medianKept, a.wall);
        std::printf(
            "worst fov and least kept over the runs that answered 1; median kept over all runs; close: "
            "answered 1 within 0.1 degrees keeping 90 %% of the good trackers.\n");
    }
} table;

}  // namespace
