// The stereo start and the whole stereo solve on a shot-kit rig: with the
// lens known the start finds the rig's direction and elevation from the
// linked trackers of frames 0 .. 19; with the lenses unknown it cannot find
// the field of view (its merit is flat in it on this rig) and the solve
// does; the solve lands both eyes on the truth, the same on one worker and
// on eight.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/phases/regular_phases.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/driver/dual_cranker.h"
#include "engine/solver/driver/lens_trace.h"
#include "engine/solver/driver/obj_trace.h"
#include "engine/solver/driver/tests/model_fixture.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/shot_kit_test.h"
#include "testsupport/stereo_rig.h"

namespace corvex::shotkit {
namespace {

constexpr double kStartDeg = M_PI / 180;

class StereoStartTest : public corvex::test::ShotKitSceneTest {
protected:
    void TearDown() override {
        crank.reset();
        phase.reset();
        ShotKitSceneTest::TearDown();
    }
    // The rig: 0.065 apart, 1 degree of vergence, 40 linked
    // pairs, 0.3 px of noise; direction and elevation as given.
    // knownFov: the lens's field of view is given. Unknown, the start cannot
    // measure it on this rig: the two viewing axes lie in one plane, so a
    // wider lens with less vergence (and a focal ratio some 1e-4 off) has
    // the same epipolar geometry, on any number of frames of a rigid rig.
    StereoRigOptions Rig(int frames, double dirDeg = 0, double elevDeg = 0, bool knownFov = false,
                         double noise = 0.3) {
        StereoRigOptions rig = StereoRigShot(frames, 40, noise);
        if (knownFov) {
            rig.shot.cameras[0].lens.lensMode = 0;
            rig.shot.seedFov = true;
        }
        rig.stereo[1] = dirDeg * kStartDeg;
        rig.stereo[2] = elevDeg * kStartDeg;
        return rig;
    }
    void BuildRig(const StereoRigOptions& rig) {
        std::string error;
        ASSERT_TRUE(BuildStereoRig(*app, rig, truth, &error)) << error;
    }
    // The start scores every candidate on the pairs of frames 0 .. 19 (one
    // frame's 40 pairs leave the baseline's heading to a degree at 0.3 px).
    void StartOnFrames(int last = 19) {
        const Pint cam0 = truth.cameras[0].object;
        app->SetSolverStartAuto(cam0, 0);
        app->SetSolverEndAuto(cam0, 0);
        app->SetSolverStartFrame(cam0, 0);
        app->SetSolverEndFrame(cam0, last);
    }
    // The start's pieces up to its candidates, on a fresh model.
    void Prepare(DualCranker& dc) {
        Crank& c = Model();
        const int left = truth.cameras[0].object;
        ASSERT_TRUE(dc.Build(&c, left));
        ASSERT_TRUE(c.DualFrameSelect(left, dc.rightObj, dc.startFrame, dc.endFrame));
        ASSERT_TRUE(dc.BuildLens());
        ASSERT_TRUE(dc.BuildPnts());
    }
    double FovDeg(const ObjTrace* o, int s) const {
        return 2 * std::atan(1 / (o->lens->gscl * o->lens->sclrat[s])) / kStartDeg;
    }
    Crank& Model() {
        crank.reset();
        phase.reset(NewPassThru(app));
        crank = std::make_unique<Crank>(phase.get(), &app->solveCancel);
        return *crank;
    }
    std::unique_ptr<Phase> phase;
    std::unique_ptr<Crank> crank;
};

TEST_F(StereoStartTest, RecoversDirectionAndElevation) {
    // The rig as built, and one turned off the horizontal without noise: the
    // figure of merit is flat along the baseline's heading (a degree moves
    // the image by a fraction of a pixel), so the search stops short of it.
    struct Case {
        double dir, elev, noise, tol;
    } cases[] = {{0, 0, 0.3, 0.5}, {3, -2, 0, 1.5}};
    for (const Case& k : cases) {
        Pool(8);
        BuildRig(Rig(20, k.dir, k.elev, true, k.noise));
        StartOnFrames();
        Crank& c = Model();
        std::vector<std::string> log;
        app->messageCallback = [&](const char* t) { log.push_back(t); };
        const int left = truth.cameras[0].object, right = truth.cameras[1].object;
        ASSERT_EQ(c.DualStart(left), 1) << corvex::test::Joined(log);
        app->messageCallback = nullptr;
        EXPECT_TRUE(corvex::test::HasPrefix(log, "Camera01: Completed point estimation, best fom"))
            << corvex::test::Joined(log);
        ObjTrace* L = c.object[left];
        ObjTrace* R = c.object[right];
        const int s = c.object[left]->lens->FindReal(phase->GetSolverStartFrame(left));
        ASSERT_GE(s, 0);
        ASSERT_TRUE(L->camValid[s] && R->camValid[s]);
        double six[6];
        L->GetStereoActuals(R, s, six);
        EXPECT_NEAR(six[0], 1, 1e-9);  // the start's own unit of distance
        EXPECT_NEAR(six[1] / kStartDeg, k.dir, k.tol) << k.dir << " " << k.elev;
        EXPECT_NEAR(six[2] / kStartDeg, k.elev, k.tol) << k.dir << " " << k.elev;
        EXPECT_NEAR(six[3] / kStartDeg, 1, 0.1);
        for (ObjTrace* o : {L, R}) EXPECT_NEAR(FovDeg(o, s), 60, 1) << o->name;
        int placed = 0;
        for (PtTrace* t : R->pt) placed += t->valid && t->link && t->link->valid;
        // Of 40 pairs at some 60 distances away, half are taken back as far.
        EXPECT_GE(placed, 20);
    }
}

TEST_F(StereoStartTest, MeritIsFlatInTheFieldOfViewOfAnUnknownLens) {
    // The start's own figure of merit on the pairs of frames 0 .. 19 without
    // noise (0.3 px would put its floor near 2.3e-4, normalised), at a pose
    // made for each field of view of its table: the two viewing axes of
    // this rig lie in one plane, so a lens of focal f with the vergence
    // whose tangent is f / f0 times the true one's, and the other lens's
    // focal ratio cos(true vergence) / cos(vergence), has the same epipolar
    // geometry as the truth. Two lenses solved apart (the ratio free) score
    // it at the floor for every candidate up to 90 degrees, as the truth
    // scores: no search over this merit can tell the field of view, on one
    // frame or on twenty. Held identical (ratio 1) the same pose costs 3e-6
    // to 3e-5 (refitting the other values leaves some 1e-6, a thousandth of
    // a pixel), under what 0.3 px of noise moves.
    BuildRig(Rig(20, 0, 0, false, 0));
    StartOnFrames();
    DualCranker dc;
    Prepare(dc);
    ASSERT_EQ(dc.otherFovFree, 1);
    ASSERT_EQ(dc.fovList.size(), 8u);
    const double f0 = 1 / std::tan(30 * kStartDeg), v0 = kStartDeg;
    DualConfig truthPose;
    truthPose.stereo[0] = 1;
    truthPose.stereo[3] = v0;
    truthPose.focal = f0;
    EXPECT_LT(dc.Eval(&truthPose, 0), 1e-8);
    for (double fov : {30, 40, 50, 70, 80, 90}) {
        DualConfig c = truthPose;
        c.focal = 1 / std::tan(fov * kStartDeg / 2);
        c.stereo[3] = std::atan(std::tan(v0) * c.focal / f0);
        c.ratio = std::cos(v0) / std::cos(c.stereo[3]);
        EXPECT_LT(dc.Eval(&c, 0), 1e-7) << fov;
        c.ratio = 1;
        EXPECT_GT(dc.Eval(&c, 0), 1e-6) << fov;
    }
}

TEST_F(StereoStartTest, UnknownLensFindsElevationAndLeavesTheFieldOfViewToTheSolve) {
    // The rig with its lenses unknown: the start picks a table value
    // for the field of view, with the vergence that goes with it (the image
    // of the rig's convergence, tan(vergence) over the focal, is what the
    // pairs fix), and the elevation. Its heading trades against the focal
    // ratio and is left to the solve, like the field of view (see
    // WholeSolveLandsBothEyesOnTheTruth).
    Pool(8);
    BuildRig(Rig(20));
    StartOnFrames();
    Crank& c = Model();
    const int left = truth.cameras[0].object, right = truth.cameras[1].object;
    ASSERT_EQ(c.DualStart(left), 1);
    ObjTrace* L = c.object[left];
    ObjTrace* R = c.object[right];
    const int s = L->lens->FindReal(phase->GetSolverStartFrame(left));
    ASSERT_GE(s, 0);
    double six[6];
    L->GetStereoActuals(R, s, six);
    EXPECT_NEAR(six[2] / kStartDeg, 0, 0.5);
    EXPECT_LT(std::fabs(six[4]) + std::fabs(six[5]), 0.1 * kStartDeg);
    const double fov = FovDeg(L, s);
    const double table[] = {30, 40, 50, 60, 70, 80, 90, 100};
    EXPECT_TRUE(std::any_of(std::begin(table), std::end(table), [&](double t) {
        return std::fabs(fov - t) < 1e-9;
    })) << fov;
    EXPECT_NEAR(FovDeg(R, s), fov, 1);
    const double image = std::tan(six[3]) * std::tan(fov * kStartDeg / 2);
    const double truthImage = std::tan(kStartDeg) * std::tan(30 * kStartDeg);
    EXPECT_NEAR(image / truthImage, 1, 0.1) << fov << " " << six[3] / kStartDeg;
}

TEST_F(StereoStartTest, RefusesMismatchedAspectsAndMissingFrames) {
    BuildRig(Rig(10));
    app->SetShotAspect(truth.cameras[1].shot, 16.0 / 9.0 + 1e-3);
    app->ReloadShots();
    Crank& c = Model();
    std::vector<std::string> log;
    app->messageCallback = [&](const char* t) { log.push_back(t); };
    EXPECT_EQ(c.DualStart(truth.cameras[0].object), 0);
    EXPECT_TRUE(corvex::test::Has(log, "Camera01: Aspect ratios must match")) << corvex::test::Joined(log);

    BuildRig(Rig(10));
    for (const TrackerTruth& tt : truth.trackers)
        if (tt.camera == 1) app->SetTrackerLink(tt.tracker, -1);
    Crank& d = Model();
    log.clear();
    EXPECT_EQ(d.DualStart(truth.cameras[0].object), 0);
    app->messageCallback = nullptr;
    EXPECT_TRUE(corvex::test::Has(log, "Camera01: Can't locate satisfactory initial frames"))
        << corvex::test::Joined(log);
}

// A held direction or elevation is the scene's value, whatever it is: the
// grid over it holds that one value even when it is infinite or so large
// that adding the step leaves it unchanged (the summed walk never ended
// there, growing the candidates until memory ran out); the other axis keeps
// its grid (5 elevations at effort 0, 8 fields of view each).
TEST_F(StereoStartTest, HeldAnglesFarOutGiveOneGridValue) {
    const double values[] = {HUGE_VAL, 1e300, -2e17, 0.05};
    for (int channel : {1, 2})
        for (double v : values) {
            SCOPED_TRACE(channel);
            SCOPED_TRACE(v);
            BuildRig(Rig(20));
            StartOnFrames();
            const int left = truth.cameras[0].object;
            const ShInt shot = app->GetObjShot(left);
            app->SetShotStereoChanMode(channel, shot, 1);
            for (int f = 0; f < 20; f++) app->SetShotStereoChanValue(channel, shot, f, v);
            DualCranker dc;
            Prepare(dc);
            dc.BuildChoices();
            ASSERT_EQ(dc.choices.size(), size_t(5 * 8));
            for (const DualConfig& c : dc.choices) EXPECT_DOUBLE_EQ(c.stereo[channel], v);
        }
}

TEST_F(StereoStartTest, WholeSolveLandsBothEyesOnTheTruth) {
    // Lenses unknown: the field of view within a degree comes from the solve.
    Pool(8);
    BuildRig(Rig(24));
    ASSERT_EQ(Solve(), 1) << Log();
    StereoRigCheck check;
    ASSERT_TRUE(CheckStereoRigSolve(*app, truth, check)) << Log();
    EXPECT_EQ(check.frames, 24);
    EXPECT_LT(check.maxCentre, 1e-3 * check.sceneSize) << Log();
    EXPECT_LT(check.maxAngleDeg, 0.1);
    EXPECT_NEAR(check.scale, 1, 0.02);
    EXPECT_LT(check.maxFovDeg[0], 1);
    EXPECT_LT(check.maxFovDeg[1], 1);
}

// The rig, its lens known and the left eye's true path keyed, locked on
// some of the left eye's angles on every frame, set to its true angles. Each
// was refused: held through the stereo start's one frame, the pair's solve
// stopped at 4.3 hpix (the tilt, hard or soft), 12 (tilt and roll) or could
// not go on from 250 and 504 (the pan, tilt and pan). Solved free of them
// and turned onto them with its other eye, every lock is met, both eyes
// land on the truth up to one similarity, and where the locks hold the
// whole turn each frame is the truth's own.
TEST_F(StereoStartTest, LeftEyeLockedOnSomeAnglesMeetsThem) {
    Pool(8);
    for (const SomeAngles& c : kSomeAngles) {
        SCOPED_TRACE(c.what);
        StereoRigOptions rig = Rig(24, 0, 0, true);
        rig.shot.seedPath = true;
        BuildRig(rig);
        const Pint left = truth.cameras[0].object;
        LockAnglesOnEveryFrame(left, c.angles, c.db);
        if (Solve() != 1) {
            ADD_FAILURE() << "not solved\n" << Log();
            continue;
        }
        StereoRigCheck check;
        ASSERT_TRUE(CheckStereoRigSolve(*app, truth, check)) << Log();
        EXPECT_EQ(check.frames, 24);
        EXPECT_LT(check.maxCentre, 1e-3 * check.sceneSize) << Log();
        EXPECT_LT(check.maxAngleDeg, 0.1) << Log();
        EXPECT_LT(LockMisses(left, 23).deg, c.db == 0 ? 0.01 : 0.1) << Log();
        double worst = 0;
        for (int f = 0; f < 24; f++) {
            Transform xf;
            if (app->GetObjSolveTrans(left, f, xf) == kKeySet)
                worst = std::max(worst, AngleBetweenDeg(xf, truth.cameras[0].pose[f]));
        }
        if (c.whole) EXPECT_LT(worst, 0.1) << Log();
    }
}

// The rig with four left-eye trackers locked at their true positions and
// the eyes' distance known, all in a world scaled and moved from the rig's
// own: both eyes land where the solve in the rig's own world puts them,
// scaled and moved the same way. The world size was measured only after the
// first bundle, so in kilometres that bundle ran at 100 units for a rig 4
// metres across and the solve failed 176 degrees off.
TEST_F(StereoStartTest, LockedRigInOtherUnitsAndAtMapCoordinates) {
    const struct {
        const char* name;
        double scale;
        Vector offset;
    } kWorlds[] = {
        {"own", 1, {0, 0, 0}},
        {"millimetres", 1000, {0, 0, 0}},
        {"kilometres", 0.001, {0, 0, 0}},
        {"map coordinates in kilometres", 0.001, {500000, 4000000, 100}},
    };
    Vector own[2][24];
    Pool(8);
    for (const auto& w : kWorlds) {
        SCOPED_TRACE(w.name);
        const StereoRigOptions rig = Rig(24);
        BuildRig(rig);
        app->SetShotStereoChanFixedValue(0, truth.cameras[0].shot, rig.stereo[0] * w.scale);
        int locked = 0;
        for (const TrackerTruth& tt : truth.trackers) {
            if (tt.camera != 0 || tt.owner >= 0 || tt.far) continue;
            int seen = 0;
            for (uint8_t s : tt.stored) seen += s;
            if (seen < 24) continue;
            app->SetTrackerSeedPos(tt.tracker, tt.pos * w.scale + w.offset);
            app->SetTrackerAxisLock(tt.tracker, 7);
            if (++locked == 4) break;
        }
        ASSERT_EQ(locked, 4);
        app->SetWantConstraints(1);
        ASSERT_EQ(Solve(), 1) << Log();
        StereoRigCheck check;
        ASSERT_TRUE(CheckStereoRigSolve(*app, truth, check)) << Log();
        for (int e = 0; e < 2; e++)
            for (int f = 0; f < 24; f++) {
                Transform solved;
                ASSERT_EQ(app->GetObjSolveTrans(truth.cameras[e].object, f, solved), kKeySet);
                if (w.scale == 1 && w.offset.x == 0) own[e][f] = solved.Offset();
                EXPECT_LT(Length(solved.Offset() - (own[e][f] * w.scale + w.offset)),
                          1e-6 * w.scale * check.sceneSize)
                    << e << " " << f;
            }
    }
}

TEST_F(StereoStartTest, SameSolveOnOneWorkerAndOnEight) {
    Transform solved[2][2][24];
    for (int run = 0; run < 2; run++) {
        Pool(run ? 8 : 1);
        BuildRig(Rig(24, 0, 0, true));
        ASSERT_EQ(Solve(), 1) << Log();
        for (int e = 0; e < 2; e++)
            for (int f = 0; f < 24; f++)
                ASSERT_EQ(app->GetObjSolveTrans(truth.cameras[e].object, f, solved[run][e][f]), kKeySet);
    }
    for (int e = 0; e < 2; e++)
        for (int f = 0; f < 24; f++) EXPECT_TRUE(solved[0][e][f] == solved[1][e][f]) << e << " " << f;
}

// One eye without trackers on a run of frames (lost there: the other eye
// still tracks): the solve poses both eyes elsewhere, the first frame after
// the gap like its neighbours (and the last before a gap at the end). Its
// trackers' weights ramp in there (the solver transition), and beside the
// stiff stereo distance row its pose's own directions once fell under the
// frame block inverse's drop rule: never moved, they left that frame 1.9
// degrees and 2 % of the scene off (1 degree with a longer ramp). The
// frames without
// a pose get computed keys from the path spline: interpolated inside the
// shot (a solved key after the gap once took its angles on the other branch
// and the spline swept the gap through up to 80 degrees of vergence), held
// before the first solved key and after the last.
TEST_F(StereoStartTest, OneEyeMissingFramesSolvesAroundTheGap) {
    struct Case {
        int eye, first, last;
        bool knownFov;
    } cases[] = {{1, 0, 9, true}, {1, 0, 9, false}, {1, 25, 34, true}, {0, 25, 34, false}, {0, 50, 59, true}};
    constexpr int kFrames = 60;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "eye " << k.eye << ", frames " << k.first << "-" << k.last
                                        << (k.knownFov ? ", lens known" : ", lens unknown"));
        Pool(8);
        BuildRig(Rig(kFrames, 0, 0, k.knownFov));
        for (const TrackerTruth& tt : truth.trackers)
            if (tt.camera == k.eye)
                for (int f = k.first; f <= k.last; f++)
                    if (tt.stored[f])
                        app->SetTrackerHistory(tt.tracker, f, TrackProcessed | TrackEnabled, tt.observed[f],
                                               0, 1);
        app->ReloadShots();
        ASSERT_EQ(Solve(), kRunPartial) << Log();
        const std::string missing = std::to_string(k.last - k.first + 1) + " of " + std::to_string(kFrames) +
                                    " frames not solved: " + std::to_string(k.first) + "-" +
                                    std::to_string(k.last);
        EXPECT_TRUE(
            corvex::test::Has(lines, std::string(k.eye ? "Camera02" : "Camera01") + ": *** " + missing))
            << Log();

