#pragma once
// The working form of one hierarchy-tracking object for one operation: a tree
// that mirrors the objects' hierarchy links. This holds the fields that mesh
// deformation works from; the tree builder and the per-frame solver fill them.

#include <vector>

#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class CvxI;

// Weighted moved positions of mesh vertices, one entry per vertex, ascending.
class BoneVtxList {
public:
    struct Entry {
        double x, y, z;  // sum of weighted moved positions
        double w;        // sum of the weights
        int vertex;
    };

    int Count() const { return int(entries_.size()); }
    const Entry& operator[](int i) const { return entries_[size_t(i)]; }
    void Add(const Entry& e) { entries_.push_back(e); }
    void Clear() { entries_.clear(); }
    // Merge of a and b; a vertex in both sums its positions and weights.
    void Accumulate(BoneVtxList& a, BoneVtxList& b);
    // Merge in which the children's weights come first: own fills the share
    // the children leave, up to a total weight of 1.
    void LimitedAccumulate(BoneVtxList& own, BoneVtxList& children);

private:
    std::vector<Entry> entries_;
};

class ArbElement {
public:
    // Stores the links only; the tree builder reads the object's settings.
    ArbElement(CvxI* engine, Pint object, ArbElement* parent);
    ~ArbElement();
    ArbElement(const ArbElement&) = delete;
    ArbElement& operator=(const ArbElement&) = delete;

    // Takes ownership of child.
    void AddChild(ArbElement* child) { children.push_back(child); }

    // ---- Deformation (the vertex count bounds every listed index) ----
    void BoneChanges(const Vector* verts, int count, const Transform& rest, BoneVtxList& out);
    void BoneChanges(const FVectoR* verts, int count, const Transform& rest, BoneVtxList& out);
    void ApplyBones(Vector* verts, int count);
    void ApplyBones(FVectoR* verts, int count);
    void OverlappingChanges(const Vector* rest, Vector* out, int count, const Transform& restTransform);
    void OverlappingChanges(const FVectoR* rest, FVectoR* out, int count, const Transform& restTransform);
    void ApplyOverlapping(Vector* verts, int count);
    void ApplyOverlapping(FVectoR* verts, int count);
    // Flag bit 2 skips this element's own vertices, not its children's.
    void ApplyDeformation(int flags, Vector* verts, int count);
    void ApplyDeformation(int flags, FVectoR* verts, int count);
    int HasDeformation() const;
    void FlushGMC();

    // Whether child works on this element's mesh as a bone.
    bool SharesMesh(const ArbElement* child) const { return child->mesh == mesh; }
    // This element's vertex index list and its weights (null when they are not
    // used: absent, or of another length than the index list).
    int VertexList(const int** indices, const float** weights) const;
    bool StampedWithMesh() const;

    CvxI* engine;
    Pint object;
    Mint mesh = -1;
    int affectsParent = 0;
    int spinny = 0;
    int sharesParentMesh = 0;
    int deformationMode = 0;
    ArbElement* parent;
    std::vector<ArbElement*> children;  // owned
    Vector meshScale{1, 1, 1};
    Transform meshTransform{1.0};
    Transform pivot{1.0};
    Transform S{1.0};  // state transform
    Transform N{1.0};  // local frame as posed, into mesh coordinates
    Transform W{1.0};  // local frame to world
};
