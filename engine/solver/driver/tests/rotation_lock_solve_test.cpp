// Whole automatic solves of a travelling camera whose angles the user locks
// to its keyed (true) path, against the shot kit's truth: the locks fix the
// world's turn, so a lock set to the truth keeps the truth on the locked
// angles, and the solve fits its trackers to their noise.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/scene/object_paths.h"
#include "engine/scene/object_solver.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/shot_kit_test.h"
#include "testsupport/solve_check.h"
#include "testsupport/synthetic_shot.h"

using namespace corvex::test;
using namespace corvex::shotkit;

namespace rotation_lock_solve {
namespace {

// A row of the table of the orbit refined with an object tumbling through it.
struct ObjectCase {
    const char* what;
    int angles;         // the camera's, hard on every frame
    bool objectLocked;  // the object's angles hard on its first frame
};

class RotationLockSolveTest : public ShotKitSceneTest {
protected:
    // The kit's orbit, the lens known, the true path keyed as the seed path,
    // every angle locked from the first frame on (to the last frame, or to
    // the first alone), with a lock strength (0 dB holds hard).
    void BuildOrbit(bool everyFrame, double strengthDb, int angles = 0x38) {
        ShotKitOptions o = OrbitShot(40, 60, 0.3, 5);
        o.cameras[0].lens.lensMode = 0;
        o.seedFov = true;
        o.seedPath = true;
        Build(o);
        cam = truth.cameras[0].object;
        UndoSuspender quiet(app);
        app->SetSolverAxisLock(cam, 0, angles, 0x3F);
        if (!everyFrame) app->SetSolverAxisLock(cam, 1, 0, 0x3F);
        for (int slot = 3; slot < 6; slot++) app->SetSoftLockWeight(slot, cam, 0, strengthDb);
        app->SetWantConstraints(1);
    }

    void RefineWithAnObject(const ObjectCase& c);

