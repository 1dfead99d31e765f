#include "engine/images/frame_company.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/images/frame_desc.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/reader.h"
#include "engine/images/spare_block.h"
#include "engine/platform/loggia.h"
#include "engine/platform/numeric_locale.h"
#include "engine/platform/parallel_server.h"
#include "engine/prefs/prefs.h"
#include "engine/prep/prepare_impl.h"
#include "engine/scenedb/cvxi.h"

int prep_ui_active = 0;

namespace {

constexpr int kSemaBlock = 8;
constexpr LONG kSemaMaximum = 10000;
constexpr int kPrefReadsInFlight = 434;
constexpr int kPrefFramesInFlight = 435;
// Both preferences run from 0 (automatic) to this.
constexpr int kMaxInFlight = 200;
// Thread names are cut at 15 bytes; this is the prefix of "FrameCompanyWorkerThread".
constexpr const char* kWorkerName = "FrameCompanyWor";

}  // namespace

// ---- SemaManager ----

SemaManager::~SemaManager() {
    for (int i = 0; i < semas.Count(); i++) {
        if (delivered[i]) delivered[i]->OptRelease();
        CloseHandle(semas[i]);
    }
}

int SemaManager::AllocMore(int count) {
    for (int i = 0; i < count; i++) {
        HANDLE h = CreateSemaphore(nullptr, 0, 10, nullptr);
        if (!h) return 0;
        ImgBuffer* none = nullptr;
        if (semas.Append(h) < 0 || delivered.Append(none) < 0 || freeIdx.Append(semas.Count() - 1) < 0) {
            if (semas.Count() > delivered.Count()) {
                semas.SetCount(semas.Count() - 1);
                CloseHandle(h);
            }
            return 0;
        }
    }
    return 1;
}

int SemaManager::NeedIndex() {
    MyLockGuard<MyCSLock> hold(lock);
    if (!freeIdx.Count() && !AllocMore(kSemaBlock) && !freeIdx.Count()) return -1;
    int idx = freeIdx[freeIdx.Count() - 1];
    freeIdx.SetCount(freeIdx.Count() - 1);
    return idx;
}

ImgBuffer* SemaManager::WaitOn(int index) {
    myAcquireLock(lock);
    HANDLE h = semas[index];
    myReleaseLock(lock);
    WaitForSingleObject(h, INFINITE);
    MyLockGuard<MyCSLock> hold(lock);
    ImgBuffer* image = delivered[index];
    delivered[index] = nullptr;
    return image;
}

void SemaManager::Tickle(int index, ImgBuffer* image) {
    MyLockGuard<MyCSLock> hold(lock);
    if (image) image->OptAddRef();
    delivered[index] = image;
    ReleaseSemaphore(semas[index], 1, nullptr);
}

void SemaManager::DoneWith(int index) {
    MyLockGuard<MyCSLock> hold(lock);
    // The stack was sized for every index when they were made.
    freeIdx.Append(index);
}

// ---- FrameCompany ----

FrameCompany::FrameCompany(Reader* rdr, int length, const RString& name, const SeparateAlpha& sa)
    : reader(rdr), rangeLength(length > 0 ? length : 0), fileName(name), alpha(sa) {
    workSem = CreateSemaphore(nullptr, 0, kSemaMaximum, nullptr);
    drainedSem = CreateSemaphore(nullptr, 0, kSemaMaximum, nullptr);
    pauseSem = CreateSemaphore(nullptr, 0, kSemaMaximum, nullptr);

    int threading = 0;
    if (reader && ParallelServer::numThreads() > 0) {
        threading = readerThreading;
        if (threading == 1) threading = reader->Threadable();
    }
    // Held to their range where read, as they are stored as given: a huge
    // count would start that many threads and post the read slots that often.
    int framesInFlight = std::clamp(PrefI(kPrefFramesInFlight), 0, kMaxInFlight);
    if (framesInFlight == 0)
        framesInFlight = ParallelServer::numThreads() > 0 ? ParallelServer::numThreads() : 1;
    const int readsInFlight = std::clamp(PrefI(kPrefReadsInFlight), 0, kMaxInFlight);
    const int wanted = threading ? framesInFlight : 1;
    readLimit = readsInFlight > 0 ? readsInFlight : wanted;
    readSlots = CreateSemaphore(nullptr, 0, kSemaMaximum, nullptr);
    if (readSlots) ReleaseSemaphore(readSlots, readLimit, nullptr);

    workerCount = 0;
    if (!workSem || !drainedSem || !pauseSem || !readSlots) return;
    // Room for every thread first: a started thread must be joinable.
    if (!workers.Reserve(wanted)) return;
    for (int i = 0; i < wanted; i++) {
        pthread_t t;
        if (pthread_create(&t, nullptr, &FrameCompany::WorkerEntry, this) != 0) break;
        pthread_setname_np(t, kWorkerName);
        workers.Append(t);  // reserved above
        MyLockGuard<MyCSLock> hold(requestLock);
        workerCount++;
    }
}

