/*
 * Checks how the allocation layer reacts when memory runs out, and what its malloc-like entry
 * points return. The fixture installs hooks that count their calls in a log reached through one
 * global pointer; a test sets how often they report freed memory, then culls directly, through
 * AllocateWithCulling, or by a request too big to meet. The counts show the order of the policy:
 * cache first, undo memory when the cache gave nothing, the notice last. The tests without the
 * fixture look at contents, alignment and results of the aligned, global and shell allocators.
 */
#include "engine/platform/memhooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/sanitizer.h"

namespace {

// What the hooks saw; the hooks are plain function pointers, so they report here.
struct HookLog {
    std::atomic<int> cacheCalls{0};
    std::atomic<int> undoCalls{0};
    std::atomic<int> notices{0};
    std::atomic<int> cacheGives{0};  // how many more cache calls free something
    std::atomic<int> undoGives{0};
    std::string caption, text;
    unsigned style = 0;
};
// Set only between SetUp and TearDown. The hooks use it unchecked, so it is set before they are
// installed and cleared after they are removed.
HookLog* gLog = nullptr;

int CacheHook() {
    gLog->cacheCalls++;
    // fetch_sub returns the value before the decrement: with cacheGives at 1 the first call
    // returns 3 and later ones 0, as the counter goes on below zero.
    return gLog->cacheGives.fetch_sub(1) > 0 ? 3 : 0;
}
int UndoHook() {
    gLog->undoCalls++;
    return gLog->undoGives.fetch_sub(1) > 0 ? 1 : 0;
}
void NoticeHook(const char* caption, const char* text, unsigned style) {
    gLog->notices++;
    gLog->caption = caption;
    gLog->text = text;
    gLog->style = style;
}

class MemHooks : public ::testing::Test {
protected:
    void SetUp() override {
        gLog = &log_;
        SetCacheReducer(CacheHook);
        SetUndoReducer(UndoHook);
        SetOutOfMemoryNotice(NoticeHook);
    }
    void TearDown() override {
        SetCacheReducer(nullptr);
        SetUndoReducer(nullptr);
        SetOutOfMemoryNotice(nullptr);
        gLog = nullptr;
    }
    HookLog log_;
};

// Fails a given number of times, then allocates.
struct FlakyAllocator {
    int failures;
    int attempts = 0;
    static void* Attempt(size_t size, void* self) {
        auto* f = static_cast<FlakyAllocator*>(self);
        f->attempts++;
        // The current attempt is already counted: with failures at 1, attempt 1 gives null and
        // attempt 2 allocates. The block comes from malloc, so the tests release it with free.
        return f->attempts <= f->failures ? nullptr : std::malloc(size);
    }
};

TEST_F(MemHooks, RetriesAfterTheCacheGaveMemoryBack) {
    log_.cacheGives = 1;
    FlakyAllocator a{1};
    void* p = AllocateWithCulling(64, FlakyAllocator::Attempt, &a);
    ASSERT_NE(p, nullptr);
    std::free(p);
    EXPECT_EQ(a.attempts, 2);
    EXPECT_EQ(log_.cacheCalls.load(), 1);
    EXPECT_EQ(log_.undoCalls.load(), 0);
    EXPECT_EQ(log_.notices.load(), 0);
}

TEST_F(MemHooks, TurnsToUndoMemoryWhenTheCacheIsEmpty) {
    // Each of the two failures asks the cache first, gets 0, then asks undo: two calls to each
    // hook and three attempts.
    log_.undoGives = 2;
    FlakyAllocator a{2};
    void* p = AllocateWithCulling(64, FlakyAllocator::Attempt, &a);
    ASSERT_NE(p, nullptr);
    std::free(p);
    EXPECT_EQ(a.attempts, 3);
    EXPECT_EQ(log_.cacheCalls.load(), 2);
    EXPECT_EQ(log_.undoCalls.load(), 2);
    EXPECT_EQ(log_.notices.load(), 0);
}

TEST_F(MemHooks, NothingLeftGivesNullAfterOneMessage) {
    FlakyAllocator a{1000};
    EXPECT_EQ(AllocateWithCulling(64, FlakyAllocator::Attempt, &a), nullptr);
    // A cull that freed nothing is not followed by another attempt, however many failures the
    // allocator has left.
    EXPECT_EQ(a.attempts, 1);
    EXPECT_EQ(log_.notices.load(), 1);
    EXPECT_EQ(log_.caption, "Catastrophe: You are out of memory!");
    EXPECT_EQ(log_.text,
              "See 'Troubleshooting' in the manual: Your system drive may have too little free space. "
              "Reducing the Max RAM Cache GB setting in the Image Input section of the preferences "
              "may help. Corvex must exit; you can save your file next. ");
    EXPECT_EQ(log_.style, 0x2010u);
}

TEST_F(MemHooks, WithoutHooksCullingFreesNothingAndShowsNothing) {
    SetCacheReducer(nullptr);
    SetUndoReducer(nullptr);
    SetOutOfMemoryNotice(nullptr);
    EXPECT_EQ(cull_memory(100), 0);
    EXPECT_EQ(log_.notices.load(), 0);
}

// Starts at -1, so a 0 afterwards proves that the nested call returned.
int gNestedResult = -1;
int NestingCacheHook() {
    gNestedResult = cull_memory(1);  // an allocation inside a hook that fails again
    return 0;
}

TEST_F(MemHooks, CullingFromInsideAHookDoesNotRecurse) {
    SetCacheReducer(NestingCacheHook);
    EXPECT_EQ(cull_memory(1), 0);
    EXPECT_EQ(gNestedResult, 0);
    EXPECT_EQ(log_.notices.load(), 1);  // only the outer call tells the user
}

int ThrowingCacheHook() { throw std::runtime_error("hook failed"); }

TEST_F(MemHooks, AHookThatThrowsLeavesCullingWorking) {
    SetCacheReducer(ThrowingCacheHook);
    // The exception passes through cull_memory. A mark or lock left held by the unwinding would
    // make the next cull on this thread look nested or block.
    EXPECT_THROW(cull_memory(1), std::runtime_error);
    // The same thread culls again afterwards.
    SetCacheReducer(CacheHook);
    log_.cacheGives = 1;
    // The hook reports 3 but the result is 1, so it is not the hook's amount.
    EXPECT_EQ(cull_memory(1), 1);
    EXPECT_EQ(log_.cacheCalls.load(), 1);
}

std::atomic<int> gInside{0};
std::atomic<int> gOverlaps{0};
int SlowCacheHook() {
    // A nonzero earlier count means another thread is inside the hook; the sleep widens the window
    // for catching it.
    if (gInside.fetch_add(1) != 0) gOverlaps++;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    gInside.fetch_sub(1);
    return 1;
}

TEST_F(MemHooks, ThreadsCullOneAfterTheOther) {
    SetCacheReducer(SlowCacheHook);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; t++)
        threads.emplace_back([] {
            for (int i = 0; i < 5; i++) EXPECT_EQ(cull_memory(1), 1);
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(gOverlaps.load(), 0);
}

TEST(MemAlloc, MallocAndReallocKeepContents) {
    auto* p = static_cast<char*>(myMalloc(16));
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "0123456789abcdef", 16);
    p = static_cast<char*>(myRealloc(p, 1 << 20));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::memcmp(p, "0123456789abcdef", 16), 0);
    p[(1 << 20) - 1] = 1;
    EXPECT_EQ(myRealloc(p, 0), nullptr);  // the system allocator frees the block for size 0
}

