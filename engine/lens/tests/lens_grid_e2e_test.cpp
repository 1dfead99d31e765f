// The lens grid from footage to lens: a checkerboard rendered at 1920 x 1080
// through the classic lens k = -0.05, the board turning a little from frame
// to frame; its corners found on the first frame (LensGridFind), tracked
// through the shot (the outline junctions, no corners, deleted), then the
// whole analysis (AnalyzeLensGrid): the cells named as the board has them,
// the fit's error and the distortion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine/lens/lens_grid.h"
#include "engine/platform/tab.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/checkerboard.h"
#include "testsupport/pool_scope.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::shotkit::CheckerboardFrame;
using corvex::shotkit::CheckerboardOptions;

class LensGridEndToEndTest : public corvex::test::FreshSceneTest {
protected:
    PoinT Pixel(const PoinT& uv) const {
        return PoinT((uv.x + 1) * width / 2 - 0.5, (uv.y + 1) * height / 2 - 0.5);
    }
    // The board point nearest a tracker's position at a frame, and how far.
    const corvex::shotkit::GridPointTruth* Nearest(const PoinT& uv, int frame, double& distance) const {
        const PoinT p = Pixel(uv);
        const corvex::shotkit::GridPointTruth* best = nullptr;
        distance = 1e9;
        for (const auto& t : truth[size_t(frame)].points) {
            const double d = std::hypot(p.x - t.pixel.x, p.y - t.pixel.y);
            if (d < distance) distance = d, best = &t;
        }
        return best;
    }

    corvex::test::TempDir dir;
    std::vector<CheckerboardFrame> truth;
    int width = 1920, height = 1080;
};

TEST_F(LensGridEndToEndTest, RenderedBoardThroughAKnownLens) {
    corvex::test::PoolScope pool(8);
    // The analysis fits one grid spacing and angles within 5 degrees to all
    // frames: the board keeps its distance and sways a little, each view
    // tilted so that it shows the perspective.
    const double poses[][3] = {{1.0, 2.5, -3.0}, {1.3, 3.0, -2.5}, {1.6, 3.4, -2.0}, {1.9, 2.9, -1.5}};
    std::vector<CheckerboardOptions> views;
    for (const auto& p : poses) {
        CheckerboardOptions o;  // 1920 x 1080, k = -0.05, 16 x 9 cells, 50 degrees
        o.rollDeg = p[0];
        o.tiltDeg = p[1];
        o.panDeg = p[2];
        views.push_back(o);
    }
    std::string error;
    ASSERT_EQ(corvex::shotkit::AttachCheckerboardShot(*app, 0, views, dir.path(), truth, &error), 1) << error;
    const int frames = int(views.size());

    const int found = app->LensGridFind(cam, 0, 1);
    ASSERT_GE(found, 15 * 8);
    // The finder also marks the junctions of the outer squares with the
    // margin, a few pixels off (they are no checkerboard corners): they go,
    // as the user deletes them before the analysis.
    Tab<int> outline;
    for (int i = 0; i < app->NTracker(cam); i++) {
        double d = 0;
        const TkInt t = app->Tracker(cam, i);
        if (!Nearest(app->GetTrackerPos(t, 0, 0), 0, d)->inner) outline.Append(t);
    }
    app->DeleteSelectedTrackers(&outline);
    Tab<TkInt> list;
    for (int i = 0; i < app->NTracker(cam); i++) list.Append(app->Tracker(cam, i));
    ASSERT_EQ(list.Count(), 15 * 8);
    for (int f = 1; f < frames; f++) app->RunTrackers(2, f, &list);

    // Tracked: every corner's tracker stays on its corner.
    double worstTrack = 0;
    std::vector<std::pair<int, int>> cells;
    for (int i = 0; i < list.Count(); i++) {
        double d0 = 0;
        const auto* t0 = Nearest(app->GetTrackerPos(list[i], 0, 0), 0, d0);
        cells.push_back({t0->column, t0->row});
        for (int f = 1; f < frames; f++) {
            if (!(app->GetTrackerOutcome(list[i], f) & 4)) continue;
            double d = 0;
            const auto* t = Nearest(app->GetTrackerPos(list[i], f, 0), f, d);
            EXPECT_EQ(t->column, t0->column);
            EXPECT_EQ(t->row, t0->row);
            worstTrack = std::max(worstTrack, d);
        }
    }
    EXPECT_LT(worstTrack, 0.2);

    LensGridArgs args;
    args.object = cam;
    LensGridResult result;
    ASSERT_EQ(app->AnalyzeLensGrid(nullptr, args, result), 1);

    // Cell names: one offset from the board's own cells for every tracker.
    std::map<std::pair<int, int>, int> offsets;
    int named = 0;
    for (int i = 0; i < list.Count(); i++) {
        RString name;
        app->GetTrackerName(list[i], name);
        int c = 0, r = 0;
        if (std::sscanf(name, "Grid%dx%d", &c, &r) != 2) continue;
        named++;
        offsets[{cells[size_t(i)].first - c, cells[size_t(i)].second - r}]++;
    }
    EXPECT_EQ(named, 15 * 8);
    EXPECT_EQ(offsets.size(), 1u) << "names off the board's cells";

    EXPECT_LT(result.error, 0.2);
    const double d = std::max(std::fabs(result.centreU), std::fabs(result.centreV));
    // Trackers now sit in the padded image: the fitted lens back in frame units.
    const double n2 = app->GetShotPreDistort(0, 0) / ((1 + d) * (1 + d));
    EXPECT_NEAR(n2, -0.05, 0.005);
    std::printf("found %d, tracked worst %.3f px, named %d, error %.4f px, centre (%.5f, %.5f), n2 %.5f\n",
                found, worstTrack, named, result.error, result.centreU, result.centreV, n2);
}

}  // namespace
