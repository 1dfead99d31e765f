#include "uiprocess/host_calls.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cmath>
#include <limits>
#include <thread>

#include "applib/flnt_project_manager.h"
#include "applib/gui_app.h"
#include "applib/gui_views.h"
#include "applib/ipc/ipc_host.h"
#include "applib/ipc/ipc_test_host.h"
#include "applib/nubo_logger.h"
#include "applib/product_info.h"
#include "applib/product_settings.h"
#include "applib/tests/qt_gtest.h"
#include "uiprocess/dialog_host.h"
#include "uiprocess/gui_host.h"
#include "uiprocess/standalone_app.h"
#include "uiprocess/tests/ui_test_support.h"

namespace {

using namespace IPC::Testing;
using vantorui_test::App;

// What the user does to whatever window opens while a host call runs.
struct User {
    enum Chooser { Accept, Cancel } chooser = Accept;
    int windowsClosed = 0;
    int choosersShown = 0;
    int boxesShown = 0;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title, text;
    Qt::TextFormat format = Qt::AutoText;
    bool pluginHostWhileShown = false;
    // After the session: the application object made, with a main window, and its plug-in host.
    bool appAfter = false, windowAfter = false, pluginHostAfter = false;
};

// A real session in this process: the test host drives it from a thread,
// the UI side serves it on the main thread, and the user's timer answers
// every window.
Report RunSession(const Script& script, User& user) {
    const std::string name = uniqueChannelName("vuicall");
    const IPC::BufferSizes sizes{1 << 16, 1 << 16};
    TestHost host(name, sizes);
    Report report;
    std::thread driver([&] { report = host.drive(script, 30000); });
    static int argc = 1;
    static char prog[] = "vantorui";
    static char* argv[] = {prog, nullptr};
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&user] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ++user.boxesShown;
            user.icon = box->icon();
            user.title = box->windowTitle();
            user.text = box->text();
            user.format = box->textFormat();
            box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->done(0);
            return;
        }
        if (auto* chooser = qobject_cast<GUI::LayerChooser*>(QApplication::activeModalWidget())) {
            ++user.choosersShown;
            user.chooser == User::Accept ? chooser->accept() : chooser->reject();
            return;
        }
        if (GUIApplication* app = GuiAppCreator::s_GUIApp)
            if (app->mainWindow() && app->mainWindow()->isVisible()) {
                user.pluginHostWhileShown = app->pluginHost(false) != nullptr;
                ++user.windowsClosed;
                app->mainWindow()->close();
            }
    });
    timer.start();
    {
        VantorUI::StandaloneApp state(argc, argv);
        state.host = std::make_unique<IPC::Host>(name, sizes, &Nubo::Logger::logger());
        state.runIPCSession();
        // The test's toolkit application stays; the application object goes with the state.
        state.app = nullptr;
    }
    driver.join();
    if (GUIApplication* app = GuiAppCreator::s_GUIApp) {
        user.appAfter = true;
        user.windowAfter = app->mainWindow() != nullptr;
        user.pluginHostAfter = app->pluginHost(false) != nullptr;
    }
    delete GuiAppCreator::s_GUIApp;
    GuiAppCreator::s_GUIApp = nullptr;
    return report;
}

Step Call(int mode, const QByteArray& project = QByteArray()) {
    Step s;
    s.call.context.callMode = ZVH::HostCallMode(mode);
    s.call.context.currentWidth = 640;
    s.call.context.currentHeight = 480;
    if (!project.isEmpty()) {
        ZVH::HandleData d;
        d.set(ZVH::HandleData::SectionGuids::projectFile, project, true);
        s.call.projectHandle = d.toBytes();
    }
    return s;
}

