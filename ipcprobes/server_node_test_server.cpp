/*
 * Flattens each operation the node receives into a fixed-size byte record and reports it over a
 * second channel. run() sets up that channel, then the node, sends a greeting and registers the
 * callback before entering the node's loop; reportOperation() depends on m_testChannel being in
 * place by then. summary() is the part tied to memory layout: it copies fields into a plain
 * struct, then zeroes gaps between them in the copied bytes.
 */
#include "ipcprobes/server_node_test_server.h"

#include <cstring>

#include "ipcprobes/probe_main.h"

std::string ServerNodeTestServer::summary(const IPC::ServerNode::OperationParams& p) {
    OperationPoD pod;
    std::memset(static_cast<void*>(&pod), 0, sizeof pod);
    pod.callMode = static_cast<int32_t>(p.callMode);
    // Field by field, so that no byte of the sender's padding comes along.
    IPC::VantorContext& c = pod.context;
    c.single_field_of_two_p = p.context.single_field_of_two_p;
    c.upper_field_first_p = p.context.upper_field_first_p;
    c.ae_field_render_mode_p = p.context.ae_field_render_mode_p;
    c.frame = p.context.frame;
    c.total_frames = p.context.total_frames;
    c.trim_in = p.context.trim_in;
    c.trim_out = p.context.trim_out;
    c.percent_time = p.context.percent_time;
    c.frames_per_second = p.context.frames_per_second;
    c.pixel_aspect_ratio = p.context.pixel_aspect_ratio;
    c.frame_offset = p.context.frame_offset;
    c.scaled_project_xdim = p.context.scaled_project_xdim;
    c.scaled_project_ydim = p.context.scaled_project_ydim;
    pod.invertMask = p.invertMask;
    pod.generatorMode = p.generatorMode;
    pod.pointsForAllFrames = p.pointsForAllFrames;
    // Only the lengths of the project and of the label list travel, not their contents, so the
    // record has the same size for every operation.
    pod.projectSize = p.project.size();
    pod.numPointLabels = p.pointLabels.size();
    std::string bytes(sizeof pod, '\0');
    std::memcpy(bytes.data(), &pod, sizeof pod);
    // The compiler may still have stored into padding: the bytes that carry
    // no field are cleared in what is sent.
    auto clear = [&](size_t from, size_t to) { std::memset(bytes.data() + from, 0, to - from); };
    constexpr size_t ctx = offsetof(OperationPoD, context);
    // callMode fills bytes 0 to 3, so everything from 4 up to the context is a gap; with a context
    // at offset 8, bytes 4 to 7 are zeroed.
    clear(4, ctx);
    // The three flags are taken to be one byte each at the front of the context; a field added
    // between them and frame would be erased here.
    clear(ctx + 3, ctx + offsetof(IPC::VantorContext, frame));
    clear(ctx + offsetof(IPC::VantorContext, pixel_aspect_ratio) + 4,
          ctx + offsetof(IPC::VantorContext, frame_offset));
    clear(offsetof(OperationPoD, pointsForAllFrames) + 1, offsetof(OperationPoD, projectSize));
    return bytes;
}

bool ServerNodeTestServer::reportOperation(const IPC::ServerNode::OperationParams& params) {
    // Two messages go out per operation in a fixed order: the marker, then the binary record,
    // whose zero bytes survive because it travels as a std::string.
    m_testChannel->sendMessage(IPC::Buffer(OPERATION_REQUESTED), true);
    m_testChannel->sendMessage(IPC::Buffer(summary(params)), true);
    return true;
}

int ServerNodeTestServer::run() {
    m_testChannel.reset();
    m_testChannel = std::make_unique<IPC::Channel>(TEST_CHANNEL_NAME, IPC::SERVER_ROLE,
                                                   IPC::BufferSizes{TEST_CHANNEL_BYTES, TEST_CHANNEL_BYTES});
    auto node = std::make_unique<IPC::ServerNode>(nullptr, std::string(), IPC::BufferSizes{0, 0},
                                                  HEARTBEAT_MILLISECS);
    m_testChannel->sendMessage(IPC::Buffer(CONTROLLER_INITIALISED), true);
    node->setOperationCallback(
        [this](const IPC::ServerNode::OperationParams& p) { return reportOperation(p); });
    const bool ended = node->run();
    const std::string why = node->failure();
    node.reset();
    if (!ended) throw IPC::Channel::Exception("the server node's session failed: " + why);
    return 0;
}

int main() {
    ServerNodeTestServer server;
    return ipcprobes::guardedMain("server_node_test_server", [&] { return server.run(); });
}
