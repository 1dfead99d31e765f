// A tracker's on/off channels (enable, offset active, hand-animated) and
// keyed value channels (pattern, search, weight, offset, crosshair points,
// illumination).

#include <algorithm>
#include <cmath>

#include "engine/scene/bin_accessor.h"
#include "engine/scene/key_accessor.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_access.h"

namespace {

constexpr int kTk = kClassTracker;
// Floor for pattern sizes and aspects. SetTrackerSizeAspect divides by the square root of the
// aspect, so its callers here raise the aspect to at least this before passing it on.
constexpr double kMinExtent = 1e-6;

// The accessor takes a non-const store pointer even for reading, so the const is cast away here.
// That lets const getters share the helper with the setters, but the compiler no longer stops a
// const method from writing through it.
BinAccessor OnOff(const CvxI& app, TkInt t, int attr) {
    return BinAccessor(const_cast<CvxI*>(&app), kTk, t, attr);
}

int AnyKeyIdx(CvxI& app, TkInt t, int attr, int comps, int frame) {
    return KeyAccessor(comps, &app, kTk, t, attr).KeyIdx(frame);
}

// Returns 0 whatever DeleteKeys reports, so callers can't learn from the result whether a key was
// removed.
int DeleteChannelKeys(CvxI& app, TkInt t, int attr, int comps, int frame, int flags) {
    KeyAccessor(comps, &app, kTk, t, attr).DeleteKeys(frame, flags, 0);
    return 0;
}

// The key starts zeroed, so the point is (0, 0) if GetDefault fills nothing in.
PoinT DefaultPt(const CvxI& app, TkInt t, int attr) {
    GenKey k{};
    app.GetDefault(kTypeGenKey, &k, sizeof k, kTk, t, attr);
    return PoinT(k.v[0], k.v[1]);
}

// Reads the whole default key first and changes only its first two values, so the other fields of
// the key are written back as they were.
void SetDefaultPt(CvxI& app, TkInt t, int attr, const PoinT& p) {
    GenKey k{};
    app.GetDefault(kTypeGenKey, &k, sizeof k, kTk, t, attr);
    k.v[0] = p.x;
    k.v[1] = p.y;
    app.SetDefault(kTypeGenKey, &k, sizeof k, kTk, t, attr);
}

}  // namespace

// ---- Enable ----

int TrackerAccess::GetTrackerEnable(TkInt t, int frame) const {
    // The tracking direction goes along with the frame because a key's state holds in the
    // direction of tracking: up to later frames, or down to earlier ones for a backward tracker.
    return OnOff(App(), t, kTkEnable).GetBin(frame, GetTrackerBackward(t));
}

void TrackerAccess::SetTrackerEnable(TkInt t, int frame, int on) {
    if (Unlocked(t)) OnOff(App(), t, kTkEnable).SetBin(frame, on, GetTrackerBackward(t));
}

int TrackerAccess::DeleteTrackerEnableKey(TkInt t, int frame, int flags) {
    return OnOff(App(), t, kTkEnable).DeleteKey(frame, flags, GetTrackerBackward(t));
}

int TrackerAccess::HasTrackerEnableKey(TkInt t, int frame) const {
    return OnOff(App(), t, kTkEnable).KeyIdx(frame) >= 0 ? 1 : 0;
}

int TrackerAccess::GetTrackerEnableKeyCount(TkInt t) const { return OnOff(App(), t, kTkEnable).NKey(); }

int TrackerAccess::GetTrackerEnableKeyFrameByIndex(TkInt t, int i, int* on) const {
    BinAccessor b = OnOff(App(), t, kTkEnable);
    // The polarity is optional: pass null when only the key's frame is wanted.
    if (on) *on = b.GetKeyPolarity(i);
    return b.GetKeyTime(i);
}

// Changes a single frame by keying it and then keying the following frame, in tracking order, with
// the state it had before. Switching frame 10 off on an enabled forward tracker writes off at 10
// and on at 11; a backward tracker gets its second key at 9.
void TrackerAccess::SetTrackerEnable1F(TkInt t, int frame, int on) {
    if (!Unlocked(t)) return;
    int next = GetTrackerBackward(t) ? frame - 1 : frame + 1;
    // Only a backward tracker at frame 0 gets here from a valid frame. No frame follows it, so
    // there is no state to restore.
    if (next < 0) {
        SetTrackerEnable(t, frame, on);
        return;
    }
    // Must be read before the write below, since the new key at frame would otherwise carry over
    // into next and its old state would be lost.
    int after = GetTrackerEnable(t, next);
    SetTrackerEnable(t, frame, on);
    SetTrackerEnable(t, next, after);
}

