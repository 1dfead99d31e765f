/*
 * Runs the dialog in which a user tunes a Cleanup's settings, sees what an examination finds and
 * applies the fixes. LaunchCleanup opens it modal or floating as cleanupPanelState says, and
 * CleanupDlgProc passes the window's messages to the Cleanup held in its user data. Update is the
 * common refresh: it cancels the open transaction, begins another, examines, then lays preview and
 * selection on top, so they stay provisional until Apply or Select accepts a transaction of its
 * own. A change of mode ends the window but keeps the Cleanup, and a launch command reopens it.
 * Control states are read back from cleanupPanelView, not from the window.
 */
#include "engine/trackers/cleanup_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/autotrack/screen_checker.h"
#include "engine/platform/placeholders.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/platform/window_gdi.h"
#include "engine/platform/window_geometry.h"
#include "engine/platform/window_misc.h"
#include "engine/prefs/color_prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/cleanup.h"
#include "engine/ui/panel_tips.h"

// Runs from no panel to modal, then through to-floating, floating and to-modal back to modal. The
// two "to" states mean that the window is going away while its Cleanup must survive for the next
// launch.
int cleanupPanelState = kCleanupNoPanel;
// Owning pointer to the same Cleanup the window holds in its user data. Whoever deletes that
// Cleanup must also clear this, or the next fresh launch deletes it a second time.
Cleanup* cleanupPanelKept = nullptr;
CleanupPanelView cleanupPanelView;

// Rows must stand in the order of the control ids, without gaps: SpinIndex finds a row by
// subtracting the first id.
const CleanupSpinnerSpec kCleanupSpinners[kCleanupSpinCount] = {
    {kCleanupThresholdSpin, 0, 0, 100, 0.05},  {kCleanupErrorLimitSpin, 0, 0, 100, 0.002},
    {kCleanupFarShiftSpin, 0, 0, 1000, 0.05},  {kCleanupBadFractionSpin, 0, 0, 100, 1},
    {kCleanupMinFramesSpin, 1, 0, 1000, 1},    {kCleanupFrameSpin, 1, 0, 1e9, 1},
};

