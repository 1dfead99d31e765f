// The tracker caches follow their trackers by run-time id: after deletions,
// insertions, reordering and ids a file repeats, each tracker keeps the first
// cache that remembers its id.

#include <gtest/gtest.h>

#include <vector>

#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tests/tracker_fixture.h"
#include "engine/trackers/tracker_cache.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/refused_reallocs.h"

namespace {

class TrackerPairingTest : public corvex::test::TrackerTest {
protected:
    // A bare tracker record holding only its id, put in at index at (or
    // into the empty slot there).
    void BareTracker(int at, RUID id, bool insert = true) {
        if (insert) app->Insert(1, kClassTracker, at);
        app->Sprout(kClassTracker, at);
        app->SetRUID(id, kClassTracker, at, kTkID);
    }
    std::vector<const TrackerCache*> Caches() {
        std::vector<const TrackerCache*> out;
        for (TkInt t = 0; t < app->TNTracker(); t++) out.push_back(app->GetTrackerCache(t));
        return out;
    }
    void ExpectPaired() {
        for (TkInt t = 0; t < app->TNTracker(); t++) {
            EXPECT_EQ(app->GetTrackerCache(t)->tracker, t);
            EXPECT_EQ(app->GetTrackerCache(t)->runId, app->GetTrackerID(t)) << t;
        }
    }
};

TEST_F(TrackerPairingTest, CachesFollowTheirTrackersOutOfOrderAndThroughRepeatedIds) {
    UndoSuspender quiet(app);
    for (int i = 0; i < 4; i++) BareTracker(i, 100 + 10 * i);
    app->ReloadTrackers();
    const std::vector<const TrackerCache*> first = Caches();

    // Ids out of order: each cache goes with its tracker.
    app->SwapWithNext(kClassTracker, 1);
    app->ReloadTrackers();
    EXPECT_EQ(Caches(), (std::vector<const TrackerCache*>{first[0], first[2], first[1], first[3]}));
    ExpectPaired();

    // A repeated id: the first tracker takes the cache, the second a new one;
    // a cache whose id no tracker has any more is gone.
    app->SetRUID(100, kClassTracker, 3, kTkID);
    app->ReloadTrackers();
    std::vector<const TrackerCache*> now = Caches();
    EXPECT_EQ(now[0], first[0]);
    EXPECT_EQ(now[1], first[2]);
    EXPECT_EQ(now[2], first[1]);
    EXPECT_NE(now[3], first[3]);
    ExpectPaired();

    // Two caches of one id: taken in their order by the trackers of that id
    // in theirs, whatever stands between.
    const TrackerCache* repeat = now[3];
    app->Delete(1, kClassTracker, 0);
    BareTracker(1, 100);
    app->ReloadTrackers();
    now = Caches();
    ASSERT_EQ(now.size(), 4u);
    EXPECT_EQ(now[0], first[2]);
    EXPECT_EQ(now[1], first[0]);
    EXPECT_EQ(now[2], first[1]);
    EXPECT_EQ(now[3], repeat);
    ExpectPaired();
}

TEST_F(TrackerPairingTest, AHundredThousandCachesArePairedAfterDeletionsAndInsertions) {
    // Each tracker once searched the caches from the first one not taken:
    // past 100000 caches of deleted trackers, or past all of them for
    // 100000 trackers without one, each pairing took half a minute. The test time limit is the bound.
    constexpr int kHalf = 100000;
    UndoSuspender quiet(app);
    app->Delete(app->TNTracker(), kClassTracker, 0);
    for (int i = 0; i < 2 * kHalf; i++) BareTracker(i, 1000000 + i, false);
    app->ReloadTrackers();
    const std::vector<const TrackerCache*> all = Caches();

    app->Delete(kHalf, kClassTracker, 0);
    app->ReloadTrackers();
    ASSERT_EQ(app->TNTracker(), kHalf);
    for (TkInt t : {0, kHalf / 2, kHalf - 1}) EXPECT_EQ(app->GetTrackerCache(t), all[kHalf + t]) << t;

    app->Insert(kHalf, kClassTracker, 0);
    for (int i = 0; i < kHalf; i++) BareTracker(i, 1 + i, false);
    app->ReloadTrackers();
    ASSERT_EQ(app->TNTracker(), 2 * kHalf);
    EXPECT_EQ(app->GetTrackerCache(kHalf), all[kHalf]);
    EXPECT_EQ(app->GetTrackerCache(2 * kHalf - 1), all[2 * kHalf - 1]);
    EXPECT_EQ(app->GetTrackerCache(0)->runId, 1);
}

// Re-pairing with no memory for the new list (as when a cancel or an undo
// runs short of memory) keeps the caches: an append that failed half way
// dropped every cache after it, lost, and left the trackers past the cut
// without one, so the next reader of a tracker's cache read past the list.
TEST_F(TrackerPairingTest, RepairingWithoutRoomKeepsEveryCache) {
    UndoSuspender quiet(app);
    for (int i = 0; i < 4; i++) BareTracker(i, 100 + 10 * i);
    app->ReloadTrackers();
    const std::vector<const TrackerCache*> first = Caches();
    for (int pass = 0; pass < 3; pass++) {
        SCOPED_TRACE(pass);
        {
            corvex::test::RefusedReallocs shortOfMemory(1, pass);
            app->ReloadTrackers();
        }
        EXPECT_EQ(Caches(), first);
        ExpectPaired();
    }
}

}  // namespace
