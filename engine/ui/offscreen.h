#pragma once
// Bitmaps the engine object may hold for its views.
//
// LATER: OffScreen (the off-screen drawing bitmap) is built with the camera
// view's display; until then it holds nothing and is only ever destroyed.

#include "engine/ui/alpha_bitmap.h"

class OffScreen {
public:
    virtual ~OffScreen() = default;
};
