/*
 * Builds small scenes in the store and checks what DeleteObj and ClearAllSolved leave behind.
 * Deleting an object also removes what depends on it (attached and child objects, their trackers
 * and meshes and, for a camera, its shot with the splines, prep sets and curves), and later
 * indices shift down in records, views and the active object. Ids are therefore noted before a
 * deletion and compared after it, because an index may name something else by then. The last tests
 * write solved paths and check which of them survive the clearing modes 0, 1 and 2.
 */
#include "engine/scene/delete_objects.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/mesh/mesh_records.h"
#include "engine/prefs/prefs.h"
#include "engine/roto/flex_curves.h"
#include "engine/roto/roto_splines.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "engine/ui/cam_view.h"
#include "engine/ui/view_layout.h"
#include "testsupport/test_windows.h"

namespace {

// Scene items the deletion must keep consistent, made directly in the store
// with the fields the upkeep reads (their own facades are not built yet).
class DeleteObjTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPrefs(0);
        app = new CvxI(1);
        // NewScene leaves one camera, object 0 on shot 0, with a matte spline; the counts expected
        // below include it.
        app->NewScene();
    }
    void TearDown() override {
        // The views were made on app, so the windows that hold them go before it.
        windows.reset();
        delete app;
        FreeLayouts();
    }

    std::string Dump() { return std::string(static_cast<const char*>(app->DumpText())); }

    // Closes the building of a test scene: its edits become one step, then
    // the history is emptied.
    void Settle() {
        app->Accept("Build");
        app->FlushUndo();
    }

    // A moving object attached to the camera cam.
    Pint AddMoving(Pint cam) {
        // NewObj is not passed a camera, so the active object and shot are set first. These two
        // writes do not touch the stored kScnActiveObj, and tests that depend on the active object
        // set it again afterwards.
        app->activeObj = cam;
        app->activeShot = app->GetObjShot(cam);
        return app->NewObj(1);
    }

    // Appends a tracker record with the fields needed here, outside the history, and returns its
    // index, which is the former count.
    TkInt AddTracker(Pint owner) {
        UndoSuspender quiet(app);
        TkInt t = app->TNTracker();
        app->Sprout(kClassTracker, t);
        app->SetRUID(CreateNewRUID(), kClassTracker, t, kTkID);
        app->SetI(owner, kClassTracker, t, kTkObject);
        app->SetI(0, kClassTracker, t, kTkSelected);
        app->SetI(-1, kClassTracker, t, kTkLink);
        app->SetI(-1, kClassTracker, t, kTkBlip);
        TrackPathPoint none{0, 0, 0, 0};
        app->SetList(kTypeFlaggedFVector, &none, sizeof none, kClassTracker, t, kTkPath);
        // The owner was written straight into the record, so the per-object lists behind NTracker
        // have to be told that the trackers changed.
        app->ChangedTrackerList();
        return t;
    }

    // texObj and texShot say where the texture comes from and are independent of the owner; -1
    // stands for none in each of the three.
    Mint AddMesh(Pint owner, Pint texObj, ShInt texShot) {
        UndoSuspender quiet(app);
        Mint m = app->NMesh();
        app->Sprout(kClassMesh, m);
        app->SetRUID(CreateNewRUID(), kClassMesh, m, kMeshID);
        app->SetI(-1, kClassMesh, m, kMeshObject);
        app->SetMeshObject(m, owner);
        app->SetI(texObj, kClassMesh, m, kMeshTextureObject);
        // Frame 5 and the create flag 1 differ from the cleared values -1 and 0, so a source that
        // was reset can be told from one left alone.
        app->SetI(5, kClassMesh, m, kMeshTextureFrame);
        app->SetI(texShot, kClassMesh, m, kMeshTextureShot);
        app->SetI(1, kClassMesh, m, kMeshTextureCreate);
        VertexTrackerLink noLink{-1, -1, -1};
        app->SetList(kTypeVertexTrackerLink, &noLink, sizeof noLink, kClassMesh, m, kMeshLinks);
        TripleLink noTri;
        // Filling the default element with 0xff bytes makes its int fields read -1, the same "no
        // link" value as in noLink.
        std::memset(&noTri, 0xff, sizeof noTri);
        app->SetList(kTypeTripleLink, &noTri, sizeof noTri, kClassMesh, m, kMeshTriLinks);
        return m;
    }

    void AddMeshLink(Mint m, ShInt shot, int vertex) {
        UndoSuspender quiet(app);
        VertexTrackerLink l{shot, vertex, 0};
        app->Set(kTypeVertexTrackerLink, &l, sizeof l, kClassMesh, m, kMeshLinks,
                 app->GetCount(kClassMesh, m, kMeshLinks));
        TripleLink t{0, shot, {vertex, vertex + 1, vertex + 2}, {0.2f, 0.3f, 0.5f}};
        app->Set(kTypeTripleLink, &t, sizeof t, kClassMesh, m, kMeshTriLinks,
                 app->GetCount(kClassMesh, m, kMeshTriLinks));
    }

    // An item of a class whose records only need a link and an id here.
    int AddLinked(int nodeClass, int linkAttr, int link, int idAttr) {
        UndoSuspender quiet(app);
        int i = app->GetCount(nodeClass);
        app->Sprout(nodeClass, i);
        app->SetI(link, nodeClass, i, linkAttr);
        app->SetRUID(CreateNewRUID(), nodeClass, i, idAttr);
        // Curves have a second table with one record per curve, so it has to grow at the same
        // index.
        if (nodeClass == kClassCurve) app->Sprout(kClassCurveKey, i);
        return i;
    }

    // Ids of a class's items, in table order.
    std::vector<RUID> Ids(int nodeClass, int idAttr) {
        std::vector<RUID> out;
        for (int i = 0, n = app->GetCount(nodeClass); i < n; i++)
            out.push_back(app->GetRUID(nodeClass, i, idAttr));
        return out;
    }

    CamView* AddView(Pint shows) {
        // Made at the first view, so tests without views create no test windows. View numbers
        // count up from 1.
        if (!windows) windows = std::make_unique<corvex::test::TestWindows>();
        CamView* v = windows->MakeCamView(app, ++viewCount);
        v->SetObj(shows);
        return v;
    }

    CvxI* app = nullptr;
    std::unique_ptr<corvex::test::TestWindows> windows;
    int viewCount = 0;
};

