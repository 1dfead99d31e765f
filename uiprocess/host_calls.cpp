#include "uiprocess/host_calls.h"

#include <QApplication>
#include <QTimer>

#include "applib/gui_app.h"
#include "applib/gui_views.h"
#include "applib/kq_callbacks.h"
#include "applib/product_info.h"
#include "uiprocess/dialog_host.h"
#include "uiprocess/gui_host.h"
#include "uiprocess/host_messages.h"
#include "uiprocess/standalone_app.h"

namespace VantorUI {
namespace {

// How often a running call looks at its host.
constexpr int kHostWatchMs = 50;

// While a call runs its windows, the event loop looks at the host: shutdown
// requests are served, and a host that is gone (dead, failed, ended) closes
// every window and leaves every event loop, so that the call returns at once.
class HostWatch {
public:
    explicit HostWatch(IPC::Host& host) {
        timer_.setInterval(kHostWatchMs);
        QObject::connect(&timer_, &QTimer::timeout, [this, &host] {
            if (host.serveIncoming()) return;
            timer_.stop();
            // The run loop must not start its event loop after a modal box closed.
            frmCloseProject::s_forceClose = true;
            if (auto* gui = qobject_cast<QApplication*>(QCoreApplication::instance())) gui->closeAllWindows();
            QCoreApplication::exit(0);
        });
        timer_.start();
    }

private:
    QTimer timer_;
};

}  // namespace

bool serveHostCall(StandaloneApp& state, ZVHHost& /*call*/) {
    ZVHHost& host = *state.host;
    const int mode = int(host.callMode());
    const bool dialogCall = mode == 6 || mode == 8 || mode == 17;
    auto made = GuiAppCreator::createStandalone(state.argc, state.argv, !dialogCall, nullptr);
    state.ownsApp = made.first;
    state.app = made.second;
    replaceCrashReporter();
    if (!state.app) return false;
    HostWatch watch(*state.host);
    if (dialogCall) {
        // The dialog's status goes back to the host with the call's answer.
        state.host->setCallStatus(M_Status(runDialogCall(host, state.app)));
        return true;
    }
    const std::shared_ptr<GUI::KestrelGuiHost> adapter = GUI::makeGuiHost(state.app, host, KQ::callbacks());
    if (!adapter) return false;
    GUIApplication* app = state.app;
    const auto alive = [app] { return GuiAppCreator::s_GUIApp == app; };
    if (alive()) app->setPluginHost(adapter);
    if (alive()) runLoop(*app);
    if (alive()) app->setPluginHost(nullptr);
    return true;
}

bool shutdownRequested(StandaloneApp& state) {
    if (!state.app || !state.app->mainWindow()) return false;
    state.app->mainWindow()->autoSaveAndForceShutdown();
    return true;
}

int runDialogCall(ZVHHost& host, GUIApplication* app, const AfterDialog& after) {
    if (!app) return eStatus_UnknownError;
    const std::shared_ptr<GUI::KestrelDialogHost> adapter = GUI::makeDialogHost(app, host, KQ::callbacks());
    // A call this process has no dialog for is not one the host may count as done.
    if (!adapter) return eStatus_NotSupportedByHost;
    app->setPluginHost(adapter);
    QWidget* parent = GuiAppCreator::getParentWidget(adapter);
    app->setup();
    int status = eStatus_OK;
    try {
        switch (int(adapter->callMode())) {
            case 4:
                if (app->mainWindow()) app->mainWindow()->showAboutDialog();
                break;
            case 6:
                status = GUI::chooseLayers(*adapter, parent, 0x003, app->progressWatcher())
                             ? eStatus_OK
                             : eStatus_Cancelled;
                break;
            case 8:
            case 20:
                status = GUI::chooseLayers(*adapter, parent, 0x201, app->progressWatcher())
                             ? eStatus_OK
                             : eStatus_Cancelled;
                break;
            case 17:
                status = GUI::showHostMessageBox(*adapter, parent);
                break;
            default:
                status = eStatus_NotSupportedByHost;
                break;
        }
    } catch (const Foliant::PluginHost::StatusException& e) {
        showHostMessage(host, e.message());
        status = e.status();
    } catch (...) {
        status = eStatus_UnknownError;
    }
    if (Product::isInProcessPlugUI()) QCoreApplication::processEvents();
    if (status == eStatus_OK && after) status = after(*adapter);
    app->setPluginHost(nullptr);
    return status;
}

int runDialogOnShowUI(ZVHHost& host, const AfterDialog& after) {
    if (GuiAppCreator::s_GUIApp) GuiAppCreator::s_GUIApp->setAllowQuit(false);
    int status = eStatus_UnknownError;
    bool made = false;
    try {
        GuiAppCreator::createOnShowUI(nullptr);
        made = true;
    } catch (...) {
    }
    if (made) {
        try {
            status = runDialogCall(host, GuiAppCreator::s_GUIApp, after);
        } catch (...) {
            status = eStatus_UnknownError;
        }
    }
    if (GuiAppCreator::s_GUIApp) GuiAppCreator::s_GUIApp->setAllowQuit(true);
    return status;
}

}  // namespace VantorUI
