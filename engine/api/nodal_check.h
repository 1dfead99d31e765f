#pragma once
// How well a camera that only turns explains the image motion of a shot's
// trackers, measured on the 2-D tracks alone: between frames far apart the
// points of a turning camera move by one homography (after the lens's
// radial distortion is taken out), whatever their depth; parallax from a
// moving camera does not fit one.

#include <vector>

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
// farthest later frame that shares enough trackers and with one a quarter as
// far (short trails of near points show their parallax there), a homography
// and radial distortion (two terms) fitted to the shared positions.
NodalMisfit MeasureNodalMisfit(CvxI& app, Pint cam);

// The camera's trackers that weigh in its solve (solved, not zero-weighted),
// in object order.
std::vector<TkInt> WeighedTrackers(CvxI& app, Pint cam);

// Each tracker's RMS distance in pixels between its valid positions and its
// solved point seen through the solved camera, on the frames the camera is
// solved; infinite for a tracker that no longer weighs or has no such frame.
std::vector<double> TrackerMisfits(CvxI& app, Pint cam, const std::vector<TkInt>& trackers);

}  // namespace CorvexLib
