#pragma once
// The same as RefusedReallocs for malloc and the aligned allocators
// (posix_memalign, aligned_alloc, memalign; and so for the engine's
// _aligned_malloc and its operator new, plain and aligned, which take their
// blocks from them): while a RefusedMallocs lives, these on the thread that
// made it let `pass` requests of at least minBytes through, all of them
// counted together, and then fail every later one (null, or ENOMEM). Other
// threads and smaller requests are not touched. A pool's work that runs on
// the calling thread (a range below one chunk, or a pool of no threads) is
// refused as the caller's is. Under AddressSanitizer operator new is the
// sanitizer's own, which takes no block from these: it is not refused.

#include <cstddef>

namespace corvex::test {

class RefusedMallocs {
public:
    explicit RefusedMallocs(size_t minBytes, int pass = 0);
    ~RefusedMallocs();
    RefusedMallocs(const RefusedMallocs&) = delete;
    RefusedMallocs& operator=(const RefusedMallocs&) = delete;
    // How many requests this scope refused so far.
    int Refused() const;
};

}  // namespace corvex::test
