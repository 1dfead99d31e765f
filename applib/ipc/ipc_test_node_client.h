#pragma once
// A stand-in for the client of a server node, for tests: creates the channel
// (client role), waits for the node's greeting, sends scripted operation
// requests and reads their answers, beats its heartbeat from a thread of its
// own (or stops it), and ends, fails or abandons the session.

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "applib/ipc/ipc_channel.h"
#include "applib/ipc/ipc_server_node.h"
#include "applib/ipc/ipc_server_node_wire.h"

namespace IPC::Testing {

enum class NodeEnding {
    End,     // ends the session: run() answers true
    Fail,    // fails it: run() answers false
    Silent,  // stops beating and waits for the node to give up
};

struct NodeScript {
    std::vector<ServerNode::OperationParams> operations;
    NodeEnding ending = NodeEnding::End;
    int heartbeatMs = -1;  // negative: the node's own rate from its greeting; 0: none
};

struct NodeReport {
    std::vector<nodewire::Done> answers;
    int heartbeatsSeen = 0;
    nodewire::Hello hello;
    bool ok = false;    // greeted, every request answered, the ending sent
    std::string error;  // why not
};

class NodeClient {
public:
    NodeClient(const std::string& name, BufferSizes sizes);
    ~NodeClient();
    NodeClient(const NodeClient&) = delete;
    NodeClient& operator=(const NodeClient&) = delete;

    // Waits for the greeting. peerGone, when given, is polled meanwhile and
    // ends the wait when it answers true. Throws Channel exceptions.
    bool waitForHello(int timeoutMs, const std::function<bool()>& peerGone = {});
    const nodewire::Hello& hello() const { return hello_; }

    void startHeartbeats(int ms);
    void stopHeartbeats();

    // Sends one request and waits for its answer; heartbeats on the way are counted.
    nodewire::Done request(const ServerNode::OperationParams& params, int timeoutMs);
    void end();
    void fail(const std::string& reason);
    // Reads until the node leaves or timeoutMs passes: true when it left.
    bool waitForNodeGone(int timeoutMs);

    int heartbeatsSeen() const { return heartbeats_; }
    Channel& channel() { return channel_; }

    // Runs a whole script on a node that is joining or has joined.
    NodeReport drive(const NodeScript& script, int timeoutMs, const std::function<bool()>& peerGone = {});

private:
    nodewire::Message next(int timeoutMs);

    Channel channel_;
    nodewire::Hello hello_;
    uint32_t seq_ = 1;
    int heartbeats_ = 0;
    std::thread beats_;
    std::mutex beatMutex_;
    std::atomic<bool> beatStop_{false};
};

// Starts program with args and then the channel options
// ("--shared-memory-name=", "--c2s-size=", "--s2c-size="); the child's pid.
pid_t startWithChannelOptions(const std::string& program, const std::vector<std::string>& args,
                              const std::string& name, BufferSizes sizes);
// Waits for the child's end up to timeoutMs (then kills it): its exit
// status, or 128 + signal.
int waitForExit(pid_t pid, int timeoutMs);

}  // namespace IPC::Testing
