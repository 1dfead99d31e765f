/*
 * Shows one phase's view of the scene as nodes of the channel tree: an object with its paths,
 * locks and trackers, and a stereo pair with its channels. Parents make their children in NewChild
 * and hand down the phase number, not a Phase. Each Fetch builds a temporary Phase from that
 * number, limits the frames to the shot, fills one ChannelData per channel and drops the empty
 * places. Names, colours and visibility are written to the scene, not to the phase. Whether a node
 * is exposed is kept in scene scratch entries marked with the phase's ID.
 */
#include "engine/grapheditor/phase_view.h"

#include <algorithm>
#include <cmath>

#include "engine/grapheditor/channel_object.h"
#include "engine/grapheditor/channel_offsets.h"
#include "engine/grapheditor/channel_tracker.h"
#include "engine/lens/adv_lens_parms.h"
#include "engine/phases/phase.h"
#include "engine/scene/display_axes.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr double kDegPerRad = 57.29577951308232;
constexpr int kPhLockHold = 0x100;
constexpr int kPhLockZeroWeight = 0x200;

// Closes the gaps in place and keeps the order: A, null, B becomes A, B with a count of 2. From
// then on a position in out is no longer a channel number, so this has to be a Fetch's last step.
int Squeeze(Tab<ChannelData*>& out) {
    int n = 0;
    for (int i = 0; i < out.Count(); i++)
        if (out[i]) out[n++] = out[i];
    out.SetCount(n);
    return n;
}

// Makes an empty record for channel c over first to last, coloured by the node. It is allocated
// with new and passed on through the Fetch's out list; nothing here deletes it.
ChannelData* Record(ChannelNode* n, int c, const char* id, int first, int last) {
    ChannelData* d = new ChannelData(n->itemId, c, id);
    d->SetColor(n->ChannelColor(c));
    d->SetFrame(first, last);
    return d;
}

// first .. last clipped to the object's shot as the phase sees it.
void ClipToPhaseShot(Phase* ph, Pint o, int& first, int& last) {
    // Shot and limits both come from the phase, not the scene. A request for 0 to 200 on a shot of
    // 10 to 150 becomes 10 to 150; a request wholly outside the shot leaves first above last.
    const ShInt s = ph->GetObjShot(o);
    first = std::max(first, ph->GetShotStart(s));
    last = std::min(last, ph->GetShotEnd(s));
}

double VecLength(const Vector& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

int AxisSetting(CvxI* scene) { return scene->GetAxes(nullptr, nullptr, -1); }

struct ObjInfo {
    const char* name;
    const char* shortId;
    int colour;
    int range;
};

// The position in the table is the channel number, so the unnamed rows 5 to 7 must stay to keep
// Anamorphic Distance at 8 and Focus at 9. Present reports those three and Focus as absent.
constexpr ObjInfo kObjInfo[10] = {
    {"Solved", "objsolv", 133, 0},
    {"Hold", "objhold", 134, 0},
    {"Zero-Weight Frame", "objfreeze", 344, 0},
    {"Filter Freq.", "objffrq", 231, 33},
    {"Filter Strength", "objfstr", 232, 3},
    {"???", "", 0, 0},
    {"???", "", 0, 0},
    {"???", "", 0, 0},
    {"Anamorphic Distance", "objanadis", 209, 30},
    {"Focus", "", 129, 5},
};

struct SubInfo {
    const char* name;
    const char* suffix;
    int colour;
    int range;  // seed and solved; the velocity's is one more
};

// The order must match the value array in PhChannelSubObject::Fetch, which is indexed by the same
// channel number. The suffix follows a prefix for the path, as in sdpx for the seed's X.
constexpr SubInfo kSubInfo[8] = {
    {"X", "px", 135, 5},         {"Y", "py", 136, 5},          {"Z", "pz", 137, 5},
    {"Pan angle", "rx", 138, 7}, {"Tilt angle", "ry", 139, 7}, {"Roll angle", "rz", 140, 7},
    {"FOV", "fov", 141, 9},      {"Distance", "dist", 216, 5},
};

// Same channels and suffixes as above with colours of their own; the prefixes hl and sl tell hard
// locks from soft weights.
constexpr SubInfo kLockInfo[8] = {
    {"X", "px", 142, 0},    {"Y", "py", 143, 0},    {"Z", "pz", 144, 0},    {"Pan", "rx", 145, 0},
    {"Tilt", "ry", 146, 0}, {"Roll", "rz", 147, 0}, {"FOV", "fov", 148, 0}, {"Distance", "dist", 217, 0},
};
// Hard-lock bits and soft-lock axes of the lock channels; [1] with Y and Z exchanged.
constexpr int kLockBit[2][8] = {{0x1, 0x2, 0x4, 0x10, 0x8, 0x20, 0x40, 0x80},
                                {0x1, 0x4, 0x2, 0x10, 0x8, 0x20, 0x40, 0x80}};
// Each entry is the bit position of its partner in kLockBit: pan, channel 3, is bit 0x10 and axis
// 4, while tilt, channel 4, is 0x8 and axis 3. A change to one table needs the same change in the
// other.
constexpr int kSoftAxis[2][8] = {{0, 1, 2, 4, 3, 5, 6, 7}, {0, 2, 1, 4, 3, 5, 6, 7}};

}  // namespace

