// Stereo pairs: recognition, dominance, the inter-camera geometry channels,
// the per-frame axis locks, and the image metadata queries of a shot.

#include <algorithm>
#include <cstdint>

#include "engine/images/img_buffer.h"
#include "engine/scene/key_accessor.h"
#include "engine/scene/shot_access.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Treats two neighbouring shots as a stereo pair and keeps the geometry between them in numbered
// shot attributes. The pair queries build on StereoLeftShot, which goes by the roles alone;
// OtherStereoShot also demands equal frame ranges, and InStereoShot and DominantStereoShot rest on
// that stricter test. A channel's mode, value and weight sit at a base attribute plus the channel
// index. Axis locks are one word per frame holding states and key flags together, so an edit at
// one frame has to be carried on to later ones. The metadata queries borrow a frame's image, read
// it and release it.
enum : int {
    kStereoRole = 69,
    kDominance = 83,
    kModeBase = 84,
    kValueBase = 90,
    kWeightBase = 96,
    kAxisLocks = 102,
};

enum : int { kRoleLeft = 1, kRoleRight = 2 };

// Lock axes of each channel: distance also holds bit 6, vergence bit 7.
constexpr int kChannelAxes[kStereoChannels] = {0x41, 0x02, 0x04, 0x88, 0x10, 0x20};

constexpr int kLockStateMask = 0xFF;
// A lock word holds the axis states in bits 0 to 7 and the matching key flags in bits 16 to 23.
constexpr int kLockKeyShift = 16;

// The attribute bases lie six apart, so an index of 6 added to kModeBase would give 90, which is
// where channel 0 keeps its values.
bool ValidChannel(int c) { return c >= 0 && c < kStereoChannels; }

}  // namespace

int ShotAccess::GetShotStereo(ShInt s) const { return App().GetI(kClassShot, s, kStereoRole); }
void ShotAccess::SetShotStereo(ShInt s, int role) { App().SetI(role, kClassShot, s, kStereoRole); }
int ShotAccess::GetShotStereoDominance(ShInt s) const { return App().GetI(kClassShot, s, kDominance); }
void ShotAccess::SetShotStereoDominance(ShInt s, int v) { App().SetI(v, kClassShot, s, kDominance); }

// ---- Pairs ----

ShInt ShotAccess::StereoLeftShot(ShInt s) const {
    int n = NShot();
    if (s < 0 || s >= n) return -1;
    int role = GetShotStereo(s);
    if (role == kRoleLeft && s + 1 < n && GetShotStereo(s + 1) == kRoleRight) return s;
    if (role == kRoleRight && s > 0 && GetShotStereo(s - 1) == kRoleLeft) return s - 1;
    return -1;
}

ShInt ShotAccess::StereoRightShot(ShInt s) const {
    ShInt left = StereoLeftShot(s);
    return left < 0 ? -1 : left + 1;
}

ShInt ShotAccess::OtherStereoShot(ShInt s) const {
    ShInt left = StereoLeftShot(s);
    if (left < 0) return -1;
    ShInt right = left + 1;
    // Shots with matching roles but different start or end frames do not count as a pair.
    if (GetShotStart(left) != GetShotStart(right) || GetShotEnd(left) != GetShotEnd(right)) return -1;
    return s == left ? right : left;
}

int ShotAccess::InStereoShot(ShInt s) const { return OtherStereoShot(s) >= 0 ? 1 : 0; }

ShInt ShotAccess::DominantStereoShot(ShInt s) const {
    if (!InStereoShot(s)) return -1;
    ShInt left = StereoLeftShot(s);
    // Dominance is read from the left shot, whichever of the two was asked about; a value set on
    // the right shot has no effect here.
    int d = GetShotStereoDominance(left);
    return d == 1 || d == 3 ? left + 1 : left;
}

// ---- Channels ----

int ShotAccess::GetShotStereoChanMode(int c, ShInt s) const {
    return ValidChannel(c) ? App().GetI(kClassShot, s, kModeBase + c) : 0;
}

void ShotAccess::SetShotStereoChanMode(int c, ShInt s, int mode) {
    if (ValidChannel(c)) App().SetI(mode, kClassShot, s, kModeBase + c);
}