namespace {

constexpr int kPrefPanelBack = 88;
constexpr int kPrefPanelText = 89;
constexpr UINT kWarningBox = 0x30;
constexpr UINT kCtlColorEdit = 0x0133;
constexpr UINT kCtlColorButton = 0x0135;
constexpr UINT kCtlColorDialog = 0x0136;
constexpr UINT kCtlColorStatic = 0x0138;

constexpr const char* kTitle = "Tracker Cleanup";
constexpr const char* kUnsolvedTitle = " (UNSOLVED, parameter setting only)";
constexpr const char* kMustBeSolved =
    "Current camera/object must already be solved to do any real tracker cleanup.";
constexpr const char* kMessageCaption = "Corvex: Tracker Cleanup";
constexpr const char* kApplyUndo = "Apply fixes";
constexpr const char* kSelectUndo = "Cleanup--select trackers";
constexpr const char* kSaveUndo = "Cleanup--save scene settings";

// InitPanel hands this table over without a count; the zero row closes it and has to stay last.
const PanelTip kCleanupTips[] = {
    {kCleanupApply, "Apply the checked fixes to the current camera or object and close"},
    {kCleanupSelect, "Keep the shown trackers selected and the settings stored, fix nothing, and close"},
    {kCleanupScopeAll, "Examine every tracker that is not zero-weighted"},
    {kCleanupScopeAuto, "Examine only the automatic trackers (not golden)"},
    {kCleanupScopeSelected, "Examine only the selected trackers"},
    {kCleanupBadFramesBox, "Fix the frames whose error exceeds the threshold"},
    {kCleanupFarishBox, "Handle the trackers with too little perspective shift"},
    {kCleanupShortBox, "Delete the trackers with too few good frames"},
    {kCleanupHighErrorBox, "Delete the trackers with too many bad frames or too large an error"},
    {kCleanupUnsolvedBox, "Delete the unsolved trackers and those never in front of the camera"},
    {kCleanupClearBlipsBox, "Clear the shot's blips"},
    {kCleanupFarDelete, "Delete the far-ish trackers"},
    {kCleanupFarMakeFar, "Make the far-ish trackers far"},
    {kCleanupBadDisable, "Fix a bad frame by disabling the tracker there"},
    {kCleanupBadClear, "Fix a bad frame by clearing the tracked position"},
    {kCleanupPercentMode, "The threshold is the percentage of frames that are bad"},
    {kCleanupHpixMode, "The threshold is an error in horizontal pixels"},
    {kCleanupPreviewBox, "Show the bad frames cleared in the curve views"},
    {kCleanupShowBadFrames, "Select and flash the trackers with bad frames"},
    {kCleanupShowFarish, "Select and flash the far-ish trackers"},
    {kCleanupShowShort, "Select and flash the short-lived trackers"},
    {kCleanupShowHighError, "Select and flash the high-error trackers"},
    {kCleanupShowUnsolved, "Select and flash the unsolved and behind trackers"},
    {kCleanupUnlock, "Unlock the panel to work in the main window meanwhile"},
    {kCleanupReset, "Restore the factory settings"},
    {kCleanupLoadPrefs, "Restore the settings from the preferences"},
    {kCleanupSavePrefs, "Save the settings as the future preferences"},
    {kCleanupThresholdSpin, "Bad-frame threshold: hpix, or percentage of bad frames"},
    {kCleanupErrorLimitSpin, "A tracker with at least this total error (hpix) is high-error"},
    {kCleanupFarShiftSpin, "A tracker with less perspective shift (hpix) is far-ish"},
    {kCleanupBadFractionSpin, "A tracker with at least this percentage of bad frames is high-error"},
    {kCleanupMinFramesSpin, "A tracker with fewer good frames is short-lived"},
    {kCleanupFrameSpin, "Current frame"},
    {0, nullptr},
};

// Ties a check box to one bit. Which settings word the bit belongs to depends on the table: fixes
// for kCategoryBoxes, showing for kShowBoxes.
struct FixBox {
    int id;
    int32_t bit;
};
// PanelCommand searches this table and the next with a literal length of 6, so a new row needs
// that number changed too.
const FixBox kCategoryBoxes[] = {
    {kCleanupBadFramesBox, kFixBadFrames}, {kCleanupFarishBox, kFixFarish},
    {kCleanupShortBox, kFixShort},         {kCleanupHighErrorBox, kFixHighError},
    {kCleanupUnsolvedBox, kFixUnsolvedBehind}, {kCleanupClearBlipsBox, kFixClearBlips},
};
// The row order is also the order of PanelCommand's result lists; the preview row comes first and
// has no list.
const FixBox kShowBoxes[] = {
    {kCleanupPreviewBox, kShowPreview},     {kCleanupShowBadFrames, kShowBadFrameTrackers},
    {kCleanupShowFarish, kShowFarish},      {kCleanupShowShort, kShowShort},
    {kCleanupShowHighError, kShowHighError}, {kCleanupShowUnsolved, kShowUnsolvedBehind},
};

int32_t WithBit(int32_t word, int32_t bit, bool on) { return on ? (word | bit) : (word & ~bit); }

// Returns a pointer into the table itself, so a caller can get the row number by subtracting the
// table's start; null when the id is not in it.
const FixBox* FindBox(const FixBox* boxes, int n, int id) {
    for (int i = 0; i < n; i++)
        if (boxes[i].id == id) return &boxes[i];
    return nullptr;
}

// Gives -1 for an id that is no spinner; SpinnerChange drops such a notification.
int SpinIndex(int id) {
    const int i = id - kCleanupThresholdSpin;
    return (i >= 0 && i < kCleanupSpinCount) ? i : -1;
}

// The index must be a valid row. Limits apply before rounding: a threshold of 123 becomes 100, and
// a minimum of 7.6 frames becomes 8. The limits of the whole-number rows are whole themselves, so
// rounding cannot leave the range.
double Clamped(int index, double v) {
    const CleanupSpinnerSpec& s = kCleanupSpinners[index];
    v = std::clamp(v, s.minimum, s.maximum);
    return s.whole ? std::round(v) : v;
}

// Each control is shown through the window layer and mirrored in the view.
void ShowText(HWND w, int id, const char* text) {
    SetDlgItemText(w, id, text);
    cleanupPanelView.Text(id) = text;
}

void ShowCheck(HWND w, int id, bool on) {
    CheckDlgButton(w, id, on ? 1 : 0);
    cleanupPanelView.Checked(id) = on ? 1 : 0;
}

void ShowEnabled(HWND w, int id, bool on) {
    EnableWindow(GetDlgItem(w, id), on ? 1 : 0);
    cleanupPanelView.Enabled(id) = on ? 1 : 0;
}

// Takes spinner ids only, since the -1 SpinIndex gives for others would index before the table.
// Unlike the other Show helpers it writes only the view.
void ShowValue(int id, double v) { cleanupPanelView.Value(id) = Clamped(SpinIndex(id), v); }

bool Checked(int id) { return cleanupPanelView.Checked(id) != 0; }

// The result tells how the panel ended: 6 after applying, 7 after selecting or cancelling, 0 for
// the switch to floating. The view holds -1 until then.
void EndPanel(HWND w, int result) {
    EndDialog(w, result);
    cleanupPanelView.endResult = result;
}

// The preview is the one transaction the modal panel holds; with none open
// a cancel would take back edits that are not the panel's.
void CancelPreview(CvxI& app) {
    if (app.transState) app.Cancel();
}

int CountAuto(CvxI& app, Pint o) {
    int n = 0;
    for (int i = 0; i < app.NTracker(o); i++)
        if (!app.TrackerIsGolden(app.Tracker(o, i))) n++;
    return n;
}

Cleanup* CleanupOf(HWND w) {
    // Without a window record the panel's Cleanup is the kept one.
    if (!IsWindow(w)) return cleanupPanelKept;
    return reinterpret_cast<Cleanup*>(GetWindowLongPtr(w, GWLP_USERDATA));
}

// May run with nothing kept, as deleting null does nothing. It ends no window, so it fits only
// where none is using the Cleanup any more.
void Forget() {
    delete cleanupPanelKept;
    cleanupPanelKept = nullptr;
    cleanupPanelState = kCleanupNoPanel;
}

// The library's window layer destroys no window; the panel's own ending then
// still runs.
void DestroyPanel(HWND w) {
    if (!DestroyWindow(w)) CleanupDlgProc(w, WM_DESTROY, 0, 0);
}

// The posted launch reopens the panel in its other mode. Where there is no
// main window to post to, nothing would ever come back for the kept Cleanup:
// the launch runs at once instead.
void RelaunchLater(CvxI* app) {
    if (!PostMessage(hMainWindow, WM_COMMAND, kCleanupLaunchCommand, 0) && app) app->LaunchCleanup();
}

// Stores all four edges although Place uses only the top left corner: the right edge lets Place
// tell a real rectangle from an empty one. Without a window rectangle the earlier placement stays.
void SavePlacement(CvxI& app, HWND w) {
    RECT r{};
    if (!GetWindowRect(w, &r)) return;
    app.CleanupVuCache().id = kCleanupLaunchCommand;
    app.CleanupVuCache().Set("placement", RecT{int(r.left), int(r.top), int(r.right), int(r.bottom)});
}

void Place(CvxI& app, HWND w) {
    // Only the position is taken; the panel keeps its own size.
    if (RecT placed; app.CleanupVuCache().GetDlgPlacement(placed) && placed.left < placed.right) {
        SetWindowPos(w, nullptr, placed.left, placed.top, 0, 0, SWP_NOSIZE);
        return;
    }
    RECT own{}, parent{};
    HWND p = GetParent(w);
    // A window without a parent is centred on the main window; if either rectangle is unavailable,
    // the panel stays where it is.
    if (!GetWindowRect(w, &own) || !GetWindowRect(p ? p : hMainWindow, &parent)) return;
    // Adding both parent edges includes the parent's offset: a parent from 100 to 1100 and a panel
    // 300 wide give (1200 - 300) / 2 = 450, leaving 350 on either side.
    const int x = int((parent.left + parent.right - (own.right - own.left)) / 2);
    const int y = int((parent.top + parent.bottom - (own.bottom - own.top)) / 2);
    SetWindowPos(w, nullptr, x, y, 0, 0, SWP_NOSIZE);
}

}  // namespace

