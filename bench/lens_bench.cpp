// Lens apply and remove over a million points per lens type, one thread.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "engine/lens/adv_lens_parms.h"
#include "engine/lens/solver_lens_engine.h"

namespace {

// Times one lens engine per run over a shared set of random points, either applying or removing
// the distortion, and reports throughput in points.
constexpr int kPoints = 1000000;

// The fixed seed repeats the sequence, so the lens types and both directions see the same points;
// the static fills once, on a call made before the timed loop.
const std::vector<PoinT>& Points() {
    static std::vector<PoinT> pts = [] {
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<double> u(-0.9, 0.9);
        std::vector<PoinT> v(kPoints);
        for (PoinT& p : v) p = PoinT(u(rng), u(rng));
        return v;
    }();
    return pts;
}

SolverLensModel ModelOf(int type) {
    SolverLensModel m;
    m.lensType = type;
    if (type == 1) {
        m.distort = 0.05;
        m.cubic = 0.01;
        m.quartic = -0.01;
        m.eccSq = 0.9;
        return m;
    }
    for (int k = 0; k < NumAdvLensSolveParm(type); k++) m.advParm[k] = NominalAdvLensParmValue(type, k);
    // Must follow the nominal fill, which would otherwise overwrite these two values.
    m.advParm[0] = 0.05;
    m.advParm[1] = 0.01;
    return m;
}

// range(0) the lens type; range(1) 0 applies, 1 removes.
void BM_Lens(benchmark::State& state) {
    SolverLensEngine e(ModelOf(static_cast<int>(state.range(0))), 1.5);
    bool remove = state.range(1) != 0;
    const auto& pts = Points();
    for (auto _ : state) {
        double sum = 0;
        for (const PoinT& p : pts)
            sum += (remove ? e.LensRemove(p, 1, nullptr) : e.LensApply(p, 1, nullptr)).x;
        // Uses the sum so that the compiler can't drop the lens calls.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

// Twelve types by two directions gives 24 runs.
BENCHMARK(BM_Lens)
    ->ArgsProduct({benchmark::CreateDenseRange(1, 12, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
