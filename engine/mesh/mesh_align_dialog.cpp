/*
 * Edits a shared option word in place while a dialog is up, so the check boxes and radios are only
 * a view of it. A button press changes one bit, then Show settles the bits that depend on each
 * other and redraws the controls from the word. OK therefore has nothing to store, while Cancel
 * and close write the saved word back. Listeners hear of the opening, of a command before and
 * after it is handled, and of the destruction.
 */
#include "engine/mesh/mesh_align_dialog.h"

#include "engine/platform/placeholders.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/platform/window_gdi.h"
#include "engine/platform/window_geometry.h"
#include "engine/prefs/color_prefs.h"
#include "engine/prefs/remembered_settings.h"

namespace {

constexpr int kTemplate = 207;
constexpr UINT kInitDialog = 0x0110;
constexpr UINT kCtlColorFirst = 0x0132;  // message boxes
constexpr UINT kCtlColorLast = 0x0138;   // static controls
constexpr int kRadioClear = 2048, kRadioSet = 2049, kUniform = 2050, kPerAxis = 2051, kBurn = 2052;

// Only one dialog of this kind is open at a time (it is modal).
int savedFlags = 1;

// The bit is dropped from the word itself, not just from the screen: with 3, clearing flag 1
// leaves 2 and then 0 here, and setting flag 1 again gives 1, not 3.
void Show(HWND w) {
    int& f = allglobal.meshAlignFlags;
    // Per-axis refinement needs the uniform scale and excludes the radio's set state.
    if (!(f & 1) || (f & 8)) f &= ~2;
    CheckDlgButton(w, kUniform, (f & 1) ? 1 : 0);
    CheckDlgButton(w, kPerAxis, (f & 2) ? 1 : 0);
    CheckDlgButton(w, kBurn, (f & 4) ? 1 : 0);
    CheckDlgButton(w, kRadioSet, (f & 8) ? 1 : 0);
    CheckDlgButton(w, kRadioClear, (f & 8) ? 0 : 1);
}

}  // namespace

INT_PTR MeshAlignUIDlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2) {
    int& f = allglobal.meshAlignFlags;
    if (message == kInitDialog) {
        SetWindowLongPtr(w, GWLP_USERDATA, p2);
        AdjustNewDialog(w, kTemplate);
        Show(w);
        // Taken after Show, so a word that came in as 11 is saved as 9 and Cancel restores that
        // settled value.
        savedFlags = f;
        GossipToListeners(w, kTemplate, 4);
        return 1;
    }
    INT_PTR framed = 0;
    if (PrefDialogFrame(w, message, p1, kCtlColorFirst, kCtlColorLast, &framed)) return framed;
    switch (message) {
        case WM_COMMAND: {
            GossipToListeners(w, static_cast<unsigned long>(p1), 1);
            switch (LOWORD(p1)) {
                case 1:
                    EndDialog(w, 1);
                    break;
                case 2:
                    f = savedFlags;
                    EndDialog(w, 0);
                    break;
                case kRadioClear:
                    f &= ~8;
                    Show(w);
                    break;
                case kRadioSet:
                    f |= 8;
                    Show(w);
                    break;
                case kUniform:
                    f ^= 1;
                    Show(w);
                    break;
                case kPerAxis:
                    f ^= 2;
                    Show(w);
                    break;
                case kBurn:
                    f ^= 4;
                    Show(w);
                    break;
                default:
                    break;
            }
            // EndDialog only marks the dialog for closing; the window lasts until this procedure
            // returns, so w can still be passed on here after OK or Cancel.
            GossipToListeners(w, static_cast<unsigned long>(p1), 2);
            return 0;
        }
        case WM_CLOSE:
            f = savedFlags;
            EndDialog(w, 0);
            return 1;
        case WM_DESTROY:
            GossipToListeners(w, kTemplate, 5);
            return 0;
        default:
            return 0;
    }
}
