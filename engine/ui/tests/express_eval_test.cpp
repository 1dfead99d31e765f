// The numeric fields' expression evaluator: its grammar's cases, its errors,
// and a table of random expressions against Python's arithmetic.

#include "engine/ui/express_eval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

#include "testsupport/testsupport.h"

namespace express_test {

// The value at stands in for '@' in text, so a row without '@' can leave it at 0. Text, at and the
// wanted result stay together, so a new grammar case needs just one new row.
struct Case {
    const char* text;
    double at;
    double want;
};

TEST(EvalExpress, GrammarGivesTheValues) {
    // Powers group from the left: 2^3^2 is (2^3)^2 = 64, where grouping from the right would give
    // 2^9 = 512. A sign binds tighter than a power, so -2^2 is (-2)^2 = 4. An unmatched closing
    // bracket ends the expression and what follows is ignored.
    const Case cases[] = {
        {"1+2^2*3", 0, 13},     {"2^2*3", 0, 12},  {"2^3^2", 0, 64},     {"@*2", 5, 10},
        {"-@", 5, -5},          {"- 4", 0, -4},    {"(1+2)*3", 0, 9},    {"4)", 0, 4},
        {"4) and more", 0, 4},  {"2*-3", 0, -6},   {"2--3", 0, 5},       {"2^-1", 0, 0.5},
        {" \t7 - 2 - 1", 0, 4}, {"8/4/2", 0, 1},   {".5+5.", 0, 5.5},    {"1.5e2", 0, 150},
        {"2E-1*10", 0, 2},      {"@-1.5", 2, 0.5}, {"-2^2", 0, 4},       {"((3))", 0, 3},
        {"+@", 5, 5},           {"1e+1", 0, 10},   {"2*(3+4)^2", 0, 98},
    };
    for (const Case& c : cases) {
        // Neither 0 nor 1, so a success that leaves the flag unwritten fails below.
        int error = -1;
        EXPECT_DOUBLE_EQ(EvalExpress(c.text, c.at, &error), c.want) << c.text;
        EXPECT_EQ(error, 0) << c.text;
    }
    // The flag is optional.
    EXPECT_EQ(EvalExpress("6*7", 0), 42);
}

TEST(EvalExpress, ErrorsAnswerTheAtValue) {
    // A zero divisor, a power too large for a double (10^400) and one with no real result
    // ((-8)^0.5) are errors just like bad syntax. A sign must stand directly before a number or
    // '@': -(1) and --1 fail, while 2--3 is fine as a minus and a signed 3.
    const char* const bad[] = {
        "1/0", "1/(2-2)", "10^400", "0^-1", "(-8)^0.5", "",     "   ", "abc",  "1 2",
        "--1", "(1+2",    "-(1)",   ".",    "1e",       "1e+",  "2*",  "*2",   ")",
        "()",  "1+)",     "2^",     "@@",   "1x",       "0x10", "inf", "(2)3", "4+(",
    };
    for (const char* text : bad) {
        int error = 0;
        EXPECT_EQ(EvalExpress(text, 7.25, &error), 7.25) << "'" << text << "'";
        EXPECT_EQ(error, 1) << "'" << text << "'";
    }
    int error = 0;
    EXPECT_EQ(EvalExpress(nullptr, 3, &error), 3);
    EXPECT_EQ(error, 1);
    // Deep nesting is refused rather than recursed into without end.
    auto nested = [](int n) { return std::string(size_t(n), '(') + "2" + std::string(size_t(n), ')'); };
    // 1000 brackets are the deepest nesting accepted and 1001 already answer at.
    EXPECT_EQ(EvalExpress(nested(1000).c_str(), 3, &error), 2);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(EvalExpress(nested(1001).c_str(), 3, &error), 3);
    EXPECT_EQ(error, 1);
    EXPECT_EQ(EvalExpress(std::string(1000000, '(').c_str(), 3, &error), 3);
    EXPECT_EQ(error, 1);
}

TEST(EvalExpress, RandomExpressionsMatchPython) {
    const std::string script = corvex::test::ReadFile(CORVEX_TEST_DATA "/express_table.py");
    ASSERT_FALSE(script.empty());
    const double at = 2.5;
    // The last argument repeats at; change both together, or the two sides work with different
    // numbers.
    const std::string table = corvex::test::RunPython(script, {"115", "1000", "2.5"});
    std::istringstream lines(table);
    std::string line;
    int n = 0, errors = 0;
    while (std::getline(lines, line)) {
        // Only the first blank splits the line, so blanks inside the expression survive.
        const size_t blank = line.find(' ');
        ASSERT_NE(blank, std::string::npos) << line;
        const std::string want = line.substr(0, blank), text = line.substr(blank + 1);
        int error = -1;
        const double got = EvalExpress(text.c_str(), at, &error);
        if (want == "error") {
            errors++;
            EXPECT_EQ(error, 1) << text;
            EXPECT_EQ(got, at) << text;
        } else {
            EXPECT_EQ(error, 0) << text;
            // The tolerance scales with the wanted value: 100 allows a gap of 1e-13, 0 allows
            // none.
            const double w = std::strtod(want.c_str(), nullptr);
            // The same IEEE operations in the same order: equal but for pow's last bit.
            EXPECT_NEAR(got, w, std::abs(w) * 1e-15) << text;
        }
        n++;
    }
    // Without this an empty or cut-off table would pass, as the loop would simply check less.
    EXPECT_EQ(n, 1000);
    // The table holds both kinds.
    EXPECT_GT(errors, 20);
    EXPECT_LT(errors, 500);
}

}  // namespace express_test
