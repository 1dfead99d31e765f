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
#include "engine/solver/numerics/schur_update.h"
#include "engine/solver/numerics/strident.h"

namespace {

// Decides whether the reduced system is worked on in square tiles, keeps the tile table, and
// eliminates the frame blocks onto it. ReadCutset parses the thresholds, SetBlocksize turns them
// into reduce_block, and BuildTiles lays out tileBounds and resets tileState, so constraint marks
// from MarkDDirty have to come after it. BundleReduce then runs TiledElimination: the blocks are
// inverted first, and the point tiles, the L rows and the right-hand side subtract their products
// from reducedMatrix and reducedRhs in place. Work items write disjoint ranges, so they need no
// locks between them. With reduce_block 0 there are no tiles and ParallelStepCore does the step.
constexpr int kPrefReduceBlock = 372;
constexpr int kPrefCutset = 373;

// The number in parentheses is a frame block size. Each pair n/m after it says that from n frame
// blocks on, tiling needs colL / 3 to be at least m. The n of a group must ascend, because
// SetBlocksize stops at the first one above nblk.
const char* const kDefaultCutset =
    "(6) 50/80 100/100 120/120 450/160 1200/180 "
    "(7) 50/80 90/100 120/120 450/160 950/180 "
    "(12) 50/80 70/100 120/120 300/160 700/180 "
    "(13) 50/100 90/120 300/160 550/180 "
    "(24) 50/120 220/140 450/160 500/180 950/220 1300/240 1800/280";

// Index of the tile holding column c (bounds ascending, last = tBcol).
int TileOf(const std::vector<int32_t>& bounds, int c) {
    // The last bound is left out of the search, so a column at or past the end still lands in the
    // last tile, and one below the first bound gives -1. With bounds 0, 48, 96, 100, column 50
    // gives tile 1 and column 100 gives tile 2.
    auto it = std::upper_bound(bounds.begin(), bounds.end() - 1, c);
    return static_cast<int>(it - bounds.begin()) - 1;
}

}  // namespace

void Crank::ReadCutset() {
    nominal_blocksize = PrefI(kPrefReduceBlock);
    RString pref = PrefS(kPrefCutset);
    // A preference of fewer than two characters counts as unset. The text may point into pref,
    // which therefore has to outlive the parsing loop.
    const char* text = pref.Len() >= 2 ? static_cast<const char*>(pref) : kDefaultCutset;

    cutTable.clear();
    CutGroup group;
    bool open = false;
    auto close = [&]() {
        // A group without pairs is dropped here. This runs at each new key and once more after the
        // loop, or the last group would be lost.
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
            // Pairs ahead of the first valid key belong to no group and are ignored.
            if (open && std::sscanf(token, "%d/%d", &a, &b) == 2) group.pairs.emplace_back(a, b);
        } else if (token[0] == '*') {
            // A token starting with an asterisk switches the timing log on. It may stand anywhere
            // in the text and leaves the open group as it is.
            want_timing = 1;
        }
    }
    close();
}

