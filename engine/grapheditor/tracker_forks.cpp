/*
 * Turns tracker records into editor curves and carries curve edits back to the scene. The forks
 * keep a list of tracker numbers and build a ChannelTracker for an entry on request, while each
 * sub-channel node holds one tracker and the shot it belongs to. A Fetch clips the request to a
 * shot, creates ChannelData objects, fills them frame by frame and hands them over in the caller's
 * table. Edits check their arguments first, then change keys, and planar edits run the tracker
 * again afterwards. Static tables indexed by channel number supply the names, colours and ranges.
 */
#include "engine/grapheditor/tracker_forks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/grapheditor/channel_offsets.h"
#include "engine/grapheditor/channel_tracker.h"
#include "engine/grapheditor/error_data.h"
#include "engine/grapheditor/gredit.h"
#include "engine/platform/transform.h"
#include "engine/scene/key_accessor.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"

namespace {

// 180 divided by pi. The pose angles and field of view arrive in radians and are shown in degrees.
constexpr double kDegPerRad = 57.29577951308232;

// Fixed display data of one channel. The tables below are indexed directly by channel number, so
// the order of their rows is part of the channel numbering.
struct SubInfo {
    const char* shortId;
    const char* name;
    int colour;
    int range;
};

// Rows follow ActTrackerForkChannel; a new enumerator needs a row at the same position.
constexpr SubInfo kForkInfo[kTfChannels] = {
    {"tfnrmc", "#Normal", 182, 27},  {"tffarc", "#Far", 183, 27},     {"tfslvc", "#Solved", 370, 27},
    {"tfrmse", "RMS Error", 359, 4}, {"tfmaxe", "Max Error", 360, 4},
};

// Two rows per corner, u on even channels and v on odd ones, so channel ch belongs to corner ch /
// 2. Channel 5, for example, is the v of corner 2, bottom left.
constexpr SubInfo kCornerInfo[8] = {
    {"TLu", "Top Left U", 135, 1},     {"TLv", "Top Left V", 136, 1},     {"TRu", "Top Right U", 137, 1},
    {"TRv", "Top Right V", 138, 1},    {"BLu", "Bottom Left U", 139, 1},  {"BLv", "Bottom Left V", 140, 1},
    {"BRu", "Bottom Right U", 134, 1}, {"BRv", "Bottom Right V", 141, 1},
};

// The order must match the array of seven values that ChannelPose::Fetch builds for each frame.
constexpr SubInfo kPoseInfo[7] = {
    {"X", "X", 135, 5},     {"Y", "Y", 136, 5},       {"Z", "Z", 137, 5},     {"Pitch", "Pitch", 139, 7},
    {"Yaw", "Yaw", 138, 7}, {"Roll", "Roll", 140, 7}, {"FOV", "FOV", 141, 9},
};

constexpr SubInfo kCrossInfo[4] = {
    {"XHu0", "U Horizontalish", 135, 1},
    {"XHv0", "V Horizontalish", 136, 1},
    {"XHu1", "U Verticalish", 137, 1},
    {"XHv1", "V Verticalish", 138, 1},
};

// N is deduced from the table passed in, so the bound follows the table when rows are added or
// removed.
template <int N>
bool In(int ch, const SubInfo (&)[N]) {
    return ch >= 0 && ch < N;
}

// The index of t in list, tried at t's own number first; -1 when absent.
int IndexOf(const Tab<TkInt>& list, TkInt t) {
    if (t >= 0 && t < list.Count() && list[t] == t) return t;
    for (int i = 0; i < list.Count(); i++)
        if (list[i] == t) return i;
    return -1;
}

// Squeezes out null records; answers how many are left.
int Squeeze(Tab<ChannelData*>& out) {
    // n never runs ahead of i, so entries move down in place and keep their order. After a gap has
    // closed, position and channel number differ: with just the second crosshair animated,
    // channels 2 and 3 end up at positions 0 and 1. Each ChannelData was given its channel number
    // when it was created.
    int n = 0;
    for (int i = 0; i < out.Count(); i++)
        if (out[i]) out[n++] = out[i];
    out.SetCount(n);
    return n;
}

void Scratch(int k, int cls, int idx, int s, int& kind, int& nodeClass, int& index, int& sub) {
    kind = k;
    nodeClass = cls;
    index = idx;
    sub = s;
}

}  // namespace

