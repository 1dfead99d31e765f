// Grid point trackers from rendered checkerboards and dot grids seen through
// a known lens: one tracker per point, on the point, whatever the pool.

#include "engine/lens/lens_grid_find.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/autotrack/blip_access.h"
#include "engine/autotrack/blip_filters.h"
#include "engine/images/tracker_images.h"
#include "engine/lens/lens_grid.h"
#include "engine/platform/cpu_features.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/tests/kernel_test_util.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/checkerboard.h"
#include "testsupport/pool_scope.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::shotkit::CheckerboardFrame;
using corvex::shotkit::CheckerboardOptions;

class LensGridFindTest : public corvex::test::FreshSceneTest {
protected:
    // Renders the views into shot 0 (frames 0 ..), on a pool of its own.
    void Attach(std::vector<CheckerboardOptions> views) {
        ParallelServer renderPool(8);
        for (CheckerboardOptions& v : views) v.pool = &renderPool;
        std::string error;
        ASSERT_EQ(corvex::shotkit::AttachCheckerboardShot(*app, 0, views, dir.path(), truth, &error), 1)
            << error;
        width = views[0].width;
        height = views[0].height;
    }
    std::vector<PoinT> Positions(int frame) {
        std::vector<PoinT> out;
        for (int i = 0; i < app->NTracker(cam); i++)
            out.push_back(app->GetTrackerPos(app->Tracker(cam, i), frame, 0));
        return out;
    }
    PoinT Pixel(const PoinT& uv) const {
        return PoinT((uv.x + 1) * width / 2 - 0.5, (uv.y + 1) * height / 2 - 0.5);
    }

    struct Matched {
        int inner = 0, outline = 0;               // trackers on each kind of point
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
            EXPECT_GE(owner[i], 0) << "tracker " << i << " at " << Pixel(found[i]).x << ","
                                   << Pixel(found[i]).y;
        return m;
    }

    corvex::test::PoolScope pool{8};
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
    // The points where the squares meet the margin are grid points too.
    EXPECT_GE(m.outline, 2 * (15 + 8));
}

TEST_F(LensGridFindTest, SameTrackersWithoutAPoolAsOnEightThreads) {
    // Half the size (the detector's sizes follow the width), with blur and noise.
    CheckerboardOptions board;
    board.width = 960;
    board.height = 540;
    board.cellPixels = 48;
    board.noiseSigma = 2;
    board.blurSigma = 0.7;
    Attach({board});
    std::vector<std::vector<PoinT>> results;
    for (int threads : {0, 8}) {
        corvex::test::PoolScope pool(threads);
        const int before = app->NTracker(cam);
        const int kept = app->LensGridFind(cam, 0, 1);
        EXPECT_EQ(app->NTracker(cam), before + kept);
        std::vector<PoinT> found = Positions(0);
        results.emplace_back(found.begin() + before, found.end());
    }
    ASSERT_EQ(results[0].size(), results[1].size());
    for (size_t i = 0; i < results[0].size(); i++) {
        EXPECT_EQ(results[0][i].x, results[1][i].x) << i;
        EXPECT_EQ(results[0][i].y, results[1][i].y) << i;
    }
    // Blur and noise leave the corners where they are.
    const Matched m = Match(results[1], truth[0], 2.0);
    EXPECT_EQ(m.inner, 15 * 8);
    EXPECT_LT(m.innerWorst, 0.1);
}

TEST_F(LensGridFindTest, DotGridGetsOneTrackerPerDot) {
    CheckerboardOptions dots;
    dots.dots = true;
    dots.columns = 14;
    dots.rows = 7;
    dots.cellPixels = 110;
    dots.dotRadius = 0.07;  // about the detector's size
    Attach({dots});
    int inside = 0;
    for (const auto& t : truth[0].points) inside += t.inside;
    ASSERT_EQ(inside, 15 * 8);
    const int kept = app->LensGridFind(cam, 0, 0);
    EXPECT_EQ(kept, 15 * 8);
    const Matched m = Match(Positions(0), truth[0], 3.0);
    EXPECT_EQ(m.inner, 15 * 8);
    // A dot's image is not centred on its centre's image under perspective
    // and the lens; the symmetric search finds the image's own centre.
    EXPECT_LT(m.innerWorst, 0.3);
}

TEST_F(LensGridFindTest, NothingFoundGivesZero) {
    CheckerboardOptions blank;
    blank.width = 640;
    blank.height = 360;
    blank.shift = PoinT(40, 40);  // the board far out of view: a flat frame
    Attach({blank});
    for (int checkerboard : {1, 0}) {
        SCOPED_TRACE(checkerboard);
        EXPECT_EQ(app->LensGridFind(cam, 0, checkerboard), 0);
        EXPECT_EQ(app->NTracker(cam), 0);
    }
    EXPECT_EQ(app->LensGridFind(cam + 100, 0, 1), 0);
}