        StereoRigCheck check;
        ASSERT_TRUE(CheckStereoRigSolve(*app, truth, check)) << Log();
        EXPECT_EQ(check.frames, kFrames - (k.last - k.first + 1));
        EXPECT_LT(check.maxCentre, 1e-3 * check.sceneSize) << Log();
        EXPECT_LT(check.maxAngleDeg, 0.1) << Log();
        for (size_t i = 0; i < check.frameList.size(); i++)
            if (check.frameList[i] == k.last + 1 || check.frameList[i] == k.first - 1) {
                EXPECT_LT(check.centreErr[i], 1e-3 * check.sceneSize) << check.frameList[i];
                EXPECT_LT(check.angleErrDeg[i], 0.1) << check.frameList[i];
            }

        const Pint gapped = truth.cameras[k.eye].object;
        Transform edge;
        const int held = k.first == 0 ? k.last + 1 : k.last == kFrames - 1 ? k.first - 1 : -1;
        if (held >= 0) {
            ASSERT_EQ(app->GetObjSolveTrans(gapped, held, edge), kKeySet);
        }
        for (int f = k.first; f <= k.last; f++) {
            Transform key;
            EXPECT_EQ(app->GetObjSolveTrans(gapped, f, key), kKeyComputed) << f;
            if (held >= 0) {
                EXPECT_TRUE(key == edge) << f;
                continue;
            }
            // Interpolated: the pair keeps the rig within what a spline
            // across ten frames of an orbit leaves.
            double six[6];
            ASSERT_TRUE(app->GetShotStereoActuals(truth.cameras[0].object, f, six)) << f;
            EXPECT_NEAR(six[0], 0.065, 0.005) << f;
            EXPECT_NEAR(six[3] / kStartDeg, 1, 0.1) << f;
            EXPECT_LT(std::fabs(six[4]) + std::fabs(six[5]), 0.1 * kStartDeg) << f;
        }
    }
}