// ---- ActTrackerFork ----

ActTrackerFork::ActTrackerFork(Gredit* e, int order, int choice)
    : ChannelNode(e), trackerOrder(order), trackerChoice(choice) {
    // Without a scene the tracker list stays empty and hasHistory stays 0, so the node has no
    // children.
    if (!scene) return;
    scene->BarGraphList(trackers, scene->activeObj, order, choice);
    hasHistory = scene->GetObjHasHistory(scene->activeObj, 0) ? 1 : 0;
}

void ActTrackerFork::GetName(RString& out) {
    out = trackerChoice != 0 ? "Selected Trackers" : "Active Trackers";
}

int ActTrackerFork::ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) {
    Scratch(254, kClassTracker, -1, -1, kind, nodeClass, index, sub);
    return 1;
}

ShInt ActTrackerFork::GetShot() { return scene->GetObjShot(scene->activeObj); }

ChannelNode* ActTrackerFork::NewChild(int i) {
    // The list size bounds the index, and a number outside it gives null instead of a node.
    if (i < 0 || i >= trackers.Count()) return nullptr;
    return new ChannelTracker(editor, trackers[i], scene->activeObj);
}

int ActTrackerFork::TkIdx(TkInt t) { return IndexOf(trackers, t); }

void ActTrackerFork::ChannelName(int ch, RString& out) {
    out = In(ch, kForkInfo) ? kForkInfo[ch].name : "???";
}

int ActTrackerFork::IsChannelPresent(int ch) {
    // The two counts need at least one tracker in the list. The solved count and both error
    // channels depend on the solve history flag read at construction.
    if (ch == kTfChNormal || ch == kTfChFar) return trackers.Count() > 0;
    if (ch >= kTfChSolved && ch <= kTfChMax) return hasHistory;
    return 1;
}

int ActTrackerFork::GetChannelRangeIndex(int ch) { return In(ch, kForkInfo) ? kForkInfo[ch].range : 0; }
// The first argument differs for each kind of node here (11, 14, 15 and 16), which keeps their
// offset assignments apart.
int ActTrackerFork::GetChannelOffsetIndex(int ch) { return chanOffsetAlloc.Assign(11, kTfChannels, ch); }
int ActTrackerFork::GetChannelColorIndex(int ch) { return In(ch, kForkInfo) ? kForkInfo[ch].colour : 0; }

