// The whole bundle adjustment side by side with Ceres: shot-kit orbits of
// 200 frames / 300 points and 1000 frames / 2000 points, 0.5 px noise, the
// same disturbed start, solved by Crank::Bundle and by Ceres (the same camera
// projection and weights) on 1 and 8 threads. Every frame sees nearly every
// point, so the reduced system of both solvers is dense.
//
// Ceres runs each problem in three configurations: its dense Schur solver
// with Eigen's and with LAPACK's Cholesky, and its sparse Schur solver with
// SuiteSparse; the table compares ours with the fastest of them and names it.
// Each run reports the final error (hpix), the solver's own iteration count,
// the linear systems it solved, wall and CPU seconds. With repetitions
// (--benchmark_repetitions=5 --benchmark_enable_random_interleaving=true)
// the table gives the median wall time and its spread.

#include <benchmark/benchmark.h>
#include <ceres/ceres.h>
#include <ceres/rotation.h>
#include <ceres/version.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/ratio_reporter.h"
#include "engine/phases/regular_phases.h"
#include "engine/platform/parallel_server.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/crank.h"
#include "testsupport/synthetic_shot.h"

namespace {

using namespace corvex::shotkit;

constexpr int kProblems[2][2] = {{200, 300}, {1000, 2000}};
constexpr int kThreads[2] = {1, 8};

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
    int iterations = 0;   // as the solver counts them
    int solves = 0;       // linear systems solved
    uint64_t digest = 0;  // ours: the final poses and points, bit for bit
};
// Every repetition of every run, by solver, problem and thread count. At
// namespace scope before the reporter, so that it outlives the table's print.
std::map<std::string, std::vector<Result>> gResults;

std::string Key(const char* solver, int frames, int threads) {
    return std::string(solver) + " " + std::to_string(frames) + " " + std::to_string(threads);
}

// FNV-1a over the bits of the doubles.
void Mix(uint64_t& h, const double* d, int n) {
    for (int i = 0; i < n; i++) {
        uint64_t u;
        std::memcpy(&u, d + i, sizeof u);
        for (int b = 0; b < 8; b++) h = (h ^ ((u >> (8 * b)) & 0xff)) * 1099511628211ull;
    }
}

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

// Ceres's configurations. All use Ceres's defaults otherwise: Levenberg-
// Marquardt, Jacobi scaling, the automatic elimination order (the points
// first, leaving a reduced system over the cameras) and its stopping rules
// (function tolerance 1e-6, the same relative gain our adjustment stops at).
// Eliminating the cameras instead would leave the smaller system here, but
// Ceres then runs its general-size kernels and is slower; SuiteSparse is the
// fastest of its sparse libraries on these problems (Eigen's and CXSparse
// were slower).
enum CeresSetup { kDenseEigen, kDenseLapack, kSparseSuite, kSetups };
const char* const kSetupNames[kSetups] = {"Ceres dense/Eigen", "Ceres dense/LAPACK",
                                          "Ceres sparse/SuiteSparse"};

ceres::Solver::Options CeresOptions(int setup, int threads) {
    ceres::Solver::Options opt;
    opt.linear_solver_type = setup == kSparseSuite ? ceres::SPARSE_SCHUR : ceres::DENSE_SCHUR;
    opt.dense_linear_algebra_library_type = setup == kDenseLapack ? ceres::LAPACK : ceres::EIGEN;
    opt.sparse_linear_algebra_library_type = ceres::SUITE_SPARSE;
    opt.num_threads = threads;
    opt.max_num_iterations = 100;
    opt.minimizer_progress_to_stdout = false;
    return opt;
}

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
        res.digest = 1469598103934665603ull;
        for (int k = 0; k < c.nobject; k++) {
            ObjTrace* o = c.object[k];
            if (!o) continue;
            if (o->active) res.hpix = o->neterr;
            for (int f = 0; f < o->nframe; f++) {
                Mix(res.digest, o->Rc[f].data, 9);
                Mix(res.digest, o->Pc[f].data, 3);
            }
            for (PtTrace* t : o->pt) Mix(res.digest, t->pos.data, 3);
        }
        res.iterations = c.bundle_iterations;
        // The step that ends an adjustment early is counted by no iteration.
        res.solves = c.bundle_iterations + (c.bundleEnd == Crank::kBundleIterationCap ? 0 : 1);
        if (!ok) state.SkipWithError("bundle failed");
        state.ResumeTiming();
    }
    task_server = saved;
    state.counters["hpix"] = res.hpix;
    state.counters["iters"] = res.iterations;
    state.counters["solves"] = res.solves;
    state.counters["cpu_s"] = res.cpu;
    gResults[Key("ours", frames, threads)].push_back(res);
}

