// Tracker selection phase kinds: a stored list, select all or invert on an
// object, and select by type. Each run rebuilds the phase's selection
// override from scratch.

#include <vector>

#include "engine/phases/kinds/kind_phases.h"
#include "engine/prefs/phase_param_tables.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Select by Type's parameters and operations.
constexpr int kTypeOperation = 0, kTypeInvert = 1, kTypeType = 2;
// Only ignores the input's selection, Also adds to it, and Must be narrows it.
constexpr int kOpOnly = 0, kOpAlso = 1, kOpMustBe = 2;
// The code of the solved test in IsOfType, which Construct uses as the starting type.
constexpr int kTypeSolved = 10;

// The type test of Select by Type, asked of the input except where the
// scene itself is read.
bool IsOfType(Phase* in, CvxI* engine, Phase* self, TkInt t, int type) {
    switch (type) {
        case 0:
            return true;
        case 1:
            // Nonzero if at least one axis is locked, whichever it is.
            return in->GetTrackerAxisLock(t) != 0;
        case 2:
            return !(in->GetTrackerDist(t) == 0) && in->GetTrackerLink(t) >= 0;  // NaN counts as a distance
        case 3:
            return engine->GetTrackerExportable(t) != 0;
        case 4:
            return in->GetTrackerGotFar(t) != 0;
        case 5:
            return in->GetTrackerLink(t) >= 0;
        case 6:
            // Narrower than type 10, which accepts any nonzero solve status: a status of 1 passes
            // there but not here.
            return in->GetTrackerIsSolved(t) == 2;
        case 7:
            return in->GetTrackerIsPegged(t) != 0;
        case 8:
            return in->GetTrackerAxisPolarity(t) != 0;
        case 9:
            return in->GetTrackerIsSeed(t) != 0;
        case 10:
            return in->GetTrackerIsSolved(t) != 0;
        case 11:
            // Asked of the phase itself rather than the input or the scene; a negative answer
            // means there is no opposite tracker.
            return self->OppiTracker(t) >= 0;
        case 12:
            return in->TrackerIsGolden(t) != 0;
        case 13:
            return in->GetTrackerWantFar(t) != 0;
        case 14:
            return in->IsZWT(t) != 0;
        default:
            // An unknown type matches no tracker, so with Invert set it matches them all.
            return false;
    }
}

}  // namespace

void FlashStoredTrackers(Phase* phase, CvxI* engine) {
    // The flash list is shared engine state, so it is emptied first or the previous list's
    // trackers would flash too.
    engine->flashTrackers.ZeroCount();
    for (int i = 0; i < phase->GetParNSelected(); i++)
        if (TkInt t = phase->GetParSelected(i); t >= 0) engine->flashTrackers.Append(1, &t);
    engine->Flash();
    engine->RedrAll(0);
}

void ReselectStoredTrackers(Phase* phase, CvxI* engine, const char* undoName) {
    engine->flashTrackers.ZeroCount();
    // The selection change sits between Begin and Accept so that it is recorded as one step under
    // undoName. FlashStoredTrackers leaves the selection alone and needs no such bracket.
    engine->Begin();
    engine->ClearSelection();
    for (int i = 0; i < phase->GetParNSelected(); i++) {
        const TkInt t = phase->GetParSelected(i);
        // Negative entries name no tracker and are left out of both the flash list and the
        // selection.
        if (t < 0) continue;
        engine->flashTrackers.Append(1, &t);
        engine->SetSelected(t, 1);
    }
    engine->Accept(undoName);
    engine->Flash();
    engine->RedrAll(0);
}

TrackerSelectPhase* NewTrackerSelectPhase(CvxI* engine, int index) {
    return new TrackerSelectPhase(engine, index);
}
TrackerAdjSelectPhase* NewTrackerAdjSelectPhase(CvxI* engine, int index) {
    return new TrackerAdjSelectPhase(engine, index);
}
SelTkByTypePhase* NewSelTkByTypePhase(CvxI* engine, int index) { return new SelTkByTypePhase(engine, index); }

// ---- Select Trackers (a stored list) ----

void TrackerSelectPhase::Construct() { engine->SetPhaseInputID(index, 0, 0); }