double ShotAccess::GetShotStereoChanValue(int c, ShInt s, int frame) {
    if (!ValidChannel(c)) return 0;
    KeyAccessor k(1, &App(), kClassShot, s, kValueBase + c);
    return k.GetDbl(frame);
}

void ShotAccess::SetShotStereoChanValue(int c, ShInt s, int frame, double v) {
    if (!ValidChannel(c)) return;
    KeyAccessor k(1, &App(), kClassShot, s, kValueBase + c);
    k.SetKeyDbl(frame, v);
}

void ShotAccess::DeleteShotStereoChanValueKey(int c, ShInt s, int frame, int flags) {
    if (!ValidChannel(c)) return;
    KeyAccessor k(1, &App(), kClassShot, s, kValueBase + c);
    k.DeleteKeys(frame, flags, 1);
}

int ShotAccess::ShotStereoChanValueKeyIdx(int c, ShInt s, int frame) {
    if (!ValidChannel(c)) return -1;
    KeyAccessor k(1, &App(), kClassShot, s, kValueBase + c);
    return k.KeyIdx(frame);
}

void ShotAccess::SetShotStereoChanFixedValue(int c, ShInt s, double v) {
    if (!ValidChannel(c)) return;
    KeyAccessor k(1, &App(), kClassShot, s, kValueBase + c);
    // The clearing has to come first, or it would also take the key that is set at frame 0 next.
    k.DeleteKeys(0, kDeleteAllKeys, 0);
    k.SetKeyDbl(0, v);
}

double ShotAccess::GetShotStereoChanWeight(int c, ShInt s, int frame) {
    if (!ValidChannel(c)) return 0;
    KeyAccessor k(1, &App(), kClassShot, s, kWeightBase + c);
    return k.GetDbl(frame);
}

void ShotAccess::SetShotStereoChanWeight(int c, ShInt s, int frame, double v) {
    if (!ValidChannel(c)) return;
    KeyAccessor k(1, &App(), kClassShot, s, kWeightBase + c);
    k.SetKeyDbl(frame, v);
}

void ShotAccess::DeleteShotStereoChanWeightKey(int c, ShInt s, int frame, int flags) {
    if (!ValidChannel(c)) return;
    KeyAccessor k(1, &App(), kClassShot, s, kWeightBase + c);
    k.DeleteKeys(frame, flags, 1);
}

int ShotAccess::ShotStereoChanWeightKeyIdx(int c, ShInt s, int frame) {
    if (!ValidChannel(c)) return -1;
    KeyAccessor k(1, &App(), kClassShot, s, kWeightBase + c);
    return k.KeyIdx(frame);
}

// ---- Axis locks ----

int ShotAccess::GetStereoAxisLock(ShInt s, int frame) const {
    return App().GetI(kClassShot, s, kAxisLocks, frame) & kLockStateMask;
}

int ShotAccess::GetStereoAxisLockKey(ShInt s, int frame) const {
    // The mask after the shift leaves just the eight key flags, whatever the higher bits hold.
    return (App().GetI(kClassShot, s, kAxisLocks, frame) >> kLockKeyShift) & kLockStateMask;
}

// Keys the axes in mask at frame f with the states in value. The other axes take their state from
// frame f - 1, or 0 at frame 0, and hold no key at f afterwards.
void ShotAccess::SetStereoAxisLock(ShInt s, int f, int value, int mask) {
    if (f < 0) return;
    CvxI& app = App();
    mask &= kLockStateMask;
    int n = app.GetCount(kClassShot, s, kAxisLocks);
    int L = GetShotLength(s);
    int carry = mask;
    // An axis that was keyed at f but is not in mask loses that key and falls back to the state
    // before it, so its later frames must be rewritten too.
    if (f < n) carry |= GetStereoAxisLockKey(s, f);
    int prev = f > 0 ? GetStereoAxisLock(s, f - 1) : 0;
    // With value 0x03, mask 0x01 and a previous state of 0x06, the state becomes 0x07 and the
    // stored word 0x10007.
    int word = ((value & mask) | (prev & ~mask)) & kLockStateMask;
    app.SetI(word | (mask << kLockKeyShift), kClassShot, s, kAxisLocks, f);
    // Axes changed at f pass their new state on until each meets its next key.
    // Counted wide: the frame after f may be past the int range.
    for (int64_t wide = int64_t(f) + 1; wide < L && carry; wide++) {
        const int g = static_cast<int>(wide);
        int w = app.GetI(kClassShot, s, kAxisLocks, g);
        int keys = (w >> kLockKeyShift) & kLockStateMask;
        // An axis stops being carried at its next key. If bit 0 is set at frame 10 and next keyed
        // at 15, frames 11 to 14 take the new state, and 15 keeps its own.
        carry &= ~keys;
        // Frame g - 1 was written just before this, so the new state travels forward one frame at
        // a time.
        int before = GetStereoAxisLock(s, g - 1);
        int state = (before & carry) | (w & kLockStateMask & ~carry);
        app.SetI((w & ~kLockStateMask) | state, kClassShot, s, kAxisLocks, g);
    }
}

