/*
 * Checks the wrappers that address one scene element by kind and a packed index, and that forward
 * names, colours, transforms, selection and deletion to the scene. Tests build elements in the
 * fixture's scene, wrap them by index, act through the wrapper and read the scene back, or the
 * other way round. The single selection lives in two scene values, the kind in slot 2 and the
 * packed index in slot 3, and some tests write these raw to try indices that name nothing.
 * Wrappers returned as raw pointers belong to the caller, so they go into a unique_ptr or, for
 * lists, through FreeSelectedThings.
 */
#include "engine/scene/thing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "engine/mesh/mesh_placement.h"
#include "engine/mesh/mesh_records.h"
#include "engine/prefs/color_prefs.h"
#include "engine/prefs/prefs.h"
#include "engine/roto/flex_things.h"
#include "engine/roto/roto_splines.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::AddSolvedTracker;
using corvex::test::AddTestTracker;

// Copies the name into a std::string, so that EXPECT_EQ compares text and not character pointers.
std::string NameOf(const Thing& t) {
    RString n;
    t.GetName(n);
    return static_cast<const char*>(n);
}

// The tolerance is absolute and applies per component; the default of 1e-9 absorbs rounding from
// transforms and nothing larger.
void ExpectVec(const Vector& got, const Vector& want, double tol = 1e-9) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}

// The scene (app) and its first camera (cam) come from the base fixture. The camera has index 0,
// so objects a test adds start at 1.
class ThingTest : public corvex::test::FreshSceneTest {
protected:
    Mint AddMesh(Pint owner) {
        // The count before sprouting is the index the new mesh will get, so it has to be read
        // first.
        Mint m = app->NMesh();
        app->Sprout(kClassMesh, m);
        app->SetI(owner, kClassMesh, m, kMeshObject);
        app->SetMeshScale(m, Vector(1, 1, 1));
        app->SetMeshTrans(m, Transform(1.0));
        // CapabilityFlags puts 3 here on one mesh and expects its flags to rise by 64, from 926 to
        // 990; the -1 is the setting without that bit.
        app->SetI(-1, kClassMesh, m, 48);
        return m;
    }
    void SelectMeshes(std::initializer_list<Mint> ms) {
        for (Mint m : ms) app->SetMeshSelected(m, 1);
    }
};

TEST_F(ThingTest, PackedIndicesAndNames) {
    for (int i = 0; i < 3; i++) app->NewLight();
    app->SetLightName(2, "Sun");
    LightThing light(app, 2, -1);
    // The light number sits above the low 16 bits and the ray within them: light 2 with ray -1
    // gives 0x2FFFF. The low half must be read back signed, or -1, which means the whole light,
    // would come out as 65535.
    EXPECT_EQ(light.Index(), 0x2FFFF);
    EXPECT_EQ(light.Lidx(), 2);
    EXPECT_EQ(light.Ridx(), -1);
    EXPECT_EQ(NameOf(light), "Sun");
    LightThing ray(app, 2, 0);
    // Rays count from 0 in the index but from 1 in the name.
    EXPECT_EQ(NameOf(ray), "Sun.Ray1");
    EXPECT_EQ(LightThing(app, 0x2FFFF).Ridx(), -1);

    // The camera already holds index 0, so three more objects are needed before object 3 exists.
    for (int i = 0; i < 3; i++) app->NewObj(1);
    app->SetObjName(3, "Rig");
    app->NewCheck(3);
    app->NewCheck(3);
    ChecklineThing chk(app, 3, 1, 0);
    EXPECT_EQ(chk.Index(), (3 << 18) | 4 | 1);
    EXPECT_EQ(chk.Pidx(), 3);
    EXPECT_EQ(chk.Lidx(), 1);
    EXPECT_EQ(chk.Ridx(), 0);
    EXPECT_EQ(NameOf(chk), "Rig.Chk2.start");
    EXPECT_EQ(NameOf(ChecklineThing(app, 3, 1, 1)), "Rig.Chk2.end");
    struct Case {
        int type, axes;
        const char* suffix;
    };
    // The suffix depends on the check type together with the scene's axis setting: type 0x202
    // reads Y under setting 0 but Z under setting 1, and 0x200 adds nothing.
    for (Case c : {Case{0x202, 0, " ||Y w/length"}, Case{0x202, 1, " ||Z w/length"}, Case{0x103, 2, " on Y"},
                   Case{0x101, 1, " on X"}, Case{0x200, 0, ""}}) {
        app->SetCheckType(3, 1, c.type);
        app->SetI(c.axes, kClassScene, 4);
        // The same wrapper is asked again after each change, so the name has to be built from the
        // scene at the time of the call.
        EXPECT_EQ(NameOf(chk), std::string("Rig.Chk2.start") + c.suffix) << c.type << " " << c.axes;
    }
}