// ---- Launching ----

void CvxI::LaunchCleanup() {
    switch (cleanupPanelState) {
    case kCleanupNoPanel:
    case kCleanupToModal: {
        // Only a fresh launch reads the scene's settings. Coming back from floating reuses the
        // kept Cleanup, so settings changed but not yet saved survive the switch.
        if (cleanupPanelState == kCleanupNoPanel) {
            delete cleanupPanelKept;
            cleanupPanelKept = new Cleanup(this);
            cleanupPanelKept->params.LoadFromScene(this);
        }
        // Set before the dialog opens, because InitPanel runs inside the call below and reads the
        // state to choose its mode.
        cleanupPanelState = kCleanupModal;
        cleanupPanelView.openedMode = kCleanupModal;
        cleanupPanelView.openedParams = cleanupPanelKept->params;
        cleanupPanelView.endResult = -1;
        // Blocks until the dialog ends. By then WM_DESTROY may have deleted the Cleanup or a
        // switch may have changed the state, so the state is checked again before anything is
        // forgotten.
        const INT_PTR result =
            DialogBoxParam(nullptr, reinterpret_cast<const char*>(uintptr_t(kCleanupTemplate)), hMainWindow,
                           CleanupDlgProc, reinterpret_cast<LPARAM>(cleanupPanelKept));
        // A dialog that never opened is never destroyed either: its ending is
        // settled here (it began no transaction).
        if (result == -1 && cleanupPanelState == kCleanupModal) Forget();
        break;
    }
    // One panel at a time: a launch while one is open only beeps.
    case kCleanupModal:
    case kCleanupFloating:
        MessageBeep(0);
        cleanupPanelView.beeps++;
        break;
    case kCleanupToFloating: {
        cleanupPanelState = kCleanupFloating;
        cleanupPanelView.openedMode = kCleanupFloating;
        cleanupPanelView.openedParams = cleanupPanelKept->params;
        cleanupPanelView.endResult = -1;
        // Returns as soon as the window exists, unlike the modal call; the panel then lives on
        // through the main message loop.
        HWND w = CreateDialogParam(nullptr, reinterpret_cast<const char*>(uintptr_t(kCleanupTemplate)),
                                   hMainWindow, CleanupDlgProc, reinterpret_cast<LPARAM>(cleanupPanelKept));
        if (!w && cleanupPanelState == kCleanupFloating) Forget();
        break;
    }
    default: Forget(); break;
    }
    RedrAll(0);
}

