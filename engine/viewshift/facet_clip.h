#pragma once
// The clipping pass of a LinearViewShiftCache: facets that cannot be seen
// are dropped, facets wholly inside the view stay, and every other facet is
// replaced by triangles cut against the four side planes of the view (plane
// normals point inwards; a point on a plane is outside). Each worker thread
// collects its pieces in a clip cache of its own; the pieces are merged into
// the owner afterwards on the calling thread, in the order of the facets
// they came from, so that the tables (and which of two coincident facets a
// ray meets first) are those of one thread whatever the pool.

#include <vector>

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
    // Appends a vertex; its handle ~index (lost set when memory ran out).
    int NewVert(const Vector& v);
    // Appends this cache's vertices and pieces to the owner; 0 when memory
    // ran out (the owner then holds part of them).
    int Merge();
    // Merges several caches as one cache filled facet by facet would: each
    // clipped facet's vertices and pieces in the order of the facets. 0 as
    // for Merge.
    static int MergeInFacetOrder(const std::vector<LinearViewClipCache*>& caches);
    // Appends pieces face0 .. face1 - 1, a handle h < 0 becoming vertex
    // base + ~h - first of the owner; 0 as for Merge.
    int AppendPieces(int face0, int face1, int base, int first);
    const Vector& Vert(int h) const { return h >= 0 ? owner->verts[h] : verts[~h]; }

    // What clipping one facet of the owner added: vertices vert0 .. vert1 - 1
    // and pieces face0 .. face1 - 1 (whose own vertices are those alone).
    struct Span {
        int facet, vert0, vert1, face0, face1;
    };

    LinearViewShiftCache* owner;
    // 1 once an append found no memory: the pieces are then incomplete and
    // nothing more is clipped into this cache.
    int lost = 0;
    std::vector<Span> spans;
    BigEasyTab<Vector> verts;
    BigEasyTab<PoinT> pts;
    BigEasyTab<Face> faces;
    BigEasyTab<Mint> meshes;
};