// Keeps the nominal tile size or sets it to 0, which turns tiling off. An empty cut table leaves
// the nominal size unconditionally in force.
void Crank::SetBlocksize() {
    int r = nominal_blocksize;
    if (r != 0 && !cutTable.empty()) {
        const int s = nblk > 0 ? blockSizes[0] : 0;
        // The group whose key is nearest to the size of the first frame block is used; on a tie
        // the earlier group stays, since the comparison is strict.
        const CutGroup* best = &cutTable[0];
        for (const CutGroup& g : cutTable)
            if (std::abs(g.key - s) < std::abs(best->key - s)) best = &g;
        if (!best->pairs.empty()) {
            // Picks the last pair whose first number does not exceed nblk, or the first pair when
            // nblk is below them all. In the built-in group 6, 110 blocks pick 100/100; colL 299
            // then gives 99 < 100 and no tiling, while colL 300 keeps it.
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

// Tiles are r columns wide, with a shorter one for what is left of colL and a separate one for the
// L columns. For r = 48, colL = 100, tLcol = 5 and tBcol = 105 the bounds are 0, 48, 96, 100, 105,
// which makes four tiles.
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
    // State 128 means that nothing is known of the tile yet. MarkDDirty changes it to 2, and
    // DPortionTask::DoItem changes a remaining 128 to 0 when no frame block reaches the tile.
    tileState.assign(static_cast<size_t>(choNBlk) * choNBlk, 128);
}

// Marks the tiles touched by a constraint term of c rows by d columns at row a, column b. The mark
// keeps the elimination from declaring such a tile empty when no frame block reaches it.
void Crank::MarkDDirty(int a, int b, int c, int d) {
    if (reduce_block == 0 || choNBlk <= 0 || c <= 0 || d <= 0) return;
    int rowStart = a, rowCount = c, colStart = b, colCount = d;
    // A term above the diagonal is mirrored, as the elimination pairs only tiles with j <= i. Row
    // 10, column 100, size 3 x 5 becomes rows 100 to 104 and columns 10 to 12.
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
    // Values and labels are appended together, so an index means the same column in both lists.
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
        // Built whole: a path cut at MAX_PATH would name another file.
        RString path;
        path.MakePath(nullptr, home_app_dir ? home_app_dir : "", "timing", "txt");
        timingFile = home_app_dir && *home_app_dir ? std::fopen(path, "w") : nullptr;
        if (!timingFile) {
            // A failed open turns the log off for good, so later steps don't try the file again.
            want_timing = 0;
            return;
        }
    }
    const int n = timingValues.Count();
    // The label line is written only when the number of columns differs from the previous row's,
    // so steps with equal counts share one heading.
    if (n != prior_timing_cols) {
        for (int i = 0; i < n; i++)
            std::fprintf(timingFile, "%s%c", timingLabels[i], i + 1 < n ? '\t' : '\n');
        prior_timing_cols = n;
    }
    for (int i = 0; i < n; i++) {
        double v = timingValues[i];
        // Whole numbers such as counts print without decimals, values below 1 with three and the
        // others with one: 12 gives 12, 0.25 gives 0.250 and 12.34 gives 12.3.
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

// Items per chunk, rounded up and at least 1, so an empty list still gives a valid chunk size:
// 1000 items in 128 parts give 8.
int Slice(int items, int parts) { return std::max(1, (items + parts - 1) / parts); }

// Runs task over [0, count) on the engine's pool, or inline with slot 0.
// Every item writes its own part of the result, so both give the same.
void RunOnPool(ParallelTask* task, int count, int chunk, bool pooled) {
    if (count <= 0) return;
    if (pooled)
        task_server->Run(task, 0, count, chunk);
    else
        task->Run(0, count, 0);
}

// Per block: D^-1, D^-1 W and D^-1 b (kept in blockDelta until the
// back-substitution overwrites it).
class InvertBunTask : public ParallelTask {
public:
    explicit InvertBunTask(Crank* c) : crank(c) {}
    void Run(int start, int count, int thread) override {
        // Each worker owns eight scratch matrices, starting at 8 times its slot; sharing a slot
        // between workers would mix their intermediate results.
        Matrix* w = crank->scratch8 + 8 * thread;
        for (int b = start; b < start + count; b++) {
            if (!crank->InvertBlock(b, w + 4)) {
                // The flag is atomic because several workers may set it. Only this chunk stops
                // early; TiledElimination reads the flag once the whole run is over.
                failed.store(1);
                return;
            }
            const Matrix& Dinv = crank->blockDiagInv[b];
            if (crank->blockPtCoupling[b].cols > 0)
                View(crank->blockPtCouplingScaled[b])
                    .MulSmallWide(View(Dinv), View(crank->blockPtCoupling[b]));
            View(crank->blockDelta[b]).Mul(View(Dinv), View(crank->blockRhs[b]));
        }
    }
    Crank* crank;
    std::atomic<int> failed{0};
};

// The L rows: item k below the point-tile count covers the columns of point
// tile k, the last item the L columns; each sums its blocks in block order.
class LPortionTask : public ParallelTask {
public:
    LPortionTask(Crank* c, const int32_t* b, int t) : crank(c), bounds(b), tiles(t) {}
    void Run(int start, int count, int thread) override {
        for (int k = start; k < start + count; k++) DoItem(k, thread);
    }
    void DoItem(int k, int thread) {
        Crank& c = *crank;
        const int nL = c.tLcol;
        Strident S = View(c.reducedMatrix);
        if (k < tiles) {
            const int C0 = bounds[k], C1 = bounds[k + 1];
            for (int b = 0; b < c.nblk; b++) {
                const int s = c.blockPtStart[b];
                if (s < 0) continue;
                // The coupling matrices store only the block's own columns, from s up to the
                // exclusive end, so reduced column c0 is column c0 - s there. A band of 40 to 120
                // on tile 48 to 96 starts at stored column 8.
                const int c0 = std::max(C0, s), c1 = std::min(C1, static_cast<int>(c.blockPtEnd[b]));
                if (c0 >= c1) continue;
                const Matrix& DW = c.blockPtCouplingScaled[b];
                Strident(S, c.colL, c0, nL, c1 - c0)
                    .TMulDec(View(c.blockLCoupling[b]), Strident(View(DW), 0, c0 - s, DW.rows, c1 - c0));
            }
            return;
        }
        Matrix& M2 = c.scratch8[8 * thread + 1];
        for (int b = 0; b < c.nblk; b++) {
            const Matrix& G = c.blockLCoupling[b];
            M2.DimAtLeast(c.blockSizes[b], nL);
            Strident m2 = View(M2);
            // D^-1 G is worked out here into the worker's scratch, because InvertBunTask scales
            // only the point coupling.
            m2.Mul(View(c.blockDiagInv[b]), View(G));
            Strident(S, c.colL, c.colL, nL, nL).TMulDec(View(G), m2);
        }
    }
    Crank* crank;
    const int32_t* bounds;
    int tiles;
};

// The right-hand side: item k below the point-tile count covers the rows of
// point tile k, the last item the L rows.
class ReduceSTask : public ParallelTask {
public:
    ReduceSTask(Crank* c, const int32_t* b, int t) : crank(c), bounds(b), tiles(t) {}
    void Run(int start, int count, int) override {
        Crank& c = *crank;
        Strident r(c.reducedRhs.data, c.tBcol, 1, 1);
        for (int k = start; k < start + count; k++) {
            if (k < tiles) {
                const int R0 = bounds[k], R1 = bounds[k + 1];
                for (int b = 0; b < c.nblk; b++) {
                    const int s = c.blockPtStart[b];
                    if (s < 0) continue;
                    const int r0 = std::max(R0, s), r1 = std::min(R1, static_cast<int>(c.blockPtEnd[b]));
                    if (r0 >= r1) continue;
                    const Matrix& W = c.blockPtCoupling[b];
                    // blockDelta still holds D^-1 b at this point, so this takes W' D^-1 b off the
                    // tile's rows. It must run before back-substitution overwrites blockDelta.
                    Strident(r, r0, 0, r1 - r0, 1)
                        .TMulDecCol(Strident(View(W), 0, r0 - s, W.rows, r1 - r0), View(c.blockDelta[b]));
                }
                continue;
            }
            for (int b = 0; b < c.nblk; b++)
                Strident(r, c.colL, 0, c.tLcol, 1)
                    .TMulDecCol(View(c.blockLCoupling[b]), View(c.blockDelta[b]));
        }
    }
    Crank* crank;
    const int32_t* bounds;
    int tiles;
};

}  // namespace

DPortionTask::DPortionTask(Crank* c, const int32_t* b, int allTiles, uint8_t* st)
    : crank(c), nblk(c->nblk), bounds(b), states(st), rowLength(allTiles) {
    // The L tile is left out of the pairs because LPortionTask covers its rows, yet rowLength
    // keeps counting it, as the state table is allTiles wide.
    tiles = c->tLcol > 0 ? allTiles - 1 : allTiles;
    if (tiles < 0) tiles = 0;
    terms.resize(std::max(1, Crank::PoolThreads()));
    for (std::vector<SchurTerm>& t : terms) t.reserve(nblk);
    pairs.reserve(static_cast<size_t>(tiles) * (tiles + 1) / 2);
    for (int i = 0; i < tiles; i++)
        for (int j = 0; j <= i; j++) pairs.push_back(TilePair{i, j});
}

// The task keeps raw pointers into tileBounds and tileState, so BuildTiles must not run while it
// is in use.
DPortionTask::DPortionTask(Crank* c)
    : DPortionTask(c, c->tileBounds.data(), c->choNBlk, c->tileState.data()) {}

int DPortionTask::ZeroItems() const {
    int n = 0;
    if (!states) return 0;
    for (const TilePair& p : pairs) n += states[static_cast<size_t>(p.i) * rowLength + p.j] == 0;
    return n;
}

void DPortionTask::Run(int start, int count, int thread) {
    for (int k = start; k < start + count; k++) DoItem(k, thread);
}

void DPortionTask::DoItem(int item, int thread) {
    Crank& c = *crank;
    const TilePair p = pairs[item];
    const int R0 = bounds[p.i], R1 = bounds[p.i + 1], C0 = bounds[p.j], C1 = bounds[p.j + 1];
    Strident S = View(c.reducedMatrix);
    // The blocks whose band covers the whole tile go together, in block
    // order; then each block that reaches part of it, in block order.
    std::vector<SchurTerm>& whole = terms[thread];
    // Clearing keeps the capacity reserved in the constructor, so collecting the blocks needs no
    // allocation per tile.
    whole.clear();
    bool reached = false, partial = false;
    for (int b = 0; b < nblk; b++) {
        const int s = c.blockPtStart[b];
        if (s < 0) continue;
        const int e = c.blockPtEnd[b];
        if (std::max(R0, s) >= std::min(R1, e) || std::max(C0, s) >= std::min(C1, e)) continue;
        reached = true;
        // A block counts as whole only if its band spans both the row range and the column range
        // of the tile.
        if (s > R0 || s > C0 || e < R1 || e < C1) {
            partial = true;
            continue;
        }
        const Matrix& W = c.blockPtCoupling[b];
        const Matrix& DW = c.blockPtCouplingScaled[b];
        whole.push_back(SchurTerm{W.data + (R0 - s), DW.data + (C0 - s), W.cols, DW.cols, W.rows});
    }
    SchurDec(Strident(S, R0, C0, R1 - R0, C1 - C0), whole.data(), static_cast<int>(whole.size()), p.i == p.j);
    for (int b = 0; partial && b < nblk; b++) {
        const int s = c.blockPtStart[b];
        if (s < 0) continue;
        const int e = c.blockPtEnd[b];
        const int r0 = std::max(R0, s), r1 = std::min(R1, e);
        const int c0 = std::max(C0, s), c1 = std::min(C1, e);
        // This test is the exact complement of the first pass, so a block that reaches the tile is
        // subtracted once, either whole or clipped.
        if (r0 >= r1 || c0 >= c1 || (s <= R0 && s <= C0 && e >= R1 && e >= C1)) continue;
        const Matrix& W = c.blockPtCoupling[b];
        const Matrix& DW = c.blockPtCouplingScaled[b];
        const SchurTerm t{W.data + (r0 - s), DW.data + (c0 - s), W.cols, DW.cols, W.rows};
        // The clipped piece lies on the diagonal only in a diagonal tile, where both ranges are
        // cut alike: band 60 to 130 on tile 48 to 96 leaves 60 to 96 both ways.
        SchurDec(Strident(S, r0, c0, r1 - r0, c1 - c0), &t, 1, r0 == c0 && r1 == c1);
    }
    if (!states) return;
    uint8_t& st = states[static_cast<size_t>(p.i) * rowLength + p.j];
    // Only an untouched 128 turns into 0; a constraint mark of 2 stays, since that tile holds
    // terms even without a frame block.
    if (!reached && st == 128) st = 0;
}

int Crank::BundleReduce() {
    if (reduce_block <= 0 || choNBlk <= 0) return ParallelStepCore();
    return TiledElimination(tileBounds.data(), choNBlk, tileState.data(), true, true);
}

// Returns 0 if a block could not be inverted, before the reduced system is touched, and 1
// otherwise. The direct terms must already be in reducedMatrix and reducedRhs, as each stage only
// subtracts.
int Crank::TiledElimination(const int32_t* bounds, int allTiles, uint8_t* states, bool pooled, bool timed) {
    const int threads = PoolThreads();
    // Without scratch for every worker of this pool the items run here; the
    // result is the same.
    pooled = pooled && task_server && threads > 0 && nscratch >= threads;
    const int parts = std::max(1, pooled ? threads : 1);
    timed = timed && want_timing;
    if (timed) reduceTimer.Start();
    auto mark = [&](const char* label) {
        if (timed) TimingEntry(reduceTimer.ReadAndReset() * 1000.0, label);
    };
    if (timed) TimingEntry(reduce_block, "RedBkSz");

    InvertBunTask invert(this);
    RunOnPool(&invert, nblk, Slice(nblk, 4 * parts), pooled);
    // The later stages read the inverses and scaled couplings of all blocks, so the inversion has
    // to finish, and succeed, first.
    if (invert.failed.load()) return 0;
    mark("InvP1");

    DPortionTask dpart(this, bounds, allTiles, states);
    const int npairs = static_cast<int>(dpart.pairs.size());
    RunOnPool(&dpart, npairs, Slice(npairs, 16 * parts), pooled);
    if (timed) {
        TimingEntry(npairs, "NItems");
        TimingEntry(dpart.ZeroItems(), "N0blks");
    }
    mark("Dpart");

    // The L rows and the right-hand side are summed tile by tile in place:
    // nothing to clear or to combine afterwards.
    const int items = dpart.tiles + (tLcol > 0 ? 1 : 0);
    mark("Lzero");
    if (tLcol > 0) {
        LPortionTask lpart(this, bounds, dpart.tiles);
        RunOnPool(&lpart, items, 1, pooled);
    }
    // The marks are set even when a stage has nothing to do, which keeps the number of log columns
    // constant and the heading from being repeated.
    mark("Lpart");
    mark("Lcomb");
    mark("Szero");
    ReduceSTask sred(this, bounds, dpart.tiles);
    RunOnPool(&sred, items, 1, pooled);
    mark("Sred");
    mark("Scomb");
    return 1;
}
