/*
 * Answers hit tests for the views, rewrites mouse messages for users without a middle button or
 * with click-on, click-off dragging, and wraps the cursor at screen edges. The message rewriting
 * keeps its state in file-wide latches shared by all windows, so it depends on seeing messages in
 * order. Hit tests share the tolerance hitlineTOL.
 */
#include "engine/ui/screen_geometry.h"

#include <algorithm>
#include <cstdlib>

#include "engine/platform/module_handle.h"
#include "engine/platform/placeholders.h"
#include "engine/platform/window.h"
#include "engine/platform/window_gdi.h"
#include "engine/platform/window_geometry.h"
#include "engine/platform/window_misc.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"

int recent_screen_width = 0;
int recent_screen_height = 0;

namespace {

constexpr int kPrefWrapCursor = 20;
constexpr int kWrapMargin = 23;
// More than twice the margin, so a wrapped cursor lands outside the opposite margin and does not
// jump straight back: 23 from the left edge becomes 25 from the right.
constexpr int kWrapShrink = 48;

int leftLatch = 0;
int middleLatch = 0;
int altConverted = 0;

bool InBox(double x, double y, double x1, double y1, double x2, double y2, double t) {
    return x >= std::min(x1, x2) - t && x <= std::max(x1, x2) + t && y >= std::min(y1, y2) - t &&
           y <= std::max(y1, y2) + t;
}

// Squared distance to the nearest point of the segment, whose ends limit s. From (0,0)-(10,0) to
// (13,4), s is cut from 1.3 to 1 and the result is 9 + 16 = 25. A segment of no length is measured
// from a.
double SegmentDistance2(double ax, double ay, double bx, double by, double px, double py) {
    const double dx = bx - ax, dy = by - ay;
    const double len2 = dx * dx + dy * dy;
    double s = len2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0;
    s = std::clamp(s, 0.0, 1.0);
    const double ex = px - (ax + s * dx), ey = py - (ay + s * dy);
    return ex * ex + ey * ey;
}

bool TakesPart(HWND w) {
    RString cls;
    GetClassName(w, cls);
    for (const char* c : {"CamVu", "TrackerView", "Viewport", "Perspect", "Spinner"})
        if (cls.Cmp(c) == 0) return true;
    return false;
}

}  // namespace

HWND CvxI::OpenMainWindow() {
    constexpr int kPrefDefWinW = 196, kPrefDefWinH = 197, kMainMenu = 101;
    // The DPI is either 96 or 192 here, so only the latter passes and doubles the preferred size.
    const bool high = myGetDpiAtPoint(POINT{80, 80}) > 167;
    HMENU menu = LoadMenu(hInstance, reinterpret_cast<const char*>(static_cast<uintptr_t>(kMainMenu)));
    const int w = PrefI(kPrefDefWinW) << (high ? 1 : 0), h = PrefI(kPrefDefWinH) << (high ? 1 : 0);
    return CreateWindowEx(0, "Corvex", "Corvex", 0x12CF0000u, 80, 80, w, h, nullptr, menu, hInstance, this);
}

int IsHighDPI(HWND) { return dpimode == 1 ? 1 : 0; }
int myWindowDPI(HWND) { return dpimode == 1 ? 192 : 96; }
int myGetDpiAtPoint(POINT) { return dpimode == 1 ? 192 : 96; }

// Expects x1 <= x2 and y1 <= y2; HitLine sorts its points before calling. The 64-bit tolerance
// keeps the sums from overflowing.
int HitHorVert(POINT p, int x1, int y1, int x2, int y2) {
    const long long t = hitlineTOL;
    return p.x >= x1 - t && p.x <= x2 + t && p.y >= y1 - t && p.y <= y2 + t ? 1 : 0;
}

// Tests the four edges only, so a point well inside the frame is no hit.
int HitFrameRect(POINT p, const RECT& r) {
    return HitHorVert(p, r.left, r.top, r.right, r.top) ||
                   HitHorVert(p, r.left, r.bottom, r.right, r.bottom) ||
                   HitHorVert(p, r.left, r.top, r.left, r.bottom) ||
                   HitHorVert(p, r.right, r.top, r.right, r.bottom)
               ? 1
               : 0;
}

int HitLine(POINT a, POINT b, POINT p) {
    if (a.x == b.x || a.y == b.y)
        return HitHorVert(p, std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y));
    const double t = hitlineTOL;
    if (!InBox(p.x, p.y, a.x, a.y, b.x, b.y, t)) return 0;
    return SegmentDistance2(a.x, a.y, b.x, b.y, p.x, p.y) < t * t ? 1 : 0;
}

// Returns the squared distance, or -1 for a miss. Zero is a hit exactly on the line, so callers
// must compare with 0 and not test for truth. With tolerance 4, a point 3 away gives 9 and one 4
// away gives -1.
double HitLine(const PoinT& a, const PoinT& b, const PoinT& p) {
    const double t = hitlineTOL;
    if (a == b) {
        const double d2 = (p.x - a.x) * (p.x - a.x) + (p.y - a.y) * (p.y - a.y);
        return d2 < t * t ? d2 : -1;
    }
    if (!InBox(p.x, p.y, a.x, a.y, b.x, b.y, t)) return -1;
    const double d2 = SegmentDistance2(a.x, a.y, b.x, b.y, p.x, p.y);
    return d2 < t * t ? d2 : -1;
}

