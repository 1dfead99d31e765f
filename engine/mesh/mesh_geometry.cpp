/*
 * Finds which side of the edge holds ref, then tests h strictly.
 */
#include "engine/mesh/mesh_geometry.h"

int SameSide(const Vector& p1, const Vector& p2, const Vector& n, const Vector& ref, const Vector& h) {
    Vector c = Cross(p1 - p2, n);
    if (Dot(ref - p2, c) < 0) c = -c;
    return Dot(h - p2, c) > 0 ? 1 : 0;
}
