// The whole bundle adjustment side by side with Ceres: shot-kit orbits of
// 200 frames / 300 points and 1000 frames / 2000 points, 0.5 px noise, the
// same disturbed start, solved by Crank::Bundle and by Ceres (the same
// camera projection and weights, Schur-complement solver) on 1 and 8
// threads. Each run reports final error (hpix), iterations, wall and CPU
// seconds; the table at the end gives the ratio Ceres / ours.

#include <benchmark/benchmark.h>
#include <ceres/ceres.h>
#include <ceres/rotation.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "engine/phases/regular_phases.h"
#include "engine/platform/parallel_server.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/crank.h"
#include "testsupport/synthetic_shot.h"

namespace {

using namespace corvex::shotkit;

ParallelServer* Pool(int threads) {
    static std::unique_ptr<ParallelServer> pools[9];
    if (threads <= 0) return nullptr;
    auto& p = pools[threads];
    if (!p) p = std::make_unique<ParallelServer>(threads);
    return p.get();
}

// One problem: the scene, its solve model (built for a pool of `threads`)
// and the disturbed start.
struct Problem {
    CvxI* app = nullptr;
    std::unique_ptr<Phase> phase;
    std::unique_ptr<Crank> crank;
    std::vector<Matrix> R, Q, P;  // start
};

CvxI* App() {
    static CvxI* app = nullptr;
    if (!app) {
        ResetPrefs(0);
        app = new CvxI(1);
        app->NewScene();
    }
    return app;
}

std::map<int, ShotTruth>& Truths() {
    static std::map<int, ShotTruth> t;
    return t;
}

// A fresh model of the problem with `frames` frames at the disturbed start.
std::unique_ptr<Problem> Make(int frames, int points, double noise = 0.5) {
    auto p = std::make_unique<Problem>();
    p->app = App();
    ShotKitOptions o;
    o.seed = 8;
    o.cameras[0].last = frames - 1;
    o.cameras[0].path.sweepDeg = 120;
    o.points.count = points;
    o.noisePixels = noise;
    ShotTruth& truth = Truths()[frames];
    truth = ShotTruth();
    std::string err;
    if (!BuildSyntheticShot(*p->app, o, truth, &err)) {
        std::fprintf(stderr, "shot kit: %s\n", err.c_str());
        std::exit(1);
    }
    p->phase.reset(NewPassThru(p->app));
    p->crank = std::make_unique<Crank>(p->phase.get(), &p->app->solveCancel);
    Crank& c = *p->crank;
    ObjTrace* cam = c.object[truth.cameras[0].object];
    for (int i = 0; i < cam->nframe; i++) {
        cam->SetCamValid(i, 1);
        cam->lens->SetLensValid(i, 1);
    }
    for (PtTrace* t : cam->pt) t->valid = t->live_cnt > 0 ? 1 : 0;
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(-1, 1);
    Matrix w(3, 1), dR(3, 3), R(3, 3);
    for (int f = 0; f < cam->nframe; f++) {
        cam->SetPathFromTransform(f, truth.cameras[0].pose[cam->realFrame[f]]);
        for (int k = 0; k < 3; k++) w.data[k] = 0.02 * u(rng);
        dR.FromXYZ(w);
        R.Mul(dR, cam->Rc[f]);
        cam->Rc[f] = R;
        for (int a = 0; a < 3; a++) cam->Pc[f].data[a] += 0.5 * u(rng);
        p->R.push_back(cam->Rc[f]);
        p->Q.push_back(cam->Pc[f]);
    }
    for (PtTrace* t : cam->pt) {
        for (const TrackerTruth& tt : truth.trackers)
            if (tt.tracker == t->tk) SetV3(t->pos, tt.pos);
        for (int a = 0; a < 3; a++) t->pos.data[a] += 1.0 * u(rng);
        p->P.push_back(t->pos);
    }
    c.maxIterations = 100;
    return p;
}

struct Result {
    double hpix = 0, wall = 0, cpu = 0;
    int iterations = 0;
};
// At namespace scope before the table, so that it outlives the table's print.
std::map<std::string, Result> gResults;
std::map<std::string, Result>& Results() { return gResults; }

// Ceres's residual: the weighted image error of one observation, in the
// units of the net RMS (horizontal unit, vertical divided by the aspect).
struct Reprojection {
    double x, y, w, s, a;
    template <typename T>
    bool operator()(const T* cam, const T* pt, T* r) const {
        // cam: angle-axis of the world-to-camera rotation, then the position.
        T d[3] = {pt[0] - cam[3], pt[1] - cam[4], pt[2] - cam[5]}, p[3];
        ceres::AngleAxisRotatePoint(cam, d, p);
        const T u = T(s) * p[0] / (-p[2]);
        const T v = T(-s * a) * p[1] / (-p[2]);
        r[0] = T(w) * (T(x) - u);
        r[1] = T(w) * (T(y) - v) / T(a);
        return true;
    }
};

double HpixOf(double sumSq, double sumW, int width) { return width * std::sqrt(sumSq / sumW) * 0.5; }

void BM_Ours(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0)), points = static_cast<int>(state.range(1));
    const int threads = static_cast<int>(state.range(2));
    ParallelServer* saved = task_server;
    task_server = Pool(threads > 1 ? threads : 0);
    Result res;
    for (auto _ : state) {
        state.PauseTiming();
        auto p = Make(frames, points);
        Crank& c = *p->crank;
        p->app->solveCancel = 0;
        c.timer.Start();
        state.ResumeTiming();
        const double w0 = WallSeconds(), c0 = CpuSeconds();
        const int ok = c.Bundle();
        res.wall = WallSeconds() - w0;
        res.cpu = CpuSeconds() - c0;
        state.PauseTiming();
        c.NetRMS(0);
        res.hpix = c.object[0] ? c.object[0]->neterr : 0;
        for (int k = 0; k < c.nobject; k++)
            if (c.object[k] && c.object[k]->active) res.hpix = c.object[k]->neterr;
        res.iterations = c.bundle_iterations;
        if (!ok) state.SkipWithError("bundle failed");
        state.ResumeTiming();
    }
    task_server = saved;
    state.counters["hpix"] = res.hpix;
    state.counters["iters"] = res.iterations;
    state.counters["cpu_s"] = res.cpu;
    Results()["ours " + std::to_string(frames) + " " + std::to_string(threads)] = res;
}

