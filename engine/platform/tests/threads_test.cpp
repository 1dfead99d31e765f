#include "engine/platform/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Far longer than any wait that should succeed; only a hang reaches it.
constexpr DWORD kGenerousMs = 20000;

TEST(Threads, ZeroMillisecondWaitPollsAndTakesOneCount) {
    HANDLE s = CreateSemaphore(nullptr, 0, 10, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WAIT_TIMEOUT, 258u);
    ASSERT_EQ(ReleaseSemaphore(s, 1, nullptr), 1);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);  // the count was taken
    EXPECT_EQ(CloseHandle(s), 0);                        // a semaphore's Close gives 0
}

TEST(Threads, TimedWaitRunsOutAfterItsDeadline) {
    HANDLE s = CreateSemaphore(nullptr, 0, 10, nullptr);
    auto t0 = Clock::now();
    EXPECT_EQ(WaitForSingleObject(s, 50), WAIT_TIMEOUT);
    EXPECT_GE(MsSince(t0), 45.0);
    // A deadline that crosses a second boundary is normalised.
    t0 = Clock::now();
    EXPECT_EQ(WaitForSingleObject(s, 1001), WAIT_TIMEOUT);
    EXPECT_GE(MsSince(t0), 995.0);
    CloseHandle(s);
}

TEST(Threads, TimedWaitSucceedsWhenPostedMeanwhile) {
    HANDLE s = CreateSemaphore(nullptr, 0, 10, nullptr);
    std::thread poster([&] {
        Sleep(20);
        ReleaseSemaphore(s, 1, nullptr);
    });
    EXPECT_EQ(WaitForSingleObject(s, kGenerousMs), WAIT_OBJECT_0);
    poster.join();
    CloseHandle(s);
}

TEST(Threads, PseudoHandles) {
    EXPECT_EQ(WaitForSingleObject(nullptr, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(INVALID_HANDLE_VALUE, 0), WAIT_FAILED);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(INVALID_HANDLE_VALUE), ~uintptr_t{0});
    EXPECT_EQ(WAIT_FAILED, 0xFFFFFFFFu);
    HANDLE minusOne = reinterpret_cast<HANDLE>(~uintptr_t{0} - 1);
    for (HANDLE h : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, minusOne}) {
        EXPECT_EQ(CloseHandle(h), 0);
        EXPECT_EQ(MacHandleObject(h), nullptr);
    }
    EXPECT_EQ(OpenSemaphore(0, 0, "x"), nullptr);
}

