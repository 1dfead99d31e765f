// Extracting a solved engine scene into the host's Solve record, the solve's
// quality figures (checked against numpy's own recomputation), and the
// projection helpers against the scene's own projection, on shot-kit scenes
// solved by the engine's scene solve.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/cvx_scene.h"
#include "engine/api/host_data.h"
#include "engine/api/projection.h"
#include "engine/api/scene_setup.h"
#include "engine/api/solve_metrics.h"
#include "engine/api/solver_impl.h"
#include "engine/scene/camera_projector.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/host_scene.h"
#include "testsupport/solve_check.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/testsupport.h"

namespace corvex::test {
namespace {

using CorvexLib::HostIdMap;
using CorvexLib::PointId;
using CorvexLib::Solve;
using CorvexLib::SolverImpl;

// Fixture for tests that need an engine scene. A test calls Build first, then, where it needs a
// real solution, Solve; truth and lines are what those two leave behind for the checks. The scene
// itself comes from HostSceneTest.
class FinalSolveTest : public HostSceneTest {
protected:
    void TearDown() override {
        // The callback set by Solve captures this fixture and writes to lines, so it has to be cut
        // before the base class tears down and before the fixture's members are destroyed. The
        // checks cover a test that ends with no scene or no engine scene.
        if (scene && scene->cvxi) scene->cvxi->messageCallback = nullptr;
        HostSceneTest::TearDown();
    }
    CvxI& App() { return *scene->cvxi; }
    // Builds the shot-kit scene in the engine scene; its camera becomes the scene's.
    void Build(const shotkit::ShotKitOptions& o) {
        std::string err;
        // An ASSERT_ macro returns from the function it stands in, so these helpers return void,
        // and a failure here ends Build rather than the calling test.
        ASSERT_EQ(shotkit::BuildSyntheticShot(App(), o, truth, &err), 1) << err;
        // The extraction tests find the camera through scene->cam(), while the metrics test reads
        // activeShot, so the scene's camera, the active object and the active shot are all pointed
        // at the same kit camera.
        scene->camera = truth.cameras[0].object;
        App().SetActiveObject(scene->camera);
        App().activeShot = truth.cameras[0].shot;
    }
    // The host's solve request, as the automatic run makes it.
    void Solve() {
        lines.clear();
        // Each message is stored as a std::string, so lines does not depend on how long the engine
        // keeps its text.
        App().messageCallback = [this](const char* t) { lines.push_back(t); };
        App().solveCancel = 0;
        App().solvePhase = -1;
        App().phaseRerun = 2;
        ASSERT_EQ(App().SolveScene(), 1);
        // getFinalSolve returns false while solveCancel is set, so the flag is cleared again once
        // the solve is done, and an extraction that follows is not refused.
        App().solveCancel = 0;
    }
    // Every third tracker of the camera becomes a host point with id 1000 + its index.
    HostIdMap HostIds() {
        HostIdMap ids;
        const Pint cam = scene->cam();
        for (int i = 0; i < App().NTracker(cam); i += 3)
            ids[App().GetTrackerID(App().Tracker(cam, i))] = PointId(uint32_t(1000 + i));
        return ids;
    }

    shotkit::ShotTruth truth;
    std::vector<std::string> lines;
};

// Thirty frames with 0.3 px of noise: the noise keeps the error of a good solve above zero, so the
// metrics have something to measure.
shotkit::ShotKitOptions Orbit() { return shotkit::OrbitShot(30, 40, 0.3); }

TEST_F(FinalSolveTest, ExtractsTheSolvedCameraPointsAndTrackers) {
    Build(Orbit());
    Solve();
    const HostIdMap ids = HostIds();
    CorvexLib::Solve solve;
    solve.trackerSize = 0.5;  // overwritten from the first automatic tracker
    // Drops the messages of the solve, so that the single line expected below can only come from
    // the extraction.
    lines.clear();
    ASSERT_TRUE(SolverImpl().getFinalSolve(*scene, true, ids, solve));
    CvxI& app = App();
    const Pint cam = scene->cam();
    const shotkit::CameraTruth& ct = truth.cameras[0];

    // Camera path and focal length on every frame, as the scene holds them.
    ASSERT_EQ(solve.cameraPath.size(), size_t(ct.last - ct.first + 1));
    ASSERT_EQ(solve.focalLengthsMM.size(), solve.cameraPath.size());
    for (int f = ct.first; f <= ct.last; f++) {
        Transform xf;
        ASSERT_TRUE(app.GetObjSolveTrans(cam, f, xf));
        // Compared exactly, because the extraction must hand over the scene's own transform
        // unchanged. Only comparisons with the truth get a tolerance.
        EXPECT_TRUE(solve.cameraPath.at(f) == xf) << f;
        double fov = 0;
        ASSERT_TRUE(app.GetObjFOV(cam, f, fov));
        EXPECT_EQ(solve.focalLengthsMM.at(f), app.FOV2FLen(cam, fov));
        // And the truth's field of view: the fixed unknown lens was found.
        EXPECT_NEAR(solve.focalLengthsMM.at(f), app.FOV2FLen(cam, ct.fov[size_t(f)]),
                    1e-2 * solve.focalLengthsMM.at(f));
    }
    char line[80];
    std::snprintf(line, sizeof line, "First frame focal length %f mm", solve.focalLengthsMM.begin()->second);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], line);

