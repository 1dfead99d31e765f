/*
 * Sorts facets into kept, dropped and cut, and swaps the cut ones for smaller triangles. ClipFacet
 * only reads the owner's geometry and writes its own facet's removed byte and one cache, so facets
 * can be judged in any order. DoClipping then closes the gaps in the four facet tables before the
 * caches append their pieces behind the kept facets. The owner's vertices are not compacted, since
 * kept facets and pieces go on naming them by index.
 */
#include "engine/viewshift/facet_clip.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "engine/platform/parallel_server.h"

namespace {

class LinearViewClipTask : public ParallelTask {
public:
    LinearViewShiftCache* owner;
    LinearViewClipCache** caches;
    void Run(int first, int count, int slot) override {
        for (int i = first; i < first + count; i++) owner->ClipFacet(i, caches[slot]);
    }
};

}  // namespace

int LinearViewShiftCache::DoClipping() {
    const int n = faces.Count();
    delete[] removed;
    removed = new (std::nothrow) unsigned char[size_t(n > 0 ? n : 1)]();
    if (!removed) return 0;
    const int k = PoolSlots();
    std::vector<std::unique_ptr<LinearViewClipCache>> owned;
    std::vector<LinearViewClipCache*> caches;
    for (int i = 0; i < k; i++) {
        owned.push_back(std::make_unique<LinearViewClipCache>(this));
        caches.push_back(owned.back().get());
    }
    if (task_server && task_server->Threads() > 0) {
        LinearViewClipTask task;
        task.owner = this;
        task.caches = caches.data();
        task_server->Run(&task, 0, n, std::max(256, n / (4 * k)));
    } else {
        for (int i = 0; i < n; i++) ClipFacet(i, caches[0]);
    }

    // Checked before the owner's facet tables are touched, so a lost cache leaves the facets as
    // they were.
    for (const LinearViewClipCache* cc : caches)
        if (cc->lost) {
            delete[] removed;
            removed = nullptr;
            return 0;
        }
    // Kept facets slide down in their old order, and kept never passes i, so no entry is
    // overwritten before it is read. With facets 1 and 2 of 4 removed, facet 3 moves to 1 and 2
    // remain.
    int kept = 0;
    for (int i = 0; i < n; i++) {
        if (removed[i]) continue;
        if (kept != i) {
            faces[kept] = faces[i];
            normals[kept] = normals[i];
            boxes[kept] = boxes[i];
            meshes[kept] = meshes[i];
        }
        kept++;
    }
    faces.Truncate(kept);
    normals.Truncate(kept);
    boxes.Truncate(kept);
    meshes.Truncate(kept);
    delete[] removed;
    removed = nullptr;
    return caches.size() == 1 ? caches[0]->Merge() : LinearViewClipCache::MergeInFacetOrder(caches);
}

void LinearViewShiftCache::ClipFacet(int f, LinearViewClipCache* cc) {
    if (cc->lost) return;
    const Face& face = faces[f];
    const Vector &a = verts[face.p], &b = verts[face.q], &c = verts[face.r];
    // Notes the table counts around the cut, so MergeInFacetOrder can find what this facet added.
    // The facet is marked removed even when no piece is left of it.
    auto clip = [&] {
        const int v0 = cc->verts.Count(), f0 = cc->faces.Count();
        cc->ClipDriver(face, meshes[f], 0);
        // Clipping runs on the pool: no memory for the span marks the cache
        // lost, as an append that finds none does.
        try {
            cc->spans.push_back(LinearViewClipCache::Span{f, v0, cc->verts.Count(), f0, cc->faces.Count()});
        } catch (const std::bad_alloc&) {
            cc->lost = 1;
        }
        removed[f] = 1;
    };
    // The box and screen tests below decide only for facets whose corners all have negative z; the
    // others go straight to the planes.
    if (a.z >= 0 || b.z >= 0 || c.z >= 0) {
        clip();
        return;
    }
    const QuadBox& box = boxes[f];
    // The negated comparisons also drop a box holding NaN. Boxes that merely touch go on: screen x
    // 0 to 100 against box x 100 to 120 tests 100 > 100, which is false.
    if (screen.x0 > screen.x1 || screen.y0 > screen.y1 || !(box.x0 <= box.x1) || !(box.y0 <= box.y1) ||
        std::max(screen.x0, box.x0) > std::min(screen.x1, box.x1) ||
        std::max(screen.y0, box.y0) > std::min(screen.y1, box.y1)) {
        removed[f] = 1;
        return;
    }
    bool inside = true;
    for (int k : {face.p, face.q, face.r}) inside = inside && screen.Contains(pts[k].x, pts[k].y);
    if (inside) return;
    clip();
}

Vector LinearViewClipCache::ClipEdge(const Vector& a, const Vector& b, const Vector& n) {
    // Solves Dot(n, a + (b - a) * t) = 0: distances 3 at a and -1 at b give t = -3 / -4 = 0.75.
    // ClipDriver passes only edges with one end inside and one not.
    const double t = -Dot(n, a) / Dot(n, b - a);
    return a + (b - a) * t;
}

int LinearViewClipCache::NewVert(const Vector& v) {
    const int i = verts.Append(v);
    // Projecting at once keeps pts in step with verts. Index 0 becomes handle -1, apart from the
    // owner's vertex 0; a failure returns -1 too, so only lost tells them apart.
    if (i < 0 || pts.Append(LinearViewShiftCache::Screen(v)) < 0) {
        lost = 1;
        return ~0;
    }
    return ~i;
}

