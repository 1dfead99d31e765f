/*
 * Checks the text given for each host status code, the exception that carries such a code, and the
 * way a host message reaches the user. StatusException falls back on its code's text when it is
 * given none, and otherwise keeps its own. Messages go through a fake host and end in the log and,
 * unless the host is silent, in a message box. The log is shared by the tests, so those that look
 * for a line clear it first.
 */
#include <gtest/gtest.h>

#include "applib/nubo_logger.h"
#include "applib/plugin_host.h"
#include "applib/tests/qt_gtest.h"
#include "uiprocess/host_messages.h"
#include "uiprocess/tests/ui_test_support.h"

namespace {

using vantorui_test::App;
using vantorui_test::FakeHost;

TEST(HostStatus, EveryCodeHasItsText) {
    const struct {
        int code;
        const char* text;
    } cases[] = {{0, "Ok"},
                 {1, "Operation cancelled"},
                 {2, "Memory error"},
                 {3, "Unimplemented"},
                 {4, "Unknown error"},
                 {5, "Not supported by host"},
                 {6, "Bad argument provided"},
                 {7, "Clip not connected"},
                 {8, "Clip not connected"},
                 {9, "Ignored"},
                 {10, "No connection with host"},
                 {11, "Unknown status"},
                 {-1, "Unknown status"},
                 {INT32_MIN, "Unknown status"}};
    for (const auto& c : cases) EXPECT_EQ(Foliant::statusText(c.code), c.text) << c.code;
}

TEST(HostStatus, StatusExceptionTakesItsCodesTextWhenGivenNone) {
    const Foliant::PluginHost::StatusException cancelled(1, "");
    EXPECT_EQ(cancelled.message(), "Operation cancelled");
    EXPECT_STREQ(cancelled.what(), "Operation cancelled");
    EXPECT_EQ(cancelled.status(), 1);

    // The literals are split before the A because a hex escape takes in every hex digit that
    // follows: in one literal, \x9c and A would be read as \x9cA.
    const Foliant::PluginHost::StatusException own(7, QString::fromUtf8("Layer \xe2\x80\x9c"
                                                                        "A\xe2\x80\x9d gone"));
    EXPECT_EQ(own.message(), QString::fromUtf8("Layer \xe2\x80\x9c"
                                               "A\xe2\x80\x9d gone"));
    EXPECT_STREQ(own.what(),
                 "Layer \xe2\x80\x9c"
                 "A\xe2\x80\x9d gone");
    EXPECT_EQ(own.statusText(), "Clip not connected");
    // An FLNT_Exception, so the application's handlers report it.
    const FLNT_Exception& base = own;
    EXPECT_EQ(base.message(), own.message());
}

// Compares whole entries, the "[Vantor]: " prefix included, so a line that merely contains the
// text does not count.
bool Logged(const std::string& line) {
    for (const auto& e : Nubo::Logger::logger().entries())
        if (e.text == line) return true;
    return false;
}

TEST(HostMessage, SilentHostGetsTheLogLineAndNoBox) {
    App();
    FakeHost host;
    host.features = {27};
    host.silent = true;
    Nubo::Logger::logger().clear();
    vantorui_test::BoxAnswerer answer("OK", false);
    VantorUI::showHostMessage(host, "Clip not connected");
    QCoreApplication::processEvents();
    EXPECT_TRUE(Logged("[Vantor]: Clip not connected"));
    EXPECT_FALSE(answer.seen().shown);
}

TEST(HostMessage, OtherHostsGetABoxWithTheProductAsTitle) {
    App();
    // Silent mode is asked only of a host that has the feature.
    for (bool hasFeature : {false, true}) {
        FakeHost host;
        if (hasFeature) host.features = {27};
        // Both rows expect a box: without the feature the silent flag is set but must not count,
        // and with the feature the flag is off.
        host.silent = !hasFeature;
        Nubo::Logger::logger().clear();
        vantorui_test::BoxAnswerer answer("OK", false);
        VantorUI::showHostMessage(host, "Memory error");
        const auto& seen = answer.seen();
        EXPECT_TRUE(seen.shown) << hasFeature;
        EXPECT_EQ(seen.title, "Vantor");
        EXPECT_EQ(seen.text, "Memory error");
        EXPECT_EQ(seen.buttons, QStringList{"OK"});
        EXPECT_TRUE(Logged("[Vantor]: Memory error"));
    }
}

}  // namespace
