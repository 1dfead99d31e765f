// The tracker clean-up panel driven through its dialog procedure on a solved
// synthetic orbit (noise, outliers and short tracks give every finding): the
// scope, category, mode and show controls, the threshold conversion between
// hpix and percentage, Select and Apply with their undo steps, the live
// preview and its cancel, the spinners, the close paths and the launch
// states, which in the library end at once without leaving a Cleanup behind.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/autotrack/screen_checker.h"
#include "engine/platform/window.h"
#include "engine/prefs/color_prefs.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/cleanup.h"
#include "engine/trackers/cleanup_panel.h"
#include "engine/trackers/tracker_record.h"
#include "engine/ui/view_layout.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace corvex::test {
namespace {

std::string CpLastUndo(CvxI& app) {
    RString text;
    if (!app.UndoType(text, 0)) return "";
    return static_cast<const char*>(text);
}

std::string CpDump(CvxI& app) { return std::string(static_cast<const char*>(app.DumpText())); }

std::vector<TkInt> CpSelection(CvxI& app) {
    std::vector<TkInt> out;
    for (int i = 0; i < app.NSelected(); i++) out.push_back(app.Selected(i));
    return out;
}

std::vector<TkInt> CpList(const Tab<TkInt>& list) {
    std::vector<TkInt> out;
    for (int i = 0; i < list.Count(); i++) out.push_back(list[i]);
    return out;
}

bool CpMultipleOf005(double v) { return std::fabs(v * 20 - std::round(v * 20)) < 1e-9; }

// The solved orbit, built and solved once and opened afresh by each test.
class CleanupPanelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ResetPrefs(0);
        folder = new TempDir;
        solvedPath = new std::string(folder->file("solved.cvx"));
        unsolvedPath = new std::string(folder->file("unsolved.cvx"));
        auto app = std::make_unique<CvxI>(1);
        app->NewScene();
        shotkit::ShotKitOptions o = shotkit::OrbitShot(40, 36, 0.4, 5);
        o.outlierFraction = 0.1;
        o.outlierPixels = 12;
        // Outliers that keep one offset: tracks that jump about the solve
        // itself sets aside, leaving the clean-up nothing to find.
        o.outlierSteady = true;
        o.shortFraction = 0.1;
        o.shortMin = 3;
        o.shortMax = 5;
        shotkit::ShotTruth truth;
        std::string err;
        ASSERT_EQ(shotkit::BuildSyntheticShot(*app, o, truth, &err), 1) << err;
        // Every other tracker automatic (from a blip), the rest golden.
        for (size_t i = 0; i < truth.trackers.size(); i += 2)
            app->SetTrackerBlipAndFrame(truth.trackers[i].tracker, 3, 0);
        app->Begin();
        app->Accept("set-up");
        ASSERT_EQ(app->Save(unsolvedPath->c_str()), 1);
        app->solveCancel = 0;
        app->solvePhase = -1;
        app->phaseRerun = 2;
        ASSERT_EQ(app->SolveScene(), 1);
        ASSERT_EQ(app->Save(solvedPath->c_str()), 1);
    }
    static void TearDownTestSuite() {
        delete solvedPath;
        delete unsolvedPath;
        delete folder;
        FreeLayouts();
    }

    void SetUp() override {
        ResetPrefs(0);
        Reopen(*solvedPath);
        cleanupPanelState = kCleanupNoPanel;
        cleanupPanelKept = nullptr;
        cleanupPanelView = CleanupPanelView();
    }
    void TearDown() override {
        if (panel) DeleteMacWindowStruct(panel);
        panel = nullptr;
        if (app && app->transState) app->Cancel();
        // The engine going away frees a panel Cleanup left open.
        app.reset();
        EXPECT_EQ(cleanupPanelKept, nullptr);
        cleanupPanelState = kCleanupNoPanel;
        FreeLayouts();
    }
    // A fresh start for each case of a table.
    void Restart() {
        TearDown();
        SetUp();
    }
    void Reopen(const std::string& path) {
        app = std::make_unique<CvxI>(1);
        ASSERT_EQ(app->PerformOpen(path.c_str(), 0), 1);
        app->activeObj = 0;
        trackers = app->NTracker(0);
    }

    // The panel as the modal run (state 1) or the floating one (state 2)
    // opens it: a window record stands in for the dialog.
    Cleanup* Open(int state = kCleanupModal, void (*prepare)(Cleanup&) = nullptr) {
        auto* c = new Cleanup(app.get());
        c->params.LoadFromScene(app.get());
        if (prepare) prepare(*c);
        cleanupPanelKept = c;
        cleanupPanelState = state;
        panel = NewMacWindowStruct();
        panel->proc = CleanupDlgProc;
        SendMessage(panel, kCleanupMsgInit, 0, reinterpret_cast<LPARAM>(c));
        return c;
    }
    void Command(int id, int code = 0) { SendMessage(panel, WM_COMMAND, MAKEWPARAM(id, code), 0); }
    // A check box as the user switches it: the control changes, then notifies.
    void Click(int id) {
        int& on = cleanupPanelView.Checked(id);
        on = on ? 0 : 1;
        Command(id);
    }
    void Spin(int id, unsigned long events, double v) {
        SendMessage(panel, kCleanupMsgSpinner, WPARAM(unsigned(id) | events), reinterpret_cast<LPARAM>(&v));
    }
    // The modal run's window goes once the panel has ended.
    void Destroyed() { SendMessage(panel, WM_DESTROY, 0, 0); }
    const RString& Label(int id) { return cleanupPanelView.Text(id); }
    // An examination of the current camera with the given settings, away
    // from the panel.
    CleanupResults Reference(const CleanupParams& p) {
        Cleanup ref(app.get());
        ref.params = p;
        ref.Examine(0);
        return ref.results;
    }

    static TempDir* folder;
    static std::string* solvedPath;
    static std::string* unsolvedPath;
    std::unique_ptr<CvxI> app;
    HWND panel = nullptr;
    int trackers = 0;
};
TempDir* CleanupPanelTest::folder = nullptr;
std::string* CleanupPanelTest::solvedPath = nullptr;
std::string* CleanupPanelTest::unsolvedPath = nullptr;

