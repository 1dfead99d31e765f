/*
 * Checks key accessors, which read and edit an animation channel stored as a list of keys in a
 * scene. An accessor is bound to a path and a component count, and evaluates the channel from
 * tables it builds from the stored keys. Edits made through an accessor write to the store and
 * refresh its own tables; changes made by another accessor or by undo need QuickLoad before values
 * are read. The tests compare curve values with independent splines, then cover lookups, edits,
 * undo and paths that lead to no key list.
 */
#include "engine/scene/key_accessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "engine/platform/spline.h"
#include "engine/scenedb/node.h"
#include "engine/scenedb/scene.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::RunPython;

// Key lists at (3, 0, 5) and, one level deeper, at (3, 0, 6, 2).
constexpr int kC = 3, kI = 0, kA = 5, kDeepA = 6, kSub = 2;

// Gives each test a fresh scene with two empty key lists at different depths, both sharing one
// default key.
class KeyAccessorTest : public ::testing::Test {
protected:
    // Parents are sprouted before the lists below them. The entry at kDeepA is itself a table,
    // which lets a test bind the shallower accessor to something that is not a list.
    void SetUp() override {
        ASSERT_TRUE(scene.Sprout(kC));
        ASSERT_TRUE(scene.Sprout(kC, kI));
        ASSERT_TRUE(scene.SetList(kTypeGenKey, &dflt, sizeof dflt, kC, kI, kA));
        ASSERT_TRUE(scene.Sprout(kC, kI, kDeepA));
        ASSERT_TRUE(scene.SetList(kTypeGenKey, &dflt, sizeof dflt, kC, kI, kDeepA, kSub));
    }

    // Keys written straight into the store, as a loaded file would hold them.
    void Put(const std::vector<GenKey>& keys, int sub = -1) {
        // Elements are overwritten from index 0 and none past the end of the given keys are
        // removed, so a shorter second call would leave old keys behind.
        for (size_t e = 0; e < keys.size(); ++e) {
            if (sub < 0)
                ASSERT_TRUE(
                    scene.Set(kTypeGenKey, &keys[e], sizeof(GenKey), kC, kI, kA, static_cast<int>(e)));
            else
                ASSERT_TRUE(scene.Set(kTypeGenKey, &keys[e], sizeof(GenKey), kC, kI, kDeepA, sub,
                                      static_cast<int>(e)));
        }
    }

    static std::vector<int> Frames(const KeyAccessor& k) {
        std::vector<int> f;
        for (int i = 0; i < k.NKey(); ++i) f.push_back(k.GetKeyTime(i));
        return f;
    }

    Scene scene;
    // Frame 99 and type 3 differ from the keys most tests store, so a result carrying them shows
    // that the default key was read or copied.
    GenKey dflt{{7.5, -1.0, 2.0}, 99, 3};
};

GenKey K(int frame, double v, int type = 0, double v1 = 0, double v2 = 0) {
    return GenKey{{v, v1, v2}, frame, type};
}

