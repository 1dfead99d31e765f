// The host's door under faults, as a host program meets it: inputs refused
// at entry with their own texts, callbacks that throw on the engine's
// threads, a cancel at each stage text, a solve that leaves frames unsolved,
// and solves holding values that are not finite. Each ends in an engaged
// record with the right code or exactly one errorReporting call with a
// reason: never a crash, a hang or a silent empty result.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/api/corvexlib_instance.h"
#include "engine/api/corvexlib_solver.h"
#include "engine/api/corvexlib_writer.h"
#include "engine/api/cvx_scene.h"
#include "engine/api/host_data.h"
#include "engine/api/host_guard.h"
#include "engine/api/tests/rendered_orbit_test.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/platform/parallel_server.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/auto_track.h"
#include "testsupport/host_frames.h"
#include "testsupport/host_scene.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/sanitizer.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/testsupport.h"

namespace {

using namespace corvex::shotkit;
using CorvexLib::ErrorCode;

// What the host saw, from any thread. A stage text or callback can be told
// to throw, and a stage text to make the host's cancel answer true.
struct HfSeen {
    std::mutex lock;
    std::vector<std::pair<ErrorCode, std::string>> errors;
    std::vector<std::string> stages, log;
    std::string cancelAtStage, throwAtStage;
    bool cancelNow = false;
    bool throwInProgress = false, throwInCancel = false, throwInLogger = false;

