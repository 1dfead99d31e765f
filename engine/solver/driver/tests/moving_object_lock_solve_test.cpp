// Whole solves of a moving object whose path the user knows (a motion-control
// rig, say) and locks on every frame, against the shot kit's truth: a solve
// handed over stands on the locked values and on the object's true shape.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/scene/key_accessor.h"
#include "engine/scene/object_paths.h"
#include "engine/scene/object_solver.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/shot_kit_test.h"
#include "testsupport/solve_check.h"
#include "testsupport/synthetic_shot.h"

using namespace corvex::test;
using namespace corvex::shotkit;

namespace moving_object_lock_solve {
namespace {

// The distance lock's keyed strength (dB, 0 holds hard) and distance.
constexpr int kDistanceStrength = 52, kDistanceValue = 53;
constexpr int kX = 0x01, kPosition = 0x07, kTilt = 0x08, kPan = 0x10, kRotation = 0x38, kPose = 0x3F;

struct Misses {
    int solved = 0;
    double lockedPos = 0, lockedDeg = 0;  // worst solved value off its lock
    double poseDeg = 0, poseOffset = 0;   // worst solved pose off the truth
};

// A row of the table of objects solved on their own (independent), their
// camera started automatically.
struct FreeCase {
    const char* what;
    int bits;
    double db;
    bool everyFrame;
    bool cameraPinned;  // three of the camera's trackers locked at their true places
    int firstToo = 0;   // more lock bits on the first frame
};

class MovingObjectLockSolveTest : public ShotKitSceneTest {
protected:
    // The kit's orbit through a known lens and a 20-unit object of 24 points
    // that tumbles about all three axes as it crosses the view, the true
    // paths keyed as seed paths; the object locked on the axes in bits on
    // every frame, strengthDb 0 holding hard.
    void BuildShot(int bits, double strengthDb) {
        ShotKitOptions o = TumblingObjectOrbit(Vector{15, -10, 25});
        o.seedPath = true;
        Build(o);
        cam = truth.cameras[0].object;
        obj = truth.objects[0].object;
        UndoSuspender quiet(app);
        app->SetSolverAxisLock(obj, 0, bits, 0x3F);
        for (int slot = 0; slot < 6; slot++) app->SetSoftLockWeight(slot, obj, 0, strengthDb);
        app->SetWantConstraints(1);
    }

    // The camera disabled on a path: the true one, or the truth moved into
    // another world (turned, shifted and halved, as a solve of the camera
    // alone leaves it); with a world, or where told, the object is refined
    // from its true path moved alike, its camera too.
    void GiveCameraPath(bool otherWorld, bool refineBoth = false) {
        refineBoth = refineBoth || otherWorld;
        UndoSuspender quiet(app);
        Transform world(1.0);
        double k = 1;
        if (otherWorld) {
            world.FromXYZ(Vector(0.2, -0.3, 0.5));
            world.SetOffset(Vector(30, -20, 5));
            k = 0.5;
        }
        app->SetSolverMode(cam, refineBoth ? kSolverRefine : kSolverDisabled);
        if (refineBoth) app->SetSolverMode(obj, kSolverRefine);
        for (int f = 0; f <= truth.cameras[0].last; f++) {
            Transform c = truth.cameras[0].pose[f];
            c.SetOffset(c.Offset() * k);
            app->SetObjSolveTrans(cam, f, otherWorld ? c * world : c, kKeySet, 63);
            if (!refineBoth) continue;
            Transform g = truth.objects[0].pose[f];
            g.SetOffset(g.Offset() * k);
            app->SetObjSolveTrans(obj, f, g * world, kKeySet, 63);
        }
    }

    Misses Measure() {
        Misses m;
        for (int f = 0; f <= truth.cameras[0].last; f++) {
            Transform xf;
            if (app->GetObjSolveTrans(obj, f, xf) != kKeySet) continue;
            m.solved++;
            m.poseDeg = std::max(m.poseDeg, AngleBetweenDeg(xf, truth.objects[0].pose[f]));
            m.poseOffset = std::max(m.poseOffset, Length(xf.Offset() - truth.objects[0].pose[f].Offset()));
        }
        const LockMiss miss = LockMisses(obj, truth.cameras[0].last);
        m.lockedPos = miss.pos;
        m.lockedDeg = miss.deg;
        return m;
    }

