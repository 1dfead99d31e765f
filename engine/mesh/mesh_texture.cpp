#include "engine/mesh/mesh_texture.h"

int SetMeshTextureGarbageMask(CvxI&, Mint, int) { return 0; }
int SetMeshTextureTiltLimit(CvxI&, Mint, double) { return 0; }
int GetMeshTextureCreate(const CvxI&, Mint) { return 0; }
