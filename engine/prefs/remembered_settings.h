#pragma once
// Tool and dialog choices the engine remembers from one use to the next while
// it is loaded, and the small lookup tables built when the library loads.
// Every load starts from the initial values: nothing reads the saved keys back.

#include "engine/platform/rrand48.h"
#include "engine/platform/transform.h"

class VuCache;

struct AllGlobal {
    double spn_size = 0.02;
    double spn_density = -0.7;
    double spn_sharp = 0.75;
    double fuzrad = 40.0;
    double fuzstr = 100.0;
    double fuzflow = 1.0;
    int relaxkernel = 1;
    int airbrush_thru = 0;
    int airbrush_updating = 0;
    int smudge_softly = 0;
    int lockRelaxBoundary = 0;
    double soften_range = 10.0;
    int meshAlignFlags = 1;  // the mesh alignment dialog's four option bits
    int show_planar_rgb = 1;
    int arbshow = 0;  // selector of the hierarchy-tracking channel data edited
    int affect_all_wsz = 1;
    int gyro_affect = 2;
    int maintain_aspect = 1;
    // A new DPX, SGI or Targa writer starts compressed; each writer's last choice sticks.
    int dpx_do_compress = 1;
    int sgi_do_compress = 1;
    int tga_do_compress = 1;
    int tif_do_compress = 1;
    // Below 0: not chosen yet, the lidar dialog takes preference 241 (recentre)
    // and 254 (axis mode) instead.
    int lidar_recenter = -1;
    int lidar_axismode = -1;  // 0 "Z Up (MAX)", 1 "Y Up (Maya)", 2 "Y Up Left (LW)"
    int lidar_colormode = 1;  // 0 "0..255", 1 "Auto", 2 "0..1"
};

// No lock: written only by the dialogs and writers of the user's own thread.
extern AllGlobal allglobal;

// One remembered setting: its key in a window's state and where it lives.
struct AllGlobalKey {
    const char* key;  // "g." and the field's name
    int* i;           // exactly one of i and d is set
    double* d;
};
constexpr int kAllGlobalKeys = 25;
// The 25 settings in the record's order.
const AllGlobalKey* AllGlobalKeys();

// Stores every setting under its key ("%d" for ints, "%.17g" for doubles, so
// each reads back exactly).
void SaveAllGlobal(VuCache& cache);

// Euler angles (radians, x y z, for Transform::FromXYZ) of the six faces of
// the cube a 360-degree shot is viewed through: front, the three turns about
// y, then up and down.
extern const Vector vrCubeFaces[6];

// Per-component generators with fixed seeds, so a run repeats its random choices.
extern RRand48 holdPrepRandom;  // hold preparation
extern RRand48 jiggleRandom;    // jiggling a solve's points, path and rotation
extern RRand48 fruitfulRandom;  // making trackers live tile by tile
