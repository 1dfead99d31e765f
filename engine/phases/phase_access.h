#pragma once
// PhaseAccess: the facet of CvxI that reads and writes the stored phase graph
// (node class 14). Each phase is one record; its input slots, the root and
// the phase selection (scene attributes 74 and 73) refer to phases by id, so
// deleting a record renumbers the later ones without touching a reference.
// Records lie in ascending id order (new ones get a fresh, larger id and are
// appended), which FindPhase searches.
//
// Nothing here opens an undo transaction: every store joins the caller's.

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/platform/rstring.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"
#include "engine/scene/ruid.h"

class CvxI;
class Phase;

// Attributes of a phase record.
enum PhaseAttr : int {
    kPhName = 0,
    kPhKind = 1,
    kPhID = 2,
    kPhHasBeenRun = 3,
    kPhInputs = 4,  // table: child j holds the id feeding input slot j, 0 none
    kPhPos = 5,
    kPhSize = 6,
    kPhColor = 7,
    kPhNote = 8,
    kPhMainObj = 9,
    kPhTrackers = 10,  // the stored tracker list, ascending ids
    kPhSpare = 11,
    kPhUserAttrs = 12,
    kPhSelection = 24,  // the selection override, ascending ids
};

// Index of the first element of the ascending id list at (c, i, a) that is
// not below id, the list's count when none; with a < 0 the list at (c, i).
int IdListLowerBound(const CvxI& app, RUID id, int c, int i, int a = -1);

// Display colour of a new phase.
constexpr int kPhaseDefaultColor = 8487555;

class PhaseAccess {
public:
    int NPhase() const;
    // 53: kinds are 1 to 52; 0 is no kind.
    int NPhaseKind() const { return 53; }
    int FindPhase(RUID id) const;
    // A new object for record i with its input chain; null for i < 0 or a
    // kind the factory does not know. The caller deletes it. The chain is
    // built bottom-up without recursion, and ends in a LeafPhase at an
    // unconnected or dangling slot, at a kind the factory does not know, or
    // where it would come back to a record already in it (a loop).
    Phase* GetPhase(int i);
    // Input 0 for an object being made for record i: the one GetPhase built
    // for it, otherwise the phase on slot (with its chain) or a LeafPhase.
    // Called by the BasePhase constructor only.
    Phase* ChainInput(int i, int slot);
    // Appends a record of the kind; its index, or -1 (nothing left behind)
    // for a kind the factory does not know.
    int NewPhase(int kind);
    int ClonePhase(int i);
    void DeletePhase(int i);

    int GetPhaseKind(int i) const;
    RUID GetPhaseID(int i) const;
    void GetPhaseName(int i, RString& out) const;
    void SetPhaseName(int i, const char* name);
    void GetPhaseNote(int i, RString& out) const;
    void SetPhaseNote(int i, const char* note);
    PoinT GetPhasePos(int i) const;
    void SetPhasePos(int i, const PoinT& p);
    PoinT GetPhaseSize(int i) const;
    void SetPhaseSize(int i, const PoinT& p);
    int GetPhaseColor(int i) const;
    void SetPhaseColor(int i, int colour);
    // First record whose name equals name, letter case ignored; -1 when none.
    int GetPhaseByName(const char* name) const;
    void GetKindName(int kind, RString& out);
    void GetPhaseKindName(int i, RString& out);
    void GetPhaseDescription(int i, RString& out);

    int NPhaseInput(int i) const;
    RUID GetPhaseInputID(int i, int j) const;
    // -1 when unconnected or dangling.
    int GetPhaseInputIndex(int i, int j) const;
    // Connects slot j (0 disconnects), growing the slot table. A connection
    // that would close a loop in the graph is refused: nothing is stored and
    // the result is 0. Otherwise the record's has-been-run flag is cleared
    // first and the result is 1.
    int SetPhaseInputID(int i, int j, RUID id);
    void DeletePhaseInput(int i, int j);
    // A new object for the phase on slot j, or a new LeafPhase.
    Phase* GetPhaseInput(int i, int j);
    void GetPhaseInputName(int i, int j, RString& out);

    int GetRootPhase() const;
    void SetRootPhase(int i);
    int GetPhaseIsRoot(int i) const;
    int NSelPhase() const;
    int SelPhase(int k) const;
    int IsPhaseSel(int i) const;
    void SetPhaseSel(int i, int on);
    void ClearPhaseSel();

