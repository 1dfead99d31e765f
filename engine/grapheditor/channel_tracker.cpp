/*
 * Presents one tracker of the scene as a fixed table of graph-editor channels, such as size,
 * search, position, offset, error and world position. The constructor samples which optional
 * channels the tracker has; Fetch turns those into per-frame curves and FetchKeys into key lists.
 * SetValue and DeleteKey write straight to the scene, note the channel in changeMask for most
 * edits and, where the edit affects tracking, rerun the tracker at that frame. Precalculate must
 * load the display transforms before world-position edits, and Postcalculate then recomputes the
 * path once and clears the mask. Setters built on Broadcast act on the whole selection, while
 * SetValue and DeleteKey touch this tracker alone.
 */
#include "engine/grapheditor/channel_tracker.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "engine/grapheditor/channel_offsets.h"
#include "engine/grapheditor/error_data.h"
#include "engine/grapheditor/gredit.h"
#include "engine/grapheditor/tracker_forks.h"
#include "engine/platform/window_misc.h"
#include "engine/scene/camera_projector.h"
#include "engine/scene/key_accessor.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"

namespace {

// One row per channel, indexed by channel number, so row order must match the channel enumeration.
// Channels that share a track name also share a primary: U. Size and V. Size both say "Size" and
// 1. A primary of -1 means the channel stands alone.
struct ChannelInfo {
    const char* shortId;
    const char* name;
    const char* track;
    int colour;
    int range;
    int primary;
};

// Channel 17 has an identifier of its own: a record is found by it unambiguously.
constexpr ChannelInfo kInfo[kTkChannels] = {
    {"trkena", "Enable", "Enable", 123, 0, -1},
    {"trkusize", "U. Size", "Size", 302, 36, 1},
    {"trkvsize", "V. Size", "Size", 303, 36, 1},
    {"trkusrch", "U. Search", "Search", 300, 35, 3},
    {"trkvsrch", "V. Search", "Search", 301, 35, 3},
    {"trkuvel", "U. Vel", "U. Vel", 124, 2, -1},
    {"trkvvel", "V. Vel", "V. Vel", 125, 2, -1},
    {"trkfom", "FOM", "FOM", 126, 3, -1},
    {"trkupos", "U. Pos", "Image Pos", 127, 1, 8},
    {"trkvpos", "V. Pos", "Image Pos", 128, 1, 8},
    {"trkerr", "Error", "Error", 129, 4, -1},
    {"trkwei", "Weight", "Weight", 209, 3, -1},
    {"trkenoff", "Is Offset", "Is Offset", 299, 0, -1},
    {"trkuoff", "U. Offset", "Offset", 214, 32, 13},
    {"trkvoff", "V. Offset", "Offset", 215, 32, 13},
    {"trkxpos", "X", "World Pos", 130, 5, 15},
    {"trkypos", "Y", "World Pos", 131, 5, 15},
    {"trkzpos", "Z", "World Pos", 132, 5, 15},
    {"trkr", "Red Illum", "Red Illum", 333, 17, -1},
    {"trkg", "Green Illum", "Green Illum", 334, 17, -1},
    {"trkb", "Blue Illum", "Blue Illum", 335, 17, -1},
    {"handanim", "Hand Animated", "Hand Animated", 343, 0, -1},
};

// Guards lookups in kInfo that take a channel number from a caller, since an index outside the
// table would read past it.
bool Known(int ch) { return ch >= 0 && ch < kTkChannels; }

constexpr int kVkShift = 0x10;
// Bounds the loop in Exactify, because successive predictions need not settle.
constexpr int kExactifyRepeats = 50;
constexpr double kExactifyStill = 1e-6;  // image units

double Component(const Vector& v, int i) { return i == 0 ? v.x : i == 1 ? v.y : v.z; }
// The conditional yields a reference to the chosen member, so the assignment changes v itself. An
// index other than 0 or 1 selects z.
void SetComponent(Vector& v, int i, double x) { (i == 0 ? v.x : i == 1 ? v.y : v.z) = x; }

}  // namespace

const char* ChannelTracker::ShortId(int channel) { return Known(channel) ? kInfo[channel].shortId : ""; }

// Returns 0 for an unknown channel and leaves the output arguments untouched, so a caller must
// test the result before using them.
int ChannelTracker::Info(int c, const char*& name, const char*& track, int& colour, int& range,
                         int& primary) {
    if (!Known(c)) return 0;
    name = kInfo[c].name;
    track = kInfo[c].track;
    colour = kInfo[c].colour;
    range = kInfo[c].range;
    primary = kInfo[c].primary;
    return 1;
}

