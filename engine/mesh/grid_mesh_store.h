#pragma once
// Storing a generated grid mesh (vertices, normals, texture coordinates and
// faces) as a mesh of the scene attached to an object.

#include <vector>

#include "engine/mesh/primitives.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class CvxI;

struct GridMeshData {
    std::vector<Vector> vertices, normals;
    std::vector<PoinT> texCoords;
    std::vector<MeshFace> faces;
};

// LATER: creates a mesh named name on object with the given scale and
// faces and stores its vertex tables, or (m >= 0) rewrites the vertex
// tables of mesh m keeping its faces, then recomputes its bounding box
// (MeshAccess::NewMesh, SetMeshObject, CalcMeshBoundBox). Until the mesh
// facade can write geometry it stores nothing and returns -1.
Mint StoreGridMesh(CvxI& app, Mint m, Pint object, const char* name, double scale, const GridMeshData& data);