TEST_F(DeleteObjTest, DeletingAMovingObjectKeepsItsShot) {
    Pint cam1 = app->NewCamera();
    Pint moving = AddMoving(cam1);
    Pint other = AddMoving(0);
    TkInt onCam = AddTracker(0);
    AddTracker(moving);
    TkInt onOther = AddTracker(other);
    const RUID otherId = app->GetObjID(other), keptTrk = app->GetTrackerID(onOther);
    const RUID camTrk = app->GetTrackerID(onCam);

    // DeleteObj takes its handle by reference and sets it to -1 after a deletion, so a copy is
    // passed.
    Pint handle = moving;
    EXPECT_EQ(app->DeleteObj(handle), 1);
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(app->NObj(), 3);
    EXPECT_EQ(app->NShot(), 2);
    // The objects were cameras 0 and 1, moving 2 and other 3. With 2 gone, other is at 2, and the
    // owner stored in its tracker follows.
    EXPECT_EQ(app->GetObjID(2), otherId);
    EXPECT_EQ(app->GetObjParent(2), 0);
    EXPECT_EQ(app->GetObjShot(2), 0);
    ASSERT_EQ(app->TNTracker(), 2);
    EXPECT_EQ(app->GetTrackerID(0), camTrk);
    EXPECT_EQ(app->GetTrackerID(1), keptTrk);
    EXPECT_EQ(app->GetTrackerObject(1), 2);
    EXPECT_EQ(app->NTracker(2), 1);
    // The camera's shot and its matte stay.
    EXPECT_EQ(app->TNSpline(), 2);
    EXPECT_EQ(app->GetSplineObj(1), cam1);
    EXPECT_EQ(app->GetCount(kClassBlip), 2);
}