// Opening on a solved camera examines at once inside the preview
// transaction; the labels read the scope sizes and the findings.
TEST_F(CleanupPanelTest, OpeningExaminesAndLabelsTheFindings) {
    for (int i = 0; i < 3; i++) app->SetSelected(app->Tracker(0, i), 1);
    app->Begin();
    app->Accept("select");
    const int undos = app->UndoCount();
    Cleanup* c = Open();
    EXPECT_EQ(std::string(cleanupPanelView.title), "Tracker Cleanup");
    EXPECT_EQ(app->transState, 1);
    EXPECT_EQ(app->UndoCount(), undos);
    char want[96];
    std::snprintf(want, sizeof want, "All trackers (%d)", trackers);
    EXPECT_STREQ(Label(kCleanupScopeAll), want);
    std::snprintf(want, sizeof want, "Auto only (%d)", (trackers + 1) / 2);
    EXPECT_STREQ(Label(kCleanupScopeAuto), want);
    EXPECT_STREQ(Label(kCleanupScopeSelected), "Selected (3)");

    // Factory settings: percentage mode, auto-only scope.
    const CleanupResults& r = c->results;
    ASSERT_GT(r.validFrames, 0);
    EXPECT_GT(r.badFrameCount, 0);
    EXPECT_GT(r.highErrorCount, 0);
    EXPECT_GT(r.shortCount, 0);
    std::snprintf(want, sizeof want, "Bad Frames (%d, @%.2fhpix)", r.badFrameCount, r.usedThreshold);
    EXPECT_STREQ(Label(kCleanupBadFramesBox), want);
    std::snprintf(want, sizeof want, "Far-ish Trackers (%d)", r.farishCount);
    EXPECT_STREQ(Label(kCleanupFarishBox), want);
    std::snprintf(want, sizeof want, "Short-Lived Trackers (%d)", r.shortCount);
    EXPECT_STREQ(Label(kCleanupShortBox), want);
    std::snprintf(want, sizeof want, "High-error Trackers (%d)", r.highErrorCount);
    EXPECT_STREQ(Label(kCleanupHighErrorBox), want);
    std::snprintf(want, sizeof want, "Unsolved(%d)/Behind(%d)", r.unsolvedCount, r.behindCount);
    EXPECT_STREQ(Label(kCleanupUnsolvedBox), want);

    // The controls show the settings; the shot has no blips to clear.
    EXPECT_EQ(cleanupPanelView.Checked(kCleanupScopeAuto), 1);
    EXPECT_EQ(cleanupPanelView.Checked(kCleanupPercentMode), 1);
    EXPECT_EQ(cleanupPanelView.Checked(kCleanupBadFramesBox), 0);
    EXPECT_EQ(cleanupPanelView.Checked(kCleanupShortBox), 1);
    EXPECT_EQ(cleanupPanelView.Checked(kCleanupFarDelete), 1);
    EXPECT_EQ(cleanupPanelView.Checked(kCleanupBadClear), 1);
    EXPECT_DOUBLE_EQ(cleanupPanelView.Value(kCleanupThresholdSpin), 2.0);
    EXPECT_DOUBLE_EQ(cleanupPanelView.Value(kCleanupBadFractionSpin), 30.0);
    EXPECT_DOUBLE_EQ(cleanupPanelView.Value(kCleanupMinFramesSpin), 6.0);
    EXPECT_EQ(cleanupPanelView.Enabled(kCleanupClearBlipsBox), 0);
    EXPECT_EQ(cleanupPanelView.Enabled(kCleanupApply), 1);

    // The panel's colours are the panel preferences.
    EXPECT_EQ(SendMessage(panel, 0x0136, 0, 0), reinterpret_cast<LRESULT>(PrefBrush(88)));

    // Closing cancels the preview and ends the panel with 7.
    SendMessage(panel, WM_CLOSE, 0, 0);
    EXPECT_EQ(cleanupPanelView.endResult, 7);
    EXPECT_EQ(app->transState, 0);
    Destroyed();
    EXPECT_EQ(cleanupPanelState, kCleanupNoPanel);
    EXPECT_EQ(cleanupPanelKept, nullptr);
    EXPECT_EQ(app->UndoCount(), undos);
}

