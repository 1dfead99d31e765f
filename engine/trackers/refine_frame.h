#pragma once
// One frame held for many refinements on it (a batch of trackers refined at
// one frame, as the lens grid finder's): TrackerAccess::RefineTracker cuts
// its windows from the held frame for that shot and frame, instead of asking
// the shot cache for the frame, and its settings, once a tracker.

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