// The kept Cleanup points to its engine without owning it, so it must go when that engine does.
// One that belongs to another engine is left alone.
void CleanupPanelEngineGone(CvxI* app) {
    if (cleanupPanelKept && cleanupPanelKept->app == app) Forget();
}

// ---- The panel ----

void Cleanup::InitPanel(HWND w) {
    const Pint o = app->activeObj;
    RString title;
    GetWindowRString(w, 0, title);
    if (title.Len() == 0) title = kTitle;
    if (!app->GetObjHasHistory(o, 0)) title += kUnsolvedTitle;
    SetWindowText(w, title);
    cleanupPanelView.title = title;
    cleanupPanelView.endResult = -1;

    RString label;
    label.SPrintf("All trackers (%d)", app->NTracker(o));
    ShowText(w, kCleanupScopeAll, label);
    label.SPrintf("Auto only (%d)", CountAuto(*app, o));
    ShowText(w, kCleanupScopeAuto, label);
    label.SPrintf("Selected (%d)", app->NSelected());
    ShowText(w, kCleanupScopeSelected, label);

    // Starts with everything enabled, so that later steps need only switch off what does not
    // apply, such as the blips box or, when floating, all but Unlock.
    for (int id = kCleanupFirstControl; id < kCleanupControlEnd; id++) ShowEnabled(w, id, true);
    LoadPanel(w);
    Place(*app, w);
    tips = app->PanelTips(kCleanupTips, w, 0);
    ShowWindow(w, SW_SHOWNORMAL);
    // Only the modal panel examines on opening and keeps a transaction. The floating one holds
    // none, which leaves the main window free to make its own edits.
    if (cleanupPanelState == kCleanupModal) {
        app->Begin();
        Update(w);
    } else if (cleanupPanelState == kCleanupFloating) {
        EnableUI(w, 0);
        ShowCheck(w, kCleanupUnlock, true);
    }
}

