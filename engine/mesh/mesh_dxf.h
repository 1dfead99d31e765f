#pragma once
// The DXF reader: "3DFACE" entities and polyface meshes ("VERTEX" entities)
// into one mesh, read whole before the mesh is touched. "3DFACE" corners at
// exactly the same position share a vertex; each polyface mesh numbers its
// own vertices from 1, after every vertex written before it.

#include <cstdio>
#include <string>
#include <vector>

#include "engine/mesh/mesh_import.h"

class DXFReader {
public:
    static constexpr int kBuckets = 1229;

    explicit DXFReader(FILE* f) : f_(f), heads_(kBuckets, -1) {}

    // The next pair: its group code, -1 at the end of the file.
    int Next();
    // Reads the whole file; the count of unrecognised group codes inside the
    // entities read.
    int Read();
    // The vertex at exactly that position among "3DFACE" corners, made when
    // missing.
    int FindVertex(const Vector& p);

    bool Failed() const { return failed_; }
    // Polyface faces naming a vertex their mesh does not hold: dropped.
    int DroppedFaces() const { return dropped_; }
    MeshGeometry& Geometry() { return g_; }

private:
    bool ReadLine(std::string& out);
    void VertexEntity(int& unrecognised);
    void FaceEntity(int& unrecognised);

    FILE* f_;
    int code_ = 0;
    std::string value_;
    std::vector<int> heads_, links_;
    MeshGeometry g_;
    int polyBase_ = 0;  // first vertex of the current polyface mesh
    int dropped_ = 0;
    bool failed_ = false;
};
