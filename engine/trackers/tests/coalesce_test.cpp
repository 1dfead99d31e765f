// Coalescing nearby trackers and close 3-D points on a solved synthetic
// orbit: duplicates made from one point's track (split in time, or copied
// with another type or colour) must be merged, different points kept apart.

#include "engine/trackers/coalesce.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/autotrack/screen_checker.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/window_dialog.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/coalesce_close.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/tracker_fixtures.h"
#include "testsupport/vu_text.h"

namespace corvex::test {
namespace {

using corvex::shotkit::BuildSyntheticShot;
using corvex::shotkit::OrbitShot;
using corvex::shotkit::ShotTruth;

std::vector<std::string> coa_messages;
int CoaRecordBox(HWND, const char* text, const char* caption, UINT) {
    coa_messages.push_back(std::string(caption) + "|" + text);
    return 0;
}

class CoalesceOrbitTest : public FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        ShotTruth truth;
        std::string err;
        ASSERT_EQ(BuildSyntheticShot(*app, OrbitShot(91, 12, 0), truth, &err), 1) << err;
        cam = truth.cameras[0].object;
        task_server = nullptr;
        app->solvePhase = -1;
        app->phaseRerun = 2;
        ASSERT_EQ(app->SolveScene(), 1);
        originals = app->NTracker(cam);
        coalesce_settings = CoalesceSettings{};
        coa_messages.clear();
        coalesce_message_box = CoaRecordBox;
    }
    void TearDown() override {
        task_server = saved;
        coalesce_message_box = MessageBox;
        FreshSceneTest::TearDown();
    }
    // A non-golden copy of original tracker i's track on [first, last],
    // solved where i is; du shifts frames [first, first + shifted).
    TkInt Copy(int i, int first, int last, int shifted = 0, double du = 0) {
        // Its own undo step: what the tools take back must not reach it.
        app->Begin();
        const TkInt src = app->Tracker(cam, i);
        const TkInt t = app->NewTracker(cam);
        app->SetTrackerBlipAndFrame(t, 0, 0);
        app->SetTrackerEnable(t, 0, 1);
        for (int f = first; f <= last; f++) {
            PoinT uv = app->GetTrackerPos(src, f, 1);
            if (f < first + shifted) uv.x += du;
            app->SetTrackerHistory(t, f, TrackProcessed | TrackEnabled | TrackValid, uv, 0.9, 1);
        }
        app->SetTrackerSolvePos(t, app->GetTrackerSolvePos(src), 1);
        app->Accept("Copy tracker");
        return t;
    }
    std::pair<int, int> Range(TkInt t) { return app->GetTrackerRange(t); }
    // Whether the kept pairs hold (a, b), by tracker.
    static bool Kept(const Coalesce& c, TkInt a, TkInt b) {
        for (const CoaPossibleMatch& m : c.matches)
            if (c.trackers[m.first]->tracker == a && c.trackers[m.second]->tracker == b) return true;
        return false;
    }

    int originals = 0;
    ParallelServer* saved = task_server;
};

TEST_F(CoalesceOrbitTest, SplitTrackOfOnePointIsMergedAndOtherPointsKeptApart) {
    const TkInt a = Copy(0, 1, 40);
    const TkInt b = Copy(0, 50, 90);
    const TkInt c = Copy(1, 50, 90);  // another point, after a as well
    const int undos = app->UndoCount();
    app->CoalesceTrackers(cam, nullptr);

    ASSERT_EQ(app->NTracker(cam), originals + 2);
    // b has the heavier direction (41 frames against 40): a went into b,
    // which now renumbered sits where a was.
    const TkInt merged = a, other = c - 1;
    EXPECT_EQ(Range(merged), std::make_pair(1, 90));
    EXPECT_FALSE(app->GetTrackerOutcome(merged, 45) & TrackValid);
    EXPECT_EQ(app->GetTrackerDone(merged), 1);
    EXPECT_EQ(Range(other), std::make_pair(50, 90));
    EXPECT_EQ(app->IsSelected(merged), 1);
    (void)b;

    ASSERT_EQ(app->UndoCount(), undos + 1);
    RString text;
    ASSERT_EQ(app->UndoType(text, 0), 1);
    EXPECT_STREQ(text, "Coalesce trackers");
    app->UndoScene(0);
    app->ReloadAll();
    EXPECT_EQ(app->NTracker(cam), originals + 3);
    EXPECT_EQ(Range(a), std::make_pair(1, 40));
    // The settings are remembered.
    EXPECT_EQ(coalesce_settings.set, 1);
    EXPECT_EQ(coalesce_settings.nonoverlap_only, 1);
}

