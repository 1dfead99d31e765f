// Host requests from several threads: a request made on another thread while
// a run works in the engine is refused, and the run it met keeps the engine
// for every pass it makes, ending as it would have alone.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/corvexlib_solver.h"
#include "engine/api/cvx_scene.h"
#include "engine/api/instance_lending.h"
#include "testsupport/host_frames.h"
#include "testsupport/host_scene.h"

namespace {

using corvex::shotkit::FramesOfGrey;
using corvex::shotkit::HostFrames;

class HostThreadsTest : public corvex::test::HostInstanceTest {};

struct Reports {
    std::mutex lock;
    std::vector<std::pair<CorvexLib::ErrorCode, std::string>> errors;
    std::vector<std::string> lines;
};

// What a scene made on another thread met: "made" or the text it threw.
std::string SceneOnAnotherThread(const std::shared_ptr<CorvexLib::CorvexInstance>& instance,
                                 std::unique_ptr<CorvexLib::CvxScene>& kept) {
    std::string met;
    std::thread other([&] {
        try {
            kept = std::make_unique<CorvexLib::CvxScene>(instance, CorvexLib::ErrorCallback());
            met = "made";
        } catch (const std::runtime_error& e) {
            met = e.what();
        }
    });
    other.join();
    return met;
}

// A featureless clip fails its automatic track, and the run tracks it again
// with corners in a second engine scene. A scene asked for on another thread
// between the two passes (the run's log line announcing the second is the
// moment) must be refused: the run still holds the engine, and its second
// pass must run and give the run's own answer.
TEST_F(HostThreadsTest, ARunKeepsTheEngineBetweenItsPasses) {
    constexpr int w = 320, h = 180, n = 24;
    std::vector<std::vector<uint8_t>> grey(n, std::vector<uint8_t>(size_t(w) * h, 128));
    HostFrames frames = FramesOfGrey(w, h, grey);
    CorvexLib::Config config;
    config.progressInterval = 5;

    auto run = [&](Reports& seen, const std::function<void(const std::string&)>& onLine) {
        CorvexLib::Callbacks callbacks;
        callbacks.errorReporting = [&seen](CorvexLib::ErrorCode code, const std::string& text) {
            std::lock_guard<std::mutex> hold(seen.lock);
            seen.errors.emplace_back(code, text);
        };
        callbacks.solveLogger = [&seen, onLine](const std::string& line) {
            {
                std::lock_guard<std::mutex> hold(seen.lock);
                seen.lines.push_back(line);
            }
            if (onLine) onLine(line);
        };
        CorvexLib::FrameCallback callback = frames.Callback();
        return CorvexLib::trackFrameRange(frames.Video(), callback, config, 0, n - 1, {}, callbacks);
    };

    Reports alone;
    const std::optional<CorvexLib::Solve> soloSolve = run(alone, nullptr);
    ASSERT_FALSE(soloSolve.has_value());
    ASSERT_EQ(alone.errors.size(), 1u);

    Reports met;
    std::unique_ptr<CorvexLib::CvxScene> taken;
    std::vector<std::string> between;
    std::optional<CorvexLib::Solve> solve;
    std::string thrown;
    try {
        solve = run(met, [&](const std::string& line) {
            if (line.find("tracking again with corners") != std::string::npos)
                between.push_back(SceneOnAnotherThread(instance, taken));
        });
    } catch (const std::exception& e) {
        thrown = e.what();
    }
    taken.reset();
    ASSERT_EQ(between.size(), 1u) << "the run made no second pass";
    EXPECT_EQ(between[0], "Can't access corvex object.");
    EXPECT_EQ(thrown, "");
    EXPECT_FALSE(solve.has_value());
    ASSERT_EQ(met.errors.size(), alone.errors.size());
    for (size_t i = 0; i < met.errors.size(); i++) {
        EXPECT_EQ(met.errors[i].first, alone.errors[i].first);
        EXPECT_EQ(met.errors[i].second, alone.errors[i].second);
    }
    EXPECT_EQ(met.lines, alone.lines);
    EXPECT_FALSE(CorvexLib::InstanceLending::lent(*instance));

    // With the run over, another thread's scene gets the engine.
    EXPECT_EQ(SceneOnAnotherThread(instance, taken), "made");
    taken.reset();
}

// A run asked for while a scene of another thread holds the engine is
// refused before it starts, and the host hears why through its error
// callable as well as by the throw; the holder's scene is left as it was.
TEST_F(HostThreadsTest, ARunWhileAnotherThreadHoldsTheEngineIsRefusedSayingWhy) {
    constexpr int w = 64, h = 48, n = 4;
    HostFrames frames =
        FramesOfGrey(w, h, std::vector<std::vector<uint8_t>>(n, std::vector<uint8_t>(w * h, 90)));
    std::unique_ptr<CorvexLib::CvxScene> held;
    ASSERT_EQ(SceneOnAnotherThread(instance, held), "made");
    CvxI* holder = held->cvxi;
    for (const bool autoTrack : {true, false}) {
        SCOPED_TRACE(autoTrack ? "automatic track" : "solve only");
        CorvexLib::Config config;
        config.autoTrack = autoTrack;
        Reports seen;
        CorvexLib::Callbacks callbacks;
        callbacks.errorReporting = [&seen](CorvexLib::ErrorCode code, const std::string& text) {
            std::lock_guard<std::mutex> hold(seen.lock);
            seen.errors.emplace_back(code, text);
        };
        CorvexLib::FrameCallback callback = frames.Callback();
        std::string thrown;
        try {
            CorvexLib::trackFrameRange(frames.Video(), callback, config, 0, n - 1, {}, callbacks);
        } catch (const std::runtime_error& e) {
            thrown = e.what();
        }
        EXPECT_EQ(thrown, "Can't access corvex object.");
        ASSERT_EQ(seen.errors.size(), 1u);
        EXPECT_EQ(seen.errors[0].first, CorvexLib::GeneralError);
        EXPECT_EQ(
            seen.errors[0].second.rfind("Can't access corvex object: another request holds the engine", 0),
            0u)
            << seen.errors[0].second;
        EXPECT_EQ(frames.Served(), 0);
    }
    EXPECT_EQ(held->cvxi, holder);
    held.reset();
    EXPECT_FALSE(CorvexLib::InstanceLending::lent(*instance));
}

}  // namespace
