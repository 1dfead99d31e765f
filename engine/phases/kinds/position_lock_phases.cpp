// Position locks and tracker distance phase kinds: suppress or reintroduce
// an object's locks, keep its distances at their solved values, and scale to
// a distance between two stored trackers.

#include <cmath>

#include "engine/phases/kinds/kind_phases.h"
#include "engine/platform/window_dialog.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/prefs/phase_param_tables.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Change Position Locks' parameters.
constexpr int kPosLockMode = 0, kPosLockAffect = 1, kPosLockDistance = 2;
// Preserve Distance's.
constexpr int kKeepAffect = 0, kKeepScaling = 1;
// Tracker/Tracker Distance's.
constexpr int kDisDistance = 0, kDisText = 1, kDisCamera = 2, kDisConstraint = 3;

// The three low bits together, 1 + 2 + 4, one for each position axis of a tracker.
constexpr int kAllAxes = 7;
// ApplyTransform's uniform scale of paths and tracker positions.
constexpr int kScaleMode = 6;

constexpr const char* kDisGroup = "Tracker/Tracker Distance Phase";

// Seven rows, a number that GetUISpec repeats as a literal, so both must change together. The
// buttons' "0", "1" and "2" are the cases of Clicked. Construct starts the distance at 10, not at
// the table's 0.
GUITxSpec tk2tk_dis_phase_spec[7] = {
    {0,
     kGUIDistance,
     {14, -2, 256 + kDisDistance, -1},
     "dist",
     "Distance",
     "0 1.0e10 0.1",
     "0",
     "Desired distance between the trackers",
     kDisGroup},
    {0, kGUIShow, {14, -2, 256 + kDisText, -1}, "", "", "", "", "", kDisGroup},
    {0,
     kGUIAction,
     {-1, -1, -1, -1},
     "store",
     "Store trackers",
     "0",
     "",
     "Store the two currently-selected trackers in the scene as the ones to measure during operation",
     kDisGroup},
    {0,
     kGUIAction,
     {-1, -1, -1, -1},
     "flash",
     "Flash tracker",
     "1",
     "",
     "Flash the stored trackers in the scene so you can identify them",
     kDisGroup},
    {0,
     kGUIAction,
     {-1, -1, -1, -1},
     "select",
     "Reselect tracker",
     "2",
     "",
     "Select the stored trackers in the scene so you can identify them",
     kDisGroup},
    {0,
     kGUICheck,
     {14, -2, 256 + kDisCamera, -1},
     "doCam",
     "Do CAMERA?",
     "",
     "0",
     "If a moving object, scale the whole camera+objects based on this object?",
     kDisGroup},
    {0,
     kGUICheck,
     {14, -2, 256 + kDisConstraint, -1},
     "genCns",
     "Constraint?",
     "",
     "0",
     "Generate a corresponding distance constraint for this?",
     kDisGroup},
};

}  // namespace

ChgPosLockPhase* NewChgPosLockPhase(CvxI* engine, int index) { return new ChgPosLockPhase(engine, index); }
TrackerKeepDistPhase* NewKeepDistPhase(CvxI* engine, int index) {
    return new TrackerKeepDistPhase(engine, index);
}
Tk2TkDisPhase* NewTk2TkDisPhase(CvxI* engine, int index) { return new Tk2TkDisPhase(engine, index); }

// ---- Enable/Disable Position Locks ----

void ChgPosLockPhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    SetMainObj(ActiveObject(engine));
    // Mode 0 is Disable, so a newly constructed phase removes the position locks of the main
    // object's trackers. Distances are left alone until their own check box is turned on.
    SetParI(kPosLockMode, 0);
    SetParI(kPosLockAffect, 1);  // All, although the table's default is Selected
    SetParI(kPosLockDistance, 0);
}

// A negative index asks for the kind's general name. Any nonzero mode reads as Enable, the same
// split that GetTrackerAxisLock and GetTrackerDist make.
void ChgPosLockPhase::GetKindName(RString& out) {
    if (index < 0)
        out = "Enable/Disable Position Locks";
    else
        out = GetParI(kPosLockMode) != 0 ? "Enable Position Locks" : "Disable Position Locks";
}

int ChgPosLockPhase::GetUISpec(GUITxSpec*& table, int) {
    table = chg_pos_lock_phase_spec;
    return kChgPosLockPhaseRows;
}

