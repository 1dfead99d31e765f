// The test host's session driver and program launcher.

#include "applib/ipc/ipc_test_host.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "applib/ipc/ipc_shm_layout.h"
#include "applib/ipc/ipc_wire.h"

namespace IPC::Testing {

using wire::Kind;
using wire::QueryKind;

namespace {

using Clock = std::chrono::steady_clock;

// What the host holds across calls: the project handle it was last given.
struct HostState {
    // Survives from step to step: a call step with a projectHandle replaces it, an accepted
    // SetProjectHandle for index 0 overwrites it, and a step without a handle leaves it alone.
    std::optional<QByteArray> handle;
    bool readOnly = false;
};

// Serves one query: reads its arguments in wire order, builds the answer under the query's own
// sequence number, logs the query and sends. The order of the reads and writes in each case is the
// message format, so both ends must change together.
void answer(Channel& ch, wire::Reader& q, const CallScript& s, HostState& state, CallReport& report) {
    const auto kind = static_cast<QueryKind>(q.u8());
    wire::Writer a(Kind::Answer, q.seq());
    a.u8(static_cast<uint8_t>(kind));
    std::string name = wire::queryName(kind);
    // The one rule for which tracks exist. With two scripted tracks, 0 and 1 resolve while -1 and
    // 2 give null; with suiteVersion 0 every index gives null, even if tracks are scripted.
    auto track = [&](int32_t i) -> const TrackScript* {
        if (s.suiteVersion <= 0 || i < 0 || i >= static_cast<int32_t>(s.tracks.size())) return nullptr;
        return &s.tracks[i];
    };
    switch (kind) {
        case QueryKind::SupportsFeature: {
            const int32_t f = q.i32();
            name.append(1, ' ').append(std::to_string(f));
            a.boolean(std::find(s.features.begin(), s.features.end(), f) != s.features.end());
            break;
        }
        case QueryKind::ViewsCount:
            a.i32(s.viewsCount);
            break;
        case QueryKind::HostId:
            a.i32(s.hostId);
            break;
        case QueryKind::SilentMode:
            a.boolean(s.silentMode);
            break;
        case QueryKind::MessageBoxInfo:
            // Optional values go out as a presence flag, then the value only when there is one, so
            // the reader must take the flag first.
            a.i32(s.messageBoxStatus).boolean(s.messageBox.type.has_value());
            if (s.messageBox.type) a.i32(*s.messageBox.type);
            a.optText(s.messageBox.title).optText(s.messageBox.text).optText(s.messageBox.informativeText);
            break;
        case QueryKind::ProjectHandle: {
            const int32_t i = q.i32();
            name.append(1, ' ').append(std::to_string(i));
            // Index 0 is the only one that can have a handle. For another index, or with none
            // held, the answer ends after the false flag.
            a.boolean(i == 0 && state.handle.has_value());
            if (i == 0 && state.handle) a.boolean(state.readOnly).bytes(state.handle->toStdString());
            break;
        }
        case QueryKind::SetProjectHandle: {
            const int32_t i = q.i32();
            const std::string bytes = q.bytes();
            name.append(1, ' ').append(std::to_string(i));
            // Recorded before the status is looked at, so refused handles and those for other
            // indexes show up in the report too.
            report.handlesTaken.push_back(QByteArray::fromStdString(bytes));
            a.i32(s.takeHandleStatus);
            // From here on a ProjectHandle query returns these bytes, in this call and later ones.
            // The readOnly flag keeps its earlier value.
            if (i == 0 && s.takeHandleStatus == eStatus_OK) state.handle = QByteArray::fromStdString(bytes);
            break;
        }
        case QueryKind::EnterModal:
        case QueryKind::ExitModal:
            a.i32(s.modalStatus);
            break;
        case QueryKind::SuiteVersion:
            a.i32(std::max(0, s.suiteVersion));
            break;
        case QueryKind::TrackCount:
            a.i32(s.suiteVersion > 0 ? static_cast<int32_t>(s.tracks.size()) : 0);
            break;
        case QueryKind::Track: {
            const int32_t i = q.i32();
            name.append(1, ' ').append(std::to_string(i));
            const TrackScript* t = track(i);
            a.boolean(t != nullptr);
            if (t) {
                a.i32(t->version).u32(t->layerId).boolean(t->active).boolean(t->surface);
                a.optText(t->surfaceHandle ? std::optional<std::string>(t->surfaceHandle->toStdString())
                                           : std::nullopt);
            }
            break;
        }
        case QueryKind::FrameRange: {
            const int32_t i = q.i32();
            name.append(1, ' ').append(std::to_string(i));
            const TrackScript* t = track(i);
            const bool ok = t && t->hasRange;
            // Unlike Track, this answer has a fixed shape: both numbers are written even on
            // failure, as 0.0.
            a.boolean(ok).f64(ok ? t->first : 0.0).f64(ok ? t->last : 0.0);
            break;
        }
        case QueryKind::SetPointData:
        case QueryKind::SetSurfaceData: {
            HandOver h;
            h.surface = kind == QueryKind::SetSurfaceData;
            h.track = q.i32();
            h.flags = q.i32();
            h.frame = q.f64();
            h.id = q.i32();
            // A surface record carries five x, y pairs and a point record one. The count must
            // equal what the sender wrote, or the read position is off.
            const int n = h.surface ? 10 : 2;
            for (int k = 0; k < n; ++k) h.xy[k] = q.f64();
            name.append(1, ' ').append(std::to_string(h.track));
            // The later check wins. At suite version 1 a surface for an unknown track gives
            // NotSupportedByHost, while a point for it gives BadArgument. Hand-overs that end with
            // another status than OK are answered but not recorded.
            M_Status status = s.handOverStatus;
            if (!track(h.track)) status = eStatus_BadArgument;
            if (h.surface && s.suiteVersion < 2) status = eStatus_NotSupportedByHost;
            if (status == eStatus_OK) report.handOvers.push_back(h);
            a.i32(status);
            break;
        }
        default:
            throw Channel::ProtocolException("unknown query kind " + std::to_string(static_cast<int>(kind)));
    }
    // Closed before logging and sending, so an exception here leaves the query out of the list and
    // unanswered.
    q.end();
    report.queries.push_back(name);
    ch.sendMessage(Buffer(a.take()), true);
}

// Serves queries until the call (or shutdown) with this sequence number is
// done, acting on the call's quiet-time script on the way; shutdownResults
// gets the answer of a shutdown sent during the call.
void serveUntil(Channel& ch, Kind done, uint32_t seq, const CallScript& s, HostState& state,
                CallReport& report, bool& result, int timeoutMs,
                std::vector<bool>* shutdownResults = nullptr) {
    // The quiet-time script applies to calls only, never to a shutdown step. When both times are
    // set, dieWhenQuietMs takes precedence.
    const bool watchQuiet = done == Kind::CallDone && (s.shutdownWhenQuietMs >= 0 || s.dieWhenQuietMs >= 0);
    const int quietMs = s.dieWhenQuietMs >= 0 ? s.dieWhenQuietMs : s.shutdownWhenQuietMs;
    // The request sent during the call has a number no step uses.
    const uint32_t midSeq = seq | 0x80000000u;
    // Once a shutdown has been sent during the call, the loop needs both answers before it
    // returns, and they may come in either order.
    bool sentShutdown = false, gotShutdownDone = false, gotDone = false;
    auto last = Clock::now();
    for (;;) {
        const bool waiting = watchQuiet && !sentShutdown;
        // While the quiet time is being watched, the receive is cut into 10 ms slices so that
        // silence can be measured. Otherwise one receive may use the whole time-out.
        const Buffer m = ch.receiveMessage(waiting ? 10 : timeoutMs);
        if (m.empty()) {
            const auto quiet =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last).count();
            if (waiting && quiet >= quietMs) {
                // SIGKILL ends the process running this function at once, without destructors, so
                // the lines below run only for the shutdown case. A script using it needs the host
                // in a process of its own.
                if (s.dieWhenQuietMs >= 0) kill(getpid(), SIGKILL);
                ch.sendMessage(Buffer(wire::Writer(Kind::Shutdown, midSeq).take()), true);
                sentShutdown = true;
                last = Clock::now();
                continue;
            }
            // An empty 10 ms slice is not yet a time-out. This limit matters when the quiet time
            // is the longer one: with quietMs 90000 and timeoutMs 60000, the call fails after 60 s
            // of silence and no shutdown is sent.
            if (!waiting || quiet >= timeoutMs) {
                throw Channel::TimeoutException("the UI process did not finish the call within " +
                                                std::to_string(timeoutMs) + " ms");
            }
            continue;
        }
        // Any message restarts the quiet time, queries included, so a UI process that keeps asking
        // is never seen as quiet.
        last = Clock::now();
        wire::Reader r(m.view());
        if (r.kind() == Kind::Query) {
            answer(ch, r, s, state, report);
            continue;
        }
        // Matched by midSeq: in step 1 that is 0x80000001, which cannot be confused with the
        // call's own 1. If the call is still running, the loop goes on serving it.
        if (sentShutdown && r.kind() == Kind::ShutdownDone && r.seq() == midSeq && !gotShutdownDone) {
            const bool answered = r.boolean();
            r.end();
            if (shutdownResults) shutdownResults->push_back(answered);
            gotShutdownDone = true;
            if (gotDone) return;
            continue;
        }
        // What remains must be the awaited completion, with the right number and for the first
        // time. A stale, repeated or unrelated message ends the session.
        if (r.kind() != done || r.seq() != seq || gotDone)
            throw Channel::ProtocolException("unexpected message from the UI process");
        result = r.boolean();
        // CallDone carries two more fields than ShutdownDone, which holds just the boolean.
        if (done == Kind::CallDone) {
            report.failed = r.boolean();
            report.status = r.i32();
            report.answered = true;
        }
        r.end();
        gotDone = true;
        // A call that finishes before the quiet time has passed returns here without a shutdown
        // ever being sent.
        if (!sentShutdown || gotShutdownDone) return;
    }
}

}  // namespace