FrameCompany::~FrameCompany() {
    myAcquireLock(requestLock);
    quitting = 1;
    const int n = workerCount;
    myReleaseLock(requestLock);
    if (n > 0) ReleaseSemaphore(workSem, n, nullptr);
    for (int i = 0; i < workers.Count(); i++) pthread_join(workers[i], nullptr);
    // Borrowers still waiting (there should be none) get nothing rather than hang.
    for (Tab<WorkQueueEl*>* list : {&borrowList, &activeList})
        for (int i = 0; i < list->Count(); i++) Notifies((*list)[i], nullptr);
    FlushList(borrowList);
    FlushList(prefetchList);
    FlushList(activeList);
    FlushList(freeList);
    if (keptImage) keptImage->OptRelease();
    keptImage = nullptr;
    for (HANDLE h : {workSem, drainedSem, pauseSem, readSlots})
        if (h) CloseHandle(h);
}

void* FrameCompany::WorkerEntry(void* self) {
    CNumericScope numbers(true);
    static_cast<FrameCompany*>(self)->Worker();
    return nullptr;
}

void FrameCompany::FlushList(Tab<WorkQueueEl*>& list) {
    for (int i = 0; i < list.Count(); i++) {
        delete list[i]->desc;
        delete list[i];
    }
    list.Free();
}

int FrameCompany::ListIdx(Tab<WorkQueueEl*>& list, const FrameDesc& desc) {
    for (int i = 0; i < list.Count(); i++) {
        const FrameDesc* d = list[i]->desc;
        if (d && d->frame == desc.frame && desc.Equiv(*d)) return i;
    }
    return -1;
}

WorkQueueEl* FrameCompany::GetFreeWorkQueueEl(const FrameDesc& desc) {
    WorkQueueEl* el = nullptr;
    if (freeList.Count()) {
        el = freeList[freeList.Count() - 1];
        freeList.SetCount(freeList.Count() - 1);
    } else {
        el = new (std::nothrow) WorkQueueEl;
        if (!el) return nullptr;
    }
    el->desc = new (std::nothrow) FrameDesc(desc);
    if (!el->desc) {
        delete el;
        return nullptr;
    }
    return el;
}

void FrameCompany::DoneWithWorkQueueEl(WorkQueueEl* el) {
    delete el->desc;
    el->desc = nullptr;
    el->waiters.ZeroCount();
    if (freeList.Append(el) < 0) delete el;
    // Two threads may pause at once: each waits for the same drain.
    if (paused && drainWaiters && !borrowList.Count() && !activeList.Count()) {
        ReleaseSemaphore(drainedSem, drainWaiters, nullptr);
        drainWaiters = 0;
    }
}

void FrameCompany::Notifies(WorkQueueEl* el, ImgBuffer* image) {
    for (int i = 0; i < el->waiters.Count(); i++) semas.Tickle(el->waiters[i], image);
    el->waiters.ZeroCount();
}

void FrameCompany::PauseHandler() {
    while (paused) {
        pauseWaiters++;
        myReleaseLock(requestLock);
        WaitForSingleObject(pauseSem, INFINITE);
        myAcquireLock(requestLock);
    }
}