// ---- shared rules ----

NodeScratch* PhaseScratch::Clone() { return new PhaseScratch(value, exposureKey, phaseId); }

// The caller owns the Phase and must test for null, which stands for no scene or a phase number
// out of range. The nodes call this afresh in each method that needs it and let the result go at
// the end.
std::unique_ptr<Phase> BuildPhase(CvxI* scene, int phase) {
    if (!scene || phase < 0 || phase >= scene->NPhase()) return nullptr;
    return std::unique_ptr<Phase>(scene->GetPhase(phase));
}

// Sizes the list to the node's channel count with a null in every place, so it can be indexed by
// channel number although there are no keys.
int NoKeys(ChannelNode* n, Tab<ChannelKeyList*>& out) {
    out.SetCount(n->NChannel());
    for (ChannelKeyList*& l : out) l = nullptr;
    return 0;
}

namespace {

struct ExposurePlace {
    int key;
    int nodeClass, index, sub;
};

// Turns a node and a view into the place where its exposure is stored. Fails when the node has no
// scene or its ScratchInfo declines.
int FindPlace(ChannelNode* n, int view, ExposurePlace& at) {
    // Nodes that leave kind alone, such as PhChannelObject, keep 255, which sets them apart from
    // children on the same object that report 0 to 4.
    int kind = 255, nodeClass = -1, index = -1, sub = -1;
    if (!n->scene || !n->ScratchInfo(kind, nodeClass, index, sub)) return 0;
    // Kind and view get a byte each, so two pairs cannot collide: kind 2 in view 3 adds 2 * 256 +
    // 3 = 515 to the base.
    at.key = kScratchExposed + (kind & 0xff) * 256 + (view & 0xff);
    at.nodeClass = nodeClass;
    at.index = index;
    at.sub = sub;
    return 1;
}

// One place can hold entries for several phases and views, so the chain is walked until both the
// phase ID and the exposure key match.
PhaseScratch* FindPhaseScratch(CvxI* scene, const ExposurePlace& at, RUID id) {
    for (NodeScratch* s = scene->GetScratch(PhaseScratch::kKey, at.nodeClass, at.index, at.sub, -1); s;
         s = s->next) {
        if (s->id != PhaseScratch::kKey) continue;
        PhaseScratch* p = dynamic_cast<PhaseScratch*>(s);
        if (p && p->phaseId == id && p->exposureKey == at.key) return p;
    }
    return nullptr;
}

}  // namespace

// The phase's own entry decides, even when it says 0. Without one the answer is the scene's plain
// scratch value for the same place, so a phase starts out with that state until SetPhaseExposed is
// called.
int PhaseExposed(ChannelNode* n, int phase, int view) {
    ExposurePlace at;
    if (!FindPlace(n, view, at)) return 0;
    if (PhaseScratch* p = FindPhaseScratch(n->scene, at, n->scene->GetPhaseID(phase)))
        return p->value ? 1 : 0;
    return n->scene->ScratchVal(at.key, at.nodeClass, at.index, at.sub, -1) ? 1 : 0;
}

// Changes the phase's entry in place or adds one if there is none, so repeated calls do not pile
// up duplicates. The plain value that PhaseExposed falls back on is left as it was.
void SetPhaseExposed(ChannelNode* n, int phase, int view, int on) {
    ExposurePlace at;
    if (!FindPlace(n, view, at)) return;
    const RUID id = n->scene->GetPhaseID(phase);
    if (PhaseScratch* p = FindPhaseScratch(n->scene, at, id)) {
        p->value = on ? 1 : 0;
        return;
    }
    n->scene->AddScratch(new PhaseScratch(on ? 1 : 0, at.key, id), at.nodeClass, at.index, at.sub, -1);
}

// ---- PhChannelObject ----

PhChannelObject::PhChannelObject(Gredit* e, int ph, Pint o) : ChannelNode(e), phase(ph), object(o) {
    if (scene) isCamera = scene->GetObjIsCamera(o) ? 1 : 0;
}

void PhChannelObject::GetName(RString& out) { scene->GetObjName(object, out); }

