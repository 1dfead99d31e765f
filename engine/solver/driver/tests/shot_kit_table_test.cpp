// The shot kit's eight shot types with 0.5 px of noise: each solves to the
// noise floor (no worse than the truth's own error, not much better), every
// frame solved, the field of view right, and the same to the last bit on one
// worker and on eight.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/scene/object_solver.h"
#include "testsupport/sanitizer.h"
#include "testsupport/shot_kit_test.h"
#include "testsupport/solve_check.h"
#include "testsupport/synthetic_shot.h"

namespace corvex::shotkit {
namespace {

using corvex::test::Joined;

struct ShotType {
    const char* name;
    ShotKitOptions (*make)();
    bool tripod = false;
};

ShotKitOptions Base() {
    ShotKitOptions o = OrbitShot(60, 60, 0.5, 7);
    return o;
}

// The orbit's lens is unknown; the known lens is stored with its true field of view.
ShotKitOptions OrbitUnknownLens() { return Base(); }
ShotKitOptions Known(ShotKitOptions o) {
    o.cameras[0].lens.lensMode = 0;
    o.seedFov = true;
    return o;
}
ShotKitOptions OrbitKnownLens() { return Known(Base()); }
// A camera that only translates cannot tell its field of view: the lens is given.
ShotKitOptions Dolly() {
    ShotKitOptions o = Known(Base());
    o.cameras[0].path.kind = PathKind::Dolly;
    o.cameras[0].path.travel = 60;
    return o;
}
ShotKitOptions TripodPan() {
    ShotKitOptions o = Base();
    o.cameras[0].path.kind = PathKind::Pan;
    o.cameras[0].path.sweepDeg = 40;
    o.points.count = 0;
    o.points.farCount = 60;
    return o;
}
ShotKitOptions ZoomingOrbit() {
    ShotKitOptions o = Base();
    o.cameras[0].lens.fovDeg = 50;
    o.cameras[0].lens.endFovDeg = 35;
    o.cameras[0].lens.lensMode = 2;
    return o;
}
ShotKitOptions MovingObjectShot() {
    ShotKitOptions o = Base();
    MovingObject m;
    m.points = 24;
    m.halfSize = Vector{10, 10, 10};
    o.objects.push_back(m);
    return o;
}
ShotKitOptions DistortedLens() {
    ShotKitOptions o = Base();
    o.cameras[0].lens.distort = -0.05;
    return o;
}
ShotKitOptions FarAndNearPoints() {
    ShotKitOptions o = Base();
    o.points.farCount = 20;
    return o;
}

const ShotType kTypes[] = {
    {"orbit, lens unknown", OrbitUnknownLens},
    {"orbit, lens known", OrbitKnownLens},
    {"dolly", Dolly},
    {"tripod pan", TripodPan, true},
    {"zooming orbit", ZoomingOrbit},
    {"moving object", MovingObjectShot},
    {"distorted lens", DistortedLens},
    {"far and near points", FarAndNearPoints},
};

class ShotKitTable : public corvex::test::ShotKitSceneTest, public ::testing::WithParamInterface<int> {};

TEST_P(ShotKitTable, SolvesToTheNoiseFloorAlikeOnOneAndEightWorkers) {
    const ShotType& type = kTypes[GetParam()];
    SCOPED_TRACE(type.name);
#ifdef CORVEX_UNDER_ASAN
    // Sixteen solves are too slow under the sanitizer: two shot types stand for the rest there.
    if (GetParam() != 0 && GetParam() != 5) GTEST_SKIP() << "optimised build only";
#endif
    std::vector<Transform> path;
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        Build(type.make());
        if (type.tripod) app->SetSolverMode(truth.cameras[0].object, kSolverTripod);
        Pool(threads);
        ASSERT_EQ(ShotKitSceneTest::Solve(), 1) << Joined(lines);
        SolveCheck c;
        ASSERT_EQ(CheckCameraSolve(*app, truth, 0, c), 1);
        const double floor = NoiseFloor(0);
        std::printf(
            "%s, %d workers: %.4f hpix (floor %.4f), centres %.3g of the scene, %.3g deg, fov %.3g deg\n",
            type.name, threads, c.rmsHpix, floor, c.maxCentre / c.sceneSize, c.maxAngleDeg, c.maxFovDeg);
        EXPECT_EQ(c.missing, 0);
        EXPECT_LE(c.rmsHpix, floor * 1.01);
        EXPECT_GE(c.rmsHpix, floor * 0.8);
        EXPECT_LT(c.maxFovDeg, 0.5);
        const CameraTruth& ct = truth.cameras[0];
        for (int f = ct.first; f <= ct.last; f++) {
            Transform xf;
            ASSERT_TRUE(app->GetObjSolveTrans(ct.object, f, xf)) << f;
            if (threads == 1) {
                path.push_back(xf);
                continue;
            }
            for (int r = 0; r < 3; r++) {
                EXPECT_EQ(xf.t[r], path[size_t(f)].t[r]) << f;
                for (int k = 0; k < 3; k++) EXPECT_EQ(xf.r[r][k], path[size_t(f)].r[r][k]) << f;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EightShotTypes, ShotKitTable, ::testing::Range(0, 8));

}  // namespace
}  // namespace corvex::shotkit
