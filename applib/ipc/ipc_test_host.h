#pragma once
// A stand-in for the host plug-in, for tests: creates the channel (client
// role), optionally starts the UI program with the channel options, and
// drives a session from a script of host calls, answering the UI process's
// queries from the script and recording what it asked and handed over.
//
// The program ipc_test_host wraps it: a JSON script in, a JSON report out
// (scriptFromJson, reportToJson give both forms).

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "applib/ipc/ipc_channel.h"
#include "applib/ipc/zvh_types.h"

namespace IPC::Testing {

struct TrackScript {
    int32_t version = 1;
    uint32_t layerId = 0;
    bool active = true;
    bool surface = false;                     // the track's surface query (version 2 on)
    std::optional<QByteArray> surfaceHandle;  // version 3 on
    bool hasRange = true;                     // false: the range query fails
    double first = 0.0, last = -1.0;
};

// The host's answers during one call.
struct CallScript {
    ZVH::CallContext context;
    std::vector<int32_t> features;  // supported HostFeatureType values
    int32_t viewsCount = 1;
    int32_t hostId = 0;
    bool silentMode = false;
    M_Status messageBoxStatus = eStatus_OK;
    ZVH::MessageBoxInfo messageBox;
    std::optional<QByteArray> projectHandle;  // none: the host has no handle
    bool handleReadOnly = false;
    M_Status takeHandleStatus = eStatus_OK;  // answer to setProjectHandle
    M_Status modalStatus = eStatus_OK;       // answer to enterModal and exitModal
    int32_t suiteVersion = 0;                // 0: no point-tracking suite
    std::vector<TrackScript> tracks;
    M_Status handOverStatus = eStatus_OK;
    // Once the UI process has sent nothing for this long while the call runs
    // (its window is up), the host sends a shutdown request and waits for
    // both answers, or kills itself (SIGKILL). Negative: neither.
    int shutdownWhenQuietMs = -1;
    int dieWhenQuietMs = -1;
};

struct Step {
    enum Kind { Call, Shutdown };
    Kind kind = Call;
    CallScript call;
};

enum class Ending {
    End,            // ends the exchange: the session returns true
    Fail,           // fails the exchange: the session returns false
    Vanish,         // the host process dies without a word
    DieMidMessage,  // the host dies having written half a message
};

struct Script {
    std::vector<Step> steps;
    Ending ending = Ending::End;
};

// One point or surface the UI process handed over.
struct HandOver {
    int32_t track = 0;
    int32_t flags = 0;
    double frame = 0.0;
    bool surface = false;
    int32_t id = 0;
    // x, y of the five surface points in Surface::Point order; a point record fills only [0] and [1].
    std::array<double, 10> xy{};
};

struct CallReport {
    int32_t mode = 0;
    bool answered = false;                 // the UI process finished the call
    bool result = false;                   // the UI callback's answer
    bool failed = false;                   // the UI callback threw
    int32_t status = 0;                    // the call's host status (a dialog's outcome)
    std::vector<std::string> queries;      // e.g. "supportsFeature 27", "projectHandle 0"
    std::vector<QByteArray> handlesTaken;  // bytes of every setProjectHandle
    std::vector<HandOver> handOvers;
};

struct Report {
    std::vector<CallReport> calls;
    std::vector<bool> shutdownResults;  // in order, those sent during calls included
    bool ok = false;                    // every step was answered and the ending was sent
    std::string error;                  // why not
    int exitStatus = -1;                // the started program's exit status (-1: none, or killed)
    int exitSignal = 0;
};

class TestHost {
public:
    // Creates the channel (client role, owner-only).
    TestHost(const std::string& name, BufferSizes sizes);
    ~TestHost();

    // Runs the script with whatever server joins the channel. peerGone, when
    // given, is polled while waiting and ends the session when it answers true
    // (a started program that exited before joining).
    Report drive(const Script& script, int timeoutMs, const std::function<bool()>& peerGone = {});

    Channel& channel() { return channel_; }
    const std::string& name() const { return channel_.name(); }

private:
    Channel channel_;
};

struct Launch {
    std::string program;
    std::vector<std::string> args;  // before the channel options
    // What the program is told in place of the real values (for bad-input runs).
    std::optional<std::string> passName, passC2s, passS2c;
    int timeoutMs = 60000;  // for the whole run; the program is killed after it
};

// Creates the channel, starts the program with "--shared-memory-name=NAME",
// "--c2s-size=N", "--s2c-size=N", drives the script and waits for the
// program to exit. A program told a bad name or size never joins: the run
// then reports its exit status only.
Report runProgram(const Launch& launch, const Script& script, BufferSizes sizes,
                  const std::string& name = std::string());

// A channel name unique to this process and moment.
std::string uniqueChannelName(const std::string& prefix = "zvhtest");

Script scriptFromJson(const QByteArray& json, QString* error = nullptr);
QByteArray reportToJson(const Report& report);
Report reportFromJson(const QByteArray& json, QString* error = nullptr);

}  // namespace IPC::Testing
