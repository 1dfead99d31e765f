// Smoothing of an object's solved motion through a phase's view: the path
// channels, the distance from its camera and the field of view. Each filter
// reads the range once into plain arrays, filters them in memory and writes
// every frame once through the view's setters, so on a stored phase the
// result becomes that phase's overrides.

#include <cmath>

#include "engine/phases/phase.h"
#include "engine/phases/track_filter.h"
#include "engine/scenedb/cvxi.h"

using namespace track_filter;

void FilterTrackValues(const double* values, const double* freq, const double* strength, int n, double rate,
                       double* out) {
    for (int i = 0; i < n; i++) {
        const double v = values[i], s = strength[i];
        out[i] = v;
        if (freq[i] == 0 || s == 0) continue;
        // The window must fit symmetrically inside the range, so both ends stay put.
        const int room = i < n - 1 - i ? i : n - 1 - i;
        const double want = std::nearbyint(rate / freq[i] + 0.4);
        if (!(want >= 1) || room < 1) continue;
        const int b = want < room ? static_cast<int>(want) : room;
        // Hamming window over 2b + 1 samples: centre weight 1, outermost 0.08.
        double sum = v, weights = 1;
        for (int j = 1; j <= b; j++) {
            const double w = 0.54 - 0.46 * std::cos(M_PI * (b + j) / b);
            sum += w * (values[i - j] + values[i + j]);
            weights += 2 * w;
        }
        out[i] = s * (sum / weights) + (1 - s) * v;
        // A strength that is not a number (stored past every check) smooths
        // nothing: the sample stays as it was.
        if (!std::isfinite(out[i])) out[i] = v;
    }
}

void Phase::FilterPathTrack(Pint o, int first, int last) {
    const int mode = GetObjFilterMode(o);
    if (!(mode & kPathBits)) {
        if (mode & kDistanceBit) FilterDistanceTrack(o, first, last);
        return;
    }
    const ShInt shot = GetObjShot(o);
    const double rate = GetShotRate(shot);
    const long n = ResolveRange(*this, shot, first, last);
    if (n > 0) {
        const int readMode = GetObjHasHistory(o, 0) ? kPathSolved : kPathSeed;
        FilterPath(
            *this, o, first, n, rate, mode & kPathBits,
            [&](int f, HexKey& k) { return GetObjHex(o, f, k, readMode); },
            [&](int f, const HexKey& k, const HexKey&, int status) {
                if (status != kKeyNoValue) SetObjHex(o, f, k, kPathSolved);
            });
    }
    CalcPathSpline(o, 0, 1);
    if (mode & kDistanceBit) FilterDistanceTrack(o, first, last);
}

void Phase::FilterDistanceTrack(Pint o, int first, int last) {
    if (!(GetObjFilterMode(o) & kDistanceBit)) return;
    const Pint cam = GetObjEffCamera(o);
    // A camera (or an object with no camera) measures from the origin.
    const bool fromOrigin = cam < 0 || cam == o;
    const ShInt shot = GetObjShot(o);
    const double rate = GetShotRate(shot);
    const long n = ResolveRange(*this, shot, first, last);
    if (n > 0) {
        FilterDistance(
            *this, o, first, n, rate,
            [&](int f, HexKey& k, Vector& base) {
                if (GetObjHex(o, f, k, kPathSolvedOrSeed) == kKeyNoValue) return false;
                if (fromOrigin) return true;
                HexKey c = ZeroHex();
                if (GetObjHex(cam, f, c, kPathSolvedOrSeed) == kKeyNoValue) return false;
                base = Vector(c.v[0], c.v[1], c.v[2]);
                return true;
            },
            [&](int f, const HexKey& k, double) { SetObjHex(o, f, k, kPathSolved); });
    }
    CalcPathSpline(o, 0, 1);
}

void Phase::FilterFOVTrack(Pint o, int first, int last) {
    if (!(GetObjFilterMode(o) & kFOVBit)) return;
    const ShInt shot = GetObjShot(o);
    // The field of view is timed by the scene's own rate, whatever this view says.
    const double rate = engine->GetShotRate(shot);
    const long n = ResolveRange(*this, shot, first, last);
    if (n > 0) {
        FilterScalar(
            *this, o, first, n, rate, [&](int f, double& fov) { return GetObjFOV(o, f, fov) != kKeyNoValue; },
            [&](int f, double fov) { SetObjSolveFOV(o, f, fov, kKeySet); });
    }
    CalcFOVSpline(o);
}
