// The hierarchy settings of an object: flags, limits, parent and pivot.

#include <algorithm>
#include <vector>

#include "engine/hierarchy/arb_attrs.h"
#include "engine/platform/loggia.h"
#include "engine/scenedb/cvxi.h"

namespace {
// Reads and writes an object's hierarchy settings as attributes of the scene database, and keeps
// pivots, parent links and child lists consistent with one another. Setters built on SetObjArbInt,
// SetObjArbDbl and SetObjArbPivot first ask ArbRefused, so an object marked done keeps its values.
// Parent and pivot changes share one model, in which a pivot's world transform is the pivot times
// the parent's world transform. The last two functions repair links: CutArbCycles breaks loops in
// the parent links, and MendArbChildLists rebuilds child lists from those links.
constexpr int kObj = kClassObject;
}  // namespace

// Returns 1 when the write must not happen, the reverse of the setters' own result, where 0 means
// refused. It also reports the lock, so callers just return.
int ObjectAccess::ArbRefused(Pint o) {
    if (!GetObjArbDone(o)) return 0;
    App().ReportLocked();
    return 1;
}

int ObjectAccess::GetObjArbDone(Pint o) const { return App().GetI(kObj, o, kArbDone); }
// Goes straight to SetI without asking ArbRefused; otherwise a done object could never be released
// again.
void ObjectAccess::SetObjArbDone(Pint o, int v) { App().SetI(v, kObj, o, kArbDone); }

int ObjectAccess::SetObjArbInt(Pint o, int attr, int v) {
    if (ArbRefused(o)) return 0;
    App().SetI(v, kObj, o, attr);
    return 1;
}

int ObjectAccess::SetObjArbDbl(Pint o, int attr, double v) {
    if (ArbRefused(o)) return 0;
    App().SetD(v, kObj, o, attr);
    return 1;
}

int ObjectAccess::GetObjArbIsFine(Pint o) const { return App().GetI(kObj, o, kArbIsFine); }
int ObjectAccess::SetObjArbIsFine(Pint o, int v) { return SetObjArbInt(o, kArbIsFine, v); }
// A done object refuses its own value, but the walk still goes on to its children. The c != o test
// stops only an object that is its own child; longer loops must be gone before this runs.
void ObjectAccess::SetObjArbIsFineRecursive(Pint o, int v) {
    SetObjArbIsFine(o, v);
    for (int i = 0, n = NObjArbChildren(o); i < n; i++) {
        Pint c = GetObjArbChild(o, i);
        if (c >= 0 && c != o) SetObjArbIsFineRecursive(c, v);
    }
}
int ObjectAccess::GetObjArbSpinny(Pint o) const { return App().GetI(kObj, o, kArbSpinny); }
int ObjectAccess::SetObjArbSpinny(Pint o, int v) { return SetObjArbInt(o, kArbSpinny, v); }
int ObjectAccess::GetObjArbFancyBones(Pint o) const { return App().GetI(kObj, o, kArbFancyBones); }
int ObjectAccess::SetObjArbFancyBones(Pint o, int v) { return SetObjArbInt(o, kArbFancyBones, v); }
int ObjectAccess::GetObjArbCareful(Pint o) const { return App().GetI(kObj, o, kArbCareful); }
int ObjectAccess::SetObjArbCareful(Pint o, int v) { return SetObjArbInt(o, kArbCareful, v); }
double ObjectAccess::GetObjArbCareFilter(Pint o) const { return App().GetD(kObj, o, kArbCareFilter); }
int ObjectAccess::SetObjArbCareFilter(Pint o, double v) { return SetObjArbDbl(o, kArbCareFilter, v); }
int ObjectAccess::GetObjArbUnbound(Pint o) const { return App().GetI(kObj, o, kArbUnbound); }
int ObjectAccess::SetObjArbUnbound(Pint o, int v) { return SetObjArbInt(o, kArbUnbound, v); }
double ObjectAccess::GetObjArbOverscan(Pint o) const { return App().GetD(kObj, o, kArbOverscan); }
int ObjectAccess::SetObjArbOverscan(Pint o, double v) { return SetObjArbDbl(o, kArbOverscan, v); }

