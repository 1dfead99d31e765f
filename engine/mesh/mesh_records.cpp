#include "engine/mesh/mesh_records.h"

#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kMesh = kClassMesh;

void DropShotLinks(CvxI& app, Mint m, ShInt shot) {
    for (int i = app.GetCount(kMesh, m, kMeshLinks) - 1; i >= 0; i--) {
        VertexTrackerLink l;
        app.Get(kTypeVertexTrackerLink, &l, sizeof l, kMesh, m, kMeshLinks, i);
        if (l.shot == shot) {
            app.Delete(1, kMesh, m, kMeshLinks, i);
        } else if (l.shot > shot) {
            l.shot--;
            app.Set(kTypeVertexTrackerLink, &l, sizeof l, kMesh, m, kMeshLinks, i);
        }
    }
    for (int i = app.GetCount(kMesh, m, kMeshTriLinks) - 1; i >= 0; i--) {
        TripleLink l;
        app.Get(kTypeTripleLink, &l, sizeof l, kMesh, m, kMeshTriLinks, i);
        if (l.shot == shot) {
            app.Delete(1, kMesh, m, kMeshTriLinks, i);
        } else if (l.shot > shot) {
            l.shot--;
            app.Set(kTypeTripleLink, &l, sizeof l, kMesh, m, kMeshTriLinks, i);
        }
    }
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
    for (Mint i = 0, n = NMesh(app); i < n; i++) DropShotLinks(app, i, shot);
}

void ResetMeshTextureSceneDefaults(CvxI& app) {
    app.SetV(Vector(0, 1, 1), kClassScene, kMeshSceneTextureDefaults);
}