    CorvexLib::Callbacks Callbacks() {
        CorvexLib::Callbacks c;
        c.progress = [this](float) {
            if (throwInProgress) throw std::runtime_error("progress boom");
        };
        c.stageDescription = [this](const std::string& s) {
            std::lock_guard<std::mutex> hold(lock);
            stages.push_back(s);
            if (s == cancelAtStage) cancelNow = true;
            if (s == throwAtStage) throw std::runtime_error("stage boom");
        };
        c.cancel = [this] {
            if (throwInCancel) throw 42;
            std::lock_guard<std::mutex> hold(lock);
            return cancelNow;
        };
        c.errorReporting = [this](ErrorCode code, const std::string& text) {
            std::lock_guard<std::mutex> hold(lock);
            errors.emplace_back(code, text);
        };
        c.solveLogger = [this](const std::string& l) {
            if (throwInLogger) throw std::logic_error("logger boom");
            std::lock_guard<std::mutex> hold(lock);
            log.push_back(l);
        };
        return c;
    }
    std::string Errors() {
        std::string all;
        for (const auto& [code, text] : errors)
            all += std::string(CorvexLib::errorCodeName(code)) + ": " + text + "\n";
        return all;
    }
};

// Grey frames: nothing to track, but every frame deliverable.
HostFrames HfGrey(int width, int height, int frames) {
    return FramesOfGrey(
        width, height,
        std::vector<std::vector<uint8_t>>(size_t(frames), std::vector<uint8_t>(size_t(width) * height, 128)));
}

class HostEntryTest : public corvex::test::HostInstanceTest {};

// Each refusal has its own text and costs nothing: the frame callback is
// never called.
TEST_F(HostEntryTest, InputsAreRefusedAtTheDoorEachWithItsOwnText) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* label;
        void (*edit)(CorvexLib::VideoProperties&, CorvexLib::Config&, CorvexLib::PointTracks&, int& first,
                     int& last);
        const char* text;
    };
    static double sNan;
    sNan = nan;
    const Case cases[] = {
        {"width 0", [](auto& v, auto&, auto&, int&, int&) { v.width = 0; },
         "width and height must be positive"},
        {"negative height", [](auto& v, auto&, auto&, int&, int&) { v.height = -4; }, "(got 64 x -4)"},
        {"huge frames", [](auto& v, auto&, auto&, int&, int&) { v.width = 40000; }, "larger than 32768"},
        {"hasAlpha 2", [](auto& v, auto&, auto&, int&, int&) { v.hasAlpha = 2; }, "hasAlpha must be 0 or 1"},
        {"pixelType 3", [](auto& v, auto&, auto&, int&, int&) { v.pixelType = 3; },
         "pixelType must be 0, 1 or 2"},
        {"frameCount 0", [](auto& v, auto&, auto&, int&, int&) { v.frameCount = 0; },
         "declares 0 frames, too few for a range ending at frame 47"},
        {"frameCount below the range", [](auto& v, auto&, auto&, int&, int&) { v.frameCount = 40; },
         "declares 40 frames, too few"},
        {"frameCount 3e8", [](auto& v, auto&, auto&, int&, int&) { v.frameCount = 300000000; },
         "declares 300000000 frames: from 0 to 10000000"},
        {"NaN pixel aspect", [](auto& v, auto&, auto&, int&, int&) { v.pixelAspect = sNan; }, "pixel aspect"},
        // Finite, yet the picture's aspect overflows: the shot took none, and
        // the run ended as stopped by the host, with no reason given.
        {"pixel aspect 1e308", [](auto& v, auto&, auto&, int&, int&) { v.pixelAspect = 1e308; },
         "pixel aspect of 1e+308 gives its 64 x 48 frames no finite picture aspect"},
        {"one sensor side", [](auto& v, auto&, auto&, int&, int&) { v.sensorWidthMM = 36; },
         "sensor width and height must both be 0"},
        // Both sides given, their ratio (the shot's aspect) overflows or
        // vanishes: the run ended as stopped by the host, with no reason.
        {"sensor 1e300 x 1e-300",
         [](auto& v, auto&, auto&, int&, int&) { v.sensorWidthMM = 1e300, v.sensorHeightMM = 1e-300; },
         "x 1e-300 mm gives its frames no finite picture aspect"},
        {"sensor 1e-300 x 1e300",
         [](auto& v, auto&, auto&, int&, int&) { v.sensorWidthMM = 1e-300, v.sensorHeightMM = 1e300; },
         "sensor size of 1e-300 x "},
        {"inverted range", [](auto&, auto&, auto&, int& f, int& l) { f = 20, l = 10; }, "frame range 20-10"},
        {"negative first frame", [](auto&, auto&, auto&, int& f, int&) { f = -1; }, "starts before frame 0"},
        {"NaN focal length", [](auto&, auto& c, auto&, int&, int&) { c.focalLengthMM = sNan; },
         "focal length must be a positive finite"},
        {"negative blip size", [](auto&, auto& c, auto&, int&, int&) { c.smallBlipSize = -7; },
         "smallBlipSize"},
        {"objectMotion 9", [](auto&, auto& c, auto&, int&, int&) { c.objectMotion = 9; },
         "objectMotion must be 0 to 3"},
        {"lensMode 255", [](auto&, auto& c, auto&, int&, int&) { c.lensMode = 255; },
         "lensMode must be 0 to 2 (the camera's lens mode 1 fixed and solved for, 2 zoom or 3 guess; got "
         "255)"},
        {"lensMode 3", [](auto&, auto& c, auto&, int&, int&) { c.lensMode = 3; }, "lensMode must be 0 to 2"},
        {"alpha level 300", [](auto&, auto& c, auto&, int&, int&) { c.movingObjectAlphas = {300}; },
         "alpha level 300"},
        {"progress period 0", [](auto&, auto& c, auto&, int&, int&) { c.progressInterval = 0; },
         "progressInterval"},
        {"track at x = 1e30",
         [](auto&, auto&, auto& t, int&, int&) {
             t[0][CorvexLib::PointId(5)] = {"far", {{3, {{1e30f, 10.0f}, 1.0}}}};
         },
         "\"far\" (object 0, point 5) has a key at frame 3"},
        {"track with NaN weight",
         [](auto&, auto&, auto& t, int&, int&) {
             t[0][CorvexLib::PointId(6)] = {"w", {{3, {{1.0f, 1.0f}, sNan}}}};
         },
         "with weight nan"},
        {"object id 1000",
         [](auto&, auto&, auto& t, int&, int&) {
             t[1000][CorvexLib::PointId(1)] = {"p", {{3, {{1.0f, 1.0f}, 1.0}}}};
         },
         "object id 1000"},
    };
    for (const Case& c : cases) {
        HostFrames frames = HfGrey(64, 48, 48);
        CorvexLib::VideoProperties video = frames.Video();
        CorvexLib::Config config;
        CorvexLib::PointTracks tracks;
        int first = 0, last = 47;
        c.edit(video, config, tracks, first, last);
        CorvexLib::FrameCallback callback = frames.Callback();
        HfSeen seen;
        const auto solve =
            CorvexLib::trackFrameRange(video, callback, config, first, last, tracks, seen.Callbacks());
        EXPECT_FALSE(solve.has_value()) << c.label;
        ASSERT_EQ(seen.errors.size(), 1u) << c.label << "\n" << seen.Errors();
        EXPECT_EQ(seen.errors[0].first, CorvexLib::GeneralError) << c.label;
        EXPECT_NE(seen.errors[0].second.find(c.text), std::string::npos)
            << c.label << ": " << seen.errors[0].second;
        EXPECT_EQ(frames.Served(), 0) << c.label;
        EXPECT_TRUE(seen.stages.empty()) << c.label;

        // The object form refuses the same, in the caller's record.
        CorvexLib::Solver solver(config, video, frames.Callback());
        HfSeen again;
        solver.setCallbacks(again.Callbacks());
        CorvexLib::Solve record;
        EXPECT_FALSE(solver.trackFrameRange(first, last, record, &tracks)) << c.label;
        EXPECT_EQ(record.error, CorvexLib::GeneralError) << c.label;
        EXPECT_EQ(again.errors.size(), 1u) << c.label;
    }
}

