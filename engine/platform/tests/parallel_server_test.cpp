#include "engine/platform/parallel_server.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/platform/queue_server.h"
#include "engine/platform/tests/refuse_threads.h"
#include "testsupport/recording_log.h"
#include "testsupport/testsupport.h"

namespace {

constexpr DWORD kGenerousMs = 20000;

// ParallelServer -----------------------------------------------------------------

uint64_t Mix(uint64_t i) {
    i ^= i >> 33;
    i *= 0xff51afd7ed558ccdULL;
    i ^= i >> 29;
    return i;
}

// Per-slot integer sums plus one double per index: both must match a serial
// loop bit for bit whatever the thread count and chunking.
class SumTask : public ParallelTask {
public:
    SumTask(int slots, int count) : partial_(slots, 0), values_(count) {}
    void Run(int first, int count, int slot) override {
        uint64_t s = 0;
        for (int i = first; i < first + count; i++) {
            s += Mix(static_cast<uint64_t>(i));
            values_[i] = 1.0 / (1.0 + i) * static_cast<double>(Mix(static_cast<uint64_t>(i)) & 0xFFFF);
        }
        partial_[slot] += s;
    }
    uint64_t Total() const {
        uint64_t t = 0;
        for (uint64_t p : partial_) t += p;
        return t;
    }
    double DoubleTotal() const {
        double t = 0;
        for (double v : values_) t += v;
        return t;
    }

private:
    std::vector<uint64_t> partial_;
    std::vector<double> values_;
};

TEST(ParallelServer, PooledSumOfTenMillionMatchesSerialForEveryThreadCount) {
    constexpr int kCount = 10000000;
    SumTask serial(1, kCount);
    serial.Run(0, kCount, 0);

    for (int threads : {1, 2, 8}) {
        ParallelServer pool(threads);
        int n = pool.Threads();
        EXPECT_EQ(n, std::min(threads, max_threads));
        EXPECT_EQ(ParallelServer::numThreads(), n);
        int typical = std::max(1, (kCount + 4 * n - 1) / (4 * n));
        for (int chunk : {0, 1000, typical}) {
            SumTask task(n, kCount);
            pool.Run(&task, 0, kCount, chunk);
            EXPECT_EQ(task.Total(), serial.Total()) << threads << " threads, chunk " << chunk;
            EXPECT_EQ(task.DoubleTotal(), serial.DoubleTotal()) << threads << " threads, chunk " << chunk;
        }
    }
}

// Records every call: (first, count, slot, thread).
class RecordTask : public ParallelTask {
public:
    struct Call {
        int first, count, slot;
        std::thread::id thread;
    };
    void Run(int first, int count, int slot) override {
        std::lock_guard<std::mutex> hold(mu_);
        calls_.push_back({first, count, slot, std::this_thread::get_id()});
    }
    std::vector<std::pair<int, int>> Chunks() {
        std::vector<std::pair<int, int>> c;
        for (auto& call : calls_) c.emplace_back(call.first, call.count);
        std::sort(c.begin(), c.end());
        return c;
    }
    std::mutex mu_;
    std::vector<Call> calls_;
};

TEST(ParallelServer, ChunkingFollowsTheRequestedSplit) {
    if (max_threads < 4) GTEST_SKIP() << "needs four processors";
    ParallelServer pool(4);
    {
        RecordTask t;  // chunk 0: ceil(10 / 4) = 3 per chunk, the last one short
        pool.Run(&t, 100, 10, 0);
        EXPECT_EQ(t.Chunks(), (std::vector<std::pair<int, int>>{{100, 3}, {103, 3}, {106, 3}, {109, 1}}));
        for (auto& c : t.calls_) {
            EXPECT_GE(c.slot, 0);
            EXPECT_LT(c.slot, 4);
            EXPECT_NE(c.thread, std::this_thread::get_id());  // the caller only waits
        }
    }
    {
        RecordTask t;
        pool.Run(&t, 0, 12, 5);
        EXPECT_EQ(t.Chunks(), (std::vector<std::pair<int, int>>{{0, 5}, {5, 5}, {10, 2}}));
    }
}

TEST(ParallelServer, EmptyAndShortRangesRunOnTheCaller) {
    ParallelServer pool(4);
    RecordTask t;
    pool.Run(&t, 5, 0, 0);
    pool.Run(&t, 5, -3, 0);
    EXPECT_TRUE(t.calls_.empty());
    pool.Run(&t, 7, 9, 10);
    ASSERT_EQ(t.calls_.size(), 1u);
    EXPECT_EQ(t.calls_[0].first, 7);
    EXPECT_EQ(t.calls_[0].count, 9);
    EXPECT_EQ(t.calls_[0].slot, 0);
    EXPECT_EQ(t.calls_[0].thread, std::this_thread::get_id());
}

TEST(ParallelServer, SlotsAreStablePerWorkerAndSingleThreadUsesSlotZero) {
    {
        ParallelServer pool(1);
        RecordTask t;
        for (int r = 0; r < 5; r++) pool.Run(&t, 0, 100, 7);
        for (auto& c : t.calls_) EXPECT_EQ(c.slot, 0);
    }
    ParallelServer pool(8);
    int n = pool.Threads();
    RecordTask t;
    for (int r = 0; r < 50; r++) pool.Run(&t, 0, 4000, 10);
    std::vector<std::thread::id> owner(n);
    for (auto& c : t.calls_) {
        ASSERT_GE(c.slot, 0);
        ASSERT_LT(c.slot, n);
        if (owner[c.slot] == std::thread::id()) owner[c.slot] = c.thread;
        EXPECT_EQ(owner[c.slot], c.thread) << "slot " << c.slot << " moved between threads";
    }
    for (int a = 0; a < n; a++)
        for (int b = a + 1; b < n; b++)
            if (owner[a] != std::thread::id() && owner[b] != std::thread::id()) {
                EXPECT_NE(owner[a], owner[b]);
            }
}

// Counts every index it sees and notes when another task ran at the same time.
class ExclusiveTask : public ParallelTask {
public:
    ExclusiveTask(std::atomic<int>* others, std::atomic<int>* mine, int count)
        : others_(others), mine_(mine), seen_(count) {}
    void Run(int first, int count, int) override {
        mine_->fetch_add(1);
        if (others_->load() != 0) overlap_ = true;
        for (int i = first; i < first + count; i++) seen_[i].fetch_add(1);
        mine_->fetch_sub(1);
    }
    std::atomic<int>* others_;
    std::atomic<int>* mine_;
    std::vector<std::atomic<int>> seen_;
    std::atomic<bool> overlap_{false};
};

TEST(ParallelServer, ConcurrentCallersAreServedOneRangeAtATime) {
    ParallelServer pool(8);
    constexpr int kCount = 20000;
    std::atomic<int> activeA{0}, activeB{0};
    for (int round = 0; round < 20; round++) {
        ExclusiveTask a(&activeB, &activeA, kCount), b(&activeA, &activeB, kCount);
        std::thread ta([&] { pool.Run(&a, 0, kCount, 50); });
        std::thread tb([&] { pool.Run(&b, 0, kCount, 50); });
        ta.join();
        tb.join();
        EXPECT_FALSE(a.overlap_.load());
        EXPECT_FALSE(b.overlap_.load());
        for (int i = 0; i < kCount; i++) {
            ASSERT_EQ(a.seen_[i].load(), 1) << i;
            ASSERT_EQ(b.seen_[i].load(), 1) << i;
        }
    }
    EXPECT_EQ(pool.Busy(), 0);
}

// On one worker a range runs on the caller, as OpenMP's team of one does,
// in the chunks and the order the worker would take, but still one range at
// a time.
TEST(ParallelServer, OneWorkerRunsTheRangeOnTheCallerBehindTheGate) {
    ParallelServer pool(1);
    ASSERT_EQ(pool.Threads(), 1);
    struct Case {
        int count, chunk, calls;
    } cases[] = {{1, 1, 1}, {40, 40, 1}, {40, 0, 1}, {40, 39, 2}, {40, 10, 4}, {41, 10, 5}, {7, 1, 7}};
    for (const Case& c : cases) {
        RecordTask t;
        pool.Run(&t, 5, c.count, c.chunk);
        ASSERT_EQ(int(t.calls_.size()), c.calls) << c.count << "/" << c.chunk;
        int seen = 0;
        for (auto& call : t.calls_) {
            EXPECT_EQ(call.slot, 0);
            EXPECT_EQ(call.thread, std::this_thread::get_id()) << c.count << "/" << c.chunk;
            EXPECT_EQ(call.first, 5 + seen);
            if (c.chunk > 0) {
                EXPECT_EQ(call.count, std::min(c.chunk, c.count - seen));
            }
            seen += call.count;
        }
        EXPECT_EQ(seen, c.count);
    }
    constexpr int kCount = 20000;
    std::atomic<int> activeA{0}, activeB{0};
    for (int round = 0; round < 50; round++) {
        ExclusiveTask a(&activeB, &activeA, kCount), b(&activeA, &activeB, kCount);
        const int chunk = round % 2 ? kCount : 50;
        std::thread ta([&] { pool.Run(&a, 0, kCount, chunk); });
        std::thread tb([&] { pool.Run(&b, 0, kCount, chunk); });
        ta.join();
        tb.join();
        EXPECT_FALSE(a.overlap_.load());
        EXPECT_FALSE(b.overlap_.load());
        for (int i = 0; i < kCount; i++) {
            ASSERT_EQ(a.seen_[i].load(), 1) << i;
            ASSERT_EQ(b.seen_[i].load(), 1) << i;
        }
    }
    EXPECT_EQ(pool.Busy(), 0);
}

// A task that runs a nested range inline from a worker.
class NestedTask : public ParallelTask {
public:
    explicit NestedTask(ParallelServer* pool) : pool_(pool) {}
    void Run(int first, int count, int) override {
        RecordTask inner;
        pool_->Run(&inner, 0, 3, 4);  // below the chunk: runs inline, never needs the gate
        total_ += static_cast<int>(inner.calls_.size()) * count;
        (void)first;
    }
    ParallelServer* pool_;
    std::atomic<int> total_{0};
};

TEST(ParallelServer, NestedInlineRunFromAWorkerDoesNotBlock) {
    ParallelServer pool(4);
    NestedTask t(&pool);
    pool.Run(&t, 0, 400, 10);
    EXPECT_EQ(t.total_.load(), 400);
}

// A task that hands the same pool a range the workers would take: an outer
// range's chunk runs on a worker, or on the caller of a one-worker pool, while
// the outer Run holds the gate, so the inner range must run where it is.
class PooledNestedTask : public ParallelTask {
public:
    PooledNestedTask(ParallelServer* pool, int outer) : inner_(outer * 64), pool_(pool) {}
    void Run(int first, int count, int) override {
        for (int i = first; i < first + count; i++) {
            Inner inner(&inner_, i * 64);
            pool_->Run(&inner, 0, 64, 1);
        }
    }
    std::vector<std::atomic<int>> inner_;

private:
    class Inner : public ParallelTask {
    public:
        Inner(std::vector<std::atomic<int>>* seen, int base) : seen_(seen), base_(base) {}
        void Run(int first, int count, int) override {
            for (int i = first; i < first + count; i++) (*seen_)[size_t(base_ + i)]++;
        }

