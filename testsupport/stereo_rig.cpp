/*
 * Turns a one-camera shot into a stereo pair and measures a solve of it against the truth.
 * BuildStereoRig copies the left camera, rigs the copy to it and leaves poses, points and trackers
 * to BuildSyntheticShot. It then marks the pair and links the trackers. Nothing here starts a
 * solve, so the caller runs it before CheckStereoRigSolve, which needs the ShotTruth that the
 * build filled.
 */
#include "testsupport/stereo_rig.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/numerics/stereo_geometry.h"

namespace corvex::shotkit {
namespace {

constexpr double kDegrees = 180 / M_PI;

// Rotates, then scales, then shifts: the scale multiplies the rotated point but not the offset.
Vector Apply(const Vector& x, double s, const Transform& map) {
    return MapNoTrans(x, map) * s + map.Offset();
}

}  // namespace

StereoRigOptions StereoRigShot(int frames, int pairs, double noisePixels, uint64_t seed) {
    StereoRigOptions rig;
    ShotKitOptions& o = rig.shot;
    o.seed = seed;
    ShotCamera& c = o.cameras[0];
    // Frames count from 0, so 40 frames end at 39; a count of 0 gives -1, which the build rejects
    // as a bad range.
    c.last = frames - 1;
    c.path.distance = 4;
    c.path.height = 0.5;
    c.path.sweepDeg = 45;
    c.lens.fovDeg = 60;
    c.lens.lensMode = 1;
    o.points.count = pairs;
    o.points.halfSize = Vector{1, 1, 0.5};
    o.noisePixels = noisePixels;
    o.seedFov = false;
    // Dividing by kDegrees turns degrees into radians: 1 / 57.296 is about 0.01745.
    rig.stereo[3] = 1 / kDegrees;
    return rig;
}

int BuildStereoRig(CvxI& app, const StereoRigOptions& rig, ShotTruth& truth, std::string* error) {
    if (rig.shot.cameras.size() != 1 || !(rig.dominance == 0 || rig.dominance == 2)) {
        if (error) *error = "a rig takes one left camera and a left-dominant code";
        return 0;
    }
    ShotKitOptions o = rig.shot;
    // The copy shares the left eye's frame range, which the kit requires: a rigged camera may not
    // outlast the one it follows.
    ShotCamera right = o.cameras[0];
    // With rigOf set, each pose becomes rigOffset times the left eye's pose on that frame, so the
    // copied path has no effect.
    right.rigOf = 0;
    StereoToTransform(rig.dominance, rig.stereo, right.rigOffset);
    o.cameras.push_back(right);
    if (!BuildSyntheticShot(app, o, truth, error)) return 0;

    const ShInt left = truth.cameras[0].shot, rightShot = truth.cameras[1].shot;
    app.SetShotStereo(left, 1);
    app.SetShotStereo(rightShot, 2);
    app.SetShotStereoDominance(left, rig.dominance);
    if (rig.knownDistance) {
        app.SetShotStereoChanMode(0, left, 1);
        app.SetShotStereoChanFixedValue(0, left, rig.stereo[0]);
    }
    if (rig.identicalFovWeight != 0) app.SetObjIdentiWeight(truth.cameras[0].object, rig.identicalFovWeight);
    app.SetSolverMode(truth.cameras[0].object, 8);
    app.SetSolverMode(truth.cameras[1].object, 8);

    // The kit adds each camera's world trackers in the same order.
    std::vector<const TrackerTruth*> eyes[2];
    // With three points, trackers 0 to 2 are the left eye's and 3 to 5 the right's, so the links
    // are 3 to 0, 4 to 1 and 5 to 2. Points of moving objects (owner 0 or more) are left out.
    for (const TrackerTruth& tt : truth.trackers)
        if (tt.owner < 0 && tt.camera < 2) eyes[tt.camera].push_back(&tt);
    const size_t n = std::min(eyes[0].size(), eyes[1].size());
    for (size_t i = 0; i < n; i++) app.SetTrackerLink(eyes[1][i]->tracker, eyes[0][i]->tracker);
    return 1;
}

int CheckStereoRigSolve(CvxI& app, const ShotTruth& truth, StereoRigCheck& out) {
    out = StereoRigCheck();
    if (truth.cameras.size() < 2) return 0;
    const CameraTruth& L = truth.cameras[0];
    const CameraTruth& R = truth.cameras[1];
    std::vector<int> frames;
    std::vector<Transform> solved[2];
    for (int f = L.first; f <= L.last && f < static_cast<int>(L.pose.size()); f += L.step) {
        Transform a, b;
        // A frame counts only if both eyes have a solved key, which keeps frames, solved[0] and
        // solved[1] parallel.
        if (app.GetObjSolveTrans(L.object, f, a) != kKeySet ||
            app.GetObjSolveTrans(R.object, f, b) != kKeySet)
            continue;
        frames.push_back(f);
        solved[0].push_back(a);
        solved[1].push_back(b);
    }
    out.frames = static_cast<int>(frames.size());
    if (frames.size() < 3) return 0;

    Vector lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    auto grow = [&](const Vector& p) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    };
    // xs holds solved positions and ys the true ones, index for index. One fit over both eyes
    // leaves an error in their relative placement visible.
    std::vector<Vector> xs, ys;
    for (int e = 0; e < 2; e++)
        for (size_t i = 0; i < frames.size(); i++) {
            const Vector t = truth.cameras[e].pose[frames[i]].Offset();
            grow(t);
            xs.push_back(solved[e][i].Offset());
            ys.push_back(t);
        }
    for (const TrackerTruth& tt : truth.trackers) {
        // A far tracker's pos is a direction, not a place, so it can enter neither the box nor the
        // fit.
        if (tt.owner >= 0 || tt.far || tt.camera > 1) continue;
        // Grown before the solved test, so points that the solve missed still count towards the
        // scene size.
        grow(tt.pos);
        if (!app.GetTrackerIsSolved(tt.tracker)) continue;
        xs.push_back(app.GetTrackerSolvePos(tt.tracker));
        ys.push_back(tt.pos);
    }
    out.sceneSize = std::sqrt(Dot(hi - lo, hi - lo));
    Transform map(1.0);
    if (!FitSimilarity(xs, ys, out.scale, map)) return 0;
    // Orientations need the fitted rotation alone; scale and offset concern the centres.
    Transform rot = map;
    rot.NoTrans();
    out.frameList = frames;
    out.centreErr.assign(frames.size(), 0);
    out.angleErrDeg.assign(frames.size(), 0);
    for (int e = 0; e < 2; e++)
        for (size_t i = 0; i < frames.size(); i++) {
            const Transform& t = truth.cameras[e].pose[frames[i]];
            const Vector d = Apply(solved[e][i].Offset(), out.scale, map) - t.Offset();
            const double centre = std::sqrt(Dot(d, d)), angle = AngleBetweenDeg(solved[e][i] * rot, t);
            out.centreErr[i] = std::max(out.centreErr[i], centre);
            out.angleErrDeg[i] = std::max(out.angleErrDeg[i], angle);
            out.maxCentre = std::max(out.maxCentre, centre);
            out.maxAngleDeg = std::max(out.maxAngleDeg, angle);
            double fov = 0;
            // An eye with no solved field of view on any compared frame keeps a maximum of 0.
            if (app.GetObjSolveFOV(truth.cameras[e].object, frames[i], fov))
                out.maxFovDeg[e] =
                    std::max(out.maxFovDeg[e], std::fabs(fov - truth.cameras[e].fov[frames[i]]) * kDegrees);
        }
    return 1;
}

}  // namespace corvex::shotkit
