#include "engine/autotrack/neighborhood.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/platform/memhooks.h"

int max_checkstats_count = 0;

namespace {

// Positions far outside the grid are pulled in to this many cells, which
// keeps ring arithmetic in range and changes no result.
constexpr double kFarCells = 1 << 28;

// Cell coordinate of a grid position (cells * (p + 1) / 2): the floor, so a
// point just beyond the left or top edge lies in no cell; NaN reads as far.
int64_t CellOf(double pos) {
    if (!(pos > -kFarCells)) return -int64_t(kFarCells);
    if (pos > kFarCells) return int64_t(kFarCells);
    return int64_t(std::floor(pos));
}

}  // namespace

void FreeNeighborCells(NeighborCell* cells, int count) {
    if (!cells) return;
    for (int i = 0; i < count; i++) std::free(cells[i].spill);
    std::free(cells);
}

NeighborCache::~NeighborCache() {
    FreeNeighborCells(cells, cellCount);
    std::free(used.at);
    std::free(entries);
}

namespace {

inline int TypesMatch(int t1, int t2) {
    if (t1 == t2) return 1;
    if ((t1 & 0x2000) && (t2 & 0x2000))
        return (((t1 >> 5) - (t2 >> 5) + 1) & 31) <= 2 && ((t1 - t2 + 1) & 31) <= 2 ? 1 : 0;
    return 0;
}

}  // namespace

int BlipTypeMatch(int t1, int t2) { return TypesMatch(t1, t2); }

Neighborhood::Neighborhood(int count, int width, int height, double aspect, NeighborCache* cache) {
    if (count < 0) count = 0;
    if (cache) {
        entries_ = cache->entries;
        capacity_ = cache->entriesCapacity;
        cache->entries = nullptr;
        cache->entriesCapacity = 0;
    }
    if (count > capacity_) {
        auto* grown = static_cast<NeighborEntry*>(myRealloc(entries_, sizeof(NeighborEntry) * size_t(count)));
        if (grown) {
            entries_ = grown;
            capacity_ = count;
        }
    }

    const int cell = width >= 1000 ? 12 : 8;
    nx_ = width > 0 ? width / cell : 0;
    ny_ = height > 0 ? height / cell : 0;
    // Without a usable aspect no distance means anything: the grid stays empty.
    if (!(aspect > 0) || !std::isfinite(aspect)) nx_ = ny_ = 0;
    if (nx_ <= 0 || ny_ <= 0) {
        nx_ = ny_ = 0;
        return;
    }
    rowWords_ = (nx_ + 63) / 64;
    columnWords_ = (ny_ + 63) / 64;
    const size_t rowMask = size_t(rowWords_) * size_t(ny_);
    const size_t maskBytes = sizeof(uint64_t) * (rowMask + size_t(columnWords_) * size_t(nx_));
    occupied_ = static_cast<uint64_t*>(myMalloc(maskBytes));
    if (!occupied_) {
        nx_ = ny_ = 0;  // no memory for the grid: nothing will be found
        return;
    }
    std::memset(occupied_, 0, maskBytes);
    byColumn_ = occupied_ + rowMask;
    aspect_ = aspect;
    invAspect_ = 1.0 / aspect;
    invNx_ = 1.0 / nx_;
    invNy_ = 1.0 / ny_;

    const int cells = nx_ * ny_;
    if (cache && cache->cells && cache->cellCount == cells) {
        cells_ = cache->cells;
        ownsCells_ = false;
        used_ = &cache->used;
        // Only the cells the last neighbourhood filled hold entries.
        const int32_t n = used_->count;
        for (int i = 0, e = n < 0 ? cells : n; i < e; i++) {
            NeighborCell& c = cells_[n < 0 ? i : used_->at[i]];
            c.count = 0;
            c.spilled = 0;
        }
        used_->count = 0;
        return;
    }
    cells_ = static_cast<NeighborCell*>(myMalloc(sizeof(NeighborCell) * size_t(cells)));
    if (!cells_) {
        nx_ = ny_ = 0;  // no memory for the grid: nothing will be found
        return;
    }
    std::memset(static_cast<void*>(cells_), 0, sizeof(NeighborCell) * size_t(cells));
    ownsCells_ = true;
}

