#pragma once
// Handles of scene items (each the item's index in its node class) and the
// node classes of the document store.

#include <cstdint>

typedef int ShInt;   // shot, node class 1
typedef int TkInt;   // tracker, node class 2
typedef int Pint;    // camera or moving object, node class 3
typedef int Mint;    // mesh, node class 4
typedef int Spline;  // roto spline, node class 8

// Node classes: the first component of every document path.
enum NodeClass : int {
    kClassScene = 0,  // scene settings; paths are (0, attribute[, sub-index])
    kClassShot = 1,
    kClassTracker = 2,
    kClassObject = 3,
    kClassMesh = 4,
    kClassExtra = 5,  // extra (helper) points
    kClassLight = 6,
    kClassBlip = 7,  // one table per shot
    kClassSpline = 8,
    kClassSplineKey = 9,  // one table per spline
    kClassPrepSet = 10,
    kClassFlex = 11,
    kClassCurve = 12,
    kClassCurveKey = 13,  // one table per curve
    kClassPhase = 14,
    kClassNote = 15,
    kClassCount = 16,
};

// Four doubles: pads as left, top, right, bottom; regions as two corners in
// normalised image units.
struct DRect {
    double left = 0, top = 0, right = 0, bottom = 0;
};
