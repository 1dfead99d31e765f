#pragma once
// What every test server's main shares: a failing library call ends the
// program with a message on standard error and status 1.

#include <cstdio>
#include <exception>

namespace ipcprobes {

template <class Run>
int guardedMain(const char* program, Run run) {
    try {
        return run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: unknown failure\n", program);
    }
    return 1;
}

}  // namespace ipcprobes
