#pragma once
// Frames handed to the engine the way a host hands them: through the frame
// callback, filled into the engine's block (8-bit blue, green, red, rows
// padded to four bytes, bottom row first). The frames come from a source
// that makes each one on request: a footage renderer, image files, or grey
// frames in memory. Links the engine only (no test framework).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/corvexlib_records.h"
#include "testsupport/synthetic_shot.h"

class ImgBuffer;

namespace corvex::shotkit {

class FootageRenderer;

class HostFrames {
public:
    // Frame f as an 8-bit image of width x height, one reference for the
    // caller; null when it cannot be made.
    using Source = std::function<ImgBuffer*(int frame)>;

    HostFrames(int width, int height, int frames, Source source);

    // The clip as the host describes it (8-bit RGB, no alpha, no file name).
    CorvexLib::VideoProperties Video() const;
    // A callback serving every frame; failAt (when not negative) is a frame
    // it refuses, as a host that cannot decode it would. Safe from several
    // threads at once (frames are made one at a time). The callback keeps
    // what it needs alive on its own.
    CorvexLib::FrameCallback Callback(int failAt = -1) const;
    // Frames served so far by every callback of this source.
    long Served() const;

    int width, height, frames;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Every frame of renderer (which must outlive the callbacks). The renderer
// must draw on a pool of its own (FootageOptions::pool): the engine's
// workers wait for these frames, so drawing them on the engine's pool can
// leave no worker to draw. The frames listed in black are served black (a
// gap of frames with nothing to track).
HostFrames FramesOfRenderer(FootageRenderer& renderer, const std::vector<int>& black = {});
// The image files, one a frame; the size is the first file's (0 x 0 when it
// cannot be read).
HostFrames FramesOfFiles(const std::vector<std::string>& files);
// Grey frames of width x height bytes, row-major from the top row; each made
// delayMs milliseconds late, as a slow host's decoder would; the clip's
// frames before first (none unless given) are black.
HostFrames FramesOfGrey(int width, int height, std::vector<std::vector<uint8_t>> grey, int delayMs = 0,
                        int first = 0);

// The files of the numbered sequence file belongs to (its last run of
// digits counts, padded to a width or not: f0009 or f9), from the lowest
// number on while they follow without a gap; empty when file does not exist
// or carries no number.
std::vector<std::string> SequenceFiles(const std::string& file);

// The camera centres of a host solve mapped onto the shot truth's first
// camera by the best similarity: the largest distance, as a share of the
// scene's size (1e9 when no similarity fits).
double HostSolveCentreError(const CorvexLib::Solve& solve, const ShotTruth& truth);

// The largest distance of a host solve's camera centres from the true ones
// (truth[f] for frame f) after the similarity that fits them best, as a
// share of the true path's length; HUGE_VAL when no similarity fits.
double HostPathCentreError(const CorvexLib::Solve& solve, const std::vector<Vector>& truth);

// Where p projects through a camera at centre whose axes in the world are
// axes (by columns), focal lengths fx and fy in pixels, onto a width x
// height image centred on its middle: the pixel into px, py.
void ProjectThroughAxes(const Vector& p, const Vector& centre, const std::array<double, 9>& axes, double fx,
                        double fy, int width, int height, double& px, double& py);

}  // namespace corvex::shotkit
