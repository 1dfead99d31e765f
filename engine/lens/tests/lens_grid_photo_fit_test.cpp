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
#include "engine/platform/tab.h"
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

// Writes the views cut to the window x0..x1, y0..y1 of each photograph (and
// blurred by a Gaussian of the given sigma, pixels) as photo.NNNN.bmp and prints "size W H views fx fy cx cy"
// for OpenCV's calibration of the whole photographs (its default model, principal point in window pixels),
// then per view "view" and its 54 corners in window pixels (cornerSubPix in an 11-pixel window), those
// outside the window too.
const char* const kLgpCut = R"(
import os, sys, numpy as np, cv2
src, out = sys.argv[1], sys.argv[2]
x0, x1, y0, y1 = (int(v) for v in sys.argv[3:7])
blur = float(sys.argv[7]) if len(sys.argv) > 7 else 0
grid = np.array([(c, r, 0) for r in range(6) for c in range(9)], np.float32)
crit = (cv2.TERM_CRITERIA_EPS + cv2.TERM_CRITERIA_COUNT, 30, 0.001)
n, views = 0, []
for i in range(1, 15):
    p = os.path.join(src, 'left%02d.jpg' % i)
    if not os.path.exists(p):
        continue
    g = cv2.imread(p, cv2.IMREAD_GRAYSCALE)
    ok, c = cv2.findChessboardCorners(g, (9, 6))
    if not ok:
        continue
    views.append(cv2.cornerSubPix(g, c, (5, 5), (-1, -1), crit))
    n += 1
    cut = g[y0:y1, x0:x1]
    if blur > 0:
        cut = cv2.GaussianBlur(cut, (0, 0), blur)
    cv2.imwrite(os.path.join(out, 'photo.%04d.bmp' % n), cv2.cvtColor(cut, cv2.COLOR_GRAY2BGR))
rms, K, d, _, _ = cv2.calibrateCamera([grid] * n, views, (g.shape[1], g.shape[0]), None, None)
print('size', x1 - x0, y1 - y0, n, '%.6f %.6f %.6f %.6f' % (K[0, 0], K[1, 1], K[0, 2] - x0, K[1, 2] - y0))
for v in views:
    print('view ' + ' '.join('%.6f %.6f' % (q[0][0] - x0, q[0][1] - y0) for q in v))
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

