/*
 * Lets one stored phase act as a layer over the phase before it: reads test the type code of an
 * entry in the engine's record and fall through to In() when it does not match, while writes go to
 * that record alone. Run brings the graph of inputs up to date first and then calls RunOwnWork for
 * the phase itself. UpdateZWT may spread tracker triangulation over worker threads; during that
 * time three of the setters queue their values through a thread-local sink, and the calling thread
 * stores them afterwards. StereoPanSet rebuilds camera poses of a stereo pair from its channel
 * values.
 */
#include "engine/phases/base_phase.h"

#include <algorithm>
#include <vector>

#include "engine/lens/adv_lens_parms.h"
#include "engine/phases/phase_access.h"
#include "engine/phases/phase_factory.h"
#include "engine/phases/phase_messages.h"
#include "engine/phases/regular_phases.h"
#include "engine/platform/parallel_server.h"
#include "engine/prefs/phase_param_tables.h"
#include "engine/scene/key_accessor.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/numerics/stereo_geometry.h"
#include "engine/trackers/tracker_record.h"
#include "engine/trackers/zwt_order.h"

namespace {

// The class argument of the record calls below; together with index it picks this phase's record.
constexpr int kPh = kClassPhase;

// One result a zero-weighted tracker's triangulation stores.
struct ZwtWrite {
    // Tells which setter was called, and so which of the fields below carry a value; the others
    // hold fillers.
    enum What { kSolvePos, kError, kGotFar } what;
    TkInt tracker;
    Vector pos;
    int value;  // solve state or got-far flag
    double error;
};

// While a worker triangulates for a phase, that phase's result setters keep
// what they are given here instead of writing the record: the other workers
// are reading the same record's tables, which a write may grow or replace.
struct ZwtSink {
    // Only setters called on this very object are held. Another phase object used on the same
    // thread still writes directly.
    const BasePhase* phase;
    std::vector<ZwtWrite>* writes;
};

// Being per thread, it lets workers fill different lists without a lock. It is null except while a
// RunPhaseUpdateZWTTask is working on this thread.
thread_local ZwtSink* zwt_sink = nullptr;

// Null means "store now". The three setters that a triangulation may call ask this after their
// range check and before they touch the record.
std::vector<ZwtWrite>* HeldWrites(const BasePhase* phase) {
    return zwt_sink && zwt_sink->phase == phase ? zwt_sink->writes : nullptr;
}

}  // namespace

// With no engine or a negative index input0 is left as it was declared, null, and In() supplies a
// leaf if a getter is called after all. Otherwise the chain that ChainInput returns belongs to
// this object and is freed by the destructor.
BasePhase::BasePhase(CvxI* engine, int index, int inputSlot) : Phase(engine, index) {
    if (index < 0 || !engine) return;
    input0 = engine->ChainInput(index, inputSlot);
}

BasePhase::~BasePhase() {
    // The chain goes link by link: deleting it recursively would go as deep
    // as the pipeline is long.
    Phase* p = input0;
    while (p) {
        // Only a BasePhase has an input0 to follow, so any other kind of phase is the last link of
        // the walk.
        auto* b = dynamic_cast<BasePhase*>(p);
        Phase* next = b ? b->input0 : nullptr;
        // Detaching the next link before the delete makes the destructor of p find nothing to
        // walk; otherwise it would free the rest of the chain and this loop would free it again.
        if (b) b->input0 = nullptr;
        delete p;
        p = next;
    }
}

// May create input0 on first use, which changes the object. Code that shares a phase between
// threads has to call it once beforehand, as UpdateZWT does.
Phase* BasePhase::In() {
    // An object without a record has no input; should one be asked anyway,
    // it sees the regular scene rather than nothing.
    if (!input0) input0 = NewLeafPhase(engine);
    return input0;
}

// The 0 for a missing record or a negative item matches none of the type codes the getters compare
// with, so such a question simply goes on to input 0. This is why the getters carry no checks of
// their own.
int BasePhase::EntryType(int column, int item) const {
    if (!HasRecord() || item < 0) return 0;
    return engine->GetSafeType(kPh, index, column, item);
}

int BasePhase::EntryType(int column, int item, int sub) const {
    if (!HasRecord() || item < 0 || sub < 0) return 0;
    return engine->GetSafeType(kPh, index, column, item, sub);
}

// ---- Identity, graph, running ----

void BasePhase::GetKindName(RString& out) {
    // A kind without a table row gives an empty string. GetKind returns -1 unless a derived class
    // overrides it.
    const PhaseKindInfo* k = PhaseKindTable(GetKind());
    out = k ? k->name : "";
}

void BasePhase::GetCategory(RString& out) {
    const PhaseKindInfo* k = PhaseKindTable(GetKind());
    out = k ? k->category : "";
}

void BasePhase::GetDescription(RString& out) {
    const PhaseKindInfo* k = PhaseKindTable(GetKind());
    out = k ? k->description : "";
}

int BasePhase::GetUISpec(GUITxSpec*& table, int) {
    table = base_phase_spec;
    return 1;
}

void BasePhase::GetName(RString& out) {
    out = "";
    if (HasRecord()) engine->GetPhaseName(index, out);
}

RUID BasePhase::GetID() { return HasRecord() ? engine->GetPhaseID(index) : 0; }
int BasePhase::IsRoot() { return HasRecord() ? engine->GetPhaseIsRoot(index) : 0; }
int BasePhase::NInput() { return HasRecord() ? engine->NPhaseInput(index) : 0; }
// The caller owns the phase it gets: Run deletes those it receives here. They are not the same
// link as input0, which the destructor frees.
Phase* BasePhase::GetInput(int i) { return HasRecord() ? engine->GetPhaseInput(index, i) : nullptr; }
int BasePhase::HasBeenRun() { return HasRecord() ? engine->HasPhaseBeenRun(index) : 0; }