TEST_F(DeleteObjTest, DeletingACameraTakesItsShotAndEverythingOnIt) {
    // Objects: 0 camera (shot 0), 1 camera (shot 1), 2 on camera 1,
    // 3 on camera 0, 4 camera (shot 2).
    Pint cam1 = app->NewCamera();
    Pint onCam1 = AddMoving(cam1);
    Pint onCam0 = AddMoving(0);
    Pint cam4 = app->NewCamera();
    ASSERT_EQ(cam4, 4);
    const std::vector<RUID> objIds = Ids(kClassObject, kObjID);
    const std::vector<RUID> shotIds = Ids(kClassShot, 105);
    {
        UndoSuspender quiet(app);
        app->SetI(42, kClassBlip, 2, 0);  // marks shot 2's blip table
        app->SetI(cam4, kClassScene, kScnActiveObj);
    }
    app->activeObj = cam4;
    app->activeShot = 2;

    // Of the owners 0, 1, 2, 3, 4, 1, the objects 0, 3 and 4 remain and are renumbered 0, 1 and 2,
    // which leaves three trackers.
    for (Pint o : {0, 1, 2, 3, 4, 1}) AddTracker(o);
    Spline extra = app->NewSpline(1, 2, nullptr, nullptr);
    app->SetSplineObj(extra, onCam1);
    // Shots 3 and -1 do not exist, and the prep sets naming them go along with the one on shot 1.
    for (int shot : {1, 0, 3, -1, 2}) AddLinked(kClassPrepSet, 0, shot, 3);
    // The first two curves are neighbours on the deleted camera: removing index 0 moves the next
    // one into its place, where a loop that simply steps on would miss it.
    for (Pint cam : {1, 1, 0, 4, 1}) AddLinked(kClassCurve, kCurveCam, cam, 16);
    const RUID curve0 = app->GetRUID(kClassCurve, 2, 16), curve4 = app->GetRUID(kClassCurve, 3, 16);
    AddMesh(onCam1, -1, -1);
    Mint kept = AddMesh(cam4, cam1, 1);
    // This mesh has no owner and takes its texture from the third camera, so it stays, and its
    // source changes from object 4, shot 2 to object 2, shot 1.
    Mint world = AddMesh(-1, cam4, 2);
    // The vertex numbers 0, 10 and 20 tell the shots apart: after the deletion the entry with
    // vertex 20 must name shot 1.
    for (ShInt s : {0, 1, 2}) AddMeshLink(kept, s, 10 * s);
    {
        UndoSuspender quiet(app);
        app->Sprout(kClassPhase, 0);
        app->SetRUID(CreateNewRUID(), kClassPhase, 0, 2);
        RUID noId = 0;
        int32_t noMark = -1;
        // Lists 64 and 70 are a pair indexed alike, an object id and a number, and 32 and 33 are
        // the same for shots. The values 100 + i and 200 + i show whether the second list lost the
        // same elements as the first.
        app->SetList(kTypeLongID, &noId, sizeof noId, kClassPhase, 0, 64);
        app->SetList(kTypeInt, &noMark, sizeof noMark, kClassPhase, 0, 70);
        app->SetList(kTypeLongID, &noId, sizeof noId, kClassPhase, 0, 32);
        app->SetList(kTypeInt, &noMark, sizeof noMark, kClassPhase, 0, 33);
        for (int i = 0; i < 5; i++) {
            app->SetRUID(objIds[i], kClassPhase, 0, 64, i);
            app->SetI(100 + i, kClassPhase, 0, 70, i);
        }
        for (int i = 0; i < 3; i++) {
            app->SetRUID(shotIds[i], kClassPhase, 0, 32, i);
            app->SetI(200 + i, kClassPhase, 0, 33, i);
        }
    }
    CamView* showsMoving = AddView(onCam1);
    CamView* showsCam4 = AddView(cam4);
    CamView* showsOnCam0 = AddView(onCam0);

    Pint handle = cam1;
    ASSERT_EQ(app->DeleteObj(handle), 1);
    EXPECT_EQ(handle, -1);

    EXPECT_EQ(Ids(kClassObject, kObjID), (std::vector<RUID>{objIds[0], objIds[3], objIds[4]}));
    EXPECT_EQ(Ids(kClassShot, 105), (std::vector<RUID>{shotIds[0], shotIds[2]}));
    EXPECT_EQ(app->GetObjParent(1), 0);
    EXPECT_EQ(app->GetObjShot(1), 0);
    // A camera is its own parent, so this value follows the camera's own index from 4 to 2.
    EXPECT_EQ(app->GetObjParent(2), 2);
    EXPECT_EQ(app->GetObjShot(2), 1);
    EXPECT_EQ(app->NShotCache(), 2);
    ASSERT_EQ(app->GetCount(kClassBlip), 2);
    // The mark 42 was put on shot 2, so it shows that row 1 is the old row 2 and not the deleted
    // shot's.
    EXPECT_EQ(app->GetI(kClassBlip, 1, 0), 42);

    // Trackers of the camera and of its attached object went; the others follow.
    ASSERT_EQ(app->TNTracker(), 3);
    EXPECT_EQ(app->GetTrackerObject(0), 0);
    EXPECT_EQ(app->GetTrackerObject(1), 1);
    EXPECT_EQ(app->GetTrackerObject(2), 2);

    // Splines of the shot went; the third camera's matte moved down.
    ASSERT_EQ(app->TNSpline(), 2);
    EXPECT_EQ(app->GetSplineShot(1), 1);
    EXPECT_EQ(app->GetSplineObj(1), 2);
    ASSERT_EQ(app->NSpline(1), 1);
    EXPECT_EQ(app->SplRef(1, 0), 1);
    EXPECT_EQ(app->SplRef(0, 0), 0);

    // Prep sets: only the one on shot 0 and the one on shot 2 (now 1) stay.
    ASSERT_EQ(app->GetCount(kClassPrepSet), 2);
    EXPECT_EQ(app->GetI(kClassPrepSet, 0, 0), 0);
    EXPECT_EQ(app->GetI(kClassPrepSet, 1, 0), 1);

    // Curves on the camera went, consecutive ones too.
    EXPECT_EQ(Ids(kClassCurve, 16), (std::vector<RUID>{curve0, curve4}));
    EXPECT_EQ(GetCurveCam(*app, 0), 0);
    EXPECT_EQ(GetCurveCam(*app, 1), 2);
    EXPECT_EQ(app->GetCount(kClassCurveKey), 2);

    // Meshes: the attached object's went; texture sources and links follow.
    ASSERT_EQ(app->NMesh(), 2);
    // The mesh at index 0 went, so the two remaining ones moved down by one.
    kept = 0, world = 1;
    EXPECT_EQ(app->GetMeshObject(kept), 2);
    EXPECT_EQ(app->NObjMesh(2), 1);
    EXPECT_EQ(app->GetObjMesh(2, 0), kept);
    EXPECT_EQ(app->GetI(kClassMesh, kept, kMeshTextureObject), -1);
    EXPECT_EQ(app->GetI(kClassMesh, kept, kMeshTextureFrame), -1);
    EXPECT_EQ(app->GetI(kClassMesh, kept, kMeshTextureShot), -1);
    EXPECT_EQ(app->GetI(kClassMesh, kept, kMeshTextureCreate), 0);
    EXPECT_EQ(app->GetI(kClassMesh, world, kMeshTextureObject), 2);
    EXPECT_EQ(app->GetI(kClassMesh, world, kMeshTextureShot), 1);
    EXPECT_EQ(app->GetI(kClassMesh, world, kMeshTextureCreate), 1);
    ASSERT_EQ(app->GetCount(kClassMesh, kept, kMeshLinks), 2);
    VertexTrackerLink l;
    app->Get(kTypeVertexTrackerLink, &l, sizeof l, kClassMesh, kept, kMeshLinks, 1);
    EXPECT_EQ(l.shot, 1);
    EXPECT_EQ(l.vertex, 20);
    ASSERT_EQ(app->GetCount(kClassMesh, kept, kMeshTriLinks), 2);

    // Phase lists drop the elements of the deleted object, its attached
    // object and the shot.
    ASSERT_EQ(app->GetCount(kClassPhase, 0, 64), 3);
    // Objects 1 and 2 left the list, so index 1 now holds the id of object 3 and its number 103.
    EXPECT_EQ(app->GetRUID(kClassPhase, 0, 64, 1), objIds[3]);
    EXPECT_EQ(app->GetI(kClassPhase, 0, 70, 1), 103);
    EXPECT_EQ(app->GetI(kClassPhase, 0, 70, 2), 104);
    ASSERT_EQ(app->GetCount(kClassPhase, 0, 32), 2);
    EXPECT_EQ(app->GetI(kClassPhase, 0, 33, 1), 202);

    // Views and the active object follow their objects.
    EXPECT_EQ(showsMoving->obj, 0);
    EXPECT_EQ(showsMoving->shot, 0);
    EXPECT_EQ(showsCam4->obj, 2);
    EXPECT_EQ(showsCam4->shot, 1);
    EXPECT_EQ(showsOnCam0->obj, 1);
    EXPECT_EQ(showsOnCam0->shot, 0);
    EXPECT_EQ(app->GetI(kClassScene, kScnActiveObj), 2);
    EXPECT_EQ(app->activeObj, 2);
    EXPECT_EQ(app->activeShot, 1);
}