ImgBuffer* FrameCompany::BorrowImage(const FrameDesc& desc) {
    if (ImgBuffer* hit = queue.Borrow(desc)) return hit;
    myAcquireLock(requestLock);
    PauseHandler();
    if (ImgBuffer* hit = queue.Borrow(desc)) {
        myReleaseLock(requestLock);
        return hit;
    }
    if (quitting || workerCount == 0) {
        myReleaseLock(requestLock);
        return nullptr;
    }
    const int idx = semas.NeedIndex();
    WorkQueueEl* el = nullptr;
    int at = ListIdx(borrowList, desc);
    if (at >= 0) {
        el = borrowList[at];
    } else if ((at = ListIdx(activeList, desc)) >= 0) {
        el = activeList[at];
    } else if (idx >= 0 && (el = GetFreeWorkQueueEl(desc)) != nullptr) {
        if (borrowList.Append(el) >= 0) {
            ReleaseSemaphore(workSem, 1, nullptr);
        } else {
            DoneWithWorkQueueEl(el);
            el = nullptr;
        }
    }
    if (idx < 0 || !el || el->waiters.Append(idx) < 0) {
        if (idx >= 0) semas.DoneWith(idx);
        myReleaseLock(requestLock);
        return nullptr;
    }
    myReleaseLock(requestLock);
    ImgBuffer* image = semas.WaitOn(idx);
    semas.DoneWith(idx);
    return image;
}

int FrameCompany::ReadAhead(const FrameDesc& desc) {
    if (queue.IsCached(desc)) return 1;
    MyLockGuard<MyCSLock> hold(requestLock);
    if (quitting) return 0;
    PauseHandler();
    if (queue.IsCached(desc)) return 1;
    if (ListIdx(borrowList, desc) < 0 && ListIdx(activeList, desc) < 0) {
        WorkQueueEl* el = GetFreeWorkQueueEl(desc);
        if (el && borrowList.Append(el) >= 0)
            ReleaseSemaphore(workSem, 1, nullptr);
        else if (el)
            DoneWithWorkQueueEl(el);
    }
    return 0;
}

int FrameCompany::Prefetch(const FrameDesc& desc) {
    if (queue.IsCached(desc)) return 1;
    MyLockGuard<MyCSLock> hold(requestLock);
    if (quitting) return 0;
    PauseHandler();
    if (queue.IsCached(desc)) return 1;
    if (ListIdx(borrowList, desc) >= 0 || ListIdx(activeList, desc) >= 0) return 1;
    if (ListIdx(prefetchList, desc) >= 0) return 0;
    WorkQueueEl* el = GetFreeWorkQueueEl(desc);
    if (el && prefetchList.Append(el) >= 0)
        ReleaseSemaphore(workSem, 1, nullptr);
    else if (el)
        DoneWithWorkQueueEl(el);
    return 0;
}

int FrameCompany::IsCached(const FrameDesc& desc) { return queue.IsCached(desc); }

void FrameCompany::SetFailed(int frame, int failed) {
    if (frame < 0) return;
    if (!failed) {
        failedFrames.erase(frame);
        return;
    }
    // Without memory for the mark the frame only reads as not failed.
    try {
        failedFrames.insert(frame);
    } catch (const std::bad_alloc&) {
    }
}

int FrameCompany::Failed(int frame) {
    MyLockGuard<MyCSLock> hold(requestLock);
    return failedFrames.count(frame) ? 1 : 0;
}

ImgBuffer* FrameCompany::ReadFrame(int frame, ReaderControl& control) {
    if (!reader) return nullptr;
    ImgBuffer* image = nullptr;
    if (read1FAtATime) {
        MyLockGuard<MyCSLock> hold(readerLock);
        image = reader->GetImage(frame, control);
    } else {
        WaitForSingleObject(readSlots, INFINITE);
        image = reader->GetImage(frame, control);
        ReleaseSemaphore(readSlots, 1, nullptr);
    }
    __atomic_add_fetch(&readCount, 1, __ATOMIC_RELAXED);
    return image;
}

