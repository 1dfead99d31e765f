/*
 * Exercises the scene's object calls: plain attributes through tables of getter and setter
 * pointers, then names, cloning, the hierarchy, check lines, motion estimates and moves between
 * shots. Two separate links run through the tests. SetObjParent's link leads towards the camera an
 * object belongs to, while the Arb calls keep a hierarchy stored on both sides, as a parent ID in
 * the child and a child list in the parent. Objects are addressed by index, with -1 for none, and
 * a hierarchy change has to leave both sides in agreement.
 */
#include "engine/scene/object_access.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/scenedb/cvxi.h"
#include "testsupport/object_fixtures.h"

namespace {

using corvex::test::AddTestObject;
using corvex::test::AddTestShot;

// The inherited scene starts with a single object, the camera cam in shot, which the absolute
// object counts in the tests include.
class ObjectAccessTest : public corvex::test::ObjectSceneTest {
protected:
    // A deep copy named name whose one hierarchy child is the copy childName.
    void ExpectCopyWithChild(Pint copy, const char* name, const char* childName) {
        RString got;
        app->GetObjName(copy, got);
        EXPECT_STREQ(got, name);
        // A wrong count ends the helper here, because the reads below need a child at position 0.
        if (app->NObjArbChildren(copy) != 1) {
            ADD_FAILURE() << "children: " << app->NObjArbChildren(copy);
            return;
        }
        Pint kid = app->GetObjArbChild(copy, 0);
        app->GetObjName(kid, got);
        EXPECT_STREQ(got, childName);
        // The child list was read from the parent's side; this reads the link from the child's
        // side, which a clone could leave pointing at the source.
        EXPECT_EQ(app->GetObjArbParent(kid), copy);
    }
};

// One int attribute: its accessor pair and the value to store. The pointers are to ObjectAccess
// members but are called on a CvxI pointer, which works because CvxI derives from it.
struct IntRow {
    const char* name;
    int (ObjectAccess::*get)(Pint) const;
    int (ObjectAccess::*set)(Pint, int);
    int value;
};

// The double counterpart of IntRow. Values are compared with exact equality, so storing one as a
// float would fail: 0.42, for example, would not come back the same.
struct DblRow {
    const char* name;
    double (ObjectAccess::*get)(Pint) const;
    int (ObjectAccess::*set)(Pint, double);
    double value;
};

// All rows are written to one object before any is read back, so two attributes that share storage
// show up as a wrong value in one of them. A new row needs a setter that returns 1 and a value the
// attribute keeps unchanged.
const IntRow kIntRows[] = {
    {"show", &ObjectAccess::GetObjShow, &ObjectAccess::SetObjShow, 0},
    {"color", &ObjectAccess::GetObjColor, &ObjectAccess::SetObjColor, 0x123456},
    {"lens mode", &ObjectAccess::GetObjLensMode, &ObjectAccess::SetObjLensMode, 3},
    {"calc", &ObjectAccess::GetObjCalcDistort, &ObjectAccess::SetObjCalcDistort, 0x1FF},
    {"solver mode", &ObjectAccess::GetSolverMode, &ObjectAccess::SetSolverMode, 4},
    {"effort", &ObjectAccess::GetSolverEffort, &ObjectAccess::SetSolverEffort, 2},
    {"transition", &ObjectAccess::GetSolverTransition, &ObjectAccess::SetSolverTransition, 9},
    {"auto mode", &ObjectAccess::GetSolverAutoMode, &ObjectAccess::SetSolverAutoMode, 1},
    {"start auto", &ObjectAccess::GetSolverStartAuto, &ObjectAccess::SetSolverStartAuto, 0},
    {"end auto", &ObjectAccess::GetSolverEndAuto, &ObjectAccess::SetSolverEndAuto, 0},
    {"start", &ObjectAccess::GetSolverStartFrame, &ObjectAccess::SetSolverStartFrame, 7},
    {"end", &ObjectAccess::GetSolverEndFrame, &ObjectAccess::SetSolverEndFrame, 77},
    {"filter size", &ObjectAccess::GetObjFilterSz, &ObjectAccess::SetObjFilterSz, 5},
    {"min track", &ObjectAccess::GetObjMinTrackLength, &ObjectAccess::SetObjMinTrackLength, 20},
    {"max trackers", &ObjectAccess::GetObjMaxTrackerCount, &ObjectAccess::SetObjMaxTrackerCount, 300},
    {"min per frame", &ObjectAccess::GetObjMinTrkPerFrm, &ObjectAccess::SetObjMinTrkPerFrm, 8},
    {"tk filter", &ObjectAccess::GetObjTkFilter, &ObjectAccess::SetObjTkFilter, 3},
    {"tk gap", &ObjectAccess::GetObjTkGap, &ObjectAccess::SetObjTkGap, 6},
    {"tk window", &ObjectAccess::GetObjTkWindow, &ObjectAccess::SetObjTkWindow, 11},
    {"coco", &ObjectAccess::GetObjCoCoName, &ObjectAccess::SetObjCoCoName, 0x676C6F62},
    {"no far", &ObjectAccess::GetSolverNoFarConvert, &ObjectAccess::SetSolverNoFarConvert, 1},
    {"filter mode", &ObjectAccess::GetObjFilterMode, &ObjectAccess::SetObjFilterMode, 2},
    {"ps mode", &ObjectAccess::GetObjProjScnMode, &ObjectAccess::SetObjProjScnMode, 1},
    {"ps hgrid", &ObjectAccess::GetObjProjScnHGrid, &ObjectAccess::SetObjProjScnHGrid, 17},
    {"ps vgrid", &ObjectAccess::GetObjProjScnVGrid, &ObjectAccess::SetObjProjScnVGrid, 13},
    {"exportable", &ObjectAccess::GetObjExportable, &ObjectAccess::SetObjExportable, 0},
    {"independent", &ObjectAccess::GetObjIsIndependent, &ObjectAccess::SetObjIsIndependent, 1},
    {"workflow", &ObjectAccess::GetObjSolveWorkflow, &ObjectAccess::SetObjSolveWorkflow, 2},
    {"adv type", &ObjectAccess::GetObjAdvLensType, &ObjectAccess::SetObjAdvLensType, 4},
    {"ana mode", &ObjectAccess::GetObjAnamorphDistanceMode, &ObjectAccess::SetObjAnamorphDistanceMode, 1},
    {"check frame", &ObjectAccess::GetCheckFrame, &ObjectAccess::SetCheckFrame, 42},
};

const DblRow kDblRows[] = {
    {"world size", &ObjectAccess::GetObjWorldSize, &ObjectAccess::SetObjWorldSize, 250.5},
    {"distort", &ObjectAccess::GetObjDistort, &ObjectAccess::SetObjDistort, -0.031},
    {"scene error", &ObjectAccess::GetSolverSceneError, &ObjectAccess::SetSolverSceneError, 0.42},
    {"alpha", &ObjectAccess::AlphaValue, &ObjectAccess::SetAlphaValue, 0.5},
    {"tk strength", &ObjectAccess::GetObjTkStrength, &ObjectAccess::SetObjTkStrength, 2.5},
    {"weight", &ObjectAccess::GetObjWeight, &ObjectAccess::SetObjWeight, 0.25},
    {"identity weight", &ObjectAccess::GetObjIdentiWeight, &ObjectAccess::SetObjIdentiWeight, 3},
    {"ps distance", &ObjectAccess::GetObjProjScnSDist, &ObjectAccess::SetObjProjScnSDist, 12.5},
    {"cubic", &ObjectAccess::GetObjCubic, &ObjectAccess::SetObjCubic, 0.002},
    {"quartic", &ObjectAccess::GetObjQuartic, &ObjectAccess::SetObjQuartic, -0.0007},
    {"eccentricity", &ObjectAccess::GetObjEccentricity, &ObjectAccess::SetObjEccentricity, -1.1},
    {"squash fov", &ObjectAccess::GetObjSquashFOV, &ObjectAccess::SetObjSquashFOV, 0.9},
    {"squash slope", &ObjectAccess::GetObjSquashSlope, &ObjectAccess::SetObjSquashSlope, 0.5},
    {"rolling", &ObjectAccess::GetObjSolvedRolling, &ObjectAccess::SetObjSolvedRolling, 0.3},
    {"check length", &ObjectAccess::GetCheckLength, &ObjectAccess::SetCheckLength, 25},
};

TEST_F(ObjectAccessTest, PlainAttributesReadBackUndoAndSurviveReload) {
    Pint o = AddTestObject(*app, shot, false, "Object01");
    const std::string before = Dump();
    // The history must be empty here, so that the single undo further down can only take back this
    // test's edit.
    ASSERT_EQ(app->UndoCount(), 0);

    // Member pointers go through a local: GCC 12's vptr sanitizer miscompiles
    // member->*pointer when the member is the fixture's.
    CvxI* a = app;
    // Begin and Accept bracket all the setters into one undo step, which is why one UndoScene call
    // is expected to restore the whole dump.
    a->Begin();
    for (const IntRow& r : kIntRows) EXPECT_EQ((a->*r.set)(o, r.value), 1) << r.name;
    for (const DblRow& r : kDblRows) EXPECT_EQ((a->*r.set)(o, r.value), 1) << r.name;
    // A point and a string do not fit the signatures of the two row types, so they are set and
    // read by hand.
    app->SetObjLensCenter(o, PoinT(0.01, -0.02));
    app->SetObjProjScnTarget(o, 1234567);
    app->SetObjName(o, "Renamed");
    app->Accept("Object Settings");

    // Runs on the edited, redone and reloaded scene. It uses the same index o each time, so a
    // reload also has to bring the objects back in their old order.
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        CvxI* b = app;
        for (const IntRow& r : kIntRows) EXPECT_EQ((b->*r.get)(o), r.value) << r.name;
        for (const DblRow& r : kDblRows) EXPECT_EQ((b->*r.get)(o), r.value) << r.name;
        EXPECT_EQ(app->GetObjLensCenter(o), PoinT(0.01, -0.02));
        EXPECT_EQ(app->GetObjProjScnTarget(o), 1234567);
        RString name;
        app->GetObjName(o, name);
        EXPECT_STREQ(name, "Renamed");
    };
    check("after the edit");

