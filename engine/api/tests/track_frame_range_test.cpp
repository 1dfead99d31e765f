// The automatic track-and-solve through the host's door: a rendered orbit fed
// frame by frame through the frame callback, solved and judged against the
// truth; the run stopped after tracking, cancelled, and failing on a frame
// the host cannot give; then the interface's small conversions.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/api/corvexlib_solver.h"
#include "engine/api/cvx_scene.h"
#include "engine/api/host_guard.h"
#include "engine/api/instance_lending.h"
#include "engine/api/solver_impl.h"
#include "engine/api/tests/rendered_orbit_test.h"
#include "engine/platform/parallel_server.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/auto_track.h"
#include "testsupport/host_frames.h"
#include "testsupport/host_scene.h"
#include "testsupport/pool_scope.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/sanitizer.h"
#include "testsupport/solve_check.h"
#include "testsupport/synthetic_shot.h"

namespace {

using namespace corvex::shotkit;

// A quarter of the orbit's 1920 x 1080 pixels keeps rendering and detection
// within a few seconds, also under the sanitizers.
constexpr int kTfrWidth = 960, kTfrHeight = 540;
// Runs go from frame 0 to kTfrFrames - 1, both ends included, so a full solve holds 120 camera
// poses, for frames 0 to 119, and a per-frame map holds 120 entries.
constexpr int kTfrFrames = 120;

// What the host's callbacks saw, gathered from any thread.
struct TfrSeen {
    // Taken by the callbacks alone. The tests read the vectors without it, which holds as long as
    // they do so before the run starts or after it has returned.
    std::mutex lock;
    std::vector<std::string> stages, lines;
    std::vector<std::pair<CorvexLib::ErrorCode, std::string>> errors;
    std::vector<float> progress;
    // What the cancel callback answers. The tests set it before the run starts, so the run's first
    // poll already sees it.
    bool cancelNow = false;

