// Planning of the rectified output: sizes and live areas for the source,
// fixed and one-pass modes, re-centring on the image centre, covered runs,
// the output-grid maps and the plate width.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "engine/lens/rectify.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/tracker_fixtures.h"

namespace {

// Square cells of 0.1 image units (54 source pixels on 1080 rows), with the
// image centre at grid (0, 0.5).
PoinT RpSquare(double gx, double gy) { return {0.1 * gx, 0.1 * (gy - 0.5)}; }

class RectifyPlanTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        app->SetShotAspect(0, 16.0 / 9.0);
        r = std::make_unique<Rectify>(app, 0, nullptr);
    }
    // Cells x0..x1 by y0..y1, less those skip rejects.
    template <typename Skip>
    void Grid(int x0, int x1, int y0, int y1, Skip skip) {
        for (int j = y0; j <= y1; ++j) {
            for (int i = x0; i <= x1; ++i) {
                if (skip(i, j)) continue;
                const PoinT p = RpSquare(i, j);
                r->gridPoints.push_back({float(i), float(j)});
                r->imagePoints.push_back({float(p.x), float(p.y)});
            }
        }
        r->FinalizeTrackers();
    }
    void Grid(int x0, int x1, int y0, int y1) {
        Grid(x0, x1, y0, y1, [](int, int) { return false; });
    }
    bool Reports(const char* line) const { return std::string(r->report).find(line) != std::string::npos; }
    std::unique_ptr<Rectify> r;
    RString text;
};

// The grid extent is 16 x 9 cells after re-centring: padding 4 and border
// 10 % over a 1920 x 1080 source of square pixels.
TEST_F(RectifyPlanTest, SourceSizedPlanOfASixteenByNineGrid) {
    Grid(-7, 7, -3, 4);
    ASSERT_NEAR(r->pixAspect, 1, 1e-12);
    ASSERT_EQ(r->PlanDimensions(text), 1);
    EXPECT_EQ(r->outWidth, 2120);
    EXPECT_EQ(r->outHeight, 1196);
    EXPECT_EQ(r->liveArea, (RecT{4, 4, 2116, 1192}));
    EXPECT_NEAR(r->outAspect, 2120.0 / 1196, 1e-12);
    EXPECT_EQ(r->outPixAspect, 1);
    EXPECT_TRUE(Reports("Source image 1920x1080, aspect 1.778, pixel aspect 1.000\n"));
    EXPECT_TRUE(Reports("Grid ranges X -7..7, Y -3..4 (all inclusive)\n"));
    EXPECT_TRUE(Reports("Re-centering grid to X=-8..8, Y=-4..5\n"));
    EXPECT_TRUE(Reports("Output: 2120x1196, live X [4,2116) Y [4,1192) aspect 1.773 pixel aspect 1.000\n"));
    // The extent's corners land on the live area's; cells are square.
    // (The centre is found through 32-bit image points: 1e-5 px.)
    const PoinT a = r->GridToUnImage({-8, -4}), b = r->GridToUnImage({8, 5});
    EXPECT_NEAR(a.x, 4, 1e-5);
    EXPECT_NEAR(a.y, 4, 1e-5);
    EXPECT_NEAR(b.x, 2116, 1e-5);
    EXPECT_NEAR(b.y, 1192, 1e-5);
    EXPECT_NEAR(r->gridToOut[0] / r->gridToOut[1], 1, 1e-8);
    for (const PoinT g : {PoinT(0.3, -2.2), PoinT(-7.5, 4.9)}) {
        const PoinT back = r->UnImageToGrid(r->GridToUnImage(g));
        EXPECT_NEAR(back.x, g.x, 1e-12);
        EXPECT_NEAR(back.y, g.y, 1e-12);
    }
}

TEST_F(RectifyPlanTest, MultipleOfSixteenWidensAndGrowsRowsInProportion) {
    Grid(-7, 7, -3, 4);
    r->multipleOf16 = 1;
    ASSERT_EQ(r->PlanDimensions(text), 1);
    EXPECT_EQ(r->outWidth, 2128);
    EXPECT_EQ(r->outHeight, 1201);  // nearest(8 * 1196 / 2120) = 5 rows more
    EXPECT_EQ(r->liveArea, (RecT{8, 6, 2120, 1194}));
}

