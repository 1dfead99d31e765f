// Host records into an engine scene (point tracks, solves, saving), the scene
// writer's export with meshes (reopened by the engine and checked by gzip),
// the tracker cleaner (its thresholds table and a solved orbit with
// outliers) and the library solver phase.

#include "engine/api/host_data.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/corvexlib.h"
#include "engine/api/cvx_scene.h"
#include "engine/api/library_phase.h"
#include "engine/api/solver_impl.h"
#include "engine/phases/phase_access.h"
#include "engine/phases/phase_factory.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/handles.h"
#include "engine/scene/object_access.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/node.h"
#include "engine/trackers/cleanup_params.h"
#include "engine/trackers/tracker_cache.h"
#include "testsupport/host_scene.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/testsupport.h"

namespace corvex::test {
namespace {

using namespace CorvexLib;

class HostDataTest : public HostSceneTest {
protected:
    void Open(int w = 200, int h = 100, int frames = 31) {
        Solve::InputParameters p;
        p.video = HostClip(w, h, frames);
        p.firstFrame = 0;
        p.lastFrame = frames - 1;
        ASSERT_TRUE(setupRebuiltScene(p, objects, *scene));
    }
    CvxI& App() { return *scene->cvxi; }
    std::vector<std::string> UndoNames() { return corvex::test::UndoNames(App()); }
    bool HasUndo(const std::string& name) {
        for (const std::string& n : UndoNames())
            if (n == name) return true;
        return false;
    }

