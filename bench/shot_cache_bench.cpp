// Fetching every prepared frame of a 200-frame 1920 x 1080 sequence (BMP and
// DPX) through a shot's cache on 1 and on 8 pipeline workers, with the shot's
// own read-ahead window, beside the raw read of the same files (their bytes
// copied to /dev/null, as cat does). Items per second are frames per second;
// the table gives the shot cache's time over the raw read's.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/read_ahead.h"
#include "engine/images/reader.h"
#include "engine/images/shot_cache.h"
#include "engine/images/still_images.h"
#include "engine/platform/parallel_server.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kFrames = 200;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kPrefReadsInFlight = 434;
constexpr int kPrefFramesInFlight = 435;
constexpr int kPrefRead1F = 70;
const char* const kFormats[] = {"bmp", "dpx"};

// One sequence per format, written once per run into a temporary folder
// removed at exit. Frames differ from each other so nothing is shared.
struct Sequence {
    std::string folder;
    std::vector<std::string> files;

    explicit Sequence(const char* ext) {
        char tmpl[] = "/tmp/corvex_shot_cache_bench_XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        folder = tmpl;
        ImgBuffer* img = MakeGenericImgBuffer(kWidth, kHeight, nullptr, 1);
        img->OptAddRef();
        std::vector<unsigned char> row(size_t(3) * kWidth);
        for (int f = 0; f < kFrames; f++) {
            for (int y = 0; y < kHeight; y++) {
                for (int i = 0; i < 3 * kWidth; i++)
                    row[size_t(i)] = static_cast<unsigned char>(i * 7 + y * 3 + f * 11);
                img->SetPix(0, y, kWidth, row.data());
            }
            char name[64];
            std::snprintf(name, sizeof name, "/plate.%04d.%s", f + 1, ext);
            files.push_back(folder + name);
            if (WriteStillImage(files.back().c_str(), img, nullptr, 1.0) != 1) std::abort();
        }
        img->OptRelease();
    }
    ~Sequence() { std::filesystem::remove_all(folder); }
};

const Sequence& Seq(int format) {
    static Sequence bmp(kFormats[0]);
    static Sequence dpx(kFormats[1]);
    return format == 0 ? bmp : dpx;
}

// Every file's bytes to /dev/null.
void BM_RawRead(benchmark::State& state) {
    const Sequence& seq = Seq(int(state.range(0)));
    std::vector<char> buf(size_t(1) << 20);
    const int sink = open("/dev/null", O_WRONLY);
    int64_t bytes = 0;
    for (auto _ : state) {
        for (const std::string& file : seq.files) {
            const int fd = open(file.c_str(), O_RDONLY);
            if (fd < 0) {
                state.SkipWithError("a frame did not open");
                break;
            }
            ssize_t n;
            while ((n = read(fd, buf.data(), buf.size())) > 0) {
                if (write(sink, buf.data(), size_t(n)) != n) break;
                bytes += n;
            }
            close(fd);
        }
    }
    close(sink);
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_RawRead)
    ->ArgName("format")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// A fresh shot each iteration (nothing cached), its frames borrowed in order
// while the read-ahead window runs on the workers.
void BM_ShotCacheFetch(benchmark::State& state) {
    const Sequence& seq = Seq(int(state.range(0)));
    const int workers = int(state.range(1));
    ResetPrefs(0);
    SetPrefI(kPrefFramesInFlight, workers);
    SetPrefI(kPrefReadsInFlight, 0);
    SetPrefI(kPrefRead1F, 0);  // reads may overlap: one per worker
    ReloadLivePrefs();
    ParallelServer pool(8);
    ParallelServer* before = task_server;
    task_server = &pool;
    CvxI* app = new CvxI(1);
    app->NewScene();
    {
        UndoSuspender quiet(app);
        app->SetShotName(0, seq.files[0].c_str());
        app->SetShotStart(0, 0);
        app->SetShotEnd(0, kFrames - 1);
    }
    for (auto _ : state) {
        app->FlushShot(0);
        ShotCache* cache = app->GetShotCache(0);
        if (!cache || cache->GetRawLength() != kFrames) {
            state.SkipWithError("the sequence did not open");
            break;
        }
        ReadAheadManager ahead(app, 0, 0, kFrames - 1);
        for (int f = 0; f < kFrames; f++) {
            ImgBuffer* img = cache->BorrowImage(f, 0);
            if (!img) {
                state.SkipWithError("a frame did not come");
                break;
            }
            benchmark::DoNotOptimize(img);
            img->OptRelease();
            ahead.DoneWith(f);
        }
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    app->FlushShots();
    delete app;
    task_server = before;
    FlushReaderCache();
}
BENCHMARK(BM_ShotCacheFetch)
    ->ArgNames({"format", "workers"})
    ->ArgsProduct({{0, 1}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The shot cache's time for all frames over the raw read's, per format.
class ShotCacheReporter : public TimesReporter {
public:
    void Finalize() override {
        TimesReporter::Finalize();
        std::printf("\nshot cache fetch time / raw read time (lower is better)\n");
        for (int f = 0; f < 2; f++) {
            char raw[64];
            std::snprintf(raw, sizeof raw, "BM_RawRead/format:%d/iterations:3/real_time", f);
            auto r = times_.find(raw);
            if (r == times_.end() || r->second <= 0) continue;
            for (int w : {1, 8}) {
                char name[96];
                std::snprintf(name, sizeof name,
                              "BM_ShotCacheFetch/format:%d/workers:%d/iterations:3/real_time", f, w);
                auto c = times_.find(name);
                if (c == times_.end()) continue;
                std::printf("  %s, %d worker%s: %.2fx\n", kFormats[f], w, w == 1 ? "" : "s",
                            c->second / r->second);
            }
        }
    }
};

}  // namespace

int main(int argc, char** argv) { return RunWithReporter<ShotCacheReporter>(argc, argv); }
