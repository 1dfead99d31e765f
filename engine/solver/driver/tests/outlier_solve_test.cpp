// Solves that end far from the truth must say so. The demo's orbit (200
// frames, 80 points, 0.5 px of noise) with 5 % of its trackers made outliers
// at 40 px starts, from some seeds, on two frames nine apart at a 20-degree
// guess and slides to a field of view of a tenth of a degree, its error
// under every limit of the adjustment: the driver judges the lens it left,
// and solves again without the trackers that wreck it; whatever it answers
// must agree with the truth. The case is kept at full size: shorter or
// sparser orbits of the same kind move more per frame and solve, so they no
// longer show it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/phases/phase.h"
#include "engine/phases/phase_access.h"
#include "engine/platform/parallel_server.h"
#include "engine/scene/object_solver.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/driver/lens_trace.h"
#include "engine/solver/driver/obj_trace.h"
#include "engine/solver/driver/tests/model_fixture.h"
#include "testsupport/shot_kit_test.h"
#include "testsupport/solve_check.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/tracker_fixtures.h"

namespace corvex::shotkit {
namespace {

using corvex::test::Has;
using corvex::test::HasPrefix;
using corvex::test::Joined;

const char* const kCollapsed = "Camera01: *** The field of view was solved to ";
const char* const kLoose = "Camera01: *** The solve misses its trackers by ";
const char* const kTypical = "Camera01: *** The typical tracker misses the solve by ";

ShotKitOptions OutlierOrbit(uint64_t seed) {
    ShotKitOptions o = OrbitShot(200, 80, 0.5, seed);
    o.outlierFraction = 0.05;
    o.outlierPixels = 40;
    return o;
}

class OutlierSolveTest : public corvex::test::ShotKitSceneTest {
protected:
    // The host's solve request on a pool of 8 threads, the log collected.
    int Solve() {
        Pool(8);
        return ShotKitSceneTest::Solve();
    }

