// The frame queue and the RAM budget: drop order within a shot and across
// shots, the 128 MiB floor, the pressure reserve, array growth, and the
// out-of-memory hook and read-ahead window under many threads.
#include "engine/images/frame_queue.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/read_ahead.h"
#include "engine/images/spare_block.h"
#include "engine/platform/memhooks.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/bounded_run.h"
#include "testsupport/sanitizer.h"
#include "testsupport/tracker_fixtures.h"

namespace {

constexpr int64_t kMiB = 1048576;

// An image that only claims a size: the budget counts what PixelBytes says.
class SizedImage : public ImgBuffer {
public:
    explicit SizedImage(int64_t bytes, std::atomic<int>* deaths = nullptr)
        : ImgBuffer(8, 8), bytes(bytes), deaths(deaths) {}
    ~SizedImage() override {
        if (deaths) ++*deaths;
        if (onDeath) onDeath();
    }
    ImgBuffer* Clone() override { return new SizedImage(bytes); }
    void GetPix(int, int, int, unsigned char*) override {}
    void SetPix(int, int, int, unsigned char*) override {}
    void GetPix(int, int, int, Pixel*) override {}
    void SetPix(int, int, int, Pixel*) override {}
    int PixelBytes() override { return int(bytes); }
    int Is16Bit() override { return 0; }
    int GetMonoPix(int, int, int, float*) override { return 0; }

    int64_t bytes;
    std::atomic<int>* deaths;
    void (*onDeath)() = nullptr;
};

class FrameQueueTest : public corvex::test::FreshSceneTest {
protected:
    // A description of source frame f (progressive shot: index = frame).
    FrameDesc Desc(int f) { return FrameDesc(*app, 0, f, kFrameDescFull); }
    void Put(FrameQueue& q, int f, int64_t bytes) { q.Insert(Desc(f), new SizedImage(bytes)); }
    std::vector<int> Frames(FrameQueue& q) {
        Tab<char> flags;
        q.GetCached(flags);
        std::vector<int> out;
        for (int i = 0; i < flags.Count(); i++)
            if (flags[i]) out.push_back(i);
        return out;
    }
    RAManager mgr;
};

TEST_F(FrameQueueTest, ForgetsTheFrameFurthestFromAPositionLowerEndOnATie) {
    struct Row {
        int from, removed;
    } rows[] = {{15, 10}, {16, 10}, {14, 20}};
    for (const Row& r : rows) {
        FrameQueue q(&mgr);
        Put(q, 10, 100);
        Put(q, 20, 100);
        q.Lock();
        q.IntForgetFurthestFrom(r.from, 1);
        q.Unlock();
        EXPECT_EQ(Frames(q), std::vector<int>{r.removed == 10 ? 20 : 10}) << r.from;
        EXPECT_EQ(q.LowFrame(), q.HighFrame());
        EXPECT_EQ(mgr.Used(), 100);
    }
    EXPECT_EQ(mgr.Used(), 0);
}

TEST_F(FrameQueueTest, BudgetFloorNearlyFullAndEmptyQueueAnswers) {
    EXPECT_EQ(mgr.MaximumSize(), 1073741824);
    mgr.SetMaximumSize(100 * kMiB);
    EXPECT_EQ(mgr.MaximumSize(), 128 * kMiB);

    mgr.SetMaximumSize(1000 * kMiB);
    FrameQueue q(&mgr);
    int w = 0, h = 0;
    q.GetDim(w, h);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 4);
    EXPECT_EQ(q.GetFrameSize(), 1000);
    Put(q, 0, 950 * kMiB);
    EXPECT_EQ(mgr.NearlyFull(), 0);
    Put(q, 1, 1 * kMiB);
    EXPECT_EQ(mgr.NearlyFull(), 1);
    EXPECT_EQ(mgr.SafeAvailableRAM(), 49 * kMiB);
    EXPECT_EQ(q.GetFrameSize(), int(951 * kMiB / 2));
    q.GetDim(w, h);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(q.HasBeenActive(), 1);
    EXPECT_EQ(q.HasBeenActive(), 0);
    q.Forget(1);
    EXPECT_EQ(q.HasBeenActive(), 1);
}