Neighborhood::~Neighborhood() {
    if (ownsCells_) FreeNeighborCells(cells_, nx_ * ny_);
    std::free(ownUsed_.at);
    std::free(entries_);
    std::free(occupied_);
}

void Neighborhood::File(int index, int col, int row) {
    const int cell = col + row * nx_;
    NeighborCell& c = cells_[cell];
    // A cell's first entry is always filed: its block has room.
    if (c.count == 0) {
        occupied_[size_t(row) * size_t(rowWords_) + size_t(col >> 6)] |= uint64_t(1) << (col & 63);
        byColumn_[size_t(col) * size_t(columnWords_) + size_t(row >> 6)] |= uint64_t(1) << (row & 63);
    }
    if (c.count == 0 && used_->count >= 0) {
        if (used_->count == used_->capacity) {
            const int want = used_->capacity < 256 ? 256 : used_->capacity * 2;
            auto* grown = static_cast<int32_t*>(myRealloc(used_->at, sizeof(int32_t) * size_t(want)));
            if (grown) {
                used_->at = grown;
                used_->capacity = want;
            }
        }
        if (used_->count < used_->capacity)
            used_->at[used_->count++] = cell;
        else
            used_->count = -1;  // the next neighbourhood empties every cell
    }
    c.block[c.count - c.spilled] = index;
    if ((c.count + 1) % 4 == 0) {
        if (c.spilled + 4 > c.spillCapacity) {
            const int want = c.spillCapacity < 8 ? 8 : c.spillCapacity * 2;
            auto* grown = static_cast<int32_t*>(myRealloc(c.spill, sizeof(int32_t) * size_t(want)));
            if (!grown) return;  // the entry stays unfiled; the block keeps its three
            c.spill = grown;
            c.spillCapacity = want;
        }
        std::memcpy(c.spill + c.spilled, c.block, sizeof c.block);
        c.spilled += 4;
    }
    c.count++;
}

void Neighborhood::Add(int type, int obj, const FPoint& p) {
    if (count_ == capacity_) {
        const int grow = std::max(capacity_ * 3 / 8, 256);
        auto* grown = static_cast<NeighborEntry*>(
            myRealloc(entries_, sizeof(NeighborEntry) * (size_t(capacity_) + size_t(grow))));
        if (!grown) return;
        entries_ = grown;
        capacity_ += grow;
    }
    const int index = count_++;
    entries_[index].u = p.x;
    entries_[index].v = p.y;
    entries_[index].typeObj = int32_t((uint32_t(uint16_t(type))) | (uint32_t(uint16_t(obj)) << 16));
    if (!cells_) return;
    const int64_t col = CellOf(nx_ * (double(p.x) + 1) * 0.5);
    const int64_t row = CellOf(ny_ * (double(p.y) + 1) * 0.5);
    if (col >= 0 && col < nx_ && row >= 0 && row < ny_) File(index, int(col), int(row));
}

// Always inline (as is ExamineCell), so that the query loop keeps them: a
// member function of the library is otherwise called through its symbol
// table for every cell and entry.
__attribute__((always_inline)) inline void Neighborhood::Offer(int index) {
    const NeighborEntry& e = entries_[index];
    const int type = int16_t(e.typeObj & 0xFFFF);
    const int obj = int16_t(uint32_t(e.typeObj) >> 16);
    if (testType_ && !TypesMatch(type, qType_)) return;
    if (obj != qObj_) return;
    const double du = double(e.u) - qu_;
    const double dv = (double(e.v) - qv_) * invAspect_;
    const double h = du * du + dv * dv;
    if (h > bound_) return;
    int at = found_;
    while (at > 0 && resDist_[at - 1] > h) at--;
    if (at >= k_) return;
    const int last = found_ < k_ ? found_ : k_ - 1;
    for (int i = last; i > at; i--) {
        resDist_[i] = resDist_[i - 1];
        resIndex_[i] = resIndex_[i - 1];
    }
    resDist_[at] = h;
    resIndex_[at] = index;
    if (found_ < k_) found_++;
    if (found_ == k_) bound_ = resDist_[k_ - 1];
}