// In hpix mode the bad-frame label gives the share of the examined frames.
TEST_F(CleanupPanelTest, TheBadFrameLabelInHpixModeIsAPercentage) {
    Cleanup* c = Open(kCleanupModal, [](Cleanup& k) {
        k.params.fixes &= ~kFixPercentage;
        k.params.threshold = 1.0;
    });
    const CleanupResults& r = c->results;
    ASSERT_GT(r.validFrames, 0);
    char want[96];
    std::snprintf(want, sizeof want, "Bad Frames (%d, %.1f%%)", r.badFrameCount,
                  100.0 * r.badFrameCount / r.validFrames);
    EXPECT_STREQ(Label(kCleanupBadFramesBox), want);
    EXPECT_DOUBLE_EQ(r.usedThreshold, 1.0);
}

// Each scope radio leaves exactly its bits and examines that scope at once.
TEST_F(CleanupPanelTest, ScopeRadiosSetTheScopeBitsAndReexamine) {
    for (int i = 0; i < 5; i++) app->SetSelected(app->Tracker(0, i), 1);
    app->Begin();
    app->Accept("select");
    Cleanup* c = Open();
    struct Case {
        int id;
        int32_t bits;
    } cases[] = {
        {kCleanupScopeSelected, kFixSelectedOnly},
        {kCleanupScopeAll, 0},
        {kCleanupScopeAuto, kFixAutoOnly},
        {kCleanupScopeSelected, kFixSelectedOnly},
    };
    int lastValid = -1;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.id);
        const int32_t others = c->params.fixes & ~(kFixSelectedOnly | kFixAutoOnly);
        Command(k.id);
        EXPECT_EQ(c->params.fixes & (kFixSelectedOnly | kFixAutoOnly), k.bits);
        EXPECT_EQ(c->params.fixes & ~(kFixSelectedOnly | kFixAutoOnly), others);
        EXPECT_EQ(cleanupPanelView.Checked(k.id), 1);
        const CleanupResults want = Reference(c->params);
        EXPECT_EQ(c->results.validFrames, want.validFrames);
        EXPECT_EQ(c->results.badFrameCount, want.badFrameCount);
        EXPECT_EQ(CpList(c->results.shortLived), CpList(want.shortLived));
        EXPECT_NE(c->results.validFrames, lastValid);
        lastValid = c->results.validFrames;
        EXPECT_EQ(app->transState, 1);
    }
}

