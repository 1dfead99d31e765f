#pragma once
// Areal maps for tests and fuzz seeds: one displacement for every grid
// point, on a grid of 0.2 by 0.4 normalised units from (-0.9, -0.8).

#include "engine/autotrack/areal_map.h"

namespace corvex::shotkit {

inline ArealMap UniformArealMap(int sourceFrame, FPoint step) {
    ArealMap m = NoArealMap();
    m.sourceFrame = sourceFrame;
    m.x0 = -0.9f;
    m.y0 = -0.8f;
    m.wx = 0.2f;
    m.wy = 0.4f;
    m.rwx = 5;
    m.rwy = 2.5f;
    for (int k = 0; k < m.nx * m.ny; k++) m.disp[k] = step;
    return m;
}

}  // namespace corvex::shotkit