// Candidates of a 1920 x 1080 frame placed by pixel.
GridCorner MgAt(double x, double y) {
    GridCorner c;
    c.u = float(2 * (x + 0.5) / 1920 - 1);
    c.v = float(2 * (y + 0.5) / 1080 - 1);
    c.strength = 9000;
    return c;
}
double MgX(const GridCorner& c) { return (c.u + 1) * 1920 / 2 - 0.5; }
double MgY(const GridCorner& c) { return (c.v + 1) * 1080 / 2 - 0.5; }

// The banded filter's frame against the whole-frame filter's, every element
// of every row (stride included): bands of every size the kernels give,
// frames too short to split, too narrow for the kernel, on 0, 3 and 8 threads.
TEST(PooledGaussFilter, EveryRowIsTheWholeFrameFiltersRow) {
    struct Case {
        int width, height, hsize, vsize, wide;
    };
    const Case cases[] = {{643, 481, 3, 3, 1}, {643, 481, 13, 13, 1}, {300, 200, 5, 9, 0},
                          {1921, 130, 13, 11, 1}, {640, 70, 3, 3, 1},  {7, 300, 13, 13, 1},
                          {200, 5, 3, 3, 1}};
    std::uniform_int_distribution<int> level(0, 65535);
    for (const Case& c : cases) {
        BWImage* in = NewBWImage(c.width, c.height);
        ASSERT_NE(in, nullptr);
        for (int y = 0; y < c.height; y++)
            for (int x = 0; x < c.width; x++) {
                // Noise over squares: both flat runs and every level.
                const int square = ((x / 37) + (y / 29)) & 1;
                in->pixels[size_t(y) * in->stride + x] =
                    uint16_t(x % 5 == 0 ? level(corvex::test::Rng()) : square ? 60000 : 3000);
            }
        BWImage* whole = BlipAccess::GaussFilter(in, c.hsize, c.vsize, c.wide, nullptr);
        ASSERT_NE(whole, nullptr);
        for (int threads : {0, 3, 8}) {
            SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " sizes " << c.hsize << ","
                                            << c.vsize << " threads " << threads);
            corvex::test::PoolScope pool(threads);
            BWImage* banded = PooledGaussFilter(in, c.hsize, c.vsize, c.wide);
            ASSERT_NE(banded, nullptr);
            ASSERT_EQ(banded->stride, whole->stride);
            ASSERT_EQ(banded->height, whole->height);
            int differ = 0;
            for (size_t i = 0; i < size_t(whole->stride) * whole->height; i++)
                differ += banded->pixels[i] != whole->pixels[i];
            EXPECT_EQ(differ, 0);
            FreeBWImage(banded);
        }
        FreeBWImage(whole);
        FreeBWImage(in);
    }
}

