// The server node: its messages (every length and count checked), a session
// against the test client, heartbeats both ways, and clients that fail, go
// silent, die or speak another protocol.

#include "applib/ipc/ipc_server_node.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "applib/ipc/ipc_server_node_wire.h"
#include "applib/ipc/ipc_test_host.h"
#include "applib/ipc/ipc_test_node_client.h"
#include "applib/ipc/ipc_wire.h"
#include "fuzz/ipc_node_probe.h"
#include "testsupport/bounded_run.h"

namespace {

using IPC::Channel;
using IPC::ServerNode;
namespace nw = IPC::nodewire;
using Clock = std::chrono::steady_clock;

// Client and node are built with the same pair, and neither size may be zero: a zero one raises
// BufferSizeException.
const IPC::BufferSizes kSizes{4096, 4096};

// Parameters that a lossy encoding would not bring back equal: a negative call mode, fractions as
// small as 1e-9, text with a NUL inside, an empty label and a long one.
ServerNode::OperationParams Full() {
    ServerNode::OperationParams p;
    p.callMode = static_cast<ZVH::HostCallMode>(-123456);
    IPC::VantorContext& c = p.context;
    c.single_field_of_two_p = true;
    c.ae_field_render_mode_p = true;
    c.frame = 17.25;
    c.total_frames = 100;
    c.trim_in = -2;
    c.trim_out = 98.5;
    c.percent_time = 0.125f;
    c.frames_per_second = 23.976f;
    c.pixel_aspect_ratio = 0.9f;
    c.frame_offset = 1e-9;
    c.scaled_project_xdim = -1;
    c.scaled_project_ydim = 2160;
    // The explicit length of 8 keeps the NUL and the text after it; built from the pointer alone,
    // the string would end at "pro".
    p.project = std::string("pro\0ject", 8);
    p.invertMask = true;
    p.pointsForAllFrames = true;
    // An empty label must survive between two others, and 300 characters are more than a one-byte
    // length could count.
    p.pointLabels = {"one", "", std::string(300, 'l')};
    return p;
}

// Encodes the full parameters with sequence number 7 and compares the decoded message field by
// field, then damages only its length.
TEST(IpcServerNodeWire, OperationsRoundTripAndEveryShortOrPaddedOneIsRefused) {
    const ServerNode::OperationParams p = Full();
    const std::string m = nw::encodeOperation(7, p);
    const nw::Message back = nw::decodeFromClient(m);
    EXPECT_EQ(back.kind, nw::Kind::Operation);
    EXPECT_EQ(back.seq, 7u);
    EXPECT_EQ(back.operation, p);
    // Tries each proper prefix, from no bytes to one byte short, so a cut inside any field has to
    // be noticed.
    for (size_t n = 0; n < m.size(); ++n)
        EXPECT_THROW(nw::decodeFromClient(m.substr(0, n)), Channel::ProtocolException) << n;
    // One byte too many is refused as well: a message must be used up exactly.
    EXPECT_THROW(nw::decodeFromClient(m + '\0'), Channel::ProtocolException);
}

// Starts from one valid message with default parameters and overwrites a single field per case, so
// the rest of the bytes cannot be the cause of the refusal.
TEST(IpcServerNodeWire, RefusesBadFlagsVersionsKindsAndCountsTheBytesCannotHold) {
    const std::string m = nw::encodeOperation(1, ServerNode::OperationParams());
    // Overwrites bytes in place at an offset, so the message keeps its length and the fields after
    // it stay where they were.
    auto with = [&](size_t at, const std::string& bytes) {
        std::string s = m;
        s.replace(at, bytes.size(), bytes);
        return s;
    };
    // The sum is 79: an 8-byte header, the 4-byte call mode, three flag bytes, the context's
    // numbers, and the 4-byte length of the project text, which is empty here and adds nothing.
    // Changing the encoding's layout means changing this sum and the offsets in the table.
    const size_t flags = 8 + 4 + 3 + 4 * 8 + 3 * 4 + 8 + 8 + 4;  // after the empty project text
    // With all four bytes equal, the count reads as 4294967295 in either byte order.
    const std::string u32max("\xff\xff\xff\xff", 4);
    // Each case names the fragment its exception must contain, so a message refused for some other
    // reason still fails the test. In the header, byte 0 is the kind, byte 1 the version and byte
    // 2 is reserved. The label count sits at 79 + 3 = 82 and ends the message, hence "in 0 bytes".
    struct Case {
        const char* what;
        std::string bytes;
        const char* says;
    } cases[] = {
        {"version 2", with(1, "\x02"), "protocol version"},
        {"reserved set", with(2, "\x01"), "reserved"},
        {"unknown kind", with(0, "\x07"), "unexpected kind"},
        {"a node's kind", with(0, "\x41"), "unexpected kind"},
        {"a host-session call", IPC::wire::Writer(IPC::wire::Kind::Call, 1).take(), "unexpected kind"},
        {"context flag 2", with(8 + 4, "\x02"), "flag byte 2"},
        {"mask flag 255", with(flags, "\xff"), "flag byte 255"},
        {"project longer than the message", with(8 + 4 + 3 + 4 * 8 + 3 * 4 + 8 + 8, u32max),
         "needs 4294967295"},
        {"four billion labels", with(flags + 3, u32max), "4294967295 point labels in 0 bytes"},
    };
    for (const Case& c : cases) {
        try {
            nw::decodeFromClient(c.bytes);
            ADD_FAILURE() << c.what << " accepted";
        } catch (const Channel::ProtocolException& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.what << ": " << e.what();
        }
    }
    // What a node sends, a client reads, and the other way round is refused.
    EXPECT_THROW(nw::decodeFromNode(m), Channel::ProtocolException);
    EXPECT_THROW(nw::decodeFromClient(nw::encodeHello({})), Channel::ProtocolException);
    // Positive checks beside the refusals: a Done is accepted from the node's side and a Fail from
    // the client's, with their contents intact.
    EXPECT_EQ(nw::decodeFromNode(nw::encodeDone({9, true, false})).done.seq, 9u);
    EXPECT_EQ(*nw::decodeFromClient(nw::encodeFail(3, std::string("why"))).reason, "why");
}

// A node serving in a thread of this process, with the test client.
struct InProcess {
    // Members are initialised in the order they are declared, and that order matters: the name
    // comes first, then the client, then the node, whose constructor throws SystemException when
    // nobody has set up a channel of that name.
    explicit InProcess(int heartbeatMs)
        : name(IPC::Testing::uniqueChannelName("node")),
          client(name, kSizes),
          node(nullptr, name, kSizes, heartbeatMs) {}
    // Set the operation callback before this call, since run() may use it from the new thread at
    // once.
    void start() {
        server = std::thread([this] {
            result = node.run();
            done = true;
        });
    }
    // Joins before the members go, because the thread still uses node, result and done, and
    // destroying a joinable std::thread ends the process.
    ~InProcess() {
        if (server.joinable()) server.join();
    }
    std::string name;
    IPC::Testing::NodeClient client;
    ServerNode node;
    std::thread server;
    // Atomic because a test reads it while the thread is still running; result is a plain bool and
    // is to be read only after the join.
    std::atomic<bool> done{false};
    bool result = false;
};

// Four requests go through one session. The third makes the callback throw, and the fourth shows
// that the session outlives it.
TEST(IpcServerNode, ServesEachRequestWithTheCallbacksAnswerUntilTheClientEnds) {
    InProcess s(0);
    std::vector<ServerNode::OperationParams> seen;
    s.node.setOperationCallback([&](const ServerNode::OperationParams& p) {
        // Filled on the server thread and compared only after the join. The push comes before the
        // throw, so the failing request is recorded too.
        seen.push_back(p);
        if (p.project == "throw") throw std::runtime_error("callback fault");
        return p.invertMask;
    });
    s.start();
    IPC::Testing::NodeScript script;
    ServerNode::OperationParams no, boom;
    boom.project = "throw";
    script.operations = {Full(), no, boom, Full()};
    const IPC::Testing::NodeReport r = s.client.drive(script, 5000);
    s.server.join();
    EXPECT_TRUE(r.ok) << r.error;
    // The node runs in a thread of this process, so the pid in its hello is our own.
    EXPECT_EQ(r.hello.pid, getpid());
    ASSERT_EQ(r.answers.size(), 4u);
    // The callback returns invertMask: true for Full(), false for the defaults. The request that
    // throws is answered with result false and failed set.
    const bool results[] = {true, false, false, true}, failed[] = {false, false, true, false};
    for (int k = 0; k < 4; ++k) {
        // Sequence numbers start at 1, so the answer at index 0 has number 1.
        EXPECT_EQ(r.answers[k].seq, static_cast<uint32_t>(k + 1));
        EXPECT_EQ(r.answers[k].result, results[k]) << k;
        EXPECT_EQ(r.answers[k].failed, failed[k]) << k;
    }
    EXPECT_EQ(seen, script.operations);
    EXPECT_TRUE(s.result);
    EXPECT_EQ(s.node.failure(), "");
}

// The heartbeat period is 150 ms and the node gives up after three of them, 450 ms. The 700 ms
// operation and the 1000 ms idle wait are both longer than that.
TEST(IpcServerNode, BeatsDuringALongOperationAndGivesUpOnASilentClient) {
    InProcess s(150);
    s.node.setOperationCallback([](const ServerNode::OperationParams&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        return true;
    });
    s.start();
    ASSERT_TRUE(s.client.waitForHello(5000));
    EXPECT_EQ(s.client.hello().heartbeatMs, 150);
    // The client beats every 30 ms from here on, so the node has no reason to give up during the
    // long operation or the idle wait.
    s.client.startHeartbeats(30);
    EXPECT_TRUE(s.client.request(ServerNode::OperationParams(), 5000).result);
    // About four periods of 150 ms fit in the 700 ms callback; asking for two leaves room for a
    // slow machine while still showing that beats go out as the callback blocks.
    EXPECT_GE(s.client.heartbeatsSeen(), 2);
    // Idle well past three heartbeats while the client beats: still serving.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_FALSE(s.done);
    // Timed from before the stop: a stop slowed by a loaded machine would
    // otherwise start the clock after the last beat by as much.
    const auto silentSince = Clock::now();
    s.client.stopHeartbeats();
    EXPECT_TRUE(s.client.waitForNodeGone(5000));
    s.server.join();
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - silentSince).count();
    EXPECT_FALSE(s.result);
    EXPECT_NE(s.node.failure().find("no heartbeat for 450 ms"), std::string::npos) << s.node.failure();
    // The node counts from the last beat it read, which a starved beating
    // thread may have sent well before the stop (374 ms seen at load 66):
    // past two heartbeat periods shows it did not give up at the first miss.
    EXPECT_GE(took, 300);
    // A loose upper bound, well above the expected 450 ms, for loaded machines.
    EXPECT_LT(took, 5000);
}