// Counts trackers per frame in three tables indexed by absolute frame number, then copies the
// requested part into the channels. Error channels are filled separately from the editor's error
// curve.
int ActTrackerFork::Fetch(int first, int last, Tab<ChannelData*>& out) {
    out.SetCount(kTfChannels);
    // A channel skipped below must remain null, because that is how Squeeze recognises it.
    for (ChannelData*& d : out) d = nullptr;
    const Pint obj = scene->activeObj;
    const ShInt s = GetShot();
    const int shotFirst = scene->GetShotStart(s), shotLast = scene->GetShotEnd(s);
    firstFrame = shotFirst;
    lastFrame = shotLast;
    // One frame past the request: a count says whether a tracker carries on to
    // the next frame. Compared first, so a request up to INT_MAX cannot wrap.
    first = std::max(first, shotFirst);
    last = last < shotLast ? last + 1 : shotLast;
    for (int ch = 0; ch < kTfChannels; ch++) {
        // Solved, RMS and maximum error have no data without a history, so no object is created
        // and their slots stay null.
        if (ch >= kTfChSolved && !hasHistory) continue;
        ChannelData* d = new ChannelData(itemId, ch, kForkInfo[ch].shortId);
        d->SetColor(ChannelColor(ch));
        d->SetFrame(first, last);
        out[ch] = d;
    }
    // An empty range still returns the channels, coloured but without values. A shot that ends
    // before frame 0 has nothing to count either, as records start at frame 0.
    if (last < first || shotLast < 0) return Squeeze(out);

    // No count lies past a tracker's last record: sized by the longest, the
    // tables of a shot ending at INT_MAX need no 2^31 entries.
    int records = 0;
    for (TkInt t : trackers) records = std::max(records, scene->GetCount(kClassTracker, t, kTkHistory));
    // The sum is done in 64 bits because shotLast + 1 would overflow at INT_MAX. With a shot
    // ending at 99 and a longest history of 60 records, the tables cover frames 0 to 59.
    const int frames = int(std::min<int64_t>(int64_t(shotLast) + 1, records));
    Tab<int> normal, far, solved;
    for (Tab<int>* c : {&normal, &far, &solved}) {
        c->SetCount(frames);
        for (int& v : *c) v = 0;
    }
    Tab<int> spans;
    for (TkInt t : trackers) {
        if (scene->IsZWT(t)) continue;
        const int isSolved = scene->GetTrackerIsSolved(t) != 0;
        const int isFar = scene->GetTrackerNetFar(t) != 0;
        const int n = scene->GetCount(kClassTracker, t, kTkHistory);
        if (n <= 0) continue;
        const auto* h = static_cast<const TrackHist*>(
            scene->GetQuickListPtr(kTypeSnsHist, sizeof(TrackHist), kClassTracker, t, kTkHistory, 0));
        if (!h) continue;
        // The span list is asked for one frame beyond last, so that the step from last to last + 1
        // can still be counted. The 64-bit sum again guards against a last of INT_MAX.
        scene->GetTrackerNeutralList(t, first, int(std::min<int64_t>(n - 1, int64_t(last) + 1)), spans);
        // Spans come as pairs of first and last frame, both included. Clamping to shotLast and n -
        // 1 keeps to inside the count tables as well as the history.
        for (int p = 0; p + 1 < spans.Count(); p += 2) {
            const int from = std::max(spans[p], 0);
            const int to = std::min({spans[p + 1], shotLast, n - 1});
            if (from > to) continue;
            // A normal or far count at i needs valid records at both i and i + 1, which is why the
            // loop stops before to. A solved tracker valid over frames 10 to 12 adds to normal at
            // 10 and 11, but to solved at 10, 11 and 12, the last one after the loop.
            for (int i = from; i < to; i++) {
                if (!(h[i].status & TrackValid)) continue;
                if (h[i + 1].status & TrackValid) (isFar ? far : normal)[i]++;
                solved[i] += isSolved;
            }
            solved[to] += isSolved;
        }
    }
    Tab<int> changes, hold;
    scene->GetHoldTiming(obj, shotFirst, shotLast, changes, hold);
    // A shot may start below frame 0 (a script or a stored scene sets any
    // start); no tracker has records there, so those frames count nothing.
    auto at = [](const Tab<int>& c, int f) { return f >= 0 && f < c.Count() ? c[f] : 0; };
    // The loop leaves on equality instead of testing f <= last, since f++ would overflow when last
    // is INT_MAX.
    for (int f = first;; f++) {
        const bool held = at(hold, f) != 0;
        // On a held frame the normal count is shown as zero, while the far and solved counts are
        // kept.
        out[kTfChNormal]->Put(f, held ? 0 : at(normal, f), kMarkValue);
        out[kTfChFar]->Put(f, at(far, f), kMarkValue);
        if (hasHistory) out[kTfChSolved]->Put(f, at(solved, f), kMarkValue);
        if (f == last) break;
    }
    // The final frame of a shot has no next frame to carry on to, so its count would drop to zero.
    // It repeats the value before it: 12 at frame 98 also gives 12 at frame 99.
    if (last == shotLast && last > first) {
        for (int ch : {kTfChNormal, kTfChFar}) {
            double v = 0;
            out[ch]->GetValue(last - 1, v);
            out[ch]->Put(last, v, kMarkValue);
        }
    }
    if (hasHistory && editor && editor->GetErrorCurve()) {
        const int view = editor->CurrentView();
        // Below ten frames the error values are filled in even when their channels are not drawn;
        // longer ranges do so just for drawn ones. The length includes the extra frame, so a
        // request for frame 20 alone spans two frames, 20 and 21.
        const bool shortSpan = int64_t(last) - first + 1 < 10;
        for (int ch : {kTfChRms, kTfChMax})
            if (shortSpan || IsChannelDrawn(view, ch))
                editor->GetErrorCurve()->SetData(obj, first, last, trackerChoice, ch == kTfChMax, out[ch]);
    }
    return Squeeze(out);
}

