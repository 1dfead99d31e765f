#include "testsupport/refused_reallocs.h"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace {

// No scope: no request is large enough.
thread_local size_t tMinBytes = SIZE_MAX;
thread_local int tPass = 0;
thread_local int tRefused = 0;

using Realloc = void* (*)(void*, size_t);
// Looked up without a guarded static: the lookup may run inside the first
// realloc of the process, before anything else is set up.
std::atomic<Realloc> gNext{nullptr};

}  // namespace

// Stands in front of the system's realloc (every library of the process,
// the engine's included, reaches it through here), so that a test can make
// it fail.
extern "C" void* realloc(void* block, size_t size) __THROW {
    if (size >= tMinBytes) {
        if (tPass > 0) {
            tPass--;
        } else {
            tRefused++;
            errno = ENOMEM;
            return nullptr;
        }
    }
    Realloc next = gNext.load(std::memory_order_acquire);
    if (!next) {
        next = reinterpret_cast<Realloc>(dlsym(RTLD_NEXT, "realloc"));
        if (!next) std::abort();
        gNext.store(next, std::memory_order_release);
    }
    return next(block, size);
}

namespace corvex::test {

RefusedReallocs::RefusedReallocs(size_t minBytes, int pass) {
    tMinBytes = minBytes > 0 ? minBytes : 1;
    tPass = pass;
    tRefused = 0;
}

RefusedReallocs::~RefusedReallocs() {
    tMinBytes = SIZE_MAX;
    tPass = 0;
}

int RefusedReallocs::Refused() const { return tRefused; }

}  // namespace corvex::test
