#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <vector>

#include "engine/hierarchy/arb_attrs.h"
#include "engine/scene/bin_accessor.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/tracker_fixtures.h"

namespace {

class ArbKeysTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        app->SetShotFrameCount(app->GetObjShot(cam), 60);
        app->SetShotEnd(app->GetObjShot(cam), 59);
    }
    Pint Obj() { return app->NewObj(1); }
    int Length() { return app->GetShotLength(app->GetObjShot(Obj0())); }
    Pint Obj0() { return cam; }
    // The stored keys of a track as (frame, on) pairs.
    std::vector<std::pair<int, int>> Keys(Pint o, int attr) {
        BinAccessor b(app, kClassObject, o, attr);
        std::vector<std::pair<int, int>> out;
        for (int i = 0; i < b.NKey(); i++) out.push_back({b.GetKeyTime(i), b.GetKeyPolarity(i)});
        return out;
    }
    void Solve(Pint o, int frame) { app->SetObjSolveTrans(o, frame, Transform(1.0), 2, 63); }
};

TEST_F(ArbKeysTest, NewObjectIsLockedOnPositionsAndAnglesAndFreeOnDistance) {
    const Pint o = Obj();
    for (int f : {0, 7, 100}) {
        for (int c = 0; c < 6; c++) EXPECT_EQ(app->GetObjArbLocked(o, c, f), 1) << c;
        EXPECT_EQ(app->GetObjArbLocked(o, 6, f), 0);
        EXPECT_EQ(app->GetObjArbAffectParent(o, f), 0);
    }
}

TEST_F(ArbKeysTest, UnlockReadsTheSameInBothDirections) {
    const Pint o = Obj();
    ASSERT_EQ(app->SetObjArbLocked(o, 2, 10, 0), 1);
    const int want[3] = {1, 0, 0};
    for (int i = 0; i < 3; i++) EXPECT_EQ(app->GetObjArbLocked(o, 2, 9 + i), want[i]) << 9 + i;
    app->SetSceneArbDir(1);
    for (int i = 0; i < 3; i++) EXPECT_EQ(app->GetObjArbLocked(o, 2, 9 + i), want[i]) << 9 + i;
    // Nothing solved: the run that was open-ended ends at the shot length.
    const std::vector<std::pair<int, int>> keys = {{9, 0}, {Length(), 1}};
    EXPECT_EQ(Keys(o, kArbLockTrack + 2), keys);
    app->SetSceneArbDir(0);
    for (int i = 0; i < 3; i++) EXPECT_EQ(app->GetObjArbLocked(o, 2, 9 + i), want[i]) << 9 + i;
}

TEST_F(ArbKeysTest, SettingTheSameStateTwiceKeepsOneKey) {
    const Pint o = Obj();
    app->SetObjArbAffectParent(o, 4, 1);
    app->SetObjArbAffectParent(o, 4, 1);
    EXPECT_EQ(Keys(o, kArbAffectsParent).size(), 1u);
    EXPECT_EQ(app->ObjArbAffectParentKeyIdx(o, 4), 0);
    // Setting back the state that precedes the key removes it.
    app->SetObjArbAffectParent(o, 4, 0);
    EXPECT_TRUE(Keys(o, kArbAffectsParent).empty());
}

TEST_F(ArbKeysTest, ToBackwardDropsAKeyAtFrameZero) {
    const Pint o = Obj();
    app->SetObjArbLocked(o, 6, 0, 1);
    app->SetObjArbLocked(o, 6, 5, 0);
    app->SetSceneArbDir(1);
    for (int f = 0; f < 8; f++) EXPECT_EQ(app->GetObjArbLocked(o, 6, f), f < 5 ? 1 : 0) << f;
    const std::vector<std::pair<int, int>> keys = {{4, 1}};
    EXPECT_EQ(Keys(o, kArbLockTrack + 6), keys);
}

// Random tracks keep every frame's state inside the solved range through
// forward -> backward -> forward.
TEST_F(ArbKeysTest, DirectionRoundTripKeepsStatesInsideTheSolvedRange) {
    std::mt19937 rng(76);
    const int length = Length();
    ASSERT_GT(length, 20);
    for (int trial = 0; trial < 300; trial++) {
        app->SetSceneArbDir(0);
        const Pint o = Obj();
        const int first = int(rng() % 10), last = length - 1 - int(rng() % 10);
        Solve(o, first);
        Solve(o, last);
        for (int k = 0, n = int(rng() % 8); k < n; k++) {
            int f = int(rng() % unsigned(length));
            int c = int(rng() % 7);
            app->SetObjArbLocked(o, c, f, int(rng() % 2));
            // The draws in order: a call's arguments are evaluated in no fixed order.
            const int at = int(rng() % unsigned(length));
            app->SetObjArbAffectParent(o, at, int(rng() % 2));
        }
        std::vector<int> before;
        for (int f = first; f <= last; f++) {
            for (int c = 0; c < 7; c++) before.push_back(app->GetObjArbLocked(o, c, f));
            before.push_back(app->GetObjArbAffectParent(o, f));
        }
        for (int dir : {1, 0}) {
            app->SetSceneArbDir(dir);
            std::vector<int> now;
            for (int f = first; f <= last; f++) {
                for (int c = 0; c < 7; c++) now.push_back(app->GetObjArbLocked(o, c, f));
                now.push_back(app->GetObjArbAffectParent(o, f));
            }
            ASSERT_EQ(now, before) << "trial " << trial << " direction " << dir;
        }
    }
}

