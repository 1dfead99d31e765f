// What the rest of the engine asks of a planar tracker's geometry: its
// aspect and its plane's placement in 3D.

#include <cmath>

#include "engine/planar/zplanar_pose.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_access.h"

namespace {

// Mean horizontal over mean vertical edge, v divided by the shot aspect.
double EdgeAspect(const PoinT* uv, double A) {
    // Corners 0 and 1 share one horizontal edge, 2 and 3 the other, so the vertical edges are 0-2
    // and 1-3. Dividing v by A puts both axes in the same unit.
    auto len = [&](int a, int b) { return std::hypot(uv[a].x - uv[b].x, (uv[a].y - uv[b].y) / A); };
    const double across = (len(0, 1) + len(2, 3)) / 2, down = (len(0, 2) + len(1, 3)) / 2;
    return across == 0 || down == 0 ? 1 : across / down;
}

}  // namespace

// Takes the stored aspect when both 0x01 and 0x40 are set. With 0x01 alone it solves the main
// frame's corners for a pose, and when that fails or 0x01 is clear it compares edge lengths.
double TrackerAccess::GetPlanarRefAspect(TkInt t) {
    const int motion = GetPlanarMotionType(t);
    if (!IsPlanar(t)) return GetTrackerAspect(t, 0);
    const int main = GetPlanarMainFrame(t);
    if ((motion & 0x41) == 0x41) return GetTrackerAspect(t, main);
    const double A = GetTrackerShotAspect(t);
    PoinT uv[4];
    GetPlanarCorners(t, main, nullptr, nullptr, uv);
    ZPlanarPose pose;
    if ((motion & 0x01) && ZDeterminePose(uv, A, pose)) return pose.aspect;
    return EdgeAspect(uv, A);
}

// Unlike GetPlanarRefAspect, this measures the corners of the given frame first, and turns to the
// stored aspect under 0x40 only when the pose fails or its aspect is not finite.
double TrackerAccess::GetPlanarMeasuredAspect(TkInt t, int frame) {
    if (!IsPlanar(t)) return GetTrackerAspect(t, 0);
    const int motion = GetPlanarMotionType(t);
    const double A = GetTrackerShotAspect(t);
    PoinT uv[4];
    GetPlanarCorners(t, frame, nullptr, nullptr, uv);
    if (motion & 0x01) {
        ZPlanarPose pose;
        if (ZDeterminePose(uv, A, pose) && std::isfinite(pose.aspect)) return pose.aspect;
        if (motion & 0x40) return GetTrackerAspect(t, frame);
    }
    return EdgeAspect(uv, A);
}

// The main frame's pose settles the plane's height h; the pose at the requested frame is then
// scaled to that height. Outputs are written only after the last check, so a return of 0 leaves
// them untouched.
int TrackerAccess::PlanarNetTransform(TkInt t, int frame, int mode, Transform* transform, double* fov,
                                      double* width, double* height) {
    if (!IsPlanar(t) || !IsPlanar3D(t) || !(GetTrackerOutcome(t, frame) & TrackValid) || GetTrackerGotFar(t))
        return 0;
    const Pint obj = GetTrackerObject(t);
    const Pint cam = App().GetObjParent(obj);
    const double A = App().GetShotAspect(App().GetObjShot(cam));
    double h = GetPlanar3DHeight(t);
    const int main = GetPlanarMainFrame(t);
    PoinT uv[4];
    GetPlanarCorners(t, main, nullptr, nullptr, uv);
    ZPlanarPose mainPose;
    const int mainOk = ZDeterminePose(uv, A, mainPose) != 0;
    const int solved = GetTrackerIsSolved(t);
    // Without a main-frame pose the height is known only from a positive
    // setting, and a solved tracker's position has nothing to be measured against.
    if (!mainOk && (h <= 0 || solved)) return 0;
    if (mainOk) {
        Transform Tm;
        ZPoseToTransform(mainPose, Tm);
        const Transform Cm = App().GetObjTrans(cam, main);
        // A negative setting gives the width instead: -6 with an aspect of 1.5 becomes a height of
        // 4.
        if (h < 0) h = -h / mainPose.aspect;
        const double tm = Length(Tm.Offset());
        Vector P;
        // The real camera distance over the pose's own distance gives the scale. A point 20 away,
        // with tm 5 and a pose height of 2, makes h 8. An unsolved tracker with no height setting
        // uses the object's world size as that distance.
        if (solved && GetPointWorldPos(t, main, P) && tm > 0)
            h = Length(P - Cm.Offset()) / tm * mainPose.height;
        else if (h == 0 && tm > 0)
            h = App().GetObjWorldSize(obj) / tm * mainPose.height;
    }
    GetPlanarCorners(t, frame, nullptr, nullptr, uv);
    ZPlanarPose pose;
    // Written as a negated comparison so that a height that is not a number is refused too.
    if (!ZDeterminePose(uv, A, pose) || !(pose.height > 0)) return 0;
    Transform T;
    ZPoseToTransform(pose, T);
    const double s = h / pose.height;
    // A height of no number, or an infinite one, gives no placement.
    if (!std::isfinite(s)) return 0;
    // Offset and size take the same factor, which leaves the plane's picture in the camera
    // unchanged.
    T.SetOffset(T.Offset() * s);
    Transform R;
    R.FromXYZ(Vector(M_PI, 0, 0));
    // A half turn about X is its own inverse, so applying it on both sides re-expresses T with y
    // and z reversed: an offset (x, y, z) becomes (x, -y, -z).
    const Transform M = (R * T) * R;
    if (transform) {
        // Bit 1 wins over bit 2. The result is relative to the camera, to the tracker's object,
        // or, with neither bit, to the space the camera's own transform is given in.
        if (mode & 1)
            *transform = M;
        else if (mode & 2)
            *transform = (M * App().GetObjTrans(cam, frame)) * App().GetObjTrans(obj, frame).Inv();
        else
            *transform = M * App().GetObjTrans(cam, frame);
    }
    // rscale is the tangent of half the angle, so 1 gives a quarter turn in radians.
    if (fov) *fov = 2 * std::atan(pose.rscale);
    if (width) *width = pose.aspect * pose.height * s;
    if (height) *height = pose.height * s;
    return 1;
}

void ZVerifyPosing(CvxI* app, int t, int frame) {
    if (!app || !app->IsPlanar(t)) return;
    const double A = app->GetShotAspect(app->GetTrackerShot(t));
    PoinT uv[4];
    for (int i = 0; i < 4; i++) uv[i] = app->GetPlanarKeyCorner(i, t, frame);
    ZPlanarPose pose;
    if (ZDeterminePose(uv, A, pose) == 0) return;
    Vector corners[4];
    ZDecodePose(pose, A, corners);
}
