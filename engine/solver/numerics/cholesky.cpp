/*
 * Solves symmetric positive definite systems by Cholesky factorisation of the lower triangle,
 * serially or on the engine's pool. CholAxb and BlockedCholAxb factor a pivoted copy held in a
 * CholCache and finish in CholesSubst; FastCholAxb factors its own matrix in place, unpivoted,
 * skipping blocks its pattern marks empty. Both blocked drivers factor diagonal block 0, then
 * alternate two passes for block column k: CholColTask forms the panels below the diagonal and
 * updates the diagonal blocks, then CholRedTask updates the other blocks and factors diagonal
 * block k + 1. That order is essential, as a pass reads what the one before left in M and the
 * panels.
 */
#include "engine/solver/numerics/cholesky.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/platform/double_kernels.h"
#include "engine/solver/numerics/dense_chol_kernels.h"
#include "engine/solver/numerics/operand_check.h"

namespace {

int PoolThreads() { return task_server ? task_server->Threads() : 0; }

// Runs count items on the engine's pool, or inline with slot 0 when asked to
// or when the pool has no workers.
void RunItems(ParallelTask* task, int count, int chunk, bool pooled) {
    if (count <= 0) return;
    if (pooled && PoolThreads() > 0)
        task_server->Run(task, 0, count, chunk);
    else
        task->Run(0, count, 0);
}

template <class T>
bool Grow(T*& p, int64_t n) {
    // On failure p still owns its old memory, so the caller may go on using or freeing it. A
    // request for no elements asks for one, because realloc of zero bytes may return null and look
    // like a failure.
    void* q = std::realloc(p, sizeof(T) * static_cast<size_t>(n > 0 ? n : 1));
    if (!q) return false;
    p = static_cast<T*>(q);
    return true;
}

constexpr int kDenseBlock = densechol::kBlock;

// Asks for rows x cols doubles at p (row stride) in the second-level cache.
void PrefetchBlock(const double* p, int64_t stride, int rows, int cols) {
    // Steps of 8 doubles are 64 bytes, one cache line.
    for (int i = 0; i < rows; i++, p += stride)
        for (int j = 0; j < cols; j += 8) _mm_prefetch(reinterpret_cast<const char*>(p + j), _MM_HINT_T1);
}
// Pivot columns up to this many doubles (2 KB) live on the stack; wider blocks use a vector.
constexpr int kFixedScratch = 256;

// c -= lj ll' for panels of kDenseBlock columns, to the bit what
// Strident::MulTDec gives: every element of a whole 8-column panel is one
// running sum of unfused products from p = 0 on, then subtracted, which the
// AVX form of the packed tiles computes alike; the columns past the last
// whole panel are dot products, as there.
void PackedMulTDec(const Strident& c, const Strident& lj, const Strident& ll, const double* pj,
                   const double* pl) {
    // Rounds down to whole panels: 21 columns give 16 for the packed kernel and leave 5 for the
    // dot products.
    const int whole = static_cast<int>(c.cols) / densechol::kTileCols * densechol::kTileCols;
    if (whole > 0) densechol::Avx().mulTDec(c.data, c.stride, static_cast<int>(c.rows), whole, pj, pl);
    for (int64_t j = whole; j < c.cols; j++)
        for (int64_t i = 0; i < c.rows; i++)
            c.data[i * c.stride + j] -= vecdot(lj.data + i * lj.stride, ll.data + j * ll.stride, lj.cols);
}

}  // namespace

// --- CholCache ----------------------------------------------------------------------------

CholCache::CholCache() { ReserveThreads(PoolThreads()); }

// threadMats comes from new[] and the rest from the malloc family, so the two kinds of release
// must not be mixed.
CholCache::~CholCache() {
    std::free(factor);
    std::free(perm);
    std::free(work);
    delete[] threadMats;
    std::free(rowScratch);
    std::free(pivots);
    std::free(packed);
}

