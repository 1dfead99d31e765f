// Elimination of the frame blocks from the bundle's normal equations (Schur
// complement) and the back-substitution that recovers each block's
// increment, in a serial form and a form on the engine's pool.
//
// For block B: D = blockDiag, W = blockPtCoupling (its band [s, s + m)),
// G = blockLCoupling, b = blockRhs. The reduced system receives
// -[W G]' D^-1 [W G] and -[W G]' D^-1 b; the point-by-point part keeps only
// its lower triangle, the L rows are kept in full.
//
// Every form runs the tile-by-tile elimination (reduction_tiles.cpp): each
// tile of the reduced system sums its blocks' terms in block order, so the
// result is the same bit for bit on any pool and on none. Without a tile
// table of the layout the tiles are the elimination's own, sized from the
// number of point columns.

#include <algorithm>

#include "engine/platform/double_kernels.h"
#include "engine/platform/parallel_server.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/numerics/strident.h"

namespace {

constexpr int kChunk = 512;  // elements of the reduced matrix per zeroing item

int Chunks(const Matrix& m) { return static_cast<int>((m.count + kChunk - 1) / kChunk); }

int Slice(int items, int parts) { return std::max(1, (items + parts - 1) / parts); }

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

// A whole matrix as a view (Matrix converts both ways, so name it).
Strident View(const Matrix& m) { return Strident(m.data, m.rows, m.cols, m.cols); }

// y(i) -= a(i, :) . x for every row of a, the products taken off one by one
// in column order (the bits of Strident::MulDec with a column for b), four
// rows side by side.
void DecByColumn(double* y, const Strident& a, const double* x) {
    const int64_t m = a.cols, st = a.stride;
    int64_t i = 0;
    for (; i + 4 <= a.rows; i += 4) {
        const double *r0 = a.data + i * st, *r1 = r0 + st, *r2 = r1 + st, *r3 = r2 + st;
        double y0 = y[i], y1 = y[i + 1], y2 = y[i + 2], y3 = y[i + 3];
        for (int64_t k = 0; k < m; k++) {
            const double v = x[k];
            y0 -= r0[k] * v;
            y1 -= r1[k] * v;
            y2 -= r2[k] * v;
            y3 -= r3[k] * v;
        }
        y[i] = y0, y[i + 1] = y1, y[i + 2] = y2, y[i + 3] = y3;
    }
    for (; i < a.rows; i++) {
        const double* r = a.data + i * st;
        double yi = y[i];
        for (int64_t k = 0; k < m; k++) yi -= r[k] * x[k];
        y[i] = yi;
    }
}

// Point tiles of at least 48 columns, at most 64 of them: enough items for a
// pool, few enough that walking the blocks per tile stays cheap.
constexpr int kMinTile = 48;
constexpr int kMaxTiles = 64;

}  // namespace

int Crank::InvertBlock(int b, Matrix* work) {
    // A failed decomposition leaves the identity, which is no inverse: the
    // caller fails the step instead of going on with it.
    // A block holding a stereo pair carries its stiff distance row beside
    // the poses' own, often weak, directions: judged against that row alone
    // the weak directions fall below the drop rule and never move.
    for (const BlockMember& m : blockMembers[b])
        if (m.obj >= 0 && m.obj < nobject && object[m.obj] && object[m.obj]->stereo &&
            object[m.obj]->stereoActive)
            return blockDiagInv[b].MInvDecompScaled(blockDiag[b], work[0], work[1], work[2], work[3],
                                                    -1e-10) >= 0;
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

const std::vector<int32_t>& Crank::EliminationBounds() {
    // Rebuilt in place: the vector keeps its storage from step to step.
    const int r = std::max(kMinTile, (colL + kMaxTiles - 1) / kMaxTiles);
    elimBounds.clear();
    for (int c = 0; c < colL; c += r) elimBounds.push_back(c);
    if (tLcol > 0) elimBounds.push_back(colL);
    elimBounds.push_back(tBcol);
    return elimBounds;
}

int Crank::Eliminate(bool pooled) {
    if (nblk == 0) return 1;
    // The layout's tiles when it has them, so that the serial form matches
    // the tiled one and marks the same tiles.
    if (reduce_block > 0 && choNBlk > 0 && static_cast<int>(tileBounds.size()) == choNBlk + 1)
        return TiledElimination(tileBounds.data(), choNBlk, tileState.data(), pooled, false);
    const std::vector<int32_t>& bounds = EliminationBounds();
    return TiledElimination(bounds.data(), static_cast<int>(bounds.size()) - 1, nullptr, pooled, false);
}

int Crank::SerialStepCore() { return Eliminate(false); }

int Crank::ParallelStepCore() { return Eliminate(true); }

void Crank::BackSubstImpl(int start, int count, int) {
    const int nL = tLcol;
    for (int b = start; b < start + count; b++) {
        const Matrix& W = blockPtCoupling[b];
        const int s = blockPtStart[b], m = static_cast<int>(W.cols);
        if (s >= 0 && m > 0) DecByColumn(blockRhs[b].data, View(W), reducedDelta.data + s);
        if (nL > 0) DecByColumn(blockRhs[b].data, View(blockLCoupling[b]), reducedDelta.data + colL);
        View(blockDelta[b]).Mul(View(blockDiagInv[b]), View(blockRhs[b]));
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
