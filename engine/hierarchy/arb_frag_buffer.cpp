// The visibility grid's rasteriser: triangles cut into row spans per slot and
// bucket, then resolved bucket by bucket on the pool with a less-than test.

#include "engine/hierarchy/arb_frag_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "engine/platform/loggia.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/rect.h"

namespace {

constexpr float kFar = 1.0e20f;
// Used with opposite signs to make an inverted box, which the first min and max against a real
// cell replace.
constexpr int32_t kNoExtent = 1 << 30;

class ParallelArbFragRenderTask : public ParallelTask {
public:
    explicit ParallelArbFragRenderTask(ArbFragBuffer* b) : buffer_(b) {}
    void Run(int first, int count, int) override {
        for (int k = first; k < first + count; k++) buffer_->RenderLBuf(k);
    }

private:
    ArbFragBuffer* buffer_;
};

bool Finite(const FVectoR& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

}  // namespace

ArbFragBuffer::ArbFragBuffer(int width, int height) {
    if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide) {
        char line[128];
        std::snprintf(line, sizeof line, "ArbFragBuffer: refused grid %d x %d: each side must be 0 .. %d",
                      width, height, kMaxSide);
        if (loggia) loggia->ReportLogged(line);
        width = height = 0;
    }
    width_ = width;
    height_ = height;
    // The extra cell keeps the array from being empty for a 0 x 0 grid.
    cells_ = new ArbCell[static_cast<size_t>(width) * height + 1];
    // The running pool may hand out more slots than the last pool built.
    threadSlots_ = PoolSlots();
    boxes_ = new Box[threadSlots_];
    for (int s = 0; s < threadSlots_; s++) boxes_[s] = {kNoExtent, kNoExtent, -kNoExtent, -kNoExtent};
    while (buckets_ < 2 * threadSlots_) buckets_ *= 2;
    // Buckets start at 16 and double until there are at least two per slot, so the count stays a
    // power of two and the mask gives row modulo buckets. Ten slots give 32 buckets.
    bucketMask_ = buckets_ - 1;
    lists_ = new List[static_cast<size_t>(threadSlots_) * buckets_];
}

ArbFragBuffer::~ArbFragBuffer() {
    for (int i = 0, n = threadSlots_ * buckets_; i < n; i++) {
        for (int c = 0; c < lists_[i].nChunks; c++) std::free(lists_[i].chunks[c]);
        std::free(lists_[i].chunks);
    }
    delete[] lists_;
    delete[] boxes_;
    delete[] cells_;
}

void ArbFragBuffer::Clear() {
    std::fill(cells_, cells_ + static_cast<size_t>(width_) * height_, ArbCell{-1, -1, kFar});
    for (int s = 0; s < threadSlots_; s++) boxes_[s] = {kNoExtent, kNoExtent, -kNoExtent, -kNoExtent};
}

// Point where edge a-b crosses row y, worked out in double and narrowed at the end. The ends must
// differ in y; Triangle picks its edges so that they do.
void ArbFragBuffer::Yerp(const FVectoR& a, const FVectoR& b, int y, FVectoR& out) {
    const double t = (y - static_cast<double>(a.y)) / (static_cast<double>(b.y) - a.y);
    out.x = static_cast<float>(a.x + (static_cast<double>(b.x) - a.x) * t);
    out.y = static_cast<float>(y);
    out.z = static_cast<float>(a.z + (static_cast<double>(b.z) - a.z) * t);
}

// Depth at column x on the line from a to b, whose x must differ.
double ArbFragBuffer::Xerp(const FVectoR& a, const FVectoR& b, int x) {
    return a.z + (static_cast<double>(b.z) - a.z) * (x - static_cast<double>(a.x)) /
                     (static_cast<double>(b.x) - a.x);
}

// Makes room for one more chunk. Only the table of chunk pointers is reallocated, so spans already
// stored do not move. The table grows by three eighths but at least 256 entries: 0 becomes 256,
// and 1024 becomes 1408.
void ArbFragBuffer::Grow(List& list) {
    if (list.nChunks == list.capacity) {
        const int more = std::max(256, list.capacity * 3 / 8);
        auto** grown =
            static_cast<ArbFrag**>(std::realloc(list.chunks, sizeof(ArbFrag*) * (list.capacity + more)));
        if (!grown) std::abort();
        list.chunks = grown;
        list.capacity += more;
    }
    auto* chunk = static_cast<ArbFrag*>(std::malloc(sizeof(ArbFrag) * kChunkFrags));
    if (!chunk) std::abort();
    list.chunks[list.nChunks++] = chunk;
}

