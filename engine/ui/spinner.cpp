/*
 * Keeps a numeric value within its range and has the control window repainted when what it shows
 * changes. SetRange and Init end in Set, which clamps, rounds by type and redraws only on a
 * difference. GetSpinner recovers the object from the window's user data.
 */
#include "engine/ui/spinner.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "engine/platform/text_utils.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/ui/screen_geometry.h"

namespace {

constexpr UINT kRedrawNow = 257;  // invalidate and update now

// The nearest integer, kept inside int (the default maximum is 1e10).
int NearestInt(double v) {
    const double r = std::nearbyint(v);
    // The negated tests also catch NaN, which becomes INT_MIN; casting it, or a value outside int,
    // would be undefined.
    if (!(r > INT_MIN)) return INT_MIN;
    if (!(r < INT_MAX)) return INT_MAX;
    return static_cast<int>(r);
}

}  // namespace

Spinner::Spinner(HWND w)
    : window(w),
      parent(GetParent(w)),
      highDpi(IsHighDPI(GetParent(w))),
      enabled(IsWindowEnabled(w) ? 1 : 0),
      frameBias(gBiasFrameNum) {}

void Spinner::SetType(int t) {
    type = t;
    if (t == kInteger) digits = 0;
}

void Spinner::SetRange(double lo, double hi, double s) {
    step = s;
    minimum = lo;
    maximum = hi;
    redLow = lo;
    redHigh = hi;
    Set(value);
}

void Spinner::SetRedLine(double low, double high) {
    redLow = low;
    redHigh = high;
}

void Spinner::Init(int t, double lo, double v, double hi, double s) {
    // The type must come first, because SetRange calls Set and that rounds by type.
    SetType(t);
    SetRange(lo, hi, 0);
    step = s;
    initValue = v;
    Set(v);
}

void Spinner::Set(double v) {
    v = std::min(maximum, v);
    v = std::max(minimum, v);
    if (type == kInteger || type == kFrame) v = std::nearbyint(v);
    // A new bias alters the text of a frame number even when the value stays the same, so equal
    // values alone are no reason to skip the redraw.
    if (v == value && gBiasFrameNum == frameBias) return;
    frameBias = gBiasFrameNum;
    value = v;
    Redraw();
}

void Spinner::Redraw() { RedrawWindow(window, nullptr, nullptr, kRedrawNow); }

void Spinner::SetKey(int k) {
    if (k == key) return;
    key = k;
    Redraw();
}

void Spinner::SetEnable(int enable) {
    const bool on = enable != 0;
    // Asks the window rather than the enabled field, so a change made directly through
    // EnableWindow is noticed.
    if ((IsWindowEnabled(window) != 0) == on) return;
    EnableWindow(window, on ? 1 : 0);
    enabled = on ? 1 : 0;
    Redraw();
}

void Spinner::SetIndeterminate(int flag) {
    if (flag == indeterminate) return;
    indeterminate = flag;
    Redraw();
}

void Spinner::SetEnableIndeterminate(int enable, int flag) {
    const bool on = enable != 0;
    if ((IsWindowEnabled(window) != 0) == on && flag == indeterminate) return;
    EnableWindow(window, on ? 1 : 0);
    enabled = on ? 1 : 0;
    indeterminate = flag;
    Redraw();
}

void Spinner::UpdateStrVal() {
    switch (type) {
        case kInteger:
            text.SPrintf("%.*f", 0, value);
            break;
        case kFrame:
            F2String(NearestInt(value), text);
            break;
        case kAngle:
            // A stored value of pi/2 with three digits gives "90.000".
            text.SPrintf("%.*f", digits, 180.0 * value / M_PI);
            break;
        case kPercent:
            text.SPrintf("%.*f", digits, value * 100.0);
            break;
        default:
            text.SPrintf("%.*f", digits, value);
            break;
    }
}

Spinner* GetSpinner(HWND dialog, int id) {
    HWND w = id == -1 ? dialog : GetDlgItem(dialog, id);
    if (!IsWindow(w)) return nullptr;
    return reinterpret_cast<Spinner*>(GetWindowLongPtr(w, GWLP_USERDATA));
}
