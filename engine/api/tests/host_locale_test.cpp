// A host whose locale writes decimal commas (a toolkit sets the desktop's at
// start): the engine's start-up still reads its stored files' C numbers, its
// pool works in C numbers, and the host's thread gets its own locale back.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/api/corvexlib_instance.h"
#include "engine/platform/files.h"
#include "engine/platform/parallel_server.h"
#include "engine/ui/safe_areas.h"
#include "testsupport/child_check.h"
#include "testsupport/numeric_locale.h"
#include "testsupport/testsupport.h"

namespace {

// The %g conversion takes its decimal separator from the locale in force on the calling thread, so
// 0.5 comes out as "0.5" or "0,5" and shows which one that is.
std::string Formatted(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// Each index writes only its own slot, so threads given separate ranges need no lock; the indices
// must stay below 64.
struct FormatTask : ParallelTask {
    std::string seen[64];
    void Run(int first, int count, int) override {
        for (int i = first; i < first + count; i++) seen[i] = Formatted(0.5);
    }
};

void StartUpUnderACommaLocaleChild() {
    const char* user = std::getenv("CORVEX_USER_FOLDER");
    CHILD_CHECK(user && *user);
    // Written before init(), whose start-up has to find it.
    corvex::test::WriteFile(std::string(user) + "/safe14.ini",
                            "2.5 5 97.5 95 Title\n10 12.5 90 87.5 Action\n");
    corvex::test::CommaNumericScope host;
    CHILD_CHECK(host.ok());
    // Proves the comma is in force; without it the later checks could pass under a plain C locale.
    CHILD_CHECK(Formatted(0.5) == "0,5");

    CHILD_CHECK(CorvexLib::init());
    CHILD_CHECK(safeArea.Count() == 2);
    CHILD_CHECK(safeArea[0]->x1 == 2.5 && safeArea[0]->y1 == 5 && safeArea[0]->x2 == 97.5 &&
                safeArea[0]->y2 == 95);
    // The blank after the fourth number stays in the name.
    CHILD_CHECK(std::string(safeArea[0]->name) == " Title");
    CHILD_CHECK(safeArea[1]->y1 == 12.5 && safeArea[1]->y2 == 87.5);
    CHILD_CHECK(std::string(safeArea[1]->name) == " Action");

    CHILD_CHECK(task_server && task_server->Threads() > 1);
    FormatTask task;
    task_server->Run(&task, 0, 64, 1);
    for (const std::string& s : task.seen) CHILD_CHECK(s == "0.5");

    CHILD_CHECK(Formatted(0.5) == "0,5");
    std::fprintf(stderr, "child done\n");
    // Exit code 0 and the line on stderr are both what the parent's EXPECT_EXIT matches.
    std::exit(0);
}

TEST(HostLocale, StartUpUnderACommaLocaleReadsCNumbersAndGivesTheLocaleBack) {
    std::string why;
    if (corvex::test::CommaLocale(&why).empty()) GTEST_SKIP() << "no comma-decimal locale: " << why;
    // This style runs the test binary afresh for the child instead of only forking, so start-up
    // there begins in a new process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(StartUpUnderACommaLocaleChild(), ::testing::ExitedWithCode(0), "child done");
}

}  // namespace
