// The stereo start and the whole stereo solve on a shot-kit rig: the start
// finds the rig's direction, elevation and field of view from the linked
// trackers of one frame; the solve lands both eyes on the truth, the same
// on one worker and on eight.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "engine/phases/regular_phases.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/driver/lens_trace.h"
#include "engine/solver/driver/obj_trace.h"
#include "engine/solver/driver/tests/model_fixture.h"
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
    // The rig of the brief: 0.065 apart, 1 degree of vergence, 40 linked
    // pairs, 0.3 px of noise; direction and elevation as given.
    // knownFov: the lens's field of view is given (a one-frame start cannot
    // measure it: the two viewing axes of a verging rig meet).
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
        // The pairs of frames 0 .. 19 score every candidate (one frame's
        // 40 pairs leave the baseline's heading to a degree at this noise).
        const Pint cam0 = truth.cameras[0].object;
        app->SetSolverStartAuto(cam0, 0);
        app->SetSolverEndAuto(cam0, 0);
        app->SetSolverStartFrame(cam0, 0);
        app->SetSolverEndFrame(cam0, 19);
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
        EXPECT_NEAR(six[1] / kStartDeg, k.dir, k.tol) << corvex::test::Joined(log);
        EXPECT_NEAR(six[2] / kStartDeg, k.elev, k.tol);
        EXPECT_NEAR(six[3] / kStartDeg, 1, 0.1);
        for (ObjTrace* o : {L, R}) {
            const double fov = 2 * std::atan(1 / (o->lens->gscl * o->lens->sclrat[s])) / kStartDeg;
            EXPECT_NEAR(fov, 60, 1) << o->name;
        }
        int placed = 0;
        for (PtTrace* t : R->pt) placed += t->valid && t->link && t->link->valid;
        // Of 40 pairs at some 60 distances away, half are taken back as far.
        EXPECT_GE(placed, 20);
    }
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

TEST_F(StereoStartTest, WholeSolveLandsBothEyesOnTheTruth) {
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

}  // namespace
}  // namespace corvex::shotkit