TEST_F(ThingTest, EqualityKindsAndClones) {
    TkInt t = AddTestTracker(*app, cam);
    TrackerThing a(app, t), b(app, t);
    SeedThing seed(app, t);
    EXPECT_EQ(a == b, 1);
    // Both wrap tracker t, so equality has to compare the kind as well as the index.
    EXPECT_EQ(a == seed, 0);
    std::unique_ptr<Thing> c(seed.Clone());
    EXPECT_EQ(*c == seed, 1);
    EXPECT_EQ(c->Tidx(), t);
    EXPECT_EQ(NameOf(seed), "Tracker1 Seed");
    // One wrapper class serves two kinds; which one it reports depends on the object it points at.
    EXPECT_EQ(ObjThing(app, cam).Kind(), kThingCamera);
    Pint obj = app->NewObj(1);
    ObjThing o(app, obj);
    EXPECT_EQ(o.Kind(), kThingMovingObject);
    EXPECT_EQ(o.Oidx(), obj);
    // An accessor for a different kind of element answers -1, so callers can probe without
    // checking the kind first.
    EXPECT_EQ(o.Midx(), -1);
}

TEST_F(ThingTest, CapabilityFlags) {
    TkInt plain = AddTestTracker(*app, cam);
    TkInt seed = AddTestTracker(*app, cam);
    app->SetI(1, kClassTracker, seed, kTkIsSeed);
    Mint prim = AddMesh(-1);
    Mint general = AddMesh(-1);
    app->SetI(3, kClassMesh, prim, 48);
    app->NewLight();
    app->AddExtra();
    struct Case {
        std::unique_ptr<Thing> t;
        int flags;
    };
    // The entries own move-only pointers, which is why they are built in place in an array and
    // read by reference; a braced list in the loop would have to copy them.
    Case cases[] = {
        {std::make_unique<TrackerThing>(app, plain), 912},
        {std::make_unique<TrackerThing>(app, seed), 914},
        {std::make_unique<SeedThing>(app, plain), 898},
        {std::make_unique<ExtraThing>(app, 0), 914},
        {std::make_unique<MeshThing>(app, general), 926},
        {std::make_unique<MeshThing>(app, prim), 990},
        {std::make_unique<ObjThing>(app, cam), 935},
        {std::make_unique<ObjThing>(app, app->NewObj(1)), 903},
        {std::make_unique<LightThing>(app, 0, -1), 914},
        {std::make_unique<ChecklineThing>(app, cam, 0, 0), 16},
        {std::make_unique<SplineThing>(app, 0), 400},
        {std::make_unique<CurveThing>(app, 0, -1), 16},
    };
    // The sums can be compared bit by bit: a seed tracker has 2 more than a plain one (914 against
    // 912), and the camera has 32 more than a moving object (935 against 903).
    for (const Case& c : cases) {
        EXPECT_EQ(c.t->GetFlags(), c.flags) << c.t->Kind();
        // TestF answers 1 or 0, not the masked bit, so a plain comparison with 32 would fail for
        // the camera.
        EXPECT_EQ(c.t->TestF(kThingIsCamera), (c.flags & 32) ? 1 : 0);
    }
}

TEST_F(ThingTest, SelectedThingChecksTheStoredIndex) {
    for (int i = 0; i < 5; i++) app->NewLight();
    app->SetI(kThingLight, kClassScene, 2);
    // With five lights the last is number 4. 0x50000 means light 5, ray 0, which does not exist,
    // so nothing may be returned even though the kind is valid. 0x4FFFF below is light 4 as a
    // whole.
    app->SetI(0x50000, kClassScene, 3);
    EXPECT_EQ(app->SelectedThing(), nullptr);
    app->SetI(0x4FFFF, kClassScene, 3);
    std::unique_ptr<Thing> t(app->SelectedThing());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Kind(), kThingLight);
    EXPECT_EQ(t->Lidx(), 4);

    struct Case {
        int kind, index;
        bool found;
    };
    app->NewCheck(cam);
    for (Case c :
         {Case{kThingExtra, 0, false}, Case{kThingCamera, 0, true}, Case{kThingMovingObject, 1, false},
          Case{kThingCheckline, (0 << 18) | 1, true}, Case{kThingCheckline, (0 << 18) | (1 << 2) | 1, false},
          Case{kThingCheckline, -1, false}, Case{kThingSpline, 0, true}, Case{kThingSpline, 1, false},
          Case{kThingTracker, 0, false}, Case{5, 0, false}, Case{kThingCamera, -1, false}}) {
        // Writing both slots directly bypasses SelectThing, so the lookup itself has to reject a
        // missing element, a negative index or a kind it cannot build.
        app->SetI(c.kind, kClassScene, 2);
        app->SetI(c.index, kClassScene, 3);
        std::unique_ptr<Thing> h(app->SelectedThing());
        EXPECT_EQ(h != nullptr, c.found) << c.kind << " " << c.index;
        if (h) {
            EXPECT_EQ(h->Index(), c.index);
        }
    }
}

