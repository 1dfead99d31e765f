/*
 * Finds pairs of trackers that appear to follow the same point and merges each pair into one
 * tracker. An examination projects the solved position of every candidate into each frame, looks
 * for tracked positions of other candidates close by, sums a weight per ordered pair over the shot
 * and keeps the pairs that score high enough. The merge then takes the pairs from the strongest
 * down. Pairs name candidates by index, so the match list and the candidate list must come from
 * the same examination. The dialog edits the settings and previews the result as an undoable
 * selection; CoalesceTrackers then does the merge.
 */
#include "engine/trackers/coalesce.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/autotrack/screen_checker.h"
#include "engine/lens/solver_lens_engine.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/platform/window_gdi.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "engine/ui/panel_tips.h"
#include "engine/ui/vu_cache.h"

CoalesceSettings coalesce_settings;
int (*coalesce_message_box)(HWND, const char*, const char*, UINT) = MessageBox;


namespace {

constexpr const char* kCaption = "Corvex: Coalesce nearby trackers";
constexpr UINT kErrorIcon = 0x10;

// Each frame's weight is rounded to a multiple of 2^-32: sums of such values
// stay exact in a double up to 2^21 frames, so the summed weights do not
// depend on the order in which frames and task lists are added, and the
// result is the same on any number of threads.
double QuantizeWeight(double w) { return std::ldexp(std::nearbyint(std::ldexp(w, 32)), -32); }

// Orders by the pair alone and ignores the weight. SubTotal sorts and merges with this same order,
// and two entries with neither less than the other are the same pair.
bool KeyLess(const CoaPossibleMatch& a, const CoaPossibleMatch& b) {
    return a.first != b.first ? a.first < b.first : a.second < b.second;
}

// The pool when a range may go to its workers from here.
ParallelServer* FreePool() {
    // With no pool, no workers or a pool already busy the result is null, and ScanFrames then does
    // the work on the calling thread.
    ParallelServer* pool = task_server;
    return pool && pool->Threads() > 0 && !pool->Busy() ? pool : nullptr;
}

struct SpinSpec {
    int id;
    double minimum, maximum, step;
};
// In the order coadist, sharp, thres: InitPanel and SpinnerChange pair these rows by index with
// their own arrays of field pointers.
const SpinSpec kSpins[3] = {
    {kCoalesceDistSpin, 0, 100, 0.05},
    {kCoalesceSharpSpin, 0, 1, 0.01},
    {kCoalesceThresSpin, 0.01, 1, 0.01},
};

const PanelTip kCoalesceTips[] = {
    {kCoalesceDistSpin, "Largest distance (pixels) between a tracked position and a reprojection that still counts"},
    {kCoalesceSharpSpin, "How much a match at the largest distance is weakened"},
    {kCoalesceThresSpin, "Required fraction of the first tracker's valid frames that must lie close"},
    {kCoalesceSupervBox, "Include supervised trackers (otherwise only zero-weighted ones take part)"},
    {kCoalesceOnlySelBox, "Only the selected trackers take part"},
    {kCoalesceNonOverlapBox, "Only coalesce trackers whose frame ranges do not overlap"},
    {kCoalesceExamine, "Find the trackers to coalesce and select them"},
    {kCoalesceReset, "Restore the factory settings"},
    {0, nullptr},
};

void Remember(const Coalesce& c) {
    coalesce_settings.set = 1;
    coalesce_settings.coadist = c.coadist;
    coalesce_settings.sharp = c.sharp;
    coalesce_settings.thres = c.thres;
    coalesce_settings.incl_superv = c.incl_superv;
    coalesce_settings.incl_onlysel = c.incl_onlysel;
    coalesce_settings.nonoverlap_only = c.nonoverlap_only;
}

// Before anything has been remembered, the factory settings are used and stored at once, so later
// calls find a complete set.
void Recall(Coalesce& c) {
    if (!coalesce_settings.set) {
        c.ResetParms();
        Remember(c);
        return;
    }
    c.coadist = coalesce_settings.coadist;
    c.sharp = coalesce_settings.sharp;
    c.thres = coalesce_settings.thres;
    c.incl_superv = coalesce_settings.incl_superv;
    c.incl_onlysel = coalesce_settings.incl_onlysel;
    c.nonoverlap_only = coalesce_settings.nonoverlap_only;
}

Coalesce* CoalesceOf(HWND w) { return reinterpret_cast<Coalesce*>(GetWindowLongPtr(w, GWLP_USERDATA)); }

// A wait cursor for the life of a scope.
struct WaitCursor {
    WaitCursor() : previous(SetCursor(LoadCursor(nullptr, "wait"))) {}
    ~WaitCursor() { SetCursor(previous); }
    HCURSOR previous;
};

}  // namespace

