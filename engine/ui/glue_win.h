#pragma once
// Keeps a dialog control glued to chosen edges of a resizable dialog: the
// control's rectangle and the dialog's client size as they were recorded,
// and on each resize the control moved by the growth since then.

#include <cstdint>

#include "engine/platform/window_types.h"

// Edges that follow the dialog's growth dw, dh (halves round toward minus
// infinity); flags add up, so 0x08 | 0x80 moves the left edge by dw + dw / 2.
enum : int32_t {
    kGlueBottom = 0x01,
    kGlueRight = 0x02,
    kGlueTop = 0x04,
    kGlueLeft = 0x08,
    kGlueBottomHalf = 0x10,
    kGlueRightHalf = 0x20,
    kGlueTopHalf = 0x40,
    kGlueLeftHalf = 0x80,
};

struct GlueWin {
    // Records the control (dialog item id, or for a negative id the window
    // itself, its parent being the dialog), flags, the high-DPI state, the
    // control's rectangle in the dialog's client coordinates and the client size.
    void Attach(HWND dialog, int id, int flags);
    // Moves the control for the dialog's present size; flags below 0 keep the
    // recorded ones. After a change of the high-DPI state it re-records the
    // geometry and moves nothing. Nothing for an unattached record.
    void Track(HWND dialog, int flags);

    int32_t id;  // dialog item id; 0 = not attached, nothing tracked
    int32_t flags;
    int32_t highDpi;
    RECT rect;  // in the dialog's client coordinates
    int32_t clientWidth;
    int32_t clientHeight;

private:
    void Record(HWND dialogWindow, HWND control);
};

// The six controls of the image survey dialog; all unattached at load.
constexpr int kSurveyGlueWins = 6;
extern GlueWin surveyGlueWins[kSurveyGlueWins];
