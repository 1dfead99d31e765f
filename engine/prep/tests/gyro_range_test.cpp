// The stabilizer over shots whose frame range lies before frame 0.
#include <gtest/gtest.h>

#include "engine/scenedb/cvxi.h"
#include "testsupport/tracker_fixtures.h"

namespace {

class GyroRangeTest : public corvex::test::FreshSceneTest {};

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
