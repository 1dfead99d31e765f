// Prep sets (node class 10): named copies of a shot's preprocessor, curve
// and stabiliser settings, applied group by group, and prep-set files (node
// tables holding only a version stamp and the sets).

#include <cmath>
#include <vector>

#include "engine/scene/ruid.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene_upgrade.h"

namespace {

// A set's own fields sit below 18, and the shot settings it stores start at 18, each under the
// same attribute number as in the shot. That shared numbering lets PrepSetImport and PrepSetExport
// take a single attr for both sides. Filling or applying a set therefore never touches its owner,
// name, active flag or id.
enum : int {
    kSetShot = 0,
    kSetName = 1,
    kSetActive = 2,
    kSetId = 3,
    kSetAffects = 4,
    kSetKind = 5,
    kSetDescription = 6,
    kSetSelected = 7,
};

// The attributes a set stores, in the order a fill copies them.
std::vector<int> StoredAttrs() {
    // These numbers match the union of the lists in Groups(), each in exactly one group. A setting
    // added only here would be saved but never applied; one added only there would be applied
    // without SaveAsPrepSet having stored it.
    std::vector<int> a;
    for (int k = 18; k <= 32; k++) a.push_back(k);
    for (int k = 45; k <= 57; k++) a.push_back(k);
    for (int k : {65, 66, 82, 70, 71, 72, 75, 76, 113, 114, 117, 118, 119, 120, 124, 125, 141, 142})
        a.push_back(k);
    // Two runs of five, side by side: k = 0 adds 143 and 151, k = 4 adds 147 and 155. The numbers
    // 148 to 150 are not stored.
    for (int k = 0; k < 5; k++) {
        a.push_back(143 + k);
        a.push_back(151 + k);
    }
    for (int k = 160; k <= 287; k++) a.push_back(k);
    return a;
}

// One bit of a set's affects mask, with the attributes LoadPrepSet copies when that bit is set.
struct Group {
    int bit;
    std::vector<int> attrs;
};

// The setting groups in the order a set is applied.
std::vector<Group> Groups() {
    // The order of the pushes is the order of application and does not follow the bit values: 0x10
    // comes after 0x20, and 0x04 is last.
    std::vector<Group> g;
    g.push_back({0x01, {18, 26, 27, 82, 118, 66}});
    Group colour{0x02, {19, 20, 21, 75, 76, 141, 142}};
    for (int k = 0; k < 5; k++) {
        colour.attrs.push_back(143 + k);
        colour.attrs.push_back(151 + k);
    }
    g.push_back(colour);
    Group lens{0x08, {71, 23, 70, 119, 124, 125, 24, 25, 120, 29, 30, 31, 32}};
    for (int k = 160; k <= 287; k++) lens.attrs.push_back(k);
    g.push_back(lens);
    g.push_back({0x20, {22, 72}});
    Group stab{0x10, {}};
    for (int k = 45; k <= 57; k++) stab.attrs.push_back(k);
    g.push_back(stab);
    g.push_back({0x04, {28, 65, 113, 114, 117}});
    return g;
}

// With a left at -1 the whole record is copied, otherwise one attribute of it. A missing node
// gives null.
NodeHdr* CloneAt(const Scene& s, int c, int i, int a = -1) {
    NodeHdr* n = s.GetTree(c, i, a);
    return n ? n->Clone() : nullptr;
}

}  // namespace

int ShotAccess::NPrepSet() const { return App().GetCount(kClassPrepSet); }

// Appends at index n, the old count, and returns that index. The set starts inactive and holds no
// settings until SaveAsPrepSet fills it. Affects of -1 has every bit set, so LoadPrepSet would
// apply all groups.
int ShotAccess::NewPrepSet(ShInt shot, const char* name) {
    CvxI& app = App();
    const int n = NPrepSet();
    app.Sprout(kClassPrepSet, n);
    app.SetI(shot, kClassPrepSet, n, kSetShot);
    app.SetS(name ? name : "", kClassPrepSet, n, kSetName);
    app.SetI(0, kClassPrepSet, n, kSetActive);
    app.SetRUID(CreateNewRUID(), kClassPrepSet, n, kSetId);
    app.SetI(-1, kClassPrepSet, n, kSetAffects);
    app.SetI(0, kClassPrepSet, n, kSetKind);
    app.SetS("", kClassPrepSet, n, kSetDescription);
    app.SetI(0, kClassPrepSet, n, kSetSelected);
    return n;
}

void ShotAccess::DeletePrepSet(int set) { App().Delete(1, kClassPrepSet, set); }

