// The hold preparation tool: the camera's transitions between free motion
// and hold, the treatment of each tracker at each of them, the span
// clobbering that cuts a tracker off, and the hold panel's handlers.

#include "engine/solver/driver/hold_prep_tool.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/prefs/remembered_settings.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"

namespace {

constexpr unsigned kIconError = 16, kIconInformation = 64;
// Frames the tool walks lie within +-2^24: the range is a scene value.
constexpr int64_t kMaxHoldFrames = int64_t(1) << 24;
// The comparison is strict, so an edge 10 frames from the current frame qualifies and one 11
// frames away does not.
constexpr int kNearestEdgeLimit = 11;  // frames: an edge nearer than this is "nearby"

// Event bits sit above the 16-bit spinner id and are tested separately, so one notification may
// carry several.
constexpr unsigned long kHoldSpinBegin = 0x10000, kHoldSpinChanged = 0x20000, kHoldSpinAccept = 0x40000,
                        kHoldSpinCancel = 0x80000;
constexpr int kHoldRunCommand = 6, kHoldUndoCommand = 1074, kHoldCloseCommand = 2;

}  // namespace

// The engine is read at once through Fetch, so it must already be usable here.
HoldPrepTool::HoldPrepTool(CvxI* e) : engine(e) {
    Fetch();
    camera = -1;
}

// Takes a snapshot: a setting changed in the scene afterwards has no effect on the tool until the
// next Fetch, which is why the panel calls it again before a run.
void HoldPrepTool::Fetch() {
    mode = engine->GetHoldToolMode();
    allTrackers = engine->GetHoldToolAffectAll();
    allTransitions = engine->GetHoldToolEveryEdge();
    minLength = engine->GetHoldToolMinLength();
    farOverlap = engine->GetHoldToolFarOverlap();
    combineFar = engine->GetHoldToolCombineFar();
    fraction = engine->GetHoldToolFraction();
}

// Relies on shotStart and shotEnd as set by Prepare. dir describes the caller's span, not the
// tracker, whose own tracking direction is asked for separately below.
void HoldPrepTool::Clobber(TkInt t, int first, int dir, int last) {
    // An inverted span is how callers say there is nothing to cut: WorkOn clamps to one frame past
    // the shot, and that lands here. Equal ends pass and cut a single frame.
    if (static_cast<long long>(last - first) * dir < 0) return;
    CvxI& app = *engine;
    const int lo = std::max(std::min(first, last), shotStart);
    const int hi = std::min(std::max(first, last), shotEnd);
    const int before = lo - 1, after = hi + 1;
    // A neighbour outside the shot gets status 0, so no flag test below succeeds and it is neither
    // keyed nor retracked.
    const int hasBefore = before >= shotStart, hasAfter = after <= shotEnd;

    // Both neighbours are read before the span changes.
    PoinT posBefore, posAfter;
    double fom = 0;
    const int statusAfter = hasAfter ? app.GetTrackerHistory(t, after, posAfter, fom, 0) : 0;
    const int statusBefore = hasBefore ? app.GetTrackerHistory(t, before, posBefore, fom, 0) : 0;
    auto retrack = [&](int g) { app.RunTracker(t, g, nullptr, nullptr, 0); };

    // A forward tracker resumes at the frame after the span, a backward one at the frame before
    // it. The resuming side is handled first and is also enabled; the other side just gets a key
    // where it had none, holding the end of the track in place.
    if (!app.GetTrackerBackward(t)) {
        for (int g = lo; g <= hi; g++)
            if (app.GetTrackerEnable(t, g)) app.SetTrackerEnable(t, g, 0);
        if (hasAfter && (statusAfter & TrackValid)) {
            // An existing key is kept; otherwise the position read before the switch-off becomes
            // the key the track restarts from.
            if (!(statusAfter & TrackKeyed)) app.SetTrackerKey(t, after, posAfter, 0);
            app.SetTrackerEnable(t, after, 1);
            retrack(after);
        }
        if (hasBefore && (statusBefore & TrackValid) && !(statusBefore & TrackKeyed)) {
            app.SetTrackerKey(t, before, posBefore, 0);
            retrack(before);
        }
    } else {
        for (int g = hi; g >= lo; g--)
            if (app.GetTrackerEnable(t, g)) app.SetTrackerEnable(t, g, 0);
        if (hasBefore && (statusBefore & TrackValid)) {
            app.SetTrackerKey(t, before, posBefore, 0);
            app.SetTrackerEnable(t, before, 1);
            retrack(before);
        }
        if (hasAfter && (statusAfter & TrackValid) && !(statusAfter & TrackKeyed)) {
            app.SetTrackerKey(t, after, posAfter, 0);
            retrack(after);
        }
    }
    // The switched-off frames are rerun last, once the keys on both sides are in place.
    for (int g = lo; g <= hi; g++) retrack(g);
}