// PickVaryingSize on its own: (w, h) of the extent, options and the
// source's pixel aspect against the planned size and live area.
TEST_F(RectifyPlanTest, VaryingSizeTable) {
    struct Row {
        double w, h, pixAspect, border;
        int padding, sameAspect, square, multiple16;
        int outW, outH;
        RecT live;
    };
    const Row rows[] = {
        // Narrower than the source keeps its height, wider keeps its width.
        {1, 1, 1, 0.1, 4, 0, 0, 0, 1196, 1196, {4, 4, 1192, 1192}},
        {3, 1, 1, 0.1, 4, 0, 0, 0, 2120, 712, {4, 4, 2116, 708}},
        {16, 9, 1, 0, 0, 0, 0, 0, 1920, 1080, {0, 0, 1920, 1080}},
        // Same aspect pads the narrow output out to the source's aspect.
        {1, 1, 1, 0.1, 4, 1, 0, 0, 2126, 1196, {469, 4, 1657, 1192}},
        // Wide pixels: the width in output pixels is divided by the pixel
        // aspect unless square pixels were asked for.
        {16, 9, 2, 0.1, 4, 0, 0, 0, 1060, 1196, {2, 4, 1058, 1192}},
        {16, 9, 2, 0.1, 4, 0, 1, 0, 2120, 1196, {4, 4, 2116, 1192}},
        // Narrow pixels: the height is multiplied by it.
        {16, 9, 0.5, 0.1, 4, 0, 0, 0, 2120, 598, {4, 2, 2116, 596}},
    };
    for (const Row& row : rows) {
        r->pixAspect = row.pixAspect;
        r->border = row.border;
        r->padding = row.padding;
        r->sameAspect = row.sameAspect;
        r->squarePixels = row.square;
        r->multipleOf16 = row.multiple16;
        r->PickVaryingSize(row.w, row.h);
        SCOPED_TRACE(testing::Message() << row.w << "x" << row.h << " pa " << row.pixAspect);
        EXPECT_EQ(r->outWidth, row.outW);
        EXPECT_EQ(r->outHeight, row.outH);
        EXPECT_EQ(r->liveArea, row.live);
    }
}

TEST_F(RectifyPlanTest, FixedSizeLetterboxesOrPillarboxesTheGrid) {
    r->fixedWidth = 1000;
    r->fixedHeight = 1000;
    r->PickFixedSize(16, 9);
    EXPECT_EQ(r->outWidth, 1000);
    EXPECT_EQ(r->liveArea, (RecT{4, 221, 996, 779}));  // 558 rows = 992 * 9 / 16
    r->PickFixedSize(1, 2);
    EXPECT_EQ(r->liveArea, (RecT{252, 4, 748, 996}));
    // Wide pixels make the grid look narrower.
    r->pixAspect = 2;
    r->PickFixedSize(2, 1);
    EXPECT_EQ(r->liveArea, (RecT{4, 4, 996, 996}));
}

TEST_F(RectifyPlanTest, MaintainSharpnessSizesTheOutputByTheGridSpacing) {
    Grid(-7, 7, -3, 4);
    r->keepSharp = 1;
    ASSERT_EQ(r->PlanDimensions(text), 1);
    // 0.1 image units a cell is 54 source pixels: 16 x 9 cells plus 10 %.
    EXPECT_EQ(r->outWidth, 950 + 8);
    EXPECT_EQ(r->outHeight, 535 + 8);
}

TEST_F(RectifyPlanTest, RefusalsAndAFailedCentring) {
    EXPECT_EQ(r->PlanDimensions(text), 0);
    EXPECT_STREQ(text, "No grid of trackers?");
    Grid(0, 6, 2, 2);  // one row
    EXPECT_EQ(r->PlanDimensions(text), 0);
    EXPECT_STREQ(text, "No grid of trackers?");
    r->ClearTrackers();
    Grid(5, 9, 2, 6);  // far from the origin: the centre is not found from (0, 0)
    r->onePass = 1;
    text = "";
    EXPECT_EQ(r->PlanDimensions(text), 0);
    EXPECT_STREQ(text, "You must set a Fixed Size Override for this option.");
    EXPECT_TRUE(Reports("Couldn't convert distorted image center to grid coords?\n"));
    r->onePass = 0;
    ASSERT_EQ(r->PlanDimensions(text), 1);
    EXPECT_EQ(r->gridExtent.left, 4);
    EXPECT_EQ(r->gridExtent.bottom, 7);
    // Padding as wide as a fixed 8x8 output leaves no live area.
    r->ClearTrackers();
    Grid(-3, 3, -2, 2);
    ASSERT_EQ(r->ParseArgs("$8 8;x$4;p", text), 1);
    text = "";
    EXPECT_EQ(r->PlanDimensions(text), 0);
    EXPECT_STREQ(text, "The padding leaves no room for the grid in the output.");
}

