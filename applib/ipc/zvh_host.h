#pragma once
// The host-exchange interface: what the UI process may ask the host plug-in
// while it serves one host call. IPC::Host implements it over the channel;
// tests may implement it directly.
//
// Over the channel every query is a round trip to the host and may throw the
// channel's PeerLostException or TimeoutException when the host is gone or
// stops answering; the call's own values (callContext) come with the call.

#include <memory>

#include "applib/ipc/zvh_handle_data.h"
#include "applib/ipc/zvh_types.h"

class ZVHHost {
public:
    virtual ~ZVHHost() = default;

    // The current call's record, and its values one by one.
    virtual const ZVH::CallContext& callContext() const = 0;
    ZVH::HostCallMode callMode() const { return callContext().callMode; }
    int32_t effectContext() const { return callContext().effectContext; }
    int32_t getTotal() const { return callContext().total; }
    float getTime() const { return callContext().time; }
    int32_t getPart() const { return callContext().part; }
    M_Status getFPS(float& fps) const;
    M_Status getPixelAspect(float& aspect) const;
    M_Status getCurrWidth(int& width) const;
    M_Status getCurrHeight(int& height) const;
    M_Status getTrim(int& in, int& out) const;

    // Round trips to the host.
    virtual bool supportsFeature(ZVH::HostFeatureType feature) = 0;
    virtual int32_t viewsCount() = 0;
    // 0: the host does not recognise itself among the known hosts.
    virtual int32_t hostId() = 0;
    virtual bool silentMode() = 0;
    virtual M_Status messageBoxInfo(ZVH::MessageBoxInfo& info) = 0;
    // The project handle (null when the host has none for that index).
    virtual std::shared_ptr<ZVH::Handle> projectHandle(int32_t index) = 0;
    // Gives the handle back to the host; eStatus_OK when the host took it.
    virtual M_Status setProjectHandle(int32_t index, const ZVH::Handle& handle) = 0;
    // The host's modal state while a dialog or the main window runs.
    virtual M_Status enterModal() = 0;
    virtual M_Status exitModal() = 0;
    // Null when the host has no point-tracking suite.
    virtual std::shared_ptr<ZVH::PT::Suite> pointTrackingSuite() = 0;
};