// Brings the controls in line with params but examines nothing; a caller that replaced the
// settings must call Update afterwards.
void Cleanup::LoadPanel(HWND w) {
    const int32_t fx = params.fixes;
    // If both scope bits are set, selected wins over automatic; with neither, every tracker is in
    // scope.
    const int scope = (fx & kFixSelectedOnly) ? kCleanupScopeSelected
                      : (fx & kFixAutoOnly)   ? kCleanupScopeAuto
                                              : kCleanupScopeAll;
    CheckRadioButton(w, kCleanupScopeAll, kCleanupScopeSelected, scope);
    for (int id = kCleanupScopeAll; id <= kCleanupScopeSelected; id++)
        cleanupPanelView.Checked(id) = id == scope ? 1 : 0;
    for (const FixBox& b : kCategoryBoxes) ShowCheck(w, b.id, (fx & b.bit) != 0);
    for (const FixBox& b : kShowBoxes) ShowCheck(w, b.id, (params.showing & b.bit) != 0);
    ShowCheck(w, kCleanupFarDelete, !(fx & kFixFarishMakeFar));
    ShowCheck(w, kCleanupFarMakeFar, (fx & kFixFarishMakeFar) != 0);
    ShowCheck(w, kCleanupBadDisable, (fx & kFixByDisabling) != 0);
    ShowCheck(w, kCleanupBadClear, !(fx & kFixByDisabling));
    ShowCheck(w, kCleanupPercentMode, (fx & kFixPercentage) != 0);
    ShowCheck(w, kCleanupHpixMode, !(fx & kFixPercentage));
    // Limits apply to the shown value only: a stored threshold of 150 shows as 100 while params
    // keeps 150 until the spinner is moved.
    ShowValue(kCleanupThresholdSpin, params.threshold);
    ShowValue(kCleanupErrorLimitSpin, params.errorLimit);
    ShowValue(kCleanupFarShiftSpin, params.farShift);
    // Held as a fraction and shown as a percentage: 0.15 appears as 15, and SpinnerChange converts
    // it back.
    ShowValue(kCleanupBadFractionSpin, params.badFraction * 100);
    ShowValue(kCleanupMinFramesSpin, params.minFrames);
    ShowValue(kCleanupFrameSpin, app->curFrame);
}

void Cleanup::ReportResults(HWND w) {
    // While no shot has been set yet, it is looked up through the parent of the active object.
    const ShInt s = shot >= 0 ? shot : app->GetObjShot(app->GetObjParent(app->activeObj));
    ShowEnabled(w, kCleanupClearBlipsBox, s >= 0 && app->AnyBlips(s));
    const CleanupResults& r = results;
    RString label;
    // The label gives the figure the user did not set: the hpix threshold found for a percentage,
    // or the share for an hpix threshold. 30 bad of 1200 valid frames reads 2.5%; with no valid
    // frames it reads 0.0% instead of dividing by zero.
    if (params.fixes & kFixPercentage)
        label.SPrintf("Bad Frames (%d, @%.2lfhpix)", r.badFrameCount, r.usedThreshold);
    else
        label.SPrintf("Bad Frames (%d, %.1lf%%)", r.badFrameCount,
                      r.validFrames ? 100.0 * r.badFrameCount / r.validFrames : 0.0);
    ShowText(w, kCleanupBadFramesBox, label);
    label.SPrintf("Far-ish Trackers (%d)", r.farishCount);
    ShowText(w, kCleanupFarishBox, label);
    label.SPrintf("Short-Lived Trackers (%d)", r.shortCount);
    ShowText(w, kCleanupShortBox, label);
    label.SPrintf("High-error Trackers (%d)", r.highErrorCount);
    ShowText(w, kCleanupHighErrorBox, label);
    label.SPrintf("Unsolved(%d)/Behind(%d)", r.unsolvedCount, r.behindCount);
    ShowText(w, kCleanupUnsolvedBox, label);
}

