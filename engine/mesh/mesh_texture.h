#pragma once
// What the record upgrades need of the mesh texture settings.
//
// LATER: the mesh subsystem resets a mesh's texture-extraction settings
// (ResetMeshTexture with its flags), sets the texture's garbage mask and tilt
// limit, and tells whether the engine creates the texture file. Until it
// exists nothing is written: the calls answer 0.

#include "engine/scene/handles.h"

class CvxI;

int ResetMeshTexture(CvxI& app, Mint m, int flags);
int SetMeshTextureGarbageMask(CvxI& app, Mint m, int v);
int SetMeshTextureTiltLimit(CvxI& app, Mint m, double v);
int GetMeshTextureCreate(const CvxI& app, Mint m);
