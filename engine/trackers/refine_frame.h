#pragma once
// One frame held for many refinements on it (a batch of trackers refined at
// one frame, as the lens grid finder's): TrackerAccess::RefineTracker cuts
// its windows from the held frame for that shot and frame, instead of asking
// the shot cache for the frame, and its settings, once a tracker.

#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class CvxI;
class ImgBuffer;

class RefineFrame {
public:
    // Borrows the shot's frame from its cache; holds nothing when the shot has
    // no cache or the frame cannot be read (the refinement then asks as before).
    RefineFrame(CvxI& app, ShInt shot, int frame);
    ~RefineFrame();
    RefineFrame(const RefineFrame&) = delete;
    RefineFrame& operator=(const RefineFrame&) = delete;

    // The held frame when it is the shot's frame at frame, else null.
    ImgBuffer* For(ShInt s, int f) const { return image && s == shot && f == frame ? image : nullptr; }
    // The row parity the shot's cache keeps at the frame (ShotCache::KeptParity).
    int Parity() const { return parity; }

private:
    ShInt shot;
    int frame;
    ImgBuffer* image = nullptr;
    int parity = -1;
};

// What TrackerAccess::RefineTracker reads of a tracker and its shot, read
// once (RefineSettingsOf): trackers that share them (a batch made with the
// same settings) are refined from it without reading the scene.
struct RefineSettings {
    int type = -1;
    ShInt shot = -1;
    int W = 0, H = 0;  // the shot's image size
    int r = 1;         // its served fine-grid factor
    PoinT size;        // the tracker's size at the frame (UV)
    PoinT search;      // its search extent at the frame (UV), for searchPixels < 0
    int channel = 0;
    int filter = 0;  // the shot's supervised filter type
};
