/*
 * Turns one camera or moving object, its lens parameters and its axis locks into channels that can
 * be read and edited frame by frame. ChannelObject makes the lens and lock nodes among its
 * children, and each of the three reads the scene again by object number on every Fetch. Fetch
 * cuts the asked span to the object's shot, then fills one ChannelData per channel with a value
 * and a key-or-plain mark for each frame. SetValue and DeleteKey write straight to the scene and
 * set the channel's bit in changeMask. For lock nodes, Precalculate should run before a batch of
 * edits, since these use the camera and axis setting it caches.
 */
#include "engine/grapheditor/channel_object.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/grapheditor/channel_arb_object.h"
#include "engine/grapheditor/channel_offsets.h"
#include "engine/grapheditor/channel_sub_object.h"
#include "engine/grapheditor/tracker_forks.h"
#include "engine/lens/adv_lens_parms.h"
#include "engine/scene/key_accessor.h"
#include "engine/scene/object_paths.h"
#include "engine/scene/object_solver.h"
#include "engine/scene/thing.h"
#include "engine/scenedb/cvxi.h"

namespace {

// These attribute numbers are what KeyAccessor takes together with kClassObject; KeyedAttr maps
// channels to the first four.
constexpr int kAttrFilterFreq = 55;
constexpr int kAttrFilterStrength = 56;
constexpr int kAttrAnamorph = 268;
constexpr int kAttrFocus = 270;
// Base of a run of attributes: lens parameter c is read at this number plus c, so parameter 3 is
// attribute 143.
constexpr int kAttrAdvLens = 140;
// A bit of the same per-frame lock word that holds the axis locks. It lies above the 0x01 to 0x80
// that LockBit hands out, so editing an axis lock leaves it alone.
constexpr int kLockZeroWeight = 0x200;

// One row per object channel; colour and range are the indices that GetChannelColorIndex and
// GetChannelRangeIndex answer.
struct Info {
    const char* name;
    const char* shortId;
    int colour;
    int range;
};

// Indexed directly by ObjectChannel, so the rows must stay in the enum's order. A new channel
// needs its row here too, or the last row would hold null strings.
constexpr Info kObjInfo[kObChannels] = {
    {"Solved", "objsolv", 133, 0},
    {"Hold", "objhold", 134, 0},
    {"Zero-Weight Frame", "objfreeze", 344, 0},
    {"Filter Freq.", "objffrq", 231, 33},
    {"Filter Strength", "objfstr", 232, 3},
    {"Arbo Affect Parent", "arbaff", 123, 0},
    {"Arbo Key frame", "arbkey", 209, 0},
    {"Arbo Error", "arberr", 129, 3},
    {"Anamorphic Distance", "objanadis", 209, 30},
    {"Focus", "objfocus", 129, 5},
};

// One row per lock channel, shared by hard and soft locks; Fetch puts "hl" or "sl" before the
// suffix to form the record id.
struct LockInfo {
    const char* name;
    const char* suffix;
    int colour;
};

constexpr LockInfo kLockInfo[8] = {
    {"X", "px", 142},    {"Y", "py", 143},    {"Z", "pz", 144},    {"Pan", "rx", 145},
    {"Tilt", "ry", 146}, {"Roll", "rz", 147}, {"FOV", "fov", 148}, {"Distance", "dist", 217},
};

// The keyed-channel attribute of an object channel; 0 for the others.
int KeyedAttr(int c) {
    // 0 can stand for "no attribute" because none of the attributes used here is 0; Fetch,
    // GetKeyType and SetKeyType skip a channel on it.
    switch (c) {
        case kObChFilterFreq:
            return kAttrFilterFreq;
        case kObChFilterStrength:
            return kAttrFilterStrength;
        case kObChAnamorph:
            return kAttrAnamorph;
        case kObChFocus:
            return kAttrFocus;
        default:
            return 0;
    }
}

// Drops the null records, keeping order; answers how many are left.
int Squeeze(Tab<ChannelData*>& out) {
    // Compacts in place: n never runs ahead of i, so no record is overwritten before it has been
    // read. With A, null, B the table becomes A, B and the answer is 2.
    int n = 0;
    for (int i = 0; i < out.Count(); i++)
        if (out[i]) out[n++] = out[i];
    out.SetCount(n);
    return n;
}

// Narrows the caller's span in place. Asked for 0-100 with a shot of 20-80 it leaves 20-80; asked
// for 0-10 it leaves first 20 and last 10, a reversed span that means no overlap.
void ClipToShot(CvxI* scene, Pint o, int& first, int& last) {
    const ShInt s = scene->GetObjShot(o);
    first = std::max(first, scene->GetShotStart(s));
    last = std::min(last, scene->GetShotEnd(s));
}

// Shared by the three Fetch methods. The colour comes from the node's own ChannelColor, and the
// record is a raw new allocation handed on through the out table.
ChannelData* Record(ChannelNode* n, int c, const char* id, int first, int last) {
    ChannelData* d = new ChannelData(n->itemId, c, id);
    d->SetColor(n->ChannelColor(c));
    d->SetFrame(first, last);
    return d;
}

// Sets (on) or clears bit in the lock word at the frame and keys it there.
void KeyLockBit(CvxI* scene, Pint o, int frame, int bit, bool on) {
    // Value and key flags are two parallel words, so both are read first and the other bits
    // written back unchanged. With word 0x05, keys 0x01 and bit 0x02, on gives 0x07 and 0x03,
    // while off gives 0x05 and 0x03: off is a keyed value as well, not a missing key.
    const int word = scene->GetSolverAxisLock(o, frame);
    const int keys = scene->GetSolverAxisLockKey(o, frame);
    scene->SetSolverAxisLock(o, frame, on ? word | bit : word & ~bit, keys | bit);
}

// Leaves the frame's lock bit to follow the frames before it.
void UnkeyLockBit(CvxI* scene, Pint o, int frame, int bit) {
    // Only the key flag is cleared; the value word goes back as read.
    const int word = scene->GetSolverAxisLock(o, frame);
    const int keys = scene->GetSolverAxisLockKey(o, frame);
    scene->SetSolverAxisLock(o, frame, word, keys & ~bit);
}

}  // namespace

