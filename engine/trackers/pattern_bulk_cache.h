#pragma once
// BulkTrackCache: one worker's scratch for a tracking run: the frame size and
// valid regions read once per run, a 16-bit search image whose buffer the
// next high-stage search reuses, and the frame its searches cut from, held
// once for all of them instead of looked up in the shot cache for each.

#include <cstdint>

#include "engine/scene/handles.h"

class CvxI;
class ImgBuffer;
class SubImage;

class BulkTrackCache {
public:
    BulkTrackCache() = default;
    // Frees the spare image and lets go of the held frame.
    ~BulkTrackCache();
    BulkTrackCache(const BulkTrackCache&) = delete;
    BulkTrackCache& operator=(const BulkTrackCache&) = delete;

    int32_t width = 0, height = 0;
    DRect roi{1e30, 1e30, -1e30, -1e30};
    ShInt otherShot = -1;
    DRect otherRoi{1e30, 1e30, -1e30, -1e30};
    SubImage* spare = nullptr;  // owned

    // The shot's frame as the shot cache lends it, held until another
    // frame is asked for or the cache goes; null when it cannot be read
    // (asked again next time). Not to be released by the caller.
    ImgBuffer* Frame(CvxI& app, ShInt shot, int frame);

private:
    ImgBuffer* held = nullptr;  // one reference
    ShInt heldShot = -1;
    int heldFrame = 0;
};
