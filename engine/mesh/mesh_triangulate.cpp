// Faces from vertices: a Bowyer-Watson triangulation of the vertices laid
// out in the caller's view plane, and the cut-and-fill repair of the faces
// round the selected vertices.

#include "engine/mesh/mesh_triangulate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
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

// Where the live triangles' circles lie: each by its bounding box, in the
// cells of a grid over the inserted points' box, or among the big ones when
// it covers many cells. Every inserted point lies in that box, and every
// triangle whose circle holds a point is listed in the point's cell or among
// the big ones (the box is widened past the rounding of the circle test and
// of the cell arithmetic, which is monotone), so the triangles an insertion
// looks at, taken in table order, are those a pass over the whole table
// finds, in its order.
class CircleGrid {
public:
    // About eight points a cell: finer cells list each circle in more of
    // them for less to look at a query (20,000 points: 2 a cell 38.8 ms, 8
    // 34.8, 16 34.9).
    CircleGrid(double x0, double y0, double x1, double y1, int points) : x0_(x0), y0_(y0) {
        const double L = std::max(x1 - x0, y1 - y0);
        side_ = std::max(1, std::min(4096, int(std::sqrt(points / 8.0))));
        per_ = side_ / L;
        // The absolute term: squares below the normal range round by up to
        // the smallest subnormal, 2.2e-162 as a distance.
        slack_ = 1e-9 * (L + std::max({std::fabs(x0), std::fabs(x1), std::fabs(y0), std::fabs(y1)})) + 1e-161;
        cells_.resize(size_t(side_) * size_t(side_));
    }

    void Add(int slot, uint32_t gen, const MTFace& f) {
        if (!(f.r2 >= 0)) return;  // holds no point
        const double r = std::sqrt(f.r2) * (1 + 1e-9) + slack_;
        int a, b, c, d;
        if (!Span(f.cx - r, f.cx + r, x0_, a, b) || !Span(f.cy - r, f.cy + r, y0_, c, d)) return;
        const Entry e{slot, gen};
        if ((long(b) - a + 1) * (long(d) - c + 1) > kBigCells) {
            big_.push_back(e);
            return;
        }
        for (int j = c; j <= d; j++)
            for (int i = a; i <= b; i++) cells_[size_t(j) * size_t(side_) + size_t(i)].push_back(e);
    }

    // The live triangles whose circle holds p, in table order; entries of
    // removed triangles are dropped on the way.
    void Holding(const PoinT& p, const std::vector<MTFace>& tris, const std::vector<uint32_t>& gens,
                 std::vector<int>& out) {
        out.clear();
        // A point that is not finite is in no circle.
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
        Collect(cells_[size_t(Cell(p.y, y0_)) * size_t(side_) + size_t(Cell(p.x, x0_))], p, tris, gens, out);
        Collect(big_, p, tris, gens, out);
        std::sort(out.begin(), out.end());
    }

private:
    struct Entry {
        int32_t slot;
        uint32_t gen;
    };
    static constexpr long kBigCells = 64;

    // Not a number only as 0 x infinity, at the origin of a box narrower
    // than the cells' scale can resolve (subnormal): the first cell, which
    // keeps the map monotone.
    int Cell(double v, double origin) const {
        const double c = std::floor((v - origin) * per_);
        return c >= side_ ? side_ - 1 : c >= 0 ? int(c) : 0;
    }
    // The cells from lo to hi; false when the span ends before the grid
    // (past its far side, the last cells hold the span: no point lies there).
    bool Span(double lo, double hi, double origin, int& a, int& b) const {
        if (!(hi >= origin)) return false;
        a = Cell(lo, origin);
        b = Cell(hi, origin);
        return true;
    }
    static void Collect(std::vector<Entry>& list, const PoinT& p, const std::vector<MTFace>& tris,
                        const std::vector<uint32_t>& gens, std::vector<int>& out) {
        size_t kept = 0;
        for (const Entry& e : list) {
            if (gens[size_t(e.slot)] != e.gen) continue;
            list[kept++] = e;
            if (tris[size_t(e.slot)].CircleHolds(p)) out.push_back(e.slot);
        }
        list.resize(kept);
    }

