// Host sessions against a real second process: the test host program plays
// the host plug-in from a script; this process is the UI process.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "applib/ipc/ipc_host.h"
#include "applib/ipc/ipc_shm_layout.h"
#include "applib/ipc/ipc_test_host.h"
#include "applib/ipc/ipc_wire.h"
#include "applib/nubo_logger.h"
#include "testsupport/bounded_run.h"

namespace {

using IPC::Channel;
using IPC::Testing::Report;

std::string ProgramBeside(const char* name) {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

// Starts ipc_test_host on a script and waits for its channel; report() waits
// for it to end and reads what it saw.
class HostProcess {
public:
    HostProcess(const std::string& scriptJson, IPC::BufferSizes sizes, int timeoutMs = 20000)
        : name_(IPC::Testing::uniqueChannelName("session")), sizes_(sizes) {
        const QString script = dir_.filePath("script.json");
        QFile f(script);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(scriptJson));
        f.close();
        reportPath_ = dir_.filePath("report.json").toStdString();
        std::vector<std::string> args{ProgramBeside("ipc_test_host"),
                                      "--script=" + script.toStdString(),
                                      "--report=" + reportPath_,
                                      "--name=" + name_,
                                      "--c2s-size=" + std::to_string(sizes.c2s),
                                      "--s2c-size=" + std::to_string(sizes.s2c),
                                      "--timeout-ms=" + std::to_string(timeoutMs)};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        pid_ = corvex::test::ForkWhenOtherThreadsSleep();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        char line[16] = {};
        const ssize_t n = read(out[0], line, sizeof line - 1);
        close(out[0]);
        EXPECT_GT(n, 0);
        EXPECT_EQ(std::string(line, n > 0 ? n : 0), "ready\n");
    }
    ~HostProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& name() const { return name_; }
    IPC::BufferSizes sizes() const { return sizes_; }
    // The exit status, and the report it wrote (if any).
    int wait(Report* report = nullptr) {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        if (report) {
            QFile f(QString::fromStdString(reportPath_));
            if (f.open(QIODevice::ReadOnly)) *report = IPC::Testing::reportFromJson(f.readAll());
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }

private:
    QTemporaryDir dir_;
    std::string name_, reportPath_;
    IPC::BufferSizes sizes_;
    pid_t pid_ = -1;
};

// A project handle with a project section, as the host would hold it.
QByteArray HandleBytes() {
    ZVH::HandleData d;
    d.set(ZVH::HandleData::SectionGuids::projectFile, QByteArray("project bytes"), true);
    return d.toBytes();
}

TEST(IpcHostSession, EveryQueryMakesTheRoundTripWithTheScriptedAnswers) {
    const std::string script = R"({"steps":[{"call":{
        "mode":9,"effectContext":2,"currentFrame":12.5,"currentView":1,"numFramesOrFields":40,"time":0.5,
        "total":100,"part":3,"fps":24.0,"pixelAspect":1.5,"currentWidth":1920,"currentHeight":1080,
        "projectWidth":3840,"projectHeight":2160,"trimIn":4,"trimOut":96,"proxyScale":0.5,
        "inverseTrackingData":true,"viewMatteFlags":7,"hostName":"Scripted Host",
        "features":[17,27,39],"views":2,"hostId":5,"silent":true,
        "messageBox":{"status":0,"type":2,"title":"T","text":"<b>x</b>"},
        "handle":")" + HandleBytes().toBase64().toStdString() +
                               R"(",
        "takeHandleStatus":0,"modalStatus":0,
        "suite":{"version":3,"tracks":[
            {"version":3,"layerId":4294967295,"active":true,"surface":true,"surfaceHandle":"c3VyZg==","range":[1,10]},
            {"version":1,"layerId":7,"active":false}]}}}],"ending":"end"})";
    HostProcess host(script, {8192, 8192});
    IPC::Host ui(host.name(), host.sizes(), &Nubo::Logger::logger());
    bool served = false;
    auto callback = [&](ZVHHost& h) {
        served = true;
        const ZVH::CallContext& c = h.callContext();
        EXPECT_EQ(h.callMode(), ZVH::HostCallMode::GetTrackingData);
        EXPECT_EQ(h.effectContext(), 2);
        EXPECT_EQ(c.currentFrame, 12.5);
        EXPECT_EQ(c.numFramesOrFields, 40);
        EXPECT_EQ(h.getTotal(), 100);
        EXPECT_EQ(h.getPart(), 3);
        EXPECT_FLOAT_EQ(h.getTime(), 0.5f);
        float fps = 0, aspect = 0;
        int w = 0, hh = 0, in = 0, out = 0;
        EXPECT_EQ(h.getFPS(fps), eStatus_OK);
        EXPECT_EQ(h.getPixelAspect(aspect), eStatus_OK);
        h.getCurrWidth(w);
        h.getCurrHeight(hh);
        h.getTrim(in, out);
        EXPECT_FLOAT_EQ(fps, 24.0f);
        EXPECT_FLOAT_EQ(aspect, 1.5f);
        EXPECT_EQ(std::make_pair(w, hh), std::make_pair(1920, 1080));
        EXPECT_EQ(std::make_pair(in, out), std::make_pair(4, 96));
        EXPECT_EQ(c.projectWidth, 3840);
        EXPECT_EQ(c.proxyScale, 0.5);
        EXPECT_TRUE(c.inverseTrackingData);
        EXPECT_EQ(c.viewMatteFlags, 7u);
        EXPECT_EQ(c.hostName, "Scripted Host");

        EXPECT_TRUE(h.supportsFeature(ZVH::HostFeatureType::SplitViews));
        EXPECT_FALSE(h.supportsFeature(ZVH::HostFeatureType::ShowMessageBox));
        EXPECT_TRUE(h.supportsFeature(ZVH::HostFeatureType::OfxParamTypeBytes));
        EXPECT_EQ(h.viewsCount(), 2);
        EXPECT_EQ(h.hostId(), 5);
        EXPECT_TRUE(h.silentMode());
        ZVH::MessageBoxInfo box;
        EXPECT_EQ(h.messageBoxInfo(box), eStatus_OK);
        EXPECT_EQ(box.type, 2);
        EXPECT_EQ(box.title, "T");
        EXPECT_EQ(box.text, "<b>x</b>");
        EXPECT_FALSE(box.informativeText.has_value());
        EXPECT_EQ(h.enterModal(), eStatus_OK);

        auto handle = h.projectHandle(0);
        EXPECT_EQ(h.projectHandle(1), nullptr);
        EXPECT_NE(handle, nullptr);
        if (handle) {
            ZVH::HandleData data(*handle);
            EXPECT_TRUE(data.isValid());
            EXPECT_EQ(data.data(ZVH::HandleData::SectionGuids::projectFile), "project bytes");
            data.set(ZVH::HandleData::SectionGuids::projectFile, QByteArray(70000, 'p'), false);
            EXPECT_TRUE(data.writeToHandle(*handle));
            EXPECT_EQ(h.setProjectHandle(0, *handle), eStatus_OK);
            // The host now holds what it took.
            EXPECT_EQ(
                ZVH::HandleData(*h.projectHandle(0)).data(ZVH::HandleData::SectionGuids::projectFile).size(),
                70000);
        }

        auto suite = h.pointTrackingSuite();
        EXPECT_NE(suite, nullptr);
        if (suite) {
            EXPECT_EQ(suite->version(), 3);
            EXPECT_EQ(suite->trackCount(), 2);
            auto t0 = suite->track(0), t1 = suite->track(1);
            EXPECT_EQ(suite->track(2), nullptr);
            EXPECT_EQ(suite->track(-1), nullptr);
            EXPECT_EQ(t0->layerId(), 4294967295u);
            EXPECT_TRUE(t0->isActive());
            EXPECT_TRUE(t0->hasSurface());
            EXPECT_EQ(*t0->surfaceDataHandle(), "surf");
            EXPECT_EQ(t1->version(), 1);
            EXPECT_FALSE(t1->isActive());
            EXPECT_FALSE(t1->hasSurface());
            EXPECT_EQ(t1->surfaceDataHandle(), nullptr);
            double first = -5, last = -5;
            EXPECT_TRUE(suite->frameRange(0, first, last));
            EXPECT_EQ(std::make_pair(first, last), std::make_pair(1.0, 10.0));
            EXPECT_FALSE(suite->frameRange(1, first, last));

            struct P : ZVH::PT::Point {
                double xv, yv;
                P(double x = 0, double y = 0) : xv(x), yv(y) {}
                double x() const override { return xv; }
                double y() const override { return yv; }
                double* xAddress() override { return &xv; }
                double* yAddress() override { return &yv; }
            };
            struct S : ZVH::PT::SurfaceData {
                P pts[5] = {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}};
                int32_t id() const override { return 77; }
                const ZVH::PT::Point& point(int i) const override { return pts[i]; }
            };
            struct D : ZVH::PT::PointData {
                int32_t id() const override { return 78; }
                double x() const override { return 0.25; }
                double y() const override { return -0.75; }
            };
            EXPECT_EQ(suite->setSurfaceData(0, 0, S(), 3.0), eStatus_OK);
            EXPECT_EQ(suite->setPointData(0, 0, D(), 4.0), eStatus_OK);
            EXPECT_EQ(suite->setPointData(5, 0, D(), 4.0), eStatus_BadArgument);
        }
        EXPECT_EQ(h.exitModal(), eStatus_OK);
        return true;
    };
    EXPECT_TRUE(ui.execIPCSession(callback, {}));
    EXPECT_TRUE(served);
    EXPECT_TRUE(ui.failure().empty());
    Report report;
    EXPECT_EQ(host.wait(&report), 0);
    ASSERT_EQ(report.calls.size(), 1u);
    const auto& call = report.calls[0];
    EXPECT_TRUE(call.answered);
    EXPECT_TRUE(call.result);
    EXPECT_EQ(call.mode, 9);
    const std::vector<std::string> first{"supportsFeature 17",
                                         "supportsFeature 21",
                                         "supportsFeature 39",
                                         "viewsCount",
                                         "hostId",
                                         "silentMode",
                                         "messageBoxInfo",
                                         "enterModal",
                                         "projectHandle 0",
                                         "projectHandle 1",
                                         "setProjectHandle 0",
                                         "projectHandle 0"};
    ASSERT_GE(call.queries.size(), first.size());
    EXPECT_EQ(std::vector<std::string>(call.queries.begin(), call.queries.begin() + first.size()), first);
    EXPECT_EQ(call.queries.back(), "exitModal");
    ASSERT_EQ(call.handlesTaken.size(), 1u);
    EXPECT_EQ(ZVH::HandleData(call.handlesTaken[0]).data(ZVH::HandleData::SectionGuids::projectFile),
              QByteArray(70000, 'p'));
    ASSERT_EQ(call.handOvers.size(), 2u);
    EXPECT_TRUE(call.handOvers[0].surface);
    EXPECT_EQ(call.handOvers[0].id, 77);
    EXPECT_EQ(call.handOvers[0].frame, 3.0);
    EXPECT_EQ(call.handOvers[0].xy[9], 10.0);
    EXPECT_FALSE(call.handOvers[1].surface);
    EXPECT_EQ(call.handOvers[1].xy[0], 0.25);
    EXPECT_EQ(call.handOvers[1].xy[1], -0.75);
}

