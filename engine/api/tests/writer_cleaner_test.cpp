// The scene writer's export (a quad mesh reopened by the engine, checked by
// gzip; bad meshes refused), the tracker cleaner's threshold conversion and
// its clean-up of a solved orbit with outliers and of one with far trackers
// (measured against a pinhole of our own, which OpenCV's projectPoints
// agrees with), a partial solve staying partial through it, a refine of a
// rebuilt solve keeping its size and of a tripod solve as a tripod, the
// clean-up of a solve made through a lens distortion, and the library
// solver phase.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/api/cleanup_thresholds.h"
#include "engine/api/corvexlib.h"
#include "engine/api/corvexlib_solver.h"
#include "engine/api/cvx_scene.h"
#include "engine/api/library_phase.h"
#include "engine/api/scene_setup.h"
#include "engine/api/solver_impl.h"
#include "engine/api/writer_impl.h"
#include "engine/phases/phase_factory.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/node.h"
#include "engine/scenedb/scene.h"
#include "engine/trackers/cleanup_params.h"
#include "testsupport/host_scene.h"
#include "testsupport/solve_check.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/testsupport.h"

namespace corvex::test {
namespace {

using namespace CorvexLib;

constexpr std::array<double, 12> kWcIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

// Each of the camera's trackers cut at frame: its keys before it and from
// it on become two trackers, their point the same in both.
void CutCameraTrackersAt(Solve& solve, int frame) {
    PointsData& points = solve.points.at(0);
    std::unordered_map<uint64_t, AutoTracker>& trackers = solve.autoTrackers.at(0);
    const size_t count = points.positions.size();
    for (uint64_t k = 0; k < count; k++) {
        if (!trackers.count(k)) continue;
        AutoTracker later = trackers.at(k);
        std::vector<TrackerKeyframe>& keys = trackers.at(k).keyframes;
        keys.erase(std::remove_if(keys.begin(), keys.end(),
                                  [frame](const TrackerKeyframe& key) { return key.frame >= frame; }),
                   keys.end());
        later.keyframes.erase(
            std::remove_if(later.keyframes.begin(), later.keyframes.end(),
                           [frame](const TrackerKeyframe& key) { return key.frame < frame; }),
            later.keyframes.end());
        trackers[points.positions.size()] = later;
        points.positions.push_back(points.positions[k]);
    }
}

StaticMesh WcQuadMesh() {
    StaticMesh m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    m.faces = {{0, 1, 2, -1}, {0, 1, 2, 3}};
    m.color = 0x123456;
    return m;
}

class WriterTest : public HostInstanceTest {
protected:
    std::string Path(const char* name) { return UserFolder() + "/" + name; }
};

TEST_F(WriterTest, QuadMeshExportReopensWithTheSameFaces) {
    Writer w;
    w.setVideoProperties(HostClip(320, 240, 20));
    w.addStaticMesh("quad", kWcIdentity, {2, 2, 2}, WcQuadMesh(), 0);
    const std::string path = Path("quad.cxi");
    ASSERT_TRUE(w.exportCorvexProject(0, 19, path));
    EXPECT_EQ(std::system(("gzip -t '" + path + "'").c_str()), 0);

    Scene store;
    ASSERT_EQ(store.Load(path.c_str()), 1);
    ASSERT_EQ(store.GetCount(kClassMesh), 1);
    RString name;
    store.GetRS(name, kClassMesh, 0, 0);
    EXPECT_STREQ(name, "quad");
    EXPECT_EQ(store.GetI(kClassMesh, 0, 6), 0x123456);
    ASSERT_EQ(store.GetCount(kClassMesh, 0, 9), 3);
    const int32_t want[3][4] = {{7, 0, 1, 2}, {3, 0, 1, 2}, {6, 0, 2, 3}};
    for (int i = 0; i < 3; i++) {
        int32_t face[4];
        ASSERT_TRUE(store.Get(kTypeFace, face, sizeof face, kClassMesh, 0, 9, i));
        for (int k = 0; k < 4; k++) EXPECT_EQ(face[k], want[i][k]) << i << "," << k;
    }
    EXPECT_EQ(store.GetCount(kClassMesh, 0, 8), 4);
}

TEST_F(WriterTest, BadMeshesAndMissingInputsAreRefused) {
    struct Case {
        const char* what;
        StaticMesh mesh;
        unsigned object;
    };
    std::vector<Case> cases;
    StaticMesh m = WcQuadMesh();
    m.faces.push_back({0, 1, 4, -1});
    cases.push_back({"face past the vertices", m, 0});
    m = WcQuadMesh();
    m.faces.push_back({0, -2, 1, 2});
    cases.push_back({"negative index", m, 0});
    m = WcQuadMesh();
    m.normals.resize(3);
    cases.push_back({"normals count", m, 0});
    cases.push_back({"unknown object", WcQuadMesh(), 9});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Writer w;
        w.setVideoProperties(HostClip(320, 240, 20));
        w.addStaticMesh("m", kWcIdentity, {1, 1, 1}, c.mesh, c.object);
        const std::string path = Path("bad.cxi");
        std::remove(path.c_str());
        EXPECT_FALSE(w.exportCorvexProject(0, 19, path));
        EXPECT_NE(std::system(("test -e '" + path + "'").c_str()), 0);
    }
    Writer none;
    try {
        none.exportCorvexProject(0, 1, Path("none.cxi"));
        ADD_FAILURE() << "no throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Video properties required if no solve data set.");
    }
}

TEST_F(WriterTest, InvertedRangeIsReportedAndTracksMergeKeepingTheFirst) {
    Writer w;
    std::vector<std::pair<ErrorCode, std::string>> errors;
    Callbacks cb;
    cb.errorReporting = [&](ErrorCode c, const std::string& t) { errors.push_back({c, t}); };
    w.setCallbacks(cb);
    w.setVideoProperties(HostClip(320, 240, 100));
    PointTracks a, b;
    a[0][PointId(1)] = {"first", {{0, {{1, 1}, 1}}}};
    b[0][PointId(1)] = {"second", {{0, {{2, 2}, 1}}}};
    b[0][PointId(2)] = {"new", {{0, {{3, 3}, 1}}}};
    w.addTrackersFromPointTracks(a, 1.0);
    w.addTrackersFromPointTracks(b, 3.0);
    EXPECT_EQ(WriterAccess::impl(w).pointTracks[0][PointId(1)].first, "first");
    EXPECT_EQ(WriterAccess::impl(w).pointTracks[0].size(), 2u);
    EXPECT_EQ(WriterAccess::impl(w).defaultWeight, 3.0);
    EXPECT_TRUE(w.exportCorvexProject(50, 10, Path("inv.cxi")));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, 5);
    EXPECT_EQ(errors[0].second, "End frame before start frame.");
}

