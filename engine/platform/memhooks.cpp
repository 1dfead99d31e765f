/*
 * Runs allocations as a loop of attempt, cull and retry, and routes the global operator new
 * through it. AllocateWithCulling calls a small attempt function, and on null asks cull_memory to
 * run the installed hooks; the loop ends when an attempt succeeds or nothing was freed. NewOrThrow
 * adds the new-handler and std::bad_alloc on top. The hooks are process-wide atomics, one mutex
 * lets a single thread cull at a time, and a per-thread flag stops recursion. The Win32-style
 * shims call the C library directly and never cull.
 */
#include "engine/platform/memhooks.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

// The header's extern declaration gives these arrays external linkage; a const at namespace scope
// would otherwise be local to this source.
const char kOutOfMemoryCaption[] = "Catastrophe: You are out of memory!";
const char kOutOfMemoryText[] =
    "See 'Troubleshooting' in the manual: Your system drive may have too little free space. "
    "Reducing the Max RAM Cache GB setting in the Image Input section of the preferences may "
    "help. Corvex must exit; you can save your file next. ";

namespace {

// Constant-initialised, so they are usable by allocations made before this
// library's own start-up code has run.
std::atomic<MemoryReducer> gCacheReducer{nullptr};
std::atomic<MemoryReducer> gUndoReducer{nullptr};
std::atomic<OutOfMemoryNotice> gNotice{nullptr};
std::mutex gAllocationLock;
thread_local bool tCulling = false;

void* MallocAttempt(size_t size, void*) { return std::malloc(size); }

// A failed realloc leaves the block valid, so the loop can pass the same pointer again after a
// cull.
void* ReallocAttempt(size_t size, void* block) { return std::realloc(block, size); }

struct AlignedRequest {
    size_t alignment;
};

void* AlignedAttempt(size_t size, void* context) {
    void* p = nullptr;
    size_t alignment = static_cast<AlignedRequest*>(context)->alignment;
    // posix_memalign takes only powers of two that are multiples of the pointer size, so with
    // 8-byte pointers a request for 4 is raised to 8.
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    return posix_memalign(&p, alignment, size ? size : 1) == 0 ? p : nullptr;
}

// The policy of the throwing operator new: cull, then any installed new-handler, then throw.
void* NewOrThrow(size_t size, void* (*attempt)(size_t, void*), void* context) {
    // malloc(0) may return null, which the loop would take for exhaustion and cull for nothing.
    if (size == 0) size = 1;
    for (;;) {
        if (void* p = AllocateWithCulling(size, attempt, context)) return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        // The handler may free memory, install another handler or throw; if it returns, the whole
        // cull-and-retry round starts again.
        handler();
    }
}

}  // namespace

void SetCacheReducer(MemoryReducer reducer) { gCacheReducer.store(reducer); }
void SetUndoReducer(MemoryReducer reducer) { gUndoReducer.store(reducer); }
void SetOutOfMemoryNotice(OutOfMemoryNotice notice) { gNotice.store(notice); }

int cull_memory(size_t) {
    // An allocation made by a hook while this thread is culling must not cull again.
    if (tCulling) return 0;
    // Cleared however the hooks leave, a throw included, so this thread can cull again.
    struct Culling {
        Culling() { tCulling = true; }
        ~Culling() { tCulling = false; }
    } culling;
    int freed = 0;
    {
        std::lock_guard<std::mutex> hold(gAllocationLock);
        MemoryReducer cache = gCacheReducer.load();
        // One successful step is enough: undo history is touched only when the cache gave nothing,
        // and the notice is shown only when both gave nothing.
        if (cache && cache() > 0) freed = 1;
        if (!freed) {
            MemoryReducer undo = gUndoReducer.load();
            if (undo && undo() > 0) freed = 1;
        }
        if (!freed) {
            OutOfMemoryNotice notice = gNotice.load();
            if (notice) notice(kOutOfMemoryCaption, kOutOfMemoryText, kOutOfMemoryStyle);
        }
    }
    return freed;
}

