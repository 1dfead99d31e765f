/*
 * Moves or stretches a dialog control as its dialog changes size. Attach takes the baseline and
 * Track applies the growth since then, so Track relies on an earlier Attach. Both find their
 * windows through Resolve and so agree on which one is the control.
 */
#include "engine/ui/glue_win.h"

#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/platform/window_geometry.h"
#include "engine/ui/screen_geometry.h"

namespace {

// The dialog and its control for an id: a negative id names the window itself.
void Resolve(HWND given, int id, HWND& dialog, HWND& control) {
    if (id < 0) {
        control = given;
        dialog = GetParent(given);
    } else {
        dialog = given;
        control = GetDlgItem(given, id);
    }
}

}  // namespace

void GlueWin::Record(HWND dialog, HWND control) {
    highDpi = IsHighDPI(dialog);
    RECT r{};
    GetWindowRect(control, &r);
    ScreenToClient(dialog, &r);
    rect = r;
    RECT c{};
    GetClientRect(dialog, &c);
    clientWidth = c.right - c.left;
    clientHeight = c.bottom - c.top;
}

void GlueWin::Attach(HWND given, int controlId, int glueFlags) {
    id = controlId;
    flags = glueFlags;
    HWND dialog, control;
    Resolve(given, controlId, dialog, control);
    Record(dialog, control);
}

void GlueWin::Track(HWND given, int glueFlags) {
    if (id == 0) return;
    if (glueFlags >= 0) flags = glueFlags;
    HWND dialog, control;
    Resolve(given, id, dialog, control);
    if (!control) return;
    // Pixel sizes taken under the other DPI state cannot be compared with the present ones.
    if (IsHighDPI(dialog) != highDpi) {
        Record(dialog, control);
        return;
    }
    RECT c{};
    GetClientRect(dialog, &c);
    const int32_t dw = (c.right - c.left) - clientWidth, dh = (c.bottom - c.top) - clientHeight;
    // Starts from the recorded rectangle, not the present one, so repeated resizes add no rounding
    // drift. With dh = 41 kGlueBottom adds 41 and kGlueBottomHalf 20; dh = -41 halves to -21.
    RECT r = rect;
    if (flags & kGlueBottom) r.bottom += dh;
    if (flags & kGlueRight) r.right += dw;
    if (flags & kGlueTop) r.top += dh;
    if (flags & kGlueLeft) r.left += dw;
    if (flags & kGlueBottomHalf) r.bottom += dh >> 1;
    if (flags & kGlueRightHalf) r.right += dw >> 1;
    if (flags & kGlueTopHalf) r.top += dh >> 1;
    if (flags & kGlueLeftHalf) r.left += dw >> 1;
    MoveWindow(control, r.left, r.top, r.right - r.left, r.bottom - r.top, 1);
}
