#pragma once
// Compares a solve that landed in the scene with the shot kit's truth. The
// solve leaves the coordinate system free (position, orientation, scale), so
// the solved world is first mapped onto the true one by the similarity that
// fits the camera centres best (for a camera that never moves: the rotation
// that fits its orientations, about its centre). Used by tests, benchmarks
// and the demo alike.

#include <vector>

#include "engine/platform/transform.h"
#include "testsupport/synthetic_shot.h"

namespace corvex::shotkit {

struct SolveCheck {
    int frames = 0;   // truth frames the solve keyed (key flag 2)
    int missing = 0;  // truth frames without such a key
    // Diagonal of the box around the true camera centres and world points.
    double sceneSize = 0;
    // Similarity from the solved world onto the true one: y = scale x R + t.
    double scale = 1;
    Transform map{1.0};
    // Camera centres and orientations after the map.
    double maxCentre = 0, rmsCentre = 0;
    double maxAngleDeg = 0;
    // Field of view, solved against true (degrees).
    double maxFovDeg = 0;
    // Solved world trackers (not far) after the map.
    int points = 0;
    double maxPoint = 0;
    // The camera's solve error as the scene stores it (hpix).
    double rmsHpix = 0;
};

// The solve of truth.cameras[camera]; 0 when nothing of it was solved.
int CheckCameraSolve(CvxI& app, const ShotTruth& truth, int camera, SolveCheck& out);

struct ObjectCheck {
    int points = 0;  // tracker positions compared (over all frames)
    // The object's depth is free: its solved points seen from the camera are
    // the true ones times one factor, fitted here.
    double depthScale = 0;
    // Largest distance of a scaled solved point (camera space) from the truth,
    // over the object's extent.
    double maxRelative = 0;
    double rmsHpix = 0;
};

// The solve of truth.objects[object] relative to its camera, on the frames
// where both are keyed; 0 when nothing of it was solved.
int CheckObjectSolve(CvxI& app, const ShotTruth& truth, int object, ObjectCheck& out);

// The angle (degrees) between the rotations of two transforms, from
// |a - b| = 2 sqrt(2) sin(angle / 2), which keeps small angles exact.
double AngleBetweenDeg(const Transform& a, const Transform& b);

// Least-squares similarity y = s x R + t from the pairs (x[i], y[i]); 0 when
// fewer than three points or they are collinear.
int FitSimilarity(const std::vector<Vector>& x, const std::vector<Vector>& y, double& s, Transform& map);

// The largest distance from y[i] to x[i] carried onto y by FitSimilarity's
// similarity; HUGE_VAL when that fit fails.
double WorstAfterSimilarity(const std::vector<Vector>& x, const std::vector<Vector>& y);

}  // namespace corvex::shotkit