// ---- Cleaner ----

TEST(CleanerThresholdsTest, ThresholdsBecomeCleanupSettings) {
    struct Row {
        const char* what;
        CleanupThresholds t;
        int32_t fixes;
        double threshold, badFraction, errorLimit, farShift;
        int32_t minFrames;
    };
    auto make = [](auto f) {
        CleanupThresholds t;
        f(t);
        return t;
    };
    const Row rows[] = {
        {"nothing", CleanupThresholds{}, 0, 2.0, 0.3, 2.0, 5.0, 6},
        {"bad frames", make([](CleanupThresholds& t) { t.badFrames = {true, 4.0}; }), 0x1, 4.0, 0.3, 2.0, 5.0, 6},
        {"fraction only", make([](CleanupThresholds& t) {
             t.highErrorFraction = {true, 0.2};
             t.badFrames = {false, 7.0};
         }),
         0x10, 7.0, 0.2, DBL_MAX, 5.0, 6},
        {"fraction and total", make([](CleanupThresholds& t) {
             t.highErrorFraction = {true, 0.2};
             t.highErrorTotal = {true, 3.0};
         }),
         0x10, 0.0, 0.2, 3.0, 5.0, 6},
        {"total only", make([](CleanupThresholds& t) { t.highErrorTotal = {true, 3.0}; }), 0x10, 2.0, DBL_MAX, 3.0,
         5.0, 6},
        {"short", make([](CleanupThresholds& t) { t.shortLived = {true, 9}; }), 0x8, 2.0, 0.3, 2.0, 5.0, 9},
        {"far-ish", make([](CleanupThresholds& t) { t.farIsh = {true, 1.5}; }), 0x2, 2.0, 0.3, 2.0, 1.5, 6},
        {"auto only", make([](CleanupThresholds& t) { t.autoOnly = true; }), 0x400, 2.0, 0.3, 2.0, 5.0, 6},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        CleanupParams p;
        p.showing = 77;
        p.threshold = -1;
        setCleanupParamsFromThresholds(p, r.t);
        EXPECT_EQ(p.fixes, r.fixes);
        EXPECT_EQ(p.threshold, r.threshold);
        EXPECT_EQ(p.badFraction, r.badFraction);
        EXPECT_EQ(p.errorLimit, r.errorLimit);
        EXPECT_EQ(p.farShift, r.farShift);
        EXPECT_EQ(p.minFrames, r.minFrames);
        EXPECT_EQ(p.showing, 0);
    }
}

class CleanerTest : public HostSceneTest {
protected:
    // A solved orbit with outliers, as the host holds it after a run.
    Solve SolvedOrbit() {
        shotkit::ShotKitOptions o = shotkit::OrbitShot(30, 40, 0.3);
        o.outlierFraction = 0.15;
        o.outlierPixels = 80;
        // Outliers that keep one offset: tracks that jump about the solve
        // itself sets aside, leaving the clean-up nothing to find.
        o.outlierSteady = true;
        return Solved(o);
    }

    // An orbit with a moving object, cut into the camera's pieces 0 (frames
    // 0-14) and 1 (15-29): the camera's trackers cut at the boundary, their
    // points the same in both pieces; the object's trackers and poses only
    // on piece 1. Its object pieces are left empty.
    Solve ObjectOnTheSecondPiece(uint32_t& object) {
        shotkit::ShotKitOptions o = shotkit::OrbitShot(30, 40, 0.3);
        shotkit::MovingObject m;
        m.points = 20;
        o.objects.push_back(m);
        Solve solved = Solved(o);
        object = 0;
        for (const auto& [id, path] : solved.objectPaths)
            if (!path.empty()) object = id;
        if (HasFailure() || object == 0 || solved.objectPaths.at(object).size() != 30u) {
            ADD_FAILURE() << "the object is not solved on every frame";
            return solved;
        }
        for (const auto& [f, pose] : solved.cameraPath) solved.cameraPieces[f] = f < 15 ? 0 : 1;
        CutCameraTrackersAt(solved, 15);
        EXPECT_GT(solved.autoTrackers[object].size(), 3u);
        for (auto& [k, tracker] : solved.autoTrackers.at(object)) {
            std::vector<TrackerKeyframe>& keys = tracker.keyframes;
            keys.erase(std::remove_if(keys.begin(), keys.end(),
                                      [](const TrackerKeyframe& key) { return key.frame < 15; }),
                       keys.end());
        }
        std::map<int, Transform>& path = solved.objectPaths.at(object);
        for (int f = 0; f < 15; f++) path.erase(f);
        return solved;
    }

    // The shot of o solved by the engine (as a tripod shot when told) and
    // extracted as the host holds it; the solved field of view of each frame
    // and the trackers solved far are kept beside it.
    Solve Solved(const shotkit::ShotKitOptions& o, bool tripod = false) {
        CvxI& app = *scene->cvxi;
        std::string err;
        EXPECT_EQ(shotkit::BuildSyntheticShot(app, o, truth, &err), 1) << err;
        scene->camera = truth.cameras[0].object;
        app.SetActiveObject(scene->camera);
        app.activeShot = truth.cameras[0].shot;
        {
            UndoSuspender quiet(&app);
            for (const auto& tt : truth.trackers) app.SetTrackerBlipAndFrame(tt.tracker, 0, 0);
            // Each moving object its own host id, as the host's alpha levels give them.
            for (size_t k = 0; k < truth.objects.size(); k++)
                app.SetAlphaValue(truth.objects[k].object, double(k + 1) / 255);
        }
        if (tripod) {
            app.Begin();
            app.SetSolverMode(scene->camera, 2);
            app.Accept("Tripod");
        }
        app.solveCancel = 0;
        app.solvePhase = -1;
        app.phaseRerun = 2;
        EXPECT_EQ(app.SolveScene(), 1);
        Solve s;
        s.inputParameters.config.tripodSolve = tripod;
        s.inputParameters.video = HostClip(app.GetWidth(app.activeShot), app.GetHeight(app.activeShot), 30);
        s.inputParameters.firstFrame = 0;
        s.inputParameters.lastFrame = 29;
        s.inputParameters.config.solveFocalLength = true;
        SolverImpl extract;
        EXPECT_TRUE(extract.getFinalSolve(*scene, true, {}, s));
        // The kit's trackers are tracked, not keyed: their tracked positions
        // become the keyframes, as the host would keep them.
        const Pint cam = scene->cam();
        const double halfW = app.GetWidth(app.activeShot) * 0.5, halfH = app.GetHeight(app.activeShot) * 0.5;
        for (Pint o = 0; o < app.NObj(); o++) {
            const uint32_t id = uint32_t(objectAlpha(scene->cvxi, o, cam));
            uint64_t k = 0;
            for (int i = 0; i < app.NTracker(o); i++) {
                const TkInt t = app.Tracker(o, i);
                if (app.GetTrackerIsSolved(t) != 1) continue;
                AutoTracker& a = s.autoTrackers[id][k++];
                a.keyframes.clear();
                for (int f = 0; f < 30; f++) {
                    PoinT uv;
                    double fom = 0;
                    if (!(app.GetTrackerHistory(t, f, uv, fom, 0) & 4)) continue;
                    a.keyframes.push_back({f, float((uv.x + 1) * halfW), float((uv.y + 1) * halfH)});
                }
            }
        }
        for (const auto& tt : truth.trackers) outliers += tt.outlier ? 1 : 0;
        for (int f = 0; f < 30; f++) app.GetObjFOV(cam, f, fov[f]);
        for (int i = 0; i < app.NTracker(cam); i++)
            solvedFar += app.GetTrackerGotFar(app.Tracker(cam, i)) ? 1 : 0;
        width = app.GetWidth(app.activeShot);
        height = app.GetHeight(app.activeShot);
        worldSize = app.GetObjWorldSize(cam);
        scene.reset();  // the cleaner needs the engine
        return s;
    }

