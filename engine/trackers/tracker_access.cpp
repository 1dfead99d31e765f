#include "engine/trackers/tracker_access.h"

#include "engine/scenedb/cvxi.h"

TrackerAccess::TrackerAccess() = default;

TrackerAccess::~TrackerAccess() {
    for (TrackerCache* c : trackerCaches_) delete c;
    trackerCaches_.Free();
    selectionCache_.Free();
}

int TrackerAccess::TNTracker() const { return App().GetCount(kClassTracker); }