int PhChannelObject::SetName(const char* name) {
    if (name) scene->SetObjName(object, name);
    return 1;
}

// Deletes the object from the scene itself, not just from this phase.
int PhChannelObject::DeleteUnderlying() {
    Pint o = object;
    scene->DeleteObj(o);
    return 1;
}

int PhChannelObject::GetColor() { return scene->GetObjColor(object); }
void PhChannelObject::SetColor(int colour) { scene->SetObjColor(object, colour); }

int PhChannelObject::IsSelected() { return ChannelObject::SelectionIsObject(scene, object); }
void PhChannelObject::SetSelected(int, int) { ChannelObject::SelectObject(scene, object); }

// Leaves kind untouched, so FindPlace's 255 stands and the object's exposure stays apart from that
// of its path and lock children, which share its class and index.
int PhChannelObject::ScratchInfo(int&, int& nodeClass, int& index, int& sub) {
    nodeClass = kClassObject;
    index = object;
    sub = -1;
    return 1;
}

// The index becomes the child's subKind: 0 to 2 are the seed path, solved path and velocity, 3 the
// active locks, 4 the soft weights. GlitchMap relies on the solved path being child 1.
ChannelNode* PhChannelObject::NewChild(int i) {
    if (i >= 0 && i <= 2) return new PhChannelSubObject(editor, phase, object, i);
    if (i == 3 || i == 4) return new PhChannelLockObject(editor, phase, object, i);
    if (i == 5) return new PhTrackerFork(editor, phase, object);
    return nullptr;
}

void PhChannelObject::ChannelName(int c, RString& out) { out = c >= 0 && c < 10 ? kObjInfo[c].name : "???"; }
int PhChannelObject::GetChannelRangeIndex(int c) { return c >= 0 && c < 10 ? kObjInfo[c].range : 0; }
int PhChannelObject::GetChannelOffsetIndex(int c) { return chanOffsetAlloc.Assign(1, 10, c); }
int PhChannelObject::GetChannelColorIndex(int c) { return c >= 0 && c < 10 ? kObjInfo[c].colour : 0; }
ShInt PhChannelObject::GetShot() { return scene->GetObjShot(object); }

// Decides which channels Fetch makes and what IsChannelPresent reports, so the two agree. Channel
// 0 is the one case that reads ph, and a null ph makes it absent.
int PhChannelObject::Present(Phase* ph, int c) {
    switch (c) {
        case 0:
            return ph && ph->GetObjHasHistory(object, 0) ? 1 : 0;
        case 1:
            return isCamera;
        case 2:
            return (scene->GetSolverAxisLockStatus(object) & kPhLockZeroWeight) ? 1 : 0;
        case 3:
        case 4:
            return 1;
        case 5:
        case 6:
        case 7:
        case 9:
            return 0;
        case 8:
            return isCamera && AdvLensIsAnamorphic(scene->GetObjAdvLensType(object)) ? 1 : 0;
        default:
            return 1;
    }
}

int PhChannelObject::IsChannelPresent(int c) {
    // The other channels do not need a Phase, so the cost of building one is spent on channel 0
    // alone.
    if (c != 0) return Present(nullptr, c);
    std::unique_ptr<Phase> ph = BuildPhase(scene, phase);
    return Present(ph.get(), c);
}

int PhChannelObject::Fetch(int first, int last, Tab<ChannelData*>& out) {
    out.ZeroCount();
    std::unique_ptr<Phase> ph = BuildPhase(scene, phase);
    if (!ph) return 0;
    // While the loop runs, out has one place per channel and null marks an absent one. Channels 3
    // and 4 are written without a test because Present returns 1 for them whatever the object.
    out.SetCount(10);
    for (ChannelData*& d : out) d = nullptr;
    ClipToPhaseShot(ph.get(), object, first, last);
    for (int c = 0; c < 10; c++)
        if (Present(ph.get(), c)) out[c] = Record(this, c, kObjInfo[c].shortId, first, last);
    for (int f : Frames(first, last)) {
        if (out[0]) {
            HexKey key{};
            // The path is drawn as a flag: 1 on frames where GetObjHex returns kKeySet, 0
            // elsewhere.
            out[0]->Put(f, ph->GetObjHex(object, f, key, 0) == kKeySet ? 1 : 0, kMarkValue);
        }
        if (out[1]) out[1]->Put(f, (ph->GetSolverAxisLock(object, f) & kPhLockHold) ? 1 : 0, kMarkValue);
        // This flag is read from the scene, as is the status that Present tests for it, whereas
        // the hold flag above comes from the phase.
        if (out[2])
            out[2]->Put(f, (scene->GetSolverAxisLock(object, f) & kPhLockZeroWeight) ? 1 : 0, kMarkValue);
        out[3]->Put(f, ph->GetObjFilterFrequency(object, f), kMarkValue);
        out[4]->Put(f, ph->GetObjFilterStrength(object, f), kMarkValue);
        if (out[8]) out[8]->Put(f, ph->GetObjAnamorphDistance(object, f), kMarkValue);
    }
    return Squeeze(out);
}

