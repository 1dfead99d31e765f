/*
 * Caches prepared images in an array indexed by frame number, beside a byte array that marks the
 * frames held. Insert builds its entry unlocked, grows the arrays, evicts to meet the frame limit
 * and the manager's memory budget, then publishes the entry. Methods prefixed Int, and GrowFor,
 * expect the lock to be held on entry. The flags change under both that lock and flagLock, so
 * holding either is enough to read them, which lets GetCached copy them without the manager's
 * lock.
 */
#include "engine/images/frame_queue.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/images/img_buffer.h"

namespace {
constexpr int kFirstFlags = 8000;
constexpr int kFirstSlots = 1000;
// Spare slots make growth rare when frames arrive in order: frame 1500 asks for 2501 slots.
constexpr int kSlotSlack = 1001;
}  // namespace

// Header and flags share one zeroed allocation, so a single free releases both and new flags read
// as not cached.
FrameQueue::FlagBlock* FrameQueue::NewFlagBlock(int capacity) {
    void* raw = std::calloc(1, sizeof(FlagBlock) + size_t(capacity));
    if (!raw) return nullptr;
    auto* b = static_cast<FlagBlock*>(raw);
    b->retired = nullptr;
    b->capacity = capacity;
    b->bytes = reinterpret_cast<unsigned char*>(b + 1);
    return b;
}

// A failed allocation is tolerated: the capacity then counts as zero and Insert tries to grow the
// arrays.
FrameQueue::FrameQueue(RAManager* manager) : mgr(manager) {
    flags = NewFlagBlock(kFirstFlags);
    slots = static_cast<FrameQueueEntry**>(std::calloc(kFirstSlots, sizeof(FrameQueueEntry*)));
    slotCapacity = slots ? kFirstSlots : 0;
    mgr->Connect(this);
}

// Flush must run while still connected, since it takes the queue's bytes back out of the manager's
// total.
FrameQueue::~FrameQueue() {
    Flush();
    mgr->Disconnect(this);
    std::free(slots);
    while (flags) {
        FlagBlock* older = flags->retired;
        std::free(flags);
        flags = older;
    }
}

void FrameQueue::SetFlag(int frame, unsigned char v) {
    myAcquireLock(flagLock);
    flags->bytes[frame] = v;
    myReleaseLock(flagLock);
}

// Gives up the lock while allocating, so callers must recheck whatever they read before. True
// means that no allocation failed, not that the arrays are large enough; Insert tests again in its
// loop. For frame 20000, starting from 8000 flags and 1000 slots, it asks for 32000 flags and
// 21001 slots.
bool FrameQueue::GrowFor(int frame) {
    const FlagBlock* seenFlags = flags;
    const int seenSlotCapacity = slotCapacity;
    const int seenFlagCapacity = flags ? flags->capacity : 0;
    // Sized wide: for frames near the int range's end the doubled flags and
    // the slack slots would pass it, and such arrays are refused like any
    // that cannot be had (the frame is not cached).
    int64_t wantFlags = seenFlagCapacity;
    if (wantFlags < kFirstFlags) wantFlags = kFirstFlags;
    while (wantFlags < int64_t(frame) + 1) wantFlags *= 2;
    const int64_t wantSlots = slotCapacity >= int64_t(frame) + 1 ? slotCapacity : int64_t(frame) + kSlotSlack;
    if (wantFlags > INT_MAX || wantSlots > INT_MAX) return false;

    Unlock();
    FlagBlock* newFlags = wantFlags == seenFlagCapacity ? nullptr : NewFlagBlock(int(wantFlags));
    FrameQueueEntry** newSlots =
        wantSlots == seenSlotCapacity
            ? nullptr
            : static_cast<FrameQueueEntry**>(std::calloc(size_t(wantSlots), sizeof(FrameQueueEntry*)));
    Lock();
    const bool gotAll =
        (newFlags || wantFlags == seenFlagCapacity) && (newSlots || wantSlots == seenSlotCapacity);

    // Another thread may have grown the arrays meanwhile: install only over
    // what was seen, and try again otherwise.
    if (newFlags && flags == seenFlags) {
        // GetCached reads through this pointer with flagLock alone, so the swap must happen under
        // it.
        myAcquireLock(flagLock);
        if (flags) std::memcpy(newFlags->bytes, flags->bytes, size_t(flagCount));
        // The old block is kept until the destructor. Its address therefore cannot return as a
        // newer block, which keeps the comparison with seenFlags sound.
        newFlags->retired = flags;
        flags = newFlags;
        myReleaseLock(flagLock);
        newFlags = nullptr;
    }
    // Capacity only grows, so an equal value means that nobody replaced the array meanwhile.
    if (newSlots && slotCapacity == seenSlotCapacity) {
        if (slotCount) std::memcpy(newSlots, slots, sizeof(FrameQueueEntry*) * size_t(slotCount));
        std::swap(slots, newSlots);
        slotCapacity = int(wantSlots);
    }
    // Freeing never allocates, so it may happen under the lock.
    std::free(newFlags);
    // After a swap this is the old array; otherwise it is null or an unused allocation.
    std::free(newSlots);
    return gotAll;
}

