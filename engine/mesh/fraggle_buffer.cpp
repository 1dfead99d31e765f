// The span rasterizer: span queues, the primitives that fill them, and the
// pooled render of the row buckets.

#include "engine/mesh/fraggle_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "engine/platform/loggia.h"
#include "engine/platform/memhooks.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/rect.h"
#include "engine/platform/window_gdi.h"
#include "engine/platform/window_geometry.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/alpha_bitmap.h"

// Turns triangles, lines and points into horizontal spans, queues them, and later draws them into
// a 32-bit bitmap with a float depth store. Each primitive ends in Span, which clips and appends
// to the queue picked by the caller's slot and the row's bucket, so slots can fill their queues
// side by side without locks. Render then draws bucket by bucket and empties the queues. The order
// for a picture is size, Clear, primitives, Render, BlitOnto: Clear also resets the extents that
// Span gathers and BlitOnto reads.
double recipTable[256];

namespace {

constexpr float kFarDepth = 1e20f;
// Starting value for the extents, stored inverted (minimum at +2^30, maximum at -2^30) so that the
// first span replaces both. It stays well inside int, so BlitOnto can add 1 to an empty extent
// without overflow.
constexpr int kNoExtent = 1 << 30;

// The function-local static makes the fill happen once, even when two buffers are constructed on
// different threads. Entry 0 is 0, so a zero-length edge gets slope 0 in Per instead of a division
// by zero.
void BuildRecipTable() {
    static const bool built = [] {
        recipTable[0] = 0.0;
        for (int i = 1; i < 256; i++) recipTable[i] = 1.0 / i;
        return true;
    }();
    (void)built;
}

// d / n by the reciprocal table for small n; n = 0 gives 0.
inline double Per(double d, int64_t n) { return n <= 255 ? d * recipTable[n] : d / static_cast<double>(n); }

inline int64_t Nearest(double v) { return std::llrint(v); }

// Rounds the size up to whole 64-byte blocks and asks for at least one, so a null result means
// failure and not an empty buffer. The floats are uninitialised until Clear, and the block must go
// back through _aligned_free.
float* NewDepth(int floats) {
    const size_t bytes = (static_cast<size_t>(floats) * sizeof(float) + 63) & ~size_t{63};
    return static_cast<float*>(_aligned_malloc(bytes ? bytes : 64, 64));
}

// Hands a range of buckets to RenderLBuf. A row belongs to exactly one bucket, so tasks running at
// once touch neither the same pixels nor the same depths.
class ParallelFragRenderTask : public ParallelTask {
public:
    explicit ParallelFragRenderTask(FraggleBuffer* b) : buffer_(b) {}
    void Run(int first, int count, int) override {
        for (int b = first; b < first + count; b++) buffer_->RenderLBuf(b);
    }

private:
    FraggleBuffer* buffer_;
};

}  // namespace

FraggleBuffer::FraggleBuffer(void* bits, int width, int height, int stride) {
    BuildRecipTable();
    if (!Accept(bits, width, height, stride, "FraggleBuffer")) bits = nullptr, width = height = stride = 0;
    Target(bits, width, height, stride);
    depthCapacity_ = depthStride_ * height_;
    depth_ = NewDepth(depthCapacity_);
    if (!depth_) {
        // Without a depth store nothing can be drawn: a 0 x 0 buffer.
        Target(nullptr, 0, 0, 0);
        depthCapacity_ = 0;
        noDepth_ = true;
    }
    // The running pool may hand out more slots than the last pool built.
    slots_ = PoolSlots();
    // One entry per slot, as with the queues: a slot number passed to a primitive must be below
    // slots_ and must not be in use by two threads at once.
    extents_ = new Extents[slots_];
    while (buckets_ < 2 * slots_) buckets_ *= 2;
    // Works as a mask only while buckets_ is a power of two, which the doubling above preserves.
    bucketMask_ = buckets_ - 1;
    queues_ = new Queue[static_cast<size_t>(slots_) * buckets_];
}