// ---- PhChannelSubObject ----

void PhChannelSubObject::GetName(RString& out) {
    static const char* const names[] = {"Seed Path", "Solved Path", "Solved Velocity"};
    out = subKind >= 0 && subKind <= 2 ? names[subKind] : "????";
}

// The three path nodes share class and index, so kind is what keeps their exposure states apart.
int PhChannelSubObject::ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) {
    kind = subKind;
    nodeClass = kClassObject;
    index = object;
    sub = -1;
    return 1;
}

void PhChannelSubObject::ChannelName(int c, RString& out) {
    out = c >= 0 && c < 8 ? kSubInfo[c].name : "???";
}
// Velocity uses the range after the one for its path: X has 5 for the paths and 6 for the
// velocity.
int PhChannelSubObject::GetChannelRangeIndex(int c) {
    if (c < 0 || c >= 8) return 0;
    return kSubInfo[c].range + (subKind == 2 ? 1 : 0);
}
int PhChannelSubObject::GetChannelOffsetIndex(int c) {
    // Eight numbers per subKind: the paths take 0 to 23 and the lock nodes, which use the same
    // group, take 24 to 39.
    return c >= 0 && c < 8 ? chanOffsetAlloc.Assign(2, 48, c + 8 * subKind) : -1;
}
int PhChannelSubObject::GetChannelColorIndex(int c) { return c >= 0 && c < 8 ? kSubInfo[c].colour : 0; }
ShInt PhChannelSubObject::GetShot() { return scene->GetObjShot(object); }

int PhChannelSubObject::GlitchMap(int c, ChannelNode*& node, int& mapped) {
    node = this;
    mapped = c;
    // The velocity's glitches belong to the solved path it is made from.
    if (subKind == 2 && parent)
        if (ChannelNode* solved = parent->Child(1)) node = solved;
    return 1;
}

// Reads position, angles, field of view and distance per frame for the seed or the solved path.
// The velocity reads the solved path too and then replaces the values with differences.
int PhChannelSubObject::Fetch(int first, int last, Tab<ChannelData*>& out) {
    out.ZeroCount();
    std::unique_ptr<Phase> ph = BuildPhase(scene, phase);
    if (!ph || subKind < 0 || subKind > 2) return 0;
    const bool seed = subKind == 0;
    const bool path = ph->GetObjHasHistory(object, seed ? 1 : 0) != 0;
    const bool fovHere = seed || ph->GetObjHasFOVHistory(object);
    static const char* const prefixes[] = {"sd", "ps", "vl"};
    ClipToPhaseShot(ph.get(), object, first, last);
    out.SetCount(8);
    for (int c = 0; c < 8; c++) {
        out[c] = nullptr;
        // Position and angles need a path and the field of view its own history; distance gets a
        // record either way.
        if ((c <= 5 && !path) || (c == 6 && !fovHere)) continue;
        RString id(prefixes[subKind]);
        id += kSubInfo[c].suffix;
        out[c] = Record(this, c, id, first, last);
    }
    const Pint e = ph->GetObjEffCamera(object);
    UIFixer fix(scene, e == object ? 1 : 0, -1);
    // These carry the previous frame's values for the velocity, so the loop must visit the frames
    // in order.
    double prev[8] = {};
    int prevFov = 0;
    for (int f : Frames(first, last)) {
        double value[8] = {};
        HexKey key{};
        if (path) {
            ph->GetObjHex(object, f, key, seed ? 1 : 0);
            const Vector shown = Vector(key.v[0], key.v[1], key.v[2]) * fix.G;
            value[0] = shown.x;
            value[1] = shown.y;
            value[2] = shown.z;
            // Stored angles are tilt, pan, roll.
            value[3] = key.v[4] * kDegPerRad;
            value[4] = key.v[3] * kDegPerRad;
            value[5] = key.v[5] * kDegPerRad;
        }
        int fovType = 0;
        if (fovHere) {
            double fov = 0;
            fovType = seed ? ph->GetObjSeedFOV(e, f, fov) : ph->GetObjSolveFOV(e, f, fov);
            // The type is used below as the mark of the field-of-view sample, and a set key is
            // folded into 1 first. A type of 0 stays 0.
            if (fovType == kKeySet) fovType = 1;
            value[6] = fov * kDegPerRad;
        }
        if (seed) {
            value[7] = ph->GetObjDistanceConstraint(object, f);
        } else {
            // For an object other than the effective camera this is its distance from that camera:
            // (5, 6, 2) against (1, 3, 2) gives 5. The camera's own distance is measured from the
            // origin. The stored coordinates are used, not the converted ones in shown.
            Vector d(key.v[0], key.v[1], key.v[2]);
            if (e != object) {
                HexKey cam{};
                ph->GetObjHex(e, f, cam, kPathSolvedOrSeed);
                d = Vector(d.x - cam.v[0], d.y - cam.v[1], d.z - cam.v[2]);
            }
            value[7] = VecLength(d);
        }
        int mark[8];
        for (int c = 0; c < 8; c++) mark[c] = kMarkValue;
        mark[6] = fovType;
        // Velocity is the change per frame, not per second: X of 2, 2.5 and 2.4 gives no mark,
        // then 0.5, then -0.1. The first frame has nothing before it and its difference is merely
        // the value itself, so it is marked kMarkNone.
        if (subKind == 2) {
            for (int c = 0; c < 8; c++) {
                const double v = value[c];
                value[c] = v - prev[c];
                prev[c] = v;
            }
            const bool firstFrame = f == first;
            for (int c = 0; c < 8; c++) mark[c] = firstFrame ? kMarkNone : kMarkValue;
            // A change in field of view needs a value on both frames, so the previous type must be
            // nonzero as well.
            mark[6] = !firstFrame && prevFov != 0 ? fovType : kMarkNone;
            prevFov = fovType;
        }
        for (int c = 0; c < 8; c++)
            if (out[c]) out[c]->Put(f, value[c], mark[c]);
    }
    return Squeeze(out);
}