// The expected values come from scipy's natural cubic splines: one through all four keys, and one
// through the first three for the state after the split.
TEST_F(KeyAccessorTest, SplineThroughKeysAgreesWithScipy) {
    Put({K(0, 1.0, kKeyCorner), K(10, 4.0), K(20, -2.0), K(30, 3.0, kKeyCorner)});
    KeyAccessor k(1, &scene, kC, kI, kA);
    ASSERT_EQ(k.NKey(), 4);

    // Prints 31 values of the whole curve, then 21 of the first part, in the order they are read
    // back below. repr keeps full double precision, which the 1e-12 tolerance relies on.
    std::string script = R"(
import numpy as np
from scipy.interpolate import CubicSpline
a = CubicSpline([0, 10, 20, 30], [1.0, 4.0, -2.0, 3.0], bc_type='natural')
b = CubicSpline([0, 10, 20], [1.0, 4.0, -2.0], bc_type='natural')
f = np.arange(0, 31)
print(' '.join(repr(float(v)) for v in list(a(f)) + list(b(f[:21]))))
)";
    std::istringstream out(RunPython(script));
    std::vector<double> whole(31), first(21);
    for (double& v : whole) out >> v;
    for (double& v : first) out >> v;
    // Fails if the script printed fewer than the 52 numbers expected, before any of them is
    // compared.
    ASSERT_TRUE(out);
    for (int f = 0; f <= 30; ++f) EXPECT_NEAR(k.GetDbl(f), whole[f], 1e-12) << f;
    int first0, n;
    // Hunt reports the index of the first key of the segment around a frame and how many keys that
    // segment has. Corners at the two ends split nothing, so all four keys form one segment.
    k.Hunt(15, first0, n);
    EXPECT_EQ(first0, 0);
    EXPECT_EQ(n, 4);

    // A corner at 20 splits the curve: 0-20 its own spline, 20-30 a straight line.
    ASSERT_EQ(k.SetKeyType(2, kKeyCorner), 1);
    EXPECT_EQ(k.GetKeyType(2), kKeyCorner);
    for (int f = 0; f <= 20; ++f) EXPECT_NEAR(k.GetDbl(f), first[f], 1e-12) << f;
    // A natural spline through two keys is a line: from -2 at 20 to 3 at 30 it climbs 0.5 a frame,
    // giving 0 at frame 24.
    for (int f = 20; f <= 30; ++f) EXPECT_NEAR(k.GetDbl(f), -2.0 + (f - 20) * 0.5, 1e-12) << f;
    k.Hunt(15, first0, n);
    EXPECT_EQ(first0, 0);
    EXPECT_EQ(n, 3);
    // The corner key belongs to both segments, but its own frame is looked up in the one that
    // starts there.
    k.Hunt(20, first0, n);
    EXPECT_EQ(first0, 2);
    EXPECT_EQ(n, 2);
    k.Hunt(25, first0, n);
    EXPECT_EQ(first0, 2);
    EXPECT_EQ(n, 2);
}

TEST_F(KeyAccessorTest, ValuesHoldOutsideTheKeys) {
    Put({K(5, 2.0, 0, 20.0, 200.0), K(10, 3.0, 0, 30.0, 300.0), K(40, -1.0, 0, -10.0, -100.0)});
    KeyAccessor k(3, &scene, kC, kI, kA);
    EXPECT_EQ(k.GetVec(-5), Vector(2, 20, 200));
    EXPECT_EQ(k.GetVec(100), Vector(-1, -10, -100));
    int first, n;
    // Before the first key and from the last key on, the segment is that single key, which is why
    // the value holds.
    k.Hunt(-5, first, n);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(n, 1);
    k.Hunt(40, first, n);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(n, 1);
    // Every component follows its own spline over the same frames.
    double x[3] = {5, 10, 40}, y[3] = {20, 30, -10}, y2[3];
    // Builds the second component's curve on its own from the same frames, to compare with what
    // GetVec interpolates.
    spline(x, y, 3, y2);
    EXPECT_NEAR(k.GetVec(17).y, splint(x, y, y2, 3, 17), 1e-12);
}

TEST_F(KeyAccessorTest, EmptyChannelReadsTheDefaultEverywhere) {
    KeyAccessor k(2, &scene, kC, kI, kA);
    EXPECT_EQ(k.NKey(), 0);
    for (int f : {-3, 0, 50}) EXPECT_EQ(k.GetPt(f), PoinT(7.5, -1.0));
    // With no keys, any index is out of range and yields the default key's time and type.
    EXPECT_EQ(k.GetKeyTime(0), 99);
    EXPECT_EQ(k.GetKeyType(5), 3);
    int before = 0, after = 0;
    EXPECT_EQ(k.GetKeyRange(4, before, after), 0);
    EXPECT_EQ(before, -1);
    EXPECT_EQ(after, -1);
    PoinT p;
    EXPECT_EQ(k.IsConstantPt(&p), 1);
    EXPECT_EQ(p, PoinT(7.5, -1.0));
}