void Cleanup::Update(HWND w) {
    // The old preview must go before examining, or its patched frames would be missing from the
    // new counts. The fresh transaction then takes the new preview and selection, so the next
    // cancel can remove both.
    CancelPreview(*app);
    app->Begin();
    Examine(app->activeObj);
    ReportResults(w);
    // Follows the examination because it uses the bad frames just found. The 0 is passed whichever
    // way of fixing is set.
    if (params.showing & kShowPreview) ApplyPatches(0);
    if (NeedToSelectLists()) SelectCorrectLists();
    app->RedrAll(0);
}

void Cleanup::PanelCommand(HWND w, int id, int code, WPARAM) {
    CvxI& a = *app;
    const Pint o = a.activeObj;
    if (const FixBox* b = FindBox(kCategoryBoxes, 6, id)) {
        // The labels keep the last examination's counts until the next update.
        params.fixes = WithBit(params.fixes, b->bit, Checked(id));
        return;
    }
    if (const FixBox* b = FindBox(kShowBoxes, 6, id)) {
        const bool on = Checked(id);
        params.showing = WithBit(params.showing, b->bit, on);
        Update(w);
        if (on && b->bit != kShowPreview) {
            // Indexed by the row in kShowBoxes: the far-ish box is row 2 and flashes
            // results.farish. The null in row 0 is never reached, as the preview bit is excluded
            // above. Update has run first, so the lists are current.
            Tab<TkInt>* lists[] = {nullptr, &results.badFrameTrackers, &results.farish, &results.shortLived,
                                   &results.highError, &results.unsolvedBehind};
            FlashList(*lists[b - kShowBoxes]);
            a.RedrAll(0);
        }
        return;
    }
    switch (id) {
    case kCleanupApply:
        // Without a solve there is nothing to examine; the panel stays open with its transaction
        // untouched.
        if (!a.GetObjHasHistory(o, 0)) {
            MessageBox(w, kMustBeSolved, kMessageCaption, kWarningBox);
            cleanupPanelView.message = kMustBeSolved;
            cleanupPanelView.caption = kMessageCaption;
            return;
        }
        // The preview is dropped first so that the examination sees the unpatched scene. Fixes and
        // saved settings then share one transaction, and so one undo step.
        CancelPreview(a);
        a.Begin();
        Examine(o);
        Fix();
        params.SaveToScene(app);
        a.Accept(kApplyUndo);
        EndPanel(w, 6);
        return;
    case kCleanupSelect: {
        // Cancelling also takes back the selection made by Update, so it is made again from the
        // same results in a transaction that is accepted.
        CancelPreview(a);
        a.Begin();
        const char* name = kSaveUndo;
        if (NeedToSelectLists()) {
            SelectCorrectLists();
            name = kSelectUndo;
        }
        params.SaveToScene(app);
        a.Accept(name);
        EndPanel(w, 7);
        return;
    }
    case kCleanupScopeAll:
    case kCleanupScopeAuto:
    case kCleanupScopeSelected:
        // Clearing both bits first keeps the scopes exclusive; "all" is simply neither bit.
        params.fixes &= ~(kFixSelectedOnly | kFixAutoOnly);
        if (id == kCleanupScopeAuto) params.fixes |= kFixAutoOnly;
        if (id == kCleanupScopeSelected) params.fixes |= kFixSelectedOnly;
        for (int r = kCleanupScopeAll; r <= kCleanupScopeSelected; r++)
            cleanupPanelView.Checked(r) = r == id ? 1 : 0;
        Update(w);
        return;
    case kCleanupFarDelete:
    case kCleanupFarMakeFar:
        params.fixes = WithBit(params.fixes, kFixFarishMakeFar, id == kCleanupFarMakeFar);
        return;
    case kCleanupBadDisable:
    case kCleanupBadClear:
        params.fixes = WithBit(params.fixes, kFixByDisabling, id == kCleanupBadDisable);
        return;
    case kCleanupPercentMode:
    case kCleanupHpixMode: {
        const bool toPercent = id == kCleanupPercentMode;
        // Converts only on a real change of unit, so clicking the mode already active leaves the
        // threshold alone.
        if (toPercent != ((params.fixes & kFixPercentage) != 0)) {
            // The conversion reads the scene as solved: a bad-frame preview
            // would hide the very frames it counts.
            CancelPreview(a);
            Examine(o);
            const CleanupResults& r = results;
            // The new threshold is what the old one amounted to, rounded to 0.05. With 37 bad of
            // 1234 valid frames, 2.998 % becomes 3.0; a used threshold of 1.37 hpix becomes 1.35.
            if (toPercent)
                params.threshold =
                    r.validFrames ? std::round(20.0 * 100.0 * r.badFrameCount / r.validFrames) * 0.05 : 0.0;
            else
                params.threshold = std::round(20.0 * r.usedThreshold) * 0.05;
            ShowValue(kCleanupThresholdSpin, params.threshold);
        }
        // Switched only after the conversion, because the examination above has to read the old
        // threshold in its old unit.
        params.fixes = WithBit(params.fixes, kFixPercentage, toPercent);
        Update(w);
        return;
    }
    case kCleanupUnlock:
        // Only a plain click, notification code 0, switches the mode.
        if (code != 0) return;
        if (Checked(id) && cleanupPanelState == kCleanupModal) {
            ShowEnabled(w, kCleanupUnlock, false);
            CancelPreview(a);
            // The cancel above undid the provisional selection; it is made again and accepted so
            // that it outlasts the modal panel.
            if (NeedToSelectLists()) {
                a.Begin();
                SelectCorrectLists();
                a.Accept(kSelectUndo);
            }
            // Must precede the ending: WM_DESTROY reads this state to decide between keeping and
            // deleting the Cleanup.
            cleanupPanelState = kCleanupToFloating;
            EndPanel(w, 0);
        } else if (!Checked(id) && cleanupPanelState == kCleanupFloating) {
            cleanupPanelState = kCleanupToModal;
            // Copied first because the relaunch can run a whole modal session at once, after which
            // this Cleanup may be deleted.
            CvxI* owner = app;
            DestroyPanel(w);
            RelaunchLater(owner);
        }
        return;
    case kCleanupReset:
        // Replaces the working settings only; the scene keeps its stored ones until Apply or
        // Select saves them.
        params.Reset();
        LoadPanel(w);
        Update(w);
        return;
    case kCleanupLoadPrefs:
        params.LoadFromPrefs();
        LoadPanel(w);
        Update(w);
        return;
    case kCleanupSavePrefs: params.SaveToPrefs(); return;
    default: return;
    }
}