// ---- ChannelObject ----

ChannelObject::ChannelObject(Gredit* e, Pint o) : ChannelNode(e), object(o) {
    // Read once here and kept for the node's life; the child layout and the presence of the hold,
    // focus and anamorphic channels depend on it.
    if (scene) isCamera = scene->GetObjIsCamera(o) ? 1 : 0;
}

void ChannelObject::GetName(RString& out) { scene->GetObjName(object, out); }

// A null name leaves the scene unchanged and still answers 1.
int ChannelObject::SetName(const char* name) {
    if (name) scene->SetObjName(object, name);
    return 1;
}

int ChannelObject::DeleteUnderlying() {
    // The active object is reset before the deletion, so the scene is not left with a deleted
    // object as its active one. Object 0 needs no reset, as the value set would be the same.
    if (object == scene->activeObj && object != 0) scene->SetActiveObject(0);
    Pint o = object;
    scene->DeleteObj(o);
    return 1;
}

int ChannelObject::GetColor() { return scene->GetObjColor(object); }
void ChannelObject::SetColor(int colour) { scene->SetObjColor(object, colour); }
int ChannelObject::IsVisible() { return scene->GetObjShow(object); }
void ChannelObject::SetVisible(int on) { scene->SetObjShow(object, on); }

// SelectedThing hands over an object that must be deleted here, so the answer is worked out before
// the delete. With nothing selected t is null, kind is -1 and the answer is 0.
int ChannelObject::SelectionIsObject(CvxI* scene, Pint o) {
    Thing* t = scene->SelectedThing();
    const int kind = t ? t->Kind() : -1;
    const int yes = t && (kind == kThingCamera || kind == kThingMovingObject) && t->Oidx() == o;
    delete t;
    return yes ? 1 : 0;
}

