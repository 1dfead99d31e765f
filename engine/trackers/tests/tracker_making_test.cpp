// Trackers made as one run (TrackerMaking) against the same trackers made
// one at a time with every write recorded: the same scene, the same undo
// step, the caches and the selection as a reload leaves them.

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "engine/scene/ruid.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tests/tracker_fixture.h"
#include "engine/trackers/tracker_cache.h"
#include "engine/trackers/tracker_from_track.h"
#include "engine/trackers/tracker_record.h"

namespace {

int64_t StillClock() { return 0; }

class TrackerMakingTest : public corvex::test::TrackerTest {
protected:
    void SetUp() override {
        TrackerTest::SetUp();
        savedClock = SetRUIDClock(&StillClock);
        // Trackers already there, one selected, so that the pairing and the
        // selection have something to keep.
        for (int i = 0; i < 3; i++) TrackedTracker(0, 4);
        app->SetSelected(app->Tracker(cam, 1), 1);
        app->Accept("before");
        ASSERT_EQ(app->NSelected(), 1);
    }
    void TearDown() override {
        SetRUIDClock(savedClock);
        TrackerTest::TearDown();
    }

    // n trackers set up as the lens grid's finder sets them; run: as one run.
    void Make(int n, bool run) {
        RUID_high_water = 1000;  // the same ids in both forms
        std::optional<TrackerMaking> making;
        if (run) making.emplace(*app);
        for (int i = 0; i < n; i++) {
            const TkInt t = app->NewTracker(cam);
            std::optional<UndoSuspender> inside;
            if (run) inside.emplace(app);
            const PoinT p(-0.9 + 0.007 * i, 0.5 - 0.003 * i);
            app->SetTrackerType(t, kTrackerSymmetric);
            app->SetTrackerSizeAspect(t, 7, 0.0125, 1.0);
            app->SetTrackerSearch(t, 7, PoinT(0.015, 0.02));
            app->SetTrackerEnable(t, 7, 1);
            app->SetTrackerKey(t, 7, p, 0);
            app->SetTrackerHistory(t, 7, 15, p, 0, 0);
        }
    }

    // Every tracker has its own cache, and the selection list is the flags'.
    void ExpectPairedAndSelection() {
        for (TkInt t = 0; t < app->TNTracker(); t++) {
            ASSERT_NE(app->GetTrackerCache(t), nullptr);
            EXPECT_EQ(app->GetTrackerCache(t)->tracker, t);
            EXPECT_EQ(app->GetTrackerCache(t)->runId, app->GetTrackerID(t));
        }
        std::vector<TkInt> flagged, listed;
        for (int i = 0; i < app->NTracker(cam); i++)
            if (app->IsSelected(app->Tracker(cam, i))) flagged.push_back(app->Tracker(cam, i));
        for (int i = 0; i < app->NSelected(); i++) listed.push_back(app->Selected(i));
        EXPECT_EQ(flagged, listed);
    }