TestHost::TestHost(const std::string& name, BufferSizes sizes) : channel_(name, CLIENT_ROLE, sizes) {}

TestHost::~TestHost() = default;

// Waits for the greeting, runs the steps one at a time and sends the ending. On a channel
// exception the report keeps the calls completed so far, but not the one that failed, since a call
// is added only after serveUntil returns.
Report TestHost::drive(const Script& script, int timeoutMs, const std::function<bool()>& peerGone) {
    Report rep;
    channel_.setStallTimeoutMs(timeoutMs);
    try {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        Buffer hello;
        for (;;) {
            // Short waits let the loop look at peerGone and the deadline in between. A greeting
            // that has arrived is taken before either is checked.
            hello = channel_.receiveMessage(50);
            if (!hello.empty()) break;
            if (peerGone && peerGone()) {
                rep.error = "the program ended before it joined the channel";
                return rep;
            }
            if (Clock::now() > deadline) {
                rep.error = "no UI process joined within " + std::to_string(timeoutMs) + " ms";
                return rep;
            }
        }
        wire::Reader h(hello.view());
        if (h.kind() != Kind::Hello || h.u32() != wire::kProtocolVersion) {
            throw Channel::ProtocolException("the UI process did not greet");
        }
        // Read and dropped, to move past the field before the message is closed.
        h.i32();
        h.end();
        HostState state;
        // Answers queries made during a shutdown step that comes before the first call. A later
        // shutdown step uses the script of the call before it.
        CallScript defaults;
        const CallScript* current = &defaults;
        uint32_t seq = 1;
        for (const Step& step : script.steps) {
            if (step.kind == Step::Call) {
                current = &step.call;
                if (step.call.projectHandle) {
                    state.handle = step.call.projectHandle;
                    state.readOnly = step.call.handleReadOnly;
                }
                CallReport call;
                call.mode = static_cast<int32_t>(step.call.context.callMode);
                wire::Writer w(Kind::Call, seq);
                wire::writeContext(w, step.call.context);
                channel_.sendMessage(Buffer(w.take()), true);
                serveUntil(channel_, Kind::CallDone, seq, *current, state, call, call.result, timeoutMs,
                           &rep.shutdownResults);
                rep.calls.push_back(std::move(call));
            } else {
                channel_.sendMessage(Buffer(wire::Writer(Kind::Shutdown, seq).take()), true);
                // Queries during a shutdown step are answered, but this record of them is
                // discarded; only the result reaches the report.
                CallReport during;
                bool result = false;
                serveUntil(channel_, Kind::ShutdownDone, seq, *current, state, during, result, timeoutMs);
                rep.shutdownResults.push_back(result);
            }
            // Each step has its own number and the ending takes the next: a call and a shutdown
            // use 1 and 2, the ending 3.
            ++seq;
        }
        switch (script.ending) {
            case Ending::End:
                channel_.sendMessage(Buffer(wire::Writer(Kind::End, seq).take()), true);
                break;
            case Ending::Fail:
                channel_.sendMessage(
                    Buffer(wire::Writer(Kind::Fail, seq).optText(std::string("scripted failure")).take()),
                    true);
                break;
            case Ending::Vanish:
                // Leaves without running destructors, so channel_ is not torn down in an orderly
                // way and drive never returns.
                _exit(3);
            case Ending::DieMidMessage:
                // A frame that promises 1000 bytes, and 100 of them.
                ChannelInternals::writeRaw(channel_,
                                           ChannelInternals::frameHeader(1000) + std::string(100, 'x'));
                _exit(3);
        }
        // Reached with Ending::Fail as well: ok says that the script ran through, not that the
        // session it played was a success.
        rep.ok = true;
    } catch (const Channel::Exception& e) {
        rep.error = e.what();
    }
    return rep;
}