// With a 128 MiB budget: the least recently fetched queue of four or more
// frames gives up the frame furthest from its last use; queues of three keep
// theirs.
TEST_F(FrameQueueTest, DropPolicyUnderA128MiBBudget) {
    mgr.SetMaximumSize(128 * kMiB);
    FrameQueue small(&mgr), older(&mgr), busy(&mgr);
    for (int f = 0; f < 3; f++) Put(small, f, 10 * kMiB);
    for (int f = 0; f < 5; f++) Put(older, f, 10 * kMiB);
    for (int f = 0; f <= 20; f++) {
        Put(busy, f, 10 * kMiB);
        EXPECT_LE(mgr.Used(), 128 * kMiB);
    }
    EXPECT_EQ(Frames(small), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(Frames(older), (std::vector<int>{2, 3, 4}));  // 0 and 1 lay furthest from 4
    EXPECT_EQ(Frames(busy), (std::vector<int>{15, 16, 17, 18, 19, 20}));
    EXPECT_EQ(mgr.Used(), 120 * kMiB);

    // Borrowing makes a queue the most recently fetched and moves its working
    // position: the next drop takes the busy queue's frame furthest from 15.
    ImgBuffer* b = busy.Borrow(Desc(15));
    ASSERT_NE(b, nullptr);
    b->OptRelease();
    EXPECT_EQ(busy.LastUsed(), 15);
    Put(small, 3, 10 * kMiB);
    EXPECT_EQ(Frames(busy), (std::vector<int>{15, 16, 17, 18, 19}));
    EXPECT_EQ(Frames(small), (std::vector<int>{0, 1, 2, 3}));

    // Only queues of three or fewer left: nothing more can go, and the
    // budget is exceeded rather than a frame refused.
    RAManager alone;
    alone.SetMaximumSize(128 * kMiB);
    FrameQueue x(&alone), y(&alone), z(&alone);
    for (FrameQueue* q : {&x, &y, &z})
        for (int f = 0; f < 3; f++) Put(*q, f, 20 * kMiB);
    alone.Lock();
    EXPECT_EQ(alone.DropSomething(), 0);
    alone.Unlock();
    EXPECT_EQ(alone.ReduceMemory(), 0);
    EXPECT_EQ(alone.Used(), 180 * kMiB);
}

TEST_F(FrameQueueTest, FrameLimitRestrictIncompatibleAndFlush) {
    FrameQueue q(&mgr);
    q.SetFrameLimit(3);
    for (int f : {4, 5, 6, 7}) Put(q, f, 10);
    EXPECT_EQ(Frames(q), (std::vector<int>{5, 6, 7}));

    EXPECT_EQ(q.Restrict(6, 9, 0), 1);
    EXPECT_EQ(q.GetFrameCount(), 3);
    EXPECT_EQ(q.Restrict(6, 9, 1), 1);
    EXPECT_EQ(Frames(q), (std::vector<int>{6, 7}));
    EXPECT_EQ(q.LowFrame(), 6);

    const FrameDesc before7 = Desc(7);
    app->SetShotPreHue(0, 6, 30);
    FrameDesc changed = Desc(6);
    EXPECT_EQ(q.IsCached(6), 1);
    EXPECT_EQ(q.IsCached(changed), 0);
    EXPECT_EQ(q.Borrow(changed), nullptr);
    EXPECT_EQ(q.DropIncompatible(before7, 1), 0);
    EXPECT_EQ(q.DropIncompatible(changed, 0), 1);
    EXPECT_EQ(q.DropIncompatible(changed, 1), 1);
    EXPECT_EQ(Frames(q), std::vector<int>{7});

    q.Insert(Desc(7), nullptr);  // no image: only removes
    EXPECT_EQ(q.GetFrameCount(), 0);
    EXPECT_EQ(q.LowFrame(), -1);
    EXPECT_EQ(q.HighFrame(), -1);

    Put(q, 2, 10);
    q.Flush();
    EXPECT_EQ(q.GetTotalSize(), 0);
    EXPECT_EQ(mgr.Used(), 0);
    Tab<char> flags;
    EXPECT_EQ(q.GetCached(flags), 0);
}

TEST_F(FrameQueueTest, FarFrameGrowsTheArraysAndKeepsTheOldFlags) {
    FrameQueue q(&mgr);
    EXPECT_EQ(q.FlagCapacity(), 8000);
    EXPECT_EQ(q.SlotCapacity(), 1000);
    Put(q, 3, 10);
    Put(q, 9000, 10);
    EXPECT_EQ(q.FlagCapacity(), 16000);
    EXPECT_EQ(q.SlotCapacity(), 10001);
    EXPECT_EQ(Frames(q), (std::vector<int>{3, 9000}));
}

// A frame near the int range's end would need arrays past it (doubled flags,
// slack slots): it is not cached, like a frame whose arrays memory refuses,
// and what the queue held stays. (The sizes used to overflow an int.)
TEST_F(FrameQueueTest, FrameNearTheIntRangesEndIsNotCached) {
    FrameQueue q(&mgr);
    Put(q, 3, 10);
    for (int f : {INT_MAX, INT_MAX - 1000, 2100000000}) {
        Put(q, f, 10);
        EXPECT_FALSE(q.IsCached(Desc(f))) << f;
    }
    EXPECT_EQ(q.FlagCapacity(), 8000);
    EXPECT_EQ(q.SlotCapacity(), 1000);
    EXPECT_EQ(Frames(q), (std::vector<int>{3}));
    EXPECT_EQ(q.GetFrameCount(), 1);
    // A flush walks from the lowest cached frame to the highest.
    Put(q, 300000, 10);
    Put(q, 2000, 10);
    q.Flush();
    EXPECT_EQ(q.GetFrameCount(), 0);
    EXPECT_TRUE(Frames(q).empty());
    EXPECT_EQ(q.GetTotalSize(), 0);
    EXPECT_EQ(mgr.Used(), 0);
}

// Each failed read raises the pressure by one and each prepared frame lowers
// it by 1/16: all reads failing, the reserve climbs by 46.875 MiB a frame to
// its cap of maximum - 128 MiB at the twentieth.
TEST_F(FrameQueueTest, PressureReserveClimbsToItsCapAndDecays) {
    for (int i = 1; i <= 20; i++) {
        EXPECT_EQ(mgr.ReduceMemory(), 0);
        mgr.AdjustHoldback();
        const int64_t want = std::min<int64_t>(int64_t(i * 0.9375 * 50 * kMiB), 896 * kMiB);
        EXPECT_EQ(mgr.Holdback(), want) << i;
    }
    EXPECT_EQ(mgr.Struggling(), 1);
    const double s = mgr.Struggle();
    for (int i = 0; i < 16; i++) mgr.AdjustHoldback();
    EXPECT_DOUBLE_EQ(mgr.Struggle(), s - 1);

    // The reserve counts against the budget: frames go to make room for it.
    RAManager m;
    FrameQueue q(&m);
    for (int f = 0; f < 10; f++) Put(q, f, 100 * kMiB);
    EXPECT_EQ(m.ReduceMemory(), 7);  // down to the three frames a queue always keeps
    EXPECT_EQ(q.GetFrameCount(), 3);
}

// Resident bytes of this process.
int64_t ResidentBytes() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    const int got = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    return got == 2 ? int64_t(resident) * sysconf(_SC_PAGESIZE) : -1;
}