// The scan's 32- and eight-at-a-time forms against its plain form, on
// filtered noise (a dense field of local minima, plateaus and near-ties), on
// a frame with exact ties, and on bowls whose lowest pixel has one
// neighbour level with it (a candidate still) or two (none), across the
// blocks' edges: the same candidates in the same order, whatever the pool.
TEST(ScanGridSpots, FastFormFindsThePlainFormsCandidates) {
    struct Case {
        int width, height, size, levels;
    };
    const Case cases[] = {{331, 217, 3, 65536}, {200, 120, 5, 4}, {64, 40, 3, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " levels " << c.levels);
        BWImage* grey = NewBWImage(c.width, c.height);
        ASSERT_NE(grey, nullptr);
        std::uniform_int_distribution<int> level(0, c.levels - 1);
        for (int y = 0; y < c.height; y++)
            for (int x = 0; x < c.width; x++)
                grey->pixels[size_t(y) * grey->stride + x] =
                    uint16_t(level(corvex::test::Rng()) * (65535 / std::max(1, c.levels - 1)));
        BWImage* G = BlipAccess::GaussFilter(grey, c.size, c.size, 1, nullptr);
        const int r = (c.size - 1) + (c.size - 1) / 4;
        BWImage* ring = BlipAccess::MakeRingKernel(2 * r + 1, 2 * r + 1);
        ASSERT_NE(G, nullptr);
        ASSERT_NE(ring, nullptr);
        CheckCPUFeatures();
        const int all = cpu_features;
        for (int flags : {all, all & ~kCpuAVX512BW})  // the 32- and the 8-pixel blocks
            for (int threads : {0, 8}) {
                kerneltest::ScopedCpuFeatures bits(flags);
                corvex::test::PoolScope pool(threads);
                const std::vector<GridCorner> plain =
                    ScanGridSpots(G, grey, ring, r, r, c.width, c.height, true);
                const std::vector<GridCorner> fast = ScanGridSpots(G, grey, ring, r, r, c.width, c.height);
                ASSERT_EQ(fast.size(), plain.size()) << threads << " threads, flags " << flags;
                for (size_t i = 0; i < plain.size(); i++) {
                    EXPECT_EQ(fast[i].u, plain[i].u) << i;
                    EXPECT_EQ(fast[i].v, plain[i].v) << i;
                    EXPECT_EQ(fast[i].strength, plain[i].strength) << i;
                }
                if (c.levels > 2) {
                    EXPECT_GT(plain.size(), 0u);
                }
            }
        FreeBWImage(ring);
        FreeBWImage(G);
        FreeBWImage(grey);
    }
    const int W = 300, H = 40, r = 2;
    BWImage* G = NewBWImage(W, H);
    BWImage* grey = NewBWImage(W, H);
    BWImage* ring = BlipAccess::MakeRingKernel(2 * r + 1, 2 * r + 1);
    ASSERT_NE(G, nullptr);
    ASSERT_NE(grey, nullptr);
    ASSERT_NE(ring, nullptr);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            grey->pixels[size_t(y) * grey->stride + x] = 40000;
            G->pixels[size_t(y) * G->stride + x] = 60000;
        }
    int bowls = 0;
    for (int x0 = 4; x0 + 4 < W; x0 += 7, bowls++) {
        const int y0 = 8 + 11 * (bowls % 3);
        for (int dy = -3; dy <= 3; dy++)
            for (int dx = -3; dx <= 3; dx++)
                G->pixels[size_t(y0 + dy) * G->stride + x0 + dx] =
                    uint16_t(30000 + 500 * (dx * dx + dy * dy));
        // One neighbour level with the lowest pixel, taking turns around it;
        // every third bowl a second one too.
        const int ring8[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
        const int* a = ring8[bowls % 8];
        G->pixels[size_t(y0 + a[1]) * G->stride + x0 + a[0]] = 30000;
        if (bowls % 3 == 2) {
            const int* b = ring8[(bowls + 3) % 8];
            G->pixels[size_t(y0 + b[1]) * G->stride + x0 + b[0]] = 30000;
        }
    }
    CheckCPUFeatures();
    const int all = cpu_features;
    for (int flags : {all, all & ~kCpuAVX512BW}) {
        kerneltest::ScopedCpuFeatures bits(flags);
        const std::vector<GridCorner> plain = ScanGridSpots(G, grey, ring, r, r, W, H, true);
        const std::vector<GridCorner> fast = ScanGridSpots(G, grey, ring, r, r, W, H);
        EXPECT_GT(plain.size(), size_t(bowls / 2));
        ASSERT_EQ(fast.size(), plain.size()) << "flags " << flags;
        for (size_t i = 0; i < plain.size(); i++) {
            EXPECT_EQ(fast[i].u, plain[i].u) << i;
            EXPECT_EQ(fast[i].v, plain[i].v) << i;
        }
    }
    FreeBWImage(ring);
    FreeBWImage(grey);
    FreeBWImage(G);
}

