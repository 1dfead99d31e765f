#pragma once

// Counters and serials read from files can hold any int; adding to them
// stops at the end of the int range instead of wrapping (which is undefined).

#include <climits>
#include <cstdint>

inline int SaturatingAdd(int a, int b) {
    int64_t s = static_cast<int64_t>(a) + b;
    return s > INT_MAX ? INT_MAX : s < INT_MIN ? INT_MIN : static_cast<int>(s);
}