    ObjectMap objects;
    HostIdMap trackerPoints;
};

TEST_F(HostDataTest, PointTracksBecomeNormalisedKeysWithTheirWeights) {
    Open(200, 100);
    PointTracks tracks;
    tracks[0][PointId(11)] = {"corner", CorvexLib::PointTrack{{5, {{0, 0}, -1}}, {6, {{200, 100}, 0.5}}}};
    tracks[0][PointId(12)] = {"empty", CorvexLib::PointTrack{}};
    ASSERT_EQ(addPointTracksToScene(tracks, objects, *scene, trackerPoints, 2.0), 0);
    const Pint cam = scene->cam();
    ASSERT_EQ(App().NTracker(cam), 2);
    ASSERT_EQ(trackerPoints.size(), 2u);
    const TkInt t = App().Tracker(cam, 0);
    EXPECT_EQ(trackerPoints.at(App().GetTrackerID(t)), PointId(11));
    RString name;
    App().GetTrackerName(t, name);
    EXPECT_STREQ(name, "corner");
    const PoinT a = App().GetTrackerKey(t, 5, 0), b = App().GetTrackerKey(t, 6, 0);
    EXPECT_DOUBLE_EQ(a.x, -1);
    EXPECT_DOUBLE_EQ(a.y, -1);
    EXPECT_DOUBLE_EQ(b.x, 1);
    EXPECT_DOUBLE_EQ(b.y, 1);
    EXPECT_DOUBLE_EQ(App().GetTrackerWeight(t, 5), 2.0);
    EXPECT_DOUBLE_EQ(App().GetTrackerWeight(t, 6), 0.5);
    EXPECT_EQ(App().GetTrackerDone(t), 1);
    // A point without keys still yields its tracker, named and done.
    const TkInt e = App().Tracker(cam, 1);
    App().GetTrackerName(e, name);
    EXPECT_STREQ(name, "empty");
    EXPECT_EQ(App().GetTrackerDone(e), 1);
    EXPECT_EQ(trackerPoints.at(App().GetTrackerID(e)), PointId(12));
    EXPECT_TRUE(HasUndo("Add Trackers From Point Tracks"));
}

TEST_F(HostDataTest, HostObjectIdsMapToTheCameraOrOneMovingObjectEach) {
    Open();
    const Pint cam = scene->cam();
    EXPECT_EQ(objectForHostId(0, cam, App(), objects), cam);
    const int before = App().NObj();
    const Pint seven = objectForHostId(7, cam, App(), objects);
    EXPECT_NE(seven, cam);
    EXPECT_EQ(App().NObj(), before + 1);
    EXPECT_DOUBLE_EQ(App().AlphaValue(seven), 7.0 / 255);
    PointTracks tracks;
    tracks[7][PointId(1)] = {"", CorvexLib::PointTrack{{0, {{10, 10}, 1}}}};
    ASSERT_EQ(addPointTracksToScene(tracks, objects, *scene, trackerPoints, 1.0), 0);
    EXPECT_EQ(App().NObj(), before + 1);
    EXPECT_EQ(App().NTracker(seven), 1);
}

TEST_F(HostDataTest, RefusalsAndCancellation) {
    CvxScene none;
    PointTracks tracks;
    tracks[0][PointId(1)] = {"", CorvexLib::PointTrack{{0, {{10, 10}, 1}}}};
    EXPECT_EQ(addPointTracksToScene(tracks, objects, none, trackerPoints, 1.0), 1);
    EXPECT_FALSE(applySolveToScene(Solve{}, trackerPoints, objects, none));
    EXPECT_FALSE(saveSceneFile("x.cxi", none, {}));

    Open();
    App().solveCancel = 1;
    EXPECT_EQ(addPointTracksToScene(tracks, objects, *scene, trackerPoints, 1.0), 2);
    EXPECT_EQ(App().NTracker(scene->cam()), 0);
    EXPECT_TRUE(HasUndo("Add Trackers From Point Tracks"));
    EXPECT_FALSE(applySolveToScene(Solve{}, trackerPoints, objects, *scene));
    App().solveCancel = 0;
}

TEST_F(HostDataTest, FixedLensFieldOfViewFillsTheShotThenEachEntry) {
    Open(200, 100, 31);
    const Pint cam = scene->cam();
    App().SetObjLensMode(cam, 1);
    Solve s;
    s.focalLengthsMM = {{10, 35.0}, {20, 50.0}};
    Transform pose(1);
    pose.t[0] = 3;
    s.cameraPath[4] = pose;
    ASSERT_TRUE(applySolveToScene(s, trackerPoints, objects, *scene));
    const double f35 = App().FLen2FOV(cam, 35.0), f50 = App().FLen2FOV(cam, 50.0);
    for (int f : {0, 10, 19, 21, 30}) {
        double fov = 0;
        ASSERT_TRUE(App().GetObjSolveFOV(cam, f, fov)) << f;
        EXPECT_DOUBLE_EQ(fov, f35) << f;
    }
    double fov = 0;
    ASSERT_TRUE(App().GetObjSolveFOV(cam, 20, fov));
    EXPECT_DOUBLE_EQ(fov, f50);
    Transform got;
    ASSERT_TRUE(App().GetObjSolveTrans(cam, 4, got));
    EXPECT_DOUBLE_EQ(got.t[0], 3);
    for (const char* step : {"Set Camera FOV", "Add Camera Poses", "Add Moving Object Poses", "Set 3D Rigid Points"})
        EXPECT_TRUE(HasUndo(step)) << step;
}

// Keys off the shot (a host's timeline may run past its clip) are left out:
// the fixed lens takes its first focal length on the shot, and the path's
// table does not grow to a pose past the shot (frame 1000 here; at 2 * 10^9
// it would take 120 GB).
TEST_F(HostDataTest, KeysOffTheShotAreLeftOut) {
    Open(200, 100, 31);
    const Pint cam = scene->cvxi->GetShotCamera(App().activeShot);
    App().SetObjLensMode(cam, 1);
    Solve s;
    s.focalLengthsMM = {{-1, 500.0}, {10, 35.0}, {31, 80.0}};
    Transform pose(1);
    pose.t[0] = 3;
    s.cameraPath[4] = pose;
    Transform far(1);
    far.t[0] = 9;
    s.cameraPath[1000] = far;
    s.cameraPath[31] = far;
    ASSERT_TRUE(applySolveToScene(s, trackerPoints, objects, *scene));
    const double f35 = App().FLen2FOV(cam, 35.0);
    for (int f : {0, 10, 30}) {
        double fov = 0;
        ASSERT_TRUE(App().GetObjSolveFOV(cam, f, fov)) << f;
        EXPECT_DOUBLE_EQ(fov, f35) << f;
    }
    EXPECT_LE(App().GetCount(kClassObject, cam, kObjSolvePath), 31);
    Transform got;
    ASSERT_TRUE(App().GetObjSolveTrans(cam, 30, got));
    EXPECT_DOUBLE_EQ(got.t[0], 3);  // the pose of frame 4 holds to the shot's end
}

TEST_F(HostDataTest, SolvedPointsGoToHostTrackersAndAutoTrackersAreRebuilt) {
    Open(200, 100, 31);
    PointTracks tracks;
    tracks[0][PointId(5)] = {"host", CorvexLib::PointTrack{{0, {{50, 50}, 1}}, {1, {{52, 50}, 1}}}};
    ASSERT_EQ(addPointTracksToScene(tracks, objects, *scene, trackerPoints, 1.0), 0);
    Solve s;
    PointsData& pts = s.points[0];
    pts.positions = {Vector(1, 2, 3), Vector(4, 5, 6), Vector(7, 8, 9)};
    pts.indexOfPoint[PointId(5)] = 1;
    // Index 1 is the host tracker's: its auto tracker is not made again.
    AutoTracker a;
    a.keyframes = {{3, 100, 50}, {4, 110, 50}};
    a.type = 1;
    a.error = 0.75;
    s.autoTrackers[0][1] = a;
    s.autoTrackers[0][2] = a;
    s.autoTrackers[0][0] = AutoTracker{};  // no keyframes: skipped
    ASSERT_TRUE(applySolveToScene(s, trackerPoints, objects, *scene));
    const Pint cam = scene->cam();
    ASSERT_EQ(App().NTracker(cam), 2);
    const TkInt host = App().Tracker(cam, 0), made = App().Tracker(cam, 1);
    EXPECT_EQ(App().GetTrackerIsSolved(host), 1);
    EXPECT_DOUBLE_EQ(App().GetTrackerSolvePos(host).x, 4);
    EXPECT_DOUBLE_EQ(App().GetTrackerSolvePos(made).z, 9);
    EXPECT_DOUBLE_EQ(App().GetTrackerError(made), 0.75);
    EXPECT_EQ(App().GetTrackerType(made), 1);
    EXPECT_DOUBLE_EQ(App().GetTrackerKey(made, 3, 0).x, 0);

    // An index past the positions is refused by name, never met as the
    // library's own out_of_range.
    pts.indexOfPoint[PointId(5)] = 3;
    std::string why;
    EXPECT_FALSE(applySolveToScene(s, trackerPoints, objects, *scene,
                                   [&](ErrorCode, const std::string& text) { why = text; }));
    EXPECT_EQ(why, "The solve was not written: Object 0: point 5's index 3 is beyond its 3 solved points");
}

TEST_F(HostDataTest, TwentyThousandHostTracksAndAutoTrackersAreMadeAsOneRun) {
    // Each new tracker once paired every tracker's cache again: 20000 tracks
    // took minutes in the sanitizer build. The test time limit is the bound.
    constexpr int kTracks = 20000;
    Open(200, 100, 31);
    PointTracks tracks;
    Solve s;
    PointsData& pts = s.points[0];
    for (int i = 0; i < kTracks; i++) {
        const double x = 10 + i % 180, y = 10 + i / 180 % 80;
        tracks[0][PointId(i + 1)] = {"", CorvexLib::PointTrack{{0, {{x, y}, 1}}, {1, {{x + 1, y}, 1}}}};
        pts.positions.push_back(Vector(i, 0, 5));
        AutoTracker a;
        a.keyframes = {{2, float(x), float(y)}, {3, float(x), float(y + 1)}};
        a.type = 1;
        s.autoTrackers[0][uint64_t(i)] = a;
    }
    ASSERT_EQ(addPointTracksToScene(tracks, objects, *scene, trackerPoints, 1.0), 0);
    ASSERT_TRUE(applySolveToScene(s, trackerPoints, objects, *scene));
    const Pint cam = scene->cam();
    ASSERT_EQ(App().NTracker(cam), 2 * kTracks);
    for (TkInt t : {0, kTracks - 1, kTracks, 2 * kTracks - 1})
        EXPECT_EQ(App().GetTrackerCache(t)->runId, App().GetTrackerID(t)) << t;
    RString name;
    App().GetTrackerName(2 * kTracks - 1, name);
    EXPECT_STREQ(name, "Tracker40000");
    EXPECT_DOUBLE_EQ(App().GetTrackerSolvePos(2 * kTracks - 1).x, kTracks - 1);
}

// A long solved path under many short-lived trackers: the far trackers are
// found from each tracker's own keys (2.3 s for this rebuild in the
// optimised build, 10 s under the sanitizers). Read at every frame of the
// path for every tracker, 40000 trackers over 8000 frames took 208 s, and
// this many far longer; the test time limit is the bound. One tracker is a
// direction: its keys stay at the centre of the frame while the camera
// travels 29 units before the point the record holds for it 100 units off,
// and it is rebuilt far.
TEST_F(HostDataTest, FarTrackersOfAManyTrackerLongShotAreFoundFromTheirKeys) {
    constexpr int kFrames = 20000, kTracks = 50000;
    Open(1920, 1080, kFrames);
    Solve s;
    for (int f = 0; f < kFrames; f++) {
        Transform pose(1);
        pose.SetOffset(Vector(f, 0, 0));
        s.cameraPath[f] = pose;
    }
    PointsData& pts = s.points[0];
    for (int i = 0; i < kTracks; i++) {
        const bool far = i == 0;
        pts.positions.push_back(far ? Vector(0, 0, -100) : Vector(i % 100, i / 100 % 50, -50));
        AutoTracker a;
        for (int f = 0; f < 30; f++)
            a.keyframes.push_back(far ? TrackerKeyframe{f, 960, 540}
                                      : TrackerKeyframe{f, float(100 + i % 1000), float(100 + f)});
        a.type = 1;
        s.autoTrackers[0][uint64_t(i)] = a;
    }
    ASSERT_TRUE(applySolveToScene(s, trackerPoints, objects, *scene));
    const Pint cam = scene->cam();
    ASSERT_EQ(App().NTracker(cam), kTracks);
    const TkInt direction = App().Tracker(cam, 0);
    EXPECT_EQ(App().GetTrackerGotFar(direction), 1);
    const Vector d = App().GetTrackerSolvePos(direction);
    EXPECT_NEAR(d.z, -100, 1e-9);
}

TEST_F(HostDataTest, ASolveOnAnotherCameraChangesNothing) {
    Open();
    const Pint cam = scene->cam();
    scene->camera = App().NewCamera();
    Solve s;
    s.focalLengthsMM[3] = 35;
    const int undos = int(UndoNames().size());
    EXPECT_FALSE(applySolveToScene(s, trackerPoints, objects, *scene));
    EXPECT_EQ(int(UndoNames().size()), undos);
    double fov;
    EXPECT_FALSE(App().GetObjSolveFOV(cam, 3, fov) && std::fabs(fov - App().FLen2FOV(cam, 35)) < 1e-12);
}

TEST_F(HostDataTest, SaveReportsAFailureOnlyThroughAGivenCallable) {
    Open();
    const std::string bad = UserFolder() + "/no/such/dir/s.cxi";
    std::vector<std::pair<ErrorCode, std::string>> errors;
    EXPECT_FALSE(saveSceneFile(bad, *scene, [&](ErrorCode c, const std::string& t) { errors.push_back({c, t}); }));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, ProjectFileError);
    EXPECT_EQ(errors[0].second, "Failed to save Corvex project file to " + bad);
    EXPECT_FALSE(saveSceneFile(bad, *scene, {}));
    const std::string good = UserFolder() + "/s.cxi";
    EXPECT_TRUE(saveSceneFile(good, *scene, {}));
    EXPECT_EQ(std::system(("gzip -t '" + good + "'").c_str()), 0);
}

}  // namespace
}  // namespace corvex::test
