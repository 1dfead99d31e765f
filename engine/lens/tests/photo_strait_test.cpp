// The straight-line tool on real photographs: the rows and columns of
// inner corners of opencv-doc's chessboard views (OpenCV's corners) are
// straight in the world; the tool's lens fitted to them is compared with
// OpenCV's calibration of the same corners through cv2.undistortPoints.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "engine/lens/strait.h"
#include "testsupport/pool_scope.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

constexpr const char* kPsFolder = "/usr/share/doc/opencv-doc/examples/data";

// Prints "size W H fx k1 k2 rms" for OpenCV's calibration of the left views
// with the principal point held at the image centre, then per view "view"
// and its 54 corners, then "undist" and the same corners undistorted by that
// calibration (pixels, pixel centres at integers).
const char* const kPsPeer = R"(
import os, sys, numpy as np, cv2
src = sys.argv[1]
grid = np.array([(c, r, 0) for r in range(6) for c in range(9)], np.float32)
crit = (cv2.TERM_CRITERIA_EPS + cv2.TERM_CRITERIA_COUNT, 30, 0.001)
views = []
for i in range(1, 15):
    p = os.path.join(src, 'left%02d.jpg' % i)
    if not os.path.exists(p):
        continue
    g = cv2.imread(p, cv2.IMREAD_GRAYSCALE)
    ok, c = cv2.findChessboardCorners(g, (9, 6))
    if ok:
        views.append(cv2.cornerSubPix(g, c, (5, 5), (-1, -1), crit))
w, h = g.shape[1], g.shape[0]
K = np.array([[500, 0, (w - 1) / 2], [0, 500, (h - 1) / 2], [0, 0, 1]], float)
flags = (cv2.CALIB_USE_INTRINSIC_GUESS | cv2.CALIB_FIX_PRINCIPAL_POINT | cv2.CALIB_ZERO_TANGENT_DIST |
         cv2.CALIB_FIX_K3 | cv2.CALIB_FIX_ASPECT_RATIO)
rms, K, d, _, _ = cv2.calibrateCamera([grid] * len(views), views, (w, h), K, np.zeros(5), flags=flags)
print('size %d %d %.9g %.9g %.9g %.6f' % (w, h, K[0, 0], d.ravel()[0], d.ravel()[1], rms))
for v in views:
    print('view ' + ' '.join('%.6f %.6f' % (p[0][0], p[0][1]) for p in v))
    u = cv2.undistortPoints(v, K, d, P=K)
    print('undist ' + ' '.join('%.6f %.6f' % (p[0][0], p[0][1]) for p in u))
)";

class PhotoStraitTest : public corvex::test::FreshSceneTest {};

TEST_F(PhotoStraitTest, BoardLinesCalibrateBesideOpenCV) {
    struct stat info;
    if (stat((std::string(kPsFolder) + "/left01.jpg").c_str(), &info) != 0)
        GTEST_SKIP() << "opencv-doc is not installed";
    if (!corvex::test::PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "python3-opencv is not installed";
    std::istringstream peer(corvex::test::RunPython(kPsPeer, {kPsFolder}));
    std::string word;
    int w = 0, h = 0;
    double fx = 0, k1 = 0, k2 = 0, rms = 0;
    peer >> word >> w >> h >> fx >> k1 >> k2 >> rms;
    ASSERT_EQ(word, "size");
    std::vector<std::vector<PoinT>> views, undist;
    for (std::string line; std::getline(peer, line);) {
        std::istringstream in(line);
        in >> word;
        std::vector<PoinT> c;
        for (double x, y; in >> x >> y;) c.emplace_back(x, y);
        if (word == "view") views.push_back(c);
        if (word == "undist") undist.push_back(c);
    }
    ASSERT_GE(views.size(), 10u);
    ASSERT_EQ(undist.size(), views.size());

    Strait tool(app, cam);
    tool.imageWidth = w;
    tool.aspect = double(w) / h;
    tool.invAspect = 1 / tool.aspect;
    tool.lensFov = 2 * std::atan(w / 2.0 / fx);
    const auto uv = [&](PoinT px) { return PoinT((px.x + 0.5) * 2 / w - 1, (px.y + 0.5) * 2 / h - 1); };
    for (const auto& v : views) {
        ASSERT_EQ(v.size(), 54u);
        for (int r = 0; r < 6; r++) {
            tool.AddLine();
            for (int c = 0; c < 9; c++) tool.AddPoint(uv(v[size_t(r * 9 + c)]));
        }
        for (int c = 0; c < 9; c++) {
            tool.AddLine();
            for (int r = 0; r < 6; r++) tool.AddPoint(uv(v[size_t(r * 9 + c)]));
        }
    }
    tool.doLens = 0;
    tool.SetLensType(1, kKvDistort | kKvVarQuadratic | kKvVarQuartic);
    const double before = tool.RMSErr();
    tool.UpdateLens();
    const double after = tool.RMSErr();
    // Each corner undistorted by the fitted lens beside cv2.undistortPoints.
    double worst = 0, sq = 0;
    int n = 0;
    for (size_t v = 0; v < views.size(); v++)
        for (size_t i = 0; i < views[v].size(); i++) {
            const Vector d = tool.Model()->UVtoNorm(tool.Source2NominalUV(uv(views[v][i])));
            const double x = (w - 1) / 2.0 + fx * d.x / -d.z, y = (h - 1) / 2.0 - fx * d.y / -d.z;
            const double e = std::hypot(x - undist[v][i].x, y - undist[v][i].y);
            worst = std::max(worst, e);
            sq += e * e;
            n++;
        }
    const double fitted[2] = {tool.quadratic, tool.quartic};
    {
        // The same lines measured on eight threads.
        corvex::test::PoolScope pool(8);
        Strait eight(app, cam);
        eight.imageWidth = w;
        eight.aspect = tool.aspect;
        eight.invAspect = tool.invAspect;
        eight.lensFov = tool.lensFov;
        eight.quadratic = fitted[0];
        eight.quartic = fitted[1];
        for (const auto& line : tool.lines) {
            eight.AddLine();
            for (PoinT p : line->points) eight.AddPoint(p);
        }
        eight.SetLensType(1, kKvDistort);
        EXPECT_EQ(eight.RMSErr(), after);
    }
    const double P = fx / (w / 2.0);
    // The peer's coefficients in the tool's units (radii in half image widths).
    tool.quadratic = k1 / (P * P);
    tool.quartic = k2 / (P * P * P * P);
    tool.SetLensType(1, kKvDistort);
    const double atPeer = tool.RMSErr();
    std::printf(
        "OpenCV: fx %.2f k1 %.5f k2 %.5f (%.5f %.5f here) rms %.3f px; tool %.4f px before, %.4f "
        "px after (%.5f %.5f), %.4f under OpenCV's lens; undistorted corners %.3f px rms apart, "
        "worst %.3f\n",
        fx, k1, k2, tool.quadratic, tool.quartic, rms, before, after, fitted[0], fitted[1], atPeer,
        std::sqrt(sq / n), worst);
    // Undistorted, the lines are bent by most of a pixel; straightened by
    // the tool at least as well as by the peer's lens, and the two lenses
    // put every corner within a fraction of a pixel of each other.
    EXPECT_GT(before, 0.5);
    EXPECT_LT(after, 0.5 * before);
    EXPECT_LE(after, atPeer + 1e-6);
    EXPECT_LT(std::sqrt(sq / n), 0.3);
    EXPECT_LT(worst, 1.2);
}

}  // namespace
