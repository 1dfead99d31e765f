// Elimination of the frame blocks from the bundle's normal equations (Schur
// complement) and the back-substitution that recovers each block's
// increment, in a serial form and a form on the engine's pool.
//
// For block B: D = blockDiag, W = blockPtCoupling (its band [s, s + m)),
// G = blockLCoupling, b = blockRhs. The reduced system receives
// -[W G]' D^-1 [W G] and -[W G]' D^-1 b; the point-by-point part keeps only
// its lower triangle, the L rows are kept in full.

#include <algorithm>
#include <atomic>

#include "engine/platform/double_kernels.h"
#include "engine/platform/parallel_server.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/numerics/strident.h"

namespace {

// A whole matrix as a view (Matrix converts both ways, so name it).
Strident View(const Matrix& m) { return Strident(m.data, m.rows, m.cols, m.cols); }

constexpr int kChunk = 512;  // elements of the reduced matrix per combine item

int Chunks(const Matrix& m) { return static_cast<int>((m.count + kChunk - 1) / kChunk); }

int Slice(int items, int parts) { return std::max(1, (items + parts - 1) / parts); }

class StepCoreTask : public ParallelTask {
public:
    explicit StepCoreTask(Crank* c) : crank(c) { InitializeCriticalSection(&cs); }
    ~StepCoreTask() override { DeleteCriticalSection(&cs); }
    void Run(int start, int count, int thread) override {
        if (!crank->ParallelStepImpl(start, count, thread, &cs)) failed.store(1);
    }
    Crank* crank;
    CRITICAL_SECTION cs{nullptr};
    std::atomic<int> failed{0};
};

class CombineTask : public ParallelTask {
public:
    explicit CombineTask(Crank* c) : crank(c) {}
    void Run(int start, int count, int thread) override { crank->ParallelCombineImpl(start, count, thread); }
    Crank* crank;
};

class ZeroMatTask : public ParallelTask {
public:
    explicit ZeroMatTask(Crank* c) : crank(c) {}
    void Run(int start, int count, int thread) override { crank->ZeroMatImpl(start, count, thread); }
    Crank* crank;
};

class BackSubstTask : public ParallelTask {
public:
    explicit BackSubstTask(Crank* c) : crank(c) {}
    void Run(int start, int count, int thread) override { crank->BackSubstImpl(start, count, thread); }
    Crank* crank;
};

// Adds block b's terms into S (the reduced matrix or a worker's copy) and
// rhs; prod holds three work matrices for D^-1 W, D^-1 G and D^-1 b.
void EliminateBlock(Crank& c, int b, const Strident& S, double* rhs, Matrix* prod) {
    const Matrix& Dinv = c.blockDiagInv[b];
    const Matrix& W = c.blockPtCoupling[b];
    const Matrix& G = c.blockLCoupling[b];
    const int n = c.blockSizes[b], s = c.blockPtStart[b], m = static_cast<int>(W.cols);
    const int L = c.colL, nL = c.tLcol;
    if (s >= 0 && m > 0) {
        prod[0].DimAtLeast(n, m);
        Strident M1 = View(prod[0]);
        M1.Mul(View(Dinv), View(W));
        Strident(S, s, s, m, m).TMulDecSym(View(W), M1);
        if (nL > 0) Strident(S, L, s, nL, m).TMulDec(View(G), M1);
    }
    if (nL > 0) {
        prod[1].DimAtLeast(n, nL);
        Strident M2 = View(prod[1]);
        M2.Mul(View(Dinv), View(G));
        Strident(S, L, L, nL, nL).TMulDec(View(G), M2);
    }
    prod[2].DimAtLeast(n, 1);
    Strident M3 = View(prod[2]);
    M3.Mul(View(Dinv), View(c.blockRhs[b]));
    Strident r(rhs, c.tBcol, 1, 1);
    if (s >= 0 && m > 0) Strident(r, s, 0, m, 1).TMulDecCol(View(W), M3);
    if (nL > 0) Strident(r, L, 0, nL, 1).TMulDecCol(View(G), M3);
}

}  // namespace

int Crank::InvertBlock(int b, Matrix* work) {
    // A failed decomposition leaves the identity, which is no inverse: the
    // caller fails the step instead of going on with it.
    return blockDiagInv[b].MInvDecomp(blockDiag[b], work[0], work[1], work[2], work[3], -1e-10) >= 0;
}