// A declared frame count far past a short range costs what the range needs:
// the shot holds the range's frames only. Grey frames give nothing to solve;
// the run fails with one reason, quickly, whatever the declared count.
TEST_F(HostEntryTest, LargeDeclaredFrameCountsCostOnlyTheRange) {
    for (int declared : {48, 1000000, 10000000}) {
        HostFrames frames = HfGrey(64, 48, 48);
        CorvexLib::VideoProperties video = frames.Video();
        video.frameCount = declared;
        CorvexLib::FrameCallback callback = frames.Callback();
        HfSeen seen;
        const auto solve =
            CorvexLib::trackFrameRange(video, callback, CorvexLib::Config(), 0, 47, {}, seen.Callbacks());
        EXPECT_FALSE(solve.has_value()) << declared;
        ASSERT_EQ(seen.errors.size(), 1u) << declared << "\n" << seen.Errors();
        EXPECT_EQ(seen.errors[0].first, CorvexLib::SolveFailed) << declared;
        EXPECT_FALSE(seen.errors[0].second.empty()) << declared;
    }
}

// The reason a failed run gives is the solver's first line that says what
// failed: the checklist's warnings carry the same "*** " mark (a refine whose
// coordinate system lost some of its trackers logs one before it fails),
// and the solve's notes of what it changed carry "**** ".
TEST(HostGuardLines, TheFailureLineIsNoWarningOrNote) {
    struct Case {
        std::vector<std::string> lines;
        const char* failure;
    };
    const std::string failed =
        "Camera01: *** Only 0 of 31 solved trackers move otherwise than a camera turning about its centre "
        "would move them (by more than 2.14 hpix): nothing tells where the camera went, and the solve has "
        "failed.";
    const Case cases[] = {
        {{"Camera01: *** some, but not all, of the rotation axes are constrained, error likely.",
          "**** Changed 20 trackers to 'far' with reduced weight. ****", failed,
          "*** The solve failed: no coordinate system or post-solve work was done."},
         failed.c_str()},
        {{"Re-establishing previous solution", failed}, failed.c_str()},
        // Without a failure line, the last line.
        {{"*** some, but not all, of the translation axes are constrained, error likely.",
          "Scene not solved."},
         "Scene not solved."},
    };
    for (const Case& c : cases) {
        CorvexLib::Callbacks host;
        host.solveLogger = [](const std::string&) {};
        CorvexLib::HostGuard guard(host);
        for (const std::string& l : c.lines) guard.callbacks().solveLogger(l);
        EXPECT_EQ(guard.failureLine(), c.failure);
    }
}