// Even one common frame keeps two trackers apart while only non-overlapping
// pairs are wanted.
TEST_F(CoalesceOrbitTest, OverlappingRangesMergeOnlyWithoutNonOverlapOnly) {
    const TkInt a = Copy(0, 1, 40);
    const TkInt b = Copy(0, 40, 90);
    for (int nonOverlap : {1, 0}) {
        SCOPED_TRACE(nonOverlap);
        Coalesce co(app, cam);
        co.nonoverlap_only = nonOverlap;
        co.Examine();
        EXPECT_EQ(Kept(co, a, b), nonOverlap == 0);
        EXPECT_EQ(Kept(co, b, a), nonOverlap == 0);
        EXPECT_EQ(co.CountVictims(), nonOverlap ? 0 : 1);
    }
}

// 36 of a's 40 frames lie close to b's point (4 are moved off by about 48 px):
// with every match counting fully the pair is kept at thres 0.9 exactly and
// dropped just above it.
TEST_F(CoalesceOrbitTest, ThresholdIsAFractionOfTheFirstTrackersFrames) {
    const TkInt a = Copy(0, 1, 40, 4, 0.05);
    const TkInt b = Copy(0, 50, 90);
    for (double thres : {0.9, std::nextafter(0.9, 1.0)}) {
        SCOPED_TRACE(thres);
        Coalesce co(app, cam);
        co.sharp = 0;
        co.thres = thres;
        co.Examine();
        EXPECT_EQ(Kept(co, a, b), thres == 0.9);
        EXPECT_TRUE(Kept(co, b, a));
    }
}

TEST_F(CoalesceOrbitTest, RefusesVRShotsAndUnsolvedObjects) {
    Copy(0, 1, 40);
    Copy(0, 50, 90);
    const int undos = app->UndoCount();
    HWND window = reinterpret_cast<HWND>(&coa_messages);  // never dereferenced
    app->SetShotPreVRMode(app->GetObjShot(cam), 1);
    app->CoalesceTrackers(cam, nullptr);
    EXPECT_TRUE(coa_messages.empty());
    app->CoalesceTrackers(cam, window);
    ASSERT_EQ(coa_messages.size(), 1u);
    EXPECT_EQ(coa_messages[0], "Corvex: Coalesce nearby trackers|360VR shots are not supported for Coalesce "
                               "nearby trackers. Use 'Coalesce closest in 3-D' instead. ");
    app->SetShotPreVRMode(app->GetObjShot(cam), 0);
    // A window whose dialog cannot open changes nothing either.
    app->CoalesceTrackers(cam, window);
    EXPECT_EQ(coa_messages.size(), 1u);
    EXPECT_EQ(app->NTracker(cam), originals + 2);
    EXPECT_EQ(app->UndoCount(), undos);

    coa_messages.clear();
    app->ClearAllSolved(0);
    app->CoalesceTrackers(cam, nullptr);
    EXPECT_TRUE(coa_messages.empty());
    app->CoalesceTrackers(cam, window);
    ASSERT_EQ(coa_messages.size(), 1u);
    EXPECT_EQ(coa_messages[0], "Corvex: Coalesce nearby trackers|Current camera/object must already be solved, "
                               "stopping.");
    EXPECT_EQ(app->NTracker(cam), originals + 2);
}

// Many fractional matches (every tracker takes part, a wide radius): the
// summed weights are the same to the last bit on 0, 1 and 8 workers.
TEST_F(CoalesceOrbitTest, SameMatchesOnAnyNumberOfWorkers) {
    Copy(0, 1, 40);
    Copy(0, 50, 90);
    Copy(2, 0, 90, 30, 0.004);
    std::vector<CoaPossibleMatch> reference;
    for (int threads : {0, 1, 8}) {
        SCOPED_TRACE(threads);
        std::unique_ptr<ParallelServer> pool(threads ? new ParallelServer(threads) : nullptr);
        task_server = pool.get();
        Coalesce co(app, cam);
        co.incl_superv = 1;
        co.nonoverlap_only = 0;
        co.coadist = 100;
        co.thres = 0.01;
        co.Examine();
        std::vector<CoaPossibleMatch> got(co.matches.begin(), co.matches.end());
        ASSERT_GT(got.size(), 4u);
        if (reference.empty()) {
            reference = got;
            continue;
        }
        ASSERT_EQ(got.size(), reference.size());
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].first, reference[i].first);
            EXPECT_EQ(got[i].second, reference[i].second);
            EXPECT_EQ(got[i].weight, reference[i].weight);
        }
        task_server = nullptr;
    }
}

