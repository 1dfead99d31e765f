#include "engine/platform/loggia.h"
#include "engine/trackers/tracker_access.h"

int TrackerAccess::RunPlanarTracker(TkInt, int, int*, BulkTrackCache*, int) {
    // LATER: planar tracking fits the tracker's plane to the frame, writes its
    // corners and history and returns the status written. Until it exists
    // nothing is tracked or written (status 0).
    if (loggia)
        loggia->ReportLogged("Planar tracking is not available yet; the planar tracker is not tracked.");
    return 0;
}
