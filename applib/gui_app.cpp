/*
 * Creates the application object and its main window, gives them a project at start-up, saves that
 * project at a forced shutdown, and shows the message boxes. The static s_GUIApp is the meeting
 * point: the start-up manager, the main window and the creator's functions reach the application
 * through it, so it must be set before a project can be opened. Start-up and shutdown both branch
 * on whether a plug-in host runs the main window, in which case the host supplies and stores the
 * project instead of a file. Failures in opening, saving and update checks are logged rather than
 * thrown to the caller.
 */
#include "applib/gui_app.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QSaveFile>
#include <clocale>

#include "applib/flnt_project_manager.h"
#include "applib/gui_views.h"
#include "applib/kq_callbacks.h"
#include "applib/nubo_logger.h"
#include "applib/plugin_host.h"
#include "applib/product_info.h"
#include "applib/product_settings.h"

namespace GUI {

// Only stores the names; start() does the opening. The configured flag and the project path are
// read again at shutdown to decide where the autosave goes.
void StartupManager::configure(const QString& projectFile, const QString& inputClip) {
    project_ = projectFile;
    clip_ = inputClip;
    configured_ = true;
}

void StartupManager::start() {
    // Set before the early returns, so started() tells that start() was called, not that a project
    // exists.
    started_ = true;
    GUIApplication* app = GuiAppCreator::s_GUIApp;
    if (!app) return;
    // Under a host the project is the host's.
    if (const auto host = app->pluginHost(false); host && host->runsMainWindow()) {
        // The host's project is handed to the application before the host conforms it and checks
        // its layer selection. When the host cannot open one, the application's project is left as
        // it was.
        if (host->openProject()) {
            app->setProjectManager(host->pm());
            host->conformProject();
            host->checkLayerSelection();
        }
        return;
    }
    std::shared_ptr<FLNT_ProjectManager> pm;
    if (!project_.isEmpty()) {
        QFile f(project_);
        // A path that does not exist yet is no error: it falls through without a message to a new
        // project, and the path is kept for the autosave.
        if (f.exists()) {
            // A project file is at most what a handle holds; larger files are not ours.
            if (f.size() <= (64 << 20) && f.open(QIODevice::ReadOnly))
                pm = FLNT_ProjectManager::createFromHandle(f.readAll());
            // A null pm here covers three cases with one message: the file is over 64 MiB
            // (67108864 bytes), it cannot be opened, or its bytes are not a project. The size is
            // tested first, so an oversized file is never read into memory.
            if (!pm)
                Nubo::Logger::logger().log(Core::LoggerBase::Error,
                                           "Cannot open the project " + project_.toStdString() +
                                               ": it is not a project file; a new project was made");
        }
    }
    // From here on pm is not null, whichever way the file went, and the application and
    // GUI::Project receive the same object.
    if (!pm) pm = std::make_shared<FLNT_ProjectManager>();
    app->setProjectManager(pm);
    GUI::Project::get().set(pm);
}

// The count must match exactly: with the setting at 5 the dialog is due at the fifth opening and
// not at the sixth. A value that is not a number converts to 0, which turns the dialog off.
bool MarketingDialog::needsToBeShown(unsigned openCount) {
    const unsigned at = Product::Settings::value(QStringLiteral("MarketingDialogAtOpenCount"), 0u).toUInt();
    return at != 0 && at == openCount;
}

int MarketingDialog::run(QWidget* parent) {
    QMessageBox box(
        QMessageBox::Information, Product::name(),
        QCoreApplication::translate("GUI::MarketingDialog", "Thank you for using %1.").arg(Product::name()),
        QMessageBox::Ok, parent);
    return box.exec();
}

}  // namespace GUI

frmSoftwareUpdate::frmSoftwareUpdate(QObject* parent) : QObject(parent) {}
frmSoftwareUpdate::~frmSoftwareUpdate() = default;

