// Premultiplying a 3840 x 2160 32-bit bitmap (the alpha bitmap's build step)
// beside Pillow's convert("RGBa") of the same pixels. Pillow runs in Debian's
// /usr/bin/python3 and times itself (perf_counter around each conversion);
// its per-conversion time comes back as the benchmark's manual time.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "engine/ui/alpha_bitmap.h"

namespace {

// Times an in-place premultiply in this process and a Python child process that reports its own
// timings, then prints the quotient of the two once both have run. The Python script and the
// printed label spell the frame size out again, so change them together with these constants.
constexpr int kW = 3840, kH = 2160;

std::vector<uint8_t> Pixels() {
    std::vector<uint8_t> p(size_t(kW) * kH * 4);
    uint32_t s = 12345;
    for (uint8_t& b : p) {
        // The fixed seed gives the same bytes on every run; the top byte is taken because the low
        // bits of such a generator repeat after short periods.
        s = s * 1103515245u + 12345u;
        b = uint8_t(s >> 24);
    }
    return p;
}

void BM_Premultiply_Ours(benchmark::State& state) {
    const std::vector<uint8_t> source = Pixels();
    std::vector<uint8_t> work(source.size());
    for (auto _ : state) {
        state.PauseTiming();
        // The premultiply overwrites its input, so each iteration starts from a fresh copy, made
        // off the clock.
        std::memcpy(work.data(), source.data(), source.size());
        state.ResumeTiming();
        PremultiplyPixels(work.data(), size_t(kW) * kH);
        benchmark::DoNotOptimize(work.data());
    }
}

void BM_Premultiply_Pillow(benchmark::State& state) {
    // The shell receives this text inside double quotes, so it must contain none itself.
    const char* script =
        "import time, os\n"
        "from PIL import Image\n"
        "img = Image.frombytes('RGBA', (3840, 2160), os.urandom(3840 * 2160 * 4))\n"
        "n = int(os.environ.get('CORVEX_PEER_RUNS', '5'))\n"
        "for _ in range(n):\n"
        "    t = time.perf_counter(); img.convert('RGBa'); print(time.perf_counter() - t)\n";
    for (auto _ : state) {
        FILE* p = popen(("/usr/bin/python3 -c \"" + std::string(script) + "\" 2>/dev/null").c_str(), "r");
        if (!p) {
            state.SkipWithError("no /usr/bin/python3");
            return;
        }
        double best = 0, t = 0;
        int n = 0;
        while (std::fscanf(p, "%lf", &t) == 1) {
            // Keeps the fastest conversion: 0.021, 0.019, 0.020 gives 0.019. The n == 0 test stops
            // the initial zero from winning.
            best = n == 0 || t < best ? t : best;
            n++;
        }
        // A missing interpreter or failed import shows up here, as a non-zero exit status.
        if (pclose(p) != 0 || n == 0) {
            state.SkipWithError("Pillow did not run");
            return;
        }
        state.SetIterationTime(best);
    }
}

BENCHMARK(BM_Premultiply_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Premultiply_Pillow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

class RatioReporter : public TimesReporter {
public:
    void Finalize() override {
        // These keys must match the registered names with the suffixes that UseRealTime,
        // Iterations(3) and UseManualTime add; otherwise no ratio is printed.
        auto ours = times_.find("BM_Premultiply_Ours/real_time");
        auto peer = times_.find("BM_Premultiply_Pillow/iterations:3/manual_time");
        if (ours != times_.end() && peer != times_.end() && peer->second > 0)
            std::printf("\nours / Pillow convert(\"RGBa\"), 3840 x 2160 32-bit: %.3g\n",
                        ours->second / peer->second);
        ConsoleReporter::Finalize();
    }
};

}  // namespace

int main(int argc, char** argv) { return RunWithReporter<RatioReporter>(argc, argv); }
