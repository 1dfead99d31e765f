#pragma once
// ArealMap: the 1572-byte per-frame motion-prediction record of a shot (store
// value type 23, shot attributes 36 and 73). A grid of displacements, in
// normalised image units, that moves a point of the source frame to where it
// lies in the frame the map belongs to. Little-endian, no padding.

#include <cstdint>

#include "engine/platform/fpoint.h"

constexpr int kArealMaxPoints = 192;

struct ArealMap {
    int32_t sourceFrame;  // the frame whose positions the map moves; -1: no map
    int32_t nx, ny;       // grid columns and rows
    float x0, y0;         // normalised position of grid column 0 and row 0
    float wx, wy;         // column and row spacing
    float rwx, rwy;       // 1 / wx and 1 / wy
    // Displacement of grid point (col, row) at col + row * nx; zero past nx * ny.
    FPoint disp[kArealMaxPoints];

    // p moved by the displacement of the nearest grid point (clamped to the
    // grid, no interpolation), in single precision. A record whose grid does
    // not fit (from a damaged file) moves nothing.
    FPoint Predict(FPoint p) const;
    // Index of the grid point nearest to p, the one Predict moves it by;
    // -1 for a record whose grid does not fit.
    int PointAt(FPoint p) const;
};
static_assert(sizeof(ArealMap) == 1572, "areal maps are 1572-byte store records");

// The default record of a shot's map lists: no map, a 10 x 5 grid, all else zero.
inline ArealMap NoArealMap() {
    ArealMap none{};
    none.sourceFrame = -1;
    none.nx = 10;
    none.ny = 5;
    return none;
}
