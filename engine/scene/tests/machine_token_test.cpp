#include "engine/scene/machine_token.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/bounded_run.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::ReadFile;
using corvex::test::RunCommand;
using corvex::test::TempDir;
using corvex::test::UserFolder;
using corvex::test::WriteFile;

// Set in a child run of this program to the user folder the child is to use
// (the test main gives every test a fresh one); the child prints its creator id.
constexpr char kChildEnv[] = "CORVEX_MACHTOKEN_CHILD";

std::string TokenFile() { return UserFolder() + "/" + kMachineTokenFile; }

std::string TokenBytes(RUID id, uint32_t a, uint32_t b) {
    std::string bytes(16, '\0');
    std::memcpy(&bytes[0], &id, 8);
    std::memcpy(&bytes[8], &a, 4);
    std::memcpy(&bytes[12], &b, 4);
    return bytes;
}

// The id a file holds, checking that it is a well-formed identity file.
RUID IdInFile(const std::string& path) {
    std::string bytes = ReadFile(path);
    EXPECT_EQ(bytes.size(), 16u);
    if (bytes.size() != 16) return 0;
    RUID id;
    uint32_t a, b, wantA, wantB;
    std::memcpy(&id, bytes.data(), 8);
    std::memcpy(&a, bytes.data() + 8, 4);
    std::memcpy(&b, bytes.data() + 12, 4);
    MachineTokenChecks(id, wantA, wantB);
    EXPECT_EQ(a, wantA);
    EXPECT_EQ(b, wantB);
    return id;
}

// CreatorID as a separate process sees it, with the user folder given.
RUID ChildCreatorID(const std::string& folder) {
    std::string out;
    std::string cmd = std::string(kChildEnv) + "='" + folder + "' /proc/" + std::to_string(getpid()) +
                      "/exe --gtest_also_run_disabled_tests "
                      "--gtest_filter=MachineTokenChild.DISABLED_PrintsCreatorID 2>/dev/null";
    EXPECT_EQ(RunCommand(cmd, &out), 0) << out;
    size_t at = out.find("creator=");
    if (at == std::string::npos) {
        ADD_FAILURE() << out;
        return 0;
    }
    return std::strtoll(out.c_str() + at + 8, nullptr, 10);
}

class MachineTokenTest : public ::testing::Test {
protected:
    void SetUp() override { ForgetCreatorID(); }
    void TearDown() override { ForgetCreatorID(); }
};

// Disabled: only the child process that ChildCreatorID starts runs it.
TEST(MachineTokenChild, DISABLED_PrintsCreatorID) {
    const char* folder = std::getenv(kChildEnv);
    if (!folder) GTEST_SKIP() << "run by MachineTokenTest as a child process";
    setenv("CORVEX_USER_FOLDER", folder, 1);
    ForgetCreatorID();
    std::printf("creator=%lld\n", static_cast<long long>(CreatorID()));
}

TEST_F(MachineTokenTest, FirstCallWritesTheFileAndLaterCallsAnswerFromMemory) {
    RUID id = CreatorID();
    EXPECT_NE(id, 0);
    EXPECT_EQ(IdInFile(TokenFile()), id);
    // The file is read at most once per process: gone, and not made again.
    std::remove(TokenFile().c_str());
    EXPECT_EQ(CreatorID(), id);
    EXPECT_TRUE(ReadFile(TokenFile()).empty());
}

TEST_F(MachineTokenTest, TheIdentitySurvivesIntoLaterProcesses) {
    RUID id = CreatorID();
    EXPECT_EQ(ChildCreatorID(UserFolder()), id);
    // A loader run afresh on the same folder reads the same identity.
    ForgetCreatorID();
    EXPECT_EQ(CreatorID(), id);

    // And the other way: a child makes a new folder's identity, we read it.
    TempDir other;
    RUID made = ChildCreatorID(other.path());
    EXPECT_NE(made, 0);
    EXPECT_NE(made, id);
    EXPECT_EQ(IdInFile(other.file(kMachineTokenFile)), made);
}

