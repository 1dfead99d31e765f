/*
 * Merges solved trackers whose 3-D points lie close together, and drives the panel that previews
 * or commits the result. CoaClose keeps a list of entries that each cache their nearest compatible
 * entry, so a merge repeats only the searches it upsets. Merged-away trackers stay in the scene
 * until Finalize, because deleting one shifts the numbers held in the lists. CoaCloseUI does the
 * same merging for a preview and a real run; the caller's cancelling or accepting of the
 * transaction sets them apart. CoaCloseDlgProc routes window messages to the CoaCloseUI and
 * finally deletes it.
 */
#include "engine/trackers/coalesce_close.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/autotrack/screen_checker.h"
#include "engine/platform/timers.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/platform/window_gdi.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "engine/ui/panel_tips.h"
#include "engine/ui/vu_cache.h"

namespace {

constexpr double kNoBuddy = 1e20;

// Null when there is no pool, it has no threads or it is busy; the search then runs on the calling
// thread.
ParallelServer* FreePool() {
    ParallelServer* pool = task_server;
    return pool && pool->Threads() > 0 && !pool->Busy() ? pool : nullptr;
}

const PanelTip kCoaCloseTips[] = {
    {kCoaCloseDistSpin, "Largest distance between the solved positions of two trackers that are merged"},
    {kCoaCloseMergeSpin, "The most merges of one run"},
    {kCoaCloseColorBox, "Merge trackers of any colour (otherwise only trackers of the same colour)"},
    {kCoaCloseGo, "Merge the close trackers"},
    {kCoaCloseReset, "Restore the factory settings"},
    {0, nullptr},
};

CoaCloseUI* UIOf(HWND w) { return reinterpret_cast<CoaCloseUI*>(GetWindowLongPtr(w, GWLP_USERDATA)); }

// The library's window layer cannot destroy the panel's window record, so
// the panel's own ending still runs.
void ClosePanel(HWND panel) {
    // Either way the CoaCloseUI is deleted by WM_DESTROY, so a caller must not touch it
    // afterwards.
    if (!DestroyWindow(panel)) CoaCloseDlgProc(panel, WM_DESTROY, 0, 0);
}

struct WaitCursor {
    WaitCursor() : previous(SetCursor(LoadCursor(nullptr, "wait"))) {}
    ~WaitCursor() { SetCursor(previous); }
    HCURSOR previous;
};

}  // namespace

// ---- One run ----

CoaClose::CoaClose(CvxI* a, double maxdist, int maxmerge, int igncolor)
    : app(a), maxDistSq(maxdist * maxdist), maxMerges(maxmerge), ignoreColour(igncolor) {}

void CoaClose::Build(Pint o) {
    CvxI& a = *app;
    entries.ZeroCount();
    for (int i = 0, n = a.NTracker(o); i < n; i++) {
        const TkInt t = a.Tracker(o, i);
        const int type = a.GetTrackerType(t);
        if (type == kTrackerPlanar || a.GetTrackerIsSolved(t) == 0 || a.GetTrackerNetFar(t)) continue;
        CoaCloseEntry e;
        e.tracker = t;
        e.buddy = entries.Count();
        // The classes act as bit masks in Compatible: black with white gives 1 & 2 = 0 and is
        // refused, while 3 shares a bit with both, so any other type may merge with either spot.
        e.typeClass = type == kTrackerBlackSpot || type == kTrackerWhiteSpot ? type : 3;
        e.colour = ignoreColour ? 0 : a.GetTrackerColor(t);
        e.distSq = 0;
        e.pos = a.GetTrackerSolvePos(t);
        entries.Append(e);
    }
    active = entries.Count();
}

int CoaClose::Compatible(int i, int k) const {
    const CoaCloseEntry& a = entries[i];
    const CoaCloseEntry& b = entries[k];
    return i != k && a.buddy != -2 && b.buddy != -2 && a.colour == b.colour && (a.typeClass & b.typeClass) ? 1 : 0;
}

