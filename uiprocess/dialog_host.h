#pragma once
// The host adapter of the host's dialog calls, and its dialogs: the layer
// chooser and the host's message box.

#include <memory>

#include "uiprocess/interactive_host.h"

class GUIApplication;
class QWidget;

namespace KQ {
class ProgressWatcher;
}

namespace GUI {

class KestrelDialogHost : public KestrelInteractiveHost {
    Q_OBJECT
public:
    // Enters the host's modal state (its failure passes on).
    KestrelDialogHost(GUIApplication* app, ZVHHost& host, KQ::Callbacks& callbacks);
    ~KestrelDialogHost() override;

    GUIApplication* app() const { return app_; }
    bool supportsInterSessionCaching() const override { return false; }
    bool splitViews() const override { return false; }
    bool runsMainWindow() const override { return false; }
    void refreshProjectsCache() override;
    // Opens the project straight from the host's handle.
    bool openProject() override;

    // The project in the host's handle (null when the handle holds none that opens).
    std::shared_ptr<FLNT_ProjectManager> openFromHandle();

private:
    GUIApplication* app_;
};

// The adapter for the host's dialog calls (modes 4, 6, 8, 17, 20); none for other modes.
std::shared_ptr<KestrelDialogHost> makeDialogHost(GUIApplication* app, ZVHHost& host,
                                                  KQ::Callbacks& callbacks);

// The layer chooser: true when done or nothing to do, false when the user cancelled.
bool chooseLayers(KestrelDialogHost& adapter, QWidget* parent, unsigned columns,
                  const std::shared_ptr<KQ::ProgressWatcher>& watcher);

// The host's message box; its host status: 0 shown, 5 the host has no message
// box, 4 the host failed to describe it.
int showHostMessageBox(KestrelDialogHost& adapter, QWidget* parent);

}  // namespace GUI
