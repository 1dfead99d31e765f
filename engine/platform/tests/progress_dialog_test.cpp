// The progress dialog in the library: the worker runs once, on the calling
// thread, under a stand-in dialog that delivers its end report as the
// result; the percentage of a one-frame run does not divide by zero. Under
// the test window layer the worker runs on a thread of its own and its end
// report crosses to the dialog's thread.

#include "engine/platform/progress_dialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "testsupport/test_windows.h"

namespace {

struct CountingRecord : CvxProgressive {
    int runs = 0;
    int report = 1;
    bool sawDialog = false;
    std::thread::id ranOn;
};

void CountingWorker(CvxProgressive* base) {
    auto* r = static_cast<CountingRecord*>(base);
    r->runs++;
    r->ranOn = std::this_thread::get_id();
    r->sawDialog = IsWindow(r->dialog) != 0;
    if (r->percent) r->percent->store(100);
    if (r->report >= 0) EndProgressive(r, r->report);
}

TEST(ProgressDialog, WorkerRunsOnceOnTheCallingThreadAndItsResultIsReturned) {
    for (int report : {1, 0}) {
        SCOPED_TRACE(report);
        std::atomic<double> percent{0};
        std::atomic<int> cancel{0};
        CountingRecord r;
        r.worker = CountingWorker;
        r.percent = &percent;
        r.cancel = &cancel;
        r.title = "Working";
        r.report = report;
        GetDesktopWindow();
        const int windows = MacWindowsInUse();
        EXPECT_EQ(ShowProgressive(&r), report);
        EXPECT_EQ(r.runs, 1);
        EXPECT_EQ(r.ranOn, std::this_thread::get_id());
        EXPECT_TRUE(r.sawDialog);
        EXPECT_EQ(r.dialog, nullptr);
        EXPECT_EQ(percent.load(), 100);
        EXPECT_EQ(MacWindowsInUse(), windows);
    }
}

TEST(ProgressDialog, NothingToRunOrNoReportAnswersMinusOne) {
    EXPECT_EQ(ShowProgressive(nullptr), -1);
    CvxProgressive none;
    EXPECT_EQ(ShowProgressive(&none), -1);
    CountingRecord silent;
    silent.worker = CountingWorker;
    silent.report = -1;
    EXPECT_EQ(ShowProgressive(&silent), -1);
    EXPECT_EQ(silent.runs, 1);
}

// The stand-in answers the dialog's Cancel command as the dialog does.
TEST(ProgressDialog, CancelCommandSetsTheFlag) {
    struct CancelRecord : CvxProgressive {
        int sawCancel = 0;
    };
    std::atomic<int> cancel{0};
    CancelRecord r;
    r.cancel = &cancel;
    r.worker = [](CvxProgressive* base) {
        SendMessage(base->dialog, WM_COMMAND, kProgressCancel, 0);
        static_cast<CancelRecord*>(base)->sawCancel = base->cancel->load();
        EndProgressive(base, base->cancel->load() ? 0 : 1);
    };
    EXPECT_EQ(ShowProgressive(&r), 0);
    EXPECT_EQ(r.sawCancel, 1);
}

TEST(ProgressDialog, PercentOfARun) {
    struct Case {
        int frame, first, last;
        double want;
    };
    for (const Case& c : {Case{0, 0, 10, 0}, Case{5, 0, 10, 50}, Case{10, 0, 10, 100}, Case{7, 7, 7, 100},
                          Case{6, 7, 7, 0}, Case{3, 4, 2, 0}})
        EXPECT_DOUBLE_EQ(ProgressPercent(c.frame, c.first, c.last), c.want)
            << c.frame << " " << c.first << " " << c.last;
}

// Waits (bounded) for a flag another thread raises.
bool WaitFor(const std::atomic<int>& flag, int value = 1) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (flag.load() != value)
        if (std::chrono::steady_clock::now() > until) return false;
    return true;
}

struct ThreadedRecord : CvxProgressive {
    std::atomic<double> percentValue{0};
    std::atomic<int> cancelValue{0};
    std::atomic<int> ready{0}, go{0};
    std::atomic<int> cancelsSeen{0};
    std::thread::id ranOn;
    HWND sawDialog = nullptr;
    int report = 1;
};

