// A 33-point ".cube" applied to a 1920 x 1080 float frame: ours on one thread
// and on the engine's pool, and OpenColorIO's CPU processor on the same frame
// and file. Compare the ratios, not the times.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/images/pixel_types.h"
#include "engine/platform/parallel_server.h"
#include "engine/prep/color_map.h"
#include "engine/prep/color_map_manager.h"

#if CORVEX_BENCH_OCIO
#include <OpenColorIO/OpenColorIO.h>
namespace OCIO = OCIO_NAMESPACE;
#endif

namespace {

// Builds one random frame and one synthetic table, each on first use and once per process, and
// feeds the same data to the engine and to OpenColorIO. Frame() is a const master that every
// iteration copies into a work buffer, and CubePath() names the file that both readers load.
// Ours() serves both engine rows and picks one thread or the pool by swapping the global
// task_server, which it puts back at the end.
constexpr int kWidth = 1920, kHeight = 1080, kGrid = 33;

// A smooth, non-separable grade written once to a temporary file.
const std::string& CubePath() {
    static std::string path;
    if (!path.empty()) return path;
    char name[] = "/tmp/corvex-bench-XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    path = std::string(name) + ".cube";
    FILE* f = std::fopen(path.c_str(), "w");
    std::fprintf(f, "TITLE \"bench\"\nLUT_3D_SIZE %d\n", kGrid);
    // Red runs fastest and blue slowest, as the .cube format lays out its data, so entry (r, g, b)
    // is data line r + 33 * (g + 33 * b), 35,937 lines in all.
    for (int b = 0; b < kGrid; b++)
        for (int g = 0; g < kGrid; g++)
            for (int r = 0; r < kGrid; r++) {
                double x = r / double(kGrid - 1), y = g / double(kGrid - 1), z = b / double(kGrid - 1);
                // The weights sum to 1, as do the factors in each output below, so white stays 1 1
                // 1 and black 0 0 0.
                double l = 0.3 * x + 0.6 * y + 0.1 * z;
                std::fprintf(f, "%.6f %.6f %.6f\n", std::pow(x, 1.1) * 0.8 + 0.2 * l,
                             std::sqrt(y) * 0.9 + 0.1 * l, z * z * 0.7 + 0.3 * l);
            }
    std::fclose(f);
    return path;
}

const std::vector<FPixel>& Frame() {
    static std::vector<FPixel> frame;
    if (frame.empty()) {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        frame.resize(size_t(kWidth) * kHeight);
        for (FPixel& p : frame) p = FPixel{u(rng), u(rng), u(rng)};
    }
    return frame;
}

ColorMap* Map() {
    static ColorMap* map = [] {
        ColorMap* m = ColorMapManager::ReadColorMap(CubePath().c_str(), 0);
        // The reference taken here is held until the process ends; a null result is kept too, so a
        // failed read is not tried again.
        if (m) m->AddRef();
        return m;
    }();
    return map;
}

void Ours(benchmark::State& state, int threads) {
    ColorMap* map = Map();
    if (!map) {
        state.SkipWithError("the table did not read");
        return;
    }
    static std::unique_ptr<ParallelServer> pool;
    if (threads > 1 && !pool) pool = std::make_unique<ParallelServer>(threads);
    ParallelServer* saved = task_server;
    task_server = threads > 1 ? pool.get() : nullptr;
    std::vector<FPixel> work(Frame());
    for (auto _ : state) {
        // Restores the ungraded values, or each pass would grade the last one's output. The copy
        // is timed here and in the OpenColorIO row alike.
        work = Frame();
        map->LookupImage(work.data(), kWidth, kHeight, kWidth);
        benchmark::DoNotOptimize(work.data());
    }
    task_server = saved;
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_CubeOursOneThread(benchmark::State& state) { Ours(state, 1); }
void BM_CubeOursPool(benchmark::State& state) { Ours(state, 8); }
BENCHMARK(BM_CubeOursOneThread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CubeOursPool)->Unit(benchmark::kMillisecond)->UseRealTime();

#if CORVEX_BENCH_OCIO
void BM_CubeOpenColorIO(benchmark::State& state) {
    OCIO::ConstConfigRcPtr config = OCIO::Config::CreateRaw();
    OCIO::FileTransformRcPtr file = OCIO::FileTransform::Create();
    file->setSrc(CubePath().c_str());
    file->setInterpolation(OCIO::INTERP_LINEAR);
    OCIO::ConstProcessorRcPtr processor = config->getProcessor(file);
    OCIO::ConstCPUProcessorRcPtr cpu = processor->getDefaultCPUProcessor();
    std::vector<FPixel> work(Frame());
    for (auto _ : state) {
        work = Frame();
        // Three channels with default strides: this relies on FPixel being exactly three packed
        // floats.
        OCIO::PackedImageDesc desc(work.data(), kWidth, kHeight, 3);
        cpu->apply(desc);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_CubeOpenColorIO)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
