/*
 * Keeps the state of a custom button that can be a push button, a check button or a chooser with a
 * fly-out list of options. The Butt is reached through its window's user data, and its setters
 * mostly repaint only when a value really changes. FlyOutNow opens the list, DoKey and
 * DropMouseWheel move the highlight in it, and ChangeTo turns the highlight into the chosen option
 * and tells the parent. BunchaBtn owns a set of image strips and lends them to buttons.
 */
#include "engine/ui/butt.h"

#include <cstdlib>
#include <cstring>

#include "engine/platform/placeholders.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/platform/window_gdi.h"
#include "engine/platform/window_geometry.h"
#include "engine/platform/window_misc.h"
#include "engine/prefs/color_prefs.h"
#include "engine/prefs/prefs.h"
#include "engine/ui/alpha_bitmap.h"
#include "engine/ui/screen_geometry.h"

// Wheel movement not yet amounting to a full step of 120. It is one value for all buttons and
// carries over between calls of DropMouseWheel.
int butt_wheel_rest = 0;

namespace {

constexpr int kPrefMacDrop = 105;
constexpr DWORD kPopup = 0x80000000u, kChild = 0x40000000u;

// Leaves the record without text, so a second call on it frees nothing.
void FreeText(ButtOption& o) {
    if (o.isText) std::free(o.text);
    o.text = nullptr;
    o.isText = 0;
}

}  // namespace

Butt::Butt(HWND button)
    : window(button),
      parent(GetParent(button)),
      highDpi(IsHighDPI(GetParent(button))),
      colour(static_cast<uint32_t>(ColorPref(0))),
      margin(5 << IsHighDPI(GetParent(button))) {}

Butt::~Butt() {
    // The option texts are reached through the records, so they must be freed before the table is.
    ClearOptions();
    options.Free();
}

// An id of -1 means w itself rather than one of its children. The user data is cast unchecked, so
// w must be a window that keeps a Butt or nothing there.
Butt* GetButt(HWND w, int id) {
    HWND b = id == -1 ? w : GetDlgItem(w, id);
    return b ? reinterpret_cast<Butt*>(GetWindowLongPtr(b, GWLP_USERDATA)) : nullptr;
}

void Butt::Redraw() { RedrawWindow(window, nullptr, nullptr, 257); }

void Butt::SetText(const char* t) {
    // A null t compares as the empty string, so clearing a button that has no text does not
    // repaint it.
    if (text.Cmp(t ? t : "") == 0) return;
    text = t;
    Redraw();
}

void Butt::SetCheck(int v) {
    if (check == v) return;
    check = v;
    Redraw();
}

void Butt::SetCheckable(int v) {
    if (checkable == v) return;
    checkable = v;
    Redraw();
}

// Sets the option silently; ChangeTo is the one that also notifies the parent.
void Butt::SetOption(int v) {
    if (option == v) return;
    option = v;
    Redraw();
}

// A value of -1 marks the undecided state, held in option for a button with options and in check
// for one without. Indeterminate makes the same choice when it reads it back.
void Butt::SetIndeterminate() {
    if (options.Count() > 0)
        option = -1;
    else
        check = -1;
    Redraw();
}

int Butt::Indeterminate() const { return (options.Count() > 0 ? option : check) < 0 ? 1 : 0; }

void Butt::SetEnable(int enable) {
    const int want = enable ? 1 : 0;
    // Asks the window itself rather than the cached flag, so a state changed directly through
    // EnableWindow is noticed.
    if ((IsWindowEnabled(window) ? 1 : 0) == want) return;
    enabled = want;
    EnableWindow(window, want);
    Redraw();
}

// Changes both states with at most one repaint, where SetCheck followed by SetEnable could cause
// two.
void Butt::SetCheckEnable(int c, int enable) {
    bool changed = false;
    if (check != c) {
        check = c;
        changed = true;
    }
    const int want = enable ? 1 : 0;
    if ((IsWindowEnabled(window) ? 1 : 0) != want || enabled != want) {
        enabled = want;
        EnableWindow(window, want);
        changed = true;
    }
    if (changed) Redraw();
}

void Butt::ClearOptions() {
    for (ButtOption& o : options) FreeText(o);
    options.ZeroCount();
}

void Butt::AddOption(const char* t) {
    ButtOption o{1, -1, strdup(t ? t : "")};
    // The record owns the strdup copy. If the copy could not be made or the table did not take the
    // record, no option is added, and the free releases whatever was allocated.
    if (!o.text || options.Append(o) < 0) std::free(o.text);
}

