// The host-query and server-node test servers as real processes: what they
// report on the debug channel for each host call or operation request, the
// JSON read by Python's own parser, and their exit status.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "applib/ipc/ipc_test_host.h"
#include "applib/ipc/ipc_test_node_client.h"
#include "ipcprobes/host_test_server.h"
#include "ipcprobes/server_node_test_server.h"
#include "ipcprobes/tests/probe_process.h"

namespace {

const IPC::BufferSizes kDebugSizes{1024, 1024};
const IPC::BufferSizes kSessionSizes{4096, 4096};

// Waits until the server joined the session channel (it has made the debug
// channel by then) and joins the debug channel.
std::unique_ptr<IPC::Channel> JoinDebug(IPC::Channel& session, probes::Process& server) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!session.peerAttached() && server.running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return probes::joinServer(HostTestServer::TEST_CHANNEL_NAME, kDebugSizes, server);
}

std::vector<std::string> Read(IPC::Channel& debug, size_t n) {
    std::vector<std::string> out;
    while (out.size() < n) {
        IPC::Buffer m = debug.receiveMessage(10000);
        if (m.empty()) break;
        out.push_back(m.str());
    }
    return out;
}

std::vector<std::string> ChannelOptions(const std::string& name, IPC::BufferSizes s) {
    return {"--shared-memory-name=" + name, "--c2s-size=" + std::to_string(s.c2s),
            "--s2c-size=" + std::to_string(s.s2c)};
}

IPC::Testing::Step Call(int mode, int total, float time, int part, float fps, float aspect, int w, int h,
                        int in, int out) {
    IPC::Testing::Step s;
    ZVH::CallContext& c = s.call.context;
    c.callMode = static_cast<ZVH::HostCallMode>(mode);
    c.total = total;
    c.time = time;
    c.part = part;
    c.fps = fps;
    c.pixelAspect = aspect;
    c.currentWidth = w;
    c.currentHeight = h;
    c.trimIn = in;
    c.trimOut = out;
    return s;
}

TEST(HostTestServer, GreetsThenSendsOneJsonObjectOfNineAnswersPerCall) {
    probes::clearLeftover(HostTestServer::TEST_CHANNEL_NAME, kDebugSizes);
    IPC::Testing::Script script;
    script.steps = {Call(1, 100, 0.5f, 3, 23.976f, 1.5f, 1920, 1080, 4, 96),
                    Call(0, -7, -2.25f, 0, 30.0f, 0.9f, 3840, 2160, -1, 2147483647),
                    Call(9, 0, 1e-3f, 1, 25.0f, 1.0f, 0, 0, 0, 0)};
    IPC::Testing::TestHost host(IPC::Testing::uniqueChannelName("hostprobe"), kSessionSizes);
    probes::Process server(HOST_TEST_SERVER, ChannelOptions(host.name(), kSessionSizes));
    auto debug = JoinDebug(host.channel(), server);
    ASSERT_TRUE(debug) << server.errors();
    EXPECT_EQ(Read(*debug, 1), std::vector<std::string>{"Host Initialised"});
    IPC::Testing::Report report;
    std::thread driver([&] { report = host.drive(script, 10000); });
    const std::vector<std::string> json = Read(*debug, script.steps.size());
    driver.join();
    EXPECT_TRUE(report.ok) << report.error;
    ASSERT_EQ(report.calls.size(), 3u);
    for (const auto& c : report.calls) EXPECT_TRUE(c.result);
    EXPECT_EQ(server.wait(), 0) << server.errors();
    ASSERT_EQ(json.size(), 3u);

    // Python's json module reads each object; the expected values go beside them.
    const std::string dir = "/tmp/hostprobe-" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    for (size_t k = 0; k < json.size(); ++k) {
        std::ofstream(dir + "/got" + std::to_string(k) + ".json") << json[k];
        const ZVH::CallContext& c = script.steps[k].call.context;
        QJsonObject want;
        want["getTotal()"] = c.total;
        want["getTime()"] = static_cast<double>(c.time);
        want["getPart()"] = c.part;
        want["getFPS()"] = static_cast<double>(c.fps);
        want["getPixelAspect()"] = static_cast<double>(c.pixelAspect);
        want["getCurrWidth()"] = c.currentWidth;
        want["getCurrHeight()"] = c.currentHeight;
        want["getTrim()[in]"] = c.trimIn;
        want["getTrim()[out]"] = c.trimOut;
        std::ofstream(dir + "/want" + std::to_string(k) + ".json")
            << QJsonDocument(want).toJson().toStdString();
    }
    const std::string cmd = "/usr/bin/python3 " IPCPROBES_TEST_DIR "/check_host_json.py " + dir + " 3 2>&1";
    std::string output;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p)) output += buf;
        EXPECT_EQ(pclose(p), 0) << output;
    }
    EXPECT_EQ(output, "3 objects checked\n");
    std::filesystem::remove_all(dir);
}

