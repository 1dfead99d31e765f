// Hierarchy keys: on/off tracks read in the scene's tracking direction,
// lock-value channels, key frames and key summaries.

#include <algorithm>

#include "engine/hierarchy/arb_attrs.h"
#include "engine/scene/bin_accessor.h"
#include "engine/scene/key_accessor.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kObj = kClassObject;
constexpr int kDistanceChannel = 6;

int Backward(const CvxI& app) { return app.GetSceneArbDir() != 0 ? 1 : 0; }

}  // namespace

// ---- Affects parent ----

int ObjectAccess::GetObjArbAffectParent(Pint o, int frame) {
    BinAccessor b(&App(), kObj, o, kArbAffectsParent);
    return b.GetBin(frame, Backward(App()));
}

int ObjectAccess::SetObjArbAffectParent(Pint o, int frame, int v) {
    if (ArbRefused(o)) return 0;
    BinAccessor b(&App(), kObj, o, kArbAffectsParent);
    b.SetBin(frame, v ? 1 : 0, Backward(App()));
    return 1;
}

int ObjectAccess::DeleteObjArbAffectParentKey(Pint o, int frame, int flags) {
    if (ArbRefused(o)) return 0;
    BinAccessor b(&App(), kObj, o, kArbAffectsParent);
    return b.DeleteKey(frame, flags, Backward(App()));
}

int ObjectAccess::ObjArbAffectParentKeyIdx(Pint o, int frame) {
    BinAccessor b(&App(), kObj, o, kArbAffectsParent);
    return b.KeyIdx(frame);
}

// ---- Lock flags ----
// Channels 0-5 store "free" as on, so that a track without keys reads locked;
// the distance channel stores "locked" as on, so that it starts free.

int ObjectAccess::GetObjArbLocked(Pint o, int c, int frame) {
    BinAccessor b(&App(), kObj, o, kArbLockTrack + c);
    int on = b.GetBin(frame, Backward(App()));
    return c == kDistanceChannel ? on : !on;
}

int ObjectAccess::SetObjArbLocked(Pint o, int c, int frame, int locked) {
    if (ArbRefused(o)) return 0;
    BinAccessor b(&App(), kObj, o, kArbLockTrack + c);
    int on = locked ? 1 : 0;
    b.SetBin(frame, c == kDistanceChannel ? on : !on, Backward(App()));
    return 1;
}

int ObjectAccess::DeleteObjArbLockedKey(int c, Pint o, int frame, int flags) {
    if (ArbRefused(o)) return 0;
    BinAccessor b(&App(), kObj, o, kArbLockTrack + c);
    return b.DeleteKey(frame, flags, Backward(App()));
}

int ObjectAccess::ObjArbLockedKeyIdx(int c, Pint o, int frame) {
    BinAccessor b(&App(), kObj, o, kArbLockTrack + c);
    return b.KeyIdx(frame);
}

// ---- Lock values ----

double ObjectAccess::GetObjArbLock(Pint o, int c, int frame) {
    KeyAccessor k(1, &App(), kObj, o, kArbLockValue + c);
    return k.GetDbl(frame);
}

int ObjectAccess::SetObjArbLock(Pint o, int c, int frame, double v) {
    if (ArbRefused(o)) return 0;
    KeyAccessor k(1, &App(), kObj, o, kArbLockValue + c);
    return k.SetKeyDbl(frame, v) >= 0 ? 1 : 0;
}

int ObjectAccess::DeleteObjArbLockKey(int c, Pint o, int frame, int flags) {
    if (ArbRefused(o)) return 0;
    KeyAccessor k(1, &App(), kObj, o, kArbLockValue + c);
    return k.DeleteKeys(frame, flags, 0);
}

int ObjectAccess::ObjArbLockKeyIdx(int c, Pint o, int frame) {
    KeyAccessor k(1, &App(), kObj, o, kArbLockValue + c);
    return k.KeyIdx(frame);
}

// ---- Key frames ----

int ObjectAccess::NObjArbKeyFrames(Pint o) const { return App().GetCount(kObj, o, kArbKeyFrames); }
int ObjectAccess::GetObjArbKeyFrame(Pint o, int i) const { return App().GetI(kObj, o, kArbKeyFrames, i); }

int ObjectAccess::ObjArbKeyFrameIdx(Pint o, int frame, int* insertAt) const {
    int lo = 0, hi = NObjArbKeyFrames(o);
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (GetObjArbKeyFrame(o, mid) < frame)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < NObjArbKeyFrames(o) && GetObjArbKeyFrame(o, lo) == frame) return lo;
    if (insertAt) *insertAt = lo;
    return -1;
}

int ObjectAccess::IsObjArbKeyFrame(Pint o, int frame) const { return ObjArbKeyFrameIdx(o, frame) >= 0; }