TEST_F(DeleteObjTest, DeletingObjectZeroRenumbersEveryLaterReference) {
    // Index 0 is a valid object and -1 means none, so deleting object 0 shows whether the two are
    // kept apart. Afterwards cam1 is object 0 and moving is object 1.
    Pint cam1 = app->NewCamera();
    Pint moving = AddMoving(cam1);
    TkInt t = AddTracker(moving);
    Mint m = AddMesh(moving, moving, -1);
    Mint fromZero = AddMesh(-1, 0, -1);
    int flexOnZero = AddLinked(kClassFlex, kFlexObject, 0, 16);
    int flexOnMoving = AddLinked(kClassFlex, kFlexObject, moving, 16);
    {
        UndoSuspender quiet(app);
        app->SetObjOther(moving, 0);
        app->SetObjOther(cam1, moving);
        app->SetSplineObj(0, 0);
    }
    CamView* showsZero = AddView(0);
    CamView* showsMoving = AddView(moving);
    const RUID camId = app->GetObjID(cam1);

    Pint handle = 0;
    ASSERT_EQ(app->DeleteObj(handle), 1);
    ASSERT_EQ(app->NObj(), 2);
    EXPECT_EQ(app->GetObjID(0), camId);
    EXPECT_EQ(app->GetObjParent(0), 0);
    EXPECT_EQ(app->GetObjParent(1), 0);
    EXPECT_EQ(app->GetObjShot(0), 0);
    EXPECT_EQ(app->GetObjShot(1), 0);
    EXPECT_EQ(app->GetTrackerObject(t), 1);
    EXPECT_EQ(app->GetMeshObject(m), 1);
    EXPECT_EQ(app->GetI(kClassMesh, m, kMeshTextureObject), 1);
    EXPECT_EQ(app->GetI(kClassMesh, fromZero, kMeshTextureObject), -1);
    EXPECT_EQ(app->GetI(kClassMesh, fromZero, kMeshTextureFrame), -1);
    EXPECT_EQ(GetFlexObject(*app, flexOnZero), -1);
    EXPECT_EQ(GetFlexObject(*app, flexOnMoving), 1);
    // Stereo links: one to the deleted object drops, one past it shifts.
    EXPECT_EQ(app->GetObjOther(1), -1);
    EXPECT_EQ(app->GetObjOther(0), 1);
    // The view of the deleted camera shows the new object 0.
    EXPECT_EQ(showsZero->obj, 0);
    // obj reads 0 before and after, so the id is what shows that the view took up the remaining
    // camera.
    EXPECT_EQ(showsZero->objId, camId);
    EXPECT_EQ(showsZero->shot, 0);
    EXPECT_EQ(showsMoving->obj, 1);
    // The remaining shot's matte is the only spline left.
    ASSERT_EQ(app->TNSpline(), 1);
    EXPECT_EQ(app->GetSplineObj(0), 0);
    EXPECT_EQ(app->GetSplineShot(0), 0);
}

