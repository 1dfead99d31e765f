/*
 * Keeps references to meshes and shots consistent in the store when a mesh changes owner or is
 * deleted, or when a shot goes away. References are plain indices, so a removal has to drop the
 * entries naming the removed item and lower the larger ones by one. SetMeshObject tells both the
 * old and the new owner, and KillMesh detaches through it before deleting the record.
 */
#include "engine/mesh/mesh_records.h"

#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kMesh = kClassMesh;

// Deletes the links (store type type, list attr) that name shot and moves
// those of later shots down by one.
template <class Link>
void DropShotLinksIn(CvxI& app, Mint m, int attr, int type, ShInt shot) {
    // Runs from the end because a deletion moves the later links down, and those have been handled
    // already. With shot 2 removed, links to shots 1, 2, 3 become links to 1, 2.
    for (int i = app.GetCount(kMesh, m, attr) - 1; i >= 0; i--) {
        Link l;
        app.Get(type, &l, sizeof l, kMesh, m, attr, i);
        if (l.shot == shot) {
            app.Delete(1, kMesh, m, attr, i);
        } else if (l.shot > shot) {
            l.shot--;
            app.Set(type, &l, sizeof l, kMesh, m, attr, i);
        }
    }
}

void DropShotLinks(CvxI& app, Mint m, ShInt shot) {
    DropShotLinksIn<VertexTrackerLink>(app, m, kMeshLinks, kTypeVertexTrackerLink, shot);
    DropShotLinksIn<TripleLink>(app, m, kMeshTriLinks, kTypeTripleLink, shot);
}

}  // namespace

int NMesh(const CvxI& app) { return app.GetCount(kMesh); }

Pint GetMeshObject(const CvxI& app, Mint m) { return app.GetI(kMesh, m, kMeshObject); }

void SetMeshObject(CvxI& app, Mint m, Pint obj) {
    if (app.GetI(kMesh, m, kMeshLock)) {
        app.ReportLocked();
        return;
    }
    Pint old = GetMeshObject(app, m);
    if (old >= 0) app.InternalDropMesh(old, m);
    if (obj >= 0) app.InternalAddMesh(obj, m);
    app.SetI(obj, kMesh, m, kMeshObject);
}

void KillMesh(CvxI& app, Mint m) {
    if (m < 0 || m >= NMesh(app)) return;
    // With the lock still set, SetMeshObject would return early and the owner would keep a mesh
    // that is about to vanish.
    app.SetI(0, kMesh, m, kMeshLock);
    SetMeshObject(app, m, -1);
    app.Delete(1, kMesh, m);

    int edit = app.GetI(kClassScene, kMeshSceneEdit);
    if (edit == m)
        app.SetI(-1, kClassScene, kMeshSceneEdit);
    else if (edit > m)
        app.SetI(edit - 1, kClassScene, kMeshSceneEdit);

    for (int i = app.GetCount(kClassScene, kMeshSceneSelected) - 1; i >= 0; i--) {
        int v = app.GetI(kClassScene, kMeshSceneSelected, i);
        if (v == m)
            app.Delete(1, kClassScene, kMeshSceneSelected, i);
        else if (v > m)
            app.SetI(v - 1, kClassScene, kMeshSceneSelected, i);
    }
}

void DeleteMeshLinks(CvxI& app, ShInt shot, Mint m) {
    if (m >= 0) {
        DropShotLinks(app, m, shot);
        return;
    }
    // A negative m means every mesh.
    for (Mint i = 0, n = NMesh(app); i < n; i++) DropShotLinks(app, i, shot);
}

void ResetMeshTextureSceneDefaults(CvxI& app) {
    app.SetV(Vector(0, 1, 1), kClassScene, kMeshSceneTextureDefaults);
}
