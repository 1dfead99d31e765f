// A host's threads around one run: two runs asked for at once, a cancel set
// from another thread at any moment, a logger that calls back into the
// engine, and a record reused from run to run. Each run must end as it would
// alone, a stop the engine saw must end it cancelled, and nothing of the
// host's may be called once the run has returned.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/corvexlib_solver.h"
#include "engine/api/instance_lending.h"
#include "engine/api/tests/rendered_orbit_test.h"
#include "testsupport/host_frames.h"

namespace {

using corvex::shotkit::FramesOfRenderer;
using corvex::shotkit::HostFrames;

constexpr int kRcWidth = 480, kRcHeight = 270, kRcFrames = 32;

// What the host's callables saw, from any thread; a call after the run
// returned is counted apart.
struct RcSeen {
    std::mutex lock;
    std::vector<std::pair<CorvexLib::ErrorCode, std::string>> errors;
    std::vector<std::string> stages, lines;
    std::atomic<bool> cancelNow{false}, cancelSeen{false}, returned{false};
    std::atomic<int> late{0};
    std::function<void(const std::string&)> onLine;

    void Late() {
        if (returned.load()) late++;
    }
    CorvexLib::Callbacks Callbacks() {
        CorvexLib::Callbacks c;
        c.progress = [this](float) { Late(); };
        c.stageDescription = [this](const std::string& s) {
            Late();
            std::lock_guard<std::mutex> hold(lock);
            stages.push_back(s);
        };
        c.cancel = [this] {
            Late();
            const bool stop = cancelNow.load();
            if (stop) cancelSeen.store(true);
            return stop;
        };
        c.errorReporting = [this](CorvexLib::ErrorCode code, const std::string& text) {
            Late();
            std::lock_guard<std::mutex> hold(lock);
            errors.emplace_back(code, text);
        };
        c.solveLogger = [this](const std::string& l) {
            Late();
            {
                std::lock_guard<std::mutex> hold(lock);
                lines.push_back(l);
            }
            if (onLine) onLine(l);
        };
        return c;
    }
    std::string Errors() {
        std::lock_guard<std::mutex> hold(lock);
        std::string all;
        for (const auto& [code, text] : errors)
            all += std::string(CorvexLib::errorCodeName(code)) + ": " + text + "\n";
        return all;
    }
};

class HostRacesTest : public corvex::test::RenderedOrbitTest<kRcFrames, kRcWidth, kRcHeight> {
protected:
    static CorvexLib::Config RunConfig() {
        CorvexLib::Config c;
        c.progressInterval = 2;
        c.moreTrackersCount = 50;
        return c;
    }
    // One run through the free function; what it threw in thrown.
    static std::optional<CorvexLib::Solve> Run(RcSeen& seen, std::string* thrown = nullptr,
                                               const CorvexLib::Config& config = RunConfig()) {
        HostFrames frames = FramesOfRenderer(*renderer_);
        const CorvexLib::FrameCallback served = frames.Callback();
        RcSeen* const seenBy = &seen;
        // Frame reads that outlive the run would reach a host that has moved on.
        CorvexLib::FrameCallback callback = [served, seenBy](int f, CorvexLib::FillVideoFrameRequest r) {
            seenBy->Late();
            return served(f, r);
        };
        std::optional<CorvexLib::Solve> solve;
        try {
            solve = CorvexLib::trackFrameRange(frames.Video(), callback, config, 0, kRcFrames - 1, {},
                                               seen.Callbacks());
        } catch (const std::exception& e) {
            if (!thrown) throw;
            *thrown = e.what();
        }
        seen.returned.store(true);
        return solve;
    }
    static void ExpectSamePath(const CorvexLib::Solve& a, const CorvexLib::Solve& b,
                               const std::string& what) {
        ASSERT_EQ(a.cameraPath.size(), b.cameraPath.size()) << what;
        for (const auto& [f, pose] : a.cameraPath) {
            const auto other = b.cameraPath.find(f);
            ASSERT_NE(other, b.cameraPath.end()) << what << ": frame " << f;
            for (int c = 0; c < 3; c++)
                EXPECT_NEAR(pose.t[c], other->second.t[c], 1e-9) << what << ": frame " << f;
        }
    }
    static void TearDownTestSuite() {
        delete solo_;
        solo_ = nullptr;
        RenderedOrbitTest::TearDownTestSuite();
    }
    // The run alone, made once.
    static const CorvexLib::Solve& Solo() {
        if (!solo_) {
            RcSeen seen;
            std::optional<CorvexLib::Solve> s = Run(seen);
            EXPECT_TRUE(s && s->wasSuccess()) << seen.Errors();
            solo_ = new CorvexLib::Solve(s ? *s : CorvexLib::Solve());
        }
        return *solo_;
    }
    static inline CorvexLib::Solve* solo_ = nullptr;
};

// Two host threads ask for a run at the same moment: one runs and gives the
// answer it gives alone, the other is refused at the door saying why, and
// the engine is free afterwards.
TEST_F(HostRacesTest, TwoRunsAskedForAtOnceOneRunsOneIsRefused) {
    const CorvexLib::Solve& solo = Solo();
    ASSERT_TRUE(solo.wasSuccess());
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        RcSeen seen[2];
        std::optional<CorvexLib::Solve> solve[2];
        std::string thrown[2];
        std::atomic<int> ready{0};
        auto one = [&](int i) {
            ready++;
            while (ready.load() < 2) std::this_thread::yield();
            solve[i] = Run(seen[i], &thrown[i]);
        };
        std::thread a(one, 0), b(one, 1);
        a.join();
        b.join();
        int ran = 0;
        for (int i = 0; i < 2; i++) {
            if (thrown[i].empty()) {
                ran++;
                ASSERT_TRUE(solve[i].has_value()) << seen[i].Errors();
                EXPECT_TRUE(solve[i]->wasSuccess()) << seen[i].Errors();
                ExpectSamePath(solo, *solve[i], "run " + std::to_string(i));
                EXPECT_EQ(seen[i].lines.empty(), false);
            } else {
                EXPECT_EQ(thrown[i], "Can't access corvex object.");
                ASSERT_EQ(seen[i].errors.size(), 1u) << seen[i].Errors();
                EXPECT_EQ(seen[i].errors[0].first, CorvexLib::GeneralError);
                EXPECT_TRUE(seen[i].stages.empty());
            }
            EXPECT_EQ(seen[i].late.load(), 0);
        }
        EXPECT_GE(ran, 1);
        EXPECT_FALSE(CorvexLib::InstanceLending::lent(*instance));
    }
}