void BM_Ceres(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0)), points = static_cast<int>(state.range(1));
    const int threads = static_cast<int>(state.range(2)), setup = static_cast<int>(state.range(3));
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
        const ceres::Solver::Options opt = CeresOptions(setup, threads);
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
        // Ceres's log lists iteration 0 (the start) and one line per step after it.
        res.iterations = static_cast<int>(summary.iterations.size()) - 1;
        res.solves = summary.num_linear_solves;
        if (!summary.IsSolutionUsable()) state.SkipWithError(summary.message.c_str());
        state.ResumeTiming();
    }
    state.counters["hpix"] = res.hpix;
    state.counters["iters"] = res.iterations;
    state.counters["solves"] = res.solves;
    state.counters["cpu_s"] = res.cpu;
    gResults[Key(kSetupNames[setup], frames, threads)].push_back(res);
}

void OursArgs(benchmark::internal::Benchmark* b) {
    for (const auto& fp : kProblems)
        for (int t : kThreads) b->Args({fp[0], fp[1], t});
    b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void CeresArgs(benchmark::internal::Benchmark* b) {
    for (const auto& fp : kProblems)
        for (int t : kThreads)
            for (int s = 0; s < kSetups; s++) b->Args({fp[0], fp[1], t, s});
    b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Ours)->Apply(OursArgs);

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
BENCHMARK(BM_Ceres)->Apply(CeresArgs);

// The median of the runs' wall times and their spread (largest over smallest).
struct Summary {
    Result first;
    double wall = 0, cpu = 0, spread = 1;
    int runs = 0;
};

Summary Summarise(const std::vector<Result>& runs) {
    Summary s;
    if (runs.empty()) return s;
    s.first = runs[0];
    s.runs = static_cast<int>(runs.size());
    std::vector<double> w, c;
    for (const Result& r : runs) {
        w.push_back(r.wall);
        c.push_back(r.cpu);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    };
    s.wall = median(w);
    s.cpu = median(c);
    const double lo = *std::min_element(w.begin(), w.end()), hi = *std::max_element(w.begin(), w.end());
    s.spread = lo > 0 ? hi / lo : 1;
    return s;
}

// The console table, printed once every run is done: per problem and thread
// count ours and each Ceres configuration, then Ceres's fastest against ours.
class TableReporter : public TimesReporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        if (gResults.empty()) return;
        std::printf(
            "\nCeres %s: Levenberg-Marquardt with Jacobi scaling, points eliminated first (automatic "
            "ordering),\nnum_threads = ours, at most 100 iterations, default tolerances (function 1e-6). "
            "Wall "
            "time is the\nmedian of the runs, spread its largest over its smallest.\n",
            CERES_VERSION_STRING);
        std::printf("\n%-20s %3s | %-24s %8s %6s %6s %9s %9s %6s %5s\n", "problem", "thr", "solver", "hpix",
                    "iters", "solves", "wall s", "cpu s", "spread", "runs");
        for (const auto& fp : kProblems)
            for (int t : kThreads) {
                const auto ours = gResults.find(Key("ours", fp[0], t));
                char problem[40];
                std::snprintf(problem, sizeof problem, "%d fr %d pt", fp[0], fp[1]);
                bool any = false;
                auto row = [&](const char* name, const Summary& s) {
                    std::printf("%-20s %3d | %-24s %8.4f %6d %6d %9.3f %9.3f %6.2f %5d\n", any ? "" : problem,
                                t, name, s.first.hpix, s.first.iterations, s.first.solves, s.wall, s.cpu,
                                s.spread, s.runs);
                    any = true;
                };
                Summary o;
                if (ours != gResults.end()) row("ours", o = Summarise(ours->second));
                int best = -1;
                Summary bs;
                for (int k = 0; k < kSetups; k++) {
                    const auto it = gResults.find(Key(kSetupNames[k], fp[0], t));
                    if (it == gResults.end()) continue;
                    const Summary s = Summarise(it->second);
                    row(kSetupNames[k], s);
                    if (best < 0 || s.wall < bs.wall) best = k, bs = s;
                }
                if (o.runs > 0 && best >= 0)
                    std::printf(
                        "%-20s %3s | fastest Ceres: %s, its wall time over ours %.2f; RMS ours vs it "
                        "%+.3f%%\n",
                        "", "", kSetupNames[best] + 6, o.wall > 0 ? bs.wall / o.wall : 0,
                        bs.first.hpix > 0 ? 100 * (o.first.hpix - bs.first.hpix) / bs.first.hpix : 0);
            }
        for (const auto& fp : kProblems) {
            const auto one = gResults.find(Key("ours", fp[0], 1)),
                       eight = gResults.find(Key("ours", fp[0], 8));
            if (one == gResults.end() || eight == gResults.end()) continue;
            bool same = true;
            for (const Result& a : one->second)
                for (const Result& b : eight->second) same = same && a.digest == b.digest;
            std::printf("ours, %d frames: solution digest %016llx, the same bits on 1 and 8 threads: %s\n",
                        fp[0], static_cast<unsigned long long>(one->second[0].digest), same ? "yes" : "NO");
        }
        std::printf("Above 1 Ceres's fastest is slower than ours.\n");
    }
};

}  // namespace

int main(int argc, char** argv) { return RunWithReporter<TableReporter>(argc, argv); }
