#pragma once
// FraggleBuffer: a software rasterizer over a caller's 32-bit bottom-up bitmap
// with a float depth store (smaller is nearer; cleared to 1e20). Producers on
// many threads cut triangles, lines and points into one-row spans queued per
// producing slot and row bucket; Render draws the buckets on the pool, each
// bucket owning the rows congruent to it, so no pixel is shared and no lock
// is taken.

#include <atomic>
#include <cstdint>

#include "engine/platform/window_types.h"

struct RecT;

// 1/i for i = 1 .. 255 (entry 0 is 0): divisions by small pixel and row counts.
extern double recipTable[256];

struct FragIIFVtx {
    int32_t x, y;  // pixel column and row, 0 at the top left
    float z;       // depth
};

// One queued span: length pixels of row y from column x, depth z at the first
// and dz more at each next pixel.
struct Fraggle {
    float z;
    float dz;
    uint32_t colour;  // 0xAARRGGBB, written unchanged
    int16_t x;
    int16_t y;
    int16_t length;
    int16_t mode;
};
static_assert(sizeof(Fraggle) == 20, "a span is 20 bytes");

class FraggleBuffer {
public:
    enum Mode { kLT = 0, kLENoZ = 1, kZOnly = 2, kWire = 4 };
    // Spans hold columns, rows and lengths in 16 bits.
    static constexpr int kMaxSide = 32767;
    static constexpr int kChunkSpans = 16384;

    // Depth store and extents are undefined until Clear. A size outside
    // 0 .. kMaxSide, or a stride below the width, is refused with a log line:
    // the buffer is then 0 x 0 and draws nothing; so it is without memory for
    // its depth store (Lost then true).
    FraggleBuffer(void* bits, int width, int height, int stride);
    ~FraggleBuffer();
    FraggleBuffer(const FraggleBuffer&) = delete;
    FraggleBuffer& operator=(const FraggleBuffer&) = delete;

    // Re-targets the buffer; the depth store only grows. 0 (and a 0 x 0
    // buffer without a bitmap) for a refused size or without memory for the
    // depth store, else 1.
    int ReDim(void* bits, int width, int height, int stride);
    // As ReDim over a bitmap of width x height pixels that the buffer owns and
    // releases on the next ReDim or with itself. 0 for a refused size.
    int ReDimOwned(int width, int height);

    // Clears the picture, its extents and the spans lost to memory.
    void Clear();
    // Memory ran out: the depth store could not be made, or a span was
    // dropped since the last Clear for want of a chunk. The picture is then
    // incomplete.
    bool Lost() const { return noDepth_ || spansLost_.load(std::memory_order_relaxed); }
    void AddFrag(int x0, int x1, int y, double z0, double z1, int colour, int mode, int slot);
    void Triangle(const FragIIFVtx* v, int colour, int mode, int slot);
    void Line(const FragIIFVtx& a, const FragIIFVtx& b, int colour, int mode, int slot);
    void Line(const POINT& a, const POINT& b, int colour, int mode, int slot);
    void PoinT(const FragIIFVtx& p, int size, int colour, int mode, int slot);
    void PoinT(const POINT& p, int size, int colour, int mode, int slot);

    // Draws and empties every queue (chunks stay for the next picture).
    void Render();
    void RenderLBuf(int bucket);
    void DoFragLT(const Fraggle& f);
    void DoFragLENoZ(const Fraggle& f);
    void DoFragZOnly(const Fraggle& f);
    void DoFragWire(const Fraggle& f);

    // The covered rectangle since Clear, inclusive on every side; left = top =
    // 2^30 and right = bottom = -2^30 when nothing was added.
    void GetFilled(RecT& r) const;
    // Composites the covered rectangle onto dc with the pixels' own alpha.
    void BlitOnto(HDC dc);

    int Slots() const { return slots_; }
    int Buckets() const { return buckets_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    int DepthStride() const { return depthStride_; }
    int DepthCapacity() const { return depthCapacity_; }
    uint32_t* Bits() const { return bits_; }
    // Pixel (x, y), y from the top.
    uint32_t* Pixel(int x, int y) const { return top_ - static_cast<intptr_t>(y) * stride_ + x; }
    float* Depth(int x, int y) const { return depth_ + static_cast<intptr_t>(y) * depthStride_ + x; }
    // Spans queued and not yet rendered, over every slot and bucket.
    int64_t QueuedSpans() const;

private:
    struct Queue {
        Fraggle** chunks = nullptr;
        int nChunks = 0;
        int capacity = 0;
        int count = 0;
    };
    struct Extents {
        int minX, minY, maxX, maxY;
    };
    bool Accept(void* bits, int width, int height, int stride, const char* who);
    void Target(void* bits, int width, int height, int stride);
    // Adds a chunk to the queue; false without memory.
    bool Grow(Queue& q);
    // Clips and queues one span; wide integers so that far vertices cannot overflow.
    void Span(int64_t x0, int64_t x1, int64_t y, double z0, double z1, int colour, int mode, int slot);

    int slots_ = 1;
    uint32_t* bits_ = nullptr;
    int width_ = 0, height_ = 0;
    int stride_ = 0;
    uint32_t* top_ = nullptr;
    float* depth_ = nullptr;
    int depthStride_ = 0;
    int depthCapacity_ = 0;
    Extents* extents_ = nullptr;
    int buckets_ = 16, bucketMask_ = 15;
    Queue* queues_ = nullptr;
    uint32_t* ownedBits_ = nullptr;
    bool noDepth_ = false;
    std::atomic<bool> spansLost_{false};  // producers on many slots set it
};
