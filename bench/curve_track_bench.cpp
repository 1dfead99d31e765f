// Curve tracking (FlexAccess::CurveToon) of one 24-point curve over 100
// rendered 1920 x 1080 frames, on pools of 1 and 8 workers. The frames show
// the rim of a large coloured disc over a textured background (blur 1.5 px,
// noise 2 grey levels, 8-bit BMP), the disc moving 2.5 px a frame; the curve
// is drawn 2 px inside the rim on frame 0 and keyed on every frame by the
// walk (recalculation after each frame, as a tool tracking onward would).
// Each iteration is a whole walk from a fresh curve; the frames are read
// from the files by the shot's cache (held in its memory after the first
// walk). No outside library does this job: there is no peer row. The
// counters give the frames tracked per second and the largest distance of a
// tracked point from the true rim, in pixels; BM_FrameCopies times the
// frames' 16-bit copies alone, the part of the walk that stays on one thread.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/still_images.h"
#include "engine/images/tracker_images.h"
#include "engine/platform/parallel_server.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kW = 1920, kH = 1080, kFrames = 100, kPoints = 24;
constexpr double kRadius = 420, kBlur = 1.5, kNoise = 2.0 / 255;

PoinT Centre(int f) { return PoinT(900 + 2.0 * f, 560 + 1.5 * f); }

// A counter-based generator: the frames do not depend on the order of drawing.
double Uniform(uint64_t key) {
    key += 0x9E3779B97F4A7C15ull;
    key = (key ^ (key >> 30)) * 0xBF58476D1CE4E5B9ull;
    key = (key ^ (key >> 27)) * 0x94D049BB133111EBull;
    key ^= key >> 31;
    return double(key >> 11) * (1.0 / 9007199254740992.0);
}

bool WriteFrame(const std::string& path, int f) {
    ImgBuffer* img = MakeGenericImgBuffer(kW, kH, nullptr, 1);
    if (!img) return false;
    const double in[3] = {0.72, 0.35, 0.22}, out[3] = {0.22, 0.38, 0.62};
    std::vector<double> tx(kW), ty(kH);
    for (int x = 0; x < kW; x++) tx[size_t(x)] = 0.03 * std::sin(0.071 * x + 0.3 * f);
    for (int y = 0; y < kH; y++) ty[size_t(y)] = std::cos(0.053 * y);
    std::vector<unsigned char> row(size_t(kW) * 3);
    const PoinT c = Centre(f);
    for (int y = 0; y < kH; y++) {
        for (int x = 0; x < kW; x++) {
            const double d = kRadius - std::hypot(x - c.x, y - c.y);
            const double t = d > 8 ? 1 : d < -8 ? 0 : 0.5 * std::erfc(-d / (std::sqrt(2.0) * kBlur));
            // Sum of four uniforms: near-Gaussian noise of the given sigma.
            const uint64_t key = (uint64_t(f) << 42) ^ (uint64_t(y) << 21) ^ uint64_t(x);
            double u = 0;
            for (int k = 0; k < 4; k++) u += Uniform(key * 4 + uint64_t(k));
            const double n = (u - 2) * std::sqrt(3.0) * kNoise;
            const double tex = tx[size_t(x)] * ty[size_t(y)];
            for (int ch = 0; ch < 3; ch++) {
                const double v = out[ch] + (in[ch] - out[ch]) * t + tex + n;
                row[size_t(x) * 3 + size_t(ch)] = (unsigned char)std::lrint(std::clamp(v, 0.0, 1.0) * 255);
            }
        }
        img->SetPix(0, y, kW, row.data());
    }
    const int ok = WriteStillImage(path.c_str(), img, nullptr, 1.0);
    img->OptRelease();
    return ok == 1;
}

struct Scene {
    CvxI* app = nullptr;
    Pint cam = 0;
    std::string folder;
    int ok = 0;

