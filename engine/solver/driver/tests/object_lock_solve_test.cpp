// Whole solves of a moving object whose rotation (with or without its
// position) the user locks to its keyed angles, against the shot kit's
// truth: the lock holds the orientation the object's path keys show, so a
// lock set to the truth keeps the truth.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/scene/object_solver.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/shot_kit_test.h"
#include "testsupport/solve_check.h"
#include "testsupport/synthetic_shot.h"

using namespace corvex::test;
using namespace corvex::shotkit;

namespace object_lock_solve {
namespace {

constexpr double kDeg = 0.017453292519943295;

// A row of the angle-lock table: lock bits on the first frame and on every later one.
struct SomeAnglesCase {
    const char* what;
    int first, every;
    double db;
};

class ObjectLockSolveTest : public ShotKitSceneTest {
protected:
    // An orbit whose camera is disabled on its true solved path (the world
    // the object is locked in is the true one) and an object that tumbles
    // about all three axes from a turned start while it crosses the view,
    // the true paths keyed as seed paths. The object is locked on the axes
    // in bits (its whole pose unless told) on its first frame, where the
    // automatic start poses it; strengthDb 0 locks it hard.
    void BuildShot(double strengthDb, int bits = 0x3F) {
        ShotKitOptions o = TumblingObjectOrbit(Vector{15, -10, 25});
        o.seedPath = true;
        Build(o);
        cam = truth.cameras[0].object;
        obj = truth.objects[0].object;
        UndoSuspender quiet(app);
        app->SetSolverMode(cam, kSolverDisabled);
        for (int f = 0; f <= truth.cameras[0].last; f++)
            app->SetObjSolveTrans(cam, f, truth.cameras[0].pose[f], kKeySet, 63);
        app->SetSolverAxisLock(obj, 0, bits, 0x3F);
        app->SetSolverAxisLock(obj, 1, 0, 0x3F);
        for (int slot = 0; slot < 6; slot++) app->SetSoftLockWeight(slot, obj, 0, strengthDb);
        app->SetWantConstraints(1);
    }

    // Solve(), then the object judged against its truth: every frame posed
    // and turned within worstDeg of its true turn, its shape within 2 % at
    // under 0.6 hpix.
    void SolveOntoItsTrueTurns(double worstDeg) {
        if (Solve() != 1) {
            ADD_FAILURE() << "not solved\n" << Log();
            return;
        }
        const ObjectTruth& ot = truth.objects[0];
        int solved = 0;
        double worst = 0;
        for (int f = 0; f <= truth.cameras[0].last; f++) {
            Transform xf;
            if (app->GetObjSolveTrans(obj, f, xf) != kKeySet) continue;
            solved++;
            worst = std::max(worst, AngleBetweenDeg(xf, ot.pose[f]));
        }
        EXPECT_EQ(solved, 40);
        EXPECT_LT(worst, worstDeg) << Log();
        ObjectCheck oc;
        ASSERT_EQ(CheckObjectSolve(*app, truth, 0, oc), 1);
        EXPECT_LT(oc.rmsHpix, 0.6) << Log();
        EXPECT_LT(oc.maxRelative, 0.02) << Log();
    }

    // Solve(), then the object judged against its truth (its shape within
    // 2 % at under 0.6 hpix, every frame posed) and against its locks: the
    // locked axes meet the keyed seed path, hard within 0.01 degrees and
    // 0.001 units, soft within 0.1 and 0.05.
    void SolveOntoTheTruthAndItsLocks(bool hard) {
        if (Solve() != 1) {
            ADD_FAILURE() << "not solved\n" << Log();
            return;
        }
        ObjectCheck oc;
        ASSERT_EQ(CheckObjectSolve(*app, truth, 0, oc), 1);
        EXPECT_LT(oc.rmsHpix, 0.6) << Log();
        EXPECT_LT(oc.maxRelative, 0.02) << Log();
        const LockMiss miss = LockMisses(obj, truth.cameras[0].last);
        EXPECT_EQ(miss.solved, 40);
        EXPECT_LT(miss.deg, hard ? 0.01 : 0.1) << Log();
        EXPECT_LT(miss.pos, hard ? 0.001 : 0.05) << Log();
    }

