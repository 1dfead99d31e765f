// Bones and deformation: mesh vertices moved by the poses of an element tree.

#include <algorithm>
#include <cstdint>

#include "engine/hierarchy/arb_attrs.h"
#include "engine/hierarchy/arb_element.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/node.h"

// ---- BoneVtxList ----

void BoneVtxList::Accumulate(BoneVtxList& a, BoneVtxList& b) {
    // Merges two lists sorted by vertex, adding positions and weights where both have the same
    // vertex, and empties the sources. Callers pass this list as a, or as an already emptied b.
    // With b empty the entries are simply taken over, and nothing moves when a is this list.
    if (b.entries_.empty()) {
        if (&a != this) entries_.swap(a.entries_), a.entries_.clear();
        return;
    }
    if (a.entries_.empty()) {
        entries_.swap(b.entries_);
        b.entries_.clear();
        if (&a != this) a.entries_.clear();
        return;
    }
    std::vector<Entry> out;
    out.reserve(a.entries_.size() + b.entries_.size());
    size_t i = 0, j = 0;
    // A two-pointer merge: the smaller vertex goes out first, so the result is ascending too,
    // which later merges rely on.
    while (i < a.entries_.size() || j < b.entries_.size()) {
        if (j == b.entries_.size() ||
            (i < a.entries_.size() && a.entries_[i].vertex < b.entries_[j].vertex)) {
            out.push_back(a.entries_[i++]);
        } else if (i == a.entries_.size() || b.entries_[j].vertex < a.entries_[i].vertex) {
            out.push_back(b.entries_[j++]);
        } else {
            // Weights are summed without a limit, so siblings that share a vertex can exceed 1;
            // BlendInto scales that back.
            Entry e = a.entries_[i++];
            const Entry& f = b.entries_[j++];
            e.x += f.x;
            e.y += f.y;
            e.z += f.z;
            e.w += f.w;
            out.push_back(e);
        }
    }
    // The sources are cleared before the swap because a or b may be this list, whose new content
    // would otherwise be lost.
    a.entries_.clear();
    b.entries_.clear();
    entries_.swap(out);
}

void BoneVtxList::LimitedAccumulate(BoneVtxList& own, BoneVtxList& kids) {
    // Same merge, but the children take precedence: an element's own share fills just the weight
    // they leave free.
    std::vector<Entry> out;
    out.reserve(own.entries_.size() + kids.entries_.size());
    size_t i = 0, j = 0;
    const auto& a = own.entries_;
    const auto& b = kids.entries_;
    while (i < a.size() || j < b.size()) {
        if (j == b.size() || (i < a.size() && a[i].vertex < b[j].vertex)) {
            out.push_back(a[i++]);
        } else if (i == a.size() || b[j].vertex < a[i].vertex) {
            out.push_back(b[j++]);
        } else {
            const Entry& o = a[i++];
            Entry c = b[j++];
            if (c.w >= 1) {
                // A deeper bone carries the vertex fully.
            } else if (o.w + c.w >= 1) {
                // Scales the own share to the free remainder. With 0.75 from the children and 0.5
                // of its own, s is 0.5, so 0.25 is added and the total is 1. The divisor cannot be
                // zero here, as the children's weight is below 1 while the sum reaches 1.
                const double s = (1 - c.w) / o.w;
                c.x += o.x * s;
                c.y += o.y * s;
                c.z += o.z * s;
                c.w = 1;
            } else {
                c.x += o.x;
                c.y += o.y;
                c.z += o.z;
                c.w += o.w;
            }
            out.push_back(c);
        }
    }
    own.entries_.clear();
    kids.entries_.clear();
    entries_.swap(out);
}

// ---- Per-element vertex data ----

int ArbElement::VertexList(const int** indices, const float** weights) const {
    *indices = nullptr;
    *weights = nullptr;
    // Returns zero with both pointers null when there is no usable list.
    if (!engine || object < 0) return 0;
    const int n = engine->NObjArbVertIdxs(object);
    if (n <= 0) return 0;
    *indices = static_cast<const int*>(
        engine->GetQuickListPtr(kTypeInt, sizeof(int32_t), kClassObject, object, kArbVertIdxs, 0));
    if (!*indices) return 0;
    // Weights count only if there is one for each index. Otherwise the pointer stays null, and
    // callers treat that as full weight.
    if (engine->NObjArbWeights(object) == n)
        *weights = static_cast<const float*>(
            engine->GetQuickListPtr(kTypeFloat, sizeof(float), kClassObject, object, kArbWeights, 0));
    return n;
}