// A project of the named layers (top first), tracking the layer of trackingId.
QByteArray Project(const std::vector<std::pair<std::uint32_t, QString>>& layers, std::uint32_t trackingId) {
    FLNT_ProjectManager pm;
    for (auto it = layers.rbegin(); it != layers.rend(); ++it)
        pm.selectionManager().layerRoot().addLayer(boost::make_shared<FLNT_Layer>(it->first, it->second));
    pm.selectionManager().setTrackingLayerID(trackingId);
    return pm.toByteArray(true);
}

class HostCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        Product::Settings::clear();
        Product::Settings::clearSession();
        Product::setUIMode(Product::UIMode::OutOfProcessPlugin);
        frmCloseProject::s_forceClose = false;
    }
    void TearDown() override {
        Product::Settings::clear();
        Product::Settings::clearSession();
        frmCloseProject::s_forceClose = false;
    }
};

TEST_F(HostCallsTest, ModesServedAndTheirAnswers) {
    const QByteArray project = Project({{4, "Roof"}, {7, "Ground"}}, 4);
    Script script;
    for (int mode : {0, 1, 6, 9, 17, 20}) script.steps.push_back(Call(mode, project));
    script.steps[4].call.features = {21};
    User user;
    const Report r = RunSession(script, user);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.calls.size(), 6u);
    const bool want[] = {true, false, true, false, true, false};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_TRUE(r.calls[i].answered) << r.calls[i].mode;
        EXPECT_EQ(r.calls[i].result, want[i]) << r.calls[i].mode;
    }
    // ShowUI ran the main window under the GUI adapter, and the dialogs' statuses came back.
    EXPECT_EQ(user.windowsClosed, 1);
    EXPECT_TRUE(user.pluginHostWhileShown);
    EXPECT_EQ(r.calls[2].status, eStatus_OK);  // the chooser accepted
    EXPECT_EQ(r.calls[4].status, eStatus_OK);  // the message box shown
    EXPECT_EQ(user.choosersShown, 1);
}

TEST_F(HostCallsTest, RenderMakesTheApplicationAndShowUILeavesNoPluginHost) {
    {
        Script script;
        script.steps = {Call(1)};
        User user;
        const Report r = RunSession(script, user);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_FALSE(r.calls[0].result);
        EXPECT_TRUE(user.appAfter);
        EXPECT_TRUE(user.windowAfter);  // made with the show-interface flag
    }
    {
        Script script;
        script.steps = {Call(0, Project({{2, "Plate"}}, 0))};
        User user;
        const Report r = RunSession(script, user);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_TRUE(r.calls[0].result);
        EXPECT_EQ(user.windowsClosed, 1);
        EXPECT_TRUE(user.pluginHostWhileShown);
        EXPECT_FALSE(user.pluginHostAfter);
    }
}

TEST_F(HostCallsTest, TheLayerChooserSavesWhenItsFlagsSay) {
    struct Case {
        int mode;
        std::vector<std::pair<std::uint32_t, QString>> layers;
        std::uint32_t tracking;
        User::Chooser answer;
        int choosers;
        std::size_t saves;
        int status;
    } cases[] = {
        // One layer already tracking: mode 8 takes it without asking, saves nothing.
        {8, {{5, "Only"}}, 5, User::Accept, 0, 0, eStatus_OK},
        // One layer not yet tracking: mode 8 makes it the tracking layer and saves.
        {8, {{5, "Only"}}, 0, User::Accept, 0, 1, eStatus_OK},
        // Mode 6 on one layer asks; accepting unchanged saves (its flags say always).
        {6, {{5, "Only"}}, 5, User::Accept, 1, 1, eStatus_OK},
        // Mode 8 on two layers asks; accepting unchanged does not save.
        {8, {{5, "A"}, {6, "B"}}, 6, User::Accept, 1, 0, eStatus_OK},
        // Cancelling gives the host status 1 and saves nothing.
        {6, {{5, "A"}, {6, "B"}}, 6, User::Cancel, 1, 0, eStatus_Cancelled},
        {8, {{5, "A"}, {6, "B"}}, 6, User::Cancel, 1, 0, eStatus_Cancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " layers " << c.layers.size() << " tracking "
                                        << c.tracking << " cancel " << (c.answer == User::Cancel));
        Script script;
        script.steps = {Call(c.mode, Project(c.layers, c.tracking))};
        User user;
        user.chooser = c.answer;
        const Report r = RunSession(script, user);
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ(r.calls.size(), 1u);
        EXPECT_TRUE(r.calls[0].result);
        EXPECT_EQ(r.calls[0].status, c.status);
        EXPECT_EQ(user.choosersShown, c.choosers);
        ASSERT_EQ(r.calls[0].handlesTaken.size(), c.saves);
        if (c.saves) {
            const ZVH::HandleData saved(r.calls[0].handlesTaken[0]);
            auto pm =
                FLNT_ProjectManager::createFromHandle(saved.data(ZVH::HandleData::SectionGuids::projectFile));
            ASSERT_TRUE(pm);
            EXPECT_NE(pm->selectionManager().trackingLayerID(), 0u);
        }
    }
}