// ---- TrackerFork ----

TrackerFork::TrackerFork(Gredit* e, Pint o) : ChannelNode(e), object(o) {
    if (!scene) return;
    // Copies the object's trackers in scene order; NewChild and TkIdx then work from this copy.
    const int n = scene->NTracker(o);
    for (int i = 0; i < n; i++) trackers.Append(scene->Tracker(o, i));
}

void TrackerFork::GetName(RString& out) {
    scene->GetObjName(object, out);
    out += " Trackers";
}

int TrackerFork::ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) {
    Scratch(255, kClassObject, object, 8, kind, nodeClass, index, sub);
    return 1;
}

ChannelNode* TrackerFork::NewChild(int i) {
    if (i < 0 || i >= trackers.Count()) return nullptr;
    return new ChannelTracker(editor, trackers[i], object);
}

int TrackerFork::TkIdx(TkInt t) { return IndexOf(trackers, t); }

// ---- the sub-channel nodes ----

TrackerSubNode::TrackerSubNode(Gredit* e, TkInt t) : ChannelNode(e), tracker(t) {
    // The shot is looked up once and kept. Without a scene it stays -1.
    if (scene) shot = scene->GetTrackerShot(t);
}

void TrackerSubNode::Clip(int& first, int& last) {
    // A request wholly outside the shot ends with first above last: frames 1 to 10 against a shot
    // of 20 to 50 become 20 to 10.
    first = std::max(first, scene->GetShotStart(shot));
    last = std::min(last, scene->GetShotEnd(shot));
}

void TrackerSubNode::DeletePlanarKeyAt(int frame) {
    // Corner 0 stands for the whole planar key, because ChannelCorner::SetValue writes the four
    // corners together. A frame without a key is left alone, and the tracker is not run for it.
    if (!InRange(frame) || !scene->IsPlanarKeyCornerKeyed(0, tracker, frame)) return;
    scene->DeletePlanarKey(tracker, frame, 0);
    scene->RunTracker(tracker, frame, nullptr, nullptr, 0);
}

int ChannelCorner::ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) {
    Scratch(128, kClassTracker, tracker, 44, kind, nodeClass, index, sub);
    return 1;
}
void ChannelCorner::ChannelName(int ch, RString& out) {
    out = In(ch, kCornerInfo) ? kCornerInfo[ch].name : "???";
}
void ChannelCorner::TrackName(int ch, RString& out) {
    // IsTrackUsed accepts track 0 alone, so that single row represents the key of all the corners
    // and is labelled accordingly.
    if (ch == 0)
        out = "All Keyed";
    else
        ChannelName(ch, out);
}
int ChannelCorner::GetChannelOffsetIndex(int ch) { return chanOffsetAlloc.Assign(14, 8, ch); }
int ChannelCorner::GetChannelColorIndex(int ch) { return In(ch, kCornerInfo) ? kCornerInfo[ch].colour : 0; }

int ChannelCorner::Fetch(int first, int last, Tab<ChannelData*>& out) {
    Clip(first, last);
    out.SetCount(8);
    for (int ch = 0; ch < 8; ch++) {
        out[ch] = new ChannelData(itemId, ch, kCornerInfo[ch].shortId);
        out[ch]->SetColor(ChannelColor(ch));
        out[ch]->SetFrame(first, last);
    }
    for (int f : Frames(first, last)) {
        const int status = scene->GetTrackerOutcome(tracker, f);
        // A keyed frame shows the stored key positions. Other valid frames show the tracked
        // corners, and frames that are neither get no value.
        if (status & TrackKeyed) {
            for (int c = 0; c < 4; c++) {
                PoinT p = scene->GetPlanarKeyCorner(c, tracker, f);
                out[2 * c]->Put(f, p.x, kMarkKey);
                out[2 * c + 1]->Put(f, p.y, kMarkKey);
            }
        } else if (status & TrackValid) {
            // These corners are homogeneous, so x and y must be divided by z to give an image
            // position: (2, 1, 4) becomes (0.5, 0.25).
            Vector corners[4];
            scene->GetPlanarCorners(tracker, f, corners, nullptr, nullptr);
            for (int c = 0; c < 4; c++) {
                // A corner at infinity has no image position.
                const double w = corners[c].z;
                if (w != 0) {
                    out[2 * c]->Put(f, corners[c].x / w, kMarkValue);
                    out[2 * c + 1]->Put(f, corners[c].y / w, kMarkValue);
                }
            }
        }
    }
    return 8;
}

