#pragma once
// Point-in-polygon by winding number, for lassos and roto outlines drawn in
// image coordinates.

#include "engine/platform/transform.h"

// The winding number of p around the closed polygon of n edges: polygon
// holds n + 1 points, the last repeating the first. Non-zero means inside,
// whatever the polygon's direction (negative when it runs clockwise in a
// y-up frame); 0 for n < 1. Edges are half open in y, so a point exactly on
// the outline may count either way.
int wn_PnPoly(PoinT p, const PoinT* polygon, int n);