    Pint cam = 0, obj = 0;
    void SolveInTheWorldOfAnAutomaticCamera(const std::vector<FreeCase>& cases);
    void RefineWithItsCamera(const std::vector<FreeCase>& cases, bool otherWorld);
};

struct Case {
    const char* what;
    int bits;
    double db;
};

const Case kCases[] = {
    {"position, hard", kPosition, 0},  {"position, soft", kPosition, 60}, {"rotation, hard", kRotation, 0},
    {"rotation, soft", kRotation, 60}, {"whole pose, hard", kPose, 0},    {"whole pose, soft", kPose, 60},
};

// Its camera on a known path, the object started automatically and locked
// on every frame. Locked on its angles, the angles the bundle steps from kept
// the pose each frame was grown from, and the solve failed at 146 hpix.
// Locked on its positions (with or without its angles), the start's one
// frame left the object's size open that the locks close across frames, and
// the solve was refused as "does not activate all of the constrained
// trackers" before any growth. Each lock set solves onto the locks and the
// true shape; the whole pose locked, onto the true path. (Positions alone
// leave the object's own turn open, angles alone its size and origin.)
TEST_F(MovingObjectLockSolveTest, LockedOnEveryFrameSolvesOntoItsKnownPath) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        BuildShot(c.bits, c.db);
        GiveCameraPath(false);
        if (Solve() != 1) {
            ADD_FAILURE() << "not solved\n" << Log();
            continue;
        }
        const Misses m = Measure();
        EXPECT_EQ(m.solved, 40);
        const bool hard = c.db == 0;
        if (c.bits & kPosition) EXPECT_LT(m.lockedPos, hard ? 0.001 : 0.05) << Log();
        if (c.bits & kRotation) EXPECT_LT(m.lockedDeg, hard ? 0.01 : 0.1) << Log();
        if (c.bits == kPose) {
            EXPECT_LT(m.poseDeg, 0.5) << Log();
            EXPECT_LT(m.poseOffset, 0.5) << Log();
        }
        ObjectCheck oc;
        ASSERT_EQ(CheckObjectSolve(*app, truth, 0, oc), 1);
        EXPECT_LT(oc.rmsHpix, 0.6) << Log();
        EXPECT_LT(oc.maxRelative, 0.02) << Log();
    }
}

// Refined from a camera path and an object path in another world (as a solve
// of the camera alone leaves them), the object locked hard on its angles:
// the angles kept the incoming turn and the solve was handed over at the
// trackers' noise 15 degrees off the locks. A solve handed over holds its
// hard locks; one that cannot reach them from there fails.
TEST_F(MovingObjectLockSolveTest, RefineFromAnotherWorldNeverHandsOverBrokenLocks) {
    BuildShot(kRotation, 0);
    GiveCameraPath(true);
    if (Solve() == 1) {
        const Misses m = Measure();
        EXPECT_EQ(m.solved, 40);
        EXPECT_LT(m.lockedDeg, 0.01) << Log();
        ObjectCheck oc;
        ASSERT_EQ(CheckObjectSolve(*app, truth, 0, oc), 1);
        EXPECT_LT(oc.maxRelative, 0.02) << Log();
    }
}