    // Points: one per solved tracker, the host's ones found by their ids,
    // landing on the truth once the free similarity is taken out.
    ASSERT_EQ(solve.points.size(), 1u);
    const CorvexLib::PointsData& pts = solve.points.at(0);
    EXPECT_TRUE(solve.objectPaths.empty());
    shotkit::SolveCheck check;
    // Fills check with the scale and map that carry the solved scene onto the truth, and with the
    // scene size that sets the tolerance for points.
    ASSERT_EQ(shotkit::CheckCameraSolve(app, truth, 0, check), 1);
    size_t solved = 0, hostFound = 0;
    for (const shotkit::TrackerTruth& tt : truth.trackers) {
        if (app.GetTrackerIsSolved(tt.tracker) != 1) continue;
        // k counts solved trackers only, in the truth's order, and must equal the index in
        // positions. If the second of three trackers is unsolved, the third has k = 1, not 2. This
        // pins the order in which the extraction writes points.
        const uint64_t k = solved++;
        ASSERT_LT(k, pts.positions.size());
        Vector world;
        ASSERT_TRUE(app.GetPointWorldPos(tt.tracker, 0, world));
        EXPECT_EQ(pts.positions[k].x, world.x);
        EXPECT_EQ(pts.positions[k].y, world.y);
        EXPECT_EQ(pts.positions[k].z, world.z);
        const Vector mapped = pts.positions[k] * check.scale * check.map;
        // The allowed distance is 0.2 percent of the scene's size, so it does not depend on the
        // units of the shot.
        EXPECT_NEAR(Length(mapped - tt.pos), 0, 2e-3 * check.sceneSize);
        const auto host = ids.find(app.GetTrackerID(tt.tracker));
        // A tracker with a host id is looked up through indexOfPoint; one without must appear in
        // autoTrackers under the same k. Both indices refer to the one positions array.
        if (host != ids.end()) {
            hostFound++;
            EXPECT_EQ(pts.indexOfPoint.at(host->second), k);
        } else {
            ASSERT_TRUE(solve.autoTrackers.at(0).count(k));
            const CorvexLib::AutoTracker& a = solve.autoTrackers.at(0).at(k);
            EXPECT_EQ(a.type, app.GetTrackerType(tt.tracker));
            EXPECT_EQ(a.error, app.GetTrackerError(tt.tracker));
        }
    }
    EXPECT_EQ(solved, pts.positions.size());
    // Together with the next two checks this proves a clean split: each host id belongs to a
    // solved tracker, indexOfPoint has no extra entries, and autoTrackers holds exactly the rest.
    EXPECT_EQ(hostFound, ids.size());
    EXPECT_EQ(pts.indexOfPoint.size(), ids.size());
    EXPECT_EQ(solve.autoTrackers.at(0).size(), solved - hostFound);
    EXPECT_GT(solve.metrics.rmsError, 0);
    EXPECT_TRUE(solve.wasSuccess());
}