// A depth-first walk in which a phase works only after its inputs. If A has inputs B and C and
// both of them read D, the order is D, B, C, A: when C reaches D, the run state already counts it
// and D is dropped. The result is 0 on failure, kRunPartial if some phase run here was partial,
// and 1 otherwise.
int BasePhase::Run() {
    // Upstream first, as a walk with its own stack rather than recursion: a
    // pipeline may be thousands of phases long. Each record's run state is
    // worked out once per run, so an input reached along several paths (a
    // ladder of diamonds) costs nothing after its first visit.
    if (!engine) return RunOwnWork();
    PhaseRunState runState(*engine);
    if (index >= 0 && runState.Counts(index)) return 1;
    // A partial input makes the run partial: most kinds downstream pass
    // unsolved frames on as they are.
    bool partial = false;
    // One phase on the way from this one up to the input being looked at, with the slot to try
    // next when the walk comes back to it.
    struct Step {
        BasePhase* phase;  // owned, except the first
        int next;
    };
    std::vector<Step> path{{this, 0}};
    // Flags by record index the phases now on the path. Meeting a flagged one again means a loop,
    // while meeting one that has already left the path is just a shared input.
    std::vector<char> onPath(engine->NPhase(), 0);
    // Gives -1 for a phase without a usable record index; such a phase takes no part in the loop
    // check or the run state.
    auto record = [&](BasePhase* p) {
        return p->index >= 0 && p->index < int(onPath.size()) ? p->index : -1;
    };
    // Frees the phases still on the path and returns Run's failure value. Element 0 is this
    // object, which the walk does not own, so the count starts at 1.
    auto fail = [&] {
        for (size_t k = 1; k < path.size(); k++) delete path[k].phase;
        return 0;
    };
    if (record(this) >= 0) onPath[index] = 1;
    while (!path.empty()) {
        BasePhase* p = path.back().phase;
        if (path.back().next < p->NInput()) {
            // The slot is advanced before anything is pushed, because push_back may move the
            // steps, and because the walk must go on with the following input when it returns
            // here.
            const int slot = path.back().next++;
            Phase* in = p->GetInput(slot);
            if (!in) continue;
            auto* b = dynamic_cast<BasePhase*>(in);
            if (!b) {
                // A view of the regular scene: nothing upstream of it.
                const int ok = in->Run();
                delete in;
                if (!ok) return fail();
                partial = partial || ok == kRunPartial;
                continue;
            }
            const int r = record(b);
            if (r >= 0 && onPath[r]) {
                // A loop the graph checks missed: it cannot run.
                RString name, msg;
                p->GetName(name);
                msg.SPrintf("Phase %s: input %d closes a loop; not run.", static_cast<const char*>(name),
                            slot);
                PostSolverMessage(engine, msg);
                // b was never pushed, so fail() would not free it.
                delete b;
                return fail();
            }
            if (r >= 0 && runState.Counts(r)) {
                delete b;
                continue;
            }
            if (r >= 0) onPath[r] = 1;
            path.push_back({b, 0});
            continue;
        }
        // Reached once the slots of p are used up, so its inputs are done. The work happens on the
        // way back down the path.
        const int ok = p->RunOwnWork();
        const int r = record(p);
        if (r >= 0) {
            onPath[r] = 0;
            // Only a success is recorded. A partial result is nonzero and counts as one, so a
            // second path to this phase does not run it again.
            if (ok) runState.SetRun(r);
        }
        // p is still on the path at this point, and fail() frees it unless it is this object.
        if (!ok) return fail();
        partial = partial || ok == kRunPartial;
        if (p != this) delete p;
        path.pop_back();
    }
    return partial ? kRunPartial : 1;
}

// Old results are cleared before RunMyself so that a failed run does not leave them standing. A
// partial run still sets the has-been-run flag, and any other nonzero result is reported as 1.
int BasePhase::RunOwnWork() {
    RString name, msg;
    GetName(name);
    msg.SPrintf("Working on %s", static_cast<const char*>(name));
    PostSolverMessage(engine, msg);
    ClearSolveData();
    const int mine = RunMyself();
    if (!mine) return 0;
    if (HasRecord()) engine->SetPhaseHasBeenRun(index, 1);
    return mine == kRunPartial ? kRunPartial : 1;
}

// ---- Getters that only ask input 0 ----

#define CORVEX_ASK_INPUT(Ret, Name, Params, Args) \
    Ret BasePhase::Name Params { return In()->Name Args; }