// A full scan that writes only entry i, which lets work entries be searched in parallel. On equal
// distances the lower index wins, as the comparison is strict.
void CoaClose::Buddy(int i) {
    CoaCloseEntry& e = entries[i];
    if (e.buddy == -2) return;
    int best = -1;
    double bestSq = kNoBuddy;
    for (int k = 0, n = entries.Count(); k < n; k++) {
        if (!Compatible(i, k)) continue;
        const Vector d = entries[k].pos - e.pos;
        const double sq = d.x * d.x + d.y * d.y + d.z * d.z;
        // A position of no number is near nothing: as a buddy's distance it
        // passed every limit and was merged however far away.
        if (std::isnan(sq)) continue;
        if (best < 0 || sq < bestSq) {
            best = k;
            bestSq = sq;
        }
    }
    e.buddy = best;
    e.distSq = best < 0 ? kNoBuddy : bestSq;
}

void CoaBuddyTask::Run(int first, int count, int) {
    for (int i = first; i < first + count; i++) close->Buddy(close->work[i]);
}

void CoaClose::FindWorkBuddies() {
    ParallelServer* pool = work.Count() > 1 ? FreePool() : nullptr;
    if (pool) {
        CoaBuddyTask task(this);
        pool->Run(&task, 0, work.Count(), 1);
        return;
    }
    for (int i : work) Buddy(i);
}

void CoaClose::PassOne() {
    work.ZeroCount();
    for (int i = 0; i < entries.Count(); i++) work.Append(i);
    FindWorkBuddies();
}

int CoaClose::FindClosest() {
    int best = -1;
    for (int i = 0, n = entries.Count(); i < n; i++) {
        if (entries[i].buddy < 0) continue;
        if (best < 0 || entries[i].distSq < entries[best].distSq) best = i;
    }
    return best;
}

// Merges the closest pair, or returns 0 when none is within the limit. Both sides of the
// comparison are squares: with a maxdist of 0.5 the limit is 0.25, so a pair 0.3 apart (0.09)
// merges and one 0.6 apart (0.36) ends the run.
int CoaClose::MergeBest() {
    CvxI& a = *app;
    if (active <= 1) return 0;
    const int ia = FindClosest();
    if (ia < 0 || entries[ia].distSq > maxDistSq) return 0;
    const int ic = entries[ia].buddy;
    const TkInt ta = entries[ia].tracker, tc = entries[ic].tracker;
    // Read before CombineInto, which clears the flag unless both trackers had it. A survivor that
    // merges again is already zero-weighted by then, so madeZWT lists it once.
    const int wasZwt = a.IsZWT(ta);
    a.CombineInto(tc, ta);
    if (!wasZwt) madeZWT.Append(ta);
    // The merge leaves a zero-weighted survivor zero-weighted only when the
    // absorbed tracker was too; the re-solve needs it so either way, and one
    // that was zero-weighted before the run must stay so after it.
    a.SetIsZWT(ta, 1);
    a.RunZWT(ta);
    // The re-solved position replaces the midpoint that CombineInto stored, and the searches below
    // measure from it.
    entries[ia].pos = a.GetTrackerSolvePos(ta);
    survivors.Append(ta);
    // Must precede the searches: -2 makes Compatible refuse the absorbed entry, and keeps it out
    // of the work list.
    entries[ic].buddy = -2;
    victims.Append(tc);
    active--;

    // Only the survivor and the entries that pointed at either half of the pair are searched
    // again. Another entry may now be nearer to the moved survivor than to its cached buddy, but
    // the survivor's own search sees that pair, so FindClosest still gets the smallest distance.
    // The survivor is skipped in the loop so that it is not queued twice.
    work.ZeroCount();
    work.Append(ia);
    for (int i = 0, n = entries.Count(); i < n; i++)
        if (i != ia && (entries[i].buddy == ia || entries[i].buddy == ic)) work.Append(i);
    FindWorkBuddies();
    return 1;
}

// Deletes the victims in one go, then brings the stored numbers up to date, selects the survivors
// and takes back the zero weighting the run added. With no victims the user's selection is left
// alone.
void CoaClose::Finalize() {
    CvxI& a = *app;
    if (victims.Count() == 0) return;
    a.ClearSelection();
    for (TkInt t : victims) a.SetSelected(t, 1);
    // By list: the selection cleared above is only the active object's, and
    // selected trackers elsewhere must not go with these.
    a.DeleteSelectedTrackers(&victims);
    Tab<TkInt> gone = victims;
    std::sort(gone.begin(), gone.end());
    // A number drops by the count of deleted numbers below it. With 3 and 7 gone, 5 becomes 4, 9
    // becomes 7, and 7 itself becomes -1. A survivor that was later absorbed also gets -1 and is
    // skipped below.
    auto renumber = [&](TkInt t) -> TkInt {
        if (std::binary_search(gone.begin(), gone.end(), t)) return -1;
        return t - static_cast<int>(std::lower_bound(gone.begin(), gone.end(), t) - gone.begin());
    };
    for (CoaCloseEntry& e : entries) e.tracker = e.buddy == -2 ? -1 : renumber(e.tracker);
    for (TkInt& t : survivors) t = renumber(t);
    for (TkInt& t : madeZWT) t = renumber(t);
    for (TkInt t : survivors)
        if (t >= 0) a.SetSelected(t, 1);
    for (TkInt t : madeZWT)
        if (t >= 0) a.SetIsZWT(t, 0);
}