TEST_F(CoalesceOrbitTest, DialogExaminePreviewsAndCancelTakesItBack) {
    const TkInt a = Copy(0, 1, 40);
    const TkInt b = Copy(0, 50, 90);
    Coalesce co(app, cam);
    HWND w = nullptr;
    co.PanelCommand(w, kCoalesceExamine, 0);
    EXPECT_STREQ(co.controls.victims, "1 trackers");
    EXPECT_EQ(co.examined, 1);
    EXPECT_EQ(app->IsSelected(a) + app->IsSelected(b), 2);
    RString text;
    app->UndoType(text, 0);
    EXPECT_STREQ(text, "Select trackers to coalesce");
    // A changed setting asks for a new examination.
    co.SpinnerChange(w, kCoalesceThresSpin | kSpinChanged, 0.95);
    EXPECT_EQ(co.examined, 0);
    EXPECT_EQ(co.thres, 0.95);
    co.SpinnerChange(w, kCoalesceDistSpin | kSpinChanged, 500);
    EXPECT_EQ(co.coadist, 100);
    co.PanelCommand(w, kCoalesceCancel, 0);
    EXPECT_EQ(app->IsSelected(a) + app->IsSelected(b), 0);
    EXPECT_EQ(co.previewShown, 0);
    co.SaveState();
    EXPECT_STREQ(VuValue(app->CoalescePanelState(), "thres", "d"), "0.95");
}

// Coalescing a camera while another, shorter shot is active: the merge took
// the active shot's frames, so the absorbed tracker's frames past them were
// dropped, and the tracker that held them was deleted.
TEST_F(CoalesceOrbitTest, MergesOverTheTrackersOwnShotWhateverShotIsActive) {
    const TkInt a = Copy(0, 1, 40);
    Copy(0, 50, 90);
    app->activeShot = app->GetObjShot(app->NewCamera());
    ASSERT_EQ(app->GetShotEnd(app->activeShot), 9);
    app->CoalesceTrackers(cam, nullptr);

    ASSERT_EQ(app->NTracker(cam), originals + 1);
    int valid = 0;
    for (int f = 0; f <= 90; f++) valid += (app->GetTrackerOutcome(a, f) & TrackValid) ? 1 : 0;
    EXPECT_EQ(valid, 81);
    EXPECT_EQ(Range(a), std::make_pair(1, 90));
}

// ---- Close 3-D points ----

class CoaCloseTest : public CoalesceOrbitTest {
protected:
    // A full copy of original i with the given type and colour.
    TkInt Twin(int i, int type, int colour) {
        const TkInt t = Copy(i, 0, 90);
        app->Begin();
        app->SetTrackerType(t, type);
        app->SetTrackerPrimColor(t, colour);
        app->Accept("Tracker type");
        return t;
    }
    void Unsolve() {
        for (int i = 0; i < originals; i++) {
            const TkInt t = app->Tracker(cam, i);
            app->SetTrackerSolvePos(t, app->GetTrackerSolvePos(t), 0);
        }
    }
    int Run(double maxdist = 1e-5, int maxmerge = 100, int igncolor = 0) {
        CoaClose run(app, maxdist, maxmerge, igncolor);
        return run.Run(cam);
    }
};

TEST_F(CoaCloseTest, SpotsOfOppositePolarityNeverMerge) {
    struct Case {
        int typeA, typeB, merges;
    } cases[] = {{1, 2, 0}, {1, 0, 1}, {2, 0, 1}, {3, 5, 1}, {2, 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.typeA << " " << c.typeB);
        const int before = app->NTracker(cam);
        const TkInt a = Twin(0, c.typeA, kTrackerColorUnset);
        Twin(0, c.typeB, kTrackerColorUnset);
        // The original sits at the same point; unsolved, it is out of play.
        Unsolve();
        EXPECT_EQ(Run(), c.merges);
        EXPECT_EQ(app->NTracker(cam), before + 2 - c.merges);
        if (c.merges) {
            EXPECT_EQ(app->IsSelected(a), 1);
            EXPECT_EQ(Range(a), std::make_pair(0, 90));
        }
        // Leave only the originals for the next case.
        Tab<int> extra;
        for (int i = originals; i < app->NTracker(cam); i++) extra.Append(app->Tracker(cam, i));
        app->DeleteSelectedTrackers(&extra);
    }
}