// Each line expands to a one-line forwarder, for example GetShotStart(s) returning
// In()->GetShotStart(s). Params and Args carry their own parentheses so that their commas do not
// split the macro's arguments. These questions look at no column of the record, so a derived kind
// that wants a different answer has to override the getter itself.
CORVEX_ASK_INPUT(int, GetWantConstraints, (), ())
CORVEX_ASK_INPUT(int, GetShotStart, (ShInt s), (s))
CORVEX_ASK_INPUT(int, GetShotEnd, (ShInt s), (s))
CORVEX_ASK_INPUT(int, GetShotSkipFrame, (ShInt s, int f), (s, f))
CORVEX_ASK_INPUT(int, GetShotEnableRolling, (ShInt s), (s))
CORVEX_ASK_INPUT(double, GetShotRollingShutter, (ShInt s), (s))
CORVEX_ASK_INPUT(int, GetShotStereo, (ShInt s), (s))
CORVEX_ASK_INPUT(int, GetShotStereoDominance, (ShInt s), (s))
CORVEX_ASK_INPUT(Pint, OtherStereo, (Pint o), (o))
CORVEX_ASK_INPUT(int, InStereoPair, (Pint o), (o))
CORVEX_ASK_INPUT(Pint, DominantStereo, (Pint o), (o))
CORVEX_ASK_INPUT(Pint, StereoLeft, (Pint o), (o))
CORVEX_ASK_INPUT(Pint, StereoRight, (Pint o), (o))
CORVEX_ASK_INPUT(int, GetShotStereoActuals, (Pint c, int f, double* six), (c, f, six))
CORVEX_ASK_INPUT(int, GetShotStereoChanMode, (int c, ShInt s), (c, s))
CORVEX_ASK_INPUT(double, GetShotStereoChanWeight, (int c, ShInt s, int f), (c, s, f))
CORVEX_ASK_INPUT(int, GetStereoAxisLock, (ShInt s, int f), (s, f))
CORVEX_ASK_INPUT(int, GetObjLensMode, (Pint o), (o))
CORVEX_ASK_INPUT(int, GetObjCalcDistort, (Pint o), (o))
CORVEX_ASK_INPUT(int, GetObjAdvLensType, (Pint o), (o))
CORVEX_ASK_INPUT(int, GetObjAdvLensParmMode, (int p, Pint o), (p, o))
CORVEX_ASK_INPUT(int, ObjAdvLensParmNumKey, (int p, Pint o), (p, o))
CORVEX_ASK_INPUT(int, ObjAdvLensParmKeyIdx, (int p, Pint o, int f), (p, o, f))
CORVEX_ASK_INPUT(int, ObjAdvLensParmKeyFrame, (int p, Pint o, int k), (p, o, k))
CORVEX_ASK_INPUT(int, GetObjAnamorphDistanceMode, (Pint o), (o))
CORVEX_ASK_INPUT(int, ObjAnamorphDistanceNumKey, (Pint o), (o))
CORVEX_ASK_INPUT(int, ObjAnamorphDistanceKeyIdx, (Pint o, int f), (o, f))
CORVEX_ASK_INPUT(int, ObjAnamorphDistanceKeyFrame, (Pint o, int k), (o, k))
CORVEX_ASK_INPUT(double, GetObjIdentiWeight, (Pint o), (o))
CORVEX_ASK_INPUT(double, GetObjDistanceConstraint, (Pint o, int f), (o, f))
CORVEX_ASK_INPUT(int, GetObjFilterMode, (Pint o), (o))
CORVEX_ASK_INPUT(double, GetObjFilterFrequency, (Pint o, int f), (o, f))
CORVEX_ASK_INPUT(double, GetObjFilterStrength, (Pint o, int f), (o, f))
CORVEX_ASK_INPUT(int, GetSolverMode, (Pint o), (o))
CORVEX_ASK_INPUT(int, GetSolverAutoMode, (Pint o), (o))
CORVEX_ASK_INPUT(int, GetSolverEffort, (Pint o), (o))
CORVEX_ASK_INPUT(int, GetSolverStartAuto, (Pint o), (o))
CORVEX_ASK_INPUT(int, GetSolverEndAuto, (Pint o), (o))
CORVEX_ASK_INPUT(double, GetObjWorldSize, (Pint o), (o))
CORVEX_ASK_INPUT(double, GetObjWeight, (Pint o), (o))
CORVEX_ASK_INPUT(int, GetSolverNoFarConvert, (Pint o), (o))
CORVEX_ASK_INPUT(int, GetSolverTransition, (Pint o), (o))
CORVEX_ASK_INPUT(int, GetSolverAxisLockStatus, (Pint o), (o))
CORVEX_ASK_INPUT(int, GetSolverAxisLock, (Pint o, int f), (o, f))
CORVEX_ASK_INPUT(double, GetSoftLockWeight, (int a, Pint o, int f), (a, o, f))
CORVEX_ASK_INPUT(int, GetObjSeedFOV, (Pint o, int f, double& fov), (o, f, fov))
CORVEX_ASK_INPUT(int, GetObjSeedFOVKeyType, (Pint o, int f), (o, f))
CORVEX_ASK_INPUT(int, GetTrackerIsSeed, (TkInt t), (t))
CORVEX_ASK_INPUT(int, TrackerIsGolden, (TkInt t), (t))
CORVEX_ASK_INPUT(double, GetTrackerDist, (TkInt t), (t))
CORVEX_ASK_INPUT(int, GetTrackerIsPegged, (TkInt t), (t))
CORVEX_ASK_INPUT(int, GetTrackerHistory, (TkInt t, int f, PoinT& pos, double& merit), (t, f, pos, merit))
CORVEX_ASK_INPUT(int, GetTrackerAxisPolarity, (TkInt t), (t))
CORVEX_ASK_INPUT(int, IsTrackerWeightAnimated, (TkInt t), (t))

#undef CORVEX_ASK_INPUT

// ---- Column getters: the own entry when it holds the listed type ----

#define CORVEX_COLUMN_GETTER(Ret, Name, Handle, Column, Type, Read)                   \
    Ret BasePhase::Name(Handle h) {                                                   \
        if (EntryType(Column, h) == Type) return engine->Read(kPh, index, Column, h); \
        return In()->Name(h);                                                         \
    }