// The category boxes only change the settings: the findings and labels stay
// those of the last examination until something updates.
TEST_F(CleanupPanelTest, CategoryBoxesChangeTheSettingsWithoutReexamining) {
    Cleanup* c = Open();
    const struct {
        int id;
        int32_t bit;
    } boxes[] = {
        {kCleanupBadFramesBox, kFixBadFrames},  {kCleanupFarishBox, kFixFarish},
        {kCleanupShortBox, kFixShort},          {kCleanupHighErrorBox, kFixHighError},
        {kCleanupUnsolvedBox, kFixUnsolvedBehind}, {kCleanupClearBlipsBox, kFixClearBlips},
    };
    // A setting that a re-examination would show at once.
    c->params.minFrames = 1000;
    const std::string shortLabel(Label(kCleanupShortBox));
    const int shortCount = c->results.shortCount;
    for (const auto& b : boxes) {
        SCOPED_TRACE(b.id);
        const int32_t before = c->params.fixes;
        Click(b.id);
        EXPECT_EQ(c->params.fixes ^ before, b.bit);
        EXPECT_EQ((c->params.fixes & b.bit) != 0, cleanupPanelView.Checked(b.id) != 0);
        Click(b.id);
        EXPECT_EQ(c->params.fixes, before);
        EXPECT_EQ(c->results.shortCount, shortCount);
        EXPECT_EQ(std::string(Label(kCleanupShortBox)), shortLabel);
    }
    // The mode radios likewise.
    Command(kCleanupFarMakeFar);
    EXPECT_NE(c->params.fixes & kFixFarishMakeFar, 0);
    Command(kCleanupFarDelete);
    EXPECT_EQ(c->params.fixes & kFixFarishMakeFar, 0);
    Command(kCleanupBadDisable);
    EXPECT_NE(c->params.fixes & kFixByDisabling, 0);
    Command(kCleanupBadClear);
    EXPECT_EQ(c->params.fixes & kFixByDisabling, 0);
    EXPECT_EQ(std::string(Label(kCleanupShortBox)), shortLabel);
    // The next update brings the labels along.
    Command(kCleanupScopeAuto);
    char want[64];
    std::snprintf(want, sizeof want, "Short-Lived Trackers (%d)", c->results.shortCount);
    EXPECT_STREQ(Label(kCleanupShortBox), want);
    EXPECT_GT(c->results.shortCount, shortCount);
}

// hpix -> percentage -> hpix on an unchanged scene: the percentage is that
// of the bad frames the hpix threshold gave, rounded to 0.05, and the hpix
// threshold derived from it is a multiple of 0.05 near the first one. With
// the bad-frame preview shown the conversion reads the same scene.
TEST_F(CleanupPanelTest, ThresholdModeRoundTripRoundsToTwentieths) {
    for (const int preview : {0, 1}) {
        SCOPED_TRACE(preview);
        Restart();
        // The findings on the scene as solved, for both modes.
        CleanupParams hpix;
        hpix.LoadFromScene(app.get());
        hpix.fixes &= ~kFixPercentage;
        hpix.threshold = 0.93;
        const CleanupResults first = Reference(hpix);
        ASSERT_GT(first.badFrameCount, 0);
        const double percent = std::round(20.0 * 100.0 * first.badFrameCount / first.validFrames) * 0.05;
        CleanupParams inPercent = hpix;
        inPercent.fixes |= kFixPercentage;
        inPercent.threshold = percent;
        const CleanupResults second = Reference(inPercent);

        Cleanup* c = Open(kCleanupModal, [](Cleanup& k) {
            k.params.fixes &= ~kFixPercentage;
            k.params.threshold = 0.93;
        });
        if (preview) {
            Click(kCleanupPreviewBox);
            ASSERT_EQ(c->params.showing & kShowPreview, kShowPreview);
        }

        Command(kCleanupPercentMode);
        EXPECT_DOUBLE_EQ(c->params.threshold, percent);
        EXPECT_TRUE(CpMultipleOf005(c->params.threshold));
        EXPECT_DOUBLE_EQ(cleanupPanelView.Value(kCleanupThresholdSpin), percent);
        EXPECT_NE(c->params.fixes & kFixPercentage, 0);

        Command(kCleanupHpixMode);
        EXPECT_DOUBLE_EQ(c->params.threshold, std::round(20.0 * second.usedThreshold) * 0.05);
        EXPECT_TRUE(CpMultipleOf005(c->params.threshold));
        EXPECT_NEAR(c->params.threshold, 0.93, 0.1);
        EXPECT_EQ(c->params.fixes & kFixPercentage, 0);
        // Choosing the mode already in force converts nothing.
        const double kept = c->params.threshold;
        Command(kCleanupHpixMode);
        EXPECT_DOUBLE_EQ(c->params.threshold, kept);
    }
}

