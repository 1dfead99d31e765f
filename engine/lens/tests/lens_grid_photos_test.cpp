// Checkerboard corners and their grid cells on real photographs (the
// nine-by-six inner-corner chessboard views of Debian's opencv-doc, left and
// right) against OpenCV's findChessboardCorners + cornerSubPix under
// Debian's python3-opencv.
//
// The peer refines in an 11 x 11 pixel window (winSize 5). Its calibration
// sample's winSize 11 is a 23 x 23 window: where the board is steeply
// foreshortened that window spans the board's white margin and its edge
// beyond, and pulls the outer row of corners 3-6 pixels outwards (winSize 3,
// 4, 5 and 7 agree within 0.2 px there); calibrateCamera's RMS on those
// corners is twice that on the 11-pixel ones.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene.h"
#include "testsupport/board_photos.h"
#include "testsupport/pool_scope.h"
#include "testsupport/sanitizer.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

const char* const kPhotoFolder = "/usr/share/doc/opencv-doc/examples/data";

// Writes each view of one side that exists as photo.NNNN.bmp (numbered from
// 1 in view order) and prints per view "view found" and, when found, the 54
// refined corners as x y pairs, nine to a row.
const char* const kPhotoPeer = R"(
import os, sys, cv2
src, out, side = sys.argv[1], sys.argv[2], sys.argv[3]
n = 0
for i in range(1, 15):
    path = os.path.join(src, '%s%02d.jpg' % (side, i))
    if not os.path.exists(path):
        continue
    grey = cv2.imread(path, cv2.IMREAD_GRAYSCALE)
    n += 1
    cv2.imwrite(os.path.join(out, 'photo.%04d.bmp' % n), cv2.cvtColor(grey, cv2.COLOR_GRAY2BGR))
    found, corners = cv2.findChessboardCorners(grey, (9, 6))
    line = '%s%02d %d' % (side, i, 1 if found else 0)
    if found:
        criteria = (cv2.TERM_CRITERIA_EPS + cv2.TERM_CRITERIA_MAX_ITER, 30, 0.001)
        corners = cv2.cornerSubPix(grey, corners, (5, 5), (-1, -1), criteria)
        line += ' ' + ' '.join('%.6f %.6f' % (p[0][0], p[0][1]) for p in corners)
    print(line)
print('size', grey.shape[1], grey.shape[0])
)";

struct PeerView {
    std::string name;
    bool found = false;
    std::vector<PoinT> corners;  // pixels
};

// The peer's cell of its corner k, nine to a row, (0, 0) at the board centre.
corvex::test::BoardCell PeerCell(int k) { return {k % 9 - 4, k / 9 - 2}; }

// The peer's corner within maxPx of uv, or -1.
int PeerCorner(const PeerView& v, PoinT uv, int width, int height, double maxPx, double* miss = nullptr) {
    const PoinT px = corvex::test::PhotoPixels(uv, width, height);
    double best = 1e9;
    int at = -1;
    for (size_t k = 0; k < v.corners.size(); k++) {
        const double d = std::hypot(px.x - v.corners[k].x, px.y - v.corners[k].y);
        if (d < best) best = d, at = int(k);
    }
    if (miss) *miss = best;
    return best <= maxPx ? at : -1;
}

// One motion of the lattice (a turn, a mirror, a shift) from the naming's
// cells to the peer's.
struct LatticeMotion {
    int s = 0, dc = 0, dr = 0;
    corvex::test::BoardCell operator()(corvex::test::BoardCell cell) const {
        int a = cell.first, b = cell.second;
        if (s & 4) std::swap(a, b);
        if (s & 1) a = -a;
        if (s & 2) b = -b;
        return {a + dc, b + dr};
    }
};

// The most named cells that one motion takes onto the peer's cells, and that
// motion.
int CellsRight(const std::vector<std::pair<corvex::test::BoardCell, corvex::test::BoardCell>>& pairs,
               LatticeMotion& motion) {
    std::map<std::pair<int, std::pair<int, int>>, int> votes;
    int best = 0;
    for (const auto& [ours, theirs] : pairs)
        for (int s = 0; s < 8; s++) {
            const corvex::test::BoardCell to = LatticeMotion{s, 0, 0}(ours);
            const int n = ++votes[{s, {theirs.first - to.first, theirs.second - to.second}}];
            if (n > best) best = n, motion = {s, theirs.first - to.first, theirs.second - to.second};
        }
    return best;
}

class LensGridPhotosTest : public corvex::test::FreshSceneTest {};