#ifndef CORVEX_UNDER_ASAN
// Under the address sanitizer its own operator new replaces the engine's and
// huge requests abort, so these run in the plain build only.
TEST_F(MemHooks, OperatorNewThrowsOnceNothingCanBeFreed) {
    log_.cacheGives = 1;
    // Far beyond any address space, yet small enough that adding a header or alignment does not
    // wrap.
    const size_t huge = SIZE_MAX / 4;
    void* volatile result = nullptr;
    EXPECT_THROW(result = ::operator new(huge), std::bad_alloc);
    EXPECT_EQ(result, nullptr);
    EXPECT_GE(log_.cacheCalls.load(), 1);  // the engine's operator new ran the policy
    EXPECT_EQ(log_.notices.load(), 1);
    EXPECT_EQ(::operator new(huge, std::nothrow), nullptr);
    EXPECT_EQ(::operator new[](huge, std::nothrow), nullptr);
    EXPECT_EQ(::operator new (huge, std::align_val_t{64}, std::nothrow), nullptr);
    EXPECT_EQ(myMalloc(huge), nullptr);
    // One notice for each of the five failed requests; the single cache gift was used up by the
    // first.
    EXPECT_EQ(log_.notices.load(), 5);
}
#endif

TEST(MemAlloc, OperatorNewHonoursAlignmentAndZeroSize) {
    struct alignas(256) Wide {
        char bytes[256];
    };
    // The alignment exceeds the default for new, so this takes the aligned overloads of operator
    // new and delete.
    auto* w = new Wide;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(w) % 256, 0u);
    delete w;
    void* z = ::operator new(0);
    EXPECT_NE(z, nullptr);
    ::operator delete(z);
}