// Fills out with start, end pairs of the enabled spans, both ends inclusive and in rising order.
// Forward keys on at 5, off at 12 and on at 20, with last at 30, give 5, 11, 20, 30. A tracker
// without enable keys gives an empty list, not one full span.
void TrackerAccess::GetTrackerNeutralList(TkInt t, int first, int last, Tab<int>& out) const {
    out.ZeroCount();
    BinAccessor b = OnOff(App(), t, kTkEnable);
    int n = b.NKey();
    if (n == 0) return;
    Tab<int> spans;
    if (!GetTrackerBackward(t)) {
        for (int k = 0; k < n; k++) {
            if (!b.GetKeyPolarity(k)) continue;
            int start = b.GetKeyTime(k), end = last;
            // Further on keys in a row don't start a new span; they are skipped until an off key
            // ends this one, on the frame before it. Without such a key the span runs to last.
            int j = k + 1;
            while (j < n && b.GetKeyPolarity(j)) j++;
            if (j < n) end = b.GetKeyTime(j) - 1;
            spans.Append(start);
            spans.Append(end);
            // Leaves k on the off key that ended the span, and the loop's own step then moves past
            // it.
            k = j;
        }
    } else {
        // Walk down from the last key; spans come out in decreasing order.
        Tab<int> down;
        for (int k = n - 1; k >= 0; k--) {
            if (!b.GetKeyPolarity(k)) continue;
            int end = b.GetKeyTime(k), start = first;
            int j = k - 1;
            while (j >= 0 && b.GetKeyPolarity(j)) j--;
            // The mirror of the forward case: an off key at 12 below an on key at 20 gives the
            // span 13 to 20, as the off state holds from 12 downward.
            if (j >= 0) start = b.GetKeyTime(j) + 1;
            down.Append(end);
            down.Append(start);
            k = j;
        }
        // Each pair was stored as end, start, so reading the flat list backwards puts both the
        // spans and the two ends of each into rising order.
        for (int i = down.Count() - 1; i >= 0; i--) spans.Append(down[i]);
    }
    // Cut to [first, last]: spans wholly past last go, the last is cut at last;
    // with first above 0 the same at the front.
    int count = spans.Count();
    while (count >= 2 && spans[count - 2] > last) count -= 2;
    spans.SetCount(count);
    // Spans don't overlap, so once those starting past last are gone only the final one can still
    // reach beyond it.
    if (count >= 2 && spans[count - 1] > last) spans[count - 1] = last;
    int from = 0;
    if (first != 0) {
        while (from < count && spans[from + 1] < first) from += 2;
        if (from < count && spans[from] < first) spans[from] = first;
    }
    for (int i = from; i < count; i++) out.Append(spans[i]);
}

// Clears the valid and enabled bits of history entries outside the enabled spans; position, merit
// and the other status bits stay. With 10 entries and one span 3 to 6, frames 0 to 2 and 7 to 9
// are cleared. Without enable keys there are no spans, so every valid entry is cleared.
void TrackerAccess::EnforceTrackerEnable(TkInt t) {
    CvxI& app = App();
    int n = app.GetCount(kTk, t, kTkHistory);
    if (n == 0) return;
    Tab<int> spans;
    GetTrackerNeutralList(t, 0, n - 1, spans);
    int f = 0;
    // Continues from the shared f, so successive calls sweep the history once, and f skips each
    // enabled span between them.
    auto dropUpTo = [&](int end) {
        for (; f < end; f++) {
            TrackHist h{};
            app.Get(kTypeSnsHist, &h, sizeof h, kTk, t, kTkHistory, f);
            // Entries that are not valid are left as they are, which also saves a store write.
            if (!(h.status & TrackValid)) continue;
            h.status &= ~uint32_t(TrackValid | TrackEnabled);
            app.Set(kTypeSnsHist, &h, sizeof h, kTk, t, kTkHistory, f);
        }
    };
    for (int i = 0; i + 1 < spans.Count(); i += 2) {
        dropUpTo(spans[i]);
        f = std::max(f, spans[i + 1] + 1);
    }
    // Handles the frames after the final span, or the whole history when there are no spans.
    dropUpTo(n);
}

// ---- Offset active ----

int TrackerAccess::GetTrackerOffsetActive(TkInt t, int frame) const {
    return OnOff(App(), t, kTkOffsetActive).GetBin(frame, GetTrackerBackward(t));
}