void BM_Ceres(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0)), points = static_cast<int>(state.range(1));
    const int threads = static_cast<int>(state.range(2));
    Result res;
    for (auto _ : state) {
        state.PauseTiming();
        auto p = Make(frames, points);
        Crank& c = *p->crank;
        ObjTrace* cam = nullptr;
        for (int k = 0; k < c.nobject; k++)
            if (c.object[k]) cam = c.object[k];
        LensTrace* L = cam->lens;
        std::vector<double> cams(6 * cam->nframe), pts(3 * cam->pt.Count());
        for (int f = 0; f < cam->nframe; f++) {
            double rm[9];  // column-major for Ceres
            for (int i = 0; i < 3; i++)
                for (int j = 0; j < 3; j++) rm[3 * j + i] = p->R[f].data[3 * i + j];
            ceres::RotationMatrixToAngleAxis(rm, &cams[6 * f]);
            for (int a = 0; a < 3; a++) cams[6 * f + 3 + a] = p->Q[f].data[a];
        }
        for (int j = 0; j < cam->pt.Count(); j++)
            for (int a = 0; a < 3; a++) pts[3 * j + a] = p->P[j].data[a];
        ceres::Problem problem;
        for (int j = 0; j < cam->pt.Count(); j++) {
            PtTrace* t = cam->pt[j];
            if (!t->valid) continue;
            for (int f = 0; f < cam->nframe && f < t->nframe; f++) {
                const PtSample& sm = t->samples[f];
                if (sm.weight == 0) continue;
                auto* cost = new ceres::AutoDiffCostFunction<Reprojection, 2, 6, 3>(
                    new Reprojection{sm.x, sm.y, sm.weight, L->sclrat[f] * L->gscl, L->aspect});
                problem.AddResidualBlock(cost, nullptr, &cams[6 * f], &pts[3 * j]);
            }
        }
        ceres::Solver::Options opt;
        opt.linear_solver_type = ceres::SPARSE_SCHUR;
        opt.num_threads = threads;
        opt.max_num_iterations = 100;
        opt.minimizer_progress_to_stdout = false;
        ceres::Solver::Summary summary;
        state.ResumeTiming();
        const double w0 = WallSeconds(), c0 = CpuSeconds();
        ceres::Solve(opt, &problem, &summary);
        res.wall = WallSeconds() - w0;
        res.cpu = CpuSeconds() - c0;
        state.PauseTiming();
        double sq = 0, sw = 0;
        for (int j = 0; j < cam->pt.Count(); j++) {
            PtTrace* t = cam->pt[j];
            if (!t->valid) continue;
            for (int f = 0; f < cam->nframe && f < t->nframe; f++) {
                const PtSample& sm = t->samples[f];
                if (sm.weight == 0) continue;
                Reprojection r{sm.x, sm.y, sm.weight, L->sclrat[f] * L->gscl, L->aspect};
                double e[2];
                r(&cams[6 * f], &pts[3 * j], e);
                sq += e[0] * e[0] + e[1] * e[1];
                sw += double(sm.weight) * sm.weight;
            }
        }
        res.hpix = HpixOf(sq, sw, L->img_width);
        res.iterations = static_cast<int>(summary.iterations.size()) - 1;
        state.ResumeTiming();
    }
    state.counters["hpix"] = res.hpix;
    state.counters["iters"] = res.iterations;
    state.counters["cpu_s"] = res.cpu;
    Results()["ceres " + std::to_string(frames) + " " + std::to_string(threads)] = res;
}

