#pragma once
// The flex and 2-D curve links that object deletion keeps valid before the
// roto subsystem exists. Flexes are node class 11; 2-D curves are node class
// 12 with their points in class 13 (item = curve).
//
// LATER: these become members of FlexAccess when the roto subsystem builds
// its facade.

#include "engine/scene/handles.h"

class CvxI;

enum : int {
    kFlexObject = 2,  // -1 none
    kCurveCam = 1,    // the camera or object the curve is drawn on
};

int NFlex(const CvxI& app);
Pint GetFlexObject(const CvxI& app, int flex);
void SetFlexObject(CvxI& app, int flex, Pint obj);
int TNCurve(const CvxI& app);
Pint GetCurveCam(const CvxI& app, int curve);
void SetCurveCam(CvxI& app, int curve, Pint obj);
// Deletes the curve's records of classes 12 and 13; later curves move down one.
void DeleteCurve(CvxI& app, int curve);
