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

#include <functional>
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
// The host's own point tracks, when given, go with the request; with
// stopAfter, the host asks the run to stop from the first log line it
// answers true for. The range runs from firstFrame to the clip's last frame
// (a host's shot need not start at 0).
RoadResult RunRoad(const HostFrames& frames, const CorvexLib::Config& config = RoadConfig(),
                   const ShotTruth* truth = nullptr, const RenderedFootage* footage = nullptr,
                   const CorvexLib::VideoProperties* video = nullptr,
                   const CorvexLib::PointTracks* tracks = nullptr,
                   const std::function<bool(const std::string& line)>& stopAfter = nullptr,
                   int firstFrame = 0);

// A lens of focalPixels pixels, given as the host gives one: a 36 mm wide
// sensor of the image's aspect and the focal length in millimetres.
void KnownLens(double focalPixels, CorvexLib::VideoProperties& video, CorvexLib::Config& config);

// Frame to frame rotation of the camera returned, degrees: entry i is the
// angle between the poses of frames first + i and first + i + 1 (-1 where
// either is missing).
std::vector<double> FrameRotationsDeg(const CorvexLib::Solve& solve, int first, int last);

}  // namespace corvex::shotkit

namespace corvex::shotkit {

// How the links of a tracked shot (detection and linking done, blips still
// there) follow the rendered features of the footage's truth. A feature's
// step from frame f - 1 to f counts where a blip lies within a pixel of the
// feature on both frames; it is right when the later blip's previous link is
// the earlier blip, wrong when it is another, unlinked when none. Steps not
// right are sorted by why the linking rule, looking at the frame's areal-map
// prediction, passes over the right partner: it lies beyond the match
// radius, a nearer blip takes its place, the nearest two differ by less than
// the margin, or the backward search from the partner does not come back.
// Beside, the same rule without any prediction (each blip where it stands).
struct SpotLinkStats {
    double blipsPerFrame = 0;
    long steps = 0, right = 0, wrong = 0, unlinked = 0;
    long beyondRadius = 0, nearerBlip = 0, ambiguous = 0, noWayBack = 0;
    long unpredictedRight = 0;  // steps not right that the rule without prediction links rightly
    // Links whose step misses the map by more than a quarter of the match
    // radius, and of them those that are right feature steps.
    long offMapLinks = 0, offMapRight = 0;
    double spotStepPixels = 0;  // mean length of a feature's step
    double mapStepPixels = 0;   // mean length of the map's step at a feature
    int features = 0;           // features with a step counted
    int trails12 = 0;           // of them, those with 12 or more right steps in a row
    double RightShare() const { return steps ? double(right) / steps : 0; }
    double WrongShare() const { return steps ? double(wrong) / steps : 0; }
    double UnlinkedShare() const { return steps ? double(unlinked) / steps : 0; }
    std::string Line() const;
};

SpotLinkStats SpotLinks(CvxI& app, ShInt shot, const RenderedFootage& footage, int first, int last);

}  // namespace corvex::shotkit
