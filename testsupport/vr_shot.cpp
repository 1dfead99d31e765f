/*
 * Writes one synthetic 360-degree shot in two forms: trackers in the engine's scene and the truth
 * they can be checked against. BuildVRShot lays out the camera poses, draws the wall points,
 * projects them through EquirectSample into exact and observed samples, and then creates the
 * trackers from the observed ones. VRNoiseFloor works from the truth alone, turning both kinds of
 * sample back into rays with EquirectRay. A single generator serves points, drops and noise in
 * that order, so an added or moved draw changes the later values of a given seed.
 */
#include "testsupport/vr_shot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"

namespace corvex::shotkit {

namespace {

constexpr double kDeg = M_PI / 180.0;
constexpr int kStoredStatus = TrackProcessed | TrackEnabled | TrackValid;
constexpr double kAspect = 2.0;

bool Fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

// Camera to world at eye, looking horizontally along heading h, z up.
Transform Heading(const Vector& eye, double h) {
    // At h = 0 the camera looks along +x and its right is (sin 0, -cos 0) = (0, -1), that is -y.
    // The third row is the back axis, hence -f.
    const Vector f(std::cos(h), std::sin(h), 0);
    const Vector right(std::sin(h), -std::cos(h), 0);
    Transform t(1.0);
    t.SetRow(0, right);
    t.SetRow(1, Vector(0, 0, 1));
    t.SetRow(2, -f);
    t.SetOffset(eye);
    return t;
}

// A point on a face of the box, faces drawn in proportion to their area.
Vector OnRoomWall(std::mt19937_64& rng, const Vector& c, const Vector& h) {
    // Quarter areas of one face of each pair; the common factor cancels in the draw. Half sizes
    // 40, 30, 10 give 300, 400 and 1200, so about 63% of the points (1200 of 1900) fall on floor
    // and ceiling.
    const double ax = h.y * h.z, ay = h.x * h.z, az = h.x * h.y;
    std::uniform_real_distribution<double> u(-1.0, 1.0), pick(0.0, ax + ay + az);
    const double which = pick(rng), side = u(rng) < 0 ? -1 : 1;
    const double a = u(rng), b = u(rng);
    if (which < ax) return c + Vector(side * h.x, a * h.y, b * h.z);
    if (which < ax + ay) return c + Vector(a * h.x, side * h.y, b * h.z);
    return c + Vector(a * h.x, b * h.y, side * h.z);
}

// Brings x back into [-1, 1] by whole image widths of 2: 1.25 becomes -0.75. Exactly 1 and -1 stay
// as they are, though both name the same seam.
double Wrap(double x) {
    while (x > 1) x -= 2;
    while (x < -1) x += 2;
    return x;
}

}  // namespace

PoinT EquirectSample(const Vector& c) {
    const Vector m = Normalized(c);
    // Rounding can leave a component of a normalized vector just beyond 1, where asin gives NaN,
    // so it is clamped first. For c = (1, 0, 0) the longitude is pi / 2 and the sample (0.5, 0);
    // straight up, y is -1.
    const double lat = std::asin(std::clamp(-m.y, -1.0, 1.0));
    const double lon = std::atan2(m.x, -m.z);
    return PoinT(lon / M_PI, 2 * lat / M_PI);
}

// Undoes EquirectSample: (0.5, 0) gives longitude pi / 2 and the ray (1, 0, 0) up to rounding. The
// result has unit length by construction, which VRNoiseFloor relies on when it takes a cross
// product for a sine.
Vector EquirectRay(const PoinT& s) {
    const double lon = (s.x + 1) * M_PI - M_PI, lat = (s.y + 1) * M_PI / 2 - M_PI / 2;
    return Vector(std::cos(lat) * std::sin(lon), -std::sin(lat), -std::cos(lon) * std::cos(lat));
}

int BuildVRShot(CvxI& app, const VRShotOptions& opt, ShotTruth& truth, std::string* error) {
    truth = ShotTruth();
    // The walk parameter divides by frames - 1. These option checks come before NewScene, so a
    // rejected option leaves the app's document untouched, while truth is already cleared.
    if (opt.frames < 2) return Fail(error, "fewer than two frames");
    if (opt.width < 2) return Fail(error, "bad image size");
    if (opt.points < 0) return Fail(error, "negative point count");
    // Written as negated ranges so that NaN fails too: every comparison with NaN is false.
    if (!(opt.noisePixels >= 0) || !(opt.dropRate >= 0 && opt.dropRate <= 1))
        return Fail(error, "bad noise or drop rate");
    std::mt19937_64 rng(opt.seed);

    const Pint cam = app.NewScene();
    // Lives until the function returns, so the edits below run under it, but NewScene above does
    // not.
    UndoSuspender quiet(&app);
    CameraTruth ct;
    ct.object = cam;
    ct.shot = app.GetObjShot(cam);
    ct.first = 0;
    ct.last = opt.frames - 1;
    ct.aspect = kAspect;
    ct.width = opt.width;
    const ShInt s = ct.shot;
    app.SetShotFrameCount(s, opt.frames);
    app.SetShotStart(s, 0);
    app.SetShotEnd(s, ct.last);
    app.SetShotRefAspect(s, kAspect);
    app.SetShotSrcAspect(s, kAspect);
    app.SetShotAspect(s, kAspect);
    app.SetShotPreVRMode(s, 1);
    for (int f = 0; f < opt.frames; f++) {
        // Runs from 0 on the first frame to exactly 1 on the last, so both ends of the walk are
        // reached. The bob is zero at both ends and halfway, highest at u = 0.25 and lowest at
        // 0.75.
        const double u = static_cast<double>(f) / (opt.frames - 1);
        const Vector eye =
            opt.start + (opt.end - opt.start) * u + Vector(0, 0, opt.bob * std::sin(2 * M_PI * u));
        ct.pose.push_back(Heading(eye, (opt.headingDeg + u * opt.turnDeg) * kDeg));
        // A sphere has no field of view; the flat checks compare nothing.
        ct.fov.push_back(0);
    }
    app.GetObjLensModel(cam, 0, ct.lens);
    // The truth gets a copy; a later change to ct would not reach it.
    truth.cameras.push_back(ct);

    // All points are drawn before any drop or noise, so one seed gives the same points whatever
    // the noise and drop rate, and a larger count begins with the same points.
    for (int i = 0; i < opt.points; i++) {
        TrackerTruth tt;
        tt.object = cam;
        tt.pos = OnRoomWall(rng, opt.roomCenter, opt.roomHalf);
        truth.trackers.push_back(tt);
    }
    std::normal_distribution<double> noise(0.0, 1.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // One pixel in sample units: at width 1920 about 0.00104 in x and 0.00208 in y, because y
    // spans the same 2 units over half as many pixels.
    const double px = 2.0 / opt.width, py = 2.0 * kAspect / opt.width;
    for (TrackerTruth& tt : truth.trackers) {
        const size_t n = ct.pose.size();
        tt.visible.assign(n, 1);
        tt.stored.assign(n, 0);
        tt.exact.assign(n, PoinT());
        tt.observed.assign(n, PoinT());
        tt.windowFirst = 0;
        tt.windowLast = ct.last;
        for (size_t f = 0; f < n; f++) {
            tt.exact[f] = EquirectSample(WorldToCamera(ct.pose[f], tt.pos, false));
            // The exact sample is kept for a lost frame as well; only stored and observed stay
            // empty. A rate of 1 loses every frame, as the draw is below 1, and a rate of 0 takes
            // no draw.
            if (opt.dropRate > 0 && unit(rng) < opt.dropRate) continue;
            PoinT p = tt.exact[f];
            if (opt.noisePixels > 0) {
                // Two named draws fix their order; as arguments of one call they could be
                // evaluated in either order, and the seed would not give the same shot everywhere.
                const double nx = noise(rng), ny = noise(rng);
                p += PoinT(nx * opt.noisePixels * px, ny * opt.noisePixels * py);
            }
            // Noise across the seam comes in at the other edge (1.001 becomes -0.999). The poles
            // have no such neighbour, so y is held at the edge.
            p.x = Wrap(p.x);
            p.y = std::clamp(p.y, -1.0, 1.0);
            tt.stored[f] = 1;
            tt.observed[f] = p;
        }
    }
    char name[32];
    for (size_t i = 0; i < truth.trackers.size(); i++) {
        TrackerTruth& tt = truth.trackers[i];
        const TkInt t = app.NewTracker(cam);
        if (t < 0) return Fail(error, "no new tracker");
        tt.tracker = t;
        // Numbered from 1 in the order of truth.trackers: Pt001, Pt002; from 1000 on the name just
        // grows a digit.
        std::snprintf(name, sizeof name, "Pt%03zu", i + 1);
        app.SetTrackerName(t, name);
        app.SetTrackerEnable(t, 0, 1);
        for (size_t f = 0; f < tt.stored.size(); f++)
            if (tt.stored[f])
                app.SetTrackerHistory(t, static_cast<int>(f), kStoredStatus, tt.observed[f], 1.0, 1);
    }
    app.ReloadShots();
    return 1;
}

VRShotOptions VRWalkShot(int frames, int points, double noisePixels, uint64_t seed) {
    VRShotOptions o;
    o.seed = seed;
    o.frames = frames;
    o.points = points;
    o.noisePixels = noisePixels;
    return o;
}

double VRNoiseFloor(const ShotTruth& truth, int camera) {
    const CameraTruth& ct = truth.cameras[camera];
    double sum = 0;
    long n = 0;
    for (const TrackerTruth& tt : truth.trackers) {
        if (tt.camera != camera) continue;
        for (size_t f = 0; f < tt.stored.size(); f++)
            if (tt.stored[f]) {
                // The stored sample is the float rounding of the observation.
                const PoinT s(static_cast<float>(tt.observed[f].x), static_cast<float>(tt.observed[f].y));
                // For unit rays the length of the cross product is the sine of the angle between
                // them. Comparing rays rather than image positions keeps samples at x = 0.999 and
                // -0.999 close together.
                const double sn = Length(Cross(EquirectRay(s), EquirectRay(tt.exact[f])));
                sum += sn * sn;
                n++;
            }
    }
    // At width 1920 a radian is about 305.6 pixels, so an RMS sine of 0.00327 comes out as about 1
    // pixel. With no stored sample the answer is 0.
    return n ? ct.width * std::sqrt(sum / n) / (2 * M_PI) : 0;
}

}  // namespace corvex::shotkit