CORVEX_COLUMN_GETTER(double, GetShotRate, ShInt, kColShotRate, kTypeDouble, GetD)
CORVEX_COLUMN_GETTER(double, GetShotBiasTime, ShInt, kColShotBias, kTypeDouble, GetD)
CORVEX_COLUMN_GETTER(int, GetSolverStartFrame, Pint, kColStartFrame, kTypeInt, GetI)
CORVEX_COLUMN_GETTER(int, GetSolverEndFrame, Pint, kColEndFrame, kTypeInt, GetI)
CORVEX_COLUMN_GETTER(double, GetSolverSceneError, Pint, kColSceneError, kTypeDouble, GetD)
CORVEX_COLUMN_GETTER(double, GetObjDistort, Pint, kColDistort, kTypeDouble, GetD)
CORVEX_COLUMN_GETTER(double, GetObjCubic, Pint, kColCubic, kTypeDouble, GetD)
CORVEX_COLUMN_GETTER(double, GetObjQuartic, Pint, kColQuartic, kTypeDouble, GetD)
CORVEX_COLUMN_GETTER(double, GetObjEccentricity, Pint, kColEccentricity, kTypeDouble, GetD)
CORVEX_COLUMN_GETTER(double, GetObjSquashFOV, Pint, kColSquashFOV, kTypeDouble, GetD)
CORVEX_COLUMN_GETTER(double, GetObjSquashSlope, Pint, kColSquashSlope, kTypeDouble, GetD)
CORVEX_COLUMN_GETTER(double, GetObjSolvedRolling, Pint, kColSolvedRolling, kTypeDouble, GetD)
CORVEX_COLUMN_GETTER(int, GetTrackerAxisLock, TkInt, kColAxisLock, kTypeInt, GetI)
CORVEX_COLUMN_GETTER(int, GetTrackerIsSolved, TkInt, kColSolved, kTypeInt, GetI)
CORVEX_COLUMN_GETTER(double, GetTrackerError, TkInt, kColError, kTypeDouble, GetD)
CORVEX_COLUMN_GETTER(int, GetTrackerWantFar, TkInt, kColWantFar, kTypeInt, GetI)
CORVEX_COLUMN_GETTER(int, GetTrackerGotFar, TkInt, kColGotFar, kTypeInt, GetI)
CORVEX_COLUMN_GETTER(int, IsZWT, TkInt, kColZWT, kTypeInt, GetI)

#undef CORVEX_COLUMN_GETTER

double BasePhase::GetShotStereoChanValue(int c, ShInt s, int frame) {
    // The six channels use columns 42 to 47, so channel 2 is read from column 44. A channel
    // outside 0..5 would land in an unrelated column and goes to the input instead. The frame
    // plays no part in a fixed value.
    if (c >= 0 && c < 6 && EntryType(kColStereoFixed + c, s) == kTypeDouble)
        return engine->GetD(kPh, index, kColStereoFixed + c, s);
    return In()->GetShotStereoChanValue(c, s, frame);
}

int BasePhase::ShotStereoChanValueKeyIdx(int c, ShInt s, int frame) {
    // A fixed value is one key on frame 0 that every frame reads.
    if (c >= 0 && c < 6 && EntryType(kColStereoFixed + c, s) == kTypeDouble) return frame == 0 ? 1 : 0;
    return In()->ShotStereoChanValueKeyIdx(c, s, frame);
}

PoinT BasePhase::GetObjLensCenter(Pint o) {
    if (EntryType(kColLensCenter, o) == kTypePoint) {
        PoinT p;
        engine->GetP(p, kPh, index, kColLensCenter, o);
        return p;
    }
    return In()->GetObjLensCenter(o);
}

int BasePhase::GetObjHasHistory(Pint o, int list) {
    // The presence of the table decides, not the number of keys in it: an own table answers 1 even
    // while it is empty, and list is not looked at.
    if (EntryType(kColPath, o) == kNodeTable) return 1;
    return In()->GetObjHasHistory(o, list);
}

int BasePhase::GetObjHasFOVHistory(Pint o) {
    if (EntryType(kColFOV, o) == kNodeTable) return 1;
    return In()->GetObjHasFOVHistory(o);
}

double BasePhase::GetObjAdvLensParm(int p, Pint o, int frame) {
    // Parameters 0..127 map to columns 128..255. Only a key list counts as an override here, and
    // the value is then read from it for the given frame.
    if (p >= 0 && p < 128 && EntryType(kColAdvLens + p, o) == kNodeList) {
        KeyAccessor5 k(1, engine, kPh, index, kColAdvLens + p, o);
        return k.GetDbl(frame);
    }
    return In()->GetObjAdvLensParm(p, o, frame);
}

double BasePhase::GetObjAnamorphDistance(Pint o, int frame) {
    if (EntryType(kColAnamorph, o) == kNodeList) {
        KeyAccessor5 k(1, engine, kPh, index, kColAnamorph, o);
        return k.GetDbl(frame);
    }
    return In()->GetObjAnamorphDistance(o, frame);
}

int BasePhase::NSelected() {
    // An own selection replaces that of the input as a whole. An own list with no entries
    // therefore means nothing is selected, and the input is not asked.
    if (HasRecord() && engine->GetSafeType(kPh, index, kPhSelection) == kNodeList)
        return engine->GetCount(kPh, index, kPhSelection);
    return In()->NSelected();
}

TkInt BasePhase::Selected(int i) {
    // The list holds tracker ids rather than indices, so the id is turned back into a tracker
    // index on each read.
    if (HasRecord() && engine->GetSafeType(kPh, index, kPhSelection) == kNodeList)
        return engine->GetTrackerByID(engine->GetRUID(kPh, index, kPhSelection, i));
    return In()->Selected(i);
}

