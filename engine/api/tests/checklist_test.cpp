/*
 * Pins the checklist that maps crank messages to an action and an optional replacement text. A
 * hand-kept copy of its 64 rows is the reference: one test compares the library's list with it
 * field by field, and others send lines through actionForCrankMessage and compare the result with
 * the row ChecklistWinner picks from the copy, or with literal expectations. Row order matters
 * throughout, because patterns overlap and the first match decides. The last test runs in a child
 * process, so that its threads race on the first use of the list.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/corvexlib_checklist.h"

namespace {

using CorvexLib::CrankMessageAction;

// One expected row, held as plain literals so that the expectation stays independent of the
// library's own types.
struct ChecklistRow {
    // Counts from 1, so row n sits at index n - 1. It labels failures and names the expected
    // winner in the overlap checks.
    int number;
    // Searched for anywhere in a line, case-sensitively. Spaces at either end count: rows 21 to 23
    // end in one and row 58 starts with four.
    const char* pattern;
    // The action enumerator as an int. Read together with the cases further down, 1 is Suppress
    // (row 4), 2 is Warning (row 10) and 3 is Error (row 6).
    int action;
    // Empty means the line is shown as it came; otherwise this text stands in for the whole line,
    // not just for the matched part.
    const char* replacement;
};

// The checklist as its users know it, row for row.
const ChecklistRow kChecklistRows[] = {
    {1, "Little perspective in shot but proceeding anyway. See FAQs", 1, ""},
    {2, "Consider setting start/end frames directly.", 1, ""},
    {3, "Can't locate satisfactory initial frames", 1, ""},
    {4, "No trackers, please fix or set its solving mode to Disabled", 1, ""},
    {5, "Reached the maximum iteration count, stopping for artist intervention.", 3, ""},
    {6,
     "Solution has deteriorated, impossible to continue",
     3,
     "Solution has deteriorated, impossible to continue.\nCheck for moving trackers, choose better Begin/End "
     "frames."},
    {7, "Marginal solution requires an algorithm that can't handle this problem size", 3, ""},
    {8, "Not a crisp solution, stopping the solve for examination and repair.", 3, ""},
    {9, "Warning: not a crisp solution, advancing to next step and hoping for the best.", 2, ""},
    {10, "Warning: not a crisp solution, using safer algorithm", 2, ""},
    {11, "Infinity/NaN encountered(Y), stopping", 3, ""},
    {12, "Infinity/NaN encountered(X), stopping", 3, ""},
    {13, "Marginal solution requires an algorithm that can't handle this problem size", 2, ""},
    {14, "Some active frames no longer have any trackers, abort.", 3, ""},
    {15, "Use 'Unsolve frames' on Advanced Solver Settings to fix this.", 1, ""},
    {16, "stopping solve for artist intervention.", 3, ""},
    {17, "*** No usable trackers, please fix or set its solving mode to Disabled", 3, ""},
    {18, "*** There's a loop in the Indirectly objects, must stop.", 3, ""},
    {19,
     "*** Some moving objects are being refined, though their cameras are being solved from scratch. That's "
     "typically an error.",
     1,
     ""},
    {20, "Set the angle factor solving mode to known, it is unused for this lens type.", 2, ""},
    {21, "Please set up a position (origin) constraint. ", 1, ""},
    {22, "Please set up an orientation constraint. ", 1, ""},
    {23, "Please set up a size (scale) constraint. ", 1, ""},
    {24, "No seed trackers? Can't seed.", 2, ""},
    {25, "fisheye lenses must have a KNOWN lens field of view, ie the largest field of view desired.", 2, ""},
    {26, "Can't have cubic distortion with negative, or possibly negative, eccentricity!", 2, ""},
    {27, "Don't calculate cubic, and clear its value.", 2, ""},
    {28, "*** some, but not all, of the translation axes are constrained, error likely.", 2, ""},
    {29, "*** some, but not all, of the rotation axes are constrained, error likely.", 2, ""},
    {30, "for seed points mode, need 4+ very consistent or 6+ OK seed points.", 2, ""},
    {31, "*** Need a valid path with non-zero length for seed-path mode.", 2, ""},
    {32, "*** All tracker target links on an object must all go to only one other object.", 2, ""},
    {33,
     "*** Tracker target links on one object must go to an object that does not itself link to yet a third "
     "object.",
     2,
     ""},
    {34, "both cameras must be in stereo mode, or none", 2, ""},
    {35, "both cameras must be in INDIVIDUAL mode, or none", 2, ""},
    {36, "both cameras should be in refine mode, problems likely", 2, ""},
    {37, "both cameras should be in refine tripod mode, problems likely", 2, ""},
    {38, "Add FAR trackers for all-far stereo tripod mode (none present)", 2, ""},
    {39, "Change all trackers to FAR for all-far stereo tripod mode", 2, ""},
    {40, "camera should be in a tripod or tripod-refine mode", 2, ""},
    {41, "dominant camera/object should NOT be in Indirect mode", 2, ""},
    {42, "remove the crosslinks on dominant-camera trackers", 2, ""},
    {43, "should you change the dominance setting?", 2, ""},
    {44, "secondary camera/object should be in an Indirect mode", 2, ""},
    {45, "must add crosslinks to trackers on the dominant camera!", 2, ""},
    {46, "Can't locate satisfactory initial frames", 2, ""},
    {47, "Aborted estimation", 2, ""},
    {48, "Aspect ratios must match", 2, ""},
    {49, "No trackers, please fix or set its solving mode to Disabled", 2, ""},
    {50, "both lenses must be either fixed or zooming.", 2, ""},
    {51, "Please set up position (origin) constraints.", 1, ""},
    {52, "Please set up orientation constraints.", 1, ""},
    {53, "Please set up a size (scale) constraint.", 1, ""},
    {54, "Can't locate satisfactory initial configuration", 3, ""},
    {55, "Are there enough trackers?", 3, ""},
    {56, "Strongly recommend you use Known lens mode!!!", 2, ""},
    {57,
     "Roll angle now locked to zero to prevent roll glitches",
     2,
     "Roll angle now locked to zero to prevent roll glitches (insufficient trackers)"},
    {58, "    To eliminate the need for this, add additional trackers.", 1, ""},
    {59, "Recommend you set Tripod Fuzz to zero.", 2, ""},
    {60, "Recommend you lock the roll angle, due to insufficient trackers.", 2, ""},
    {61,
     "Recommend you enable constraints (with a valid roll constraint), due to insufficient trackers.", 2, ""},
    {62, "No valid trackers? Can't solve.", 3, ""},
    {63, "Can't locate satisfactory starting frames", 3, ""},
    {64, "No trackers, please fix or set its solving mode to Disabled", 3, ""},
};

// The row that decides line: the first whose pattern occurs in it.
const ChecklistRow* ChecklistWinner(const std::string& line) {
    for (const ChecklistRow& r : kChecklistRows)
        if (line.find(r.pattern) != std::string::npos) return &r;
    // Callers that pass a row's own pattern may dereference the result unchecked, since that row
    // at least matches.
    return nullptr;
}

TEST(Checklist, HoldsTheSixtyFourRowsInOrder) {
    std::vector<CorvexLib::ChecklistElement> rows(1);  // appended after what is there
    CorvexLib::populateChecklist(rows);
    // One element was there before the call, so 1 + 64. A list that was cleared first would give
    // 64, and the assert stops the test before the loop indexes past the end.
    ASSERT_EQ(rows.size(), 65u);
    for (size_t i = 0; i < 64; i++) {
        SCOPED_TRACE(kChecklistRows[i].number);
        EXPECT_EQ(rows[i + 1].pattern, kChecklistRows[i].pattern);
        EXPECT_EQ(int(rows[i + 1].action), kChecklistRows[i].action);
        EXPECT_EQ(rows[i + 1].replacement, kChecklistRows[i].replacement);
    }
}

TEST(Checklist, EveryRowInALongerLineMapsToItsFirstMatch) {
    int shadowed = 0;
    for (const ChecklistRow& r : kChecklistRows) {
        SCOPED_TRACE(r.number);
        // Text on both sides proves that a pattern need not start or fill the line. The leading
        // carriage return exercises finalMessage, and the space before "[end]" supplies the
        // trailing space that row 23's pattern needs to match row 53's line.
        const std::string line = std::string("\r  frame 12: ") + r.pattern + " [end]";
        const ChecklistRow* win = ChecklistWinner(line);
        ASSERT_NE(win, nullptr);
        // Compares addresses, not texts, because repeated rows have equal patterns.
        if (win != &r) shadowed++;
        const CrankMessageAction a = CorvexLib::actionForCrankMessage(line);
        EXPECT_EQ(int(a.action), win->action);
        // A replacement drops the surroundings too: for row 57 neither "frame 12:" nor "[end]"
        // survives in the message.
        const std::string shown = *win->replacement ? std::string(win->replacement) : line;
        EXPECT_EQ(a.message, shown);
        // The message of a replaced line has no carriage return, so finalMessage puts back the one
        // the original line began with. An unreplaced line still carries its own and must not gain
        // another.
        EXPECT_EQ(a.finalMessage(line), *win->replacement ? "\r" + shown : line);
    }
    // Rows 13, 46, 49 and 64 repeat an earlier pattern; 53 lies inside 23's
    // once the line goes on after it.
    EXPECT_EQ(shadowed, 5);
    // Index 63 is row 64. Its action is 3 but row 4 wins with 1, so moving either row would change
    // what happens to this message.
    EXPECT_EQ(ChecklistWinner(kChecklistRows[63].pattern)->number, 4);
    EXPECT_EQ(ChecklistWinner(kChecklistRows[48].pattern)->number, 4);
    EXPECT_EQ(ChecklistWinner(kChecklistRows[45].pattern)->number, 3);
    // Row 13 asks for 2, yet row 7 comes first and gives 3.
    EXPECT_EQ(ChecklistWinner(kChecklistRows[12].pattern)->number, 7);
}

TEST(Checklist, ActionsAndFinalMessages) {
    const std::string deteriorated =
        "Solution has deteriorated, impossible to continue.\nCheck for moving trackers, choose better "
        "Begin/End frames.";
    const std::string roll = "Roll angle now locked to zero to prevent roll glitches (insufficient trackers)";
    const struct {
        std::string line;
        CrankMessageAction::Action action;
        // What finalMessage returns when it is given the same line.
        std::string shown;
    } cases[] = {
        {"Pass 3: Warning: not a crisp solution, using safer algorithm (retry)", CrankMessageAction::Warning,
         "Pass 3: Warning: not a crisp solution, using safer algorithm (retry)"},
        {"No trackers, please fix or set its solving mode to Disabled", CrankMessageAction::Suppress,
         "No trackers, please fix or set its solving mode to Disabled"},
        {"*** No usable trackers, please fix or set its solving mode to Disabled", CrankMessageAction::Error,
         "*** No usable trackers, please fix or set its solving mode to Disabled"},
        {"Roll angle now locked to zero to prevent roll glitches", CrankMessageAction::Warning, roll},
        {"\rRoll angle now locked to zero to prevent roll glitches",
         CrankMessageAction::Warning, "\r" + roll},
        {"\rSolution has deteriorated, impossible to continue",
         CrankMessageAction::Error, "\r" + deteriorated},
        {"Solution has deteriorated, impossible to continue", CrankMessageAction::Error, deteriorated},
        {"\rAborted estimation", CrankMessageAction::Warning, "\rAborted estimation"},
        {"", CrankMessageAction::Unlisted, ""},
        {"\rFrame 10 of 200", CrankMessageAction::Unlisted, "\rFrame 10 of 200"},
        {"warning: not a crisp solution, using safer algorithm", CrankMessageAction::Unlisted,
         "warning: not a crisp solution, using safer algorithm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const CrankMessageAction a = CorvexLib::actionForCrankMessage(c.line);
        EXPECT_EQ(a.action, c.action);
        // An unlisted line leaves message empty, yet finalMessage below still returns the original
        // text. The lower-case "warning:" case lands here because matching respects case.
        if (c.action == CrankMessageAction::Unlisted) {
            EXPECT_EQ(a.message, "");
        }
        EXPECT_EQ(a.finalMessage(c.line), c.shown);
    }
    // A replacement that already starts with a carriage return gets no second one.
    const CrankMessageAction own(CrankMessageAction::Warning, "\rreplaced");
    EXPECT_EQ(own.finalMessage("\roriginal"), "\rreplaced");
}

// Threads making the process's first calls at once all see the whole list.
void FirstCallsFromManyThreadsChild() {
    // go holds the threads back until all are started; wrong collects mismatches, so no test
    // assertion runs off the main thread.
    std::atomic<int> go{0}, wrong{0};
    std::vector<std::thread> threads;
    // t is captured by value because the loop goes on changing it while the threads run.
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&, t] {
            while (!go.load()) {
            }
            // Steps of 9 give indexes 0, 9, 18 and so on to 63, spreading the lookups from row 1
            // to row 64. A thread that saw a half-built list would miss a late row such as 55.
            const ChecklistRow& r = kChecklistRows[(t * 9) % 64];
            const CrankMessageAction a = CorvexLib::actionForCrankMessage(r.pattern);
            // The winner's action is expected, not r's own: rows 46 and 64 are decided by rows 3
            // and 4.
            if (int(a.action) != ChecklistWinner(r.pattern)->action) wrong++;
        });
    go = 1;
    // Joining first makes the count below final.
    for (auto& th : threads) th.join();
    // Goes to stderr because that is the stream EXPECT_EXIT matches its pattern against.
    std::fprintf(stderr, "wrong %d\n", wrong.load());
    std::exit(wrong.load() == 0 ? 0 : 1);
}

TEST(Checklist, FirstCallsFromManyThreads) {
    // This style runs the test binary afresh for the child, so calls made by earlier tests cannot
    // have set the list up already, as they could in a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(FirstCallsFromManyThreadsChild(), ::testing::ExitedWithCode(0), "wrong 0");
}

}  // namespace