void LinearViewClipCache::ClipDriver(const Face& face, Mint mesh, int d) {
    // A handle from a failed NewVert names no vertex.
    if (lost) return;
    // Past plane 3 the triangle is inside all four. Each plane makes at most two triangles of one,
    // so a facet yields no more than 16 pieces.
    if (d == 4) {
        if (faces.Append(face) < 0 || meshes.Append(mesh) < 0) lost = 1;
        return;
    }
    const Vector n = owner->planes[d];
    const int a = face.p, b = face.q, c = face.r;
    const bool ia = Dot(n, Vert(a)) > 0, ib = Dot(n, Vert(b)) > 0, ic = Dot(n, Vert(c)) > 0;
    // The cut point of an edge, always from the edge's first corner in the
    // winding a -> b -> c -> a.
    auto cut = [&](int x, int y) { return NewVert(ClipEdge(Vert(x), Vert(y), n)); };
    auto piece = [&](int p, int q, int r) { ClipDriver(Face{face.flags, p, q, r}, mesh, d + 1); };
    const int inside = (ia ? 1 : 0) | (ib ? 2 : 0) | (ic ? 4 : 0);
    switch (inside) {
        case 0:
            return;
        case 7:
            ClipDriver(face, mesh, d + 1);
            return;
        case 1: {
            const int ab = cut(a, b), ca = cut(c, a);
            piece(a, ab, ca);
            return;
        }
        case 2: {
            const int bc = cut(b, c), ab = cut(a, b);
            piece(ab, b, bc);
            return;
        }
        case 4: {
            const int ca = cut(c, a), bc = cut(b, c);
            piece(ca, bc, c);
            return;
        }
        // Corners a and b inside (1 + 2 = 3) leave the quad a, b, bc, ca, split along a-bc. The
        // pieces share the cut vertices and keep the facet's winding, on which the normal made in
        // AppendPieces depends.
        case 3: {
            const int ca = cut(c, a), bc = cut(b, c);
            piece(a, bc, ca);
            piece(a, b, bc);
            return;
        }
        case 5: {
            const int bc = cut(b, c), ab = cut(a, b);
            piece(ab, bc, c);
            piece(a, ab, c);
            return;
        }
        case 6: {
            const int ab = cut(a, b), ca = cut(c, a);
            piece(ab, b, ca);
            piece(ca, b, c);
            return;
        }
    }
}

int LinearViewClipCache::Merge() {
    if (faces.Count() == 0) return 1;
    LinearViewShiftCache& o = *owner;
    const int base = o.verts.Count();
    for (int i = 0; i < verts.Count(); i++)
        if (o.verts.Append(1, &verts[i]) < 0 || o.pts.Append(1, &pts[i]) < 0) return 0;
    return AppendPieces(0, faces.Count(), base, 0);
}

int LinearViewClipCache::MergeInFacetOrder(const std::vector<LinearViewClipCache*>& caches) {
    // No pieces anywhere merges nothing, as one cache without pieces does.
    struct At {
        int facet, cache, span;
    };
    std::vector<At> order;
    bool pieces = false;
    try {
        for (size_t c = 0; c < caches.size(); c++) {
            pieces = pieces || caches[c]->faces.Count() > 0;
            for (size_t s = 0; s < caches[c]->spans.size(); s++)
                order.push_back(At{caches[c]->spans[s].facet, int(c), int(s)});
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (!pieces) return 1;
    // Each facet is clipped once and has at most one span, so no entries tie and the unstable sort
    // is enough.
    std::sort(order.begin(), order.end(), [](const At& x, const At& y) { return x.facet < y.facet; });
    for (const At& at : order) {
        LinearViewClipCache& cc = *caches[size_t(at.cache)];
        const Span& s = cc.spans[size_t(at.span)];
        LinearViewShiftCache& o = *cc.owner;
        const int base = o.verts.Count();
        // A facet cut away completely still hands over its vertices, as in Merge, so the vertex
        // numbers agree too.
        for (int i = s.vert0; i < s.vert1; i++)
            if (o.verts.Append(1, &cc.verts[i]) < 0 || o.pts.Append(1, &cc.pts[i]) < 0) return 0;
        if (!cc.AppendPieces(s.face0, s.face1, base, s.vert0)) return 0;
    }
    return 1;
}

int LinearViewClipCache::AppendPieces(int face0, int face1, int base, int first) {
    LinearViewShiftCache& o = *owner;
    for (int i = face0; i < face1; i++) {
        Face f = faces[i];
        // With base 200 and first 10, handle -13 is cache vertex 12 and becomes 200 + 12 - 10 =
        // 202. Callers append the vertices first, as the corners are read from the owner next.
        for (int32_t* h : {&f.p, &f.q, &f.r})
            if (*h < 0) *h = base + ~*h - first;
        const Vector &A = o.verts[f.p], &B = o.verts[f.q], &C = o.verts[f.r];
        QuadBox box{1e30, 1e30, -1e30, -1e30};
        for (int k : {f.p, f.q, f.r}) {
            box.x0 = std::min(box.x0, o.pts[k].x);
            box.y0 = std::min(box.y0, o.pts[k].y);
            box.x1 = std::max(box.x1, o.pts[k].x);
            box.y1 = std::max(box.y1, o.pts[k].y);
        }
        if (o.faces.Append(f) < 0 || o.normals.Append(Normalized(Cross(B - A, C - A))) < 0 ||
            o.boxes.Append(box) < 0 || o.meshes.Append(meshes[i]) < 0)
            return 0;
    }
    return 1;
}
