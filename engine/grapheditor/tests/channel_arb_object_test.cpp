// The hierarchy-tracking children of an object node: joint variables,
// joint velocities, lock values and lock enables.

#include "engine/grapheditor/channel_arb_object.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/grapheditor/tests/node_fixture.h"
#include "engine/scene/object_paths.h"
#include "engine/scene/object_solver.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/tracker_fixtures.h"

namespace corvex::test {
namespace arb_tests {

// The table holds plain pointers, so the records are deleted here. Zeroing the count drops the
// dangling pointers and lets the same table be passed to Fetch again.
void Free(Tab<ChannelData*>& d) {
    for (ChannelData* c : d) delete c;
    d.ZeroCount();
}

// Looks up the fetched record of channel ch and returns its value and mark at frame f. GetValue
// leaves v untouched outside the record's span, hence the starting 0.
std::pair<double, int> At(const Tab<ChannelData*>& d, int ch, int f) {
    for (const ChannelData* c : d)
        if (c->channel == ch) {
            double v = 0;
            int m = c->GetValue(f, v);
            return {v, m};
        }
    // Mark -1 means that no record was fetched for the channel, which keeps it apart from mark 0,
    // a record with nothing on that frame.
    return {0, -1};
}

class ArbObjectTest : public FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        app->SetShotEnd(0, 29);
        app->SetShotFrameCount(0, 30);
        editor = std::make_unique<TestEditor>(app);
        obj = app->NewObj(1);
        app->SetSolverMode(obj, kSolverArbo);
        ASSERT_TRUE(app->IsArbObject(obj));
        // Solved at 10, 11 and 13 only.
        for (int f = 0; f < 30; f++) {
            HexKey k{};
            k.v[0] = 0.1 * f;
            k.v[1] = 1 + 0.2 * f;
            // The quadratic term makes this component's step differ from frame to frame: from 10
            // to 11 it is 0.05 * (121 - 100) = 1.05.
            k.v[2] = -3 + 0.05 * f * f;
            k.v[3] = 0.01 * f;
            k.v[4] = 0.02 * f;
            k.v[5] = -0.01 * f;
            // Every frame gets a position, but only these three are flagged as solved. The gap at
            // 12 gives both cases the velocities need: 11 follows a solved frame, 13 does not.
            k.flag = f == 10 || f == 11 || f == 13 ? kKeySet : 1;
            k.type = kPathCornerAll;
            app->SetObjHex(obj, f, k, 0);
        }
    }
    void TearDown() override {
        // The editor was built on app, so it goes before the base class tears the scene down.
        editor.reset();
        FreshSceneTest::TearDown();
    }
    std::unique_ptr<TestEditor> editor;
    Pint obj = -1;
};

