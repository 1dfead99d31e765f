// Reducing the bundle's normal equations of a 500-frame, 300-point solve: the
// frame-block elimination (tiled when the cut table says so) and the
// factorisation of the reduced system, on 1 and on 8 threads. The layout is
// a shot-kit scene's; the block values are a random positive-definite system
// over it. The console report ends with the speed-up 1 thread / 8 threads.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "engine/phases/regular_phases.h"
#include "engine/platform/parallel_server.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/numerics/cholesky.h"
#include "testsupport/synthetic_shot.h"

namespace {

constexpr int kFrames = 500;
constexpr int kPoints = 300;

ParallelServer* Pool(int threads) {
    static std::unique_ptr<ParallelServer> pools[65];
    if (threads <= 0) return nullptr;
    auto& p = pools[std::min(threads, 64)];
    if (!p) p = std::make_unique<ParallelServer>(threads);
    return p.get();
}

struct Solve {
    CvxI* app = nullptr;
    std::unique_ptr<Phase> phase;
    std::unique_ptr<Crank> crank;
};

// The scene and its model, every frame and tracker active, a shot-wide field
// of view and a distortion term solved (two L columns).
Solve& Scene() {
    static Solve s;
    if (s.crank) return s;
    ResetPrefs(0);
    s.app = new CvxI(1);
    s.app->NewScene();
    corvex::shotkit::ShotKitOptions o;
    o.seed = 3;
    o.cameras[0].last = kFrames - 1;
    o.cameras[0].path.sweepDeg = 120;
    o.points.count = kPoints;
    corvex::shotkit::ShotTruth truth;
    std::string err;
    if (!corvex::shotkit::BuildSyntheticShot(*s.app, o, truth, &err)) {
        std::fprintf(stderr, "shot kit: %s\n", err.c_str());
        std::exit(1);
    }
    s.phase.reset(NewPassThru(s.app));
    s.crank = std::make_unique<Crank>(s.phase.get(), &s.app->solveCancel);
    Crank& c = *s.crank;
    for (int k = 0; k < c.nobject; k++) {
        ObjTrace* ob = c.object[k];
        if (!ob) continue;
        for (int i = 0; i < ob->nframe; i++) {
            ob->SetCamValid(i, 1);
            ob->lens->SetLensValid(i, 1);
        }
        for (PtTrace* t : ob->pt) t->valid = t->live_cnt > 0 ? 1 : 0;
    }
    c.lens[0]->lens_mode = 1;
    c.lens[0]->find_quadratic = 1;
    return s;
}

// J' J + I of random observation rows: each row couples a block's values, one
// point of its band and the L columns, as the partial stage's terms do.
void Fill(Crank& c) {
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int b = 0; b < c.nblk; b++) {
        c.blockDiag[b].Zero();
        c.blockPtCoupling[b].Zero();
        c.blockLCoupling[b].Zero();
        c.blockRhs[b].Zero();
    }
    c.reducedMatrix.Zero();
    for (int i = 0; i < c.tBcol; i++) c.reducedRhs.data[i] = u(rng);
    const int nL = c.tLcol;
    std::vector<double> a(64), l(nL + 1);
    double p3[3];
    for (int b = 0; b < c.nblk; b++) {
        const int n = c.blockSizes[b], s = c.blockPtStart[b], e = c.blockPtEnd[b];
        for (int i = 0; i < n; i++) c.blockRhs[b].data[i] = u(rng);
        if (s < 0) continue;
        for (int p = s; p < e; p += 3) {  // one observation of each point of the band
            for (int i = 0; i < n; i++) a[i] = u(rng);
            for (double& x : p3) x = u(rng);
            for (int k = 0; k < nL; k++) l[k] = u(rng);
            for (int i = 0; i < n; i++) {
                for (int j = 0; j < n; j++) c.blockDiag[b](i, j) += a[i] * a[j];
                for (int j = 0; j < 3; j++) c.blockPtCoupling[b](i, p - s + j) += a[i] * p3[j];
                for (int k = 0; k < nL; k++) c.blockLCoupling[b](i, k) += a[i] * l[k];
            }
            for (int i = 0; i < 3; i++)
                for (int j = 0; j < 3; j++) c.reducedMatrix(p + i, p + j) += p3[i] * p3[j];
            for (int k = 0; k < nL; k++) {
                for (int j = 0; j < 3; j++) c.reducedMatrix(c.colL + k, p + j) += l[k] * p3[j];
                for (int j = 0; j < nL; j++) c.reducedMatrix(c.colL + k, c.colL + j) += l[k] * l[j];
            }
        }
        for (int i = 0; i < n; i++) c.blockDiag[b](i, i) += 1;
    }
    for (int i = 0; i < c.tBcol; i++) c.reducedMatrix(i, i) += 1;
}

