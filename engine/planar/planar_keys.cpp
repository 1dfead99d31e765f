// A planar tracker's keyed corners, search corners and corner lists: the
// key deletion rules, the reference frame, keying a shape from a position,
// re-labelling the corners and the track from the tracked point.

#include <algorithm>

#include "engine/planar/zplanar_pose.h"
#include "engine/planar/zwarper.h"
#include "engine/scene/key_accessor.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_access.h"

namespace {

constexpr int kTk = kClassTracker;

// There is no interpolation: a frame without a key gives (0, 0), which looks the same as a key set
// there. Test for the key first where the difference matters.
PoinT KeyPoint(KeyAccessor& k, int frame) {
    const int idx = k.KeyIdx(frame);
    const GenKey g = idx >= 0 ? *k.Key(idx) : k.DefaultKey();
    return idx >= 0 ? PoinT(g.v[0], g.v[1]) : PoinT(0, 0);
}

}  // namespace

void TrackerAccess::ClearPlanarCorners(TkInt t) {
    if (!Unlocked(t)) return;
    for (int i = 0; i < 4; i++) {
        const int n = App().GetSafeCount(kTk, t, kTkPlanarCorners + i);
        if (n > 0) App().Delete(n, kTk, t, kTkPlanarCorners + i, 0);
    }
}

PoinT TrackerAccess::GetPlanarKeyCorner(int i, TkInt t, int frame) {
    KeyAccessor k(2, &App(), kTk, t, kTkPlanarKeyCorner + i);
    return KeyPoint(k, frame);
}

void TrackerAccess::SetPlanarKeyCorner(int i, TkInt t, int frame, const PoinT& p) {
    if (!Unlocked(t)) return;
    KeyAccessor(2, &App(), kTk, t, kTkPlanarKeyCorner + i).SetKeyPt(frame, p);
}

// Corner 0 answers for all four, which holds as long as the corners are keyed and deleted
// together, as SetPlanarKey and DeletePlanarKey do.
int TrackerAccess::GetPlanarKeyRange(TkInt t, int frame, int& before, int& after) {
    return KeyAccessor(2, &App(), kTk, t, kTkPlanarKeyCorner).GetKeyRange(frame, before, after);
}

// A forward tracker takes the key before the frame and falls back to the one after; a backward
// tracker takes the one after if GetKeyRange reports it. Both start at -1, so a negative result
// means no reference.
int TrackerAccess::GetPlanarRefFrame(TkInt t, int frame) {
    int before = -1, after = -1;
    const int ahead = GetPlanarKeyRange(t, frame, before, after);
    if (GetTrackerBackward(t)) return ahead ? after : before;
    return before >= 0 ? before : after;
}

int TrackerAccess::IsPlanarSearchCornerKeyed(int i, TkInt t, int frame) {
    return KeyAccessor(2, &App(), kTk, t, kTkPlanarSearchCorner + i).KeyIdx(frame) >= 0 ? 1 : 0;
}

PoinT TrackerAccess::GetPlanarSearchCorner(int i, TkInt t, int frame) {
    KeyAccessor k(2, &App(), kTk, t, kTkPlanarSearchCorner + i);
    return KeyPoint(k, frame);
}

void TrackerAccess::SetPlanarSearchCorner(int i, TkInt t, int frame, const PoinT& p) {
    if (!Unlocked(t)) return;
    KeyAccessor(2, &App(), kTk, t, kTkPlanarSearchCorner + i).SetKeyPt(frame, p);
}

// The four corners lose their keys together because GetPlanarSearchRgn looks at corner 0 alone to
// decide whether the region is keyed.
void TrackerAccess::DeletePlanarSearch(TkInt t, int frame, int flags) {
    if (!Unlocked(t)) return;
    for (int i = 0; i < 4; i++)
        KeyAccessor(2, &App(), kTk, t, kTkPlanarSearchCorner + i).DeleteKeys(frame, flags, 1);
}

// Returns 0 when the deletion is refused or there are no keys, and 2 when the main frame had to
// move to another key. Deleted frames are also untracked.
int TrackerAccess::DeletePlanarKey(TkInt t, int frame, int flags) {
    if (!Unlocked(t)) return 0;
    const int main = GetPlanarMainFrame(t);
    // Key times as they were when the call began.
    Tab<int> times;
    {
        // The times are copied because each deletion renumbers the keys that the loop below would
        // otherwise be indexing.
        KeyAccessor tl(2, &App(), kTk, t, kTkPlanarKeyCorner);
        for (int i = 0; i < tl.NKey(); i++) times.Append(tl.GetKeyTime(i));
    }
    const int n = times.Count();
    if (n == 0) return 0;
    auto drop = [&](int f) {
        for (int i = 0; i < 4; i++)
            KeyAccessor(2, &App(), kTk, t, kTkPlanarKeyCorner + i).DeleteKeys(f, 0, 1);
    };
    // Call this after the deletions: it asks which frame now serves as reference for the old main
    // frame and, if that is a different one, makes it the main frame.
    auto rereference = [&](int result) {
        const int r = GetPlanarRefFrame(t, main);
        if (r >= 0 && r != main) {
            SetPlanarMainFrame(t, r);
            return 2;
        }
        return result;
    };
    if (!(flags & kDeleteAllKeys)) {
        // The only key cannot be removed from the main frame, since no shape would remain to refer
        // to.
        if (frame == main && n == 1) return 0;
        if (flags == 0) {
            if (IsPlanarKeyCornerKeyed(0, t, frame)) drop(frame);
            // The frame is untracked even when it held no key.
            UnTrack(t, frame);
            return frame != main ? 1 : rereference(1);
        }
    } else if (n == 1) {
        return 0;
    }
    int result = 1;
    // Walks from the last key back, relying on ascending times. With keys 10, 20 and 30 and
    // kDeleteFromFrame at 20, it drops 30 and 20, then stops at 10.
    for (int k = n - 1; k >= 0; k--) {
        const int f = times[k];
        // Deleting all keys still spares the one on the main frame.
        if (f == main && (flags & kDeleteAllKeys)) continue;
        if (f < frame && (flags & kDeleteFromFrame)) return rereference(1);
        if (k == 0 && n == 1) {
            result = 0;
            break;
        }
        drop(f);
        UnTrack(t, f);
    }
    return (flags & kDeleteFromFrame) ? rereference(result) : result;
}

