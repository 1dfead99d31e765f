#include "engine/trackers/tracker_access.h"

int TrackerAccess::SearchPos(TkInt, int, PoinT& p) {
    // LATER: the supervised tracking run predicts the tracker's reported
    // position at the frame: from its solved point, from the other trackers'
    // motion, from a parabola through its recent positions or from its last
    // good frame, within the "stayalive" preference. Until then there is no
    // prediction.
    p = PoinT(0, 0);
    return 0;
}
