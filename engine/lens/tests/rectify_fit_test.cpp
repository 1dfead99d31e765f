// The grid rectifier's rational polynomial fit: exact models are recovered
// exactly (affine in one pass, projective through the reweighting passes),
// the generated grid stops at the fit range, at fold-over and at the image
// edge, and point pairs from a data file are read, filtered and measured.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "engine/lens/rectify.h"
#include "engine/lens/tests/rectify_points_fixture.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

class RectifyFitTest : public RectifyPointsTest {
protected:
    // Largest distance of a generated point from f at its cell.
    double WorstOff(const std::function<PoinT(double, double)>& f) const {
        double worst = 0;
        for (size_t k = 0; k < r->gridPoints.size(); k++) {
            const PoinT want = f(r->gridPoints[k].x, r->gridPoints[k].y);
            worst = std::max(worst, std::hypot(r->imagePoints[k].x - want.x, r->imagePoints[k].y - want.y));
        }
        return worst;
    }
};

TEST_F(RectifyFitTest, AffineModelIsFittedExactlyInOnePass) {
    auto affine = [](double gx, double gy) {
        return PoinT(0.1 + 0.2 * gx + 0.03 * gy, -0.05 + 0.01 * gx + 0.25 * gy);
    };
    Measure(-4, 4, -3, 3, affine);
    r->fitFlags = 1;
    ASSERT_EQ(r->RectiFit(), 1);
    // The centre and scale normalise the measured grid.
    EXPECT_DOUBLE_EQ(r->fitCentre[0], 0);
    EXPECT_DOUBLE_EQ(r->fitScale[0], std::sqrt((2.0 / 8) * (2.0 / 6)));
    // X = a0 + a1 x + a2 y, Y = b0 + b1 x + b2 y with x = gx s, y = gy s.
    const double s = r->fitScale[0];
    const double want[6] = {0.1, 0.2 / s, 0.03 / s, -0.05, 0.01 / s, 0.25 / s};
    const int at[6] = {0, 1, 2, 28, 29, 30};
    for (int k = 0; k < 6; k++) EXPECT_NEAR(r->solution(at[k], 0), want[k], 1e-6) << at[k];
    for (int k = 0; k < 65; k++) {
        bool used = false;
        for (int u : at) used |= u == k;
        if (!used) {
            EXPECT_EQ(r->solution(k, 0), 0) << k;
        }
    }
    // One pass: the rows keep their base weights.
    for (int64_t i = 0; i < r->curWeights.rows; i++) EXPECT_EQ(r->curWeights(i, 0), r->baseWeights(i, 0));
    EXPECT_LT(r->fitRms, 1e-4);
    // The generated grid covers every cell whose point lies on the image,
    // each point exactly on the model; it reaches beyond the measured cells.
    EXPECT_LT(WorstOff(affine), 1e-6);
    for (size_t k = 0; k < r->imagePoints.size(); k++) {
        EXPECT_LE(std::fabs(r->imagePoints[k].x / r->aspect), 1.0f);
        EXPECT_LE(std::fabs(r->imagePoints[k].y), 1.0f);
    }
    EXPECT_LT(r->gridBounds.left, -4);
    EXPECT_GT(r->gridBounds.bottom, 3);
    const std::string rep(r->report);
    char line[128];
    const RecT& b = r->gridBounds;
    const char* form = "Rectifit enables:   grid %d %d %d %d\n";
    std::snprintf(line, sizeof line, form, b.left, b.right, b.top, b.bottom);
    EXPECT_NE(rep.find(line), std::string::npos) << rep;
    EXPECT_NE(rep.find("RectiFit final errors: RMS: 0.000"), std::string::npos) << rep;
}

// A projective grid (a plane seen at an angle) is X = (a + b x + c y) /
// (1 + g x + h y): the denominator terms with reweighting recover it.
TEST_F(RectifyFitTest, ProjectiveModelIsRecoveredWithTheDenominator) {
    auto persp = [](double gx, double gy) {
        const double d = 1 + 0.04 * gx - 0.03 * gy;
        return PoinT((0.05 + 0.15 * gx + 0.01 * gy) / d, (-0.02 + 0.005 * gx + 0.14 * gy) / d);
    };
    Measure(-5, 5, -4, 4, persp);
    r->fitFlags = 1 | 256;
    ASSERT_EQ(r->RectiFit(), 1);
    EXPECT_LT(r->fitRms, 1e-3);
    EXPECT_LT(WorstOff(persp), 2e-6);
    const std::string rep(r->report);
    EXPECT_NE(rep.find("Rectifit enables: D1  grid"), std::string::npos) << rep;
    // A quadratic model cannot fit it as well.
    Measure(-5, 5, -4, 4, persp);
    r->fitFlags = 1 | 2;
    ASSERT_EQ(r->RectiFit(), 1);
    EXPECT_GT(WorstOff(persp), 1e-4);
}

