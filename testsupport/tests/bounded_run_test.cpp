#include "testsupport/bounded_run.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// A thread still busy when the fork is asked for is waited out: the child
// sees the work it finished. One busy past the wait's bound is forked beside.
TEST(ForkWhenOtherThreadsSleep, WaitsOutABusyThreadUpToItsBound) {
    struct Case {
        double busySeconds, maxSeconds;
        bool childSeesItDone;
    } cases[] = {{0.3, 5, true}, {1, 0.1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.busySeconds);
        std::atomic<bool> started{false}, done{false};
        std::thread busy([&] {
            started = true;
            const auto until =
                std::chrono::steady_clock::now() + std::chrono::duration<double>(c.busySeconds);
            while (std::chrono::steady_clock::now() < until) {
            }
            done = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        });
        while (!started) std::this_thread::yield();
        const pid_t child = corvex::test::ForkWhenOtherThreadsSleep(c.maxSeconds);
        ASSERT_GE(child, 0);
        if (child == 0) _exit(done ? 0 : 1);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.childSeesItDone ? 0 : 1);
        busy.join();
    }
}

}  // namespace
