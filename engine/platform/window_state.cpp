// Enabled, visible and minimised state; focus, activation and capture;
// timers; tool tips; repaint requests.

#include <cstring>
#include <new>

#include "engine/platform/window.h"
#include "engine/platform/window_gdi.h"

namespace {

// Process-wide window state. Only ActiveWindowChanged sets the active window
// and only SetCapture the capture window; SetFocus and SetForegroundWindow are
// placeholders, so focus and foreground stay null in the library build.
HWND gFocus = nullptr;
HWND gActive = nullptr;
HWND gForeground = nullptr;
HWND gCapture = nullptr;

// A null window in the timer functions selects this list; otherwise the window's own list is used.
Tab<MacTimer> gProcessTimers;  // timers of no window

// Takes the variable by reference so that a handle which no longer passes IsWindow is cleared in
// the global itself. The getters below all read through it and so do not hand out a stale window.
HWND Checked(HWND& stored) {
    if (stored && !IsWindow(stored)) stored = nullptr;
    return stored;
}

bool IsOrInside(HWND w, HWND x) { return x && (x == w || IsChild(w, x)); }

}  // namespace

BOOL EnableWindow(HWND w, BOOL enable) {
    if (!IsWindow(w)) return 0;
    BOOL wasDisabled = (w->style & WS_DISABLED) ? 1 : 0;
    // Nothing is sent when the state would not change: enabling an enabled window compares 0 with
    // 0 and returns 0. The result is the earlier disabled state, not success.
    if (wasDisabled == (enable ? 0 : 1)) return wasDisabled;
    if (!enable) {
        // Sent before the style bit is set, so the window can end its current mode while it still
        // counts as enabled.
        SendMessage(w, WM_CANCELMODE, 0, 0);
        w->style |= WS_DISABLED;
        if (IsOrInside(w, GetFocus())) SetFocus(nullptr);
        // Children are included because IsWindowEnabled counts a window below a disabled one as
        // disabled, and it should not go on holding the mouse.
        if (IsOrInside(w, GetCapture())) ReleaseCapture();
    } else {
        w->style &= ~WS_DISABLED;
    }
    SendMessage(w, WM_ENABLE, enable ? 1 : 0, 0);
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND w) {
    if (!IsWindow(w)) return 0;
    // One disabled window anywhere up the parent chain is enough to disable w.
    for (HWND x = w; x; x = GetParentOnly(x))
        if (x->style & WS_DISABLED) return 0;
    return 1;
}

BOOL IsWindowVisible(HWND w) {
    if (!IsWindow(w)) return 0;
    // A window with WS_VISIBLE set still counts as hidden while one of its parents lacks the bit.
    for (HWND x = w; x; x = GetParentOnly(x))
        if (!(x->style & WS_VISIBLE)) return 0;
    return 1;
}

BOOL IsIconic(HWND w) { return IsWindow(w) && (w->style & WS_MINIMIZE) ? 1 : 0; }
BOOL IsZoomed(HWND w) { return IsWindow(w) && (w->style & WS_MAXIMIZE) ? 1 : 0; }

HWND SetCapture(HWND w) {
    HWND previous = GetCapture();
    // Stored before the message goes out, so the previous holder's handler already sees the new
    // owner through GetCapture. An invalid w releases the capture.
    gCapture = IsWindow(w) ? w : nullptr;
    if (previous && previous != gCapture)
        SendMessage(previous, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(gCapture));
    return previous;
}

BOOL ReleaseCapture() {
    HWND previous = GetCapture();
    // Cleared before the message, so a handler that calls ReleaseCapture again finds no holder and
    // the calls do not recurse.
    gCapture = nullptr;
    if (previous) SendMessage(previous, WM_CAPTURECHANGED, 0, 0);
    return 1;
}

HWND GetCapture() { return Checked(gCapture); }
HWND GetFocus() { return Checked(gFocus); }
HWND GetActiveWindow() { return Checked(gActive); }
HWND GetForegroundWindow() { return Checked(gForeground); }

