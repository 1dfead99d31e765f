/*
 * Exercises the app's mesh calls on a fresh scene: making, cloning and killing meshes, placement,
 * selections, texture ranges, illumination, pivots and grid meshes. A test builds a small mesh
 * through the setters, makes the call in question and reads the result back through the getters or
 * straight from the record's attributes. Mesh handles are positions that move down when an earlier
 * mesh is killed, while ids stay with their record, and several tests turn on that difference. The
 * log, the status window and the snap preference live outside the mesh, so tests that replace them
 * put them back.
 */
#include "engine/mesh/mesh_access.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "engine/mesh/grid_mesh_store.h"
#include "engine/mesh/mesh_records.h"
#include "engine/platform/loggia.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/key_accessor.h"
#include "engine/scene/object_lens.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/recording_log.h"
#include "testsupport/test_windows.h"
#include "testsupport/tracker_fixtures.h"

namespace {

void ExpectVec(const Vector& got, const Vector& want, double tol = 1e-9) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}

std::string Name(CvxI* app, Mint m) {
    RString n;
    app->GetMeshName(m, n);
    return static_cast<const char*>(n);
}

class MeshAccessTest : public corvex::test::FreshSceneTest {
protected:
    Mint Named(const char* name) {
        Mint m = app->NewMesh();
        app->SetMeshName(m, name);
        return m;
    }
    // A triangle strip of n vertices on the x axis.
    Mint Strip(int n) {
        // n vertices give n - 2 faces, and none below 3 vertices. Face i starts at vertex i, which
        // is how later tests recognise a face after deletions.
        Mint m = app->NewMesh();
        for (int i = 0; i < n; i++) app->SetMeshVertex(m, i, Vector(i, i % 2, 0));
        for (int i = 0; i + 2 < n; i++) app->SetMeshFace(m, i, Face{7, i, i + 1, i + 2});
        return m;
    }
    Transform Pose(const Vector& pos, const Vector& angles) {
        Transform t(1.0);
        app->FromUIForm(t, 1, pos, angles, 0);
        return t;
    }
};

// Every attribute of a new record, its slot count and that nothing else changed.
TEST_F(MeshAccessTest, NewMeshStoresEveryDefault) {
    // Cleared first, so the check near the end shows that NewMesh does not turn its mesh into the
    // edit mesh.
    app->SetEditMesh(-1);
    const Mint m = app->NewMesh();
    ASSERT_EQ(m, 0);
    EXPECT_EQ(app->GetCount(kClassMesh, m), 78);
    EXPECT_EQ(app->GetType(kClassMesh, m, 41), 0);
    EXPECT_EQ(Name(app, m), "Unknown");
    RString type;
    app->GetMeshType(m, type);
    EXPECT_STREQ(type, "Custom");
    EXPECT_EQ(app->GetMeshObject(m), -1);
    EXPECT_EQ(app->GetMeshShow(m), 1);
    EXPECT_EQ(app->GetMeshScale(m), Vector(1, 1, 1));
    EXPECT_EQ(app->GetMeshColor(m), 0xff00ff);
    EXPECT_EQ(app->GetMeshTrans(m), Transform(1.0));
    EXPECT_EQ(app->GetType(kClassMesh, m, kMeshAttrVertices), kNodeList);
    Face f;
    app->GetMeshFace(m, 3, f);
    // The mesh has no faces, so reading face 3 gives the -1 default. The normal and colour reads
    // further down work the same way on empty lists.
    EXPECT_EQ(f.p, -1);
    Vector n;
    app->GetMeshVertexNormal(m, 0, n);
    EXPECT_EQ(n, Vector(0, 0, 1));
    EXPECT_EQ(app->GetMeshTextureObj(m), -1);
    EXPECT_EQ(app->GetMeshTextureFrame(m), -1);
    EXPECT_DOUBLE_EQ(app->GetMeshOpacity(m), 1.0);
    EXPECT_EQ(app->GetI(kClassMesh, m, kMeshAttrTexAlpha), 2);
    EXPECT_EQ(app->GetI(kClassMesh, m, kMeshAttrTexWidth), 1024);
    EXPECT_EQ(app->GetI(kClassMesh, m, kMeshAttrTexFilter), 1);
    EXPECT_EQ(app->GetI(kClassMesh, m, kMeshAttrTexShot), -1);
    ASSERT_EQ(app->GetCount(kClassMesh, m, kMeshAttrTexEnable), 1);
    EXPECT_EQ(uint32_t(app->GetI(kClassMesh, m, kMeshAttrTexEnable, 0)), 0x80000000u);
    EXPECT_DOUBLE_EQ(app->GetD(kClassMesh, m, kMeshAttrTexTilt), 0.1);
    EXPECT_EQ(app->GetMeshTypeNo(m), -1);
    Vector seg;
    app->GetMeshSegments(m, seg);
    EXPECT_EQ(seg, Vector(5, 5, 5));
    EXPECT_EQ(app->GetMeshIsFar(m), 0);
    EXPECT_EQ(app->GetType(kClassMesh, m, kMeshAttrUser), kNodeTable);
    EXPECT_NE(app->GetMeshID(m), 0);
    EXPECT_EQ(app->GetMeshVertexColor(m, 0), int(0xff000000u));
    EXPECT_EQ(app->GetI(kClassMesh, m, kMeshAttrPinFlags), 3);
    EXPECT_EQ(app->GetMeshLock(m), 0);
    EXPECT_EQ(app->GetMeshOrigVtxNum(m, 0), -1);
    EXPECT_EQ(app->GetMeshExportable(m), 1);
    EXPECT_DOUBLE_EQ(app->GetMeshShadowLevel(m), PrefD(22));
    EXPECT_EQ(app->GetMeshVtxCacheAxisMode(m), 1);
    EXPECT_EQ(app->GetMeshIlluminationShot(m), -1);
    ExpectVec(app->GetMeshIllumination(m, 10), Vector(1, 1, 1));
    EXPECT_EQ(app->NMeshSelected(), 0);
    EXPECT_EQ(app->GetEditMesh(), -1);
    // Ids ascend with the records, so handles can be found by id.
    const Mint second = app->NewMesh();
    EXPECT_GT(app->GetMeshID(second), app->GetMeshID(m));
    EXPECT_EQ(app->FindIndexByRUID(app->GetMeshID(second), kClassMesh, kMeshAttrID), second);
}

