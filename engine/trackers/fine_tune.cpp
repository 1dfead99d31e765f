#include "engine/trackers/fine_tune.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/autotrack/screen_checker.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_run.h"
#include "engine/ui/hirez_list.h"
#include "engine/ui/panel_tips.h"

int fineTuneSelectedOnly = 0;
int fineTuneMakeGolden = 0;

const FineTuneSpinnerSpec kFineTuneSpinners[kFineTuneSpinCount] = {
    {kFineTuneSpacingSpin, 1, 1, 1000, 1, "Fine-tune spacing"},
    {kFineTuneSizeSpin, 0, 0, 1, 0.001, "Fine-tune trk size"},
    {kFineTuneAspectSpin, 0, 0.1, 10, 0.01, "Fine-tune trk aspect"},
    {kFineTuneUSearchSpin, 0, 0, 1, 0.001, "Fine-tune trk U search"},
    {kFineTuneVSearchSpin, 0, 0, 1, 0.001, "Fine-tune trk V search"},
};

namespace {

constexpr UINT kQuestionOkCancel = 0x01 | 0x20;
constexpr int kAnswerOk = 1;
// The search half width of the spacing-1 re-centring, in pixels.
constexpr double kReTuneRadius = 1.0;

const PanelTip kFineTuneTips[] = {
    {kFineTuneAutoBox, "Fine-tune automatically during auto-tracking"},
    {kFineTuneSpacingSpin,
     "Generate a key every this-many frames. If 1, keep as spot trackers, re-run at "
     "full HiRez interpolated resolution."},
    {kFineTuneSizeSpin, "Tracker size (as on tracker panel)"},
    {kFineTuneAspectSpin, "Tracker aspect"},
    {kFineTuneUSearchSpin, "Tracker U-axis search size"},
    {kFineTuneVSearchSpin, "Tracker V-axis search size"},
    {kFineTuneAllRadio, "Fine-tune all automatic trackers"},
    {kFineTuneSelectedRadio, "Fine-tune only the selected trackers"},
    {kFineTuneGoldBox, "Make the trackers 'golden' after fine-tuning"},
    {kFineTuneGoButton, "Start the fine-tuning process"},
    {kFineTuneFactoryButton, "Restore the current settings to factory values"},
    {kFineTunePrefsButton, "Restore the current settings from the preferences"},
    {kFineTuneSaveButton, "Save the current settings as the future preferences"},
    {kFineTuneHiRezList, "Shot's supervised tracker interpolation mode"},
    {0, nullptr},
};

// The trackers and the shot of a run: the selection on the active shot, or
// every tracker of o on o's shot; copied before anything changes.
struct FineTuneScope {
    Tab<TkInt> trackers;
    ShInt shot = -1;
    int first = 0, last = -1;
};

void ChooseTrackers(CvxI& app, Pint o, int selectedOnly, FineTuneScope& scope) {
    if (selectedOnly) {
        const int n = app.NSelected();
        for (int i = 0; i < n; i++) scope.trackers.Append(app.Selected(i));
        scope.shot = app.activeShot;
    } else {
        const int n = app.NTracker(o);
        for (int i = 0; i < n; i++) scope.trackers.Append(app.Tracker(o, i));
        scope.shot = app.GetObjShot(o);
    }
    if (scope.shot >= 0) {
        scope.first = app.GetShotStart(scope.shot);
        scope.last = app.GetShotEnd(scope.shot);
    }
}

// The run stops between frames on its own cancel flag, on the engine's
// progress stop flag (the host's progress callback) or when hierarchy
// tracking failed during it (run flag 2); the latter two are passed on to the
// cancel flag so that whoever reads that sees the same stop.
bool Stopped(CvxI& app, std::atomic<int>* cancel) {
    if (cancel && cancel->load()) return true;
    if (app.progressStop.load() == 0 && app.runFlag.load() != 2) return false;
    if (cancel) cancel->store(1);
    return true;
}

// Marks a run in progress for its lifetime (the run flag), as nested runs
// leave it.
class RunFlagScope {
public:
    explicit RunFlagScope(CvxI& app) : app_(app), saved_(app.runFlag.exchange(1)) {}
    ~RunFlagScope() { app_.runFlag.store(saved_); }
    RunFlagScope(const RunFlagScope&) = delete;
    RunFlagScope& operator=(const RunFlagScope&) = delete;

private:
    CvxI& app_;
    int saved_;
};

void ApplySizes(CvxI& app, TkInt t) {
    app.DeleteTrackerSizeKey(t, 0, 8);
    app.SetTrackerSizeAspect(t, 0, app.GetFineTuneTrackerSize(), app.GetFineTuneTrackerAspect());
    app.DeleteTrackerSearchKey(t, 0, 8);
    app.SetTrackerSearch(t, 0, PoinT(app.GetFineTuneTrackerUSearch(), app.GetFineTuneTrackerVSearch()));
}

// Every run of consecutive keys keeps its first key, one key every spacing
// frames after it and its last key; the other keyed frames keep their
// tracked positions without the key bit.
void ThinKeys(CvxI& app, TkInt t, int spacing, int first, int last) {
    int f = first;
    while (f <= last) {
        if (app.TrackerKeyIdx(t, f, nullptr) < 0) {
            f++;
            continue;
        }
        const int limit = static_cast<int>(std::min<long long>(static_cast<long long>(f) + spacing, last));
        int r = f;
        while (r + 1 <= limit && app.TrackerKeyIdx(t, r + 1, nullptr) >= 0) r++;
        if (r - f > 1) app.DeleteTrackerKeyRange(t, f + 1, r - 1, 1);
        f = std::max(f + 1, r);
    }
}

void Report(std::atomic<double>* percent, int frame, const FineTuneScope& scope) {
    if (percent) percent->store(ProgressPercent(frame, scope.first, scope.last));
}

double ReadSpinner(CvxI& app, int index) {
    switch (index) {
        case 0:
            return app.GetFineTuneSpacing();
        case 1:
            return app.GetFineTuneTrackerSize();
        case 2:
            return app.GetFineTuneTrackerAspect();
        case 3:
            return app.GetFineTuneTrackerUSearch();
        default:
            return app.GetFineTuneTrackerVSearch();
    }
}

void WriteSpinner(CvxI& app, int index, double v) {
    switch (index) {
        case 0:
            app.SetFineTuneSpacing(static_cast<int>(std::lround(v)));
            break;
        case 1:
            app.SetFineTuneTrackerSize(v);
            break;
        case 2:
            app.SetFineTuneTrackerAspect(v);
            break;
        case 3:
            app.SetFineTuneTrackerUSearch(v);
            break;
        default:
            app.SetFineTuneTrackerVSearch(v);
            break;
    }
}

int SpinIndex(int id) {
    const int i = id - kFineTuneSpacingSpin;
    return (i >= 0 && i < kFineTuneSpinCount) ? i : -1;
}

double Clamped(int index, double v) {
    return std::clamp(v, kFineTuneSpinners[index].minimum, kFineTuneSpinners[index].maximum);
}

FineTuneTool* ToolOf(HWND w) { return reinterpret_cast<FineTuneTool*>(GetWindowLongPtr(w, GWLP_USERDATA)); }

// A window layer that destroys windows sends the destruction message itself;
// the library's cannot destroy the panel's window record, so the panel's own
// ending still runs.
void ClosePanel(HWND panel) {
    if (!DestroyWindow(panel)) FineTuneDlgProc(panel, WM_DESTROY, 0, 0);
}

}  // namespace