// What failed is told by the solve that stands: a run again thrown away
// leaves the solve before it standing, and one kept replaces it, nested
// runs again as well. "+" opens a run again, "kept" and "dropped" end the
// innermost one; the rest are the engine's lines.
TEST(HostGuardLines, TheFailureLineIsTheStandingSolves) {
    struct Case {
        std::vector<std::string> script;
        const char* failure;
    };
    const Case cases[] = {
        {{"*** A", "+", "*** B", "kept"}, "*** B"},
        {{"*** A", "+", "*** B", "dropped"}, "*** A"},
        // A kept run again that passed: what fails after it is the reason.
        {{"*** A", "+", "kept", "*** C"}, "*** C"},
        // A run again thrown away after a first solve that passed.
        {{"x", "+", "*** B", "dropped", "*** C"}, "*** C"},
        {{"*** A", "+", "+", "*** B", "kept", "dropped"}, "*** A"},
        {{"*** A", "+", "*** B", "+", "*** C", "dropped", "kept"}, "*** B"},
        {{"*** A", "+", "+", "*** C", "kept", "kept"}, "*** C"},
        // Nothing failed in the solve that stands: its last line.
        {{"*** A", "+", "y", "kept"}, "y"},
    };
    for (const Case& c : cases) {
        CorvexLib::Callbacks host;
        host.solveLogger = [](const std::string&) {};
        CorvexLib::HostGuard guard(host);
        const std::function<void(const char*)> message = guard.messageLog();
        const SolveLogCallback* log = message.target<SolveLogCallback>();
        ASSERT_NE(log, nullptr);
        std::string told;
        for (const std::string& l : c.script) {
            told += l + " | ";
            if (l == "+")
                log->log->RunAgainBegins();
            else if (l == "kept" || l == "dropped")
                log->log->RunAgainEnds(l == "kept");
            else
                message(l.c_str());
        }
        EXPECT_EQ(guard.failureLine(), c.failure) << told;
    }
}

// The engine's process-wide state goes at exit; an entry point called from
// an exit handler after that refuses instead of touching it. In a fresh
// process (the death test re-runs the binary) the handler is registered
// before the instance is made, so it runs after the instance is destroyed.
TEST(HostExit, EntryPointsAfterExitHasBegunRefuse) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit([] {
                const bool started = CorvexLib::init();
                HostFrames frames = HfGrey(64, 48, 4);
                CorvexLib::FrameCallback callback = frames.Callback();
                std::string reported;
                CorvexLib::Callbacks c;
                c.errorReporting = [&](ErrorCode, const std::string& text) { reported = text; };
                const auto solve =
                    CorvexLib::trackFrameRange(frames.Video(), callback, CorvexLib::Config(), 0, 3, {}, c);
                std::fprintf(stderr, "after exit: init %d, solve %d, \"%s\"\n", int(started),
                             int(solve.has_value()), reported.c_str());
                std::fflush(stderr);
                std::_Exit(!started && !solve && reported == CorvexLib::kEngineGoneText ? 0 : 1);
            });
            if (!CorvexLib::init()) std::_Exit(2);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "after exit: init 0, solve 0");
}

// One automatic tracker on the camera, keyed over the ten frames, for its
// solved point 1.
void HfAddAutoTracker(CorvexLib::Solve& s) {
    CorvexLib::AutoTracker& a = s.autoTrackers[0][1];
    for (int f = 0; f < 10; f++) a.keyframes.push_back({f, 30.0f + float(f), 20.0f});
    a.error = 0.5;
}