// Rows of the rig table (seeds 5-8, 60 and 200 frames, lens known and
// unknown; the whole clean table is stereo_solve_bench's): a solve that answers
// success has both eyes within 1e-3 of the scene size and its error at the
// noise floor (0.3 px a coordinate, 0.42 hpix); one that does not get there
// fails and says so. Seed 5 with the lens known once stopped at 1.62 hpix
// (centres 2.9 % off) and seed 8 unknown at the iteration cap at 3.88 hpix,
// both answered success; later both were shaken out of such stops (the same
// drop rule had frozen weak directions of every frame block). CORVEX_RIG_TABLE="seed frames known [outlier
// share]" runs any row.
class StereoRigTableTest : public StereoStartTest {
protected:
    int Row(uint64_t seed, int frames, bool known, double outliers = 0, bool steady = false) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << frames << " frames, lens "
                                        << (known ? "known" : "unknown") << ", outliers " << outliers);
        Pool(8);
        StereoRigOptions rig = Rig(frames, 0, 0, known);
        rig.shot.seed = seed;
        rig.shot.outlierFraction = outliers;
        rig.shot.outlierPixels = 40;
        rig.shot.outlierSteady = steady;
        BuildRig(rig);
        const int r = Solve();
        StereoRigCheck check;
        const int solved = CheckStereoRigSolve(*app, truth, check);
        double hpix = 0;
        for (int e = 0; e < 2; e++) hpix = std::max(hpix, app->GetSolverSceneError(truth.cameras[e].object));
        std::printf(
            "seed %d, %d frames, lens %s: answer %d, centres %.3g of the scene, angle %.3g deg, %.3f "
            "hpix\n",
            static_cast<int>(seed), frames, known ? "known" : "unknown", r,
            solved ? check.maxCentre / check.sceneSize : -1.0, check.maxAngleDeg, hpix);
        if (std::getenv("CORVEX_RIG_LOG")) std::printf("%s", Log().c_str());
        if (r == 1) {
            if (!solved) {
                ADD_FAILURE() << "answered 1 with fewer than three frames solved\n" << Log();
                return r;
            }
            EXPECT_EQ(check.frames, frames) << Log();
            EXPECT_LT(check.maxCentre, 1e-3 * check.sceneSize) << Log();
            EXPECT_LT(hpix, 2 * 0.3 * std::sqrt(2.0)) << Log();
            // Adjusted straight to the noise floor: no round of shaking
            // (a first solve that outliers wrecked may have shaken before
            // the run again without them).
            if (outliers == 0) {
                EXPECT_FALSE(corvex::test::Has(lines, "Shaking the solution out of a shallow minimum"))
                    << Log();
            }
        } else {
            EXPECT_TRUE(corvex::test::Has(lines, "Scene not solved.")) << Log();
            EXPECT_TRUE(corvex::test::HasPrefix(lines, "Solving failed after ")) << Log();
        }
        return r;
    }
};