void ChannelCorner::SetValue(int ch, int frame, double value) {
    // Frames where the tracker has no outcome are refused, as there are no current corners to
    // start from.
    if (!In(ch, kCornerInfo) || !InRange(frame) || !std::isfinite(value) ||
        scene->GetTrackerOutcome(tracker, frame) == 0)
        return;
    // A planar key holds four corners, so the present positions are read first and one coordinate
    // is replaced. Channel 5 changes uv[2].y; the other seven numbers are written back as read.
    PoinT uv[4];
    scene->GetPlanarCorners(tracker, frame, nullptr, nullptr, uv);
    (ch & 1 ? uv[ch / 2].y : uv[ch / 2].x) = value;
    for (int c = 0; c < 4; c++) scene->SetPlanarKeyCorner(c, tracker, frame, uv[c]);
    // Runs after the loop, so the tracker starts from a complete key and not from a mixture of new
    // and old corners.
    scene->RunTracker(tracker, frame, nullptr, nullptr, 0);
}

int ChannelPose::ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) {
    Scratch(129, kClassTracker, tracker, 45, kind, nodeClass, index, sub);
    return 1;
}
void ChannelPose::ChannelName(int ch, RString& out) { out = In(ch, kPoseInfo) ? kPoseInfo[ch].name : "???"; }
void ChannelPose::TrackName(int ch, RString& out) {
    if (ch == 0)
        out = "All Keyed";
    else
        ChannelName(ch, out);
}
int ChannelPose::GetChannelRangeIndex(int ch) { return In(ch, kPoseInfo) ? kPoseInfo[ch].range : 0; }
int ChannelPose::GetChannelOffsetIndex(int ch) { return chanOffsetAlloc.Assign(15, 7, ch); }
int ChannelPose::GetChannelColorIndex(int ch) { return In(ch, kPoseInfo) ? kPoseInfo[ch].colour : 0; }

int ChannelPose::Fetch(int first, int last, Tab<ChannelData*>& out) {
    Clip(first, last);
    out.SetCount(7);
    for (int ch = 0; ch < 7; ch++) {
        out[ch] = new ChannelData(itemId, ch, kPoseInfo[ch].shortId);
        out[ch]->SetColor(ChannelColor(ch));
        out[ch]->SetFrame(first, last);
    }
    for (int f : Frames(first, last)) {
        Transform t(1.0);
        double fov = 0;
        // A frame with no planar transform leaves a gap in all seven curves.
        if (!scene->PlanarNetTransform(tracker, f, 1, &t, &fov, nullptr, nullptr)) continue;
        const int mark = scene->IsPlanarKeyCornerKeyed(0, tracker, f) ? kMarkKey : kMarkValue;
        const Vector pos(t.t[0], t.t[1], t.t[2]);
        Vector a;
        t.ToXYZ(a);
        // Position, then angles, then field of view, in the row order of kPoseInfo. An angle of
        // 0.5 radians is stored as about 28.65 degrees.
        const double v[7] = {
            pos.x, pos.y, pos.z, a.x * kDegPerRad, a.y * kDegPerRad, a.z * kDegPerRad, fov * kDegPerRad};
        for (int ch = 0; ch < 7; ch++) out[ch]->Put(f, v[ch], mark);
    }
    return 7;
}

