// Filling the frames between keys of a phase's view: a camera's solved field
// of view, an object's solved path and a tracker's individual path. Keys
// (status 2) are the knots and are never rewritten; every other frame gets
// the natural cubic spline's value with status 1.

#include <cstring>
#include <vector>

#include "engine/phases/base_phase.h"
#include "engine/platform/spline.h"
#include "engine/platform/tab.h"
#include "engine/scene/object_access.h"
#include "engine/scenedb/cvxi.h"

namespace {

bool SameHex(const HexKey& a, const HexKey& b) {
    if (a.flag != b.flag || a.type != b.type) return false;
    for (int i = 0; i < 6; i++)
        if (a.v[i] != b.v[i]) return false;
    return true;
}

}  // namespace

void BasePhase::CalcFOVSpline(Pint o) {
    if (!HasRecord() || o < 0) return;
    const int n = GetShotLength(GetObjShot(o));
    if (n <= 0) return;

    Tab<double> x, y, y2;
    Tab<char> corner;
    std::vector<char> keyed(static_cast<size_t>(n), 0);
    for (int f = 0; f < n; f++) {
        double fov = 0;
        if (GetObjSolveFOV(o, f, fov) != kKeySet) continue;
        keyed[f] = 1;
        x.Append(static_cast<double>(f));
        y.Append(fov);
        corner.Append(GetObjSolveFOVKeyType(o, f) == 1 ? 1 : 0);
    }
    const int k = x.Count();
    // Unequal counts mean memory ran out part way: write nothing.
    if (k == 0 || y.Count() != k || corner.Count() != k) return;

    // A segment runs from a knot to the next linear knot after it (or the last
    // knot); that knot also starts the next segment. One knot is a constant.
    Tab<int> segStart, segEnd;
    if (k == 1) {
        segStart.Append(0);
        segEnd.Append(0);
    }
    for (int s = 0; s < k - 1;) {
        int e = s + 1;
        while (e < k - 1 && !corner[e]) e++;
        segStart.Append(s);
        segEnd.Append(e);
        s = e;
    }
    if (segStart.Count() == 0 || segEnd.Count() != segStart.Count() || !y2.SetCount(k)) return;
    for (int i = 0; i < k; i++) y2[i] = 0;
    for (int g = 0; g < segStart.Count(); g++) {
        const int s = segStart[g];
        spline(x.Addr(s), y.Addr(s), segEnd[g] - s + 1, y2.Addr(s));
    }
    int g = 0;
    for (int f = 0; f < n; f++) {
        while (g + 1 < segStart.Count() && x[segEnd[g]] < f) g++;
        if (keyed[f]) continue;
        const int s = segStart[g];
        SetObjSolveFOV(o, f, splint(x.Addr(s), y.Addr(s), y2.Addr(s), segEnd[g] - s + 1, f), kKeyComputed);
    }
    UpdateZWT(o);
}

void BasePhase::CalcPathSpline(Pint o, int seed, int updateTrackers) {
    // A phase keeps no seed path of its own, and a phase that stored no path
    // shows its input's, which its writer has filled already.
    if (!HasRecord() || o < 0 || seed) return;
    if (EntryType(kColPath, o) != kNodeTable) return;
    const int n = GetShotLength(GetObjShot(o));
    if (n <= 0) return;

    // The knots are the view's keys, stored here or upstream, so a write over
    // part of the shot joins the input's path outside it.
    std::vector<HexKey> keys(static_cast<size_t>(n));
    Tab<int> types;
    Tab<double> frames, values[6];
    for (int f = 0; f < n; f++) {
        std::memset(&keys[f], 0, sizeof(HexKey));
        if (GetObjHex(o, f, keys[f], kPathSolved) != kKeySet) continue;
        types.Append(keys[f].type);
        frames.Append(static_cast<double>(f));
        for (int c = 0; c < 6; c++) values[c].Append(keys[f].v[c]);
    }
    const int k = types.Count();
    if (k == 0 || frames.Count() != k) return;
    for (int c = 0; c < 6; c++)
        if (values[c].Count() != k) return;

    // Per channel, as the regular scene fills its paths: a key that does not
    // constrain the channel is skipped, a linear key ends a spline segment.
    Tab<double> channel[6];
    for (int c = 0; c < 6; c++) {
        if (!channel[c].SetCount(n)) return;
        ObjectAccess::CalcAxisSpline(c, types, frames, values[c], channel[c]);
    }
    for (int f = 0; f < n; f++) {
        const HexKey& old = keys[f];
        HexKey k = old;
        for (int c = 0; c < 6; c++) k.v[c] = channel[c][f];
        // A key that constrains no channel is no key.
        if (old.flag == kKeyNoValue || (old.flag == kKeySet && (old.type & kPathFreeAll) == kPathFreeAll))
            k.flag = kKeyComputed;
        if (!SameHex(k, old)) SetObjHex(o, f, k, kPathSolved);
    }
    if (updateTrackers) UpdateZWT(o);
}

void Phase::CalcTrackerIndividualPath(TkInt t) {
    const int len = GetTrackerIndividualPathLength(t);
    if (len <= 0) return;
    const ShInt shot = GetObjShot(GetTrackerObject(t));
    int first = GetShotStart(shot);
    const int shotEnd = GetShotEnd(shot);
    // Compared first, so a shot ending at INT_MAX cannot wrap.
    const int end = shotEnd < len ? shotEnd + 1 : len;
    if (first < 0) first = 0;
    if (end <= first) return;

    Tab<double> x, px, py, pz;
    std::vector<char> keyed(static_cast<size_t>(end - first), 0);
    for (int f = first; f < end; f++) {
        Vector p;
        if (GetTrackerIndividualPath(t, f, &p) != kKeySet) continue;
        keyed[f - first] = 1;
        x.Append(static_cast<double>(f));
        px.Append(p.x);
        py.Append(p.y);
        pz.Append(p.z);
    }
    const int k = x.Count();
    if (k == 0 || px.Count() != k || py.Count() != k || pz.Count() != k) return;
    Tab<double> y2x, y2y, y2z;
    if (!y2x.SetCount(k) || !y2y.SetCount(k) || !y2z.SetCount(k)) return;
    spline(x.Addr(0), px.Addr(0), k, y2x.Addr(0));
    spline(x.Addr(0), py.Addr(0), k, y2y.Addr(0));
    spline(x.Addr(0), pz.Addr(0), k, y2z.Addr(0));
    for (int f = first; f < end; f++) {
        if (keyed[f - first]) continue;
        const double t0 = f;
        Vector p(splint(x.Addr(0), px.Addr(0), y2x.Addr(0), k, t0),
                 splint(x.Addr(0), py.Addr(0), y2y.Addr(0), k, t0),
                 splint(x.Addr(0), pz.Addr(0), y2z.Addr(0), k, t0));
        SetTrackerIndividualPath(t, f, p, kKeyComputed);
    }
}
