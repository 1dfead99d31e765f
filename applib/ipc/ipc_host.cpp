// The UI process's side of a host session.

#include "applib/ipc/ipc_host.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>

#include "applib/ipc/ipc_wire.h"
#include "applib/nubo_logger.h"

namespace IPC {

using wire::Kind;
using wire::QueryKind;
using Clock = std::chrono::steady_clock;

// One round trip: the query's arguments go out, the answer's fields come back.
class Host::Query {
public:
    Query(Host& host, QueryKind kind) : host_(host), kind_(kind), out_(Kind::Query, 0) {
        out_.u8(static_cast<uint8_t>(kind));
    }
    wire::Writer& args() { return out_; }

    // Sends the query and hands the answer's reader to read, which must take every field.
    template <class Read>
    auto ask(Read read) {
        std::lock_guard<std::mutex> lock(host_.queryMutex_);
        // Looked at under the lock: the call's end waits for this lock, so a
        // query either finishes inside the call or is refused.
        if (!host_.inCall_)
            throw Channel::Exception(std::string("host query outside a host call: ") + name());
        // A broken session is not asked again: each query would only wait out its time-out.
        if (host_.over_) {
            const std::string why = host_.failure();
            throw Channel::Exception(std::string(name()) + " not sent: the host session is over" +
                                     (why.empty() ? std::string() : " (" + why + ")"));
        }
        seq_ = host_.nextSeq_++;
        std::string message = out_.take();
        // The sequence number sits at bytes 4-7 of the header.
        std::memcpy(message.data() + 4, &seq_, 4);
        bool ended = false;
        try {
            host_.channel_->sendMessage(Buffer(std::move(message)), true);
            // One time-out for the whole wait: what arrives before the answer
            // (shutdown requests) does not buy the host more time.
            const int timeoutMs = host_.answerTimeoutMs_;
            // A message of no bytes is a message (a broken one), not the lack of one.
            std::string answer;
            const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
            for (;;) {
                int waitMs = timeoutMs;
                if (timeoutMs >= 0) {
                    const auto left =
                        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                            .count();
                    waitMs = static_cast<int>(std::max<int64_t>(left, 0));
                }
                if (!host_.channel_->receiveMessage(waitMs, answer)) {
                    throw Channel::TimeoutException(std::string("the host did not answer ") + name() +
                                                    " within " + std::to_string(host_.answerTimeoutMs_) +
                                                    " ms");
                }
                wire::Reader r(answer);
                // A shutdown request is no answer, nor a fault: it is served once this query is done.
                if (r.kind() == Kind::Shutdown) {
                    r.end();
                    host_.keepShutdown(r.seq());
                    continue;
                }
                if (r.kind() == Kind::End || r.kind() == Kind::Fail) {
                    // The host's own end, met while a query waits, is as clean
                    // as one the call's event loop meets: the session is over,
                    // not failed, and the host waits for no answer to the call.
                    if (r.kind() == Kind::End) {
                        r.end();
                        ended = true;
                        host_.endedDuringCall_ = true;
                        host_.over_ = true;
                        host_.log(Core::LoggerBase::Warning, "the host ended the exchange during a call");
                        throw Channel::PeerLostException(std::string("the host ended the exchange during ") +
                                                         name());
                    }
                    // The host's reason is the session's, as when the event loop meets it.
                    const std::optional<std::string> why = r.optText();
                    r.end();
                    host_.fail("the host failed the exchange" + (why ? ": " + *why : std::string()));
                    throw Channel::PeerLostException(std::string("the host failed the exchange during ") +
                                                     name());
                }
                if (r.kind() != Kind::Answer || r.seq() != seq_) {
                    throw Channel::ProtocolException(
                        std::string("unexpected host message while waiting for ") + name());
                }
                if (r.u8() != static_cast<uint8_t>(kind_)) {
                    throw Channel::ProtocolException(std::string("host answered another query than ") +
                                                     name());
                }
                auto value = read(r);
                r.end();
                return value;
            }
        } catch (const Channel::Exception& e) {
            // The session cannot go on: whatever the caller does with this,
            // the session ends when the call returns.
            if (!ended) host_.fail(e.what());
            throw;
        }
    }

private:
    const char* name() const { return wire::queryName(kind_); }
    Host& host_;
    QueryKind kind_;
    uint32_t seq_ = 0;
    wire::Writer out_;
};

namespace {

constexpr int32_t kMaxPointTracks = 1 << 16;
// Messages serveIncoming reads in one look at the host.
constexpr int kMaxMessagesPerLook = 64;

class RemoteTrack : public ZVH::PT::Track {
public:
    int32_t version_ = 0;
    uint32_t layerId_ = 0;
    bool active_ = false, surface_ = false;
    std::shared_ptr<const QByteArray> handle_;

