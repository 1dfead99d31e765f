// What a planar tracker knows before a 3D track, and where it would search.

#include <cmath>

#include "engine/planar/zplanar.h"
#include "engine/planar/zplanar_pose.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_access.h"

// Gathers the field of view (0x20) and plane aspect (0x40) already given, then solves the main
// frame's corners for what is missing. A value of 0 stands for unknown, and the result is non-zero
// when enough is known.
int TrackerAccess::GetPlanarRequirements(TkInt t, int frame, double aspect, double* fovOut,
                                         double* planeAspectOut) {
    const int motion = GetPlanarMotionType(t);
    const int main = GetPlanarMainFrame(t);
    double fov = 0, planeAspect = 0;
    if (motion & 0x20) {
        double seed = 0;
        App().GetObjSeedFOV(App().GetObjParent(GetTrackerObject(t)), frame, seed);
        fov = seed;
    }
    // Stays at -1 while undecided, which is what sends the code on to the pose. On the main frame
    // one known value can be enough; with 0x40 on other frames both are needed to skip it.
    int answer = -1;
    // Cleared when an aspect is already known, so the pose cannot overwrite it.
    int fillAspect = 1;
    if (motion & 0x40) {
        planeAspect = GetTrackerAspect(t, frame);
        if (frame == main)
            answer = fov != 0 || planeAspect != 0;
        else if (fov != 0 && planeAspect != 0)
            answer = 1;
        else
            fillAspect = planeAspect == 0;
    } else if (frame == main) {
        answer = fov != 0;
    }
    if (answer < 0) {
        PoinT uv[4];
        GetPlanarCorners(t, main, nullptr, nullptr, uv);
        ZPlanarPose pose;
        const int r = ZDeterminePose(uv, aspect, pose);
        // A negative result from the pose still supplies an aspect but no field of view.
        if (r > 0 && fov == 0) fov = 2 * std::atan(pose.rscale);
        if (r != 0 && fillAspect) planeAspect = pose.aspect;
        answer = fov != 0 || planeAspect != 0;
    }
    if (fovOut) *fovOut = fov;
    if (planeAspectOut) *planeAspectOut = planeAspect;
    return answer;
}

// Keyed search corners take precedence over a computed region. On a return of 0 the caller's
// corners are left unwritten.
int TrackerAccess::GetPlanarSearchRgn(TkInt t, int frame, PoinT* corners) {
    if (IsPlanarSearchCornerKeyed(0, t, frame)) {
        for (int i = 0; i < 4; i++) corners[i] = GetPlanarSearchCorner(i, t, frame);
        return 1;
    }
    ZPlanar z(&App(), t);
    int ok;
    if (z.is3D) {
        ZPlanarPose pose;
        ok = z.Setup3DSearch(frame, pose);
    } else {
        ok = z.Setup2DSearch(frame);
    }
    if (!ok) return 0;
    const ZBox& b = z.searchBox;
    // Same order as the keyed corners: along the minimum v first, then the maximum.
    corners[0] = PoinT(b.minU, b.minV);
    corners[1] = PoinT(b.maxU, b.minV);
    corners[2] = PoinT(b.minU, b.maxV);
    corners[3] = PoinT(b.maxU, b.maxV);
    return 1;
}