TEST_F(DeleteObjTest, RefusingTheLastCameraChangesNothing) {
    Pint moving = AddMoving(0);
    Pint child = AddMoving(0);
    app->SetObjArbParent(child, moving);
    AddTracker(0);
    AddTracker(moving);
    AddMesh(moving, -1, -1);
    Settle();
    // The dump and the pending count together show that a refusal leaves neither a change nor a
    // record of one.
    const std::string before = Dump();

    for (Pint cam : {0}) {
        Pint handle = cam;
        EXPECT_EQ(app->DeleteObj(handle), 0);
        // A refused camera keeps its handle, while the handle outside the table below becomes -1,
        // though both calls return 0.
        EXPECT_EQ(handle, cam);
        EXPECT_EQ(Dump(), before);
        EXPECT_EQ(app->PendingCount(), 0);
    }
    // A handle outside the table is no object.
    Pint handle = 7;
    EXPECT_EQ(app->DeleteObj(handle), 0);
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(Dump(), before);

    // Once a second camera exists the first can go.
    app->NewCamera();
    handle = 0;
    EXPECT_EQ(app->DeleteObj(handle), 1);
    EXPECT_EQ(app->NObj(), 1);
    EXPECT_EQ(app->TNTracker(), 0);
    EXPECT_EQ(app->NMesh(), 0);
}

