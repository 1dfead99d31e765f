#pragma once
// FrameCompany: the threaded fetch-and-cache engine of one open shot. Worker
// threads read raw frames through the shot's reader, merge the separate
// alpha, prepare them and insert them into the shot's FrameQueue, waking
// every borrower waiting for that frame. Requests are keyed by FrameDesc;
// equivalent requests are merged so that one read serves all of them.
//
// Three kinds of request: a blocking borrow, a read-ahead (same priority,
// nobody waits) and a prefetch (lowest, dropped when memory is short).
//
// Locks: requestLock before the RAM manager's lock (taken inside every queue
// operation) and before the SemaManager's lock; readerLock, readSlots and
// keepLock only outside requestLock. Waits happen with no lock held.

#include <pthread.h>

#include <cstdint>
#include <set>

#include "engine/images/frame_queue.h"
#include "engine/images/separate_alpha.h"
#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/platform/threads.h"
#include "engine/scene/handles.h"

class CvxI;
class FrameDesc;
class ImgBuffer;
class Reader;
struct ReaderControl;

// Set while the preprocessor dialog runs: workers may then prepare on the pool.
extern int prep_ui_active;

// Waiting places for blocked borrowers: one semaphore and one delivery slot
// per index. Indices are handed out from a free stack and grow in blocks of 8.
class SemaManager {
public:
    SemaManager() = default;
    ~SemaManager();
    SemaManager(const SemaManager&) = delete;
    SemaManager& operator=(const SemaManager&) = delete;

    // A free index; -1 when no semaphore could be made.
    int NeedIndex();
    // Blocks until the index is tickled, then takes the delivered image
    // (its reference passes to the caller; null when nothing was made).
    ImgBuffer* WaitOn(int index);
    // Delivers image (a reference is added when non-null) and wakes the waiter.
    void Tickle(int index, ImgBuffer* image);
    void DoneWith(int index);
    // count more indices; 0 when the semaphores could not be made.
    int AllocMore(int count);

    MyCSLock lock;
    Tab<HANDLE> semas;
    Tab<ImgBuffer*> delivered;
    Tab<int> freeIdx;
};

// Why a raw read gave no frame.
enum RawReadFailure : int {
    kRawReadOk = 0,
    kRawReadFailed = 1,    // the reader could not give the frame (missing or bad file, no helper)
    kRawReadNoMemory = 2,  // the read ran out of memory
};

// One request: its own copy of the description and the SemaManager indices
// of the borrowers waiting for it.
struct WorkQueueEl {
    FrameDesc* desc = nullptr;
    Tab<int> waiters;
};

class FrameCompany {
public:
    // Serves source frames 0 .. rangeLength - 1 of reader (borrowed; the shot
    // cache owns it) and starts the workers.
    FrameCompany(Reader* reader, int rangeLength, const RString& fileName, const SeparateAlpha& alpha);
    // Stops and joins the workers, then frees everything.
    ~FrameCompany();
    FrameCompany(const FrameCompany&) = delete;
    FrameCompany& operator=(const FrameCompany&) = delete;

    // The prepared image, one reference for the caller, blocking until it
    // exists; null when the frame could not be read or prepared (Failed then
    // tells which).
    ImgBuffer* BorrowImage(const FrameDesc& desc);
    // 1 when cached already; else 0 (queued, already pending, or quitting).
    int ReadAhead(const FrameDesc& desc);
    // 1 when cached, already borrowed or being prepared; 0 when queued now,
    // already waiting as a prefetch, or quitting.
    int Prefetch(const FrameDesc& desc);
    int IsCached(const FrameDesc& desc);
    // The raw frame with separate alpha merged; null when it cannot be read,
    // and then failure (when given) says why: kRawReadNoMemory when the read
    // ran out of memory (an empty stand-in made for want of memory counts as
    // no frame), else kRawReadFailed.
    ImgBuffer* GetRawImage(const FrameDesc& desc, int* failure = nullptr);
    // GetRawImage on a worker thread: what the reader throws is a failed read.
    ImgBuffer* GuardedRawImage(const FrameDesc& desc, int* failure);
    // The preparation of raw (which it takes) on a worker thread: what it
    // throws drops the frame with a log line, null. Buffers the chain held
    // when it threw are not freed: which it still owned is not known.
    ImgBuffer* GuardedPrepare(const FrameDesc& desc, ImgBuffer* raw);

    // 1 when the last attempt could not read or prepare source frame.
    int Failed(int frame);

    void FlushPrefetch();
    // Drops pending read-aheads and prefetches, blocks new requests and waits
    // until the borrows already asked for are served.
    void StartPause();
    void DonePause();
    void CeaseFire();
    void SetKeepLatest(int on);
    int KeepLatest() const { return __atomic_load_n(&keepLatest, __ATOMIC_ACQUIRE); }
    // Drops cached frames that no longer match the shot's settings; the
    // number found out of date. pause non-zero also drops frames outside
    // the shot's range.
    int Validate(CvxI& app, ShInt shot, int pause);

    void Forget(int frame);
    void Flush();
    int GetFrameCount();
    int GetWidth();
    int GetHeight();
    void GetDim(int& width, int& height);
    int GetFrameSize();
    int GetFrameLimit();
    void SetFrameLimit(int limit);
    int GetCached(Tab<char>& flags);
    int QueueHasBeenActive();

    int WorkerCount() const { return workerCount; }
    int ReadLimit() const { return readLimit; }
    // Raw reads made through the reader (for tests and diagnostics).
    int64_t ReadCount() const { return __atomic_load_n(&readCount, __ATOMIC_RELAXED); }

    MyCSLock readerLock;
    MyCSLock requestLock;
    int workerCount = 1;
    int paused = 0;
    int pauseWaiters = 0;
    // Pausers waiting for the drain: each is woken when it comes.
    int drainWaiters = 0;
    int quitting = 0;
    HANDLE workSem = nullptr;
    HANDLE drainedSem = nullptr;
    HANDLE pauseSem = nullptr;
    Tab<pthread_t> workers;
    HANDLE readSlots = nullptr;
    Tab<WorkQueueEl*> borrowList;
    Tab<WorkQueueEl*> prefetchList;
    Tab<WorkQueueEl*> activeList;
    Tab<WorkQueueEl*> freeList;
    Reader* reader;
    SemaManager semas;
    FrameQueue queue;
    int rangeLength;
    RString fileName;
    SeparateAlpha alpha;
    MyCSLock keepLock;
    int keepLatest = 0;
    int keptFrame = -1;
    int keptAlpha = 0, keptDepth = 0;
    double keptExposure = 0;
    ImgBuffer* keptImage = nullptr;

private:
    static void* WorkerEntry(void* self);
    void Worker();
    // requestLock held.
    void PauseHandler();
    WorkQueueEl* GetFreeWorkQueueEl(const FrameDesc& desc);
    void DoneWithWorkQueueEl(WorkQueueEl* el);
    void FlushList(Tab<WorkQueueEl*>& list);
    int ListIdx(Tab<WorkQueueEl*>& list, const FrameDesc& desc);
    void Notifies(WorkQueueEl* el, ImgBuffer* image);
    void SetFailed(int frame, int failed);
    ImgBuffer* ReadFrame(int frame, ReaderControl& control);

    int readLimit = 1;
    int64_t readCount = 0;
    // Frames whose last attempt failed (requestLock): kept by number, as a
    // frame may lie anywhere in the int range.
    std::set<int> failedFrames;
};