void ChannelObject::SelectObject(CvxI* scene, Pint o) {
    ObjThing t(scene, o);
    scene->SelectThing(&t);
}

int ChannelObject::IsSelected() { return SelectionIsObject(scene, object); }
void ChannelObject::SetSelected(int, int) { SelectObject(scene, object); }

// Leaves kind as the caller passed it, whereas the lens and lock children write their own kind
// beside the same class, index and sub.
int ChannelObject::ScratchInfo(int& /*kind: kept*/, int& nodeClass, int& index, int& sub) {
    nodeClass = kClassObject;
    index = object;
    sub = -1;
    return 1;
}

int ChannelObject::NChild() {
    // A camera makes children 0-6 only, whatever its solver mode.
    if (isCamera) return scene->IsArbObject(object) || scene->GetObjAdvLensType(object) != 1 ? 7 : 6;
    // Six children are common to every moving object; the four more of an arb object are indices 6
    // to 9 in NewChild.
    return scene->IsArbObject(object) ? 10 : 6;
}

// The index decides the type, so the order of these tests matters. Index 6 is the lens node for a
// camera but the first ChannelArbObject for a moving object, which is why isCamera is tested
// before i <= 8. For 3 and 4 the index itself becomes the lock node's subKind.
ChannelNode* ChannelObject::NewChild(int i) {
    if (i < 0 || i >= NChild()) return nullptr;
    if (i <= 2) return new ChannelSubObject(editor, object, i);
    if (i <= 4) return new ChannelLockObject(editor, object, i);
    if (i == 5) return new TrackerFork(editor, object);
    if (isCamera) return new ChannelObjectLens(editor, object);
    if (i <= 8) return new ChannelArbObject(editor, object, i);
    return new ChannelArbLockObject(editor, object);
}

void ChannelObject::ChannelName(int c, RString& out) {
    out = c >= 0 && c < kObChannels ? kObjInfo[c].name : "???";
}

// Decides which channels Fetch makes records for. The two filter channels fall to the default and
// are present on every object.
int ChannelObject::IsChannelPresent(int c) {
    switch (c) {
        case kObChSolved:
            return scene->GetObjHasHistory(object, 0) ? 1 : 0;
        case kObChHold:
        case kObChFocus:
            return isCamera;
        case kObChZeroWeight:
            return (scene->GetSolverAxisLockStatus(object) & kLockZeroWeight) ? 1 : 0;
        case kObChArbAffect:
        case kObChArbKey:
        case kObChArbError:
            return scene->IsArbObject(object) ? 1 : 0;
        case kObChAnamorph:
            return isCamera && AdvLensIsAnamorphic(scene->GetObjAdvLensType(object)) ? 1 : 0;
        default:
            return 1;
    }
}

int ChannelObject::GetChannelRangeIndex(int c) { return c >= 0 && c < kObChannels ? kObjInfo[c].range : 0; }
// Kind 1 owns one block of kObChannels numbers; an index outside it answers -1.
int ChannelObject::GetChannelOffsetIndex(int c) { return chanOffsetAlloc.Assign(1, kObChannels, c); }
int ChannelObject::GetChannelColorIndex(int c) { return c >= 0 && c < kObChannels ? kObjInfo[c].colour : 0; }
ShInt ChannelObject::GetShot() { return scene->GetObjShot(object); }