void Butt::AddOption(int image) { options.Append(ButtOption{0, image, nullptr}); }

void Butt::ChgOption(int i, int image) {
    if (i < 0 || i >= options.Count()) return;
    // A text option becomes an image option here, so its text has to be released first.
    FreeText(options[i]);
    options[i].image = image;
    if (i == option) Redraw();
}

// The text still belongs to the button: the pointer is good only until ChgOption changes that
// option, the options are cleared or the button is destroyed.
const char* Butt::OptionText(int i) const {
    return i >= 0 && i < options.Count() && options[i].isText ? options[i].text : nullptr;
}

void Butt::SetImage(HIMAGELIST l1, HIMAGELIST l2, int index, int w, int h, HIMAGELIST l3) {
    imageLists[0] = l1;
    imageLists[1] = l2;
    imageLists[2] = l3;
    imageIndex = index;
    cellWidth = w;
    cellHeight = h;
    plain = 0;
}

// Strips 1 and 2 and the option image keep their earlier values. The button stores plain pointers
// and its destructor does not delete them, so the strips must outlive their use here.
void Butt::SetAlphaImage(AlphaBitmap* s1, AlphaBitmap* s4, int index, int w, int h, AlphaBitmap* s5) {
    strips[0] = s1;
    strips[3] = s4;
    strips[4] = s5;
    imageIndex = index;
    cellWidth = w;
    cellHeight = h;
    plain = 0;
}

void Butt::SetAlphaImage(AlphaBitmap* s1, AlphaBitmap* s2, AlphaBitmap* s3, AlphaBitmap* s4, int index, int w,
                         int h, int optImage, int e, int f) {
    strips[0] = s1;
    strips[1] = s2;
    strips[2] = s3;
    strips[3] = s4;
    imageIndex = index;
    cellWidth = w;
    cellHeight = h;
    optionImage = optImage;
    further[0] = f;
    further[1] = e;
    fourStrip = 1;
    plain = 0;
}

void Butt::SetTip(const char* tip, const char* longTip) { SetMyTips(window, tip, longTip); }
void Butt::SetTip(TipFinder* finder) { SetMyTips(window, finder); }

void Butt::FlyOutNow() {
    HWND top = window;
    while (GetParent(top)) {
        const DWORD style = static_cast<DWORD>(GetWindowLong(top, GWL_STYLE));
        // Stops at the first popup or non-child window. GetParent of a popup gives its owner, so
        // without this test the climb would go on past the dialog.
        if ((style & kPopup) || !(style & kChild)) break;
        top = GetParent(top);
    }
    RECT client{0, 0, 0, 0};
    GetClientRect(window, &client);
    itemWidth = client.right - client.left;
    itemHeight = client.bottom - client.top;
    if (options.Count() < 2) return;
    const int m = 5 << highDpi;
    // One row the size of the button for each option, with a margin all round: an 80 x 20 button
    // with 3 options and m = 5 gives 90 x 70 before AdjustWindowRect.
    RECT r{-m, -m, itemWidth + m, options.Count() * itemHeight + m};
    AdjustWindowRect(&r, kPopup, 0);
    RECT screen{0, 0, 0, 0};
    GetWindowRect(window, &screen);
    // With the preference on, the list is shifted up so that the current option lies over the
    // button: for option 2, rows of 20 and m = 5 the offset is -45. Otherwise it opens just below
    // the button.
    const int offset = PrefI(kPrefMacDrop) ? -(option * itemHeight) - m : (screen.bottom - screen.top) + 1;
    highlighted = option;
    flyoutScroll = 0;
    flyout = CreateWindowEx(8, "Flyout", "", 0x90000000u, screen.left - m, screen.top + offset,
                            r.right - r.left, r.bottom - r.top, top, nullptr, nullptr, this);
    // Focus and mouse capture go to the button, not the list, so keys and mouse input arrive at
    // the button's window while the list is open.
    SetFocus(window);
    SetCapture(window);
}

void Butt::ChangeTo(int i) {
    if (i == option) return;
    // Set before the message, because SendMessage returns only after the parent has handled it,
    // and the handler may read the new option.
    option = i;
    SendMessage(parent, WM_COMMAND, static_cast<WPARAM>(GetDlgCtrlID(window) & 0xFFFF),
                reinterpret_cast<LPARAM>(window));
    Redraw();
    if (flyout) RedrawWindow(flyout, nullptr, nullptr, 257);
}

