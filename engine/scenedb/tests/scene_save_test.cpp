// The scene writer: block-parallel gzip that any gzip reader takes, the same
// bytes on any pool, and a file that is replaced whole or not at all.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/platform/parallel_server.h"
#include "engine/scenedb/gzip_blocks.h"
#include "engine/scenedb/scene.h"
#include "engine/scenedb/scene_save_steps.h"
#include "testsupport/bounded_run.h"
#include "testsupport/sanitizer.h"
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

// Compresses 32 MB that do not compress, on a pool of four, with the
// address space capped at extraMB above what the process maps once the
// workers have run: block buffers stop fitting part of the way through.
// Exits 0 when the compression fails by its result, out empty; 1 when it
// succeeded, 2 when it threw.
[[noreturn]] void CompressUnderAddressCap(int extraMB) {
    std::vector<unsigned char> data(size_t(32) << 20);
    std::mt19937_64 bits(7);
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
        const uint64_t v = bits();
        std::memcpy(&data[i], &v, 8);
    }
    ParallelServer pool(4);
    std::vector<unsigned char> out;
    // Every worker has allocated before the cap.
    if (!gzipblocks::Compress(data.data(), 8 * gzipblocks::kBlockSize, 9, &pool, out)) std::_Exit(4);
    std::vector<unsigned char>().swap(out);
    if (!corvex::test::CapAddressSpaceAbove(size_t(extraMB) << 20)) std::_Exit(3);
    out.assign(3, 1);
    int ok = -1;
    try {
        ok = gzipblocks::Compress(data.data(), data.size(), 9, &pool, out);
    } catch (...) {
        std::_Exit(2);
    }
    std::_Exit(ok == 0 && out.empty() ? 0 : 1);
}

// A scene too large for the memory left fails to compress by its result (a
// save then says it ran out of memory while compressing) wherever the
// allocation fails: zlib's own state or a block's buffer, on a worker.
TEST(SceneSave, CompressionOutOfMemoryFailsByItsResult) {
#if CORVEX_UNDER_ASAN
    GTEST_SKIP() << "the address-space cap stops the sanitizer's own allocator";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int extraMB : {3, 6, 9, 12, 17})
        EXPECT_EXIT(CompressUnderAddressCap(extraMB), ::testing::ExitedWithCode(0), "") << extraMB << " MB";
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
    pid_t child = corvex::test::ForkWhenOtherThreadsSleep();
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

// ---- Backups where hard links are refused, and saves killed at a step ----

int RefuseLink(const char*, const char*) {
    errno = EPERM;  // as FAT, exFAT and some network shares answer
    return -1;
}

int gKillAt = 0;
void KillAtStep(int step) {
    if (step == gKillAt) raise(SIGKILL);
}

// The save's temporaries left in the folder.
std::vector<std::string> Temporaries(const TempDir& dir) {
    std::vector<std::string> found;
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().find(".save~") != std::string::npos)
            found.push_back(e.path().filename().string());
    return found;
}

// The dump of the scene in a file, or "" when it does not load whole.
std::string Loaded(const std::string& path) {
    Scene s;
    if (!std::filesystem::exists(path) || !s.Load(path.c_str())) return "";
    return std::string(s.DumpText());
}

struct SaveSeams {
    explicit SaveSeams(bool refuseLinks) { scenesave::link_file = refuseLinks ? RefuseLink : ::link; }
    ~SaveSeams() {
        scenesave::link_file = ::link;
        scenesave::at_step = nullptr;
    }
};