    int32_t version() const override { return version_; }
    uint32_t layerId() const override { return layerId_; }
    bool isActive() const override { return active_; }
    bool hasSurface() const override { return version_ >= 2 && surface_; }
    std::shared_ptr<const QByteArray> surfaceDataHandle() const override {
        return version_ >= 3 ? handle_ : nullptr;
    }
};

// The host's suite, reached through the host session; valid while the Host lives.
class RemoteSuite : public ZVH::PT::Suite {
public:
    RemoteSuite(int32_t version, std::function<Host::Query(QueryKind)> query)
        : version_(version), query_(std::move(query)) {}
    int32_t version() override { return version_; }
    int32_t trackCount() override {
        return query_(QueryKind::TrackCount).ask([](wire::Reader& r) {
            const int32_t n = r.i32();
            // Every track costs its callers a round trip or more (and a record
            // kept): a host claiming more than any project follows would keep
            // the UI busy for hours, however promptly it answered each.
            if (n > kMaxPointTracks) {
                throw Channel::ProtocolException("the host claims " + std::to_string(n) +
                                                 " point tracks, more than " +
                                                 std::to_string(kMaxPointTracks));
            }
            return n;
        });
    }
    std::shared_ptr<ZVH::PT::Track> track(int32_t index) override {
        auto q = query_(QueryKind::Track);
        q.args().i32(index);
        return q.ask([](wire::Reader& r) -> std::shared_ptr<ZVH::PT::Track> {
            if (!r.boolean()) return nullptr;
            auto t = std::make_shared<RemoteTrack>();
            t->version_ = r.i32();
            t->layerId_ = r.u32();
            t->active_ = r.boolean();
            t->surface_ = r.boolean();
            if (auto h = r.optText())
                t->handle_ = std::make_shared<QByteArray>(QByteArray::fromStdString(*h));
            return t;
        });
    }
    bool frameRange(int32_t index, double& first, double& last) override {
        auto q = query_(QueryKind::FrameRange);
        q.args().i32(index);
        return q.ask([&](wire::Reader& r) {
            const bool ok = r.boolean();
            const double a = r.f64(), b = r.f64();
            if (ok) {
                first = a;
                last = b;
            }
            return ok;
        });
    }
    M_Status setPointData(int32_t index, int32_t flags, const ZVH::PT::PointData& p, double frame) override {
        auto q = query_(QueryKind::SetPointData);
        q.args().i32(index).i32(flags).f64(frame).i32(p.id()).f64(p.x()).f64(p.y());
        return q.ask([](wire::Reader& r) { return static_cast<M_Status>(r.i32()); });
    }
    M_Status setSurfaceData(int32_t index, int32_t flags, const ZVH::PT::SurfaceData& s,
                            double frame) override {
        auto q = query_(QueryKind::SetSurfaceData);
        q.args().i32(index).i32(flags).f64(frame).i32(s.id());
        for (int k = 0; k < ZVH::Surface::TOTAL_POINTS; ++k) q.args().f64(s.point(k).x()).f64(s.point(k).y());
        return q.ask([](wire::Reader& r) { return static_cast<M_Status>(r.i32()); });
    }

private:
    int32_t version_;
    std::function<Host::Query(QueryKind)> query_;
};

uint64_t readSize(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    return errno == ERANGE ? 0 : v;
}

}  // namespace

ChannelOptions channelOptionsFromArguments(const std::vector<std::string>& args) {
    ChannelOptions o;
    for (const std::string& a : args) {
        auto rest = [&](const char* prefix) -> const char* {
            const size_t n = std::char_traits<char>::length(prefix);
            return a.compare(0, n, prefix) == 0 ? a.c_str() + n : nullptr;
        };
        if (const char* v = rest("--shared-memory-name=")) {
            o.name = v;
        } else if (const char* v = rest("--c2s-size=")) {
            o.sizes.c2s = readSize(v);
        } else if (const char* v = rest("--s2c-size=")) {
            o.sizes.s2c = readSize(v);
        }
    }
    return o;
}

std::vector<std::string> ownArguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t at = 0;
    while (at < all.size()) {
        const size_t end = all.find('\0', at);
        args.push_back(all.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return args;
}

Host::Host(const std::string& name, BufferSizes sizes, Nubo::Logger* logger) : logger_(logger) {
    std::string n = name;
    if (n.empty() && sizes.c2s == 0 && sizes.s2c == 0) {
        const ChannelOptions o = channelOptionsFromArguments(ownArguments());
        n = o.name;
        sizes = o.sizes;
    }
    Channel::checkName(n);
    Channel::checkSizes(sizes);
    channel_ = std::make_unique<Channel>(n, SERVER_ROLE, sizes, Channel::Open::Attach);
    channel_->setStallTimeoutMs(answerTimeoutMs_);
}

Host::~Host() = default;

void Host::setAnswerTimeoutMs(int ms) {
    answerTimeoutMs_ = ms;
    channel_->setStallTimeoutMs(ms);
}

void Host::log(int level, const std::string& text) {
    if (logger_) logger_->log(level, "IPC: " + text);
}

void Host::fail(const std::string& why) {
    {
        std::lock_guard<std::mutex> lock(failureMutex_);
        if (failure_.empty()) failure_ = why;
    }
    over_ = true;
}

std::string Host::failure() const {
    std::lock_guard<std::mutex> lock(failureMutex_);
    return failure_;
}

void Host::keepShutdown(uint32_t seq) {
    if (pendingShutdowns_.size() >= kMaxPendingShutdowns) {
        throw Channel::ProtocolException("the host sent more than " + std::to_string(kMaxPendingShutdowns) +
                                         " shutdown requests without waiting for their answers");
    }
    pendingShutdowns_.push_back(seq);
}

void Host::serveShutdowns() {
    if (serving_) return;
    serving_ = true;
    const bool wasInCall = inCall_;
    while (!over_) {
        std::vector<uint32_t> seqs;
        {
            std::lock_guard<std::mutex> lock(queryMutex_);
            if (pendingShutdowns_.empty()) break;
            seqs.swap(pendingShutdowns_);
        }
        bool result = false;
        inCall_ = true;
        try {
            result = shutdown_ && *shutdown_ ? (*shutdown_)() : false;
        } catch (const Channel::Exception& e) {
            // The host's own end, met by a query of the callback (the
            // auto-save handing the project back), is no failure. Either
            // way the session is over, after the wait below.
            if (!endedDuringCall_) fail(e.what());
        } catch (const std::exception& e) {
            log(Core::LoggerBase::Error, std::string("the shutdown callback failed: ") + e.what());
        } catch (...) {
            log(Core::LoggerBase::Error, "the shutdown callback failed with an unknown exception");
        }
        // Between calls, a query that another thread of the callback still
        // waits on is answered before the shutdown is, as a call's is before
        // the call: the host, told the shutdown is done, may go without
        // answering it. (Inside a call the host answers until the call's end.)
        inCall_ = wasInCall;
        if (!wasInCall) {
            std::lock_guard<std::mutex> wait(queryMutex_);
        }
        if (over_) break;
        // Every request gets its answer: the host may wait for each by its number.
        try {
            for (uint32_t seq : seqs)
                channel_->sendMessage(Buffer(wire::Writer(Kind::ShutdownDone, seq).boolean(result).take()),
                                      true);
        } catch (const Channel::Exception& e) {
            fail(e.what());
        }
    }
    inCall_ = wasInCall;
    serving_ = false;
}

bool Host::serveIncoming() {
    if (!inCall_) return !over_;
    if (over_) return false;
    // Called again from an event loop that a shutdown callback runs.
    if (serving_) return true;
    {
        std::unique_lock<std::mutex> lock(queryMutex_, std::try_to_lock);
        // A query under way reads the channel itself and keeps what is not its answer.
        if (!lock.owns_lock()) return true;
        try {
            std::string message;
            // A host that sends faster than this reads would keep the event
            // loop here for as long as it liked: what is left waits for the next look.
            for (int read = 0; read < kMaxMessagesPerLook; ++read) {
                // Waiting 0 ms still looks at the host: a dead one throws here.
                if (!channel_->receiveMessage(0, message)) break;
                wire::Reader r(message);
                if (r.kind() == Kind::Shutdown) {
                    r.end();
                    keepShutdown(r.seq());
                } else if (r.kind() == Kind::End) {
                    r.end();
                    endedDuringCall_ = true;
                    over_ = true;
                    log(Core::LoggerBase::Warning, "the host ended the exchange during a call");
                    return false;
                } else if (r.kind() == Kind::Fail) {
                    const std::optional<std::string> why = r.optText();
                    r.end();
                    fail("the host failed the exchange" + (why ? ": " + *why : std::string()));
                    log(Core::LoggerBase::Error, failure());
                    return false;
                } else {
                    throw Channel::ProtocolException("unexpected host message of kind " +
                                                     std::to_string(static_cast<int>(r.kind())) +
                                                     " during a call");
                }
            }
        } catch (const Channel::Exception& e) {
            fail(e.what());
            log(Core::LoggerBase::Error, "session ended during a call: " + failure());
            return false;
        }
    }
    serveShutdowns();
    return !over_;
}

bool Host::execIPCSession(const UiCallback& uiCallback, const ShutdownCallback& shutdownCallback) {
    {
        std::lock_guard<std::mutex> lock(failureMutex_);
        failure_.clear();
    }
    over_ = false;
    endedDuringCall_ = false;
    {
        std::lock_guard<std::mutex> lock(queryMutex_);
        pendingShutdowns_.clear();
    }
    shutdown_ = &shutdownCallback;
    struct Forget {
        const ShutdownCallback*& slot;
        ~Forget() { slot = nullptr; }
    } forget{shutdown_};
    // Runs a callback with queries allowed; a callback's own failure is
    // reported to the host, a broken session ends the loop.
    auto serve = [&](const std::function<bool()>& run, bool& failed) {
        failed = false;
        bool result = false;
        std::exception_ptr broken;
        inCall_ = true;
        try {
            result = run ? run() : false;
        } catch (const Channel::Exception& e) {
            // A query refused or cut short by the host's own end is no
            // failure of the session. Any other ends it, once the wait below is over.
            if (!endedDuringCall_) {
                fail(e.what());
                broken = std::current_exception();
            }
        } catch (const std::exception& e) {
            failed = true;
            log(Core::LoggerBase::Error, std::string("a host call failed: ") + e.what());
        } catch (...) {
            failed = true;
            log(Core::LoggerBase::Error, "a host call failed with an unknown exception");
        }
        inCall_ = false;
        // A query that another thread of the call still waits on is answered
        // before the call is: the host answers queries inside a call only, and
        // the session's next read would take that answer for a stray message.
        // (The caller may destroy this object once the session returns.)
        { std::lock_guard<std::mutex> wait(queryMutex_); }
        if (broken) std::rethrow_exception(broken);
        if (const std::string why = failure(); !why.empty()) throw Channel::Exception(why);
        return result;
    };
    try {
        channel_->sendMessage(
            Buffer(wire::Writer(Kind::Hello, 0).u32(wire::kProtocolVersion).i32(getpid()).take()), true);
        std::string message;
        for (;;) {
            if (!channel_->receiveMessage(-1, message)) continue;
            wire::Reader r(message);
            bool failed = false;
            switch (r.kind()) {
                case Kind::Call: {
                    ZVH::CallContext context = wire::readContext(r);
                    r.end();
                    context_ = std::move(context);
                    callStatus_ = eStatus_OK;
                    const bool result = serve([&] { return uiCallback ? uiCallback(*this) : false; }, failed);
                    // The host ended the exchange while the call ran: it waits for no answer.
                    if (endedDuringCall_) return true;
                    channel_->sendMessage(Buffer(wire::Writer(Kind::CallDone, r.seq())
                                                     .boolean(result)
                                                     .boolean(failed)
                                                     .i32(failed ? eStatus_UnknownError : callStatus_)
                                                     .take()),
                                          true);
                    // Shutdown requests that came while a query of the call waited.
                    serveShutdowns();
                    if (endedDuringCall_) return true;
                    if (over_) throw Channel::Exception(failure());
                    break;
                }
                case Kind::Shutdown: {
                    r.end();
                    {
                        std::lock_guard<std::mutex> lock(queryMutex_);
                        pendingShutdowns_.push_back(r.seq());
                    }
                    serveShutdowns();
                    // The host ended the exchange while the callback's query waited.
                    if (endedDuringCall_) return true;
                    if (over_) throw Channel::Exception(failure());
                    break;
                }
                case Kind::End:
                    r.end();
                    return true;
                case Kind::Fail: {
                    const std::optional<std::string> why = r.optText();
                    r.end();
                    fail("the host failed the exchange" + (why ? ": " + *why : std::string()));
                    log(Core::LoggerBase::Error, failure());
                    return false;
                }
                default:
                    throw Channel::ProtocolException("unexpected host message of kind " +
                                                     std::to_string(static_cast<int>(r.kind())));
            }
        }
    } catch (const Channel::Exception& e) {
        fail(e.what());
        log(Core::LoggerBase::Error, "session ended: " + failure());
        return false;
    }
}

bool Host::supportsFeature(ZVH::HostFeatureType feature) {
    Query q(*this, QueryKind::SupportsFeature);
    q.args().i32(static_cast<int32_t>(feature));
    return q.ask([](wire::Reader& r) { return r.boolean(); });
}

int32_t Host::viewsCount() {
    return Query(*this, QueryKind::ViewsCount).ask([](wire::Reader& r) { return r.i32(); });
}

int32_t Host::hostId() {
    return Query(*this, QueryKind::HostId).ask([](wire::Reader& r) { return r.i32(); });
}

bool Host::silentMode() {
    return Query(*this, QueryKind::SilentMode).ask([](wire::Reader& r) { return r.boolean(); });
}

M_Status Host::messageBoxInfo(ZVH::MessageBoxInfo& info) {
    return Query(*this, QueryKind::MessageBoxInfo).ask([&](wire::Reader& r) {
        const auto status = static_cast<M_Status>(r.i32());
        ZVH::MessageBoxInfo got;
        if (r.boolean()) got.type = r.i32();
        got.title = r.optText();
        got.text = r.optText();
        got.informativeText = r.optText();
        if (status == eStatus_OK) info = std::move(got);
        return status;
    });
}

std::shared_ptr<ZVH::Handle> Host::projectHandle(int32_t index) {
    Query q(*this, QueryKind::ProjectHandle);
    q.args().i32(index);
    return q.ask([](wire::Reader& r) -> std::shared_ptr<ZVH::Handle> {
        if (!r.boolean()) return nullptr;
        const bool readOnly = r.boolean();
        return std::make_shared<ZVH::Handle>(QByteArray::fromStdString(r.bytes()), readOnly);
    });
}

M_Status Host::setProjectHandle(int32_t index, const ZVH::Handle& handle) {
    // A handle may hold up to 1 GiB, as may a message: one near that size
    // does not fit with the query's own fields. Refused before anything is
    // sent, it fails this save, not the session.
    const uint64_t fields = wire::kHeaderBytes + 1 + 4 + 4;
    if (uint64_t(handle.bytes().size()) > Channel::kMaxMessageBytes - fields) {
        log(Core::LoggerBase::Error, "the project handle of " + std::to_string(handle.bytes().size()) +
                                         " bytes is too large to hand back to the host");
        return eStatus_BadArgument;
    }
    Query q(*this, QueryKind::SetProjectHandle);
    q.args().i32(index).bytes(std::string_view(handle.bytes().constData(), handle.bytes().size()));
    return q.ask([](wire::Reader& r) { return static_cast<M_Status>(r.i32()); });
}

M_Status Host::enterModal() {
    return Query(*this, QueryKind::EnterModal).ask([](wire::Reader& r) {
        return static_cast<M_Status>(r.i32());
    });
}

M_Status Host::exitModal() {
    return Query(*this, QueryKind::ExitModal).ask([](wire::Reader& r) {
        return static_cast<M_Status>(r.i32());
    });
}

std::shared_ptr<ZVH::PT::Suite> Host::pointTrackingSuite() {
    const int32_t version =
        Query(*this, QueryKind::SuiteVersion).ask([](wire::Reader& r) { return r.i32(); });
    if (version <= 0) return nullptr;
    return std::make_shared<RemoteSuite>(version, [this](QueryKind k) { return Query(*this, k); });
}

}  // namespace IPC