// capacity is raised after all three arrays have grown. If one fails, the others are merely larger
// than recorded and the next call tries again.
bool CholCache::Reserve(int n) {
    if (capacity >= n && factor && perm && work) return true;
    if (!Grow(factor, static_cast<int64_t>(n) * n) || !Grow(perm, n) || !Grow(work, n)) return false;
    capacity = n;
    return true;
}

// The new matrices are made before the old ones go, so a failure leaves the cache usable. Growth
// does not carry contents over, and pointers taken from threadMats earlier become stale.
bool CholCache::ReserveThreads(int threads) {
    if (threads <= threadMatCount) return true;
    Matrix* mats = new (std::nothrow) Matrix[threads];
    if (!mats) return false;
    delete[] threadMats;
    threadMats = mats;
    threadMatCount = threads;
    return true;
}

// A thread gets 2n + 128 doubles, the same spacing CholPrePivot passes to PrePivotTask; change
// both together. For n = 100 and 4 threads that is 328 * 4 = 1312.
double* CholCache::RowScratch(int n, int threads) {
    const int64_t need = (2 * static_cast<int64_t>(n) + 128) * (threads > 0 ? threads : 1);
    if (rowScratchSize < need) {
        if (!Grow(rowScratch, need)) return nullptr;
        rowScratchSize = need;
    }
    return rowScratch;
}

// Contents are lost on growth, since the old block is freed first. packedSize drops to 0 before
// the allocation, so a failure cannot leave a size recorded for memory that is gone.
double* CholCache::Packed(int64_t count) {
    if (packedSize < count) {
        std::free(packed);
        packedSize = 0;
        // aligned_alloc wants a size that is a multiple of the alignment: 9 doubles are 72 bytes
        // and become 128.
        const size_t bytes = (sizeof(double) * static_cast<size_t>(count) + 63) / 64 * 64;
        packed = static_cast<double*>(std::aligned_alloc(64, bytes));
        if (!packed) return nullptr;
        packedSize = count;
    }
    return packed;
}

CholCache::PivotRecord* CholCache::PivotRecords(int n) {
    if (pivotCapacity < n) {
        if (!Grow(pivots, n)) return nullptr;
        pivotCapacity = n;
    }
    return pivots;
}

// --- Serial factorisations ----------------------------------------------------------------

namespace {

// Column i of L from a positive pivot, then the rank-one update of every row
// below up to its diagonal, using the column values already computed (work).
inline void EliminateColumn(double* a, long stride, int n, int i, double* work) {
    auto A = [&](long r, long c) -> double& { return a[r * stride + c]; };
    // The caller has checked that this pivot is positive; the square root and the division below
    // depend on it. For the lower triangle 4; 2, 5 the column becomes 2, 1 and the next diagonal 5
    // - 1 * 1 = 4.
    const double d = std::sqrt(A(i, i));
    A(i, i) = d;
    work[i] = d;
    const double inv = 1 / d;
    for (int k = i + 1; k < n; k++) {
        const double l = inv * A(k, i);
        A(k, i) = l;
        work[k] = l;
        // The k - i elements run from column i + 1 through the diagonal of row k, so work[k] must
        // be stored before this call.
        vecscladd(&A(k, i + 1), -l, work + i + 1, k - i);
    }
}

}  // namespace

// Takes the largest remaining diagonal as the next pivot. Returns n on success, otherwise the
// number of columns finished before no positive pivot was left. perm[i] is the original index now
// at position i. The strict upper triangle is neither read nor written.
int Cholesky(double* a, long stride, int n, double* work, int* perm) {
    auto A = [&](long r, long c) -> double& { return a[r * stride + c]; };
    for (int i = 0; i < n; i++) perm[i] = i;
    for (int i = 0; i < n; i++) {
        int p = i;
        for (int k = i + 1; k < n; k++)
            if (A(k, k) > A(p, p)) p = k;
        // Written as a negated test so that a NaN pivot also ends the factorisation.
        if (!(A(p, p) > 0)) return i;
        if (p != i) {
            // Symmetric interchange of positions i and p within the lower triangle.
            for (int k = 0; k < i; k++) std::swap(A(i, k), A(p, k));
            std::swap(A(i, i), A(p, p));
            // With i = 1 and p = 3 this swaps A(2,1) with A(3,2). A(3,1) is its own mirror image
            // under the interchange, so the loop stops short of it.
            for (int k = i + 1; k < p; k++) std::swap(A(k, i), A(p, k));
            for (int k = p + 1; k < n; k++) std::swap(A(k, i), A(k, p));
            std::swap(perm[i], perm[p]);
        }
        EliminateColumn(a, stride, n, i, work);
    }
    return n;
}