// While filling, out is indexed by channel number with null for absent channels; only the final
// Squeeze closes the gaps. A solved moving object that is no arb object and has no zero-weight
// frames ends with three records: solved, filter frequency and filter strength. After that a
// position in out no longer equals the channel number.
int ChannelObject::Fetch(int first, int last, Tab<ChannelData*>& out) {
    ClipToShot(scene, object, first, last);
    out.SetCount(kObChannels);
    for (int c = 0; c < kObChannels; c++)
        out[c] = IsChannelPresent(c) ? Record(this, c, kObjInfo[c].shortId, first, last) : nullptr;
    // The range also spans the arb channels, but KeyedAttr answers 0 for them, so just the four
    // numeric channels are read here.
    for (int c = kObChFilterFreq; c <= kObChFocus; c++) {
        const int attr = KeyedAttr(c);
        if (!attr || !out[c]) continue;
        KeyAccessor keys(1, scene, kClassObject, object, attr);
        // Each frame gets the accessor's value, keyed or not; the mark alone tells which frames
        // carry a key.
        for (int f : Frames(first, last))
            out[c]->Put(f, keys.GetDbl(f), keys.KeyIdx(f) >= 0 ? kMarkKey : kMarkValue);
    }
    for (int f : Frames(first, last)) {
        HexKey key{};
        // The path key itself is not used, only whether the frame has one; the result also gates
        // the arb error below.
        const bool solved = scene->GetObjHex(object, f, key, 0) == kKeySet;
        if (out[kObChSolved]) out[kObChSolved]->Put(f, solved ? 1 : 0, kMarkValue);
        // Both channels are bits of one lock word, so the word and its key flags are fetched once
        // per frame, and not at all when neither channel is shown.
        if (out[kObChHold] || out[kObChZeroWeight]) {
            const int word = scene->GetSolverAxisLock(object, f),
                      keys = scene->GetSolverAxisLockKey(object, f);
            if (out[kObChHold])
                out[kObChHold]->Put(f, (word & kLockHold) ? 1 : 0,
                                    (keys & kLockHold) ? kMarkKey : kMarkValue);
            if (out[kObChZeroWeight])
                out[kObChZeroWeight]->Put(f, (word & kLockZeroWeight) ? 1 : 0,
                                          (keys & kLockZeroWeight) ? kMarkKey : kMarkValue);
        }
        // The three arb channels share one presence test in IsChannelPresent, so a record for the
        // first means the other two exist as well.
        if (out[kObChArbAffect]) {
            out[kObChArbAffect]->Put(f, scene->GetObjArbAffectParent(object, f) ? 1 : 0,
                                     scene->ObjArbAffectParentKeyIdx(object, f) >= 0 ? kMarkKey : kMarkValue);
            const int isKey = scene->IsObjArbKeyFrame(object, f);
            out[kObChArbKey]->Put(f, isKey ? 1 : 0, isKey ? kMarkKey : kMarkValue);
            // An error is put in on solved frames alone; the others keep the record's initial
            // state.
            if (solved) out[kObChArbError]->Put(f, scene->GetObjArbFrameError(object, f), kMarkValue);
        }
    }
    return Squeeze(out);
}

void ChannelObject::SetValue(int c, int frame, double v) {
    if (c < 0 || c >= kObChannels || !InRange(frame)) return;
    const bool amount =
        c == kObChFilterFreq || c == kObChFilterStrength || c == kObChAnamorph || c == kObChFocus;
    if (amount && !std::isfinite(v)) return;  // stored as a number: no NaN or infinity
    // On-off channels switch at one half: 0.49 is off and 0.5 is on. NaN fails the comparison and
    // counts as off, so these channels need no finite test.
    const int on = v >= 0.5 ? 1 : 0;
    switch (c) {
        case kObChHold:
            KeyLockBit(scene, object, frame, kLockHold, on);
            break;
        case kObChZeroWeight:
            KeyLockBit(scene, object, frame, kLockZeroWeight, on);
            break;
        case kObChFilterFreq:
            scene->SetObjFilterFrequency(object, frame, v);
            break;
        case kObChFilterStrength:
            scene->SetObjFilterStrength(object, frame, v);
            break;
        case kObChArbAffect:
            scene->SetObjArbAffectParent(object, frame, on);
            break;
        case kObChArbKey:
            scene->SetObjArbKeyFrame(object, frame, on);
            break;
        case kObChAnamorph:
            scene->SetObjAnamorphDistance(object, frame, v);
            break;
        case kObChFocus:
            KeyAccessor(1, scene, kClassObject, object, kAttrFocus).SetKeyDbl(frame, v);
            break;
        default:  // solved and hierarchy error are read-only
            return;
    }
    // Reached only after a write, because the read-only channels return from the switch; their
    // bits stay clear.
    changeMask |= 1u << c;
}

