#include "engine/roto/spline_fields.h"

#include "engine/roto/roto_splines.h"
#include "engine/scenedb/cvxi.h"

void GetSplineName(const CvxI& app, Spline s, RString& out) { app.GetRS(out, kClassSpline, s, kSplineName); }

void SetSplineName(CvxI& app, Spline s, const char* name) {
    app.SetS(name ? name : "", kClassSpline, s, kSplineName);
}

int GetSplineColor(const CvxI& app, Spline s) { return app.GetI3F(kClassSpline, s, kSplineColor); }
void SetSplineColor(CvxI& app, Spline s, int colour) { app.SetI(colour, kClassSpline, s, kSplineColor); }
int GetSplineVisible(const CvxI& app, Spline s) { return app.GetI3F(kClassSpline, s, kSplineVisible); }
void SetSplineVisible(CvxI& app, Spline s, int v) { app.SetI(v, kClassSpline, s, kSplineVisible); }

Spline SelectedSpline(const CvxI&) { return -1; }
void SelectSpline(CvxI&, Spline) {}

int GetFlexNWay(const CvxI&, int) { return 0; }
int NCurvePt(const CvxI& app, int curve) { return app.GetCount(kClassCurveKey, curve); }