// ---- Candidates and the neighbourhood ----

CoaTracker::CoaTracker(Coalesce* owner, TkInt t) : tracker(t) {
    // Needs the owner's start and end, so GetCam must have run. first and last span the valid
    // frames and count leaves out the gaps: valid frames 10, 11, 12 and 20 give first 10, last 20,
    // count 4. Without a valid frame count stays 0 and GetTrackers drops the candidate.
    CvxI& app = *owner->app;
    pos = app.GetTrackerSolvePos(t);
    gotFar = app.GetTrackerGotFar(t);
    for (int f = owner->start; f <= owner->end; f++) {
        if (!(app.GetTrackerOutcome(t, f) & TrackValid)) continue;
        if (count == 0) first = f;
        last = f;
        count++;
    }
}

// The weight of a match falls with the squared distance, from 1 at no distance to 1 - sharp at the
// radius. With sharp 0.3, half the radius gives 1 - 0.25 * 0.3 = 0.925. A radius of 0 would divide
// by zero, so the factor is 0 then and only coinciding points match, at weight 1.
CoaHood::CoaHood(int capacity, double r, double sharp, double vs)
    : radius(static_cast<float>(r)), vScale(vs), radiusSq(r * r), sharpOverRadiusSq(r > 0 ? sharp / (r * r) : 0) {
    items.Reserve(capacity);
}

void CoaHood::Add(int index, PoinT p) {
    // Scaling by vScale takes out the aspect factor that GetCam's projection puts into y, so that
    // one radius serves both directions.
    items.Append(Item{static_cast<float>(p.x), static_cast<float>(p.y * vScale), index});
    sorted = 0;
}

// Appends a match (j, other) for each stored point within the radius of p. The points are sorted
// by u on the first search after an Add; the binary search then skips to the left edge of the
// window and the loop stops at its right edge.
void CoaHood::Find(int j, PoinT p, Tab<CoaPossibleMatch>& out) {
    if (!sorted) {
        std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.u < b.u; });
        sorted = 1;
    }
    const float uq = static_cast<float>(p.x), vq = static_cast<float>(p.y * vScale);
    const Item* it = std::lower_bound(items.begin(), items.end(), uq - radius,
                                      [](const Item& a, float u) { return a.u < u; });
    for (; it != items.end() && it->u <= uq + radius; ++it) {
        // A cheap box test in v before the exact circle test; a candidate's own reprojection is no
        // match.
        if (it->v < vq - radius || it->v > vq + radius || it->index == j) continue;
        const double du = double(uq) - it->u, dv = double(vq) - it->v;
        const double d2 = du * du + dv * dv;
        if (d2 > radiusSq) continue;
        out.Append(CoaPossibleMatch{QuantizeWeight(1 - d2 * sharpOverRadiusSq), j, it->index});
    }
}

// ---- Coalesce ----

Coalesce::Coalesce(CvxI* a, Pint o) : app(a), object(o) { ResetParms(); }

// The candidates and the lens engine are owned here; the app is not.
Coalesce::~Coalesce() {
    FlushTrackers();
    delete lensEngine;
}

// With these defaults, a constant offset on all valid frames passes up to about 1.73 pixels, since
// 1 - 0.3 * (1.73 / 3)^2 is about 0.9.
void Coalesce::ResetParms() {
    coadist = 3.0;
    sharp = 0.3;
    thres = 0.9;
    incl_superv = 0;
    incl_onlysel = 0;
    nonoverlap_only = 1;
}

