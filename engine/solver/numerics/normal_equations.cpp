// The Gauss-Newton normal equations of a bundle step, summed over every
// tracker observation. Frame variables live in the frame blocks; points and
// globals (lens values, hold positions, stereo values) in the reduced matrix.
// On the pool each frame block belongs to exactly one chunk, so its
// matrices have one writer; the shared sums go to per-thread caches that are
// merged on the calling thread.

#include <algorithm>

#include "engine/lens/solver_lens_engine.h"
#include "engine/platform/parallel_server.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/driver/lens_trace.h"
#include "engine/solver/driver/obj_trace.h"

namespace {

class PartialsTask : public ParallelTask {
public:
    explicit PartialsTask(Crank* c) : crank(c) {}
    void Run(int first, int count, int thread) override { crank->PartialsBlock(first, count, thread); }

private:
    Crank* crank;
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

// LATER: the 360-degree observation partials measure the error on the
// sphere's tangent plane; until they are built such observations add nothing.
bool Crank::VRPartials(int, int, int, PartialCache*) { return false; }

void Crank::PartialsBlock(int first, int count, int thread) {
    PartialCache& c = partialCaches[thread];
    if (!c.inUse) {
        c.inUse = 1;
        c.glob().Zero();
        c.rhs().Zero();
        c.ptDiag().Zero();
        c.ptGlob().Zero();
    }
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

void Crank::ParallelPartials() {
    const int threads = PoolThreads();
    if (threads <= 0 || threads > nscratch) {
        // The caches were sized for another pool: sum on this thread, into
        // blocks that the pooled zeroing left alone.
        for (int b = 0; b < nblk; b++) {
            blockDiag[b].Zero();
            blockPtCoupling[b].Zero();
            blockLCoupling[b].Zero();
            blockRhs[b].Zero();
        }
        AccumPartials();
        return;
    }
    partialCaches.resize(threads);
    for (int w = 0; w < threads; w++) {
        partialCaches[w].m = scratch6 + 6 * w;
        partialCaches[w].inUse = 0;
        partialCaches[w].scratchOnly = 0;
    }
    PartialsTask task(this);
    const int chunk = std::max(1, (nblk + 8 * threads - 1) / (8 * threads));
    task_server->Run(&task, 0, nblk, chunk);

    for (const PartialCache& c : partialCaches) {
        if (!c.inUse) continue;
        if (tLcol > 0) {
            Strident(reducedMatrix, colL, colL, tLcol, tLcol) += Strident(c.glob(), 0, 0, tLcol, tLcol);
            if (colL > 0)
                Strident(reducedMatrix, 0, colL, colL, tLcol) += Strident(c.ptGlob(), 0, 0, colL, tLcol);
        }
        Strident(reducedRhs, 0, 0, tBcol, 1) += Strident(c.rhs(), 0, 0, tBcol, 1);
    }
    for (const PartialCache& c : partialCaches) {
        if (!c.inUse) continue;
        for (int p = 0; p + 2 < colL; p += 3)
            Strident(reducedMatrix, p, p, 3, 3) += Strident(c.ptDiag(), 0, p, 3, 3);
    }
    MirrorPointGlobal();
}

void Crank::AccumPartials() {
    SolverLensEngine engine(1.0);
    PartialCache c;
    c.m = scratch6;
    c.scratchOnly = 1;
    for (int n = 0; n < nlens; n++) {
        LensTrace* L = lens[n];
        if (!L->lensActive) continue;
        c.lensRow().DimAtLeast(2, L->gdNum);
        c.faRow().DimAtLeast(2, L->faNum);
        const bool engineModel = !L->partiaLens && !L->isVR;
        if (L->lens_mode == 2) {
            engine.SetAspect(L->aspect);
            bool loaded = false;
            for (int f = 0; f < L->nframe; f++) {
                if (!L->lensValid[f]) continue;
                if (engineModel && (!loaded || L->hasAnimatedDistortion)) {
                    LoadLens(L, f, engine);
                    loaded = true;
                }
                for (ObjTrace* o : L->objs) {
                    if (!o->active || o->np <= 0) continue;
                    for (int i = 0; i < o->np; i++) Partials(o->obj, f, i, &engine, &c);
                }
            }
            continue;
        }
        for (ObjTrace* o : L->objs) {
            if (!o->active) continue;
            engine.SetAspect(L->aspect);
            bool loaded = false;
            for (int f = 0; f < o->nframe; f++) {
                if (!o->camValid[f]) continue;
                if (engineModel && (!loaded || L->hasAnimatedDistortion)) {
                    LoadLens(L, f, engine);
                    loaded = true;
                }
                for (int i = 0; i < o->np; i++) {
                    if (L->isVR)
                        VRPartials(o->obj, f, i, &c);
                    else
                        Partials(o->obj, f, i, &engine, &c);
                }
            }
        }
    }
    MirrorPointGlobal();
}

void Crank::MirrorPointGlobal() {
    if (colL <= 0 || tLcol <= 0) return;
    Strident(reducedMatrix, colL, 0, tLcol, colL).Trans(Strident(reducedMatrix, 0, colL, colL, tLcol));
}