// The presence flags are sampled here once. Fetch and FetchKeys allocate and fill by the same
// flags, so these must not change halfway through a fetch.
ChannelTracker::ChannelTracker(Gredit* e, TkInt t, Pint o) : ChannelNode(e), tracker(t), object(o) {
    if (!scene) return;
    solveState = scene->GetTrackerIsSolved(t);
    // State 2 has a world position on any object; state 1 has one only when the object is not a
    // camera.
    hasWorldPos = solveState == 2 || (solveState == 1 && !scene->GetObjIsCamera(o));
    hasOffset = scene->TrackerOffsetPresent(t) ? 1 : 0;
    // A constant weight matters only if it differs from 1.0: a fixed 0.5 shows the channel, a
    // fixed 1.0 hides it.
    showWeight = (scene->IsTrackerWeightAnimated(t) || scene->GetTrackerWeight(t, 0) != 1.0) ? 1 : 0;
    sizeAnimated = scene->TrackerSizeAnimated(t) ? 1 : 0;
    searchAnimated = scene->TrackerSearchAnimated(t) ? 1 : 0;
    illuminated = scene->IsTrackerIlluminated(t) ? 1 : 0;
}

int ChannelTracker::IsActive() const { return scene && object == scene->activeObj; }

void ChannelTracker::GetName(RString& out) { scene->GetTrackerName(tracker, out); }

// A null name changes nothing, yet the call still reports 1.
int ChannelTracker::SetName(const char* name) {
    if (name) scene->SetTrackerName(tracker, name);
    return 1;
}

// Builds a bracketed tag with one character per property. A 3D planar tracker linked within its
// own object at zero distance and locked on x gives "[3lx]"; with no property set the result is an
// empty string, not "[]".
void ChannelTracker::Prefix(RString& out) {
    out = "[";
    if (scene->IsPlanar(tracker)) out += scene->IsPlanar3D(tracker) ? "3" : "2";
    TkInt link = scene->GetTrackerLink(tracker);
    if (link >= 0) {
        // The link is compared with the tracker count before its object is looked up; an index
        // past the end falls through to the "d" or "l" case.
        if (link < scene->TNTracker() && scene->GetTrackerObject(link) != object)
            out += "i";
        else
            out += scene->GetTrackerDist(tracker) != 0 ? "d" : "l";
    }
    const int locks = scene->GetTrackerAxisLock(tracker);
    // With a nonzero axis setting the letters for lock bits 0x2 and 0x4 trade places, so locks 0x6
    // read "zy" instead of "yz".
    const int zUp = scene->GetAxes(nullptr, nullptr, -1) != 0;
    if (locks & 0x1) out += "x";
    if (locks & 0x2) out += zUp ? "z" : "y";
    if (locks & 0x4) out += zUp ? "y" : "z";
    if (scene->GetTrackerWantFar(tracker))
        out += "F";
    else if (scene->GetTrackerGotFar(tracker))
        out += "f";
    if (scene->IsZWT(tracker)) out += "0";
    if (scene->GetTrackerIsPegged(tracker)) out += "p";
    out += "]";
    if (out == "[]") out = "";
}

// Deleting a tracker that belongs to the active selection deletes the whole selection. Otherwise a
// one-entry list names the tracker, so the current selection is not what gets deleted.
void ChannelTracker::DeleteTracker(CvxI* scene, TkInt t, bool active) {
    if (active && scene->IsSelected(t)) {
        scene->DeleteSelectedTrackers(nullptr);
    } else {
        Tab<int> one;
        one.Append(t);
        scene->DeleteSelectedTrackers(&one);
    }
}

int ChannelTracker::DeleteUnderlying() {
    DeleteTracker(scene, tracker, IsActive() != 0);
    return 1;
}

int ChannelTracker::Flags() { return 0x1005D | (IsActive() ? 0x2 : 0); }
int ChannelTracker::GetColor() { return scene->GetTrackerEffColor(tracker); }

// Applies an edit to every selected tracker when this one is active and selected. Otherwise it
// makes this tracker the sole selection and edits only it, so a setter can change the selection as
// a side effect.
template <class F>
void ChannelTracker::Broadcast(F apply) {
    if (IsActive() && scene->IsSelected(tracker)) {
        Tab<TkInt> sel;
        int n = scene->NSelected();
        // The selection is copied before any edit runs, so an edit that alters the selection
        // cannot upset the iteration.
        for (int i = 0; i < n; i++) sel.Append(scene->Selected(i));
        for (TkInt t : sel) apply(t);
    } else {
        scene->ClearSelection();
        scene->SetSelected(tracker, 1);
        apply(tracker);
    }
}

void ChannelTracker::SetColor(int colour) {
    Broadcast([&](TkInt t) { scene->SetTrackerColor(t, colour); });
}

int ChannelTracker::IsSelected() { return IsActive() ? scene->IsSelected(tracker) : 0; }

// Without extend the old selection goes first, so on = 0 with extend = 0 leaves nothing selected.
// A tracker outside the active object is ignored.
void ChannelTracker::SetSelected(int on, int extend) {
    if (!IsActive()) return;
    if (!extend) scene->ClearSelection();
    scene->SetSelected(tracker, on);
}

int ChannelTracker::IsEnabled(int frame) {
    return InRange(frame) ? scene->GetTrackerEnable(tracker, frame) : 0;
}

void ChannelTracker::SetEnable(int frame, int on) {
    // Checked before Broadcast, so a rejected frame leaves the selection alone as well as the
    // enable track.
    if (!InRange(frame)) return;
    Broadcast([&](TkInt t) { scene->SetTrackerEnable(t, frame, on); });
}