int BasePhase::IsSelected(TkInt t) {
    if (HasRecord() && engine->GetSafeType(kPh, index, kPhSelection) == kNodeList) {
        RUID id = engine->GetTrackerID(t);
        // The binary search relies on the list being sorted by id, which SetSelected maintains.
        // For an id above all the stored ones, at equals the count, so the range test must come
        // before the entry is read.
        int at = IdListLowerBound(*engine, id, kPh, index, kPhSelection);
        return at < engine->GetCount(kPh, index, kPhSelection) &&
                       engine->GetRUID(kPh, index, kPhSelection, at) == id
                   ? 1
                   : 0;
    }
    return In()->IsSelected(t);
}

Vector BasePhase::GetTrackerSeedPos(TkInt t) {
    if (EntryType(kColSeedPos, t) == kTypeVector) {
        Vector v;
        engine->GetV(v, kPh, index, kColSeedPos, t);
        return v;
    }
    return In()->GetTrackerSeedPos(t);
}

Vector BasePhase::GetTrackerSolvePos(TkInt t) {
    if (EntryType(kColSolvePos, t) == kTypeVector) {
        Vector v;
        engine->GetV(v, kPh, index, kColSolvePos, t);
        return v;
    }
    return In()->GetTrackerSolvePos(t);
}

TkInt BasePhase::GetTrackerLink(TkInt t) {
    // The type is tested, not the value: the id 0 that SetTrackerLink stores for "no link" is
    // still an override and hides a link set further up the chain.
    if (EntryType(kColLink, t) == kTypeLongID)
        return engine->GetTrackerByID(engine->GetRUID(kPh, index, kColLink, t));
    return In()->GetTrackerLink(t);
}

double BasePhase::GetTrackerWeight(TkInt t, int frame) {
    // Factors of several phases in a chain multiply.
    double w = In()->GetTrackerWeight(t, frame);
    // The input is asked first in every case, unlike in the other getters. With an upstream weight
    // of 2.0 and a factor of 0.25 here the answer is 0.5, and a further phase with factor 0.5
    // makes it 0.25.
    if (EntryType(kColWeightFactor, t) == kTypeDouble) w *= engine->GetD(kPh, index, kColWeightFactor, t);
    return w;
}

int BasePhase::GetTrackerIndividualPathLength(TkInt t) {
    // An emptied own table gives length 0 and keeps the input's path out of sight;
    // ClearTrackerIndividualPath relies on this.
    if (EntryType(kColIndividualPath, t) == kNodeTable)
        return engine->GetCount(kPh, index, kColIndividualPath, t);
    return In()->GetTrackerIndividualPathLength(t);
}

// ---- Marks ----

void BasePhase::MarkShotRUID(ShInt s) {
    // Override rows are found by item index alone, and the marker ties a row to the item's id. The
    // type is checked before the id is read, and an unchanged marker costs no write.
    RUID id = engine->GetShotID(s);
    if (EntryType(kColShotMark, s) == kTypeLongID && engine->GetRUID(kPh, index, kColShotMark, s) == id)
        return;
    engine->SetRUID(id, kPh, index, kColShotMark, s);
}

void BasePhase::MarkObjRUID(Pint o) {
    RUID id = engine->GetObjID(o);
    if (EntryType(kColObjMark, o) == kTypeLongID && engine->GetRUID(kPh, index, kColObjMark, o) == id) return;
    engine->SetRUID(id, kPh, index, kColObjMark, o);
}

void BasePhase::MarkTrkRUID(TkInt t) {
    RUID id = engine->GetTrackerID(t);
    if (EntryType(kColTrkMark, t) == kTypeLongID && engine->GetRUID(kPh, index, kColTrkMark, t) == id) return;
    engine->SetRUID(id, kPh, index, kColTrkMark, t);
}

// ---- Column setters: the own record only ----

void BasePhase::SetShotRate(ShInt s, double v) {
    // Without a record or with a negative index the call does nothing and reports nothing; the
    // setters below follow the same rule.
    if (!HasRecord() || s < 0) return;
    MarkShotRUID(s);
    engine->SetD(v, kPh, index, kColShotRate, s);
}

void BasePhase::SetShotBiasTime(ShInt s, double v) {
    if (!HasRecord() || s < 0) return;
    MarkShotRUID(s);
    engine->SetD(v, kPh, index, kColShotBias, s);
}

void BasePhase::SetShotStereoChanFixedValue(int c, ShInt s, double v) {
    // The channel is added to a column number, so its range matters: channel -8 would give column
    // 34, which is the shot bias.
    if (!HasRecord() || s < 0 || c < 0 || c >= 6) return;
    MarkShotRUID(s);
    engine->SetD(v, kPh, index, kColStereoFixed + c, s);
}

void BasePhase::SetSolverStartFrame(Pint o, int v) {
    if (!HasRecord() || o < 0) return;
    MarkObjRUID(o);
    engine->SetI(v, kPh, index, kColStartFrame, o);
}

void BasePhase::SetSolverEndFrame(Pint o, int v) {
    if (!HasRecord() || o < 0) return;
    MarkObjRUID(o);
    engine->SetI(v, kPh, index, kColEndFrame, o);
}

void BasePhase::SetSolverSceneError(Pint o, double v) {
    if (!HasRecord() || o < 0) return;
    engine->SetD(v, kPh, index, kColSceneError, o);
}

#define CORVEX_OBJ_DOUBLE_SETTER(Name, Column)  \
    void BasePhase::Name(Pint o, double v) {    \
        if (!HasRecord() || o < 0) return;      \
        MarkObjRUID(o);                         \
        engine->SetD(v, kPh, index, Column, o); \
    }