void Cleanup::SpinnerChange(HWND w, WPARAM p1, LPARAM p2) {
    // The low 16 bits carry the control id and the higher ones the flags; p2 points to the new
    // value.
    const unsigned long notification = static_cast<unsigned long>(p1);
    const int id = int(notification & 0xFFFF);
    const int index = SpinIndex(id);
    if (index < 0) return;
    const double* sent = reinterpret_cast<const double*>(p2);
    // Remembered so that abandoning the drag can store the old value again.
    if (notification & kSpinDragStart) dragStart = cleanupPanelView.Value(id);
    // Shared by change and abandon: limits the value, writes the setting behind the id, shows it
    // and examines again.
    auto store = [&](double v) {
        v = Clamped(index, v);
        switch (id) {
        case kCleanupThresholdSpin: params.threshold = v; break;
        case kCleanupErrorLimitSpin: params.errorLimit = v; break;
        case kCleanupFarShiftSpin: params.farShift = v; break;
        case kCleanupBadFractionSpin: params.badFraction = v * 0.01; break;
        case kCleanupMinFramesSpin: params.minFrames = static_cast<int32_t>(std::lround(v)); break;
        // The frame spinner is no setting: it moves the current frame, and the frame SetFrame
        // returns is shown in place of the one asked for.
        default: v = app->SetFrame(static_cast<int>(std::lround(v))); break;
        }
        ShowValue(id, v);
        Update(w);
    };
    // A missing value or a NaN is ignored; a NaN would pass the limits, since comparisons with it
    // are false.
    if ((notification & kSpinChanged) && sent && !std::isnan(*sent)) store(*sent);
    if (notification & kSpinAbandon) store(dragStart);
}

