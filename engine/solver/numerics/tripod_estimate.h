#pragma once
// TripodEstimate: a tripod camera's rotation on one frame from two far
// trackers, the pair whose undistorted image points lie farthest apart.
// When the focal value is to be found, it is the one at which the angle
// between the two image rays equals the angle between the two directions;
// the rotation then carries the world pair onto the ray pair.

#include <cstdint>

#include "engine/platform/tab.h"
#include "engine/platform/transform.h"

class Crank;

class TripodEstimate {
public:
    // Collects the valid far trackers sampled on the frame.
    TripodEstimate(Crank* crank, int obj, int frame, int findFov);
    TripodEstimate(const TripodEstimate&) = delete;
    TripodEstimate& operator=(const TripodEstimate&) = delete;

    // Chooses the pair and the focal scale and fills rays; 0 when no pair or
    // no focal scale matches the pair's angle.
    int FindScale();
    // Writes the frame's rotation (and focal when found); always 1.
    int SetRot();
    // Cosine of the angle between the viewing rays of p and q at focal scale s.
    static double DotAngle(PoinT& p, PoinT& q, double s);
    // Rows: unit a, the unit third axis crossed with it, unit a x b.
    static void Canonical(Vector& a, Vector& b, Transform& T);

    Crank* crank;
    int32_t obj;
    int32_t frame;
    int32_t findFov;
    double aspect = 1;
    double invAspect = 1;
    int32_t nUsed = 0;
    Tab<Vector> dirs;
    Tab<PoinT> imgPts;  // y divided by the aspect
    Tab<double> weights;
    int32_t pairA = -1, pairB = -1;
    double fovScale = 1;
    Tab<Vector> rays;
};