    private:
        std::vector<std::atomic<int>>* seen_;
        int base_;
    };
    ParallelServer* pool_;
};

TEST(ParallelServer, NestedPooledRunFromATaskRunsInlineInsteadOfWaitingForever) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int workers : {1, 2, 4}) {
        if (workers > max_threads) continue;
        // In a child with an alarm: a nested Run that waits for the gate never returns.
        EXPECT_EXIT(
            {
                alarm(10);
                ParallelServer pool(workers);
                for (int chunk : {1, 0}) {
                    PooledNestedTask t(&pool, 40);
                    pool.Run(&t, 0, 40, chunk);
                    for (size_t i = 0; i < t.inner_.size(); i++)
                        if (t.inner_[i].load() != 1) std::_Exit(2);
                }
                if (pool.Busy() != 0) std::_Exit(3);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "")
            << workers << " workers";
    }
}

// RunBeside: the beside work runs once on the caller, while the workers take
// the range where there are workers (it sees indices done before it ends),
// after the range where the range runs inline; a Run it makes while the
// workers have the range runs inline on the caller instead of waiting for
// the gate its own call holds.
TEST(ParallelServer, RunBesideWorksOnTheCallerWhileTheWorkersTakeTheRange) {
    for (int workers : {0, 1, 4}) {
        if (workers > max_threads) continue;
        ParallelServer pool(workers);
        for (int chunk : {1, 0, 1000}) {
            constexpr int kCount = 200;
            std::atomic<int> done{0};
            std::vector<std::atomic<int>> seen(kCount);
            struct Task : ParallelTask {
                std::atomic<int>* done;
                std::vector<std::atomic<int>>* seen;
                void Run(int first, int count, int) override {
                    for (int i = first; i < first + count; i++) (*seen)[size_t(i)]++;
                    done->fetch_add(count);
                }
            } task;
            task.done = &done;
            task.seen = &seen;
            int besides = 0, seenBefore = -1;
            RecordTask nested;
            std::thread::id besideThread;
            pool.RunBeside(&task, 0, kCount, chunk, [&] {
                besides++;
                besideThread = std::this_thread::get_id();
                // On workers the range goes on without the caller (waited
                // for up to 10 s: a loaded machine may start a worker late).
                const bool pooled = workers > 0 && chunk < kCount && !(workers == 1 && chunk == 0);
                for (int spin = 0; pooled && done.load() == 0 && spin < 100000; spin++)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                seenBefore = done.load();
                pool.Run(&nested, 0, 64, 1);
            });
            EXPECT_EQ(besides, 1) << workers << "/" << chunk;
            EXPECT_EQ(besideThread, std::this_thread::get_id());
            EXPECT_GT(seenBefore, 0) << workers << "/" << chunk;
            EXPECT_EQ(done.load(), kCount);
            for (int i = 0; i < kCount; i++) ASSERT_EQ(seen[size_t(i)].load(), 1) << i;
            // Inline on the caller while the workers have the range; else
            // the pool is free and it goes as any Run.
            const bool gated = workers > 0 && chunk < kCount;
            int nestedCount = 0;
            for (auto& call : nested.calls_) {
                nestedCount += call.count;
                if (gated) {
                    EXPECT_EQ(call.thread, std::this_thread::get_id());
                }
            }
            EXPECT_EQ(nestedCount, 64);
            if (gated) {
                EXPECT_EQ(nested.calls_.size(), 1u);
            }
            EXPECT_EQ(pool.Busy(), 0);
        }
        // An empty range still runs the beside work; the pool is free after.
        int besides = 0;
        pool.RunBeside(nullptr, 0, 0, 1, [&] { besides++; });
        EXPECT_EQ(besides, 1);
        RecordTask after;
        pool.Run(&after, 0, 10, 1);
        int total = 0;
        for (auto& c : after.calls_) total += c.count;
        EXPECT_EQ(total, 10);
    }
}

