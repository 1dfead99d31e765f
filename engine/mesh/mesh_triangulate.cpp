// Faces from vertices: a Bowyer-Watson triangulation of the vertices laid
// out in the caller's view plane, and the cut-and-fill repair of the faces
// round the selected vertices.

#include "engine/mesh/mesh_triangulate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/mesh/mesh_access.h"
#include "engine/platform/loggia.h"
#include "engine/roto/pnpoly.h"

void MTFace::Circumscribe(const Tab<PoinT>& points) {
    const PoinT &p0 = points[v0], &p1 = points[v1], &p2 = points[v2];
    const double ax = p1.x - p0.x, ay = p1.y - p0.y, bx = p2.x - p0.x, by = p2.y - p0.y;
    const double D = 2 * (ax * by - bx * ay);
    cx = cy = 0;
    r2 = -1;
    if (D == 0) return;
    const double s0 = p0.x * p0.x + p0.y * p0.y;
    const double s1 = p1.x * p1.x + p1.y * p1.y - s0;
    const double s2 = p2.x * p2.x + p2.y * p2.y - s0;
    const double x = (s1 * by - s2 * ay) / D;
    const double y = (s2 * ax - s1 * bx) / D;
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    cx = x;
    cy = y;
    r2 = (p0.x - cx) * (p0.x - cx) + (p0.y - cy) * (p0.y - cy);
}

namespace {

struct CavityEdge {
    int32_t lo, hi, dir;  // dir 1: the edge ran from hi to lo in its triangle
};

class Triangulator {
public:
    explicit Triangulator(const Tab<PoinT>& points, int toInsert) : pts_(points) {
        tris_.reserve(size_t(2 * toInsert + 10));
        edges_.reserve(100);
    }

    void Start(int a, int b, int c) { Make(a, b, c); }

    void Insert(int p) {
        const PoinT& P = pts_[p];
        int first = -1;
        for (size_t t = 0; t < tris_.size() && first < 0; t++) {
            const MTFace& f = tris_[t];
            if (f.link != -2 || !f.CircleHolds(P)) continue;
            const PoinT poly[4] = {pts_[f.v0], pts_[f.v1], pts_[f.v2], pts_[f.v0]};
            if (wn_PnPoly(P, poly, 3) != 0) first = int(t);
        }
        if (first < 0) return;
        edges_.clear();
        Remove(first);
        for (bool grew = true; grew;) {
            grew = false;
            for (size_t t = 0; t < tris_.size(); t++) {
                const MTFace& f = tris_[t];
                if (f.link != -2 || !f.CircleHolds(P)) continue;
                if (!HasEdge(f.v0, f.v1) && !HasEdge(f.v1, f.v2) && !HasEdge(f.v2, f.v0)) continue;
                Remove(int(t));
                grew = true;
            }
        }
        // The border edges are those of one removed triangle only; copied
        // out first because making triangles does not touch the buffer, but
        // a count per edge needs the whole buffer.
        const size_t n = edges_.size();
        for (size_t i = 0; i < n; i++) {
            int uses = 0;
            for (size_t k = 0; k < n && uses < 2; k++)
                uses += edges_[k].lo == edges_[i].lo && edges_[k].hi == edges_[i].hi;
            if (uses != 1) continue;
            const CavityEdge& e = edges_[i];
            if (e.dir)
                Make(p, e.hi, e.lo);
            else
                Make(p, e.lo, e.hi);
        }
    }

    const std::vector<MTFace>& Triangles() const { return tris_; }

private:
    bool HasEdge(int a, int b) const {
        const int lo = std::min(a, b), hi = std::max(a, b);
        for (const CavityEdge& e : edges_)
            if (e.lo == lo && e.hi == hi) return true;
        return false;
    }
    void PushEdge(int from, int to) {
        if (edges_.size() == edges_.capacity())
            edges_.reserve(edges_.size() + std::max<size_t>(100, edges_.size() * 3 / 8));
        edges_.push_back(CavityEdge{std::min(from, to), std::max(from, to), from > to ? 1 : 0});
    }
    void Remove(int t) {
        MTFace& f = tris_[size_t(t)];
        PushEdge(f.v0, f.v1);
        PushEdge(f.v1, f.v2);
        PushEdge(f.v2, f.v0);
        f.link = free_;
        free_ = t;
    }
    void Make(int a, int b, int c) {
        MTFace f{a, b, c, -2, 0, 0, -1};
        f.Circumscribe(pts_);
        if (free_ >= 0) {
            const int slot = free_;
            free_ = tris_[size_t(slot)].link;
            tris_[size_t(slot)] = f;
            return;
        }
        if (tris_.size() == tris_.capacity())
            tris_.reserve(tris_.size() + std::max<size_t>(1000, tris_.size() * 3 / 8));
        tris_.push_back(f);
    }