    shotkit::ShotTruth truth;
    int outliers = 0;
    int solvedFar = 0;
    std::map<int, double> fov;
    double width = 0, height = 0;
    double worldSize = 0;  // the camera's, as the solve left it
};

// A pinhole of our own: the camera looks down its -z with y up, the pose's
// rows its axes and its offset its centre; f from the horizontal field of
// view. False behind the camera.
bool PinholePixels(const Transform& m, double fov, const Vector& p, double width, double height, PoinT& out) {
    const double d[3] = {p.x - m.t[0], p.y - m.t[1], p.z - m.t[2]};
    double c[3];
    for (int j = 0; j < 3; j++) c[j] = d[0] * m.r[j][0] + d[1] * m.r[j][1] + d[2] * m.r[j][2];
    if (c[2] >= 0) return false;
    const double f = width / 2 / std::tan(fov / 2);
    out = {width / 2 + f * c[0] / -c[2], height / 2 - f * c[1] / -c[2]};
    return true;
}

// RMS pixels of a reopened scene's solved camera trackers against their
// keys; far counts the samples of far trackers.
double SceneRmsPixels(CvxI& app, double width, double height, long& far) {
    const Pint cam = app.GetShotCamera(0);
    double sum = 0;
    long n = 0;
    far = 0;
    for (int i = 0; i < app.NTracker(cam); i++) {
        const TkInt t = app.Tracker(cam, i);
        if (app.GetTrackerIsSolved(t) != 1) continue;
        for (int f = app.GetShotStart(0); f <= app.GetShotEnd(0); f++) {
            Transform pose;
            double fov = 0;
            PoinT at;
            if (!app.HasTrackerKey(t, f) || app.GetObjSolveTrans(cam, f, pose) != 2 ||
                !app.GetObjFOV(cam, f, fov))
                continue;
            // A far tracker is a direction from wherever the camera is.
            const Vector p = app.GetTrackerGotFar(t) ? app.GetTrackerSolvePos(t) + pose.Offset()
                                                     : app.GetTrackerSolvePos(t);
            if (!PinholePixels(pose, fov, p, width, height, at)) continue;
            far += app.GetTrackerGotFar(t) ? 1 : 0;
            const PoinT key = app.GetTrackerKey(t, f, 0);
            const double dx = at.x - (key.x + 1) * width / 2, dy = at.y - (key.y + 1) * height / 2;
            sum += dx * dx + dy * dy;
            n++;
        }
    }
    return n ? std::sqrt(sum / double(n)) : -1;
}

// A tracker the solve made far is a direction, which the result holds as
// the point it reaches from the first frame's camera. Rebuilt as that point,
// it missed by hundreds of pixels where the camera had travelled, and the
// clean-up of the solve reported the run that far off and took the far
// trackers' keys for bad frames; the writer's scene file held the same.
TEST_F(CleanerTest, FarTrackersAreRebuiltFar) {
    shotkit::ShotKitOptions o = shotkit::OrbitShot(30, 40, 0.3);
    o.points.farCount = 8;
    const Solve solved = Solved(o);
    if (HasFailure()) return;
    ASSERT_GE(solvedFar, 4);
    const double run = solved.metrics.rmsError;
    ASSERT_GT(run, 0.1);
    {
        // The scene file the writer exports, reopened.
        Writer w;
        w.setSolveData(solved);
        const std::string path = UserFolder() + "/far.cxi";
        ASSERT_TRUE(w.exportCorvexProject(0, 29, path));
        CvxI reopened(1);
        ASSERT_EQ(reopened.Load(path.c_str()), 1);
        long far = 0;
        EXPECT_NEAR(SceneRmsPixels(reopened, width, height, far), run, 0.05 * run);
        EXPECT_GT(far, 0);
    }

    Cleaner cleaner(solved, {}, {});
    CleanupThresholds bad;
    bad.badFrames = {true, 4.0};
    EXPECT_EQ(cleaner.getCleanupCounts(bad).badFrames, 0);
    const Solve same = cleaner.cleanUp(CleanupThresholds{});
    EXPECT_NEAR(same.metrics.rmsError, run, 0.05 * run);
    // Handed back, the far trackers are the points the run gave.
    ASSERT_EQ(same.points.at(0).positions.size(), solved.points.at(0).positions.size());
    for (size_t k = 0; k < same.points.at(0).positions.size(); k++) {
        const Vector a = same.points.at(0).positions[k], b = solved.points.at(0).positions[k];
        EXPECT_NEAR(a.x, b.x, 1e-9 * (1 + std::fabs(b.x))) << k;
        EXPECT_NEAR(a.y, b.y, 1e-9 * (1 + std::fabs(b.y))) << k;
        EXPECT_NEAR(a.z, b.z, 1e-9 * (1 + std::fabs(b.z))) << k;
    }
}

