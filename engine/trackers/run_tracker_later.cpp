#include "engine/trackers/tracker_access.h"

int TrackerAccess::RunTracker(TkInt, int, int*, BulkTrackCache*, int) {
    // LATER: the supervised tracking run tracks the tracker at the frame: a
    // locked tracker keeps its history, a planar one goes to the planar
    // tracker, a hand-animated one is interpolated, a keyed frame takes its
    // key, and any other is searched for by its pattern; it returns the
    // status it wrote. Until then nothing is tracked or written (status 0).
    return 0;
}
