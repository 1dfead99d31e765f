#pragma once
// The road of an automatic solve after the tracking half (auto_track.h), as
// the host's automatic run goes it: the first solve, more trackers added
// from the free trails the solved camera explains (one batch of zero-weighted
// trackers, "Add many more trackers"), the tracker clean-up with the scene's
// settings ("Clean up trackers"), and the solve again, each solve judged
// against the rendered-footage kit's truth. A stand-in for the host
// interface's run (engine/api) for tests and benchmarks.

#include <string>

#include "testsupport/auto_track.h"
#include "testsupport/solve_check.h"

namespace corvex::shotkit {

struct RoadSolve {
    SolveRun run;
    int trackers = 0;  // the camera's trackers that are not zero-weighted
    int sliding = 0;   // those of them that follow a sliding feature
    double fovDeg = 0;  // the solved field of view half way through the shot
    int judged = 0;    // check holds the camera path against the truth (when there is one)
    SolveCheck check;
};

struct RoadResult {
    AutoTrackResult track;
    RoadSolve first, final;
    int usable = 0;  // candidates the harvest found usable
    int added = 0;   // trackers it committed
    double moreSeconds = 0;
    int deleted = 0;  // trackers the clean-up removed
    double cleanupSeconds = 0;
    std::string report;       // the clean-up's report
    double floorPixels = 0;   // MatchTrackers' RMS of the peeled trackers
};

// Options of the road: how many trackers the harvest may add (0 none) and
// whether the clean-up runs.
struct RoadOptions {
    int moreTrackers = 500;
    bool cleanup = true;
};

// Runs the road on the scene's first camera (truth.cameras[0]) over the
// footage attached to it (OpenFootageOnly).
RoadResult RunRoad(CvxI& app, const ShotTruth& truth, const RenderedFootage& footage,
                   const RoadOptions& options = RoadOptions());
// The same on any object's shot, without a truth to judge by.
RoadResult RunRoad(CvxI& app, Pint object, const RoadOptions& options = RoadOptions());

}  // namespace corvex::shotkit
