// The camera solver calibrating a lens from the opencv-doc chessboard views,
// beside OpenCV's calibrateCamera (Debian's python3-opencv). The board
// corners are trackers pegged at their board positions (one unit a square),
// the views a survey shot of unrelated stills, each posed from the known
// points, and the one fixed lens's field of view, distortion and centre
// solved with them: what a user does to calibrate from a flat target.
//
// The solver's lens (quadratic and quartic radial terms, a centre, square
// pixels) is OpenCV's model with k1, k2, a free principal point, one focal
// length and no tangential terms; on the same corners both must reach the
// same least-squares optimum. OpenCV's default model adds tangential terms,
// k3 and a second focal length, and gets a little lower.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/lens/solver_lens_engine.h"
#include "engine/lens/tests/chessboard_photos_fixture.h"
#include "engine/lens/tests/rendered_board_views.h"
#include "engine/scene/object_paths.h"
#include "engine/scene/object_solver.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/board_photos.h"
#include "testsupport/pool_scope.h"
#include "testsupport/sanitizer.h"
#include "testsupport/testsupport.h"

namespace {

// Reads lines "view c r x y" (pixels) and calibrates on them twice: prints
// "default rms fx fy" (OpenCV's default model) and "closest rms f cx cy k1
// k2" (one focal length, no tangential terms, k3 held at 0); then
// "own views rms fx" for OpenCV's own corners (findChessboardCorners and
// cornerSubPix in an 11-pixel window) on every view of the side.
const char* const kPsCalibrate = R"(
import os, sys, numpy as np, cv2
w, h, src, side = int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
views = {}
for line in open(sys.argv[1]):
    v, c, r, x, y = line.split()
    views.setdefault(int(v), []).append(((float(c), float(r), 0.0), (float(x), float(y))))
keys = sorted(views)
obj = [np.array([p[0] for p in views[k]], np.float32) for k in keys]
img = [np.array([p[1] for p in views[k]], np.float32).reshape(-1, 1, 2) for k in keys]
rms, K, dist, _, _ = cv2.calibrateCamera(obj, img, (w, h), None, None)
print('default %.6f %.6f %.6f' % (rms, K[0, 0], K[1, 1]))
flags = (cv2.CALIB_FIX_ASPECT_RATIO | cv2.CALIB_ZERO_TANGENT_DIST | cv2.CALIB_FIX_K3
         | cv2.CALIB_USE_INTRINSIC_GUESS)
K0 = np.array([[500.0, 0, (w - 1) / 2], [0, 500.0, (h - 1) / 2], [0, 0, 1]])
rms, K, dist, _, _ = cv2.calibrateCamera(obj, img, (w, h), K0, None, flags=flags)
print('closest %.6f %.6f %.6f %.6f %.6f %.6f' % (rms, K[0, 0], K[0, 2], K[1, 2], dist[0, 0], dist[0, 1]))
grid = np.array([(c, r, 0) for r in range(6) for c in range(9)], np.float32)
crit = (cv2.TERM_CRITERIA_EPS + cv2.TERM_CRITERIA_COUNT, 30, 0.001)
obj, img = [], []
for i in range(1, 15):
    path = os.path.join(src, '%s%02d.jpg' % (side, i))
    if not os.path.exists(path):
        continue
    grey = cv2.imread(path, cv2.IMREAD_GRAYSCALE)
    found, corners = cv2.findChessboardCorners(grey, (9, 6))
    if found:
        obj.append(grid)
        img.append(cv2.cornerSubPix(grey, corners, (5, 5), (-1, -1), crit))
rms, K, dist, _, _ = cv2.calibrateCamera(obj, img, (w, h), None, None)
print('own %d %.6f %.6f' % (len(obj), rms, K[0, 0]))
)";

class PhotoSolveTest : public ChessboardPhotosTest {
protected:
    // A solve from nothing solved, the lens undistorted and the world size
    // of the first solve's start.
    int Solve() {
        if (worldSize == 0) worldSize = app->GetObjWorldSize(cam);
        corvex::test::ResetBoardSolve(app, cam, worldSize);
        return ShotKitSceneTest::Solve();
    }