TEST(IpcHostSession, QueriesFromSeveralThreadsGetTheirOwnAnswers) {
    HostProcess host(R"({"steps":[{"call":{"mode":0,"features":[27],"views":3,"hostId":9}}],"ending":"end"})",
                     {512, 512});
    IPC::Host ui(host.name(), host.sizes());
    std::atomic<int> wrong{0};
    EXPECT_TRUE(ui.execIPCSession(
        [&](ZVHHost& h) {
            std::vector<std::thread> threads;
            for (int t = 0; t < 3; ++t) {
                threads.emplace_back([&, t] {
                    for (int k = 0; k < 40; ++k) {
                        const bool ok = t == 0   ? h.supportsFeature(ZVH::HostFeatureType::SilentMode)
                                        : t == 1 ? h.viewsCount() == 3
                                                 : h.hostId() == 9;
                        if (!ok) ++wrong;
                    }
                });
            }
            for (std::thread& th : threads) th.join();
            return true;
        },
        {}));
    EXPECT_EQ(wrong.load(), 0);
    Report report;
    EXPECT_EQ(host.wait(&report), 0);
    ASSERT_EQ(report.calls.size(), 1u);
    EXPECT_EQ(report.calls[0].queries.size(), 120u);
}

TEST(IpcHostSession, CallsAreServedInOrderAndTheEndingDecidesTheResult) {
    for (const char* ending : {"end", "fail"}) {
        const std::string script = std::string(R"({"steps":[{"call":{"mode":0}},{"call":{"mode":1}},
            {"call":{"mode":6}},{"shutdown":true},{"call":{"mode":17}}],"ending":")") +
                                   ending + "\"}";
        HostProcess host(script, {256, 256});
        IPC::Host ui(host.name(), host.sizes());
        std::vector<int> modes;
        int shutdowns = 0;
        const bool ok = ui.execIPCSession(
            [&](ZVHHost& h) {
                modes.push_back(static_cast<int>(h.callMode()));
                if (h.callMode() == ZVH::HostCallMode::ChooseVisibleLayersDialog)
                    throw std::runtime_error("dialog broke");
                return h.callMode() != ZVH::HostCallMode::Render;
            },
            [&] {
                ++shutdowns;
                return true;
            });
        EXPECT_EQ(ok, std::string(ending) == "end");
        EXPECT_EQ(modes, (std::vector<int>{0, 1, 6, 17}));
        EXPECT_EQ(shutdowns, 1);
        if (!ok) {
            EXPECT_EQ(ui.failure(), "the host failed the exchange: scripted failure");
        }
        Report report;
        EXPECT_EQ(host.wait(&report), 0);
        ASSERT_EQ(report.calls.size(), 4u);
        EXPECT_TRUE(report.calls[0].result);
        EXPECT_FALSE(report.calls[1].result);
        // A callback that threw is a failed call; serving went on.
        EXPECT_TRUE(report.calls[2].failed);
        EXPECT_FALSE(report.calls[2].result);
        EXPECT_TRUE(report.calls[3].result);
        EXPECT_EQ(report.shutdownResults, std::vector<bool>{true});
    }
}

