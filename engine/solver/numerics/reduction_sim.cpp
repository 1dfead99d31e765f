/*
 * Times how long it takes to reduce one square matrix by the products of many random coupling
 * blocks, in two ways. BundleSimulation checks the sizes, builds a BunSimul, which fills the
 * blocks once, and formats the times that Run collects. With a tile size, a pool item owns one
 * tile of the lower triangle and goes through all blocks for it. With tile size 0 the blocks are
 * shared out instead: workers sum into private copies, which a second pass adds into the result.
 * Prepare has to precede each trial, because the sums build on what is already there.
 */
#include "engine/solver/numerics/reduction_sim.h"

#include <algorithm>
#include <cstdint>

#include "engine/platform/double_kernels.h"
#include "engine/platform/rrand48.h"
#include "engine/platform/timers.h"
#include "engine/solver/numerics/strident.h"

namespace {

constexpr int kSimSeed = 20150417;  // fixed: equal arguments, equal data
constexpr int kTrials = 7;
constexpr int kChunk = 512;
// Largest reduced matrix and coupling storage the simulation will allocate.
constexpr int64_t kMaxColumns = 8192;
constexpr int64_t kMaxCoupling = int64_t(1) << 27;

// A whole matrix as a view (Matrix converts both ways, so name it).
Strident View(const Matrix& m) { return Strident(m.data, m.rows, m.cols, m.cols); }

// Division rounded up, at least 1: 136 items in 64 parts give slices of 3, and 0 items give 1.
int Slice(int items, int parts) { return std::max(1, (items + parts - 1) / parts); }

int Workers() { return task_server ? task_server->Threads() : 0; }

void RunOnPool(ParallelTask* task, int count, int chunk) {
    if (count <= 0) return;
    // Without a server the caller runs the whole range as worker 0, which is why the worker count
    // is raised to at least 1 elsewhere.
    if (task_server)
        task_server->Run(task, 0, count, chunk);
    else
        task->Run(0, count, 0);
}

}  // namespace

BunSimul::BunSimul(int a, int b, int n, int t) : blocks(a), rows(n), cols(3 * b), tile(t) {
    reduced.Dim(cols, cols);
    W1 = new PoolMatrix[blocks];
    W2 = new PoolMatrix[blocks];
    RRand48 rng(kSimSeed);
    for (int m = 0; m < blocks; m++) {
        W1[m].Dim(rows, cols, pool);
        W2[m].Dim(rows, cols, pool);
        for (int64_t i = 0; i < W1[m].count; i++) W1[m].data[i] = rng.Dbl();
        // Equal factors make the product symmetric, so the lower triangle is enough.
        std::copy(W1[m].data, W1[m].data + W1[m].count, W2[m].data);
    }
    if (tile == 0) {
        nworkers = std::max(1, Workers());
        workerCopies = new AlMatrix[nworkers];
        workerUsed = new uint8_t[nworkers]();
    }
}

BunSimul::~BunSimul() {
    delete[] W1;
    delete[] W2;
    delete[] workerCopies;
    delete[] workerUsed;
}

void BunSimul::Prepare() {
    if (reduced.count > 0) reduced.AlZero();
    // Clearing the flags is enough here; a worker zeroes its copy when it first uses it in a
    // trial.
    if (workerUsed) std::fill(workerUsed, workerUsed + nworkers, 0);
}

double BunSimul::Run() {
    trialTimes.ZeroCount();
    for (int i = 0; i < kTrials; i++) {
        Prepare();
        trialTimes.Append(tile != 0 ? BTrial() : UTrial());
    }
    double best = trialTimes[0];
    for (double x : trialTimes) best = std::min(best, x);
    return best;
}

double BunSimul::BTrial() {
    DSimulTask task(this, blocks, cols, tile);
    uTimer timer;
    timer.Start();
    const int pairs = task.pairs.Count();
    RunOnPool(&task, pairs, Slice(pairs, 16 * std::max(1, Workers())));
    return timer.Read();
}