void Butt::DoKey(int key) {
    const int n = options.Count();
    switch (key) {
        // 13 takes the highlighted option and then falls into 27, which closes the list without
        // choosing anything.
        case 13:
            ChangeTo(highlighted);
            [[fallthrough]];
        case 27:
            if (flyout) DestroyWindow(flyout);
            flyout = nullptr;
            return;
        case 35:
            highlighted = n - 1;
            break;
        case 36:
            highlighted = 0;
            break;
        case 38:
        case 40: {
            POINT p{0, 0};
            RECT fr{0, 0, 0, 0};
            // While the pointer is over the list, 38 and 40 only beep and the highlight stays put.
            // Elsewhere they move it one row and stop at either end without wrapping.
            if (flyout && GetCursorPos(&p) && GetWindowRect(flyout, &fr) && p.x >= fr.left &&
                p.x < fr.right && p.y >= fr.top && p.y < fr.bottom) {
                MessageBeep(static_cast<UINT>(-1));
                return;
            }
            if (key == 38 && highlighted > 0) highlighted--;
            if (key == 40 && highlighted < n - 1) highlighted++;
            break;
        }
        default:
            break;
    }
    if (flyout) RedrawWindow(flyout, nullptr, nullptr, 257);
}

void Butt::DropMouseWheel(int delta) {
    const int sum = butt_wheel_rest + delta;
    // Three deltas of 50 add up to 150 on the third call: the highlight moves up one row and 30 is
    // carried over. Division and remainder both round toward zero, so -150 moves down one row and
    // carries -30.
    highlighted -= sum / 120;
    const int n = options.Count();
    if (highlighted > n - 1) highlighted = n - 1;
    // Tested after the upper bound, so an empty list ends at 0 rather than -1.
    if (highlighted < 0) highlighted = 0;
    butt_wheel_rest = sum % 120;
    if (flyout) RedrawWindow(flyout, nullptr, nullptr, 257);
}

BunchaBtn::BunchaBtn(AlphaBitmap* s1, AlphaBitmap* s4, AlphaBitmap* s5)
    : cellWidth(s1 ? s1->Wid(0) : 0),
      cellHeight(s1 ? s1->Hei(0) : 0),
      optionImage(-1),
      further{-1, -1},
      strips{s1, nullptr, nullptr, s4, s5} {}

// Cells are square, with the height of s1 as their side: a 96 x 24 strip gives 24 x 24 cells. The
// constructor above takes the full width of s1 instead.
BunchaBtn::BunchaBtn(AlphaBitmap* s1, AlphaBitmap* s2, AlphaBitmap* s3, AlphaBitmap* s4, int a, int b, int c)
    : cellWidth(s1 ? s1->Hei(0) : 0),
      cellHeight(s1 ? s1->Hei(0) : 0),
      optionImage(a),
      further{b, c},
      strips{s1, s2, s3, s4, nullptr} {}

BunchaBtn::~BunchaBtn() {
    // The set owns its strips, so each must come from new and appear only once. Buttons given them
    // through Set hold the same pointers and must not use them after this.
    for (AlphaBitmap*& s : strips) {
        delete s;
        s = nullptr;
    }
}

void BunchaBtn::Set(Butt* button, int index, int option) {
    if (!button) return;
    // The short form applies only when none of the extra strips or images was given; option is
    // then ignored. In the long form a negative option selects the set's own optionImage.
    if (!strips[1] && !strips[2] && optionImage < 0 && further[0] < 0 && further[1] < 0)
        button->SetAlphaImage(strips[0], strips[3], index, cellWidth, cellHeight, strips[4]);
    else
        button->SetAlphaImage(strips[0], strips[1], strips[2], strips[3], index, cellWidth, cellHeight,
                              option < 0 ? optionImage : option, further[0], further[1]);
}

void BunchaBtn::AddDouble(const uint8_t* d1, size_t n1, const uint8_t* d2, size_t n2, const uint8_t* d3,
                          size_t n3, const uint8_t* d4, size_t n4) {
    const uint8_t* d[4] = {d1, d2, d3, d4};
    const size_t n[4] = {n1, n2, n3, n4};
    // Covers the first four strips only, skipping those without a strip or data. A strip whose
    // data is refused keeps what it had, and the others are still handled.
    for (int i = 0; i < 4; i++)
        if (strips[i] && d[i]) strips[i]->AddDouble(d[i], n[i], 255);
}
