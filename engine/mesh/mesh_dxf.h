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
    explicit DXFReader(FILE* f, ImportProgress* progress = nullptr) : f_(f), progress_(progress) {}

    // The next pair: its group code, -1 at the end of the file (or once the
    // import is to stop).
    int Next();
    // Reads the whole file; the count of "3DFACE" and "VERTEX" entities it
    // could not read (a coordinate or a vertex number missing).
    int Read();
    // The vertex at exactly that position among "3DFACE" corners, made when
    // missing.
    int FindVertex(const Vector& p);

    bool Failed() const { return failed_; }
    // The file ended inside an entity or halfway through a pair.
    bool Cut() const { return cut_; }
    // A coordinate that is not finite or beyond float range.
    bool NonFinite() const { return nonFinite_; }
    bool Stopped() const { return stopped_; }
    // Polyface faces naming a vertex their mesh does not hold: dropped.
    int DroppedFaces() const { return dropped_; }
    MeshGeometry& Geometry() { return g_; }

private:
    bool ReadLine(std::string& out);
    double Number();
    void VertexEntity(int& unread);
    void FaceEntity(int& unread);
    // The header of a POLYLINE, up to its first vertex; the mesh it starts.
    void PolylineHeader();
    // The quads of a polygon mesh whose vertices are all read.
    void FinishPolygonMesh();

    FILE* f_;
    ImportProgress* progress_;
    int code_ = 0;
    std::string value_;
    IndexHash corners_;  // "3DFACE" vertices by position
    MeshGeometry g_;
    int polyBase_ = 0;  // first vertex of the current polyface mesh
    // The rows and columns of the current polygon mesh (0 when none), and
    // whether it closes across its rows and across its columns.
    int64_t gridM_ = 0, gridN_ = 0;
    bool closedM_ = false, closedN_ = false;
    int dropped_ = 0;
    bool failed_ = false, cut_ = false, nonFinite_ = false, stopped_ = false;
};
