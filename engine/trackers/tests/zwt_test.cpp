// Zero-weighted trackers through the tracker facade: on a scene solved by the
// engine, and on one whose solved paths are the shot kit's truth, RunZWT and
// UpdateZWT put each zero-weighted tracker at its true point, reach the
// objects seen through a camera, leave every other tracker alone, do nothing
// while the calculation counter is off, and give the same positions on any
// thread count. The key follow-up stops at a locked tracker.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/phases/regular_phases.h"
#include "engine/platform/parallel_server.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/pool_scope.h"
#include "testsupport/solve_check.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/tracker_fixtures.h"

namespace corvex::test {
namespace {

using shotkit::ShotKitOptions;
using shotkit::ShotTruth;
using shotkit::TrackerTruth;

// What a tracker's solve results are, to tell a touched tracker from one
// left alone.
struct ZwSolved {
    Vector pos;
    int state;
    double error;
    bool operator==(const ZwSolved& o) const {
        return pos.x == o.pos.x && pos.y == o.pos.y && pos.z == o.pos.z && state == o.state &&
               error == o.error;
    }
};

class ZwtFacadeTest : public FreshSceneTest {
protected:
    void Build(const ShotKitOptions& o) {
        std::string err;
        ASSERT_EQ(shotkit::BuildSyntheticShot(*app, o, truth, &err), 1) << err;
    }
    // The truth written as the solved paths, so the triangulation reads an
    // exactly solved scene.
    void SolveByTruth() {
        for (const shotkit::CameraTruth& c : truth.cameras)
            for (size_t f = 0; f < c.pose.size(); f++)
                app->SetObjSolveTrans(c.object, static_cast<int>(f), c.pose[f], kKeySet, kPathCornerAll);
        for (const shotkit::ObjectTruth& m : truth.objects)
            for (size_t f = 0; f < m.pose.size(); f++)
                app->SetObjSolveTrans(m.object, static_cast<int>(f), m.pose[f], kKeySet, kPathCornerAll);
    }
    ZwSolved Solved(TkInt t) {
        return ZwSolved{app->GetTrackerSolvePos(t), app->GetTrackerIsSolved(t), app->GetTrackerError(t)};
    }
    // Every n-th near tracker of the owner (-1 world) becomes zero-weighted
    // with its solve thrown away.
    std::vector<const TrackerTruth*> MakeZwt(int owner, int every) {
        std::vector<const TrackerTruth*> out;
        int k = 0;
        for (const TrackerTruth& tt : truth.trackers) {
            if (tt.owner != owner || tt.far || tt.outlier || k++ % every) continue;
            app->SetIsZWT(tt.tracker, 1);
            Forget(tt.tracker);
            out.push_back(&tt);
        }
        return out;
    }
    void Forget(TkInt t) {
        app->SetTrackerSolvePos(t, Vector(0, 0, 0), 0);
        app->SetTrackerError(t, 0);
    }
    std::vector<ZwSolved> AllSolved() {
        std::vector<ZwSolved> out;
        for (int t = 0; t < app->TNTracker(); t++) out.push_back(Solved(t));
        return out;
    }
    static double Miss(const TrackerTruth& tt, const Vector& got) {
        return Length(got - tt.pos) / Length(tt.pos);
    }

