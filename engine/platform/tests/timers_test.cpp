/*
 * Checks elapsed-time formatting, a stopwatch, a fixed-size store of recent samples and a scope
 * that times named steps and writes a text report. A run of the scope goes Start, then one
 * MarkEndOf per step, then Finish; each mark and the overall time collect samples whose median is
 * reported. The timing tests really sleep and check lower bounds, since a loaded machine can only
 * stretch a sleep. The report tests depend on the user folder taken from the environment, which
 * one test changes and puts back.
 */
#include "engine/platform/timers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "engine/platform/threads.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::ReadFile;

TEST(UTimer, MinSecFormats) {
    // Worked case: 3723.5 is 3600 + 2 * 60 + 3.5, hence 1:02:03.5. For 61.25 the seconds part is
    // 1.25, an exact tie in binary, and the expected 1.2 pins rounding to even.
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {
        {0.0, "0.0 sec"},
        {5.04, "5.0 sec"},
        {59.96, "60.0 sec"},  // m is still 0
        {61.25, "1:01.2 min:sec"},
        {600.0, "10:00.0 min:sec"},
        {3599.0, "59:59.0 min:sec"},
        {3723.5, "1:02:03.5 hr:min:sec"},
        {36000.0, "10:00:00.0 hr:min:sec"},
    };
    for (const Case& c : cases) {
        char buf[uTimer::kMinSecSize];
        EXPECT_STREQ(uTimer::FormatMinSec(c.seconds, buf), c.text) << c.seconds;
    }
    char buf[uTimer::kMinSecSize];
    // NaN compares false with every limit, so the branch it reaches depends on how the comparisons
    // are written. Only the unit is pinned, not the digits.
    EXPECT_NE(std::string(uTimer::FormatMinSec(NAN, buf)).find("min:sec"), std::string::npos);
}

TEST(UTimer, MeasuresAndAccumulates) {
    uTimer t;
    EXPECT_EQ(t.Count(), 0);
    EXPECT_EQ(t.Total(), 0.0);
    EXPECT_EQ(t.Average(), 0.0);
    EXPECT_GT(t.Read(), 0.0);  // never started: time since the counter's origin

    t.Start();
    Sleep(20);
    double first = t.Read();
    EXPECT_GE(first, 0.019);
    EXPECT_GE(t.Read(), first);  // monotonic
    t.Stop();
    Sleep(10);
    t.Stop();  // start unchanged: the second interval includes the first
    EXPECT_EQ(t.Count(), 2);
    // Both stops measure from the same Start: at least 20 ms, then at least 30 ms. Each bound
    // gives away 1 ms for clock granularity.
    EXPECT_GE(t.Total(), 0.019 + 0.029);
    EXPECT_DOUBLE_EQ(t.Average(), t.Total() / 2);

    double lap = t.ReadAndReset();
    // The stops did not move the start, so the lap spans both sleeps, 20 + 10 ms.
    EXPECT_GE(lap, 0.029);
    Sleep(15);
    EXPECT_GE(t.Read(), 0.014);

    RString text;
    const char* s = t.MinSec(text);
    // Compares addresses, not characters: the result must point into the string passed in.
    EXPECT_EQ(s, static_cast<const char*>(text));
    EXPECT_TRUE(text.HasSuffix(" sec"));
}

TEST(ScopeTrace, KeepsTheLatestFifteenAndGivesTheirMedian) {
    ScopeTrace empty("e");
    EXPECT_EQ(empty.Net(), 0.0);

    ScopeTrace four("four");
    // Added out of order on purpose. Sorted they are 1, 2, 3, 4, and index 4 / 2 = 2 holds 3.
    for (double v : {4.0, 1.0, 3.0, 2.0}) four.Add(v);
    EXPECT_EQ(four.Net(), 3.0);  // the upper middle of an even count

    ScopeTrace twenty("twenty");
    for (int i = 1; i <= 20; i++) twenty.Add(i);
    EXPECT_EQ(twenty.Stored(), 15);
    EXPECT_EQ(twenty.Net(), 13.0);  // median of 6..20

    // Many wraps of the ring still keep exactly the latest fifteen: 86..100.
    ScopeTrace many("many");
    for (int i = 1; i <= 100; i++) many.Add(i % 2 ? 1000.0 + i : i);
    // latest fifteen: odd ones 1087..1099 (7), even ones 86..100 (8); median index 7 is the largest even,
    // 100.
    EXPECT_EQ(many.Net(), 100.0);
}

