#pragma once
// ArbFragBuffer: the depth-buffered triangle rasteriser behind the hierarchy
// tracker's visibility grid. One cell per grid point records the nearest
// object, face and depth (smaller is nearer). Producers on many threads cut
// triangles into one-row spans kept per producing slot and row bucket; Render
// resolves the buckets on the pool, each bucket owning the rows congruent to
// it, so no cell is shared and no lock is taken. Single precision throughout.

#include <cstdint>

#include "engine/platform/transform.h"

struct RecT;

// One span: length cells of a row from column x, depth at the first cell and
// step more at each next cell.
struct ArbFrag {
    float depth;
    float step;
    int32_t object;
    int32_t face;
    int16_t x;
    int16_t row;
    int16_t length;
};

struct ArbCell {
    int32_t object;  // -1: none
    int32_t face;    // -1: none
    float depth;
};

class ArbFragBuffer {
public:
    static constexpr int kChunkFrags = 16384;
    // Columns, rows and lengths are 16-bit.
    static constexpr int kMaxSide = 32767;

    // Cells are undefined until Clear. A side outside 0 .. kMaxSide is refused
    // with a log line: the grid is then 0 x 0 and takes nothing.
    ArbFragBuffer(int width, int height);
    ~ArbFragBuffer();
    ArbFragBuffer(const ArbFragBuffer&) = delete;
    ArbFragBuffer& operator=(const ArbFragBuffer&) = delete;

    // Every cell {-1, -1, 1e20}, every slot's box empty; queued spans stay.
    void Clear();
    // Vertices in grid coordinates (cell centres at whole numbers), z the
    // depth along the view axis. slot is the calling pool thread's slot.
    void Triangle(const FVectoR& a, const FVectoR& b, const FVectoR& c, int object, int face, int slot);
    void AddFrag(const FVectoR& left, const FVectoR& right, int object, int face, int slot);
    static void Yerp(const FVectoR& a, const FVectoR& b, int y, FVectoR& out);
    static double Xerp(const FVectoR& a, const FVectoR& b, int x);
    // Resolves every queued span into the cells, then empties the lists
    // (their chunks stay for the next use).
    void Render();
    void RenderLBuf(int bucket);
    void DoFragLT(const ArbFrag& f);
    // The union of the slots' boxes, inclusive, as {minX, minY, maxX, maxY}
    // in left, top, right, bottom.
    void GetFilled(RecT& r) const;

    int Width() const { return width_; }
    int Height() const { return height_; }
    int ThreadSlots() const { return threadSlots_; }
    int Buckets() const { return buckets_; }
    ArbCell* Cells() { return cells_; }
    const ArbCell* Cells() const { return cells_; }
    ArbCell& At(int x, int y) { return cells_[static_cast<int64_t>(y) * width_ + x]; }
    // Spans queued and not yet rendered.
    int64_t QueuedFrags() const;

private:
    struct List {
        ArbFrag** chunks = nullptr;
        int nChunks = 0;
        int capacity = 0;
        int count = 0;
    };
    struct Box {
        int32_t minX, minY, maxX, maxY;
    };

    void Grow(List& list);
    void Row(const FVectoR& l0, const FVectoR& l1, const FVectoR& r0, const FVectoR& r1, int y, int object,
             int face, int slot);

    int threadSlots_ = 1;
    ArbCell* cells_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    Box* boxes_ = nullptr;
    int buckets_ = 16;
    int bucketMask_ = 15;
    List* lists_ = nullptr;
};
