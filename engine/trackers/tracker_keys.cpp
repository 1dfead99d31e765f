// Position keys and tracked history of a tracker.

#include <cmath>

#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_access.h"

namespace {

// Reads and writes two lists kept per tracker in the scene database: position keys, sorted by
// frame, and tracked history, indexed by frame number. Both hold raw positions; with raw zero,
// readers add the tracker's offset where one is active and writers subtract it. Writers do nothing
// on a locked tracker. Setting a key ends by refreshing the hand animation around it, which writes
// history in turn. The seed searches at the end combine keys and history to find the frame to
// start from.
constexpr int kTk = kClassTracker;
// Stand for a missing neighbour in GetTrackerKeyRange. As ints they are -2147483647 and
// 2147483647, so they still compare as lying before and after ordinary frames.
constexpr int kNoKeyBefore = static_cast<int>(0x80000001u);
constexpr int kNoKeyAfter = 0x7FFFFFFF;

}  // namespace

// ---- Position keys ----

int TrackerAccess::NTrackerKey(TkInt t) const { return App().GetCount(kTk, t, kTkKeys); }

// Binary search that keeps key lo before frame and key hi after it until the two are adjacent.
// With keys 10, 20, 30 and frame 25, mid 1 raises lo to 1, mid 2 lowers hi to 2, and the result is
// -1 with insertAt 2. insertAt is written only on a miss in a non-empty list, so callers must
// initialise it.
int TrackerAccess::TrackerKeyIdx(TkInt t, int frame, int* insertAt) const {
    int n = NTrackerKey(t);
    if (n == 0) return -1;
    int lo = -1, hi = n;
    while (hi - lo > 1) {
        int mid = (lo + hi) / 2;
        int f = GetTrackerKeyFrame(t, mid);
        if (f < frame)
            lo = mid;
        else if (f == frame)
            return mid;
        else
            hi = mid;
    }
    if (insertAt) *insertAt = hi;
    return -1;
}

int TrackerAccess::GetTrackerKeyFrame(TkInt t, int i) const {
    TrackKey k{};
    App().Get(kTypeSnsKey, &k, sizeof k, kTk, t, kTkKeys, i);
    return k.frame;
}

PoinT TrackerAccess::GetTrackerKeyFromIdx(TkInt t, int i, int raw) {
    TrackKey k{};
    App().Get(kTypeSnsKey, &k, sizeof k, kTk, t, kTkKeys, i);
    PoinT p(k.u, k.v);
    // The offset is looked up at the key's own frame, not at its index.
    if (!raw && GetTrackerOffsetActive(t, k.frame)) p += GetTrackerOffset(t, k.frame);
    return p;
}

PoinT TrackerAccess::GetTrackerKey(TkInt t, int frame, int raw) {
    int i = TrackerKeyIdx(t, frame, nullptr);
    TrackKey k{};
    // A frame without a key reads the list's default element.
    App().Get(kTypeSnsKey, &k, sizeof k, kTk, t, kTkKeys, i);
    PoinT p(k.u, k.v);
    // Added even where no key exists, so this result cannot tell a key from none; the overload
    // returning an index can.
    if (!raw && GetTrackerOffsetActive(t, frame)) p += GetTrackerOffset(t, frame);
    return p;
}

// Leaves p untouched and returns -1 when the frame has no key, so a caller may preload p with a
// fallback.
int TrackerAccess::GetTrackerKey(TkInt t, int frame, PoinT& p, int raw) {
    int i = TrackerKeyIdx(t, frame, nullptr);
    if (i >= 0) p = GetTrackerKeyFromIdx(t, i, raw);
    return i;
}

// A key on a frame where the tracker is disabled does not count, although TrackerKeyIdx still
// finds it.
int TrackerAccess::HasTrackerKey(TkInt t, int frame) {
    return TrackerKeyIdx(t, frame, nullptr) >= 0 && GetTrackerEnable(t, frame) ? 1 : 0;
}

// With keys 10 and 20, frame 15 gives 10 and 20, frame 5 gives kNoKeyBefore and 10, and frame 25
// gives 20 and kNoKeyAfter. A frame that is itself a key gives that frame twice.
void TrackerAccess::GetTrackerKeyRange(TkInt t, int frame, int& before, int& after) const {
    before = kNoKeyBefore;
    for (int i = 0, n = NTrackerKey(t); i < n; i++) {
        int k = GetTrackerKeyFrame(t, i);
        if (k == frame) {
            before = after = frame;
            return;
        }
        after = k;
        if (frame < k) return;
        before = k;
    }
    after = kNoKeyAfter;
}

