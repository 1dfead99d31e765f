/*
 * Refuses unusable input with a text that says why, and keeps the host's callables from disturbing
 * a run. The check functions are plain functions of their arguments that return at the first
 * refusal, with an empty string meaning accepted. HostGuard builds wrapped callables around one
 * shared State, where faults, stops and solver lines are gathered from whichever thread calls. A
 * stop travels from a callable through State to the attached engine, and attach also passes on a
 * stop that came before the engine did. GuardSolveLog feeds solver text through the same wrapped
 * logger and sets the first failure line aside while a solve is being run again.
 */
#include "engine/api/host_guard.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/corvexlib_checklist.h"
#include "engine/api/solver_impl.h"
#include "engine/platform/loggia.h"
#include "engine/scenedb/cvxi.h"

namespace CorvexLib {

namespace {

// False for infinities as well as NaN. Range tests below pair it with a comparison because every
// ordered comparison with NaN is false, so "v < 0" alone would let NaN through.
bool Finite(double v) { return std::isfinite(v); }

// Seventeen significant digits tell any two different doubles apart, so a value just past a limit
// does not print as the limit itself. The longest result, such as -1.7976931348623157e+308, has 24
// characters and fits the buffer.
std::string Num(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

std::string Positive(const char* what, int32_t v) {
    return std::string(what) + " must be positive (got " + std::to_string(v) + ")";
}

std::string CountBelowZero(const char* what, int32_t v) {
    return std::string(what) + " must not be negative (got " + std::to_string(v) + ")";
}

// Only words the refusal; the caller has already made the test. The same holds for the two helpers
// above.
std::string NotNegative(const char* what, double v) {
    return std::string(what) + " must be a finite number not below 0 (got " + Num(v) + ")";
}

// "" when the pose is finite, else the field that is not.
const char* PoseFault(const Transform& pose) {
    // The rotation is looked at first, so a pose with both parts bad is reported as "rotation".
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            if (!Finite(pose.r[r][c])) return "rotation";
    for (int c = 0; c < 3; c++)
        if (!Finite(pose.t[c])) return "position";
    // An empty string rather than null, so callers can write *PoseFault(pose): the first character
    // is the terminator, and so false, when the pose is finite.
    return "";
}

bool VectorFinite(const Vector& v) { return Finite(v.x) && Finite(v.y) && Finite(v.z); }

// The text of what a callable threw.
std::string Thrown() {
    // Rethrows the exception being handled in order to learn its type. It must therefore be called
    // from inside a catch block; with no exception in flight, "throw;" ends the process through
    // std::terminate.
    try {
        throw;
    } catch (const std::exception& e) {
        // The text is copied into the returned string here, since what() points into an exception
        // that may be gone once the caller's handler ends.
        return e.what();
    } catch (...) {
        return "an exception that is not a std::exception";
    }
}

}  // namespace

// The order of the tests matters: width and height are known to be positive before the picture
// aspect divides by the height, and both sensor sides are known to be finite and given together
// before their ratio is taken.
std::string checkVideoProperties(const VideoProperties& video, int lastFrame) {
    if (video.width <= 0 || video.height <= 0)
        return "The clip's width and height must be positive (got " + std::to_string(video.width) + " x " +
               std::to_string(video.height) + ")";
    if (video.width > kMostHostFrameSide || video.height > kMostHostFrameSide)
        return "The clip's frames of " + std::to_string(video.width) + " x " + std::to_string(video.height) +
               " pixels are larger than " + std::to_string(kMostHostFrameSide) + " pixels on a side";
    if (video.hasAlpha != 0 && video.hasAlpha != 1)
        return "The clip's hasAlpha must be 0 or 1 (got " + std::to_string(video.hasAlpha) + ")";
    if (video.pixelType < 0 || video.pixelType > 2)
        return "The clip's pixelType must be 0, 1 or 2 (got " + std::to_string(video.pixelType) + ")";
    if (video.frameCount < 0 || video.frameCount > kMostHostFrames)
        return "The clip declares " + std::to_string(video.frameCount) + " frames: from 0 to " +
               std::to_string(kMostHostFrames) + " are supported";
    // A range ending at frame 99 needs 100 frames, as frames count from 0. The sum is made in 64
    // bits because lastFrame + 1 would overflow an int at its largest value. A declared count of 0
    // passes only when lastFrame is negative.
    if (lastFrame >= 0 && int64_t(video.frameCount) < int64_t(lastFrame) + 1)
        return "The clip declares " + std::to_string(video.frameCount) +
               " frames, too few for a range ending at frame " + std::to_string(lastFrame);
    if (!Finite(video.pixelAspect) || video.pixelAspect <= 0)
        return "The clip's pixel aspect must be a positive finite number (got " + Num(video.pixelAspect) +
               ")";
    // Finite, it can still take the picture's aspect past a double: the shot
    // would have no aspect, and the run end as stopped with no reason.
    const double picture = double(video.width) * video.pixelAspect / double(video.height);
    // Catches both ends: a pixel aspect of 1e308 on a 1920 x 1080 clip overflows to infinity, and
    // a tiny one can underflow to 0. An ordinary 1920 x 1080 clip with pixel aspect 1 gives about
    // 1.78.
    if (!Finite(picture) || !(picture > 0))
        return "The clip's pixel aspect of " + Num(video.pixelAspect) + " gives its " +
               std::to_string(video.width) + " x " + std::to_string(video.height) +
               " frames no finite picture aspect";
    if (!Finite(video.sensorWidthMM) || video.sensorWidthMM < 0)
        return NotNegative("The clip's sensor width (mm)", video.sensorWidthMM);
    if (!Finite(video.sensorHeightMM) || video.sensorHeightMM < 0)
        return NotNegative("The clip's sensor height (mm)", video.sensorHeightMM);
    // One side alone would give the shot an aspect of 0 or infinity.
    if ((video.sensorWidthMM == 0) != (video.sensorHeightMM == 0))
        return "The clip's sensor width and height must both be 0 (unknown) or both positive (got " +
               Num(video.sensorWidthMM) + " x " + Num(video.sensorHeightMM) + " mm)";
    // Both given, their ratio is the shot's aspect: one past a double, or
    // lost below it, would end the run as stopped with no reason, as a pixel
    // aspect would.
    if (video.sensorWidthMM > 0) {
        // The checks above leave both sides positive here, so this cannot divide by zero; 36 x 24
        // mm gives 1.5.
        const double sensor = video.sensorWidthMM / video.sensorHeightMM;
        // Two finite positive sides can still divide to infinity or to 0, so the quotient needs
        // its own test.
        if (!Finite(sensor) || !(sensor > 0))
            return "The clip's sensor size of " + Num(video.sensorWidthMM) + " x " +
                   Num(video.sensorHeightMM) + " mm gives its frames no finite picture aspect";
    }
    return "";
}

// Returns at the first bad field, so a configuration with several faults reports them one at a
// time. Fields that are not tested here reach the run as the host gave them.
std::string checkConfig(const Config& config) {
    if (!Finite(config.focalLengthMM) || config.focalLengthMM <= 0)
        return "The focal length must be a positive finite number of millimetres (got " +
               Num(config.focalLengthMM) + ")";
    if (config.minTrackersPerFrame < 0)
        return CountBelowZero("minTrackersPerFrame", config.minTrackersPerFrame);
    if (config.maxTrackerCount < 0) return CountBelowZero("maxTrackerCount", config.maxTrackerCount);
    // Zero is refused for both blip sizes, unlike the tracker counts above, where 0 is accepted.
    if (config.smallBlipSize <= 0 || config.smallBlipSize > kMostHostFrameSide)
        return "smallBlipSize must be 1 to " + std::to_string(kMostHostFrameSide) + " pixels (got " +
               std::to_string(config.smallBlipSize) + ")";
    if (config.bigBlipSize <= 0 || config.bigBlipSize > kMostHostFrameSide)
        return "bigBlipSize must be 1 to " + std::to_string(kMostHostFrameSide) + " pixels (got " +
               std::to_string(config.bigBlipSize) + ")";
    if (!Finite(config.pointTrackWeight) || config.pointTrackWeight < 0)
        return NotNegative("pointTrackWeight", config.pointTrackWeight);
    // The camera's lens mode becomes lensMode + 1: 1 fixed and solved for, 2 zoom, 3 guess.
    if (config.lensMode > 2)
        return "lensMode must be 0 to 2 (the camera's lens mode 1 fixed and solved for, 2 zoom or 3 guess; "
               "got " +
               std::to_string(int(config.lensMode)) + ")";
    if (config.objectMotion < 0 || config.objectMotion > 3)
        return "objectMotion must be 0 to 3 (got " + std::to_string(config.objectMotion) + ")";
    if (config.coordinateType < 0 || config.coordinateType > 2)
        return "coordinateType must be 0 to 2 (got " + std::to_string(config.coordinateType) + ")";
    if (config.moreTrackersCount < 0) return CountBelowZero("moreTrackersCount", config.moreTrackersCount);
    if (!Finite(config.moreTrackersTimeLimit) || config.moreTrackersTimeLimit < 0)
        return NotNegative("moreTrackersTimeLimit", config.moreTrackersTimeLimit);
    // An empty list passes. A new moving object gets the alpha value id / 255, so 255 is the
    // largest level that stays within 0 to 1.
    for (uint32_t alpha : config.movingObjectAlphas)
        if (alpha > 255)
            return "Moving object alpha level " + std::to_string(alpha) + " is not an alpha level 0-255";
    if (config.progressInterval <= 0) return Positive("progressInterval", config.progressInterval);
    if (!Finite(config.ramCacheGB) || config.ramCacheGB < 0)
        return NotNegative("ramCacheGB", config.ramCacheGB);
    return "";
}

std::string checkPointTracks(const PointTracks& tracks) {
    // Goes object by object, point by point and key by key, and the first bad key ends the search.
    // Objects without points and points without keys pass.
    for (const auto& [object, points] : tracks) {
        if (object > 255)
            return "Point tracks on object id " + std::to_string(object) +
                   ": object ids are alpha levels 0-255 (0 the camera)";
        for (const auto& [id, point] : points)
            for (const auto& [frame, key] : point.second) {
                // A key is ((x, y), weight). A negative weight is accepted, because
                // addPointTracksToScene reads it as a request for the default weight.
                const double x = key.first.first, y = key.first.second, w = key.second;
                if (Finite(x) && Finite(y) && Finite(w) && std::fabs(x) <= kMostHostKeyPixels &&
                    std::fabs(y) <= kMostHostKeyPixels)
                    continue;
                return "Point track \"" + point.first + "\" (object " + std::to_string(object) + ", point " +
                       std::to_string(id.value) + ") has a key at frame " + std::to_string(frame) + " at (" +
                       Num(x) + ", " + Num(y) + ") with weight " + Num(w) +
                       ": keys must be finite and within " + Num(kMostHostKeyPixels) + " pixels";
            }
    }
    return "";
}

std::string checkRunInputs(const VideoProperties& video, const Config& config, int firstFrame, int lastFrame,
                           const PointTracks& tracks) {
    // Comes first so that lastFrame is known not to be negative: checkVideoProperties would
    // otherwise skip its comparison of the frame count with the range.
    if (firstFrame < 0 || lastFrame < firstFrame)
        return "The frame range " + std::to_string(firstFrame) + "-" + std::to_string(lastFrame) +
               " is empty or starts before frame 0";
    std::string why = checkVideoProperties(video, lastFrame);
    // Each later check runs only while nothing has been refused, so the text returned belongs to
    // the earliest failing group: clip, then configuration, then tracks.
    if (why.empty()) why = checkConfig(config);
    if (why.empty()) why = checkPointTracks(tracks);
    return why;
}

// Reads the whole solve before anything is written from it, so a refusal leaves no half-applied
// result. The point indices come last: with 5 solved positions, index 4 passes and 5 is refused,
// and an object with no positions can have no index at all.
std::string checkSolveFinite(const Solve& solve) {
    for (const auto& [frame, pose] : solve.cameraPath)
        if (*PoseFault(pose))
            return "Frame " + std::to_string(frame) + ": the camera's " + PoseFault(pose) + " is not finite";
    for (const auto& [frame, mm] : solve.focalLengthsMM)
        if (!Finite(mm) || mm <= 0)
            return "Frame " + std::to_string(frame) + ": the focal length " + Num(mm) +
                   " mm is not a positive finite number";
    for (const auto& [id, path] : solve.objectPaths)
        for (const auto& [frame, pose] : path)
            if (*PoseFault(pose))
                return "Frame " + std::to_string(frame) + ": the " + PoseFault(pose) + " of object " +
                       std::to_string(id) + " is not finite";
    for (const auto& [id, points] : solve.points)
        for (size_t i = 0; i < points.positions.size(); i++)
            if (!VectorFinite(points.positions[i]))
                return "Object " + std::to_string(id) + ": solved point " + std::to_string(i) +
                       " is not finite";
    for (const auto& [id, trackers] : solve.autoTrackers)
        for (const auto& [index, tracker] : trackers) {
            // The error is tested even for a tracker without keyframes, whereas the size and
            // aspect rule further down looks only at solves with a keyed tracker.
            if (!Finite(tracker.error))
                return "Object " + std::to_string(id) + ": the error of tracker " + std::to_string(index) +
                       " is not finite";
            for (const TrackerKeyframe& key : tracker.keyframes)
                if (!Finite(key.x) || !Finite(key.y))
                    return "Frame " + std::to_string(key.frame) + ": a key of tracker " +
                           std::to_string(index) + " of object " + std::to_string(id) + " is not finite";
        }
    // Tested for every solve, keyed trackers or not, so the sign test below deals with finite
    // numbers only.
    if (!Finite(solve.trackerSize) || !Finite(solve.trackerAspect))
        return "The tracker size or aspect is not finite";
    // Every rebuilt automatic tracker takes this size and aspect: an aspect
    // of 0 or below gives it a pattern of no number or infinite height, a
    // size below 0 one of negative extent. An extracted solve has neither
    // (its size may be 0).
    const bool keyedAutos =
        std::any_of(solve.autoTrackers.begin(), solve.autoTrackers.end(), [](const auto& o) {
            return std::any_of(o.second.begin(), o.second.end(),
                               [](const auto& t) { return !t.second.keyframes.empty(); });
        });
    // A size of 0 passes but an aspect of 0 does not. With no keyed automatic tracker, neither
    // sign matters.
    if (keyedAutos && !(solve.trackerSize >= 0 && solve.trackerAspect > 0))
        return "The automatic trackers' size " + Num(solve.trackerSize) + " and aspect " +
               Num(solve.trackerAspect) + ": the size must not be negative and the aspect must be positive";
    // Every index must name one of its object's solved positions.
    for (const auto& [id, points] : solve.points)
        for (const auto& [point, index] : points.indexOfPoint)
            if (index >= points.positions.size())
                return "Object " + std::to_string(id) + ": point " + std::to_string(point.value) +
                       "'s index " + std::to_string(index) + " is beyond its " +
                       std::to_string(points.positions.size()) + " solved points";
    return "";
}

// count is a number of frames, not the last index: with 100, frame 99 passes and frame 100 is
// refused. With 0, every keyed frame is outside. Keys of automatic trackers are not looked at
// here.
std::string checkSolveFrames(const Solve& solve, int count) {
    const auto outside = [count](int frame, const std::string& what) {
        return "Frame " + std::to_string(frame) + ": the " + what + " lies outside the clip's frames 0-" +
               std::to_string(count - 1);
    };
    const auto off = [count](int frame) { return frame < 0 || frame >= count; };
    for (const auto& [frame, pose] : solve.cameraPath)
        if (off(frame)) return outside(frame, "camera's pose");
    for (const auto& [frame, mm] : solve.focalLengthsMM)
        if (off(frame)) return outside(frame, "focal length");
    for (const auto& [id, path] : solve.objectPaths)
        for (const auto& [frame, pose] : path)
            if (off(frame)) return outside(frame, "pose of object " + std::to_string(id));
    return "";
}

// Only ever lowers the count: 5000 declared frames with lastFrame 99 become 100, while 80 stay 80.
// A negative lastFrame leaves the clip as it is.
VideoProperties videoForRange(const VideoProperties& video, int lastFrame) {
    VideoProperties v = video;
    // Adding 1 in int is fine in the assignment, because the count has just been found larger than
    // that sum.
    if (lastFrame >= 0 && int64_t(v.frameCount) > int64_t(lastFrame) + 1) v.frameCount = lastFrame + 1;
    return v;
}

// Tracks and solve paths are ordered by frame, so their last entry is enough. A tracker's
// keyframes are a sequence whose order is not relied on, so each one is looked at. Tracks ending
// at 40 and a camera path ending at 59 give 59.
int lastKeyedFrame(const PointTracks& tracks, const Solve* solve) {
    int last = -1;
    // Starts from -1 and only rises, so a key on a negative frame cannot bring the result below
    // "none".
    auto see = [&last](int f) { last = f > last ? f : last; };
    for (const auto& [object, points] : tracks)
        for (const auto& [id, point] : points)
            if (!point.second.empty()) see(point.second.rbegin()->first);
    if (!solve) return last;
    if (!solve->cameraPath.empty()) see(solve->cameraPath.rbegin()->first);
    if (!solve->focalLengthsMM.empty()) see(solve->focalLengthsMM.rbegin()->first);
    for (const auto& [id, path] : solve->objectPaths)
        if (!path.empty()) see(path.rbegin()->first);
    for (const auto& [id, trackers] : solve->autoTrackers)
        for (const auto& [index, tracker] : trackers)
            for (const TrackerKeyframe& key : tracker.keyframes) see(key.frame);
    return last;
}

// Held by shared_ptr in the guard, in each wrapped callable and in the solve log. The flags, the
// counter and the engine pointer are atomic so they can be read without waiting; the strings and
// the run-again stack are guarded by lock.
struct HostGuard::State {
    Callbacks host;
    // Not owned. Null until attach is called and again after a detach, which is why each use loads
    // it once and tests that copy.
    std::atomic<CvxI*> engine{nullptr};
    std::atomic<bool> faulted{false};
    std::atomic<bool> stopAsked{false};
    std::atomic<int> reports{0};
    std::mutex lock;
    std::string faultText;
    // The latest line that was not empty, whether or not the host has a logger.
    std::string lastLine;
    std::string firstFailure;  // the solver's first line that says what failed ("*** ...")
    // Each open run again's: the first failure of the solve it may replace.
    std::vector<std::string> beforeRunAgain;

