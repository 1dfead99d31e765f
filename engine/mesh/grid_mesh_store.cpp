#include "engine/mesh/grid_mesh_store.h"

Mint StoreGridMesh(CvxI&, Mint, Pint, const char*, double, const GridMeshData&) { return -1; }
