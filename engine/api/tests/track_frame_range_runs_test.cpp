// Whole track-and-solve runs judged against each other and against shots
// with nothing to track: the same solve on one engine worker and on eight
// (and for a second solve in the process), and a clip without features
// ending as a failed solve.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/api/corvexlib_solver.h"
#include "engine/api/cvx_scene.h"
#include "engine/api/solver_impl.h"
#include "engine/api/tests/rendered_orbit_test.h"
#include "engine/platform/parallel_server.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/auto_track.h"
#include "testsupport/host_frames.h"
#include "testsupport/host_scene.h"
#include "testsupport/pool_scope.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/testsupport.h"

namespace {

using namespace corvex::shotkit;

// What a run reported through the host's callbacks.
struct TfrRunSeen {
    std::mutex lock;
    std::vector<std::pair<CorvexLib::ErrorCode, std::string>> errors;
    std::vector<std::string> stages;

    CorvexLib::Callbacks Callbacks() {
        CorvexLib::Callbacks c;
        c.errorReporting = [this](CorvexLib::ErrorCode code, const std::string& text) {
            std::lock_guard<std::mutex> hold(lock);
            errors.emplace_back(code, text);
        };
        c.stageDescription = [this](const std::string& s) {
            std::lock_guard<std::mutex> hold(lock);
            stages.push_back(s);
        };
        return c;
    }
};

CorvexLib::Config TfrRunConfig() {
    CorvexLib::Config c;
    c.progressInterval = 5;
    c.extractAutoTrackers = true;
    c.moreTrackersCount = 100;
    return c;
}

bool SameBits(const Transform& a, const Transform& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A small orbit keeps two whole runs within seconds under the sanitizers.
constexpr int kTfrRunWidth = 480, kTfrRunHeight = 270, kTfrRunFrames = 32;

class TrackFrameRangeRunsTest : public corvex::test::HostInstanceTest {};

// The small orbit, its truth and renderer, built once for the suite.
class TrackFrameRangeOrbitRunsTest
    : public corvex::test::RenderedOrbitTest<kTfrRunFrames, kTfrRunWidth, kTfrRunHeight> {
protected:
    static std::optional<CorvexLib::Solve> Run(const CorvexLib::Config& config, TfrRunSeen& seen) {
        HostFrames frames = FramesOfRenderer(*renderer_);
        CorvexLib::FrameCallback callback = frames.Callback();
        return CorvexLib::trackFrameRange(frames.Video(), callback, config, 0, kTfrRunFrames - 1, {},
                                          seen.Callbacks());
    }
};

TEST_F(TrackFrameRangeOrbitRunsTest, OneAndEightWorkersGiveTheSameSolve) {
    const ShotTruth& truth = *truth_;
    std::optional<CorvexLib::Solve> solves[2];
    const int workers[2] = {1, 8};
    for (int k = 0; k < 2; k++) {
        corvex::test::PoolScope pool(workers[k]);
        TfrRunSeen seen;
        solves[k] = Run(TfrRunConfig(), seen);
        ASSERT_TRUE(solves[k].has_value()) << workers[k] << (seen.errors.empty() ? "" : seen.errors[0].second);
        ASSERT_TRUE(solves[k]->wasSuccess()) << workers[k];
    }
    const CorvexLib::Solve &a = *solves[0], &b = *solves[1];
    std::printf("%d frames, %zu points, rms %.4f px, %d peeled, %d added, centre error %.3g\n",
                int(a.cameraPath.size()), a.points.count(0) ? a.points.at(0).positions.size() : size_t(0),
                a.metrics.rmsError, a.metrics.peeledTrackers, a.metrics.addedTrackers,
                HostSolveCentreError(a, truth));
    ASSERT_EQ(a.cameraPath.size(), size_t(kTfrRunFrames));
    ASSERT_EQ(b.cameraPath.size(), a.cameraPath.size());
    for (const auto& [f, pose] : a.cameraPath) EXPECT_TRUE(SameBits(pose, b.cameraPath.at(f))) << "frame " << f;
    EXPECT_EQ(a.focalLengthsMM, b.focalLengthsMM);
    ASSERT_EQ(a.points.size(), b.points.size());
    for (const auto& [id, p] : a.points) {
        ASSERT_EQ(b.points.count(id), 1u) << id;
        const std::vector<Vector>& q = b.points.at(id).positions;
        ASSERT_EQ(p.positions.size(), q.size()) << id;
        EXPECT_EQ(std::memcmp(p.positions.data(), q.data(), q.size() * sizeof(Vector)), 0) << id;
    }
    // The metrics that do not measure time.
    const CorvexLib::SolveMetrics &m = a.metrics, &n = b.metrics;
    EXPECT_EQ(m.rmsError, n.rmsError);
    EXPECT_EQ(m.errorPerFrame, n.errorPerFrame);
    EXPECT_EQ(m.smallBlipCounts, n.smallBlipCounts);
    EXPECT_EQ(m.bigBlipCounts, n.bigBlipCounts);
    EXPECT_EQ(m.smallBlipMeanValues, n.smallBlipMeanValues);
    EXPECT_EQ(m.trackedPerFrame, n.trackedPerFrame);
    EXPECT_EQ(m.solvedPerObjectFrame, n.solvedPerObjectFrame);
    EXPECT_EQ(m.peeledTrackers, n.peeledTrackers);
    EXPECT_EQ(m.addedTrackers, n.addedTrackers);
    EXPECT_EQ(m.cleanedTrackers, n.cleanedTrackers);
    EXPECT_EQ(m.imageSpeedRange, n.imageSpeedRange);
    EXPECT_EQ(m.imageSpeedMean, n.imageSpeedMean);
    EXPECT_EQ(m.solvedCountRange, n.solvedCountRange);
    EXPECT_EQ(a.trackerSize, b.trackerSize);
}

// A scene saved while the run's grouped tracking step is open (here after
// peeling; after the blips it is the same step) leaves the step as it was:
// the run still solves, and the file holds the peeled trackers.
// Fewer frames than a trail's minimum length: the failure says so rather
// than that the frames held nothing to track.
TEST_F(TrackFrameRangeOrbitRunsTest, ClipShorterThanATrailSaysSo) {
    HostFrames frames = FramesOfRenderer(*renderer_);
    CorvexLib::FrameCallback callback = frames.Callback();
    TfrRunSeen seen;
    const auto solve =
        CorvexLib::trackFrameRange(frames.Video(), callback, TfrRunConfig(), 0, 7, {}, seen.Callbacks());
    EXPECT_FALSE(solve.has_value());
    ASSERT_EQ(seen.errors.size(), 1u);
    EXPECT_EQ(seen.errors[0].first, CorvexLib::SolveFailed);
    EXPECT_EQ(
        seen.errors[0].second,
        "Nothing to solve: the clip's 8 frames (0-7) are fewer than the 12 an automatic tracker's trail "
        "needs, and no point tracks were given");
}

TEST_F(TrackFrameRangeOrbitRunsTest, DebugSaveInsideTheTrackingStepKeepsItsWork) {
    CorvexLib::Config config = TfrRunConfig();
    config.debugScenePath = corvex::test::UserFolder() + "/stage.cxi";
    config.debugSaveStage = 2;
    TfrRunSeen seen;
    const std::optional<CorvexLib::Solve> solve = Run(config, seen);
    ASSERT_TRUE(solve.has_value()) << (seen.errors.empty() ? "" : seen.errors[0].second);
    EXPECT_TRUE(solve->wasSuccess());
    EXPECT_TRUE(seen.errors.empty());
    EXPECT_EQ(solve->cameraPath.size(), size_t(kTfrRunFrames));
    EXPECT_LT(HostSolveCentreError(*solve, *truth_), 1e-3);
    CvxI reopened(1);
    ASSERT_EQ(reopened.Load(config.debugScenePath.c_str()), 1);
    EXPECT_GT(solve->metrics.peeledTrackers, 0);
    EXPECT_EQ(reopened.TNTracker(), solve->metrics.peeledTrackers);
}

// Frames without a single feature: nothing is tracked, so there is nothing
// to solve, and the run must say it failed rather than hand back an empty
// solve as a success.
TEST_F(TrackFrameRangeRunsTest, ClipWithoutFeaturesFailsToSolve) {
    constexpr int w = 320, h = 180, n = 24;
    std::vector<std::vector<uint8_t>> grey(n, std::vector<uint8_t>(size_t(w) * h, 128));
    HostFrames frames = FramesOfGrey(w, h, grey);
    CorvexLib::FrameCallback callback = frames.Callback();
    TfrRunSeen seen;
    const auto solve = CorvexLib::trackFrameRange(frames.Video(), callback, TfrRunConfig(), 0, n - 1, {},
                                                  seen.Callbacks());
    EXPECT_FALSE(solve.has_value());
    ASSERT_EQ(seen.errors.size(), 1u);
    EXPECT_EQ(seen.errors[0].first, CorvexLib::SolveFailed);
    EXPECT_NE(seen.errors[0].second.find("no trackers"), std::string::npos) << seen.errors[0].second;

    // The object form marks the caller's record.
    CorvexLib::Solver solver(TfrRunConfig(), frames.Video(), frames.Callback());
    CorvexLib::Solve record;
    EXPECT_FALSE(solver.trackFrameRange(0, n - 1, record, nullptr));
    EXPECT_EQ(record.error, CorvexLib::SolveFailed);
    EXPECT_FALSE(record.wasSuccess());
    EXPECT_TRUE(record.cameraPath.empty());
}

// Flat squares drifting each its own way: no blips for the automatic track,
// so the road tracks again with corners, whose trackers fit no one camera.
// The first run's reason is the answer, and the debug scene the host asked
// for is that run's too, not the thrown-away run's with corners.
TEST_F(TrackFrameRangeRunsTest, ARunAgainWithCornersThatFailsLeavesTheFirstRunsDebugScene) {
    constexpr int w = 640, h = 360, n = 24;
    std::vector<std::vector<uint8_t>> grey(n, std::vector<uint8_t>(size_t(w) * h, 100));
    struct Square {
        double x, y, vx, vy;
        int size, level;
    };
    const Square squares[] = {{60, 60, 2.0, 0.5, 40, 220},     {300, 80, -1.5, 1.0, 50, 30},
                              {500, 200, -0.5, -2.0, 36, 200}, {150, 250, 1.0, -1.5, 44, 20},
                              {400, 280, 2.5, -0.5, 30, 240},  {250, 170, -2.0, -1.0, 40, 10}};
    for (int f = 0; f < n; f++)
        for (const Square& q : squares) {
            const int x0 = int(std::lround(q.x + q.vx * f)), y0 = int(std::lround(q.y + q.vy * f));
            for (int y = std::max(0, y0); y < std::min(h, y0 + q.size); y++)
                for (int x = std::max(0, x0); x < std::min(w, x0 + q.size); x++)
                    grey[size_t(f)][size_t(y) * w + size_t(x)] = uint8_t(q.level);
        }
    HostFrames frames = FramesOfGrey(w, h, grey);
    std::vector<std::string> log;
    auto run = [&](int runMode, const std::string& path, TfrRunSeen& seen) {
        CorvexLib::Config config = TfrRunConfig();
        config.runMode = runMode;
        config.debugScenePath = path;
        config.debugSaveStage = 2;
        CorvexLib::FrameCallback callback = frames.Callback();
        CorvexLib::Callbacks callbacks = seen.Callbacks();
        callbacks.solveLogger = [&log](const std::string& line) { log.push_back(line); };
        return CorvexLib::trackFrameRange(frames.Video(), callback, config, 0, n - 1, {}, callbacks);
    };
    const std::string folder = corvex::test::UserFolder();
    TfrRunSeen trackOnly, whole;
    run(3, folder + "/tracked.cxi", trackOnly);  // the automatic track alone, as the first run has it
    const auto solve = run(0, folder + "/road.cxi", whole);
    EXPECT_FALSE(solve && solve->wasSuccess());
    ASSERT_EQ(whole.errors.size(), 1u);
    EXPECT_NE(whole.errors[0].second.find("no trackers were found"), std::string::npos)
        << whole.errors[0].second;
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
        return line.rfind("Tracked with corners as well, the solve fails too", 0) == 0;
    }));
    CvxI tracked(1), debug(1);
    ASSERT_EQ(tracked.Load((folder + "/tracked.cxi").c_str()), 1);
    ASSERT_EQ(debug.Load((folder + "/road.cxi").c_str()), 1);
    EXPECT_EQ(debug.TNTracker(), tracked.TNTracker()) << "the debug scene is the run with corners";
    EXPECT_FALSE(std::filesystem::exists(folder + "/road.cxi.again"));
}

