/*
 * Exercises a message log that writes to a file in the user folder, folds repeated messages into a
 * count and passes some of them on to a status line. The fixture sets up the folders, a test
 * creates a log and reports to it, and the file is then read back as text. A repeat count may
 * still be pending, so tests flush, wait for the background thread or destroy the log before
 * reading. RecordingLoggia captures the status side, and a replaced pthread_create lets one test
 * build a log whose thread cannot start.
 */
#include "engine/platform/loggia.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/platform/files.h"
#include "engine/platform/tests/refuse_threads.h"
#include "testsupport/testsupport.h"

using corvex::test::ReadFile;
using corvex::test::UserFolder;
using corvex::test::WriteFile;

// Atomic because the replacement below may read it from whichever thread is creating another one.
std::atomic<bool> gRefuseThreads{false};

// Stands in front of the system's thread creation so that a test can make it fail.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) __THROWNL {
    // EAGAIN is what the system itself returns when it lacks resources, so callers take their
    // ordinary failure path; std::thread turns it into a std::system_error.
    if (gRefuseThreads.load()) return EAGAIN;
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    // RTLD_NEXT finds the definition after this one; a plain lookup could return this function and
    // recurse. The static resolves it once.
    static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    return real ? real(thread, attr, start, arg) : EAGAIN;
}

namespace {

// Records what would reach the status line.
class RecordingLoggia : public Loggia {
public:
    // Reports may come from several threads, hence the lock. A null message is recorded as text
    // because a std::string cannot be built from a null pointer.
    void ForwardToStatus(const char* msg) override {
        std::lock_guard<std::mutex> guard(mutex);
        shown.push_back(msg ? msg : "(null)");
    }
    // Returns a copy made under the lock, so the caller can inspect it while reports go on.
    std::vector<std::string> Shown() {
        std::lock_guard<std::mutex> guard(mutex);
        return shown;
    }

    std::mutex mutex;
    std::vector<std::string> shown;
};

// A final newline adds no empty entry: "a\nb\n" gives two lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
}

class LoggiaTest : public ::testing::Test {
protected:
    // The log goes to the fresh user folder of this test.
    void SetUp() override { SetupEngineFolders(); }
    // Some tests point the variable elsewhere, so it is set back and the folders are set up again
    // for what runs next.
    void TearDown() override {
        unsetenv("CORVEX_USER_FOLDER");
        setenv("CORVEX_USER_FOLDER", UserFolder().c_str(), 1);
        SetupEngineFolders();
    }
    std::string LogPath() const { return UserFolder() + "/Corvex_error_log.txt"; }
    std::string Log() const { return ReadFile(LogPath()); }
};

TEST_F(LoggiaTest, OpensTheLogInTheUserFolderReplacingTheLastRun) {
    // Must come before the log is constructed, since it is the opening that empties the file.
    WriteFile(LogPath(), "previous run\n");
    Loggia log;
    EXPECT_TRUE(log.IsOpen());
    EXPECT_EQ(std::string(log.Path()), LogPath());
    EXPECT_EQ(Log(), "");
}

TEST_F(LoggiaTest, OneTrailingSlashOfTheUserFolderIsDropped) {
    setenv("CORVEX_USER_FOLDER", (UserFolder() + "/").c_str(), 1);
    SetupEngineFolders();
    Loggia log;
    EXPECT_EQ(std::string(log.Path()), LogPath());
}

TEST_F(LoggiaTest, RepeatsAreFolded) {
    struct Step {
        enum { kLog, kFlush } what;
        const char* msg;
    };
    // The first of a run is written in full and later ones are counted; the count is written when
    // a different message or a flush ends the run. Three "disk full" thus give one line plus
    // "repeated 2 more times". After a flush the same text starts a new run.
    struct Case {
        const char* name;
        std::vector<Step> steps;
        const char* want;
    } cases[] = {
        {"three then another",
         {{Step::kLog, "disk full"},
          {Step::kLog, "disk full"},
          {Step::kLog, "disk full"},
          {Step::kLog, "other"}},
         "disk full\n(repeated 2 more times)\nother\n"},
        {"two, flush, again",
         {{Step::kLog, "m"}, {Step::kLog, "m"}, {Step::kFlush, nullptr}, {Step::kLog, "m"}},
         "m\n(repeated 1 more times)\nm\n"},
        {"flush without repeats", {{Step::kLog, "a"}, {Step::kFlush, nullptr}, {Step::kLog, "a"}}, "a\na\n"},
        {"own newline kept single",
         {{Step::kLog, "line\n"}, {Step::kLog, "line\n"}, {Step::kLog, "x"}},
         "line\n(repeated 1 more times)\nx\n"},
        {"empty and null never written", {{Step::kLog, ""}, {Step::kLog, nullptr}, {Step::kLog, "z"}}, "z\n"},
        {"a b a is not a repeat", {{Step::kLog, "a"}, {Step::kLog, "b"}, {Step::kLog, "a"}}, "a\nb\na\n"},
    };
    for (auto& c : cases) {
        {
            // A new log per case empties the file, so cases do not see each other's lines.
            Loggia log;
            for (auto& step : c.steps) {
                if (step.what == Step::kFlush)
                    log.Flush();
                else
                    log.ReportUnforwarded(step.msg);
            }
            log.Flush();
            EXPECT_EQ(Log(), c.want) << c.name;
        }
    }
}