// ---- The work ----

int TrackerAccess::FineTuneTrackers(Pint o, int selectedOnly, int makeGolden, std::atomic<double>* percent,
                                    std::atomic<int>* cancel) {
    CvxI& app = App();
    const int spacing = app.GetFineTuneSpacing();
    if (spacing < 2) return FineReTuneTrackers(o, selectedOnly, percent, cancel);
    FineTuneScope scope;
    ChooseTrackers(app, o, selectedOnly, scope);
    for (TkInt t : scope.trackers) {
        SetTrackerDone(t, 0);
        if (makeGolden) SetTrackerGolden(t);
        SetTrackerType(t, kTrackerPattern);
        ApplySizes(app, t);
        SetTrackerMixZone(t, spacing);
        // No automatic keys while re-tracking: the thinned keys are the references.
        SetTrackerAutoKey(t, 0);
        ThinKeys(app, t, spacing, scope.first, scope.last);
    }
    // Hand-held mode 3 predicts each frame from the tracker's own position
    // there, which the trail of automatic tracking still holds.
    const int handHeld = scope.shot >= 0 ? app.GetShotHandHeld(scope.shot) : 0;
    if (scope.shot >= 0) app.SetShotHandHeld(scope.shot, 3);
    RunFlagScope running(app);
    for (int f = scope.first; f <= scope.last; f++) {
        if (Stopped(app, cancel)) break;
        app.RunTrackers(2, f, &scope.trackers);
        Report(percent, f, scope);
    }
    if (scope.shot >= 0) app.SetShotHandHeld(scope.shot, handHeld);
    for (TkInt t : scope.trackers) {
        SetTrackerAutoKey(t, spacing);
        SetTrackerDone(t, 1);
    }
    return 0;
}

