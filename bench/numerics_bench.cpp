// Dense and block-sparse Cholesky and the singular value decomposition, each
// beside Eigen's LLT and JacobiSVD on the same data in the same run. The
// ratio (ours / Eigen) is the figure to read; absolute times are the machine's.
//
// Eigen is compiled with the same optimisation as the engine and for the
// instruction set the engine's dense Cholesky kernels choose at run time on
// this machine (see bench/CMakeLists.txt); the run's context names both. It
// factors in both storage orders, and the faster counts. Runs on more than one
// thread give Eigen as many OpenMP threads as our pool has workers. Both sides
// factor once before their timed loop. For figures to quote:
//   numerics_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/paired_ratios.h"
#include "engine/platform/parallel_server.h"
#include "engine/solver/numerics/cholesky.h"
#include "engine/solver/numerics/dense_chol_kernels.h"
#include "engine/solver/numerics/matrix.h"
#include "engine/solver/numerics/svd.h"

#if CORVEX_BENCH_EIGEN
#include <Eigen/Cholesky>
#include <Eigen/Dense>
#include <Eigen/SVD>
#endif

namespace {

// One pool per thread count for the whole run; 0 means no pool (serial path).
ParallelServer* Pool(int threads) {
    static std::unique_ptr<ParallelServer> pools[65];
    if (threads <= 0) return nullptr;
    auto& p = pools[std::min(threads, 64)];
    if (!p) p = std::make_unique<ParallelServer>(threads);
    return p.get();
}

class PoolScope {
public:
    explicit PoolScope(int threads) : saved_(task_server) { task_server = Pool(threads); }
    ~PoolScope() { task_server = saved_; }

private:
    ParallelServer* saved_;
};

std::mt19937_64& Rng() {
    static std::mt19937_64 rng(12345);
    return rng;
}

// B B' + n I: comfortably positive definite.
const Matrix& DenseSpd(int n) {
    static std::unique_ptr<Matrix> cached[2];
    static int sizes[2] = {0, 0};
    int slot = n == sizes[0] ? 0 : n == sizes[1] ? 1 : (sizes[0] == 0 ? 0 : 1);
    if (sizes[slot] != n) {
        std::uniform_real_distribution<double> u(-1, 1);
        Matrix b(n, n);
        for (int64_t i = 0; i < b.count; i++) b.data[i] = u(Rng());
        cached[slot] = std::make_unique<Matrix>(n, n);
        // The blocked kernel forms B B' quickly: 0 - B B', then negated.
        Strident s(*cached[slot]);
        s.Zero();
        s.MulTDec(Strident(b), Strident(b));
        *cached[slot] *= -1;
        cached[slot]->AddDiag(n);
        sizes[slot] = n;
    }
    return *cached[slot];
}

constexpr int kDenseN = 2000;

// threads 0: the blocked factorisation inline on the calling thread (no pool).
void BM_DenseCholesky_Corvex(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const Matrix& a = DenseSpd(kDenseN);
    PoolScope pool(threads);
    CholCache cache;
    cache.Reserve(kDenseN);
    auto factor = [&] {
        std::memcpy(cache.factor, a.data, sizeof(double) * a.count);
        return ChoPar(cache.factor, kDenseN, kDenseN, nullptr, &cache, nullptr) == kDenseN;
    };
    if (!factor()) state.SkipWithError("factorisation failed");
    for (auto _ : state) {
        if (!factor()) state.SkipWithError("factorisation failed");
        benchmark::DoNotOptimize(cache.factor[0]);
    }
    state.counters["threads"] = threads;
}
BENCHMARK(BM_DenseCholesky_Corvex)->Arg(0)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The serial form with pivoting at every column, which the solver uses without a pool.
void BM_DenseCholeskyPivoted_Corvex(benchmark::State& state) {
    const Matrix& a = DenseSpd(kDenseN);
    CholCache cache;
    cache.Reserve(kDenseN);
    for (auto _ : state) {
        std::memcpy(cache.factor, a.data, sizeof(double) * a.count);
        if (Cholesky(cache.factor, kDenseN, kDenseN, cache.work, cache.perm) != kDenseN)
            state.SkipWithError("factorisation failed");
        benchmark::DoNotOptimize(cache.factor[0]);
    }
}
BENCHMARK(BM_DenseCholeskyPivoted_Corvex)->Unit(benchmark::kMillisecond)->UseRealTime();

// A reduced bundle system of a 500-frame, 300-point solve: 900 point columns
// in tiles of 48 plus one tile of lens columns; each point is seen over a
// window of frames, so tiles couple only with their neighbours in time, and
// the lens tile couples with everything.
struct SparseSystem {
    Matrix A;
    std::vector<int> starts;
    std::vector<unsigned char> pattern;
    int B = 0;
};

const SparseSystem& BundleSystem() {
    static SparseSystem s;
    if (s.B) return s;
    const int points = 300, frames = 500, lens = 8, tile = 48;
    const int colL = points * 3, n = colL + lens;
    std::uniform_real_distribution<double> u(-1, 1);
    std::uniform_int_distribution<int> startFrame(0, frames - 80);
    std::vector<int> first(points);
    for (int& f : first) f = startFrame(Rng());
    std::sort(first.begin(), first.end());  // points numbered as they appear
    s.A.Dim(n, n);
    s.A.Zero();
    std::vector<int> cols;
    std::vector<double> j(6 * n);
    for (int f = 0; f < frames; f++) {
        cols.clear();
        for (int p = 0; p < points; p++)
            if (f >= first[p] && f < first[p] + 80)
                for (int k = 0; k < 3; k++) cols.push_back(3 * p + k);
        for (int k = 0; k < lens; k++) cols.push_back(colL + k);
        // J'J of a 6-row Jacobian over the columns this frame touches.
        for (int r = 0; r < 6; r++)
            for (int c : cols) j[r * n + c] = u(Rng());
        for (size_t x = 0; x < cols.size(); x++)
            for (size_t y = 0; y <= x; y++) {
                double sum = 0;
                for (int r = 0; r < 6; r++) sum += j[r * n + cols[x]] * j[r * n + cols[y]];
                s.A(cols[x], cols[y]) += sum;
            }
    }
    for (int i = 0; i < n; i++) s.A(i, i) += 1;
    for (int i = 0; i < n; i++)
        for (int k = 0; k < i; k++) s.A(k, i) = s.A(i, k);
    for (int c = 0; c * tile < colL; c++) s.starts.push_back(c * tile);
    s.starts.push_back(colL);
    s.starts.push_back(n);
    s.B = static_cast<int>(s.starts.size()) - 1;
    s.pattern.assign(s.B * s.B, 0);
    for (int r = 0; r < s.B; r++)
        for (int c = 0; c < r; c++) {
            bool any = false;
            for (int i = s.starts[r]; i < s.starts[r + 1] && !any; i++)
                for (int k = s.starts[c]; k < s.starts[c + 1] && !any; k++) any = s.A(i, k) != 0;
            s.pattern[r * s.B + c] = any;
        }
    return s;
}

void BM_BlockSparseCholesky_Corvex(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const SparseSystem& s = BundleSystem();
    PoolScope pool(threads);
    CholCache cache;
    Matrix L(s.A);
    std::vector<unsigned char> pattern;
    int filled = 0;
    auto factor = [&] {
        L = s.A;
        pattern = s.pattern;
        return FastChoPar(L.data, L.cols, static_cast<int>(L.rows), s.B, s.starts.data(), pattern.data(),
                          &cache, nullptr) == -1;
    };
    if (!factor()) state.SkipWithError("factorisation failed");
    for (auto _ : state) {
        if (!factor()) state.SkipWithError("factorisation failed");
        benchmark::DoNotOptimize(L.data[0]);
    }
    for (unsigned char p : pattern) filled += p != 0;
    state.counters["threads"] = threads;
    state.counters["n"] = static_cast<double>(s.A.rows);
    state.counters["tiles_after_fill"] = filled;
    state.counters["tiles_lower"] = s.B * (s.B - 1) / 2;
}
BENCHMARK(BM_BlockSparseCholesky_Corvex)
    ->Arg(0)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

const Matrix& SvdInput() {
    static Matrix a;
    if (!a.data) {
        std::uniform_real_distribution<double> u(-1, 1);
        a.Dim(60, 40);
        for (int64_t i = 0; i < a.count; i++) a.data[i] = u(Rng());
    }
    return a;
}

void BM_Svd60x40_Corvex(benchmark::State& state) {
    const Matrix& a = SvdInput();
    Matrix u(60, 40), v(40, 40), w(40, 1);
    for (auto _ : state) {
        u = a;
        if (SVDdecompose(u.data, v.data, 60, 40, w.data, nullptr) != -1)
            state.SkipWithError("no convergence");
        benchmark::DoNotOptimize(w.data[0]);
    }
}
BENCHMARK(BM_Svd60x40_Corvex)->Unit(benchmark::kMicrosecond);

#if CORVEX_BENCH_EIGEN
using EMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using EColMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor>;

EMatrix ToEigen(const Matrix& m) { return Eigen::Map<const EMatrix>(m.data, m.rows, m.cols); }

// Eigen's LLT of a symmetric matrix in storage order M on state.range(0) threads.
template <class M>
void EigenLLT(benchmark::State& state, const Matrix& source) {
    const int threads = static_cast<int>(state.range(0));
    Eigen::setNbThreads(threads);
    M a = ToEigen(source);
    Eigen::LLT<M> llt(a.rows());
    llt.compute(a);
    if (llt.info() != Eigen::Success) state.SkipWithError("factorisation failed");
    for (auto _ : state) {
        llt.compute(a);
        if (llt.info() != Eigen::Success) state.SkipWithError("factorisation failed");
        benchmark::DoNotOptimize(llt.matrixLLT()(0, 0));
    }
    state.counters["threads"] = Eigen::nbThreads();
    Eigen::setNbThreads(1);
}

void BM_DenseCholesky_EigenLLT_RowMajor(benchmark::State& state) {
    EigenLLT<EMatrix>(state, DenseSpd(kDenseN));
}
void BM_DenseCholesky_EigenLLT_ColMajor(benchmark::State& state) {
    EigenLLT<EColMatrix>(state, DenseSpd(kDenseN));
}
BENCHMARK(BM_DenseCholesky_EigenLLT_RowMajor)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DenseCholesky_EigenLLT_ColMajor)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BlockSparseCholesky_EigenLLT_RowMajor(benchmark::State& state) {
    EigenLLT<EMatrix>(state, BundleSystem().A);
}
void BM_BlockSparseCholesky_EigenLLT_ColMajor(benchmark::State& state) {
    EigenLLT<EColMatrix>(state, BundleSystem().A);
}
BENCHMARK(BM_BlockSparseCholesky_EigenLLT_RowMajor)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_BlockSparseCholesky_EigenLLT_ColMajor)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_Svd60x40_EigenJacobiSVD(benchmark::State& state) {
    EMatrix a = ToEigen(SvdInput());
    for (auto _ : state) {
        Eigen::JacobiSVD<EMatrix> svd(a, Eigen::ComputeThinU | Eigen::ComputeThinV);
        benchmark::DoNotOptimize(svd.singularValues()(0));
    }
}
BENCHMARK(BM_Svd60x40_EigenJacobiSVD)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