void Args(benchmark::internal::Benchmark* b) {
    for (auto fp : {std::pair<int, int>{200, 300}, std::pair<int, int>{1000, 2000}})
        for (int t : {1, 8}) b->Args({fp.first, fp.second, t});
    b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Ours)->Apply(Args);

// Without noise the same start must reach an error below 0.01 hpix.
void BM_OursNoiseless(benchmark::State& state) {
    double hpix = 0;
    int iterations = 0;
    for (auto _ : state) {
        auto p = Make(200, 300, 0);
        Crank& c = *p->crank;
        p->app->solveCancel = 0;
        c.timer.Start();
        if (!c.Bundle()) state.SkipWithError("bundle failed");
        c.NetRMS(0);
        for (int k = 0; k < c.nobject; k++)
            if (c.object[k] && c.object[k]->active) hpix = c.object[k]->neterr;
        iterations = c.bundle_iterations;
    }
    state.counters["hpix"] = hpix;
    state.counters["iters"] = iterations;
}
BENCHMARK(BM_OursNoiseless)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ceres)->Apply(Args);

// The side-by-side table, printed once every run is done.
struct Table {
    ~Table() {
        auto& r = Results();
        if (r.empty()) return;
        std::printf("\n%-16s %8s | %10s %6s %9s %9s | %10s %6s %9s %9s | %8s %8s\n", "problem", "threads",
                    "ours hpix", "iters", "wall s", "cpu s", "ceres hpix", "iters", "wall s", "cpu s",
                    "wall x", "rms diff");
        for (int frames : {200, 1000})
            for (int t : {1, 8}) {
                const std::string k = std::to_string(frames) + " " + std::to_string(t);
                if (!r.count("ours " + k) || !r.count("ceres " + k)) continue;
                const Result& a = r["ours " + k];
                const Result& b = r["ceres " + k];
                std::printf(
                    "%5d fr %5d pt %8d | %10.4f %6d %9.3f %9.3f | %10.4f %6d %9.3f %9.3f | %8.2f %7.2f%%\n",
                    frames, frames == 200 ? 300 : 2000, t, a.hpix, a.iterations, a.wall, a.cpu, b.hpix,
                    b.iterations, b.wall, b.cpu, a.wall > 0 ? b.wall / a.wall : 0,
                    b.hpix > 0 ? 100 * (a.hpix - b.hpix) / b.hpix : 0);
            }
        std::printf("wall x: Ceres's wall time over ours (above 1: ours faster).\n");
    }
} table;

}  // namespace