bool ArbElement::StampedWithMesh() const {
    return engine && object >= 0 && engine->IsObjArbMeshStamp(object, mesh);
}

int ArbElement::HasDeformation() const {
    if (mesh < 0) return 0;
    // Either end of a shared mesh counts: an element on its parent's mesh, or one whose child uses
    // its mesh.
    if (sharesParentMesh) return 1;
    for (const ArbElement* c : children)
        if (c->sharesParentMesh) return 1;
    return 0;
}

void ArbElement::FlushGMC() {
    // Flushes for elements on a shared mesh, but the walk goes down to every child either way.
    if (sharesParentMesh && engine && mesh >= 0) engine->FlushGMC(mesh);
    for (ArbElement* c : children) c->FlushGMC();
}

// ---- Double and float forms share one body ----

namespace {

// These overloads let the templates compute in double for both vertex types and round to float
// just when storing.
inline Vector Widen(const Vector& v) { return v; }
inline Vector Widen(const FVectoR& v) { return Vector(v.x, v.y, v.z); }
inline void Store(Vector& dst, const Vector& v) { dst = v; }
inline void Store(FVectoR& dst, const Vector& v) { dst = FVectoR(float(v.x), float(v.y), float(v.z)); }

Transform MinusIdentity(Transform m) {
    // With M - I, a position multiplied by the result gives its displacement, which can be scaled
    // by a weight.
    m.AddDiag(Vector(-1, -1, -1));
    return m;
}

template <class V>
void BoneChangesT(ArbElement& b, const V* verts, int count, const Transform& rest, BoneVtxList& out) {
    // Works from the leaves upwards: the children's contributions are gathered first, then
    // combined with this element's own. The vertices are only read here.
    BoneVtxList kids, part;
    for (ArbElement* c : b.children) {
        if (!b.SharesMesh(c)) continue;
        // rest maps an element's own frame to mesh coordinates in the rest pose, so a child's
        // pivot is applied in front of it.
        c->BoneChanges(verts, count, c->pivot * rest, part);
        kids.Accumulate(kids, part);
    }
    // An index list made for another mesh state cannot be applied, so the element adds nothing
    // itself but still passes on its children's result.
    if (!b.StampedWithMesh()) {
        out.Clear();
        out.Accumulate(kids, out);
        return;
    }
    // Positions are row vectors, so the leftmost factor acts first: rest.Inv() brings a mesh
    // vertex into the element's rest frame before b.N is applied.
    const Transform m = rest.Inv() * b.N;
    const int* idx;
    const float* wts;
    const int n = b.VertexList(&idx, &wts);
    BoneVtxList own;
    int last = -1;
    for (int k = 0; k < n; k++) {
        const int v = idx[k];
        // The list is kept ascending; anything else is damaged data.
        if (v < 0 || v >= count || v <= last) continue;
        last = v;
        const Vector p = Widen(verts[v]) * m;
        const double w = wts ? double(wts[k]) : 1.0;
        // The position is stored already multiplied by its weight, so that merging is plain
        // addition.
        own.Add({w * p.x, w * p.y, w * p.z, w, v});
    }
    out.LimitedAccumulate(own, kids);
}

template <class V>
void BlendInto(V& v, const BoneVtxList::Entry& e);

template <>
void BlendInto(Vector& v, const BoneVtxList::Entry& e) {
    // s is a weighted sum. A total of 1 replaces the vertex and a larger one is divided out. Below
    // 1 the old position fills the rest: at 0.25 the result is s plus 0.75 of the old position.
    const Vector s(e.x, e.y, e.z);
    if (e.w == 1)
        v = s;
    else if (e.w > 1)
        v = s * (1 / e.w);
    else
        v = s + v * (1 - e.w);
}

template <>
void BlendInto(FVectoR& v, const BoneVtxList::Entry& e) {
    if (e.w == 1) {
        Store(v, Vector(e.x, e.y, e.z));
    } else if (e.w > 1) {
        Store(v, Vector(e.x, e.y, e.z) * (1 / e.w));
    } else {
        const float r = 1 - float(e.w);
        v = FVectoR(float(e.x) + r * v.x, float(e.y) + r * v.y, float(e.z) + r * v.z);
    }
}

template <class V>
void ApplyBonesT(ArbElement& e, V* verts, int count) {
    // The element's own vertex list plays no part here; the motion comes from children on the same
    // mesh.
    BoneVtxList acc, part;
    const Transform toMesh = e.meshTransform.Inv();
    for (ArbElement* c : e.children) {
        if (!e.SharesMesh(c)) continue;
        c->BoneChanges(verts, count, c->pivot * toMesh, part);
        acc.Accumulate(acc, part);
    }
    // Vertices are written after every child has been evaluated, because BoneChanges reads the
    // same array and needs the unmoved positions.
    for (int i = 0; i < acc.Count(); i++) BlendInto(verts[acc[i].vertex], acc[i]);
}

template <class V>
void OverlappingChangesT(ArbElement& b, const V* rest, V* out, int count, const Transform& r) {
    for (ArbElement* c : b.children)
        if (b.SharesMesh(c)) c->OverlappingChanges(rest, out, count, c->pivot * r);
    if (!b.StampedWithMesh()) return;
    // p D = p M - p: the displacement of a rest position.
    const Transform d = MinusIdentity(r.Inv() * b.N);
    const int* idx;
    const float* wts;
    const int n = b.VertexList(&idx, &wts);
    // Unlike the bone merge, displacements just add up, with no limit on the total weight. Two
    // bones of weight 1 on one vertex contribute both displacements in full.
    for (int k = 0; k < n; k++) {
        const int v = idx[k];
        if (v < 0 || v >= count) continue;
        const double w = wts ? double(wts[k]) : 1.0;
        Store(out[v], Widen(out[v]) + (Widen(rest[v]) * d) * w);
    }
}

template <class V>
void ApplyOverlappingT(ArbElement& e, V* verts, int count) {
    if (count <= 0) return;
    // The copy keeps the rest positions, since verts is changed while later children still need
    // them.
    const std::vector<V> rest(verts, verts + count);
    const Transform toMesh = e.meshTransform.Inv();
    for (ArbElement* c : e.children)
        if (e.SharesMesh(c)) c->OverlappingChanges(rest.data(), verts, count, c->pivot * toMesh);
}

template <class V>
void ApplyDeformationT(ArbElement& b, int flags, V* verts, int count) {
    const int* idx;
    const float* wts;
    const int n = b.VertexList(&idx, &wts);
    // Bit 2 of flags leaves out this element's own motion. It is cleared for the children, so it
    // affects just the element where the call starts.
    if (n > 0 && !(flags & 2) && b.StampedWithMesh()) {
        // The state motion in the element's current frame, in mesh coordinates.
        const Transform m = b.N.Inv() * b.S * b.N;
        const Transform d = MinusIdentity(m);
        for (int k = 0; k < n; k++) {
            const int v = idx[k];
            if (v < 0 || v >= count) continue;
            // Changes are made in place, so a child further down starts from positions its parent
            // has already moved. A weight of 0.5 takes the vertex half of the way to p * m.
            const Vector p = Widen(verts[v]);
            if (wts)
                Store(verts[v], p + (p * d) * double(wts[k]));
            else
                Store(verts[v], p * m);
        }
    }
    for (ArbElement* c : b.children)
        if (b.SharesMesh(c)) c->ApplyDeformation(flags & ~2, verts, count);
}

}  // namespace

