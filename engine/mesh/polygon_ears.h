#pragma once
// Triangles of one planar polygon given by its corners in order, as corner
// numbers with the edge-visibility flags of a mesh face (an edge is visible
// when it is an edge of the polygon). A convex polygon is fanned from its
// first corner; a concave one is cut ear by ear in its own plane, so that no
// triangle reaches across a notch.

#include <vector>

#include "engine/platform/transform.h"

struct PolygonTriangle {
    int flags;
    int a, b, c;
};

// Concave polygons beyond this many corners are fanned: cutting ears costs
// the square of the corners or more, and such polygons are rare.
constexpr int kMostEarCorners = 512;

void TriangulatePolygon(const std::vector<Vector>& corners, std::vector<PolygonTriangle>& out);