// Keeps the given order, as the blocked passes need: a swap inside one diagonal block would not be
// matched in the panels beside it. The return value means the same as for Cholesky.
int CholeskyNP(double* a, long stride, int n, double* work) {
    auto A = [&](long r, long c) -> double& { return a[r * stride + c]; };
    for (int i = 0; i < n; i++) {
        if (!(A(i, i) > 0)) return i;
        EliminateColumn(a, stride, n, i, work);
    }
    return n;
}

// Solves L y = Pb, then L'z = y in the same array, and undoes the permutation last. x is written
// only in the final loop, so it may share storage with b; y is working space and may not.
void CholesSubst(const double* L, long stride, int n, const int* perm, double* x, const double* b,
                 double* y) {
    for (int i = 0; i < n; i++) {
        double* row = const_cast<double*>(L + i * stride);
        y[i] = (b[perm[i]] - vecdot(row, y, i)) * (1 / row[i]);
    }
    for (int i = n - 1; i >= 0; i--) {
        double* row = const_cast<double*>(L + i * stride);
        y[i] = y[i] / row[i];
        // Row i of L is column i of its transpose, so its multiple is taken off the entries still
        // to be solved. This reads L along contiguous rows in both directions.
        vecscladd(y, -y[i], row, i);
    }
    for (int j = 0; j < n; j++) x[perm[j]] = y[j];
}

// --- Pre-pivoting ------------------------------------------------------------------------

bool CholPivCompare(const CholCache::PivotRecord& x, const CholCache::PivotRecord& y) {
    // A NaN compares unordered with everything, which std::sort may not be
    // given (it is no strict weak ordering): NaN goes last, by index, as a
    // pivot that can never be taken.
    const bool xNaN = std::isnan(x.value), yNaN = std::isnan(y.value);
    if (xNaN || yNaN) return xNaN != yNaN ? yNaN : x.index < y.index;
    if (x.value != y.value) return x.value > y.value;
    return x.index < y.index;
}

void PrePivotTask::Run(int first, int count, int slot) {
    // A slot has its own scratch row, so workers running at the same time do not overwrite each
    // other's.
    double* scratch = scratch_ + slot * perThread_;
    // Longest rows first: item first maps to the last row.
    for (int k = n_ - first - count; k < n_ - first; k++) {
        // Position k receives original row p; picking scratch in perm_ order then permutes the
        // columns. Just the first k + 1 entries are written, the lower triangle of dest, which
        // must not overlap source.
        const int p = perm_[k];
        // The whole symmetric row p, read from the lower triangle.
        for (int q = 0; q < n_; q++)
            scratch[q] = q <= p ? source_[p * stride_ + q] : source_[q * stride_ + p];
        double* out = dest_ + k * stride_;
        for (int j = 0; j <= k; j++) out[j] = scratch[perm_[j]];
    }
}

// The blocked factorisation does not interchange rows as it goes, so the order is fixed beforehand
// from the original diagonal, largest first. Diagonals 2, 9, 4 give perm = 1, 2, 0. Unlike
// Cholesky, it does not look at the diagonal again after updates.
void CholPrePivot(double* dest, const double* source, long stride, int n, int* perm, CholCache* cache) {
    CholCache::PivotRecord* rec = cache->PivotRecords(n);
    const int threads = std::max(PoolThreads(), 1);
    double* scratch = cache->RowScratch(n, threads);
    if (!rec || !scratch) {
        // Out of memory: leave the order as it is rather than fail the solve.
        for (int i = 0; i < n; i++) perm[i] = i;
        for (int k = 0; k < n; k++)
            std::memcpy(dest + k * stride, source + k * stride, sizeof(double) * (k + 1));
        return;
    }
    for (int i = 0; i < n; i++) rec[i] = {source[i * stride + i], i};
    std::sort(rec, rec + n, CholPivCompare);
    for (int k = 0; k < n; k++) perm[k] = rec[k].index;
    PrePivotTask task(dest, source, stride, n, perm, scratch, 2 * static_cast<int64_t>(n) + 128);
    RunItems(&task, n, 32, true);
}

