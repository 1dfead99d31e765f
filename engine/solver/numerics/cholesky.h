#pragma once
// Cholesky factorisation A = L L' of symmetric positive-definite systems: a
// serial form with diagonal pivoting, a dense blocked form on the engine's
// thread pool (blocks of 48, permutation fixed up front by sorting the
// diagonal) and a block-sparse form with caller-given blocks and pattern.
// Only the lower triangle (column <= row) is read; L is written over it.

#include <atomic>
#include <cstdint>

#include "engine/platform/parallel_server.h"
#include "engine/solver/numerics/matrix.h"
#include "engine/solver/numerics/strident.h"

namespace densechol {
struct Kernels;
}

// Work storage that one solve keeps from call to call; it only grows.
class CholCache {
public:
    struct PivotRecord {
        double value;
        int32_t index;
    };
    // Empty, with one thread matrix per worker of the engine's pool.
    CholCache();
    ~CholCache();
    CholCache(const CholCache&) = delete;
    CholCache& operator=(const CholCache&) = delete;

    // Factor, perm and work for size n (reallocated when capacity < n).
    bool Reserve(int n);
    // At least `threads` thread matrices (a pool may have grown since).
    bool ReserveThreads(int threads);
    // Row scratch of 2n + 128 doubles per thread.
    double* RowScratch(int n, int threads);
    PivotRecord* PivotRecords(int n);
    // At least count doubles on a 64-byte boundary for the dense form's packed
    // block rows; the contents do not survive a growth.
    double* Packed(int64_t count);

    int32_t capacity = 0;
    double* factor = nullptr;
    int32_t* perm = nullptr;
    double* work = nullptr;
    Matrix* threadMats = nullptr;
    int32_t threadMatCount = 0;
    double* rowScratch = nullptr;
    int64_t rowScratchSize = 0;
    PivotRecord* pivots = nullptr;
    int32_t pivotCapacity = 0;
    double* packed = nullptr;
    int64_t packedSize = 0;
};

// Serial, diagonal pivoting (the largest remaining diagonal; the earlier wins
// ties). Returns n, or the position whose largest remaining diagonal was not
// positive. work: n doubles; perm (out): perm[i] is the input index at i.
int Cholesky(double* a, long stride, int n, double* work, int* perm);
// The same without pivoting: n, or the first position whose pivot was not positive.
int CholeskyNP(double* a, long stride, int n, double* work);
// Solves A x = b for P A P' = L L'; y is n doubles of scratch.
void CholesSubst(const double* L, long stride, int n, const int* perm, double* x, const double* b, double* y);
// dest = P source P' (lower triangles), P sorting the diagonal largest first
// (the smaller index first among equals). cache is required.
void CholPrePivot(double* dest, const double* source, long stride, int n, int* perm, CholCache* cache);
// Sort order of CholPrePivot: true when x goes before y.
bool CholPivCompare(const CholCache::PivotRecord& x, const CholCache::PivotRecord& y);
// Dense blocked factorisation on the pool, no pivoting: n on success, 0 when
// a diagonal block is not positive definite, -1 when cancelled.
int ChoPar(double* a, long stride, int n, double* work, CholCache* cache, const std::atomic<int>* cancel);
// The dense solve of Matrix::CholAxb's pooled form (pre-pivoting, blocked
// factorisation, substitution) whether or not there is a pool: without one
// its items run on the calling thread, so the result is the same bit for bit
// on any pool and on none. Result codes as the pooled CholAxb: 0, n on
// failure, n + 1 when cancelled.
int BlockedCholAxb(const Matrix& A, Matrix& x, const Matrix& b, Matrix* diag, CholCache* cache,
                   const std::atomic<int>* cancel);
// Block-sparse factorisation in place: block c covers rows start[c] to
// start[c + 1] - 1; pattern (B x B bytes) marks the blocks below the diagonal
// that may be non-zero and receives the fill-in. -1 on success, 999999 when
// cancelled, else the row of the first pivot that was not positive.
int FastChoPar(double* a, long stride, int n, int B, const int* start, unsigned char* pattern,
               CholCache* cache, const std::atomic<int>* cancel);