// Frames past the stored path read its last key: a shot claiming two
// billion frames (a damaged file) turns its tracks round at once, the run
// after the last solved frame ending at the shot's end as before.
TEST_F(ArbKeysTest, DirectionChangeOnAHugeShotStopsAtTheStoredPath) {
    const Pint o = Obj();
    Solve(o, 3);
    Solve(o, 9);
    app->SetObjArbLocked(o, 2, 6, 0);
    app->SetShotFrameCount(app->GetObjShot(cam), 2000000000);
    app->SetShotEnd(app->GetObjShot(cam), 1999999999);
    const auto start = std::chrono::steady_clock::now();
    app->SetSceneArbDir(1);  // walking every frame took minutes
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
    for (int f = 3; f <= 9; f++) EXPECT_EQ(app->GetObjArbLocked(o, 2, f), f < 6 ? 1 : 0) << f;
    const std::vector<std::pair<int, int>> keys = {{5, 0}, {1999999999, 1}};
    EXPECT_EQ(Keys(o, kArbLockTrack + 2), keys);
    app->SetSceneArbDir(0);
    for (int f = 3; f <= 9; f++) EXPECT_EQ(app->GetObjArbLocked(o, 2, f), f < 6 ? 1 : 0) << f;
}

TEST_F(ArbKeysTest, LockValuesAndTheirDeletion) {
    const Pint o = Obj();
    for (int f : {2, 6, 9}) app->SetObjArbLock(o, 0, f, f * 1.5);
    EXPECT_DOUBLE_EQ(app->GetObjArbLock(o, 0, 6), 9.0);
    EXPECT_EQ(app->ObjArbLockKeyIdx(0, o, 6), 1);
    app->SetObjArbLock(o, 6, 3, 42);
    EXPECT_DOUBLE_EQ(app->GetObjArbLock(o, 6, 3), 42);
    // Flag 4 in backward still deletes at and after the frame in frame numbers.
    app->SetSceneArbDir(1);
    app->DeleteObjArbLockKey(0, o, 6, 4);
    EXPECT_EQ(app->ObjArbLockKeyIdx(0, o, 2), 0);
    EXPECT_EQ(app->ObjArbLockKeyIdx(0, o, 6), -1);
    EXPECT_EQ(app->ObjArbLockKeyIdx(0, o, 9), -1);
    // The lock-flag deletion follows the tracking direction.
    app->SetObjArbLocked(o, 1, 12, 0);
    app->SetObjArbLocked(o, 1, 8, 1);
    app->SetObjArbLocked(o, 1, 3, 0);
    ASSERT_EQ(Keys(o, kArbLockTrack + 1).size(), 3u);
    app->DeleteObjArbLockedKey(1, o, 8, 4);
    const auto left = Keys(o, kArbLockTrack + 1);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].first, 12);
}

TEST_F(ArbKeysTest, KeyFramesStaySortedAndDeletionSaysWhetherItDeleted) {
    const Pint o = Obj();
    for (int f : {8, 2, 5, 2}) app->SetObjArbKeyFrame(o, f, 1);
    ASSERT_EQ(app->NObjArbKeyFrames(o), 3);
    EXPECT_EQ(app->GetObjArbKeyFrame(o, 0), 2);
    EXPECT_EQ(app->GetObjArbKeyFrame(o, 2), 8);
    int at = -1;
    EXPECT_EQ(app->ObjArbKeyFrameIdx(o, 6, &at), -1);
    EXPECT_EQ(at, 2);
    EXPECT_EQ(app->DeleteObjArbKeyFrame(o, 3, 0), 0);
    EXPECT_EQ(app->DeleteObjArbKeyFrame(o, 3, 4), 1);
    EXPECT_EQ(app->NObjArbKeyFrames(o), 1);
    EXPECT_EQ(app->DeleteObjArbKeyFrame(o, 3, 4), 0);
    app->SetObjArbDone(o, 1);
    EXPECT_EQ(app->DeleteObjArbKeyFrame(o, 2, 0), 0);
    EXPECT_EQ(app->IsObjArbKeyFrame(o, 2), 1);
    app->SetObjArbDone(o, 0);
    app->SetObjArbKeyFrame(o, 2, 0);
    EXPECT_EQ(app->NObjArbKeyFrames(o), 0);
}