TEST(IpcServerNode, AClientThatFailsBreaksTheFormatOrDiesEndsTheSession) {
    {
        InProcess s(0);
        s.start();
        IPC::Testing::NodeScript script;
        script.ending = IPC::Testing::NodeEnding::Fail;
        // The report is ok because the client carried out its script; it is the node's run() that
        // returns false and keeps the client's reason.
        EXPECT_TRUE(s.client.drive(script, 5000).ok);
        s.server.join();
        EXPECT_FALSE(s.result);
        EXPECT_EQ(s.node.failure(), "the client failed the session: scripted failure");
    }
    // Messages cut short inside their header, down to nothing; the end that
    // follows is never read.
    for (const size_t cut : {size_t{5}, size_t{0}}) {
        InProcess s(0);
        s.start();
        ASSERT_TRUE(s.client.waitForHello(5000));
        // The header takes 8 bytes, so 5 bytes and none at all are both too short for one.
        s.client.channel().sendMessage(IPC::Buffer(nw::encodeHeartbeat().substr(0, cut)), true);
        s.client.channel().sendMessage(IPC::Buffer(nw::encodeEnd(1)), true);
        s.server.join();
        EXPECT_FALSE(s.result) << cut;
        EXPECT_NE(s.node.failure().find("operation message: needs"), std::string::npos) << s.node.failure();
    }
    {
        // The client is another process that dies after its first request.
        const std::string name = IPC::Testing::uniqueChannelName("nodedeath");
        // Through this pipe the child says that its client exists; the node must not be built
        // earlier, or it would find no channel.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        // A forked child has only the thread that called fork, so a lock held by another thread at
        // that moment would stay locked in the child for good.
        const pid_t child = corvex::test::ForkWhenOtherThreadsSleep();
        if (child == 0) {
            IPC::Testing::NodeClient c(name, kSizes);
            const char b = 1;
            // The distinct exit codes tell which step failed; the parent expects 0.
            if (write(ready[1], &b, 1) != 1) _exit(2);
            if (!c.waitForHello(5000)) _exit(3);
            c.request(ServerNode::OperationParams(), 5000);
            // Leaves without running destructors, so the client disappears without ending the
            // session, and the child does not go on into the rest of the test program.
            _exit(0);
        }
        char b = 0;
        ASSERT_EQ(read(ready[0], &b, 1), 1);
        close(ready[0]);
        close(ready[1]);
        ServerNode node(nullptr, name, kSizes, 0);
        int served = 0;
        // Counts the calls and, as the count is then at least 1, returns true.
        node.setOperationCallback([&](const ServerNode::OperationParams&) { return ++served > 0; });
        EXPECT_FALSE(node.run());
        EXPECT_EQ(served, 1);
        EXPECT_NE(node.failure().find("died"), std::string::npos) << node.failure();
        int status = 0;
        // Reaps the child; status 0 means it got as far as its request before it died.
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

TEST(IpcServerNode, AnEmptyNameWithoutChannelOptionsOrABadSizeIsRefused) {
    // The name decides here although both sizes are zero too; the next line shows that a zero size
    // under a usable name gets its own exception.
    EXPECT_THROW(ServerNode(nullptr, "", {0, 0}, 1000), Channel::InvalidNameException);
    EXPECT_THROW(ServerNode(nullptr, "x", {0, 4096}, 1000), Channel::BufferSizeException);
    // Name and sizes are acceptable, but no client has made a channel of this name.
    EXPECT_THROW(ServerNode(nullptr, IPC::Testing::uniqueChannelName("nobody"), kSizes, 1000),
                 Channel::SystemException);
}

// Feeds each kept file to the probe. Nothing is compared: an input passes if the probe returns
// without crashing or throwing.
TEST(IpcServerNodeFuzzFixtures, KeptInputsRunClean) {
    const std::filesystem::path dir = std::filesystem::path(CORVEX_TEST_DATA) / "ipc_node_fuzz";
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration. The string
        // holds the file's bytes as they are, NULs included.
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        corvex::fuzz::ProbeNode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        ++count;
    }
    // Without this an empty directory would pass with nothing run.
    EXPECT_GT(count, 0);
}

}  // namespace