    double x0_, y0_, per_ = 1, slack_ = 0;
    int side_ = 1;
    std::vector<std::vector<Entry>> cells_;
    std::vector<Entry> big_;
};

// How often each edge (an unordered pair of corners) is in the cavity
// buffer: open addressing in a table at least four times the buffer, the
// slots used kept to be cleared.
class EdgeCounts {
public:
    void Clear() {
        for (const uint32_t at : used_) slots_[at].count = 0;
        used_.clear();
    }
    void Add(int32_t lo, int32_t hi) {
        if (4 * (used_.size() + 1) > slots_.size()) Grow();
        Slot& s = slots_[Find(lo, hi)];
        if (s.count++ == 0) {
            s.lo = lo;
            s.hi = hi;
            used_.push_back(uint32_t(&s - slots_.data()));
        }
    }
    int Uses(int32_t lo, int32_t hi) const {
        if (slots_.empty()) return 0;
        if (lo > hi) std::swap(lo, hi);
        return slots_[Find(lo, hi)].count;
    }

private:
    struct Slot {
        int32_t lo = 0, hi = 0, count = 0;
    };
    size_t Find(int32_t lo, int32_t hi) const {
        const size_t mask = slots_.size() - 1;
        size_t at =
            size_t((uint64_t(uint32_t(lo)) * 0x9E3779B97F4A7C15u ^ uint32_t(hi)) * 0xC2B2AE3D27D4EB4Fu >>
                   40) &
            mask;
        while (slots_[at].count && (slots_[at].lo != lo || slots_[at].hi != hi)) at = (at + 1) & mask;
        return at;
    }
    void Grow() {
        std::vector<Slot> old;
        old.swap(slots_);
        slots_.assign(std::max<size_t>(64, 2 * old.size()), Slot{});
        used_.clear();
        for (const Slot& s : old)
            if (s.count) {
                Slot& to = slots_[Find(s.lo, s.hi)];
                to = s;
                used_.push_back(uint32_t(&to - slots_.data()));
            }
    }
    std::vector<Slot> slots_;
    std::vector<uint32_t> used_;
};

class Triangulator {
public:
    Triangulator(const Tab<PoinT>& points, int toInsert, CircleGrid* grid) : pts_(points), grid_(grid) {
        tris_.reserve(size_t(2 * toInsert + 10));
        edges_.reserve(100);
    }

    void Start(int a, int b, int c) { Make(a, b, c); }

    void Insert(int p) {
        const PoinT& P = pts_[p];
        if (!grid_) return InsertPlain(p);
        grid_->Holding(P, tris_, gens_, holding_);
        int first = -1;
        for (size_t k = 0; k < holding_.size() && first < 0; k++) {
            const MTFace& f = tris_[size_t(holding_[k])];
            const PoinT poly[4] = {pts_[f.v0], pts_[f.v1], pts_[f.v2], pts_[f.v0]};
            if (wn_PnPoly(P, poly, 3) != 0) first = holding_[k];
        }
        if (first < 0) return;
        edges_.clear();
        counts_.Clear();
        Remove(first);
        // Passes in table order until one removes nothing; removing takes
        // no triangle out of the others' circles, so the candidates stay.
        for (bool grew = true; grew;) {
            grew = false;
            for (const int t : holding_) {
                const MTFace& f = tris_[size_t(t)];
                if (f.link != -2) continue;
                if (!counts_.Uses(f.v0, f.v1) && !counts_.Uses(f.v1, f.v2) && !counts_.Uses(f.v2, f.v0))
                    continue;
                Remove(t);
                grew = true;
            }
        }
        for (const CavityEdge& e : edges_)
            if (counts_.Uses(e.lo, e.hi) == 1) Fan(p, e);
    }

