#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "applib/flnt_project_manager.h"
#include "applib/ipc/ipc_test_host.h"
#include "applib/ipc/zvh_handle_data.h"
#include "testsupport/bounded_run.h"

namespace {

using namespace IPC::Testing;

// The program sits beside the test program's folder: <build>/uiprocess/vantorui.
std::string Program() {
    char self[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, n > 0 ? std::size_t(n) : 0);
    return path.substr(0, path.rfind('/')) + "/uiprocess/vantorui";
}

Launch Start() {
    Launch l;
    l.program = Program();
    l.timeoutMs = 60000;
    return l;
}

Step Call(ZVH::HostCallMode mode) {
    Step s;
    s.call.context.callMode = mode;
    return s;
}

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The program's toolkit runs on the offscreen platform, its settings in the test's folder.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ASSERT_EQ(access(Program().c_str(), X_OK), 0) << Program();
    }
    const IPC::BufferSizes sizes{1 << 16, 1 << 16};
};

TEST_F(SessionTest, ServesScriptedCallsAndExitsZeroWhenTheHostEnds) {
    Script script;
    script.steps = {Call(ZVH::HostCallMode::Render), Call(ZVH::HostCallMode::GetTrackingData),
                    Call(ZVH::HostCallMode::ShowHelp)};
    Step shutdown;
    shutdown.kind = Step::Shutdown;
    script.steps.push_back(shutdown);
    script.ending = Ending::End;
    const Report r = runProgram(Start(), script, sizes);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.exitStatus, 0) << r.error;
    ASSERT_EQ(r.calls.size(), 3u);
    for (const CallReport& c : r.calls) {
        EXPECT_TRUE(c.answered) << c.mode;
        EXPECT_FALSE(c.result) << c.mode;  // not served by the UI process
        EXPECT_FALSE(c.failed) << c.mode;
    }
    // Render made the application object with its main window, which the shutdown closes.
    ASSERT_EQ(r.shutdownResults.size(), 1u);
    EXPECT_TRUE(r.shutdownResults[0]);
}

// The exit status of the program when its host dies: the host runs in a
// child that dies as scripted, and this process adopts the orphaned program.
// afterMs, when given, gets the time from the host's death to the program's exit.
int StatusAfterTheHostDies(const Script& script, const Launch& launch, IPC::BufferSizes sizes,
                           double* afterMs = nullptr) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t driver = corvex::test::ForkWhenOtherThreadsSleep();
    if (driver == 0) {
        runProgram(launch, script, sizes);
        _exit(0);
    }
    int st = 0;
    waitpid(driver, &st, 0);
    const auto died = std::chrono::steady_clock::now();
    int status = -1;
    for (int waited = 0; waited < 60000; waited += 5) {
        const pid_t pid = waitpid(-1, &st, WNOHANG);
        if (pid > 0) {
            status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            break;
        }
        if (pid < 0) break;
        usleep(5000);
    }
    if (afterMs)
        *afterMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - died).count();
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    return status;
}

// A host project handle holding an empty project.
QByteArray ProjectHandle() {
    FLNT_ProjectManager pm;
    ZVH::HandleData d;
    d.set(ZVH::HandleData::SectionGuids::projectFile, pm.toByteArray(true), true);
    return d.toBytes();
}

TEST_F(SessionTest, AHostKilledWhileTheWindowIsUpEndsTheProgramWithinTwoSeconds) {
    Script script;
    Step show = Call(ZVH::HostCallMode::ShowUI);
    show.call.projectHandle = ProjectHandle();
    // The window is up once the program has stopped asking.
    show.call.dieWhenQuietMs = 1500;
    script.steps = {show};
    double afterMs = -1;
    EXPECT_EQ(StatusAfterTheHostDies(script, Start(), sizes, &afterMs), 1);
    EXPECT_GE(afterMs, 0);
    EXPECT_LT(afterMs, 2000);
}