// The solver sizes each camera's world to its solve (1, 2 or 5 times a power
// of ten) and, with no size constraint, holds the scene to that size. The
// record has no world size, so the refine's rebuilt scene began at the
// default of 100: a solve the run left at 200 or 1000 came back halved or at
// a tenth of its size, every camera and point moved, at the same error.
TEST_F(CleanerTest, ARefineKeepsTheSizeOfTheSolve) {
    struct Case {
        const char* what;
        double scale;  // of the kit's orbit
    } cases[] = {{"the orbit", 1}, {"the orbit at 8 times its size", 8}, {"the orbit at a tenth", 0.1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!scene) scene = std::make_unique<CvxScene>(instance, ErrorCallback{});
        shotkit::ShotKitOptions o = shotkit::OrbitShot(30, 40, 0.3);
        o.cameras[0].path.distance *= c.scale;
        o.cameras[0].path.height *= c.scale;
        o.points.halfSize = o.points.halfSize * c.scale;
        const Solve solved = Solved(o);
        if (HasFailure()) return;
        ASSERT_NE(worldSize, 100.0);  // what the rebuilt scene starts from
        const std::optional<Solve> refined = refineSolve(solved, {}, {});
        ASSERT_TRUE(refined.has_value());
        EXPECT_NEAR(refined->metrics.rmsError, solved.metrics.rmsError, 0.01 * solved.metrics.rmsError);
        ASSERT_EQ(refined->cameraPath.size(), solved.cameraPath.size());
        const double travel =
            Length(solved.cameraPath.rbegin()->second.Offset() - solved.cameraPath.begin()->second.Offset());
        double camera = 0, point = 0;  // the largest moves
        for (const auto& [frame, pose] : solved.cameraPath)
            camera = std::max(camera, Length(refined->cameraPath.at(frame).Offset() - pose.Offset()));
        const std::vector<Vector>& before = solved.points.at(0).positions;
        const std::vector<Vector>& after = refined->points.at(0).positions;
        ASSERT_EQ(after.size(), before.size());
        for (size_t k = 0; k < before.size(); k++) point = std::max(point, Length(after[k] - before[k]));
        EXPECT_LT(camera, 1e-4 * travel) << "of a travel of " << travel;
        EXPECT_LT(point, 1e-3 * travel) << "of a travel of " << travel;
    }
}

// A clean-up leaves unsolved frames unsolved, so a partial solve stays one:
// handed back as whole, it would pass for a success with frames missing.
TEST_F(CleanerTest, APartialSolveStaysPartialThroughItsCleanUp) {
    Solve solved = Solved(shotkit::OrbitShot(30, 40, 0.3));
    if (HasFailure()) return;
    for (int f = 10; f < 15; f++) solved.cameraPath.erase(f);
    solved.partial = true;
    Cleaner cleaner(solved, {}, {});
    const Solve back = cleaner.cleanUp(CleanupThresholds{});
    EXPECT_TRUE(back.partial);
    EXPECT_FALSE(back.wasSuccess());
    ASSERT_EQ(back.cameraPath.size(), solved.cameraPath.size());
    for (const auto& [frame, pose] : solved.cameraPath) EXPECT_EQ(back.cameraPath.count(frame), 1u) << frame;
}

// Neither a clean-up nor a refine joins a camera's pieces (no tracker
// does): handed back without them, a path that jumps between pieces would
// pass for one solve and a success. The refine takes each piece on its
// own, with the trackers keyed on it; a tracker keyed on both pieces has
// one position that cannot be in the coordinates of each, and the refine
// says so rather than guess.
TEST_F(CleanerTest, ACameraInPiecesStaysInPiecesThroughItsCleanUpAndRefine) {
    Solve solved = Solved(shotkit::OrbitShot(30, 40, 0.3));
    if (HasFailure()) return;
    for (const auto& [f, pose] : solved.cameraPath) solved.cameraPieces[f] = f < 15 ? 0 : 1;
    ASSERT_FALSE(solved.wasSuccess());
    auto expectPieces = [](const Solve& back) {
        const std::vector<std::vector<CorvexLib::ValueRange>> pieces = back.cameraPieceFrames();
        ASSERT_EQ(pieces.size(), 2u);
        ASSERT_EQ(pieces[0].size(), 1u);
        ASSERT_EQ(pieces[1].size(), 1u);
        EXPECT_EQ(pieces[0][0].first, 0);
        EXPECT_EQ(pieces[0][0].last, 14);
        EXPECT_EQ(pieces[1][0].first, 15);
        EXPECT_EQ(pieces[1][0].last, 29);
        EXPECT_FALSE(back.wasSuccess());
    };
    {
        SCOPED_TRACE("clean-up");
        Cleaner cleaner(solved, {}, {});
        expectPieces(cleaner.cleanUp(CleanupThresholds{}));
    }
    // Each tracker cut at the pieces' boundary, its point the same in both.
    Solve cut = solved;
    CutCameraTrackersAt(cut, 15);
    // Beside them, trackers the run set aside (a burnt-in logo) keyed on
    // every frame: they weigh in no piece, and the refine was refused for
    // them as for one that weighs.
    Solve logo = cut;
    std::vector<AutoTracker> setAside;
    for (int t = 0; t < 3; t++) {
        AutoTracker tracker;
        tracker.zeroWeighted = true;
        tracker.type = logo.autoTrackers.at(0).begin()->second.type;
        for (const auto& [f, pose] : solved.cameraPath)
            tracker.keyframes.push_back({f, 20.0f + 9 * t, 12.0f});
        setAside.push_back(tracker);
        logo.autoTrackers.at(0)[logo.points.at(0).positions.size()] = tracker;
        logo.points.at(0).positions.push_back(Vector{0.1 * t, 0.2, 3.0});
    }
    struct Case {
        const char* what;
        const Solve& solve;
        bool refined;
    } cases[] = {{"trackers keyed on both pieces", solved, false},
                 {"each tracker cut at the boundary", cut, true},
                 {"trackers set aside keyed on both pieces", logo, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<ErrorCode, std::string>> errors;
        Callbacks cb;
        cb.errorReporting = [&](ErrorCode code, const std::string& text) { errors.push_back({code, text}); };
        const std::optional<Solve> refined = refineSolve(c.solve, {}, cb);
        if (!c.refined) {
            EXPECT_FALSE(refined.has_value());
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].first, GeneralError);
            EXPECT_EQ(
                errors[0].second,
                "The camera is solved in pieces and cannot be refined piece by piece: one of its trackers is "
                "keyed on more than one of the camera's pieces, and its one position cannot be in the "
                "coordinates of each");
            continue;
        }
        ASSERT_TRUE(refined.has_value()) << (errors.empty() ? "" : errors[0].second);
        EXPECT_TRUE(errors.empty());
        ASSERT_EQ(refined->cameraPath.size(), solved.cameraPath.size());
        expectPieces(*refined);
        EXPECT_FALSE(refined->partial);
        EXPECT_EQ(refined->points.at(0).positions.size(), c.solve.points.at(0).positions.size());
        // The ones set aside come back as they were, still set aside.
        size_t back = 0;
        for (const auto& [k, tracker] : refined->autoTrackers.at(0)) {
            if (!tracker.zeroWeighted) continue;
            const bool found = std::any_of(setAside.begin(), setAside.end(), [&](const AutoTracker& t) {
                return t.keyframes.size() == tracker.keyframes.size() &&
                       t.keyframes.front().x == tracker.keyframes.front().x &&
                       t.keyframes.back().frame == tracker.keyframes.back().frame;
            });
            EXPECT_TRUE(found) << "a tracker set aside came back with " << tracker.keyframes.size()
                               << " keys";
            back += found;
        }
        EXPECT_EQ(back, &c.solve == &logo ? setAside.size() : 0u);
        // Each piece refined from where the solve left it keeps its shape.
        // Refined alone, with no size constraint, each half of the orbit
        // settles its size by about 1 % (measured +1.03 % and -1.07 %).
        const double travel =
            Length(solved.cameraPath.rbegin()->second.Offset() - solved.cameraPath.begin()->second.Offset());
        for (const int piece : {0, 1}) {
            std::vector<Vector> was, now;
            for (const auto& [frame, pose] : solved.cameraPath) {
                if ((frame >= 15) != (piece == 1)) continue;
                was.push_back(pose.Offset());
                now.push_back(refined->cameraPath.at(frame).Offset());
            }
            double scale = 0;
            Transform map(1.0);
            ASSERT_TRUE(shotkit::FitSimilarity(was, now, scale, map));
            EXPECT_NEAR(scale, 1.0, 0.02) << piece;
            EXPECT_LT(shotkit::WorstAfterSimilarity(was, now), 1e-3 * travel) << piece;
        }
    }
}