// The engine scene writer and every operation that writes a host's solve
// back refuse one that holds a value that is not finite, naming frame and
// field, and write nothing.
TEST_F(HostEntryTest, SolvesWithValuesNotFiniteAreRefusedNamingFrameAndField) {
    const double inf = std::numeric_limits<double>::infinity(),
                 nan = std::numeric_limits<double>::quiet_NaN();
    CorvexLib::Solve base;
    base.inputParameters.video = corvex::test::HostClip(64, 48, 10);
    base.inputParameters.firstFrame = 0;
    base.inputParameters.lastFrame = 9;
    for (int f = 0; f < 10; f++) {
        Transform pose(1.0);
        pose.t[2] = 5 + f;
        base.cameraPath[f] = pose;
        base.focalLengthsMM[f] = 35;
    }
    base.points[0].positions = {Vector(0, 0, 0), Vector(1, 1, 1)};
    struct Case {
        const char* label;
        void (*edit)(CorvexLib::Solve&, double inf, double nan);
        const char* text;
    };
    const Case cases[] = {
        {"rotation", [](CorvexLib::Solve& s, double, double n) { s.cameraPath[4].r[1][2] = n; },
         "Frame 4: the camera's rotation is not finite"},
        {"position", [](CorvexLib::Solve& s, double i, double) { s.cameraPath[7].t[0] = i; },
         "Frame 7: the camera's position is not finite"},
        {"focal length", [](CorvexLib::Solve& s, double, double n) { s.focalLengthsMM[2] = n; },
         "Frame 2: the focal length nan mm"},
        {"zero focal length", [](CorvexLib::Solve& s, double, double) { s.focalLengthsMM[3] = 0; },
         "Frame 3: the focal length 0 mm"},
        {"point", [](CorvexLib::Solve& s, double i, double) { s.points[0].positions[1].y = -i; },
         "Object 0: solved point 1 is not finite"},
        {"object pose", [](CorvexLib::Solve& s, double, double n) { s.objectPaths[127][5] = Transform(n); },
         "Frame 5: the rotation of object 127"},
        // A damaged index is refused by name too, never met as the library's out_of_range.
        {"point index",
         [](CorvexLib::Solve& s, double, double) {
             s.points[0].indexOfPoint[CorvexLib::PointId(9)] = s.points[0].positions.size();
         },
         "Object 0: point 9's index"},
        // The size and aspect of the automatic trackers rebuilt from their keys.
        {"tracker aspect 0",
         [](CorvexLib::Solve& s, double, double) {
             HfAddAutoTracker(s);
             s.trackerAspect = 0;
         },
         "The automatic trackers' size 0.02 and aspect 0: the size must not be negative"},
        {"tracker aspect below 0",
         [](CorvexLib::Solve& s, double, double) {
             HfAddAutoTracker(s);
             s.trackerAspect = -1;
         },
         "The automatic trackers' size 0.02 and aspect -1: the size must not be negative"},
        {"tracker size below 0",
         [](CorvexLib::Solve& s, double, double) {
             HfAddAutoTracker(s);
             s.trackerSize = -0.5;
         },
         "The automatic trackers' size -0.5 and aspect 1: the size must not be negative"},
    };
    corvex::test::TempDir dir;
    const std::string path = dir.file("hf_not_finite.cxi");
    for (const Case& c : cases) {
        CorvexLib::Solve solve = base;
        c.edit(solve, inf, nan);
        EXPECT_EQ(CorvexLib::checkSolveFinite(solve).find(c.text), 0u)
            << c.label << ": " << CorvexLib::checkSolveFinite(solve);
        std::remove(path.c_str());
        CorvexLib::Writer writer;
        HfSeen seen;
        writer.setCallbacks(seen.Callbacks());
        writer.setSolveData(solve);
        EXPECT_FALSE(writer.exportCorvexProject(0, 9, path)) << c.label;
        EXPECT_FALSE(std::filesystem::exists(path)) << c.label;
        ASSERT_EQ(seen.errors.size(), 1u) << c.label << "\n" << seen.Errors();
        EXPECT_EQ(seen.errors[0].first, CorvexLib::GeneralError);
        EXPECT_NE(seen.errors[0].second.find(c.text), std::string::npos) << seen.errors[0].second;

        HfSeen refining;
        EXPECT_FALSE(CorvexLib::refineSolve(solve, {}, refining.Callbacks()).has_value()) << c.label;
        ASSERT_EQ(refining.errors.size(), 1u) << c.label << "\n" << refining.Errors();
        EXPECT_NE(refining.errors[0].second.find(c.text), std::string::npos) << refining.errors[0].second;
        EXPECT_TRUE(refining.stages.empty()) << c.label;
    }
    // The finite solve itself is written, also with a size and aspect no
    // automatic tracker takes, and with an automatic tracker of size 0 (an
    // extraction may give it).
    CorvexLib::Solve unused = base;
    unused.trackerAspect = 0;
    unused.trackerSize = -1;
    CorvexLib::Solve automatic = base;
    HfAddAutoTracker(automatic);
    automatic.trackerSize = 0;
    for (const CorvexLib::Solve* written : {&unused, &automatic}) {
        std::remove(path.c_str());
        CorvexLib::Writer w;
        w.setSolveData(*written);
        EXPECT_TRUE(w.exportCorvexProject(0, 9, path));
        EXPECT_TRUE(std::filesystem::exists(path));
    }
    CorvexLib::Writer writer;
    writer.setSolveData(base);
    EXPECT_TRUE(writer.exportCorvexProject(0, 9, path));
    EXPECT_TRUE(std::filesystem::exists(path));
    // Refining it is refused at once (it holds no tracker to solve with),
    // saying what it needs, once, before any stage.
    HfSeen refining;
    EXPECT_FALSE(CorvexLib::refineSolve(base, {}, refining.Callbacks()).has_value());
    ASSERT_EQ(refining.errors.size(), 1u) << refining.Errors();
    EXPECT_EQ(refining.errors[0].first, CorvexLib::GeneralError);
    EXPECT_EQ(refining.errors[0].second,
              "Nothing to refine: the solve holds none of its trackers (run trackFrameRange with "
              "Config::extractAutoTrackers set to keep them) and no point tracks were given");
    EXPECT_TRUE(refining.stages.empty());
}

