/*
 * Makes shots whose right answer is known. BuildSyntheticShot checks the options, works out each
 * camera's and object's pose per frame, scatters points, projects them through the lens, spoils
 * the projections as asked and stores the result in the app as trackers. ShotTruth carries the
 * data from stage to stage and goes back to the caller for comparison. One generator feeds the
 * points and the corruption in turn, so adding or moving a draw changes the shots that existing
 * seeds give. The functions at the end only fill in options.
 */
#include "testsupport/synthetic_shot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <random>

#include "engine/lens/adv_lens_parms.h"
#include "engine/lens/solver_lens_engine.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"

namespace corvex::shotkit {

namespace {

constexpr double kDeg = M_PI / 180.0;
// The shot's frame step: no accessor of its own.
constexpr int kShotFrameStep = 122;
constexpr int kStoredStatus = TrackProcessed | TrackEnabled | TrackValid;

bool Fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

// Runs before the app is touched, so rejected options leave its scene as it was. Later code relies
// on these limits and does not test them again.
bool Check(const ShotKitOptions& o, std::string* error) {
    if (o.cameras.empty()) return Fail(error, "no camera");
    for (size_t k = 0; k < o.cameras.size(); k++) {
        const ShotCamera& c = o.cameras[k];
        const std::string which = "camera " + std::to_string(k) + ": ";
        if (c.first < 0 || c.last < c.first) return Fail(error, which + "bad frame range");
        if (c.step < 1) return Fail(error, which + "frame step below 1");
        // Written as a negated comparison so that a NaN fails too.
        if (!(c.aspect > 0) || c.width < 1) return Fail(error, which + "bad image size");
        // The end angle has no lower limit because FieldOfView reads zero or less as no end angle
        // given.
        if (!(c.lens.fovDeg > 0 && c.lens.fovDeg < 180) || !(c.lens.endFovDeg < 180))
            return Fail(error, which + "field of view outside (0, 180) degrees");
        if (c.lens.type < 1 || c.lens.type > 12) return Fail(error, which + "no such lens type");
        // Type 1 is exempt since SetupLens ignores the adv list for it.
        if (c.lens.type != 1 && static_cast<int>(c.lens.adv.size()) > NumAdvLensSolveParm(c.lens.type))
            return Fail(error, which + "more lens parameters than the type has");
        if (c.lens.lensMode < 0 || c.lens.lensMode > 3) return Fail(error, which + "no such lens mode");
        // A rigged camera reads the poses of the one it follows while they are being built, so
        // that one must come earlier and cover at least as many frames. Camera 1 can ride on
        // camera 0 but not on itself.
        if (c.rigOf >= static_cast<int>(k) || (c.rigOf >= 0 && o.cameras[c.rigOf].last < c.last))
            return Fail(error, which + "rigged to a later or shorter camera");
    }
    for (const MovingObject& m : o.objects)
        if (m.camera < 0 || m.camera >= static_cast<int>(o.cameras.size()) || m.points < 0)
            return Fail(error, "moving object on a camera that does not exist");
    if (o.points.count < 0 || o.points.farCount < 0) return Fail(error, "negative point count");
    auto share = [](double v) { return v >= 0 && v <= 1; };
    if (!share(o.outlierFraction) || !share(o.shortFraction) || !share(o.dropRate))
        return Fail(error, "a fraction outside 0 .. 1");
    // The short-track limits must be in order because they become the bounds of a
    // uniform_int_distribution.
    if (!(o.noisePixels >= 0) || !(o.driftPixels >= 0) || o.shortMin < 1 || o.shortMax < o.shortMin)
        return Fail(error, "bad noise or short-track length");
    return true;
}

// Camera to world looking from eye at target, z up.
Transform LookAt(const Vector& eye, const Vector& target) {
    Vector f = Normalized(target - eye);
    Vector right = Cross(f, Vector(0, 0, 1));
    // Looking straight up or down makes the cross product vanish; the world x axis stands in, so
    // that no zero vector is normalized.
    if (Length(right) < 1e-9) right = Vector(1, 0, 0);
    right = Normalized(right);
    Vector up = Cross(right, f);
    Transform t(1.0);
    // Rows are the camera axes in world terms, and the camera looks along its negative z. From (4,
    // 0, 0) towards the origin, right is (0, 1, 0), up is (0, 0, 1) and row 2 is (1, 0, 0).
    t.SetRow(0, right);
    t.SetRow(1, up);
    t.SetRow(2, -f);
    t.SetOffset(eye);
    return t;
}

// Progress 0 .. 1 over the camera's range; frames before it hold the start.
double Progress(const ShotCamera& c, int f) {
    // A single-frame range would divide by zero below.
    if (c.last == c.first) return 0;
    return std::clamp(static_cast<double>(f - c.first) / (c.last - c.first), 0.0, 1.0);
}

// Progress along the camera's path: with a stop, the camera's speed drops
// to none over the stop (easing down and up again over stopEase frames on
// either side) and the path is shared out over the frames that move.
double PathProgress(const ShotCamera& c, int f) {
    if (c.stopFirst < 0 || c.stopLast < c.stopFirst) return Progress(c, f);
    // Speed over the step from frame i to i + 1.
    auto speed = [&](int i) {
        if (i >= c.stopFirst && i < c.stopLast) return 0.0;
        if (i < c.stopFirst && i >= c.stopFirst - c.stopEase) return (c.stopFirst - i) / (c.stopEase + 1.0);
        if (i >= c.stopLast && i < c.stopLast + c.stopEase) return (i - c.stopLast + 1) / (c.stopEase + 1.0);
        return 1.0;
    };
    double done = 0, total = 0;
    for (int i = c.first; i < c.last; i++) {
        total += speed(i);
        if (i < f) done += speed(i);
    }
    // The total is 0 when the stop covers the whole range or the range is one frame; the camera
    // then stays at its start.
    return total > 0 ? std::clamp(done / total, 0.0, 1.0) : 0;
}

// The stop's pan about the world z axis on frame f (degrees).
double StopTurn(const ShotCamera& c, int f) {
    if (c.stopFirst < 0 || c.stopLast <= c.stopFirst || f <= c.stopFirst || f >= c.stopLast) return 0;
    // Half a sine wave, zero at both ends of the stop, so the view swings out and comes back
    // without a jump. A 6 degree pan over frames 10 to 20 gives 3.5 degrees at frame 12 and the
    // full 6 at frame 15.
    return c.stopPanDeg * std::sin(M_PI * (f - c.stopFirst) / (c.stopLast - c.stopFirst));
}

Transform CameraPose(const CameraPath& p, double s) {
    const double a0 = p.startDeg * kDeg;
    // The start position, with height measured from the target and not from the world origin.
    const Vector eye0 = p.target + Vector(p.distance * std::cos(a0), p.distance * std::sin(a0), p.height);
    switch (p.kind) {
        case PathKind::Orbit: {
            const double a = a0 + s * p.sweepDeg * kDeg;
            return LookAt(p.target + Vector(p.distance * std::cos(a), p.distance * std::sin(a), p.height),
                          p.target);
        }
        case PathKind::Dolly: {
            Transform t = LookAt(eye0, p.target);
            // Only the position moves; the camera keeps the orientation it had at the start and
            // does not follow the target.
            t.SetOffset(eye0 + Normalized(p.direction) * (s * p.travel));
            return t;
        }
        case PathKind::Pan: {
            Transform base = LookAt(eye0, p.target);
            // The offset is taken off before the turn, which would otherwise swing the eye around
            // the world origin, and the eye position is set afterwards.
            base.NoTrans();
            Transform turn;
            turn.ZRot(s * p.sweepDeg * kDeg);
            Transform t = base * turn;
            t.SetOffset(eye0 + Normalized(p.direction) * (s * p.panTravel));
            return t;
        }
        // The camera stands still here; FieldOfView makes the change.
        case PathKind::Zoom:
            break;
    }
    return LookAt(eye0, p.target);
}

double FieldOfView(const ShotCamera& c, double s) {
    double end = c.lens.endFovDeg;
    // A zoom with no end angle closes to half its start: 60 degrees goes to 30 and passes 45 at s
    // = 0.5. Other paths without an end angle keep a constant field of view.
    if (end <= 0 && c.path.kind == PathKind::Zoom) end = c.lens.fovDeg / 2;
    if (end <= 0) return c.lens.fovDeg * kDeg;
    return (c.lens.fovDeg + s * (end - c.lens.fovDeg)) * kDeg;
}

Transform ObjectPose(const MovingObject& m, double s) {
    Transform rx, ry, rz;
    rx.XRot((m.startDeg.x + s * m.spinDeg.x) * kDeg);
    ry.YRot((m.startDeg.y + s * m.spinDeg.y) * kDeg);
    rz.ZRot((m.startDeg.z + s * m.spinDeg.z) * kDeg);
    // Points are row vectors, so the x turn acts first, then y, then z. The offset is set last and
    // is not rotated.
    Transform t = rx * ry * rz;
    t.SetOffset(m.start + (m.end - m.start) * s);
    return t;
}

void SetupShot(CvxI& app, ShInt s, const ShotCamera& c) {
    // The count includes the frames before c.first, since frame numbers start at 0.
    app.SetShotFrameCount(s, c.last + 1);
    app.SetShotStart(s, c.first);
    app.SetShotEnd(s, c.last);
    app.SetShotRefAspect(s, c.aspect);
    app.SetShotSrcAspect(s, c.aspect);
    app.SetShotAspect(s, c.aspect);
    app.SetShotSqueeze(s, c.lens.squeeze);
    app.SetI(c.step, kClassShot, s, kShotFrameStep);
    // Skipped frames are marked in the app only; the truth and the stored tracker positions still
    // cover them.
    for (int f : c.skipFrames)
        if (f >= 0 && f <= c.last) app.SetShotSkipFrame(s, f, 1);
}

void SetupLens(CvxI& app, Pint cam, const ShotCamera& c) {
    const ShotLens& l = c.lens;
    app.SetObjLensMode(cam, l.lensMode);
    if (l.type == 1) {
        app.SetObjDistort(cam, l.distort);
        app.SetObjCubic(cam, l.cubic);
        app.SetObjQuartic(cam, l.quartic);
        app.SetObjLensCenter(cam, l.center);
        app.SetObjEccentricity(cam, l.eccentricity);
        app.SetObjSquashFOV(cam, l.squashFovDeg * kDeg);
        app.SetObjSquashSlope(cam, l.squashSlope);
        return;
    }
    app.SetObjAdvLensType(cam, l.type);
    // The reset has to come before the loop or it would wipe the values written there. Parameters
    // beyond the given list keep what the reset left.
    app.ResetObjAdvLensParms(cam, 1);
    for (size_t p = 0; p < l.adv.size(); p++)
        app.SetObjAdvLensParm(static_cast<int>(p), cam, c.first, l.adv[p]);
}

void SeedPath(CvxI& app, Pint o, const std::vector<Transform>& pose) {
    // Sets a key on every frame from 0, then computes the spline once all of them are in place.
    for (size_t f = 0; f < pose.size(); f++)
        app.SetObjSeedTrans(o, static_cast<int>(f), pose[f], kKeySet, kPathCornerAll);
    app.CalcPathSpline(o, 1, 0);
}

Vector UniformIn(std::mt19937_64& rng, const Vector& centre, const Vector& half) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // Separate variables fix the order of the three draws; as call arguments they could be
    // evaluated in any order and differ between compilers.
    double x = u(rng), y = u(rng), z = u(rng);
    return centre + Vector(x * half.x, y * half.y, z * half.z);
}

// A direction through a random image point of camera c at frame f (pinhole).
Vector FarDirection(std::mt19937_64& rng, const CameraTruth& c, int f) {
    // The image spans -1 to 1, so 0.8 keeps the direction away from the edges on the chosen frame.
    std::uniform_real_distribution<double> u(-0.8, 0.8);
    double x = u(rng), y = u(rng);
    const double F = 1 / std::tan(c.fov[f] / 2);
    // The inverse of the projection in ProjectCameraSpace without lens distortion: putting this
    // ray through it gives x and y back.
    const Vector ray(x / F, -y / (c.aspect * F), -1);
    return Normalized(MapNoTrans(ray, c.pose[f]));
}

// Indices of round(share x n) items of 0 .. n-1, chosen at random.
std::vector<uint8_t> Pick(std::mt19937_64& rng, size_t n, double share) {
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    // Shuffles even when the share is 0, so changing a share does not by itself shift the draws
    // that follow.
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<uint8_t> picked(n, 0);
    // The number picked is exact, not a chance per item: a share of 0.25 of 10 items rounds 2.5 up
    // to 3.
    const size_t k = static_cast<size_t>(std::lround(share * static_cast<double>(n)));
    for (size_t i = 0; i < k && i < n; i++) picked[order[i]] = 1;
    return picked;
}

}  // namespace