TEST_F(KeyAccessorTest, KeyLookups) {
    Put({K(10, 1.0, 5), K(20, 2.0)});
    KeyAccessor k(1, &scene, kC, kI, kA);
    // The index is written only on a miss, where it tells the place a new key would take; on a hit
    // the -7 stays. Frame 15 lies between keys 0 and 1, so it gives 1.
    int at = -7;
    EXPECT_EQ(k.KeyIdx(20, &at), 1);
    EXPECT_EQ(at, -7);
    EXPECT_EQ(k.KeyIdx(5, &at), -1);
    EXPECT_EQ(at, 0);
    EXPECT_EQ(k.KeyIdx(15, &at), -1);
    EXPECT_EQ(at, 1);
    EXPECT_EQ(k.KeyIdx(25, &at), -1);
    EXPECT_EQ(at, 2);
    EXPECT_EQ(k.KeyIdx(25), -1);

    struct Range {
        int frame, result, before, after;
    };
    // The result is 1 when a key lies at or after the frame, and -1 marks a side without one. At
    // 25 only key 20 precedes, so the result is 0; a frame on a key reports that key on both
    // sides.
    for (const Range& r : {Range{15, 1, 10, 20}, Range{25, 0, 20, -1}, Range{5, 1, -1, 10},
                           Range{10, 1, 10, 10}, Range{20, 1, 20, 20}}) {
        int before = -9, after = -9;
        EXPECT_EQ(k.GetKeyRange(r.frame, before, after), r.result) << r.frame;
        EXPECT_EQ(before, r.before) << r.frame;
        EXPECT_EQ(after, r.after) << r.frame;
    }
    EXPECT_EQ(k.GetKeyTime(1), 20);
    EXPECT_EQ(k.GetKeyType(0), 5);
    EXPECT_EQ(k.GetKeyTime(2), 99);  // past the end: the default key
    EXPECT_EQ(k.GetKeyTime(-1), 99);
    EXPECT_EQ(k.SetKeyType(2, 1), 0);
    EXPECT_EQ(k.NKey(), 2);
}

TEST_F(KeyAccessorTest, SettingKeys) {
    Put({K(10, 1.0, kKeyCorner), K(20, 2.0)});
    KeyAccessor k(1, &scene, kC, kI, kA);
    // A new key copies the type of the key before it.
    EXPECT_EQ(k.SetKeyDbl(15, 5.0), 1);
    EXPECT_EQ(Frames(k), (std::vector<int>{10, 15, 20}));
    EXPECT_EQ(k.GetKeyType(1), kKeyCorner);
    EXPECT_EQ(k.GetDbl(15), 5.0);
    // Inserted first: a copy of the default key (its type 3).
    EXPECT_EQ(k.SetKeyDbl(2, -4.0), 0);
    EXPECT_EQ(k.GetKeyType(0), 3);
    // The default key holds -1.0 here, so a one-component set clears the components it does not
    // use.
    EXPECT_EQ(k.Key(0)->v[1], 0.0);
    // SetKeyDbl returns the key's index after the insertion, 4 being the end of the five keys now
    // stored.
    EXPECT_EQ(k.SetKeyDbl(30, 6.0), 4);
    EXPECT_EQ(k.GetKeyType(4), 0);
    EXPECT_EQ(Frames(k), (std::vector<int>{2, 10, 15, 20, 30}));
    // Overwriting keeps the type.
    EXPECT_EQ(k.SetKeyDbl(10, 8.0), 1);
    EXPECT_EQ(k.GetKeyType(1), kKeyCorner);
    EXPECT_EQ(k.NKey(), 5);
    EXPECT_EQ(k.GetDbl(10), 8.0);

    // The first key of an empty list.
    KeyAccessor deep(3, &scene, kC, kI, kDeepA);  // a table, not a list: no keys
    EXPECT_EQ(deep.NKey(), 0);
    // This accessor takes one more path index and so reaches the list inside the table.
    KeyAccessor5 k5(3, &scene, kC, kI, kDeepA, kSub);
    EXPECT_EQ(k5.SetKeyVec(4, Vector(1, 2, 3)), 0);
    EXPECT_EQ(k5.NKey(), 1);
    EXPECT_EQ(k5.GetKeyType(0), 3);
    // A point on a three-component key clears the third component.
    EXPECT_EQ(k5.SetKeyPt(4, PoinT(5, 6)), 0);
    EXPECT_EQ(k5.GetVec(4), Vector(5, 6, 0));
    EXPECT_EQ(k5.Key(0)->v[2], 0.0);
}