__attribute__((always_inline)) inline void Neighborhood::ExamineCell(int col, int row) {
    if (!cells_ || col < 0 || col >= nx_ || row < 0 || row >= ny_) return;
    const NeighborCell& c = cells_[col + row * nx_];
    for (int i = 0; i < c.spilled; i++) Offer(c.spill[i]);
    for (int i = 0, n = c.count - c.spilled; i < n; i++) Offer(c.block[i]);
}

void Neighborhood::Examine(int col, int row) { ExamineCell(col, row); }

namespace {

// The set bits a to b (a <= b) of a mask of words, in rising or falling order.
template <class Visit>
__attribute__((always_inline)) inline void RisingBits(const uint64_t* bits, int64_t a, int64_t b,
                                                      Visit visit) {
    for (int64_t w = a >> 6; w <= b >> 6; w++) {
        uint64_t m = bits[w];
        if (w == a >> 6) m &= ~uint64_t(0) << (a & 63);
        if (w == b >> 6) m &= ~uint64_t(0) >> (63 - (b & 63));
        for (; m; m &= m - 1) visit(64 * w + __builtin_ctzll(m));
    }
}

template <class Visit>
__attribute__((always_inline)) inline void FallingBits(const uint64_t* bits, int64_t a, int64_t b,
                                                       Visit visit) {
    for (int64_t w = b >> 6; w >= a >> 6; w--) {
        uint64_t m = bits[w];
        if (w == a >> 6) m &= ~uint64_t(0) << (a & 63);
        if (w == b >> 6) m &= ~uint64_t(0) >> (63 - (b & 63));
        while (m) {
            const int top = 63 - __builtin_clzll(m);
            visit(64 * w + top);
            m &= ~(uint64_t(1) << top);
        }
    }
}

}  // namespace

// The cells holding entries in the order a walk over every cell of the line
// takes them: the same offers, less the empty cells'.
__attribute__((always_inline)) inline void Neighborhood::ExamineRowRight(int64_t row, int64_t a, int64_t b) {
    RisingBits(occupied_ + size_t(row) * size_t(rowWords_), a, b,
               [&](int64_t col) { ExamineCell(int(col), int(row)); });
}

__attribute__((always_inline)) inline void Neighborhood::ExamineRowLeft(int64_t row, int64_t a, int64_t b) {
    FallingBits(occupied_ + size_t(row) * size_t(rowWords_), a, b,
                [&](int64_t col) { ExamineCell(int(col), int(row)); });
}

__attribute__((always_inline)) inline void Neighborhood::ExamineColumnDown(int64_t col, int64_t a,
                                                                           int64_t b) {
    RisingBits(byColumn_ + size_t(col) * size_t(columnWords_), a, b,
               [&](int64_t row) { ExamineCell(int(col), int(row)); });
}

__attribute__((always_inline)) inline void Neighborhood::ExamineColumnUp(int64_t col, int64_t a, int64_t b) {
    FallingBits(byColumn_ + size_t(col) * size_t(columnWords_), a, b,
                [&](int64_t row) { ExamineCell(int(col), int(row)); });
}