// A kill at any step of a save with backups leaves the scene or its backup
// whole (before the new scene is in place: the old scene; after: the new
// one, with the backup holding the older backup or the old scene), and the
// next save clears what the killed one left.
TEST(SceneSave, KilledBackupSavesLeaveTheSceneOrItsBackupWhole) {
    Scene older, old, next;
    FillKeys(older, 2, 10);
    FillKeys(old, 3, 20);
    FillKeys(next, 4, 30);
    const std::string olderText(older.DumpText()), oldText(old.DumpText()), nextText(next.DumpText());
    for (bool refuse : {false, true})
        for (int step : {kSaveStepTempMade, kSaveStepTempWritten, kSaveStepBackupStarted, kSaveStepBackupMade,
                         kSaveStepRenamed, kSaveStepDone}) {
            if (step == kSaveStepBackupStarted && !refuse) continue;  // a link is made in one call
            SCOPED_TRACE(testing::Message()
                         << (refuse ? "links refused" : "links allowed") << ", step " << step);
            TempDir dir;
            const std::string path = dir.file("scene.cxi"), backup = path + ".bac";
            ASSERT_EQ(older.SaveBlocks(path.c_str(), 9, nullptr), 1);
            ASSERT_EQ(old.SaveBlocks(path.c_str(), 9, nullptr, backup.c_str()), 1);
            ASSERT_EQ(Loaded(backup), olderText);
            SaveSeams seams(refuse);
            pid_t child = corvex::test::ForkWhenOtherThreadsSleep();
            ASSERT_GE(child, 0);
            if (child == 0) {
                gKillAt = step;
                scenesave::at_step = KillAtStep;
                next.SaveBlocks(path.c_str(), 9, nullptr, backup.c_str());
                _exit(0);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            const bool placed = step >= kSaveStepRenamed;
            EXPECT_EQ(Loaded(path), placed ? nextText : oldText);
            const std::string kept = Loaded(backup);
            EXPECT_TRUE(kept == (step >= kSaveStepDone ? oldText : olderText) || (placed && kept == oldText))
                << "the backup is not whole";
            if (step < kSaveStepDone && step > kSaveStepTempMade) {
                EXPECT_FALSE(Temporaries(dir).empty());
            }

            // The next save (links refused too) clears the dead save's temporaries.
            ASSERT_EQ(next.SaveBlocks(path.c_str(), 9, nullptr, backup.c_str()), 1) << save_error_message;
            EXPECT_EQ(Temporaries(dir), std::vector<std::string>{});
            EXPECT_EQ(Loaded(path), nextText);
            EXPECT_EQ(Loaded(backup), placed ? nextText : oldText);
        }
}

// Where links are refused the scene is copied, so the scene never leaves
// its name; a save whose final rename fails keeps the older backup.
TEST(SceneSave, BackupsWithoutLinksCopyAndAFailedSaveKeepsTheOlderBackup) {
    Scene older, old, next;
    FillKeys(older, 2, 10);
    FillKeys(old, 3, 20);
    FillKeys(next, 4, 30);
    for (bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "links refused" : "links allowed");
        TempDir dir;
        const std::string path = dir.file("scene.cxi"), backup = path + ".bac";
        ASSERT_EQ(older.SaveBlocks(path.c_str(), 9, nullptr), 1);
        ASSERT_EQ(old.SaveBlocks(path.c_str(), 9, nullptr, backup.c_str()), 1);
        SaveSeams seams(refuse);
        // Watch the scene's name while the backup is made.
        static std::string watched;
        static bool present;
        watched = path;
        present = true;
        scenesave::at_step = [](int step) {
            if (step >= kSaveStepBackupStarted && step <= kSaveStepBackupMade)
                present = present && std::filesystem::exists(watched);
        };
        ASSERT_EQ(next.SaveBlocks(path.c_str(), 9, nullptr, backup.c_str()), 1);
        EXPECT_TRUE(present);
        EXPECT_EQ(Loaded(path), std::string(next.DumpText()));
        EXPECT_EQ(Loaded(backup), std::string(old.DumpText()));

        // The final rename fails (its temporary is taken away first).
        scenesave::at_step = [](int step) {
            if (step != kSaveStepBackupMade) return;
            const std::string prefix = watched + ".save~";
            for (auto& e : std::filesystem::directory_iterator(std::filesystem::path(watched).parent_path()))
                if (e.path().string().compare(0, prefix.size(), prefix) == 0)
                    std::filesystem::remove(e.path());
        };
        EXPECT_EQ(older.SaveBlocks(path.c_str(), 9, nullptr, backup.c_str()), 0);
        EXPECT_NE(std::string(save_error_message).find("couldn't write"), std::string::npos)
            << save_error_message;
        EXPECT_EQ(Loaded(path), std::string(next.DumpText()));
        EXPECT_EQ(Loaded(backup), std::string(old.DumpText())) << "the older backup was replaced";
        EXPECT_EQ(Temporaries(dir), std::vector<std::string>{});
    }
}

// Only dead saves' temporaries of this scene go: not a live save's (it holds
// its lock), not another scene's, not a name that only looks alike.
TEST(SceneSave, StaleTemporariesOfThisSceneOnlyAreRemoved) {
    TempDir dir;
    const std::string path = dir.file("a.cxi");
    for (const char* name : {"a.cxi.save~Ab12Cd", "a.cxi.bac.save~zz99yy", "a.cxi.save~live01",
                             "b.cxi.save~Ab12Cd", "a.cxi.save~toolong1", "a.cxi.save~"})
        corvex::test::WriteFile(dir.file(name), "left over");
    std::filesystem::create_directory(dir.file("a.cxi.save~folder"));
    int live = open(dir.file("a.cxi.save~live01").c_str(), O_RDONLY);
    ASSERT_GE(live, 0);
    ASSERT_EQ(flock(live, LOCK_EX), 0);
    const std::string backup = path + ".bac";
    RemoveStaleSaveTemporaries(path.c_str(), backup.c_str());
    close(live);
    std::vector<std::string> left = Temporaries(dir);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a.cxi.save~", "a.cxi.save~folder", "a.cxi.save~live01",
                                              "a.cxi.save~toolong1", "b.cxi.save~Ab12Cd"}));
}

}  // namespace
