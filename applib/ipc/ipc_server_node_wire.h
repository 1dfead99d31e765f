#pragma once
// The operation session's messages, one per channel message.
//
// Every message: u8 kind, u8 protocol version (1), u16 zero, u32 sequence
// number, then the kind's body in little-endian fields. Texts are a u32
// length and the bytes; flags are one byte, 0 or 1. Readers check every
// length and count against the bytes left and refuse trailing bytes, a bad
// flag, an unknown kind or a message of the other side with
// Channel::ProtocolException.
//
// Node to client: Hello (version, process id, heartbeat ms), Heartbeat,
// OperationDone (result, failed; the request's sequence number). Client to
// node: Operation (the request's parameters), Heartbeat, End, Fail (an
// optional reason).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "applib/ipc/ipc_server_node.h"

namespace IPC::nodewire {

constexpr uint8_t kProtocolVersion = 1;
constexpr size_t kHeaderBytes = 8;

// Kept apart from the host session's kinds, so that a peer speaking the
// other protocol is refused at its first message.
enum class Kind : uint8_t {
    Hello = 0x41,
    Operation = 0x42,
    OperationDone = 0x43,
    Heartbeat = 0x44,
    End = 0x45,
    Fail = 0x46,
};

struct Hello {
    uint32_t version = kProtocolVersion;
    int32_t pid = 0;
    int32_t heartbeatMs = 0;
};

struct Done {
    uint32_t seq = 0;
    bool result = false;
    bool failed = false;
};

// A decoded message: the kind, its sequence number and what it carries.
struct Message {
    Kind kind = Kind::Heartbeat;
    uint32_t seq = 0;
    Hello hello;
    ServerNode::OperationParams operation;
    Done done;
    std::optional<std::string> reason;  // Fail
};

std::string encodeHello(const Hello& hello);
std::string encodeHeartbeat();
std::string encodeOperation(uint32_t seq, const ServerNode::OperationParams& params);
std::string encodeDone(const Done& done);
std::string encodeEnd(uint32_t seq);
std::string encodeFail(uint32_t seq, const std::optional<std::string>& reason);

// What the node accepts from a client (Operation, Heartbeat, End, Fail).
Message decodeFromClient(std::string_view bytes);
// What the client accepts from a node (Hello, Heartbeat, OperationDone).
Message decodeFromNode(std::string_view bytes);

}  // namespace IPC::nodewire