int ObjectAccess::GetObjArbKeyEvery(Pint o) const { return App().GetI(kObj, o, kArbKeyEvery); }
int ObjectAccess::SetObjArbKeyEvery(Pint o, int n, int recursive) {
    // Unlike SetObjArbIsFineRecursive, a refusal ends the descent here, so everything below a done
    // object keeps its old value. Siblings of that object are still visited, because the recursive
    // result is ignored.
    if (!SetObjArbInt(o, kArbKeyEvery, n)) return 0;
    if (recursive)
        for (int i = 0, k = NObjArbChildren(o); i < k; i++) {
            Pint c = GetObjArbChild(o, i);
            if (c >= 0 && c != o) SetObjArbKeyEvery(c, n, 1);
        }
    return 1;
}

// The limits of the channels lie at consecutive attribute ids, so c is added to the first one.
// Nothing here checks c; the caller must keep it within the limited channels, or another attribute
// is addressed.
double ObjectAccess::GetObjArbMin(Pint o, int c) const { return App().GetD(kObj, o, kArbMin + c); }
int ObjectAccess::SetObjArbMin(Pint o, int c, double v) { return SetObjArbDbl(o, kArbMin + c, v); }
double ObjectAccess::GetObjArbMax(Pint o, int c) const { return App().GetD(kObj, o, kArbMax + c); }
int ObjectAccess::SetObjArbMax(Pint o, int c, double v) { return SetObjArbDbl(o, kArbMax + c, v); }

// ---- Parent ----

Transform ObjectAccess::GetObjArbParentWorld(Pint o, int frame) {
    Pint p = GetObjArbParent(o);
    return p >= 0 ? GetObjTrans(p, frame) : Transform(1.0);
}

int ObjectAccess::SetObjArbParentWithoutMoving(Pint o, int frame, Pint parent, ShInt shot) {
    if (ArbRefused(o)) return 0;
    // The pivot's world transform has to be taken while the old parent is still linked. With plain
    // translations, a pivot at world x = 10 moved under a parent at x = 4 is stored as 6.
    const Transform q = GetObjArbPivotWorld(o, frame);
    SetObjArbParent(o, parent);
    // The link is read back to learn whether the new parent was accepted; if not, the pivot and
    // shot stay untouched.
    if (GetObjArbParent(o) != parent) return 0;
    if (shot >= 0) ChangeObjShot(o, shot);
    // Read only after the shot change, so that the pivot is computed against the parent's
    // transform as it stands at the end.
    const Transform p = GetObjArbParentWorld(o, frame);
    return SetObjArbPivot(o, q * p.Inv());
}

// ---- Pivot ----

Transform ObjectAccess::GetObjArbPivot(Pint o) const {
    Transform t(1.0);
    App().Get(kTypeXform, &t, sizeof t, kObj, o, kArbPivot);
    return t;
}

int ObjectAccess::SetObjArbPivot(Pint o, const Transform& t) {
    if (ArbRefused(o)) return 0;
    return App().Set(kTypeXform, &t, sizeof t, kObj, o, kArbPivot) ? 1 : 0;
}

Transform ObjectAccess::GetObjArbPivotWorld(Pint o, int frame) {
    return GetObjArbPivot(o) * GetObjArbParentWorld(o, frame);
}

// Moves the pivot to world transform q and corrects what hangs on it. In translations: parent 4,
// old pivot 6 and object 13 give s = 3; q = 12 gives neu = 8 and f = 3 + 6 - 8 - 3 = -2. A child
// pivot of 1 becomes -1, and since the object goes to 15 the child pivot stays at world 14.
int ObjectAccess::SetObjArbPivotWorld(Pint o, int frame, const Transform& q, int fixChildren) {
    if (ArbRefused(o)) return 0;
    const Transform p = GetObjArbParentWorld(o, frame);
    const Transform old = GetObjArbPivot(o);
    // The object's transform is read before the pivot is stored, as s must describe its state
    // against the old pivot.
    const Transform w = GetObjTrans(o, frame);
    const Transform s = w * (old * p).Inv();
    const Transform neu = q * p.Inv();
    if (!SetObjArbPivot(o, neu)) return 0;
    // Carries what hung on the old pivot over to the new one, with the state S kept.
    const Transform f = s * old * neu.Inv() * s.Inv();
    if (fixChildren) ObjArbFixChildren(o, f);
    ObjArbFixMeshes(o, f);
    return 1;
}

