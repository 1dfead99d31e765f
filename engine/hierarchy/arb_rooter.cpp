/*
 * Edits whole hierarchies: makes another object the root, scales a tree, and carries vertex lists
 * through an index map. For re-rooting, Go climbs to the present root, Explore records pivots
 * composed down from it, Writable looks for locks before the first write, MakeRoot reverses the
 * parent links and Repivot turns the composed pivots back into local ones. objs_, accum_ and
 * changed_ run in parallel and are indexed through ObjIdx. ArbRandomColor stands apart and steps
 * through a fixed colour sequence.
 */
#include "engine/hierarchy/arb_rooter.h"

#include <atomic>

#include "engine/hierarchy/arb_attrs.h"
#include "engine/platform/loggia.h"
#include "engine/scene/key_accessor.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kObj = kClassObject;

void LogRefusal(const char* what, Pint o) {
    if (!loggia) return;
    RString msg;
    msg.SPrintf("%s of object %d refused: part of it is locked", what, o);
    loggia->ReportLogged(msg);
}

}  // namespace

ArbRooter::ArbRooter(CvxI* app, Pint target) : app_(app), target_(target) {}

int ArbRooter::ObjIdx(Pint o) const {
    for (int i = 0; i < nObj_; i++)
        if (objs_[i] == o) return i;
    return -1;
}

// Depth first, parent before child; a pivot is composed as local times parent. The ObjIdx test
// ends loops in the child lists, which is why nObj_ must be updated before the recursion.
void ArbRooter::Explore(Pint o, const Transform& parentAccum) {
    if (ObjIdx(o) >= 0) return;
    objs_.Append(o);
    const Transform t = app_->GetObjArbPivot(o) * parentAccum;
    accum_.Append(t);
    changed_.Append(0);
    nObj_ = objs_.Count();
    for (int i = 0, n = app_->NObjArbChildren(o); i < n; i++) {
        Pint c = app_->GetObjArbChild(o, i);
        if (c >= 0) Explore(c, t);
    }
}

// Works from the top down: p is made a root first, then hung under x. For a chain R, A, T the
// first step gives R the composed pivot of A, the next gives A that of T, so the reversed joints
// stay where they were. In the other order R would get A's overwritten value.
void ArbRooter::MakeRoot(Pint x) {
    const Pint p = app_->GetObjArbParent(x);
    if (p < 0) return;
    if (app_->GetObjArbParent(p) >= 0) MakeRoot(p);
    const int xi = ObjIdx(x), pi = ObjIdx(p);
    if (xi < 0 || pi < 0) return;
    accum_[pi] = accum_[xi];
    app_->SetObjArbParent(x, -1);
    app_->SetObjArbParent(p, x);
    changed_[pi] = changed_[xi] = 1;
}

void ArbRooter::Repivot() {
    for (int i = 0; i < nObj_; i++) {
        const Pint o = objs_[i];
        const int pi = ObjIdx(app_->GetObjArbParent(o));
        if (pi < 0) {
            if (changed_[i]) app_->SetObjArbPivot(o, accum_[i]);
        } else if (changed_[i] || changed_[pi]) {
            // Undoes the product of Explore against the new parent. An unchanged child of a
            // changed object is rewritten too, since its composed pivot stays while its parent's
            // may have moved.
            app_->SetObjArbPivot(o, accum_[i] * accum_[pi].Inv());
        }
    }
}

void ArbRooter::ActiveIngredient() {
    MakeRoot(target_);
    Repivot();
}

int ArbRooter::Writable(Mint mesh) {
    // The chain from the target up changes parents and pivots; the children
    // hanging off the chain get new pivots.
    Tab<Pint> touched;
    for (Pint o = target_; o >= 0; o = app_->GetObjArbParent(o)) {
        if (ObjIdx(o) < 0 || touched.Count() > nObj_) break;
        touched.Append(o);
    }
    const int chain = touched.Count();
    for (int k = 0; k < chain; k++)
        for (int i = 0; i < nObj_; i++)
            if (app_->GetObjArbParent(objs_[i]) == touched[k]) touched.Append(objs_[i]);
    for (Pint o : touched)
        if (app_->GetObjArbDone(o)) return 0;
    return mesh < 0 || !app_->GetMeshLock(mesh);
}