FraggleBuffer::~FraggleBuffer() {
    _aligned_free(depth_);
    delete[] extents_;
    for (int i = 0, n = slots_ * buckets_; i < n; i++) {
        for (int c = 0; c < queues_[i].nChunks; c++) std::free(queues_[i].chunks[c]);
        std::free(queues_[i].chunks);
    }
    delete[] queues_;
    std::free(ownedBits_);
}

// Checks a size before anything is allocated or multiplied. The stride counts only when there is a
// bitmap. The upper limit also protects Span, which stores columns, rows and lengths in 16 bits.
bool FraggleBuffer::Accept(void* bits, int width, int height, int stride, const char* who) {
    if (width >= 0 && height >= 0 && width <= kMaxSide && height <= kMaxSide && (stride >= width || !bits))
        return true;
    char line[160];
    std::snprintf(line, sizeof line, "%s: refused size %d x %d (stride %d): each side must be 0 .. %d", who,
                  width, height, stride, kMaxSide);
    if (loggia) loggia->ReportLogged(line);
    return false;
}

void FraggleBuffer::Target(void* bits, int width, int height, int stride) {
    stride_ = stride;
    // Depth rows are padded to a multiple of 8 floats, so a width of 13 takes 16. The depth stride
    // is therefore independent of the bitmap's.
    depthStride_ = (width + 7) & ~7;
    bits_ = static_cast<uint32_t*>(bits);
    width_ = width;
    height_ = height;
    top_ = bits_ && height > 0 ? bits_ + static_cast<intptr_t>(height - 1) * stride : bits_;
}

// Retargets the buffer and returns 0 when it ends up as 0 x 0 through a refused size or lack of
// memory. Neither pixels nor depths are cleared, so Clear has to follow. Queued spans were clipped
// to the old size, so they must be rendered before the call.
int FraggleBuffer::ReDim(void* bits, int width, int height, int stride) {
    int ok = 1;
    if (!Accept(bits, width, height, stride, "FraggleBuffer::ReDim"))
        bits = nullptr, width = height = stride = 0, ok = 0;
    Target(bits, width, height, stride);
    const int need = depthStride_ * height_;
    if (need >= depthCapacity_ || !depth_) {
        _aligned_free(depth_);
        depth_ = NewDepth(need);
        depthCapacity_ = depth_ ? need : 0;
    }
    noDepth_ = !depth_;
    if (noDepth_) {
        Target(nullptr, 0, 0, 0);
        ok = 0;
    }
    // Runs after Target, so the comparison is with the new bitmap: the previous owned one is
    // released, while passing the owned bitmap in again keeps it.
    if (ownedBits_ && ownedBits_ != bits_) {
        std::free(ownedBits_);
        ownedBits_ = nullptr;
    }
    return ok;
}

// Allocates a tightly packed bitmap that the buffer owns. On a refused size or failed allocation
// it goes through an empty ReDim, which also releases the bitmap held before. The new pixels are
// uninitialised.
int FraggleBuffer::ReDimOwned(int width, int height) {
    if (!Accept(nullptr, width, height, width, "FraggleBuffer::ReDim")) {
        ReDim(nullptr, 0, 0, 0);
        return 0;
    }
    auto* bits =
        static_cast<uint32_t*>(std::malloc(std::max<size_t>(1, static_cast<size_t>(width) * height) * 4));
    if (!bits) {
        ReDim(nullptr, 0, 0, 0);
        return 0;
    }
    const int ok = ReDim(bits, width, height, width);
    // Set only after ReDim, which has just freed the older bitmap through this field. It is set
    // even when ReDim failed, so the new block still has an owner.
    ownedBits_ = bits;
    return ok;
}