TEST_F(ArbObjectTest, JointVariablesOnSolvedFramesAndVelocitiesBetweenThem) {
    ChannelArbObject joints(editor.get(), obj, kArbJoints), vel(editor.get(), obj, kArbVelocities);
    Tab<ChannelData*> j, v;
    ASSERT_EQ(joints.Fetch(0, 29, j), 7);
    ASSERT_EQ(vel.Fetch(0, 29, v), 7);
    EXPECT_STREQ(j[0]->shortId, "jnmpx");
    EXPECT_STREQ(v[6]->shortId, "jvldist");
    // Displayed channel to hierarchy channel. Only the angles are reordered: displayed 3 (Pan)
    // reads hierarchy 5, displayed 4 (Tilt) reads 3, and displayed 5 reads 4.
    const int map[7] = {0, 1, 2, 5, 3, 4, 6};
    double s10[7], s11[7];
    ASSERT_TRUE(app->GetArbChannelData(1, obj, 10, s10));
    ASSERT_TRUE(app->GetArbChannelData(1, obj, 11, s11));
    for (int c = 0; c < 7; c++) {
        // The hierarchy data holds angles in radians while the nodes show degrees; positions and
        // distance pass through unscaled.
        const double scale = c >= 3 && c <= 5 ? 57.29577951308232 : 1;
        // The comparison is exact, so the expected value takes the same rounding to single
        // precision as the fetched one.
        EXPECT_EQ(At(j, c, 10), std::make_pair(double(float(s10[map[c]] * scale)), 2)) << c;
        EXPECT_EQ(At(j, c, 12).second, 0);
        EXPECT_EQ(At(j, c, 13).second, 2);
        EXPECT_EQ(At(v, c, 10).second, 0);
        // A velocity is this frame's value minus the previous frame's, stored on the later frame.
        // Subtraction and scaling are done in double and rounded once at the end; rounding each
        // operand first could miss the exact match.
        EXPECT_EQ(At(v, c, 11), std::make_pair(double(float((s11[map[c]] - s10[map[c]]) * scale)), 1)) << c;
        EXPECT_EQ(At(v, c, 12).second, 0);
        EXPECT_EQ(At(v, c, 13).second, 0);  // after an unsolved frame
    }
    Free(j);
    Free(v);
    // The joint variables' key type is 1 on any frame in range; the velocities have none.
    EXPECT_EQ(joints.GetKeyType(0, 12), 1);
    EXPECT_EQ(joints.GetKeyType(0, 30), -1);
    EXPECT_EQ(vel.GetKeyType(0, 11), -1);

    // A node of an object that is no longer hierarchy-tracked fetches nothing.
    app->SetSolverMode(obj, 0);
    EXPECT_EQ(joints.Fetch(0, 29, j), 0);
}

TEST_F(ArbObjectTest, PanInDegreesStoresRadiansInChannelFive) {
    ChannelArbObject joints(editor.get(), obj, kArbJoints);
    joints.SetValue(3, 11, 90);
    // The mask counts displayed channels: bit 3 is set (1 << 3 = 0x8), although the value lands in
    // hierarchy channel 5.
    EXPECT_EQ(joints.changeMask, 0x8u);
    double s[7];
    ASSERT_TRUE(app->GetArbChannelData(1, obj, 11, s));
    EXPECT_NEAR(s[5], M_PI / 2, 1e-12);
    Tab<ChannelData*> j;
    joints.Fetch(0, 29, j);
    EXPECT_NEAR(At(j, 3, 11).first, 90, 1e-4);
    Free(j);
}

TEST_F(ArbObjectTest, LockValuesFollowTheAxisSetting) {
    {
        ChannelArbObject lock(editor.get(), obj, kArbLockValues);
        lock.SetValue(1, 5, 2.5);
        EXPECT_EQ(app->GetObjArbLock(obj, 1, 5), 2.5);
        lock.SetValue(4, 5, 45);  // Tilt is hierarchy channel 3
        EXPECT_NEAR(app->GetObjArbLock(obj, 3, 5), M_PI / 4, 1e-15);
        Tab<ChannelData*> d;
        lock.Fetch(0, 29, d);
        EXPECT_EQ(At(d, 1, 5), std::make_pair(2.5, 2));
        // Frame 6 has no key of its own but still reports a value, so its mark is 1 instead of 2.
        EXPECT_EQ(At(d, 1, 6).second, 1);
        EXPECT_NEAR(At(d, 4, 5).first, 45, 1e-5);
        Free(d);
        lock.SetKeyType(1, 5, 1);
        EXPECT_EQ(lock.GetKeyType(1, 5), 1);
        EXPECT_EQ(lock.GetKeyType(1, 6), -1);
        lock.DeleteKey(1, 5);
        EXPECT_EQ(lock.GetKeyType(1, 5), -1);
    }
    app->SetI(2, kClassScene, 4);
    // A new node is built after the setting changes, and swapYZ is expected to be set right after
    // construction.
    ChannelArbObject lock(editor.get(), obj, kArbLockValues);
    ASSERT_EQ(lock.swapYZ, 1);
    // With the swap, displayed 1 is stored in hierarchy channel 2 and displayed 2 in channel 1.
    // The signs stay as given: -7 arrives as -7.
    lock.SetValue(1, 8, 7.0);
    lock.SetValue(2, 8, -7.0);
    EXPECT_EQ(app->GetObjArbLock(obj, 2, 8), 7.0);
    EXPECT_EQ(app->GetObjArbLock(obj, 1, 8), -7.0);
}