// What the budget counts for real frames is what they really take: a frame
// just past a huge page (1024 x 683 x 3 bytes is 2 MiB and 3 KiB) takes no
// second huge page where the kernel hands them out (it took 2x). Under the
// address sanitizer its shadow and the poisoned alignment slack add some
// 40 %, still well short of a second huge page.
#ifdef CORVEX_UNDER_ASAN
constexpr double kTakenOverCounted = 1.6;
#else
constexpr double kTakenOverCounted = 1.2;
#endif
TEST_F(FrameQueueTest, BudgetCountsTheMemoryFramesReallyTake) {
    DropPixelPool();
    constexpr int w = 1024, h = 683, frames = 24;
    std::vector<unsigned char> row(size_t(3) * w, 77);
    FrameQueue q(&mgr);
    malloc_trim(0);  // free heap pages reused now would hide what the frames take
    const int64_t before = ResidentBytes();
    ASSERT_GT(before, 0);
    for (int f = 0; f < frames; f++) {
        ImgBuffer* b = MakeGenericImgBuffer(w, h, nullptr, 1);
        for (int y = 0; y < h; y++) b->SetPix(0, y, w, row.data());
        q.Insert(Desc(f), b);  // the queue's now
    }
    const int64_t taken = ResidentBytes() - before;
    ASSERT_EQ(q.GetFrameCount(), frames);
    const double ratio = double(taken) / double(mgr.Used());
    EXPECT_LT(ratio, kTakenOverCounted) << taken << " bytes resident for " << mgr.Used() << " counted";
    q.Flush();
    DropPixelPool();
}

