/*
 * Reads and writes tracker attributes in the scene store and derives effective colours, selection,
 * world positions and per-frame status from them. The derived functions are built on the plain
 * getters, so a changed attribute shows in the next call. The objects' tracker lists are the
 * exception: they are stored copies of the trackers' owners, which ChangedTrackerList must rebuild
 * after owners or tracker indices change. Counting and finding selected trackers goes through
 * those lists.
 */
#include "engine/trackers/tracker_fields.h"

#include <cstring>

#include "engine/platform/placeholders.h"
#include "engine/prefs/color_prefs.h"
#include "engine/scene/bin_accessor.h"
#include "engine/scene/key_accessor.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kTk = kClassTracker;
// Colour preferences of the tracker states.
constexpr int kColorZWT = 114;
constexpr int kColorAuto = 115;
constexpr int kColorGolden = 10;
// Second view-flag word: show the alternate tracker colours.
constexpr int kTaffyAltColors = 0x100;

}  // namespace

// ---- Lists ----

int NTracker(const CvxI& app, Pint o) { return app.GetCount(kClassObject, o, kObjTrackers); }

TkInt Tracker(const CvxI& app, Pint o, int i) {
    // Stays -1 if the store writes nothing, which is why NSelected and Selected skip negative
    // entries.
    int32_t t = -1;
    app.Get(kTypeInt, &t, sizeof t, kClassObject, o, kObjTrackers, i);
    return t;
}

// Empties all the lists first and then appends each tracker to its owner's, since appending to a
// list still in use would duplicate entries. Trackers are visited by rising index, so each list
// ends up in that order: if object 0 owns trackers 0 and 2 and object 1 owns 1, the lists are 0, 2
// and 1.
void ChangedTrackerList(CvxI& app) {
    for (Pint o = 0, n = app.NObj(); o < n; o++) {
        int c = app.GetCount(kClassObject, o, kObjTrackers);
        if (c > 0) app.Delete(c, kClassObject, o, kObjTrackers, 0);
    }
    for (TkInt t = 0, n = app.TNTracker(); t < n; t++) {
        Pint o = GetTrackerObject(app, t);
        int32_t v = t;
        // Writing at an index equal to the present count appends, so the count is read afresh for
        // each tracker.
        app.Set(kTypeInt, &v, sizeof v, kClassObject, o, kObjTrackers,
                app.GetCount(kClassObject, o, kObjTrackers));
    }
}

RUID GetTrackerID(const CvxI& app, TkInt t) { return app.GetRUID(kTk, t, kTkID); }

// ---- Names and display ----

void GetTrackerName(const CvxI& app, TkInt t, RString& out) { app.GetRS(out, kTk, t, kTkName); }

char* GetTrackerName(const CvxI& app, TkInt t, char* buf, int size) {
    if (!buf) return buf;
    if (size > 0) {
        // Terminated up front, so the caller has a valid empty string even if GetS writes nothing.
        // With a size of 0 or less the buffer is not touched.
        buf[0] = 0;
        app.GetS(buf, size, kTk, t, kTkName);
    }
    return buf;
}

// A null name is stored as an empty one.
void SetTrackerName(CvxI& app, TkInt t, const char* name) { app.SetS(name ? name : "", kTk, t, kTkName); }

int GetTrackerColor(const CvxI& app, TkInt t) {
    return app.GetI3F(kTk, t, app.TestTAFFY(kTaffyAltColors) ? kTkAltColor : kTkPrimColor);
}

void SetTrackerColor(CvxI& app, TkInt t, int colour) {
    // Picks the attribute by the same flag as GetTrackerColor, so a change goes to the colour set
    // now in view and the other set keeps its own.
    app.SetI(colour, kTk, t, app.TestTAFFY(kTaffyAltColors) ? kTkAltColor : kTkPrimColor);
}

int GetTrackerEffColor(const CvxI& app, TkInt t) {
    int c = GetTrackerColor(app, t);
    if (c != kTrackerColorUnset) return c;
    // Tested before golden, so a tracker that is both gets the zero-weighted colour.
    if (IsZWT(app, t)) return ColorPref(kColorZWT);
    return ColorPref(TrackerIsGolden(app, t) ? kColorGolden : kColorAuto);
}

int IsTrackerShown(const CvxI& app, TkInt t) { return app.GetI3F(kTk, t, kTkShown); }
void SetTrackerShown(CvxI& app, TkInt t, int v) { app.SetI(v, kTk, t, kTkShown); }
int GetTrackerExportable(const CvxI& app, TkInt t) { return app.GetI3F(kTk, t, kTkExportable); }
void SetTrackerExportable(CvxI& app, TkInt t, int v) { app.SetI(v, kTk, t, kTkExportable); }

// ---- Selection ----

int IsSelected(const CvxI& app, TkInt t) { return app.GetI3F(kTk, t, kTkSelected); }