TEST_F(SessionTest, AShutdownWhileTheWindowIsUpSavesIntoTheHandleAndIsAnswered) {
    Script script;
    Step show = Call(ZVH::HostCallMode::ShowUI);
    show.call.projectHandle = ProjectHandle();
    show.call.shutdownWhenQuietMs = 1000;
    script.steps = {show};
    script.ending = Ending::End;
    const Report r = runProgram(Start(), script, sizes);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.exitStatus, 0) << r.error;
    ASSERT_EQ(r.shutdownResults.size(), 1u) << r.error;
    EXPECT_TRUE(r.shutdownResults[0]);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_TRUE(r.calls[0].answered);
    EXPECT_TRUE(r.calls[0].result);
    // The autosave: the project went back into the host's handle.
    ASSERT_FALSE(r.calls[0].handlesTaken.empty());
    const ZVH::HandleData saved(ZVH::Handle(r.calls[0].handlesTaken.back(), false));
    ASSERT_TRUE(saved.isValid());
    EXPECT_NE(FLNT_ProjectManager::createFromHandle(saved.data(ZVH::HandleData::SectionGuids::projectFile)),
              nullptr);
}

TEST_F(SessionTest, ASessionThatFailsExitsOne) {
    Script script;
    script.steps = {Call(ZVH::HostCallMode::Render)};
    script.ending = Ending::Fail;
    const Report r = runProgram(Start(), script, sizes);
    EXPECT_EQ(r.exitStatus, 1) << r.error;
    for (Ending ending : {Ending::Vanish, Ending::DieMidMessage}) {
        script.ending = ending;
        EXPECT_EQ(StatusAfterTheHostDies(script, Start(), sizes), 1) << int(ending);
    }
}

// The host names the channel with whatever bytes it likes: the program
// joins that very object, not one whose name went through a text
// conversion (bytes that are not UTF-8 would come back changed).
TEST_F(SessionTest, JoinsAChannelWhoseNameIsNotUtf8) {
    for (const std::string& tail :
         {std::string("caf\xe9"), std::string("\xff\xfe"), std::string("k\xc3\xa4se")}) {
        Script script;
        script.steps = {Call(ZVH::HostCallMode::Render)};
        const Report r = runProgram(Start(), script, sizes, uniqueChannelName("vuiname") + tail);
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.exitStatus, 0) << r.error;
        EXPECT_EQ(r.calls.size(), 1u);
    }
}

TEST_F(SessionTest, BadChannelOptionsExitWithTheirStatus) {
    const struct {
        std::optional<std::string> name, c2s, s2c;
        int status;
    } cases[] = {
        {std::string("../etc/x"), std::nullopt, std::nullopt, 60},
        {std::string("a/b"), std::nullopt, std::nullopt, 60},
        {std::string(300, 'n'), std::nullopt, std::nullopt, 60},
        {std::nullopt, std::string("x"), std::nullopt, 61},
        {std::nullopt, std::nullopt, std::string("0"), 61},
        {std::nullopt, std::string("99999999999999"), std::nullopt, 61},
    };
    for (const auto& c : cases) {
        Launch l = Start();
        l.passName = c.name;
        l.passC2s = c.c2s;
        l.passS2c = c.s2c;
        const Report r = runProgram(l, Script(), sizes);
        EXPECT_EQ(r.exitStatus, c.status) << c.name.value_or("") << c.c2s.value_or("") << c.s2c.value_or("");
    }
}

