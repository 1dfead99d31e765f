#pragma once
// Free forms of the FlexAccess counts and links that object deletion and
// other subsystems keep valid, for callers holding a CvxI reference. Inside
// CvxI's own members call the FlexAccess members directly.

#include "engine/roto/flex_records.h"
#include "engine/scenedb/cvxi.h"

enum : int {
    kFlexObject = kFlexObj,
    kCurveCam = kCurveCamera,
};

inline int NFlex(const CvxI& app) { return app.NFlex(); }
inline Pint GetFlexObject(const CvxI& app, int flex) { return app.GetFlexObject(flex); }
inline void SetFlexObject(CvxI& app, int flex, Pint obj) { app.SetFlexObject(flex, obj); }
inline int TNCurve(const CvxI& app) { return app.TNCurve(); }
inline Pint GetCurveCam(const CvxI& app, int curve) { return app.GetCurveCam(curve); }
inline void SetCurveCam(CvxI& app, int curve, Pint obj) { app.SetCurveCam(curve, obj); }
// Deletes the curve's records of classes 12 and 13; later curves move down one.
inline void DeleteCurve(CvxI& app, int curve) { app.DeleteCurve(curve); }