TEST_F(DeleteObjTest, ADeletionUndoesAsOneStep) {
    Pint cam1 = app->NewCamera();
    Pint moving = AddMoving(cam1);
    AddTracker(moving);
    AddTracker(0);
    AddMesh(moving, cam1, 1);
    AddLinked(kClassCurve, kCurveCam, cam1, 16);
    AddLinked(kClassPrepSet, 0, 1, 3);
    Settle();
    const std::string before = Dump();

    app->Begin();
    Pint handle = cam1;
    ASSERT_EQ(app->DeleteObj(handle), 1);
    app->Accept("Delete Camera");
    EXPECT_NE(Dump(), before);
    EXPECT_EQ(app->NShotCache(), 1);
    app->UndoScene(0);
    EXPECT_EQ(Dump(), before);
    EXPECT_EQ(app->NShotCache(), 2);
    app->RedoScene();
    EXPECT_EQ(app->NObj(), 1);
    EXPECT_EQ(app->NShotCache(), 1);
}

// Deleting an object renumbers the active object outside the store: taking
// the deletion back, whichever way, must leave it naming the object it named.
TEST_F(DeleteObjTest, TakingADeletionBackRestoresTheActiveObject) {
    enum { kCancel, kSubCancel, kDialogCancel, kUndo };
    // The deletion is taken back in four ways: by cancelling the whole step, by cancelling a
    // nested part of it, by cancelling a dialog around an accepted step, and by undo.
    for (int way : {kCancel, kSubCancel, kDialogCancel, kUndo}) {
        SCOPED_TRACE(way);
        if (way != kCancel) {
            TearDown();
            SetUp();
        }
        const Pint first = AddMoving(0);
        const Pint second = AddMoving(0);
        app->SetActiveObject(second);
        Settle();
        const RUID activeId = app->GetObjID(second);

        Pint doomed = first;
        // The dialog is opened before Begin, so it covers a step that has already been accepted by
        // the time DlgCancel runs.
        if (way == kDialogCancel) app->DlgStart();
        app->Begin();
        if (way == kSubCancel) app->SubStart();
        ASSERT_EQ(app->DeleteObj(doomed), 1);
        // first is 1 and second is 2, so the active index must drop to 1 to keep naming the same
        // object.
        ASSERT_EQ(app->activeObj, second - 1);
        if (way == kCancel) app->Cancel();
        if (way == kSubCancel) app->SubCancel();
        if (way != kCancel && way != kSubCancel) app->Accept("Delete");
        if (way == kDialogCancel) app->DlgCancel();
        if (way == kUndo) app->UndoScene(0);
        // SubCancel took back the nested part alone; the outer step is still open and has to be
        // closed.
        if (way == kSubCancel) app->Accept("Nothing left");

        EXPECT_EQ(app->NObj(), 3);
        EXPECT_EQ(app->activeObj, app->GetI(kClassScene, kScnActiveObj));
        EXPECT_EQ(app->GetObjID(app->activeObj), activeId);
        EXPECT_EQ(app->activeShot, app->GetObjShot(app->activeObj));
    }
}

