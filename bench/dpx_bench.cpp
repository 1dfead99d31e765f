// Reading and writing a 2048 x 1556 10-bit DPX film scan, side by side with
// OpenImageIO on the same files: read into 16-bit RGB, write from it.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/images/dpx_files.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"

#ifdef CORVEX_BENCH_OIIO
#include <OpenImageIO/imageio.h>
#endif

namespace {

// Times the DPX reader and writer over one shared Scan, which TheScan() builds on first use and
// which removes its files at exit. The constructor fills the pixels, copies them into the engine's
// image and writes scan.dpx, the file that both read rows open. The write rows start from the same
// samples, the engine's from image and OpenImageIO's from pixels, and go to separate output files.
// Each row ends in Report(), so the rates share one basis.
constexpr int kWidth = 2048, kHeight = 1556;

// The test frame as a buffer and as a 10-bit file on disk (in the page
// cache after the first read, for both readers alike).
struct Scan {
    Scan() : pixels(size_t(kWidth) * kHeight * 3) {
        char folder[] = "/tmp/corvex_dpx_bench_XXXXXX";
        dir = mkdtemp(folder) ? folder : "/tmp";
        path = dir + "/scan.dpx";
        std::mt19937 rng(5);
        // The mask keeps the top 10 bits, so each sample is a 10-bit code times 64: 0xABCD becomes
        // 0xABC0, code 687. The fixed seed gives the same picture on every run.
        for (auto& v : pixels) v = uint16_t(rng() & 0xFFC0);
        image = MakeGenericImgBuffer16(kWidth, kHeight, nullptr, 1);
        image->OptAddRef();
        std::vector<Pixel> row(kWidth);
        for (int y = 0; y < kHeight; y++) {
            const uint16_t* s = &pixels[size_t(y) * kWidth * 3];
            for (int x = 0; x < kWidth; x++) row[size_t(x)] = {s[3 * x], s[3 * x + 1], s[3 * x + 2], 0};
            image->SetPix(0, y, kWidth, row.data());
        }
        // Must come after the rows are set, since WriteOurs() writes from image.
        WriteOurs(path);
    }
    ~Scan() {
        std::remove(path.c_str());
        std::remove((dir + "/out.dpx").c_str());
        std::remove((dir + "/oiio.dpx").c_str());
        // The folder goes last, because a directory can only be removed once it is empty.
        std::remove(dir.c_str());
        image->OptRelease();
    }
    int WriteOurs(const std::string& to) {
        DPXMovieOutput out;
        OutputMovieSpec spec;
        spec.imageWidth = kWidth;
        spec.imageHeight = kHeight;
        spec.compression = "dpx: 1";
        out.Open(&spec);
        return out.ImageOut(to.c_str(), image);
    }
    std::string dir, path;
    std::vector<uint16_t> pixels;  // red, green, blue
    ImgBuffer* image = nullptr;
};

Scan& TheScan() {
    static Scan scan;
    return scan;
}

void Report(benchmark::State& state) {
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
    // Counts 4 bytes a pixel, as three 10-bit samples fill one 32-bit word in the file: 12,746,752
    // bytes a frame, not the 6 bytes a pixel held in memory.
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}

void BM_DPXRead10_Corvex(benchmark::State& state) {
    Scan& s = TheScan();
    for (auto _ : state) {
        ReaderControl c;
        ImgBuffer* b = GetDPXBuffer(s.path.c_str(), c);
        if (!b) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(b);
        // Releasing inside the loop puts the buffer's release in the timing, as the unique_ptr
        // does in the OpenImageIO row.
        if (b) b->OptRelease();
    }
    Report(state);
}
BENCHMARK(BM_DPXRead10_Corvex)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DPXWrite10_Corvex(benchmark::State& state) {
    Scan& s = TheScan();
    for (auto _ : state)
        if (!s.WriteOurs(s.dir + "/out.dpx")) state.SkipWithError("write failed");
    Report(state);
}
BENCHMARK(BM_DPXWrite10_Corvex)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef CORVEX_BENCH_OIIO
void BM_DPXRead10_OpenImageIO(benchmark::State& state) {
    Scan& s = TheScan();
    for (auto _ : state) {
        // A new frame each read, as the engine's reader makes one.
        std::unique_ptr<uint16_t[]> out(new uint16_t[size_t(kWidth) * kHeight * 3]);
        auto in = OIIO::ImageInput::open(s.path);
        if (!in || !in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT16, out.get()))
            state.SkipWithError("OpenImageIO read failed");
        benchmark::DoNotOptimize(out.get());
    }
    Report(state);
}
BENCHMARK(BM_DPXRead10_OpenImageIO)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DPXWrite10_OpenImageIO(benchmark::State& state) {
    Scan& s = TheScan();
    const std::string to = s.dir + "/oiio.dpx";
    for (auto _ : state) {
        auto out = OIIO::ImageOutput::create(to);
        OIIO::ImageSpec spec(kWidth, kHeight, 3, OIIO::TypeDesc::UINT16);
        // The spec's type describes 16-bit samples; this asks for 10 bits in the file, to match
        // the engine's output.
        spec.attribute("oiio:BitsPerSample", 10);
        // close() is part of the test and of the timing, since a write may only finish, or fail,
        // there.
        if (!out || !out->open(to, spec) || !out->write_image(OIIO::TypeDesc::UINT16, s.pixels.data()) ||
            !out->close())
            state.SkipWithError("OpenImageIO write failed");
    }
    Report(state);
}
BENCHMARK(BM_DPXWrite10_OpenImageIO)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