// The object solved on its own (independent), its camera started
// automatically: the object's locks stand in the world this solve gives the
// camera. Locked on its first frame, the object's own turn, size and origin
// meet them there; with three of the camera's trackers locked at their true
// places, locks on every frame are met too. With nothing fixing the camera's
// world, locks on every frame cannot all be met, and the solve failed at up
// to 1919 hpix saying only that its error was over the limit, or that the
// trackers fit no one solution: it fails naming the camera's free world.
void MovingObjectLockSolveTest::SolveInTheWorldOfAnAutomaticCamera(const std::vector<FreeCase>& cases) {
    const char* reason =
        "*** its locks on 40 frames are in the world of its camera Camera01, which this solve "
        "places afresh: nothing fixes where it stands, how it is turned or how large its "
        "scene is";
    for (const FreeCase& c : cases) {
        SCOPED_TRACE(c.what);
        BuildShot(c.bits | c.firstToo, c.db);
        {
            UndoSuspender quiet(app);
            app->SetObjIsIndependent(obj, 1);
            if (!c.everyFrame || c.firstToo) app->SetSolverAxisLock(obj, 1, c.everyFrame ? c.bits : 0, 0x3F);
            for (int k = 0, pinned = 0; c.cameraPinned && pinned < 3 && k < int(truth.trackers.size()); k++) {
                const TrackerTruth& tt = truth.trackers[k];
                if (tt.owner >= 0 || tt.far || tt.outlier || tt.isShort || !tt.stored[0] ||
                    !tt.stored[truth.cameras[0].last])
                    continue;
                app->SetTrackerSeedPos(tt.tracker, tt.pos);
                app->SetTrackerAxisLock(tt.tracker, 7);
                pinned++;
            }
        }
        ASSERT_EQ(app->GetSolverMode(cam), kSolverAutomatic);
        const int r = Solve();
        const std::string log = Log();
        if (c.everyFrame && !c.cameraPinned) {
            EXPECT_NE(r, 1) << log;
            EXPECT_NE(log.find(reason), std::string::npos) << log;
            continue;
        }
        EXPECT_EQ(log.find("are in the world of its camera"), std::string::npos) << log;
        if (r != 1) {
            ADD_FAILURE() << "not solved\n" << log;
            continue;
        }
        const Misses m = Measure();
        EXPECT_EQ(m.solved, 40);
        const bool hard = c.db == 0;
        if ((c.bits | c.firstToo) & kPosition) EXPECT_LT(m.lockedPos, hard ? 0.001 : 0.05) << log;
        if (c.bits & kRotation) EXPECT_LT(m.lockedDeg, hard ? 0.01 : 0.1) << log;
        if (c.bits == kPose && c.cameraPinned) {
            EXPECT_LT(m.poseDeg, 0.5) << log;
            EXPECT_LT(m.poseOffset, 0.5) << log;
        }
        ObjectCheck oc;
        ASSERT_EQ(CheckObjectSolve(*app, truth, 0, oc), 1);
        EXPECT_LT(oc.rmsHpix, 0.6) << log;
        EXPECT_LT(oc.maxRelative, 0.02) << log;
    }
}

TEST_F(MovingObjectLockSolveTest, LocksInTheWorldOfAnAutomaticCameraMetOrRefusedSayingWhy) {
    SolveInTheWorldOfAnAutomaticCamera({
        {"whole pose, hard, every frame", kPose, 0, true, false},
        {"whole pose, soft, every frame", kPose, 60, true, false},
        {"rotation, hard, every frame", kRotation, 0, true, false},
        {"position, soft, every frame", kPosition, 60, true, false},
        {"whole pose, hard, first frame", kPose, 0, false, false},
        {"whole pose, soft, first frame", kPose, 60, false, false},
        {"rotation, hard, first frame", kRotation, 0, false, false},
        {"whole pose, hard, every frame, camera pinned", kPose, 0, true, true},
        {"rotation, soft, every frame, camera pinned", kRotation, 60, true, true},
    });
}

// Locked on one or two angles (and on its x) on every frame in the world of
// a camera nothing fixes, its tilt soft with its x on the first passed bent,
// its shape 0.054 of its size off at 1.4 times its trackers' noise: it fails
// naming the camera's free world. In the pinned camera's world it was
// started and grown held to the locks: the same tilt and x passed at 2.6
// times its noise, its shape 0.65 of its size off, with no warning; pan and
// x hard on every frame failed at 10 hpix. Solved free of them and turned,
// scaled and shifted onto them, as with a disabled camera, each meets its
// locks and the true shape.
TEST_F(MovingObjectLockSolveTest, SomeAnglesInTheWorldOfAnAutomaticCameraMetOrRefusedSayingWhy) {
    SolveInTheWorldOfAnAutomaticCamera({
        {"tilt, soft, every frame, x on the first", kTilt, 60, true, false, kX},
        {"tilt, soft, every frame, x on the first, camera pinned", kTilt, 60, true, true, kX},
        {"pan and x, hard, every frame, camera pinned", kPan | kX, 0, true, true},
    });
}