int TrackerAccess::FineReTuneTrackers(Pint o, int selectedOnly, std::atomic<double>* percent,
                                      std::atomic<int>* cancel) {
    CvxI& app = App();
    FineTuneScope scope;
    ChooseTrackers(app, o, selectedOnly, scope);
    for (TkInt t : scope.trackers) {
        SetTrackerDone(t, 0);
        ApplySizes(app, t);
    }
    const int n = scope.trackers.Count();
    for (int f = scope.first; f <= scope.last; f++) {
        if (Stopped(app, cancel)) break;
        RefineTrackerTask task(&app, f, &scope.trackers, kReTuneRadius);
        // The pool runs one Run at a time: from inside a pooled run (or
        // without workers) the same work runs here, in list order.
        if (n > 0 && task_server && task_server->Threads() > 0 && !task_server->Busy())
            task_server->Run(&task, 0, n, 1);
        else if (n > 0)
            task.Run(0, n, 0);
        Report(percent, f, scope);
    }
    for (TkInt t : scope.trackers) SetTrackerDone(t, 1);
    return 0;
}

void FineTuneWorker(CvxProgressive* record) {
    auto* run = static_cast<FineTuneProgress*>(record);
    CvxI& app = *run->app;
    // Inside a caller's transaction the caller decides what becomes of the
    // run, a cancelled one included.
    const bool own = app.transState == 0;
    if (own) app.Begin();
    app.FineTuneTrackers(run->object, run->selectedOnly, run->makeGolden, run->percent, run->cancel);
    const bool cancelled = run->cancel && run->cancel->load();
    if (own) {
        if (cancelled)
            app.Cancel();
        else
            app.Accept("Fine Tune");
    }
    EndProgressive(record, cancelled ? 0 : 1);
}

int CvxI::PerformFineTuning(HWND parent, Pint o, int selectedOnly, int makeGolden) {
    std::atomic<double> percent{0};
    std::atomic<int> cancel{0};
    FineTuneProgress run;
    run.app = this;
    run.parent = parent;
    run.worker = FineTuneWorker;
    run.percent = &percent;
    run.cancel = &cancel;
    run.object = o;
    run.selectedOnly = selectedOnly;
    run.makeGolden = makeGolden;
    return ShowProgressive(&run);
}

// ---- The panel ----

void CvxI::LaunchFineTune() {
    if (fineTunePanel) {
        SendMessage(fineTunePanel, WM_CLOSE, 0, 0);
        return;
    }
    auto* tool = new FineTuneTool(this);
    // The dialog's initialisation runs InitFineTunePanel; the library makes
    // no window, and then nothing owns the tool.
    HWND w =
        CreateDialogParam(nullptr, "FINETUNE", hMainWindow, FineTuneDlgProc, reinterpret_cast<LPARAM>(tool));
    if (!w) {
        delete tool;
        return;
    }
    fineTunePanel = w;
}

