// Checkerboard corners of real photographs (the nine-by-six inner-corner
// chessboard views of Debian's opencv-doc) against OpenCV's
// findChessboardCorners + cornerSubPix under Debian's python3-opencv.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene.h"
#include "testsupport/board_photos.h"
#include "testsupport/pool_scope.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

const char* const kPhotoFolder = "/usr/share/doc/opencv-doc/examples/data";

// Writes each view that exists as photo.NNNN.bmp (numbered from 1 in view
// order) and prints per view "view found" and, when found, the 54 refined
// corners as x y pairs.
const char* const kPhotoPeer = R"(
import os, sys, cv2
src, out = sys.argv[1], sys.argv[2]
n = 0
for i in range(1, 15):
    path = os.path.join(src, 'left%02d.jpg' % i)
    if not os.path.exists(path):
        continue
    grey = cv2.imread(path, cv2.IMREAD_GRAYSCALE)
    n += 1
    cv2.imwrite(os.path.join(out, 'photo.%04d.bmp' % n), cv2.cvtColor(grey, cv2.COLOR_GRAY2BGR))
    found, corners = cv2.findChessboardCorners(grey, (9, 6))
    line = 'left%02d %d' % (i, 1 if found else 0)
    if found:
        criteria = (cv2.TERM_CRITERIA_EPS + cv2.TERM_CRITERIA_MAX_ITER, 30, 0.001)
        corners = cv2.cornerSubPix(grey, corners, (11, 11), (-1, -1), criteria)
        line += ' ' + ' '.join('%.6f %.6f' % (p[0][0], p[0][1]) for p in corners)
    print(line)
print('size', grey.shape[1], grey.shape[0])
)";

struct PeerView {
    std::string name;
    bool found = false;
    std::vector<PoinT> corners;  // pixels
};

class LensGridPhotosTest : public corvex::test::FreshSceneTest {};

TEST_F(LensGridPhotosTest, CornersOfTheChessboardViewsMatchOpenCVsSubPixelCorners) {
    struct stat info;
    if (stat((std::string(kPhotoFolder) + "/left01.jpg").c_str(), &info) != 0)
        GTEST_SKIP() << "opencv-doc is not installed (no " << kPhotoFolder << "/left01.jpg)";
    if (!corvex::test::PythonHas({"cv2"})) GTEST_SKIP() << "python3-opencv is not installed";

    corvex::test::TempDir dir;
    std::istringstream peer(corvex::test::RunPython(kPhotoPeer, {kPhotoFolder, dir.path()}));
    std::vector<PeerView> views;
    int width = 0, height = 0;
    for (std::string line; std::getline(peer, line);) {
        std::istringstream in(line);
        PeerView v;
        int found = 0;
        in >> v.name;
        if (v.name == "size") {
            in >> width >> height;
            continue;
        }
        in >> found;
        v.found = found != 0;
        for (double x, y; in >> x >> y;) v.corners.emplace_back(x, y);
        if (v.found) {
            ASSERT_EQ(v.corners.size(), 54u) << v.name;
        }
        views.push_back(v);
    }
    ASSERT_GE(views.size(), 10u);
    ASSERT_GT(width, 0);
    const int frames = int(views.size());
    corvex::test::OpenPhotoShot(app, dir.path(), frames, width, height);

    corvex::test::PoolScope pool(8);
    int compared = 0;
    for (int f = 0; f < frames; f++) {
        SCOPED_TRACE(views[f].name);
        const int before = app->NTracker(cam);
        const int kept = app->LensGridFind(cam, f, 1);
        ASSERT_EQ(app->NTracker(cam), before + kept);
        // Each view on its own: the next starts without these trackers.
        struct Drop {
            CvxI* app;
            Pint cam;
            int from;
            ~Drop() {
                app->ClearSelection();
                for (int i = from; i < app->NTracker(cam); i++) app->SetSelected(app->Tracker(cam, i), 1);
                app->DeleteSelectedTrackers(nullptr);
            }
        } drop{app, cam, before};
        if (!views[f].found) continue;
        compared++;
        std::vector<double> misses;
        for (const PoinT& c : views[f].corners) {
            double best = 1e9;
            for (int i = before; i < before + kept; i++) {
                const PoinT uv = app->GetTrackerPos(app->Tracker(cam, i), f, 0);
                const PoinT px = corvex::test::PhotoPixels(uv, width, height);
                best = std::min(best, std::hypot(px.x - c.x, px.y - c.y));
            }
            misses.push_back(best);
        }
        std::sort(misses.begin(), misses.end());
        // Every corner OpenCV finds has a tracker, on it on the whole. Where
        // the board is steeply foreshortened the 23-pixel corner kernel
        // spans two rows of corners and a few trackers settle pixels off.
        const double median = misses[misses.size() / 2];
        const long close = std::count_if(misses.begin(), misses.end(), [](double d) { return d < 0.5; });
        EXPECT_LT(misses.back(), 8.0) << "a corner without a tracker";
        EXPECT_LT(median, 0.1) << "median miss";
        EXPECT_GE(close, 48) << "corners within half a pixel";
        std::printf("%s: %d trackers, median %.3f px, %ld of 54 within 0.5 px, worst %.3f px\n",
                    views[f].name.c_str(), kept, median, close, misses.back());
    }
    EXPECT_GT(compared, 0);
}

}  // namespace
