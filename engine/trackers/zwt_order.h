#pragma once
// The order in which an object's zero-weighted trackers are recomputed, for
// the live scene (TrackerAccess) and for a phase's own record (BasePhase),
// which read the same fields through their own getters.

#include "engine/platform/tab.h"
#include "engine/scene/handles.h"

// The zero-weighted trackers of o, split into those that may run side by
// side and those linked to another of this update. A linked one reads its
// link's position, so it runs after the others, in order, and what it reads
// is the same on any thread count.
template <typename Access>
void OrderZwtUpdate(Access& a, Pint o, Tab<TkInt>& independent, Tab<TkInt>& dependent) {
    for (int j = 0; j < a.NTracker(o); j++) {
        const TkInt t = a.Tracker(o, j);
        if (!a.IsZWT(t)) continue;
        const TkInt link = a.GetTrackerLink(t);
        const bool follows = link >= 0 && link != t && a.IsZWT(link) && a.GetTrackerObject(link) == o;
        (follows ? dependent : independent).Append(t);
    }
}
