#pragma once
// Runs a host session on the channel its command line names and, for every
// host call, sends the answers of nine host queries as one JSON object over
// the debug channel "DebugIPCChannel", which it greets with "Host Initialised".

#include <memory>

#include "applib/ipc/ipc_channel.h"

class ZVHHost;

class HostTestServer {
public:
    static constexpr const char* TEST_CHANNEL_NAME = "DebugIPCChannel";
    static constexpr unsigned long long TEST_CHANNEL_BYTES = 1024;
    static constexpr const char* HOST_INITIALISED = "Host Initialised";

    // 0 when the host ended the session; throws when the library fails
    // (a session that failed included).
    int run();

private:
    bool reportHostCall(ZVHHost& host);

    std::unique_ptr<IPC::Channel> m_testChannel;
};
