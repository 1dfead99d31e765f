#pragma once
// Edge subdivision: one worker per call splits the faces whose corners are
// marked (selected when the worker was built), sharing one new vertex per
// split edge through a sorted edge table.

#include <cstdint>
#include <vector>

#include "engine/mesh/mesh_access.h"

class SDEWorker {
public:
    SDEWorker(MeshAccess& facet, Mint m);

    // The vertex on edge a-b, made at its midpoint when missing.
    int AddVtx(int a, int b);
    // Splits face j (corners f) by which of its corners are marked.
    void Process(int j, const Face& f);

    int VertexCount() const { return nVerts_; }
    int FaceCount() const { return nFaces_; }

private:
    struct Edge {
        int32_t lo, hi, vtx;
    };
    bool Marked(int v) const { return v >= 0 && v < int(mark_.size()) && mark_[size_t(v)]; }
    void AppendFace(const Face& f);

    MeshAccess& facet_;
    Mint m_;
    int nVerts_, nFaces_;
    std::vector<uint8_t> mark_;
    // Sorted by (lo, hi); capacity grows as the table's own rule says.
    std::vector<Edge> edges_;
    bool normals_, texCoords_, colours_;
};
