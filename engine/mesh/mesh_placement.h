#pragma once
// The placement members of MeshAccess (mesh_access.h) live in
// mesh_placement.cpp; the ray and normal queries are in mesh_queries.h.

#include "engine/mesh/mesh_queries.h"
