// Whole automatic solves of a travelling camera whose path the user knows
// (a motion-control rig or a survey) and locks to its keyed (true) path,
// against the shot kit's truth: a solve handed over stands on its locks and
// on the true path.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "engine/scene/key_accessor.h"
#include "engine/scene/object_paths.h"
#include "engine/scene/object_solver.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/shot_kit_test.h"
#include "testsupport/solve_check.h"
#include "testsupport/synthetic_shot.h"

using namespace corvex::test;
using namespace corvex::shotkit;

namespace camera_path_lock_solve {
namespace {

constexpr int kPose = 0x3F, kPosition = 0x07, kTilt = 0x08, kPan = 0x10, kRoll = 0x20;
// The distance lock's keyed strength (dB, 0 holds hard) and distance.
constexpr int kDistanceStrength = 52, kDistanceValue = 53;

class CameraPathLockSolveTest : public ShotKitSceneTest {
protected:
    // The kit's orbit (or, dolly, a straight travel) through a known lens,
    // the true path keyed as the seed path; the camera locked on the axes in
    // bits on every frame, or on the first and last only; strengthDb 0
    // holds hard.
    void BuildOrbit(int bits, double strengthDb, bool dolly = false, bool firstAndLast = false) {
        ShotKitOptions o = OrbitShot(40, 60, 0.3, 5);
        o.cameras[0].lens.lensMode = 0;
        if (dolly) {
            o.cameras[0].path.kind = PathKind::Dolly;
            o.cameras[0].path.travel = 60;
        }
        o.seedFov = true;
        o.seedPath = true;
        Build(o);
        cam = truth.cameras[0].object;
        last = truth.cameras[0].last;
        UndoSuspender quiet(app);
        app->SetSolverAxisLock(cam, 0, bits, 0x3F);
        if (firstAndLast) {
            app->SetSolverAxisLock(cam, 1, 0, 0x3F);
            app->SetSolverAxisLock(cam, last, bits, 0x3F);
        }
        for (int slot = 0; slot < 6; slot++) app->SetSoftLockWeight(slot, cam, 0, strengthDb);
        app->SetWantConstraints(1);
    }

    // The world tracker seen longest that stands farthest off the line
    // through the camera's first and last true positions, locked hard at
    // its true place on all three axes.
    void LockATrackerOffThePath() {
        const Vector a = truth.cameras[0].pose[0].Offset(), b = truth.cameras[0].pose[last].Offset();
        const Vector u = Normalized(b - a);
        const TrackerTruth* pick = nullptr;
        double best = 0;
        for (const TrackerTruth& tt : truth.trackers) {
            if (tt.owner >= 0 || tt.far) continue;
            int seen = 0;
            for (uint8_t s : tt.stored) seen += s;
            const Vector d = tt.pos - a;
            const double off = Length(d - u * Dot(d, u));
            if (seen == last + 1 && off > best) pick = &tt, best = off;
        }
        ASSERT_NE(pick, nullptr);
        UndoSuspender quiet(app);
        app->SetTrackerSeedPos(pick->tracker, pick->pos);
        app->SetTrackerAxisLock(pick->tracker, 7);
    }

    // The n world trackers seen on every frame first, each locked hard at
    // its true place on the axes in bits.
    void LockTrackersSeenThroughout(int n, int bits = 7) {
        UndoSuspender quiet(app);
        for (const TrackerTruth& tt : truth.trackers) {
            if (n == 0) break;
            if (tt.owner >= 0 || tt.far) continue;
            int seen = 0;
            for (uint8_t s : tt.stored) seen += s;
            if (seen != last + 1) continue;
            app->SetTrackerSeedPos(tt.tracker, tt.pos);
            app->SetTrackerAxisLock(tt.tracker, bits);
            n--;
        }
    }

    // The camera's distance from the origin locked hard at the orbit's true
    // radius on every frame.
    void LockTheRadius() {
        UndoSuspender quiet(app);
        app->SetSolverAxisLock(cam, 0, app->GetSolverAxisLock(cam, 0) | 0x80, 0xBF);
        const struct {
            int attr;
            double v;
        } keys[] = {{kDistanceStrength, 0}, {kDistanceValue, Length(truth.cameras[0].pose[0].Offset())}};
        for (const auto& k : keys) {
            GenKey g = MakeGenKey(k.v, 0, 0, -1, kKeyCorner);
            app->SetList(kTypeGenKey, &g, sizeof g, kClassObject, cam, k.attr);
            KeyAccessor(1, app, kClassObject, cam, k.attr).SetKeyDbl(0, k.v);
        }
    }