// Runs the program with args, its error stream caught; answers the exit status.
int RunCaught(const std::string& args, std::string& out) {
    const std::string cmd = Program() + " " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int st = pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST_F(SessionTest, AChannelThatCannotBeJoinedSaysSoInOneLine) {
    const std::string absent = uniqueChannelName("absent");
    // An object others may open, as the host would never make it.
    const std::string open = uniqueChannelName("open");
    const int fd = shm_open(("/" + open).c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, 0644), 0);
    ASSERT_EQ(ftruncate(fd, 4096 + 2 * 65536), 0);
    close(fd);
    // A real channel with other queue sizes.
    IPC::Testing::TestHost other(uniqueChannelName("sized"), {4096, 4096});
    const struct {
        std::string name, why;
    } cases[] = {
        {absent, "No such file"},
        {open, "not owner-only"},
        {other.name(), "bytes, not the"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(RunCaught("--shared-memory-name=" + c.name + " --c2s-size=65536 --s2c-size=65536", out), 1)
            << c.name;
        const std::string line = "VantorUI: cannot join channel " + c.name + ": ";
        const size_t at = out.find(line);
        ASSERT_NE(at, std::string::npos) << out;
        const size_t end = out.find('\n', at);
        EXPECT_NE(out.substr(at, end - at).find(c.why), std::string::npos) << out;
        size_t lines = 0;
        for (size_t p = out.find("VantorUI:"); p != std::string::npos; p = out.find("VantorUI:", p + 1))
            lines++;
        EXPECT_EQ(lines, 1u) << out;
    }
    shm_unlink(("/" + open).c_str());
}

TEST_F(SessionTest, RefusalsSayWhyOnTheErrorStream) {
    std::string out;
    EXPECT_EQ(RunCaught("--shared-memory-name=../up --c2s-size=65536 --s2c-size=65536", out), 60);
    EXPECT_NE(out.find("VantorUI: failed to set up shared memory channel\n"), std::string::npos) << out;
    EXPECT_NE(out.find("VantorUI: invalid channel name ../up"), std::string::npos) << out;
    out.clear();
    EXPECT_EQ(RunCaught("--shared-memory-name=fine --c2s-size=0 --s2c-size=65536", out), 61);
    EXPECT_NE(out.find("VantorUI: failed to set up shared memory channel\n"), std::string::npos) << out;
    EXPECT_NE(out.find("VantorUI: invalid buffer size(s)\nVantorUI: "), std::string::npos) << out;
}

// The program this process started (a child whose image is the UI program), or 0.
pid_t StartedProgram() {
    DIR* d = opendir("/proc");
    if (!d) return 0;
    pid_t found = 0;
    while (dirent* e = readdir(d)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat;
        std::getline(in, stat);
        const std::size_t close = stat.rfind(')');
        int ppid = 0;
        if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) != 1 ||
            ppid != getpid())
            continue;
        char exe[PATH_MAX] = {};
        const std::string link = "/proc/" + std::to_string(pid) + "/exe";
        if (readlink(link.c_str(), exe, sizeof exe - 1) > 0 && std::string(exe) == Program()) found = pid;
    }
    closedir(d);
    return found;
}

// Whether the program has mapped a shared-memory object, as it does on
// joining the channel: by then main has run, and the loader's descriptors,
// which take the lowest free numbers for a moment while it opens each
// library, are gone.
bool JoinedTheChannel(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(in, line))
        if (line.find("/dev/shm/") != std::string::npos) return true;
    return false;
}

// Started with its standard streams closed, the program's own descriptors
// (its toolkit's event descriptor, display sockets, files it writes) would
// take numbers 0 to 2, and every later message on standard error would be
// written into one of them.
TEST_F(SessionTest, StartedWithoutStandardStreamsItKeepsThemOnTheNullDevice) {
    Launch l = Start();
    l.program = "/bin/sh";
    l.args = {"-c", "exec 0<&- 1>&- 2>&- \"$0\" \"$@\"", Program()};
    Script script;
    Step show = Call(ZVH::HostCallMode::ShowUI);
    show.call.projectHandle = ProjectHandle();
    show.call.shutdownWhenQuietMs = 1000;
    script.steps = {show};
    script.ending = Ending::End;
    std::atomic<bool> done{false};
    std::set<std::string> seen;
    std::thread watch([&] {
        while (!done.load()) {
            const pid_t pid = StartedProgram();
            if (pid && JoinedTheChannel(pid)) {
                for (int fd = 0; fd <= 2; ++fd) {
                    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
                    char target[PATH_MAX] = {};
                    if (readlink(link.c_str(), target, sizeof target - 1) > 0) seen.insert(target);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const Report r = runProgram(l, script, sizes);
    done = true;
    watch.join();
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.exitStatus, 0) << r.error;
    ASSERT_FALSE(seen.empty());
    for (const std::string& target : seen) EXPECT_EQ(target, "/dev/null");
}

}  // namespace
