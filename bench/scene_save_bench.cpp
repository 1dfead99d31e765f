// Saving and loading a big scene (2000 trackers with 2000 frames of keys,
// about 128 MB before compression) against gzip -9, pigz -9 on 8 threads
// and zcat on the same bytes. The ratios are the figures to read.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/platform/parallel_server.h"
#include "engine/scenedb/scene.h"

namespace {

// Fills one scene with random-walk tracker keys, saves it to a file that zcat can read, and
// unpacks that file so the engine and the command-line tools work on the same bytes. Big() builds
// this fixture once, on its first call, and each benchmark fetches it before its timed loop. The
// save benchmark rewrites the file that the load and zcat benchmarks read; pigz and gzip read the
// unpacked copy.
constexpr int kTrackers = 2000;
constexpr int kFrames = 2000;

// A key takes 32 bytes (three doubles, two 32-bit integers), so 2000 x 2000 of them make
// 128,000,000 bytes.
struct Key {
    double x, y, z;
    int32_t frame, type;
};

struct Fixture {
    Scene scene;
    std::string folder;
    std::string saved;  // the engine's file
    std::string raw;    // the same bytes uncompressed
    ParallelServer pool{8};

    Fixture() {
        char tmpl[] = "/tmp/corvex_save_bench_XXXXXX";
        folder = mkdtemp(tmpl) ? tmpl : "/tmp";
        saved = folder + "/scene.cxi";
        raw = folder + "/scene.raw";
        UndoSuspender quiet(&scene);
        for (int c = 0; c < 3; c++) scene.Sprout(c);
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<double> step(-0.002, 0.002);
        std::vector<Key> keys(kFrames);
        for (int t = 0; t < kTrackers; t++) {
            scene.Sprout(2, t);
            char name[32];
            snprintf(name, sizeof name, "Tracker%d", t + 1);
            scene.SetS(name, 2, t, 0);
            Key k{0.5, 0.5, 0, 0, 1};
            scene.SetList(24, nullptr, sizeof k, 2, t, 1);
            for (int f = 0; f < kFrames; f++) {
                // k carries over between frames, so each track is a random walk from 0.5 that
                // moves at most 0.002 per frame in x and in y.
                k.x += step(rng);
                k.y += step(rng);
                k.frame = f;
                scene.Set(24, &k, sizeof k, 2, t, 1, f);
            }
        }
        scene.SaveBlocks(saved.c_str(), 9, &pool);
        Shell("zcat '" + saved + "' > '" + raw + "'");
    }
    ~Fixture() { Shell("rm -rf '" + folder + "'"); }

    static void Shell(const std::string& command) {
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
    }
};

Fixture& Big() {
    static Fixture f;
    return f;
}

void BM_EngineSave(benchmark::State& state) {
    Fixture& f = Big();
    for (auto _ : state) f.scene.SaveBlocks(f.saved.c_str(), 9, &f.pool);
}

void BM_EngineLoad(benchmark::State& state) {
    Fixture& f = Big();
    for (auto _ : state) {
        // A new scene per iteration keeps the loads independent; its construction and destruction
        // are timed too.
        Scene s;
        benchmark::DoNotOptimize(s.Load(f.saved.c_str()));
    }
}

void BM_Tool(benchmark::State& state, const char* command) {
    Fixture& f = Big();
    std::string line = command;
    for (size_t at; (at = line.find("RAW")) != std::string::npos;) line.replace(at, 3, f.raw);
    for (size_t at; (at = line.find("GZ")) != std::string::npos;) line.replace(at, 2, f.saved);
    for (auto _ : state) Fixture::Shell(line);
}

// Real time is used throughout because pool threads and child processes do work that the main
// thread's CPU time would leave out.
BENCHMARK(BM_EngineSave)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_Tool, pigz_9_p8, "pigz -9 -p 8 -c 'RAW' > /dev/null")
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Tool, gzip_9, "gzip -9 -c 'RAW' > /dev/null")
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_EngineLoad)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_Tool, zcat, "zcat 'GZ' > /dev/null")
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