// Refined together with its camera, the object locked on one or two angles
// (and on its x) on every frame. From paths in another world (as a solve of
// the camera alone leaves them) it was held to its locks from there and
// passed bent by them: its tilt soft with its x on the first at 2.1 times
// its trackers' noise, its shape 0.28 of its size off, with no warning;
// tilt and pan hard at 3.9 times, 0.19 off, and pan and x hard 0.045 off,
// with a warning only. Solved free of them, no turn, size and origin of its
// own meets them where its camera stands, and nothing fixes the camera's
// world: it fails naming that world. From paths in the locks' own world (as
// a solve held to them leaves them) each meets its locks and the true shape.
void MovingObjectLockSolveTest::RefineWithItsCamera(const std::vector<FreeCase>& cases, bool otherWorld) {
    const char* reason =
        "*** its locks on 40 frames are in the world of its camera Camera01, which this solve "
        "places afresh: nothing fixes where it stands, how it is turned or how large its "
        "scene is";
    for (const FreeCase& c : cases) {
        SCOPED_TRACE(c.what);
        BuildShot(c.bits | c.firstToo, c.db);
        if (c.firstToo) {
            UndoSuspender quiet(app);
            app->SetSolverAxisLock(obj, 1, c.bits, 0x3F);
        }
        GiveCameraPath(otherWorld, true);
        ASSERT_EQ(app->GetSolverMode(obj), kSolverRefine);
        const int r = Solve();
        const std::string log = Log();
        if (otherWorld) {
            EXPECT_NE(r, 1) << log;
            EXPECT_NE(log.find(reason), std::string::npos) << log;
            continue;
        }
        if (r != 1) {
            ADD_FAILURE() << "not solved\n" << log;
            continue;
        }
        const Misses m = Measure();
        EXPECT_EQ(m.solved, 40);
        const bool hard = c.db == 0;
        if ((c.bits | c.firstToo) & kPosition) EXPECT_LT(m.lockedPos, hard ? 0.001 : 0.05) << log;
        EXPECT_LT(m.lockedDeg, hard ? 0.01 : 0.1) << log;
        ObjectCheck oc;
        ASSERT_EQ(CheckObjectSolve(*app, truth, 0, oc), 1);
        EXPECT_LT(oc.rmsHpix, 0.6) << log;
        EXPECT_LT(oc.maxRelative, 0.02) << log;
    }
}

const std::vector<FreeCase> kSomeAnglesRefined = {
    {"tilt, soft, every frame, x on the first", kTilt, 60, true, false, kX},
    {"tilt and pan, hard, every frame", kTilt | kPan, 0, true, false},
    {"pan and x, hard, every frame", kPan | kX, 0, true, false},
};

TEST_F(MovingObjectLockSolveTest, SomeAnglesRefinedFromAnotherWorldFailSayingWhy) {
    RefineWithItsCamera(kSomeAnglesRefined, true);
}

TEST_F(MovingObjectLockSolveTest, SomeAnglesRefinedInTheirOwnWorldAreMet) {
    RefineWithItsCamera(kSomeAnglesRefined, false);
}