TEST_F(ThingTest, SelectingTrackersMeshesAndOtherThings) {
    TkInt own = AddTestTracker(*app, cam);
    TkInt own2 = AddTestTracker(*app, cam);
    Pint other = app->NewCamera();
    TkInt foreign = AddTestTracker(*app, other);
    // Selected beforehand, so that the next call has something to drop: picking one tracker must
    // replace the tracker selection, not add to it.
    app->SetI(1, kClassTracker, own2, kTkSelected);

    TrackerThing t(app, own);
    app->SelectThing(&t);
    EXPECT_EQ(app->IsSelected(own), 1);
    EXPECT_EQ(app->IsSelected(own2), 0);
    std::unique_ptr<Thing> sel(app->SelectedThing());
    ASSERT_NE(sel, nullptr);
    // Trackers of the camera are read back through their own selected flags; the lookup still has
    // to produce an equal wrapper.
    EXPECT_EQ(*sel == t, 1);

    // A tracker of another object is recorded as the single selection.
    TrackerThing f(app, foreign);
    app->SelectThing(&f);
    EXPECT_EQ(app->IsSelected(own), 0);
    EXPECT_EQ(app->GetI(kClassScene, 2), kThingTracker);
    EXPECT_EQ(app->GetI(kClassScene, 3), foreign);

    Mint m = AddMesh(-1);
    MeshThing mt(app, m);
    app->SelectThing(&mt);
    EXPECT_EQ(app->NMeshSelected(), 1);
    EXPECT_EQ(app->GetI(kClassScene, 2), -1);  // dropped by the mesh selection

    ObjThing ot(app, other);
    app->SelectThing(&ot);
    // Tracker, mesh and single selections exclude one another here, so picking an object must also
    // empty the mesh selection.
    EXPECT_EQ(app->NMeshSelected(), 0);
    EXPECT_EQ(app->GetI(kClassScene, 2), kThingCamera);
    EXPECT_EQ(app->GetI(kClassScene, 3), other);
    EXPECT_EQ(app->AnythingSelected(), 1);

    // Selecting null is the way to clear; both slots go to -1, so no stale index is left beside an
    // empty kind.
    app->SelectThing(nullptr);
    EXPECT_EQ(app->GetI(kClassScene, 2), -1);
    EXPECT_EQ(app->GetI(kClassScene, 3), -1);
    EXPECT_EQ(app->AnythingSelected(), 0);
}

TEST_F(ThingTest, SelectedThingsMeshesFirst) {
    Mint m0 = AddMesh(-1), m1 = AddMesh(-1);
    TkInt t[3];
    for (TkInt& k : t) {
        k = AddTestTracker(*app, cam);
        app->SetSelected(k, 1);
    }
    // Picked in reverse order, to show that the list comes back in mesh index order and not in the
    // order of selection.
    SelectMeshes({m1, m0});
    // Set again after the meshes, so the counts below do not depend on what picking a mesh does to
    // the trackers.
    for (TkInt k : t) app->SetSelected(k, 1);
    Tab<Thing*> out;
    // With 0 as second argument the list stops at the meshes when there are some; with 1 it goes
    // on to the trackers, giving 2 + 3 = 5.
    EXPECT_EQ(app->SelectedThings(out, 0), 2);
    EXPECT_EQ(out[0]->Midx(), m0);
    EXPECT_EQ(out[1]->Midx(), m1);
    EXPECT_EQ(app->SelectedThings(out, 1), 5);
    // The list is refilled from the start on each call. Had the second call appended to the two
    // entries already there, slot 4 would hold t[0].
    EXPECT_EQ(out[4]->Tidx(), t[2]);
    EXPECT_EQ(app->AnythingSelected(), 5);
    app->FreeSelectedThings(out);
    EXPECT_EQ(out.Count(), 0);
    // One selected tracker is the single selection.
    app->ClearMeshSelection();
    app->SetSelected(t[0], 0);
    app->SetSelected(t[2], 0);
    std::unique_ptr<Thing> one(app->SelectedThing());
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->Tidx(), t[1]);
}

