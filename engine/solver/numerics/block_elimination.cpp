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
#include <cmath>
#include <vector>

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

namespace {

// The pose columns of one eye's position in a frame block.
struct EyePair {
    int left, right;  // first position column of each eye in the block
    double axis[3];   // unit offset from the left eye to the right, world axes
};

// x = T y for an orthogonal T that mixes the position columns of each pair:
// the left and right positions become their sum and their difference, the
// difference along the baseline and two directions across it. The other
// columns stay.
void PairBasis(const std::vector<EyePair>& pairs, int64_t n, double* t) {
    std::fill(t, t + n * n, 0.0);
    for (int64_t i = 0; i < n; i++) t[i * n + i] = 1;
    const double h = std::sqrt(0.5);
    for (const EyePair& p : pairs) {
        const double* a = p.axis;
        // Two unit directions across the baseline: a crossed with the world
        // axis least along it, then a crossed with that.
        double e[3] = {0, 0, 0};
        int k = 0;
        for (int j = 1; j < 3; j++)
            if (std::fabs(a[j]) < std::fabs(a[k])) k = j;
        e[k] = 1;
        double u[3] = {a[1] * e[2] - a[2] * e[1], a[2] * e[0] - a[0] * e[2], a[0] * e[1] - a[1] * e[0]};
        const double un = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        for (double& x : u) x /= un;
        const double v[3] = {a[1] * u[2] - a[2] * u[1], a[2] * u[0] - a[0] * u[2], a[0] * u[1] - a[1] * u[0]};
        const double* q[3] = {a, u, v};
        for (int r = 0; r < 3; r++) {
            double* left = t + (p.left + r) * n;
            double* right = t + (p.right + r) * n;
            left[p.left + r] = h;
            right[p.left + r] = h;
            for (int c = 0; c < 3; c++) {
                left[p.right + c] = -h * q[c][r];
                right[p.right + c] = h * q[c][r];
            }
        }
    }
}

// out = T' A T (transposed = false) or T A T' (true), all n x n.
void Congruence(const double* t, const double* a, double* tmp, double* out, int64_t n, bool transposed) {
    auto T = [&](int64_t i, int64_t j) { return transposed ? t[j * n + i] : t[i * n + j]; };
    for (int64_t i = 0; i < n; i++)
        for (int64_t j = 0; j < n; j++) {
            double s = 0;
            for (int64_t k = 0; k < n; k++) s += a[i * n + k] * T(k, j);
            tmp[i * n + j] = s;
        }
    for (int64_t i = 0; i < n; i++)
        for (int64_t j = 0; j < n; j++) {
            double s = 0;
            for (int64_t k = 0; k < n; k++) s += T(k, i) * tmp[k * n + j];
            out[i * n + j] = s;
        }
}

}  // namespace

int Crank::InvertBlock(int b, Matrix* work) {
    // A failed decomposition leaves the identity, which is no inverse: the
    // caller fails the step instead of going on with it.
    // A block holding a stereo pair carries its stiff distance row beside
    // the poses' own, often weak, directions: judged against that row alone
    // the weak directions fall below the drop rule and never move.
    bool stereo = false;
    // Kept per worker: the blocks are inverted on every step.
    thread_local std::vector<EyePair> pairs;
    pairs.clear();
    const Matrix& A = blockDiag[b];
    const int64_t n = A.cols;
    for (const BlockMember& m : blockMembers[b]) {
        if (m.obj < 0 || m.obj >= nobject || !object[m.obj] || !object[m.obj]->stereo ||
            !object[m.obj]->stereoActive)
            continue;
        stereo = true;
        // A camera pair's stiff rows tie the two eyes' positions together
        // along the baseline, and every position column of both eyes takes
        // a share of them: equilibrated by those diagonals, the rig's own
        // travel (both eyes moving together) fell under the drop rule once
        // the baseline was a thousandth of the world size, and the scale of
        // a small rig never moved. Judged in the eyes' sum and difference,
        // along and across the baseline, only the difference along it is
        // stiff.
        const ObjTrace* L = object[m.obj];
        if (L->stereo != 1 || L->is_object || L->tripod || L->otherEye < 0 || L->otherEye >= nobject)
            continue;
        const ObjTrace* R = object[L->otherEye];
        const int i = m.frame;
        if (!R || R->tripod || i < 0 || i >= L->nframe || i >= R->nframe ||
            i >= static_cast<int>(L->frameBlk.size()) || i >= static_cast<int>(R->frameBlk.size()) ||
            L->frameBlk[i] != b || R->frameBlk[i] != b || i >= static_cast<int>(L->Pc.size()) ||
            i >= static_cast<int>(R->Pc.size()))
            continue;
        EyePair p{L->frameCol[i] + 3, R->frameCol[i] + 3, {}};
        if (p.left < 0 || p.right < 0 || p.left + 3 > n || p.right + 3 > n) continue;
        double len = 0;
        for (int k = 0; k < 3; k++) {
            p.axis[k] = R->Pc[i].data[k] - L->Pc[i].data[k];
            len += p.axis[k] * p.axis[k];
        }
        len = std::sqrt(len);
        // Locked (empty) position columns keep the plain form, where they
        // stay where they are.
        bool usable = len > 0 && std::isfinite(len);
        for (int k = 0; k < 3 && usable; k++)
            usable = A.data[(p.left + k) * n + p.left + k] > 0 && A.data[(p.right + k) * n + p.right + k] > 0;
        if (!usable) continue;
        for (double& x : p.axis) x /= len;
        pairs.push_back(p);
    }
    if (!stereo) return blockDiagInv[b].MInvDecomp(A, work[0], work[1], work[2], work[3], -1e-10) >= 0;
    if (pairs.empty())
        return blockDiagInv[b].MInvDecompScaled(A, work[0], work[1], work[2], work[3], -1e-10) >= 0;
    thread_local std::vector<double> t, tmp;
    thread_local Matrix turned;
    t.resize(n * n);
    tmp.resize(n * n);
    turned.DimAtLeast(n, n);
    PairBasis(pairs, n, t.data());
    Congruence(t.data(), A.data, tmp.data(), turned.data, n, false);
    Matrix& inv = blockDiagInv[b];
    if (inv.MInvDecompScaled(turned, work[0], work[1], work[2], work[3], -1e-10) < 0) return 0;
    std::copy(inv.data, inv.data + n * n, turned.data);
    Congruence(t.data(), turned.data, tmp.data(), inv.data, n, true);
    return 1;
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