// ---- PhChannelLockObject ----

void PhChannelLockObject::GetName(RString& out) {
    out = subKind == 3 ? "Active Locks" : subKind == 4 ? "Soft Lock Weights" : "????";
}

// The kinds 3 and 4 carry on from the path nodes' 0 to 2 on the same object, so the five states do
// not overlap.
int PhChannelLockObject::ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) {
    kind = subKind;
    nodeClass = kClassObject;
    index = object;
    sub = -1;
    return 1;
}

void PhChannelLockObject::ChannelName(int c, RString& out) {
    out = c >= 0 && c < 8 ? kLockInfo[c].name : "???";
}
int PhChannelLockObject::GetChannelOffsetIndex(int c) {
    return chanOffsetAlloc.Assign(2, 48, c + 8 * subKind);
}
int PhChannelLockObject::GetChannelColorIndex(int c) { return c >= 0 && c < 8 ? kLockInfo[c].colour : 0; }
ShInt PhChannelLockObject::GetShot() { return scene->GetObjShot(object); }

int PhChannelLockObject::Fetch(int first, int last, Tab<ChannelData*>& out) {
    out.ZeroCount();
    std::unique_ptr<Phase> ph = BuildPhase(scene, phase);
    if (!ph) return 0;
    ClipToPhaseShot(ph.get(), object, first, last);
    // A nonzero axis setting picks the second row of the tables, where Y and Z are exchanged:
    // channel 1 then tests bit 0x4, or reads soft axis 2.
    const int swap = AxisSetting(scene) != 0 ? 1 : 0;
    const char* prefix = subKind == 4 ? "sl" : "hl";
    out.SetCount(8);
    // The eight records are made whether or not a lock is set, so the loop below can write to them
    // without a test.
    for (int c = 0; c < 8; c++) {
        RString id(prefix);
        id += kLockInfo[c].suffix;
        out[c] = Record(this, c, id, first, last);
    }
    const Pint e = ph->GetObjEffCamera(object);
    for (int f : Frames(first, last)) {
        for (int c = 0; c < 8; c++) {
            // The field of view is the effective camera's.
            const Pint o = c == 6 ? e : object;
            double v;
            if (subKind == 4)
                v = ph->GetSoftLockWeight(kSoftAxis[swap][c], o, f);
            else
                v = (ph->GetSolverAxisLock(o, f) & kLockBit[swap][c]) ? 1 : 0;
            out[c]->Put(f, v, kMarkValue);
        }
    }
    return Squeeze(out);
}

// ---- PhTrackerFork ----

PhTrackerFork::PhTrackerFork(Gredit* e, int ph, Pint o) : ChannelNode(e), phase(ph), object(o) {
    if (!scene) return;
    // The list is taken once, here. Child numbers are positions in it, so trackers added to the
    // object later do not appear in this node.
    const int n = scene->NTracker(o);
    for (int i = 0; i < n; i++) trackers.Append(scene->Tracker(o, i));
}

void PhTrackerFork::GetName(RString& out) {
    scene->GetObjName(object, out);
    out += " Trackers";
}

