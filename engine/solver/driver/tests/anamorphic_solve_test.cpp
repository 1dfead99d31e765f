// Whole solves of shots whose pixels are not square, seen through an
// anamorphic lens whose squeeze is the shot's pixel aspect: the image aspect
// (pixel aspect included) and the squeeze must both reach every stage, or the
// field of view and the path come out wrong while the solve reports success.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/tests/model_fixture.h"
#include "testsupport/shot_kit_test.h"
#include "testsupport/solve_check.h"
#include "testsupport/synthetic_shot.h"

namespace corvex::shotkit {
namespace {

using corvex::test::Joined;

// The frames are 1920 x 1080 pixels (the kit's shots have no reader), so an
// image aspect of pixelAspect x 16 / 9.
constexpr double kFrameAspect = 1920.0 / 1080.0;

struct AnamorphicCase {
    const char* name;
    double pixelAspect;
    int lensType;  // 1 classic (square-pixel lens on a stretched frame), 3 or 5 anamorphic
    double c02;    // the lens's main coefficient (C02, or CX02 and CY02)
    int lensMode;  // 0 known, 1 fixed unknown
    double noise;  // pixels
    // The coefficient solved from a start of 0 (one value for the shot), not
    // given: for the classic lens its quadratic term.
    bool solveCoef = false;
};

class AnamorphicSolveTest : public corvex::test::ShotKitSceneTest,
                            public ::testing::WithParamInterface<AnamorphicCase> {};

ShotKitOptions Shot(const AnamorphicCase& k) {
    ShotKitOptions o = OrbitShot(90, 80, k.noise, 7);
    ShotCamera& c = o.cameras[0];
    c.aspect = k.pixelAspect * kFrameAspect;
    c.lens.lensMode = k.lensMode;
    c.lens.fovDeg = 40;
    o.seedFov = k.lensMode == 0;
    c.lens.distort = k.lensType == 1 ? k.c02 : 0;
    if (k.lensType != 1) {
        c.lens.type = k.lensType;
        c.lens.squeeze = k.pixelAspect;
        c.lens.adv = {k.c02};
        if (k.lensType == 3) {
            c.lens.adv.resize(10, 0);
            c.lens.adv[9] = k.c02 * 0.5;  // CY02: the two axes bend apart
        }
    }
    return o;
}

// The truth the kit wrote, checked on three frames against the merged model
// worked by hand (the undistorted side divided by the squeeze, the radial
// factor taken there, the squeeze put back): the solves below are judged
// against a squeezed lens, not against the lens engine's own reading of one.
TEST_F(AnamorphicSolveTest, KitProjectsThroughTheSqueezedModel) {
    const AnamorphicCase k{"check", 2.0, 5, 0.05, 1, 0};
    Build(Shot(k));
    const CameraTruth& ct = truth.cameras[0];
    const double a = ct.aspect, q = k.pixelAspect, d = std::sqrt(a * a + 1);
    int seen = 0;
    for (const TrackerTruth& tt : truth.trackers) {
        for (int f : {0, 45, 89}) {
            if (!tt.visible[f]) continue;
            const Vector cam = WorldToCamera(ct.pose[f], tt.pos, tt.far);
            const double F = 1 / std::tan(ct.fov[f] / 2);
            const double x = F * cam.x / -cam.z, y = -F * a * cam.y / -cam.z;
            const double ax = a / d * x / q, ay = -y / d;
            const double g = 1 + k.c02 * (ax * ax + ay * ay);
            EXPECT_NEAR(tt.exact[f].x, g * x, 1e-12);
            EXPECT_NEAR(tt.exact[f].y, g * y, 1e-12);
            seen++;
        }
    }
    EXPECT_GT(seen, 100);
}

TEST_P(AnamorphicSolveTest, SolvesTheFieldOfViewAndPath) {
    const AnamorphicCase& k = GetParam();
    Build(Shot(k));
    const CameraTruth& ct = truth.cameras[0];
    ASSERT_NEAR(app->GetShotPixAspect(ct.shot), k.pixelAspect, 1e-12);
    ASSERT_EQ(app->GetShotSqueeze(ct.shot), k.lensType == 1 ? 1.0 : k.pixelAspect);
    const Pint cam = ct.object;
    if (k.solveCoef) {
        if (k.lensType == 1) {
            app->SetObjDistort(cam, 0);
            app->SetObjCalcDistort(cam, app->GetObjCalcDistort(cam) | 1);
        } else {
            for (int p : k.lensType == 3 ? std::vector<int>{0, 9} : std::vector<int>{0}) {
                app->SetObjAdvLensParm(p, cam, 0, 0);
                app->SetObjAdvLensParmMode(p, cam, 1);
            }
        }
    }
    Pool(4);
    const int r = Solve();
    SolveCheck c;
    const int checked = CheckCameraSolve(*app, truth, 0, c);
    std::printf(
        "%s: solve %d; %d frames (%d missing), centres max %.3g of %.4g, angle %.3g deg, fov %.3g deg "
        "(true %.3f), %.4f hpix\n",
        k.name, r, c.frames, c.missing, c.maxCentre / c.sceneSize, c.sceneSize, c.maxAngleDeg, c.maxFovDeg,
        ct.fov[0] * 180 / M_PI, c.rmsHpix);
    ASSERT_EQ(r, 1) << Joined(lines);
    ASSERT_EQ(checked, 1);
    EXPECT_EQ(c.missing, 0);
    const double tol = k.noise > 0 ? 1 : 1e-4;
    EXPECT_LT(c.maxCentre, 2e-3 * tol * c.sceneSize);
    EXPECT_LT(c.maxAngleDeg, 0.05 * tol);
    EXPECT_LT(c.maxFovDeg, 0.05 * tol);
    EXPECT_LT(c.rmsHpix, k.noise > 0 ? 2 * k.noise : 1e-2);
    if (k.solveCoef) {
        const double got = k.lensType == 1 ? app->GetObjDistort(cam) : app->GetObjAdvLensParm(0, cam, 0);
        std::printf("  coefficient %.6g (true %.6g)\n", got, k.c02);
        EXPECT_NEAR(got, k.c02, k.noise > 0 ? 2e-3 : 1e-5);
        if (k.lensType == 3)
            EXPECT_NEAR(app->GetObjAdvLensParm(9, cam, 0), k.c02 * 0.5, k.noise > 0 ? 2e-3 : 1e-5);
    }
}

INSTANTIATE_TEST_SUITE_P(
    PixelAspects, AnamorphicSolveTest,
    ::testing::Values(AnamorphicCase{"wide2_classic", 2.0, 1, 0, 1, 0},
                      AnamorphicCase{"wide2_merged", 2.0, 5, 0.05, 1, 0},
                      AnamorphicCase{"wide2_separate", 2.0, 3, 0.05, 1, 0},
                      AnamorphicCase{"wide133_merged", 4.0 / 3, 5, 0.05, 1, 0},
                      AnamorphicCase{"tall09_merged", 0.9, 5, 0.05, 1, 0},
                      AnamorphicCase{"wide2_merged_known", 2.0, 5, 0.05, 0, 0},
                      AnamorphicCase{"wide2_merged_noisy", 2.0, 5, 0.05, 1, 0.3},
                      AnamorphicCase{"tall09_merged_noisy", 0.9, 5, 0.05, 1, 0.3},
                      AnamorphicCase{"wide2_classic_solved", 2.0, 1, 0.05, 1, 0, true},
                      AnamorphicCase{"wide2_merged_solved", 2.0, 5, 0.05, 1, 0, true},
                      AnamorphicCase{"wide2_separate_solved", 2.0, 3, 0.05, 1, 0, true},
                      AnamorphicCase{"wide133_merged_solved", 4.0 / 3, 5, 0.05, 1, 0, true},
                      AnamorphicCase{"tall09_merged_solved", 0.9, 5, 0.05, 1, 0, true},
                      AnamorphicCase{"wide2_merged_solved_noisy", 2.0, 5, 0.05, 1, 0.3, true}),
    [](const ::testing::TestParamInfo<AnamorphicCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace corvex::shotkit