TEST(HostTestServer, EndsWithStatusOneWhenTheLibraryFails) {
    probes::clearLeftover(HostTestServer::TEST_CHANNEL_NAME, kDebugSizes);
    {
        // No channel options: the host finds no channel name.
        probes::Process server(HOST_TEST_SERVER);
        EXPECT_EQ(server.wait(), 1);
        EXPECT_NE(server.errors().find("invalid channel name"), std::string::npos) << server.errors();
    }
    {
        // The host fails the exchange.
        IPC::Testing::Script script;
        script.steps = {Call(1, 1, 0, 0, 25, 1, 8, 8, 0, 1)};
        script.ending = IPC::Testing::Ending::Fail;
        IPC::Testing::TestHost host(IPC::Testing::uniqueChannelName("hostprobe"), kSessionSizes);
        probes::Process server(HOST_TEST_SERVER, ChannelOptions(host.name(), kSessionSizes));
        auto debug = JoinDebug(host.channel(), server);
        ASSERT_TRUE(debug) << server.errors();
        std::thread reader([&] { Read(*debug, 2); });
        const IPC::Testing::Report report = host.drive(script, 10000);
        reader.join();
        EXPECT_TRUE(report.ok) << report.error;
        EXPECT_EQ(server.wait(), 1);
        EXPECT_NE(server.errors().find("scripted failure"), std::string::npos) << server.errors();
    }
    {
        // The debug channel's name is held by a live process.
        IPC::Channel held(HostTestServer::TEST_CHANNEL_NAME, IPC::SERVER_ROLE, kDebugSizes);
        IPC::Testing::TestHost host(IPC::Testing::uniqueChannelName("hostprobe"), kSessionSizes);
        probes::Process server(HOST_TEST_SERVER, ChannelOptions(host.name(), kSessionSizes));
        EXPECT_EQ(server.wait(), 1);
        EXPECT_NE(server.errors().find("cannot create channel object"), std::string::npos) << server.errors();
    }
}