TEST_F(ArbKeysTest, KeySummaries) {
    const Pint o = Obj();
    app->SetObjArbKeyFrame(o, 5, 1);
    Tab<int> frames;
    app->GetArbTotalKeyList(o, 5, 5, frames);
    ASSERT_EQ(frames.Count(), 1);
    EXPECT_EQ(frames[0], 5);
    app->SetObjArbAffectParent(o, 9, 1);
    app->SetObjArbLock(o, 3, 12, 1.0);
    app->SetObjArbLocked(o, 4, 2, 0);
    app->SetObjArbLock(o, 1, 5, 1.0);
    app->GetArbTotalKeyList(o, 0, 100, frames);
    const std::vector<int> want = {2, 5, 9, 12};
    EXPECT_EQ(std::vector<int>(frames.begin(), frames.end()), want);
    // Affects-parent keys do not count for stepping.
    EXPECT_EQ(app->GetArbTotalFollowKey(o, 5), 12);
    EXPECT_EQ(app->GetArbTotalPriorKey(o, 12), 5);
    EXPECT_EQ(app->GetArbTotalPriorKey(o, 2), -1);
    EXPECT_EQ(app->GetArbTotalFollowKey(o, 12), -1);
    // A reversed range leaves the list as it was.
    app->GetArbTotalKeyList(o, 9, 3, frames);
    EXPECT_EQ(frames.Count(), 4);
}

TEST_F(ArbKeysTest, ChannelDataKindsThatCannotBeSetChangeNothing) {
    const Pint o = Obj();
    const int f = 4;
    app->SetObjSolveTrans(o, f, Transform(1.0), 2, 63);
    double before[7], after[7];
    ASSERT_EQ(app->GetArbChannelData(1, o, f, before), 1);
    EXPECT_EQ(app->SetArbChannelData(1, 6, o, f, 0, 5.0), 0);
    EXPECT_EQ(app->SetArbChannelData(2, 0, o, f, 0, 5.0), 0);
    EXPECT_EQ(app->SetArbChannelData(4, 6, o, f, 0, 5.0), 0);
    EXPECT_EQ(app->SetArbChannelData(9, 0, o, f, 0, 5.0), 0);
    ASSERT_EQ(app->GetArbChannelData(1, o, f, after), 1);
    for (int c = 0; c < 7; c++) EXPECT_EQ(after[c], before[c]) << c;
    // Kind 3 of the distance channel is its lock value.
    EXPECT_EQ(app->SetArbChannelData(3, 6, o, f, 0, 55.0), 1);
    EXPECT_EQ(app->GetObjArbLock(o, 6, f), 55.0);
    // Limits read and write through kinds 6 and 7.
    EXPECT_EQ(app->SetArbChannelData(7, 3, o, f, 0, 1.0), 1);
    double lim[7];
    app->GetArbChannelData(7, o, f, lim);
    EXPECT_EQ(lim[3], 1.0);
    EXPECT_EQ(lim[6], 0.0);
    // An actual value written moves the object: reading it back gives it.
    ASSERT_EQ(app->SetArbChannelData(1, 0, o, f, 0, 2.5), 1);
    app->GetArbChannelData(1, o, f, after);
    EXPECT_NEAR(after[0], 2.5, 1e-9);
    // Effective: a locked channel shows its lock value, a free one the actual.
    app->SetObjArbLock(o, 0, f, -7.0);
    double eff[7];
    app->GetArbChannelData(0, o, f, eff);
    EXPECT_EQ(eff[0], -7.0);
    app->SetObjArbLocked(o, 0, f, 0);
    app->GetArbChannelData(0, o, f, eff);
    EXPECT_NEAR(eff[0], 2.5, 1e-9);
}

TEST_F(ArbKeysTest, KeyedAndLockedOnThenOffKeepsOnlyLockedChannelKeys) {
    const Pint o = Obj(), kid = Obj();
    app->SetObjArbParent(kid, o);
    const int f = 6;
    app->SetObjArbLocked(o, 1, 0, 0);  // channel 1 free from frame 0
    app->SetObjArbLock(o, 2, f, 4.0);  // channel 2 locked, keyed
    ASSERT_EQ(app->SetObjArbKeyedAndLocked(o, f, 1, 1), 1);
    EXPECT_EQ(app->IsObjArbKeyFrame(o, f), 1);
    EXPECT_EQ(app->IsObjArbKeyFrame(kid, f), 1);
    EXPECT_GE(app->ObjArbLockKeyIdx(1, o, f), 0);
    ASSERT_EQ(app->SetObjArbKeyedAndLocked(o, f, 0, 0), 1);
    EXPECT_EQ(app->IsObjArbKeyFrame(o, f), 0);
    EXPECT_EQ(app->ObjArbLockKeyIdx(1, o, f), -1);
    EXPECT_GE(app->ObjArbLockKeyIdx(2, o, f), 0);
    EXPECT_EQ(app->IsObjArbKeyFrame(kid, f), 1);
    // Refused when done, and then no descendant is visited.
    app->SetObjArbDone(o, 1);
    EXPECT_EQ(app->SetObjArbKeyedAndLocked(o, f, 0, 1), 0);
    EXPECT_EQ(app->IsObjArbKeyFrame(kid, f), 1);
}

}  // namespace
