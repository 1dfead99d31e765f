#include "testsupport/vr_shot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/tracker_fixtures.h"

namespace corvex::shotkit {
namespace {

class VRShotKitTest : public corvex::test::FreshSceneTest {
protected:
    void Build(const VRShotOptions& o) {
        std::string err;
        ASSERT_EQ(BuildVRShot(*app, o, truth, &err), 1) << err;
    }
    ShotTruth truth;
};

// The stored samples are the equirectangular images of the points' true
// camera-space directions, on a shot the engine treats as 360 degrees.
TEST_F(VRShotKitTest, SamplesAreTheDirectionsOfThePointsOnA360Shot) {
    Build(VRWalkShot(12, 30, 0));
    const CameraTruth& ct = truth.cameras[0];
    EXPECT_EQ(app->GetShotPreVRMode(ct.shot) & 1, 1);
    EXPECT_EQ(app->GetShotAspect(ct.shot), 2.0);
    ASSERT_EQ(truth.trackers.size(), 30u);
    int stored = 0;
    for (const TrackerTruth& tt : truth.trackers)
        for (int f = 0; f <= ct.last; f++) {
            PoinT uv;
            double fom = 0;
            ASSERT_TRUE(app->GetTrackerHistory(tt.tracker, f, uv, fom, 1) & TrackValid);
            const Vector c = WorldToCamera(ct.pose[f], tt.pos, false);
            EXPECT_LT(Length(EquirectRay(uv) - Normalized(c)), 1e-6);
            EXPECT_LE(std::fabs(uv.x), 1);
            EXPECT_LE(std::fabs(uv.y), 1);
            stored++;
        }
    EXPECT_EQ(stored, 30 * 12);
    // Every point lies on a face of the room.
    const VRShotOptions o = VRWalkShot(12, 30, 0);
    for (const TrackerTruth& tt : truth.trackers) {
        const Vector d = tt.pos - o.roomCenter;
        const double face = std::max(
            {std::fabs(d.x) / o.roomHalf.x, std::fabs(d.y) / o.roomHalf.y, std::fabs(d.z) / o.roomHalf.z});
        EXPECT_NEAR(face, 1, 1e-12);
    }
    // The image centre looks along the camera's -z; +y of the image is down.
    EXPECT_NEAR(Length(EquirectRay(PoinT(0, 0)) - Vector(0, 0, -1)), 0, 1e-15);
    EXPECT_NEAR(EquirectSample(Vector(0, -1, -1)).y, 0.5, 1e-15);
    EXPECT_NEAR(EquirectSample(Vector(1, 0, 0)).x, 0.5, 1e-15);
}

TEST_F(VRShotKitTest, NoiseDropsSeedsAndRefusals) {
    VRShotOptions o = VRWalkShot(40, 40, 1.0, 3);
    o.dropRate = 0.25;
    Build(o);
    // One pixel of noise on both axes: the floor near 1 px (less where
    // longitude pixels shrink towards the poles).
    const double floor = VRNoiseFloor(truth, 0);
    EXPECT_GT(floor, 0.8);
    EXPECT_LT(floor, 1.5);
    long kept = 0, all = 0;
    for (const TrackerTruth& tt : truth.trackers)
        for (uint8_t s : tt.stored) {
            kept += s;
            all++;
        }
    EXPECT_NEAR(static_cast<double>(kept) / all, 0.75, 0.05);
    const ShotTruth first = truth;
    Build(o);
    ASSERT_EQ(truth.trackers.size(), first.trackers.size());
    for (size_t i = 0; i < truth.trackers.size(); i++) {
        EXPECT_EQ(truth.trackers[i].pos, first.trackers[i].pos);
        EXPECT_EQ(truth.trackers[i].stored, first.trackers[i].stored);
    }
    std::string err;
    VRShotOptions bad = o;
    bad.frames = 1;
    EXPECT_EQ(BuildVRShot(*app, bad, truth, &err), 0);
    EXPECT_EQ(err, "fewer than two frames");
    bad = o;
    bad.dropRate = 2;
    EXPECT_EQ(BuildVRShot(*app, bad, truth, &err), 0);
    EXPECT_EQ(err, "bad noise or drop rate");
}

}  // namespace
}  // namespace corvex::shotkit
