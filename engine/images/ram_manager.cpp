/*
 * Keeps the frame caches within a shared memory budget. FrameQueues sit in a list ordered by last
 * fetch, and frames are dropped from the oldest queues when use passes the limit. A failed
 * allocation reaches ReduceMemory through a hook, which frees frames and raises the pressure
 * value; AdjustHoldback turns that into a reserve and lets it decay. The lock nests, and buried
 * entries are freed after the outermost Unlock has let it go.
 */
#include "engine/images/ram_manager.h"

#include <algorithm>
#include <thread>

#include "engine/images/frame_queue.h"
#include "engine/images/spare_block.h"
#include "engine/images/img_buffer.h"
#include "engine/platform/memhooks.h"

namespace {

constexpr int64_t kHoldbackStep = 52428800;  // 50 MiB of reserve per unit of pressure

// Owner 0 means that nobody holds the lock, so a thread id of 0 is replaced by 1.
uint64_t ThisThread() {
    uint64_t id = GetCurrentThreadId();
    return id ? id : 1;
}

void ReleaseEntries(FrameQueueEntry* e) {
    while (e) {
        FrameQueueEntry* next = e->nextDead;
        if (e->image) e->image->OptRelease();
        delete e;
        e = next;
    }
}

// The allocator's hook: an allocation on this thread failed.
int ReduceGlobal() {
    NoteOutOfMemory();
    return ramgr.ReduceMemory();
}

}  // namespace

RAManager::RAManager() = default;

RAManager::~RAManager() { ReleaseEntries(grave); }

void RAManager::Lock() {
    myAcquireLock(lock);
    if (depth++ == 0) owner.store(ThisThread(), std::memory_order_relaxed);
}

void RAManager::Unlock() {
    FrameQueueEntry* dead = nullptr;
    // Inner unlocks leave the grave alone; the outermost one detaches the list while still
    // protected.
    if (--depth == 0) {
        dead = grave;
        grave = nullptr;
        // Must come before the lock is released, or it could erase the next holder's id.
        owner.store(0, std::memory_order_relaxed);
    }
    myReleaseLock(lock);
    // Image destructors may allocate, and so may run the out-of-memory hook.
    ReleaseEntries(dead);
}

// Relaxed order is enough: a thread finds its own id here only if it stored it itself and has not
// yet cleared it.
bool RAManager::HeldByThisThread() const { return owner.load(std::memory_order_relaxed) == ThisThread(); }

// Touches the list without locking, so the caller must hold the lock.
void RAManager::Bury(FrameQueueEntry* e) {
    e->nextDead = grave;
    grave = e;
}

void RAManager::SetMaximumSize(int64_t bytes) {
    Lock();
    maximum = std::max(bytes, kFloor);
    // Stops when nothing more can be dropped, so use may stay above the maximum.
    while (used > maximum && DropSomething()) {
    }
    Unlock();
}

int64_t RAManager::MaximumSize() {
    Lock();
    int64_t m = maximum;
    Unlock();
    return m;
}

void RAManager::Connect(FrameQueue* q) {
    Lock();
    q->older = newest;
    q->newer = nullptr;
    if (newest)
        newest->newer = q;
    else
        oldest = q;
    newest = q;
    Unlock();
}

void RAManager::Disconnect(FrameQueue* q) {
    Lock();
    if (q->older)
        q->older->newer = q->newer;
    else if (oldest == q)
        oldest = q->newer;
    if (q->newer)
        q->newer->older = q->older;
    else if (newest == q)
        newest = q->older;
    q->older = q->newer = nullptr;
    Unlock();
}

// Moves the queue to the newest end, where DropSomething reaches it last.
void RAManager::FetchedFrom(FrameQueue* q) {
    if (newest == q) return;
    Disconnect(q);
    Connect(q);
}

int RAManager::NearlyFull() {
    Lock();
    // The minimum of 1 prevents division by zero. With maximum 1000, holdback 200 and 770 used,
    // the ratio is 0.9625, so nearly full.
    double room = double(std::max<int64_t>(maximum - holdback, 1));
    int full = double(used) / room > 0.95 ? 1 : 0;
    Unlock();
    return full;
}

int RAManager::Struggling() {
    Lock();
    int s = struggle > 0 ? 1 : 0;
    Unlock();
    return s;
}

int64_t RAManager::SafeAvailableRAM() {
    Lock();
    int64_t a = maximum - holdback - used;
    Unlock();
    return a;
}

int RAManager::DropSomething() {
    for (FrameQueue* q = oldest; q; q = q->newer) {
        // Queues with fewer than four frames are passed over, which leaves each a small working
        // set.
        if (q->frameCount >= 4) {
            q->IntForgetFurthestFrom(q->lastUsed, 1);
            return 1;
        }
    }
    return 0;
}

int RAManager::ReduceMemory() {
    // Dropping now would pull frames from under this thread's own half-done
    // queue operation.
    if (HeldByThisThread()) return 0;
    // Recycled frame blocks are the cheapest memory to give back.
    DropPixelPool();
    Lock();
    // Affects the reserve at the next AdjustHoldback, not here.
    struggle += 1;
    int dropped = 0;
    while (dropped < 12 && DropSomething()) dropped++;
    Unlock();
    return dropped;
}

void RAManager::AdjustHoldback() {
    Lock();
    if (struggle != 0) {
        // One unit of pressure takes 16 calls to fade. From 1 the first call leaves 0.9375, a
        // reserve of 49152000 bytes.
        struggle = std::max(struggle - 0.0625, 0.0);
        holdback = int64_t(struggle * double(kHoldbackStep));
        // Caps the reserve so that at least kFloor stays usable.
        if (maximum - holdback < kFloor) holdback = maximum - kFloor;
        while (used > maximum - holdback && DropSomething()) {
        }
    }
    Unlock();
}

int64_t RAManager::Used() {
    Lock();
    int64_t u = used;
    Unlock();
    return u;
}

int64_t RAManager::Holdback() {
    Lock();
    int64_t h = holdback;
    Unlock();
    return h;
}

double RAManager::Struggle() {
    Lock();
    double s = struggle;
    Unlock();
    return s;
}

// Defined ahead of the hook's registration: objects in one source file are initialised in order,
// so the manager exists before the hook can call it.
RAManager ramgr;

namespace {
// The allocator asks the frame caches first when memory runs out.
[[maybe_unused]] const bool hooked = (SetCacheReducer(&ReduceGlobal), true);
}  // namespace
