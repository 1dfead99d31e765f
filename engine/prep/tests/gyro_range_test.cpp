// The stabilizer over shots whose frame range lies before frame 0 or reaches
// the end of the int (a script sets any start and stop): every build and scan
// stops at the last frame, and a track that would need INT_MAX + 1 entries is
// not built.
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "engine/scenedb/cvxi.h"
#include "testsupport/tracker_fixtures.h"

namespace {

class GyroRangeTest : public corvex::test::FreshSceneTest {};

struct RangeCase {
    const char* name;
    int start, end;
    std::function<void(CvxI&)> run;
    std::function<void(CvxI&)> check;
};

TEST_F(GyroRangeTest, RangesEndingAtTheLastInt) {
    const Vector stale(0.1, 0.2, 0.3);
    const RangeCase cases[] = {
        {"actual track of a shot ending at INT_MAX", INT_MAX - 2, INT_MAX,
         [&](CvxI& a) {
             a.SetGyroTrack(0, 0, 2, stale);
             a.SetGyroTrack(1, 0, 2, stale);
             a.MakeGyroTrack(0);
         },
         [](CvxI& a) {
             // Cleared as the build starts, and too long to build again.
             EXPECT_EQ(a.HasGyroTrack(0, 0), 0);
             EXPECT_EQ(a.HasGyroTrack(1, 0), 0);
         }},
        {"reference track of a shot ending at INT_MAX", INT_MAX - 2, INT_MAX,
         [&](CvxI& a) {
             a.SetGyroTrack(0, 0, 2, stale);
             a.SetGyroTrack(1, 0, 1, stale);
             a.MakeGyroRef(0);
         },
         [&](CvxI& a) {
             EXPECT_EQ(a.HasGyroTrack(0, 0), 3);
             ASSERT_EQ(a.HasGyroTrack(1, 0), 2);
             Vector v;
             a.GetGyroTrack(1, 0, 1, &v);
             EXPECT_EQ(v.z, stale.z);
         }},
        {"fix field of view from a camera over a shot ending at INT_MAX", INT_MAX - 2, INT_MAX,
         [](CvxI& a) {
             a.SetGyroFixFOV(0, INT_MAX - 1, 0.5);
             a.ImportGyroFOV(0);
         },
         [](CvxI& a) { EXPECT_LT(a.GyroFixFOVKeyIdx(0, INT_MAX - 1), 0); }},
        {"autoscale of a rolled view ending at INT_MAX", INT_MAX - 2, INT_MAX,
         [](CvxI& a) {
             a.SetGyroFixRotate(0, 0, 0.15);
             a.GyroAutoscale(0);
         },
         [](CvxI& a) {
             EXPECT_EQ(a.GyroFixScaleKeyIdx(0, 0), 0);
             EXPECT_GT(a.GetGyroFixScale(0, INT_MAX), 1.01);
         }},
        {"trackers re-mapped over a shot ending at INT_MAX", INT_MAX - 2, INT_MAX,
         [](CvxI& a) {
             a.SetTrackerDone(a.NewTracker(0), 1);
             a.ApplyGyroToScene(0, 15);
         },
         [](CvxI& a) { EXPECT_EQ(a.GetTrackerDone(a.Tracker(0, 0)), 1); }},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        app->SetShotStart(0, c.start);
        app->SetShotEnd(0, c.end);
        c.run(*app);
        c.check(*app);
    }
}

// Frames before 0 are scanned like any others: the worst of a shot running
// from -5 to 4 may lie before 0, and a shot wholly before 0 is fitted too.
TEST_F(GyroRangeTest, AutoscaleOfFramesBeforeZero) {
    struct Case {
        int start, end, rolled;
    } cases[] = {{-5, -1, -3}, {-5, 4, -2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        SCOPED_TRACE(c.end);
        TearDown();
        SetUp();
        app->SetShotStart(0, c.start);
        app->SetShotEnd(0, c.end);
        app->SetGyroFixRotate(0, c.start, 0);
        app->SetGyroFixRotate(0, c.rolled, 0.2);
        app->SetGyroFixRotate(0, c.rolled + 1, 0);
        app->SetGyroMode(0, app->GetGyroMode(0) | 0x04);
        app->GyroAutoscale(0);
        // Keyed where the roll is; frame 0's key of 1 stays.
        EXPECT_GE(app->GyroFixScaleKeyIdx(0, c.rolled), 0);
        EXPECT_GT(app->GetGyroFixScale(0, c.rolled), 1.01);
        EXPECT_EQ(app->GetGyroFixScale(0, 0), 1);
    }
}

}  // namespace
