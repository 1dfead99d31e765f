#include "engine/platform/replace_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "engine/platform/registry.h"
#include "testsupport/bounded_run.h"
#include "testsupport/testsupport.h"

using corvex::test::ReadFile;
using corvex::test::TempDir;
using corvex::test::WriteFile;

namespace {

int CountTemporaries(const std::string& folder) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().find(".save~") != std::string::npos) n++;
    return n;
}

// Writes a registry of one key holding one value of n bytes c to path
// through the registry calls (the last close writes the file).
bool WriteRegistry(const std::string& path, size_t n, char c) {
    FileRegistry::Instance().Clear();
    SetRegistryFileName(path.c_str());
    const std::string bytes(n, c);
    HKEY key = nullptr;
    RegCreateKeyEx(HKEY_LOCAL_MACHINE, "K", 0, nullptr, 0, 0, nullptr, &key, nullptr);
    RegSetValueEx(key, "v", 0, REG_BINARY, reinterpret_cast<const BYTE*>(bytes.data()), DWORD(bytes.size()));
    return RegCloseKey(key) == ERROR_SUCCESS;
}

// The one byte value a whole file holds, or 0 for a cut or mixed one.
char WholeValue(const std::string& text, size_t n) {
    if (text.size() != n) return 0;
    for (char c : text)
        if (c != text[0]) return 0;
    return text.empty() ? 0 : text[0];
}

char WholeRegistryValue(const std::string& text, size_t n) {
    FileRegistry r;
    if (r.Read(text.data(), text.size()) != 2) return 0;
    for (int i = 0; i < r.Count(); i++) {
        const RegistryEntry* e = r.Entry(i);
        if (e->valueName)
            return WholeValue(std::string(reinterpret_cast<const char*>(e->data), e->dataLength), n);
    }
    return 0;
}

// The writers that replace whole files: each writes content c into path
// and says whether it did; whole tells which content a file holds (0: none whole).
struct Writer {
    const char* name;
    std::function<bool(const std::string& path, char c)> write;
    std::function<char(const std::string& text)> whole;
};

constexpr size_t kBig = size_t(3) << 20;

std::vector<Writer> Writers() {
    return {
        {"ReplaceFileContents",
         [](const std::string& path, char c) {
             const std::string bytes(kBig, c);
             return ReplaceFileContents(path.c_str(), bytes.data(), bytes.size()) == 1;
         },
         [](const std::string& text) { return WholeValue(text, kBig); }},
        {"FileRegistry::Write",
         [](const std::string& path, char c) { return WriteRegistry(path, kBig / 4, c); },
         [](const std::string& text) { return WholeRegistryValue(text, kBig / 4); }},
    };
}

TEST(ReplaceFile, AKilledWriteLeavesTheOldOrTheNewFileWhole) {
    for (const Writer& w : Writers()) {
        TempDir dir;
        const std::string path = dir.file("target");
        ASSERT_TRUE(w.write(path, 'a')) << w.name;
        ASSERT_EQ(w.whole(ReadFile(path)), 'a') << w.name;
        int newer = 0;
        for (int kill = 0; kill < 25; kill++) {
            const pid_t child = corvex::test::ForkWhenOtherThreadsSleep();
            if (child == 0) {
                for (int i = 0;; i++) w.write(path, i % 2 ? 'a' : 'b');
            }
            std::this_thread::sleep_for(std::chrono::microseconds(2000 + corvex::test::Rng()() % 60000));
            ::kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            const char now = w.whole(ReadFile(path));
            ASSERT_TRUE(now == 'a' || now == 'b') << w.name << " kill " << kill;
            newer += now == 'b';
        }
        EXPECT_GT(newer, 0) << w.name << ": no kill came after a finished write";
        // The next write takes away what the killed ones left.
        ASSERT_TRUE(w.write(path, 'b')) << w.name;
        EXPECT_EQ(CountTemporaries(dir.path()), 0) << w.name;
        EXPECT_EQ(w.whole(ReadFile(path)), 'b') << w.name;
    }
    FileRegistry::Instance().Clear();
}