// A thread already holding the lock is half way through a queue operation:
// the out-of-memory hook must not drop frames from under it.
TEST_F(FrameQueueTest, HookRefusesOnTheThreadThatHoldsTheLock) {
    FrameQueue q(&mgr);
    for (int f = 0; f < 6; f++) Put(q, f, 10);
    mgr.Lock();
    EXPECT_EQ(mgr.ReduceMemory(), 0);
    EXPECT_EQ(q.GetFrameCount(), 6);
    mgr.Unlock();
    EXPECT_EQ(mgr.ReduceMemory(), 3);
}

RAManager* gHookManager = nullptr;
int HookReduce() { return gHookManager->ReduceMemory(); }
int GlobalReduce() { return ramgr.ReduceMemory(); }
// An image freed when memory is short: its destructor allocates and the
// allocation fails, so the allocator runs its hook.
void AllocationFailsOnFree() { cull_memory(1); }

// Frames dropped by the budget are freed while other threads run out of
// memory and call the hook. Frames must never be released under the
// manager's lock: the hook holds the allocator's lock while it waits for the
// manager's, so a release that allocates under the manager's lock deadlocks,
// and a hook that re-enters on the same thread drops frames from under a
// half-done insertion.
TEST_F(FrameQueueTest, OutOfMemoryHookDuringDropsNeitherDeadlocksNorCorrupts) {
    gHookManager = &mgr;
    SetCacheReducer(&HookReduce);
    mgr.SetMaximumSize(128 * kMiB);
    std::atomic<int> deaths{0};
    std::atomic<int> made{0};
    {
        FrameQueue q1(&mgr), q2(&mgr);
        std::atomic<bool> stop{false};
        auto work = std::async(std::launch::async, [&] {
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; t++) {
                threads.emplace_back([&, t] {
                    FrameQueue& q = t % 2 ? q1 : q2;
                    for (int i = 0; i < 300; i++) {
                        auto* im = new SizedImage(8 * kMiB, &deaths);
                        im->onDeath = &AllocationFailsOnFree;
                        made++;
                        q.Insert(Desc(t * 1000 + i % 40), im);
                        if (i % 7 == 0) {
                            ImgBuffer* b = q.Borrow(Desc(t * 1000 + i % 40));
                            if (b) b->OptRelease();
                        }
                    }
                });
            }
            for (int t = 0; t < 2; t++) {
                threads.emplace_back([&] {
                    Tab<char> flags;
                    while (!stop) {
                        cull_memory(1);
                        q1.GetCached(flags);
                        mgr.AdjustHoldback();
                    }
                });
            }
            for (int t = 0; t < 4; t++) threads[t].join();
            stop = true;
            threads[4].join();
            threads[5].join();
        });
        if (work.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            std::fprintf(stderr, "deadlock: the hook and the queues wait for each other\n");
            std::abort();
        }
        // The books still balance.
        EXPECT_EQ(mgr.Used(), q1.GetTotalSize() + q2.GetTotalSize());
        EXPECT_EQ(q1.GetFrameCount(), int(Frames(q1).size()));
        EXPECT_EQ(q2.GetFrameCount(), int(Frames(q2).size()));
        EXPECT_EQ(q1.GetTotalSize(), int64_t(q1.GetFrameCount()) * 8 * kMiB);
    }
    EXPECT_EQ(deaths.load(), made.load());
    EXPECT_EQ(mgr.Used(), 0);
    SetCacheReducer(&GlobalReduce);
}

// ---- Read-ahead window ----

struct Recorder {
    std::mutex lock;
    std::vector<int> frames;
    std::function<void(int)> Sink() {
        return [this](int f) {
            std::lock_guard<std::mutex> hold(lock);
            frames.push_back(f);
        };
    }
};

