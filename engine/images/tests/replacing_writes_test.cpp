// Every image writer replaces its target whole or not at all: a write that
// fails part way (here a file size limit, which fails writes as a full disk
// does) leaves the file that was there, and leaves no temporary beside it.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/images/bmp_files.h"
#include "engine/images/cineon_files.h"
#include "engine/images/dpx_files.h"
#include "engine/images/easy_dib.h"
#include "engine/images/image_lists.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/sgi_files.h"
#include "engine/images/still_images.h"
#include "engine/images/tests/image_file_fixtures.h"
#include "engine/images/tga_files.h"
#include "testsupport/bounded_run.h"
#include "testsupport/sanitizer.h"
#include "testsupport/testsupport.h"

using corvex::test::ReadFile;
using corvex::test::TempDir;
using corvex::test::WriteFile;

namespace {

constexpr int kSide = 256;                   // big enough to pass the limit in every format
constexpr rlim_t kLimit = rlim_t(64) << 10;  // bytes

// write() with the process's file size limit at kLimit: a write past it
// fails (EFBIG) instead of raising SIGXFSZ.
int UnderSizeLimit(const std::function<int()>& write) {
    struct rlimit old;
    if (getrlimit(RLIMIT_FSIZE, &old) != 0) return -1;
    struct rlimit lim = old;
    lim.rlim_cur = kLimit;
    auto handler = std::signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return -1;
    const int result = write();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, handler);
    return result;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
    return names;
}

ImgBuffer* RandomImage(int alpha) {
    const std::vector<unsigned char> bgr = image_files::RandomBGR(kSide, kSide);
    ImgBuffer* b = MakeGenericImgBuffer(kSide, kSide, nullptr, 1);
    for (int y = 0; y < kSide; y++)
        b->SetPix(0, y, kSide, const_cast<unsigned char*>(&bgr[size_t(y) * kSide * 3]));
    if (alpha) {
        b->SetAlphaMode(1);
        std::vector<unsigned char> a(kSide, 200);
        for (int y = 0; y < kSide; y++) b->SetAlpha(0, y, kSide, a.data());
    }
    return b;
}

// A still frame written to path by a child running as another user (the
// owner of everything here may write anywhere): the writer's answer, 1 or 0,
// or -1 when the child could not run so.
int WriteAsAnotherUser(const std::string& path) {
    const pid_t pid = corvex::test::ForkWhenOtherThreadsSleep();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        ImgBuffer* image = RandomImage(0);
        _exit(WriteStillImage(path.c_str(), image, "tga: 0", 1.0) == 1 ? 1 : 0);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > 1) return -1;
    return WEXITSTATUS(status);
}

std::vector<unsigned char> RandomRaw() {
    std::vector<unsigned char> raw(size_t(kSide) * kSide * 4);
    for (auto& c : raw) c = static_cast<unsigned char>(corvex::test::Rng()() & 255);
    return raw;
}

// A still through WriteStillImage, as exports and scripts write one.
std::function<int(const std::string&)> Still(const char* settings, int alpha = 0) {
    return [settings, alpha](const std::string& path) {
        ImgBuffer* image = RandomImage(alpha);
        const int ok = WriteStillImage(path.c_str(), image, settings, 1.0);
        image->OptRelease();
        return ok;
    };
}

// A raw 32-bit frame through a writer's sequence path, named path.
template <class Output>
std::function<int(const std::string&)> Raw(const char* settings = nullptr) {
    return [settings](const std::string& path) {
        Output out;
        OutputMovieSpec spec;
        spec.fileName = path.c_str();
        spec.imageWidth = kSide;
        spec.imageHeight = kSide;
        if (settings) spec.compression = settings;
        std::vector<unsigned char> raw = RandomRaw();
        return out.Open(&spec) ? out.ImageOut(raw.data()) : 0;
    };
}

struct WriterCase {
    const char* name;
    const char* file;
    std::function<int(const std::string&)> write;
};

std::vector<WriterCase> WriterCases() {
    return {
        {"BmpStill", "f_0001.bmp", Still(nullptr)},
        {"BmpStillWithAlpha", "f_0001.bmp", Still(nullptr, 1)},
        {"CineonStill", "f_0001.cin", Still(nullptr)},
        {"DpxStill", "f_0001.dpx", Still("dpx: 0")},
        {"SgiStillPlain", "f_0001.sgi", Still("sgi: 0")},
        {"SgiStillPacked", "f_0001.sgi", Still("sgi: 1", 1)},
        {"TargaStillPlain", "f_0001.tga", Still("tga: 0")},
        {"TargaStillPacked", "f_0001.tga", Still("tga: 1", 1)},
        {"BmpRaw", "f_0001.bmp", Raw<BMPMovieOutput>()},
        {"CineonRaw", "f_0001.cin", Raw<CineonMovieOutput>()},
        {"DpxRaw", "f_0001.dpx", Raw<DPXMovieOutput>()},
        {"SgiRaw", "f_0001.sgi", Raw<SGIMovieOutput>("sgi: 1")},
        {"TargaRaw", "f_0001.tga", Raw<TargaMovieOutput>("tga: 0")},
        {"DisplayBitmap", "view.bmp",
         [](const std::string& path) {
             EasyDIB dib(kSide, kSide, nullptr);
             std::vector<unsigned char> row(size_t(kSide) * 3, 77);
             for (int y = 0; y < kSide; y++) dib.SetLine(y, row.data());
             return dib.Save(path.c_str());
         }},
        {"ImageList", "shot.ifl",
         [](const std::string& path) {
             IFLReader list;
             for (int i = 0; i < 5000; i++)
                 list.names.emplace_back(("frame_of_the_shot_" + std::to_string(i)).c_str());
             return list.Write(path.c_str());
         }},
    };
}