// Select without a show toggle stores only the settings; with one it also
// selects that list. Either way one undo step, and the panel ends with 7.
TEST_F(CleanupPanelTest, SelectStoresTheSettingsAndSelectsTheShownLists) {
    for (const int show : {0, int(kShowHighError)}) {
        SCOPED_TRACE(show);
        Restart();
        const std::string before = CpDump(*app);
        const std::vector<TkInt> selection = CpSelection(*app);
        Cleanup* c = Open(kCleanupModal, [](Cleanup& k) { k.params.threshold = 3.5; });
        if (show) Click(kCleanupShowHighError);
        const std::vector<TkInt> highError = CpList(c->results.highError);
        ASSERT_FALSE(highError.empty());
        const int undos = app->UndoCount();
        Command(kCleanupSelect);
        EXPECT_EQ(cleanupPanelView.endResult, 7);
        EXPECT_EQ(app->transState, 0);
        EXPECT_EQ(app->UndoCount(), undos + 1);
        EXPECT_EQ(CpLastUndo(*app), show ? "Cleanup--select trackers" : "Cleanup--save scene settings");
        EXPECT_EQ(CpSelection(*app), show ? highError : selection);
        CleanupParams stored;
        stored.LoadFromScene(app.get());
        EXPECT_DOUBLE_EQ(stored.threshold, 3.5);
        EXPECT_EQ(stored.showing, c->params.showing);
        EXPECT_EQ(app->GetI(0, 93), 1);
        EXPECT_EQ(app->NTracker(0), trackers);
        Destroyed();
        EXPECT_EQ(cleanupPanelKept, nullptr);
        app->UndoScene(0);
        EXPECT_EQ(CpDump(*app), before);
    }
}

// Apply needs a solved object: on an unsolved one it only says so.
TEST_F(CleanupPanelTest, ApplyOnAnUnsolvedObjectOnlyShowsTheMessage) {
    Reopen(*unsolvedPath);
    Cleanup* c = Open();
    EXPECT_EQ(std::string(cleanupPanelView.title), "Tracker Cleanup (UNSOLVED, parameter setting only)");
    EXPECT_EQ(c->results.unsolvedCount, (trackers + 1) / 2);
    char want[64];
    std::snprintf(want, sizeof want, "Unsolved(%d)/Behind(0)", (trackers + 1) / 2);
    EXPECT_STREQ(Label(kCleanupUnsolvedBox), want);
    EXPECT_STREQ(Label(kCleanupBadFramesBox), "Bad Frames (0, @0.00hpix)");
    Command(kCleanupHpixMode);
    EXPECT_STREQ(Label(kCleanupBadFramesBox), "Bad Frames (0, 0.0%)");

    const int undos = app->UndoCount();
    const int pending = app->PendingCount();
    Command(kCleanupApply);
    EXPECT_STREQ(cleanupPanelView.message,
                 "Current camera/object must already be solved to do any real tracker cleanup.");
    EXPECT_STREQ(cleanupPanelView.caption, "Corvex: Tracker Cleanup");
    EXPECT_EQ(cleanupPanelView.endResult, -1);
    EXPECT_EQ(app->UndoCount(), undos);
    EXPECT_EQ(app->PendingCount(), pending);
    EXPECT_EQ(app->transState, 1);
    EXPECT_EQ(app->NTracker(0), trackers);
    EXPECT_EQ(cleanupPanelState, kCleanupModal);
}

