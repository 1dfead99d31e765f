#pragma once
// RAManager: the one process-wide manager of decoded-frame memory shared by
// every open shot's frame fetcher.
//
// LATER: the frame caches register their frames here and the manager culls the
// least recently used ones to stay under the limit (and on request of the
// out-of-memory policy). Until the frame caches exist there is nothing to cull:
// the manager only keeps the limit it was given.

#include <cstdint>

class RAManager {
public:
    void SetMaximumSize(int64_t bytes) { maximum_ = bytes < 0 ? 0 : bytes; }
    int64_t MaximumSize() const { return maximum_; }

private:
    int64_t maximum_ = 0;
};

extern RAManager ramgr;
