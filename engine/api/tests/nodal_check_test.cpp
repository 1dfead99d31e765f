// The image-motion test of a turning camera on the shot kit's exact
// trackers with noise: a pan (through a distorting lens, at any depth) fits
// a homography with radial distortion to the trackers' noise; an orbit or a
// dolly, whose parallax no turning camera gives, misses it by many pixels.

#include "engine/api/nodal_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/scenedb/cvxi.h"
#include "engine/ui/view_layout.h"
#include "testsupport/synthetic_shot.h"

namespace {

using namespace corvex::shotkit;

struct MotionCase {
    const char* name;
    PathKind kind;
    double distort;
    bool nodal;
};

// A new scene makes the process-wide layout list: each test frees it.
class NodalMisfitTest : public ::testing::TestWithParam<MotionCase> {
protected:
    void TearDown() override { FreeLayouts(); }
};

TEST_P(NodalMisfitTest, TellsATurningCameraFromAMovingOne) {
    const MotionCase& c = GetParam();
    constexpr double kNoise = 0.3;
    ShotKitOptions o;
    o.seed = 7;
    ShotCamera& cam = o.cameras[0];
    cam.width = 1920;  // the size a kit scene without frames answers
    cam.last = 59;
    cam.path.kind = c.kind;
    cam.path.sweepDeg = 30;
    cam.lens.distort = c.distort;
    o.points.count = 150;
    o.noisePixels = kNoise;
    CvxI app(1);
    app.NewScene();
    ShotTruth truth;
    std::string err;
    ASSERT_EQ(BuildSyntheticShot(app, o, truth, &err), 1) << err;
    const CorvexLib::NodalMisfit m = CorvexLib::MeasureNodalMisfit(app, truth.cameras[0].object);
    std::printf("%s: %d pairs, typical %.3f px, worst %.3f px (frames %d-%d)\n", c.name, m.pairs,
                m.typicalPixels, m.worstPixels, m.firstFrame, m.secondFrame);
    ASSERT_GT(m.pairs, 5);
    if (c.nodal) {
        // Two positions of noise sigma each differ by a Rayleigh length of
        // median 1.67 sigma and 90th percentile 3.0 sigma.
        EXPECT_LT(m.typicalPixels, 2 * kNoise);
        EXPECT_LT(m.worstPixels, 3 * m.typicalPixels);
    } else {
        EXPECT_GT(m.worstPixels, 20 * kNoise);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, NodalMisfitTest,
                         ::testing::Values(MotionCase{"pan", PathKind::Pan, 0.0, true},
                                           MotionCase{"pan through a distorting lens", PathKind::Pan, 0.05,
                                                      true},
                                           MotionCase{"orbit", PathKind::Orbit, 0.03, false},
                                           MotionCase{"dolly", PathKind::Dolly, 0.0, false}),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST_F(NodalMisfitTest, CameraWithoutTrackersHasNoPair) {
    CvxI app(1);
    app.NewScene();
    const CorvexLib::NodalMisfit m = CorvexLib::MeasureNodalMisfit(app, 0);
    EXPECT_EQ(m.pairs, 0);
    EXPECT_EQ(m.worstPixels, -1);
}

}  // namespace