TEST_F(MeshAccessTest, CloneNamesFollowTheUnderscoreRule) {
    struct Case {
        std::vector<const char*> present;
        int source;
        const char* clone;
    };
    // Digits count as a number just when an underscore stands before them: Box_2 goes on to Box_3,
    // while Box12 and 2024 get a fresh _1. Part_ already ends in the underscore, so it gains the 1
    // alone.
    const Case cases[] = {
        {{"Box_1", "Box_2"}, 1, "Box_3"}, {{"Rock"}, 0, "Rock_1"},   {{"Part_"}, 0, "Part_1"},
        {{"2024"}, 0, "2024_1"},          {{"Box12"}, 0, "Box12_1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clone);
        while (app->NMesh() > 0) app->KillMesh(0);
        for (const char* n : c.present) Named(n);
        const Mint copy = app->CloneMesh(c.source);
        // The clone is appended, so its handle equals the mesh count before the call.
        ASSERT_EQ(copy, int(c.present.size()));
        EXPECT_EQ(Name(app, copy), c.clone);
    }
}

// The copy is whole (geometry, cached maps, lock) with its own id, under the
// source's object, and the selection and edit mesh do not move.
TEST_F(MeshAccessTest, CloneCopiesTheRecordUnderTheSameObject) {
    const Pint obj = app->NewObj(1);
    const Mint m = Strip(5);
    // The object is set before the lock, because a locked mesh refuses SetMeshObject.
    app->SetMeshObject(m, obj);
    app->SetMeshLock(m, 1);
    // Builds the repeat map that is kept with the vertex list, so there is cached data for the
    // clone to carry over.
    ASSERT_GT(app->GetMeshRepeatMap(m, 0, nullptr, nullptr, nullptr), 0);
    app->SetEditMesh(m);
    const Mint c = app->CloneMesh(m);
    EXPECT_NE(app->GetMeshID(c), app->GetMeshID(m));
    EXPECT_EQ(app->GetMeshObject(c), obj);
    EXPECT_EQ(app->GetMeshLock(c), 1);
    EXPECT_EQ(app->NMeshVertex(c), 5);
    EXPECT_NE(app->GetScratch(0x4D655270, kClassMesh, c, kMeshAttrVertices), nullptr);
    ASSERT_EQ(app->NObjMesh(obj), 2);
    EXPECT_EQ(app->GetObjMesh(obj, 1), c);
    EXPECT_EQ(app->GetEditMesh(), m);
    EXPECT_EQ(app->NMeshSelected(), 0);
}

TEST_F(MeshAccessTest, KillingKeepsTheEditMeshAndSelectionOnTheirMeshes) {
    struct Case {
        int edit, kill, want;
    };
    // With edit mesh 3, killing 1 moves the record down and the edit handle becomes 2. Killing the
    // edit mesh itself gives -1, and a kill above it changes nothing.
    for (const Case& c : {Case{2, 2, -1}, Case{3, 1, 2}, Case{1, 3, 1}}) {
        while (app->NMesh() > 0) app->KillMesh(0);
        for (int i = 0; i < 5; i++) app->NewMesh();
        app->SetEditMesh(c.edit);
        app->KillMesh(c.kill);
        EXPECT_EQ(app->GetEditMesh(), c.want) << c.kill;
    }
    while (app->NMesh() > 0) app->KillMesh(0);
    for (int i = 0; i < 7; i++) Named(("M" + std::to_string(i)).c_str());
    app->SetMeshSelected(2, 1);
    app->SetMeshSelected(5, 1);
    // M2 and M5 must go. Once M2 is gone, M5 sits at 4, so deleting upward by the old handles
    // would take M6 instead.
    app->DeleteSelectedMeshes();
    EXPECT_EQ(app->NMeshSelected(), 0);
    ASSERT_EQ(app->NMesh(), 5);
    const char* left[] = {"M0", "M1", "M3", "M4", "M6"};
    for (int i = 0; i < 5; i++) EXPECT_EQ(Name(app, i), left[i]);
}

// With meshes 2 and 5 selected, the highest goes first so 2 stays valid: a
// killed mesh's selection entry is dropped and later ones move down.
TEST_F(MeshAccessTest, KillMovesLaterSelectionEntriesDown) {
    for (int i = 0; i < 6; i++) app->NewMesh();
    app->SetMeshSelected(2, 1);
    app->SetMeshSelected(5, 1);
    app->KillMesh(2);
    // The list held 2 and 5. Entry 2 goes with its mesh, and 5 becomes 4 as the records close up.
    ASSERT_EQ(app->NMeshSelected(), 1);
    EXPECT_EQ(app->MeshSelected(0), 4);
}

TEST_F(MeshAccessTest, UndoOfNewAndKillRestoresRecordEditMeshAndSelection) {
    // What happens between Begin and Accept is one step for UndoScene, so the new record and its
    // name go and come back together.
    app->Begin();
    const Mint m = Named("First");
    app->Accept("new");
    app->UndoScene(0);
    EXPECT_EQ(app->NMesh(), 0);
    app->RedoScene();
    ASSERT_EQ(app->NMesh(), 1);
    EXPECT_EQ(Name(app, m), "First");

    app->Begin();
    const Pint obj = app->NewObj(1);
    Named("Second");
    app->SetMeshObject(1, obj);
    app->SetEditMesh(1);
    app->SetMeshSelected(1, 1);
    app->Accept("set up");
    // The id, unlike the handle, tells that undo brought back the same record and not a new one in
    // its place.
    const RUID id = app->GetMeshID(1);
    app->Begin();
    app->KillMesh(1);
    app->Accept("kill");
    EXPECT_EQ(app->NMesh(), 1);
    EXPECT_EQ(app->GetEditMesh(), -1);
    EXPECT_EQ(app->NMeshSelected(), 0);
    EXPECT_EQ(app->NObjMesh(obj), 0);
    app->UndoScene(0);
    ASSERT_EQ(app->NMesh(), 2);
    EXPECT_EQ(app->GetMeshID(1), id);
    EXPECT_EQ(Name(app, 1), "Second");
    EXPECT_EQ(app->GetEditMesh(), 1);
    ASSERT_EQ(app->NMeshSelected(), 1);
    EXPECT_EQ(app->MeshSelected(0), 1);
    EXPECT_EQ(app->GetObjMesh(obj, 0), 1);
}

// A far mesh under a turning, moving camera keeps its world orientation and
// follows only the camera's position; an ordinary one turns with it.
TEST_F(MeshAccessTest, FarMeshFollowsOnlyTheCameraPosition) {
    // The camera is turned as well as moved in these frames, so a far mesh that wrongly took its
    // rotation would show it.
    for (int f = 0; f < 3; f++)
        app->SetObjSolveTrans(cam, f, Pose(Vector(f, 2 * f, 1), Vector(0.3 * f, 0.1, -0.2 * f)), kKeySet,
                              kPathCornerAll);
    const Mint far = app->NewMesh(), near = app->NewMesh();
    Transform own(1.0);
    own.SetOffset(Vector(0, 0, -50));
    for (Mint m : {far, near}) {
        app->SetMeshObject(m, cam);
        app->SetMeshTrans(m, own);
        app->SetMeshVertex(m, 0, Vector(1, 0, 0));
    }
    app->SetMeshIsFar(far, 1);
    for (int f = 0; f < 3; f++) {
        const Transform camT = app->GetObjTrans(cam, f);
        Transform net;
        app->GetMeshNetTrans(far, f, net);
        // The far mesh keeps its own rotation and the offsets are added. At frame 1 that is (0, 0,
        // -50) + (1, 2, 1) = (1, 2, -49).
        for (int r = 0; r < 3; r++) ExpectVec(net.Row(r), own.Row(r));
        ExpectVec(net.Offset(), own.Offset() + camT.Offset());
        app->GetMeshNetTrans(near, f, net);
        // The mesh's own transform applies first and the camera's second, so the camera's rotation
        // also swings the 50 unit offset around.
        const Transform want = own * camT;
        for (int r = 0; r < 3; r++) ExpectVec(net.Row(r), want.Row(r));
        // The inverse puts the same net transform back.
        const Transform target = Pose(Vector(5, 6, 7), Vector(0.2, 0.4, 0.6));
        for (Mint m : {far, near}) {
            app->SetMeshNetTrans(m, f, target);
            Transform back;
            app->GetMeshNetTrans(m, f, back);
            for (int r = 0; r < 3; r++) ExpectVec(back.Row(r), target.Row(r));
            ExpectVec(back.Offset(), target.Offset());
            // SetMeshNetTrans rewrote the mesh's own transform, so it is put back for the next
            // frame's checks.
            app->SetMeshTrans(m, own);
        }
    }
}

TEST_F(MeshAccessTest, WorldVerticesAndBoxesCarryTheScale) {
    const Mint m = app->NewMesh();
    app->SetMeshScale(m, Vector(2, 3, 0));
    const Transform place = Pose(Vector(1, 2, 3), Vector(0.5, 0, 0));
    app->SetMeshTrans(m, place);
    app->SetMeshVertex(m, 0, Vector(1, 1, 1));
    app->SetMeshVertex(m, 1, Vector(-1, 2, 5));
    Vector w;
    app->GetMeshVertexWorld(m, 1, w, 0);
    // The scale comes first, taking (-1, 2, 5) to (-2, 6, 0), and then the placement.
    ExpectVec(w, Vector(-2, 6, 0) * place);
    // A zero scale component stores 0 there instead of dividing.
    app->SetMeshVertexWorld(m, 1, w, 0);
    Vector v;
    app->GetMeshVertex(m, 1, v);
    ExpectVec(v, Vector(-1, 2, 0));
    BBox b;
    Transform extra(1.0);
    extra.SetOffset(Vector(10, 0, 0));
    app->GetMeshWorldBBox(m, 0, extra, b);
    // The box is expected from the transformed vertices themselves; turning the corners of an
    // untransformed box would in general give a larger one. The extra transform applies last.
    const Vector a = Vector(2, 3, 0) * place * extra, c = Vector(-2, 6, 0) * place * extra;
    ExpectVec(b.lo, Vector(std::fmin(a.x, c.x), std::fmin(a.y, c.y), std::fmin(a.z, c.z)));
    ExpectVec(b.hi, Vector(std::fmax(a.x, c.x), std::fmax(a.y, c.y), std::fmax(a.z, c.z)));

    // Without vertices: the empty box, stored and worldly; the texture range stays.
    const Mint empty = app->NewMesh();
    app->CalcMeshBoundBox(empty);
    app->GetMeshBoundBox(empty, b);
    // The empty box is inside out, with the largest float as its low and the negative of it as its
    // high, so the first point merged in by minimum and maximum would set both ends.
    EXPECT_EQ(b.lo, Vector(3.4028234663852886e38, 3.4028234663852886e38, 3.4028234663852886e38));
    EXPECT_EQ(b.hi, -b.lo);
    app->GetMeshWorldBBox(empty, 0, extra, b);
    EXPECT_EQ(b.hi.x, -3.4028234663852886e38);
    // A marker value: with no coordinates, CalcMeshTextureRange must leave the stored range as it
    // is.
    app->SetP(PoinT(7, 8), kClassMesh, empty, kMeshAttrTexLo);
    app->CalcMeshTextureRange(empty);
    PoinT lo, hi;
    app->GetMeshTextureRange(empty, lo, hi);
    EXPECT_EQ(lo, PoinT(7, 8));
}

// The refusal goes to the status line through CvxI::ReportLocked, and nothing
// changes.
TEST_F(MeshAccessTest, LockedMeshRefusesThePlacementSetters) {
    corvex::test::TestWindows windows;
    app->statusWindow = windows.MakeWindow("Static", nullptr);
    const Pint obj = app->NewObj(1);
    const Mint m = app->NewMesh();
    app->SetMeshLock(m, 1);
    Transform t(1.0);
    t.SetOffset(Vector(1, 2, 3));
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"SetMeshTrans", [&] { app->SetMeshTrans(m, t); }},
        {"SetMeshScale", [&] { app->SetMeshScale(m, Vector(2, 2, 2)); }},
        {"SetMeshIsFar", [&] { app->SetMeshIsFar(m, 1); }},
        {"SetMeshObject", [&] { app->SetMeshObject(m, obj); }},
        {"SetMeshNetTrans", [&] { app->SetMeshNetTrans(m, 0, t); }},
        {"SetMeshPivotWorld", [&] { app->SetMeshPivotWorld(m, 0, t); }},
    };
    for (const Case& c : cases) {
        windows.posted.clear();
        c.call();
        // Exactly one message per call, so a setter that works through another one may not report
        // twice.
        ASSERT_EQ(windows.posted.size(), 1u) << c.name;
        EXPECT_EQ(windows.posted[0].window, app->statusWindow) << c.name;
        EXPECT_EQ(windows.posted[0].text, "Trying to change something that is locked!") << c.name;
    }
    // Detached while windows still exists, since the fixture's app outlives this local and must
    // not keep its handle.
    app->statusWindow = nullptr;
    EXPECT_EQ(app->GetMeshTrans(m), Transform(1.0));
    EXPECT_EQ(app->GetMeshScale(m), Vector(1, 1, 1));
    EXPECT_EQ(app->GetMeshIsFar(m), 0);
    EXPECT_EQ(app->GetMeshObject(m), -1);
    // Other fields ignore the lock; the kill unlocks first.
    app->SetMeshColor(m, 5);
    EXPECT_EQ(app->GetMeshColor(m), 5);
    app->KillMesh(m);
    EXPECT_EQ(app->NMesh(), 0);
}