// A cancel set by another thread at any moment of the run: once the engine
// has seen it, the run ends engaged and marked cancelled with no report;
// before it, the run solves as alone. Nothing of the host's is called after
// the run returned.
TEST_F(HostRacesTest, CancelFromAnotherThreadAtAnyMoment) {
    const CorvexLib::Solve& solo = Solo();
    ASSERT_TRUE(solo.wasSuccess());
    for (const int delayMs : {0, 1, 5, 20, 60, 150, 400, 1000, 2000}) {
        SCOPED_TRACE("cancel after " + std::to_string(delayMs) + " ms");
        RcSeen seen;
        std::mutex m;
        std::condition_variable done;
        bool finished = false;
        std::thread canceller([&] {
            std::unique_lock<std::mutex> hold(m);
            done.wait_for(hold, std::chrono::milliseconds(delayMs), [&] { return finished; });
            seen.cancelNow.store(true);
        });
        std::string thrown;
        const std::optional<CorvexLib::Solve> solve = Run(seen, &thrown);
        {
            std::lock_guard<std::mutex> hold(m);
            finished = true;
        }
        done.notify_all();
        canceller.join();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(thrown, "");
        EXPECT_EQ(seen.late.load(), 0);
        if (seen.cancelSeen.load()) {
            ASSERT_TRUE(solve.has_value()) << seen.Errors();
            EXPECT_EQ(solve->error, CorvexLib::Cancelled) << seen.Errors();
            EXPECT_FALSE(solve->wasSuccess());
            EXPECT_TRUE(seen.errors.empty()) << seen.Errors();
        } else {
            ASSERT_TRUE(solve.has_value()) << seen.Errors();
            EXPECT_TRUE(solve->wasSuccess()) << seen.Errors();
            ExpectSamePath(solo, *solve, "uncancelled run");
        }
        EXPECT_FALSE(CorvexLib::InstanceLending::lent(*instance));
        // The next request starts unstopped.
        CorvexLib::CvxScene next(instance, {});
        EXPECT_FALSE(next.cancelled());
    }
}

