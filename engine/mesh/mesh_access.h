#pragma once
// MeshAccess: the typed facade over the meshes (node class 4). A data-less
// facet of CvxI.
//
// LATER: the mesh accessors, texture extraction and mesh selection belong to
// the meshes subsystem and are not built yet.

#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class CamView;

class MeshAccess {
public:
    // Solid-mesh drawing and picking of the full application; the library
    // build draws nothing and hits nothing (0.0).
    void DrawFraggleCSMesh(Mint m);
    double HitSolidMesh(Mint m, int flags, PoinT point, CamView* view);
};
