/*
 * Exposes each stereo pair's locks, weights, wanted values, solved geometry and differences as
 * channels that can be fetched and, for the first three, edited. StereoFork takes a list of left
 * shots when it is built and makes one ChannelStereo per entry; that node resolves both shots and
 * cameras and passes them to its ChannelSubStereo children. Fetch clips the span to the left shot,
 * then reads the scene frame by frame, turning radians into degrees. Edits take the opposite path,
 * writing to the left shot and marking the channel in changeMask.
 */
#include "engine/grapheditor/channel_stereo.h"

#include <algorithm>
#include <cmath>

#include "engine/grapheditor/channel_offsets.h"
#include "engine/scene/key_accessor.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr double kDegPerRad = 57.29577951308232;
constexpr double kRadPerDeg = 0.017453292519943295;
constexpr int kAttrStereoValue = 90;
constexpr int kAttrStereoWeight = 96;
constexpr int kAttrStereoLocks = 102;  // per frame: lock bits 0-7, their key bits 16-23
constexpr int kLockKeyShift = 16;

// The suffix is joined to a sub kind's prefix to form a channel's short id, so the distance weight
// is "wei" + "dst" = "weidst".
struct Info {
    const char* name;
    const char* suffix;
    int colour;
};

// The row number is also the lock bit and the channel number passed to the scene's stereo calls,
// so the order is fixed. The two Hold rows are reached by the locks alone; the other sub kinds
// stop after Roll.
constexpr Info kInfo[8] = {
    {"Distance", "dst", 135},
    {"Direction", "dir", 136},
    {"Elevation", "elev", 137},
    {"Vergence", "verg", 138},
    {"Tilt", "tilt", 139},
    {"Roll", "roll", 140},
    {"Hold: Distance", "dsthold", 134},
    {"Hold: Vergence", "verghold", 141},
};
// Indexed by StereoSubKind, as is kSubPrefix, so both must keep the order of that enum.
constexpr const char* kSubName[5] = {"Locks", "Weights", "Values", "Actuals", "Differences"};
constexpr const char* kSubPrefix[5] = {"lok", "wei", "cmd", "act", "diff"};

bool KnownSub(int k) { return k >= 0 && k <= kStDifferences; }

// Moves the non-null records to the front in their old order. The write index never passes the
// read index, so no unread entry is overwritten.
int Squeeze(Tab<ChannelData*>& out) {
    int n = 0;
    for (int i = 0; i < out.Count(); i++)
        if (out[i]) out[n++] = out[i];
    out.SetCount(n);
    return n;
}

}  // namespace

// The output is cleared before the scene is tested, so a null scene gives an empty list. A pair is
// listed once because its right shot is not its own left shot.
void ListStereoLeftShots(CvxI* scene, Tab<int>& out) {
    out.ZeroCount();
    if (!scene) return;
    const int n = scene->NShot();
    for (ShInt s = 0; s < n; s++)
        if (scene->InStereoShot(s) && scene->StereoLeftShot(s) == s) out.Append(s);
}

// The scene is touched only for a camera that is not negative. A pair node built without a scene
// has both cameras at -1 and so still gets a name, "?/? Pair".
void StereoPairName(CvxI* scene, Pint left, Pint right, RString& out) {
    RString name;
    out = "";
    if (left >= 0)
        scene->GetObjName(left, out);
    else
        out = "?";
    out += "/";
    if (right >= 0) {
        scene->GetObjName(right, name);
        out += name;
    } else {
        out += "?";
    }
    out += " Pair";
}

// ---- StereoSubBase ----

StereoSubBase::StereoSubBase(Gredit* e, ShInt ls, ShInt rs, Pint lc, Pint rc, int k)
    : ChannelNode(e), leftShot(ls), rightShot(rs), leftCamera(lc), rightCamera(rc), subKind(k) {}

void StereoSubBase::GetName(RString& out) { out = KnownSub(subKind) ? kSubName[subKind] : "????"; }

// Actuals and differences are addressed by the left camera, the rest by the left shot: Values
// gives kind 227 with the shot, Actuals 228 with the camera. An unknown sub kind returns 0 and
// leaves the outputs as they were.
int StereoSubBase::ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) {
    if (!KnownSub(subKind)) return 0;
    kind = 225 + subKind;
    const bool onCamera = subKind == kStActuals || subKind == kStDifferences;
    nodeClass = onCamera ? kClassObject : kClassShot;
    index = onCamera ? leftCamera : leftShot;
    sub = -1;
    return 1;
}

void StereoSubBase::ChannelName(int c, RString& out) { out = Known(c) ? kInfo[c].name : "???"; }

