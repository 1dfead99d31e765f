#pragma once
// Building a tracker from a host's 2-D point track.

#include <cstdint>
#include <functional>
#include <string>

#include "engine/scene/handles.h"

class CvxI;

namespace CorvexLib {

// How the host's track becomes a tracker. An empty name keeps the engine's.
struct TrackDescription {
    int32_t type = 0;
    std::string name;
    double defaultWeight = 1.0;  // for points whose weight is negative
    double size = 0.02;          // applied at the first point unless the type is 0
    double aspect = 1.0;
};

// One point of a track, in pixels from the top-left image corner.
struct TrackPoint {
    int32_t frame;
    float x, y;
};

// Fills the next point and its weight; false when the track has no more.
using TrackPointSource = std::function<bool(TrackPoint&, double&)>;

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
