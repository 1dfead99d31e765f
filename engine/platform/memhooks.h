#pragma once
// Allocation with an out-of-memory policy: an allocation that fails first asks
// the engine to give back memory it can spare (frames of the image RAM cache,
// then undo history of the current document) and tries again; only when
// nothing is left does it tell the user and fail. The global operator new is
// replaced to follow the same policy. Also the Win32-style allocation shims.
//
// The image cache, the document's undo history and the message-box layer are
// other subsystems: each installs its hook here when it starts. With no hook
// installed that step frees nothing (or shows nothing).

#include <cstddef>
#include <cstdint>

typedef unsigned int UINT;
typedef void* HGLOBAL;
typedef size_t SIZE_T;

// Gives memory back; returns nonzero when something was freed.
using MemoryReducer = int (*)();
// Shows the out-of-memory message (caption, text, message-box style).
using OutOfMemoryNotice = void (*)(const char* caption, const char* text, unsigned style);

// The image RAM cache's reduction (drops up to twelve cached items, returns how many).
void SetCacheReducer(MemoryReducer reducer);
// The current document's undo-memory reduction; answers 0 when no document is open.
void SetUndoReducer(MemoryReducer reducer);
void SetOutOfMemoryNotice(OutOfMemoryNotice notice);

extern const char kOutOfMemoryCaption[];
extern const char kOutOfMemoryText[];
constexpr unsigned kOutOfMemoryStyle = 0x2010;  // task-modal, stop icon

// Frees what it can: 1 when something was freed, else 0 after telling the
// user. The size is not used. Serialised by the allocation lock; a call made
// while this thread is already culling (an allocation inside a hook) answers 0.
int cull_memory(size_t size);

// Calls attempt(size, context) until it gives memory or cull_memory frees
// nothing; null in the end. Every allocation of this file runs through it.
void* AllocateWithCulling(size_t size, void* (*attempt)(size_t size, void* context), void* context);

// Plain blocks under the policy; null when nothing more can be freed.
void* myMalloc(size_t size);
// Size 0 gives the system allocator's answer at once. On failure the old block is untouched.
void* myRealloc(void* block, size_t size);

// Win32-style global memory: the handle is the block's address.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T size);  // zeroed; flags ignored
void* GlobalLock(HGLOBAL handle);
int GlobalUnlock(HGLOBAL handle);
HGLOBAL GlobalReAlloc(HGLOBAL handle, SIZE_T size, UINT flags);
HGLOBAL GlobalFree(HGLOBAL handle);

// alignment: a power of two, at least 8 (null otherwise). The 8 bytes before
// the result hold the address of the underlying block.
void* _aligned_malloc(size_t size, size_t alignment);
void _aligned_free(void* p);

typedef uint32_t ULONG;

// Abstract allocator interface; reference counting is not kept.
class IMalloc {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual void* Alloc(SIZE_T size) = 0;
    virtual void* Realloc(void* block, SIZE_T size) = 0;
    virtual void Free(void* block) = 0;
    virtual SIZE_T GetSize(void* block) = 0;
    virtual int DidAlloc(void* block) = 0;
    virtual void HeapMinimize() = 0;

protected:
    ~IMalloc() = default;
};

// IMalloc on the system allocator; one static instance.
class ShMallocImp final : public IMalloc {
public:
    ULONG AddRef() override { return 0; }
    ULONG Release() override { return 0; }
    void* Alloc(SIZE_T size) override;
    void* Realloc(void* block, SIZE_T size) override;
    void Free(void* block) override;
    SIZE_T GetSize(void* block) override;  // usable size; 0 for null
    int DidAlloc(void*) override { return 1; }
    void HeapMinimize() override {}
};

// Stores the static allocator in out; returns 0.
int SHGetMalloc(IMalloc** out);
