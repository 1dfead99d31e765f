/*
 * Presents an object's hierarchy channels to the graph editor as seven displayed channels: three
 * positions, three angles and a distance. Both node classes pick a channel map from the axis
 * setting when built, and their fetches and edits go through it to reach the stored channel. Fetch
 * has MakeRecords clip the span and create the records, then fills them frame by frame from the
 * scene. Edits write straight to the scene and set the displayed channel's bit in changeMask,
 * which lasts until Postcalculate.
 */
#include "engine/grapheditor/channel_arb_object.h"

#include <algorithm>
#include <cmath>

#include "engine/grapheditor/channel_offsets.h"
#include "engine/hierarchy/arb_attrs.h"
#include "engine/scene/key_accessor.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr double kDegPerRad = 57.29577951308232;
constexpr double kRadPerDeg = 0.017453292519943295;

// Indexed by displayed channel, giving the hierarchy channel to read or write. Pan, displayed
// channel 3, is stored in channel 5, while Tilt and Roll are in 3 and 4. The swapped table differs
// just in entries 1 and 2, so the angles keep their places under either axis setting.
constexpr int32_t kMapPlain[7] = {0, 1, 2, 5, 3, 4, 6};
constexpr int32_t kMapSwapped[7] = {0, 2, 1, 5, 3, 4, 6};

struct Info {
    const char* name;
    const char* suffix;
    int colour, lockColour, range, velocityRange;
};

constexpr Info kInfo[7] = {
    {"X", "px", 135, 142, 5, 6},          {"Y", "py", 136, 143, 5, 6},     {"Z", "pz", 137, 144, 5, 6},
    {"Pan", "rx", 138, 145, 37, 8},       {"Tilt", "ry", 139, 146, 37, 8}, {"Roll", "rz", 140, 147, 37, 8},
    {"Distance", "dist", 216, 217, 5, 6},
};

// Guards the indexing of kInfo and channelMap, which both have seven entries.
bool Known(int c) { return c >= 0 && c < 7; }
bool IsAngle(int c) { return c >= 3 && c <= 5; }
// Angles are shown in degrees and stored in radians. Values must pass through here on the way out
// and through ToStored on the way in, while positions and distance pass unchanged.
double ToShown(int c, double v) { return IsAngle(c) ? v * kDegPerRad : v; }
double ToStored(int c, double v) { return IsAngle(c) ? v * kRadPerDeg : v; }

// A null scene counts as the plain axes, so constructing a node without an editor does not
// dereference it.
int SwapYZ(CvxI* scene) { return scene && scene->GetAxes(nullptr, nullptr, -1) != 0 ? 1 : 0; }

// The records of one node: seven, clipped to the object's shot.
void MakeRecords(ChannelNode* n, CvxI* scene, Pint object, const char* prefix, int& first, int& last,
                 Tab<ChannelData*>& out) {
    // first and last are references, so the caller's frame loops run over the clipped span too. A
    // request for 0 to 500 on a shot covering 100 to 199 becomes 100 to 199. A request wholly
    // outside the shot leaves last below first, which gives empty records and empty loops.
    const ShInt s = scene->GetObjShot(object);
    first = std::max(first, scene->GetShotStart(s));
    last = std::min(last, scene->GetShotEnd(s));
    out.SetCount(7);
    for (int c = 0; c < 7; c++) {
        RString id(prefix);
        id += kInfo[c].suffix;
        // ChannelData copies the id, so the local string may go out of scope. The records pass to
        // whoever called Fetch, which must delete them.
        out[c] = new ChannelData(n->itemId, c, id);
        out[c]->SetColor(n->ChannelColor(c));
        out[c]->SetFrame(first, last);
    }
}

}  // namespace

ChannelArbObject::ChannelArbObject(Gredit* e, Pint o, int kind)
    : ChannelNode(e), object(o), subKind(kind), swapYZ(SwapYZ(scene)) {
    // The map points at a static table and needs no freeing. The axis setting is read here once,
    // and later fetches and edits do not look at it again.
    channelMap = swapYZ ? kMapSwapped : kMapPlain;
}

