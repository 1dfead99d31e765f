// Grid point trackers from rendered checkerboards and dot grids seen through
// a known lens: one tracker per point, on the point, whatever the pool.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/lens/lens_grid.h"
#include "engine/lens/lens_grid_find.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/checkerboard.h"
#include "testsupport/pool_scope.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::shotkit::CheckerboardFrame;
using corvex::shotkit::CheckerboardOptions;

class LensGridFindTest : public corvex::test::FreshSceneTest {
protected:
    // Renders the views into shot 0 (frames 0 ..).
    void Attach(const std::vector<CheckerboardOptions>& views) {
        std::string error;
        ASSERT_EQ(corvex::shotkit::AttachCheckerboardShot(*app, 0, views, dir.path(), truth, &error), 1) << error;
        width = views[0].width;
        height = views[0].height;
    }
    std::vector<PoinT> Positions(int frame) {
        std::vector<PoinT> out;
        for (int i = 0; i < app->NTracker(cam); i++)
            out.push_back(app->GetTrackerPos(app->Tracker(cam, i), frame, 0));
        return out;
    }
    PoinT Pixel(const PoinT& uv) const { return PoinT((uv.x + 1) * width / 2 - 0.5, (uv.y + 1) * height / 2 - 0.5); }

    struct Matched {
        int inner = 0, outline = 0;              // trackers on each kind of point
        double innerWorst = 0, outlineWorst = 0;  // pixels
    };
    // Every inner point inside the image has exactly one tracker within
    // `near` pixels, an outline point at most one within nearOutline (the
    // detector's peak sits off a junction with the margin by a few pixels),
    // and every tracker is on some point.
    Matched Match(const std::vector<PoinT>& found, const CheckerboardFrame& board, double near,
                  double nearOutline = 6) {
        Matched m;
        std::vector<int> owner(found.size(), -1);
        for (size_t j = 0; j < board.points.size(); j++) {
            const auto& t = board.points[j];
            int hits = 0;
            for (size_t i = 0; i < found.size(); i++) {
                const PoinT p = Pixel(found[i]);
                const double d = std::hypot(p.x - t.pixel.x, p.y - t.pixel.y);
                if (d > (t.inner ? near : nearOutline)) continue;
                hits++;
                owner[i] = int(j);
                double& worst = t.inner ? m.innerWorst : m.outlineWorst;
                worst = std::max(worst, d);
            }
            (t.inner ? m.inner : m.outline) += hits;
            if (t.inner && t.inside) {
                EXPECT_EQ(hits, 1) << "cell " << t.column << "," << t.row;
            } else {
                EXPECT_LE(hits, 1) << "cell " << t.column << "," << t.row;
            }
        }
        for (size_t i = 0; i < found.size(); i++)
            EXPECT_GE(owner[i], 0) << "tracker " << i << " at " << Pixel(found[i]).x << "," << Pixel(found[i]).y;
        return m;
    }

    corvex::test::TempDir dir;
    std::vector<CheckerboardFrame> truth;
    int width = 0, height = 0;
};

TEST_F(LensGridFindTest, RenderedBoardThroughTheLensGetsOneTrackerPerCornerOnTheCorner) {
    CheckerboardOptions board;  // 1920 x 1080, k = -0.05, 15 x 8 inner corners
    Attach({board});
    int inside = 0;
    for (const auto& t : truth[0].points) inside += t.inside && t.inner;
    ASSERT_EQ(inside, 15 * 8);
    const int kept = app->LensGridFind(cam, 0, 1);
    EXPECT_EQ(kept, app->NTracker(cam));
    const Matched m = Match(Positions(0), truth[0], 2.0);
    EXPECT_EQ(m.inner, 15 * 8);
    EXPECT_LT(m.innerWorst, 0.1);
    std::printf("inner worst %.4f, outline %d worst %.4f\n", m.innerWorst, m.outline, m.outlineWorst);
}

}  // namespace
