// Reversing a tracker's direction and filling its hand-animated stretches.

#include "engine/platform/spline.h"
#include "engine/scene/bin_accessor.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_access.h"

namespace {

// Reverses a tracker's direction and fills its hand-animated frames with positions taken from a
// curve through its keys. Reversal walks the history in the new direction, adding keys where
// tracking would have to start afresh, and then converts the on/off channels and the direction
// flag. Hand interpolation finds the stretch around a frame, fits splines through its enabled keys
// and the nearest usable points outside it, and writes the result to history. MaskedKeyFrames
// supplies those enabled keys.
constexpr int kTk = kClassTracker;
// Frames since the last key after which a run's first tracked frame is keyed.
constexpr int kKeyGap = 7;

}  // namespace

// ---- MaskedKeyFrames ----

MaskedKeyFrames::MaskedKeyFrames(CvxI* engine, TkInt t) : app(engine), tracker(t) {
    // Copies the enabled keys in list order, which keeps them sorted for the binary search.
    // Positions are raw, and later edits to the tracker's keys do not show up in this copy.
    for (int i = 0, n = app->NTrackerKey(t); i < n; i++) {
        int f = app->GetTrackerKeyFrame(t, i);
        if (!app->GetTrackerEnable(t, f)) continue;
        frames.Append(f);
        positions.Append(app->GetTrackerKeyFromIdx(t, i, 1));
    }
}

// Unlike TrackerAccess::TrackerKeyIdx, an empty list still sets insertAt, to 0.
int MaskedKeyFrames::TrackerKeyIdx(int frame, int* insertAt) const {
    int lo = -1, hi = frames.Count();
    while (hi - lo > 1) {
        int mid = (lo + hi) / 2;
        if (frames[mid] < frame)
            lo = mid;
        else if (frames[mid] == frame)
            return mid;
        else
            hi = mid;
    }
    if (insertAt) *insertAt = hi;
    return -1;
}

PoinT MaskedKeyFrames::GetTrackerKeyFromIdx(int i, int raw) const {
    PoinT p = positions[i];
    // The offset is read at the time of the call, not when the keys were copied.
    if (!raw && app->GetTrackerOffsetActive(tracker, frames[i]))
        p += app->GetTrackerOffset(tracker, frames[i]);
    return p;
}

int MaskedKeyFrames::GetTrackerKey(int frame, PoinT& p, int raw) const {
    int i = TrackerKeyIdx(frame, nullptr);
    if (i >= 0) p = GetTrackerKeyFromIdx(i, raw);
    return i;
}

// ---- Direction ----

void TrackerAccess::ChangeTrackerDirection(TkInt t, int backward) {
    if (!Unlocked(t)) return;
    // Reduced to 0 or 1 so that the comparison with the stored direction holds for any non-zero
    // argument.
    backward = backward ? 1 : 0;
    if (GetTrackerBackward(t) == backward) return;
    CvxI& app = App();
    const int n = app.GetCount(kTk, t, kTkHistory);
    BinAccessor offsetActive(&app, kTk, t, kTkOffsetActive);
    // Starts above kKeyGap so that the first tracked frame met gets a key.
    int sinceKey = 16;
    bool tracking = false;
    int first = -1, last = -1;
    const int step = backward ? -1 : 1;
    for (int d = backward ? n - 1 : 0; d >= 0 && d < n; d += step) {
        PoinT uv;
        double fom = 0;
        int status = GetTrackerHistory(t, d, uv, fom, 0);
        if (status & (TrackKeyed | TrackValid)) {
            // A key is added where a run resumes too long after the last key, or at a tracked
            // frame with an offset key. After a key at 10 and valid frames to 12, losing 13 to 17
            // brings sinceKey to 8, so 18 is keyed; losing only 13 to 16 brings it to 7, which is
            // not above kKeyGap.
            if (status & TrackKeyed) {
                sinceKey = 1;
            } else if ((!tracking && sinceKey > kKeyGap) || TrackerOffsetKeyIdx(t, d) >= 0) {
                // uv was read with the offset added, so the key must be set with raw 0 to take it
                // out again.
                SetTrackerKey(t, d, uv, 0);
                RunTracker(t, d, nullptr, nullptr, 0);
                sinceKey = 1;
            } else {
                sinceKey++;
            }
            tracking = true;
            // first and last follow the walk, so for a backward tracker first is the higher frame.
            if (first < 0) first = d;
            last = d;
        } else {
            sinceKey++;
            tracking = false;
        }
        offsetActive.Build();
        // Where the offset channel changes, the state returns to that of the start, so the next
        // tracked frame is keyed.
        if (offsetActive.KeyIdx(d) >= 0) {
            sinceKey = 16;
            tracking = false;
        }
    }
    // Converted only after the walk, because GetTrackerHistory reads the enable and offset
    // channels by the stored direction. The flag itself changes last, once the channels match it.
    for (int attr : {kTkEnable, kTkOffsetActive, kTkHandAnim})
        BinAccessor(&app, kTk, t, attr).ChangeDir(backward, first, last);
    app.SetI(backward, kTk, t, kTkBackward);
}

// ---- Hand animation ----