// Makes the picture transparent black and infinitely far for practical depths. Queued spans are
// left alone, but the extents and the lost-span mark are reset, so it belongs before the
// primitives, not between them and BlitOnto.
void FraggleBuffer::Clear() {
    for (int r = 0; r < height_; r++) {
        if (bits_)
            std::memset(bits_ + static_cast<intptr_t>(r) * stride_, 0, static_cast<size_t>(width_) * 4);
        std::fill_n(depth_ + static_cast<intptr_t>(r) * depthStride_, width_, kFarDepth);
    }
    for (int s = 0; s < slots_; s++) extents_[s] = {kNoExtent, kNoExtent, -kNoExtent, -kNoExtent};
    spansLost_.store(false, std::memory_order_relaxed);
}

// Adds one chunk of spans. Only the list of chunk pointers is reallocated, so stored spans never
// move. Its capacity goes 0, 256, 512, 768, 1056, since 3/8 of 768 is 288. On failure the queue
// stays as it was and can still be rendered.
bool FraggleBuffer::Grow(Queue& q) {
    if (q.nChunks == q.capacity) {
        const int more = std::max(256, q.capacity * 3 / 8);
        auto** list = static_cast<Fraggle**>(std::realloc(q.chunks, sizeof(Fraggle*) * (q.capacity + more)));
        if (!list) return false;
        q.chunks = list;
        q.capacity += more;
    }
    auto* chunk = static_cast<Fraggle*>(std::malloc(sizeof(Fraggle) * kChunkSpans));
    if (!chunk) return false;
    q.chunks[q.nChunks++] = chunk;
    return true;
}

void FraggleBuffer::AddFrag(int x0, int x1, int y, double z0, double z1, int colour, int mode, int slot) {
    Span(x0, x1, y, z0, z1, colour, mode, slot);
}

// Expects x0 <= x1, both ends included; a reversed span is dropped like one outside the picture.
// The 64-bit coordinates let callers pass edge positions that lie far outside. DoFrag functions do
// no clipping of their own, so what is stored here must lie inside the buffer.
void FraggleBuffer::Span(int64_t x0, int64_t x1, int64_t y, double z0, double z1, int colour, int mode,
                         int slot) {
    if (y < 0 || y >= height_) return;
    x0 = std::max<int64_t>(x0, 0);
    x1 = std::min<int64_t>(x1, width_ - 1);
    if (x0 > x1) return;
    const int n = static_cast<int>(x1 - x0);
    double step = 0.0;
    // A single pixel covering both ends takes the nearer depth.
    if (n == 0)
        z0 = std::min(z0, z1);
    else
        step = Per(z1 - z0, n);
    Queue& q = queues_[slot * buckets_ + (static_cast<int>(y) & bucketMask_)];
    // Without a chunk the span is dropped and the picture marked incomplete.
    if (q.count == q.nChunks * kChunkSpans && !Grow(q)) {
        spansLost_.store(true, std::memory_order_relaxed);
        return;
    }
    Extents& e = extents_[slot];
    e.minX = std::min(e.minX, static_cast<int>(x0));
    e.maxX = std::max(e.maxX, static_cast<int>(x1));
    e.minY = std::min(e.minY, static_cast<int>(y));
    e.maxY = std::max(e.maxY, static_cast<int>(y));
    // The shift and the mask agree only while kChunkSpans is 1 << 14: span 20000 is entry 3616 of
    // chunk 1.
    Fraggle& f = q.chunks[q.count >> 14][q.count & (kChunkSpans - 1)];
    f = {static_cast<float>(z0),    static_cast<float>(step), static_cast<uint32_t>(colour),
         static_cast<int16_t>(x0),  static_cast<int16_t>(y),  static_cast<int16_t>(n + 1),
         static_cast<int16_t>(mode)};
    q.count++;
}

