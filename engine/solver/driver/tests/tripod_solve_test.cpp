// Whole tripod solves of a level camera panning through far points, against
// the shot kit's truth: a roll lock (the user's, or the one gap patching sets
// where a single tracker hands the shot over) holds the roll, not the pan;
// locks on every angle hold each frame to its keyed turn.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/scene/object_solver.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/shot_kit_test.h"
#include "testsupport/synthetic_shot.h"

using namespace corvex::test;
using namespace corvex::shotkit;

namespace {

constexpr double kDeg = 0.017453292519943295;

// The rotation from camera a to camera b, a R_a R_b^T.
Transform Between(const Transform& a, const Transform& b) {
    Transform r(1.0);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            double s = 0;
            for (int k = 0; k < 3; k++) s += a.r[i][k] * b.r[j][k];
            r.r[i][j] = s;
        }
    r.NoTrans();
    return r;
}

class TripodSolveTest : public ShotKitSceneTest {
protected:
    // 50 frames panning 40 degrees at eye height through 60 far points, the
    // lens known.
    void BuildPan(bool seedPath = false, int lensMode = 0) {
        ShotKitOptions o;
        o.seed = 7;
        ShotCamera& c = o.cameras[0];
        c.last = 49;
        c.path.kind = PathKind::Pan;
        c.path.height = 0;
        c.path.sweepDeg = 40;
        c.lens.fovDeg = 50;
        c.lens.lensMode = lensMode;
        o.points.count = 0;
        o.points.farCount = 60;
        o.noisePixels = 0.3;
        o.seedPath = seedPath;
        Build(o);
        cam = truth.cameras[0].object;
        UndoSuspender quiet(app);
        app->SetSolverMode(cam, kSolverTripod);
    }
    // Every tracker but the first seen on frames 25, 26, 20 and 31 is kept
    // to one half of the shot: only that one carries the pan from frame 25
    // to frame 26.
    void HandOverThroughOne() {
        bool kept = false;
        for (size_t i = 0; i < truth.trackers.size(); i++) {
            TrackerTruth& tt = truth.trackers[i];
            auto& st = tt.stored;
            if (!kept && st[20] && st[25] && st[26] && st[31]) {
                kept = true;
                continue;
            }
            const int first = i % 2 ? 26 : 0, last = i % 2 ? int(st.size()) - 1 : 25;
            for (int f = first; f <= last; f++)
                if (st[f]) {
                    app->SetTrackerHistory(tt.tracker, f, 0, tt.observed[f], 0, 1);
                    st[f] = 0;
                }
        }
        ASSERT_TRUE(kept);
    }
    // Worst turn between two solved frames against the truth's.
    void Judge(double& worstTurnDeg, int& solved) {
        worstTurnDeg = 0;
        solved = 0;
        Transform first;
        int f0 = -1;
        for (int f = 0; f <= truth.cameras[0].last; f++) {
            Transform xf;
            if (app->GetObjSolveTrans(cam, f, xf) != kKeySet) continue;
            solved++;
            if (f0 < 0) f0 = f, first = xf;
            const auto& pose = truth.cameras[0].pose;
            worstTurnDeg =
                std::max(worstTurnDeg, AngleBetweenDeg(Between(first, xf), Between(pose[f0], pose[f])));
        }
    }
    bool Logged(const std::string& text) const {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l == text; });
    }
    bool WarnedOfTravel() const {
        return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("Warning: the trackers miss a camera that only turns by") != std::string::npos;
        });
    }

    Pint cam = 0;
};