double BunSimul::UTrial() {
    uTimer timer;
    timer.Start();
    SimulStepCoreTask step(this);
    RunOnPool(&step, blocks, Slice(blocks, 4 * std::max(1, Workers())));
    // This pass reads the copies and flags the step pass writes, so it must come second.
    SimulCombineTask combine(this);
    RunOnPool(&combine, static_cast<int>((reduced.count + kChunk - 1) / kChunk), 0);
    return timer.Read();
}

void BunSimul::ParallelStepImpl(int start, int count, int worker) {
    if (worker >= nworkers) return;
    AlMatrix& copy = workerCopies[worker];
    if (!workerUsed[worker]) {
        copy.Dim(cols, cols);
        if (copy.count > 0) copy.AlZero();
        workerUsed[worker] = 1;
    }
    Strident S = View(copy);
    for (int m = start; m < start + count; m++) S.TMulDecSymBlk(View(W1[m]), View(W2[m]));
}

void BunSimul::ParallelCombineImpl(int start, int count, int) {
    for (int k = start; k < start + count; k++) {
        // Chunks cover disjoint elements, so no lock is needed. With 30 columns, 900 elements make
        // two chunks, of 512 and 388.
        const int64_t e0 = static_cast<int64_t>(k) * kChunk;
        const int64_t e1 = std::min<int64_t>(e0 + kChunk, reduced.count);
        for (int w = 0; w < nworkers; w++)
            if (workerUsed[w])
                vecaddAl(reduced.data + e0, workerCopies[w].data + e0, static_cast<long>(e1 - e0));
    }
}

DSimulTask::DSimulTask(BunSimul* s, int a, int kk, int tt) : sim(s), blocks(a), k(kk), t(tt) {
    // Counted wide: a tile size near the int range's end (a script's) is one tile.
    tiles = static_cast<int>((static_cast<int64_t>(k) + t - 1) / t);
    // The last tile takes the remainder: k = 10 and t = 4 give sizes 4, 4, 2 and six pairs.
    for (int i = 0; i < tiles; i++) tileSizes.Append(i + 1 < tiles ? t : k - (tiles - 1) * t);
    for (int i = 0; i < tiles; i++)
        for (int j = 0; j <= i; j++) pairs.Append(TilePair{i, j});
}

void DSimulTask::Run(int start, int count, int thread) {
    for (int p = start; p < start + count; p++) DoItem(p, thread);
}

void DSimulTask::DoItem(int pair, int) {
    const TilePair p = pairs[pair];
    // With those sizes, pair (2, 1) covers rows 8 to 9 and columns 4 to 7.
    const int r0 = p.i * t, nr = tileSizes[p.i];
    const int c0 = p.j * t, nc = tileSizes[p.j];
    Strident T(View(sim->reduced), r0, c0, nr, nc);
    for (int m = 0; m < blocks; m++) {
        Strident a(View(sim->W1[m]), 0, r0, sim->rows, nr);
        Strident b(View(sim->W2[m]), 0, c0, sim->rows, nc);
        if (p.i == p.j)
            T.TMulDecSym(a, b);
        else
            T.TMulDec(a, b);
    }
}

int BundleSimulation(int a, int b, int n, int t, RString& out) {
    const int64_t k = 3 * static_cast<int64_t>(b);
    // The second limit counts the elements of W1 and W2 together, in floating point so that the
    // product cannot overflow.
    if (a < 1 || b < 1 || n < 1 || t < 0 || k > kMaxColumns ||
        2.0 * a * n * static_cast<double>(k) > static_cast<double>(kMaxCoupling)) {
        out.SPrintf("BunSim: arguments out of range (%d,%d,%d,%d)", a, b, n, t);
        return 0;
    }
    BunSimul sim(a, b, n, t);
    const double x = sim.Run();
    // The leading figure is the minimum of all seven trials, so it can lie below the five listed.
    out.SPrintf("%.2lf Args(%d,%d,%d,%d): %.2lf %.2lf %.2lf %.2lf %.2lf", x * 1000.0, a, b, n, t,
                sim.trialTimes[0] * 1000.0, sim.trialTimes[1] * 1000.0, sim.trialTimes[2] * 1000.0,
                sim.trialTimes[3] * 1000.0, sim.trialTimes[4] * 1000.0);
    return 1;
}
