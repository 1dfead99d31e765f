// Fine-tuning: key thinning, the spot re-tune, the progress path with its
// cancel, and the Fine-tune Trackers panel's handlers.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/autotrack/screen_checker.h"
#include "engine/platform/window.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/fine_tune.h"
#include "engine/ui/hirez_list.h"
#include "engine/trackers/tests/pattern_frames.h"
#include "engine/trackers/tests/tracker_fixture.h"
#include "testsupport/pool_scope.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/testsupport.h"
#include "testsupport/vu_text.h"

namespace {

using corvex::test::PoolScope;

// The status word of a frame that is both tracked and keyed. Tests build the other expected words
// by clearing one bit, such as `kFtKeyedValid & ~TrackKeyed` for a thinned frame, and compare
// whole words, so a change to one of the other bits fails too.
constexpr int kFtKeyedValid = TrackProcessed | TrackEnabled | TrackValid | TrackKeyed;

// Keys (and keyed, valid history entries) at frames first .. last.
void FtKeyFrames(CvxI& app, TkInt t, int first, int last) {
    // Both ends are included: 0 to 20 writes 21 keys, and 4 to 4 writes one.
    for (int f = first; f <= last; f++) {
        // The position follows from the frame number alone, so a test can work it out again
        // without storing it: frame 5 gives (0.05, -0.10). The differing slopes and signs make
        // swapped axes show.
        const PoinT p(0.01 * f, -0.02 * f);
        app.SetTrackerKey(t, f, p, 1);
        app.SetTrackerHistory(t, f, kFtKeyedValid, p, 0.5, 1);
    }
}

// Key frames in index order. Tests compare the result with ascending lists, so the order of the
// keys is checked along with their frames.
std::vector<int> FtKeys(CvxI& app, TkInt t) {
    std::vector<int> out;
    for (int i = 0; i < app.NTrackerKey(t); i++) out.push_back(app.GetTrackerKeyFrame(t, i));
    return out;
}

// The text of the newest undo step, which is at index 0. With no step to name it gives an empty
// string, so a comparison with an expected text fails cleanly.
std::string FtLastUndo(CvxI& app) {
    RString text;
    if (!app.UndoType(text, 0)) return "";
    return static_cast<const char*>(text);
}

// ---- Preparing the trackers and thinning their keys ----

class FineTuneTest : public corvex::test::TrackerTest {
protected:
    void SetUp() override {
        TrackerTest::SetUp();
        // Frames run from 0 to 30 with both ends included, hence the count of 31. Keys that tests
        // place at frame 40 are outside the shot on purpose.
        app->SetShotEnd(0, 30);
        app->SetShotFrameCount(0, 31);
        Settle();
    }
    void TearDown() override {
        // Cleared before the base tear-down in case a test that raised the stop flag ended before
        // lowering it.
        app->progressStop = 0;
        TrackerTest::TearDown();
    }
    // Set-up edits made outside a transaction become an undo step of their
    // own, so that a run's step (or its cancel) holds only the run.
    void Settle() {
        // An empty transaction is enough to collect the pending edits. Call this before taking a
        // `Dump()` or an `UndoCount()` to compare with: otherwise the set-up edits would be
        // counted with the run under test.
        app->Begin();
        app->Accept("test set-up");
    }
    // A spot tracker as automatic tracking leaves it: locked, not golden,
    // keyed over the given runs.
    TkInt SpotTracker(std::initializer_list<std::pair<int, int>> runs) {
        const TkInt t = app->NewTracker(cam);
        app->SetTrackerEnable(t, 0, 1);
        app->SetTrackerType(t, kTrackerBlackSpot);
        app->SetTrackerBlipAndFrame(t, 3, 0);
        for (const auto& r : runs) FtKeyFrames(*app, t, r.first, r.second);
        // An auto-key of 1 differs from the spacing of 8 or 4 that the thinning tests use, so it
        // stands for the state before a run.
        app->SetTrackerAutoKey(t, 1);
        // The lock goes on last, once the type, keys and history are written; the other set-ups
        // here keep the same order.
        app->SetTrackerDone(t, 1);
        return t;
    }
};

// With the run stopped before its first frame, what remains is the
// preparation: the keys thinned to the spacing and the tracker settings.
TEST_F(FineTuneTest, KeysAreThinnedToTheSpacingAndKeepTheirTrackedPositions) {
    // Each row gives the keyed runs and the frames that must survive a spacing of 8. Counting
    // restarts at the first key of each run, and the run's last key is kept as well: 0 to 10 gives
    // 0, 8, 10, and 15 to 30 gives 15, 23, 30 rather than continuing from 8 or 10.
    struct Case {
        std::vector<std::pair<int, int>> runs;
        std::vector<int> keys;
    } cases[] = {
        {{{0, 20}}, {0, 8, 16, 20}},
        {{{0, 10}, {15, 30}}, {0, 8, 10, 15, 23, 30}},
        // The last key of a run stays even one frame after a kept key.
        {{{0, 9}}, {0, 8, 9}},
        {{{4, 4}, {6, 7}}, {4, 6, 7}},
    };
    // The settings all differ from one another, so a value that ends up in the wrong tracker
    // setting fails its check below.
    app->SetFineTuneSpacing(8);
    app->SetFineTuneTrackerSize(0.03);
    app->SetFineTuneTrackerAspect(2.0);
    app->SetFineTuneTrackerUSearch(0.04);
    app->SetFineTuneTrackerVSearch(0.05);
    std::vector<TkInt> trackers;
    for (const Case& c : cases) {
        // Built by hand rather than with `SpotTracker` because this test needs white spots and the
        // stray keys below, all of them set before the tracker is locked.
        const TkInt t = app->NewTracker(cam);
        app->SetTrackerEnable(t, 0, 1);
        app->SetTrackerType(t, kTrackerWhiteSpot);
        app->SetTrackerBlipAndFrame(t, 3, 0);
        for (const auto& r : c.runs) FtKeyFrames(*app, t, r.first, r.second);
        // A key outside the shot's range is left alone.
        app->SetTrackerKey(t, 40, PoinT(0.1, 0.1), 1);
        // A size key at frame 5 and a search key at frame 9 are left in the way: preparation has
        // to remove both, or they would override the fine-tune size and search area at later
        // frames.
        app->SetTrackerSizeAspect(t, 5, 0.2, 1.0);
        app->SetTrackerSearch(t, 9, PoinT(0.3, 0.3));
        app->SetTrackerDone(t, 1);
        trackers.push_back(t);
    }
    // The cancel flag is raised before the call, so the run stops ahead of its first frame. The
    // percentage starts at -1, a value outside 0 to 100, so finding it unchanged proves that no
    // progress was stored.
    std::atomic<int> cancel{1};
    std::atomic<double> percent{-1};
    // The two integers are the selected-only and make-golden choices. The return value is 0 here
    // although the run was cancelled, so it does not tell a cancelled run from a finished one.
    EXPECT_EQ(app->FineTuneTrackers(cam, 0, 1, &percent, &cancel), 0);
    EXPECT_EQ(percent.load(), -1) << "no frame was tracked";
    // `trackers[i]` was made from `cases[i]`, so the two must stay in the same order.
    for (size_t i = 0; i < trackers.size(); i++) {
        SCOPED_TRACE(i);
        const TkInt t = trackers[i];
        std::vector<int> expected = cases[i].keys;
        // Frame 40 goes at the end because it lies after every key of the runs, and the key list
        // is ascending.
        expected.push_back(40);
        EXPECT_EQ(FtKeys(*app, t), expected);
        for (const auto& r : cases[i].runs) {
            for (int f = r.first; f <= r.second; f++) {
                PoinT uv;
                double fom = 0;
                const int status = app->GetTrackerHistory(t, f, uv, fom, 1);
                // A negative index means no key at that frame. The keyed bit of the history has to
                // agree with the key list after thinning: in the first case frame 8 keeps the bit
                // and frame 9 loses it, while both stay valid at their old positions.
                const bool kept = app->TrackerKeyIdx(t, f, nullptr) >= 0;
                EXPECT_EQ(status, kept ? kFtKeyedValid : kFtKeyedValid & ~TrackKeyed) << "frame " << f;
                EXPECT_FLOAT_EQ(uv.x, 0.01 * f);
                EXPECT_FLOAT_EQ(uv.y, -0.02 * f);
            }
        }
        EXPECT_EQ(app->GetTrackerType(t), kTrackerPattern);
        EXPECT_EQ(app->TrackerIsGolden(t), 1);
        // The mix zone and the auto-key interval both take over the spacing, replacing what the
        // tracker had.
        EXPECT_EQ(app->GetTrackerMixZone(t), 8);
        EXPECT_EQ(app->GetTrackerAutoKey(t), 8);
        EXPECT_EQ(app->GetTrackerDone(t), 1);
        // One size key and one search key, at frame 0.
        EXPECT_EQ(app->TrackerSizeKeyIdx(t, 5), -1);
        EXPECT_EQ(app->TrackerSearchKeyIdx(t, 9), -1);
        // Frame 17 lies beyond the stray keys at 5 and 9, so a leftover key would show up in the
        // values read here.
        const PoinT size = app->GetTrackerSizeUV(t, 17);
        // The horizontal size is the set size times the square root of the aspect. Squaring avoids
        // the root: 0.03 * 0.03 * 2 = 0.0018, so `size.x` is about 0.0424.
        EXPECT_NEAR(size.x * size.x, 0.03 * 0.03 * 2.0, 1e-12);
        EXPECT_NEAR(app->GetTrackerAspect(t, 17), 2.0, 1e-9);
        const PoinT search = app->GetTrackerSearch(t, 17);
        EXPECT_DOUBLE_EQ(search.x, 0.04);
        EXPECT_DOUBLE_EQ(search.y, 0.05);
    }
}

// Only the chosen trackers change; the shot's hand-held mode comes back.
TEST_F(FineTuneTest, SelectedOnlyTakesTheSelectionAndRestoresTheHandHeldMode) {
    app->SetFineTuneSpacing(4);
    // Hand-held mode is switched on so that a run which left it off, or did not put it back, would
    // be noticed.
    app->SetShotHandHeld(0, 1);
    const TkInt chosen = SpotTracker({{0, 12}});
    const TkInt other = SpotTracker({{0, 12}});
    // An empty selection prepares nothing.
    EXPECT_EQ(app->FineTuneTrackers(cam, 1, 0, nullptr, nullptr), 0);
    EXPECT_EQ(app->GetTrackerType(chosen), kTrackerBlackSpot);
    EXPECT_EQ(app->NTrackerKey(chosen), 13);
    EXPECT_EQ(app->GetShotHandHeld(0), 1);

    app->SetSelected(chosen, 1);
    EXPECT_EQ(app->FineTuneTrackers(cam, 1, 0, nullptr, nullptr), 0);
    EXPECT_EQ(app->GetTrackerType(chosen), kTrackerPattern);
    // Frame 12 is both on the spacing of 4 and the last of the run, so it appears once and not
    // twice.
    EXPECT_EQ(FtKeys(*app, chosen), (std::vector<int>{0, 4, 8, 12}));
    EXPECT_EQ(app->TrackerIsGolden(chosen), 0);
    // The second tracker was set up identically and left unselected, so its type and its 13 keys
    // must be as they were.
    EXPECT_EQ(app->GetTrackerType(other), kTrackerBlackSpot);
    EXPECT_EQ(app->NTrackerKey(other), 13);
    EXPECT_EQ(app->GetShotHandHeld(0), 1);
}

// The percentage of the last frame is 100, a one-frame shot included
// (where the plain formula divides by zero), for both forms of the run.
TEST_F(FineTuneTest, OneFrameShotReportsComplete) {
    // A spacing of 8 takes the thinning form of the run and a spacing of 1 the in-place re-tune. A
    // last frame of 0 makes the shot one frame long.
    struct Case {
        int spacing, last;
    } cases[] = {{8, 0}, {1, 0}, {8, 30}, {1, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "spacing " << c.spacing << " last " << c.last);
        app->SetShotEnd(0, c.last);
        app->SetFineTuneSpacing(c.spacing);
        // Trackers of earlier rounds stay in the scene, and the run takes them too since it is not
        // limited to the selection. Only the newest one is checked.
        const TkInt t = SpotTracker({{0, 0}});
        std::atomic<double> percent{-1};
        std::atomic<int> cancel{0};
        EXPECT_EQ(app->FineTuneTrackers(cam, 0, 0, &percent, &cancel), 0);
        // The value is compared exactly: the last frame has to report 100 itself, not something
        // that rounds to it.
        EXPECT_EQ(percent.load(), 100.0);
        EXPECT_TRUE(std::isfinite(percent.load()));
        // The run reads the cancel flag but must not write to it, even when it completes.
        EXPECT_EQ(cancel.load(), 0);
        EXPECT_EQ(app->GetTrackerDone(t), 1);
    }
}

// A shot whose last frame lies before its first tracks nothing, and the
// trackers are still prepared and locked.
TEST_F(FineTuneTest, EmptyRangeStillPreparesAndLocks) {
    app->SetFineTuneSpacing(8);
    const TkInt t = SpotTracker({{0, 20}});
    // The range is inverted after the tracker has been keyed over frames 0 to 20, so frames 10 to
    // 9 leave nothing to visit.
    app->SetShotStart(0, 10);
    app->SetShotEnd(0, 9);
    std::atomic<double> percent{-1};
    EXPECT_EQ(app->FineTuneTrackers(cam, 0, 0, &percent, nullptr), 0);
    // Still the starting value: with no frames there is no progress to report.
    EXPECT_EQ(percent.load(), -1);
    EXPECT_EQ(app->GetTrackerType(t), kTrackerPattern);
    EXPECT_EQ(app->GetTrackerDone(t), 1);
    // Thinning touches only keys within the shot's range. That range is empty, so all 21 keys
    // remain and frame 5 keeps its keyed bit.
    EXPECT_EQ(app->NTrackerKey(t), 21);
    PoinT uv;
    double fom = 0;
    EXPECT_EQ(app->GetTrackerHistory(t, 5, uv, fom, 1), kFtKeyedValid);
}

// ---- The progress path ----

TEST_F(FineTuneTest, CompletedRunIsOneUndoStep) {
    app->SetFineTuneSpacing(8);
    const TkInt t = SpotTracker({{0, 20}});
    // Closes off the set-up, so that the dump below is the state a single undo must return to.
    Settle();
    const std::string before = Dump();
    const int undos = app->UndoCount();
    // A result of 1 means the run completed; the cancelled runs below return 0. The null first
    // argument is the window, which is not needed here.
    EXPECT_EQ(app->PerformFineTuning(nullptr, cam, 0, 0), 1);
    EXPECT_EQ(app->transState, 0);
    EXPECT_EQ(app->UndoCount(), undos + 1);
    EXPECT_EQ(FtLastUndo(*app), "Fine Tune");
    EXPECT_EQ(app->GetTrackerType(t), kTrackerPattern);
    EXPECT_EQ(FtKeys(*app, t), (std::vector<int>{0, 8, 16, 20}));
    // Undoing one step must restore the type, the keys and the settings together. If part of the
    // run had been recorded elsewhere, the dumps would differ.
    app->UndoScene(0);
    EXPECT_EQ(Dump(), before);
}

// The host's stop flag cancels the run: outside any transaction the worker's
// own is cancelled, so every tracker is as it was and no undo step is left.
TEST_F(FineTuneTest, CancelledRunIsUndoneWhole) {
    // Both forms are cancelled because they change different things: 8 prepares and thins, 1 works
    // on the spots in place. The second round also carries the first round's trackers, so the dump
    // and the undo count are taken afresh.
    for (int spacing : {8, 1}) {
        SCOPED_TRACE(spacing);
        app->SetFineTuneSpacing(spacing);
        app->SetShotHandHeld(0, 2);
        SpotTracker({{0, 20}});
        SpotTracker({{3, 9}, {12, 30}});
        Settle();
        const std::string before = Dump();
        const int undos = app->UndoCount();
        // Raised before the call so that the run meets it as soon as it looks, and lowered
        // straight afterwards so that later runs are not stopped.
        app->progressStop = 1;
        EXPECT_EQ(app->PerformFineTuning(nullptr, cam, 0, 1), 0);
        app->progressStop = 0;
        EXPECT_EQ(app->transState, 0);
        // Leftover pending edits would slip into the next undo step, so an unchanged undo count
        // alone would not prove a whole rollback.
        EXPECT_EQ(app->PendingCount(), 0);
        EXPECT_EQ(app->UndoCount(), undos);
        EXPECT_EQ(Dump(), before);
    }
}

// Inside a caller's transaction the cancelled run leaves the trackers
// prepared and locked, the hand-held mode restored and the transaction open:
// the caller's cancel then takes everything back.
TEST_F(FineTuneTest, CancelInsideACallersTransactionLeavesItToTheCaller) {
    app->SetFineTuneSpacing(8);
    // A mode of 2 rather than 1 shows that the stored value itself comes back and not just an
    // on/off state.
    app->SetShotHandHeld(0, 2);
    const TkInt t = SpotTracker({{0, 20}});
    Settle();
    const std::string before = Dump();
    app->Begin();
    app->progressStop = 1;
    EXPECT_EQ(app->PerformFineTuning(nullptr, cam, 0, 0), 0);
    app->progressStop = 0;
    // The transaction opened above is still open: the run neither accepts nor cancels one that it
    // did not begin.
    EXPECT_EQ(app->transState, 1);
    // The preparation has taken effect at this point, so the matching dump below comes from the
    // caller's cancel and not from a run that did nothing.
    EXPECT_EQ(app->GetTrackerType(t), kTrackerPattern);
    EXPECT_EQ(app->GetTrackerDone(t), 1);
    EXPECT_EQ(app->GetShotHandHeld(0), 2);
    app->Cancel();
    EXPECT_EQ(Dump(), before);
}

// ---- The spot re-tune on rendered blobs ----

class FineReTuneTest : public corvex::test::PatternFrameTest {
protected:
    static constexpr int kFrames = 5;
    struct Spot {
        double x0, y0, dx, dy;
    };
    // The centres start between pixels and move by fractions of a pixel per frame, so snapping to
    // whole pixels would miss them. Spot 0 at frame 2 is at x = 30.3 + 2 * 1.7 = 33.7.
    const Spot spots[3] = {{30.3, 28.6, 1.7, 0.9}, {62.8, 31.2, -1.1, 1.3}, {45.4, 55.7, 0.6, -1.6}};
    double Cx(int i, int f) const { return spots[i].x0 + spots[i].dx * f; }
    double Cy(int i, int f) const { return spots[i].y0 + spots[i].dy * f; }
    // Where each tracker's keys sit off its blob, in pixels.
    static double Ox(int i) { return i == 0 ? 0.2 : i == 1 ? -0.15 : 0.1; }
    // Together with `Ox` this puts the keys 0.22 to 0.25 px from the centres. That is small enough
    // to find the blob again and far more than the 0.05 px allowed after the re-tune.
    static double Oy(int i) { return i == 0 ? -0.15 : i == 1 ? 0.2 : 0.2; }