// Indices held in matches mean nothing after this, until ScanFrames rebuilds the list.
void Coalesce::FlushTrackers() {
    for (CoaTracker* t : trackers) delete t;
    trackers.ZeroCount();
}

// The order matters: the candidates need the frame range from GetCam, the scan needs the
// candidates and the per-frame matrices, and Cull needs the summed weights.
void Coalesce::Examine() {
    GetCam();
    GetTrackers();
    ScanFrames();
    Cull();
}

// Gathers what is the same for all candidates: the frame range, the image size, the lens and, per
// frame, one matrix from the tracker positions' space to the image. The per-frame tables are
// indexed by f - start.
void Coalesce::GetCam() {
    CvxI& a = *app;
    camera = a.GetObjParent(object);
    const ShInt shot = a.GetObjShot(camera);
    start = a.GetShotStart(shot);
    end = a.GetShotEnd(shot);
    aspect = a.GetShotAspect(shot);
    vScale = aspect != 0 ? 1 / aspect : 1;
    a.GetDim(shot, width, height);
    delete lensEngine;
    lensEngine = nullptr;
    // With animated distortion no single model fits the shot; lensEngine stays null and
    // LookAtFrame builds an engine for each frame.
    if (!a.ObjHasAnimatedAdvLensDistortion(camera)) {
        SolverLensModel model;
        a.GetObjLensModel(camera, 0, model);
        lensEngine = new SolverLensEngine(model, aspect);
    }
    const int n = std::max(0, end - start + 1);
    frameXf.SetCount(n);
    focal.SetCount(n);
    anamorphic.SetCount(n);
    for (int i = 0; i < n; i++) {
        frameXf[i] = Transform();
        focal[i] = 0;
        anamorphic[i] = 0;
    }
    for (int i = 0; i < n; i++) {
        const int f = start + i;
        Transform to;
        // A frame without a transform keeps the defaults set above.
        if (!a.GetObjTrans(object, f, to)) continue;
        double fov = 0;
        a.GetObjFOV(camera, f, fov);
        // The cotangent of half the angle: a field of view of pi / 2 gives 1, and the image then
        // spans -1 to 1 across.
        focal[i] = 1 / std::tan(fov / 2);
        Transform p(1.0);
        p.r[0][0] = focal[i];
        p.r[1][1] = -focal[i] * aspect;
        // Negating z makes points in front of the camera positive, which the p.z tests in
        // LookAtFrame rely on.
        p.r[2][2] = -1;
        anamorphic[i] = a.GetObjAnamorphDistance(camera, f);
        if (object == camera) {
            // Matrices apply from left to right. For the camera's own trackers, positions go
            // through the inverse camera transform; for a moving object they first go through the
            // object's transform and then the inverse of the camera's.
            frameXf[i] = to.Inv() * p;
        } else {
            Transform tc;
            if (!a.GetObjTrans(camera, f, tc)) continue;
            frameXf[i] = to * tc.Inv() * p;
        }
    }
}

void Coalesce::GetTrackers() {
    CvxI& a = *app;
    FlushTrackers();
    for (int i = 0, n = a.NTracker(object); i < n; i++) {
        const TkInt t = a.Tracker(object, i);
        // Asking for selected trackers only replaces the supervised test: a selected golden
        // tracker takes part even with incl_superv off.
        if (incl_onlysel) {
            if (!a.IsSelected(t)) continue;
        } else if (!incl_superv && a.TrackerIsGolden(t) && !a.IsZWT(t)) {
            continue;
        }
        if (a.GetTrackerIsSolved(t) != 1) continue;
        auto* c = new CoaTracker(this, t);
        // Cull divides by count, so a candidate without valid frames must not get into the list.
        if (c->count == 0) {
            delete c;
            continue;
        }
        trackers.Append(c);
    }
}

