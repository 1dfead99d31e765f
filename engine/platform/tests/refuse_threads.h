#pragma once

#include <atomic>

// While set, no thread of this test program can be started: the program's own
// pthread_create (in loggia_test.cpp) answers EAGAIN, as at the process's thread limit.
extern std::atomic<bool> gRefuseThreads;