// Pieces a hand-made record may hold and the road never makes. A piece of
// one frame: refined on its own, nothing places its camera, and the refine
// failed with the solver's word that the shot cannot tell its field of
// view. Pieces numbered from -1: the negative numbers also mark, inside the
// refine, a tracker keyed on no piece or on several, and the refine was
// refused saying the scene had no trackers. A frame of the path in no
// piece: refined in none, its pose was dropped and the refine handed back
// as partial without a word. Each is refused before any piece is refined,
// saying what is wrong with the record.
TEST_F(CleanerTest, ARefineOfPiecesTheRoadNeverMakesIsRefusedSayingSo) {
    const Solve solved = Solved(shotkit::OrbitShot(30, 40, 0.3));
    if (HasFailure()) return;
    const std::string frame0 = std::to_string(solved.cameraPath.begin()->first);
    struct Case {
        const char* what;
        std::vector<int> starts;  // the first frame of each piece
        std::string refusal;
        int firstNumber = 0;  // the first piece's number
        int inNone = -1;      // a frame of the path left out of every piece
    } cases[] = {
        {"the last frame",
         {0, 15, 29},
         "The camera is solved in pieces and cannot be refined piece by piece: its piece 2 has one frame "
         "only (frame 29), and a piece of one frame cannot be refined on its own"},
        {"a frame between two pieces",
         {0, 15, 16},
         "The camera is solved in pieces and cannot be refined piece by piece: its piece 1 has one frame "
         "only (frame 15), and a piece of one frame cannot be refined on its own"},
        {"pieces numbered from -1",
         {0, 15},
         "The camera is solved in pieces and cannot be refined piece by piece: its piece -1 (frame " +
             frame0 + ") has a negative number, and the pieces are numbered from 0",
         -1},
        {"a frame of the path in no piece",
         {0, 16},
         "The camera is solved in pieces and cannot be refined piece by piece: frame 15 of its path is in "
         "none of its pieces",
         0,
         15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Solve cut = solved;
        for (const auto& [f, pose] : cut.cameraPath)
            cut.cameraPieces[f] =
                c.firstNumber - 1 +
                int32_t(std::upper_bound(c.starts.begin(), c.starts.end(), f) - c.starts.begin());
        cut.cameraPieces.erase(c.inNone);
        // Numbered from 0, each piece's trackers are its own; the record
        // numbered from -1 keeps its trackers spanning both.
        if (c.firstNumber == 0)
            for (size_t k = 1; k < c.starts.size(); k++) CutCameraTrackersAt(cut, c.starts[k]);
        std::vector<std::pair<ErrorCode, std::string>> errors;
        std::vector<std::string> lines;
        Callbacks cb;
        cb.errorReporting = [&](ErrorCode code, const std::string& text) { errors.push_back({code, text}); };
        cb.solveLogger = [&](const std::string& line) { lines.push_back(line); };
        EXPECT_FALSE(refineSolve(cut, {}, cb).has_value());
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].first, GeneralError);
        EXPECT_EQ(errors[0].second, c.refusal);
        for (const std::string& l : lines)
            EXPECT_EQ(l.find("Refining the camera's piece"), std::string::npos) << l;
    }
}

// A moving object seen on one piece only (it comes into the shot after the
// cut): the other piece is refined without a pose or tracker of it, and the
// object's piece with it, its poses and piece kept.
// Its pieces given on every frame of its path but one, that frame is of the
// camera's piece there, as an object's pieces are: its pose there was
// refined in no piece and lost, the refine handed back as partial.
TEST_F(CleanerTest, AnObjectOnOnePieceOfACameraIsRefinedWithThatPieceOnly) {
    uint32_t object = 0;
    const Solve made = ObjectOnTheSecondPiece(object);
    if (HasFailure()) return;
    Solve leftOut = made;
    for (const auto& [f, pose] : leftOut.objectPaths.at(object))
        if (f != 20) leftOut.objectPieces[object][f] = 1;
    const Solve* const records[] = {&made, &leftOut};
    for (const Solve* record : records) {
        SCOPED_TRACE(record == &made ? "the object's pieces left empty"
                                     : "frame 20 left out of the object's pieces");
        const Solve& solved = *record;
        const std::map<int, Transform>& path = solved.objectPaths.at(object);
        std::vector<std::pair<ErrorCode, std::string>> errors;
        std::vector<std::string> lines;
        Callbacks cb;
        cb.errorReporting = [&](ErrorCode code, const std::string& text) { errors.push_back({code, text}); };
        cb.solveLogger = [&](const std::string& line) { lines.push_back(line); };
        const std::optional<Solve> refined = refineSolve(solved, {}, cb);
        std::string why = errors.empty() ? "" : errors[0].second;
        for (const std::string& l : lines)
            if (l.find("***") != std::string::npos) why += "\n" + l;
        ASSERT_TRUE(refined.has_value()) << why;
        EXPECT_EQ(refined->cameraPath.size(), solved.cameraPath.size());
        ASSERT_EQ(refined->objectPaths.count(object), 1u);
        const std::map<int, Transform>& now = refined->objectPaths.at(object);
        ASSERT_EQ(now.size(), 15u);
        EXPECT_EQ(now.begin()->first, 15);
        // Refined from where the solve left it, the camera's piece and the
        // object each keep their shape (the object's depth along the rays is
        // its own, and a refine settles it by about 1 % either way).
        const double travel =
            Length(solved.cameraPath.rbegin()->second.Offset() - solved.cameraPath.begin()->second.Offset());
        std::vector<Vector> camWas, camNow, objWas, objNow;
        for (const auto& [f, pose] : now) {
            camWas.push_back(solved.cameraPath.at(f).Offset());
            camNow.push_back(refined->cameraPath.at(f).Offset());
            objWas.push_back(path.at(f).Offset());
            objNow.push_back(pose.Offset());
        }
        EXPECT_LT(shotkit::WorstAfterSimilarity(camWas, camNow), 1e-3 * travel);
        EXPECT_LT(shotkit::WorstAfterSimilarity(objWas, objNow), 1e-3 * travel);
        EXPECT_FALSE(refined->partial);
        ASSERT_EQ(refined->objectPieces.count(object), 1u);
        EXPECT_EQ(refined->objectPieces.at(object).size(), 15u);
        for (const auto& [f, piece] : refined->objectPieces.at(object)) EXPECT_EQ(piece, 1) << f;
    }
}