    void SetUp() override {
        PatternFrameTest::SetUp();
        // Dark Gaussian blobs on a 0.6 background: each centre falls to about 0.15, and the
        // divisor 8 gives a sigma of 2 px. Even the closest pair, spots 1 and 2 at frame 4, is
        // about 17 px apart, so their overlap does not shift the centres noticeably.
        UseFrames(kFrames, [&](int f, double x, double y) {
            double v = 0.6;
            for (int i = 0; i < 3; i++) v -= 0.45 * std::exp(-(Sq(x - Cx(i, f)) + Sq(y - Cy(i, f))) / 8.0);
            return v;
        });
        SetGrid(4, 0);
        // A spacing of 1 selects the in-place re-tune, which the tests of this fixture rely on.
        app->SetFineTuneSpacing(1);
        app->SetFineTuneTrackerSize(0.1);
        app->SetFineTuneTrackerAspect(1.0);
    }
    static double Sq(double v) { return v * v; }

    // Spot trackers keyed off their blobs by a known amount: keyed and valid
    // at every frame but frame 2 (keyed, not valid) and frame 3 (valid, not
    // keyed).
    std::vector<TkInt> Trackers() {
        std::vector<TkInt> out;
        for (int i = 0; i < 3; i++) {
            const TkInt t = app->NewTracker(cam);
            app->SetTrackerEnable(t, 0, 1);
            app->SetTrackerType(t, kTrackerBlackSpot);
            // Mix zone 3 and auto-key 5 serve as markers. The thinning form would overwrite both
            // with the spacing, while the re-tune has to leave them alone.
            app->SetTrackerMixZone(t, 3);
            app->SetTrackerAutoKey(t, 5);
            for (int f = 0; f < kFrames; f++) {
                // `U` and `V` turn pixels into tracker coordinates; the checks go back to pixels
                // with `X` and `Y`.
                const PoinT p(U(Cx(i, f) + Ox(i)), V(Cy(i, f) + Oy(i)));
                int status = kFtKeyedValid;
                // Frame 3 gets a history entry and no key, so each tracker ends up with four keys,
                // at 0, 1, 2 and 4.
                if (f != 3) app->SetTrackerKey(t, f, p, 1);
                if (f == 2) status &= ~TrackValid;
                if (f == 3) status &= ~TrackKeyed;
                // The figure 0.5 is the same at all frames, so a frame whose figure has changed is
                // one that the re-tune rewrote.
                app->SetTrackerHistory(t, f, status, p, 0.5, 1);
            }
            app->SetTrackerDone(t, 1);
            out.push_back(t);
        }
        return out;
    }
    // Joins the key positions tracker by tracker in index order. The fixed order lets lists from
    // separate rounds be compared by index; three trackers with four keys give 12 entries.
    std::vector<PoinT> Keys(const std::vector<TkInt>& trackers) {
        std::vector<PoinT> out;
        for (TkInt t : trackers)
            for (int i = 0; i < app->NTrackerKey(t); i++) out.push_back(app->GetTrackerKeyFromIdx(t, i, 1));
        return out;
    }
};

TEST_F(FineReTuneTest, SpacingOneRecentresKeyedSpotsInPlace) {
    // Sets the number of pool workers for the rest of this test.
    PoolScope pool(4);
    const std::vector<TkInt> trackers = Trackers();
    std::atomic<double> percent{0};
    EXPECT_EQ(app->FineTuneTrackers(cam, 0, 1, &percent, nullptr), 0);
    EXPECT_EQ(percent.load(), 100.0);
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        const TkInt t = trackers[size_t(i)];
        // Unlike the thinning form, the re-tune does not turn spot trackers into pattern trackers,
        // and it keeps their key frames.
        EXPECT_EQ(app->GetTrackerType(t), kTrackerBlackSpot);
        EXPECT_EQ(app->GetTrackerMixZone(t), 3);
        EXPECT_EQ(app->GetTrackerAutoKey(t), 5);
        EXPECT_EQ(app->TrackerIsGolden(t), 1);
        EXPECT_EQ(app->GetTrackerDone(t), 1);
        EXPECT_EQ(FtKeys(*app, t), (std::vector<int>{0, 1, 2, 4}));
        for (int f = 0; f < kFrames; f++) {
            SCOPED_TRACE(f);
            PoinT uv;
            double fom = 0;
            const int status = app->GetTrackerHistory(t, f, uv, fom, 1);
            // A frame is refined only if it is both keyed and valid, which leaves frames 0, 1 and
            // 4.
            const bool refined = f != 2 && f != 3;
            const int expected = f == 2   ? kFtKeyedValid & ~TrackValid
                                 : f == 3 ? kFtKeyedValid & ~TrackKeyed
                                          : kFtKeyedValid;
            EXPECT_EQ(status, expected);
            if (refined) {
                EXPECT_NEAR(X(uv), Cx(i, f), 0.05);
                EXPECT_NEAR(Y(uv), Cy(i, f), 0.05);
                // The seeded figure was 0.5, so a different one shows that the re-tune stored its
                // own result for this frame.
                EXPECT_NE(fom, 0.5f);
                // The key and the history entry must move together; if only one were updated, the
                // path and its keys would disagree.
                const PoinT key = app->GetTrackerKeyFromIdx(t, app->TrackerKeyIdx(t, f, nullptr), 1);
                EXPECT_FLOAT_EQ(key.x, uv.x);
                EXPECT_FLOAT_EQ(key.y, uv.y);
            } else {
                // Skipped frames still carry their offset: frame 2 of tracker 0 stays at `Cx +
                // 0.2`. The small tolerance covers the conversion to tracker coordinates and back.
                EXPECT_NEAR(X(uv), Cx(i, f) + Ox(i), 1e-4);
                EXPECT_NEAR(Y(uv), Cy(i, f) + Oy(i), 1e-4);
            }
        }
    }
}

