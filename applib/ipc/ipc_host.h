#pragma once
// The UI process's end of a host session: joins the channel that the host
// plug-in created (server role) and serves the host's calls one at a time.
//
// Session: on joining, the host is greeted; then each host call arrives with
// its CallContext, the UI callback runs with this object as the ZVHHost
// (its queries are round trips to the host, answered while the call runs),
// and the callback's answer goes back. A shutdown request runs the shutdown
// callback. The session ends when the host ends the exchange (true) or fails
// it, dies, breaks the message format or stops answering (false, with a log
// line naming why). An exception from a callback, other than the channel's
// own, is logged and reported to the host as a failed call; serving goes on.
// Queries are answered only while a call runs; other threads may ask too,
// one round trip at a time, and the call (or, between calls, a shutdown
// request) is answered once the round trip under way is over. Once the
// session has failed no query is sent. The host's end met while a query
// waits fails that query (PeerLostException) but not the session: it
// returns true, as for an end met between calls.
//
// While a call runs (a window or a dialog up for as long as the user keeps
// it), the caller's event loop calls serveIncoming now and then: a shutdown
// request is served then (one that arrives while a query waits is kept for
// that moment, or for the call's end, and neither stretches the query's
// time-out nor piles up when repeated; more than kMaxPendingShutdowns kept
// unanswered fail the session), and a host that died, failed or
// ended the exchange is noticed, so that the caller can close its windows.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "applib/ipc/ipc_channel.h"
#include "applib/ipc/zvh_host.h"

namespace Nubo {
class Logger;
}

namespace IPC {

class Host : public ZVHHost {
public:
    using UiCallback = std::function<bool(ZVHHost&)>;
    using ShutdownCallback = std::function<bool()>;

    static constexpr int kDefaultAnswerTimeoutMs = 30000;
    // Shutdown requests kept unanswered while a query waits: a host sends
    // one and waits for its answer, so more means a broken host.
    static constexpr size_t kMaxPendingShutdowns = 1024;

    // Joins the channel name (UTF-8) with these queue sizes. An empty name
    // with both sizes 0 takes name and sizes from this process's own command
    // line ("--shared-memory-name=", "--c2s-size=", "--s2c-size="). Throws
    // Channel::InvalidNameException, Channel::BufferSizeException, or
    // Channel::SystemException when no channel of that name can be joined.
    Host(const std::string& name, BufferSizes sizes, Nubo::Logger* logger = nullptr);
    ~Host() override;

    // Serves host calls until the host ends the exchange (true) or the
    // session fails (false). An empty shutdown callback answers false.
    bool execIPCSession(const UiCallback& uiCallback, const ShutdownCallback& shutdownCallback);

    // Serves, without waiting, what the host sent while a call runs (a few
    // dozen messages at most, the rest at the next call): runs the
    // shutdown callback for each shutdown request and answers it. False once
    // the session is over (the host died, failed or ended the exchange, or
    // broke the format; failure() says why, empty for an end): the call
    // should then close its windows and return. Outside a call it serves
    // nothing and answers whether the session goes on.
    bool serveIncoming();
    // The host ended or failed the exchange, or the session broke.
    bool sessionOver() const { return over_; }

    // The host status of the call being served (a dialog's outcome), sent
    // back with the callback's answer; each call starts at eStatus_OK.
    void setCallStatus(M_Status status) { callStatus_ = status; }
    M_Status callStatus() const { return callStatus_; }

    // How long a query waits for the host's answer (also the channel's stall time-out).
    void setAnswerTimeoutMs(int ms);
    int answerTimeoutMs() const { return answerTimeoutMs_; }
    Channel& channel() { return *channel_; }
    // Why the last session failed (empty after a clean end); any thread may ask.
    std::string failure() const;

    // ZVHHost
    const ZVH::CallContext& callContext() const override { return context_; }
    bool supportsFeature(ZVH::HostFeatureType feature) override;
    int32_t viewsCount() override;
    int32_t hostId() override;
    bool silentMode() override;
    M_Status messageBoxInfo(ZVH::MessageBoxInfo& info) override;
    std::shared_ptr<ZVH::Handle> projectHandle(int32_t index) override;
    M_Status setProjectHandle(int32_t index, const ZVH::Handle& handle) override;
    M_Status enterModal() override;
    M_Status exitModal() override;
    std::shared_ptr<ZVH::PT::Suite> pointTrackingSuite() override;

    class Query;  // one round trip (ipc_host.cpp)

private:
    friend class Query;
    void log(int level, const std::string& text);
    // Keeps a shutdown request to serve later (the query lock held); throws
    // Channel::ProtocolException past kMaxPendingShutdowns.
    void keepShutdown(uint32_t seq);
    // Answers the shutdown requests kept so far (queries allowed, the query lock not held).
    void serveShutdowns();
    void fail(const std::string& why);

    std::unique_ptr<Channel> channel_;
    Nubo::Logger* logger_;
    ZVH::CallContext context_;
    std::atomic<bool> inCall_{false};
    std::mutex queryMutex_;  // one round trip at a time, whichever thread asks
    uint32_t nextSeq_ = 1;
    int answerTimeoutMs_ = kDefaultAnswerTimeoutMs;
    M_Status callStatus_ = eStatus_OK;
    // The first reason the session failed. Not under queryMutex_: the main
    // thread fails outside any query (a shutdown's answer that cannot be
    // sent) while a worker's query may fail under it.
    mutable std::mutex failureMutex_;
    std::string failure_;
    // The session cannot go on (set by queries, serveIncoming and the loop).
    std::atomic<bool> over_{false};
    // The host ended the exchange during a call or a shutdown callback (met
    // by a query or by serveIncoming).
    std::atomic<bool> endedDuringCall_{false};
    bool serving_ = false;
    // The shutdown requests not yet served, by sequence number; guarded by
    // queryMutex_. Those waiting together fold into one run of the callback
    // (the process ends once however often asked), and each is answered.
    std::vector<uint32_t> pendingShutdowns_;
    const ShutdownCallback* shutdown_ = nullptr;
};

// The channel options of a command line, as the UI process reads them: the
// last "--shared-memory-name=", "--c2s-size=" and "--s2c-size=" win; an
// unreadable size is 0.
struct ChannelOptions {
    std::string name;
    BufferSizes sizes;
};
ChannelOptions channelOptionsFromArguments(const std::vector<std::string>& args);
// This process's own arguments (from /proc/self/cmdline).
std::vector<std::string> ownArguments();

}  // namespace IPC