// Adds the matches of frame f to out. It writes only to out and to locals, as CoalesceTask runs it
// from several workers on the same Coalesce.
void Coalesce::LookAtFrame(int f, Tab<CoaPossibleMatch>& out) {
    CvxI& a = *app;
    const int i = f - start;
    const SolverLensEngine* lens = lensEngine;
    std::unique_ptr<SolverLensEngine> own;
    if (!lens) {
        own = std::make_unique<SolverLensEngine>(aspect);
        own->SetAspect(aspect);
        a.GetObjLensModel(camera, f, own->model);
        own->MUpdated();
        lens = own.get();
    }
    const int n = trackers.Count();
    // Pixels become image units, the image being 2 units wide: 3 pixels at a width of 1920 give
    // 0.003125.
    CoaHood hood(n, coadist * 2 / width, sharp, vScale);
    const Transform& xf = frameXf[i];
    for (int k = 0; k < n; k++) {
        const CoaTracker& c = *trackers[k];
        // A far tracker's position is used as a direction, so the translation, and with it the
        // anamorphic offset, is left out.
        const Vector p = c.gotFar ? MapNoTrans(c.pos, xf) : c.pos * xf;
        const double an = c.gotFar ? 0 : anamorphic[i];
        // Points on or behind the camera plane have no image, and the test also keeps the
        // divisions below from a zero divisor.
        if (p.z <= 0 || p.z + an <= 0) continue;
        int ok = 1;
        const PoinT q = lens->LensApply(PoinT(p.x / p.z, p.y / (p.z + an)), focal[i], &ok);
        // A point of no number would break the hood's ordering by u, and
        // the search would then miss true neighbours of other candidates.
        if (!std::isfinite(q.x) || !std::isfinite(q.y)) continue;
        hood.Add(k, q);
    }
    // The hood holds reprojections of candidates whether or not they are tracked in this frame,
    // while the searches start only from valid tracked positions. That is how trackers with
    // separate frame ranges can match: one tracked in frames 1-50 is compared there with the
    // solved point of one tracked in 60-100.
    for (int k = 0; k < n; k++) {
        PoinT uv;
        double fom = 0;
        if (a.GetTrackerHistory(trackers[k]->tracker, f, uv, fom, 0) & TrackValid) hood.Find(k, uv, out);
    }
}

// Merges from into into, adding the weights of equal pairs. into must already be in KeyLess order,
// neither list may hold a pair twice, and from is sorted in place. For example, (0,1) 5 and (0,3)
// 2 with (0,3) 0.5 and (1,0) 1 give (0,1) 5, (0,3) 2.5 and (1,0) 1.
void Coalesce::SubTotal(Tab<CoaPossibleMatch>& from, Tab<CoaPossibleMatch>& into) {
    if (from.Count() == 0) return;
    std::sort(from.begin(), from.end(), KeyLess);
    Tab<CoaPossibleMatch> merged;
    merged.Reserve(from.Count() + into.Count());
    const CoaPossibleMatch *a = into.begin(), *ae = into.end(), *b = from.begin(), *be = from.end();
    while (a != ae || b != be) {
        if (b == be || (a != ae && KeyLess(*a, *b))) {
            merged.Append(*a++);
        } else if (a == ae || KeyLess(*b, *a)) {
            merged.Append(*b++);
        } else {
            CoaPossibleMatch m = *a++;
            m.weight += (b++)->weight;
            merged.Append(m);
        }
    }
    into = std::move(merged);
}

// Each call totals its frames in a list of its own and takes the lock once, for the final merge,
// so workers do not wait on each other at every frame.
void CoalesceTask::Run(int first, int count, int) {
    Tab<CoaPossibleMatch> running, frame;
    for (int f = first; f < first + count; f++) {
        frame.ZeroCount();
        coalesce->LookAtFrame(f, frame);
        Coalesce::SubTotal(frame, running);
    }
    MyLockGuard<MyCSLock> hold(coalesce->matchLock);
    Coalesce::SubTotal(running, coalesce->matches);
}

void Coalesce::ScanFrames() {
    matches.ZeroCount();
    const int n = end - start + 1;
    // Leaves matches empty when there is nothing to scan; the width test also guards the division
    // in LookAtFrame.
    if (n <= 0 || trackers.Count() == 0 || width <= 0) return;
    if (ParallelServer* pool = FreePool()) {
        const int threads = pool->Threads();
        CoalesceTask task(this);
        // The last argument is the frame count divided by four times the threads, rounded up and
        // so at least 1: 100 frames on 8 threads give (99 + 32) / 32 = 4. The task is a local and
        // Cull reads matches next, so this relies on Run returning after all frames are done.
        pool->Run(&task, start, n, (end - start + 4 * threads) / (4 * threads));
        return;
    }
    Tab<CoaPossibleMatch> frame;
    for (int f = start; f <= end; f++) {
        frame.ZeroCount();
        LookAtFrame(f, frame);
        SubTotal(frame, matches);
    }
}

