// The runs again that runAuto makes set the SolverImpl up for one run (a lens
// held as given, host tracks checked, a barrel to start from, a stop after
// the 3-D solve). A Solver runs again with the same SolverImpl: a run again
// that throws must leave none of that set for the next request.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/api/corvexlib_instance.h"
#include "engine/api/host_guard.h"
#include "engine/api/instance_lending.h"
#include "engine/api/solver_impl.h"

namespace {

using CorvexLib::Callbacks;
using CorvexLib::HostGuard;
using CorvexLib::PointTracks;
using CorvexLib::SolverImpl;

PointTracks RunsAgainTrack() {
    PointTracks tracks;
    CorvexLib::PointTrack keys;
    for (int f = 0; f < 10; f++) keys[f] = {{float(100 + f), 80.0f}, 1.0};
    tracks[0][CorvexLib::PointId(1)] = {"p", keys};
    return tracks;
}

TEST(RunsAgainTest, ARunAgainThatThrowsLeavesNoneOfItsSettings) {
    const std::shared_ptr<CorvexLib::CorvexInstance> instance = CorvexLib::CorvexInstance::instance();
    ASSERT_NE(instance, nullptr);
    CorvexLib::VideoProperties video;
    video.width = 320;
    video.height = 240;
    video.frameCount = 10;
    CorvexLib::Config config;
    const PointTracks tracks = RunsAgainTrack();
    struct Case {
        const char* what;
        std::function<void(SolverImpl&, HostGuard&, const Callbacks&, CorvexLib::Solve&)> run;
    };
    const Case cases[] = {
        {"through the tail-free lens",
         [&](SolverImpl& impl, HostGuard& guard, const Callbacks& host, CorvexLib::Solve& solve) {
             bool stopped = false;
             impl.solveAgainFromTheTailFreeLens(0, 9, tracks, host, guard, 0.9, solve, stopped);
         }},
        {"with the host's keys checked",
         [&](SolverImpl& impl, HostGuard& guard, const Callbacks& host, CorvexLib::Solve& solve) {
             bool replaced = false;
             impl.solveAgainWithHostKeysChecked(0, 9, tracks, host, guard, solve, replaced);
         }},
        {"a piece's runs from barrels",
         [&](SolverImpl& impl, HostGuard& guard, const Callbacks& host, CorvexLib::Solve& solve) {
             impl.solveAgainFromABarrel(0, 9, tracks, host, guard, solve, true);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SolverImpl impl(config, video, [](int, CorvexLib::FillVideoFrameRequest) { return false; });
        Callbacks host;
        HostGuard guard(host);
        CorvexLib::Solve solve;
        // Another request holding the engine: the run's scene cannot be made.
        CvxI* held = CorvexLib::InstanceLending::take(*instance);
        ASSERT_NE(held, nullptr);
        EXPECT_THROW(c.run(impl, guard, host, solve), std::runtime_error);
        CorvexLib::InstanceLending::giveBack(*instance, held);
        EXPECT_EQ(impl.startFov, 0);
        EXPECT_FALSE(impl.checkHostKeys);
        EXPECT_EQ(impl.startDistortion, 0);
        EXPECT_FALSE(impl.barrelVerdictOnly);
    }
}

}  // namespace
