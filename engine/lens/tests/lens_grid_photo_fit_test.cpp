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
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/images/frame_desc.h"
#include "engine/lens/lens_grid.h"
#include "engine/lens/tests/chessboard_photos_fixture.h"
#include "engine/lens/tests/lens_grid_shot_state.h"
#include "engine/prep/roi_alyzer.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/board_photos.h"
#include "testsupport/pool_scope.h"
#include "testsupport/sanitizer.h"
#include "testsupport/testsupport.h"

namespace {

// Reads lines "view c r x y" (pixels) and calibrates on them: prints
// "rms fx fy cx cy", "straight" and how straight its undistortion leaves the
// board's rows and columns, and per view "tilt view degrees" (the board
// normal against the view axis).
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
# How far the undistorted corners of each board row and column lie from
# their straight line (total least squares), rms over the lines, pixels.
sq, dof = 0.0, 0
for k in keys:
    u = cv2.undistortPoints(np.array([p[1] for p in views[k]], np.float64).reshape(-1, 1, 2), K, dist, P=K)
    cells = [p[0] for p in views[k]]
    for axis in (0, 1):
        for line in set(c[1 - axis] for c in cells):
            pts = np.array([u[i, 0] for i, c in enumerate(cells) if c[1 - axis] == line])
            if len(pts) < 3:
                continue
            d = pts - pts.mean(0)
            sq += np.linalg.eigvalsh(d.T @ d)[0]
            dof += len(pts) - 2
print('straight %.6f' % math.sqrt(sq / dof))
for k, rv in zip(keys, rvecs):
    R, _ = cv2.Rodrigues(rv)
    print('tilt %d %.3f' % (k, math.degrees(math.acos(abs(R[2, 2])))))
)";

// Writes the named views (file stems) as photo.NNNN.bmp in that order and
// prints "size W H"; then for each subset argument (view numbers from 1,
// joined by commas) "fy subset value": OpenCV's focal length from its own
// corners (findChessboardCorners, cornerSubPix in an 11-pixel window) on
// those views, its default model.
const char* const kLgpSubsets = R"(
import os, sys, numpy as np, cv2
src, out, stems, subsets = sys.argv[1], sys.argv[2], sys.argv[3].split(','), sys.argv[4:]
grid = np.array([(c, r, 0) for r in range(6) for c in range(9)], np.float32)
crit = (cv2.TERM_CRITERIA_EPS + cv2.TERM_CRITERIA_COUNT, 30, 0.001)
corners = []
for n, stem in enumerate(stems):
    grey = cv2.imread(os.path.join(src, stem + '.jpg'), cv2.IMREAD_GRAYSCALE)
    cv2.imwrite(os.path.join(out, 'photo.%04d.bmp' % (n + 1)), cv2.cvtColor(grey, cv2.COLOR_GRAY2BGR))
    found, c = cv2.findChessboardCorners(grey, (9, 6))
    corners.append(cv2.cornerSubPix(grey, c, (5, 5), (-1, -1), crit) if found else None)
print('size', grey.shape[1], grey.shape[0])
for s in subsets:
    views = [corners[int(v) - 1] for v in s.split(',')]
    if any(v is None for v in views):
        continue
    rms, K, dist, _, _ = cv2.calibrateCamera([grid] * len(views), views, (grey.shape[1], grey.shape[0]),
                                             None, None)
    print('fy', s, '%.6f' % K[1, 1])
)";