// Takes the same channels as SetValue; solved and arb error have no keys to remove and return
// before changeMask is touched.
void ChannelObject::DeleteKey(int c, int frame) {
    if (c < 0 || c >= kObChannels || !InRange(frame)) return;
    switch (c) {
        case kObChHold:
            UnkeyLockBit(scene, object, frame, kLockHold);
            break;
        case kObChZeroWeight:
            UnkeyLockBit(scene, object, frame, kLockZeroWeight);
            break;
        case kObChFilterFreq:
            scene->DeleteObjFilterFrequencyKey(object, frame, 0);
            break;
        case kObChFilterStrength:
            scene->DeleteObjFilterStrengthKey(object, frame, 0);
            break;
        case kObChArbAffect:
            scene->DeleteObjArbAffectParentKey(object, frame, 0);
            break;
        case kObChArbKey:
            scene->DeleteObjArbKeyFrame(object, frame, 0);
            break;
        case kObChAnamorph:
            scene->DeleteObjAnamorphDistanceKey(object, frame, 0);
            break;
        case kObChFocus:
            KeyAccessor(1, scene, kClassObject, object, kAttrFocus).DeleteKeys(frame, 0, 0);
            break;
        default:
            return;
    }
    changeMask |= 1u << c;
}

// Answers -1 both for a channel without a keyed attribute and for a frame with no key exactly on
// it.
int ChannelObject::GetKeyType(int c, int frame) {
    const int attr = KeyedAttr(c);
    if (!attr || !InRange(frame)) return -1;
    KeyAccessor keys(1, scene, kClassObject, object, attr);
    const int k = keys.KeyIdx(frame);
    return k < 0 ? -1 : keys.GetKeyType(k);
}

void ChannelObject::SetKeyType(int c, int frame, int type) {
    const int attr = KeyedAttr(c);
    if (!attr || !InRange(frame)) return;
    changeMask |= 1u << c;
    KeyAccessor keys(1, scene, kClassObject, object, attr);
    const int k = keys.KeyIdx(frame);
    // Changes an existing key only; a frame without one does not gain a key.
    if (k >= 0) keys.SetKeyType(k, type);
}

// ---- ChannelObjectLens ----

int ChannelObjectLens::ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) {
    // The lock nodes use 3 and 4 with the same class, index and sub, so this value keeps the lens
    // node apart from them.
    kind = 6;
    nodeClass = kClassObject;
    index = object;
    sub = -1;
    return 1;
}

// Follows the object's current lens type, so the count can change during the node's life; the
// other methods ask again instead of keeping it.
int ChannelObjectLens::NChannel() { return scene->GetObjNumAdvLensParm(object); }

void ChannelObjectLens::ChannelName(int c, RString& out) {
    const char* name =
        c >= 0 && c < NChannel() ? AdvLensParmName(scene->GetObjAdvLensType(object), c) : nullptr;
    out = name ? name : "???";
}

// Fetch multiplies by this and SetValue divides by it, so the two must stay inverse. A stored
// rotation of 0.5 radians shows as about 28.65 degrees, and typing 90 stores about 1.5708.
double ChannelObjectLens::ChanScale(int c) {
    return c == AdvLensParmRotationChannel(scene->GetObjAdvLensType(object)) ? 57.29577951308232 : 1.0;
}

int ChannelObjectLens::GetChannelRangeIndex(int c) {
    const int type = scene->GetObjAdvLensType(object);
    return (type == 3 && c == 22) || (type == 5 && c == 13) ? 42 : 41;
}

