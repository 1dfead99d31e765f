// The worker, the progress dialog, errors and message boxes, the logger and settings.

#include <gtest/gtest.h>

#include <QFile>
#include <atomic>
#include <limits>
#include <stdexcept>
#include <thread>

#include "applib/flnt_progress_dialog.h"
#include "applib/flnt_services.h"
#include "applib/flnt_threaded_worker.h"
#include "applib/nubo_logger.h"
#include "applib/product_settings.h"
#include "applib/tests/qt_gtest.h"
#include "testsupport/testsupport.h"

namespace {

// Sets the statuses it is given, waiting for a go-ahead between them, then
// returns or throws what it is told.
class StepWorker : public FLNT_ThreadedWorker {
public:
    using FLNT_ThreadedWorker::FLNT_ThreadedWorker;
    // Written by the test thread and polled by the work, hence atomic. At 0 the work waits before
    // its first status.
    std::atomic<int> step{0};
    std::atomic<bool> sawAbort{false};
    std::function<bool()> finish = [] { return true; };
    void* argument = nullptr;

protected:
    // Holds each status back until step has reached it, which lets a test choose how far the run
    // gets. An abort only ends the loop: finish still runs and gives the result.
    bool bWork(void* arg) override {
        argument = arg;
        for (int s : {10, 50, 99}) {
            while (step.load() < s && !bAbortRequested()) std::this_thread::yield();
            // The wait ends either by step or by an abort, so the cause is looked up again before
            // the status is set.
            if (bAbortRequested()) {
                sawAbort = true;
                break;
            }
            vSetStatus(s);
        }
        return finish();
    }
};

// Polls until the status passes 99, which happens once the work has returned. The limit of 100000
// polls turns a run that never ends into a failed check on the returned status, not an endless
// loop. An exception from the work leaves through here.
int workerPollUntilDone(FLNT_ThreadedWorker& w) {
    int s = 0;
    for (int i = 0; i < 100000 && s <= 99; ++i) s = w.uiGetStatus(true);
    return s;
}

}  // namespace

TEST(ThreadedWorker, ReportsStatusUntilTheWorkReturns) {
    KQ::Callbacks callbacks(2);
    StepWorker w(callbacks);
    int token = 0;
    ASSERT_TRUE(w.bStart(&token));
    EXPECT_FALSE(w.bStart(&token));  // one run at a time
    // The work is still waiting for step 10, so the run cannot be over yet.
    EXPECT_LE(w.uiGetStatus(true), 99);
    // Lets the work set 10 and then hold at its wait for 50, so the status stays at 10 for the
    // check after the loop.
    w.step = 10;
    while (w.uiGetStatus(true) < 10) {
    }
    EXPECT_EQ(w.uiGetStatus(false), 10);
    // Meets the waits for both 50 and 99, so the work runs to its end. It sets 99 at most; 100
    // comes from the worker once the run is over.
    w.step = 99;
    EXPECT_EQ(workerPollUntilDone(w), 100);
    EXPECT_TRUE(w.result());
    EXPECT_EQ(w.argument, &token);
    EXPECT_EQ(w.uiGetStatus(true), 100);
}

TEST(ThreadedWorker, RethrowsTheWorkExceptionOnThePollingThreadOnce) {
    KQ::Callbacks callbacks;
    StepWorker w(callbacks);
    // The return type is spelled out because a body that only throws would deduce void, which
    // std::function<bool()> does not accept.
    w.finish = []() -> bool {
        Foliant::throwException<FLNT_OperationCancelledByUser>("Worker", 7, "Cancelled", "");
    };
    // Set before the start, so no wait holds the work up and the throw comes after status 99.
    w.step = 99;
    ASSERT_TRUE(w.bStart(nullptr));
    try {
        workerPollUntilDone(w);
        FAIL() << "no exception";
    } catch (const FLNT_OperationCancelledByUser& e) {
        EXPECT_EQ(e.message(), "Cancelled");  // the title stands in for an empty message
        EXPECT_EQ(e.line(), 7);
        EXPECT_STREQ(e.kind(), "Operation cancelled by user");
    }
    EXPECT_EQ(w.uiGetStatus(true), 100);
    // The worker can run again after a failed run.
    w.finish = [] { return false; };
    // step is still 99 from the first run, so this one goes straight through to finish.
    ASSERT_TRUE(w.bStart(nullptr));
    EXPECT_EQ(workerPollUntilDone(w), 100);
    EXPECT_FALSE(w.result());
}