TEST_F(FineReTuneTest, SameResultOnAnyWorkerCount) {
    std::vector<PoinT> results[3];
    const int threads[3] = {0, 1, 8};
    for (int k = 0; k < 3; k++) {
        PoolScope pool(threads[k]);
        // Undo recording is suspended for the round, as nothing here is undone.
        UndoSuspender quiet(app);
        // Each round makes new trackers with the same starting keys and reads back only those.
        // Earlier trackers stay in the scene already refined and would not be a fair comparison.
        const std::vector<TkInt> trackers = Trackers();
        EXPECT_EQ(app->FineTuneTrackers(cam, 0, 0, nullptr, nullptr), 0);
        results[k] = Keys(trackers);
        // Fatal on a mismatch, since the loops below index all three lists by the size of the
        // first.
        ASSERT_EQ(results[k].size(), 12u);
    }
    for (int k = 1; k < 3; k++) {
        for (size_t i = 0; i < results[0].size(); i++) {
            // Exact equality and not a tolerance: sharing the work among threads must not change
            // even the last digit, for instance through a different order of summing.
            EXPECT_EQ(results[k][i].x, results[0][i].x) << threads[k] << " workers, key " << i;
            EXPECT_EQ(results[k][i].y, results[0][i].y) << threads[k] << " workers, key " << i;
        }
    }
}

