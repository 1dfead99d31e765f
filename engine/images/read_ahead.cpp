#include "engine/images/read_ahead.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/scenedb/cvxi.h"

ReadAheadManager::ReadAheadManager(CvxI* app, ShInt shot, int first, int last)
    : ReadAheadManager(app, shot, first, last, nullptr) {}

ReadAheadManager::ReadAheadManager(CvxI* a, ShInt s, int first, int last, std::function<void(int)> req)
    : app(a), shot(s), request(std::move(req)) {
    dir = first <= last ? 1 : -1;
    cur = first;
    end = last;
    fieldsPerFrame = app ? app->GetDoubleLength(shot) : 1;
    // In 64 bits: the ends may lie anywhere in the int range.
    const int64_t span = std::llabs(int64_t(last) - first) + 1;
    window = int(std::min<int64_t>(std::llround(0.8 * double(span)), 60));
    if (window < 6) window = 0;
    offset = dir * window;
    // Marks for the range only, not for every frame number below it.
    base = first < last ? first : last;
    if (span <= INT_MAX && marks.SetCount(int(span))) std::memset(marks.begin(), 0, size_t(span));
    for (int i = 0; i < window; i++) Request(first + i * dir);
}

ReadAheadManager::~ReadAheadManager() = default;

void ReadAheadManager::Request(int frame) {
    if (request)
        request(frame);
    else if (app)
        app->ShotReadAhead(shot, frame);
}

void ReadAheadManager::DoneWith(int frame) {
    if (window == 0) return;
    MyLockGuard<MyCSLock> hold(lock);
    if (InMarks(frame)) Mark(frame) = 1;
    while ((dir > 0 ? cur < end : cur > end) && InMarks(cur) && Mark(cur)) {
        const int64_t far = int64_t(cur) + offset;
        if (dir > 0 ? far > end : far < end) break;
        const int g = int(far);
        if (InMarks(g) && !Mark(g)) {
            // Two fields share one source frame: one request per source frame.
            const bool wanted = fieldsPerFrame != 2 || (dir > 0 ? (g & 1) == 1 : (g & 1) == 0);
            if (wanted) Request(g);
        }
        cur += dir;
    }
}

void ReadAheadManager::Skipping(int frame) {
    // Under the lock: DoneWith reads the marks from other threads.
    MyLockGuard<MyCSLock> hold(lock);
    if (InMarks(frame)) Mark(frame) = 1;
}
