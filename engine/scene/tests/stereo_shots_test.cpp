#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <vector>

#include "engine/scenedb/cvxi.h"
#include "testsupport/bare_scene.h"

namespace {

using corvex::test::AddBareShot;
using corvex::test::BareSceneTest;

class StereoTest : public BareSceneTest {
protected:
    // Shots with the given roles, frames 0 .. frames - 1 each.
    void Shots(const std::vector<int>& roles, int frames = 100) {
        for (int r : roles) app->SetShotStereo(AddBareShot(*app, "", frames), r);
    }
};

TEST_F(StereoTest, PairRecognition) {
    Shots({1, 2, 1});
    struct Case {
        ShInt shot;
        ShInt left, right, other;
    } cases[] = {{0, 0, 1, 1}, {1, 0, 1, 0}, {2, -1, -1, -1}, {3, -1, -1, -1}, {-1, -1, -1, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(app->StereoLeftShot(c.shot), c.left) << c.shot;
        EXPECT_EQ(app->StereoRightShot(c.shot), c.right) << c.shot;
        EXPECT_EQ(app->OtherStereoShot(c.shot), c.other) << c.shot;
        EXPECT_EQ(app->InStereoShot(c.shot), c.other >= 0 ? 1 : 0) << c.shot;
    }
    // A right shot before a left shot is no pair.
    app->SetShotStereo(0, 2);
    app->SetShotStereo(1, 1);
    EXPECT_EQ(app->StereoLeftShot(0), -1);
    EXPECT_EQ(app->StereoLeftShot(1), -1);
}

TEST_F(StereoTest, RangesMustMatchForACompletePair) {
    Shots({1, 2});
    app->SetShotStart(1, 5);
    EXPECT_EQ(app->StereoLeftShot(1), 0);
    EXPECT_EQ(app->InStereoShot(0), 0);
    EXPECT_EQ(app->OtherStereoShot(0), -1);
    EXPECT_EQ(app->DominantStereoShot(0), -1);
}

TEST_F(StereoTest, Dominance) {
    Shots({1, 2});
    const int expected[] = {0, 1, 0, 1, 0};  // dominance 0..4
    for (int d = 0; d <= 4; d++) {
        app->SetShotStereoDominance(0, d);
        EXPECT_EQ(app->DominantStereoShot(0), expected[d]) << d;
        EXPECT_EQ(app->DominantStereoShot(1), expected[d]) << d;
    }
}

TEST_F(StereoTest, ResetGeometry) {
    Shots({1, 2});
    app->SetShotStereoChanMode(kStereoTilt, 0, 3);
    app->SetShotStereoChanValue(kStereoDistance, 0, 40, 0.1);
    app->SetShotStereoChanWeight(kStereoRoll, 0, 7, 3);
    app->SetStereoAxisLock(0, 10, 0xFF, 0xFF);
    app->ResetStereoGeometry(0, 0);
    EXPECT_EQ(app->GetShotStereoDominance(0), 1);
    for (int f : {-3, 0, 40, 99}) {
        EXPECT_DOUBLE_EQ(app->GetShotStereoChanValue(kStereoDistance, 0, f), 0.065);
        for (int c = 0; c < kStereoChannels; c++) {
            EXPECT_DOUBLE_EQ(app->GetShotStereoChanWeight(c, 0, f), 60);
            if (c) {
                EXPECT_DOUBLE_EQ(app->GetShotStereoChanValue(c, 0, f), 0);
            }
            EXPECT_EQ(app->GetShotStereoChanMode(c, 0), 0);
        }
        EXPECT_EQ(app->IsAnyStereoKeyed(0, f), 0);
        EXPECT_EQ(app->GetStereoAxisLock(0, f), 0);
        EXPECT_EQ(app->GetStereoAxisLockKey(0, f), 0);
    }
    // Each list keeps one key, at frame 0.
    EXPECT_EQ(app->ShotStereoChanValueKeyIdx(kStereoDistance, 0, 0), 0);
    EXPECT_EQ(app->GetCount(kClassShot, 0, 90), 1);
    EXPECT_EQ(app->IsStereoAnimated(0), 0);
}

TEST_F(StereoTest, FixedValueAndKeys) {
    Shots({1, 2});
    app->SetShotStereoChanValue(kStereoVergence, 0, 10, 2.0);
    app->SetShotStereoChanValue(kStereoVergence, 0, 20, 4.0);
    EXPECT_EQ(app->IsStereoAnimated(0), 1);
    EXPECT_DOUBLE_EQ(app->GetShotStereoChanValue(kStereoVergence, 0, 20), 4.0);
    app->SetShotStereoChanFixedValue(kStereoVergence, 0, 1.5);
    EXPECT_EQ(app->GetCount(kClassShot, 0, 93), 1);
    EXPECT_EQ(app->ShotStereoChanValueKeyIdx(kStereoVergence, 0, 0), 0);
    EXPECT_DOUBLE_EQ(app->GetShotStereoChanValue(kStereoVergence, 0, 77), 1.5);
    EXPECT_EQ(app->IsStereoAnimated(0), 0);
    // Deleting the last key puts the default back at frame 0.
    app->DeleteShotStereoChanValueKey(kStereoVergence, 0, 0, 0);
    EXPECT_EQ(app->ShotStereoChanValueKeyIdx(kStereoVergence, 0, 0), 0);
    EXPECT_DOUBLE_EQ(app->GetShotStereoChanValue(kStereoVergence, 0, 5), 0.0);
    // Channels outside 0..5 are refused.
    app->SetShotStereoChanValue(6, 0, 3, 1.0);
    EXPECT_EQ(app->GetType(kClassShot, 0, 96, 1), kTypeGenKey);  // weight 0 untouched
    EXPECT_EQ(app->ShotStereoChanValueKeyIdx(-1, 0, 0), -1);
}

TEST_F(StereoTest, AxisLockCarriesUntilTheNextKey) {
    Shots({1, 2});
    app->SetStereoAxisLock(0, 10, 0x08, 0x08);
    for (int f : {0, 9}) EXPECT_EQ(app->GetStereoAxisLock(0, f), 0) << f;
    for (int f : {10, 50, 99}) EXPECT_EQ(app->GetStereoAxisLock(0, f), 0x08) << f;
    EXPECT_EQ(app->GetStereoAxisLockKey(0, 10), 0x08);
    EXPECT_EQ(app->GetStereoAxisLockKey(0, 11), 0);
    EXPECT_EQ(app->GetCount(kClassShot, 0, 102), 100);  // the list reaches the shot's end

    // A later key for the same axis stops the carry of an earlier change.
    app->SetStereoAxisLock(0, 50, 0, 0x08);
    for (int f : {10, 49}) EXPECT_EQ(app->GetStereoAxisLock(0, f), 0x08) << f;
    for (int f : {50, 99}) EXPECT_EQ(app->GetStereoAxisLock(0, f), 0) << f;
    app->SetStereoAxisLock(0, 20, 0, 0x08);
    EXPECT_EQ(app->GetStereoAxisLock(0, 19), 0x08);
    EXPECT_EQ(app->GetStereoAxisLock(0, 30), 0);
    app->SetStereoAxisLock(0, 5, 0x08, 0x08);
    EXPECT_EQ(app->GetStereoAxisLock(0, 5), 0x08);
    EXPECT_EQ(app->GetStereoAxisLock(0, 19), 0x08);
    EXPECT_EQ(app->GetStereoAxisLock(0, 20), 0);  // the key at 20 holds
    EXPECT_EQ(app->GetStereoAxisLock(0, 60), 0);

    // Other axes are independent.
    app->SetStereoAxisLock(0, 30, 0x02, 0x02);
    EXPECT_EQ(app->GetStereoAxisLock(0, 40), 0x02);
    EXPECT_EQ(app->GetStereoAxisLock(0, 15), 0x08);

    // Keying one axis at a frame drops the other axis's key there; that axis
    // then carries the state from the frame before.
    app->SetStereoAxisLock(0, 30, 0x08, 0x08);
    EXPECT_EQ(app->GetStereoAxisLockKey(0, 30), 0x08);
    EXPECT_EQ(app->GetStereoAxisLock(0, 30), 0x08);
    EXPECT_EQ(app->GetStereoAxisLock(0, 40), 0x08);  // axis 1 lost its key and its lock
    EXPECT_EQ(app->GetStereoAxisLock(0, 49), 0x08);
    EXPECT_EQ(app->GetStereoAxisLock(0, 50), 0);  // the key at 50 still holds

    // A key at the int range's last frame carries to no frame after it (the
    // number of that frame overflowed an int), and the store refuses it.
    app->SetStereoAxisLock(0, INT_MAX, 0x08, 0x08);
    EXPECT_EQ(app->GetStereoAxisLock(0, 60), 0);
    EXPECT_EQ(app->GetCount(kClassShot, 0, 102), 100);
}

TEST_F(StereoTest, TruncateAndStatus) {
    Shots({1, 2});
    EXPECT_EQ(app->GetStereoAxisLockStatus(0), 0);
    app->SetStereoAxisLock(0, 0, 0x01, 0x01);   // axis 0 locked throughout
    app->SetStereoAxisLock(0, 30, 0x02, 0x02);  // axis 1 from frame 30
    int status = app->GetStereoAxisLockStatus(0);
    EXPECT_EQ(status & 0xFF, 0x03);
    EXPECT_EQ(status >> 16, 0x02);
    EXPECT_EQ(app->IsStereoAnimated(0), 1);

    app->TruncateStereoAxisLock(0, 40, 0x02);  // axis 1 keeps its state from frame 39 on, no keys
    EXPECT_EQ(app->GetStereoAxisLock(0, 60), 0x03);
    EXPECT_EQ(app->GetStereoAxisLockKey(0, 30), 0x02);
    app->TruncateStereoAxisLock(0, 20, 0x02);
    EXPECT_EQ(app->GetStereoAxisLock(0, 60), 0x01);
    EXPECT_EQ(app->GetStereoAxisLockKey(0, 30), 0);
    EXPECT_EQ(app->GetStereoAxisLockKey(0, 0), 0x01);
    EXPECT_EQ(app->GetStereoAxisLockStatus(0), 0x01);
    EXPECT_EQ(app->IsStereoAnimated(0), 0);

    // Past the stored words the frames read the list's default (unlocked):
    // a shot running on to the int range's last frame unlocks axis 0 there,
    // and the status is found (its scan wrapped past INT_MAX and never ended).
    app->SetShotEnd(0, INT_MAX);
    EXPECT_EQ(app->GetStereoAxisLockStatus(0), 0x01 | (0x01 << 16));
    EXPECT_EQ(app->IsStereoAnimated(0), 1);
    app->SetShotStart(0, 500);
    EXPECT_EQ(app->GetStereoAxisLockStatus(0), 0);
}

// Frames past the stored words read the list's default: truncation writes
// them only when that default changes, so a damaged length of two billion
// frames costs nothing when it does not.
TEST_F(StereoTest, TruncationPastTheStoredWords) {
    constexpr int kAxisLocks = 102;
    Shots({1, 2}, 10);
    app->SetStereoAxisLock(0, 0, 0x01, 0x01);
    const int stored = app->GetCount(kClassShot, 0, kAxisLocks);
    ASSERT_GT(stored, 0);
    app->SetShotFrameCount(0, 2147483000);
    const auto start = std::chrono::steady_clock::now();
    app->TruncateStereoAxisLock(0, 0, 0xFF);  // walking every frame took half a minute
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
    EXPECT_EQ(app->GetCount(kClassShot, 0, kAxisLocks), stored);
    EXPECT_EQ(app->GetStereoAxisLock(0, 0), 0);
    EXPECT_EQ(app->GetStereoAxisLock(0, 2000000000), 0);

    // A default word with a lock in it is rewritten on every frame of the
    // shot, as the truncation always did; frames past the shot keep it.
    const int32_t locked = 0x01;
    app->SetDefault(kTypeInt, &locked, 4, kClassShot, 1, kAxisLocks);
    EXPECT_EQ(app->GetStereoAxisLock(1, 5), 0x01);
    app->TruncateStereoAxisLock(1, 0, 0x01);
    EXPECT_EQ(app->GetCount(kClassShot, 1, kAxisLocks), 10);
    for (int f = 0; f < 10; f++) EXPECT_EQ(app->GetStereoAxisLock(1, f), 0) << f;
    EXPECT_EQ(app->GetStereoAxisLock(1, 10), 0x01);
}

TEST_F(StereoTest, AnyStereoKeyed) {
    Shots({1, 2});
    // Mode 0 everywhere: keys count for nothing.
    app->SetShotStereoChanValue(kStereoDirection, 0, 12, 1.0);
    EXPECT_EQ(app->IsAnyStereoKeyed(0, 12), 0);
    // A secondary channel in mode 1 with a value key counts.
    app->SetShotStereoChanValue(kStereoElevation, 0, 13, 1.0);
    app->SetShotStereoChanMode(kStereoElevation, 0, 1);
    EXPECT_EQ(app->IsAnyStereoKeyed(0, 13), 1);
    EXPECT_EQ(app->IsAnyStereoKeyed(0, 12), 0);  // primary still in mode 0
    // The group now counts: the primary's weight keys count.
    app->SetShotStereoChanWeight(kStereoDirection, 0, 14, 5.0);
    EXPECT_EQ(app->IsAnyStereoKeyed(0, 14), 1);
    // Mode 3 counts the channel's lock keys (distance: bits 0 and 6).
    app->SetShotStereoChanMode(kStereoDistance, 0, 3);
    app->SetStereoAxisLock(0, 60, 0x40, 0x40);
    EXPECT_EQ(app->IsAnyStereoKeyed(0, 60), 1);
    EXPECT_EQ(app->IsAnyStereoKeyed(0, 61), 0);
    app->SetShotStereoChanMode(kStereoDistance, 0, 2);
    EXPECT_EQ(app->IsAnyStereoKeyed(0, 60), 0);
    // The secondary's weight is not examined.
    app->SetShotStereoChanMode(kStereoElevation, 0, 0);
    app->SetShotStereoChanMode(kStereoRoll, 0, 1);
    app->SetShotStereoChanWeight(kStereoRoll, 0, 70, 5.0);
    EXPECT_EQ(app->IsAnyStereoKeyed(0, 70), 0);
}

TEST_F(StereoTest, MetadataOfFramesWithoutFootage) {
    Shots({0});
    app->ReloadShots();
    EXPECT_EQ(app->MetaCount(0, 0), 0);
    RString t = "stale";
    app->MetaName(0, 0, 0, t);
    EXPECT_STREQ(t, "");
    t = "stale";
    app->MetaValue(0, 0, "Camera", t);
    EXPECT_STREQ(t, "");
    EXPECT_EQ(app->MetaPresent(0, 0, "Camera"), 0);
}

}  // namespace
