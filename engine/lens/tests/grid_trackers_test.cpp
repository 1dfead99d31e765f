// The grid finder's tracker stages (making, refining, thinning) in their
// fast form against the plain one, each tracker made alone with every write
// recorded: the same scene to the byte, the same undo step.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/lens/lens_grid_find.h"
#include "engine/scene/ruid.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/refine_frame.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/checkerboard.h"
#include "testsupport/pool_scope.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

int64_t StillClock() { return 0; }

class GridTrackersFormsTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        corvex::shotkit::CheckerboardOptions board;
        board.width = 960;
        board.height = 540;
        board.cellPixels = 48;
        board.noiseSigma = 2;
        ParallelServer renderPool(8);
        board.pool = &renderPool;
        std::string error;
        // A second frame of finer cells, which a refinement at frame 0 must
        // never read.
        corvex::shotkit::CheckerboardOptions finer = board;
        finer.cellPixels = 36;
        ASSERT_EQ(corvex::shotkit::AttachCheckerboardShot(*app, 0, {board, finer}, dir.path(), truth, &error),
                  1)
            << error;
        width = board.width;
        height = board.height;
        savedClock = SetRUIDClock(&StillClock);
        // An older tracker, selected: the finder clears the selection.
        app->SetSelected(app->NewTracker(cam), 1);
        app->Accept("before");
    }
    void TearDown() override {
        SetRUIDClock(savedClock);
        FreshSceneTest::TearDown();
    }

    // Every grid point as a candidate, some twice (a pixel or two apart,
    // refined onto one point and thinned), some too weak; in scan order.
    std::vector<GridCorner> Candidates() const {
        std::vector<GridCorner> list;
        int k = 0;
        for (const auto& t : truth[0].points) {
            if (!t.inside) continue;
            auto at = [&](double dx, double dy, int strength) {
                GridCorner c;
                c.u = float(2 * (t.pixel.x + dx + 0.5) / width - 1);
                c.v = float(2 * (t.pixel.y + dy + 0.5) / height - 1);
                c.strength = uint16_t(strength);
                list.push_back(c);
            };
            at(0.4, -0.3, 3000 + k);
            if (k % 3 == 0) at(-0.5, 1.6, 2560);
            if (k % 7 == 0) at(0.2, 0.2, 2559);
            k++;
        }
        std::stable_sort(list.begin(), list.end(),
                         [](const GridCorner& a, const GridCorner& b) { return a.v < b.v; });
        return list;
    }

    std::string Dump() { return std::string(static_cast<const char*>(app->DumpText())); }

    corvex::test::TempDir dir;
    std::vector<corvex::shotkit::CheckerboardFrame> truth;
    int width = 0, height = 0;
    RUIDClock savedClock = nullptr;
};

// On a pool the fast form refines the candidates while it makes their
// trackers; with a filter the grey search does not serve (1) it refines them
// again once they are made.
TEST_F(GridTrackersFormsTest, FastStagesMakeThePlainStagesSceneAndUndoStep) {
    for (int filter : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "filter " << filter);
        app->SetShotSupvFilterType(0, filter);
        app->Accept("filter");
        const std::vector<GridCorner> list = Candidates();
        const int b = 6;
        const double tv = 4.0 / height, tu = 4.0 * (16.0 / 9.0) * height / width / height;
        const std::string before = Dump();
        std::vector<std::string> after;
        std::vector<int> kept;
        for (int threads : {0, 8})
            for (bool plain : {true, false}) {
                SCOPED_TRACE(testing::Message() << threads << " threads, " << (plain ? "plain" : "fast"));
                corvex::test::PoolScope pool(threads);
                RUID_high_water = 5000;  // the same ids every time
                kept.push_back(MakeGridTrackers(*app, cam, 0, list, b, width, tu, tv, plain));
                after.push_back(Dump());
                EXPECT_EQ(app->NSelected(), 0);
                for (TkInt t = 0; t < app->TNTracker(); t++) EXPECT_EQ(app->GetTrackerCache(t)->tracker, t);
                app->Accept("Lens grid find");
                app->UndoScene(0);
                EXPECT_EQ(Dump(), before);
                app->RedoScene();
                EXPECT_EQ(Dump(), after.back());
                app->UndoScene(0);
                app->ReloadTrackers();
            }
        // Thinned to one tracker a point; the dump holds every position, key,
        // history entry, name and id.
        EXPECT_GT(kept[0], 100);
        EXPECT_LT(size_t(kept[0]), list.size());
        for (size_t i = 1; i < after.size(); i++) {
            EXPECT_EQ(kept[i], kept[0]) << i;
            EXPECT_EQ(after[i], after[0]) << i;
        }
    }
}