TEST(OScope, DurationFormats) {
    struct Case {
        double v;
        const char* text;
    } cases[] = {
        {2.5, "2.5 sec"},     {0.0025, "2.5 msec"}, {2.5e-6, "2.5 usec"},
        {2.5e-9, "2.5 nsec"}, {123.456, "123 sec"}, {0.0, "0 nsec"},
    };
    for (const Case& c : cases) {
        char buf[64];
        OScope::FormatDuration(c.v, buf, sizeof buf);
        EXPECT_STREQ(buf, c.text) << c.v;
    }
}

TEST(OScope, MarksFollowTheRunOrder) {
    OScope scope("order");
    // A mark is found by its place in the run as well as its name. The second "load" therefore
    // gets its own entry, and five runs leave 5 samples in each of three marks, not 10 in a shared
    // one.
    for (int run = 0; run < 5; run++) {
        scope.Start();
        scope.MarkEndOf("load");
        scope.MarkEndOf("solve");
        scope.MarkEndOf("load");  // a second mark of the same name in one run
    }
    ASSERT_EQ(scope.MarkCount(), 3);
    EXPECT_EQ(scope.Mark(0).Name(), "load");
    EXPECT_EQ(scope.Mark(1).Name(), "solve");
    EXPECT_EQ(scope.Mark(2).Name(), "load");
    for (int i = 0; i < 3; i++) EXPECT_EQ(scope.Mark(i).Stored(), 5);
    scope.Clear();
    EXPECT_EQ(scope.MarkCount(), 0);
}

TEST(OScope, FinishWritesTheReportIntoTheUserFolder) {
    // The process id keeps test processes running side by side from sharing a report file.
    const std::string name = "unit_report_" + std::to_string(::getpid());
    OScope scope(name.c_str());
    for (int run = 0; run < 3; run++) {
        scope.Start();
        Sleep(3);
        scope.MarkEndOf("step one");
        scope.MarkEndOf("step two");
        scope.Finish();
    }
    const std::string path = corvex::test::UserFolder() + "/scope_" + name + ".txt";
    EXPECT_EQ(std::string(scope.ReportPath()), path);
    std::string text = ReadFile(path);
    ASSERT_FALSE(text.empty());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("Scope trace: " + name + "\n", 0), 0u);
    EXPECT_NE(text.find("\nstep one\t"), std::string::npos);
    EXPECT_NE(text.find("\nstep two\t"), std::string::npos);
    EXPECT_NE(text.find("\n*END*\t"), std::string::npos);
    EXPECT_NE(text.find("\nOverall\t"), std::string::npos);
    // After three Finish calls a single occurrence also shows that the report is replaced, not
    // appended to.
    EXPECT_EQ(text.find("step one"), text.rfind("step one"));  // one line per mark
    EXPECT_EQ(scope.Overall().Stored(), 3);
    EXPECT_GE(scope.Overall().Net(), 0.0029);
    // Nothing at the old fixed name in the shared temporary folder.
    struct stat st;
    EXPECT_NE(stat(("/tmp/scope_" + name + ".txt").c_str(), &st), 0);
}

TEST(OScope, DisabledScopeRecordsAndWritesNothing) {
    OScope scope("disabled_scope");
    scope.SetEnable(0);
    scope.Start();
    scope.MarkEndOf("x");
    scope.Finish();
    EXPECT_EQ(scope.MarkCount(), 0);
    EXPECT_TRUE(ReadFile(std::string(scope.ReportPath())).empty());
}

TEST(OScope, NameCannotLeaveTheUserFolder) {
    OScope scope("../../escape/attempt");
    scope.Start();
    scope.Finish();
    // Each slash becomes an underscore and the dots stay. The name is then one path component, in
    // which ".." cannot climb.
    const std::string expected = corvex::test::UserFolder() + "/scope_.._.._escape_attempt.txt";
    EXPECT_EQ(std::string(scope.ReportPath()), expected);
    EXPECT_FALSE(ReadFile(expected).empty());
}

TEST(OScope, FallsBackToTheHomeDotFolder) {
    corvex::test::TempDir home;
    std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    std::string oldUser = std::getenv("CORVEX_USER_FOLDER");
    unsetenv("CORVEX_USER_FOLDER");
    setenv("HOME", home.path().c_str(), 1);
    OScope scope("home_scope");
    scope.Start();
    scope.Finish();
    // Copied out while the overrides still hold. The variables are restored before the checks, so
    // later tests get the old environment whatever the outcome.
    std::string path = std::string(scope.ReportPath());
    setenv("CORVEX_USER_FOLDER", oldUser.c_str(), 1);
    if (oldHome.empty())
        unsetenv("HOME");
    else
        setenv("HOME", oldHome.c_str(), 1);
    EXPECT_EQ(path, home.path() + "/.Corvex/scope_home_scope.txt");
    EXPECT_FALSE(ReadFile(home.path() + "/.Corvex/scope_home_scope.txt").empty());
}

}  // namespace