// A tracker is affected if it is on the main object and either the phase applies to all or the
// tracker is selected; others pass through from the input.
int ChgPosLockPhase::GetTrackerAxisLock(TkInt t) {
    if (GetTrackerObject(t) != MainObj() || (GetParI(kPosLockAffect) == 0 && !IsSelected(t)))
        return In()->GetTrackerAxisLock(t);
    // Disable reports no locked axis. Enable returns the scene's own lock, undoing what earlier
    // phases removed, but it creates none: a tracker unlocked in the scene stays unlocked.
    return GetParI(kPosLockMode) == 0 ? 0 : engine->GetTrackerAxisLock(t);
}

double ChgPosLockPhase::GetTrackerDist(TkInt t) {
    // The distance check box is an extra condition on top of those for the axis locks. With it
    // off, distances pass through even for trackers whose position locks are being changed.
    if (GetParI(kPosLockDistance) == 0 || GetTrackerObject(t) != MainObj() ||
        (GetParI(kPosLockAffect) == 0 && !IsSelected(t)))
        return In()->GetTrackerDist(t);
    // A distance of 0.0 means that there is none, which is also how TrackerKeepDistPhase reads it.
    return GetParI(kPosLockMode) == 0 ? 0.0 : engine->GetTrackerDist(t);
}

// ---- Preserve Distance ----

void TrackerKeepDistPhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    SetMainObj(ActiveObject(engine));
    SetParI(kKeepAffect, 1);  // All, although the table's default is Selected
    SetParD(kKeepScaling, 1.0);
}

int TrackerKeepDistPhase::GetUISpec(GUITxSpec*& table, int) {
    table = tracker_keep_dist_phase_spec;
    return kTrackerKeepDistPhaseRows;
}

// Replaces a tracker's distance to its link with the distance found in the solve, times the
// scaling. If 10 was asked for and the solve gave 9.6, the result is 9.6 at scaling 1 and 19.2 at
// scaling 2. Values are read from the input, so the work of earlier phases is included. Whatever
// fails a test keeps its incoming distance d.
double TrackerKeepDistPhase::GetTrackerDist(TkInt t) {
    Phase* in = In();
    const Pint o = MainObj();
    const double d = in->GetTrackerDist(t);
    if (GetTrackerObject(t) != o || (GetParI(kKeepAffect) == 0 && !in->IsSelected(t))) return d;
    // With no distance there is nothing to preserve, and an unsolved tracker has no position to
    // measure from. A tracker locked on all three axes keeps its entered distance too. Only the
    // low bits count: a lock of 3 goes on, a lock of 7 or 15 stops here.
    if (d == 0 || in->GetTrackerIsSolved(t) != 1 || (in->GetTrackerAxisLock(t) & kAllAxes) == kAllAxes)
        return d;
    const TkInt link = in->GetTrackerLink(t);
    // The link < 0 test must come first, since the other two use link as a tracker index. Both
    // ends must be solved and on the main object before their positions are compared.
    if (link < 0 || GetTrackerObject(link) != o || in->GetTrackerIsSolved(link) != 1) return d;
    return Length(in->GetTrackerSolvePos(t) - in->GetTrackerSolvePos(link)) * GetParD(kKeepScaling);
}

// ---- Tracker/Tracker Distance ----

void Tk2TkDisPhase::Construct() {
    // No main object is set: RunMyself takes the object from the stored trackers.
    engine->SetPhaseInputID(index, 0, 0);
    SetParD(kDisDistance, 10.0);
    SetParS(kDisText, "(no tracker set)");
    SetParI(kDisCamera, 0);
    SetParI(kDisConstraint, 0);
}

int Tk2TkDisPhase::Upgrade() {
    // The parameters are numbered 0 to 3, so more than three means the constraint flag is present.
    // Where it is missing it becomes 0, and the phase then adds no link or distance.
    if (NPar() > 3) return 0;
    SetParI(kDisConstraint, 0);
    return 1;
}

int Tk2TkDisPhase::GetUISpec(GUITxSpec*& table, int) {
    table = tk2tk_dis_phase_spec;
    return 7;
}

// Gives the two trackers held in the phase's own parameter selection, not the ones now selected in
// the scene. Callers may use a and b only after a result of 1, since a failed second test can
// leave a negative number in them.
int Tk2TkDisPhase::Pair(TkInt& a, TkInt& b) {
    if (GetParNSelected() != 2) return 0;
    a = GetParSelected(0);
    b = GetParSelected(1);
    return a >= 0 && b >= 0 ? 1 : 0;
}

