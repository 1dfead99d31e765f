// The rendered-checkerboard kit: with no lens and no turn the board's edges
// and corners land where the pinhole puts them, and an edge pixel is the
// area average of the two squares it straddles.

#include "testsupport/checkerboard.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using corvex::shotkit::CheckerboardFrame;
using corvex::shotkit::CheckerboardOptions;

TEST(CheckerboardKit, FlatBoardEdgesAreAreaAveragedAndCornersExact) {
    CheckerboardOptions o;
    o.width = 200;
    o.height = 100;
    o.columns = 4;
    o.rows = 2;
    o.cellPixels = 30;
    o.distort = 0;
    o.rollDeg = o.tiltDeg = o.panDeg = 0;
    o.shift = PoinT(0.003, 0);  // 0.3 pixels right: the middle line at pixel edge 100.3
    CheckerboardFrame f;
    ASSERT_EQ(corvex::shotkit::RenderCheckerboard(o, f), 1);
    ASSERT_EQ(f.levels.size(), 200u * 100u);
    auto at = [&](int x, int y) { return double(f.levels[size_t(y) * 200 + x]); };
    // Row 60 crosses squares (1, 1) (dark) and (2, 1) (bright).
    EXPECT_NEAR(at(95, 60), o.dark, 1e-6);
    EXPECT_NEAR(at(105, 60), o.bright, 1e-6);
    EXPECT_NEAR(at(100, 60), 0.3 * o.dark + 0.7 * o.bright, 0.8 / 16);
    // Between the squares' columns and the margin: the margin is bright,
    // the background outside it its own level.
    EXPECT_NEAR(at(100, 10), o.bright, 1e-6);
    EXPECT_NEAR(at(100, 1), o.background, 1e-6);
    // Corner (2, 1): pixel edge (100.3, 50), so pixel centre coordinates
    // (99.8, 49.5); the outline point (0, 0) at (40.3 - 0.5, 20 - 0.5).
    int seen = 0;
    for (const auto& t : f.points) {
        if (t.column == 2 && t.row == 1) {
            EXPECT_TRUE(t.inner);
            EXPECT_NEAR(t.pixel.x, 99.8, 1e-9);
            EXPECT_NEAR(t.pixel.y, 49.5, 1e-9);
            seen++;
        }
        if (t.column == 0 && t.row == 0) {
            EXPECT_FALSE(t.inner);
            EXPECT_NEAR(t.pixel.x, 39.8, 1e-9);
            EXPECT_NEAR(t.pixel.y, 19.5, 1e-9);
            seen++;
        }
    }
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(f.points.size(), 5u * 3u);
}

TEST(CheckerboardKit, LensMovesTheTruthByTheEnginesQuadraticRule) {
    CheckerboardOptions o;
    o.rollDeg = o.tiltDeg = o.panDeg = 0;
    PoinT plain, bent;
    o.distort = 0;
    ASSERT_EQ(corvex::shotkit::CheckerboardProject(o, 2, 1, plain), 1);
    o.distort = -0.05;
    ASSERT_EQ(corvex::shotkit::CheckerboardProject(o, 2, 1, bent), 1);
    const double a = 1920.0 / 1080.0;
    const double g = 1 - 0.05 * (a * a * plain.x * plain.x + plain.y * plain.y);
    EXPECT_NEAR(bent.x, plain.x * g, 1e-12);
    EXPECT_NEAR(bent.y, plain.y * g, 1e-12);
}

}  // namespace
