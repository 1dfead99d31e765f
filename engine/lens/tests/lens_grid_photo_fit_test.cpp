// The lens grid analysis on real photographs: the nine-by-six inner-corner
// chessboard views of Debian's opencv-doc as one shot, corners from
// LensGridFind on each view, joined into one tracker per board corner (the
// board cell of each is the one of the OpenCV corner it lies on: on these
// cluttered views the finder also marks the background, and the naming walk
// strays off the board), and the lens fitted by the analysis beside OpenCV's
// calibrateCamera on the same corners (Debian's python3-opencv).
//
// The grid model turns the board by at most 5 degrees; these views are
// tilted much further (the peer measures each view's tilt), so the fit runs
// off the model: the analysis refuses it, says why and leaves the shot as
// it was. The test prints the figures the fit reached beside the peer's.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/lens/lens_grid.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/pool_scope.h"
#include "testsupport/sanitizer.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

const char* const kLgpFolder = "/usr/share/doc/opencv-doc/examples/data";

// Writes the views as photo.NNNN.bmp, prints "size W H views", then per
// view OpenCV's 54 corners (x y pixels, nine to a row) or nothing.
const char* const kLgpWrite = R"(
import os, sys, cv2
src, out = sys.argv[1], sys.argv[2]
n, lines = 0, []
for i in range(1, 15):
    path = os.path.join(src, 'left%02d.jpg' % i)
    if not os.path.exists(path):
        continue
    grey = cv2.imread(path, cv2.IMREAD_GRAYSCALE)
    n += 1
    cv2.imwrite(os.path.join(out, 'photo.%04d.bmp' % n), cv2.cvtColor(grey, cv2.COLOR_GRAY2BGR))
    found, corners = cv2.findChessboardCorners(grey, (9, 6))
    lines.append(' '.join('%.6f %.6f' % (p[0][0], p[0][1]) for p in corners) if found else '')
print('size', grey.shape[1], grey.shape[0], n)
for l in lines:
    print('view ' + l)
)";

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

class LensGridPhotoFitTest : public corvex::test::FreshSceneTest {};