// A texture slid by whole pixels a frame: the run's image speed is that step
// in pixels, whichever way it runs and whatever the pixels' shape (wide
// pixels declared through the sensor's sizes change no pixel count).
TEST_F(TrackFrameRangeRunsTest, ImageSpeedIsThePixelsTheImageMovesAFrame) {
    constexpr int w = 320, h = 180, n = 12, margin = 48;
    constexpr int tw = w + 2 * margin, th = h + 2 * margin;
    // Spots of a few pixels: noise smoothed twice by a 5-pixel box.
    std::vector<float> texture(size_t(tw) * th);
    uint32_t seed = 12345;
    for (float& v : texture) {
        seed = seed * 1664525u + 1013904223u;
        v = float(seed >> 24);
    }
    for (int pass = 0; pass < 2; pass++) {
        std::vector<float> out(texture.size(), 0);
        for (int y = 2; y < th - 2; y++)
            for (int x = 2; x < tw - 2; x++) {
                float sum = 0;
                for (int dy = -2; dy <= 2; dy++)
                    for (int dx = -2; dx <= 2; dx++) sum += texture[size_t(y + dy) * tw + size_t(x + dx)];
                out[size_t(y) * tw + size_t(x)] = sum / 25;
            }
        texture.swap(out);
    }
    const struct {
        int dx, dy;
        double sensorAspect;  // 0: no sensor size given
    } cases[] = {{3, 0, 0}, {0, 2, 0}, {3, 2, 0}, {0, 2, 4.0 / 3}, {3, 0, 4.0 / 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE("step (" + std::to_string(c.dx) + ", " + std::to_string(c.dy) + "), sensor aspect " +
                     std::to_string(c.sensorAspect));
        std::vector<std::vector<uint8_t>> grey(n, std::vector<uint8_t>(size_t(w) * h));
        for (int f = 0; f < n; f++)
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    const float v = texture[size_t(y + 8 + c.dy * f) * tw + size_t(x + 8 + c.dx * f)];
                    grey[size_t(f)][size_t(y) * w + size_t(x)] =
                        uint8_t(std::clamp(4 * (v - 128) + 128, 0.f, 255.f));
                }
        HostFrames frames = FramesOfGrey(w, h, grey);
        CorvexLib::VideoProperties video = frames.Video();
        if (c.sensorAspect > 0) {
            video.sensorWidthMM = 36;
            video.sensorHeightMM = 36 / c.sensorAspect;
        }
        CorvexLib::Config config = TfrRunConfig();
        config.runMode = 3;
        CorvexLib::FrameCallback callback = frames.Callback();
        TfrRunSeen seen;
        const auto solve =
            CorvexLib::trackFrameRange(video, callback, config, 0, n - 1, {}, seen.Callbacks());
        ASSERT_TRUE(solve.has_value()) << (seen.errors.empty() ? "" : seen.errors[0].second);
        const double step = std::hypot(c.dx, c.dy);
        const CorvexLib::SolveMetrics& m = solve->metrics;
        EXPECT_NEAR(m.imageSpeedMean, step, 0.1);
        EXPECT_NEAR(m.imageSpeedRange.first, step, 0.2);
        EXPECT_NEAR(m.imageSpeedRange.second, step, 0.2);
    }
}