// A hand-made record whose object is given a piece other than the camera's
// on one of its frames: numbered -1 (which the refine also uses for keys on
// no piece), or 0 where the camera is in piece 1. The refine gave that pose
// to no piece's scene and handed the record back as if it were valid, the
// object's piece there renumbered as the camera's. It is refused saying
// what is wrong with the record, as a camera piece below 0 is, before any
// piece is refined.
// An object's pose on a frame where the camera has no pose (left out of
// the camera's pieces, or its pose dropped there): a piece hands back only
// its camera's frames, so that pose went into the piece's scene and came
// back lost, the refine handed back as partial without a word. Kept
// unrefined it would be in the piece's coordinates from before its refine,
// beside neighbours in the refined ones: it is refused too, saying so.
TEST_F(CleanerTest, ARefineOfObjectPiecesNotTheCamerasIsRefusedSayingSo) {
    uint32_t object = 0;
    const Solve solved = ObjectOnTheSecondPiece(object);
    if (HasFailure()) return;
    const std::string refused = "The camera is solved in pieces and cannot be refined piece by piece: ";
    const std::string which = refused + "object " + std::to_string(object) + "'s piece ";
    const std::string noCamera = refused + "frame 20 of object " + std::to_string(object) +
                                 "'s path has no pose of the camera, and a piece poses an object on the "
                                 "camera's frames only";
    constexpr int32_t kLeftOut = INT32_MIN;  // frame 20 left out of the object's pieces
    const struct {
        const char* what;
        int32_t piece;     // the object's piece on frame 20
        bool cameraPose;   // the camera's pose on frame 20 kept
        bool cameraPiece;  // the camera's piece on frame 20 kept
        std::string error;
    } cases[] = {
        {"numbered -1", -1, true, true,
         which + "-1 (frame 20) has a negative number, and the pieces are numbered from 0"},
        {"not the camera's piece", 0, true, true,
         which + "0 (frame 20) is not the camera's piece 1 there, and an object's pieces are numbered as "
                 "the camera's"},
        {"left out where the camera has neither pose nor piece", kLeftOut, false, false,
         refused + "frame 20 of object " + std::to_string(object) + "'s path is in none of its pieces"},
        {"the camera's piece where the camera has neither pose nor piece", 1, false, false, noCamera},
        {"the camera's piece where the camera's pose is dropped", 1, false, true, noCamera},
        {"left out where the camera's pose is dropped", kLeftOut, false, true, noCamera},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Solve cut = solved;
        for (const auto& [f, pose] : cut.objectPaths.at(object)) cut.objectPieces[object][f] = 1;
        cut.objectPieces[object][20] = c.piece;
        if (c.piece == kLeftOut) cut.objectPieces[object].erase(20);
        if (!c.cameraPose) cut.cameraPath.erase(20);
        if (!c.cameraPiece) cut.cameraPieces.erase(20);
        std::vector<std::pair<ErrorCode, std::string>> errors;
        std::vector<std::string> lines;
        Callbacks cb;
        cb.errorReporting = [&](ErrorCode code, const std::string& text) { errors.push_back({code, text}); };
        cb.solveLogger = [&](const std::string& line) { lines.push_back(line); };
        const std::optional<Solve> refined = refineSolve(cut, {}, cb);
        if (refined) {
            ADD_FAILURE() << "handed back partial " << refined->partial << ", the object posed on frame 20 "
                          << refined->objectPaths.at(object).count(20);
            continue;
        }
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].first, GeneralError);
        EXPECT_EQ(errors[0].second, c.error);
        for (const std::string& l : lines)
            EXPECT_EQ(l.find("Refining the camera's piece"), std::string::npos) << l;
    }
}

