#include "engine/platform/parallel_server.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include "engine/platform/files.h"

int max_threads = 0;
ParallelServer* task_server = nullptr;

namespace {

int gNumThreads = 0;

// The longest an idle worker, or a caller waiting for its range, polls before
// it blocks: long enough to bridge the serial code between a caller's
// back-to-back loops, short enough that an idle pool is soon asleep.
constexpr int64_t kMaxPollNs = 100000;
// Polling only delays the thread it waits for when that thread cannot run
// meanwhile: it shares the poller's processor, or the machine is overloaded.
// A waiter that finds it was in the way halves its poll, down to this; any
// other wait doubles it again, up to kMaxPollNs.
constexpr int64_t kMinPollNs = 1000;
// A pause between two clock readings this long means the poller lost its
// processor: the machine is overloaded, so it stops polling.
constexpr int64_t kPreemptedNs = 50000;

int64_t NowNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

// Probe the processor count as soon as the library is loaded.
[[maybe_unused]] const int kLoadTimeProbe = (CheckMaxThreads(), 0);

}  // namespace

void CheckMaxThreads() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    int n = static_cast<int>(info.dwNumberOfProcessors);
    __atomic_store_n(&max_threads, n > 0 ? n : 1, __ATOMIC_RELEASE);
}

int ThreadsForPreference(int preference) {
    int maxT = __atomic_load_n(&max_threads, __ATOMIC_ACQUIRE);
    switch (preference) {
        case 1:
            return maxT;
        case 2:
            return 1;
        case 3:
            return maxT / 2;
        case 4:
            return maxT * 3 / 2;
        default:
            return 0;
    }
}

void StartTaskServer(int preference) {
    if (task_server) return;
    CheckMaxThreads();
    int threads = ThreadsForPreference(preference);
    if (threads <= 0) return;
    task_server = new ParallelServer(threads);
}

bool ParallelServer::Signal::Open() {
    sleep = CreateSemaphore(nullptr, 0, 1000000, nullptr);
    return sleep != nullptr;
}

void ParallelServer::Signal::Close() {
    CloseHandle(sleep);
    sleep = nullptr;
}

