/*
 * Starts the process in one of two ways and turns the outcome into an exit status. With a channel
 * name in the arguments, runProgram joins the host's channel and serves its calls through
 * runIPCSession; without one it makes the application itself and goes straight to runLoop.
 * StandaloneApp holds the host and the application in both cases, and its destructor fixes the
 * order in which they go. The crash-reporter reference is kept apart from it, in a static.
 */
#include "uiprocess/standalone_app.h"

#include <QApplication>
#include <QDebug>
#include <QPointer>

#include "applib/flnt_services.h"
#include "applib/gui_app.h"
#include "applib/nubo_logger.h"
#include "applib/plugin_host.h"
#include "applib/product_info.h"
#include "applib/product_settings.h"
#include "uiprocess/command_line.h"
#include "uiprocess/host_calls.h"

namespace VantorUI {
namespace {

// Made on first use; the three public functions below all work on this one reference.
std::shared_ptr<Nubo::CrashReporter>& reporterRef() {
    static std::shared_ptr<Nubo::CrashReporter> ref;
    return ref;
}

void critical(const QString& line) { qCritical().noquote() << line; }

void report(const std::exception& e) {
    FLNT_ErrorHandler handler;
    handler.ReportException(e, false, Core::LoggerBase::Fatal);
}

}  // namespace

void replaceCrashReporter() { reporterRef() = Nubo::CrashReporter::instance(); }
void releaseCrashReporter() { reporterRef().reset(); }
std::shared_ptr<Nubo::CrashReporter> crashReporter() { return reporterRef(); }

// The application goes first, while the host is still alive. Setting app to null beforehand leaves
// the toolkit application standing.
StandaloneApp::~StandaloneApp() {
    if (app && ownsApp) GuiAppCreator::resetQApp();
    host.reset();
}

bool StandaloneApp::runIPCSession() {
    return host->execIPCSession([this](ZVHHost& call) { return serveHostCall(*this, call); },
                                [this] { return shutdownRequested(*this); });
}

int runLoop(GUIApplication& app) {
    frmMain* window = app.mainWindow();
    if (window) {
        if (Product::isPlugin()) {
            const std::shared_ptr<Foliant::PluginHost> host = app.pluginHost(true);
            // A missing plug-in host counts as not Beryl, so an in-process window is made modal
            // then too.
            if (!(host && host->isBeryl()) && Product::isInProcessPlugUI())
                window->setWindowModality(Qt::ApplicationModal);
            // Qt hides a window whose flags change, so this has to come before show().
            window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowMaximizeButtonHint |
                                   Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
        }
        window->show();
    }
    // A missing setting reads as 0, so the first opening counts as 1. The new count is stored
    // before the dialog below can run.
    const unsigned count = Product::Settings::value(QStringLiteral("MainGuiOpenCount"), 0u).toUInt() + 1;
    Product::Settings::setValue(QStringLiteral("MainGuiOpenCount"), count);
    if (GUI::MarketingDialog::needsToBeShown(count)) GUI::MarketingDialog::run(window);
    if (GUI::StartupManager* startup = app.startupManager()) {
        // A manager configured earlier keeps its project and clip; it is started either way.
        if (!startup->isConfigured())
            startup->configure(CLI::s_newProjectArgs.projectFileName(),
                               CLI::s_newProjectArgs.inputClipName());
        startup->start();
    }
    // A forced close may have come while a dialog above ran its own event loop. An exit request
    // made then does not stop a loop started later, so exec() must not be reached.
    if (frmCloseProject::s_forceClose) return 0;
    if (window) {
        if (Product::features().contains(QStringLiteral("auto_update"))) {
            frmSoftwareUpdate* update = window->createSoftwareUpdateForm();
            if (Product::Settings::autoUpdateChecksEnabled()) update->vCheckForSoftwareUpdate();
        }
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, window, &frmMain::storeSettings);
    }
    if (auto* gui = qobject_cast<QApplication*>(QCoreApplication::instance()))
        gui->setQuitOnLastWindowClosed(true);
    const int code = QCoreApplication::exec();
    Product::Settings::setValue(QStringLiteral("LastRunBuildNumber"), Product::buildNumber());
    return code;
}

int runProgram(int argc, char** argv) {
    int status = 0;
    try {
        StandaloneApp state(argc, argv);
        // An empty name, as from "--shared-memory-name=", also leads to the stand-alone branch.
        const ChannelOptions channel = scanChannelArguments(argc, argv);
        if (!channel.name.isEmpty()) {
            try {
                // Joins by the name's raw bytes, since they need not be valid UTF-8; the QString
                // form serves only for messages.
                state.host = std::make_unique<IPC::Host>(
                    channel.nameBytes, IPC::BufferSizes{channel.c2s, channel.s2c}, &Nubo::Logger::logger());
            } catch (const IPC::Channel::SystemException& e) {
                // The logger keeps its lines in memory: whoever started the process sees only this.
                critical(QStringLiteral("VantorUI: cannot join channel %1: %2")
                             .arg(channel.name, QString::fromStdString(e.what()).simplified()));
                report(e);
                // This return bypasses the release at the end of the function, so the reference is
                // dropped here.
                releaseCrashReporter();
                return 1;
            }
            // A session that ends in failure is not a clean exit.
            if (!state.runIPCSession()) {
                const std::string why = state.host->failure();
                Nubo::Logger::logger().log(
                    Core::LoggerBase::Error,
                    "The host session failed" + (why.empty() ? std::string() : ": " + why));
                critical(
                    QStringLiteral("VantorUI: the host session failed%1")
                        .arg(why.empty() ? QString() : QStringLiteral(": ") + QString::fromStdString(why)));
                status = 1;
            }
        } else {
            auto made = GuiAppCreator::createStandalone(state.argc, state.argv, true, nullptr);
            state.ownsApp = made.first;
            state.app = made.second;
            replaceCrashReporter();
            CLI::s_newProjectArgs.setInputClipName(QString());
            // Read after the application is made, and without the program name: "vantorui a.vantor
            // c.mov" leaves a.vantor as the project and c.mov as the clip. The scan must precede
            // runLoop, which hands both names to the startup manager.
            QStringList args = QCoreApplication::arguments();
            if (!args.isEmpty()) args.removeFirst();
            const QString exportPath = scanStandaloneArguments(args, CLI::s_newProjectArgs);
            if (!exportPath.isEmpty()) {
                CLI::s_exportClipInfo.setClipPath(exportPath);
                CLI::s_exportClipInfo.setClipExtension(QStringLiteral(".tif"));
            }
            status = state.app ? runLoop(*state.app) : 1;
        }
    } catch (const IPC::Channel::InvalidNameException& e) {
        // By now state has been destroyed by unwinding. Status 60 means a bad channel name and 61
        // bad buffer sizes; other standard exceptions give 1. Both handlers must stay ahead of the
        // std::exception one, which would otherwise catch these types as well.
        critical(QStringLiteral("VantorUI: failed to set up shared memory channel"));
        critical(QStringLiteral("VantorUI: invalid channel name ") + QString::fromStdString(e.name()));
        report(e);
        status = 60;
    } catch (const IPC::Channel::BufferSizeException& e) {
        critical(QStringLiteral("VantorUI: failed to set up shared memory channel"));
        critical(QStringLiteral("VantorUI: invalid buffer size(s)"));
        critical(QStringLiteral("VantorUI: ") + QString::fromStdString(e.what()));
        report(e);
        status = 61;
    } catch (const std::exception& e) {
        report(e);
        status = 1;
    }
    releaseCrashReporter();
    return status;
}

}  // namespace VantorUI
