#pragma once
// MeshAccess: the typed facade over the meshes (node class 4). A data-less
// facet of CvxI.
//
// LATER: the mesh accessors, texture extraction and mesh selection belong to
// the meshes subsystem and are not built yet.

#include <atomic>

#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class CamView;

class MeshAccess {
public:
    // Solid-mesh drawing and picking of the full application; the library
    // build draws nothing and hits nothing (0.0).
    void DrawFraggleCSMesh(Mint m);
    double HitSolidMesh(Mint m, int flags, PoinT point, CamView* view);
    // LATER: recomputes the extracted textures of mesh m (all for -1) from the
    // solved shots, polling cancel; non-zero when it finished. Until texture
    // extraction is built nothing is computed and the result is 0.
    int ComputeTextures(Mint, std::atomic<int>*, volatile double*) { return 0; }
};