TEST(ReplacingWrites, AWriteThatFailsPartWayLeavesTheOldFile) {
    for (const WriterCase& c : WriterCases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file(c.file);
        const std::string old = "the frame written before, which nothing may cut";
        WriteFile(path, old);
        EXPECT_EQ(UnderSizeLimit([&] { return c.write(path); }), 0);
        const std::string after = ReadFile(path);
        EXPECT_TRUE(after == old) << "the old file became " << after.size() << " bytes";
        EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{c.file});
        // Without a limit the same write goes through and replaces it.
        EXPECT_EQ(c.write(path), 1);
        EXPECT_GT(ReadFile(path).size(), size_t(kLimit));
        EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{c.file});
    }
}

// A frame 4 million pixels wide and one high, written with the address
// space capped 6 MB above what the child holds with the frame made: every
// writer's row buffers are past the cap. The writer must answer 0, throwing
// nothing, and leave the old file as it was. Exits 0 when so; 1 when the
// write went through, 2 when it threw, 3 when the old file changed.
constexpr int kWide = 4 << 20;

[[noreturn]] void WriteWideUnderAddressCap(const std::string& path, const char* settings, int raw) {
    const std::string old = "the frame written before";
    WriteFile(path, old);
    ImgBuffer* image = raw ? nullptr : MakeGenericImgBuffer(kWide, 1, nullptr, 1);
    std::vector<unsigned char> pixels(raw ? size_t(kWide) * 4 : 0, 7);
    OutputMovieSpec spec;
    spec.fileName = path.c_str();
    spec.imageWidth = kWide;
    spec.imageHeight = 1;
    if (settings) spec.compression = settings;
    BaseMovieOutput* out = raw ? NewOutputer(std::filesystem::path(path).extension().c_str()) : nullptr;
    if ((!raw && !image) || (raw && (!out || !out->Open(&spec)))) std::_Exit(4);
    if (!corvex::test::CapAddressSpaceAbove(size_t(6) << 20)) std::_Exit(5);
    int ok = -1;
    try {
        ok = raw ? out->ImageOut(pixels.data()) : WriteStillImage(path.c_str(), image, settings, 1.0);
    } catch (...) {
        std::_Exit(2);
    }
    if (ok != 0) std::_Exit(1);
    std::_Exit(ReadFile(path) == old && FolderEntries(std::filesystem::path(path).parent_path()).size() == 1
                   ? 0
                   : 3);
}

// Out of memory for its rows, every writer fails by its answer, as its
// other failures do; none throws (on the queue of an export the write would
// be lost and counted as written).
TEST(ReplacingWrites, AWriterOutOfMemoryForItsRowsFailsByItsAnswer) {
#if CORVEX_UNDER_ASAN
    GTEST_SKIP() << "the address-space cap stops the sanitizer's own allocator";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* file;
        const char* settings;
        int raw;
    } cases[] = {{"f.bmp", nullptr, 0},  {"f.cin", nullptr, 0}, {"f.dpx", "dpx: 0", 0},
                 {"f.tga", "tga: 0", 0}, {"f.bmp", nullptr, 1}, {"f.cin", nullptr, 1},
                 {"f.dpx", nullptr, 1},  {"f.sgi", "sgi: 1", 1}};
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.file(c.file);
        EXPECT_EXIT(WriteWideUnderAddressCap(path, c.settings, c.raw), ::testing::ExitedWithCode(0), "")
            << c.file << (c.raw ? " raw" : " still");
    }
}

