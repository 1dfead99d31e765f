#pragma once
// The engine's side of a host's solve: turning a solved engine scene into the
// host's Solve record, and the diagnostics the host may ask of the scene.

#include <cstdint>
#include <map>

#include "engine/api/corvexlib_records.h"

class CvxI;

namespace CorvexLib {

class CvxScene;

// The engine's tracker id -> the host's point id, for trackers made from the
// host's point tracks.
using HostIdMap = std::map<int64_t, PointId>;

class SolverImpl {
public:
    // Fills solve from the scene's current shot: the camera's pose on every
    // frame where it has one (frames without one are left out: the camera
    // was not solved there), its focal length where it has a field of view,
    // every object's path and solved points, and with extractAutoTrackers the
    // engine's own trackers with their keys; then the metrics. False, solve
    // untouched, without an engine object or camera or when a stop was
    // already requested; false, with what was extracted so far, when a stop
    // arrives during the extraction.
    bool getFinalSolve(CvxScene& scene, bool extractAutoTrackers, const HostIdMap& hostIds, Solve& solve);
    // Mean distance (normalised image units) between the keys of object 0's
    // trackers at frame and where their solved points project; 0 when none
    // is keyed there or a keyed one has no solved position.
    static double reprojectionDistance(CvxI* engine, int frame);
};

}  // namespace CorvexLib
