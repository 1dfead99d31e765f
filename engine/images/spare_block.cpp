#include "engine/images/spare_block.h"

#include <malloc.h>
#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engine/images/ram_manager.h"
#include "engine/platform/loggia.h"

void* SpareBlock::Take(size_t needed) {
    void* got = nullptr;
    myAcquireLock(lock);
    if (block && size == needed) {
        got = block;
        block = nullptr;
        size = 0;
    }
    myReleaseLock(lock);
    return got;
}

void SpareBlock::Give(void* b) {
    size_t usable = malloc_usable_size(b);
    myAcquireLock(lock);
    void* old = block;
    block = b;
    size = usable;
    myReleaseLock(lock);
    std::free(old);
}

void SpareBlock::Drop() {
    myAcquireLock(lock);
    void* old = block;
    block = nullptr;
    size = 0;
    myReleaseLock(lock);
    std::free(old);
}

SpareBlock& StoreSpare() {
    static SpareBlock* spare = new SpareBlock;  // lives to process end
    return *spare;
}

SpareBlock& HalfSpare() {
    static SpareBlock* spare = new SpareBlock;
    return *spare;
}

namespace {

// Blocks from this size up are frames worth recycling. The pool may always
// hold up to kPoolMaxBytes outside the RAM budget; beyond that it keeps a
// released block only while the budget has room for it, so that the frames
// cached and the blocks waiting for the next frames together stay within the
// budget (a flushed shot read again then takes its blocks back instead of
// fresh pages the kernel must zero), and gives that surplus back as soon as a
// frame needs a block the pool cannot give.
constexpr size_t kPoolMinBytes = size_t(1) << 20;
constexpr int kPoolBlocks = 512;
constexpr size_t kPoolMaxBytes = size_t(128) << 20;
#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;  // the kernel's value, for older headers
#endif

struct PixelPool {
    MyCSLock lock;
    void* blocks[kPoolBlocks] = {};
    size_t sizes[kPoolBlocks] = {};
    int count = 0;
    size_t held = 0;
};

PixelPool& Pool() {
    static PixelPool* pool = new PixelPool;  // lives to process end
    return *pool;
}

void* PoolTake(size_t needed) {
    PixelPool& p = Pool();
    void* got = nullptr;
    myAcquireLock(p.lock);
    for (int i = p.count - 1; i >= 0; i--) {
        if (p.sizes[i] != needed) continue;
        got = p.blocks[i];
        p.held -= needed;
        p.count--;
        p.blocks[i] = p.blocks[p.count];
        p.sizes[i] = p.sizes[p.count];
        break;
    }
    myReleaseLock(p.lock);
    return got;
}

// False when the pool has no room: the caller frees the block.
bool PoolGive(void* block, size_t bytes) {
    PixelPool& p = Pool();
    // Read before the pool's lock is taken: the two locks never nest.
    const int64_t room = ramgr.SafeAvailableRAM();
    const size_t cap = room > int64_t(kPoolMaxBytes) ? size_t(room) : kPoolMaxBytes;
    bool kept = false;
    myAcquireLock(p.lock);
    if (p.count < kPoolBlocks && p.held + bytes <= cap) {
        p.blocks[p.count] = block;
        p.sizes[p.count] = bytes;
        p.count++;
        p.held += bytes;
        kept = true;
    }
    myReleaseLock(p.lock);
    return kept;
}

// Frees pooled blocks, the oldest first, until the pool holds at most cap bytes.
void PoolTrim(size_t cap) {
    PixelPool& p = Pool();
    void* dead[kPoolBlocks];
    int n = 0;
    myAcquireLock(p.lock);
    while (p.held > cap && n < p.count) {
        dead[n] = p.blocks[n];
        p.held -= p.sizes[n];
        n++;
    }
    for (int i = n; i < p.count; i++) {
        p.blocks[i - n] = p.blocks[i];
        p.sizes[i - n] = p.sizes[i];
    }
    p.count -= n;
    myReleaseLock(p.lock);
    for (int i = 0; i < n; i++) std::free(dead[i]);
}

// A frame's block is written whole as soon as it is had: its pages are made
// in one call instead of one fault each as the reader first touches them.
// Where the kernel cannot (older kernels), the faults happen as before.
void PopulateFresh(void* block, size_t bytes) {
#ifdef __linux__
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    if (page == 0 || (page & (page - 1)) != 0) return;
    const uintptr_t from = (uintptr_t(block) + page - 1) & ~(page - 1);
    const uintptr_t to = (uintptr_t(block) + bytes) & ~(page - 1);
    if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, kPopulateWrite);
#else
    (void)block, (void)bytes;
#endif
}

}  // namespace

size_t PixelPoolBytes() {
    PixelPool& p = Pool();
    myAcquireLock(p.lock);
    const size_t held = p.held;
    myReleaseLock(p.lock);
    return held;
}

void* AllocPixelBlock(SpareBlock& spare, size_t needed) {
    if (needed >= kPoolMinBytes) {
        if (void* b = PoolTake(needed)) return b;
        // A frame the pool cannot serve takes fresh memory: what the pool holds
        // beyond its own cap would now count twice against the budget. The
        // fresh pages stay the kernel's small ones: asking for huge pages
        // cost the read-ahead's fresh frames more kernel time (zeroing whole
        // 2 MiB pages) than the small pages' faults.
        PoolTrim(kPoolMaxBytes);
    }
    void* b = spare.Take(needed);
    if (b) return b;
    b = std::malloc(needed ? needed : 1);
    if (!b) {
        NoteOutOfMemory();
        return nullptr;
    }
    if (needed >= kPoolMinBytes) PopulateFresh(b, needed);
    return b;
}

void ReleasePixelBlock(SpareBlock& spare, void* block, size_t bytes) {
    if (!block) return;
    if (bytes >= kPoolMinBytes) {
        if (!PoolGive(block, bytes)) std::free(block);
        return;
    }
    spare.Give(block);
}

void DropPixelPool() {
    PixelPool& p = Pool();
    void* dead[kPoolBlocks];
    myAcquireLock(p.lock);
    const int n = p.count;
    for (int i = 0; i < n; i++) dead[i] = p.blocks[i];
    p.count = 0;
    p.held = 0;
    myReleaseLock(p.lock);
    for (int i = 0; i < n; i++) std::free(dead[i]);
}

namespace {
thread_local uint64_t tOutOfMemory = 0;
}  // namespace

void NoteOutOfMemory() { tOutOfMemory++; }

uint64_t OutOfMemoryEvents() { return tOutOfMemory; }

void LogImageFallback(const char* kind, int w, int h) {
    NoteOutOfMemory();
    if (!loggia) return;
    char msg[160];
    std::snprintf(msg, sizeof msg, "Out of memory for a %d x %d %s image: an empty frame stands in for it", w,
                  h, kind);
    loggia->ReportLogged(msg);
}
