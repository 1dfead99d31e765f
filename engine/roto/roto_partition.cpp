// The object partition of each frame's blips and the active-region test, for
// the roto set-ups that need no spline outline: no splines at all, and one
// enabled full-frame rectangle.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/autotrack/blip.h"
#include "engine/platform/loggia.h"
#include "engine/roto/roto_access.h"
#include "engine/roto/roto_splines.h"
#include "engine/scene/bin_accessor.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/node.h"

namespace {

// The point's key at the frame; frames past its list hold its last key.
RotoKey PointAt(const CvxI& app, Spline s, int pt, int frame) {
    RotoKey k;
    std::memset(&k, 0, sizeof k);
    const int n = app.GetCount(kClassSplineKey, s, pt);
    if (n <= 0) return k;
    app.Get(kTypeRotokey, &k, sizeof k, kClassSplineKey, s, pt, std::min(std::max(frame, 0), n - 1));
    return k;
}

// The object of a spline that covers the whole image at the frame (enabled,
// not ignored, not inverted, a rectangle of four corners reaching every
// edge to within a pixel); -3 when it is anything else.
Pint WholeFrameObject(CvxI& app, ShInt shot, Spline s, int frame) {
    if (app.GetI(kClassSpline, s, kSplineIgnored) || app.GetI(kClassSpline, s, kSplineInverted)) return -3;
    BinAccessor enable(&app, kClassSpline, s, kSplineEnable);
    if (!enable.GetBin(frame, 0)) return -3;
    if (NSplinePt(app, s) != 6) return -3;
    const double a = app.GetShotAspect(shot);
    const int w = app.GetWidth(shot), h = app.GetHeight(shot);
    if (w <= 0 || h <= 0) return -3;
    const double dx = a / w, dy = 1.0 / h;
    // Points 2 to 5 are stored relative to the centre (point 0), turned and
    // scaled by the handle (point 1).
    const RotoKey c = PointAt(app, s, 0, frame), hd = PointAt(app, s, 1, frame);
    double x[4], y[4];
    for (int i = 0; i < 4; i++) {
        if (app.GetI(kClassSpline, s, kSplineCorners, 2 + i) == 0) return -3;
        const RotoKey p = PointAt(app, s, 2 + i, frame);
        x[i] = c.x + hd.x * p.x - hd.y * p.y;
        y[i] = c.y + hd.y * p.x + hd.x * p.y;
    }
    const bool whole = x[0] >= a - dx && y[0] <= -1 + dy && x[1] >= a - dx && y[1] >= 1 - dy &&
                       x[2] <= -(a - dx) && y[2] >= 1 - dy && x[3] <= -(a - dx) && y[3] <= -1 + dy;
    return whole ? GetSplineObj(app, s) : -3;
}

}  // namespace

void RotoAccess::Partition(ShInt shot, int first, int last) {
    CvxI& app = static_cast<CvxI&>(*this);
    const int splines = app.NSpline(shot);
    for (int f = first; f <= last; f++) {
        if (app.GetShotSkipFrame(shot, f)) continue;
        Pint obj = -1;
        if (splines == 1) {
            obj = WholeFrameObject(app, shot, app.SplRef(shot, 0), f);
            if (obj == -3) {
                // LATER: the spline's outline decides the blips inside it, and
                // the shot's alpha (-2 or no outline) the rest; without outline
                // evaluation the blips keep the object detection gave them.
                if (loggia) loggia->ReportLogged("Roto partition: this spline set-up is not supported yet");
                continue;
            }
            if (obj < 0) obj = -1;
        } else if (splines > 1) {
            // LATER: as above, the outlines from the last to the first decide.
            if (loggia) loggia->ReportLogged("Roto partition: this spline set-up is not supported yet");
            continue;
        }
        // LATER: an alpha-sensitive shot takes the object from the alpha of
        // the blip's pixel where no spline decides; without splines the
        // objects are -1 as for a shot without alpha.
        const int n = app.NBlip(shot, f);
        if (n <= 0) continue;
        ListHdr* list = BlipAccess::BlankBlipList(n);
        if (!list) continue;
        for (int i = 0; i < n; i++) {
            Blip b;
            app.GetBlip(shot, f, i, b);
            b.obj = int16_t(obj);
            std::memcpy(list->Elem(i), &b, sizeof b);
        }
        app.ReplaceBlipList(shot, f, list);
    }
}

int RotoAccess::IsInsideActiveRegion(Pint obj, int frame, PoinT p) {
    CvxI& app = static_cast<CvxI&>(*this);
    if (!(std::fabs(p.x) <= 1 && std::fabs(p.y) <= 1)) return 0;
    const ShInt shot = app.GetObjShot(obj);
    if (shot < 0) return 0;
    const int splines = app.NSpline(shot);
    Pint owner = -2;
    if (splines == 1) {
        owner = WholeFrameObject(app, shot, app.SplRef(shot, 0), frame);
        // LATER: the outline of any other spline decides the points inside
        // it; without outline evaluation no point is taken to be inside.
        if (owner == -3) return 0;
    } else if (splines > 1) {
        // LATER: as above, the outlines from the last to the first decide.
        return 0;
    }
    // LATER: where the shot's alpha decides (-2, or no spline), its alpha at
    // the point chooses the object; without alpha the camera has it all.
    if (owner == -2) return app.GetObjEffCamera(obj) == obj ? 1 : 0;
    return owner == obj ? 1 : 0;
}
