/*
 * Offers the solve as a free function and as a Solver object; both hand the run to
 * SolverImpl::runAuto. The Solver keeps the callbacks between runs and passes them along with each
 * call. The rest turns per-frame counts into a readable failure message and converts between
 * fields of view and focal lengths.
 */
#include <cmath>
#include <string>
#include <utility>

#include "engine/api/corvexlib_solver.h"
#include "engine/api/solver_impl.h"
#include "engine/platform/numeric_locale.h"

namespace CorvexLib {

namespace {

constexpr int kMostListedRanges = 10;
constexpr const char* kNoSolvedTrackers =
    " have no solved trackers for a camera or object so its position may be wrong";

}  // namespace

SolverImpl::SolverImpl(const Config& c, const VideoProperties& v, const FrameCallback& callback)
    : video(v), frameCallback(callback), config(c) {}

std::string SolverImpl::dummyFilename() { return "c82e-901a-149d-481d-9a23-7071"; }

double SolverImpl::reprojectionError(CvxI* engine, int frame) const {
    return engine ? reprojectionDistance(engine, frame) : 0.0;
}

std::optional<Solve> trackFrameRange(const VideoProperties& video, FrameCallback& frameCallback,
                                     const Config& config, int firstFrame, int lastFrame,
                                     const PointTracks& pointTracks, const Callbacks& callbacks) {
    const CNumericScope numbers;
    // Made before the run because runAuto fills it through a reference.
    std::optional<Solve> result(std::in_place);
    auto impl = std::make_unique<SolverImpl>(config, video, frameCallback);
    // The run has reported its failure itself.
    if (impl->runAuto(firstFrame, lastFrame, pointTracks, callbacks, *result) == 1) result.reset();
    return result;
}

Solver::Solver(const Config& config, VideoProperties video, FrameCallback frameCallback)
    : impl_(std::make_unique<SolverImpl>(config, video, frameCallback)) {}

Solver::~Solver() { impl_.reset(); }

// Each setter puts the new callable in place before the old one goes.
void Solver::setProgressCallback(const std::function<void(float)>& callback) {
    auto old = std::exchange(callbacks_.progress, callback);
}

void Solver::setStageDescriptionCallback(const std::function<void(const std::string&)>& callback) {
    auto old = std::exchange(callbacks_.stageDescription, callback);
}

void Solver::setCancelCallback(const std::function<bool()>& callback) {
    auto old = std::exchange(callbacks_.cancel, callback);
}

void Solver::setErrorReportingCallback(const ErrorCallback& callback) {
    auto old = std::exchange(callbacks_.errorReporting, callback);
}

void Solver::setSolveLoggerCallback(const std::function<void(const std::string&)>& callback) {
    auto old = std::exchange(callbacks_.solveLogger, callback);
}

void Solver::setCallbacks(const Callbacks& all) {
    setProgressCallback(all.progress);
    setStageDescriptionCallback(all.stageDescription);
    setCancelCallback(all.cancel);
    setErrorReportingCallback(all.errorReporting);
    setSolveLoggerCallback(all.solveLogger);
}

bool Solver::trackFrameRange(int firstFrame, int lastFrame, Solve& solve, const PointTracks* pointTracks) {
    const CNumericScope numbers;
    // The run works on its own copy of the tracks, and a null pointer means none. Here only a
    // return of 0 counts as success.
    const PointTracks tracks = pointTracks ? *pointTracks : PointTracks();
    return impl_->runAuto(firstFrame, lastFrame, tracks, callbacks_, solve) == 0;
}

// Joins neighbouring keys with equal values. The map {1:0, 2:0, 3:5, 5:5} gives 1-2 with value 0,
// then 3-3 and 5-5 with value 5, because key 4 is missing between them.
std::vector<ValueRange> valueMapToRanges(const std::map<int, int>& values) {
    std::vector<ValueRange> ranges;
    bool open = false;
    ValueRange current;
    for (const auto& [key, value] : values) {
        // Compared in 64 bits because adding 1 to the largest int would overflow.
        if (open && value == current.value && int64_t(key) == int64_t(current.last) + 1) {
            current.last = key;
            continue;
        }
        if (open) ranges.push_back(current);
        current = ValueRange{key, key, value};
        open = true;
    }
    // The loop stores a range only when the next one starts, so the last one is still waiting
    // here.
    if (open) ranges.push_back(current);
    return ranges;
}

// The ranges 1-3, 7-7 and 9-9 give "Frames 1-3, 7, and 9". The singular is used only for one range
// of one frame.
std::string frameRangesToString(const std::vector<ValueRange>& ranges) {
    const bool single = ranges.size() == 1 && ranges[0].first == ranges[0].last;
    std::string text = single ? "Frame " : "Frames ";
    for (size_t i = 0; i < ranges.size(); i++) {
        const ValueRange& r = ranges[i];
        text += std::to_string(r.first);
        if (r.first != r.last) {
            text += '-';
            text += std::to_string(r.last);
        }
        // Written as i + 2 because size() - 2 would wrap around for a single range.
        if (i + 2 == ranges.size())
            text += ", and ";
        else if (i + 1 < ranges.size())
            text += ", ";
    }
    return text;
}

// Lists, for each object, the frames whose count is 0, with a blank line between objects. An empty
// string means no measured object has such a frame.
std::string SolveMetrics::failureSummary() const {
    std::string summary;
    for (const auto& [object, counts] : solvedPerObjectFrame) {
        std::vector<ValueRange> empty;
        for (const ValueRange& r : valueMapToRanges(counts))
            if (r.value == 0) empty.push_back(r);
        if (empty.empty()) continue;
        if (!summary.empty()) summary += "\n\n";
        // Ten ranges are still listed one by one; from eleven on, the text says "Some frames"
        // instead.
        if (int(empty.size()) > kMostListedRanges)
            summary += std::string("Some frames") + kNoSolvedTrackers;
        else
            summary += frameRangesToString(empty) + kNoSolvedTrackers;
    }
    return summary;
}

// Maps a stage's own fraction into its share of the whole run. Halfway through a stage that spans
// 0.2 to 0.6 gives 40.
double overall_progress_percent(double fraction, double start, double end) {
    return ((end - start) * fraction + start) * 100.0;
}

// Half the height over the tangent gives the focal length in vertical pixels, and dividing by the
// aspect turns it into horizontal ones. A field of view of 90 degrees, 1080 rows and an aspect of
// 2 give 540 / 2 = 270.
double fovYRadiansToFocalLengthXPixels(double fovY, double heightPixels, double aspect) {
    return 0.5 * heightPixels / std::tan(fovY / 2) / aspect;
}

double fovXRadiansToFocalLengthXPixels(double fovX, double widthPixels) {
    return 0.5 * widthPixels / std::tan(fovX / 2);
}

// The inverse of the function above: 960 pixels at a width of 1920 give 90 degrees. With atan2, a
// focal length of zero gives pi instead of a division by zero.
double focalLengthXPixelsToFovXRadians(double focalLengthXPixels, double widthPixels) {
    return 2 * std::atan2(0.5 * widthPixels, focalLengthXPixels);
}

// Each level owns a band half a step to either side. With 3 levels, h is 0.25 and level 0.5 takes
// alphas from 0.25 up to but not including 0.75. As the upper end is open, an alpha on a border
// matches only the higher level. Fewer than two levels leave no step to divide by, so everything
// matches.
bool DoesAlphaMatch(int levels, double level, double alpha) {
    if (levels < 2) return true;
    const double h = 0.5 / (levels - 1);
    return level - h <= alpha && alpha < level + h;
}

}  // namespace CorvexLib
