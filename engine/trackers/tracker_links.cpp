// Tracker links and seed placement: linking the selected tracker to another,
// moving seeds along the camera ray, dropping seeds onto shown meshes.

#include "engine/trackers/tracker_links.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "engine/lens/solver_lens_engine.h"
#include "engine/mesh/mesh_placement.h"
#include "engine/mesh/mesh_records.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_access.h"
#include "engine/trackers/tracker_record.h"

namespace {

// Links the selected tracker to another and places seeds with the help of camera rays. SetUpRay
// gathers what a camera and frame fix for all rays, then RayDirection turns each tracker's image
// position into a world direction. Nudging either scales a seed's position or puts it on its ray,
// and dropping puts it where the ray first meets a shown mesh. Linking uses no rays: it sets the
// link together with the distance, axis locks, names and flags that the relation between the two
// objects calls for.
constexpr double kNoHit = 10000000000.0;
constexpr int kAllAxes = 0x7;
// Sits beside the three axis bits of kAllAxes; NudgeSelectedTrackers zeroes the coordinates of the
// locked axes when it is set.
constexpr int kPinnedToZero = 0x8;

// The pieces of camera c at frame that every ray through it needs.
struct CameraRay {
    Transform T;
    Vector E;
    double aspect = 1;
    double k = 0;
    int vr = 0;
    SolverLensModel model;
    // Stays false for a 360-degree ray, which gets neither a model nor k; DropOntoMesh then builds
    // no lens.
    bool lensUsable = false;
};

// 0 when the camera is missing or its field of view cannot give a focal
// scale (the ray would be all NaN).
int SetUpRay(CvxI& app, Pint c, int frame, int vr, CameraRay& ray) {
    if (c < 0 || c >= app.NObj()) return 0;
    ray.T = app.GetObjTrans(c, frame);
    ray.E = ray.T.Offset();
    ray.aspect = app.GetShotAspect(app.GetObjShot(c));
    ray.vr = vr;
    // The equirectangular mapping uses no field of view, so the checks below must not reject such
    // a shot.
    if (vr & 0x1) return 1;
    double fov = 0;
    app.GetObjFOV(c, frame, fov);
    if (!(fov > 0 && fov < M_PI) || !(ray.aspect > 0)) return 0;
    // A 90-degree field of view gives 1 / tan(45 degrees) = 1, so an undistorted u of 1 lies one
    // unit sideways per unit of depth.
    ray.k = 1 / std::tan(fov / 2);
    app.GetObjLensModel(c, frame, ray.model);
    ray.lensUsable = true;
    return 1;
}

// lens may be null only when bit 0x1 of ray.vr is set; the other branch dereferences it.
Vector RayDirection(const CameraRay& ray, const SolverLensEngine* lens, const PoinT& uv) {
    Vector d;
    if (ray.vr & 0x1) {
        // Image coordinates from -1 to 1 span the full circle in u and half of it in v. The centre
        // (0, 0) gives (0, 0, -1), u = 0.5 looks along +x and v = 1 straight down. The result
        // already has unit length.
        const double lon = (uv.x + 1) * M_PI - M_PI;
        const double lat = (uv.y + 1) * M_PI / 2 - M_PI / 2;
        d = Vector(std::cos(lat) * std::sin(lon), -std::sin(lat), -std::cos(lon) * std::cos(lat));
    } else {
        const PoinT p = lens->LensRemove(uv, ray.k, nullptr);
        // The camera looks along -z and image v grows downward.
        d = Vector(p.x / ray.k, -p.y / (ray.aspect * ray.k), -1);
        d = d * (1 / Length(d));
    }
    return MapNoTrans(d, ray.T);
}

int IsValid(int status) { return (status & TrackValid) ? 1 : 0; }

// The number "Tracker%d" reads from a name, 0 when it reads none.
int TrackerNumber(const char* name, long long& n) {
    int v = 0;
    // Text after the digits is ignored, so "Tracker12L" reads as 12 and already paired names count
    // in the numbering of new pairs.
    if (std::sscanf(name, "Tracker%d", &v) != 1) return 0;
    n = v;
    return 1;
}

int StartsWithTracker(const RString& name) { return std::strncmp(name, "Tracker", 7) == 0; }

}  // namespace

// Sets up ray and lens for a single point; loops over many trackers at one frame do that once and
// call RayDirection directly.
int CameraRayDirection(CvxI& app, Pint c, int frame, const PoinT& uv, int vr, Vector& d) {
    CameraRay ray;
    if (!SetUpRay(app, c, frame, vr, ray)) return 0;
    if (ray.vr & 0x1) {
        d = RayDirection(ray, nullptr, uv);
    } else {
        SolverLensEngine lens(ray.model, ray.aspect);
        d = RayDirection(ray, &lens, uv);
    }
    return 1;
}