// Every angle locked hard to the seed path: a frame added by the growth took
// the rotation of the frame it was estimated from, the lock set the turn, but
// the angles the polish and the bundle rebuild the rotation from stayed the
// other frame's; every frame ended on the start frame's turn, 40 degrees off
// across the pan, and the solve failed at 370 hpix.
TEST_F(TripodSolveTest, LevelPanSolvesWithOrWithoutRotationLocks) {
    enum Kind { kPlain, kHandOver, kUserRollLock, kAllAnglesLocked };
    for (Kind kind : {kPlain, kHandOver, kUserRollLock, kAllAnglesLocked}) {
        SCOPED_TRACE(kind);
        const int locks = kind == kUserRollLock ? 0x20 : kind == kAllAnglesLocked ? 0x38 : 0;
        BuildPan(locks != 0);
        if (kind == kHandOver) HandOverThroughOne();
        if (locks) {
            UndoSuspender quiet(app);
            app->SetSolverAxisLock(cam, 0, locks, locks);
            app->SetWantConstraints(1);
        }
        if (Solve() != 1) {
            ADD_FAILURE() << "not solved\n" << Log();
            continue;
        }
        double turn = 0;
        int solved = 0;
        Judge(turn, solved);
        EXPECT_EQ(solved, 50);
        EXPECT_LT(turn, 0.1) << Log();
        EXPECT_LT(app->GetSolverSceneError(cam), 0.6) << Log();
        EXPECT_FALSE(WarnedOfTravel()) << Log();
        if (kind == kAllAnglesLocked) {
            // Held to the keyed angles, each frame is the truth's own turn.
            double worst = 0;
            for (int f = 0; f <= truth.cameras[0].last; f++) {
                Transform xf;
                if (app->GetObjSolveTrans(cam, f, xf) == kKeySet)
                    worst = std::max(worst, AngleBetweenDeg(xf, truth.cameras[0].pose[f]));
            }
            EXPECT_LT(worst, 0.01) << Log();
        }
        if (kind == kHandOver) {
            EXPECT_TRUE(
                Logged("*** Camera01: Roll angle now locked to zero to prevent roll glitches, due to "
                       "insufficient trackers."))
                << Log();
        }
    }
}

// A camera looking down from a height while it pans, handed over through a
// single tracker: gap patching's roll lock held every frame's roll at zero in
// the start frame's world, which is level with the camera's view, not with
// the pan. Turning about the true vertical the camera rolls in that world (9
// degrees over 60 of pan from 25 up), so the tripod solve failed at 8 hpix
// and the shot was refused (a level camera solved). The lock now closes only
// what the hand-over leaves open: the roll of the first frame across it,
// also where an earlier solution is refined and no frame is grown.
TEST_F(TripodSolveTest, TiltedPanHandedOverThroughOneTrackerSolves) {
    struct Case {
        double height;
        double sweepDeg;
        int lensMode;
        bool refine;  // solved before the hand-over, refined after it
    } cases[] = {
        {0, 60, 0, false}, {25, 60, 0, false}, {60, 60, 0, false},  {25, -60, 0, false},
        {0, 60, 1, false}, {25, 60, 1, false}, {60, -40, 1, false}, {25, 60, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "height " << c.height << ", pan " << c.sweepDeg << ", lens mode "
                                        << c.lensMode << (c.refine ? ", refined" : ""));
        ShotKitOptions o;
        o.seed = 7;
        ShotCamera& sc = o.cameras[0];
        sc.last = 39;
        sc.path.kind = PathKind::Pan;
        sc.path.height = c.height;
        sc.path.sweepDeg = c.sweepDeg;
        sc.lens.fovDeg = 50;
        sc.lens.lensMode = c.lensMode;
        o.points.count = 0;
        o.points.farCount = 60;
        o.noisePixels = 0.3;
        Build(o);
        cam = truth.cameras[0].object;
        {
            UndoSuspender quiet(app);
            app->SetSolverMode(cam, kSolverTripod);
        }
        if (c.refine) {
            ASSERT_EQ(Solve(), 1) << Log();
            UndoSuspender quiet(app);
            app->SetSolverMode(cam, kSolverRefineTripod);
        }
        HandOverThroughOne();
        if (Solve() != 1) {
            ADD_FAILURE() << "not solved\n" << Log();
            continue;
        }
        ASSERT_TRUE(
            Logged("*** Camera01: Roll angle now locked to zero to prevent roll glitches, due to "
                   "insufficient trackers."))
            << Log();
        double turn = 0;
        int solved = 0;
        Judge(turn, solved);
        EXPECT_EQ(solved, 40);
        EXPECT_LT(turn, 0.1) << Log();
        EXPECT_LT(app->GetSolverSceneError(cam), 0.6) << Log();
        EXPECT_FALSE(WarnedOfTravel()) << Log();
        if (c.lensMode == 0) continue;
        double fov = 0;
        ASSERT_NE(app->GetObjSolveFOV(cam, 20, fov), 0);
        EXPECT_NEAR(fov / kDeg, truth.cameras[0].fov[20] / kDeg, 0.1) << Log();
    }
}