TEST_F(FinalSolveTest, AutoTrackerKeysBecomePixels) {
    Build(shotkit::OrbitShot(12, 20, 0));
    CvxI& app = App();
    const Pint cam = scene->cam();
    const TkInt t = app.Tracker(cam, 0);
    {
        UndoSuspender quiet(&app);
        // Giving the tracker a solved position by hand makes it eligible for extraction without
        // running a solve. As the only solved tracker it gets index 0, and the empty host map
        // below makes it an automatic one.
        app.SetTrackerSolvePos(t, Vector{1, 2, 3}, 1);
        app.SetTrackerKey(t, 0, PoinT{0, 0}, 0);
        // Keys run from -1 to 1 across the picture and map to pixels as (u + 1) / 2 times the
        // size. So (0, 0) lands on the centre and (-1, 1) on x = 0, y = h; v grows downwards and
        // is not flipped.
        app.SetTrackerKey(t, 5, PoinT{-1, 1}, 0);
    }
    const int w = app.GetWidth(app.GetObjShot(cam)), h = app.GetHeight(app.GetObjShot(cam));
    CorvexLib::Solve solve;
    ASSERT_TRUE(SolverImpl().getFinalSolve(*scene, true, {}, solve));
    const CorvexLib::AutoTracker& a = solve.autoTrackers.at(0).at(0);
    ASSERT_EQ(a.keyframes.size(), 2u);
    EXPECT_EQ(a.keyframes[0].frame, 0);
    EXPECT_EQ(a.keyframes[0].x, float(w) * 0.5f);
    EXPECT_EQ(a.keyframes[0].y, float(h) * 0.5f);
    EXPECT_EQ(a.keyframes[1].frame, 5);
    EXPECT_EQ(a.keyframes[1].x, 0.0f);
    EXPECT_EQ(a.keyframes[1].y, float(h));
    EXPECT_EQ(solve.trackerSize, app.GetTrackerSize(t, 0));
    EXPECT_EQ(solve.trackerAspect, app.GetTrackerAspect(t, 0));

    // Without the request nothing of the trackers is taken.
    CorvexLib::Solve plain;
    ASSERT_TRUE(SolverImpl().getFinalSolve(*scene, false, {}, plain));
    EXPECT_TRUE(plain.autoTrackers.empty());
    // These are the values a fresh Solve starts with; they must survive an extraction that was not
    // asked for trackers.
    EXPECT_EQ(plain.trackerSize, 0.02);
    EXPECT_EQ(plain.trackerAspect, 1.0);
}

// Frames where the camera has no pose are not reported as a camera at the
// origin; moving objects are keyed by their alpha levels.
TEST_F(FinalSolveTest, UnposedFramesAndObjectIds) {
    shotkit::ShotKitOptions o = shotkit::OrbitShot(10, 20, 0);
    o.objects.resize(2);
    Build(o);
    CvxI& app = App();
    const Pint cam = scene->cam();
    {
        UndoSuspender quiet(&app);
        // The level times 255 loses its fraction: 0.5 gives 127.5 and becomes 127, 0.25 gives
        // 63.75 and becomes 63. Rounding to nearest would give 128 and 64 and break the keys
        // expected below.
        app.SetAlphaValue(truth.objects[0].object, 0.5);
        app.SetAlphaValue(truth.objects[1].object, 0.25);
        // Solved on frames 3 and 6 only, with no seed path to fall back on.
        for (int f = 0; f <= 9; f++) {
            app.SetObjSeedTrans(cam, f, Transform(1.0), 0, 0);
            app.SetObjSolveTrans(cam, f, Transform(1.0), 0, 0);
        }
        Transform pose(1.0);
        // An offset other than zero tells a real pose from the identity transform written to the
        // other frames.
        pose.t[0] = 5;
        app.SetObjSolveTrans(cam, 3, pose, 2, 0);
        app.SetObjSolveTrans(cam, 6, pose, 2, 0);
    }
    CorvexLib::Solve solve;
    ASSERT_TRUE(SolverImpl().getFinalSolve(*scene, false, {}, solve));
    for (int f = 0; f <= 9; f++) {
        Transform xf;
        // The scene's own answer decides whether a frame should be present. The fixed counts after
        // the loop keep the test from passing when both sides agree on the wrong frames.
        const int has = app.GetObjTrans(cam, f, xf);
        EXPECT_EQ(solve.cameraPath.count(f), has ? 1u : 0u) << f;
    }
    ASSERT_EQ(solve.cameraPath.size(), 2u);
    ASSERT_EQ(solve.cameraPath.count(3), 1u);
    EXPECT_EQ(solve.cameraPath.at(3).t[0], 5);
    // The camera has an entry under 0 beside the two objects, and it is there even though no
    // tracker is solved. objectPaths holds the moving objects only, so it is one smaller.
    EXPECT_EQ(solve.points.size(), 3u);
    EXPECT_TRUE(solve.points.count(0) && solve.points.count(127) && solve.points.count(63));
    EXPECT_TRUE(solve.points.at(0).empty());
    EXPECT_EQ(solve.objectPaths.size(), 2u);
    EXPECT_TRUE(solve.objectPaths.count(127) && solve.objectPaths.count(63));
    EXPECT_EQ(CorvexLib::objectAlpha(scene->cvxi, truth.objects[0].object, cam), 127);
    EXPECT_EQ(CorvexLib::objectAlpha(scene->cvxi, cam, cam), 0);
}

