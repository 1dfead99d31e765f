#pragma once
// Incremental Delaunay triangulation of mesh vertices in a view plane:
// insertion inside a large enclosing triangle, the cavity of every triangle
// whose circumscribed circle holds the new point re-fanned from it.

#include <cstdint>
#include <vector>

#include "engine/platform/tab.h"
#include "engine/platform/transform.h"

struct MTFace {
    int32_t v0, v1, v2;
    // -2 while alive; once removed, the next free slot (-1 ends the list).
    int32_t link;
    double cx, cy;
    // Negative when the corners are collinear: such a triangle has no
    // circle and holds no point.
    double r2;

    void Circumscribe(const Tab<PoinT>& points);
    // Inclusive: a point on the circle is inside.
    bool CircleHolds(const PoinT& p) const {
        const double dx = p.x - cx, dy = p.y - cy;
        return r2 >= dx * dx + dy * dy;
    }
};

// The triangulation of points[list[0]], points[list[1]], ... inserted in
// that order inside the enclosing triangle of the last three points: the
// whole triangle table, removed slots included. Each insertion looks only at
// the triangles whose circles can hold the point, found through a grid of
// the circles; `plain` passes over the whole table instead, the reference
// the grid's results are held to, slot for slot.
std::vector<MTFace> TriangulatePoints(const Tab<PoinT>& points, const std::vector<int>& list, bool plain);