TEST_F(KeyAccessorTest, DeletingKeys) {
    // Without flags only a key exactly at the frame goes; kDeleteFromFrame takes that frame and
    // all later ones, and kDeleteAllKeys ignores the frame. If keepOne is set and no key would
    // remain, the default key is put at frame 0 and the result is 1, as in the case with frame 5.
    struct Case {
        int frame, flags, keepOne;
        std::vector<int> left;
        int result;
    };
    const Case cases[] = {
        {20, 0, 0, {10, 30, 40}, 0},
        {25, 0, 0, {10, 20, 30, 40}, 0},  // no key there
        {25, kDeleteFromFrame, 0, {10, 20}, 0},
        {30, kDeleteFromFrame, 0, {10, 20}, 0},
        {50, kDeleteFromFrame, 1, {10, 20, 30, 40}, 0},  // nothing at or after
        {5, kDeleteFromFrame, 0, {}, 0},
        {5, kDeleteFromFrame, 1, {0}, 1},
        {0, kDeleteAllKeys | kDeleteFromFrame, 0, {}, 0},
        {0, kDeleteAllKeys, 1, {0}, 1},
    };
    for (const Case& c : cases) {
        // The list is set up again for each case, since the case before may have left other keys
        // in it.
        ASSERT_TRUE(scene.SetList(kTypeGenKey, &dflt, sizeof dflt, kC, kI, kA));
        Put({K(10, 1), K(20, 2), K(30, 3), K(40, 4)});
        KeyAccessor k(1, &scene, kC, kI, kA);
        EXPECT_EQ(k.DeleteKeys(c.frame, c.flags, c.keepOne), c.result) << c.frame << "/" << c.flags;
        EXPECT_EQ(Frames(k), c.left) << c.frame << "/" << c.flags;
    }

    // The only key, kept: the default's value comes back at frame 0.
    ASSERT_TRUE(scene.SetList(kTypeGenKey, &dflt, sizeof dflt, kC, kI, kA));
    Put({K(12, 1.0)});
    KeyAccessor k(1, &scene, kC, kI, kA);
    EXPECT_EQ(k.DeleteKeys(12, 0, 1), 1);
    ASSERT_EQ(k.NKey(), 1);
    EXPECT_EQ(k.GetKeyTime(0), 0);
    EXPECT_EQ(k.GetKeyType(0), 3);
    EXPECT_EQ(k.GetDbl(0), 7.5);
    // An already empty channel gets its key too.
    EXPECT_EQ(k.DeleteKeys(0, 0, 0), 0);
    EXPECT_EQ(k.NKey(), 0);
    EXPECT_EQ(k.DeleteKeys(3, 0, 1), 1);
    EXPECT_EQ(k.NKey(), 1);
}

