/*
 * Supplies the default behaviour of dialogs and the helpers that work on their controls, on top of
 * the window records and SendMessage. DefDlgProc lets the dialog's own procedure answer first,
 * then handles focus, closing and keyboard navigation. The focused control and the dialog's end
 * state live in the MyDialogInfo of the window record, which DefDlgProc and EndDialog share. Text
 * and list helpers turn an id into a window through GetDlgItem, which needs a host, and then ask
 * the control by message. Modal loops, message boxes and file choosers are left to the host.
 */
#include "engine/platform/window_dialog.h"

#include <climits>
#include <cstdlib>
#include <new>

#include "engine/platform/window.h"
#include "engine/platform/window_gdi.h"
#include "engine/platform/window_host.h"

namespace {

// Dialog base units; the engine sets them at start.
int gBaseX = 8;
// Horizontal dialog units are quarters of gBaseX and vertical ones are eighths of gBaseY.
int gBaseY = 15;

// The sum of the Win32 flag values 1 + 2 + 4 + 16 + 128.
constexpr UINT kHideFlags = 151;  // no size, move, z-order or activation; hide

bool IsEditLike(HWND w) { return (SendMessage(w, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) != 0; }

// Moves the focus inside a dialog: an edit control losing it drops its
// selection, one gaining it gets all its text selected.
void MoveDialogFocus(HWND control) {
    // Read before SetFocus, since afterwards the old control could no longer be asked for.
    HWND old = GetFocus();
    if (old && old != control && IsEditLike(old)) SendMessage(old, EM_SETSEL, static_cast<WPARAM>(-1), 0);
    SetFocus(control);
    if (control && IsEditLike(control)) SendMessage(control, EM_SETSEL, 0, -1);
}

// Keeps the earlier remembered control when the focus is already outside the dialog or on the
// dialog itself, since IsChild counts neither.
void RememberFocus(HWND dialog) {
    HWND f = GetFocus();
    if (dialog->dialog && f && IsChild(dialog, f)) dialog->dialog->focus = f;
}

// Looks at the window's own bits only; a hidden parent is dealt with in CollectControls.
bool Shown(HWND c) { return (c->style & WS_VISIBLE) && !(c->style & WS_DISABLED); }

bool IsTabStop(HWND c) { return Shown(c) && (c->style & WS_TABSTOP); }

// A window that holds controls of its own is walked through, not stopped at.
bool HoldsControls(HWND c) {
    return c->child && ((c->exStyle & WS_EX_CONTROLPARENT) || (c->style & DS_CONTROL));
}

// Lists controls depth first in sibling order, which is the tab order. A hidden or disabled
// container is skipped with all it holds, but a hidden single control is still listed, so a search
// can start from it; IsTabStop filters it out later.
void CollectControls(HWND parent, Tab<HWND>& out, int depth) {
    if (depth > 64) return;  // deeper nesting is a linked cycle, not a dialog
    for (HWND c = parent->child; c; c = c->sibling) {
        if (HoldsControls(c)) {
            if (Shown(c)) CollectControls(c, out, depth + 1);
        } else {
            out.Append(c);
        }
    }
}

int IndexOf(const Tab<HWND>& list, HWND w) {
    for (int i = 0; i < list.Count(); i++)
        if (list[i] == w) return i;
    return -1;
}

// An id of 0 or less means that w is the control itself.
HWND ResolveControl(HWND w, int id) { return id > 0 ? GetDlgItem(w, id) : w; }

// Reads a text of known length through a message into out; len < 0 clears.
int ReadText(HWND w, UINT message, WPARAM p1, LRESULT len, bool sizeInP1, RString& out) {
    if (len < 0 || len > INT_MAX - 16) {
        out.Clear();
        return -1;
    }
    // A length of 5 gives 16 bytes, so there is room for the NUL and some slack. The limit above
    // keeps the size within an int.
    size_t size = static_cast<size_t>(len) + 11;
    // Zeroed memory makes the result an empty text when the control writes nothing.
    char* buf = static_cast<char*>(std::calloc(size, 1));
    if (!buf) {
        out.Clear();
        return -1;
    }
    // WM_GETTEXT takes the buffer size in its first parameter. The list messages need the item
    // index there, so the control is not told the size and the buffer relies on the length asked
    // for beforehand.
    SendMessage(w, message, sizeInP1 ? static_cast<WPARAM>(size) : p1, reinterpret_cast<LPARAM>(buf));
    buf[size - 1] = 0;
    out = buf;
    std::free(buf);
    return out.Len();
}

}  // namespace

LRESULT DefDlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2) {
    if (!IsWindow(w)) return 0;
    // The lookup gives 0 for a window without room for the procedure, and the defaults then apply.
    // A nonzero answer from the procedure ends the handling.
    if (auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtr(w, DWLP_DLGPROC))) {
        if (INT_PTR answer = proc(w, message, p1, p2)) return answer;
    }
    switch (message) {
        case WM_CREATE:
            // Keeps a record that is already there, for instance one made by an early EndDialog,
            // so its result is not lost.
            if (!w->dialog) w->dialog = new (std::nothrow) MyDialogInfo{nullptr, 0, 0};
            return 0;
        case WM_DESTROY:
            delete w->dialog;
            // Cleared so that DeleteMacWindowStruct does not free the record a second time.
            w->dialog = nullptr;
            return 0;
        case WM_ACTIVATE:
            // Losing activation saves the focused control; gaining it falls through to put the
            // focus back there.
            if (LOWORD(p1) == WA_INACTIVE) {
                RememberFocus(w);
                return 0;
            }
            [[fallthrough]];
        case WM_SETFOCUS:
            // Leaves the focus alone in a minimised or ended dialog, and when the remembered
            // control is gone.
            if (!IsIconic(w) && w->dialog && !w->dialog->ended && IsWindow(w->dialog->focus))
                MoveDialogFocus(w->dialog->focus);
            return 0;
        case WM_SHOWWINDOW:
            // Showing takes the ordinary default; hiding falls through to save the focus.
            if (p1) return DefWindowProc(w, message, p1, p2);
            [[fallthrough]];
        case WM_KILLFOCUS:
            RememberFocus(w);
            return 0;
        case WM_CLOSE:
            // Closing is turned into a press of Cancel, so the dialog procedure decides whether
            // the dialog ends.
            PostMessage(w, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0),
                        reinterpret_cast<LPARAM>(GetDlgItem(w, IDCANCEL)));
            return 0;
        case WM_NEXTDLGCTL: {
            // With p2 nonzero p1 is the window to focus; otherwise p1 gives the direction, nonzero
            // meaning backwards.
            HWND next = p2 ? reinterpret_cast<HWND>(p1) : GetNextDlgTabItem(w, GetFocus(), p1 != 0);
            if (IsWindow(next)) MoveDialogFocus(next);
            return 0;
        }
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(GetStockObject(DEFAULT_GUI_FONT));
        case DM_GETDEFID:
            // Only direct children are searched, and the first default button wins.
            for (HWND c = w->child; c; c = c->sibling)
                if (c->className.ICmp("BUTTON") == 0 && (c->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
                    return DC_HASDEFID + LOWORD(static_cast<uintptr_t>(c->controlId));
            return 0;
        default:
            return DefWindowProc(w, message, p1, p2);
    }
}

