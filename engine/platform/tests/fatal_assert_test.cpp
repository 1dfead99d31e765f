#include "engine/platform/fatal_assert.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <string>
#include <thread>

#include "engine/platform/rstring.h"
#include "engine/platform/window.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/bare_scene.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::AddBareShot;
using corvex::test::MakeBareScene;
using corvex::test::ReadFile;
using corvex::test::TempDir;
using corvex::test::UserFolder;
using corvex::test::WriteFile;

int gDialogCalls = 0;
std::string gDialogText;
INT_PTR gAnswer = kAssertContinue;

INT_PTR FakeDialog(const char* message) {
    gDialogCalls++;
    gDialogText = message;
    return gAnswer;
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A main window owned by this thread, a scripted dialog and a current
// document with one shot; everything undone afterwards.
class FatalAssertTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPrefs(0);
        never_again = 0;
        gDialogCalls = 0;
        gDialogText.clear();
        gAnswer = kAssertContinue;
        old_ = SetFatalAssertDialog(FakeDialog);
        app = new CvxI(1);
        MakeBareScene(*app);
        AddBareShot(*app, "", 10);
        Scene::SetCurrent(app);
    }
    void TearDown() override {
        if (hMainWindow) DeleteMacWindowStruct(hMainWindow);
        hMainWindow = nullptr;
        SetFatalAssertDialog(old_);
        never_again = 0;
        delete app;
    }
    void OpenMainWindow() { hMainWindow = NewMacWindowStruct(); }

    CvxI* app = nullptr;
    TempDir dir;

private:
    FatalAssertDialog old_ = nullptr;
};

TEST_F(FatalAssertTest, LibraryBuildWithoutMainWindowContinues) {
    gAnswer = kAssertHalt;
    EXPECT_EQ(assert_imp("no window"), 0);
    EXPECT_EQ(gDialogCalls, 0);
}

TEST_F(FatalAssertTest, NeverAgainSkipsEverything) {
    OpenMainWindow();
    gAnswer = kAssertHalt;
    never_again = 1;
    EXPECT_EQ(assert_imp("ignored"), 0);
    EXPECT_EQ(gDialogCalls, 0);
}

TEST_F(FatalAssertTest, ContinueAndIgnoreAll) {
    OpenMainWindow();
    EXPECT_EQ(assert_imp("bad index"), 0);
    EXPECT_EQ(gDialogCalls, 1);
    EXPECT_EQ(gDialogText, "Sorry, imminent crash detected:\rbad index\r \rWrite crash file before halting?");
    EXPECT_EQ(never_again, 0);

    gAnswer = kAssertIgnoreAll;
    EXPECT_EQ(assert_imp("again"), 0);
    EXPECT_EQ(never_again, 1);
    gAnswer = kAssertHalt;
    EXPECT_EQ(assert_imp("and again"), 0);
    EXPECT_EQ(gDialogCalls, 2);
}

TEST_F(FatalAssertTest, LongTextsAreCut) {
    OpenMainWindow();
    std::string text(10000, 'x');
    EXPECT_EQ(assert_imp(text.c_str()), 0);
    EXPECT_EQ(gDialogText.size(), 4095u);
}

TEST_F(FatalAssertTest, OtherThreadsHandTheTextToTheMainWindow) {
    OpenMainWindow();
    gAnswer = kAssertHalt;
    int result = -1;
    std::thread t([&] { result = assert_imp("from a worker"); });
    t.join();
    // The library build has no channel between threads: the answer is 0.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(gDialogCalls, 0);
}

TEST_F(FatalAssertTest, SaveThenHaltWritesTheRecoverySceneFirst) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child writes into this test's folders
    app->fileName = dir.file("take.cxi").c_str();
    app->SetShotName(0, "/footage/take.0001.dpx");
    OpenMainWindow();
    gAnswer = kAssertSaveAndHalt;
    EXPECT_DEATH(assert_imp("dying"), "");

    std::string path = dir.file("take_recovered.cxi");
    ASSERT_TRUE(Exists(path));
    Scene back;
    ASSERT_EQ(back.Load(path.c_str()), 1);
    RString name;
    back.GetRS(name, kClassShot, 0, 0);
    EXPECT_STREQ(name, "/footage/take.0001.dpx");
    EXPECT_EQ(ReadFile(UserFolder() + "/last_crash_file.txt"), path + "\n");

    // An untitled scene without footage goes to the user folder.
    app->fileName = "";
    app->SetShotName(0, "");
    app->SetShotRate(0, 29.97);
    EXPECT_DEATH(assert_imp("dying again"), "");
    std::string crash = UserFolder() + "/crash.cxi";
    ASSERT_TRUE(Exists(crash));
    Scene crashed;
    ASSERT_EQ(crashed.Load(crash.c_str()), 1);
    EXPECT_DOUBLE_EQ(crashed.GetD(kClassShot, 0, 4), 29.97);
    EXPECT_EQ(ReadFile(UserFolder() + "/last_crash_file.txt"), crash + "\n");
}