// The small rendered orbit, built once: the runs below judge callbacks that
// throw and cancels at each stage on real footage through the frame callback.
constexpr int kHfWidth = 480, kHfHeight = 270, kHfFrames = 32;

class HostFaultRunsTest : public corvex::test::RenderedOrbitTest<kHfFrames, kHfWidth, kHfHeight> {
protected:
    static CorvexLib::Config RunConfig() {
        CorvexLib::Config c;
        c.progressInterval = 2;
        c.moreTrackersCount = 50;
        return c;
    }
    static std::optional<CorvexLib::Solve> Run(const CorvexLib::Config& config, HfSeen& seen,
                                               CorvexLib::FrameCallback callback = {}) {
        HostFrames frames = FramesOfRenderer(*renderer_);
        if (!callback) callback = frames.Callback();
        return CorvexLib::trackFrameRange(frames.Video(), callback, config, 0, kHfFrames - 1, {},
                                          seen.Callbacks());
    }
};

// A cancel first seen at any of the five stage texts gives an engaged record
// marked Cancelled and no report; the run goes no further than that stage.
TEST_F(HostFaultRunsTest, CancelAtEachStageTextIsAnEngagedCancelledRecord) {
    const char* stages[] = {"Blipping", "Peeling", "Solving", "Adding trackers", "Refining"};
    for (const char* stage : stages) {
        CorvexLib::Config config = RunConfig();
        // A moving object makes the run refine after adding trackers.
        if (std::string(stage) == "Refining") config.movingObjectAlphas = {127};
        HfSeen seen;
        seen.cancelAtStage = stage;
        const auto solve = Run(config, seen);
        ASSERT_TRUE(solve.has_value()) << stage << "\n" << seen.Errors();
        EXPECT_EQ(solve->error, CorvexLib::Cancelled)
            << stage << " after " << seen.stages.size() << " stages";
        EXPECT_FALSE(solve->wasSuccess()) << stage;
        EXPECT_TRUE(seen.errors.empty()) << stage << "\n" << seen.Errors();
        ASSERT_FALSE(seen.stages.empty()) << stage;
        EXPECT_EQ(seen.stages.back(), stage);
    }
}