// The selection gathered while the active object was being deleted belongs
// to that object; the object that takes its place has its own.
TEST_F(DeleteObjTest, DeletingTheActiveObjectShowsTheSelectionOfTheNext) {
    const Pint moving = AddMoving(0);
    const TkInt onCamera = AddTracker(0);
    AddTracker(moving);
    app->SetI(1, kClassTracker, onCamera, kTkSelected);
    app->SetActiveObject(moving);
    // The flag is set once more while moving is active. It is stored with the camera's tracker,
    // which is not one of moving's, so NSelected is 0 below.
    app->SetI(1, kClassTracker, onCamera, kTkSelected);
    // SetI changes the flag in the record, so the gathered selection has to be told to read it
    // again.
    app->MustReloadSelection();
    Settle();
    ASSERT_EQ(app->NSelected(), 0);

    Pint doomed = moving;
    app->Begin();
    ASSERT_EQ(app->DeleteObj(doomed), 1);
    app->Accept("Delete");
    ASSERT_EQ(app->activeObj, 0);
    // The selection gathered for moving was empty, so a count of 1 shows that it was gathered anew
    // for object 0.
    ASSERT_EQ(app->NSelected(), 1);
    EXPECT_EQ(app->Selected(0), onCamera);
}

TEST_F(DeleteObjTest, HierarchyChildrenAndParentLoopsGoWithTheObject) {
    Pint a = AddMoving(0);
    Pint b = AddMoving(0);
    Pint c = AddMoving(0);
    app->SetObjArbParent(b, a);
    // c hangs from b and b from a, so the deletion has to reach two levels down; objects 1, 2 and
    // 3 go and keep moves from 4 to 1.
    app->SetObjArbParent(c, b);
    Pint keep = AddMoving(0);
    const RUID keepId = app->GetObjID(keep);
    Pint handle = a;
    ASSERT_EQ(app->DeleteObj(handle), 1);
    ASSERT_EQ(app->NObj(), 2);
    EXPECT_EQ(app->GetObjID(1), keepId);

    // Two moving objects whose parents point at each other: both go, and
    // the walk ends.
    Pint x = AddMoving(0);
    Pint y = AddMoving(0);
    {
        UndoSuspender quiet(app);
        app->SetObjParent(x, y);
        app->SetObjParent(y, x);
    }
    handle = x;
    ASSERT_EQ(app->DeleteObj(handle), 1);
    EXPECT_EQ(app->NObj(), 2);
    EXPECT_EQ(app->GetObjID(1), keepId);
}

// ---- Clearing solves ----

class ClearSolvedTest : public DeleteObjTest {
protected:
    // Gives the object a solved key at each listed frame, with the frame number in v[0] so that a
    // surviving key can be identified, plus an FOV value at frame 0 and a scene error to be
    // cleared.
    void Solve(Pint o, std::initializer_list<int> frames) {
        UndoSuspender quiet(app);
        for (int f : frames) {
            HexKey k{{1.0 * f, 2, 3, 0, 0, 0}, kKeySet, kPathCornerAll};
            app->SetObjHex(o, f, k, kPathSolved);
        }
        app->SetObjSolveFOV(o, 0, 0.5, kKeySet);
        app->SetSolverSceneError(o, 0.25);
    }
    // Writes the things that TrackerCleared looks at: solved position, error and an individual
    // path.
    void SolveTracker(TkInt t) {
        UndoSuspender quiet(app);
        app->SetTrackerSolvePos(t, Vector(1, 2, 3), 2);
        app->SetD(0.5, kClassTracker, t, kTkError);
        app->SetTrackerIndividualPath(t, 3, Vector(1, 1, 1), 2);
    }
    bool TrackerCleared(TkInt t) {
        Vector p = app->GetTrackerSolvePos(t);
        return app->GetTrackerIsSolved(t) == 0 && p.x == 0 && p.y == 0 && p.z == 0 &&
               app->GetD(kClassTracker, t, kTkError) == 0 && app->GetTrackerIndividualPathLength(t) == 0;
    }
};

