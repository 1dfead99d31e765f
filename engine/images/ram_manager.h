#pragma once
// RAManager: the one process-wide budget of decoded-frame memory shared by the
// frame queues of every open shot. Its lock is also every queue's lock. When
// the budget is nearly spent, a read or the allocator runs out of memory, it drops
// the frame furthest from the working position in the least recently fetched
// queue that holds at least four frames.
//
// Nothing that can allocate runs while the lock is held: the out-of-memory hook
// may then take the lock from any thread (it holds the allocator's lock while
// it waits) without a lock-order inversion. Frames removed under the lock wait
// in a grave and are released when the outermost holder unlocks.

#include <atomic>
#include <cstdint>

#include "engine/platform/threads.h"

class FrameQueue;
struct FrameQueueEntry;

class RAManager {
public:
    // The budget starts at 1 GiB.
    RAManager();
    ~RAManager();
    RAManager(const RAManager&) = delete;
    RAManager& operator=(const RAManager&) = delete;

    static constexpr int64_t kFloor = 134217728;  // 128 MiB: never less usable

    // At least 128 MiB; drops frames while more than the new maximum is cached.
    void SetMaximumSize(int64_t bytes);
    int64_t MaximumSize();

    // Queues register themselves; the list runs from least to most recently fetched.
    void Connect(FrameQueue* q);
    void Disconnect(FrameQueue* q);
    // Lock held: q becomes the most recently fetched queue.
    void FetchedFrom(FrameQueue* q);

    int NearlyFull();
    int Struggling();
    // Bytes left below the budget and the holdback; may be negative.
    int64_t SafeAvailableRAM();

    // Lock held: one frame from the least recently fetched queue of four or
    // more frames, the one furthest from its last use; 0 when none qualifies.
    int DropSomething();
    // A read short of memory or the allocator's hook: raises the pressure and drops up
    // to twelve frames; the number dropped. Refuses (0) on a thread that holds
    // the lock already, whose queue operation is half done.
    int ReduceMemory();
    // After every prepared frame: lowers the pressure by 1/16 and sets the
    // reserve to 50 MiB per unit of pressure, leaving at least 128 MiB usable.
    void AdjustHoldback();

    // Recursive. Unlock of the outermost hold releases the frames dropped meanwhile.
    void Lock();
    void Unlock();
    bool HeldByThisThread() const;

    int64_t Used();
    int64_t Holdback();
    double Struggle();

private:
    friend class FrameQueue;
    // Lock held: parks an entry for release at the outermost Unlock.
    void Bury(FrameQueueEntry* e);

    MyCSLock lock;
    std::atomic<uint64_t> owner{0};
    int depth = 0;
    int64_t used = 0;
    int64_t maximum = 1073741824;
    int64_t holdback = 0;
    double struggle = 0;
    FrameQueue* oldest = nullptr;  // the queues as a list, so that reordering never allocates
    FrameQueue* newest = nullptr;
    FrameQueueEntry* grave = nullptr;
};

extern RAManager ramgr;