Vector WorldToCamera(const Transform& C, const Vector& x, bool far) {
    // A far point is a direction, so the camera's position plays no part in where it appears.
    const Vector d = far ? x : x - C.Offset();
    // Rows of R are the camera axes: (X - t) R^T is the dot product with each.
    return Vector(Dot(d, C.Row(0)), Dot(d, C.Row(1)), Dot(d, C.Row(2)));
}

// Projects onto an image that runs from -1 to 1 both ways, with y pointing down. At 90 degrees F
// is 1, so with aspect 1.5 the point (1, 0.5, -2) falls on (0.5, -0.375) before the lens. Returns
// 0 if the point is not in front of the camera, the lens fails or the result is outside the image;
// d may have been written even then.
int ProjectCameraSpace(const Vector& c, double fov, double aspect, const SolverLensEngine& lens, PoinT& d) {
    const double F = 1 / std::tan(fov / 2);
    const double qx = F * c.x, qy = -F * aspect * c.y, qz = -c.z;
    // Rejects points behind the camera or level with it, before the division by qz.
    if (!(qz > 0)) return 0;
    int ok = 1;
    d = lens.LensApply(PoinT(qx / qz, qy / qz), F, &ok);
    return ok && std::fabs(d.x) <= 1 && std::fabs(d.y) <= 1;
}