template <class T>
T At(const std::string& bytes, size_t offset) {
    T v;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

IPC::ServerNode::OperationParams Operation(int mode, std::string project, std::vector<std::string> labels,
                                           bool a, bool b, bool c, double frame) {
    IPC::ServerNode::OperationParams p;
    p.callMode = static_cast<ZVH::HostCallMode>(mode);
    p.project = std::move(project);
    p.pointLabels = std::move(labels);
    p.invertMask = a;
    p.generatorMode = b;
    p.pointsForAllFrames = c;
    IPC::VantorContext& x = p.context;
    x.single_field_of_two_p = a;
    x.upper_field_first_p = !a;
    x.ae_field_render_mode_p = c;
    x.frame = frame;
    x.total_frames = 240;
    x.trim_in = -3.5;
    x.trim_out = 1e9;
    x.percent_time = 0.25f;
    x.frames_per_second = 29.97f;
    x.pixel_aspect_ratio = 2.0f;
    x.frame_offset = -frame;
    x.scaled_project_xdim = 1920;
    x.scaled_project_ydim = -1080;
    return p;
}

TEST(ServerNodeTestServer, GreetsThenSendsTheNoticeAndTheSummaryOfEachRequest) {
    probes::clearLeftover(ServerNodeTestServer::TEST_CHANNEL_NAME, kDebugSizes);
    IPC::Testing::NodeScript script;
    script.operations = {
        Operation(9, "", {}, false, false, false, 0),
        Operation(1, "prøject \xe2\x82\xac", {"a", "", "label three"}, true, false, true, 12.5),
        Operation(-5, std::string(20000, 'x'), std::vector<std::string>(1000, "pt"), true, true, true, -1)};
    IPC::Testing::NodeClient client(IPC::Testing::uniqueChannelName("nodeprobe"), kSessionSizes);
    probes::Process server(SERVER_NODE_TEST_SERVER, ChannelOptions(client.channel().name(), kSessionSizes));
    auto debug = JoinDebug(client.channel(), server);
    ASSERT_TRUE(debug) << server.errors();
    EXPECT_EQ(Read(*debug, 1), std::vector<std::string>{"Controller Initialised"});
    IPC::Testing::NodeReport report;
    std::thread driver([&] { report = client.drive(script, 10000); });
    const std::vector<std::string> got = Read(*debug, 2 * script.operations.size());
    driver.join();
    EXPECT_TRUE(report.ok) << report.error;
    EXPECT_EQ(report.hello.heartbeatMs, 3000);
    ASSERT_EQ(report.answers.size(), 3u);
    for (const auto& a : report.answers) EXPECT_TRUE(a.result && !a.failed);
    EXPECT_EQ(server.wait(), 0) << server.errors();
    ASSERT_EQ(got.size(), 6u);
    for (size_t k = 0; k < script.operations.size(); ++k) {
        SCOPED_TRACE(k);
        const IPC::ServerNode::OperationParams& p = script.operations[k];
        EXPECT_EQ(got[2 * k], "operationRequested");
        const std::string& pod = got[2 * k + 1];
        ASSERT_EQ(pod.size(), 104u);
        EXPECT_EQ(At<int32_t>(pod, 0), static_cast<int32_t>(p.callMode));
        EXPECT_EQ(At<uint64_t>(pod, 88), p.project.size());
        EXPECT_EQ(At<uint64_t>(pod, 96), p.pointLabels.size());
        EXPECT_EQ(pod[80], p.invertMask ? 1 : 0);
        EXPECT_EQ(pod[81], p.generatorMode ? 1 : 0);
        EXPECT_EQ(pod[82], p.pointsForAllFrames ? 1 : 0);
        // The context at 8, field by field at the library's offsets.
        const IPC::VantorContext& c = p.context;
        EXPECT_EQ(pod[8], c.single_field_of_two_p ? 1 : 0);
        EXPECT_EQ(pod[9], c.upper_field_first_p ? 1 : 0);
        EXPECT_EQ(pod[10], c.ae_field_render_mode_p ? 1 : 0);
        EXPECT_EQ(At<double>(pod, 8 + 8), c.frame);
        EXPECT_EQ(At<double>(pod, 8 + 16), c.total_frames);
        EXPECT_EQ(At<double>(pod, 8 + 24), c.trim_in);
        EXPECT_EQ(At<double>(pod, 8 + 32), c.trim_out);
        EXPECT_EQ(At<float>(pod, 8 + 40), c.percent_time);
        EXPECT_EQ(At<float>(pod, 8 + 44), c.frames_per_second);
        EXPECT_EQ(At<float>(pod, 8 + 48), c.pixel_aspect_ratio);
        EXPECT_EQ(At<double>(pod, 8 + 56), c.frame_offset);
        EXPECT_EQ(At<int32_t>(pod, 8 + 64), c.scaled_project_xdim);
        EXPECT_EQ(At<int32_t>(pod, 8 + 68), c.scaled_project_ydim);
        // Reserved bytes and the context's padding carry nothing.
        for (auto [from, to] : {std::pair{4, 8}, std::pair{11, 16}, std::pair{60, 64}, std::pair{83, 88}})
            for (int b = from; b < to; ++b) EXPECT_EQ(pod[b], 0) << "byte " << b;
    }
}

TEST(ServerNodeTestServer, EndsWithStatusOneWhenTheLibraryFails) {
    probes::clearLeftover(ServerNodeTestServer::TEST_CHANNEL_NAME, kDebugSizes);
    {
        probes::Process server(SERVER_NODE_TEST_SERVER);
        EXPECT_EQ(server.wait(), 1);
        EXPECT_NE(server.errors().find("invalid channel name"), std::string::npos) << server.errors();
    }
    {
        // The client fails the session after one request.
        IPC::Testing::NodeScript script;
        script.operations = {Operation(1, "p", {"l"}, false, true, false, 1)};
        script.ending = IPC::Testing::NodeEnding::Fail;
        IPC::Testing::NodeClient client(IPC::Testing::uniqueChannelName("nodeprobe"), kSessionSizes);
        probes::Process server(SERVER_NODE_TEST_SERVER,
                               ChannelOptions(client.channel().name(), kSessionSizes));
        auto debug = JoinDebug(client.channel(), server);
        ASSERT_TRUE(debug) << server.errors();
        std::thread reader([&] { Read(*debug, 3); });
        const IPC::Testing::NodeReport report = client.drive(script, 10000);
        reader.join();
        EXPECT_TRUE(report.ok) << report.error;
        EXPECT_EQ(server.wait(), 1);
        EXPECT_NE(server.errors().find("scripted failure"), std::string::npos) << server.errors();
    }
    {
        // A client that is a host-session peer: its first message is refused.
        IPC::Testing::Script script;
        script.steps = {Call(1, 1, 0, 0, 25, 1, 8, 8, 0, 1)};
        IPC::Testing::TestHost host(IPC::Testing::uniqueChannelName("nodeprobe"), kSessionSizes);
        probes::Process server(SERVER_NODE_TEST_SERVER, ChannelOptions(host.name(), kSessionSizes));
        auto debug = JoinDebug(host.channel(), server);
        ASSERT_TRUE(debug) << server.errors();
        host.channel().sendMessage(IPC::Buffer(std::string("\x02\x01\0\0\x01\0\0\0", 8)), true);
        EXPECT_EQ(server.wait(), 1);
        EXPECT_NE(server.errors().find("operation message"), std::string::npos) << server.errors();
    }
}

}  // namespace