    void ExpectHonest(uint64_t seed, bool throughPhase);
    std::string Name(TkInt t) const {
        RString n;
        app->GetTrackerName(t, n);
        return static_cast<const char*>(n);
    }
    // The host's first solve with the automatic clean-up on every tracker
    // (the kit's are supervised ones, which the factory scope, automatic
    // trackers only, leaves alone), no placement after.
    void AskFirstSolveCleanUp() {
        UndoSuspender quiet(app);
        app->SetI(1, kClassScene, kScnAutoCleanup);
        app->SetI(0, kClassScene, kScnAutoPlace);
        const int fixes = kScnCleanup + 5;
        app->SetI(app->GetI(kClassScene, fixes) & ~0x400, kClassScene, fixes);
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const TrackerTruth& tt : truth.trackers) names.push_back(Name(tt.tracker));
        return names;
    }
    // Deleting trackers renumbers the rest: the truth of those kept follows
    // them by name (names as Names read them before).
    std::vector<TrackerTruth> KeptTruth(const std::vector<std::string>& names) const {
        std::vector<TrackerTruth> kept;
        for (int t = 0; t < app->TNTracker(); t++)
            for (size_t i = 0; i < names.size(); i++)
                if (names[i] == Name(t)) {
                    kept.push_back(truth.trackers[i]);
                    kept.back().tracker = t;
                }
        return kept;
    }
    static void Print(int r, const SolveCheck& c) {
        std::printf(
            "result %d; fov off by %.3g deg, orientation by %.3g deg, centres rms %.3g of the scene "
            "size; %.3f hpix\n",
            r, c.maxFovDeg, c.maxAngleDeg, c.rmsCentre / c.sceneSize, c.rmsHpix);
    }
};

// Whatever the solve reaches, its result must agree with the truth: success
// only for a sound solve (the outliers pull it a little: within a degree of
// field of view and 1 % of the scene size), otherwise the failure lines.
void OutlierSolveTest::ExpectHonest(uint64_t seed, bool throughPhase) {
    Build(OutlierOrbit(seed));
    if (throughPhase) {
        const int root = app->NewPhase(1);  // Solve
        ASSERT_GE(root, 0);
        app->SetRootPhase(root);
    }
    const int r = Solve();
    SolveCheck c;
    ASSERT_EQ(CheckCameraSolve(*app, truth, 0, c), 1) << Joined(lines);
    Print(r, c);
    const bool sound = c.missing == 0 && c.maxFovDeg < 1 && c.rmsCentre < 1e-2 * c.sceneSize;
    // A sound solve may still fail: the outliers hold it off its trackers'
    // own noise, which is no success either.
    if (r != 0) {
        EXPECT_TRUE(sound) << Joined(lines);
    }
    if (r == 0) {
        EXPECT_TRUE(HasPrefix(lines, kCollapsed) || HasPrefix(lines, kLoose) || HasPrefix(lines, kTypical))
            << Joined(lines);
        EXPECT_TRUE(Has(lines, "*** The solve failed: no coordinate system or post-solve work was done."))
            << Joined(lines);
        EXPECT_TRUE(HasPrefix(lines, "Solving failed after ")) << Joined(lines);
        EXPECT_TRUE(Has(lines, throughPhase ? "Phases from root not solved." : "Scene not solved."))
            << Joined(lines);
        EXPECT_FALSE(Has(lines, "Done solving.")) << Joined(lines);
    }
    // The driver clears the flag when it ends, failed or not.
    EXPECT_EQ(app->solveCancel.load(), 0);
}

// Through a root Solve phase, as the demo solves.
TEST_F(OutlierSolveTest, DemoSeedThroughTheRootPhaseAnswersHonestly) { ExpectHonest(2026, true); }

TEST_F(OutlierSolveTest, OtherSeedThroughTheSceneSolveAnswersHonestly) { ExpectHonest(13, false); }

// The host's first solve with the automatic clean-up on, from a seed whose
// first solve holds (the outliers pull it off the truth): the solve runs
// again without them, the clean-up deletes them, the camera is refined,
// and the result lands on the truth.
TEST_F(OutlierSolveTest, FirstSolveCleanUpRefinesOntoTheTruth) {
    Build(OutlierOrbit(1));
    AskFirstSolveCleanUp();
    const int trackers = app->NTracker(truth.cameras[0].object);
    app->Begin();
    app->initialSolve = 1;
    const std::vector<std::string> names = Names();
    const int r = Solve();
    app->Accept("Cranked");
    const std::vector<TrackerTruth> kept = KeptTruth(names);
    int outliersKept = 0;
    for (const TrackerTruth& tt : kept) outliersKept += tt.outlier;
    std::printf("%zu of %zu trackers kept, %d of them outliers\n", kept.size(), names.size(), outliersKept);
    truth.trackers = kept;
    SolveCheck c;
    ASSERT_EQ(CheckCameraSolve(*app, truth, 0, c), 1) << Joined(lines);
    Print(r, c);
    EXPECT_EQ(r, 1) << Joined(lines);
    EXPECT_EQ(app->GetSolverMode(truth.cameras[0].object), kSolverRefine);
    EXPECT_EQ(app->initialSolve, 0);
    const char* const steps[] = {"Cranked", "Clean up trackers", "Initial solve"};
    for (int i = 0; i < 3; i++) {
        RString step;
        ASSERT_EQ(app->UndoType(step, i), 1) << i;
        EXPECT_STREQ(static_cast<const char*>(step), steps[i]);
    }
    // Two solves; the clean-up's report between them, a line each, indented.
    // The outliers held the first solve off its trackers' noise: it ran
    // again without the four whose tracks jump about, and the clean-up
    // deletes those, left unsolved, and nothing else.
    EXPECT_TRUE(HasPrefix(lines, "Camera01: the solve again without 4 of 80 trackers passes"))
        << Joined(lines);
    size_t report = 0;
    while (report < lines.size() && lines[report] != "Tracker cleanup:") report++;
    ASSERT_LT(report + 5, lines.size()) << Joined(lines);
    EXPECT_EQ(lines[report + 1], "    Deleted 4 unsolved/behind trackers");
    EXPECT_EQ(lines[report + 2], "    Deleted 0 short-lived trackers");
    EXPECT_EQ(lines[report + 3], "    Deleted 0 high-error trackers");
    EXPECT_EQ(lines[report + 5], "    Blips cleared (can't Peel or Add Many after this)");
    int closed = 0;
    for (const std::string& l : lines) closed += l == "Done solving.";
    EXPECT_EQ(closed, 2) << Joined(lines);
    EXPECT_LT(app->NTracker(truth.cameras[0].object), trackers);
    EXPECT_EQ(outliersKept, 0);
    EXPECT_EQ(c.missing, 0);
    EXPECT_LT(c.maxFovDeg, 0.1);
    EXPECT_LT(c.rmsCentre, 1e-3 * c.sceneSize);
}

// Trackers on an occluding edge: 10 of an orbit's 40 slide 25 px and 3 more
// 14 px, each along a direction of its own through the middle third of the
// shot, and stay there. The first solve is pulled; against it the clean-up
// deletes the far sliders but keeps back some of the near ones as within a
// few times its median. Against the refine without the far ones they stand
// out beyond the error limit: they go, and the camera is refined again. Kept,
// they held the field of view off by 0.55 degrees (seed 1; the path's turns
// 0.58) or 0.54 (seed 2), where the shot without any slider lands within
// 0.04 (its turns within 0.08).
TEST_F(OutlierSolveTest, FirstSolveCleanUpJudgesTheTrackersItKeptAgainstTheRefine) {
    // Where the caller suspends recording, the second clean-up and refine
    // leave no records behind either.
    const struct {
        uint64_t seed;
        bool suspended;
    } cases[] = {{1, false}, {2, false}, {1, true}};
    for (const auto& [seed, suspended] : cases) {
        SCOPED_TRACE(std::to_string(seed) + (suspended ? ", recording suspended" : ""));
        constexpr int kFrames = 120, kFar = 10, kNear = 3;
        Build(OrbitShot(kFrames, 40, 0.5, seed));
        const CameraTruth& ct = truth.cameras[0];
        const double px = 2.0 / ct.width, py = 2.0 * ct.aspect / ct.width;
        for (int i = 0; i < kFar + kNear; i++) {
            TrackerTruth& tt = truth.trackers[size_t(i)];
            const double slide = i < kFar ? 25 : 14, heading = 0.7 * i;
            const int from = kFrames / 3, to = 2 * kFrames / 3;
            for (int f = 0; f < kFrames; f++) {
                if (!tt.stored[size_t(f)]) continue;
                const double k = f <= from ? 0 : f >= to ? 1 : double(f - from) / (to - from);
                PoinT p = tt.observed[size_t(f)];
                p.x += k * slide * std::cos(heading) * px;
                p.y += k * slide * std::sin(heading) * py;
                app->SetTrackerHistory(tt.tracker, f, TrackProcessed | TrackEnabled | TrackValid, p, 1.0, 1);
            }
        }
        AskFirstSolveCleanUp();
        app->Begin();
        app->initialSolve = 1;
        const std::vector<std::string> names = Names();
        int r = 0;
        {
            UndoSuspender quiet(suspended ? app : nullptr);
            r = Solve();
            if (suspended) {
                EXPECT_EQ(app->PendingCount(), 0);
            }
        }
        app->Accept("Cranked");
        std::vector<TrackerTruth> kept = KeptTruth(names);
        std::string sliders;
        for (const TrackerTruth& tt : kept)
            for (int i = 0; i < kFar + kNear; i++)
                if (tt.tracker >= 0 && names[size_t(i)] == Name(tt.tracker))
                    sliders += " " + names[size_t(i)];
        truth.trackers = kept;
        SolveCheck c;
        ASSERT_EQ(CheckCameraSolve(*app, truth, 0, c), 1) << Joined(lines);
        Print(r, c);
        EXPECT_EQ(r, 1) << Joined(lines);
        EXPECT_TRUE(HasPrefix(lines, "Camera01: the clean-up kept ")) << Joined(lines);
        EXPECT_EQ(sliders, "") << Joined(lines);
        EXPECT_EQ(c.missing, 0);
        EXPECT_LT(c.maxFovDeg, 0.1);
        EXPECT_LT(c.maxAngleDeg, 0.15);
        EXPECT_LT(c.rmsCentre, 1e-3 * c.sceneSize);
    }
}

// A tripod camera's first solve is cleaned up the same way and then refined
// in tripod (a pan through far points, no outliers).
TEST_F(OutlierSolveTest, TripodFirstSolveIsRefinedInTripod) {
    ShotKitOptions o;
    o.seed = 5;
    ShotCamera& cam = o.cameras[0];
    cam.last = 59;
    cam.path.kind = PathKind::Pan;
    cam.path.sweepDeg = 30;
    cam.lens.fovDeg = 40;
    cam.lens.lensMode = 1;
    o.points.count = 0;
    o.points.farCount = 40;
    o.noisePixels = 0.5;
    o.seedFov = false;
    Build(o);
    {
        UndoSuspender quiet(app);
        app->SetI(1, kClassScene, kScnAutoCleanup);
        app->SetSolverMode(truth.cameras[0].object, kSolverTripod);
    }
    app->initialSolve = 1;
    EXPECT_EQ(Solve(), 1) << Joined(lines);
    EXPECT_EQ(app->GetSolverMode(truth.cameras[0].object), kSolverRefineTripod);
    EXPECT_TRUE(Has(lines, "Tracker cleanup:")) << Joined(lines);
    EXPECT_FALSE(Has(lines, "*** The initial solve failed: trackers were not cleaned up.")) << Joined(lines);
}

// The judgement of the lens a solve left, on a model whose lens is set by
// hand: only a solved flat lens, only its valid frames, and only below the
// narrowest real lens.
class CollapsedLensTest : public corvex::test::TwoShotModelTest {
protected:
    CollapsedLensTest() : TwoShotModelTest(4) {}
};

TEST_F(CollapsedLensTest, OnlyASolvedLensNarrowerThanAnyRealOneFails) {
    constexpr double kDeg = 0.017453292519943295;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        int lensMode;
        double fovDeg;     // on frame 3
        bool valid;        // frame 3 valid
        int collapsed;     // lenses reported
        const char* line;  // the report, or null
    };
    const Case cases[] = {
        {"a tenth of a degree", 1, 0.1, true, 1,
         "Cam: *** The field of view was solved to 0.100 degrees, below the narrowest lens of 0.5 degrees: "
         "the "
         "solve has collapsed."},
        {"a zoom", 2, 0.3, true, 1, nullptr},
        {"at the narrowest lens", 1, 0.5, true, 0, nullptr},
        {"a known lens is not solved", 0, 0.1, true, 0, nullptr},
        {"an invalid frame is not judged", 1, 0.1, false, 0, nullptr},
        {"a focal value that is not a number", 1, nan, true, 1, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Crank& c = Build();
        LensTrace* l = nullptr;
        for (int i = 0; i < c.nlens; i++)
            if (c.lens[i]->camera == c.object[cam]) l = c.lens[i];
        ASSERT_NE(l, nullptr);
        ASSERT_GT(l->nframe, 3);
        for (int i = 0; i < c.nlens; i++) {
            LensTrace* m = c.lens[i];
            m->lens_mode = 1;
            m->gscl = 1 / std::tan(45 * kDeg / 2);
            for (int f = 0; f < m->nframe; f++) {
                m->sclrat[f] = 1;
                m->SetLensValid(f, 1);
            }
        }
        l->lens_mode = k.lensMode;
        l->sclrat[3] = (1 / std::tan(k.fovDeg * kDeg / 2)) / l->gscl;
        l->SetLensValid(3, k.valid);
        lines.clear();
        EXPECT_EQ(c.CollapsedLenses(), k.collapsed) << Joined(lines);
        EXPECT_EQ(lines.size(), static_cast<size_t>(k.collapsed)) << Joined(lines);
        if (k.line) {
            EXPECT_TRUE(Has(lines, k.line)) << Joined(lines);
        }
    }
}

// The other judgements of a finished solve, on a model posed by hand: every
// frame of the camera at the origin looking down -z, its trackers 10 units
// in front; then points moved behind it, or one frame turned.
TEST_F(CollapsedLensTest, PointsBehindAndFlipsFailTheSolve) {
    struct Case {
        const char* what;
        int behind;      // trackers moved behind the camera
        double turnDeg;  // about y, on frame 7 only
        int pointsFail;  // PointsBehind's answer
        int flipsFail;   // FlippedPaths' answer
        const char* line;
    };
    const Case cases[] = {
        {"a sound solve", 0, 0, 0, 0, nullptr},
        {"one point of four behind", 1, 0, 1, 0,
         "Cam: *** 20 of 80 observations (25.0%) see their solved points behind the camera: the solve has "
         "failed."},
        {"a turn of 30 degrees", 0, 30, 0, 0, nullptr},
        // Turned away, the frame sees its points behind it as well.
        {"a half turn", 0, 180, 1, 1,
         "Cam: *** The solved path turns by 180.0 degrees into frame 7: the solve has failed."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Crank& c = Build();
        ObjTrace* o = c.object[cam];
        PoseAllAtOrigin(o);
        for (int j = 0; j < o->np; j++) {
            PtTrace* t = o->pt[j];
            t->isFar = 0;
            t->pos.data[0] = 0.5 * j;
            t->pos.data[1] = 0;
            t->pos.data[2] = j < k.behind ? 10 : -10;
            for (int f = 0; f < o->nframe; f++) t->samples[f].weight = 1;
        }
        const double a = k.turnDeg * M_PI / 180;
        Matrix& R = o->Rc[7];
        for (int i = 0; i < 9; i++) R.data[i] = 0;
        R.data[0] = std::cos(a);
        R.data[2] = -std::sin(a);
        R.data[4] = 1;
        R.data[6] = std::sin(a);
        R.data[8] = std::cos(a);
        // Only the camera is judged here.
        for (int i = 0; i < c.nobject; i++)
            if (i != cam && c.object[i]) c.object[i]->ignore = 1;
        lines.clear();
        EXPECT_EQ(c.PointsBehind(), k.pointsFail) << Joined(lines);
        EXPECT_EQ(c.FlippedPaths(), k.flipsFail) << Joined(lines);
        if (k.line) {
            EXPECT_TRUE(Has(lines, k.line)) << Joined(lines);
        } else {
            EXPECT_TRUE(lines.empty()) << Joined(lines);
        }
    }
}

// The judgement of hard angle locks on a model posed by hand: every frame
// of the camera (or the moving object) at one turn, locks on frame 7 set to
// its angles or off them. A turn reads two ways (a half turn minus the tilt,
// the pan and roll each a half turn on) and its angles a whole turn on: a
// lock on any reading of the turn is met.
TEST_F(CollapsedLensTest, HardAngleLocksMissedFailTheSolve) {
    constexpr double kDeg = 0.017453292519943295;
    const double tilt = 20 * kDeg, pan = 30 * kDeg, roll = -10 * kDeg;
    struct Case {
        const char* what;
        bool object;  // the moving object, else the camera
        int bits;     // locked on frame 7
        bool hard;
        bool constraints;
        bool valid;      // frame 7 solved
        double lock[3];  // tilt, pan, roll
        int missed;
        const char* line;  // the start of the report, or null
    };
    const Case cases[] = {
        {"met", false, 0x38, true, true, true, {tilt, pan, roll}, 0, nullptr},
        {"met on the other reading",
         false,
         0x38,
         true,
         true,
         true,
         {M_PI - tilt, pan + M_PI, roll - M_PI},
         0,
         nullptr},
        {"met a whole turn on", false, 0x10, true, true, true, {0, pan - 2 * M_PI, 0}, 0, nullptr},
        {"within rounding", false, 0x10, true, true, true, {0, pan + 0.01 * kDeg, 0}, 0, nullptr},
        {"a pan a degree off",
         false,
         0x10,
         true,
         true,
         true,
         {0, pan + kDeg, 0},
         1,
         "Cam: *** the solve misses its hard angle locks by up to 1.00 degrees (frame "},
        {"one reading's tilt with the other's pan",
         false,
         0x18,
         true,
         true,
         true,
         {tilt, pan + M_PI, 0},
         1,
         "Cam: *** the solve misses its hard angle locks by up to "},
        {"a soft lock off", false, 0x10, false, true, true, {0, pan + kDeg, 0}, 0, nullptr},
        {"locks not held in this solve", false, 0x10, true, false, true, {0, pan + kDeg, 0}, 0, nullptr},
        {"an unsolved frame", false, 0x10, true, true, false, {0, pan + kDeg, 0}, 0, nullptr},
        {"the object's roll a degree off",
         true,
         0x20,
         true,
         true,
         true,
         {0, 0, roll + kDeg},
         1,
         "Obj: *** the solve misses its hard angle locks by up to 1.00 degrees (frame "},
        {"the object met", true, 0x38, true, true, true, {tilt, pan, roll}, 0, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Crank& c = Build();
        const Pint mine = k.object ? obj : cam;
        ObjTrace* o = c.object[mine];
        PoseAllAtOrigin(o);
        if (k.object) o->is_object = 2;
        Matrix ang(3, 1);
        ang.data[0] = tilt;
        ang.data[1] = pan;
        ang.data[2] = roll;
        for (int f = 0; f < o->nframe; f++) RfromTPR(o->Rc[f], ang, o->is_object);
        o->pathIsLocked.assign(o->nframe, 0);
        o->pathZap.assign(o->nframe, 0);
        o->rotateLock.assign(o->nframe, Matrix(3, 1));
        o->pathIsLocked[7] = static_cast<uint8_t>(k.bits);
        o->pathZap[7] = static_cast<uint8_t>(k.hard ? k.bits : 0);
        for (int a = 0; a < 3; a++) o->rotateLock[7].data[a] = k.lock[a];
        if (!k.valid) o->SetCamValid(7, 0);
        c.want_constraints = c.enable_constraints = k.constraints ? 1 : 0;
        for (int i = 0; i < c.nobject; i++)
            if (i != mine && c.object[i]) c.object[i]->ignore = 1;
        lines.clear();
        EXPECT_EQ(c.MissedHardAngleLocks(), k.missed) << Joined(lines);
        EXPECT_EQ(lines.size(), static_cast<size_t>(k.missed)) << Joined(lines);
        if (k.line) {
            EXPECT_TRUE(HasPrefix(lines, k.line)) << Joined(lines);
        }
    }
}

// The judgement of hard position locks on a model posed by hand: every
// frame of the camera (or the moving object) at one place, locks on frame 7
// set to it or off it, on the axes locked only.
TEST_F(CollapsedLensTest, HardPositionLocksMissedFailTheSolve) {
    const double at[3] = {3, -4, 12};
    struct Case {
        const char* what;
        bool object;  // the moving object, else the camera
        int bits;     // locked on frame 7
        bool hard, constraints, valid;
        double lock[3];
        int missed;
    };
    const Case cases[] = {
        {"met", false, 7, true, true, true, {3, -4, 12}, 0},
        {"within rounding", false, 7, true, true, true, {3, -4, 12 + 1e-6}, 0},
        {"z off", false, 7, true, true, true, {3, -4, 12.5}, 1},
        {"off only on an axis not locked", false, 3, true, true, true, {3, -4, 99}, 0},
        {"x alone off", false, 1, true, true, true, {2, 0, 0}, 1},
        {"a soft lock off", false, 7, false, true, true, {3, -4, 12.5}, 0},
        {"locks not held in this solve", false, 7, true, false, true, {3, -4, 12.5}, 0},
        {"an unsolved frame", false, 7, true, true, false, {3, -4, 12.5}, 0},
        {"the object off", true, 7, true, true, true, {3, -3, 12}, 1},
        {"the object met", true, 7, true, true, true, {3, -4, 12}, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Crank& c = Build();
        const Pint mine = k.object ? obj : cam;
        ObjTrace* o = c.object[mine];
        PoseAllAtOrigin(o);
        if (k.object) o->is_object = 2;
        o->wld_scale = 10;
        for (int f = 0; f < o->nframe; f++)
            for (int a = 0; a < 3; a++) o->Pc[f].data[a] = at[a];
        o->pathIsLocked.assign(o->nframe, 0);
        o->pathZap.assign(o->nframe, 0);
        o->pathLock.assign(o->nframe, Matrix(3, 1));
        o->pathIsLocked[7] = static_cast<uint8_t>(k.bits);
        o->pathZap[7] = static_cast<uint8_t>(k.hard ? k.bits : 0);
        for (int a = 0; a < 3; a++) o->pathLock[7].data[a] = k.lock[a];
        if (!k.valid) o->SetCamValid(7, 0);
        c.want_constraints = c.enable_constraints = k.constraints ? 1 : 0;
        for (int i = 0; i < c.nobject; i++)
            if (i != mine && c.object[i]) c.object[i]->ignore = 1;
        lines.clear();
        EXPECT_EQ(c.MissedHardPositionLocks(), k.missed) << Joined(lines);
        EXPECT_EQ(lines.size(), static_cast<size_t>(k.missed)) << Joined(lines);
        if (k.missed)
            EXPECT_TRUE(HasPrefix(lines, std::string(k.object ? "Obj" : "Cam") +
                                             ": *** the solve misses its hard position locks by up to "))
                << Joined(lines);
    }
}

// A frame whose pose is not a number misses its hard lock whatever frame
// follows it. A met lock on a later frame took the worst miss over, and the
// distance judge passed a solve lost to NaN on its earlier frame (on its
// last frame it failed); the angle judge's closest reading dropped a NaN
// turn on any frame.
TEST_F(CollapsedLensTest, AHardLockMissThatIsNotANumberFailsInAnyFrameOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    enum Judge { kAngle, kDistance, kPosition };
    for (Judge judge : {kAngle, kDistance, kPosition})
        for (int lost : {3, 15}) {
            SCOPED_TRACE(testing::Message() << "judge " << judge << ", frame " << lost << " lost");
            Crank& c = Build();
            ObjTrace* o = c.object[cam];
            PoseAllAtOrigin(o);
            o->wld_scale = 10;
            for (int f = 0; f < o->nframe; f++) o->Pc[f].data[2] = 5;
            const std::vector<int> locked = {3, 15};
            if (judge == kDistance) {
                o->hardDistance.assign(o->nframe, 0);
                o->valueDistance.assign(o->nframe, 0);
                o->weightDistance.assign(o->nframe, 0);
                for (int f : locked) o->hardDistance[f] = 1, o->valueDistance[f] = 5;
            } else {
                o->pathIsLocked.assign(o->nframe, 0);
                o->pathZap.assign(o->nframe, 0);
                o->rotateLock.assign(o->nframe, Matrix(3, 1));
                o->pathLock.assign(o->nframe, Matrix(3, 1));
                const uint8_t bits = judge == kAngle ? 0x38 : 7;
                for (int f : locked) {
                    o->pathIsLocked[f] = o->pathZap[f] = bits;
                    o->pathLock[f].data[2] = 5;
                    TPRfromR(o->rotateLock[f], o->Rc[f], o->is_object);
                }
            }
            if (judge == kAngle)
                for (int a = 0; a < 9; a++) o->Rc[lost].data[a] = nan;
            else
                o->Pc[lost].data[0] = nan;
            c.want_constraints = c.enable_constraints = 1;
            for (int i = 0; i < c.nobject; i++)
                if (i != cam && c.object[i]) c.object[i]->ignore = 1;
            lines.clear();
            const int missed = judge == kAngle      ? c.MissedHardAngleLocks()
                               : judge == kDistance ? c.MissedHardDistanceLocks()
                                                    : c.MissedHardPositionLocks();
            EXPECT_EQ(missed, 1) << Joined(lines);
            RString frame;
            frame.SPrintf("(frame %d)", o->realFrame[lost]);
            EXPECT_EQ(lines.size(), 1u) << Joined(lines);
            if (!lines.empty()) {
                EXPECT_NE(lines[0].find(static_cast<const char*>(frame)), std::string::npos) << lines[0];
            }
        }
}

// The far-field judgement on a model posed by hand: the camera turns about
// y (and travels, which a far field does not see) over 20 frames, and its
// 30 trackers are tracked exactly as points at infinity through a 45-degree
// lens; the lens the solve left is set by hand.
class FarFieldLensTest : public corvex::test::TwoShotModelTest {
protected:
    FarFieldLensTest() : TwoShotModelTest(30) {}

    // A flat lens of scale gscl on every frame; its aspect.
    static double FlatLens(LensTrace* l, double gscl) {
        l->lens_mode = 1;
        l->model.SetDefaults();
        if (l->img_width <= 0) l->img_width = 1920;
        l->gscl = gscl;
        for (int f = 0; f < l->nframe; f++) {
            l->sclrat[f] = 1;
            l->SetLensValid(f, 1);
        }
        return l->aspect > 0 ? l->aspect : 1;
    }
    // The camera of a fresh model, posed at the origin and turning by turnRad
    // about y over the shot through a flat lens of scale gscl, the only
    // object judged; its lens's aspect in aspect.
    ObjTrace* TurningCamera(Crank& c, double gscl, double turnRad, double& aspect) {
        ObjTrace* o = c.object[cam];
        aspect = o->lens ? FlatLens(o->lens, gscl) : 1;
        PoseAllAtOrigin(o);
        TurnAboutY(o, turnRad);
        for (int i = 0; i < c.nobject; i++)
            if (i != cam && c.object[i]) c.object[i]->ignore = 1;
        lines.clear();
        return o;
    }
    // Turns by turnRad about y over the shot, travelling 0.1 a frame.
    static void TurnAboutY(ObjTrace* o, double turnRad) {
        for (int f = 0; f < o->nframe; f++) {
            const double t = turnRad * f / (o->nframe - 1);
            Matrix& R = o->Rc[f];
            for (int i = 0; i < 9; i++) R.data[i] = 0;
            R.data[0] = std::cos(t);
            R.data[2] = -std::sin(t);
            R.data[4] = 1;
            R.data[6] = std::sin(t);
            R.data[8] = std::cos(t);
            o->Pc[f].data[0] = 0.1 * f;
        }
    }
    // Every tracker sees a point at infinity through scale s and aspect a;
    // the first near of them drift by a parallax of their own.
    static void SeeDirections(ObjTrace* o, double s, double a, int near) {
        for (int j = 0; j < o->np; j++) {
            PtTrace* tr = o->pt[j];
            tr->isFar = 0;
            const double d[3] = {-0.3 + 0.02 * j, 0.01 * (j % 7) - 0.03, -1};
            for (int f = 0; f < o->nframe; f++) {
                const double* R = o->Rc[f].data;
                double q[3];
                for (int i = 0; i < 3; i++)
                    q[i] = R[3 * i] * d[0] + R[3 * i + 1] * d[1] + R[3 * i + 2] * d[2];
                PtSample& smp = tr->samples[f];
                smp.x = static_cast<float>(s * q[0] / -q[2]);
                smp.y = static_cast<float>(-s * a * q[1] / -q[2]);
                if (j < near) smp.x += static_cast<float>(0.004 * (j % 5 + 1) * f);
                smp.weight = 1;
            }
        }
    }
};

TEST_F(FarFieldLensTest, AFarFieldSeenThroughAnotherLensFailsTheSolve) {
    constexpr double kDeg = 0.017453292519943295;
    struct Case {
        const char* what;
        double solvedFovDeg;
        double turnDeg;  // over the shot
        int near;        // trackers given a motion of their own
        int failed;
    };
    const Case cases[] = {
        {"the true lens", 45, 20, 0, 0},
        {"a lens of 80 degrees", 80, 20, 0, 1},
        {"a lens of 30 degrees", 30, 20, 0, 1},
        {"a turn too small to tell the lens", 80, 3, 0, 0},
        {"a third of the trackers near", 80, 20, 10, 1},
        {"most trackers near", 80, 20, 20, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Crank& c = Build();
        ASSERT_NE(c.object[cam]->lens, nullptr);
        double a = 1;
        ObjTrace* o = TurningCamera(c, 1 / std::tan(k.solvedFovDeg * kDeg / 2), k.turnDeg * kDeg, a);
        SeeDirections(o, 1 / std::tan(45 * kDeg / 2), a, k.near);
        EXPECT_EQ(c.FarFieldLenses(), k.failed) << Joined(lines);
        if (k.failed) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find("field of view near 45.0 degrees"), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find("the lens is wrong and the solve has failed."), std::string::npos)
                << lines[0];
        } else {
            EXPECT_TRUE(lines.empty()) << Joined(lines);
        }
    }
}

// The same model with the true lens: trackers that all move as the camera's
// turns alone would move them tell nothing of where it went, so its path
// (here a made-up travel) is no solution; a few near trackers tell it. A
// camera that only turns is not asked. Trackers that each live a third of
// the shot, one after another, are judged over their own lives: no one of
// them is seen half the shot apart. Over those lives the path is told only
// where the near trackers are seen (a moved object taken for the scene
// tells some stretches of it).
TEST_F(FarFieldLensTest, APathNoTrackerTellsFailsTheSolve) {
    constexpr double kDeg = 0.017453292519943295;
    struct Case {
        const char* what;
        int near;  // trackers given a motion of their own
        bool tripod;
        bool shortLived;
        int failed;
    };
    const Case cases[] = {
        {"every tracker a far field", 0, false, false, 1},
        {"two near trackers among 30", 2, false, false, 1},
        {"four near trackers", 4, false, false, 0},
        {"a camera that only turns", 0, true, false, 0},
        {"near trackers each seen a third of the shot", 30, false, true, 0},
        {"a far field each seen a third of the shot", 0, false, true, 1},
        {"near trackers seen a third of the shot, over its first half only", 15, false, true, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Crank& c = Build();
        ASSERT_NE(c.object[cam]->lens, nullptr);
        const double s = 1 / std::tan(45 * kDeg / 2);
        double a = 1;
        ObjTrace* o = TurningCamera(c, s, 20 * kDeg, a);
        o->tripod = k.tripod ? 1 : 0;
        SeeDirections(o, s, a, k.near);
        const int life = o->nframe / 3;
        for (int j = 0; j < o->np; j++) {
            o->pt[j]->ecnt = k.shortLived ? life : o->nframe;
            o->pt[j]->err = 1e-4;
            if (!k.shortLived) continue;
            const int start = j * (o->nframe - life) / (o->np - 1);
            for (int f = 0; f < o->nframe; f++)
                if (f < start || f >= start + life) o->pt[j]->samples[f].weight = 0;
        }
        EXPECT_EQ(c.UntoldPaths(), k.failed) << Joined(lines);
        if (k.failed) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find("nothing tells where the camera went, and the solve has failed."),
                      std::string::npos)
                << lines[0];
        } else {
            EXPECT_TRUE(lines.empty()) << Joined(lines);
        }
    }
}

// A frame shown twice, as a pulldown repeats one in four, stops every
// tracker for a step and the next step catches up: that is each tracker's
// own image motion, which the trackers' noise must not take in. Taken in,
// the noise grew with the turn's spread of image speeds over the frame, and
// the bound a tracker must pass to tell the travel grew with it, so near
// trackers that tell it on the clip as shot told nothing on the same frames
// in pulldown.
TEST_F(FarFieldLensTest, APulldownsRepeatedFramesAreNoTrackersNoise) {
    constexpr double kDeg = 0.017453292519943295;
    struct Case {
        const char* what;
        double drift;  // of the near trackers, a frame
        bool pulldown;
        int failed;
    };
    const Case cases[] = {
        {"every tracker a far field", 0, false, 1},
        {"every tracker a far field, in pulldown", 0, true, 1},
        {"six near trackers", 1.5e-4, false, 0},
        {"six near trackers, in pulldown", 1.5e-4, true, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Crank& c = Build();
        ASSERT_NE(c.object[cam]->lens, nullptr);
        const double s = 1 / std::tan(45 * kDeg / 2);
        double a = 1;
        ObjTrace* o = TurningCamera(c, s, 20 * kDeg, a);
        for (int j = 0; j < o->np; j++) {
            PtTrace* tr = o->pt[j];
            tr->isFar = 0;
            tr->ecnt = o->nframe;
            tr->err = 1e-4;
            const double d[3] = {-0.5 + 0.034 * j, 0.01 * (j % 7) - 0.03, -1};
            for (int f = 0; f < o->nframe; f++) {
                const double* R = o->Rc[f].data;
                double q[3];
                for (int i = 0; i < 3; i++)
                    q[i] = R[3 * i] * d[0] + R[3 * i + 1] * d[1] + R[3 * i + 2] * d[2];
                PtSample& smp = tr->samples[f];
                smp.x = static_cast<float>(s * q[0] / -q[2] + (j < 6 ? k.drift * (j % 3 + 1) * f : 0));
                smp.y = static_cast<float>(-s * a * q[1] / -q[2]);
                smp.weight = 1;
            }
            // Every fourth frame shown again: frame f holds what f - f / 5 held.
            if (k.pulldown)
                for (int f = o->nframe - 1; f >= 0; f--) tr->samples[f] = tr->samples[f - (f + 3) / 5];
        }
        EXPECT_EQ(c.UntoldPaths(), k.failed) << Joined(lines);
        if (k.failed) {
            // The bound is the floor or four times the noise: 1.11 hpix as
            // shot, 7.10 in pulldown with the repeats taken in.
            ASSERT_EQ(lines.size(), 1u);
            const size_t at = lines[0].find("by more than ");
            ASSERT_NE(at, std::string::npos) << lines[0];
            EXPECT_LT(std::atof(lines[0].c_str() + at + 13), 1.2) << lines[0];
        }
    }
}

// A solved field of view needs a camera that turns: on the model posed at
// the origin on every frame, one frame turned by a little or a lot, the lens
// solved or given.
TEST_F(CollapsedLensTest, AFieldOfViewIsSolvedOnlyWhereTheCameraTurns) {
    struct Case {
        const char* what;
        int lensMode;
        double turnDeg;  // about y, on frame 7 only
        bool fovLock;    // a field-of-view lock on the lens
        int unturned;    // UnturnedLenses' answer
    };
    const Case cases[] = {
        {"no turn, lens solved", 1, 0, false, 1},
        {"no turn, a zoom solved", 2, 0, false, 1},
        {"a tenth of a degree", 1, 0.1, false, 1},
        {"a degree", 1, 1, false, 1},
        {"ten degrees", 1, 10, false, 0},
        {"no turn, lens known", 0, 0, false, 0},
        {"no turn, field of view locked", 1, 0, true, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Crank& c = Build();
        ObjTrace* o = c.object[cam];
        PoseAllAtOrigin(o);
        const double a = k.turnDeg * M_PI / 180;
        Matrix& R = o->Rc[7];
        for (int i = 0; i < 9; i++) R.data[i] = 0;
        R.data[0] = std::cos(a);
        R.data[2] = -std::sin(a);
        R.data[4] = 1;
        R.data[6] = std::sin(a);
        R.data[8] = std::cos(a);
        for (int i = 0; i < c.nobject; i++)
            if (i != cam && c.object[i]) c.object[i]->ignore = 1;
        for (int i = 0; i < c.nlens; i++) {
            LensTrace* l = c.lens[i];
            if (l->camera != o) continue;
            l->lens_mode = k.lensMode;
            if (k.fovLock) l->lensLock.assign(l->nframe, 1);
        }
        lines.clear();
        EXPECT_EQ(c.UnturnedLenses(), k.unturned) << Joined(lines);
        EXPECT_EQ(lines.size(), static_cast<size_t>(k.unturned)) << Joined(lines);
        if (k.unturned) {
            EXPECT_TRUE(HasPrefix(lines, "Cam: *** The camera does not turn (at most ")) << Joined(lines);
            EXPECT_NE(Joined(lines).find("this shot cannot tell its field of view. Give the lens, or solve "
                                         "with a known field of view."),
                      std::string::npos)
                << Joined(lines);
        }
    }
}

}  // namespace
}  // namespace corvex::shotkit

namespace corvex::shotkit {
namespace {

// Real trackers err by more than their jitter shows: they drift and sit off
// their features by a sub-pixel bias. Trackers that wander slowly off the
// truth (a sine along a direction of their own) with little jitter: a
// solve that meets them at a real tracker's error of 1 to 2 px is judged on
// its geometry and lands on the truth; one that misses them by several
// pixels has not reached them and says so, against the floor a real
// tracker's error reaches, not against the jitter alone.
class RealTrackerErrorTest : public corvex::test::ShotKitSceneTest {};

TEST_F(RealTrackerErrorTest, SolvesAtARealTrackersErrorAndRefusesFarAboveIt) {
    struct Case {
        double drift;
        bool solves;
    };
    for (const Case c : {Case{2.4, true}, Case{7, false}}) {
        SCOPED_TRACE(::testing::Message() << "drift " << c.drift << " px");
        ShotKitOptions o = OrbitShot(80, 40, 0.2, 3);
        o.driftPixels = c.drift;
        o.driftPeriod = 60;
        Build(o);
        Pool(8);
        const int r = Solve();
        SolveCheck check;
        ASSERT_EQ(CheckCameraSolve(*app, truth, 0, check), 1) << Joined(lines);
        std::printf("drift %.1f px: result %d, %.3f hpix, centres rms %.3g of the scene, fov off %.3f deg\n",
                    c.drift, r, check.rmsHpix, check.rmsCentre / check.sceneSize, check.maxFovDeg);
        if (c.solves) {
            EXPECT_EQ(r, 1) << Joined(lines);
            EXPECT_GT(check.rmsHpix, 1.0) << "the case must sit above the trackers' jitter";
            EXPECT_LT(check.rmsCentre, 1e-2 * check.sceneSize);
            EXPECT_LT(check.maxFovDeg, 1.0);
        } else {
            EXPECT_EQ(r, 0) << Joined(lines);
            EXPECT_TRUE(HasPrefix(lines, "Camera01: *** The solve misses its trackers by ")) << Joined(lines);
            EXPECT_TRUE(Has(lines, "*** The solve failed: no coordinate system or post-solve work was done."))
                << Joined(lines);
        }
    }
}

}  // namespace
}  // namespace corvex::shotkit
