// The note bindings driven by scripts and checked against the note accessors.

#include "engine/bindings/note_bindings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/bindings/tests/script_scene_test.h"

namespace note_bindings_test {
namespace {

using namespace corvex;

// Each test runs scripts over the fixture's scene, reads the script's variables back with Num or
// Str, and checks them alongside the app's note accessors. Scripts count notes from 1 and the
// accessors from 0, so Note[1] is index 0.
class NoteBindingTest : public test::ScriptSceneTest {};

TEST_F(NoteBindingTest, NewNotesNamesAndTable) {
    RunClean(
        "A = new Note\nB = new Note\nn = #Note\nnm = B.nm\nt = A.text\nB.text = \"hello\"\n"
        "B.number = 40\nnm2 = B.nm\nC = Note[\"Note40\"]\nct = C.text\nnone = Note[\"Note99\"]\n");
    EXPECT_EQ(Num("n"), 2);
    EXPECT_EQ(app->NNotes(), 2);
    RString name;
    app->GetNoteName(1, name);
    EXPECT_EQ(Str("nm2"), "Note40");
    EXPECT_EQ(std::string(name), "Note40");
    EXPECT_EQ(Str("t"), "Double-click to enter text");
    EXPECT_EQ(Str("ct"), "hello");
    EXPECT_EQ(Str("none"), "<none>");
    // The name follows the number and cannot be assigned.
    const test::ScriptRun r = Run("Note[1].nm = \"mine\" after = 1");
    EXPECT_EQ(r.errorCount, 1);
    app->GetNoteName(0, name);
    EXPECT_NE(std::string(name), "mine");
    const test::ScriptRun key = Run("q = Note[3] after = 1");
    ASSERT_EQ(key.messages.size(), 1u);
    EXPECT_EQ(key.messages[0], "Run-time error, line 1, object index out of range\n");
}

TEST_F(NoteBindingTest, ColourChannelsKeepTheOtherBytes) {
    const int n = app->NewNote();
    // Red is the low byte, then green, then blue. Values outside 0 to 1 are clamped and the rest
    // scaled to 255: green 0.5 gives 127.5, stored as 0x80.
    struct Case {
        const char* channel;
        double value;
        int before, after;
    } cases[] = {
        {"green", 1.5, 0x102030, 0x10ff30}, {"red", -0.2, 0x102030, 0x102000},
        {"blue", 0, 0x102030, 0x002030},    {"green", 0.5, 0x000000, 0x008000},
        {"red", 1, 0x7f000000, 0x7f0000ff},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        app->SetNoteColor(n, c.before);
        char script[96];
        std::snprintf(script, sizeof script, "N = Note[1]\nN.%s = %.17g\nr = N.%s\n", c.channel, c.value,
                      c.channel);
        RunClean(script);
        EXPECT_EQ(app->GetNoteColor(n), c.after);
        const int ch = c.channel[0] == 'r' ? 0 : c.channel[0] == 'g' ? 1 : 2;
        EXPECT_DOUBLE_EQ(Num("r"), ((c.after >> (8 * ch)) & 0xff) / 255.0);
    }
}

TEST_F(NoteBindingTest, DeleteMarksOnlyThatNote) {
    app->NewNote();
    app->NewNote();
    app->NewNote();
    RunClean("delete Note[2]\na = Note[1].willDelete\nb = Note[2].willDelete\nc = Note[3].willDelete\n");
    EXPECT_EQ(Num("a"), 0);
    EXPECT_EQ(Num("b"), 1);
    EXPECT_EQ(Num("c"), 0);
    // The mark is readable while the script runs, when all three notes still answer to their
    // indices; by the time RunClean returns, the marked one is gone.
    EXPECT_EQ(app->NNotes(), 2);
}

}  // namespace
}  // namespace note_bindings_test
