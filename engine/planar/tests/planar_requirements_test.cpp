// What a 3D planar track knows before it starts (field of view, plane
// aspect) and the search region a tracker reports. Neither needs footage.

#include <gtest/gtest.h>

#include <cmath>

#include "engine/planar/zplanar_pose.h"
#include "engine/planar/zwarper.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace planar_requirements_test {

using corvex::test::FreshSceneTest;

// Checks two planar queries without any footage attached: the field of view and plane aspect
// available at a frame, and the search region for the next one. Both depend on stored corners, so
// a tracker is keyed at frame 0 and run there before it is queried. Corners go in as uv pairs in
// the order top left, top right, bottom left, bottom right. Where a perspective shape is needed, a
// known pose is decoded into corners, so the expected numbers come from the pose code and not from
// a picture.
class PlanarRequirementsTest : public FreshSceneTest {
protected:
    TkInt NewPlanar(int motion, const PoinT* uv) {
        TkInt t = app->NewTracker(cam);
        app->SetTrackerType(t, kTrackerPlanar);
        app->SetPlanarMotionType(t, motion);
        app->SetTrackerEnable(t, 0, 1);
        for (int i = 0; i < 4; i++) app->SetPlanarKeyCorner(i, t, 0, uv[i]);
        return t;
    }
    // The keyed frame 0 run: its corners stored.
    TkInt NewTracked(int motion, const PoinT* uv) {
        // The check is EXPECT because gtest's ASSERT macros return without a value, which does not
        // compile in a function returning a tracker.
        TkInt t = NewPlanar(motion, uv);
        EXPECT_EQ(app->RunPlanarTracker(t, 0, nullptr, nullptr, 0), 15);
        return t;
    }
    double A() { return app->GetShotAspect(app->GetObjShot(cam)); }
};

TEST_F(PlanarRequirementsTest, FieldOfViewAndAspectBySource) {
    // A tilted rectangle of aspect 1.3 seen with rscale 0.8.
    ZPlanarPose p;
    p.pitch = 0.3;
    p.yaw = -0.2;
    p.roll = 0.05;
    p.height = 0.5;
    p.aspect = 1.3;
    p.rscale = 0.8;
    Vector v[4];
    PoinT tilted[4];
    ZDecodePose(p, A(), v, tilted);
    ZPlanarPose found;
    ASSERT_EQ(ZDeterminePose(tilted, A(), found), 1);
    // The expected values are taken from the recovered pose, not from 0.8 and 1.3: the round trip
    // is only held to 1e-6, while the cases below compare to 1e-9.
    const double poseFov = 2 * std::atan(found.rscale);
    ASSERT_NEAR(poseFov, 2 * std::atan(0.8), 1e-6);
    // A rectangle seen face on: no measurable perspective.
    const PoinT flat[4] = {{-0.3, -0.2}, {0.3, -0.2}, {-0.3, 0.2}, {0.3, 0.2}};
    ZPlanarPose face;
    // The answer -1 still leaves a usable aspect in the pose, which the last case expects back
    // with a field of view of 0.
    ASSERT_EQ(ZDeterminePose(flat, A(), face), -1);

    struct Case {
        const char* name;
        // Bit 0x20 lets the camera's seed field of view count, and bit 0x40 the tracker's own
        // aspect channel.
        int motion;
        const PoinT* uv;
        int frame;
        double seedFov, trackerAspect;  // 0: not set
        // One known value is enough for 1: the main frame with an aspect of 2.0 answers 1 although
        // its field of view stays 0.
        int answer;
        double fov, planeAspect;
    };
    const double faceAspect = face.aspect;
    const Case cases[] = {
        {"main frame, nothing known", 0x01, tilted, 0, 0, 0, 0, 0, 0},
        {"main frame, seed field of view", 0x21, tilted, 0, 0.9, 0, 1, 0.9, 0},
        {"elsewhere, from the pose", 0x01, tilted, 5, 0, 0, 1, poseFov, found.aspect},
        {"elsewhere, seed wins over the pose", 0x21, tilted, 5, 0.9, 0, 1, 0.9, found.aspect},
        {"aspect channel kept, pose field of view", 0x41, tilted, 5, 0, 2.0, 1, poseFov, 2.0},
        {"both known: no pose", 0x61, flat, 5, 0.9, 2.0, 1, 0.9, 2.0},
        {"main frame, aspect channel", 0x41, tilted, 0, 0, 2.0, 1, 0, 2.0},
        {"face on: aspect only", 0x01, flat, 5, 0, 0, 1, 0, faceAspect},
    };
    for (const Case& c : cases) {
        TkInt t = NewTracked(c.motion, c.uv);
        // The seed belongs to the camera and nothing in the loop takes it back, so the 0x41 case
        // at frame 5 runs with the 0.9 of the case before it still set, and must yet report the
        // pose's field of view.
        if (c.seedFov != 0) app->SetObjSeedFOV(cam, c.frame, c.seedFov, 1);
        if (c.trackerAspect != 0) app->SetTrackerAspect(t, c.frame, c.trackerAspect);
        // Starting from -1 shows that an unknown value is really written as 0, not just left
        // alone.
        double fov = -1, aspect = -1;
        EXPECT_EQ(app->GetPlanarRequirements(t, c.frame, A(), &fov, &aspect), c.answer) << c.name;
        EXPECT_NEAR(fov, c.fov, 1e-9) << c.name;
        EXPECT_NEAR(aspect, c.planeAspect, 1e-9) << c.name;
        EXPECT_EQ(app->GetPlanarRequirements(t, c.frame, A(), nullptr, nullptr), c.answer) << c.name;
    }
}

