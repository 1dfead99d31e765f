/*
 * Keeps the solve pipeline as records of the phase node class and builds the transient Phase
 * objects that work on them. Inputs, the root and the selection refer to phases by RUID, which
 * FindPhase turns into an index, so these links hold when a deletion shifts the records. MakePhase
 * and ChainInput form one protocol: the first posts a ready-made input in a per-thread handoff,
 * the second takes it while the factory runs. Rewiring an input clears the run flag of its phase,
 * and whether a phase counts as run is then worked out through its inputs. The last part removes
 * the override entries of deleted shots, objects and trackers, which are matched to their items by
 * index.
 */
#include "engine/phases/phase_access.h"

#include <algorithm>
#include <vector>

#include "engine/phases/phase.h"
#include "engine/phases/phase_factory.h"
#include "engine/phases/regular_phases.h"
#include "engine/platform/loggia.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"

namespace {

constexpr int kPh = kClassPhase;

// Per-entity override families: the marker column first.
constexpr int kShotCols[] = {32, 33, 34, 42, 43, 44, 45, 46, 47};
// These lists must name the same columns that NewPhase sprouts. A column left out would keep its
// entry when an item is deleted, and the later entries in it would then belong to the wrong items.
constexpr int kTrkCols[] = {96, 97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107};
// Two runs, 64 to 78 and 128 to 255, make 15 + 128 = 143 columns. 64 must come first, because
// DropFromFamily takes the first attribute as the marker.
std::vector<int> ObjCols() {
    std::vector<int> v;
    for (int a = 64; a <= 78; a++) v.push_back(a);
    for (int a = 128; a <= 255; a++) v.push_back(a);
    return v;
}

// Columns are tables (one child per item); scenes written before held lists.
bool IsColumn(int type) { return type == kNodeTable || type == kNodeList; }

}  // namespace

