// The solver message path: host callback, queued window lines, the scene's
// solver log text and the 4096-byte formatting buffer.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "engine/platform/window.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/tests/model_fixture.h"

using namespace corvex::test;

namespace {

std::string Log(CvxI& app) {
    RString s;
    app.GetRS(s, kClassScene, 76);
    return std::string(static_cast<const char*>(s));
}

std::vector<std::string> Queue(CvxI& app) {
    std::vector<std::string> out;
    for (char* line : app.messageQueue) out.push_back(line);
    return out;
}

class MessagesTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        UndoSuspender quiet(app);
        AddTestShot(*app, 10);
        AddTestObject(*app, 0, true, "Camera01");
        AddTrack(*app, 0, Span(0, 9));
    }
    void TearDown() override {
        if (app) {
            app->messageCallback = nullptr;
            if (app->solverWnd) DeleteMacWindowStruct(app->solverWnd);
            app->solverWnd = nullptr;
        }
        ModelTest::TearDown();
    }
    // A window record stands in for the solver window so that lines queue.
    void OpenSolverWindow() {
        WNDCLASS wc{};
        wc.lpfnWndProc = [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; };
        wc.lpszClassName = "SolverLogTest";
        RegisterClass(&wc);
        app->solverWnd = MacNewWindowRecord(0, "SolverLogTest", "", 0, 0, 0, 10, 10, nullptr, 0);
        ASSERT_NE(app->solverWnd, nullptr);
        app->messageTimer.Start();
    }
};

TEST_F(MessagesTest, CallbackOnlyLeavesTheLogAlone) {
    std::vector<std::string> got;
    app->messageCallback = [&](const char* t) { got.push_back(t); };
    app->EnqueueMessage("first");
    app->EnqueueMessage("\rprogress 1");
    app->EnqueueMessage("\rprogress 2");
    EXPECT_EQ(got, (std::vector<std::string>{"first", "\rprogress 1", "\rprogress 2"}));
    EXPECT_EQ(Log(*app), "");
    EXPECT_EQ(app->messageQueue.Count(), 0);
}

TEST_F(MessagesTest, CarriageReturnReplacesTheLastLine) {
    OpenSolverWindow();
    struct Case {
        std::vector<const char*> in;
        std::vector<std::string> queue;
        std::string log;
    };
    const Case cases[] = {
        {{"a", "b"}, {"a", "b"}, "a\nb\n"},
        // A progress line replaces the line before it, in the queue at once
        // and in the log once the log holds more than a line feed and one
        // character.
        {{"a", "\r1", "\r2"}, {"2"}, "a\n2\n"},
        {{"\r1", "\r2"}, {"\r2"}, "2\n"},
        {{"line one", "\rstep 1", "\rstep 2", "done"}, {"step 2", "done"}, "step 2\ndone\n"},
        {{"x\ny", "z", "\rw"}, {"x\ny", "w"}, "x\ny\nw\n"},
    };
    for (const Case& c : cases) {
        app->FreeMessageBuffers();
        app->SetS("", kClassScene, 76);
        for (const char* t : c.in) app->EnqueueMessage(t);
        EXPECT_EQ(Queue(*app), c.queue);
        EXPECT_EQ(Log(*app), c.log);
    }
    // Two carriage-return lines after a plain one keep the leading return
    // only when the line they replace had one.
    app->FreeMessageBuffers();
    app->EnqueueMessage("\rA");
    app->EnqueueMessage("\rB");
    app->EnqueueMessage("\rC");
    EXPECT_EQ(Queue(*app), (std::vector<std::string>{"\rC"}));
    app->DisplayMessages();
    EXPECT_EQ(app->messageQueue.Count(), 0);
}

TEST_F(MessagesTest, FormattedMessagesAreCutAt4095Bytes) {
    std::vector<std::string> got;
    app->messageCallback = [&](const char* t) { got.push_back(t); };
    Crank& c = Build();
    std::string big(5000, 'x');
    c.CrankMessage("%s!", big.c_str());
    c.CrankMessage("%d trackers", 12);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], std::string(4095, 'x'));
    EXPECT_EQ(got[1], "12 trackers");
}

TEST_F(MessagesTest, NothingIsFormattedWithoutAListener) {
    Crank& c = Build();
    c.CrankMessage("%s", "nobody hears this");
    EXPECT_EQ(Log(*app), "");
}

// The host's logger may wait on a thread that is itself logging: the
// callback must not run under the message lock.
TEST_F(MessagesTest, CallbackRunsOutsideTheMessageLock) {
    OpenSolverWindow();
    int depth = 0;
    app->messageCallback = [&](const char* t) {
        if (depth++ || std::string(t) != "outer") return;
        std::thread other([&] { app->EnqueueMessage("from another thread"); });
        other.join();
    };
    app->EnqueueMessage("outer");
    EXPECT_EQ(Queue(*app), (std::vector<std::string>{"from another thread", "outer"}));
}

TEST_F(MessagesTest, ManyThreadsQueueEveryLine) {
    OpenSolverWindow();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; i++)
        threads.emplace_back([this, i] {
            for (int k = 0; k < 50; k++) app->EnqueueMessage(("t" + std::to_string(i)).c_str());
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(app->messageQueue.Count(), 400);
    std::string log = Log(*app);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 400);
}

}  // namespace
