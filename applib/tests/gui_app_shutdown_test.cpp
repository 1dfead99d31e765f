// The stand-alone application's save at a forced shutdown: a save that cannot
// finish (a full disk, here a file-size limit) must leave the last autosave.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "applib/flnt_project_manager.h"
#include "applib/gui_app.h"
#include "testsupport/child_check.h"

namespace {

// Runs the application in a child process, makes the disk seem full with a file-size limit, and
// checks that a forced shutdown leaves the earlier autosave byte for byte. A file that cannot be
// opened reads as empty here, so a lost autosave fails the comparison just as a changed one does.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void ShutdownOnAFullDiskChild(const QString& folder) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    // Qt needs argv to stay valid as long as the application object lives.
    static char name[] = "vantorui";
    static char* argv[] = {name, nullptr};
    const auto made = GuiAppCreator::createStandalone(argc, argv, true, nullptr);
    CHILD_CHECK(made.second && made.second->mainWindow());
    const QString project = folder + QStringLiteral("/shot.proj");
    const QString autosave = project + QStringLiteral(".autosave");
    const QByteArray before("the last autosave");
    {
        QFile f(autosave);
        CHILD_CHECK(f.open(QIODevice::WriteOnly) && f.write(before) == before.size());
    }
    made.second->startupManager()->configure(project, QString());
    made.second->setProjectManager(std::make_shared<FLNT_ProjectManager>());
    // The project must be larger than the 8-byte limit set below, or the save would succeed and
    // prove nothing.
    CHILD_CHECK(made.second->projectManager()->toByteArray(false).size() > 8);

    // By default SIGXFSZ ends the process; when it is ignored, the write fails with an error the
    // save can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit before_limit{};
    CHILD_CHECK(getrlimit(RLIMIT_FSIZE, &before_limit) == 0);
    // Only the soft limit drops; keeping the hard one lets the process raise it again afterwards.
    const rlimit small{8, before_limit.rlim_max};
    CHILD_CHECK(setrlimit(RLIMIT_FSIZE, &small) == 0);
    made.second->mainWindow()->autoSaveAndForceShutdown();
    // The limit covers the test's own messages too.
    CHILD_CHECK(setrlimit(RLIMIT_FSIZE, &before_limit) == 0);
    CHILD_CHECK(ReadAll(autosave) == before);
    // Nothing half written is left beside it.
    CHILD_CHECK(QDir(folder).entryList(QDir::Files | QDir::Hidden) ==
                QStringList{QStringLiteral("shot.proj.autosave")});
    std::fprintf(stderr, "child done\n");
    // Leaves at once, without running static destructors or exit handlers; stderr is unbuffered,
    // so the message is already out.
    std::_Exit(0);
}

TEST(GuiAppShutdown, AnAutosaveThatCannotBeWrittenKeepsTheLastOne) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // This style starts the test binary afresh for the child instead of carrying on from a fork of
    // a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ShutdownOnAFullDiskChild(folder.path()), ::testing::ExitedWithCode(0), "child done");
}

}  // namespace