int ShotAccess::GetPrepSetShot(int set) const { return App().GetI(kClassPrepSet, set, kSetShot); }
void ShotAccess::SetPrepSetShot(int set, ShInt shot) { App().SetI(shot, kClassPrepSet, set, kSetShot); }
void ShotAccess::GetPrepSetName(int set, RString& out) const {
    App().GetRS(out, kClassPrepSet, set, kSetName);
}
void ShotAccess::SetPrepSetName(int set, const char* name) { App().SetS(name, kClassPrepSet, set, kSetName); }
int ShotAccess::GetPrepSetActive(int set) const { return App().GetI(kClassPrepSet, set, kSetActive); }
void ShotAccess::SetPrepSetActive(int set, int v) { App().SetI(v, kClassPrepSet, set, kSetActive); }
RUID ShotAccess::GetPrepSetID(int set) const { return App().GetRUID(kClassPrepSet, set, kSetId); }
int ShotAccess::GetPrepSetAffects(int set) const { return App().GetI(kClassPrepSet, set, kSetAffects); }
void ShotAccess::SetPrepSetAffects(int set, int v) { App().SetI(v, kClassPrepSet, set, kSetAffects); }
int ShotAccess::GetPrepSetKind(int set) const { return App().GetI(kClassPrepSet, set, kSetKind); }
void ShotAccess::SetPrepSetKind(int set, int v) { App().SetI(v, kClassPrepSet, set, kSetKind); }
void ShotAccess::GetPrepSetDescription(int set, RString& out) const {
    App().GetRS(out, kClassPrepSet, set, kSetDescription);
}
void ShotAccess::SetPrepSetDescription(int set, const char* text) {
    App().SetS(text, kClassPrepSet, set, kSetDescription);
}
int ShotAccess::GetPrepSetSelected(int set) const { return App().GetI(kClassPrepSet, set, kSetSelected); }
void ShotAccess::SetPrepSetSelected(int set, int v) { App().SetI(v, kClassPrepSet, set, kSetSelected); }

// The first active set of the shot wins; -1 means that none is active.
int ShotAccess::GetCurrentPrepSet(ShInt shot) const {
    for (int s = 0, n = NPrepSet(); s < n; s++)
        if (GetPrepSetShot(s) == shot && GetPrepSetActive(s)) return s;
    return -1;
}

// Only moves the active flag; the set's settings reach the shot through LoadPrepSet. A negative
// set leaves the shot without a current one. The set passed in must belong to this shot, since
// only this shot's flags are cleared first.
void ShotAccess::SetCurrentPrepSet(ShInt shot, int set) {
    for (int s = 0, n = NPrepSet(); s < n; s++)
        if (GetPrepSetShot(s) == shot && GetPrepSetActive(s)) SetPrepSetActive(s, 0);
    if (set >= 0) SetPrepSetActive(set, 1);
}

void ShotAccess::ClearPrepSetSelection(ShInt shot) {
    for (int s = 0, n = NPrepSet(); s < n; s++)
        if (GetPrepSetShot(s) == shot && GetPrepSetSelected(s)) SetPrepSetSelected(s, 0);
}

void ShotAccess::PrepSetImport(int set, ShInt shot, int attr) {
    CvxI& app = App();
    // A setting the shot lacks leaves the set's earlier value in place.
    if (!app.GetTree(kClassShot, shot, attr)) return;
    app.SetTree(CloneAt(app, kClassShot, shot, attr), kClassPrepSet, set, attr);
}

void ShotAccess::PrepSetExport(int set, ShInt shot, int attr) {
    CvxI& app = App();
    // A record may end before attr, so the count is tested ahead of the lookup. A setting the set
    // does not hold leaves the shot's value unchanged.
    if (attr >= app.GetCount(kClassPrepSet, set) || !app.GetTree(kClassPrepSet, set, attr)) return;
    app.SetTree(CloneAt(app, kClassPrepSet, set, attr), kClassShot, shot, attr);
}

void ShotAccess::SaveAsPrepSet(ShInt shot, int set) {
    for (int a : StoredAttrs()) PrepSetImport(set, shot, a);
}

void ShotAccess::LoadPrepSet(ShInt shot, int set) {
    const int affects = GetPrepSetAffects(set);
    for (const Group& g : Groups()) {
        // With affects 0x05, for example, only the groups 0x01 and 0x04 are copied, in that order.
        if (!(affects & g.bit)) continue;
        // A record of 50 entries does hold 45 to 49, but the group is passed over as a whole
        // instead of being applied in part.
        if (g.bit == 0x10 && App().GetCount(kClassPrepSet, set) < 57) continue;
        for (int a : g.attrs) PrepSetExport(set, shot, a);
    }
}