// Queues the cells whose centres lie between the two ends, both included: 2.3 to 5.7 covers
// columns 3 to 5, while 2.3 to 2.8 covers none and is dropped. The slot's list and box are written
// without a lock, so two threads must not use one slot at the same time.
void ArbFragBuffer::AddFrag(const FVectoR& left, const FVectoR& right, int object, int face, int slot) {
    if (slot < 0 || slot >= threadSlots_ || !Finite(left) || !Finite(right)) return;
    const double rowD = std::nearbyint(static_cast<double>(left.y));
    // The range is tested while still a double, so a huge coordinate cannot overflow the cast
    // below.
    if (rowD < 0 || rowD >= height_) return;
    const int row = static_cast<int>(rowD);
    const double lx = std::max(0.0, std::ceil(static_cast<double>(left.x)));
    const double rx = std::min(width_ - 1.0, std::floor(static_cast<double>(right.x)));
    if (lx > rx) return;
    const int x0 = static_cast<int>(lx), x1 = static_cast<int>(rx);
    float depth, step;
    if (x0 == x1) {
        // The ends coincide when the span is a point: their depth, not 0/0.
        const double z0 = left.x == right.x ? left.z : Xerp(left, right, x0);
        const double z1 = left.x == right.x ? right.z : Xerp(left, right, x1);
        depth = static_cast<float>(std::min(z0, z1));
        step = 0;
    } else {
        // Depths are read at the clipped columns, so a span cut by the grid's left side starts
        // with the depth it has there.
        const double z0 = Xerp(left, right, x0), z1 = Xerp(left, right, x1);
        depth = static_cast<float>(z0);
        step = static_cast<float>((z1 - z0) / (x1 - x0));
    }
    // With 16 buckets row 37 goes to bucket 5 of this slot.
    List& list = lists_[slot * buckets_ + (row & bucketMask_)];
    // Render resets count but keeps the chunks, so a later frame grows the list only past its
    // earlier peak.
    if (list.count == list.nChunks * kChunkFrags) Grow(list);
    const int j = list.count++;
    list.chunks[j / kChunkFrags][j % kChunkFrags] = {depth,
                                                     step,
                                                     object,
                                                     face,
                                                     static_cast<int16_t>(x0),
                                                     static_cast<int16_t>(row),
                                                     static_cast<int16_t>(x1 - x0 + 1)};
    Box& box = boxes_[slot];
    box.minX = std::min(box.minX, x0);
    box.maxX = std::max(box.maxX, x1);
    box.minY = std::min(box.minY, row);
    box.maxY = std::max(box.maxY, row);
}

void ArbFragBuffer::Row(const FVectoR& l0, const FVectoR& l1, const FVectoR& r0, const FVectoR& r1, int y,
                        int object, int face, int slot) {
    FVectoR left, right;
    Yerp(l0, l1, y, left);
    Yerp(r0, r1, y, right);
    AddFrag(left, right, object, face, slot);
}

