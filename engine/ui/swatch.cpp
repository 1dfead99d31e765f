/*
 * Paints a control window in one colour and turns mouse clicks into a colour choice or a command
 * to the parent. SwatchWndProc finds the object in the window's user data and passes messages to
 * SwatchProc. A press takes the mouse capture and sets pressed; the release, a right click or a
 * loss of capture clears it. The object lives as long as its window and deletes itself on the
 * destroy message.
 */
#include "engine/ui/swatch.h"

#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/platform/window_gdi.h"
#include "engine/platform/window_geometry.h"
#include "engine/platform/window_host.h"
#include "engine/prefs/color_prefs.h"

COLORREF swatch_customs[16] = {};

namespace {

constexpr UINT kRedrawNow = 257;
constexpr DWORD kChooserFlags = 259;  // initial colour, full open, any colour
constexpr int kOutlinePref = 356;
constexpr UINT kDestroy = 2, kPaint = 15, kLeftDown = 513, kLeftUp = 514, kRightDown = 516,
               kCaptureLost = 533;
constexpr int kTransparent = 1, kOpaque = 2;

// Sign extension matters under capture, when the pointer can be left of or above the window:
// 0xFFFF becomes -1, not 65535.
int LowSigned(LPARAM p) { return static_cast<int16_t>(static_cast<uint64_t>(p) & 0xFFFF); }
int HighSigned(LPARAM p) { return static_cast<int16_t>((static_cast<uint64_t>(p) >> 16) & 0xFFFF); }

}  // namespace

Swatch::Swatch(HWND w) : window(w), parent(GetParent(w)), id(GetWindowLong(w, GWL_ID)) {}

void Swatch::Redraw() { RedrawWindow(window, nullptr, nullptr, kRedrawNow); }

int Swatch::Choose() {
    CHOOSECOLOR choice{};
    choice.lStructSize = sizeof choice;
    choice.hwndOwner = owner;
    choice.rgbResult = colour;
    choice.lpCustColors = swatch_customs;
    choice.Flags = kChooserFlags;
    // Cancelling leaves the colour as it was.
    if (!ChooseColor(&choice)) return 0;
    colour = choice.rgbResult;
    return 1;
}

void Swatch::DrawSwatch() {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(window, &ps);
    SetBkMode(dc, kTransparent);
    RECT r{0, 0, 0, 0};
    GetClientRect(window, &r);
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
    HPEN pen = CreatePen(0, 0, static_cast<COLORREF>(ColorPref(kOutlinePref)));
    // The previous pen is kept so that it can be selected again before DeleteObject, since a pen
    // must not be deleted while a device context holds it.
    HGDIOBJ old = SelectObject(dc, pen);
    const int w = r.right - r.left, h = r.bottom - r.top;
    // LineTo leaves out its end point, so the outline starts and ends in the same corner. A 10 by
    // 5 window goes (9,4), (0,4), (0,0), (9,0) and back to (9,4).
    MoveToEx(dc, w - 1, h - 1, nullptr);
    LineTo(dc, 0, h - 1);
    LineTo(dc, 0, 0);
    LineTo(dc, w - 1, 0);
    LineTo(dc, w - 1, h - 1);
    SelectObject(dc, old);
    DeleteObject(pen);
    SetBkMode(dc, kOpaque);
    EndPaint(window, &ps);
}

LRESULT Swatch::SwatchProc(UINT message, HWND w, WPARAM p1, LPARAM p2) {
    const WPARAM idWord = static_cast<WPARAM>(static_cast<uint32_t>(id) & 0xFFFF);
    switch (message) {
        case kDestroy:
            // Cleared before the delete, so that later messages to this window reach DefWindowProc
            // instead of a dead object.
            SetWindowLongPtr(w, GWLP_USERDATA, 0);
            delete this;
            return 0;
        case kPaint:
            DrawSwatch();
            return 0;
        case kLeftDown:
            if (disabled) return 0;
            SetFocus(w);
            SetCapture(w);
            pressed = 1;
            Redraw();
            return 0;
        case kLeftUp: {
            if (!pressed) return 0;
            RECT r{0, 0, 0, 0};
            GetClientRect(w, &r);
            const int x = LowSigned(p2), y = HighSigned(p2);
            // Reset before ReleaseCapture, whose capture-lost message then finds nothing pressed
            // and does no second redraw.
            pressed = 0;
            if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
                Choose();
                Redraw();
                SendMessage(parent, WM_COMMAND, idWord, reinterpret_cast<LPARAM>(w));
            }
            ReleaseCapture();
            return 0;
        }
        case kRightDown:
            if (pressed) {
                pressed = 0;
                ReleaseCapture();
                Redraw();
            } else {
                // Bit 16 puts notification code 1 in the high word, above the control id.
                SendMessage(parent, WM_COMMAND, idWord | 0x10000, reinterpret_cast<LPARAM>(w));
            }
            return 0;
        case kCaptureLost:
            if (pressed) {
                pressed = 0;
                Redraw();
            }
            return 0;
        default:
            return DefWindowProc(w, message, p1, p2);
    }
}

Swatch* GetSwatch(HWND dialog, int id) {
    HWND w = id == -1 ? dialog : GetDlgItem(dialog, id);
    if (!IsWindow(w)) return nullptr;
    return reinterpret_cast<Swatch*>(GetWindowLongPtr(w, GWLP_USERDATA));
}

LRESULT SwatchWndProc(HWND w, UINT message, WPARAM p1, LPARAM p2) {
    Swatch* s = reinterpret_cast<Swatch*>(GetWindowLongPtr(w, GWLP_USERDATA));
    return s ? s->SwatchProc(message, w, p1, p2) : DefWindowProc(w, message, p1, p2);
}