TEST_F(ArbObjectTest, LockEnablesReadAsSetDistanceIncluded) {
    ChannelArbLockObject en(editor.get(), obj);
    RString s;
    en.GetName(s);
    EXPECT_STREQ(s, "Lock Enables");
    EXPECT_EQ(en.GetChannelColorIndex(6), 217);
    Tab<ChannelData*> d;
    for (int c = 0; c < 7; c++) en.SetValue(c, 4, 0.0);
    ASSERT_EQ(en.Fetch(0, 29, d), 7);
    // A new object's channels 0-5 start locked and its distance free: a change keys.
    for (int c = 0; c < 7; c++) EXPECT_EQ(At(d, c, 4), std::make_pair(0.0, c < 6 ? 2 : 1)) << c;
    Free(d);
    for (int c : {0, 3, 6}) en.SetValue(c, 5, 1.0);
    // Values are reduced to on or off, so 0.2 counts as off. Distance was switched on at frame 5,
    // so this is a change and makes a key at 9.
    en.SetValue(6, 9, 0.2);
    en.Fetch(0, 29, d);
    for (int c : {0, 3, 6}) EXPECT_EQ(At(d, c, 5), std::make_pair(1.0, 2)) << c;
    // Channel 1 was not written at 5; it carries the off state keyed at 4, hence a value without a
    // key.
    EXPECT_EQ(At(d, 1, 5), std::make_pair(0.0, 1));
    EXPECT_EQ(At(d, 6, 9), std::make_pair(0.0, 2));
    Free(d);
    EXPECT_EQ(en.changeMask, 0x7Fu);
    // Frame 6 has no key; the lock set at 5 still holds there.
    EXPECT_TRUE(app->GetObjArbLocked(obj, 6, 6));
    EXPECT_TRUE(app->GetObjArbLocked(obj, 5, 5));  // displayed 3 (Pan) is hierarchy channel 5
    EXPECT_FALSE(app->GetObjArbLocked(obj, 3, 5));
    en.DeleteKey(6, 9);
    EXPECT_LT(app->ObjArbLockedKeyIdx(6, obj, 9), 0);
}

TEST_F(ArbObjectTest, TablesAndGlitchMap) {
    ChannelArbObject vars(editor.get(), obj, kArbJoints), lock(editor.get(), obj, kArbLockValues);
    ChannelArbObject bad(editor.get(), obj, 3);
    RString s;
    bad.GetName(s);
    EXPECT_STREQ(s, "????");
    EXPECT_EQ(vars.GetChannelRangeIndex(3), 37);
    EXPECT_EQ(vars.GetChannelRangeIndex(7), 0);
    // The two nodes' offset blocks lie 14 apart, twice the seven channels of one node, so their
    // offsets do not collide.
    EXPECT_EQ(lock.GetChannelOffsetIndex(0) - vars.GetChannelOffsetIndex(0), 14);
    vars.ChannelName(6, s);
    EXPECT_STREQ(s, "Distance");

    NodeSpec spec;
    struct Kids : TestNode {
        using TestNode::TestNode;
        int NChild() override { return 10; }
        ChannelNode* NewChild(int i) override {
            if (i >= 6 && i <= 8) return new ChannelArbObject(editor, obj, i);
            return new TestNode(editor, spec);
        }
        Pint obj = -1;
    } node(editor.get(), spec);
    // Must be set before the first Child call, because NewChild hands obj to the nodes it makes.
    node.obj = obj;
    ChannelNode* mapped = nullptr;
    int ch = -1;
    node.Child(7)->GlitchMap(2, mapped, ch);
    // Velocity glitches map to the joint variables node on the same channel. Comparing pointers
    // relies on Child returning the same node for repeated calls.
    EXPECT_EQ(mapped, node.Child(6));
    EXPECT_EQ(ch, 2);
}

}  // namespace arb_tests
}  // namespace corvex::test
