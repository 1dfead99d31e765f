#pragma once
// The tracker clean-up panel: the clean-up settings edited while the
// examination of the current camera or object is previewed live, the
// findings selected and flashed, and then either the fixes applied or only
// the selection and the settings stored. CvxI::LaunchCleanup opens it
// (modal, or floating while unlocked); CleanupDlgProc and the panel methods
// of Cleanup drive it.
//
// The library build makes no panel window: the handlers act on the Cleanup
// all the same, and cleanupPanelView stands for what the panel's controls
// show (and, for the check boxes and spinners, what the user set in them
// when they notify).

#include "engine/platform/rstring.h"
#include "engine/platform/window_types.h"
#include "engine/trackers/cleanup_params.h"

class Cleanup;
class CvxI;

// The process-wide panel state.
enum CleanupPanelState : int {
    kCleanupNoPanel = 0,
    kCleanupModal = 1,
    kCleanupFloating = 2,
    kCleanupToModal = 3,     // closed on its way back to the modal panel
    kCleanupToFloating = 4,  // closed on its way to the floating panel
};
extern int cleanupPanelState;
// The Cleanup the panel works on; kept while the panel closes and reopens in
// the other mode, null in state 0.
extern Cleanup* cleanupPanelKept;

constexpr int kCleanupTemplate = 187;
// The launch command, also the window id of the panel's per-window state.
constexpr int kCleanupLaunchCommand = 40321;

// Controls of the panel. The scope radios and the category boxes carry the
// labels that ReportResults and InitPanel write.
enum CleanupControl : int {
    kCleanupApply = 2540,
    kCleanupSelect,
    kCleanupScopeAll,
    kCleanupScopeAuto,
    kCleanupScopeSelected,
    kCleanupBadFramesBox,
    kCleanupFarishBox,
    kCleanupShortBox,
    kCleanupHighErrorBox,
    kCleanupUnsolvedBox,
    kCleanupClearBlipsBox,
    kCleanupFarDelete,
    kCleanupFarMakeFar,
    kCleanupBadDisable,
    kCleanupBadClear,
    kCleanupPercentMode,
    kCleanupHpixMode,
    kCleanupPreviewBox,
    kCleanupShowBadFrames,
    kCleanupShowFarish,
    kCleanupShowShort,
    kCleanupShowHighError,
    kCleanupShowUnsolved,
    kCleanupUnlock,
    kCleanupReset,
    kCleanupLoadPrefs,
    kCleanupSavePrefs,
    kCleanupThresholdSpin,
    kCleanupErrorLimitSpin,
    kCleanupFarShiftSpin,
    kCleanupBadFractionSpin,
    kCleanupMinFramesSpin,
    kCleanupFrameSpin,
    kCleanupControlEnd,
};
constexpr int kCleanupFirstControl = kCleanupApply;
constexpr int kCleanupControlCount = kCleanupControlEnd - kCleanupFirstControl;
constexpr int kCleanupSpinCount = kCleanupFrameSpin - kCleanupThresholdSpin + 1;

// One spinner: range, drag step and whether it holds whole numbers, in
// kCleanupThresholdSpin .. kCleanupFrameSpin order.
struct CleanupSpinnerSpec {
    int id;
    int whole;
    double minimum, maximum, step;
};
extern const CleanupSpinnerSpec kCleanupSpinners[kCleanupSpinCount];

// Messages of the panel's procedure besides WM_COMMAND, WM_CLOSE, WM_DESTROY
// and the colour requests.
constexpr UINT kCleanupMsgInit = 0x0110;       // the dialog's initialisation; p2 the Cleanup
constexpr UINT kCleanupMsgSpinner = 0x0400;    // p1 the notification word, p2 a const double* value
constexpr UINT kCleanupMsgSaveState = 0x0401;  // store the placement into the per-window state

// What the panel shows, by control (index id - kCleanupFirstControl).
struct CleanupPanelView {
    RString title;
    RString text[kCleanupControlCount];
    int checked[kCleanupControlCount] = {};
    int enabled[kCleanupControlCount] = {};
    double value[kCleanupSpinCount] = {};
    // The result the panel was ended with (EndDialog); -1 while it runs.
    int endResult = -1;
    // The last message box, and the beeps of launches refused.
    RString message, caption;
    int beeps = 0;
    // The last panel the window layer was asked to open: 1 modal, 2
    // floating (0 none yet), with the settings of its Cleanup then.
    int openedMode = 0;
    CleanupParams openedParams;

    RString& Text(int id) { return text[id - kCleanupFirstControl]; }
    int& Checked(int id) { return checked[id - kCleanupFirstControl]; }
    int& Enabled(int id) { return enabled[id - kCleanupFirstControl]; }
    double& Value(int id) { return value[id - kCleanupThresholdSpin]; }
};
extern CleanupPanelView cleanupPanelView;

// The panel's procedure; its user data is the Cleanup.
INT_PTR CleanupDlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2);

// An engine going away: a panel Cleanup of that engine is freed and the
// state returns to 0, so that nothing keeps pointing at the engine.
void CleanupPanelEngineGone(CvxI* app);