void TrackerAccess::TrackerHandInterp(TkInt t, int f, int mode) {
    // Mode 0 refills the whole stretch around f, mode 1 writes f alone, and mode -1 refills every
    // stretch, starting from the keys that switch hand animation on.
    CvxI& app = App();
    BinAccessor hand(&app, kTk, t, kTkHandAnim);
    const int nh = hand.NKey();
    if (nh == 0) return;
    if (mode == -1) {
        Tab<int> starts;
        for (int k = 0; k < nh; k++)
            if (hand.GetKeyPolarity(k)) starts.Append(hand.GetKeyTime(k));
        for (int s : starts) TrackerHandInterp(t, s, 0);
        return;
    }
    MaskedKeyFrames masked(&app, t);
    const int backward = GetTrackerBackward(t);
    const ShInt shot = GetTrackerShot(t);
    const int S = app.GetShotStart(shot), E = app.GetShotEnd(shot);

    if (!hand.GetBin(f, backward)) {
        if (mode != 0) return;
        // A frame outside the stretches can still be the anchor of one that borders it, so both
        // neighbours are refilled. The recursion ends there, since those frames lie inside a
        // stretch.
        if (S < f && hand.GetBin(f - 1, backward)) TrackerHandInterp(t, f - 1, 0);
        if (f < E && hand.GetBin(f + 1, backward)) TrackerHandInterp(t, f + 1, 0);
        return;
    }

    // An anchor: the first frame walking from..to (inclusive) with a masked
    // key or a valid tracked position.
    auto findAnchor = [&](int from, int to, int& at, PoinT& pos) {
        int dir = to >= from ? 1 : -1;
        for (int x = from; dir > 0 ? x <= to : x >= to; x += dir) {
            if (masked.GetTrackerKey(x, pos, 1) >= 0) {
                at = x;
                return;
            }
            double fom = 0;
            if (GetTrackerHistory(t, x, pos, fom, 0) & TrackValid) {
                at = x;
                return;
            }
        }
    };
    int lo = f, hi = f;
    int loAnchor = -1, hiAnchor = -1;
    PoinT loPos, hiPos;
    int ins = 0;
    const int nm = masked.NTrackerKey();
    if (!backward) {
        // Forward, a stretch runs from its first on key to the frame before the next off key: on
        // at 10 and off at 20 give 10 to 19, with anchors sought from 9 downward and from 20
        // upward.
        int k = hand.PrIdx(f);
        while (k > 0 && hand.GetKeyPolarity(k - 1)) k--;
        lo = hand.GetKeyTime(k);
        findAnchor(lo - 1, S, loAnchor, loPos);
        int j = hand.NxIdx(f);
        while (j < nh && hand.GetKeyPolarity(j)) j++;
        if (j < nh) {
            hi = hand.GetKeyTime(j) - 1;
            findAnchor(hand.GetKeyTime(j), E, hiAnchor, hiPos);
        } else {
            // No off key closes the stretch, so it is filled as far as the next enabled key after
            // f. With keys 10, 30, 50, f = 30 or 35 gives hi = 50, while f = 60 has no later key
            // and gives hi = 60.
            int at = masked.TrackerKeyIdx(f, &ins);
            int next = at >= 0 ? at + 1 : ins;
            hi = next < nm ? masked.GetTrackerKeyFrame(next) : f;
        }
    } else {
        // Backward is the mirror image: on at 20 and off at 10 give 11 to 20, with anchors sought
        // from 21 upward and from 10 downward.
        int k = hand.NxIdx(f);
        while (k + 1 < nh && hand.GetKeyPolarity(k + 1)) k++;
        hi = hand.GetKeyTime(k);
        findAnchor(hi + 1, E, hiAnchor, hiPos);
        int j = hand.PrIdx(f);
        while (j >= 0 && hand.GetKeyPolarity(j)) j--;
        if (j >= 0) {
            lo = hand.GetKeyTime(j) + 1;
            if (hand.GetKeyTime(j) >= S) findAnchor(hand.GetKeyTime(j), S, loAnchor, loPos);
        } else {
            int at = masked.TrackerKeyIdx(f, &ins);
            int before = (at >= 0 ? at : ins) - 1;
            lo = before >= 0 ? masked.GetTrackerKeyFrame(before) : f;
        }
    }

    Tab<double> xs, us, vs;
    auto addPoint = [&](int x, const PoinT& p) {
        xs.Append(x);
        us.Append(p.x);
        vs.Append(p.y);
    };
    // Low anchor, keys inside the stretch, then high anchor: this order gives the spline the
    // ascending frames it needs.
    if (loAnchor >= 0) addPoint(loAnchor, loPos);
    for (int i = 0; i < nm; i++) {
        int x = masked.GetTrackerKeyFrame(i);
        if (x >= lo && x <= hi) addPoint(x, masked.GetTrackerKeyFromIdx(i, 1));
    }
    if (hiAnchor >= 0) addPoint(hiAnchor, hiPos);
    const int np = xs.Count();
    Tab<double> u2, v2;
    u2.SetCount(np);
    v2.SetCount(np);
    if (np > 0) {
        spline(xs.begin(), us.begin(), np, u2.begin());
        spline(xs.begin(), vs.begin(), np, v2.begin());
    }

    // Mode 1 still builds the curve from the whole stretch, so f gets the value that mode 0 would
    // store there.
    const int from = mode == 1 ? f : lo, to = mode == 1 ? f : hi;
    for (int x = from; x <= to; x++) {
        PoinT p(0, 0);
        int status = TrackProcessed;
        // A disabled frame is marked processed only, at (0, 0). An enabled key keeps its exact
        // position, and the other enabled frames take theirs from the splines.
        if (GetTrackerEnable(t, x)) {
            if (masked.GetTrackerKey(x, p, 1) >= 0) {
                status = TrackProcessed | TrackEnabled | TrackValid | TrackKeyed;
            } else {
                status = TrackProcessed | TrackEnabled | TrackValid;
                if (np > 0)
                    p = PoinT(splint(xs.begin(), us.begin(), u2.begin(), np, x),
                              splint(xs.begin(), vs.begin(), v2.begin(), np, x));
            }
        }
        // Stored raw because the keys were read raw. The lock is tested inside this call, so a
        // locked tracker's history stays unchanged.
        SetTrackerHistory(t, x, status, p, 0, 1);
    }
}