// ---- The interpolation list ----

TEST(FineTuneHiRezList, IndicesRoundTripThroughFactorAndFilter) {
    // Entry 0 is no resampling; then come four filters at factor 4 and four at factor 8. For an
    // index i above 0 the filter is (i - 1) % 4, so entry 6 is factor 8 with filter 1.
    const int factors[kHiRezChoices] = {1, 4, 4, 4, 4, 8, 8, 8, 8};
    const int filters[kHiRezChoices] = {0, 0, 1, 2, 3, 0, 1, 2, 3};
    for (int i = 0; i < kHiRezChoices; i++) {
        // Starting both at -1 shows that the decoder writes both outputs, including for entry 0
        // and for bad indices.
        int factor = -1, filter = -1;
        DecodeSupvFilterIndex(i, factor, filter);
        EXPECT_EQ(factor, factors[i]) << i;
        EXPECT_EQ(filter, filters[i]) << i;
        EXPECT_EQ(FindSupvFilterIndex(factor, filter), i);
    }
    // An index off either end of the list decodes as no resampling, so callers get a usable pair.
    for (int bad : {-1, 9, 1000}) {
        int factor = -1, filter = -1;
        DecodeSupvFilterIndex(bad, factor, filter);
        EXPECT_EQ(factor, 1);
        EXPECT_EQ(filter, 0);
    }
    // In the other direction a pair that is not in the list, by its factor (2) or by its filter
    // (4), finds entry 0.
    EXPECT_EQ(FindSupvFilterIndex(2, 1), 0);
    EXPECT_EQ(FindSupvFilterIndex(4, 4), 0);
    EXPECT_STREQ(HiRezChoiceText(0), "No resampling");
    EXPECT_STREQ(HiRezChoiceText(8), "Mitchell2 x 8");
    EXPECT_EQ(HiRezChoiceText(9), nullptr);
}