void StereoSubBase::ShortId(int c, RString& out) const {
    out = KnownSub(subKind) ? kSubPrefix[subKind] : "";
    if (Known(c)) out += kInfo[c].suffix;
}

// Distance is a length and the other channels are angles, hence their separate ranges. Locks and
// weights use one range for all channels and return before the channel number is checked.
int StereoSubBase::GetChannelRangeIndex(int c) {
    if (subKind == kStLocks) return 0;
    if (subKind == kStWeights) return 11;
    if (!Known(c) || !KnownSub(subKind)) return 0;
    if (subKind == kStDifferences) return c == 0 ? 31 : 8;
    return c == 0 ? 30 : 7;
}

int StereoSubBase::GetChannelOffsetIndex(int c) { return chanOffsetAlloc.Assign(12, 30, c + 6 * subKind); }

int StereoSubBase::GetChannelColorIndex(int c) { return Known(c) ? kInfo[c].colour : 0; }

// Narrows first and last in place, and Fetch relies on that for its frame loop. The records are
// newly allocated and handed over through out; no pointer to them is kept here.
void StereoSubBase::Records(int& first, int& last, Tab<ChannelData*>& out) {
    first = std::max(first, scene->GetShotStart(leftShot));
    last = std::min(last, scene->GetShotEnd(leftShot));
    const int n = NChannelOf(subKind);
    out.SetCount(n);
    RString id;
    for (int c = 0; c < n; c++) {
        ShortId(c, id);
        out[c] = new ChannelData(itemId, c, id);
        out[c]->SetColor(ChannelColor(c));
        out[c]->SetFrame(first, last);
    }
}

// ---- StereoFork ----

StereoFork::StereoFork(Gredit* e) : ChannelNode(e) { ListStereoLeftShots(scene, leftShots); }

int StereoFork::ScratchInfo(int& kind, int& nodeClass, int&, int& sub) {
    kind = 224;
    nodeClass = kClassShot;
    sub = -1;
    return 1;
}

ChannelNode* StereoFork::NewChild(int i) {
    if (i < 0 || i >= leftShots.Count()) return nullptr;
    return new ChannelStereo(editor, leftShots[i]);
}

int StereoFork::Locate(ShInt s) {
    for (int i = 0; i < leftShots.Count(); i++)
        if (leftShots[i] == s) return i;
    return -1;
}

// The camera id is checked before its shot is looked up. A camera in the right shot gives -1, and
// so does a left shot that is missing from the list.
int StereoFork::Locate(Pint camera, int& sub) {
    sub = 0;
    if (!scene || camera < 0 || camera >= scene->NObj() || !scene->GetObjIsCamera(camera)) return -1;
    const ShInt s = scene->GetObjShot(camera);
    if (scene->StereoLeftShot(s) != s) return -1;
    return Locate(s);
}

// ---- ChannelStereo ----

ChannelStereo::ChannelStereo(Gredit* e, ShInt s) : ChannelNode(e) {
    leftShot = scene ? scene->StereoLeftShot(s) : -1;
    rightShot = scene ? scene->StereoRightShot(s) : -1;
    leftCamera = scene && leftShot >= 0 ? scene->GetShotCamera(leftShot) : -1;
    rightCamera = scene && rightShot >= 0 ? scene->GetShotCamera(rightShot) : -1;
}

void ChannelStereo::GetName(RString& out) { StereoPairName(scene, leftCamera, rightCamera, out); }

int ChannelStereo::ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) {
    kind = 224;
    nodeClass = kClassShot;
    index = leftShot;
    sub = -1;
    return 1;
}

// The child index is passed on as the sub kind, so children come in StereoSubKind order.
ChannelNode* ChannelStereo::NewChild(int i) {
    if (i < 0 || i >= 5) return nullptr;
    return new ChannelSubStereo(editor, leftShot, rightShot, leftCamera, rightCamera, i);
}

// ---- ChannelSubStereo ----

