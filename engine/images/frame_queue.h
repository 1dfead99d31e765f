#pragma once
// FrameQueue: the cache of prepared frames of one shot, indexed by source
// frame and keyed by FrameDesc, under the RAManager's budget and lock.
// Frames are dropped furthest from the last one used, so the working position
// keeps its neighbours.

#include <cstdint>

#include "engine/images/frame_desc.h"
#include "engine/images/ram_manager.h"
#include "engine/platform/tab.h"
#include "engine/platform/threads.h"

class ImgBuffer;

// One cached frame: the owned copy of its description and one reference on
// its image. Made before the lock is taken and released after it is let go.
struct FrameQueueEntry {
    FrameQueueEntry(const FrameDesc& d, ImgBuffer* im, int64_t b) : desc(d), image(im), bytes(b) {}
    FrameDesc desc;
    ImgBuffer* image;
    int64_t bytes;
    FrameQueueEntry* nextDead = nullptr;
};

class FrameQueue {
public:
    explicit FrameQueue(RAManager* manager = &ramgr);
    ~FrameQueue();
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    void Lock() { mgr->Lock(); }
    void Unlock() { mgr->Unlock(); }

    // Caches image (one reference taken) as the frame of desc, replacing what
    // that frame held; a null image only removes it. Inserts over the budget
    // when nothing can be dropped.
    void Insert(const FrameDesc& desc, ImgBuffer* image);
    // The cached image when its description is equivalent, one reference for
    // the caller; else null.
    ImgBuffer* Borrow(const FrameDesc& desc);
    int IsCached(const FrameDesc& desc);
    int IsCached(int frame);
    // Copies the per-frame flags; returns how many.
    int GetCached(Tab<char>& out);
    // Cached frames outside first..last; removed when drop is non-zero.
    int Restrict(int first, int last, int drop);
    // 1 when desc's frame is cached under a description desc cannot use.
    int DropIncompatible(const FrameDesc& desc, int drop);
    void Forget(int frame);
    void Flush();

    // Lock held.
    void IntClobber(int frame);
    void IntForgetFurthestFrom(int frame, int count);
    void IntTighten();

    int GetFrameCount();
    int64_t GetTotalSize();
    int GetFrameLimit();
    void SetFrameLimit(int limit);
    int GetDirHint();
    void SetDirHint(int hint);
    int GetWidth();
    int GetHeight();
    // Size of the image at the lowest cached frame; 4 x 4 when empty.
    void GetDim(int& width, int& height);
    // Mean bytes per cached frame; 1000 when empty.
    int GetFrameSize();
    // 1 when frames came or went since the last call.
    int HasBeenActive();

    int LowFrame();
    int HighFrame();
    int LastUsed();
    int FlagCapacity();
    int SlotCapacity();

private:
    friend class RAManager;
    // A flags array; outgrown ones stay chained until the queue dies, so a
    // pointer fetched before a growth keeps reading valid bytes.
    struct FlagBlock {
        FlagBlock* retired;
        int capacity;
        unsigned char* bytes;  // just past the record
    };
    static FlagBlock* NewFlagBlock(int capacity);
    // Lock held, arrays too small for frame: grows them, letting the lock go
    // while allocating. Other threads may change the queue meanwhile. False
    // when memory ran out.
    bool GrowFor(int frame);
    bool Holds(int frame) const { return frame >= 0 && frame < flagCount && flags->bytes[frame]; }
    void SetFlag(int frame, unsigned char v);

    RAManager* mgr;
    FrameQueueEntry** slots = nullptr;
    int slotCount = 0;
    int slotCapacity = 0;
    FlagBlock* flags = nullptr;
    int flagCount = 0;
    MyCSLock flagLock;
    int lowFrame = -1;
    int highFrame = -1;
    int frameCount = 0;
    int frameLimit = 0;
    int lastUsed = -1;
    int dirHint = 0;
    int changeCount = 0;
    int seenChange = -1;
    int64_t totalBytes = 0;
    FrameQueue* older = nullptr;  // the manager's list
    FrameQueue* newer = nullptr;
};
