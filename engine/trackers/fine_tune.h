#pragma once
// Fine-tuning: automatic tracking leaves spot trackers keyed at every frame;
// fine-tuning makes them supervised pattern trackers keyed every few frames
// and re-tracks them through the shot (or, at a key spacing of 1, keeps them
// as spot trackers and re-centres every key). The work runs through the
// progress dialog (CvxI::PerformFineTuning); the Fine-tune Trackers panel
// edits the scene's fine-tune settings and starts it.
//
// The library build makes no panel window: the panel's handlers act on the
// engine object all the same, and FineTuneTool::controls stands for what
// the panel's controls show (and, for the spinners and the interpolation
// list, what the user set in them when they notify).

#include "engine/platform/progress_dialog.h"
#include "engine/platform/window_types.h"
#include "engine/scene/handles.h"

class CvxI;

// The fine-tune progress record: the worker alone reads the fields after the
// dialog's.
struct FineTuneProgress : CvxProgressive {
    Pint object = 0;
    int selectedOnly = 0;
    int makeGolden = 0;
};

// Runs TrackerAccess::FineTuneTrackers inside the open transaction, or in one
// of its own ("Fine Tune", cancelled again when the run was cancelled), and
// ends the dialog with 1, or 0 after a cancel.
void FineTuneWorker(CvxProgressive* record);

// The panel's choices, process-wide and 0 at start: fine-tune only the
// selected trackers, and make the fine-tuned trackers golden.
extern int fineTuneSelectedOnly;
extern int fineTuneMakeGolden;

// Controls of the panel.
enum FineTuneControl : int {
    kFineTuneOK = 1,
    kFineTuneCancel = 2,
    kFineTuneAutoBox = 2460,
    kFineTuneSpacingSpin = 2461,
    kFineTuneSizeSpin = 2462,
    kFineTuneAspectSpin = 2463,
    kFineTuneUSearchSpin = 2464,
    kFineTuneVSearchSpin = 2465,
    kFineTuneAllRadio = 2466,
    kFineTuneSelectedRadio = 2467,
    kFineTuneGoldBox = 2468,
    kFineTuneGoButton = 2469,
    kFineTuneFactoryButton = 2470,
    kFineTunePrefsButton = 2471,
    kFineTuneSaveButton = 2472,
    kFineTuneHiRezList = 2473,
};
constexpr int kFineTuneSpinCount = 5;

// One spinner: its range, step, decimals and undo text, in
// kFineTuneSpacingSpin .. kFineTuneVSearchSpin order.
struct FineTuneSpinnerSpec {
    int id;
    int whole;
    double minimum, maximum, step;
    const char* undoText;
};
extern const FineTuneSpinnerSpec kFineTuneSpinners[kFineTuneSpinCount];

// The combo box's selection-change code.
constexpr int kFineTuneListChanged = 1;

// Messages of the panel's procedure besides WM_COMMAND, WM_CLOSE and WM_DESTROY.
constexpr UINT kFineTuneMsgInit = 0x0110;       // the dialog's initialisation; p2 the FineTuneTool
constexpr UINT kFineTuneMsgSpinner = 0x0400;    // p1 the notification word, p2 a const double* value
constexpr UINT kFineTuneMsgSaveState = 0x0401;  // store the choices into the panel's cache
constexpr UINT kFineTuneMsgChanged = 0x0402;    // the scene changed: refresh
// Window id of the panel's view-state cache.
constexpr int kFineTunePanelWindowId = 40251;

class FineTuneTool {
public:
    explicit FineTuneTool(CvxI* app) : app(app) {}

    void InitFineTunePanel(HWND panel);
    // Loads every control from the scene, the active shot and the choices.
    void FineTuneChanged(HWND panel, int unused);
    // A spinner's notification word (control id and kSpin* events, handled
    // in the order drag start, change, drag end, abandon) with the value the
    // spinner holds; the library has no spinner control to read it from.
    void FineTuneSpinner(HWND panel, unsigned long notification, double value);
    void FineTunePanelCommand(HWND panel, int id, int code);
    // The save-state message: the choices into the per-window state.
    void SaveFineTunePanel();
    // The panel's destruction: ends a drag, forgets the panel.
    void FineTunePanelDestroyed(HWND panel);

    CvxI* app;
    HWND tipWindow = nullptr;
    int dragSpinner = 0;  // the spinner being dragged, 0 none
    struct Controls {
        double spin[kFineTuneSpinCount] = {0, 0, 0, 0, 0};
        int autoBox = 0, goldBox = 0, selectedRadio = 0;
        int hiRez = 0;  // the interpolation list's selection
    } controls;
};

// The panel's procedure; its user data is the FineTuneTool, which it deletes
// on WM_DESTROY.
INT_PTR FineTuneDlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2);
