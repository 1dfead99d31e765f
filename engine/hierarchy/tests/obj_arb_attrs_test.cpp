/*
 * Exercises the hierarchy data of scene objects: default values, parent and child links, the done
 * flag, pivots, and the mending of broken links. A parent link is stored as an id on the child and
 * mirrored in a sorted list on the parent; the ordinary setter updates both, while some of the
 * Internal calls write one side only, which is how the tests build states that the setter refuses.
 * Setters are checked by return value and by reading back. The last two tests damage links on
 * purpose, then repair them in memory or by saving and opening a file.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/hierarchy/arb_attrs.h"
#include "engine/hierarchy/init_obj_arb.h"
#include "engine/hierarchy/tests/arb_test_util.h"
#include "engine/mesh/mesh_access.h"
#include "engine/platform/loggia.h"
#include "engine/scene/key_accessor.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/recording_log.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

// In radians, 120 * pi / 180 = 2.0944. Only channel 3 has this limit by default.
constexpr double kTilt = 2.0943951023931953;  // 120 degrees
// In radians, 500 * pi / 180 = 8.7266, which is more than one full turn, so channels 4 and 5 may
// wind past 360 degrees.
constexpr double kTurn = 8.726646259971648;   // 500 degrees

using arbtest::ExpectXf;
using arbtest::Pose;

class ArbAttrsTest : public corvex::test::FreshSceneTest {
protected:
    Pint Obj() { return app->NewObj(1); }
    // Parent links and child lists hold ids, not handles, so a test that writes a link raw has to
    // convert first.
    RUID Id(Pint o) { return app->GetObjID(o); }
};

TEST_F(ArbAttrsTest, EveryGroupGivesTheDefaults) {
    const Pint o = Obj();
    // Scribble over the block, then initialise it whole again.
    app->SetObjArbFancyBones(o, 0);
    // The scribbled values differ from the defaults expected below (3 against 0.5 here), so a
    // field that the initialiser skipped would show.
    app->SetObjArbOverscan(o, 3);
    app->SetObjArbMin(o, 3, -1);
    app->SetObjArbLock(o, 2, 5, 7);
    app->SetObjArbKeyFrame(o, 5, 1);
    // The second argument is a mask of groups; -1 has every bit set and so selects them all.
    app->InitObjArb(o, -1);

    EXPECT_EQ(app->GetObjArbDone(o), 0);
    EXPECT_EQ(app->GetObjArbParent(o), -1);
    ExpectXf(app->GetObjArbPivot(o), Transform(1.0), 0);
    const double lim[6] = {100, 100, 100, kTilt, kTurn, kTurn};
    for (int c = 0; c < 6; c++) {
        EXPECT_EQ(app->GetObjArbMin(o, c), -lim[c]) << c;
        EXPECT_EQ(app->GetObjArbMax(o, c), lim[c]) << c;
    }
    // Locks have seven channels where the limits have six, and channel 6 alone defaults to 100.
    // Frame 5 of channel 2 held 7 until the reset; frames 0 and 40 were not written directly.
    for (int c = 0; c < 7; c++)
        for (int f : {0, 5, 40})
            EXPECT_EQ(app->GetObjArbLock(o, c, f), c == 6 ? 100.0 : 0.0) << c << "@" << f;
    EXPECT_EQ(app->NObjArbKeyFrames(o), 0);
    EXPECT_EQ(app->GetObjArbFancyBones(o), 2);
    EXPECT_EQ(app->GetObjArbVtxWeightChan(o), 1);
    EXPECT_DOUBLE_EQ(app->GetObjArbOverscan(o), 0.5);
    EXPECT_DOUBLE_EQ(app->GetObjArbCareFilter(o), 8);
    EXPECT_EQ(app->GetObjArbCareful(o), 0);
    EXPECT_EQ(app->GetObjArbUnbound(o), 0);
    EXPECT_EQ(app->GetObjArbSpinny(o), 0);
    EXPECT_EQ(app->GetObjArbKeyEvery(o), 0);
    EXPECT_EQ(app->GetObjArbIsFine(o), 0);
    // Reads past the end give each list's default element.
    EXPECT_FLOAT_EQ(app->GetObjArbVertWei(o, 3), 1.0f);
    EXPECT_EQ(app->GetObjArbVertIdx(o, 3), -1);
    EXPECT_EQ(app->GetObjArbDontTrack(o, 0), -1);
    EXPECT_DOUBLE_EQ(app->GetObjArbFrameError(o, 9), -1.0);
}

TEST_F(ArbAttrsTest, EachGroupWritesOnlyItsAttributes) {
    const Pint o = Obj();
    app->SetObjArbSpinny(o, 1);
    app->SetObjArbFancyBones(o, 1);
    app->SetObjArbIsFine(o, 1);
    // All three attributes hold 1, which is not their default, so the two outside the mask show at
    // once if they are touched.
    app->InitObjArb(o, kArbInitSpinny);
    EXPECT_EQ(app->GetObjArbSpinny(o), 0);
    EXPECT_EQ(app->GetObjArbFancyBones(o), 1);
    EXPECT_EQ(app->GetObjArbIsFine(o), 1);
    app->InitObjArb(o, kArbInitBones | kArbInitFine);
    EXPECT_EQ(app->GetObjArbFancyBones(o), 2);
    EXPECT_EQ(app->GetObjArbIsFine(o), 0);
}

TEST_F(ArbAttrsTest, ChildAndMeshListsStaySortedAndUnique) {
    const Pint p = Obj();
    Pint kids[4];
    for (Pint& k : kids) k = Obj();
    // Kids 1 and 3 are given the same parent twice: six calls, four entries.
    for (int i : {3, 1, 2, 0, 1, 3}) app->SetObjArbParent(kids[i], p);
    ASSERT_EQ(app->NObjArbChildren(p), 4);
    // The order is that of the ids, not of the handles or of insertion. Strictly less also rules
    // out duplicates.
    for (int i = 1; i < 4; i++)
        EXPECT_LT(app->GetRUID(kClassObject, p, kArbChildren, i - 1),
                  app->GetRUID(kClassObject, p, kArbChildren, i));
    app->InternalAddArbChild(p, kids[2]);
    EXPECT_EQ(app->NObjArbChildren(p), 4);
    // The second drop finds nothing and must leave the other three entries alone. Only p's list
    // changes; the link in kids[2] still names p.
    app->InternalDropArbChild(p, kids[2]);
    app->InternalDropArbChild(p, kids[2]);
    EXPECT_EQ(app->NObjArbChildren(p), 3);

    Mint m[3];
    for (Mint& x : m) x = app->NewMesh();
    for (int i : {2, 0, 1, 0}) app->InternalAddMesh(p, m[i]);
    ASSERT_EQ(app->NObjMesh(p), 3);
    for (int i = 1; i < 3; i++)
        EXPECT_LT(app->GetRUID(kClassObject, p, kArbMeshes, i - 1),
                  app->GetRUID(kClassObject, p, kArbMeshes, i));

    // Unparenting empties the link on both sides.
    app->SetObjArbParent(kids[0], -1);
    // No parent is stored as id 0 but read as handle -1, so the two getters have different empty
    // values.
    EXPECT_EQ(app->GetObjArbParentID(kids[0]), 0u);
    for (int i = 0; i < app->NObjArbChildren(p); i++) EXPECT_NE(app->GetObjArbChild(p, i), kids[0]);
}

TEST_F(ArbAttrsTest, AncestryAndDeletedParents) {
    const Pint root = Obj(), mid = Obj(), leaf = Obj(), other = Obj();
    app->SetObjArbParent(mid, root);
    app->SetObjArbParent(leaf, mid);
    // Ancestry is strict and covers several links: leaf reaches root through mid, but no object is
    // its own ancestor, and -1 is nobody's ancestor.
    struct Case {
        Pint o, ancestor;
        int want;
    } cases[] = {{leaf, root, 1}, {leaf, mid, 1}, {mid, root, 1},   {root, leaf, 0},
                 {leaf, leaf, 0}, {leaf, -1, 0},  {leaf, other, 0}, {root, root, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(app->IsArbChildOf(c.o, c.ancestor), c.want) << c.o << " " << c.ancestor;
    EXPECT_EQ(app->GetObjArbParent(root), -1);
    // A parent id that no longer resolves reads as no parent.
    app->InternalSetObjArbParentID(other, 0x7777777777ull);
    EXPECT_EQ(app->GetObjArbParent(other), -1);
}

TEST_F(ArbAttrsTest, LoopingParentIsRefusedAndLogged) {
    const Pint a = Obj(), b = Obj();
    app->SetObjArbParent(b, a);
    corvex::test::RecordingLog log;
    Loggia* before = loggia;
    loggia = &log;
    // b already hangs from a, so this would close a loop of two; the next call tries a loop of
    // one.
    app->SetObjArbParent(a, b);
    app->SetObjArbParent(a, a);
    // The global logger points at a local object, so it has to be put back before that object goes
    // out of scope.
    loggia = before;
    EXPECT_EQ(app->GetObjArbParent(a), -1);
    EXPECT_TRUE(log.Shows("would close a loop"));
}

TEST_F(ArbAttrsTest, DoneRefusesHierarchySettings) {
    const Pint root = Obj(), kid = Obj(), p2 = Obj();
    app->SetObjArbParent(kid, root);
    app->SetObjArbDone(root, 1);
    EXPECT_EQ(app->SetObjArbMin(root, 0, -5), 0);
    EXPECT_EQ(app->GetObjArbMin(root, 0), -100);
    // The last argument passes the setting on to children. The refusal at root stops the whole
    // call, so kid keeps 0 although it is not done yet.
    EXPECT_EQ(app->SetObjArbKeyEvery(root, 4, 1), 0);
    EXPECT_EQ(app->GetObjArbKeyEvery(root), 0);
    EXPECT_EQ(app->GetObjArbKeyEvery(kid), 0);
    EXPECT_EQ(app->SetObjArbPivot(root, Pose(1, 2, 3, 0, 0, 0)), 0);
    ExpectXf(app->GetObjArbPivot(root), Transform(1.0), 0);
    EXPECT_EQ(app->SetObjArbLocked(root, 0, 3, 0), 0);
    EXPECT_EQ(app->GetObjArbLocked(root, 0, 3), 1);
    EXPECT_EQ(app->SetObjArbLock(root, 1, 3, 2.0), 0);
    EXPECT_EQ(app->GetObjArbLock(root, 1, 3), 0);
    EXPECT_EQ(app->SetObjArbKeyFrame(root, 3, 1), 0);
    EXPECT_EQ(app->NObjArbKeyFrames(root), 0);
    // A done object keeps its parent.
    app->SetObjArbDone(kid, 1);
    app->SetObjArbParent(kid, p2);
    EXPECT_EQ(app->GetObjArbParent(kid), root);
    // Deletion, loading and copies unlink all the same.
    app->InternalSetObjArbParent(kid, -1);
    EXPECT_EQ(app->GetObjArbParent(kid), -1);
    EXPECT_EQ(app->NObjArbChildren(root), 0);
    // Linked again so that the recursive calls below can reach kid through root's child list.
    app->InternalSetObjArbParent(kid, root);
    // The recursive fine setter skips only the done objects.
    app->SetObjArbDone(root, 0);
    app->SetObjArbIsFineRecursive(root, 1);
    EXPECT_EQ(app->GetObjArbIsFine(root), 1);
    EXPECT_EQ(app->GetObjArbIsFine(kid), 0);
    app->SetObjArbDone(kid, 0);
    // The same call as the one refused above; with neither object done it now reaches kid as well.
    EXPECT_EQ(app->SetObjArbKeyEvery(root, 4, 1), 1);
    EXPECT_EQ(app->GetObjArbKeyEvery(kid), 4);
}

TEST_F(ArbAttrsTest, PivotWorldKeepsChildrenAndMeshesInPlace) {
    const int f = 3;
    for (int fixChildren : {1, 0}) {
        const Pint parent = Obj(), o = Obj(), kid = Obj();
        app->SetObjArbParent(o, parent);
        app->SetObjArbParent(kid, o);
        app->SetObjSolveTrans(parent, f, Pose(1, -2, 5, 0.2, 0.1, -0.3), 2, 63);
        app->SetObjArbPivot(o, Pose(0.5, 0, 0.25, 0, 0.4, 0));
        const Transform pw = app->GetObjArbParentWorld(o, f);
        const Transform state = Pose(0.1, 0.2, 0.3, -0.1, 0.05, 0.2);
        // Products run from local to world: the object's own state first, then its pivot, then the
        // parent's world transform.
        app->SetObjSolveTrans(o, f, state * app->GetObjArbPivot(o) * pw, 2, 63);
        const Transform w = app->GetObjTrans(o, f);
        ExpectXf(w, state * app->GetObjArbPivot(o) * pw, 1e-6);
        app->SetObjArbPivot(kid, Pose(0, 1, 0, 0.3, 0, 0));
        const Mint m = app->NewMesh();
        app->SetMeshObject(m, o);
        app->SetMeshTrans(m, Pose(2, 0, 0, 0, 0, 0.5));
        const Transform kidBefore = app->GetObjArbPivot(kid) * w;
        const Transform meshBefore = app->GetMeshTrans(m) * w;

        const Transform q = Pose(3, 1, -1, 0.3, -0.2, 0.1);
        // Moving the pivot changes o's world transform from w to w2, so a mesh stays in place only
        // if its new transform times w2 equals the old one times w. The mesh is compensated for
        // both flag values, the child only when fixChildren is 1.
        ASSERT_EQ(app->SetObjArbPivotWorld(o, f, q, fixChildren), 1);
        ExpectXf(app->GetObjArbPivotWorld(o, f), q, 1e-9);
        // Placed by its unchanged state and the new pivot.
        const Transform w2 = state * app->GetObjArbPivot(o) * pw;
        ExpectXf(app->GetMeshTrans(m) * w2, meshBefore, 1e-6);
        // Without the flag the child's pivot must be exactly as set, hence tolerance 0, and the
        // child moves along with o.
        if (fixChildren)
            ExpectXf(app->GetObjArbPivot(kid) * w2, kidBefore, 1e-6);
        else
            ExpectXf(app->GetObjArbPivot(kid), Pose(0, 1, 0, 0.3, 0, 0), 0);
    }
}

TEST_F(ArbAttrsTest, ReparentingWithoutMovingKeepsThePivotInTheWorld) {
    const int f = 2;
    const Pint a = Obj(), b = Obj(), o = Obj();
    app->SetObjSolveTrans(a, f, Pose(1, 2, 3, 0.1, 0.2, 0.3), 2, 63);
    app->SetObjSolveTrans(b, f, Pose(-4, 0, 1, -0.2, 0, 0.6), 2, 63);
    app->SetObjArbParent(o, a);
    app->SetObjArbPivot(o, Pose(0.5, 0.5, 0, 0, 0, 0.2));
    const Transform before = app->GetObjArbPivotWorld(o, f);
    // a and b have different transforms at frame f, so the local pivot has to change for the world
    // pivot to hold.
    ASSERT_EQ(app->SetObjArbParentWithoutMoving(o, f, b, -1), 1);
    EXPECT_EQ(app->GetObjArbParent(o), b);
    ExpectXf(app->GetObjArbPivotWorld(o, f), before, 1e-6);
}

TEST_F(ArbAttrsTest, SceneOpenCutsALoopFoundInAFile) {
    const Pint a = Obj(), b = Obj(), c = Obj(), free = Obj();
    app->SetObjArbParent(free, c);
    // A file holding a -> b -> c -> a: written past the setters' checks.
    app->InternalSetObjArbParentID(a, Id(b));
    app->InternalSetObjArbParentID(b, Id(c));
    app->InternalSetObjArbParentID(c, Id(a));
    // The raw id setter leaves child lists alone, so they are filled by hand to agree with the
    // looping links.
    app->InternalAddArbChild(b, a);
    app->InternalAddArbChild(c, b);
    app->InternalAddArbChild(a, c);
    corvex::test::RecordingLog log;
    Loggia* before = loggia;
    loggia = &log;
    // The result counts loops, not objects: three objects in one loop give 1.
    EXPECT_EQ(app->CutArbCycles(), 1);
    loggia = before;
    EXPECT_TRUE(log.Shows("Hierarchy loop"));
    EXPECT_EQ(app->GetObjArbParent(a), -1);
    EXPECT_EQ(app->NObjArbChildren(b), 0);
    // free hangs from the loop without being part of it, so its link must survive the cut.
    EXPECT_EQ(app->GetObjArbParent(free), c);
    for (Pint o : {a, b, c, free}) EXPECT_EQ(app->IsArbChildOf(o, o), 0);
    EXPECT_EQ(app->CutArbCycles(), 0);
}

// A file whose child lists loop with no parent link saying so (b lists c and
// c lists b, c a root): every walk down a hierarchy through its child lists
// recursed without end and overflowed the stack, opening the file itself for
// a mesh whose object is in nested-weight mode. Open rebuilds each child list
// that disagrees with the parent links, which hold the hierarchy, and the
// walks then end.
TEST_F(ArbAttrsTest, SceneOpenMendsChildListsThatDisagreeWithTheParentLinks) {
    const Mint m = app->NewMesh();
    for (int v = 0; v < 4; v++) app->SetMeshVertex(m, v, Vector(v, v % 2, 0));
    app->SetMeshFace(m, 0, Face{7, 0, 1, 2});
    app->SetMeshFace(m, 1, Face{7, 1, 3, 2});
    const Pint root = Obj(), b = Obj(), c = Obj(), d = Obj();
    app->SetSolverMode(root, 10);
    app->SetMeshObject(m, root);
    app->SetObjArbFancyBones(root, 1);
    app->SetObjArbParent(b, root);
    app->SetObjArbParent(d, b);
    const char all[4] = {1, 1, 1, 1};
    const float wb[4] = {1, 0.5f, 0.25f, 0}, wc[4] = {0, 0.25f, 1, 0};
    app->UpdateObjArbVFData(b, m, all, wb);
    app->UpdateObjArbVFData(c, m, all, wc);
    // Only the lists are damaged: b and c now list each other, while b's link still names root and
    // c has no parent.
    app->InternalAddArbChild(b, c);
    app->InternalAddArbChild(c, b);
    app->InternalDropArbChild(b, d);  // d names b as its parent but b lost it
    corvex::test::TempDir dir;
    const std::string path = dir.file("loop.cxi");
    ASSERT_EQ(app->Save(path.c_str()), 1);

    // A second instance does the opening, so the results come from the file. Handles taken from
    // app are used on it as they are, which relies on objects and meshes keeping their indices
    // through save and open.
    CvxI other(1);
    other.NewScene();
    corvex::test::RecordingLog log;
    Loggia* before = loggia;
    loggia = &log;
    const int opened = other.PerformOpen(path.c_str(), 0);
    loggia = before;
    ASSERT_EQ(opened, 1);
    EXPECT_TRUE(log.Shows("child list"));
    auto kids = [&](Pint o) {
        std::vector<Pint> k;
        for (int i = 0; i < other.NObjArbChildren(o); i++) k.push_back(other.GetObjArbChild(o, i));
        return k;
    };
    EXPECT_EQ(kids(root), std::vector<Pint>{b});
    EXPECT_EQ(kids(b), std::vector<Pint>{d});
    EXPECT_TRUE(kids(c).empty());
    EXPECT_EQ(other.GetObjArbParent(c), -1);
    EXPECT_EQ(other.GetObjArbFancyBones(root), 2);  // converted at open

    // The walks through the child lists end, each object visited once.
    other.SetObjArbIsFineRecursive(root, 1);
    EXPECT_EQ(other.GetObjArbIsFine(d), 1);
    // c carries weights for the mesh but is a root again, so a walk down from root must miss it.
    EXPECT_EQ(other.GetObjArbIsFine(c), 0);
    EXPECT_EQ(other.SetObjArbKeyEvery(root, 3, 1), 1);
    EXPECT_EQ(other.GetObjArbKeyEvery(d), 3);
    EXPECT_EQ(other.SetObjArbKeyedAndLocked(root, 0, 1, 1), 1);
    EXPECT_EQ(other.IsObjArbKeyFrame(d, 0), 1);
    for (int mode : {0, 1, 2}) {
        other.SetObjArbFancyBones(root, mode);
        Tab<Pint> objs;
        Tab<float> ws;
        // d is counted although it was given no weights: the result covers the objects below root,
        // not just those holding the vertex.
        EXPECT_EQ(other.GetMeshNetVertexWeights(m, 1, objs, ws), 3) << mode;  // root, b, d
    }
    EXPECT_EQ(other.CheckArbMeshWeights(m, 0), 0);
    Tab<int> same;
    for (int v = 0; v < 4; v++) same.Append(v);
    // There is no result to compare; getting past this call shows that its walk ends.
    other.DeleteObjVertexFromMap(root, m, same);
    EXPECT_EQ(other.ArbMeshReStamp(root, m, m), 3);  // root, b and d, not c
    // A consistent file opens with its lists as they were.
    log.Clear();
    // Saves the mended scene over the damaged file. The log was cleared first, as the message from
    // the earlier open would fail the check below.
    ASSERT_EQ(other.Save(path.c_str()), 1);
    CvxI again(1);
    again.NewScene();
    loggia = &log;
    EXPECT_EQ(again.PerformOpen(path.c_str(), 0), 1);
    loggia = before;
    EXPECT_FALSE(log.Shows("child list"));
    EXPECT_EQ(again.NObjArbChildren(root), 1);
}

}  // namespace