    // The lambdas capture this, so the struct has to outlive the run and whatever object keeps a
    // copy of the callbacks. A copy still reads and writes this one record: changing cancelNow
    // later reaches callbacks handed out earlier.
    CorvexLib::Callbacks Callbacks() {
        CorvexLib::Callbacks c;
        c.progress = [this](float p) {
            std::lock_guard<std::mutex> hold(lock);
            progress.push_back(p);
        };
        c.stageDescription = [this](const std::string& s) {
            std::lock_guard<std::mutex> hold(lock);
            stages.push_back(s);
        };
        c.cancel = [this] {
            std::lock_guard<std::mutex> hold(lock);
            return cancelNow;
        };
        c.errorReporting = [this](CorvexLib::ErrorCode code, const std::string& text) {
            std::lock_guard<std::mutex> hold(lock);
            errors.emplace_back(code, text);
        };
        c.solveLogger = [this](const std::string& line) {
            std::lock_guard<std::mutex> hold(lock);
            lines.push_back(line);
        };
        return c;
    }
    // True when a line begins with start: rfind with position 0 can match nowhere but at the
    // beginning. It takes no lock, so it belongs after the run.
    bool Logged(const std::string& start) const {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
    }
};

// The rendered orbit, its truth and renderer built once for the whole suite.
class TrackFrameRangeTest : public corvex::test::RenderedOrbitTest<kTfrFrames, kTfrWidth, kTfrHeight> {
protected:
    static CorvexLib::Config OrbitConfig() {
        CorvexLib::Config c;
        c.progressInterval = 5;
        c.extractAutoTrackers = true;
        return c;
    }
};

TEST_F(TrackFrameRangeTest, RenderedOrbitSolvesToTheTruthThroughTheFrameCallback) {
    HostFrames frames = FramesOfRenderer(*renderer_);
    CorvexLib::FrameCallback callback = frames.Callback();
    CorvexLib::Config config = OrbitConfig();
    config.moreTrackersCount = 600;  // two batches: 500, then 100
    TfrSeen seen;
    const std::optional<CorvexLib::Solve> solve = CorvexLib::trackFrameRange(
        frames.Video(), callback, config, 0, kTfrFrames - 1, {}, seen.Callbacks());
    // The solve is dereferenced from here on, so a run without one must end the test. The message
    // is the first error the host was told, if there was one.
    ASSERT_TRUE(solve.has_value()) << (seen.errors.empty() ? "" : seen.errors[0].second);
    EXPECT_TRUE(seen.errors.empty());
    EXPECT_TRUE(solve->wasSuccess());
    EXPECT_EQ(solve->error, CorvexLib::NoError);
    EXPECT_FALSE(solve->partial);
    ASSERT_EQ(solve->cameraPath.size(), size_t(kTfrFrames));
    // The error is relative to the scene size, so the bound of 1e-3 below allows a camera centre
    // to stray by a thousandth of the scene, whatever scale the solve came out in.
    const double centre = HostSolveCentreError(*solve, *truth_);
    const CorvexLib::SolveMetrics& m = solve->metrics;
    std::printf("%dx%d: camera centres within %.3g of the scene size; rms %.3f px; %d peeled, %d added, %d cleaned; "
                "blipping %.2f s, linking %.2f s, adding %.2f s; %ld frames served\n",
                kTfrWidth, kTfrHeight, centre, m.rmsError, m.peeledTrackers, m.addedTrackers, m.cleanedTrackers,
                m.blippingSeconds, m.linkingSeconds, m.addingSeconds, frames.Served());
    EXPECT_LT(centre, 1e-3);

    // The inputs, as the run was given them.
    EXPECT_EQ(solve->inputParameters.firstFrame, 0);
    EXPECT_EQ(solve->inputParameters.lastFrame, kTfrFrames - 1);
    EXPECT_EQ(solve->inputParameters.video.width, kTfrWidth);
    EXPECT_EQ(solve->inputParameters.config.moreTrackersCount, 600);

    // Blip statistics agree with their own per-frame maps.
    ASSERT_EQ(m.smallBlipCounts.size(), size_t(kTfrFrames));
    ASSERT_EQ(m.bigBlipCounts.size(), size_t(kTfrFrames));
    // Both start beyond any real count, lo far above and hi below zero, so the first frame
    // replaces them both. A map left empty would show up as a range of (1 << 30, -1).
    int lo = 1 << 30, hi = -1;
    double sum = 0;
    for (const auto& [f, n] : m.smallBlipCounts) {
        // The high counts are a subset of the frame's small blips, so they cannot exceed the
        // total; at() throws if a frame has small blips counted but no high count.
        EXPECT_LE(m.smallBlipHighCounts.at(f), n) << f;
        lo = std::min(lo, n), hi = std::max(hi, n), sum += n;
    }
    EXPECT_EQ(m.smallBlipCountRange, std::make_pair(lo, hi));
    // The counts are whole numbers and add up exactly in a double, so the order of summing cannot
    // shift the mean.
    EXPECT_DOUBLE_EQ(m.smallBlipCountMean, sum / kTfrFrames);
    EXPECT_GT(lo, 0);
    EXPECT_GT(m.imageSpeedRange.second, 0.0f);
    EXPECT_GE(m.imageSpeedMean, m.imageSpeedRange.first);
    EXPECT_LE(m.imageSpeedMean, m.imageSpeedRange.second);
    EXPECT_EQ(m.trackedPerFrame.size(), size_t(kTfrFrames));
    // Lower bounds rather than exact numbers: they show that peeling and adding did real work
    // without tying the test to one outcome of the detection.
    EXPECT_GT(m.peeledTrackers, 30);
    EXPECT_GT(m.addedTrackers, 0);
    EXPECT_GT(m.rmsError, 0);
    EXPECT_EQ(m.smallBlipSize, config.smallBlipSize);
    EXPECT_TRUE(m.failureSummary().empty());
    EXPECT_FALSE(solve->autoTrackers.empty());

    // Stages in order, the refine after the clean-up, progress within 0 .. 100.
    const std::vector<std::string> stages{"Blipping", "Peeling", "Solving", "Adding trackers", "Refining"};
    // The whole list is compared, so a stage that is missing, repeated or out of order fails. The
    // clean-up reports no stage of its own and is seen through its log lines below.
    EXPECT_EQ(seen.stages, stages);
    ASSERT_FALSE(seen.progress.empty());
    // Bounds alone are checked; nothing here requires one value to be at least as large as the one
    // before.
    for (float p : seen.progress) {
        EXPECT_GE(p, 0.0f);
        EXPECT_LE(p, 100.0f);
    }
    // Matched by their beginnings, since counts that differ from run to run follow the text in the
    // "added" and "removed" lines.
    EXPECT_TRUE(seen.Logged("Starting add more trackers..."));
    EXPECT_TRUE(seen.Logged("Add more trackers added "));
    EXPECT_TRUE(seen.Logged("Starting tracker cleanup..."));
    EXPECT_TRUE(seen.Logged("Tracker cleanup removed "));

}

TEST_F(TrackFrameRangeTest, RunModeThreeStopsAfterTracking) {
    HostFrames frames = FramesOfRenderer(*renderer_);
    CorvexLib::FrameCallback callback = frames.Callback();
    CorvexLib::Config config = OrbitConfig();
    // Mode 3 ends the run once the trackers are peeled. It still counts as a success with a solve
    // handed back: the tracking metrics are filled, while the path, points, focal lengths and
    // solve metrics stay empty or 0.
    config.runMode = 3;
    TfrSeen seen;
    const auto solve = CorvexLib::trackFrameRange(frames.Video(), callback, config, 0, kTfrFrames - 1, {},
                                                  seen.Callbacks());
    ASSERT_TRUE(solve.has_value());
    EXPECT_EQ(solve->error, CorvexLib::NoError);
    EXPECT_TRUE(solve->cameraPath.empty());
    EXPECT_TRUE(solve->points.empty());
    EXPECT_TRUE(solve->focalLengthsMM.empty());
    EXPECT_EQ(solve->metrics.rmsError, 0.0);
    EXPECT_TRUE(solve->metrics.solvedPerObjectFrame.empty());
    EXPECT_EQ(solve->metrics.smallBlipCounts.size(), size_t(kTfrFrames));
    EXPECT_EQ(solve->metrics.trackedPerFrame.size(), size_t(kTfrFrames));
    EXPECT_GT(solve->metrics.peeledTrackers, 0);
    EXPECT_EQ(solve->inputParameters.config.runMode, 3);
    EXPECT_EQ(seen.stages, (std::vector<std::string>{"Blipping", "Peeling"}));
}

TEST_F(TrackFrameRangeTest, FrameTheHostCannotGiveFailsTheRunNamingIt) {
    HostFrames frames = FramesOfRenderer(*renderer_);
    // Frame 30 is the one the host refuses; it lies well inside the range, so earlier frames can
    // be served before the run fails.
    CorvexLib::FrameCallback callback = frames.Callback(30);
    TfrSeen seen;
    const auto solve = CorvexLib::trackFrameRange(frames.Video(), callback, OrbitConfig(), 0, kTfrFrames - 1, {},
                                                  seen.Callbacks());
    EXPECT_FALSE(solve.has_value());
    ASSERT_FALSE(seen.errors.empty());
    EXPECT_EQ(seen.errors[0].first, CorvexLib::FrameUnavailable);
    // The space after the number is part of the match, so a message about a frame such as 300
    // would not pass for frame 30.
    EXPECT_NE(seen.errors[0].second.find("Frame 30 "), std::string::npos) << seen.errors[0].second;
    // The run has to give up while it still needs frames: a solve built on the frames before the
    // gap would report "Solving".
    EXPECT_EQ(std::find(seen.stages.begin(), seen.stages.end(), "Solving"), seen.stages.end());

    // The object form says the same in the caller's record.
    CorvexLib::Solver solver(OrbitConfig(), frames.Video(), frames.Callback(30));
    CorvexLib::Solve record;
    // The free function signals failure by an empty optional; the object form returns false and
    // leaves the reason in the record, with no error callback set here.
    EXPECT_FALSE(solver.trackFrameRange(0, kTfrFrames - 1, record, nullptr));
    EXPECT_EQ(record.error, CorvexLib::FrameUnavailable);
    EXPECT_FALSE(record.wasSuccess());
}

TEST_F(TrackFrameRangeTest, CancelledRunIsEngagedAndMarkedCancelled) {
    HostFrames frames = FramesOfRenderer(*renderer_);
    CorvexLib::FrameCallback callback = frames.Callback();
    TfrSeen seen;
    seen.cancelNow = true;
    const auto solve = CorvexLib::trackFrameRange(frames.Video(), callback, OrbitConfig(), 0, kTfrFrames - 1, {},
                                                  seen.Callbacks());
    // A cancelled run differs from a failed one: the optional is engaged and carries the Cancelled
    // mark, and no error is reported. A host testing has_value() alone would take it for a solve,
    // hence the wasSuccess() check.
    ASSERT_TRUE(solve.has_value());
    EXPECT_EQ(solve->error, CorvexLib::Cancelled);
    EXPECT_FALSE(solve->wasSuccess());
    EXPECT_TRUE(solve->cameraPath.empty());
    EXPECT_TRUE(seen.errors.empty());
    // The stage is announced before the stop request is acted on, so one stage is seen even when
    // the host asks to stop from the start.
    EXPECT_EQ(seen.stages, std::vector<std::string>{"Blipping"});
    // The engine is free for the next request, its stop flags cleared by it.
    CorvexLib::CvxScene next(instance, {});
    EXPECT_FALSE(next.cancelled());
}

TEST_F(TrackFrameRangeTest, SolverObjectReplacesItsCallbacks) {
    HostFrames frames = FramesOfRenderer(*renderer_);
    CorvexLib::Solver solver(OrbitConfig(), frames.Video(), frames.Callback());
    EXPECT_FALSE(bool(solver.callbacks().progress));
    int first = 0, second = 0;
    // Trace of the two counters: the second setter drops the first handler, setCallbacks then
    // drops the second by putting in a null one, and the last setter adds a handler again.
    // Handlers that piled up instead of replacing each other would leave first at 1 or second
    // above 1.
    solver.setStageDescriptionCallback([&](const std::string&) { first++; });
    solver.setStageDescriptionCallback([&](const std::string&) { second++; });
    TfrSeen seen;
    CorvexLib::Callbacks all = seen.Callbacks();
    all.stageDescription = nullptr;
    solver.setCallbacks(all);
    EXPECT_FALSE(bool(solver.callbacks().stageDescription));
    EXPECT_TRUE(bool(solver.callbacks().cancel));
    solver.setStageDescriptionCallback([&](const std::string&) { second++; });
    // Set after the callbacks were handed to the solver, yet seen by it, because the copied cancel
    // lambda still points at this record.
    seen.cancelNow = true;
    CorvexLib::Solve record;
    EXPECT_FALSE(solver.trackFrameRange(0, kTfrFrames - 1, record, nullptr));
    EXPECT_EQ(record.error, CorvexLib::Cancelled);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);  // "Blipping", then the stop
}


