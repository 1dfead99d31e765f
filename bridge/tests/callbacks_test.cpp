// The engine's callbacks on the bridge's side: progress, stages and cancel
// through the dialog, error reports kept, and the solver's log classified,
// escaped into HTML lines, carriage-return lines overwriting, every line an
// applied edit that the solve's undo takes back.

#include <gtest/gtest.h>

#include "applib/flnt_project_manager.h"
#include "applib/tests/qt_gtest.h"
#include "bridge/callbacks.h"

namespace {

// Feeds the callbacks as the engine would and watches their effects on a new project for each
// test. The signal is counted next to the log, so a test can tell a line that changed nothing from
// one that was written.
class CallbacksTest : public ::testing::Test {
protected:
    void SetUp() override {
        QObject::connect(&callbacks, &Trivex::Callbacks::solverOutputChanged, [this] { emits++; });
    }
    QStringList log() const { return project.scene3D().solveLog().staticValue(); }
    void logLine(const std::string& line) { callbacks.callbacks().solveLogger(line); }

    // The project is declared first because the callbacks are built from it; members are destroyed
    // in reverse order, so it also outlives them.
    FLNT_ProjectManager project;
    Trivex::Callbacks callbacks{project};
    int emits = 0;
};

TEST_F(CallbacksTest, ProgressStagesCancelAndErrors) {
    const CorvexLib::Callbacks& c = callbacks.callbacks();
    // The engine reports percent and the dialog holds a fraction, so 50 becomes 0.5.
    c.progress(50.0f);
    EXPECT_DOUBLE_EQ(project.progressDialog().fraction(), 0.5);
    // The explicit length of 13 keeps the zero byte and the four characters after it in the
    // string; the shown message must stop at the zero.
    c.stageDescription(std::string("Blipping\0junk", 13));
    EXPECT_EQ(project.progressDialog().message(), "Running solve: Blipping");
    EXPECT_FALSE(c.cancel());
    project.progressDialog().requestCancel();
    EXPECT_TRUE(c.cancel());
    c.errorReporting(CorvexLib::ProjectFileError, "cannot save");
    c.errorReporting(CorvexLib::SolveFailed, "summary");
    ASSERT_EQ(callbacks.errors().size(), 2u);
    EXPECT_EQ(callbacks.errors()[1].code, CorvexLib::SolveFailed);
    EXPECT_EQ(callbacks.errors()[1].message, "summary");
    // Reported errors are kept in their own list and add nothing to the solve log.
    EXPECT_TRUE(log().isEmpty());
}

// A suppressed line must leave no trace at all: no log entry, no solve error, no command to undo
// and no signal.
TEST_F(CallbacksTest, SuppressedLineChangesNothing) {
    logLine("Consider setting start/end frames directly.");
    EXPECT_TRUE(log().isEmpty());
    EXPECT_TRUE(callbacks.solverErrors().empty());
    EXPECT_TRUE(callbacks.solveOutputCommands().empty());
    EXPECT_EQ(emits, 0);
}

TEST_F(CallbacksTest, WarningBecomesAnEscapedYellowLineAndASolveError) {
    const std::string line = "Warning: not a crisp solution, using safer algorithm <a&b>";
    logLine(line);
    // The solve error keeps the raw text, while the log entry has it escaped for HTML.
    ASSERT_EQ(callbacks.solverErrors().size(), 1u);
    const Trivex::SolveError e = callbacks.solverErrors().front();
    EXPECT_FALSE(e.isError);
    EXPECT_EQ(e.text, QString::fromStdString(line));
    EXPECT_EQ(e.details, QString::fromStdString(line));
    EXPECT_EQ(log(), QStringList{QStringLiteral("<p style=\"color:yellow;white-space:pre\">Warning: not a crisp "
                                                "solution, using safer algorithm &lt;a&amp;b&gt;</p>")});
    EXPECT_EQ(emits, 1);
    // The carriage return stays in front of the opening tag, so it is still the first character of
    // the entry after wrapping.
    EXPECT_EQ(Trivex::solveLogParagraph(QStringLiteral("\rbad"), true),
              QStringLiteral("\r<p style=\"color:red;white-space:pre\">bad</p>"));
}

TEST_F(CallbacksTest, CarriageReturnLinesOverwrite) {
    struct Case {
        std::vector<std::string> lines;
        QStringList log;
        int emits;
    };
    // A line starting with a carriage return replaces a last entry that has text: "plain" then
    // "\rnext" leaves just "next". After an empty entry it is appended instead, as in the last
    // case. A second empty line in a row is dropped, which is why two of them give one signal.
    const Case cases[] = {
        {{"\rone", "\rtwo"}, {QStringLiteral("\rtwo")}, 2},
        {{"plain", "\rnext"}, {QStringLiteral("next")}, 2},
        {{"", ""}, {QString()}, 1},
        {{"text", ""}, {QStringLiteral("text"), QString()}, 2},
        {{"a", "", "\rb"}, {QStringLiteral("a"), QString(), QStringLiteral("\rb")}, 3},
    };
    for (const Case& k : cases) {
        FLNT_ProjectManager p;
        Trivex::Callbacks cb(p);
        int emitted = 0;
        QObject::connect(&cb, &Trivex::Callbacks::solverOutputChanged, [&] { emitted++; });
        for (const std::string& l : k.lines) cb.callbacks().solveLogger(l);
        EXPECT_EQ(p.scene3D().solveLog().staticValue(), k.log) << k.lines.size();
        EXPECT_EQ(emitted, k.emits);
        // Commands and signals go together: a dropped line makes neither.
        EXPECT_EQ(int(cb.solveOutputCommands().size()), k.emits);
    }
}

TEST_F(CallbacksTest, LogEditsAreAppliedAndUndoable) {
    project.scene3D().solveLog().setStaticValue({QStringLiteral("earlier")});
    // Taken after the earlier entry is set, so undo has to bring back that entry and not an empty
    // log.
    const QString before = project.describe();
    logLine("first");
    logLine("second");
    EXPECT_EQ(log(), (QStringList{QStringLiteral("earlier"), QStringLiteral("first"), QStringLiteral("second")}));
    auto commands = boost::make_shared<Nubo::CompositeCommand>();
    // Merging moves the edits out of the callbacks, leaving their list empty, and makes them part
    // of one composite that a single undo takes back.
    commands->merge(callbacks.solveOutputCommands());
    EXPECT_TRUE(callbacks.solveOutputCommands().empty());
    project.commandManager().execute(commands);  // already applied: running it again changes nothing
    EXPECT_EQ(log().size(), 3);
    project.commandManager().undo();
    EXPECT_EQ(project.describe(), before);
}

// The log's edits go to the view of the project's current frame, or to the
// stored solve's view: each line must be added to what that view already holds.
TEST_F(CallbacksTest, LogLinesAccumulateInTheViewTheyAreWrittenTo) {
    struct Case {
        const char* name;
        bool stored;
    };
    // Both cases lead to view 1, once through the current frame and once through the stored
    // solve's view with the current frame left alone.
    for (const Case k : {Case{"current frame in view 1", false}, Case{"stored solve in view 1", true}}) {
        FLNT_ProjectManager p;
        KQ::Scene3DParameterSet& scene = p.scene3D();
        scene.solveLog().setStaticValue({QStringLiteral("earlier")});
        if (k.stored) {
            scene.useStoredInputs().setStaticValue(true);
            scene.storedView().setStaticValue(Prm::View(1));
        } else {
            p.setCurrentFrame(Prm::Context(Prm::Time::fromDouble(0), Prm::View(1), 3));
        }
        Trivex::Callbacks cb(p);
        for (const char* line : {"first", "second", "\rthird"}) cb.callbacks().solveLogger(line);
        // The third line overwrites the second and keeps the first, which works only if the edits
        // start from what view 1 holds. Starting from the default view's log would lose the lines
        // written before.
        EXPECT_EQ(scene.solveLog().staticValue(Prm::View(1)),
                  (QStringList{QStringLiteral("earlier"), QStringLiteral("first"), QStringLiteral("third")}))
            << k.name;
        // The default view keeps its single entry, so the edits did not spill over.
        EXPECT_EQ(scene.solveLog().staticValue(), QStringList{QStringLiteral("earlier")}) << k.name;
    }
}

}  // namespace