int BuildSyntheticShot(CvxI& app, const ShotKitOptions& opt, ShotTruth& truth, std::string* error) {
    truth = ShotTruth();
    if (!Check(opt, error)) return 0;
    std::mt19937_64 rng(opt.seed);

    const Pint cam0 = app.NewScene();
    UndoSuspender quiet(&app);

    // Cameras, their shots and lenses.
    for (size_t k = 0; k < opt.cameras.size(); k++) {
        const ShotCamera& c = opt.cameras[k];
        const Pint cam = k == 0 ? cam0 : app.NewCamera();
        if (cam < 0) return Fail(error, "no new camera");
        CameraTruth ct;
        ct.object = cam;
        ct.shot = app.GetObjShot(cam);
        ct.first = c.first;
        ct.last = c.last;
        ct.step = c.step;
        ct.aspect = c.aspect;
        ct.width = c.width;
        SetupShot(app, ct.shot, c);
        SetupLens(app, cam, c);
        // Starts at 0 and not at c.first, so that pose and fov can be indexed by frame number.
        for (int f = 0; f <= c.last; f++) {
            const double s = Progress(c, f);
            Transform pose = CameraPose(c.path, PathProgress(c, f));
            if (const double turn = StopTurn(c, f); turn != 0) {
                const Vector at = pose.Offset();
                Transform spin;
                spin.ZRot(turn * kDeg);
                // Turns the view about a vertical axis through the eye: the position is removed,
                // the rotation applied and the position put back.
                pose.NoTrans();
                pose = pose * spin;
                pose.SetOffset(at);
            }
            // The offset is relative to the leading camera, whose pose then takes it into the
            // world. A rigged camera's own path is computed but not used.
            ct.pose.push_back(c.rigOf >= 0 ? c.rigOffset * truth.cameras[c.rigOf].pose[f] : pose);
            // Uses plain progress, not the path's, so a change of field of view carries on while
            // the camera is stopped.
            ct.fov.push_back(FieldOfView(c, s));
        }
        if (opt.seedFov) {
            for (int f = 0; f <= c.last; f++) app.SetObjSeedFOV(cam, f, ct.fov[f], kKeySet);
            app.CalcFOVSpline(cam, 1, 0);
        }
        if (opt.seedPath) SeedPath(app, cam, ct.pose);
        // Read back after SetupLens, so the exact projections use the lens as the app holds it.
        app.GetObjLensModel(cam, c.first, ct.lens);
        truth.cameras.push_back(ct);
    }

    // Moving objects under their cameras.
    for (const MovingObject& m : opt.objects) {
        const CameraTruth& ct = truth.cameras[m.camera];
        const Pint o = app.NewObj(0);
        if (o < 0) return Fail(error, "no new object");
        app.SetObjShot(o, ct.shot);
        app.SetObjParent(o, ct.object);
        ObjectTruth ot;
        ot.object = o;
        ot.camera = m.camera;
        // Objects follow the plain progress of their camera's range, so they keep moving through a
        // stop.
        for (int f = 0; f <= ct.last; f++)
            ot.pose.push_back(ObjectPose(m, Progress(opt.cameras[m.camera], f)));
        if (opt.seedPath) {
            SeedPath(app, o, ot.pose);
        } else {
            // What a new object under a camera starts with.
            HexKey seed{};
            seed.flag = kKeySet;
            seed.type = kPathCornerAll;
            app.SetObjHex(o, 0, seed, kPathSeed);
            app.CalcPathSpline(o, 1, 0);
        }
        truth.objects.push_back(ot);
    }

    // Points: world points, far directions, then each object's points.
    std::vector<Vector> world, far;
    for (int i = 0; i < opt.points.count; i++)
        world.push_back(UniformIn(rng, opt.points.center, opt.points.halfSize));
    {
        const CameraTruth& c0 = truth.cameras[0];
        // Far directions are aimed through the first camera's middle frame, 19 for a range of 0 to
        // 39, so they are in its view about halfway. Other cameras may not see them.
        const int mid = (c0.first + c0.last) / 2;
        for (int i = 0; i < opt.points.farCount; i++) far.push_back(FarDirection(rng, c0, mid));
    }
    std::vector<std::string> names;
    // Appends to truth.trackers and names together; the last loop of the build pairs them by
    // index.
    auto addTracker = [&](int camera, int owner, bool isFar, const Vector& pos, const char* name) {
        TrackerTruth tt;
        tt.object = owner < 0 ? truth.cameras[camera].object : truth.objects[owner].object;
        tt.camera = camera;
        tt.owner = owner;
        tt.far = isFar;
        tt.pos = pos;
        truth.trackers.push_back(tt);
        names.push_back(name);
    };
    char name[64];
    const bool several = opt.cameras.size() > 1;
    // Every camera gets the same points in the same order, near ones before far ones.
    // BuildStereoRig links its trackers by that order, so it must not differ between cameras. With
    // two cameras the first point appears as Pt001_C1 and Pt001_C2.
    for (size_t k = 0; k < opt.cameras.size(); k++) {
        const std::string tail = several ? "_C" + std::to_string(k + 1) : "";
        for (size_t i = 0; i < world.size(); i++) {
            std::snprintf(name, sizeof name, "Pt%03zu%s", i + 1, tail.c_str());
            addTracker(static_cast<int>(k), -1, false, world[i], name);
        }
        for (size_t i = 0; i < far.size(); i++) {
            std::snprintf(name, sizeof name, "Far%03zu%s", i + 1, tail.c_str());
            addTracker(static_cast<int>(k), -1, true, far[i], name);
        }
    }
    for (size_t m = 0; m < opt.objects.size(); m++) {
        const MovingObject& mo = opt.objects[m];
        for (int i = 0; i < mo.points; i++) {
            // Drawn around zero because these positions are in the object's own space; its pose
            // moves them into the world on each frame.
            const Vector p = UniformIn(rng, Vector(0, 0, 0), mo.halfSize);
            std::snprintf(name, sizeof name, "Obj%zu_Pt%03d", m + 1, i + 1);
            addTracker(mo.camera, static_cast<int>(m), false, p, name);
        }
    }

    // Exact projections.
    for (TrackerTruth& tt : truth.trackers) {
        const CameraTruth& ct = truth.cameras[tt.camera];
        SolverLensEngine lens(ct.lens, ct.aspect);
        const size_t n = ct.pose.size();
        // All four arrays are indexed by frame number and start out as not seen, so frames before
        // ct.first need no special case.
        tt.visible.assign(n, 0);
        tt.stored.assign(n, 0);
        tt.exact.assign(n, PoinT());
        tt.observed.assign(n, PoinT());
        for (int f = ct.first; f <= ct.last; f++) {
            const Vector x = tt.owner < 0 ? tt.pos : tt.pos * truth.objects[tt.owner].pose[f];
            PoinT d;
            if (ProjectCameraSpace(WorldToCamera(ct.pose[f], x, tt.far), ct.fov[f], ct.aspect, lens, d)) {
                tt.visible[f] = 1;
                tt.exact[f] = d;
            }
        }
    }

    // Corruption, in a fixed order of draws.
    const std::vector<uint8_t> outliers = Pick(rng, truth.trackers.size(), opt.outlierFraction);
    const std::vector<uint8_t> shorts = Pick(rng, truth.trackers.size(), opt.shortFraction);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (size_t i = 0; i < truth.trackers.size(); i++) {
        TrackerTruth& tt = truth.trackers[i];
        const CameraTruth& ct = truth.cameras[tt.camera];
        // The size of one pixel in image units. At width 640 and aspect 4/3 the height is 480, so
        // px is 2 / 640 and py is 2 / 480.
        const double px = 2.0 / ct.width, py = 2.0 * ct.aspect / ct.width;
        tt.outlier = outliers[i] != 0;
        tt.isShort = shorts[i] != 0;
        int seenFirst = -1, seenLast = -1;
        for (int f = ct.first; f <= ct.last; f++)
            if (tt.visible[f]) {
                if (seenFirst < 0) seenFirst = f;
                seenLast = f;
            }
        // Both ends are -1 for a tracker that is not seen at all. Otherwise the window may contain
        // frames on which it is out of view.
        tt.windowFirst = seenFirst;
        tt.windowLast = seenLast;
        if (tt.isShort && seenFirst >= 0) {
            const int len = std::uniform_int_distribution<int>(opt.shortMin, opt.shortMax)(rng);
            // Seen on frames 0 to 39 with a length of 10, the window starts anywhere from 0 to 30
            // and so ends by 39. A tracker seen for no longer than the length keeps its whole
            // range.
            if (seenLast - seenFirst + 1 > len) {
                tt.windowFirst = std::uniform_int_distribution<int>(seenFirst, seenLast - len + 1)(rng);
                tt.windowLast = tt.windowFirst + len - 1;
            }
        }
        // Drawn only when asked for: every other shot keeps its draws.
        double driftAngle = 0, driftPhase = 0;
        if (opt.driftPixels > 0) {
            driftAngle = unit(rng) * 2 * M_PI;
            driftPhase = unit(rng) * 2 * M_PI;
        }
        // A steady outlier's one offset, drawn only when asked for.
        PoinT steady(0, 0);
        if (opt.outlierSteady && tt.outlier) {
            const double a = unit(rng) * 2 * M_PI;
            // The offset is between half and all of outlierPixels, 10 to 20 pixels for a setting
            // of 20, so an outlier does not land close to the true position by chance.
            const double r = (0.5 + 0.5 * unit(rng)) * opt.outlierPixels;
            steady = PoinT(r * std::cos(a) * px, r * std::sin(a) * py);
        }
        for (int f = ct.first; f <= ct.last; f++) {
            if (!tt.visible[f] || f < tt.windowFirst || f > tt.windowLast) continue;
            // Testing the rate first means that a shot without drops spends no draws here.
            if (opt.dropRate > 0 && unit(rng) < opt.dropRate) continue;
            PoinT p = tt.exact[f];
            if (opt.driftPixels > 0) {
                // A sine along one fixed direction per tracker. With 2 pixels, a period of 40 and
                // a phase of 0, the drift is 2 pixels after 10 frames and back to 0 after 20. The
                // lower limit of 1 prevents a division by zero.
                const double d =
                    opt.driftPixels *
                    std::sin(2 * M_PI * (f - ct.first) / std::max(opt.driftPeriod, 1) + driftPhase);
                p += PoinT(d * std::cos(driftAngle) * px, d * std::sin(driftAngle) * py);
            }
            if (tt.outlier && opt.outlierSteady) {
                p += steady;
            } else if (tt.outlier) {
                // A new direction and distance on each frame, so this kind of outlier jumps about,
                // while a steady one keeps a constant shift.
                const double a = unit(rng) * 2 * M_PI;
                const double r = (0.5 + 0.5 * unit(rng)) * opt.outlierPixels;
                p += PoinT(r * std::cos(a) * px, r * std::sin(a) * py);
            }
            if (opt.noisePixels > 0) {
                const double nx = noise(rng), ny = noise(rng);
                p += PoinT(nx * opt.noisePixels * px, ny * opt.noisePixels * py);
            }
            // Set only for frames that passed the window and the drop test; visible and exact
            // still hold the others.
            tt.stored[f] = 1;
            tt.observed[f] = p;
        }
    }

    // The trackers, through the engine's tracker accessors.
    for (size_t i = 0; i < truth.trackers.size(); i++) {
        TrackerTruth& tt = truth.trackers[i];
        const TkInt t = app.NewTracker(tt.object);
        if (t < 0) return Fail(error, "no new tracker");
        // The app's handle goes into the truth so that later checks can ask for this tracker's
        // solve.
        tt.tracker = t;
        app.SetTrackerName(t, names[i].c_str());
        if (tt.far && opt.points.markFar) app.SetTrackerWantFar(t, 1);
        app.SetTrackerEnable(t, 0, 1);
        for (size_t f = 0; f < tt.stored.size(); f++)
            if (tt.stored[f])
                app.SetTrackerHistory(t, static_cast<int>(f), kStoredStatus, tt.observed[f], 1.0, 1);
    }
    app.ReloadShots();
    return 1;
}