void TrackerAccess::SetTrackerOffsetActive(TkInt t, int frame, int on) {
    if (Unlocked(t)) OnOff(App(), t, kTkOffsetActive).SetBin(frame, on, GetTrackerBackward(t));
}

int TrackerAccess::DeleteTrackerOffsetActiveKey(TkInt t, int frame, int flags) {
    return OnOff(App(), t, kTkOffsetActive).DeleteKey(frame, flags, GetTrackerBackward(t));
}

int TrackerAccess::TrackerOffsetActiveKeyIdx(TkInt t, int frame) const {
    return OnOff(App(), t, kTkOffsetActive).KeyIdx(frame);
}

// Tells whether the channel has keys at all, on or off; it doesn't say that the offset is active
// at some frame.
int TrackerAccess::TrackerOffsetPresent(TkInt t) const { return OnOff(App(), t, kTkOffsetActive).NKey() > 0; }

// ---- Hand-animated ----

int TrackerAccess::GetTrackerHandAnim(TkInt t, int frame) const {
    return OnOff(App(), t, kTkHandAnim).GetBin(frame, GetTrackerBackward(t));
}

void TrackerAccess::SetTrackerHandAnim(TkInt t, int frame, int on) {
    if (Unlocked(t)) OnOff(App(), t, kTkHandAnim).SetBin(frame, on, GetTrackerBackward(t));
}

int TrackerAccess::DeleteTrackerHandAnimKey(TkInt t, int frame, int flags) {
    return OnOff(App(), t, kTkHandAnim).DeleteKey(frame, flags, GetTrackerBackward(t));
}

int TrackerAccess::TrackerHandAnimKeyIdx(TkInt t, int frame) const {
    return OnOff(App(), t, kTkHandAnim).KeyIdx(frame);
}

// Returns the number of keys rather than 0 or 1, so test it for nonzero instead of comparing it
// with 1.
int TrackerAccess::IsTrackerHandAnimated(TkInt t) const { return OnOff(App(), t, kTkHandAnim).NKey(); }

// ---- Pattern size and aspect ----

PoinT TrackerAccess::GetTrackerSizeUV(TkInt t, int frame) {
    return KeyAccessor(2, &App(), kTk, t, kTkPattern).GetPt(frame);
}

// The geometric mean of the two extents with the shot aspect divided out, the inverse of
// SetTrackerSizeAspect. For shot aspect 2 and extents (0.2, 0.1) the size is sqrt(0.02 / 2) = 0.1,
// and GetTrackerAspect gives 0.2 * 2 / 0.1 = 4.
double TrackerAccess::GetTrackerSize(TkInt t, int frame) {
    PoinT e = GetTrackerSizeUV(t, frame);
    return std::sqrt(std::fabs(e.x * e.y) / GetTrackerShotAspect(t));
}

double TrackerAccess::GetTrackerAspect(TkInt t, int frame) {
    PoinT e = GetTrackerSizeUV(t, frame);
    return std::max(kMinExtent, e.x * GetTrackerShotAspect(t) / e.y);
}

void TrackerAccess::SetTrackerSizeUV(TkInt t, int frame, const PoinT& uv) {
    if (Unlocked(t)) KeyAccessor(2, &App(), kTk, t, kTkPattern).SetKeyPt(frame, uv);
}

// Splits size and aspect into extents that the getters turn back into the same two numbers. With
// shot aspect 2, size 0.1 and aspect 4, r is 2 and the extents are (0.2, 0.1). The aspect must be
// above 0 because r is a divisor; the lock is tested in SetTrackerSizeUV.
void TrackerAccess::SetTrackerSizeAspect(TkInt t, int frame, double size, double aspect) {
    double A = GetTrackerShotAspect(t), r = std::sqrt(aspect);
    SetTrackerSizeUV(t, frame, PoinT(size * r, size * A / r));
}

void TrackerAccess::SetTrackerSize(TkInt t, int frame, double size) {
    if (!Unlocked(t)) return;
    double A = GetTrackerShotAspect(t);
    PoinT e = GetTrackerSizeUV(t, frame);
    // Keeps the pattern's present aspect while the size changes. If either extent is zero there is
    // no usable ratio, so 1 is taken.
    double a = e.x != 0 && e.y != 0 ? e.x * A / e.y : 1.0;
    SetTrackerSizeAspect(t, frame, std::max(size, kMinExtent), std::max(a, kMinExtent));
}

void TrackerAccess::SetTrackerAspect(TkInt t, int frame, double aspect) {
    if (!Unlocked(t)) return;
    PoinT e = GetTrackerSizeUV(t, frame);
    // The present size, by the same formula as GetTrackerSize, so that only the shape changes.
    double s = std::sqrt(std::fabs(e.x * e.y) / GetTrackerShotAspect(t));
    SetTrackerSizeAspect(t, frame, s, std::max(aspect, kMinExtent));
}