// The text is stored before the box opens, so it is already readable while the box is up. The
// owner is the window given to Prepare, or null outside a run.
void HoldPrepTool::Say(const char* text, unsigned flags) {
    lastMessage = text;
    MessageBox(panel, text, "Corvex", flags);
}

// Finds the hold edges of the camera, picks the edges and trackers to treat, then runs WorkOn on
// each pairing. The scene is changed directly, so the caller must have a transaction open and
// cancel it on 0. panel is cleared on every return.
int HoldPrepTool::Prepare(HWND window, Pint cam, int frame) {
    CvxI& app = *engine;
    panel = window;
    camera = cam;
    edges.clear();
    holdFlags.clear();
    if (cam < 0 || cam >= app.NObj()) {
        panel = nullptr;
        return 0;
    }
    const ShInt shot = app.GetObjShot(cam);
    // An empty range stands for a camera with no usable shot: the frame count becomes 0, and no
    // flags or edges are built.
    shotStart = 0;
    shotEnd = -1;
    if (shot >= 0 && shot < app.NShot()) {
        shotStart = app.GetShotStart(shot);
        shotEnd = app.GetShotEnd(shot);
    }
    // A ramp is a number of frames: one below 0 is none (it would reach the
    // cut out of the hold, over frames of free motion).
    transition = std::max(0, app.GetSolverTransition(cam));
    // Flags are kept by frame - shotStart: the range comes from the scene
    // and may start below 0; frames too far out to walk (or to step past by
    // the overlap) are refused.
    const int64_t frames = static_cast<int64_t>(shotEnd) - shotStart + 1;
    if (shotStart < -kMaxHoldFrames || shotEnd > kMaxHoldFrames) {
        char text[160];
        std::snprintf(text, sizeof text, "*** Hold Prep Tool: shot frames %d to %d are not a usable range.",
                      shotStart, shotEnd);
        app.EnqueueMessage(text);
        panel = nullptr;
        return 0;
    }
    // Must follow the range check, which bounds this allocation and the int frame arithmetic after
    // it.
    if (frames > 0) holdFlags.assign(static_cast<size_t>(frames), 0);
    for (int f = shotStart; frames > 0 && f <= shotEnd; f++) {
        const uint8_t hold = (app.GetSolverAxisLock(cam, f) & kHoldAxisLock) ? 1 : 0;
        holdFlags[f - shotStart] = hold;
        // Both kinds of edge are anchored on a free frame. With a hold over 20..49 in shot 1..100,
        // frame 20 yields {19, +1} and frame 50 yields {50, -1}. A hold touching the shot's start
        // or end has one edge, and one filling the shot has none.
        if (f > shotStart && hold != holdFlags[f - 1 - shotStart])
            edges.push_back(hold ? Edge{f - 1, +1, 0} : Edge{f, -1, 0});
    }
    // Walks across the hold from each edge to its far side: for a hold over 20..49, the edge at 19
    // gets beyond 50 and the edge at 50 gets beyond 19. This needs the complete flags, hence the
    // second pass.
    for (Edge& e : edges) {
        int g = e.frame + e.dir;
        while (g >= shotStart && g <= shotEnd && holdFlags[g - shotStart]) g += e.dir;
        e.beyond = g;
    }

    if (!allTransitions) {
        int best = -1;
        long long bestDistance = 0;
        for (size_t i = 0; i < edges.size(); i++) {
            const long long d = std::llabs(static_cast<long long>(edges[i].frame) - frame);
            // On a tie the earlier edge wins, because a later one must be strictly nearer.
            if (d < kNearestEdgeLimit && (best < 0 || d < bestDistance)) {
                best = static_cast<int>(i);
                bestDistance = d;
            }
        }
        if (best < 0) {
            Say("No nearby transition to consider", kIconError);
            panel = nullptr;
            return 0;
        }
        // Copied out first, since assign must not be given a reference to an element of the vector
        // it is replacing.
        const Edge kept = edges[best];
        edges.assign(1, kept);
    }

    // The handles are gathered before any work starts, so far twins cloned during the run are not
    // treated themselves.
    workList.clear();
    if (allTrackers) {
        for (int i = 0; i < app.NTracker(cam); i++) workList.push_back(app.Tracker(cam, i));
    } else {
        for (int i = 0; i < app.NSelected(); i++) workList.push_back(app.Selected(i));
    }
    // Drops handles outside the tracker table and trackers that are already far.
    auto skipped = [&](int32_t t) { return t < 0 || t >= app.TNTracker() || app.GetTrackerWantFar(t); };
    workList.erase(std::remove_if(workList.begin(), workList.end(), skipped), workList.end());

    // Sized by the tracker count before cloning and indexed by original handle; -1 means no twin
    // yet.
    farTwinOf.assign(static_cast<size_t>(std::max(app.TNTracker(), 0)), -1);
    for (int32_t t : workList) {
        // Reset for each tracker, as the remembered span serves to match the two edges of a region
        // for one tracker.
        lastFarSpan[0] = lastFarSpan[1] = -1;
        for (const Edge& e : edges) WorkOn(t, e.frame, e.dir, e.beyond);
    }
    panel = nullptr;
    app.ChangedTrackerList();
    app.ReloadTrackers();
    return 1;
}