// ---- The panel ----

class FineTunePanelTest : public FineTuneTest {
protected:
    void SetUp() override {
        FineTuneTest::SetUp();
        // These two choices are globals and not part of the engine, so they outlive a test. They
        // are reset here and again in the tear-down to keep tests independent of their order.
        fineTuneSelectedOnly = 0;
        fineTuneMakeGolden = 0;
    }
    void TearDown() override {
        if (panel) {
            // A panel that the test has closed already is no longer the engine's and gets no
            // second close. The window record is freed either way, and all of this comes before
            // the base tear-down because it needs the engine.
            if (app->fineTunePanel == panel) SendMessage(panel, WM_CLOSE, 0, 0);
            DeleteMacWindowStruct(panel);
        }
        fineTuneSelectedOnly = 0;
        fineTuneMakeGolden = 0;
        FineTuneTest::TearDown();
    }
    // The library makes no panel window: a window record stands in for it,
    // with the panel's procedure, so that the panel's messages reach it.
    FineTuneTool* Open() {
        panel = NewMacWindowStruct();
        panel->proc = FineTuneDlgProc;
        auto* tool = new FineTuneTool(app);
        // The init message hands the tool to the panel's procedure. Tests keep the returned
        // pointer to read the control values, so anything the panel should load must be set before
        // this call.
        SendMessage(panel, kFineTuneMsgInit, 0, reinterpret_cast<LPARAM>(tool));
        return tool;
    }
    // The control id goes in the low word and the notification code in the high word, as in a real
    // `WM_COMMAND`.
    void Command(int id, int code = 0) { SendMessage(panel, WM_COMMAND, MAKEWPARAM(id, code), 0); }
    void Spin(int id, unsigned long events, double v) {
        // The event flags share the parameter with the id, so one message can carry several
        // events. The value travels by address, and that address is good only until this call
        // returns.
        SendMessage(panel, kFineTuneMsgSpinner, WPARAM(unsigned(id) | events), reinterpret_cast<LPARAM>(&v));
    }
    HWND panel = nullptr;
};

TEST_F(FineTunePanelTest, OpensFromItsStateAndStoresTheChoicesWhenClosed) {
    app->FineTunePanelState().Set("ftune_do_selected", 1);
    app->FineTunePanelState().Set("ftune_make_gold", 1);
    app->SetFineTuneTrackerAspect(2.5);
    app->SetShotHiRez(0, 8);
    app->SetShotSupvFilterType(0, 2);
    FineTuneTool* tool = Open();
    EXPECT_EQ(app->fineTunePanel, panel);
    EXPECT_EQ(fineTuneSelectedOnly, 1);
    EXPECT_EQ(fineTuneMakeGolden, 1);
    EXPECT_EQ(tool->controls.selectedRadio, 1);
    EXPECT_EQ(tool->controls.goldBox, 1);
    // Factor 8 with filter 2 is entry 1 + 4 + 2 = 7 of the interpolation list.
    EXPECT_EQ(tool->controls.hiRez, 7);
    EXPECT_EQ(tool->controls.spin[0], 8);
    EXPECT_EQ(tool->controls.spin[2], 2.5);

    Command(kFineTuneAllRadio);
    // The box toggles: it was loaded as 1, so one click clears it.
    Command(kFineTuneGoldBox);
    EXPECT_EQ(fineTuneSelectedOnly, 0);
    EXPECT_EQ(fineTuneMakeGolden, 0);
    EXPECT_EQ(tool->controls.selectedRadio, 0);
    // The launcher toggles: an open panel is closed.
    app->LaunchFineTune();
    EXPECT_EQ(app->fineTunePanel, nullptr);
    // The clicks changed only the globals and the controls; it is closing the panel that writes
    // the choices back to its state.
    EXPECT_STREQ(VuValue(app->FineTunePanelState(), "ftune_do_selected", "i"), "0");
    EXPECT_STREQ(VuValue(app->FineTunePanelState(), "ftune_make_gold", "i"), "0");
    // A choice of 2 is not "selected" on the radio pair.
    app->FineTunePanelState().Set("ftune_do_selected", 2);
    // `Open` overwrites `panel`, so the closed record has to be freed first or it would leak.
    DeleteMacWindowStruct(panel);
    tool = Open();
    EXPECT_EQ(tool->controls.selectedRadio, 0);
    Command(kFineTuneOK);
    EXPECT_EQ(app->fineTunePanel, nullptr);
}

