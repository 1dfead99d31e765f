#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "engine/platform/files.h"
#include "engine/platform/loggia.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene.h"
#include "testsupport/recording_log.h"
#include "testsupport/test_windows.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::ReadFile;
using corvex::test::RecordingLog;
using corvex::test::TempDir;
using corvex::test::WriteFile;

constexpr int kPrefDefaultExport = 11;

class BatchQueueTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        inbox = dir.file("in");
        SetFolder(0, inbox);
        SetPrefS(kPrefDefaultExport, "Filmbox");
        UndoSuspender quiet(app);
        app->SetShotName(0, "/footage/plate.0001.png");
        app->changeCount = 3;
    }
    void SetFolder(int i, const std::string& path) {
        UndoSuspender quiet(prefs);
        prefs->SetS(path.c_str(), kPrefFolders, i);
    }
    bool Exists(const std::string& path) {
        return GetFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    TempDir dir;
    std::string inbox;
};

TEST_F(BatchQueueTest, JobIsWrittenWholeAndReadsBack) {
    ASSERT_EQ(app->SubmitBatch(3), 1);
    std::string job = inbox + "/plate.0001.cxi";
    EXPECT_TRUE(Exists(job));
    EXPECT_FALSE(Exists(inbox + "/plate.0001.tmp"));
    EXPECT_EQ(app->changeCount, 0);  // the job holds the unsaved work now
    EXPECT_EQ(app->GetShotBatchMode(0), 3);
    RString type;
    app->GetExportFileType(type);
    EXPECT_STREQ(type, "Filmbox");
    EXPECT_EQ(app->UndoCount(), 1);
    RString step;
    app->UndoType(step, 0);
    EXPECT_STREQ(step, "Set batch processing mode");

    // The job is an ordinary scene file holding the marked shot.
    Scene back;
    ASSERT_EQ(back.Load(job.c_str()), 1) << load_error_message;
    EXPECT_EQ(back.GetI(kClassShot, 0, 81), 3);
    EXPECT_EQ(std::string(back.DumpText()), std::string(app->DumpText()));

    // A second submission meets the job: the question is declined (the
    // library build answers no box), so nothing changes.
    std::string bytes = ReadFile(job);
    app->changeCount = 2;
    EXPECT_EQ(app->SubmitBatch(1), 0);
    EXPECT_EQ(ReadFile(job), bytes);
    EXPECT_EQ(app->GetShotBatchMode(0), 3);
    EXPECT_EQ(app->changeCount, 2);
}

TEST_F(BatchQueueTest, ModesAndNamedScenes) {
    // Mode 2 needs no export file type; mode 1 marks the shot for render.
    app->fileName = dir.file("work/a.cxi").c_str();
    ASSERT_EQ(app->SubmitBatch(2), 1);
    EXPECT_TRUE(Exists(inbox + "/a.cxi"));
    RString type;
    app->GetExportFileType(type);
    EXPECT_STREQ(type, "");
    EXPECT_GT(app->changeCount, 0);  // a named scene is still changed: its file lacks the work
    DeleteFile((inbox + "/a.cxi").c_str());
    ASSERT_EQ(app->SubmitBatch(1), 1);
    EXPECT_EQ(app->GetShotBatchMode(0), 1);
    RString step;
    app->UndoType(step, 0);
    EXPECT_STREQ(step, "Mark ready for render");
}

TEST_F(BatchQueueTest, FailedWriteLeavesNoJobAndTheSceneChanged) {
    // A folder where the temporary file belongs makes the write fail.
    ASSERT_EQ(mkdir(inbox.c_str(), 0777), 0);
    ASSERT_EQ(mkdir((inbox + "/plate.0001.tmp").c_str(), 0777), 0);
    EXPECT_EQ(app->SubmitBatch(3), 0);
    EXPECT_FALSE(Exists(inbox + "/plate.0001.cxi"));
    EXPECT_GT(app->changeCount, 0);
}

