/*
 * Converts positions and rotations between the internal axes and those shown to the user, and
 * reports attempts to change locked items. AxisTransforms supplies the matrix pair for a mode,
 * GetAxes resolves mode -1 through the scene setting, and UIFixer holds the result for both
 * directions. CvxI's two form functions build a UIFixer for each call, so a changed setting takes
 * effect at once.
 */
#include "engine/scene/display_axes.h"

#include "engine/platform/euler.h"
#include "engine/platform/timers.h"
#include "engine/platform/window.h"
#include "engine/platform/window_misc.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kSceneAxisSetting = 4;
constexpr int kPrefBeepOnLockout = 339;
constexpr double kBeepInterval = 1.25;

Transform Rows(const Vector& a, const Vector& b, const Vector& c) {
    Transform t;
    t.SetRow(0, a);
    t.SetRow(1, b);
    t.SetRow(2, c);
    return t;
}

}  // namespace

int AxisTransforms(int mode, Transform* F, Transform* G) {
    Transform f, g;
    switch (mode) {
        case 0:
            f.SetIdentity();
            g.SetIdentity();
            break;
        case 1:
            // The rows are the images of the display axes: display (1, 2, 3) becomes internal (1,
            // -3, 2), and g turns it back.
            f = Rows({1, 0, 0}, {0, 0, 1}, {0, -1, 0});
            g = Rows({1, 0, 0}, {0, 0, -1}, {0, 1, 0});
            break;
        case 2:
            f = Rows({1, 0, 0}, {0, 0, 1}, {0, 1, 0});
            // Exchanging two axes is its own inverse, so one matrix serves both ways.
            g = f;
            break;
        default:
            return 0;
    }
    if (F) *F = f;
    if (G) *G = g;
    return 1;
}

int SceneAccess::GetAxes(Transform* F, Transform* G, int mode) const {
    if (mode == -1) mode = App().GetI(kClassScene, kSceneAxisSetting);
    // For a mode outside 0 to 2 this writes nothing, yet that mode is still returned.
    AxisTransforms(mode, F, G);
    return mode;
}

UIFixer::UIFixer(CvxI* app, int kind, int mode) : usedMode(0), kind(kind), mode(mode) {
    if (app) {
        usedMode = app->GetAxes(&F, &G, mode);
    } else {
        // Without an app there is no scene setting to ask, so a negative mode falls back to 0.
        usedMode = mode < 0 ? 0 : mode;
        AxisTransforms(usedMode, &F, &G);
    }
    Q = Rows({1, 0, 0}, {0, 0, -1}, {0, 1, 0});
    P = Rows({1, 0, 0}, {0, 0, 1}, {0, -1, 0});
}

void UIFixer::FromUIForm(Transform& t, const Vector* position, const Vector* angles) const {
    if (angles) {
        Transform r;
        if (kind) {
            r.FromZXY(*angles);
            r = r * P;
        } else {
            r.FromYXZ(Vector(angles->x, angles->z, angles->y));
        }
        // Only the rotation part is copied, so t keeps its offset when no position is given.
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) t.r[i][j] = r.r[i][j];
    }
    if (position) t.SetOffset(MapNoTrans(*position, F));
}

void UIFixer::ToUIForm(const Transform& t, Vector* position, Vector* angles) const {
    if (position) *position = MapNoTrans(t.Offset(), G);
    if (angles) {
        if (kind) {
            (t * Q).ToZXY(*angles);
        } else {
            Vector b;
            t.ToYXZ(b);
            *angles = Vector(b.x, b.z, b.y);
        }
    }
}

Vector ConformUIDegrees(int kind, const Vector& deg, const Vector& ref) {
    if (kind) return ConformZXY(deg, ref);
    // At a tilt pole an object's rotation keeps the sum of its other two
    // angles, a camera's their difference: the object's own order must conform.
    const Vector c = ConformYXZ(Vector(deg.x, deg.z, deg.y), Vector(ref.x, ref.z, ref.y));
    // Undoes the exchange made for the YXZ order: (10, 20, 30) is conformed as (10, 30, 20) and
    // swapped back here.
    return Vector(c.x, c.z, c.y);
}

void CvxI::FromUIForm(Transform& t, int kind, const Vector& position, const Vector& angles, int mode) {
    UIFixer(this, kind, mode).FromUIForm(t, &position, &angles);
}

void CvxI::ToUIForm(const Transform& t, int kind, Vector& position, Vector& angles, int mode) {
    UIFixer(this, kind, mode).ToUIForm(t, &position, &angles);
}

int CvxI::ReportLocked() {
    static uTimer sinceBeep;
    // Posted text is read after this function returns, which a string literal outlives; a local
    // buffer would not.
    PostMessage(statusWindow, WM_SETTEXT, 0,
                reinterpret_cast<LPARAM>("Trying to change something that is locked!"));
    if (sinceBeep.Read() > kBeepInterval && PrefI(kPrefBeepOnLockout)) {
        MessageBeep(0xFFFFFFFF);
        // Restarted only when a beep sounds, so repeated lockouts within the interval do not
        // postpone the next one.
        sinceBeep.Start();
        return 1;
    }
    return 0;
}
