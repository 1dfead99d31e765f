#pragma once
// What the record upgrades need of planar tracking.
//
// LATER: planar tracking answers a planar tracker's reference frame (which
// 0 or 1) from its planar spline. Until it exists the answer is 0.

#include "engine/scene/handles.h"

class CvxI;

int GetPlanarRefFrame(const CvxI& app, TkInt t, int which);
