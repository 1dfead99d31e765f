// Camera-raw helper connections and readers, against the stand-in helper
// built beside this program (helpers/advnet_test_helper.cpp).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/images/adv_net_driver.h"
#include "engine/images/adv_net_reader.h"
#include "engine/images/adv_shared_memory.h"
#include "engine/images/half.h"
#include "engine/images/img_buffer.h"
#include "engine/images/reader.h"
#include "engine/images/still_images.h"
#include "engine/images/tests/helpers/advnet_pattern.h"
#include "engine/platform/files.h"
#include "engine/platform/loggia.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/ruid.h"
#include "testsupport/testsupport.h"

using corvex::test::ReadFile;
using corvex::test::TempDir;
using corvex::test::UserFolder;
using corvex::test::WriteFile;

namespace {

constexpr int kPrefBlockKiB = 424, kPrefWindowMiB = 425, kPrefBmdInFlight = 430;

class AdvNetTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetupEngineFolders();  // helpers are looked for beside this program
        ResetPrefs(0);
        SetPrefI(kPrefWindowMiB, 64);
        logPath = dir.file("helper.log");
        setenv("CORVEX_ADVNET_LOG", logPath.c_str(), 1);
        for (const char* v : kSteering) unsetenv(v);
        savedWait = adv_reply_wait_ms;
    }
    void TearDown() override {
        FlushReaderCache();
        for (int k : {'A', 'B', 'R'}) TerminateAdvDriver(k);
        unsetenv("CORVEX_ADVNET_LOG");
        for (const char* v : kSteering) unsetenv(v);
        adv_reply_wait_ms = savedWait;
        ResetPrefs(0);
    }
    static constexpr const char* kSteering[] = {"CORVEX_ADVNET_MODE", "CORVEX_ADVNET_MODE_Ostrane",
                                                "CORVEX_ADVNET_OPEN", "CORVEX_ADVNET_DELAY_MS",
                                                "CORVEX_ADVNET_FRAME_MS"};
    // Lines the helper logged that begin with prefix.
    std::vector<std::string> Logged(const std::string& prefix) {
        std::vector<std::string> out;
        std::ifstream f(logPath);
        for (std::string line; std::getline(f, line);)
            if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
        return out;
    }
    pid_t HelperPid() {
        auto pids = Logged("pid ");
        return pids.empty() ? -1 : pid_t(std::atoi(pids.back().c_str()));
    }
    std::string Clip(const std::string& name) {
        std::string p = dir.file(name);
        WriteFile(p, "raw");
        return p;
    }
    // The pids of the helpers started under a program name.
    std::vector<pid_t> HelperPids(const std::string& program) {
        std::vector<pid_t> out;
        for (const std::string& line : Logged("pid "))
            if (line.size() > program.size() &&
                line.compare(line.size() - program.size(), program.size(), program) == 0)
                out.push_back(pid_t(std::atoi(line.c_str())));
        return out;
    }
    TempDir dir;
    std::string logPath;
    DWORD savedWait = 0;
};

