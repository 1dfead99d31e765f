#include "engine/trackers/tracker_access.h"

int TrackerAccess::ComputeAveragePlanarColor(TkInt, int, Vector&) {
    // LATER: planar tracking averages the image colour inside the planar
    // tracker's corners at the frame and returns 1. Until it exists there is
    // no colour: 0, rgb untouched.
    return 0;
}
