// The camera and object nodes, their lens node and their lock nodes.

#include "engine/grapheditor/channel_object.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/grapheditor/channel_arb_object.h"
#include "engine/grapheditor/channel_sub_object.h"
#include "engine/grapheditor/tests/channel_test_support.h"
#include "engine/grapheditor/tests/node_fixture.h"
#include "engine/grapheditor/tracker_forks.h"
#include "engine/scene/key_accessor.h"
#include "engine/scene/object_paths.h"
#include "engine/scene/object_solver.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/tracker_fixtures.h"

namespace corvex::test {
namespace object_tests {

class ObjectNodeTest : public EditorSceneTest {};

TEST_F(ObjectNodeTest, ChildrenByKindAndLensType) {
    Pint o = app->NewObj(1);
    app->activeObj = cam;
    // `children` is the expected NChild. `kids` names just the first five children; those from
    // index 5 up are checked by class further down.
    struct Case {
        Pint object;
        int lensType, arb, children;
        std::vector<const char*> kids;
    };
    // A hierarchy-tracked camera makes children 0-6 only, and says so.
    const std::vector<Case> cases = {
        {cam, 1, 0, 6, {"Seed Path", "Solved Path", "Solved Velocity", "Active Locks", "Soft Lock Weights"}},
        {cam, 3, 0, 7, {"Seed Path", "Solved Path", "Solved Velocity", "Active Locks", "Soft Lock Weights"}},
        {cam, 1, 1, 7, {"Seed Path", "Solved Path", "Solved Velocity", "Active Locks", "Soft Lock Weights"}},
        {o, 1, 0, 6, {"Seed Path", "Solved Path", "Solved Velocity", "Active Locks", "Soft Lock Weights"}},
        {o, 1, 1, 10, {"Seed Path", "Solved Path", "Solved Velocity", "Active Locks", "Soft Lock Weights"}},
    };
    // The lens type goes on the camera in each row, even where the node shows the object `o`. The
    // node is built anew for each row, because a node keeps the children it has made and would
    // show those of the row before.
    for (const Case& k : cases) {
        app->SetObjAdvLensType(cam, k.lensType);
        app->SetSolverMode(k.object, k.arb ? kSolverArbo : 0);
        ChannelObject n(editor.get(), k.object);
        ASSERT_EQ(n.NChild(), k.children) << k.object << " " << k.lensType << " " << k.arb;
        RString s;
        for (size_t i = 0; i < k.kids.size(); i++) {
            n.Child(static_cast<int>(i))->GetName(s);
            EXPECT_STREQ(s, k.kids[i]);
        }
        // Every child below NChild exists, with the class its index calls for.
        for (int i = 0; i < k.children; i++) ASSERT_NE(n.Child(i), nullptr) << i;
        // Index 5 holds the tracker group in all rows, which is why a count of 6 is the smallest
        // here.
        EXPECT_NE(dynamic_cast<TrackerFork*>(n.Child(5)), nullptr);
        // Index 6 depends on the kind of object. The camera has its lens node there, also in the
        // row with lens type 1 and the kSolverArbo mode; the object gets the arb node, and only in
        // that mode.
        if (k.children > 6) {
            if (k.object == cam) {
                EXPECT_NE(dynamic_cast<ChannelObjectLens*>(n.Child(6)), nullptr);
            } else {
                EXPECT_NE(dynamic_cast<ChannelArbObject*>(n.Child(6)), nullptr);
            }
        }
        if (k.children == 10) {
            EXPECT_NE(dynamic_cast<ChannelArbLockObject*>(n.Child(9)), nullptr);
        }
        // NewChild is called directly, past the bounds check in Child, so the factory itself must
        // answer null for the first index out of range.
        EXPECT_EQ(n.NewChild(k.children), nullptr);
        // The mode is stored in the scene, not in the node. Without this reset the camera would
        // still be in kSolverArbo mode while the rows for `o` run.
        app->SetSolverMode(k.object, 0);
    }
}

TEST_F(ObjectNodeTest, ChannelsPresentByKindAndRecordsCloseUp) {
    Pint o = app->NewObj(1);
    ChannelObject objNode(editor.get(), o);
    Tab<ChannelData*> d;
    objNode.Fetch(0, 29, d);
    // Absent channels leave no gap in the fetched list, so a position in it is not a channel
    // number. Tests that need a certain channel look it up with At.
    EXPECT_EQ(Ids(d), std::vector<std::string>({"objffrq", "objfstr"}));
    Free(d);
    app->SetObjAdvLensType(cam, 1);
    ChannelObject camNode(editor.get(), cam);
    camNode.Fetch(0, 29, d);
    EXPECT_EQ(Ids(d), std::vector<std::string>({"objhold", "objffrq", "objfstr", "objfocus"}));
    Free(d);
    app->SetObjAdvLensType(cam, 3);  // anamorphic
    // The same node is fetched again after the lens type changed: presence is read at the time of
    // the fetch, not kept from construction. The extra record goes in before objfocus, in channel
    // order.
    camNode.Fetch(0, 29, d);
    EXPECT_EQ(Ids(d), std::vector<std::string>({"objhold", "objffrq", "objfstr", "objanadis", "objfocus"}));
    Free(d);
    RString s;
    camNode.ChannelName(12, s);
    EXPECT_STREQ(s, "???");
    EXPECT_EQ(camNode.IsChannelPresent(12), 1);
    EXPECT_EQ(camNode.GetChannelColorIndex(2), 344);
    EXPECT_EQ(camNode.GetChannelRangeIndex(8), 30);
}

TEST_F(ObjectNodeTest, HoldKeysTheLockAndKeyWords) {
    ChannelObject n(editor.get(), cam);
    // The hold is a switch stored as a bit: 0.7 turns it on and 0.2, below, turns it off. Both
    // write a key, so the bit in the key word is set either way.
    n.SetValue(kObChHold, 10, 0.7);
    EXPECT_EQ(app->GetSolverAxisLock(cam, 10) & kLockHold, kLockHold);
    EXPECT_EQ(app->GetSolverAxisLockKey(cam, 10) & kLockHold, kLockHold);
    n.SetValue(kObChHold, 12, 0.2);
    EXPECT_EQ(app->GetSolverAxisLock(cam, 12) & kLockHold, 0);
    EXPECT_EQ(app->GetSolverAxisLockKey(cam, 12) & kLockHold, kLockHold);
    EXPECT_EQ(n.changeMask, 0x2u);
    Tab<ChannelData*> d;
    n.Fetch(0, 29, d);
    // At gives the value and the mark of a frame, 2 for a keyed frame and 1 for one without a key.
    // Frame 11 has no key and carries on the 1.0 from frame 10.
    EXPECT_EQ(At(d, kObChHold, 10), std::make_pair(1.0, 2));
    EXPECT_EQ(At(d, kObChHold, 11), std::make_pair(1.0, 1));
    EXPECT_EQ(At(d, kObChHold, 12), std::make_pair(0.0, 2));
    Free(d);
    // Unkeyed, frame 12 follows the frames before it.
    n.DeleteKey(kObChHold, 12);
    EXPECT_EQ(app->GetSolverAxisLockKey(cam, 12) & kLockHold, 0);
    EXPECT_EQ(app->GetSolverAxisLock(cam, 12) & kLockHold, kLockHold);
    // Read-only and key-less channels.
    n.changeMask = 0;
    n.SetValue(kObChSolved, 3, 1);
    n.SetValue(kObChArbError, 3, 1);
    EXPECT_EQ(n.changeMask, 0u);
    // Frame 10 does have a hold key, but this channel reports no key type for it.
    EXPECT_EQ(n.GetKeyType(kObChHold, 10), -1);
    n.SetValue(kObChFocus, 4, 2.5);
    // Read back through the store's own accessor, so that a mistake shared by the node's setter
    // and getter would still show.
    EXPECT_EQ(KeyAccessor(1, app, kClassObject, cam, 270).GetDbl(4), 2.5);
    n.SetKeyType(kObChFocus, 4, 1);
    EXPECT_EQ(n.GetKeyType(kObChFocus, 4), 1);
    EXPECT_EQ(n.GetKeyType(kObChFocus, 40), -1);
    n.DeleteKey(kObChFocus, 4);
    EXPECT_EQ(n.GetKeyType(kObChFocus, 4), -1);
}

TEST_F(ObjectNodeTest, LockNodesHardBitsSoftWeightsAndTheCamerasFov) {
    Pint o = app->NewObj(1);
    // The last argument picks the kind of lock node: 3 edits the bits of the lock words, 4 the
    // weights kept as keyed values. They match the child indices of "Active Locks" and "Soft Lock
    // Weights".
    ChannelLockObject hard(editor.get(), o, 3), soft(editor.get(), o, 4);
    hard.Precalculate();
    soft.Precalculate();
    hard.SetValue(3, 6, 1);  // Pan is bit 0x10
    EXPECT_EQ(app->GetSolverAxisLock(o, 6) & 0x10, 0x10);
    // Channel 6 is redirected: the bit lands in the lock word of the camera the object belongs to,
    // and the object's own word stays clear.
    hard.SetValue(6, 6, 1);  // FOV: the camera's lock
    EXPECT_EQ(app->GetSolverAxisLock(cam, 6) & 0x40, 0x40);
    EXPECT_EQ(app->GetSolverAxisLock(o, 6) & 0x40, 0);
    // A soft weight stored below 0 shows as 0.
    KeyAccessor(1, app, kClassObject, o, lock_scene_map[0]).SetKeyDbl(8, -3);
    soft.SetValue(4, 9, 75);  // Tilt is slot 3
    EXPECT_EQ(KeyAccessor(1, app, kClassObject, o, lock_scene_map[3]).GetDbl(9), 75);
    Tab<ChannelData*> d;
    ASSERT_EQ(soft.Fetch(0, 29, d), 8);
    // The clamp is for display only and the frame still counts as keyed: the stored -3 comes out
    // as 0 with mark 2.
    EXPECT_EQ(At(d, 0, 8), std::make_pair(0.0, 2));
    EXPECT_EQ(At(d, 4, 9), std::make_pair(75.0, 2));
    EXPECT_STREQ(d[0]->shortId, "slpx");
    Free(d);
    ASSERT_EQ(hard.Fetch(0, 29, d), 8);
    EXPECT_EQ(At(d, 3, 6), std::make_pair(1.0, 2));
    // Reading follows the same redirection as writing. The object's node shows the FOV lock as on
    // although the bit is in the camera's word.
    EXPECT_EQ(At(d, 6, 6), std::make_pair(1.0, 2));
    EXPECT_STREQ(d[7]->shortId, "hldist");
    Free(d);
    soft.DeleteKey(4, 9);
    // A negative KeyIdx means that the frame has no key.
    EXPECT_LT(KeyAccessor(1, app, kClassObject, o, lock_scene_map[3]).KeyIdx(9), 0);
    EXPECT_EQ(soft.GetChannelRangeIndex(2), 11);
    EXPECT_EQ(hard.GetChannelRangeIndex(2), 0);

    // With the display's Y and Z exchanged, "Y" is bit 0x4 and slot 2 (attribute 44).
    app->SetI(2, kClassScene, 4);
    // Precalculate runs again after the axis setting changes and before the edits that rely on the
    // exchanged slots.
    hard.Precalculate();
    soft.Precalculate();
    hard.SetValue(1, 12, 1);
    // The mask 0x6 covers both exchanged bits, so this also proves that 0x2 was left clear.
    EXPECT_EQ(app->GetSolverAxisLock(o, 12) & 0x6, 0x4);
    soft.SetValue(1, 12, 30);
    EXPECT_EQ(lock_scene_map[2], 44);
    EXPECT_EQ(KeyAccessor(1, app, kClassObject, o, 44).GetDbl(12), 30);
}

TEST_F(ObjectNodeTest, LensParametersInDegreesForTheRotation) {
    app->ChangeObjAdvLensType(cam, 3);
    ChannelObjectLens lens(editor.get(), cam);
    ASSERT_EQ(lens.NChannel(), app->GetObjNumAdvLensParm(cam));
    // Guards the fixed channel number 22 used from here on.
    ASSERT_GT(lens.NChannel(), 22);
    // The factor is 180/pi. Parameter 22 is stored in radians and shown in degrees, while the
    // others checked here, such as 0, have a factor of 1.
    EXPECT_EQ(lens.ChanScale(22), 57.29577951308232);
    EXPECT_EQ(lens.ChanScale(0), 1.0);
    EXPECT_EQ(lens.GetChannelRangeIndex(22), 42);
    EXPECT_EQ(lens.GetChannelRangeIndex(21), 41);
    EXPECT_EQ(lens.GetChannelColorIndex(7), 217);
    EXPECT_EQ(lens.GetChannelColorIndex(9), 143);
    // Writing divides by the factor: 90 / 57.2958 is stored as 1.5708, pi/2. The fetch below
    // multiplies again and gives 90. Channel n is kept in attribute 140 + n, here 162.
    lens.SetValue(22, 5, 90);
    EXPECT_EQ(KeyAccessor(1, app, kClassObject, cam, 140 + 22).GetDbl(5), 1.5707963267948966);
    Tab<ChannelData*> d;
    ASSERT_EQ(lens.Fetch(0, 29, d), lens.NChannel());
    EXPECT_STREQ(d[22]->shortId, "lensparm22");
    EXPECT_EQ(At(d, 22, 5), std::make_pair(90.0, 2));
    Free(d);
    lens.DeleteKey(22, 5);
    EXPECT_LT(KeyAccessor(1, app, kClassObject, cam, 140 + 22).KeyIdx(5), 0);
    RString s;
    lens.ChannelName(lens.NChannel(), s);
    EXPECT_STREQ(s, "???");
}

TEST_F(ObjectNodeTest, SelectionNameAndDeletingTheActiveObject) {
    Pint a = app->NewObj(1), b = app->NewObj(1), c = app->NewObj(1);
    // The camera is object 0, so the three new objects are 1, 2 and 3. The literal 3 used further
    // down depends on this.
    ASSERT_EQ(c, 3);
    ChannelObject n(editor.get(), b);
    EXPECT_EQ(n.IsSelected(), 0);
    n.SetSelected(0, 0);
    EXPECT_EQ(n.IsSelected(), 1);
    EXPECT_EQ(ChannelObject(editor.get(), a).IsSelected(), 0);
    EXPECT_EQ(n.SetName(nullptr), 1);
    n.SetName("Rover");
    RString s;
    n.GetName(s);
    EXPECT_STREQ(s, "Rover");

    app->SetActiveObject(3);
    ASSERT_EQ(app->activeObj, 3);
    const int before = app->NObj();
    ChannelObject last(editor.get(), 3);
    // Index 3 is the last object as well as the active one. After the deletion it names nothing,
    // so the active object must fall back to 0, the camera.
    EXPECT_EQ(last.DeleteUnderlying(), 1);
    EXPECT_EQ(app->NObj(), before - 1);
    EXPECT_EQ(app->activeObj, 0);
}

// Objects whose parent chain loops (as a damaged scene file can hold them)
// hang under no camera: GetObjEffCamera answers -1. The FOV channels edit
// that camera's values and locks, and an object index of -1 ends a store
// path at the object table itself, so writing there would replace the
// table of every camera and object.
TEST_F(ObjectNodeTest, FovChannelsOfAnObjectWithoutCameraWriteNothing) {
    const Pint a = app->NewObj(0), b = app->NewObj(0);
    app->SetObjParent(a, b);
    app->SetObjParent(b, a);
    HexKey key{};
    key.flag = kKeySet;
    // The last argument picks one of the object's two paths; 1 is the one the seed node edits, as
    // the end of this test shows. Both get a set record on frame 5, the frame used by all edits
    // below.
    app->SetObjHex(a, 5, key, 0);
    app->SetObjHex(a, 5, key, 1);
    app->Accept("Looped objects");
    ASSERT_EQ(app->GetObjEffCamera(a), -1);
    ASSERT_EQ(app->NObj(), 3);
    const RString before = app->DumpText();

    ChannelSubObject seed(editor.get(), a, kSubSeed), solved(editor.get(), a, kSubSolved);
    ChannelLockObject hard(editor.get(), a, 3), soft(editor.get(), a, 4);
    // Each node goes through set, retype and delete on channel 6, the FOV, with Precalculate and
    // Postcalculate around each edit.
    for (ChannelNode* n : std::initializer_list<ChannelNode*>{&seed, &solved, &hard, &soft})
        for (int op = 0; op < 3; op++) {
            n->Precalculate();
            if (op == 0) n->SetValue(6, 5, 40);
            if (op == 1) n->SetKeyType(6, 5, 1);
            if (op == 2) n->DeleteKey(6, 5);
            n->Postcalculate();
            RString name;
            n->GetName(name);
            // The count comes first and is an ASSERT: if the object table had been replaced, going
            // on would only run the other nodes on a broken scene. The text dump then catches
            // smaller writes.
            ASSERT_EQ(app->NObj(), 3) << name << " op " << op;
            EXPECT_STREQ(app->DumpText(), before) << name << " op " << op;
        }
    // The object's own channels still edit.
    seed.Precalculate();
    // Shows that the edits above were refused because of the missing camera and not because the
    // looped object rejects edits altogether.
    seed.SetValue(0, 5, 2.5);
    seed.Postcalculate();
    HexKey got{};
    EXPECT_EQ(app->GetObjHex(a, 5, got, 1), kKeySet);
    EXPECT_EQ(got.v[0], 2.5);
    EXPECT_EQ(app->NObj(), 3);
}

}  // namespace object_tests
}  // namespace corvex::test