// Takes the shape from a source frame and moves it so that the plane's centre lands on the
// position. Nothing is keyed when it returns 0.
int TrackerAccess::SetPlanarKey(TkInt t, int frame, const PoinT& position, int searchOnly) {
    if (!Unlocked(t)) return 0;
    // A frame that is already keyed supplies its own shape; otherwise, and whenever only the
    // search region is wanted, the shape comes from LastGood.
    const int s = !searchOnly && IsPlanarKeyCornerKeyed(0, t, frame) ? frame : LastGood(t, frame);
    if (s < 0) return 0;
    Vector c[4];
    PoinT uv[4];
    int is3D = 0;
    GetPlanarCorners(t, s, c, &is3D, uv);
    const PoinT d = position - ZWarpedUV(GetPlanarCenter(t), c, is3D);
    if (searchOnly) {
        // The search region is the upright box around the moved corners, widened by half the
        // search size on each side. Corners spanning 0.1 to 0.3 with a search size of 0.2 give 0
        // to 0.4.
        double lo[2] = {1e30, 1e30}, hi[2] = {-1e30, -1e30};
        for (auto& p : uv) {
            lo[0] = std::min(lo[0], p.x + d.x), hi[0] = std::max(hi[0], p.x + d.x);
            lo[1] = std::min(lo[1], p.y + d.y), hi[1] = std::max(hi[1], p.y + d.y);
        }
        const PoinT m((lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2);
        const PoinT ext = GetTrackerSearch(t, frame);
        const PoinT h((hi[0] - lo[0] + ext.x) / 2, (hi[1] - lo[1] + ext.y) / 2);
        SetPlanarSearchCorner(0, t, frame, PoinT(m.x - h.x, m.y - h.y));
        SetPlanarSearchCorner(1, t, frame, PoinT(m.x + h.x, m.y - h.y));
        SetPlanarSearchCorner(2, t, frame, PoinT(m.x - h.x, m.y + h.y));
        SetPlanarSearchCorner(3, t, frame, PoinT(m.x + h.x, m.y + h.y));
        return 1;
    }
    PoinT out[4];
    // In 3D the pose is moved and decoded again instead of shifting the corners, so the new
    // corners still picture a rectangle in perspective.
    if (is3D) {
        const double A = GetTrackerShotAspect(t);
        ZPlanarPose pose;
        if (!ZDeterminePose(uv, A, pose)) return 0;
        const PoinT p = ZPoseCenter(pose, A);
        pose.px = p.x + d.x;
        // The pose keeps its vertical position divided by the aspect: 0.3 at an aspect of 1.5 is
        // stored as 0.2.
        pose.py = (p.y + d.y) / A;
        Vector v[4];
        ZDecodePose(pose, A, v, out);
    } else {
        for (int i = 0; i < 4; i++) out[i] = uv[i] + d;
    }
    for (int i = 0; i < 4; i++) SetPlanarKeyCorner(i, t, frame, out[i]);
    return 1;
}

// Relabels keys, search corners and corner lists alike so they stay in step. The swaps run in
// order: from a b c d, type 0 gives c a d b, type 1 the opposite turn b d a c, and type 2 the
// mirror image b a d c. An entry of -1 means no swap.
void TrackerAccess::SpinPlanar(TkInt t, int type) {
    // Swaps of neighbouring attributes, as offsets from the store's TL.
    static const int kSwaps[3][3] = {{1, 2, 0}, {0, 2, 1}, {0, 2, -1}};
    if (type < 0 || type > 2) return;
    for (int base : {int(kTkPlanarKeyCorner), int(kTkPlanarSearchCorner), int(kTkPlanarCorners)})
        for (int k : kSwaps[type])
            if (k >= 0) App().SwapWithNext(kTk, t, base + k);
}

// Recomputes the tracked point from the plane's centre on each valid frame. The record is read,
// changed and written back whole, so its other fields survive, and frames that are not valid keep
// their old position.
void TrackerAccess::UpdateFromPlanarCenter(TkInt t) {
    if (!Unlocked(t)) return;
    const PoinT centre = GetPlanarCenter(t);
    const int n = App().GetSafeCount(kTk, t, kTkHistory);
    for (int f = 0; f < n; f++) {
        TrackHist h{};
        if (!App().Get(kTypeSnsHist, &h, sizeof h, kTk, t, kTkHistory, f) || !(h.status & TrackValid))
            continue;
        Vector c[4];
        int is3D = 0;
        GetPlanarCorners(t, f, c, &is3D, nullptr);
        const PoinT p = ZWarpedUV(centre, c, is3D);
        h.u = float(p.x);
        h.v = float(p.y);
        App().Set(kTypeSnsHist, &h, sizeof h, kTk, t, kTkHistory, f);
    }
}
