/*
 * Each accessor addresses one attribute of a tracker by class, tracker index and attribute number,
 * and keeps no state of its own. Weights are a list of keys: lookups at a frame go through a
 * KeyAccessor, while scaling rewrites the stored keys one by one. The stereo and selection
 * functions at the end walk an object's tracker list with the plain field accessors.
 */
#include "engine/trackers/tracker_solve_fields.h"

#include "engine/scene/key_accessor.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_fields.h"

namespace {
constexpr int kTk = kClassTracker;
}  // namespace

TkInt GetTrackerByID(const CvxI& app, RUID id) {
    // Id 0 means no tracker and is answered without a lookup.
    if (id == 0) return -1;
    return app.FindIndexByRUID(id, kTk, kTkID);
}

double GetTrackerDist(const CvxI& app, TkInt t) { return app.GetD(kTk, t, kTkDist); }
void SetTrackerDist(CvxI& app, TkInt t, double v) { app.SetD(v, kTk, t, kTkDist); }
int GetTrackerIsPegged(const CvxI& app, TkInt t) {
    return (app.GetI3F(kTk, t, kTkAxisLock) & kTkPegged) ? 1 : 0;
}
int GetTrackerAxisPolarity(const CvxI& app, TkInt t) { return app.GetI3F(kTk, t, kTkPolarity); }

void SetTrackerAxisLock(CvxI& app, TkInt t, int bits) {
    int word = app.GetI3F(kTk, t, kTkAxisLock);
    // With word 0x17 and bits 2, the mask leaves 0x10 and the result is 0x12: the axes change and
    // the peg bit stays.
    app.SetI((word & ~0xF) | (bits & 0xF), kTk, t, kTkAxisLock);
}

double GetTrackerError(const CvxI& app, TkInt t) { return app.GetD(kTk, t, kTkError); }
void SetTrackerError(CvxI& app, TkInt t, double v) { app.SetD(v, kTk, t, kTkError); }
void SetTrackerWantFar(CvxI& app, TkInt t, int v) { app.SetI(v, kTk, t, kTkWantFar); }
void SetTrackerGotFar(CvxI& app, TkInt t, int v) { app.SetI(v, kTk, t, kTkGotFar); }
void SetIsZWT(CvxI& app, TkInt t, int v) { app.SetI(v, kTk, t, kTkZWT); }

double GetTrackerWeight(CvxI& app, TkInt t, int frame) {
    if (app.GetSafeType(kTk, t, kTkWeight) != kNodeList) return 1.0;
    KeyAccessor k(1, &app, kTk, t, kTkWeight);
    return k.GetDbl(frame);
}

// A single key holds one constant weight, so animation starts at two.
int IsTrackerWeightAnimated(CvxI& app, TkInt t) { return app.GetCount(kTk, t, kTkWeight) > 1 ? 1 : 0; }

int TrackerWeightKeyIdx(CvxI& app, TkInt t, int frame) {
    if (app.GetSafeType(kTk, t, kTkWeight) != kNodeList) return -1;
    KeyAccessor k(1, &app, kTk, t, kTkWeight);
    return k.KeyIdx(frame);
}

void ChopTrackerWeight(CvxI& app, TkInt t, double factor) {
    for (int i = 0, n = app.GetCount(kTk, t, kTkWeight); i < n; i++) {
        GenKey key{};
        // The whole key is read and written back, so everything in it but the value keeps its
        // setting.
        app.Get(kTypeGenKey, &key, sizeof key, kTk, t, kTkWeight, i);
        key.v[0] *= factor;
        app.Set(kTypeGenKey, &key, sizeof key, kTk, t, kTkWeight, i);
    }
}

void ClearTrackerIndividualPath(CvxI& app, TkInt t) {
    int n = app.GetCount(kTk, t, kTkPath);
    if (n > 0) app.Delete(n, kTk, t, kTkPath, 0);
}

TkInt OppiTracker(const CvxI& app, TkInt t) {
    Pint other = app.OtherStereo(GetTrackerObject(app, t));
    if (other < 0) return -1;
    TkInt link = GetTrackerLink(app, t);
    // The index is range-checked before the linked tracker's object is read. The tracker's own
    // link wins; the scan below takes the first one linking back, whatever its axis lock.
    if (link >= 0 && link < app.TNTracker() && GetTrackerObject(app, link) == other) return link;
    for (int j = 0, n = NTracker(app, other); j < n; j++) {
        TkInt u = Tracker(app, other, j);
        if (u >= 0 && GetTrackerLink(app, u) == t) return u;
    }
    return -1;
}

void ClearTrackerSelection(CvxI& app) {
    Pint o = app.activeObj;
    for (int j = 0, n = NTracker(app, o); j < n; j++) {
        TkInt t = Tracker(app, o, j);
        if (t >= 0 && IsSelected(app, t)) SetSelected(app, t, 0);
    }
}