void TrackerAccess::SetTrackerKey(TkInt t, int frame, const PoinT& p, int raw) {
    if (!Unlocked(t)) return;
    CvxI& app = App();
    PoinT q = p;
    // Takes out the offset that the non-raw getters add, so a position read and set again at the
    // same frame stays the same.
    if (!raw && GetTrackerOffsetActive(t, frame)) q -= GetTrackerOffset(t, frame);
    // A key that is not a number (or overflows the stored float) would be
    // spread by the hand animation over its neighbours: it is refused.
    const float qu = static_cast<float>(q.x), qv = static_cast<float>(q.y);
    if (!std::isfinite(qu) || !std::isfinite(qv)) return;
    // Picks the slot that keeps the list sorted with one key per frame. With keys 10, 20, 30,
    // frame 20 overwrites slot 1, frame 25 opens a new slot 2, frame 30 overwrites slot 2 and
    // frame 40 is written at slot 3. Only a key between or before others needs the Insert.
    int n = NTrackerKey(t);
    int slot = 0;
    if (n > 0) {
        int last = GetTrackerKeyFrame(t, n - 1);
        if (frame < last) {
            int at = 0;
            slot = TrackerKeyIdx(t, frame, &at);
            if (slot < 0) {
                slot = at;
                app.Insert(1, kTk, t, kTkKeys, slot);
            }
        } else {
            slot = frame == last ? n - 1 : n;
        }
    }
    TrackKey k{frame, qu, qv};
    app.Set(kTypeSnsKey, &k, sizeof k, kTk, t, kTkKeys, slot);
    // Has to follow the store, because the interpolation reads the keys back from the list.
    TrackerHandInterp(t, frame, 0);
}

// Removes the list entry alone; the history entry and the hand animation stay as they were, unlike
// in DeleteTrackerKeyRange, which edits the history too.
void TrackerAccess::DeleteTrackerKey(TkInt t, int i) {
    if (Unlocked(t)) App().Delete(1, kTk, t, kTkKeys, i);
}

// Both ends of the range are inclusive. The history of each key's frame is edited first, while the
// keys can still be read by index: keepHistory writes the entry back without TrackKeyed, otherwise
// it is reset to status 0 at (0, 0).
void TrackerAccess::DeleteTrackerKeyRange(TkInt t, int first, int last, int keepHistory) {
    if (!Unlocked(t)) return;
    int n = NTrackerKey(t);
    if (n == 0) return;
    int c = 0;
    while (c < n && GetTrackerKeyFrame(t, c) < first) c++;
    if (c == n) return;
    int end = c;
    for (; end < n; end++) {
        int f = GetTrackerKeyFrame(t, end);
        if (f > last) break;
        if (keepHistory) {
            PoinT uv;
            double fom = 0;
            int status = GetTrackerHistory(t, f, uv, fom, 0);
            SetTrackerHistory(t, f, status & ~TrackKeyed, uv, fom, 0);
        } else {
            SetTrackerHistory(t, f, 0, PoinT(0, 0), 0, 1);
        }
    }
    // The matching keys are contiguous, so one call removes them. Keys 5, 10, 15, 20 with the
    // range 8 to 16 give c = 1 and end = 3, which deletes two keys from index 1.
    App().Delete(end - c, kTk, t, kTkKeys, c);
}

// ---- History ----

int TrackerAccess::GetTrackerHistory(TkInt t, int frame, PoinT& uv, double& fom, int raw) {
    return TrackerHistoryReads(*this, t).Read(frame, uv, fom, raw);
}

// Fetches what does not vary by frame once, so that many Reads are cheap. The count, done flag and
// direction are fixed here: a reader made before one of them changes goes on using the old value.
TrackerHistoryReads::TrackerHistoryReads(TrackerAccess& facade, TkInt t)
    : facade_(facade),
      t_(t),
      count_(facade.App().GetCount(kTk, t, kTkHistory)),
      done_(facade.GetTrackerDone(t)),
      backward_(facade.GetTrackerBackward(t)),
      enable_(&facade.App(), kTk, t, kTkEnable),
      offsetActive_(&facade.App(), kTk, t, kTkOffsetActive) {
    // The entries straight from the list where they are stored as read.
    if (count_ > 0 && facade.App().GetLength(kTk, t, kTkHistory) == int(sizeof(TrackHist)))
        entries_ = static_cast<const TrackHist*>(
            facade.App().GetQuickListPtr(kTypeSnsHist, sizeof(TrackHist), kTk, t, kTkHistory, 0));
}