// Scripts and files can name any handle or index: each is refused with a
// log line naming the call, and nothing changes.
TEST_F(MeshAccessTest, OutOfRangeHandlesAndIndicesAreRefusedAndLogged) {
    // One face and three vertices. Index 3 is where a vertex may still be appended, so 9 would
    // leave a gap and is refused. The colour list is empty, so its index 2 is refused too.
    const Mint m = Strip(3);
    corvex::test::RecordingLog log;
    Loggia* before = loggia;
    loggia = &log;
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"SetMeshName", [&] { app->SetMeshName(7, "x"); }},
        {"KillMesh", [&] { app->KillMesh(-3); }},
        {"SetMeshVertex", [&] { app->SetMeshVertex(m, 9, Vector(1, 1, 1)); }},
        {"SetMeshVertex", [&] { app->SetMeshVertex(m, -1, Vector(1, 1, 1)); }},
        {"SetMeshFace",
         [&] {
             app->SetMeshFace(m, 5, Face{7, 0, 1, 2});
         }},
        {"SetSelMeshVtx", [&] { app->SetSelMeshVtx(m, 3, 1); }},
        {"DeleteFacet", [&] { app->DeleteFacet(m, 1); }},
        {"DeleteRawVertex", [&] { app->DeleteRawVertex(m, 3); }},
        {"SetMeshObject", [&] { app->SetMeshObject(m, 99); }},
        {"CloneMesh", [&] { app->CloneMesh(4); }},
        {"SetMeshVertexColor", [&] { app->SetMeshVertexColor(m, 2, 1); }},
        {"GetMeshRepeatMap", [&] { app->GetMeshRepeatMap(5, 0, nullptr, nullptr, nullptr); }},
        {"AnalyBlast", [&] { app->AnalyBlast(1, 0, 1); }},
    };
    // A text dump of the scene from before the calls; comparing it afterwards also covers records
    // the test does not name.
    const RString before_dump = app->DumpText();
    for (const Case& c : cases) {
        log.shown.clear();
        c.call();
        ASSERT_EQ(log.shown.size(), 1u) << c.name;
        EXPECT_NE(log.shown[0].find(c.name), std::string::npos) << log.shown[0];
    }
    loggia = before;
    EXPECT_STREQ(app->DumpText(), before_dump);
    // Reading with a bad handle gives a default: -1 for the object and 0 for the vertex count.
    EXPECT_EQ(app->GetMeshObject(5), -1);
    EXPECT_EQ(app->NMeshVertex(5), 0);
    // Writing at the end appends, as geometry writers do.
    app->SetMeshVertex(m, 3, Vector(4, 4, 4));
    EXPECT_EQ(app->NMeshVertex(m), 4);
}

