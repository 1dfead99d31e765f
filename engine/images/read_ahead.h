#pragma once
// ReadAheadManager: a sliding read-ahead window over a frame range, for a job
// that visits the frames roughly in order from many worker threads. Each
// frame done (or skipped) may let the window's oldest edge move on, and every
// step asks the shot to read one more frame ahead.

#include <cstdint>
#include <functional>

#include "engine/platform/tab.h"
#include "engine/platform/threads.h"
#include "engine/scene/handles.h"

class CvxI;

class ReadAheadManager {
public:
    // Asks the shot to read ahead the first window frames of first..last.
    ReadAheadManager(CvxI* app, ShInt shot, int first, int last);
    // The same, with the read-ahead requests going to request instead.
    ReadAheadManager(CvxI* app, ShInt shot, int first, int last, std::function<void(int frame)> request);
    ~ReadAheadManager();
    ReadAheadManager(const ReadAheadManager&) = delete;
    ReadAheadManager& operator=(const ReadAheadManager&) = delete;

    // Any thread: the frame is finished; the window moves past finished frames.
    void DoneWith(int frame);
    // Any thread: the frame will not be visited; the window moves on past it
    // at the next DoneWith.
    void Skipping(int frame);

    int Window() const { return window; }

private:
    void Request(int frame);
    // 1 when frame lies within the marks.
    bool InMarks(int frame) const { return frame >= base && int64_t(frame) - base < marks.Count(); }
    unsigned char& Mark(int frame) { return marks[int(int64_t(frame) - base)]; }

    CvxI* app;
    ShInt shot;
    MyCSLock lock;
    Tab<unsigned char> marks;  // 1 = done or skipped, from frame base on
    int base = 0;
    int cur = 0;
    int window = 0;
    int offset = 0;
    int end = 0;
    int dir = 1;
    int fieldsPerFrame = 1;
    std::function<void(int)> request;
};
