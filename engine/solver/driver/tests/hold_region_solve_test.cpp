// Hold regions on the shot kit's orbit: a camera that stops (and may pan
// there, as on a tripod) on the first, middle or last frames. Marked as a
// hold and prepared the way the host prepares one before solving, every
// frame solves onto the truth with the held frames at one position, as the
// same orbit does unmarked. A hold the solve cannot carry (not prepared,
// so its trackers are cut off inside it; marked where the camera moves; far
// twins reaching over frames where it moves) is never handed back as solved.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/hold_prep_tool.h"
#include "testsupport/shot_kit_test.h"
#include "testsupport/solve_check.h"
#include "testsupport/synthetic_shot.h"

namespace corvex::shotkit {
namespace {

constexpr int kFrames = 40;

enum class Outcome {
    Solved,  // every frame onto the truth, the held frames at one position
    InPart,  // reported solved in part, the frames left out named
    Failed,  // reported not solved, saying why
};

struct HoldCase {
    const char* name;
    int stopFirst, stopLast;  // where the camera stands (-1: it never stops)
    double panDeg;            // its pan while it stands
    int holdFirst, holdLast;  // frames marked as a hold (-1: none)
    bool prepare;             // the host's hold preparation before solving
    int farOverlap;           // the preparation's far overlap
    Outcome outcome;
    int ease = 0;                // frames the camera slows into the stop over (0: dead)
    const char* says = nullptr;  // what a failure's log says, where a case names it
};

// The camera stops dead, so far twins reaching past the stop would see it
// move: the preparation's overlap is 0 unless a case says otherwise.
const HoldCase kCases[] = {
    {"stop on the first frames, unmarked", 0, 9, 0, -1, -1, false, 0, Outcome::Solved},
    {"stop on the first frames, held", 0, 9, 0, 0, 9, true, 0, Outcome::Solved},
    {"stop in the middle, unmarked", 15, 24, 0, -1, -1, false, 0, Outcome::Solved},
    {"stop in the middle, held", 15, 24, 0, 15, 24, true, 0, Outcome::Solved},
    {"stop in the middle panning, unmarked", 15, 24, 10, -1, -1, false, 0, Outcome::Solved},
    {"stop in the middle panning, held", 15, 24, 10, 15, 24, true, 0, Outcome::Solved},
    // Most of the shot held: between two frames of the hold the camera only
    // turns, as the user marked it to, and that tells nothing against the
    // travel the frames outside it show.
    {"long stop, unmarked", 8, 31, 10, -1, -1, false, 0, Outcome::Solved},
    {"long stop, held", 8, 31, 10, 8, 31, true, 0, Outcome::Solved},
    {"stop on the last frames, unmarked", 30, 39, 0, -1, -1, false, 0, Outcome::Solved},
    {"stop on the last frames, held", 30, 39, 0, 30, 39, true, 0, Outcome::Solved},
    // Not prepared: the hold's trackers are cut off past their ramps, so its
    // middle has nothing to pose it and growth cannot walk out of it.
    {"stop in the middle, held, not prepared", 15, 24, 0, 15, 24, false, 0, Outcome::InPart},
    {"stop on the first frames, held, not prepared", 0, 9, 0, 0, 9, false, 0, Outcome::InPart},
    // Held frames share one position: where the camera moves that misses.
    {"no stop, held in the middle", -1, -1, 0, 15, 24, true, 0, Outcome::Failed},
    {"stop in the middle, held, far twins over moving frames", 15, 24, 0, 15, 24, true, 3, Outcome::Failed},
    // Slowing into the stop, the frames the far twins reach over move little:
    // the whole fit stays within a real tracker's error (2.85 hpix for a
    // noise of 0.67), angles and centres off by 2.3 degrees and 2.3 %, while
    // the twins and the trackers they were made from part by many times
    // that noise there.
    {"stop in the middle after an ease, held, far twins over moving frames", 15, 24, 0, 15, 24, true, 3,
     Outcome::Failed, 8, "far trackers reach"},
    {"stop in the middle after an ease, held", 15, 24, 0, 15, 24, true, 0, Outcome::Solved, 8},
    // Marked inside the stop: the twins reach over frames outside the hold
    // where the camera does stand still, and part from nothing.
    {"stop in the middle, held inside it, far twins over still frames", 14, 25, 0, 16, 23, true, 2,
     Outcome::Solved},
};

class HoldRegionSolve : public corvex::test::ShotKitSceneTest, public ::testing::WithParamInterface<int> {};

TEST_P(HoldRegionSolve, SolvesOntoTheTruthOrSaysItDidNot) {
    const HoldCase& k = kCases[GetParam()];
    SCOPED_TRACE(k.name);
#ifdef CORVEX_UNDER_ASAN
    if (GetParam() != 3 && GetParam() != 7) GTEST_SKIP() << "optimised build only";
#endif
    ShotKitOptions o = OrbitShot(kFrames, 60, 0.5, 7);
    o.cameras[0].stopFirst = k.stopFirst;
    o.cameras[0].stopLast = k.stopLast;
    o.cameras[0].stopPanDeg = k.panDeg;
    o.cameras[0].stopEase = k.ease;
    Build(o);
    const Pint cam = truth.cameras[0].object;
    if (k.holdFirst >= 0) {
        UndoSuspender quiet(app);
        app->SetSolverAxisLock(cam, k.holdFirst, kHoldAxisLock, kHoldAxisLock);
        if (k.holdLast + 1 < kFrames) app->SetSolverAxisLock(cam, k.holdLast + 1, 0, kHoldAxisLock);
        app->SetHoldToolFarOverlap(k.farOverlap);
    }
    if (k.prepare) {
        HoldPrepTool tool(app);
        ASSERT_EQ(tool.Prepare(nullptr, cam, 0), 1);
    }
    Pool(0);
    const int r = Solve();
    const std::string log = Log();

    if (k.outcome == Outcome::Failed) {
        EXPECT_EQ(r, 0) << log;
        EXPECT_NE(log.find("*** The solve"), std::string::npos) << log;
        if (k.says) EXPECT_NE(log.find(k.says), std::string::npos) << log;
        return;
    }
    SolveCheck c;
    ASSERT_EQ(CheckCameraSolve(*app, truth, 0, c), 1) << log;
    // What it hands back lies on the truth, whether all of the shot or not.
    EXPECT_LE(c.rmsHpix, NoiseFloor(0) * 1.05) << log;
    EXPECT_LT(c.maxAngleDeg, 0.2) << log;
    EXPECT_LT(c.maxCentre / c.sceneSize, 0.002) << log;
    if (k.outcome == Outcome::InPart) {
        EXPECT_EQ(r, 2) << log;
        EXPECT_GT(c.missing, 0);
        EXPECT_NE(log.find(" frames not solved: "), std::string::npos) << log;
        return;
    }
    EXPECT_EQ(r, 1) << log;
    EXPECT_EQ(c.missing, 0) << log;

    // The held frames at one position; the stop, held or not, at about one.
    if (k.stopFirst < 0) return;
    const auto spread = [&](int from, int to) {
        Transform first, xf;
        double most = 0;
        EXPECT_TRUE(app->GetObjSolveTrans(cam, from, first)) << from;
        for (int f = from + 1; f <= to; f++) {
            EXPECT_TRUE(app->GetObjSolveTrans(cam, f, xf)) << f;
            most = std::max(most, Length(xf.Offset() - first.Offset()));
        }
        return most;
    };
    if (k.holdFirst >= 0) EXPECT_LE(spread(k.holdFirst, k.holdLast), 1e-9 * c.sceneSize);
    EXPECT_LT(spread(k.stopFirst, k.stopLast), 0.002 * c.sceneSize);
}

INSTANTIATE_TEST_SUITE_P(Stops, HoldRegionSolve, ::testing::Range(0, int(std::size(kCases))));

}  // namespace
}  // namespace corvex::shotkit