    Pint cam = 0, obj = 0;
    void SolveSomeAnglesLocked(const std::vector<SomeAnglesCase>& cases);
};

// The user's lock of a moving object, set to the object's true keyed
// position and angles, is met: the solved object stands in its true
// orientation on every frame and fits its trackers to their noise.
TEST_F(ObjectLockSolveTest, PoseLockAtTheKeyedAnglesKeepsTheTrueOrientation) {
    for (double db : {0.0, 60.0}) {
        SCOPED_TRACE(db == 0 ? "hard" : "soft");
        BuildShot(db);
        if (Solve() != 1) {
            ADD_FAILURE() << "not solved\n" << Log();
            continue;
        }
        const ObjectTruth& ot = truth.objects[0];
        int solved = 0;
        double worst = 0, offset = 0;
        for (int f = 0; f <= truth.cameras[0].last; f++) {
            Transform xf;
            if (app->GetObjSolveTrans(obj, f, xf) != kKeySet) continue;
            solved++;
            worst = std::max(worst, AngleBetweenDeg(xf, ot.pose[f]));
            if (f == 0) offset = Length(xf.Offset() - ot.pose[0].Offset());
        }
        EXPECT_EQ(solved, 40);
        EXPECT_LT(worst, 0.5) << Log();
        EXPECT_LT(offset, 0.5) << Log();
        ObjectCheck oc;
        ASSERT_EQ(CheckObjectSolve(*app, truth, 0, oc), 1);
        EXPECT_LT(oc.rmsHpix, 0.6) << Log();
        EXPECT_LT(oc.maxRelative, 0.02) << Log();
    }
}

// Locked on its angles alone, the object's open shifts counted as open
// turns: the pre-alignment kept the start's turn, the lock was forced onto
// it and the solve failed at 320 hpix. The angles fix the object's turn in
// the world, and the solve keeps the true one.
TEST_F(ObjectLockSolveTest, AnglesOnlyLockKeepsTheTrueOrientation) {
    for (double db : {0.0, 60.0}) {
        SCOPED_TRACE(db == 0 ? "hard" : "soft");
        BuildShot(db, 0x38);
        SolveOntoItsTrueTurns(0.5);
    }
}

// Locked on every angle on every frame, hard or soft, to its keyed turns:
// a frame the growth added took the rotation of the frame it was estimated
// from, the lock set the turn, but the angles the polish and the bundle
// rebuild the rotation from stayed the other frame's. Every frame added
// drifted back to its source's turn: the solve failed at 38 hpix (hard) and
// 146 hpix (soft), 12 of the 40 frames left unsolved and the others up to
// 57 degrees off.
// Held to the keyed angles, every frame is the truth's own turn.
TEST_F(ObjectLockSolveTest, AnglesLockedOnEveryFrameHoldEachKeyedTurn) {
    for (double db : {0.0, 60.0}) {
        SCOPED_TRACE(db == 0 ? "hard" : "soft");
        BuildShot(db, 0x38);
        {
            UndoSuspender quiet(app);
            for (int f = 1; f <= truth.cameras[0].last; f++) app->SetSolverAxisLock(obj, f, 0x38, 0x3F);
        }
        SolveOntoItsTrueTurns(0.01);
    }
}

// Locked on one or two of its angles, hard or soft, on its first frame or on
// every frame, at its keyed true turns, placed by nothing else: the locks fix
// some of the turn of the object's own axes and leave the rest to the solve.
// Each was handed back as solved, its shape 0.73-0.83 of its size off (at
// 0.99, 1.42 and 2.66 hpix for 0.4 of noise), the hard locks missed by up to
// 152 degrees. Its position locked too on some axes and frames, it was
// started and grown held to the locks in its camera's world: tilt and pan on
// every frame with x on the first failed at 529 hpix, pan and x on every
// frame ran every tracker away, and the tilt on every frame with x or z on
// the first passed at 1.4-1.6 hpix, its shape 0.73-0.75 of its size off.
// Solved free of the locks and turned, scaled and shifted onto them, the
// object's shape and path are the truth's and each lock holds.
void ObjectLockSolveTest::SolveSomeAnglesLocked(const std::vector<SomeAnglesCase>& cases) {
    for (const SomeAnglesCase& c : cases) {
        SCOPED_TRACE(c.what);
        BuildShot(c.db, c.first);
        if (c.every) {
            UndoSuspender quiet(app);
            for (int f = 1; f <= truth.cameras[0].last; f++) app->SetSolverAxisLock(obj, f, c.every, 0x3F);
        }
        SolveOntoTheTruthAndItsLocks(c.db == 0);
    }
}

// Two tests of one table, each within the per-test time under the sanitizers.
TEST_F(ObjectLockSolveTest, SomeAnglesLockedSolveOntoThemAndTheTruth) {
    SolveSomeAnglesLocked({
        {"tilt and pan, hard, first frame", 0x18, 0, 0},
        {"tilt, soft, every frame", 0x08, 0x08, 60},
        {"pan, hard, every frame", 0x10, 0x10, 0},
    });
}

TEST_F(ObjectLockSolveTest, SomeAnglesAndAPositionLockedSolveOntoThemAndTheTruth) {
    SolveSomeAnglesLocked({
        {"tilt and pan, hard, every frame, x on the first", 0x19, 0x18, 0},
        {"pan and x, hard, every frame", 0x11, 0x11, 0},
        {"tilt, soft, every frame, x on the first", 0x09, 0x08, 60},
        {"tilt, soft, every frame, z on the first", 0x0C, 0x08, 60},
    });
}

// Its tilt locked soft on every frame and its x (or z) on the first, the
// object was started held to the locks and passed under the whole solve's
// floor of a real tracker's error at 3.3-3.7 times its trackers' noise, its
// shape 0.73-0.75 of its size off, saying nothing. (It now solves free of
// them and meets them, above.) A solve that passes bent off its trackers
// says that its angle locks may be bending it.
TEST_F(ObjectLockSolveTest, SolveHeldOffItsTrackersByAngleLocksSaysSo) {
    for (int first : {0x09, 0x0C}) {
        SCOPED_TRACE(first);
        BuildShot(60, first);
        {
            UndoSuspender quiet(app);
            for (int f = 1; f <= truth.cameras[0].last; f++) app->SetSolverAxisLock(obj, f, 0x08, 0x3F);
        }
        if (Solve() != 1) continue;
        ObjectCheck oc;
        ASSERT_EQ(CheckObjectSolve(*app, truth, 0, oc), 1);
        if (oc.maxRelative < 0.02 && oc.rmsHpix < 0.6) continue;
        EXPECT_NE(Log().find("Object01: Warning: held to its angle locks, the solve misses its trackers by "),
                  std::string::npos)
            << Log();
    }
}

// Refined from a path a few degrees off its true turns (an earlier solve),
// the object locked hard on two of its angles on every frame at its keyed
// true turns: the locks were written into its rotation but not into the
// angles the polish and the bundle rebuild the rotation from, which kept the
// earlier path's, so the locked angles were held there: each solve failed,
// missing them by 1.1-2.1 degrees. The locks set in both, the refine meets
// them and the truth.
TEST_F(ObjectLockSolveTest, RefinedFromAnEarlierPathMeetsItsHardAngleLocks) {
    struct Case {
        const char* what;
        int bits;
    } cases[] = {{"tilt and pan", 0x18}, {"tilt and roll", 0x28}, {"pan and roll", 0x30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BuildShot(0, c.bits);
        {
            UndoSuspender quiet(app);
            app->SetSolverMode(obj, kSolverRefine);
            Transform off(1.0);
            off.FromXYZ(Vector(3 * kDeg, -2 * kDeg, 4 * kDeg));
            for (int f = 0; f <= truth.cameras[0].last; f++) {
                if (f > 0) app->SetSolverAxisLock(obj, f, c.bits, 0x3F);
                app->SetObjSolveTrans(obj, f, truth.objects[0].pose[f] * off, kKeySet, 63);
            }
        }
        SolveOntoTheTruthAndItsLocks(true);
    }
}

}  // namespace
}  // namespace object_lock_solve