// Both ends are inclusive: 10 to 20 removes the keys at 10 and 20. A range that holds no key, or
// whose end comes before its start, removes nothing.
TEST_F(KeyAccessorTest, DeleteRange) {
    Put({K(10, 1), K(15, 2), K(20, 3)});
    KeyAccessor k(1, &scene, kC, kI, kA);
    k.DeleteRange(12, 18);
    EXPECT_EQ(Frames(k), (std::vector<int>{10, 20}));
    k.DeleteRange(11, 19);
    k.DeleteRange(20, 10);
    EXPECT_EQ(Frames(k), (std::vector<int>{10, 20}));
    k.DeleteRange(10, 20);
    EXPECT_EQ(k.NKey(), 0);
}

TEST_F(KeyAccessorTest, Constancy) {
    KeyAccessor k(2, &scene, kC, kI, kA);
    // The accessor was built on the empty list, yet its answers below follow the keys now stored.
    Put({K(1, 2.0, 0, 3.0, 9.0), K(5, 2.0, 1, 3.0, -9.0)});
    EXPECT_EQ(k.IsConstant(), 1);  // the third component is not the channel's
    double d = -1;
    // Two keys are too many here even though their values agree, and the output is left untouched
    // on a 0 result.
    EXPECT_EQ(k.IsConstantDbl(&d), 0);
    EXPECT_EQ(d, -1);
    Put({K(1, 2.0, 0, 3.0), K(5, 2.0, 0, 3.5)});
    EXPECT_EQ(k.IsConstant(), 0);
    KeyAccessor one(1, &scene, kC, kI, kA);
    // Seen through one component the channel is constant, as both keys hold 2.0 there; the 3.0 and
    // 3.5 differ only in the second.
    EXPECT_EQ(one.IsConstant(), 1);
    one.DeleteKeys(5, 0, 0);
    Vector v;
    EXPECT_EQ(one.IsConstantVec(&v), 1);
    // All three stored components come back from the single key left, although this accessor has
    // only one.
    EXPECT_EQ(v, Vector(2.0, 3.0, 0.0));
    EXPECT_EQ(one.IsConstantDbl(nullptr), 1);
}

// An accessor is not told of edits made through another. At frame 5 the spline through 0, 10, 0
// gives 6.875, and a keeps returning that until QuickLoad, after which the middle value of 20
// doubles it to 13.75.
TEST_F(KeyAccessorTest, SnapshotNeedsQuickLoad) {
    Put({K(0, 0.0), K(10, 10.0), K(20, 0.0)});
    KeyAccessor a(1, &scene, kC, kI, kA);
    KeyAccessor b(1, &scene, kC, kI, kA);
    double before = a.GetDbl(5);
    b.SetKeyDbl(10, 20.0);
    EXPECT_EQ(a.GetDbl(5), before);  // tables built before the change
    a.QuickLoad();
    EXPECT_GT(a.GetDbl(5), before);
    EXPECT_EQ(a.GetDbl(10), 20.0);
}

TEST_F(KeyAccessorTest, EditsAreUndoable) {
    Put({K(0, 1.0), K(10, 2.0)});
    // Closes the stored keys into a step of their own, so that the undo below takes back just the
    // two key edits.
    scene.Begin();
    scene.Accept("setup");
    KeyAccessor k(1, &scene, kC, kI, kA);
    scene.Begin();
    k.SetKeyDbl(5, 9.0);
    k.SetKeyDbl(10, 3.0);
    scene.Accept("Keys");
    EXPECT_EQ(k.NKey(), 3);
    scene.UndoScene(0);
    // Undo and redo change the store behind the accessor, so its tables must be loaded again
    // before values are read.
    k.QuickLoad();
    EXPECT_EQ(Frames(k), (std::vector<int>{0, 10}));
    EXPECT_EQ(k.GetDbl(10), 2.0);
    scene.RedoScene();
    k.QuickLoad();
    EXPECT_EQ(Frames(k), (std::vector<int>{0, 5, 10}));
    EXPECT_EQ(k.GetDbl(10), 3.0);
}