// --- Blocked passes -----------------------------------------------------------------------

void CholColTask::Run(int first, int count, int slot) {
    const int c0 = starts_[k_], nc = starts_[k_ + 1] - c0;
    // The slot's matrix is overwritten by the next item, so a result formed in it must reach the
    // block of a_ first.
    Matrix& t = threadMats_[slot];
    if (dense_) {
        // Block column k is a full block here: only the last block is short,
        // and it has no rows below it.
        t.DimAtLeast(densechol::kLeftDoubles, 1);
        for (int item = first; item < first + count; item++) {
            const int r = rowList_[item];
            const int r0 = starts_[r], nr = starts_[r + 1] - r0;
            // The blocks of this row were last touched a whole pass ago; the
            // next item's are fetched while this one computes (into this
            // processor's cache, or at least the shared one when another
            // worker takes it).
            if (item + 1 < listLength_) {
                const int q0 = starts_[rowList_[item + 1]], nq = starts_[rowList_[item + 1] + 1] - q0;
                PrefetchBlock(&a_(q0, c0), a_.stride, nq, nc);
                PrefetchBlock(&a_(q0, q0), a_.stride, nq, nq);
            }
            Strident Ark(a_, r0, c0, nr, nc);
            // The product is written over Ark, so its old contents are packed into t first.
            densechol::PackLeft(Ark.data, Ark.stride, nr, t.data);
            dense_->kernels->mulUT(Ark.data, Ark.stride, nr, t.data, dense_->upperM);
            panels_[r].Clone(Ark);
            // One packed slot per block row, reused for each block column: the reduction pass of
            // the same k must read it before the next column pass overwrites it.
            double* packed = dense_->rows + r * densechol::kPackedDoubles;
            densechol::Pack(Ark.data, Ark.stride, nr, packed);
            Strident Arr(a_, r0, r0, nr, nr);
            dense_->kernels->mulTDecLower(Arr.data, Arr.stride, nr, packed);
        }
        return;
    }
    for (int item = first; item < first + count; item++) {
        const int r = rowList_[item];
        const int r0 = starts_[r], nr = starts_[r + 1] - r0;
        t.DimAtLeast(nr, nc);
        Strident T(t.data, nr, nc, nc);
        Strident Ark(a_, r0, c0, nr, nc);
        // M_ holds the inverse transpose of the factored diagonal block, so this product replaces
        // a triangular solve and gives the panel of L.
        T.MulUT(Ark, *M_);
        Ark = T;
        panels_[r].Clone(Ark);
        if (packedPanels_)
            densechol::Pack(Ark.data, Ark.stride, nr, packedPanels_ + r * densechol::kPackedDoubles);
        Strident Arr(a_, r0, r0, nr, nr);
        // An item changes just its own row's panel and diagonal block, so items need no locks.
        // After this pass diagonal block k + 1 has received its last update and is ready to be
        // factored.
        Arr.MulTDecSymLT(Ark, Ark);
    }
}