TEST_F(StereoRigTableTest, KnownLensSeedFive) { Row(5, 200, true); }

TEST_F(StereoRigTableTest, UnknownLensSeedEight) { Row(8, 200, false); }

// Rows of the rig table with 5 % of the trackers made outliers at 40 px
// (the whole table, seeds 5-30, is the probe's): seed 5 with the lens known
// once answered success 0.5 % of the scene off at 6.7 hpix, the outliers'
// jitter hiding its miss; seed 5 unknown lost every tracker as a runaway and
// failed without saying why. Each now runs again without the trackers whose
// tracks jump about (and their twins in the other eye) and lands on the
// truth at the noise floor.
TEST_F(StereoRigTableTest, KnownLensSeedFiveWithOutliers) {
    EXPECT_EQ(Row(5, 200, true, 0.05), 1);
    EXPECT_TRUE(corvex::test::HasPrefix(lines, "Camera02: solving again with ")) << Log();
}

TEST_F(StereoRigTableTest, UnknownLensSeedFiveWithOutliers) {
    EXPECT_EQ(Row(5, 200, false, 0.05), 1);
    EXPECT_TRUE(corvex::test::Has(lines, "*** The solve stopped before it was done: it has failed."))
        << Log();
    EXPECT_TRUE(corvex::test::HasPrefix(lines, "Camera01: the solve again without ")) << Log();
}

