/*
 * Runs the stand-alone application's loop until its window closes and checks what is left in the
 * settings, the startup manager and the main window. The fixture makes a new application for each
 * test beside the toolkit application the tests already have, and deletes it afterwards. The loop
 * blocks its caller, so whatever must happen while it runs is queued on a timer beforehand. The
 * update tests add a small HTTP server on the same thread, which can answer only while events are
 * being processed.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "applib/flnt_project_manager.h"
#include "applib/gui_app.h"
#include "applib/plugin_host.h"
#include "applib/product_info.h"
#include "applib/product_settings.h"
#include "applib/tests/qt_gtest.h"
#include "uiprocess/standalone_app.h"
#include "uiprocess/tests/ui_test_support.h"

namespace {

using vantorui_test::App;

class RunLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        // Settings, features, command-line arguments and the force-close flag outlive a test, so
        // they are reset before the application is made. With no features set, auto_update stays
        // off until a test turns it on.
        Product::Settings::clear();
        Product::setFeatures({});
        CLI::s_newProjectArgs = CLI::NewProjectArgs();
        frmCloseProject::s_forceClose = false;
        int argc = 1;
        // A writable array, since the entries of argv are char* and a string literal does not
        // convert to that; the null ends the list as it does for main.
        static char name[] = "vantorui";
        static char* argv[] = {name, nullptr};
        auto made = GuiAppCreator::createStandalone(argc, argv, true, nullptr);
        EXPECT_FALSE(made.first);  // the test's own toolkit application is used
        app = made.second;
    }
    void TearDown() override {
        delete GuiAppCreator::s_GUIApp;
        // Cleared after the delete so that the global does not go on pointing at a destroyed
        // application.
        GuiAppCreator::s_GUIApp = nullptr;
        Product::Settings::clear();
        Product::setFeatures({QStringLiteral("auto_update")});
        Product::setUIMode(Product::UIMode::OutOfProcessPlugin);
        frmCloseProject::s_forceClose = false;
    }
    // Runs the loop, closing the main window once it shows.
    int RunAndClose() {
        // A zero timer fires only once events are processed, so the close happens inside runLoop.
        // Without it the call would not return.
        QTimer::singleShot(0, app->mainWindow(), [this] { app->mainWindow()->close(); });
        return VantorUI::runLoop(*app);
    }
    GUIApplication* app = nullptr;
};

TEST_F(RunLoopTest, CountsOpeningsStartsTheNamedProjectAndStoresTheBuild) {
    CLI::s_newProjectArgs.setProjectFileName("missing.vantor");
    CLI::s_newProjectArgs.setInputClipName("plate.mov");
    // Starts from 4 to show that the stored count is raised, not set anew: it must read 5 after
    // the run.
    Product::Settings::setValue("MainGuiOpenCount", 4u);
    EXPECT_EQ(RunAndClose(), 0);
    EXPECT_EQ(Product::Settings::value("MainGuiOpenCount", 0u).toUInt(), 5u);
    EXPECT_EQ(Product::Settings::value("LastRunBuildNumber", "").toString(), Product::buildNumber());
    ASSERT_TRUE(app->startupManager()->isConfigured());
    EXPECT_EQ(app->startupManager()->projectFile(), "missing.vantor");
    EXPECT_EQ(app->startupManager()->inputClip(), "plate.mov");
    EXPECT_TRUE(app->startupManager()->started());
    EXPECT_TRUE(app->projectManager());
    // The settings were stored as the application quit.
    EXPECT_TRUE(Product::Settings::contains("MainWindow/Geometry"));
    // A plug-in build's window: no minimise button.
    const Qt::WindowFlags f = app->mainWindow()->windowFlags();
    EXPECT_TRUE(f & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(f & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(f & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(app->mainWindow()->windowModality(), Qt::NonModal);
}

TEST_F(RunLoopTest, AConfiguredStartIsKeptAndAForcedCloseEndsAtOnce) {
    app->startupManager()->configure("first.vantor", "");
    CLI::s_newProjectArgs.setProjectFileName("second.vantor");
    frmCloseProject::s_forceClose = true;
    EXPECT_EQ(VantorUI::runLoop(*app), 0);  // no event loop: it would never end without the timer
    EXPECT_EQ(app->startupManager()->projectFile(), "first.vantor");
    // The opening is counted even though the close is forced, from no entry to 1, but the run ends
    // without the build number being stored.
    EXPECT_FALSE(Product::Settings::contains("LastRunBuildNumber"));
    EXPECT_EQ(Product::Settings::value("MainGuiOpenCount", 0u).toUInt(), 1u);
}

TEST_F(RunLoopTest, AnInProcessUIIsApplicationModal) {
    // The mode changes after SetUp has made the application, so the modality must follow the mode
    // in force when the loop runs.
    Product::setUIMode(Product::UIMode::InProcessPlugin);
    EXPECT_EQ(RunAndClose(), 0);
    EXPECT_EQ(app->mainWindow()->windowModality(), Qt::ApplicationModal);
}

TEST_F(RunLoopTest, AStartupProjectFileIsReadOrReportedAndReplaced) {
    const QString dir = QString::fromStdString(testing::TempDir());
    FLNT_ProjectManager saved;
    saved.setPlaybackRange(5, 9);
    const QString good = dir + "/good.vantor", bad = dir + "/bad.vantor";
    {
        // The inner block ends before the files are read: the QFile destructors close them and
        // flush what is still buffered.
        QFile f(good);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(saved.toByteArray(false));
        QFile g(bad);
        ASSERT_TRUE(g.open(QIODevice::WriteOnly));
        g.write("not a project");
    }
    app->startupManager()->configure(good, "");
    app->startupManager()->start();
    ASSERT_TRUE(app->projectManager());
    EXPECT_EQ(app->projectManager()->playbackOutPoint(false), 9u);
    app->startupManager()->configure(bad, "");
    app->startupManager()->start();
    ASSERT_TRUE(app->projectManager());
    // 0 instead of 9 shows that the unreadable file led to a fresh project and that the one read
    // before was not kept.
    EXPECT_EQ(app->projectManager()->playbackOutPoint(false), 0u);
}

// A loopback server that answers every request with body.
class UpdateServer {
public:
    explicit UpdateServer(QByteArray body) : body_(std::move(body)) {
        // No port is given, so the system picks a free one; url() reads it back from the server.
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            QTcpSocket* s = server_.nextPendingConnection();
            QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                s->readAll();
                ++requests;
                s->write(
                    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
                    QByteArray::number(body_.size()) + "\r\n\r\n" + body_);
                // Closes only after the pending bytes are written, so the answer is not cut short.
                s->disconnectFromHost();
            });
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/latest").arg(server_.serverPort()); }
    int requests = 0;

private:
    QTcpServer server_;
    QByteArray body_;
};

TEST_F(RunLoopTest, TheUpdateCheckAsksOnlyTheConfiguredAddress) {
    // The line end is there on purpose: the build has to come out as "2002" without it.
    UpdateServer server("2002\n");
    Product::Settings::setValue("SoftwareUpdateURL", server.url());
    Product::setFeatures({QStringLiteral("auto_update")});
    frmSoftwareUpdate* update = nullptr;
    QTimer::singleShot(0, app->mainWindow(), [&] {
        update = app->mainWindow()->softwareUpdateForm();
        ASSERT_TRUE(update);
        // The answer may have come before this timer fired. The signal would then be past, and
        // waiting for it would use up the full 10 seconds.
        if (update->latestBuild().isEmpty()) {
            QSignalSpy spy(update, &frmSoftwareUpdate::finished);
            spy.wait(10000);
        }
        app->mainWindow()->close();
    });
    EXPECT_EQ(VantorUI::runLoop(*app), 0);
    ASSERT_TRUE(update);
    EXPECT_EQ(server.requests, 1);
    EXPECT_EQ(update->latestBuild(), "2002");
    EXPECT_TRUE(update->updateAvailable());

    // Checks turned off, or an address that is not http: no request.
    for (const char* setting : {"off", "file:///etc/passwd"}) {
        // Counted afresh for each row. In the "off" row the address is still the server's, so a
        // request would be seen.
        server.requests = 0;
        if (QString(setting) == "off")
            Product::Settings::setValue("AutoUpdateChecks", false);
        else {
            Product::Settings::setValue("AutoUpdateChecks", true);
            Product::Settings::setValue("SoftwareUpdateURL", setting);
        }
        frmSoftwareUpdate form(nullptr);
        QSignalSpy spy(&form, &frmSoftwareUpdate::finished);
        // In the "off" row the setting alone holds the check back. In the other row the check is
        // started, and the form itself must refuse the address.
        if (Product::Settings::autoUpdateChecksEnabled()) form.vCheckForSoftwareUpdate();
        QCoreApplication::processEvents();
        EXPECT_EQ(server.requests, 0) << setting;
        EXPECT_EQ(form.latestBuild(), "") << setting;
    }
}

TEST_F(RunLoopTest, AnUpdateAnswerThatIsNotABuildNumberIsAFailedCheck) {
    // The body contains digits, but a number inside markup must not be taken for a build.
    UpdateServer server("<html>1.2</html>");
    Product::Settings::setValue("SoftwareUpdateURL", server.url());
    frmSoftwareUpdate form(nullptr);
    // Made before the check starts so that the signal cannot be missed. Its wait() also processes
    // the events the server needs to answer, as no application loop runs here.
    QSignalSpy spy(&form, &frmSoftwareUpdate::finished);
    form.vCheckForSoftwareUpdate();
    ASSERT_TRUE(spy.wait(10000));
    EXPECT_EQ(form.latestBuild(), "");
    EXPECT_FALSE(form.updateAvailable());
}

}  // namespace