// An orbit over a quarter turn at distance 200 around a box of 80 x 80 x 40. The true field of
// view goes into the truth but is not seeded in the app.
ShotKitOptions OrbitShot(int frames, int points, double noisePixels, uint64_t seed) {
    ShotKitOptions o;
    o.seed = seed;
    ShotCamera& c = o.cameras[0];
    c.last = frames - 1;
    c.path.distance = 200;
    c.path.height = 40;
    c.path.sweepDeg = 90;
    c.lens.fovDeg = 45;
    c.lens.lensMode = 1;
    o.points.count = points;
    o.points.halfSize = Vector{40, 40, 20};
    o.noisePixels = noisePixels;
    o.seedFov = false;
    return o;
}

ShotKitOptions TumblingObjectOrbit(const Vector& startDeg, double halfSize) {
    ShotKitOptions o = OrbitShot(40, 60, 0.3, 5);
    o.cameras[0].lens.lensMode = 0;
    // Reverses OrbitShot's choice: the true field of view is now seeded on every frame.
    o.seedFov = true;
    MovingObject m;
    m.points = 24;
    m.halfSize = Vector{halfSize, halfSize, halfSize};
    // Added to startDeg in proportion to progress, so halfway through the object has turned by
    // 17.5, -12.5 and 30 degrees.
    m.spinDeg = Vector{35, -25, 60};
    m.startDeg = startDeg;
    o.objects.push_back(m);
    return o;
}

ShotKitOptions TrailPanShot(int width, int frames) {
    ShotKitOptions o;
    o.seed = 31;
    ShotCamera& c = o.cameras[0];
    c.width = width;
    c.last = frames - 1;
    c.path.kind = PathKind::Pan;
    // The sweep is shared over frames - 1 steps, so 49 frames turn half a degree each. Motion in
    // pixels grows with the width and shrinks as frames are added.
    c.path.sweepDeg = 24;  // about 4 px a frame at 640 px
    c.lens.distort = 0.04;
    o.points.count = 160;
    return o;
}

}  // namespace corvex::shotkit
