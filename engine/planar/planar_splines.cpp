// The planar tracker's user splines on the tracker facade: two parallel
// store lists, points (attribute 56) and flag bytes (57).

#include <vector>

#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_access.h"

namespace {

// Each spline is a run of neighbouring entries in two per-tracker lists, points and flag bytes,
// matched by index. A run begins at an entry with the kStart bit and lasts until the next such
// entry or the end of the points. No spline table is stored, so the queries find splines by
// scanning flags, and every structural edit changes both lists at the same index. Moves lift a run
// out and put it back beyond its neighbour.
constexpr int kTk = kClassTracker;
constexpr int kStart = 0x02, kNegative = 0x04;

}  // namespace

int TrackerAccess::TNPlanarSplinePt(TkInt t) const { return App().GetCount(kTk, t, kTkPlanarSplinePts); }

PoinT TrackerAccess::GetPlanarSplinePt(TkInt t, int i) const {
    PoinT p(0, 0);
    App().Get(kTypePoint, &p, sizeof p, kTk, t, kTkPlanarSplinePts, i);
    return p;
}

void TrackerAccess::SetPlanarSplinePt(TkInt t, int i, const PoinT& p) {
    if (!Unlocked(t)) return;
    // A point past the end would leave a gap of default points.
    if (i < 0 || i > TNPlanarSplinePt(t)) return;
    App().Set(kTypePoint, &p, sizeof p, kTk, t, kTkPlanarSplinePts, i);
}

int TrackerAccess::GetPlanarSplineFlags(TkInt t, int i) const {
    unsigned char f = 0;
    App().Get(kTypeChar, &f, 1, kTk, t, kTkPlanarSplineFlags, i);
    return f;
}

// The bound is the flag list's own count, so a flag can still be appended after its point has made
// the point list one longer.
void TrackerAccess::SetPlanarSplineFlags(TkInt t, int i, int flags) {
    if (!Unlocked(t)) return;
    if (i < 0 || i > App().GetCount(kTk, t, kTkPlanarSplineFlags)) return;
    unsigned char f = static_cast<unsigned char>(flags);
    App().Set(kTypeChar, &f, 1, kTk, t, kTkPlanarSplineFlags, i);
}

int TrackerAccess::GetPlanarPolarity(TkInt t, int i) const {
    return GetPlanarSplineFlags(t, i) & kNegative ? -1 : 1;
}

void TrackerAccess::SetPlanarPolarity(TkInt t, int i, int polarity) {
    const int want = polarity < 0 ? -1 : 1;
    // The XOR runs only when the sign differs, so it flips just kNegative: 0x02 with polarity -1
    // becomes 0x06. A polarity of 0 counts as positive.
    if (GetPlanarPolarity(t, i) != want) SetPlanarSplineFlags(t, i, GetPlanarSplineFlags(t, i) ^ kNegative);
}

int TrackerAccess::NPlanarSpline(TkInt t) const {
    int n = 0;
    for (int i = 0, c = TNPlanarSplinePt(t); i < c; i++) n += (GetPlanarSplineFlags(t, i) & kStart) != 0;
    return n;
}

// Turns the zero-based ordinal k into the index of that spline's first point, or -1. With flags
// 2,0,0,2,0, k = 1 gives 3.
int TrackerAccess::PlanarSplineIndex(TkInt t, int k) const {
    if (k < 0) return -1;
    for (int i = 0, c = TNPlanarSplinePt(t); i < c; i++)
        if (GetPlanarSplineFlags(t, i) & kStart)
            if (k-- == 0) return i;
    return -1;
}

// Counts the starts up to and including i, less one. With flags 2,0,0,2,0, index 4 gives spline 1;
// an index past the end is clamped to the last point, and -1 means no start was found.
int TrackerAccess::PlanarIndexToSpline(TkInt t, int i) const {
    const int c = TNPlanarSplinePt(t);
    const int last = i < c - 1 ? i : c - 1;
    int n = 0;
    for (int j = 0; j <= last; j++) n += (GetPlanarSplineFlags(t, j) & kStart) != 0;
    return n - 1;
}

// The entry at start is counted without testing its flag, so an index inside a spline gives the
// points from there to its end.
int TrackerAccess::NPlanarSplinePt(TkInt t, int start) const {
    const int c = TNPlanarSplinePt(t);
    if (start < 0 || start >= c) return 0;
    int n = 1;
    while (start + n < c && !(GetPlanarSplineFlags(t, start + n) & kStart)) n++;
    return n;
}

int TrackerAccess::CreatePlanarSpline(TkInt t, const PoinT& p) {
    if (!Unlocked(t)) return -1;
    const int i = TNPlanarSplinePt(t);
    App().Set(kTypePoint, &p, sizeof p, kTk, t, kTkPlanarSplinePts, i);
    unsigned char f = kStart;
    App().Set(kTypeChar, &f, 1, kTk, t, kTkPlanarSplineFlags, i);
    return i;
}

void TrackerAccess::InsertPlanarSplinePt(TkInt t, int i) {
    if (!Unlocked(t)) return;
    if (i < 0 || i > TNPlanarSplinePt(t)) return;
    App().Insert(1, kTk, t, kTkPlanarSplinePts, i);
    App().Insert(1, kTk, t, kTkPlanarSplineFlags, i);
}

