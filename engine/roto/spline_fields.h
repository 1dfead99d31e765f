#pragma once
// The flex and curve fields that selectable handles use beyond the records
// of flex_curves.h: a flex's way count and a curve's point count. Indices are
// not tested.
//
// LATER: a flex's way count belongs to the flex records; until they exist
// every flex reads as one-way (0).

#include "engine/scene/handles.h"

class CvxI;

int GetFlexNWay(const CvxI& app, int flex);
int NCurvePt(const CvxI& app, int curve);