void ObjectAccess::ObjArbFixChildren(Pint o, const Transform& f) {
    for (int i = 0, n = NObjArbChildren(o); i < n; i++) {
        Pint c = GetObjArbChild(o, i);
        // The correction is multiplied on the right, the side facing the parent. A done child
        // refuses it and keeps its pivot.
        if (c >= 0 && c != o) SetObjArbPivot(c, GetObjArbPivot(c) * f);
    }
}

void ObjectAccess::ObjArbFixMeshes(Pint o, const Transform& f) {
    CvxI& app = App();
    for (int i = 0, n = NObjMesh(o); i < n; i++) {
        Mint m = GetObjMesh(o, i);
        if (m >= 0) app.SetMeshTrans(m, app.GetMeshTrans(m) * f);
    }
}

// ---- Scene open ----

int ObjectAccess::CutArbCycles() {
    int cut = 0;
    const int n = NObj();
    for (Pint o = 0; o < n; o++) {
        Pint p = GetObjArbParent(o);
        // The step limit ends a climb that enters a loop not containing o. With links 0 to 1, 1 to
        // 2 and 2 to 1, the climb from 0 never meets 0 and runs out; the climb from 1 does return,
        // and 1 is cut from 2.
        for (int steps = 0; p >= 0 && steps <= n; steps++) {
            if (p == o) {
                Pint parent = GetObjArbParent(o);
                if (parent >= 0) InternalDropArbChild(parent, o);
                // Id 0 stands for no parent, so the cut object becomes a root and keeps its own
                // children. One cut opens the loop, so its other members no longer reach
                // themselves.
                InternalSetObjArbParentID(o, 0);
                if (loggia) {
                    RString msg;
                    msg.SPrintf("Hierarchy loop: object %d cut from its parent %d", o, parent);
                    loggia->ReportLogged(msg);
                }
                cut++;
                break;
            }
            p = GetObjArbParent(p);
        }
    }
    return cut;
}

int ObjectAccess::MendArbChildLists() {
    CvxI& app = App();
    const int n = NObj();
    // The children each object's parent link names, ascending by id.
    std::vector<std::vector<std::pair<RUID, Pint>>> want(size_t(std::max(n, 0)));
    for (Pint o = 0; o < n; o++) {
        const Pint p = GetObjArbParent(o);
        // A self link or an index out of range puts the object in no list.
        if (p >= 0 && p < n && p != o) want[size_t(p)].push_back({GetObjID(o), o});
    }
    int mended = 0;
    for (Pint o = 0; o < n; o++) {
        auto& kids = want[size_t(o)];
        std::sort(kids.begin(), kids.end());
        // Pairs sort by id and then by index, so of several objects sharing an id the one with the
        // lowest index stays.
        kids.erase(std::unique(kids.begin(), kids.end(),
                               [](const auto& a, const auto& b) { return a.first == b.first; }),
                   kids.end());
        const int k = NObjArbChildren(o);
        // Lists are compared place by place: stored ids 5, 3 against wanted 3, 5 count as
        // different and are rebuilt.
        bool same = k == int(kids.size());
        for (int i = 0; same && i < k; i++)
            same = app.GetRUID(kObj, o, kObjArbChildren, i) == kids[size_t(i)].first;
        if (same) continue;
        if (k > 0) app.Delete(k, kObj, o, kObjArbChildren, 0);
        for (const auto& kid : kids) InternalAddArbChild(o, kid.second);
        if (loggia) {
            RString msg;
            msg.SPrintf("Hierarchy child list of object %d rebuilt from its children's parent links", o);
            loggia->ReportLogged(msg);
        }
        mended++;
    }
    return mended;
}
