#pragma once
// The same as RefusedReallocs for malloc (and so for the engine's operator
// new, which takes its blocks from malloc): while a RefusedMallocs lives,
// malloc on the thread that made it lets `pass` requests of at least
// minBytes through and then fails every later one (null, errno ENOMEM).
// Other threads and smaller requests are not touched. A pool's work that
// runs on the calling thread (a range below one chunk, or a pool of no
// threads) is refused as the caller's is.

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
