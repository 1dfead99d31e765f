// The hierarchy entry points: questions other subsystems ask about objects
// and meshes, the automatic bone weights, creating hierarchy objects and
// tracking them one frame step at a time.

#include <memory>
#include <vector>

#include "engine/hierarchy/arb_element.h"
#include "engine/hierarchy/arb_rooter.h"
#include "engine/hierarchy/ja_weight.h"
#include "engine/scene/object_solver.h"
#include "engine/scene/thing.h"
#include "engine/scenedb/cvxi.h"

// A mesh stamped on the object itself wins and is returned without a check against the mesh count
// or its show state. Otherwise the walk climbs the hierarchy parents and takes the first shown
// mesh of the nearest object that has one. Stamps on ancestors are not consulted, and -1 means
// nothing was found.
Mint ObjectAccess::GetObjArbBaseMesh(Pint o) const {
    const CvxI& app = App();
    if (o < 0 || o >= NObj()) return -1;
    const Mint stamped = GetObjArbMeshStamp(o);
    if (stamped >= 0) return stamped;
    // The step bound keeps a looped file from walking for ever.
    for (int steps = 0, n = NObj(); o >= 0 && o < n && steps <= n; o = GetObjArbParent(o), steps++)
        for (int i = 0, k = NObjMesh(o); i < k; i++) {
            const Mint m = GetObjMesh(o, i);
            if (m >= 0 && m < app.NMesh() && app.GetMeshShow(m)) return m;
        }
    return -1;
}

void ObjectAccess::AutoGenerateArbWeights(Mint mesh, int rings) {
    JAWeight gen(&App(), mesh, rings);
    gen.Run();
}

// ---- Creating and tracking hierarchy objects ----

Pint ObjectAccess::NewArb(ShInt shot, int frame, Pint parent, Mint mesh, int select) {
    CvxI& app = App();
    const Pint o = app.NewObj(1);
    if (o < 0) return o;
    SetObjShot(o, shot);
    const Pint cam = GetShotCamera(shot);
    if (cam >= 0) SetObjParent(o, cam);
    // A camera is refused as hierarchy parent; the object then keeps just the scene parent set
    // above.
    if (parent >= 0 && parent < NObj() && !GetObjIsCamera(parent)) SetObjArbParent(o, parent);
    SetSolverMode(o, kSolverArbo);
    SetObjColor(o, ArbRandomColor());
    if (mesh >= 0) SetObjArbMeshStamp(o, mesh);
    // The camera's size sets the starting limits when the shot has one, giving a box from -s to s
    // on each axis; without a camera the new object's own size is used.
    const double s = GetObjWorldSize(cam >= 0 ? cam : o);
    for (int c = 0; c < 3; c++) {
        SetObjArbMin(o, c, -s);
        SetObjArbMax(o, c, s);
    }
    for (int c = 0; c < 6; c++) SetObjArbLock(o, c, frame, 0);
    SetObjArbKeyFrame(o, frame, 1);
    if (select) {
        ObjThing thing(&app, o);
        app.SelectThing(&thing);
    }
    return o;
}

// Returns 0 for an object that is out of range, not a hierarchy object or already done, so callers
// cannot tell a skipped object from a failed solve. Direction -99 means the scene's own; after
// that 0 steps forward and anything else steps back.
int ObjectAccess::ArbSolve(Pint o, int frame, int direction, int spline) {
    CvxI& app = App();
    if (o < 0 || o >= NObj() || !IsArbObject(o) || GetObjArbDone(o)) return 0;
    if (direction == -99) direction = app.GetSceneArbDir();
    const int step = direction == 0 ? 1 : -1;
    ArbElement* root = nullptr;
    ArbElement* e = ArbBuild(&app, o, &root);
    // Ownership is taken before e is tested, so the tree is freed on the early return too. e is
    // used while the tree lives and is not deleted separately.
    std::unique_ptr<ArbElement> tree(root);
    if (!e) return 0;
    const int ok = e->Solve(frame, step, spline);
    e->FlushGMC();
    return ok;
}

// Solves one frame for the active shot, and does nothing when the requested direction differs from
// the scene's.
void ObjectAccess::JogArbTrack(int frame, int direction) {
    CvxI& app = App();
    const int sceneDir = app.GetSceneArbDir();
    if (direction == -99) direction = sceneDir;
    if (direction != sceneDir) return;
    const int n = NObj();
    auto active = [&](Pint i) {
        return i >= 0 && i < n && GetObjShot(i) == app.activeShot && IsArbObject(i) && !GetObjArbDone(i);
    };
    std::vector<Pint> roots;
    for (Pint i = 0; i < n; i++) {
        // An object whose parent is also active is skipped, so an active chain is entered at its
        // top.
        if (!active(i) || active(GetObjArbParent(i))) continue;
        Pint c = i;
        // The step bound keeps a looped file from walking for ever.
        for (int steps = 0; steps <= n && GetObjArbAffectParent(c, frame); steps++) {
            const Pint up = GetObjArbParent(c);
            if (up < 0 || up >= n) break;
            c = up;
        }
        bool covered = false;
        // Two siblings that both affect the same parent climb to that parent; the second finds it
        // in roots and it is solved once.
        for (Pint r : roots) covered = covered || r == c || IsArbChildOf(c, r);
        if (!covered) roots.push_back(c);
    }
    int failures = 0;
    for (Pint r : roots)
        if (!ArbSolve(r, frame, direction, 1)) failures++;
    // The flag moves to 2 only from a nonzero value, so a failure while it is 0 leaves it at 0.
    if (failures && app.runFlag.load() != 0) app.runFlag.store(2);
}

int ObjectAccess::IsArbRelated(Mint mesh) const {
    const CvxI& app = App();
    if (mesh < 0 || mesh >= app.NMesh()) return 0;
    const Pint o = app.GetMeshObject(mesh);
    if (o < 0 || o >= NObj()) return 0;
    if (IsArbObject(o)) return 1;
    // A mesh on an ordinary object still counts as related when one of that object's hierarchy
    // children carries no mesh of its own.
    for (int i = 0, k = NObjArbChildren(o); i < k; i++) {
        const Pint c = GetObjArbChild(o, i);
        if (c >= 0 && c < NObj() && NObjMesh(c) == 0) return 1;
    }
    return 0;
}