int ArbRooter::Go() {
    oldRoot_ = target_;
    // The step limit ends the climb if the parent links loop.
    for (int steps = 0, n = app_->NObj(); steps <= n; steps++) {
        Pint p = app_->GetObjArbParent(oldRoot_);
        if (p < 0) break;
        oldRoot_ = p;
    }
    if (oldRoot_ == target_) return 1;
    Explore(oldRoot_, Transform(1.0));
    for (int i = 0; i < nObj_; i++) changed_[i] = 0;
    if (ObjIdx(target_) < 0) return 0;
    mesh_ = app_->NObjMesh(oldRoot_) == 1 ? app_->GetObjMesh(oldRoot_, 0) : -1;
    if (!Writable(mesh_)) {
        app_->ReportLocked();
        LogRefusal("Re-rooting", target_);
        return 0;
    }
    if (mesh_ < 0) {
        ActiveIngredient();
        return 1;
    }
    // Taken before ActiveIngredient, which overwrites the old root's composed pivot. With plain
    // offsets, a mesh at 2 under a root at 10 stands at 12; under a target at 15 it gets -3, which
    // is 12 again.
    const Transform m = app_->GetMeshTrans(mesh_) * accum_[ObjIdx(oldRoot_)];
    ActiveIngredient();
    app_->SetMeshTrans(mesh_, m * accum_[ObjIdx(target_)].Inv());
    app_->SetMeshObject(mesh_, target_);
    const int n = app_->NObjArbDontTrack(oldRoot_);
    if (n > 0) {
        // The marks follow the mesh to its new owner; the target's former list is emptied first so
        // that none of it is left behind.
        app_->ClearObjArbDontTrack(target_);
        for (int i = 0; i < n; i++)
            app_->SetObjArbDontTrack(target_, i, app_->GetObjArbDontTrack(oldRoot_, i));
        app_->ClearObjArbDontTrack(oldRoot_);
    }
    return 1;
}

int ObjectAccess::ArbReRoot(Pint o) {
    ArbRooter rooter(&App(), o);
    return rooter.Go();
}

// ---- Scaling ----

int ObjectAccess::ArbScaleTree(Pint o, double factor) {
    CvxI& app = App();
    Tab<Pint> tree;
    tree.Append(o);
    // tree grows while it is walked, which gives a breadth-first list; objects already in it are
    // skipped, so looping child lists end.
    for (int k = 0; k < tree.Count() && tree.Count() <= NObj(); k++)
        for (int i = 0, n = NObjArbChildren(tree[k]); i < n; i++) {
            Pint c = GetObjArbChild(tree[k], i);
            bool seen = c < 0;
            for (Pint t : tree) seen = seen || t == c;
            if (!seen) tree.Append(c);
        }
    // Every part is checked first: a partly scaled hierarchy would tear.
    for (Pint t : tree) {
        int locked = GetObjArbDone(t);
        for (int i = 0, n = NObjMesh(t); i < n; i++) {
            Mint m = GetObjMesh(t, i);
            locked |= m >= 0 && app.GetMeshLock(m);
        }
        if (locked) {
            app.ReportLocked();
            LogRefusal("Scaling the hierarchy", o);
            return 0;
        }
    }
    for (Pint t : tree) {
        Transform pivot = GetObjArbPivot(t);
        // Pivots are relative to the parent, so scaling each offset once scales the whole: an
        // offset of 3 becomes 6 at factor 2. Rotations stay.
        for (double& x : pivot.t) x *= factor;
        SetObjArbPivot(t, pivot);
        for (int c = 0; c < 3; c++) {
            KeyAccessor keys(1, &app, kObj, t, kArbLockValue + c);
            for (int i = 0; i < keys.NKey(); i++) {
                const GenKey* k = keys.Key(i);
                if (k) keys.SetKeyDbl(k->frame, k->v[0] * factor);
            }
        }
        for (int i = 0, n = NObjMesh(t); i < n; i++) {
            Mint m = GetObjMesh(t, i);
            if (m < 0) continue;
            Transform mt = app.GetMeshTrans(m);
            for (double& x : mt.t) x *= factor;
            app.SetMeshTrans(m, mt);
            app.SetMeshScale(m, app.GetMeshScale(m) * factor);
            app.FlushGMC(m);
        }
    }
    return 1;
}