// Sorts the corners by row into T, M and B, then walks the rows between two edges. Flat cases come
// first, leaving a general case with M strictly between T and B. Edge rows and end columns are
// included, so triangles sharing an edge both draw it.
void FraggleBuffer::Triangle(const FragIIFVtx* v, int colour, int mode, int slot) {
    FragIIFVtx T = v[0], M = v[1], B = v[2];
    // Stable by row: ties keep the caller's order.
    if (M.y < T.y) std::swap(T, M);
    if (B.y < M.y) {
        std::swap(M, B);
        if (M.y < T.y) std::swap(T, M);
    }
    if (B.y < 0 || T.y >= height_) return;
    // With a flat top this puts T on the left, which the flat-top case relies on for left-to-right
    // spans.
    if (M.y == T.y && M.x < T.x) std::swap(T, M);
    const int64_t xT = T.x, yT = T.y, xM = M.x, yM = M.y, xB = B.x, yB = B.y;
    const double zT = T.z, zM = M.z, zB = B.z;
    const int64_t last = height_ - 1;

    if (yT == yB) {
        FragIIFVtx o[3] = {T, M, B};
        if (o[1].x < o[0].x) std::swap(o[0], o[1]);
        if (o[2].x < o[1].x) {
            std::swap(o[1], o[2]);
            if (o[1].x < o[0].x) std::swap(o[0], o[1]);
        }
        Span(o[0].x, o[1].x, yT, o[0].z, o[1].z, colour, mode, slot);
        Span(o[1].x, o[2].x, yT, o[1].z, o[2].z, colour, mode, slot);
        return;
    }
    const int64_t nTB = yB - yT;
    const double sxTB = Per(static_cast<double>(xB - xT), nTB), szTB = Per(zB - zT, nTB);
    // Skips rows above the picture while keeping slopes measured from T: with yT at -5 the walk
    // begins at i = 5.
    const int64_t i0 = std::max<int64_t>(0, -yT);

    if (yT == yM) {
        const double sxMB = Per(static_cast<double>(xB - xM), nTB), szMB = Per(zB - zM, nTB);
        for (int64_t i = i0, i1 = std::min(nTB, last - yT); i <= i1; i++) {
            const double di = static_cast<double>(i);
            Span(xT + Nearest(di * sxTB), xM + Nearest(di * sxMB), yT + i, zT + di * szTB, zM + di * szMB,
                 colour, mode, slot);
        }
        return;
    }
    if (yM == yB) {
        int64_t xL = xM, xR = xB;
        double zL = zM, zR = zB;
        if (xM > xB) std::swap(xL, xR), std::swap(zL, zR);
        const double sxL = Per(static_cast<double>(xL - xT), nTB), szL = Per(zL - zT, nTB);
        const double sxR = Per(static_cast<double>(xR - xT), nTB), szR = Per(zR - zT, nTB);
        for (int64_t i = i0, i1 = std::min(nTB, last - yT); i <= i1; i++) {
            const double di = static_cast<double>(i);
            Span(xT + Nearest(di * sxL), xT + Nearest(di * sxR), yT + i, zT + di * szL, zT + di * szR, colour,
                 mode, slot);
        }
        return;
    }
    // Column of the long edge T-B at M's row, which tells on which side M lies. For T (0,0), M
    // (8,4), B (10,10) it is 4; 8 is greater, so the long edge is the left end of each span.
    const float atM = (static_cast<float>(B.x) - static_cast<float>(T.x)) *
                          (static_cast<float>(M.y) - static_cast<float>(T.y)) /
                          (static_cast<float>(B.y) - static_cast<float>(T.y)) +
                      static_cast<float>(T.x);
    const bool longLeft = static_cast<float>(M.x) > atM;
    const int64_t nTM = yM - yT, nMB = yB - yM;
    const double sxTM = Per(static_cast<double>(xM - xT), nTM), szTM = Per(zM - zT, nTM);
    const double sxMB = Per(static_cast<double>(xB - xM), nMB), szMB = Per(zB - zM, nMB);
    for (int64_t i = i0, i1 = std::min(nTM, last - yT); i <= i1; i++) {
        const double di = static_cast<double>(i);
        const int64_t xl = xT + Nearest(di * sxTB), xs = xT + Nearest(di * sxTM);
        const double zl = zT + di * szTB, zs = zT + di * szTM;
        if (longLeft)
            Span(xl, xs, yT + i, zl, zs, colour, mode, slot);
        else
            Span(xs, xl, yT + i, zs, zl, colour, mode, slot);
    }
    // Walks up from B and stops one row short of M, whose row the upper half has drawn. With rows
    // 0, 4 and 10, the upper loop covers 0 to 4 and this one 10 down to 5.
    for (int64_t j = std::max<int64_t>(0, yB - last), j1 = std::min(nMB - 1, yB); j <= j1; j++) {
        const double dj = static_cast<double>(j);
        const int64_t xl = xB - Nearest(dj * sxTB), xs = xB - Nearest(dj * sxMB);
        const double zl = zB - dj * szTB, zs = zB - dj * szMB;
        if (longLeft)
            Span(xl, xs, yB - j, zl, zs, colour, mode, slot);
        else
            Span(xs, xl, yB - j, zs, zl, colour, mode, slot);
    }
}

