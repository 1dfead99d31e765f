// Smoothing of an object's solved motion through a phase's view: the path
// channels, the distance from its camera and the field of view. Each filter
// reads the range once into plain arrays, filters them in memory and writes
// every frame once through the view's setters, so on a stored phase the
// result becomes that phase's overrides.

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/phases/phase.h"
#include "engine/phases/track_filter.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Filter-mode bits: path channels x, y, z, tilt, pan, roll; then FOV, distance.
constexpr int kFilterPathBits = 0x3F;
constexpr int kFilterFOVBit = 0x40;
constexpr int kFilterDistanceBit = 0x80;
// Key-type word of a path key: bit c linear key, bit 8 + c channel not keyed.
constexpr int kPositionBits = 0x7;

// Negative ends stand for the shot's own start and end as the view reports them.
long ResolveRange(Phase& ph, ShInt shot, int& first, int& last) {
    if (first < 0) first = ph.GetShotStart(shot);
    if (last < 0) last = ph.GetShotEnd(shot);
    const long n = static_cast<long>(last) - first + 1;
    return n > INT_MAX ? 0 : n;
}

void ReadSettings(Phase& ph, Pint o, int first, long n, std::vector<double>& freq,
                  std::vector<double>& strength) {
    freq.resize(static_cast<size_t>(n));
    strength.resize(static_cast<size_t>(n));
    for (long i = 0; i < n; i++) {
        const int f = first + static_cast<int>(i);
        freq[i] = ph.GetObjFilterFrequency(o, f);
        strength[i] = ph.GetObjFilterStrength(o, f);
    }
}

HexKey ZeroHex() {
    HexKey k;
    std::memset(&k, 0, sizeof k);
    return k;
}

}  // namespace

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
    }
}

void Phase::FilterPathTrack(Pint o, int first, int last) {
    const int mode = GetObjFilterMode(o);
    if (!(mode & kFilterPathBits)) {
        if (mode & kFilterDistanceBit) FilterDistanceTrack(o, first, last);
        return;
    }
    const ShInt shot = GetObjShot(o);
    const double rate = GetShotRate(shot);
    const long n = ResolveRange(*this, shot, first, last);
    if (n > 0) {
        std::vector<double> freq, strength;
        ReadSettings(*this, o, first, n, freq, strength);
        const int readMode = GetObjHasHistory(o, 0) ? kPathSolved : kPathSeed;
        std::vector<HexKey> keys(static_cast<size_t>(n));
        std::vector<int> status(static_cast<size_t>(n));
        std::vector<double> channel[6], filtered(static_cast<size_t>(n));
        for (auto& c : channel) c.resize(static_cast<size_t>(n));
        // Frames without a value repeat the last keyed one (zeros before the
        // first), so the windows see a continuous signal.
        double held[6] = {0, 0, 0, 0, 0, 0};
        for (long i = 0; i < n; i++) {
            keys[i] = ZeroHex();
            status[i] = GetObjHex(o, first + static_cast<int>(i), keys[i], readMode);
            for (int c = 0; c < 6; c++) {
                if (status[i] != kKeyNoValue) held[c] = keys[i].v[c];
                channel[c][i] = held[c];
            }
        }
        const int chosen = mode & kFilterPathBits;
        for (int c = 0; c < 6; c++) {
            if (!(chosen & (1 << c))) continue;
            FilterTrackValues(channel[c].data(), freq.data(), strength.data(), static_cast<int>(n), rate,
                              filtered.data());
            channel[c].swap(filtered);
        }
        for (long i = 0; i < n; i++) {
            if (status[i] == kKeyNoValue) continue;
            HexKey k = keys[i];
            for (int c = 0; c < 6; c++) k.v[c] = channel[c][i];
            k.flag = kKeySet;
            k.type = (k.type | chosen) & ~(chosen << 8);
            SetObjHex(o, first + static_cast<int>(i), k, kPathSolved);
        }
    }
    CalcPathSpline(o, 0, 1);
    if (mode & kFilterDistanceBit) FilterDistanceTrack(o, first, last);
}

void Phase::FilterDistanceTrack(Pint o, int first, int last) {
    if (!(GetObjFilterMode(o) & kFilterDistanceBit)) return;
    const Pint cam = GetObjEffCamera(o);
    // A camera (or an object with no camera) measures from the origin.
    const bool fromOrigin = cam < 0 || cam == o;
    const ShInt shot = GetObjShot(o);
    const double rate = GetShotRate(shot);
    const long n = ResolveRange(*this, shot, first, last);
    if (n > 0) {
        std::vector<double> freq, strength;
        ReadSettings(*this, o, first, n, freq, strength);
        std::vector<HexKey> keys(static_cast<size_t>(n));
        std::vector<Vector> base(static_cast<size_t>(n));
        std::vector<double> dist(static_cast<size_t>(n)), filtered(static_cast<size_t>(n));
        for (long i = 0; i < n; i++) {
            const int f = first + static_cast<int>(i);
            keys[i] = ZeroHex();
            GetObjHex(o, f, keys[i], kPathSolvedOrSeed);
            if (!fromOrigin) {
                HexKey c = ZeroHex();
                GetObjHex(cam, f, c, kPathSolvedOrSeed);
                base[i] = Vector(c.v[0], c.v[1], c.v[2]);
            }
            dist[i] = Length(Vector(keys[i].v[0], keys[i].v[1], keys[i].v[2]) - base[i]);
        }
        FilterTrackValues(dist.data(), freq.data(), strength.data(), static_cast<int>(n), rate,
                          filtered.data());
        for (long i = 0; i < n; i++) {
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
            SetObjHex(o, first + static_cast<int>(i), k, kPathSolved);
        }
    }
    CalcPathSpline(o, 0, 1);
}

void Phase::FilterFOVTrack(Pint o, int first, int last) {
    if (!(GetObjFilterMode(o) & kFilterFOVBit)) return;
    const ShInt shot = GetObjShot(o);
    // The field of view is timed by the scene's own rate, whatever this view says.
    const double rate = engine->GetShotRate(shot);
    const long n = ResolveRange(*this, shot, first, last);
    if (n > 0) {
        std::vector<double> freq, strength;
        ReadSettings(*this, o, first, n, freq, strength);
        std::vector<double> fov(static_cast<size_t>(n)), filtered(static_cast<size_t>(n));
        for (long i = 0; i < n; i++) {
            fov[i] = 0;
            GetObjFOV(o, first + static_cast<int>(i), fov[i]);
        }
        FilterTrackValues(fov.data(), freq.data(), strength.data(), static_cast<int>(n), rate,
                          filtered.data());
        for (long i = 0; i < n; i++) SetObjSolveFOV(o, first + static_cast<int>(i), filtered[i], kKeySet);
    }
    CalcFOVSpline(o);
}
