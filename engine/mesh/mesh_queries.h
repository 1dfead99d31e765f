#pragma once
// Geometric questions asked of one mesh: rays, normals, the closest point,
// soft selection and the selection centre (members of MeshAccess).

#include "engine/mesh/mesh_access.h"
#include "engine/mesh/mesh_geometry.h"
#include "engine/platform/transform.h"

// The closest point of a mesh, its weights over the face's three vertices
// (summing to 1) and the face; face -1 when no face came within the limit.
struct ClosestInfo {
    Vector point;
    Vector mix;
    int face = -1;
};

// The unit normal of the triangle p0 p1 p2, (p1 - p0) x (p2 - p0); zero for a
// degenerate triangle.
Vector FaceNormal(const Vector& p0, const Vector& p1, const Vector& p2);
