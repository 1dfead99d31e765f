// The UI process's side of an operation session.

#include "applib/ipc/ipc_server_node.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "applib/ipc/ipc_host.h"
#include "applib/ipc/ipc_server_node_wire.h"
#include "applib/nubo_logger.h"

namespace IPC {

using nodewire::Kind;

ServerNode::ServerNode(Nubo::Logger* logger, const std::string& name, BufferSizes sizes,
                       int heartbeatMilliSecs)
    : m_logger(logger), m_heartbeatMilliSecs(heartbeatMilliSecs) {
    // The sizes and name are settled here and checked before the attach is tried, whether the
    // caller passed them or the command line did.
    std::string n = name;
    // All three must be unset to reach the command line: an empty name with a nonzero c2s size
    // goes on to the checks as it stands.
    if (n.empty() && sizes.c2s == 0 && sizes.s2c == 0) {
        const ChannelOptions o = channelOptionsFromArguments(ownArguments());
        n = o.name;
        sizes = o.sizes;
    }
    Channel::checkName(n);
    Channel::checkSizes(sizes);
    m_channel = std::make_unique<Channel>(n, SERVER_ROLE, sizes, Channel::Open::Attach);
}

ServerNode::~ServerNode() = default;

// run() reads the callback without a lock, so set it before run() starts.
void ServerNode::setOperationCallback(OperationCallback callback) { m_callback = std::move(callback); }

void ServerNode::log(int level, const std::string& text) {
    if (m_logger) m_logger->log(level, "IPC: " + text);
}

void ServerNode::heartbeatLoop() {
    const Buffer beat(nodewire::encodeHeartbeat());
    std::unique_lock<std::mutex> lock(m_beatMutex);
    for (;;) {
        // True only once m_beatStop is set; a plain timeout means that a beat is due. The first
        // beat therefore leaves one interval after the thread starts.
        if (m_beatWake.wait_for(lock, std::chrono::milliseconds(m_heartbeatMilliSecs),
                                [this] { return m_beatStop; }))
            return;
        // Sending without the lock lets stopBeats set the flag while a send is under way. The
        // predicate is tested again before the next sleep, so a stop that arrives meanwhile is not
        // lost.
        lock.unlock();
        try {
            // Never waits: a client that does not read its queue misses beats,
            // it does not hold up this thread.
            m_channel->sendMessage(beat, false);
        } catch (const Channel::Exception&) {
            // The serving loop meets the same fault and ends the session.
            return;
        }
        lock.lock();
    }
}

bool ServerNode::run() {
    using Clock = std::chrono::steady_clock;
    m_failure.clear();
    m_beatStop = false;
    std::thread beats;
    auto stopBeats = [&] {
        {
            std::lock_guard<std::mutex> lock(m_beatMutex);
            m_beatStop = true;
        }
        m_beatWake.notify_all();
        // There is no thread to join when heartbeats are off or the greeting itself threw.
        if (beats.joinable()) beats.join();
    };
    bool ended = false;
    try {
        // Sent before the beat thread exists, so that no heartbeat can get into the queue ahead of
        // the greeting.
        m_channel->sendMessage(
            Buffer(nodewire::encodeHello(
                {nodewire::kProtocolVersion, static_cast<int32_t>(getpid()), m_heartbeatMilliSecs})),
            true);
        if (m_heartbeatMilliSecs > 0) beats = std::thread([this] { heartbeatLoop(); });
        const bool watch = m_heartbeatMilliSecs > 0;
        // Widened before multiplying, so a large interval cannot overflow int. With 1000 ms and
        // three missed beats the limit is 3000 ms.
        const auto silence =
            std::chrono::milliseconds(static_cast<int64_t>(m_heartbeatMilliSecs) * kMissedHeartbeats);
        auto heard = Clock::now();
        // A message of no bytes is a message (a broken one), not the lack of one.
        std::string message;
        for (;;) {
            int wait = -1;
            if (watch) {
                const auto left = silence - (Clock::now() - heard);
                if (left <= Clock::duration::zero()) {
                    throw Channel::TimeoutException("the client sent no heartbeat for " +
                                                    std::to_string(silence.count()) + " ms");
                }
                // Rounded up: 0.4 ms left becomes a wait of 1 ms, where rounding down would give 0
                // and poll in a busy loop.
                wait = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
            }
            if (!m_channel->receiveMessage(wait, message)) continue;
            // Whatever the client sends proves it alive, not just its heartbeats.
            heard = Clock::now();
            nodewire::Message m = nodewire::decodeFromClient(message);
            if (m.kind == Kind::Heartbeat) continue;
            if (m.kind == Kind::End) {
                ended = true;
                break;
            }
            if (m.kind == Kind::Fail) {
                m_failure = "the client failed the session" + (m.reason ? ": " + *m.reason : std::string());
                log(Core::LoggerBase::Error, m_failure);
                break;
            }
            bool result = false, failed = false;
            try {
                // Without a callback the answer is result false with failed false, so the client
                // sees a refusal and not a failure.
                result = m_callback ? m_callback(m.operation) : false;
            } catch (const Channel::Exception&) {
                // A channel fault ends the session through the outer handler; the handlers below
                // would turn it into a failed operation.
                throw;
            } catch (const std::exception& e) {
                failed = true;
                log(Core::LoggerBase::Error, std::string("an operation failed: ") + e.what());
            } catch (...) {
                failed = true;
                log(Core::LoggerBase::Error, "an operation failed with an unknown exception");
            }
            m_channel->sendMessage(Buffer(nodewire::encodeDone({m.seq, result, failed})), true);
            // The client's beats wait in the queue while an operation runs.
            heard = Clock::now();
        }
    } catch (const Channel::Exception& e) {
        m_failure = e.what();
        log(Core::LoggerBase::Error, "session ended: " + m_failure);
    }
    // The beat thread uses the channel, so it is joined before the close.
    stopBeats();
    // The session is over either way: the client's waits end now.
    m_channel->close();
    return ended;
}

}  // namespace IPC