    Pint cam = 0;
};

// Locked on every angle and placed by nothing, the camera read as turned by
// nothing (its open shifts were counted as open turns), and the start's
// first frame had the locks forced on it in its own coordinates, which
// turned its camera away from its points: the pre-alignment kept the start
// as it was and the solve failed at 360 hpix. The locks fix the world's
// turn: the solve keeps each frame's true turn and fits its trackers.
TEST_F(RotationLockSolveTest, OrbitLockedOnEveryAngleKeepsItsTrueTurn) {
    struct Case {
        const char* what;
        bool everyFrame;
        double db;
    } cases[] = {
        {"hard, every frame", true, 0},
        {"soft, every frame", true, 60},
        {"hard, first frame", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BuildOrbit(c.everyFrame, c.db);
        SolveCheck sc;
        if (!SolveOntoTheTruth(sc)) continue;
        double worstTurn = 0;
        for (int f = 0; f <= truth.cameras[0].last; f++) {
            Transform xf;
            if (app->GetObjSolveTrans(cam, f, xf) == kKeySet)
                worstTurn = std::max(worstTurn, AngleBetweenDeg(xf, truth.cameras[0].pose[f]));
        }
        EXPECT_LT(LockMisses(cam, truth.cameras[0].last).deg, c.db == 0 ? 0.01 : 0.1) << Log();
        EXPECT_LT(worstTurn, 0.1) << Log();
    }
}

// Locked on one or two angles on every frame, the locks fix some of the
// world's turn and leave the rest (and its place and size) to the solve;
// a lock set to the truth is met, and the path is the true one up to what
// the locks leave open.
TEST_F(RotationLockSolveTest, OrbitLockedOnSomeAnglesKeepsThemAndItsTruePath) {
    struct Case {
        const char* what;
        int angles;
        bool everyFrame;
        double db;
    } cases[] = {
        {"roll", 0x20, true, 0},
        {"tilt", 0x08, true, 0},
        {"pan", 0x10, true, 0},
        {"pan and tilt", 0x18, true, 0},
        {"tilt and roll", 0x28, true, 0},
        {"pan and roll", 0x30, true, 0},
        {"pan and tilt, soft", 0x18, true, 60},
        {"pan and tilt, first frame", 0x18, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BuildOrbit(c.everyFrame, c.db, c.angles);
        SolveCheck sc;
        if (!SolveOntoTheTruth(sc)) continue;
        EXPECT_LT(sc.maxCentre, 2e-3 * sc.sceneSize) << Log();
        EXPECT_LT(LockMisses(cam, truth.cameras[0].last).deg, c.db == 0 ? 0.01 : 0.1) << Log();
    }
}

// A hard tilt lock of 0 on a camera that looks down 11 degrees all along
// its orbit: no turn of the whole solve meets it, and held, it bends the
// solve off its trackers. The solve is refused, the locks named as why.
TEST_F(RotationLockSolveTest, OrbitLockedLevelWhileItLooksDownIsRefusedSayingWhy) {
    BuildOrbit(true, 0, 0x08);
    {
        UndoSuspender quiet(app);
        for (int f = 0; f <= truth.cameras[0].last; f++) {
            HexKey k{};
            app->GetObjHex(cam, f, k, kPathSeed);
            k.v[3] = 0;
            app->SetObjHex(cam, f, k, kPathSeed);
        }
    }
    EXPECT_NE(Solve(), 1);
    const std::string log = Log();
    const size_t why = log.find("*** its angle locks cannot all be held");
    EXPECT_NE(why, std::string::npos) << log;
    EXPECT_LT(why, log.find("*** The typical tracker misses")) << log;
}

// The orbit with an object tumbling through it, both refined from paths
// turned 3 degrees off their true ones, the camera locked hard on some of
// its angles on every frame at its true angles, the object free or locked
// hard on its own true angles on its first frame (which poses it in the
// world, not in its camera's view). Every lock is met, the camera keeps its
// true path and the object its true shape.
void RotationLockSolveTest::RefineWithAnObject(const ObjectCase& c) {
    SCOPED_TRACE(c.what);
    ShotKitOptions o = TumblingObjectOrbit(Vector{15, -10, 25});
    o.seedPath = true;
    Build(o);
    cam = truth.cameras[0].object;
    const Pint obj = truth.objects[0].object;
    const int last = truth.cameras[0].last;
    {
        UndoSuspender quiet(app);
        app->SetSolverAxisLock(cam, 0, c.angles, 0x3F);
        for (int slot = 3; slot < 6; slot++) app->SetSoftLockWeight(slot, cam, 0, 0);
        if (c.objectLocked) {
            app->SetSolverAxisLock(obj, 0, 0x38, 0x3F);
            app->SetSolverAxisLock(obj, 1, 0, 0x3F);
            for (int slot = 0; slot < 6; slot++) app->SetSoftLockWeight(slot, obj, 0, 0);
        }
        app->SetSolverMode(cam, kSolverRefine);
        app->SetSolverMode(obj, kSolverRefine);
        Transform off(1.0);
        off.FromXYZ(Vector(0.03, -0.02, 0.04));
        for (int f = 0; f <= last; f++) {
            app->SetObjSolveTrans(cam, f, truth.cameras[0].pose[f] * off, kKeySet, 63);
            app->SetObjSolveTrans(obj, f, truth.objects[0].pose[f] * off, kKeySet, 63);
        }
        app->SetWantConstraints(1);
    }
    SolveCheck sc;
    if (!SolveOntoTheTruth(sc)) return;
    EXPECT_LT(sc.maxCentre, 2e-3 * sc.sceneSize) << Log();
    EXPECT_LT(LockMisses(cam, last).deg, 0.01) << Log();
    ObjectCheck oc;
    ASSERT_EQ(CheckObjectSolve(*app, truth, 0, oc), 1);
    EXPECT_LT(oc.rmsHpix, 0.6) << Log();
    EXPECT_LT(oc.maxRelative, 0.02) << Log();
    if (c.objectLocked) EXPECT_LT(LockMisses(obj, 0).deg, 0.01) << Log();
}

// Held to the camera's tilt alone, the refine passed bent by it at
// 1.12 hpix, 0.53 degrees and 1.6 units off the truth (a warning only), the
// locks holding only part of the turn the adjustment had to find; with the
// object locked (a world object) the camera's locks could not be set aside
// at all. Refined free of the camera's locks and turned onto them, the
// object carried along in its camera's view and put back on its own locks.
TEST_F(RotationLockSolveTest, RefinedWithAnObjectLockedOnSomeAnglesMeetsThem) {
    for (const ObjectCase& c :
         {ObjectCase{"tilt", 0x08, false}, ObjectCase{"tilt, the object's angles locked", 0x08, true},
          ObjectCase{"tilt and pan, the object's angles locked", 0x18, true}})
        RefineWithAnObject(c);
}

}  // namespace
}  // namespace rotation_lock_solve
