#pragma once
// Windowed smoothing of one animated channel, shared by the path, distance
// and field-of-view filters of the phases and of the regular scene.

// Smooths values[0..n-1] into out[0..n-1] (separate arrays). Sample i uses a
// Hamming window of half-width round(rate / freq[i] + 0.4) (ties to even),
// narrowed so it fits symmetrically inside the range, so the first and last
// samples never change; the smoothed value is blended with the original by
// strength[i]. A frequency or strength of 0 leaves the sample as it is.
void FilterTrackValues(const double* values, const double* freq, const double* strength, int n, double rate,
                       double* out);

// The steps every object filter shares, whichever view it runs through: read
// the frames' settings and values once into plain arrays, smooth them, then
// hand every frame back once. The callers supply how a frame is read and
// stored, so a phase and the regular scene filter a path the same way.

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "engine/platform/transform.h"
#include "engine/scene/object_paths.h"

namespace track_filter {

// Filter-mode bits: path channels x, y, z, tilt, pan, roll; then FOV, distance.
constexpr int kPathBits = 0x3F;
constexpr int kFOVBit = 0x40;
constexpr int kDistanceBit = 0x80;
// Key-type word of a path key: bit c linear key, bit 8 + c channel not keyed.
constexpr int kPositionBits = 0x7;

inline HexKey ZeroHex() {
    HexKey k;
    std::memset(&k, 0, sizeof k);
    return k;
}

// Negative ends stand for the shot's own start and end as the view reports
// them; returns the frame count, 0 when it does not fit an int. A last frame
// past the shot's frames is brought back to its end: the lists hold their
// last value past their end, which would otherwise be stored as keys there,
// and a script's far-off frame would size the work arrays.
template <class View, class Shot>
long ResolveRange(View& view, Shot shot, int& first, int& last) {
    const int end = view.GetShotEnd(shot);
    if (first < 0) first = view.GetShotStart(shot);
    if (last < 0)
        last = end;
    else
        last = std::min(last, std::max(end, view.GetShotLength(shot) - 1));
    const long n = static_cast<long>(last) - first + 1;
    return n > INT_MAX ? 0 : n;
}

template <class View, class Obj>
void ReadSettings(View& view, Obj o, int first, long n, std::vector<double>& freq, std::vector<double>& strength) {
    freq.resize(static_cast<size_t>(n));
    strength.resize(static_cast<size_t>(n));
    for (long i = 0; i < n; i++) {
        const int f = first + static_cast<int>(i);
        freq[i] = view.GetObjFilterFrequency(o, f);
        strength[i] = view.GetObjFilterStrength(o, f);
    }
}

// Frames without a value repeat the last one before them (the first one
// after, before any), so the windows see a continuous signal.
inline void HoldGaps(std::vector<double>& v, const std::vector<char>& has) {
    size_t first = 0;
    while (first < v.size() && !has[first]) first++;
    if (first == v.size()) return;
    double held = v[first];
    for (size_t i = 0; i < v.size(); i++) {
        if (has[i])
            held = v[i];
        else
            v[i] = held;
    }
}

// Smooths the chosen path channels of frames first..first+n-1.
// read(f, key) fills a zeroed key and returns its status (kKeyNoValue when
// the frame has none); write(f, filtered, asRead, status) stores a frame.
// Frames without a value repeat the last keyed one (the first keyed one
// before it), so the windows see a continuous signal.
template <class View, class Obj, class Read, class Write>
void FilterPath(View& view, Obj o, int first, long n, double rate, int chosen, Read read, Write write) {
    std::vector<double> freq, strength;
    ReadSettings(view, o, first, n, freq, strength);
    std::vector<HexKey> keys(static_cast<size_t>(n));
    std::vector<int> status(static_cast<size_t>(n));
    std::vector<double> channel[6], filtered(static_cast<size_t>(n));
    for (auto& c : channel) c.resize(static_cast<size_t>(n));
    long firstKeyed = -1;
    for (long i = 0; i < n; i++) {
        keys[i] = ZeroHex();
        status[i] = read(first + static_cast<int>(i), keys[i]);
        if (firstKeyed < 0 && status[i] != kKeyNoValue) firstKeyed = i;
    }
    // Zeros before a solve that starts late would drag its first frames
    // toward the origin and toward no turn at all.
    double held[6] = {0, 0, 0, 0, 0, 0};
    if (firstKeyed >= 0)
        for (int c = 0; c < 6; c++) held[c] = keys[firstKeyed].v[c];
    for (long i = 0; i < n; i++) {
        for (int c = 0; c < 6; c++) {
            if (status[i] != kKeyNoValue) held[c] = keys[i].v[c];
            channel[c][i] = held[c];
        }
    }
    for (int c = 0; c < 6; c++) {
        if (!(chosen & (1 << c))) continue;
        FilterTrackValues(channel[c].data(), freq.data(), strength.data(), static_cast<int>(n), rate,
                          filtered.data());
        channel[c].swap(filtered);
    }
    for (long i = 0; i < n; i++) {
        HexKey k = keys[i];
        for (int c = 0; c < 6; c++) k.v[c] = channel[c][i];
        k.flag = kKeySet;
        k.type = (k.type | chosen) & ~(chosen << 8);
        write(first + static_cast<int>(i), k, keys[i], status[i]);
    }
}

// Smooths the distance of frames first..first+n-1 from a base point.
// read(f, key, base) fills a zeroed key and the point distance is measured
// from (left at the origin when there is none) and tells whether the frame
// has a position to measure; write(f, key, distance) stores the key slid
// along the line from the base to the smoothed distance.
template <class View, class Obj, class Read, class Write>
void FilterDistance(View& view, Obj o, int first, long n, double rate, Read read, Write write) {
    std::vector<double> freq, strength;
    ReadSettings(view, o, first, n, freq, strength);
    std::vector<HexKey> keys(static_cast<size_t>(n));
    std::vector<Vector> base(static_cast<size_t>(n));
    std::vector<char> has(static_cast<size_t>(n));
    std::vector<double> dist(static_cast<size_t>(n)), filtered(static_cast<size_t>(n));
    for (long i = 0; i < n; i++) {
        keys[i] = ZeroHex();
        has[i] = read(first + static_cast<int>(i), keys[i], base[i]);
        dist[i] = Length(Vector(keys[i].v[0], keys[i].v[1], keys[i].v[2]) - base[i]);
    }
    // A frame without a position reads as the origin: its distance would pull
    // the solved frames next to it toward the camera, and storing it would
    // make a key there. It holds a neighbour's distance and is not written.
    HoldGaps(dist, has);
    FilterTrackValues(dist.data(), freq.data(), strength.data(), static_cast<int>(n), rate, filtered.data());
    for (long i = 0; i < n; i++) {
        if (!has[i]) continue;
        HexKey k = keys[i];
        // A zero length has no direction.
        if (dist[i] > 0) {
            const Vector p = base[i] + (Vector(k.v[0], k.v[1], k.v[2]) - base[i]) * (filtered[i] / dist[i]);
            k.v[0] = p.x;
            k.v[1] = p.y;
            k.v[2] = p.z;
        }
        k.flag = kKeySet;
        k.type = (k.type | kPositionBits) & ~(kPositionBits << 8);
        write(first + static_cast<int>(i), k, filtered[i]);
    }
}

// Smooths one value a frame: read(f, value) fills a value preset to 0 and
// tells whether the frame has one, write(f, value) stores the smoothed one.
// Frames without a value hold a neighbour's and are not written.
template <class View, class Obj, class Read, class Write>
void FilterScalar(View& view, Obj o, int first, long n, double rate, Read read, Write write) {
    std::vector<double> freq, strength;
    ReadSettings(view, o, first, n, freq, strength);
    std::vector<double> values(static_cast<size_t>(n)), filtered(static_cast<size_t>(n));
    std::vector<char> has(static_cast<size_t>(n));
    for (long i = 0; i < n; i++) {
        values[i] = 0;
        has[i] = read(first + static_cast<int>(i), values[i]);
    }
    HoldGaps(values, has);
    FilterTrackValues(values.data(), freq.data(), strength.data(), static_cast<int>(n), rate, filtered.data());
    for (long i = 0; i < n; i++)
        if (has[i]) write(first + static_cast<int>(i), filtered[i]);
}

}  // namespace track_filter