void FineTuneTool::InitFineTunePanel(HWND panel) {
    app->fineTunePanel = panel;
    LoadHiRezList(panel, kFineTuneHiRezList);
    VuCache& state = app->FineTunePanelState();
    state.id = kFineTunePanelWindowId;
    int32_t v = 0;
    if (state.Get("ftune_do_selected", &v, v)) fineTuneSelectedOnly = v;
    if (state.Get("ftune_make_gold", &v, v)) fineTuneMakeGolden = v;
    if (RecT placed; state.GetDlgPlacement(placed) && placed.left < placed.right) {
        // Only the position is taken; the panel keeps its own size.
        SetWindowPos(panel, nullptr, placed.left, placed.top, 0, 0, SWP_NOSIZE);
    }
    ShowWindow(panel, SW_SHOWNORMAL);
    tipWindow = app->PanelTips(kFineTuneTips, panel, 0);
    app->AddRedrawNotify(panel);
    FineTuneChanged(panel, 0);
}

void FineTuneTool::FineTuneChanged(HWND panel, int) {
    controls.selectedRadio = fineTuneSelectedOnly == 1 ? 1 : 0;
    CheckRadioButton(panel, kFineTuneAllRadio, kFineTuneSelectedRadio,
                     controls.selectedRadio ? kFineTuneSelectedRadio : kFineTuneAllRadio);
    controls.autoBox = app->GetFineTuneAuto() ? 1 : 0;
    controls.goldBox = fineTuneMakeGolden ? 1 : 0;
    CheckDlgButton(panel, kFineTuneAutoBox, UINT(controls.autoBox));
    CheckDlgButton(panel, kFineTuneGoldBox, UINT(controls.goldBox));
    const ShInt s = app->activeShot;
    const int factor = app->GetShotHiRez(s), filter = app->GetShotSupvFilterType(s);
    controls.hiRez = FindSupvFilterIndex(factor, filter);
    SetHiRezSelection(panel, kFineTuneHiRezList, factor, filter);
    for (int i = 0; i < kFineTuneSpinCount; i++) controls.spin[i] = Clamped(i, ReadSpinner(*app, i));
}

void FineTuneTool::FineTuneSpinner(HWND panel, unsigned long notification, double value) {
    const int id = int(notification & 0xFFFF);
    const int index = SpinIndex(id);
    if (index < 0 || std::isnan(value)) return;
    value = Clamped(index, value);
    if (kFineTuneSpinners[index].whole) value = std::round(value);
    const char* undoText = kFineTuneSpinners[index].undoText;
    if (notification & kSpinDragStart) {
        if (dragSpinner) app->Cancel();
        dragSpinner = id;
        app->Begin();
    }
    if (notification & kSpinChanged) {
        if (dragSpinner == id) {
            // Each step of a drag replaces the last: the drag is one undo step.
            app->Cancel();
            app->Begin();
            WriteSpinner(*app, index, value);
        } else {
            // A typed value outside a drag is a step of its own.
            app->Begin();
            WriteSpinner(*app, index, value);
            app->Accept(undoText);
        }
        controls.spin[index] = value;
    }
    if ((notification & kSpinDragEnd) && dragSpinner == id) {
        app->Accept(undoText);
        dragSpinner = 0;
    }
    if (notification & kSpinAbandon) {
        if (dragSpinner == id) {
            app->Cancel();
            dragSpinner = 0;
        }
        FineTuneChanged(panel, 0);
    }
    app->RedrAll(0);
}