TEST(ParallelServer, PoolWithoutWorkersRunsInline) {
    ParallelServer pool(0);
    EXPECT_EQ(pool.Threads(), 0);
    EXPECT_EQ(ParallelServer::numThreads(), 0);
    RecordTask t;
    pool.Run(&t, 3, 1000, 0);
    ASSERT_EQ(t.calls_.size(), 1u);
    EXPECT_EQ(t.calls_[0].count, 1000);
    EXPECT_EQ(t.calls_[0].slot, 0);
}

TEST(ParallelServer, PoolsCanBeBuiltAndDestroyedRepeatedly) {
    for (int i = 0; i < 20; i++) {
        ParallelServer pool(1 + i % 8);
        SumTask t(pool.Threads(), 1000);
        pool.Run(&t, 0, 1000, 0);
        SumTask s(1, 1000);
        s.Run(0, 1000, 0);
        EXPECT_EQ(t.Total(), s.Total());
    }
}

TEST(ParallelServer, PreferenceSizesTheEnginePool) {
    CheckMaxThreads();
    ASSERT_GE(max_threads, 1);
    EXPECT_EQ(ThreadsForPreference(0), 0);
    EXPECT_EQ(ThreadsForPreference(1), max_threads);
    EXPECT_EQ(ThreadsForPreference(2), 1);
    EXPECT_EQ(ThreadsForPreference(3), max_threads / 2);
    EXPECT_EQ(ThreadsForPreference(4), max_threads * 3 / 2);
    {
        // More is capped at the processor count: as many threads as Enable.
        ParallelServer more(ThreadsForPreference(4));
        EXPECT_EQ(more.Threads(), max_threads);
    }
    if (!task_server) {
        StartTaskServer(0);
        EXPECT_EQ(task_server, nullptr);
        StartTaskServer(1);
    }
    ASSERT_NE(task_server, nullptr);
    ParallelServer* built = task_server;
    StartTaskServer(2);  // built once: a later preference changes nothing
    EXPECT_EQ(task_server, built);
    SumTask t(task_server->Threads(), 100000);
    task_server->Run(&t, 0, 100000, 0);
    SumTask s(1, 100000);
    s.Run(0, 100000, 0);
    EXPECT_EQ(t.Total(), s.Total());
}

