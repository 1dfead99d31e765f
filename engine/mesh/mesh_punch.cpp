// Linking tools: punching a solved tracker into a mesh, tying a tracker to a
// card's corners, and linking selected vertices or trackers by where they
// appear in a viewer's image.

#include <cmath>
#include <memory>

#include "engine/lens/solver_lens_engine.h"
#include "engine/mesh/mesh_access.h"
#include "engine/mesh/mesh_geometry.h"
#include "engine/mesh/mesh_links.h"
#include "engine/mesh/mesh_records.h"
#include "engine/platform/loggia.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"

namespace {

void LogLine(const char* text) {
    if (loggia) loggia->ReportLogged(text);
}

// Where world points appear in a viewer's image at one frame, lens
// distortion included, in normalised image coordinates.
struct LinkView {
    Transform toView;  // world to viewpoint coordinates
    // f scales both image axes, a scales y again, and d is added to the depth for y alone.
    double f = 1, a = 1, d = 0;
    std::unique_ptr<SolverLensEngine> lens;

    // Viewpoint coordinates to the image; 0 behind the viewpoint (depth
    // below 0, or not above 0 unless onPlane) or when no finite point comes.
    int Project(const Vector& X, bool onPlane, PoinT& out) const {
        // The viewpoint looks down negative z, so q is the depth ahead of it. The tests are worded
        // so that a depth that is no number fails them too.
        const double q = -X.z;
        if (!(onPlane ? q >= 0 : q > 0) || !(q + d > 0)) return 0;
        // With f 2, a 1.5 and d 0, the point (1, 1, -4) has q 4 and lands at (0.5, -0.75); a d of
        // 1 leaves x alone and brings y to -0.6.
        PoinT p(f * X.x / q, -f * a * X.y / (q + d));
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return 0;
        p = lens->LensApply(p, f, nullptr);
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return 0;
        out = p;
        return 1;
    }
};

// 0 when the viewer has no shot, no camera or no transform at the frame.
int SetUpLinkView(CvxI& app, Pint viewer, int frame, LinkView& view) {
    if (viewer < 0 || viewer >= app.NObj()) return 0;
    const ShInt shot = app.GetObjShot(viewer);
    const Pint cam = app.GetObjEffCamera(viewer);
    if (shot < 0 || cam < 0) return 0;
    Transform E;
    if (!app.GetObjTrans(viewer, frame, E)) return 0;
    view.toView = E.Inv();
    double fov = 0;
    app.GetObjFOV(cam, frame, fov);
    // An angle of pi / 2 gives f = 1. Should fov still be 0 here, f comes out infinite and
    // Project's finite tests turn the points down.
    view.f = 1 / std::tan(fov / 2);
    view.a = app.GetShotAspect(shot);
    view.d = app.GetObjAnamorphDistance(cam, frame);
    SolverLensModel model;
    app.GetObjLensModel(cam, frame, model);
    // Project calls through lens without a null test, so a LinkView may be used only after this
    // function has returned 1.
    view.lens = std::make_unique<SolverLensEngine>(model, view.a);
    return 1;
}

// A tracker's image position: a solved one's projected world position, an
// unsolved one's tracked position when valid; 0 when it has none.
int TrackerImagePos(CvxI& app, const LinkView& view, TkInt t, int frame, bool onPlane, PoinT& out) {
    // A solved tracker without a world position at this frame does not fall back on its tracked
    // position: it has none.
    if (app.GetTrackerIsSolved(t)) {
        Vector w;
        if (!app.GetPointWorldPos(t, frame, w)) return 0;
        return view.Project(w * view.toView, onPlane, out);
    }
    PoinT uv;
    double fom = 0;
    if (!(app.GetTrackerHistory(t, frame, uv, fom, 0) & TrackValid)) return 0;
    out = uv;
    return 1;
}

}  // namespace

