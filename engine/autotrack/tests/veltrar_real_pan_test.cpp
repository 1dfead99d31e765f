// Tripod rotation from real texture: a frame of the hand-held "cube" clip of
// Debian's visp-images-data seen through a camera turning about its centre
// (an exact homography K R K^-1 per frame, drawn by OpenCV), tracked by the
// automatic run and fed to Veltrar. Where points of the first frame land in
// later frames is measured against the truth beside OpenCV's own answer on
// the same frames (corners, pyramidal flow, a RANSAC homography).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "engine/autotrack/veltrar.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/view_layout.h"
#include "testsupport/auto_track.h"
#include "testsupport/builtin_config_scope.h"
#include "testsupport/pool_scope.h"
#include "testsupport/testsupport.h"

namespace {

constexpr const char* kPanSource = "/usr/share/visp-images-data/ViSP-images/mbt/cube/image0000.pgm";
constexpr int kPanFrames = 16, kPanW = 384, kPanH = 288;
constexpr double kPanFovDeg = 50;

// Frames of kPanW x kPanH, 50 degrees across, turning 0.7 degrees a frame in
// pan, 0.2 in tilt and 0.1 in roll, cut from the larger source frame with
// the same focal length. Prints, for a grid of first-frame pixels and every
// later frame: frame, the pixel, where the truth and the peer put it.
constexpr const char* kPanScript = R"(
import sys, numpy as np, cv2
src, out, n, W, H, fov = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6])
S = cv2.imread(src, cv2.IMREAD_GRAYSCALE)
f = (W / 2) / np.tan(np.radians(fov / 2))
K = np.array([[f, 0, (W - 1) / 2], [0, f, (H - 1) / 2], [0, 0, 1]])
Ks = np.array([[f, 0, (S.shape[1] - 1) / 2], [0, f, (S.shape[0] - 1) / 2], [0, 0, 1]])
def rot(k):
    a, b, c = np.radians([0.7 * k, 0.2 * k, 0.1 * k])
    Ry = np.array([[np.cos(a), 0, np.sin(a)], [0, 1, 0], [-np.sin(a), 0, np.cos(a)]])
    Rx = np.array([[1, 0, 0], [0, np.cos(b), -np.sin(b)], [0, np.sin(b), np.cos(b)]])
    Rz = np.array([[np.cos(c), -np.sin(c), 0], [np.sin(c), np.cos(c), 0], [0, 0, 1]])
    return Ry @ Rx @ Rz
frames = []
for k in range(n):
    img = cv2.warpPerspective(S, Ks @ rot(k) @ np.linalg.inv(K), (W, H), flags=cv2.INTER_CUBIC | cv2.WARP_INVERSE_MAP)
    frames.append(img)
    cv2.imwrite('%s/f%04d.bmp' % (out, k), cv2.cvtColor(img, cv2.COLOR_GRAY2BGR))
gx, gy = np.meshgrid(np.linspace(40, W - 41, 7), np.linspace(30, H - 31, 5))
grid = np.stack([gx.ravel(), gy.ravel()], 1).reshape(-1, 1, 2)
p0 = cv2.goodFeaturesToTrack(frames[0], 400, 0.01, 7)
for k in range(1, n):
    t = cv2.perspectiveTransform(grid, K @ rot(k).T @ np.linalg.inv(K)).reshape(-1, 2)
    p1, st, _ = cv2.calcOpticalFlowPyrLK(frames[0], frames[k], p0, None, winSize=(21, 21), maxLevel=3)
    ok = st.ravel() == 1
    Hp, _ = cv2.findHomography(p0[ok], p1[ok], cv2.RANSAC, 1.0)
    pp = cv2.perspectiveTransform(grid, Hp).reshape(-1, 2)
    for g, a, b in zip(grid.reshape(-1, 2), t, pp):
        print(k, g[0], g[1], a[0], a[1], b[0], b[1])
)";

struct PanPoint {
    int frame;
    double x, y, tx, ty, px, py;
};

