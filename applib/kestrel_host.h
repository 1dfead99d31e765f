#pragma once
// The base of the host adapters: the application's project model asks it
// about the host (call mode, frame, size, rate, mattes, views) and it
// forwards to the host-exchange interface of the current host call.

#include <QObject>
#include <functional>
#include <memory>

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
    // Run after the host's modal state is left (the GUI adapter checks the layer selection).
    virtual void checkLayerSelection() {}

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
    // Run after the proxy scale (the GUI adapter checks a point track's surface).
    virtual void checkSurfaceTracking() {}

    // PluginHost
    bool canSupport(int feature) const override;
    QString hostId() const override;
    bool saveProjectToHandle(bool sectionFlag, bool skip) override;
    // Run after a save (the dialog adapter refreshes the projects cache).
    virtual void refreshProjectsCache() {}
    virtual bool isInteractive() const { return false; }

    // Makes the adapter's project with loader and keeps what it returns (null: no project).
    using ProjectLoader = std::function<std::shared_ptr<FLNT_ProjectManager>()>;
    virtual bool openProject(const ProjectLoader& loader);

    // The host's point-tracking suite (null when it has none).
    std::shared_ptr<ZVH::PT::Suite> pointTrackingSuite() const;

private:
    ZVHHost& host_;
    KQ::Callbacks& callbacks_;
    bool interactive_;
};

}  // namespace Foliant
