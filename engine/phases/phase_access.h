#pragma once
// PhaseAccess: the facet of CvxI that reads and writes the stored phase graph
// (node class 14). Each phase is one record; its input slots, the root and
// the phase selection (scene attributes 74 and 73) refer to phases by id, so
// deleting a record renumbers the later ones without touching a reference.
// Records lie in ascending id order (new ones get a fresh, larger id and are
// appended), which FindPhase searches.
//
// Nothing here opens an undo transaction: every store joins the caller's.

#include <cstdint>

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
    // kind the factory does not know. The caller deletes it.
    Phase* GetPhase(int i);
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

    int HasPhaseBeenRun(int i) const;
    void SetPhaseHasBeenRun(int i, int on);
    void FlushPhase(int i);
    void FlushAllPhases();
    // After an open: cuts every input connection that closes a loop (a file
    // may hold one), then calls Upgrade on every record; the sum of the cuts
    // and the results.
    int UpgradePhases();
    // Disconnects, in index and slot order, each input slot whose phase
    // reaches back to the slot's own record, and logs it; the number cut.
    int BreakPhaseLoops();
    // 1 when the input connections hold a loop.
    int LoopCheck() const;
    // 1 when record i (feeding from, through its inputs, ever) reaches the
    // record with id target.
    int PhaseReaches(int i, RUID target) const;
    int PhaseUses(int i, RUID id) const;
    int PhaseUsedByRoot(int i) const;
    int FindOverlappingPhase(const PoinT& pos, const PoinT& size, int except) const;

    // Keep the per-entity override tables of every phase in line with the
    // scene's items: called just before shot, object or tracker index h is
    // removed. With h >= 0 the entry at h goes from every table of the family
    // that reaches past h, whatever it holds, so the later entries move down
    // with the renumbered items. With h < 0 every entry whose marker holds id
    // goes, last first. Trackers also leave the sorted lists 10 and 24.
    void DeleteShotFromPhases(ShInt s, RUID id);
    void DeleteObjFromPhases(Pint o, RUID id);
    void DeleteTrkFromPhases(TkInt t, RUID id);

private:
    CvxI& App();
    const CvxI& App() const;
    int BeenRun(int i, int depth) const;
    int UsedByRoot(int i, int depth) const;
    void DropFromFamily(int index, RUID id, const int* attrs, int nAttrs);

    // Depth of the input chain being built: a chain deeper than the number of
    // records can only come from a loop, and ends in the regular scene.
    int chainDepth_ = 0;
};
