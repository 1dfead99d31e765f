// Hierarchy tracking: the optimiser on the 10-variable Rosenbrock beside
// scipy's BFGS from the same start (evaluations and time; scipy runs in
// Debian's /usr/bin/python3 and times itself, interpreter start left out),
// and the mapping of 100,000 samples, block path against the single path.
//   arb_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/hierarchy/arb_element.h"
#include "engine/hierarchy/arb_var_met.h"

namespace {

const std::vector<double> kStart = {1.3, 0.7, 0.8, 1.9, 1.2, 1.3, 0.7, 0.8, 1.9, 1.2};

// The minimum is 0, with every x at 1. The pair (1.3, 0.7) alone adds 100 * 0.99 * 0.99 + 0.3 *
// 0.3 = 98.1.
double Rosen(const std::vector<double>& x) {
    double s = 0;
    for (size_t i = 0; i + 1 < x.size(); i++)
        s += 100 * (x[i + 1] - x[i] * x[i]) * (x[i + 1] - x[i] * x[i]) + (1 - x[i]) * (1 - x[i]);
    return s;
}

// Hands the optimiser the function as a single sample: BuildFOMValue stores Rosen(x) in element 0
// and EvaluateFOMValue reduces it to one number.
class RosenOpt : public ArbVarMet {
public:
    // The range from -2 to 2 holds the start values and the minimum at 1.
    double MinV(int) override { return -2; }
    double MaxV(int) override { return 2; }
    // A frame's 60 iterations do not walk the whole valley in steps of 0.01.
    int MaxIter() override { return 400; }
    // Counts each evaluation, for comparison with the nfev of scipy.
    void BuildFOMValue(ArbFOMValue& v) override {
        v.ClearVal();
        evals++;
        v.GetElement(0)->SetSample(0, Rosen(x), 1);
    }
    double EvaluateFOMValue(ArbFOMValue& v) override { return v.NetValue(scratch); }
    long evals = 0;
    ArbSumCount scratch[1];
};

// A negative seconds means that scipy gave no result.
struct Scipy {
    double seconds = -1, fun = 0;
    int nfev = 0;
};

// Runs scipy once per process and keeps the outcome, since the benchmark function is called again
// for each repetition. done is set before the attempt, so a failed one is not repeated.
const Scipy& ScipyBfgs() {
    static Scipy s;
    static bool done = false;
    if (done) return s;
    done = true;
    std::string start;
    for (double v : kStart) start += std::to_string(v) + ",";
    const std::string cmd =
        "/usr/bin/python3 -c \"import time, numpy as np\nfrom scipy.optimize import minimize, rosen\n"
        "x0 = np.array([" +
        start +
        "])\nt = time.perf_counter()\nn = 20\nfor i in range(n):\n    r = minimize(rosen, x0, "
        "method='BFGS')\n"
        "print((time.perf_counter() - t) / n, r.fun, r.nfev)\" 2>/dev/null";
    if (FILE* p = popen(cmd.c_str(), "r")) {
        // Without Python or scipy nothing is printed, fewer than three numbers are read and
        // seconds is negative; the counter then shows -1000 ms.
        if (std::fscanf(p, "%lf %lf %d", &s.seconds, &s.fun, &s.nfev) != 3) s.seconds = -1;
        pclose(p);
    }
    return s;
}

void BM_ArbVarMetRosenbrock10(benchmark::State& state) {
    long evals = 0;
    double fret = 0;
    int ok = 0;
    for (auto _ : state) {
        // A new optimiser each time starts from kStart with its count at 0, so evals is that of
        // one run.
        RosenOpt opt;
        opt.Setup(10);
        opt.x = kStart;
        const int one = 1;
        ok = opt.Optimize(&one, 1);
        evals = opt.evals;
        fret = opt.fret;
        benchmark::DoNotOptimize(opt.x.data());
    }
    // Fetched after the loop, so scipy's run is not in the measured time.
    const Scipy& s = ScipyBfgs();
    state.counters["evals"] = double(evals);
    state.counters["f"] = fret;
    state.counters["converged"] = ok;
    state.counters["scipy_nfev"] = s.nfev;
    state.counters["scipy_f"] = s.fun;
    state.counters["scipy_ms"] = s.seconds * 1e3;
}
BENCHMARK(BM_ArbVarMetRosenbrock10)->Unit(benchmark::kMillisecond);

// A view and 100,000 samples, about four in five in front of the camera.
void Prepare(ArbElement& e, int n) {
    e.width = 1920;
    e.height = 1080;
    e.aspect = 1920.0 / 1080;
    e.pixelMap[0] = 960;
    e.pixelMap[1] = 540;
    e.pixelMap[2] = 959.5;
    e.pixelMap[3] = 539.5;
    e.nearLimit = 0.01;
    e.W.SetOffset(Vector(0.1, 0.05, 3));
    e.lensTransform.SetDiag(Vector(1.2, 1.2 * e.aspect, 1));
    // The fixed seed gives both paths the same samples.
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(-2, 2);
    e.sampleCount = n;
    e.samples.SetCount(n);
    for (int i = 0; i < n; i++) {
        e.samples.x()[i] = u(rng);
        e.samples.y()[i] = u(rng);
        e.samples.z()[i] = u(rng) * 2;
    }
    e.mapped.SetCount(n);
}

void BM_MapSamples(benchmark::State& state) {
    const bool block = state.range(0) != 0;
    ArbElement e(nullptr, 0, nullptr);
    const int n = 100000;
    Prepare(e, n);
    for (auto _ : state) {
        if (block)
            e.MapSamples();
        else
            e.MapSingleSamples(0, n);
        benchmark::DoNotOptimize(e.mapped.x());
    }
    // Makes the rate count samples, 100,000 an iteration, not loop passes.
    state.SetItemsProcessed(state.iterations() * n);
    state.SetLabel(block ? "block path" : "single path");
}
BENCHMARK(BM_MapSamples)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