// A host's object id k is stored as the alpha value k / 255; 24 of the 255
// levels (33, 37, ... 244) times 255 land a hair below k, and a truncation
// alone gave the host its object back under k - 1.
TEST_F(FinalSolveTest, EveryAlphaLevelComesBackAsItsObjectId) {
    Build(shotkit::OrbitShot(5, 8, 0));
    CvxI& app = App();
    const Pint cam = scene->cam();
    CorvexLib::ObjectMap objects;
    {
        UndoSuspender quiet(&app);
        // Covers the whole range of ids, including 0, which stands for the camera and therefore
        // gets points but no object path below.
        for (unsigned id = 0; id <= 255; id++) CorvexLib::objectForHostId(id, cam, app, objects);
    }
    CorvexLib::Solve solve;
    ASSERT_TRUE(SolverImpl().getFinalSolve(*scene, false, {}, solve));
    for (unsigned id = 0; id <= 255; id++) {
        EXPECT_EQ(CorvexLib::objectAlpha(scene->cvxi, objects.at(id), cam), int(id));
        EXPECT_EQ(solve.points.count(id), 1u) << id;
        EXPECT_EQ(solve.objectPaths.count(id), id == 0 ? 0u : 1u) << id;
    }
    // Two ids falling onto one key would make this count smaller than 256.
    EXPECT_EQ(solve.points.size(), 256u);
}

TEST_F(FinalSolveTest, StopRequestLeavesTheSolveAlone) {
    Build(shotkit::OrbitShot(6, 10, 0));
    CorvexLib::Solve solve;
    // A marker entry: the refused extraction must neither clear nor extend what the caller already
    // had.
    solve.cameraPath[99] = Transform(2.0);
    App().solveCancel = 1;
    EXPECT_FALSE(SolverImpl().getFinalSolve(*scene, true, {}, solve));
    EXPECT_EQ(solve.cameraPath.size(), 1u);
    EXPECT_TRUE(solve.points.empty());
    // A scene without an engine scene behind it is refused in the same way, with false.
    CorvexLib::CvxScene none;
    EXPECT_FALSE(SolverImpl().getFinalSolve(none, true, {}, solve));
}

// ---- Metrics ----