TEST_F(MachineTokenTest, DamagedOrForeignFilesAreReplaced) {
    const RUID foreign = 0x0123456789ABCDEFll;
    uint32_t a, b;
    MachineTokenChecks(foreign, a, b);
    const std::string good = TokenBytes(foreign, a, b);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"id only", good.substr(0, 8)},
        {"one check word", good.substr(0, 12)},
        {"one byte short", good.substr(0, 15)},
        {"first word wrong", TokenBytes(foreign, a ^ 1, b)},
        {"second word wrong", TokenBytes(foreign, a, b ^ 0x80000000u)},
        {"zero id", TokenBytes(0, a, b)},
    };
    for (const auto& c : cases) {
        ForgetCreatorID();
        WriteFile(TokenFile(), c.bytes);
        RUID id = CreatorID();
        EXPECT_NE(id, 0) << c.what;
        EXPECT_NE(id, foreign) << c.what;
        EXPECT_EQ(IdInFile(TokenFile()), id) << c.what;
    }
    // The well-formed file itself is accepted as it is.
    ForgetCreatorID();
    WriteFile(TokenFile(), good);
    EXPECT_EQ(CreatorID(), foreign);
    EXPECT_EQ(ReadFile(TokenFile()), good);
}

TEST_F(MachineTokenTest, FirstCallsOnManyThreadsAgreeOnOneIdentity) {
    constexpr int kThreads = 8;
    for (int round = 0; round < 20; round++) {
        SCOPED_TRACE(round);
        ForgetCreatorID();
        std::remove(TokenFile().c_str());
        std::vector<RUID> ids(kThreads, 0);
        std::atomic<int> waiting{kThreads};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++)
            threads.emplace_back([&, t] {
                // All threads ask at the same moment.
                waiting--;
                while (waiting.load() > 0) std::this_thread::yield();
                ids[t] = CreatorID();
            });
        for (auto& th : threads) th.join();
        for (int t = 1; t < kThreads; t++) ASSERT_EQ(ids[t], ids[0]) << t;
        EXPECT_EQ(IdInFile(TokenFile()), ids[0]);
    }
}

// Several engine processes started together on a new user folder: all
// take one identity, the one the file holds.
TEST_F(MachineTokenTest, ProcessesStartingTogetherAgreeOnOneIdentity) {
    constexpr int kProcesses = 6;
    for (int round = 0; round < 30; round++) {
        SCOPED_TRACE(round);
        ForgetCreatorID();
        std::remove(TokenFile().c_str());
        int start[2], answers[2];
        ASSERT_EQ(pipe(start), 0);
        ASSERT_EQ(pipe(answers), 0);
        std::vector<pid_t> children;
        for (int p = 0; p < kProcesses; p++) {
            const pid_t pid = corvex::test::ForkWhenOtherThreadsSleep();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                close(start[1]);
                char c;
                // All start when the parent closes its end.
                while (read(start[0], &c, 1) > 0) {
                }
                const RUID id = CreatorID();
                _exit(write(answers[1], &id, sizeof id) == sizeof id ? 0 : 1);
            }
            children.push_back(pid);
        }
        close(start[0]);
        close(start[1]);
        close(answers[1]);
        std::vector<RUID> ids;
        RUID id;
        while (read(answers[0], &id, sizeof id) == sizeof id) ids.push_back(id);
        close(answers[0]);
        for (pid_t pid : children) {
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        ASSERT_EQ(ids.size(), size_t(kProcesses));
        const RUID inFile = IdInFile(TokenFile());
        for (RUID got : ids) ASSERT_EQ(got, inFile);
    }
}

TEST_F(MachineTokenTest, ChecksDependOnTheIdAlone) {
    uint32_t a1, b1, a2, b2, a3, b3;
    MachineTokenChecks(1234567890123ll, a1, b1);
    MachineTokenChecks(1234567890123ll, a2, b2);
    MachineTokenChecks(1234567890124ll, a3, b3);
    EXPECT_EQ(a1, a2);
    EXPECT_EQ(b1, b2);
    EXPECT_FALSE(a1 == a3 && b1 == b3);
}

TEST_F(MachineTokenTest, AnUnwritableFolderGivesAnIdentityForThisProcessOnly) {
    TempDir dir;
    WriteFile(dir.file("plain"), "not a folder");
    // A user folder below a plain file can be neither made nor written.
    setenv("CORVEX_USER_FOLDER", dir.file("plain/user").c_str(), 1);
    RUID id = CreatorID();
    EXPECT_NE(id, 0);
    EXPECT_EQ(CreatorID(), id);
    setenv("CORVEX_USER_FOLDER", UserFolder().c_str(), 1);
}

}  // namespace