TEST_F(RectifyFitTest, GeneratedGridStopsAtRangeFoldAndImageEdge) {
    // X = 0.5 x - 0.2 x^2 with x = gx / 3 stops increasing at gx = 3.75;
    // Y = 0.45 y leaves the image after gy = 6.
    auto folding = [](double gx, double gy) {
        const double x = gx / 3, y = gy / 3;
        return PoinT(0.5 * x - 0.2 * x * x, 0.45 * y);
    };
    Measure(-3, 3, -3, 3, folding);
    r->fitFlags = 1 | 2;
    ASSERT_EQ(r->RectiFit(), 1);
    EXPECT_EQ(r->gridBounds.right, 3);
    EXPECT_EQ(r->gridBounds.top, -6);  // |Y| <= 1
    EXPECT_EQ(r->gridBounds.bottom, 6);
    EXPECT_LT(WorstOff(folding), 1e-6);

    Measure(-3, 3, -3, 3, folding);
    r->fitGridRange = RecT{-2, -1, 1, 1};
    ASSERT_EQ(r->RectiFit(), 1);
    EXPECT_EQ(r->gridBounds, (RecT{-2, -1, 1, 1}));
    EXPECT_EQ(r->gridPoints.size(), 4u * 3u);

    // A range that leaves out the origin grows nothing.
    Measure(-3, 3, -3, 3, folding);
    r->fitGridRange = RecT{1, 1, 3, 3};
    ASSERT_EQ(r->RectiFit(), 1);
    EXPECT_TRUE(r->gridPoints.empty());
}

TEST_F(RectifyFitTest, TooFewOrDegeneratePointsAreNotFitted) {
    Measure(0, 2, 0, 0, [](double gx, double gy) { return PoinT(0.1 * gx, 0.1 * gy); });
    r->fitFlags = 1;
    EXPECT_EQ(r->RectiFit(), 0);
    // Four points in one row have no area to normalise by.
    Measure(0, 3, 0, 0, [](double gx, double gy) { return PoinT(0.1 * gx, 0.1 * gy); });
    EXPECT_EQ(r->RectiFit(), 0);
    EXPECT_EQ(r->gridPoints.size(), 4u);
}

// Weights X^2 + Y^2 + 0 give the point on the image centre weight 0: it is
// left out of the fit and of the reported errors, which stay finite.
TEST_F(RectifyFitTest, AZeroWeightPointIsLeftOutOfTheErrors) {
    Measure(-2, 2, -2, 2, [](double gx, double gy) { return PoinT(0.1 * gx, 0.1 * gy); });
    r->fitFlags = 3;
    r->weightMode = 2;
    r->weightConstant = 0;
    ASSERT_EQ(r->RectiFit(), 1);
    EXPECT_TRUE(std::isfinite(r->fitRms));
    EXPECT_TRUE(std::isfinite(r->fitPercentErr));
    EXPECT_EQ(std::string(r->report).find("nan"), std::string::npos) << r->report;
}

class RectifyDataFileTest : public RectifyFitTest {
protected:
    // 100 pairs of frame 0 whose output is the input moved right by k e-4
    // (u units), and one pair of frame 12.
    std::string WriteData() {
        std::string text = "# frame in-x in-y out-x out-y\n";
        char line[128];
        for (int k = 0; k < 100; k++) {
            const double x = (k % 10 - 4.5) * 0.1, y = (k / 10 - 4.5) * 0.1;
            std::snprintf(line, sizeof line, "%d %.6f %.6f %.6f %.6f\n", 0, x, y, x + k * 1e-4, y);
            text += line;
        }
        text += "12 0.5 0.5 0.5 0.5\n";
        text += "not a pair\n";
        const std::string path = dir.file("pairs.txt");
        corvex::test::WriteFile(path, text);
        return path;
    }
    corvex::test::TempDir dir;
};

TEST_F(RectifyDataFileTest, PairsAreReadFilteredAndMeasured) {
    r->fitDataFile = WriteData().c_str();
    EXPECT_EQ(r->ReadRFdata(), 101);
    r->ClearTrackers();
    r->fitFirstFrame = 10;
    r->fitLastFrame = 11;
    EXPECT_EQ(r->ReadRFdata(), 0);
    r->fitFirstFrame = 0;
    r->fitLastFrame = 0;
    ASSERT_EQ(r->ReadRFdata(), 100);
    EXPECT_FLOAT_EQ(r->gridPoints[1].x, float(-0.35 * r->aspect));
    EXPECT_FLOAT_EQ(r->imagePoints[1].x, float((-0.35 + 1e-4) * r->aspect));

    // The identity model's errors: k e-4 of a half width for pair k; the
    // percentile index for 100 points is 94, reported as 95 %.
    r->fitFlags = 1;
    r->RFInit();
    r->RFGenAB();
    const double half = 0.5 * r->sourceWidth;
    double sum = 0;
    for (int k = 0; k < 100; k++) sum += k * k * 1e-8;
    EXPECT_NEAR(r->RFrms(-1), std::sqrt(sum / 100) * half, 1e-5 * half);
    EXPECT_DOUBLE_EQ(r->fitPercent, 95);
    EXPECT_NEAR(r->fitPercentErr, 94e-4 * half, 1e-5 * half);
    EXPECT_NEAR(r->fitMaxErr, 99e-4 * half, 1e-5 * half);
    EXPECT_NE(std::string(r->report).find("RectiFit initial errors: RMS: "), std::string::npos);
}

