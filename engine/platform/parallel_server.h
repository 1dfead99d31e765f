#pragma once
// ParallelServer: the engine's fork/join pool. A caller hands it one
// ParallelTask and an index range; long-lived workers claim chunks of the
// range in index order until it is used up, and the caller blocks until every
// index has been processed. The engine's one pool is the global task_server.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>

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
    // Stops and waits for the workers, then frees the semaphores.
    ~ParallelServer();
    ParallelServer(const ParallelServer&) = delete;
    ParallelServer& operator=(const ParallelServer&) = delete;

    // The thread count of the last pool built; 0 before any.
    static int numThreads();
    // This pool's own worker count.
    int Threads() const { return threads_; }
    // 1 while a pooled Run is in progress.
    int Busy() const { return busy_.load(std::memory_order_acquire); }

    // Processes first .. first+count-1 with task and returns when all are done.
    // chunk 0 splits the range evenly over the workers. A range smaller than
    // chunk, or a pool without workers, runs on the calling thread with slot 0.
    // The first exception a chunk throws, on a worker or here, is thrown here
    // once the range has ended; chunks not begun by then are skipped.
    // A Run of this pool from inside one of its own tasks runs inline on that
    // thread with slot 0: the outer Run holds the gate.
    void Run(ParallelTask* task, int first, int count, int chunk);
    // Run, with beside run on the calling thread while the workers take the
    // range (after the range where it runs inline); returns when both are
    // done. A Run that beside makes while the workers have the range runs
    // inline (the gate is this call's). What beside throws is thrown once the
    // workers are done with the range.
    void RunBeside(ParallelTask* task, int first, int count, int chunk, const std::function<void()>& beside);

private:
    // One range handed to the workers. Two alternate by generation: the
    // fields of generation g are rewritten only for g + 2, once g + 1 has been
    // published, so a worker whose claim names g reads g's fields, unless it
    // was held up past g + 1; then it finds the slot's generation changed and
    // knows that g was used up before its claim.
    struct Job {
        alignas(64) std::atomic<uint32_t> generation{0};
        std::atomic<ParallelTask*> task{nullptr};
        std::atomic<int32_t> first{0};
        std::atomic<int32_t> count{0};
        std::atomic<int32_t> chunk{0};
        std::atomic<int32_t> chunks{0};
        // Chunks not yet finished.
        alignas(64) std::atomic<int32_t> left{0};
        // Set by whoever finishes the last chunk; the caller waits on it, away
        // from the line that every finished chunk writes.
        alignas(64) std::atomic<int32_t> done{0};
        std::atomic<int32_t> callerAsleep{0};
        std::atomic<int32_t> finisherCpu{-1};
        // Set by the first chunk that throws, which alone writes fault; read
        // by the caller once the range is done.
        std::atomic<bool> faulted{false};
        std::exception_ptr fault;
    };

    // Run's and RunBeside's one body, defined (and inlined into both) in the
    // pool's own source.
    inline void Dispatch(ParallelTask* task, int first, int count, int chunk,
                         const std::function<void()>* beside);
    static unsigned WorkerEntry(void* self);
    void Worker();
    // Returns once epoch_ differs from seen: polls, then sleeps on it.
    int32_t AwaitEpoch(int32_t seen, int64_t& pollNs);
    void AwaitDone(Job& job);

    // Published generation in the high half, next chunk to claim in the low
    // half: one fetch-and-add both claims a chunk and names its range.
    alignas(64) std::atomic<uint64_t> claim_{0};
    // Bumped once per range (and to stop); idle workers wait for a change.
    alignas(64) std::atomic<int32_t> epoch_{0};
    std::atomic<int32_t> sleepers_{0};  // workers asleep on epoch_, or about to be
    std::atomic<int32_t> publisherCpu_{-1};
    std::atomic<int32_t> stopping_{0};
    Job jobs_[2];

    HANDLE gate_;  // one pooled Run at a time
    HANDLE exit_;  // posted by each worker as it stops
    std::atomic<int32_t> started_{0};
    // Owned by the gate holder:
    uint32_t generation_ = 0;
    int64_t donePollNs_ = 0;  // the gate holder's poll for the range's end

    alignas(64) std::atomic<int32_t> busy_{0};
    // The gate holder's thread while it runs RunBeside's beside work (its
    // pthread_self), else 0.
    std::atomic<unsigned long> besideThread_{0};
    int threads_ = 0;
    int running_ = 0;  // workers actually started
};

// Processors online that the process may run on (its affinity mask);
// written by CheckMaxThreads.
extern int max_threads;
// The engine's pool; null when multi-processing is disabled.
extern ParallelServer* task_server;

// Scratch areas a task needs: one per thread slot a pool may hand out. The
// running pool's worker count can be above numThreads when a pool was built
// after it.
inline int PoolSlots() {
    int n = ParallelServer::numThreads();
    if (task_server && task_server->Threads() > n) n = task_server->Threads();
    return n > 1 ? n : 1;
}

void CheckMaxThreads();

// Thread count for the multi-processing preference "threads"
// (0 Disable, 1 Enable, 2 Single, 3 Half, 4 More), before the cap at max_threads.
int ThreadsForPreference(int preference);
// Builds task_server once from the preference; a later call changes nothing.
// Disable (or a count of 0) leaves task_server null.
void StartTaskServer(int preference);
