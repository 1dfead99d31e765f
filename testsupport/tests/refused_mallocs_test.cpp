#include "testsupport/refused_mallocs.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "engine/platform/memhooks.h"
#include "testsupport/sanitizer.h"

namespace {

// Each allocator the scope stands in front of, called through a pointer so
// that the compiler can neither see the call nor drop it; null when refused.
struct Allocator {
    const char* name;
    void* (*allocate)(size_t bytes);
    void (*release)(void* p);
};

void* ViaMalloc(size_t n) { return std::malloc(n); }
void* ViaPosixMemalign(size_t n) {
    void* p = nullptr;
    errno = 0;
    const int r = posix_memalign(&p, 64, n);
    if (r != 0) errno = r;
    return r == 0 ? p : nullptr;
}
void* ViaAlignedAlloc(size_t n) { return std::aligned_alloc(64, n); }
void* ViaMemalign(size_t n) { return memalign(64, n); }
void* ViaEngineAligned(size_t n) { return _aligned_malloc(n, 64); }
void Free(void* p) { std::free(p); }
void EngineFree(void* p) { _aligned_free(p); }

const Allocator kAllocators[] = {
    {"malloc", ViaMalloc, Free},
    {"posix_memalign", ViaPosixMemalign, Free},
    {"aligned_alloc", ViaAlignedAlloc, Free},
    {"memalign", ViaMemalign, Free},
    {"_aligned_malloc", ViaEngineAligned, EngineFree},
};

void* (*volatile gAllocate)(size_t) = nullptr;

void* Call(const Allocator& a, size_t n) {
    gAllocate = a.allocate;
    void* p = gAllocate(n);
    if (p) std::memset(p, 1, n);
    return p;
}

constexpr size_t kMin = 8192;

// Within a scope the passes go to the first large requests, later large ones
// fail with ENOMEM, small ones and another thread's are served; once the scope
// ends every request is served again.
TEST(RefusedMallocs, RefusesEveryAllocatorAfterItsPasses) {
    for (const Allocator& a : kAllocators) {
        SCOPED_TRACE(a.name);
        void* passed = nullptr;
        void* small = nullptr;
        void* refused = nullptr;
        void* otherThread = nullptr;
        int errnoAfter = 0, count = 0;
        {
            corvex::test::RefusedMallocs shortOfMemory(kMin, 1);
            passed = Call(a, kMin);
            small = Call(a, kMin / 2);
            errno = 0;
            refused = Call(a, 4 * kMin);
            errnoAfter = errno;
            std::thread([&] { otherThread = Call(a, 4 * kMin); }).join();
            count = shortOfMemory.Refused();
        }
        EXPECT_NE(passed, nullptr);
        EXPECT_NE(small, nullptr);
        EXPECT_EQ(refused, nullptr);
        EXPECT_EQ(errnoAfter, ENOMEM);
        EXPECT_NE(otherThread, nullptr);
        EXPECT_EQ(count, 1);
        void* after = Call(a, 4 * kMin);
        EXPECT_NE(after, nullptr);
        for (void* p : {passed, small, refused, otherThread, after})
            if (p) a.release(p);
    }
}

// The passes are one count over the allocators: an aligned request spends one
// as malloc does.
TEST(RefusedMallocs, AlignedRequestsSpendTheSamePasses) {
    void* aligned = nullptr;
    void* plain = nullptr;
    {
        corvex::test::RefusedMallocs shortOfMemory(kMin, 1);
        aligned = Call(kAllocators[1], kMin);
        plain = Call(kAllocators[0], kMin);
    }
    EXPECT_NE(aligned, nullptr);
    EXPECT_EQ(plain, nullptr);
    std::free(aligned);
}

#ifndef CORVEX_UNDER_ASAN
// The engine's operator new, aligned or not, ends in std::bad_alloc when its
// allocator is refused. Under AddressSanitizer operator new is the sanitizer's,
// which does not take its blocks from malloc.
TEST(RefusedMallocs, EngineOperatorNewThrows) {
    struct alignas(128) Wide {
        char bytes[4 * kMin];
    };
    char* volatile bytes = nullptr;
    Wide* volatile wide = nullptr;
    corvex::test::RefusedMallocs shortOfMemory(kMin);
    EXPECT_THROW(bytes = new char[4 * kMin], std::bad_alloc);
    const int plain = shortOfMemory.Refused();
    EXPECT_THROW(wide = new Wide, std::bad_alloc);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(wide, nullptr);
    // The policy may try again after culling: at least one refusal each.
    EXPECT_GE(plain, 1);
    EXPECT_GT(shortOfMemory.Refused(), plain);
}
#endif

}  // namespace