// A clean-up solves no frame and takes no piece on its own: the records
// the refine refuses (an object's pose where the camera has none, or on a
// frame of none of its pieces) come back from it as they were, poses and
// pieces, nothing dropped.
TEST_F(CleanerTest, ACleanUpKeepsAnObjectsPosesWhereTheRefineRefusesThem) {
    uint32_t object = 0;
    const Solve solved = ObjectOnTheSecondPiece(object);
    if (HasFailure()) return;
    constexpr int32_t kLeftOut = INT32_MIN;  // frame 20 left out of the object's pieces
    const struct {
        const char* what;
        int32_t piece;     // the object's piece on frame 20
        bool cameraPose;   // the camera's pose on frame 20 kept
        bool cameraPiece;  // the camera's piece on frame 20 kept
    } cases[] = {
        {"the camera's piece where the camera has neither pose nor piece", 1, false, false},
        {"the camera's piece where the camera's pose is dropped", 1, false, true},
        {"left out where the camera's pose is dropped", kLeftOut, false, true},
        {"left out where the camera is posed", kLeftOut, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Solve cut = solved;
        for (const auto& [f, pose] : cut.objectPaths.at(object)) cut.objectPieces[object][f] = 1;
        cut.objectPieces[object][20] = c.piece;
        if (c.piece == kLeftOut) cut.objectPieces[object].erase(20);
        if (!c.cameraPose) cut.cameraPath.erase(20);
        if (!c.cameraPiece) cut.cameraPieces.erase(20);
        std::vector<std::string> errors;
        Callbacks cb;
        cb.errorReporting = [&](ErrorCode, const std::string& text) { errors.push_back(text); };
        Cleaner cleaner(cut, {}, cb);
        const Solve back = cleaner.cleanUp(CleanupThresholds{});
        EXPECT_TRUE(errors.empty()) << errors[0];
        EXPECT_EQ(back.partial, cut.partial);
        ASSERT_EQ(back.cameraPath.size(), cut.cameraPath.size());
        for (const auto& [f, pose] : cut.cameraPath)
            EXPECT_EQ(back.cameraPieces.at(f), cut.cameraPieces.at(f)) << "the camera's piece on frame " << f;
        ASSERT_EQ(back.objectPaths.count(object), 1u);
        const std::map<int, Transform>& path = back.objectPaths.at(object);
        ASSERT_EQ(path.size(), cut.objectPaths.at(object).size());
        ASSERT_EQ(path.count(20), 1u);
        EXPECT_LT(Length(path.at(20).Offset() - cut.objectPaths.at(object).at(20).Offset()), 1e-9);
        // A piece of the object on a frame of none of the camera's is no
        // piece the record can hold; the others stay.
        ASSERT_EQ(back.objectPieces.count(object), 1u);
        for (const auto& [f, piece] : cut.objectPieces.at(object))
            if (back.cameraPieces.count(f))
                EXPECT_EQ(back.objectPieces.at(object).at(f), piece) << "the object's piece on frame " << f;
    }
}

// The refine set every camera to the 3-D refine: a tripod solve, without
// the parallax a 3-D solve places its camera by, was refused every time,
// whether the run was told the shot is a tripod shot or found it nodal.
TEST_F(CleanerTest, ATripodSolveIsRefinedAsATripod) {
    for (const bool told : {true, false}) {
        SCOPED_TRACE(told ? "declared a tripod shot" : "found nodal by the run");
        if (!scene) scene = std::make_unique<CvxScene>(instance, ErrorCallback{});
        shotkit::ShotKitOptions o;
        o.seed = 31;
        o.cameras[0].last = 29;
        o.cameras[0].path.kind = shotkit::PathKind::Pan;
        o.cameras[0].path.sweepDeg = 30;
        o.cameras[0].lens.lensMode = 1;
        o.noisePixels = 0.3;
        o.seedFov = false;
        Solve solved = Solved(o, true);
        if (HasFailure()) return;
        solved.inputParameters.config.tripodSolve = told;
        std::vector<std::string> lines;
        Callbacks cb;
        cb.solveLogger = [&](const std::string& line) { lines.push_back(line); };
        const std::optional<Solve> refined = refineSolve(solved, {}, cb);
        ASSERT_TRUE(refined.has_value()) << (lines.empty() ? "" : lines.back());
        EXPECT_NEAR(refined->metrics.rmsError, solved.metrics.rmsError, 0.01 * solved.metrics.rmsError);
        ASSERT_EQ(refined->cameraPath.size(), solved.cameraPath.size());
        const Vector centre = solved.cameraPath.begin()->second.Offset();
        double moved = 0, turned = 0;
        for (const auto& [frame, pose] : refined->cameraPath) {
            moved = std::max(moved, Length(pose.Offset() - centre));
            const Transform& was = solved.cameraPath.at(frame);
            for (int j = 0; j < 3; j++)
                for (int k = 0; k < 3; k++) turned = std::max(turned, std::fabs(pose.r[j][k] - was.r[j][k]));
        }
        EXPECT_LT(moved, 1e-6 * Length(centre));
        EXPECT_LT(turned, 1e-5);
        EXPECT_NEAR(refined->averageFocalLengthMM(), solved.averageFocalLengthMM(),
                    1e-4 * solved.averageFocalLengthMM());
    }
}

TEST_F(CleanerTest, DeletesTheOutliersOfASolvedOrbit) {
    const Solve solved = SolvedOrbit();
    if (HasFailure()) return;
    ASSERT_GT(outliers, 0);
    const size_t trackers = solved.points.at(0).positions.size();
    ASSERT_EQ(solved.autoTrackers.count(0), 1u);
    ASSERT_EQ(solved.autoTrackers.at(0).size(), trackers);
    std::vector<std::string> log;
    Callbacks cb;
    cb.solveLogger = [&](const std::string& line) { log.push_back(line); };
    Cleaner cleaner(solved, {}, cb);

    CleanupThresholds off;
    CleanupCounts none = cleaner.getCleanupCounts(off);
    EXPECT_EQ(none.deleteFraction, 0.0);
    const Solve same = cleaner.cleanUp(off);
    EXPECT_EQ(same.points.at(0).positions.size(), trackers);

    CleanupThresholds t;
    t.highErrorTotal = {true, 3.0};
    const CleanupCounts counts = cleaner.getCleanupCounts(t);
    EXPECT_EQ(counts.highErrorTrackers, outliers);
    EXPECT_NEAR(counts.deleteFraction, double(outliers) / double(trackers), 1e-12);
    log.clear();
    const Solve cleaned = cleaner.cleanUp(t);
    EXPECT_EQ(cleaned.points.at(0).positions.size(), trackers - size_t(outliers));
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "Tracker cleanup for camera:");
    EXPECT_EQ(log[1], "Deleted " + std::to_string(outliers) + " high-error trackers");

    Cleaner moved(std::move(cleaner));
    EXPECT_THROW(cleaner.getCleanupCounts(t), std::runtime_error);
    try {
        cleaner.cleanUp(t);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cleaner not initialised.");
    }
    EXPECT_EQ(moved.getCleanupCounts(t).highErrorTrackers, 0);  // already cleaned
}

