/*
 * Runs two modal dialogs, a message box with up to three buttons and a one-line name prompt. Each
 * wrapper passes its data to its dialog procedure through the init message. The box's procedure
 * gives the template's buttons the answer ids, so the id of the clicked button becomes the return
 * value. The box's last position stays in file-wide variables and places the next box. The prompt
 * writes to the caller's string only on OK.
 */
#include "engine/ui/message_box.h"

#include <cstdint>

#include "engine/platform/placeholders.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/platform/window_gdi.h"
#include "engine/platform/window_geometry.h"
#include "engine/platform/window_misc.h"
#include "engine/prefs/color_prefs.h"

namespace {

constexpr UINT kInitDialog = 0x0110;
constexpr UINT kCtlColorFirst = 307, kCtlColorLast = 312;
constexpr UINT kSetSelection = 177;
constexpr int kHide = 0;

struct BoxRecord {
    const char* caption;
    const char* text;
    int32_t type;
    HWND owner;  // centred on when the box has no parent
};

// Screen coordinates shared by all boxes. A zero in either one makes PlaceBox centre the next box.
int boxLeft = 0, boxTop = 0;

void Relabel(HWND button, const char* label, int id) {
    SetWindowText(button, label);
    SetWindowLong(button, GWL_ID, id);
}

// When the rectangle cannot be read, the earlier place stays.
void RememberPlace(HWND w) {
    RECT r;
    if (!GetWindowRect(w, &r)) return;
    boxLeft = r.left;
    boxTop = r.top;
}

void PlaceBox(HWND w, const BoxRecord& box) {
    RECT r;
    if (!GetWindowRect(w, &r)) return;
    const int width = r.right - r.left, height = r.bottom - r.top;
    if (boxLeft != 0 && boxTop != 0) {
        MoveWindow(w, boxLeft, boxTop, width, height, 1);
        return;
    }
    HWND parent = GetParent(w);
    // A box without a parent is centred on the owner from its record, or on the desktop when that
    // is null too.
    if (!parent) parent = box.owner ? box.owner : GetDesktopWindow();
    RECT p;
    if (!GetWindowRect(parent, &p)) return;
    // For a parent from 100 to 900 and a box 300 wide, left is 500 - 150 = 350.
    const int left = (p.left + p.right) / 2 - width / 2, top = (p.top + p.bottom) / 2 - height / 2;
    MoveWindow(w, left, top, width, height, 1);
    boxLeft = left;
    boxTop = top;
}

void InitBox(HWND w, BoxRecord* box) {
    SetWindowLongPtr(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(box));
    AdjustNewDialog(w, kMessageBoxTemplate);
    SetWindowText(w, box->caption ? box->caption : "");
    SetDlgItemText(w, kMessageBoxText, box->text ? box->text : "");
    // The three slots by their template ids, fetched before any is renumbered.
    HWND first = GetDlgItem(w, 2), second = GetDlgItem(w, 7), third = GetDlgItem(w, 6);
    // The low four bits hold the button set: type 0x31 gives set 1, OK and Cancel.
    int set = box->type & 0x0F;
    // Any other set would show one button that cannot end the box.
    if (set != 1 && set != 3 && set != 4) set = 0;
    switch (set) {
        case 0:
            Relabel(first, "OK", 1);
            ShowWindow(second, kHide);
            ShowWindow(third, kHide);
            SetFocus(first);
            break;
        case 1:
            Relabel(first, "OK", 1);
            Relabel(second, "Cancel", 2);
            ShowWindow(third, kHide);
            SetFocus(first);
            break;
        case 3:
            Relabel(first, "Yes", 6);
            Relabel(second, "No", 7);
            Relabel(third, "Cancel", 2);
            break;
        default:
            Relabel(first, "Yes", 6);
            Relabel(second, "No", 7);
            ShowWindow(third, kHide);
            break;
    }
    PlaceBox(w, *box);
    // The mask leaves out bit 0x20, so 0x10 and 0x30 both compare equal to 0x10 and beep, while
    // 0x20 and 0x40 do not.
    if ((box->type & 0xD0) == 0x10) MessageBeep(0xFFFFFFFFu);
    GossipToListeners(w, kMessageBoxTemplate, 4);
}

}  // namespace

void MessageBoxPosition(int* left, int* top) {
    if (left) *left = boxLeft;
    if (top) *top = boxTop;
}

void SetMessageBoxPosition(int left, int top) {
    boxLeft = left;
    boxTop = top;
}

