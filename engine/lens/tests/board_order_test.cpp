// Board calibration by the camera solver must not depend on the order of
// the views: twelve views of a flat board projected by the kit through
// 620 px, k1 -0.24 and k2 0.07 on 800 x 600 (tilts 0-40 degrees), in their
// natural order, reversed and in 25 shuffles. Each order reaches the truth,
// or says it did not: a calibration that answers success off the truth is
// the fault this guards against.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "engine/lens/solver_lens_engine.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/board_photos.h"
#include "testsupport/board_views.h"
#include "testsupport/sanitizer.h"
#include "testsupport/shot_kit_test.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::BoardTracks;
using corvex::test::BoardViewLens;

class BoardOrderTest : public corvex::test::ShotKitSceneTest {
protected:
    struct Outcome {
        int answer = 0;
        corvex::test::BoardFit fit;
        std::string fault;
        double k1 = 0, k2 = 0;
        bool onTruth = false;
    };

    Outcome Calibrate(const std::vector<int>& order, const BoardViewLens& lens) {
        TearDown();
        SetUp();
        corvex::test::TempDir dir;
        const int views = static_cast<int>(order.size());
        corvex::test::OpenPhotoShot(app, dir.path(), views, lens.width, lens.height);
        const BoardTracks tracks = corvex::test::ProjectBoardViews(order, lens);
        const auto trackers = corvex::test::MakeBoardTrackers(app, cam, tracks);
        corvex::test::SetUpBoardSolve(app, cam, views, trackers, tracks);
        corvex::test::ResetBoardSolve(app, cam, app->GetObjWorldSize(cam));
        Outcome out;
        out.answer = Solve();
        out.fit = corvex::test::ReprojectBoard(app, cam, tracks, lens.width, lens.height);
        out.fault = corvex::test::BoardCalibrationFault(app, cam, out.fit);
        SolverLensModel model;
        app->GetObjLensModel(cam, 0, model);
        // The solver's radial terms are of the radius in half heights.
        const double toFocal = out.fit.focal / (lens.height / 2.0);
        out.k1 = model.distort * toFocal * toFocal;
        out.k2 = model.quartic * std::pow(toFocal, 4);
        out.onTruth = std::fabs(out.fit.focal - lens.focal) <= 0.005 * lens.focal &&
                      std::fabs(out.k1 - lens.k1) <= 0.05 * std::fabs(lens.k1);
        return out;
    }
};

// The kit's projection is the calibration tools' model: OpenCV's
// projectPoints through the same poses and lens lands on the same pixels.
TEST_F(BoardOrderTest, TheKitsViewsAreOpenCVsProjection) {
    if (!corvex::test::PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "python3-opencv is not installed";
    const BoardViewLens lens;
    static const char* const script = R"(
import sys, math, numpy as np, cv2
w, h, f, k1, k2, cx, cy = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]), float(sys.argv[6]), float(sys.argv[7])
K = np.array([[f, 0, cx], [0, f, cy], [0, 0, 1]])
dist = np.array([k1, k2, 0, 0, 0])
grid = np.array([(c - 4, r - 2, 0) for r in range(6) for c in range(9)], np.float64)
for i in range(12):
    tilt = math.radians(40 * i / 11)
    rv = np.array([math.cos(1.1 * i) * tilt, math.sin(1.1 * i) * tilt, 0.3 * math.sin(0.7 * i)])
    t = np.array([0.8 * math.sin(1.3 * i), 0.6 * math.cos(0.9 * i), 11 + 2 * math.sin(0.5 * i)])
    pts, _ = cv2.projectPoints(grid, rv, t, K, dist)
    for k, p in enumerate(pts.reshape(-1, 2)):
        print('%d %d %d %.9f %.9f' % (i, k % 9 - 4, k // 9 - 2, p[0], p[1]))
)";
    auto num = [](double v) {
        std::ostringstream s;
        s.precision(17);
        s << v;
        return s.str();
    };
    std::istringstream in(corvex::test::RunPython(
        script, {std::to_string(lens.width), std::to_string(lens.height), num(lens.focal), num(lens.k1),
                 num(lens.k2), num(lens.cx()), num(lens.cy())}));
    std::vector<int> natural;
    for (int v = 0; v < corvex::test::kBoardViews; v++) natural.push_back(v);
    const BoardTracks ours = corvex::test::ProjectBoardViews(natural, lens);
    int compared = 0;
    int v, col, row;
    double x, y;
    while (in >> v >> col >> row >> x >> y) {
        const PoinT p = ours.at({col, row}).at(v);
        EXPECT_NEAR((p.x + 1) * lens.width / 2 - 0.5, x, 1e-6) << v << " " << col << "," << row;
        EXPECT_NEAR((p.y + 1) * lens.height / 2 - 0.5, y, 1e-6) << v << " " << col << "," << row;
        compared++;
    }
    EXPECT_EQ(compared, 12 * 54);
}