    const Tab<PoinT>& pts_;
    std::vector<MTFace> tris_;
    std::vector<CavityEdge> edges_;
    int free_ = -1;
};

// A singular view flattens every point onto one line or point: with no
// selection the mesh would lose all its faces for nothing.
bool ViewUsable(const Transform& view, const char* op) {
    if (view.Det() != 0 && std::isfinite(view.Det())) return true;
    char text[160];
    std::snprintf(text, sizeof text, "%s: the view transform is singular; nothing done.", op);
    if (loggia) loggia->ReportLogged(text);
    return false;
}

}  // namespace

void MeshAccess::Triangulate(Mint m, int frame, const Transform& view) {
    if (!MeshCheck(m, "Triangulate") || !ViewUsable(view, "Triangulate")) return;
    const int S = NSelMeshVtx(m);
    const int V = NMeshVertex(m);
    Transform M;
    GetMeshNetTrans(m, frame, M);
    M = M * view.Inv();
    const Vector scale = GetMeshScale(m);

    std::vector<int> order;
    if (S >= 1) {
        for (int n = 0; n < S; n++) {
            const int v = GetSelMeshVtx(m, n);
            if (v >= 0 && v < V) order.push_back(v);
        }
    } else {
        for (int v = 0; v < V; v++) order.push_back(v);
    }
    Tab<PoinT> pts;
    if (!pts.SetCount(V + 3)) return;
    for (int i = 0; i < V + 3; i++) pts[i] = PoinT(0, 0);
    double x0 = 1e10, y0 = 1e10, x1 = -1e10, y1 = -1e10;
    for (int v : order) {
        Vector p;
        GetMeshVertex(m, v, p);
        p = Vector(p.x * scale.x, p.y * scale.y, p.z * scale.z) * M;
        pts[v] = PoinT(p.x, p.y);
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    const double L = std::max(x1 - x0, y1 - y0);
    const double e = L * 1e-5;

    std::sort(order.begin(), order.end(), [&pts](int a, int b) {
        if (pts[a].x != pts[b].x) return pts[a].x < pts[b].x;
        if (pts[a].y != pts[b].y) return pts[a].y < pts[b].y;
        return a < b;
    });
    std::vector<int> list;
    for (size_t i = 0; i < order.size(); i++) {
        if (i > 0) {
            const PoinT d = pts[order[i]] - pts[order[i - 1]];
            if (!(std::sqrt(d.x * d.x + d.y * d.y) > e)) continue;
        }
        list.push_back(order[i]);
    }

    const double Q = 5 * L;
    pts[V] = PoinT(cx, cy + Q);
    pts[V + 1] = PoinT(cx - Q, cy - Q / 2);
    pts[V + 2] = PoinT(cx + Q, cy - Q / 2);
    Triangulator tri(pts, int(list.size()));
    tri.Start(V, V + 1, V + 2);
    for (int p : list) tri.Insert(p);

    if (S == 0) ClearMeshFaces(m);
    int nf = NMeshFace(m);
    for (const MTFace& f : tri.Triangles()) {
        if (f.link != -2 || f.v0 >= V || f.v1 >= V || f.v2 >= V) continue;
        SetMeshFace(m, nf++, Face{7, f.v0, f.v1, f.v2});
    }
}

void MeshAccess::RemoveAndRepair(Mint m, int frame, const Transform& view) {
    if (!MeshCheck(m, "RemoveAndRepair") || !ViewUsable(view, "RemoveAndRepair")) return;
    const int nf = NMeshFace(m);
    const int nv = NMeshVertex(m);
    std::vector<int> touched, inner, rim;
    for (int j = 0; j < nf; j++) {
        Face f;
        GetMeshFace(m, j, f);
        bool any = false;
        for (int c : {f.p, f.q, f.r}) any = any || IsMeshVtxSelected(m, c);
        if (!any) continue;
        touched.push_back(j);
        for (int c : {f.p, f.q, f.r})
            if (c >= 0 && c < nv) (IsMeshVtxSelected(m, c) ? inner : rim).push_back(c);
    }
    // No face to cut: nothing to repair. Without a rim the triangulation
    // would see no selection and replace every face of the mesh.
    if (touched.empty()) return;
    ClearSelMeshFace(m);
    for (int j : touched) SetSelMeshFace(m, j, 1);
    DeleteSelectedFaces(m);
    ClearSelMeshVtx(m);
    for (int v : rim) SetSelMeshVtx(m, v, 1);
    if (!rim.empty()) Triangulate(m, frame, view);
    ClearSelMeshVtx(m);
    for (int v : inner) SetSelMeshVtx(m, v, 1);
}