INT_PTR MyMessageBoxDlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2) {
    INT_PTR framed = 0;
    // The preference frame sees each message first, and one it handles goes no further.
    if (PrefDialogFrame(w, message, p1, kCtlColorFirst, kCtlColorLast, &framed)) return framed;
    switch (message) {
        case kInitDialog:
            InitBox(w, reinterpret_cast<BoxRecord*>(p2));
            return 0;
        case WM_COMMAND: {
            GossipToListeners(w, static_cast<unsigned long>(p1), 1);
            const int id = LOWORD(p1);
            // Only the four answer ids end the box. Other commands are just reported to the
            // listeners.
            if (id == 1 || id == 2 || id == 6 || id == 7) {
                // The box cannot move between its end and its destruction.
                RememberPlace(w);
                EndDialog(w, id);
            }
            GossipToListeners(w, static_cast<unsigned long>(p1), 2);
            return 1;
        }
        case WM_CLOSE:
            // Closing counts as Cancel, so it works only when a button carries id 2. With OK alone
            // or Yes and No, the request is swallowed and the box stays open.
            if (GetDlgItem(w, 2)) {
                RememberPlace(w);
                EndDialog(w, 2);
            }
            return 1;
        case WM_DESTROY:
            RememberPlace(w);
            GossipToListeners(w, kMessageBoxTemplate, 5);
            return 0;
        default:
            return 0;
    }
}

int MyMessageBox(HWND owner, const char* text, const char* caption, int type) {
    // The record lives on this stack frame while the dialog points to it, which holds because the
    // call returns only after the modal dialog has ended.
    BoxRecord box{caption, text, type, owner};
    const INT_PTR answer =
        DialogBoxParam(nullptr, reinterpret_cast<const char*>(uintptr_t(kMessageBoxTemplate)), owner,
                       MyMessageBoxDlgProc, reinterpret_cast<LPARAM>(&box));
    return static_cast<int>(answer);
}

INT_PTR SimpleNameDlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2) {
    INT_PTR framed = 0;
    if (PrefDialogFrame(w, message, p1, kCtlColorFirst, kCtlColorLast, &framed)) return framed;
    switch (message) {
        case kInitDialog: {
            // Keeps the pointer to the caller's string for the OK branch.
            SetWindowLongPtr(w, GWLP_USERDATA, p2);
            AdjustNewDialog(w, kSimpleNameTemplate);
            RECT main, self;
            // Centred on the main window. If either rectangle cannot be read, the dialog stays
            // where the template put it.
            if (GetWindowRect(hMainWindow, &main) && GetWindowRect(w, &self)) {
                const int width = self.right - self.left, height = self.bottom - self.top;
                MoveWindow(w, main.left + ((main.right - main.left) - width) / 2,
                           main.top + ((main.bottom - main.top) - height) / 2, width, height, 1);
            }
            SetWindowText(w, "Set Name");
            const RString* name = reinterpret_cast<const RString*>(p2);
            SetDlgItemText(w, kSimpleNameEdit, name ? static_cast<const char*>(*name) : "");
            HWND edit = GetDlgItem(w, kSimpleNameEdit);
            SetFocus(edit);
            // The range 0 to -1 selects the whole text, so typing replaces the old name.
            SendMessage(edit, kSetSelection, 0, -1);
            GossipToListeners(w, kSimpleNameTemplate, 4);
            return 0;
        }
        case WM_COMMAND: {
            GossipToListeners(w, static_cast<unsigned long>(p1), 1);
            const int id = LOWORD(p1);
            if (id == 1) {
                // The text is fetched while the edit control still exists, before the dialog is
                // ended.
                auto* name = reinterpret_cast<RString*>(GetWindowLongPtr(w, GWLP_USERDATA));
                if (name) GetWindowRString(w, kSimpleNameEdit, *name);
                EndDialog(w, 1);
            } else if (id == 2) {
                EndDialog(w, 2);
            }
            GossipToListeners(w, static_cast<unsigned long>(p1), 2);
            return 1;
        }
        case WM_DESTROY:
            GossipToListeners(w, kSimpleNameTemplate, 5);
            return 0;
        default:
            return 0;
    }
}

int GetSimpleName(HWND owner, RString& name) {
    const INT_PTR answer =
        DialogBoxParam(nullptr, reinterpret_cast<const char*>(uintptr_t(kSimpleNameTemplate)), owner,
                       SimpleNameDlgProc, reinterpret_cast<LPARAM>(&name));
    return static_cast<int>(answer);
}