TEST(IpcHostSession, AHostThatDiesEndsTheSessionInsteadOfHangingIt) {
    for (const char* ending : {"vanish", "die-mid-message"}) {
        HostProcess host(std::string(R"({"steps":[{"call":{"mode":0}}],"ending":")") + ending + "\"}",
                         {1024, 1024});
        IPC::Host ui(host.name(), host.sizes());
        ui.setAnswerTimeoutMs(60000);  // the death, not a time-out, must end it
        int calls = 0;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(ui.execIPCSession([&](ZVHHost&) { return ++calls > 0; }, {})) << ending;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
        EXPECT_EQ(calls, 1);
        EXPECT_NE(ui.failure().find("died"), std::string::npos) << ui.failure();
        EXPECT_EQ(host.wait(), 3);
        // The dead host's object does not stay behind once the UI side lets go.
        ui.channel().close();
        EXPECT_NE(access(("/dev/shm/" + host.name()).c_str(), F_OK), 0);
    }
}

// A host in this process that speaks the protocol by hand.
struct HandHost {
    explicit HandHost(IPC::BufferSizes sizes = {1024, 1024})
        : name(IPC::Testing::uniqueChannelName("hand")), channel(name, IPC::CLIENT_ROLE, sizes) {}
    void call(int mode) {
        ZVH::CallContext c;
        c.callMode = static_cast<ZVH::HostCallMode>(mode);
        IPC::wire::Writer w(IPC::wire::Kind::Call, 1);
        IPC::wire::writeContext(w, c);
        channel.sendMessage(IPC::Buffer(w.take()), true);
    }
    std::string name;
    Channel channel;
};

TEST(IpcHostSession, AHostThatStopsAnsweringTimesOut) {
    HandHost hand;
    IPC::Host ui(hand.name, hand.channel.sizes());
    ui.setAnswerTimeoutMs(300);
    hand.call(0);
    bool threw = false;
    const bool ok = ui.execIPCSession(
        [&](ZVHHost& h) {
            try {
                h.silentMode();
            } catch (const Channel::TimeoutException&) {
                threw = true;
                throw;
            }
            return true;
        },
        {});
    EXPECT_FALSE(ok);
    EXPECT_TRUE(threw);
    EXPECT_NE(ui.failure().find("did not answer silentMode within 300 ms"), std::string::npos)
        << ui.failure();
}

TEST(IpcHostSession, ACallbackThatSwallowsTheLostHostStillEndsTheSession) {
    HandHost hand;
    IPC::Host ui(hand.name, hand.channel.sizes());
    ui.setAnswerTimeoutMs(200);
    hand.call(6);
    int calls = 0;
    EXPECT_FALSE(ui.execIPCSession(
        [&](ZVHHost& h) {
            ++calls;
            try {
                h.hostId();
            } catch (const std::exception&) {
                // as a dialog dispatcher would: any exception becomes a status
            }
            return true;
        },
        {}));
    EXPECT_EQ(calls, 1);
}

TEST(IpcHostSession, HostileHostMessagesEndTheSessionCleanly) {
    using IPC::wire::Kind;
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"too short", std::string("\x02\x01", 2)},
        {"unknown kind", IPC::wire::Writer(static_cast<Kind>(99), 0).take()},
        {"answer without a query", IPC::wire::Writer(Kind::Answer, 4).u8(2).i32(1).take()},
        {"call with trailing bytes", IPC::wire::Writer(Kind::Call, 1).u32(0).u8(7).take()},
        {"call claiming a million fields", IPC::wire::Writer(Kind::Call, 1).u32(1000000).take()},
        {"call field of the wrong type",
         IPC::wire::Writer(Kind::Call, 1).u32(1).u16(1).u8(1).f64(2.0).take()},
        {"text longer than the message", IPC::wire::Writer(Kind::Fail, 1).u8(1).u32(4000000000u).take()},
        {"empty", std::string()},
    };
    for (const auto& [what, bytes] : cases) {
        HandHost hand;
        IPC::Host ui(hand.name, hand.channel.sizes());
        hand.channel.sendMessage(IPC::Buffer(bytes), true);
        // Never read: the session ends at the hostile message.
        hand.channel.sendMessage(IPC::Buffer(IPC::wire::Writer(Kind::End, 2).take()), true);
        int calls = 0;
        EXPECT_FALSE(ui.execIPCSession([&](ZVHHost&) { return ++calls > 0; }, {})) << what;
        EXPECT_EQ(calls, 0) << what;
        EXPECT_NE(ui.failure().find("host message"), std::string::npos) << what << ": " << ui.failure();
    }
    // The refusal names the version the host sent.
    for (const int version : {0, 2, 200}) {
        std::string m = IPC::wire::Writer(Kind::End, 1).take();
        m[1] = static_cast<char>(version);
        try {
            IPC::wire::Reader r(m);
            ADD_FAILURE() << "version " << version << " accepted";
        } catch (const Channel::ProtocolException& e) {
            EXPECT_EQ(std::string(e.what()), "host message: protocol version " + std::to_string(version));
        }
    }
    // Answers that are not the one asked for (viewsCount, kind 2).
    struct Answer {
        const char* what;
        std::function<std::string(uint32_t seq)> make;
        const char* says;
    };
    const std::vector<Answer> answers = {
        {"another query's",
         [](uint32_t seq) { return IPC::wire::Writer(Kind::Answer, seq).u8(3).i32(1).take(); },
         "another query"},
        {"another sequence number's",
         [](uint32_t seq) { return IPC::wire::Writer(Kind::Answer, seq + 1).u8(2).i32(1).take(); },
         "unexpected host message while waiting for viewsCount"},
        {"an empty message", [](uint32_t) { return std::string(); }, "host message: truncated"},
    };
    for (const Answer& a : answers) {
        HandHost hand;
        IPC::Host ui(hand.name, hand.channel.sizes());
        hand.call(0);
        std::thread peer([&] {
            (void)hand.channel.receiveMessage(5000);  // the greeting
            IPC::Buffer query = hand.channel.receiveMessage(5000);
            IPC::wire::Reader q(query.view());
            hand.channel.sendMessage(IPC::Buffer(a.make(q.seq())), true);
        });
        EXPECT_FALSE(ui.execIPCSession([](ZVHHost& h) { return h.viewsCount() == 1; }, {})) << a.what;
        EXPECT_NE(ui.failure().find(a.says), std::string::npos) << a.what << ": " << ui.failure();
        peer.join();
    }
}