TEST_F(FineTunePanelTest, LibraryLaunchOpensNoPanel) {
    app->LaunchFineTune();
    EXPECT_EQ(app->fineTunePanel, nullptr);
}

// Each command is one undo step with its own text.
TEST_F(FineTunePanelTest, CommandsChangeTheSettingsInOneStepEach) {
    FineTuneTool* tool = Open();
    // Preferences 55 to 59 hold the spacing, size, aspect, U search and V search, in that order.
    // Their values differ from the factory ones, which lets the table tell the two buttons apart.
    SetPrefI(54, 1);
    SetPrefI(55, 5);
    SetPrefD(56, 0.07);
    SetPrefD(57, 1.5);
    SetPrefD(58, 0.02);
    SetPrefD(59, 0.03);
    Settle();
    // The rows depend on their order, as each starts from the settings the one before it left. The
    // automatic mode goes from 0 to 1 and back to 0 by its box, while the factory button restores
    // the other five settings.
    struct Case {
        int id;
        const char* undo;
        int autoMode, spacing;
        double size, aspect, u, v;
    } cases[] = {
        {kFineTuneAutoBox, "Set fine-tune automode", 1, 8, 0.02, 1.0, 0.01, 0.01},
        {kFineTunePrefsButton, "Set Fine-tune from prefs", 1, 5, 0.07, 1.5, 0.02, 0.03},
        {kFineTuneAutoBox, "Set fine-tune automode", 0, 5, 0.07, 1.5, 0.02, 0.03},
        {kFineTuneFactoryButton, "Set fine-tune to factory", 0, 8, 0.02, 1.0, 0.01, 0.01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.undo);
        const int undos = app->UndoCount();
        Command(c.id);
        EXPECT_EQ(app->UndoCount(), undos + 1);
        EXPECT_EQ(FtLastUndo(*app), c.undo);
        EXPECT_EQ(app->GetFineTuneAuto(), c.autoMode);
        EXPECT_EQ(app->GetFineTuneSpacing(), c.spacing);
        EXPECT_DOUBLE_EQ(app->GetFineTuneTrackerSize(), c.size);
        EXPECT_DOUBLE_EQ(app->GetFineTuneTrackerAspect(), c.aspect);
        EXPECT_DOUBLE_EQ(app->GetFineTuneTrackerUSearch(), c.u);
        EXPECT_DOUBLE_EQ(app->GetFineTuneTrackerVSearch(), c.v);
        // The controls must follow the settings after each command, or the panel would show stale
        // values.
        EXPECT_EQ(tool->controls.autoBox, c.autoMode);
        EXPECT_EQ(tool->controls.spin[0], c.spacing);
    }
    // The library's message box answers nothing: the preferences stay.
    app->SetFineTuneSpacing(77);
    const int undos = app->UndoCount();
    Command(kFineTuneSaveButton);
    EXPECT_EQ(PrefI(55), 5);
    EXPECT_EQ(app->UndoCount(), undos);

    // The interpolation list sets the active shot's factor and filter.
    tool->controls.hiRez = 6;
    Command(kFineTuneHiRezList, kFineTuneListChanged);
    EXPECT_EQ(app->GetShotHiRez(0), 8);
    EXPECT_EQ(app->GetShotSupvFilterType(0), 1);
    EXPECT_EQ(FtLastUndo(*app), "Set supv filtering");
    const int after = app->UndoCount();
    // Entry 2 would mean factor 4, so a handler that ignored the notification code would change
    // the factor checked below.
    tool->controls.hiRez = 2;
    Command(kFineTuneHiRezList, 0);  // not a selection change
    // One past the last entry. The handler drops it without an undo step instead of letting it
    // decode to no resampling, which would have reset the factor to 1.
    tool->controls.hiRez = 9;
    Command(kFineTuneHiRezList, kFineTuneListChanged);
    EXPECT_EQ(app->UndoCount(), after);
    EXPECT_EQ(app->GetShotHiRez(0), 8);
}