void UnFocus(HWND w) {
    // Compares the raw handle without IsWindow, so it also works for a window that is already
    // being taken down. No message is sent.
    if (gFocus == w) gFocus = nullptr;
}

void UnActive(HWND w) {
    if (gActive == w) gActive = nullptr;
}

// The old window hears of its deactivation while it is still the stored active one; only then is
// the new window stored and told. A null or invalid w leaves no window active.
void ActiveWindowChanged(HWND w) {
    HWND old = GetActiveWindow();
    if (w == old) return;
    SetFocus(nullptr);
    if (old) {
        WPARAM p1 = (static_cast<WPARAM>(IsIconic(old) ? 1 : 0) << 16) + WA_INACTIVE;
        SendMessage(old, WM_ACTIVATE, p1, reinterpret_cast<LPARAM>(w));
    }
    gActive = IsWindow(w) ? w : nullptr;
    if (gActive) {
        SetFocus(w);
        SendMessage(w, WM_NCACTIVATE, 1, 0);
        // The high word says whether the window is minimised, the low word how it became active: a
        // minimised window gets 0x10001, any other gets 1.
        WPARAM p1 = (static_cast<WPARAM>(IsIconic(w) ? 1 : 0) << 16) + WA_ACTIVE;
        SendMessage(w, WM_ACTIVATE, p1, reinterpret_cast<LPARAM>(old));
    }
}

BOOL SetForegroundWindow(HWND) { return 0; }
HWND SetFocus(HWND) { return nullptr; }
HWND SetActiveWindow(HWND) { return nullptr; }

// ---- timers ----

void MacAddTimer(HWND w, UINT_PTR id) {
    if (w && !IsWindow(w)) return;
    Tab<MacTimer>& list = w ? w->timers : gProcessTimers;
    // An id occurs at most once in a list, which lets KillTimer stop at its first match.
    for (const MacTimer& t : list)
        if (t.id == id) return;
    list.Append(MacTimer{w, id});
}

BOOL KillTimer(HWND w, UINT_PTR id) {
    if (w && !IsWindow(w)) return 0;
    Tab<MacTimer>& list = w ? w->timers : gProcessTimers;
    for (int i = 0; i < list.Count(); i++) {
        if (list[i].id != id) continue;
        list.Delete(i, 1);
        return 1;
    }
    return 0;
}

void KillAllTimers(HWND w) {
    if (w && !IsWindow(w)) return;
    (w ? w->timers : gProcessTimers).Free();
}

UINT_PTR SetTimer(HWND, UINT_PTR, UINT, void*) { return 0; }

// ---- repaint ----

BOOL UpdateWindow(HWND w) { return IsWindow(w); }

BOOL RedrawWindow(HWND w, const RECT* rect, void*, UINT flags) {
    if (!IsWindow(w)) return 0;
    if (flags & 0x1) InvalidateRect(w, rect, 0);
    if (flags & 0x100) UpdateWindow(w);
    return 1;
}

BOOL InvalidateRect(HWND, const RECT*, BOOL) { return 0; }
// Nothing is drawn here, but the record must be filled: EndPaint frees its hdc.
HDC BeginPaint(HWND, PAINTSTRUCT* ps) {
    if (ps) *ps = PAINTSTRUCT{};
    return nullptr;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* ps) {
    if (ps) DeleteDC(ps->hdc);
    return 1;
}

// ---- tool tips ----

namespace {

// The tip window's class: keeps its creation parameter as user data and
// draws nothing itself.
LRESULT TipStaticProc(HWND w, UINT message, WPARAM p1, LPARAM p2) {
    if (message == WM_CREATE) {
        const CREATESTRUCT* cs = reinterpret_cast<const CREATESTRUCT*>(p2);
        // Keeps the pointer given at creation, so later code can find its data through the window.
        if (IsWindow(w) && cs) w->userData = reinterpret_cast<LONG_PTR>(cs->lpCreateParams);
        return 0;
    }
    if (message == WM_PAINT) return 0;
    return DefWindowProc(w, message, p1, p2);
}

bool gTipClassRegistered = false;

}  // namespace

