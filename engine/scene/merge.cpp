// Merging a second loaded scene into this one: its items are appended with
// fresh ids, the tables are put back into id order and every index
// reference of both scenes is brought to the merged positions.

#include <cstring>
#include <unordered_set>

#include "engine/platform/sat_int.h"
#include "engine/scene/ruid.h"
#include "engine/scene/ruin_drive.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/node.h"

namespace {

enum : int {
    kSceneTrackerCounter = kScnTrackerCounter,
    kSceneUserAttrs = kScnUserAttrs,
    kClassBlips = kClassBlip,
    kClassSplinePoints = kClassSplineKey,
    kClassCurvePoints = kClassCurveKey,
};

// Appends all of other's items of class c after this scene's; the index of
// the first appended item (the old count).
int Append(CvxI& app, CvxI& other, int c, int at) {
    // Items are a table's children; a class that is anything else holds none.
    const NodeHdr* items = other.GetTree(c);
    int n = items && items->NodeType() == kNodeTable ? other.GetSafeCount(c) : 0;
    if (n > 0) app.Graft(n, &other, c, at, -1, c, 0, -1);
    return at;
}

// The merge maps every index through the items' ids, and the merged tables
// hold one position per distinct id: two items of a class sharing an id
// (a damaged file) would take one position, and every reference past them
// would land on a neighbour. Each repeat after the first gets a fresh id.
void GiveRepeatedIdsFreshOnes(CvxI& s) {
    for (int c = 1; c < kClassCount; ++c) {
        const int attr = RUIDAttrOfClass(c);
        const NodeHdr* items = attr < 0 ? nullptr : s.GetTree(c);
        if (!items || items->NodeType() != kNodeTable) continue;
        const int n = s.GetSafeCount(c);
        std::unordered_set<RUID> seen;
        for (int i = 0; i < n; ++i)
            if (!seen.insert(s.GetRUID(c, i, attr)).second) s.SetRUID(CreateNewRUID(), c, i, attr);
    }
}

}  // namespace

int CvxI::Merge(CvxI* other, int renameTrackers) {
    // The other scene is rewritten with undo suspended while this one's
    // items are read through it: merged into itself, a scene was left with
    // its own items pointing at the copies, and nothing could take it back.
    if (!other || other == this) return 0;
    UndoSuspender quiet(other);
    if (other->GetSceneArbDir() != GetSceneArbDir()) other->SetSceneArbDir(GetSceneArbDir());
    other->FlushAllPhases();
    GiveRepeatedIdsFreshOnes(*this);
    GiveRepeatedIdsFreshOnes(*other);

    RuinDrive drive;
    drive.Ruin(*this, 0);
    drive.Ruin(*other, 2);
    drive.DoneGets();

    int shots = GetSafeCount(1), trackers = GetSafeCount(2), objects = GetSafeCount(3),
        meshes = GetSafeCount(4);
    int extras = GetSafeCount(5), lights = GetSafeCount(6), splines = GetSafeCount(8),
        prepSets = GetSafeCount(10);
    int flexes = GetSafeCount(11), curves = GetSafeCount(12), phases = GetSafeCount(14),
        notes = GetSafeCount(15);

    Append(*this, *other, 1, shots);
    Append(*this, *other, 2, trackers);
    SetI(SaturatingAdd(GetI(kClassScene, kSceneTrackerCounter),
                     other->GetI(kClassScene, kSceneTrackerCounter)),
         kClassScene, kSceneTrackerCounter);
    if (renameTrackers) MakeNamesUnique(2, trackers, 0);
    MakeNamesUnique(3, Append(*this, *other, 3, objects), 0);
    MakeNamesUnique(4, Append(*this, *other, 4, meshes), 0);
    MakeNamesUnique(5, Append(*this, *other, 5, extras), 0);
    MakeNamesUnique(6, Append(*this, *other, 6, lights), 0);
    // Blip tables stay parallel to the shots.
    Append(*this, *other, kClassBlips, shots);
    Append(*this, *other, 8, splines);
    Append(*this, *other, kClassSplinePoints, splines);
    Append(*this, *other, 10, prepSets);
    MakeNamesUnique(11, Append(*this, *other, 11, flexes), 0);
    Append(*this, *other, 12, curves);
    Append(*this, *other, kClassCurvePoints, curves);
    MakeNamesUnique(12, curves, 2);
    MakeNamesUnique(14, Append(*this, *other, 14, phases), 0);
    Append(*this, *other, 15, notes);
    int added = RuinCount(*other, 15);
    if (added) {
        int next = GetNextNoteNumber();
        for (int k = 0; k < added; ++k) SetNoteNumber(notes + k, SaturatingAdd(next, k));
        SetNextNoteNumber(SaturatingAdd(next, added));
    }

    // The blip tables move with their shots, so a shot never ends up with
    // another shot's blips when the sort reorders the shots.
    if (GetSafeCount(kClassBlips) > 0 && GetSafeCount(kClassBlips) < GetSafeCount(1))
        SetTree(nullptr, kClassBlips, GetSafeCount(1) - 1);
    SortSlotByRUID(1, 105, GetSafeCount(kClassBlips) > 0 ? kClassBlips : -1);
    SortSlotByRUID(2, 16, -1);
    SortSlotByRUID(3, 58, -1);
    SortSlotByRUID(4, 53, -1);
    SortSlotByRUID(5, 2, -1);
    SortSlotByRUID(6, 8, -1);
    SortSlotByRUID(8, 7, kClassSplinePoints);
    SortSlotByRUID(10, 3, -1);
    SortSlotByRUID(11, 16, -1);
    SortSlotByRUID(12, 16, kClassCurvePoints);
    SortSlotByRUID(14, 2, -1);
    SortSlotByRUID(15, 0, -1);

    drive.Ruin(*this, 3);
    MergeUAttr(other);
    ClearKeySelection();
    // The incoming phase graph was never checked by this scene's edits.
    BreakPhaseLoops();
    return 1;
}

void CvxI::MergeUAttr(CvxI* other) {
    if (other->GetSafeType(kClassScene, kSceneUserAttrs) != kNodeTable ||
        !other->GetTree(kClassScene, kSceneUserAttrs))
        return;
    int kinds = RuinCount(*other, kClassScene, kSceneUserAttrs);
    for (int i = 0; i < kinds; ++i) {
        const NodeHdr* entry = other->GetTree(kClassScene, kSceneUserAttrs, i);
        if (!entry || entry->NodeType() != kNodeTable) continue;
        int n = other->GetSafeCount(kClassScene, kSceneUserAttrs, i);
        for (int j = 0; j + 1 < n; j += 2) Merge1UAttr(other, i, j);
    }
}

void CvxI::Merge1UAttr(CvxI* other, int kind, int pair) {
    if (GetSafeType(kClassScene, kSceneUserAttrs) != kNodeTable && !Sprout(kClassScene, kSceneUserAttrs))
        return;
    if (GetSafeType(kClassScene, kSceneUserAttrs, kind) != kNodeTable &&
        !Sprout(kClassScene, kSceneUserAttrs, kind))
        return;
    RString name;
    other->GetRS(name, kClassScene, kSceneUserAttrs, kind, pair);
    int n = GetSafeCount(kClassScene, kSceneUserAttrs, kind);
    for (int j = 0; j < n; j += 2) {
        RString have;
        GetRS(have, kClassScene, kSceneUserAttrs, kind, j);
        if (strcmp(have, name) == 0) return;  // this scene's declaration stays
    }
    Graft(2, other, kClassScene, kSceneUserAttrs, kind, n, -1, kClassScene, kSceneUserAttrs, kind, pair, -1);
}
