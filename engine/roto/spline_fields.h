#pragma once
// Free forms of a flex's way-point count and a curve's control-point count
// (FlexAccess members), for callers holding a CvxI reference.

#include "engine/scenedb/cvxi.h"

inline int GetFlexNWay(const CvxI& app, int flex) { return app.GetFlexNWay(flex); }
inline int NCurvePt(const CvxI& app, int curve) { return app.NCurvePt(curve); }