ImgBuffer* FrameCompany::GetRawImage(const FrameDesc& desc, int* failure) {
    if (failure) *failure = kRawReadOk;
    ReaderControl control;
    control.alphaWanted = desc.mustLoadAlpha;
    control.depthCode = desc.procDepth;
    control.exposure = desc.rangeAdjust;
    const int frame = desc.frame;

    // Switched from other threads (under keepLock): read once without it here.
    if (__atomic_load_n(&keepLatest, __ATOMIC_ACQUIRE)) {
        MyLockGuard<MyCSLock> hold(keepLock);
        if (keptImage && keptFrame == frame && keptAlpha == control.alphaWanted &&
            keptDepth == control.depthCode && keptExposure == control.exposure) {
            if (ImgBuffer* thin = MakeThinCopy(keptImage)) return thin;
        }
    }

    const uint64_t shortBefore = OutOfMemoryEvents();
    ImgBuffer* image = ReadFrame(frame, control);
    const bool shortOfMemory = OutOfMemoryEvents() != shortBefore;
    // The buffer kinds make an empty stand-in when a frame's pixels cannot be
    // had; a reader that ran short hands it on, and it is not the frame.
    if (image && shortOfMemory && dynamic_cast<EmptyImgBuffer*>(image)) {
        image->OptRelease();
        image = nullptr;
    }
    if (!image) {
        if (failure) *failure = shortOfMemory ? kRawReadNoMemory : kRawReadFailed;
        return nullptr;
    }
    if (alpha.kind && control.alphaWanted && (alpha.named || image->HasAlpha() != 1)) {
        RString name;
        char* own = reader ? reader->ImageName(frame) : nullptr;
        name = own && *own ? own : static_cast<const char*>(fileName);
        std::free(own);
        RString alphaFile;
        if (alpha.CheckSeparateAlpha(frame, name, alphaFile)) alpha.AddAlphaToImage(alphaFile, image);
    }

    MyLockGuard<MyCSLock> hold(keepLock);
    if (keepLatest) {
        // A kind that cannot share its pixels with a kept copy (a padded
        // frame, a placeholder) is handed on as read and not kept: it is a
        // frame like any other, only read again next time.
        ImgBuffer* thin = MakeThinCopy(image);
        if (!thin) return image;
        image->OptAddRef();
        if (keptImage) keptImage->OptRelease();
        keptImage = image;
        keptFrame = frame;
        keptAlpha = control.alphaWanted;
        keptDepth = control.depthCode;
        keptExposure = control.exposure;
        // The reference taken above is the kept one; the reader's went with the thin copy.
        return thin;
    }
    return image;
}

ImgBuffer* FrameCompany::GuardedRawImage(const FrameDesc& desc, int* failure) {
    // A reader that throws (a host's frame source among them) must not end
    // the process from this thread: the frame is one that cannot be read.
    try {
        return GetRawImage(desc, failure);
    } catch (...) {
        *failure = kRawReadFailed;
        return nullptr;
    }
}

ImgBuffer* FrameCompany::GuardedPrepare(const FrameDesc& desc, ImgBuffer* raw) {
    // Nothing the preparation throws (its row buffers short of memory, or a
    // range of the pool) may end the process from this thread: the frame is
    // dropped, as a step that fails drops it.
    const char* why = nullptr;
    try {
        PrepareImpl prep(desc);
        return prep.ShotPrepare(prep_ui_active, raw, 0, 0);
    } catch (const std::bad_alloc&) {
        why = "out of memory";
    } catch (...) {
        why = "the preparation failed";
    }
    char msg[160];
    std::snprintf(msg, sizeof msg, "Prepare: frame %d dropped: %s", desc.frame, why);
    if (loggia) loggia->ReportLogged(msg);
    return nullptr;
}