// Drops the pairs that fail the settings and sorts the rest strongest first, the order in which
// CountVictims and CoalesceAll take them.
void Coalesce::Cull() {
    Tab<CoaPossibleMatch> kept;
    for (const CoaPossibleMatch& m : matches) {
        const CoaTracker& a = *trackers[m.first];
        const CoaTracker& b = *trackers[m.second];
        // Compares the whole spans, gaps included. Frames 10-40 and 41-80 pass as 40 < 41; 10-40
        // and 40-80 share frame 40 and are dropped.
        if (nonoverlap_only && !(std::min(a.last, b.last) < std::max(a.first, b.first))) continue;
        // Divides by the valid frames of the first tracker, so (a, b) and (b, a) are judged
        // separately. A weight of 46.5 over 50 frames is 0.93 and passes a threshold of 0.9.
        if (!(thres <= m.weight / a.count)) continue;
        kept.Append(m);
    }
    // Stable: pairs of equal weight stay in (first, second) order.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const CoaPossibleMatch& x, const CoaPossibleMatch& y) { return x.weight > y.weight; });
    matches = std::move(kept);
}

// Counts what CoalesceAll would delete, without changing anything, by the same rule: a tracker
// already merged away takes no further part. Pairs (0,1), (1,2), (0,2) count 2, as 1 goes into 0,
// (1,2) is skipped and 2 goes into 0.
int Coalesce::CountVictims() {
    std::vector<char> marked(trackers.Count(), 0);
    int n = 0;
    for (const CoaPossibleMatch& m : matches) {
        if (marked[m.first] || marked[m.second]) continue;
        marked[m.second] = 1;
        n++;
    }
    return n;
}

// Merges the second tracker of each pair into the first, then deletes the merged ones in one go.
// Deletion waits until the end because the tracker numbers used by the loop would shift otherwise.
// The caller must hold an open transaction.
void Coalesce::CoalesceAll() {
    CvxI& a = *app;
    Tab<int> noted;
    for (const CoaPossibleMatch& m : matches) {
        CoaTracker& keep = *trackers[m.first];
        CoaTracker& gone = *trackers[m.second];
        if (keep.tracker < 0 || gone.tracker < 0) continue;
        a.CombineInto(gone.tracker, keep.tracker);
        noted.Append(gone.tracker);
        // Marks the candidate as merged, so later pairs with it are skipped and SelectSubjects
        // passes it over.
        gone.tracker = -1;
    }
    if (noted.Count() == 0) return;
    a.ClearSelection();
    for (TkInt t : noted) a.SetSelected(t, 1);
    // By list: the selection cleared above is only the active object's, and
    // selected trackers elsewhere must not go with these.
    a.DeleteSelectedTrackers(&noted);
    std::sort(noted.begin(), noted.end());
    for (CoaTracker* c : trackers) {
        if (c->tracker < 0) continue;
        // Each survivor moves down by the number of deleted trackers below it: with 4 and 9
        // deleted, tracker 6 becomes 5 and 12 becomes 10. SelectSubjects needs the new numbers.
        c->tracker -= static_cast<int>(std::lower_bound(noted.begin(), noted.end(), c->tracker) - noted.begin());
    }
}

// As a preview this selects both trackers of each pair; after CoalesceAll the merged ones hold -1,
// which leaves the trackers that took them in.
void Coalesce::SelectSubjects() {
    CvxI& a = *app;
    a.ClearSelection();
    for (const CoaPossibleMatch& m : matches) {
        if (trackers[m.second]->tracker >= 0) a.SetSelected(trackers[m.second]->tracker, 1);
        if (trackers[m.first]->tracker >= 0) a.SetSelected(trackers[m.first]->tracker, 1);
    }
}

// ---- The operation ----

