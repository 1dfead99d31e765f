/*
 * Attaches tool tips to a panel's controls from a table, looking each control up by its id and
 * handing the text to SetMyTips. For button-like classes the text is extended with the keys bound
 * to the same id, gathered by asking AddShortcut about one key context after another. A single tip
 * can also be replaced later by panel number and control id.
 */
#include "engine/ui/panel_tips.h"

#include "engine/platform/placeholders.h"
#include "engine/platform/rstring.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kPanels = 16;

bool IsClass(const RString& cls, const char* name) { return cls.Cmp(name) == 0; }

// "  [name]" (with a prefix for a view's context) when the command has a key there.
void AddShortcut(int id, int context, const char* prefix, RString& suffix) {
    RString name;
    // A command with no key in this context leaves suffix as it is, so repeated calls build a list
    // such as "  [F2]  [Cam: F3]".
    if (!KeyNameForID(id, context, name)) return;
    suffix.MultiCat("  [", prefix, name, "]");
}

}  // namespace

HWND CvxI::PanelTips(const ToolTip* tips, HWND panel, int withShortcuts) {
    if (!tips) return nullptr;
    // A null panel means the main panel's window.
    HWND dialog = panel ? panel : mainPanelWindow;
    for (const ToolTip* row = tips; row->id != 0; row++) {
        HWND control = GetDlgItem(dialog, static_cast<int>(row->id));
        if (!control) continue;
        // The removal mark is compared as an address and must never be read as text, so it is kept
        // out of the string built next.
        const bool remove = row->text == kToolTipRemove;
        RString text = remove || !row->text ? "" : row->text;
        RString cls;
        GetClassName(control, cls);
        // An edit control's tip belongs to the edit field inside it.
        HWND target = IsClass(cls, "REdit") ? control->child : control;
        if (withShortcuts && (IsClass(cls, "Butt") || IsClass(cls, "Button") || IsClass(cls, "Chekr"))) {
            const int id = static_cast<int>(row->id);
            RString suffix;
            // Only the context of the panel that holds the control is asked; the negative contexts
            // below are asked for every panel.
            for (int i = 0; i < kPanels; i++)
                if (panelWindows[i] && panelWindows[i] == dialog) AddShortcut(id, i, "", suffix);
            AddShortcut(id, -1, "", suffix);
            AddShortcut(id, -2, "Cam: ", suffix);
            AddShortcut(id, -3, "3D: ", suffix);
            AddShortcut(id, -4, "Persp: ", suffix);
            AddShortcut(id, -7, "Phase: ", suffix);
            // Added even to an empty text, so a button without a tip of its own still shows its
            // keys.
            text += suffix;
        }
        // An "REdit" control may have no child yet.
        if (!target) continue;
        if (remove)
            SetMyTips(target, kToolTipRemove, kToolTipRemove);
        else
            SetMyTips(target, text, text);
    }
    return nullptr;
}

// The texts go on as given, with no key names added. A panel number outside 0 to 15 or an unknown
// id does nothing.
void CvxI::ModifyTip(int panel, int id, const char* tip, const char* longTip) {
    if (panel < 0 || panel >= kPanels) return;
    HWND control = GetDlgItem(panelWindows[panel], id);
    if (control) SetMyTips(control, tip, longTip);
}
