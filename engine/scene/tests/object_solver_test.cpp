/*
 * Drives the per-object solver settings of a scene through the shared app object and reads them
 * back frame by frame. Axis locks are written as a value plus a mask, and carry forward until the
 * next key of the same bit. Soft-lock weights, distance constraint and path filter are keyed
 * channels that fall back to an earlier key or a default. Hold timing is derived from the hold bit
 * of the locks, and stereo partners from the shot settings and object links. Every test starts
 * from the fixture's scene, but steps inside a test build on each other, so their order matters.
 */
#include "engine/scene/object_solver.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "engine/scene/key_accessor.h"
#include "engine/scene/object_access.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/object_fixtures.h"

namespace {

using corvex::test::AddTestObject;
using corvex::test::AddTestShot;

// Adds one moving object to the scene of the base fixture, which supplies app, shot and cam. Tests
// use obj for object locks and cam where the camera's own settings count.
class ObjectSolverTest : public corvex::test::ObjectSceneTest {
protected:
    void SetUp() override {
        // The base must run first, because the next line needs its app and shot.
        ObjectSceneTest::SetUp();
        obj = AddTestObject(*app, shot, false, "Object01");
    }
    // Lock bit b over frames from..to is as expected everywhere.
    void ExpectLock(int bit, int from, int to, int want) {
        // ASSERT_EQ returns from this helper only: a wrong range reports its first bad frame once,
        // and the calling test goes on.
        for (int f = from; f <= to; f++) ASSERT_EQ((app->GetSolverAxisLock(obj, f) >> bit) & 1, want) << f;
    }
    Pint obj = -1;
};

TEST_F(ObjectSolverTest, LockKeysCarryForwardToTheNextKey) {
    // The last two arguments are value and mask: mask 1 keys bit 0 alone. The key at 10 locks
    // frames 10 to 99 and leaves 0 to 9 open.
    app->SetSolverAxisLock(obj, 10, 1, 1);
    ExpectLock(0, 0, 9, 0);
    ExpectLock(0, 10, 99, 1);
    EXPECT_EQ(app->GetSolverAxisLockKey(obj, 10), 1);
    EXPECT_EQ(app->GetSolverAxisLockKey(obj, 11), 0);
    EXPECT_EQ(app->GetSolverAxisLock(obj, 150), 0);  // past the list

    // Value 0 with mask 1 is a key that switches the lock off. It still counts as a key, so the
    // key mask at 50 reads 1 although the lock there reads 0.
    app->SetSolverAxisLock(obj, 50, 0, 1);
    ExpectLock(0, 10, 49, 1);
    ExpectLock(0, 50, 99, 0);
    EXPECT_EQ(app->GetSolverAxisLockKey(obj, 50), 1);

    // Removing the key at 50: the lock of frame 49 flows on.
    app->SetSolverAxisLock(obj, 50, app->GetSolverAxisLock(obj, 50), 0);
    ExpectLock(0, 10, 99, 1);
    EXPECT_EQ(app->GetSolverAxisLockKey(obj, 50), 0);

    // A key of another axis does not stop the carry of this one.
    app->SetSolverAxisLock(obj, 60, 2, 2);
    // The unlock at 30 must pass frame 60, whose key has mask 2 only, and run to 99. Bit 1 keeps
    // its own key and carry.
    app->SetSolverAxisLock(obj, 30, 0, 1);
    ExpectLock(0, 30, 99, 0);
    ExpectLock(1, 60, 99, 1);
    EXPECT_EQ(app->GetSolverAxisLockKey(obj, 60), 2);

    // A key at the int range's last frame carries to no frame after it (the
    // count of that frame used to overflow), and the store refuses it.
    app->SetSolverAxisLock(obj, INT_MAX, 1, 1);
    ExpectLock(0, 30, 99, 0);
    EXPECT_EQ(app->GetSolverAxisLockKey(obj, INT_MAX), 0);
}

TEST_F(ObjectSolverTest, TruncateKeepsTheStateBeforeTheFrame) {
    app->SetSolverAxisLock(obj, 10, 1, 1);
    app->SetSolverAxisLock(obj, 50, 0, 1);
    app->SetSolverAxisLock(obj, 70, 2, 2);
    // Bit 0 is on in frame 29 through the key at 10, so cutting at 30 drops the unlock at 50 and
    // the lock runs on to 99.
    app->TruncateSolverAxisLock(obj, 30, 1);
    ExpectLock(0, 30, 99, 1);
    EXPECT_EQ(app->GetSolverAxisLockKey(obj, 50), 0);
    EXPECT_EQ(app->GetSolverAxisLockKey(obj, 70), 2);  // other axes untouched
    ExpectLock(1, 70, 99, 1);
    // No frame precedes frame 0, so there is no state to keep: both bits of mask 3 end up unlocked
    // everywhere.
    app->TruncateSolverAxisLock(obj, 0, 3);
    ExpectLock(0, 0, 99, 0);
    ExpectLock(1, 0, 99, 0);
}

TEST_F(ObjectSolverTest, LockStatus) {
    EXPECT_EQ(app->GetSolverAxisLockStatus(obj), 0);
    app->SetSolverAxisLock(obj, 0, 2, 2);
    // Mask 1 limits this write to bit 0, although the value is 3. Bit 1 is already on from frame
    // 0.
    app->SetSolverAxisLock(obj, 10, 3, 1);
    // The low bits show the locks that are on somewhere in the shot, here 0 and 1. The part
    // shifted by 12 shows bit 0 alone, which is off in frames 0 to 9 and on afterwards, while bit
    // 1 is on throughout.
    EXPECT_EQ(app->GetSolverAxisLockStatus(obj), 0x003 | (0x001 << 12));
    // A shot ending at INT_MAX, past the locks' list (no locks there): the
    // scan stops at its last frame.
    app->SetShotStart(shot, INT_MAX - 2);
    app->SetShotEnd(shot, INT_MAX);
    // The locks at frames 0 and 10 still exist but lie outside the shot, so they do not show in
    // the status.
    EXPECT_EQ(app->GetSolverAxisLockStatus(obj), 0);
}

TEST_F(ObjectSolverTest, HoldTimingTrimsInnerTransitions) {
    struct Case {
        const char* name;
        int start, end;  // hold span [start, end)
        // First and last frame expected to read 1, both inclusive. The pair 1, 0 matches no frame
        // and so expects an empty hold. Three frames are trimmed at each inner end: span 20 to 59
        // gives 23 to 56. An end that touches the first or last frame of the range is not trimmed,
        // and span 40 to 43 would give 43 to 40, which is nothing.
        int holdFrom, holdTo;
    } cases[] = {
        {"inner span", 20, 60, 23, 56},
        {"starts at first", 0, 10, 0, 6},
        {"reaches last", 90, 100, 93, 99},
        {"shorter than two transitions", 40, 44, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one object, so the hold keys of the previous case have to go first.
        app->TruncateSolverAxisLock(obj, 0, kLockHold);
        app->SetSolverAxisLock(obj, c.start, kLockHold, kLockHold);
        // A span ending at 100 gets no closing key, since frame 99 is the last one asked for. Its
        // end is still reported as 100, one past the last held frame.
        if (c.end < 100) app->SetSolverAxisLock(obj, c.end, 0, kLockHold);
        Tab<int> changes, hold;
        app->GetHoldTiming(obj, 0, 99, changes, hold);
        ASSERT_EQ(changes.Count(), 2);
        EXPECT_EQ(changes[0], c.start);
        EXPECT_EQ(changes[1], c.end);
        ASSERT_EQ(hold.Count(), 100);
        for (int f = 0; f < 100; f++) EXPECT_EQ(hold[f], f >= c.holdFrom && f <= c.holdTo ? 1 : 0) << f;
    }
}

// Ranges whose ends come from a script or a stored scene: a last frame of
// INT_MAX needs a table and a span end one past what an int holds, and is
// taken as a table memory cannot hold; transitions of any int stay in range.
TEST_F(ObjectSolverTest, HoldTimingAtTheEndsOfTheIntRange) {
    app->SetSolverAxisLock(obj, 20, kLockHold, kLockHold);
    app->SetSolverAxisLock(obj, 60, 0, kLockHold);
    const struct {
        const char* name;
        // A negative transition trims nothing, so INT_MIN keeps the whole span 20 to 59. INT_MAX
        // trims everything, yet the span's two changes and the 100-entry table are still returned.
        int first, last, transition;
        int changes, holdCount, holdFrom, holdTo;
    } cases[] = {
        {"last at INT_MAX", 0, INT_MAX, 3, 0, 0, 1, 0},
        {"last and first at INT_MAX", INT_MAX, INT_MAX, 3, 0, 0, 1, 0},
        {"transition INT_MAX", 0, 99, INT_MAX, 2, 100, 1, 0},
        {"transition INT_MIN", 0, 99, INT_MIN, 2, 100, 20, 59},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app->SetSolverTransition(obj, c.transition);
        Tab<int> changes, hold;
        // A leftover entry shows that the output is emptied on entry: the counts expected are 0 or
        // 2, never one more.
        changes.Append(7);
        app->GetHoldTiming(obj, c.first, c.last, changes, hold);
        EXPECT_EQ(changes.Count(), c.changes);
        ASSERT_EQ(hold.Count(), c.holdCount);
        for (int f = 0; f < hold.Count(); f++)
            EXPECT_EQ(hold[f], f >= c.holdFrom && f <= c.holdTo ? 1 : 0) << f;
    }
}

TEST_F(ObjectSolverTest, SoftLockWeightsAndDistanceConstraint) {
    // Reset state: slots 0-6 at 0, slot 7 at 60, distance constraint 20.
    for (int s = 0; s < kSoftLockSlots; s++)
        EXPECT_EQ(app->GetSoftLockWeight(s, obj, 40), s == 7 ? 60 : 0) << s;
    EXPECT_EQ(app->GetObjDistanceConstraint(obj, 40), 20);

    app->SetSoftLockWeight(2, obj, 5, -1);
    EXPECT_EQ(app->GetSoftLockWeight(2, obj, 5), 0);  // negative weights read as 0
    app->SetSoftLockWeight(2, obj, 15, 3);
    // Index 2 because the channel already has a key at frame 0, followed by those at 5 and 15. A
    // frame without a key of its own gives -1, even between two keys.
    EXPECT_EQ(app->SoftLockWeightKeyIdx(2, obj, 15), 2);
    EXPECT_EQ(app->SoftLockWeightKeyIdx(2, obj, 14), -1);
    app->DeleteSoftLockWeightKey(2, obj, 0, kDeleteAllKeys);
    EXPECT_EQ(app->SoftLockWeightKeyIdx(2, obj, 0), 0);  // one key back at frame 0
    EXPECT_EQ(app->SoftLockWeightKeyIdx(2, obj, 15), -1);
    EXPECT_EQ(app->GetSoftLockWeight(-1, obj, 0), 0);
    // Valid slots end at 7. Writing outside them returns -1, while reading outside them gives 0.
    EXPECT_EQ(app->SetSoftLockWeight(8, obj, 0, 1), -1);

    app->SetObjDistanceConstraint(obj, 30, -4);
    EXPECT_EQ(app->GetObjDistanceConstraint(obj, 30), 0);
    EXPECT_EQ(app->ObjDistanceConstraintKeyIdx(obj, 30), 1);
    // Removes the key at 30 and anything later, so frame 30 takes the 20 of the key at frame 0
    // again.
    app->DeleteObjDistanceConstraintKey(obj, 30, kDeleteFromFrame);
    EXPECT_EQ(app->GetObjDistanceConstraint(obj, 30), 20);
    // Mode 0 deletes the key of this one frame. Being the last key left, it is replaced, so the
    // channel is not left empty.
    app->DeleteObjDistanceConstraintKey(obj, 0, 0);
    EXPECT_EQ(app->ObjDistanceConstraintKeyIdx(obj, 0), 0);
    EXPECT_EQ(app->GetObjDistanceConstraint(obj, 0), 20);  // the default of the channel
}

TEST_F(ObjectSolverTest, LockKeyedAtAFrame) {
    EXPECT_EQ(app->IsObjLockKeyed(obj, 7), 0);
    app->SetSoftLockWeight(6, cam, 7, 1);  // the camera's field-of-view weight
    EXPECT_EQ(app->IsObjLockKeyed(obj, 7), 1);
    EXPECT_EQ(app->IsObjLockKeyed(obj, 8), 0);
    app->SetSoftLockWeight(6, obj, 8, 1);  // the object's own slot 6 does not count
    EXPECT_EQ(app->IsObjLockKeyed(obj, 8), 0);
    // The field-of-view lock counts only when keyed on the camera, just like its weight in slot 6.
    app->SetSolverAxisLock(obj, 9, kLockFOV, kLockFOV);
    EXPECT_EQ(app->IsObjLockKeyed(obj, 9), 0);
    app->SetSolverAxisLock(cam, 9, kLockFOV, kLockFOV);
    EXPECT_EQ(app->IsObjLockKeyed(obj, 9), 1);
    app->SetSolverAxisLock(obj, 11, kLockDistance, kLockDistance);
    EXPECT_EQ(app->IsObjLockKeyed(obj, 11), 1);
    app->SetSoftLockWeight(7, obj, 12, 5);
    EXPECT_EQ(app->IsObjLockKeyed(obj, 12), 1);
    app->SetSoftLockWeight(4, obj, 13, 5);
    EXPECT_EQ(app->IsObjLockKeyed(obj, 13), 1);
    // Keys of the hold region and of the bits above it are no lock keys.
    int frame = 20;
    for (int bit : {int(kLockHold), 0x200, 0x400, 0x800}) {
        app->SetSolverAxisLock(obj, frame, bit, bit);
        // Makes sure the key was stored, so that the 0 expected next comes from the choice of bit
        // and not from a lost write.
        ASSERT_EQ(app->GetSolverAxisLockKey(obj, frame), bit);
        EXPECT_EQ(app->IsObjLockKeyed(obj, frame), 0) << bit;
        // Each bit gets a fresh frame, since a key left by an earlier bit would blur the answer.
        // The next loop continues at 24.
        frame++;
    }
    for (int bit : {int(kLockPosX), int(kLockRot2)}) {
        app->SetSolverAxisLock(obj, frame, bit, bit);
        EXPECT_EQ(app->IsObjLockKeyed(obj, frame), 1) << bit;
        frame++;
    }
}

TEST_F(ObjectSolverTest, PathFilterChannels) {
    EXPECT_EQ(app->GetObjFilterFrequency(obj, 10), 5);
    EXPECT_EQ(app->GetObjFilterStrength(obj, 10), 1);
    app->SetObjFilterFrequency(obj, 20, 9);
    app->SetObjFilterStrength(obj, 20, -2);
    app->SetObjFilterMode(obj, 2);
    EXPECT_EQ(app->GetObjFilterFrequency(obj, 20), 9);
    EXPECT_EQ(app->GetObjFilterStrength(obj, 20), 0);
    EXPECT_EQ(app->ObjFilterFrequencyKeyIdx(obj, 20), 1);
    EXPECT_EQ(app->ObjFilterStrengthKeyIdx(obj, 20), 1);
    app->DeleteObjFilterStrengthKey(obj, 0, kDeleteAllKeys);
    EXPECT_EQ(app->ObjFilterStrengthKeyIdx(obj, 0), 0);
    // The key put back after deleting all of them holds 0, unlike the 1 of a new object or of
    // ResetFiltering.
    EXPECT_EQ(app->GetObjFilterStrength(obj, 0), 0);
    app->DeleteObjFilterFrequencyKey(obj, 20, 0);
    EXPECT_EQ(app->GetObjFilterFrequency(obj, 20), 5);
    app->ResetFiltering(obj);
    EXPECT_EQ(app->GetObjFilterMode(obj), 0);
    EXPECT_EQ(app->GetObjFilterStrength(obj, 20), 1);
    KeyAccessor k(1, app, kClassObject, obj, kObjFilterFrequency);
    EXPECT_EQ(k.NKey(), 1);
    EXPECT_EQ(k.DefaultKey().frame, -1);
    EXPECT_EQ(k.DefaultKey().type, kKeyCorner);
}

TEST_F(ObjectSolverTest, StereoPairs) {
    EXPECT_EQ(app->OtherStereo(cam), -1);
    int right = AddTestShot(*app, 100);
    Pint cam2 = AddTestObject(*app, right, true, "Camera02");
    Pint obj2 = AddTestObject(*app, right, false, "Object02");
    app->SetShotStereo(shot, 1);
    app->SetShotStereo(right, 2);
    ASSERT_EQ(app->InStereoShot(shot), 1);

    EXPECT_EQ(app->OtherStereo(cam), cam2);
    EXPECT_EQ(app->OtherStereo(cam2), cam);
    EXPECT_EQ(app->StereoLeft(cam2), cam);
    EXPECT_EQ(app->StereoRight(cam), cam2);
    // Dominance 0 and 2 choose the left camera, 1 and 3 the right one. Each check asks through the
    // other camera of the pair, so returning the argument unchanged would fail.
    app->SetShotStereoDominance(shot, 0);
    EXPECT_EQ(app->DominantStereo(cam2), cam);
    app->SetShotStereoDominance(shot, 2);
    EXPECT_EQ(app->DominantStereo(cam2), cam);
    app->SetShotStereoDominance(shot, 1);
    EXPECT_EQ(app->DominantStereo(cam), cam2);
    app->SetShotStereoDominance(shot, 3);
    EXPECT_EQ(app->DominantStereo(cam), cam2);

    // A moving object pairs only through its link.
    EXPECT_EQ(app->OtherStereo(obj), -1);
    EXPECT_EQ(app->InStereoPair(obj), 0);
    EXPECT_EQ(app->StereoLeft(obj), -1);
    EXPECT_EQ(app->DominantStereo(obj), -1);
    // The link is set in both directions, and the checks below look the pair up from either side.
    app->SetObjOther(obj, obj2);
    app->SetObjOther(obj2, obj);
    EXPECT_EQ(app->InStereoPair(obj), 1);
    EXPECT_EQ(app->StereoRight(obj), obj2);
    EXPECT_EQ(app->StereoLeft(obj2), obj);
}

TEST_F(ObjectSolverTest, EditsUndoExactlyAndSurviveReload) {
    const std::string before = Dump();
    // Begin and Accept bundle the four edits into one undo step, so a single undo must bring back
    // the earlier dump.
    app->Begin();
    app->SetSolverAxisLock(obj, 10, 5, 5);
    app->SetSoftLockWeight(3, obj, 12, 0.75);
    app->SetObjDistanceConstraint(obj, 14, 33);
    app->SetObjFilterFrequency(obj, 16, 2.5);
    app->Accept("Solver Locks");
    RString text;
    app->UndoType(text, 0);
    EXPECT_STREQ(text, "Solver Locks");
    app->UndoScene(0);
    EXPECT_TRUE(Dump() == before);
    app->RedoScene();
    SaveAndReload();
    // Value 5 is bits 0 and 2, carried from the key at 10 to frame 40, which has no key itself.
    EXPECT_EQ(app->GetSolverAxisLock(obj, 40), 5);
    EXPECT_EQ(app->GetSolverAxisLockKey(obj, 10), 5);
    EXPECT_EQ(app->GetSoftLockWeight(3, obj, 12), 0.75);
    EXPECT_EQ(app->GetObjDistanceConstraint(obj, 14), 33);
    EXPECT_EQ(app->GetObjFilterFrequency(obj, 16), 2.5);
}

}  // namespace
