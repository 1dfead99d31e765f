// The stand-alone application on a desktop whose locale writes decimal
// commas: the toolkit takes the desktop's locale at start, and the numbers
// the process writes and reads as text must still be C's.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "applib/gui_app.h"
#include "testsupport/child_check.h"
#include "testsupport/numeric_locale.h"

namespace {

std::string Category(int category) {
    const char* name = std::setlocale(category, nullptr);
    return name ? name : "";
}

void StandaloneUnderACommaDesktopChild(const std::string& locale) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("LC_ALL", locale.c_str(), 1);
    int argc = 1;
    static char name[] = "vantorui";
    static char* argv[] = {name, nullptr};
    std::pair<bool, GUIApplication*> made;
    {
        const corvex::test::LocalePathScope path;
        made = GuiAppCreator::createStandalone(argc, argv, false, nullptr);
    }
    CHILD_CHECK(made.first && made.second);
    // The toolkit did take the desktop's locale: the other categories keep it.
    CHILD_CHECK(Category(LC_CTYPE) == locale);
    CHILD_CHECK(Category(LC_MESSAGES) == locale);
    CHILD_CHECK(Category(LC_NUMERIC) == "C");
    char text[32];
    std::snprintf(text, sizeof text, "%g", 1.5);
    CHILD_CHECK(std::string(text) == "1.5");
    CHILD_CHECK(std::strtod("2.5", nullptr) == 2.5);
    GuiAppCreator::resetQApp();
    std::fprintf(stderr, "child done\n");
    std::exit(0);
}

TEST(GuiAppLocale, StandaloneApplicationOnACommaDesktopKeepsCNumbers) {
    std::string why;
    const std::string locale = corvex::test::CommaLocale(&why);
    if (locale.empty()) GTEST_SKIP() << "no comma-decimal locale: " << why;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(StandaloneUnderACommaDesktopChild(locale), ::testing::ExitedWithCode(0), "child done");
}

}  // namespace