void CholRedTask::Run(int first, int count, int) {
    const int fine = Fine();
    for (int item = first; item < first + count; item++) {
        // An early way out once another item has failed. Relaxed order is enough, as the drivers
        // read the result after the run has ended.
        if (fail_->load(std::memory_order_relaxed) != fine) return;
        const Pair& p = pairs_[item];
        // A negative j marks the item that factors the next diagonal block. It may run beside the
        // updates because they read the panels and not M_, which this item overwrites for the next
        // column pass.
        if (p.j < 0) {
            const int c = p.l, c0 = starts_[c], nc = starts_[c + 1] - c0;
            double fixed[kFixedScratch];
            std::vector<double> heap;
            double* work = fixed;
            if (nc > kFixedScratch) {
                heap.resize(nc);
                work = heap.data();
            }
            Strident Acc(a_, c0, c0, nc, nc);
            const int done = CholeskyNP(Acc.data, Acc.stride, nc, work);
            if (done != nc) {
                // FastChoPar wants the column: a block starting at 48 that stops after 5 columns
                // stores 53. ChoPar needs just a flag.
                fail_->store(rowOnFailure_ ? c0 + done : 1);
                return;
            }
            M_->rows = M_->cols = nc;
            M_->InvLT2UT(Acc);
            if (dense_) densechol::PackUpper(M_->data, M_->stride, nc, dense_->upperM);
        } else {
            const int j0 = starts_[p.j], nj = starts_[p.j + 1] - j0;
            const int l0 = starts_[p.l], nl = starts_[p.l + 1] - l0;
            // Subtracts panel j times the transpose of panel l. One item owns one block, and the
            // panels are only read here.
            Strident Ajl(a_, j0, l0, nj, nl);
            if ((dense_ || packedPanels_) && item + 1 < listLength_ && pairs_[item + 1].j >= 0) {
                const Pair& q = pairs_[item + 1];
                PrefetchBlock(&a_(starts_[q.j], starts_[q.l]), a_.stride, starts_[q.j + 1] - starts_[q.j],
                              starts_[q.l + 1] - starts_[q.l]);
            }
            if (dense_)
                dense_->kernels->mulTDec(Ajl.data, Ajl.stride, nj, nl,
                                         dense_->rows + p.j * densechol::kPackedDoubles,
                                         dense_->rows + p.l * densechol::kPackedDoubles);
            else if (packedPanels_)
                PackedMulTDec(Ajl, panels_[p.j], panels_[p.l],
                              packedPanels_ + p.j * densechol::kPackedDoubles,
                              packedPanels_ + p.l * densechol::kPackedDoubles);
            else
                Ajl.MulTDec(panels_[p.j], panels_[p.l]);
        }
    }
}

namespace {

// What ChoPar and FastChoPar share: the panels, M, the thread matrices and
// the factor of diagonal block 0.
struct BlockedRun {
    Strident a;
    // Borrowed from the caller: blocks + 1 entries, with block c covering starts[c] up to but not
    // including starts[c + 1].
    const int* starts;
    int blocks;
    std::vector<Strident> panels;
    Matrix mStore;
    Strident M;
    std::vector<Matrix> ownMats;
    Matrix* mats = nullptr;
    // The dense form's packing (ChoPar only; FastChoPar's blocks vary).
    DensePacking densePacking{};
    const DensePacking* dense = nullptr;
    std::unique_ptr<double, decltype(&std::free)> ownPacked{nullptr, &std::free};

    BlockedRun(double* data, long stride, int n, const int* s, int b, CholCache* cache)
        : a(data, n, n, stride), starts(s), blocks(b), panels(b) {
        // M is sized for the widest block, so the passes can set its rows and cols for each block
        // without allocating while workers run.
        int widest = 0;
        for (int c = 0; c < b; c++) widest = std::max(widest, s[c + 1] - s[c]);
        mStore.Dim(widest, widest);
        M.Clone(Strident(mStore.data, widest, widest, widest));
        const int threads = std::max(PoolThreads(), 1);
        if (cache && cache->ReserveThreads(threads)) {
            mats = cache->threadMats;
        } else {
            ownMats.resize(threads);
            mats = ownMats.data();
        }
    }