// The engine's log lines, from any thread, while it lives.
class LogLines : public Loggia {
public:
    LogLines() : before(loggia) { loggia = this; }
    ~LogLines() override { loggia = before; }
    void ForwardToStatus(const char* msg) override {
        std::lock_guard<std::mutex> hold(lock);
        shown.push_back(msg);
    }
    // 1 when a line holding text was logged.
    bool Has(const std::string& text) {
        std::lock_guard<std::mutex> hold(lock);
        for (const std::string& line : shown)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    Loggia* before;
    std::mutex lock;
    std::vector<std::string> shown;
};

bool Gone(pid_t pid) {
    for (int i = 0; i < 100; i++) {
        if (kill(pid, 0) != 0 && errno == ESRCH) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Checks every pixel of a frame of the helper's pattern at the buffer's own depth.
void ExpectPattern(ImgBuffer* b, int kind, int frame, bool alpha) {
    const int w = b->Wid(), h = b->Hei();
    const size_t n = static_cast<size_t>(w);
    std::vector<unsigned char> bytes(n * 3), a(n);
    std::vector<unsigned short> words(n * 3);
    std::vector<FPixel> floats(n);
    int bad = 0;
    for (int y = 0; y < h; y++) {
        if (kind == 0) b->GetPix(0, y, w, bytes.data());
        if (kind == 1) b->GetPix(0, y, w, words.data());
        if (kind >= 2) b->GetPix(0, y, w, floats.data());
        for (int x = 0; x < w; x++) {
            for (int c = 0; c < 3; c++) {
                if (kind == 0) bad += bytes[size_t(x) * 3 + c] != advnet_pattern::Byte(frame, x, y, c);
                if (kind == 1) bad += words[size_t(x) * 3 + c] != advnet_pattern::Word(frame, x, y, c);
                if (kind >= 2) bad += (&floats[size_t(x)].r)[c] != advnet_pattern::Value(frame, x, y, c);
            }
        }
        if (alpha) {
            b->GetAlpha(0, y, w, a.data());
            for (int x = 0; x < w; x++) bad += a[size_t(x)] != advnet_pattern::Alpha(frame, x, y);
        }
    }
    EXPECT_EQ(bad, 0) << "pixel kind " << kind;
}

// The helper is started from the program folder, connects, and answers
// configure, open and frames, in the stream and in shared blocks, for every
// pixel kind, with and without alpha; OpenReader reaches it by extension.
TEST_F(AdvNetTest, OpensClipsAndReadsEveryPixelKind) {
    struct Case {
        int kind, blockKiB;
        bool alpha;
        int floatKind;
    } cases[] = {{0, 0, false, 0}, {1, 0, true, 0},   {2, 0, false, 1}, {3, 0, true, 2},
                 {0, 64, true, 0}, {1, 64, false, 0}, {2, 64, true, 1}, {3, 64, false, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " blocks " << c.blockKiB);
        FlushReaderCache();  // its readers go before their driver
        TerminateAdvDriver('B');
        SetPrefI(kPrefBlockKiB, c.blockKiB);
        RString name(
            Clip("clip_200_120_" + std::to_string(c.kind) + "_30" + (c.alpha ? "_a" : "") + ".braw").c_str());
        Reader* r = OpenReader(name);
        ASSERT_EQ(r->Type(), 'B');
        EXPECT_EQ(r->Wid(), 200);
        EXPECT_EQ(r->Hei(), 120);
        EXPECT_EQ(r->Len(), 30);
        EXPECT_NEAR(r->Rate(), 23.976, 1e-5);
        EXPECT_NEAR(r->Aspect(), 200.0 / 120.0, 1e-6);
        EXPECT_EQ(r->Threadable(), 1);
        ReaderControl control;
        control.alphaWanted = 1;
        ImgBuffer* b = r->GetImage(7, control);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->GetFrame(), 7);
        EXPECT_STREQ(b->MetaValue("frameNumber"), "7");
        EXPECT_EQ(b->FloatKind(), c.floatKind);
        EXPECT_EQ(b->HasAlpha(), c.alpha ? 1 : 0);
        ExpectPattern(b, c.kind, 7, c.alpha);
        b->OptRelease();
        ReaderCache::Release(r);
        auto frames = Logged("frame 7 ");
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.back().rfind(c.blockKiB ? "blocks" : "stream", 0), 0u) << frames.back();
    }
    EXPECT_EQ(Logged("configure ").size(), 8u);
}

// A 1920-wide float frame fills 45 rows of a 1,024 KiB block: 1080 rows take
// 24 blocks; the blocks go back to the helper, so frames keep coming.
TEST_F(AdvNetTest, FloatFrameArrivesInTwentyFourBlocks) {
    SetPrefI(kPrefBlockKiB, 1024);
    SetPrefI(kPrefWindowMiB, 60);  // room for two and a half frames
    RString name(Clip("clip_1920_1080_3_5.braw").c_str());
    AdvNetReader* r = AdvNetOpen('B', name);
    ASSERT_TRUE(r);
    EXPECT_EQ(Logged("shared ").back(), "1048576 60");
    ReaderControl control;
    for (int f = 0; f < 5; f++) {
        ImgBuffer* b = r->GetImage(f, control);
        ASSERT_TRUE(b);
        if (f == 4) ExpectPattern(b, 3, f, false);
        b->OptRelease();
    }
    auto frames = Logged("frame ");
    ASSERT_EQ(frames.size(), 5u);
    for (const std::string& f : frames) EXPECT_NE(f.find("blocks 24"), std::string::npos) << f;
    delete r;
}

TEST_F(AdvNetTest, ThreeFramesThroughTwoSlotsAllComplete) {
    SetPrefI(kPrefBmdInFlight, 2);
    setenv("CORVEX_ADVNET_FRAME_MS", "200", 1);
    RString name(Clip("clip_64_32_0_10.braw").c_str());
    AdvNetReader* r = AdvNetOpen('B', name);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->driver->slotCount, 2);
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int f = 0; f < 3; f++) {
        threads.emplace_back([&, f] {
            ReaderControl control;
            ImgBuffer* b = r->GetImage(f, control);
            if (b && b->GetFrame() == f && std::string(b->MetaValue("frameNumber")) == std::to_string(f))
                good++;
            if (b) b->OptRelease();
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 3);
    delete r;
}

// Killing the helper wakes every waiting request with no image; the next
// request fails at once; the dead helper is reaped and the next use of the
// kind starts a new one.
TEST_F(AdvNetTest, KilledHelperWakesEveryWaiter) {
    setenv("CORVEX_ADVNET_MODE", "hang", 1);
    SetPrefI(kPrefBmdInFlight, 2);
    RString name(Clip("clip_64_32_0_10.braw").c_str());
    AdvNetReader* r = AdvNetOpen('B', name);
    ASSERT_TRUE(r);
    r->SetMark(name);
    AdvNetDriver* d = r->driver;
    const pid_t pid = HelperPid();
    ASSERT_GT(pid, 0);
    std::vector<std::thread> threads;
    std::atomic<int> woken{0}, images{0};
    for (int f = 0; f < 3; f++) {
        threads.emplace_back([&, f] {
            ReaderControl control;
            ImgBuffer* b = r->GetImage(f, control);
            if (b) {
                images++;
                b->OptRelease();
            }
            woken++;
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(woken.load(), 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    for (auto& t : threads) t.join();
    EXPECT_EQ(woken.load(), 3);
    EXPECT_EQ(images.load(), 0);
    EXPECT_TRUE(d->dead);
    EXPECT_TRUE(Gone(pid)) << "the dead helper was not reaped";
    ReaderControl control;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(r->GetImage(0, control), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
    EXPECT_EQ(r->VerifyMark(), 0);

    unsetenv("CORVEX_ADVNET_MODE");
    AdvNetReader* again = AdvNetOpen('B', name);
    ASSERT_TRUE(again);
    EXPECT_NE(again->driver, d);
    EXPECT_NE(HelperPid(), pid);
    delete again;
    delete r;  // its driver is dead: no close is sent
    delete d;  // dropped by the kind, owned by no one
}

// A reader's destructor waits for its clip's requests only so long: a helper
// that never answers is cut off, and the waiting read wakes with no image.
TEST_F(AdvNetTest, ClosingOnAHungHelperIsBounded) {
    setenv("CORVEX_ADVNET_MODE", "hang", 1);
    RString name(Clip("clip_64_32_0_10.braw").c_str());
    AdvNetReader* r = AdvNetOpen('B', name);
    ASSERT_TRUE(r);
    AdvNetDriver* d = r->driver;
    d->replyWaitMs = 300;
    std::atomic<bool> done{false};
    std::thread reading([&] {
        ReaderControl control;
        EXPECT_EQ(r->GetImage(1, control), nullptr);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto t0 = std::chrono::steady_clock::now();
    r->closing = 1;
    d->Close(r->clip);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    reading.join();
    EXPECT_TRUE(done.load());
    EXPECT_TRUE(d->dead);
    delete r;
    TerminateAdvDriver('B');
}

// A helper that presents its token and then answers nothing: its configure
// reply misses the deadline, the helper is stopped and reaped, and the open
// fails with a log line. Meanwhile another kind opens at once, and a second
// open of the same kind waits for the first start rather than starting a
// second helper.
TEST_F(AdvNetTest, MuteHelperMissesItsDeadlineAndHoldsUpNoOtherKind) {
    setenv("CORVEX_ADVNET_MODE_Ostrane", "mute", 1);
    adv_reply_wait_ms = 2000;
    LogLines log;
    RString braw(Clip("clip_16_8_0_3.braw").c_str()), mxf(Clip("clip_16_8_0_3.mxf").c_str());
    std::atomic<int> ended{0};
    AdvNetReader* muted[2] = {nullptr, nullptr};
    const auto t0 = std::chrono::steady_clock::now();
    std::thread first([&] {
        muted[0] = AdvNetOpen('B', braw);
        ended++;
    });
    while (HelperPids("Ostrane").empty() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::thread second([&] {
        muted[1] = AdvNetOpen('B', braw);
        ended++;
    });
    AdvNetReader* arri = AdvNetOpen('A', mxf);
    EXPECT_EQ(ended.load(), 0) << "the ARRIRAW open waited for the mute helper";
    ASSERT_TRUE(arri);
    ReaderControl control;
    ImgBuffer* b = arri->GetImage(1, control);
    ASSERT_TRUE(b);
    b->OptRelease();
    first.join();
    second.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_EQ(muted[0], nullptr);
    EXPECT_EQ(muted[1], nullptr);
    EXPECT_TRUE(log.Has("Ostrane did not answer configure within 2000 ms"));
    const std::vector<pid_t> pids = HelperPids("Ostrane");
    ASSERT_EQ(pids.size(), 1u) << "a second helper was started";
    EXPECT_TRUE(Gone(pids[0])) << "the mute helper was not stopped";
    // The next open of the kind starts a new helper.
    unsetenv("CORVEX_ADVNET_MODE_Ostrane");
    AdvNetReader* again = AdvNetOpen('B', braw);
    ASSERT_TRUE(again);
    EXPECT_EQ(HelperPids("Ostrane").size(), 2u);
    delete again;
    delete arri;
}

// A frame request the helper never answers wakes at its deadline with no
// image; the helper is stopped and reaped, and the reader's next request
// fails at once.
TEST_F(AdvNetTest, SilentFrameRequestMissesItsDeadline) {
    setenv("CORVEX_ADVNET_MODE", "hang", 1);
    LogLines log;
    RString name(Clip("clip_64_32_0_10.braw").c_str());
    AdvNetReader* r = AdvNetOpen('B', name);
    ASSERT_TRUE(r);
    AdvNetDriver* d = r->driver;
    d->replyWaitMs = 300;
    const pid_t pid = HelperPid();
    ASSERT_GT(pid, 0);
    ReaderControl control;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(r->GetImage(4, control), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_TRUE(log.Has("Ostrane did not answer a frame request within 300 ms"));
    EXPECT_TRUE(Gone(pid)) << "the silent helper was not stopped";
    // The receiver marks the driver dead, then reaps: the pid is let go just
    // after the helper is gone.
    for (int i = 0; i < 100 && !(d->dead && d->helperPid == -1); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(d->dead);
    EXPECT_EQ(d->helperPid, -1);
    const auto t1 = std::chrono::steady_clock::now();
    EXPECT_EQ(r->GetImage(5, control), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::milliseconds(100));
    delete r;
}

// Open replies whose size, length, aspect or rate no clip can have are
// refused with a log line, and the helper is told to close the clip.
TEST_F(AdvNetTest, OpenRepliesNoClipCanHaveAreRefused) {
    const char* bad[] = {
        "2147483647 8 3 2 24", "16 -7 3 2 24",  "0 8 3 2 24",   "16 8 0 2 24",
        "16 8 -7 2 24",        "16 8 3 nan 24", "16 8 3 -7 24", "16 8 3 inf 24",
        "16 8 3 2 nan",        "16 8 3 2 -7",   "16 8 3 2 0",   "16 8 2147483647 2 24",
    };
    RString name(Clip("clip_16_8_0_3.braw").c_str());
    for (const char* stated : bad) {
        SCOPED_TRACE(stated);
        setenv("CORVEX_ADVNET_OPEN", stated, 1);
        TerminateAdvDriver('B');  // the helper reads its steering when it starts
        const size_t closes = Logged("close ").size();
        LogLines log;
        EXPECT_EQ(AdvNetOpen('B', name), nullptr);
        EXPECT_TRUE(log.Has("refused"));
        EXPECT_EQ(Logged("close ").size(), closes + 1);
    }
    setenv("CORVEX_ADVNET_OPEN", "16 8 3 1.5 25", 1);
    TerminateAdvDriver('B');
    AdvNetReader* r = AdvNetOpen('B', name);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Wid(), 16);
    EXPECT_EQ(r->Len(), 3);
    EXPECT_DOUBLE_EQ(r->Aspect(), 1.5);
    EXPECT_DOUBLE_EQ(r->Rate(), 25);
    delete r;
}

// A process that connects without the token, or with a wrong one, gets
// nothing and is closed; the helper that presents the token is served.
TEST_F(AdvNetTest, IntrudersGetNothing) {
    setenv("CORVEX_ADVNET_DELAY_MS", "700", 1);
    AdvNetDriver d('B', 4);
    d.acceptWaitMs = 10000;  // a loaded machine may start the helper slowly
    std::atomic<int> opened{-1};
    std::thread opening([&] { opened = d.OpenSocket(); });
    while (!d.listenPort && opened < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int port = d.listenPort;
    ASSERT_GT(port, 0);
    auto connectTo = [&] {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return s;
    };
    std::string wrong(
        "\x09\0\0\0"
        "00000000\0",
        13),
        garbage(40, '\x02');
    int silent = connectTo(), bad = connectTo(), noise = connectTo();
    ASSERT_EQ(send(bad, wrong.data(), wrong.size(), 0), 13);
    ASSERT_EQ(send(noise, garbage.data(), garbage.size(), MSG_NOSIGNAL), 40);
    opening.join();
    ASSERT_EQ(opened.load(), 1);
    for (int s : {silent, bad, noise}) {
        char c;
        EXPECT_LE(recv(s, &c, 1, 0), 0) << "an intruder got a byte";
        close(s);
    }
    RString options("1,10,1");
    EXPECT_EQ(d.Configure(options), 1);
    EXPECT_EQ(Logged("configure "), std::vector<std::string>{"1,10,1"});
    AdvNetReader r(&d, 'B');
    RString name(Clip("clip_16_8_0_3.braw").c_str());
    EXPECT_EQ(d.Open(name, &r), 1);
    EXPECT_EQ(r.clip, 1);
    ReaderControl control;
    ImgBuffer* b = r.GetImage(2, control);
    ASSERT_TRUE(b);
    b->OptRelease();
}

// A helper that never connects is killed and reaped after the wait.
TEST_F(AdvNetTest, SilentHelperIsKilledAndReaped) {
    EXPECT_EQ(AdvNetDriver('A', 1).acceptWaitMs, 3000u);
    setenv("CORVEX_ADVNET_MODE", "silent", 1);
    AdvNetDriver d('A', 1);
    d.acceptWaitMs = 400;
    std::atomic<int> opened{-1};
    std::thread opening([&] { opened = d.OpenSocket(); });
    pid_t pid = -1;
    while (opened < 0 && pid <= 0) {
        pid = d.helperPid;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    opening.join();
    EXPECT_EQ(opened.load(), 0);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(Gone(pid));
    EXPECT_EQ(d.helperPid, -1);
    // No child is left behind, not even a zombie.
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// The helper outlives every file the engine or its host opens meanwhile: it
// gets its standard streams and its connection, and no other descriptor of
// the process that started it, inheritable or not.
TEST_F(AdvNetTest, HelperInheritsNoOtherDescriptor) {
    const std::string marker = dir.file("open_while_spawning.txt");
    WriteFile(marker, "x");
    const int plain = open(marker.c_str(), O_RDONLY);  // as a host's or a FILE*'s descriptor is
    ASSERT_GE(plain, 0);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    AdvNetDriver d('A', 1);
    ASSERT_EQ(d.OpenSocket(), 1);
    const pid_t pid = d.helperPid;
    ASSERT_GT(pid, 0);
    std::string others;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        const int fd = std::atoi(e.path().filename().c_str());
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
        if (fd > 2 && target.rfind("socket:", 0) != 0) others += std::to_string(fd) + " " + target + "\n";
    }
    EXPECT_EQ(others, "");
    close(plain);
    close(pipeFds[0]);
    close(pipeFds[1]);
}

TEST_F(AdvNetTest, OptionTextsFromFactoryPreferences) {
    int slots = 0;
    EXPECT_STREQ(AdvOptionText('A', &slots), "1,4,0");
    EXPECT_EQ(slots, 6);
    EXPECT_STREQ(AdvOptionText('B', &slots), "1,10,1");
    EXPECT_EQ(slots, 6);
    const std::string cache = std::string(home_app_dir) + "/RedCache";
    EXPECT_EQ(std::string(AdvOptionText('R', &slots)), "4,-1,0,0,0,3,4096,4096,0,\"" + cache + "\"");
    EXPECT_EQ(slots, 6);
    EXPECT_TRUE(std::filesystem::is_directory(cache));
    // The text the helper gets is exactly that.
    RString name(Clip("clip_16_8_0_3.r3d").c_str());
    AdvNetReader* r = AdvNetOpen('R', name);
    ASSERT_TRUE(r);
    EXPECT_EQ(Logged("configure ").back(), "4,-1,0,0,0,3,4096,4096,0,\"" + cache + "\"");
    delete r;
    // A quote in the user folder's path leaves the folder out.
    const char* saved = home_app_dir;
    home_app_dir = "/tmp/a\"b";
    EXPECT_STREQ(AdvOptionText('R', nullptr), "4,-1,0,0,0,3,4096,4096,0,\"\"");
    home_app_dir = saved;
}

// A still read on a frame-reading thread starts its helper, whose shared
// area is named with a new id, while the document's thread goes on making
// ids; each thread's ids still rise (and, under the race checker, the two
// share nothing unguarded).
TEST_F(AdvNetTest, HelperStartedOnAReadingThreadWhileTheDocumentMakesIds) {
    SetPrefI(kPrefBlockKiB, 64);
    std::string path = dir.file("still_40_20_3.ari");
    WriteFile(path, "raw");
    std::atomic<bool> done{false};
    ImgBuffer* b = nullptr;
    std::thread reading([&] {
        ReaderControl control;
        b = GetStillImage(path.c_str(), control);
        done.store(true);
    });
    RUID last = CreateNewRUID();
    int notRising = 0;
    while (!done.load()) {
        const RUID id = CreateNewRUID();
        notRising += id <= last;
        last = id;
    }
    reading.join();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Wid(), 40);
    b->OptRelease();
    EXPECT_EQ(notRising, 0);
    EXPECT_FALSE(Logged("shared ").empty()) << "the helper was given no shared area";
}

TEST_F(AdvNetTest, StillsThroughTheArriHelper) {
    std::string path = dir.file("still_40_20_3.ari");
    WriteFile(path, "raw");
    ReaderControl control;
    control.exposure = 2;
    ImgBuffer* b = GetStillImage(path.c_str(), control);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Wid(), 40);
    EXPECT_FLOAT_EQ(b->GetScaling(), 2.0f);
    b->OptRelease();
    RString message;
    EXPECT_EQ(AdvNetReadStill('A', dir.file("unknown.ari").c_str(), control, message), nullptr);
    EXPECT_STREQ(message, "Can't read still");
    // Kinds without a driver start nothing.
    EXPECT_EQ(AdvNetReadStill('D', path.c_str(), control, message), nullptr);
    EXPECT_EQ(AdvNetReadStill('P', path.c_str(), control, message), nullptr);
    EXPECT_EQ(GetAdvDriver('D'), nullptr);
}

TEST_F(AdvNetTest, UnopenableClipGivesNoReader) {
    RString name(Clip("other.braw").c_str());
    EXPECT_EQ(AdvNetOpen('B', name), nullptr);
    Reader* r = OpenReader(name);
    EXPECT_EQ(r->Type(), '0');
    delete r;
}

TEST(AdvNetDriverSlots, SlotCountsAndPoolSizes) {
    for (auto [asked, got] : {std::pair{0, 32}, {1, 1}, {5, 5}, {32, 32}, {33, 32}, {-4, 32}}) {
        AdvNetDriver d('B', asked);
        EXPECT_EQ(d.slotCount, got);
        EXPECT_EQ(d.freeSlots.size(), size_t(got));
    }
    AdvSharedMemory pool(1 << 10, 8);
    RString name;
    ASSERT_EQ(pool.CreateShared(name), 1);
    EXPECT_EQ(std::strncmp(name, "/CvxI", 5), 0);
    EXPECT_EQ(name.Len(), 21);
    AdvSharedMemory peer(1 << 10, 8);
    ASSERT_EQ(peer.OpenShared(name), 1);
    peer.SetUpFreeBlocks();
    std::vector<int32_t> a, b;
    peer.RequestBlocks(6, a);
    EXPECT_EQ(a.size(), 6u);
    std::thread waiter([&] { peer.RequestBlocks(4, b); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(b.empty());
    peer.Block(a[0])[5] = 42;
    EXPECT_EQ(pool.Block(a[0])[5], 42);
    peer.FreeBlocks(a);
    waiter.join();
    EXPECT_EQ(b.size(), 4u);
    EXPECT_TRUE(a.empty());
}

// ---- Hostile replies, fed to the receiver through a socket pair ----

std::string Le32(int32_t v) {
    std::string s(4, 0);
    for (int i = 0; i < 4; i++) s[size_t(i)] = char(uint32_t(v) >> (8 * i));
    return s;
}

std::string ReplyHeader(int kind, int msgLen, int slot, int clip, int format, int w, int h, int blocks,
                        int meta) {
    std::string r = Le32(kind) + Le32(msgLen) + Le32(slot) + Le32(clip) + Le32(0);
    r += char(format & 255);
    r += char(format >> 8);
    r += std::string("\xff\xff", 2);
    return r + Le32(w) + Le32(h) + Le32(blocks) + Le32(meta);
}

TEST(AdvNetReplies, UntrustworthyRepliesEndTheConnection) {
    struct Case {
        const char* what;
        std::string bytes;
        int waitingOpcode;  // of slot 0; 0: no slot waiting
        int expect;
    } cases[] = {
        {"slot past the slot count", ReplyHeader(2, 0, 4, 0, 0, 0, 0, 0, 0), kAdvConfigure, 0},
        {"slot not waiting", ReplyHeader(2, 0, 1, 0, 0, 0, 0, 0, 0), kAdvConfigure, 0},
        {"frame for an open request", ReplyHeader(5, 0, 0, 0, 0, 2, 2, 0, 0), kAdvOpenClip, 0},
        {"frame without a slot", ReplyHeader(5, 0, -1, 0, 0, 2, 2, 0, 0), 0, 0},
        {"huge frame", ReplyHeader(5, 0, 0, 0, 3, 65536, 65536, 0, 0), kAdvGetFrame, 0},
        {"negative width", ReplyHeader(5, 0, 0, 0, 0, -2, 2, 0, 0), kAdvGetFrame, 0},
        {"blocks without a pool", ReplyHeader(5, 0, 0, 0, 0, 2, 2, 1, 0) + Le32(0), kAdvGetFrame, 0},
        {"negative message length", ReplyHeader(2, -1, 0, 0, 0, 0, 0, 0, 0), kAdvConfigure, 0},
        {"oversized message", ReplyHeader(2, 1 << 30, 0, 0, 0, 0, 0, 0, 0), kAdvConfigure, 0},
        {"negative metadata count", ReplyHeader(5, 0, 0, 0, 0, 0, 0, 0, -1), kAdvGetFrame, 0},
        {"truncated pixels", ReplyHeader(5, 0, 0, 0, 0, 4, 4, 0, 0) + "abc", kAdvGetFrame, 0},
        {"message without a slot", ReplyHeader(2, 3, -1, 0, 0, 0, 0, 0, 0) + std::string("ok\0", 3), 0, 1},
        // The same reply twice: the second is refused.
        {"good frame",
         ReplyHeader(5, 0, 0, 0, 0, 1, 1, 0, 0) + "abc" + ReplyHeader(5, 0, 0, 0, 0, 1, 1, 0, 0) + "abc",
         kAdvGetFrame, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ASSERT_EQ(write(fds[1], c.bytes.data(), c.bytes.size()), ssize_t(c.bytes.size()));
        close(fds[1]);
        AdvNetDriver d('B', 4);
        d.sock = fds[0];
        int slot = -1;
        if (c.waitingOpcode) {
            slot = d.GetFreeSlot(0);
            d.slots[slot].opcode = c.waitingOpcode;
            d.slots[slot].state = 2;
            ASSERT_EQ(slot, 3);
            // Slot 0 is where the cases aim.
            std::swap(d.slots[0].state, d.slots[3].state);
            std::swap(d.slots[0].opcode, d.slots[3].opcode);
        }
        EXPECT_EQ(d.ReceiveReply(), c.expect);
        if (c.expect && c.waitingOpcode) {
            EXPECT_EQ(d.ReceiveReply(), 0);
        }
        if (c.waitingOpcode) {
            EXPECT_EQ(d.slots[0].replied, c.expect == 1);
            if (c.expect) {
                EXPECT_EQ(d.slots[0].pixelBytes, 3u);
            }
            d.slots[0].state = 0;
            d.slots[3].state = 2;
            d.slots[3].replied = true;
            d.FreeSlot(3);
        }
    }
}

}  // namespace