void BM_BundleReduce(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    Solve& s = Scene();
    Crank& c = *s.crank;
    ParallelServer* saved = task_server;
    task_server = Pool(threads);
    c.ReleaseBundle();
    c.SetupBundle();
    Fill(c);
    Matrix S0(c.reducedMatrix), r0(c.reducedRhs);
    CholCache cache;
    for (auto _ : state) {
        state.PauseTiming();
        static_cast<Matrix&>(c.reducedMatrix) = S0;
        c.reducedRhs = r0;
        std::fill(c.tileState.begin(), c.tileState.end(), 128);
        state.ResumeTiming();
        int ok = c.reduce_block > 0 ? c.BundleReduce() : c.ParallelStepCore();
        int chol =
            c.reduce_block > 0
                ? c.reducedMatrix.FastCholAxb(c.reducedDelta, c.reducedRhs, c.choNBlk, c.tileBounds.data(),
                                              c.tileState.data(), 0, nullptr, &cache, nullptr)
                : (c.reducedMatrix.CholAxb(c.reducedDelta, c.reducedRhs, 0, nullptr, &cache, nullptr) == 0
                       ? -1
                       : 1);
        if (!ok || chol != -1) state.SkipWithError("reduction failed");
        benchmark::DoNotOptimize(c.reducedDelta.data[0]);
    }
    // One more pass with the step's timing log on: milliseconds per stage.
    static_cast<Matrix&>(c.reducedMatrix) = S0;
    c.reducedRhs = r0;
    std::fill(c.tileState.begin(), c.tileState.end(), 128);
    c.want_timing = 1;
    c.TimingStart();
    if (c.reduce_block > 0) c.BundleReduce();
    c.TimingCheckpoint("Reduce");
    c.reducedMatrix.FastCholAxb(c.reducedDelta, c.reducedRhs, c.choNBlk, c.tileBounds.data(),
                                c.tileState.data(), 0, nullptr, &cache, nullptr);
    c.TimingCheckpoint("Choles");
    for (int i = 4; i < c.timingValues.Count(); i++) {
        const std::string label = c.timingLabels[i];
        if (label == "InvP1" || label == "Dpart" || label == "Lpart" || label == "Sred" || label == "Choles")
            state.counters[label] = c.timingValues[i];
    }
    c.want_timing = 0;
    state.counters["threads"] = threads;
    state.counters["blocks"] = c.nblk;
    state.counters["columns"] = c.tBcol;
    state.counters["tile"] = c.reduce_block;
    task_server = saved;
}
BENCHMARK(BM_BundleReduce)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The console table, then the speed-up of 8 threads over 1.
class RatioReporter : public TimesReporter {
public:
    void Finalize() override {
        double one = 0, eight = 0;
        for (const auto& [name, t] : times_) {
            if (name.rfind("BM_BundleReduce/1/", 0) == 0) one = t;
            if (name.rfind("BM_BundleReduce/8/", 0) == 0) eight = t;
        }
        if (one > 0 && eight > 0) std::printf("\nreduction speed-up, 8 threads over 1: %.2fx\n", one / eight);
        ConsoleReporter::Finalize();
    }
};

}  // namespace

int main(int argc, char** argv) { return RunWithReporter<RatioReporter>(argc, argv); }