TEST_F(CoaCloseTest, ColoursMustAgreeUnlessIgnored) {
    Unsolve();
    Twin(0, 0, 0x0000FF);
    Twin(0, 0, 0x00FF00);
    EXPECT_EQ(Run(1e-5, 100, 0), 0);
    EXPECT_EQ(Run(1e-5, 100, 1), 1);
    EXPECT_EQ(app->NTracker(cam), originals + 1);
}

// Duplicates of four points: maxmerge stops after one merge, a distance
// below the duplicates' separation merges nothing, and zero-weighting of a
// survivor is as before the run.
TEST_F(CoaCloseTest, StopsAtMaxMergeAndMaxDistAndKeepsZeroWeighting) {
    EXPECT_EQ(Run(1e-5, 0), 0);
    for (int i = 0; i < 4; i++) Twin(i, 0, kTrackerColorUnset);
    const int n = app->NTracker(cam);
    // The originals and their twins coincide: a distance of 0 still merges.
    EXPECT_EQ(Run(0, 1), 1);
    EXPECT_EQ(app->NTracker(cam), n - 1);
    EXPECT_EQ(app->NSelected(), 1);

    // Twin of point 5 moved 0.5 units away: beyond 0.4, within 0.6.
    const TkInt t = Twin(5, 0, kTrackerColorUnset);
    Vector p = app->GetTrackerSolvePos(t);
    p.x += 0.5;
    app->SetTrackerSolvePos(t, p, 1);
    const TkInt zwt = app->Tracker(cam, 6);
    app->SetIsZWT(zwt, 1);
    const TkInt plain = app->Tracker(cam, 7);
    const TkInt twin7 = Twin(7, 0, kTrackerColorUnset), twin6 = Twin(6, 0, kTrackerColorUnset);
    (void)twin7;
    (void)twin6;
    CoaClose probe(app, 0.4, 100, 0);
    probe.Build(cam);
    probe.PassOne();
    int i5 = -1;
    for (int i = 0; i < probe.entries.Count(); i++)
        if (probe.entries[i].tracker == t) i5 = i;
    ASSERT_GE(i5, 0);
    EXPECT_NEAR(probe.entries[i5].distSq, 0.25, 1e-9);

    const int before = app->NTracker(cam);
    EXPECT_EQ(Run(0.4), 5);  // three left of the first four, and points 6 and 7
    EXPECT_EQ(app->NTracker(cam), before - 5);
    EXPECT_EQ(app->IsZWT(zwt), 1);
    EXPECT_EQ(app->IsZWT(plain), 0);
    EXPECT_EQ(Run(0.6), 1);
}

// e1, e2, e3 on a line 0.1 and 0.2 apart: e1 and e2 are each other's
// buddies and e3's is e2.
TEST_F(CoaCloseTest, BuddiesOfThreeOnALine) {
    Tab<int> all;
    for (int i = 0; i < app->NTracker(cam); i++) all.Append(app->Tracker(cam, i));
    app->DeleteSelectedTrackers(&all);
    AddSolvedTracker(*app, cam, Vector(0, 0, 0));
    AddSolvedTracker(*app, cam, Vector(0.1, 0, 0));
    AddSolvedTracker(*app, cam, Vector(0.3, 0, 0));
    CoaClose run(app, 0.25, 100, 0);
    run.Build(cam);
    ASSERT_EQ(run.active, 3);
    run.PassOne();
    EXPECT_EQ(run.entries[0].buddy, 1);
    EXPECT_EQ(run.entries[1].buddy, 0);
    EXPECT_EQ(run.entries[2].buddy, 1);
    EXPECT_NEAR(run.entries[2].distSq, 0.04, 1e-12);
    // e1 wins the tie with e2.
    EXPECT_EQ(run.FindClosest(), 0);
}

