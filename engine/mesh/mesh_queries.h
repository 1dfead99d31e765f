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

// One shown face edge of MeshAccess::OutlineLines: the face's unit normal
// (negated when the face runs along the edge from the higher to the lower
// number) and the edge's lower and higher vertex numbers.
struct OutlineSeg {
    float n[3];
    int lo, hi;
};
// By lower, then higher vertex number: -1, 0 or 1.
int OutlineSegCompare(const OutlineSeg& a, const OutlineSeg& b);