// Used on the tracker itself for a conversion and on the clone for a twin. The done flag is
// cleared before the edits and set again after them.
void HoldPrepTool::MakeFar(TkInt t, int s, int a, int b) {
    CvxI& app = *engine;
    app.SetTrackerDone(t, 0);
    app.SetTrackerWantFar(t, 1);
    app.SetTrackerAxisLock(t, 0);
    app.SetTrackerDist(t, 0);
    app.SetTrackerSolvePos(t, Vector(0, 0, 0), 0);
    // Both cuts include their inner ends. For a hold over 20..49 with overlap 3, a is 16 and b is
    // 53, so 17..52 stays on: the hold plus three free frames on each side. With overlap 0 just
    // the hold remains.
    Clobber(t, NearEdge(s), s, a);
    Clobber(t, b, s, FarEdge(s));
    app.SetTrackerDone(t, 1);
}

// Depends on the shot range, transition, settings and twin table that Prepare and Fetch leave
// behind. Multiplying frame differences by s lets one set of comparisons serve both directions.
int HoldPrepTool::WorkOn(TkInt t, int p, int s, int e) {
    CvxI& app = *engine;
    const int T = transition;
    // q is the last hold frame kept as a ramp, and w the last frame of the cut. For p 19, e 50, T
    // 5 and s +1, q is 24 and w is 44, so 25..44 is cut and five hold frames survive at either
    // end. When the far free frame is at or past the shot's edge there is no second ramp, and w is
    // that edge.
    const long long q = static_cast<long long>(p) + static_cast<long long>(T) * s;
    const int end = FarEdge(s);
    const long long w =
        (static_cast<long long>(e) - end) * s >= 0 ? end : e - (static_cast<long long>(T) + 1) * s;

    // Counts valid frames on the near free side, from the far free frame onward, and in the part
    // of the hold that would be cut. Ramp frames are in none of the three.
    int before = 0, after = 0, inside = 0;
    for (int f = shotStart; f <= shotEnd; f++) {
        if (!(app.GetTrackerOutcome(t, f) & TrackValid)) continue;
        if (static_cast<long long>(f - p) * s <= 0) before++;
        if (static_cast<long long>(f - e) * s >= 0) after++;
        if ((f - q) * s > 0 && (f - w) * s <= 0) inside++;
    }

    enum { kLeave, kCutOff, kConvert, kTwin, kInPlace } action = kLeave;
    const int L = minLength;
    // The order of these tests matters. A tracker seen just on the far side is left, since the
    // region's other edge, if listed, counts those frames as before. With minLength 6, a track of
    // 30 before, 3 inside and 0 after is cut off, while 4 before and 20 inside is converted. The
    // mode decides only when both sides are long enough.
    if (before == 0 && after == 0)
        action = kInPlace;
    else if (before == 0)
        action = kLeave;
    else if (inside == 0)
        action = kLeave;
    else if (inside + after < L)
        action = before >= L ? kCutOff : kConvert;
    else if (before < L)
        action = kConvert;
    else
        switch (mode) {
            case 0: action = kCutOff; break;
            case 1: action = kConvert; break;
            case 2: action = kTwin; break;
            // The draw is made per tracker and edge, and only for those that reach this case.
            case 3: action = fraction > holdPrepRandom.Dbl() ? kConvert : kLeave; break;
            default: action = kLeave; break;
        }

    // Transition and overlap are scene values: frames past the shot's margins
    // mean the same as the margins, and must not wrap.
    auto inShot = [&](long long f) {
        return static_cast<int>(std::clamp<long long>(f, shotStart - 1LL, shotEnd + 1LL));
    };
    // For an edge at 19 facing a hold up to 49, overlap 3 gives a 16 and b 53. Near a shot margin
    // the value stops one frame outside, which makes the matching cut in MakeFar inverted and so
    // skipped.
    const int a = inShot(p - static_cast<long long>(farOverlap) * s);
    const int b = inShot(e + static_cast<long long>(farOverlap) * s);
    switch (action) {
        case kLeave: break;
        case kCutOff:
            app.SetTrackerDone(t, 0);
            Clobber(t, inShot(q + s), s, inShot(w));
            app.SetTrackerDone(t, 1);
            break;
        case kConvert: MakeFar(t, s, a, b); break;
        case kTwin: {
            // The same region seen from its other edge already has its twin.
            if (lastFarSpan[0] == b && lastFarSpan[1] == a) break;
            // Stored as a then b; the opposite edge computes the same pair swapped, 53 and 16
            // instead of 16 and 53, which is what the test above matches.
            lastFarSpan[0] = a;
            lastFarSpan[1] = b;
            const TkInt clone = app.CloneTracker(t, " Far", 0);
            if (clone < 0) break;
            MakeFar(clone, s, a, b);
            // With combining on, a tracker's first clone is kept as its single far twin; clones
            // from later regions are merged into it and then deleted.
            if (combineFar && t < static_cast<TkInt>(farTwinOf.size())) {
                if (farTwinOf[t] < 0) {
                    farTwinOf[t] = clone;
                } else {
                    app.CombineInto(clone, farTwinOf[t]);
                    app.Delete(1, kClassTracker, clone);
                }
            }
            break;
        }
        case kInPlace: {
            app.SetTrackerWantFar(t, 1);
            app.SetTrackerSolvePos(t, Vector(0, 0, 0), 0);
            // Tested before both are cleared, so the user is told only when a constraint is really
            // lost. A second edge finds them at 0 and stays silent.
            if (app.GetTrackerAxisLock(t) == 0 && app.GetTrackerDist(t) == 0) break;
            app.SetTrackerAxisLock(t, 0);
            app.SetTrackerDist(t, 0);
            char name[257];
            app.GetTrackerName(t, name, sizeof name);
            char text[512];
            std::snprintf(text, sizeof text,
                          "Converting tracker %s to far, removing axis locks\r or distance constraint. "
                          "Check and undo if needed.",
                          name);
            Say(text, kIconInformation);
            break;
        }
    }
    return 1;
}