// Two hand-overs, each through its own single tracker, on either side of the
// start: one is crossed growing backwards, the other forwards, and each
// holds its own frame's roll. A camera looking down failed at 6.6 hpix, 11
// degrees off.
TEST_F(TripodSolveTest, PanHandedOverTwiceSolvesBothWays) {
    for (double height : {0.0, 25.0}) {
        SCOPED_TRACE(testing::Message() << "height " << height);
        ShotKitOptions o;
        o.seed = 7;
        ShotCamera& sc = o.cameras[0];
        sc.last = 59;
        sc.path.kind = PathKind::Pan;
        sc.path.height = height;
        sc.path.sweepDeg = 60;
        sc.lens.fovDeg = 50;
        o.points.count = 0;
        o.points.farCount = 400;
        o.noisePixels = 0.3;
        Build(o);
        cam = truth.cameras[0].object;
        {
            UndoSuspender quiet(app);
            app->SetSolverMode(cam, kSolverTripod);
        }
        // Each tracker kept to one third of the shot (frames 0-19, 20-39,
        // 40-59) but one seen across 19-20, kept to 0-39, and one seen
        // across 39-40, kept to 20-59.
        bool first = false, second = false;
        for (size_t i = 0; i < truth.trackers.size(); i++) {
            TrackerTruth& tt = truth.trackers[i];
            auto& st = tt.stored;
            int lo = int(i % 3) * 20, hi = lo + 19;
            if (!first && st[17] && st[19] && st[20] && st[22]) {
                first = true, lo = 0, hi = 39;
            } else if (!second && st[37] && st[39] && st[40] && st[42]) {
                second = true, lo = 20, hi = 59;
            }
            for (int f = 0; f < int(st.size()); f++)
                if (st[f] && (f < lo || f > hi)) {
                    app->SetTrackerHistory(tt.tracker, f, 0, tt.observed[f], 0, 1);
                    st[f] = 0;
                }
        }
        ASSERT_TRUE(first && second);
        if (Solve() != 1) {
            ADD_FAILURE() << "not solved\n" << Log();
            continue;
        }
        ASSERT_TRUE(Logged("Camera01: Adding 2 temporary gap-filling trackers")) << Log();
        double turn = 0;
        int solved = 0;
        Judge(turn, solved);
        EXPECT_EQ(solved, 60);
        EXPECT_LT(turn, 0.1) << Log();
        EXPECT_LT(app->GetSolverSceneError(cam), 0.6) << Log();
    }
}