// Each chooser call opens the host's project afresh, and a cancelled one
// stores that project's bytes in the process's projects cache: a session of
// many cancels must end holding none of the projects that are gone.
TEST_F(HostCallsTest, CancelledChoosersLeaveNoProjectInTheProjectsCache) {
    constexpr int kCalls = 30;
    Script script;
    for (int i = 0; i < kCalls; ++i) script.steps.push_back(Call(6, Project({{5, "A"}, {6, "B"}}, 6)));
    User user;
    user.chooser = User::Cancel;
    const Report r = RunSession(script, user);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.calls.size(), std::size_t(kCalls));
    for (const CallReport& call : r.calls) EXPECT_EQ(call.status, eStatus_Cancelled);
    EXPECT_EQ(user.choosersShown, kCalls);
    const Foliant::ProjectsCache* cache = FLNT_ProjectManager::projectsCache(false);
    ASSERT_TRUE(cache);  // the cancels did refresh it
    EXPECT_EQ(cache->size(), 0u);
}

// A chooser with no project to open (no handle, a handle the host's bytes do
// not read as, a handle without a project) fails the call and says why once;
// it is not the user's cancel.
TEST_F(HostCallsTest, AChooserThatCannotOpenTheProjectFails) {
    ZVH::HandleData noProject;
    noProject.set(ZVH::HandleData::SectionGuids::projectFile, QByteArray("not a project"), true);
    struct Case {
        const char* what;
        int mode;
        std::optional<QByteArray> handle;
    } cases[] = {
        {"no handle", 6, std::nullopt},
        {"unreadable handle", 8, QByteArray("\x01\x02garbage")},
        {"a handle whose project section is no project", 6, noProject.toBytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Script script;
        script.steps = {Call(c.mode)};
        script.steps[0].call.projectHandle = c.handle;
        User user;
        const Report r = RunSession(script, user);
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ(r.calls.size(), 1u);
        EXPECT_EQ(r.calls[0].status, eStatus_UnknownError);
        EXPECT_EQ(user.choosersShown, 0);
        EXPECT_EQ(user.boxesShown, 1);
        EXPECT_EQ(user.text, "The host's project could not be opened.");
        EXPECT_TRUE(r.calls[0].handlesTaken.empty());
    }
}

// A chooser whose save the host's handle does not take (the host refuses it,
// or the handle cannot be written) fails the call and says so once: the host
// must not take it for the user's cancel, nor the layer for saved.
TEST_F(HostCallsTest, AChooserWhoseSaveFailsFails) {
    struct Case {
        const char* what;
        int mode;
        std::uint32_t tracking;
        bool readOnly;
        M_Status take;
        int choosers;
    } cases[] = {
        {"the one layer made tracking, the host refusing", 8, 0, false, eStatus_UnknownError, 0},
        {"the chooser accepted, the host refusing", 6, 5, false, eStatus_BadArgument, 1},
        {"the chooser accepted, a handle that cannot be written", 6, 5, true, eStatus_OK, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Script script;
        script.steps = {Call(c.mode, Project({{5, "Only"}}, c.tracking))};
        script.steps[0].call.handleReadOnly = c.readOnly;
        script.steps[0].call.takeHandleStatus = c.take;
        User user;
        const Report r = RunSession(script, user);
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ(r.calls.size(), 1u);
        EXPECT_EQ(r.calls[0].status, eStatus_UnknownError);
        EXPECT_EQ(user.choosersShown, c.choosers);
        EXPECT_EQ(user.boxesShown, 1);
        EXPECT_EQ(user.text, "The project could not be saved into the host's handle.");
    }
}

TEST_F(HostCallsTest, TheHostsMessageBox) {
    struct Case {
        std::vector<int32_t> features;
        std::optional<int32_t> type;
        std::string title, text;
        int status;
        QMessageBox::Icon icon;
        QString shownTitle;
    } cases[] = {
        {{21}, 2, "Careful", "<b>x</b>", eStatus_OK, QMessageBox::Warning, "Careful"},
        {{21}, 4, "", "plain", eStatus_OK, QMessageBox::NoIcon, "Vantor"},
        {{21}, 3, "T", "bad", eStatus_OK, QMessageBox::Critical, "T"},
        {{}, 1, "T", "never shown", eStatus_NotSupportedByHost, QMessageBox::NoIcon, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Script script;
        Step s = Call(17);
        s.call.features = c.features;
        s.call.messageBox.type = c.type;
        s.call.messageBox.title = c.title;
        s.call.messageBox.text = c.text;
        script.steps = {s};
        User user;
        const Report r = RunSession(script, user);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_TRUE(r.calls[0].result);
        EXPECT_EQ(r.calls[0].status, c.status);
        if (c.status != eStatus_OK) {
            EXPECT_EQ(user.boxesShown, 0);
            continue;
        }
        EXPECT_EQ(user.boxesShown, 1);
        EXPECT_EQ(user.icon, c.icon);
        EXPECT_EQ(user.title, c.shownTitle);
        EXPECT_EQ(user.text, QString::fromStdString(c.text));
        EXPECT_EQ(user.format, Qt::PlainText);  // "<b>x</b>" is shown as it stands
    }
    // A host that fails to describe its box: status 4.
    Script script;
    Step s = Call(17);
    s.call.features = {21};
    s.call.messageBoxStatus = eStatus_BadArgument;
    script.steps = {s};
    User user;
    const Report r = RunSession(script, user);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.calls[0].status, eStatus_UnknownError);
    EXPECT_EQ(user.boxesShown, 0);
}

TEST_F(HostCallsTest, ADialogCallWithoutAnAdapterIsNotSupported) {
    App();
    int argc = 1;
    static char prog[] = "vantorui";
    static char* argv[] = {prog, nullptr};
    auto made = GuiAppCreator::createStandalone(argc, argv, true, nullptr);
    vantorui_test::FakeHost host;
    host.context.callMode = ZVH::HostCallMode::GetTrackingData;
    EXPECT_EQ(VantorUI::runDialogCall(host, made.second), eStatus_NotSupportedByHost);
    EXPECT_FALSE(made.second->pluginHost(false));
    // The About box from runDialogCall: status 0.
    host.context.callMode = ZVH::HostCallMode::AboutDialog;
    {
        vantorui_test::BoxAnswerer answer("OK", false);
        EXPECT_EQ(VantorUI::runDialogCall(host, made.second), eStatus_OK);
        EXPECT_TRUE(answer.seen().shown);
        EXPECT_TRUE(answer.seen().text.contains("Vantor"));
    }
    EXPECT_FALSE(made.second->pluginHost(false));
    delete GuiAppCreator::s_GUIApp;
    GuiAppCreator::s_GUIApp = nullptr;
}

TEST(HostViewCount, ByFeaturesSettingAndHost) {
    App();
    struct Case {
        QStringList features;
        QVariant maxViews;
        bool splitViews;
        int hostViews;
        int want;
    } cases[] = {
        {{"stereo", "mv"}, 1u, true, 2, 0}, {{"stereo", "mv"}, 0u, true, 2, 0},
        {{"stereo", "mv"}, 3u, true, 2, 2}, {{"stereo", "mv"}, QVariant(), true, 4, 4},
        {{"stereo"}, 1u, true, 2, 2},                                  // without "mv" MaxViews is not read
        {{"stereo"}, 1u, false, 2, 0},      {{"mv"}, 3u, true, 2, 0},  // no "stereo"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.features.join(",").toStdString() << " " << c.want);
        Product::setFeatures(c.features);
        GUI::forgetViewFeatures();
        Product::Settings::clear();
        if (c.maxViews.isValid()) Product::Settings::setValue("MaxViews", c.maxViews);
        vantorui_test::FakeHost host;
        host.context.callMode = ZVH::HostCallMode::ShowUI;
        if (c.splitViews) host.features = {17};
        host.views = c.hostViews;
        GUI::KestrelGuiHost adapter(nullptr, host, KQ::callbacks());
        EXPECT_EQ(adapter.hostViewCount(), c.want);
    }
    Product::setFeatures({"auto_update"});
    GUI::forgetViewFeatures();
    Product::Settings::clear();
}

// The host's frame size and pixel aspect come with each call; an aspect that
// is none (0, below, not a number, infinite: a double past a float's range
// arrives as infinity) leaves the clip square-pixelled instead of giving it
// a shape no solve accepts, which the project would keep and hand back.
TEST(GuiHost, ConformTakesTheHostsFrameAndOnlyAPixelAspectThatIsOne) {
    App();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float aspect;
        float want;
    } cases[] = {{2.0f, 2.0f},          {0.9f, 0.9f}, {0.0f, 1.0f}, {-2.0f, 1.0f},
                 {std::nanf(""), 1.0f}, {inf, 1.0f},  {-inf, 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.aspect);
        auto project = std::make_shared<FLNT_ProjectManager>();
        std::vector<Nubo::detail::CrnImage_Ptr> frames{Nubo::detail::makeImage(CRN_RGB, CRN_UINT8, 64, 48)};
        const auto clip = boost::make_shared<FLNT_MemoryClip>(KQ::ClipID(1), QStringLiteral("host"), frames);
        project->frameManager().addClip(clip);
        vantorui_test::FakeHost host;
        host.context.callMode = ZVH::HostCallMode::ShowUI;
        host.context.currentWidth = 1920;
        host.context.currentHeight = 1080;
        host.context.pixelAspect = c.aspect;
        GUI::KestrelGuiHost adapter(nullptr, host, KQ::callbacks());
        adapter.setPM(project);
        adapter.conformProject();
        EXPECT_EQ(clip->baseInfo().width, 1920);
        EXPECT_EQ(clip->baseInfo().height, 1080);
        EXPECT_EQ(clip->baseInfo().pixelAspect, c.want);
    }
}

TEST(GuiHost, OnlyShowUIAndPreInitGetOne) {
    for (int mode = 0; mode <= 26; ++mode) {
        vantorui_test::FakeHost host;
        host.context.callMode = ZVH::HostCallMode(mode);
        const bool made = GUI::makeGuiHost(nullptr, host, KQ::callbacks()) != nullptr;
        EXPECT_EQ(made, mode == 0 || mode == 2) << mode;
        const bool dialog = GUI::makeDialogHost(nullptr, host, KQ::callbacks()) != nullptr;
        EXPECT_EQ(dialog, mode == 4 || mode == 6 || mode == 8 || mode == 17 || mode == 20) << mode;
    }
}

}  // namespace