// ---- Vertex remapping ----

namespace {

// The object's own index, weight and don't-track lists through the map.
void RemapVertexLists(CvxI& app, Pint o, Mint mesh, const Tab<int>& map) {
    const int n = app.NMeshVertex(mesh);
    const int entries = map.Count();
    // Old index to new, or -1 when dropped or out of range; with a map of {0, -1, 1}, old vertex 2
    // becomes 1. The bound n is the mesh's present vertex count, so the mesh must be edited before
    // this runs.
    auto mapped = [&](int old) {
        return old >= 0 && old < entries && map[old] >= 0 && map[old] < n ? map[old] : -1;
    };
    const int weighted = app.NObjArbWeights(o) > 0;
    Tab<char> member;
    Tab<float> weights;
    if (n > 0) {
        member.Append(n, nullptr);
        weights.Append(n, nullptr);
        for (int v = 0; v < n; v++) {
            member[v] = 0;
            weights[v] = 0;
        }
    }
    for (int i = 0, k = app.NObjArbVertIdxs(o); i < k; i++) {
        const int v = mapped(app.GetObjArbVertIdx(o, i));
        if (v < 0) continue;
        member[v] = 1;
        // If several old vertices map to one, the last weight read wins.
        if (weighted) weights[v] = app.GetObjArbVertWei(o, i);
    }
    app.UpdateObjArbVFData(o, mesh, n > 0 ? member.begin() : nullptr,
                           weighted && n > 0 ? weights.begin() : nullptr);
    if (n == 0) {
        app.ClearObjArbVertData(o);
        app.ClearObjArbFaceData(o);
    }
    // After a drop i stays put, since the next entry has moved into its place.
    for (int i = 0; i < app.NObjArbDontTrack(o);) {
        const int v = mapped(app.GetObjArbDontTrack(o, i));
        if (v < 0) {
            app.DropObjArbDontTrack(o, i);
        } else {
            app.SetObjArbDontTrack(o, i, v);
            i++;
        }
    }
}

}  // namespace

void ObjectAccess::DeleteObjVertexFromMap(Pint o, Mint mesh, const Tab<int>& map) {
    CvxI& app = App();
    // Only lists kept for this mesh follow its map: an object of the same
    // hierarchy may hold its data for another mesh (a root with several
    // meshes), which the map says nothing about. The counts of the stamp no
    // longer match once the mesh changed, so the id decides; lists never
    // stamped follow as before.
    const RUID stamp = app.GetRUID(kClassObject, o, kArbMeshStamp);
    if (stamp == 0 || stamp == app.GetMeshID(mesh)) RemapVertexLists(app, o, mesh, map);
    for (int i = 0, k = NObjArbChildren(o); i < k; i++) {
        Pint c = GetObjArbChild(o, i);
        if (c >= 0 && c != o && !IsArbChildOf(o, c) && NObjMesh(c) == 0) DeleteObjVertexFromMap(c, mesh, map);
    }
}

// ---- Colours ----

int ArbRandomColor() {
    static std::atomic<int> counter{64};
    int d = counter.load(std::memory_order_relaxed) + 241;
    // One subtraction is enough, as 575 + 241 is 816. 241 and 576 share no factor, so all 576
    // steps come up before one repeats. The first call lands on 305, in the second branch: e is
    // 113 and the colour is 63, 142, 176.
    if (d > 575) d -= 576;
    counter.store(d, std::memory_order_relaxed);
    int r, g, b;
    if (d <= 191) {
        r = 255 - d, g = d + 63, b = 63;
    } else if (d <= 383) {
        const int e = d - 192;
        r = 63, g = 255 - e, b = e + 63;
    } else {
        const int e = d - 384;
        r = e + 63, g = 63, b = 255 - e;
    }
    return r | (g << 8) | (b << 16);
}