    ShotTruth truth;
};

ShotKitOptions ZwOrbit(bool withObject) {
    ShotKitOptions o;
    o.seed = 17;
    o.cameras[0].last = 29;
    o.cameras[0].lens.distort = -0.02;
    o.points.count = 24;
    if (withObject) o.objects.push_back(shotkit::MovingObject());
    return o;
}

// The engine's own solve, with a few trackers zero-weighted from the start:
// their recomputed positions land on the truth as closely as the solved
// points do, and no other tracker moves.
TEST_F(ZwtFacadeTest, RunZWTOnASolvedShotFindsTheTruePoint) {
    Build(shotkit::OrbitShot(40, 40, 0));
    std::vector<const TrackerTruth*> zwt = MakeZwt(-1, 7);
    ASSERT_GE(zwt.size(), 5u);
    PoolScope pool(0);
    app->solveCancel = 0;
    app->solvePhase = -1;
    app->phaseRerun = 2;
    ASSERT_EQ(app->SolveScene(), 1);
    shotkit::SolveCheck c;
    ASSERT_EQ(shotkit::CheckCameraSolve(*app, truth, 0, c), 1);
    ASSERT_LT(c.maxCentre, 1e-6 * c.sceneSize);

    for (const TrackerTruth* tt : zwt) Forget(tt->tracker);
    const std::vector<ZwSolved> before = AllSolved();
    for (const TrackerTruth* tt : zwt) {
        EXPECT_EQ(app->RunZWT(tt->tracker), 1);
        ASSERT_EQ(app->GetTrackerIsSolved(tt->tracker), 1);
        const Vector p = app->GetTrackerSolvePos(tt->tracker);
        const Vector mapped = MapNoTrans(p, c.map) * c.scale + c.map.Offset();
        EXPECT_LT(Length(mapped - tt->pos), 1e-6 * c.sceneSize) << tt->tracker;
        EXPECT_LT(app->GetTrackerError(tt->tracker), 1e-6);
    }
    const std::vector<ZwSolved> after = AllSolved();
    for (int t = 0; t < app->TNTracker(); t++)
        if (!app->IsZWT(t)) {
            EXPECT_TRUE(before[t] == after[t]) << t;
        }
}

// A camera's update reaches the moving object seen through it, the
// object's own update stays with the object, and the pass-through phase
// hands its request to the facade.
TEST_F(ZwtFacadeTest, UpdateZWTReachesTheObjectsSeenThroughACamera) {
    Build(ZwOrbit(true));
    SolveByTruth();
    const Pint object = truth.objects[0].object;
    std::vector<const TrackerTruth*> world = MakeZwt(-1, 3);
    std::vector<const TrackerTruth*> moving = MakeZwt(0, 3);
    ASSERT_GE(world.size(), 2u);
    ASSERT_GE(moving.size(), 2u);
    const std::vector<ZwSolved> before = AllSolved();

    app->UpdateZWT(object);
    for (const TrackerTruth* tt : world) EXPECT_EQ(app->GetTrackerIsSolved(tt->tracker), 0);
    for (const TrackerTruth* tt : moving) {
        ASSERT_EQ(app->GetTrackerIsSolved(tt->tracker), 1) << tt->tracker;
        EXPECT_LT(Miss(*tt, app->GetTrackerSolvePos(tt->tracker)), 1e-6) << tt->tracker;
        Forget(tt->tracker);
    }

    std::unique_ptr<PassThruPhase> phase(NewPassThru(app));
    phase->UpdateZWT(truth.cameras[0].object);
    for (const auto* list : {&world, &moving})
        for (const TrackerTruth* tt : *list) {
            ASSERT_EQ(app->GetTrackerIsSolved(tt->tracker), 1) << tt->tracker;
            EXPECT_LT(Miss(*tt, app->GetTrackerSolvePos(tt->tracker)), 1e-6) << tt->tracker;
        }
    const std::vector<ZwSolved> after = AllSolved();
    for (int t = 0; t < app->TNTracker(); t++)
        if (!app->IsZWT(t)) {
            EXPECT_TRUE(before[t] == after[t]) << t;
        }
}

// The calculation counter gates every recomputation; a caller that raises
// it around its call still computes.
TEST_F(ZwtFacadeTest, ZWTCalculationCounterGatesTheWork) {
    Build(ZwOrbit(false));
    SolveByTruth();
    std::vector<const TrackerTruth*> zwt = MakeZwt(-1, 4);
    const TkInt one = zwt[0]->tracker;
    app->enableZwtCalc = 0;
    const std::vector<ZwSolved> before = AllSolved();
    EXPECT_EQ(app->RunZWT(one), 0);
    app->UpdateZWT(truth.cameras[0].object);
    const std::vector<ZwSolved> after = AllSolved();
    for (int t = 0; t < app->TNTracker(); t++) EXPECT_TRUE(before[t] == after[t]) << t;

    app->enableZwtCalc++;
    EXPECT_EQ(app->RunZWT(one), 1);
    app->enableZwtCalc--;
    EXPECT_LT(Miss(*zwt[0], app->GetTrackerSolvePos(one)), 1e-6);
}

// One thread or eight, the update writes the same bits; a zero-weighted
// tracker linked to another of the update reads the same position either way.
TEST_F(ZwtFacadeTest, UpdateZWTIsTheSameOnAnyThreadCount) {
    Build(ZwOrbit(true));
    SolveByTruth();
    std::vector<const TrackerTruth*> zwt = MakeZwt(-1, 2);
    ASSERT_GE(zwt.size(), 4u);
    app->SetTrackerLink(zwt[0]->tracker, zwt[1]->tracker);
    std::vector<ZwSolved> results[2];
    const int threads[2] = {1, 8};
    for (int run = 0; run < 2; run++) {
        for (const TrackerTruth* tt : zwt) Forget(tt->tracker);
        PoolScope pool(threads[run]);
        app->UpdateZWT(truth.cameras[0].object);
        results[run] = AllSolved();
    }
    for (int t = 0; t < app->TNTracker(); t++) EXPECT_TRUE(results[0][t] == results[1][t]) << t;
    // The linked one ran after its link was solved: it is pinned there.
    EXPECT_EQ(results[1][zwt[0]->tracker].state, 1);
}

// The key follow-up: a locked tracker ends it whatever the settings, and
// with neither generation nor smoothing asked for nothing changes.
TEST_F(ZwtFacadeTest, JustSetKeyStopsAtALockedTrackerAndWhenNothingIsAsked) {
    Build(ZwOrbit(false));
    SolveByTruth();
    const TkInt t = truth.trackers[0].tracker;
    app->SetTrackerDone(t, 0);
    app->SetTrackerKey(t, 3, PoinT(0.1, 0.1), 1);
    app->SetTrackerKey(t, 20, PoinT(0.2, 0.1), 1);
    app->SetTrackerAutoKey(t, 4);
    app->SetTrackerMixZone(t, 5);
    const std::string before(static_cast<const char*>(app->DumpText()));
    app->autoGenerate = 0;
    app->autoSmooth = 0;
    EXPECT_EQ(app->JustSetKey(t, 20), 0);
    EXPECT_EQ(std::string(static_cast<const char*>(app->DumpText())), before);
    app->SetTrackerDone(t, 1);
    const std::string locked(static_cast<const char*>(app->DumpText()));
    for (int mode : {0, 1, 2})
        for (int smooth : {0, 1}) {
            app->autoGenerate = mode;
            app->autoSmooth = smooth;
            EXPECT_EQ(app->JustSetKey(t, 20), 0) << mode << smooth;
        }
    EXPECT_EQ(std::string(static_cast<const char*>(app->DumpText())), locked);
}

}  // namespace
}  // namespace corvex::test