    // Packed storage for the dense form; false when there is no memory for it.
    bool UseDensePacking(CholCache* cache) {
        // The packed form of M comes first, kRightDoubles long, followed by one slot per block
        // row.
        const int64_t count =
            static_cast<int64_t>(blocks) * densechol::kPackedDoubles + densechol::kRightDoubles;
        double* p = cache ? cache->Packed(count) : nullptr;
        if (!p) {
            const size_t bytes = (sizeof(double) * static_cast<size_t>(count) + 63) / 64 * 64;
            ownPacked.reset(static_cast<double*>(std::aligned_alloc(64, bytes)));
            p = ownPacked.get();
        }
        if (!p) return false;
        densePacking = {&densechol::ForThisProcessor(), p + densechol::kRightDoubles, p};
        dense = &densePacking;
        return true;
    }

    // Factors diagonal block 0 and sets M; returns the columns factored.
    int FirstBlock() {
        // When dense packing is wanted it must be set up before this call, otherwise M is not
        // packed for the first column pass. On failure M is left unset.
        const int n0 = starts[1] - starts[0];
        double fixed[kFixedScratch];
        std::vector<double> heap;
        double* work = fixed;
        if (n0 > kFixedScratch) {
            heap.resize(n0);
            work = heap.data();
        }
        Strident A00(a, starts[0], starts[0], n0, n0);
        const int done = CholeskyNP(A00.data, A00.stride, n0, work);
        if (done == n0) {
            M.rows = M.cols = n0;
            M.InvLT2UT(A00);
            if (dense) densechol::PackUpper(M.data, M.stride, n0, dense->upperM);
        }
        return done;
    }
};

}  // namespace

// Returns n on success, -1 when cancelled, and 0 for a bad pivot or lack of memory. The blocks are
// kDenseBlock wide, with a shorter last one when n does not divide evenly.
int ChoPar(double* a, long stride, int n, double*, CholCache* cache, const std::atomic<int>* cancel) {
    if (n <= 0) return 0;
    const int nb = (n + kDenseBlock - 1) / kDenseBlock;
    std::vector<int> starts(nb + 1);
    for (int c = 0; c < nb; c++) starts[c] = c * kDenseBlock;
    starts[nb] = n;
    BlockedRun run(a, stride, n, starts.data(), nb, cache);
    if (!run.mStore.data || !run.UseDensePacking(cache)) return 0;
    std::vector<CholRedTask::Pair> pairs;
    pairs.reserve(static_cast<size_t>(nb) * (nb + 1) / 2);
    std::vector<int> rowList(nb);
    if (run.FirstBlock() != starts[1]) return 0;
    std::atomic<int> fail{0};
    for (int k = 0; k < nb; k++) {
        // Polled once per block column, so a cancel takes effect after the passes in progress.
        if (cancel && *cancel) return -1;
        const int below = nb - k - 1;
        for (int i = 0; i < below; i++) rowList[i] = k + 1 + i;
        CholColTask col(run.a, starts.data(), k, rowList.data(), run.panels.data(), &run.M, run.mats,
                        run.dense, below);
        RunItems(&col, below, 1, true);
        pairs.clear();
        if (k + 1 < nb) pairs.push_back({-1, k + 1});
        // Blocks with j == l are left out because the column pass has already updated them. With
        // nb = 4 and k = 0 the list is {-1,1}, {2,1}, {3,1}, {3,2}.
        for (int j = k + 2; j < nb; j++)
            for (int l = k + 1; l < j; l++) pairs.push_back({j, l});
        CholRedTask red(run.a, starts.data(), pairs.data(), run.panels.data(), &run.M, &fail, false,
                        run.dense, static_cast<int>(pairs.size()));
        RunItems(&red, static_cast<int>(pairs.size()), 1, true);
        if (fail.load() != 0) return 0;
    }
    return n;
}