int Neighborhood::Nearest(double radius, int type, int obj, const FPoint& point, int* indices,
                          double* distances, int K) {
    if (!cells_ || K <= 0 || !indices || !distances || !(radius >= 0)) return 0;
    if (!std::isfinite(point.x) || !std::isfinite(point.y)) return 0;
    qu_ = point.x;
    qv_ = point.y;
    qType_ = type;
    testType_ = type != -1;
    qObj_ = obj;
    k_ = K;
    resIndex_ = indices;
    resDist_ = distances;
    found_ = 0;
    radius_ = radius;
    bound_ = radius * radius;

    const double px = (double(point.x) + 1) * 0.5 * nx_;
    const double py = (double(point.y) + 1) * 0.5 * ny_;
    const int64_t col = CellOf(px);
    const int64_t row = CellOf(py);
    if (col >= 0 && col < nx_ && row >= 0 && row < ny_) ExamineCell(int(col), int(row));

    // Lower bound of the distance to ring r: u0 + (r - 1) * step, in half-units.
    // Fractions within the start cell; 0 where the position was pulled in.
    const double fx = std::fabs(px) <= kFarCells ? px - double(col) : 0;
    const double fy = std::fabs(py) <= kFarCells ? py - double(row) : 0;
    const double u0 = std::min(std::min(fx, 1 - fx) * invNx_, std::min(fy, 1 - fy) * invNy_ * invAspect_);
    const double step = std::min(invNx_, invNy_ * invAspect_);
    // Rings before rmin miss the grid and change nothing, and the bound only
    // grows with r, so starting at rmin stops where ring 1 would have; rings
    // past rmax lie wholly outside the grid.
    const int64_t lastCol = nx_ - 1, lastRow = ny_ - 1;
    const int64_t dx = std::max<int64_t>({0, -col, col - lastCol});
    const int64_t dy = std::max<int64_t>({0, -row, row - lastRow});
    const int64_t rmin = std::max<int64_t>({1, dx, dy});
    const int64_t rmax = std::max<int64_t>({col, lastCol - col, row, lastRow - row});
    for (int64_t r = rmin; r <= rmax; r++) {
        const double u = u0 + double(r - 1) * step;
        if (u * u > bound_) break;
        const int64_t top = row - r, bottom = row + r, left = col - r, right = col + r;
        // Top row, left to right, up to the corner before the right column.
        if (top >= 0) {
            const int64_t a = std::max<int64_t>(left, 0), b = std::min(right - 1, lastCol);
            if (a <= b) ExamineRowRight(top, a, b);
        }
        // Right column, downward.
        if (right <= lastCol) {
            const int64_t a = std::max<int64_t>(top, 0), b = std::min(bottom - 1, lastRow);
            if (a <= b) ExamineColumnDown(right, a, b);
        }
        // Bottom row, right to left.
        if (bottom <= lastRow) {
            const int64_t a = std::max<int64_t>(left + 1, 0), b = std::min(right, lastCol);
            if (a <= b) ExamineRowLeft(bottom, a, b);
        }
        // Left column, upward.
        if (left >= 0) {
            const int64_t a = std::max<int64_t>(top + 1, 0), b = std::min(bottom, lastRow);
            if (a <= b) ExamineColumnUp(left, a, b);
        }
    }

    for (int i = 0; i < found_; i++) distances[i] = std::sqrt(distances[i]);
    const int found = found_;
    resIndex_ = nullptr;
    resDist_ = nullptr;
    return found;
}

void Neighborhood::Take(NeighborCache* cache) {
    if (!cache) return;
    std::free(cache->entries);
    cache->entries = entries_;
    cache->entriesCapacity = capacity_;
    entries_ = nullptr;
    capacity_ = count_ = 0;
    if (cells_ && ownsCells_) {
        if (cache->cells != cells_) FreeNeighborCells(cache->cells, cache->cellCount);
        cache->cells = cells_;
        cache->cellCount = nx_ * ny_;
        std::free(cache->used.at);
        cache->used = ownUsed_;
        ownUsed_ = NeighborCellsUsed();
        used_ = &ownUsed_;
    }
    // Whether owned before or borrowed, the cells are the cache's now.
    cells_ = nullptr;
    ownsCells_ = false;
    nx_ = ny_ = 0;
}

void Neighborhood::CheckStats() {
    for (int i = 0, n = nx_ * ny_; i < n; i++)
        if (cells_[i].count > max_checkstats_count) max_checkstats_count = cells_[i].count;
}
