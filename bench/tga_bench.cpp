// Reading and writing one 1920 x 1080 24-bit Targa frame, plain and
// run-length encoded: the engine's reader and writer against OpenImageIO's,
// on the same files in the same run. The console report ends with the ratios
// ours / OpenImageIO (medians when repeated).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/peers/oiio_image.h"
#include "bench/ratio_reporter.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/tga_files.h"

namespace {

// Builds one synthetic frame in memory, stores it as a plain and an encoded file, and times both
// libraries reading those files and writing the frame back out. The static Frame is shared by the
// four benchmarks and made on first use, before a timed loop starts. Readers open its two files,
// while writers overwrite one scratch file. The reporter then looks the finished times up by
// benchmark name, so the registered names and its search strings must stay in step.
constexpr int kW = 1920, kH = 1080;

// A frame of horizontal runs of random length and colour over a gradient, so
// that run-length coding meets both runs and literals; written once by the
// engine, plain and encoded, for both readers.
struct Frame {
    // bgr must be declared before rgb, whose size is taken from it: 1920 x 1080 x 3 = 6,220,800
    // bytes.
    Frame() : bgr(size_t(kW) * kH * 3), rgb(bgr.size()) {
        // The fixed seed gives the same picture in every run, so times can be compared between
        // runs.
        std::mt19937 rng(5);
        for (int y = 0; y < kH; y++) {
            int left = 0;
            unsigned char c[3] = {};
            for (int x = 0; x < kW; x++) {
                // A draw of n gives a run of n + 1 pixels, so runs last 1 to 40; left starts at 0
                // on each row, which forces a new colour at its first pixel.
                if (left-- <= 0) {
                    left = int(rng() % 40);
                    for (int k = 0; k < 3; k++)
                        c[k] = static_cast<unsigned char>((rng() & 63) + x / 16 + k * 20);
                }
                std::memcpy(&bgr[(size_t(y) * kW + x) * 3], c, 3);
            }
        }
        // The same pixels with red and blue swapped, for OpenImageIO's writer.
        for (size_t i = 0; i < bgr.size(); i += 3) {
            rgb[i] = bgr[i + 2];
            rgb[i + 1] = bgr[i + 1];
            rgb[i + 2] = bgr[i];
        }
        image = MakeGenericImgBuffer(kW, kH, nullptr, 1);
        // This reference keeps the image for the Frame's lifetime and is given back in the
        // destructor.
        image->OptAddRef();
        for (int y = 0; y < kH; y++) image->SetPix(0, y, kW, &bgr[size_t(y) * kW * 3]);
        char folder[] = "/tmp/corvex_tga_benchXXXXXX";
        dir = mkdtemp(folder) ? folder : "/tmp";
        // Write uses image and dir, so both must be set by now.
        for (int rle : {0, 1}) Write(Path(rle), rle);
    }
    ~Frame() {
        for (int rle : {0, 1}) std::remove(Path(rle).c_str());
        std::remove(Scratch().c_str());
        // rmdir removes only an empty directory, so the files have to go first.
        rmdir(dir.c_str());
        image->OptRelease();
    }
    std::string Path(int rle) const { return dir + (rle ? "/rle.tga" : "/plain.tga"); }
    std::string Scratch() const { return dir + "/out.tga"; }
    // The output object is made and opened anew on each call, so the timed writes include that
    // set-up.
    int Write(const std::string& path, int rle) const {
        TargaMovieOutput out;
        OutputMovieSpec spec;
        spec.imageWidth = kW;
        spec.imageHeight = kH;
        spec.compression = rle ? "tga: 1" : "none";
        out.Open(&spec);
        return out.ImageOut(path.c_str(), image);
    }

    std::vector<unsigned char> bgr, rgb;
    ImgBuffer* image;
    std::string dir;
};

Frame& TheFrame() {
    static Frame frame;
    return frame;
}

// Counts decoded bytes, not file size, so plain and encoded rows have comparable throughput.
void Report(benchmark::State& state) { state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3); }

void BM_TgaRead_Ours(benchmark::State& state) {
    const std::string path = TheFrame().Path(int(state.range(0)));
    for (auto _ : state) {
        ReaderControl control;
        ImgBuffer* b = GetTargaBuffer(path.c_str(), control);
        if (!b) return state.SkipWithError("read failed");
        benchmark::DoNotOptimize(b);
        // Releasing inside the loop keeps buffers from piling up, and its cost is part of the
        // measured read.
        b->OptRelease();
    }
    Report(state);
}

void BM_TgaRead_OIIO(benchmark::State& state) {
    const std::string path = TheFrame().Path(int(state.range(0)));
    std::vector<unsigned char> rgb;
    for (auto _ : state) {
        int w = 0, h = 0;
        if (!OiioRead8(path.c_str(), rgb, w, h)) return state.SkipWithError("read failed");
        benchmark::DoNotOptimize(rgb.data());
    }
    Report(state);
}

void BM_TgaWrite_Ours(benchmark::State& state) {
    Frame& f = TheFrame();
    for (auto _ : state)
        if (!f.Write(f.Scratch(), int(state.range(0)))) return state.SkipWithError("write failed");
    Report(state);
}

void BM_TgaWrite_OIIO(benchmark::State& state) {
    Frame& f = TheFrame();
    for (auto _ : state)
        if (!OiioWrite8(f.Scratch().c_str(), f.rgb.data(), kW, kH, state.range(0) ? "rle" : "none"))
            return state.SkipWithError("write failed");
    Report(state);
}

// Argument 0 plain, 1 run-length encoded.
BENCHMARK(BM_TgaRead_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TgaRead_OIIO)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// UseRealTime appends /real_time to the name, which the reporter's search relies on.
BENCHMARK(BM_TgaWrite_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TgaWrite_OIIO)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The console table, then ours / OpenImageIO for every pair that ran.
class RatioReporter : public TimesReporter {
public:
    void Finalize() override {
        bool header = false;
        for (const char* op : {"Read", "Write"})
            for (int rle : {0, 1}) {
                // Keys come out as, for example, BM_TgaRead_Ours/1/real_time for the encoded read.
                const std::string tail = "/" + std::to_string(rle) + "/real_time";
                auto ours = times_.find(std::string("BM_Tga") + op + "_Ours" + tail);
                auto oiio = times_.find(std::string("BM_Tga") + op + "_OIIO" + tail);
                // A pair is left out when a filter dropped either side, or when the divisor is not
                // positive.
                if (ours == times_.end() || oiio == times_.end() || oiio->second <= 0) continue;
                if (!header) std::printf("\nours / OpenImageIO, 1920 x 1080 24-bit Targa\n");
                header = true;
                // Below 1 the engine is faster: 6 ms against 8 ms prints 0.75.
                std::printf("%-6s %-6s %8.3g\n", op, rle ? "rle" : "plain", ours->second / oiio->second);
            }
        ConsoleReporter::Finalize();
    }
};

}  // namespace

int main(int argc, char** argv) { return RunWithReporter<RatioReporter>(argc, argv); }
