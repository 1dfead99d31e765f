// Smoothing of an object's motion in the regular scene: the path channels,
// the distance from its camera and the field of view, into the seed or the
// solved path. The smoothing itself is the one the phases use, so a filter
// through a pass-through view and the scene's own give the same path.

#include <climits>
#include <cstring>
#include <vector>

#include "engine/phases/track_filter.h"
#include "engine/scene/object_access.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Filter-mode bits: path channels x, y, z, tilt, pan, roll; then FOV, distance.
constexpr int kFilterPathBits = 0x3F;
constexpr int kFilterFOVBit = 0x40;
constexpr int kFilterDistanceBit = 0x80;
// Key-type word of a path key: bit c linear key, bit 8 + c channel not keyed.
constexpr int kPositionBits = 0x7;

// Negative ends stand for the shot's own start and end.
long ResolveRange(const CvxI& app, ShInt shot, int& first, int& last) {
    if (first < 0) first = app.GetShotStart(shot);
    if (last < 0) last = app.GetShotEnd(shot);
    const long n = static_cast<long>(last) - first + 1;
    return n > INT_MAX ? 0 : n;
}

void ReadSettings(CvxI& app, Pint o, int first, long n, std::vector<double>& freq,
                  std::vector<double>& strength) {
    freq.resize(static_cast<size_t>(n));
    strength.resize(static_cast<size_t>(n));
    for (long i = 0; i < n; i++) {
        const int f = first + static_cast<int>(i);
        freq[i] = app.GetObjFilterFrequency(o, f);
        strength[i] = app.GetObjFilterStrength(o, f);
    }
}

HexKey ZeroHex() {
    HexKey k;
    std::memset(&k, 0, sizeof k);
    return k;
}

}  // namespace

void ObjectAccess::FilterPathTrack(Pint o, int seed, int first, int last) {
    CvxI& app = App();
    const int mode = GetObjFilterMode(o);
    if (!(mode & kFilterPathBits)) {
        if (mode & kFilterDistanceBit) FilterDistanceTrack(o, seed, first, last);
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
        std::vector<double> freq, strength;
        ReadSettings(app, o, first, n, freq, strength);
        const int readMode = history ? kPathSolved : kPathSeed;
        std::vector<HexKey> keys(static_cast<size_t>(n));
        std::vector<double> channel[6], filtered(static_cast<size_t>(n));
        for (auto& c : channel) c.resize(static_cast<size_t>(n));
        // Frames without a value repeat the last keyed one (zeros before the
        // first), so the windows see a continuous signal.
        double held[6] = {0, 0, 0, 0, 0, 0};
        for (long i = 0; i < n; i++) {
            keys[i] = ZeroHex();
            if (GetObjHex(o, first + static_cast<int>(i), keys[i], readMode) != kKeyNoValue)
                for (int c = 0; c < 6; c++) held[c] = keys[i].v[c];
            for (int c = 0; c < 6; c++) channel[c][i] = held[c];
        }
        const int chosen = mode & kFilterPathBits;
        for (int c = 0; c < 6; c++) {
            if (!(chosen & (1 << c))) continue;
            FilterTrackValues(channel[c].data(), freq.data(), strength.data(), static_cast<int>(n), rate,
                              filtered.data());
            channel[c].swap(filtered);
        }
        const int writeMode = seed ? kPathSeed : kPathSolved;
        for (long i = 0; i < n; i++) {
            if (keys[i].flag == kKeyNoValue) continue;
            HexKey k = keys[i];
            for (int c = 0; c < 6; c++) k.v[c] = channel[c][i];
            k.flag = kKeySet;
            k.type = (k.type | chosen) & ~(chosen << 8);
            SetObjHex(o, first + static_cast<int>(i), k, writeMode);
        }
    }
    CalcPathSpline(o, seed, 1);
    if (mode & kFilterDistanceBit) FilterDistanceTrack(o, seed, first, last);
}

void ObjectAccess::FilterDistanceTrack(Pint o, int seed, int first, int last) {
    CvxI& app = App();
    if (!(GetObjFilterMode(o) & kFilterDistanceBit)) return;
    const Pint cam = GetObjEffCamera(o);
    // A camera (or an object with no camera) measures from the origin.
    const bool fromOrigin = cam < 0 || cam == o;
    const ShInt shot = GetObjShot(o);
    const double rate = app.GetShotRate(shot);
    const long n = ResolveRange(app, shot, first, last);
    if (n > 0) {
        std::vector<double> freq, strength;
        ReadSettings(app, o, first, n, freq, strength);
        std::vector<HexKey> keys(static_cast<size_t>(n));
        std::vector<Vector> base(static_cast<size_t>(n));
        std::vector<double> dist(static_cast<size_t>(n)), filtered(static_cast<size_t>(n));
        for (long i = 0; i < n; i++) {
            const int f = first + static_cast<int>(i);
            keys[i] = ZeroHex();
            GetObjHex(o, f, keys[i], kPathSolvedOrSeed);
            if (!fromOrigin) base[i] = GetObjTransPos(cam, f, kPathSolvedOrSeed);
            dist[i] = Length(Vector(keys[i].v[0], keys[i].v[1], keys[i].v[2]) - base[i]);
        }
        FilterTrackValues(dist.data(), freq.data(), strength.data(), static_cast<int>(n), rate,
                          filtered.data());
        const int writeMode = seed ? kPathSeed : kPathSolved;
        for (long i = 0; i < n; i++) {
            const int f = first + static_cast<int>(i);
            HexKey k = keys[i];
            // Slide along the line from the camera; a zero length has no direction.
            if (dist[i] > 0) {
                const Vector p =
                    base[i] + (Vector(k.v[0], k.v[1], k.v[2]) - base[i]) * (filtered[i] / dist[i]);
                k.v[0] = p.x;
                k.v[1] = p.y;
                k.v[2] = p.z;
            }
            k.flag = kKeySet;
            k.type = (k.type | kPositionBits) & ~(kPositionBits << 8);
            SetObjHex(o, f, k, writeMode);
            // A seed distance also steers the next solve.
            if (seed) SetObjDistanceConstraint(o, f, filtered[i]);
        }
    }
    CalcPathSpline(o, seed, 1);
}

void ObjectAccess::FilterFOVTrack(Pint o, int seed, int first, int last) {
    CvxI& app = App();
    if (!(GetObjFilterMode(o) & kFilterFOVBit)) return;
    const ShInt shot = GetObjShot(o);
    const double rate = app.GetShotRate(shot);
    const long n = ResolveRange(app, shot, first, last);
    if (n > 0) {
        std::vector<double> freq, strength;
        ReadSettings(app, o, first, n, freq, strength);
        std::vector<double> fov(static_cast<size_t>(n)), filtered(static_cast<size_t>(n));
        for (long i = 0; i < n; i++) {
            fov[i] = 0;
            GetObjFOV(o, first + static_cast<int>(i), fov[i]);
        }
        FilterTrackValues(fov.data(), freq.data(), strength.data(), static_cast<int>(n), rate,
                          filtered.data());
        for (long i = 0; i < n; i++) {
            const int f = first + static_cast<int>(i);
            if (seed)
                SetObjSeedFOV(o, f, filtered[i], kKeySet);
            else
                SetObjSolveFOV(o, f, filtered[i], kKeySet);
        }
    }
    CalcFOVSpline(o, seed, 1);
}
