/*
 * Checks the state that app keeps beside the store (active object and shot, current frame,
 * playback range, what the views show) and the deletion of trackers. The first tests change the
 * store or those fields directly, then check that SetFrame, ReloadAll, SetActiveObject or undo
 * brings the two back in line. The deletion tests add five trackers on one camera and check that
 * references to a later tracker shift down while those to a deleted one are cleared or removed.
 * Trackers are addressed by index, so an index held across a deletion may name another tracker.
 */
#include "engine/scene/current_frame.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/mesh/mesh_records.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "engine/ui/cam_view.h"
#include "testsupport/test_windows.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::AddTestTracker;

class CurrentFrameTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        app->SetShotEnd(0, 99);
        app->SetShotFrameCount(0, 100);
    }
    std::string Name(TkInt t) {
        RString n;
        app->GetTrackerName(t, n);
        return static_cast<const char*>(n);
    }
};

TEST_F(CurrentFrameTest, SetFrameClampsToTheActiveShot) {
    struct Case {
        int start, end, f, want;
    };
    // With start 30 and end 20 the end wins: 25 and 5 both become 20, as if raised to 30 first and
    // then lowered to 20.
    for (Case c : {Case{0, 99, -5, 0}, Case{0, 99, 500, 99}, Case{0, 99, 42, 42}, Case{10, 20, 5, 10},
                   Case{30, 20, 25, 20}, Case{30, 20, 5, 20}}) {
        app->SetShotStart(0, c.start);
        app->SetShotEnd(0, c.end);
        EXPECT_EQ(app->SetFrame(c.f), c.want) << c.start << ".." << c.end << " " << c.f;
        EXPECT_EQ(app->curFrame, c.want);
    }
}

TEST_F(CurrentFrameTest, ReloadAllFollowsTheStore) {
    Pint obj = app->NewObj(1);
    // Field 6 of the scene record stores the active object; written directly, it leaves
    // app->activeObj behind until ReloadAll reads it.
    app->SetI(obj, kClassScene, 6);
    app->curFrame = 150;
    // A playback range of 10..200 runs past the shot's last frame, 99, and is reset to the whole
    // shot, 0..99; the later 10..50 fits and is kept.
    app->playStart = 10;
    app->playEnd = 200;
    app->ReloadAll();
    EXPECT_EQ(app->activeObj, obj);
    EXPECT_EQ(app->activeShot, 0);
    EXPECT_EQ(app->curFrame, 99);
    EXPECT_EQ(app->playStart, 0);
    EXPECT_EQ(app->playEnd, 99);
    app->playStart = 10;
    app->playEnd = 50;
    app->curFrame = -3;
    app->ReloadAll();
    EXPECT_EQ(app->playStart, 10);
    EXPECT_EQ(app->playEnd, 50);
    EXPECT_EQ(app->curFrame, 0);
}

TEST_F(CurrentFrameTest, ReloadAllRefindsViewObjectsById) {
    Pint obj = app->NewObj(1);
    corvex::test::TestWindows windows;
    CamView& view = *windows.MakeCamView(app, 1);
    view.SetObj(obj);
    // Another object goes in front of it: the index moves, the id does not.
    app->Sprout(kClassObject, app->NObj());
    // The swap moves the object from obj to obj + 1 while the view still holds the old index, so
    // ReloadAll has to find it again by objId.
    app->SwapWithNext(kClassObject, obj);
    app->ReloadAll();
    EXPECT_EQ(view.obj, obj + 1);
    EXPECT_EQ(view.objId, app->GetObjID(obj + 1));
}

TEST_F(CurrentFrameTest, SetActiveObjectSwitchesStateViewsAndSelection) {
    Pint obj = app->NewObj(1);
    TkInt t = AddTestTracker(*app, cam);
    {
        // Kept out of the history, so that the two undos below meet the two activations and
        // nothing else.
        UndoSuspender quiet(app);
        app->SetI(1, kClassTracker, t, kTkSelected);
        app->SetShotStart(0, 3);
    }
    corvex::test::TestWindows windows;
    CamView& first = *windows.MakeCamView(app, 1);
    CamView& second = *windows.MakeCamView(app, 2);
    EXPECT_EQ(first.obj, cam);
    app->playStart = 40;
    app->Begin();
    app->SetActiveObject(obj);
    app->Accept("Activate");
    EXPECT_EQ(app->activeObj, obj);
    EXPECT_EQ(app->GetI(kClassScene, 6), obj);
    EXPECT_EQ(app->playStart, 3);
    EXPECT_EQ(app->playEnd, 99);
    // t belongs to cam, so it drops out of the selection while obj is active and returns once undo
    // makes cam active again.
    EXPECT_EQ(app->IsSelected(t), 0);
    // The first view on the shot took the object; the other kept its own.
    EXPECT_EQ(first.obj, obj);
    EXPECT_EQ(second.obj, cam);

    // An object some view shows already leaves every view alone.
    app->Begin();
    app->SetActiveObject(cam);
    app->Accept("Activate again");
    EXPECT_EQ(first.obj, obj);
    EXPECT_EQ(second.obj, cam);

    app->activeObj = 77;  // derived state out of line on purpose
    // Undo has to set activeObj from the stored field, as the 77 put there would otherwise
    // survive.
    app->UndoScene(0);
    EXPECT_EQ(app->GetI(kClassScene, 6), obj);
    EXPECT_EQ(app->activeObj, obj);
    app->UndoScene(0);
    EXPECT_EQ(app->GetI(kClassScene, 6), cam);
    EXPECT_EQ(app->activeObj, cam);
    EXPECT_EQ(app->IsSelected(t), 1);
}

