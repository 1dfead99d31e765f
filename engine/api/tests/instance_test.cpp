/*
 * Starts, refuses, shares and tears down the engine instance, and checks the process-wide globals
 * it leaves behind at each stage. Apart from the last test, each one is a pair: a function holding
 * the checks, which runs in a child process, and a TEST that expects that child to exit with code
 * 0 and print the closing message. The checks read globals such as prefs, direct_cxi, task_server
 * and home_app_dir, so anything that steers a start-up must be set before the child's first init()
 * or instance() call. The lending tests take the application object from an instance and must hand
 * it back before another take can succeed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/corvexlib_instance.h"
#include "engine/api/instance_lending.h"
#include "engine/platform/cpu_features.h"
#include "engine/platform/files.h"
#include "engine/platform/loggia.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/registry.h"
#include "engine/prefs/config_db.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/direct_cxi.h"
#include "testsupport/child_check.h"
#include "testsupport/testsupport.h"

namespace {

using CorvexLib::CorvexInstance;
namespace fs = std::filesystem;

// Each start-up runs in a child process of its own: the instance is made once
// per process and its globals outlive a test.
void InstanceChildDone() {
    // The parent matches this text on the child's stderr as well as the exit code, so a child that
    // exits with 0 before reaching its end still fails the test.
    std::fprintf(stderr, "child done\n");
    std::exit(0);  // runs the tear-down at exit, as a host's process does
}

// Flushes first, so that lines still held in memory are in the file when it is read back; without
// a log the text is empty and a search for a message fails.
std::string InstanceLogText() {
    if (!loggia) return "";
    loggia->Flush();
    return corvex::test::ReadFile(loggia->Path());
}

void InitTwiceGivesOneInstanceInTheHomeUserFolderChild(const std::string& homePath) {
    // Both variables are settled before any thread runs or the instance is made, because the
    // start-up takes its user folder from them: with the override gone, HOME decides.
    setenv("HOME", homePath.c_str(), 1);
    unsetenv("CORVEX_USER_FOLDER");
    // First calls from several threads at once make one instance.
    std::atomic<int> go{0};
    // Sized up front, so each thread writes an element of its own without a lock; the elements are
    // read only after the joins.
    std::vector<CorvexInstance*> seen(6, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; t++)
        threads.emplace_back([&, t] {
            // Spinning holds the early threads back until all six exist, so their first calls
            // overlap instead of running one after another.
            while (!go.load()) {
            }
            seen[t] = CorvexInstance::instance().get();
        });
    go = 1;
    for (auto& th : threads) th.join();
    for (CorvexInstance* p : seen) CHILD_CHECK(p == seen[0] && p);
    CHILD_CHECK(CorvexLib::init());
    CHILD_CHECK(CorvexLib::init());
    CHILD_CHECK(CorvexInstance::instance().get() == seen[0]);

    const std::string user = homePath + "/.Corvex";
    CHILD_CHECK(fs::is_directory(user));
    CHILD_CHECK(home_app_dir && user == home_app_dir);
    CHILD_CHECK(std::string(static_cast<const char*>(prefs_file)) == user + "/prefs14.dat");
    CHILD_CHECK(!fs::exists(user + "/prefs14.dat"));  // neither read nor written
    CHILD_CHECK(executable_name && home_lib_dir && home_bin_dir);
    CHILD_CHECK(fs::path(executable_name).parent_path().string() == home_lib_dir);
    CHILD_CHECK(std::string(home_lib_dir) == home_bin_dir);

    // Factory values with the start-up values over them.
    const int forced[][2] = {{344, 0}, {496, 0}, {19, 1}, {296, 1}, {191, 1}, {70, 0}, {27, 1}};
    // Each row is a preference number and the value it must read after start-up: {344, 0} asks
    // that PrefI(344) be 0.
    for (const auto& f : forced) CHILD_CHECK(PrefI(f[0]) == f[1]);
    CHILD_CHECK(prefs->UndoCount() + prefs->PendingCount() == 0);
    CHILD_CHECK(readerThreading == 1 && read1FAtATime == 0);
    CHILD_CHECK(config.EntryCount() == 184);
    CHILD_CHECK(config.GetI(ConfigCode("glob"), ConfigCode("dcor")) == ConfigCode("ccf1"));
    CHILD_CHECK(max_threads > 0 && task_server && task_server->Threads() == max_threads);
    CHILD_CHECK(direct_cxi != nullptr && !CorvexLib::InstanceLending::lent(*CorvexInstance::instance()));
    InstanceChildDone();
}

TEST(EngineInstance, InitTwiceGivesOneInstanceInTheHomeUserFolder) {
    // This style runs the test binary afresh for the child instead of only forking, so the child
    // begins with no instance and no threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    corvex::test::TempDir home;
    EXPECT_EXIT(InitTwiceGivesOneInstanceInTheHomeUserFolderChild(home.path()), ::testing::ExitedWithCode(0),
                "child done");
}

// Two start-ups in one process: the first finds no registry file in the program folder and uses
// the user folder's, the second finds both. CORVEX_USER_FOLDER must already be set on entry.
void RegistryFileInTheProgramFolderWinsChild() {
    const char* env = std::getenv("CORVEX_USER_FOLDER");
    CHILD_CHECK(env && *env);
    const std::string user = env;
    {
        // The inner scope ends this instance before the second is made; while it lived, another
        // would start nothing.
        CorvexInstance first;
        CHILD_CHECK(first.started());
        CHILD_CHECK(home_app_dir && user == home_app_dir);
        CHILD_CHECK(std::string(FileRegistry::Instance().FileName()) == user + "/registry");
    }
    CHILD_CHECK(prefs == nullptr && direct_cxi == nullptr);  // torn down
    const std::string program = std::string(home_lib_dir) + "/registry";
    // The file must be absent beforehand, or the first start-up would not have shown the fallback
    // and the removal below would delete a file this test did not make.
    CHILD_CHECK(!fs::exists(program));
    // Both files exist for the second start-up, so its choice shows precedence and not merely
    // which one was there.
    corvex::test::WriteFile(user + "/registry", "");
    corvex::test::WriteFile(program, "");
    FileRegistry::Instance().Clear();
    bool chosen;
    {
        CorvexInstance second;
        // Kept in a variable so that the program folder's file is removed before the result is
        // checked, whichever way it went.
        chosen = std::string(FileRegistry::Instance().FileName()) == program;
    }
    fs::remove(program);
    CHILD_CHECK(chosen);
    InstanceChildDone();
}

TEST(EngineInstance, RegistryFileInTheProgramFolderWins) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RegistryFileInTheProgramFolderWinsChild(), ::testing::ExitedWithCode(0), "child done");
}

void DisabledThreadingMakesNoPoolChild() {
    // Set before the first init(), since the thread preference and the pool are settled during
    // start-up.
    CorvexInstance::disableThreading = 1;
    CHILD_CHECK(CorvexLib::init());
    CHILD_CHECK(PrefI(kPrefThreads) == 0);
    CHILD_CHECK(task_server == nullptr);
    InstanceChildDone();
}

TEST(EngineInstance, DisabledThreadingMakesNoPool) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(DisabledThreadingMakesNoPoolChild(), ::testing::ExitedWithCode(0), "child done");
}

void ProcessorWithoutAvxStopsTheStartUpChild() {
    // Planted before the first init(), so the start-up judges a processor with SSE4.1 and SSE4.2
    // but no AVX, whatever machine runs the test.
    checked_cpu = 1;
    cpu_features = kCpuSSE41 | kCpuSSE42;
    CHILD_CHECK(!CorvexLib::init());
    // A repeated call is refused too: the failed start is not taken for a finished one.
    CHILD_CHECK(!CorvexLib::init());
    // instance() still yields an object after a failed start, but that object has nothing to lend.
    CHILD_CHECK(CorvexLib::InstanceLending::take(*CorvexInstance::instance()) == nullptr);
    CHILD_CHECK(prefs == nullptr && home_app_dir == nullptr && config.EntryCount() == 0);
    InstanceChildDone();
}

TEST(EngineInstance, ProcessorWithoutAvxStopsTheStartUp) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ProcessorWithoutAvxStopsTheStartUpChild(), ::testing::ExitedWithCode(0), "child done");
}

void ApplicationObjectIsLentToOneHolderAtATimeChild() {
    std::shared_ptr<CorvexInstance> engine = CorvexInstance::instance();
    CvxI* app = CorvexLib::InstanceLending::take(*engine);
    CHILD_CHECK(app && CorvexLib::InstanceLending::lent(*engine));
    // A take while the object is lent returns null at once instead of waiting, and leaves the log
    // line checked next.
    CHILD_CHECK(CorvexLib::InstanceLending::take(*engine) == nullptr);
    CHILD_CHECK(InstanceLogText().find("Engine busy: another engine scene holds the corvex object.") !=
                std::string::npos);
    CorvexLib::InstanceLending::giveBack(*engine, app);
    CHILD_CHECK(!CorvexLib::InstanceLending::lent(*engine) && direct_cxi == app);

    // Threads taking and giving back at once: never two holders.
    std::atomic<int> holders{0}, most{0}, turns{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&] {
            for (int k = 0; k < 300; k++) {
                // Losing the race just costs this thread a turn, so the total lies somewhere up to
                // 8 * 300 = 2400.
                CvxI* mine = CorvexLib::InstanceLending::take(*engine);
                if (!mine) continue;
                // A sole holder gets 1 here; a second one at the same time would get 2.
                const int now = ++holders;
                if (now > most) most = now;
                turns++;
                // The count drops before the object goes back. In the other order the next taker
                // could count itself while this thread was still counted, and a correct hand-over
                // would look like two holders.
                --holders;
                CorvexLib::InstanceLending::giveBack(*engine, mine);
            }
        });
    for (auto& th : threads) th.join();
    // Requiring at least one turn keeps the check from passing when no take succeeded.
    CHILD_CHECK(most.load() == 1 && turns.load() > 0);
    CvxI* again = CorvexLib::InstanceLending::take(*engine);
    CHILD_CHECK(again == app);
    CorvexLib::InstanceLending::giveBack(*engine, again);
    InstanceChildDone();
}

TEST(EngineInstance, ApplicationObjectIsLentToOneHolderAtATime) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ApplicationObjectIsLentToOneHolderAtATimeChild(), ::testing::ExitedWithCode(0), "child done");
}

// A host's own instance beside the process-wide one: it neither resets the
// engine's globals nor, destroyed, takes the preference and scene stores
// from the instance every entry point uses. Once the other is gone one starts again.
void SecondInstanceWhileOneLivesStartsNothingChild() {
    CHILD_CHECK(CorvexLib::init());
    const std::shared_ptr<CorvexInstance> engine = CorvexInstance::instance();
    // Remembered so that, after the second instance is destroyed, the globals can be compared with
    // the very same objects and not just with null.
    Scene* const store = prefs;
    ParallelServer* const pool = task_server;
    SetPrefI(kPrefThreads, 2);
    {
        CorvexInstance second;
        CHILD_CHECK(!second.started());
        CHILD_CHECK(CorvexLib::InstanceLending::take(second) == nullptr);
        CHILD_CHECK(PrefI(kPrefThreads) == 2);  // not reset to the start-up values
    }
    CHILD_CHECK(prefs == store && prefs != nullptr);
    CHILD_CHECK(task_server == pool);
    CHILD_CHECK(direct_cxi != nullptr);
    CHILD_CHECK(InstanceLogText().find("Another engine instance is live") != std::string::npos);
    CvxI* app = CorvexLib::InstanceLending::take(*engine);
    CHILD_CHECK(app != nullptr);
    CorvexLib::InstanceLending::giveBack(*engine, app);
    CHILD_CHECK(CorvexLib::init());
    InstanceChildDone();
}

TEST(EngineInstance, SecondInstanceWhileOneLivesStartsNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(SecondInstanceWhileOneLivesStartsNothingChild(), ::testing::ExitedWithCode(0), "child done");
}

// A host's own instance made before any entry point: while it lives the
// entry points refuse; once it is gone the process-wide one starts.
void HostInstanceBeforeTheFirstEntryPointChild() {
    {
        CorvexInstance host;
        CHILD_CHECK(host.started());
        // The host's instance was not made through instance(), so init() finds another one live
        // and refuses.
        CHILD_CHECK(!CorvexLib::init());
    }
    // That refusal is not final: the same call succeeds once the host's instance has been
    // destroyed.
    CHILD_CHECK(CorvexLib::init());
    const std::shared_ptr<CorvexInstance> engine = CorvexInstance::instance();
    CHILD_CHECK(engine && engine->started());
    CHILD_CHECK(prefs != nullptr && direct_cxi != nullptr);
    CvxI* app = CorvexLib::InstanceLending::take(*engine);
    CHILD_CHECK(app != nullptr);
    CorvexLib::InstanceLending::giveBack(*engine, app);
    InstanceChildDone();
}

TEST(EngineInstance, HostInstanceBeforeTheFirstEntryPoint) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(HostInstanceBeforeTheFirstEntryPointChild(), ::testing::ExitedWithCode(0), "child done");
}

// Needs no child process, as it starts no instance and changes only max_threads, which it puts
// back.
TEST(EngineInstance, WorkerCountForTheThreadsPreference) {
    const int saved = max_threads;
    max_threads = 6;
    // Rows are a preference value and the worker count due with max_threads at 6: 1 gives all 6, 3
    // gives 6 / 2 = 3, 4 gives 6 * 3 / 2 = 9, and 0 and 5 give none.
    const int expected[][2] = {{0, 0}, {1, 6}, {2, 1}, {3, 3}, {4, 9}, {5, 0}};
    // EXPECT_EQ carries on after a mismatch, so the restoring line below is still reached.
    for (const auto& e : expected) EXPECT_EQ(ThreadsForPreference(e[0]), e[1]) << e[0];
    max_threads = saved;
}

}  // namespace