// Outliers that keep one offset on every frame show in no jitter: seed 6
// with the lens known once answered success 0.28 % of the scene off at
// 2.95 hpix, where its typical tracker's noise is 0.42. Judged against that
// noise it fails, runs again without the trackers that miss it most, and
// lands on the truth. Seed 5's start they wreck beyond telling them apart
// by the solve's misses (every tracker misses it by tens of hpix), but at
// the start the rays of two of the four offset tracks miss their twins' by
// 7 and 10 times the typical pair's: it runs again without those pairs,
// and the next round's misses give away the rest. An offset along the
// baseline moves only its point's depth at the start, where its rays meet as
// a sound pair's do: seed 28 on 60 frames, the lens known, gives away three
// of its four offset tracks at the start, and seed 20 unknown three by the
// solve's misses; the fourth once wrecked every run again, failing, while
// the runs it wrecked showed it missing four times the typical tracker, the
// sound ones at most two and a half. Set aside by that closer yard where
// the first yard's runs fail, both land on the truth. Seeds 9 and 11 on 200
// frames, the lens unknown, once lost every run again to runaways or a lens
// turned inside out: their last offset pairs' rays missed their twins' at
// the start about four times the typical pair's (9: two in the first
// start; 11: one in the third), and by the closer yard at the start too
// they land on the truth without just the four (11 now also without three
// sound pairs its first run again set aside with them).
TEST_F(StereoRigTableTest, SteadyOutliersSolveOrFailSayingSo) {
    EXPECT_EQ(Row(6, 200, true, 0.05, true), 1);
    EXPECT_TRUE(corvex::test::HasPrefix(lines, "Camera01: *** The solve misses its trackers by ")) << Log();
    EXPECT_TRUE(corvex::test::HasPrefix(lines, "Camera01: the solve again without ")) << Log();
    TearDown();
    SetUp();
    EXPECT_EQ(Row(5, 200, true, 0.05, true), 1);
    EXPECT_TRUE(corvex::test::HasPrefix(lines, "Camera01: solving again with 2 of 40 trackers set aside"))
        << Log();
    EXPECT_TRUE(corvex::test::HasPrefix(lines, "Camera01: the solve again without ")) << Log();
    // Offsets the start shows no more than a sound pair's: set aside by the
    // closer yard where the first yard's runs again fail.
    struct Recovered {
        int seed, frames;
        bool known;
        const char* line;
    };
    for (const Recovered& r : {
             Recovered{
                 28, 60, true,
                 "Camera01: the solve again without 5 of 40 trackers passes: it replaces the first solve. "
                 "Set aside, left unsolved: Pt008_C1, Pt027_C1, Pt028_C1, Pt029_C1, Pt032_C1."},
             Recovered{
                 20, 60, false,
                 "Camera01: the solve again without 4 of 40 trackers passes: it replaces the first solve. "
                 "Set aside, left unsolved: Pt006_C1, Pt009_C1, Pt017_C1, Pt019_C1."},
             Recovered{
                 9, 200, false,
                 "Camera01: the solve again without 4 of 40 trackers passes: it replaces the first solve. "
                 "Set aside, left unsolved: Pt007_C1, Pt008_C1, Pt024_C1, Pt032_C1."},
             Recovered{
                 11, 200, false,
                 "Camera01: the solve again without 7 of 40 trackers passes: it replaces the first solve. "
                 "Set aside, left unsolved: Pt004_C1, Pt005_C1, Pt007_C1, Pt014_C1, Pt020_C1, Pt031_C1, "
                 "Pt036_C1."},
         }) {
        SCOPED_TRACE(testing::Message() << "seed " << r.seed << ", " << r.frames << " frames");
        TearDown();
        SetUp();
        EXPECT_EQ(Row(r.seed, r.frames, r.known, 0.05, true), 1);
        EXPECT_TRUE(corvex::test::HasPrefix(lines, r.line)) << Log();
    }
}

