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
extern "C" int __interceptor_posix_memalign(void** out, size_t alignment, size_t size);
extern "C" void* __interceptor_aligned_alloc(size_t alignment, size_t size);
extern "C" void* __interceptor_memalign(size_t alignment, size_t size);
#define CORVEX_NEXT_MALLOC __interceptor_malloc
#define CORVEX_NEXT_POSIX_MEMALIGN __interceptor_posix_memalign
#define CORVEX_NEXT_ALIGNED_ALLOC __interceptor_aligned_alloc
#define CORVEX_NEXT_MEMALIGN __interceptor_memalign
#else
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_memalign(size_t alignment, size_t size);
#define CORVEX_NEXT_MALLOC __libc_malloc
#define CORVEX_NEXT_MEMALIGN __libc_memalign
#define CORVEX_NEXT_ALIGNED_ALLOC __libc_memalign
// posix_memalign's checks of the alignment, then the C library's allocator.
static int CorvexNextPosixMemalign(void** out, size_t alignment, size_t size) {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = __libc_memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
#define CORVEX_NEXT_POSIX_MEMALIGN CorvexNextPosixMemalign
#endif

namespace {

// Whether this request is refused: counts it against the scope's passes.
bool Refuse(size_t size) {
    if (size < tMinBytes) return false;
    if (tPass > 0) {
        tPass--;
        return false;
    }
    tRefused++;
    return true;
}

inline void* Kept(void* p, const void* caller) {
#if defined(CORVEX_UNDER_ASAN)
    if (p && FromLoader(caller)) __lsan_ignore_object(p);
#else
    (void)caller;
#endif
    return p;
}

}  // namespace

// These stand in front of the system's allocators for every library of the
// process, the engine's included, so that a test can make them fail. The
// aligned ones are refused as malloc is: the engine's aligned operator new
// and its aligned work arrays take their blocks from them.
extern "C" void* malloc(size_t size) __THROW {
    if (Refuse(size)) {
        errno = ENOMEM;
        return nullptr;
    }
    return Kept(CORVEX_NEXT_MALLOC(size), __builtin_return_address(0));
}

extern "C" int posix_memalign(void** out, size_t alignment, size_t size) __THROW {
    if (Refuse(size)) return ENOMEM;
    const int r = CORVEX_NEXT_POSIX_MEMALIGN(out, alignment, size);
    if (r == 0) Kept(*out, __builtin_return_address(0));
    return r;
}

extern "C" void* aligned_alloc(size_t alignment, size_t size) __THROW {
    if (Refuse(size)) {
        errno = ENOMEM;
        return nullptr;
    }
    return Kept(CORVEX_NEXT_ALIGNED_ALLOC(alignment, size), __builtin_return_address(0));
}

extern "C" void* memalign(size_t alignment, size_t size) __THROW {
    if (Refuse(size)) {
        errno = ENOMEM;
        return nullptr;
    }
    return Kept(CORVEX_NEXT_MEMALIGN(alignment, size), __builtin_return_address(0));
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