int PhTrackerFork::ScratchInfo(int&, int& nodeClass, int& index, int& sub) {
    nodeClass = kClassObject;
    index = object;
    // The fork reports the same class and index as its object and leaves kind alone too, so sub 8
    // is what separates their exposure states.
    sub = 8;
    return 1;
}

ChannelNode* PhTrackerFork::NewChild(int i) {
    if (i < 0 || i >= trackers.Count()) return nullptr;
    return new PhChannelTracker(editor, phase, trackers[i], object);
}

// Gives the position of a tracker in the list, or -1. The first test is a shortcut for lists where
// position and number agree; in a list of 4, 7, 9 tracker 7 fails it and the search returns 1.
int PhTrackerFork::TkIdx(TkInt t) {
    if (t >= 0 && t < trackers.Count() && trackers[t] == t) return t;
    for (int i = 0; i < trackers.Count(); i++)
        if (trackers[i] == t) return i;
    return -1;
}

// ---- PhChannelTracker ----

PhChannelTracker::PhChannelTracker(Gredit* e, int ph, TkInt t, Pint o)
    : ChannelNode(e), phase(ph), tracker(t), object(o) {
    // The solve state is read once from the phase and kept, and it decides which channels are
    // present. Without a phase the member keeps its initial value.
    if (std::unique_ptr<Phase> p = BuildPhase(scene, phase)) solveState = p->GetTrackerIsSolved(t);
}

int PhChannelTracker::IsActive() const { return scene && object == scene->activeObj; }

void PhChannelTracker::GetName(RString& out) { scene->GetTrackerName(tracker, out); }

int PhChannelTracker::SetName(const char* name) {
    if (name) scene->SetTrackerName(tracker, name);
    return 1;
}

// Builds a short tag from the phase's settings. A tracker linked at distance 0 to one of the same
// object, with lock bit 0x1 set, reads [lx]; without a flag the result is empty, not a bare pair
// of brackets.
void PhChannelTracker::Prefix(RString& out) {
    out = "";
    std::unique_ptr<Phase> ph = BuildPhase(scene, phase);
    if (!ph) return;
    out = "[";
    const TkInt link = ph->GetTrackerLink(tracker);
    if (link >= 0) {
        // The link is checked against the scene's tracker count before its object is asked for. A
        // link out of range or to another object's tracker gives i; within the object, l stands
        // for distance 0 and d for another distance.
        if (link >= scene->TNTracker() || ph->GetTrackerObject(link) != object)
            out += "i";
        else
            out += ph->GetTrackerDist(tracker) == 0 ? "l" : "d";
    }
    const int locks = ph->GetTrackerAxisLock(tracker);
    // The lock bits keep their meaning and only the letters change places, so the tag names the
    // axes as the user sees them.
    const int zUp = AxisSetting(scene) != 0;
    if (locks & 0x1) out += "x";
    if (locks & 0x2) out += zUp ? "z" : "y";
    if (locks & 0x4) out += zUp ? "y" : "z";
    if (ph->GetTrackerWantFar(tracker))
        out += "F";
    else if (ph->GetTrackerGotFar(tracker))
        out += "f";
    if (ph->IsZWT(tracker)) out += "0";
    if (ph->GetTrackerIsPegged(tracker)) out += "p";
    out += "]";
    if (out == "[]") out = "";
}

int PhChannelTracker::DeleteUnderlying() {
    ChannelTracker::DeleteTracker(scene, tracker, IsActive() != 0);
    return 1;
}

// The two results differ in bit 0x2 alone, which is set for trackers of the active object.
int PhChannelTracker::Flags() { return IsActive() ? 0x1000B : 0x10009; }
int PhChannelTracker::GetColor() { return scene->GetTrackerEffColor(tracker); }

// If the tracker belongs to the phase's selection, the whole selection takes the colour, otherwise
// just this one. The selection comes from the phase but the colour is stored in the scene.
void PhChannelTracker::SetColor(int colour) {
    std::unique_ptr<Phase> ph = BuildPhase(scene, phase);
    if (ph && ph->IsSelected(tracker)) {
        const int n = ph->NSelected();
        for (int i = 0; i < n; i++) scene->SetTrackerColor(ph->Selected(i), colour);
    } else {
        scene->SetTrackerColor(tracker, colour);
    }
}

int PhChannelTracker::IsSelected() {
    std::unique_ptr<Phase> ph = BuildPhase(scene, phase);
    return ph && ph->IsSelected(tracker) ? 1 : 0;
}

int PhChannelTracker::IsVisible() { return scene->IsTrackerShown(tracker); }