int ChannelCrosshair::ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) {
    Scratch(130, kClassTracker, tracker, 74, kind, nodeClass, index, sub);
    return 1;
}
void ChannelCrosshair::ChannelName(int ch, RString& out) {
    out = In(ch, kCrossInfo) ? kCrossInfo[ch].name : "???";
}
void ChannelCrosshair::TrackName(int ch, RString& out) {
    if (!In(ch, kCrossInfo))
        out = "???";
    else
        out = ch < 2 ? "Horizontalish" : "Verticalish";
}
int ChannelCrosshair::IsChannelPresent(int ch) {
    // Both coordinates of a crosshair share one animation state: channels 0 and 1 ask about
    // crosshair 0, channels 2 and 3 about crosshair 1.
    return In(ch, kCrossInfo) && scene->IsTrackerCrosshairAnimated(ch / 2, tracker) ? 1 : 0;
}
// Each crosshair has one track, placed on its u channel, because u and v share their keys.
int ChannelCrosshair::IsTrackUsed(int ch) { return (ch == 0 || ch == 2) && IsChannelPresent(ch); }
// Clearing the low bit leads from v to its u: channel 3 gives 2, and channel 2 gives itself.
int ChannelCrosshair::GetChannelPrimary(int ch) { return In(ch, kCrossInfo) ? ch & ~1 : -1; }
int ChannelCrosshair::GetChannelOffsetIndex(int ch) { return chanOffsetAlloc.Assign(16, 4, ch); }
int ChannelCrosshair::GetChannelColorIndex(int ch) { return In(ch, kCrossInfo) ? 135 + ch : 0; }

int ChannelCrosshair::Fetch(int first, int last, Tab<ChannelData*>& out) {
    Clip(first, last);
    out.SetCount(4);
    for (ChannelData*& d : out) d = nullptr;
    for (int n = 0; n < 2; n++) {
        // A crosshair that is not animated leaves its two slots null, and Squeeze removes them at
        // the end.
        if (!scene->IsTrackerCrosshairAnimated(n, tracker)) continue;
        ChannelData* u = out[2 * n] = new ChannelData(itemId, 2 * n, kCrossInfo[2 * n].shortId);
        ChannelData* v = out[2 * n + 1] = new ChannelData(itemId, 2 * n + 1, kCrossInfo[2 * n + 1].shortId);
        u->SetColor(ChannelColor(2 * n));
        v->SetColor(ChannelColor(2 * n + 1));
        u->SetFrame(first, last);
        v->SetFrame(first, last);
        KeyAccessor keys(2, scene, kClassTracker, tracker, kTkCrosshair + n);
        for (int f : Frames(first, last)) {
            const PoinT p = keys.GetPt(f);
            // GetPt supplies a position on every listed frame; a key index of zero or more is what
            // marks the frame as a key.
            const int mark = keys.KeyIdx(f) >= 0 ? kMarkKey : kMarkValue;
            u->Put(f, p.x, mark);
            v->Put(f, p.y, mark);
        }
    }
    return Squeeze(out);
}

void ChannelCrosshair::SetValue(int ch, int frame, double value) {
    if (!In(ch, kCrossInfo) || !InRange(frame) || !std::isfinite(value)) return;
    const int n = ch / 2;
    // The point is read first so that changing one coordinate keeps the other one at its current
    // value.
    PoinT p = scene->GetTrackerCrosshair(n, tracker, frame);
    (ch & 1 ? p.y : p.x) = value;
    scene->SetTrackerCrosshair(n, tracker, frame, p);
}

int ChannelCrosshair::GetKeyType(int ch, int frame) {
    if (!In(ch, kCrossInfo) || !InRange(frame)) return -1;
    KeyAccessor keys(2, scene, kClassTracker, tracker, kTkCrosshair + ch / 2);
    const int k = keys.KeyIdx(frame);
    // The result -1 covers a bad channel, a frame out of range and a frame without a key.
    return k < 0 ? -1 : keys.GetKeyType(k);
}

void ChannelCrosshair::SetKeyType(int ch, int frame, int type) {
    if (!In(ch, kCrossInfo) || !InRange(frame)) return;
    KeyAccessor keys(2, scene, kClassTracker, tracker, kTkCrosshair + ch / 2);
    const int k = keys.KeyIdx(frame);
    // Changes the type for u and v together, since they share the key; a frame without a key is
    // ignored.
    if (k >= 0) keys.SetKeyType(k, type);
}

void ChannelCrosshair::DeleteKey(int ch, int frame) {
    if (!In(ch, kCrossInfo) || !InRange(frame)) return;
    const int n = ch / 2;
    // Deleting through either channel removes the key of the whole point, not of one coordinate.
    if (scene->IsTrackerCrosshairKeyed(n, tracker, frame))
        scene->DeleteTrackerCrosshairKey(n, tracker, frame, 0);
}
