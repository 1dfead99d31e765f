#include "engine/images/read_ahead.h"

#include <cmath>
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
    window = int(std::lround(0.8 * (std::abs(last - first) + 1)));
    if (window < 6) window = 0;
    if (window > 60) window = 60;
    offset = dir * window;
    const int n = (first > last ? first : last) + 1;
    if (n > 0 && marks.SetCount(n)) std::memset(marks.begin(), 0, size_t(n));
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
    if (InMarks(frame)) marks[frame] = 1;
    while ((dir > 0 ? cur < end : cur > end) && InMarks(cur) && marks[cur]) {
        const int g = cur + offset;
        if (dir > 0 ? g > end : g < end) break;
        if (InMarks(g) && !marks[g]) {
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
    if (InMarks(frame)) marks[frame] = 1;
}
