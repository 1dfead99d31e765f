#pragma once
// What every mesh-file reader shares: the geometry read whole into memory
// before any mesh is touched, the set-up of the target mesh, and the store
// of each list in one operation.

#include <vector>

#include "engine/mesh/primitives.h"
#include "engine/platform/geometry_kernels.h"
#include "engine/scene/handles.h"

class CvxI;

struct MeshGeometry {
    std::vector<Vector> vertices;
    std::vector<MeshFace> faces;
    std::vector<Vector> normals;
    std::vector<PoinT> texCoords;
    std::vector<int> colors;
    std::vector<int> origVertex;
    std::vector<int> origNormal;
    std::vector<int> origTex;
};

// The default elements of the lists a reader writes; they answer reads past
// the end of a list.
struct MeshListDefaults {
    Vector normal{1, 0, 0};
    int color = 0;
    int original = 0;
};

// Target of an import: *mesh when mesh is non-null and names a mesh (its
// geometry cleared), else a new mesh named after the file, type "Custom",
// under the active object (none when that is a camera). Either way the file
// is recorded on it and it becomes the single selection. -1 when *mesh names
// no mesh or the store refused a new one.
Mint PrepareImportMesh(CvxI& app, const char* path, const Mint* mesh);

// Stores every non-empty list of geometry in mesh m (one store operation per
// list), then its box and texture range. 0 when a list could not be made.
int StoreMeshGeometry(CvxI& app, Mint m, const MeshGeometry& g, const MeshListDefaults& d);
