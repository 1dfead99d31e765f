// A digest of a mesh's stored geometry, for tests that check a mesh came
// through an import, a refill or a failure unchanged.

#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/mesh/mesh_access.h"
#include "engine/scenedb/cvxi.h"

namespace corvex::test {

// FNV-1a over every geometry list of the mesh, in a fixed order.
inline uint64_t MeshGeometryDigest(CvxI& app, Mint m) {
    uint64_t h = 1469598103934665603ull;
    for (int attr : {kMeshAttrVertices, kMeshAttrFaces, kMeshAttrNormals, kMeshAttrTexCoords,
                     kMeshAttrVertexColors, kMeshAttrOrigVtx, kMeshAttrOrigNorm, kMeshAttrOrigTex}) {
        NodeHdr* node = app.GetTree(kClassMesh, m, attr);
        ListHdr* list = node ? node->AsList() : nullptr;
        const size_t n = list ? size_t(list->count) * size_t(list->len) : 0;
        for (size_t i = 0; i < n; i++) h = (h ^ uint8_t(list->items[i])) * 1099511628211ull;
        h = (h ^ n) * 1099511628211ull;
    }
    return h;
}

}  // namespace corvex::test
