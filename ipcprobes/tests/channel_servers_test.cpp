// The channel and echo test servers as real processes: counting, the
// sequence, echoes, "quit", and a name another live process holds.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>
#include <string>
#include <vector>

#include "ipcprobes/channel_test_server.h"
#include "ipcprobes/echo_test_server.h"
#include "ipcprobes/tests/probe_process.h"
#include "testsupport/bounded_run.h"

namespace {

const IPC::BufferSizes kChannelSizes{ChannelTestServer::QUEUE_BYTES, ChannelTestServer::QUEUE_BYTES};
const IPC::BufferSizes kEchoSizes{EchoTestServer::QUEUE_BYTES, EchoTestServer::QUEUE_BYTES};

bool NameExists(const std::string& name) {
    const int fd = shm_open(("/" + name).c_str(), O_RDONLY, 0);
    if (fd >= 0) close(fd);
    return fd >= 0 || errno != ENOENT;
}

struct Served {
    std::vector<std::string> replies;
    int status = -1;
    std::string errors;
};

// Sends each message to the server and collects its replies; "quit" at the
// end. The last message of each script asks for something that is always
// answered, so that a reply that should not come shows before it.
Served Serve(const char* program, const char* name, IPC::BufferSizes sizes,
             const std::vector<std::string>& messages, size_t expectReplies) {
    probes::clearLeftover(name, sizes);
    Served out;
    probes::Process server(program);
    auto channel = probes::joinServer(name, sizes, server);
    EXPECT_TRUE(channel) << server.errors();
    if (!channel) return out;
    for (const std::string& m : messages) channel->sendMessage(IPC::Buffer(m), true);
    while (out.replies.size() < expectReplies) {
        IPC::Buffer reply = channel->receiveMessage(10000);
        if (reply.empty()) break;
        out.replies.push_back(reply.str());
    }
    channel->sendMessage(IPC::Buffer("quit"), true);
    out.status = server.wait();
    out.errors = server.errors();
    EXPECT_FALSE(NameExists(name)) << "the server left its channel behind";
    return out;
}

TEST(ChannelTestServer, CountsEveryMessageButItsOwnRequestsAndAnswersTheSequence) {
    const std::string image(ChannelTestServer::QUEUE_BYTES, 'p');
    struct Case {
        const char* what;
        std::vector<std::string> messages;
        std::vector<std::string> replies;
    } cases[] = {
        {"nop nop count",
         {"nop", "nop", "get-count", "get-count", "first-sequence-message", "get-count"},
         {"2", "2", "3"}},
        {"count first", {"get-count"}, {"0"}},
        {"sequence",
         {"first-sequence-message", "second-sequence-message", "third-sequence-message", "get-count"},
         {"SEQUENCE COMPLETE", "3"}},
        {"other messages do not reset the sequence",
         {"first-sequence-message", "nop", "second-sequence-message", "third-sequence-message", "get-count"},
         {"SEQUENCE COMPLETE", "4"}},
        {"out of order", {"second-sequence-message", "third-sequence-message", "get-count"}, {"2"}},
        {"a second first keeps state 1",
         {"first-sequence-message", "first-sequence-message", "second-sequence-message",
          "third-sequence-message", "get-count"},
         {"SEQUENCE COMPLETE", "4"}},
        {"twice in a row",
         {"first-sequence-message", "second-sequence-message", "third-sequence-message",
          "first-sequence-message", "second-sequence-message", "third-sequence-message", "get-count"},
         {"SEQUENCE COMPLETE", "SEQUENCE COMPLETE", "6"}},
        {"near misses are counted, not answered",
         {"get-count ", "GET-COUNT", "quit!", "first-sequence-message\n", "second-sequence-message",
          "get-count"},
         {"5"}},
        {"an empty message is not counted", {"", "nop", "", "get-count"}, {"1"}},
        {"a whole image is one message", {image, "get-count"}, {"1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Served s = Serve(CHANNEL_TEST_SERVER, ChannelTestServer::SHMEM_NAME, kChannelSizes, c.messages,
                               c.replies.size());
        EXPECT_EQ(s.replies, c.replies);
        EXPECT_EQ(s.status, 0) << s.errors;
    }
}

TEST(EchoTestServer, SendsBackWhatBeginsWithEchoAndDropsTheRest) {
    const std::string binary("ECHO\0\x01\xff", 7);
    // Larger than the 265-byte queue: it streams through in pieces both ways.
    const std::string longer = "ECHO" + std::string(3000, 'z');
    const Served s = Serve(
        ECHO_TEST_SERVER, EchoTestServer::SHMEM_NAME, kEchoSizes,
        {"ECHO", "echo hi", "ECHO hi", "ECH", "", "quit now", binary, "EChO", longer, "xECHO", "ECHO last"},
        5);
    EXPECT_EQ(s.replies, (std::vector<std::string>{"ECHO", "ECHO hi", binary, longer, "ECHO last"}));
    EXPECT_EQ(s.status, 0) << s.errors;
}

TEST(ChannelAndEchoServers, ANameHeldByALiveServerEndsTheSecondWithStatusOne) {
    for (auto [program, name, sizes] :
         {std::tuple{CHANNEL_TEST_SERVER, ChannelTestServer::SHMEM_NAME, kChannelSizes},
          std::tuple{ECHO_TEST_SERVER, EchoTestServer::SHMEM_NAME, kEchoSizes}}) {
        SCOPED_TRACE(name);
        probes::clearLeftover(name, sizes);
        probes::Process first(program);
        auto channel = probes::joinServer(name, sizes, first);
        ASSERT_TRUE(channel) << first.errors();
        probes::Process second(program);
        EXPECT_EQ(second.wait(), 1);
        EXPECT_NE(second.errors().find("cannot create channel object"), std::string::npos) << second.errors();
        // The first one still serves.
        channel->sendMessage(IPC::Buffer("quit"), true);
        EXPECT_EQ(first.wait(), 0) << first.errors();
    }
}

TEST(ChannelTestServer, AClientThatDiesEndsItWithStatusOne) {
    probes::clearLeftover(ChannelTestServer::SHMEM_NAME, kChannelSizes);
    probes::Process server(CHANNEL_TEST_SERVER);
    const pid_t client = corvex::test::ForkWhenOtherThreadsSleep();
    if (client == 0) {
        auto c = probes::joinServer(ChannelTestServer::SHMEM_NAME, kChannelSizes, server);
        if (c) c->sendMessage(IPC::Buffer("nop"), true);
        _exit(c ? 0 : 1);
    }
    int status = 0;
    waitpid(client, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(server.wait(), 1);
    EXPECT_NE(server.errors().find("died"), std::string::npos) << server.errors();
}

}  // namespace