int NearestMeshHit(int n, const std::function<int(int)>& shown, const std::function<double(int)>& distance,
                   double& best) {
    // Distances 5, -1, 3, 3 give mesh 2 with best 3: -1 fails the test against 0, and the second 3
    // is not smaller than the first. distance is not called for hidden meshes.
    double nearest = kNoHit;
    int hit = -1;
    for (int m = 0; m < n; m++) {
        if (!shown(m)) continue;
        const double h = distance(m);
        if (h > 0 && h < nearest) {
            nearest = h;
            hit = m;
        }
    }
    if (hit >= 0) best = nearest;
    return hit;
}

// Acts only with exactly one tracker selected. Within one object it sets a plain link, optionally
// with a distance; across a stereo pair it also matches names and flags; between other objects it
// holds the selected tracker at the target's position.
void CvxI::SetLink(TkInt target, unsigned long flags) {
    if (NSelected() != 1) return;
    const TkInt s = Selected(0);
    if (s == target || target >= TNTracker()) return;
    // A negative target names no tracker, so it is stored as the link before anything is looked up
    // for it.
    if (target < 0) {
        SetTrackerLink(s, target);
        return;
    }
    const Pint os = GetTrackerObject(s), ot = GetTrackerObject(target);

    if (os == ot) {
        SetTrackerLink(s, target);
        if (flags & 0x4) {
            // Each end uses its solved position if it has one and its seed otherwise, so the
            // distance may be taken between a solved point and a seed.
            auto P = [this](TkInt t) {
                return GetTrackerIsSolved(t) ? GetTrackerSolvePos(t) : GetTrackerSeedPos(t);
            };
            SetTrackerDist(s, Length(P(s) - P(target)));
        }
        return;
    }

    if (InStereoPair(os) && OtherStereo(os) == ot) {
        // Bit 0x2 is masked out of the dominance below: 0 and 2 put the link on the right tracker,
        // 1 and 3 on the left one.
        const int dom = GetShotStereoDominance(GetObjShot(os));
        const Pint left = StereoLeft(os);
        const TkInt onLeft = GetTrackerObject(s) == left ? s : target;
        const TkInt onRight = onLeft == s ? target : s;
        // The tracker of the eye that does not lead holds the link.
        const TkInt A = (dom & ~0x2) == 0 ? onRight : onLeft;
        const TkInt B = A == s ? target : s;
        SetTrackerLink(A, B);
        const TkInt L = GetTrackerObject(A) == left ? A : B;
        const TkInt R = L == A ? B : A;

        // Finds the highest number in use, so that N + 1 is free. With Tracker3 and Tracker12R in
        // the scene, a new pair becomes Tracker13L and Tracker13R. The 64-bit type keeps N + 1
        // from overflowing when a name holds the largest int.
        long long N = 0;
        RString name;
        for (TkInt t = 0, n = TNTracker(); t < n; t++) {
            GetTrackerName(t, name);
            long long v = 0;
            if (TrackerNumber(name, v) && v > N) N = v;
        }
        RString nameL, nameR;
        GetTrackerName(L, nameL);
        GetTrackerName(R, nameR);
        const int genericL = StartsWithTracker(nameL), genericR = StartsWithTracker(nameR);
        // A name not starting with "Tracker" wins over one that does: "Nose" and "Tracker5" become
        // NoseL and NoseR. If neither starts that way, each keeps its own name and only gains the
        // suffix.
        if (genericL && genericR) {
            nameL.SPrintf("Tracker%lld", N + 1);
            nameR = nameL;
        } else if (genericR) {
            nameR = nameL;
        } else if (genericL) {
            nameL = nameR;
        }
        nameL += "L";
        nameR += "R";
        SetTrackerName(L, nameL);
        SetTrackerName(R, nameR);

        // This flag spreads, so either tracker having it gives it to both; the far setting below
        // works the opposite way.
        const int zwtL = IsZWT(L), zwtR = IsZWT(R);
        if (zwtL && !zwtR) SetIsZWT(R, 1);
        if (zwtR && !zwtL) SetIsZWT(L, 1);
        // A stereo pair is far only when both of its trackers were.
        const int farL = GetTrackerWantFar(L) ? 1 : 0, farR = GetTrackerWantFar(R) ? 1 : 0;
        if (farL != farR) SetTrackerWantFar(farL ? L : R, 0);

        SetTrackerDist(A, 0);
        SetTrackerAxisLock(A, kAllAxes);
        return;
    }

    // Held at the other tracker's position in all three axes.
    SetTrackerLink(s, target);
    SetTrackerDist(s, 0);
    SetTrackerAxisLock(s, kAllAxes);
}