// numpy projects every solved tracker's world point itself and aggregates.
TEST_F(FinalSolveTest, MetricsMatchNumpysRecomputation) {
    if (!PythonHas({"numpy"})) GTEST_SKIP() << "numpy missing";
    Build(Orbit());
    Solve();
    CvxI& app = App();
    const Pint cam = scene->cam();
    // Trackers made zero-weighted after the solve keep their solved points
    // but did not shape the camera: the metrics leave them out.
    int zeroWeighted = 0;
    {
        UndoSuspender quiet(&app);
        // The loop step also counts the trackers changed, and the check below makes sure enough
        // were affected for the exclusion to show in the figures.
        for (int i = 0; i < app.NTracker(cam); i += 5, zeroWeighted++) app.SetIsZWT(app.Tracker(cam, i), 1);
    }
    ASSERT_GT(zeroWeighted, 3);
    CorvexLib::SolveMetrics m;
    m.errorPerFrame[-5] = 42;  // a frame outside the shot is left as it was
    CorvexLib::computeSolveMetrics(scene->cvxi, m);
    const ShInt shot = app.activeShot;
    std::ostringstream data;
    // Seventeen significant digits carry a double through text without loss, which the 1e-9
    // comparison relies on.
    data.precision(17);
    data << "S " << app.GetWidth(shot) << ' ' << app.GetShotAspect(shot) << '\n';
    for (int f = app.GetShotStart(shot); f <= app.GetShotEnd(shot); f++) {
        Transform xf;
        double fov = 0;
        app.GetObjTrans(cam, f, xf);
        app.GetObjFOV(cam, f, fov);
        // The F line of a frame must come before its T lines, because the script looks up the pose
        // as it reads each observation.
        data << "F " << f << ' ' << fov;
        for (int r = 0; r < 3; r++)
            for (int k = 0; k < 3; k++) data << ' ' << xf.r[r][k];
        for (int k = 0; k < 3; k++) data << ' ' << xf.t[k];
        data << '\n';
        for (int i = 0; i < app.NTracker(cam); i++) {
            const TkInt t = app.Tracker(cam, i);
            PoinT uv;
            double merit;
            Vector w;
            // An observation counts only if its tracker is solved, has weight, is valid on this
            // frame and has a world position. This has to stay in step with the selection in
            // computeSolveMetrics, or the counts per frame will differ.
            if (!app.GetTrackerIsSolved(t) || app.IsZWT(t) ||
                !(app.GetTrackerHistory(t, f, uv, merit, 0) & TrackValid) || !app.GetPointWorldPos(t, f, w))
                continue;
            data << "T " << f << ' ' << uv.x << ' ' << uv.y << ' ' << w.x << ' ' << w.y << ' ' << w.z << '\n';
        }
    }
    // The script works with row vectors, so a world point reaches the camera as (X - t) times the
    // inverse of R. Errors are turned into pixels by half the width, with v first divided by the
    // aspect. It prints the overall figure, then one line per frame, with -1 where a frame has no
    // observations.
    const std::string out = RunPython(R"(
import sys, numpy as np
width = aspect = None
poses = {}
err = {}
for line in sys.stdin:
    p = line.split()
    if p[0] == 'S':
        width, aspect = float(p[1]), float(p[2])
    elif p[0] == 'F':
        v = [float(x) for x in p[2:]]
        poses[int(p[1])] = (v[0], np.array(v[1:10]).reshape(3, 3), np.array(v[10:13]))
        err[int(p[1])] = []
    else:
        f = int(p[1]); uv = np.array([float(p[2]), float(p[3])]); X = np.array([float(x) for x in p[4:7]])
        fov, R, t = poses[f]
        c = (X - t) @ np.linalg.inv(R)
        F = 1 / np.tan(fov / 2)
        q = np.array([F * c[0], -F * aspect * c[1], -c[2]])
        if q[2] <= 0:
            continue
        d = uv - q[:2] / q[2]
        err[f].append((d[0] * 0.5 * width) ** 2 + (d[1] / aspect * 0.5 * width) ** 2)
allv = [e for f in err for e in err[f]]
print('%.17g' % np.sqrt(np.mean(allv)))
for f in sorted(err):
    print(f, len(err[f]), '%.17g' % (np.sqrt(np.mean(err[f])) if err[f] else -1))
)",
                                      {}, data.str());
    std::istringstream in(out);
    double rms = 0;
    in >> rms;
    // The overall figure pools all observations instead of averaging the frames. With one squared
    // error of 4 on one frame and three of 0 on another it is sqrt(4 / 4) = 1, where averaging per
    // frame would give sqrt(2).
    EXPECT_NEAR(m.rmsError, rms, 1e-9 * rms);
    EXPECT_GT(rms, 0.05);  // the kit's 0.3 px of noise
    EXPECT_LT(rms, 1.0);
    int f, n, frames = 0, lo = 1 << 30, hi = 0;
    long total = 0;
    double e;
    while (in >> f >> n >> e) {
        frames++;
        total += n;
        lo = std::min(lo, n);
        hi = std::max(hi, n);
        EXPECT_EQ(m.solvedPerObjectFrame.at(cam).at(f), n) << f;
        // A frame without observations has a count of 0 but no error entry, so it cannot be read
        // as a perfect frame. The script's -1 is never compared.
        if (n > 0)
            EXPECT_NEAR(m.errorPerFrame.at(f), e, 1e-9 * e) << f;
        else
            EXPECT_EQ(m.errorPerFrame.count(f), 0u) << f;
    }
    // Without this, empty output from the script would skip the loop and leave the per-frame
    // checks undone.
    ASSERT_EQ(frames, 30);
    EXPECT_EQ(m.errorPerFrame.at(-5), 42);
    EXPECT_EQ(m.solvedCountRange.first, lo);
    EXPECT_EQ(m.solvedCountRange.second, hi);
    // The mean is taken over all frames, those with no observations included.
    EXPECT_DOUBLE_EQ(m.solvedCountMean, double(total) / frames);
}