// Sizes past what an image can hold are refused before the plan's sums
// overflow; the first case is the option string fuzzing found.
TEST_F(RectifyPlanTest, OutOfRangeSizesAreRefused) {
    Grid(-7, 7, -3, 4);
    std::string crash;
    {
        FILE* f = std::fopen(CORVEX_TEST_DATA "/rectify_options_crash_padding.opts", "rb");
        ASSERT_NE(f, nullptr);
        char buf[64];
        crash.assign(buf, std::fread(buf, 1, sizeof buf, f));
        std::fclose(f);
    }
    const struct {
        const char* options;
        int planned;
    } cases[] = {
        {crash.c_str(), 0},  // 58888888888 saturates to the largest int
        // (a negative padding is refused by the option parser: see its table)
        {"$1048576;p", 1},  // the largest padding that plans
        {"$1e300;b", 0},    // a border that makes the base size infinite
        {"$nan;b", 0},
        {"$2147483647 1080;x", 0},
        {"$1048576 1048576;x", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        Rectify plan(app, 0, nullptr);
        plan.gridPoints = r->gridPoints;
        plan.imagePoints = r->imagePoints;
        plan.FinalizeTrackers();
        ASSERT_EQ(plan.ParseArgs(c.options, text), 1);
        text = "";
        EXPECT_EQ(plan.PlanDimensions(text), c.planned);
        if (!c.planned) {
            EXPECT_STREQ(text, "The output size is out of range.");
        }
    }
}

TEST_F(RectifyPlanTest, RunsAreCutAtTheFirstColumnThatDoesNotReachTheRow) {
    // Rows 0..2 over columns 0..7 without (5, 0) and (5, 1); rows 3..5 over 0..3.
    Grid(0, 7, 0, 5, [](int i, int j) { return (i == 5 && j < 2) || (j > 2 && i > 3); });
    std::vector<int> first, last;
    r->FindHRuns(first, last);
    ASSERT_EQ(first.size(), 6u);
    const int wantLast[] = {4, 4, 7, 3, 3, 3};
    for (int j = 0; j < 6; ++j) {
        EXPECT_EQ(first[size_t(j)], 0) << j;
        EXPECT_EQ(last[size_t(j)], wantLast[j]) << j;
    }
    EXPECT_EQ(r->VerifyCovered(RecT{0, 0, 3, 5}, first, last), 1);
    EXPECT_EQ(r->VerifyCovered(RecT{0, 2, 7, 2}, first, last), 1);
    EXPECT_EQ(r->VerifyCovered(RecT{0, 1, 5, 2}, first, last), 0);
    EXPECT_EQ(r->VerifyCovered(RecT{0, 0, 3, 6}, first, last), 0);  // beyond the bounds
    EXPECT_EQ(r->VerifyCovered(RecT{2, 0, 1, 3}, first, last), 0);  // empty
}

TEST_F(RectifyPlanTest, OnePassFitsTheLargestCoveredRectangleOfTheOutputAspect) {
    Grid(-7, 7, -3, 4);
    r->onePass = 1;
    r->fixedWidth = 320;
    r->fixedHeight = 180;
    ASSERT_EQ(r->PlanDimensions(text), 1);
    EXPECT_EQ(r->outWidth, 320);
    EXPECT_EQ(r->liveArea, (RecT{0, 0, 320, 180}));
    const DRect& e = r->gridExtent;
    EXPECT_NEAR((e.right - e.left) / (e.bottom - e.top), 320.0 / 180, 1e-9);
    EXPECT_NEAR((e.left + e.right) / 2, 0, 1e-9);
    EXPECT_NEAR((e.top + e.bottom) / 2, 0.5, 1e-6);  // centre found through 32-bit points
    // The candidate kept for a cover is the first that reaches it: the
    // whole grid is first covered at m = 3.38, where 1.78 m passes 6.
    EXPECT_NEAR(e.bottom - e.top, 2 * 3.38, 1e-9);
    EXPECT_TRUE(Reports("Using Grid: "));
    // The plate: the output's width seen in source pixels (54 a cell).
    r->backPlateWidth = 36;
    r->ComputeBackPlate();
    EXPECT_NEAR(r->outPlateWidth, 36 * (e.right - e.left) * 54 / 1920, 1e-6);
}

TEST_F(RectifyPlanTest, PlateWidthFollowsRowZeroOr999WithoutIt) {
    Grid(-7, 7, -3, 4);
    r->backPlateWidth = 36;
    ASSERT_EQ(r->PlanDimensions(text), 1);
    r->ComputeBackPlate();
    // 132 output pixels a cell against 54 source pixels a cell.
    EXPECT_NEAR(r->outPlateWidth, 36.0 * 2120 / 132 * 54 / 1920, 1e-4);
    EXPECT_TRUE(Reports("Plate width changes from 36.000 mm to "));
    r->ClearTrackers();
    r->report = "";
    Grid(-7, 7, 1, 4);
    ASSERT_EQ(r->PlanDimensions(text), 1);
    r->ComputeBackPlate();
    EXPECT_EQ(r->outPlateWidth, 999);
    EXPECT_FALSE(Reports("Plate width"));
}

}  // namespace