// Serves one run per CoaClose: Build empties only entries, so victims, survivors and madeZWT would
// carry old numbers into a second run.
int CoaClose::Run(Pint o) {
    Build(o);
    if (active < 2 || maxMerges <= 0) return 0;
    PassOne();
    int merges = 0;
    while (active > 1 && merges < maxMerges) {
        if (!MergeBest()) break;
        merges++;
    }
    Finalize();
    return merges;
}

// ---- The panel ----

CoaCloseUI::CoaCloseUI(CvxI* a) : app(a) { ResetParms(); }

void CoaCloseUI::ResetParms() {
    maxdist = 0.00001;
    maxmerge = 100;
    igncolor = 0;
}

// The merge argument changes only the wording of the label. The scene is really modified in both
// cases, so a preview must be called inside a transaction that the caller cancels.
void CoaCloseUI::Run(int merge) {
    uTimer timer;
    timer.Start();
    CoaClose run(app, maxdist, maxmerge, igncolor);
    const int n = run.Run(app->activeObj);
    char text[sizeof controls.result];
    std::snprintf(text, sizeof text, "%s %d trackers (%.3lf sec)", merge ? "Merged away" : "Would merge away", n,
                  timer.Read());
    std::snprintf(controls.result, sizeof controls.result, "%s", text);
    if (app->coaClosePanel) SetDlgItemText(app->coaClosePanel, kCoaCloseResult, text);
}

// Works as a toggle: with the panel open, a second launch closes it.
void CvxI::LaunchCoalesceClosest() {
    if (coaClosePanel) {
        SendMessage(coaClosePanel, WM_CLOSE, 0, 0);
        return;
    }
    auto* ui = new CoaCloseUI(this);
    HWND w = CreateDialogParam(nullptr, reinterpret_cast<const char*>(uintptr_t(kCoaCloseTemplate)), hMainWindow,
                               CoaCloseDlgProc, reinterpret_cast<LPARAM>(ui));
    if (!w) {
        // The library makes no window, and then nothing owns the panel's state.
        delete ui;
        return;
    }
    coaClosePanel = w;
}

void CoaCloseUI::InitPanel(HWND panel) {
    app->coaClosePanel = panel;
    VuCache& state = app->CoaClosePanelState();
    state.id = kCoaCloseWindowId;
    // A stored distance that is no number keeps the current one: as a limit
    // it would let every merge through.
    if (double d = 0; state.Get("maxdist", &d, maxdist) && !std::isnan(d)) maxdist = std::clamp(d, 0.0, 10.0);
    if (state.Get("maxmerge", &maxmerge, maxmerge)) maxmerge = std::clamp(maxmerge, 0, 1000);
    if (int32_t v = 0; state.Get("igncolor", &v, v)) igncolor = v ? 1 : 0;
    LoadPanel(panel);
    RecT placed;
    if (state.GetDlgPlacement(placed) && placed.left < placed.right)
        SetWindowPos(panel, nullptr, placed.left, placed.top, 0, 0, SWP_NOSIZE);
    ShowWindow(panel, SW_SHOWNORMAL);
    tips = app->PanelTips(kCoaCloseTips, panel, 0);
    app->AddRedrawNotify(panel);
}

void CoaCloseUI::LoadPanel(HWND panel) {
    controls.dist = maxdist;
    controls.merges = maxmerge;
    controls.color = igncolor ? 1 : 0;
    CheckDlgButton(panel, kCoaCloseColorBox, UINT(controls.color));
}

