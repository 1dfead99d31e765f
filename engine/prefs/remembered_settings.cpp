/*
 * Holds the process-wide record of tool and dialog choices and a table pairing a text key with the
 * address of each saved field. SaveAllGlobal walks that table and copies the current values into a
 * cache, so a field without a row is not stored. The cube angles and seeded generators are
 * separate data.
 */
#include "engine/prefs/remembered_settings.h"

#include <cstdio>

#include "engine/ui/vu_cache.h"

AllGlobal allglobal;

namespace {
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kPi = 3.141592653589793;
constexpr double kThreeHalfPi = 4.71238898038469;
}  // namespace

const Vector vrCubeFaces[6] = {
    {0, 0, 0}, {0, kHalfPi, 0}, {0, kPi, 0}, {0, kThreeHalfPi, 0}, {kHalfPi, 0, 0}, {-kHalfPi, 0, 0},
};

RRand48 holdPrepRandom(-1841814652);
RRand48 jiggleRandom(-2094442710);
RRand48 fruitfulRandom(98493238);

const AllGlobalKey* AllGlobalKeys() {
    AllGlobal& g = allglobal;
    // Built on the first call. The rows point into allglobal itself, so readers get current
    // values. The row count must match kAllGlobalKeys: a missing row would be filled with null
    // pointers, and SaveAllGlobal would dereference one.
    static const AllGlobalKey keys[kAllGlobalKeys] = {
        {"g.spn_size", nullptr, &g.spn_size},
        {"g.spn_density", nullptr, &g.spn_density},
        {"g.spn_sharp", nullptr, &g.spn_sharp},
        {"g.fuzrad", nullptr, &g.fuzrad},
        {"g.fuzstr", nullptr, &g.fuzstr},
        {"g.fuzflow", nullptr, &g.fuzflow},
        {"g.relaxkernel", &g.relaxkernel, nullptr},
        {"g.airbrush_thru", &g.airbrush_thru, nullptr},
        {"g.airbrush_updating", &g.airbrush_updating, nullptr},
        {"g.smudge_softly", &g.smudge_softly, nullptr},
        {"g.lockRelaxBoundary", &g.lockRelaxBoundary, nullptr},
        {"g.soften_range", nullptr, &g.soften_range},
        {"g.meshAlignFlags", &g.meshAlignFlags, nullptr},
        {"g.show_planar_rgb", &g.show_planar_rgb, nullptr},
        {"g.arbshow", &g.arbshow, nullptr},
        {"g.affect_all_wsz", &g.affect_all_wsz, nullptr},
        {"g.gyro_affect", &g.gyro_affect, nullptr},
        {"g.maintain_aspect", &g.maintain_aspect, nullptr},
        {"g.dpx_do_compress", &g.dpx_do_compress, nullptr},
        {"g.sgi_do_compress", &g.sgi_do_compress, nullptr},
        {"g.tga_do_compress", &g.tga_do_compress, nullptr},
        {"g.tif_do_compress", &g.tif_do_compress, nullptr},
        {"g.lidar_recenter", &g.lidar_recenter, nullptr},
        {"g.lidar_axismode", &g.lidar_axismode, nullptr},
        {"g.lidar_colormode", &g.lidar_colormode, nullptr},
    };
    return keys;
}

void SaveAllGlobal(VuCache& cache) {
    const AllGlobalKey* keys = AllGlobalKeys();
    for (int k = 0; k < kAllGlobalKeys; k++) {
        // A row without an int pointer is taken to have a double pointer.
        if (keys[k].i)
            cache.Set(keys[k].key, *keys[k].i);
        else
            cache.Set(keys[k].key, *keys[k].d);
    }
}