class ThreadedProgressTest : public ::testing::Test {
protected:
    void SetUp() override {
        windows.templates[kProgressTemplate].controls = {{kProgressBar, "ProgressBar"},
                                                         {kProgressCancel, "Button"}};
        windows.afterInit = [this](HWND d) { dialog = d; };
        r.percent = &r.percentValue;
        r.cancel = &r.cancelValue;
        r.title = "Working";
    }
    corvex::test::TestWindows windows;
    ThreadedRecord r;
    HWND dialog = nullptr;
};

TEST_F(ThreadedProgressTest, WorkerRunsBehindTheDialogAndTheBarFollows) {
    r.worker = [](CvxProgressive* base) {
        auto* t = static_cast<ThreadedRecord*>(base);
        t->ranOn = std::this_thread::get_id();
        t->sawDialog = t->dialog;
        t->percentValue.store(42.4);
        t->ready.store(1);
        // Ends only after the dialog's tick has read the percentage.
        if (WaitFor(t->go)) EndProgressive(t, 1);
    };
    windows.afterInit = [this](HWND d) {
        dialog = d;
        EXPECT_TRUE(WaitFor(r.ready));
    };
    windows.script = {corvex::test::ScriptedMessage{275, 0, 0}};
    windows.afterScript = [this](HWND) { r.go.store(1); };
    EXPECT_EQ(ShowProgressive(&r), 1);
    EXPECT_NE(r.ranOn, std::this_thread::get_id());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(r.sawDialog, dialog);
    EXPECT_STREQ(dialog->text, "Working");
    EXPECT_EQ(windows.controls[GetDlgItem(dialog, kProgressBar)].position, 42);
}

TEST_F(ThreadedProgressTest, WorkerFinishingBeforeTheFirstTickEndsTheDialog) {
    for (int report : {1, 0}) {
        SCOPED_TRACE(report);
        r.report = report;
        r.worker = [](CvxProgressive* base) {
            EndProgressive(base, static_cast<ThreadedRecord*>(base)->report);
        };
        EXPECT_EQ(ShowProgressive(&r), report);
    }
}

TEST_F(ThreadedProgressTest, CancelTwiceRaisesTheFlagOnceAndWaitsForTheWorker) {
    r.worker = [](CvxProgressive* base) {
        auto* t = static_cast<ThreadedRecord*>(base);
        // Takes the flag down once seen, so a second raise would show.
        if (WaitFor(t->cancelValue)) {
            t->cancelValue.store(0);
            t->cancelsSeen++;
        }
        if (WaitFor(t->go) && t->cancelValue.load()) t->cancelsSeen++;
        EndProgressive(t, 0);
    };
    int endedBeforeReport = -1;
    windows.script = {corvex::test::ScriptedMessage{WM_COMMAND, kProgressCancel, 0}};
    windows.afterScript = [&](HWND d) {
        // The second press comes after the worker took the flag down.
        EXPECT_TRUE(WaitFor(r.cancelsSeen));
        GenericProgressDlgProc(d, WM_COMMAND, kProgressCancel, 0);
        endedBeforeReport = d->dialog && d->dialog->ended ? 1 : 0;
        r.go.store(1);
    };
    EXPECT_EQ(ShowProgressive(&r), 0);
    EXPECT_EQ(endedBeforeReport, 0);
    EXPECT_EQ(r.cancelsSeen.load(), 1);
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, kProgressCancel)));
}

// Without a window thread to answer, a message from another thread is
// dropped with 0 at once rather than waiting for ever.
TEST(InterThreadMessages, WithoutAChannelTheAnswerIsZero) {
    HWND w = NewMacWindowStruct();
    ASSERT_NE(w, nullptr);
    w->proc = [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 5; };
    EXPECT_EQ(SendMessage(w, 4000, 0, 0), 5);
    LRESULT answer = -1;
    std::thread other([&] { answer = SendMessage(w, 4000, 0, 0); });
    other.join();
    EXPECT_EQ(answer, 0);
    DeleteMacWindowStruct(w);
}

}  // namespace
