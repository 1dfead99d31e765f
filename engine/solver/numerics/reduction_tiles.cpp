// When and how the reduced system is tiled: the cut set (from two
// preferences, or a built-in table), the tile size of one layout, the tile
// table with its per-tile state, constraint marks on it, and the bundle
// step's optional timing log.

#include "engine/solver/numerics/reduction_tiles.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/platform/double_kernels.h"
#include "engine/platform/files.h"
#include "engine/platform/parallel_server.h"
#include "engine/prefs/prefs.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/numerics/strident.h"

namespace {

constexpr int kPrefReduceBlock = 372;
constexpr int kPrefCutset = 373;

const char* const kDefaultCutset =
    "(6) 50/80 100/100 120/120 450/160 1200/180 "
    "(7) 50/80 90/100 120/120 450/160 950/180 "
    "(12) 50/80 70/100 120/120 300/160 700/180 "
    "(13) 50/100 90/120 300/160 550/180 "
    "(24) 50/120 220/140 450/160 500/180 950/220 1300/240 1800/280";

// Index of the tile holding column c (bounds ascending, last = tBcol).
int TileOf(const std::vector<int32_t>& bounds, int c) {
    auto it = std::upper_bound(bounds.begin(), bounds.end() - 1, c);
    return static_cast<int>(it - bounds.begin()) - 1;
}

}  // namespace

void Crank::ReadCutset() {
    nominal_blocksize = PrefI(kPrefReduceBlock);
    RString pref = PrefS(kPrefCutset);
    const char* text = pref.Len() >= 2 ? static_cast<const char*>(pref) : kDefaultCutset;

    cutTable.clear();
    CutGroup group;
    bool open = false;
    auto close = [&]() {
        if (open && !group.pairs.empty()) cutTable.push_back(group);
        group = CutGroup();
        open = false;
    };
    const char* seps = " \t\r\n";
    for (const char* p = text; *p;) {
        p += std::strspn(p, seps);
        size_t len = std::strcspn(p, seps);
        if (!len) break;
        char token[64];
        size_t n = std::min(len, sizeof token - 1);
        std::memcpy(token, p, n);
        token[n] = 0;
        p += len;
        int a = 0, b = 0;
        if (token[0] == '(') {
            if (std::sscanf(token, "(%d)", &a) == 1) {
                close();
                group.key = a;
                open = true;
            }
        } else if (std::strchr(token, '/')) {
            if (open && std::sscanf(token, "%d/%d", &a, &b) == 2) group.pairs.emplace_back(a, b);
        } else if (token[0] == '*') {
            want_timing = 1;
        }
    }
    close();
}

void Crank::SetBlocksize() {
    int r = nominal_blocksize;
    if (r != 0 && !cutTable.empty()) {
        const int s = nblk > 0 ? blockSizes[0] : 0;
        const CutGroup* best = &cutTable[0];
        for (const CutGroup& g : cutTable)
            if (std::abs(g.key - s) < std::abs(best->key - s)) best = &g;
        if (!best->pairs.empty()) {
            size_t chosen = best->pairs.size() - 1;
            for (size_t j = 0; j < best->pairs.size(); j++)
                if (best->pairs[j].first > nblk) {
                    chosen = j > 0 ? j - 1 : 0;
                    break;
                }
            if (colL / 3 < best->pairs[chosen].second) r = 0;
        }
    }
    reduce_block = r;
}

void Crank::BuildTiles() {
    tileBounds.clear();
    tileState.clear();
    choNBlk = 0;
    const int r = reduce_block;
    if (r <= 0) return;
    const int k = colL / r;
    for (int i = 0; i < k; i++) tileBounds.push_back(i * r);
    if (colL != k * r) tileBounds.push_back(k * r);
    if (tLcol > 0) tileBounds.push_back(colL);
    tileBounds.push_back(tBcol);
    choNBlk = static_cast<int32_t>(tileBounds.size()) - 1;
    tileState.assign(static_cast<size_t>(choNBlk) * choNBlk, 128);
}

void Crank::MarkDDirty(int a, int b, int c, int d) {
    if (reduce_block == 0 || choNBlk <= 0 || c <= 0 || d <= 0) return;
    int rowStart = a, rowCount = c, colStart = b, colCount = d;
    if (b > a) {
        rowStart = b, rowCount = d;
        colStart = a, colCount = c;
    }
    const int r0 = TileOf(tileBounds, rowStart), r1 = TileOf(tileBounds, rowStart + rowCount - 1);
    const int c0 = TileOf(tileBounds, colStart), c1 = TileOf(tileBounds, colStart + colCount - 1);
    for (int i = std::max(0, r0); i <= r1 && i < choNBlk; i++)
        for (int j = std::max(0, c0); j <= c1 && j < choNBlk; j++)
            tileState[static_cast<size_t>(i) * choNBlk + j] = 2;
}

