#pragma once
// HoldPrepTool: prepares the hold regions of a camera (stretches where it
// only pans) before a solve.

#include "engine/platform/window_types.h"
#include "engine/scene/handles.h"

class CvxI;

class HoldPrepTool {
public:
    explicit HoldPrepTool(CvxI* engine) : engine_(engine) {}

    // 1 when the camera's hold regions were prepared around frame.
    // LATER: the real tool finds the camera's hold regions from its
    // trackers' motion, marks them on the camera's path and seeds their
    // rotations (drawing from the tool's own generator); this one prepares
    // nothing and says so.
    int Prepare(HWND window, Pint camera, int frame);

private:
    CvxI* engine_;
};