int ChannelTracker::IsVisible() { return scene->IsTrackerShown(tracker); }
void ChannelTracker::SetVisible(int on) {
    Broadcast([&](TkInt t) { scene->SetTrackerShown(t, on); });
}
int ChannelTracker::IsLocked() { return scene->GetTrackerDone(tracker); }
void ChannelTracker::SetLocked(int on) {
    Broadcast([&](TkInt t) { scene->SetTrackerDoneFancily(t, on); });
}

int ChannelTracker::PredictUV(int frame, PoinT& out) { return scene->GetPointPredUV(tracker, frame, out); }

// Keys the tracker at its predicted image position and retracks that frame. exactifyPasses counts
// the predictions tried: 0 if the frame is out of range or the tracker is done, 1 for an ordinary
// tracker, and at most 51 for a zero-weighted one (the first plus 50 repeats).
void ChannelTracker::Exactify(int frame) {
    exactifyPasses = 0;
    if (!InRange(frame) || scene->GetTrackerDone(tracker)) return;
    PoinT p;
    exactifyPasses++;
    if (!PredictUV(frame, p)) return;
    // On at this frame only: the rest of the enable track is not Exactify's.
    if (!scene->GetTrackerEnable(tracker, frame)) scene->SetTrackerEnable1F(tracker, frame, 1);
    // The key must be in place before the rerun, which for a zero-weighted tracker feeds the next
    // prediction.
    scene->SetTrackerKey(tracker, frame, p, 0);
    Retrack(frame);
    // A zero-weighted tracker's point follows its track: predict again until
    // the prediction stands still, a bounded number of times.
    if (!scene->IsZWT(tracker)) return;
    for (int k = 0; k < kExactifyRepeats; k++) {
        PoinT q;
        exactifyPasses++;
        if (!PredictUV(frame, q)) return;
        // Compares with the position last keyed. When the move is below the threshold, that key
        // stays and the new prediction is dropped without another rerun.
        if (std::hypot(q.x - p.x, q.y - p.y) < kExactifyStill) return;
        p = q;
        scene->SetTrackerKey(tracker, frame, p, 0);
        Retrack(frame);
    }
}

int ChannelTracker::ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) {
    kind = 255;
    nodeClass = kClassTracker;
    index = tracker;
    sub = -1;
    return 1;
}

// Children in the order crosshair, corners, pose; the ones that do not
// exist are left out.
static int SubKinds(CvxI* scene, TkInt t, int kinds[3]) {
    // NChild and NewChild both rely on this list, which keeps child indices consistent. A 3D
    // planar tracker with an animated crosshair gives 130, 128, 129 and a count of 3; entries past
    // the count stay unset.
    int n = 0;
    if (scene->IsTrackerCrosshairAnimated(0, t) || scene->IsTrackerCrosshairAnimated(1, t)) kinds[n++] = 130;
    if (scene->IsPlanar(t)) kinds[n++] = 128;
    // The motion-type bit alone does not make a pose: only a planar tracker has one.
    if (scene->IsPlanar(t) && scene->IsPlanar3D(t)) kinds[n++] = 129;
    return n;
}

int ChannelTracker::NChild() {
    int kinds[3];
    return scene ? SubKinds(scene, tracker, kinds) : 0;
}

// The index counts only the children that exist: for a planar tracker without an animated
// crosshair, index 0 is the corner node. An index out of range gives null, and each successful
// call allocates a new node.
ChannelNode* ChannelTracker::NewChild(int i) {
    int kinds[3];
    const int n = scene ? SubKinds(scene, tracker, kinds) : 0;
    if (i < 0 || i >= n) return nullptr;
    switch (kinds[i]) {
        case 130:
            return new ChannelCrosshair(editor, tracker);
        case 128:
            return new ChannelCorner(editor, tracker);
        default:
            return new ChannelPose(editor, tracker);
    }
}

// Asks each child for its own kind through ScratchInfo and returns the first match, or null. The
// locals are preset so that they hold defined values before the call.
ChannelNode* ChannelTracker::ChildFromSubChan(int kind) {
    int n = NChild();
    for (int i = 0; i < n; i++) {
        ChannelNode* c = Child(i);
        int k = 255, cls = -1, idx = -1, sub = -1;
        if (c && c->ScratchInfo(k, cls, idx, sub) && k == kind) return c;
    }
    return nullptr;
}

void ChannelTracker::ChannelName(int channel, RString& out) {
    out = Known(channel) ? kInfo[channel].name : "???";
}
void ChannelTracker::TrackName(int channel, RString& out) {
    out = Known(channel) ? kInfo[channel].track : "???";
}

// Decides which entries Fetch allocates. The conditions under which Fetch writes to a channel must
// stay at least as strict as these, or it would write through a null pointer. Channels not listed,
// even unknown ones, count as present.
int ChannelTracker::IsChannelPresent(int ch) {
    switch (ch) {
        case kTkChUSize:
        case kTkChVSize:
            return sizeAnimated;
        case kTkChUSearch:
        case kTkChVSearch:
            return searchAnimated;
        case kTkChError:
            return solveState != 0;
        case kTkChWeight:
            return showWeight;
        case kTkChOffsetOn:
        case kTkChUOffset:
        case kTkChVOffset:
            return hasOffset;
        case kTkChX:
        case kTkChY:
        case kTkChZ:
            return hasWorldPos;
        case kTkChRed:
        case kTkChGreen:
        case kTkChBlue:
            return illuminated;
        default:
            return 1;
    }
}

