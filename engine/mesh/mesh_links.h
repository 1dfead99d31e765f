#pragma once
// Vertex-tracker links (single and triple) are members of MeshAccess; this
// header holds the weight solver they share with the queries and fits.

#include "engine/mesh/mesh_records.h"
#include "engine/platform/transform.h"

// Weights w with w.x a + w.y b + w.z c = p and w.x + w.y + w.z = 1, the
// minimum-norm least-squares solution; 1 on success, else 0 with 1/3 each.
int MixingCoefficients(const Vector& a, const Vector& b, const Vector& c, const Vector& p, Vector* w);
