// ParallelServer costs: the fork/join overhead of a pooled Run on a tiny
// range, and a ten-million-element loop pooled against the same loop serial.
// When built with OpenMP, the same two jobs also run as OpenMP parallel-fors
// with as many threads, as the yardstick for the pool's own overhead, and the
// console report ends with the ratios ours / OpenMP. Both sides run their job
// once before timing (OpenMP builds its team then, our pool has its workers
// already); the run's context says how OpenMP waits. OpenMP's idle threads
// spin before they sleep, so on a loaded machine its larger teams lose their
// processors and collapse: quote figures from a quiet machine only, e.g.
//   parallel_server_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "bench/paired_ratios.h"
#include "engine/platform/parallel_server.h"

namespace {

constexpr int kLoopCount = 10000000;

// One pool per thread count for the whole run; workers are made once.
ParallelServer& Pool(int threads) {
    static std::unique_ptr<ParallelServer> pools[257];
    auto& p = pools[std::clamp(threads, 0, 256)];
    if (!p) p = std::make_unique<ParallelServer>(threads);
    return *p;
}

class NopTask : public ParallelTask {
public:
    void Run(int first, int count, int slot) override { benchmark::DoNotOptimize(first + count + slot); }
};

// A per-element job with a little arithmetic and a write, summed per slot.
class LoopTask : public ParallelTask {
public:
    LoopTask(float* out, int slots) : out_(out), sums_(static_cast<size_t>(slots) * 16, 0.0) {}
    void Run(int first, int count, int slot) override {
        double s = 0;
        for (int i = first; i < first + count; i++) {
            float v = std::sqrt(static_cast<float>(i)) * 0.5f + 1.0f;
            out_[i] = v;
            s += v;
        }
        sums_[static_cast<size_t>(slot) * 16] += s;  // 16 apart: no false sharing between slots
    }

private:
    float* out_;
    std::vector<double> sums_;
};

void BM_ForkJoinTinyJob(benchmark::State& state) {
    ParallelServer& pool = Pool(static_cast<int>(state.range(0)));
    NopTask task;
    const int count = pool.Threads() > 0 ? pool.Threads() : 1;
    pool.Run(&task, 0, count, 1);
    for (auto _ : state) pool.Run(&task, 0, count, 1);  // one index per worker
    state.counters["threads"] = pool.Threads();
}
BENCHMARK(BM_ForkJoinTinyJob)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

void BM_LoopSerial(benchmark::State& state) {
    std::vector<float> out(kLoopCount);
    LoopTask task(out.data(), 1);
    for (auto _ : state) {
        task.Run(0, kLoopCount, 0);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kLoopCount);
}
BENCHMARK(BM_LoopSerial)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoopPooled(benchmark::State& state) {
    ParallelServer& pool = Pool(static_cast<int>(state.range(0)));
    const int threads = std::max(1, pool.Threads());
    std::vector<float> out(kLoopCount);
    LoopTask task(out.data(), threads);
    // The usual caller's chunk: about four chunks per worker.
    const int chunk = std::max(1, (kLoopCount + 4 * threads - 1) / (4 * threads));
    pool.Run(&task, 0, kLoopCount, chunk);
    for (auto _ : state) {
        pool.Run(&task, 0, kLoopCount, chunk);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kLoopCount);
    state.counters["threads"] = pool.Threads();
}
BENCHMARK(BM_LoopPooled)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef _OPENMP
// One index per thread, as in BM_ForkJoinTinyJob.
void BM_OmpForkJoinTinyJob(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    NopTask task;
    auto job = [&] {
#pragma omp parallel for num_threads(threads) schedule(static, 1)
        for (int i = 0; i < threads; i++) task.Run(i, 1, omp_get_thread_num());
    };
    job();
    for (auto _ : state) job();
    state.counters["threads"] = threads;
}
BENCHMARK(BM_OmpForkJoinTinyJob)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

// The pooled loop's chunks, claimed dynamically as the pool's workers do.
void BM_OmpLoop(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    std::vector<float> out(kLoopCount);
    LoopTask task(out.data(), threads);
    const int chunk = std::max(1, (kLoopCount + 4 * threads - 1) / (4 * threads));
    const int chunks = (kLoopCount + chunk - 1) / chunk;
    auto job = [&] {
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
        for (int c = 0; c < chunks; c++) {
            int first = c * chunk;
            task.Run(first, std::min(chunk, kLoopCount - first), omp_get_thread_num());
        }
    };
    job();
    for (auto _ : state) {
        job();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kLoopCount);
    state.counters["threads"] = threads;
}
BENCHMARK(BM_OmpLoop)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

int main(int argc, char** argv) {
    benchmark::AddCustomContext(
        "ours",
        "workers poll for at most 100 us after a range, then sleep; the caller waits, except that "
        "a pool of one worker runs a one-chunk range on the caller");
#ifdef _OPENMP
    const char* policy = std::getenv("OMP_WAIT_POLICY");
    const char* spin = std::getenv("GOMP_SPINCOUNT");
    benchmark::AddCustomContext(
        "peer: OpenMP " + std::to_string(_OPENMP),
        std::string("parallel for with num_threads as many as our pool's workers; OMP_WAIT_POLICY ") +
            (policy ? policy : "unset") + ", GOMP_SPINCOUNT " + (spin ? spin : "unset") +
            (omp_get_dynamic() ? ", dynamic teams" : ", fixed teams") + ", proc_bind " +
            std::to_string(static_cast<int>(omp_get_proc_bind())));
#endif
    std::vector<RatioPair> pairs;
    for (const char* job : {"ForkJoinTinyJob", "Loop"})
        for (int threads : {1, 2, 4, 8}) {
            const std::string tail = "/" + std::to_string(threads) + "/real_time";
            const bool tiny = std::string(job) == "ForkJoinTinyJob";
            pairs.push_back({std::string(tiny ? "fork/join of a tiny job, " : "10M-element loop, ") +
                                 std::to_string(threads) + (threads == 1 ? " thread" : " threads"),
                             (tiny ? "BM_ForkJoinTinyJob" : "BM_LoopPooled") + tail,
                             {(tiny ? "BM_OmpForkJoinTinyJob" : "BM_OmpLoop") + tail}});
        }
    return RunWithPairedRatios(argc, argv, pairs);
}