// ---- The hold panel ----

namespace {

// Describes one spinner: the range its value is clamped to and the name its change is accepted
// under.
struct HoldSpinSpec {
    int id;
    double minimum, maximum, step;
    bool whole;
    const char* undoName;
};

const HoldSpinSpec kHoldSpins[] = {
    {kHoldFractionSpin, 0, 100, 0.5, false, "Hold Convert percent"},
    {kHoldMinLengthSpin, 0, 300, 1, true, "Hold minimum len"},
    {kHoldOverlapSpin, 0, 300, 1, true, "Hold far overlap"},
};

// Null for an id that is not one of the three spinners; HoldSpinner then does no more than redraw.
const HoldSpinSpec* HoldSpin(int id) {
    for (const HoldSpinSpec& s : kHoldSpins)
        if (s.id == id) return &s;
    return nullptr;
}

}  // namespace

void HoldPrepTool::InitHoldPanel(HWND w) {
    CvxI& app = *engine;
    controls.fraction = 0;
    controls.minLength = 6;
    controls.overlap = 3;
    // A missing or zero-width saved placement leaves the window where it was created.
    if (RecT placed; app.HoldPanelState().GetDlgPlacement(placed) && placed.left < placed.right)
        SetWindowPos(w, nullptr, placed.left, placed.top, placed.Width(), placed.Height(), 0);
    ShowWindow(w, SW_SHOWNORMAL);
    controls.shown = 1;
    app.AddRedrawNotify(w);
    // Replaces the starting spinner values above with the scene's settings.
    HoldChanged(w, 0);
}