// Leaves lowFrame and highFrame alone, so the caller must run IntTighten or reset them, unless it
// is about to refill the same frame.
void FrameQueue::IntClobber(int frame) {
    if (!Holds(frame)) return;
    FrameQueueEntry* e = slots[frame];
    slots[frame] = nullptr;
    totalBytes -= e->bytes;
    mgr->used -= e->bytes;
    frameCount--;
    SetFlag(frame, 0);
    changeCount++;
    mgr->Bury(e);
}

// Moves the ends inward to the nearest frames still held. With 3, 7 and 9 cached, dropping 9
// brings highFrame back to 7.
void FrameQueue::IntTighten() {
    if (frameCount == 0) {
        lowFrame = highFrame = -1;
        return;
    }
    if (lowFrame < 0) lowFrame = 0;
    while (lowFrame < flagCount && !flags->bytes[lowFrame]) lowFrame++;
    if (highFrame >= flagCount) highFrame = flagCount - 1;
    while (highFrame > 0 && !flags->bytes[highFrame]) highFrame--;
}

// Drops whichever end lies further away. With 10 to 50 held and frame 20 arriving, the distances
// are 10 and 30, so 50 goes; a tie drops the low end.
void FrameQueue::IntForgetFurthestFrom(int frame, int count) {
    for (int i = 0; i < count; i++) {
        if (lowFrame == -1 || highFrame == -1) return;
        IntClobber(frame - lowFrame < highFrame - frame ? highFrame : lowFrame);
        IntTighten();
    }
}

// A null image removes whatever is held for the frame. Otherwise the queue takes its own reference
// and the caller keeps theirs. Failure to allocate is silent: the image is just not cached.
void FrameQueue::Insert(const FrameDesc& desc, ImgBuffer* image) {
    const int f = desc.frame;
    if (f < 0) return;
    // Everything that may allocate happens before the lock.
    FrameQueueEntry* e = nullptr;
    if (image) {
        e = new (std::nothrow)
            FrameQueueEntry(desc, image, int64_t(image->PixelBytes()) + image->AlphaBytes());
        if (!e) return;
        image->OptAddRef();
    }
    Lock();
    // GrowFor releases the lock, so the sizes are tested again after each call.
    while (e && (!flags || f >= flags->capacity || f >= slotCapacity)) {
        if (!GrowFor(f)) {  // no memory for the arrays: the frame is not cached
            mgr->Bury(e);
            Unlock();
            return;
        }
    }
    const bool removed = Holds(f);
    // The old entry leaves first, so that it does not count against the limit or budget of its
    // replacement.
    if (removed) IntClobber(f);
    if (!e) {
        if (removed) IntTighten();
        Unlock();
        return;
    }
    // Zero or a negative limit means no limit. At a limit of 3 with 3 held, one is dropped and the
    // new frame makes 3 again.
    if (frameLimit > 0)
        while (frameCount >= frameLimit && lowFrame != -1) IntForgetFurthestFrom(f, 1);
    // With maximum 1000, holdback 100 and 850 used, a 60-byte entry reaches 910 and forces a drop.
    // When nothing more can be dropped, the frame is inserted anyway.
    while (mgr->used + e->bytes >= mgr->maximum - mgr->holdback && mgr->DropSomething()) {
    }
    if (f >= slotCount) slotCount = f + 1;
    slots[f] = e;
    totalBytes += e->bytes;
    mgr->used += e->bytes;
    // The flags' size changes with them, under their own lock, which GetCached takes alone.
    myAcquireLock(flagLock);
    // Flags skipped over by a jump are already zero, so the gap reads as not cached.
    if (f >= flagCount) flagCount = f + 1;
    flags->bytes[f] = 1;
    myReleaseLock(flagLock);
    frameCount++;
    if (lowFrame == -1 || f < lowFrame) lowFrame = f;
    if (highFrame == -1 || f > highFrame) highFrame = f;
    changeCount++;
    lastUsed = f;
    mgr->FetchedFrom(this);
    Unlock();
}

ImgBuffer* FrameQueue::Borrow(const FrameDesc& desc) {
    const int f = desc.frame;
    ImgBuffer* image = nullptr;
    Lock();
    if (Holds(f) && desc.Equiv(slots[f]->desc)) {
        image = slots[f]->image;
        // The reference is taken before unlocking; otherwise an eviction on another thread could
        // free the image first.
        image->OptAddRef();
        lastUsed = f;
        mgr->FetchedFrom(this);
    }
    Unlock();
    return image;
}

int FrameQueue::IsCached(const FrameDesc& desc) {
    Lock();
    int r = Holds(desc.frame) && desc.Equiv(slots[desc.frame]->desc) ? 1 : 0;
    Unlock();
    return r;
}

// Ignores the settings, so an outdated frame still counts as cached.
int FrameQueue::IsCached(int frame) {
    Lock();
    int r = Holds(frame) ? 1 : 0;
    Unlock();
    return r;
}