void TrackerSelectPhase::GetKindName(RString& out) {
    // A negative index gets the general name, without a count, so the stored list is not
    // consulted.
    if (index < 0)
        out = "Select Trackers";
    else
        out.SPrintf("Select %d Trackers", GetParNSelected());
}

int TrackerSelectPhase::GetUISpec(GUITxSpec*& table, int) {
    table = tracker_select_phase_spec;
    return kTrackerSelectPhaseRows;
}

int TrackerSelectPhase::RunMyself() {
    // Rebuilds this phase's own override and not the scene's selection. Without the clear, a
    // tracker removed from the stored list would stay selected from an earlier run.
    ClearSelection();
    for (int i = 0; i < GetParNSelected(); i++) {
        const TkInt t = GetParSelected(i);
        if (t >= 0) SetSelected(t, 1);
    }
    return 1;
}

void TrackerSelectPhase::Clicked(int button) {
    switch (button) {
        case 0:
            engine->Begin();
            // Storing replaces the old list; without this the new selection would be merged into
            // it.
            SetParClearSelection();
            for (int i = 0; i < engine->NSelected(); i++) SetParSelected(engine->Selected(i), 1);
            engine->Accept("Store the selected trackers");
            engine->RedrAll(0);
            break;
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

// ---- Select all / invert ----

void TrackerAdjSelectPhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    // The object is the one active at creation; later runs use the stored object, whatever is
    // active then.
    SetMainObj(ActiveObject(engine));
    SetParI(0, 0);
}

void TrackerAdjSelectPhase::GetKindName(RString& out) {
    if (index < 0)
        out = "Select/Invert trackers";
    else
        out = GetParI(0) != 0 ? "Invert selection" : "Select all";
}

int TrackerAdjSelectPhase::GetUISpec(GUITxSpec*& table, int) {
    table = tracker_adj_select_phase_spec;
    return kTrackerAdjSelectPhaseRows;
}

int TrackerAdjSelectPhase::RunMyself() {
    const Pint o = MainObj();
    if (o < 0) return 0;
    const int invert = GetParI(0);
    Phase* in = In();
    // The input's answers are read before the override is rebuilt.
    std::vector<TkInt> picked;
    for (int j = 0; j < NTracker(o); j++) {
        const TkInt t = Tracker(o, j);
        // With trackers 4, 5 and 6 on the object and 5 selected in the input, Invert picks 4 and
        // 6, while Select all picks all three.
        if (invert == 0 || !in->IsSelected(t)) picked.push_back(t);
    }
    // Clears the whole override, so trackers of other objects end up unselected even if the input
    // had them selected.
    ClearSelection();
    for (TkInt t : picked) SetSelected(t, 1);
    return 1;
}

// ---- Select by type ----

void SelTkByTypePhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    SetMainObj(ActiveObject(engine));
    SetParI(kTypeOperation, kOpOnly);
    SetParI(kTypeInvert, 0);
    SetParI(kTypeType, kTypeSolved);
}

int SelTkByTypePhase::GetUISpec(GUITxSpec*& table, int) {
    table = sel_tk_by_type_phase_spec;
    return kSelTkByTypePhaseRows;
}

int SelTkByTypePhase::RunMyself() {
    const Pint o = MainObj();
    // With no object the run stops before the clear and leaves the present override as it was.
    if (o < 0) return 0;
    const int op = GetParI(kTypeOperation), invert = GetParI(kTypeInvert), type = GetParI(kTypeType);
    Phase* in = In();
    std::vector<TkInt> picked;
    for (int j = 0; j < NTracker(o); j++) {
        const TkInt t = Tracker(o, j);
        const bool s = in->IsSelected(t) != 0;
        bool m = IsOfType(in, engine, this, t, type);
        // Invert flips the type test before it is combined with the input's selection. For Must be
        // with Solved, it keeps the selected trackers that are not solved.
        if (invert) m = !m;
        // An operation code outside the three acts as Only.
        const bool on = op == kOpAlso ? (s || m) : op == kOpMustBe ? (s && m) : m;
        if (on) picked.push_back(t);
    }
    // Comes after the loop, so all the tests are made before the override changes.
    ClearSelection();
    for (TkInt t : picked) SetSelected(t, 1);
    return 1;
}