// The photographs cut to a window, so that the board runs off the frame's
// edge in some views: the engine's corners in the window, each given the
// cell of OpenCV's corner (found on the whole photograph) it lies on. A
// window that keeps the lens centre within the model's range calibrates
// beside OpenCV's calibration of the whole photographs (the same camera,
// its principal point moved by the window); one that puts the lens centre
// far to the side (a tall window, 0.36 of the half image width off centre
// where the model reaches 0.3) is refused, and the shot keeps its lens.
// Views blurred by a Gaussian of 2 to 4 px calibrate beside OpenCV too.
TEST_F(LensGridPhotoFitTest, BoardsCutByTheFrameEdgeOrBlurredCalibrateBesideOpenCVOrAreRefused) {
    if (const std::string why = Missing(); !why.empty()) GTEST_SKIP() << why;
    const struct {
        int x0, x1, y0, y1;
        bool applies;
        double blur;
    } windows[] = {{150, 640, 60, 480, true, 0},
                   {220, 640, 0, 480, false, 0},
                   {0, 640, 0, 480, true, 2},
                   {0, 640, 0, 480, true, 4},
                   {150, 640, 60, 480, true, 3}};
    for (const auto& win : windows) {
#ifdef CORVEX_UNDER_ASAN
        // Each window is a whole analysis of thirteen views: the blurred ones
        // run the same paths, measured in the optimised build.
        if (win.blur > 0) continue;
#endif
        SCOPED_TRACE(std::to_string(win.x0) + ".." + std::to_string(win.x1) + " x " + std::to_string(win.y0) +
                     ".." + std::to_string(win.y1));
        TearDown();
        SetUp();
        corvex::test::PoolScope pool(8);
        corvex::test::TempDir folder;
        std::istringstream peer(corvex::test::RunPython(
            kLgpCut, {kFolder, folder.path(), std::to_string(win.x0), std::to_string(win.x1),
                      std::to_string(win.y0), std::to_string(win.y1), std::to_string(win.blur)}));
        std::string word;
        int views = 0;
        double fx = 0, fy = 0, cx = 0, cy = 0;
        peer >> word >> width >> height >> views >> fx >> fy >> cx >> cy;
        ASSERT_EQ(word, "size");
        std::vector<std::vector<PoinT>> peerViews;
        for (std::string line; std::getline(peer, line);) {
            if (line.rfind("view", 0) != 0) continue;
            std::istringstream in(line.substr(4));
            std::vector<PoinT> c;
            for (double x, y; in >> x >> y;) c.emplace_back(x, y);
            ASSERT_EQ(c.size(), 54u);
            peerViews.push_back(c);
        }
        ASSERT_EQ(int(peerViews.size()), views);
        corvex::test::OpenPhotoShot(app, folder.path(), views, width, height);

        corvex::test::BoardTracks tracks;
        Tab<int> found;
        int cut = 0;
        for (int f = 0; f < views; f++) {
            const int before = app->NTracker(cam);
            const int kept = app->LensGridFind(cam, f, 1);
            for (int i = before; i < before + kept; i++) found.Append(app->Tracker(cam, i));
            const std::vector<PoinT>& view = peerViews[size_t(f)];
            const bool flipX = view[8].x < view[0].x, flipY = view[45].y < view[0].y;
            int inside = 0;
            for (int k = 0; k < 54; k++) {
                const PoinT c = view[size_t(k)];
                if (c.x < 3 || c.y < 3 || c.x > width - 4 || c.y > height - 4) continue;
                inside++;
                double best = 1.5;
                PoinT at;
                for (int i = before; i < before + kept; i++) {
                    const PoinT uv = app->GetTrackerPos(app->Tracker(cam, i), f, 0);
                    const PoinT px = corvex::test::PhotoPixels(uv, width, height);
                    const double e = std::hypot(px.x - c.x, px.y - c.y);
                    if (e < best) best = e, at = uv;
                }
                if (best >= 1.5) continue;
                const int col = flipX ? 8 - k % 9 : k % 9, row = flipY ? 5 - k / 9 : k / 9;
                tracks[{col - 4, row - 2}][f] = at;
            }
            cut += inside < 54;
        }
        if (win.x0 > 0) EXPECT_GE(cut, 3);
        app->DeleteSelectedTrackers(&found);
        corvex::test::MakeBoardTrackers(app, cam, tracks);
        int whole = -1;
        for (int f = 0; f < views && whole < 0; f++) {
            int seen = 0;
            for (const auto& [cell, track] : tracks) seen += int(track.count(f));
            if (seen == 54) whole = f;
        }
        ASSERT_GE(whole, 0);

        const LensGridShotState before = LensGridShotNow(app, 0, cam);
        LensGridArgs args;
        args.object = cam;
        args.refFrame = whole;
        LensGrid grid(app, args);
        LensGridResult result;
        const int ok = grid.Run(result);
        const double focal = height / 2.0 / std::exp(grid.records[0].logPerspective);
        std::printf(
            "blur %g px, window %dx%d, %d of %d views cut: %s, rms %.4f px, focal %.1f px (OpenCV %.1f), "
            "centre (%.1f, %.1f) px (OpenCV (%.1f, %.1f)) %s\n",
            win.blur, width, height, cut, views, ok ? "applied" : "refused", result.error, focal, fy,
            (result.centreU + 1) * width / 2 - 0.5, (result.centreV + 1) * height / 2 - 0.5, cx, cy,
            static_cast<const char*>(grid.message));
        if (win.applies) {
            ASSERT_EQ(ok, 1) << grid.message;
            EXPECT_NEAR(focal, fy, 0.01 * fy);
            EXPECT_LT(result.error, 0.25);
            EXPECT_NEAR((result.centreU + 1) * width / 2 - 0.5, cx, 3);
            EXPECT_NEAR((result.centreV + 1) * height / 2 - 0.5, cy, 3);
        } else {
            EXPECT_EQ(ok, 0);
            EXPECT_NE(std::string(grid.message).find("nothing was applied"), std::string::npos)
                << grid.message;
            ExpectSameShot(LensGridShotNow(app, 0, cam), before);
        }
    }
}
