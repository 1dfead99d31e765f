#pragma once
// Incremental Delaunay triangulation of mesh vertices in a view plane:
// insertion inside a large enclosing triangle, the cavity of every triangle
// whose circumscribed circle holds the new point re-fanned from it.

#include <cstdint>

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
