#pragma once
// QueueServer: a first-in, first-out queue of independent tasks served by its
// own worker threads, with an optional limit on how many requests may wait.
// Output writers use it; with one thread, tasks run strictly in request order.
// QMDistributor: a counted set of numbered slots that threads borrow and give back.

#include <cstdint>

#include "engine/platform/tab.h"
#include "engine/platform/threads.h"

class QueueTask {
public:
    virtual ~QueueTask() = default;
    virtual void Run(int slot) = 0;
    // Nonzero when the server must not delete the task after running or cancelling it.
    virtual int KeepAfterRun() { return 0; }
};

class QueueServer {
public:
    // pendingLimit 0: no limit. At least one worker is started.
    QueueServer(int pendingLimit, int threads);
    // Runs what is still queued, stops the workers and frees everything.
    ~QueueServer();
    QueueServer(const QueueServer&) = delete;
    QueueServer& operator=(const QueueServer&) = delete;

    // Queues a task, which then belongs to the server (what its Run throws is
    // logged and the task counts as run); blocks first while the
    // pending limit is reached (until a worker takes a task out of the queue).
    // 0 (and the task stays the caller's) for a null task or when out of memory.
    // A server none of whose workers could be started runs the task here.
    int Request(QueueTask* task);
    // Returns when no task is queued or running.
    void WaitForIdle();
    // Drops every queued, not yet started task (deleting it unless it says to
    // keep it) and gives back its pending-limit slot. Returns how many were dropped.
    int CancelPending();

    int Threads() const { return threads_; }
    int PendingLimit() const { return limit_; }

private:
    static void* WorkerEntry(void* self);
    void Worker();
    // Under the lock: wakes every WaitForIdle caller when nothing is queued or running.
    void WakeIdleLocked();
    static void Dispose(QueueTask* task);
    // Runs the task, containing and logging what it throws, then disposes of it.
    static void RunAndDispose(QueueTask* task, int slot);

    int limit_;
    int threads_;
    HANDLE limitSema_ = nullptr;  // only with a pending limit
    HANDLE work_ = nullptr;
    HANDLE idle_ = nullptr;
    HANDLE exit_ = nullptr;
    int32_t started_ = 0;
    MyCSLock lock_;
    // Guarded by lock_:
    Tab<QueueTask*> queue_;  // oldest first
    int busy_ = 0;
    int idleWaiters_ = 0;
    int stopping_ = 0;

    int running_ = 0;  // workers actually started
};

class QMDistributor {
public:
    explicit QMDistributor(int n);
    ~QMDistributor();
    QMDistributor(const QMDistributor&) = delete;
    QMDistributor& operator=(const QMDistributor&) = delete;

    // Blocks until a slot is free; returns the lowest free slot number.
    int GetSlot();
    // Gives a slot back; a slot that is not taken is ignored.
    void ReleaseSlot(int slot);

private:
    uint8_t* slots_;
    int n_;
    int capacity_;
    CRITICAL_SECTION cs_;
    HANDLE sema_;
};