// The host's side of one call by hand: what the UI process sent back, in order.
std::vector<IPC::wire::Kind> KindsUntil(Channel& ch, std::vector<uint32_t>& seqs, size_t count) {
    std::vector<IPC::wire::Kind> kinds;
    while (kinds.size() < count) {
        IPC::Buffer m = ch.receiveMessage(10000);
        if (m.empty()) break;
        IPC::wire::Reader r(m.view());
        kinds.push_back(r.kind());
        seqs.push_back(r.seq());
    }
    return kinds;
}

// Shutdown requests that overtake the answer a query waits for are served
// after it; several fold into one run of the callback, and each request
// gets its answer (a host may wait for each by its number).
TEST(IpcHostSession, ShutdownsWhileAQueryWaitsAreServedAfterItAsOne) {
    using IPC::wire::Kind;
    for (const std::vector<uint32_t>& requests : {std::vector<uint32_t>{7}, std::vector<uint32_t>{7, 8, 9}}) {
        SCOPED_TRACE(requests.size());
        HandHost hand;
        IPC::Host ui(hand.name, hand.channel.sizes());
        ui.setAnswerTimeoutMs(5000);
        hand.call(0);
        std::vector<Kind> after;
        std::vector<uint32_t> seqs;
        std::thread peer([&] {
            (void)hand.channel.receiveMessage(5000);  // the greeting
            IPC::Buffer query = hand.channel.receiveMessage(5000);
            IPC::wire::Reader q(query.view());
            for (uint32_t seq : requests)
                hand.channel.sendMessage(IPC::Buffer(IPC::wire::Writer(Kind::Shutdown, seq).take()), true);
            hand.channel.sendMessage(
                IPC::Buffer(IPC::wire::Writer(Kind::Answer, q.seq()).u8(q.u8()).i32(4).take()), true);
            after = KindsUntil(hand.channel, seqs, 1 + requests.size());
            // Anything more (a ShutdownDone too many) would come before the end.
            IPC::Buffer extra = hand.channel.receiveMessage(300);
            if (!extra.empty()) after.push_back(IPC::wire::Reader(extra.view()).kind());
            hand.channel.sendMessage(IPC::Buffer(IPC::wire::Writer(Kind::End, 10).take()), true);
        });
        int views = 0, shutdowns = 0;
        EXPECT_TRUE(ui.execIPCSession(
            [&](ZVHHost& h) {
                views = h.viewsCount();
                return true;
            },
            [&] {
                ++shutdowns;
                return true;
            }))
            << ui.failure();
        peer.join();
        EXPECT_EQ(views, 4);
        EXPECT_EQ(shutdowns, 1);
        std::vector<Kind> want{Kind::CallDone};
        want.resize(1 + requests.size(), Kind::ShutdownDone);
        EXPECT_EQ(after, want);
        ASSERT_EQ(seqs.size(), 1 + requests.size());
        EXPECT_EQ(std::vector<uint32_t>(seqs.begin() + 1, seqs.end()), requests);
    }
}

// Shutdown requests kept while a query waits are kept up to a bound: up to
// it each is answered after the query; past it the host is broken (a real
// host sends one and waits for its answer) and the session fails at once,
// instead of collecting requests, and answers to send, for as long as the
// query's time-out lets the host go on.
TEST(IpcHostSession, ShutdownsKeptWhileAQueryWaitsAreBounded) {
    using IPC::wire::Kind;
    const size_t most = IPC::Host::kMaxPendingShutdowns;
    for (const size_t requests : {most, most + 1}) {
        SCOPED_TRACE(requests);
        const bool tooMany = requests > most;
        HandHost hand({1 << 20, 1 << 20});
        IPC::Host ui(hand.name, hand.channel.sizes());
        ui.setAnswerTimeoutMs(5000);
        hand.call(0);
        std::vector<Kind> after;
        std::vector<uint32_t> seqs;
        std::thread peer([&] {
            (void)hand.channel.receiveMessage(5000);  // the greeting
            IPC::Buffer query = hand.channel.receiveMessage(5000);
            IPC::wire::Reader q(query.view());
            for (size_t k = 0; k < requests; ++k)
                hand.channel.sendMessage(
                    IPC::Buffer(IPC::wire::Writer(Kind::Shutdown, uint32_t(100 + k)).take()), true);
            if (tooMany) {
                // Never answered: the UI side gives up on its own.
                for (IPC::Buffer m; !(m = hand.channel.receiveMessage(1000)).empty();)
                    after.push_back(IPC::wire::Reader(m.view()).kind());
                return;
            }
            hand.channel.sendMessage(
                IPC::Buffer(IPC::wire::Writer(Kind::Answer, q.seq()).u8(q.u8()).i32(4).take()), true);
            after = KindsUntil(hand.channel, seqs, 1 + requests);
            hand.channel.sendMessage(IPC::Buffer(IPC::wire::Writer(Kind::End, 10).take()), true);
        });
        int views = 0, shutdowns = 0;
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = ui.execIPCSession(
            [&](ZVHHost& h) {
                try {
                    views = h.viewsCount();
                } catch (const Channel::Exception&) {
                    views = -1;
                }
                return true;
            },
            [&] {
                ++shutdowns;
                return true;
            });
        const auto took = std::chrono::steady_clock::now() - t0;
        peer.join();
        if (tooMany) {
            EXPECT_FALSE(ok);
            EXPECT_LT(took, std::chrono::seconds(3)) << "the query waited out its time-out";
            EXPECT_NE(ui.failure().find("shutdown requests"), std::string::npos) << ui.failure();
            EXPECT_EQ(views, -1);
            EXPECT_EQ(shutdowns, 0);
            EXPECT_TRUE(after.empty()) << int(after.front());
        } else {
            EXPECT_TRUE(ok) << ui.failure();
            EXPECT_EQ(views, 4);
            EXPECT_EQ(shutdowns, 1);
            std::vector<Kind> want{Kind::CallDone};
            want.resize(1 + requests, Kind::ShutdownDone);
            EXPECT_EQ(after, want);
            ASSERT_EQ(seqs.size(), 1 + requests);
            EXPECT_EQ(seqs.back(), 100 + requests - 1);
        }
    }
}