void ArbFragBuffer::Triangle(const FVectoR& a, const FVectoR& b, const FVectoR& c, int object, int face,
                             int slot) {
    // Rejected first because a NaN would defeat the ordering comparisons that follow.
    if (!Finite(a) || !Finite(b) || !Finite(c)) return;
    FVectoR p0 = a, p1 = b, p2 = c;
    if (p0.y > p1.y) std::swap(p0, p1);
    if (p0.y > p2.y) std::swap(p0, p2);
    if (p1.y > p2.y) std::swap(p1, p2);
    if (p2.y < 0 || p0.y >= height_) return;
    // On equal heights the left vertex comes first, which lets the flat-top and flat-bottom cases
    // below name their left and right edges without another test.
    if (p0.y == p1.y && p0.x > p1.x) std::swap(p0, p1);
    if (p1.y == p2.y && p1.x > p2.x) std::swap(p1, p2);
    if (p0.y == p2.y) {
        // A triangle with no height touches cell centres only on a whole row. All three edges are
        // queued there, those with reversed ends are dropped by AddFrag, and the depth test picks
        // the nearest.
        if (std::floor(p0.y) != p0.y) return;
        AddFrag(p0, p1, object, face, slot);
        AddFrag(p0, p2, object, face, slot);
        AddFrag(p1, p2, object, face, slot);
        return;
    }
    // Rows above the grid and at or below its bottom would be dropped one by
    // one: start and stop the walk at the grid instead.
    const double y1 = p1.y, y2 = p2.y;
    // Rows run from the rounded-up top to just before the bottom, so triangles stacked on a whole
    // row do not both draw it: heights 1.2 to 4 give rows 2 and 3.
    const double stop = std::min(y2, static_cast<double>(height_));
    int i = static_cast<int>(std::max(0.0, std::ceil(static_cast<double>(p0.y))));
    if (p0.y == p1.y) {
        for (; i < stop; i++) Row(p0, p2, p1, p2, i, object, face, slot);
    } else if (p1.y == p2.y) {
        for (; i < stop; i++) Row(p0, p1, p0, p2, i, object, face, slot);
    } else {
        // The long edge's x at the middle vertex's height tells which side that vertex is on. For
        // (0,0), (4,4), (0,8) it is 0, so the vertex lies to the right and the long edge bounds
        // every row on the left. Rows 0 to 3 end at the upper short edge, and i carries on so that
        // rows 4 to 7 end at the lower one.
        const double xm = p0.x + (static_cast<double>(p2.x) - p0.x) * (y1 - p0.y) / (y2 - p0.y);
        const double mid = std::min(y1, stop);
        if (p1.x > xm) {
            for (; i < mid; i++) Row(p0, p2, p0, p1, i, object, face, slot);
            for (; i < stop; i++) Row(p0, p2, p1, p2, i, object, face, slot);
        } else {
            for (; i < mid; i++) Row(p0, p1, p0, p2, i, object, face, slot);
            for (; i < stop; i++) Row(p1, p2, p0, p2, i, object, face, slot);
        }
    }
}

// Relies on AddFrag having clipped the span, as no bounds are checked here. The test is strict, so
// a cell keeps its first writer on equal depth, and a NaN depth writes nothing.
void ArbFragBuffer::DoFragLT(const ArbFrag& f) {
    ArbCell* cell = cells_ + static_cast<int64_t>(f.row) * width_ + f.x;
    float z = f.depth;
    for (int k = 0; k < f.length; k++, cell++) {
        if (cell->depth > z) *cell = {f.object, f.face, z};
        z += f.step;
    }
}

// Slots are taken in rising order and spans as queued, which settles equal depths: the lower slot
// wins, then the earlier span.
void ArbFragBuffer::RenderLBuf(int bucket) {
    for (int t = 0; t < threadSlots_; t++) {
        const List& list = lists_[t * buckets_ + bucket];
        for (int j = 0; j < list.count; j++) DoFragLT(list.chunks[j / kChunkFrags][j % kChunkFrags]);
    }
}

void ArbFragBuffer::Render() {
    if (task_server && task_server->Threads() > 0) {
        ParallelArbFragRenderTask task(this);
        task_server->Run(&task, 0, buckets_, 1);
    } else {
        for (int k = 0; k < buckets_; k++) RenderLBuf(k);
    }
    // The counts may be reset only once all buckets are resolved, since RenderLBuf reads them. The
    // boxes are left alone and keep growing until Clear.
    for (int i = 0, n = threadSlots_ * buckets_; i < n; i++) lists_[i].count = 0;
}

// If nothing was queued since Clear the result is inverted, left greater than right, and callers
// must check for that.
void ArbFragBuffer::GetFilled(RecT& r) const {
    r = {kNoExtent, kNoExtent, -kNoExtent, -kNoExtent};
    for (int s = 0; s < threadSlots_; s++) {
        r.left = std::min(r.left, boxes_[s].minX);
        r.top = std::min(r.top, boxes_[s].minY);
        r.right = std::max(r.right, boxes_[s].maxX);
        r.bottom = std::max(r.bottom, boxes_[s].maxY);
    }
}

// Reads the counts without a lock, so it belongs where no producer is running.
int64_t ArbFragBuffer::QueuedFrags() const {
    int64_t n = 0;
    for (int i = 0, m = threadSlots_ * buckets_; i < m; i++) n += lists_[i].count;
    return n;
}
