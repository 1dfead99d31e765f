/*
 * Turns captured mouse movement into frame changes. A start records the press point, base frame
 * and shot range; moves work from those, and finish or cancel undoes the capture. A null window
 * marks the idle state.
 */
#include "engine/ui/time_scrub.h"

#include <algorithm>
#include <cmath>

#include "engine/platform/loggia.h"
#include "engine/platform/rstring.h"
#include "engine/platform/window.h"
#include "engine/platform/window_gdi.h"
#include "engine/platform/window_geometry.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/screen_geometry.h"

namespace {

constexpr int kShift = 4;
constexpr int kControl = 8;

// The sign matters: with the mouse captured, positions left of or above the window are negative,
// and 0xFFF6 must read as -10.
int LowSigned(LPARAM p) { return static_cast<int16_t>(static_cast<uint64_t>(p) & 0xFFFF); }
int HighSigned(LPARAM p) { return static_cast<int16_t>((static_cast<uint64_t>(p) >> 16) & 0xFFFF); }

void Info(const char* format, int frame) {
    if (!loggia) return;
    RString msg;
    msg.SPrintf(format, frame);
    loggia->ReportInfo(msg);
}

}  // namespace

// Shift wins when both bits are set. A 100-pixel drag covers 50 frames with Shift, 2 with Control
// and 10 with neither.
double TimeScrub::ScrubSpeed(int bits) {
    if (bits & kShift) return 0.5;
    if (bits & kControl) return 0.1 * 0.2;
    return 0.1;
}

void TimeScrub::TimeScrubStart(CvxI* app, HWND w, Pint obj, WPARAM p1, LPARAM p2, void* userData) {
    instance = app;
    window = w;
    object = obj;
    data = userData;
    shot = app ? app->GetObjShot(obj) : -1;
    if (app && shot >= 0) {
        bias = app->GetShotEffBiasFrame(shot);
        shotStart = app->GetShotStart(shot);
        shotEnd = app->GetShotEnd(shot);
    } else {
        bias = shotStart = shotEnd = 0;
    }
    modifiers = static_cast<int32_t>(p1 & (kShift | kControl));
    originX = clickX = LowSigned(p2);
    originY = clickY = HighSigned(p2);
    baseFrame = TimeScrubFrame();
    SetCapture(w);
    // Windows counts these calls, so this one needs exactly one matching ShowCursor(1), made in
    // RestoreCursor.
    ShowCursor(0);
}

void TimeScrub::TimeScrubMove(WPARAM p1, LPARAM p2) {
    const int x = LowSigned(p2);
    const int bits = static_cast<int>(p1 & (kShift | kControl));
    // A new speed continues from where the drag is, without a jump.
    if (bits != modifiers) {
        originX = x;
        baseFrame = TimeScrubFrame();
        modifiers = bits;
    }
    const double at = baseFrame + (static_cast<double>(x) - originX) * ScrubSpeed(modifiers);
    long frame = std::lrint(at);
    frame = std::max<long>(frame, shotStart);
    frame = std::min<long>(frame, shotEnd);
    Info("Scrub to Frame %lld", (long long)bias + frame);
    TimeScrubSetFrame(static_cast<int>(frame));
    int ox = originX, oy = originY;
    // Runs after the frame is computed, because the shifted origin fits the cursor's new position,
    // not the one in p2.
    WrapCursor(window, 0, p2, &ox, &oy);
    originX = ox;
    originY = oy;
    TimeScrubRedraw();
}

void TimeScrub::RestoreCursor() {
    POINT p{clickX, clickY};
    // Needs the window, so callers clear it only afterwards.
    ClientToScreen(window, &p);
    SetCursorPos(p.x, p.y);
    ShowCursor(1);
}

void TimeScrub::TimeScrubFinish(WPARAM, LPARAM) {
    ReleaseCapture();
    if (!window) return;
    RestoreCursor();
    window = nullptr;
    data = nullptr;
}

void TimeScrub::TimeScrubCancel(WPARAM, LPARAM) {
    ReleaseCapture();
    if (!window) return;
    RestoreCursor();
    Info("Back to Frame %lld", (long long)bias + baseFrame);
    TimeScrubSetFrame(baseFrame);
    TimeScrubRedraw();
    window = nullptr;
    data = nullptr;
}