void ChannelArbObject::GetName(RString& out) {
    switch (subKind) {
        case kArbJoints:
            out = "Joint Variables";
            break;
        case kArbVelocities:
            out = "Joint Velocities";
            break;
        case kArbLockValues:
            out = "Lock Values";
            break;
        default:
            out = "????";
    }
}

int ChannelArbObject::ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) {
    kind = subKind;
    nodeClass = kClassObject;
    index = object;
    sub = -1;
    return 1;
}

void ChannelArbObject::ChannelName(int c, RString& out) { out = Known(c) ? kInfo[c].name : "???"; }
int ChannelArbObject::GetChannelRangeIndex(int c) {
    if (!Known(c)) return 0;
    return subKind == kArbVelocities ? kInfo[c].velocityRange : kInfo[c].range;
}
int ChannelArbObject::GetChannelOffsetIndex(int c) {
    // Gives the three sub-kinds separate blocks of seven: Tilt is 4 for the joints, 11 for the
    // velocities and 18 for the lock values.
    return chanOffsetAlloc.Assign(18, 28, c + 7 * (subKind - 6));
}
int ChannelArbObject::GetChannelColorIndex(int c) { return Known(c) ? kInfo[c].colour : 0; }
ShInt ChannelArbObject::GetShot() { return scene->GetObjShot(object); }

int ChannelArbObject::GlitchMap(int c, ChannelNode*& node, int& mapped) {
    node = this;
    mapped = c;
    // Velocity glitches are repaired on the joint variables.
    if (subKind == kArbVelocities && parent)
        if (ChannelNode* joints = parent->Child(6)) node = joints;
    return 1;
}

int ChannelArbObject::Fetch(int first, int last, Tab<ChannelData*>& out) {
    if (!scene->IsArbObject(object)) return 0;
    static const char* const prefixes[] = {"jnm", "jvl", "jlv"};
    const char* prefix = subKind >= 6 && subKind <= 8 ? prefixes[subKind - 6] : "";
    // Must come before the loops below, since it narrows first and last to the frames that the
    // records hold.
    MakeRecords(this, scene, object, prefix, first, last, out);
    if (subKind == kArbLockValues) {
        for (int c = 0; c < 7; c++) {
            // Lock values are keyed per channel, so each channel has its own accessor. Every frame
            // gets a value, and KeyIdx tells the keyed frames from the others.
            KeyAccessor lock(1, scene, kClassObject, object, kArbLockValue + channelMap[c]);
            for (int f : Frames(first, last))
                out[c]->Put(f, ToShown(c, lock.GetDbl(f)), lock.KeyIdx(f) >= 0 ? kMarkKey : kMarkValue);
        }
        return 7;
    }
    // Indexed by displayed channel and kept in stored units, so a velocity is subtracted first and
    // converted afterwards: angles of 0.10 and 0.15 radians on successive frames show as about
    // 2.86 degrees.
    double prev[7] = {};
    bool prevSolved = false;
    for (int f : Frames(first, last)) {
        HexKey key{};
        double s[7];
        // The channel data is read just for frames whose matrix key is kKeySet. Other frames keep
        // the kMarkNone that SetFrame gave them, leaving a gap in the curve.
        const bool solved =
            scene->GetObjHex(object, f, key, 0) == kKeySet && scene->GetArbChannelData(1, object, f, s) != 0;
        if (solved) {
            for (int c = 0; c < 7; c++) {
                const double v = s[channelMap[c]];
                if (subKind == kArbJoints)
                    out[c]->Put(f, ToShown(c, v), kMarkKey);
                else if (subKind == kArbVelocities && prevSolved)
                    out[c]->Put(f, ToShown(c, v - prev[c]), kMarkValue);
                prev[c] = v;
            }
        }
        // A velocity needs two successive solved frames. After a gap prev still holds an older
        // frame, and this flag keeps that from being shown as a one-frame change.
        prevSolved = solved;
    }
    return 7;
}