TEST(VeltrarRealPanTest, ACubeFrameTurnedOnATripodLandsWhereTheTruthPutsIt) {
    if (!std::filesystem::exists(kPanSource))
        GTEST_SKIP() << "visp-images-data is not installed (./dev deps installs it)";
    if (!corvex::test::PythonHas({"numpy", "cv2"})) GTEST_SKIP() << "python3-opencv missing";
    corvex::test::TempDir dir;
    std::istringstream lines(corvex::test::RunPython(
        kPanScript, {kPanSource, dir.path(), std::to_string(kPanFrames), std::to_string(kPanW),
                     std::to_string(kPanH), std::to_string(kPanFovDeg)}));
    std::vector<PanPoint> points;
    for (PanPoint p; lines >> p.frame >> p.x >> p.y >> p.tx >> p.ty >> p.px >> p.py;) points.push_back(p);
    ASSERT_EQ(points.size(), size_t(35 * (kPanFrames - 1)));

    ResetPrefs(0);
    corvex::test::BuiltinConfigScope builtin;
    CvxI app(1);
    const Pint cam = app.NewScene();
    std::string err;
    ASSERT_EQ(corvex::shotkit::OpenSequenceShot(app, dir.path() + "/f0000.bmp", &err), 1) << err;
    corvex::shotkit::AutoTrackResult tr;
    {
        corvex::test::PoolScope pool(8);
        tr = corvex::shotkit::AutoTrack(app, cam);
    }
    ASSERT_TRUE(tr.Ok());
    ASSERT_GE(tr.trackers.size(), 20u);

    // The default rolloff keeps one hop over the whole shot; 0.95 hops every
    // frame or two, so that most frames get their own rotation.
    for (const double rolloff : {0.8, 0.95}) {
        SCOPED_TRACE("rolloff " + std::to_string(rolloff));
        Veltrar v(&app, cam);
        v.lensFov = kPanFovDeg * M_PI / 180;
        v.SetLensType(1, 0);
        v.rolloff = rolloff;
        KvValue r;
        ASSERT_EQ(v.FunEval("Setup", {}, r), kKvDone);
        EXPECT_STREQ(r.str, "");
        const double rms = v.RMSErr();
        EXPECT_LT(rms, 0.1);
        v.CreatePath();
        double worst = 0, sum = 0, peerWorst = 0, peerSum = 0;
        int used = 0;
        for (const PanPoint& p : points) {
            if (!v.hasXF[p.frame]) continue;
            Vector d0;
            v.SourceUVToOutNormalVec(PoinT((p.x + 0.5) * 2 / kPanW - 1, (p.y + 0.5) * 2 / kPanH - 1), d0);
            PoinT uv;
            ASSERT_TRUE(v.OutNormalVecToSourceUV(MapNoTrans(d0, v.frameXF[p.frame].Flip()), uv));
            const double e =
                std::hypot((uv.x + 1) * kPanW / 2 - 0.5 - p.tx, (uv.y + 1) * kPanH / 2 - 0.5 - p.ty);
            const double pe = std::hypot(p.px - p.tx, p.py - p.ty);
            worst = std::max(worst, e);
            peerWorst = std::max(peerWorst, pe);
            sum += e;
            peerSum += pe;
            ++used;
        }
        std::printf(
            "rolloff %.2f: %.4f px rms over the hops; %d grid points on frames with a rotation, "
            "%.3f px mean (worst %.3f) off the truth, peer %.3f (worst %.3f)\n",
            rolloff, rms, used, sum / used, worst, peerSum / used, peerWorst);
        ASSERT_GE(used, rolloff > 0.9 ? 35 * 8 : 35);
        EXPECT_EQ(v.hasXF[kPanFrames - 1], 1);
        EXPECT_LT(worst, 0.5);
        EXPECT_LE(sum, peerSum);
    }
    app.FlushShots();
    FreeLayouts();
}

}  // namespace
