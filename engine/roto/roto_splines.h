#pragma once
// The roto-spline operations that new scenes and object deletion need before
// the roto subsystem exists: making a shot's spline, killing one, and the
// spline's object and shot links.
//
// A spline is item s of node class 8 (its settings) and of node class 9 (one
// list of point keys per point). Each shot lists its splines in attribute 9;
// scene attribute 39 flags that the splines changed.
//
// LATER: these become members of RotoAccess when the roto subsystem builds
// its facade.

#include <cstdint>

#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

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
    kSplineDone = 8,
    kSplineColor = 9,
    kSplineSelected = 10,  // int per point
    kSplineInverted = 11,
    kSplineIgnored = 12,
};

// Colour value that stands for "the preference colour".
constexpr int32_t kSplineUnsetColor = 0x818283;

// One point key: store type 17, 12 bytes, one per frame from frame 0.
struct RotoKey {
    int32_t keyed;  // set by the user; 0 for frames filled by interpolation
    float x, y;
};
static_assert(sizeof(RotoKey) == 12, "roto point keys are 12-byte store elements");

int TNSpline(const CvxI& app);
int NSplinePt(const CvxI& app, Spline s);
Pint GetSplineObj(const CvxI& app, Spline s);
// Marks the splines as changed and stores the object.
void SetSplineObj(CvxI& app, Spline s, Pint obj);
ShInt GetSplineShot(const CvxI& app, Spline s);
int HaveSplinesChanged(const CvxI& app);
// Writes scene attribute 39 only when the value differs.
void SetSplinesChanged(CvxI& app, int v);

// A new spline on the shot, appended to the shot's spline list. Mode 0: the
// two handles only; 1: a rectangle over the whole image; 2: a rectangle with
// a and b as opposite corners; 3: a circle whose diameter runs from b to a.
// a and b are read only by modes 2 and 3. Returns the new spline.
Spline NewSpline(CvxI& app, ShInt shot, int mode, const PoinT* a, const PoinT* b);
// Marks the splines as changed, deletes the spline's records (later splines
// move down one), drops it from every shot's spline list and lowers the
// later references, then clears the key selection.
void KillSpline(CvxI& app, Spline s);
// Fills every frame of the point that is not keyed by linear interpolation
// between the keyed frames (constant outside them; 0 when none is keyed).
void RecalcRotoSpline(CvxI& app, Spline s, int pt);