// A solve refined afresh keeps its accuracy and leaves no message hook.
TEST_F(TrackFrameRangeTest, ZRefiningTheSolveKeepsItsAccuracy) {
    HostFrames frames = FramesOfRenderer(*renderer_);
    CorvexLib::FrameCallback callback = frames.Callback();
    CorvexLib::Config config = OrbitConfig();
    TfrSeen seen;
    const std::optional<CorvexLib::Solve> solve = CorvexLib::trackFrameRange(
        frames.Video(), callback, config, 0, kTfrFrames - 1, {}, seen.Callbacks());
    ASSERT_TRUE(solve.has_value());
    // Refining the solve keeps every frame and the accuracy; afterwards the
    // engine keeps nothing of the host's logger.
    TfrSeen again;
    // Refining needs the solve alone: no frame callback is passed, so the images are not read
    // again.
    const std::optional<CorvexLib::Solve> refined = CorvexLib::refineSolve(*solve, {}, again.Callbacks());
    ASSERT_TRUE(refined.has_value()) << (again.errors.empty() ? "" : again.errors[0].second);
    EXPECT_EQ(refined->cameraPath.size(), size_t(kTfrFrames));
    EXPECT_LT(HostSolveCentreError(*refined, *truth_), 1e-3);
    EXPECT_EQ(again.stages, std::vector<std::string>{"Refining"});
    // The engine is borrowed to look at its hook and has to go back to the instance. The check in
    // between is an EXPECT, so a failure there does not leave the test before giveBack.
    CvxI* app = CorvexLib::InstanceLending::take(*instance);
    ASSERT_NE(app, nullptr);
    EXPECT_FALSE(bool(app->messageCallback));
    CorvexLib::InstanceLending::giveBack(*instance, app);
}

