// Glitch repair, cloning, splitting, the offset operations and the hold
// tool's span clobbering on hand-built tracks of a 100-frame shot. Every
// frame these edits re-track is keyed or off, so no footage is needed.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/hold_prep_tool.h"
#include "engine/trackers/tests/tracker_fixture.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/shot_kit_test.h"

namespace corvex::test {
namespace {

constexpr int kRepairValid = TrackProcessed | TrackEnabled | TrackValid;
// History positions are stored as float32.
constexpr double kRepairPosTol = 1e-7;

class TrackRepairTest : public TrackerTest {
protected:
    // On over exactly [first, last] in its own direction, valid there at
    // (f / 100, -f / 100).
    TkInt Run(int first, int last, int backward = 0) {
        TkInt t = app->NewTracker(cam);
        app->SetTrackerBackward(t, backward);
        if (backward) {
            app->SetTrackerEnable(t, last, 1);
            if (first > 0) app->SetTrackerEnable(t, first - 1, 0);
        } else {
            app->SetTrackerEnable(t, first, 1);
            if (last < 99) app->SetTrackerEnable(t, last + 1, 0);
        }
        for (int f = first; f <= last; f++) Put(t, f, PoinT(f * 0.01, -f * 0.01));
        return t;
    }
    void Put(TkInt t, int f, const PoinT& p) { app->SetTrackerHistory(t, f, kRepairValid, p, 0.9, 1); }
    int Valid(TkInt t, int f) { return (app->GetTrackerOutcome(t, f) & TrackValid) != 0; }
    int Keyed(TkInt t, int f) { return app->TrackerKeyIdx(t, f, nullptr) >= 0; }
    PoinT Pos(TkInt t, int f) { return app->GetTrackerPos(t, f, 0); }
    // The frames of [0, 99] where pred holds, as "a-b" runs.
    template <class Pred>
    std::string Runs(Pred pred) {
        std::string out;
        for (int f = 0; f <= 99; f++) {
            if (!pred(f)) continue;
            int g = f;
            while (g < 99 && pred(g + 1)) g++;
            char run[32];
            std::snprintf(run, sizeof run, "%s%d-%d", out.empty() ? "" : ",", f, g);
            out += run;
            f = g;
        }
        return out;
    }
    std::string ValidRuns(TkInt t) {
        return Runs([&](int f) { return Valid(t, f); });
    }
    std::string OnRuns(TkInt t) {
        return Runs([&](int f) { return app->GetTrackerEnable(t, f) != 0; });
    }
};

// Run ends of a track on 10-40 in both directions: the key moves inward only
// on the side tracking starts from.
TEST_F(TrackRepairTest, RepairHandsARunEndToItsNeighbour) {
    struct Case {
        int backward, frame;
        const char* valid;
        int keyAt;  // -1: no new key
    } cases[] = {
        {0, 10, "11-40", 11},
        {0, 40, "10-39", -1},
        {1, 40, "10-39", 39},
        {1, 10, "11-40", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "backward " << c.backward << " frame " << c.frame);
        const TkInt t = Run(10, 40, c.backward);
        EXPECT_EQ(app->Repair(t, c.frame, 0), 1);
        EXPECT_EQ(ValidRuns(t), c.valid);
        EXPECT_EQ(OnRuns(t), c.valid);
        EXPECT_EQ(app->NTrackerKey(t), c.keyAt >= 0 ? 1 : 0);
        if (c.keyAt >= 0) {
            EXPECT_TRUE(Keyed(t, c.keyAt));
            EXPECT_EQ(app->GetTrackerOutcome(t, c.keyAt), kRepairValid | TrackKeyed);
            EXPECT_NEAR(Pos(t, c.keyAt).x, c.keyAt * 0.01, kRepairPosTol);
        }
    }
}

TEST_F(TrackRepairTest, RepairInsideARunKeysTheMeanOfItsNeighbours) {
    const TkInt t = Run(10, 40);
    Put(t, 24, PoinT(0.1, 0.1));
    Put(t, 26, PoinT(0.3, 0.5));
    EXPECT_EQ(app->Repair(t, 25, 0), 1);
    EXPECT_TRUE(Keyed(t, 25));
    EXPECT_EQ(app->GetTrackerOutcome(t, 25), kRepairValid | TrackKeyed);
    EXPECT_NEAR(Pos(t, 25).x, 0.2, kRepairPosTol);
    EXPECT_NEAR(Pos(t, 25).y, 0.3, kRepairPosTol);
    EXPECT_EQ(ValidRuns(t), "10-40");
}

// Refusals and frames without a repair report 0 and change nothing.
TEST_F(TrackRepairTest, RepairThatDoesNothingReportsFailure) {
    const TkInt t = Run(10, 40);
    const TkInt lone = Run(60, 60);
    const std::string before = Dump();
    EXPECT_EQ(app->Repair(lone, 60, 0), 0);
    EXPECT_EQ(app->Repair(t, -1, 0), 0);
    EXPECT_EQ(app->Repair(t, 100, 0), 0);
    EXPECT_EQ(app->Repair(-1, 20, 0), 0);
    EXPECT_EQ(Dump(), before);

    app->SetTrackerDone(t, 1);
    const std::string locked = Dump();
    EXPECT_EQ(app->Repair(t, 10, 0), 0);
    EXPECT_EQ(Dump(), locked);
    // Forced: repaired and locked again.
    EXPECT_EQ(app->Repair(t, 10, 1), 1);
    EXPECT_EQ(app->GetTrackerDone(t), 1);
    EXPECT_EQ(ValidRuns(t), "11-40");
    EXPECT_TRUE(Keyed(t, 11));
}

// u-velocities around frame 50 pick the frame with the stray position.
TEST_F(TrackRepairTest, RepairVelPicksTheStrayFrame) {
    struct Case {
        double u48, u49, u50, u51;
        int keyed;
        double keyU;
    } cases[] = {
        {0.5, 0.51, 0.71, 0.53, 50, 0.52},  // velocities 0.01, 0.2, -0.18
        {0.5, 0.70, 0.52, 0.53, 49, 0.51},  // velocities 0.2, -0.18, 0.01
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyed);
        const TkInt t = Run(0, 99);
        const double u[] = {c.u48, c.u49, c.u50, c.u51};
        for (int i = 0; i < 4; i++) Put(t, 48 + i, PoinT(u[i], 0.2));
        EXPECT_EQ(app->RepairVel(t, 50, 0, 1), 1);
        EXPECT_EQ(app->NTrackerKey(t), 1);
        EXPECT_TRUE(Keyed(t, c.keyed));
        EXPECT_NEAR(Pos(t, c.keyed).x, c.keyU, kRepairPosTol);
    }
    // The first frame after a gap: f - 1 is the run start.
    const TkInt gap = Run(20, 99);
    EXPECT_EQ(app->RepairVel(gap, 21, 1, 1), 1);
    EXPECT_EQ(ValidRuns(gap), "21-99");
    EXPECT_TRUE(Keyed(gap, 21));
    // No velocity at f: nothing to repair.
    const std::string before = Dump();
    EXPECT_EQ(app->RepairVel(gap, 20, 0, 1), 0);
    EXPECT_EQ(Dump(), before);
}

TEST_F(TrackRepairTest, CloneNamesTakeTheFirstFreeCounter) {
    struct Case {
        const char* name;
        const char* suffix;
        std::vector<std::string> clones;
    } cases[] = {
        {"Tracker7", "Clone", {"Tracker7Clone", "Tracker7Clone1", "Tracker7Clone2"}},
        {"Tracker4", "split", {"Tracker4split", "Tracker4split1", "Tracker4split2"}},
        {"Tracker4", "L1", {"Tracker4L1", "Tracker4L2"}},
        {"Tracker4", " Far", {"Tracker4 Far", "Tracker4 Far1"}},
        {"Tracker4", "", {"Tracker41", "Tracker42"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suffix);
        TearDown();  // a fresh scene per case
        SetUp();
        const TkInt t = Run(0, 9);
        app->SetTrackerName(t, c.name);
        for (const std::string& expected : c.clones) EXPECT_EQ(Name(app->CloneTracker(t, c.suffix, 1)), expected);
    }
    // Clones of clones go back to the stem before counting.
    TearDown();
    SetUp();
    const TkInt t = Run(0, 9);
    app->SetTrackerName(t, "Tracker4");
    const TkInt split = app->CloneTracker(t, "split", 1);
    EXPECT_EQ(Name(app->CloneTracker(split, "split", 1)), "Tracker4split1");
    const TkInt split5 = app->CloneTracker(t, "split", 1);
    app->SetTrackerName(split5, "Tracker4split5");
    EXPECT_EQ(Name(app->CloneTracker(split5, "split", 1)), "Tracker4split2");
}

TEST_F(TrackRepairTest, CloneIsAWholeCopyWithItsOwnIdAndCache) {
    const TkInt t = Run(10, 40);
    app->SetTrackerKey(t, 20, PoinT(0.5, 0.5), 1);
    RUID newest = 0;
    for (TkInt i = 0; i < app->TNTracker(); i++) newest = std::max(newest, app->GetTrackerID(i));
    const int listed = app->NTracker(cam);

    const TkInt n = app->CloneTracker(t, "Clone", 1);
    EXPECT_EQ(app->NTracker(cam), listed + 1);
    EXPECT_EQ(app->Tracker(cam, listed), n);
    EXPECT_GT(app->GetTrackerID(n), newest);
    EXPECT_EQ(app->GetPlanarLayer(n), app->GetTrackerID(n));
    EXPECT_EQ(ValidRuns(n), "10-40");
    EXPECT_TRUE(Keyed(n, 20));

    // Kept out of the object's list, the clone still has its own cache.
    app->SetTrackerDone(t, 1);
    const TkInt far = app->CloneTracker(t, " Far", 0);
    EXPECT_EQ(app->NTracker(cam), listed + 1);
    EXPECT_EQ(app->GetTrackerObject(far), cam);
    EXPECT_EQ(app->GetTrackerDone(far), 1);
    ASSERT_EQ(app->TNTracker(), far + 1);
    ASSERT_NE(app->GetTrackerCache(far), nullptr);
    EXPECT_EQ(app->GetTrackerCache(far)->tracker, far);
    EXPECT_EQ(app->GetTrackerCache(far)->runId, app->GetTrackerID(far));
}

TEST_F(TrackRepairTest, SplitCutsTheTrackBeforeTheFrame) {
    struct Case {
        int backward;
        const char *oldValid, *newValid;
        int keyAt;
    } cases[] = {
        {0, "0-49", "50-99", 50},
        {1, "50-99", "0-49", 49},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.backward);
        const TkInt t = Run(0, 99, c.backward);
        const TkInt n = app->SplitTracker(t, 50);
        EXPECT_EQ(Name(n), Name(t) + "split");
        EXPECT_EQ(ValidRuns(t), c.oldValid);
        EXPECT_EQ(OnRuns(t), c.oldValid);
        EXPECT_EQ(ValidRuns(n), c.newValid);
        EXPECT_EQ(OnRuns(n), c.newValid);
        EXPECT_TRUE(Keyed(n, c.keyAt));
        EXPECT_NEAR(Pos(n, c.keyAt).x, c.keyAt * 0.01, kRepairPosTol);
        EXPECT_EQ(app->NTrackerKey(t), 0);
    }
}

TEST_F(TrackRepairTest, BakeOutOffsetMakesKeysOfTheOffsetFrames) {
    const TkInt t = Run(0, 99);
    app->SetTrackerOffset(t, 20, PoinT(0.01, 0));
    app->SetTrackerOffsetActive(t, 20, 1);
    app->SetTrackerOffsetActive(t, 30, 0);

    app->SetTrackerDone(t, 1);
    const std::string locked = Dump();
    app->BakeOutOffset(t);
    EXPECT_EQ(Dump(), locked);
    app->SetTrackerDone(t, 0);

    app->BakeOutOffset(t);
    EXPECT_EQ(app->TrackerOffsetPresent(t), 0);
    EXPECT_LT(app->TrackerOffsetKeyIdx(t, 20), 0);
    for (int f = 0; f <= 99; f++) {
        SCOPED_TRACE(f);
        const int offset = f >= 20 && f <= 29;
        EXPECT_EQ(Keyed(t, f), offset);
        EXPECT_EQ(app->GetTrackerOutcome(t, f), offset ? kRepairValid | TrackKeyed : kRepairValid);
        EXPECT_NEAR(Pos(t, f).x, f * 0.01 + (offset ? 0.01 : 0), kRepairPosTol);
    }
    EXPECT_EQ(app->NTrackerKey(t), 10);
}

TEST_F(TrackRepairTest, PreFlattenOffsetPinsThePrecedingFrame) {
    const TkInt t = Run(0, 99);
    app->SetTrackerOffset(t, 10, PoinT(0, 0));
    app->SetTrackerOffset(t, 30, PoinT(0.02, 0.04));
    app->SetTrackerOffset(t, 60, PoinT(0.0, 0.01));
    app->SetTrackerOffsetActive(t, 0, 1);
    const PoinT at19 = app->GetTrackerOffset(t, 19);
    app->PreFlattenOffset(t, 20);
    EXPECT_GE(app->TrackerOffsetKeyIdx(t, 19), 0);
    EXPECT_NEAR(app->GetTrackerOffset(t, 19).x, at19.x, kRepairPosTol);
    EXPECT_NEAR(app->GetTrackerOffset(t, 19).y, at19.y, kRepairPosTol);

    const std::string before = Dump();
    app->PreFlattenOffset(t, 0);  // no frame before the shot start
    EXPECT_EQ(Dump(), before);
}

// A tracker that does not exist and a cut that leaves the shot make no
// tracker and change nothing.
TEST_F(TrackRepairTest, CloneAndSplitRefuseWhatIsNotThere) {
    const TkInt t = Run(0, 99);
    const int trackers = app->TNTracker();
    const std::string before = Dump();
    EXPECT_EQ(app->CloneTracker(-1, "Clone", 1), -1);
    EXPECT_EQ(app->CloneTracker(trackers, "Clone", 1), -1);
    for (int f : {-5, 0, 100, 1 << 30, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(f);
        EXPECT_EQ(app->SplitTracker(t, f), -1);
    }
    EXPECT_EQ(app->SplitTracker(-1, 50), -1);
    EXPECT_EQ(app->SplitTracker(trackers, 50), -1);
    EXPECT_EQ(app->TNTracker(), trackers);
    EXPECT_EQ(Dump(), before);
    // The cuts next to the shot's ends leave one frame on one side.
    const TkInt n = app->SplitTracker(t, 99);
    ASSERT_GE(n, 0);
    EXPECT_EQ(ValidRuns(t), "0-98");
    EXPECT_EQ(ValidRuns(n), "99-99");
    const TkInt m = app->SplitTracker(t, 1);
    ASSERT_GE(m, 0);
    EXPECT_EQ(ValidRuns(t), "0-0");
    EXPECT_EQ(ValidRuns(m), "1-98");
}

// Positions and offsets that are not numbers (a damaged scene) make no key:
// each edit that would key one is refused and the track stays as it was.
TEST_F(TrackRepairTest, NonFiniteValuesMakeNoKeys) {
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    for (const PoinT bad : {PoinT(nan, 0), PoinT(0, inf), PoinT(-inf, nan), PoinT(1e300, 0)}) {
        SCOPED_TRACE(bad.x);
        TearDown();
        SetUp();
        const TkInt t = Run(10, 40);
        const std::string before = Dump();
        app->SetTrackerKey(t, 20, bad, 0);
        app->SetTrackerKey(t, 20, bad, 1);
        EXPECT_EQ(Dump(), before);

        // Between two such neighbours, and at a run's start whose key would
        // move onto one.
        Put(t, 24, bad);
        Put(t, 26, bad);
        Put(t, 11, bad);
        const std::string damaged = Dump();
        EXPECT_EQ(app->Repair(t, 25, 1), 0);
        EXPECT_EQ(app->Repair(t, 10, 1), 0);
        EXPECT_EQ(Dump(), damaged);
        for (int f = 0; f <= 99; f++) {
            if (!Keyed(t, f)) continue;
            EXPECT_TRUE(std::isfinite(Pos(t, f).x) && std::isfinite(Pos(t, f).y)) << f;
        }

        // An offset that is not a number: those frames keep their tracked
        // position and the offset channels are emptied all the same.
        const TkInt u = Run(0, 99);
        app->SetTrackerOffset(u, 20, PoinT(0.01, 0));
        app->SetTrackerOffset(u, 25, bad);
        app->SetTrackerOffsetActive(u, 20, 1);
        app->SetTrackerOffsetActive(u, 30, 0);
        app->BakeOutOffset(u);
        EXPECT_EQ(app->TrackerOffsetPresent(u), 0);
        for (int f = 0; f <= 99; f++) {
            SCOPED_TRACE(f);
            if (!Keyed(u, f)) continue;
            EXPECT_TRUE(f >= 20 && f <= 29);
            EXPECT_TRUE(std::isfinite(Pos(u, f).x) && std::isfinite(Pos(u, f).y));
        }
    }
}

TEST_F(TrackRepairTest, ClobberSwitchesASpanOffAndKeysBothSides) {
    struct Case {
        int backward;
        int resumeAt, pinAt;  // turned on and keyed; keyed
    } cases[] = {{0, 31, 19}, {1, 19, 31}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.backward);
        const TkInt t = Run(0, 99, c.backward);
        HoldPrepTool tool(app);
        tool.shotStart = 0;
        tool.shotEnd = 99;
        const std::string before = Dump();
        tool.Clobber(t, 30, 1, 20);
        EXPECT_EQ(Dump(), before);

        tool.Clobber(t, 20, 1, 30);
        EXPECT_EQ(ValidRuns(t), "0-19,31-99");
        EXPECT_EQ(OnRuns(t), "0-19,31-99");
        for (int f : {c.resumeAt, c.pinAt}) {
            EXPECT_TRUE(Keyed(t, f)) << f;
            EXPECT_EQ(app->GetTrackerOutcome(t, f), kRepairValid | TrackKeyed) << f;
            EXPECT_NEAR(Pos(t, f).x, f * 0.01, kRepairPosTol);
        }
        EXPECT_EQ(app->NTrackerKey(t), 2);
    }
}


// ---- Splitting a solved tracker ----

class SplitSolvedTest : public ShotKitSceneTest {};

// Each half of a solved tracker is triangulated afresh from its own frames
// against the solved camera: with exact tracks both land on the point the
// whole track was solved to (wherever the tracker's position stood), stay
// solved, and keep their weighting.
TEST_F(SplitSolvedTest, BothHalvesAreTriangulatedOntoTheSolvedPoint) {
    Build(shotkit::OrbitShot(40, 30, 0));
    ASSERT_EQ(Solve(), 1) << Log();
    const Pint cam0 = truth.cameras[0].object;
    for (int zwt : {0, 1}) {
        SCOPED_TRACE(zwt);
        const TkInt t = truth.trackers[size_t(zwt)].tracker;
        ASSERT_EQ(app->GetTrackerIsSolved(t), 1);
        const Vector p = app->GetTrackerSolvePos(t);
        {
            // Knocked off its point: only a fresh triangulation brings a half back.
            UndoSuspender quiet(app);
            app->SetIsZWT(t, zwt);
            app->SetTrackerSolvePos(t, Vector(p.x + 3, p.y - 2, p.z + 1), 1);
        }
        const int before = app->NTracker(cam0);
        const TkInt n = app->SplitTracker(t, 20);
        ASSERT_GE(n, 0);
        EXPECT_EQ(app->NTracker(cam0), before + 1);
        for (TkInt h : {t, n}) {
            EXPECT_EQ(app->GetTrackerIsSolved(h), 1);
            EXPECT_EQ(app->IsZWT(h), zwt);
            const Vector q = app->GetTrackerSolvePos(h);
            EXPECT_NEAR(q.x, p.x, 1e-6 * (1 + std::fabs(p.x)));
            EXPECT_NEAR(q.y, p.y, 1e-6 * (1 + std::fabs(p.y)));
            EXPECT_NEAR(q.z, p.z, 1e-6 * (1 + std::fabs(p.z)));
        }
        PoinT uv;
        double fom = 0;
        EXPECT_TRUE(app->GetTrackerHistory(t, 19, uv, fom, 0) & TrackValid);
        EXPECT_FALSE(app->GetTrackerHistory(t, 20, uv, fom, 0) & TrackValid);
        EXPECT_FALSE(app->GetTrackerHistory(n, 19, uv, fom, 0) & TrackValid);
        EXPECT_TRUE(app->GetTrackerHistory(n, 20, uv, fom, 0) & TrackValid);
    }
}

}  // namespace
}  // namespace corvex::test