void ChannelArbObject::SetValue(int c, int frame, double x) {
    // Non-finite input is dropped before it can reach the scene. Velocities pass this test but
    // match neither branch below, so they stay read-only.
    if (!Known(c) || !InRange(frame) || !std::isfinite(x)) return;
    const int h = channelMap[c];
    if (subKind == kArbJoints) {
        scene->SetArbChannelData(1, h, object, frame, 0, ToStored(c, x));
        // The bit is that of the displayed channel c, not of the mapped channel h.
        changeMask |= 1u << c;
    } else if (subKind == kArbLockValues) {
        scene->SetObjArbLock(object, h, frame, ToStored(c, x));
        changeMask |= 1u << c;
    }
}

void ChannelArbObject::DeleteKey(int c, int frame) {
    if (!Known(c) || !InRange(frame) || subKind != kArbLockValues) return;
    KeyAccessor lock(1, scene, kClassObject, object, kArbLockValue + channelMap[c]);
    lock.DeleteKeys(frame, 0, 0);
    changeMask |= 1u << c;
}

int ChannelArbObject::GetKeyType(int c, int frame) {
    if (!Known(c) || !InRange(frame)) return -1;
    // Joint variables answer 1 for any frame in range, without checking that the frame is solved.
    if (subKind == kArbJoints) return 1;
    if (subKind != kArbLockValues) return -1;
    KeyAccessor lock(1, scene, kClassObject, object, kArbLockValue + channelMap[c]);
    const int k = lock.KeyIdx(frame);
    return k < 0 ? -1 : lock.GetKeyType(k);
}

void ChannelArbObject::SetKeyType(int c, int frame, int type) {
    if (!Known(c) || !InRange(frame) || subKind != kArbLockValues) return;
    KeyAccessor lock(1, scene, kClassObject, object, kArbLockValue + channelMap[c]);
    const int k = lock.KeyIdx(frame);
    // GetKeyType and SetKeyType on the accessor take a key index, not a frame. A frame without a
    // key has index -1 and gets none created here.
    if (k >= 0) lock.SetKeyType(k, type);
    changeMask |= 1u << c;
}

// ---- ChannelArbLockObject ----

ChannelArbLockObject::ChannelArbLockObject(Gredit* e, Pint o)
    : ChannelNode(e), object(o), swapYZ(SwapYZ(scene)) {
    channelMap = swapYZ ? kMapSwapped : kMapPlain;
}

int ChannelArbLockObject::ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) {
    kind = 9;
    nodeClass = kClassObject;
    index = object;
    sub = -1;
    return 1;
}

void ChannelArbLockObject::ChannelName(int c, RString& out) { out = Known(c) ? kInfo[c].name : "???"; }
int ChannelArbLockObject::GetChannelOffsetIndex(int c) { return chanOffsetAlloc.Assign(17, 7, c); }
int ChannelArbLockObject::GetChannelColorIndex(int c) { return Known(c) ? kInfo[c].lockColour : 0; }
ShInt ChannelArbLockObject::GetShot() { return scene->GetObjShot(object); }

int ChannelArbLockObject::Fetch(int first, int last, Tab<ChannelData*>& out) {
    MakeRecords(this, scene, object, "gle", first, last, out);
    for (int c = 0; c < 7; c++) {
        const int h = channelMap[c];
        // GetObjArbLocked takes the object before the channel, while ObjArbLockedKeyIdx takes the
        // channel first.
        for (int f : Frames(first, last))
            out[c]->Put(f, scene->GetObjArbLocked(object, h, f) ? 1.0 : 0.0,
                        scene->ObjArbLockedKeyIdx(h, object, f) >= 0 ? kMarkKey : kMarkValue);
    }
    return 7;
}

void ChannelArbLockObject::SetValue(int c, int frame, double x) {
    if (!Known(c) || !InRange(frame)) return;
    // The curve is drawn at 0 and 1, so a dragged value switches at the midpoint: 0.49 turns the
    // lock off and 0.5 turns it on.
    scene->SetObjArbLocked(object, channelMap[c], frame, x >= 0.5);
    changeMask |= 1u << c;
}

void ChannelArbLockObject::DeleteKey(int c, int frame) {
    if (!Known(c) || !InRange(frame)) return;
    scene->DeleteObjArbLockedKey(channelMap[c], object, frame, 0);
    changeMask |= 1u << c;
}
