#pragma once
// TimeScrub: a view's frame scrubbing by a sideways mouse drag. The cursor is
// hidden and captured for the drag, the frame follows the horizontal
// distance at a speed chosen by Shift and Control, and the cursor wraps at
// the screen edges with the drag origin moved along, so the drag can go on.
// Finishing or cancelling puts the cursor back where the drag began.

#include <cstdint>

#include "engine/platform/window_types.h"
#include "engine/scene/handles.h"

class CvxI;

class TimeScrub {
public:
    TimeScrub() = default;
    virtual ~TimeScrub() = default;

    // The frame the view shows now, showing another frame, and redrawing.
    virtual int TimeScrubFrame() = 0;
    virtual void TimeScrubSetFrame(int frame) = 0;
    virtual void TimeScrubRedraw() = 0;

    CvxI* TimeScrubCxi() const { return instance; }
    HWND TimeScrubHWND() const { return window; }
    void* TimeScrubPtr() const { return data; }

    // p1 and p2 are the mouse-press message's parameters.
    void TimeScrubStart(CvxI* app, HWND w, Pint obj, WPARAM p1, LPARAM p2, void* userData);
    void TimeScrubMove(WPARAM p1, LPARAM p2);
    void TimeScrubFinish(WPARAM p1, LPARAM p2);
    void TimeScrubCancel(WPARAM p1, LPARAM p2);

    // Frames per pixel of drag for the Shift (4) and Control (8) bits.
    static double ScrubSpeed(int modifiers);

    CvxI* instance = nullptr;
    HWND window = nullptr;  // null when no scrub is active
    Pint object = -1;
    ShInt shot = -1;
    void* data = nullptr;
    int32_t bias = 0;  // only for the messages
    int32_t shotStart = 0, shotEnd = 0;
    int32_t modifiers = 0;
    int32_t baseFrame = 0;
    int32_t originX = 0, originY = 0;  // client coordinates of the base frame
    int32_t clickX = 0, clickY = 0;

private:
    // Puts the cursor back at the press point and shows it.
    void RestoreCursor();
};
