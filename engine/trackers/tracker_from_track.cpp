#include "engine/trackers/tracker_from_track.h"

#include "engine/scenedb/cvxi.h"

namespace CorvexLib {

TkInt createTrackerFromTrack(CvxI* app, Pint o, const TrackDescription& track, const TrackPointSource& next,
                             double halfWidth, double halfHeight) {
    const TkInt t = app->NewTracker(o);
    if (!track.name.empty()) app->SetTrackerName(t, track.name.c_str());
    app->SetTrackerType(t, track.type);
    TrackPoint pt{};
    double weight = 0;
    for (bool firstPoint = true; next(pt, weight); firstPoint = false) {
        PoinT uv(pt.x / halfWidth - 1, pt.y / halfHeight - 1);
        app->SetTrackerKey(t, pt.frame, uv, 0);
        app->SetTrackerEnable(t, pt.frame, 1);
        app->SetTrackerWeight(t, pt.frame, weight < 0 ? track.defaultWeight : weight);
        if (firstPoint && track.type != kTrackerPattern)
            app->SetTrackerSizeAspect(t, pt.frame, track.size, track.aspect);
        app->SetTrackerHistory(t, pt.frame, TrackProcessed | TrackEnabled | TrackValid | TrackKeyed, uv,
                               kHostTrackFom, 0);
    }
    app->SetTrackerDone(t, 1);
    return t;
}

}  // namespace CorvexLib