    double worldSize = 0;

    void Calibrate(const char* side);
};

// End to end on the engine's own corners and cells (LensGridFind and the
// lens grid's naming on every view, the views whose named saddles fill the
// board's block), OpenCV only the peer of the result.
TEST_F(PhotoSolveTest, TheChessboardViewsCalibrateTheLensAsOpenCVDoes) {
    if (const std::string why = Missing(); !why.empty()) GTEST_SKIP() << why;
#ifdef CORVEX_UNDER_ASAN
    // Finding the corners of the thirteen photographs takes over half a
    // minute here (the solve itself a second); the finder and the solver
    // each have their own tests under the sanitizers.
    GTEST_SKIP() << "measured in the optimised build";
#endif
    for (const char* side : {"left", "right"}) {
        SCOPED_TRACE(side);
        TearDown();
        SetUp();
        worldSize = 0;
        corners.clear();
        trackers.clear();
        points.clear();
        Calibrate(side);
    }
}

void PhotoSolveTest::Calibrate(const char* side) {
    {
        corvex::test::PoolScope pool(8);
        ASSERT_NO_FATAL_FAILURE(NameCorners(side));
    }
    EXPECT_GE(joined, 10);
    ASSERT_EQ(corners.size(), 54u);
    TrackCorners();
    corvex::test::SetUpBoardSolve(app, cam, frames, trackers, corners);

    // The whole solve alike to the last bit on no worker and on eight, each
    // from nothing solved and the same world size.
    std::vector<Transform> poses;
    SolverLensModel inline0;
    double fov0 = 0;
    for (int pass = 0; pass < 2; pass++) {
        const int threads = pass ? 8 : 0;
        SCOPED_TRACE(threads);
        corvex::test::PoolScope pool(threads);
        ASSERT_EQ(Solve(), 1) << Log();
        SolverLensModel model;
        app->GetObjLensModel(cam, 0, model);
        double fov = 0;
        app->GetObjSolveFOV(cam, refFrame, fov);
        for (int f = 0; f < frames; f++) {
            Transform pose;
            const int key = app->GetObjSolveTrans(cam, f, pose);
            EXPECT_EQ(key == kKeySet, corners.begin()->second.count(f) == 1) << f;
            if (pass == 0) {
                poses.push_back(pose);
                continue;
            }
            for (int r = 0; r < 3; r++) {
                EXPECT_EQ(pose.t[r], poses[size_t(f)].t[r]) << f;
                for (int k = 0; k < 3; k++) EXPECT_EQ(pose.r[r][k], poses[size_t(f)].r[r][k]) << f;
            }
        }
        if (pass == 0) {
            inline0 = model;
            fov0 = fov;
            continue;
        }
        EXPECT_EQ(fov, fov0);
        EXPECT_EQ(model.distort, inline0.distort);
        EXPECT_EQ(model.quartic, inline0.quartic);
        EXPECT_EQ(model.center.x, inline0.center.x);
        EXPECT_EQ(model.center.y, inline0.center.y);
    }

    const corvex::test::BoardFit fit = corvex::test::ReprojectBoard(app, cam, corners, width, height);
    EXPECT_EQ(fit.observations, 54 * joined);
    EXPECT_EQ(corvex::test::BoardCalibrationFault(app, cam, fit), "");
    SolverLensModel model;
    app->GetObjLensModel(cam, 0, model);
    for (const auto& [cell, t] : trackers)
        EXPECT_EQ(Length(app->GetTrackerSolvePos(t) - corvex::test::BoardPoint(cell)), 0);

    const std::string pointsPath = dir.file("corners.txt");
    corvex::test::WriteFile(pointsPath, points);
    std::istringstream peer(corvex::test::RunPython(
        kPsCalibrate, {pointsPath, std::to_string(width), std::to_string(height), kFolder, side}));
    double rms = 0, fx = 0, fy = 0, near = 0, f = 0, cx = 0, cy = 0, k1 = 0, k2 = 0, ownRms = 0, ownFx = 0;
    int ownViews = 0;
    for (std::string line; std::getline(peer, line);) {
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "default") in >> rms >> fx >> fy;
        if (word == "closest") in >> near >> f >> cx >> cy >> k1 >> k2;
        if (word == "own") in >> ownViews >> ownRms >> ownFx;
    }
    ASSERT_GT(f, 0);
    ASSERT_GT(ownFx, 0);

    // The solver's terms in OpenCV's: its radius is in half heights of the
    // undistorted image, OpenCV's in focal lengths; its centre is in image
    // units added to the distorted point.
    const double toFocal = fit.focal / (height / 2.0);
    const double solvedK1 = model.distort * toFocal * toFocal;
    const double solvedK2 = model.quartic * std::pow(toFocal, 4);
    const PoinT centre = Pixels(model.center);
    std::printf(
        "%s: solver on %d views (%d observations): rms %.4f px (its own figure %.4f), focal %.2f px, k1 %.4f "
        "k2 %.4f, centre (%.2f, %.2f)\n"
        "OpenCV, same corners, its closest model: rms %.4f px, focal %.2f px, k1 %.4f k2 %.4f, centre "
        "(%.2f, %.2f)\n"
        "OpenCV, same corners, default model: rms %.4f px, fx %.2f fy %.2f px (solver %+.2f %%)\n"
        "OpenCV, its own corners on %d views: rms %.4f px, fx %.2f px (solver %+.2f %%)\n",
        side, joined, fit.observations, fit.rms, app->GetSolverSceneError(cam), fit.focal, solvedK1, solvedK2,
        centre.x, centre.y, near, f, k1, k2, cx, cy, rms, fx, fy, 100 * (fit.focal / fy - 1), ownViews,
        ownRms, ownFx, 100 * (fit.focal / ownFx - 1));

    // The same model on the same corners: the same optimum.
    EXPECT_NEAR(fit.rms, near, 2e-4);
    EXPECT_NEAR(fit.focal, f, 2e-4 * f);
    EXPECT_NEAR(solvedK1, k1, 2e-3 * std::fabs(k1));
    EXPECT_NEAR(solvedK2, k2, 1e-2 * std::fabs(k2));
    EXPECT_NEAR(centre.x, cx, 0.05);
    EXPECT_NEAR(centre.y, cy, 0.05);
    // The solver's own error is that RMS.
    EXPECT_NEAR(app->GetSolverSceneError(cam), fit.rms, 1e-4);
    // The focal length within 1 % of OpenCV's calibration on its own corners
    // of every view and of its default model on ours.
    EXPECT_NEAR(fit.focal, ownFx, 0.01 * ownFx);
    EXPECT_NEAR(fit.focal, fy, 0.01 * fy);
}

}  // namespace