// Adds each index's mix into its own cell and counts visits; a chunk can be
// made slow so that the caller gives up polling and blocks.
class CheckedTask : public ParallelTask {
public:
    explicit CheckedTask(int count, DWORD slowMs = 0) : cells_(count), visits_(count), slowMs_(slowMs) {}
    void Run(int first, int count, int slot) override {
        if (slot < 0 || slot >= ParallelServer::numThreads()) badSlot_ = true;
        if (slowMs_) Sleep(slowMs_);
        for (int i = first; i < first + count; i++) {
            cells_[i] += Mix(static_cast<uint64_t>(i));
            visits_[i]++;
        }
    }
    // Empty when every index was processed once with the right value.
    std::string Fault() const {
        if (badSlot_) return "slot out of range";
        for (size_t i = 0; i < cells_.size(); i++)
            if (visits_[i] != 1 || cells_[i] != Mix(i))
                return "index " + std::to_string(i) + " visited " + std::to_string(visits_[i]) + " times";
        return {};
    }

private:
    std::vector<uint64_t> cells_;
    std::vector<int> visits_;
    DWORD slowMs_;
    std::atomic<bool> badSlot_{false};
};

// Many short ranges back to back hand over between polling threads; now and
// then a gap or a slow chunk lets the workers or the caller block instead, so
// both ways of waking are crossed with each other.
TEST(ParallelServer, RapidForkJoinsOnOneToEightWorkersProcessEveryIndexOnce) {
    auto& rng = corvex::test::Rng();
    for (int threads = 1; threads <= 8; threads++) {
        ParallelServer pool(threads);
        for (int round = 0; round < 2000; round++) {
            int count = 1 + static_cast<int>(rng() % 64);
            int chunk = static_cast<int>(rng() % (count + 1));  // 0: one chunk per worker
            bool slow = round % 400 == 399;
            CheckedTask task(count, slow ? 2 : 0);
            pool.Run(&task, 0, count, chunk);
            std::string fault = task.Fault();
            ASSERT_EQ(fault, "") << threads << " threads, round " << round << ", count " << count
                                 << ", chunk " << chunk;
            if (round % 250 == 249) Sleep(2);  // longer than the workers poll: they block
        }
        EXPECT_EQ(pool.Busy(), 0);
    }
}