// Apply examines afresh, fixes and stores the settings in one step that a
// single undo takes back.
TEST_F(CleanupPanelTest, ApplyFixesInOneUndoStep) {
    const std::string before = CpDump(*app);
    Cleanup* c = Open(kCleanupModal, [](Cleanup& k) { k.params.fixes |= kFixBadFrames; });
    Cleanup ref(app.get());
    ref.params = c->params;
    ref.Examine(0);
    const int deleted = ref.TrackersToDelete().Count();
    ASSERT_GT(deleted, 0);
    const int undos = app->UndoCount();
    Command(kCleanupApply);
    EXPECT_EQ(cleanupPanelView.endResult, 6);
    EXPECT_EQ(app->transState, 0);
    EXPECT_EQ(app->UndoCount(), undos + 1);
    EXPECT_EQ(CpLastUndo(*app), "Apply fixes");
    EXPECT_EQ(app->NTracker(0), trackers - deleted);
    EXPECT_EQ(app->GetI(0, 93), 1);
    EXPECT_EQ(app->GetI(0, 91), c->params.fixes);
    Destroyed();
    EXPECT_EQ(cleanupPanelState, kCleanupNoPanel);
    EXPECT_EQ(cleanupPanelKept, nullptr);
    app->UndoScene(0);
    EXPECT_EQ(app->NTracker(0), trackers);
    EXPECT_EQ(CpDump(*app), before);
}

// The bad-frame preview lives in the panel's transaction: the next update
// takes it back before showing its own, and closing leaves the scene as it
// was.
TEST_F(CleanupPanelTest, EachUpdateCancelsThePreviousPreview) {
    const std::string before = CpDump(*app);
    Cleanup* c = Open(kCleanupModal, [](Cleanup& k) {
        k.params.fixes &= ~kFixPercentage;
        k.params.threshold = 1.0;
    });
    EXPECT_EQ(CpDump(*app), before);
    Click(kCleanupPreviewBox);
    ASSERT_GT(c->results.badFrameCount, 0);
    const CleanupBadFrame bad = c->results.badFrames[0];
    PoinT uv;
    double fom = 0;
    EXPECT_EQ(app->GetTrackerHistory(bad.tracker, bad.frame, uv, fom, 1) & TrackValid, 0);
    const std::string previewed = CpDump(*app);
    EXPECT_NE(previewed, before);
    // Another update shows the same preview, not a preview of the preview.
    Command(kCleanupScopeAuto);
    EXPECT_EQ(CpDump(*app), previewed);
    Click(kCleanupPreviewBox);
    EXPECT_EQ(CpDump(*app), before);
    Click(kCleanupPreviewBox);
    EXPECT_EQ(CpDump(*app), previewed);
    SendMessage(panel, WM_CLOSE, 0, 0);
    EXPECT_EQ(CpDump(*app), before);
    EXPECT_EQ(app->transState, 0);
}

// A show toggle switched on selects its list and flashes it.
TEST_F(CleanupPanelTest, ShowTogglesSelectAndFlashTheirList) {
    Cleanup* c = Open();
    const int flashes = app->flashRequests;
    Click(kCleanupShowShort);
    EXPECT_EQ(c->params.showing, kShowShort);
    const std::vector<TkInt> shortLived = CpList(c->results.shortLived);
    ASSERT_FALSE(shortLived.empty());
    EXPECT_EQ(CpSelection(*app), shortLived);
    EXPECT_EQ(CpList(app->flashTrackers), shortLived);
    EXPECT_EQ(app->flashRequests, flashes + 1);
    Click(kCleanupShowShort);
    EXPECT_EQ(c->params.showing, 0);
    EXPECT_EQ(app->flashRequests, flashes + 1);
}

// A drag stores every value on the way; a cancelled drag puts back the value
// the spinner had when it began.
TEST_F(CleanupPanelTest, SpinnerDragsStoreAndACancelledDragRestores) {
    Cleanup* c = Open();
    struct Case {
        int id;
        double moved;
        double CleanupParams::*dfield;
        int32_t CleanupParams::*ifield;
        double stored;
    } cases[] = {
        {kCleanupThresholdSpin, 3.25, &CleanupParams::threshold, nullptr, 3.25},
        {kCleanupErrorLimitSpin, 0.5, &CleanupParams::errorLimit, nullptr, 0.5},
        {kCleanupFarShiftSpin, 12, &CleanupParams::farShift, nullptr, 12},
        {kCleanupBadFractionSpin, 45, &CleanupParams::badFraction, nullptr, 0.45},
        {kCleanupMinFramesSpin, 8.6, nullptr, &CleanupParams::minFrames, 9},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.id);
        auto field = [&]() -> double { return k.dfield ? c->params.*k.dfield : c->params.*k.ifield; };
        const double shown = cleanupPanelView.Value(k.id);
        const double original = field();
        Spin(k.id, kSpinDragStart, shown);
        Spin(k.id, kSpinChanged, k.moved);
        EXPECT_DOUBLE_EQ(field(), k.stored);
        EXPECT_DOUBLE_EQ(cleanupPanelView.Value(k.id), std::round(k.moved) == k.stored ? k.stored : k.moved);
        Spin(k.id, kSpinAbandon, k.moved);
        EXPECT_DOUBLE_EQ(field(), original);
        EXPECT_DOUBLE_EQ(cleanupPanelView.Value(k.id), shown);
        EXPECT_EQ(app->transState, 1);
    }
    // A changed value is examined at once.
    Spin(kCleanupMinFramesSpin, kSpinChanged, 1000);
    EXPECT_EQ(c->results.shortCount, Reference(c->params).shortCount);
    EXPECT_GT(c->results.shortCount, 0);

    // The frame spinner moves the current frame and shows the frame set.
    Spin(kCleanupFrameSpin, kSpinDragStart | kSpinChanged, 7);
    EXPECT_EQ(app->curFrame, 7);
    Spin(kCleanupFrameSpin, kSpinChanged, 5000);
    EXPECT_EQ(app->curFrame, app->GetShotEnd(0));
    EXPECT_DOUBLE_EQ(cleanupPanelView.Value(kCleanupFrameSpin), app->GetShotEnd(0));
    Spin(kCleanupFrameSpin, kSpinAbandon, 0);
    EXPECT_EQ(app->curFrame, 0);
}

