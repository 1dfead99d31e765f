#pragma once
// One recycled pixel block: the block of the buffer freed last waits here for
// the next buffer whose block needs exactly as many bytes as the allocator
// reports usable for it. The lock is held only for pointer swaps.

#include <cstddef>
#include <cstdint>

#include "engine/platform/threads.h"

class SpareBlock {
public:
    // The spare when its usable size equals needed bytes exactly, else null.
    void* Take(size_t needed);
    // Makes block (owned, from malloc) the spare and frees the one it replaces.
    void Give(void* block);
    // Frees the spare (tests and shutdown).
    void Drop();

private:
    MyCSLock lock;
    void* block = nullptr;
    size_t size = 0;
};

// The spare of the byte, 16-bit and float kinds, and the one of the half kinds.
SpareBlock& StoreSpare();
SpareBlock& HalfSpare();

// A new pixel block of needed bytes: a recycled frame-sized block of exactly
// that size, else the spare when it fits exactly, else the heap; null when out
// of memory. Blocks from here go back through ReleasePixelBlock.
void* AllocPixelBlock(SpareBlock& spare, size_t needed);

// Takes back a block of bytes from AllocPixelBlock. Frame-sized blocks wait in
// a pool for the next frame of the same size (a sequence's frames all are), so
// that streaming footage neither maps nor faults in fresh pages for every
// frame: up to 128 MiB always, more while the RAM budget has room for it (a
// fresh frame block gives that surplus back); smaller ones become the spare.
void ReleasePixelBlock(SpareBlock& spare, void* block, size_t bytes);

// Frees the pooled frame blocks (memory pressure, tests and shutdown).
void DropPixelPool();
// Bytes of the frame blocks waiting in the pool.
size_t PixelPoolBytes();

// Logs that a w x h image could not be allocated and an empty frame stands in.
void LogImageFallback(const char* kind, int w, int h);

// Out-of-memory events of the calling thread: pixel blocks that could not be
// had and allocations that had to ask the caches for memory. A caller that
// reads the count before and after a step learns whether the step ran short
// of memory, which a null result alone does not tell.
void NoteOutOfMemory();
uint64_t OutOfMemoryEvents();