TEST_F(CurrentFrameTest, SetActiveObjectWithoutAViewOnItsShot) {
    Pint other = app->NewCamera();
    Pint third = app->NewCamera();
    corvex::test::TestWindows windows;
    // Number 5 is made first, so being first in creation is not enough to be chosen.
    CamView& high = *windows.MakeCamView(app, 5);
    CamView& low = *windows.MakeCamView(app, 2);
    low.SetObj(third);
    app->SetActiveObject(other);
    // No view shows the new shot: the first view numbered 3 or less takes it.
    EXPECT_EQ(low.obj, other);
    EXPECT_EQ(high.obj, cam);
}

TEST_F(CurrentFrameTest, SortTkByLayerPutsLargeLayersFirst) {
    TkAndLayer v[3] = {{3, 0}, {7, 1}, {5, 2}};
    std::qsort(v, 3, sizeof v[0], SortTkByLayer);
    EXPECT_EQ(v[0].layer, 7);
    EXPECT_EQ(v[1].layer, 5);
    EXPECT_EQ(v[2].layer, 3);
    // The tracker index moves with its layer value: the pair {7, 1} comes first.
    EXPECT_EQ(v[0].tracker, 1);
}

class DeleteTrackersTest : public CurrentFrameTest {
protected:
    void SetUp() override {
        CurrentFrameTest::SetUp();
        // In the fresh scene these get indices 0 to 4 and the names Tracker1 to Tracker5, one
        // above the index.
        for (int i = 0; i < 5; i++) t[i] = AddTestTracker(*app, cam);
    }
    TkInt t[5];
};

TEST_F(DeleteTrackersTest, DeletingTwoOfFiveRenumbersEveryReference) {
    // Deleting 1 and 3 maps the survivors 0, 2, 4 to 0, 1, 2. The link from 0 to 3 therefore drops
    // to -1 and its axis lock to 0, while the link from 2 to 4 becomes one from 1 to 2 and keeps
    // lock 7.
    app->SetTrackerLink(t[0], t[3]);
    app->SetI(0x13, kClassTracker, t[0], kTkAxisLock);
    app->SetTrackerLink(t[2], t[4]);
    app->SetI(0x7, kClassTracker, t[2], kTkAxisLock);
    int light = app->NewLight();
    int ray = app->NewRay(light);
    app->SetRaySrc(light, ray, t[4]);
    app->SetRayDst(light, ray, t[2]);
    int gone = app->NewRay(light);
    app->SetRaySrc(light, gone, t[1]);
    app->SetRayDst(light, gone, -1);
    // The single selection names tracker 4's seed.
    app->SetI(2, kClassScene, 2);
    // Tracker 4 survives as 2, so field 3 changes to 2 while field 2 keeps its value.
    app->SetI(4, kClassScene, 3);
    // A mesh link to each of trackers 3 and 4.
    app->Sprout(kClassMesh, 0);
    VertexTrackerLink none{-1, -1, -1};
    app->SetList(kTypeVertexTrackerLink, &none, sizeof none, kClassMesh, 0, kMeshLinks);
    for (int k : {3, 4}) {
        // The vertex, ten times the tracker index, tells the links apart: 40 marks the survivor,
        // whose tracker becomes 2.
        VertexTrackerLink l{0, k * 10, k};
        app->Set(kTypeVertexTrackerLink, &l, sizeof l, kClassMesh, 0, kMeshLinks,
                 app->GetCount(kClassMesh, 0, kMeshLinks));
    }

    Tab<int> list;
    list.Append(1);
    list.Append(3);
    app->DeleteSelectedTrackers(&list);

    ASSERT_EQ(app->TNTracker(), 3);
    EXPECT_EQ(Name(0), "Tracker1");
    EXPECT_EQ(Name(1), "Tracker3");
    EXPECT_EQ(Name(2), "Tracker5");
    EXPECT_EQ(app->GetTrackerLink(0), -1);
    EXPECT_EQ(app->GetI(kClassTracker, 0, kTkAxisLock), 0);
    EXPECT_EQ(app->GetTrackerLink(1), 2);
    EXPECT_EQ(app->GetI(kClassTracker, 1, kTkAxisLock), 7);
    EXPECT_EQ(app->GetRaySrc(light, ray), 2);
    EXPECT_EQ(app->GetRayDst(light, ray), 1);
    EXPECT_EQ(app->GetRaySrc(light, gone), -1);
    EXPECT_EQ(app->GetI(kClassScene, 2), 2);
    EXPECT_EQ(app->GetI(kClassScene, 3), 2);
    ASSERT_EQ(app->GetCount(kClassMesh, 0, kMeshLinks), 1);
    VertexTrackerLink l{};
    app->Get(kTypeVertexTrackerLink, &l, sizeof l, kClassMesh, 0, kMeshLinks, 0);
    EXPECT_EQ(l.tracker, 2);
    EXPECT_EQ(l.vertex, 40);
    ASSERT_EQ(app->NTracker(cam), 3);
    for (int i = 0; i < 3; i++) EXPECT_EQ(app->Tracker(cam, i), i);
}

