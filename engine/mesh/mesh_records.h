#pragma once
// The mesh-record operations that the scene operations need before the mesh
// subsystem exists: deleting a mesh, moving it to another object, dropping
// the vertex-tracker links of a deleted shot, and the scene-wide texture
// defaults.
//
// LATER: these become members of MeshAccess (KillMesh, SetMeshObject,
// DeleteMeshLinks, ResetMeshTextureSceneDefaults) when the mesh subsystem
// builds its facade.

#include <cstdint>

#include "engine/scene/handles.h"

class CvxI;

// Mesh attributes (node class 4) that other items' upkeep reads and writes.
enum MeshAttr : int {
    kMeshObject = 1,          // owning object, -1 for a world mesh
    kMeshTextureObject = 21,  // object whose camera the texture comes from, -1 none
    kMeshTextureFrame = 22,
    kMeshTextureCreate = 29,  // non-zero: the texture is made by extraction
    kMeshTextureShot = 40,
    kMeshLinks = 44,     // vertex-tracker links (VertexTrackerLink)
    kMeshTriLinks = 51,  // triple links (TripleLink)
    kMeshID = 53,
    kMeshLock = 61,
};

// Scene attributes of the mesh facade.
enum : int {
    kMeshSceneEdit = 12,
    kMeshSceneSelected = 63,  // ascending mesh indices
    kMeshSceneTextureDefaults = 65,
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

int NMesh(const CvxI& app);
Pint GetMeshObject(const CvxI& app, Mint m);
// Moves the mesh from its object's mesh list to obj's (none for -1) and
// stores obj; a locked mesh changes nothing and the lock is reported.
void SetMeshObject(CvxI& app, Mint m, Pint obj);
// Unlocks and detaches the mesh, deletes its record (later meshes move down
// one) and keeps the edit mesh and the mesh selection pointing at the same
// meshes (a deleted one drops out).
void KillMesh(CvxI& app, Mint m);
// Deletes every single and triple link of the shot in mesh m, or in every
// mesh when m < 0, and lowers the shot of every later link by one, as the
// shot itself is about to go.
void DeleteMeshLinks(CvxI& app, ShInt shot, Mint m);
// Scene attribute 65 = (0, 1, 1).
void ResetMeshTextureSceneDefaults(CvxI& app);
