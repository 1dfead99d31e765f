#pragma once
// Autoplace: the automatic coordinate system of a solved camera. It finds
// the dominant plane of the solved points (ground or wall) by random
// three-point trials evaluated in parallel, turns the in-plane axes toward
// the direction along which the points line up best, puts the origin where
// the points cluster, scales the scene to a fixed size (or to the one its
// distance constraints imply), applies that to the camera and locks the
// plane's trackers where they now are. It works through a Phase, so it runs
// on the plain scene and inside a solve pipeline alike.

#include <cstdint>

#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/platform/window_types.h"
#include "engine/scene/handles.h"

class Phase;

struct APlacePoint {
    double x, y, z;
    int32_t tracker;
};

// One plane trial; 64 bytes.
struct APlaceTrial {
    int32_t i, j, k;  // the three points, i < j < k
    int32_t inliers;
    double plane[4];  // nx, ny, nz, d: points p of the plane have n.p = d
    double rms;
    double score;
};
static_assert(sizeof(APlaceTrial) == 64, "plane trials are 64-byte records");

// Score descending, then rms ascending; qsort comparators.
int APlaceTrialCmp(const void* a, const void* b);
// (height, index) pairs by height ascending.
int AutoplaceHeiPairCmp(const void* a, const void* b);

class Autoplace {
public:
    explicit Autoplace(Phase* phase) : phase(phase) {}

    // 1 when a coordinate system was assigned to o's camera. Messages go to
    // a message box only when window is given. o becomes the dominant camera
    // of o's stereo pair.
    int Place(Pint& o, HWND window, int selectedOnly);

    // The steps, in the order Place runs them.
    int HasConstraints();
    void RemoveConstraints();
    void FetchTrackers();
    void SetThresholds();
    void CreateTrials();
    // Fits the trial's plane with design matrix A and right-hand side b
    // (each sized for every trial point plus one row).
    void PlaneTrial(APlaceTrial& trial, class Matrix& A, class Matrix& b);
    void Evaluate();
    void MarkMembers();
    void DetermineRotation();
    double OverlapScan(double angle, double band, double tolerance);
    // Moves the centroid along unit w to the densest offset of the points.
    void FindOneOrigin(const Vector& w, double tolerance);
    double OffsetScan(const Tab<double>& sortedOffsets, double x, double tolerance);
    void TransformPoints();
    void AssignLocks();

    Phase* phase;
    Pint camera = -1;
    Pint caller = -1;
    int selectedOnly = 0;
    Tab<APlacePoint> points;  // selected trackers first
    int N = 0;                // all points
    int M = 0;                // points used by the plane trials
    Tab<int32_t> members;     // points on the chosen plane
    Vector centroid;
    Vector normal;
    double offset = 0;
    Vector u;  // first in-plane axis
    Vector cameraPos;
    double threshold = 0;    // plane membership distance
    double tolerance = 0;    // spatial tolerance of the origin and heading searches
    double penalty = 0;      // share of the below-plane count charged to a trial
    double logRatioSum = 0;  // of the existing distance constraints
    int logRatioCount = 0;
    Tab<APlaceTrial> trials;
    // In-plane coordinates and heights of every point (DetermineRotation).
    Tab<double> px, py, ph;
    Tab<int32_t> byHeight;
};