// Within a group that shares keys, only the first channel answers for the track: U. Size can be
// used while V. Size falls to the default and gives 0. The yes cases match the lists FetchKeys
// creates, so X needs state 2 here, not merely a world position.
int ChannelTracker::IsTrackUsed(int ch) {
    switch (ch) {
        case kTkChEnable:
        case kTkChUPos:
        case kTkChHandAnim:
            return 1;
        case kTkChUSize:
            return sizeAnimated;
        case kTkChUSearch:
            return searchAnimated;
        case kTkChWeight:
            return showWeight;
        case kTkChOffsetOn:
        case kTkChUOffset:
            return hasOffset;
        case kTkChX:
            return solveState == 2;
        case kTkChRed:
        case kTkChGreen:
        case kTkChBlue:
            return illuminated;
        default:
            return Known(ch) ? 0 : 1;
    }
}

int ChannelTracker::GetChannelPrimary(int ch) { return Known(ch) ? kInfo[ch].primary : -1; }
int ChannelTracker::GetChannelRangeIndex(int ch) { return Known(ch) ? kInfo[ch].range : 0; }
int ChannelTracker::GetChannelColorIndex(int ch) { return Known(ch) ? kInfo[ch].colour : 0; }
int ChannelTracker::GetChannelOffsetIndex(int ch) { return chanOffsetAlloc.Assign(0, kTkChannels, ch); }

// A negative shot means it has not been found yet. The first valid answer is cached; a negative
// one is looked up again on the next call.
ShInt ChannelTracker::GetShot() {
    if (shot < 0 && scene) shot = scene->GetObjShot(object);
    return shot;
}

// Loads the two transforms that SetValue uses to edit X, Y and Z. Fetch obtains its own copy and
// does not depend on this call.
void ChannelTracker::Precalculate() { scene->GetAxes(&fromDisplay, &toDisplay, -1); }

void ChannelTracker::Postcalculate() {
    // Mask 0x38000 is bits 15 to 17, the X, Y and Z channels. Testing it here lets a batch of key
    // edits share one path recomputation.
    if (changeMask & 0x38000) scene->CalcTrackerIndividualPath(tracker);
    changeMask = 0;
}

int ChannelTracker::GetTrackEnable(int, int frame) { return scene->GetTrackerEnable(tracker, frame); }

// The order of tests sets the priority, since several bits can be set together. With the higher
// bits clear, a status of 3 gives 30, 2 gives 33 and 1 gives -1.
int ChannelTracker::GetCompositeColor(int frame) {
    int s = scene->GetTrackerOutcome(tracker, frame);
    if (s & 0x10) return 31;
    if (s & 0x20) return 32;
    if (s & 0x4) return 29;
    if ((s & 0x7) == 3) return 30;
    if (s & 0x2) return 33;
    return -1;
}

// Zero unless the tracker is golden; then the sign gives the tracking direction, -1 for backward.
int ChannelTracker::KeyDirection() {
    if (!scene->TrackerIsGolden(tracker)) return 0;
    return scene->GetTrackerBackward(tracker) ? -1 : 1;
}

int ChannelTracker::GlitchMap(int channel, ChannelNode*& node, int& mapped) {
    node = this;
    // Velocity is computed from differences of position, so a glitch in it is traced to the
    // position channel of the same axis.
    mapped = channel == kTkChUVel ? kTkChUPos : channel == kTkChVVel ? kTkChVPos : channel;
    return 1;
}

// With Shift held the tracker is split at the frame; otherwise the glitch is repaired in place.
// Both paths accept channels from U. Vel to Error and return 0 for the rest.
int ChannelTracker::RepairGlitch(int channel, int frame) {
    // The high bit of GetAsyncKeyState tells that the key is down now; the low bits are not
    // relevant here.
    if (GetAsyncKeyState(kVkShift) & 0x8000) {
        if (channel < kTkChUVel || channel > kTkChError) return 0;
        const int locked = scene->GetTrackerDone(tracker);
        // The done state is lifted for the split and put back afterwards, on the new tracker too
        // if a non-negative index came back.
        if (locked) scene->SetTrackerDone(tracker, 0);
        TkInt other = scene->SplitTracker(tracker, frame);
        if (locked) {
            scene->SetTrackerDone(tracker, 1);
            if (other >= 0) scene->SetTrackerDone(other, 1);
        }
        return 1;
    }
    if (channel >= kTkChFom && channel <= kTkChError) {
        scene->Repair(tracker, frame, 1);
        return 1;
    }
    if (channel == kTkChUVel || channel == kTkChVVel) {
        scene->RepairVel(tracker, frame, channel == kTkChUVel ? 0 : 1, 1);
        return 1;
    }
    return 0;
}