// Through a lens to be found, a pan handed over by a single tracker keeps
// the two halves' turn and the lens free to trade: the solve passed at 1.34
// hpix, over three times its trackers' jitter, its turns 2.3 degrees and its
// lens 2.2 degrees off, saying nothing of it. Such a solve is told apart from
// the right ones, which meet their trackers at their noise. (The roll lock
// held every roll at zero; held only across the hand-over, that pan now
// solves right, turns and lens within 0.1 degrees: see above.)
TEST_F(TripodSolveTest, MissesWellAboveTheNoiseAreToldOf) {
    struct Case {
        const char* what;
        int lensMode;
        bool handOver;
        bool warned;
    } cases[] = {
        {"pan, lens to be found", 1, false, false},
        {"handed over, lens known", 0, true, false},
        {"handed over, lens to be found", 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BuildPan(false, c.lensMode);
        if (c.handOver) HandOverThroughOne();
        if (Solve() != 1) {
            ADD_FAILURE() << "not solved\n" << Log();
            continue;
        }
        EXPECT_EQ(WarnedOfTravel(), c.warned) << Log();
    }
}

// Tracks without noise (a rendered or exact host track) of a camera that
// travels sideways, solved as a tripod: the warning set the miss against
// their jitter, which is next to none, and told of "221365.8 times their own
// noise of 0.00 hpix" (infinite times where it is none at all). Such trackers
// are measured against a typical real tracker's error.
TEST_F(TripodSolveTest, NoiseFreeTrackersAreToldOfTravelInFiguresThatSaySo) {
    ShotKitOptions o;
    o.seed = 7;
    ShotCamera& c = o.cameras[0];
    c.last = 49;
    c.path.kind = PathKind::Dolly;
    c.path.travel = 2;
    c.lens.fovDeg = 50;
    o.points.count = 60;
    o.noisePixels = 0;
    Build(o);
    cam = truth.cameras[0].object;
    {
        UndoSuspender quiet(app);
        app->SetSolverMode(cam, kSolverTripod);
    }
    ASSERT_EQ(Solve(), 1) << Log();
    ASSERT_TRUE(WarnedOfTravel()) << Log();
    for (const std::string& l : lines) {
        if (l.find("Warning: the trackers miss a camera that only turns by") == std::string::npos) continue;
        EXPECT_EQ(l.find("times their own noise"), std::string::npos) << l;
        EXPECT_EQ(l.find("inf"), std::string::npos) << l;
        EXPECT_NE(l.find("over the 0.75 hpix a typical real tracker's error reaches"), std::string::npos)
            << l;
    }
}

// A tripod looking down 12 degrees as it pans, locked on some of its angles
// on every frame, set to its true angles (tilt, pan, tilt and pan, tilt and
// roll; tilt soft). Each was refused: held through a start that poses one
// frame, the pairs as "not activating all of the constrained trackers", the
// single angles held in a start not turned onto them (the tilt missed by
// 11.8 degrees at 6.1 hpix, the pan and the soft tilt stopped at 81 and 58
// hpix). Solved free of them and turned onto them, every lock is met, each
// frame's turn from the first is the truth's, a tilt lock keeps how far down
// the camera looks, and where the locks hold the whole turn each frame is
// the truth's own.
TEST_F(TripodSolveTest, TiltedPanLockedOnSomeAnglesMeetsThem) {
    for (const SomeAngles& c : kSomeAngles) {
        SCOPED_TRACE(c.what);
        ShotKitOptions o;
        o.seed = 7;
        ShotCamera& sc = o.cameras[0];
        sc.last = 39;
        sc.path.kind = PathKind::Pan;
        sc.path.height = 25;
        sc.path.sweepDeg = 40;
        sc.lens.fovDeg = 50;
        o.points.count = 0;
        o.points.farCount = 60;
        o.noisePixels = 0.3;
        o.seedPath = true;
        Build(o);
        cam = truth.cameras[0].object;
        const int last = truth.cameras[0].last;
        {
            UndoSuspender quiet(app);
            app->SetSolverMode(cam, kSolverTripod);
        }
        LockAnglesOnEveryFrame(cam, c.angles, c.db);
        if (Solve() != 1) {
            ADD_FAILURE() << "not solved\n" << Log();
            continue;
        }
        double turn = 0;
        int solved = 0;
        Judge(turn, solved);
        EXPECT_EQ(solved, last + 1);
        EXPECT_LT(turn, 0.1) << Log();
        EXPECT_LT(app->GetSolverSceneError(cam), 0.6) << Log();
        EXPECT_LT(LockMisses(cam, last).deg, c.db == 0 ? 0.01 : 0.1) << Log();
        double worst = 0, look = 0;
        for (int f = 0; f <= last; f++) {
            Transform xf;
            if (app->GetObjSolveTrans(cam, f, xf) != kKeySet) continue;
            const Transform& want = truth.cameras[0].pose[f];
            worst = std::max(worst, AngleBetweenDeg(xf, want));
            look = std::max(
                look, std::fabs(MapNoTrans(Vector(0, 0, -1), xf).z - MapNoTrans(Vector(0, 0, -1), want).z));
        }
        // A tilt lock holds how far down the camera looks.
        if (c.angles & 0x08) EXPECT_LT(look, std::sin(0.1 * kDeg)) << Log();
        if (c.whole) EXPECT_LT(worst, 0.1) << Log();
    }
}

}  // namespace