// A submission whose job cannot be written marks nothing: the shot's batch
// mode, the export file type and the undo history stay as they were, and
// what the caller had pending stays pending, neither taken back nor packed
// into a step.
TEST_F(BatchQueueTest, FailedWriteMarksNothing) {
    ASSERT_EQ(mkdir(inbox.c_str(), 0777), 0);
    ASSERT_EQ(mkdir((inbox + "/plate.0001.tmp").c_str(), 0777), 0);
    for (int mode : {1, 3}) {
        SCOPED_TRACE(mode);
        app->SetSceneInfo("pending note");
        const int pending = app->PendingCount(), undos = app->UndoCount(), state = app->transState;
        const int before = app->GetShotBatchMode(0);
        EXPECT_EQ(app->SubmitBatch(mode), 0);
        EXPECT_EQ(app->GetShotBatchMode(0), before);
        RString text;
        app->GetExportFileType(text);
        EXPECT_STREQ(text, "");
        EXPECT_EQ(app->UndoCount(), undos);
        EXPECT_EQ(app->PendingCount(), pending);
        EXPECT_EQ(app->transState, state);
        app->GetSceneInfo(text);
        EXPECT_STREQ(text, "pending note");
    }
}

TEST_F(BatchQueueTest, AJobWithNothingToBeNamedAfterIsRefused) {
    // Neither the scene nor shot 0 has a file: the job's name would be empty
    // and its path the folder's own with ".cxi", beside the folder. A file
    // there is not the queue's, and a box answered OK must not replace it.
    {
        UndoSuspender quiet(app);
        app->SetShotName(0, "");
    }
    const std::string beside = inbox + ".cxi";
    WriteFile(beside, "the user's own scene");
    corvex::test::TestWindows windows;
    windows.boxAnswers = {1, 1};
    RecordingLog log;
    Loggia* before = loggia;
    loggia = &log;
    const int submitted = app->SubmitBatch(3);
    loggia = before;
    EXPECT_EQ(submitted, 0);
    EXPECT_TRUE(ReadFile(beside) == "the user's own scene");  // no dump of a whole scene
    EXPECT_TRUE(windows.boxTexts.empty());
    EXPECT_FALSE(Exists(inbox + "/.cxi"));
    EXPECT_FALSE(Exists(inbox + ".tmp"));
    EXPECT_EQ(app->GetShotBatchMode(0), 0);
    EXPECT_EQ(app->UndoCount(), 0);
    EXPECT_EQ(app->changeCount, 3);  // nothing holds the work
    EXPECT_TRUE(log.Shows("Batch job not written: neither the scene nor its first shot has a file name"));
}

TEST_F(BatchQueueTest, AJobWithNoInputFolderIsRefused) {
    // An empty input folder would put the job in the working folder, where
    // no batch run looks: refused before anything is marked.
    SetFolder(0, "");
    const std::filesystem::path was = std::filesystem::current_path();
    std::filesystem::current_path(dir.file(""));
    RecordingLog log;
    Loggia* before = loggia;
    loggia = &log;
    const int submitted = app->SubmitBatch(3);
    loggia = before;
    const bool written = Exists("plate.0001.cxi") || Exists("plate.0001.tmp");
    std::filesystem::current_path(was);
    EXPECT_EQ(submitted, 0);
    EXPECT_FALSE(written);
    EXPECT_EQ(app->GetShotBatchMode(0), 0);
    EXPECT_EQ(app->changeCount, 3);
    EXPECT_TRUE(log.Shows("Batch job plate.0001 not written: no batch input folder is set"));
}

TEST_F(BatchQueueTest, QueueFoldersAreMadeWhenMissing) {
    std::string second = dir.file("done");
    SetFolder(1, second);
    app->BatchQueue(1);
    EXPECT_TRUE(Exists(second));
    app->BatchQueue(0);
    EXPECT_TRUE(Exists(inbox));
}

}  // namespace