// Calls single steps of the run directly on a scene's engine, without rendering or tracking
// footage.
class TrackFrameRangeStageTest : public corvex::test::HostSceneTest {};

TEST_F(TrackFrameRangeStageTest, AddingTrackersHonoursItsBudget) {
    CvxI* app = scene->cvxi;
    std::vector<std::string> lines, stages;
    // The hook writes to a local of this test, so it must not stay on the engine once the test is
    // over.
    app->messageCallback = [&](const char* t) { lines.push_back(t); };
    CorvexLib::Callbacks callbacks;
    callbacks.stageDescription = [&](const std::string& s) { stages.push_back(s); };
    CorvexLib::Config config;
    CorvexLib::SolveMetrics metrics;

    // A budget of 0 trackers returns before anything is logged or announced, unlike the time limit
    // of 0 below, which still logs a start and an end line and reports its stage.
    config.moreTrackersCount = 0;
    EXPECT_EQ(CorvexLib::SolverImpl::addManyTrackers(app, config, app->activeShot, metrics, callbacks, 80, 90), 0);
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(stages.empty());

    // No time at all: every object stops before its first batch.
    config.moreTrackersCount = 1200;
    config.moreTrackersTimeLimit = 0;
    EXPECT_EQ(CorvexLib::SolverImpl::addManyTrackers(app, config, app->activeShot, metrics, callbacks, 80, 90), 0);
    EXPECT_EQ(stages, std::vector<std::string>{"Adding trackers"});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Starting add more trackers...");
    EXPECT_EQ(lines[1].rfind("Add more trackers added 0 trackers (", 0), 0u) << lines[1];
    EXPECT_EQ(metrics.addedTrackers, 0);
    // A limit that lets no batch begin is not recorded as a time limit hit.
    EXPECT_FALSE(metrics.addingTimeLimitHit);
    app->messageCallback = nullptr;
}

