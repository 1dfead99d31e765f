// The server node's test client.

#include "applib/ipc/ipc_test_node_client.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace IPC::Testing {

using nodewire::Kind;
using Clock = std::chrono::steady_clock;

NodeClient::NodeClient(const std::string& name, BufferSizes sizes) : channel_(name, CLIENT_ROLE, sizes) {}

NodeClient::~NodeClient() { stopHeartbeats(); }

bool NodeClient::waitForHello(int timeoutMs, const std::function<bool()>& peerGone) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        Buffer m = channel_.receiveMessage(50);
        if (!m.empty()) {
            const nodewire::Message h = nodewire::decodeFromNode(m.view());
            if (h.kind != Kind::Hello || h.hello.version != nodewire::kProtocolVersion)
                throw Channel::ProtocolException("the node did not greet");
            hello_ = h.hello;
            return true;
        }
        if ((peerGone && peerGone()) || Clock::now() > deadline) return false;
    }
}

void NodeClient::startHeartbeats(int ms) {
    stopHeartbeats();
    if (ms <= 0) return;
    beatStop_ = false;
    beats_ = std::thread([this, ms] {
        const Buffer beat(nodewire::encodeHeartbeat());
        while (!beatStop_) {
            try {
                channel_.sendMessage(beat, false);
            } catch (const Channel::Exception&) {
                return;
            }
            for (int waited = 0; waited < ms && !beatStop_; waited += 5)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
}

void NodeClient::stopHeartbeats() {
    beatStop_ = true;
    if (beats_.joinable()) beats_.join();
}

nodewire::Message NodeClient::next(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            throw Channel::TimeoutException("the node did not answer within " + std::to_string(timeoutMs) +
                                            " ms");
        Buffer m = channel_.receiveMessage(static_cast<int>(left));
        if (m.empty()) continue;
        nodewire::Message msg = nodewire::decodeFromNode(m.view());
        if (msg.kind == Kind::Heartbeat) {
            ++heartbeats_;
            continue;
        }
        return msg;
    }
}

nodewire::Done NodeClient::request(const ServerNode::OperationParams& params, int timeoutMs) {
    const uint32_t seq = seq_++;
    channel_.sendMessage(Buffer(nodewire::encodeOperation(seq, params)), true);
    const nodewire::Message m = next(timeoutMs);
    if (m.kind != Kind::OperationDone || m.seq != seq)
        throw Channel::ProtocolException("unexpected message from the node");
    return m.done;
}

void NodeClient::end() { channel_.sendMessage(Buffer(nodewire::encodeEnd(seq_++)), true); }

void NodeClient::fail(const std::string& reason) {
    channel_.sendMessage(Buffer(nodewire::encodeFail(seq_++, reason)), true);
}

bool NodeClient::waitForNodeGone(int timeoutMs) {
    try {
        next(timeoutMs);
        throw Channel::ProtocolException("the node sent more than heartbeats");
    } catch (const Channel::PeerLostException&) {
        return true;
    } catch (const Channel::TimeoutException&) {
        return false;
    }
}

NodeReport NodeClient::drive(const NodeScript& script, int timeoutMs, const std::function<bool()>& peerGone) {
    NodeReport rep;
    channel_.setStallTimeoutMs(timeoutMs);
    try {
        if (!waitForHello(timeoutMs, peerGone)) {
            rep.error = "no node joined within " + std::to_string(timeoutMs) + " ms";
            return rep;
        }
        rep.hello = hello_;
        startHeartbeats(script.heartbeatMs < 0 ? hello_.heartbeatMs : script.heartbeatMs);
        for (const ServerNode::OperationParams& p : script.operations)
            rep.answers.push_back(request(p, timeoutMs));
        switch (script.ending) {
            case NodeEnding::End:
                end();
                break;
            case NodeEnding::Fail:
                fail("scripted failure");
                break;
            case NodeEnding::Silent:
                stopHeartbeats();
                if (!waitForNodeGone(timeoutMs)) throw Channel::TimeoutException("the node did not give up");
                break;
        }
        rep.ok = true;
    } catch (const Channel::Exception& e) {
        rep.error = e.what();
    }
    stopHeartbeats();
    rep.heartbeatsSeen = heartbeats_;
    return rep;
}

pid_t startWithChannelOptions(const std::string& program, const std::vector<std::string>& args,
                              const std::string& name, BufferSizes sizes) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("--shared-memory-name=" + name);
    all.push_back("--c2s-size=" + std::to_string(sizes.c2s));
    all.push_back("--s2c-size=" + std::to_string(sizes.s2c));
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

int waitForExit(pid_t pid, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0) return -1;
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

}  // namespace IPC::Testing