    // Each step a pass over the whole table, as the grid's candidates are
    // held to.
    void InsertPlain(int p) {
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
        MakeBorder(p);
    }

    std::vector<MTFace> TakeTriangles() { return std::move(tris_); }

private:
    // The border edges are those of one removed triangle only; a count per
    // edge needs the whole buffer, which making triangles does not touch.
    // (The grid's insertion counts each edge as it is pushed instead.)
    void MakeBorder(int p) {
        const size_t n = edges_.size();
        for (size_t i = 0; i < n; i++) {
            int uses = 0;
            for (size_t k = 0; k < n && uses < 2; k++)
                uses += edges_[k].lo == edges_[i].lo && edges_[k].hi == edges_[i].hi;
            if (uses == 1) Fan(p, edges_[i]);
        }
    }
    // The triangle of p and a border edge, in the winding of the removed
    // triangle the edge was in.
    void Fan(int p, const CavityEdge& e) {
        if (e.dir)
            Make(p, e.hi, e.lo);
        else
            Make(p, e.lo, e.hi);
    }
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
        if (grid_) counts_.Add(edges_.back().lo, edges_.back().hi);
    }
    void Remove(int t) {
        MTFace& f = tris_[size_t(t)];
        PushEdge(f.v0, f.v1);
        PushEdge(f.v1, f.v2);
        PushEdge(f.v2, f.v0);
        f.link = free_;
        free_ = t;
        gens_[size_t(t)]++;
    }
    void Make(int a, int b, int c) {
        MTFace f{a, b, c, -2, 0, 0, -1};
        f.Circumscribe(pts_);
        int slot = free_;
        if (slot >= 0) {
            free_ = tris_[size_t(slot)].link;
            tris_[size_t(slot)] = f;
        } else {
            if (tris_.size() == tris_.capacity())
                tris_.reserve(tris_.size() + std::max<size_t>(1000, tris_.size() * 3 / 8));
            slot = int(tris_.size());
            tris_.push_back(f);
            gens_.push_back(0);
        }
        if (grid_) grid_->Add(slot, gens_[size_t(slot)], f);
    }

    const Tab<PoinT>& pts_;
    CircleGrid* const grid_;
    std::vector<MTFace> tris_;
    std::vector<uint32_t> gens_;  // a slot's count of removals
    std::vector<CavityEdge> edges_;
    std::vector<int> holding_;
    EdgeCounts counts_;
    int free_ = -1;
};

}  // namespace

std::vector<MTFace> TriangulatePoints(const Tab<PoinT>& points, const std::vector<int>& list, bool plain) {
    const int V = points.Count() - 3;
    std::unique_ptr<CircleGrid> grid;
    double x0 = 1e10, y0 = 1e10, x1 = -1e10, y1 = -1e10;
    for (const int v : list) {
        x0 = std::min(x0, points[v].x);
        x1 = std::max(x1, points[v].x);
        y0 = std::min(y0, points[v].y);
        y1 = std::max(y1, points[v].y);
    }
    // The grid needs a box of some size with finite sides; without one the
    // passes over the whole table give the same triangles.
    const double L = std::max(x1 - x0, y1 - y0);
    if (!plain && !list.empty() && L > 0 && std::isfinite(L) && std::isfinite(x0) && std::isfinite(y0) &&
        std::isfinite(x1) && std::isfinite(y1))
        grid = std::make_unique<CircleGrid>(x0, y0, x1, y1, int(list.size()));
    Triangulator run(points, int(list.size()), grid.get());
    run.Start(V, V + 1, V + 2);
    for (const int p : list) run.Insert(p);
    return run.TakeTriangles();
}

namespace {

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
    const std::vector<MTFace> tris = TriangulatePoints(pts, list, false);

    if (S == 0) ClearMeshFaces(m);
    int nf = NMeshFace(m);
    for (const MTFace& f : tris) {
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