// Without a usable address finished() is emitted before this call returns; otherwise it comes
// later from the event loop. Receivers must therefore connect before calling.
void frmSoftwareUpdate::vCheckForSoftwareUpdate() {
    const QUrl url(Product::Settings::value(QStringLiteral("SoftwareUpdateURL"), QString()).toString());
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        latest_.clear();
        emit finished(latest_);
        return;
    }
    if (!net_) net_ = new QNetworkAccessManager(this);
    QNetworkRequest request(url);
    // In milliseconds, so a transfer that stalls for 15 seconds is aborted and reaches done() as
    // an error instead of leaving the check pending.
    request.setTransferTimeout(15000);
    QNetworkReply* reply = net_->get(request);
    // Passing this as the context drops the connection when the object is destroyed, so the lambda
    // cannot run on a dead one.
    connect(reply, &QNetworkReply::finished, this, [this, reply] { done(reply); });
}

void frmSoftwareUpdate::done(QNetworkReply* reply) {
    // Deletion is deferred because this runs inside the reply's own signal; the reply is still
    // read below.
    reply->deleteLater();
    // Cleared first, so a failed check does not leave the number from an earlier one.
    latest_.clear();
    if (reply->error() == QNetworkReply::NoError) {
        // The answer is the latest build number, digits only.
        const QByteArray body = reply->read(64).trimmed();
        // An answer of "1234" with a line break is trimmed and accepted; an empty one, or "12a",
        // is refused as a whole. At most 64 bytes are looked at, so a web page sent in place of a
        // number is not read in full.
        bool ok = !body.isEmpty();
        for (char c : body) ok = ok && c >= '0' && c <= '9';
        if (ok) latest_ = QString::fromLatin1(body);
    }
    if (latest_.isEmpty())
        Nubo::Logger::logger().log(Core::LoggerBase::Warning, "The software update check failed");
    else if (updateAvailable())
        Nubo::Logger::logger().log(
            Core::LoggerBase::Info,
            "Build " + latest_.toStdString() + " of " + Product::name().toStdString() + " is available");
    emit finished(latest_);
}

// Compares as numbers, since as text "999" would sort after "1000". A string of digits too long
// for 64 bits converts to 0 and so does not count as newer.
bool frmSoftwareUpdate::updateAvailable() const {
    return !latest_.isEmpty() && latest_.toULongLong() > Product::buildNumber().toULongLong();
}

frmMain::frmMain(QWidget* parent) : QMainWindow(parent) { setWindowTitle(Product::name()); }

// Stores the opaque bytes of saveGeometry(), the form that Qt's restoreGeometry() takes back.
void frmMain::storeSettings() {
    Product::Settings::setValue(QStringLiteral("MainWindow/Geometry"), saveGeometry());
}

// Saving is tried first and closing follows whether or not it worked: failures reported by return
// value or standard exception are only logged. Without a host, an autosave needs both a project
// and a configured, non-empty project path.
void frmMain::autoSaveAndForceShutdown() {
    GUIApplication* app = GuiAppCreator::s_GUIApp;
    const std::shared_ptr<Foliant::PluginHost> host = app ? app->pluginHost(false) : nullptr;
    if (host && host->runsMainWindow()) {
        // Under a host the project's home is the host's project handle.
        if (app->projectManager()) {
            // Caught here so that a standard exception from the host's save cannot skip the forced
            // close below.
            try {
                if (!host->saveProjectToHandle(app->projectManager()->projectSectionFlag(), false))
                    Nubo::Logger::logger().log(
                        Core::LoggerBase::Warning,
                        "The project was not saved into the host's handle at shutdown");
            } catch (const std::exception& e) {
                Nubo::Logger::logger().log(
                    Core::LoggerBase::Error,
                    std::string("The project could not be saved at shutdown: ") + e.what());
            }
        }
    } else if (app && app->projectManager() && app->startupManager()->isConfigured() &&
               !app->startupManager()->projectFile().isEmpty()) {
        // Written beside and then put in place: a save that cannot finish
        // (a full disk) keeps the last autosave.
        QSaveFile f(app->startupManager()->projectFile() + QStringLiteral(".autosave"));
        // The condition below runs in order: commit() is reached only after the file opened and
        // every byte was written. In the other cases the QSaveFile is destroyed uncommitted, which
        // discards the new data and keeps the old file.
        const QByteArray bytes = app->projectManager()->toByteArray(false);
        // Unbuffered, so that a short write (a file-size limit) shows in the count.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || f.write(bytes) != bytes.size() ||
            !f.commit())
            Nubo::Logger::logger().log(
                Core::LoggerBase::Warning,
                "The project could not be autosaved at shutdown: " + f.errorString().toStdString());
    }
    // Set before close(), so that whatever runs during closing already sees it.
    frmCloseProject::s_forceClose = true;
    close();
}

