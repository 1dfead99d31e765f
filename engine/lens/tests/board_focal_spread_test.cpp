// Whether a chessboard calibration's views pin its focal length. The camera
// solver calibrates from the board's corners pegged at their known points,
// and a board seen square on fits any field of view: the one the solve lands
// on is chosen by the corners' noise. The peer is calibrateCamera with the
// solver's model (one focal length, k1, k2, a free centre) on the same
// corners, and the focal length's standard deviation from a numerical
// Jacobian of that model at the peer's optimum (numpy), its misses' variance
// over twice the corners less the unknowns. OpenCV's own
// stdDeviationsIntrinsics is printed beside it: it divides by the corners
// less the unknowns, and comes out about 1.5 times larger on one view.
//
// A calibration whose views tell the focal length to 5 % or better must
// answer the peer's focal length; one told worse must fail saying so.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/lens/tests/chessboard_photos_fixture.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/board_photos.h"
#include "testsupport/testsupport.h"

namespace {

// "photos SRC SIDE": OpenCV's own corners (findChessboardCorners, cornerSubPix
// in a 23-pixel window) on every view of the side. "render NOISE SEED SET
// ...": the board through a known lens (530 px, k1 -0.24, k2 0.07, the centre
// 3.5 px right of and 2 px above the image centre), each set a list of
// tilts (degrees, about the image's x axis, joined by commas), the corners
// with Gaussian noise of NOISE px. Prints per set "set NAME" and its views'
// corners "corner v c r x y" (pixels), then "peer f sd cvsd": the peer's
// focal length, its numerical standard deviation and OpenCV's, pixels. The
// photographs' sets are each view alone, a pair, a triple and all of them.
const char* const kBfsPeer = R"(
import os, sys, math, numpy as np, cv2
w, h = 640, 480
grid = np.array([(c - 4, r - 2, 0) for r in range(6) for c in range(9)], np.float64)
flags = (cv2.CALIB_FIX_ASPECT_RATIO | cv2.CALIB_ZERO_TANGENT_DIST | cv2.CALIB_FIX_K3
         | cv2.CALIB_USE_INTRINSIC_GUESS)
def peer(views):
    obj = [grid.astype(np.float32)] * len(views)
    img = [v.astype(np.float32).reshape(-1, 1, 2) for v in views]
    K0 = np.array([[500.0, 0, (w - 1) / 2], [0, 500.0, (h - 1) / 2], [0, 0, 1]])
    rms, K, d, rv, tv, sdi, _, _ = cv2.calibrateCameraExtended(obj, img, (w, h), K0, None, flags=flags)
    p0 = [K[1, 1], K[0, 2], K[1, 2], d[0, 0], d[0, 1]]
    for r, t in zip(rv, tv):
        p0 += list(r.ravel()) + list(t.ravel())
    p0 = np.array(p0)
    def res(p):
        KK = np.array([[p[0], 0, p[1]], [0, p[0], p[2]], [0, 0, 1]])
        out = []
        for i, v in enumerate(views):
            q, _ = cv2.projectPoints(grid, p[5 + 6 * i:8 + 6 * i], p[8 + 6 * i:11 + 6 * i], KK,
                                     np.array([p[3], p[4], 0, 0, 0]))
            out.append((q.reshape(-1, 2) - v).ravel())
        return np.concatenate(out)
    r0 = res(p0)
    J = np.zeros((len(r0), len(p0)))
    for k in range(len(p0)):
        e = 1e-6 * max(1, abs(p0[k]))
        a, b = p0.copy(), p0.copy()
        a[k] += e
        b[k] -= e
        J[:, k] = (res(a) - res(b)) / (2 * e)
    var = (r0 @ r0) / (len(r0) - len(p0))
    # Square on with exact corners the focal length has no column of its own.
    c = np.linalg.inv(J.T @ J)[0, 0] if np.linalg.cond(J) < 1e12 else -1
    sd = math.sqrt(c * var) if c > 0 else 1e300
    return p0[0], sd, sdi[1, 0]
def show(name, views):
    print('set', name)
    for i, v in enumerate(views):
        for k, p in enumerate(v):
            print('corner %d %d %d %.9f %.9f' % (i, k % 9 - 4, k // 9 - 2, p[0], p[1]))
    print('peer %.6f %.6f %.6f' % peer(views))
if sys.argv[1] == 'photos':
    src, side = sys.argv[2], sys.argv[3]
    crit = (cv2.TERM_CRITERIA_EPS + cv2.TERM_CRITERIA_COUNT, 30, 0.001)
    views = {}
    for i in range(1, 15):
        path = os.path.join(src, '%s%02d.jpg' % (side, i))
        if not os.path.exists(path):
            continue
        grey = cv2.imread(path, cv2.IMREAD_GRAYSCALE)
        found, c = cv2.findChessboardCorners(grey, (9, 6))
        if found:
            views['%s%02d' % (side, i)] = cv2.cornerSubPix(grey, c, (11, 11), (-1, -1), crit).reshape(-1, 2)
    names = sorted(views)
    for n in names:
        show(n, [views[n]])
    for s in (names[:2], names[:3], names):
        show('%s x %d' % (side, len(s)), [views[n] for n in s])
else:
    noise, seed = float(sys.argv[2]), int(sys.argv[3])
    f, k1, k2 = 530.0, -0.24, 0.07
    K = np.array([[f, 0, (w - 1) / 2 + 3.5], [0, f, (h - 1) / 2 - 2], [0, 0, 1]])
    rng = np.random.default_rng(seed)
    for s in sys.argv[4:]:
        views = []
        for i, t in enumerate(float(v) for v in s.split(',')):
            q, _ = cv2.projectPoints(grid, np.array([math.radians(t), 0, 0.1]),
                                     np.array([0.3 - 0.4 * i, -0.2 + 0.3 * i, 11.0]), K,
                                     np.array([k1, k2, 0, 0, 0]))
            views.append(q.reshape(-1, 2) + rng.normal(0, noise, (54, 2)))
        show('tilted ' + s, views)
)";

class BoardFocalSpreadTest : public ChessboardPhotosTest {
protected:
    struct Case {
        std::string name;
        corvex::test::BoardTracks tracks;
        int views = 0;
        double focal = 0, sd = 0, cvsd = 0;  // the peer's, pixels
    };

    static std::vector<Case> Read(const std::string& text) {
        std::vector<Case> cases;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            std::istringstream l(line);
            std::string word;
            l >> word;
            if (word == "set") {
                cases.emplace_back();
                std::getline(l >> std::ws, cases.back().name);
                continue;
            }
            if (cases.empty()) continue;
            Case& c = cases.back();
            int v = 0, col = 0, row = 0;
            double x = 0, y = 0;
            if (word == "corner" && (l >> v >> col >> row >> x >> y)) {
                c.tracks[{col, row}][v] = PoinT(2 * (x + 0.5) / kWidth - 1, 2 * (y + 0.5) / kHeight - 1);
                c.views = std::max(c.views, v + 1);
            }
            if (word == "peer") l >> c.focal >> c.sd >> c.cvsd;
        }
        return cases;
    }

    // The board solve of one case, judged against the peer.
    void Calibrate(const Case& c) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.tracks.size(), 54u);
        ASSERT_GT(c.focal, 0);
        TearDown();
        SetUp();
        corvex::test::TempDir frames;
        corvex::test::OpenPhotoShot(app, frames.path(), c.views, kWidth, kHeight);
        const auto made = corvex::test::MakeBoardTrackers(app, cam, c.tracks);
        corvex::test::SetUpBoardSolve(app, cam, c.views, made, c.tracks);
        corvex::test::ResetBoardSolve(app, cam, app->GetObjWorldSize(cam));
        const int ok = Solve();
        const corvex::test::BoardFit fit = corvex::test::ReprojectBoard(app, cam, c.tracks, kWidth, kHeight);
        const double spread = c.sd / c.focal;
        const std::string log = Log();
        const std::string lead = "Camera01: *** The calibration's views tell its focal length only to ";
        const size_t at = log.find(lead);
        const double told = at == std::string::npos ? 0 : std::atof(log.c_str() + at + lead.size());
        std::printf(
            "%s: answered %d, focal %.1f px, rms %.3f px%s; peer %.1f px, told to %.2f %% (OpenCV's figure "
            "%.2f %%)\n",
            c.name.c_str(), ok, fit.focal, fit.rms, at == std::string::npos ? "" : ", refused", c.focal,
            100 * spread, 100 * c.cvsd / c.focal);
        // Too near the limit to call either way on two estimates of one figure.
        if (std::fabs(spread - kLimit) < 0.002) return;
        if (spread < kLimit) {
            ASSERT_EQ(ok, 1) << Log();
            EXPECT_EQ(fit.unsolved + fit.unmapped, 0);
            EXPECT_NEAR(fit.focal, c.focal, 1e-3 * c.focal);
            return;
        }
        EXPECT_EQ(ok, 0);
        ASSERT_NE(at, std::string::npos) << log;
        // At the same optimum the figure the failure gives is the peer's;
        // square on, each lands where its own noise takes it.
        if (std::fabs(fit.focal - c.focal) < 1e-3 * c.focal) {
            EXPECT_NEAR(told, 100 * spread, std::max(0.06, 0.02 * told));
        }
        EXPECT_NE(
            log.find("over the 5.0 % allowed: its target is seen too near square on to fix the field of "
                     "view. Add views of the target tilted away from the camera, or give the field of "
                     "view."),
            std::string::npos)
            << log;
        EXPECT_NE(log.find("Scene not solved."), std::string::npos) << log;
    }

    static constexpr int kWidth = 640, kHeight = 480;
    static constexpr double kLimit = 0.05;
};