// The process id separates processes and the atomic counter separates calls within one, across
// threads too. The random part, 0 to 99999, makes a clash with a name left by an earlier process
// of the same id unlikely. Example: zvhtest-4242-0-58311.
std::string uniqueChannelName(const std::string& prefix) {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    return prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" +
           std::to_string(rd() % 100000);
}

Report runProgram(const Launch& launch, const Script& script, BufferSizes sizes, const std::string& name) {
    const std::string channelName = name.empty() ? uniqueChannelName() : name;
    // Must come before the fork, so that the channel exists when the program tries to join.
    TestHost host(channelName, sizes);
    std::vector<std::string> args{launch.program};
    args.insert(args.end(), launch.args.begin(), launch.args.end());
    args.push_back("--shared-memory-name=" + launch.passName.value_or(channelName));
    args.push_back("--c2s-size=" + launch.passC2s.value_or(std::to_string(sizes.c2s)));
    args.push_back("--s2c-size=" + launch.passS2c.value_or(std::to_string(sizes.s2c)));
    std::vector<char*> argv;
    // The pointers refer into the strings of args, which must not be changed or resized from here
    // until execv.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        Report rep;
        rep.error = "cannot start " + launch.program;
        return rep;
    }
    if (pid == 0) {
        execv(argv[0], argv.data());
        // Reached only if execv failed. _exit keeps the child from running the parent's cleanup,
        // such as the destructor of host; the parent sees exit status 127.
        _exit(127);
    }
    int status = 0;
    bool exited = false;
    // Collects the child at most once and remembers it. After a successful waitpid the id may be
    // reused, so it must not be waited for or killed again.
    auto reap = [&](int options) {
        if (!exited && waitpid(pid, &status, options) == pid) exited = true;
        return exited;
    };
    // A program that exits before joining is reaped inside drive; its status is kept for the end
    // of this function.
    Report rep = host.drive(script, launch.timeoutMs, [&] { return reap(WNOHANG); });
    // The wait for the exit has a deadline of its own, counted from the end of the session.
    const auto deadline = Clock::now() + std::chrono::milliseconds(launch.timeoutMs);
    while (!reap(WNOHANG) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!exited) {
        kill(pid, SIGKILL);
        // Blocks until the killed child is collected, so status is valid below and no zombie stays
        // behind.
        reap(0);
        rep.error +=
            (rep.error.empty() ? "" : "; ") + std::string("the program was killed after the time-out");
        rep.ok = false;
    }
    // A killed program leaves exitStatus at -1 and sets exitSignal, 9 for SIGKILL.
    if (WIFEXITED(status)) rep.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) rep.exitSignal = WTERMSIG(status);
    return rep;
}

}  // namespace IPC::Testing