// Casts a ray from the position of the tracker's object through the tracker and replaces the face
// it meets with three faces around a new vertex at the tracker's world position. A return of 0
// means nothing was changed.
int MeshAccess::PunchIn(Mint m, TkInt tracker, int frame) {
    if (!MeshCheck(m, "PunchIn")) return 0;
    CvxI& app = App();
    if (tracker < 0 || tracker >= app.TNTracker() || !app.GetTrackerIsSolved(tracker)) return 0;
    Vector P;
    if (!app.GetPointWorldPos(tracker, frame, P)) return 0;
    const Pint obj = app.GetTrackerObject(tracker);
    const Vector org = app.GetObjTrans(obj, frame).Offset();
    const Vector toward = app.ObjAnamorphDistanceDecompensate(obj, frame, P) - org;
    const double len = Length(toward);
    // A tracker at the object's own position gives no direction; the zero vector avoids a division
    // by zero.
    const Vector dir = len > 0 ? toward / len : Vector(0, 0, 0);
    Vector N;
    int hit = -1;
    const double t = MeshIntersect(m, frame, obj, org, dir, &N, &hit);
    if (t < 0 || hit < 0 || hit >= NMeshFace(m)) return 0;

    Face f;
    GetMeshFace(m, hit, f);
    const int n = NMeshVertex(m);
    const int c[3] = {f.p, f.q, f.r};
    for (int k : c)
        if (k < 0 || k >= n) return 0;
    // The weights come before any change, so that a failure leaves the mesh
    // as it was.
    Vector V[3];
    for (int k = 0; k < 3; k++) GetMeshVertexWorld(m, c[k], V[k], frame);
    const Vector H = app.ObjAnamorphDistanceCompensate(obj, frame, org + t * dir);
    Vector w;
    if (!MixingCoefficients(V[0], V[1], V[2], H, &w)) {
        LogLine("PunchIn: the hit point has no weights over the hit face; nothing done.");
        return 0;
    }

    // The corners and weights were read beforehand, as the face is gone after this. The deletion
    // has to leave vertex numbers alone, because c and n are still used as indices.
    DeleteFacet(m, hit);
    SetMeshVertexWorld(m, n, P, frame);
    CalcMeshBoundBox(m);
    if (MeshHasTextureCoords(m)) {
        PoinT uv[3];
        for (int k = 0; k < 3; k++) GetMeshTextureCoord(m, c[k], uv[k]);
        // The weights belong to the point where the ray meets the face, not to P, which may lie in
        // front of the face or behind it.
        SetMeshTextureCoord(m, n,
                            PoinT(w.x * uv[0].x + w.y * uv[1].x + w.z * uv[2].x,
                                  w.x * uv[0].y + w.y * uv[1].y + w.z * uv[2].y));
        CalcMeshTextureRange(m);
    }
    if (MeshHasVertexColors(m)) {
        int col[3];
        for (int k = 0; k < 3; k++) col[k] = GetMeshVertexColor(m, c[k]);
        int out = 0;
        // The three low bytes are blended apart so that no channel carries into the next, and the
        // top byte stays 0. Weights 0.5, 0.25 and 0.25 over bytes 200, 100 and 0 give 125.
        for (int sh = 0; sh < 24; sh += 8) {
            const double v =
                w.x * ((col[0] >> sh) & 0xFF) + w.y * ((col[1] >> sh) & 0xFF) + w.z * ((col[2] >> sh) & 0xFF);
            out |= (int(std::nearbyint(v)) & 0xFF) << sh;
        }
        SetMeshVertexColor(m, n, out);
    }
    if (MeshHasVertexNormals(m)) SetMeshVertexNormal(m, n, N);
    // Read after the deletion, so k is the first free face index. The three faces keep the turning
    // order of the old one, and flags of 7 set the edge bits 0 to 2.
    const int k = NMeshFace(m);
    SetMeshFace(m, k, Face{7, n, c[0], c[1]});
    SetMeshFace(m, k + 1, Face{7, n, c[1], c[2]});
    SetMeshFace(m, k + 2, Face{7, n, c[2], c[0]});
    ClearSelMeshVtx(m);
    SetSelMeshVtx(m, n, 1);
    if (NumMeshLink(m) > 0) SetMeshLink(m, n, tracker);
    return 1;
}

int MeshAccess::CreateTripleLinkOnCardFromTracker(Mint m, TkInt tracker, int frame) {
    if (!MeshCheck(m, "CreateTripleLinkOnCardFromTracker")) return 0;
    CvxI& app = App();
    if (tracker < 0 || tracker >= app.TNTracker() || !app.GetTrackerIsSolved(tracker)) return 0;
    Vector P;
    if (!app.GetPointWorldPos(tracker, frame, P)) return 0;
    Vector seg;
    GetMeshSegments(m, seg);
    const double nu = std::nearbyint(seg.x), nv = std::nearbyint(seg.y);
    // Vertices run in rows of nu + 1, so these are the two ends of the first row and the start of
    // the last: 0, 4 and 15 for 4 by 3 segments. They stay doubles until checked against n, so a
    // huge or undefined count is refused before the conversion to int.
    const double corner[3] = {0, nu, nv * (nu + 1)};
    const int n = NMeshVertex(m);
    // Corners past the vertex list mean the mesh is not a card of these
    // segment counts; a link to them would tie the tracker to nothing.
    for (double c : corner)
        if (!(c >= 0 && c < n)) {
            LogLine(
                "CreateTripleLinkOnCardFromTracker: the mesh has no card corners for its segment counts; "
                "nothing done.");
            return 0;
        }
    TripleLink link;
    link.tracker = tracker;
    link.shot = app.GetTrackerShot(tracker);
    Vector V[3];
    for (int k = 0; k < 3; k++) {
        link.v[k] = int(corner[k]);
        GetMeshVertexWorld(m, link.v[k], V[k], frame);
    }
    Vector w;
    MixingCoefficients(V[0], V[1], V[2], P, &w);
    link.w[0] = float(w.x);
    link.w[1] = float(w.y);
    link.w[2] = float(w.z);
    SetMeshTriLink(m, NumMeshTriLink(m), link);
    return 1;
}