    void StopEngine() {
        // The flag is set before the engine is read, while attach stores the engine before it
        // reads the flag. Whichever thread comes first, at least one of them sees the other's
        // write, so a stop raised during attach is not lost. Swapping either pair would open that
        // gap.
        stopAsked.store(true);
        if (CvxI* e = engine.load()) requestEngineStop(e);
    }
    // Keeps the first fault's text; stops the run unless only a frame
    // failed (the run fails on that frame by itself).
    void Fault(const char* which, const std::string& what, bool stop = true) {
        {
            // The test and the write share one lock, so of two callables throwing at once a single
            // text is kept. The text is written before the flag goes up.
            std::lock_guard<std::mutex> hold(lock);
            if (!faulted.load()) faultText = std::string("The host's ") + which + " callback threw: " + what;
            faulted.store(true);
        }
        // Logged after the lock is released, and for every fault, so later ones can be found in
        // the log although faultText keeps the first.
        if (loggia)
            loggia->ReportLogged((std::string("Host callback fault: ") + which + ": " + what).c_str());
        if (stop) StopEngine();
    }
    // Also true when the engine's own stop latch was raised by something other than this guard.
    // The public stopped() leaves that case out.
    bool Stopped() const {
        if (stopAsked.load()) return true;
        CvxI* e = engine.load();
        return e && hostStopLatched(e);
    }
    // The host's own cancel, contained; a stop it asks for is latched.
    bool AskCancel() {
        // Once a stop stands, the host is not asked again, so a host that answers true once and
        // false later cannot take it back.
        if (Stopped()) return true;
        if (!host.cancel) return false;
        bool stop = false;
        try {
            stop = host.cancel();
        } catch (...) {
            Fault("cancel", Thrown());
            // A cancel callable that throws counts as a yes; Fault has already latched the stop.
            return true;
        }
        if (stop) StopEngine();
        return stop;
    }
};

HostGuard::HostGuard(const Callbacks& host) : state_(std::make_shared<State>()) {
    // The callables are copied into the state before any wrapper can run. The wrappers capture the
    // state and not the guard, so a wrapper kept after the guard is gone still has what it needs.
    state_->host = host;
    const std::shared_ptr<State> s = state_;
    // Left empty when the host gave none, so code that tests for a progress callable sees the
    // host's choice.
    if (host.progress)
        wrapped_.progress = [s](float percent) {
            try {
                s->host.progress(percent);
            } catch (...) {
                s->Fault("progress", Thrown());
            }
        };
    // A stage that begins is also where a stop the host asked for is first
    // seen: stages shorter than the progress period would miss it otherwise.
    wrapped_.stageDescription = [s](const std::string& stage) {
        // Tested inside the wrapper because the wrapper is needed either way, for the cancel
        // question below.
        if (s->host.stageDescription) {
            try {
                s->host.stageDescription(stage);
            } catch (...) {
                s->Fault("stage description", Thrown());
            }
        }
        // The answer can be dropped because a yes is latched in the state and passed to the
        // engine. If the stage callable has just thrown, this returns at once without calling the
        // host.
        s->AskCancel();
    };
    wrapped_.cancel = [s] { return s->AskCancel(); };
    wrapped_.errorReporting = [s](ErrorCode code, const std::string& text) {
        // Counted before the host is called, so a report still counts when the host has no error
        // callable or when that callable throws.
        s->reports.fetch_add(1);
        if (!s->host.errorReporting) return;
        try {
            s->host.errorReporting(code, text);
        } catch (...) {
            // Nobody is left to tell; the log keeps it.
            if (loggia) loggia->ReportLogged(("Host error callback threw: " + Thrown()).c_str());
        }
    };
    // The bookkeeping is done whether or not the host logs. Empty lines are passed on to the host
    // but do not replace lastLine. The test for "**** " is needed because such a line also
    // contains "*** ", starting at its second star.
    wrapped_.solveLogger = [s](const std::string& line) {
        if (!line.empty()) {
            // Released before the host's logger is called: that logger may throw, and Fault takes
            // this same non-recursive mutex.
            std::lock_guard<std::mutex> hold(s->lock);
            s->lastLine = line;
            // "*** " marks a failure; "**** " a note of what the solve changed.
            // The checklist's warnings carry the mark too ("*** some, but not
            // all, of the rotation axes are constrained, error likely."), and
            // a refine that fails for want of parallax logs one first: a
            // warning is not what failed.
            if (s->firstFailure.empty() && line.find("*** ") != std::string::npos &&
                line.find("**** ") == std::string::npos) {
                const CrankMessageAction::Action a = actionForCrankMessage(line).action;
                // Only the first qualifying line is kept, so later failures that follow from it do
                // not hide it.
                if (a != CrankMessageAction::Warning && a != CrankMessageAction::Suppress)
                    s->firstFailure = line;
            }
        }
        if (!s->host.solveLogger) return;
        try {
            s->host.solveLogger(line);
        } catch (...) {
            s->Fault("solve logger", Thrown());
        }
    };
}

void HostGuard::attach(CvxI* engine) {
    // Stored before the stop is tested; StopEngine relies on this order. A stop asked for while no
    // engine was attached is passed on here.
    state_->engine.store(engine);
    if (engine && state_->Stopped()) requestEngineStop(engine);
}

FrameCallback HostGuard::frames(const FrameCallback& host) {
    // An empty callback stays empty, so a caller can still tell that the host supplies no frames.
    if (!host) return host;
    const std::shared_ptr<State> s = state_;
    return [s, host](int frame, FillVideoFrameRequest request) {
        try {
            return host(frame, request);
        } catch (...) {
            // Passes false for stop: the fault and its text are recorded, but the engine is not
            // told to stop, and the false returned below marks this one frame as failed.
            s->Fault(("frame (frame " + std::to_string(frame) + ")").c_str(), Thrown(), false);
            return false;
        }
    };
}

bool HostGuard::faulted() const { return state_->faulted.load(); }

// The fault flag is tested as well because a throwing frame callback sets it without asking for a
// stop.
bool HostGuard::stopped() const { return state_->stopAsked.load() || state_->faulted.load(); }

std::string HostGuard::faultText() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->faultText;
}

// Goes through the wrapped callable, so the guard's own reports are counted and contained like
// those made by the engine.
void HostGuard::report(ErrorCode code, const std::string& text) { wrapped_.errorReporting(code, text); }

int HostGuard::reports() const { return state_->reports.load(); }

std::string HostGuard::lastLine() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->lastLine;
}