void ChannelTracker::Retrack(int frame) { scene->RunTracker(tracker, frame, nullptr, nullptr, 0); }

// Overwrites the stored result with zeros. With TrackValid clear, Fetch draws a gap at this frame
// until a rerun stores a new result.
void ChannelTracker::ClearResult(int frame) {
    scene->SetTrackerHistory(tracker, frame, 0, PoinT(0, 0), 0, 1);
}

// Maps a channel to the key attribute it edits. U and V share one two-component attribute, so a
// key type set through U also applies to V, whereas each illumination colour has an attribute of
// its own. On 0 the outputs are unset and must not be read.
int ChannelTracker::KeyChannel(int ch, int& attr, int& components) const {
    switch (ch) {
        case kTkChUSize:
        case kTkChVSize:
            attr = kTkPattern, components = 2;
            return 1;
        case kTkChUSearch:
        case kTkChVSearch:
            attr = kTkSearch, components = 2;
            return 1;
        case kTkChUOffset:
        case kTkChVOffset:
            attr = kTkOffset, components = 2;
            return 1;
        case kTkChRed:
        case kTkChGreen:
        case kTkChBlue:
            attr = kTkIllumination + ch - kTkChRed, components = 1;
            return 1;
        default:
            return 0;
    }
}

// Returns -1 for an out-of-range frame, a channel without typed keys, or a frame that has no key.
int ChannelTracker::GetKeyType(int ch, int frame) {
    int attr, n;
    if (!InRange(frame) || !KeyChannel(ch, attr, n)) return -1;
    KeyAccessor keys(n, scene, kClassTracker, tracker, attr);
    int k = keys.KeyIdx(frame);
    return k < 0 ? -1 : keys.GetKeyType(k);
}

// Changes an existing key only; without one at the frame it does nothing rather than create it.
void ChannelTracker::SetKeyType(int ch, int frame, int type) {
    int attr, n;
    if (!InRange(frame) || !KeyChannel(ch, attr, n)) return;
    KeyAccessor keys(n, scene, kClassTracker, tracker, attr);
    int k = keys.KeyIdx(frame);
    if (k >= 0) keys.SetKeyType(k, type);
}

// Writes one channel at one frame. Paired channels read the current pair, replace one component
// and write both back, so the partner keeps its value. Cases that break fall through to the shared
// mask update and rerun; cases that return skip the rerun.
void ChannelTracker::SetValue(int ch, int frame, double value) {
    if (!Known(ch) || !InRange(frame)) return;
    const bool onOff = ch == kTkChEnable || ch == kTkChOffsetOn || ch == kTkChHandAnim;
    // On/off channels may pass because they only compare with 0.5: NaN turns the channel off and
    // positive infinity turns it on, so neither is stored.
    if (!onOff && !std::isfinite(value)) return;  // no NaN or infinity into keys and paths
    const TkInt t = tracker;
    switch (ch) {
        case kTkChEnable:
            scene->SetTrackerEnable(t, frame, value >= 0.5);
            // Drops the stored result at this frame, and no rerun follows to replace it.
            ClearResult(frame);
            changeMask |= 0x1;
            return;
        case kTkChUSize:
        case kTkChVSize: {
            PoinT s = scene->GetTrackerSizeUV(t, frame);
            (ch == kTkChUSize ? s.x : s.y) = value;
            scene->SetTrackerSizeUV(t, frame, s);
            break;
        }
        case kTkChUSearch:
        case kTkChVSearch: {
            PoinT s = scene->GetTrackerSearch(t, frame);
            (ch == kTkChUSearch ? s.x : s.y) = value;
            scene->SetTrackerSearch(t, frame, s);
            break;
        }
        case kTkChUPos:
        case kTkChVPos: {
            PoinT p;
            double fom = 0;
            // Finds the coordinate that is not being edited: from an existing key, else from a
            // valid tracked result, else from SearchPos. Setting U to 0.2 over a key at (0.1, 0.3)
            // therefore keys (0.2, 0.3).
            if (scene->GetTrackerKey(t, frame, p, 0) < 0 &&
                !(scene->GetTrackerHistory(t, frame, p, fom, 0) & TrackValid))
                scene->SearchPos(t, frame, p);
            (ch == kTkChUPos ? p.x : p.y) = value;
            scene->SetTrackerKey(t, frame, p, 0);
            break;
        }
        case kTkChWeight:
            scene->SetTrackerWeight(t, frame, value);
            changeMask |= 0x800;
            return;
        case kTkChOffsetOn:
            scene->SetTrackerOffsetActive(t, frame, value >= 0.5);
            break;
        case kTkChUOffset:
        case kTkChVOffset: {
            PoinT o = scene->GetTrackerOffset(t, frame);
            (ch == kTkChUOffset ? o.x : o.y) = value;
            scene->SetTrackerOffset(t, frame, o);
            break;
        }
        case kTkChX:
        case kTkChY:
        case kTkChZ: {
            // Only state 2 has an individually editable path; elsewhere X, Y and Z are read-only.
            if (solveState != 2) return;
            Vector p(0, 0, 0);
            scene->GetTrackerIndividualPath(t, frame, &p);
            // The edit is made in display axes and converted back, because a displayed axis need
            // not be the stored component of the same name. The final argument 2 marks the point
            // as a key, the value FetchKeys looks for.
            Vector d = p * toDisplay;
            SetComponent(d, ch - kTkChX, value);
            scene->SetTrackerIndividualPath(t, frame, d * fromDisplay, 2);
            changeMask |= 1u << ch;
            return;
        }
        case kTkChRed:
        case kTkChGreen:
        case kTkChBlue: {
            KeyAccessor keys(1, scene, kClassTracker, t, kTkIllumination + ch - kTkChRed);
            keys.SetKeyDbl(frame, value);
            return;
        }
        case kTkChHandAnim:
            scene->SetTrackerHandAnim(t, frame, value >= 0.5);
            break;
        default:  // derived channels: velocity, figure of merit, error
            return;
    }
    // Each channel's bit is its own number, which is also what 0x1000 (bit 12) and 0x200000 (bit
    // 21) amount to in the table's order.
    changeMask |= ch == kTkChOffsetOn ? 0x1000u : ch == kTkChHandAnim ? 0x200000u : 1u << ch;
    Retrack(frame);
}