// Removes the keys of the axes in mask from frame f on and holds their state from f - 1. Unlike
// SetStereoAxisLock, a negative f is taken as 0.
void ShotAccess::TruncateStereoAxisLock(ShInt s, int f, int mask) {
    if (f < 0) f = 0;
    CvxI& app = App();
    mask &= kLockStateMask;
    int n = app.GetCount(kClassShot, s, kAxisLocks);
    int L = GetShotLength(s);
    // Covers words stored beyond the shot's length as well as frames of the shot that have no word
    // yet.
    int N = L > n ? L : n;
    int base = f > 0 ? GetStereoAxisLock(s, f - 1) & mask : 0;
    // Clears state and key flag together; axes outside the mask keep both.
    int clear = mask | (mask << kLockKeyShift);
    // Every frame past the stored words reads the same word (the list's
    // default): when the truncation leaves it as it is, none of those frames
    // is written, so they are not walked. A damaged old shot whose length
    // is near 2^31 frames held the open for minutes here.
    const int from = n > f ? n : f;
    const int tail = app.GetI(kClassShot, s, kAxisLocks, from);
    if (N > from && (base | (tail & ~clear)) == tail) N = from;
    for (int g = f; g < N; g++) {
        int w = app.GetI(kClassShot, s, kAxisLocks, g);
        int nw = base | (w & ~clear);
        if (nw != w) app.SetI(nw, kClassShot, s, kAxisLocks, g);
    }
}

// The low byte tells which axes are locked on at least one frame, and bits 16 to 23 which ones
// change within the shot. States 0x03 and 0x01 give any 0x03 and all 0x01, so the result is
// 0x20003.
int ShotAccess::GetStereoAxisLockStatus(ShInt s) const {
    const int count = App().GetCount(kClassShot, s, kAxisLocks);
    if (count <= 0) return 0;
    int first = GetShotStart(s), last = GetShotEnd(s);
    if (first > last) return 0;
    int any = 0, all = kLockStateMask;
    auto fold = [&](int f) {
        int state = GetStereoAxisLock(s, f);
        any |= state;
        all &= state;
    };
    // Frames past the stored words all read the list's default, so one read
    // stands for them: a shot may end at INT_MAX, where a counter walking to
    // the end would wrap and never stop.
    const int stop = std::min(last, count - 1);
    for (int f = first; f <= stop; f++) fold(f);
    // The larger of the two is the first frame that lies both in the shot and past the stored
    // words.
    if (last >= count) fold(std::max(first, count));
    return any | ((any ^ all) << kLockKeyShift);
}

int ShotAccess::IsStereoAnimated(ShInt s) {
    if (GetStereoAxisLockStatus(s) >> kLockKeyShift) return 1;
    const CvxI& app = App();
    // Value and weight attributes are adjacent, so one loop from 90 covers both. A single key is a
    // constant, hence the test for more than one.
    for (int a = kValueBase; a < int(kWeightBase) + int(kStereoChannels); a++)
        if (app.GetCount(kClassShot, s, a) > 1) return 1;
    return 0;
}