void frmMain::showAboutDialog() {
    QMessageBox::about(this, Product::name(),
                       Product::name() + QStringLiteral(" build ") + Product::buildNumber());
}

// Bytes that are not a project leave the current one in place. On success both the application and
// GUI::Project are given the new object, so that they do not refer to different projects.
bool frmMain::openProjectHandle(const QByteArray& bytes) {
    auto pm = FLNT_ProjectManager::createFromHandle(bytes);
    if (!pm || !GuiAppCreator::s_GUIApp) return false;
    GuiAppCreator::s_GUIApp->setProjectManager(pm);
    GUI::Project::get().set(pm);
    return true;
}

void frmMain::zoomToSelected() {}

// Made on first request and then reused, so connections to it stay valid. The window is its
// QObject parent and destroys it.
frmSoftwareUpdate* frmMain::createSoftwareUpdateForm() {
    if (!update_) update_ = new frmSoftwareUpdate(this);
    return update_;
}

bool frmCloseProject::s_forceClose = false;

// Without showUI no window is made and mainWindow() returns null. With it, a QApplication must
// already exist, as Qt requires one before the first widget.
GUIApplication::GUIApplication(bool showUI, const std::shared_ptr<Foliant::PluginHost>& host)
    : host_(host), progress_(std::make_shared<KQ::ProgressWatcher>()) {
    if (showUI) window_ = std::make_unique<frmMain>();
}

GUIApplication::~GUIApplication() = default;

// The required flag only adds the log entry; the result can be null either way, so callers must
// test it.
std::shared_ptr<Foliant::PluginHost> GUIApplication::pluginHost(bool required) const {
    if (!host_ && required) Nubo::Logger::logger().log(Core::LoggerBase::Warning, "No plug-in host is set");
    return host_;
}

void GUIApplication::setPluginHost(const std::shared_ptr<Foliant::PluginHost>& host) { host_ = host; }

void GUIApplication::setup() { setUp_ = true; }

GUIApplication* GuiAppCreator::s_GUIApp = nullptr;

namespace {
// Set only when createStandalone() made the toolkit application. One made elsewhere is not
// recorded here, and resetQApp() leaves it alone.
QApplication* g_ownedQApp = nullptr;
}

std::pair<bool, GUIApplication*> GuiAppCreator::createStandalone(
    int& argc, char** argv, bool showUI, const std::shared_ptr<Foliant::PluginHost>& host) {
    bool owns = false;
    if (!QCoreApplication::instance()) {
        g_ownedQApp = new QApplication(argc, argv);
        // The toolkit has just set every locale category from the desktop's;
        // numbers in files, scripts and messages to the engine must stay C
        // text ("0.5"), and the toolkit formats shown numbers through its own
        // locale, not the C library's.
        std::setlocale(LC_NUMERIC, "C");
        owns = true;
    }
    // An earlier application object is replaced, which destroys its window too, so pointers
    // obtained from it must not be used after this call. The returned pointer remains owned by the
    // creator.
    delete s_GUIApp;
    s_GUIApp = new GUIApplication(showUI, host);
    return {owns, s_GUIApp};
}

