#pragma once
// How well a camera that only turns explains the image motion of a shot's
// trackers, measured on the 2-D tracks alone: between frames far apart the
// points of a turning camera move by one homography (after the lens's
// radial distortion is taken out), whatever their depth; parallax from a
// moving camera does not fit one.

#include "engine/scene/handles.h"

class CvxI;

namespace CorvexLib {

struct NodalMisfit {
    int pairs = 0;  // frame pairs measured
    // Misfits in pixels: the median over the pairs of each pair's median (the
    // trackers' own noise where the camera only turns), and the largest
    // 90th-percentile misfit of a pair, with that pair's frames; -1 without a pair.
    double typicalPixels = -1;
    double worstPixels = -1;
    int firstFrame = -1;
    int secondFrame = -1;
};

// The camera object's trackers that are not zero-weighted, over the current
// shot's frames: for frames spread over the shot, each paired with the
// farthest later frame that shares enough trackers, a homography and one
// radial distortion (two terms) fitted to the shared positions.
NodalMisfit MeasureNodalMisfit(CvxI& app, Pint cam);

}  // namespace CorvexLib
