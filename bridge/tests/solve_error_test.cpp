#include "bridge/solve_error.h"

#include <gtest/gtest.h>

#include <QTextDocument>

namespace {

using Trivex::SolveError;

SolveError err(const char* text) { return SolveError(true, text, text); }
SolveError warn(const char* text) { return SolveError(false, text, text); }

}  // namespace

TEST(SolveErrorSummary, ErrorsFirstUnderHeadingAdjacentRepeatsDropped) {
    const QString heading = "<p>Could not run solve. Reason:</p>";
    struct Case {
        const char* label;
        std::list<SolveError> errors;
        QString expected;
    };
    const Case cases[] = {
        {"empty", {}, ""},
        {"warnings only", {warn("W1"), warn("W2")}, "W1\n\nW2"},
        {"error after warning", {warn("W1"), err("E1")}, heading + "E1\n\nW1"},
        // Only the adjacent repeat goes; the later E1 stays and moves before W1.
        {"repeats", {err("E1"), err("E1"), warn("W1"), err("E1")}, heading + "E1\n\nE1\n\nW1"},
        // Equal texts are one entry whatever their kinds: the warning is dropped.
        {"same text other kind", {err("X"), warn("X"), warn("Y")}, heading + "X\n\nY"},
        {"warning first kept", {warn("X"), err("X")}, "X"},
    };
    for (const Case& c : cases) EXPECT_EQ(Trivex::solveErrorSummary(c.errors), c.expected) << c.label;
}

TEST(SolveErrorSummary, OrderByTextThenDetailsEqualityByTextOnly) {
    const SolveError a(true, "a", "z"), b(false, "b", "a"), a2(false, "a", "y");
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_TRUE(a2 < a);  // same text: details decide
    EXPECT_FALSE(a < a);
    EXPECT_TRUE(a == a2);
    EXPECT_FALSE(a == b);
    // Case-sensitive by UTF-16 code units: 'Z' (0x5A) sorts before 'a' (0x61).
    EXPECT_TRUE(SolveError(true, "Z", "") < SolveError(true, "a", ""));
    EXPECT_FALSE(SolveError(true, "a", "") == SolveError(true, "A", ""));
    const SolveError made(true, "text", "details");
    EXPECT_EQ(made.text, "text");
    EXPECT_EQ(made.details, "details");
    EXPECT_TRUE(made.isError);
}

// The heading makes the summary rich text: the texts under it are the
// engine's and the user's own (tracker, object and layer names, clip paths),
// and once carried "<b>" or "<img src=...>" into the markup. Read back as
// HTML, every text comes out as it was written; a summary without the
// heading stays plain text.
TEST(SolveErrorSummary, TextsUnderTheHeadingReadBackAsWritten) {
    const char* texts[] = {
        "Tracker <b>bold</b>: No usable trackers",
        "Object <img src=\"/etc/passwd\">: stopping",
        "frames 3 < 5 & 7 > 6",
        "Layer &lt;name&gt; and &amp;",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        QTextDocument shown;
        shown.setHtml(Trivex::solveErrorSummary({err(text), warn("W1")}));
        EXPECT_EQ(shown.toPlainText(), QStringLiteral("Could not run solve. Reason:\n") + text + " W1");
        EXPECT_EQ(Trivex::solveErrorSummary({warn(text)}), QString(text));
    }
}