TEST_F(FatalAssertTest, HaltWritesNothing) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child writes into this test's folders
    app->fileName = dir.file("take.cxi").c_str();
    OpenMainWindow();
    gAnswer = kAssertHalt;
    EXPECT_DEATH(assert_imp("dying"), "");
    EXPECT_FALSE(Exists(dir.file("take_recovered.cxi")));
    EXPECT_FALSE(Exists(UserFolder() + "/last_crash_file.txt"));
    // The dialog layer of the library build shows nothing (-1): halt as well.
    SetFatalAssertDialog(nullptr);
    EXPECT_DEATH(assert_imp("no dialog"), "");
}

TEST_F(FatalAssertTest, RecoveryPaths) {
    struct Case {
        std::string fileName, shotName, want;
    } cases[] = {
        {dir.file("take.cxi"), "", dir.file("take_recovered.cxi")},
        // Untitled: beside the first shot's images, only the last extension replaced.
        {"", dir.file("seq.0001.dpx"), dir.file("seq.0001_recovered.cxi")},
        // A folder that cannot take the file: the user folder.
        {dir.file("missing/take.cxi"), "", UserFolder() + "/crash.cxi"},
        {"", "", UserFolder() + "/crash.cxi"},
    };
    for (const Case& c : cases) {
        app->fileName = c.fileName.c_str();
        app->SetShotName(0, c.shotName.c_str());
        RString path;
        ASSERT_EQ(SaveRecoveryScene(app, path), 1) << c.want;
        EXPECT_EQ(std::string(path), c.want);
        EXPECT_TRUE(Exists(c.want));
        EXPECT_EQ(ReadFile(UserFolder() + "/last_crash_file.txt"), c.want + "\n");
    }
}

TEST_F(FatalAssertTest, OpenTransactionIsCancelledBeforeTheSave) {
    app->fileName = dir.file("take.cxi").c_str();
    app->Begin();
    app->SetShotName(0, "half-done edit");
    RString path;
    ASSERT_EQ(SaveRecoveryScene(app, path), 1);
    EXPECT_EQ(app->transState, 0);
    Scene back;
    ASSERT_EQ(back.Load(path), 1);
    RString name;
    back.GetRS(name, kClassShot, 0, 0);
    EXPECT_STREQ(name, "");

    ASSERT_EQ(app->MondoBegin(), 1);
    app->SetShotName(0, "whole-document edit");
    ASSERT_EQ(SaveRecoveryScene(app, path), 1);
    EXPECT_EQ(app->transState, 0);
    Scene again;
    ASSERT_EQ(again.Load(path), 1);
    again.GetRS(name, kClassShot, 0, 0);
    EXPECT_STREQ(name, "");
}

// The recovery save under a file-size limit of 16 bytes, as on a full disk:
// the limit and the signal's handling are put back after it.
int SaveRecoveryUnderASizeLimit(Scene* scene, RString& path) {
    rlimit before;
    if (getrlimit(RLIMIT_FSIZE, &before) != 0) return -1;
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 16;
    int saved = -1;
    if (setrlimit(RLIMIT_FSIZE, &small) == 0) saved = SaveRecoveryScene(scene, path);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    return saved;
}

// A save that fails (here a file-size limit, as a full disk does) must leave
// the recovery copy of an earlier crash as it was.
TEST_F(FatalAssertTest, AFailedRecoverySaveKeepsTheEarlierCopy) {
    app->fileName = dir.file("take.cxi").c_str();
    const std::string earlier = dir.file("take_recovered.cxi");
    WriteFile(earlier, "the recovery copy of an earlier crash");
    RString path;
    EXPECT_EQ(SaveRecoveryUnderASizeLimit(app, path), 0);
    EXPECT_EQ(ReadFile(earlier), "the recovery copy of an earlier crash");
}

// Without an earlier copy a failed save leaves no empty scene file behind,
// which would pass for a recovery copy that cannot be opened.
TEST_F(FatalAssertTest, AFailedRecoverySaveLeavesNoFileOfItsOwn) {
    app->fileName = dir.file("take.cxi").c_str();
    RString path;
    EXPECT_EQ(SaveRecoveryUnderASizeLimit(app, path), 0);
    EXPECT_FALSE(Exists(dir.file("take_recovered.cxi")));

    // Nor does it take away an earlier crash file of the user folder when the
    // scene's own folder could not take the copy.
    const std::string crash = UserFolder() + "/crash.cxi";
    WriteFile(crash, "an earlier crash");
    app->fileName = dir.file("missing/take.cxi").c_str();
    EXPECT_EQ(SaveRecoveryUnderASizeLimit(app, path), 0);
    EXPECT_EQ(ReadFile(crash), "an earlier crash");
}

}  // namespace