// These setters differ only in the column. Each one marks the object's row first and then stores
// the value as a double, the type its getter looks for.
CORVEX_OBJ_DOUBLE_SETTER(SetObjDistort, kColDistort)
CORVEX_OBJ_DOUBLE_SETTER(SetObjCubic, kColCubic)
CORVEX_OBJ_DOUBLE_SETTER(SetObjQuartic, kColQuartic)
CORVEX_OBJ_DOUBLE_SETTER(SetObjEccentricity, kColEccentricity)
CORVEX_OBJ_DOUBLE_SETTER(SetObjSquashFOV, kColSquashFOV)
CORVEX_OBJ_DOUBLE_SETTER(SetObjSquashSlope, kColSquashSlope)
CORVEX_OBJ_DOUBLE_SETTER(SetObjSolvedRolling, kColSolvedRolling)

#undef CORVEX_OBJ_DOUBLE_SETTER

void BasePhase::SetObjLensCenter(Pint o, PoinT v) {
    if (!HasRecord() || o < 0) return;
    MarkObjRUID(o);
    engine->SetP(v, kPh, index, kColLensCenter, o);
}

namespace {

// An empty channel-key list whose default element holds value.
void ResetKeyList(CvxI& app, int index, int column, Pint o, double value) {
    GenKey dflt = MakeGenKey(value, 0, 0, -1, kKeyCorner);
    app.SetList(kTypeGenKey, &dflt, sizeof dflt, kPh, index, column, o);
}

}  // namespace

void BasePhase::ResetObjAdvLensParm(int p, Pint o) {
    if (!HasRecord() || o < 0 || p < 0 || p >= 128) return;
    // The default comes from the lens type as this phase sees it, which may be decided further up
    // the chain. Keys already in the list are dropped.
    ResetKeyList(*engine, index, kColAdvLens + p, o, NominalAdvLensParmValue(GetObjAdvLensType(o), p));
    MarkObjRUID(o);
}

void BasePhase::SetObjAdvLensParm(int p, Pint o, int frame, double v) {
    // The same range as in the getter. It is needed because the parameter number is an offset: -21
    // would give column 107, which belongs to the trackers.
    if (!HasRecord() || o < 0 || p < 0 || p >= 128) return;
    // A list that was never reset is made as the reset makes it.
    if (EntryType(kColAdvLens + p, o) != kNodeList) ResetObjAdvLensParm(p, o);
    // Opened only after the list is sure to have been set up, since the accessor works on the
    // entry in place.
    KeyAccessor5 k(1, engine, kPh, index, kColAdvLens + p, o);
    k.SetKeyDbl(frame, v);
}

void BasePhase::ResetObjAnamorphDistance(Pint o) {
    if (!HasRecord() || o < 0) return;
    ResetKeyList(*engine, index, kColAnamorph, o, 0.0);
    MarkObjRUID(o);
}

void BasePhase::SetObjAnamorphDistance(Pint o, int frame, double v) {
    if (!HasRecord() || o < 0) return;
    if (EntryType(kColAnamorph, o) != kNodeList) ResetObjAnamorphDistance(o);
    KeyAccessor5 k(1, engine, kPh, index, kColAnamorph, o);
    k.SetKeyDbl(frame, v);
}

void BasePhase::DeleteObjHistory(Pint o) {
    // Only a table of this phase's own is dropped; the history of the input stays as it is.
    // EntryType returns 0 for a missing record or a negative object, so no further check is
    // needed.
    if (EntryType(kColPath, o) == kNodeTable) engine->SetTree(nullptr, kPh, index, kColPath, o);
}

void BasePhase::DeleteObjFOVHistory(Pint o) {
    if (EntryType(kColFOV, o) == kNodeTable) engine->SetTree(nullptr, kPh, index, kColFOV, o);
}

void BasePhase::SetSelected(TkInt t, int on) {
    if (!HasRecord() || t < 0) return;
    // The new list starts empty and copies nothing from the input. If the input has trackers 2 and
    // 3 selected, selecting 5 here leaves 5 as the only one.
    if (engine->GetSafeType(kPh, index, kPhSelection) != kNodeList) {
        // From now on the selection no longer follows input 0.
        const RUID none = 0;
        engine->SetList(kTypeLongID, &none, sizeof none, kPh, index, kPhSelection);
    }
    // Leaving when nothing would change keeps duplicates out of the list, and it guarantees that
    // the delete below hits the id that was asked for and not its neighbour.
    if ((IsSelected(t) != 0) == (on != 0)) return;
    RUID id = engine->GetTrackerID(t);
    // The insertion point that keeps the ids sorted. With 10, 20, 30 stored, adding 25 gives
    // position 2 and the list 10, 20, 25, 30; removing 20 from it finds position 1.
    int at = IdListLowerBound(*engine, id, kPh, index, kPhSelection);
    if (on) {
        engine->Insert(1, kPh, index, kPhSelection, at);
        engine->Set(kTypeLongID, &id, sizeof id, kPh, index, kPhSelection, at);
    } else {
        engine->Delete(1, kPh, index, kPhSelection, at);
    }
}

void BasePhase::ClearSelection() {
    if (!HasRecord()) return;
    // An empty list has to exist even if this phase never had one; without it the getters would go
    // on showing the selection of the input.
    if (engine->GetSafeType(kPh, index, kPhSelection) != kNodeList) {
        const RUID none = 0;
        engine->SetList(kTypeLongID, &none, sizeof none, kPh, index, kPhSelection);
    }
    int n = engine->GetCount(kPh, index, kPhSelection);
    if (n > 0) engine->Delete(n, kPh, index, kPhSelection, 0);
}