// Each opencv-doc photograph alone, its boards tilted 14 to 48 degrees,
// pins the focal length to 0.2-2.3 %, but for one of the 26 (6 %); the
// pair, the triple and all thirteen views of each side to better still.
TEST_F(BoardFocalSpreadTest, ThePhotographsAloneAndTogetherPinTheLensOrAreRefused) {
    if (const std::string why = Missing(); !why.empty()) GTEST_SKIP() << why;
    int refused = 0, cases = 0;
    for (const char* side : {"left", "right"}) {
        const std::vector<Case> all = Read(corvex::test::RunPython(kBfsPeer, {"photos", kFolder, side}));
        EXPECT_GE(all.size(), 13u);
        for (const Case& c : all) {
            Calibrate(c);
            refused += c.sd / c.focal > kLimit;
            cases++;
        }
    }
    // Most of them pin it: the check is no blanket refusal of single views.
    EXPECT_LE(refused, 2) << cases;
}

// Rendered views at a real finder's noise: square on and within a few
// degrees of it the solve lands anywhere (8300 px for 530, answered as a
// success before) and is refused; tilted 10 degrees or more, alone or beside
// a square-on view, the lens is pinned and the answer is the peer's. With
// exact corners a tilt of 2 degrees pins it, and square on it is refused
// still (20000 px for 530, answered with an error of 0 before).
TEST_F(BoardFocalSpreadTest, ViewsNearSquareOnAreRefusedAndTiltedOnesPinTheLens) {
    if (!corvex::test::PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "python3-opencv is not installed";
    const struct {
        const char* tilts;
        int pinned;  // at 0.15 px: 1 pinned, 0 refused, -1 either (5 degrees tells it to 4-6 %)
        int exact;   // with exact corners
    } sets[] = {{"0", 0, 0},  {"2", 0, 1},   {"5", -1, 1},   {"10", 1, 1},    {"20", 1, 1},
                {"40", 1, 1}, {"0,3", 0, 1}, {"0,10", 1, 1}, {"0,0,20", 1, 1}};
    for (int seed = 0; seed <= 3; seed++) {
        std::vector<std::string> args = {"render", seed ? "0.15" : "0", std::to_string(seed)};
        for (const auto& s : sets) args.push_back(s.tilts);
        const std::vector<Case> all = Read(corvex::test::RunPython(kBfsPeer, args));
        ASSERT_EQ(all.size(), std::size(sets));
        for (size_t i = 0; i < all.size(); i++) {
            const int pinned = seed ? sets[i].pinned : sets[i].exact;
            if (pinned >= 0) {
                EXPECT_EQ(all[i].sd / all[i].focal < kLimit, pinned == 1)
                    << all[i].name << " at seed " << seed;
            }
            Calibrate(all[i]);
        }
    }
}

}  // namespace
