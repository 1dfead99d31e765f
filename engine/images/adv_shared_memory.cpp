/*
 * Maps a shared-memory area and hands out its blocks by number. One side calls CreateShared and
 * passes the name on; the other maps the area with OpenShared, using the same block size and
 * count. The free list and the waiter queue live in the object, not in the shared area, so
 * RequestBlocks and FreeBlocks must be called on the same object, after SetUpFreeBlocks.
 */
#include "engine/images/adv_shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

#include "engine/scene/ruid.h"

AdvSharedMemory::AdvSharedMemory(int32_t blockBytes, int32_t blockCount)
    : blockBytes(blockBytes > 0 ? blockBytes : 0), blockCount(blockCount > 0 ? blockCount : 0) {}

AdvSharedMemory::~AdvSharedMemory() {
    if (base) munmap(base, mappedBytes);
    if (fd >= 0) close(fd);
    if (created) shm_unlink(name);
    for (HANDLE s : spareSems) CloseHandle(s);
}

namespace {

// Maps the whole area of fd read-write and shared; null on failure.
unsigned char* MapArea(int fd, size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
}

}  // namespace

int AdvSharedMemory::CreateShared(RString& nameOut) {
    if (base || !blockBytes || !blockCount) return 0;
    // Widened before multiplying: 4096 blocks of 1048576 bytes make 4294967296, which is past 32
    // bits.
    mappedBytes = size_t(blockBytes) * size_t(blockCount);
    char text[32];
    std::snprintf(
        text, sizeof text, "/CvxI%016llx",
        static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this) ^ uint64_t(CreateNewRUID())));
    name = text;
    fd = shm_open(name, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    // Set at once, so that the destructor unlinks the name even when sizing or mapping fails
    // below.
    created = true;
    if (ftruncate(fd, off_t(mappedBytes)) != 0 || !(base = MapArea(fd, mappedBytes))) return 0;
    nameOut = name;
    return 1;
}

int AdvSharedMemory::OpenShared(const char* areaName) {
    if (base || !areaName || !blockBytes || !blockCount) return 0;
    name = areaName;
    mappedBytes = size_t(blockBytes) * size_t(blockCount);
    fd = shm_open(name, O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    base = MapArea(fd, mappedBytes);
    return base ? 1 : 0;
}

void AdvSharedMemory::SetUpFreeBlocks() {
    MyLockGuard<MyCSLock> hold(lock);
    freeList.clear();
    for (int32_t k = 0; k < blockCount; k++) freeList.push_back(k);
}

void AdvSharedMemory::RequestBlocks(int count, std::vector<int32_t>& out) {
    HANDLE sem = nullptr;
    {
        MyLockGuard<MyCSLock> hold(lock);
        // More than the pool holds would wait for ever.
        if (count < 0 || count > blockCount) {
            out.clear();
            return;
        }
        // A request queues behind earlier waiters even when enough blocks are free, so small ones
        // cannot starve a large one. With 3 free and 5 wanted at the front, a request for 2 waits.
        if (waiters.empty() && size_t(count) <= freeList.size()) {
            out.assign(freeList.end() - count, freeList.end());
            freeList.resize(freeList.size() - size_t(count));
            return;
        }
        if (!spareSems.empty()) {
            sem = spareSems.back();
            spareSems.pop_back();
        } else {
            sem = CreateSemaphore(nullptr, 0, 1, nullptr);
        }
        if (!sem) return;
        waiters.push_back({count, sem, &out});
    }
    // FreeBlocks fills out before it signals, so nothing is checked again after waking. The wait
    // takes the count back to 0, which lets the semaphore be reused.
    WaitForSingleObject(sem, INFINITE);
    MyLockGuard<MyCSLock> hold(lock);
    spareSems.push_back(sem);
}

void AdvSharedMemory::FreeBlocks(std::vector<int32_t>& list) {
    MyLockGuard<MyCSLock> hold(lock);
    for (int32_t k : list)
        if (k >= 0 && k < blockCount) freeList.push_back(k);
    list.clear();
    // One return can serve several waiters: if 4 blocks join 3 free ones, waiters for 5 and then 2
    // are both served.
    while (!waiters.empty() && size_t(waiters.front().count) <= freeList.size()) {
        Waiter w = waiters.front();
        waiters.pop_front();
        w.out->assign(freeList.end() - w.count, freeList.end());
        freeList.resize(freeList.size() - size_t(w.count));
        ReleaseSemaphore(w.sem, 1, nullptr);
    }
}

unsigned char* AdvSharedMemory::Block(int32_t k) const {
    if (!base || k < 0 || k >= blockCount) return nullptr;
    return base + size_t(k) * size_t(blockBytes);
}