// Reset and the preferences buttons: reset loads the factory values into the
// controls, saved preferences come back on load.
TEST_F(CleanupPanelTest, ResetAndThePreferenceButtons) {
    Cleanup* c = Open(kCleanupModal, [](Cleanup& k) {
        k.params.threshold = 7;
        k.params.minFrames = 11;
    });
    EXPECT_DOUBLE_EQ(cleanupPanelView.Value(kCleanupThresholdSpin), 7);
    Command(kCleanupSavePrefs);
    Command(kCleanupReset);
    EXPECT_DOUBLE_EQ(c->params.threshold, 2.0);
    EXPECT_EQ(c->params.fixes, -326);
    EXPECT_DOUBLE_EQ(cleanupPanelView.Value(kCleanupMinFramesSpin), 6);
    Command(kCleanupLoadPrefs);
    EXPECT_DOUBLE_EQ(c->params.threshold, 7);
    EXPECT_DOUBLE_EQ(cleanupPanelView.Value(kCleanupMinFramesSpin), 11);
    EXPECT_EQ(app->transState, 1);
}

// The unlock toggle takes the modal panel to the floating one and back. The
// library opens neither window, so each trip ends with no panel and no
// Cleanup left.
TEST_F(CleanupPanelTest, TheUnlockToggleSwitchesBetweenModalAndFloating) {
    Cleanup* c = Open();
    Click(kCleanupShowBadFrames);
    const std::vector<TkInt> bad = CpList(c->results.badFrameTrackers);
    ASSERT_FALSE(bad.empty());
    // A notification other than a click is ignored.
    cleanupPanelView.Checked(kCleanupUnlock) = 1;
    Command(kCleanupUnlock, 5);
    EXPECT_EQ(cleanupPanelState, kCleanupModal);
    Command(kCleanupUnlock);
    EXPECT_EQ(cleanupPanelState, kCleanupToFloating);
    EXPECT_EQ(cleanupPanelView.endResult, 0);
    EXPECT_EQ(cleanupPanelView.Enabled(kCleanupUnlock), 0);
    EXPECT_EQ(app->transState, 0);
    EXPECT_EQ(CpLastUndo(*app), "Cleanup--select trackers");
    EXPECT_EQ(CpSelection(*app), bad);
    // The modal window goes; the kept Cleanup reopens floating at once.
    const CleanupParams edited = c->params;
    Destroyed();
    EXPECT_EQ(cleanupPanelView.openedMode, kCleanupFloating);
    EXPECT_EQ(cleanupPanelView.openedParams.showing, edited.showing);
    EXPECT_EQ(cleanupPanelState, kCleanupNoPanel);
    EXPECT_EQ(cleanupPanelKept, nullptr);
    DeleteMacWindowStruct(panel);
    panel = nullptr;

    // The floating panel: everything but the toggle disabled, no transaction.
    Open(kCleanupFloating, [](Cleanup& k) { k.params.threshold = 4.5; });
    EXPECT_EQ(app->transState, 0);
    EXPECT_EQ(cleanupPanelView.Checked(kCleanupUnlock), 1);
    EXPECT_EQ(cleanupPanelView.Enabled(kCleanupUnlock), 1);
    for (int id = kCleanupFirstControl; id < kCleanupControlEnd; id++) {
        if (id != kCleanupUnlock) {
            EXPECT_EQ(cleanupPanelView.Enabled(id), 0) << id;
        }
    }
    Click(kCleanupUnlock);
    EXPECT_EQ(cleanupPanelView.openedMode, kCleanupModal);
    EXPECT_DOUBLE_EQ(cleanupPanelView.openedParams.threshold, 4.5);
    EXPECT_EQ(cleanupPanelState, kCleanupNoPanel);
    EXPECT_EQ(cleanupPanelKept, nullptr);
    EXPECT_EQ(app->transState, 0);
}