// Records the result but does not delete the window. If the dialog has no record yet, one is made
// to hold it.
BOOL EndDialog(HWND w, INT_PTR result) {
    if (!IsWindow(w)) return 0;
    if (!w->dialog) w->dialog = new (std::nothrow) MyDialogInfo{nullptr, 0, 0};
    if (w->dialog) {
        // Set before the focus moves, so that a WM_SETFOCUS reaching DefDlgProc does not send the
        // focus back to the remembered control.
        w->dialog->ended = 1;
        w->dialog->result = result;
    }
    if (IsChild(w, GetFocus())) SetFocus(w);
    SetWindowPos(w, nullptr, 0, 0, 0, 0, kHideFlags);
    return 1;
}

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
    if (!IsWindow(dialog)) return nullptr;
    Tab<HWND> list;
    CollectControls(dialog, list, 0);
    int n = list.Count();
    int start = IndexOf(list, control);
    // Without a known start the search begins at the first control, or at the last when going
    // backwards. Otherwise it wraps round: of 4 controls, one step back from index 0 gives (-1 % 4
    // + 4) % 4 = 3. The last step returns to the start, so a lone tab stop finds itself.
    for (int k = 1; k <= n; k++) {
        int i;
        if (start < 0)
            i = previous ? n - k : k - 1;
        else
            i = ((start + (previous ? -k : k)) % n + n) % n;
        if (IsTabStop(list[i])) return list[i];
    }
    return nullptr;
}