    RUIDClock savedClock = nullptr;
};

TEST_F(TrackerMakingTest, OneRunMakesTheSceneAndTheUndoStepOfOneAtATime) {
    const std::string before = Dump();
    std::vector<std::string> made;
    for (bool run : {false, true}) {
        Make(150, run);
        const std::string after = Dump();
        made.push_back(after);
        EXPECT_EQ(app->NTracker(cam), 153);
        EXPECT_EQ(Name(app->Tracker(cam, 152)), "Tracker153");
        ExpectPairedAndSelection();
        app->Accept("made");
        app->UndoScene(0);
        EXPECT_EQ(Dump(), before) << (run ? "one run" : "one at a time");
        app->RedoScene();
        EXPECT_EQ(Dump(), after) << (run ? "one run" : "one at a time");
        app->UndoScene(0);
        EXPECT_EQ(app->NTracker(cam), 3);
        app->ReloadTrackers();
    }
    EXPECT_EQ(made[0], made[1]);
}

TEST_F(TrackerMakingTest, ARunsTrackersAreEditedDeletedAndUndoneAsOneAtATimes) {
    // A run's trackers are built in place from one block of nodes: edited,
    // partly deleted, undone and redone they stay the one-at-a-time form's.
    const std::string before = Dump();
    std::vector<std::vector<std::string>> steps(2);
    for (bool run : {false, true}) {
        std::vector<std::string>& seen = steps[run ? 1 : 0];
        Make(40, run);
        app->Accept("made");
        for (int i = 3; i < 43; i += 4) {
            const TkInt t = app->Tracker(cam, i);
            app->SetTrackerType(t, kTrackerPattern);
            app->SetTrackerName(t, "a name longer than a node keeps in its own bytes");
            app->SetTrackerGain(t, 0.5);
        }
        app->Accept("edited");
        seen.push_back(Dump());
        app->ClearSelection();
        for (int i = 3; i < 43; i += 3) app->SetSelected(app->Tracker(cam, i), 1);
        app->DeleteSelectedTrackers(nullptr);
        app->Accept("deleted");
        seen.push_back(Dump());
        app->UndoScene(0);
        app->UndoScene(0);
        seen.push_back(Dump());
        app->RedoScene();
        app->RedoScene();
        EXPECT_EQ(Dump(), seen[1]);
        for (int k = 0; k < 3; k++) app->UndoScene(0);
        EXPECT_EQ(Dump(), before) << (run ? "one run" : "one at a time");
        app->FlushUndo();
        app->ReloadTrackers();
    }
    EXPECT_EQ(steps[0], steps[1]);
}

TEST_F(TrackerMakingTest, ARunNamesTrackersAsTheSerialPrints) {
    // A run writes the name itself, not through the formatter.
    for (int serial : {17, 1000000000, INT_MAX, -7, INT_MIN}) {
        app->SetI(serial, kClassScene, kScnTrackerCounter);
        TkInt t = -1;
        {
            TrackerMaking making(*app);
            t = app->NewTracker(cam);
        }
        char want[32];
        std::snprintf(want, sizeof want, "Tracker%d", serial);
        EXPECT_EQ(Name(t), want);
    }
}

TEST_F(TrackerMakingTest, ARunAfterAnUndoRepairsThePairingAsEachNewTrackerDid) {
    // Undo brings back trackers the caches no longer pair with; the reload
    // at the end of the run pairs them as a reload after each tracker did.
    const TkInt gone = app->Tracker(cam, 0);
    app->SetSelected(gone, 1);
    app->DeleteSelectedTrackers(nullptr);
    app->Accept("delete");
    app->UndoScene(0);
    ASSERT_EQ(app->NTracker(cam), 3);
    Make(5, true);
    ExpectPairedAndSelection();
    EXPECT_EQ(app->NSelected(), 1);
}

TEST_F(TrackerMakingTest, NestedRunsReloadOnceAtTheOutermostEnd) {
    {
        TrackerMaking outer(*app);
        {
            TrackerMaking inner(*app);
            app->NewTracker(cam);
        }
        app->NewTracker(cam);
    }
    ExpectPairedAndSelection();
    EXPECT_EQ(app->TNTracker(), 5);
}

TEST_F(TrackerMakingTest, HostTracksMadeAsOneRunAreTheTrackersMadeOneByOne) {
    // The host import builds its trackers in one run: named, keyed and
    // locked as one at a time, a track refused half-way taken away again and
    // its serial given back, the caches paired and the selection kept.
    struct Track {
        const char* name;
        std::vector<int> frames;  // a frame off the shot's 100 refuses the track there
    };
    const std::vector<Track> tracks = {
        {"a", {0, 1, 2}}, {"", {5, 9}}, {"cut", {3, 4, 400, 5}}, {"b", {99}}, {"off", {-1}}, {"a", {7, 8}},
    };
    const std::string before = Dump();
    std::vector<std::string> made;
    for (bool run : {false, true}) {
        RUID_high_water = 1000;
        std::vector<TkInt> got;
        {
            std::optional<TrackerMaking> making;
            if (run) making.emplace(*app);
            for (const Track& tr : tracks) {
                CorvexLib::TrackDescription d;
                d.type = kTrackerSymmetric;
                d.name = tr.name;
                d.defaultWeight = 0.5;
                d.size = 0.02;
                d.aspect = 1.0;
                size_t k = 0;
                const CorvexLib::TrackPointSource next = [&](CorvexLib::TrackPoint& pt, double& weight) {
                    if (k == tr.frames.size()) return false;
                    pt.frame = tr.frames[k];
                    pt.x = float(10 + k);
                    pt.y = float(20 + 2 * k);
                    weight = k % 2 ? -1 : 0.75;
                    k++;
                    return true;
                };
                got.push_back(CorvexLib::createTrackerFromTrack(app, cam, d, next, 100, 50));
            }
        }
        EXPECT_EQ(got, (std::vector<TkInt>{3, 4, -1, 5, -1, 6}));
        const std::string after = Dump();
        made.push_back(after);
        EXPECT_EQ(Name(6), "a");
        ExpectPairedAndSelection();
        app->Accept("imported");
        app->UndoScene(0);
        EXPECT_EQ(Dump(), before) << (run ? "one run" : "one at a time");
        app->RedoScene();
        EXPECT_EQ(Dump(), after) << (run ? "one run" : "one at a time");
        app->UndoScene(0);
        app->ReloadTrackers();
    }
    EXPECT_EQ(made[0], made[1]);
}

}  // namespace
