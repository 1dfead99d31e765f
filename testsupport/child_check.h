#pragma once
// A check inside a forked child: gtest's assertions cannot report from there,
// so a failed condition is printed and ends the child with status 1.

#include <cstdio>
#include <cstdlib>

#define CHILD_CHECK(cond)                                                    \
    do {                                                                     \
        if (!(cond)) {                                                       \
            std::fprintf(stderr, "failed: %s (line %d)\n", #cond, __LINE__); \
            std::_Exit(1);                                                   \
        }                                                                    \
    } while (0)