TEST_F(StereoRigTableTest, Probe) {
    const char* spec = std::getenv("CORVEX_RIG_TABLE");
    if (!spec) GTEST_SKIP() << "CORVEX_RIG_TABLE not set";
    int seed = 5, frames = 200, known = 1;
    double outliers = 0;
    int steady = 0;
    std::sscanf(spec, "%d %d %d %lf %d", &seed, &frames, &known, &outliers, &steady);
    Row(seed, frames, known != 0, outliers, steady != 0);
}

// The rig's truth, its trackers and the solve, as plain text for a peer
// bundle: "cam e f fov r00..r22 t0 t1 t2" (truth), "solved e f fov r.. t..",
// "obs e pair f x y" in the kit's image units, "pt pair x y z" (truth) and
// "spt pair x y z" (solved).
void DumpRig(const char* path, const ShotTruth& truth, CvxI& app) {
    FILE* out = std::fopen(path, "w");
    if (!out) return;
    auto pose = [&](const char* tag, int e, int f, double fov, const Transform& t) {
        std::fprintf(out, "%s %d %d %.17g", tag, e, f, fov);
        for (int i = 0; i < 3; i++)
            for (int k = 0; k < 3; k++) std::fprintf(out, " %.17g", t.r[i][k]);
        std::fprintf(out, " %.17g %.17g %.17g\n", t.t[0], t.t[1], t.t[2]);
    };
    std::fprintf(out, "aspect %.17g width %d\n", truth.cameras[0].aspect, truth.cameras[0].width);
    for (int e = 0; e < 2; e++) {
        const CameraTruth& c = truth.cameras[e];
        for (int f = c.first; f <= c.last; f++) {
            pose("cam", e, f, c.fov[f], c.pose[f]);
            Transform s;
            double fov = 0;
            if (app.GetObjSolveTrans(c.object, f, s) != kKeySet) continue;
            if (!app.GetObjSolveFOV(c.object, f, fov)) fov = -1;
            pose("solved", e, f, fov, s);
        }
    }
    int pair[2] = {0, 0};
    for (const TrackerTruth& tt : truth.trackers) {
        if (tt.owner >= 0 || tt.camera > 1) continue;
        const int k = pair[tt.camera]++;
        if (tt.camera == 0) {
            std::fprintf(out, "pt %d %.17g %.17g %.17g\n", k, tt.pos.x, tt.pos.y, tt.pos.z);
            if (app.GetTrackerIsSolved(tt.tracker)) {
                const Vector p = app.GetTrackerSolvePos(tt.tracker);
                std::fprintf(out, "spt %d %.17g %.17g %.17g\n", k, p.x, p.y, p.z);
            }
        }
        for (size_t f = 0; f < tt.stored.size(); f++)
            if (tt.stored[f])
                std::fprintf(out, "obs %d %d %d %.17g %.17g\n", tt.camera, k, static_cast<int>(f),
                             tt.observed[f].x, tt.observed[f].y);
    }
    std::fclose(out);
}