TEST_F(PlanarRequirementsTest, SearchRegionFromKeysOrTheSearchSetUp) {
    const PoinT uv[4] = {{-0.3, -0.2}, {0.2, -0.2}, {-0.3, 0.3}, {0.2, 0.3}};
    TkInt t = NewPlanar(0, uv);
    app->SetTrackerSearchDefault(t, PoinT(0.1, 0.06));
    PoinT rgn[4];
    // Nothing tracked yet: no last good frame.
    EXPECT_EQ(app->GetPlanarSearchRgn(t, 1, rgn), 0);
    ASSERT_EQ(app->RunPlanarTracker(t, 0, nullptr, nullptr, 0), 15);
    ASSERT_EQ(app->GetPlanarSearchRgn(t, 1, rgn), 1);
    // Without rotation or scale: the shape about the prediction (the key's
    // centre) widened by half the search extent.
    const double want[4][2] = {{-0.35, -0.23}, {0.25, -0.23}, {-0.35, 0.33}, {0.25, 0.33}};
    for (int i = 0; i < 4; i++) {
        EXPECT_NEAR(rgn[i].x, want[i][0], 1e-6) << i;
        EXPECT_NEAR(rgn[i].y, want[i][1], 1e-6) << i;
    }
    // Rotation and scale widen it.
    app->SetPlanarMotionType(t, 6);
    PoinT wide[4];
    ASSERT_EQ(app->GetPlanarSearchRgn(t, 1, wide), 1);
    EXPECT_LT(wide[0].x, rgn[0].x);
    EXPECT_GT(wide[3].y, rgn[3].y);

    // Keyed search corners come back unchanged, rectangle or not.
    const PoinT keyed[4] = {{-0.5, -0.4}, {0.45, -0.35}, {-0.4, 0.5}, {0.3, 0.42}};
    // The keys are set at frame 1, the frame queried, and take precedence over the region computed
    // for it a moment ago.
    for (int i = 0; i < 4; i++) app->SetPlanarSearchCorner(i, t, 1, keyed[i]);
    ASSERT_EQ(app->GetPlanarSearchRgn(t, 1, rgn), 1);
    for (int i = 0; i < 4; i++) EXPECT_EQ(rgn[i], keyed[i]) << i;

    // A 3D tracker's region holds its shape.
    ZPlanarPose p;
    p.pitch = 0.2;
    p.height = 0.4;
    p.aspect = 1.2;
    p.rscale = 0.7;
    Vector v[4];
    PoinT shape[4];
    ZDecodePose(p, A(), v, shape);
    // A second tracker is needed, since the first now has keyed search corners at frame 1 that
    // would hide the computed region.
    TkInt s = NewPlanar(1, shape);
    ASSERT_EQ(app->RunPlanarTracker(s, 0, nullptr, nullptr, 0), 15);
    ASSERT_EQ(app->GetPlanarSearchRgn(s, 1, rgn), 1);
    // Corners 0 and 3 serve as the region's minimum and maximum, and the strict comparisons demand
    // a margin on all four sides.
    for (const PoinT& q : shape) {
        EXPECT_GT(q.x, rgn[0].x);
        EXPECT_LT(q.x, rgn[3].x);
        EXPECT_GT(q.y, rgn[0].y);
        EXPECT_LT(q.y, rgn[3].y);
    }
    // Shared coordinates along the right and top edges show an upright box, even though the shape
    // inside it is in perspective.
    EXPECT_EQ(rgn[1].x, rgn[3].x);
    EXPECT_EQ(rgn[0].y, rgn[1].y);
}

}  // namespace planar_requirements_test
