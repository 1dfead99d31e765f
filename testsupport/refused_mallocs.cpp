#include "testsupport/refused_mallocs.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "testsupport/sanitizer.h"

#if defined(CORVEX_UNDER_ASAN)
#include <link.h>
#include <sanitizer/lsan_interface.h>

#include <algorithm>
#endif

namespace {

// No scope: no request is large enough.
thread_local size_t tMinBytes = SIZE_MAX;
thread_local int tPass = 0;
thread_local int tRefused = 0;

#if defined(CORVEX_UNDER_ASAN)
// LeakSanitizer takes the blocks the dynamic loader allocates (the scope
// tables a library loaded later grows, kept until exit) as reachable by
// looking at malloc's caller, which is this hook; so the hook tells it. The
// loader's range (the object that defines _r_debug) is found once before
// main, outside any malloc.
uintptr_t gLoaderLo = 0, gLoaderHi = 0;

__attribute__((constructor)) void FindLoader() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const auto mark = reinterpret_cast<uintptr_t>(&_r_debug);
            uintptr_t lo = UINTPTR_MAX, hi = 0;
            for (int i = 0; i < info->dlpi_phnum; i++) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD) continue;
                lo = std::min<uintptr_t>(lo, info->dlpi_addr + ph.p_vaddr);
                hi = std::max<uintptr_t>(hi, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
            }
            if (mark < lo || mark >= hi) return 0;
            gLoaderLo = lo;
            gLoaderHi = hi;
            return 1;
        },
        nullptr);
}

bool FromLoader(const void* caller) {
    const auto pc = reinterpret_cast<uintptr_t>(caller);
    return pc >= gLoaderLo && pc < gLoaderHi;
}
#endif

}  // namespace

// The allocator behind malloc, called by name: a lookup through dlsym may
// itself allocate, and malloc runs before anything else of the process.
// Under a sanitizer it is the sanitizer's, whose free takes the blocks back.
#if defined(CORVEX_UNDER_ASAN) || defined(CORVEX_UNDER_TSAN)
extern "C" void* __interceptor_malloc(size_t size);
#define CORVEX_NEXT_MALLOC __interceptor_malloc
#else
extern "C" void* __libc_malloc(size_t size);
#define CORVEX_NEXT_MALLOC __libc_malloc
#endif

// Stands in front of the system's malloc for every library of the process,
// the engine's included, so that a test can make it fail.
extern "C" void* malloc(size_t size) __THROW {
    if (size >= tMinBytes) {
        if (tPass > 0) {
            tPass--;
        } else {
            tRefused++;
            errno = ENOMEM;
            return nullptr;
        }
    }
#if defined(CORVEX_UNDER_ASAN)
    void* p = CORVEX_NEXT_MALLOC(size);
    if (p && FromLoader(__builtin_return_address(0))) __lsan_ignore_object(p);
    return p;
#else
    return CORVEX_NEXT_MALLOC(size);
#endif
}

namespace corvex::test {

RefusedMallocs::RefusedMallocs(size_t minBytes, int pass) {
    tMinBytes = minBytes > 0 ? minBytes : 1;
    tPass = pass;
    tRefused = 0;
}

RefusedMallocs::~RefusedMallocs() {
    tMinBytes = SIZE_MAX;
    tPass = 0;
}

int RefusedMallocs::Refused() const { return tRefused; }

}  // namespace corvex::test
