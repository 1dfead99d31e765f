#pragma once
// RotoAccess and FlexAccess: the typed facades over roto splines (node
// classes 8 and 9) and over flexes and 2-D curves (classes 11-13). Data-less
// facets of CvxI.
//
// LATER: the roto, flex and curve accessors belong to the roto subsystem and
// are not built yet.

#include "engine/scene/handles.h"

class RotoAccess {
public:
    // LATER: adapts the shot's roto splines to a change of its aspect from
    // oldAspect; with no roto splines built there is nothing to adapt.
    void ShotAspectChanging(ShInt, double) {}
};

class FlexAccess {};