// A group runs from a sibling with WS_GROUP up to the next one that has it. With that style at
// indices 0 and 3 of five siblings, index 4 belongs to the group 3 to 4, and the next item after
// it wraps to index 3. If no other member is visible and enabled, the control itself is returned.
HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
    if (!IsWindow(dialog)) return nullptr;
    if (!IsWindow(control)) control = dialog->child;
    if (!control) return nullptr;
    // The siblings come from the control's real parent, which may be a panel inside the dialog.
    HWND parent = GetParent(control);
    if (!parent) return control;
    Tab<HWND> siblings;
    for (HWND c = parent->child; c; c = c->sibling) siblings.Append(c);
    int at = IndexOf(siblings, control);
    if (at < 0) return control;
    int first = at;
    while (first > 0 && !(siblings[first]->style & WS_GROUP)) first--;
    int end = first + 1;
    while (end < siblings.Count() && !(siblings[end]->style & WS_GROUP)) end++;
    int size = end - first;
    for (int k = 1; k < size; k++) {
        int off = ((at - first + (previous ? -k : k)) % size + size) % size;
        HWND c = siblings[first + off];
        if (Shown(c)) return c;
    }
    return control;
}

HWND LiveWindow() {
    HWND main = IsWindow(hMainWindow) ? hMainWindow : nullptr;
    if (HWND active = GetActiveWindow()) {
        // An enabled main window is not blocked by the active one, so a window it owns directly
        // gives way to it. If main is disabled, the active window is the answer.
        if (active != main && main && IsWindowEnabled(main))
            return GetWindow(active, GW_OWNER) == main ? main : active;
        return active;
    }
    if (!main) return nullptr;
    HWND found = nullptr;
    int guard = 0;
    for (HWND w = main; w && guard < 100000; w = GetWindow(w, GW_HWNDPREV), guard++) {
        if (!IsWindowEnabled(w)) continue;
        for (HWND o = w; o; o = GetWindow(o, GW_OWNER))
            if (o == main) {
                found = w;
                break;
            }
    }
    // The main window is the answer even when it is disabled and nothing else was found.
    return found ? found : main;
}

void SetDialogBaseUnits(int x, int y) {
    gBaseX = x;
    gBaseY = y;
}

LONG GetDialogBaseUnits() {
    // With the starting units 8 and 15 this is 15 * 65536 + 8 = 983048.
    return static_cast<LONG>((static_cast<uint32_t>(gBaseY) << 16) | (gBaseX & 0xFFFF));
}

BOOL MapDialogRect(HWND, RECT* r) {
    if (!r) return 0;
    // The product is formed in 64 bits so that large coordinates do not overflow, and the division
    // drops the fraction. With units 8 and 15, x 50 becomes 100 and y 14 becomes 210 / 8 = 26.
    r->left = static_cast<LONG>(static_cast<int64_t>(r->left) * gBaseX / 4);
    r->right = static_cast<LONG>(static_cast<int64_t>(r->right) * gBaseX / 4);
    r->top = static_cast<LONG>(static_cast<int64_t>(r->top) * gBaseY / 8);
    r->bottom = static_cast<LONG>(static_cast<int64_t>(r->bottom) * gBaseY / 8);
    return 1;
}

HWND GetDlgItem(HWND dialog, int id) { return windowHost ? windowHost->GetDlgItem(dialog, id) : nullptr; }

BOOL SetDlgItemText(HWND dialog, int id, const char* text) {
    return SetWindowText(GetDlgItem(dialog, id), text);
}

UINT GetDlgItemText(HWND dialog, int id, char* buffer, int size) {
    return static_cast<UINT>(GetWindowText(GetDlgItem(dialog, id), buffer, size));
}

LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM p1, LPARAM p2) {
    return SendMessage(GetDlgItem(dialog, id), message, p1, p2);
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    return static_cast<UINT>(SendDlgItemMessage(dialog, id, BM_GETCHECK, 0, 0));
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND item = GetDlgItem(dialog, id);
    SendMessage(item, BM_SETCHECK, check, 0);
    // Tells whether the control exists, not whether its state changed.
    return IsWindow(item);
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int checked) {
    // Sets each button in the range: for ids 10 to 12 with 11 checked they get 0, 1, 0. An id
    // outside the range clears them all.
    for (int id = first; id <= last; id++) CheckDlgButton(dialog, id, id == checked ? 1 : 0);
    return first <= last ? 1 : 0;
}

int GetWindowRString(HWND w, int id, RString& out) {
    w = ResolveControl(w, id);
    if (!IsWindow(w)) {
        out.Clear();
        return 0;
    }
    LRESULT len = SendMessage(w, WM_GETTEXTLENGTH, 0, 0);
    int n = ReadText(w, WM_GETTEXT, 0, len < 0 ? 0 : len, true, out);
    // A missing window and a failed read both count as an empty text of length 0, where the list
    // readers below return -1.
    return n < 0 ? 0 : n;
}

BOOL SetWindowRString(HWND w, int id, const char* text) { return SetWindowText(ResolveControl(w, id), text); }

int GetListboxRString(HWND w, int id, int index, RString& out) {
    w = ResolveControl(w, id);
    if (!IsWindow(w)) {
        out.Clear();
        return -1;
    }
    // A negative index stands for the current selection, and a negative answer means there is
    // none. An item with an empty text returns 0, so it differs from the failure value -1.
    LRESULT at = index < 0 ? SendMessage(w, LB_GETCURSEL, 0, 0) : index;
    if (at < 0) {
        out.Clear();
        return -1;
    }
    LRESULT len = SendMessage(w, LB_GETTEXTLEN, static_cast<WPARAM>(at), 0);
    return ReadText(w, LB_GETTEXT, static_cast<WPARAM>(at), len, false, out);
}

int AddListboxRString(HWND w, int id, const char* text) {
    return static_cast<int>(
        SendMessage(ResolveControl(w, id), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
}

int GetComboboxRString(HWND w, int id, RString& out) {
    w = ResolveControl(w, id);
    if (!IsWindow(w)) {
        out.Clear();
        return -1;
    }
    LRESULT at = SendMessage(w, CB_GETCURSEL, 0, 0);
    if (at < 0) {
        out.Clear();
        return -1;
    }
    LRESULT len = SendMessage(w, CB_GETLBTEXTLEN, static_cast<WPARAM>(at), 0);
    return ReadText(w, CB_GETLBTEXT, static_cast<WPARAM>(at), len, false, out);
}

int AddComboboxRString(HWND w, int id, const char* text) {
    return static_cast<int>(
        SendMessage(ResolveControl(w, id), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
}

// ---- placeholders ----

int MessageBox(HWND w, const char* text, const char* title, UINT type) {
    return windowHost ? windowHost->MessageBox(w, text, title, type) : 0;
}
INT_PTR DialogBoxParam(HINSTANCE module, const char* tmpl, HWND owner, DLGPROC proc, LPARAM param) {
    // Without a host the answer is -1, the Win32 failure value, which keeps it apart from a dialog
    // that ended with 0.
    return windowHost ? windowHost->DialogBoxParam(module, tmpl, owner, proc, param) : -1;
}
HWND CreateDialogParam(HINSTANCE module, const char* tmpl, HWND owner, DLGPROC proc, LPARAM param) {
    return windowHost ? windowHost->CreateDialogParam(module, tmpl, owner, proc, param) : nullptr;
}
HWND CreateDialogIndirectParam(HINSTANCE, const void*, HWND, DLGPROC, LPARAM) { return nullptr; }
HWND CreateDialogIndirectParamEx(HINSTANCE, const void*, HWND, DLGPROC, LPARAM, void*) { return nullptr; }
BOOL IsAnyMacModalDisplayed() { return 0; }
BOOL ChooseColor(void* choice) { return windowHost ? windowHost->ChooseColor(choice) : 0; }
BOOL GetOpenFileName(void* record) { return windowHost ? windowHost->GetOpenFileName(record) : 0; }
BOOL GetSaveFileName(void* record) { return windowHost ? windowHost->GetSaveFileName(record) : 0; }
void* SHBrowseForFolder(void*) { return nullptr; }