TEST_F(MeshAccessTest, VertexAndFaceSelections) {
    const Mint m = Strip(6);
    app->SetSelMeshVtx(m, 4, 1);
    app->SetSelMeshVtx(m, 1, 1);
    // Selecting 4 twice keeps one entry, and deselecting 2, which was not selected, does nothing.
    // The list is kept in ascending order, so 1 comes first though 4 was added first.
    app->SetSelMeshVtx(m, 4, 1);
    app->SetSelMeshVtx(m, 2, 0);
    ASSERT_EQ(app->NSelMeshVtx(m), 2);
    EXPECT_EQ(app->GetSelMeshVtx(m, 0), 1);
    EXPECT_EQ(app->GetSelMeshVtx(m, 1), 4);
    EXPECT_EQ(app->IsMeshVtxSelected(m, 4), 1);
    EXPECT_EQ(app->IsMeshVtxSelected(m, 5), 0);
    app->SetSelMeshVtx(m, 4, 0);
    EXPECT_EQ(app->IsMeshVtxSelected(m, 4), 0);
    app->ClearSelMeshVtx(m);
    EXPECT_EQ(app->NSelMeshVtx(m), 0);
    EXPECT_EQ(app->IsMeshVtxSelected(m, 1), 0);

    // Faces 1 and 3 of 4 selected: deleting them keeps 0 and 2 in order.
    app->SetSelMeshFace(m, 3, 1);
    app->SetSelMeshFace(m, 1, 1);
    app->DeleteSelectedFaces(m);
    ASSERT_EQ(app->NMeshFace(m), 2);
    Face f;
    app->GetMeshFace(m, 1, f);
    EXPECT_EQ(f.p, 2);
    EXPECT_EQ(app->NSelMeshFace(m), 0);
    // DeleteFacet renumbers the face selection above it.
    app->SetSelMeshFace(m, 1, 1);
    app->DeleteFacet(m, 0);
    ASSERT_EQ(app->NSelMeshFace(m), 1);
    EXPECT_EQ(app->GetSelMeshFace(m, 0), 0);
}