// Selector -1 takes the shot's selected sets, -2 all its sets, and another value the sets of that
// kind. Returns the number of sets written, or -1 when saving fails; a null path only counts.
int ShotAccess::SavePrepSetsToFile(ShInt shot, int selector, const char* path) {
    CvxI& app = App();
    Scene file;
    {
        UndoSuspender quiet(&file);
        file.Sprout(kClassScene);
        file.Sprout(kClassPrepSet);
        // LoadPrepSetsFromFile reads this stamp to tell UpgradePrepSet which version the sets come
        // from.
        file.SetD(version_double, kClassScene, kScnVersion);
    }
    int written = 0;
    for (int s = 0, n = NPrepSet(); s < n; s++) {
        if (GetPrepSetShot(s) != shot) continue;
        const bool picked = selector == -1   ? GetPrepSetSelected(s) != 0
                            : selector == -2 ? true
                                             : GetPrepSetKind(s) == selector;
        if (!picked) continue;
        NodeHdr* copy = nullptr;
        if (GetPrepSetActive(s)) {
            // The file gets the shot's live settings; the document keeps its
            // own. The fill is recorded and its records alone are taken back,
            // which puts the set's very nodes back: undo records of earlier
            // steps and of the caller's pending changes point into them.
            OwnWritesTakenBack fill(app);
            SaveAsPrepSet(shot, s);
            // The clone has to be taken while fill is alive, because the end of this block puts
            // the set's stored settings back.
            copy = CloneAt(app, kClassPrepSet, s);
        } else {
            copy = CloneAt(app, kClassPrepSet, s);
        }
        UndoSuspender quiet(&file);
        file.SetTree(copy, kClassPrepSet, file.GetCount(kClassPrepSet));
        written++;
    }
    if (!path) return written;
    return file.Save(path) ? written : -1;
}

// With shot >= 0, sets of that shot with a matching name are replaced and the rest are added to
// it. With a negative shot, name matches in every shot are replaced and unmatched entries are
// dropped. Returns the number of set records in the file, dropped ones included, or -1 if it
// cannot be loaded.
int ShotAccess::LoadPrepSetsFromFile(ShInt shot, int kind, const char* path) {
    CvxI& app = App();
    Scene file;
    if (shot >= 0) ClearPrepSetSelection(shot);
    if (!path || !file.Load(path)) return -1;
    WarnIfLoadDamaged(path);  // the sets copied in are saved with the scene
    const int version = FileVersionInt(file.GetD(kClassScene, kScnVersion));
    // Taken before the loop so that sets added from this file are not matched by its later
    // entries: two entries sharing a new name become two sets.
    const int before = NPrepSet();
    // Only records are sets. Any other entry (a damaged or hostile file)
    // would come in as a "set" whose fields read its bytes and take no
    // writes, so it could be given neither this shot nor an id.
    const int entries = file.GetType(kClassPrepSet) == kNodeTable ? file.GetCount(kClassPrepSet) : 0;
    int sets = 0;
    for (int i = 0; i < entries; i++) {
        if (file.GetType(kClassPrepSet, i) != kNodeTable) continue;
        sets++;
        RString name;
        file.GetRS(name, kClassPrepSet, i, kSetName);
        bool matched = false;
        // There is no early exit, so every set with this name in range is replaced.
        for (int s = 0; s < before; s++) {
            RString own;
            GetPrepSetName(s, own);
            const ShInt owner = GetPrepSetShot(s);
            if (own.Cmp(name) != 0 || (shot >= 0 && owner != shot)) continue;
            matched = true;
            // Active flag, id and owner are read before SetTree replaces the whole record, then
            // written back, so the set keeps its identity and place while its settings come from
            // the file.
            const int active = GetPrepSetActive(s);
            const RUID id = GetPrepSetID(s);
            app.SetTree(CloneAt(file, kClassPrepSet, i), kClassPrepSet, s);
            app.UpgradePrepSet(s, version);
            SetPrepSetShot(s, owner);
            SetPrepSetActive(s, active);
            app.SetRUID(id, kClassPrepSet, s, kSetId);
            SetPrepSetKind(s, kind);
            // An active set mirrors what its shot is using, so the new settings are applied at
            // once. This comes after the upgrade, which lets the shot receive upgraded values; an
            // inactive set waits until it is loaded.
            if (active) {
                LoadPrepSet(owner, s);
                RegenAspect(owner, 0);
            }
            if (shot >= 0) SetPrepSetSelected(s, 1);
        }
        if (!matched && shot >= 0) {
            const int s = NPrepSet();
            app.SetTree(CloneAt(file, kClassPrepSet, i), kClassPrepSet, s);
            app.UpgradePrepSet(s, version);
            SetPrepSetShot(s, shot);
            // The flag copied from the file may be 1; clearing it leaves the shot's current set as
            // it was.
            SetPrepSetActive(s, 0);
            SetPrepSetKind(s, kind);
            // A fresh id keeps two sets from sharing one when the same file is loaded into several
            // shots.
            app.SetRUID(CreateNewRUID(), kClassPrepSet, s, kSetId);
            SetPrepSetSelected(s, 1);
        }
    }
    return sets;
}
