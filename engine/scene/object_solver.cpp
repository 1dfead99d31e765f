/*
 * Holds the solver settings of objects: axis locks, soft-lock weights, the distance constraint,
 * path filter values and stereo partners. Axis locks are one packed word per frame that carries
 * both the lock state and the keys, and changing a key rewrites the states of the frames after it,
 * so reading a frame needs no search. The weights, constraint and filter values are keyed
 * channels, which all go through the small Channel methods and a KeyAccessor. The stereo methods
 * build on OtherStereo, which answers -1 where there is no partner.
 */
#include "engine/scene/object_solver.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "engine/scene/key_accessor.h"
#include "engine/scene/object_access.h"
#include "engine/scenedb/cvxi.h"

// Attribute of each soft-lock weight, by slot. Slots 6 (field of view) and 7 (distance) have their
// own constants below; the numbers are not consecutive at the end, so go through this table rather
// than adding to 42.
const int lock_scene_map[kSoftLockSlots] = {42, 43, 44, 45, 46, 47, 48, 52};

const int solver_mode_count = 11;
// Runs parallel to solver_mode_name: a row gives a mode's value and its name, in list order. Keep
// both arrays and solver_mode_count in step.
const int solver_mode_val[] = {7, 0, 1, 2, 3, 6, 10, 9, 8, 4, 5};
const char* const solver_mode_name[] = {
    "Disabled",  "Automatic",        "Refine", "Tripod",           "Refine Tripod", "Indirectly",
    "ArboTrack", "Individual mocap", "Stereo", "From Seed Points", "From Path",
};
// Indexed by the mode's value, not by the row of the tables above: row 6 is "ArboTrack" with value
// 10, and entry 10 here is "Arbo".
const char* const short_solver_mode_name[] = {
    "Auto",       "Refine",   "Tripod", "Ref.Tripod", "Seed Points", "Seed Path",
    "Indirectly", "Disabled", "Stereo", "Mocap",      "Arbo",
};

namespace {

constexpr int kObj = kClassObject;
// A lock word keeps the lock states in its low bits and the matching key bits 12 places higher, so
// lock bit 0, on and keyed, reads 0x1001.
constexpr int kLockKeyShift = 12;
// Lock key bits that count for the object itself: the axis and distance
// keys. The field-of-view key belongs to the camera; hold and higher bits
// mark regions, not locks.
constexpr int kOwnLockKeys = 0xFF & ~kLockFOV;
constexpr int kFOVWeightSlot = 6;
constexpr int kDistanceWeightSlot = 7;

constexpr double kDistanceWeightDefault = 60;
constexpr double kDistanceConstraintDefault = 20;
constexpr double kFilterFrequencyDefault = 5;
constexpr double kFilterStrengthDefault = 1;

bool ValidSlot(int slot) { return slot >= 0 && slot < kSoftLockSlots; }

// NaN also becomes 0, as it fails the comparison.
double NonNegative(double v) { return v > 0 ? v : 0; }

}  // namespace

// ---- Channels of the object record ----

double ObjectAccess::ChannelGet(Pint o, int attr, int frame) {
    KeyAccessor k(1, &App(), kObj, o, attr);
    return k.GetDbl(frame);
}

int ObjectAccess::ChannelSet(Pint o, int attr, int frame, double v) {
    KeyAccessor k(1, &App(), kObj, o, attr);
    return k.SetKeyDbl(frame, v);
}

int ObjectAccess::ChannelDelete(Pint o, int attr, int frame, int flags, int keepOne) {
    KeyAccessor k(1, &App(), kObj, o, attr);
    return k.DeleteKeys(frame, flags, keepOne);
}

int ObjectAccess::ChannelKeyIdx(Pint o, int attr, int frame) {
    KeyAccessor k(1, &App(), kObj, o, attr);
    return k.KeyIdx(frame);
}

// Replaces the channel's content with a single record carrying value; the reset methods call it
// first so that no older key survives beside the default they set.
void ObjectAccess::ChannelEmpty(Pint o, int attr, double value) {
    const GenKey d = MakeGenKey(value, 0, 0, -1, kKeyCorner);
    App().SetList(kTypeGenKey, &d, sizeof d, kObj, o, attr);
}

// ---- Axis locks ----

namespace {

// Frames outside the stored list read as unlocked and unkeyed, so a list shorter than the shot
// needs no padding.
int LockWord(const CvxI& app, Pint o, int frame) {
    if (frame < 0 || frame >= app.GetCount(kObj, o, kObjAxisLock)) return 0;
    return app.GetI(kObj, o, kObjAxisLock, frame);
}

}  // namespace