TEST_F(LoggiaTest, LoggedMessagesReachTheStatusLineUnforwardedOnesDoNot) {
    RecordingLoggia log;
    log.ReportLogged("shown");
    log.ReportLogged("shown");  // repeats are shown too
    log.ReportUnforwarded("hidden");
    // Folding concerns the file alone: the status line gets both copies.
    EXPECT_EQ(log.Shown(), (std::vector<std::string>{"shown", "shown"}));
    log.Flush();
    EXPECT_EQ(Log(), "shown\n(repeated 1 more times)\nhidden\n");
    Loggia plain;  // the library build shows nothing and must not fail
    plain.ReportLogged("x");
    plain.ReportInfo("y");
    plain.ForwardToStatus(nullptr);
}

TEST_F(LoggiaTest, InformationWaitsUntilTheLoggedMessageIsStale) {
    RecordingLoggia log;
    log.ReportInfo("info before anything");  // nothing logged yet: shown
    log.ReportLogged("error");
    // The error is about 2 s old at "too soon" and about 4 s old at "late enough", so the waiting
    // time must lie between. The suppressed message must not restart the wait, or the last one
    // would be held back as well.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    log.ReportInfo("too soon");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    log.ReportInfo("late enough");
    EXPECT_EQ(log.Shown(), (std::vector<std::string>{"info before anything", "error", "late enough"}));
    log.Flush();
    EXPECT_EQ(Log(), "error\n");  // information is never logged
}

TEST_F(LoggiaTest, ErrorsAreTimeStampedAndFlushedAtOnce) {
    RecordingLoggia log;
    time_t before = std::time(nullptr);
    log.ReportError("boom");
    // No explicit flush: the line must already be in the file.
    auto lines = Lines(Log());
    ASSERT_EQ(lines.size(), 1u);
    int y, mo, d, h, mi, se, end = 0;
    // %n is not counted in the result of 6 and is stored just when the literal tail has matched.
    // Thus end stays 0 on a wrong tail, and end equal to the line length proves that nothing
    // follows it.
    ASSERT_EQ(
        std::sscanf(lines[0].c_str(), "%4d-%2d-%2d %2d:%2d:%2d >>> boom%n", &y, &mo, &d, &h, &mi, &se, &end),
        6)
        << lines[0];
    EXPECT_EQ(static_cast<size_t>(end), lines[0].size());
    // %2d also accepts a single digit, so the fixed length of 28 catches fields written without
    // padding.
    EXPECT_EQ(lines[0].size(), std::string("2024-01-01 00:00:00 >>> boom").size());
    // The stamp is in local time; the date is compared with the moment before the report.
    struct tm local;
    localtime_r(&before, &local);
    EXPECT_EQ(y, local.tm_year + 1900);
    EXPECT_EQ(mo, local.tm_mon + 1);
    EXPECT_EQ(d, local.tm_mday);
    ASSERT_EQ(log.Shown().size(), 1u);
    EXPECT_EQ(log.Shown()[0], lines[0]);

    // The same error a second later is a different line, written in full.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    log.ReportError("boom");
    lines = Lines(Log());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0], lines[1]);
    EXPECT_NE(lines[1].find(" >>> boom"), std::string::npos);
}

TEST_F(LoggiaTest, TheFlushThreadWritesPendingRepeats) {
    Loggia log;
    for (int i = 0; i < 50; i++) log.ReportUnforwarded("burst");
    std::string text;
    // Polls for up to 4 s without calling Flush, so the count can reach the file just through the
    // background thread. The first "burst" is written and the other 49 are counted.
    for (int i = 0; i < 40 && text.find("(repeated") == std::string::npos; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        text = Log();
    }
    EXPECT_EQ(text, "burst\n(repeated 49 more times)\n");
}

