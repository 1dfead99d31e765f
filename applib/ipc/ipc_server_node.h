#pragma once
// A server node: the UI process's end of an operation session. It joins the
// channel that the client (the host plug-in) created, in the server role,
// greets the client and then serves operation requests one at a time: each
// request's parameters go to the operation callback, and its answer goes
// back. Both sides send a heartbeat every m_heartbeatMilliSecs; the node's
// goes out from a thread of its own, so that a long operation still shows
// the node alive.
//
// run() ends when the client ends the session (true) or when it fails it,
// dies, breaks the message format or stays silent for kMissedHeartbeats
// heartbeats (false, failure() says why). An exception from the callback,
// other than the channel's own, is logged and reported to the client as a
// failed operation; serving goes on. The channel is closed when run()
// returns: a node serves one session.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "applib/ipc/ipc_channel.h"
#include "applib/ipc/zvh_types.h"

namespace Nubo {
class Logger;
}

namespace IPC {

// The host's render context of one operation, in the library's own layout
// (kept byte for byte by receivers that copy it whole).
struct VantorContext {
    bool single_field_of_two_p = false;
    bool upper_field_first_p = false;
    bool ae_field_render_mode_p = false;
    double frame = 0.0;
    double total_frames = 0.0;
    double trim_in = 0.0;
    double trim_out = 0.0;
    float percent_time = 0.0f;
    float frames_per_second = 0.0f;
    float pixel_aspect_ratio = 0.0f;
    double frame_offset = 0.0;
    int32_t scaled_project_xdim = 0;
    int32_t scaled_project_ydim = 0;

    bool operator==(const VantorContext&) const = default;
};
static_assert(sizeof(VantorContext) == 72);
static_assert(offsetof(VantorContext, single_field_of_two_p) == 0);
static_assert(offsetof(VantorContext, upper_field_first_p) == 1);
static_assert(offsetof(VantorContext, ae_field_render_mode_p) == 2);
static_assert(offsetof(VantorContext, frame) == 8);
static_assert(offsetof(VantorContext, total_frames) == 16);
static_assert(offsetof(VantorContext, trim_in) == 24);
static_assert(offsetof(VantorContext, trim_out) == 32);
static_assert(offsetof(VantorContext, percent_time) == 40);
static_assert(offsetof(VantorContext, frames_per_second) == 44);
static_assert(offsetof(VantorContext, pixel_aspect_ratio) == 48);
static_assert(offsetof(VantorContext, frame_offset) == 56);
static_assert(offsetof(VantorContext, scaled_project_xdim) == 64);
static_assert(offsetof(VantorContext, scaled_project_ydim) == 68);

class ServerNode {
public:
    struct OperationParams {
        ZVH::HostCallMode callMode = ZVH::HostCallMode::ShowUI;
        VantorContext context;
        std::string project;  // UTF-8
        bool invertMask = false;
        bool generatorMode = false;
        bool pointsForAllFrames = false;
        std::vector<std::string> pointLabels;

        bool operator==(const OperationParams&) const = default;
    };
    using OperationCallback = std::function<bool(const OperationParams&)>;

    // Silent heartbeats after which the client is taken for gone.
    static constexpr int kMissedHeartbeats = 3;

    // Joins the channel name (UTF-8) with these queue sizes; an empty name
    // with both sizes 0 takes them from this process's own command line
    // ("--shared-memory-name=", "--c2s-size=", "--s2c-size="). A heartbeat
    // of 0 or less sends none and ends no session for silence. Throws
    // Channel::InvalidNameException, Channel::BufferSizeException, or
    // Channel::SystemException when no channel of that name can be joined.
    ServerNode(Nubo::Logger* logger, const std::string& name, BufferSizes sizes, int heartbeatMilliSecs);
    ~ServerNode();
    ServerNode(const ServerNode&) = delete;
    ServerNode& operator=(const ServerNode&) = delete;

    void setOperationCallback(OperationCallback callback);
    // Serves requests until the session ends: true when the client ended it.
    bool run();

    const std::string& failure() const { return m_failure; }
    int heartbeatMilliSecs() const { return m_heartbeatMilliSecs; }
    Channel& channel() { return *m_channel; }

private:
    void log(int level, const std::string& text);
    void heartbeatLoop();

    Nubo::Logger* m_logger;
    std::unique_ptr<Channel> m_channel;
    int m_heartbeatMilliSecs;
    OperationCallback m_callback;
    std::string m_failure;
    std::mutex m_beatMutex;
    std::condition_variable m_beatWake;
    bool m_beatStop = false;
};

}  // namespace IPC
