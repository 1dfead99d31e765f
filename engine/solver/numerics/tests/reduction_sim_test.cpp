// The bundle reduction timing simulation: its result text, its data and the
// product both trials compute.

#include "engine/solver/numerics/reduction_sim.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <regex>
#include <string>

#include "engine/solver/numerics/tests/numerics_fixtures.h"

using numerics_test::PoolScope;

namespace {

// -sum W1' W2 on the lower triangle, directly.
double LowerDiff(const BunSimul& s) {
    // Only j <= i is compared, so whatever the reduction leaves above the diagonal does not count.
    double worst = 0;
    for (int i = 0; i < s.cols; i++)
        for (int j = 0; j <= i; j++) {
            double v = 0;
            for (int m = 0; m < s.blocks; m++)
                for (int r = 0; r < s.rows; r++) v -= s.W1[m](r, i) * s.W2[m](r, j);
            worst = std::max(worst, std::fabs(s.reduced(i, j) - v));
        }
    return worst;
}

TEST(ReductionSim, ResultText) {
    PoolScope pool(4);
    RString out;
    ASSERT_EQ(BundleSimulation(10, 100, 6, 48, out), 1);
    const std::string text(static_cast<const char*>(out));
    const std::regex form(
        R"(\d+\.\d\d Args\(10,100,6,48\): \d+\.\d\d \d+\.\d\d \d+\.\d\d \d+\.\d\d \d+\.\d\d)");
    EXPECT_TRUE(std::regex_match(text, form)) << text;
}

TEST(ReductionSim, BothTrialsComputeTheProduct) {
    // The tile count is 39 / t rounded up: t = 7 gives 6 tiles, the last of 39 - 35 = 4 columns,
    // and t = 40 gives one tile of 39. With INT_MAX, rounding up as (39 + t - 1) / t would
    // overflow an int.
    struct Case {
        int pool, t, tiles;
    } cases[] = {{0, 0, 0}, {4, 0, 0}, {0, 7, 6}, {4, 7, 6}, {4, 40, 1}, {16, 5, 8}, {4, INT_MAX, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.pool << " " << k.t);
        PoolScope pool(k.pool);
        BunSimul s(5, 13, 6, k.t);  // 39 columns
        ASSERT_EQ(s.cols, 39);
        s.Prepare();
        if (k.t == 0) {
            s.UTrial();
            EXPECT_NE(s.workerCopies, nullptr);
        } else {
            DSimulTask task(&s, s.blocks, s.cols, k.t);
            EXPECT_EQ(task.tiles, k.tiles);
            // Lower-triangle tile pairs with the diagonal included: 6 tiles make 21.
            EXPECT_EQ(task.pairs.Count(), k.tiles * (k.tiles + 1) / 2);
            EXPECT_EQ(task.tileSizes[task.tiles - 1], 39 - (k.tiles - 1) * k.t);
            EXPECT_EQ(s.workerCopies, nullptr);
            s.BTrial();
        }
        EXPECT_LT(LowerDiff(s), 1e-12);
        EXPECT_GT(s.Run(), 0);
        EXPECT_EQ(s.trialTimes.Count(), 7);
    }
}

TEST(ReductionSim, SameArgumentsSameData) {
    // The two differ only in tile size, which must not change the data, so timings with and
    // without tiles are over the same numbers. The comparison is exact, and W2 repeats W1.
    BunSimul a(3, 4, 6, 0), b(3, 4, 6, 12);
    for (int m = 0; m < 3; m++)
        for (int64_t i = 0; i < a.W1[m].count; i++) {
            ASSERT_EQ(a.W1[m].data[i], b.W1[m].data[i]);
            ASSERT_EQ(a.W2[m].data[i], a.W1[m].data[i]);
        }
}

TEST(ReductionSim, ArgumentsOutOfRange) {
    // The last two rows have no zero or negative size but are too big: 100000 points mean 300000
    // columns, a reduced matrix of 9e10 elements, and 2000000 blocks of 60 x 3000 hold 3.6e11.
    const int bad[][4] = {{0, 10, 6, 0},   {10, 0, 6, 0},       {10, 10, 0, 0},
                          {10, 10, 6, -1}, {10, 100000, 6, 48}, {2000000, 1000, 60, 0}};
    for (const auto& a : bad) {
        RString out;
        EXPECT_EQ(BundleSimulation(a[0], a[1], a[2], a[3], out), 0);
        EXPECT_NE(std::string(static_cast<const char*>(out)).find("out of range"), std::string::npos);
    }
}

}  // namespace