// ---- Timing log ----

void Crank::TimingEntry(double value, const char* label) {
    if (!want_timing) return;
    timingValues.Append(value);
    timingLabels.Append(label);
}

void Crank::TimingStart() {
    if (!want_timing) return;
    timingValues.ZeroCount();
    timingLabels.ZeroCount();
    TimingEntry(nblk, "NBlk");
    TimingEntry(colL, "colL");
    TimingEntry(tBcol, "tBcol");
    TimingEntry(tLcol, "tLcol");
    stepTimer.Start();
}

void Crank::TimingCheckpoint(const char* label) {
    if (!want_timing) return;
    TimingEntry(stepTimer.ReadAndReset() * 1000.0, label);
}

void Crank::TimingWrite() {
    if (!want_timing) return;
    if (!timingFile) {
        char path[MAX_PATH];
        _makepath(path, nullptr, home_app_dir ? home_app_dir : "", "timing", "txt");
        timingFile = home_app_dir && *home_app_dir ? std::fopen(path, "w") : nullptr;
        if (!timingFile) {
            want_timing = 0;
            return;
        }
    }
    const int n = timingValues.Count();
    if (n != prior_timing_cols) {
        for (int i = 0; i < n; i++)
            std::fprintf(timingFile, "%s%c", timingLabels[i], i + 1 < n ? '\t' : '\n');
        prior_timing_cols = n;
    }
    for (int i = 0; i < n; i++) {
        double v = timingValues[i];
        const char* f = v == std::floor(v) ? "%.0f" : (v < 1 ? "%.3f" : "%.1f");
        std::fprintf(timingFile, f, v);
        std::fputc(i + 1 < n ? '\t' : '\n', timingFile);
    }
    std::fflush(timingFile);
}

// ---- Tiled elimination ----

namespace {

// A whole matrix as a view (Matrix converts both ways, so name it).
Strident View(const Matrix& m) { return Strident(m.data, m.rows, m.cols, m.cols); }

int Slice(int items, int parts) { return std::max(1, (items + parts - 1) / parts); }

// Runs task over [0, count) on the engine's pool, or inline (slot 0) without one.
void RunOnPool(ParallelTask* task, int count, int chunk) {
    if (count <= 0) return;
    if (task_server)
        task_server->Run(task, 0, count, chunk);
    else
        task->Run(0, count, 0);
}

class InvertBunTask : public ParallelTask {
public:
    explicit InvertBunTask(Crank* c) : crank(c) {}
    void Run(int start, int count, int thread) override {
        Matrix* w = crank->scratch8 + 8 * thread;
        for (int b = start; b < start + count; b++) {
            if (!crank->InvertBlock(b, w + 4)) {
                failed.store(1);
                return;
            }
            if (crank->blockPtCoupling[b].cols > 0)
                View(crank->blockPtCouplingScaled[b])
                    .MulSmallWide(View(crank->blockDiagInv[b]), View(crank->blockPtCoupling[b]));
        }
    }
    Crank* crank;
    std::atomic<int> failed{0};
};

class LPortionTask : public ParallelTask {
public:
    explicit LPortionTask(Crank* c) : crank(c) {}
    void Run(int start, int count, int thread) override {
        Crank& c = *crank;
        Matrix* w = c.scratch8 + 8 * thread;
        const int nL = c.tLcol;
        Strident acc(w[2].data, nL, c.tBcol, c.tBcol);
        for (int b = start; b < start + count; b++) {
            const Matrix& G = c.blockLCoupling[b];
            const Matrix& W = c.blockPtCoupling[b];
            const int n = c.blockSizes[b], s = c.blockPtStart[b], m = static_cast<int>(W.cols);
            w[3].DimAtLeast(nL, n);
            Strident M = View(w[3]);
            M.TMul(View(G), View(c.blockDiagInv[b]));
            if (s >= 0 && m > 0) Strident(acc, 0, s, nL, m).MulDec(M, View(W));
            Strident(acc, 0, c.colL, nL, nL).MulDec(M, View(G));
        }
    }
    Crank* crank;
};

class ReduceSTask : public ParallelTask {
public:
    explicit ReduceSTask(Crank* c) : crank(c) {}
    void Run(int start, int count, int thread) override {
        Crank& c = *crank;
        Matrix* w = c.scratch8 + 8 * thread;
        Strident acc(w[0].data, c.tBcol, 1, 1);
        for (int b = start; b < start + count; b++) {
            const Matrix& W = c.blockPtCoupling[b];
            const int n = c.blockSizes[b], s = c.blockPtStart[b], m = static_cast<int>(W.cols);
            w[3].DimAtLeast(n, 1);
            Strident M3 = View(w[3]);
            M3.Mul(View(c.blockDiagInv[b]), View(c.blockRhs[b]));
            if (s >= 0 && m > 0) Strident(acc, s, 0, m, 1).TMulDecCol(View(W), M3);
            if (c.tLcol > 0) Strident(acc, c.colL, 0, c.tLcol, 1).TMulDecCol(View(c.blockLCoupling[b]), M3);
        }
    }
    Crank* crank;
};

}  // namespace