#define CORVEX_TRK_INT_SETTER(Name, Column)     \
    void BasePhase::Name(TkInt t, int v) {      \
        if (!HasRecord() || t < 0) return;      \
        MarkTrkRUID(t);                         \
        engine->SetI(v, kPh, index, Column, t); \
    }

// As with the object setters, the tracker's row is marked before the value is stored. None of
// these three is held back for workers, so they write to the record at once.
CORVEX_TRK_INT_SETTER(SetTrackerAxisLock, kColAxisLock)
CORVEX_TRK_INT_SETTER(SetTrackerWantFar, kColWantFar)
CORVEX_TRK_INT_SETTER(SetIsZWT, kColZWT)

#undef CORVEX_TRK_INT_SETTER

void BasePhase::SetTrackerSeedPos(TkInt t, const Vector& p) {
    if (!HasRecord() || t < 0) return;
    MarkTrkRUID(t);
    engine->SetV(p, kPh, index, kColSeedPos, t);
}

void BasePhase::SetTrackerLink(TkInt t, TkInt link) {
    if (!HasRecord() || t < 0) return;
    MarkTrkRUID(t);
    // A negative link is stored as id 0 instead of being skipped, which lets a phase remove a link
    // that its input has.
    engine->SetRUID(link < 0 ? 0 : engine->GetTrackerID(link), kPh, index, kColLink, t);
}

void BasePhase::SetTrackerGotFar(TkInt t, int v) {
    if (!HasRecord() || t < 0) return;
    // Held before the marker is written as well, because MarkTrkRUID also changes the record. The
    // replay in UpdateZWT calls this setter again and then takes the direct path.
    if (std::vector<ZwtWrite>* held = HeldWrites(this)) {
        held->push_back({ZwtWrite::kGotFar, t, Vector(0, 0, 0), v, 0.0});
        return;
    }
    MarkTrkRUID(t);
    engine->SetI(v, kPh, index, kColGotFar, t);
}

// Position and solve state belong together: they are held as one entry and written one after the
// other, so a replay cannot separate them.
void BasePhase::SetTrackerSolvePos(TkInt t, const Vector& p, int state) {
    if (!HasRecord() || t < 0) return;
    if (std::vector<ZwtWrite>* held = HeldWrites(this)) {
        held->push_back({ZwtWrite::kSolvePos, t, p, state, 0.0});
        return;
    }
    MarkTrkRUID(t);
    engine->SetV(p, kPh, index, kColSolvePos, t);
    engine->SetI(state, kPh, index, kColSolved, t);
}

void BasePhase::ClearTrackerIndividualPath(TkInt t) {
    if (!HasRecord() || t < 0) return;
    MarkTrkRUID(t);
    // The table is made even though it will be empty, because its presence is what hides the
    // input's path.
    if (EntryType(kColIndividualPath, t) != kNodeTable) engine->Sprout(kPh, index, kColIndividualPath, t);
    int n = engine->GetCount(kPh, index, kColIndividualPath, t);
    if (n > 0) engine->Delete(n, kPh, index, kColIndividualPath, t, 0);
}

void BasePhase::SetTrackerError(TkInt t, double v) {
    if (!HasRecord() || t < 0) return;
    if (std::vector<ZwtWrite>* held = HeldWrites(this)) {
        held->push_back({ZwtWrite::kError, t, Vector(0, 0, 0), 0, v});
        return;
    }
    MarkTrkRUID(t);
    engine->SetD(v, kPh, index, kColError, t);
}

// Replaces the factor stored here. Calling it twice with 0.5 leaves 0.5, whereas two phases in a
// chain with 0.5 each give 0.25.
void BasePhase::ChopTrackerWeight(TkInt t, double factor) {
    if (!HasRecord() || t < 0) return;
    MarkTrkRUID(t);
    engine->SetD(factor, kPh, index, kColWeightFactor, t);
}

namespace {

// One of the phase's zero-weighted trackers per index. The workers only
// read: each tracker's results are held in its own slot of writes and
// stored by the caller afterwards, in tracker order, as a serial run would.
class RunPhaseUpdateZWTTask : public ParallelTask {
public:
    // Keeps plain pointers to the caller's objects, which must outlive the run. The list of writes
    // needs one slot per tracker before the work starts.
    RunPhaseUpdateZWTTask(BasePhase* phase, const Tab<TkInt>* trackers,
                          std::vector<std::vector<ZwtWrite>>* writes)
        : phase_(phase), trackers_(trackers), writes_(writes) {}
    // Handles trackers first to first + count - 1. While one is being worked on, its held results
    // are not visible through the getters, which still read the record as it was before the run.
    void Run(int first, int count, int) override {
        // The previous sink is put back at the end so that the pointer never refers to a local of
        // a finished loop, and later setter calls on this thread behave as before.
        ZwtSink* const outer = zwt_sink;
        for (int i = first; i < first + count; i++) {
            ZwtSink sink{phase_, &(*writes_)[i]};
            zwt_sink = &sink;
            phase_->RunZWT((*trackers_)[i]);
        }
        zwt_sink = outer;
    }

private:
    BasePhase* phase_;
    const Tab<TkInt>* trackers_;
    std::vector<std::vector<ZwtWrite>>* writes_;
};

}  // namespace