    Scene() {
        char tmpl[] = "/tmp/corvex-curvebench-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        folder = tmpl;
        ResetPrefs(0);
        app = new CvxI(1);
        cam = app->NewScene();
        for (int f = 0; f < kFrames; f++) {
            char name[64];
            std::snprintf(name, sizeof name, "/rim.%04d.bmp", f + 1);
            if (!WriteFrame(folder + name, f)) return;
        }
        {
            UndoSuspender quiet(app);
            app->SetShotName(0, (folder + "/rim.0001.bmp").c_str());
            app->SetShotFrameCount(0, kFrames);
            app->SetShotStart(0, 0);
            app->SetShotEnd(0, kFrames - 1);
            app->SetShotAspect(0, double(kW) / kH);
        }
        app->FlushShot(0);
        ok = app->GetWidth(0) == kW && app->GetHeight(0) == kH;
    }
    ~Scene() {
        for (int f = 0; f < kFrames; f++) {
            char name[64];
            std::snprintf(name, sizeof name, "/rim.%04d.bmp", f + 1);
            std::remove((folder + name).c_str());
        }
        if (!folder.empty()) rmdir(folder.c_str());
    }
    // A curve on the upper left of the rim, 2 px inside it on frame 0.
    int NewCurve() {
        const int c = app->NewCurve(-1);
        app->SetCurveCam(c, cam);
        for (int i = 0; i < kPoints; i++) {
            const double a = M_PI * (1.05 + 0.4 * i / (kPoints - 1));
            const PoinT p = Centre(0) + PoinT(std::cos(a), std::sin(a)) * (kRadius - 2);
            app->AddCurvePt(c, i);
            app->SetCurvePtPos(c, i, 0, PoinT((p.x + 0.5) * 2 / kW - 1, (p.y + 0.5) * 2 / kH - 1), 1);
        }
        return c;
    }
    double WorstOff(int c) {
        double worst = 0;
        for (int f = 0; f < kFrames; f++)
            for (int i = 0; i < kPoints; i++) {
                const PoinT q = app->GetCurvePtPos(c, i, f);
                const PoinT p((q.x + 1) * kW / 2 - 0.5, (q.y + 1) * kH / 2 - 0.5);
                worst =
                    std::max(worst, std::fabs(kRadius - std::hypot(p.x - Centre(f).x, p.y - Centre(f).y)));
            }
        return worst;
    }
};

Scene& TheScene() {
    static Scene s;
    return s;
}

// range(0) workers.
void BM_CurveToon(benchmark::State& state) {
    Scene& s = TheScene();
    if (!s.ok) {
        state.SkipWithError("the frames could not be written or opened");
        return;
    }
    ParallelServer pool(int(state.range(0)));
    ParallelServer* saved = task_server;
    task_server = &pool;
    double worst = 0;
    for (auto _ : state) {
        state.PauseTiming();
        while (s.app->TNCurve() > 0) s.app->DeleteCurve(0);
        const int c = s.NewCurve();
        state.ResumeTiming();
        s.app->CurveToon(c, -1, s.cam, 1, 0, 0, nullptr, nullptr);
        state.PauseTiming();
        worst = s.WorstOff(c);
        state.ResumeTiming();
    }
    task_server = saved;
    state.counters["frames/s"] =
        benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["worst_px"] = worst;
}
BENCHMARK(BM_CurveToon)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// What the walk spends on images alone: the 16-bit copy of each of the 100
// frames that tracking takes from the shot's cache, one thread.
void BM_FrameCopies(benchmark::State& state) {
    Scene& s = TheScene();
    if (!s.ok) {
        state.SkipWithError("the frames could not be written or opened");
        return;
    }
    for (auto _ : state)
        for (int f = 0; f < kFrames; f++) {
            SubImage* img = s.app->GetSubImage(0, f, nullptr);
            benchmark::DoNotOptimize(img);
            if (img) std::free(img->pixels);
            delete img;
        }
    state.counters["frames/s"] =
        benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrameCopies)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