// A logger that asks the engine for another run from within the run (on
// whichever engine thread logs) is refused there; caught by the host, the
// outer run goes on and gives its answer alone.
TEST_F(HostRacesTest, ALoggerCallingBackIntoTheEngineIsRefusedAndTheRunGoesOn) {
    const CorvexLib::Solve& solo = Solo();
    ASSERT_TRUE(solo.wasSuccess());
    RcSeen seen;
    std::mutex m;
    std::vector<std::string> nested;
    std::atomic<bool> tried{false};
    seen.onLine = [&](const std::string&) {
        if (tried.exchange(true)) return;
        RcSeen inner;
        std::string thrown;
        const std::optional<CorvexLib::Solve> s = Run(inner, &thrown);
        std::lock_guard<std::mutex> hold(m);
        nested.push_back(thrown);
        EXPECT_TRUE(CorvexLib::init());
        std::optional<CorvexLib::Solve> refined;
        try {
            refined = CorvexLib::refineSolve(solo, {}, inner.Callbacks());
            nested.push_back(refined ? "refined" : "refused");
        } catch (const std::exception& e) {
            nested.push_back(e.what());
        }
    };
    const std::optional<CorvexLib::Solve> solve = Run(seen);
    ASSERT_TRUE(solve.has_value()) << seen.Errors();
    EXPECT_TRUE(solve->wasSuccess()) << seen.Errors();
    ExpectSamePath(solo, *solve, "outer run");
    ASSERT_EQ(nested.size(), 2u);
    EXPECT_EQ(nested[0], "Can't access corvex object.");
    EXPECT_NE(nested[1], "refined");
    EXPECT_FALSE(CorvexLib::InstanceLending::lent(*instance));
}

// A host that keeps one record for the runs of one solver object gets from
// each run what a fresh record gets: nothing of the run before stays in its
// figures.
TEST_F(HostRacesTest, ARecordReusedFromRunToRunHoldsOnlyTheLastRun) {
    HostFrames frames = FramesOfRenderer(*renderer_);
    CorvexLib::Solver solver(RunConfig(), frames.Video(), frames.Callback());
    RcSeen seen;
    solver.setCallbacks(seen.Callbacks());
    CorvexLib::Solve fresh, reused;
    ASSERT_TRUE(solver.trackFrameRange(0, kRcFrames - 1, reused, nullptr)) << seen.Errors();
    // The second run over fewer frames.
    constexpr int last = kRcFrames - 9;
    ASSERT_TRUE(solver.trackFrameRange(0, last, reused, nullptr)) << seen.Errors();
    ASSERT_TRUE(solver.trackFrameRange(0, last, fresh, nullptr)) << seen.Errors();
    const CorvexLib::SolveMetrics &a = reused.metrics, &b = fresh.metrics;
    EXPECT_EQ(a.trackedPerFrame, b.trackedPerFrame);
    EXPECT_EQ(a.trackedCountRange, b.trackedCountRange);
    EXPECT_DOUBLE_EQ(a.trackedCountMean, b.trackedCountMean);
    EXPECT_EQ(a.errorPerFrame.size(), b.errorPerFrame.size());
    EXPECT_EQ(a.solvedPerObjectFrame, b.solvedPerObjectFrame);
    EXPECT_EQ(a.smallBlipCounts.size(), b.smallBlipCounts.size());
    EXPECT_EQ(reused.cameraPath.size(), fresh.cameraPath.size());
    if (!a.errorPerFrame.empty()) {
        EXPECT_LE(a.errorPerFrame.rbegin()->first, last);
    }
    if (!a.trackedPerFrame.empty()) {
        EXPECT_LE(a.trackedPerFrame.rbegin()->first, last);
    }
    // A run stopped at once leaves the record as a fresh one, no path of the run before.
    seen.cancelNow.store(true);
    EXPECT_FALSE(solver.trackFrameRange(0, last, reused, nullptr));
    EXPECT_EQ(reused.error, CorvexLib::Cancelled);
    EXPECT_TRUE(reused.cameraPath.empty());
    EXPECT_TRUE(reused.points.empty());
    EXPECT_TRUE(reused.metrics.trackedPerFrame.empty());
}

}  // namespace
