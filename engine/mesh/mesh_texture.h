#pragma once
// What the record upgrades need of the mesh texture settings.
//
// LATER: the mesh subsystem sets the texture's garbage mask and tilt limit
// and tells whether the engine creates the texture file. Until the texture
// settings are built nothing is written: the calls answer 0. (The texture
// reset itself is MeshAccess::ResetMeshTexture.)

#include "engine/scene/handles.h"

class CvxI;

int SetMeshTextureGarbageMask(CvxI& app, Mint m, int v);
int SetMeshTextureTiltLimit(CvxI& app, Mint m, double v);
int GetMeshTextureCreate(const CvxI& app, Mint m);