// Unlock is left out because it is the floating panel's way back to modal.
void Cleanup::EnableUI(HWND w, int on) {
    for (int id = kCleanupFirstControl; id < kCleanupControlEnd; id++)
        if (id != kCleanupUnlock) ShowEnabled(w, id, on != 0);
}

INT_PTR CleanupDlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2) {
    // Handled before the lookup below, since the window's user data is only set here, from the
    // pointer given when the dialog was created.
    if (message == kCleanupMsgInit) {
        auto* c = reinterpret_cast<Cleanup*>(p2);
        SetWindowLongPtr(w, GWLP_USERDATA, p2);
        if (!c) return 0;
        AdjustNewDialog(w, kCleanupTemplate);
        c->InitPanel(w);
        GossipToListeners(w, kCleanupMsgInit, 0);
        return 1;
    }
    Cleanup* c = CleanupOf(w);
    if (!c) return 0;
    switch (message) {
    case WM_COMMAND:
        // Listeners hear of a command before (0) and after (1) it runs. The command can end the
        // panel, so nothing after it touches the Cleanup.
        GossipToListeners(w, static_cast<unsigned long>(p1), 0);
        c->PanelCommand(w, LOWORD(p1), HIWORD(p1), p1);
        GossipToListeners(w, static_cast<unsigned long>(p1), 1);
        return 1;
    case kCleanupMsgSpinner: c->SpinnerChange(w, p1, p2); return 1;
    case kCtlColorDialog:
    case kCtlColorStatic:
    case kCtlColorButton:
    case kCtlColorEdit: {
        // For these messages Windows passes the device context in the first parameter and takes
        // the returned brush to paint the control's background.
        HDC dc = reinterpret_cast<HDC>(p1);
        SetBkColor(dc, COLORREF(ColorPref(kPrefPanelBack)));
        SetTextColor(dc, COLORREF(ColorPref(kPrefPanelText)));
        return reinterpret_cast<INT_PTR>(PrefBrush(kPrefPanelBack));
    }
    case kCleanupMsgSaveState: SavePlacement(*c->app, w); return 1;
    case WM_CLOSE:
        if (c->app->transState) {
            c->app->Cancel();
            EndPanel(w, 7);
        } else {
            // A floating dialog is closed by destroying its window; EndDialog serves only modal
            // ones.
            DestroyPanel(w);
        }
        return 1;
    case WM_DESTROY: {
        // The per-window state is stored as it is forgotten; the tips go
        // with the window.
        SavePlacement(*c->app, w);
        if (c->tips) DestroyWindow(c->tips);
        c->tips = nullptr;
        // Cleared so that later messages to this window no longer find the Cleanup.
        SetWindowLongPtr(w, GWLP_USERDATA, 0);
        CvxI* owner = c->app;
        // During a switch the Cleanup outlives its window. Only the way to floating relaunches
        // from here; on the way to modal, PanelCommand does so once the window is gone.
        if (cleanupPanelState == kCleanupToModal || cleanupPanelState == kCleanupToFloating) {
            cleanupPanelKept = c;
            if (cleanupPanelState == kCleanupToFloating) RelaunchLater(owner);
            return 1;
        }
        // Cleared before the delete so that neither Forget nor a fresh launch deletes the same
        // Cleanup again.
        if (cleanupPanelKept == c) cleanupPanelKept = nullptr;
        delete c;
        cleanupPanelState = kCleanupNoPanel;
        return 1;
    }
    default: return 0;
    }
}