TEST_F(CoaCloseTest, DraggingTheDistanceLeavesTheSceneAsItWas) {
    Twin(0, 0, kTrackerColorUnset);
    const int n = app->NTracker(cam), undos = app->UndoCount();
    CoaCloseUI ui(app);
    HWND w = nullptr;
    ui.SpinnerChange(w, kCoaCloseDistSpin | kSpinDragStart, 0);
    ui.SpinnerChange(w, kCoaCloseDistSpin | kSpinChanged, 0.001);
    EXPECT_EQ(app->NTracker(cam), n - 1);
    EXPECT_EQ(std::string(ui.controls.result).rfind("Would merge away 1 trackers (", 0), 0u) << ui.controls.result;
    ui.SpinnerChange(w, kCoaCloseDistSpin | kSpinDragEnd, 0.001);
    EXPECT_EQ(app->NTracker(cam), n);
    EXPECT_EQ(app->UndoCount(), undos);
    EXPECT_EQ(ui.maxdist, 0.001);

    ui.PanelCommand(w, kCoaCloseGo, 0);
    EXPECT_EQ(app->NTracker(cam), n - 1);
    RString text;
    app->UndoType(text, 0);
    EXPECT_STREQ(text, "Coalesce Closest");
    EXPECT_EQ(std::string(ui.controls.result).rfind("Merged away 1 trackers (", 0), 0u);
}

// A distance kept in the panel's state that is no number (a damaged scene's
// window states) leaves the distance as it was: as a limit it let every
// merge through, so Go merged the closest pairs however far apart, up to the
// most merges of a run.
TEST_F(CoaCloseTest, ADistanceOfNoNumberInThePanelStateIsNoLimit) {
    Twin(0, 0, kTrackerColorUnset);
    const int n = app->NTracker(cam);
    app->CoaClosePanelState().Set("maxdist", std::numeric_limits<double>::quiet_NaN());
    CoaCloseUI ui(app);
    HWND w = nullptr;
    ui.InitPanel(w);
    EXPECT_EQ(ui.maxdist, 0.00001);
    ui.PanelCommand(w, kCoaCloseGo, 0);
    EXPECT_EQ(app->NTracker(cam), n - 1);  // the twin alone
    ui.Destroyed(w);
}

// A solved position of no number (a damaged scene, a failed re-solve) is
// near nothing. As a buddy's distance it passed every limit, so the first
// tracker was merged into it however far the others lay; and, listed first,
// it hid the pairs that do lie close.
TEST_F(CoaCloseTest, APositionOfNoNumberIsNearNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double second;  // x of the tracker beside the one at the origin
        int merges;
    } cases[] = {{5, 0}, {0.1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        Tab<int> all;
        for (int i = 0; i < app->NTracker(cam); i++) all.Append(app->Tracker(cam, i));
        app->DeleteSelectedTrackers(&all);
        const TkInt lost = AddSolvedTracker(*app, cam, Vector(nan, 0, 0));
        const TkInt origin = AddSolvedTracker(*app, cam, Vector(0, 0, 0));
        AddSolvedTracker(*app, cam, Vector(c.second, 0, 0));
        app->ClearSelection();
        EXPECT_EQ(Run(0.25), c.merges);
        ASSERT_EQ(app->NTracker(cam), 3 - c.merges);
        EXPECT_TRUE(std::isnan(app->GetTrackerSolvePos(lost).x));
        // The survivor is the tracker at the origin, selected.
        EXPECT_EQ(app->IsSelected(lost), 0);
        EXPECT_EQ(app->IsSelected(origin), c.merges);
    }
}

// Candidates solved to no number put points of no number into a frame's
// search: sorting them by u broke the order, and a true pair beside them
// was not found.
TEST_F(CoalesceOrbitTest, CandidatesOfNoNumberHideNoTruePair) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int i = 2; i < originals; i++)
        app->SetTrackerSolvePos(app->Tracker(cam, i), Vector(nan, nan, nan), 1);
    const TkInt a = Copy(0, 1, 40);
    const TkInt b = Copy(0, 50, 90);
    Coalesce co(app, cam);
    co.incl_superv = 1;
    co.Examine();
    EXPECT_TRUE(Kept(co, a, b));
    EXPECT_TRUE(Kept(co, b, a));
    EXPECT_EQ(co.CountVictims(), 1);
}

}  // namespace
}  // namespace corvex::test