int ChannelSubStereo::Fetch(int first, int last, Tab<ChannelData*>& out) {
    if (!KnownSub(subKind)) {
        out.ZeroCount();
        return 0;
    }
    Records(first, last, out);
    const int n = out.Count();
    for (int f : Frames(first, last)) {
        // Read once per frame for all six channels, and only for the two sub kinds that show
        // solved geometry.
        double actual[6] = {};
        if (subKind == kStActuals || subKind == kStDifferences)
            scene->GetShotStereoActuals(leftCamera, f, actual);
        if (subKind == kStLocks) {
            const int locks = scene->GetStereoAxisLock(leftShot, f);
            const int keys = scene->GetStereoAxisLockKey(leftShot, f);
            // Bit c of each word belongs to channel c: a lock word of 0x41 shows 1 for Distance
            // and Hold: Distance, and 0 for the rest.
            for (int c = 0; c < n; c++)
                out[c]->Put(f, (locks >> c) & 1, (keys >> c) & 1 ? kMarkKey : kMarkValue);
            continue;
        }
        for (int c = 0; c < n; c++) {
            const double deg = c > 0 ? kDegPerRad : 1.0;
            double v = 0;
            int mark = kMarkValue;
            if (subKind == kStWeights) {
                v = scene->GetShotStereoChanWeight(c, leftShot, f);
                if (scene->ShotStereoChanWeightKeyIdx(c, leftShot, f) >= 0) mark = kMarkKey;
            } else if (subKind == kStValues) {
                v = scene->GetShotStereoChanValue(c, leftShot, f) * deg;
                if (scene->ShotStereoChanValueKeyIdx(c, leftShot, f) >= 0) mark = kMarkKey;
            } else if (subKind == kStActuals) {
                v = actual[c] * deg;
            } else {
                // Positive where the cameras exceed the wanted value. The subtraction is done in
                // stored units and then scaled: 0.12 against 0.10 radians shows about 1.15
                // degrees.
                v = (actual[c] - scene->GetShotStereoChanValue(c, leftShot, f)) * deg;
            }
            out[c]->Put(f, v, mark);
        }
    }
    return Squeeze(out);
}

void ChannelSubStereo::SetValue(int c, int frame, double x) {
    if (subKind > kStValues || !Known(c) || !InRange(frame)) return;
    if (subKind != kStLocks && !std::isfinite(x)) return;  // weights and values store it
    changeMask |= 1u << c;
    if (subKind == kStLocks) {
        const int l = scene->GetStereoAxisLock(leftShot, frame);
        const int k = scene->GetStereoAxisLockKey(leftShot, frame);
        const int b = 1 << c;
        // The words are read first so that the other axes keep their bits. Unlocking also sets a
        // key: with locks 5, channel 1 and x = 1 the lock word becomes 7, while x = 0.4 leaves it
        // at 5; both set key bit 2.
        scene->SetStereoAxisLock(leftShot, frame, x >= 0.5 ? l | b : l & ~b, k | b);
    } else if (subKind == kStWeights) {
        scene->SetShotStereoChanWeight(c, leftShot, frame, x);
    } else {
        // Undoes the scaling in Fetch; distance is stored as given.
        scene->SetShotStereoChanValue(c, leftShot, frame, c > 0 ? x * kRadPerDeg : x);
    }
}

void ChannelSubStereo::DeleteKey(int c, int frame) {
    if (subKind > kStValues || !Known(c) || !InRange(frame)) return;
    changeMask |= 1u << c;
    if (subKind == kStLocks) {
        // Only the key bit goes: the lock accessor would let an unkeyed axis
        // fall back to the frame before, dropping the lock state as well.
        const int word = scene->GetI(kClassShot, leftShot, kAttrStereoLocks, frame);
        const int keyBit = 1 << (c + kLockKeyShift);
        if (word & keyBit) scene->SetI(word & ~keyBit, kClassShot, leftShot, kAttrStereoLocks, frame);
    } else if (subKind == kStWeights) {
        scene->DeleteShotStereoChanWeightKey(c, leftShot, frame, 0);
    } else {
        scene->DeleteShotStereoChanValueKey(c, leftShot, frame, 0);
    }
}

int ChannelSubStereo::GetKeyType(int c, int frame) {
    if ((subKind != kStWeights && subKind != kStValues) || !Known(c) || !InRange(frame)) return -1;
    // The two attribute runs hold six channels each: the Tilt value is 90 + 4 = 94, the Elevation
    // weight 96 + 2 = 98.
    const int attr = (subKind == kStWeights ? kAttrStereoWeight : kAttrStereoValue) + c;
    KeyAccessor keys(1, scene, kClassShot, leftShot, attr);
    const int k = keys.KeyIdx(frame);
    return k < 0 ? -1 : keys.GetKeyType(k);
}

void ChannelSubStereo::SetKeyType(int c, int frame, int type) {
    if (!InRange(frame)) return;
    // The bounds keep the shift defined for a 32-bit mask. The bit is set before the sub kind is
    // tested, so it is marked for locks too, although no key type is stored for them.
    if (c >= 0 && c < 32) changeMask |= 1u << c;
    if ((subKind != kStWeights && subKind != kStValues) || !Known(c)) return;
    const int attr = (subKind == kStWeights ? kAttrStereoWeight : kAttrStereoValue) + c;
    KeyAccessor keys(1, scene, kClassShot, leftShot, attr);
    const int k = keys.KeyIdx(frame);
    // Changes the type of an existing key; a frame without one gets no new key.
    if (k >= 0) keys.SetKeyType(k, type);
}
