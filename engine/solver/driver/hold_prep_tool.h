#pragma once
// HoldPrepTool: prepares a camera for solving across its hold regions (frame
// spans where it only pans and tilts), tracker by tracker. One per use.
//
// LATER: Prepare (finding the camera's transitions between free motion and
// hold and treating its trackers at each), WorkOn, the far-twin bookkeeping
// and the hold panel's handlers come with the hold preparation tool itself;
// until then only the span clobbering exists, and its range is set by the
// caller.

#include <cstdint>

#include "engine/platform/window_types.h"
#include "engine/scene/handles.h"

class CvxI;

class HoldPrepTool {
public:
    // Stores the engine and copies its settings; no camera yet.
    explicit HoldPrepTool(CvxI* engine);
    // Copies the scene's seven hold-tool settings into the tool.
    void Fetch();
    // Switches t off over [min(first, last), max(first, last)] within
    // [shotStart, shotEnd] and keys the frames just outside it, so the track
    // resumes after the span in t's direction and keeps its end before it.
    // Nothing happens when (last - first) * dir < 0.
    void Clobber(TkInt t, int first, int dir, int last);
    // 1 when the camera's hold regions were prepared around frame. LATER:
    // (see above) prepares nothing and says so.
    int Prepare(HWND window, Pint camera, int frame);

    CvxI* engine = nullptr;
    int32_t mode = 0, allTrackers = 0, allTransitions = 0, minLength = 0, farOverlap = 0, combineFar = 0;
    double fraction = 0;
    HWND panel = nullptr;
    int32_t camera = -1;
    // First and last frame of the prepared camera's shot.
    int32_t shotStart = 0, shotEnd = -1;
};
