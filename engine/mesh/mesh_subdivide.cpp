// Topology edits that add vertices and faces (edge and face subdivision),
// the face selection they end with, and the pairing of triangles into quads.

#include "engine/mesh/mesh_subdivide.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kThird = 0.3333333333333333;

// Bits 0, 1, 2 of a face's flags are edges v0-v1, v1-v2, v2-v0.
constexpr int kEdge01 = 1, kEdge12 = 2, kEdge20 = 4;

// Opposite normals can cancel to zero; the zero vector is returned then instead of dividing by
// zero.
Vector UnitSum(const Vector& a) {
    const double l = Length(a);
    return l > 0 ? a / l : Vector(0, 0, 0);
}

// The mean of two colours per low byte, ties to even; top byte 0.
int MeanColour2(int a, int b) {
    int out = 0;
    for (int s = 0; s < 24; s += 8) {
        const int c = ((a >> s) & 255) + ((b >> s) & 255);
        // Bytes 1 and 2 give 1.5 and become 2, while 0 and 1 give 0.5 and become 0, under the
        // default rounding mode.
        out |= int(std::nearbyint(c * 0.5)) << s;
    }
    return out;
}

int MeanColour3(int a, int b, int c) {
    int out = 0;
    for (int s = 0; s < 24; s += 8) {
        const int sum = ((a >> s) & 255) + ((b >> s) & 255) + ((c >> s) & 255);
        // A third never ends in one half, so no tie arises: 254, 255 and 255 give 254.67 and
        // become 255.
        out |= int(std::lround(sum / 3.0)) << s;
    }
    return out;
}

bool CornersValid(const Face& f, int nv) {
    return f.p >= 0 && f.p < nv && f.q >= 0 && f.q < nv && f.r >= 0 && f.r < nv;
}

}  // namespace

// Copies the selection into marks, so selecting vertices later does not change what gets split.
// The vertex and face counts are kept here from now on and give the index of each new element.
SDEWorker::SDEWorker(MeshAccess& facet, Mint m)
    : facet_(facet), m_(m), nVerts_(facet.NMeshVertex(m)), nFaces_(facet.NMeshFace(m)) {
    mark_.assign(size_t(nVerts_), 0);
    for (int n = 0; n < facet.NSelMeshVtx(m); n++) {
        const int v = facet.GetSelMeshVtx(m, n);
        if (v >= 0 && v < nVerts_) mark_[size_t(v)] = 1;
    }
    normals_ = facet.MeshHasVertexNormals(m) != 0;
    texCoords_ = facet.MeshHasTextureCoords(m) != 0;
    colours_ = facet.MeshHasVertexColors(m) != 0;
}

int SDEWorker::AddVtx(int a, int b) {
    // Ordering the ends lets both faces of an edge find the same vertex, whichever way each runs
    // along it.
    if (b < a) std::swap(a, b);
    auto at = std::lower_bound(edges_.begin(), edges_.end(), Edge{a, b, 0}, [](const Edge& x, const Edge& y) {
        return x.lo != y.lo ? x.lo < y.lo : x.hi < y.hi;
    });
    if (at != edges_.end() && at->lo == a && at->hi == b) return at->vtx;
    const int c = nVerts_++;
    // Growing reallocates the table and invalidates the insertion point, so it is searched again.
    // Capacity goes 0, 1000, 2000, 3000, then 4125, as 3 * 3000 is no longer below 8000.
    if (edges_.size() == edges_.capacity()) {
        const size_t cap = edges_.capacity();
        edges_.reserve(3 * cap < 8000 ? cap + 1000 : cap + cap * 3 / 8);
        at = std::lower_bound(edges_.begin(), edges_.end(), Edge{a, b, 0}, [](const Edge& x, const Edge& y) {
            return x.lo != y.lo ? x.lo < y.lo : x.hi < y.hi;
        });
    }
    edges_.insert(at, Edge{a, b, c});
    // Keeps mark_ as long as the vertex list. New vertices stay unmarked, which stops the appended
    // faces from being split again.
    mark_.push_back(0);

    Vector pa, pb;
    facet_.GetMeshVertex(m_, a, pa);
    facet_.GetMeshVertex(m_, b, pb);
    facet_.SetMeshVertex(m_, c, (pa + pb) * 0.5);
    if (normals_) {
        Vector na, nb;
        facet_.GetMeshVertexNormal(m_, a, na);
        facet_.GetMeshVertexNormal(m_, b, nb);
        facet_.SetMeshVertexNormal(m_, c, UnitSum(na + nb));
    }
    if (texCoords_) {
        PoinT ta, tb;
        facet_.GetMeshTextureCoord(m_, a, ta);
        facet_.GetMeshTextureCoord(m_, b, tb);
        facet_.SetMeshTextureCoord(m_, c, (ta + tb) * 0.5);
    }
    if (colours_)
        facet_.SetMeshVertexColor(
            m_, c, MeanColour2(facet_.GetMeshVertexColor(m_, a), facet_.GetMeshVertexColor(m_, b)));
    return c;
}

