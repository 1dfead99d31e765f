/*
 * Reads and writes the object and camera links directly in the CvxI store, addressed by class,
 * item and attribute, without checking indices here.
 */
#include "engine/roto/flex_curves.h"

#include "engine/scenedb/cvxi.h"

int NFlex(const CvxI& app) { return app.GetCount(kClassFlex); }

Pint GetFlexObject(const CvxI& app, int flex) { return app.GetI(kClassFlex, flex, kFlexObject); }

void SetFlexObject(CvxI& app, int flex, Pint obj) { app.SetI(obj, kClassFlex, flex, kFlexObject); }

int TNCurve(const CvxI& app) { return app.GetCount(kClassCurve); }

Pint GetCurveCam(const CvxI& app, int curve) { return app.GetI(kClassCurve, curve, kCurveCam); }

void SetCurveCam(CvxI& app, int curve, Pint obj) { app.SetI(obj, kClassCurve, curve, kCurveCam); }

void DeleteCurve(CvxI& app, int curve) {
    app.Delete(1, kClassCurve, curve);
    // Keys pair with curves by item index alone, so dropping only one record would leave later
    // curves with another curve's points.
    app.Delete(1, kClassCurveKey, curve);
}