// Kind 22 is the last of the fixed node kinds; phase nodes take 23 and up, so this number must not
// be reused. Parameters from 128 on would get -1.
int ChannelObjectLens::GetChannelOffsetIndex(int c) { return chanOffsetAlloc.Assign(22, 128, c); }

int ChannelObjectLens::GetChannelColorIndex(int c) {
    static const int colours[8] = {142, 143, 144, 145, 146, 147, 148, 217};
    // The second remainder keeps a negative index inside the table: -1 gives 7, while 9 wraps to
    // 1.
    return colours[((c % 8) + 8) % 8];
}

ShInt ChannelObjectLens::GetShot() { return scene->GetObjShot(object); }

int ChannelObjectLens::Fetch(int first, int last, Tab<ChannelData*>& out) {
    ClipToShot(scene, object, first, last);
    // A negative count is taken as none, so SetCount never sees one.
    const int n = std::max(0, NChannel());
    out.SetCount(n);
    for (int c = 0; c < n; c++) {
        // Eight letters, at most eleven characters of int and the terminator make 20, which fits.
        char id[24];
        std::snprintf(id, sizeof id, "lensparm%d", c);
        out[c] = Record(this, c, id, first, last);
        const double scale = ChanScale(c);
        KeyAccessor keys(1, scene, kClassObject, object, kAttrAdvLens + c);
        for (int f : Frames(first, last))
            out[c]->Put(f, keys.GetDbl(f) * scale, keys.KeyIdx(f) >= 0 ? kMarkKey : kMarkValue);
    }
    return n;
}

void ChannelObjectLens::SetValue(int c, int frame, double v) {
    if (c < 0 || c >= NChannel() || !InRange(frame) || !std::isfinite(v)) return;
    scene->SetObjAdvLensParm(c, object, frame, v / ChanScale(c));
    // changeMask has 32 bits and a shift by 32 or more is undefined, so later parameters are
    // stored without a mark.
    if (c < 32) changeMask |= 1u << c;
}

void ChannelObjectLens::DeleteKey(int c, int frame) {
    if (c < 0 || c >= NChannel() || !InRange(frame)) return;
    scene->DeleteObjAdvLensParmKey(c, object, frame, 0);
    if (c < 32) changeMask |= 1u << c;
}

// ---- ChannelLockObject ----

ChannelLockObject::ChannelLockObject(Gredit* e, Pint o, int kind) : ChannelNode(e), object(o), subKind(kind) {
    // Read here too, so that an edit outside a batch never addresses object -1.
    if (scene) effCamera = scene->GetObjEffCamera(o);
}

void ChannelLockObject::GetName(RString& out) {
    out = subKind == 3 ? "Active Locks" : subKind == 4 ? "Soft Lock Weights" : "????";
}

int ChannelLockObject::ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) {
    kind = subKind;
    nodeClass = kClassObject;
    index = object;
    sub = -1;
    return 1;
}

void ChannelLockObject::ChannelName(int c, RString& out) {
    out = c >= 0 && c < 8 ? kLockInfo[c].name : "???";
}
// Both lock nodes share the block of kind 2, separated by subKind: hard locks take 24-31 and soft
// weights 32-39, all below 48. Pan is 27 as a hard lock and 35 as a soft one.
int ChannelLockObject::GetChannelOffsetIndex(int c) { return chanOffsetAlloc.Assign(2, 48, c + 8 * subKind); }
int ChannelLockObject::GetChannelColorIndex(int c) { return c >= 0 && c < 8 ? kLockInfo[c].colour : 0; }
ShInt ChannelLockObject::GetShot() { return scene->GetObjShot(object); }

// Channels run pan then tilt while the bits run the other way, hence 0x10 before 0x8. With swap
// set, the Y channel drives the Z bit and the reverse. There is no range check here, so callers
// must pass 0 to 7.
int ChannelLockObject::LockBit(int c, int swap) {
    static const int bits[8] = {0x1, 0x2, 0x4, 0x10, 0x8, 0x20, 0x40, 0x80};
    if (swap && c == 1) return 0x4;
    if (swap && c == 2) return 0x2;
    return bits[c];
}