void CoaCloseUI::PanelCommand(HWND panel, int id, int) {
    switch (id) {
    case kCoaCloseGo: {
        std::snprintf(controls.result, sizeof controls.result, "(pending)");
        SetDlgItemText(panel, kCoaCloseResult, controls.result);
        WaitCursor wait;
        // The whole run sits in one transaction, accepted under a single name.
        app->Begin();
        Run(1);
        app->Accept("Coalesce Closest");
        app->RedrAll(0);
        return;
    }
    case kCoaCloseColorBox: igncolor = igncolor ? 0 : 1; break;
    case kCoaCloseReset: ResetParms(); break;
    // Returns rather than breaks, since this object is gone and LoadPanel would use it.
    case kCoaCloseClose: ClosePanel(panel); return;
    default: return;
    }
    LoadPanel(panel);
}

void CoaCloseUI::SpinnerChange(HWND panel, unsigned long notification, double value) {
    const int id = int(notification & 0xFFFF);
    // Tested before the clamps, which let a NaN through, and before the cast to an integer.
    if (std::isnan(value)) return;
    if (id == kCoaCloseMergeSpin) {
        if (notification & kSpinChanged) maxmerge = static_cast<int32_t>(std::clamp(std::round(value), 0.0, 1000.0));
        LoadPanel(panel);
        return;
    }
    if (id != kCoaCloseDistSpin) return;
    value = std::clamp(value, 0.0, 10.0);
    // A drag holds one transaction open from start to end. A start that arrives while another drag
    // is still marked cancels that one first, so transactions do not pile up.
    if (notification & kSpinDragStart) {
        if (dragging) app->Cancel();
        app->Begin();
        app->SubStart();
        dragStart = maxdist;
        dragging = 1;
    }
    if (notification & kSpinChanged) {
        maxdist = value;
        if (dragging) {
            // Takes back the preceding preview, so each one starts from the unmerged scene instead
            // of adding to the last.
            app->SubCancel();
            Run(0);
        } else {
            // A typed value previews too, and leaves the scene as it was.
            app->Begin();
            Run(0);
            app->Cancel();
        }
    }
    // Ending a drag undoes the preview but keeps the chosen distance; only the Go button merges
    // for good. Abandoning also restores the distance from before the drag.
    if ((notification & kSpinDragEnd) && dragging) {
        app->Cancel();
        dragging = 0;
    }
    if ((notification & kSpinAbandon) && dragging) {
        maxdist = dragStart;
        app->Cancel();
        dragging = 0;
    }
    LoadPanel(panel);
    app->RedrAll(0);
}

void CoaCloseUI::SaveState() {
    VuCache& state = app->CoaClosePanelState();
    state.id = kCoaCloseWindowId;
    state.Set("maxdist", maxdist);
    state.Set("maxmerge", maxmerge);
    state.Set("igncolor", igncolor);
}

void CoaCloseUI::Destroyed(HWND panel) {
    // A drag cut short by the close must not leave its transaction open.
    if (dragging) {
        app->Cancel();
        dragging = 0;
    }
    // Stores the current distance, even one reached in a drag that was cut short.
    SaveState();
    app->RemoveRedrawNotify(panel);
    if (app->coaClosePanel == panel) app->coaClosePanel = nullptr;
    if (tips) DestroyWindow(tips);
    tips = nullptr;
}

INT_PTR CoaCloseDlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2) {
    if (message == kCoaCloseMsgInit) {
        // Stored before InitPanel so that messages sent while the panel is being set up find their
        // object; until then the procedure answers 0.
        SetWindowLongPtr(w, GWLP_USERDATA, p2);
        if (auto* ui = reinterpret_cast<CoaCloseUI*>(p2)) ui->InitPanel(w);
        return 1;
    }
    CoaCloseUI* ui = UIOf(w);
    if (!ui) return 0;
    switch (message) {
    case WM_COMMAND: ui->PanelCommand(w, LOWORD(p1), HIWORD(p1)); return 1;
    case kCoaCloseMsgSpinner:
        if (const double* value = reinterpret_cast<const double*>(p2))
            ui->SpinnerChange(w, static_cast<unsigned long>(p1), *value);
        return 1;
    case WM_CLOSE: ClosePanel(w); return 1;
    case WM_DESTROY:
        ui->Destroyed(w);
        // Cleared before the delete, so a later message finds null and is ignored.
        SetWindowLongPtr(w, GWLP_USERDATA, 0);
        delete ui;
        return 1;
    default: return 0;
    }
}