// A rig whose baseline is small against the scene (some 4 units off), the
// distance given. A row solves it and reports the answer and the scale of
// the one similarity that maps the solve onto the truth (-1 unsolved).
class TinyBaselineTest : public StereoRigTableTest {
protected:
    struct Result {
        int answer;
        double scale, hpix;
    };
    Result Tiny(double base, int frames, bool known, int seed, double noise) {
        Pool(8);
        StereoRigOptions rig = Rig(frames, 0, 0, known, noise);
        rig.shot.seed = static_cast<uint64_t>(seed);
        rig.stereo[0] = base;
        BuildRig(rig);
        Result r{Solve(), -1, 0};
        StereoRigCheck check;
        if (CheckStereoRigSolve(*app, truth, check)) r.scale = check.scale;
        for (int e = 0; e < 2; e++)
            r.hpix = std::max(r.hpix, app->GetSolverSceneError(truth.cameras[e].object));
        std::printf("baseline %g, %d frames, lens %s, seed %d, noise %g: answer %d, scale %.4f, %.3f hpix\n",
                    base, frames, known ? "known" : "unknown", seed, noise, r.answer, r.scale, r.hpix);
        if (std::getenv("CORVEX_RIG_LOG")) std::printf("%s", Log().c_str());
        if (const char* dump = std::getenv("CORVEX_TINY_DUMP")) DumpRig(dump, truth, *app);
        return r;
    }
};

