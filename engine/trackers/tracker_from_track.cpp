#include "engine/trackers/tracker_from_track.h"

#include <cmath>

#include "engine/platform/loggia.h"
#include "engine/platform/rstring.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"

namespace CorvexLib {

namespace {

// Said in the engine's log and to the host's logger too: the host is not
// left to find a track of its own missing from the solve.
void Refuse(CvxI* app, const TrackDescription& track, const char* why) {
    RString msg;
    msg.SPrintf("Host track \"%s\" not imported: %s", track.name.c_str(), why);
    if (loggia) loggia->ReportLogged(msg);
    app->EnqueueMessage(msg);
}

// The reason a point cannot be stored, or null when it can. Frames are
// limited to the shot because the history list is indexed by frame.
const char* BadPoint(const TrackPoint& pt, double weight, int shotLength, RString& why) {
    if (pt.frame < 0 || pt.frame >= shotLength)
        why.SPrintf("frame %d is outside the shot (0 to %d)", pt.frame, shotLength - 1);
    else if (!std::isfinite(pt.x) || !std::isfinite(pt.y))
        why.SPrintf("the point at frame %d is not a finite position", pt.frame);
    else if (!std::isfinite(weight))
        why.SPrintf("the weight at frame %d is not finite", pt.frame);
    else
        return nullptr;
    return why;
}

// Removes a half-built tracker, and gives its serial number back, unless
// released; also when the host's point source throws.
class Discard {
public:
    Discard(CvxI* app, TkInt t, int serial) : app_(app), t_(t), serial_(serial) {}
    ~Discard() {
        if (t_ < 0) return;
        Tab<int> gone;
        gone.Append(t_);
        app_->DeleteSelectedTrackers(&gone);
        app_->SetI(serial_, kClassScene, kScnTrackerCounter);
    }
    Discard(const Discard&) = delete;
    Discard& operator=(const Discard&) = delete;
    void Release() { t_ = -1; }

private:
    CvxI* app_;
    TkInt t_;
    int serial_;
};

}  // namespace

TkInt createTrackerFromTrack(CvxI* app, Pint o, const TrackDescription& track, const TrackPointSource& next,
                             double halfWidth, double halfHeight) {
    if (!next) throw std::bad_function_call();
    if (!(halfWidth > 0) || !(halfHeight > 0) || !std::isfinite(halfWidth) || !std::isfinite(halfHeight)) {
        Refuse(app, track, "the half image size is not a positive number");
        return -1;
    }
    if (!(track.defaultWeight >= 0) || !std::isfinite(track.defaultWeight)) {
        Refuse(app, track, "the default weight is negative or not finite");
        return -1;
    }
    const int shotLength = app->GetShotLength(app->GetObjShot(o));
    TrackPoint pt{};
    double weight = 0;
    RString why;
    // The first point is read and checked before the tracker exists, so an
    // empty or bad track leaves nothing behind.
    if (!next(pt, weight)) {
        Refuse(app, track, "it has no points");
        return -1;
    }
    if (BadPoint(pt, weight, shotLength, why)) {
        Refuse(app, track, why);
        return -1;
    }

    const int serial = app->GetI(kClassScene, kScnTrackerCounter);
    const TkInt t = app->NewTracker(o);
    Discard undo(app, t, serial);
    if (!track.name.empty()) app->SetTrackerName(t, track.name.c_str());
    app->SetTrackerType(t, track.type);
    for (bool firstPoint = true;; firstPoint = false) {
        const PoinT uv(pt.x / halfWidth - 1, pt.y / halfHeight - 1);
        const double w = weight < 0 ? track.defaultWeight : weight;
        app->SetTrackerKey(t, pt.frame, uv, 0);
        app->SetTrackerEnable(t, pt.frame, 1);
        app->SetTrackerWeight(t, pt.frame, w);
        if (firstPoint && track.type != kTrackerPattern)
            app->SetTrackerSizeAspect(t, pt.frame, track.size, track.aspect);
        const int status = TrackProcessed | TrackEnabled | TrackValid | TrackKeyed;
        app->SetTrackerHistory(t, pt.frame, status, uv, kHostTrackFom, 0);
        // The setters report nothing: a write refused for want of memory (or
        // on a tracker locked meanwhile) shows only in what reads back.
        PoinT got;
        double fom = 0;
        if (!app->HasTrackerKey(t, pt.frame) || app->GetTrackerHistory(t, pt.frame, got, fom, 0) != status ||
            app->GetTrackerWeight(t, pt.frame) != w) {
            why.SPrintf("the point at frame %d could not be stored", pt.frame);
            Refuse(app, track, why);
            return -1;
        }
        if (!next(pt, weight)) break;
        if (BadPoint(pt, weight, shotLength, why)) {
            Refuse(app, track, why);
            return -1;
        }
    }
    app->SetTrackerDone(t, 1);
    undo.Release();
    return t;
}

}  // namespace CorvexLib
