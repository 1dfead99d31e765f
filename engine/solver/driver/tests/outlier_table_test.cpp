// Rows of the outlier table (testsupport/outlier_table.h): runs whose first
// solve a few outliers wreck or pull off the truth, recovered by solving
// again without them. The whole table (seeds 1-40, 5-20 %, 40 and 80 px) is
// the benchmark's.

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
    OutlierOutcome Run(const OutlierRun& run, int threads = 8) {
        Pool(threads);
        OutlierOutcome out;
        EXPECT_EQ(RunOutlierSolve(*app, run, out), 1);
        std::printf(
            "seed %2d %2.0f%% %2.0f px clean-up %d: answer %d, fov %.3f deg, angle %.3g deg, missing %d, "
            "%.3f "
            "hpix, good kept %d/%d, outliers kept %d\n",
            static_cast<int>(run.seed), run.share * 100, run.pixels, run.cleanup, out.answer,
            out.check.maxFovDeg, out.check.maxAngleDeg, out.check.missing, out.check.rmsHpix, out.goodKept,
            out.good, out.outliersKept);
        return out;
    }
};

// A first solve wrecked by 10 % of outliers (the camera turned, the field of
// view collapsed to a fifth of a degree) is not built on: the solve runs
// again without the eight trackers whose tracks jump about, that run passes
// and replaces it, and the clean-up deletes only the trackers set aside.
TEST_F(OutlierTableTest, WreckedFirstSolveRunsAgainWithoutItsOutliers) {
    OutlierRun run;
    run.seed = 25;
    run.share = 0.10;
    run.cleanup = true;
    const OutlierOutcome out = Run(run);
    EXPECT_FALSE(out.Dishonest()) << Joined(out.log);
    EXPECT_EQ(out.answer, 1) << Joined(out.log);
    EXPECT_LT(out.check.maxFovDeg, 0.1);
    EXPECT_EQ(out.goodKept, out.good);
    EXPECT_EQ(out.outliersKept, 0);
    EXPECT_TRUE(corvex::test::HasPrefix(out.log, "Camera01: *** The field of view was solved to "))
        << Joined(out.log);
    EXPECT_TRUE(corvex::test::HasPrefix(out.log, "Camera01: solving again with 8 of 80 trackers set aside"))
        << Joined(out.log);
    EXPECT_TRUE(corvex::test::HasPrefix(out.log, "Camera01: the solve again without 8 of 80 trackers passes"))
        << Joined(out.log);
    EXPECT_TRUE(corvex::test::Has(out.log, "    Deleted 8 unsolved/behind trackers")) << Joined(out.log);
    EXPECT_FALSE(corvex::test::Has(out.log, "*** The initial solve failed: trackers were not cleaned up."))
        << Joined(out.log);
    EXPECT_TRUE(corvex::test::Has(out.log, "Solved the scene.")) << Joined(out.log);
}

// The run again gives the same solve to the last bit on one worker and on
// eight.
TEST_F(OutlierTableTest, TheRunAgainIsTheSameOnOneWorkerAndOnEight) {
    OutlierRun run;
    run.seed = 25;
    run.share = 0.10;
    const OutlierOutcome eight = Run(run, 8);
    TearDown();
    SetUp();
    const OutlierOutcome one = Run(run, 1);
    EXPECT_EQ(eight.answer, 1);
    EXPECT_EQ(one.answer, eight.answer);
    EXPECT_EQ(one.check.maxFovDeg, eight.check.maxFovDeg);
    EXPECT_EQ(one.check.rmsHpix, eight.check.rmsHpix);
    EXPECT_EQ(one.check.maxAngleDeg, eight.check.maxAngleDeg);
}

// A first solve that passes but is pulled off its trackers' noise by 10 %
// of outliers runs again without them; the clean-up after it has only the
// trackers set aside to delete, every sound tracker is kept, and the
// refined solve lands on the truth.
TEST_F(OutlierTableTest, PulledFirstSolveRunsAgainWithoutItsOutliers) {
    OutlierRun run;
    run.seed = 24;
    run.share = 0.10;
    run.cleanup = true;
    const OutlierOutcome out = Run(run);
    EXPECT_EQ(out.answer, 1) << Joined(out.log);
    EXPECT_FALSE(out.Dishonest()) << Joined(out.log);
    EXPECT_LT(out.check.maxFovDeg, 0.1);
    EXPECT_EQ(out.goodKept, out.good);
    EXPECT_EQ(out.outliersKept, 0);
    EXPECT_TRUE(corvex::test::HasPrefix(out.log, "Camera01: the solve again without 8 of 80 trackers passes"))
        << Joined(out.log);
    EXPECT_TRUE(corvex::test::Has(out.log, "    Deleted 8 unsolved/behind trackers")) << Joined(out.log);
}

// Outliers of 80 px, easier to tell from the rest, once failed every run: a
// fifth of the trackers jumping about wrecked the first solve, and nothing
// set them aside. Solved again without them, the shot lands on the truth
// with every sound tracker kept.
TEST_F(OutlierTableTest, AFifthOfTheTrackersJumpingByEightyPixelsAreSetAside) {
    OutlierRun run;
    run.seed = 1;
    run.share = 0.20;
    run.pixels = 80;
    run.cleanup = true;
    const OutlierOutcome out = Run(run);
    EXPECT_EQ(out.answer, 1) << Joined(out.log);
    EXPECT_FALSE(out.Dishonest()) << Joined(out.log);
    EXPECT_LT(out.check.maxFovDeg, 0.1);
    EXPECT_EQ(out.goodKept, out.good);
    EXPECT_EQ(out.outliersKept, 0);
    EXPECT_TRUE(corvex::test::HasPrefix(out.log, "Camera01: solving again with 16 of 80 trackers set aside"))
        << Joined(out.log);
}

// A probe over a chosen part of the table: CORVEX_OUTLIER_TABLE="first last
// share% [pixels]" runs those seeds at that share, clean-up off and on.
TEST_F(OutlierTableTest, Probe) {
    const char* spec = std::getenv("CORVEX_OUTLIER_TABLE");
    if (!spec) GTEST_SKIP() << "CORVEX_OUTLIER_TABLE not set";
    int first = 1, last = 40, share = 10;
    double pixels = 40;
    std::sscanf(spec, "%d %d %d %lf", &first, &last, &share, &pixels);
    for (int s = first; s <= last; s++)
        for (int c = 0; c < 2; c++) {
            OutlierRun run;
            run.seed = s;
            run.share = share / 100.0;
            run.pixels = pixels;
            run.cleanup = c;
            const OutlierOutcome out = Run(run);
            EXPECT_FALSE(out.Dishonest()) << Joined(out.log);
            if (getenv("CORVEX_OUTLIER_LOG")) std::printf("%s\n", Joined(out.log).c_str());
        }
}

}  // namespace
}  // namespace corvex::shotkit
