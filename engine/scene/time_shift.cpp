// Moving the frame-indexed data of a shot when frames are added in front of
// (n > 0) or cut from the start of (n < 0) its image sequence. Each storage
// kind has its own rule; a cut keeps the value seen at the new first frame.

#include <cstdint>
#include <vector>

#include "engine/scene/bin_accessor.h"
#include "engine/scene/key_accessor.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/node.h"

namespace {

// Key bits of an axis-lock word: one per lockable axis.
constexpr int32_t kLockKeyBits = 0x00FFF000;
constexpr int kArealBytes = 1572;

// Element e of the list at (c, i, a) or, with sub >= 0, at (c, i, a, sub).
int GetElem(const Scene& s, int type, void* dst, int len, int c, int i, int a, int sub, int e) {
    return sub < 0 ? s.Get(type, dst, len, c, i, a, e) : s.Get(type, dst, len, c, i, a, sub, e);
}
int SetElem(Scene& s, int type, const void* src, int len, int c, int i, int a, int sub, int e) {
    return sub < 0 ? s.Set(type, src, len, c, i, a, e) : s.Set(type, src, len, c, i, a, sub, e);
}
int Count(const Scene& s, int c, int i, int a, int sub) {
    if (s.GetSafeType(c, i, a, sub) != kNodeList && (sub >= 0 || s.GetSafeType(c, i, a) != kNodeList))
        return 0;
    return sub < 0 ? s.GetCount(c, i, a) : s.GetCount(c, i, a, sub);
}
int DeleteFront(Scene& s, int k, int c, int i, int a, int sub) {
    return sub < 0 ? s.Delete(k, c, i, a, 0) : s.Delete(k, c, i, a, sub, 0);
}
int InsertAt(Scene& s, int k, int c, int i, int a, int sub, int e) {
    return sub < 0 ? s.Insert(k, c, i, a, e) : s.Insert(k, c, i, a, sub, e);
}

// The channel-key rule on the list at (c, i, a[, sub]).
void ShiftGenKeys(Scene& s, int c, int i, int a, int sub, int n) {
    int count = Count(s, c, i, a, sub);
    if (count == 0 || n == 0) return;
    if (n > 0) {
        // From the end, so the list stays in frame order while it is rewritten.
        for (int e = count - 1; e >= 0; --e) {
            GenKey k{};
            GetElem(s, kTypeGenKey, &k, sizeof k, c, i, a, sub, e);
            if (k.frame == 0) {
                // The start value holds over the new frames.
                GenKey copy = k;
                copy.frame = n;
                InsertAt(s, 1, c, i, a, sub, e + 1);
                SetElem(s, kTypeGenKey, &copy, sizeof copy, c, i, a, sub, e + 1);
            } else {
                k.frame += n;
                SetElem(s, kTypeGenKey, &k, sizeof k, c, i, a, sub, e);
            }
        }
        return;
    }
    KeyAccessor5 keys(3, &s, c, i, a, sub);
    Vector start = keys.GetVec(-n);
    int before = 0;
    for (int e = 0; e < count; ++e) {
        GenKey k{};
        GetElem(s, kTypeGenKey, &k, sizeof k, c, i, a, sub, e);
        k.frame += n;
        if (k.frame < 0) {
            k.frame = 0;
            ++before;
        }
        SetElem(s, kTypeGenKey, &k, sizeof k, c, i, a, sub, e);
    }
    if (before) DeleteFront(s, before, c, i, a, sub);
    keys.QuickLoad();
    if (keys.KeyIdx(0) < 0) keys.SetKeyVec(0, start);
}

}  // namespace

int CvxI::TimeShiftList(int c, int i, int a, int n) {
    int count = Count(*this, c, i, a, -1);
    if (n < 0) return count ? Delete(-n < count ? -n : count, c, i, a, 0) : 0;
    if (n > 0 && count) return Insert(n, c, i, a, 0);
    return 0;
}

void CvxI::TimeShiftGenKey(int c, int i, int a, int n) { ShiftGenKeys(*this, c, i, a, -1, n); }

void CvxI::TimeShiftGenKey5(int c, int i, int a, int sub, int n) { ShiftGenKeys(*this, c, i, a, sub, n); }

void CvxI::TimeShiftEnableKey(int c, int i, int a, int n, int backward) {
    int count = Count(*this, c, i, a, -1);
    if (count == 0 || n == 0) return;
    int atOrBefore = 0;  // keys that land at or before the new frame 0
    int negative = 0;    // keys that land before it
    for (int e = 0; e < count; ++e) {
        uint32_t w = 0;
        Get(kTypeEnableKey, &w, sizeof w, c, i, a, e);
        int frame = int(w & kBinFrameMask) + n;
        if (frame < 0) ++negative;
        if (frame <= 0) ++atOrBefore;
        if (!backward && frame < 0) frame = 0;
        w = BinKeyWord(frame, (w & kBinOn) != 0);
        Set(kTypeEnableKey, &w, sizeof w, c, i, a, e);
    }
    if (n > 0) return;
    // Forward: the last key at or before the new start keeps the state in
    // force there. Backward: keys before it no longer count.
    int drop = backward ? negative : atOrBefore - 1;
    if (drop > 0) Delete(drop, c, i, a, 0);
}

void CvxI::TimeShiftAxisLocks(int c, int i, int a, int n) {
    int count = Count(*this, c, i, a, -1);
    if (count == 0 || n == 0) return;
    if (n < 0) {
        Delete(-n < count ? -n : count, c, i, a, 0);
        if (Count(*this, c, i, a, -1) == 0) return;
        int32_t w = 0;
        Get(kTypeInt, &w, sizeof w, c, i, a, 0);
        w |= kLockKeyBits;  // the new first frame is a key for every lock
        Set(kTypeInt, &w, sizeof w, c, i, a, 0);
        return;
    }
    int32_t w = 0;
    Get(kTypeInt, &w, sizeof w, c, i, a, 0);
    w &= ~kLockKeyBits;
    Insert(n, c, i, a, 1);
    for (int e = 1; e <= n; ++e) Set(kTypeInt, &w, sizeof w, c, i, a, e);
}

void CvxI::TimeShiftAreal(ShInt shot, int attr, int n, int length) {
    if (n == 0) return;
    TimeShiftList(1, shot, attr, n);
    int count = Count(*this, 1, shot, attr, -1);
    for (int e = 0; e < count; ++e) {
        int32_t frame = -1;
        Get(kTypeArealMap, &frame, sizeof frame, 1, shot, attr, e);
        if (frame < 0) continue;
        frame += n;
        if (frame < 0 || frame > length - 1) frame = -1;
        // Only the leading frame number changes; the rest of the record stays.
        std::vector<unsigned char> rec(kArealBytes);
        Get(kTypeArealMap, rec.data(), kArealBytes, 1, shot, attr, e);
        *reinterpret_cast<int32_t*>(rec.data()) = frame;
        Set(kTypeArealMap, rec.data(), kArealBytes, 1, shot, attr, e);
    }
}
