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

// m < 0: a new mesh named name, scaled by scale, with the faces of data,
// attached to object. m >= 0: mesh m keeps its faces, name, scale and
// object. Either way the vertex, normal and texture-coordinate lists become
// those of data (each in one store operation) and the bounding box is
// recomputed. The mesh, or -1 when it could not be stored.
Mint StoreGridMesh(CvxI& app, Mint m, Pint object, const char* name, double scale, const GridMeshData& data);