TEST(ParallelServer, ManyCallersAtOnceEachGetTheirWholeRange) {
    ParallelServer pool(8);
    std::vector<std::string> faults(4);
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; c++)
        callers.emplace_back([&pool, &faults, c] {
            for (int round = 0; round < 500 && faults[c].empty(); round++) {
                int count = 1 + (round * 7 + c * 13) % 100;
                int chunk = (round + c) % 3 == 0 ? count + 1 : (round % 5);  // some inline, most pooled
                CheckedTask task(count);
                pool.Run(&task, 0, count, chunk);
                faults[c] = task.Fault();
            }
        });
    for (auto& t : callers) t.join();
    for (int c = 0; c < 4; c++) EXPECT_EQ(faults[c], "") << "caller " << c;
    EXPECT_EQ(pool.Busy(), 0);
}

// Throws at one index; counts the chunks under way and the indices done.
class ThrowingTask : public ParallelTask {
public:
    explicit ThrowingTask(int at) : at_(at) {}
    void Run(int first, int count, int) override {
        running_++;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        for (int i = first; i < first + count; i++) {
            if (i == at_) {
                running_--;
                throw std::runtime_error("index " + std::to_string(i));
            }
            done_++;
        }
        running_--;
    }
    const int at_;
    std::atomic<int> running_{0}, done_{0};
};

// What a range that throws leaves: 0 when the exception reached the caller
// with its text, no chunk ran on after the call returned, and the pool took
// its next range whole; else which check failed.
int AfterAThrow(ParallelServer& pool, int count, int chunk, bool besideThrows) {
    const int at = count / 2;
    ThrowingTask task(besideThrows ? -1 : at);
    std::string caught;
    try {
        if (besideThrows)
            pool.RunBeside(&task, 0, count, chunk, [] { throw std::logic_error("beside"); });
        else
            pool.Run(&task, 0, count, chunk);
    } catch (const std::exception& e) {
        caught = e.what();
    }
    if (caught != (besideThrows ? "beside" : "index " + std::to_string(at))) return 10;
    const int doneThen = task.done_.load();
    if (task.running_.load() != 0) return 11;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (task.done_.load() != doneThen) return 12;
    if (pool.Busy() != 0) return 13;
    CheckedTask next(count);
    pool.Run(&next, 0, count, 1);
    return next.Fault().empty() ? 0 : 14;
}

// An exception of a chunk, on a worker or on the caller, reaches the caller
// of Run once the range has ended, chunks not yet begun skipped; beside work
// that throws does so once the workers are done with the task, which lives
// in the caller's frame. Either way the pool runs the next range.
TEST(ParallelServer, AnExceptionOfARangeReachesTheCallerAndFreesThePool) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        int workers, count, chunk;
        bool beside;
    } cases[] = {{1, 64, 1, false},  {1, 64, 0, false}, {1, 64, 1, true},  {2, 64, 1, false},
                 {4, 64, 1, false},  {4, 64, 0, false}, {4, 64, 7, false}, {4, 64, 1, true},
                 {4, 10, 20, false}, {4, 10, 20, true}};
    for (const Case& c : cases) {
        if (c.workers > max_threads) continue;
        // In a child: an exception that leaves a worker ends the process.
        EXPECT_EXIT(
            {
                alarm(20);
                ParallelServer pool(c.workers);
                int code = AfterAThrow(pool, c.count, c.chunk, c.beside);
                if (code == 0) code = AfterAThrow(pool, c.count, c.chunk, c.beside);
                std::_Exit(code);
            },
            ::testing::ExitedWithCode(0), "")
            << c.workers << " workers, " << c.count << "/" << c.chunk << (c.beside ? " beside" : "");
    }
}

TEST(ParallelServer, DestroyedWhileWorkersPollSleepOrNeverRan) {
    for (int i = 0; i < 40; i++) {
        int threads = 1 + i % 8;
        {
            ParallelServer pool(threads);  // workers may still be starting
        }
        {
            ParallelServer pool(threads);
            CheckedTask task(100);
            pool.Run(&task, 0, 100, 1);
            EXPECT_EQ(task.Fault(), "");
        }  // right after a range: the workers are still polling
        if (i % 4 == 0) {
            ParallelServer pool(threads);
            CheckedTask task(100);
            pool.Run(&task, 0, 100, 1);
            Sleep(5);  // past the polling window: the workers are blocked
            EXPECT_EQ(task.Fault(), "");
        }
    }
}

// Holds every chunk until all of the pool's workers hold one, so each worker
// reports its own processor-time clock.
class ClockTask : public ParallelTask {
public:
    explicit ClockTask(int n) : clocks_(n), ok_(n) {}
    void Run(int, int, int slot) override {
        ok_[slot] = pthread_getcpuclockid(pthread_self(), &clocks_[slot]) == 0;
        arrived_++;
        timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        while (arrived_.load() < static_cast<int>(clocks_.size())) {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec - start.tv_sec > 20) return;  // a worker is missing; the caller reports it
            Sleep(0);
        }
    }
    bool AllArrived() const { return arrived_.load() == static_cast<int>(clocks_.size()); }
    // Processor time of all the workers so far, in seconds.
    double Seconds() const {
        double total = 0;
        for (clockid_t c : clocks_) {
            timespec t;
            clock_gettime(c, &t);
            total += static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
        }
        return total;
    }
    std::vector<clockid_t> clocks_;
    std::vector<char> ok_;
    std::atomic<int> arrived_{0};
};