// Removes the key behind a channel, so deleting through one channel of a pair removes the key of
// both. The split between cases that rerun the tracker and cases that return mirrors SetValue for
// most channels.
void ChannelTracker::DeleteKey(int ch, int frame) {
    if (!Known(ch) || !InRange(frame)) return;
    const TkInt t = tracker;
    switch (ch) {
        case kTkChEnable:
            scene->DeleteTrackerEnableKey(t, frame, 0);
            ClearResult(frame);
            changeMask |= 0x1;
            return;
        case kTkChUSize:
        case kTkChVSize:
            scene->DeleteTrackerSizeKey(t, frame, 0);
            break;
        case kTkChUSearch:
        case kTkChVSearch:
            scene->DeleteTrackerSearchKey(t, frame, 0);
            break;
        case kTkChUVel:
        case kTkChVVel:
        case kTkChUPos:
        case kTkChVPos: {
            // Velocity has no keys of its own, so these channels delete the position key. The bit
            // is recorded even if no key is found.
            changeMask |= 1u << ch;
            int k = scene->TrackerKeyIdx(t, frame, nullptr);
            if (k < 0) return;
            scene->DeleteTrackerKey(t, k);
            // Cleared before the rerun, so the result of the deleted key cannot linger if tracking
            // stores nothing new.
            ClearResult(frame);
            Retrack(frame);
            return;
        }
        case kTkChWeight:
            scene->DeleteTrackerWeightKey(t, frame, 0);
            changeMask |= 0x800;
            return;
        case kTkChOffsetOn:
            scene->DeleteTrackerOffsetActiveKey(t, frame, 0);
            break;
        case kTkChUOffset:
        case kTkChVOffset:
            scene->DeleteTrackerOffsetKey(t, frame, 0);
            break;
        case kTkChX:
        case kTkChY:
        case kTkChZ:
            if (solveState == 2) {
                // The same position is written back with mark 0 instead of 2, which turns the key
                // into an ordinary point. Postcalculate then recomputes the path without it. The
                // key belongs to all three axes, so deleting Y also removes X and Z.
                Vector p(0, 0, 0);
                scene->GetTrackerIndividualPath(t, frame, &p);
                scene->SetTrackerIndividualPath(t, frame, p, 0);
            }
            changeMask |= 1u << ch;
            return;
        case kTkChRed:
        case kTkChGreen:
        case kTkChBlue: {
            KeyAccessor keys(1, scene, kClassTracker, t, kTkIllumination + ch - kTkChRed);
            keys.DeleteKeys(frame, 0, 0);
            changeMask |= 1u << ch;
            return;
        }
        case kTkChHandAnim:
            scene->DeleteTrackerHandAnimKey(t, frame, 0);
            break;
        default:  // figure of merit and error have no keys
            return;
    }
    changeMask |= ch == kTkChOffsetOn ? 0x1000u : ch == kTkChHandAnim ? 0x200000u : 1u << ch;
    Retrack(frame);
}