TEST_F(TrackFrameRangeStageTest, RelaysPassProgressAndStopRequests) {
    CvxI* app = scene->cvxi;
    // The engine's own fraction of a step is mapped onto the percent range given in the call: 40 +
    // 0.25 * (80 - 40) = 50 here, and 0 + 0.25 * 50 = 12.5 in the second call.
    app->progressFraction = 0.25f;
    float got = -1;
    bool ask = false;
    std::function<void(float)> progress = [&](float p) { got = p; };
    std::function<bool()> cancel = [&] { return ask; };
    CorvexLib::blipProgressCallback(app, cancel, progress, 40, 80);
    EXPECT_FLOAT_EQ(got, 50.0f);
    EXPECT_FALSE(scene->cancelled());
    // The cancel lambda reads this by reference, so the next relay call finds the request.
    // Progress is still passed on in that same call, and both the scene and the engine's
    // progressStop show the stop.
    ask = true;
    CorvexLib::blipProgressCallback(app, cancel, progress, 0, 50);
    EXPECT_FLOAT_EQ(got, 12.5f);
    EXPECT_TRUE(scene->cancelled());
    EXPECT_NE(app->progressStop.load(), 0);
    // The host still asks to stop and the range is valid, so the null engine is the one reason for
    // got to keep its 12.5.
    CorvexLib::blipProgressCallback(nullptr, cancel, progress, 0, 50);  // nothing without an engine
    EXPECT_FLOAT_EQ(got, 12.5f);
    // The request above left the engine marked as stopped; both flags are put back by hand so that
    // it does not carry over into later work on this engine.
    app->solveCancel = 0;
    app->progressStop = 0;
}

