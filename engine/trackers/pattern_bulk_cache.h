#pragma once
// BulkTrackCache: one worker's scratch for a tracking run: the frame size and
// valid regions read once per run, and a 16-bit search image whose buffer
// the next high-stage search reuses.

#include <cstdint>

#include "engine/scene/handles.h"

class SubImage;

class BulkTrackCache {
public:
    BulkTrackCache() = default;
    // Frees the spare image.
    ~BulkTrackCache();
    BulkTrackCache(const BulkTrackCache&) = delete;
    BulkTrackCache& operator=(const BulkTrackCache&) = delete;

    int32_t width = 0, height = 0;
    DRect roi{1e30, 1e30, -1e30, -1e30};
    ShInt otherShot = -1;
    DRect otherRoi{1e30, 1e30, -1e30, -1e30};
    SubImage* spare = nullptr;  // owned
};