TEST_F(LensGridPhotoFitTest, TheChessboardViewsFittedBesideOpenCVsCalibration) {
    struct stat info;
    if (stat((std::string(kLgpFolder) + "/left01.jpg").c_str(), &info) != 0)
        GTEST_SKIP() << "opencv-doc is not installed (no " << kLgpFolder << "/left01.jpg)";
    if (!corvex::test::PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "python3-opencv is not installed";
#ifdef CORVEX_UNDER_ASAN
    // A measurement beside the peer: the fit of twelve views far outside the
    // model's angles takes half a minute here; the paths it runs are the
    // other lens grid tests'.
    GTEST_SKIP() << "measured in the optimised build";
#endif

    corvex::test::PoolScope pool(8);
    corvex::test::TempDir dir;
    std::istringstream sizes(corvex::test::RunPython(kLgpWrite, {kLgpFolder, dir.path()}));
    std::string word;
    int width = 0, height = 0, frames = 0;
    sizes >> word >> width >> height >> frames;
    ASSERT_EQ(word, "size");
    ASSERT_GE(frames, 10);
    std::vector<std::vector<PoinT>> peerCorners;
    for (std::string line; std::getline(sizes, line);) {
        if (line.rfind("view", 0) != 0) continue;
        std::istringstream in(line.substr(4));
        std::vector<PoinT> c;
        for (double x, y; in >> x >> y;) c.emplace_back(x, y);
        peerCorners.push_back(c);
    }
    ASSERT_EQ(int(peerCorners.size()), frames);
    {
        UndoSuspender quiet(app);
        app->SetShotName(0, (dir.path() + "/photo.0001.bmp").c_str());
        app->SetShotFrameCount(0, frames);
        app->SetShotStart(0, 0);
        app->SetShotEnd(0, frames - 1);
        app->SetShotAspect(0, double(width) / height);
    }
    app->FlushShot(0);

    // Each view's trackers on OpenCV's corners; the cells laid out with the
    // columns to the right and the rows down in every view.
    std::map<std::pair<int, int>, std::map<int, PoinT>> corners;  // cell -> frame -> position
    Tab<int> found;
    int joined = 0, refFrame = -1;
    double worstMatch = 0;
    for (int f = 0; f < frames; f++) {
        const int before = app->NTracker(cam);
        const int kept = app->LensGridFind(cam, f, 1);
        for (int i = before; i < before + kept; i++) found.Append(app->Tracker(cam, i));
        const std::vector<PoinT>& peerView = peerCorners[size_t(f)];
        if (peerView.size() != 54) continue;
        const bool flipX = peerView[8].x < peerView[0].x, flipY = peerView[45].y < peerView[0].y;
        std::map<std::pair<int, int>, PoinT> mine;
        for (int k = 0; k < 54; k++) {
            double best = 1e9;
            PoinT at;
            for (int i = before; i < before + kept; i++) {
                const PoinT uv = app->GetTrackerPos(app->Tracker(cam, i), f, 0);
                const double d = std::hypot((uv.x + 1) * width / 2 - 0.5 - peerView[size_t(k)].x,
                                            (uv.y + 1) * height / 2 - 0.5 - peerView[size_t(k)].y);
                if (d < best) best = d, at = uv;
            }
            if (best > 1.5) break;
            worstMatch = std::max(worstMatch, best);
            const int c = flipX ? 8 - k % 9 : k % 9, r = flipY ? 5 - k / 9 : k / 9;
            mine[{c - 4, r - 2}] = at;
        }
        if (mine.size() != 54) continue;
        joined++;
        if (refFrame < 0) refFrame = f;
        for (const auto& [cell, uv] : mine) corners[cell][f] = uv;
    }
    EXPECT_GE(joined, 10);
    ASSERT_EQ(corners.size(), 54u);
    EXPECT_LT(worstMatch, 1.5);

    // One tracker per board corner over the whole shot.
    app->DeleteSelectedTrackers(&found);
    std::string points;
    {
        UndoSuspender quiet(app);
        for (const auto& [cell, track] : corners) {
            const TkInt t = app->NewTracker(cam);
            char name[32];
            std::snprintf(name, sizeof name, "%d,%d", cell.first, cell.second);
            app->SetTrackerName(t, name);
            app->SetTrackerEnable(t, 0, 1);
            for (const auto& [f, uv] : track) {
                app->SetTrackerHistory(t, f, TrackProcessed | TrackEnabled | TrackValid, uv, 1.0, 0);
                char line[128];
                std::snprintf(line, sizeof line, "%d %d %d %.6f %.6f\n", f, cell.first, cell.second,
                              (uv.x + 1) * width / 2 - 0.5, (uv.y + 1) * height / 2 - 0.5);
                points += line;
            }
        }
    }
    const std::string pointsPath = dir.file("corners.txt");
    corvex::test::WriteFile(pointsPath, points);
    std::istringstream peer(
        corvex::test::RunPython(kLgpCalibrate, {pointsPath, std::to_string(width), std::to_string(height)}));
    double rms = 0, fx = 0, fy = 0, cx = 0, cy = 0, steepest = 0;
    std::string tilts;
    for (std::string line; std::getline(peer, line);) {
        std::istringstream in(line);
        in >> word;
        if (word == "rms") in >> rms >> fx >> fy >> cx >> cy;
        double tilt = 0;
        int view = 0;
        if (word == "tilt" && (in >> view >> tilt)) {
            steepest = std::max(steepest, tilt);
            tilts += " " + std::to_string(int(std::lround(tilt)));
        }
    }
    ASSERT_GT(fy, 0);

    DRect padBefore;
    app->GetShotPrePad(0, padBefore);
    RString lensBefore;
    app->GetShotPreLensName(0, lensBefore);
    const double distortBefore = app->GetShotPreDistort(0, 0), cubicBefore = app->GetShotPreCubic(0, 0);
    const double scaleBefore = app->GetGyroFixScale(0, 0);
    const int modeBefore = app->GetGyroMode(0), checksBefore = app->NCheck(cam);
    const TkInt probe = app->Tracker(cam, 0);
    const PoinT trackedBefore = app->GetTrackerPos(probe, refFrame, 0);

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
    if (steepest <= 5) {
        // Where the model's 5 degrees reach the views, the analysis must match
        // the peer.
        ASSERT_EQ(ok, 1) << grid.message;
        EXPECT_LE(result.error, rms);
        EXPECT_NEAR(focal, fy, 0.01 * fy);
        return;
    }
    EXPECT_EQ(ok, 0);
    EXPECT_NE(std::string(grid.message).find("nothing was applied"), std::string::npos) << grid.message;
    DRect pad;
    app->GetShotPrePad(0, pad);
    EXPECT_EQ(pad.left, padBefore.left);
    EXPECT_EQ(pad.top, padBefore.top);
    EXPECT_EQ(pad.right, padBefore.right);
    EXPECT_EQ(pad.bottom, padBefore.bottom);
    RString lens;
    app->GetShotPreLensName(0, lens);
    EXPECT_STREQ(lens, lensBefore);
    EXPECT_EQ(app->GetShotPreDistort(0, 0), distortBefore);
    EXPECT_EQ(app->GetShotPreCubic(0, 0), cubicBefore);
    EXPECT_EQ(app->GetGyroFixScale(0, 0), scaleBefore);
    EXPECT_EQ(app->GetGyroMode(0), modeBefore);
    EXPECT_EQ(app->NCheck(cam), checksBefore);
    const PoinT tracked = app->GetTrackerPos(probe, refFrame, 0);
    EXPECT_EQ(tracked.x, trackedBefore.x);
    EXPECT_EQ(tracked.y, trackedBefore.y);
}

}  // namespace