TEST_F(MeshAccessTest, MeshSelectionInversionAndTheSingleItem) {
    for (int i = 0; i < 5; i++) app->NewMesh();
    app->SetMeshSelected(1, 1);
    app->SetMeshSelected(3, 1);
    EXPECT_EQ(app->IsMeshSelected(3), 1);
    EXPECT_EQ(app->IsMeshSelected(2), 0);
    app->InvertMeshSelection();
    ASSERT_EQ(app->NMeshSelected(), 3);
    EXPECT_EQ(app->MeshSelected(0), 0);
    EXPECT_EQ(app->MeshSelected(1), 2);
    EXPECT_EQ(app->MeshSelected(2), 4);
    for (int m = 0; m < 5; m++) EXPECT_EQ(app->IsMeshSelected(m), m % 2 == 0 ? 1 : 0) << m;
    app->ClearMeshSelection();
    EXPECT_EQ(app->IsMeshSelected(0), 0);
    // The single selected scene item counts for its mesh.
    app->SetI(4, kClassScene, 2);
    app->SetI(3, kClassScene, 3);
    EXPECT_EQ(app->IsMeshSelected(3), 1);
}

// A turned pivot rotates the vertices into the new axes; a pure move snaps
// the origin to the box and then onto the nearest vertex.
TEST_F(MeshAccessTest, PivotEditsKeepTheMeshInTheWorld) {
    const Mint m = app->NewMesh();
    // The uneven scale matters: when the axes turn, the vertices must be taken through the scale
    // and back again to stay put in the world.
    app->SetMeshScale(m, Vector(2, 1, 1));
    app->SetMeshTrans(m, Pose(Vector(1, 0, 0), Vector(0, 0, 0.3)));
    const std::vector<Vector> verts = {{0, 0, 0}, {1, 0, 0}, {1, 2, 0}, {0, 2, 3}};
    for (int i = 0; i < 4; i++) {
        app->SetMeshVertex(m, i, verts[size_t(i)]);
        app->SetMeshVertexNormal(m, i, Vector(0, 0, 1));
    }
    app->CalcMeshBoundBox(m);
    std::vector<Vector> world(4);
    for (int i = 0; i < 4; i++) app->GetMeshVertexWorld(m, i, world[size_t(i)], 0);

    const Transform turned = Pose(Vector(3, 3, 3), Vector(0.7, -0.2, 0.1));
    app->SetMeshPivotWorld(m, 0, turned);
    Transform net;
    app->GetMeshNetTrans(m, 0, net);
    for (int r = 0; r < 3; r++) ExpectVec(net.Row(r), turned.Row(r));
    for (int i = 0; i < 4; i++) {
        Vector w;
        app->GetMeshVertexWorld(m, i, w, 0);
        ExpectVec(w, world[size_t(i)], 1e-9);
    }
    Vector n;
    app->GetMeshVertexNormal(m, 0, n);
    // The normals are carried into the new axes as well and must come out at unit length despite
    // the scale.
    EXPECT_NEAR(Length(n), 1, 1e-12);

    // A move by a hair's turn (1e-7 rad) takes the translation branch: the
    // rotation is taken exactly, and with the snap off the origin lands where asked.
    const double snap = PrefD(289);
    SetPrefD(289, 0);
    Transform nudged = net;
    Transform hair(1.0);
    hair.ZRot(1e-7);
    nudged = hair * nudged;
    // The origin is asked for about 0.037 units from vertex 1: near enough for the snap when it is
    // on, yet far beyond the tolerances, so the two results cannot be confused.
    nudged.SetOffset(world[1] + Vector(0.01, 0.02, 0.03));
    app->SetMeshPivotWorld(m, 0, nudged);
    app->GetMeshNetTrans(m, 0, net);
    for (int r = 0; r < 3; r++) EXPECT_EQ(net.Row(r), nudged.Row(r));
    ExpectVec(net.Offset(), nudged.Offset(), 1e-9);
    // With the snap back the origin goes onto the vertex nearby.
    SetPrefD(289, 0.5);
    app->SetMeshPivotWorld(m, 0, nudged);
    app->GetMeshNetTrans(m, 0, net);
    ExpectVec(net.Offset(), world[1], 1e-6);
    for (int i = 0; i < 4; i++) {
        Vector w;
        app->GetMeshVertexWorld(m, i, w, 0);
        // The tolerance is wider than before because the hair's turn is in the new axes: 1e-7 rad
        // across about 4 units shifts a point by some 4e-7.
        ExpectVec(w, world[size_t(i)], 1e-6);
    }
    SetPrefD(289, snap);
}