// Binary search for the first position whose RUID is not below id; the list must be in ascending
// order. In {10, 20, 30}, 20 gives 1, 25 gives 2 and 40 gives 3, the count. A caller asking for
// presence must therefore check both the bound and the entry found. A negative a means the list
// sits directly at (c, i) rather than one level deeper.
int IdListLowerBound(const CvxI& app, RUID id, int c, int i, int a) {
    int lo = 0, hi = app.GetCount(c, i, a);
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        RUID v = a < 0 ? app.GetRUID(c, i, mid) : app.GetRUID(c, i, a, mid);
        if (v < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// The cast down holds only while every PhaseAccess is the base part of a CvxI; a free-standing one
// would be undefined behaviour here.
CvxI& PhaseAccess::App() { return static_cast<CvxI&>(*this); }
const CvxI& PhaseAccess::App() const { return static_cast<const CvxI&>(*this); }

// Records are the children of a table, and so are input slots: a file may
// put a list there instead, which can claim 2^31 elements of no bytes.
int PhaseAccess::NPhase() const { return App().GetSafeType(kPh) == kNodeTable ? App().GetCount(kPh) : 0; }

// RUID 0 stands for "no phase" and is answered without a search, so an unconnected slot or an
// unset root comes out as -1.
int PhaseAccess::FindPhase(RUID id) const {
    if (id == 0) return -1;
    return App().FindIndexByRUID(id, kPh, kPhID);
}

Phase* PhaseAccess::GetPhase(int i) { return MakePhase(i, true); }

// One build state per thread, so that builds on different threads never see each other's handoff.
// It also lets the mark array be reused from call to call.
PhaseAccess::ChainBuild& PhaseAccess::ThisThreadsBuild() {
    thread_local ChainBuild build;
    return build;
}

// Makes the object for record i, or null for a bad index. With withChain false only that record is
// built: the handoff carries a null input, and ChainInput puts a leaf in its place.
Phase* PhaseAccess::MakePhase(int i, bool withChain) {
    const int n = NPhase();
    if (i < 0 || i >= n) return nullptr;
    ChainBuild& b = ThisThreadsBuild();
    // Making an input on a slot other than the chain slot comes back here while an outer build is
    // still under way. Without a loop such nesting cannot go deeper than the number of records, so
    // passing it means a loop, and null ends the recursion.
    if (b.depth > n) return nullptr;
    // The records of the chain, top first: each is fed by the next on its
    // chain slot. A chain thousands of phases long is built in a loop, from
    // the bottom up, each object handed its input ready-made.
    std::vector<int> chain{i};
    if (withChain) {
        // Records of this chain carry this call's stamp.
        if (b.mark.size() != static_cast<size_t>(n) || ++b.stamp == 0) {
            // The marks are cleared only when the record count changed or the stamp wrapped round
            // to 0. Otherwise the raised stamp makes all older marks stale at no cost.
            b.mark.assign(n, 0);
            b.stamp = 1;
        }
        b.mark[i] = b.stamp;
        for (int r = i;;) {
            const int slot = PhaseChainSlot(GetPhaseKind(r));
            const int k = NPhaseInput(r) > slot ? GetPhaseInputIndex(r, slot) : -1;
            // The chain ends at an unconnected slot or at a record already in it. If A and B feed
            // each other, starting at A gives {A, B}, and B gets a leaf instead of A again.
            if (k < 0 || b.mark[k] == b.stamp) break;
            b.mark[k] = b.stamp;
            chain.push_back(k);
            r = k;
        }
    }
    // This call may run inside the factory call of an outer build whose handoff is not yet taken.
    // Without the restore below, the outer phase would no longer find its ready-made input.
    const Handoff outer = b.handoff;
    ++b.depth;
    Phase* below = nullptr;
    // Counts down to 0 without an unsigned wrap. For the chain {5, 3, 8}, 8 is built first, then 3
    // on top of 8, then 5 on top of 3, and 5 is returned.
    for (size_t m = chain.size(); m-- > 0;) {
        const int r = chain[m];
        visits_++;
        b.handoff = Handoff{true, this, r, PhaseChainSlot(GetPhaseKind(r)), below};
        below = PhaseFactory(GetPhaseKind(r), &App(), r);
        // Not taken: the kind holds another slot, and made its own input.
        if (b.handoff.pending) delete b.handoff.input;
    }
    --b.depth;
    b.handoff = outer;
    return below;
}

// Takes the posted input only if owner, consumer and slot all match, and clears pending so that
// MakePhase does not delete what now belongs to the consumer. Any other request, including a
// second one for the same slot, builds its input afresh.
Phase* PhaseAccess::ChainInput(int i, int slot) {
    Handoff& h = ThisThreadsBuild().handoff;
    if (h.pending && h.owner == this && h.consumer == i && h.slot == slot) {
        h.pending = false;
        return h.input ? h.input : NewLeafPhase(&App());
    }
    return NPhaseInput(i) > slot ? GetPhaseInput(i, slot) : NewLeafPhase(&App());
}

// Appends a record with default fields and returns its index, or -1 when no object can be made for
// the kind.
int PhaseAccess::NewPhase(int kind) {
    CvxI& a = App();
    if (a.GetSafeType(kPh) != kNodeTable) a.Sprout(kPh);
    int n = NPhase();
    a.Sprout(kPh, n);
    a.SetI(kind, kPh, n, kPhKind);
    a.SetS("", kPh, n, kPhName);
    RString name;
    a.CreateUniqueName(kPh, kPhName, "Phase", name);
    a.SetS(name, kPh, n, kPhName);
    a.SetRUID(CreateNewRUID(), kPh, n, kPhID);
    a.Sprout(kPh, n, kPhInputs);
    a.SetP(PoinT(0, 0), kPh, n, kPhPos);
    a.SetP(PoinT(2, 1), kPh, n, kPhSize);
    a.SetI(kPhaseDefaultColor, kPh, n, kPhColor);
    a.SetS("", kPh, n, kPhNote);
    a.SetI(0, kPh, n, kPhHasBeenRun);
    const RUID none = 0;
    a.SetList(kTypeLongID, &none, sizeof none, kPh, n, kPhTrackers);
    a.SetList(kTypeLongID, &none, sizeof none, kPh, n, kPhSpare);
    a.SetRUID(0, kPh, n, kPhMainObj);
    a.Sprout(kPh, n, kPhUserAttrs);
    for (int c : {32, 33, 34}) a.Sprout(kPh, n, c);
    for (int c = 42; c <= 47; c++) a.Sprout(kPh, n, c);
    for (int c = 64; c <= 78; c++) a.Sprout(kPh, n, c);
    for (int c = 128; c <= 255; c++) a.Sprout(kPh, n, c);
    for (int c = 96; c <= 107; c++) a.Sprout(kPh, n, c);
    // The object can be made only now, since MakePhase reads the kind back from the record.
    // Construct comes last, so that what it writes is not overwritten by the defaults above.
    Phase* p = GetPhase(n);
    if (!p) {
        a.Delete(1, kPh, n);
        return -1;
    }
    p->Construct();
    delete p;
    return n;
}

// Copies the whole record: parameters, inputs, overrides and run flag. The copy is thus fed by the
// same phases as the source, but feeds none itself and is not the root, as those links go by RUID.
int PhaseAccess::ClonePhase(int i) {
    CvxI& a = App();
    if (i < 0 || i >= NPhase()) return -1;
    RString name;
    a.CreateUniqueName(kPh, kPhName, "Phase", name);
    NodeHdr* src = a.GetTree(kPh, i);
    NodeHdr* copy = src ? src->Clone() : nullptr;
    if (!copy) return -1;
    int n = NPhase();
    if (!a.SetTree(copy, kPh, n)) return -1;
    a.SetS(name, kPh, n, kPhName);
    // Without a RUID of its own the copy would share the source's, and FindPhase could not tell
    // the two apart.
    a.SetRUID(CreateNewRUID(), kPh, n, kPhID);
    return n;
}

// Every reference is removed while the record still exists, because its RUID is read from it. The
// record itself goes last, since that moves all later indices down by one.
void PhaseAccess::DeletePhase(int i) {
    CvxI& a = App();
    if (i < 0 || i >= NPhase()) return;
    RUID id = GetPhaseID(i);
    if (GetPhaseIsRoot(i)) SetRootPhase(-1);
    SetPhaseSel(i, 0);
    for (int k = 0, n = NPhase(); k < n; k++) {
        if (k == i) continue;
        // A consumer's slot is set to 0 rather than deleted, so its other inputs keep their
        // numbers. SetPhaseInputID also clears the consumer's run flag.
        for (int j = 0, nj = NPhaseInput(k); j < nj; j++)
            if (GetPhaseInputID(k, j) == id) SetPhaseInputID(k, j, 0);
    }
    a.Delete(1, kPh, i);
}

int PhaseAccess::GetPhaseKind(int i) const { return App().GetI(kPh, i, kPhKind); }
// A negative index gives 0, the RUID of no phase, so the -1 of a failed lookup can be passed
// straight in.
RUID PhaseAccess::GetPhaseID(int i) const { return i < 0 ? 0 : App().GetRUID(kPh, i, kPhID); }
void PhaseAccess::GetPhaseName(int i, RString& out) const { App().GetRS(out, kPh, i, kPhName); }
void PhaseAccess::SetPhaseName(int i, const char* name) { App().SetS(name ? name : "", kPh, i, kPhName); }
void PhaseAccess::GetPhaseNote(int i, RString& out) const { App().GetRS(out, kPh, i, kPhNote); }
void PhaseAccess::SetPhaseNote(int i, const char* note) { App().SetS(note ? note : "", kPh, i, kPhNote); }

PoinT PhaseAccess::GetPhasePos(int i) const {
    PoinT p;
    App().GetP(p, kPh, i, kPhPos);
    return p;
}
void PhaseAccess::SetPhasePos(int i, const PoinT& p) { App().SetP(p, kPh, i, kPhPos); }

PoinT PhaseAccess::GetPhaseSize(int i) const {
    PoinT p;
    App().GetP(p, kPh, i, kPhSize);
    return p;
}
void PhaseAccess::SetPhaseSize(int i, const PoinT& p) { App().SetP(p, kPh, i, kPhSize); }
int PhaseAccess::GetPhaseColor(int i) const { return App().GetI(kPh, i, kPhColor); }
void PhaseAccess::SetPhaseColor(int i, int colour) { App().SetI(colour, kPh, i, kPhColor); }

int PhaseAccess::GetPhaseByName(const char* name) const {
    if (!name) return -1;
    RString n;
    for (int i = 0, c = NPhase(); i < c; i++) {
        GetPhaseName(i, n);
        if (n.ICmp(name) == 0) return i;
    }
    return -1;
}

// Asks an object made without a record (index -1), so a kind can be named even when no phase of it
// exists. The name stays empty for a kind the factory does not make.
void PhaseAccess::GetKindName(int kind, RString& out) {
    out = "";
    Phase* p = PhaseFactory(kind, &App(), -1);
    if (!p) return;
    p->GetKindName(out);
    delete p;
}

void PhaseAccess::GetPhaseKindName(int i, RString& out) { GetKindName(GetPhaseKind(i), out); }

void PhaseAccess::GetPhaseDescription(int i, RString& out) {
    out = "";
    Phase* p = PhaseFactory(GetPhaseKind(i), &App(), -1);
    if (!p) return;
    p->GetDescription(out);
    delete p;
}

// ---- Inputs ----

int PhaseAccess::NPhaseInput(int i) const {
    return App().GetSafeType(kPh, i, kPhInputs) == kNodeTable ? App().GetCount(kPh, i, kPhInputs) : 0;
}
RUID PhaseAccess::GetPhaseInputID(int i, int j) const { return App().GetRUID(kPh, i, kPhInputs, j); }
int PhaseAccess::GetPhaseInputIndex(int i, int j) const { return FindPhase(GetPhaseInputID(i, j)); }

// Returns 0 when the link is refused or not stored. RUID 0 disconnects the slot, and a RUID that
// names no record is stored as it is.
int PhaseAccess::SetPhaseInputID(int i, int j, RUID id) {
    CvxI& a = App();
    if (j < 0) return 0;
    // Feeding record i from a phase that already depends on i (or from i
    // itself) would close a loop, and every walk of the graph would recurse
    // for ever.
    if (id != 0 && i >= 0) {
        // If A already feeds B, setting B as an input of A finds from = B, and B reaches A, so the
        // link is refused before anything is changed.
        int from = FindPhase(id);
        if (from >= 0 && (from == i || PhaseReaches(from, GetPhaseID(i)))) return 0;
    }
    if (i >= 0) SetPhaseHasBeenRun(i, 0);
    if (a.GetSafeType(kPh, i, kPhInputs) != kNodeTable) a.Sprout(kPh, i, kPhInputs);
    return a.SetRUID(id, kPh, i, kPhInputs, j) ? 1 : 0;
}

// Unlike storing RUID 0, this moves the later inputs down one slot.
void PhaseAccess::DeletePhaseInput(int i, int j) {
    SetPhaseHasBeenRun(i, 0);
    if (j >= 0 && j < NPhaseInput(i)) App().Delete(1, kPh, i, kPhInputs, j);
}

// An unconnected slot, or an input that cannot be built, yields a leaf, so that the phase reads
// the regular scene there. The caller owns the object.
Phase* PhaseAccess::GetPhaseInput(int i, int j) {
    Phase* p = GetPhase(GetPhaseInputIndex(i, j));
    return p ? p : NewLeafPhase(&App());
}

void PhaseAccess::GetPhaseInputName(int i, int j, RString& out) {
    out = "";
    Phase* p = PhaseFactory(GetPhaseKind(i), &App(), -1);
    if (!p) return;
    p->GetInputName(j, out);
    delete p;
}

// ---- Root and selection ----

int PhaseAccess::GetRootPhase() const { return FindPhase(App().GetRUID(kClassScene, kScnRootPhase)); }
void PhaseAccess::SetRootPhase(int i) {
    App().SetRUID(i < 0 ? 0 : GetPhaseID(i), kClassScene, kScnRootPhase);
}

int PhaseAccess::GetPhaseIsRoot(int i) const {
    // Without the test for 0, an index of -1 would pass for the root whenever no root is set.
    RUID id = GetPhaseID(i);
    return id != 0 && id == App().GetRUID(kClassScene, kScnRootPhase) ? 1 : 0;
}

int PhaseAccess::NSelPhase() const { return App().GetCount(kClassScene, kScnSelectedPhases); }
// k counts in RUID order, not in record order; the result is -1 when the stored RUID names no
// record.
int PhaseAccess::SelPhase(int k) const {
    return FindPhase(App().GetRUID(kClassScene, kScnSelectedPhases, k));
}

int PhaseAccess::IsPhaseSel(int i) const {
    RUID id = GetPhaseID(i);
    if (id == 0) return 0;
    int at = IdListLowerBound(App(), id, kClassScene, kScnSelectedPhases);
    return at < NSelPhase() && App().GetRUID(kClassScene, kScnSelectedPhases, at) == id ? 1 : 0;
}

// Does nothing when the state is already as asked, which keeps duplicates out of the list.
// Inserting at the lower bound keeps it ascending, as the search requires: 6 goes into {4, 9} at
// position 1.
void PhaseAccess::SetPhaseSel(int i, int on) {
    CvxI& a = App();
    if (i < 0 || (IsPhaseSel(i) != 0) == (on != 0)) return;
    RUID id = GetPhaseID(i);
    if (a.GetSafeType(kClassScene, kScnSelectedPhases) != kNodeList) {
        const RUID none = 0;
        a.SetList(kTypeLongID, &none, sizeof none, kClassScene, kScnSelectedPhases);
    }
    int at = IdListLowerBound(a, id, kClassScene, kScnSelectedPhases);
    if (on) {
        a.Insert(1, kClassScene, kScnSelectedPhases, at);
        a.Set(kTypeLongID, &id, sizeof id, kClassScene, kScnSelectedPhases, at);
    } else {
        // No check of the entry is needed: IsPhaseSel has already found this RUID at this
        // position.
        a.Delete(1, kClassScene, kScnSelectedPhases, at);
    }
}

void PhaseAccess::ClearPhaseSel() {
    int n = NSelPhase();
    if (n > 0) App().Delete(n, kClassScene, kScnSelectedPhases, 0);
}

// ---- Graph questions ----
// Every walk below is iterative and visits each record a bounded number of
// times: a pipeline may be thousands of phases long, a ladder of diamonds
// has exponentially many paths, and a hostile file may hold a loop.

void PhaseAccess::ReadInputs(InputTable& t) const {
    const int n = NPhase();
    // Flattens all input slots into one array: those of record r run from first[r] up to, but not
    // including, first[r + 1]. Records with 2, 0 and 1 inputs give first = {0, 2, 2, 3}. An
    // unconnected slot is stored as -1.
    t.first.assign(1, 0);
    t.from.clear();
    for (int r = 0; r < n; r++) {
        visits_++;
        for (int j = 0, nj = NPhaseInput(r); j < nj; j++) t.from.push_back(GetPhaseInputIndex(r, j));
        t.first.push_back(static_cast<int>(t.from.size()));
    }
}

// Verdicts are kept between calls to Counts, so many questions share one walk. They hold only
// while the inputs and run flags stay as they were, apart from what SetRun reports.
PhaseRunState::PhaseRunState(const CvxI& app) : app_(app), state_(app.NPhase(), kUnknown) {}

// Sets the verdict without looking at the inputs. A consumer already judged as not run keeps that
// verdict.
void PhaseRunState::SetRun(int i) {
    if (i >= 0 && i < static_cast<int>(state_.size())) state_[i] = kRun;
}

// A phase counts as run when its own flag is set and every connected input counts too. With A
// feeding B and B feeding C, a clear flag on A makes B and then C not count, even if both their
// flags are set.
int PhaseRunState::Counts(int i) {
    const int n = static_cast<int>(state_.size());
    if (i < 0 || i >= n) return 0;
    struct Step {
        int rec, slot;
    };
    std::vector<Step> path;
    auto enter = [&](int r) {
        app_.visits_++;
        if (!app_.GetI(kPh, r, kPhHasBeenRun)) {
            state_[r] = kNotRun;
            return;
        }
        state_[r] = kVisiting;
        path.push_back({r, 0});
    };
    if (state_[i] == kUnknown) enter(i);
    while (!path.empty()) {
        Step& top = path.back();
        const int r = top.rec;
        bool done = top.slot >= app_.NPhaseInput(r);
        if (!done) {
            const int k = app_.GetPhaseInputIndex(r, top.slot++);
            if (k < 0) continue;
            if (state_[k] == kUnknown) {
                enter(k);
                // enter has pushed onto path, which may have moved its elements and left top
                // dangling, so the loop must start over before top is used again.
                if (state_[k] == kVisiting) continue;
            }
            // Not run, or met on the current path (a loop).
            if (state_[k] != kRun) state_[r] = kNotRun, done = true;
        }
        if (!done) continue;
        if (state_[r] == kVisiting) state_[r] = kRun;
        path.pop_back();
        if (!path.empty() && state_[r] != kRun) {
            // The first input that does not count ends its consumer's walk.
            Step& up = path.back();
            state_[up.rec] = kNotRun;
            // Moving the slot to the end makes the consumer finish on the next turn, which passes
            // the verdict further up the path.
            up.slot = app_.NPhaseInput(up.rec);
        }
    }
    return state_[i] == kRun ? 1 : 0;
}

// Starts from an empty state and so walks the inputs on each call; to ask about many phases, share
// one PhaseRunState.
int PhaseAccess::HasPhaseBeenRun(int i) const {
    PhaseRunState state(App());
    return state.Counts(i);
}

// Changes this record's flag only. Phases fed by it keep theirs, and stop counting because
// PhaseRunState looks through their inputs.
void PhaseAccess::SetPhaseHasBeenRun(int i, int on) {
    if (i < 0) return;
    if ((App().GetI(kPh, i, kPhHasBeenRun) != 0) == (on != 0)) return;
    App().SetI(on ? 1 : 0, kPh, i, kPhHasBeenRun);
}

void PhaseAccess::FlushPhase(int i) {
    // Built without its chain, since clearing concerns the phase's own record; building the chain
    // each time would make FlushAllPhases quadratic on a long pipeline.
    Phase* p = MakePhase(i, false);
    if (!p) return;
    p->ClearSolveData();
    delete p;
}

void PhaseAccess::FlushAllPhases() {
    for (int i = 0; i < NPhase(); i++) FlushPhase(i);
}

// Returns the number of loops cut, plus what each Upgrade reports, plus one for each phase whose
// parameters had to be corrected.
int PhaseAccess::UpgradePhases() {
    int changed = BreakPhaseLoops();
    for (int i = 0; i < NPhase(); i++) {
        Phase* p = MakePhase(i, false);
        if (!p) continue;
        changed += p->Upgrade();
        // A stored value outside its row's range (a damaged or hand-made
        // scene) is brought back before anything runs the phase.
        changed += VerifyPhaseParams(p) > 0 ? 1 : 0;
        delete p;
    }
    return changed;
}

// Walks from each record to its consumers and cuts the slots that lead back onto the current path,
// which leaves the graph without loops. If records 0 and 1 feed each other, the walk goes from 0
// to 1, finds the slot of 0 that 1 feeds, and cuts that one; 1 keeps its input. Returns the number
// of slots cut.
int PhaseAccess::BreakPhaseLoops() {
    const int n = NPhase();
    InputTable in;
    ReadInputs(in);
    // The consumers of each record: (record, slot) pairs in record and slot
    // order, found from `feeds[feedFirst[k]]` on for record k.
    std::vector<int> feedFirst(n + 1, 0);
    // A counting sort: each count goes one place to the right, so the running sum below turns
    // counts into start positions. With two records and from = {1, -1, 1}, feedFirst becomes {0,
    // 0, 2}, and record 1 feeds slots 0 and 2.
    for (int k : in.from)
        if (k >= 0) feedFirst[k + 1]++;
    for (int k = 0; k < n; k++) feedFirst[k + 1] += feedFirst[k];
    // fill is a second copy of the starts that advances as slots are placed, while feedFirst must
    // stay intact for the walk.
    std::vector<int> feeds(feedFirst[n]), fill(feedFirst.begin(), feedFirst.end() - 1);
    for (int r = 0; r < n; r++)
        for (int s = in.first[r]; s < in.first[r + 1]; s++)
            if (in.from[s] >= 0) feeds[fill[in.from[s]]++] = s;
    std::vector<int> slotOwner(in.from.size());
    for (int r = 0; r < n; r++)
        for (int s = in.first[r]; s < in.first[r + 1]; s++) slotOwner[s] = r;

    // A slot met while its owner is on the walk's path is fed, through the
    // path, by that owner.
    enum : char { kNew, kOnPath, kDone };
    std::vector<char> mark(n, kNew);
    std::vector<int> cut;
    struct Step {
        int rec, next;
    };
    std::vector<Step> path;
    for (int start = 0; start < n; start++) {
        if (mark[start] != kNew) continue;
        mark[start] = kOnPath;
        path.push_back({start, feedFirst[start]});
        while (!path.empty()) {
            Step& top = path.back();
            if (top.next == feedFirst[top.rec + 1]) {
                mark[top.rec] = kDone;
                path.pop_back();
                continue;
            }
            // The position is advanced before the push further down, which may move the elements
            // of path and invalidate top.
            const int s = feeds[top.next++];
            const int owner = slotOwner[s];
            if (mark[owner] == kOnPath) {
                cut.push_back(s);
            } else if (mark[owner] == kNew) {
                visits_++;
                mark[owner] = kOnPath;
                path.push_back({owner, feedFirst[owner]});
            }
        }
    }
    // Slots are numbered in record and slot order.
    std::sort(cut.begin(), cut.end());
    for (int s : cut) {
        const int r = slotOwner[s], j = s - in.first[r];
        // The slot stays, holding 0, so the phase's other inputs keep their numbers.
        App().SetRUID(0, kPh, r, kPhInputs, j);
        SetPhaseHasBeenRun(r, 0);
        if (loggia) {
            RString name, msg;
            GetPhaseName(r, name);
            msg.SPrintf("Phase %s: input %d closed a loop and was disconnected.",
                        static_cast<const char*>(name), j);
            loggia->ReportLogged(msg);
        }
    }
    return static_cast<int>(cut.size());
}

// Returns 1 if the graph holds a loop, and changes nothing. It walks from consumers to inputs, the
// opposite way to BreakPhaseLoops.
int PhaseAccess::LoopCheck() const {
    // A record met again while still on the walk's path closes a loop; one
    // met again after its walk finished is a diamond, and is not walked twice.
    const int n = NPhase();
    InputTable in;
    ReadInputs(in);
    enum : char { kNew, kOnPath, kDone };
    std::vector<char> mark(n, kNew);
    struct Step {
        int rec, next;
    };
    std::vector<Step> path;
    for (int start = 0; start < n; start++) {
        if (mark[start] != kNew) continue;
        mark[start] = kOnPath;
        path.push_back({start, in.first[start]});
        while (!path.empty()) {
            Step& top = path.back();
            if (top.next == in.first[top.rec + 1]) {
                mark[top.rec] = kDone;
                path.pop_back();
                continue;
            }
            const int k = in.from[top.next++];
            if (k < 0) continue;
            if (mark[k] == kOnPath) return 1;
            if (mark[k] == kNew) {
                visits_++;
                mark[k] = kOnPath;
                path.push_back({k, in.first[k]});
            }
        }
    }
    return 0;
}

// Tells whether target is record i itself or feeds it, directly or through others. RUID 0 is never
// reached.
int PhaseAccess::PhaseReaches(int i, RUID target) const {
    int n = NPhase();
    if (i < 0 || i >= n || target == 0) return 0;
    std::vector<char> seen(n, 0);
    std::vector<int> todo{i};
    seen[i] = 1;
    while (!todo.empty()) {
        int r = todo.back();
        todo.pop_back();
        visits_++;
        if (GetPhaseID(r) == target) return 1;
        for (int j = 0, nj = NPhaseInput(r); j < nj; j++) {
            int k = GetPhaseInputIndex(r, j);
            if (k >= 0 && !seen[k]) {
                // Marked when queued, not when visited, so a record shared by several consumers is
                // queued only once.
                seen[k] = 1;
                todo.push_back(k);
            }
        }
    }
    return 0;
}

void CvxI::AfterLoad() {
    // Must be a named object: a temporary would end with this statement, before the loops are cut.
    UndoSuspender quiet(this);
    BreakPhaseLoops();
}

// Looks at direct inputs only; PhaseReaches follows the whole graph.
int PhaseAccess::PhaseUses(int i, RUID id) const {
    for (int j = 0, n = NPhaseInput(i); j < n; j++)
        if (GetPhaseInputID(i, j) == id) return 1;
    return 0;
}

int PhaseAccess::PhaseUsedByRoot(int i) const {
    if (i < 0 || i >= NPhase()) return 0;
    if (GetPhaseIsRoot(i)) return 1;
    // With no root set the start index is -1, and PhaseReaches answers 0.
    return PhaseReaches(GetRootPhase(), GetPhaseID(i));
}

// Returns the first phase whose box meets the given one, or -1; boxes that only touch at an edge
// count as meeting. except is passed over, so that a phase can be tested against the others
// without finding itself.
int PhaseAccess::FindOverlappingPhase(const PoinT& pos, const PoinT& size, int except) const {
    auto box = [](const PoinT& p, const PoinT& s, double lo[2], double hi[2]) {
        const double a[2] = {p.x, p.y}, b[2] = {p.x + s.x, p.y + s.y};
        for (int k = 0; k < 2; k++) {
            // Orders the corners, so a negative size works: x = 5 with width -2 spans 3 to 5. The
            // constant must come first: if the position is not a number, no comparison replaces
            // it, and lo = 1e30 with hi = -1e30 meets no box.
            lo[k] = std::min({1e30, a[k], b[k]});
            hi[k] = std::max({-1e30, a[k], b[k]});
        }
    };
    double lo[2], hi[2];
    box(pos, size, lo, hi);
    for (int i = 0, n = NPhase(); i < n; i++) {
        if (i == except) continue;
        double l2[2], h2[2];
        box(GetPhasePos(i), GetPhaseSize(i), l2, h2);
        if (std::max(lo[0], l2[0]) <= std::min(hi[0], h2[0]) &&
            std::max(lo[1], l2[1]) <= std::min(hi[1], h2[1]))
            return i;
    }
    return -1;
}

// ---- Keeping override tables in line with the scene's items ----

void PhaseAccess::DropFromFamily(int index, RUID id, const int* attrs, int nAttrs) {
    // An index of 0 or more removes the entry at that place from every phase. A negative one
    // instead searches the marker column for id.
    CvxI& a = App();
    const int marker = attrs[0];
    // Columns may differ in length, so each is checked against its own count, and one that ends
    // before e is left alone.
    auto drop = [&](int p, int e) {
        for (int k = 0; k < nAttrs; k++)
            if (IsColumn(a.GetSafeType(kPh, p, attrs[k])) && e < a.GetCount(kPh, p, attrs[k]))
                a.Delete(1, kPh, p, attrs[k], e);
    };
    for (int p = 0, np = NPhase(); p < np; p++) {
        if (index >= 0) {
            // Whatever the entry holds (an unmarked gap included), the items
            // after it move down one index, and so must their entries.
            drop(p, index);
        } else {
            // Runs backwards, so that a deletion moves only entries already examined; several
            // entries with the same RUID all go.
            for (int e = a.GetCount(kPh, p, marker) - 1; e >= 0; e--)
                if (a.GetRUID(kPh, p, marker, e) == id) drop(p, e);
        }
    }
}

void PhaseAccess::DeleteShotFromPhases(ShInt s, RUID id) {
    DropFromFamily(s, s >= 0 ? App().GetShotID(s) : id, kShotCols, sizeof kShotCols / sizeof *kShotCols);
}

void PhaseAccess::DeleteObjFromPhases(Pint o, RUID id) {
    // Built once, on the first call, and shared by all later ones.
    static const std::vector<int> cols = ObjCols();
    DropFromFamily(o, o >= 0 ? App().GetObjID(o) : id, cols.data(), static_cast<int>(cols.size()));
}

void PhaseAccess::DeleteTrkFromPhases(TkInt t, RUID id) {
    CvxI& a = App();
    // The two lists below are searched by RUID even when an index is given, so the tracker must
    // still be in the scene at that point for its RUID to be read.
    if (t >= 0) id = a.GetTrackerID(t);
    DropFromFamily(t, id, kTrkCols, sizeof kTrkCols / sizeof *kTrkCols);
    for (int p = 0, np = NPhase(); p < np; p++) {
        // These hold sorted RUIDs rather than one entry per tracker, so a deletion by index would
        // hit the wrong entry.
        for (int attr : {static_cast<int>(kPhTrackers), static_cast<int>(kPhSelection)}) {
            int at = IdListLowerBound(a, id, kPh, p, attr);
            if (at < a.GetCount(kPh, p, attr) && a.GetRUID(kPh, p, attr, at) == id)
                a.Delete(1, kPh, p, attr, at);
        }
    }
}