// What ChoPar's passes share beyond the strided matrix: every product there
// has the inner length of one full block, so each block row of the current
// block column is packed once (by the column pass) and M once (by whoever
// factors the diagonal block), and the products read the packed copies.
struct DensePacking {
    const densechol::Kernels* kernels;
    double* rows;    // densechol::kPackedDoubles per block row
    double* upperM;  // M, densechol::PackUpper
};

// Block rows below the current block column: L[r][k] = A[r][k] M, and the
// diagonal block A[r][r] -= L[r][k] L[r][k]' (lower triangle).
class CholColTask : public ParallelTask {
public:
    CholColTask(Strident a, const int* starts, int k, const int* rowList, Strident* panels, const Strident* M,
                Matrix* threadMats, const DensePacking* dense = nullptr, int listLength = 0)
        : a_(a),
          starts_(starts),
          k_(k),
          rowList_(rowList),
          panels_(panels),
          M_(M),
          threadMats_(threadMats),
          dense_(dense),
          listLength_(listLength) {}
    void Run(int first, int count, int slot) override;
    // The block-sparse form with a block column of exactly densechol::kBlock
    // columns: each row's L[r][k] is also packed at rows + r *
    // densechol::kPackedDoubles for the reduction pass (r's block at most
    // kBlock rows).
    void PackPanels(double* rows) { packedPanels_ = rows; }

private:
    Strident a_;
    const int* starts_;
    int k_;
    const int* rowList_;
    Strident* panels_;
    const Strident* M_;
    Matrix* threadMats_;
    const DensePacking* dense_;
    int listLength_;  // the dense form fetches the next item's blocks ahead
    double* packedPanels_ = nullptr;
};

class FastCholColTask : public CholColTask {
public:
    using CholColTask::CholColTask;
};

// Pairs of the reduction: (-1, c) factors diagonal block c and sets M; (j, l)
// updates A[j][l] -= L[j][k] L[l][k]'. Once the failure flag leaves its fine
// value no further pair is taken.
class CholRedTask : public ParallelTask {
public:
    struct Pair {
        int j, l;
    };
    CholRedTask(Strident a, const int* starts, const Pair* pairs, Strident* panels, Strident* M,
                std::atomic<int>* fail, bool rowOnFailure, const DensePacking* dense = nullptr,
                int listLength = 0)
        : a_(a),
          starts_(starts),
          pairs_(pairs),
          panels_(panels),
          M_(M),
          fail_(fail),
          rowOnFailure_(rowOnFailure),
          dense_(dense),
          listLength_(listLength) {}
    void Run(int first, int count, int slot) override;
    // The fine value of the failure flag.
    int Fine() const { return rowOnFailure_ ? -1 : 0; }
    // The block-sparse form: the panels of this block column packed by
    // CholColTask::PackPanels; listLength lets each item fetch the next
    // one's target block ahead.
    void UsePackedPanels(const double* rows, int listLength) {
        packedPanels_ = rows;
        listLength_ = listLength;
    }

private:
    Strident a_;
    const int* starts_;
    const Pair* pairs_;
    Strident* panels_;
    Strident* M_;
    std::atomic<int>* fail_;
    bool rowOnFailure_;
    const DensePacking* dense_;
    int listLength_;
    const double* packedPanels_ = nullptr;
};

class FastCholRedTask : public CholRedTask {
public:
    FastCholRedTask(Strident a, const int* starts, const Pair* pairs, Strident* panels, Strident* M,
                    std::atomic<int>* fail)
        : CholRedTask(a, starts, pairs, panels, M, fail, true) {}
};

class PrePivotTask : public ParallelTask {
public:
    PrePivotTask(double* dest, const double* source, long stride, int n, const int* perm, double* scratch,
                 int64_t perThread)
        : dest_(dest),
          source_(source),
          stride_(stride),
          n_(n),
          perm_(perm),
          scratch_(scratch),
          perThread_(perThread) {}
    void Run(int first, int count, int slot) override;

private:
    double* dest_;
    const double* source_;
    long stride_;
    int n_;
    const int* perm_;
    double* scratch_;
    int64_t perThread_;
};