int ObjectAccess::SetObjArbKeyFrame(Pint o, int frame, int on) {
    if (ArbRefused(o)) return 0;
    CvxI& app = App();
    int at = 0;
    int k = ObjArbKeyFrameIdx(o, frame, &at);
    if (on && k < 0) {
        if (at < NObjArbKeyFrames(o)) app.Insert(1, kObj, o, kArbKeyFrames, at);
        app.SetI(frame, kObj, o, kArbKeyFrames, at);
    } else if (!on && k >= 0) {
        app.Delete(1, kObj, o, kArbKeyFrames, k);
    }
    return 1;
}

int ObjectAccess::DeleteObjArbKeyFrame(Pint o, int frame, int flags) {
    // 0 when refused or when nothing was deleted, so callers can tell.
    if (ArbRefused(o)) return 0;
    int at = 0;
    int k = ObjArbKeyFrameIdx(o, frame, &at);
    if (flags & 4) {
        int first = k >= 0 ? k : at;
        int n = NObjArbKeyFrames(o) - first;
        if (n <= 0) return 0;
        App().Delete(n, kObj, o, kArbKeyFrames, first);
        return 1;
    }
    if (k < 0) return 0;
    App().Delete(1, kObj, o, kArbKeyFrames, k);
    return 1;
}

// ---- Direction ----

namespace {

// Drops the keys that repeat the state already in force in the direction
// the track is stored in. Setting a key can leave such a key behind further
// along the track, and the direction change, which inverts every key, would
// turn it into a real switch.
void DropRepeatedKeys(CvxI& app, Pint o, int attr, int backward) {
    BinAccessor b(&app, kObj, o, attr);
    const int n = b.NKey();
    Tab<int> drop;
    for (int i = 0; i < n; i++) {
        const int neighbour =
            backward ? (i + 1 < n ? b.GetKeyPolarity(i + 1) : 0) : (i > 0 ? b.GetKeyPolarity(i - 1) : 0);
        if (b.GetKeyPolarity(i) == neighbour) drop.Append(b.GetKeyTime(i));
    }
    for (int f : drop) b.DeleteKey(f, 0, backward);
}

}  // namespace

void ObjectAccess::ChangeArbDir(Pint o, int direction) {
    CvxI& app = App();
    const int length = app.GetShotLength(GetObjShot(o));
    int first = -1, last = -1;
    HexKey key;
    // Frames past the stored path read its last key (all of them the same
    // key when none is stored), so the walk stops there: a damaged shot
    // length near 2^31 held a merge for minutes.
    const int walk = std::min(length, std::max(1, app.GetCount(kObj, o, kObjSolvePath)));
    for (int f = 0; f < walk; f++) {
        if (GetObjHex(o, f, key, 0) != 2) continue;
        if (first < 0) first = f;
        last = f;
    }
    if (last >= 0 && last == walk - 1) last = length - 1;
    if (first < 0) last = length;
    const int toBackward = direction != 0 ? 1 : 0;
    const int a = toBackward ? last : first;
    const int b = toBackward ? first : last;
    for (int t = 0; t <= kArbChannels; t++) {
        const int attr = t < kArbChannels ? kArbLockTrack + t : kArbAffectsParent;
        DropRepeatedKeys(app, o, attr, !toBackward);
        BinAccessor bin(&app, kObj, o, attr);
        bin.ChangeDir(toBackward, a, b);
    }
}

// ---- Key summaries ----

namespace {

// Calls each(frame) for every key frame of the tracks of o that count.
template <typename F>
void EachArbKey(CvxI& app, Pint o, int withAffects, F each) {
    for (int c = 0; c < kArbChannels; c++) {
        KeyAccessor k(1, &app, kObj, o, kArbLockValue + c);
        for (int i = 0; i < k.NKey(); i++) each(k.GetKeyTime(i));
        BinAccessor b(&app, kObj, o, kArbLockTrack + c);
        for (int i = 0; i < b.NKey(); i++) each(b.GetKeyTime(i));
    }
    if (withAffects) {
        BinAccessor b(&app, kObj, o, kArbAffectsParent);
        for (int i = 0; i < b.NKey(); i++) each(b.GetKeyTime(i));
    }
    for (int i = 0, n = app.NObjArbKeyFrames(o); i < n; i++) each(app.GetObjArbKeyFrame(o, i));
}

}  // namespace

void ObjectAccess::GetArbTotalKeyList(Pint o, int first, int last, Tab<int>& frames) {
    if (last < first || int64_t(last) - first >= 0x7FFFFFFF) return;
    frames.ZeroCount();
    Tab<int> all;
    EachArbKey(App(), o, 1, [&](int f) {
        if (f >= first && f <= last) all.Append(f);
    });
    std::sort(all.begin(), all.end());
    for (int i = 0; i < all.Count(); i++)
        if (i == 0 || all[i] != all[i - 1]) frames.Append(all[i]);
}

int ObjectAccess::GetArbTotalFollowKey(Pint o, int frame) {
    int best = -1;
    EachArbKey(App(), o, 0, [&](int f) {
        if (f > frame && (best < 0 || f < best)) best = f;
    });
    return best;
}

int ObjectAccess::GetArbTotalPriorKey(Pint o, int frame) {
    int best = -1;
    EachArbKey(App(), o, 0, [&](int f) {
        if (f < frame && f > best) best = f;
    });
    return best;
}
