// The grid rectifier on real photographs: the chessboard views that ship
// with Debian's opencv-doc, their inner corners found by OpenCV and put into
// trackers named by their cell. Each view, resampled through the undistort
// map (by OpenCV's remap), shows the board face-on: OpenCV finds its corners
// again there, and every row and column of them inside the measured grid
// lies on a straight line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/still_images.h"
#include "engine/lens/rectify.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/pool_scope.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

constexpr double kRcLinePixels = 0.1;  // RMS distance of a row's corners from its line
const char* const kRcData = "/usr/share/doc/opencv-doc/examples/data";
constexpr int kRcCols = 9, kRcRows = 6;

// The views' inner corners, 54 a view in OpenCV's order (row by row of 9),
// pixel coordinates with pixel centres on integers.
const char* const kRcFindCorners = R"(
import sys, cv2
crit = (cv2.TERM_CRITERIA_EPS + cv2.TERM_CRITERIA_MAX_ITER, 30, 0.001)
for f in sys.argv[1:]:
    im = cv2.imread(f, cv2.IMREAD_GRAYSCALE)
    ok, c = cv2.findChessboardCorners(im, (9, 6))
    if not ok:
        print(f, im.shape[1], im.shape[0], 0)
        continue
    c = cv2.cornerSubPix(im, c, (11, 11), (-1, -1), crit)
    print(f, im.shape[1], im.shape[0], 1, ' '.join('%.6f %.6f' % (p[0][0], p[0][1]) for p in c))
)";

// Each view through its undistort map (raw float32 source pixel positions),
// the corners found again and a line fitted to every row and column of the
// inner 7 x 4: prints the view and its worst RMS distance from a line, or -1
// when the board is not found. The outer ring is left out: the search
// window of those corners reaches past the measured grid, where the curves
// only extrapolate (there they are off by up to 1.4 pixels).
const char* const kRcCheckRows = R"(
import sys, cv2, numpy as np
crit = (cv2.TERM_CRITERIA_EPS + cv2.TERM_CRITERIA_MAX_ITER, 30, 0.001)
def worst(lines):
    w = 0
    for p in lines:
        q = p - p.mean(axis=0)
        s = np.linalg.svd(q, compute_uv=False)
        w = max(w, s[-1] / np.sqrt(len(p)))
    return w
for k in range(1, len(sys.argv), 2):
    im = cv2.imread(sys.argv[k], cv2.IMREAD_GRAYSCALE)
    raw = np.fromfile(sys.argv[k + 1], dtype=np.float32)
    w, h = int(raw[0]), int(raw[1])
    mx = raw[2:2 + w * h].reshape(h, w)
    my = raw[2 + w * h:2 + 2 * w * h].reshape(h, w)
    out = cv2.remap(im, mx, my, cv2.INTER_CUBIC, borderMode=cv2.BORDER_CONSTANT, borderValue=128)
    ok, c = cv2.findChessboardCorners(out, (9, 6))
    if not ok:
        print(sys.argv[k], -1)
        continue
    c = cv2.cornerSubPix(out, c, (11, 11), (-1, -1), crit).reshape(6, 9, 2).astype(np.float64)
    c = c[1:-1, 1:-1]
    print(sys.argv[k], max(worst(c), worst(c.transpose(1, 0, 2))))
)";

struct RcView {
    std::string file;
    int width = 0, height = 0;
    std::vector<PoinT> corners;  // pixels
};

class RectifyChessboardTest : public corvex::test::FreshSceneTest {
protected:
    // Names each corner by its cell with the grid's columns running right
    // and its rows down in the image, whichever way OpenCV ordered them.
    void PlaceCorners(const RcView& v) {
        const PoinT along = v.corners[1] - v.corners[0], down = v.corners[kRcCols] - v.corners[0];
        const bool alongIsX = std::fabs(along.x) > std::fabs(along.y);
        for (int r = 0; r < kRcRows; r++)
            for (int k = 0; k < kRcCols; k++) {
                int gx, gy;
                if (alongIsX) {
                    gx = along.x > 0 ? k : kRcCols - 1 - k;
                    gy = down.y > 0 ? r : kRcRows - 1 - r;
                } else {
                    gx = down.x > 0 ? r : kRcRows - 1 - r;
                    gy = along.y > 0 ? k : kRcCols - 1 - k;
                }
                const PoinT p = v.corners[size_t(r * kRcCols + k)];
                const TkInt tk = corvex::test::AddTestTracker(*app, cam);
                char name[32];
                std::snprintf(name, sizeof name, "Grid%dx%d", gx, gy);
                app->SetTrackerName(tk, name);
                app->SetTrackerEnable(tk, 0, 1);
                const PoinT uv((p.x + 0.5) * 2 / v.width - 1, (p.y + 0.5) * 2 / v.height - 1);
                app->SetTrackerHistory(tk, 0, TrackValid | TrackEnabled | TrackProcessed, uv, 0, 0);
            }
    }
};