TEST_F(FrameQueueTest, ReadAheadWindowSizes) {
    struct Row {
        int first, last, window;
    } rows[] = {{0, 6, 6}, {0, 5, 0}, {0, 99, 60}, {20, 10, 9}, {3, 3, 0}};
    for (const Row& r : rows) {
        Recorder rec;
        ReadAheadManager ra(app, 0, r.first, r.last, rec.Sink());
        EXPECT_EQ(ra.Window(), r.window) << r.first << ".." << r.last;
        std::vector<int> want;
        int dir = r.first <= r.last ? 1 : -1;
        for (int i = 0; i < r.window; i++) want.push_back(r.first + i * dir);
        EXPECT_EQ(rec.frames, want);
    }
}

TEST_F(FrameQueueTest, ReadAheadSlidesPastDoneAndSkippedFrames) {
    Recorder rec;
    ReadAheadManager ra(app, 0, 0, 9, rec.Sink());  // window 8
    rec.frames.clear();
    ra.DoneWith(1);  // 0 not done yet: nothing moves
    EXPECT_TRUE(rec.frames.empty());
    ra.Skipping(0);
    ra.DoneWith(2);
    EXPECT_EQ(rec.frames, (std::vector<int>{8, 9}));
    for (int f = 3; f <= 9; f++) ra.DoneWith(f);
    EXPECT_EQ(rec.frames, (std::vector<int>{8, 9}));  // nothing past the end

    // Two fields per frame: one request per source frame, odd indices forward.
    app->SetShotIntlc(0, 1);
    Recorder fields;
    ReadAheadManager rf(app, 0, 0, 19, fields.Sink());  // window 16
    fields.frames.clear();
    for (int f = 0; f < 4; f++) rf.DoneWith(f);
    EXPECT_EQ(fields.frames, (std::vector<int>{17, 19}));
}

// A range near the int range's end (a shot numbered up there by a script or
// a host) slides like any other, both ways, every frame asked for once: the
// marks cover the range, not every frame number below it (two thousand
// million bytes for a range ending at INT_MAX - 1, a count that overflowed
// at INT_MAX), and the window's far edge does not step past INT_MAX.
TEST_F(FrameQueueTest, ReadAheadNearTheIntRangesEndSlidesOverItsRangeOnly) {
    const struct {
        int first, last;
    } ranges[] = {{INT_MAX - 99, INT_MAX}, {INT_MAX - 100, INT_MAX - 1}, {INT_MAX, INT_MAX - 99}};
    for (const auto& r : ranges) {
        SCOPED_TRACE(testing::Message() << r.first << ".." << r.last);
        const auto run = corvex::test::RunBounded(
            [&] {
                Recorder rec;
                ReadAheadManager ra(app, 0, r.first, r.last, rec.Sink());
                if (ra.Window() != 60) std::_Exit(2);
                const int dir = r.first <= r.last ? 1 : -1;
                for (int f = r.first;; f += dir) {
                    ra.DoneWith(f);
                    if (f == r.last) break;
                }
                std::multiset<int> got(rec.frames.begin(), rec.frames.end());
                if (got.size() != 100) std::_Exit(3);
                for (int i = 0; i < 100; i++)
                    if (got.count(r.first + i * dir) != 1) std::_Exit(4);
            },
            20, size_t(512) << 20);
        EXPECT_TRUE(run.ended) << run.why;
    }
}

// Done and skipped frames arrive from many threads, kept within a block of
// eight of each other; every frame of the range is asked for exactly once,
// and Skipping's marks never race DoneWith's reads (the thread sanitizer
// reports an unlocked Skipping here).
TEST_F(FrameQueueTest, ReadAheadFromManyThreadsRequestsEveryFrameOnce) {
    for (int round = 0; round < 20; round++) {
        Recorder rec;
        const int last = 499;
        ReadAheadManager ra(app, 0, 0, last, rec.Sink());
        std::barrier step(8);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; t++) {
            threads.emplace_back([&, t] {
                for (int block = 0; block * 8 <= last; block++) {
                    step.arrive_and_wait();
                    const int f = block * 8 + t;
                    if (f > last) continue;
                    if (f % 3 == 0)
                        ra.Skipping(f);
                    else
                        ra.DoneWith(f);
                }
            });
        }
        for (auto& th : threads) th.join();
        ra.DoneWith(1);  // a last pass over the skipped tail
        std::multiset<int> got(rec.frames.begin(), rec.frames.end());
        ASSERT_EQ(got.size(), size_t(last + 1)) << round;
        for (int f = 0; f <= last; f++) ASSERT_EQ(got.count(f), 1u) << f;
    }
}

}  // namespace