    RString text;
    ASSERT_EQ(app->UndoType(text, 0), 1);
    EXPECT_STREQ(text, "Object Settings");
    app->UndoScene(0);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two whole scene dumps.
    EXPECT_TRUE(Dump() == before);
    app->RedoScene();
    check("after redo");

    SaveAndReload();
    check("after reload");
}

TEST_F(ObjectAccessTest, NameIntoBufferHonoursItsSize) {
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    // The size counts the terminator: 5 leaves room for four characters, so Camera01 is cut to
    // Came and buf[4] holds the zero.
    app->GetObjName(cam, buf, 5);
    EXPECT_STREQ(buf, "Came");
    EXPECT_EQ(buf[5], 'x');  // nothing written past the given size
    char whole[32];
    EXPECT_STREQ(app->GetObjName(cam, whole, sizeof whole), "Camera01");
    // With size 0 there is no room even for a terminator, yet the call still returns the buffer it
    // was given.
    EXPECT_EQ(app->GetObjName(cam, buf, 0), buf);
    EXPECT_EQ(app->ObjectNameExists("Camera01"), 1);
    // Names are matched by case, and a null name counts as one that does not exist.
    EXPECT_EQ(app->ObjectNameExists("camera01"), 0);
    EXPECT_EQ(app->ObjectNameExists(nullptr), 0);
}