TEST_F(RectifyChessboardTest, RowsOfCornersAreStraightAfterRectifying) {
    struct stat st;
    if (stat((std::string(kRcData) + "/left01.jpg").c_str(), &st) != 0)
        GTEST_SKIP() << "the chessboard views are missing: sudo apt-get install -y opencv-doc";
    if (!corvex::test::PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "python3-opencv missing";

    // Every other view keeps the test quick; these include the most oblique.
    std::vector<std::string> files;
    for (int i : {1, 3, 5, 7, 9, 11, 13}) {
        char name[32];
        std::snprintf(name, sizeof name, "/left%02d.jpg", i);
        files.push_back(kRcData + std::string(name));
    }
    std::vector<RcView> views;
    std::istringstream found(corvex::test::RunPython(kRcFindCorners, files));
    for (std::string line; std::getline(found, line);) {
        std::istringstream in(line);
        RcView v;
        int ok = 0;
        in >> v.file >> v.width >> v.height >> ok;
        ASSERT_EQ(ok, 1) << v.file;
        for (int k = 0; k < kRcCols * kRcRows; k++) {
            PoinT p;
            in >> p.x >> p.y;
            v.corners.push_back(p);
        }
        ASSERT_FALSE(in.fail()) << line;
        views.push_back(v);
    }
    ASSERT_EQ(views.size(), files.size());

    corvex::test::PoolScope pool(4);
    corvex::test::TempDir dir;
    std::vector<std::string> args;
    for (size_t n = 0; n < views.size(); n++) {
        const RcView& v = views[n];
        SCOPED_TRACE(v.file);
        cam = app->NewScene();
        app->SetShotAspect(0, double(v.width) / v.height);
        PlaceCorners(v);
        Rectify r(app, 0, nullptr);
        r.sourceWidth = v.width;
        r.sourceHeight = v.height;
        r.pixAspect = 1;
        RString text;
        ASSERT_EQ(r.ParseArgs("$none;C$400 300;x", text), 1);
        ASSERT_EQ(r.GetTrackers(), kRcCols * kRcRows);
        ASSERT_EQ(r.PlanDimensions(text), 1) << text;
        char base[32];
        std::snprintf(base, sizeof base, "u%zu", n);
        const std::string map = dir.file(std::string(base) + ".dpx");
        ASSERT_EQ(r.GenerateUndistort(map.c_str()), 1) << r.report;

        // The map as OpenCV's remap takes it: source pixel positions with
        // pixel centres on integers.
        ReaderControl rc;
        rc.depthCode = 3;
        ImgBuffer* img = GetStillImage(map.c_str(), rc);
        ASSERT_NE(img, nullptr);
        const int w = img->Wid(), h = img->Hei();
        std::vector<float> raw(2 + 2 * size_t(w) * h);
        raw[0] = float(w);
        raw[1] = float(h);
        std::vector<FPixel> row(static_cast<size_t>(w));
        for (int y = 0; y < h; y++) {
            img->GetPix(0, y, w, row.data());
            for (int x = 0; x < w; x++) {
                raw[2 + size_t(y) * w + x] = row[size_t(x)].r * v.width - 0.5f;
                raw[2 + size_t(w) * h + size_t(y) * w + x] = (1 - row[size_t(x)].g) * v.height - 0.5f;
            }
        }
        img->OptRelease();
        const std::string rawPath = dir.file(std::string(base) + ".f32");
        const char* bytes = reinterpret_cast<const char*>(raw.data());
        corvex::test::WriteFile(rawPath, std::string(bytes, raw.size() * sizeof(float)));
        args.push_back(v.file);
        args.push_back(rawPath);
    }

    std::istringstream checked(corvex::test::RunPython(kRcCheckRows, args));
    int views_checked = 0;
    for (std::string line; std::getline(checked, line);) {
        std::istringstream in(line);
        std::string file;
        double worst = -1;
        in >> file >> worst;
        SCOPED_TRACE(file);
        EXPECT_GE(worst, 0) << "no board found in the rectified view";
        EXPECT_LT(worst, kRcLinePixels);
        views_checked++;
    }
    EXPECT_EQ(views_checked, int(views.size()));
}

}  // namespace
