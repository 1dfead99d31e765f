#include "engine/lens/lens_channels.h"

#include <gtest/gtest.h>

#include "engine/lens/adv_lens_parms.h"
#include "engine/scene/handles.h"
#include "engine/scene/key_accessor.h"
#include "engine/scenedb/scene.h"
#include "testsupport/refused_reallocs.h"

namespace {

constexpr int kFirst = 140;

// A store with one object record of 140 attributes.
class LensChannelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int c = 0; c <= kClassObject; c++) s.Sprout(c);
        s.Sprout(kClassObject, 0);
        s.SetI(0, kClassObject, 0, kFirst - 1);
        char zero = 0;
        s.SetList(kTypeChar, &zero, 1, kClassObject, 0, kObjAdvLensParmModeAttr);
    }
    double Value(int p, int frame) {
        KeyAccessor k(1, &s, kClassObject, 0, kFirst + p);
        return k.GetDbl(frame);
    }
    Scene s;
};

TEST_F(LensChannelsTest, ResetEveryParameterThenCheckAtRest) {
    // Mode 1 rewrites all 7 parameters and counts the 121 reserved slots past
    // the record's end.
    EXPECT_EQ(CheckAdvLensParms(&s, 4, kClassObject, 0, kFirst, 1), 7 + 121);
    for (int p = 0; p < 7; p++) EXPECT_EQ(Value(p, 5), NominalAdvLensParmValue(4, p)) << p;
    EXPECT_EQ(s.GetCount(kClassObject, 0), kFirst + 128);
    // At rest and in shape: nothing to do.
    EXPECT_EQ(CheckAdvLensParms(&s, 4, kClassObject, 0, kFirst, 0), 0);
    // A stray channel in a reserved slot is removed and counted.
    s.Sprout(kClassObject, 0, kFirst + 40);
    EXPECT_EQ(CheckAdvLensParms(&s, 4, kClassObject, 0, kFirst, 0), 1);
    EXPECT_EQ(s.GetSafeType(kClassObject, 0, kFirst + 40), 0);
    // A parameter whose default is not its nominal value is rebuilt.
    ResetLensParmChannel(&s, 1, kClassObject, 0, kFirst + 3, 7);
    EXPECT_EQ(CheckAdvLensParms(&s, 4, kClassObject, 0, kFirst, 0), 1);
    EXPECT_EQ(Value(3, 0), 1);
}

// A reset empties the slot and puts the new list there: one change. When the
// store could not record the list (no room for its undo record), the slot
// was left empty, the parameter read as 0 (a scale of 0) instead of its
// nominal value or its keys, and the reset still counted. Memory runs out
// behind pending records of every count; the channel is then the old one
// (the reset answering 0) or the new one.
TEST_F(LensChannelsTest, AResetTheStoreCannotRecordLeavesTheOldChannel) {
    CheckAdvLensParms(&s, 4, kClassObject, 0, kFirst, 1);
    {
        KeyAccessor k(1, &s, kClassObject, 0, kFirst + 3);
        k.SetKeyDbl(2, 0.5);
        k.SetKeyDbl(9, 0.75);
    }
    s.Accept("Keys");
    int kept = 0, reset = 0;
    for (int filler = 0; filler < 48; filler++) {
        SCOPED_TRACE(testing::Message() << filler << " records pending");
        s.Begin();
        for (int k = 0; k < filler; k++) s.SetI(0, kClassObject, 0, kFirst - 1);
        int changed = 0;
        {
            corvex::test::RefusedReallocs shortOfMemory(1, 0);
            changed = ResetLensParmChannel(&s, 1, kClassObject, 0, kFirst + 3, 0.25);
        }
        ASSERT_EQ(s.GetSafeType(kClassObject, 0, kFirst + 3), kNodeList);
        KeyAccessor k(1, &s, kClassObject, 0, kFirst + 3);
        if (changed) {
            reset++;
            EXPECT_EQ(k.NKey(), 0);
            EXPECT_EQ(Value(3, 9), 0.25);
        } else {
            kept++;
            EXPECT_EQ(k.NKey(), 2);
            EXPECT_EQ(Value(3, 9), 0.75);
        }
        s.Cancel();
    }
    EXPECT_GT(kept, 0);
    EXPECT_GT(reset, 0);
}

TEST_F(LensChannelsTest, ModeTwoOnlyTouchesSolvedParameters) {
    CheckAdvLensParms(&s, 2, kClassObject, 0, kFirst, 1);
    for (int p = 0; p < 8; p++) {
        KeyAccessor k(1, &s, kClassObject, 0, kFirst + p);
        k.SetKeyDbl(3, 0.5);
        s.SetC(p % 4, kClassObject, 0, kObjAdvLensParmModeAttr, p);
    }
    EXPECT_EQ(CheckAdvLensParms(&s, 2, kClassObject, 0, kFirst, 2), 6);
    for (int p = 0; p < 8; p++) EXPECT_EQ(Value(p, 3), p % 4 == 0 ? 0.5 : 0) << p;
}

TEST_F(LensChannelsTest, OtherRecordsUseThePreprocessorCount) {
    s.Sprout(kClassShot);
    s.Sprout(kClassShot, 0);
    EXPECT_GE(CheckAdvLensParms(&s, 9, kClassShot, 0, 160, 1), 8);
    KeyAccessor scale(1, &s, kClassShot, 0, 164);
    EXPECT_EQ(scale.GetDbl(0), 1);
    EXPECT_EQ(CheckAdvLensParms(nullptr, 9, kClassShot, 0, 160, 1), 0);
}

// The fetcher reads the animated parameters and leaves the rest of the model.
TEST_F(LensChannelsTest, FetcherReadsAnimatedParameters) {
    CheckAdvLensParms(&s, 2, kClassObject, 0, kFirst, 1);
    {
        KeyAccessor k(1, &s, kClassObject, 0, kFirst + 0);
        k.SetKeyDbl(10, 0.1);
        k.SetKeyDbl(20, 0.3);
    }
    MasterLensFetcher f(&s, 2, kClassObject, 0, kFirst);
    EXPECT_EQ(f.parmCount, 8);
    SolverLensModel m;
    m.distort = 0.5;
    m.advParm[8] = 7;
    m.advParm[23] = 1.5;
    f.Fetch(10, m);
    EXPECT_EQ(m.lensType, 2);
    EXPECT_DOUBLE_EQ(m.advParm[0], 0.1);
    EXPECT_EQ(m.advParm[6], 0);
    EXPECT_EQ(m.advParm[8], 7);
    EXPECT_EQ(m.advParm[23], 1.5);
    EXPECT_EQ(m.distort, 0.5);
    f.Fetch(20, m);
    EXPECT_DOUBLE_EQ(m.advParm[0], 0.3);
    MasterLensFetcher none(&s, 13, kClassObject, 0, kFirst);
    EXPECT_EQ(none.parmCount, 0);
}

}  // namespace