TEST_F(MeshAccessTest, TextureRangeAndCrop) {
    const Mint m = app->NewMesh();
    const PoinT uv[] = {{0.25, 2}, {0.75, 4}, {0.5, 3}};
    for (int i = 0; i < 3; i++) app->SetMeshTextureCoord(m, i, uv[i]);
    app->CropMeshTextureCoords(m);
    PoinT c, lo, hi;
    app->GetMeshTextureCoord(m, 1, c);
    // u spans 0.25 to 0.75 and v spans 2 to 4, and both are stretched to 0 to 1. So (0.5, 3)
    // becomes ((0.5 - 0.25) / 0.5, (3 - 2) / 2) = (0.5, 0.5).
    EXPECT_EQ(c, PoinT(1, 1));
    app->GetMeshTextureCoord(m, 2, c);
    EXPECT_EQ(c, PoinT(0.5, 0.5));
    app->GetMeshTextureRange(m, lo, hi);
    EXPECT_EQ(lo, PoinT(0, 0));
    EXPECT_EQ(hi, PoinT(1, 1));
    // One shared v spans nothing: the coordinates stay as they were.
    const Mint flat = app->NewMesh();
    for (int i = 0; i < 3; i++) app->SetMeshTextureCoord(flat, i, PoinT(uv[i].x, 5));
    // Stretching v would divide by a span of 0. The whole crop is skipped, so u is not stretched
    // either.
    app->CropMeshTextureCoords(flat);
    app->GetMeshTextureCoord(flat, 1, c);
    EXPECT_EQ(c, PoinT(0.75, 5));
    // No coordinates at all: the accumulated starting values.
    const Mint none = app->NewMesh();
    app->CropMeshTextureCoords(none);
    app->GetMeshTextureRange(none, lo, hi);
    // Low above high marks a range with nothing in it. Unlike CalcMeshTextureRange, the crop
    // stores these values when there are no coordinates.
    EXPECT_EQ(lo, PoinT(1e10, 1e10));
    EXPECT_EQ(hi, PoinT(-1e10, -1e10));
}