// Returns -1 on success, the column where the pivot failed, or 999999 when cancelled. pattern is a
// B by B map by rows, nonzero for an occupied block, and it is changed here as fill-in appears.
int FastChoPar(double* a, long stride, int n, int B, const int* start, unsigned char* pattern,
               CholCache* cache, const std::atomic<int>* cancel) {
    if (n <= 0 || B <= 0) return -1;
    BlockedRun run(a, stride, n, start, B, cache);
    if (!run.mStore.data) return start[0];
    std::vector<CholRedTask::Pair> pairs;
    pairs.reserve(static_cast<size_t>(B) * (B + 1) / 2 + 2);
    std::vector<int> rowList;
    rowList.reserve(B);
    const int first = run.FirstBlock();
    if (first != start[1] - start[0]) return start[0] + first;
    const int threads = PoolThreads();
    // About eight chunks per thread.
    auto chunkFor = [&](int count) {
        // Rounds up: 100 items on 4 threads give (100 + 31) / 32 = 4 items to a chunk, hence 25
        // chunks.
        return threads > 0 ? (count + 8 * threads - 1) / (8 * threads) : count;
    };
    // Block columns of exactly one dense block's width over rows of at most
    // that many rows (the tiles of a reduced bundle system) have their panels
    // packed once, instead of each product re-reading them from the matrix.
    // Without memory for it every product reads the matrix.
    bool anyDense = false;
    for (int c = 0; c < B; c++) anyDense = anyDense || start[c + 1] - start[c] == kDenseBlock;
    const int64_t packedCount = static_cast<int64_t>(B) * densechol::kPackedDoubles;
    double* packed = anyDense && cache ? cache->Packed(packedCount) : nullptr;
    std::unique_ptr<double, decltype(&std::free)> ownPacked{nullptr, &std::free};
    if (anyDense && !packed) {
        ownPacked.reset(static_cast<double*>(
            std::aligned_alloc(64, (sizeof(double) * static_cast<size_t>(packedCount) + 63) / 64 * 64)));
        packed = ownPacked.get();
    }
    std::atomic<int> fail{-1};
    for (int k = 0; k < B; k++) {
        if (cancel && *cancel) return 999999;
        rowList.clear();
        // One oversized row turns packing off for the whole block column, since a packed slot has
        // room for kDenseBlock rows at most.
        bool packable = packed && start[k + 1] - start[k] == kDenseBlock;
        for (int r = k + 1; r < B; r++)
            if (pattern[r * B + k]) {
                rowList.push_back(r);
                packable = packable && start[r + 1] - start[r] <= kDenseBlock;
            }
        const int rowsBelow = static_cast<int>(rowList.size());
        FastCholColTask col(run.a, start, k, rowList.data(), run.panels.data(), &run.M, run.mats);
        if (packable) col.PackPanels(packed);
        RunItems(&col, rowsBelow, chunkFor(rowsBelow), rowsBelow > 1);
        pairs.clear();
        // Listed whatever the pattern says: the next diagonal block must be factored even if
        // nothing in column k touches it.
        if (k + 1 < B) pairs.push_back({-1, k + 1});
        for (int m = k + 2; m < B; m++) {
            if (!pattern[m * B + k]) continue;
            for (int u = k + 1; u < m; u++) {
                if (!pattern[u * B + k]) continue;
                pairs.push_back({m, u});
                // Two occupied blocks in column k make their product block occupied. With B = 4,
                // rows 2 and 3 both present in column 0 set pattern[14], so row 3 takes part when
                // k reaches 2.
                pattern[m * B + u] = 1;
            }
        }
        const int items = static_cast<int>(pairs.size());
        FastCholRedTask red(run.a, start, pairs.data(), run.panels.data(), &run.M, &fail);
        if (packable) red.UsePackedPanels(packed, items);
        RunItems(&red, items, chunkFor(items), items > 1);
        const int failed = fail.load();
        if (failed != -1) return failed;
        if (k + 1 == B) return -1;
    }
    return -1;
}

// --- Matrix entry points ------------------------------------------------------------------