TEST_F(FinalSolveTest, MetricsOfAnUnsolvedSceneAndADisabledObject) {
    shotkit::ShotKitOptions o = shotkit::OrbitShot(8, 10, 0);
    o.objects.resize(2);
    Build(o);
    CvxI& app = App();
    {
        UndoSuspender quiet(&app);
        app.SetSolverMode(truth.objects[1].object, 7);
    }
    CorvexLib::SolveMetrics m;
    m.errorPerFrame[3] = 1.5;
    // A stale entry: unlike errorPerFrame, which keeps what it held, the table of counts is built
    // anew.
    m.solvedPerObjectFrame[9][1] = 1;
    CorvexLib::computeSolveMetrics(scene->cvxi, m);
    EXPECT_EQ(m.rmsError, 0.0);
    EXPECT_EQ(m.errorPerFrame.size(), 1u);
    EXPECT_EQ(m.errorPerFrame.at(3), 1.5);
    // The camera and the first object remain; the object set to mode 7 gets no entry at all, not a
    // row of zeros.
    ASSERT_EQ(m.solvedPerObjectFrame.size(), 2u);
    EXPECT_FALSE(m.solvedPerObjectFrame.count(truth.objects[1].object));
    for (const auto& [obj, frames] : m.solvedPerObjectFrame) {
        EXPECT_EQ(frames.size(), 8u) << obj;
        for (const auto& [f, n] : frames) EXPECT_EQ(n, 0) << f;
    }
    EXPECT_EQ(m.solvedCountRange, std::make_pair(0, 0));
    EXPECT_EQ(m.solvedCountMean, 0.0);
}

// ---- Projection helpers ----

TEST(ProjectionHelpers, KnownPointsOfASimpleCamera) {
    // With a 90 degree field of view the focal factor is 1 / tan(45 degrees) = 1, and the camera
    // looks along -z. For (-5, -2.5, -20) the depth is 20, so u = -5 / 20 = -0.25 and v = -2 *
    // -2.5 / 20 = 0.25, the 2 being the aspect. Points behind the camera or at zero depth return
    // false and yield (0, 0).
    struct Case {
        Vector p;
        double u, v;
        bool front;
    } cases[] = {
        {{0, 0, -10}, 0, 0, true}, {{10, 0, -10}, 1, 0, true}, {{0, 5, -10}, 0, -1, true},
        {{0, 0, 10}, 0, 0, false}, {{1, 0, 0}, 0, 0, false},   {{-5, -2.5, -20}, -0.25, 0.25, true},
    };
    for (const Case& c : cases) {
        PoinT out;
        EXPECT_EQ(CorvexLib::project_1(c.p, &out, Transform(1.0), 2.0, M_PI / 2), c.front);
        EXPECT_NEAR(out.x, c.u, 1e-15);
        EXPECT_NEAR(out.y, c.v, 1e-15);
    }
    PoinT nan;
    // A depth that is not a number must count as not in front, so the test for depth has to fail
    // on NaN.
    EXPECT_FALSE(CorvexLib::project_1(Vector{0, 0, NAN}, &nan, Transform(1.0), 2.0, M_PI / 2));

    CorvexLib::CorvexCamera cam;
    cam.pose = Transform(1.0);
    cam.aspect = 2;
    cam.fovRadians = M_PI / 2;
    cam.width = 1920;
    cam.height = 960;
    EXPECT_EQ(CorvexLib::projectPointCorvex({0, 0, -10}, cam), std::make_pair(960.0, 480.0));
    // A point behind the camera comes out at the picture's centre, just like one on the view axis,
    // so the returned pair alone cannot tell the two apart.
    EXPECT_EQ(CorvexLib::projectPointCorvex({0, 0, 10}, cam), std::make_pair(960.0, 480.0));
}

