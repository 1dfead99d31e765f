#pragma once
// The edge-side test of the ray casts over mesh faces. The mesh's vertex and
// face lists are read through MeshAccess (mesh_access.h).

#include "engine/mesh/mesh_access.h"
#include "engine/platform/transform.h"

// Whether h lies strictly on the same side of the line through p2 and p1 as
// ref, in the plane with normal n; a point on the line is on neither side.
int SameSide(const Vector& p1, const Vector& p2, const Vector& n, const Vector& ref, const Vector& h);

// Component by component: scales applied per axis.
inline Vector Mul(const Vector& a, const Vector& b) { return Vector(a.x * b.x, a.y * b.y, a.z * b.z); }
