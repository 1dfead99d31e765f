// The Linearize Path phase kind: a stretch of an object's path moved onto
// its least-squares line, with blend ramps at both ends; rotations kept.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "engine/phases/kinds/kind_phases.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Parameter slots. The table rows bind to them as 256 plus the slot, so renumbering one here moves
// its row along with it.
constexpr int kStart = 0, kStop = 1, kBlendIn = 2, kBlendOut = 3;
constexpr double kFloatMax = 3.4028234663852886e38;
constexpr const char* kGroup = "Linear Path Phase";
constexpr const char* kNoPositions = "Linearize Path with no valid positions";

#define CORVEX_LINEAR_ROW(kind, param, key, label, config, help) \
    { 0, kind, {14, -2, 256 + (param), -1}, key, label, config, "0", help, kGroup }

GUITxSpec linear_path_phase_spec[7] = {
    {0,
     kGUIObject,
     {14, -2, 9, -1},
     "object",
     "Object",
     "both",
     "0",
     "Change the path of this object",
     kGroup},
    {0,
     kGUIAction,
     {-1, -1, -1, -1},
     "getf0",
     "Set 'in' frame",
     "0",
     "",
     "Store the current frame# as the starting frame",
     kGroup},
    CORVEX_LINEAR_ROW(kGUIFrame, kStart, "start", "Start Frame", "0 2000000000",
                      "Starting frame of the region to be set or added"),
    CORVEX_LINEAR_ROW(kGUIFrame, kStop, "stop", "End Frame", "0 2000000000",
                      "Ending frame of the region to be set or added"),
    {0,
     kGUIAction,
     {-1, -1, -1, -1},
     "getf1",
     "Set 'out' frame",
     "1",
     "",
     "Store the current frame# as the ending frame",
     kGroup},
    CORVEX_LINEAR_ROW(kGUIInt, kBlendIn, "blendIn", "Blend at In", "0 100",
                      "Number of blending transition frames at the 'in' point. Set to zero for no blend."),
    CORVEX_LINEAR_ROW(kGUIInt, kBlendOut, "blendOut", "Blend at Out", "0 100",
                      "Number of blending transition frames at the 'out' point. Set to zero for no blend."),
};

#undef CORVEX_LINEAR_ROW

// An index other than 0 or 1 reads z; Slope is called with 0, 1 and 2 only.
double Axis(const Vector& v, int a) { return a == 0 ? v.x : a == 1 ? v.y : v.z; }

}  // namespace

LinearPathPhase* NewLinearPathPhase(CvxI* engine, int index) { return new LinearPathPhase(engine, index); }

void LinearPathPhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    SetMainObj(ActiveObject(engine));
    SetParI(kStart, engine->GetShotStart(engine->activeShot));
    SetParI(kStop, engine->GetShotEnd(engine->activeShot));
    SetParI(kBlendIn, 3);
    SetParI(kBlendOut, 3);
}

int LinearPathPhase::GetUISpec(GUITxSpec*& table, int) {
    table = linear_path_phase_spec;
    return 7;
}

// This keeps the stored frames in order for the panel; RunMyself still cuts them to the shot's
// range and copes with an empty one.
void LinearPathPhase::VerifyParams() { ClampFrameParams(this, kStart, kStop); }

// Button 0 stores the current frame as the start; any other button stores it as the end.
void LinearPathPhase::Clicked(int button) { StoreCurrentFrame(this, button == 0 ? kStart : kStop); }

// Ordinary least-squares slope of one coordinate, taken relative to origin, against s. For s = -1,
// 0, 1 and y = -2, 0, 2 the sums give (3*4 - 0) / (3*2 - 0) = 2. The divisor is zero when all s
// are equal, so the points must differ along the direction that produced s.
double LinearPathPhase::Slope(Tab<double>& s, Tab<Vector>& points, int axis, double origin) {
    const int n = points.Count();
    double sy = 0, ss = 0, ssy = 0, sss = 0;
    for (int i = 0; i < n; i++) {
        const double y = Axis(points[i], axis) - origin;
        sy += y;
        ss += s[i];
        ssy += s[i] * y;
        sss += s[i] * s[i];
    }
    return (n * ssy - sy * ss) / (n * sss - ss * ss);
}

// One refinement step: measure each point along the current d, fit x, y and z against that
// measure, and take the three slopes as the new direction. For points (0,0,0) and (2,2,0) with d =
// (1,0,0), s is -1 and 1, the slopes are 1, 1, 0, and d becomes about (0.707, 0.707, 0). Repeating
// it turns d towards the line of greatest spread.
void LinearPathPhase::Fit(Vector& d, Tab<Vector>& points, const Vector& c) {
    Tab<double> s;
    s.SetCount(points.Count());
    for (int i = 0; i < points.Count(); i++) s[i] = Dot(points[i] - c, d);
    const Vector g(Slope(s, points, 0, c.x), Slope(s, points, 1, c.y), Slope(s, points, 2, c.z));
    const double len = std::sqrt(Dot(g, g));
    // d must be of unit length for the projections here and in RunMyself; a zero vector is left
    // alone rather than divided by zero.
    d = len != 0 ? g / len : g;
}

