// The Gauss-Newton normal equations of a bundle step, summed over every
// tracker observation. Frame variables live in the frame blocks; points and
// globals (lens values, hold positions, stereo values) in the reduced matrix.
// The blocks are cut into a fixed number of consecutive chunks that depends
// on the problem's size alone. Each frame block belongs to one chunk, so its
// matrices have one writer; the shared sums of a chunk go to that chunk's
// own cache, and the caches are merged in chunk order. Pool or no pool, any
// thread count and any scheduling give the same sums bit for bit.

#include <algorithm>

#include "engine/lens/solver_lens_engine.h"
#include "engine/platform/parallel_server.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/driver/lens_trace.h"
#include "engine/solver/driver/obj_trace.h"

namespace {

// Upper bound on the chunk count: enough to balance a pool, few enough that
// the merge stays cheap.
constexpr int kMaxPartialChunks = 64;
constexpr int kMinSmallSlot = 64;  // doubles

// First block of chunk k of n chunks over nblk blocks.
int ChunkStart(int k, int n, int nblk) { return static_cast<int>(static_cast<int64_t>(k) * nblk / n); }

class PartialsTask : public ParallelTask {
public:
    PartialsTask(Crank* c, int n) : crank(c), chunks(n) {}
    void Run(int first, int count, int) override {
        for (int k = first; k < first + count; k++) {
            const int b0 = ChunkStart(k, chunks, crank->nblk), b1 = ChunkStart(k + 1, chunks, crank->nblk);
            crank->PartialsBlock(b0, b1 - b0, k);
        }
    }

private:
    Crank* crank;
    int chunks;
};

// this (rows x cols) += a' b for two-row a and b, through the unrolled
// kernels where the width allows.
void Acc(const Strident& to, const Strident& a, const Strident& b) {
    Strident t(to);
    if (b.cols == 1)
        t.TMulAcc2Dot1Col(a, b);
    else if (b.cols == 3)
        t.TMulAcc2Dot3Col(a, b);
    else if (b.cols == 6)
        t.TMulAcc2Dot6Col(a, b);
    else
        t.TMulAcc2Dot(a, b);
}

// d (R x C, row stride ds) += a' b for the two-row a (rows a0, a1) and b
// (rows b0, b1): the arithmetic of the two-row kernels above, unrolled.
template <int R, int C>
inline void Acc2(double* d, int64_t ds, const double* a0, const double* a1, const double* b0,
                 const double* b1) {
    for (int i = 0; i < R; i++) {
        const double x0 = a0[i], x1 = a1[i];
        for (int j = 0; j < C; j++) d[i * ds + j] += x0 * b0[j] + x1 * b1[j];
    }
}

// Loads the lens model of frame f into engine.
void LoadLens(const LensTrace* L, int f, SolverLensEngine& engine) {
    engine.SetAspect(L->aspect);
    L->GetAdvLensModel(f, engine.model);
    engine.MUpdated();
}

}  // namespace

void Crank::JtJAccum(int blk, Strident* F, int* fc, int nF, Strident& P, int p, Strident* G, int* gc, int nG,
                     Strident& r, PartialCache* cache) {
    Matrix& D = blockDiag[blk];
    const int pOff = p - blockPtStart[blk];
    if (nF == 1 && F[0].cols == 6 && p >= 0 && nG == 0 && cache) {
        // A camera's pose and one tracker, nothing shared: most observations.
        const double *f0 = F[0].data, *f1 = f0 + F[0].stride, *p0 = P.data, *p1 = p0 + P.stride;
        const double *r0 = r.data, *r1 = r0 + r.stride;
        const int c = fc[0];
        Acc2<6, 6>(D.data + c * D.cols + c, D.cols, f0, f1, f0, f1);
        Matrix& W = blockPtCoupling[blk];
        Acc2<6, 3>(W.data + c * W.cols + pOff, W.cols, f0, f1, p0, p1);
        Acc2<6, 1>(blockRhs[blk].data + c, 1, f0, f1, r0, r1);
        Matrix& pd = cache->ptDiag();
        Acc2<3, 3>(pd.data + p, pd.cols, p0, p1, p0, p1);
        Acc2<3, 1>(cache->rhs().data + p, 1, p0, p1, r0, r1);
        return;
    }
    for (int k = 0; k < nF; k++) {
        const long wk = F[k].cols;
        Acc(Strident(D, fc[k], fc[k], wk, wk), F[k], F[k]);
        for (int l = k + 1; l < nF; l++) {
            Acc(Strident(D, fc[k], fc[l], wk, F[l].cols), F[k], F[l]);
            Acc(Strident(D, fc[l], fc[k], F[l].cols, wk), F[l], F[k]);
        }
        if (p >= 0) Acc(Strident(blockPtCoupling[blk], fc[k], pOff, wk, 3), F[k], P);
        for (int m = 0; m < nG; m++)
            Acc(Strident(blockLCoupling[blk], fc[k], gc[m] - colL, wk, G[m].cols), F[k], G[m]);
        Acc(Strident(blockRhs[blk], fc[k], 0, wk, 1), F[k], r);
    }

    // Points and globals: in the cache they are addressed with the same
    // column numbers, the global ones counted from colL.
    Matrix& N = cache ? cache->glob() : static_cast<Matrix&>(reducedMatrix);
    Matrix& b = cache ? cache->rhs() : reducedRhs;
    const int g0 = cache ? colL : 0;
    if (p >= 0) {
        if (cache) {
            Acc(Strident(cache->ptDiag(), 0, p, 3, 3), P, P);
            for (int m = 0; m < nG; m++)
                Acc(Strident(cache->ptGlob(), p, gc[m] - colL, 3, G[m].cols), P, G[m]);
        } else {
            Acc(Strident(reducedMatrix, p, p, 3, 3), P, P);
            for (int m = 0; m < nG; m++) Acc(Strident(reducedMatrix, p, gc[m], 3, G[m].cols), P, G[m]);
        }
        Acc(Strident(b, p, 0, 3, 1), P, r);
    }
    for (int m = 0; m < nG; m++) {
        const int cm = gc[m] - g0;
        const long wm = G[m].cols;
        Acc(Strident(N, cm, cm, wm, wm), G[m], G[m]);
        for (int n = m + 1; n < nG; n++) {
            const int cn = gc[n] - g0;
            Acc(Strident(N, cm, cn, wm, G[n].cols), G[m], G[n]);
            Acc(Strident(N, cn, cm, G[n].cols, wm), G[n], G[m]);
        }
        Acc(Strident(b, gc[m], 0, wm, 1), G[m], r);
    }
}