TEST(ThreadedWorker, AbortReachesTheWork) {
    KQ::Callbacks callbacks;
    StepWorker w(callbacks);
    ASSERT_TRUE(w.bStart(nullptr));
    w.vAbort();
    EXPECT_EQ(workerPollUntilDone(w), 100);
    EXPECT_TRUE(w.sawAbort);
    w.failureMessage() = "Could not run solve.";
    EXPECT_EQ(static_cast<const StepWorker&>(w).failureMessage(), "Could not run solve.");
}

TEST(ProgressDialog, TakesCallsFromManyThreads) {
    FLNT_ProgressDialog dialog;
    constexpr int kThreads = 8, kCalls = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&dialog, t] {
            for (int i = 0; i < kCalls; ++i) {
                // Runs from 0 to 499/500 = 0.998, hence the range below 1 checked at the end.
                dialog.setFraction(i / double(kCalls));
                dialog.setMessage(QString::number(t));
                dialog.vSetStatus(i % 101);
                // One thread cancels once, at its call 250, and the request has to stand until the
                // check after the joins.
                if (t == 3 && i == kCalls / 2) dialog.setCancelStatus(true, true, true);
                (void)dialog.bCancelRequested();
            }
        });
    }
    for (auto& th : threads) th.join();
    // 8 threads of 500 calls make 4000 entries in each list. Repeated values count too, so a
    // smaller size means a lost call.
    EXPECT_EQ(dialog.fractions().size(), std::size_t(kThreads * kCalls));
    EXPECT_EQ(dialog.messages().size(), kThreads * kCalls);
    EXPECT_EQ(dialog.statuses().size(), std::size_t(kThreads * kCalls));
    EXPECT_TRUE(dialog.bCancelRequested());
    for (double f : dialog.fractions()) ASSERT_TRUE(f >= 0.0 && f < 1.0);
}

TEST(ProgressDialog, KeepsShownStateFractionAndCancel) {
    FLNT_ProgressDialog dialog;
    EXPECT_FALSE(dialog.isShown());
    dialog.vShow();
    EXPECT_TRUE(dialog.isShown());
    KQ::ProgressRange& range = dialog;
    range.setMessage("Pre-processing layers");
    range.setFraction(0.5);
    range.setFraction(1.5);  // clamped
    // A progress of 0/0 is no fraction: the dialog keeps the one it had.
    range.setFraction(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(dialog.fraction(), 1.0);
    // Two entries for three calls: 1.5 is recorded as 1.0 and the NaN leaves no entry.
    EXPECT_EQ(dialog.fractions(), std::vector<double>({0.5, 1.0}));
    EXPECT_EQ(dialog.message(), "Pre-processing layers");
    EXPECT_FALSE(dialog.bCancelRequested());
    dialog.setCancelStatus(true, true, true);
    EXPECT_TRUE(dialog.bCancelRequested());
    dialog.vHide();
    EXPECT_FALSE(dialog.isShown());
}

TEST(ErrorServices, ReportsAndWarningsAreRecordedNotShown) {
    KQ::Callbacks callbacks;
    // The logger is shared by the whole process, so the checks below count from the entries
    // already there.
    const std::size_t logged = Nubo::Logger::logger().size();
    FLNT_ErrorHandler handler(callbacks);
    handler.ReportException(FLNT_OperationFailed("VantorToCorvex", 748, "Invalid Clip ID.", "gone"), true, 3);
    handler.ReportException(std::runtime_error("plain"), true, 5);
    // The const reference keeps the temporary alive and hides its type: the handler is given a
    // std::exception, yet the report must carry the source "src" as its caption.
    const std::exception& asStd = FLNT_Exception("src", 1, "t", "as std");
    handler.ReportException(asStd, true, 3);
    handler.ReportUnknownException(true, "SolveManager", 185, 4);
    FLNT_MessageBox(callbacks).warning("Failed to get a frame.\n\nSee log file for details.", "Camera Solve",
                                       1);
    const auto shown = callbacks.shown();
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[0].text, "gone");
    EXPECT_EQ(shown[0].caption, "VantorToCorvex");
    EXPECT_EQ(shown[0].line, 748);
    EXPECT_EQ(shown[0].style, 3);
    EXPECT_EQ(shown[1].text, "plain");
    EXPECT_EQ(shown[2].caption, "src");  // found as the application's type
    EXPECT_EQ(shown[3].kind, "unknown exception");
    EXPECT_EQ(shown[3].caption, "SolveManager");
    EXPECT_EQ(shown[3].line, 185);
    EXPECT_EQ(shown[4].kind, "warning");
    EXPECT_EQ(shown[4].caption, "Camera Solve");
    EXPECT_EQ(shown[4].style, 1);
    // Every report and the box are logged, the box under its own heading.
    const auto lines = Nubo::Logger::logger().entries();
    // Four reports and one box. Entry logged + 3 is thus the fourth report, the unknown exception,
    // with its level 4.
    ASSERT_EQ(lines.size(), logged + 5);
    EXPECT_EQ(lines.back().text, "Warning box: Camera Solve");
    EXPECT_EQ(lines.back().detail, "Failed to get a frame.\n\nSee log file for details.");
    EXPECT_EQ(lines[logged + 3].level, 4);
    EXPECT_STREQ(FLNT_OperationFailed("a", 1, "t", "m").kind(), "Operation failed");
}