// Updates the zero-weighted trackers of one object, first those listed as independent, in parallel
// where possible, and then the dependent ones in the order given. For a camera it goes on to the
// objects that move relative to it.
void BasePhase::UpdateZWT(Pint o) {
    Tab<TkInt> independent, dependent;
    OrderZwtUpdate(*this, o, independent, dependent);
    // A task already running on the pool cannot hand it another range.
    ParallelServer* pool = task_server;
    if (independent.Count() > 1 && pool && pool->Threads() > 0 && !pool->Busy()) {
        // The input chain is made before the workers start, never by them.
        In();
        // Given its full size up front, so the workers can keep pointers to their slots without
        // the outer vector moving.
        std::vector<std::vector<ZwtWrite>> writes(static_cast<size_t>(independent.Count()));
        RunPhaseUpdateZWTTask task(this, &independent, &writes);
        pool->Run(&task, 0, independent.Count(), 1);
        // The task has reset the sink, so these calls store into the record. Going through the
        // slots by index gives tracker order whichever worker finished first, and within a slot
        // the order of the original calls is kept.
        for (const std::vector<ZwtWrite>& held : writes) {
            for (const ZwtWrite& w : held) {
                switch (w.what) {
                    case ZwtWrite::kSolvePos:
                        SetTrackerSolvePos(w.tracker, w.pos, w.value);
                        break;
                    case ZwtWrite::kError:
                        SetTrackerError(w.tracker, w.error);
                        break;
                    case ZwtWrite::kGotFar:
                        SetTrackerGotFar(w.tracker, w.value);
                        break;
                }
            }
        }
    } else {
        for (TkInt t : independent) RunZWT(t);
    }
    // Run one at a time, after the results above are in the record, so that these triangulations
    // can read them.
    for (TkInt t : dependent) RunZWT(t);
    if (!GetObjIsCamera(o)) return;
    // The test against o itself matters because a camera may be its own effective camera, and the
    // call would then never end.
    for (Pint j = 0; j < NObj(); j++)
        if (j != o && GetObjEffCamera(j) == o) UpdateZWT(j);
}

// A positive side moves A to fit B, a negative one moves B to fit A, and 0 moves both about the
// point halfway between them. Nothing is stored unless flags contains the bit 2.
void BasePhase::StereoPanSet(ShInt s, int first, int last, int side, int flags, int mode) {
    const Pint cam = GetShotCamera(s);
    if (!InStereoPair(cam)) return;
    const Pint L = StereoLeft(cam), R = StereoRight(cam);
    // The dominance and the channel modes and values are taken from the left camera's shot for the
    // whole pair.
    const ShInt shotL = GetObjShot(L);
    const int d = GetShotStereoDominance(shotL);
    // A phase's range is outside text: only frames both shots hold.
    first = std::max(first, 0);
    // With shots of 100 and 90 frames the last frame is at most 89. If the range comes out empty,
    // the loop is skipped.
    last = std::min(last, std::min(GetShotLength(shotL), GetShotLength(GetObjShot(R))) - 1);
    // A is moved from B for a positive side; a right-dominant pair swaps the
    // roles and the side, so +1 always rebuilds the right camera.
    Pint A = R, B = L;
    if (d == 1 || d == 3) {
        A = L;
        B = R;
        side = -side;
    }
    for (int f = first; f <= last; f++) {
        double actual[6] = {0, 0, 0, 0, 0, 0}, values[6];
        GetShotStereoActuals(L, f, actual);
        for (int c = 0; c < 6; c++) {
            // A negative mode takes all six channels from the stored values, 0 takes those whose
            // channel mode is not zero, and any other mode only those whose channel mode is 1. The
            // remaining channels keep what the cameras actually show on this frame.
            const bool keyed = mode < 0 || (mode == 0 ? GetShotStereoChanMode(c, shotL) != 0
                                                      : GetShotStereoChanMode(c, shotL) == 1);
            values[c] = keyed ? GetShotStereoChanValue(c, shotL, f) : actual[c];
        }
        Transform TA, TB;
        // Only the camera that serves as reference needs a pose: B for a positive side, A for a
        // negative one, and both for 0. A frame that lacks it is left unchanged.
        if (side >= 0 && !GetObjTrans(B, f, TB, nullptr)) continue;
        if (side <= 0 && !GetObjTrans(A, f, TA, nullptr)) continue;
        Transform newA, newB;
        if (side == 0) {
            for (int c = 0; c < 6; c++) {
                // Half of the actual offset leads from B to the middle pose M, and half of the
                // wanted offset is then applied in both directions. Since newB is h.Inv() * M,
                // newA equals h * h * newB: an offset of 6 in one channel becomes 3 to either
                // side.
                actual[c] *= 0.5;
                values[c] *= 0.5;
            }
            Transform halfActual, h;
            StereoToTransform(d, actual, halfActual);
            StereoToTransform(d, values, h);
            const Transform M = halfActual * TB;
            newA = h * M;
            newB = h.Inv() * M;
        } else {
            Transform rel;
            StereoToTransform(d, values, rel);
            // Both branches establish the same relation, A = rel * B. The inverse solves it for B
            // when A is the one that stays.
            if (side > 0)
                newA = rel * TB;
            else
                newB = rel.Inv() * TA;
        }
        if (!(flags & 2)) continue;
        if (side >= 0) SetObjSolveTrans(A, f, newA, 2, 0);
        if (side <= 0) SetObjSolveTrans(B, f, newB, 2, 0);
    }
    // The splines are worked out once per moved camera, after the loop, so that they see the new
    // poses of all frames together.
    if (!(flags & 2)) return;
    if (side >= 0) CalcPathSpline(A, 0, 1);
    if (side <= 0) CalcPathSpline(B, 0, 1);
}
