// Vertex-tracker links: single links (list 44, kept sorted by (shot,
// vertex) so lookups and whole-shot deletions are binary searches) and
// triple links (list 51, in creation order), their upkeep when vertices,
// trackers or shots change, moving data between linked vertices and
// trackers, and the weight solver of points over triangles.

#include "engine/mesh/mesh_links.h"

#include <cmath>
#include <cstring>

#include "engine/mesh/mesh_geometry.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/numerics/svd.h"

namespace {

// Links are handled by value: a loop copies an element out, changes the copy and writes it back by
// index, so an edit that is not set again is lost. Link lists hold plain vertex, shot and tracker
// numbers, which is why deletions and renumberings elsewhere must be followed by the matching call
// here.
constexpr int kMesh = kClassMesh;

// Shot decides first and vertex only breaks ties, so (1, 9) comes before (2, 0). Every binary
// search here depends on the list having exactly this order.
bool KeyBelow(ShInt s, int v, const VertexTrackerLink& l) {
    return s < l.shot || (s == l.shot && v < l.vertex);
}
bool KeyEqual(ShInt s, int v, const VertexTrackerLink& l) { return s == l.shot && v == l.vertex; }

bool Finite(const Vector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

// Solves for three weights with a*w.x + b*w.y + c*w.z = p, plus a fourth equation asking that they
// sum to 1. Four equations in three unknowns give a least-squares fit, so a point off the plane
// still gets weights, and one outside the triangle can get negative ones. With corners (0,0,0),
// (1,0,0), (0,1,0) and p = (0.25,0.25,0) the result is (0.5,0.25,0.25).
int MixingCoefficients(const Vector& a, const Vector& b, const Vector& c, const Vector& p, Vector* w) {
    double A[4 * 3] = {a.x, b.x, c.x, a.y, b.y, c.y, a.z, b.z, c.z, 1, 1, 1};
    double V[9], s[3], work[3];
    // When the decomposition fails the caller still gets usable weights, the centroid's, and the 0
    // return tells them apart from a real solution.
    if (SVDdecompose(A, V, 4, 3, s, work) != -1) {
        if (w) *w = Vector(1.0 / 3, 1.0 / 3, 1.0 / 3);
        return 0;
    }
    // The corners' columns differ only by the triangle's size, so its
    // singular values are that size over its distance from the origin: a
    // relative floor of 1e-6 dropped them for half-metre triangles half a
    // million units out and gave every point the centroid. 1e-12 still
    // drops the rounding of collinear or coincident corners.
    EditValues(s, 3, -1e-12);
    const double r[4] = {p.x, p.y, p.z, 1};
    double x[3], y[3];
    SVDsolve(A, V, s, 4, 3, r, y, x);
    if (w) *w = Vector(x[0], x[1], x[2]);
    return 1;
}

// ---- Element access ----

void MeshAccess::GetMeshLink(Mint m, int i, VertexTrackerLink& out) const {
    // Preset to -1 so that a failed check or a negative index leaves a link that matches no real
    // shot, vertex or tracker.
    out = VertexTrackerLink{-1, -1, -1};
    if (MeshCheck(m, "GetMeshLink") && i >= 0)
        App().Get(kTypeVertexTrackerLink, &out, sizeof out, kMesh, m, kMeshAttrLinks, i);
}

// Writes by raw index and does not look at the order. The caller must pick an index where the
// link's (shot, vertex) fits between its neighbours; the overload taking a vertex and a tracker
// does that search itself.
void MeshAccess::SetMeshLink(Mint m, int i, VertexTrackerLink& l) {
    if (!MeshElemCheck(m, kMeshAttrLinks, i, "SetMeshLink")) return;
    App().Set(kTypeVertexTrackerLink, &l, sizeof l, kMesh, m, kMeshAttrLinks, i);
}

void MeshAccess::DeleteMeshLink(Mint m, int i) {
    if (!MeshElemExists(m, kMeshAttrLinks, i, "DeleteMeshLink")) return;
    App().Delete(1, kMesh, m, kMeshAttrLinks, i);
}

int MeshAccess::NumMeshTriLink(Mint m) const {
    return MeshCheck(m, "NumMeshTriLink") ? MeshListCount(m, kMeshAttrTriLinks) : 0;
}

void MeshAccess::GetMeshTriLink(Mint m, int i, TripleLink& out) const {
    // All bits set makes each integer field read -1, the same "no link" marking the single links
    // use.
    std::memset(&out, 0xff, sizeof out);
    if (MeshCheck(m, "GetMeshTriLink") && i >= 0)
        App().Get(kTypeTripleLink, &out, sizeof out, kMesh, m, kMeshAttrTriLinks, i);
}

void MeshAccess::SetMeshTriLink(Mint m, int i, TripleLink& l) {
    if (!MeshElemCheck(m, kMeshAttrTriLinks, i, "SetMeshTriLink")) return;
    App().Set(kTypeTripleLink, &l, sizeof l, kMesh, m, kMeshAttrTriLinks, i);
}

void MeshAccess::DeleteMeshTriLink(Mint m, int i) {
    if (!MeshElemExists(m, kMeshAttrTriLinks, i, "DeleteMeshTriLink")) return;
    App().Delete(1, kMesh, m, kMeshAttrTriLinks, i);
}

// ---- Searching and single links ----

int MeshAccess::HuntMeshLinkIndex(Mint m, ShInt shot, int vertex, int exact) const {
    // With exact set, the result is the index of the matching link or -1. Without it, a miss gives
    // the index where the key would have to be inserted, which can equal the list's count. For
    // links (0,5), (1,2), (1,7), hunting (1,4) gives 2 or, exact, -1; hunting (2,0) gives 3 or -1.
    if (!MeshCheck(m, "HuntMeshLinkIndex")) return exact ? -1 : 0;
    const int n = MeshListCount(m, kMeshAttrLinks);
    if (n == 0) return exact ? -1 : 0;
    // The search reads the list in place instead of copying an element per probe. The pointer is
    // used only inside this function, before anything can edit the list.
    const auto* l = static_cast<const VertexTrackerLink*>(App().GetQuickListPtr(
        kTypeVertexTrackerLink, sizeof(VertexTrackerLink), kMesh, m, kMeshAttrLinks, 0));
    if (!l) return exact ? -1 : 0;
    if (KeyBelow(shot, vertex, l[0])) return exact ? -1 : 0;
    if (KeyEqual(shot, vertex, l[0])) return 0;
    // From here the key is known to lie above l[lo] and below l[hi], with hi = n standing for the
    // end and never read. The first element was tested above because the loop never probes index
    // 0.
    int lo = 0, hi = n;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (KeyEqual(shot, vertex, l[mid])) return mid;
        if (KeyBelow(shot, vertex, l[mid]))
            hi = mid;
        else
            lo = mid;
    }
    return exact ? -1 : hi;
}

TkInt MeshAccess::GetMeshLink(Mint m, int vertex, ShInt shot) const {
    const int i = HuntMeshLinkIndex(m, shot, vertex, 0);
    if (i < 0 || i >= NumMeshLink(m)) return -1;
    VertexTrackerLink l;
    GetMeshLink(m, i, l);
    // The inexact search may land on a neighbour's link, so the key is compared again before its
    // tracker is returned.
    return KeyEqual(shot, vertex, l) ? l.tracker : -1;
}

void MeshAccess::SetMeshLink(Mint m, int vertex, TkInt tracker) {
    if (!MeshCheck(m, "SetMeshLink")) return;
    // The shot comes from the tracker, so a vertex holds at most one link per shot: linking it to
    // another tracker of the same shot replaces the old link, while links in other shots stay.
    const ShInt shot = App().GetTrackerShot(tracker);
    const int i = HuntMeshLinkIndex(m, shot, vertex, 0);
    VertexTrackerLink l;
    GetMeshLink(m, i, l);
    VertexTrackerLink now{shot, vertex, tracker};
    if (i < NumMeshLink(m) && KeyEqual(shot, vertex, l)) {
        SetMeshLink(m, i, now);
        return;
    }
    const VertexTrackerLink none{-1, -1, -1};
    EnsureMeshList(m, kMeshAttrLinks, kTypeVertexTrackerLink, &none, sizeof none);
    // Opens a slot in the middle so later links move up and the order holds. Adding (1,4) to
    // (0,5), (1,2), (1,7) inserts at 2 and pushes (1,7) to 3. When i equals the count there is
    // nothing to move, and the set below writes at the end.
    if (i < NumMeshLink(m)) App().Insert(1, kMesh, m, kMeshAttrLinks, i);
    SetMeshLink(m, i, now);
}

void MeshAccess::DeleteMeshLink(Mint m, int vertex, ShInt shot) {
    const int i = HuntMeshLinkIndex(m, shot, vertex, 1);
    if (i >= 0) DeleteMeshLink(m, i);
}

// Scans the whole list, since it is not ordered by tracker. Triple links are not counted.
int MeshAccess::CountMeshLinks(TkInt tracker, Mint m) const {
    int c = 0;
    for (int i = 0, n = NumMeshLink(m); i < n; i++) {
        VertexTrackerLink l;
        GetMeshLink(m, i, l);
        if (l.tracker == tracker) c++;
    }
    return c;
}

// ---- Deleting and renumbering ----

void MeshAccess::DeleteMeshLinks(Mint m) {
    if (!MeshCheck(m, "DeleteMeshLinks")) return;
    if (int n = NumMeshLink(m)) App().Delete(n, kMesh, m, kMeshAttrLinks, 0);
    if (int n = NumMeshTriLink(m)) App().Delete(n, kMesh, m, kMeshAttrTriLinks, 0);
}

void MeshAccess::DeleteVertexMeshLinks(Mint m, int vertex) {
    if (!MeshCheck(m, "DeleteVertexMeshLinks")) return;
    // Vertex is the second sort key, so one vertex's links are scattered through the list; one
    // exact search per shot finds them. The numbers of the other vertices are left as they are.
    for (ShInt s = 0, ns = App().NShot(); s < ns; s++) DeleteMeshLink(m, vertex, s);
    // Runs backwards because a deletion shifts the later elements down; going forwards would skip
    // the one after each deletion.
    for (int i = NumMeshTriLink(m) - 1; i >= 0; i--) {
        TripleLink t;
        GetMeshTriLink(m, i, t);
        if (t.v[0] == vertex || t.v[1] == vertex || t.v[2] == vertex) DeleteMeshTriLink(m, i);
    }
}

void MeshAccess::DeleteTrackerMeshLinks(TkInt tracker) {
    // The tracker's shot is looked up here, so call this while the tracker still exists.
    const ShInt shot = App().GetTrackerShot(tracker);
    for (Mint m = 0, nm = NMesh(); m < nm; m++) {
        // The two searches bracket the shot's links as lo up to but not including hi. With (0,5),
        // (1,2), (1,7) and shot 1 they give 1 and 3, so only links 1 and 2 are read.
        const int lo = HuntMeshLinkIndex(m, shot, 0, 0), hi = HuntMeshLinkIndex(m, shot + 1, 0, 0);
        for (int i = hi - 1; i >= lo; i--) {
            VertexTrackerLink l;
            GetMeshLink(m, i, l);
            if (l.tracker == tracker) DeleteMeshLink(m, i);
        }
        for (int i = NumMeshTriLink(m) - 1; i >= 0; i--) {
            TripleLink t;
            GetMeshTriLink(m, i, t);
            if (t.tracker == tracker) DeleteMeshTriLink(m, i);
        }
    }
}

// The map is indexed by old vertex number and gives the new one, negative for a vertex that is
// gone. With {0, -1, 1} a link on vertex 1 is deleted and one on vertex 2 moves to 1.
void MeshAccess::DeleteMeshLinksVtxMap(Mint m, Tab<int>& map) {
    if (!MeshCheck(m, "DeleteMeshLinksVtxMap")) return;
    // A vertex the map does not reach is treated as deleted.
    auto to = [&](int v) { return v >= 0 && v < map.Count() ? map[v] : -1; };
    for (int i = NumMeshLink(m) - 1; i >= 0; i--) {
        VertexTrackerLink l;
        GetMeshLink(m, i, l);
        const int k = to(l.vertex);
        if (k < 0) {
            DeleteMeshLink(m, i);
        } else if (k != l.vertex) {
            l.vertex = k;
            SetMeshLink(m, i, l);
        }
    }
    for (int i = NumMeshTriLink(m) - 1; i >= 0; i--) {
        TripleLink t;
        GetMeshTriLink(m, i, t);
        const int k[3] = {to(t.v[0]), to(t.v[1]), to(t.v[2])};
        // Losing one corner drops the whole triple link, as its weights only make sense over all
        // three.
        if (k[0] < 0 || k[1] < 0 || k[2] < 0) {
            DeleteMeshTriLink(m, i);
        } else if (k[0] != t.v[0] || k[1] != t.v[1] || k[2] != t.v[2]) {
            for (int j = 0; j < 3; j++) t.v[j] = k[j];
            SetMeshTriLink(m, i, t);
        }
    }
}

void MeshAccess::OffsetMeshToTrackerLinks(Mint m, int shotOffset, int trackerOffset) {
    if (!MeshCheck(m, "OffsetMeshToTrackerLinks")) return;
    for (int i = 0, n = NumMeshLink(m); i < n; i++) {
        VertexTrackerLink l;
        GetMeshLink(m, i, l);
        // Every link gets the same shift, so the (shot, vertex) order is unchanged and writing
        // back by index is enough.
        l.shot += shotOffset;
        l.tracker += trackerOffset;
        SetMeshLink(m, i, l);
    }
    for (int i = 0, n = NumMeshTriLink(m); i < n; i++) {
        TripleLink t;
        GetMeshTriLink(m, i, t);
        t.shot += shotOffset;
        t.tracker += trackerOffset;
        SetMeshTriLink(m, i, t);
    }
}

// ---- Moving data ----

void MeshAccess::UpdateVerticesFromLinks(Mint m, int frame, ShInt shot) {
    if (!MeshCheck(m, "UpdateVerticesFromLinks")) return;
    CvxI& app = App();
    const int nt = app.TNTracker();
    // A link may name a vertex the mesh no longer has (its geometry rebuilt):
    // writing there would append a stray vertex.
    const int nv = NMeshVertex(m);
    int c = 0;
    // A negative frame or shot selects the solved tracker positions; otherwise only the given
    // shot's links are used, with each tracker's position at that frame. Triple links move no
    // vertices in either case.
    if (frame < 0 || shot < 0) {
        const Pint o = GetMeshObject(m);
        // Undoes the placement BurnLinksToTrackers applies, scale and then transform, in reverse
        // order. With scale 2 and a shift of 2 along x, a tracker at x = 4 becomes 2 after the
        // inverse and 1 after the scale.
        const Transform Ti = GetMeshTrans(m).Inv();
        const Vector s = GetMeshScale(m);
        // An axis with zero scale is left undivided, which avoids an infinite coordinate.
        const Vector k(s.x != 0 ? 1 / s.x : 1, s.y != 0 ? 1 / s.y : 1, s.z != 0 ? 1 / s.z : 1);
        for (int i = 0, n = NumMeshLink(m); i < n; i++) {
            VertexTrackerLink l;
            GetMeshLink(m, i, l);
            if (l.tracker < 0 || l.tracker >= nt || l.vertex < 0 || l.vertex >= nv) continue;
            if (app.GetTrackerIsSolved(l.tracker) != 1 || app.GetTrackerNetFar(l.tracker)) continue;
            const Pint owner = app.GetTrackerObject(l.tracker);
            // A mesh without an object (negative) takes trackers owned by a camera; a mesh on an
            // object takes only that object's trackers.
            if (o < 0 ? !app.GetObjIsCamera(owner) : owner != o) continue;
            const Vector p = Mul(app.GetTrackerSolvePos(l.tracker) * Ti, k);
            if (!Finite(p)) continue;
            SetMeshVertex(m, l.vertex, p);
            c++;
        }
    } else {
        for (int i = 0, n = NumMeshLink(m); i < n; i++) {
            VertexTrackerLink l;
            GetMeshLink(m, i, l);
            if (l.shot != shot || l.tracker < 0 || l.tracker >= nt || l.vertex < 0 || l.vertex >= nv)
                continue;
            Vector w;
            if (!app.GetPointWorldPos(l.tracker, frame, w) || !Finite(w)) continue;
            SetMeshVertexWorld(m, l.vertex, w, frame);
            c++;
        }
    }
    // The box is recomputed once after all the moves, and not at all if no vertex changed.
    if (c > 0) CalcMeshBoundBox(m);
}

int MeshAccess::BurnLinksToTrackers(Mint m) {
    if (!MeshCheck(m, "BurnLinksToTrackers")) return 0;
    CvxI& app = App();
    const int nt = app.TNTracker();
    const Transform T = GetMeshTrans(m);
    const Vector s = GetMeshScale(m);
    const Pint o = GetMeshObject(m);
    const int nv = NMeshVertex(m);
    auto have = [nv](int v) { return v >= 0 && v < nv; };
    auto counts = [&](TkInt t) {
        if (t < 0 || t >= nt || !app.GetTrackerIsSolved(t)) return false;
        const Pint owner = app.GetTrackerObject(t);
        // Camera owners are folded to -1 so they compare equal to a mesh that has no object.
        return (app.GetObjIsCamera(owner) ? -1 : owner) == o;
    };
    int r = 0;
    for (int i = 0, n = NumMeshLink(m); i < n; i++) {
        VertexTrackerLink l;
        GetMeshLink(m, i, l);
        // A missing vertex reads as the origin: no seed comes from it.
        if (!have(l.vertex) || !counts(l.tracker)) continue;
        Vector v;
        GetMeshVertex(m, l.vertex, v);
        app.SetTrackerSeedPos(l.tracker, Mul(v, s) * T);
        app.SetTrackerAxisLock(l.tracker, 7);
        r++;
    }
    for (int i = 0, n = NumMeshTriLink(m); i < n; i++) {
        TripleLink t;
        GetMeshTriLink(m, i, t);
        if (!have(t.v[0]) || !have(t.v[1]) || !have(t.v[2]) || !counts(t.tracker)) continue;
        Vector p;
        for (int j = 0; j < 3; j++) {
            Vector v;
            GetMeshVertex(m, t.v[j], v);
            // The corners are blended in the mesh's own coordinates, so scale and transform are
            // applied once to the result. Corners (0,0,0), (4,0,0), (0,4,0) with weights 0.5,
            // 0.25, 0.25 give (1,1,0).
            p += double(t.w[j]) * v;
        }
        app.SetTrackerSeedPos(t.tracker, Mul(p, s) * T);
        app.SetTrackerAxisLock(t.tracker, 7);
        r++;
    }
    // Counts links used, not distinct trackers: a tracker with two usable links counts twice and
    // keeps the seed written last, with triple links coming after single ones.
    return r;
}