// The object's distance from its camera locked at its true distance, hard or
// soft, on every frame or on the first, its camera disabled on its true path
// or solved with it, with none, one or two of its trackers locked at their
// true places: the lock was held nowhere, so a hard one was missed and
// failed the solve, and a soft one fought the origin and size the start gave
// the object (33 hpix). Its origin and size chosen to meet the lock (with a
// turn about a tracker locked, or among the moves that keep two locked
// trackers), the object keeps its true shape, its locked trackers and the
// lock. (From a camera 190-205 away the distances leave the object's origin
// and size nearly open together: its path is not judged here.) Hard
// distances it cannot meet together (its first half at the true distance,
// its second at 1.5 times it) fail saying so.
TEST_F(MovingObjectLockSolveTest, DistanceLockFromItsCameraIsHeldOrTheSolveFailsSayingWhy) {
    struct Case {
        const char* what;
        double db;  // 0 holds hard
        bool everyFrame;
        bool cameraSolved;
        double farHalf = 1;  // the second half's distance over the true one
        int trackers = 0;    // the object's trackers locked at their true places
    } cases[] = {
        {"hard, every frame", 0, true, false},
        {"soft, every frame", 60, true, false},
        {"hard, first frame", 0, false, false},
        {"soft, first frame", 60, false, false},
        {"hard, every frame, camera solved too", 0, true, true},
        {"hard, halves it cannot meet", 0, true, false, 1.5},
        {"hard, every frame, a tracker locked", 0, true, false, 1, 1},
        {"soft, first frame, a tracker locked", 60, false, false, 1, 1},
        {"hard, every frame, two trackers locked", 0, true, false, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BuildShot(0, 0);
        if (!c.cameraSolved) GiveCameraPath(false);
        int lockedTrackers = c.trackers;
        const int last = truth.cameras[0].last, half = (last + 1) / 2;
        auto want = [&](int f) {
            return Length(truth.objects[0].pose[f].Offset() - truth.cameras[0].pose[f].Offset()) *
                   (f < half ? 1 : c.farHalf);
        };
        {
            UndoSuspender quiet(app);
            app->SetSolverAxisLock(obj, 0, 0x80, 0x80);
            if (!c.everyFrame) app->SetSolverAxisLock(obj, 1, 0, 0x80);
            for (int attr : {kDistanceStrength, kDistanceValue}) {
                const double v = attr == kDistanceStrength ? c.db : want(0);
                GenKey g = MakeGenKey(v, 0, 0, -1, kKeyCorner);
                app->SetList(kTypeGenKey, &g, sizeof g, kClassObject, obj, attr);
                KeyAccessor(1, app, kClassObject, obj, attr).SetKeyDbl(0, v);
            }
            KeyAccessor value(1, app, kClassObject, obj, kDistanceValue);
            for (int f = 1; f <= last; f++) value.SetKeyDbl(f, want(f));
        }
        for (const TrackerTruth& tt : truth.trackers) {
            if (lockedTrackers == 0) break;
            if (tt.owner != 0 || tt.outlier || tt.isShort || !tt.stored[0] || !tt.stored[last]) continue;
            UndoSuspender quiet(app);
            app->SetTrackerSeedPos(tt.tracker, tt.pos);
            app->SetTrackerAxisLock(tt.tracker, 7);
            lockedTrackers--;
        }
        const int r = Solve();
        const std::string log = Log();
        if (c.farHalf != 1) {
            EXPECT_NE(r, 1) << log;
            EXPECT_NE(log.find("cannot meet its hard distance locks"), std::string::npos) << log;
            continue;
        }
        if (r != 1) {
            ADD_FAILURE() << "not solved\n" << log;
            continue;
        }
        const Misses m = Measure();
        EXPECT_EQ(m.solved, 40);
        double worst = 0;
        for (int f = 0; f <= (c.everyFrame ? last : 0); f++) {
            Transform o, k;
            ASSERT_EQ(app->GetObjSolveTrans(obj, f, o), kKeySet) << f;
            ASSERT_EQ(app->GetObjSolveTrans(cam, f, k), kKeySet) << f;
            worst = std::max(worst, std::fabs(Length(o.Offset() - k.Offset()) - want(f)) / want(f));
        }
        EXPECT_LT(worst, c.db == 0 ? 1e-4 : 1e-3) << log;
        for (const TrackerTruth& tt : truth.trackers)
            if (tt.owner == 0 && app->GetTrackerAxisLock(tt.tracker) == 7)
                EXPECT_LT(Length(app->GetTrackerSolvePos(tt.tracker) - tt.pos), 1e-3) << log;
        ObjectCheck oc;
        ASSERT_EQ(CheckObjectSolve(*app, truth, 0, oc), 1);
        EXPECT_LT(oc.rmsHpix, 0.6) << log;
        EXPECT_LT(oc.maxRelative, 0.02) << log;
    }
}

}  // namespace
}  // namespace moving_object_lock_solve