TEST(IpcHostSession, ShutdownsDoNotStretchAQuerysTimeOut) {
    using IPC::wire::Kind;
    HandHost hand;
    IPC::Host ui(hand.name, hand.channel.sizes());
    ui.setAnswerTimeoutMs(300);
    hand.call(0);
    std::atomic<bool> done{false};
    int sent = 0;
    std::thread peer([&] {
        (void)hand.channel.receiveMessage(5000);
        (void)hand.channel.receiveMessage(5000);  // the query, never answered
        // A shutdown every 50 ms, until the UI side gives up (or 10 s pass).
        for (; !done && sent < 200; ++sent) {
            hand.channel.sendMessage(IPC::Buffer(IPC::wire::Writer(Kind::Shutdown, 100 + sent).take()), true);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    bool timedOut = false;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(ui.execIPCSession(
        [&](ZVHHost& h) {
            try {
                h.silentMode();
            } catch (const Channel::TimeoutException&) {
                timedOut = true;
            }
            done = true;
            return true;
        },
        [] { return true; }));
    const auto waited = std::chrono::steady_clock::now() - t0;
    done = true;
    peer.join();
    EXPECT_TRUE(timedOut);
    EXPECT_LT(waited, std::chrono::seconds(5)) << sent << " shutdowns sent";
    EXPECT_NE(ui.failure().find("did not answer silentMode within 300 ms"), std::string::npos)
        << ui.failure();
}

TEST(IpcHostSession, ARunningCallServesShutdownsAndNoticesAHostThatIsGone) {
    using IPC::wire::Kind;
    {
        // A shutdown request while the call's "window" is up: answered before the call ends.
        HandHost hand;
        IPC::Host ui(hand.name, hand.channel.sizes());
        hand.call(0);
        std::vector<Kind> after;
        std::vector<uint32_t> seqs;
        std::thread peer([&] {
            (void)hand.channel.receiveMessage(5000);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            hand.channel.sendMessage(IPC::Buffer(IPC::wire::Writer(Kind::Shutdown, 2).take()), true);
            after = KindsUntil(hand.channel, seqs, 2);
            hand.channel.sendMessage(IPC::Buffer(IPC::wire::Writer(Kind::End, 3).take()), true);
        });
        bool closed = false;
        int polls = 0;
        EXPECT_TRUE(ui.execIPCSession(
            [&](ZVHHost&) {
                // An event loop: runs until the shutdown closed the window.
                while (!closed && polls++ < 1000) {
                    EXPECT_TRUE(ui.serveIncoming());
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                return closed;
            },
            [&] {
                closed = true;
                return true;
            }))
            << ui.failure();
        peer.join();
        EXPECT_TRUE(closed);
        EXPECT_EQ(after, (std::vector<Kind>{Kind::ShutdownDone, Kind::CallDone}));
    }
    for (const char* gone : {"closes", "ends", "fails", "sends a stray answer"}) {
        HandHost hand;
        IPC::Host ui(hand.name, hand.channel.sizes());
        ui.setAnswerTimeoutMs(20000);
        hand.call(0);
        std::thread peer([&] {
            (void)hand.channel.receiveMessage(5000);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const std::string what = gone;
            if (what == "closes") hand.channel.close();
            if (what == "ends")
                hand.channel.sendMessage(IPC::Buffer(IPC::wire::Writer(Kind::End, 2).take()), true);
            if (what == "fails")
                hand.channel.sendMessage(
                    IPC::Buffer(IPC::wire::Writer(Kind::Fail, 2).optText(std::string("bye")).take()), true);
            if (what == "sends a stray answer")
                hand.channel.sendMessage(IPC::Buffer(IPC::wire::Writer(Kind::Answer, 9).u8(2).i32(1).take()),
                                         true);
        });
        bool noticed = false;
        bool refusedAtOnce = false;
        const bool ok = ui.execIPCSession(
            [&](ZVHHost& h) {
                for (int polls = 0; polls < 500 && !noticed; polls++) {
                    noticed = !ui.serveIncoming();
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                // Nothing more is asked of a session that is over.
                const auto t0 = std::chrono::steady_clock::now();
                try {
                    h.silentMode();
                } catch (const Channel::Exception& e) {
                    refusedAtOnce = std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(500) &&
                                    std::string(e.what()).find("not sent") != std::string::npos;
                }
                return true;
            },
            {});
        peer.join();
        EXPECT_TRUE(noticed) << gone;
        EXPECT_TRUE(refusedAtOnce) << gone;
        EXPECT_TRUE(ui.sessionOver()) << gone;
        // Only the host's own end is a clean one.
        EXPECT_EQ(ok, std::string(gone) == "ends") << gone << ": " << ui.failure();
    }
}

TEST(IpcHostSession, AfterAProtocolErrorNoFurtherQueryIsSent) {
    using IPC::wire::Kind;
    HandHost hand;
    IPC::Host ui(hand.name, hand.channel.sizes());
    ui.setAnswerTimeoutMs(5000);
    hand.call(0);
    int queriesSeen = 0;
    std::thread peer([&] {
        (void)hand.channel.receiveMessage(5000);
        for (;;) {
            IPC::Buffer m = hand.channel.receiveMessage(3000);
            if (m.empty()) break;
            IPC::wire::Reader r(m.view());
            if (r.kind() != Kind::Query) continue;
            ++queriesSeen;
            // An answer that breaks the format.
            hand.channel.sendMessage(IPC::Buffer(std::string("\x09\x01", 2)), true);
        }
    });
    int refused = 0;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(ui.execIPCSession(
        [&](ZVHHost& h) {
            // A dialog swallows every failure and asks on.
            for (int i = 0; i < 5; i++) {
                try {
                    h.hostId();
                } catch (const std::exception&) {
                    ++refused;
                }
            }
            return true;
        },
        {}));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    peer.join();
    EXPECT_EQ(refused, 5);
    EXPECT_EQ(queriesSeen, 1);
}

// A worker's query may still wait when the callback that started it returns
// (a call's, or the shutdown callback's: the auto-save handing the project
// back on a thread of its own): the call or the shutdown is answered only
// after that query, which the host answers while it waits, so that the
// session's own read never takes that answer for a stray message.
TEST(IpcHostSession, AQueryStillWaitingWhenItsCallbackReturnsIsAnsweredFirst) {
    using IPC::wire::Kind;
    for (const bool shutdown : {false, true}) {
        SCOPED_TRACE(shutdown ? "the shutdown callback" : "a call");
        HandHost hand;
        IPC::Host ui(hand.name, hand.channel.sizes());
        ui.setAnswerTimeoutMs(5000);
        if (!shutdown) hand.call(0);
        std::atomic<bool> querySent{false};
        std::vector<Kind> beforeAnswer, afterAnswer;
        std::thread peer([&] {
            (void)hand.channel.receiveMessage(5000);  // the greeting
            if (shutdown)
                hand.channel.sendMessage(IPC::Buffer(IPC::wire::Writer(Kind::Shutdown, 2).take()), true);
            IPC::Buffer query = hand.channel.receiveMessage(5000);
            IPC::wire::Reader q(query.view());
            querySent = true;
            // Whatever the UI process sends while its query waits.
            for (IPC::Buffer m; !(m = hand.channel.receiveMessage(300)).empty();)
                beforeAnswer.push_back(IPC::wire::Reader(m.view()).kind());
            hand.channel.sendMessage(
                IPC::Buffer(IPC::wire::Writer(Kind::Answer, q.seq()).u8(2).i32(3).take()), true);
            for (IPC::Buffer m; !(m = hand.channel.receiveMessage(1000)).empty();)
                afterAnswer.push_back(IPC::wire::Reader(m.view()).kind());
            hand.channel.sendMessage(IPC::Buffer(IPC::wire::Writer(Kind::End, 3).take()), true);
        });
        std::thread asker;
        std::atomic<int> views{0};
        auto startAsking = [&](auto ask) {
            asker = std::thread([&, ask] {
                try {
                    views = ask();
                } catch (const Channel::Exception&) {
                    views = -1;
                }
            });
            while (!querySent) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return true;
        };
        const bool ok =
            shutdown ? ui.execIPCSession({}, [&] { return startAsking([&] { return ui.viewsCount(); }); })
                     : ui.execIPCSession(
                           [&](ZVHHost& h) { return startAsking([&h] { return h.viewsCount(); }); }, {});
        if (asker.joinable()) asker.join();
        peer.join();
        EXPECT_TRUE(ok) << ui.failure();
        EXPECT_EQ(views.load(), 3);
        EXPECT_TRUE(beforeAnswer.empty()) << "answered while its query waited";
        EXPECT_EQ(afterAnswer, std::vector<Kind>{shutdown ? Kind::ShutdownDone : Kind::CallDone});
    }
}

// A callback that lets a channel's exception through (another channel it
// uses broke) fails the session, but a query that a thread of it still waits
// on is over before the session returns: the caller may then destroy the
// host session, whose channel that query reads.
TEST(IpcHostSession, ACallbacksChannelFaultWaitsForItsWorkersQuery) {
    using IPC::wire::Kind;
    for (const bool shutdown : {false, true}) {
        SCOPED_TRACE(shutdown ? "the shutdown callback" : "a call");
        HandHost hand;
        IPC::Host ui(hand.name, hand.channel.sizes());
        ui.setAnswerTimeoutMs(5000);
        if (!shutdown) hand.call(0);
        std::atomic<bool> querySent{false}, answerSent{false};
        std::vector<Kind> afterAnswer;
        std::thread peer([&] {
            (void)hand.channel.receiveMessage(5000);  // the greeting
            if (shutdown)
                hand.channel.sendMessage(IPC::Buffer(IPC::wire::Writer(Kind::Shutdown, 2).take()), true);
            IPC::Buffer query = hand.channel.receiveMessage(5000);
            IPC::wire::Reader q(query.view());
            querySent = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            answerSent = true;
            hand.channel.sendMessage(
                IPC::Buffer(IPC::wire::Writer(Kind::Answer, q.seq()).u8(2).i32(3).take()), true);
            for (IPC::Buffer m; !(m = hand.channel.receiveMessage(500)).empty();)
                afterAnswer.push_back(IPC::wire::Reader(m.view()).kind());
        });
        std::thread asker;
        std::atomic<int> views{0};
        auto askThenBreak = [&]() -> bool {
            asker = std::thread([&] {
                try {
                    views = ui.viewsCount();
                } catch (const Channel::Exception&) {
                    views = -1;
                }
            });
            while (!querySent) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            throw Channel::ProtocolException("another channel broke");
        };
        const bool ok = shutdown ? ui.execIPCSession({}, askThenBreak)
                                 : ui.execIPCSession([&](ZVHHost&) { return askThenBreak(); }, {});
        // The asker's own thread goes on after its query is over, so the
        // session is judged by the answer: a session that did not wait returned
        // 300 ms before the peer sent it.
        const bool doneFirst = answerSent;
        if (asker.joinable()) asker.join();
        peer.join();
        EXPECT_FALSE(ok);
        EXPECT_EQ(ui.failure(), "another channel broke");
        EXPECT_TRUE(doneFirst) << "the session returned while a query of its callback waited";
        EXPECT_EQ(views.load(), 3);
        // A failed session answers neither the call nor the shutdown.
        EXPECT_TRUE(afterAnswer.empty()) << int(afterAnswer.front());
    }
}

// The host's own end, however it was met: the session over, not failed,
// and nothing more sent to the host, which waits for nothing.
void ExpectACleanEnd(IPC::Host& ui, bool ok, const std::vector<IPC::wire::Kind>& afterEnd) {
    EXPECT_TRUE(ok) << ui.failure();
    EXPECT_EQ(ui.failure(), "");
    EXPECT_TRUE(ui.sessionOver());
    EXPECT_TRUE(afterEnd.empty()) << int(afterEnd.front());
}

// A host that ends the exchange while a call runs waits for no answer: the
// session ends as the host's own clean end however the end is met, while a
// query of the call or of a worker waits, or by the call's event loop before
// the callback asks again.
TEST(IpcHostSession, AnEndDuringACallIsACleanEndHoweverItIsMet) {
    using IPC::wire::Kind;
    struct Case {
        const char* what;
        bool endBeforeQuery;  // the event loop meets the end, then the callback asks
        bool onWorker;        // the query is a worker thread's
        bool swallow;         // the callback catches the query's failure
    };
    const Case cases[] = {
        {"while a query waits, its failure let through", false, false, false},
        {"while a query waits, its failure caught", false, false, true},
        {"while a worker's query waits", false, true, true},
        {"met by the event loop, the next query's refusal let through", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandHost hand;
        IPC::Host ui(hand.name, hand.channel.sizes());
        ui.setAnswerTimeoutMs(5000);
        hand.call(0);
        std::vector<Kind> afterEnd;
        std::thread peer([&] {
            (void)hand.channel.receiveMessage(5000);                         // the greeting
            if (!c.endBeforeQuery) (void)hand.channel.receiveMessage(5000);  // the query
            hand.channel.sendMessage(IPC::Buffer(IPC::wire::Writer(Kind::End, 2).take()), true);
            // The host that ended waits for nothing more.
            for (IPC::Buffer m; !(m = hand.channel.receiveMessage(300)).empty();)
                afterEnd.push_back(IPC::wire::Reader(m.view()).kind());
        });
        bool threw = false;
        const bool ok = ui.execIPCSession(
            [&](ZVHHost& h) {
                if (c.endBeforeQuery)
                    for (int polls = 0; polls < 500 && ui.serveIncoming(); ++polls)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                auto ask = [&] {
                    try {
                        h.viewsCount();
                    } catch (const Channel::Exception&) {
                        threw = true;
                        if (!c.swallow) throw;
                    }
                };
                if (c.onWorker)
                    std::thread(ask).join();
                else
                    ask();
                return true;
            },
            {});
        peer.join();
        EXPECT_TRUE(threw);
        ExpectACleanEnd(ui, ok, afterEnd);
    }
}

// A host that fails the exchange while a query waits gives the session its
// reason, as when the event loop meets the failure.
TEST(IpcHostSession, AFailWhileAQueryWaitsKeepsTheHostsReason) {
    using IPC::wire::Kind;
    for (const bool withReason : {true, false}) {
        SCOPED_TRACE(withReason);
        HandHost hand;
        IPC::Host ui(hand.name, hand.channel.sizes());
        ui.setAnswerTimeoutMs(5000);
        hand.call(0);
        std::thread peer([&] {
            (void)hand.channel.receiveMessage(5000);  // the greeting
            (void)hand.channel.receiveMessage(5000);  // the query
            IPC::wire::Writer fail(Kind::Fail, 2);
            fail.optText(withReason ? std::optional<std::string>("disk full") : std::nullopt);
            hand.channel.sendMessage(IPC::Buffer(fail.take()), true);
        });
        std::string thrown;
        const bool ok = ui.execIPCSession(
            [&](ZVHHost& h) {
                try {
                    h.viewsCount();
                } catch (const Channel::Exception& e) {
                    thrown = e.what();
                }
                return true;
            },
            {});
        peer.join();
        EXPECT_FALSE(ok);
        EXPECT_EQ(thrown, "the host failed the exchange during viewsCount");
        EXPECT_EQ(ui.failure(),
                  withReason ? "the host failed the exchange: disk full" : "the host failed the exchange");
    }
}

// The shutdown callback may ask the host (the auto-save hands the project
// back): a host that ends the exchange while that query waits ends the
// session as cleanly as one whose end a call's query meets, between calls
// or from a call's event loop, whether the callback lets the query's
// failure through or catches it.
TEST(IpcHostSession, AnEndMetByTheShutdownCallbacksQueryIsACleanEnd) {
    using IPC::wire::Kind;
    struct Case {
        const char* what;
        bool inCall;   // the shutdown comes while a call's event loop runs
        bool swallow;  // the shutdown callback catches the query's failure
    };
    const Case cases[] = {
        {"between calls, its failure let through", false, false},
        {"between calls, its failure caught", false, true},
        {"during a call, its failure let through", true, false},
        {"during a call, its failure caught", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandHost hand;
        IPC::Host ui(hand.name, hand.channel.sizes());
        ui.setAnswerTimeoutMs(5000);
        if (c.inCall) hand.call(0);
        std::vector<Kind> afterEnd;
        std::thread peer([&] {
            (void)hand.channel.receiveMessage(5000);  // the greeting
            hand.channel.sendMessage(IPC::Buffer(IPC::wire::Writer(Kind::Shutdown, 2).take()), true);
            (void)hand.channel.receiveMessage(5000);  // the shutdown callback's query
            hand.channel.sendMessage(IPC::Buffer(IPC::wire::Writer(Kind::End, 3).take()), true);
            // The host that ended waits for nothing more.
            for (IPC::Buffer m; !(m = hand.channel.receiveMessage(300)).empty();)
                afterEnd.push_back(IPC::wire::Reader(m.view()).kind());
        });
        bool threw = false;
        const bool ok = ui.execIPCSession(
            [&](ZVHHost&) {
                for (int polls = 0; polls < 500 && ui.serveIncoming(); ++polls)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                return true;
            },
            [&] {
                try {
                    ui.viewsCount();
                } catch (const Channel::Exception&) {
                    threw = true;
                    if (!c.swallow) throw;
                }
                return true;
            });
        peer.join();
        EXPECT_TRUE(threw);
        ExpectACleanEnd(ui, ok, afterEnd);
    }
}

// A host that sends shutdown requests back to back, faster than they are
// read, must not keep the event loop inside one look at the host.
TEST(IpcHostSession, AFloodOfShutdownsDoesNotHoldTheEventLoop) {
    using IPC::wire::Kind;
    HandHost hand({1 << 16, 1 << 16});
    hand.channel.setStallTimeoutMs(10000);
    IPC::Host ui(hand.name, hand.channel.sizes());
    ui.setAnswerTimeoutMs(10000);
    hand.call(0);
    std::atomic<bool> flooding{false}, stop{false}, sessionDone{false};
    std::thread flood([&] {
        // A thousand requests a write: the host fills the queue much faster than it is read.
        std::string block;
        for (uint32_t k = 0; k < 1000; ++k) {
            const std::string m = IPC::wire::Writer(Kind::Shutdown, 100 + k).take();
            block += IPC::ChannelInternals::frameHeader(m.size()) + m;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!stop && std::chrono::steady_clock::now() < until) {
            IPC::ChannelInternals::writeRaw(hand.channel, block);
            flooding = true;
        }
        hand.channel.sendMessage(IPC::Buffer(IPC::wire::Writer(Kind::End, 2).take()), true);
    });
    // The host takes every answer, so that none of the UI side's sends stalls.
    std::thread drain([&] {
        while (!sessionDone) (void)hand.channel.receiveMessage(20);
    });
    int shutdowns = 0;
    std::chrono::steady_clock::duration looked{};
    const bool ok = ui.execIPCSession(
        [&](ZVHHost&) {
            while (!flooding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const auto t0 = std::chrono::steady_clock::now();
            EXPECT_TRUE(ui.serveIncoming());
            looked = std::chrono::steady_clock::now() - t0;
            stop = true;
            return true;
        },
        [&] {
            ++shutdowns;
            return true;
        });
    stop = true;
    flood.join();
    sessionDone = true;
    drain.join();
    EXPECT_TRUE(ok) << ui.failure();
    EXPECT_LT(looked, std::chrono::milliseconds(500))
        << std::chrono::duration_cast<std::chrono::milliseconds>(looked).count() << " ms in one look";
    EXPECT_GE(shutdowns, 1);
}

// The host stops reading while a worker's query waits and the main thread
// answers a shutdown: both find the session broken at about the same time.
// One reason is kept, and neither thread reads it while the other writes it
// (the thread-checking build sees any such race).
TEST(IpcHostSession, AWorkersQueryAndAShutdownAnswerFailingTogetherKeepOneReason) {
    using IPC::wire::Kind;
    // The greeting and the worker's query fill the UI side's queue: the
    // shutdown's answer can never be sent.
    HandHost hand({1024, 64});
    IPC::Host ui(hand.name, hand.channel.sizes());
    ui.setAnswerTimeoutMs(300);
    hand.call(0);
    hand.channel.sendMessage(IPC::Buffer(IPC::wire::Writer(Kind::Shutdown, 2).take()), true);
    std::thread worker;
    std::atomic<bool> workerFailed{false};
    const bool ok = ui.execIPCSession(
        [&](ZVHHost&) {
            for (int polls = 0; polls < 300 && ui.serveIncoming(); ++polls)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (worker.joinable()) worker.join();
            return true;
        },
        [&] {
            worker = std::thread([&] {
                try {
                    ui.viewsCount();
                } catch (const Channel::Exception&) {
                    workerFailed = true;
                }
            });
            // Its query goes out before the shutdown's answer.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return true;
        });
    if (worker.joinable()) worker.join();
    EXPECT_FALSE(ok);
    EXPECT_TRUE(workerFailed);
    const std::string why = ui.failure();
    EXPECT_TRUE(why.find("did not answer viewsCount") != std::string::npos ||
                why.find("stopped reading") != std::string::npos)
        << why;
}

// A handle as large as a handle may be (up to 1 GiB) but too large for one
// channel message with the query's own fields: the save fails with a status,
// nothing is sent, and the session goes on (the next handle is taken).
TEST(IpcHostSession, AHandleTooLargeForTheChannelFailsTheSaveNotTheSession) {
    using IPC::wire::Kind;
    // The query's fields besides the handle's bytes: header, kind, index, length.
    const qsizetype fields = qsizetype(IPC::wire::kHeaderBytes) + 1 + 4 + 4;
    for (const qsizetype size :
         {qsizetype(Channel::kMaxMessageBytes) - fields + 1, qsizetype(ZVH::HandleData::kMaxBytes)}) {
        SCOPED_TRACE(size);
        HandHost hand;
        IPC::Host ui(hand.name, hand.channel.sizes());
        ui.setAnswerTimeoutMs(5000);
        hand.call(0);
        std::vector<Kind> got;
        std::string taken;
        std::thread peer([&] {
            (void)hand.channel.receiveMessage(5000);  // the greeting
            for (IPC::Buffer m; !(m = hand.channel.receiveMessage(2000)).empty();) {
                IPC::wire::Reader r(m.view());
                got.push_back(r.kind());
                if (r.kind() == Kind::Query) {
                    const uint8_t kind = r.u8();
                    (void)r.i32();
                    taken = r.bytes();
                    hand.channel.sendMessage(
                        IPC::Buffer(IPC::wire::Writer(Kind::Answer, r.seq()).u8(kind).i32(eStatus_OK).take()),
                        true);
                } else if (r.kind() == Kind::CallDone) {
                    break;
                }
            }
            hand.channel.sendMessage(IPC::Buffer(IPC::wire::Writer(Kind::End, 3).take()), true);
        });
        M_Status large = eStatus_OK, small = eStatus_UnknownError;
        const bool ok = ui.execIPCSession(
            [&](ZVHHost& h) {
                {
                    const ZVH::Handle big(QByteArray(size, 'h'));
                    large = h.setProjectHandle(0, big);
                }
                small = h.setProjectHandle(0, ZVH::Handle(HandleBytes()));
                return true;
            },
            {});
        peer.join();
        EXPECT_TRUE(ok) << ui.failure();
        EXPECT_EQ(ui.failure(), "");
        EXPECT_NE(large, eStatus_OK);
        EXPECT_EQ(small, eStatus_OK);
        EXPECT_EQ(got, (std::vector<Kind>{Kind::Query, Kind::CallDone}));
        EXPECT_EQ(QByteArray::fromStdString(taken), HandleBytes());
    }
}

TEST(IpcHostSession, QueriesOutsideACallAreRefused) {
    HandHost hand;
    IPC::Host ui(hand.name, hand.channel.sizes());
    EXPECT_THROW(ui.silentMode(), Channel::Exception);
}

TEST(IpcHost, ChannelOptionsComeFromTheCommandLine) {
    struct Case {
        std::vector<std::string> args;
        std::string name;
        uint64_t c2s, s2c;
    };
    const std::vector<Case> cases = {
        {{"vantorui", "--shared-memory-name=abc", "--c2s-size=1024", "--s2c-size=2048"}, "abc", 1024, 2048},
        {{"--c2s-size=x", "--s2c-size=12x"}, "", 0, 0},
        {{"--c2s-size=-5", "--s2c-size=99999999999999999999999"}, "", 0, 0},
        {{"--shared-memory-name=a", "--shared-memory-name=b", "--c2s-size=1", "--c2s-size=7"}, "b", 7, 0},
        {{"--shared-memory-name="}, "", 0, 0},
        {{"-shared-memory-name=a", "--C2S-SIZE=4"}, "", 0, 0},
    };
    for (const Case& c : cases) {
        const IPC::ChannelOptions o = IPC::channelOptionsFromArguments(c.args);
        EXPECT_EQ(o.name, c.name);
        EXPECT_EQ(o.sizes.c2s, c.c2s);
        EXPECT_EQ(o.sizes.s2c, c.s2c);
    }
    // This test program has no channel options: an empty name is refused.
    EXPECT_THROW(IPC::Host("", {0, 0}), Channel::InvalidNameException);
    EXPECT_THROW(IPC::Host("a/b", {0, 0}), Channel::InvalidNameException);
    EXPECT_THROW(IPC::Host("fine", {0, 64}), Channel::BufferSizeException);
    EXPECT_THROW(IPC::Host(IPC::Testing::uniqueChannelName("absent"), {64, 64}), Channel::SystemException);
}

TEST(IpcTestHost, StartsAProgramWithTheChannelOptions) {
    // /bin/sh prints its arguments: the program is started with the options.
    QTemporaryDir dir;
    const std::string out = dir.filePath("args").toStdString();
    IPC::Testing::Launch launch;
    launch.program = "/bin/sh";
    launch.args = {"-c", "echo \"$@\" > " + out, "sh"};
    launch.timeoutMs = 5000;
    launch.passC2s = "x";
    const std::string name = IPC::Testing::uniqueChannelName("launch");
    const Report r = IPC::Testing::runProgram(launch, {}, {512, 1024}, name);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.exitStatus, 0);
    QFile f(QString::fromStdString(out));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().toStdString(), "--shared-memory-name=" + name + " --c2s-size=x --s2c-size=1024\n");
}

}  // namespace
