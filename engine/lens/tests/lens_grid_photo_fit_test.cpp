// The lens grid analysis on real photographs: the nine-by-six inner-corner
// chessboard views of Debian's opencv-doc as one shot, one tracker per board
// corner from LensGridFind's corners, and the lens fitted by the analysis
// beside OpenCV's calibrateCamera on the same corners.
//
// The staged fit turns the board by at most 5 degrees; these views are
// tilted much further (the peer measures each view's tilt), so it runs off
// the model and the fit from each board's own pose takes over: it must
// reach the peer's focal length and nearly its error (the peer's model has
// more terms). The test prints the figures beside the peer's.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "engine/lens/lens_grid.h"
#include "engine/lens/tests/chessboard_photos_fixture.h"
#include "engine/lens/tests/lens_grid_shot_state.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/pool_scope.h"
#include "testsupport/sanitizer.h"
#include "testsupport/testsupport.h"

namespace {

// Reads lines "view c r x y" (pixels) and calibrates on them: prints
// "rms fx fy cx cy" and per view "tilt view degrees" (the board normal
// against the view axis).
const char* const kLgpCalibrate = R"(
import sys, math, numpy as np, cv2
w, h = int(sys.argv[2]), int(sys.argv[3])
views = {}
for line in open(sys.argv[1]):
    v, c, r, x, y = line.split()
    views.setdefault(int(v), []).append(((float(c), float(r), 0.0), (float(x), float(y))))
keys = sorted(views)
obj = [np.array([p[0] for p in views[k]], np.float32) for k in keys]
img = [np.array([p[1] for p in views[k]], np.float32).reshape(-1, 1, 2) for k in keys]
rms, K, dist, rvecs, tvecs = cv2.calibrateCamera(obj, img, (w, h), None, None)
print('rms %.6f %.6f %.6f %.6f %.6f' % (rms, K[0, 0], K[1, 1], K[0, 2], K[1, 2]))
for k, rv in zip(keys, rvecs):
    R, _ = cv2.Rodrigues(rv)
    print('tilt %d %.3f' % (k, math.degrees(math.acos(abs(R[2, 2])))))
)";

class LensGridPhotoFitTest : public ChessboardPhotosTest {};

TEST_F(LensGridPhotoFitTest, TheChessboardViewsFittedBesideOpenCVsCalibration) {
    if (const std::string why = Missing(); !why.empty()) GTEST_SKIP() << why;
#ifdef CORVEX_UNDER_ASAN
    // A measurement beside the peer: the fit of twelve views far outside the
    // model's angles takes half a minute here; the paths it runs are the
    // other lens grid tests'.
    GTEST_SKIP() << "measured in the optimised build";
#endif

    corvex::test::PoolScope pool(8);
    ASSERT_NO_FATAL_FAILURE(FindCorners());
    EXPECT_GE(joined, 10);
    ASSERT_EQ(corners.size(), 54u);
    EXPECT_LT(worstMatch, 1.5);
    TrackCorners();
    const std::string pointsPath = dir.file("corners.txt");
    corvex::test::WriteFile(pointsPath, points);
    std::istringstream peer(
        corvex::test::RunPython(kLgpCalibrate, {pointsPath, std::to_string(width), std::to_string(height)}));
    double rms = 0, fx = 0, fy = 0, cx = 0, cy = 0, steepest = 0;
    std::string word, tilts;
    for (std::string line; std::getline(peer, line);) {
        std::istringstream in(line);
        in >> word;
        if (word == "rms") in >> rms >> fx >> fy >> cx >> cy;
        double tilt = 0;
        int view = 0;
        if (word == "tilt" && (in >> view >> tilt)) {
            steepest = std::max(steepest, tilt);
            tilts += ' ';
            tilts += std::to_string(int(std::lround(tilt)));
        }
    }
    ASSERT_GT(fy, 0);

    const TkInt probe = app->Tracker(cam, 0);
    const LensGridShotState before = LensGridShotNow(app, 0, cam, probe, refFrame);

    LensGridArgs args;
    args.object = cam;
    args.refFrame = refFrame;
    LensGrid grid(app, args);
    LensGridResult result;
    const int ok = grid.Run(result);
    EXPECT_EQ(grid.usableCount, joined);
    const double focal = height / 2.0 / std::exp(grid.records[0].logPerspective);
    std::printf("views tilted by (degrees):%s\n", tilts.c_str());
    std::printf(
        "OpenCV on the same corners: rms %.3f px, fy %.1f px (fx %.1f), steepest view %.1f degrees\n"
        "lens grid analysis of %d views: rms %.4g px, focal %.1f px (%+.1f %%), "
        "centre (%.4f, %.4f)\n%s\n",
        rms, fy, fx, steepest, joined, grid.finalError, focal, 100 * (focal / fy - 1),
        grid.records[0].centreX / grid.aspect, grid.records[0].centreY,
        static_cast<const char*>(grid.message));
    ASSERT_EQ(ok, 1) << grid.message;
    EXPECT_GT(steepest, 5);
    EXPECT_LE(result.error, rms + 0.05);
    EXPECT_NEAR(focal, fy, 0.01 * fy);
    EXPECT_NE(LensGridShotNow(app, 0, cam, probe, refFrame).distort, before.distort);
}

}  // namespace