// tv is 2 pixels down; tu 2 aspect = 3.56 pixels across.
TEST(GridCornerMerge, MergeDistancesAndAveraging) {
    const double tv = 4.0 / 1080, tu = 4.0 * 1.0 / 1080;
    struct Case {
        double dx, dy;
        int merged;  // candidates left of two
    };
    const Case cases[] = {{0, 1, 1},   {0, 1.9, 1}, {0, 3, 2},    {1, 1, 1},
                          {3.5, 0, 1}, {3.6, 0, 2}, {-3.5, 1, 1}, {3.6, 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
        std::vector<GridCorner> list{MgAt(500, 300), MgAt(500 + c.dx, 300 + c.dy)};
        std::vector<GridCorner> removed;
        MergeGridCorners(list, tu, tv, &removed);
        ASSERT_EQ(int(list.size()), c.merged);
        EXPECT_EQ(int(removed.size()), 2 - c.merged);
        if (c.merged == 1) {
            EXPECT_EQ(list[0].merges, 2);
            EXPECT_NEAR(MgX(list[0]), 500 + c.dx / 2, 1e-3);
            EXPECT_NEAR(MgY(list[0]), 300 + c.dy / 2, 1e-3);
        } else {
            EXPECT_EQ(list[0].merges, 1);
        }
    }
    // A third detection counts the two before it twice.
    std::vector<GridCorner> three{MgAt(500, 300), MgAt(501, 300), MgAt(502, 300.5)};
    MergeGridCorners(three, tu, tv, nullptr);
    ASSERT_EQ(three.size(), 1u);
    EXPECT_EQ(three[0].merges, 3);
    EXPECT_NEAR(MgX(three[0]), 501, 1e-3);
    EXPECT_NEAR(MgY(three[0]), 300 + 0.5 / 3, 1e-3);
}

// The stages after detection, on candidates placed by hand over a rendered
// board (1920 x 1080: tv is 2 pixels down, tu 3.56 across).
class GridTrackerStageTest : public LensGridFindTest {
protected:
    void SetUp() override {
        LensGridFindTest::SetUp();
        CheckerboardOptions board;
        Attach({board});
        tv = 4.0 / height;
        tu = 4.0 * (16.0 / 9.0) * height / width / height;
    }
    GridCorner At(double x, double y, int strength = 9000) const {
        GridCorner c;
        c.u = float(2 * (x + 0.5) / width - 1);
        c.v = float(2 * (y + 0.5) / height - 1);
        c.strength = uint16_t(strength);
        return c;
    }
    double X(const GridCorner& c) const { return (c.u + 1) * width / 2 - 0.5; }
    double Y(const GridCorner& c) const { return (c.v + 1) * height / 2 - 0.5; }
    const corvex::shotkit::GridPointTruth& Corner(int column, int row) const {
        for (const auto& t : truth[0].points)
            if (t.column == column && t.row == row) return t;
        return truth[0].points[0];
    }
    double tu = 0, tv = 0;
};

TEST_F(GridTrackerStageTest, OnlyCandidatesStrongerThan2559MakeTrackers) {
    const auto& a = Corner(5, 4);
    const auto& b = Corner(9, 4);
    struct Case {
        int strengthA, strengthB, made;
    };
    for (const Case c : {Case{2559, 2560, 1}, Case{2560, 2560, 2}, Case{2559, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.strengthA << "," << c.strengthB);
        const int before = app->NTracker(cam);
        const std::vector<GridCorner> list{At(a.pixel.x + 0.6, a.pixel.y - 0.4, c.strengthA),
                                           At(b.pixel.x - 0.7, b.pixel.y + 0.5, c.strengthB)};
        EXPECT_EQ(MakeGridTrackers(*app, cam, 0, list, 12, width, tu, tv), c.made);
        ASSERT_EQ(app->NTracker(cam), before + c.made);
        for (int i = before; i < before + c.made; i++) {
            const TkInt t = app->Tracker(cam, i);
            EXPECT_EQ(app->GetTrackerType(t), kTrackerSymmetric);
            // Refined onto the corner, keyed and tracked there.
            const PoinT p = Pixel(app->GetTrackerPos(t, 0, 0));
            const auto& want = c.strengthA > 2559 && i == before ? a : b;
            EXPECT_NEAR(p.x, want.pixel.x, 0.1);
            EXPECT_NEAR(p.y, want.pixel.y, 0.1);
            EXPECT_GE(app->TrackerKeyIdx(t, 0, nullptr), 0);
            PoinT h;
            double fom = 0;
            EXPECT_TRUE(app->GetTrackerHistory(t, 0, h, fom, 0) & TrackValid);
        }
    }
    EXPECT_EQ(MakeGridTrackers(*app, cam, 0, {}, 12, width, tu, tv), 0);
}

TEST_F(GridTrackerStageTest, TrackersThatRefineOntoOnePointAreThinnedToOne) {
    // 3 pixels apart down: two candidates, two trackers, one corner.
    const auto& a = Corner(7, 3);
    const std::vector<GridCorner> list{At(a.pixel.x, a.pixel.y - 1.5), At(a.pixel.x, a.pixel.y + 1.5)};
    std::vector<GridCorner> merged = list;
    MergeGridCorners(merged, tu, tv, nullptr);
    ASSERT_EQ(merged.size(), 2u);
    app->SetSelected(app->NewTracker(cam), 1);  // an older selection is cleared, not deleted
    EXPECT_EQ(MakeGridTrackers(*app, cam, 0, list, 12, width, tu, tv), 1);
    ASSERT_EQ(app->NTracker(cam), 2);
    const PoinT p = Pixel(app->GetTrackerPos(app->Tracker(cam, 1), 0, 0));
    EXPECT_NEAR(p.x, a.pixel.x, 0.1);
    EXPECT_NEAR(p.y, a.pixel.y, 0.1);
}

}  // namespace
