#pragma once
// Neighborhood: a uniform grid over the normalised image plane of one shot
// holding points with a blip type and an object, answering queries for the K
// nearest compatible points within a radius. Distances are in half image
// widths, the vertical difference divided by the image aspect.
//
// Cells are 8 pixels (12 from 1000 pixels of width up). An image narrower or
// lower than one cell gives an empty grid: points are kept as entries but no
// search finds anything. NeighborCache keeps the storage of one neighbourhood
// for the next, so a per-thread worker allocates only on its first frame.
//
// Use: construct, Add every point, then any number of Nearest queries; last
// Take into the cache, or destroy. One thread per instance.

#include <cstdint>

#include "engine/autotrack/blip.h"

// One point: its position, and its type (low 16 bits) and object (high 16 bits).
struct NeighborEntry {
    float u, v;
    int32_t typeObj;
};

// Entry indices of one cell in insertion order: the spilled ones, then the
// inline block. The block is flushed to the spill array whenever the count
// reaches a multiple of four.
struct NeighborCell {
    int32_t block[4];
    int32_t count;    // total
    int32_t spilled;  // held in spill
    int32_t* spill;
    int32_t spillCapacity;
};

// The cells of a grid that hold entries, so that the next neighbourhood on
// the grid empties those instead of every cell. A count below 0: not known
// (no memory to note one), every cell is emptied.
struct NeighborCellsUsed {
    int32_t* at = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
};

// Reusable storage of one neighbourhood. A cache serves one grid size; a
// neighbourhood of another size leaves its cells alone and makes its own.
class NeighborCache {
public:
    NeighborCache() = default;
    ~NeighborCache();
    NeighborCache(const NeighborCache&) = delete;
    NeighborCache& operator=(const NeighborCache&) = delete;

    NeighborCell* cells = nullptr;
    int32_t cellCount = 0;
    NeighborCellsUsed used;  // of cells
    NeighborEntry* entries = nullptr;
    int32_t entriesCapacity = 0;
};

// Frees the spill arrays and the cells.
void FreeNeighborCells(NeighborCell* cells, int count);

// The largest cell count any CheckStats has seen (a statistic only).
extern int max_checkstats_count;

// 1 when blips of the two types may be matched: equal types, or two corner
// blips (bit 13) whose two 5-bit edge directions are each equal or one step
// apart, cyclically modulo 32.
int BlipTypeMatch(int type1, int type2);

class Neighborhood {
public:
    // Reserves count entries; width and height in pixels; aspect is the
    // image aspect (width over height). With a cache, its storage is reused.
    Neighborhood(int count, int width, int height, double aspect, NeighborCache* cache);
    ~Neighborhood();
    Neighborhood(const Neighborhood&) = delete;
    Neighborhood& operator=(const Neighborhood&) = delete;

    // Appends entry number Count(); a position outside the image is kept but
    // filed in no cell, so no search finds it.
    void Add(int type, int obj, const FPoint& position);
    // Up to K entries nearest to point within radius, nearest first: their
    // indices and distances. Type -1 accepts every type (BlipTypeMatch
    // otherwise); obj must equal the entry's. Among equal distances the entry
    // examined first stays ahead. Returns the number found.
    int Nearest(double radius, int type, int obj, const FPoint& point, int* indices, double* distances,
                int K);
    // Offers the entries of cell (col, row) to the query under way.
    void Examine(int col, int row);
    // Hands the cells and entries to cache (its old entries are freed first).
    void Take(NeighborCache* cache);
    // Raises max_checkstats_count to the largest cell count of the grid.
    void CheckStats();

    int Count() const { return count_; }
    int Columns() const { return nx_; }
    int Rows() const { return ny_; }
    const NeighborEntry& Entry(int i) const { return entries_[i]; }

private:
    void File(int index, int col, int row);
    void ExamineCell(int col, int row);
    void Offer(int index);
    // ExamineCell of the cells that hold entries along row, columns a to b
    // (a <= b), rightward or leftward; along column col, rows a to b,
    // downward or upward.
    void ExamineRowRight(int64_t row, int64_t a, int64_t b);
    void ExamineRowLeft(int64_t row, int64_t a, int64_t b);
    void ExamineColumnDown(int64_t col, int64_t a, int64_t b);
    void ExamineColumnUp(int64_t col, int64_t a, int64_t b);

    NeighborEntry* entries_ = nullptr;
    int count_ = 0;
    int capacity_ = 0;
    double aspect_ = 1, invAspect_ = 1;
    int nx_ = 0, ny_ = 0;
    double invNx_ = 0, invNy_ = 0;
    NeighborCell* cells_ = nullptr;
    bool ownsCells_ = true;
    // A bit a cell, set while it holds entries: by rows, rowWords_ words a
    // row, then by columns, columnWords_ words a column. A search's rings
    // pass over the empty cells (most of them) without touching them.
    uint64_t* occupied_ = nullptr;
    uint64_t* byColumn_ = nullptr;
    int rowWords_ = 0, columnWords_ = 0;
    // The cells holding entries: the cache's list while its cells are used.
    NeighborCellsUsed ownUsed_;
    NeighborCellsUsed* used_ = &ownUsed_;

    // The query under way.
    float qu_ = 0, qv_ = 0;
    int qType_ = -1;
    bool testType_ = false;
    int qObj_ = -1;
    int k_ = 0;
    int* resIndex_ = nullptr;
    double* resDist_ = nullptr;  // squared while the query runs
    int found_ = 0;
    double radius_ = 0, bound_ = 0;
};
