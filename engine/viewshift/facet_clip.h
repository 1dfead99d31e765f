#pragma once
// The clipping pass of a LinearViewShiftCache: facets that cannot be seen
// are dropped, facets wholly inside the view stay, and every other facet is
// replaced by triangles cut against the four side planes of the view (plane
// normals point inwards; a point on a plane is outside). Each worker thread
// collects its pieces in a clip cache of its own; the pieces are merged into
// the owner afterwards on the calling thread.

#include "engine/viewshift/big_easy_tab.h"
#include "engine/viewshift/view_cache.h"

class LinearViewClipCache {
public:
    explicit LinearViewClipCache(LinearViewShiftCache* o) : owner(o) {}

    // Clips the triangle against planes plane .. 3 and files the pieces. A
    // corner h >= 0 names the owner's vertex h, h < 0 this cache's vertex ~h.
    void ClipDriver(const Face& face, Mint mesh, int plane);
    // Where the segment a-b meets the plane of normal n through the camera.
    static Vector ClipEdge(const Vector& a, const Vector& b, const Vector& n);
    // Appends a vertex; its handle ~index.
    int NewVert(const Vector& v);
    // Appends this cache's vertices and pieces to the owner.
    void Merge();
    const Vector& Vert(int h) const { return h >= 0 ? owner->verts[h] : verts[~h]; }

    LinearViewShiftCache* owner;
    BigEasyTab<Vector> verts;
    BigEasyTab<PoinT> pts;
    BigEasyTab<Face> faces;
    BigEasyTab<Mint> meshes;
};