// Uses the scene's selection, unlike SetColor. A tracker outside it, or on an object that is not
// active, first becomes the sole selection and is then changed alone.
void PhChannelTracker::SetVisible(int on) {
    if (IsActive() && scene->IsSelected(tracker)) {
        // The selection is copied before anything changes, so the second loop does not depend on
        // the scene's list while it alters the trackers.
        Tab<TkInt> sel;
        const int n = scene->NSelected();
        for (int i = 0; i < n; i++) sel.Append(scene->Selected(i));
        for (TkInt t : sel) scene->SetTrackerShown(t, on);
    } else {
        scene->ClearSelection();
        scene->SetSelected(tracker, 1);
        scene->SetTrackerShown(tracker, on);
    }
}

int PhChannelTracker::ScratchInfo(int&, int& nodeClass, int& index, int& sub) {
    nodeClass = kClassTracker;
    index = tracker;
    sub = -1;
    return 1;
}

void PhChannelTracker::ChannelName(int c, RString& out) {
    const char *name, *track;
    int colour, range, primary;
    out = ChannelTracker::Info(c, name, track, colour, range, primary) ? name : "???";
}

void PhChannelTracker::TrackName(int c, RString& out) {
    const char *name, *track;
    int colour, range, primary;
    out = ChannelTracker::Info(c, name, track, colour, range, primary) ? track : "???";
}

// Channels 15 to 17 depend on the cached solve state. Of the rest below 22, only 0 to 4 and 11 are
// present; numbers outside the table also report 1.
int PhChannelTracker::IsChannelPresent(int c) {
    if (c >= 0 && c <= 4) return 1;
    if (c >= 15 && c <= 17) return solveState != 0;
    if (c == 11) return 1;
    return c < 0 || c >= 22 ? 1 : 0;
}

int PhChannelTracker::IsTrackUsed(int c) {
    if (c == 0 || c == 11) return 1;
    // Solve state 2 is the one for which Fetch reads a path of the tracker's own, frame by frame.
    if (c == 15) return solveState == 2;
    return c < 0 || c >= 22 ? 1 : 0;
}

int PhChannelTracker::GetChannelPrimary(int c) {
    const char *name, *track;
    int colour, range, primary;
    return ChannelTracker::Info(c, name, track, colour, range, primary) ? primary : -1;
}

int PhChannelTracker::GetChannelRangeIndex(int c) {
    const char *name, *track;
    int colour, range, primary;
    return ChannelTracker::Info(c, name, track, colour, range, primary) ? range : 0;
}

int PhChannelTracker::GetChannelColorIndex(int c) {
    const char *name, *track;
    int colour, range, primary;
    return ChannelTracker::Info(c, name, track, colour, range, primary) ? colour : 0;
}

int PhChannelTracker::GetChannelOffsetIndex(int c) { return chanOffsetAlloc.Assign(0, 22, c); }

ShInt PhChannelTracker::GetShot() {
    // A negative cache means the shot has not been looked up yet.
    if (shotCache < 0) shotCache = scene->GetObjShot(object);
    return shotCache;
}

int PhChannelTracker::GetTrackEnable(int, int frame) { return scene->GetTrackerEnable(tracker, frame); }

// The order of the tests sets the priority, as several bits may be set: 0x13 gives 31 because 0x10
// is tested first. Further down 0x3 gives 30 and 0x2 alone 33, so the pair has to be tested before
// the single bit. With none of these the result is -1.
int PhChannelTracker::GetCompositeColor(int frame) {
    const int s = scene->GetTrackerOutcome(tracker, frame);
    if (s & 0x10) return 31;
    if (s & 0x20) return 32;
    if (s & 0x4) return 29;
    if ((s & 0x7) == 3) return 30;
    if (s & 0x2) return 33;
    return -1;
}