bool ParallelServer::Signal::TryTake() {
    int32_t c = __atomic_load_n(&count, __ATOMIC_RELAXED);
    while (c > 0)
        if (__atomic_compare_exchange_n(&count, &c, c - 1, true, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            return true;
    return false;
}

void ParallelServer::Signal::Post(int n) {
    __atomic_store_n(&postCpu, sched_getcpu(), __ATOMIC_RELAXED);
    int32_t before = __atomic_fetch_add(&count, n, __ATOMIC_RELEASE);
    // Each blocked waiter already took its count in advance (count went below 0).
    if (before < 0) ReleaseSemaphore(sleep, -before < n ? -before : n, nullptr);
}

void ParallelServer::Signal::Wait(int64_t& pollNs) {
    if (TryTake()) return;
    const int64_t longer = pollNs * 2 < kMaxPollNs ? pollNs * 2 : kMaxPollNs;
    const int64_t shorter = pollNs / 2 > kMinPollNs ? pollNs / 2 : kMinPollNs;
    const int64_t start = NowNs();
    int64_t last = start;
    bool preempted = false;
    for (unsigned i = 1;; i++) {
        CpuRelax();
        if (TryTake()) {
            pollNs = longer;
            return;
        }
        if ((i & 63) == 0) {
            int64_t now = NowNs();
            preempted = now - last >= kPreemptedNs;
            if (preempted || now - start >= pollNs) break;
            last = now;
        }
    }
    if (__atomic_fetch_sub(&count, 1, __ATOMIC_ACQUIRE) > 0) {
        pollNs = preempted ? shorter : longer;
        return;
    }
    const int cpu = sched_getcpu();
    WaitForSingleObject(sleep, INFINITE);
    // Posted from this processor: the poster had to wait for it.
    bool inTheWay = preempted || (cpu >= 0 && __atomic_load_n(&postCpu, __ATOMIC_RELAXED) == cpu);
    pollNs = inTheWay ? shorter : longer;
}

int ParallelServer::numThreads() { return __atomic_load_n(&gNumThreads, __ATOMIC_ACQUIRE); }

ParallelServer::ParallelServer(int threads) {
    gate_ = CreateSemaphore(nullptr, 1, 10, nullptr);
    exit_ = CreateSemaphore(nullptr, 0, 1000000, nullptr);
    bool opened = work_.Open();
    opened = done_.Open() && opened;
    donePollNs_ = kMaxPollNs;
    CheckMaxThreads();
    threads_ = threads < max_threads ? threads : max_threads;
    if (threads_ < 0) threads_ = 0;
    __atomic_store_n(&gNumThreads, threads_, __ATOMIC_RELEASE);
    if (!gate_ || !exit_ || !opened) return;  // no workers: every Run goes inline
    // Each worker's slot is fixed from the thread count, so the count is set
    // before the first one starts; running_ only tells the destructor whom to await.
    for (int i = 0; i < threads_; i++) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t tid;
        int rc = pthread_create(
            &tid, &attr,
            [](void* p) -> void* {
                WorkerEntry(p);
                return nullptr;
            },
            this);
        pthread_attr_destroy(&attr);
        if (rc == 0) running_++;
    }
}

ParallelServer::~ParallelServer() {
    if (running_ > 0) {
        WaitForSingleObject(gate_, INFINITE);  // let a Run in progress finish
        myAcquireLock(lock_);
        stopping_ = 1;
        myReleaseLock(lock_);
        work_.Post(running_);
        for (int i = 0; i < running_; i++) WaitForSingleObject(exit_, INFINITE);
    }
    CloseHandle(gate_);
    CloseHandle(exit_);
    work_.Close();
    done_.Close();
}

unsigned ParallelServer::WorkerEntry(void* self) {
    pthread_setname_np(pthread_self(), "parallel_server");
    static_cast<ParallelServer*>(self)->Worker();
    return 0;
}

int ParallelServer::ClaimLocked(int& start, ParallelTask*& task) {
    int n = remaining_ < chunk_ ? remaining_ : chunk_;
    if (n <= 0) return 0;
    start = next_;
    task = task_;
    next_ += n;
    remaining_ -= n;
    return n;
}

void ParallelServer::Worker() {
    // The first worker started gets slot 1, ..., the last one slot 0.
    const int slot =
        static_cast<int>(static_cast<unsigned>(__atomic_add_fetch(&started_, 1, __ATOMIC_SEQ_CST)) %
                         static_cast<unsigned>(threads_));
    int64_t pollNs = kMaxPollNs;
    for (;;) {
        work_.Wait(pollNs);
        int start = 0;
        ParallelTask* task = nullptr;
        myAcquireLock(lock_);
        if (stopping_) {
            myReleaseLock(lock_);
            break;
        }
        int n = ClaimLocked(start, task);
        myReleaseLock(lock_);
        while (n > 0) {
            task->Run(start, n, slot);
            myAcquireLock(lock_);
            outstanding_ -= n;
            bool finished = outstanding_ == 0;
            n = ClaimLocked(start, task);
            myReleaseLock(lock_);
            if (n == 0 && finished) done_.Post(1);
        }
    }
    // Nothing of this object may be touched after the exit post: the destructor
    // is waiting for it and frees everything next.
    ReleaseSemaphore(exit_, 1, nullptr);
}

void ParallelServer::Run(ParallelTask* task, int first, int count, int chunk) {
    if (!task || count <= 0) return;
    if (chunk < 0) chunk = 0;
    if (count < chunk || running_ == 0) {
        task->Run(first, count, 0);
        return;
    }
    WaitForSingleObject(gate_, INFINITE);
    if (chunk == 0) chunk = static_cast<int>((static_cast<unsigned>(count) + threads_ - 1) / threads_);
    int64_t chunks = (static_cast<int64_t>(count) + chunk - 1) / chunk;
    int wake = chunks < running_ ? static_cast<int>(chunks) : running_;

    myAcquireLock(lock_);
    task_ = task;
    __atomic_store_n(&busy_, 1, __ATOMIC_RELEASE);
    next_ = first;
    remaining_ = count;
    chunk_ = chunk;
    outstanding_ = count;
    myReleaseLock(lock_);

    work_.Post(wake);
    done_.Wait(donePollNs_);
    // The busy flag drops before the gate opens, so the next caller's flag is never cleared by this one.
    __atomic_store_n(&busy_, 0, __ATOMIC_RELEASE);
    ReleaseSemaphore(gate_, 1, nullptr);
}
