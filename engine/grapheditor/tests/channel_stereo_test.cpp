// The stereo pair fork, pair nodes and their locks, weights, values,
// actuals and differences.

#include "engine/grapheditor/channel_stereo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/grapheditor/tests/channel_test_support.h"
#include "engine/grapheditor/tests/stereo_scene.h"
#include "engine/scene/key_accessor.h"
#include "engine/scenedb/cvxi.h"

namespace corvex::test {
namespace stereo_tests {

// Checks the fork that lists the stereo pairs and the channel nodes that hang under one pair. The
// tests either write through a node and read the scene back through app, or prepare the scene and
// read the node's fetched records with At. Each channel node is built from the left and right
// shot, the left and right camera, and the kind of data it shows. Angle channels speak degrees
// while the scene stores radians, so expected values are scaled by this constant.
constexpr double kRadPerDeg = 0.017453292519943295;

class StereoNodeTest : public StereoSceneTest {};

TEST_F(StereoNodeTest, PairsListInTheirLeftShotsOrder) {
    StereoFork fork(editor.get());
    ASSERT_EQ(fork.NChild(), 2);
    EXPECT_EQ(fork.leftShots[0], 0);
    EXPECT_EQ(fork.leftShots[1], 2);
    RString s;
    fork.Child(1)->GetName(s);
    EXPECT_STREQ(s, "Left B/Right B Pair");
    EXPECT_EQ(fork.Child(1)->GetShot(), 2);
    EXPECT_EQ(fork.Locate(2), 1);
    // Shot 3 is the right half of the second pair; a pair is found by its left shot or left camera
    // alone.
    EXPECT_EQ(fork.Locate(3), -1);
    int sub = 9;
    EXPECT_EQ(fork.Locate(cams[2], sub), 1);
    EXPECT_EQ(sub, 0);
    EXPECT_EQ(fork.Locate(cams[3], sub), -1);
    // A pair whose shots differ in length is not listed.
    app->SetShotEnd(3, 20);
    // A second fork is built after the length change to see the shorter list, while the first
    // still supplies pair 0, whose two shots kept their length.
    StereoFork shorter(editor.get());
    EXPECT_EQ(shorter.NChild(), 1);
    ChannelNode* pair = fork.Child(0);
    ASSERT_EQ(pair->NChild(), 5);
    const char* names[5] = {"Locks", "Weights", "Values", "Actuals", "Differences"};
    for (int i = 0; i < 5; i++) {
        pair->Child(i)->GetName(s);
        EXPECT_STREQ(s, names[i]);
    }
    pair->Child(0)->GetFQName(s);
    EXPECT_STREQ(s, "Left A/Right A Pair/Locks");
    // 0x9 sets bits 0 and 3, so channels 0 and 3 of the actuals start out drawn.
    EXPECT_EQ(pair->Child(3)->DefaultChannelDrawn(), 0x9);
    EXPECT_EQ(pair->Child(1)->DefaultChannelDrawn(), 0);
}

TEST_F(StereoNodeTest, ValuesInDegrees) {
    ChannelSubStereo values(editor.get(), 0, 1, cams[0], cams[1], kStValues);
    values.SetValue(3, 10, 2.0);
    EXPECT_DOUBLE_EQ(app->GetShotStereoChanValue(3, 0, 10), 2.0 * kRadPerDeg);
    values.SetValue(0, 10, 0.07);
    // Channel 0 is no angle and passes through unscaled: 0.07 is stored as 0.07, whereas the 2.0
    // in channel 3 became about 0.0349.
    EXPECT_EQ(app->GetShotStereoChanValue(0, 0, 10), 0.07);
    Tab<ChannelData*> d;
    ASSERT_EQ(values.Fetch(10, 10, d), 6);
    EXPECT_STREQ(d[3]->shortId, "cmdverg");
    EXPECT_FLOAT_EQ(At(d, 3, 10).first, 2.0);
    EXPECT_EQ(At(d, 3, 10).second, 2);
    EXPECT_FLOAT_EQ(At(d, 0, 10).first, 0.07);
    Free(d);
    EXPECT_GE(values.GetKeyType(3, 10), 0);
    EXPECT_EQ(values.GetKeyType(3, 11), -1);
    values.DeleteKey(3, 10);
    EXPECT_EQ(app->ShotStereoChanValueKeyIdx(3, 0, 10), -1);
    EXPECT_EQ(values.changeMask, (1u << 3) | 1u);
}

TEST_F(StereoNodeTest, HoldLockKeysAndUnkeys) {
    ChannelSubStereo locks(editor.get(), 0, 1, cams[0], cams[1], kStLocks);
    ASSERT_EQ(locks.NChannel(), 8);
    locks.SetValue(6, 5, 1.0);
    // Channel 6 maps to bit 6 of the lock word, 1 << 6 = 0x40, and an edit has to set that bit in
    // both the lock and its key word.
    EXPECT_EQ(app->GetStereoAxisLock(0, 5) & 0x40, 0x40);
    EXPECT_EQ(app->GetStereoAxisLockKey(0, 5) & 0x40, 0x40);
    // The lock holds on to the next key.
    EXPECT_EQ(app->GetStereoAxisLock(0, 20) & 0x40, 0x40);
    Tab<ChannelData*> d;
    ASSERT_EQ(locks.Fetch(0, 29, d), 8);
    EXPECT_STREQ(d[6]->shortId, "lokdsthold");
    EXPECT_EQ(At(d, 6, 5), std::make_pair(1.0, 2));
    EXPECT_EQ(At(d, 6, 6), std::make_pair(1.0, 1));
    EXPECT_EQ(At(d, 6, 4), std::make_pair(0.0, 1));
    Free(d);
    EXPECT_EQ(locks.GetKeyType(6, 5), -1);
    const int before = app->GetStereoAxisLock(0, 5);
    locks.DeleteKey(6, 5);
    EXPECT_EQ(app->GetStereoAxisLockKey(0, 5) & 0x40, 0);
    // Removing the key leaves the lock itself in force: the word at frame 5 keeps its earlier
    // value, and frame 20 stays locked.
    EXPECT_EQ(app->GetStereoAxisLock(0, 5), before);
    EXPECT_EQ(app->GetStereoAxisLock(0, 20) & 0x40, 0x40);
}

TEST_F(StereoNodeTest, WeightsAsStored) {
    ChannelSubStereo weights(editor.get(), 0, 1, cams[0], cams[1], kStWeights);
    weights.SetValue(2, 4, 12.5);
    EXPECT_EQ(app->GetShotStereoChanWeight(2, 0, 4), 12.5);
    weights.SetKeyType(2, 4, 1);
    EXPECT_EQ(weights.GetKeyType(2, 4), 1);
    EXPECT_EQ(weights.GetChannelRangeIndex(2), 11);
    weights.DeleteKey(2, 4);
    EXPECT_EQ(app->ShotStereoChanWeightKeyIdx(2, 0, 4), -1);
}

TEST_F(StereoNodeTest, ActualsAndDifferences) {
    PlaceRightEye(0, 1, 3.0);
    double a[6];
    ASSERT_EQ(app->GetShotStereoActuals(cams[0], 12, a), 1);
    ASSERT_NEAR(a[3], 3 * kRadPerDeg, 1e-9);
    ASSERT_NEAR(a[0], 0.065, 1e-12);
    app->SetShotStereoChanValue(3, 0, 12, 1 * kRadPerDeg);
    ChannelSubStereo actuals(editor.get(), 0, 1, cams[0], cams[1], kStActuals);
    ChannelSubStereo diffs(editor.get(), 0, 1, cams[0], cams[1], kStDifferences);
    Tab<ChannelData*> d;
    ASSERT_EQ(actuals.Fetch(12, 12, d), 6);
    EXPECT_NEAR(At(d, 3, 12).first, 3.0, 1e-5);
    EXPECT_NEAR(At(d, 0, 12).first, a[0], 1e-6);
    Free(d);
    ASSERT_EQ(diffs.Fetch(12, 12, d), 6);
    // The eye sits at 3 degrees and the stored value is 1 degree, so the difference, actual minus
    // stored, is 2.
    EXPECT_NEAR(At(d, 3, 12).first, 2.0, 1e-5);
    EXPECT_EQ(At(d, 3, 12).second, 1);
    Free(d);
    // Neither can be edited.
    actuals.SetValue(3, 12, 9);
    diffs.DeleteKey(3, 12);
    EXPECT_EQ(actuals.changeMask, 0u);
    EXPECT_EQ(diffs.changeMask, 0u);
    EXPECT_NEAR(app->GetShotStereoChanValue(3, 0, 12), 1 * kRadPerDeg, 1e-15);
    // The outputs start at values the node has to overwrite, so a kind or index left unset fails
    // the checks below.
    int kind = 255, cls = -1, idx = -1, sub = -1;
    ASSERT_EQ(diffs.ScratchInfo(kind, cls, idx, sub), 1);
    EXPECT_EQ(kind, 229);
    EXPECT_EQ(cls, kClassObject);
    EXPECT_EQ(idx, cams[0]);
}

}  // namespace stereo_tests
}  // namespace corvex::test
