// The planar tracker's attributes on the tracker facade: plain settings,
// display grid counts, the per-object list and the frame's corner vectors.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/planar/zwarper.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/current_frame.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_access.h"

namespace {

constexpr int kTk = kClassTracker;
constexpr int kPrefPlanarMaxLines = 232;
constexpr int kPrefPlanarMinSpacing = 233;

// Grid lines between two edges of pixel lengths a and b.
int GridLines(double a, double b, double spacing, int maxLines) {
    // A zero second edge counts as equal to the first, so the mean isn't halved: lengths 100 and 0
    // at spacing 10 give 9 lines rather than 4.
    if (b == 0) b = a;
    // Compared before the cast: a corner far out of the frame spans more
    // lines than an int counts.
    const double n = std::trunc((a + b) * 0.5 / spacing) - 1;
    // The truncated quotient counts whole cells, and the lines between them are one fewer: edges
    // of 100 and 120 at spacing 20 give 5.5, so 5 cells and 4 lines. Under one cell n is -1 and
    // yields 0. The cast runs only for values below maxLines; infinity and NaN fail that
    // comparison and yield maxLines.
    return n < 0 ? 0 : (n < maxLines ? int(n) : maxLines);
}

}  // namespace

// The generated setters drop the value without any report when Unlocked(t) is false, so a caller
// that must know has to read it back.
#define PLANAR_INT(get, set, attr)                                               \
    int TrackerAccess::get(TkInt t) const { return App().GetI3F(kTk, t, attr); } \
    void TrackerAccess::set(TkInt t, int v) {                                    \
        if (Unlocked(t)) App().SetI(v, kTk, t, attr);                            \
    }
#define PLANAR_DOUBLE(get, set, attr)                                             \
    double TrackerAccess::get(TkInt t) const { return App().GetD(kTk, t, attr); } \
    void TrackerAccess::set(TkInt t, double v) {                                  \
        if (Unlocked(t)) App().SetD(v, kTk, t, attr);                             \
    }
// The unnamed int is accepted but ignored: whatever is passed there, the getter and setter reach
// the same single attribute.
#define PLANAR_TOLERANCE(get, set, attr)                                               \
    double TrackerAccess::get(TkInt t, int) const { return App().GetD(kTk, t, attr); } \
    void TrackerAccess::set(TkInt t, int, double v) {                                  \
        if (Unlocked(t)) App().SetD(v, kTk, t, attr);                                  \
    }

// EnableAutoMask is the reading half of its pair and switches nothing on; GetPlanarImage calls it
// as a test.
PLANAR_INT(GetPlanarMotionType, SetPlanarMotionType, kTkPlanarMotion)
PLANAR_INT(GetPlanarDetail, SetPlanarDetail, kTkPlanarDetail)
PLANAR_INT(GetPlanarLighting, SetPlanarLighting, kTkPlanarLighting)
PLANAR_INT(GetPlanarAlphaPolarity, SetPlanarAlphaPolarity, kTkPlanarAlphaPolarity)
PLANAR_INT(GetPlanarMainFrame, SetPlanarMainFrame, kTkPlanarMainFrame)
PLANAR_INT(EnableAutoMask, SetEnableAutoMask, kTkAutoMask)
PLANAR_DOUBLE(GetAutoMaskDifference, SetAutoMaskDifference, kTkAutoMaskDifference)
PLANAR_DOUBLE(GetAutoMaskCoverage, SetAutoMaskCoverage, kTkAutoMaskCoverage)
PLANAR_DOUBLE(GetAutoMaskSpread, SetAutoMaskSpread, kTkAutoMaskSpread)
PLANAR_TOLERANCE(GetPlanarSearchRotate, SetPlanarSearchRotate, kTkPlanarSearchRotate)
PLANAR_TOLERANCE(GetPlanarSearchScale, SetPlanarSearchScale, kTkPlanarSearchScale)
PLANAR_TOLERANCE(GetPlanarSearchHAspect, SetPlanarSearchHAspect, kTkPlanarSearchHAspect)

PoinT TrackerAccess::GetPlanarCenter(TkInt t) const {
    PoinT p;
    App().GetP(p, kTk, t, kTkPlanarCenter);
    return p;
}

void TrackerAccess::SetPlanarCenter(TkInt t, const PoinT& p) {
    if (Unlocked(t)) App().SetP(p, kTk, t, kTkPlanarCenter);
}

void TrackerAccess::GetPlanarGridCounts(TkInt t, IPoint& counts) const {
    counts.x = App().GetI3F(kTk, t, kTkPlanarGridU);
    counts.y = App().GetI3F(kTk, t, kTkPlanarGridV);
}