// Idle workers poll only briefly after a range and then block: over a quiet
// stretch they use next to no processor time (a pool that kept polling would
// use about the whole stretch on every worker).
TEST(ParallelServer, IdlePoolUsesNoProcessorTime) {
    ParallelServer pool(8);
    int n = pool.Threads();
    ClockTask clocks(n);
    pool.Run(&clocks, 0, n, 1);
    ASSERT_TRUE(clocks.AllArrived());
    for (int s = 0; s < n; s++) ASSERT_TRUE(clocks.ok_[s]) << "slot " << s;
    for (int burst = 0; burst < 3; burst++) {
        for (int round = 0; round < 200; round++) {
            CheckedTask task(64);
            pool.Run(&task, 0, 64, 1);
        }
        Sleep(50);  // far past the polling window
        double before = clocks.Seconds();
        Sleep(300);
        double used = clocks.Seconds() - before;
        EXPECT_LT(used, 0.03) << n << " idle workers used " << used << " s over 0.3 s";
    }
}

// QueueServer --------------------------------------------------------------------

// Shared record of what the queue tasks did.
struct Journal {
    std::mutex mu;
    std::vector<int> order;
    std::atomic<int> runs{0};
    std::atomic<int> deaths{0};
    std::atomic<int> badSlot{0};
};

class JournalTask : public QueueTask {
public:
    JournalTask(Journal* j, int id, int threads, HANDLE gate = nullptr, HANDLE started = nullptr,
                int keep = 0)
        : j_(j), id_(id), threads_(threads), gate_(gate), started_(started), keep_(keep) {}
    ~JournalTask() override { j_->deaths++; }
    void Run(int slot) override {
        if (slot < 0 || slot >= threads_) j_->badSlot++;
        if (started_) SetEvent(started_);
        if (gate_) WaitForSingleObject(gate_, INFINITE);
        {
            std::lock_guard<std::mutex> hold(j_->mu);
            j_->order.push_back(id_);
        }
        j_->runs++;
    }
    int KeepAfterRun() override { return keep_; }

private:
    Journal* j_;
    int id_, threads_;
    HANDLE gate_, started_;
    int keep_;
};

TEST(QueueServer, OneThreadRunsTasksInRequestOrderAndDeletesThem) {
    Journal j;
    {
        QueueServer q(0, 1);
        for (int i = 0; i < 1000; i++) EXPECT_EQ(q.Request(new JournalTask(&j, i, 1)), 1);
        q.WaitForIdle();
        EXPECT_EQ(j.runs.load(), 1000);
        EXPECT_EQ(q.Request(nullptr), 0);
    }
    ASSERT_EQ(j.order.size(), 1000u);
    for (int i = 0; i < 1000; i++) ASSERT_EQ(j.order[i], i);
    EXPECT_EQ(j.deaths.load(), 1000);
    EXPECT_EQ(j.badSlot.load(), 0);
}

TEST(QueueServer, ManyThreadsRunEveryTaskOnce) {
    Journal j;
    {
        QueueServer q(4, 4);
        for (int i = 0; i < 500; i++) q.Request(new JournalTask(&j, i, 4));
    }  // destruction waits for everything queued
    std::vector<int> order = j.order;
    std::sort(order.begin(), order.end());
    ASSERT_EQ(order.size(), 500u);
    for (int i = 0; i < 500; i++) ASSERT_EQ(order[i], i);
    EXPECT_EQ(j.deaths.load(), 500);
    EXPECT_EQ(j.badSlot.load(), 0);
}

