#pragma once
// The road of an automatic solve exactly as a host takes it: one call of
// CorvexLib::trackFrameRange on frames handed over through the frame
// callback (automatic track, solve, more trackers, clean-up, refine,
// extraction). The run's scene as it stood just before extraction is saved
// by the run itself (the configuration's debug save) and reopened, so that
// the camera returned can be judged tracker by tracker: how many trackers it
// was solved from, their RMS against it, and, with the rendered-footage
// kit's truth, the camera path against the truth. Links the engine only
// (no test framework).

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/corvexlib_records.h"
#include "testsupport/solve_check.h"

class CvxI;

namespace corvex::shotkit {

class HostFrames;
struct RenderedFootage;
struct ShotTruth;

// A time limit that never binds, seconds: a road's result must not depend on
// the machine's load.
constexpr double kRoadNoTimeLimit = 1e9;

// The factory configuration with 500 more trackers, as the benchmarks and
// the host's default run use it, less the adding stage's time limit
// (kRoadNoTimeLimit).
CorvexLib::Config RoadConfig();

struct RoadResult {
    std::optional<CorvexLib::Solve> solve;               // what trackFrameRange returned
    std::vector<std::string> errors;                     // the errorReporting texts
    std::vector<std::string> log;                        // the solveLogger lines
    std::vector<std::pair<std::string, double>> stages;  // stage text, seconds until the next one
    double seconds = 0;
    std::string report;  // the clean-up's report lines

    // The run's scene reopened; null when the run did not get that far. It
    // has no frames: its shot answers 1920 x 1080 for its size, so positions
    // go to pixels by the clip's own size.
    std::shared_ptr<CvxI> scene;
    int trackers = 0;  // the camera's trackers that are not zero-weighted: those it was solved from
    int zeroWeighted = 0;
    int onFeatures = 0;  // weighed trackers that follow a feature of the truth (the rest: the background)
    int sliding = 0;     // weighed trackers that follow a sliding feature (with a truth)
    double fovDeg = 0;   // the solved field of view half way through the shot
    double solvedRmsPixels = -1;  // over the weighed trackers' valid frames, against the camera returned
    int solvedFrames = 0;         // frames with a camera pose in the result
    int judged = 0;               // check holds the camera path against the truth (when there is one)
    SolveCheck check;

    bool Ok() const { return solve.has_value() && solve->wasSuccess(); }
};

// Runs trackFrameRange over every frame of frames with config (and the
// clip described by video, frames.Video() when null); with a truth and its
// footage the camera is judged against them. The solver's trouble mode is
// held at "Proceed slowly" for the run, so that its 10 s clock never decides.
RoadResult RunRoad(const HostFrames& frames, const CorvexLib::Config& config = RoadConfig(),
                   const ShotTruth* truth = nullptr, const RenderedFootage* footage = nullptr,
                   const CorvexLib::VideoProperties* video = nullptr);

// A lens of focalPixels pixels, given as the host gives one: a 36 mm wide
// sensor of the image's aspect and the focal length in millimetres.
void KnownLens(double focalPixels, CorvexLib::VideoProperties& video, CorvexLib::Config& config);

// Frame to frame rotation of the camera returned, degrees: entry i is the
// angle between the poses of frames first + i and first + i + 1 (-1 where
// either is missing).
std::vector<double> FrameRotationsDeg(const CorvexLib::Solve& solve, int first, int last);

}  // namespace corvex::shotkit