    // The RMS error the solve's first adjustment starts from, as logged.
    double FirstAdjustmentHpix() const {
        for (const std::string& l : lines) {
            double e = 0;
            if (std::sscanf(l.c_str(), "0 Iterations, RMS error %lf hpix", &e) == 1) return e;
        }
        return 1e30;
    }

    Pint cam = 0;
    int last = 0;
};

// Started automatically and locked on its whole pose on every frame, the
// start's one frame left open the size that the locks close across frames,
// and the solve was refused as "does not activate all of the constrained
// trackers" before any growth. Locked on its positions alone (a survey of
// the camera's path), it was refused so as well, and where the locked
// positions lie on one line (a dolly, or locks on the first and last frames
// only) the turn about it is open: it is closed by a tracker locked off the
// line, or the solve is refused naming the path locks. Locked on its
// positions and pan, the locks were forced on the grown frames in the
// start's coordinates (the first adjustment 570 hpix off, refused at 18);
// locked on its tilt with a tracker locked (which places the world and
// leaves the turn to the tilt), the start was held to them unturned and the
// tilt was missed by 11 degrees. A solve handed over stands on its locks
// and the true path.
TEST_F(CameraPathLockSolveTest, OrbitLockedOnItsKnownPathSolvesOntoIt) {
    struct Case {
        const char* what;
        int bits;
        double db;
        bool dolly, firstAndLast, lockTracker, solves;
        bool closed = true;  // the locks close the whole world
    } cases[] = {
        {"whole pose, hard", kPose, 0, false, false, false, true},
        {"whole pose, soft", kPose, 60, false, false, false, true},
        {"positions, hard", kPosition, 0, false, false, false, true},
        {"positions, soft", kPosition, 60, false, false, false, true},
        {"positions, first and last", kPosition, 0, false, true, false, false},
        {"positions, first and last, a tracker locked", kPosition, 0, false, true, true, true},
        {"dolly, positions", kPosition, 0, true, false, false, false},
        {"dolly, positions, soft", kPosition, 60, true, false, false, false},
        {"dolly, positions, a tracker locked", kPosition, 0, true, false, true, true},
        {"dolly, whole pose", kPose, 0, true, false, false, true},
        {"positions and pan, hard", kPosition | kPan, 0, false, false, false, true},
        {"positions and tilt, soft", kPosition | kTilt, 60, false, false, false, true},
        {"tilt, hard, a tracker locked", kTilt, 0, false, false, true, true, false},
        {"tilt and roll, hard, a tracker locked", kTilt | kRoll, 0, false, false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BuildOrbit(c.bits, c.db, c.dolly, c.firstAndLast);
        if (c.lockTracker) LockATrackerOffThePath();
        if (!c.solves) {
            EXPECT_NE(Solve(), 1) << Log();
            EXPECT_NE(Log().find("*** its locked positions lie on one line"), std::string::npos) << Log();
            EXPECT_EQ(Log().find("constrained trackers"), std::string::npos) << Log();
            continue;
        }
        SolveCheck sc;
        if (!SolveOntoTheTruth(sc)) continue;
        EXPECT_LT(sc.maxCentre, 2e-3 * sc.sceneSize) << Log();
        // The start stands on its trackers where it is held to its locks:
        // the locks forced on a start frame in the start's own coordinates
        // put the first adjustment 11,000 hpix off (the dolly's 109,000).
        EXPECT_LT(FirstAdjustmentHpix(), 200) << Log();
        EXPECT_EQ(Log().find("cannot all be held"), std::string::npos) << Log();
        const bool hard = c.db == 0;
        const LockMiss miss = LockMisses(cam, last);
        EXPECT_LT(miss.pos, hard ? 0.001 : 0.05) << Log();
        EXPECT_LT(miss.deg, hard ? 0.01 : 0.1) << Log();
        // The locks close the whole world: the true path, not one like it.
        if (!c.closed) continue;
        double turn = 0, offset = 0;
        for (int f = 0; f <= last; f++) {
            Transform xf;
            if (app->GetObjSolveTrans(cam, f, xf) != kKeySet) continue;
            turn = std::max(turn, AngleBetweenDeg(xf, truth.cameras[0].pose[f]));
            offset = std::max(offset, Length(xf.Offset() - truth.cameras[0].pose[f].Offset()));
        }
        EXPECT_LT(turn, 0.2) << Log();
        EXPECT_LT(offset, 2e-3 * sc.sceneSize) << Log();
    }
}

// Locked on its positions on every frame, with its pan or not, one hard
// lock 5 units above the true path: no move of the whole solve meets them
// all, and held, they bend the solve off its trackers (2.5 times their
// error, 1.3 degrees off its turns), which was handed over as solved without
// a word. The log names the locks as why.
TEST_F(CameraPathLockSolveTest, PositionLockOffThePathSaysItBendsTheSolve) {
    for (int bits : {kPosition, kPosition | kPan}) {
        SCOPED_TRACE(bits);
        BuildOrbit(bits, 0);
        {
            UndoSuspender quiet(app);
            HexKey k{};
            app->GetObjHex(cam, 20, k, kPathSeed);
            k.v[2] += 5;
            app->SetObjHex(cam, 20, k, kPathSeed);
        }
        Solve();
        EXPECT_NE(Log().find("*** its position locks cannot all be held"), std::string::npos) << Log();
    }
}

// Locked on its tilt at 0 on every frame while it looks down 11 degrees, a
// tracker locked: the turn cannot meet the locks, and held, they bend the
// solve off its trackers. Refused, the locks named as why (held unturned
// through the start, it was refused as missing its trackers, the locks not
// named).
TEST_F(CameraPathLockSolveTest, LevelTiltLockWithATrackerLockedIsRefusedSayingWhy) {
    BuildOrbit(kTilt, 0);
    LockATrackerOffThePath();
    {
        UndoSuspender quiet(app);
        for (int f = 0; f <= last; f++) {
            HexKey k{};
            app->GetObjHex(cam, f, k, kPathSeed);
            k.v[3] = 0;
            app->SetObjHex(cam, f, k, kPathSeed);
        }
    }
    EXPECT_NE(Solve(), 1);
    EXPECT_NE(Log().find("*** its angle locks cannot all be held"), std::string::npos) << Log();
}

// Three trackers locked at their true places close the world; the camera
// locked hard on its angles on every frame, or on its pan on frame 20 alone,
// that pan keyed on the truth or off it. Locked on every angle a degree off:
// held to the locks, the solve passes above its trackers' jitter, so it runs
// again free of the trackers' locks, and that run holds no path lock either.
// Moved onto the trackers' locks, it met them and its trackers better and
// replaced the first solve, "and its locks as well", handed back 1.1 degrees
// off a hard angle lock. Locked on the one pan: the frame, posed from the
// frame before, kept that frame's pan (the lock's column is held still), and
// the solve failed as missing it by the orbit's step (1.7 degrees on the
// truth, 3.5 on a lock 1.7 off). Kept or not, a solve handed back holds its
// hard locks.
TEST_F(CameraPathLockSolveTest, ARunAgainFreeOfTrackerLocksStillHoldsTheHardPathLocks) {
    struct Case {
        const char* what;
        int bits;
        bool oneFrame;  // locked on frame 20 alone
        double panOff;  // radians the pan of frame 20 is keyed off the truth
    } cases[] = {
        {"every angle, every frame, a pan a degree off", kPose & ~kPosition, false, 0.02},
        {"pan, frame 20 alone", kPan, true, 0},
        {"pan, frame 20 alone, 1.7 degrees off", kPan, true, 0.03},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BuildOrbit(c.bits, 0);
        if (c.oneFrame) {
            UndoSuspender quiet(app);
            app->SetSolverAxisLock(cam, 0, 0, 0x3F);
            app->SetSolverAxisLock(cam, 20, c.bits, 0x3F);
            app->SetSolverAxisLock(cam, 21, 0, 0x3F);
        }
        LockTrackersSeenThroughout(3);
        {
            UndoSuspender quiet(app);
            HexKey k{};
            app->GetObjHex(cam, 20, k, kPathSeed);
            k.v[4] += c.panOff;
            app->SetObjHex(cam, 20, k, kPathSeed);
        }
        if (Solve() != 1) {
            ADD_FAILURE() << "not solved\n" << Log();
            continue;
        }
        const LockMiss miss = LockMisses(cam, last);
        EXPECT_EQ(miss.solved, last + 1) << Log();
        EXPECT_LT(miss.deg, 0.05) << Log();
        EXPECT_EQ(Log().find("it replaces the first solve"), std::string::npos) << Log();
    }
}

// The camera's distance from the origin locked at the orbit's true radius,
// hard or soft, on the first frame or on every frame: the lock was loaded
// and held nowhere; a hard one was handed back 0.08 from the origin (and
// then failed as missed), a soft one fought the solve's own origin and
// failed at 4744 hpix. The solve sets its origin and size so the lock can
// be met, holds it, and fits its trackers along the true path. Two hard
// distances the orbit cannot meet together (its first half at the radius,
// its second at 1.5 times it) fail saying so. A tracker locked off the
// origin places the world but leaves it free to turn about that tracker,
// which moves the origin against the path: the turn is chosen with the
// origin (a hard lock was refused as unmeetable, a soft one failed at 25
// hpix).
TEST_F(CameraPathLockSolveTest, DistanceLockIsHeldOrTheSolveFailsSayingWhy) {
    struct Case {
        const char* what;
        double db;                 // 0 holds hard
        int only;                  // the one frame locked, -1 every frame
        double nearHalf, farHalf;  // each half's distance over the radius
        bool solves;
        int poseBits = 0;  // path locks held hard with it
        bool lockTracker = false;
    } cases[] = {
        {"hard, every frame", 0, -1, 1, 1, true},
        {"soft, every frame", 60, -1, 1, 1, true},
        {"hard, first frame", 0, 0, 1, 1, true},
        {"soft, first frame", 60, 0, 1, 1, true},
        {"hard, a middle frame", 0, 25, 1, 1, true},
        {"hard, first frame at the origin", 0, 0, 0, 1, true},
        {"hard, with the whole pose locked hard", 0, -1, 1, 1, true, kPose},
        {"hard, halves the orbit cannot meet", 0, -1, 1, 1.5, false},
        {"hard, every frame, a tracker locked", 0, -1, 1, 1, true, 0, true},
        {"soft, every frame, a tracker locked", 60, -1, 1, 1, true, 0, true},
        {"hard, a middle frame, a tracker locked", 0, 25, 1, 1, true, 0, true},
        {"soft, first frame, a tracker locked", 60, 0, 1, 1, true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BuildOrbit(c.poseBits, 0);
        const double radius = Length(truth.cameras[0].pose[0].Offset());
        for (int f = 0; f <= last; f++)
            ASSERT_NEAR(Length(truth.cameras[0].pose[f].Offset()), radius, 1e-6 * radius);
        const int half = (last + 1) / 2;
        auto want = [&](int f) { return radius * (f < half ? c.nearHalf : c.farHalf); };
        {
            UndoSuspender quiet(app);
            app->SetSolverAxisLock(cam, 0, c.poseBits | (c.only <= 0 ? 0x80 : 0), 0xBF);
            if (c.only >= 0) {
                app->SetSolverAxisLock(cam, c.only, 0x80, 0x80);
                app->SetSolverAxisLock(cam, c.only + 1, 0, 0x80);
            }
            const struct {
                int attr;
                double v;
            } keys[] = {{kDistanceStrength, c.db}, {kDistanceValue, want(0)}};
            for (const auto& k : keys) {
                GenKey g = MakeGenKey(k.v, 0, 0, -1, kKeyCorner);
                app->SetList(kTypeGenKey, &g, sizeof g, kClassObject, cam, k.attr);
                KeyAccessor(1, app, kClassObject, cam, k.attr).SetKeyDbl(0, k.v);
            }
            KeyAccessor value(1, app, kClassObject, cam, kDistanceValue);
            for (int f : {half - 1, half, last}) value.SetKeyDbl(f, want(f));
            if (c.only > 0) value.SetKeyDbl(c.only, want(c.only));
        }
        if (c.lockTracker) LockATrackerOffThePath();
        if (!c.solves) {
            EXPECT_NE(Solve(), 1) << Log();
            EXPECT_NE(Log().find("cannot meet its hard distance locks"), std::string::npos) << Log();
            continue;
        }
        SolveCheck sc;
        if (!SolveOntoTheTruth(sc)) continue;
        EXPECT_LT(sc.maxCentre, 2e-3 * sc.sceneSize) << Log();
        double worst = 0;
        for (int f = std::max(c.only, 0); f <= (c.only < 0 ? last : c.only); f++) {
            Transform xf;
            ASSERT_EQ(app->GetObjSolveTrans(cam, f, xf), kKeySet) << f;
            worst = std::max(worst, std::fabs(Length(xf.Offset()) - want(f)));
        }
        EXPECT_LT(worst, (c.db == 0 ? 1e-4 : 1e-3) * radius) << Log();
        for (const TrackerTruth& tt : truth.trackers)
            if (app->GetTrackerAxisLock(tt.tracker) == 7)
                EXPECT_LT(Length(app->GetTrackerSolvePos(tt.tracker) - tt.pos), 1e-4 * radius) << Log();
    }
}

// Locks that hold part of what the start leaves free: two trackers locked
// on all three axes (the turn about their line left free), and with them,
// or with a tracker locked on its z alone, the camera's distance from the
// origin locked hard on every frame; the camera's z alone locked hard on
// every frame; eight trackers locked on their z alone. A scipy bundle with
// the same locks as constraints holds them at the trackers' noise (0.593
// hpix a point against 0.590 free). Each was refused: the two trackers' one
// start, turned over by the pair's own turn, was passed over before its fit
// and the alignment failed as "polarity hints probably conflict" with no
// hints at all (fitted, the distance locks then "cannot meet" together, the
// turn about the pair left where the start put it); the z locks, left
// unfitted by the alignment (the camera's held through its two-frame start)
// and fought by temporary constraints holding all seven freedoms where the
// start stood, at 4.77 hpix (the camera's z), 68.2 (eight trackers) and 53.6
// (a tracker's z with the distance); the camera's z with a tracker locked,
// solved free of its z and moved onto it unturned, ran every tracker away.
// Three trackers locked on z with the radius were refused ("cannot meet its
// hard distance locks together", 206.69 for 203.96): their heights held the
// size along with the tilt, the temporary distance held the size where the
// start put it, 0.24 % below the least any turn meets the heights with, and
// the adjustment sat at 2.2 hpix with them off their locks. The camera's z
// hard with a tracker locked on z (the same partial freedoms with the
// camera's locks as without them) was held through the start's two frames,
// whose three heights leave a mix of tilt and size free: the grown frames
// forced onto their heights there put the first adjustment at 2204 hpix,
// refused at 55.7. Each solves onto the truth, every lock met; where the
// locks fix the world's up, height and size, the camera stands at its true
// height and tilt.
TEST_F(CameraPathLockSolveTest, LocksHoldingPartOfWhatIsLeftFreeAreMet) {
    struct Case {
        const char* what;
        int camBits;      // camera path locks, hard, every frame
        int trackers;     // trackers seen throughout locked
        int trackerBits;  // on these axes
        bool radius;      // the distance locked hard at the true radius
        bool upright;     // the locks fix the world's up, height and size
    } cases[] = {
        {"two trackers locked", 0, 2, 7, false, false},
        {"two trackers locked, the radius hard", 0, 2, 7, true, false},
        {"a tracker locked on z, the radius hard", 0, 1, 4, true, false},
        {"three trackers locked on z, the radius hard", 0, 3, 4, true, true},
        {"the camera's z hard", 4, 0, 0, false, false},
        {"eight trackers locked on z", 0, 8, 4, false, true},
        {"the camera's z hard, a tracker locked", 4, 1, 7, false, false},
        {"the camera's z hard, a tracker locked on z", 4, 1, 4, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BuildOrbit(c.camBits, 0);
        if (c.trackers) LockTrackersSeenThroughout(c.trackers, c.trackerBits);
        if (c.radius) LockTheRadius();
        SolveCheck sc;
        if (!SolveOntoTheTruth(sc)) continue;
        const LockMiss miss = LockMisses(cam, last);
        EXPECT_EQ(miss.solved, last + 1) << Log();
        EXPECT_LT(miss.pos, 0.001) << Log();
        const double radius = Length(truth.cameras[0].pose[0].Offset());
        for (int f = 0; f <= last && c.radius; f++) {
            Transform xf;
            ASSERT_EQ(app->GetObjSolveTrans(cam, f, xf), kKeySet) << f;
            EXPECT_NEAR(Length(xf.Offset()), radius, 1e-4 * radius) << f << "\n" << Log();
        }
        // Up, height and size fixed, the camera stands at its true height
        // and looks as far down as it truly does, within the 0.2 degrees its
        // turns are judged by.
        const double tilt = std::sin(0.2 * M_PI / 180);
        for (int f = 0; f <= last && c.upright; f++) {
            Transform xf;
            ASSERT_EQ(app->GetObjSolveTrans(cam, f, xf), kKeySet) << f;
            const Transform& want = truth.cameras[0].pose[f];
            EXPECT_NEAR(xf.Offset().z, want.Offset().z, tilt * radius) << f << "\n" << Log();
            const Vector look = MapNoTrans(Vector(0, 0, -1), xf),
                         wantLook = MapNoTrans(Vector(0, 0, -1), want);
            EXPECT_NEAR(look.z, wantLook.z, tilt) << f << "\n" << Log();
        }
        for (const TrackerTruth& tt : truth.trackers) {
            const int bits = app->GetTrackerAxisLock(tt.tracker);
            const Vector p = app->GetTrackerSolvePos(tt.tracker);
            const double got[3] = {p.x, p.y, p.z}, want[3] = {tt.pos.x, tt.pos.y, tt.pos.z};
            for (int a = 0; a < 3; a++) {
                if (!(bits & (1 << a))) continue;
                EXPECT_NEAR(got[a], want[a], 1e-4 * radius) << a << "\n" << Log();
            }
        }
    }
}

// Trackers locked on z alone: the locks hold some of the whole solution's
// motions and no freedom whole, so through the first adjustment the first
// frame's pose was nailed as in a free solve, damping the moves that meet
// the locks too. That stage stopped bent, at 1.3-2.4 hpix against the 0.40
// it reaches free, and a solve held to an error limit of 1 hpix (2.5 times
// its trackers' noise) stopped there for artist intervention. The camera's
// z locked soft with a tracker locked on z was held through the start's two
// frames, its grown frames pulled onto their heights in the start's
// coordinates: its first six stages stopped at 8.2-8.7 hpix, and the limit
// stopped the solve at the first. Every stage ends at the trackers' noise,
// and the solve passes the limit onto the truth.
TEST_F(CameraPathLockSolveTest, LocksHoldingSomeMotionsLeaveEveryStageAtTheNoise) {
    constexpr int kStopOnHPix = 104;  // the scene's error limit, hpix (0 off)
    struct Case {
        const char* what;
        int trackers;       // seen throughout, locked on z
        double camDb = -1;  // the camera's z locked on every frame (dB), -1 not
    } cases[] = {
        {"nothing locked", 0},
        {"eight trackers locked on z", 8},
        {"three trackers locked on z", 3},
        {"two trackers locked on z", 2},
        {"the camera's z soft, a tracker locked on z", 1, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BuildOrbit(c.camDb < 0 ? 0 : 4, std::max(c.camDb, 0.0));
        LockTrackersSeenThroughout(c.trackers, 4);
        {
            UndoSuspender quiet(app);
            app->SetD(1.0, kClassScene, kStopOnHPix);
        }
        SolveCheck sc;
        if (!SolveOntoTheTruth(sc)) continue;
        double worst = 0;
        int stages = 0;
        for (const std::string& l : lines) {
            const size_t at = l.find("Optimization complete, ");
            double e = 0;
            if (at == std::string::npos ||
                std::sscanf(l.c_str() + at, "Optimization complete, %*d iterations, RMS error %lf", &e) != 1)
                continue;
            worst = std::max(worst, e);
            stages++;
        }
        EXPECT_GE(stages, 2) << Log();
        EXPECT_LT(worst, 0.6) << Log();
        EXPECT_LT(LockMisses(cam, last).pos, c.camDb > 0 ? 0.05 : 0.001) << Log();
    }
}

}  // namespace
}  // namespace camera_path_lock_solve