int TrackerAccess::DeleteTrackerSizeKey(TkInt t, int frame, int flags) {
    return DeleteChannelKeys(App(), t, kTkPattern, 2, frame, flags);
}
int TrackerAccess::TrackerSizeKeyIdx(TkInt t, int frame) { return AnyKeyIdx(App(), t, kTkPattern, 2, frame); }
int TrackerAccess::TrackerSizeAnimated(TkInt t) { return App().GetCount(kTk, t, kTkPattern) > 0; }

PoinT TrackerAccess::GetTrackerSizeUVDefault(TkInt t) const { return DefaultPt(App(), t, kTkPattern); }
void TrackerAccess::SetTrackerSizeUVDefault(TkInt t, const PoinT& uv) {
    SetDefaultPt(App(), t, kTkPattern, uv);
}

// Same split as SetTrackerSizeAspect, but stored as the channel's default value instead of a key
// at a frame. The aspect must be above 0 here too.
void TrackerAccess::SetTrackerSizeAspectDefault(TkInt t, double size, double aspect) {
    double A = GetTrackerShotAspect(t), r = std::sqrt(aspect);
    SetTrackerSizeUVDefault(t, PoinT(size * r, size * A / r));
}

// ---- Search ----

PoinT TrackerAccess::GetTrackerSearch(TkInt t, int frame) {
    return KeyAccessor(2, &App(), kTk, t, kTkSearch).GetPt(frame);
}

void TrackerAccess::SetTrackerSearch(TkInt t, int frame, const PoinT& uv) {
    if (Unlocked(t)) KeyAccessor(2, &App(), kTk, t, kTkSearch).SetKeyPt(frame, uv);
}

int TrackerAccess::DeleteTrackerSearchKey(TkInt t, int frame, int flags) {
    return DeleteChannelKeys(App(), t, kTkSearch, 2, frame, flags);
}
int TrackerAccess::TrackerSearchKeyIdx(TkInt t, int frame) {
    return AnyKeyIdx(App(), t, kTkSearch, 2, frame);
}
int TrackerAccess::TrackerSearchAnimated(TkInt t) { return App().GetCount(kTk, t, kTkSearch) > 0; }
PoinT TrackerAccess::GetTrackerSearchDefault(TkInt t) const { return DefaultPt(App(), t, kTkSearch); }
void TrackerAccess::SetTrackerSearchDefault(TkInt t, const PoinT& uv) {
    SetDefaultPt(App(), t, kTkSearch, uv);
}

// ---- Weight ----

double TrackerAccess::GetTrackerWeight(TkInt t, int frame) {
    return KeyAccessor(1, &App(), kTk, t, kTkWeight).GetDbl(frame);
}

// Has no Unlocked test, unlike the size, search and offset setters.
void TrackerAccess::SetTrackerWeight(TkInt t, int frame, double w) {
    KeyAccessor(1, &App(), kTk, t, kTkWeight).SetKeyDbl(frame, w);
}

int TrackerAccess::DeleteTrackerWeightKey(TkInt t, int frame, int flags) {
    // Passes on the result of DeleteKeys, where the other value channels go through
    // DeleteChannelKeys and return 0.
    return KeyAccessor(1, &App(), kTk, t, kTkWeight).DeleteKeys(frame, flags, 1);
}

int TrackerAccess::TrackerWeightKeyIdx(TkInt t, int frame) {
    return AnyKeyIdx(App(), t, kTkWeight, 1, frame);
}
// Needs a second key, as a single one gives no change over time; size and search count as animated
// from their first key.
int TrackerAccess::IsTrackerWeightAnimated(TkInt t) { return App().GetCount(kTk, t, kTkWeight) > 1; }

// Scales the weight keys that lie within the tracker's shot, both end frames included, and leaves
// keys outside it alone. A factor of 0.5 turns keys of 1.0 and 0.8 into 0.5 and 0.4. The default
// weight is not touched, so a tracker without keys keeps its weight.
void TrackerAccess::ChopTrackerWeight(TkInt t, double factor) {
    CvxI& app = App();
    ShInt s = GetTrackerShot(t);
    int start = app.GetShotStart(s), end = app.GetShotEnd(s);
    for (int i = 0, n = app.GetCount(kTk, t, kTkWeight); i < n; i++) {
        GenKey k{};
        app.Get(kTypeGenKey, &k, sizeof k, kTk, t, kTkWeight, i);
        if (k.frame < start || k.frame > end) continue;
        k.v[0] *= factor;
        app.Set(kTypeGenKey, &k, sizeof k, kTk, t, kTkWeight, i);
    }
}