// Unlike the macro setters, this one makes no Unlocked test, and neither do the height, layer and
// corner setters below.
void TrackerAccess::SetPlanarGridCounts(TkInt t, const IPoint& counts) {
    App().SetI(counts.x, kTk, t, kTkPlanarGridU);
    App().SetI(counts.y, kTk, t, kTkPlanarGridV);
}

double TrackerAccess::GetPlanar3DHeight(TkInt t) const { return App().GetD(kTk, t, kTkPlanar3DHeight); }

void TrackerAccess::SetPlanar3DHeight(TkInt t, double h) { App().SetD(h, kTk, t, kTkPlanar3DHeight); }

void TrackerAccess::SetPlanarLayer(TkInt t, RUID layer) { App().SetRUID(layer, kTk, t, kTkPlanarLayer); }

// Each output may be null. The corners are read into scratch when the caller doesn't want them,
// because uv is derived from them.
void TrackerAccess::GetPlanarCorners(TkInt t, int frame, Vector* corners, int* is3D, PoinT* uv) const {
    Vector scratch[4];
    Vector* c = corners ? corners : scratch;
    for (int i = 0; i < 4; i++) {
        // Zeroed before the read, so a negative frame gives four coincident corners, which the
        // area tests in GetInterior and GetPlanarImage reject.
        c[i] = Vector(0, 0, 0);
        if (frame >= 0) App().Get(kTypeVector, &c[i], sizeof c[i], kTk, t, kTkPlanarCorners + i, frame);
    }
    const int flag = IsPlanar3D(t);
    if (is3D) *is3D = flag;
    if (uv)
        for (int i = 0; i < 4; i++) uv[i] = ZWarpToUV(c[i], flag);
}

// Expects four vectors in the order GetPlanarCorners returns, each kept under its own consecutive
// attribute id. A negative frame stores nothing.
void TrackerAccess::SetPlanarCorners(TkInt t, int frame, const Vector* corners) {
    if (frame < 0) return;
    for (int i = 0; i < 4; i++)
        App().Set(kTypeVector, &corners[i], sizeof corners[i], kTk, t, kTkPlanarCorners + i, frame);
}

void TrackerAccess::CalculatePlanarGridCounts(TkInt t, int frame) {
    if (!IsPlanar(t)) return;
    int w = 0, h = 0;
    App().GetDim(GetTrackerShot(t), w, h);
    PoinT uv[4];
    GetPlanarCorners(t, frame, nullptr, nullptr, uv);
    double px[4], py[4];
    for (int i = 0; i < 4; i++) {
        // Maps -1..1 across the frame to whole pixels: with w = 1920, -1 gives -0.5 and 1 gives
        // 1919.5, which round to 0 and 1920 (ties to even).
        px[i] = std::nearbyint((uv[i].x + 1) * 0.5 * w - 0.5);
        py[i] = std::nearbyint((uv[i].y + 1) * 0.5 * h - 0.5);
    }
    auto len = [&](int a, int b) { return std::hypot(px[a] - px[b], py[a] - py[b]); };
    // Stored as given: held to its range of 0 to 24, as a negative cap gave
    // negative counts and the largest int let a far corner count that many.
    const int maxLines = std::clamp(PrefI(kPrefPlanarMaxLines), 0, 24);
    double spacing = PrefD(kPrefPlanarMinSpacing);
    // Written as a negated test so that NaN also becomes 1; GridLines divides by this value.
    if (!(spacing >= 1)) spacing = 1;
    // Corners run in rows, not around the outline: 0-1 and 2-3 are opposite edges, as are 0-2 and
    // 1-3, while 1-2 is a diagonal.
    SetPlanarGridCounts(t, IPoint(GridLines(len(0, 1), len(2, 3), spacing, maxLines),
                                  GridLines(len(0, 2), len(1, 3), spacing, maxLines)));
}

void TrackerAccess::GetPlanarList(Pint o, Tab<TkAndLayer>& out) const {
    out.ZeroCount();
    for (int i = 0, n = NTracker(o); i < n; i++) {
        TkInt t = Tracker(o, i);
        if (IsPlanar(t)) out.Append(TkAndLayer{GetPlanarLayer(t), t});
    }
    // qsort moves entries as raw bytes, so TkAndLayer must stay trivially copyable. It isn't
    // stable either: the order within one layer rests on SortTkByLayer alone.
    if (out.Count() > 1) std::qsort(out.begin(), size_t(out.Count()), sizeof(TkAndLayer), SortTkByLayer);
}
