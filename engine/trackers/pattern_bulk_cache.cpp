/*
 * Keeps one reference to a borrowed frame, swapped when the shot or frame changes.
 */
#include "engine/trackers/pattern_bulk_cache.h"

#include "engine/images/img_buffer.h"
#include "engine/images/sub_images.h"
#include "engine/scenedb/cvxi.h"

BulkTrackCache::~BulkTrackCache() {
    FreeSubImage(spare);
    if (held) held->OptRelease();
}

ImgBuffer* BulkTrackCache::Frame(CvxI& app, ShInt shot, int frame) {
    if (held && heldShot == shot && heldFrame == frame) return held;
    // This drops the reference behind pointers returned earlier, so callers must finish with them
    // before asking for another frame.
    if (held) held->OptRelease();
    held = app.BorrowImage(shot, frame, 0);
    heldShot = shot;
    heldFrame = frame;
    return held;
}
