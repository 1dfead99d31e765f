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

}  // namespace
}  // namespace rotation_lock_solve