// The flag is stored before the change is announced, so a listener that reads the selection at
// once sees the new state.
void SetSelected(CvxI& app, TkInt t, int v) {
    app.SetI(v, kTk, t, kTkSelected);
    app.ZapThing();
    MustReloadSelection(app);
}

int NSelected(const CvxI& app) {
    // Read from the store each time: no list is cached, so none can go stale.
    Pint o = app.activeObj;
    int n = 0;
    for (int i = 0, c = NTracker(app, o); i < c; i++) {
        TkInt t = Tracker(app, o, i);
        if (t >= 0 && IsSelected(app, t)) n++;
    }
    return n;
}

// Finds the i-th selected tracker by walking the active object's list, or returns -1 when there
// are fewer. Changing the selection inside a loop over i shifts the later indices, so collect the
// trackers first.
TkInt Selected(const CvxI& app, int i) {
    Pint o = app.activeObj;
    for (int j = 0, c = NTracker(app, o); j < c; j++) {
        TkInt t = Tracker(app, o, j);
        // The countdown comes last in the test, so only selected trackers use it up. In a list 4,
        // 7, 9 with 7 and 9 selected, i = 1 passes over 7 and returns 9.
        if (t >= 0 && IsSelected(app, t) && i-- == 0) return t;
    }
    return -1;
}

void MustReloadSelection(CvxI&) {
    // The selection is read from the store on every call (NSelected), so
    // there is no cached list to mark stale here or on undo.
    GossipSelectionChanged();
}

void ReloadTrackers(CvxI&) {
    // LATER: the tracker facade re-pairs its per-tracker pattern caches with
    // the trackers by run-time id; no caches are built yet, so nothing is kept.
}

// ---- Relations and state ----

Pint GetTrackerObject(const CvxI& app, TkInt t) { return app.GetI3F(kTk, t, kTkObject); }
// A tracker's shot is that of its owning object, so it follows when the owner changes.
ShInt GetTrackerShot(const CvxI& app, TkInt t) { return app.GetObjShot(GetTrackerObject(app, t)); }
int GetTrackerBackward(const CvxI& app, TkInt t) { return app.GetI3F(kTk, t, kTkBackward); }
int GetTrackerDone(const CvxI& app, TkInt t) { return app.GetI3F(kTk, t, kTkDone); }
// A negative value marks the tracker as golden; zero and above do not.
int TrackerIsGolden(const CvxI& app, TkInt t) { return app.GetI3F(kTk, t, kTkBlip) < 0 ? 1 : 0; }
int GetTrackerAxisLock(const CvxI& app, TkInt t) { return app.GetI3F(kTk, t, kTkAxisLock) & 0xF; }
TkInt GetTrackerLink(const CvxI& app, TkInt t) { return app.GetI3F(kTk, t, kTkLink); }
void SetTrackerLink(CvxI& app, TkInt t, TkInt link) { app.SetI(link, kTk, t, kTkLink); }
int GetTrackerIsSolved(const CvxI& app, TkInt t) { return app.GetI3F(kTk, t, kTkSolved); }
int GetTrackerWantFar(const CvxI& app, TkInt t) { return app.GetI3F(kTk, t, kTkWantFar); }
int GetTrackerGotFar(const CvxI& app, TkInt t) { return app.GetI3F(kTk, t, kTkGotFar); }

int GetTrackerNetFar(const CvxI& app, TkInt t) {
    return GetTrackerIsSolved(app, t) ? GetTrackerGotFar(app, t) : GetTrackerWantFar(app, t);
}

int IsZWT(const CvxI& app, TkInt t) { return app.GetI3F(kTk, t, kTkZWT); }
int GetTrackerIsSeed(const CvxI& app, TkInt t) { return app.GetI3F(kTk, t, kTkIsSeed); }

// ---- Positions ----

Vector GetTrackerSeedPos(const CvxI& app, TkInt t) {
    Vector v;
    app.GetV(v, kTk, t, kTkSeedPos);
    return v;
}

void SetTrackerSeedPos(CvxI& app, TkInt t, const Vector& p) { app.SetV(p, kTk, t, kTkSeedPos); }

Vector GetTrackerSolvePos(const CvxI& app, TkInt t) {
    Vector v;
    app.GetV(v, kTk, t, kTkSolvePos);
    return v;
}

void SetTrackerSolvePos(CvxI& app, TkInt t, const Vector& p, int state) {
    app.SetV(p, kTk, t, kTkSolvePos);
    app.SetI(state, kTk, t, kTkSolved);
}

Vector GetTrackerSeedDispPos(const CvxI& app, TkInt t) {
    Vector p = GetTrackerSeedPos(app, t);
    int lock = GetTrackerAxisLock(app, t);
    // A tracker solved as a per-frame path (state 2) keeps its seed here, as it has no single
    // position to show.
    if (lock != 7 && !GetTrackerIsSeed(app, t) && GetTrackerIsSolved(app, t) == 1) {
        Vector s = GetTrackerSolvePos(app, t);
        // Bit a locks axis a. With lock 5, bits 0 and 2 are set, so only the middle component
        // comes from the solve.
        for (int a = 0; a < 3; a++)
            if (!(lock & (1 << a))) p[a] = s[a];
    }
    return p;
}

