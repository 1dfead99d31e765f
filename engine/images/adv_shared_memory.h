#pragma once
// AdvSharedMemory: a pool of equal blocks in a POSIX shared-memory area that
// the engine and a camera-raw helper both map. The helper writes frames into
// blocks it takes from the pool, names them in its reply, and gets them back
// once the engine has copied them out.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "engine/platform/rstring.h"
#include "engine/platform/threads.h"

class AdvSharedMemory {
public:
    AdvSharedMemory(int32_t blockBytes, int32_t blockCount);
    // Unmaps and closes the area; the creator also unlinks its name.
    ~AdvSharedMemory();
    AdvSharedMemory(const AdvSharedMemory&) = delete;
    AdvSharedMemory& operator=(const AdvSharedMemory&) = delete;

    // Creates a new area exclusively (mode 0600), sizes and maps it; its name
    // goes to nameOut. 0 on failure.
    int CreateShared(RString& nameOut);
    // Maps an existing area read-write (the helper's side). 0 on failure.
    int OpenShared(const char* areaName);
    // Every block free (the helper's side).
    void SetUpFreeBlocks();
    // Takes count blocks into out, waiting until that many are free.
    void RequestBlocks(int count, std::vector<int32_t>& out);
    // Gives the blocks of list back and empties it; wakes waiters first come
    // first served.
    void FreeBlocks(std::vector<int32_t>& list);

    // Block k, or null outside the pool or before mapping.
    unsigned char* Block(int32_t k) const;

    RString name;
    int32_t blockBytes;
    int32_t blockCount;
    unsigned char* base = nullptr;
    size_t mappedBytes = 0;
    int fd = -1;

private:
    struct Waiter {
        int count;
        HANDLE sem;
        std::vector<int32_t>* out;
    };
    MyCSLock lock;
    std::deque<Waiter> waiters;
    std::vector<int32_t> freeList;
    std::vector<HANDLE> spareSems;
    bool created = false;
};
