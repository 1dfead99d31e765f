#pragma once
// What the server node's fuzz target runs on one input; the applib tests run
// the kept inputs through it as well. The first byte picks the reader:
//   0: one message, decoded as the node reads a client's and as the client
//      reads a node's; what decodes is encoded again and must decode the same;
//   1: a session: [u16 length][bytes] client messages, queued for a server
//      node that serves them (no heartbeat) until they run out.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "applib/ipc/ipc_server_node.h"
#include "applib/ipc/ipc_server_node_wire.h"

namespace corvex::fuzz {

inline void ProbeNodeMessage(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    using IPC::nodewire::Kind;
    try {
        const IPC::nodewire::Message m = IPC::nodewire::decodeFromClient(bytes);
        if (m.kind == Kind::Operation) {
            const IPC::nodewire::Message again =
                IPC::nodewire::decodeFromClient(IPC::nodewire::encodeOperation(m.seq, m.operation));
            // Floats compare by bits: a NaN that came in must go out as it came.
            const IPC::VantorContext &a = m.operation.context, &b = again.operation.context;
            if (again.operation.project != m.operation.project ||
                again.operation.pointLabels != m.operation.pointLabels ||
                again.operation.callMode != m.operation.callMode || std::memcmp(&a.frame, &b.frame, 8) != 0 ||
                a.scaled_project_ydim != b.scaled_project_ydim) {
                __builtin_trap();
            }
        }
    } catch (const IPC::Channel::Exception&) {
    }
    try {
        IPC::nodewire::decodeFromNode(bytes);
    } catch (const IPC::Channel::Exception&) {
    }
}

inline void ProbeNodeSession(const uint8_t* data, size_t size) {
    static unsigned counter = 0;
    const std::string name = "nodefuzz-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    const IPC::BufferSizes sizes{1 << 16, 1 << 16};
    IPC::Channel client(name, IPC::CLIENT_ROLE, sizes);
    IPC::ServerNode node(nullptr, name, sizes, 0);
    size_t at = 0;
    while (at + 2 <= size) {
        uint16_t n;
        std::memcpy(&n, data + at, 2);
        at += 2;
        n = static_cast<uint16_t>(std::min<size_t>(n, size - at));
        if (!client.sendMessage(IPC::Buffer(data + at, n), false)) break;
        at += n;
    }
    // Once its messages are read the session ends instead of waiting for more.
    client.close();
    size_t served = 0;
    node.setOperationCallback([&](const IPC::ServerNode::OperationParams& p) {
        served += p.project.size() + p.pointLabels.size();
        return (served & 1) != 0;
    });
    node.run();
}

inline void ProbeNode(const uint8_t* data, size_t size) {
    if (size < 1) return;
    if (data[0] % 2 == 0)
        ProbeNodeMessage(data + 1, size - 1);
    else
        ProbeNodeSession(data + 1, size - 1);
}

}  // namespace corvex::fuzz