int MeshAccess::AddLinksToSelVtx(Mint m, Pint viewer, int frame) {
    if (m < 0 || !MeshCheck(m, "AddLinksToSelVtx")) return 0;
    CvxI& app = App();
    LinkView view;
    if (!SetUpLinkView(app, viewer, frame, view)) return 0;
    Transform net;
    GetMeshNetTrans(m, frame, net);
    // Points are row vectors, so net applies first, then toView. The record's vertices are
    // unscaled, which is why the scale is multiplied in before M.
    const Transform M = net * view.toView;
    const Vector s = GetMeshScale(m);
    const int nt = app.NTracker(viewer);
    int count = 0, moved = 0;
    for (int i = 0, ns = NSelMeshVtx(m); i < ns; i++) {
        const int v = GetSelMeshVtx(m, i);
        if (v < 0 || v >= NMeshVertex(m)) continue;
        Vector vert;
        GetMeshVertex(m, v, vert);
        PoinT p;
        if (!view.Project(Mul(vert, s) * M, false, p)) continue;
        double best = 1e10;
        TkInt chosen = -1;
        for (int j = 0; j < nt; j++) {
            const TkInt t = app.Tracker(viewer, j);
            PoinT q;
            if (!TrackerImagePos(app, view, t, frame, false, q)) continue;
            const double dist = std::hypot(q.x - p.x, q.y - p.y);
            if (dist < best) {
                best = dist;
                chosen = t;
            }
        }
        // A vertex at (0.10, 0.20) and a tracker at (0.13, 0.24) are 0.05 apart: they are linked
        // at a tracker size of 0.06 and left alone at 0.04.
        if (chosen < 0 || !(best < app.GetTrackerSize(chosen, frame))) continue;
        SetMeshLink(m, v, chosen);
        count++;
        Vector w;
        // An unsolved tracker has no position in the world to move to, so its vertex is linked
        // where it stands; so is one already within 1e-4 of its tracker.
        if (best > 1e-4 && app.GetTrackerIsSolved(chosen) && app.GetPointWorldPos(chosen, frame, w)) {
            SetMeshVertexWorld(m, v, w, frame);
            moved = 1;
        }
    }
    if (moved) CalcMeshBoundBox(m);
    return count;
}

// Works the other way round from AddLinksToSelVtx: a selected tracker is linked to the vertices
// that share its image position, and no vertex is moved.
int MeshAccess::AddLinksToSelTrk(Mint m, Pint viewer, int frame) {
    if (m < 0 || !MeshCheck(m, "AddLinksToSelTrk")) return 0;
    CvxI& app = App();
    LinkView view;
    if (!SetUpLinkView(app, viewer, frame, view)) return 0;
    Transform net;
    GetMeshNetTrans(m, frame, net);
    const Transform M = net * view.toView;
    const Vector s = GetMeshScale(m);
    const int nv = NMeshVertex(m);
    int count = 0;
    for (int i = 0, ns = app.NSelected(); i < ns; i++) {
        const TkInt t = app.Selected(i);
        if (t < 0 || t >= app.TNTracker()) continue;
        PoinT q;
        if (!TrackerImagePos(app, view, t, frame, true, q)) continue;
        for (int v = 0; v < nv; v++) {
            Vector vert;
            GetMeshVertex(m, v, vert);
            PoinT p;
            if (!view.Project(Mul(vert, s) * M, true, p)) continue;
            // There is no early exit after a match, so coincident vertices are all linked and the
            // count can exceed the number of trackers.
            if (std::fabs(p.x - q.x) < 1e-5 && std::fabs(p.y - q.y) < 1e-5) {
                SetMeshLink(m, v, t);
                count++;
            }
        }
    }
    return count;
}