TEST_F(RectifyDataFileTest, RegularGridReplacesThePairs) {
    r->fitDataFile = WriteData().c_str();
    r->fitFlags = 1;
    for (int rows : {18, 19}) {
        SCOPED_TRACE(rows);
        r->ClearTrackers();
        r->fileGridRows = rows;
        r->fitFirstFrame = r->fitLastFrame = 0;
        ASSERT_EQ(r->ReadRFdata(), 100);
        ASSERT_EQ(r->RectiFit(), 1);
        EXPECT_DOUBLE_EQ(r->fitScale[0], 2.0 / 19);
        EXPECT_DOUBLE_EQ(r->fitCentre[0], 0);
        // About the identity: 19 rows of cells over the image height.
        EXPECT_EQ(r->gridBounds.top, -9);
        EXPECT_EQ(r->gridBounds.bottom, 9);
    }
}

// Pairs with one wild point (found by fuzzing): the fit maps the whole grid
// range into the image, and regenerating that grid must stay linear in its
// size (it once kept its visited cells in a sorted array: quadratic).
TEST_F(RectifyDataFileTest, FitCoveringTheWholeGridRangeRegeneratesIt) {
    r->fitDataFile = CORVEX_TEST_DATA "/rectify_pairs_degenerate.txt";
    ASSERT_EQ(r->ReadRFdata(), 79);
    r->fitGridRange = RecT{-150, -150, 150, 150};
    r->fitFlags = 1 | 2 | 4 | 256;
    ASSERT_EQ(r->RectiFit(), 1);
    EXPECT_GT(r->gridPoints.size(), 10000u);
    for (size_t k = 0; k < r->gridPoints.size(); k++) {
        ASSERT_LE(std::fabs(r->gridPoints[k].x), 150);
        ASSERT_LE(std::fabs(r->gridPoints[k].y), 150);
        ASSERT_LE(std::fabs(r->imagePoints[k].x / r->aspect), 1.0f + 1e-6f);
        ASSERT_LE(std::fabs(r->imagePoints[k].y), 1.0f + 1e-6f);
    }
}

TEST_F(RectifyDataFileTest, ClimbingOrMissingFilesGiveNoPairs) {
    const std::string path = WriteData();
    const std::string leaf = dir.path().substr(dir.path().rfind('/') + 1);
    const std::string climbing = dir.path() + "/../" + leaf + "/pairs.txt";
    r->fitDataFile = climbing.c_str();
    EXPECT_EQ(r->ReadRFdata(), 0);
    EXPECT_NE(std::string(r->report).find("may not climb folders"), std::string::npos) << r->report;
    r->fitDataFile = dir.file("missing.txt").c_str();
    EXPECT_EQ(r->ReadRFdata(), 0);
    r->fitDataFile = "";
    EXPECT_EQ(r->ReadRFdata(), 0);
    EXPECT_TRUE(r->gridPoints.empty());
}

// A data file holds at most what a grid can use: more pairs, or more bytes,
// and it is refused whole with a line that says so (and nothing read).
TEST_F(RectifyDataFileTest, FilesPastWhatAGridHoldsAreRefused) {
    auto pairs = [](int n) {
        std::string text;
        char line[128];
        for (int k = 0; k < n; k++) {
            const double x = (k % 100 - 49.5) * 0.02, y = (k / 100 % 100 - 49.5) * 0.02;
            std::snprintf(line, sizeof line, "0 %.6f %.6f %.6f %.6f\n", x, y, x * 0.99, y * 0.99);
            text += line;
        }
        return text;
    };
    const struct {
        const char* name;
        std::string text;
        int read;
        const char* why;
    } cases[] = {
        {"at_the_cap.txt", pairs(kRectifyMaxPairs), kRectifyMaxPairs, nullptr},
        {"one_more.txt", pairs(kRectifyMaxPairs + 1), 0,
         "holds more than 4096 point pairs; no points read."},
        {"too_large.txt", std::string(size_t(kRectifyMaxDataBytes) + 1, '#') + "\n" + pairs(10), 0,
         "is larger than 2097152 bytes; no points read."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        r->ClearTrackers();
        r->report = "";
        const std::string path = dir.file(c.name);
        corvex::test::WriteFile(path, c.text);
        r->fitDataFile = path.c_str();
        EXPECT_EQ(r->ReadRFdata(), c.read);
        EXPECT_EQ(r->gridPoints.size(), size_t(c.read));
        EXPECT_EQ(r->imagePoints.size(), size_t(c.read));
        if (c.why) {
            EXPECT_NE(std::string(r->report).find(c.why), std::string::npos) << r->report;
        }
    }
}

}  // namespace
