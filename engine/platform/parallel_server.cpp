#include "engine/platform/parallel_server.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "engine/platform/files.h"
#include "engine/platform/numeric_locale.h"

int max_threads = 0;
ParallelServer* task_server = nullptr;

namespace {

int gNumThreads = 0;

// The pool whose range this thread is running a chunk of: a Run of that pool
// from inside its own task would wait for the gate its outer Run holds.
thread_local const ParallelServer* tChunkOf = nullptr;

// The longest an idle worker, or a caller waiting for its range, polls before
// it blocks: long enough to bridge the serial code between a caller's
// back-to-back loops, short enough that an idle pool is soon asleep.
constexpr int64_t kMaxPollNs = 100000;
// Polling only delays the thread it waits for when that thread cannot run
// meanwhile: it shares the poller's processor, or the machine is overloaded.
// A waiter that finds it was in the way halves its poll, down to this; any
// other wait doubles it again, up to kMaxPollNs.
constexpr int64_t kMinPollNs = 1000;
// A caller waiting for its range to end may poll longer when the pool leaves
// a processor free for it: it then delays no worker, and a wake-up from sleep
// costs tens of microseconds, as long as a short parallel pass.
constexpr int64_t kMaxDonePollNs = 1000000;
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
    // Only the processors the process may run on count: a pool larger than
    // its affinity mask only makes its threads take turns.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int usable = CPU_COUNT(&allowed);
        if (usable > 0 && (n <= 0 || usable < n)) n = usable;
    }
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