// A callable that throws, on whichever engine thread calls it, stops the run
// (progress and cancel from the timer thread, stage texts and the log from
// the run's threads) with the exception's text, or fails the frame (frame
// callback, from the frame-reading threads, also one at a time).
TEST_F(HostFaultRunsTest, CallbacksThatThrowAreContained) {
    struct Case {
        const char* label;
        void (*arm)(HfSeen&, CorvexLib::Config&);
        bool engaged;
        ErrorCode code;
        const char* text;
    };
    const Case cases[] = {
        {"progress", [](HfSeen& s, CorvexLib::Config&) { s.throwInProgress = true; }, true,
         CorvexLib::Cancelled, "The host's progress callback threw: progress boom"},
        {"cancel", [](HfSeen& s, CorvexLib::Config&) { s.throwInCancel = true; }, true, CorvexLib::Cancelled,
         "The host's cancel callback threw: an exception that is not a std::exception"},
        {"stage text", [](HfSeen& s, CorvexLib::Config&) { s.throwAtStage = "Solving"; }, true,
         CorvexLib::Cancelled, "The host's stage description callback threw: stage boom"},
        {"solve logger", [](HfSeen& s, CorvexLib::Config&) { s.throwInLogger = true; }, true,
         CorvexLib::Cancelled, "The host's solve logger callback threw: logger boom"},
        {"frame", [](HfSeen&, CorvexLib::Config&) {}, false, CorvexLib::FrameUnavailable,
         "Frame 9 could not be read from the host's clip: The host's frame (frame 9) callback threw: frame "
         "boom"},
        {"frame, one at a time", [](HfSeen&, CorvexLib::Config& c) { c.readOneFrameAtATime = true; }, false,
         CorvexLib::FrameUnavailable, "callback threw: frame boom"},
    };
    for (const Case& c : cases) {
        CorvexLib::Config config = RunConfig();
        HfSeen seen;
        c.arm(seen, config);
        HostFrames frames = FramesOfRenderer(*renderer_);
        const CorvexLib::FrameCallback good = frames.Callback();
        CorvexLib::FrameCallback throwing = [good](int f, CorvexLib::FillVideoFrameRequest r) {
            if (f == 9) throw std::runtime_error("frame boom");
            return good(f, r);
        };
        const bool frameCase = std::string(c.label).rfind("frame", 0) == 0;
        const auto solve = Run(config, seen, frameCase ? throwing : good);
        EXPECT_EQ(solve.has_value(), c.engaged) << c.label << "\n" << seen.Errors();
        if (solve) {
            EXPECT_EQ(solve->error, c.code) << c.label;
        }
        ASSERT_EQ(seen.errors.size(), 1u) << c.label << "\n" << seen.Errors();
        EXPECT_EQ(seen.errors[0].first, c.code) << c.label;
        EXPECT_NE(seen.errors[0].second.find(c.text), std::string::npos)
            << c.label << ": " << seen.errors[0].second;
    }
}