void Crank::PartialsBlock(int first, int count, int chunk) {
    PartialCache& c = partialCaches[chunk];
    c.inUse = 1;
    c.glob().Zero();
    c.rhs().Zero();
    c.ptDiag().Zero();
    c.ptGlob().Zero();
    SolverLensEngine engine(1.0);
    for (int b = first; b < first + count; b++) {
        blockDiag[b].Zero();
        blockPtCoupling[b].Zero();
        blockLCoupling[b].Zero();
        blockRhs[b].Zero();
        const LensTrace* prev = nullptr;
        bool animated = false;
        for (const BlockMember& m : blockMembers[b]) {
            ObjTrace* o = object[m.obj];
            if (!o || !o->active) continue;
            LensTrace* L = o->lens;
            const int f = m.frame;
            if (L != prev) {
                prev = L;
                c.lensRow().DimAtLeast(2, L->gdNum);
                c.faRow().DimAtLeast(2, L->faNum);
                animated = false;
                if (!L->partiaLens && !L->isVR) {
                    LoadLens(L, f, engine);
                    animated = L->hasAnimatedDistortion != 0;
                }
            } else if (animated) {
                LoadLens(L, f, engine);
            }
            if (!o->camValid[f]) continue;
            for (int i = 0; i < o->np; i++) {
                if (!o->pt[i]->valid) continue;
                if (L->isVR)
                    VRPartials(m.obj, f, i, &c);
                else
                    Partials(m.obj, f, i, &engine, &c);
            }
        }
    }
}

int Crank::PartialChunks() {
    if (nblk <= 0) return 0;
    int n = std::min(nblk, kMaxPartialChunks);
    // Each chunk's cache spans every point and global column: keep them all
    // within the size of the reduced matrix (or 16 MB for small ones).
    const int64_t slot =
        static_cast<int64_t>(tLcol) * tLcol + tBcol + 3LL * colL + static_cast<int64_t>(colL) * tLcol;
    const int64_t budget = std::max<int64_t>(int64_t(1) << 21, static_cast<int64_t>(tBcol) * tBcol / 2);
    if (slot > 0) n = static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(n, budget / slot)));
    if (static_cast<int>(partialCaches.size()) != n || partialSums.size() != static_cast<size_t>(6 * n)) {
        partialCaches.assign(n, PartialCache());
        partialSums.clear();
        partialSums.resize(6 * n);
    }
    for (int k = 0; k < n; k++) {
        PartialCache& c = partialCaches[k];
        c.m = partialSums.data() + 6 * k;
        c.inUse = 0;
        c.scratchOnly = 0;
        // The small matrices, written for every observation, get room enough
        // that no two chunks share a cache line; their shapes are set later.
        for (int i : {0, 4, 5}) c.m[i].DimAtLeast(1, kMinSmallSlot);
        c.glob().DimAtLeast(tLcol, tLcol);
        c.rhs().DimAtLeast(tBcol, 1);
        c.ptDiag().DimAtLeast(3, colL);
        c.ptGlob().DimAtLeast(colL, tLcol);
    }
    return n;
}

void Crank::ParallelPartials() {
    const int chunks = PartialChunks();
    if (chunks > 0) {
        PartialsTask task(this, chunks);
        if (PoolThreads() > 0)
            task_server->Run(&task, 0, chunks, 1);
        else
            task.Run(0, chunks, 0);
    }
    MergePartials();
}

void Crank::AccumPartials() {
    // The same chunks and merge as on the pool, on this thread.
    const int chunks = PartialChunks();
    if (chunks > 0) PartialsTask(this, chunks).Run(0, chunks, 0);
    MergePartials();
}

void Crank::MergePartials() {
    for (const PartialCache& c : partialCaches) {
        if (!c.inUse) continue;
        if (tLcol > 0) {
            Strident(reducedMatrix, colL, colL, tLcol, tLcol) += Strident(c.glob(), 0, 0, tLcol, tLcol);
            if (colL > 0)
                Strident(reducedMatrix, 0, colL, colL, tLcol) += Strident(c.ptGlob(), 0, 0, colL, tLcol);
        }
        if (tBcol > 0) Strident(reducedRhs, 0, 0, tBcol, 1) += Strident(c.rhs(), 0, 0, tBcol, 1);
    }
    for (const PartialCache& c : partialCaches) {
        if (!c.inUse) continue;
        for (int p = 0; p + 2 < colL; p += 3)
            Strident(reducedMatrix, p, p, 3, 3) += Strident(c.ptDiag(), 0, p, 3, 3);
    }
    MirrorPointGlobal();
}

void Crank::MirrorPointGlobal() {
    if (colL <= 0 || tLcol <= 0) return;
    Strident(reducedMatrix, colL, 0, tLcol, colL).Trans(Strident(reducedMatrix, 0, colL, colL, tLcol));
}
