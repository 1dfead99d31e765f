#pragma once
// Shared by the lookup-table fuzz targets: read the bytes with one syntax's
// reader and, when it accepts them, run both lookups over edge pixels.

#include "engine/prep/color_map.h"

namespace corvex::fuzz {

template <class ReadFn>
void ProbeColorMap(ReadFn read) {
    ColorMap* map = new ColorMap;
    if (read(*map)) {
        Pixel p[2] = {{0, 0, 0, 0}, {65535, 30000, 12345, 0}};
        FPixel f[2] = {{-1, 0.5f, 2}, {0.25f, 1, 0}};
        map->Lookup(p, p, 2);
        map->Lookup(f, f, 2);
    }
    delete map;
}

}  // namespace corvex::fuzz
