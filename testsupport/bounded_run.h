#pragma once
// Work that once ran without end (a loop that grew memory until the machine
// gave out): run first in a forked child under a time and a memory bound, so
// that a regression fails the test with a reason instead of taking the
// machine. The child has no pool (its workers stay in the parent).

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

namespace corvex::test {

struct BoundedRun {
    bool ended = false;  // the work returned within both bounds
    std::string why;     // otherwise: which bound it passed, or how the child died
};

// fork(), once no other thread of this process is running (waiting at most
// maxSeconds for that). A thread caught running, starting or ending (inside
// the allocator, say) may hold a lock the child then waits on for ever: the
// sanitizers' runtimes release none of theirs at a fork. Those locks (the
// allocator's, the thread registry's) are never held across a wait, so a
// thread asleep in one holds none of them.
pid_t ForkWhenOtherThreadsSleep(double maxSeconds = 5);

BoundedRun RunBounded(const std::function<void()>& work, double maxSeconds, size_t maxResidentBytes);

// Caps this process's address space at what it maps now plus extraBytes, for
// a forked child that must fail an allocation past that; false when the cap
// could not be set.
bool CapAddressSpaceAbove(size_t extraBytes);

}  // namespace corvex::test