// Measures the solved distance between the pair and scales by wanted over measured. Trackers 4
// apart with a wanted distance of 10 give a factor of 2.5. Each refusal queues a message and
// returns 0 before ApplyTransform, so a failed run has changed nothing.
int Tk2TkDisPhase::RunMyself() {
    TkInt a = -1, b = -1;
    if (!Pair(a, b)) {
        engine->EnqueueMessage("Not exactly two trackers to measure between");
        return 0;
    }
    if (GetTrackerIsSolved(a) != 1 || GetTrackerIsSolved(b) != 1) {
        engine->EnqueueMessage("The trackers are not solved");
        return 0;
    }
    if (GetTrackerGotFar(a) || GetTrackerGotFar(b)) {
        engine->EnqueueMessage("One or both trackers are Far");
        return 0;
    }
    const Pint o = GetTrackerObject(a);
    // A single object is scaled, so both trackers have to belong to it.
    if (GetTrackerObject(b) != o) {
        engine->EnqueueMessage("Trackers are on different objects");
        return 0;
    }
    const double w = Length(GetTrackerSolvePos(a) - GetTrackerSolvePos(b));
    // Guards the division by w further down.
    if (w == 0) {
        engine->EnqueueMessage("Trackers are at the same location");
        return 0;
    }
    // A scale of 0 puts every path and tracker on the origin, which no later
    // phase can undo.
    const double wanted = GetParD(kDisDistance);
    if (wanted == 0) {
        engine->EnqueueMessage("A wanted value of zero would collapse the scene");
        return 0;
    }
    // The row allows 0 to 1e10; a script may store more, or no number at
    // all, or a negative distance, whose factor turns the scene inside out
    // through the origin.
    if (!(wanted > 0 && wanted <= 1.0e10)) {
        engine->EnqueueMessage("A wanted value outside its range, nothing scaled");
        return 0;
    }
    // With Do CAMERA on, the object's effective camera is scaled in place of the object.
    const Pint target = GetParI(kDisCamera) ? GetObjEffCamera(o) : o;
    ApplyTransform(target, -1, wanted / w, Transform(1.0), kScaleMode);
    return 1;
}

void Tk2TkDisPhase::Clicked(int button) {
    switch (button) {
        case 0: {
            // Both stay -1 unless exactly two trackers are selected, so the test below covers a
            // wrong count as well as a bad index.
            const TkInt first = engine->NSelected() == 2 ? engine->Selected(0) : -1;
            const TkInt second = engine->NSelected() == 2 ? engine->Selected(1) : -1;
            if (first < 0 || second < 0 || first == second) {
                MessageBox(nullptr,
                           "There must be exactly two different trackers selected on the active object, "
                           "nothing stored.",
                           "Corvex", 48);
                return;
            }
            // The exit for a bad selection lies before this call, so once Begin has run Accept is
            // reached too. The pair and its text are changed together between the two.
            engine->Begin();
            // Without clearing first, an earlier pair would stay in the list, and Pair accepts
            // only a count of two.
            SetParClearSelection();
            SetParSelected(first, 1);
            SetParSelected(second, 1);
            RString a, b, text;
            engine->GetTrackerName(first, a);
            engine->GetTrackerName(second, b);
            // The text is a copy of the names at the moment of storing, for display only. The
            // measurement goes by the stored trackers.
            text.MultiCat(a, "/", b);
            SetParS(kDisText, text);
            engine->Accept("Store the selected trackers");
            engine->RedrAll(0);
            break;
        }
        case 1:
            FlashStoredTrackers(this, engine);
            break;
        case 2:
            ReselectStoredTrackers(this, engine);
            break;
        default:
            break;
    }
}

// With the constraint on and a valid pair, links the two without replacing a link either already
// has. Tracker a is linked to b if it has no link. If a is linked to a third tracker, b is linked
// to a instead, provided b has none.
TkInt Tk2TkDisPhase::GetTrackerLink(TkInt t) {
    const TkInt c = In()->GetTrackerLink(t);
    TkInt a = -1, b = -1;
    if (GetParI(kDisConstraint) == 0 || !Pair(a, b)) return c;
    if (t == a) return c < 0 || c == b ? b : c;
    if (t == b) {
        // The link of a must be looked up to answer for b: if a is free or already points to b,
        // then a carries the link and b keeps its own.
        const TkInt la = In()->GetTrackerLink(a);
        return c < 0 && la >= 0 && la != b ? a : c;
    }
    return c;
}

double Tk2TkDisPhase::GetTrackerDist(TkInt t) {
    TkInt a = -1, b = -1;
    if (GetParI(kDisConstraint) == 0 || !Pair(a, b) || t != a) return In()->GetTrackerDist(t);
    return GetParD(kDisDistance);
}