// The record carries no lens distortion, so the rebuilt scene saw the
// trackers of a solve made through one through none: the kit's orbit through
// a distortion of 0.05 and -0.05 was reported missing them by pixels where
// the run met them at its noise, and an ordinary clean-up took away good
// trackers far from the image centre with the outliers. The outliers alone
// go, the solve handed back is the host's, and a solve through no
// distortion is cleaned as before; so too where the trackers are the host's
// own tracks, which carry no error of the run.
TEST_F(CleanerTest, ASolveThroughALensDistortionIsCleanedThroughIt) {
    for (const double distort : {0.05, -0.05, 0.0}) {
        SCOPED_TRACE(distort);
        if (!scene) scene = std::make_unique<CvxScene>(instance, ErrorCallback{});
        outliers = 0;
        shotkit::ShotKitOptions o = shotkit::OrbitShot(30, 40, 0.3);
        o.cameras[0].lens.distort = distort;
        o.outlierFraction = 0.15;
        o.outlierPixels = 80;
        o.outlierSteady = true;
        const Solve solved = Solved(o);
        ASSERT_GT(outliers, 0);
        ASSERT_EQ(solved.cameraPath.size(), 30u);
        const double run = solved.metrics.rmsError;
        const size_t trackers = solved.points.at(0).positions.size();
        // The engine's trackers carry the errors the run recorded for them;
        // the host's own tracks carry none.
        for (const bool hostTracks : {false, true}) {
            SCOPED_TRACE(hostTracks ? "the host's tracks" : "the engine's trackers");
            Solve given = solved;
            PointTracks tracks;
            if (hostTracks) {
                for (const auto& [k, a] : given.autoTrackers.at(0)) {
                    const PointId id(uint32_t(k + 1));
                    for (const TrackerKeyframe& key : a.keyframes)
                        tracks[0][id].second[key.frame] = {{key.x, key.y}, 1.0};
                    given.points.at(0).indexOfPoint[id] = k;
                }
                given.autoTrackers.clear();
            }
            std::vector<std::string> log;
            Callbacks cb;
            cb.solveLogger = [&](const std::string& line) { log.push_back(line); };
            Cleaner cleaner(given, tracks, cb);
            // It says what lens it measures through.
            const char* said = "The solve's trackers meet its camera through a lens distortion of ";
            if (distort == 0) {
                EXPECT_TRUE(log.empty()) << log.front();
            } else {
                ASSERT_EQ(log.size(), 1u);
                ASSERT_EQ(log[0].rfind(said, 0), 0u) << log[0];
                EXPECT_NEAR(std::atof(log[0].c_str() + std::strlen(said)), distort, 0.1 * std::fabs(distort))
                    << log[0];
            }

            const Solve same = cleaner.cleanUp(CleanupThresholds{});
            EXPECT_NEAR(same.metrics.rmsError, run, 0.02 * run)
                << "measured through another lens than the run's";
            // Bad frames of 2 px and more, a tracker with a fifth of them bad deleted.
            CleanupThresholds t;
            t.badFrames = {true, 4.0};
            t.highErrorFraction = {true, 0.2};
            const CleanupCounts counts = cleaner.getCleanupCounts(t);
            EXPECT_NEAR(counts.deleteFraction, double(outliers) / double(trackers), 1e-12);
            EXPECT_EQ(counts.highErrorTrackers, outliers);
            const Solve cleaned = cleaner.cleanUp(t);
            EXPECT_EQ(cleaned.points.at(0).positions.size(), trackers - size_t(outliers));
            EXPECT_LT(cleaned.metrics.rmsError, run);
            // What stays is the host's solve.
            ASSERT_EQ(cleaned.cameraPath.size(), solved.cameraPath.size());
            double moved = 0, turned = 0;
            for (const auto& [frame, pose] : solved.cameraPath) {
                const Transform& back = cleaned.cameraPath.at(frame);
                moved = std::max(moved, Length(back.Offset() - pose.Offset()));
                for (int j = 0; j < 3; j++)
                    for (int k = 0; k < 3; k++)
                        turned = std::max(turned, std::fabs(back.r[j][k] - pose.r[j][k]));
            }
            EXPECT_LT(moved, 1e-9 * o.cameras[0].path.distance);
            EXPECT_LT(turned, 1e-9);
            EXPECT_EQ(cleaned.focalLengthsMM, solved.focalLengthsMM);
        }
    }
}

// A solve the cleaner cannot rebuild (its clip refused, or a value that is
// not finite) leaves it a scene that is not the host's solve: a
// clean-up of that scene would hand back a solve without the host's paths,
// which the host would store over its own. It refuses instead, saying why.
TEST_F(CleanerTest, ASolveThatCannotBeRebuiltIsNotCleaned) {
    const Solve solved = SolvedOrbit();
    if (HasFailure()) return;
    struct Case {
        const char* what;
        void (*edit)(Solve&);
        const char* why;
    } cases[] = {
        {"a pose not finite", [](Solve& s) { s.cameraPath.begin()->second.t[1] = std::nan(""); },
         "the camera's position is not finite"},
        {"an empty range",
         [](Solve& s) { s.inputParameters.firstFrame = 7, s.inputParameters.lastFrame = 3; },
         "The frame range 7-3 is empty or starts before frame 0"},
        {"a clip of no frames", [](Solve& s) { s.inputParameters.video.frameCount = 0; },
         "The clip declares 0 frames, too few for a range ending at frame 29"},
    };
    // Two of the host's own point tracks beside the engine's trackers.
    PointTracks tracks;
    for (uint32_t k = 0; k < 2; k++)
        for (const TrackerKeyframe& key : solved.autoTrackers.at(0).at(k).keyframes)
            tracks[0][PointId(k + 1)].second[key.frame] = {{key.x + 3, key.y}, 1.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Solve s = solved;
        c.edit(s);
        std::vector<std::string> errors;
        Callbacks cb;
        cb.errorReporting = [&](ErrorCode, const std::string& text) { errors.push_back(text); };
        Cleaner cleaner(s, tracks, cb);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(c.why), std::string::npos) << errors[0];
        try {
            cleaner.cleanUp(CleanupThresholds{});
            ADD_FAILURE() << "cleaned";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Nothing to clean up: the solve could not be rebuilt: " + errors[0]);
        }
    }
}

TEST_F(CleanerTest, NoTrackersGivesAZeroFractionAndTheEngineIsHeld) {
    scene.reset();
    Solve s;
    s.inputParameters.video = HostClip(320, 240, 10);
    s.inputParameters.lastFrame = 9;
    Cleaner cleaner(s, {}, {});
    CleanupThresholds t;
    t.shortLived = {true, 5};
    const CleanupCounts c = cleaner.getCleanupCounts(t);
    EXPECT_EQ(c.deleteFraction, 0.0);  // 0 / 0 guarded
    EXPECT_EQ(c.shortLivedTrackers, 0);
    // Nothing to clean up: it says what the solve lacks.
    try {
        cleaner.cleanUp(t);
        ADD_FAILURE() << "a solve without trackers was cleaned up";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "Nothing to clean up: the solve holds none of its trackers (run trackFrameRange with "
                     "Config::extractAutoTrackers set to keep them) and no point tracks were given");
    }
    Writer w;
    w.setVideoProperties(HostClip(320, 240, 10));
    EXPECT_THROW(w.exportCorvexProject(0, 9, UserFolder() + "/held.cxi"), std::runtime_error);
}

// ---- Library solver phase ----

TEST(LibraryPhaseTest, AnswersAndIdentity) {
    std::unique_ptr<Phase> p(PhaseFactory(kLibCorvexSolverKind, nullptr, -1));
    ASSERT_NE(p, nullptr);
    EXPECT_NE(dynamic_cast<LibCorvexSolverPhase*>(p.get()), nullptr);
    EXPECT_EQ(p->GetKind(), -1);
    RString s;
    p->GetKindName(s);
    EXPECT_STREQ(s, "Vantor Solve");
    p->GetCategory(s);
    EXPECT_STREQ(s, "Solver");
    p->GetDescription(s);
    EXPECT_STREQ(s, "Full Solve from Vantor, subject to enables for various portions");
    EXPECT_EQ(p->TestSF(100), 0);
    EXPECT_EQ(p->TestSF(99), 1);
    EXPECT_EQ(p->TestSF(0), 1);
    EXPECT_EQ(p->TestSF(-5), 1);
}

}  // namespace
}  // namespace corvex::test