void TrackerAccess::CoalesceTrackers(Pint o, HWND parent) {
    CvxI& a = App();
    const ShInt shot = a.GetObjShot(o);
    if (a.GetShotPreVRMode(shot) & 1) {
        if (parent)
            coalesce_message_box(parent,
                                 "360VR shots are not supported for Coalesce nearby trackers. Use 'Coalesce "
                                 "closest in 3-D' instead. ",
                                 kCaption, kErrorIcon);
        return;
    }
    if (!a.GetObjHasHistory(o, 0)) {
        if (parent)
            coalesce_message_box(parent, "Current camera/object must already be solved, stopping.", kCaption,
                                 kErrorIcon);
        return;
    }
    Coalesce c(&a, o);
    Recall(c);
    if (parent) {
        const INT_PTR result =
            DialogBoxParam(nullptr, reinterpret_cast<const char*>(uintptr_t(kCoalesceTemplate)), parent,
                           CoalesceDlgProc, reinterpret_cast<LPARAM>(&c));
        if (result != kCoalesceGo) return;
    }
    // examined is set only if the panel's last Examine used the present settings, and its matches
    // then serve as they are. Otherwise an old preview is undone first, since its selection would
    // count as the user's own when only selected trackers take part.
    if (!c.examined) {
        if (c.previewShown) {
            a.UndoScene(0);
            a.ReloadAll();
            c.previewShown = 0;
        }
        c.Examine();
    }
    WaitCursor wait;
    // The merge, the deletion and the new selection form a single undo step.
    a.Begin();
    c.CoalesceAll();
    c.SelectSubjects();
    a.Accept("Coalesce trackers");
    a.RedrAll(0);
    Remember(c);
}

// ---- The dialog ----

void Coalesce::UndoPreview() {
    // The preview is an accepted undo step of its own. The flag makes sure that one undo takes
    // back one preview, and not an earlier edit of the user.
    if (!previewShown) return;
    app->UndoScene(0);
    app->ReloadAll();
    previewShown = 0;
}

void Coalesce::InitPanel(HWND dialog) {
    VuCache& state = app->CoalescePanelState();
    state.id = kCoalesceWindowId;
    // The panel's stored state takes precedence over the values from Recall, which serve as the
    // defaults.
    state.Get("coadist", &coadist, coadist);
    state.Get("sharp", &sharp, sharp);
    state.Get("thres", &thres, thres);
    state.Get("incl_superv", &incl_superv, incl_superv);
    state.Get("incl_onlysel", &incl_onlysel, incl_onlysel);
    state.Get("nonoverlap_only", &nonoverlap_only, nonoverlap_only);
    double* fields[3] = {&coadist, &sharp, &thres};
    // Stored values may lie outside the spinner ranges, so they are brought into range before they
    // are shown or used.
    for (int i = 0; i < 3; i++) *fields[i] = std::clamp(*fields[i], kSpins[i].minimum, kSpins[i].maximum);
    LoadPanel(dialog);
    RecT placed;
    if (state.GetDlgPlacement(placed) && placed.left < placed.right)
        SetWindowPos(dialog, nullptr, placed.left, placed.top, 0, 0, SWP_NOSIZE);
    tips = app->PanelTips(kCoalesceTips, dialog, 0);
}

// Copies from the settings to the controls only; handlers change the settings first and then call
// this.
void Coalesce::LoadPanel(HWND dialog) {
    controls.spin[0] = coadist;
    controls.spin[1] = sharp;
    controls.spin[2] = thres;
    controls.superv = incl_superv ? 1 : 0;
    controls.onlySel = incl_onlysel ? 1 : 0;
    controls.nonOverlap = nonoverlap_only ? 1 : 0;
    CheckDlgButton(dialog, kCoalesceSupervBox, UINT(controls.superv));
    CheckDlgButton(dialog, kCoalesceOnlySelBox, UINT(controls.onlySel));
    CheckDlgButton(dialog, kCoalesceNonOverlapBox, UINT(controls.nonOverlap));
}

void Coalesce::SetVictims(HWND dialog, const char* text) {
    std::snprintf(controls.victims, sizeof controls.victims, "%s", text);
    SetDlgItemText(dialog, kCoalesceVictims, text);
}