TEST_F(LensGridPhotosTest, CornersAndCellsOfTheChessboardViewsMatchOpenCVs) {
    struct stat info;
    if (stat((std::string(kPhotoFolder) + "/left01.jpg").c_str(), &info) != 0)
        GTEST_SKIP() << "opencv-doc is not installed (no " << kPhotoFolder << "/left01.jpg)";
    if (!corvex::test::PythonHas({"cv2"})) GTEST_SKIP() << "python3-opencv is not installed";

#ifdef CORVEX_UNDER_ASAN
    // Half a minute a side here: the right views run the same paths.
    const std::vector<const char*> sides = {"left"};
#else
    const std::vector<const char*> sides = {"left", "right"};
#endif
    for (const char* side : sides) {
        SCOPED_TRACE(side);
        TearDown();
        SetUp();
        corvex::test::TempDir dir;
        std::istringstream peer(corvex::test::RunPython(kPhotoPeer, {kPhotoFolder, dir.path(), side}));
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
        corvex::test::BoardTracks tracks;
        std::vector<corvex::test::BoardView> read;
        const corvex::test::BoardMatch match =
            corvex::test::NameBoardCorners(app, cam, frames, width, height, 9, 6, tracks, &read);
        ASSERT_EQ(int(read.size()), frames);
        EXPECT_EQ(app->NTracker(cam), 0) << "the finder's trackers are left behind";
        int compared = 0, close = 0, right = 0, off = 0, onRing = 0, joinedWrong = 0;
        for (int f = 0; f < frames; f++) {
            const PeerView& v = views[size_t(f)];
            const corvex::test::BoardView& r = read[size_t(f)];
            SCOPED_TRACE(v.name);
            if (!v.found) continue;
            compared++;
            // Every board corner has a tracker within half a pixel.
            double worst = 0;
            int within = 0;
            for (const PoinT& c : v.corners) {
                double best = 1e9;
                for (const PoinT& uv : r.all) {
                    const PoinT px = corvex::test::PhotoPixels(uv, width, height);
                    best = std::min(best, std::hypot(px.x - c.x, px.y - c.y));
                }
                worst = std::max(worst, best);
                within += best < 0.5;
            }
            EXPECT_LT(worst, 1.5) << "a corner without a tracker";
            EXPECT_EQ(within, 54) << "corners within half a pixel (worst " << worst << " px)";
            // The names: the cells of those on the peer's corners against
            // the peer's, and those elsewhere: the grid's outer ring (the
            // corners where the outer squares meet the white margin, which
            // the finder marks too) and the clutter beyond.
            std::vector<std::pair<corvex::test::BoardCell, corvex::test::BoardCell>> pairs;
            std::vector<corvex::test::BoardCell> others;
            for (const auto& [cell, uv] : r.names) {
                const int k = PeerCorner(v, uv, width, height, 1.5);
                if (k < 0)
                    others.push_back(cell);
                else
                    pairs.push_back({cell, PeerCell(k)});
            }
            LatticeMotion motion;
            const int cellsRight = CellsRight(pairs, motion);
            const int elsewhere = int(others.size());
            // The ring: one cell outside the board's nine by six.
            const int ring = int(std::count_if(others.begin(), others.end(), [&](const auto& c) {
                const corvex::test::BoardCell p = motion(c);
                return p.first >= -5 && p.first <= 5 && p.second >= -3 && p.second <= 4;
            }));
            // A joined view's board cells: every one on the peer's corner of
            // that cell, up to the board's half turn.
            int wrong = 0;
            if (r.joined) {
                std::vector<std::pair<corvex::test::BoardCell, corvex::test::BoardCell>> board;
                for (const auto& [cell, uv] : r.board) {
                    const int k = PeerCorner(v, uv, width, height, 0.5);
                    if (k < 0) {
                        wrong++;
                        continue;
                    }
                    const corvex::test::BoardCell p = PeerCell(k);
                    board.push_back({cell, p});
                }
                // Cells count from the block's middle: a mirror takes c to
                // -c and r to 1 - r (rows -2 to 3). Any of the four motions of
                // the block is a true board (seen from the front or behind).
                int most = 0;
                for (int s = 0; s < 4; s++)
                    most = std::max(most, int(std::count_if(board.begin(), board.end(), [s](const auto& b) {
                                        return ((s & 1) ? -b.first.first : b.first.first) == b.second.first &&
                                               ((s & 2) ? 1 - b.first.second : b.first.second) ==
                                                   b.second.second;
                                    })));
                wrong += int(board.size()) - most;
            }
            EXPECT_EQ(wrong, 0) << "board cells of a joined view on another corner";
            close += within;
            right += cellsRight;
            off += elsewhere;
            onRing += ring;
            joinedWrong += wrong;
            std::printf(
                "%s: %d trackers, %d of 54 within 0.5 px (worst %.3f px); named %d: %d cells right, "
                "%d off the board's corners (%d of them on its ring); %d saddles%s%s\n",
                v.name.c_str(), r.found, within, worst, r.named, cellsRight, elsewhere, ring, r.saddles,
                r.joined ? ", joined" : ": ", r.why.c_str());
        }
        std::printf(
            "%s: %d views, %d of %d corners within 0.5 px, %d cells right, %d named off the board's "
            "corners (%d of them on its ring), %d views joined\n",
            side, compared, close, 54 * compared, right, off, onRing, match.joined);
        EXPECT_GT(compared, 10);
        EXPECT_EQ(joinedWrong, 0);
        // The naming's reach on these views: every left one, all but two
        // right ones (a column's first step picks a margin corner on one, a
        // board turned 30 degrees beside the collar on the other).
        EXPECT_GE(match.joined, compared - 2);
    }
}

}  // namespace
