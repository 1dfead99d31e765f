#pragma once
// Suffice: which freedoms of the coordinate system (position, orientation,
// scale) the constraints of one object leave open over a selection of
// frames. The constructor gathers constraint items and points from a solve's
// working model; MustNail evaluates them once by a rank test on small rigid
// motions of a generic placement of the points.

#include <cstdint>

#include "engine/platform/tab.h"

class Crank;
class PtTrace;

struct SufficeItem {
    int32_t kind;    // tracker consMask; -2 a distance item; 7 a link to another object
    int32_t point;   // index into points
    double ref[3];   // lock reference (the tracker's cons)
    int32_t target;  // -3 lock, -1 known through another object, >= 0 linked point
    double distance;
};

struct SufficePoint {
    double pos[3];
    PtTrace* tracker;  // null for a path-lock point
    int32_t known;     // axis bits 1 X, 2 Y, 4 Z fixed
    int32_t far;       // at infinity: fixes directions only
    int32_t cycle;     // axes on which a chain of links returns here
    int32_t linkItem;  // item linking this point to another, -1 none
};

class Suffice {
public:
    // frame -1: whole shot; -2: solved so far; >= 0: the pair frame,
    // otherFrame (otherFrame < 0 meaning frame).
    Suffice(Crank* crank, int object, int frame, int otherFrame);

    // Bit 4 position open, 2 orientation open, 1 scale open; 0 when the
    // constraints fix the coordinate system. partial, when given: 4 some but
    // not all translation axes fixed, 2 one or two rigid freedoms left.
    // Randomises the points: run once per construction.
    int MustNail(int* partial);

    void BuildObj(int object, int frame, int otherFrame, int exclude);
    int Usable(int object, const PtTrace* tracker, int frame) const;
    int Mapped(PtTrace* tracker, int isFar);

    Tab<SufficeItem> items;
    Crank* crank;
    int32_t tripod = 0;
    double worldScale = 1;
    Tab<SufficePoint> points;
    int32_t rotLockCount0 = 0, rotLockCount1 = 0, rollLockCount = 0;
    int32_t stereoScaleCount = 0;
    int32_t distanceCount = 0;
    // Set by MustNail: how many of the six small rigid motions the fixed
    // coordinates hold, whatever the count of rows.
    int32_t heldMotions = -1;
};