int FrameQueue::GetCached(Tab<char>& out) {
    // The copy is sized without the flag lock: allocating under it could meet
    // the out-of-memory hook, which waits for the manager's lock.
    for (;;) {
        myAcquireLock(flagLock);
        int n = flagCount;
        myReleaseLock(flagLock);
        if (!out.SetCount(n)) return 0;
        myAcquireLock(flagLock);
        // A count that grew meanwhile means the copy is too small, so it goes round again. A
        // smaller count is fine.
        if (flagCount <= n) {
            n = flagCount;
            if (n) std::memcpy(out.begin(), flags->bytes, size_t(n));
            myReleaseLock(flagLock);
            out.SetCount(n);
            return n;
        }
        myReleaseLock(flagLock);
    }
}

// With drop zero this only counts the cached frames outside the range.
int FrameQueue::Restrict(int first, int last, int drop) {
    Lock();
    int n = 0;
    for (int f = 0; f < flagCount; f++) {
        if ((f < first || f > last) && flags->bytes[f]) {
            n++;
            if (drop) IntClobber(f);
        }
    }
    if (drop && n) IntTighten();
    Unlock();
    return n;
}

// Returns 1 for an outdated frame whether or not it is dropped, and 0 when nothing is held.
int FrameQueue::DropIncompatible(const FrameDesc& desc, int drop) {
    const int f = desc.frame;
    Lock();
    int r = 0;
    if (Holds(f) && !desc.Equiv(slots[f]->desc)) {
        r = 1;
        if (drop) {
            IntClobber(f);
            IntTighten();
        }
    }
    Unlock();
    return r;
}

void FrameQueue::Forget(int frame) {
    Lock();
    if (Holds(frame)) {
        IntClobber(frame);
        IntTighten();
    }
    Unlock();
}

void FrameQueue::Flush() {
    Lock();
    // Every cached frame lies between the two ends, so only they are walked:
    // one far frame (a script's frame 10^9) sets the arrays' size, not the work.
    if (lowFrame >= 0)
        for (int f = lowFrame; f <= highFrame && f < flagCount; f++) IntClobber(f);
    frameCount = 0;
    lowFrame = highFrame = -1;
    totalBytes = 0;
    myAcquireLock(flagLock);
    // IntClobber has cleared the flags by now, so no stale mark shows when a later insert raises
    // the count.
    flagCount = 0;
    myReleaseLock(flagLock);
    slotCount = 0;
    Unlock();
}

int FrameQueue::GetFrameCount() {
    Lock();
    int n = frameCount;
    Unlock();
    return n;
}

int64_t FrameQueue::GetTotalSize() {
    Lock();
    int64_t n = totalBytes;
    Unlock();
    return n;
}

int FrameQueue::GetFrameLimit() {
    Lock();
    int n = frameLimit;
    Unlock();
    return n;
}

// Takes effect at the next insert of an image; lowering the limit drops nothing by itself.
void FrameQueue::SetFrameLimit(int limit) {
    Lock();
    frameLimit = limit;
    Unlock();
}

int FrameQueue::GetDirHint() {
    Lock();
    int n = dirHint;
    Unlock();
    return n;
}

void FrameQueue::SetDirHint(int hint) {
    Lock();
    dirHint = hint;
    Unlock();
}

// Takes the lowest cached frame as the sample, and answers 4 by 4 when the queue is empty.
void FrameQueue::GetDim(int& width, int& height) {
    Lock();
    if (lowFrame >= 0 && Holds(lowFrame)) {
        width = slots[lowFrame]->image->Wid();
        height = slots[lowFrame]->image->Hei();
    } else {
        width = height = 4;
    }
    Unlock();
}

// Width and height fetched by separate calls may come from different frames; GetDim reads both
// under one lock.
int FrameQueue::GetWidth() {
    int w, h;
    GetDim(w, h);
    return w;
}

int FrameQueue::GetHeight() {
    int w, h;
    GetDim(w, h);
    return h;
}

int FrameQueue::GetFrameSize() {
    Lock();
    // Average bytes per frame, with 1000 as the answer for an empty queue.
    int n = frameCount ? int(totalBytes / frameCount) : 1000;
    Unlock();
    return n;
}

int FrameQueue::HasBeenActive() {
    Lock();
    int r = changeCount != seenChange ? 1 : 0;
    // Asking resets the answer, so two callers would hide changes from each other.
    seenChange = changeCount;
    Unlock();
    return r;
}

int FrameQueue::LowFrame() {
    Lock();
    int n = lowFrame;
    Unlock();
    return n;
}

int FrameQueue::HighFrame() {
    Lock();
    int n = highFrame;
    Unlock();
    return n;
}

// Dropping frames does not reset this, so the frame named may no longer be cached.
int FrameQueue::LastUsed() {
    Lock();
    int n = lastUsed;
    Unlock();
    return n;
}

int FrameQueue::FlagCapacity() {
    Lock();
    int n = flags ? flags->capacity : 0;
    Unlock();
    return n;
}

int FrameQueue::SlotCapacity() {
    Lock();
    int n = slotCapacity;
    Unlock();
    return n;
}
