#include "testsupport/refused_mallocs.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "testsupport/sanitizer.h"

namespace {

// No scope: no request is large enough.
thread_local size_t tMinBytes = SIZE_MAX;
thread_local int tPass = 0;
thread_local int tRefused = 0;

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
    return CORVEX_NEXT_MALLOC(size);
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