TEST_F(BoardOrderTest, EveryOrderReachesTheTruthOrSaysItDidNot) {
    const BoardViewLens lens;
    struct Order {
        std::string name;
        std::vector<int> views;
    };
    std::vector<Order> orders;
    std::vector<int> natural;
    for (int v = 0; v < corvex::test::kBoardViews; v++) natural.push_back(v);
    orders.push_back({"natural", natural});
    orders.push_back({"reversed", std::vector<int>(natural.rbegin(), natural.rend())});
    // The optimised suite runs every shuffle; under the sanitizers a few.
#ifdef CORVEX_UNDER_ASAN
    const int shuffles = 3;
#else
    const int shuffles = 25;
#endif
    for (int s = 1; s <= shuffles; s++)
        orders.push_back({"shuffle " + std::to_string(s), corvex::test::ShuffledBoardViews(s)});
    int successes = 0, wrong = 0;
    for (const Order& o : orders) {
        SCOPED_TRACE(o.name);
        const Outcome out = Calibrate(o.views, lens);
        std::printf(
            "%-10s: answered %d, rms %.6f px, focal %.4f px (%+.4f %%), k1 %.5f (%+.3f %%), k2 %.5f%s%s\n",
            o.name.c_str(), out.answer, out.fit.rms, out.fit.focal, 100 * (out.fit.focal / lens.focal - 1),
            out.k1, 100 * (out.k1 / lens.k1 - 1), out.k2, out.fault.empty() ? "" : ": ", out.fault.c_str());
        if (out.answer != 1) {
            // A failure says why.
            EXPECT_NE(Log().find("***"), std::string::npos) << Log();
            continue;
        }
        successes++;
        if (!out.onTruth || !out.fault.empty()) {
            wrong++;
            ADD_FAILURE() << "answered success off the truth\n" << Log();
            continue;
        }
        EXPECT_LT(out.fit.rms, 0.01);
        EXPECT_NEAR(out.k2, lens.k2, 0.05 * std::fabs(lens.k2));
    }
    EXPECT_EQ(wrong, 0);
    // Every order reaches the optimum: the order of the views does not matter.
    EXPECT_EQ(successes, static_cast<int>(orders.size()));
}

}  // namespace

namespace {

// A view whose right half was found off its saddles (its corners there 25,
// 16 or 12 px to the side, as a finder that snapped to the wrong saddles
// leaves them) fits no pose of a flat board: the calibration ends pixels off
// that view's corners, which are exact to a fraction of a pixel, and must
// fail saying so, though stills have no frame-to-frame jitter to judge it
// by. Over all twelve views the misses of the one are diluted: with 16 and
// 12 px they came to 1.30 and 0.97 hpix, under the whole target's limit,
// and the focal length, 1.8 and 1.4 % off, was answered as a success.
TEST_F(BoardOrderTest, AViewOffItsCornersFailsTheCalibrationOnItsCornerError) {
    const BoardViewLens lens;
    std::vector<int> natural;
    for (int v = 0; v < corvex::test::kBoardViews; v++) natural.push_back(v);
    struct Case {
        double offPixels;
        const char* message;  // the failure line's start
    };
    const Case cases[] = {
        {25, "Camera01: *** The calibration misses its target's corners by "},
        {16, "Camera01: *** The calibration misses its target's corners on 1 of its views by up to "},
        {12, "Camera01: *** The calibration misses its target's corners on 1 of its views by up to "},
    };
    constexpr int kOff = 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offPixels);
        TearDown();
        SetUp();
        corvex::test::TempDir dir;
        corvex::test::OpenPhotoShot(app, dir.path(), corvex::test::kBoardViews, lens.width, lens.height);
        BoardTracks tracks = corvex::test::ProjectBoardViews(natural, lens);
        for (auto& [cell, track] : tracks)
            if (cell.first > 0) track[kOff].x += 2 * c.offPixels / lens.width;
        const auto trackers = corvex::test::MakeBoardTrackers(app, cam, tracks);
        corvex::test::SetUpBoardSolve(app, cam, corvex::test::kBoardViews, trackers, tracks);
        corvex::test::ResetBoardSolve(app, cam, app->GetObjWorldSize(cam));
        const int answer = Solve();
        const corvex::test::BoardFit fit =
            corvex::test::ReprojectBoard(app, cam, tracks, lens.width, lens.height);
        std::printf("a view %.0f px off its corners: answered %d, rms %.4f px, focal %.3f px\n", c.offPixels,
                    answer, fit.rms, fit.focal);
        EXPECT_EQ(answer, 0) << Log();
        EXPECT_NE(Log().find(c.message), std::string::npos) << Log();
        EXPECT_NE(Log().find("Scene not solved."), std::string::npos) << Log();
    }
}

}  // namespace