TEST(QueueServer, PendingLimitBlocksUntilAWorkerTakesATask) {
    Journal j;
    HANDLE gate1 = CreateSemaphore(nullptr, 0, 10, nullptr);
    HANDLE gate2 = CreateSemaphore(nullptr, 0, 10, nullptr);
    HANDLE started1 = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HANDLE started2 = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HANDLE sixthIn = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    {
        QueueServer q(4, 1);
        q.Request(new JournalTask(&j, 1, 1, gate1, started1));
        ASSERT_EQ(WaitForSingleObject(started1, kGenerousMs), WAIT_OBJECT_0);  // out of the queue, running
        q.Request(new JournalTask(&j, 2, 1, gate2, started2));
        for (int i = 3; i <= 5; i++) q.Request(new JournalTask(&j, i, 1));  // four waiting: the limit

        std::thread sixth([&] {
            q.Request(new JournalTask(&j, 6, 1));
            SetEvent(sixthIn);
        });
        EXPECT_EQ(WaitForSingleObject(sixthIn, 200), WAIT_TIMEOUT);  // blocked at the limit
        // Task 1 ends and the worker takes task 2 out of the queue; task 2 is
        // still running, but its slot in the queue is free.
        ReleaseSemaphore(gate1, 1, nullptr);
        ASSERT_EQ(WaitForSingleObject(started2, kGenerousMs), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(sixthIn, kGenerousMs), WAIT_OBJECT_0);
        EXPECT_EQ(j.runs.load(), 1);
        ReleaseSemaphore(gate2, 1, nullptr);
        sixth.join();
    }
    EXPECT_EQ(j.order, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    for (HANDLE h : {gate1, gate2, started1, started2, sixthIn}) CloseHandle(h);
}

TEST(QueueServer, WaitForIdle) {
    Journal j;
    QueueServer q(0, 2);
    q.WaitForIdle();  // nothing queued or running: returns at once
    for (int i = 0; i < 100; i++) q.Request(new JournalTask(&j, i, 2));
    q.WaitForIdle();
    EXPECT_EQ(j.runs.load(), 100);
    // Several waiters are all released.
    HANDLE gate = CreateSemaphore(nullptr, 0, 10, nullptr);
    HANDLE started = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    q.Request(new JournalTask(&j, 100, 2, gate, started));
    ASSERT_EQ(WaitForSingleObject(started, kGenerousMs), WAIT_OBJECT_0);
    std::atomic<int> released{0};
    std::thread w1([&] {
        q.WaitForIdle();
        released++;
    });
    std::thread w2([&] {
        q.WaitForIdle();
        released++;
    });
    Sleep(50);
    EXPECT_EQ(released.load(), 0);
    ReleaseSemaphore(gate, 1, nullptr);
    w1.join();
    w2.join();
    EXPECT_EQ(released.load(), 2);
    CloseHandle(gate);
    CloseHandle(started);
}

TEST(QueueServer, DestructionRunsEverythingStillQueued) {
    Journal j;
    HANDLE gate = CreateSemaphore(nullptr, 0, 10, nullptr);
    HANDLE started = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    std::thread releaser;
    {
        QueueServer q(0, 1);
        q.Request(new JournalTask(&j, 0, 1, gate, started));
        ASSERT_EQ(WaitForSingleObject(started, kGenerousMs), WAIT_OBJECT_0);
        for (int i = 1; i < 50; i++) q.Request(new JournalTask(&j, i, 1));
        EXPECT_EQ(j.runs.load(), 0);
        releaser = std::thread([&] {
            Sleep(20);
            ReleaseSemaphore(gate, 1, nullptr);
        });
    }
    releaser.join();
    EXPECT_EQ(j.runs.load(), 50);
    EXPECT_EQ(j.deaths.load(), 50);
    CloseHandle(gate);
    CloseHandle(started);
}

TEST(QueueServer, AServerWhoseWorkersCannotStartRunsEveryTaskOnTheCaller) {
    auto j = std::make_shared<Journal>();
    gRefuseThreads = true;
    auto* q = new QueueServer(4, 4);
    gRefuseThreads = false;
    // More requests than the pending limit, then a wait for idle; a generous
    // guard turns a hang into a failure (the server is then left behind).
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([q, j, done] {
        for (int i = 0; i < 10; i++) q->Request(new JournalTask(j.get(), i, 4));
        q->WaitForIdle();
        done->set_value();
    }).detach();
    ASSERT_EQ(finished.wait_for(std::chrono::milliseconds(kGenerousMs)), std::future_status::ready);
    EXPECT_EQ(j->order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(j->deaths.load(), 10);
    EXPECT_EQ(j->badSlot.load(), 0);
    delete q;
}

TEST(QueueServer, KeptTasksAreNotDeleted) {
    Journal j;
    auto kept = std::make_unique<JournalTask>(&j, 7, 1, nullptr, nullptr, 1);
    {
        QueueServer q(0, 1);
        q.Request(kept.get());
        q.Request(new JournalTask(&j, 8, 1));
        q.WaitForIdle();
    }
    EXPECT_EQ(j.runs.load(), 2);
    EXPECT_EQ(j.deaths.load(), 1);
    kept.reset();
    EXPECT_EQ(j.deaths.load(), 2);
}

// Every third task throws, a std::exception or not.
class FaultyTask : public QueueTask {
public:
    FaultyTask(Journal* j, int id) : j_(j), id_(id) {}
    ~FaultyTask() override { j_->deaths++; }
    void Run(int) override {
        if (id_ % 3 == 1) throw std::runtime_error("task " + std::to_string(id_));
        if (id_ % 3 == 2) throw id_;
        j_->runs++;
    }

private:
    Journal* j_;
    int id_;
};

// A task that throws is disposed of as one that returned, and logged; the
// server serves the rest, and waits for idle and stops as before. Whoever
// runs it: a worker, the caller of a server without workers, or the
// destructor of one.
TEST(QueueServer, ATaskThatThrowsIsLoggedAndTheServerGoesOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int threads : {1, 4, 0}) {
        // In a child: an exception that leaves a worker ends the process.
        EXPECT_EXIT(
            {
                alarm(20);
                corvex::test::RecordingLog log;
                loggia = &log;
                Journal j;
                {
                    gRefuseThreads = threads == 0;
                    QueueServer q(2, threads > 0 ? threads : 4);
                    gRefuseThreads = false;
                    for (int i = 0; i < 9; i++) q.Request(new FaultyTask(&j, i));
                    q.WaitForIdle();
                    if (j.runs.load() != 3 || j.deaths.load() != 9) std::_Exit(10);
                    for (int i = 9; i < 12; i++) q.Request(new FaultyTask(&j, i));
                }
                loggia = nullptr;
                if (j.runs.load() != 4 || j.deaths.load() != 12) std::_Exit(11);
                if (!log.Shows("task 10") || !log.Shows("task 4")) std::_Exit(12);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "")
            << threads << " threads";
    }
}

TEST(QueueServer, CancelPendingDropsQueuedTasksAndKeepsTheServerWorking) {
    Journal j;
    HANDLE gate = CreateSemaphore(nullptr, 0, 10, nullptr);
    HANDLE started = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    auto kept = std::make_unique<JournalTask>(&j, 99, 1, nullptr, nullptr, 1);
    {
        QueueServer q(3, 1);
        q.Request(new JournalTask(&j, 0, 1, gate, started));
        ASSERT_EQ(WaitForSingleObject(started, kGenerousMs), WAIT_OBJECT_0);
        q.Request(new JournalTask(&j, 1, 1));
        q.Request(kept.get());
        q.Request(new JournalTask(&j, 2, 1));  // the queue is at its limit of three
        EXPECT_EQ(q.CancelPending(), 3);
        EXPECT_EQ(j.deaths.load(), 2);  // the kept one survives
        // The limit slots came back: three more requests go straight in.
        for (int i = 10; i < 13; i++) q.Request(new JournalTask(&j, i, 1));
        ReleaseSemaphore(gate, 1, nullptr);
        q.WaitForIdle();
        // Give the worker time to meet the dropped tasks' stale wake-ups with an
        // empty queue; they must not have stopped it.
        Sleep(50);
        HANDLE ran = CreateEvent(nullptr, FALSE, FALSE, nullptr);
        q.Request(new JournalTask(&j, 20, 1, nullptr, ran));
        if (WaitForSingleObject(ran, kGenerousMs) == WAIT_OBJECT_0)
            q.WaitForIdle();
        else
            ADD_FAILURE() << "the worker stopped on a stale wake-up";
        CloseHandle(ran);
    }
    EXPECT_EQ(j.order, (std::vector<int>{0, 10, 11, 12, 20}));
    kept.reset();
    EXPECT_EQ(j.deaths.load(), 2 + 5 + 1);
    CloseHandle(gate);
    CloseHandle(started);
}

// QMDistributor ------------------------------------------------------------------

// With every slot of d lent, a borrower blocks until slot freed is released
// and then gets exactly that slot.
void ExpectBorrowerWaitsFor(QMDistributor& d, int freed) {
    HANDLE got = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> slot{-2};
    std::thread borrower([&] {
        slot = d.GetSlot();
        SetEvent(got);
    });
    EXPECT_EQ(WaitForSingleObject(got, 100), WAIT_TIMEOUT);
    d.ReleaseSlot(freed);
    EXPECT_EQ(WaitForSingleObject(got, kGenerousMs), WAIT_OBJECT_0);
    borrower.join();
    EXPECT_EQ(slot.load(), freed);
    CloseHandle(got);
}

TEST(QMDistributor, LendsTheLowestFreeSlotAndBlocksWhenAllAreTaken) {
    QMDistributor d(3);
    EXPECT_EQ(d.GetSlot(), 0);
    EXPECT_EQ(d.GetSlot(), 1);
    EXPECT_EQ(d.GetSlot(), 2);
    d.ReleaseSlot(1);
    EXPECT_EQ(d.GetSlot(), 1);

    ExpectBorrowerWaitsFor(d, 2);
}

TEST(QMDistributor, ReleasingAFreeOrUnknownSlotChangesNothing) {
    QMDistributor d(2);
    EXPECT_EQ(d.GetSlot(), 0);
    d.ReleaseSlot(0);
    d.ReleaseSlot(0);  // already free
    d.ReleaseSlot(5);
    d.ReleaseSlot(-1);
    // Still exactly two slots to lend, never a slot number outside them.
    EXPECT_EQ(d.GetSlot(), 0);
    EXPECT_EQ(d.GetSlot(), 1);
    ExpectBorrowerWaitsFor(d, 1);
    QMDistributor none(0);
    EXPECT_EQ(none.GetSlot(), -1);
}

}  // namespace

// The pool's processor count follows the affinity mask, not the machine:
// a process held to one processor gets one (in a child, so the suite keeps
// its own mask).
TEST(ParallelServer, ProcessorCountFollowsTheAffinityMask) {
    EXPECT_EXIT(
        {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(0, &one);
            if (sched_setaffinity(0, sizeof one, &one) != 0) std::_Exit(3);
            CheckMaxThreads();
            std::_Exit(__atomic_load_n(&max_threads, __ATOMIC_ACQUIRE) == 1 ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}