// Allocates curves for the present channels, clips the range to the shot and fills them frame by
// frame. While filling, out is indexed by channel number with null for absent channels; on return
// it is packed and its index no longer tells the channel.
int ChannelTracker::Fetch(int first, int last, Tab<ChannelData*>& out) {
    out.SetCount(kTkChannels);
    for (ChannelData*& d : out) d = nullptr;
    ShInt s = GetShot();
    first = std::max(first, scene->GetShotStart(s));
    last = std::min(last, scene->GetShotEnd(s));
    for (int ch = 0; ch < kTkChannels; ch++) {
        if (!IsChannelPresent(ch)) continue;
        ChannelData* d = new ChannelData(itemId, ch, kInfo[ch].shortId);
        d->SetColor(ChannelColor(ch));
        d->SetFrame(first, last);
        out[ch] = d;
    }
    ErrorShot es;
    es.width = scene->GetWidth(s);
    es.height = scene->GetHeight(s);
    es.aspect = scene->GetShotAspect(s);
    es.isVR = scene->GetShotPreVRMode(s) & 1;
    Transform toAxes(1.0);
    scene->GetAxes(nullptr, &toAxes, -1);

    // The error: always for a short span, else only when the view draws it.
    bool perFrameError = false;
    // Requiring a solve also ensures the error entry exists. Frames 5 to 13 are 9 frames and
    // always get an error curve; 5 to 14 are 10 and get one only if it is drawn. The editor's
    // cache serves an active tracker, and the loop below computes the rest.
    if (solveState && last >= first) {
        const int view = editor ? editor->CurrentView() : 0;
        const bool wanted = last - first + 1 < 10 || IsChannelDrawn(view, kTkChError);
        if (wanted && IsActive() && editor && editor->GetTkErrorCache())
            editor->GetTkErrorCache()->SetData(tracker, first, last, out[kTkChError]);
        else if (wanted)
            perFrameError = true;
    }

    // Velocity needs two consecutive valid frames, so the first fetched frame has none. If frame
    // 11 is invalid between valid 10 and 12, the next velocity appears at 13.
    PoinT prev;
    bool prevValid = false;
    for (int f : Frames(first, last)) {
        int offsetOn = 0;
        PoinT offset;
        if (hasOffset) {
            offsetOn = scene->GetTrackerOffsetActive(tracker, f);
            offset = scene->GetTrackerOffset(tracker, f);
            out[kTkChOffsetOn]->Put(
                f, offsetOn, scene->TrackerOffsetActiveKeyIdx(tracker, f) >= 0 ? kMarkKey : kMarkValue);
            const int keyed = scene->TrackerOffsetKeyIdx(tracker, f) >= 0 ? kMarkKey : kMarkValue;
            out[kTkChUOffset]->Put(f, offset.x, keyed);
            out[kTkChVOffset]->Put(f, offset.y, keyed);
        }
        PoinT p;
        double fom = 0;
        const int status = scene->GetTrackerHistory(tracker, f, p, fom, 1);
        const bool valid = (status & TrackValid) != 0;
        // Added before the difference is taken, so a jump in offset shows up as velocity: a still
        // track whose U offset rises by 0.02 reads 0.02 at that frame.
        if (valid && offsetOn) p += offset;
        if (valid && prevValid) {
            out[kTkChUVel]->Put(f, p.x - prev.x, kMarkValue);
            out[kTkChVVel]->Put(f, p.y - prev.y, kMarkValue);
        }
        if (valid) {
            out[kTkChFom]->Put(f, fom, kMarkValue);
            const int mark = (status & TrackKeyed) ? kMarkKey : kMarkValue;
            out[kTkChUPos]->Put(f, p.x, mark);
            out[kTkChVPos]->Put(f, p.y, mark);
        }
        prev = p;
        prevValid = valid;

        if (!solveState) continue;
        Vector x;
        int have = 0;
        // The return value serves both as the test for a position and as the mark on the curve, so
        // path keys show as keys.
        if (scene->GetTrackerIsIndividual(tracker)) {
            have = scene->GetTrackerIndividualPath(tracker, f, &x);
        } else if (hasWorldPos) {
            have = scene->GetPointWorldPos(tracker, f, x);
        }
        // An individual path can return a point while the world channels are absent; without the
        // hasWorldPos test that would write through null.
        if (hasWorldPos && have) {
            Vector d = x * toAxes;
            for (int i = 0; i < 3; i++) out[kTkChX + i]->Put(f, Component(d, i), have);
        }
        if (perFrameError && valid) {
            // Through the tracker's own object: another camera's tracker is
            // measured in its own shot.
            Map3DUV projection(scene);
            projection.SetOverall(Transform(1.0), f, object);
            double e;
            if (TrackerFrameError(scene, projection, tracker, f, es, e))
                out[kTkChError]->Put(f, e, kMarkValue);
        }
    }

    // A loop of its own, because the one above skips the rest of its body when there is no solve,
    // and these channels must be filled whether or not the tracker is solved or valid.
    for (int f : Frames(first, last)) {
        out[kTkChEnable]->Put(f, scene->GetTrackerEnable(tracker, f),
                              scene->HasTrackerEnableKey(tracker, f) ? kMarkKey : kMarkValue);
        out[kTkChHandAnim]->Put(f, scene->GetTrackerHandAnim(tracker, f),
                                scene->TrackerHandAnimKeyIdx(tracker, f) >= 0 ? kMarkKey : kMarkValue);
        if (sizeAnimated) {
            PoinT z = scene->GetTrackerSizeUV(tracker, f);
            const int m = scene->TrackerSizeKeyIdx(tracker, f) >= 0 ? kMarkKey : kMarkValue;
            out[kTkChUSize]->Put(f, z.x, m);
            out[kTkChVSize]->Put(f, z.y, m);
        }
        if (searchAnimated) {
            PoinT z = scene->GetTrackerSearch(tracker, f);
            const int m = scene->TrackerSearchKeyIdx(tracker, f) >= 0 ? kMarkKey : kMarkValue;
            out[kTkChUSearch]->Put(f, z.x, m);
            out[kTkChVSearch]->Put(f, z.y, m);
        }
        if (showWeight)
            out[kTkChWeight]->Put(f, scene->GetTrackerWeight(tracker, f),
                                  scene->TrackerWeightKeyIdx(tracker, f) >= 0 ? kMarkKey : kMarkValue);
    }
    if (illuminated) {
        for (int i = 0; i < 3; i++) {
            KeyAccessor keys(1, scene, kClassTracker, tracker, kTkIllumination + i);
            for (int f : Frames(first, last))
                out[kTkChRed + i]->Put(f, keys.GetDbl(f), keys.KeyIdx(f) >= 0 ? kMarkKey : kMarkValue);
        }
    }

    // Packs in place. The write index never passes the read index, so no entry is overwritten
    // before it has been moved: with channels 1 to 4 absent, channel 5 lands at index 1.
    int n = 0;
    for (int ch = 0; ch < kTkChannels; ch++)
        if (out[ch]) out[n++] = out[ch];
    out.SetCount(n);
    return n;
}