int BlockedCholAxb(const Matrix& A, Matrix& x, const Matrix& b, Matrix* diag, CholCache* cache,
                   const std::atomic<int>* cancel) {
    const int n = static_cast<int>(A.rows);
    if (n <= 0) return 0;
    if (!OperandsFit(A.cols == A.rows && Holds(A, A.rows * A.cols) && Holds(x, n) && Holds(b, n), "CholAxb"))
        return n;
    CholCache local;
    CholCache* work = cache ? cache : &local;
    if (!work->Reserve(n)) return n;
    // A is only read; the permuted copy in factor is what gets overwritten, so the caller can
    // still use A after a failure.
    CholPrePivot(work->factor, A.data, n, n, work->perm, work);
    const int value = ChoPar(work->factor, n, n, work->work, work, cancel);
    if (value == n) {
        CholesSubst(work->factor, n, n, work->perm, x.data, b.data, work->work);
        if (diag) {
            // The diagonal comes out in pivot order: entry i belongs to original column perm[i].
            diag->Dim(A.cols, 1);
            for (int i = 0; i < n && diag->data; i++)
                diag->data[i] = work->factor[static_cast<int64_t>(i) * n + i];
        }
    }
    // 0 on success, n on failure and n + 1 when cancelled, as ChoPar then returns -1.
    return n - value;
}

int Matrix::CholAxb(Matrix& x, const Matrix& b, double, Matrix* diag, CholCache* cache,
                    const std::atomic<int>* cancel) const {
    const int n = static_cast<int>(rows);
    if (n <= 0) return 0;
    if (!OperandsFit(cols == rows && Holds(*this, rows * cols) && Holds(x, n) && Holds(b, n), "CholAxb"))
        return n;
    // The pooled and serial routes pivot differently, so their results can differ in the last
    // bits. The serial one does not poll cancel.
    if (PoolThreads() > 0) return BlockedCholAxb(*this, x, b, diag, cache, cancel);
    CholCache local;
    CholCache* work = cache ? cache : &local;
    if (!work->Reserve(n)) return n;
    std::memcpy(work->factor, data, sizeof(double) * n * n);
    const int value = Cholesky(work->factor, n, n, work->work, work->perm);
    if (value == n) {
        CholesSubst(work->factor, n, n, work->perm, x.data, b.data, work->work);
        if (diag) {
            diag->Dim(cols, 1);
            for (int i = 0; i < n && diag->data; i++)
                diag->data[i] = work->factor[static_cast<int64_t>(i) * n + i];
        }
    }
    // Counts the columns left unfactored: n = 10 stopping at column 7 returns 3.
    return n - value;
}

// Overwrites this matrix with its factor, so a retry needs a refilled one. Returns -1 on success,
// a failing column from 0 up, or 999999 when cancelled; an empty system or operands that do not
// fit return 0.
int Matrix::FastCholAxb(Matrix& x, const Matrix& b, int B, const int* starts, unsigned char* pattern, double,
                        Matrix* diag, CholCache* cache, const std::atomic<int>* cancel) {
    const int n = static_cast<int>(rows);
    if (n <= 0) return 0;
    bool ok = cols == rows && Holds(*this, rows * cols) && Holds(x, n) && Holds(b, n) && B > 0 && starts &&
              pattern && starts[0] == 0 && starts[B] == n;
    // Block starts must rise strictly from 0 to n, so an empty block is refused.
    for (int c = 0; ok && c < B; c++) ok = starts[c] < starts[c + 1];
    if (!OperandsFit(ok, "FastCholAxb")) return 0;
    const int value = FastChoPar(data, cols, n, B, starts, pattern, cache, cancel);
    if (cancel && *cancel) return 999999;
    if (value >= 0) return value;
    if (diag) diag->Dim(cols, 1);
    // diag is optional output: without memory for it the solve carries on.
    if (diag && !diag->data) diag = nullptr;
    double* X = x.data;
    for (int j = 0; j < n; j++) {
        double* row = data + static_cast<int64_t>(j) * cols;
        // No permutation applies here, so the forward pass writes straight into X, reading
        // b.data[j] just before X[j] is stored.
        X[j] = (b.data[j] - vecdot(row, X, j)) * (1 / row[j]);
    }
    for (int i = n - 1; i >= 0; i--) {
        double* row = data + static_cast<int64_t>(i) * cols;
        X[i] = X[i] / row[i];
        if (diag) diag->data[i] = row[i];
        // Removes X[i] from the earlier unknowns by way of row i, the same row-wise backward pass
        // as in CholesSubst.
        vecscladd(X, -X[i], row, i);
    }
    return value;
}
