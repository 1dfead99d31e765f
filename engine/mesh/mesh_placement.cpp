#include "engine/mesh/mesh_placement.h"

#include "engine/mesh/mesh_records.h"
#include "engine/platform/placeholders.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kMesh = kClassMesh;
// Mesh attributes read here.
constexpr int kNameAttr = 0;
constexpr int kScaleAttr = 3;
constexpr int kTransAttr = 7;
constexpr int kTypeNoAttr = 48;
constexpr int kFarAttr = 50;

}  // namespace

int GetMeshTypeNo(const CvxI& app, Mint m) { return app.GetI3F(kMesh, m, kTypeNoAttr); }
int GetMeshIsFar(const CvxI& app, Mint m) { return app.GetI3F(kMesh, m, kFarAttr); }

Vector GetMeshScale(const CvxI& app, Mint m) {
    Vector v;
    app.GetV(v, kMesh, m, kScaleAttr);
    return v;
}

void SetMeshScale(CvxI& app, Mint m, const Vector& v) { app.SetV(v, kMesh, m, kScaleAttr); }

Transform GetMeshTrans(const CvxI& app, Mint m) {
    Transform t(1.0);
    if (app.GetType(kMesh, m, kTransAttr) == kTypeXform)
        app.Get(kTypeXform, &t, sizeof t, kMesh, m, kTransAttr);
    return t;
}

void SetMeshTrans(CvxI& app, Mint m, const Transform& t) {
    app.Set(kTypeXform, &t, sizeof t, kMesh, m, kTransAttr);
}

void GetMeshNetTrans(CvxI& app, Mint m, int frame, Transform& out) {
    out = GetMeshTrans(app, m);
    Pint o = GetMeshObject(app, m);
    if (o < 0) return;
    Transform ot = app.GetObjTrans(o, frame);
    if (GetMeshIsFar(app, m))
        out.SetOffset(out.Offset() + ot.Offset());
    else
        out = out * ot;
}

void SetMeshNetTrans(CvxI& app, Mint m, int frame, const Transform& t) {
    Transform own = t;
    Pint o = GetMeshObject(app, m);
    if (o >= 0) {
        Transform ot = app.GetObjTrans(o, frame);
        if (GetMeshIsFar(app, m))
            own.SetOffset(t.Offset() - ot.Offset());
        else
            own = t * ot.Inv();
    }
    SetMeshTrans(app, m, own);
}

// ---- Selection ----

int NMeshSelected(const CvxI& app) { return app.GetCount(kClassScene, kMeshSceneSelected); }

Mint MeshSelected(const CvxI& app, int i) {
    if (i < 0 || i >= NMeshSelected(app)) return -1;
    int32_t m = -1;
    app.Get(kTypeInt, &m, sizeof m, kClassScene, kMeshSceneSelected, i);
    return m;
}

void SetMeshSelected(CvxI& app, Mint m, int flag) {
    GossipSelectionChanged();
    app.ZapThing();
    if (app.GetSafeType(kClassScene, kMeshSceneSelected) != kNodeList) {
        int32_t none = -1;
        app.SetList(kTypeInt, &none, sizeof none, kClassScene, kMeshSceneSelected);
    }
    int n = NMeshSelected(app), at = 0;
    while (at < n && MeshSelected(app, at) < m) at++;
    bool present = at < n && MeshSelected(app, at) == m;
    if (flag && !present) {
        int32_t v = m;
        app.Insert(1, kClassScene, kMeshSceneSelected, at);
        app.Set(kTypeInt, &v, sizeof v, kClassScene, kMeshSceneSelected, at);
    } else if (!flag && present) {
        app.Delete(1, kClassScene, kMeshSceneSelected, at);
    }
}

void ClearMeshSelection(CvxI& app) {
    int n = NMeshSelected(app);
    if (n > 0) app.Delete(n, kClassScene, kMeshSceneSelected, 0);
}

namespace {

// The tracker a link names after the renumbering: -2 when it keeps its index.
int MapTracker(const Tab<int>& map, int t) {
    if (t < 0 || t >= map.Count()) return -2;
    return map[t] == t ? -2 : map[t];
}

}  // namespace

void DeleteMeshLinksTrkMap(CvxI& app, Tab<int>& map) {
    for (Mint m = 0, n = NMesh(app); m < n; m++) {
        for (int i = app.GetCount(kMesh, m, kMeshLinks) - 1; i >= 0; i--) {
            VertexTrackerLink l{};
            app.Get(kTypeVertexTrackerLink, &l, sizeof l, kMesh, m, kMeshLinks, i);
            int to = MapTracker(map, l.tracker);
            if (to == -1) {
                app.Delete(1, kMesh, m, kMeshLinks, i);
            } else if (to >= 0) {
                l.tracker = to;
                app.Set(kTypeVertexTrackerLink, &l, sizeof l, kMesh, m, kMeshLinks, i);
            }
        }
        for (int i = app.GetCount(kMesh, m, kMeshTriLinks) - 1; i >= 0; i--) {
            TripleLink l{};
            app.Get(kTypeTripleLink, &l, sizeof l, kMesh, m, kMeshTriLinks, i);
            int to = MapTracker(map, l.tracker);
            if (to == -1) {
                app.Delete(1, kMesh, m, kMeshTriLinks, i);
            } else if (to >= 0) {
                l.tracker = to;
                app.Set(kTypeTripleLink, &l, sizeof l, kMesh, m, kMeshTriLinks, i);
            }
        }
    }
}

// ---- Not built yet ----

void GetMeshName(const CvxI& app, Mint m, RString& out) {
    out = "";
    if (app.GetType(kMesh, m, kNameAttr) == kTypeString) app.GetRS(out, kMesh, m, kNameAttr);
}
void SetMeshName(CvxI& app, Mint m, const char* name) { app.SetS(name ? name : "", kMesh, m, kNameAttr); }
int GetMeshColor(const CvxI&, Mint) { return 0; }
void SetMeshColor(CvxI&, Mint, int) {}
int GetMeshShow(const CvxI&, Mint) { return 0; }
void SetMeshShow(CvxI&, Mint, int) {}
int GetMeshExportable(const CvxI&, Mint) { return 0; }
void SetMeshExportable(CvxI&, Mint, int) {}
void GetMeshType(const CvxI&, Mint, RString& out) { out = ""; }
void GetMeshSegments(const CvxI&, Mint, Vector& out) { out = Vector(); }
void SetMeshSegments(CvxI&, Mint, Vector&) {}

double MeshIntersect(CvxI&, Mint, int, Pint, const Vector&, const Vector&, Vector*, int* facet) {
    if (facet) *facet = -1;
    return -1;
}

Vector MeshNormal(CvxI&, Mint, int, int, const Vector&, Vector* out) {
    if (out) *out = Vector();
    return Vector();
}
