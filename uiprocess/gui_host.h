#pragma once
// The host adapter under which the application's main window runs for the
// host's ShowUI and PreInit calls.

#include <memory>

#include "uiprocess/interactive_host.h"

class GUIApplication;

namespace GUI {

class KestrelGuiHost : public KestrelInteractiveHost {
    Q_OBJECT
public:
    // Enters the host's modal state (its failure passes on).
    KestrelGuiHost(GUIApplication* app, ZVHHost& host, KQ::Callbacks& callbacks);
    ~KestrelGuiHost() override;

    GUIApplication* app() const { return app_; }
    bool surfaceVisible() const { return surfaceVisible_; }

    // The project's selection and tools cleaned up, then the host's modal state left.
    M_Status exitModal() override;
    // Selects and frames the host's tracked layer, shows the surface, warns once of an unknown host.
    void checkLayerSelection() override;
    // The host's clip format, then the lens distortion carried to it.
    void conformProject() override;
    bool supportsInterSessionCaching() const override { return true; }
    // Sets surfaceVisible from the first point track that offers a surface.
    void checkSurfaceTracking(const ZVH::PT::Track& track) override;
    // Opens the host's project in the main window.
    bool openProject() override;
    int hostViewCount() const override;
    bool runsMainWindow() const override { return true; }

private:
    void clearSelection();
    GUIApplication* app_;
    bool surfaceVisible_ = false;
    bool modal_ = false;
};

// The product's multi-view feature is looked up once a process; tests that
// change the product's features forget the answer.
void forgetViewFeatures();

// The adapter for ShowUI (0) and PreInit (2); none for other modes.
std::shared_ptr<KestrelGuiHost> makeGuiHost(GUIApplication* app, ZVHHost& host, KQ::Callbacks& callbacks);

}  // namespace GUI