// Preference 364 decides whether the selected object overrides the active one. With nothing
// selected the active object is the answer even when the preference is on.
TEST_F(ThingTest, RelevantObjectFollowsTheSelectionOnlyWhenAsked) {
    Pint other = app->NewCamera();
    ObjThing o(app, other);
    app->SelectThing(&o);
    SetPrefI(364, 0);
    EXPECT_EQ(app->GetRelevantObject(), app->activeObj);
    SetPrefI(364, 1);
    EXPECT_EQ(app->GetRelevantObject(), other);
    app->ZapThing();
    EXPECT_EQ(app->GetRelevantObject(), app->activeObj);
}

TEST_F(ThingTest, TrackerPositionsByState) {
    TkInt solved = AddSolvedTracker(*app, cam, Vector(1, 2, 3));
    // Differs from the solved position, so the reads below show which of the two was used.
    app->SetTrackerSeedPos(solved, Vector(9, 9, 9));
    TrackerThing ts(app, solved);
    Transform L;
    ts.GetLocalTrans(0, L);
    ExpectVec(L.Offset(), Vector(1, 2, 3));
    Transform to(1.0);
    to.SetOffset(Vector(5, 5, 5));
    ts.SetLocalTrans(0, to);  // solved and unlocked: nothing
    ExpectVec(app->GetTrackerSeedPos(solved), Vector(9, 9, 9));
    ExpectVec(app->GetTrackerSolvePos(solved), Vector(1, 2, 3));

    TkInt seed = AddTestTracker(*app, cam);
    // Marked as a seed and unsolved, the tracker reads and writes its seed position, so the move
    // that was ignored above takes effect here.
    app->SetI(1, kClassTracker, seed, kTkIsSeed);
    TrackerThing tseed(app, seed);
    tseed.SetLocalTrans(0, to);
    tseed.GetLocalTrans(0, L);
    ExpectVec(L.Offset(), Vector(5, 5, 5));

    TkInt plain = AddTestTracker(*app, cam);
    TrackerThing(app, plain).GetLocalTrans(0, L);
    // Neither solved nor marked as a seed, the tracker has no position and reports the origin.
    ExpectVec(L.Offset(), Vector());
    // The seed wrapper writes the seed position whether or not the tracker is marked as a seed.
    SeedThing(app, plain).SetLocalTrans(0, to);
    ExpectVec(app->GetTrackerSeedPos(plain), Vector(5, 5, 5));

    // A moving object's tracker lives in the object's space.
    Pint obj = app->NewObj(1);
    Transform pose(1.0);
    pose.SetOffset(Vector(10, 0, 0));
    app->SetObjSeedTrans(obj, 0, pose, kKeySet, kPathCornerAll);
    // The path is computed from the key just set, so the object has its pose at frame 0 before the
    // tracker is read.
    app->CalcPathSpline(obj, 1, 0);
    TkInt ot = AddSolvedTracker(*app, obj, Vector(1, 0, 0));
    Transform W;
    TrackerThing(app, ot).GetWorldTrans(0, W);
    // Object offset 10 plus the tracker's own 1 along x; the local position alone would give 1.
    ExpectVec(W.Offset(), Vector(11, 0, 0));
}

TEST_F(ThingTest, GenericApplyTransformScalesThePosition) {
    int p = app->AddExtra();
    app->SetExtraPos(p, 0, Vector(1, 2, 3));
    ExtraThing e(app, p);
    Transform id(1.0);
    // The second argument is a uniform scale about the origin, so with an identity transform (1,
    // 2, 3) becomes (2, 4, 6).
    e.ApplyTransform(0, 2, id);
    ExpectVec(app->GetExtraPos(p), Vector(2, 4, 6));
    Transform shift(1.0);
    shift.SetOffset(Vector(1, 0, 0));
    e.ApplyTransform(0, 1, shift);
    ExpectVec(app->GetExtraPos(p), Vector(3, 4, 6));

    Mint m = AddMesh(-1);
    MeshThing mt(app, m);
    // A mesh takes the factor into its own scale. Its offset ends at 1 and not 3, so the shift is
    // not multiplied by the factor.
    mt.ApplyTransform(0, 3, shift);
    ExpectVec(app->GetMeshScale(m), Vector(3, 3, 3));
    ExpectVec(app->GetMeshTrans(m).Offset(), Vector(1, 0, 0));
}

