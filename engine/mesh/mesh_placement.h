#pragma once
// The ray and normal queries of a mesh that the scene operations and the
// tracker tools use.
//
// LATER: these belong with MeshAccess once the mesh links and queries are
// built: the distance along a ray to the nearest hit of a mesh (negative when
// there is none) and the surface normal of a facet. Until then no ray hits a
// mesh and no facet has a normal.

#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class CvxI;

// Distance along the ray to the nearest hit; negative when there is none.
double MeshIntersect(CvxI& app, Mint m, int frame, Pint o, const Vector& origin, const Vector& dir,
                     Vector* hit, int* facet);
Vector MeshNormal(CvxI& app, Mint m, int facet, int frame, const Vector& point, Vector* out);
