/*
 * Runs the dialog that edits one prep set's name, description and affects flags. The caller's
 * PrepSetEdit arrives with the init message and is kept in the window's user data, from where
 * later messages fetch it. Init fills the controls from the record; OK reads the name back,
 * refuses an empty or taken one, then stores the description and flags and ends with 1. Cancel
 * ends with 2. PrefDialogFrame gets each message first and may answer it itself.
 */
#include "engine/ui/prep_set_dialogs.h"

#include "engine/platform/placeholders.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/platform/window_gdi.h"
#include "engine/platform/window_geometry.h"
#include "engine/prefs/color_prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/panel_tips.h"

namespace {

constexpr UINT kInitDialog = 272;
constexpr UINT kCtlColorFirst = 307, kCtlColorLast = 312;
constexpr UINT kExclamation = 48;

// Each row pairs a control id with its text, and the zero row closes the table. Ids 2300 to 2305
// are the affects checkboxes, so a change to that range in the header has to be made here too.
const ToolTip kPrepSetTips[] = {
    {kPsName, "The main visible name of the prepset."},
    {kPsDescription,
     "Your description of the prepset, so you can tell them apart. Appears here and as a popup tooltip when "
     "you "
     "hover over the prepset name in the PrepSet Manager."},
    {2300, "Controls on the Rez tab. These affect resulting image resolution--but other tabs can also!"},
    {2301,
     "Controls on the Color tab: color map file, high/mid/low (gamma) levels, hue, saturation, exposure."},
    {2302, "Controls on the Filtering tab: blur, hipass, luma and chroma blur, denoising."},
    {2303, "Controls on the Lens, Adv.Lens, and Cropping tabs. Can affect resulting image resolution."},
    {2304, "Controls on the Stabilize, Adjust, and Output tabs. Can affect resulting image resolution."},
    {2305, "Controls on the ROI tab."},
    {kPsNone,
     "Clear all the checkboxes about affected subsystems, the prepset affects nothing --- helpful if it only "
     "affects one or two subsystems."},
    {kPsAll, "Turn on all the checkboxes, the prepset affects everything."},
    {0, nullptr},
};

// The control's rectangle in its dialog's client coordinates.
RECT ClientRectOf(HWND dialog, HWND control) {
    // GetWindowRect answers in screen coordinates, but MoveWindow places a child in its parent's
    // client coordinates.
    RECT r{};
    GetWindowRect(control, &r);
    ScreenToClient(dialog, &r);
    return r;
}

void MoveTo(HWND control, const RECT& r) {
    MoveWindow(control, r.left, r.top, r.right - r.left, r.bottom - r.top, 1);
}

// The pointer at the field's bottom-right corner, the focus in it.
void FocusField(HWND w, int id) {
    HWND edit = GetDlgItem(w, id);
    RECT r;
    if (edit && GetWindowRect(edit, &r)) SetCursorPos(r.right, r.bottom);
    SetFocus(edit);
}

// Another stored prep set of the shot with exactly this name.
bool NameTaken(const PrepSetEdit& e) {
    if (!e.engine) return false;
    RString other;
    for (int set = 0; set < e.engine->NPrepSet(); set++) {
        // The set being edited may keep its own name, and sets of other shots may share one. An
        // ownIndex of -1 matches no index, so nothing of this shot is skipped then.
        if (set == e.ownIndex || e.engine->GetPrepSetShot(set) != e.shot) continue;
        e.engine->GetPrepSetName(set, other);
        if (other.Cmp(e.name) == 0) return true;
    }
    return false;
}

}  // namespace

INT_PTR PSAffectsDlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2) {
    INT_PTR framed = 0;
    if (PrefDialogFrame(w, message, p1, kCtlColorFirst, kCtlColorLast, &framed)) return framed;
    // Null until the init message has stored the record: Windows sends a dialog some messages
    // before that one.
    auto* e = reinterpret_cast<PrepSetEdit*>(GetWindowLongPtr(w, GWLP_USERDATA));
    switch (message) {
        case kInitDialog: {
            SetWindowLongPtr(w, GWLP_USERDATA, p2);
            e = reinterpret_cast<PrepSetEdit*>(p2);
            AdjustNewDialog(w, kPrepSetDialogTemplate);
            HWND ok = GetDlgItem(w, 1), cancel = GetDlgItem(w, 2);
            if (ok && cancel) {
                // Both rectangles are read before either button moves; otherwise the second move
                // would use a place already changed.
                const RECT okRect = ClientRectOf(w, ok), cancelRect = ClientRectOf(w, cancel);
                MoveTo(ok, cancelRect);
                MoveTo(cancel, okRect);
            }
            if (e) {
                SetDlgItemText(w, kPsName, e->name);
                SetDlgItemText(w, kPsDescription, e->description);
                // Bit 0 belongs to id 2300, so affects 0x05 checks 2300 and 2302.
                for (int id = kPsAffectsFirst; id <= kPsAffectsLast; id++)
                    CheckDlgButton(w, id, (e->affects >> (id - kPsAffectsFirst)) & 1);
                if (e->engine) e->tipsWindow = e->engine->PanelTips(kPrepSetTips, w, 0);
            }
            FocusField(w, kPsName);
            GossipToListeners(w, kPrepSetDialogTemplate, 4);
            // With 0 the dialog manager leaves the focus where FocusField put it; 1 would make it
            // set the focus itself.
            return 0;
        }
        case WM_COMMAND: {
            GossipToListeners(w, static_cast<unsigned long>(p1), 1);
            switch (LOWORD(p1)) {
                case 1: {
                    if (!e) {
                        EndDialog(w, 2);
                        break;
                    }
                    GetWindowRString(w, kPsName, e->name);
                    if (e->name.Len() == 0) {
                        MessageBox(w, "Please enter a prepset name.", "Corvex", kExclamation);
                        break;
                    }
                    if (NameTaken(*e)) {
                        MessageBox(w, "Name already exists, please enter a unique prepset name.", "Corvex",
                                   kExclamation);
                        break;
                    }
                    GetWindowRString(w, kPsDescription, e->description);
                    e->description.FixCRLF();
                    // The six bits are cleared first so that unchecked boxes drop out while higher
                    // bits survive: 0x145 with just 2301 checked becomes 0x140, then 0x142.
                    e->affects &= ~kPsAffectsMask;
                    for (int id = kPsAffectsFirst; id <= kPsAffectsLast; id++)
                        if (IsDlgButtonChecked(w, id) == 1) e->affects |= 1 << (id - kPsAffectsFirst);
                    EndDialog(w, 1);
                    break;
                }
                case 2:
                    EndDialog(w, 2);
                    break;
                case kPsAll:
                case kPsNone:
                    // Just the checkboxes change here; the record's flags follow on OK.
                    for (int id = kPsAffectsFirst; id <= kPsAffectsLast; id++)
                        CheckDlgButton(w, id, LOWORD(p1) == kPsAll ? 1 : 0);
                    break;
                default:
                    break;
            }
            // EndDialog only marks the dialog for closing, so the window still exists here. A
            // refused OK comes through here as well, which keeps the notices 1 and 2 paired.
            GossipToListeners(w, static_cast<unsigned long>(p1), 2);
            return 0;
        }
        case WM_DESTROY:
            GossipToListeners(w, kPrepSetDialogTemplate, 5);
            if (e) {
                if (e->tipsWindow) DestroyWindow(e->tipsWindow);
                e->tipsWindow = nullptr;
            }
            return 0;
        default:
            return 0;
    }
}