namespace {

// Holds the shared state and a copy of the wrapped logger rather than the guard, so it stays
// usable for as long as a message callback keeps it.
class GuardSolveLog : public SolveLog {
public:
    GuardSolveLog(std::shared_ptr<HostGuard::State> s, std::function<void(const std::string&)> logger)
        : s_(std::move(s)), logger_(std::move(logger)) {}
    void Line(const char* text) override {
        // A null text becomes an empty line, which reaches the host's logger but leaves the kept
        // lines alone.
        if (logger_) logger_(text ? text : "");
    }
    void RunAgainBegins() override {
        std::lock_guard<std::mutex> hold(s_->lock);
        // Pushed even when there is no failure yet, so every begin has an entry for its end to
        // pop; runs again may nest, and the innermost is at the back.
        s_->beforeRunAgain.push_back(std::move(s_->firstFailure));
        // A moved-from string has no specified content, so it is cleared before the run again
        // records its own first failure.
        s_->firstFailure.clear();
    }
    void RunAgainEnds(bool kept) override {
        std::lock_guard<std::mutex> hold(s_->lock);
        // An end without a matching begin changes nothing, since back() on an empty vector is
        // undefined.
        if (s_->beforeRunAgain.empty()) return;
        // Kept, the run again is the solve: what failed before it is gone.
        if (!kept) s_->firstFailure = std::move(s_->beforeRunAgain.back());
        // Popped in both cases. If A failed before a run again that failed with B, discarding that
        // run brings A back, while keeping it leaves B.
        s_->beforeRunAgain.pop_back();
    }

private:
    std::shared_ptr<HostGuard::State> s_;
    std::function<void(const std::string&)> logger_;
};

}  // namespace

// Copies of the returned function share one log object, and logs from separate calls share the
// state, so they work on the same failure line and stack.
std::function<void(const char*)> HostGuard::messageLog() const {
    return SolveLogCallback{std::make_shared<GuardSolveLog>(state_, wrapped_.solveLogger)};
}

std::string HostGuard::failureLine() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    // Reads lastLine directly; calling lastLine() here would lock the mutex a second time on the
    // same thread.
    return state_->firstFailure.empty() ? state_->lastLine : state_->firstFailure;
}

}  // namespace CorvexLib