// Retries as long as a hook reports progress, so a reducer must return 0 once it has nothing left
// or this never ends. Inside a hook the nested cull answers 0, so a failed attempt returns null at
// once.
void* AllocateWithCulling(size_t size, void* (*attempt)(size_t, void*), void* context) {
    for (;;) {
        if (void* p = attempt(size, context)) return p;
        if (!cull_memory(size)) return nullptr;
    }
}

void* myMalloc(size_t size) { return AllocateWithCulling(size, MallocAttempt, nullptr); }

void* myRealloc(void* block, size_t size) {
    // realloc to size 0 may free the block and return null; the loop would read that as failure
    // and retry with a dead pointer.
    if (size == 0) return std::realloc(block, 0);
    return AllocateWithCulling(size, ReallocAttempt, block);
}

// Global allocation operators --------------------------------------------------
// A throwing operator new never returns null: code after a plain new may rely
// on that, so exhaustion ends in std::bad_alloc once nothing more can be freed.

void* operator new(size_t size) { return NewOrThrow(size, MallocAttempt, nullptr); }
void* operator new[](size_t size) { return NewOrThrow(size, MallocAttempt, nullptr); }

void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return NewOrThrow(size, MallocAttempt, nullptr);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    try {
        return NewOrThrow(size, MallocAttempt, nullptr);
    } catch (...) {
        return nullptr;
    }
}

void* operator new(size_t size, std::align_val_t al) {
    // Lives on this stack frame, which outlasts every attempt made with its address.
    AlignedRequest r{static_cast<size_t>(al)};
    return NewOrThrow(size, AlignedAttempt, &r);
}
void* operator new[](size_t size, std::align_val_t al) {
    AlignedRequest r{static_cast<size_t>(al)};
    return NewOrThrow(size, AlignedAttempt, &r);
}
void* operator new(size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    try {
        AlignedRequest r{static_cast<size_t>(al)};
        return NewOrThrow(size, AlignedAttempt, &r);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    try {
        AlignedRequest r{static_cast<size_t>(al)};
        return NewOrThrow(size, AlignedAttempt, &r);
    } catch (...) {
        return nullptr;
    }
}

// Every form can use free, because memory from both malloc and posix_memalign is released that
// way; size and alignment are not needed.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

// Win32-style shims ------------------------------------------------------------

HGLOBAL GlobalAlloc(UINT, SIZE_T size) { return std::calloc(size ? size : 1, 1); }
void* GlobalLock(HGLOBAL handle) { return handle; }
int GlobalUnlock(HGLOBAL) { return 0; }
HGLOBAL GlobalReAlloc(HGLOBAL handle, SIZE_T size, UINT) { return std::realloc(handle, size); }
HGLOBAL GlobalFree(HGLOBAL handle) {
    std::free(handle);
    return nullptr;
}

void* _aligned_malloc(size_t size, size_t alignment) {
    if (alignment < 8 || (alignment & (alignment - 1)) != 0) return nullptr;
    // Keeps size + alignment from wrapping round to a small block.
    if (size > SIZE_MAX - alignment) return nullptr;
    auto* block = static_cast<char*>(std::malloc(size + alignment));
    if (!block) return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(block);
    // Always move up by at least 8 bytes so the block's address fits in front.
    uintptr_t aligned = (start + alignment) & ~static_cast<uintptr_t>(alignment - 1);
    char* result = block + (aligned - start);
    std::memcpy(result - sizeof(void*), &block, sizeof(void*));
    return result;
}

void _aligned_free(void* p) {
    if (!p) return;
    void* block;
    // Reads back the address stored just below p, so p must come from _aligned_malloc; free needs
    // the start of the block.
    std::memcpy(&block, static_cast<char*>(p) - sizeof(void*), sizeof(void*));
    std::free(block);
}

void* ShMallocImp::Alloc(SIZE_T size) { return std::malloc(size); }
void* ShMallocImp::Realloc(void* block, SIZE_T size) { return std::realloc(block, size); }
void ShMallocImp::Free(void* block) { std::free(block); }
SIZE_T ShMallocImp::GetSize(void* block) { return block ? malloc_usable_size(block) : 0; }

int SHGetMalloc(IMalloc** out) {
    // Built on the first call and shared by all callers, who must not delete it.
    static ShMallocImp allocator;
    if (out) *out = &allocator;
    return 0;
}