void Crank::ZeroBundle() {
    const int threads = PoolThreads();
    if (threads == 0 || !task_server) {
        for (int b = 0; b < nblkArrays; b++) {
            blockDiag[b].Zero();
            blockPtCoupling[b].Zero();
            blockLCoupling[b].Zero();
            blockRhs[b].Zero();
        }
        if (reducedMatrix.count > 0) reducedMatrix.AlZero();
    } else {
        ZeroMatTask task(this);
        const int chunks = Chunks(reducedMatrix);
        task_server->Run(&task, 0, chunks, Slice(chunks, 4 * threads));
    }
    reducedRhs.Zero();
}

void Crank::ZeroMatImpl(int start, int count, int) {
    for (int k = start; k < start + count; k++) {
        const int64_t e0 = static_cast<int64_t>(k) * kChunk;
        const int64_t e1 = std::min<int64_t>(e0 + kChunk, reducedMatrix.count);
        veczero(reducedMatrix.data + e0, static_cast<long>(e1 - e0));
    }
}

int Crank::SerialStepCore() {
    for (int b = 0; b < nblk; b++)
        if (!InvertBlock(b, blkWork)) return 0;
    for (int b = 0; b < nblk; b++) EliminateBlock(*this, b, View(reducedMatrix), reducedRhs.data, blkProd);
    return 1;
}

int Crank::ParallelStepCore() {
    if (nblk == 0) return 1;
    const int threads = PoolThreads();
    // Worker copies are made by the layout for the pool it saw.
    if (threads == 0 || !threadReduced || nthreadReduced < threads || nscratch < threads)
        return SerialStepCore();
    StepCoreTask step(this);
    CombineTask combine(this);
    std::fill(threadReducedUsed, threadReducedUsed + nthreadReduced, 0);
    task_server->Run(&step, 0, nblk, Slice(nblk, 4 * threads));
    if (step.failed.load()) return 0;
    task_server->Run(&combine, 0, Chunks(reducedMatrix), 0);
    return 1;
}

int Crank::ParallelStepImpl(int start, int count, int thread, CRITICAL_SECTION* cs) {
    Matrix* w = scratch8 + 8 * thread;
    w[0].DimAtLeast(tBcol, 1);
    w[0].Zero();
    for (int b = start; b < start + count; b++)
        if (!InvertBlock(b, w + 4)) return 0;
    AlMatrix& T = threadReduced[thread];
    if (!threadReducedUsed[thread]) {
        T.Dim(tBcol, tBcol);
        if (T.count > 0) T.AlZero();
        threadReducedUsed[thread] = 1;
    }
    for (int b = start; b < start + count; b++) EliminateBlock(*this, b, View(T), w[0].data, w + 1);
    EnterCriticalSection(cs);
    for (int i = 0; i < tBcol; i++) reducedRhs.data[i] += w[0].data[i];
    LeaveCriticalSection(cs);
    return 1;
}

void Crank::ParallelCombineImpl(int start, int count, int) {
    for (int k = start; k < start + count; k++) {
        const int64_t e0 = static_cast<int64_t>(k) * kChunk;
        const int64_t e1 = std::min<int64_t>(e0 + kChunk, reducedMatrix.count);
        for (int w = 0; w < nthreadReduced; w++)
            if (threadReducedUsed[w])
                vecaddAl(reducedMatrix.data + e0, threadReduced[w].data + e0, static_cast<long>(e1 - e0));
    }
}

void Crank::BackSubstImpl(int start, int count, int) {
    const int nL = tLcol;
    for (int b = start; b < start + count; b++) {
        const Matrix& W = blockPtCoupling[b];
        const int s = blockPtStart[b], m = static_cast<int>(W.cols);
        Strident rhs = View(blockRhs[b]);
        if (s >= 0 && m > 0) rhs.MulDec(View(W), Strident(View(reducedDelta), s, 0, m, 1));
        if (nL > 0) rhs.MulDec(View(blockLCoupling[b]), Strident(View(reducedDelta), colL, 0, nL, 1));
        View(blockDelta[b]).Mul(View(blockDiagInv[b]), rhs);
    }
}

void Crank::SerBackSubst() { BackSubstImpl(0, nblk, 0); }

void Crank::ParBackSubst() {
    const int threads = PoolThreads();
    if (threads == 0 || nblk == 0) {
        SerBackSubst();
        return;
    }
    BackSubstTask task(this);
    task_server->Run(&task, 0, nblk, Slice(nblk, 4 * threads));
}