int TrackerHistoryReads::Read(int frame, PoinT& uv, double& fom, int raw) const {
    TrackHist h{};
    // A frame outside the list reads as a zeroed entry: status 0 at (0, 0).
    if (frame >= 0 && frame < count_) {
        if (entries_)
            h = entries_[frame];
        else
            facade_.App().Get(kTypeSnsHist, &h, sizeof h, kTk, t_, kTkHistory, frame);
    }
    uv = PoinT(h.u, h.v);
    fom = h.fom;
    const int status = static_cast<int>(h.status);
    if (!raw && (status & TrackValid) && offsetActive_.GetBin(frame, backward_))
        uv += facade_.GetTrackerOffset(t_, frame);
    // A finished tracker reports its stored status. Before that, the enable channel decides: an
    // enabled frame gains TrackEnabled, while a disabled one reports TrackValidOff if it was valid
    // and 0 otherwise. The position and fom are filled in either way.
    if (done_) return status;
    if (enable_.GetBin(frame, backward_)) return status | TrackEnabled;
    return (status & TrackValid) ? TrackValidOff : 0;
}

int TrackerAccess::GetTrackerOutcome(TkInt t, int frame) {
    PoinT uv;
    double fom = 0;
    // Raw, because the position is discarded and the offset lookup would be wasted.
    return GetTrackerHistory(t, frame, uv, fom, 1);
}

// Returns the stored position without looking at the enable channel, so a disabled or invalid
// frame still yields whatever its entry holds.
PoinT TrackerAccess::GetTrackerPos(TkInt t, int frame, int raw) {
    TrackHist h{};
    if (frame >= 0 && frame < App().GetCount(kTk, t, kTkHistory))
        App().Get(kTypeSnsHist, &h, sizeof h, kTk, t, kTkHistory, frame);
    PoinT uv(h.u, h.v);
    if (!raw && (h.status & TrackValid) && GetTrackerOffsetActive(t, frame)) uv += GetTrackerOffset(t, frame);
    return uv;
}

void TrackerAccess::SetTrackerHistory(TkInt t, int frame, int status, const PoinT& uv, double fom, int raw) {
    if (!Unlocked(t) || frame < 0) return;
    PoinT q = uv;
    // The status being written, not the one already stored, decides whether the offset comes out.
    if (!raw && (status & TrackValid) && GetTrackerOffsetActive(t, frame)) q -= GetTrackerOffset(t, frame);
    TrackHist h{static_cast<uint32_t>(status), static_cast<float>(q.x), static_cast<float>(q.y),
                static_cast<float>(fom)};
    App().Set(kTypeSnsHist, &h, sizeof h, kTk, t, kTkHistory, frame);
}

void TrackerAccess::ClearTrackerHistory(TkInt t) {
    if (!Unlocked(t)) return;
    int n = App().GetCount(kTk, t, kTkHistory);
    if (n > 0) App().Delete(n, kTk, t, kTkHistory, 0);
}

std::pair<int, int> TrackerAccess::GetTrackerRange(TkInt t) {
    int len = App().GetShotLength(GetTrackerShot(t));
    // With no valid frame the result is {len, -1}, for example {100, -1}, so a loop from first to
    // last runs zero times.
    int first = len, last = -1;
    for (int f = 0; f < len; f++) {
        if (!(GetTrackerOutcome(t, f) & TrackValid)) continue;
        if (first == len) first = f;
        last = f;
    }
    return {first, last};
}

int TrackerAccess::TrackerSeedFrame(TkInt t, int frame, int ahead) {
    int type = GetTrackerType(t);
    if (type != kTrackerPattern && type != kTrackerPlanar) return LastGood(t, frame);
    int before = 0, after = 0;
    GetTrackerKeyRange(t, frame, before, after);
    int backward = GetTrackerBackward(t);
    // ahead counts in the tracker's own direction. With keys 10 and 20 at frame 15, a forward
    // tracker gets 20 for ahead 1 and 10 otherwise; a backward one gets them the other way round.
    int k = (ahead == 1) != (backward != 0) ? after : before;
    return k == kNoKeyAfter || k == kNoKeyBefore ? -1 : k;
}

// Returns frame itself if it is keyed, otherwise the nearest valid frame already passed in the
// tracking direction: lower frames for a forward tracker, higher for a backward one. A planar
// tracker then tries the other side as well. The result is -1 when nothing is found within the
// shot.
int TrackerAccess::LastGood(TkInt t, int frame) {
    int planar = IsPlanar(t);
    if (planar ? IsPlanarKeyCornerKeyed(0, t, frame) : HasTrackerKey(t, frame)) return frame;
    ShInt s = GetTrackerShot(t);
    int start = App().GetShotStart(s), end = App().GetShotEnd(s);
    int step = GetTrackerBackward(t) ? 1 : -1;
    for (int pass = 0; pass < (planar ? 2 : 1); pass++, step = -step)
        for (int f = frame + step; f >= start && f <= end; f += step)
            if (GetTrackerOutcome(t, f) & TrackValid) return f;
    return -1;
}
