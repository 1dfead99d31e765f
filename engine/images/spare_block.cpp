#include "engine/images/spare_block.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>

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

void* AllocPixelBlock(SpareBlock& spare, size_t needed) {
    void* b = spare.Take(needed);
    return b ? b : std::malloc(needed ? needed : 1);
}

void LogImageFallback(const char* kind, int w, int h) {
    if (!loggia) return;
    char msg[160];
    std::snprintf(msg, sizeof msg, "Out of memory for a %d x %d %s image: an empty frame stands in for it", w,
                  h, kind);
    loggia->ReportLogged(msg);
}