// An existing object is kept and only its host is replaced. If it was made without a window, it
// still has none after this call.
GUIApplication* GuiAppCreator::createOnShowUI(const std::shared_ptr<Foliant::PluginHost>& host) {
    if (!s_GUIApp) s_GUIApp = new GUIApplication(true, host);
    s_GUIApp->setPluginHost(host);
    return s_GUIApp;
}

QWidget* GuiAppCreator::getParentWidget(const std::shared_ptr<Foliant::PluginHost>&) {
    return s_GUIApp ? s_GUIApp->mainWindow() : nullptr;
}

// The application object goes first because its window is a widget and must be destroyed while the
// toolkit application exists. Clearing both pointers makes a repeated call harmless and lets
// createStandalone() start afresh.
void GuiAppCreator::resetQApp() {
    delete s_GUIApp;
    s_GUIApp = nullptr;
    delete g_ownedQApp;
    g_ownedQApp = nullptr;
}

namespace TQVGUISharedFunctions {

QString qstrGetCaption() { return Product::name(); }

void showDialogBoxWarning(QWidget* parent, const QString& title, const std::string& text) {
    const QString caption = title.isEmpty() ? qstrGetCaption() : title;
    // Recorded and logged before the box opens, because the box blocks until it is closed and is
    // not shown at all without a QApplication. A plain QCoreApplication cannot show widgets.
    KQ::callbacks().record({"warning", text, caption.toStdString(), 0, 0});
    Nubo::Logger::logger().log(Core::LoggerBase::Warning, "Warning box: " + caption.toStdString(), text);
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        QMessageBox::warning(parent, caption, QString::fromStdString(text));
}

}  // namespace TQVGUISharedFunctions

namespace Foliant {

MessageBoxQuestion::MessageBoxQuestion(KQ::Callbacks& callbacks, const QString& title, const QString& text,
                                       const QString& informativeText, int defaultButton, int flags)
    : callbacks_(callbacks),
      title_(title),
      text_(text),
      informative_(informativeText),
      defaultButton_(defaultButton),
      flags_(flags) {}

int MessageBoxQuestion::exec(QWidget* parent) {
    // Cleared so that a tick from an earlier showing does not survive into this one, including
    // when no box can be shown.
    checked_ = false;
    callbacks_.record({"question", text_.toStdString(), title_.toStdString(), flags_, 0});
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return -1;
    QMessageBox box(QMessageBox::Question, title_, text_, QMessageBox::NoButton, parent);
    box.setInformativeText(informative_);
    std::vector<std::pair<QAbstractButton*, int>> made;
    for (const auto& [text, role] : buttons_) {
        // Action roles: no button stands in for closing the box, which answers -1.
        made.emplace_back(box.addButton(text, QMessageBox::ActionRole), role);
    }
    // defaultButton_ is a position in the order of addButton() calls, not a role; a negative or
    // too large one sets no default. With buttons of roles 5 and 7, the value 1 picks the second,
    // and clicking it returns 7.
    if (defaultButton_ >= 0 && std::size_t(defaultButton_) < made.size())
        box.setDefaultButton(static_cast<QPushButton*>(made[std::size_t(defaultButton_)].first));
    QCheckBox* check = nullptr;
    if (!checkText_.isEmpty()) {
        check = new QCheckBox(checkText_);
        box.setCheckBox(check);
    }
    box.exec();
    // Read while the box still exists, since the box owns the check box and destroys it on return.
    // The tick is kept even when no button was clicked.
    checked_ = check && check->isChecked();
    for (const auto& [b, role] : made)
        if (box.clickedButton() == b) return role;
    // A button given the role -1 could not be told apart from this answer.
    return -1;
}

}  // namespace Foliant