TEST(ReplaceFile, AFullDiskFailsAndKeepsTheOldFile) {
    for (const Writer& w : Writers()) {
        TempDir dir;
        const std::string path = dir.file("target");
        ASSERT_TRUE(w.write(path, 'a')) << w.name;
        const std::string a = ReadFile(path);
        // A file-size limit makes write fail as a full disk does (EFBIG in place of ENOSPC).
        const pid_t child = corvex::test::ForkWhenOtherThreadsSleep();
        if (child == 0) {
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{4096, 4096};
            setrlimit(RLIMIT_FSIZE, &limit);
            _exit(w.write(path, 'b') ? 1 : 0);
        }
        int status = -1;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << w.name << ": the write said it succeeded";
        EXPECT_EQ(ReadFile(path), a) << w.name;
        EXPECT_EQ(CountTemporaries(dir.path()), 0) << w.name;
    }
    FileRegistry::Instance().Clear();
}

TEST(ReplaceFile, KeepsTheModeFollowsALinkAndRefusesWhatIsNoFile) {
    TempDir dir;
    const std::string real = dir.file("real"), link = dir.file("link");
    WriteFile(real, "old");
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    ASSERT_EQ(ReplaceFileContents(link.c_str(), "new", 3), 1);
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(real), "new");
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A link to a file not made yet (relative, through a second link) is
    // written through: the link stays and its target is made.
    ASSERT_EQ(symlink("made", dir.file("inner").c_str()), 0);
    ASSERT_EQ(symlink("inner", dir.file("dangling").c_str()), 0);
    ASSERT_EQ(ReplaceFileContents(dir.file("dangling").c_str(), "fresh", 5), 1);
    ASSERT_EQ(lstat(dir.file("dangling").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(dir.file("made")), "fresh");
    // One whose target's folder is missing fails and keeps the link.
    ASSERT_EQ(symlink(dir.file("gone/file").c_str(), dir.file("lost").c_str()), 0);
    EXPECT_EQ(ReplaceFileContents(dir.file("lost").c_str(), "x", 1), 0);
    ASSERT_EQ(lstat(dir.file("lost").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // A loop of links is not followed for ever.
    ASSERT_EQ(symlink("loop2", dir.file("loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", dir.file("loop2").c_str()), 0);
    ReplaceFileContents(dir.file("loop1").c_str(), "x", 1);

    // A path under a regular file, and a folder where the file should be.
    errno = 0;
    EXPECT_EQ(ReplaceFileContents(dir.file("real/inside").c_str(), "x", 1), 0);
    EXPECT_EQ(errno, ENOTDIR);
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
    EXPECT_EQ(ReplaceFileContents(dir.file("folder").c_str(), "x", 1), 0);
    EXPECT_EQ(CountTemporaries(dir.path()), 0);
    EXPECT_EQ(ReplaceFileContents("", "x", 1), 0);
    // An empty file is a file.
    ASSERT_EQ(ReplaceFileContents(real.c_str(), "", 0), 1);
    EXPECT_EQ(ReadFile(real), "");
}

// Two processes replacing the same file at once, many times over (two UIs
// saving the registry or the preferences together): every write of each
// succeeds, and the file is always one of them whole.
TEST(ReplaceFile, TwoProcessesReplacingOneFileBothSucceed) {
    TempDir dir;
    const std::string path = dir.file("shared");
    const size_t n = 4096;
    const int rounds = 3000;
    auto writeAll = [&](char c) {
        const std::string bytes(n, c);
        int failed = 0;
        for (int i = 0; i < rounds; i++) failed += ReplaceFileContents(path.c_str(), bytes.data(), n) != 1;
        return failed;
    };
    const pid_t child = corvex::test::ForkWhenOtherThreadsSleep();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(std::min(writeAll('c'), 255));
    const int failed = writeAll('p');
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's writes that failed";
    EXPECT_EQ(failed, 0) << "the parent's writes that failed";
    const char now = WholeValue(ReadFile(path), n);
    EXPECT_TRUE(now == 'c' || now == 'p');
    EXPECT_EQ(CountTemporaries(dir.path()), 0);
}

}  // namespace