TEST_F(ClearSolvedTest, RangeModeKeepsKeysOutsideTheShotAndTheLog) {
    Solve(0, {0, 5, 20});
    app->SetS("solver said hello", kClassScene, kScnSolverLog);
    // Mode 2 clears path keys within the shot's frames, so 0 and 5 go while 20, outside them,
    // stays. The FOV value and the scene error are cleared too, but the log is kept.
    app->ClearAllSolved(2);
    HexKey k;
    EXPECT_NE(app->GetObjHex(0, 0, k, kPathSolved), kKeySet);
    EXPECT_NE(app->GetObjHex(0, 5, k, kPathSolved), kKeySet);
    EXPECT_EQ(app->GetObjHex(0, 20, k, kPathSolved), kKeySet);
    EXPECT_EQ(k.v[0], 20);
    RString log;
    app->GetRS(log, kClassScene, kScnSolverLog);
    EXPECT_STREQ(log, "solver said hello");
    EXPECT_EQ(app->GetObjHasFOVHistory(0), 0);
    EXPECT_EQ(app->GetSolverSceneError(0), 0);

    // Mode 1 takes the remaining key at frame 20 and the log as well.
    app->ClearAllSolved(1);
    EXPECT_EQ(app->GetObjHasHistory(0, 0), 0);
    app->GetRS(log, kClassScene, kScnSolverLog);
    EXPECT_STREQ(log, "");
}

TEST_F(ClearSolvedTest, DisabledAndRefineObjectsKeepTheirSolves) {
    Pint mocap = AddMoving(0);
    Pint disabled = AddMoving(0);
    Pint refine = AddMoving(0);
    app->SetSolverMode(mocap, kSolverMocap);
    app->SetSolverMode(disabled, kSolverDisabled);
    app->SetSolverMode(refine, kSolverRefine);
    for (Pint o : {0, mocap, disabled, refine}) Solve(o, {1, 2});
    TkInt onCam = AddTracker(0), onMocap = AddTracker(mocap), onDisabled = AddTracker(disabled),
          onRefine = AddTracker(refine);
    for (TkInt t : {onCam, onMocap, onDisabled, onRefine}) SolveTracker(t);

    app->ClearAllSolved(0);
    EXPECT_EQ(app->GetObjHasHistory(0, 0), 0);
    // The three objects keep their paths, but their trackers differ: those of the mocap object are
    // cleared, while those of the disabled and Refine objects keep their solves.
    for (Pint o : {mocap, disabled, refine}) EXPECT_EQ(app->GetObjHasHistory(o, 0), 1) << o;
    EXPECT_TRUE(TrackerCleared(onCam));
    EXPECT_TRUE(TrackerCleared(onMocap));
    EXPECT_FALSE(TrackerCleared(onDisabled));
    EXPECT_FALSE(TrackerCleared(onRefine));
    EXPECT_EQ(app->GetSolverSceneError(refine), 0.25);

    // Mode 1 resets Refine objects too.
    app->ClearAllSolved(1);
    EXPECT_EQ(app->GetObjHasHistory(refine, 0), 0);
    EXPECT_TRUE(TrackerCleared(onRefine));
    // A disabled object keeps its path and its trackers' solves in mode 1 too.
    EXPECT_FALSE(TrackerCleared(onDisabled));
    EXPECT_EQ(app->GetObjHasHistory(disabled, 0), 1);
}

}  // namespace