TEST_F(LoggiaTest, ConcurrentReportersKeepEveryMessage) {
    {
        Loggia log;
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; t++)
            threads.emplace_back([&log, t] {
                for (int i = 0; i < 300; i++) {
                    // These texts are unique across threads, while "same" below collides between
                    // them, so repeat runs form and break at random.
                    log.ReportUnforwarded(("t" + std::to_string(t) + " " + std::to_string(i)).c_str());
                    log.ReportUnforwarded("same");
                    // Flushes at i = 0, 50, ... 250 cut runs short in the middle of the traffic.
                    if (i % 50 == 0) log.Flush();
                }
            });
        // The threads hold a reference to the log, so they must end before it is destroyed.
        for (auto& th : threads) th.join();
    }  // the destructor writes what is still pending
    // Every report is either a written line or counted in a repeat line.
    int unique = 0, same = 0;
    // How the runs fall is unpredictable, but the sum is not: "same" followed by "(repeated 2 more
    // times)" counts as three. Repeat lines can refer just to "same", as the other texts occur
    // once each.
    for (auto& line : Lines(Log())) {
        int n;
        if (line == "same")
            same++;
        else if (std::sscanf(line.c_str(), "(repeated %d more times)", &n) == 1)
            same += n;
        else
            unique++;
    }
    EXPECT_EQ(unique, 8 * 300);
    EXPECT_EQ(same, 8 * 300);
}

// A second engine process on the same user folder replaces the log at its
// start while the first goes on logging: both sets of later lines must come
// through whole, none written over another or after a gap of zero bytes.
TEST_F(LoggiaTest, TwoLogsOnOneUserFolderKeepEachOthersLines) {
    auto line = [](const char* who, int i) { return std::string(who) + " line " + std::to_string(i); };
    {
        Loggia first;
        for (int i = 0; i < 200; i++) first.ReportUnforwarded(line("early", i).c_str());
        first.Flush();
        // Opening the second log empties the file, so the "early" lines are gone and are not
        // expected below.
        Loggia second;
        for (int round = 0; round < 5; round++) {
            for (int i = 0; i < 20; i++) first.ReportUnforwarded(line("first", round * 20 + i).c_str());
            first.Flush();
            for (int i = 0; i < 10; i++) second.ReportUnforwarded(line("second", round * 10 + i).c_str());
            second.Flush();
        }
    }
    const std::string text = Log();
    // Had the first log gone on writing at its old offset, the gap before it would read back as
    // zero bytes.
    EXPECT_EQ(text.find('\0'), std::string::npos);
    std::vector<std::string> want;
    for (int i = 0; i < 100; i++) want.push_back(line("first", i));
    for (int i = 0; i < 50; i++) want.push_back(line("second", i));
    std::vector<std::string> got = Lines(text);
    // Sorting takes the interleaving out of the comparison; a lost, doubled or torn line still
    // makes the lists differ.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

TEST_F(LoggiaTest, AnUnwritableFolderIsSilent) {
    // A regular file stands where a parent folder is needed, so the folder cannot be created
    // whatever the permissions.
    WriteFile(UserFolder() + "/plainfile", "x");
    setenv("CORVEX_USER_FOLDER", (UserFolder() + "/plainfile/sub").c_str(), 1);
    SetupEngineFolders();
    RecordingLoggia log;
    EXPECT_FALSE(log.IsOpen());
    log.ReportLogged("a");
    log.ReportLogged("a");
    log.ReportError("b");
    log.Flush();
    // Without a file the status line still gets all three: "a" twice and the error.
    EXPECT_EQ(log.Shown().size(), 3u);
}

TEST_F(LoggiaTest, ALogWithoutItsFlushThreadStillCloses) {
    // Refusal covers just the constructor, because the helper thread below has to start.
    gRefuseThreads = true;
    auto* log = new Loggia;
    gRefuseThreads = false;
    EXPECT_TRUE(log->IsOpen());
    log->ReportUnforwarded("kept");
    // The destructor must not wait for a thread that never ran; a generous
    // guard turns a hang into a failure.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> closed = done->get_future();
    // Detached, as joining would hang along with a stuck destructor.
    std::thread([log, done] {
        delete log;
        done->set_value();
    }).detach();
    ASSERT_EQ(closed.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(Log(), "kept\n");
}

TEST_F(LoggiaTest, OpenLoggiaMakesTheProcessLog) {
    // OpenLoggia returns the address of the global pointer, not the log itself, so callers holding
    // it see a later replacement.
    Loggia** where = OpenLoggia();
    EXPECT_EQ(where, &loggia);
    ASSERT_NE(loggia, nullptr);
    loggia->ReportLogged("from the process log");
    OpenLoggia();  // a second start replaces the log
    EXPECT_EQ(Log(), "");
    loggia->ReportLogged("second");
    // Destroying the log finishes the file, and the pointer is cleared so that nothing later uses
    // the deleted object.
    delete loggia;
    loggia = nullptr;
    EXPECT_EQ(Log(), "second\n");
}

}  // namespace