TEST_F(FineTunePanelTest, SpinnerDragIsOneUndoStep) {
    FineTuneTool* tool = Open();
    Settle();
    // `v1` and `v2` are two positions of a drag, and `stored` is what the setting holds after
    // `v2`. The spacing is rounded, 12.6 to 13 where cutting off would give 12, and the aspect is
    // limited, 50 to 10.
    struct Case {
        int id;
        double v1, v2, stored;
        const char* undo;
    } cases[] = {
        {kFineTuneSpacingSpin, 5.2, 12.6, 13, "Fine-tune spacing"},
        {kFineTuneSizeSpin, 0.05, 0.07, 0.07, "Fine-tune trk size"},
        {kFineTuneAspectSpin, 3, 50, 10, "Fine-tune trk aspect"},
        {kFineTuneUSearchSpin, 0.2, 0.3, 0.3, "Fine-tune trk U search"},
        {kFineTuneVSearchSpin, 0.4, 0.5, 0.5, "Fine-tune trk V search"},
    };
    auto read = [&](int id) {
        switch (id) {
        case kFineTuneSpacingSpin: return double(app->GetFineTuneSpacing());
        case kFineTuneSizeSpin: return app->GetFineTuneTrackerSize();
        case kFineTuneAspectSpin: return app->GetFineTuneTrackerAspect();
        case kFineTuneUSearchSpin: return app->GetFineTuneTrackerUSearch();
        default: return app->GetFineTuneTrackerVSearch();
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.undo);
        const double original = read(c.id);
        const int undos = app->UndoCount();
        // The start event opens the transaction, the changes write into it and the end event
        // accepts it. However many changes come between, they form one step.
        Spin(c.id, kSpinDragStart, original);
        Spin(c.id, kSpinChanged, c.v1);
        Spin(c.id, kSpinChanged, c.v2);
        // Read before the drag ends: the setting follows the spinner live and is already rounded
        // or limited.
        EXPECT_DOUBLE_EQ(read(c.id), c.stored);
        Spin(c.id, kSpinDragEnd, c.v2);
        EXPECT_EQ(app->transState, 0);
        EXPECT_EQ(app->UndoCount(), undos + 1);
        EXPECT_EQ(FtLastUndo(*app), c.undo);
        // The control index is the distance from the spacing spinner's id, so the five ids must
        // stay consecutive and in the order of `controls.spin`.
        EXPECT_DOUBLE_EQ(tool->controls.spin[c.id - kFineTuneSpacingSpin], c.stored);
        app->UndoScene(0);
        // One undo goes back to the value before the drag, not to the intermediate `v1`.
        EXPECT_DOUBLE_EQ(read(c.id), original);

        // A typed value is a step of its own; an abandoned drag leaves none.
        Spin(c.id, kSpinChanged, c.v2);
        EXPECT_EQ(app->UndoCount(), undos + 1);
        EXPECT_DOUBLE_EQ(read(c.id), c.stored);
        Spin(c.id, kSpinDragStart, c.v2);
        Spin(c.id, kSpinChanged, c.v1);
        // Abandoning returns to the value at the start of this drag, which is the typed one. The
        // control must be put back as well, since it had moved to `v1`.
        Spin(c.id, kSpinAbandon, c.v1);
        EXPECT_EQ(app->transState, 0);
        EXPECT_EQ(app->UndoCount(), undos + 1);
        EXPECT_DOUBLE_EQ(read(c.id), c.stored);
        EXPECT_DOUBLE_EQ(tool->controls.spin[c.id - kFineTuneSpacingSpin], c.stored);
    }
    // Closing in the middle of a drag cancels it.
    const int undos = app->UndoCount();
    // Start and first change arrive in a single message, and no end event follows, so the
    // transaction is open when the panel closes.
    Spin(kFineTuneSizeSpin, kSpinDragStart | kSpinChanged, 0.5);
    SendMessage(panel, WM_CLOSE, 0, 0);
    EXPECT_EQ(app->transState, 0);
    EXPECT_EQ(app->UndoCount(), undos);
    // 0.07 is what the loop's size case left behind, not the factory value.
    EXPECT_DOUBLE_EQ(app->GetFineTuneTrackerSize(), 0.07);
}

TEST_F(FineTunePanelTest, FineTuneButtonRunsUnlessThePlayerRuns) {
    Open();
    app->SetFineTuneSpacing(8);
    const TkInt t = SpotTracker({{0, 20}});
    // Set directly after opening, since the button uses the value the global has when it is
    // pressed.
    fineTuneMakeGolden = 1;
    Settle();
    const int undos = app->UndoCount();
    // While playing, the press only moves the play state from 1 to 2; the trackers and the undo
    // history stay untouched. The user has to press again once the player is at 0.
    app->playState = 1;
    Command(kFineTuneGoButton);
    EXPECT_EQ(app->playState, 2);
    EXPECT_EQ(app->UndoCount(), undos);
    EXPECT_EQ(app->GetTrackerType(t), kTrackerBlackSpot);
    app->playState = 0;
    Command(kFineTuneGoButton);
    EXPECT_EQ(app->UndoCount(), undos + 1);
    EXPECT_EQ(FtLastUndo(*app), "Fine Tune");
    EXPECT_EQ(app->GetTrackerType(t), kTrackerPattern);
    EXPECT_EQ(app->TrackerIsGolden(t), 1);
}

// ---- Automatic tracking's trackers on rendered footage ----