// Hits the ring, not the disc: radius 10 and tolerance 3 accept squared distances from 49 to 169.
int HitCircle(POINT p, POINT c, int r) {
    const long long t = hitlineTOL;
    const long long dx = static_cast<long long>(p.x) - c.x, dy = static_cast<long long>(p.y) - c.y;
    const long long d2 = dx * dx + dy * dy;
    const long long in = r - t, out = r + t;
    return in * in <= d2 && d2 <= out * out ? 1 : 0;
}

int HitPoint(POINT p, POINT q) {
    const long long t = hitlineTOL;
    return std::llabs(static_cast<long long>(p.x) - q.x) < t &&
                   std::llabs(static_cast<long long>(p.y) - q.y) < t
               ? 1
               : 0;
}

LRESULT SendMenuMessage(HWND w, UINT message, WPARAM p1, LPARAM p2) {
    if (message == WM_COMMAND) SnoopCommand(w, message, p1, p2);
    return SendMessage(w, message, p1, p2);
}

void ResetMouseTweaks() { leftLatch = middleLatch = altConverted = 0; }

// Returns 1 when the message, possibly rewritten in place, should go on and 0 when it should be
// dropped. The Alt conversion comes first, so the latches see the converted button.
int TweakMouseMessage(HWND w, UINT& message, WPARAM& p1, LPARAM& p2) {
    constexpr UINT kMove = 512, kLDown = 513, kLUp = 514, kLDbl = 515, kRDown = 516, kRUp = 517;
    constexpr UINT kMDown = 519, kMUp = 520, kMDbl = 521;
    constexpr int kAlt = 18;
    if (dont_use_middle) {
        if ((message == kLDown || message == kRDown) && (GetKeyState(kAlt) & 0x8000)) {
            message = message == kLDown ? kMDown : kLDown;
            // Remembered so that the release is converted as well, even if Alt was let go before
            // the button.
            altConverted = 1;
        } else if (altConverted && (message == kLUp || message == kRUp)) {
            message = message == kLUp ? kMUp : kLUp;
            altConverted = 0;
        }
    }
    if (!click_on_off) return 1;
    if (message != kMove && (message < kLDown || message > kLDbl) && (message < kMDown || message > kMDbl))
        return 1;
    if (!TakesPart(w)) {
        // A message to a window of another class ends the latched state, so a drag does not resume
        // later.
        leftLatch = middleLatch = 0;
        return 1;
    }
    switch (message) {
        case kMove:
            // The physical button is up during a latched drag, so the move must be marked as if it
            // were held.
            if (middleLatch) p1 |= 16;
            if (leftLatch) p1 |= 1;
            return 1;
        case kLDown:
            // The second click becomes the release, but only while this window has the capture;
            // otherwise the latch is stale and the click starts a new drag.
            if (leftLatch && GetCapture() == w) {
                message = kLUp;
                leftLatch = 0;
            } else {
                leftLatch = 1;
            }
            return 1;
        case kMDown:
            if (middleLatch && GetCapture() == w) {
                message = kMUp;
                middleLatch = 0;
            } else {
                middleLatch = 1;
            }
            return 1;
        case kLUp:
        case kMUp:
            // The physical release is dropped, because the next click supplies the one that
            // counts.
            return 0;
        case kLDbl:
            if (leftLatch) {
                // Ends the latched press before the double click is passed on.
                SendMessage(w, kLUp, p1, p2);
                leftLatch = 0;
            }
            return 1;
        case kMDbl:
            if (middleLatch) {
                SendMessage(w, kMUp, p1, p2);
                middleLatch = 0;
            }
            return 1;
        default:
            return 1;
    }
}

int WrapCursor(HWND w, WPARAM, LPARAM p2, int* xOffset, int* yOffset) {
    if (PrefI(kPrefWrapCursor) == 0) return 0;
    // Each half is signed: 0xFFFF is -1, a point just left of or above the client area.
    POINT p{static_cast<int16_t>(p2 & 0xFFFF), static_cast<int16_t>((p2 >> 16) & 0xFFFF)};
    ClientToScreen(w, &p);
    RECT s{0, 0, 0, 0};
    GetScreenRectFromPt(p, &s);
    const int width = s.right - s.left, height = s.bottom - s.top;
    recent_screen_width = width;
    recent_screen_height = height;
    // Without a known screen every point would count as near an edge.
    if (width <= kWrapShrink || height <= kWrapShrink) return 0;
    int wrapped = 0;
    // A null offset turns wrapping off for that axis. On a screen 1920 wide, x = 10 jumps by 1872
    // to 1882, and the same 1872 goes into the offset, so position minus offset stays continuous.
    if (xOffset) {
        if (p.x <= s.left + kWrapMargin) {
            p.x += width - kWrapShrink;
            *xOffset += width - kWrapShrink;
            wrapped |= 1;
        } else if (p.x >= s.right - kWrapMargin) {
            p.x -= width - kWrapShrink;
            *xOffset -= width - kWrapShrink;
            wrapped |= 1;
        }
    }
    if (yOffset) {
        if (p.y <= s.top + kWrapMargin) {
            p.y += height - kWrapShrink;
            *yOffset += height - kWrapShrink;
            wrapped |= 2;
        } else if (p.y >= s.bottom - kWrapMargin) {
            p.y -= height - kWrapShrink;
            *yOffset -= height - kWrapShrink;
            wrapped |= 2;
        }
    }
    if (wrapped) SetCursorPos(p.x, p.y);
    // Bit 0 reports a horizontal wrap and bit 1 a vertical one, so a corner gives 3.
    return wrapped;
}
