// Rows of the outlier table (testsupport/outlier_table.h): the runs that once
// answered success from a wrecked first solve, from a clean-up that deleted
// every tracker or cleaned a sound solve down to a handful, beside runs that
// hold. The whole table (seeds 1-40, 5-20 %) is the benchmark's.

#include "testsupport/outlier_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/solver/driver/tests/model_fixture.h"
#include "testsupport/sanitizer.h"
#include "testsupport/shot_kit_test.h"

namespace corvex::shotkit {
namespace {

using corvex::test::Joined;

class OutlierTableTest : public corvex::test::ShotKitSceneTest {
protected:
    // Two whole solves of 200 frames a row: too slow under the sanitizers.
    void SetUp() override {
        ShotKitSceneTest::SetUp();
#ifdef CORVEX_UNDER_ASAN
        GTEST_SKIP() << "whole solves of 200 frames under the sanitizers";
#endif
    }
    OutlierOutcome Run(const OutlierRun& run) {
        Pool(8);
        OutlierOutcome out;
        EXPECT_EQ(RunOutlierSolve(*app, run, out), 1);
        std::printf(
            "seed %2d %2.0f%% clean-up %d: answer %d, fov %.3f deg, angle %.3g deg, missing %d, %.3f "
            "hpix, good kept %d/%d, outliers kept %d\n",
            static_cast<int>(run.seed), run.share * 100, run.cleanup, out.answer, out.check.maxFovDeg,
            out.check.maxAngleDeg, out.check.missing, out.check.rmsHpix, out.goodKept, out.good,
            out.outliersKept);
        return out;
    }
};

// A first solve wrecked by 10 % of outliers (the camera turned, the field of
// view at a degree, under the adjustment's error limit) is not built on: no
// clean-up deletes its trackers, and the scene solve fails and says so.
TEST_F(OutlierTableTest, WreckedFirstSolveIsNotCleanedUpAndFails) {
    OutlierRun run;
    run.seed = 25;
    run.share = 0.10;
    run.cleanup = true;
    const OutlierOutcome out = Run(run);
    EXPECT_FALSE(out.Dishonest()) << Joined(out.log);
    EXPECT_EQ(out.answer, 0) << Joined(out.log);
    EXPECT_EQ(out.goodKept, out.good);
    EXPECT_TRUE(corvex::test::Has(out.log, "*** The initial solve failed: trackers were not cleaned up."))
        << Joined(out.log);
    EXPECT_TRUE(corvex::test::Has(out.log, "Scene not solved.")) << Joined(out.log);
}

// A first solve that holds but is pulled off by 10 % of outliers: the
// clean-up takes the outliers and keeps the sound trackers the total error
// limit would have deleted with them (it says how many), and the refined
// solve lands on the truth.
TEST_F(OutlierTableTest, PulledFirstSolveKeepsItsSoundTrackers) {
    OutlierRun run;
    run.seed = 24;
    run.share = 0.10;
    run.cleanup = true;
    const OutlierOutcome out = Run(run);
    EXPECT_EQ(out.answer, 1) << Joined(out.log);
    EXPECT_FALSE(out.Dishonest()) << Joined(out.log);
    EXPECT_LT(out.check.maxFovDeg, 0.1);
    EXPECT_GE(out.goodKept, 0.6 * out.good);
    EXPECT_EQ(out.outliersKept, 0);
    EXPECT_TRUE(corvex::test::HasPrefix(out.log, "    Kept ")) << Joined(out.log);
}

// A probe over a chosen part of the table: CORVEX_OUTLIER_TABLE="first last
// share%" runs those seeds at that share, clean-up off and on.
TEST_F(OutlierTableTest, Probe) {
    const char* spec = std::getenv("CORVEX_OUTLIER_TABLE");
    if (!spec) GTEST_SKIP() << "CORVEX_OUTLIER_TABLE not set";
    int first = 1, last = 40, share = 10;
    std::sscanf(spec, "%d %d %d", &first, &last, &share);
    for (int s = first; s <= last; s++)
        for (int c = 0; c < 2; c++) {
            OutlierRun run;
            run.seed = s;
            run.share = share / 100.0;
            run.cleanup = c;
            const OutlierOutcome out = Run(run);
            EXPECT_FALSE(out.Dishonest()) << Joined(out.log);
            if (getenv("CORVEX_OUTLIER_LOG")) std::printf("%s\n", Joined(out.log).c_str());
        }
}

}  // namespace
}  // namespace corvex::shotkit