// The trackers automatic tracking leaves: spot trackers keyed at every frame
// of a rendered pan on the features' exact positions, not golden, locked.
class FineTuneFootageTest : public corvex::test::FreshSceneTest {
protected:
    static constexpr int kW = 480, kH = 270, kFrames = 24;
    void SetUp() override {
        FreshSceneTest::SetUp();
        using namespace corvex::shotkit;
        ShotKitOptions o;
        o.seed = 17;
        ShotCamera& c = o.cameras[0];
        c.width = kW;
        // The last frame is included in the shot, so 24 frames end at 23.
        c.last = kFrames - 1;
        c.path.kind = PathKind::Pan;
        c.path.sweepDeg = 6;  // about 2.4 px a frame
        o.points.count = 14;
        std::string err;
        // A fatal failure in the set-up makes GoogleTest skip the test body, so the test does not
        // run on half-built footage.
        ASSERT_EQ(BuildSyntheticShot(*app, o, truth, &err), 1) << err;
        shot = truth.cameras[0].shot;
        object = truth.cameras[0].object;
        FootageOptions fo;
        fo.width = kW;
        fo.height = kH;
        fo.look = FeatureLook::Spots;
        fo.folder = dir.path();
        ASSERT_EQ(RenderFootage(truth, fo, footage, &err), 1) << err;
        ASSERT_EQ(AttachFootage(*app, truth, fo, footage, &err), 1) << err;
        app->SetActiveObject(object);
        app->activeShot = shot;
        UndoSuspender quiet(app);
        for (const FeatureTruth& ft : footage.features) {
            // A feature counts only if it is visible, not occluded and more than 16 px from the
            // borders at every frame. The rest are left unselected, which keeps them out of the
            // run.
            bool whole = true;
            for (int f = 0; f < kFrames; f++) {
                const PoinT& p = ft.pixel[size_t(f)];
                whole = whole && ft.visible[size_t(f)] && !ft.occluded[size_t(f)] && p.x > 16 &&
                        p.x < kW - 17 && p.y > 16 && p.y < kH - 17;
            }
            if (!whole) continue;
            const TkInt t = ft.tracker;
            app->SetTrackerType(t, ft.look == FeatureLook::DarkSpot ? kTrackerBlackSpot : kTrackerWhiteSpot);
            app->SetTrackerBlipAndFrame(t, 1, 0);
            // The trail wanders off the features by up to 0.35 px between the
            // keys that thinning keeps: only re-tracking brings it back.
            for (int f = 0; f < kFrames; f++) {
                // Frames 0, 8, 16 and 23: those that survive thinning at a spacing of 8, the value
                // the panel's factory button sets. They must be exact, as the patterns are taken
                // from the positions of the keys.
                const bool kept = f % 8 == 0 || f == kFrames - 1;
                const double wx = kept ? 0 : 0.35 * std::sin(f + t);
                const double wy = kept ? 0 : 0.35 * std::cos(2 * f + t);
                // The image is 2 units wide in tracker coordinates, so a pixel offset is scaled by
                // 2 / width: 0.35 px of 480 is about 0.0015.
                const PoinT p(ft.uv[size_t(f)].x + 2 * wx / kW, ft.uv[size_t(f)].y + 2 * wy / kH);
                app->SetTrackerKey(t, f, p, 1);
                app->SetTrackerHistory(t, f, kFtKeyedValid, p, 0, 1);
            }
            app->SetTrackerDone(t, 1);
            app->SetSelected(t, 1);
            // Stores pointers into `footage.features`, so that vector must not be changed or
            // refilled after this loop.
            features.push_back(&ft);
        }
        app->Begin();
        app->Accept("test set-up");
    }
    void TearDown() override {
        // Done while the shot and the footage folder still exist: `dir` is a member and is
        // destroyed only after the tear-down.
        app->FlushShots();
        FreshSceneTest::TearDown();
    }
    // Every tracked position of the chosen trackers.
    std::vector<PoinT> Positions() {
        // Feature by feature and then frame by frame, so equal indices in two runs mean the same
        // tracker at the same frame.
        std::vector<PoinT> out;
        for (const auto* ft : features) {
            for (int f = 0; f < kFrames; f++) {
                PoinT uv;
                double fom = 0;
                app->GetTrackerHistory(ft->tracker, f, uv, fom, 1);
                out.push_back(uv);
            }
        }
        return out;
    }
    corvex::test::TempDir dir;
    corvex::shotkit::ShotTruth truth;
    corvex::shotkit::RenderedFootage footage;
    std::vector<const corvex::shotkit::FeatureTruth*> features;
    ShInt shot = 0;
    Pint object = 0;
};

TEST_F(FineTuneFootageTest, SpotTrailsBecomePatternTrackersOnTheFeatures) {
    // Guards against a filter that rejects nearly all features, which would let the loops below
    // pass with little or nothing checked.
    ASSERT_GE(features.size(), 6u);
    std::vector<PoinT> runs[2];
    const int threads[2] = {1, 8};
    for (int k = 0; k < 2; k++) {
        SCOPED_TRACE(::testing::Message() << threads[k] << " workers");
        PoolScope pool(threads[k]);
        ASSERT_EQ(app->PerformFineTuning(nullptr, object, 1, 0), 1);
        double worst = 0;
        for (const auto* ft : features) {
            const TkInt t = ft->tracker;
            EXPECT_EQ(app->GetTrackerType(t), kTrackerPattern);
            EXPECT_EQ(app->GetTrackerDone(t), 1);
            // After 16 the next step would be 24, past the end, so the last key is the final
            // frame, 23.
            EXPECT_EQ(FtKeys(*app, t), (std::vector<int>{0, 8, 16, 23}));
            for (int f = 0; f < kFrames; f++) {
                PoinT uv;
                double fom = 0;
                const int status = app->GetTrackerHistory(t, f, uv, fom, 1);
                ASSERT_NE(status & TrackValid, 0) << "tracker " << t << " frame " << f;
                if (f % 8 != 0 && f != kFrames - 1) {
                    EXPECT_EQ(status & TrackKeyed, 0);
                }
                // Back to pixels, with pixel centres at whole numbers: a coordinate of 0 is the
                // middle of the image, 480 / 2 - 0.5 = 239.5.
                const double dx = (uv.x + 1) * kW / 2 - 0.5 - ft->pixel[size_t(f)].x;
                const double dy = (uv.y + 1) * kH / 2 - 0.5 - ft->pixel[size_t(f)].y;
                worst = std::max(worst, std::hypot(dx, dy));
                // The limit of 0.1 px is well below the 0.35 px wander, so a trail that was merely
                // kept would fail.
                EXPECT_LT(std::hypot(dx, dy), 0.1) << "tracker " << t << " frame " << f;
            }
        }
        std::printf("%zu trackers fine-tuned on %d workers, worst distance %.4f px\n", features.size(),
                    threads[k], worst);
        // Read before the undo below, which puts the wandering trails back so that the second run
        // starts from the same state as the first.
        runs[k] = Positions();
        app->UndoScene(0);
    }
    ASSERT_EQ(runs[0].size(), runs[1].size());
    for (size_t i = 0; i < runs[0].size(); i++) {
        // Exact equality again, this time for the full tracking path with one worker and with
        // eight.
        EXPECT_EQ(runs[0][i].x, runs[1][i].x) << i;
        EXPECT_EQ(runs[0][i].y, runs[1][i].y) << i;
    }
}

// An engine that goes away with its panel open closes the panel first: the
// panel's messages then reach no tool.
TEST_F(FineTunePanelTest, AnEngineDeletedWithItsPanelOpenClosesIt) {
    // A second engine on the heap, so that it can be deleted while the fixture's own lives on.
    auto other = std::make_unique<CvxI>(1);
    other->NewScene();
    // Kept in a local and not in `panel`, as the tear-down would otherwise handle it as a window
    // of the fixture's engine.
    HWND w = NewMacWindowStruct();
    w->proc = FineTuneDlgProc;
    SendMessage(w, kFineTuneMsgInit, 0, reinterpret_cast<LPARAM>(new FineTuneTool(other.get())));
    ASSERT_EQ(other->fineTunePanel, w);
    other.reset();
    // The window record outlives the engine, so it can still be sent a command. A result of 0
    // without touching the deleted engine shows that the tool was detached.
    EXPECT_EQ(SendMessage(w, WM_COMMAND, MAKEWPARAM(kFineTunePrefsButton, 0), 0), 0);
    DeleteMacWindowStruct(w);
}

}  // namespace