// A clone's name drops a trailing underscore with its digits, then takes the lowest free number
// from 1. Box_3 gives the base Box, where 1 is taken, so the copy is Box_2. Digits without an
// underscore belong to the base, so Box12 becomes Box12_1. Only the last group goes, so a_b_7
// becomes a_b_1, and a bare trailing underscore is not doubled.
TEST_F(ObjectAccessTest, CloneNames) {
    struct Case {
        std::vector<const char*> existing;
        const char* source;
        const char* expected;
    } cases[] = {
        {{"Box_1", "Box_3"}, "Box_3", "Box_2"},
        {{"Box"}, "Box", "Box_1"},
        {{"Box12"}, "Box12", "Box12_1"},
        {{"Box_"}, "Box_", "Box_1"},
        {{"Box_12", "Box_1"}, "Box_12", "Box_2"},
        {{"a_b_7"}, "a_b_7", "a_b_1"},
        {{"123"}, "123", "123_1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // Each case needs an empty scene, since names left from an earlier one would count as
        // taken: Box_1 from the first case would push the second to another number.
        corvex::test::MakeBareScene(*app);
        int s = AddTestShot(*app, 20);
        AddTestObject(*app, s, true, "Camera01");
        Pint src = -1;
        for (const char* name : c.existing) {
            Pint o = AddTestObject(*app, s, false, name);
            if (std::strcmp(name, c.source) == 0) src = o;
        }
        // Stops a case whose source is missing from its own list of existing names.
        ASSERT_GE(src, 0);
        Pint copy = app->CloneObj(src, 1);
        // The copy is appended at the end, so the indices of existing objects stay valid.
        ASSERT_EQ(copy, app->NObj() - 1);
        RString name;
        app->GetObjName(copy, name);
        EXPECT_STREQ(name, c.expected);
    }
}

// A camera is not copied: the call hands back the index it was given. A caller therefore cannot
// take a valid result as proof that a new object exists.
TEST_F(ObjectAccessTest, CloningACameraReturnsIt) {
    int n = app->NObj();
    EXPECT_EQ(app->CloneObj(cam, 0), cam);
    EXPECT_EQ(app->NObj(), n);
}

TEST_F(ObjectAccessTest, ShallowCloneKeepsNoTrackersOrChildren) {
    Pint root = AddTestObject(*app, shot, false, "Root");
    Pint box = AddTestObject(*app, shot, false, "Box");
    Pint child = AddTestObject(*app, shot, false, "Child");
    app->SetObjArbParent(box, root);
    app->SetObjArbParent(child, box);
    // Two entries written straight into the tracker list let the counts below tell a kept list (2)
    // from an emptied one (0).
    app->SetI(5, kClassObject, box, kObjTrackers, 0);
    app->SetI(9, kClassObject, box, kObjTrackers, 1);
    app->SetObjDistort(box, 0.125);

    // The second argument 1 asks for the shallow form, which leaves trackers and hierarchy
    // children behind; the deep tests pass 0.
    Pint copy = app->CloneObj(box, 1);
    // The camera, Root, Box, Child and the copy make five; a sixth would mean that Child had been
    // cloned too.
    EXPECT_EQ(app->NObj(), 5);
    EXPECT_GT(app->GetObjID(copy), app->GetObjID(child));
    EXPECT_EQ(app->FindObj(app->GetObjID(copy)), copy);
    EXPECT_EQ(app->GetCount(kClassObject, copy, kObjTrackers), 0);
    EXPECT_EQ(app->NObjArbChildren(copy), 0);
    // The copy stays under the source's hierarchy parent, so it must also be entered in that
    // parent's child list, which the next check counts.
    EXPECT_EQ(app->GetObjArbParent(copy), root);
    EXPECT_EQ(app->NObjArbChildren(root), 2);  // box and its copy
    EXPECT_EQ(app->GetObjDistort(copy), 0.125);
    EXPECT_EQ(app->GetObjParent(copy), cam);
    // The source is untouched.
    EXPECT_EQ(app->GetCount(kClassObject, box, kObjTrackers), 2);
    EXPECT_EQ(app->NObjArbChildren(box), 1);
}

TEST_F(ObjectAccessTest, DeepCloneCopiesChildrenAndStereoPartner) {
    Pint left = AddTestObject(*app, shot, false, "Left");
    Pint right = AddTestObject(*app, shot, false, "Right");
    Pint child = AddTestObject(*app, shot, false, "Kid");
    // The partner link is stored in each object separately, so the test sets both directions.
    app->SetObjOther(left, right);
    app->SetObjOther(right, left);
    app->SetObjArbParent(child, left);

    Pint copy = app->CloneObj(left, 0);
    ExpectCopyWithChild(copy, "Left_1", "Kid_1");
    EXPECT_EQ(app->NObjArbChildren(left), 1);  // the child clone left the source's list
    RString name;

    Pint partner = app->GetObjOther(copy);
    ASSERT_GE(partner, 0);
    app->GetObjName(partner, name);
    EXPECT_STREQ(name, "Right_1");
    // The two copies must point at each other. A partner link copied as it stands would lead back
    // to the source pair, which has to keep its own links.
    EXPECT_EQ(app->GetObjOther(partner), copy);
    EXPECT_EQ(app->GetObjOther(left), right);
    EXPECT_EQ(app->GetObjOther(right), left);
    // The camera and three sources plus three copies. Following the partner link back from Right
    // to Left must not produce another copy.
    EXPECT_EQ(app->NObj(), 7);
}

TEST_F(ObjectAccessTest, AParentThatWouldCloseALoopIsRefused) {
    Pint a = AddTestObject(*app, shot, false, "A");
    Pint b = AddTestObject(*app, shot, false, "B");
    Pint c = AddTestObject(*app, shot, false, "C");
    app->SetObjArbParent(b, a);
    app->SetObjArbParent(c, b);
    // With a above b above c, these try a itself, its child and its grandchild as its parent, so
    // the loop check has to look further than one level.
    for (Pint below : {a, b, c}) {
        app->SetObjArbParent(a, below);
        EXPECT_EQ(app->GetObjArbParent(a), -1) << below;
        EXPECT_EQ(app->GetObjArbParentID(a), 0) << below;
    }
    // Here b already has a parent, and a refused change must leave that link in place instead of
    // detaching b first.
    app->SetObjArbParent(b, b);
    EXPECT_EQ(app->GetObjArbParent(b), a);
    EXPECT_EQ(app->NObjArbChildren(b), 1);
    EXPECT_EQ(app->NObjArbChildren(c), 0);
    // Moving a child up to an ancestor is no loop.
    app->SetObjArbParent(c, a);
    EXPECT_EQ(app->GetObjArbParent(c), a);
    EXPECT_EQ(app->NObjArbChildren(a), 2);
    EXPECT_EQ(app->NObjArbChildren(b), 0);
}

TEST_F(ObjectAccessTest, CloningAHierarchyDamagedIntoALoopEnds) {
    // A file can hold a loop: A and B each the other's parent and child.
    Pint a = AddTestObject(*app, shot, false, "A");
    Pint b = AddTestObject(*app, shot, false, "B");
    // SetObjArbParent would refuse this loop, so the internal calls write each side directly: a
    // child list entry and a parent ID for each of the two links.
    app->InternalAddArbChild(a, b);
    app->InternalSetObjArbParentID(b, app->GetObjID(a));
    app->InternalAddArbChild(b, a);
    app->InternalSetObjArbParentID(a, app->GetObjID(b));
    int before = app->NObj();
    Pint copy = app->CloneObj(a, 0);
    ASSERT_GE(copy, 0);
    // Each object is copied once, although following child lists from A leads through B back to A.
    EXPECT_EQ(app->NObj(), before + 2);
    ExpectCopyWithChild(copy, "A_1", "B_1");
}

TEST_F(ObjectAccessTest, CheckLines) {
    Pint o = AddTestObject(*app, shot, false, "Object01");
    // Ends lie in one flat list, two points to a line, so five points make two whole lines and the
    // odd one is not counted.
    for (int i = 0; i < 5; i++) app->SetP(PoinT(i, i), kClassObject, o, kObjCheckEnds, i);
    EXPECT_EQ(app->NCheck(o), 2);
    app->Delete(5, kClassObject, o, kObjCheckEnds, 0);
    EXPECT_EQ(app->NewCheck(o), 0);
    EXPECT_EQ(app->NewCheck(o), 1);
    app->SetCheckEnd(o, 1, 1, PoinT(0.7, -0.3));
    app->SetCheckType(o, 1, 2);
    PoinT p;
    app->GetCheckEnd(o, 0, 0, p);
    EXPECT_EQ(p, PoinT(-0.2, 0.5));
    app->GetCheckEnd(o, 0, 1, p);
    EXPECT_EQ(p, PoinT(0.2, 0.5));
    app->DeleteCheck(o, 0);
    EXPECT_EQ(app->NCheck(o), 1);
    app->GetCheckEnd(o, 0, 1, p);
    EXPECT_EQ(p, PoinT(0.7, -0.3));
    EXPECT_EQ(app->GetCheckType(o, 0), 2);
}

TEST_F(ObjectAccessTest, AlphaMatch) {
    Pint o = AddTestObject(*app, shot, false, "Object01");
    app->SetAlphaValue(o, 0.5);
    EXPECT_EQ(app->DoesAlphaMatch(o, 0.9), 1);  // fewer than two levels
    app->SetShotAlphaLevels(shot, 3);
    // With three levels an alpha of 0.5 accepts values from 0.25 up to, but not including, 0.75,
    // so only the lower bound matches.
    EXPECT_EQ(app->DoesAlphaMatch(o, 0.25), 1);
    EXPECT_EQ(app->DoesAlphaMatch(o, 0.5), 1);
    EXPECT_EQ(app->DoesAlphaMatch(o, 0.75), 0);
    EXPECT_EQ(app->DoesAlphaMatch(o, 0.2499), 0);
}

// Builds a recognisable record from one number, set in the kind and in one element of each array,
// with the rest zero. The number should be whole, since kind drops any fraction.
CoarseCoef Coef(double v) {
    CoarseCoef c{};
    c.kind = int(v);
    c.cx[0] = v;
    c.cy[5] = v;
    return c;
}

TEST_F(ObjectAccessTest, ClearMotionEstimates) {
    // Clearing past the end extends the list to last + 1 records, and clearing inside it never
    // shortens it. So 5 records cleared over 10-12 become 13, while 20 cleared over 5-7 stay 20.
    struct Case {
        int records, first, last, count;
    } cases[] = {{5, 10, 12, 13}, {20, 5, 7, 20}, {8, 6, 12, 13}, {0, 0, 2, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.records << " records, clear " << c.first << "-" << c.last);
        // The cases share one camera, so records left from a longer case would spoil the next
        // count.
        app->ResetObjMotEst(cam);
        for (int f = 0; f < c.records; f++) app->SetObjMotEst(cam, f, Coef(f + 1));
        app->ClearObjMotEst(cam, c.first, c.last);
        ASSERT_EQ(app->GetCount(kClassObject, cam, kObjMotEst), c.count);
        for (int f = 0; f < c.count; f++) {
            CoarseCoef got;
            app->GetObjMotEst(cam, f, got);
            // Cleared frames and frames added to fill the list both read as zero. With 8 records
            // cleared over 6-12, frame 5 still holds 6, frame 6 was cleared and frame 9 never had
            // a value.
            double want = (f >= c.first && f <= c.last) || f >= c.records ? 0 : f + 1;
            EXPECT_EQ(got.kind, int(want)) << f;
            EXPECT_EQ(got.cx[0], want) << f;
            EXPECT_EQ(got.cy[5], want) << f;
        }
    }
}

TEST_F(ObjectAccessTest, ShotCameraAndEffectiveCamera) {
    int s2 = AddTestShot(*app, 10);
    Pint mover = AddTestObject(*app, s2, false, "Mover");
    // The shot's only object is not a camera, so there is none to return.
    EXPECT_EQ(app->GetShotCamera(s2), -1);
    EXPECT_EQ(app->GetShotCamera(shot), cam);
    Pint onCam = AddTestObject(*app, shot, false, "OnCam");
    EXPECT_EQ(app->GetObjEffCamera(onCam), cam);
    EXPECT_EQ(app->GetObjEffCamera(cam), cam);
    EXPECT_EQ(app->GetObjIsCamera(cam), 1);
    EXPECT_EQ(app->GetObjIsCamera(onCam), 0);
    // A broken parent chain ends instead of looping.
    app->SetObjParent(mover, onCam);
    // The two objects now name each other as parent and neither is a camera, so the search has to
    // stop by itself and report -1.
    app->SetObjParent(onCam, mover);
    EXPECT_EQ(app->GetObjEffCamera(mover), -1);
    // Index 99 lies past the last object, so the search must check a parent index before following
    // it.
    app->SetObjParent(onCam, 99);
    EXPECT_EQ(app->GetObjEffCamera(onCam), -1);
}

TEST_F(ObjectAccessTest, ChangeShotMovesObjectAndChildren) {
    int s2 = AddTestShot(*app, 10);
    Pint cam2 = AddTestObject(*app, s2, true, "Camera02");
    Pint o = AddTestObject(*app, shot, false, "Box");
    Pint kid = AddTestObject(*app, shot, false, "Kid");
    app->SetObjArbParent(kid, o);
    // The object takes the camera of its new shot as parent. Its hierarchy children go along,
    // since otherwise the kid would stay in the old shot under the old camera.
    app->ChangeObjShot(o, s2);
    EXPECT_EQ(app->GetObjShot(o), s2);
    EXPECT_EQ(app->GetObjParent(o), cam2);
    EXPECT_EQ(app->GetObjShot(kid), s2);
    EXPECT_EQ(app->GetObjParent(kid), cam2);
    // A camera is not moved: the call leaves it in its own shot.
    app->ChangeObjShot(cam, s2);
    EXPECT_EQ(app->GetObjShot(cam), shot);
}

TEST_F(ObjectAccessTest, HierarchyListsStaySortedAndUnique) {
    Pint parent = AddTestObject(*app, shot, false, "P");
    Pint a = AddTestObject(*app, shot, false, "A");
    Pint b = AddTestObject(*app, shot, false, "B");
    Pint c = AddTestObject(*app, shot, false, "C");
    // Added as c, a, b and then a again, the list must still read a, b, c with no repeat.
    app->InternalAddArbChild(parent, c);
    app->InternalAddArbChild(parent, a);
    app->InternalAddArbChild(parent, b);
    app->InternalAddArbChild(parent, a);
    ASSERT_EQ(app->NObjArbChildren(parent), 3);
    EXPECT_EQ(app->GetObjArbChild(parent, 0), a);
    EXPECT_EQ(app->GetObjArbChild(parent, 1), b);
    EXPECT_EQ(app->GetObjArbChild(parent, 2), c);
    app->InternalDropArbChild(parent, b);
    // Dropping a child that is no longer listed changes nothing.
    app->InternalDropArbChild(parent, b);
    EXPECT_EQ(app->NObjArbChildren(parent), 2);

    app->SetObjArbParent(b, a);
    EXPECT_EQ(app->IsArbChildOf(b, a), 1);
    // An object is not its own child, and -1 as the parent matches nothing.
    EXPECT_EQ(app->IsArbChildOf(b, b), 0);
    EXPECT_EQ(app->IsArbChildOf(b, -1), 0);
    // Passing -1 detaches b on both sides: its parent ID becomes 0 and a's list loses the entry.
    app->SetObjArbParent(b, -1);
    EXPECT_EQ(app->GetObjArbParent(b), -1);
    EXPECT_EQ(app->GetObjArbParentID(b), 0);
    EXPECT_EQ(app->NObjArbChildren(a), 0);
}

TEST_F(ObjectAccessTest, RenderCameraAndNearDistance) {
    EXPECT_EQ(app->GetObjIsRenderCamera(cam), 0);
    // Only the shot's name changes between the two camera checks, so the answer depends on it.
    app->SetShotName(shot, "/tmp/renders/empty_shot_0001.png");
    EXPECT_EQ(app->GetObjIsRenderCamera(cam), 1);
    Pint o = AddTestObject(*app, shot, false, "Box");
    EXPECT_EQ(app->GetObjIsRenderCamera(o), 0);
    EXPECT_GE(app->GetObjNearDistance(cam), 0);
}

TEST(SolverModeTables, ListsAndShortNames) {
    // An assertion, because the checks below read positions up to 10.
    ASSERT_EQ(solver_mode_count, 11);
    EXPECT_EQ(solver_mode_val[0], kSolverDisabled);
    EXPECT_STREQ(solver_mode_name[0], "Disabled");
    EXPECT_STREQ(solver_mode_name[6], "ArboTrack");
    // List position and mode value differ: position 6 holds mode 10 and position 10 holds mode 5.
    // Code that turns a menu position into a mode has to go through solver_mode_val.
    EXPECT_EQ(solver_mode_val[6], 10);
    EXPECT_STREQ(solver_mode_name[10], "From Path");
    EXPECT_EQ(solver_mode_val[10], 5);
    EXPECT_STREQ(short_solver_mode_name[3], "Ref.Tripod");
    // The short names are indexed by mode value instead. Entry 10 is therefore Arbo, matching mode
    // 10 at list position 6, and not From Path at list position 10.
    EXPECT_STREQ(short_solver_mode_name[10], "Arbo");
}

}  // namespace