int main(int argc, char** argv) {
    benchmark::AddCustomContext("ours: dense Cholesky kernels", densechol::ForThisProcessor().name);
#if CORVEX_BENCH_EIGEN
    benchmark::AddCustomContext("peer: Eigen " + std::to_string(EIGEN_WORLD_VERSION) + "." +
                                    std::to_string(EIGEN_MAJOR_VERSION) + "." +
                                    std::to_string(EIGEN_MINOR_VERSION),
                                std::string("compiled with ") + CORVEX_BENCH_EIGEN_FLAGS +
                                    "; LLT<Lower> in row- and column-major order (the faster counts); "
#ifdef _OPENMP
                                    "OpenMP threads as many as our pool's workers");
#else
                                    "one thread (no OpenMP)");
#endif
#endif
    const char* d = "BM_DenseCholesky_EigenLLT_";
    const char* b = "BM_BlockSparseCholesky_EigenLLT_";
    auto peers = [](const char* base, int threads) {
        const std::string t = "/" + std::to_string(threads) + "/real_time";
        return std::vector<std::string>{base + std::string("RowMajor") + t,
                                        base + std::string("ColMajor") + t};
    };
    return RunWithPairedRatios(
        argc, argv,
        {{"dense 2000 Cholesky, no pool / Eigen 1 thread", "BM_DenseCholesky_Corvex/0/real_time",
          peers(d, 1)},
         {"dense 2000 Cholesky, 1 worker / Eigen 1 thread", "BM_DenseCholesky_Corvex/1/real_time",
          peers(d, 1)},
         {"dense 2000 Cholesky, 8 workers / Eigen 8 threads", "BM_DenseCholesky_Corvex/8/real_time",
          peers(d, 8)},
         {"block-sparse Cholesky, no pool / Eigen 1 thread", "BM_BlockSparseCholesky_Corvex/0/real_time",
          peers(b, 1)},
         {"block-sparse Cholesky, 1 worker / Eigen 1 thread", "BM_BlockSparseCholesky_Corvex/1/real_time",
          peers(b, 1)},
         {"block-sparse Cholesky, 8 workers / Eigen 8 threads", "BM_BlockSparseCholesky_Corvex/8/real_time",
          peers(b, 8)},
         {"60x40 SVD / Eigen JacobiSVD", "BM_Svd60x40_Corvex", {"BM_Svd60x40_EigenJacobiSVD"}}});
}
