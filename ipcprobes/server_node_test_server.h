#pragma once
// Runs a server node on the channel its command line names and, for every
// operation request, sends "operationRequested" and a 104-byte summary of
// the request over the debug channel "DebugIPCChannel", which it greets with
// "Controller Initialised".

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "applib/ipc/ipc_channel.h"
#include "applib/ipc/ipc_server_node.h"

class ServerNodeTestServer {
public:
    static constexpr const char* TEST_CHANNEL_NAME = "DebugIPCChannel";
    static constexpr unsigned long long TEST_CHANNEL_BYTES = 1024;
    static constexpr const char* CONTROLLER_INITIALISED = "Controller Initialised";
    static constexpr const char* OPERATION_REQUESTED = "operationRequested";
    static constexpr int HEARTBEAT_MILLISECS = 3000;

    // The summary of one request, native little-endian, sent as its 104 bytes.
    struct OperationPoD {
        int32_t callMode;
        uint8_t reserved1[4];
        IPC::VantorContext context;
        bool invertMask;
        bool generatorMode;
        bool pointsForAllFrames;
        uint8_t reserved2[5];
        uint64_t projectSize;
        uint64_t numPointLabels;
    };

    // The record of a request, as the bytes that are sent: reserved bytes
    // and the context's padding are zero.
    static std::string summary(const IPC::ServerNode::OperationParams& params);

    // 0 when the client ended the session; throws when the library fails
    // (a session that failed included).
    int run();

private:
    bool reportOperation(const IPC::ServerNode::OperationParams& params);

    std::unique_ptr<IPC::Channel> m_testChannel;
};

static_assert(sizeof(ServerNodeTestServer::OperationPoD) == 104);
static_assert(offsetof(ServerNodeTestServer::OperationPoD, callMode) == 0);
static_assert(offsetof(ServerNodeTestServer::OperationPoD, context) == 8);
static_assert(offsetof(ServerNodeTestServer::OperationPoD, invertMask) == 80);
static_assert(offsetof(ServerNodeTestServer::OperationPoD, generatorMode) == 81);
static_assert(offsetof(ServerNodeTestServer::OperationPoD, pointsForAllFrames) == 82);
static_assert(offsetof(ServerNodeTestServer::OperationPoD, projectSize) == 88);
static_assert(offsetof(ServerNodeTestServer::OperationPoD, numPointLabels) == 96);