int ObjectAccess::GetSolverAxisLock(Pint o, int frame) const { return LockWord(App(), o, frame) & kLockBits; }

int ObjectAccess::GetSolverAxisLockKey(Pint o, int frame) const {
    return (LockWord(App(), o, frame) >> kLockKeyShift) & kLockBits;
}

// Keys the axes in keyBits with their bits of value; the remaining axes take the state of the
// frame before. The frame's key bits are replaced, not merged, so keyBits of 0 removes its keys.
void ObjectAccess::SetSolverAxisLock(Pint o, int frame, int value, int keyBits) {
    if (frame < 0) return;
    CvxI& app = App();
    keyBits &= kLockBits;
    int count = app.GetCount(kObj, o, kObjAxisLock);
    int carry = keyBits;
    // Axes that were keyed here change too, because they lose that key and fall back to the
    // previous state. They have to be collected before the word is overwritten.
    if (frame < count) carry |= (LockWord(app, o, frame) >> kLockKeyShift) & kLockBits;
    int prev = frame > 0 ? LockWord(app, o, frame - 1) & kLockBits : 0;

    // With the previous frame locked on bit 0, a value of 2 and keyBits of 2 give 0x2003: bit 0
    // inherited, bit 1 on and keyed.
    int word = (value & keyBits) | (prev & ~keyBits & kLockBits) | (keyBits << kLockKeyShift);
    app.SetI(word, kObj, o, kObjAxisLock, frame);
    prev = word & kLockBits;

    // Carry each changed axis forward until it meets its next key.
    int length = app.GetShotLength(GetObjShot(o));
    // Counted wide: the frame after may be past the int range.
    for (int64_t g = int64_t(frame) + 1; g < length && carry; g++) {
        const int f = static_cast<int>(g);
        int m = LockWord(app, o, f);
        // An axis with its own key at this frame keeps its state from here on, so it leaves carry;
        // the loop ends once none is left.
        carry &= ~(m >> kLockKeyShift);
        int nw = (prev & carry) | (m & kLockBits & ~carry) | (m & (kLockBits << kLockKeyShift));
        app.SetI(nw, kObj, o, kObjAxisLock, f);
        prev = nw & kLockBits;
    }
}

// Removes the keys of the given axes from frame to the end and holds there the state they had just
// before it. From frame 0 there is nothing to hold, so those axes end up unlocked.
void ObjectAccess::TruncateSolverAxisLock(Pint o, int frame, int bits) {
    if (frame < 0) return;
    CvxI& app = App();
    bits &= kLockBits;
    int held = frame > 0 ? bits & LockWord(app, o, frame - 1) : 0;
    int count = app.GetCount(kObj, o, kObjAxisLock);
    int length = app.GetShotLength(GetObjShot(o));
    int end = count > length ? count : length;
    int clear = bits | (bits << kLockKeyShift);
    for (int f = frame; f < end; f++) {
        int w = LockWord(app, o, f);
        int nw = (w & ~clear) | held;
        // Writing just the changed words also avoids growing the list where unstored frames
        // already read as wanted.
        if (nw != w) app.SetI(nw, kObj, o, kObjAxisLock, f);
    }
}

// Low bits tell which axes are locked on at least one frame of the shot, high bits which of them
// are not locked throughout. Bit 0 locked everywhere and bit 1 on some frames give 0x2003.
int ObjectAccess::GetSolverAxisLockStatus(Pint o) const {
    const CvxI& app = App();
    if (app.GetCount(kObj, o, kObjAxisLock) == 0) return 0;
    ShInt shot = GetObjShot(o);
    int start = app.GetShotStart(shot), end = app.GetShotEnd(shot);
    int any = 0, all = kLockBits;
    bool seen = false;
    for (int f = start; f <= end; f++) {
        int w = GetSolverAxisLock(o, f);
        any |= w;
        all &= w;
        seen = true;
        if (f == end) break;  // a shot may end at INT_MAX
    }
    // For a shot without frames all would still be full, and every axis would be reported as
    // mixed.
    if (!seen) all = 0;
    return any | ((any ^ all) << kLockKeyShift);
}