void FraggleBuffer::Line(const FragIIFVtx& pa, const FragIIFVtx& pb, int colour, int mode, int slot) {
    FragIIFVtx a = pa, b = pb;
    const int64_t ex = std::llabs(static_cast<int64_t>(b.x) - a.x),
                  ey = std::llabs(static_cast<int64_t>(b.y) - a.y);
    // Steep lines give one pixel per row. A line whose ends coincide also comes here, with d = 0
    // and zero slopes, and draws one pixel.
    if (ex <= ey) {
        if (a.y > b.y) std::swap(a, b);
        if (b.y < 0 || a.y >= height_) return;
        const int64_t d = static_cast<int64_t>(b.y) - a.y;
        const double sx = Per(static_cast<double>(static_cast<int64_t>(b.x) - a.x), d);
        const double sz = Per(static_cast<double>(b.z) - a.z, d);
        for (int64_t i = std::max<int64_t>(0, -static_cast<int64_t>(a.y)),
                     i1 = std::min<int64_t>(d, height_ - 1 - static_cast<int64_t>(a.y));
             i <= i1; i++) {
            const double di = static_cast<double>(i);
            const int64_t x = a.x + Nearest(di * sx);
            const double z = a.z + di * sz;
            Span(x, x, a.y + i, z, z, colour, mode, slot);
        }
        return;
    }
    if (a.y == b.y) {
        if (a.x > b.x) std::swap(a, b);
        Span(a.x, b.x, a.y, a.z, b.z, colour, mode, slot);
        return;
    }
    if (a.x > b.x) std::swap(a, b);
    if (b.x < 0 || a.x >= width_) return;
    const int64_t d = static_cast<int64_t>(b.x) - a.x;
    const double sy = Per(static_cast<double>(static_cast<int64_t>(b.y) - a.y), d);
    const double sz = Per(static_cast<double>(b.z) - a.z, d);
    const int64_t i0 = std::max<int64_t>(0, -static_cast<int64_t>(a.x));
    const int64_t i1 = std::min<int64_t>(d, width_ - 1 - static_cast<int64_t>(a.x));
    // Shallow lines merge neighbouring columns on the same row into one span. From (0,0) to (5,2)
    // the slope is 0.4, giving columns 0-1 on row 0, 2-3 on row 1 and 4-5 on row 2.
    int64_t runStart = i0, runRow = a.y + Nearest(static_cast<double>(i0) * sy);
    for (int64_t i = i0 + 1; i <= i1; i++) {
        const int64_t row = a.y + Nearest(static_cast<double>(i) * sy);
        if (row == runRow) continue;
        Span(a.x + runStart, a.x + i - 1, runRow, a.z + static_cast<double>(runStart) * sz,
             a.z + static_cast<double>(i - 1) * sz, colour, mode, slot);
        runStart = i;
        runRow = row;
    }
    // The loop emits a run only when the row changes, so the last one is still pending. The test
    // matters for a buffer of width 0, where no column is left.
    if (i0 <= i1)
        Span(a.x + runStart, a.x + i1, runRow, a.z + static_cast<double>(runStart) * sz,
             a.z + static_cast<double>(i1) * sz, colour, mode, slot);
}