namespace {

class RenderedBoardSolveTest : public corvex::test::ShotKitSceneTest {};

// Whatever the order of the views, the solve seeds from the view that shows
// the most perspective (a square-on view of a flat board fits any field of
// view) and reaches the truth, as calibrateCamera does on the same corners.
// Two views tilted 0 and 3.6 degrees determine no lens: that solve must
// fail, or hold against the truth with the board in front of every camera.
TEST_F(RenderedBoardSolveTest, TwelveTiltedViewsCalibrateToTheTruthInAnyOrder) {
    if (!corvex::test::PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "python3-opencv is not installed";
    const corvex::test::RenderedBoardLens truth;
    const int width = truth.width, height = truth.height;
    const double focal = truth.focal, k1 = truth.k1, k2 = truth.k2;
    struct Case {
        const char* order;
        int views;
        const char* seedFrame;  // the frame the log names for seeding: view 10, tilted 36 degrees
        bool solves;            // must reach the truth; otherwise fail or hold
    } cases[] = {{"forward", 12, "10", true},
                 {"reversed", 12, "1", true},
                 {"shuffled", 12, "6", true},
                 {"square-on", 2, nullptr, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        TearDown();
        SetUp();
        corvex::test::TempDir dir;
        corvex::test::OpenPhotoShot(app, dir.path(), c.views, width, height);
        const corvex::test::BoardTracks tracks = corvex::test::RenderTiltedBoardViews(c.order, truth);
        ASSERT_EQ(tracks.size(), 54u);
        const auto trackers = corvex::test::MakeBoardTrackers(app, cam, tracks);
        corvex::test::SetUpBoardSolve(app, cam, c.views, trackers, tracks);
        corvex::test::ResetBoardSolve(app, cam, app->GetObjWorldSize(cam));
        const int ok = Solve();
        const corvex::test::BoardFit fit = corvex::test::ReprojectBoard(app, cam, tracks, width, height);
        const std::string fault = corvex::test::BoardCalibrationFault(app, cam, fit);
        SolverLensModel model;
        app->GetObjLensModel(cam, 0, model);
        const double toFocal = fit.focal / (height / 2.0);
        const double solvedK1 = model.distort * toFocal * toFocal,
                     solvedK2 = model.quartic * std::pow(toFocal, 4);
        std::printf(
            "%s: answered %d, rms %.6f px, focal %.4f px (%+.4f %%), k1 %.5f (%+.3f %%) k2 %.5f%s%s\n",
            c.order, ok, fit.rms, fit.focal, 100 * (fit.focal / focal - 1), solvedK1,
            100 * (solvedK1 / k1 - 1), solvedK2, fault.empty() ? "" : ": ", fault.c_str());
        const bool truth =
            std::fabs(fit.focal - focal) <= 0.005 * focal && std::fabs(solvedK1 - k1) <= 0.05 * std::fabs(k1);
        if (!c.solves) {
            // An answer of 1 stands only on the truth.
            if (ok) {
                EXPECT_EQ(fault, "");
                EXPECT_TRUE(truth);
            }
            continue;
        }
        ASSERT_EQ(ok, 1) << Log();
        EXPECT_NE(Log().find(std::string("Using frame ") + c.seedFrame + " for seeding"), std::string::npos)
            << Log();
        EXPECT_EQ(fault, "");
        EXPECT_TRUE(truth);
        EXPECT_NEAR(fit.focal, focal, 0.005 * focal);
        EXPECT_NEAR(solvedK1, k1, 0.05 * std::fabs(k1));
        EXPECT_NEAR(solvedK2, k2, 0.05 * std::fabs(k2));
        EXPECT_LT(fit.rms, 0.01);
    }
}

}  // namespace

namespace {

// OpenCV's own corners (findChessboardCorners, cornerSubPix as its
// calibration sample runs them) on the left or right views: prints per view
// "corner view c r x y" (pixels; the cells in OpenCV's order, the board
// centre at 0, 0), then "closest rms f cx cy k1 k2" of calibrateCamera with
// the solver's model on them.
const char* const kPsOwnCorners = R"(
import os, sys, numpy as np, cv2
src, side = sys.argv[1], sys.argv[2]
grid = np.array([(c, r, 0) for r in range(6) for c in range(9)], np.float32)
crit = (cv2.TERM_CRITERIA_EPS + cv2.TERM_CRITERIA_COUNT, 30, 0.001)
obj, img, v = [], [], 0
for i in range(1, 15):
    path = os.path.join(src, '%s%02d.jpg' % (side, i))
    if not os.path.exists(path):
        continue
    grey = cv2.imread(path, cv2.IMREAD_GRAYSCALE)
    h, w = grey.shape
    found, corners = cv2.findChessboardCorners(grey, (9, 6))
    if not found:
        continue
    corners = cv2.cornerSubPix(grey, corners, (11, 11), (-1, -1), crit)
    for k, p in enumerate(corners.reshape(-1, 2)):
        print('corner %d %d %d %.6f %.6f' % (v, k % 9 - 4, k // 9 - 2, p[0], p[1]))
    obj.append(grid)
    img.append(corners)
    v += 1
flags = (cv2.CALIB_FIX_ASPECT_RATIO | cv2.CALIB_ZERO_TANGENT_DIST | cv2.CALIB_FIX_K3
         | cv2.CALIB_USE_INTRINSIC_GUESS)
K0 = np.array([[500.0, 0, (w - 1) / 2], [0, 500.0, (h - 1) / 2], [0, 0, 1]])
rms, K, dist, _, _ = cv2.calibrateCamera(obj, img, (w, h), K0, None, flags=flags)
print('closest %.6f %.6f %.6f %.6f %.6f %.6f' % (rms, K[0, 0], K[0, 2], K[1, 2], dist[0, 0], dist[0, 1]))
)";

class OwnCornersSolveTest : public ChessboardPhotosTest {};

// The left and the right views on OpenCV's own corners, in their order and
// reversed: the solver reaches calibrateCamera's optimum with the same model
// and every board in front of its camera.
TEST_F(OwnCornersSolveTest, LeftAndRightViewsCalibrateAsOpenCVDoes) {
    if (const std::string why = Missing(); !why.empty()) GTEST_SKIP() << why;
    const int width = 640, height = 480;
    for (int pass = 0; pass < 4; pass++) {
        const char* side = pass < 2 ? "left" : "right";
        const bool reversed = pass % 2;
#ifdef CORVEX_UNDER_ASAN
        // The order is the rendered views' test; here the sides suffice.
        if (reversed) continue;
#endif
        SCOPED_TRACE(std::string(side) + (reversed ? " reversed" : ""));
        TearDown();
        SetUp();
        std::istringstream peer(corvex::test::RunPython(kPsOwnCorners, {kFolder, side}));
        corvex::test::BoardTracks tracks;
        double near = 0, f = 0, cx = 0, cy = 0, k1 = 0, k2 = 0;
        int views = 0;
        for (std::string line; std::getline(peer, line);) {
            std::istringstream in(line);
            std::string word;
            in >> word;
            int v = 0, col = 0, row = 0;
            double x = 0, y = 0;
            if (word == "corner" && (in >> v >> col >> row >> x >> y)) {
                tracks[{col, row}][v] = PoinT(2 * (x + 0.5) / width - 1, 2 * (y + 0.5) / height - 1);
                views = std::max(views, v + 1);
            }
            if (word == "closest") in >> near >> f >> cx >> cy >> k1 >> k2;
        }
        ASSERT_GE(views, 10);
        ASSERT_EQ(tracks.size(), 54u);
        ASSERT_GT(f, 0);
        if (reversed)
            for (auto& [cell, track] : tracks) {
                std::map<int, PoinT> back;
                for (const auto& [v, uv] : track) back[views - 1 - v] = uv;
                track = back;
            }
        corvex::test::OpenPhotoShot(app, dir.path(), views, width, height);
        const auto made = corvex::test::MakeBoardTrackers(app, cam, tracks);
        corvex::test::SetUpBoardSolve(app, cam, views, made, tracks);
        corvex::test::ResetBoardSolve(app, cam, app->GetObjWorldSize(cam));
        const int ok = Solve();
        const corvex::test::BoardFit fit = corvex::test::ReprojectBoard(app, cam, tracks, width, height);
        SolverLensModel model;
        app->GetObjLensModel(cam, 0, model);
        const double toFocal = fit.focal / (height / 2.0);
        const double solvedK1 = model.distort * toFocal * toFocal;
        const std::string fault = corvex::test::BoardCalibrationFault(app, cam, fit);
        std::printf(
            "%s%s, %d views: answered %d, rms %.4f px, focal %.2f px, k1 %.4f; OpenCV rms %.4f px, "
            "focal %.2f px (solver %+.3f %%), k1 %.4f%s%s\n",
            side, reversed ? " reversed" : "", views, ok, fit.rms, fit.focal, solvedK1, near, f,
            100 * (fit.focal / f - 1), k1, fault.empty() ? "" : ": ", fault.c_str());
        ASSERT_EQ(ok, 1) << Log();
        EXPECT_EQ(fault, "");
        EXPECT_NEAR(fit.rms, near, 1e-3);
        EXPECT_NEAR(fit.focal, f, 1e-3 * f);
        EXPECT_NEAR(solvedK1, k1, 1e-2 * std::fabs(k1));
    }
}

}  // namespace