// Closing the floating panel (no transaction) destroys it at once.
TEST_F(CleanupPanelTest, ClosingTheFloatingPanelDestroysIt) {
    Open(kCleanupFloating);
    SendMessage(panel, WM_CLOSE, 0, 0);
    EXPECT_EQ(cleanupPanelView.endResult, -1);
    EXPECT_EQ(cleanupPanelState, kCleanupNoPanel);
    EXPECT_EQ(cleanupPanelKept, nullptr);
}

// The launch by panel state. The library's modal and floating runs end at
// once, so a launch that opens one leaves no panel and no Cleanup.
TEST_F(CleanupPanelTest, LaunchActsOnThePanelState) {
    app->Begin();
    CleanupParams scene;
    scene.Reset();
    scene.threshold = 1.75;
    scene.SaveToScene(app.get());
    app->Accept("settings");
    const int undos = app->UndoCount();

    app->LaunchCleanup();
    EXPECT_EQ(cleanupPanelView.openedMode, kCleanupModal);
    EXPECT_DOUBLE_EQ(cleanupPanelView.openedParams.threshold, 1.75);
    EXPECT_EQ(cleanupPanelState, kCleanupNoPanel);
    EXPECT_EQ(cleanupPanelKept, nullptr);
    EXPECT_EQ(app->transState, 0);
    EXPECT_EQ(app->UndoCount(), undos);

    for (const int open : {kCleanupModal, kCleanupFloating}) {
        SCOPED_TRACE(open);
        cleanupPanelView = CleanupPanelView();
        auto* kept = new Cleanup(app.get());
        cleanupPanelKept = kept;
        cleanupPanelState = open;
        app->LaunchCleanup();
        EXPECT_EQ(cleanupPanelView.beeps, 1);
        EXPECT_EQ(cleanupPanelView.openedMode, 0);
        EXPECT_EQ(cleanupPanelState, open);
        EXPECT_EQ(cleanupPanelKept, kept);
        delete kept;
        cleanupPanelKept = nullptr;
    }

    const struct {
        int state, mode;
    } trips[] = {{kCleanupToModal, kCleanupModal}, {kCleanupToFloating, kCleanupFloating}};
    for (const auto& t : trips) {
        SCOPED_TRACE(t.state);
        cleanupPanelView = CleanupPanelView();
        auto* kept = new Cleanup(app.get());
        kept->params.threshold = 42;
        cleanupPanelKept = kept;
        cleanupPanelState = t.state;
        app->LaunchCleanup();
        EXPECT_EQ(cleanupPanelView.beeps, 0);
        EXPECT_EQ(cleanupPanelView.openedMode, t.mode);
        EXPECT_DOUBLE_EQ(cleanupPanelView.openedParams.threshold, 42);
        EXPECT_EQ(cleanupPanelState, kCleanupNoPanel);
        EXPECT_EQ(cleanupPanelKept, nullptr);
    }
    EXPECT_EQ(app->UndoCount(), undos);
}

// An engine deleted while the panel keeps a Cleanup of it takes the Cleanup
// along.
TEST_F(CleanupPanelTest, AnEngineGoingAwayFreesItsPanelCleanup) {
    auto other = std::make_unique<CvxI>(1);
    other->NewScene();
    cleanupPanelKept = new Cleanup(other.get());
    cleanupPanelState = kCleanupToModal;
    other.reset();
    EXPECT_EQ(cleanupPanelKept, nullptr);
    EXPECT_EQ(cleanupPanelState, kCleanupNoPanel);
}

}  // namespace
}  // namespace corvex::test
