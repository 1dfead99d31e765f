#pragma once
// Nearest hit of a ray on a mesh's faces: the plain test of every face, and
// MeshRayTree, a bounding-volume hierarchy over one set of positions that
// gives the same answer bit for bit while testing only the faces near the ray.

#include <cstdint>
#include <vector>

#include "engine/mesh/mesh_geometry.h"
#include "engine/platform/transform.h"

// The nearest hit: t along the ray (in units of the direction's length), the
// face's unit normal in the positions' space, and the face; face -1 for none.
struct MeshRayHit {
    Vector normal;
    double t = 1e10;
    int face = -1;
};

// Whether (t, face) beats the current hit: a smaller t, or on an exact tie
// the lower face, so the answer does not depend on the order faces are seen.
inline bool RayHitBeats(double t, int face, double curT, int curFace) {
    if (face < 0) return false;
    if (curFace < 0) return true;
    return t < curT || (t == curT && face < curFace);
}

// The test of one face with unit normal n: t >= 0 (t = 0 counts), below
// limit, and the point strictly inside the triangle (an edge or a vertex
// misses); both sides hit. False when the face is missed.
inline bool RayMeetsFace(const Vector& p0, const Vector& p1, const Vector& p2, const Vector& n,
                         const Vector& origin, const Vector& dir, double limit, double& t) {
    const double den = Dot(n, dir);
    if (den == 0) return false;
    t = Dot(p0 - origin, n) / den;
    if (!(t >= 0) || !(t < limit)) return false;
    const Vector h = origin + t * dir;
    return SameSide(p1, p0, n, p2, h) && SameSide(p2, p0, n, p1, h) && SameSide(p2, p1, n, p0, h);
}

// The reference: every face of first .. first+count-1 in order, faces with a
// corner outside 0 .. nv-1 skipped; hits from t = 1e10 down.
MeshRayHit TraceEveryFace(const Vector* pos, int nv, const Face* faces, int first, int count,
                          const Vector& origin, const Vector& dir);

class MeshRayTree {
public:
    // Builds over the faces on these positions (both copied). False, and an
    // empty tree, when a position is not finite: the caller then tests every face.
    bool Build(const Vector* pos, int nv, const Face* faces, int nf);
    // Whether positions and face corners are those the tree was built on.
    bool BuiltOn(const Vector* pos, int nv, const Face* faces, int nf) const;
    // The nearest hit, the same as TraceEveryFace over all faces; the ray must
    // be finite and no component of the direction above a quarter of the
    // largest double (false otherwise, and nothing is traced).
    bool Trace(const Vector& origin, const Vector& dir, MeshRayHit& hit) const;
    bool Empty() const { return nodes_.empty(); }
    int Nodes() const { return int(nodes_.size()); }

    // The store's write serial the tree was last found current at.
    uint64_t serial = 0;
    int builds = 0;  // Build calls so far

private:
    // Boxes in single precision rounded outwards; an inner node's children
    // are at left and left + 1, a leaf's faces at first .. first+count-1 of
    // the leaf order.
    struct Node {
        float lo[3], hi[3];
        int32_t first;  // leaf: first face in leaf order; inner: left child
        int32_t count;  // faces of a leaf, 0 for an inner node
    };
    // One face in leaf order, with the normal the test uses.
    struct Tri {
        Vector p0, p1, p2, n;
    };

    std::vector<Node> nodes_;
    std::vector<Tri> tris_;
    std::vector<int32_t> triFace_;
    std::vector<Vector> pos_;
    std::vector<int32_t> corners_;  // three a face
    double extent_ = 0;             // largest coordinate magnitude of the positions
    bool usable_ = false;           // built, on finite positions within the boxes' range
};