void ArbElement::BoneChanges(const Vector* v, int count, const Transform& rest, BoneVtxList& out) {
    BoneChangesT(*this, v, count, rest, out);
}
void ArbElement::BoneChanges(const FVectoR* v, int count, const Transform& rest, BoneVtxList& out) {
    BoneChangesT(*this, v, count, rest, out);
}
void ArbElement::ApplyBones(Vector* v, int count) { ApplyBonesT(*this, v, count); }
void ArbElement::ApplyBones(FVectoR* v, int count) { ApplyBonesT(*this, v, count); }
void ArbElement::OverlappingChanges(const Vector* rest, Vector* out, int count, const Transform& r) {
    OverlappingChangesT(*this, rest, out, count, r);
}
void ArbElement::OverlappingChanges(const FVectoR* rest, FVectoR* out, int count, const Transform& r) {
    OverlappingChangesT(*this, rest, out, count, r);
}
void ArbElement::ApplyOverlapping(Vector* v, int count) { ApplyOverlappingT(*this, v, count); }
void ArbElement::ApplyOverlapping(FVectoR* v, int count) { ApplyOverlappingT(*this, v, count); }
void ArbElement::ApplyDeformation(int flags, Vector* v, int count) {
    ApplyDeformationT(*this, flags, v, count);
}
void ArbElement::ApplyDeformation(int flags, FVectoR* v, int count) {
    ApplyDeformationT(*this, flags, v, count);
}
