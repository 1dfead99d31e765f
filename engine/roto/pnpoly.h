#pragma once
// Point-in-polygon by winding number, for lassos and roto outlines drawn in
// image coordinates.

#include "engine/platform/transform.h"

// > 0 when p lies left of the line a -> b, < 0 right of it, 0 on it. Shared by
// every winding-number test so that each decides a point alike.
inline double PolyIsLeft(const PoinT& a, const PoinT& b, const PoinT& p) {
    return (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y);
}

// The winding number of p around the closed polygon of n edges: polygon
// holds n + 1 points, the last repeating the first. Non-zero means inside,
// whatever the polygon's direction (negative when it runs clockwise in a
// y-up frame); 0 for n < 1. Edges are half open in y, so a point exactly on
// the outline may count either way.
int wn_PnPoly(PoinT p, const PoinT* polygon, int n);