void SDEWorker::AppendFace(const Face& f) { facet_.SetMeshFace(m_, nFaces_++, f); }

// Replaces face j with one piece and appends the others, keeping the winding. With fewer than two
// marked corners the face stays untouched.
void SDEWorker::Process(int j, const Face& f) {
    const bool m0 = Marked(f.p), m1 = Marked(f.q), m2 = Marked(f.r);
    const int F = f.flags;
    if (m0 && m1 && m2) {
        const int a = AddVtx(f.p, f.q), b = AddVtx(f.q, f.r), c = AddVtx(f.r, f.p);
        // In all four pieces, edge k lies on or runs parallel to edge k of the old face, so the
        // flags carry over unchanged.
        facet_.SetMeshFace(m_, j, Face{F, f.p, a, c});
        AppendFace(Face{F, a, f.q, b});
        AppendFace(Face{F, c, b, f.r});
        AppendFace(Face{F, b, c, a});
    } else if (m1 && m2 && !m0) {
        const int c = AddVtx(f.q, f.r);
        // The cut from f.p to c is a new inner edge, so each half clears the flag of its side of
        // it: F = 7 gives 3 and 6. The two cases below do the same for their own cut.
        facet_.SetMeshFace(m_, j, Face{F & ~kEdge20, f.p, f.q, c});
        AppendFace(Face{F & ~kEdge01, f.p, c, f.r});
    } else if (m0 && m1) {
        const int c = AddVtx(f.p, f.q);
        facet_.SetMeshFace(m_, j, Face{F & ~kEdge12, f.p, c, f.r});
        AppendFace(Face{F & ~kEdge20, c, f.q, f.r});
    } else if (m2 && m0) {
        const int c = AddVtx(f.r, f.p);
        facet_.SetMeshFace(m_, j, Face{F & ~kEdge01, c, f.q, f.r});
        AppendFace(Face{F & ~kEdge12, f.p, f.q, c});
    }
}

int MeshAccess::SelectMeshFacesFromVertices(Mint m) {
    if (!MeshCheck(m, "SelectMeshFacesFromVertices")) return 0;
    const int nf = NMeshFace(m);
    int n = 0;
    for (int i = 0; i < nf; i++) {
        Face f;
        GetMeshFace(m, i, f);
        if (IsMeshVtxSelected(m, f.p) && IsMeshVtxSelected(m, f.q) && IsMeshVtxSelected(m, f.r)) {
            // Ascending face numbers append at the end of the sorted list.
            SetSelMeshFace(m, i, 1);
            // Counts each face that qualifies, including one that was selected before.
            n++;
        }
    }
    return n;
}

void MeshAccess::SubdivideEdges(Mint m) {
    if (!MeshCheck(m, "SubdivideEdges")) return;
    SDEWorker worker(*this, m);
    const int before = worker.VertexCount();
    // Faces appended meanwhile have at most one marked corner: left as they are.
    for (int j = 0; j < worker.FaceCount(); j++) {
        Face f;
        GetMeshFace(m, j, f);
        worker.Process(j, f);
    }
    // New vertices are selected only once the splitting is over. Together with the old selection
    // they decide which faces the last call selects.
    for (int v = before; v < worker.VertexCount(); v++) SetSelMeshVtx(m, v, 1);
    ClearSelMeshFace(m);
    SelectMeshFacesFromVertices(m);
}

