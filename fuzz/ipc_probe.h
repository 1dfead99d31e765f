#pragma once
// What the inter-process fuzz target runs on one input; the applib tests run
// the kept crash inputs through it as well. The first byte picks the reader:
//   0: queue bytes: u64 write count, u64 read count, then the queue's bytes
//      (64 to 4096 of them); every message in it is read;
//   1: a host session: [u16 length][bytes] host messages, queued for a UI
//      process that serves them and asks every query of each call;
//   2: project handle bytes: sections, options, and the write back.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "applib/ipc/ipc_host.h"
#include "applib/ipc/ipc_shm_layout.h"
#include "applib/ipc/ipc_test_host.h"
#include "applib/ipc/zvh_handle_data.h"

namespace corvex::fuzz {

inline void ProbeQueue(const uint8_t* data, size_t size) {
    if (size < 16) return;
    uint64_t head, tail;
    std::memcpy(&head, data, 8);
    std::memcpy(&tail, data + 8, 8);
    data += 16;
    size -= 16;
    std::vector<uint8_t> ring(std::max<size_t>(IPC::Channel::kMinQueueBytes, std::min<size_t>(size, 4096)));
    std::memcpy(ring.data(), data, std::min(size, ring.size()));
    auto* control = new IPC::shm::QueueControl{};
    control->head.store(head);
    control->tail.store(tail);
    const IPC::shm::QueueView q{control, ring.data(), ring.size()};
    uint64_t readAt = tail;
    std::string message;
    try {
        for (int k = 0; k < 64; ++k) {
            if (!IPC::shm::readFrame(
                    q, readAt, 0, 0, [] { return true; }, message))
                break;
        }
    } catch (const IPC::Channel::Exception&) {
    }
    delete control;
}

struct ProbePoint : ZVH::PT::Point {
    double v[2] = {0.5, -0.5};
    double x() const override { return v[0]; }
    double y() const override { return v[1]; }
    double* xAddress() override { return &v[0]; }
    double* yAddress() override { return &v[1]; }
};
struct ProbeSurface : ZVH::PT::SurfaceData {
    ProbePoint p;
    int32_t id() const override { return 1; }
    const ZVH::PT::Point& point(int) const override { return p; }
};
struct ProbeCentre : ZVH::PT::PointData {
    int32_t id() const override { return 2; }
    double x() const override { return 1; }
    double y() const override { return 2; }
};

inline void ProbeHandle(const QByteArray& bytes) {
    const ZVH::HandleData d(bytes);
    ZVH::Vantor::HandleOptions o = d.getOptions();
    o.insert(ZVH::Vantor::HandleOptions::Names::OfxParamTypeBytes, ZVH::Vantor::HandleOptions::Values::True);
    ZVH::HandleData changed = d;
    changed.set(ZVH::HandleData::SectionGuids::options, o.toJson().toUtf8(), false);
    ZVH::Handle h;
    if (changed.writeToHandle(h) && d.isValid()) {
        // What was read is what is written back.
        const ZVH::HandleData again(h);
        if (!again.isValid() || again.data(ZVH::HandleData::SectionGuids::projectFile) !=
                                    d.data(ZVH::HandleData::SectionGuids::projectFile)) {
            __builtin_trap();
        }
    }
}

inline void ProbeSession(const uint8_t* data, size_t size) {
    static unsigned counter = 0;
    const std::string name = "ipcfuzz-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    const IPC::BufferSizes sizes{1 << 16, 1 << 16};
    IPC::Channel hostSide(name, IPC::CLIENT_ROLE, sizes);
    IPC::Host ui(name, sizes);
    ui.setAnswerTimeoutMs(0);
    size_t at = 0;
    while (at + 2 <= size) {
        uint16_t n;
        std::memcpy(&n, data + at, 2);
        at += 2;
        n = static_cast<uint16_t>(std::min<size_t>(n, size - at));
        if (!hostSide.sendMessage(IPC::Buffer(data + at, n), false)) break;
        at += n;
    }
    // The host has said all it will: once its messages are read the session
    // ends instead of waiting for more.
    hostSide.close();
    auto callback = [](ZVHHost& h) {
        h.supportsFeature(ZVH::HostFeatureType::SilentMode);
        h.viewsCount();
        h.hostId();
        h.silentMode();
        ZVH::MessageBoxInfo box;
        h.messageBoxInfo(box);
        if (auto handle = h.projectHandle(0)) {
            ProbeHandle(handle->bytes());
            h.setProjectHandle(0, *handle);
        }
        h.enterModal();
        if (auto suite = h.pointTrackingSuite()) {
            const int32_t n = suite->trackCount();
            if (n > 0) {
                auto t = suite->track(0);
                double a, b;
                suite->frameRange(0, a, b);
                if (t && t->hasSurface()) suite->setSurfaceData(0, 0, ProbeSurface(), a);
                suite->setPointData(0, 0, ProbeCentre(), b);
            }
        }
        h.exitModal();
        return true;
    };
    ui.execIPCSession(callback, [] { return true; });
}

inline void ProbeIpc(const uint8_t* data, size_t size) {
    if (size < 1) return;
    switch (data[0] % 3) {
        case 0:
            ProbeQueue(data + 1, size - 1);
            break;
        case 1:
            ProbeSession(data + 1, size - 1);
            break;
        case 2:
            ProbeHandle(
                QByteArray(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1)));
            break;
    }
}

}  // namespace corvex::fuzz