TEST(MemAlloc, AlignedMallocStoresTheBlockInFront) {
    for (size_t alignment : {8, 16, 64, 4096}) {
        auto* p = static_cast<unsigned char*>(_aligned_malloc(100, alignment));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
        void* block;
        std::memcpy(&block, p - 8, 8);
        EXPECT_GT(p, static_cast<unsigned char*>(block));
        // The 8 bytes before p hold the block's address, so the padding is at least 8 and at most
        // the alignment; for alignment 8 it is exactly 8.
        EXPECT_LE(p, static_cast<unsigned char*>(block) + alignment);
        std::memset(p, 0xAB, 100);  // the whole request is usable
        _aligned_free(p);
    }
    // 4 is a power of two but smaller than a pointer; 24 and 100 are not powers of two.
    for (size_t bad : {0, 1, 4, 24, 100}) EXPECT_EQ(_aligned_malloc(100, bad), nullptr) << bad;
    // Adding 64 would wrap round to 55, and a tiny block would pass for a huge one.
    EXPECT_EQ(_aligned_malloc(SIZE_MAX - 8, 64), nullptr);
    _aligned_free(nullptr);
}

TEST(MemAlloc, GlobalMemoryShims) {
    HGLOBAL h = GlobalAlloc(0x42, 1000);
    ASSERT_NE(h, nullptr);
    auto* p = static_cast<unsigned char*>(GlobalLock(h));
    // The handle is the address itself, which is why the contents are read through h without a
    // lock after the reallocation.
    EXPECT_EQ(static_cast<void*>(p), h);
    for (int i = 0; i < 1000; i++) ASSERT_EQ(p[i], 0) << i;
    p[999] = 7;
    EXPECT_EQ(GlobalUnlock(h), 0);
    h = GlobalReAlloc(h, 5000, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(h)[999], 7);
    EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(MemAlloc, ShellAllocator) {
    IMalloc* a = nullptr;
    IMalloc* b = nullptr;
    EXPECT_EQ(SHGetMalloc(&a), 0);
    EXPECT_EQ(SHGetMalloc(&b), 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    // Both calls hand out one shared object that reports no reference count.
    EXPECT_EQ(a->AddRef(), 0u);
    EXPECT_EQ(a->Release(), 0u);
    void* p = a->Alloc(100);
    ASSERT_NE(p, nullptr);
    // The size may be larger than requested, hence a lower bound.
    EXPECT_GE(a->GetSize(p), 100u);
    EXPECT_EQ(a->DidAlloc(p), 1);
    p = a->Realloc(p, 300);
    EXPECT_GE(a->GetSize(p), 300u);
    a->Free(p);
    EXPECT_EQ(a->GetSize(nullptr), 0u);
    a->HeapMinimize();
}

}  // namespace
