// The lens grid analysis on twelve rendered views of a flat board through a
// known lens (OpenCV's projectPoints), tilted 0 to 40 degrees and turned in
// the image up to 17 degrees, as trackers named by their cells, in several
// orders of the views; and on the two views nearest square on.
//
// The staged fit holds the board within 5 degrees of square on and of
// level and cannot follow these views; the fit from each board's own pose
// takes over and must reach the truth whatever the order. The two views
// nearest square on fix no perspective: refused, saying why, the shot left
// as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "engine/lens/lens_grid.h"
#include "engine/lens/tests/lens_grid_shot_state.h"
#include "engine/lens/tests/rendered_board_views.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/board_photos.h"
#include "testsupport/pool_scope.h"
#include "testsupport/sanitizer.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

class LensGridTiltedTest : public corvex::test::FreshSceneTest {
protected:
    // One tracker per board corner named "column,row", tracked where the
    // view holds it; the first made is returned as a probe.
    TkInt AddViews(const corvex::test::BoardTracks& tracks) {
        UndoSuspender quiet(app);
        TkInt first = -1;
        for (const auto& [cell, track] : tracks) {
            const TkInt t = app->NewTracker(cam);
            if (first < 0) first = t;
            char name[32];
            std::snprintf(name, sizeof name, "%d,%d", cell.first, cell.second);
            app->SetTrackerName(t, name);
            app->SetTrackerEnable(t, 0, 1);
            for (const auto& [f, uv] : track)
                app->SetTrackerHistory(t, f, TrackProcessed | TrackEnabled | TrackValid, uv, 1.0, 0);
        }
        return first;
    }
};

TEST_F(LensGridTiltedTest, TiltedViewsAreRecoveredOrRefusedInAnyOrder) {
    if (!corvex::test::PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "python3-opencv is not installed";
#ifdef CORVEX_UNDER_ASAN
    // Six staged fits of views far outside the model take minutes here;
    // the paths they run are the other lens grid tests'.
    GTEST_SKIP() << "measured in the optimised build";
#endif
    const corvex::test::RenderedBoardLens truth;
    enum Expect { kTruth, kHolds, kRefused };
    struct Case {
        const char* order;
        int quartic;
        Expect expect;
        const char* reason;  // what a refusal names
    } cases[] = {
        {"forward", 1, kTruth, ""},
        {"reversed", 1, kTruth, ""},
        {"shuffled", 1, kTruth, ""},
        // Without the quartic term the lens's k2 is left to the cubic one:
        // the focal length holds, k1 does not.
        {"forward", 0, kHolds, ""},
        // Tilted at most 3.6 degrees, the second view turned 11 degrees in
        // the image: the staged fit blames the turn, not a tilt.
        {"square-on", 0, kRefused, "(third angle 0.19"},
        {"square-on", 1, kRefused, "the grid's points do not determine it"},
    };
    corvex::test::PoolScope pool(8);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.order) + (c.quartic ? " with the quartic terms" : ""));
        TearDown();
        SetUp();
        corvex::test::TempDir dir;
        const corvex::test::BoardTracks tracks = corvex::test::RenderTiltedBoardViews(c.order, truth);
        ASSERT_EQ(tracks.size(), 54u);
        const int views = int(tracks.begin()->second.size());
        corvex::test::OpenPhotoShot(app, dir.path(), views, truth.width, truth.height);
        const TkInt probe = AddViews(tracks);
        const ShInt shot = app->GetObjShot(cam);
        const LensGridShotState before = LensGridShotNow(app, shot, cam, probe, 1);

        LensGridArgs args;
        args.object = cam;
        args.quartic = c.quartic;
        LensGrid grid(app, args);
        LensGridResult result;
        const int ok = grid.Run(result);
        ASSERT_EQ(grid.usableCount, views);
        // The model's perspective is one over the focal length in half image
        // heights; its radius is in half heights, OpenCV's in focal lengths.
        // An applied lens was rescaled to the padded image.
        const LensGridFrame& r0 = grid.records[0];
        const double F = 1 / std::exp(r0.logPerspective);
        const double pad = ok ? 1 + std::max(std::fabs(result.centreU), std::fabs(result.centreV)) : 1;
        const double focal = F * truth.height / 2, k1 = r0.n2 / (pad * pad) * F * F;
        std::printf(
            "%s, quartic %d: answered %d, rms %.4f px, focal %.2f px (%+.2f %%), k1 %.4f (%+.1f %%)%s%s\n",
            c.order, c.quartic, ok, grid.finalError, focal, 100 * (focal / truth.focal - 1), k1,
            100 * (k1 / truth.k1 - 1), ok ? "" : ": ", static_cast<const char*>(grid.message));
        if (c.expect != kRefused) {
            ASSERT_EQ(ok, 1) << grid.message;
            EXPECT_EQ(grid.message.Len(), 0);
            EXPECT_NEAR(focal, truth.focal, 0.005 * truth.focal);
            EXPECT_LT(result.error, c.expect == kTruth ? 0.01 : 0.1);
            if (c.expect == kTruth) {
                EXPECT_NEAR(k1, truth.k1, 0.05 * std::fabs(truth.k1));
            }
            EXPECT_NE(LensGridShotNow(app, shot, cam, probe, 1).distort, before.distort);
            continue;
        }
        ASSERT_EQ(ok, 0);
        const std::string why(static_cast<const char*>(grid.message));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_NE(why.find("too near square on to fix the perspective"), std::string::npos) << why;
        EXPECT_NE(why.find("nothing was applied"), std::string::npos) << why;
        EXPECT_EQ(why.find("tilted"), std::string::npos) << why;
        ExpectSameShot(LensGridShotNow(app, shot, cam, probe, 1), before);
    }
}

}  // namespace