void FraggleBuffer::Line(const POINT& a, const POINT& b, int colour, int mode, int slot) {
    const FragIIFVtx fa = {static_cast<int32_t>(a.x), static_cast<int32_t>(a.y), 0.0f};
    const FragIIFVtx fb = {static_cast<int32_t>(b.x), static_cast<int32_t>(b.y), 0.0f};
    Line(fa, fb, colour, mode, slot);
}

// Sizes below 2 draw one pixel; each larger size draws the same five-pixel plus.
void FraggleBuffer::PoinT(const FragIIFVtx& p, int size, int colour, int mode, int slot) {
    const int64_t x = p.x, y = p.y;
    if (size < 2) {
        Span(x, x, y, p.z, p.z, colour, mode, slot);
        return;
    }
    Span(x, x, y - 1, p.z, p.z, colour, mode, slot);
    Span(x - 1, x + 1, y, p.z, p.z, colour, mode, slot);
    Span(x, x, y + 1, p.z, p.z, colour, mode, slot);
}

void FraggleBuffer::PoinT(const POINT& p, int size, int colour, int mode, int slot) {
    const FragIIFVtx f = {static_cast<int32_t>(p.x), static_cast<int32_t>(p.y), 0.0f};
    PoinT(f, size, colour, mode, slot);
}

// Must not overlap with queueing, since it reads and then resets each slot's queues. With 16
// buckets, rows 3, 19 and 35 would share bucket 3. Only the counts are reset; the chunks stay
// allocated for the next picture.
void FraggleBuffer::Render() {
    if (task_server && task_server->Threads() > 0) {
        ParallelFragRenderTask task(this);
        task_server->Run(&task, 0, buckets_, 1);
    } else {
        for (int b = 0; b < buckets_; b++) RenderLBuf(b);
    }
    for (int i = 0, n = slots_ * buckets_; i < n; i++) queues_[i].count = 0;
}

// Draws slot by slot, each in queue order, so overlapping spans from different slots follow slot
// number and not time of queueing.
void FraggleBuffer::RenderLBuf(int bucket) {
    for (int s = 0; s < slots_; s++) {
        const Queue& q = queues_[s * buckets_ + bucket];
        for (int k = 0; k < q.count; k++) {
            const Fraggle& f = q.chunks[k >> 14][k & (kChunkSpans - 1)];
            // The order of the tests settles modes with several bits: one other than kLT with bits
            // 1 and 4 both set goes to DoFragLENoZ. A mode matching no test draws nothing.
            if (f.mode == kLT)
                DoFragLT(f);
            else if (f.mode & 1)
                DoFragLENoZ(f);
            else if (f.mode & 4)
                DoFragWire(f);
            else if (f.mode & 2)
                DoFragZOnly(f);
        }
    }
}

// Pixel k's depth is z + k dz in single precision, in every mode.
void FraggleBuffer::DoFragLT(const Fraggle& f) {
    float* d = Depth(f.x, f.y);
    uint32_t* p = bits_ ? Pixel(f.x, f.y) : nullptr;
    for (int k = 0; k < f.length; k++) {
        const float z = f.z + static_cast<float>(k) * f.dz;
        // Strictly nearer wins, so at equal depth the span drawn first stays. Depth is kept even
        // without a bitmap.
        if (z < d[k]) {
            d[k] = z;
            if (p) p[k] = f.colour;
        }
    }
}

