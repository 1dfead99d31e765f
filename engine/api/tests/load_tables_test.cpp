/*
 * Compares engine data with literals written out here: the remembered settings, the six cube-face
 * rotations, the ruispec rows and three seeded generators. The first test also saves the settings
 * into a VuCache and reads them back by key. Both tests touch process-wide objects, so the first
 * puts allglobal back at its end and the second draws from copies of the generators.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "engine/platform/rrand48.h"
#include "engine/prefs/remembered_settings.h"
#include "engine/scene/ruin_drive.h"
#include "engine/ui/vu_cache.h"
#include "testsupport/vu_text.h"

namespace {

// Every remembered setting: its key, whether it is an int, its initial value.
const struct {
    const char* key;
    bool isInt;
    // Held as a double for both kinds: the int settings are small whole numbers, which a double
    // holds exactly, so one equality check serves all rows.
    double initial;
} kRememberedSettings[] = {
    {"g.spn_size", false, 0.02},       {"g.spn_density", false, -0.7},      {"g.spn_sharp", false, 0.75},
    {"g.fuzrad", false, 40.0},         {"g.fuzstr", false, 100.0},          {"g.fuzflow", false, 1.0},
    {"g.relaxkernel", true, 1},        {"g.airbrush_thru", true, 0},        {"g.airbrush_updating", true, 0},
    {"g.smudge_softly", true, 0},      {"g.lockRelaxBoundary", true, 0},    {"g.soften_range", false, 10.0},
    {"g.meshAlignFlags", true, 1},     {"g.show_planar_rgb", true, 1},      {"g.arbshow", true, 0},
    {"g.affect_all_wsz", true, 1},     {"g.gyro_affect", true, 2},          {"g.maintain_aspect", true, 1},
    {"g.dpx_do_compress", true, 1},    {"g.sgi_do_compress", true, 1},      {"g.tga_do_compress", true, 1},
    {"g.tif_do_compress", true, 1},    {"g.lidar_recenter", true, -1},      {"g.lidar_axismode", true, -1},
    {"g.lidar_colormode", true, 1},
};

TEST(LoadTables, RememberedSettingsStartAtTheirValuesAndSaveUnderTheirKeys) {
    const AllGlobalKey* keys = AllGlobalKeys();
    // Fatal on a mismatch, because the loop below indexes the 25 rows above by the engine's count.
    ASSERT_EQ(kAllGlobalKeys, 25);
    for (int k = 0; k < kAllGlobalKeys; k++) {
        const auto& want = kRememberedSettings[k];
        SCOPED_TRACE(want.key);
        EXPECT_STREQ(keys[k].key, want.key);
        EXPECT_EQ(keys[k].i != nullptr, want.isInt);
        EXPECT_EQ(keys[k].d != nullptr, !want.isInt);
        // Reads d whenever i is null, so each key needs one of the two pointers set.
        EXPECT_EQ(keys[k].i ? double(*keys[k].i) : *keys[k].d, want.initial);
    }
    // The keys point into the one record, field by field in its order.
    EXPECT_EQ(keys[0].d, &allglobal.spn_size);
    EXPECT_EQ(keys[12].i, &allglobal.meshAlignFlags);
    EXPECT_EQ(keys[24].i, &allglobal.lidar_colormode);

    // Saved entries read back to the same values, doubles to twelve digits.
    AllGlobal saved = allglobal;
    // The sum is 0.30000000000000004, which twelve digits cannot hold, so this entry shows the
    // rounding of a saved double. The keys point into allglobal, so the save and the comparisons
    // below both see the change.
    allglobal.spn_density = 0.1 + 0.2;
    allglobal.lidar_axismode = 2;
    VuCache cache;
    SaveAllGlobal(cache);
    EXPECT_EQ(cache.entries.Count(), 25);
    for (int k = 0; k < kAllGlobalKeys; k++) {
        int i = 0;
        double d = 0;
        if (keys[k].i) {
            ASSERT_TRUE(cache.Get(keys[k].key, &i, 0)) << keys[k].key;
            EXPECT_EQ(i, *keys[k].i) << keys[k].key;
        } else {
            ASSERT_TRUE(cache.Get(keys[k].key, &d, 0.0)) << keys[k].key;
            // Rounding to twelve significant digits shifts a value by at most 5e-12 of itself,
            // within this relative tolerance.
            EXPECT_NEAR(d, *keys[k].d, 1e-11 * std::fabs(*keys[k].d)) << keys[k].key;
        }
    }
    EXPECT_STREQ(VuValue(cache, "g.lidar_axismode", "i"), "2");
    allglobal = saved;
}

TEST(LoadTables, CubeFacesRecordIndexFieldsAndSeededGenerators) {
    const double h = 1.5707963267948966, pi = 3.141592653589793, t = 4.71238898038469;
    // Four quarter turns about y, then a quarter turn each way about x.
    const double faces[6][3] = {{0, 0, 0}, {0, h, 0}, {0, pi, 0}, {0, t, 0}, {h, 0, 0}, {-h, 0, 0}};
    for (int f = 0; f < 6; f++) {
        EXPECT_EQ(vrCubeFaces[f].x, faces[f][0]) << f;
        EXPECT_EQ(vrCubeFaces[f].y, faces[f][1]) << f;
        EXPECT_EQ(vrCubeFaces[f].z, faces[f][2]) << f;
    }
    // The faces are distinct directions: each turns the view axis somewhere else.
    Vector axes[6];
    for (int f = 0; f < 6; f++) {
        Transform r;
        r.FromXYZ(vrCubeFaces[f]);
        axes[f] = Vector(0, 0, 1) * r;
    }
    for (int a = 0; a < 6; a++)
        for (int b = a + 1; b < 6; b++) {
            const Vector d = axes[a] - axes[b];
            // Axes of neighbouring faces lie about 1.414 apart and opposite ones 2, while a
            // repeated face would give 0; the limit of 1 leaves room for rounding.
            EXPECT_GT(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), 1.0) << a << " " << b;
        }

    const int rows[25][5] = {
        {3, 0, 6, -1, -1},  {8, 0, 10, -1, -1}, {4, 0, 12, -1, -1}, {4, 0, 63, -2, -1}, {8, 1, -2, 9, -2},
        {3, 2, -2, 13, -1}, {2, 2, -2, 24, -1}, {3, 3, -2, 1, -1},  {1, 3, -2, 2, -1},  {2, 3, -2, 8, -2},
        {3, 3, -2, 51, -1}, {3, 4, -2, 1, -1},  {3, 4, -2, 21, -1}, {1, 4, -2, 40, -1}, {0, 4, -2, 44, -2},
        {0, 4, -2, 51, -2}, {2, 6, -2, 3, -2},  {2, 6, -2, 4, -2},  {0, 7, -2, -2, -2}, {3, 8, -2, 1, -1},
        {1, 8, -2, 2, -1},  {1, 10, -2, 0, -1}, {3, 11, -2, 2, -1}, {11, 12, -2, 0, -1}, {3, 12, -2, 1, -1},
    };
    for (int r = 0; r < 25; r++) {
        EXPECT_EQ(ruispec[r].refClass, rows[r][0]) << r + 1;
        // The first column is refClass, so path[k] sits one column further on. Failures name the
        // row counted from 1.
        for (int k = 0; k < 4; k++) EXPECT_EQ(ruispec[r].path[k], rows[r][k + 1]) << r + 1;
    }

    const struct {
        RRand48* generator;
        int seed;
    } seeded[] = {{&holdPrepRandom, -1841814652}, {&jiggleRandom, -2094442710}, {&fruitfulRandom, 98493238}};
    for (const auto& s : seeded) {
        // Drawing from a copy leaves the engine's generator where it was. The sequences match only
        // while that generator still stands at its seed, so code that draws from it earlier in the
        // process would break this check.
        RRand48 copy = *s.generator, fresh(s.seed);
        for (int k = 0; k < 5; k++) EXPECT_EQ(copy.Uni(), fresh.Uni()) << s.seed;
    }
}

}  // namespace
