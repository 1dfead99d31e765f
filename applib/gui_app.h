#pragma once
// The application's GUI: the application object and its creator, the main
// window, the start-up manager, the software-update check, message boxes.
// Built on Qt Widgets; tests run it on Qt's offscreen platform.

#include <QMainWindow>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class FLNT_ProjectManager;
class QApplication;
class QNetworkAccessManager;
class QNetworkReply;

namespace KQ {
class Callbacks;
class ProgressWatcher;
}  // namespace KQ
namespace Foliant {
class PluginHost;
}

namespace GUI {

// Opens the project or the clip the command line named, once configured.
class StartupManager {
public:
    bool isConfigured() const { return configured_; }
    void configure(const QString& projectFile, const QString& inputClip);
    // Makes the application's project: an existing project file is read (a
    // file that is not a project is reported and a new project made instead),
    // otherwise a new project on the clip.
    void start();
    bool started() const { return started_; }
    const QString& projectFile() const { return project_; }
    const QString& inputClip() const { return clip_; }

private:
    bool configured_ = false;
    bool started_ = false;
    QString project_;
    QString clip_;
};

// Shown to a user at the main window's opening counts the product names.
class MarketingDialog {
public:
    // The setting "MarketingDialogAtOpenCount" (0: never) names the count.
    static bool needsToBeShown(unsigned openCount);
    // Shows the dialog modally (closed by the user).
    static int run(QWidget* parent);
};

}  // namespace GUI

class frmSoftwareUpdate : public QObject {
    Q_OBJECT
public:
    explicit frmSoftwareUpdate(QObject* parent);
    ~frmSoftwareUpdate() override;
    // Asks the update address (setting "SoftwareUpdateURL", http or https
    // only; none set: no check) for the latest build number; finished() tells
    // the answer ("" when the check failed or did not run).
    void vCheckForSoftwareUpdate();
    const QString& latestBuild() const { return latest_; }
    bool updateAvailable() const;

signals:
    void finished(const QString& latestBuild);

private:
    void done(QNetworkReply* reply);
    QNetworkAccessManager* net_ = nullptr;
    QString latest_;
};

class frmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit frmMain(QWidget* parent = nullptr);
    // Stores the window's geometry in the settings ("MainWindow/Geometry").
    void storeSettings();
    // Saves the open project (into the host's project handle when the window
    // runs under a host, else beside its file as "<file>.autosave") and
    // closes without asking.
    void autoSaveAndForceShutdown();
    void showAboutDialog();
    // Replaces the application's project by the one in the host's bytes; false when they are not one.
    bool openProjectHandle(const QByteArray& bytes);
    void zoomToSelected();
    frmSoftwareUpdate* createSoftwareUpdateForm();
    frmSoftwareUpdate* softwareUpdateForm() const { return update_; }

private:
    frmSoftwareUpdate* update_ = nullptr;
};

class frmCloseProject {
public:
    // Set when the project must close without questions; the run loop then ends at once.
    static bool s_forceClose;
};

class GUIApplication {
public:
    GUIApplication(bool showUI, const std::shared_ptr<Foliant::PluginHost>& host);
    ~GUIApplication();

    frmMain* mainWindow() const { return window_.get(); }
    // The host this application serves; with required set, a missing host is logged.
    std::shared_ptr<Foliant::PluginHost> pluginHost(bool required) const;
    void setPluginHost(const std::shared_ptr<Foliant::PluginHost>& host);
    // Makes the windows' shared resources; repeated calls do nothing.
    void setup();
    bool isSetUp() const { return setUp_; }
    GUI::StartupManager* startupManager() { return &startup_; }
    std::shared_ptr<KQ::ProgressWatcher> progressWatcher() const { return progress_; }
    void setAllowQuit(bool allow) { allowQuit_ = allow; }
    bool allowQuit() const { return allowQuit_; }

    std::shared_ptr<FLNT_ProjectManager> projectManager() const { return project_; }
    void setProjectManager(const std::shared_ptr<FLNT_ProjectManager>& pm) { project_ = pm; }

private:
    std::unique_ptr<frmMain> window_;
    std::shared_ptr<Foliant::PluginHost> host_;
    std::shared_ptr<FLNT_ProjectManager> project_;
    std::shared_ptr<KQ::ProgressWatcher> progress_;
    GUI::StartupManager startup_;
    bool setUp_ = false;
    bool allowQuit_ = true;
};

class GuiAppCreator {
public:
    // Makes the toolkit application (when none exists: ownsApp) and the
    // application object. argc must outlive the toolkit application.
    static std::pair<bool, GUIApplication*> createStandalone(
        int& argc, char** argv, bool showUI, const std::shared_ptr<Foliant::PluginHost>& host);
    // The application object for a host's show-interface call (made on first use).
    static GUIApplication* createOnShowUI(const std::shared_ptr<Foliant::PluginHost>& host);
    // The parent of host dialogs: the main window, else none.
    static QWidget* getParentWidget(const std::shared_ptr<Foliant::PluginHost>& host);
    // Destroys the application object and the toolkit application made by createStandalone.
    static void resetQApp();

    static GUIApplication* s_GUIApp;
};

namespace TQVGUISharedFunctions {
// A warning box (the caption when the title is empty); recorded in the application's callbacks.
void showDialogBoxWarning(QWidget* parent, const QString& title, const std::string& text);
QString qstrGetCaption();
}  // namespace TQVGUISharedFunctions

namespace Foliant {

// A question with buttons of given roles and an optional check box.
class MessageBoxQuestion {
public:
    MessageBoxQuestion(KQ::Callbacks& callbacks, const QString& title, const QString& text,
                       const QString& informativeText, int defaultButton, int flags);
    void setCheckBoxText(const QString& text) { checkText_ = text; }
    void addButton(const QString& text, int role) { buttons_.emplace_back(text, role); }
    // Shows the question modally; the role of the button clicked, -1 when closed without one.
    int exec(QWidget* parent = nullptr);
    bool checkBoxChecked() const { return checked_; }

private:
    KQ::Callbacks& callbacks_;
    QString title_, text_, informative_, checkText_;
    int defaultButton_;
    int flags_;
    std::vector<std::pair<QString, int>> buttons_;
    bool checked_ = false;
};

}  // namespace Foliant
