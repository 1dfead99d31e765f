// Bulk half conversion of one 4K frame (4096 x 2160 RGB, 26.5 million
// values): the table path, the path through the processor's conversion
// instructions, and Imath's conversion, on the same data in the same run.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench/peers/imath_half.h"
#include "engine/images/half.h"
#include "engine/platform/cpu_features.h"

namespace {

// Runs three converters in each direction over one shared Frame, built on first use with its
// inputs and output buffers, so neither allocation nor random numbers are timed. Every row reads
// the same f or h, writes only to fout or hout, and finishes in Report(). The instruction rows
// first ask for the processor's features and skip themselves where the conversion is not
// supported.
constexpr int kValues = 4096 * 2160 * 3;

struct Frame {
    Frame() : f(kValues), h(kValues), fout(kValues), hout(kValues) {
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> u(-0.1f, 1.5f);
        for (int i = 0; i < kValues; i++) f[i] = u(rng);
        // The half input comes from the table path whatever the processor, so all three
        // half-to-float rows read identical bits.
        SoftConvertFloatToHalf(f.data(), h.data(), kValues);
    }
    std::vector<float> f;
    std::vector<half> h;
    std::vector<float> fout;
    std::vector<half> hout;
};

Frame& TheFrame() {
    static Frame frame;
    return frame;
}

void Report(benchmark::State& state) {
    state.SetItemsProcessed(int64_t(state.iterations()) * kValues);
    // Six bytes a value: 4 for the float and 2 for the half, one read and the other written, in
    // either direction. That is 159,252,480 bytes a pass, counted in 64 bits because many passes
    // would overflow an int.
    state.SetBytesProcessed(int64_t(state.iterations()) * kValues * 6);
}

void BM_HalfToFloat_Table(benchmark::State& state) {
    Frame& fr = TheFrame();
    for (auto _ : state) {
        SoftConvertHalfToFloat(fr.h.data(), fr.fout.data(), kValues);
        benchmark::DoNotOptimize(fr.fout.data());
    }
    Report(state);
}

void BM_HalfToFloat_Instructions(benchmark::State& state) {
    // Called before cpu_features is read, so that the test below sees the detected flags.
    CheckCPUFeatures();
    if (!(cpu_features & kCpuF16C)) return state.SkipWithError("no half conversion instructions");
    Frame& fr = TheFrame();
    for (auto _ : state) {
        FastConvertHalfToFloat(fr.h.data(), fr.fout.data(), kValues);
        benchmark::DoNotOptimize(fr.fout.data());
    }
    Report(state);
}

void BM_HalfToFloat_Imath(benchmark::State& state) {
    Frame& fr = TheFrame();
    for (auto _ : state) {
        // The cast relies on the engine's half being a bare 16-bit value with the same bit layout
        // as Imath's.
        ImathHalfToFloatRun(reinterpret_cast<const uint16_t*>(fr.h.data()), fr.fout.data(), kValues);
        benchmark::DoNotOptimize(fr.fout.data());
    }
    Report(state);
}

void BM_FloatToHalf_Table(benchmark::State& state) {
    Frame& fr = TheFrame();
    for (auto _ : state) {
        SoftConvertFloatToHalf(fr.f.data(), fr.hout.data(), kValues);
        benchmark::DoNotOptimize(fr.hout.data());
    }
    Report(state);
}

void BM_FloatToHalf_Instructions(benchmark::State& state) {
    CheckCPUFeatures();
    if (!(cpu_features & kCpuF16C)) return state.SkipWithError("no half conversion instructions");
    Frame& fr = TheFrame();
    for (auto _ : state) {
        FastConvertFloatToHalf(fr.f.data(), fr.hout.data(), kValues);
        benchmark::DoNotOptimize(fr.hout.data());
    }
    Report(state);
}

void BM_FloatToHalf_Imath(benchmark::State& state) {
    Frame& fr = TheFrame();
    for (auto _ : state) {
        ImathFloatToHalfRun(fr.f.data(), reinterpret_cast<uint16_t*>(fr.hout.data()), kValues);
        benchmark::DoNotOptimize(fr.hout.data());
    }
    Report(state);
}

}  // namespace

// Rows run in the order registered, which keeps the three converters of each direction together in
// the output.
BENCHMARK(BM_HalfToFloat_Table)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HalfToFloat_Instructions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HalfToFloat_Imath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloatToHalf_Table)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloatToHalf_Instructions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloatToHalf_Imath)->Unit(benchmark::kMillisecond);
