// The engine is compiled for AVX throughout, its static initialisers too, so
// on a processor without AVX the library's first initialiser would stop the
// process with an illegal instruction before the start-up's own check could
// refuse. This one file is compiled without AVX and runs before every other
// initialiser of the library: it gives the start-up's refusal and ends the
// process, as that text says it must.

#include <cpuid.h>
#include <unistd.h>

#include <cstdint>

#include "engine/platform/cpu_features.h"

namespace {

// AVX is usable when the processor has it (leaf 1 ECX bit 28) and the system
// saves its registers: OSXSAVE (bit 27) set and XCR0 keeping the SSE and AVX
// states (bits 1 and 2), as the feature check reads them.
bool AvxUsable() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    if (!(ecx & (1u << 28)) || !(ecx & (1u << 27))) return false;
    uint32_t lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (lo & 6u) == 6u;
}

__attribute__((constructor(101))) void RefuseWithoutAvx() {
    if (AvxUsable()) return;
    ssize_t written = write(STDERR_FILENO, kNoAvxText, sizeof kNoAvxText - 1);
    written = write(STDERR_FILENO, "\n", 1);
    (void)written;
    _exit(1);
}

}  // namespace