// Fills changes with pairs of start and end (end exclusive) of the held spans, and hold with a 0
// or 1 per frame from 0 to last. The pairs keep the full spans; only hold is trimmed by the
// transitions.
void ObjectAccess::GetHoldTiming(Pint o, int first, int last, Tab<int>& changes, Tab<int>& hold) const {
    changes.ZeroCount();
    if (first < 0) first = 0;
    // Frames 0 .. last, and the end last + 1 of a span reaching last: a range
    // ending at INT_MAX cannot be held, and is taken as a table that memory
    // cannot hold, with no holds.
    if (last < first || last == INT_MAX || !hold.SetCount(last + 1)) {
        hold.ZeroCount();
        return;
    }
    for (int f = 0; f <= last; f++) hold[f] = 0;
    int prev = 0;
    for (int f = first; f <= last; f++) {
        int h = (GetSolverAxisLock(o, f) & kLockHold) ? 1 : 0;
        hold[f] = h;
        if (h != prev) changes.Append(f);
        prev = h;
    }
    // A hold still running at last is closed here, so the entries always pair up.
    if (changes.Count() & 1) changes.Append(last + 1);

    // The first and last t frames of an inner span are transitions; the spans
    // lie within [0, last + 1], so hold need not grow. t is any int a script
    // sets, hence the 64-bit bounds.
    const int64_t t = GetSolverTransition(o);
    auto clear = [&hold](int64_t from, int64_t to) {  // [from, to)
        from = std::max<int64_t>(from, 0);
        to = std::min<int64_t>(to, hold.Count());
        for (int64_t i = from; i < to; i++) hold[int(i)] = 0;
    };
    // With a range of 0 to 99, a hold on 20 to 39 and a transition of 5, the pair is 20, 40 and
    // hold stays 1 on 25 to 34. A side touching the edge of the range is not trimmed, and a
    // negative transition trims nothing.
    for (int i = 0; i + 1 < changes.Count(); i += 2) {
        const int start = changes[i], end = changes[i + 1];
        if (start != first) clear(start, std::min<int64_t>(end, start + t));
        if (end != last + 1) clear(std::max<int64_t>(end - t, start), end);
    }
}

// Covers hard lock keys and soft weight keys alike. Field-of-view keys are looked up on the
// object's effective camera, the others on the object itself, and without a camera they are
// skipped.
int ObjectAccess::IsObjLockKeyed(Pint o, int frame) {
    if (GetSolverAxisLockKey(o, frame) & kOwnLockKeys) return 1;
    Pint cam = GetObjEffCamera(o);
    if (cam >= 0 && (GetSolverAxisLockKey(cam, frame) & kLockFOV)) return 1;
    for (int s = 0; s < kFOVWeightSlot; s++)
        if (SoftLockWeightKeyIdx(s, o, frame) >= 0) return 1;
    if (cam >= 0 && SoftLockWeightKeyIdx(kFOVWeightSlot, cam, frame) >= 0) return 1;
    if (SoftLockWeightKeyIdx(kDistanceWeightSlot, o, frame) >= 0) return 1;
    return 0;
}

// ---- Soft-lock weights and distance constraint ----

double ObjectAccess::GetSoftLockWeight(int slot, Pint o, int frame) {
    // Negative weights are stored as given and read back as 0. An invalid slot reads 0, while the
    // setter and the key index answer -1 for it.
    if (!ValidSlot(slot)) return 0;
    return NonNegative(ChannelGet(o, lock_scene_map[slot], frame));
}

int ObjectAccess::SetSoftLockWeight(int slot, Pint o, int frame, double v) {
    if (!ValidSlot(slot)) return -1;
    return ChannelSet(o, lock_scene_map[slot], frame, v);
}

int ObjectAccess::DeleteSoftLockWeightKey(int slot, Pint o, int frame, int flags) {
    if (!ValidSlot(slot)) return 0;
    return ChannelDelete(o, lock_scene_map[slot], frame, flags, 1);
}

int ObjectAccess::SoftLockWeightKeyIdx(int slot, Pint o, int frame) {
    if (!ValidSlot(slot)) return -1;
    return ChannelKeyIdx(o, lock_scene_map[slot], frame);
}

double ObjectAccess::GetObjDistanceConstraint(Pint o, int frame) {
    return NonNegative(ChannelGet(o, kObjDistanceConstraint, frame));
}

int ObjectAccess::SetObjDistanceConstraint(Pint o, int frame, double v) {
    return ChannelSet(o, kObjDistanceConstraint, frame, v);
}

int ObjectAccess::DeleteObjDistanceConstraintKey(Pint o, int frame, int flags) {
    return ChannelDelete(o, kObjDistanceConstraint, frame, flags, 1);
}