    // Visits each record upstream of i at most once; a record on a loop
    // never counts as run.
    int HasPhaseBeenRun(int i) const;
    void SetPhaseHasBeenRun(int i, int on);
    void FlushPhase(int i);
    void FlushAllPhases();
    // After an open: cuts every input connection that closes a loop (a file
    // may hold one), then calls Upgrade on every record; the sum of the cuts
    // and the results. Upgrade and ClearSolveData touch only the record, so
    // the objects made for them and for FlushAllPhases overlay the regular
    // scene directly instead of building their input chains.
    int UpgradePhases();
    // Makes the graph loop-free wherever its records came from (an opened or
    // loaded file, a merge). A depth-first walk from each record in index
    // order, along the connections to the phases it feeds (slot order),
    // disconnects each slot whose phase is fed, through its inputs, by the
    // slot's own record: that slot closed a loop. Each cut is logged, in
    // record and slot order; the number cut. Linear in the graph's size.
    int BreakPhaseLoops();
    // 1 when the input connections hold a loop; each record is visited once.
    int LoopCheck() const;
    // 1 when record i (feeding from, through its inputs, ever) reaches the
    // record with id target.
    int PhaseReaches(int i, RUID target) const;
    int PhaseUses(int i, RUID id) const;
    // 1 when i is the root or the root reaches it through its inputs.
    int PhaseUsedByRoot(int i) const;
    int FindOverlappingPhase(const PoinT& pos, const PoinT& size, int except) const;

    // The phase clipboard: an XML document of phases, their parameters,
    // stored tracker selections and the connections among them. Copying
    // writes every phase (all non-zero, index order) or the selected ones;
    // pasting creates new phases around at, selected and connected as they
    // were, and answers 1 for a phase clipboard document (even an empty one),
    // 0 for anything else (nothing changed). The clipboard forms go through
    // "phaseclip.xml" in the user folder. None opens an undo transaction.
    void CopyPhasesToFile(const char* path, int all);
    int PastePhasesFromFile(const char* path, PoinT& at);
    void CopyPhasesToClipboard();
    int PastePhasesFromClipboard(PoinT& at);

    // Keep the per-entity override tables of every phase in line with the
    // scene's items: called just before shot, object or tracker index h is
    // removed. With h >= 0 the entry at h goes from every table of the family
    // that reaches past h, whatever it holds, so the later entries move down
    // with the renumbered items. With h < 0 every entry whose marker holds id
    // goes, last first. Trackers also leave the sorted lists 10 and 24.
    void DeleteShotFromPhases(ShInt s, RUID id);
    void DeleteObjFromPhases(Pint o, RUID id);
    void DeleteTrkFromPhases(TkInt t, RUID id);

    // Records visited by the graph walks above (and objects made for input
    // chains) since the engine started: what the walks cost, for tests.
    int64_t PhaseVisits() const { return visits_; }

private:
    friend class PhaseRunState;

    CvxI& App();
    const CvxI& App() const;
    // The record feeding each slot, -1 when unconnected or dangling: slots of
    // record r are from[first[r]] .. from[first[r + 1] - 1].
    struct InputTable {
        std::vector<int> first, from;
    };
    void ReadInputs(InputTable& t) const;
    Phase* MakePhase(int i, bool withChain);
    void DropFromFamily(int index, RUID id, const int* attrs, int nAttrs);

    // The input GetPhase made for the next object of record `consumer`.
    struct Handoff {
        bool pending = false;
        const PhaseAccess* owner = nullptr;
        int consumer = -1, slot = 0;
        Phase* input = nullptr;  // null: a LeafPhase
    };
    // What building one object's input chain keeps between the steps. It
    // belongs to the building thread: the workers that update zero-weighted
    // trackers read views whose kinds make input objects for every query.
    struct ChainBuild {
        Handoff handoff;
        // Nesting of GetPhase inside object construction (a kind whose input
        // slot the chain did not foresee): bounded by the number of records.
        int depth = 0;
        // Marks the records of the chain being followed (a repeat is a loop).
        std::vector<uint32_t> mark;
        uint32_t stamp = 0;
    };
    static ChainBuild& ThisThreadsBuild();
    mutable std::atomic<int64_t> visits_{0};
};

// Which records count as run (own flag set and every connected input
// counting as run), worked out on demand without recursion; each record is
// looked at once however many paths lead to it. A record on a loop never
// counts as run. One object serves one question or one run of a pipeline.
class PhaseRunState {
public:
    explicit PhaseRunState(const CvxI& app);
    int Counts(int i);
    // Record i has just run successfully (after its inputs).
    void SetRun(int i);

private:
    enum : signed char { kUnknown, kVisiting, kNotRun, kRun };
    const CvxI& app_;
    std::vector<signed char> state_;
};