class TrackFrameRangeEmptySceneTest : public corvex::test::HostSceneTest {};

// A shot whose camera has a path but no tracker at all: neither a solve nor
// a refine succeeds, and nothing is extracted as a solve.
TEST_F(TrackFrameRangeEmptySceneTest, SolveAndExtractionRefuseASceneWithoutTrackers) {
    ShotKitOptions options = TrackedOrbitShot(12);
    options.points.count = 0;
    options.points.farCount = 0;
    ShotTruth truth;
    std::string err;
    ASSERT_EQ(BuildSyntheticShot(*scene->cvxi, options, truth, &err), 1) << err;
    ASSERT_EQ(scene->cvxi->TNTracker(), 0);
    std::vector<std::string> lines;
    scene->cvxi->messageCallback = [&](const char* t) { lines.push_back(t); };
    for (int mode : {1, 0}) EXPECT_FALSE(CorvexLib::RunCrank(scene->cvxi, mode)) << mode;
    CorvexLib::Solve solve;
    EXPECT_FALSE(CorvexLib::SolverImpl().getFinalSolve(*scene, true, {}, solve));
    scene->cvxi->messageCallback = nullptr;
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Nothing to solve: the scene has no trackers");
    EXPECT_EQ(lines[1], lines[0]);
    EXPECT_EQ(lines.back(), "No trackers: nothing to extract");
}

// The solve step alone on exact tracks: the second solve in the process,
// on more workers, lands on the same bits as the first (the trial placement
// does not carry on from the last solve's draws).
TEST_F(TrackFrameRangeRunsTest, RepeatedSolvesOfOneSceneAgree) {
    constexpr int frames = 16;
    std::vector<Transform> poses[2];
    const int workers[2] = {1, 8};
    for (int k = 0; k < 2; k++) {
        CorvexLib::CvxScene s(instance, {});
        ShotTruth truth;
        std::string err;
        ASSERT_EQ(BuildSyntheticShot(*s.cvxi, OrbitShot(frames, 30, 0), truth, &err), 1) << err;
        corvex::test::PoolScope pool(workers[k]);
        ASSERT_TRUE(CorvexLib::RunCrank(s.cvxi, 1)) << workers[k];
        poses[k].resize(frames);
        for (int f = 0; f < frames; f++) ASSERT_TRUE(s.cvxi->GetObjTrans(s.cam(), f, poses[k][size_t(f)]));
    }
    for (int f = 0; f < frames; f++) EXPECT_TRUE(SameBits(poses[0][size_t(f)], poses[1][size_t(f)])) << f;
}

}  // namespace