// Copies the scene's settings into the controls, so it also serves to discard a spinner value that
// was cancelled.
void HoldPrepTool::HoldChanged(HWND w, int) {
    CvxI& app = *engine;
    const int m = app.GetHoldToolMode();
    controls.affectRadio = app.GetHoldToolAffectAll() ? kHoldAll : kHoldSelected;
    CheckRadioButton(w, kHoldSelected, kHoldAll, controls.affectRadio);
    controls.transitionRadio = app.GetHoldToolEveryEdge() ? kHoldEvery : kHoldNearest;
    CheckRadioButton(w, kHoldNearest, kHoldEvery, controls.transitionRadio);
    controls.combineChecked = app.GetHoldToolCombineFar() ? 1 : 0;
    // Combining matters only for far twins, mode 2; likewise the fraction is enabled only for mode
    // 3.
    controls.combineEnabled = m == 2;
    CheckDlgButton(w, kHoldCombineFar, controls.combineChecked);
    EnableWindow(GetDlgItem(w, kHoldCombineFar), controls.combineEnabled);
    // Modes 0 to 3 map to consecutive button ids; any other mode gives 0, which leaves no button
    // checked.
    controls.modeRadio = m >= 0 && m < 4 ? kHoldModeCutOff + m : 0;
    CheckRadioButton(w, kHoldModeCutOff, kHoldModeRandom, controls.modeRadio);
    // Stored as a fraction, shown as a percentage: 0.25 appears as 25.
    controls.fraction = app.GetHoldToolFraction() * 100;
    controls.fractionEnabled = m == 3;
    EnableWindow(GetDlgItem(w, kHoldFractionSpin), controls.fractionEnabled);
    controls.minLength = app.GetHoldToolMinLength();
    controls.overlap = app.GetHoldToolFarOverlap();
}