// Frames 40 to 70 of a 120-frame orbit carry no features: the solver cannot
// place the camera there. The record holds exactly the frames it solved,
// says it is partial and is no success; the metrics agree frame by frame and
// the failure summary names the hole.
TEST_F(HostEntryTest, PartialSolveHoldsExactlyItsSolvedFrames) {
#ifdef CORVEX_UNDER_ASAN
    GTEST_SKIP() << "a 120-frame rendered solve";
#endif
    constexpr int kFrames = 120, kW = 480, kH = 270;
    ShotTruth truth;
    {
        CorvexLib::CvxScene scene(instance, {});
        std::string err;
        ASSERT_EQ(BuildSyntheticShot(*scene.cvxi, TrackedOrbitShot(kFrames), truth, &err), 1) << err;
    }
    FootageOptions fo = TrackedOrbitFootage("");
    fo.width = kW;
    fo.height = kH;
    ParallelServer pool(2);
    fo.pool = &pool;
    FootageRenderer renderer(truth, fo);
    ASSERT_EQ(renderer.Ok(), 1);
    HostFrames frames(kW, kH, kFrames, [&renderer](int f) -> ImgBuffer* {
        if (f < 40 || f > 70) return renderer.RenderImage(f);
        ImgBuffer* img = MakeGenericImgBuffer(kW, kH, nullptr, 1);
        if (!img) return nullptr;
        std::vector<unsigned char> row(size_t(kW) * 3, 128);
        for (int y = 0; y < kH; y++) img->SetPix(0, y, kW, row.data());
        return img;
    });
    CorvexLib::FrameCallback callback = frames.Callback();
    CorvexLib::Config config;
    config.progressInterval = 5;
    HfSeen seen;
    const auto solve =
        CorvexLib::trackFrameRange(frames.Video(), callback, config, 0, kFrames - 1, {}, seen.Callbacks());
    ASSERT_TRUE(solve.has_value()) << seen.Errors();
    std::printf("partial %d, error %s, %zu of %d frames posed (%d .. %d)\n", int(solve->partial),
                CorvexLib::errorCodeName(solve->error), solve->cameraPath.size(), kFrames,
                solve->cameraPath.empty() ? -1 : solve->cameraPath.begin()->first,
                solve->cameraPath.empty() ? -1 : solve->cameraPath.rbegin()->first);
    EXPECT_TRUE(solve->partial);
    EXPECT_FALSE(solve->wasSuccess());
    ASSERT_FALSE(solve->cameraPath.empty());
    // Both sides of the hole: the side the solve did not start on is solved
    // as a piece of its own.
    EXPECT_EQ(solve->cameraPath.size(), size_t(kFrames - 31));
    for (int f = 40; f <= 70; f++) EXPECT_EQ(solve->cameraPath.count(f), 0u) << "frame " << f;
    // Exactly the solved frames: posed where the metrics found solved trackers, and only there.
    ASSERT_EQ(solve->metrics.solvedPerObjectFrame.count(0), 1u);
    const std::map<int, int>& solved = solve->metrics.solvedPerObjectFrame.at(0);
    for (int f = 0; f < kFrames; f++) {
        const bool posed = solve->cameraPath.count(f) != 0;
        const bool counted = solved.count(f) && solved.at(f) > 0;
        EXPECT_EQ(posed, counted) << "frame " << f;
    }
    // No two posed frames share one placeholder pose.
    const Transform* previous = nullptr;
    for (const auto& [f, pose] : solve->cameraPath) {
        if (previous) {
            EXPECT_NE(std::memcmp(previous, &pose, sizeof pose), 0) << "frame " << f;
        }
        previous = &pose;
    }
    // The summary names the frames that could not be placed.
    EXPECT_NE(solve->metrics.failureSummary().find("70 have no solved trackers"), std::string::npos)
        << solve->metrics.failureSummary();
}

}  // namespace

namespace {

// Host tracks that no camera explains (each point wanders at random) fail,
// and the reason the host hears is the 3-D solve's own failure, not only the
// tripod trial tried after it.
TEST_F(HostEntryTest, RandomHostTracksFailNamingTheThreeDSolve) {
    constexpr int kFrames = 30, kTracks = 40, kW = 640, kH = 480;
    HostFrames frames = HfGrey(kW, kH, kFrames);
    CorvexLib::Config config;
    config.autoTrack = false;
    CorvexLib::PointTracks tracks;
    uint32_t state = 12345;
    auto uniform = [&state](double lo, double hi) {
        state = state * 1664525u + 1013904223u;
        return lo + (hi - lo) * double(state >> 8) / double(1u << 24);
    };
    for (int t = 0; t < kTracks; t++) {
        auto& track = tracks[0][CorvexLib::PointId(uint32_t(t + 1))];
        track.first = "p" + std::to_string(t);
        for (int f = 0; f < kFrames; f++)
            track.second[f] = {{float(uniform(10, kW - 10)), float(uniform(10, kH - 10))}, 1.0};
    }
    CorvexLib::FrameCallback callback = frames.Callback();
    HfSeen seen;
    const auto solve = CorvexLib::trackFrameRange(frames.Video(), callback, config, 0, kFrames - 1, tracks,
                                                  seen.Callbacks());
    const std::string all = seen.Errors() + (solve ? solve->metrics.failureSummary() : std::string());
    std::printf("%s\n", all.c_str());
    ASSERT_FALSE(seen.errors.empty());
    EXPECT_FALSE(solve.has_value() && solve->wasSuccess());
    EXPECT_EQ(seen.errors[0].second.find("no tripod solve"), std::string::npos) << all;
    EXPECT_NE(all.find("could not go on from an RMS error of"), std::string::npos) << all;
}

}  // namespace
