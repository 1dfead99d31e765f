// Smoothing of an object's motion in the regular scene: the path channels,
// the distance from its camera and the field of view, into the seed or the
// solved path. The smoothing itself is the one the phases use, so a filter
// through a pass-through view and the scene's own give the same path.

#include "engine/phases/track_filter.h"
#include "engine/scene/object_access.h"
#include "engine/scenedb/cvxi.h"

using namespace track_filter;

void ObjectAccess::FilterPathTrack(Pint o, int seed, int first, int last) {
    CvxI& app = App();
    const int mode = GetObjFilterMode(o);
    if (!(mode & kPathBits)) {
        if (mode & kDistanceBit) FilterDistanceTrack(o, seed, first, last);
        return;
    }
    const ShInt shot = GetObjShot(o);
    const double rate = app.GetShotRate(shot);
    const long n = ResolveRange(app, shot, first, last);
    // Without a solved path the seed is what there is to filter, and stays
    // where it was read from.
    const int history = GetObjHasHistory(o, 0);
    if (!history) seed = 1;
    if (n > 0) {
        const int readMode = history ? kPathSolved : kPathSeed;
        const int writeMode = seed ? kPathSeed : kPathSolved;
        FilterPath(
            app, o, first, n, rate, mode & kPathBits,
            [&](int f, HexKey& k) { return GetObjHex(o, f, k, readMode); },
            [&](int f, const HexKey& k, const HexKey& asRead, int) {
                if (asRead.flag != kKeyNoValue) SetObjHex(o, f, k, writeMode);
            });
    }
    CalcPathSpline(o, seed, 1);
    if (mode & kDistanceBit) FilterDistanceTrack(o, seed, first, last);
}

void ObjectAccess::FilterDistanceTrack(Pint o, int seed, int first, int last) {
    CvxI& app = App();
    if (!(GetObjFilterMode(o) & kDistanceBit)) return;
    const Pint cam = GetObjEffCamera(o);
    // A camera (or an object with no camera) measures from the origin.
    const bool fromOrigin = cam < 0 || cam == o;
    const ShInt shot = GetObjShot(o);
    const double rate = app.GetShotRate(shot);
    const long n = ResolveRange(app, shot, first, last);
    if (n > 0) {
        const int writeMode = seed ? kPathSeed : kPathSolved;
        FilterDistance(
            app, o, first, n, rate,
            [&](int f, HexKey& k, Vector& base) {
                if (GetObjHex(o, f, k, kPathSolvedOrSeed) == kKeyNoValue) return false;
                if (fromOrigin) return true;
                HexKey c = ZeroHex();
                if (GetObjHex(cam, f, c, kPathSolvedOrSeed) == kKeyNoValue) return false;
                base = GetObjTransPos(cam, f, kPathSolvedOrSeed);
                return true;
            },
            [&](int f, const HexKey& k, double dist) {
                SetObjHex(o, f, k, writeMode);
                // A seed distance also steers the next solve.
                if (seed) SetObjDistanceConstraint(o, f, dist);
            });
    }
    CalcPathSpline(o, seed, 1);
}

void ObjectAccess::FilterFOVTrack(Pint o, int seed, int first, int last) {
    CvxI& app = App();
    if (!(GetObjFilterMode(o) & kFOVBit)) return;
    const ShInt shot = GetObjShot(o);
    const double rate = app.GetShotRate(shot);
    const long n = ResolveRange(app, shot, first, last);
    if (n > 0) {
        FilterScalar(
            app, o, first, n, rate, [&](int f, double& fov) { return GetObjFOV(o, f, fov) != kKeyNoValue; },
            [&](int f, double fov) {
                if (seed)
                    SetObjSeedFOV(o, f, fov, kKeySet);
                else
                    SetObjSolveFOV(o, f, fov, kKeySet);
            });
    }
    CalcFOVSpline(o, seed, 1);
}