// Collects key frames, one list per key group, held by the group's first channel. Unlike Fetch,
// out stays indexed by channel number, with null where there is no list, and the return value is
// the full table size.
int ChannelTracker::FetchKeys(int first, int last, Tab<ChannelKeyList*>& out) {
    out.SetCount(kTkChannels);
    for (ChannelKeyList*& l : out) l = nullptr;
    ShInt s = GetShot();
    first = std::max(first, scene->GetShotStart(s));
    last = std::min(last, scene->GetShotEnd(s));
    auto make = [&](int ch, bool when) {
        if (when) out[ch] = new ChannelKeyList(ch);
    };
    make(kTkChEnable, true);
    make(kTkChUPos, true);
    make(kTkChHandAnim, true);
    make(kTkChWeight, showWeight);
    make(kTkChOffsetOn, hasOffset);
    make(kTkChUOffset, hasOffset);
    make(kTkChUSize, sizeAnimated);
    make(kTkChUSearch, searchAnimated);
    make(kTkChX, solveState == 2);
    for (int i = 0; i < 3; i++) make(kTkChRed + i, illuminated);
    // An empty range returns the lists empty. It must stop here, because the frame loop below ends
    // only on reaching last and would run past it.
    if (last < first) return kTkChannels;

    // The on spans come as [start, end] pairs, both ends enabled.
    Tab<int> spans;
    // The test avoids signed overflow when last is INT_MAX.
    scene->GetTrackerNeutralList(tracker, first, last < INT_MAX ? last + 1 : last, spans);
    const int nKeys = scene->NTrackerKey(tracker);
    for (int k = 0; k < nKeys; k++) {
        const int f = scene->GetTrackerKeyFrame(tracker, k);
        // A position key is listed only inside the range and inside an on span. With spans 10 to
        // 20 and 30 to 40, a key at 20 is kept and one at 25 is not; the break below keeps
        // touching spans from listing a key twice.
        if (f < first || f > last) continue;
        for (int p = 0; p + 1 < spans.Count(); p += 2)
            if (f >= spans[p] && f <= spans[p + 1]) {
                out[kTkChUPos]->frames.Append(f);
                break;
            }
    }
    KeyAccessor illum[3];
    if (illuminated)
        for (int i = 0; i < 3; i++) illum[i].Build(1, scene, kClassTracker, tracker, kTkIllumination + i);
    // The exit test sits at the bottom, before the increment, so a range ending at INT_MAX does
    // not overflow f.
    for (int f = first;; f++) {
        if (scene->HasTrackerEnableKey(tracker, f)) out[kTkChEnable]->frames.Append(f);
        if (scene->TrackerHandAnimKeyIdx(tracker, f) >= 0) out[kTkChHandAnim]->frames.Append(f);
        if (showWeight && scene->TrackerWeightKeyIdx(tracker, f) >= 0) out[kTkChWeight]->frames.Append(f);
        if (hasOffset && scene->TrackerOffsetActiveKeyIdx(tracker, f) >= 0)
            out[kTkChOffsetOn]->frames.Append(f);
        if (hasOffset && scene->TrackerOffsetKeyIdx(tracker, f) >= 0) out[kTkChUOffset]->frames.Append(f);
        if (sizeAnimated && scene->TrackerSizeKeyIdx(tracker, f) >= 0) out[kTkChUSize]->frames.Append(f);
        if (searchAnimated && scene->TrackerSearchKeyIdx(tracker, f) >= 0)
            out[kTkChUSearch]->frames.Append(f);
        if (illuminated)
            for (int i = 0; i < 3; i++)
                if (illum[i].KeyIdx(f) >= 0) out[kTkChRed + i]->frames.Append(f);
        if (f == last) break;
    }
    if (solveState == 2) {
        // The path may be shorter than the shot, so its length limits the loop too. Only points
        // marked 2 are keys; the others are left out of the list.
        const int length = scene->GetTrackerIndividualPathLength(tracker);
        for (int f = first; f < length && f <= last; f++)
            if (scene->GetTrackerIndividualPath(tracker, f, nullptr) == 2) out[kTkChX]->frames.Append(f);
    }
    return kTkChannels;
}