void TrackerAccess::DeletePlanarSplinePt(TkInt t, int i) {
    if (!Unlocked(t)) return;
    if (i < 0 || i >= TNPlanarSplinePt(t)) return;
    // Read before the deletes, which take the flag away.
    const int gone = GetPlanarSplineFlags(t, i);
    App().Delete(1, kTk, t, kTkPlanarSplinePts, i);
    App().Delete(1, kTk, t, kTkPlanarSplineFlags, i);
    if (i < TNPlanarSplinePt(t)) {
        const int next = GetPlanarSplineFlags(t, i);
        // The follower belongs to the same spline, so it takes over the start and polarity bits:
        // deleting the first of 6,0,0 leaves 6,0. Without this the rest would join the spline
        // before. A follower that is itself a start keeps its own flags.
        if (!(next & kStart)) {
            unsigned char f =
                static_cast<unsigned char>((next & ~(kStart | kNegative)) | (gone & (kStart | kNegative)));
            App().Set(kTypeChar, &f, 1, kTk, t, kTkPlanarSplineFlags, i);
        }
    }
}

void TrackerAccess::DeletePlanarSpline(TkInt t, int start) {
    if (t < 0 || start < 0) return;
    if (!Unlocked(t)) return;
    // The length is taken once, before either list shrinks, so both lose the same range.
    const int n = NPlanarSplinePt(t, start);
    if (n <= 0) return;
    App().Delete(n, kTk, t, kTkPlanarSplinePts, start);
    App().Delete(n, kTk, t, kTkPlanarSplineFlags, start);
}

namespace {

struct SplineCopy {
    std::vector<PoinT> points;
    std::vector<unsigned char> flags;
};

}  // namespace

// Copies, deletes and re-inserts a spline's points: the store edits the
// moves are made of.
static SplineCopy TakeSpline(CvxI& app, TkInt t, int start, int n) {
    SplineCopy c;
    for (int i = 0; i < n; i++) {
        c.points.push_back(app.GetPlanarSplinePt(t, start + i));
        c.flags.push_back(static_cast<unsigned char>(app.GetPlanarSplineFlags(t, start + i)));
    }
    app.Delete(n, kTk, t, kTkPlanarSplinePts, start);
    app.Delete(n, kTk, t, kTkPlanarSplineFlags, start);
    return c;
}

static void PutSpline(CvxI& app, TkInt t, int at, const SplineCopy& c) {
    const int n = int(c.points.size());
    app.Insert(n, kTk, t, kTkPlanarSplinePts, at);
    app.Insert(n, kTk, t, kTkPlanarSplineFlags, at);
    for (int i = 0; i < n; i++) {
        app.Set(kTypePoint, &c.points[i], sizeof(PoinT), kTk, t, kTkPlanarSplinePts, at + i);
        app.Set(kTypeChar, &c.flags[i], 1, kTk, t, kTkPlanarSplineFlags, at + i);
    }
}

int TrackerAccess::MovePlanarSplineUp(TkInt t, int start) {
    if (!Unlocked(t)) return start;
    const int n = NPlanarSplinePt(t, start);
    if (n <= 0 || start == 0) return start;
    SplineCopy c = TakeSpline(App(), t, start, n);
    // With the run gone, start - 1 is the previous spline's last point; the walk back finds its
    // first. Moving start 3 in 2,0,0,2,0 inserts at 0 and gives 2,0,2,0,0.
    int at = start - 1;
    while (at > 0 && !(GetPlanarSplineFlags(t, at) & kStart)) at--;
    if (at < 0) at = 0;
    PutSpline(App(), t, at, c);
    return at;
}

int TrackerAccess::MovePlanarSplineDown(TkInt t, int start) {
    if (!Unlocked(t)) return start;
    const int n = NPlanarSplinePt(t, start);
    if (n <= 0 || start + n >= TNPlanarSplinePt(t)) return start;
    SplineCopy c = TakeSpline(App(), t, start, n);
    // Counted after the removal, when the following spline has slid down to start. The search
    // therefore begins at start + 1 and stops at the spline after it or at the end.
    const int count = TNPlanarSplinePt(t);
    int at = start + 1;
    while (at < count && !(GetPlanarSplineFlags(t, at) & kStart)) at++;
    PutSpline(App(), t, at, c);
    return at;
}

void TrackerAccess::SelectPlanarSpline(TkInt t, int index) {
    // The tracker is remembered by ID, not by index; a negative t stores 0.
    App().SetRUID(t >= 0 ? GetTrackerID(t) : 0, kClassScene, kScnPlanarTracker);
    App().SetI(index, kClassScene, kScnPlanarSpline);
}

int TrackerAccess::SelectedPlanarSpline(TkInt* t) {
    // The stored index counts only while exactly one tracker is selected and its ID matches the
    // stored one; otherwise both results are -1.
    if (NSelected() == 1) {
        TkInt s = Selected(0);
        if (GetTrackerID(s) == App().GetRUID(kClassScene, kScnPlanarTracker)) {
            if (t) *t = s;
            return App().GetI(kClassScene, kScnPlanarSpline);
        }
    }
    if (t) *t = -1;
    return -1;
}
