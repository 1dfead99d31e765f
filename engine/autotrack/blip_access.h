#pragma once
// BlipAccess: the typed facade over the detected feature points of each shot
// (node class 7) and the detection settings. A data-less facet of CvxI.
//
// LATER: the blip accessors and the detection-settings resets belong to
// automatic tracking and are not built yet.

#include "engine/scene/handles.h"

class BlipAccess {
public:
    // The learned detector's range scan; not in the library build (-99).
    int NNFindBlipsInRange(ShInt shot, int first, int last);

    // ---- Areal tracking images (areal.cpp) ----
    // The whole frame through ShotAccess::GetLowImage, written into `into`
    // (whose stride and block must hold the frame) or, when null, into a new
    // image the caller frees; null when the frame cannot be fetched.
    struct LowImage* GetSerLowImage(ShInt shot, int frame, struct LowImage* into);
};
