#pragma once
// Batcher: reports the progress of batch work as time-stamped lines in the
// batch window's list.

#include <cstdint>

class CvxI;

class Batcher {
public:
    explicit Batcher(CvxI* app) : app(app) {}

    // Appends "<ctime>: <message>" to the batch window's list and selects
    // it. A message that begins with a carriage return replaces the list's
    // last line, so a progress line can overwrite itself. Nothing without a
    // batch window.
    void BatcherMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));

    CvxI* app;
    int32_t jobs = 0;
    int32_t failures = 0;
    int32_t running = 0;
    int32_t stopRequested = 0;
};