TEST_F(MeshAccessTest, IlluminationShadowAndFileStamp) {
    const Mint m = app->NewMesh();
    EXPECT_EQ(app->IsMeshIlluminated(m), 0);
    // Without illumination keys the net colour is the mesh's own colour; once red has a key, the
    // illumination colour takes over.
    EXPECT_EQ(app->GetMeshNetColor(m, 0), 0xff00ff);
    KeyAccessor red(1, app, kClassMesh, m, kMeshAttrIllumRed);
    red.SetKeyDbl(5, 0.5);
    EXPECT_EQ(app->IsMeshIlluminated(m), 1);
    ExpectVec(app->GetMeshIllumination(m, 5), Vector(0.5, 1, 1));
    // 0.5 * 255 = 127.5 rounds to even.
    EXPECT_EQ(app->GetMeshIlluminationColor(m, 5), 0xffff80);
    EXPECT_EQ(app->GetMeshNetColor(m, 5), 0xffff80);
    app->SetMeshIlluminationColor(m, 5, 0x0a1420);
    EXPECT_EQ(app->GetMeshIlluminationColor(m, 5), 0x0a1420);
    app->ClearMeshIllumination(m);
    EXPECT_EQ(app->IsMeshIlluminated(m), 0);

    // The second argument of GetMeshShadow is a mask: 6 & 2 is nonzero and 6 & 1 is 0.
    app->SetMeshShadow(m, 6);
    EXPECT_NE(app->GetMeshShadow(m, 2), 0);
    EXPECT_EQ(app->GetMeshShadow(m, 1), 0);

    RString file, stamp;
    // With a null stamp the call writes its own, a time followed by a GMT time; a stamp that is
    // given is stored as it is.
    app->SetMeshFile(m, "/a/b.obj", nullptr);
    app->GetMeshFile(m, file, stamp);
    EXPECT_STREQ(file, "/a/b.obj");
    EXPECT_TRUE(std::regex_match(
        static_cast<const char*>(stamp),
        std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d \(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dGMT\))")))
        << stamp;
    app->SetMeshFile(m, "/c.obj", "kept");
    app->GetMeshFile(m, file, stamp);
    EXPECT_STREQ(stamp, "kept");
}

TEST_F(MeshAccessTest, RawVertexDeletionAndClearing) {
    const Mint m = Strip(4);
    for (int i = 0; i < 4; i++) {
        app->SetMeshVertexNormal(m, i, Vector(0, 0, i));
        app->SetMeshOrigVtxNum(m, i, 10 + i);
    }
    app->SetMeshOrigNormNum(m, 0, 3);  // shorter than the vertices: counts as absent
    EXPECT_EQ(app->MeshHasOriginalVertexNumbers(m), 1);
    EXPECT_EQ(app->MeshHasOriginalNormalNumbers(m), 0);
    // The result is one above the highest number: 10 to 13 gives 14, though the mesh has 4
    // vertices. A list that counts as absent gives 0.
    EXPECT_EQ(app->NumberOriginalVertices(m), 14);
    EXPECT_EQ(app->NumberOriginalNormals(m), 0);
    app->DeleteRawVertex(m, 1);
    EXPECT_EQ(app->NMeshVertex(m), 3);
    Vector n;
    // Vertex 2 has moved to index 1 in the lists that run beside the vertices, so its normal and
    // its original number 12 are found there.
    app->GetMeshVertexNormal(m, 1, n);
    EXPECT_EQ(n, Vector(0, 0, 2));
    EXPECT_EQ(app->GetMeshOrigVtxNum(m, 1), 12);
    EXPECT_EQ(app->GetCount(kClassMesh, m, kMeshAttrOrigNorm), 1);
    EXPECT_EQ(app->NMeshFace(m), 2);  // faces are the caller's to renumber
    // Makes sure a cached map hangs on the vertices, so the last check can show that clearing
    // drops it.
    app->GetMeshRepeatMap(m, 0, nullptr, nullptr, nullptr);
    app->ClearMeshGeometry(m);
    EXPECT_EQ(app->NMeshVertex(m), 0);
    EXPECT_EQ(app->NMeshFace(m), 0);
    EXPECT_EQ(app->MeshHasVertexNormals(m), 0);
    EXPECT_EQ(app->GetCount(kClassMesh, m, kMeshAttrOrigVtx), 0);
    EXPECT_EQ(app->GetScratch(0x4D655270, kClassMesh, m, kMeshAttrVertices), nullptr);
}

// The lens grid's mesh: made once with its faces on the object, then only
// its vertex tables are rewritten.
TEST_F(MeshAccessTest, GridMeshIsMadeOnceThenRewritten) {
    const Pint obj = app->NewObj(1);
    GridMeshData g;
    for (int i = 0; i < 4; i++) {
        g.vertices.push_back(Vector(i & 1, i >> 1, 1));
        g.normals.push_back(Vector(0, 0, -1));
        g.texCoords.push_back(PoinT(i & 1, i >> 1));
    }
    g.faces = {{3, 1, 0, 2}, {3, 2, 3, 1}};
    // Handle -1 asks for a new mesh, and the name, scale and faces are taken from this call.
    const Mint m = StoreGridMesh(*app, -1, obj, "Grid", 0.4, g);
    ASSERT_GE(m, 0);
    EXPECT_EQ(Name(app, m), "Grid");
    EXPECT_EQ(app->GetMeshObject(m), obj);
    EXPECT_EQ(app->GetMeshScale(m), Vector(0.4, 0.4, 0.4));
    EXPECT_EQ(app->NMeshFace(m), 2);
    BBox b;
    app->GetMeshBoundBox(m, b);
    EXPECT_EQ(b.hi, Vector(1, 1, 1));
    g.vertices[3] = Vector(2, 2, 2);
    // The rewrite is given no faces and another name, and the stored ones must survive; the box is
    // worked out again from the moved vertex.
    g.faces.clear();
    EXPECT_EQ(StoreGridMesh(*app, m, obj, "Other", 9, g), m);
    EXPECT_EQ(app->NMeshFace(m), 2);
    EXPECT_EQ(Name(app, m), "Grid");
    app->GetMeshBoundBox(m, b);
    EXPECT_EQ(b.hi, Vector(2, 2, 2));
    // Faces naming missing vertices are not stored.
    g.faces = {{3, 0, 1, 9}};
    EXPECT_EQ(StoreGridMesh(*app, -1, obj, "Grid", 1, g), -1);
}

// Cloning an object clones its meshes onto the copy.
TEST_F(MeshAccessTest, ClonedObjectsGetCopiesOfTheirMeshes) {
    const Pint obj = app->NewObj(1);
    const Mint m = Strip(3);
    app->SetMeshName(m, "Rock");
    app->SetMeshObject(m, obj);
    // The lock is copied, yet the copy must still end up on the new object, though SetMeshObject
    // refuses a locked mesh.
    app->SetMeshLock(m, 1);
    const Pint copy = app->CloneObj(obj, 0);
    ASSERT_NE(copy, obj);
    ASSERT_EQ(app->NObjMesh(copy), 1);
    const Mint cm = app->GetObjMesh(copy, 0);
    EXPECT_NE(cm, m);
    EXPECT_EQ(app->GetMeshObject(cm), copy);
    EXPECT_EQ(app->GetMeshLock(cm), 1);
    EXPECT_EQ(Name(app, cm), "Rock_1");
    // The source object must not gain the copy, which is where CloneMesh by itself would put it.
    ASSERT_EQ(app->NObjMesh(obj), 1);
    EXPECT_EQ(app->GetObjMesh(obj, 0), m);
}

// The compensator's mesh form: the mesh's points through its net transform
// (and scale when asked) are corrected as the world form corrects them; a
// far mesh is left alone.
TEST_F(MeshAccessTest, AnamorphicCompensatorOfAMesh) {
    app->SetObjSolveTrans(cam, 0, Transform(1.0), kKeySet, kPathCornerAll);
    app->SetObjAnamorphDistance(cam, 0, 1.5);
    const Mint m = app->NewMesh();
    const Transform place = Pose(Vector(0.5, -1, -40), Vector(0.1, 0.2, 0));
    app->SetMeshTrans(m, place);
    app->SetMeshScale(m, Vector(2, 2, 2));
    const Vector v(1, 2, -10);
    // The last argument turns the mesh scale on. It is 0 here, so the world form gets the plain
    // placement; the second pair passes 1 and builds the scale into the transform with ScaleRows.
    AnamorphicDistanceCompensator mesh(app, cam, m, nullptr, 0, 0);
    AnamorphicDistanceCompensator world(app, cam, place, 0);
    const Vector got = mesh.Compensate(v);
    ExpectVec(got, world.Compensate(v));
    // Guards against both forms agreeing because neither corrects anything.
    EXPECT_GT(Length(got - v), 1e-3);
    ExpectVec(mesh.Decompensate(got), v);
    Transform scaled = place;
    scaled.ScaleRows(Vector(2, 2, 2));
    AnamorphicDistanceCompensator meshScaled(app, cam, m, nullptr, 0, 1);
    AnamorphicDistanceCompensator worldScaled(app, cam, scaled, 0);
    ExpectVec(meshScaled.Compensate(v), worldScaled.Compensate(v));
    app->SetMeshIsFar(m, 1);
    AnamorphicDistanceCompensator far(app, cam, m, nullptr, 0, 0);
    // Exact equality: the point comes back untouched, not corrected and rounded.
    EXPECT_EQ(far.Compensate(v), v);
}

}  // namespace