TEST_F(DeleteTrackersTest, SelectionOnADeletedSeedIsDropped) {
    app->SetI(2, kClassScene, 2);
    app->SetI(3, kClassScene, 3);
    Tab<int> list;
    list.Append(3);
    app->DeleteSelectedTrackers(&list);
    EXPECT_EQ(app->GetI(kClassScene, 2), -1);
    EXPECT_EQ(app->GetI(kClassScene, 3), -1);
}

TEST_F(DeleteTrackersTest, ListsAndSelections) {
    // An empty list means no trackers; a null pointer, further down, means the selected ones.
    Tab<int> empty;
    app->DeleteSelectedTrackers(&empty);
    EXPECT_EQ(app->TNTracker(), 5);
    // Out-of-range and repeated entries delete nothing more.
    Tab<int> odd;
    // 9 and -1 name no tracker and the second 2 repeats the first, so just Tracker3 goes and
    // Tracker4 moves to index 2.
    for (int v : {9, -1, 2, 2}) odd.Append(v);
    app->DeleteSelectedTrackers(&odd);
    ASSERT_EQ(app->TNTracker(), 4);
    EXPECT_EQ(Name(2), "Tracker4");
    app->SetI(1, kClassTracker, 0, kTkSelected);
    app->SetI(1, kClassTracker, 3, kTkSelected);
    app->DeleteSelectedTrackers(nullptr);
    ASSERT_EQ(app->TNTracker(), 2);
    EXPECT_EQ(Name(0), "Tracker2");
    EXPECT_EQ(Name(1), "Tracker4");
}

TEST_F(DeleteTrackersTest, LeadenTrackersOfOneShotGo) {
    Pint other = app->NewCamera();
    TkInt foreign = AddTestTracker(*app, other);
    for (TkInt k : {t[1], t[2], foreign}) app->SetI(5, kClassTracker, k, kTkBlip);
    // The three marked trackers include one on another camera's shot; it survives the call for
    // shot 0 and ends at index 3.
    app->DeleteLeadenTrackers(0);
    ASSERT_EQ(app->TNTracker(), 4);
    EXPECT_EQ(Name(1), "Tracker4");
    EXPECT_EQ(Name(3), "Tracker6");
    EXPECT_EQ(app->TrackerIsGolden(3), 0);
}

TEST_F(DeleteTrackersTest, PhasesLoseTheDeletedTrackersElements) {
    app->Sprout(kClassPhase, 0);
    RUID none = 0;
    // Lists 96 and 97 run in parallel, an id and a number per tracker, so an element removed from
    // one must go from the other too: afterwards 97 holds 102 at index 1.
    app->SetList(kTypeLongID, &none, sizeof none, kClassPhase, 0, 96);
    app->SetList(kTypeInt, nullptr, 4, kClassPhase, 0, 97);
    app->SetList(kTypeLongID, &none, sizeof none, kClassPhase, 0, 10);
    for (int i = 0; i < 5; i++) {
        RUID id = app->GetTrackerID(t[i]);
        app->Set(kTypeLongID, &id, sizeof id, kClassPhase, 0, 96, i);
        app->Set(kTypeLongID, &id, sizeof id, kClassPhase, 0, 10, i);
        int32_t v = 100 + i;
        app->Set(kTypeInt, &v, sizeof v, kClassPhase, 0, 97, i);
    }
    RUID gone = app->GetTrackerID(t[1]);
    Tab<int> list;
    list.Append(1);
    app->DeleteSelectedTrackers(&list);
    ASSERT_EQ(app->GetCount(kClassPhase, 0, 96), 4);
    ASSERT_EQ(app->GetCount(kClassPhase, 0, 10), 4);
    EXPECT_EQ(app->GetI(kClassPhase, 0, 97, 1), 102);
    for (int i = 0; i < 4; i++) EXPECT_NE(app->GetRUID(kClassPhase, 0, 10, i), gone);
    EXPECT_EQ(app->GetRUID(kClassPhase, 0, 96, 1), app->GetTrackerID(1));
}

}  // namespace