// Two walks over the same frames: the first gathers positions for the fit, the second moves each
// key towards the line. The line must be complete before the first key is written. Returns 0 when
// nothing was changed.
int LinearPathPhase::RunMyself() {
    const Pint m = MainObj();
    if (m < 0) return 0;  // nothing to read the keys of, as the other path edits
    const ShInt shot = GetObjShot(m);
    // The stretch is the overlap of the parameters and the shot: a shot of 0 to 100 with
    // parameters 20 to 150 gives 20 to 100.
    const int first = std::max(GetShotStart(shot), GetParI(kStart));
    const int last = std::min(GetShotEnd(shot), GetParI(kStop));
    // The blend rows' range (0 to 100 frames): a stored count past it would
    // overflow the weights below.
    const int blendIn = std::clamp(GetParI(kBlendIn), 0, 100),
              blendOut = std::clamp(GetParI(kBlendOut), 0, 100);
    if (last < first) {
        engine->EnqueueMessage(kNoPositions);
        return 0;
    }
    Phase* in = In();
    Tab<Vector> points;
    // A hint, in 64 bits: a shot of 2^31 frames or more grows as it goes.
    const int64_t span = int64_t(last) - first + 1;
    if (span <= INT_MAX) points.Reserve(int(span));
    // The box starts inside out, so the first valid position replaces both corners.
    Vector sum(0, 0, 0), lo(kFloatMax, kFloatMax, kFloatMax), hi(-kFloatMax, -kFloatMax, -kFloatMax);
    // In 64 bits, so that a shot ending at INT_MAX ends the walks there.
    for (int64_t h = first; h <= last; h++) {
        const int f = int(h);
        HexKey k{};
        // Frames without a valid key are left out of the fit, and the second walk skips them by
        // the same test, so no key is invented for them.
        if (!in->GetObjHex(m, f, k, 2) || !k.flag) continue;
        const Vector p(k.v[0], k.v[1], k.v[2]);
        points.Append(p);
        sum += p;
        lo = Vector(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
        hi = Vector(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
    if (points.Count() == 0) {
        engine->EnqueueMessage(kNoPositions);
        return 0;
    }
    const Vector c = sum / points.Count();
    const double ex = hi.x - lo.x, ey = hi.y - lo.y, ez = hi.z - lo.z;
    // The fit starts along the axis with the largest extent, x winning ties, then y. When the
    // points differ at all, they differ along that axis, which keeps the first Slope divisor from
    // being zero.
    Vector d = ex >= std::max(ey, ez) ? Vector(1, 0, 0) : ey >= ez ? Vector(0, 1, 0) : Vector(0, 0, 1);
    // Coinciding positions leave no direction to fit: they stay where they are.
    const bool spread = ex > 0 || ey > 0 || ez > 0;
    if (spread)
        for (int pass = 0; pass < 4; pass++) Fit(d, points, c);
    for (int64_t h = first; h <= last; h++) {
        const int f = int(h);
        // g counts from 1 at the first frame and kk from 0 at the last, hence the different
        // comparisons and the extra 1 in the second ramp.
        const int64_t g = h - first + 1, kk = last - h;
        HexKey k{};
        if (!in->GetObjHex(m, f, k, 2) || !k.flag) continue;
        // With both blends at 3, the weights run 1/4, 2/4, 3/4, then 1, and end with 3/4, 2/4,
        // 1/4, so even the end keys move a little. Where the ramps overlap, the 'in' ramp wins.
        const double w = g <= blendIn    ? double(g) / (blendIn + 1)
                         : kk < blendOut ? double(kk + 1) / (blendOut + 1)
                                         : 1.0;
        const Vector p(k.v[0], k.v[1], k.v[2]);
        // The foot of the perpendicular from p onto the line through the centroid c.
        const Vector line = spread ? c + d * Dot(p - c, d) : p;
        const Vector q = p + (line - p) * w;
        k.v[0] = q.x;
        k.v[1] = q.y;
        k.v[2] = q.z;
        k.flag = 2;
        // Clears bits 8 to 10 and sets the lowest three, keeping the rest: 0x738 becomes 0x3F.
        k.type = (k.type & ~0x700) | 0x7;
        SetObjHex(m, f, k, 0);
    }
    // Runs once, after the last key is in place, since the spline depends on all of them.
    CalcPathSpline(m, 0, 1);
    return 1;
}
