#pragma once
// Records of object paths and field-of-view lists. Each camera or moving
// object holds two per-frame paths (seed and solved) of path keys and two
// per-frame field-of-view lists (seed and solved) of FOV keys.

#include <climits>
#include <cstdint>
#include <functional>

#include "engine/platform/transform.h"

class CvxI;

// Key flags of path and FOV keys.
enum : int32_t {
    kKeyNoValue = 0,
    kKeyComputed = 1,
    kKeySet = 2,  // set by the user or the solver
};

// Path key (store type 35, 56 bytes): position in the internal axes, then the
// three display angles in radians.
struct HexKey {
    double v[6];  // x, y, z, a0, a1, a2
    int32_t flag;
    // Bit a (a = 0..5): the key is a corner for axis a. Bit 8 + a: the key
    // does not constrain axis a.
    int32_t type;
};
static_assert(sizeof(HexKey) == 56, "path keys are 56-byte store elements");

// All six axes cornered: interpolation between default keys is linear.
constexpr int32_t kPathCornerAll = 0x3F;
// All six does-not-constrain bits: such a key keys nothing.
constexpr int32_t kPathFreeAll = 0x3F00;

// A path key converted to a transform (in memory only).
struct OldTransformKey {
    Transform xf;
    int32_t flag = 0;
    int32_t type = kPathCornerAll;
};

// The path key of a transform key, its display angles made continuous with
// the nearest earlier key that prevHex finds (prevHex answers the key flag of
// frame g and fills the key). A caller whose frames past lastDistinct all
// read as that frame does says so, and the look-back starts there.
HexKey XFKeyToHex(CvxI& app, const OldTransformKey& key, int isCamera, int frame,
                  const std::function<int(int g, HexKey& prev)>& prevHex, int lastDistinct = INT_MAX);

// FOV key (store type 11, 16 bytes): field of view in radians; key type 1
// marks a corner (the spline breaks there), 0 a smooth key.
struct FovKey {
    double fov;
    int32_t flag;
    int32_t type;
};
static_assert(sizeof(FovKey) == 16, "FOV keys are 16-byte store elements");

// Read modes of path keys.
enum PathMode : int {
    kPathSolved = 0,
    kPathSeed = 1,
    kPathSolvedOrSeed = 2,  // solved where there is solved history, seed as fall-back
    kPathDisplayed = 3,
};

// Engine view flag: show the seed path (and seed field of view).
constexpr int kViewShowSeed = 0x20000;
