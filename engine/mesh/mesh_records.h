#pragma once
// The link records a mesh keeps (attributes 44 and 51) and the attribute
// numbers that other items' upkeep reads and writes. The operations on the
// record are members of MeshAccess (mesh_access.h).

#include <cstdint>

#include "engine/mesh/mesh_access.h"

// Mesh attributes (node class 4) that other items' upkeep reads and writes.
enum MeshAttr : int {
    kMeshObject = kMeshAttrObject,             // owning object, -1 for a world mesh
    kMeshTextureObject = kMeshAttrTextureObj,  // object whose camera the texture comes from, -1 none
    kMeshTextureFrame = kMeshAttrTextureFrame,
    kMeshTextureCreate = kMeshAttrTexCreate,  // non-zero: the texture is made by extraction
    kMeshTextureShot = kMeshAttrTexShot,
    kMeshLinks = kMeshAttrLinks,        // vertex-tracker links (VertexTrackerLink)
    kMeshTriLinks = kMeshAttrTriLinks,  // triple links (TripleLink)
    kMeshID = kMeshAttrID,
    kMeshLock = kMeshAttrLock,
};

// Scene attributes of the mesh facade.
enum : int {
    kMeshSceneEdit = kMeshSceneEditMesh,
    kMeshSceneSelected = kMeshSceneSelection,  // ascending mesh indices
    kMeshSceneTextureDefaults = kMeshSceneTexDefaults,
};

// One single link: store type 29, 12 bytes; default element all -1.
struct VertexTrackerLink {
    int32_t shot;
    int32_t vertex;
    int32_t tracker;
};
static_assert(sizeof(VertexTrackerLink) == 12, "single links are 12-byte store elements");

// A tracker tied to a point of a triangle: store type 31, 32 bytes.
struct TripleLink {
    int32_t tracker;
    int32_t shot;
    int32_t v[3];
    float w[3];
};
static_assert(sizeof(TripleLink) == 32, "triple links are 32-byte store elements");
