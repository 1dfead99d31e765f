#pragma once
// Building a tracker from a host's 2-D point track.

#include "engine/api/host_records.h"
#include "engine/scene/handles.h"

class CvxI;

namespace CorvexLib {

// A new tracker of object o keyed, enabled, weighted and tracked at every
// point of the track, then locked. -1, with a log line and no tracker left
// behind, for a track without points, a point off the shot's frames or not
// finite, a half size that is not positive, a negative default weight or a
// point that could not be stored. An empty source throws
// std::bad_function_call before anything is made; what the source itself
// throws passes through, the half-built tracker removed.
TkInt createTrackerFromTrack(CvxI* app, Pint o, const TrackDescription& track, const TrackPointSource& next,
                             double halfWidth, double halfHeight);

}  // namespace CorvexLib