// ---- Offset ----

PoinT TrackerAccess::GetTrackerOffset(TkInt t, int frame) const {
    return KeyAccessor(2, const_cast<CvxI*>(&App()), kTk, t, kTkOffset).GetPt(frame);
}

void TrackerAccess::SetTrackerOffset(TkInt t, int frame, const PoinT& uv) {
    if (Unlocked(t)) KeyAccessor(2, &App(), kTk, t, kTkOffset).SetKeyPt(frame, uv);
}

int TrackerAccess::DeleteTrackerOffsetKey(TkInt t, int frame, int flags) {
    return DeleteChannelKeys(App(), t, kTkOffset, 2, frame, flags);
}
int TrackerAccess::TrackerOffsetKeyIdx(TkInt t, int frame) {
    return AnyKeyIdx(App(), t, kTkOffset, 2, frame);
}

// ---- Crosshair points ----

PoinT TrackerAccess::GetTrackerCrosshair(int n, TkInt t, int frame) {
    // Each crosshair point has its own channel, at consecutive attributes from kTkCrosshair. The
    // index n is added untested, so callers must pass one that exists.
    return KeyAccessor(2, &App(), kTk, t, kTkCrosshair + n).GetPt(frame);
}

void TrackerAccess::SetTrackerCrosshair(int n, TkInt t, int frame, const PoinT& uv) {
    KeyAccessor(2, &App(), kTk, t, kTkCrosshair + n).SetKeyPt(frame, uv);
}

int TrackerAccess::DeleteTrackerCrosshairKey(int n, TkInt t, int frame, int flags) {
    return DeleteChannelKeys(App(), t, kTkCrosshair + n, 2, frame, flags);
}

int TrackerAccess::IsTrackerCrosshairKeyed(int n, TkInt t, int frame) {
    return AnyKeyIdx(App(), t, kTkCrosshair + n, 2, frame) >= 0 ? 1 : 0;
}

int TrackerAccess::IsTrackerCrosshairAnimated(int n, TkInt t) {
    return App().GetCount(kTk, t, kTkCrosshair + n) > 0;
}

// ---- Illumination ----

Vector TrackerAccess::GetTrackerIllumination(TkInt t, int frame) {
    // The three components are separate one-value channels, each with its own keys. A negative
    // value is raised to 0; there is no upper limit here.
    Vector g;
    for (int c = 0; c < 3; c++)
        g[c] = std::max(0.0, KeyAccessor(1, &App(), kTk, t, kTkIllumination + c).GetDbl(frame));
    return g;
}

// Packs the components with the first in the lowest byte, each scaled by 255 and rounded. (1, 0.5,
// 0) becomes 255, 128 and 0, packed as 0x0080FF.
int TrackerAccess::GetTrackerIlluminationColor(TkInt t, int frame) {
    Vector g = GetTrackerIllumination(t, frame);
    int packed = 0;
    for (int c = 0; c < 3; c++) packed |= (static_cast<int>(std::rint(255 * g[c])) & 0xFF) << (8 * c);
    return packed;
}

void TrackerAccess::SetTrackerIllumination(TkInt t, int frame, const Vector& rgb) {
    for (int c = 0; c < 3; c++) KeyAccessor(1, &App(), kTk, t, kTkIllumination + c).SetKeyDbl(frame, rgb[c]);
}

// Unpacks in the same byte order as GetTrackerIlluminationColor and ignores bits above the low 24.
// 0x0080FF gives 1, about 0.502 and 0.
void TrackerAccess::SetTrackerIlluminationColor(TkInt t, int frame, int colour) {
    Vector g;
    for (int c = 0; c < 3; c++) g[c] = ((colour >> (8 * c)) & 0xFF) / 255.0;
    SetTrackerIllumination(t, frame, g);
}

// Clears all three channels together, because IsTrackerIlluminated still answers 1 while one of
// them holds a key.
void TrackerAccess::ClearTrackerIllumination(TkInt t) {
    for (int c = 0; c < 3; c++) DeleteChannelKeys(App(), t, kTkIllumination + c, 1, 0, kDeleteAllKeys);
}

int TrackerAccess::IsTrackerIlluminated(TkInt t) {
    for (int c = 0; c < 3; c++)
        if (App().GetCount(kTk, t, kTkIllumination + c) > 0) return 1;
    return 0;
}
