#pragma once

// Counters and serials read from files can hold any int; adding to them
// stops at the end of the int range instead of wrapping (which is undefined).

#include <climits>
#include <cstdint>

inline int SaturatingAdd(int a, int b) {
    int64_t s = static_cast<int64_t>(a) + b;
    return s > INT_MAX ? INT_MAX : s < INT_MIN ? INT_MIN : static_cast<int>(s);
}

// How many frames first .. last holds, taken in 64 bits (a script or a stored
// scene sets any ends): 0 when none, and when more than an int counts, for
// per-frame tables an int indexes cannot hold them.
inline int FramesWithin(int first, int last) {
    const int64_t n = static_cast<int64_t>(last) - first + 1;
    return n > 0 && n <= INT_MAX ? static_cast<int>(n) : 0;
}
