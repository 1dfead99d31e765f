// The light-invariant search's kernels one call at a time, the AVX2 form
// beside the AVX-512 one on the same data, at the sizes the supervised
// tracking bench's trackers use (pattern_track_bench: a 63 x 63 pattern at
// factor 4, fine-estimate kernels of 18 rows of three vectors, windows three
// or four at a time): the fine estimates' kernel dots, the correlation
// estimates of a row of placements, and the exact sums of a best bound's five
// neighbours (the row's three, then the two above and below, against all
// five in one pass). One thread. The AVX-512 rows are left out on a
// processor without it. Compare the ratio, not the times.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "bench/ratio_reporter.h"
#include "engine/platform/cpu_features.h"
#include "engine/platform/kernel_dispatch.h"
#include "engine/trackers/li_sums.h"

namespace {

std::vector<float> Values(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = value(rng);
    return v;
}

bool Wide(benchmark::State& state) {
    if (state.range(0) == 0 || KernelsUseAVX512()) return true;
    state.SkipWithError("no AVX-512 on this processor");
    return false;
}

// range(0): 0 the AVX2 form, 1 the AVX-512 one; range(1): windows.
void BM_KernelDots(benchmark::State& state) {
    if (!Wide(state)) return;
    constexpr int ks = 24, ss = 64, rows = 18, kernels = 16;
    static const std::vector<float> k = Values(size_t(ks) * rows * kernels, 1),
                                    s = Values(size_t(ss) * 40, 2);
    const LIKernelDotsFn dots = state.range(0) ? LIKernelDots_AVX512 : LIKernelDots_AVX2;
    const int n = int(state.range(1));
    double out[4];
    int i = 0;
    for (auto _ : state) {
        dots(k.data() + size_t(i % kernels) * ks * rows, ks, s.data() + i % 7, ss, rows, 3, n, out);
        benchmark::DoNotOptimize(out);
        i++;
    }
}
BENCHMARK(BM_KernelDots)->ArgNames({"avx512", "windows"})->ArgsProduct({{0, 1}, {3, 4}});

// range(1): placements a row (12 rows of them, a 17 x 17 pattern).
void BM_Correlate(benchmark::State& state) {
    if (!Wide(state)) return;
    constexpr int Wp = 17, Hp = 17, ny = 12, ss = 200, ts = 30;
    static const std::vector<float> s = Values(size_t(ss) * (ny + Hp), 3);
    static const std::vector<float> t = [] {
        std::vector<float> v(size_t(ts) * (Hp + 6), 0.0f);
        const std::vector<float> w = Values(size_t(Wp) * Hp, 4);
        for (int r = 0; r < Hp; r++)
            for (int c = 0; c < Wp; c++) v[size_t(r + 3) * ts + c] = w[size_t(r) * Wp + c];
        return v;
    }();
    const LICorrelateFn correlate = state.range(0) ? LICorrelate_AVX512 : LICorrelate_AVX2;
    const int nx = int(state.range(1));
    std::vector<double> est(size_t(nx) * ny);
    for (auto _ : state) {
        correlate(s.data(), ss, t.data() + 3 * ts, ts, Wp, Hp, nx, ny, 0, LICorrelateBlocks(ny), est.data());
        benchmark::DoNotOptimize(est.data());
    }
}
BENCHMARK(BM_Correlate)->ArgNames({"avx512", "placements"})->ArgsProduct({{0, 1}, {12, 20, 36}});

// range(1): the pattern's width (and height): 63 the high stage, 17 the low.
void BM_FiveNeighbours(benchmark::State& state) {
    if (!Wide(state)) return;
    constexpr int ss = 128, ps = 64;
    static const std::vector<float> s = Values(size_t(ss) * 80, 5), p = Values(size_t(ps) * ps, 6);
    const int Wp = int(state.range(1));
    const float* centre = s.data() + ss + 10;
    const ptrdiff_t five[5] = {-1, 0, 1, -ss, ss}, two[2] = {-ss, ss};
    LISums q[kLIAddRowsAtWide];
    for (auto _ : state) {
        for (LISums& x : q) x = LISums();
        if (state.range(0)) {
            LIAddRowsAt_AVX512(centre, five, ss, p.data(), ps, Wp, Wp, q, 5);
        } else {
            LIAddRows_AVX2(centre - 1, ss, p.data(), ps, Wp, Wp, q, 3);
            LIAddRowsAt_AVX2(centre, two, ss, p.data(), ps, Wp, Wp, q + 3, 2);
        }
        benchmark::DoNotOptimize(q);
    }
}
BENCHMARK(BM_FiveNeighbours)->ArgNames({"avx512", "width"})->ArgsProduct({{0, 1}, {17, 63}});

// The AVX-512 row's time over the AVX2 row's, for each kernel and size.
class FormsReporter : public TimesReporter {
public:
    void Finalize() override {
        std::printf("\nAVX-512 / AVX2 (same data, one call)\n");
        for (const auto& [name, t] : times_) {
            const size_t at = name.find("avx512:0");
            if (at == std::string::npos) continue;
            std::string wide = name;
            wide.replace(at, 8, "avx512:1");
            const auto w = times_.find(wide);
            if (w != times_.end() && t > 0) std::printf("%-44s %.3f\n", wide.c_str(), w->second / t);
        }
        ConsoleReporter::Finalize();
    }
};

}  // namespace

int main(int argc, char** argv) {
    CheckCPUFeatures();
    return RunWithReporter<FormsReporter>(argc, argv);
}