// Mode 0 scales each seed's distance by factor; any other mode moves the seed onto the ray through
// its tracked position at frame.
void TrackerAccess::NudgeSelectedTrackers(int frame, double factor, int mode) {
    CvxI& app = App();
    const Pint o = app.activeObj;
    const Pint c = app.GetObjEffCamera(o);
    if (c < 0) return;
    CameraRay ray;
    // Failure does not end the call: scaling needs only the camera position, which SetUpRay fills
    // in before it checks the field of view.
    const int rayUsable = SetUpRay(app, c, frame, 0, ray);
    std::optional<SolverLensEngine> lens;
    if (rayUsable) lens.emplace(ray.model, ray.aspect);
    const Vector E = ray.T.Offset();
    const bool moving = o != c;
    Transform M(1.0), Minv(1.0);
    if (moving) {
        M = app.GetObjTrans(o, frame);
        Minv = M.Inv();
    }
    auto toWorld = [&](const Vector& p) { return moving ? p * M : p; };

    for (int i = 0, n = NSelected(); i < n; i++) {
        const TkInt t = Selected(i);
        const int far = GetTrackerNetFar(t);
        Vector p = GetTrackerSeedPos(t);
        const int l = GetTrackerAxisLock(t);

        bool onRay = mode != 0;
        bool decided = false;
        if (l & kPinnedToZero) {
            if (l & 0x1) p.x = 0;
            if (l & 0x2) p.y = 0;
            if (l & 0x4) p.z = 0;
        }
        // A partly locked seed becomes locked in all axes with the pin bit cleared: 0x9 zeroes x
        // above and then turns into 0x7. Such a tracker keeps its seed as the starting point, even
        // when it has been solved.
        if (l & kAllAxes) {
            const int full = (l & ~kPinnedToZero) | kAllAxes;
            if (full != l) SetTrackerAxisLock(t, full);
            decided = true;
        } else if (l == kPinnedToZero) {
            SetTrackerAxisLock(t, 0);
        }
        // An unlocked tracker that was not a seed becomes one, starting from its solved position
        // if there is one.
        if (!decided && !GetTrackerIsSeed(t)) {
            SetTrackerIsSeed(t, 1);
            if (GetTrackerIsSolved(t))
                p = GetTrackerSolvePos(t);
            else
                onRay = true;  // nothing to scale: an unsolved tracker goes onto the ray
        }

        if (!onRay) {
            p = toWorld(p);
            // With the camera at (0, 0, 10), a seed at the origin and factor 1.1, the seed moves
            // to (0, 0, -1), one unit further away. A far point is scaled about the world origin
            // instead.
            p = far ? p * factor : E + (p - E) * factor;
        } else {
            PoinT uv;
            double merit = 0;
            if (!IsValid(GetTrackerHistory(t, frame, uv, merit, 0)) || !rayUsable) continue;
            const Vector d = RayDirection(ray, &*lens, uv);
            // A far point is placed from the world origin at the object's world size, so only the
            // ray's direction matters and not the camera position.
            if (far)
                p = app.GetObjWorldSize(o) * d;
            else
                p = E + Length(toWorld(p) - E) * d;  // keeps its distance from the camera
        }
        // Seeds of a moving object are kept in its own coordinates, while the ray and E are in
        // world space, so the result is mapped back before it is stored.
        if (moving) p = p * Minv;
        SetTrackerSeedPos(t, p);
    }
}

// A tracker without a valid position at frame, or whose ray meets no shown mesh, is left as it
// was.
void TrackerAccess::DropOntoMesh(Pint object, int frame) {
    CvxI& app = App();
    const Pint c = app.GetObjEffCamera(object);
    if (c < 0) return;
    CameraRay ray;
    if (!SetUpRay(app, c, frame, app.GetShotPreVRMode(app.GetObjShot(c)), ray)) return;
    std::optional<SolverLensEngine> lens;
    if (ray.lensUsable) lens.emplace(ray.model, ray.aspect);
    const int nMesh = app.NMesh();

    for (int i = 0, n = NSelected(); i < n; i++) {
        const TkInt t = Selected(i);
        PoinT uv;
        double merit = 0;
        if (!IsValid(GetTrackerHistory(t, frame, uv, merit, 0))) continue;
        const Vector d = RayDirection(ray, lens ? &*lens : nullptr, uv);
        double best = kNoHit;
        const int hit = NearestMeshHit(
            nMesh, [&](int m) { return app.GetMeshShow(m); },
            [&](int m) { return app.MeshIntersect(m, frame, c, ray.E, d, nullptr, nullptr); }, best);
        if (hit < 0) continue;
        // d has unit length, so the hit distance can be applied to it directly.
        Vector w = ray.E + best * d;
        w = app.ObjAnamorphDistanceDecompensate(c, frame, w);
        SetSeedWorldPos(t, frame, w);
        SetTrackerIsSeed(t, 1);
        SetTrackerAxisLock(t, kAllAxes);
    }
}
