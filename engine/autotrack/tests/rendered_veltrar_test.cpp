// Tripod rotation from rendered footage: a nodal pan of a tilted camera
// through a distorting lens rendered, tracked by the automatic run (blips,
// linking, peeling) and fed to Veltrar, whose per-frame rotations must match
// the camera's, with the lens given or solved from the pan.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "engine/autotrack/veltrar.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/auto_track.h"
#include "testsupport/builtin_config_scope.h"
#include "testsupport/pool_scope.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using namespace corvex::shotkit;

constexpr double kRvDeg = 0.017453292519943295;
constexpr int kRvFrames = 24;
constexpr double kRvSweepDeg = 24;
constexpr double kRvDistort = 0.03;

// The angle of the rotation that takes Veltrar's frame transform to the
// truth: the frame transform should take camera directions at frame f to
// those of frame 0, c_0 = c_f R_f R_0^T (rows are camera axes in the world).
double RvAngleError(const Transform& xf, const Transform& pose0, const Transform& posef) {
    double m[3][3];
    const Vector axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; i++) {
        const Vector world = MapNoTrans(axes[i], pose0);
        const Vector cf = MapNoTrans(world, posef.Flip());
        const Vector back = MapNoTrans(cf, xf);
        m[i][0] = back.x;
        m[i][1] = back.y;
        m[i][2] = back.z;
    }
    // m maps e_i to E e_i (as rows): its antisymmetric part is the axis times sin.
    const double ax = (m[1][2] - m[2][1]) / 2, ay = (m[2][0] - m[0][2]) / 2, az = (m[0][1] - m[1][0]) / 2;
    const double c = (m[0][0] + m[1][1] + m[2][2] - 1) / 2;
    return std::atan2(std::sqrt(ax * ax + ay * ay + az * az), c);
}

class RenderedVeltrarTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        options.seed = 41;
        ShotCamera& c = options.cameras[0];
        c.width = 960;
        c.last = kRvFrames - 1;
        c.path.kind = PathKind::Pan;
        // Looking down about 18 degrees while turning about the vertical:
        // the image motion is a pan with a tilt's curve in it.
        c.path.height = 40;
        c.path.sweepDeg = kRvSweepDeg;  // about 20 px a frame
        c.lens.fovDeg = 50;
        c.lens.distort = kRvDistort;
        options.points.count = 300;
        options.points.halfSize = Vector(45, 45, 25);

        fo.width = 960;
        fo.height = 540;
        fo.look = FeatureLook::Spots;
        fo.noiseSigma = 0.5;
        fo.backgroundContrast = 0;
        fo.folder = dir.path();
        std::string err;
        ASSERT_EQ(BuildSyntheticShot(*app, options, truth, &err), 1) << err;
        corvex::test::PoolScope pool(8);
        ASSERT_EQ(RenderFootage(truth, fo, footage, &err), 1) << err;
    }
    void TearDown() override {
        if (app) app->FlushShots();
        FreshSceneTest::TearDown();
    }

    corvex::test::BuiltinConfigScope builtin;
    corvex::test::TempDir dir;
    ShotKitOptions options;
    ShotTruth truth;
    FootageOptions fo;
    RenderedFootage footage;
};

TEST_F(RenderedVeltrarTest, ATrackedNodalPanGivesEachFramesRotation) {
    std::string err;
    ShotTruth again;
    ASSERT_EQ(OpenFootageOnly(*app, options, fo, footage, again, &err), 1) << err;
    const Pint camera = again.cameras[0].object;
    AutoTrackResult tr;
    {
        corvex::test::PoolScope pool(8);
        tr = AutoTrack(*app, camera);
    }
    ASSERT_TRUE(tr.Ok()) << tr.found << " " << tr.linked;
    ASSERT_GE(tr.trackers.size(), 40u);
    const TrackerMatch match = MatchTrackers(*app, tr.trackers, footage);
    std::printf("%zu trackers, %d on features, %.4f px rms from the truth (clean %.4f, %ld over 2 px)\n",
                tr.trackers.size(), match.matched, match.rmsPixels, match.cleanRmsPixels, match.far);

    // The kit's classic lens measures radii in half image heights, the tool's
    // in half widths: the same lens is the tool's quadratic distort x aspect^2.
    const double aspect = again.cameras[0].aspect, quadratic = kRvDistort * aspect * aspect;
    // The default rolloff hops when a fifth of the trackers is lost; a rolloff
    // near 1 hops on nearly every frame, so nearly every frame gets its own
    // rotation and the hops' errors chain over more junctions. The lens is
    // given, or solved by the tool from the pan itself (from no distortion),
    // or wrongly left out, which the truth must notice.
    enum Lens { kGiven, kSolved, kLeftOut };
    struct Case {
        double rolloff;
        Lens lens;
        int minMarked;
    };
    for (const Case& k :
         {Case{0.8, kGiven, 10}, Case{0.97, kGiven, 20}, Case{0.8, kSolved, 10}, Case{0.8, kLeftOut, 10}}) {
        SCOPED_TRACE("rolloff " + std::to_string(k.rolloff) + " lens " + std::to_string(k.lens));
        Veltrar v(app, camera);
        v.lensFov = again.cameras[0].fov[0];
        v.quadratic = k.lens == kGiven ? quadratic : 0;
        v.SetLensType(1, kKvDistort);
        v.rolloff = k.rolloff;
        KvValue r;
        ASSERT_EQ(v.FunEval("Setup", {}, r), kKvDone);
        EXPECT_STREQ(r.str, "");
        EXPECT_EQ(v.targetFrame, kRvFrames - 1);
        if (k.lens == kSolved) {
            v.doLens = 0;
            v.SetLensType(1, kKvDistort | kKvVarQuadratic);
            v.UpdateLens();
            EXPECT_NEAR(v.quadratic, quadratic, 0.01 * quadratic);
        }
        const double rms = v.RMSErr();
        v.CreatePath();
        double worst = 0;
        int marked = 0;
        for (int f = 0; f < v.n; f++) {
            if (!v.hasXF[f]) continue;
            ++marked;
            const double e = RvAngleError(v.frameXF[f], again.cameras[0].pose[0], again.cameras[0].pose[f]);
            worst = std::max(worst, e);
            if (k.lens != kLeftOut) {
                EXPECT_LT(e, 1e-4) << "frame " << f;
            }
        }
        std::printf(
            "rolloff %.2f, lens %s: quadratic %.6f (true %.6f), %.4f px rms over the hops; %d frames "
            "with a rotation, worst %.3g rad off the truth\n",
            k.rolloff,
            k.lens == kGiven    ? "given"
            : k.lens == kSolved ? "solved"
                                : "left out",
            v.quadratic, quadratic, rms, marked, worst);
        if (k.lens == kLeftOut) {
            EXPECT_GT(worst, 1e-3);
        }
        EXPECT_GE(marked, k.minMarked);
        EXPECT_EQ(v.hasXF[0], 1);
        EXPECT_EQ(v.hasXF[kRvFrames - 1], 1);
    }
    // The truth turns the camera by the sweep over the shot.
    const Transform& p0 = again.cameras[0].pose[0];
    EXPECT_NEAR(RvAngleError(Transform(1.0), p0, again.cameras[0].pose[kRvFrames - 1]), kRvSweepDeg * kRvDeg,
                1e-9);
}

}  // namespace