TEST_F(ThingTest, ToolValues) {
    int p = app->AddExtra();
    app->SetExtraPos(p, 0, Vector(1, 2, 3));
    ExtraThing e(app, p);
    Vector v;
    e.GetForTool(kToolPosition, 0, v);
    ExpectVec(v, Vector(1, 2, 3));
    app->SetI(1, kClassScene, 4);  // display Y-up
    e.GetForTool(kToolPosition, 0, v);
    // Y-up display shows a stored (x, y, z) as (x, z, -y). Writing goes through the inverse, so
    // the entered (4, 5, 6) is stored as (4, -6, 5).
    ExpectVec(v, Vector(1, 3, -2));
    Vector to(4, 5, 6);
    e.SetForTool(kToolPosition, 0, to);
    ExpectVec(app->GetExtraPos(p), Vector(4, -6, 5));
    // A point has no size or segments: the read gives neutral values, ones for scale and zeros for
    // segments, instead of leaving v as it was.
    e.GetForTool(kToolScale, 0, v);
    ExpectVec(v, Vector(1, 1, 1));
    e.GetForTool(kToolSegments, 0, v);
    ExpectVec(v, Vector());

    ObjThing o(app, cam);
    // Comparing the dump of the whole scene shows that scaling a camera writes nothing anywhere,
    // not just that the scale still reads 1.
    std::string before = static_cast<const char*>(app->DumpText());
    o.GetForTool(kToolScale, 0, v);
    ExpectVec(v, Vector(1, 1, 1));
    Vector big(3, 3, 3);
    o.SetForTool(kToolScale, 0, big);
    EXPECT_EQ(before, std::string(static_cast<const char*>(app->DumpText())));
}

TEST_F(ThingTest, ObjectToolValuesEditTheDisplayedKey) {
    // Uses an axis setting that passes positions through unchanged, so tool values and key values
    // can be compared directly.
    app->SetI(0, kClassScene, 4);
    ObjThing o(app, cam);
    HexKey k;
    // Read first, so the fields not assigned below keep valid values when the key is written back.
    app->GetObjHex(cam, 4, k, kPathDisplayed);
    k.v[3] = 0.1;
    k.v[4] = 0.2;
    k.v[5] = 0.3;
    k.flag = kKeySet;
    // Sets six extra type bits, 8 to 13, three for position and three for angles, so it shows
    // which ones an edit clears.
    k.type = kPathCornerAll | 0x3F00;
    app->SetObjHex(cam, 4, k, kPathDisplayed);
    Vector v;
    o.GetForTool(kToolAngles, 4, v);
    // The tool shows the first two angles swapped: stored 0.1, 0.2, 0.3 appears as 0.2, 0.1, 0.3.
    // Writing swaps them back, as the check on 0.6 and 0.5 further down shows.
    ExpectVec(v, Vector(0.2, 0.1, 0.3));
    EXPECT_EQ(o.HasKey(4), 1);
    EXPECT_EQ(o.HasKey(5), 0);

    Vector pos(7, 8, 9);
    o.SetForTool(kToolPosition, 4, pos);
    app->GetObjHex(cam, 4, k, kPathDisplayed);
    EXPECT_EQ(k.v[0], 7);
    EXPECT_EQ(k.v[2], 9);
    EXPECT_EQ(k.type, kPathCornerAll | 0x3800);  // position bits cleared
    Vector ang(0.5, 0.6, 0.7);
    o.SetForTool(kToolAngles, 4, ang);
    app->GetObjHex(cam, 4, k, kPathDisplayed);
    EXPECT_EQ(k.v[3], 0.6);
    EXPECT_EQ(k.v[4], 0.5);
    // The position edit took away 0x0700 and the angle edit takes the remaining 0x3800, leaving
    // the base type.
    EXPECT_EQ(k.type, kPathCornerAll);
    o.GetForTool(kToolPosition, 4, v);
    ExpectVec(v, Vector(7, 8, 9));
}