TEST(Threads, SemaphoreLetsThroughExactlyItsCount) {
    HANDLE s = CreateSemaphore(nullptr, 2, 2, nullptr);
    EXPECT_EQ(WaitForSingleObject(s, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    // No maximum is enforced; the previous count is a snapshot before posting.
    LONG previous = -1;
    EXPECT_EQ(ReleaseSemaphore(s, 5, &previous), 1);
    EXPECT_EQ(previous, 0);
    for (int i = 0; i < 5; i++) EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(ReleaseSemaphore(s, 0, nullptr), 0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    CloseHandle(s);
    EXPECT_EQ(CreateSemaphore(nullptr, -1, 2, nullptr), nullptr);
}

TEST(Threads, EventsAreAutoResetAndCountEverySet) {
    HANDLE e = CreateEvent(nullptr, FALSE, TRUE, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(MacHandleObject(e)->Kind(), kMacEvent);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    EXPECT_EQ(SetEvent(e), 1);
    EXPECT_EQ(SetEvent(e), 1);
    EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    EXPECT_EQ(SetEventOnceUponIdle(e), 0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    CloseHandle(e);
}

TEST(Threads, EventAndSemaphoreCallsRejectTheOtherKind) {
    HANDLE e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HANDLE s = CreateSemaphore(nullptr, 0, 1, nullptr);
    EXPECT_EQ(SetEvent(s), 0);
    EXPECT_EQ(ReleaseSemaphore(e, 1, nullptr), 0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    EXPECT_EQ(SetEvent(nullptr), 0);
    EXPECT_EQ(SetEvent(INVALID_HANDLE_VALUE), 0);
    EXPECT_EQ(CreateEvent(nullptr, TRUE, FALSE, nullptr), nullptr);  // no manual-reset events
    CloseHandle(e);
    CloseHandle(s);
}

// An object that counts its Close and destructor calls.
class Probe : public MacKernelObject {
public:
    Probe(int* closes, int* deaths) : closes_(closes), deaths_(deaths) {}
    ~Probe() override { ++*deaths_; }
    int Kind() const override { return 99; }
    BOOL Close() override {
        ++*closes_;
        return 7;
    }

private:
    int* closes_;
    int* deaths_;
};

TEST(Threads, CloseHandleDropsOneReferenceAndDeletesAtZero) {
    int closes = 0, deaths = 0;
    auto* obj = new Probe(&closes, &deaths);
    HANDLE a = MacNewHandle(obj);
    HANDLE b = MacNewHandle(obj);
    EXPECT_NE(a, b);
    EXPECT_EQ(obj->refCount, 2);
    EXPECT_EQ(a->zero, 0u);
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_FAILED);  // not a waitable kind
    EXPECT_EQ(CloseHandle(a), 7);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(obj->refCount, 1);
    EXPECT_EQ(CloseHandle(b), 7);
    EXPECT_EQ(deaths, 1);
}

TEST(Threads, CriticalSectionIsRecursiveAndExcludesOtherThreads) {
    CRITICAL_SECTION cs{nullptr};
    InitializeCriticalSection(&cs);
    ASSERT_NE(cs.mutex, nullptr);
    EXPECT_EQ(EnterCriticalSection(&cs), 0);
    EXPECT_EQ(EnterCriticalSection(&cs), 0);

    HANDLE entered = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    std::atomic<bool> inside{false};
    std::thread other([&] {
        EnterCriticalSection(&cs);
        inside = true;
        SetEvent(entered);
        LeaveCriticalSection(&cs);
    });
    EXPECT_EQ(LeaveCriticalSection(&cs), 0);
    // Still held once: the other thread cannot be inside, however long we look.
    EXPECT_EQ(WaitForSingleObject(entered, 100), WAIT_TIMEOUT);
    EXPECT_FALSE(inside.load());
    EXPECT_EQ(LeaveCriticalSection(&cs), 0);
    EXPECT_EQ(WaitForSingleObject(entered, kGenerousMs), WAIT_OBJECT_0);
    other.join();
    CloseHandle(entered);

    EXPECT_EQ(DeleteCriticalSection(&cs), 0);
    EXPECT_EQ(cs.mutex, nullptr);
    EXPECT_EQ(DeleteCriticalSection(&cs), 0);
    EXPECT_EQ(DeleteCriticalSection(nullptr), 0);
    InitializeCriticalSection(nullptr);  // ignored
}

template <typename Lock>
long HammerUnderLock(Lock& lock) {
    long counter = 0;  // plain on purpose: only the lock keeps it exact
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; i++) {
                MyLockGuard<Lock> hold(lock);
                counter++;
            }
        });
    }
    for (auto& th : threads) th.join();
    return counter;
}

TEST(Threads, LockWrappersGiveMutualExclusion) {
    MyCSLock cs;
    EXPECT_EQ(HammerUnderLock(cs), 6 * 20000);
    MySpinLock spin;
    EXPECT_EQ(HammerUnderLock(spin), 6 * 20000);
    EXPECT_EQ(spin.word, 0);
    myAcquireLock(spin);
    EXPECT_EQ(spin.word, 1);
    myReleaseLock(spin);
    EXPECT_EQ(spin.word, 0);
}

TEST(Threads, InterlockedOperations) {
    volatile LONG v = 5;
    EXPECT_EQ(_InterlockedIncrement(&v), 6);
    EXPECT_EQ(v, 6);
    EXPECT_EQ(_InterlockedExchange(&v, 9), 6);
    EXPECT_EQ(v, 9);
    EXPECT_EQ(_InterlockedDecrement(&v), 8);

    volatile LONG shared = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&] {
            for (int i = 0; i < 50000; i++) {
                _InterlockedIncrement(&shared);
                _InterlockedIncrement(&shared);
                _InterlockedDecrement(&shared);
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(shared, 8 * 50000);
}

struct StartProbe {
    HANDLE done;
    uint64_t id;
};

TEST(Threads, BeginThreadRunsDetachedAndEndThreadStopsIt) {
    StartProbe p{CreateEvent(nullptr, FALSE, FALSE, nullptr), 0};
    EXPECT_EQ(_beginthread(
                  [](void* a) {
                      auto* probe = static_cast<StartProbe*>(a);
                      probe->id = GetCurrentThreadId();
                      SetEvent(probe->done);
                  },
                  0, &p),
              0u);
    ASSERT_EQ(WaitForSingleObject(p.done, kGenerousMs), WAIT_OBJECT_0);
    EXPECT_NE(p.id, GetCurrentThreadId());
    EXPECT_EQ(GetCurrentThreadId(), GetCurrentThreadId());

    // A small explicit stack, and _endthreadex leaving before the end of the routine.
    EXPECT_EQ(_beginthreadex(
                  nullptr, 64 * 1024,
                  [](void* a) -> unsigned {
                      auto* probe = static_cast<StartProbe*>(a);
                      HANDLE done = probe->done;
                      SetEvent(done);
                      _endthreadex(3);
                  },
                  &p, 0, nullptr),
              0u);
    EXPECT_EQ(WaitForSingleObject(p.done, kGenerousMs), WAIT_OBJECT_0);
    CloseHandle(p.done);
}

TEST(Threads, SleepWaitsAtLeastItsTime) {
    auto t0 = Clock::now();
    Sleep(30);
    EXPECT_GE(MsSince(t0), 29.0);
    t0 = Clock::now();
    Sleep(0);
    Sleep(1000 + 5);
    EXPECT_GE(MsSince(t0), 1004.0);
}

}  // namespace