TEST(ReplacingWrites, AReplacedFileKeepsItsModeAndALinkStaysALink) {
    TempDir dir;
    const std::string real = dir.file("real.tga"), link = dir.file("link.tga");
    WriteFile(real, "old");
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    ASSERT_EQ(symlink("real.tga", link.c_str()), 0);
    ImgBuffer* image = RandomImage(0);
    ASSERT_EQ(WriteStillImage(link.c_str(), image, "tga: 0", 1.0), 1);
    image->OptRelease();
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ReaderControl control;
    ImgBuffer* back = GetStillImage(real.c_str(), control, nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Wid(), kSide);
    back->OptRelease();
    // A target that is no regular file is written as it is, not renamed over.
    image = RandomImage(0);
    EXPECT_EQ(image_files::WriteThrough<BMPMovieOutput>("/dev/null", image), 1);
    image->OptRelease();
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A folder that takes no new file (no room for a temporary) still lets a
// writable file in it be rewritten in place, as before. Run as another user
// in a child process, since the owner of everything here may write anywhere.
TEST(ReplacingWrites, AFileInAFolderThatTakesNoNewFilesIsStillRewritten) {
    char folder[] = "/tmp/replacing_writes_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/frame.tga";
    WriteFile(path, "old");
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(chmod(folder, 0555), 0);
    EXPECT_EQ(WriteAsAnotherUser(path), 1);
    EXPECT_GT(ReadFile(path).size(), size_t(kSide) * kSide * 3);
    chmod(folder, 0755);
    unlink(path.c_str());
    rmdir(folder);
}

// What a rename over the target would change is kept: a second name of the
// file (a hard link) sees the new frame, a file of another owner keeps its
// owner and group, a link to a file not made yet stays a link, and a name
// that leaves no room for the temporary's suffix is still written.
TEST(ReplacingWrites, WhatARenameWouldChangeIsKept) {
    TempDir dir;
    const auto writeTga = [](const std::string& path) {
        ImgBuffer* image = RandomImage(0);
        const int ok = WriteStillImage(path.c_str(), image, "tga: 0", 1.0);
        image->OptRelease();
        return ok;
    };
    const size_t kTgaBytes = size_t(kSide) * kSide * 3;
    {
        SCOPED_TRACE("hard link");
        const std::string a = dir.file("a.tga"), b = dir.file("b.tga");
        WriteFile(a, "old");
        ASSERT_EQ(link(a.c_str(), b.c_str()), 0);
        ASSERT_EQ(writeTga(a), 1);
        EXPECT_GT(ReadFile(b).size(), kTgaBytes);
        EXPECT_TRUE(ReadFile(a) == ReadFile(b));
    }
    {
        SCOPED_TRACE("another owner");
        const std::string path = dir.file("theirs.tga");
        WriteFile(path, "old");
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(path.c_str(), 0664), 0);
        ASSERT_EQ(writeTga(path), 1);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
        EXPECT_EQ(st.st_mode & 07777, 0664u);
        EXPECT_GT(ReadFile(path).size(), kTgaBytes);
    }
    {
        SCOPED_TRACE("link to a file not made yet");
        const std::string link = dir.file("pending.tga");
        ASSERT_EQ(symlink("made_later.tga", link.c_str()), 0);
        ASSERT_EQ(writeTga(link), 1);
        struct stat st;
        ASSERT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_GT(ReadFile(dir.file("made_later.tga")).size(), kTgaBytes);
    }
    for (const bool exists : {false, true}) {
        SCOPED_TRACE(exists ? "long name, replaced" : "long name, new");
        const std::string path = dir.file(std::string(250, exists ? 'r' : 'n') + ".tga");
        if (exists) WriteFile(path, "old");
        EXPECT_EQ(writeTga(path), 1);
        EXPECT_GT(ReadFile(path).size(), kTgaBytes);
        EXPECT_EQ(FolderEntries(dir.path()).size(), exists ? 7u : 6u);
    }
}

// A file its owner made read-only is refused, as writing it directly was,
// though its folder would take a new file. Run as another user, since the
// owner of everything here may write anywhere.
TEST(ReplacingWrites, AReadOnlyFileIsNotReplaced) {
    char folder[] = "/tmp/replacing_writes_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    ASSERT_EQ(chmod(folder, 0777), 0);
    const std::string path = std::string(folder) + "/frame.tga";
    WriteFile(path, "old");
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    EXPECT_EQ(WriteAsAnotherUser(path), 0);
    EXPECT_TRUE(ReadFile(path) == "old") << "the read-only file was replaced";
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"frame.tga"});
    unlink(path.c_str());
    rmdir(folder);
}

// A file mounted over its name cannot be renamed over (EBUSY): the frame
// goes into it in place, as before writes went through a temporary. Run in
// a child with a private mount namespace; skipped where none can be made.
TEST(ReplacingWrites, AFileMountedOverItsNameTakesTheFrameInPlace) {
    char folder[] = "/tmp/replacing_writes_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/frame.tga", outside = std::string(folder) + "/outside";
    WriteFile(path, "old");
    WriteFile(outside, "old");
    const pid_t pid = corvex::test::ForkWhenOtherThreadsSleep();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(outside.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
            _exit(77);
        ImgBuffer* image = RandomImage(0);
        const int ok = WriteStillImage(path.c_str(), image, "tga: 0", 1.0);
        image->OptRelease();
        _exit(ok == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
        std::filesystem::remove_all(folder);
        GTEST_SKIP() << "no private mount namespace here";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write failed: status " << status;
    EXPECT_NE(ReadFile(outside), "old") << "the mounted file did not take the frame";
    EXPECT_EQ(ReadFile(path), "old") << "the name under the mount is another file";
    EXPECT_EQ(FolderEntries(folder), (std::vector<std::string>{"frame.tga", "outside"}));
    std::filesystem::remove_all(folder);
}

}  // namespace
