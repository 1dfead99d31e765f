// Grid lens analysis on real photographs: ViSP's four views of a six by six
// grid of dark dots (visp-images-data), the dots' centres found by OpenCV
// (cv2.findCirclesGrid) and named by their cells, then Groovy fits the lens
// beside OpenCV's calibration of the same centres.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "engine/lens/groovy.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

constexpr const char* kVgFolder = "/usr/share/visp-images-data/ViSP-images/calibration";

// Prints "size W H fx k1 rms" for OpenCV's calibration (principal point at
// the centre, square pixels, radial k1 only), "homography" and each view's
// RMS error of its own plane-to-image homography, then per view "view" and
// the 36 centres, row by row (pixels, pixel centres at integers).
const char* const kVgPeer = R"(
import os, sys, numpy as np, cv2
src = sys.argv[1]
grid = np.array([(c, r, 0) for r in range(6) for c in range(6)], np.float32)
views = []
for i in range(1, 5):
    g = cv2.imread(os.path.join(src, 'grid36-%02d.pgm' % i), cv2.IMREAD_GRAYSCALE)
    ok, c = cv2.findCirclesGrid(g, (6, 6), flags=cv2.CALIB_CB_SYMMETRIC_GRID)
    if ok:
        views.append(c.reshape(-1, 1, 2).astype(np.float32))
w, h = g.shape[1], g.shape[0]
K = np.array([[600, 0, (w - 1) / 2], [0, 600, (h - 1) / 2], [0, 0, 1]], float)
flags = (cv2.CALIB_USE_INTRINSIC_GUESS | cv2.CALIB_FIX_PRINCIPAL_POINT | cv2.CALIB_ZERO_TANGENT_DIST |
         cv2.CALIB_FIX_K2 | cv2.CALIB_FIX_K3 | cv2.CALIB_FIX_ASPECT_RATIO)
rms, K, d, _, _ = cv2.calibrateCamera([grid] * len(views), views, (w, h), K, np.zeros(5), flags=flags)
print('size %d %d %.9g %.9g %.6f' % (w, h, K[0, 0], d.ravel()[0], rms))
hs = []
for v in views:
    H, _ = cv2.findHomography(grid[:, :2], v.reshape(-1, 2), 0)
    q = cv2.perspectiveTransform(grid[:, :2].reshape(-1, 1, 2), H).reshape(-1, 2)
    hs.append('%.6f' % np.sqrt(((q - v.reshape(-1, 2)) ** 2).sum(1).mean()))
print('homography ' + ' '.join(hs))
for v in views:
    print('view ' + ' '.join('%.6f %.6f' % (p[0][0], p[0][1]) for p in v))
)";

class VispGroovyTest : public corvex::test::FreshSceneTest {};

TEST_F(VispGroovyTest, DotGridViewsFitBesideOpenCV) {
    struct stat info;
    if (stat((std::string(kVgFolder) + "/grid36-01.pgm").c_str(), &info) != 0)
        GTEST_SKIP() << "visp-images-data is not installed";
    if (!corvex::test::PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "python3-opencv is not installed";
    std::istringstream peer(corvex::test::RunPython(kVgPeer, {kVgFolder}));
    std::string word;
    int w = 0, h = 0;
    double fx = 0, k1 = 0, rms = 0;
    peer >> word >> w >> h >> fx >> k1 >> rms;
    ASSERT_EQ(word, "size");
    std::vector<double> homography;
    std::vector<std::vector<PoinT>> views;
    for (std::string line; std::getline(peer, line);) {
        std::istringstream in(line);
        in >> word;
        if (word == "homography")
            for (double e; in >> e;) homography.push_back(e);
        std::vector<PoinT> c;
        for (double x, y; word == "view" && in >> x >> y;) c.emplace_back(x, y);
        if (word == "view") views.push_back(c);
    }
    ASSERT_EQ(views.size(), 4u);

    {
        UndoSuspender quiet(app);
        for (int r = 0; r < 6; r++)
            for (int c = 0; c < 6; c++) {
                const TkInt t = corvex::test::AddTestTracker(*app, cam);
                app->SetTrackerEnable(t, 0, 1);
                app->SetTrackerName(t, ("Grid" + std::to_string(c) + "x" + std::to_string(r)).c_str());
                for (int f = 0; f < 4; f++) {
                    const PoinT px = views[size_t(f)][size_t(r * 6 + c)];
                    app->SetTrackerHistory(t, f, TrackValid,
                                           PoinT((px.x + 0.5) * 2 / w - 1, (px.y + 0.5) * 2 / h - 1), 1.0, 0);
                }
            }
    }
    Groovy g(app, cam);
    g.imageWidth = w;
    g.aspect = double(w) / h;
    g.invAspect = 1 / g.aspect;
    g.lensFov = 2 * std::atan(w / 2.0 / fx);
    g.GetTrackers();
    EXPECT_EQ(g.planar, 1);
    EXPECT_EQ(g.frameCount, 4);
    g.doLens = 0;
    g.SetLensType(1, kKvDistort | kKvVarQuadratic);
    const double before = g.RMSErr();
    std::vector<double> frameBefore;
    for (int f = 0; f < 4; f++) frameBefore.push_back(g.FrameErr(f) * w / 2);
    g.UpdateLens();
    const double after = g.RMSErr();
    const double P = fx / (w / 2.0);
    std::printf(
        "OpenCV: fx %.2f k1 %.5f (%.5f here) rms %.3f px, homographies %.3f %.3f %.3f %.3f px\n"
        "Groovy: %.4f px before (views %.3f %.3f %.3f %.3f), %.4f px after, quadratic %.5f\n",
        fx, k1, k1 / (P * P), rms, homography[0], homography[1], homography[2], homography[3], before,
        frameBefore[0], frameBefore[1], frameBefore[2], frameBefore[3], after, g.quadratic);
    // Without distortion each view's fit is its own plane-to-image
    // homography, as OpenCV finds it. This camera is close to distortion
    // free (the peer's k1 moves the image corner by about a pixel): fitting
    // the quadratic lowers the error a little and finds a small term.
    for (int f = 0; f < 4; f++) EXPECT_NEAR(frameBefore[size_t(f)], homography[size_t(f)], 0.01) << f;
    EXPECT_LT(after, before);
    EXPECT_GT(after, 0.8 * before);
    EXPECT_LT(std::fabs(g.quadratic), 0.01);
}

}  // namespace