void FrameCompany::Worker() {
    for (;;) {
        WaitForSingleObject(workSem, INFINITE);
        myAcquireLock(requestLock);
        if (quitting) {
            workerCount--;
            myReleaseLock(requestLock);
            return;
        }
        WorkQueueEl* el = nullptr;
        if (borrowList.Count()) {
            el = borrowList[0];
            borrowList.Delete(0, 1);
            if (ImgBuffer* hit = queue.Borrow(*el->desc)) {
                Notifies(el, hit);
                hit->OptRelease();
                DoneWithWorkQueueEl(el);
                myReleaseLock(requestLock);
                continue;
            }
            const int at = ListIdx(activeList, *el->desc);
            if (at >= 0) {
                if (activeList[at]->waiters.Append(el->waiters.Count(), el->waiters.begin()) < 0)
                    Notifies(el, nullptr);
                DoneWithWorkQueueEl(el);
                myReleaseLock(requestLock);
                continue;
            }
        } else if (prefetchList.Count()) {
            el = prefetchList[0];
            prefetchList.Delete(0, 1);
            const int64_t frameSize = queue.GetFrameSize();
            const int cached = queue.GetFrameCount();
            const int active = activeList.Count();
            int more = rangeLength - cached - active;
            if (more < 0) more = 0;
            if (more > 4) more = 4;
            if (frameSize * (active + more) > ramgr.SafeAvailableRAM() || queue.IsCached(*el->desc) ||
                ListIdx(activeList, *el->desc) >= 0) {
                DoneWithWorkQueueEl(el);
                myReleaseLock(requestLock);
                continue;
            }
        } else {
            myReleaseLock(requestLock);
            continue;
        }
        if (activeList.Append(el) < 0) {
            Notifies(el, nullptr);
            DoneWithWorkQueueEl(el);
            myReleaseLock(requestLock);
            continue;
        }
        myReleaseLock(requestLock);

        // Read and prepare with no lock held.
        const FrameDesc& desc = *el->desc;
        int failure = kRawReadOk;
        ImgBuffer* raw = GuardedRawImage(desc, &failure);
        // Cached frames are given up only to make room: a file that cannot
        // be read is no reason to lose good frames or to raise the pressure.
        if (!raw && failure == kRawReadNoMemory && ramgr.ReduceMemory() > 0)
            raw = GuardedRawImage(desc, &failure);
        ImgBuffer* result = nullptr;
        if (raw) {
            const int depth = raw->GetNativeDepth();
            // The callers tell a stand-in (a shot without footage, a frame
            // past a list's end) by its kind, which a warp would not keep.
            const bool standIn = dynamic_cast<EmptyImgBuffer*>(raw) != nullptr;
            result = GuardedPrepare(desc, raw);
            if (standIn) result = StandInOf(result);
            if (result) {
                result->SetFrame(desc.frame);
                result->SetNativeDepth(depth);
            }
        } else {
            // A frame that cannot be read is not footage: nothing is cached,
            // waiters get nothing, and the log says which file.
            char* own = reader ? reader->ImageName(desc.frame) : nullptr;
            RString msg;
            msg.SPrintf("Cannot read frame %d of \"%s\"%s", desc.frame,
                        own && *own ? own : static_cast<const char*>(fileName),
                        failure == kRawReadNoMemory ? ": out of memory" : "");
            std::free(own);
            if (loggia) loggia->ReportLogged(msg);
        }

        myAcquireLock(requestLock);
        for (int i = 0; i < activeList.Count(); i++)
            if (activeList[i] == el) {
                activeList.Delete(i, 1);
                break;
            }
        SetFailed(desc.frame, result ? 0 : 1);
        ramgr.AdjustHoldback();
        // Held across the hand-over, so that the last of the queue and the
        // waiters to let go deletes it, and nobody holding it deletes it now.
        // The preparation hands over an image it owns with a count of 0 or
        // of 1 (the warp's output keeps the warp's reference): a count of 1
        // is taken as this hold, or the image would outlive its last holder.
        if (result && result->RefCount() == 0) result->OptAddRef();
        queue.Insert(desc, result);
        Notifies(el, result);
        if (result) result->OptRelease();
        DoneWithWorkQueueEl(el);
        myReleaseLock(requestLock);
    }
}

void FrameCompany::StartPause() {
    myAcquireLock(requestLock);
    for (int i = borrowList.Count() - 1; i >= 0; i--) {
        if (borrowList[i]->waiters.Count()) continue;
        WorkQueueEl* el = borrowList[i];
        borrowList.Delete(i, 1);
        DoneWithWorkQueueEl(el);
    }
    while (prefetchList.Count()) {
        WorkQueueEl* el = prefetchList[prefetchList.Count() - 1];
        prefetchList.SetCount(prefetchList.Count() - 1);
        DoneWithWorkQueueEl(el);
    }
    paused = 1;
    const bool busy = borrowList.Count() || activeList.Count();
    if (busy) drainWaiters++;
    myReleaseLock(requestLock);
    if (busy) WaitForSingleObject(drainedSem, INFINITE);
}

