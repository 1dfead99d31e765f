#pragma once
// The engine's side of the host's door: what a host hands in is checked
// before any engine state is touched, and the host's callables are wrapped so
// that nothing they throw reaches an engine thread. A fault of a callable is
// kept (its text, the first one only) and turns into a stop request of the
// run; the run reports it once it has ended.

#include <functional>
#include <memory>
#include <string>

#include "engine/api/corvexlib_records.h"

class CvxI;

namespace CorvexLib {

// The most frames a clip may declare, and the longest side of a frame.
constexpr int kMostHostFrames = 10000000;
constexpr int kMostHostFrameSide = 32768;
// Host track keys lie within this many pixels of the image's origin.
constexpr double kMostHostKeyPixels = 1e6;

// "" when the clip description is usable, else why not. lastFrame < 0 skips
// the frame-count check against a range.
std::string checkVideoProperties(const VideoProperties& video, int lastFrame);
// "" when the run's configuration is usable, else why not.
std::string checkConfig(const Config& config);
// "" when every track names an object 0 .. 255 and holds finite keys and
// weights within kMostHostKeyPixels, else the first that does not.
std::string checkPointTracks(const PointTracks& tracks);
// All of the above and the frame range: the first refusal, or "".
std::string checkRunInputs(const VideoProperties& video, const Config& config, int firstFrame, int lastFrame,
                           const PointTracks& tracks);

// "" when every pose, focal length, point and tracker key of solve is finite
// (focal lengths also positive, and the automatic trackers' size and aspect
// when it holds any keyed one) and every point index names a solved
// position, else the frame or object and the field.
std::string checkSolveFinite(const Solve& solve);
// "" when every pose and focal length of solve lies on one of frames 0 ..
// frameCount - 1 (the clip's, or the rebuilt shot's), else the first that
// does not: the rebuild leaves such keys out.
std::string checkSolveFrames(const Solve& solve, int frameCount);

// The clip as the run needs it: frames past lastFrame are never read, so a
// larger declared count would only size the shot's per-frame tables.
VideoProperties videoForRange(const VideoProperties& video, int lastFrame);
// The last frame that host data keys (tracks, and a solve's paths, focal
// lengths and tracker keys when given); -1 when none.
int lastKeyedFrame(const PointTracks& tracks, const Solve* solve);

// The host's callables of one request, contained. Once attached to an engine,
// a fault or a stop the host asked for raises the engine's latched stop
// request (requestEngineStop); the wrapped cancel then answers true from then
// on.
class HostGuard {
public:
    explicit HostGuard(const Callbacks& host);
    HostGuard(const HostGuard&) = delete;
    HostGuard& operator=(const HostGuard&) = delete;

    // The engine whose stop the guard raises; null detaches it.
    void attach(CvxI* engine);
    // The contained callables: never empty but for a callable the host left
    // empty and that has nothing to add (progress, stage text without a cancel).
    const Callbacks& callbacks() const { return wrapped_; }
    // A frame callback that turns what it throws into a failed frame.
    FrameCallback frames(const FrameCallback& host);

    // True once a callable threw; faultText() says which and what.
    bool faulted() const;
    // True once the host asked to stop or a callable threw.
    bool stopped() const;
    std::string faultText() const;
    // Reports through the host's error callable (contained); counted.
    void report(ErrorCode code, const std::string& text);
    int reports() const;
    // The solver's last log line, "" when none.
    std::string lastLine() const;
    // The solver's first line saying what failed in the solve that stands
    // (not in a run again thrown away, nor in a solve a kept one replaced),
    // else its last line.
    std::string failureLine() const;
    // The engine's message callback that logs through the contained logger
    // and hears the solve's runs again, for failureLine.
    std::function<void(const char*)> messageLog() const;

    // Shared with the wrapped callables, which may outlive the guard inside
    // a cached reader.
    struct State;

private:
    std::shared_ptr<State> state_;
    Callbacks wrapped_;
};

}  // namespace CorvexLib