TEST_F(GridTrackersFormsTest, RefinementIsTheGeneralPathsAtEveryFactorFilterAndChannel) {
    // The grey path serves factors 4 and 8 with the linear filter and the
    // image's own channel; the rest go the general way. Either way each
    // refined position and score is the general path's.
    std::vector<TkInt> made;
    std::vector<PoinT> starts;
    int k = 0;
    for (const auto& t : truth[0].points) {
        if (!t.inside || k++ % 5) continue;
        const TkInt tk = app->NewTracker(cam);
        app->SetTrackerType(tk, kTrackerSymmetric);
        app->SetTrackerSizeAspect(tk, 0, 2.0 * 6 / width, 1.0);
        made.push_back(tk);
        starts.push_back(PoinT(t.uv.x + 0.7 / width, t.uv.y - 0.5 / height));
    }
    ASSERT_GT(made.size(), 20u);
    // An interlaced shot rebuilds the rows of the field it does not keep:
    // a window cut from a held frame must rebuild them too.
    struct Case {
        int factor, filter, channel, interlaced;
    } cases[] = {{4, 0, 0, 0}, {8, 0, 0, 0}, {4, 0, 5, 0}, {4, 1, 0, 0}, {8, 3, 0, 0},
                 {4, 0, 2, 0}, {4, 0, 4, 0}, {1, 0, 0, 0}, {4, 0, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.factor << " " << c.filter << " " << c.channel << " " << c.interlaced);
        app->SetShotHiRez(0, c.factor);
        app->SetShotSupvFilterType(0, c.filter);
        app->SetShotIntlc(0, c.interlaced);
        // The frame held for the batch, and one held at another frame, which
        // the refinement must not use.
        const RefineFrame held(*app, 0, 0), other(*app, 0, 1);
        for (size_t i = 0; i < made.size(); i++) {
            app->SetPlanarChannel(made[i], c.channel);
            PoinT plain = starts[i];
            double plainFom = -2;
            app->plainRefine = 1;
            const int plainCode = app->RefineTracker(made[i], 0, 3.0, plain, plainFom);
            app->plainRefine = 0;
            EXPECT_GT(plainCode, 0) << i;
            for (const RefineFrame* frame : {static_cast<const RefineFrame*>(nullptr), &held, &other}) {
                PoinT fast = starts[i];
                double fastFom = -1;
                EXPECT_EQ(app->RefineTracker(made[i], 0, 3.0, fast, fastFom, frame), plainCode) << i;
                EXPECT_EQ(fast.x, plain.x) << i;
                EXPECT_EQ(fast.y, plain.y) << i;
                EXPECT_EQ(fastFom, plainFom) << i;
                // From settings read before and nothing of the scene: the
                // grey path's answer where it serves and the frame is held,
                // else -1 and nothing written.
                const RefineSettings settings = app->RefineSettingsOf(made[i], 0, 3.0);
                const bool serves = (c.factor == 4 || c.factor == 8) && (c.filter == 0 || c.filter > 3) &&
                                    (c.channel == 0 || c.channel == 5) && frame == &held;
                PoinT free = starts[i];
                double freeFom = -1;
                const int freeCode = app->RefineWith(settings, -1, 0, 3.0, free, freeFom, frame, true);
                if (!serves) {
                    EXPECT_EQ(freeCode, -1) << i;
                    EXPECT_EQ(free.x, starts[i].x) << i;
                    EXPECT_EQ(freeFom, -1) << i;
                    continue;
                }
                EXPECT_EQ(freeCode, plainCode) << i;
                EXPECT_EQ(free.x, plain.x) << i;
                EXPECT_EQ(free.y, plain.y) << i;
                EXPECT_EQ(freeFom, plainFom) << i;
            }
        }
    }
    app->SetShotIntlc(0, 0);
}

}  // namespace