void FrameCompany::DonePause() {
    MyLockGuard<MyCSLock> hold(requestLock);
    if (pauseWaiters) ReleaseSemaphore(pauseSem, pauseWaiters, nullptr);
    paused = 0;
    pauseWaiters = 0;
}

void FrameCompany::CeaseFire() {
    StartPause();
    DonePause();
}

void FrameCompany::FlushPrefetch() {
    MyLockGuard<MyCSLock> hold(requestLock);
    FlushList(prefetchList);
    for (int i = borrowList.Count() - 1; i >= 0; i--) {
        if (borrowList[i]->waiters.Count()) continue;
        WorkQueueEl* el = borrowList[i];
        borrowList.Delete(i, 1);
        DoneWithWorkQueueEl(el);
    }
}

void FrameCompany::SetKeepLatest(int on) {
    MyLockGuard<MyCSLock> hold(keepLock);
    if (on && !keepLatest) {
        keptFrame = -1;
    } else if (!on && keepLatest) {
        keptFrame = -1;
        keptAlpha = keptDepth = 0;
        keptExposure = 0;
        if (keptImage) keptImage->OptRelease();
        keptImage = nullptr;
    }
    __atomic_store_n(&keepLatest, on ? 1 : 0, __ATOMIC_RELEASE);
}

int FrameCompany::Validate(CvxI& app, ShInt shot, int pause) {
    if (pause) StartPause();
    const int L = app.GetDoubleLength(shot);
    const int first = app.GetShotStart(shot) / L;
    const int last = app.GetShotEnd(shot) / L;
    myAcquireLock(requestLock);
    int count = 0;
    if (pause) {
        // Saturated: a shot from 0 to INT_MAX has one frame more than an int
        // counts.
        rangeLength = int(std::min<int64_t>(int64_t(last) - first + 1, INT_MAX));
        count = queue.Restrict(first, last, 1);
    } else {
        count = queue.Restrict(first, last, 0);
    }
    for (int i = first; i <= last; i++) {
        FrameDesc desc(app, shot, i * L, kFrameDescRaw);
        count += queue.DropIncompatible(desc, pause);
        if (i == last) break;  // last may be INT_MAX
    }
    myReleaseLock(requestLock);
    if (pause) DonePause();
    return count;
}

void FrameCompany::Forget(int frame) {
    MyLockGuard<MyCSLock> hold(requestLock);
    queue.Forget(frame);
}

void FrameCompany::Flush() {
    MyLockGuard<MyCSLock> hold(requestLock);
    queue.Flush();
}

int FrameCompany::GetFrameCount() {
    MyLockGuard<MyCSLock> hold(requestLock);
    return queue.GetFrameCount();
}

int FrameCompany::GetWidth() {
    MyLockGuard<MyCSLock> hold(requestLock);
    return queue.GetWidth();
}

int FrameCompany::GetHeight() {
    MyLockGuard<MyCSLock> hold(requestLock);
    return queue.GetHeight();
}

void FrameCompany::GetDim(int& width, int& height) {
    MyLockGuard<MyCSLock> hold(requestLock);
    queue.GetDim(width, height);
}

int FrameCompany::GetFrameSize() {
    MyLockGuard<MyCSLock> hold(requestLock);
    return queue.GetFrameSize();
}

int FrameCompany::GetFrameLimit() {
    MyLockGuard<MyCSLock> hold(requestLock);
    return queue.GetFrameLimit();
}

void FrameCompany::SetFrameLimit(int limit) {
    MyLockGuard<MyCSLock> hold(requestLock);
    queue.SetFrameLimit(limit);
}

int FrameCompany::GetCached(Tab<char>& flags) { return queue.GetCached(flags); }

int FrameCompany::QueueHasBeenActive() { return queue.HasBeenActive(); }