// Without noise the trackers tell the scale exactly. Beside the pair's
// stiff distance row, which every position column of both eyes shares, the
// frame blocks' drop rule froze the rig's own travel (both eyes moving
// together) once the baseline was a thousandth of the world size: on 0.004
// the adjustments stopped at 0.071 hpix, 1.54 times the size, and on 0.002
// at 0.137 hpix, 3.03 times, both answered success. A least-squares peer
// from those stops runs straight to the truth.
TEST_F(TinyBaselineTest, WithoutNoiseLandsOnTheTruth) {
    for (double base : {0.004, 0.002}) {
        SCOPED_TRACE(base);
        const Result r = Tiny(base, 200, true, 5, 0);
        EXPECT_EQ(r.answer, 1) << Log();
        EXPECT_NEAR(r.scale, 1, 1e-3) << Log();
        EXPECT_LT(r.hpix, 0.01) << Log();
        TearDown();
        SetUp();
    }
}

// At 0.3 px the trackers tell the size of these rigs on 0.006 and 0.004 to
// 2.2 and 1.7 % (a least-squares peer's covariance on the same data: 1.8 % on
// 0.004 over 200 frames); on 0.002 over 60 frames only to 5.7 %, and on
// 0.0004 over 200 to 18 % (3.6 % at the solve, which came back 3.1 times
// the size). Those fail saying so; they once answered success 1.20 and
// 16.6 times the size.
TEST_F(TinyBaselineTest, ScaleToldTooLooselyFailsSayingSo) {
    const struct {
        double base;
        int frames;
        int seed;
        bool told;
    } rows[] = {{0.006, 60, 5, true}, {0.004, 200, 5, true}, {0.002, 60, 6, false}, {0.0004, 200, 5, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.base << ", " << row.frames << " frames, seed " << row.seed);
        const Result r = Tiny(row.base, row.frames, true, row.seed, 0.3);
        const bool said = corvex::test::HasPrefix(
            lines,
            "Camera01: *** The stereo pair's distance and its trackers tell the scene's size only to ");
        if (row.told) {
            EXPECT_EQ(r.answer, 1) << Log();
            EXPECT_NEAR(r.scale, 1, 0.06) << Log();
            EXPECT_FALSE(said) << Log();
        } else {
            EXPECT_EQ(r.answer, 0) << Log();
            EXPECT_TRUE(said) << Log();
            EXPECT_TRUE(corvex::test::Has(lines, "Scene not solved.")) << Log();
        }
        TearDown();
        SetUp();
    }
}

// CORVEX_TINY="baseline [frames known seed noise]" solves any row (a probe,
// not a test; CORVEX_TINY_DUMP=file writes the rig and the solve for a
// peer bundle).
TEST_F(TinyBaselineTest, Probe) {
    const char* spec = std::getenv("CORVEX_TINY");
    if (!spec) GTEST_SKIP() << "CORVEX_TINY not set";
    double base = 0.01, noise = 0.3;
    int frames = 200, known = 1, seed = 5;
    std::sscanf(spec, "%lf %d %d %d %lf", &base, &frames, &known, &seed, &noise);
    Tiny(base, frames, known != 0, seed, noise);
}

}  // namespace
}  // namespace corvex::shotkit