TEST_F(ThingTest, ObjectLocalTransformKeysOrMovesTheWholeScene) {
    ObjThing o(app, cam);
    Transform L;
    o.GetLocalTrans(6, L);
    // Moves relative to the current pose, so the rotation stays and the key made by the write
    // differs in offset alone.
    L.SetOffset(L.Offset() + Vector(0, 0, 5));
    o.SetLocalTrans(6, L);
    HexKey k;
    app->GetObjHex(cam, 6, k, kPathDisplayed);
    EXPECT_EQ(k.flag, kKeySet);
    EXPECT_EQ(k.type, xfkey_default_keytype);
    Transform now;
    o.GetLocalTrans(6, now);
    ExpectVec(now.Offset(), L.Offset());

    // Affecting the whole scene: the camera's solved path exists, so the
    // move goes to the scene, which carries the trackers along.
    for (int f = 0; f < 10; f++)
        app->SetObjSolveTrans(cam, f, app->GetObjTrans(cam, f), kKeySet, kPathCornerAll);
    TkInt t = AddSolvedTracker(*app, cam, Vector(1, 1, 1));
    app->affectWhole = 1;
    o.GetLocalTrans(3, L);
    L.SetOffset(L.Offset() + Vector(2, 0, 0));
    o.SetLocalTrans(3, L);
    // The camera's move of 2 along x reaches the tracker as well, from (1, 1, 1) to (3, 1, 1),
    // while the camera itself still ends where it was asked to go.
    ExpectVec(app->GetTrackerSolvePos(t), Vector(3, 1, 1));
    o.GetLocalTrans(3, now);
    ExpectVec(now.Offset(), L.Offset());
}

TEST_F(ThingTest, DisplayFieldsForwardToTheirElements) {
    TkInt t = AddTestTracker(*app, cam);
    TrackerThing tt(app, t);
    // A tracker without a colour of its own falls back to a preference; once set, its own colour
    // wins.
    EXPECT_EQ(tt.Color(), ColorPref(10));
    tt.SetColor(0x123456);
    EXPECT_EQ(tt.Color(), 0x123456);
    tt.SetHidden(1);
    EXPECT_EQ(app->IsTrackerShown(t), 0);
    // Both wrappers read the same tracker, so hiding it through one hides it through the other.
    EXPECT_EQ(SeedThing(app, t).Hidden(), 1);
    tt.SetExportable(0);
    EXPECT_EQ(tt.Exportable(), 0);
    tt.SetName("Corner");
    EXPECT_EQ(NameOf(tt), "Corner");

    int n = app->NewLight();
    // Wraps ray 3, yet the name and visibility it sets belong to the whole light. The stored name
    // is Key, and the ray suffix is added on reading.
    LightThing lt(app, n, 3);
    lt.SetName("Key");
    lt.SetHidden(1);
    EXPECT_EQ(app->GetLightShow(n), 0);
    EXPECT_EQ(NameOf(lt), "Key.Ray4");

    ObjThing ot(app, cam);
    ot.SetColor(0xABCDEF);
    EXPECT_EQ(app->GetObjColor(cam), 0xABCDEF);
    EXPECT_EQ(ot.Exportable(), 1);

    // The scene's own roto spline: its stored colour is unset.
    SplineThing st(app, 0);
    // Stores the unset marker explicitly. The wrapper must translate it into a preference colour,
    // chosen by whether the spline has an object, and never hand the marker itself out.
    app->SetI(kSplineUnsetColor, kClassSpline, 0, kSplineColor);
    int want = ColorPref(app->GetSplineObj(0) < 0 ? 380 : 50);
    EXPECT_EQ(st.Color(), want);
    EXPECT_NE(st.Color(), kSplineUnsetColor);
    st.SetColor(0x010203);
    EXPECT_EQ(st.Color(), 0x010203);
    st.SetName("Matte");
    EXPECT_EQ(NameOf(st), "Matte");
    EXPECT_EQ(st.Pidx(), cam);

    ChecklineThing chk(app, cam, 0, 0);
    EXPECT_EQ(chk.Color(), 0);
    EXPECT_EQ(chk.Exportable(), 1);
}

TEST_F(ThingTest, TrackerNameIntoABufferIsCutToItsSize) {
    TkInt t = AddTestTracker(*app, cam);
    app->SetTrackerName(t, "Left eye corner");
    char buf[12];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(app->GetTrackerName(t, buf + 2, 6), buf + 2);
    // The size counts the terminator: 6 bytes hold five characters and the zero, filling buf[2] to
    // buf[7]. The bytes on either side must keep their fill.
    EXPECT_STREQ(buf + 2, "Left ");
    for (int i : {0, 1, 8, 9, 10, 11}) EXPECT_EQ(buf[i], 'x') << i;
    // With size 0 there is no room even for the terminator, so nothing may be written, and the
    // pointer still comes back.
    EXPECT_EQ(app->GetTrackerName(t, buf, 0), buf);
    EXPECT_EQ(buf[0], 'x');
    char whole[32];
    app->GetTrackerName(t, whole, sizeof whole);
    EXPECT_STREQ(whole, "Left eye corner");
}