int GetSeedWorldPos(CvxI& app, TkInt t, int frame, Vector& out) {
    out = GetTrackerSeedDispPos(app, t);
    Pint o = GetTrackerObject(app, t);
    // A far point moves with the object's position but not its rotation, so only the position is
    // added. Other points take the full transform of a moving object, while those of a camera are
    // already in world space.
    if (GetTrackerWantFar(app, t))
        out += app.GetObjTransPos(o, frame, kPathSolvedOrSeed);
    else if (!app.GetObjIsCamera(o))
        out = out * app.GetObjTrans(o, frame);
    return 1;
}

// Uses the tracker's solve state: 0 has no position, 2 has one per frame in its path, and other
// states share one solved position. Path points are returned as stored, without the object's
// transform.
int GetPointWorldPos(CvxI& app, TkInt t, int frame, Vector& out) {
    switch (GetTrackerIsSolved(app, t)) {
        case 0:
            return 0;
        case 2: {
            // Read into a local because GetTrackerIndividualPath writes its output even for a
            // missing point, and out must stay untouched on failure.
            Vector p;
            if (!GetTrackerIndividualPath(app, t, frame, &p)) return 0;
            out = p;
            return 1;
        }
        default:
            break;
    }
    Vector p = GetTrackerSolvePos(app, t);
    Pint o = GetTrackerObject(app, t);
    // Goes by the far state the solve arrived at, where GetSeedWorldPos uses the one asked for.
    if (GetTrackerGotFar(app, t))
        p += app.GetObjTransPos(o, frame, kPathSolvedOrSeed);
    else if (!app.GetObjIsCamera(o))
        p = p * app.GetObjTrans(o, frame);
    out = p;
    return 1;
}

int GetTrackerIndividualPathLength(const CvxI& app, TkInt t) { return app.GetCount(kTk, t, kTkPath); }

int GetTrackerIndividualPath(const CvxI& app, TkInt t, int frame, Vector* out) {
    // Zeroed, so a frame outside the path gives flag 0 and the position (0, 0, 0).
    TrackPathPoint pt{};
    if (frame >= 0 && frame < GetTrackerIndividualPathLength(app, t))
        app.Get(kTypeFlaggedFVector, &pt, sizeof pt, kTk, t, kTkPath, frame);
    if (out) *out = Vector(pt.x, pt.y, pt.z);
    return pt.flag;
}

void SetTrackerIndividualPath(CvxI& app, TkInt t, int frame, const Vector& p, int flag) {
    if (frame < 0) return;
    // Path points hold floats, so a position reads back with less precision than it was given.
    TrackPathPoint pt{flag, static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)};
    app.Set(kTypeFlaggedFVector, &pt, sizeof pt, kTk, t, kTkPath, frame);
}

// ---- Per-frame channels ----

int GetTrackerEnable(const CvxI& app, TkInt t, int frame) {
    BinAccessor b(const_cast<CvxI*>(&app), kTk, t, kTkEnable);
    return b.GetBin(frame, GetTrackerBackward(app, t));
}

int GetTrackerOffsetActive(const CvxI& app, TkInt t, int frame) {
    BinAccessor b(const_cast<CvxI*>(&app), kTk, t, kTkOffsetActive);
    return b.GetBin(frame, GetTrackerBackward(app, t));
}

PoinT GetTrackerOffset(const CvxI& app, TkInt t, int frame) {
    KeyAccessor k(2, const_cast<CvxI*>(&app), kTk, t, kTkOffset);
    return k.GetPt(frame);
}

// Combines the stored entry with the offset and enable channels. A stored status of 0x5 reads as
// 0x7 while enabled, 0x40 while disabled, and 0x5 once the tracker is done. A frame without an
// entry gives a zero position and merit.
int GetTrackerHistory(const CvxI& app, TkInt t, int frame, PoinT& uv, double& fom, int raw) {
    TrackHist h{};
    if (frame >= 0 && frame < app.GetCount(kTk, t, kTkHistory))
        app.Get(kTypeSnsHist, &h, sizeof h, kTk, t, kTkHistory, frame);
    uv = PoinT(h.u, h.v);
    fom = h.fom;
    int status = static_cast<int>(h.status);
    // The offset is added only where there is a valid position to shift and the offset channel is
    // on at that frame.
    if (!raw && (status & kTrackValid) && GetTrackerOffsetActive(app, t, frame))
        uv += GetTrackerOffset(app, t, frame);
    if (GetTrackerDone(app, t)) return status;
    if (GetTrackerEnable(app, t, frame)) return status | kTrackEnabled;
    // Disabled frames lose their other bits: a valid one reports kTrackValidOff alone, so a test
    // for kTrackValid fails though uv is still filled in.
    return (status & kTrackValid) ? kTrackValidOff : 0;
}
