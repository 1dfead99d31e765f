#pragma once
// MeshAccess: the typed facade over the meshes (node class 4). A data-less
// facet of CvxI.
//
// LATER: the mesh accessors, texture extraction and mesh selection belong to
// the meshes subsystem and are not built yet.

class MeshAccess {};
