#pragma once
// ParallelServer: the engine's fork/join pool. A caller hands it one
// ParallelTask and an index range; long-lived workers claim chunks of the
// range in index order until it is used up, and the caller blocks until every
// index has been processed. The engine's one pool is the global task_server.

#include <cstdint>

#include "engine/platform/threads.h"

// Base of every parallel task: each subclass carries its own inputs and, when
// it needs scratch, one area per thread slot (sized by ParallelServer::numThreads).
class ParallelTask {
public:
    virtual ~ParallelTask() = default;
    // Processes indices first .. first+count-1. slot is in 0 .. numThreads-1 and
    // is stable for one worker for the life of the pool. An inline run uses slot 0.
    virtual void Run(int first, int count, int slot) = 0;
};

class ParallelServer {
public:
    // Starts min(threads, max_threads) workers.
    explicit ParallelServer(int threads);
    // Stops and waits for the workers, then frees the semaphores and the lock.
    ~ParallelServer();
    ParallelServer(const ParallelServer&) = delete;
    ParallelServer& operator=(const ParallelServer&) = delete;

    // The thread count of the last pool built; 0 before any.
    static int numThreads();
    // This pool's own worker count.
    int Threads() const { return threads_; }
    // 1 while a pooled Run is in progress.
    int Busy() const { return __atomic_load_n(&busy_, __ATOMIC_ACQUIRE); }

    // Processes first .. first+count-1 with task and returns when all are done.
    // chunk 0 splits the range evenly over the workers. A range smaller than
    // chunk, or a pool without workers, runs on the calling thread with slot 0.
    // A task running on a worker must not hand this pool a range that goes to
    // the workers: the outer Run holds the gate.
    void Run(ParallelTask* task, int first, int count, int chunk);

private:
    // A counting semaphore whose waiter polls for a short, bounded while before
    // it blocks, so that back-to-back ranges hand over without a kernel sleep
    // and wake-up. Posting is one atomic add unless a waiter has already
    // blocked. count < 0: that many waiters blocked (or about to) on sleep.
    // Each waiter keeps its own poll length, adapted by Wait.
    struct alignas(64) Signal {
        int32_t count = 0;
        int32_t postCpu = -1;  // processor of the latest post
        HANDLE sleep = nullptr;
        bool Open();
        void Close();
        bool TryTake();
        void Post(int n);
        void Wait(int64_t& pollNs);
    };

    static unsigned WorkerEntry(void* self);
    void Worker();
    // Takes the next chunk under the lock; 0 items when the range is used up.
    int ClaimLocked(int& start, ParallelTask*& task);

    Signal work_;  // one count wakes one worker
    Signal done_;  // posted once when a range is finished
    HANDLE gate_;  // one pooled Run at a time
    HANDLE exit_;  // posted by each worker as it stops
    int32_t started_ = 0;
    alignas(64) MyCSLock lock_;
    // Guarded by lock_:
    ParallelTask* task_ = nullptr;
    int32_t next_ = 0;
    int32_t remaining_ = 0;
    int32_t chunk_ = 0;
    int32_t outstanding_ = 0;
    int32_t stopping_ = 0;

    alignas(64) int32_t busy_ = 0;
    int64_t donePollNs_ = 0;  // the gate holder's poll for done_
    int threads_ = 0;
    int running_ = 0;  // workers actually started
};

// Processors online; written by CheckMaxThreads.
extern int max_threads;
// The engine's pool; null when multi-processing is disabled.
extern ParallelServer* task_server;

void CheckMaxThreads();

// Thread count for the multi-processing preference "threads"
// (0 Disable, 1 Enable, 2 Single, 3 Half, 4 More), before the cap at max_threads.
int ThreadsForPreference(int preference);
// Builds task_server once from the preference; a later call changes nothing.
// Disable (or a count of 0) leaves task_server null.
void StartTaskServer(int preference);
