#pragma once
// The base of the host adapters: the application's project model asks it
// about the host (call mode, frame, size, rate, mattes, views) and it
// forwards to the host-exchange interface of the current host call.

#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "applib/flnt_clip.h"
#include "applib/flnt_layer.h"
#include "applib/ipc/zvh_host.h"
#include "applib/plugin_host.h"

namespace KQ {
class Callbacks;
}

namespace Foliant {

class KestrelHost : public QObject, public PluginHost {
    Q_OBJECT
public:
    // interactive: the adapter serves a user (a window or a dialog runs under it).
    KestrelHost(ZVHHost& host, KQ::Callbacks& callbacks, bool interactive);
    ~KestrelHost() override;

    ZVHHost& zvhHost() const { return host_; }
    KQ::Callbacks& callbacks() const { return callbacks_; }
    bool interactive() const { return interactive_; }

    // The host's modal state; answered by the host.
    virtual M_Status enterModal();
    virtual M_Status exitModal();

    // The current call's values.
    virtual ZVH::HostCallMode callMode() const;
    virtual int32_t effectContext() const;
    virtual double currentFrame() const;
    virtual int32_t currentView() const;
    virtual int32_t numFramesOrFields() const;
    virtual float time() const;
    virtual void currentSize(int32_t& width, int32_t& height) const;
    virtual void projectSize(int32_t& width, int32_t& height) const;
    virtual float frameRate() const;
    virtual float pixelAspect() const;
    virtual int32_t videoFormat() const;
    virtual int32_t numSources() const;
    virtual void trimPoints(int32_t& in, int32_t& out) const;
    virtual bool supportsInterSessionCaching() const { return false; }
    virtual int32_t hostVersion() const;
    virtual bool gammaCorrectionRequired() const;
    virtual uint32_t viewMatteFlags() const;
    virtual bool invert() const;
    virtual double feather() const;
    virtual double dilate() const;
    virtual int32_t dilateQuality() const;
    virtual bool inverseTrackingData() const;
    virtual bool relativeTrackingData() const;
    virtual bool splitViews() const;
    virtual double proxyScale() const;
    // Run after the proxy scale for each of the host's point tracks (the GUI adapter checks its surface).
    virtual void checkSurfaceTracking(const ZVH::PT::Track&) {}

    // PluginHost
    bool canSupport(int feature) const override;
    QString hostId() const override;
    bool saveProjectToHandle(bool sectionFlag, bool skip) override;
    // Run after a save (the dialog adapter refreshes the projects cache).
    virtual void refreshProjectsCache() {}
    virtual bool isInteractive() const { return false; }

    // Makes the adapter's project with loader and keeps what it returns (null: no project).
    using ProjectLoader = std::function<std::shared_ptr<FLNT_ProjectManager>()>;
    bool openProject(const ProjectLoader& loader);
    using PluginHost::openProject;

    // The host's point-tracking suite (null when it has none).
    std::shared_ptr<ZVH::PT::Suite> pointTrackingSuite() const;
    // The suite's tracks, in its order (those it has no record for left out).
    std::vector<std::shared_ptr<ZVH::PT::Track>> pointTracks() const;

    // Fills clip records from the host's clip (size, pixel aspect).
    void conformClipInfo(FLNT_BaseClipInfo& base, KQ_ClipInfo& info) const;
    // Brings the project's default clip to the host clip's size and pixel aspect.
    void conformProject() override;
    // The layer the host tracks; withFallback: failing that, the current layer, else the top one.
    FLNT_Layer::shared_ptr trackingLayer(bool withFallback) const;
    // The project's layers by id: the layer of layerId, or every layer for kAllLayers.
    static constexpr std::uint32_t kAllLayers = 0xFFFFFFFFu;
    std::map<std::uint32_t, FLNT_Layer::shared_ptr> findPointTrackingLayers(std::uint32_t layerId) const;
    // The layer's surface has tracked keys.
    bool isLayerTracked(const FLNT_Layer& layer) const;
    // The flag a layer's clip span is read with.
    bool clipFlag() const { return false; }

private:
    ZVHHost& host_;
    KQ::Callbacks& callbacks_;
    bool interactive_;
};

}  // namespace Foliant