// Tests against the depth store without changing it. Equal depth passes, so a span repeated with
// the same start and step as an earlier depth-writing one is visible over it.
void FraggleBuffer::DoFragLENoZ(const Fraggle& f) {
    if (!bits_) return;
    const float* d = Depth(f.x, f.y);
    uint32_t* p = Pixel(f.x, f.y);
    for (int k = 0; k < f.length; k++)
        if (f.z + static_cast<float>(k) * f.dz <= d[k]) p[k] = f.colour;
}

// Leaves colour untouched but hides whatever is drawn later behind it.
void FraggleBuffer::DoFragZOnly(const Fraggle& f) {
    float* d = Depth(f.x, f.y);
    for (int k = 0; k < f.length; k++) {
        const float z = f.z + static_cast<float>(k) * f.dz;
        if (z < d[k]) d[k] = z;
    }
}

void FraggleBuffer::DoFragWire(const Fraggle& f) {
    if (bits_) std::fill_n(Pixel(f.x, f.y), f.length, f.colour);
}

// Right and bottom are the last touched column and row, not one past them. With nothing queued
// since Clear the rectangle comes back inverted.
void FraggleBuffer::GetFilled(RecT& r) const {
    r = {kNoExtent, kNoExtent, -kNoExtent, -kNoExtent};
    for (int s = 0; s < slots_; s++) {
        r.left = std::min(r.left, extents_[s].minX);
        r.top = std::min(r.top, extents_[s].minY);
        r.right = std::max(r.right, extents_[s].maxX);
        r.bottom = std::max(r.bottom, extents_[s].maxY);
    }
}

int64_t FraggleBuffer::QueuedSpans() const {
    int64_t n = 0;
    for (int i = 0, m = slots_ * buckets_; i < m; i++) n += queues_[i].count;
    return n;
}

void FraggleBuffer::BlitOnto(HDC dc) {
    RecT r;
    GetFilled(r);
    r.right += 1;
    r.bottom += 1;
    if (!bits_ || r.right <= r.left || r.bottom <= r.top) return;
    // The alpha bitmap frees the pixels it is given: hand it a copy, so the
    // buffer's bitmap outlives the blit.
    const size_t rowBytes = static_cast<size_t>(width_) * 4;
    // Rows are packed without the stride's padding, since BuildDirect is told only width and
    // height.
    auto* copy = static_cast<uint8_t*>(std::malloc(rowBytes * height_));
    if (!copy) return;
    for (int row = 0; row < height_; row++)
        std::memcpy(copy + row * rowBytes, bits_ + static_cast<intptr_t>(row) * stride_, rowBytes);
    HDC mem = CreateCompatibleDC(dc);
    AlphaBitmap alpha;
    alpha.BuildDirect(width_, height_, copy);
    HGDIOBJ previous = SelectObject(mem, alpha.Bitmap(mem, 0));
    constexpr BYTE kSourceOver = 0, kSourceAlpha = 1;
    const BLENDFUNCTION blend = {kSourceOver, 0, 255, kSourceAlpha};
    AlphaBlend(dc, r.left, r.top, r.Width(), r.Height(), mem, r.left, r.top, r.Width(), r.Height(), blend);
    // The bitmap must be out of the device context before the context goes and alpha is destroyed.
    SelectObject(mem, previous);
    DeleteDC(mem);
}

// Replaces the bitmap on each call, even at an unchanged size, so the caller has to Clear and draw
// again. An empty client area still returns a usable 0 x 0 buffer; null means a refused size or no
// memory.
FraggleBuffer* CvxI::PrepareFraggle(HWND w) {
    RECT r = {0, 0, 0, 0};
    GetClientRect(w, &r);
    const int width = static_cast<int>(r.right - r.left), height = static_cast<int>(r.bottom - r.top);
    if (!fraggle) fraggle = new FraggleBuffer(nullptr, 0, 0, 0);
    // The buffer owns the window's bitmap and releases the previous one here.
    return fraggle->ReDimOwned(width, height) ? fraggle : nullptr;
}