TEST(TrackFrameRangeTexts, RangesAndTheirText) {
    // A run needs equal values on consecutive frames. Frames 1 and 2 share the value 0 and join;
    // frames 3 and 5 share the value 5 but stay apart, because frame 4 has no entry.
    const auto ranges = CorvexLib::valueMapToRanges({{1, 0}, {2, 0}, {3, 5}, {5, 5}});
    ASSERT_EQ(ranges.size(), 3u);
    const int want[3][3] = {{1, 2, 0}, {3, 3, 5}, {5, 5, 5}};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(ranges[i].first, want[i][0]);
        EXPECT_EQ(ranges[i].last, want[i][1]);
        EXPECT_EQ(ranges[i].value, want[i][2]);
    }
    EXPECT_TRUE(CorvexLib::valueMapToRanges({}).empty());

    // The singular "Frame" is for one range of one frame. With several ranges the last follows ",
    // and ", even when there are just two. The value never enters the text, an empty list leaves
    // the bare word with its space, and negative frames keep their sign beside the dash.
    const struct {
        std::vector<CorvexLib::ValueRange> ranges;
        const char* text;
    } texts[] = {
        {{}, "Frames "},
        {{{7, 7, 0}}, "Frame 7"},
        {{{1, 5, 0}}, "Frames 1-5"},
        {{{3, 3, 0}, {7, 9, 0}}, "Frames 3, and 7-9"},
        {{{1, 1, 0}, {4, 4, 0}, {6, 8, 0}}, "Frames 1, 4, and 6-8"},
        {{{-3, -1, 0}}, "Frames -3--1"},
    };
    for (const auto& t : texts) EXPECT_EQ(CorvexLib::frameRangesToString(t.ranges), t.text);
}

