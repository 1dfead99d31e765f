#pragma once
// Running out of memory at a chosen request, the same on every run: while a
// RefusedReallocs lives, the system's realloc on the thread that made it
// lets `pass` requests of at least minBytes through and then fails every
// later one (null, errno ENOMEM, the block untouched), as an exhausted
// system would. The engine's store grows its lists through realloc, so a
// large list it cannot get fails where an address-space cap would have
// failed it, whatever the heap happens to hold free. Other threads and
// smaller requests are not touched.

#include <cstddef>

namespace corvex::test {

class RefusedReallocs {
public:
    explicit RefusedReallocs(size_t minBytes, int pass = 0);
    ~RefusedReallocs();
    RefusedReallocs(const RefusedReallocs&) = delete;
    RefusedReallocs& operator=(const RefusedReallocs&) = delete;
    // How many requests this scope refused so far.
    int Refused() const;
};

}  // namespace corvex::test
