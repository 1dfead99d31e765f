#include "engine/platform/numeric_locale.h"

#include <gtest/gtest.h>
#include <langinfo.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/platform/parallel_server.h"
#include "engine/platform/queue_server.h"
#include "engine/platform/rstring.h"
#include "engine/platform/threads.h"
#include "testsupport/numeric_locale.h"

namespace {

using corvex::test::CommaNumericScope;

// What a thread makes of number text: 0.5 written by the engine's string,
// "2.5" read back by the C library.
struct NumberText {
    std::string written;
    double read = 0;
};

NumberText OnThisThread() {
    RString r;
    r += 0.5;
    return {std::string(static_cast<const char*>(r)), std::strtod("2.5", nullptr)};
}

void ExpectC(const NumberText& t, const char* where) {
    EXPECT_EQ(t.written, "0.5") << where;
    EXPECT_EQ(t.read, 2.5) << where;
}

TEST(NumericLocale, ScopeGivesCNumbersAndPutsTheHostsLocaleBack) {
    {
        // Under C numbers already, the scope leaves the thread as it was.
        const CNumericScope numbers;
        EXPECT_EQ(uselocale(locale_t(0)), LC_GLOBAL_LOCALE);
    }
    CommaNumericScope host(true);
    if (!host.ok()) GTEST_SKIP() << "no comma-decimal locale: " << host.why();
    const std::string codeset = nl_langinfo(CODESET);
    ASSERT_EQ(OnThisThread().written, "0,5");
    {
        const CNumericScope numbers;
        ExpectC(OnThisThread(), "in the scope");
        EXPECT_EQ(nl_langinfo(CODESET), codeset);  // the host's other categories stay
        {
            const CNumericScope inner;
            ExpectC(OnThisThread(), "in a nested scope");
        }
        ExpectC(OnThisThread(), "after the nested scope");
    }
    const NumberText after = OnThisThread();
    EXPECT_EQ(after.written, "0,5");
    EXPECT_EQ(after.read, 2.0);
}

struct NumberTextTask : ParallelTask {
    std::vector<NumberText> seen;
    explicit NumberTextTask(int n) : seen(size_t(n)) {}
    void Run(int first, int count, int) override {
        for (int i = first; i < first + count; i++) seen[size_t(i)] = OnThisThread();
    }
};

struct QueuedNumberText : QueueTask {
    NumberText* out;
    explicit QueuedNumberText(NumberText* o) : out(o) {}
    void Run(int) override { *out = OnThisThread(); }
};

struct StartedNumberText {
    NumberText seen;
    HANDLE done = CreateEvent(nullptr, FALSE, FALSE, nullptr);
};

// The engine's own threads: those started before the host set its locale and
// those started after both keep C numbers.
TEST(NumericLocale, EngineThreadsWriteAndReadCNumbersUnderTheHostsLocale) {
    ParallelServer earlyPool(4);
    QueueServer earlyQueue(0, 2);
    CommaNumericScope host(true);
    if (!host.ok()) GTEST_SKIP() << "no comma-decimal locale: " << host.why();
    ASSERT_EQ(OnThisThread().written, "0,5");
    ParallelServer latePool(4);
    QueueServer lateQueue(0, 2);
    for (ParallelServer* pool : {&earlyPool, &latePool}) {
        ASSERT_GT(pool->Threads(), 1);
        NumberTextTask task(64);
        pool->Run(&task, 0, 64, 1);
        for (const NumberText& t : task.seen) ExpectC(t, pool == &earlyPool ? "early pool" : "late pool");
    }
    for (QueueServer* queue : {&earlyQueue, &lateQueue}) {
        NumberText seen;
        ASSERT_EQ(queue->Request(new QueuedNumberText(&seen)), 1);
        queue->WaitForIdle();
        ExpectC(seen, queue == &earlyQueue ? "early queue" : "late queue");
    }
    StartedNumberText started;
    ASSERT_NE(started.done, nullptr);
    ASSERT_EQ(StartThread(
                  [](void* p) {
                      auto* s = static_cast<StartedNumberText*>(p);
                      s->seen = OnThisThread();
                      SetEvent(s->done);
                  },
                  0, &started),
              1);
    ASSERT_EQ(WaitForSingleObject(started.done, 20000), WAIT_OBJECT_0);
    CloseHandle(started.done);
    ExpectC(started.seen, "started thread");
    // The host's own thread keeps its locale.
    EXPECT_EQ(OnThisThread().written, "0,5");
}

// Starting the engine's threads reads no environment: a host (or a test)
// setting variables on its own thread meanwhile, which moves the environment,
// cannot pull it from under a starting thread.
TEST(NumericLocale, EngineThreadsStartWhileTheHostSetsItsEnvironment) {
    std::atomic<bool> stop{false};
    std::thread setter([&] {
        for (int i = 0; !stop.load(); i++) {
            const std::string name = "CORVEX_LOCALE_TEST_" + std::to_string(i % 512);
            setenv(name.c_str(), std::string(size_t(64 + i % 256), 'x').c_str(), 1);
            if (i % 512 == 511)
                for (int k = 0; k < 512; k++) unsetenv(("CORVEX_LOCALE_TEST_" + std::to_string(k)).c_str());
        }
    });
    for (int round = 0; round < 200; round++) {
        ParallelServer pool(4);
        NumberTextTask task(8);
        pool.Run(&task, 0, 8, 1);
        for (const NumberText& t : task.seen) ExpectC(t, "pool");
    }
    stop = true;
    setter.join();
    for (int k = 0; k < 512; k++) unsetenv(("CORVEX_LOCALE_TEST_" + std::to_string(k)).c_str());
}

}  // namespace