// The sum of squared distances of points from their total-least-squares line.
double LgpBow(const std::vector<PoinT>& p) {
    double mx = 0, my = 0;
    for (const PoinT& q : p) mx += q.x, my += q.y;
    mx /= double(p.size());
    my /= double(p.size());
    double sxx = 0, syy = 0, sxy = 0;
    for (const PoinT& q : p) {
        sxx += (q.x - mx) * (q.x - mx);
        syy += (q.y - my) * (q.y - my);
        sxy += (q.x - mx) * (q.y - my);
    }
    const double half = (sxx + syy) / 2;
    return half - std::sqrt(std::max(0.0, half * half - (sxx * syy - sxy * sxy)));
}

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
    double rms = 0, fx = 0, fy = 0, cx = 0, cy = 0, steepest = 0, peerStraight = 0;
    std::string word, tilts;
    for (std::string line; std::getline(peer, line);) {
        std::istringstream in(line);
        in >> word;
        if (word == "rms") in >> rms >> fx >> fy >> cx >> cy;
        if (word == "straight") in >> peerStraight;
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

    // The lens applied to the shot: the same corners through the shot's
    // padding and lens (the prepared image before any zoom, at the raw
    // image's pixel scale) lie as straight along the board's rows and
    // columns as OpenCV's undistortion puts them.
    DRect pad;
    app->GetShotPrePad(0, pad);
    const double padW = width * (1 + pad.left + pad.right), padH = height * (1 + pad.top + pad.bottom);
    std::map<int, std::map<int, std::vector<PoinT>>>
        lines;  // frame, then rows (index r) and columns (100 + c)
    for (const auto& [cell, track] : corners)
        for (const auto& [f, uv] : track) {
            FrameDesc fd(*app, 0, f, kFrameDescFull);
            ROIalyzer g(fd, 0, width, height, kROIFullFrame);
            PoinT q;
            ASSERT_EQ(g.WarpDynamic(kWarpLens | kWarpPad, uv, &q), 1);
            const PoinT px(q.x * padW / 2, q.y * padH / 2);
            lines[f][cell.second].push_back(px);
            lines[f][100 + cell.first].push_back(px);
        }
    double sq = 0;
    int dof = 0;
    for (const auto& [f, byLine] : lines)
        for (const auto& [line, pts] : byLine) {
            if (pts.size() < 3) continue;
            sq += LgpBow(pts);
            dof += int(pts.size()) - 2;
        }
    const double straight = std::sqrt(sq / dof);
    std::printf("board lines after the applied lens: %.4f px from straight (OpenCV's undistortion %.4f px)\n",
                straight, peerStraight);
    ASSERT_GT(peerStraight, 0);
    EXPECT_LT(straight, 1.25 * peerStraight);
}

}  // namespace

// Two or three views whose boards lie at distances 1.5 times apart or more
// (left06 against left02, left03 or left05): too steep for the staged fit,
// each is fitted from its own pose with the board's distance in its scale
// term, and the analysis must apply a lens beside OpenCV's calibration of
// the same views rather than refuse it for a distance.
TEST_F(LensGridPhotoFitTest, ViewsWithTheBoardNearAndFarCalibrateBesideOpenCV) {
    if (const std::string why = Missing(); !why.empty()) GTEST_SKIP() << why;
    for (const char* stem : {"left02", "left03", "left05", "left06"}) {
        struct stat info;
        if (stat((std::string(kFolder) + "/" + stem + ".jpg").c_str(), &info) != 0)
            GTEST_SKIP() << "opencv-doc has no " << stem << ".jpg";
    }
    const std::vector<std::string> subsets = {"1,4", "2,4", "3,4", "1,3,4"};
    std::vector<std::string> args = {kFolder, dir.path(), "left02,left03,left05,left06"};
    args.insert(args.end(), subsets.begin(), subsets.end());
    std::istringstream peer(corvex::test::RunPython(kLgpSubsets, args));
    std::map<std::string, double> peerFocal;
    std::string word;
    peer >> word >> width >> height;
    ASSERT_EQ(word, "size");
    for (std::string subset; peer >> word >> subset;) peer >> peerFocal[subset];
    ASSERT_EQ(peerFocal.size(), subsets.size());

    // The engine's own corners and cells on the four views, once.
    corvex::test::BoardTracks all;
    {
        corvex::test::PoolScope pool(8);
        corvex::test::OpenPhotoShot(app, dir.path(), 4, width, height);
        ASSERT_EQ(corvex::test::NameBoardCorners(app, cam, 4, width, height, 9, 6, all).joined, 4);
    }
    for (const std::string& subset : subsets) {
        SCOPED_TRACE(subset);
        TearDown();
        SetUp();
        corvex::test::PoolScope pool(8);
        corvex::test::OpenPhotoShot(app, dir.path(), 4, width, height);
        std::vector<int> views;
        for (size_t at = 0; at < subset.size(); at += 2) views.push_back(subset[at] - '1');
        corvex::test::BoardTracks tracks;
        for (const auto& [cell, track] : all)
            for (int f : views) tracks[cell][f] = track.at(f);
        corvex::test::MakeBoardTrackers(app, cam, tracks);
        LensGridArgs args;
        args.object = cam;
        args.refFrame = views[0];
        LensGrid grid(app, args);
        LensGridResult result;
        const LensGridShotState before = LensGridShotNow(app, 0, cam);
        ASSERT_EQ(grid.Run(result), 1) << grid.message;
        const double focal = height / 2.0 / std::exp(grid.records[0].logPerspective);
        EXPECT_NEAR(focal, peerFocal[subset], 0.015 * peerFocal[subset]);
        EXPECT_LE(result.error, 0.25);
        EXPECT_NE(LensGridShotNow(app, 0, cam).distort, before.distort);
    }
}