void FineTuneTool::FineTunePanelCommand(HWND panel, int id, int code) {
    CvxI& a = *app;
    switch (id) {
        case kFineTuneAutoBox:
            a.Begin();
            a.SetFineTuneAuto(a.GetFineTuneAuto() ? 0 : 1);
            a.Accept("Set fine-tune automode");
            break;
        case kFineTuneAllRadio:
            fineTuneSelectedOnly = 0;
            break;
        case kFineTuneSelectedRadio:
            fineTuneSelectedOnly = 1;
            break;
        case kFineTuneGoldBox:
            fineTuneMakeGolden = fineTuneMakeGolden ? 0 : 1;
            break;
        case kFineTuneGoButton:
            // While the player runs the button only stops it.
            if (a.playState) {
                a.playState = 2;
                return;
            }
            a.PerformFineTuning(hMainWindow, a.activeObj, fineTuneSelectedOnly, fineTuneMakeGolden);
            break;
        case kFineTuneFactoryButton:
            a.Begin();
            a.SetFineTuneAuto(0);
            a.SetFineTuneSpacing(8);
            a.SetFineTuneTrackerSize(0.02);
            a.SetFineTuneTrackerAspect(1.0);
            a.SetFineTuneTrackerUSearch(0.01);
            a.SetFineTuneTrackerVSearch(0.01);
            a.Accept("Set fine-tune to factory");
            break;
        case kFineTunePrefsButton:
            a.Begin();
            a.ResetFineTune();
            a.Accept("Set Fine-tune from prefs");
            break;
        case kFineTuneSaveButton:
            // The preference writes record no undo of their own.
            if (MessageBox(panel, "Save fine-tune parameters as future preferences?", "Corvex",
                           kQuestionOkCancel) != kAnswerOk)
                return;
            a.SetFineTunePrefs();
            break;
        case kFineTuneHiRezList: {
            if (code != kFineTuneListChanged || controls.hiRez < 0 || controls.hiRez >= kHiRezChoices) return;
            int factor = 1, filter = 0;
            DecodeSupvFilterIndex(controls.hiRez, factor, filter);
            a.Begin();
            a.SetShotHiRez(a.activeShot, factor);
            a.SetShotSupvFilterType(a.activeShot, filter);
            a.Accept("Set supv filtering");
            break;
        }
        case kFineTuneOK:
        case kFineTuneCancel:
            // The tool is gone afterwards.
            ClosePanel(panel);
            return;
        default:
            return;
    }
    a.RedrAll(0);
    if (a.fineTunePanel) FineTuneChanged(panel, 0);
}

void FineTuneTool::SaveFineTunePanel() {
    VuCache& state = app->FineTunePanelState();
    state.id = kFineTunePanelWindowId;
    state.Set("ftune_do_selected", fineTuneSelectedOnly);
    state.Set("ftune_make_gold", fineTuneMakeGolden);
}

void FineTuneTool::FineTunePanelDestroyed(HWND panel) {
    // A drag cut short by the close must not leave its transaction open.
    if (dragSpinner) {
        app->Cancel();
        dragSpinner = 0;
    }
    // Closing the per-window state has the panel store its values.
    SaveFineTunePanel();
    app->RemoveRedrawNotify(panel);
    if (app->fineTunePanel == panel) app->fineTunePanel = nullptr;
    if (tipWindow) DestroyWindow(tipWindow);
    tipWindow = nullptr;
}

INT_PTR FineTuneDlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2) {
    if (message == kFineTuneMsgInit) {
        auto* tool = reinterpret_cast<FineTuneTool*>(p2);
        SetWindowLongPtr(w, GWLP_USERDATA, p2);
        if (tool) tool->InitFineTunePanel(w);
        return 1;
    }
    FineTuneTool* tool = ToolOf(w);
    if (!tool) return 0;
    switch (message) {
        case WM_COMMAND:
            tool->FineTunePanelCommand(w, LOWORD(p1), HIWORD(p1));
            return 1;
        case kFineTuneMsgSpinner:
            if (const double* value = reinterpret_cast<const double*>(p2))
                tool->FineTuneSpinner(w, static_cast<unsigned long>(p1), *value);
            return 1;
        case kFineTuneMsgChanged:
            tool->FineTuneChanged(w, 0);
            return 1;
        case kFineTuneMsgSaveState:
            tool->SaveFineTunePanel();
            return 1;
        case WM_CLOSE:
            ClosePanel(w);
            return 1;
        case WM_DESTROY:
            tool->FineTunePanelDestroyed(w);
            SetWindowLongPtr(w, GWLP_USERDATA, 0);
            delete tool;
            return 1;
        default:
            return 0;
    }
}