namespace {

int32_t* FutexWord(std::atomic<int32_t>& a) { return reinterpret_cast<int32_t*>(&a); }

// Sleeps while *word still holds expected (or until a spurious wake).
void FutexWait(std::atomic<int32_t>& word, int32_t expected) {
    syscall(SYS_futex, FutexWord(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void FutexWake(std::atomic<int32_t>& word, int n) {
    syscall(SYS_futex, FutexWord(word), FUTEX_WAKE_PRIVATE, n, nullptr, nullptr, 0);
}

// Each waiter keeps its own poll length: a wait that ended while polling, or
// blocked without having been in anyone's way, doubles it (up to its maximum);
// one that lost its processor, or blocked on the processor of the thread it
// waited for, halves it (down to kMinPollNs).
struct PollLength {
    int64_t& ns;
    int64_t max;
    void Longer() { ns = ns * 2 < max ? ns * 2 : max; }
    void Shorter() { ns = ns / 2 > kMinPollNs ? ns / 2 : kMinPollNs; }
};

// Polls until ready() holds (true) or the poll length has passed or the
// poller has lost its processor meanwhile (false; preempted tells which).
template <class Ready>
bool Poll(Ready ready, int64_t pollNs, bool& preempted) {
    const int64_t start = NowNs();
    int64_t last = start;
    preempted = false;
    for (unsigned i = 1;; i++) {
        CpuRelax();
        if (ready()) return true;
        if ((i & 63) == 0) {
            const int64_t now = NowNs();
            preempted = now - last >= kPreemptedNs;
            if (preempted || now - start >= pollNs) return false;
            last = now;
        }
    }
}

// Chunk index of the range of count from first, in chunks of chunk (the
// last one what is left), run with slot: the workers' and the caller's one rule.
inline void RunChunk(ParallelTask* task, int first, int count, int chunk, int64_t index, int slot) {
    const int64_t offset = index * chunk;
    const int64_t rest = static_cast<int64_t>(count) - offset;
    task->Run(first + static_cast<int>(offset), static_cast<int>(rest < chunk ? rest : chunk), slot);
}

}  // namespace

int ParallelServer::numThreads() { return __atomic_load_n(&gNumThreads, __ATOMIC_ACQUIRE); }

ParallelServer::ParallelServer(int threads) {
    gate_ = CreateSemaphore(nullptr, 1, 10, nullptr);
    exit_ = CreateSemaphore(nullptr, 0, 1000000, nullptr);
    donePollNs_ = kMaxPollNs;
    CheckMaxThreads();
    threads_ = threads < max_threads ? threads : max_threads;
    if (threads_ < 0) threads_ = 0;
    __atomic_store_n(&gNumThreads, threads_, __ATOMIC_RELEASE);
    if (!gate_ || !exit_) return;  // no workers: every Run goes inline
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
        stopping_.store(1, std::memory_order_seq_cst);
        epoch_.fetch_add(1, std::memory_order_seq_cst);
        FutexWake(epoch_, INT32_MAX);
        for (int i = 0; i < running_; i++) WaitForSingleObject(exit_, INFINITE);
    }
    CloseHandle(gate_);
    CloseHandle(exit_);
}

unsigned ParallelServer::WorkerEntry(void* self) {
    pthread_setname_np(pthread_self(), "parallel_server");
    CNumericScope numbers(true);
    static_cast<ParallelServer*>(self)->Worker();
    return 0;
}

int32_t ParallelServer::AwaitEpoch(int32_t seen, int64_t& pollNs) {
    PollLength poll{pollNs, kMaxPollNs};
    int32_t now = epoch_.load(std::memory_order_acquire);
    if (now != seen) return now;
    bool preempted = false;
    if (Poll([&] { return (now = epoch_.load(std::memory_order_acquire)) != seen; }, pollNs, preempted)) {
        poll.Longer();
        return now;
    }
    // Counted as asleep before the last look, so that a publisher either
    // sees the count or this look sees its new epoch.
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    const int cpu = sched_getcpu();
    bool slept = false;
    while ((now = epoch_.load(std::memory_order_seq_cst)) == seen) {
        FutexWait(epoch_, seen);
        slept = true;
    }
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
    const bool inTheWay =
        preempted || (slept && cpu >= 0 && publisherCpu_.load(std::memory_order_relaxed) == cpu);
    if (inTheWay)
        poll.Shorter();
    else
        poll.Longer();
    return now;
}

void ParallelServer::AwaitDone(Job& job) {
    PollLength poll{donePollNs_, threads_ < max_threads ? kMaxDonePollNs : kMaxPollNs};
    auto done = [&] { return job.done.load(std::memory_order_acquire) != 0; };
    if (done()) return;
    for (;;) {
        bool preempted = false;
        if (Poll(done, donePollNs_, preempted)) {
            poll.Longer();
            return;
        }
        job.callerAsleep.store(1, std::memory_order_seq_cst);
        const int cpu = sched_getcpu();
        bool slept = false;
        if (job.done.load(std::memory_order_seq_cst) == 0) {
            FutexWait(job.done, 0);
            slept = true;
        }
        job.callerAsleep.store(0, std::memory_order_relaxed);
        if (done()) {
            const bool inTheWay =
                preempted || (slept && cpu >= 0 && job.finisherCpu.load(std::memory_order_relaxed) == cpu);
            if (inTheWay)
                poll.Shorter();
            else
                poll.Longer();
            return;
        }
        // Woken as the last chunk was taken (or for nothing): its end is
        // near, so poll for it, and sleep again only if it takes long.
    }
}

void ParallelServer::Worker() {
    // The first worker started gets slot 1, ..., the last one slot 0.
    const int slot =
        static_cast<int>(static_cast<unsigned>(started_.fetch_add(1) + 1) % static_cast<unsigned>(threads_));
    tChunkOf = this;
    int64_t pollNs = kMaxPollNs;
    int32_t seen = 0;  // the epoch before any range, whenever this worker starts
    for (;;) {
        seen = AwaitEpoch(seen, pollNs);
        if (stopping_.load(std::memory_order_acquire)) break;
        // Claim chunks until the published range is used up; a claim that
        // lands after a newer range was published takes that range's chunk.
        for (;;) {
            const uint64_t claimed = claim_.fetch_add(1, std::memory_order_acq_rel);
            const uint32_t generation = static_cast<uint32_t>(claimed >> 32);
            const uint32_t index = static_cast<uint32_t>(claimed);
            Job& job = jobs_[generation & 1];
            // The size, then the slot's generation: a size written for a later
            // range (a release store after that range's generation, in Run)
            // brings the later generation with it.
            const int32_t chunks = job.chunks.load(std::memory_order_acquire);
            if (job.generation.load(std::memory_order_relaxed) != generation ||
                index >= static_cast<uint32_t>(chunks))
                break;
            // The last chunk is under way: a sleeping caller wakes now and
            // polls, rather than wake only after it.
            if (index + 1 == static_cast<uint32_t>(chunks) &&
                job.callerAsleep.load(std::memory_order_relaxed))
                FutexWake(job.done, 1);
            // Nothing may leave a worker: it would end the process. The
            // first fault goes to the caller; later chunks are only counted.
            if (!job.faulted.load(std::memory_order_relaxed)) {
                try {
                    RunChunk(job.task.load(std::memory_order_relaxed),
                             job.first.load(std::memory_order_relaxed),
                             job.count.load(std::memory_order_relaxed),
                             job.chunk.load(std::memory_order_relaxed), index, slot);
                } catch (...) {
                    if (!job.faulted.exchange(true, std::memory_order_acq_rel))
                        job.fault = std::current_exception();
                }
            }
            if (job.left.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                job.finisherCpu.store(sched_getcpu(), std::memory_order_relaxed);
                job.done.store(1, std::memory_order_seq_cst);
                if (job.callerAsleep.load(std::memory_order_seq_cst)) FutexWake(job.done, 1);
            }
        }
    }
    // Nothing of this object may be touched after the exit post: the destructor
    // is waiting for it and frees everything next.
    ReleaseSemaphore(exit_, 1, nullptr);
}

// Inlined into Run and RunBeside: a call between them would go through the
// library's PLT, a few nanoseconds of a tiny fork/join.
[[gnu::always_inline]] inline void ParallelServer::Dispatch(ParallelTask* task, int first, int count,
                                                            int chunk, const std::function<void()>* beside) {
    // With the gate held (by this call alone), the beside work's own Runs
    // must run inline; without it they may take the pool as any caller.
    auto besideNow = [&](bool gated) {
        if (!beside) return;
        if (gated) besideThread_.store(pthread_self(), std::memory_order_relaxed);
        struct Clear {
            std::atomic<unsigned long>& thread;
            bool gated;
            ~Clear() {
                if (gated) thread.store(0, std::memory_order_relaxed);
            }
        } clear{besideThread_, gated};
        (*beside)();
    };
    // What the range or the beside work threw is thrown once the gate is
    // open again and no worker touches the task any more.
    std::exception_ptr fault;
    auto besideCaught = [&] {
        try {
            besideNow(true);
        } catch (...) {
            if (!fault) fault = std::current_exception();
        }
    };
    if (!task || count <= 0) {
        besideNow(false);
        return;
    }
    if (chunk < 0) chunk = 0;
    // A Run from beside work on this thread: the gate is its caller's.
    const unsigned long besideThread = besideThread_.load(std::memory_order_relaxed);
    if (count < chunk || running_ == 0 || (besideThread && besideThread == pthread_self()) ||
        tChunkOf == this) {
        task->Run(first, count, 0);
        besideNow(false);
        return;
    }
    WaitForSingleObject(gate_, INFINITE);
    if (chunk == 0) chunk = static_cast<int>((static_cast<unsigned>(count) + threads_ - 1) / threads_);
    const int32_t chunks = static_cast<int32_t>((static_cast<int64_t>(count) + chunk - 1) / chunk);
    if (threads_ == 1 && running_ == 1 && (chunks == 1 || !beside)) {
        // The one worker would run the chunks in order with slot 0 while the
        // caller waits: a hand-over and wake-up a range would only add their
        // cost (a tenth of a planar track's time). The caller runs the same
        // chunks in the same order instead. With beside work and several
        // chunks the worker still takes the range, as then the two overlap.
        // The gate stays held, so the range still runs alone, as a pooled
        // one does.
        busy_.store(1, std::memory_order_release);
        const ParallelServer* outer = tChunkOf;
        tChunkOf = this;
        try {
            for (int32_t i = 0; i < chunks; i++) RunChunk(task, first, count, chunk, i, 0);
        } catch (...) {
            fault = std::current_exception();
        }
        tChunkOf = outer;
        besideCaught();
        busy_.store(0, std::memory_order_release);
        ReleaseSemaphore(gate_, 1, nullptr);
        if (fault) std::rethrow_exception(fault);
        return;
    }
    const uint32_t generation = ++generation_;
    Job& job = jobs_[generation & 1];
    job.generation.store(generation, std::memory_order_relaxed);
    job.chunks.store(chunks, std::memory_order_release);
    job.task.store(task, std::memory_order_relaxed);
    job.first.store(first, std::memory_order_relaxed);
    job.count.store(count, std::memory_order_relaxed);
    job.chunk.store(chunk, std::memory_order_relaxed);
    job.left.store(chunks, std::memory_order_relaxed);
    job.done.store(0, std::memory_order_relaxed);
    job.faulted.store(false, std::memory_order_relaxed);
    job.fault = nullptr;
    busy_.store(1, std::memory_order_release);
    claim_.store(static_cast<uint64_t>(generation) << 32, std::memory_order_release);

    publisherCpu_.store(sched_getcpu(), std::memory_order_relaxed);
    epoch_.fetch_add(1, std::memory_order_seq_cst);
    // Polling workers see the new epoch by themselves; no more sleepers are
    // woken than there are chunks.
    int32_t wake = sleepers_.load(std::memory_order_seq_cst);
    if (wake > running_) wake = running_;
    if (wake > chunks) wake = chunks;
    if (wake > 0) FutexWake(epoch_, wake);

    besideCaught();
    AwaitDone(job);
    if (!fault) fault = std::move(job.fault);
    job.fault = nullptr;
    // The busy flag drops before the gate opens, so the next caller's flag is never cleared by this one.
    busy_.store(0, std::memory_order_release);
    ReleaseSemaphore(gate_, 1, nullptr);
    if (fault) std::rethrow_exception(fault);
}

void ParallelServer::Run(ParallelTask* task, int first, int count, int chunk) {
    Dispatch(task, first, count, chunk, nullptr);
}

void ParallelServer::RunBeside(ParallelTask* task, int first, int count, int chunk,
                               const std::function<void()>& beside) {
    Dispatch(task, first, count, chunk, beside ? &beside : nullptr);
}