// The window's current procedure is saved here, so the object must be built before
// ToolTipTool::Proc is installed.
ToolTipTool::ToolTipTool(HWND w, const char* t) : window(w), oldProc(w ? w->proc : nullptr) { SetText(t); }

ToolTipTool::~ToolTipTool() { TTipDown(); }

void ToolTipTool::SetText(const char* t) {
    // The pointer itself is compared, since LPSTR_TEXTCALLBACK is a marker and not a string that
    // may be read.
    callback = (t == LPSTR_TEXTCALLBACK);
    text = callback || !t ? "" : t;
}

// Fixed text is returned directly. In callback mode the parent is asked each time through
// WM_NOTIFY, so the tip can change between two showings.
void ToolTipTool::GetString(RString& out) {
    if (!callback) {
        out = text;
        return;
    }
    NMTTDISPINFO info{};
    info.hdr.hwndFrom = window;
    info.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(window));
    info.hdr.code = TTN_GETDISPINFO;
    // The parent may write into szText or point lpszText at its own string. If it does neither,
    // the zeroed buffer gives an empty tip.
    info.lpszText = info.szText;
    SendMessage(GetParent(window), WM_NOTIFY, info.hdr.idFrom, reinterpret_cast<LPARAM>(&info));
    if (info.lpszText && info.lpszText != LPSTR_TEXTCALLBACK) {
        // Only the local buffer gets a forced terminator; a string supplied by the parent is not
        // written to.
        if (info.lpszText == info.szText) info.szText[sizeof info.szText - 1] = 0;
        out = info.lpszText;
    } else {
        out.Clear();
    }
}

void ToolTipTool::TTipDown() {
    KillTimer(window, kTimerId);
    if (tipWindow) {
        DestroyWindow(tipWindow);
        // Cleared so that another call, such as the one from the destructor, does not destroy the
        // window twice.
        tipWindow = nullptr;
    }
}

LRESULT ToolTipTool::Proc(HWND w, UINT message, WPARAM p1, LPARAM p2) {
    if (!IsWindow(w) || !w->tip) return DefWindowProc(w, message, p1, p2);
    ToolTipTool* tip = w->tip;
    // Copied out first because WM_DESTROY deletes the tip, while the message must still be passed
    // on below.
    WNDPROC old = tip->oldProc;
    switch (message) {
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MOUSELEAVE:
            tip->TTipDown();
            break;
        case WM_DESTROY:
            // The window goes back to its own procedure before it is gone.
            w->proc = old;
            // Detached before the delete, so messages sent while the destructor runs no longer
            // reach the dying tip.
            w->tip = nullptr;
            delete tip;
            break;
        default:
            break;
    }
    return CallWindowProc(old, w, message, p1, p2);
}

void SetHWNDTTip(HWND w, const char* text) {
    if (!gTipClassRegistered) {
        WNDCLASS wc{};
        wc.lpfnWndProc = TipStaticProc;
        wc.lpszClassName = "TTipSTATIC";
        // The flag is set only on success, so a failed registration is tried again at the next
        // call.
        gTipClassRegistered = RegisterClass(&wc) != 0;
    }
    if (!IsWindow(w)) return;
    if (w->tip) {
        // A window that already has a tip only gets new text. Wrapping it again would save
        // ToolTipTool::Proc as the old procedure, and it would call itself without end.
        w->tip->SetText(text);
        return;
    }
    ToolTipTool* tip = new (std::nothrow) ToolTipTool(w, text);
    // When memory runs out the window keeps its own procedure and simply has no tip.
    if (!tip) return;
    w->tip = tip;
    w->proc = ToolTipTool::Proc;
}