// Must stay in step with LockBit: for every channel and either swap setting, the bit there is 1
// shifted left by this slot. Tilt is slot 3 and bit 0x8.
int ChannelLockObject::SoftSlot(int c, int swap) {
    static const int slots[8] = {0, 1, 2, 4, 3, 5, 6, 7};
    if (swap && c == 1) return 2;
    if (swap && c == 2) return 1;
    return slots[c];
}

// SetValue and DeleteKey rely on these two values, so a change of axis setting or camera reaches
// them through this call. Fetch looks both up itself.
void ChannelLockObject::Precalculate() {
    effCamera = scene->GetObjEffCamera(object);
    swapYZ = scene->GetAxes(nullptr, nullptr, -1) != 0 ? 1 : 0;
}

void ChannelLockObject::SetValue(int c, int frame, double v) {
    if (!InRange(frame)) return;
    if (subKind == 4 && !std::isfinite(v)) return;  // a weight, stored as given
    if (c >= 0 && c < 32) changeMask |= 1u << c;
    if (c < 0 || c >= 8) return;
    // The FOV lock lives on the effective camera, not on the object; the other seven channels
    // address the object itself.
    const Pint t = c == 6 ? effCamera : object;
    if (t < 0) return;  // no camera above the object: nothing to lock (-1 is the whole table)
    if (subKind == 3)
        KeyLockBit(scene, t, frame, LockBit(c, swapYZ), v >= 0.5);
    else if (subKind == 4)
        scene->SetSoftLockWeight(SoftSlot(c, swapYZ), t, frame, v);
}

// Picks target, bit and slot exactly as SetValue does, so that it removes the key SetValue made.
void ChannelLockObject::DeleteKey(int c, int frame) {
    if (!InRange(frame)) return;
    if (c >= 0 && c < 32) changeMask |= 1u << c;
    if (c < 0 || c >= 8) return;
    const Pint t = c == 6 ? effCamera : object;
    if (t < 0) return;
    if (subKind == 3)
        UnkeyLockBit(scene, t, frame, LockBit(c, swapYZ));
    else if (subKind == 4)
        scene->DeleteSoftLockWeightKey(SoftSlot(c, swapYZ), t, frame, 0);
}

int ChannelLockObject::Fetch(int first, int last, Tab<ChannelData*>& out) {
    // The span comes from this object's shot, also for the FOV channel, whose values are read from
    // the camera.
    ClipToShot(scene, object, first, last);
    const Pint camera = scene->GetObjEffCamera(object);
    const int swap = scene->GetAxes(nullptr, nullptr, -1) != 0 ? 1 : 0;
    const char* prefix = subKind == 3 ? "hl" : "sl";
    out.SetCount(8);
    for (int c = 0; c < 8; c++) {
        RString id(prefix);
        id += kLockInfo[c].suffix;
        out[c] = Record(this, c, id, first, last);
        const Pint t = c == 6 ? camera : object;
        if (subKind == 3) {
            const int bit = LockBit(c, swap);
            for (int f : Frames(first, last))
                out[c]->Put(f, (scene->GetSolverAxisLock(t, f) & bit) ? 1 : 0,
                            (scene->GetSolverAxisLockKey(t, f) & bit) ? kMarkKey : kMarkValue);
        } else {
            // Soft weights are ordinary keyed attributes; lock_scene_map turns the slot, after any
            // axis swap, into the attribute number.
            KeyAccessor keys(1, scene, kClassObject, t, lock_scene_map[SoftSlot(c, swap)]);
            // A negative stored weight is shown as 0, while its key mark is kept.
            for (int f : Frames(first, last))
                out[c]->Put(f, std::max(0.0, keys.GetDbl(f)), keys.KeyIdx(f) >= 0 ? kMarkKey : kMarkValue);
        }
    }
    return 8;
}
