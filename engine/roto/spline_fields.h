#pragma once
// The roto-spline and curve fields that selectable handles use beyond the
// records of roto_splines.h and flex_curves.h: a spline's name, colour and
// visibility, the selected spline, a flex's way count and a curve's point
// count.
//
// These belong with RotoAccess and FlexAccess; they are free functions here
// until those facades are built, which take them over as members. Indices are
// not tested.
//
// LATER: the selected spline and a flex's way count belong to the roto
// subsystem's own state and records; until it exists no spline is selected
// (selecting one changes nothing) and every flex reads as one-way (0).

#include "engine/platform/rstring.h"
#include "engine/scene/handles.h"

class CvxI;

void GetSplineName(const CvxI& app, Spline s, RString& out);
void SetSplineName(CvxI& app, Spline s, const char* name);
// As stored; 0x818283 stands for the default colour.
int GetSplineColor(const CvxI& app, Spline s);
void SetSplineColor(CvxI& app, Spline s, int colour);
int GetSplineVisible(const CvxI& app, Spline s);
void SetSplineVisible(CvxI& app, Spline s, int v);
Spline SelectedSpline(const CvxI& app);
// -1 deselects.
void SelectSpline(CvxI& app, Spline s);

int GetFlexNWay(const CvxI& app, int flex);
int NCurvePt(const CvxI& app, int curve);