TEST_F(KeyAccessorTest, DeeperListIsIndependent) {
    Put({K(0, 1.0), K(10, 2.0)});
    Put({K(3, -1.0), K(6, -2.0), K(9, -7.0)}, kSub);
    KeyAccessor5 k5(1, &scene, kC, kI, kDeepA, kSub);
    EXPECT_EQ(Frames(k5), (std::vector<int>{3, 6, 9}));
    // A range of one frame removes just the key there: 3, 6, 9 becomes 3, 9, and the key set at 4
    // then falls between them.
    k5.DeleteRange(6, 6);
    k5.SetKeyDbl(4, 0.5);
    EXPECT_EQ(Frames(k5), (std::vector<int>{3, 4, 9}));
    KeyAccessor k(1, &scene, kC, kI, kA);
    EXPECT_EQ(Frames(k), (std::vector<int>{0, 10}));
    // An accessor made without a path has no keys until Build binds it.
    KeyAccessor5 rebound;
    EXPECT_EQ(rebound.NKey(), 0);
    rebound.Build(1, &scene, kC, kI, kDeepA, kSub);
    EXPECT_EQ(rebound.NKey(), 3);
}

TEST_F(KeyAccessorTest, MissingListsAndUnboundAccessors) {
    KeyAccessor unbound;
    EXPECT_EQ(unbound.NKey(), 0);
    EXPECT_EQ(unbound.GetDbl(3), 0.0);
    EXPECT_EQ(unbound.SetKeyDbl(3, 1.0), -1);
    EXPECT_EQ(unbound.DeleteKeys(3, 0, 1), 0);
    // The root's highest used index is kC, 3, hence a count of 4.
    EXPECT_EQ(scene.GetCount(), 4);  // nothing landed in the root table

    KeyAccessor missing(1, &scene, kC, 7, kA);  // no item 7
    EXPECT_EQ(missing.NKey(), 0);
    EXPECT_EQ(missing.GetDbl(3), 0.0);
    // No list is created for a missing path; the set returns -1 instead of an index.
    EXPECT_EQ(missing.SetKeyDbl(3, 1.0), -1);

    // A list of another element size is not read as keys.
    double d = 1.0;
    ASSERT_TRUE(scene.SetList(kTypeDouble, &d, sizeof d, kC, kI, 8));
    ASSERT_TRUE(scene.SetD(4.0, kC, kI, 8, 0));
    KeyAccessor wrong(1, &scene, kC, kI, 8);
    EXPECT_EQ(wrong.NKey(), 0);

    // Binding the same accessor that failed above makes it usable, and its first key gets index 0.
    unbound.Build(1, &scene, kC, kI, kA);
    EXPECT_EQ(unbound.SetKeyDbl(3, 1.0), 0);
    EXPECT_EQ(unbound.GetDbl(100), 1.0);
}

// A damaged scene whose path meets a list before its end names one of that
// list's elements, not a key list: no keys are read there, however many
// elements the list holds past the one named (a fuzzed scene's object class
// was such a list, and the soft-lock reset read keys past its end).
TEST_F(KeyAccessorTest, PathThroughAListHasNoKeys) {
    constexpr int kListClass = 4;
    ASSERT_TRUE(scene.SetList(kTypeGenKey, &dflt, sizeof dflt, kListClass));
    for (int e = 0; e < 10; ++e) {
        const GenKey key = K(e, double(e));
        ASSERT_TRUE(scene.Set(kTypeGenKey, &key, sizeof key, kListClass, e));
    }
    // Index 7 names an element of the list, so the further index kA has no table to go into. The
    // ten keys stored there, one of them at frame 8, must not be found.
    KeyAccessor k(1, &scene, kListClass, 7, kA);
    EXPECT_EQ(k.NKey(), 0);
    EXPECT_EQ(k.KeyIdx(8), -1);
    k.SetKeyDbl(0, 60.0);
    EXPECT_EQ(k.NKey(), 0);
    // The attempted set must not have added to the list it ran into.
    EXPECT_EQ(scene.GetCount(kListClass), 10);
}

}  // namespace