// The host's matrix: the engine's rows with y and z turned, and the same
// pixels through the host's focal lengths.
TEST(ProjectionHelpers, HostCameraProjectsLikeTheEngineCamera) {
    std::uniform_real_distribution<double> any(-1, 1);
    for (int trial = 0; trial < 20; trial++) {
        CorvexLib::CorvexCamera cam;
        cam.pose.FromXYZ(Vector{any(Rng()) * 3, any(Rng()) * 3, any(Rng()) * 3});
        cam.pose.SetOffset(Vector{any(Rng()) * 50, any(Rng()) * 50, any(Rng()) * 50});
        cam.width = 1920;
        cam.height = 1080;
        cam.aspect = 1920.0 / 1080.0;
        // Keeps the angle between 0.5 and 1.5 radians, where the tangent of its half is positive
        // and finite.
        cam.fovRadians = 0.5 + std::fabs(any(Rng()));
        cam.focalLengthXPixels = cam.width / 2 / std::tan(cam.fovRadians / 2);
        // The two focal lengths are equal because the aspect is exactly width over height, which
        // means square pixels. At 90 degrees both would be 960.
        cam.focalLengthYPixels = cam.focalLengthXPixels;
        const CorvexLib::VeltraCamera host = CorvexLib::corvexCameraToVeltra(cam);
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(host.matrix[k], cam.pose.r[0][k]);
            // Only the y and z rows of the rotation change sign; the x row and the offset are
            // taken as they are.
            EXPECT_EQ(host.matrix[4 + k], -cam.pose.r[1][k]);
            EXPECT_EQ(host.matrix[8 + k], -cam.pose.r[2][k]);
            EXPECT_EQ(host.matrix[12 + k], cam.pose.t[k]);
        }
        EXPECT_EQ(host.matrix[3], 0);
        EXPECT_EQ(host.matrix[15], 1);
        EXPECT_EQ(host.width, 1920);
        // A point in front: 30 units along the camera's view axis, off centre.
        const Vector c{any(Rng()) * 8, any(Rng()) * 5, -30};
        // Multiplying a row vector by the pose goes from camera space to world space, so the depth
        // of 30 in front of the camera holds for any random pose.
        const Vector w = c * cam.pose;
        const auto a = CorvexLib::projectPointCorvex({w.x, w.y, w.z}, cam);
        const auto b = CorvexLib::projectPointVeltra({w.x, w.y, w.z}, host);
        EXPECT_NEAR(a.first, b.first, 1e-9);
        EXPECT_NEAR(a.second, b.second, 1e-9);
    }
}

TEST_F(FinalSolveTest, PredictedPositionsMatchTheScenesProjection) {
    PoinT untouched{7, 8};
    // A null scene gives false and must leave the output as it was, which the values 7 and 8 make
    // visible.
    EXPECT_FALSE(CorvexLib::GetPointPredUV(nullptr, 0, 0, untouched));
    EXPECT_EQ(untouched.x, 7);
    Build(Orbit());
    CvxI& app = App();
    const Pint cam = scene->cam();
    // Before the solve the tracker has no predicted position to give, and the output again stays
    // untouched.
    EXPECT_FALSE(CorvexLib::GetPointPredUV(scene->cvxi, app.Tracker(cam, 0), 3, untouched));
    EXPECT_EQ(untouched.y, 8);
    Solve();
    int compared = 0;
    for (int f : {0, 11, 29}) {
        Map3DUV map(scene->cvxi);
        // An identity overall transform makes the map project through the scene's camera alone,
        // which is what GetPointPredUV is compared with.
        map.SetOverall(Transform(1.0), f, cam);
        for (int i = 0; i < app.NTracker(cam); i++) {
            const TkInt t = app.Tracker(cam, i);
            Vector w;
            if (!app.GetPointWorldPos(t, f, w)) continue;
            PoinT ours, theirs;
            ASSERT_TRUE(CorvexLib::GetPointPredUV(scene->cvxi, t, f, ours));
            if (!map.ToUV(w, &theirs)) continue;
            EXPECT_NEAR(ours.x, theirs.x, 1e-12);
            EXPECT_NEAR(ours.y, theirs.y, 1e-12);
            compared++;
        }
    }
    // Points that have no world position or that the map cannot project are skipped, so this lower
    // limit keeps the comparison from passing on nearly nothing.
    EXPECT_GT(compared, 60);
    // The kit's trackers carry no keys: no distance on any frame.
    EXPECT_EQ(SolverImpl::reprojectionDistance(scene->cvxi, 4), 0.0);
}

}  // namespace
}  // namespace corvex::test