int PhChannelTracker::Fetch(int first, int last, Tab<ChannelData*>& out) {
    out.ZeroCount();
    std::unique_ptr<Phase> ph = BuildPhase(scene, phase);
    if (!ph) return 0;
    out.SetCount(22);
    for (ChannelData*& d : out) d = nullptr;
    // The shot comes from the node's cache, but its limits are the phase's.
    const ShInt s = GetShot();
    first = std::max(first, ph->GetShotStart(s));
    last = std::min(last, ph->GetShotEnd(s));
    for (int c : {kTkChEnable, kTkChWeight})
        out[c] = Record(this, c, ChannelTracker::ShortId(c), first, last);
    // The state is read again from the fresh phase and picks where the position comes from. The
    // cached solveState decides below whether position records exist at all.
    const int state = ph->GetTrackerIsSolved(tracker);
    Transform toDisplay(1.0);
    if (solveState != 0) {
        for (int c = kTkChX; c <= kTkChZ; c++)
            out[c] = Record(this, c, ChannelTracker::ShortId(c), first, last);
        scene->GetAxes(nullptr, &toDisplay, -1);
    }
    for (int f : Frames(first, last)) {
        // The enable flag is the scene's, while the weight beside it is the phase's.
        out[kTkChEnable]->Put(f, scene->GetTrackerEnable(tracker, f) ? 1 : 0, kMarkValue);
        out[kTkChWeight]->Put(f, ph->GetTrackerWeight(tracker, f), kMarkValue);
        // X, Y and Z are made together, so a missing X means there is no position to write.
        if (!out[kTkChX]) continue;
        Vector p;
        int mark = kMarkNone;
        // In state 2 the position and its mark come from the tracker's own path at that frame;
        // otherwise the point's world position is used. A frame where neither yields a position
        // gets no sample, which leaves a gap.
        if (state == 2) {
            mark = ph->GetTrackerIndividualPath(tracker, f, &p);
        } else if (ph->GetPointWorldPos(tracker, f, p)) {
            mark = kMarkValue;
        }
        if (mark == kMarkNone) continue;
        const Vector shown = p * toDisplay;
        out[kTkChX]->Put(f, shown.x, mark);
        out[kTkChY]->Put(f, shown.y, mark);
        out[kTkChZ]->Put(f, shown.z, mark);
    }
    return Squeeze(out);
}

// ---- PhChannelStereo ----

PhChannelStereo::PhChannelStereo(Gredit* e, int ph, ShInt s) : ChannelNode(e), phase(ph) {
    // A missing scene or shot is carried as -1, and a camera is looked up only for a shot that
    // exists.
    leftShot = scene ? scene->StereoLeftShot(s) : -1;
    rightShot = scene ? scene->StereoRightShot(s) : -1;
    leftCamera = scene && leftShot >= 0 ? scene->GetShotCamera(leftShot) : -1;
    rightCamera = scene && rightShot >= 0 ? scene->GetShotCamera(rightShot) : -1;
}

void PhChannelStereo::GetName(RString& out) { StereoPairName(scene, leftCamera, rightCamera, out); }

int PhChannelStereo::ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) {
    kind = 224;
    nodeClass = kClassShot;
    // The pair's exposure is stored under its left shot.
    index = leftShot;
    sub = -1;
    return 1;
}

ChannelNode* PhChannelStereo::NewChild(int i) {
    // The index 0 to 4 is handed on as the subKind that Fetch branches on.
    if (i < 0 || i >= 5) return nullptr;
    return new PhChannelSubStereo(editor, phase, leftShot, rightShot, leftCamera, rightCamera, i);
}

// ---- PhChannelSubStereo ----

int PhChannelSubStereo::Fetch(int first, int last, Tab<ChannelData*>& out) {
    out.ZeroCount();
    if (subKind < kStLocks || subKind > kStDifferences) return 0;
    std::unique_ptr<Phase> ph = BuildPhase(scene, phase);
    if (!ph) return 0;
    // Records fills out, and its count then bounds the channel loops, so the lock node and the
    // others can have different numbers of channels.
    Records(first, last, out);
    const int n = out.Count();
    for (int f : Frames(first, last)) {
        if (subKind == kStLocks) {
            const int b = ph->GetStereoAxisLock(leftShot, f);
            // Bit c belongs to channel c: a value of 5 puts 1 in channels 0 and 2 and 0 in the
            // rest.
            for (int c = 0; c < n; c++) out[c]->Put(f, (b >> c) & 1, kMarkValue);
            continue;
        }
        double a[6] = {}, v[6] = {};
        // Differences need both arrays, the other kinds at most one, so just what is needed is
        // read. The actuals are asked for by left camera, the values by left shot.
        if (subKind == kStActuals || subKind == kStDifferences) ph->GetShotStereoActuals(leftCamera, f, a);
        if (subKind == kStValues || subKind == kStDifferences)
            for (int c = 0; c < 6; c++) v[c] = ph->GetShotStereoChanValue(c, leftShot, f);
        for (int c = 0; c < n; c++) {
            // Channel 0 is not an angle and keeps its unit; the others go from radians to degrees,
            // so a difference of 0.1 shows as about 5.73. Weights are plotted as they are.
            const double deg = c > 0 ? kDegPerRad : 1.0;
            double x;
            if (subKind == kStWeights)
                x = ph->GetShotStereoChanWeight(c, leftShot, f);
            else if (subKind == kStValues)
                x = v[c] * deg;
            else if (subKind == kStActuals)
                x = a[c] * deg;
            else
                x = (a[c] - v[c]) * deg;
            out[c]->Put(f, x, kMarkValue);
        }
    }
    return Squeeze(out);
}
