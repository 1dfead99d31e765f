#pragma once
// RotoAccess and FlexAccess: the typed facades over roto splines (node
// classes 8 and 9) and over flexes and 2-D curves (classes 11-13). Data-less
// facets of CvxI.
//
// LATER: the roto, flex and curve accessors belong to the roto subsystem and
// are not built yet.

#include "engine/platform/rstring.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class RotoAccess {
public:
    // Writes the object of every blip of the frames first .. last that the
    // shot does not skip (roto_partition.cpp).
    void Partition(ShInt shot, int first, int last);
    // 1 when the normalised image point lies in the object's active region at
    // the frame (roto_partition.cpp: the set-ups without spline outlines).
    int IsInsideActiveRegion(Pint obj, int frame, PoinT p);
    // LATER: adapts the shot's roto splines to a change of its aspect from
    // oldAspect; with no roto splines built there is nothing to adapt.
    void ShotAspectChanging(ShInt, double) {}
};

class FlexAccess {
public:
    // LATER: solving a flex fits its 3-D curve to the trackers and 2-D
    // curves that outline it (all flexes for -1), and its name and hpix error
    // come from its record; until then nothing is solved, the name is empty
    // and the error is -1 (nothing measured).
    void SolveFlex(int) {}
    void GetFlexName(int, RString& out) { out = ""; }
    double GetFlexHPixError(int) { return -1; }
};