DPortionTask::DPortionTask(Crank* c) : crank(c), nblk(c->nblk), bounds(c->tileBounds.data()) {
    tiles = c->tLcol > 0 ? c->choNBlk - 1 : c->choNBlk;
    if (tiles < 0) tiles = 0;
    states = c->tileState.data();
    rowLength = c->choNBlk;
    pairs.reserve(static_cast<size_t>(tiles) * (tiles + 1) / 2);
    for (int i = 0; i < tiles; i++)
        for (int j = 0; j <= i; j++) pairs.push_back(TilePair{i, j});
}

int DPortionTask::ZeroItems() const {
    int n = 0;
    for (const TilePair& p : pairs) n += states[static_cast<size_t>(p.i) * rowLength + p.j] == 0;
    return n;
}

void DPortionTask::Run(int start, int count, int thread) {
    for (int k = start; k < start + count; k++) DoItem(k, thread);
}

void DPortionTask::DoItem(int item, int) {
    Crank& c = *crank;
    const TilePair p = pairs[item];
    const int R0 = bounds[p.i], R1 = bounds[p.i + 1], C0 = bounds[p.j], C1 = bounds[p.j + 1];
    Strident S = View(c.reducedMatrix);
    bool reached = false;
    for (int b = 0; b < nblk; b++) {
        const int s = c.blockPtStart[b];
        if (s < 0) continue;
        const int e = c.blockPtEnd[b];
        const int r0 = std::max(R0, s), r1 = std::min(R1, e);
        const int c0 = std::max(C0, s), c1 = std::min(C1, e);
        if (r0 >= r1 || c0 >= c1) continue;
        reached = true;
        const Matrix& W = c.blockPtCoupling[b];
        const Matrix& DW = c.blockPtCouplingScaled[b];
        Strident Wr(View(W), 0, r0 - s, W.rows, r1 - r0);
        Strident DWc(View(DW), 0, c0 - s, DW.rows, c1 - c0);
        Strident T(S, r0, c0, r1 - r0, c1 - c0);
        if (r0 == c0 && r1 == c1)
            T.TMulDecSym(Wr, DWc);
        else
            T.TMulDec(Wr, DWc);
    }
    uint8_t& st = states[static_cast<size_t>(p.i) * rowLength + p.j];
    if (!reached && st == 128) st = 0;
}

int Crank::BundleReduce() {
    if (reduce_block <= 0 || choNBlk <= 0) return ParallelStepCore();
    const int threads = std::max(1, PoolThreads());
    if (nscratch < threads) return ParallelStepCore();
    if (want_timing) reduceTimer.Start();
    auto mark = [&](const char* label) {
        if (want_timing) TimingEntry(reduceTimer.ReadAndReset() * 1000.0, label);
    };
    TimingEntry(reduce_block, "RedBkSz");

    InvertBunTask invert(this);
    RunOnPool(&invert, nblk, Slice(nblk, 4 * threads));
    if (invert.failed.load()) return 0;
    mark("InvP1");

    DPortionTask dpart(this);
    const int npairs = static_cast<int>(dpart.pairs.size());
    RunOnPool(&dpart, npairs, Slice(npairs, 16 * threads));
    TimingEntry(npairs, "NItems");
    TimingEntry(dpart.ZeroItems(), "N0blks");
    mark("Dpart");

    for (int w = 0; w < threads; w++) {
        Matrix& acc = scratch8[8 * w + 2];
        acc.DimAtLeast(tLcol, tBcol);
        if (tLcol > 0) veczero(acc.data, static_cast<long>(tLcol) * tBcol);
    }
    mark("Lzero");
    if (tLcol > 0) {
        LPortionTask lpart(this);
        RunOnPool(&lpart, nblk, Slice(nblk, 4 * threads));
    }
    mark("Lpart");
    for (int w = 0; w < threads && tLcol > 0; w++)
        vecadd(reducedMatrix.data + static_cast<int64_t>(colL) * tBcol, scratch8[8 * w + 2].data,
               static_cast<long>(tLcol) * tBcol);
    mark("Lcomb");

    for (int w = 0; w < threads; w++) {
        Matrix& acc = scratch8[8 * w];
        acc.DimAtLeast(tBcol, 1);
        veczero(acc.data, tBcol);
    }
    mark("Szero");
    ReduceSTask sred(this);
    RunOnPool(&sred, nblk, Slice(nblk, 4 * threads));
    mark("Sred");
    for (int w = 0; w < threads; w++) vecadd(reducedRhs.data, scratch8[8 * w].data, tBcol);
    mark("Scomb");
    return 1;
}
