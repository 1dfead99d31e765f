// Reading a 200-frame 1920 x 1080 BMP sequence: through OpenReader (the
// image-list reader over the BMP reader) and through OpenImageIO on the same
// files, one frame after another. Items per second are frames per second.

#include <OpenImageIO/imageio.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/images/bmp_files.h"
#include "engine/images/img_buffer.h"
#include "engine/images/reader.h"
#include "engine/prefs/prefs.h"

namespace {

// Writes a sequence of noise frames to disk once and times two readers stepping through it in file
// order. Seq builds the files on its first call, so whichever benchmark runs first makes them,
// ahead of its timed loop. Both benchmarks are fixed at kFrames iterations, so a repetition reads
// each file once.
constexpr int kFrames = 200;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// The sequence, written once per run into a temporary folder removed at exit.
struct Sequence {
    std::string folder;
    std::vector<std::string> files;

    Sequence() {
        char tmpl[] = "/tmp/corvex_reader_bench_XXXXXX";
        // mkdtemp writes the final name over the X's, so tmpl has to be a writable array.
        if (!mkdtemp(tmpl)) std::abort();
        folder = tmpl;
        std::mt19937 rng(11);
        std::vector<unsigned char> pixels(size_t(kWidth) * kHeight * 4);
        for (int f = 0; f < kFrames; f++) {
            // The generator runs on from frame to frame, so the frames differ, while its fixed
            // seed repeats the same sequence in every run.
            for (auto& c : pixels) c = static_cast<unsigned char>(rng());
            char name[64];
            std::snprintf(name, sizeof name, "/shot_%04d.bmp", f + 1);
            files.push_back(folder + name);
            if (!BMPWrite(files.back().c_str(), pixels.data(), kWidth, kHeight)) std::abort();
        }
    }
    ~Sequence() { std::filesystem::remove_all(folder); }
};

const Sequence& Seq() {
    static Sequence s;
    return s;
}

void BM_CorvexOpenReader(benchmark::State& state) {
    ResetPrefs(0);
    RString name(Seq().files[0].c_str());
    Reader* reader = OpenReader(name);
    // Only the first file was named; the length shows whether the reader found the other 199.
    if (reader->Len() != kFrames) {
        state.SkipWithError("the sequence did not open");
        return;
    }
    ReaderControl control;
    int frame = 0;
    for (auto _ : state) {
        ImgBuffer* image = reader->GetImage(frame, control);
        if (!image) {
            state.SkipWithError("a frame did not read");
            break;
        }
        benchmark::DoNotOptimize(image);
        image->OptRelease();
        frame = (frame + 1) % kFrames;
    }
    state.SetItemsProcessed(state.iterations());
    // The reader is given up through ReaderCache, not deleted here, and the flush follows once
    // this function has no more use for it.
    ReaderCache::Release(reader);
    FlushReaderCache();
}
BENCHMARK(BM_CorvexOpenReader)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kFrames)
    ->Repetitions(3)
    ->UseRealTime();

void BM_OpenImageIO(benchmark::State& state) {
    std::vector<unsigned char> pixels(size_t(kWidth) * kHeight * 3);
    int frame = 0;
    for (auto _ : state) {
        // Each iteration opens and closes its file, so both count towards the time. A failed open
        // returns null, which the test below catches before reading channels 0 to 2 (the end, 3,
        // is exclusive).
        auto in = OIIO::ImageInput::open(Seq().files[size_t(frame)]);
        if (!in || !in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT8, pixels.data())) {
            state.SkipWithError("OpenImageIO could not read a frame");
            break;
        }
        in->close();
        benchmark::DoNotOptimize(pixels.data());
        frame = (frame + 1) % kFrames;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenImageIO)->Unit(benchmark::kMillisecond)->Iterations(kFrames)->Repetitions(3)->UseRealTime();

}  // namespace