int ShotAccess::IsAnyStereoKeyed(ShInt s, int f) {
    int K = GetStereoAxisLockKey(s, f);
    // Paired channels share the weight of the first one, so the second one's weight keys are not
    // looked at.
    static const int kGroups[4][2] = {{kStereoDistance, -1},
                                      {kStereoDirection, kStereoElevation},
                                      {kStereoVergence, -1},
                                      {kStereoTilt, kStereoRoll}};
    for (const auto& g : kGroups) {
        int p = g[0], q = g[1];
        int mp = GetShotStereoChanMode(p, s);
        int ms = q >= 0 ? GetShotStereoChanMode(q, s) : 0;
        if ((mp == 1 || mp == 3) && ShotStereoChanValueKeyIdx(p, s, f) >= 0) return 1;
        // With both modes 0, leftover weight and lock keys of the group do not count.
        if (mp == 0 && ms == 0) continue;
        if (ShotStereoChanWeightKeyIdx(p, s, f) >= 0) return 1;
        // Lock keys count in mode 3 alone, while value keys count in modes 1 and 3.
        if (mp == 3 && (K & kChannelAxes[p])) return 1;
        if (q >= 0 && (ms == 1 || ms == 3)) {
            if (ShotStereoChanValueKeyIdx(q, s, f) >= 0) return 1;
            if (ms == 3 && (K & kChannelAxes[q])) return 1;
        }
    }
    return 0;
}

// With create set, the key lists and the lock list are first written anew with one entry each; the
// resetting below runs in both cases.
void ShotAccess::ResetStereoGeometry(ShInt s, int create) {
    CvxI& app = App();
    if (create) {
        for (int c = 0; c < kStereoChannels; c++) {
            GenKey value{{c == kStereoDistance ? 0.065 : 0.0, 0, 0}, -1, kKeyCorner};
            GenKey weight{{60.0, 0, 0}, -1, kKeyCorner};
            app.SetList(kTypeGenKey, &value, sizeof(GenKey), kClassShot, s, kValueBase + c);
            app.SetList(kTypeGenKey, &weight, sizeof(GenKey), kClassShot, s, kWeightBase + c);
        }
        int32_t none = 0;
        app.SetList(kTypeInt, &none, sizeof(none), kClassShot, s, kAxisLocks);
    }
    // Dominance 1 makes the right shot the dominant one in DominantStereoShot.
    SetShotStereoDominance(s, 1);
    for (int c = 0; c < kStereoChannels; c++) {
        SetShotStereoChanMode(c, s, 0);
        DeleteShotStereoChanValueKey(c, s, 0, kDeleteAllKeys);
        DeleteShotStereoChanWeightKey(c, s, 0, kDeleteAllKeys);
    }
    TruncateStereoAxisLock(s, 0, kLockStateMask);
}

// ---- Image metadata ----

int ShotAccess::MetaCount(ShInt s, int frame) {
    ImgBuffer* img = BorrowImage(s, frame, 0);
    if (!img) return 0;
    int n = img->NMeta();
    img->OptRelease();
    return n;
}

void ShotAccess::MetaName(ShInt s, int frame, int i, RString& out) {
    out.Clear();
    ImgBuffer* img = BorrowImage(s, frame, 0);
    if (!img) return;
    // The text is taken over before the release, while the image is still held; out stays empty
    // when there is no such text.
    if (const char* t = img->MetaName(i)) out = t;
    img->OptRelease();
}

void ShotAccess::MetaValue(ShInt s, int frame, int i, RString& out) {
    out.Clear();
    ImgBuffer* img = BorrowImage(s, frame, 0);
    if (!img) return;
    if (const char* t = img->MetaValue(i)) out = t;
    img->OptRelease();
}

int ShotAccess::MetaPresent(ShInt s, int frame, const char* name) {
    ImgBuffer* img = BorrowImage(s, frame, 0);
    if (!img) return 0;
    int present = img->MetaPresent(name);
    img->OptRelease();
    return present;
}

void ShotAccess::MetaValue(ShInt s, int frame, const char* name, RString& out) {
    out.Clear();
    ImgBuffer* img = BorrowImage(s, frame, 0);
    if (!img) return;
    if (const char* t = img->MetaValue(name)) out = t;
    img->OptRelease();
}
