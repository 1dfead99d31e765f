// The progress dialog in the library: the worker runs once, on the calling
// thread, under a stand-in dialog that delivers its end report as the
// result; the percentage of a one-frame run does not divide by zero.

#include <gtest/gtest.h>

#include <thread>

#include "engine/platform/progress_dialog.h"
#include "engine/platform/window.h"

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
    if (r->percent) *r->percent = 100;
    if (r->report >= 0) EndProgressive(r, r->report);
}

TEST(ProgressDialog, WorkerRunsOnceOnTheCallingThreadAndItsResultIsReturned) {
    for (int report : {1, 0}) {
        SCOPED_TRACE(report);
        volatile double percent = 0;
        volatile int cancel = 0;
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
        EXPECT_EQ(percent, 100);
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
    volatile int cancel = 0;
    CancelRecord r;
    r.cancel = &cancel;
    r.worker = [](CvxProgressive* base) {
        SendMessage(base->dialog, WM_COMMAND, kProgressCancel, 0);
        static_cast<CancelRecord*>(base)->sawCancel = *base->cancel;
        EndProgressive(base, *base->cancel ? 0 : 1);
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

}  // namespace