int ObjectAccess::ObjDistanceConstraintKeyIdx(Pint o, int frame) {
    return ChannelKeyIdx(o, kObjDistanceConstraint, frame);
}

// Leaves one key at frame 0 per channel: 60 for the distance weight, 0 for the other weights and
// 20 for the distance constraint.
void ObjectAccess::ResetSoftWeights(Pint o) {
    for (int s = 0; s < kSoftLockSlots; s++) {
        ChannelEmpty(o, lock_scene_map[s], 0);
        ChannelSet(o, lock_scene_map[s], 0, s == kDistanceWeightSlot ? kDistanceWeightDefault : 0);
    }
    ChannelEmpty(o, kObjDistanceConstraint, kDistanceConstraintDefault);
    ChannelSet(o, kObjDistanceConstraint, 0, kDistanceConstraintDefault);
}

// ---- Path filter ----

double ObjectAccess::GetObjFilterFrequency(Pint o, int frame) {
    return NonNegative(ChannelGet(o, kObjFilterFrequency, frame));
}

int ObjectAccess::SetObjFilterFrequency(Pint o, int frame, double v) {
    return ChannelSet(o, kObjFilterFrequency, frame, v);
}

int ObjectAccess::DeleteObjFilterFrequencyKey(Pint o, int frame, int flags) {
    return ChannelDelete(o, kObjFilterFrequency, frame, flags, 1);
}

int ObjectAccess::ObjFilterFrequencyKeyIdx(Pint o, int frame) {
    return ChannelKeyIdx(o, kObjFilterFrequency, frame);
}

double ObjectAccess::GetObjFilterStrength(Pint o, int frame) {
    return NonNegative(ChannelGet(o, kObjFilterStrength, frame));
}

int ObjectAccess::SetObjFilterStrength(Pint o, int frame, double v) {
    return ChannelSet(o, kObjFilterStrength, frame, v);
}

int ObjectAccess::DeleteObjFilterStrengthKey(Pint o, int frame, int flags) {
    return ChannelDelete(o, kObjFilterStrength, frame, flags, 1);
}

int ObjectAccess::ObjFilterStrengthKeyIdx(Pint o, int frame) {
    return ChannelKeyIdx(o, kObjFilterStrength, frame);
}

// Afterwards the frequency is 5 and the strength 1 at frame 0, and the filter mode is 0.
void ObjectAccess::ResetFiltering(Pint o) {
    ChannelEmpty(o, kObjFilterFrequency, 0);
    ChannelEmpty(o, kObjFilterStrength, 0);
    ChannelSet(o, kObjFilterFrequency, 0, kFilterFrequencyDefault);
    ChannelSet(o, kObjFilterStrength, 0, kFilterStrengthDefault);
    SetObjFilterMode(o, 0);
}

// ---- Stereo pairs ----

Pint ObjectAccess::OtherStereo(Pint o) const {
    // A camera's partner is the camera of the pair's other shot, while a moving object's partner
    // is the one recorded by GetObjOther. The result is -1 outside a stereo shot or when the other
    // shot is not there.
    const CvxI& app = App();
    ShInt shot = GetObjShot(o);
    if (!app.InStereoShot(shot)) return -1;
    if (!GetObjIsCamera(o)) return GetObjOther(o);
    ShInt left = app.StereoLeftShot(shot);
    ShInt other = shot == left ? app.StereoRightShot(shot) : left;
    return other >= 0 ? GetShotCamera(other) : -1;
}

int ObjectAccess::InStereoPair(Pint o) const { return OtherStereo(o) != -1 ? 1 : 0; }

// Either member of the pair may be passed in: the shot's stereo value, 1 for left and 2 for right,
// decides whether o itself or its partner is returned.
Pint ObjectAccess::StereoLeft(Pint o) const {
    if (!InStereoPair(o)) return -1;
    return App().GetShotStereo(GetObjShot(o)) == 1 ? o : OtherStereo(o);
}

Pint ObjectAccess::StereoRight(Pint o) const {
    if (!InStereoPair(o)) return -1;
    return App().GetShotStereo(GetObjShot(o)) == 2 ? o : OtherStereo(o);
}

// Dominance is read from the left shot, so both members of a pair give the same answer; values 1
// and 3 select the right one and all others the left.
Pint ObjectAccess::DominantStereo(Pint o) const {
    if (!InStereoPair(o)) return -1;
    const CvxI& app = App();
    int d = app.GetShotStereoDominance(app.StereoLeftShot(GetObjShot(o)));
    return d == 1 || d == 3 ? StereoRight(o) : StereoLeft(o);
}
