#pragma once
// The store layout of roto splines. A spline is item s of node class 8 (its
// settings) and of node class 9 (one list of point keys per point, one key per
// frame from frame 0). Each shot lists its splines in attribute 9, in drawing
// order (a later entry lies above an earlier one); scene attribute 10 is the
// selected spline and scene attribute 39 flags that the splines changed.
//
// Points 0 and 1 are handles: point 0 is stored absolute, point 1 relative to
// point 0 (the vector u). Every later point k is stored in the frame of the
// handles: its absolute position is P0 + xk u + yk (-uy, ux). Positions are
// normalised image coordinates: x from minus to plus the shot's aspect, y from
// -1 at the top to +1 at the bottom.

#include <cstdint>
#include <vector>

#include "engine/platform/transform.h"

class CvxI;

enum SplineAttr : int {
    kSplineCorners = 0,  // int per point, default -1 (a corner)
    kSplineObject = 1,   // -1 none (garbage), -2 the shot's alpha decides
    kSplineShot = 2,
    kSplineName = 3,
    kSplineVisible = 4,
    kSplineEnable = 5,  // on/off key words
    kSplineUserAttrs = 6,
    kSplineID = 7,
    kSplineDone = 8,  // locks points, corners and enable keys
    kSplineColor = 9,
    kSplineSelected = 10,  // int per point
    kSplineInverted = 11,
    kSplineIgnored = 12,
};

enum : int {
    kRotoShotSplines = 9,     // shot attribute: the shot's spline list
    kRotoSceneSelected = 10,  // scene attribute: the selected spline
    kRotoSceneChanged = 39,   // scene attribute: the splines changed
};

// Colour value that stands for "the preference colour".
constexpr int32_t kSplineUnsetColor = 0x818283;

// One point key: store type 17, 12 bytes, one per frame from frame 0.
struct RotoKey {
    int32_t keyed;  // set by the user; 0 for frames filled by interpolation
    float x, y;
};
static_assert(sizeof(RotoKey) == 12, "roto point keys are 12-byte store elements");

// Points 2 .. last of spline s at a frame, absolute, and their corner flags
// (1 past the corner list): what RotoAccess::GetSplinePtPos and
// GetSplinePtIsCorner give point by point, with the handles read once.
void SplineOutlinePoints(const CvxI& app, int s, int frame, std::vector<PoinT>& pos,
                         std::vector<char>& corner);