void HoldPrepTool::HoldSpinner(HWND w, unsigned long notification, WORD) {
    CvxI& app = *engine;
    const int id = static_cast<int>(notification & 0xFFFF);
    const HoldSpinSpec* spec = HoldSpin(id);
    if (spec) {
        if (notification & kHoldSpinBegin) {
            app.holdActiveSpinner = id;
            app.Begin();
        }
        if (notification & kHoldSpinChanged) {
            // Each change cancels the open transaction and starts anew, so intermediate values are
            // rolled back and a whole drag ends as one undo step.
            if (app.transState) app.Cancel();
            app.Begin();
            const double v = id == kHoldFractionSpin ? controls.fraction
                             : id == kHoldMinLengthSpin ? controls.minLength
                                                        : controls.overlap;
            // A value that is not finite becomes the minimum, because clamp cannot order a NaN and
            // lround needs a finite number.
            const double clamped =
                std::isfinite(v) ? std::clamp(v, spec->minimum, spec->maximum) : spec->minimum;
            if (id == kHoldFractionSpin)
                app.SetHoldToolFraction(clamped / 100);
            else if (id == kHoldMinLengthSpin)
                app.SetHoldToolMinLength(static_cast<int>(std::lround(clamped)));
            else
                app.SetHoldToolFarOverlap(static_cast<int>(std::lround(clamped)));
        }
        if (notification & kHoldSpinAccept) {
            if (app.transState) app.Accept(spec->undoName);
            app.holdActiveSpinner = 0;
        }
        if (notification & kHoldSpinCancel) {
            // After the rollback the controls still hold the abandoned value, so they are reloaded
            // from the scene.
            if (app.transState) app.Cancel();
            app.holdActiveSpinner = 0;
            HoldChanged(w, 0);
        }
    }
    app.RedrAll(0);
}

void HoldPrepTool::HoldPanelCommand(HWND w, int command, int) {
    CvxI& app = *engine;
    // Wraps a single setting change in its own transaction, giving it its own undo step.
    auto setting = [&](const char* undoName, auto&& set) {
        app.Begin();
        set();
        app.Accept(undoName);
    };
    switch (command) {
        case kHoldModeCutOff:
        case kHoldModeCutOff + 1:
        case kHoldModeCutOff + 2:
        case kHoldModeRandom:
            setting("Set hold mode", [&] { app.SetHoldToolMode(command - kHoldModeCutOff); });
            break;
        case kHoldSelected:
        case kHoldAll:
            setting("Set hold sel/all", [&] { app.SetHoldToolAffectAll(command == kHoldAll); });
            break;
        case kHoldNearest:
        case kHoldEvery:
            setting("Set hold near/every", [&] { app.SetHoldToolEveryEdge(command == kHoldEvery); });
            break;
        case kHoldCombineFar:
            // The box's change is accepted under the transition choice's name.
            setting("Set hold near/every",
                    [&] { app.SetHoldToolCombineFar(controls.combineChecked ? 1 : 0); });
            break;
        case kHoldRunCommand: {
            const Pint active = app.activeObj;
            // The active object must be its own effective camera; this is checked before a
            // transaction is opened.
            if (active < 0 || active >= app.NObj() || app.GetObjEffCamera(active) != active) {
                Say("Hold regions apply only to cameras", kIconInformation);
                break;
            }
            app.Begin();
            Fetch();
            // A refusal from Prepare cancels the transaction, so no empty undo step is left.
            if (Prepare(w, active, app.curFrame))
                app.Accept("Hold Region Prep.");
            else
                app.Cancel();
            break;
        }
        case kHoldUndoCommand:
            app.UndoScene(0);
            app.ReloadAll();
            break;
        case kHoldCloseCommand:
            EndDialog(w, 0);
            controls.closed = 1;
            // Returns past the redraw below, as the panel has just been ended; unknown commands
            // skip it too.
            return;
        default: return;
    }
    app.RedrAll(0);
}