int MeshAccess::SubdivideFacets(Mint m) {
    if (!MeshCheck(m, "SubdivideFacets")) return 0;
    const int nv = NMeshVertex(m);
    int nf = NMeshFace(m);
    const bool normals = MeshHasVertexNormals(m) != 0;
    const bool tex = MeshHasTextureCoords(m) != 0;
    const bool colours = MeshHasVertexColors(m) != 0;
    std::vector<int> sel;
    // The selection is copied before any edit, so the loop visits just the faces selected at the
    // start.
    for (int k = 0; k < NSelMeshFace(m); k++) sel.push_back(GetSelMeshFace(m, k));
    int c = nv;
    for (int j : sel) {
        Face f;
        GetMeshFace(m, j, f);
        // A face naming no vertex cannot be split round a centre.
        if (!CornersValid(f, nv)) continue;
        Vector p0, p1, p2;
        GetMeshVertex(m, f.p, p0);
        GetMeshVertex(m, f.q, p1);
        GetMeshVertex(m, f.r, p2);
        SetMeshVertex(m, c, (p0 + p1 + p2) * kThird);
        if (normals) {
            GetMeshVertexNormal(m, f.p, p0);
            GetMeshVertexNormal(m, f.q, p1);
            GetMeshVertexNormal(m, f.r, p2);
            SetMeshVertexNormal(m, c, UnitSum(p0 + p1 + p2));
        }
        if (tex) {
            PoinT t0, t1, t2;
            GetMeshTextureCoord(m, f.p, t0);
            GetMeshTextureCoord(m, f.q, t1);
            GetMeshTextureCoord(m, f.r, t2);
            SetMeshTextureCoord(m, c, (t0 + t1 + t2) * kThird);
        }
        if (colours)
            SetMeshVertexColor(m, c,
                               MeanColour3(GetMeshVertexColor(m, f.p), GetMeshVertexColor(m, f.q),
                                           GetMeshVertexColor(m, f.r)));
        // The face becomes three around the centre c: one in place, two appended, each with all
        // three edges flagged.
        SetMeshFace(m, j, Face{7, f.p, f.q, c});
        SetMeshFace(m, nf++, Face{7, f.q, f.r, c});
        SetMeshFace(m, nf++, Face{7, f.r, f.p, c});
        c++;
    }
    for (int v = nv; v < c; v++) SetSelMeshVtx(m, v, 1);
    ClearSelMeshFace(m);
    // Only the centres were added to the vertex selection, so a new face is selected just when its
    // two old corners were selected too.
    return SelectMeshFacesFromVertices(m);
}

void MeshAccess::MeshQuads(Mint m, Tab<Face>& out) {
    out.SetCount(0);
    if (!MeshCheck(m, "MeshQuads")) return;
    const int nf = NMeshFace(m);
    if (!out.SetCount(nf)) return;
    struct Hunter {
        int lo, hi, code;
    };
    std::vector<Hunter> hunt;
    for (int j = 0; j < nf; j++) {
        Face f;
        GetMeshFace(m, j, f);
        // Turns the corners, keeping the winding, until the one unflagged edge is v2-v0. Flags 6
        // lack v0-v1 and flags 5 lack v1-v2; both become 3.
        if (f.flags == 6)
            f = Face{3, f.q, f.r, f.p};
        else if (f.flags == 5)
            f = Face{3, f.r, f.p, f.q};
        out[j] = f;
        // The key is the unflagged edge. The sign of code tells which way the face runs along it,
        // because neighbours with matching winding run in opposite directions.
        if (f.flags == 3) hunt.push_back(Hunter{std::min(f.r, f.p), std::max(f.r, f.p), f.r < f.p ? j : ~j});
    }
    std::sort(hunt.begin(), hunt.end(), [](const Hunter& a, const Hunter& b) {
        if (a.lo != b.lo) return a.lo < b.lo;
        if (a.hi != b.hi) return a.hi < b.hi;
        // Descending codes put one direction before the other, so each edge has at most one place
        // where the sign changes, and faces pair up once at most. The lowest face number of each
        // direction meets there.
        return a.code > b.code;
    });
    for (size_t k = 0; k + 1 < hunt.size(); k++) {
        const Hunter &a = hunt[k], &b = hunt[k + 1];
        if (a.lo != b.lo || a.hi != b.hi || a.code < 0 || b.code >= 0) continue;
        const int B = ~b.code;
        // The kept face stores the fourth corner as a negative flags value. Faces (5, 6, 2) and
        // (2, 9, 5) share edge 2-5: the first gets flags ~9 = -10 and the second is marked 999 for
        // removal.
        out[a.code].flags = ~out[B].q;
        out[B].flags = 999;
    }
    // Compacts in place and in order; kept never passes j, so no unread face is overwritten.
    int kept = 0;
    for (int j = 0; j < nf; j++)
        if (out[j].flags != 999) out[kept++] = out[j];
    out.SetCount(kept);
}
