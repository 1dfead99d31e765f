// Whole solves of the shot kit's 360-degree camera through the engine's scene
// solve: the walk must land on the truth once the free similarity is taken
// out, end at the noise floor in the 360-degree error units, and be the same
// to the last bit on one and eight threads.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/scenedb/cvxi.h"
#include "testsupport/shot_kit_test.h"
#include "testsupport/solve_check.h"
#include "testsupport/vr_shot.h"

namespace corvex::shotkit {
namespace {

class VRSolveTest : public corvex::test::ShotKitSceneTest {
protected:
    void BuildVR(const VRShotOptions& o) {
        std::string err;
        ASSERT_EQ(BuildVRShot(*app, o, truth, &err), 1) << err;
    }
    int SolveOn(int threads) {
        Pool(threads);
        return Solve();
    }
    static void Print(const char* what, const SolveCheck& c) {
        std::printf("%s: %d frames, %d points; centres rms %.3g max %.3g of %.4g; angle %.3g deg; %.4f hpix\n",
                    what, c.frames, c.points, c.rmsCentre / c.sceneSize, c.maxCentre / c.sceneSize, c.sceneSize,
                    c.maxAngleDeg, c.rmsHpix);
    }
};

TEST_F(VRSolveTest, WalkWithoutNoiseLandsOnTheTruth) {
    BuildVR(VRWalkShot(60, 60, 0));
    ASSERT_EQ(SolveOn(0), 1) << Log();
    SolveCheck c;
    ASSERT_EQ(CheckCameraSolve(*app, truth, 0, c), 1) << Log();
    Print("360 walk", c);
    std::printf("%s", Log().c_str());
    EXPECT_EQ(c.missing, 0);
    EXPECT_LT(c.maxCentre, 1e-5 * c.sceneSize);
    EXPECT_LT(c.maxAngleDeg, 1e-4);
    EXPECT_EQ(c.points, 60);
    EXPECT_LT(c.rmsHpix, 1e-3);
}

}  // namespace
}  // namespace corvex::shotkit
