#pragma once
// What the record upgrades need of planar tracking.
//
// LATER: planar tracking decides whether a tracker is planar (its planar
// spline and channel), initialises the planar portion of a tracker record
// (attributes 41-57) and answers a planar tracker's reference frame and
// channel. Until it exists no tracker is planar: IsPlanar answers 0,
// InitPlanarPortion writes nothing and answers 0, the reference frame and
// channel are 0.

#include "engine/scene/handles.h"

class CvxI;

int IsPlanar(const CvxI& app, TkInt t);
int InitPlanarPortion(CvxI& app, TkInt t);
int GetPlanarRefFrame(const CvxI& app, TkInt t, int which);
int GetPlanarChannel(const CvxI& app, TkInt t);
