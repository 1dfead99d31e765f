/*
 * A curve's point count is its kClassCurveKey count; flex counts are always 0.
 */
#include "engine/roto/spline_fields.h"

#include "engine/scenedb/cvxi.h"

int GetFlexNWay(const CvxI&, int) { return 0; }
int NCurvePt(const CvxI& app, int curve) { return app.GetCount(kClassCurveKey, curve); }