TEST_F(ThingTest, KillDeletesTheElement) {
    AddTestTracker(*app, cam);
    AddTestTracker(*app, cam);
    TrackerThing(app, 0).Kill();
    ASSERT_EQ(app->TNTracker(), 1);
    RString n;
    app->GetTrackerName(0, n);
    // The second tracker moves down to index 0 but keeps its name, so a wrapper made earlier for
    // index 1 would no longer point at it.
    EXPECT_STREQ(n, "Tracker2");

    app->NewLight();
    app->NewLight();
    // Killing through a ray removes the whole light, and killing through one end below removes the
    // whole check line.
    LightThing(app, 1, 0).Kill();
    EXPECT_EQ(app->NLight(), 1);

    int p = app->AddExtra();
    ExtraThing(app, p).Kill();
    EXPECT_EQ(app->NExtra(), 0);

    app->NewCheck(cam);
    ChecklineThing(app, cam, 0, 1).Kill();
    EXPECT_EQ(app->NCheck(cam), 0);

    // The fresh scene already holds a spline, so the count is compared with its earlier value and
    // not with zero.
    int splines = app->TNSpline();
    SplineThing(app, 0).Kill();
    EXPECT_EQ(app->TNSpline(), splines - 1);
}

// The single selection names its element by index: deleting another element
// of the kind must leave it on the same element, deleting its own element
// must leave nothing selected, whichever path deletes.
TEST_F(ThingTest, SelectionStaysOnItsElementWhenOthersAreDeleted) {
    for (int i = 0; i < 4; i++) {
        app->SetExtraName(app->AddExtra(), ("P" + std::to_string(i)).c_str());
        app->SetLightName(app->NewLight(), ("L" + std::to_string(i)).c_str());
        const int f = app->NewFlex();
        app->NewCurve(f);
        app->NewSpline(0, 1, nullptr, nullptr);
    }
    // The rig lies between two other objects, so deleting the first shifts its index and with it
    // the owner part of its check lines' packed index.
    const Pint objs[3] = {app->NewObj(0), app->NewObj(0), app->NewCamera()};
    for (int i = 0; i < 3; i++) app->SetObjName(objs[i], ("O" + std::to_string(i)).c_str());
    const Pint rig = objs[1];
    auto deleteObj = [&](Pint o) { app->DeleteObj(o); };
    for (int line = 0; line < 3; line++) {
        app->NewCheck(rig);
        // Gives each line a distinct start x of 0.0, 0.1 or 0.2, which still identifies it after
        // its number has changed.
        app->SetCheckEnd(rig, line, 0, PoinT(0.1 * line, 0));
    }
    // A check line's name carries its number, so it is known by its end.
    auto identity = [&](const Thing& t) {
        if (t.Kind() != kThingCheckline) return NameOf(t);
        PoinT p;
        app->GetCheckEnd(t.Pidx(), t.Lidx(), 0, p);
        RString owner;
        app->GetObjName(t.Pidx(), owner);
        return std::string(owner) + "@" + std::to_string(p.x);
    };

    struct Case {
        const char* what;
        std::function<Thing*()> select;
        std::function<void()> erase;
        bool survives;
    };
    // For the first case, extra 2 is selected and extra 0 deleted: the stored index has to become
    // 1 and still name P2. Packed kinds must change the upper part alone, so flex 3 with seed 1
    // becomes flex 2 with seed 1.
    const Case cases[] = {
        {"extra after", [&] { return new ExtraThing(app, 2); }, [&] { app->KillExtra(0); }, true},
        {"extra itself", [&] { return new ExtraThing(app, 2); }, [&] { app->KillExtra(2); }, false},
        {"extra before", [&] { return new ExtraThing(app, 1); }, [&] { app->KillExtra(3); }, true},
        {"light after", [&] { return new LightThing(app, 2, -1); }, [&] { app->KillLight(1); }, true},
        {"ray of a light after", [&] { return new LightThing(app, 3, 0); }, [&] { app->KillLight(0); }, true},
        {"light itself", [&] { return new LightThing(app, 2, -1); }, [&] { app->KillLight(2); }, false},
        {"flex after", [&] { return new FlexThing(app, 2, -1); }, [&] { app->DeleteFlex(0); }, true},
        {"seed of a flex after", [&] { return new FlexThing(app, 3, 1); }, [&] { app->DeleteFlex(1); }, true},
        {"flex itself", [&] { return new FlexThing(app, 2, 0); }, [&] { app->DeleteFlex(2); }, false},
        {"curve after", [&] { return new CurveThing(app, 3, -1); }, [&] { app->DeleteCurve(1); }, true},
        {"curve after the curves of a flex", [&] { return new CurveThing(app, 2, -1); },
         [&] { app->DeleteFlex(0); }, true},
        {"curve of its flex", [&] { return new CurveThing(app, 2, 0); }, [&] { app->DeleteFlex(2); }, false},
        {"spline after", [&] { return new SplineThing(app, 3); }, [&] { app->KillSpline(1); }, true},
        {"spline itself", [&] { return new SplineThing(app, 3); }, [&] { app->KillSpline(3); }, false},
        {"object after", [&] { return new ObjThing(app, objs[2]); }, [&] { deleteObj(objs[0]); }, true},
        {"object itself", [&] { return new ObjThing(app, objs[1]); }, [&] { deleteObj(objs[1]); }, false},
        {"check line of an object after", [&] { return new ChecklineThing(app, rig, 2, 1); },
         [&] { deleteObj(objs[0]); }, true},
        {"check line of its object", [&] { return new ChecklineThing(app, rig, 2, 1); },
         [&] { deleteObj(objs[1]); }, false},
        {"check line after", [&] { return new ChecklineThing(app, rig, 2, 0); },
         [&] { app->DeleteCheck(rig, 0); }, true},
        {"check line itself", [&] { return new ChecklineThing(app, rig, 1, 0); },
         [&] { app->DeleteCheck(rig, 1); }, false},
    };
    SetPrefI(24, 100000);  // no step limit
    SetPrefI(386, 0);      // no branching: a new edit after undos drops them
    SetPrefI(387, 1);
    app->Accept("build");
    // Drops the steps that built the scene, so the undo history starts from the finished set of
    // elements.
    app->FlushUndo();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Thing> pick(c.select());
        // Selecting and deleting are separate undo steps, so undoing the deletion alone returns to
        // a scene where the element is already selected.
        app->Begin();
        app->SelectThing(pick.get());
        app->Accept("select");
        std::unique_ptr<Thing> before(app->SelectedThing());
        ASSERT_NE(before, nullptr);
        // Taken as text before the deletion: a wrapper looks its name up by index, and that index
        // may belong to another element afterwards.
        const std::string was = identity(*before);

        app->Begin();
        c.erase();
        app->Accept("delete");
        // A failed ASSERT inside returns from this lambda alone, so the undo calls after it still
        // run and the next case starts from the full scene.
        auto check = [&](bool alive) {
            std::unique_ptr<Thing> now(app->SelectedThing());
            if (alive) {
                ASSERT_NE(now, nullptr);
                EXPECT_EQ(identity(*now), was);
                EXPECT_EQ(now->Ridx(), before->Ridx());
            } else {
                // The streamed message is evaluated only if the check fails, that is when now is
                // not null, so the dereference cannot hit a null pointer.
                EXPECT_TRUE(now == nullptr) << "still selected: " << identity(*now);
                EXPECT_EQ(app->GetI(kClassScene, 2), -1);
            }
        };
        check(c.survives);
        // Taking the deletion back brings the element back selected; doing
        // it again follows it as before.
        app->UndoScene(0);
        check(true);
        app->RedoScene();
        check(c.survives);
        // The first undo takes back the redone deletion and the second the selection, which
        // restores every element for the next case.
        app->UndoScene(0);
        app->UndoScene(0);
    }
}

TEST_F(ThingTest, FlexAndCurvePointsHandBackTheWhole) {
    // This test creates no flex or curve: splitting the index and deriving the whole work from the
    // packed value alone.
    FlexThing fp(app, 2, 5);
    EXPECT_EQ(fp.Fidx(), 2);
    EXPECT_EQ(fp.Ridx(), 5);
    // For a point the result is a new wrapper of the same element with Ridx -1, owned by the
    // caller. For a whole element it is null, so repeating the step ends after one round.
    std::unique_ptr<Thing> whole(fp.PostDelete());
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->Index(), 0x2FFFF);
    EXPECT_EQ(whole->PostDelete(), nullptr);
    CurveThing cp(app, 1, 0);
    EXPECT_EQ(cp.Cidx(), 1);
    std::unique_ptr<Thing> curve(cp.PostDelete());
    ASSERT_NE(curve, nullptr);
    EXPECT_EQ(curve->Kind(), kThingCurve);
    EXPECT_EQ(curve->Ridx(), -1);
}

}  // namespace