void Coalesce::PanelCommand(HWND dialog, int id, int) {
    switch (id) {
    case kCoalesceExamine: {
        // Takes the previous preview back before examining, so that the examination sees the
        // user's own selection and no more than one preview step is outstanding.
        UndoPreview();
        SetVictims(dialog, "(pending)");
        WaitCursor wait;
        Examine();
        examined = 1;
        char text[32];
        std::snprintf(text, sizeof text, "%d trackers", CountVictims());
        SetVictims(dialog, text);
        app->Begin();
        SelectSubjects();
        previewShown = 1;
        app->Accept("Select trackers to coalesce");
        app->RedrAll(0);
        return;
    }
    // A preview is left in place here; CoalesceTrackers undoes it if it has to examine again.
    case kCoalesceGo: EndDialog(dialog, kCoalesceGo); return;
    case kCoalesceCancel:
        if (previewShown) {
            UndoPreview();
            app->RedrAll(0);
        }
        EndDialog(dialog, kCoalesceCancel);
        return;
    // A click flips the box.
    case kCoalesceSupervBox: incl_superv = incl_superv ? 0 : 1; break;
    case kCoalesceOnlySelBox: incl_onlysel = incl_onlysel ? 0 : 1; break;
    case kCoalesceNonOverlapBox: nonoverlap_only = nonoverlap_only ? 0 : 1; break;
    case kCoalesceReset: ResetParms(); break;
    default: return;
    }
    // Reached by the boxes and the reset: the matches no longer fit the settings, so the next
    // Examine or Go must compute them anew.
    examined = 0;
    LoadPanel(dialog);
}

void Coalesce::SpinnerChange(HWND dialog, unsigned long notification, double value) {
    // std::clamp would let a NaN through, so it is refused here.
    if (!(notification & kSpinChanged) || std::isnan(value)) return;
    const int id = int(notification & 0xFFFF);
    double* fields[3] = {&coadist, &sharp, &thres};
    for (int i = 0; i < 3; i++) {
        if (kSpins[i].id != id) continue;
        *fields[i] = std::clamp(value, kSpins[i].minimum, kSpins[i].maximum);
        examined = 0;
        // Shows the value as clamped: a threshold of 0 comes back as 0.01.
        LoadPanel(dialog);
        return;
    }
}

// The keys must stay the same as those InitPanel reads.
void Coalesce::SaveState() {
    VuCache& state = app->CoalescePanelState();
    state.id = kCoalesceWindowId;
    state.Set("coadist", coadist);
    state.Set("sharp", sharp);
    state.Set("thres", thres);
    state.Set("incl_superv", incl_superv);
    state.Set("incl_onlysel", incl_onlysel);
    state.Set("nonoverlap_only", nonoverlap_only);
}

INT_PTR CoalesceDlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2) {
    // Handled before the lookup below, as this message is what stores the Coalesce in the window;
    // until then other messages return 0.
    if (message == kCoalesceMsgInit) {
        SetWindowLongPtr(w, GWLP_USERDATA, p2);
        if (auto* c = reinterpret_cast<Coalesce*>(p2)) c->InitPanel(w);
        return 1;
    }
    Coalesce* c = CoalesceOf(w);
    if (!c) return 0;
    switch (message) {
    case WM_COMMAND: c->PanelCommand(w, LOWORD(p1), HIWORD(p1)); return 1;
    case kCoalesceMsgSpinner:
        if (const double* value = reinterpret_cast<const double*>(p2))
            c->SpinnerChange(w, static_cast<unsigned long>(p1), *value);
        return 1;
    case kCoalesceMsgSaveState: c->SaveState(); return 1;
    case WM_CLOSE:
        // Closing the window ends it as a cancel but still remembers the settings for the next
        // launch.
        Remember(*c);
        EndDialog(w, kCoalesceCancel);
        return 1;
    case WM_DESTROY:
        if (c->tips) DestroyWindow(c->tips);
        c->tips = nullptr;
        // The Coalesce is a local of CoalesceTrackers and does not outlive that call, so the
        // window gives up its pointer and later messages find null.
        SetWindowLongPtr(w, GWLP_USERDATA, 0);
        return 1;
    default: return 0;
    }
}
