#include "engine/platform/queue_server.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "engine/platform/loggia.h"
#include "engine/platform/numeric_locale.h"

namespace {

// Short of memory itself, the log may fail too: nothing of that leaves here.
void LogFault(const char* what) {
    if (!loggia) return;
    char line[512];
    std::snprintf(line, sizeof line, "A queued task threw: %s", what);
    try {
        loggia->ReportLogged(line);
    } catch (...) {
    }
}

}  // namespace

QueueServer::QueueServer(int pendingLimit, int threads)
    : limit_(pendingLimit > 0 ? pendingLimit : 0), threads_(threads > 0 ? threads : 1) {
    if (limit_) limitSema_ = CreateSemaphore(nullptr, limit_, 1000000000, nullptr);
    work_ = CreateSemaphore(nullptr, 0, 1000000000, nullptr);
    idle_ = CreateSemaphore(nullptr, 0, 1000000000, nullptr);
    exit_ = CreateSemaphore(nullptr, 0, 1000000000, nullptr);
    if (!work_ || !idle_ || !exit_ || (limit_ && !limitSema_)) return;
    for (int i = 0; i < threads_; i++) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t tid;
        if (pthread_create(&tid, &attr, WorkerEntry, this) == 0) running_++;
        pthread_attr_destroy(&attr);
    }
}

QueueServer::~QueueServer() {
    myAcquireLock(lock_);
    stopping_ = 1;
    myReleaseLock(lock_);
    // Every queued task holds its own wake-up, so the workers empty the queue
    // before these extra wake-ups find it empty and stop them.
    if (running_ > 0) {
        ReleaseSemaphore(work_, running_, nullptr);
        for (int i = 0; i < running_; i++) WaitForSingleObject(exit_, INFINITE);
    } else {
        // No worker ever ran: run what was queued here so no task is lost.
        for (int i = 0; i < queue_.Count(); i++) RunAndDispose(queue_[i], 0);
        queue_.Free();
    }
    CloseHandle(limitSema_);
    CloseHandle(work_);
    CloseHandle(idle_);
    CloseHandle(exit_);
}

void QueueServer::Dispose(QueueTask* task) {
    if (!task->KeepAfterRun()) delete task;
}

void QueueServer::RunAndDispose(QueueTask* task, int slot) {
    // Nobody waits for a task's answer: what it throws would end the process
    // from a worker, or leave the destructor, so it is logged and the task
    // counts as run.
    try {
        task->Run(slot);
    } catch (const std::exception& e) {
        LogFault(e.what());
    } catch (...) {
        LogFault("an exception that is not a std::exception");
    }
    Dispose(task);
}

int QueueServer::Request(QueueTask* task) {
    if (!task) return 0;
    // With no worker started (the process's thread limit) nobody would serve
    // the queue: at the pending limit the next request would wait forever.
    if (running_ == 0) {
        RunAndDispose(task, 0);
        return 1;
    }
    if (limitSema_) WaitForSingleObject(limitSema_, INFINITE);
    myAcquireLock(lock_);
    int at = queue_.Append(task);
    myReleaseLock(lock_);
    if (at < 0) {
        if (limitSema_) ReleaseSemaphore(limitSema_, 1, nullptr);
        return 0;
    }
    ReleaseSemaphore(work_, 1, nullptr);
    return 1;
}

void QueueServer::WaitForIdle() {
    myAcquireLock(lock_);
    if (busy_ == 0 && queue_.Count() == 0) {
        myReleaseLock(lock_);
        return;
    }
    idleWaiters_++;
    myReleaseLock(lock_);
    WaitForSingleObject(idle_, INFINITE);
}

int QueueServer::CancelPending() {
    myAcquireLock(lock_);
    int dropped = queue_.Count();
    for (int i = 0; i < dropped; i++) Dispose(queue_[i]);
    queue_.ZeroCount();
    // The dropped tasks' wake-ups stay posted; a worker woken by one finds the
    // queue empty and simply sleeps again, so the counts stay balanced.
    if (limitSema_ && dropped) ReleaseSemaphore(limitSema_, dropped, nullptr);
    WakeIdleLocked();
    myReleaseLock(lock_);
    return dropped;
}

void QueueServer::WakeIdleLocked() {
    if (busy_ <= 0 && queue_.Count() == 0 && idleWaiters_ > 0) {
        ReleaseSemaphore(idle_, idleWaiters_, nullptr);
        idleWaiters_ = 0;
    }
}

void* QueueServer::WorkerEntry(void* self) {
    CNumericScope numbers(true);
    static_cast<QueueServer*>(self)->Worker();
    return nullptr;
}

void QueueServer::Worker() {
    const int slot = __atomic_add_fetch(&started_, 1, __ATOMIC_SEQ_CST) % threads_;
    for (;;) {
        WaitForSingleObject(work_, INFINITE);
        myAcquireLock(lock_);
        if (queue_.Count() == 0) {
            bool stop = stopping_ != 0;
            myReleaseLock(lock_);
            if (stop) break;
            continue;  // a wake-up left over from a cancelled task
        }
        QueueTask* task = queue_[0];
        queue_.Delete(0, 1);
        busy_++;
        myReleaseLock(lock_);
        // The slot is free as soon as the task leaves the queue.
        if (limitSema_) ReleaseSemaphore(limitSema_, 1, nullptr);

        RunAndDispose(task, slot);

        myAcquireLock(lock_);
        busy_--;
        WakeIdleLocked();
        myReleaseLock(lock_);
    }
    ReleaseSemaphore(exit_, 1, nullptr);
}

QMDistributor::QMDistributor(int n) : n_(n > 0 ? n : 0), capacity_(n_) {
    slots_ = static_cast<uint8_t*>(std::calloc(n_ ? n_ : 1, 1));
    if (!slots_) n_ = capacity_ = 0;
    InitializeCriticalSection(&cs_);
    sema_ = CreateSemaphore(nullptr, n_, 2 * n_, nullptr);
}

QMDistributor::~QMDistributor() {
    CloseHandle(sema_);
    DeleteCriticalSection(&cs_);
    std::free(slots_);
}

int QMDistributor::GetSlot() {
    if (n_ == 0) return -1;  // nothing would ever free a slot
    WaitForSingleObject(sema_, INFINITE);
    int found = -1;
    EnterCriticalSection(&cs_);
    for (int i = 0; i < n_; i++) {
        if (!slots_[i]) {
            slots_[i] = 1;
            found = i;
            break;
        }
    }
    LeaveCriticalSection(&cs_);
    return found;
}

void QMDistributor::ReleaseSlot(int slot) {
    if (slot < 0 || slot >= n_) return;
    EnterCriticalSection(&cs_);
    bool taken = slots_[slot] != 0;
    slots_[slot] = 0;
    LeaveCriticalSection(&cs_);
    // A second release of the same slot must not add a count with no free slot behind it.
    if (taken) ReleaseSemaphore(sema_, 1, nullptr);
}