TEST(NuboLogger, KeepsLinesInOrderAndAppendsToItsFile) {
    corvex::test::TempDir dir;
    Nubo::Logger& log = Nubo::Logger::logger();
    log.setFile(QString::fromStdString(dir.file("log.txt")));
    const std::size_t n = log.size();
    log.log(2, "Camera Solve: No valid tracking data for layer 3 (L)", "");
    log.logException("Camera Solve: x\nContext: y\n", 4);
    log.setFile("");
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), n + 2);
    EXPECT_EQ(entries[n].level, 2);
    EXPECT_EQ(entries[n + 1].level, 4);
    EXPECT_EQ(entries[n + 1].text, "Camera Solve: x\nContext: y\n");
    const std::string file = corvex::test::ReadFile(dir.file("log.txt"));
    // Position 0 means the file begins with the level, a space and the text, with nothing before
    // it.
    EXPECT_EQ(file.find("2 Camera Solve: No valid tracking data for layer 3 (L)\n"), 0u);
}

TEST(ProductSettings, ValuesLiveInMemoryAndInTheirFile) {
    corvex::test::TempDir dir;
    const QString file = QString::fromStdString(dir.file("settings.ini"));
    Product::Settings::setFile(file);
    const QString key = "/CameraSolve/EnableCorvexThreadedImageRead";
    EXPECT_FALSE(Product::Settings::value(key, false, true).toBool());
    Product::Settings::setValue(key, true);
    Product::Settings::setValue("/CameraSolve/DisableCorvexThreadedImageRead", true);
    // The default is false, so true can only come from the stored value.
    EXPECT_TRUE(Product::Settings::value(key, false, true).toBool());
    Product::Settings::remove("/CameraSolve/DisableCorvexThreadedImageRead", false);
    EXPECT_FALSE(Product::Settings::contains("/CameraSolve/DisableCorvexThreadedImageRead"));
    // A fresh load of the file sees what was saved.
    Product::Settings::setFile("");
    // Empties the memory, so that the value found after the next setFile has to come from the
    // file.
    Product::Settings::clear();
    EXPECT_FALSE(Product::Settings::contains(key));
    Product::Settings::setFile(file);
    EXPECT_TRUE(Product::Settings::value(key, false).toBool());
    // The removed key must not return from the file either, so the removal has to have been saved
    // too.
    EXPECT_FALSE(Product::Settings::contains("/CameraSolve/DisableCorvexThreadedImageRead"));
    Product::Settings::setFile("");
    Product::Settings::clear();

    Product::Settings::setUserFilesFolder(QString::fromStdString(dir.path()));
    EXPECT_EQ(Product::Settings::userFilesFolder(Product::registryName), QString::fromStdString(dir.path()));
    Product::Settings::setUserFilesFolder("");
    EXPECT_TRUE(Product::Settings::userFilesFolder().endsWith("/.Vantor"));
}
