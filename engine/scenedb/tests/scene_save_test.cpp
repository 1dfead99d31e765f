// The scene writer: block-parallel gzip that any gzip reader takes, the same
// bytes on any pool, and a file that is replaced whole or not at all.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/platform/parallel_server.h"
#include "engine/scenedb/gzip_blocks.h"
#include "engine/scenedb/scene.h"
#include "testsupport/store_fixtures.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::Gunzip;
using corvex::test::GzipTest;
using corvex::test::ReadFile;
using corvex::test::Rng;
using corvex::test::RunPython;
using corvex::test::TempDir;

// Keys of a tracker-like scene: items of node class 2, each a list of
// 32-byte keys drifting smoothly frame by frame, so the bytes compress about
// as a real scene's do.
void FillKeys(Scene& s, int items, int frames) {
    UndoSuspender quiet(&s);
    for (int c = 0; c < 3; c++) s.Sprout(c);
    std::uniform_real_distribution<double> step(-0.002, 0.002);
    for (int i = 0; i < items; i++) {
        s.Sprout(2, i);
        s.SetS("Tracker", 2, i, 0);
        struct {
            double x, y, z;
            int32_t frame, type;
        } k{0.5, 0.5, 0, 0, 1};
        s.SetList(24, nullptr, sizeof k, 2, i, 1);
        std::vector<decltype(k)> keys(size_t(frames), k);
        for (int f = 0; f < frames; f++) {
            k.x += step(Rng());
            k.y += step(Rng());
            k.frame = f;
            keys[size_t(f)] = k;
        }
        for (int f = 0; f < frames; f++) s.Set(24, &keys[size_t(f)], sizeof k, 2, i, 1, f);
    }
}

TEST(SceneSave, BlocksMakeOneStreamEveryReaderTakes) {
    Scene s;
    FillKeys(s, 60, 1500);  // about 2.9 MB: three blocks
    TempDir dir;
    const std::string serial = dir.file("serial.cxi");
    ASSERT_EQ(s.SaveLevel(serial.c_str(), 9), 1);

    std::string bytes[2];
    const int threads[2] = {1, 8};
    for (int k = 0; k < 2; k++) {
        ParallelServer pool(threads[k]);
        const std::string path = dir.file("blocks" + std::to_string(threads[k]) + ".cxi");
        ASSERT_EQ(s.SaveBlocks(path.c_str(), 9, &pool), 1) << save_error_message;
        EXPECT_STREQ(save_error_message, "");
        bytes[k] = ReadFile(path);
        EXPECT_EQ(GzipTest(path), 0);
    }
    EXPECT_EQ(bytes[0], bytes[1]);
    ASSERT_EQ(s.SaveBlocks(dir.file("inline.cxi").c_str(), 9, nullptr), 1);
    EXPECT_EQ(ReadFile(dir.file("inline.cxi")), bytes[0]);

    const std::string plain = Gunzip(serial);
    ASSERT_GT(plain.size(), 2 * gzipblocks::kBlockSize);
    EXPECT_EQ(Gunzip(dir.file("blocks8.cxi")), plain);
    // Within one percent of the serial stream's size.
    EXPECT_LE(double(bytes[1].size()), 1.01 * double(ReadFile(serial).size()));

    // zlib itself, through Python, and the engine's reader.
    std::string out = RunPython(
        "import sys, zlib, hashlib\n"
        "d = zlib.decompress(open(sys.argv[1], 'rb').read(), 47)\n"
        "print(len(d), hashlib.sha256(d).hexdigest())\n",
        {dir.file("blocks8.cxi")});
    std::string want = RunPython(
        "import sys, gzip, hashlib\n"
        "d = gzip.open(sys.argv[1]).read()\n"
        "print(len(d), hashlib.sha256(d).hexdigest())\n",
        {serial});
    EXPECT_EQ(out, want);
    Scene back;
    ASSERT_EQ(back.Load(dir.file("blocks8.cxi").c_str()), 1) << load_error_message;
    EXPECT_EQ(crc_error_count, 0);
    EXPECT_EQ(std::string(back.DumpText()), std::string(s.DumpText()));
}

TEST(SceneSave, SmallAndEmptyTreesAndEveryLevel) {
    TempDir dir;
    Scene empty;
    ASSERT_EQ(empty.SaveBlocks(dir.file("e.cxi").c_str(), 9, nullptr), 1);
    EXPECT_EQ(GzipTest(dir.file("e.cxi")), 0);
    Scene s;
    corvex::test::FillEveryValueType(s, Rng());
    for (int level : {0, 1, 6, 9}) {
        const std::string path = dir.file("l" + std::to_string(level) + ".cxi");
        ASSERT_EQ(s.SaveBlocks(path.c_str(), level, nullptr), 1);
        EXPECT_EQ(GzipTest(path), 0) << level;
        Scene back;
        ASSERT_EQ(back.Load(path.c_str()), 1) << level;
        EXPECT_EQ(std::string(back.DumpText()), std::string(s.DumpText())) << level;
    }
}

TEST(SceneSave, FailureLeavesTheOldFileAndSaysWhy) {
    TempDir dir;
    Scene s;
    FillKeys(s, 2, 10);
    EXPECT_EQ(s.SaveBlocks(dir.file("no/such/folder/a.cxi").c_str(), 9, nullptr), 0);
    EXPECT_NE(std::string(save_error_message).find("No such file or directory"), std::string::npos)
        << save_error_message;

    // A rename that fails (the name is taken by a folder) leaves what was
    // there and no temporary file behind.
    const std::string path = dir.file("a.cxi");
    std::filesystem::create_directory(path);
    EXPECT_EQ(s.Save(path.c_str()), 0);
    EXPECT_NE(std::string(save_error_message).find("Is a directory"), std::string::npos)
        << save_error_message;
    EXPECT_TRUE(std::filesystem::is_directory(path));
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.exists();
    EXPECT_EQ(entries, 1);
}

TEST(SceneSave, KilledWriterLeavesThePreviousFileWhole) {
    TempDir dir;
    const std::string path = dir.file("scene.cxi");
    Scene small;
    FillKeys(small, 3, 20);
    ASSERT_EQ(small.Save(path.c_str()), 1);
    const std::string before = ReadFile(path);

    Scene big;
    FillKeys(big, 400, 2000);  // ~26 MB: seconds of level-9 work
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // No pool in the child: its workers stayed in the parent.
        big.SaveBlocks(path.c_str(), 9, nullptr);
        _exit(0);
    }
    // Kill it once its temporary file exists, while it is writing.
    bool seen = false;
    for (int i = 0; i < 2000 && !seen; i++) {
        for (auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().filename() != "scene.cxi") seen = true;
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(ReadFile(path), before);
    Scene back;
    ASSERT_EQ(back.Load(path.c_str()), 1);
    EXPECT_EQ(std::string(back.DumpText()), std::string(small.DumpText()));
}

}  // namespace
