#pragma once
// Keeps a dialog control glued to chosen edges of a resizable dialog: the
// control's rectangle and the dialog's client size as they were recorded.

#include <cstdint>

#include "engine/platform/window_types.h"

// LATER: GlueWin::Attach records a control of an open dialog and
// GlueWin::Track moves it after each resize; the library build opens no
// dialogs, so no record is ever attached.
struct GlueWin {
    int32_t id;  // dialog item id; 0 = not attached, nothing tracked
    int32_t flags;
    int32_t highDpi;
    RECT rect;  // in the dialog's client coordinates
    int32_t clientWidth;
    int32_t clientHeight;
};

// The six controls of the image survey dialog; all unattached at load.
constexpr int kSurveyGlueWins = 6;
extern GlueWin surveyGlueWins[kSurveyGlueWins];