TEST(TrackFrameRangeTexts, FailureSummary) {
    const std::string tail = " have no solved trackers for a camera or object so its position may be wrong";
    CorvexLib::SolveMetrics m;
    EXPECT_EQ(m.failureSummary(), "");
    // Object 0 has entries for frames 8 to 22, with 0 solved trackers on 10, 11, 12 and 20 and 4
    // elsewhere. The zeros form two runs, and the frames with trackers are left out of the text.
    for (int f = 8; f <= 22; f++) m.solvedPerObjectFrame[0][f] = (f >= 10 && f <= 12) || f == 20 ? 0 : 4;
    EXPECT_EQ(m.failureSummary(), "Frames 10-12, and 20" + tail);
    // A second object gets its own paragraph after a blank line, its frames not merged with those
    // of object 0.
    m.solvedPerObjectFrame[1] = {{6, 3}, {7, 0}, {8, 3}};
    EXPECT_EQ(m.failureSummary(), "Frames 10-12, and 20" + tail + "\n\nFrame 7" + tail);

    // Ten separate runs are listed; eleven are not.
    CorvexLib::SolveMetrics runs;
    // Even frames 0 to 18 hold 0 and the odd ones between them hold 1, which gives ten runs of a
    // single frame.
    for (int k = 0; k < 10; k++) runs.solvedPerObjectFrame[0][2 * k] = 0, runs.solvedPerObjectFrame[0][2 * k + 1] = 1;
    EXPECT_EQ(runs.failureSummary().rfind("Frames 0, 2, ", 0), 0u);
    // Frame 19 holds 1, so frame 20 starts an eleventh run instead of lengthening the tenth, and
    // the list gives way to "Some frames".
    runs.solvedPerObjectFrame[0][20] = 0;
    EXPECT_EQ(runs.failureSummary(), "Some frames" + tail);
    runs.solvedPerObjectFrame[0] = {{1, 2}, {2, 2}};
    EXPECT_EQ(runs.failureSummary(), "");
}

TEST(TrackFrameRangeTexts, ConversionsAndAlphaBands) {
    // There and back again must return the angle, from nearly 0 up to 3.1, just short of pi, where
    // the focal length shrinks towards 0.
    for (double x : {0.01, 0.5, 1.0, 2.0, 3.1}) {
        const double f = CorvexLib::fovXRadiansToFocalLengthXPixels(x, 1920);
        EXPECT_NEAR(CorvexLib::focalLengthXPixelsToFovXRadians(f, 1920), x, 1e-12) << x;
    }
    // Half the width over the tangent of half the angle: 500 / tan(45 degrees) = 500.
    EXPECT_DOUBLE_EQ(CorvexLib::fovXRadiansToFocalLengthXPixels(M_PI / 2, 1000), 500.0);
    // The vertical angle needs the height first: 1000 columns at an aspect of 2 make 500 rows, and
    // 250 / tan(45 degrees) = 250.
    EXPECT_NEAR(CorvexLib::fovYRadiansToFocalLengthXPixels(M_PI / 2, 1000, 2.0), 250.0, 1e-12);
    // Halfway through a stage that runs from 0.5 to 0.8 of the whole: 50 + 0.5 * 30 = 65 percent.
    EXPECT_DOUBLE_EQ(CorvexLib::overall_progress_percent(0.5, 0.5, 0.8), 65.0);
    EXPECT_EQ(CorvexLib::SolverImpl::dummyFilename(), "c82e-901a-149d-481d-9a23-7071");
    EXPECT_EQ(CorvexLib::SolverImpl().reprojectionError(nullptr, 3), 0.0);

    // Half the distance between neighbouring levels when 256 of them span 0 to 1. A level's band
    // takes in its lower edge and leaves out its upper one, so 1 - h matches the level 1.0 and 1 +
    // h does not.
    const double h = 0.5 / 255;
    EXPECT_TRUE(CorvexLib::DoesAlphaMatch(256, 1.0, 1.0 - h));
    EXPECT_FALSE(CorvexLib::DoesAlphaMatch(256, 1.0, 1.0 + h));
    EXPECT_TRUE(CorvexLib::DoesAlphaMatch(256, 0.5, 0.5));
    EXPECT_FALSE(CorvexLib::DoesAlphaMatch(3, 0.5, 0.75));  // the upper edge is the next level's
    // Three levels lie at 0, 0.5 and 1, so the band of 0.5 runs from 0.25, included, to 0.75,
    // excluded.
    EXPECT_TRUE(CorvexLib::DoesAlphaMatch(3, 0.5, 0.25));
    // With fewer than two levels there is no distance between levels to measure by, and even
    // values as far apart as 0.2 and 0.9 match.
    for (int levels : {0, 1}) EXPECT_TRUE(CorvexLib::DoesAlphaMatch(levels, 0.2, 0.9));
}

}  // namespace
