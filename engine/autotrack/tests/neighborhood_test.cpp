// The grid nearest-neighbour search of automatic tracking: against a brute
// force K-nearest on random points, the examination order among equal
// distances, the type and object filters, points outside the image, reuse
// through a cache and grids too small to hold a cell.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "engine/autotrack/neighborhood.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::Rng;

struct NbPoint {
    int type, obj;
    FPoint p;
};

struct NbQuery {
    double radius;
    int type, obj;
    FPoint p;
    int K;
};

// Every compatible point within the radius, by distance, then by index (the
// grid's order among exactly equal distances may differ; see the checks).
std::vector<std::pair<double, int>> NbBrute(const std::vector<NbPoint>& pts, double aspect,
                                            const NbQuery& q) {
    std::vector<std::pair<double, int>> all;
    for (int i = 0; i < int(pts.size()); i++) {
        const NbPoint& e = pts[i];
        // Outside the image: never filed.
        if (!(e.p.x >= -1 && e.p.x < 1 && e.p.y >= -1 && e.p.y < 1)) continue;
        if (q.type != -1 && !BlipTypeMatch(int16_t(e.type), q.type)) continue;
        if (e.obj != q.obj) continue;
        const double du = double(e.p.x) - q.p.x;
        const double dv = (double(e.p.y) - q.p.y) / aspect;
        const double h = du * du + dv * dv;
        if (h <= q.radius * q.radius) all.push_back({h, i});
    }
    std::sort(all.begin(), all.end());
    if (int(all.size()) > q.K) all.resize(size_t(q.K));
    return all;
}

int NbSearch(Neighborhood& n, const NbQuery& q, std::vector<int>& idx, std::vector<double>& dist) {
    idx.assign(size_t(std::max(q.K, 1)), -7);
    dist.assign(size_t(std::max(q.K, 1)), -7);
    return n.Nearest(q.radius, q.type, q.obj, q.p, idx.data(), dist.data(), q.K);
}

const int kNbTypes[] = {kBlipSmallDark, kBlipSmallBright, kBlipBigDark, kBlipBigBright,
                        0x2000 | (3 << 5) | 30, 0x2000 | (4 << 5) | 31, 0x2000 | (31 << 5) | 0};

std::vector<NbPoint> NbRandomPoints(int n, bool clustered) {
    std::uniform_real_distribution<float> pos(-0.999f, 0.999f);
    std::normal_distribution<float> near(0.0f, 0.01f);
    std::uniform_int_distribution<int> type(0, 6), obj(0, 1);
    std::vector<NbPoint> pts;
    FPoint centre{pos(Rng()), pos(Rng())};
    for (int i = 0; i < n; i++) {
        FPoint p{pos(Rng()), pos(Rng())};
        // Clusters overfill cells, so their blocks spill.
        if (clustered && i % 2) p = FPoint{centre.x + near(Rng()), centre.y + near(Rng())};
        pts.push_back({kNbTypes[type(Rng())], obj(Rng()), p});
    }
    return pts;
}

TEST(NeighborhoodSearch, EqualsBruteForceNearest) {
    const struct {
        int width, height;
        int points;
        bool clustered;
    } grids[] = {
        {640, 480, 1500, false}, {1920, 1080, 3000, true}, {999, 200, 800, true}, {16, 16, 50, false}};
    std::uniform_real_distribution<float> pos(-1.0f, 1.0f);
    const double radii[] = {0.0, 0.01, 0.05, 0.3, 3.0};
    const int Ks[] = {1, 3, 12};
    const int qtypes[] = {-1, kBlipSmallBright, kBlipBigDark, 0x2000 | (4 << 5) | 31};
    int compared = 0, nonEmpty = 0;
    for (auto& g : grids) {
        const double aspect = double(g.width) / g.height;
        const std::vector<NbPoint> pts = NbRandomPoints(g.points, g.clustered);
        Neighborhood n(g.points / 2, g.width, g.height, aspect, nullptr);  // entries grow past the reserve
        for (const NbPoint& e : pts) n.Add(e.type, e.obj, e.p);
        ASSERT_EQ(n.Count(), g.points);
        for (int qi = 0; qi < 60; qi++) {
            NbQuery q{radii[qi % 5], qtypes[(qi / 5) % 4], qi % 2, {pos(Rng()), pos(Rng())}, Ks[qi % 3]};
            if (qi % 4 == 0) q.p = pts[size_t(qi) % pts.size()].p;  // on a point: distance 0
            const auto want = NbBrute(pts, aspect, q);
            std::vector<int> idx;
            std::vector<double> dist;
            const int got = NbSearch(n, q, idx, dist);
            ASSERT_EQ(got, int(want.size())) << g.width << "x" << g.height << " query " << qi;
            for (int i = 0; i < got; i++) {
                EXPECT_DOUBLE_EQ(dist[i], std::sqrt(want[i].first)) << "query " << qi << " rank " << i;
                // Ties may come in either order; distinct distances must name the same entry.
                const bool tie = (i > 0 && want[i - 1].first == want[i].first) ||
                                 (i + 1 < got && want[i + 1].first == want[i].first);
                if (!tie) {
                    EXPECT_EQ(idx[i], want[i].second) << "query " << qi << " rank " << i;
                }
            }
            compared++;
            nonEmpty += got > 0;
        }
    }
    EXPECT_EQ(compared, 240);
    EXPECT_GT(nonEmpty, 100) << "the queries must find something to compare";
}

TEST(NeighborhoodSearch, GridSizeFollowsTheImageWidth) {
    const struct {
        int width, height, nx, ny;
    } cases[] = {{640, 480, 80, 60}, {999, 999, 124, 124}, {1000, 562, 83, 46}, {1920, 1080, 160, 90},
                 {8, 8, 1, 1}, {7, 480, 0, 0}, {640, 7, 0, 0}, {0, 0, 0, 0}};
    for (auto& c : cases) {
        Neighborhood n(0, c.width, c.height, 1.5, nullptr);
        EXPECT_EQ(n.Columns(), c.nx) << c.width << "x" << c.height;
        EXPECT_EQ(n.Rows(), c.ny) << c.width << "x" << c.height;
    }
}

// 512 x 512 at aspect 1: 64 cells of exactly 1/32 in u and v.
class NeighborhoodCells : public ::testing::Test {
protected:
    static constexpr float kCell = 1.0f / 32;
    Neighborhood n{0, 512, 512, 1.0, nullptr};
    int idx[16];
    double dist[16];
};

TEST_F(NeighborhoodCells, EqualDistancesKeepTheOrderOfExamination) {
    // A query near the right edge of its cell: one point in its own cell and
    // one in the next cell at exactly the same distance. The neighbour cell's
    // point is added first, but the own cell is examined first.
    const float q = kCell - kCell / 8;
    n.Add(1, 0, FPoint{q + kCell / 4, 0.5f});  // entry 0, next cell
    n.Add(1, 0, FPoint{q - kCell / 4, 0.5f});  // entry 1, own cell
    ASSERT_EQ(n.Nearest(1.0, 1, 0, FPoint{q, 0.5f}, idx, dist, 2), 2);
    EXPECT_EQ(idx[0], 1);
    EXPECT_EQ(idx[1], 0);
    EXPECT_EQ(dist[0], kCell / 4);
    EXPECT_EQ(dist[0], dist[1]);

    // Nine points on one spot: the spilled blocks come first, then the
    // inline block, so insertion order holds; K cuts the list.
    for (int i = 0; i < 9; i++) n.Add(0, 3, FPoint{-0.5f, -0.5f});
    ASSERT_EQ(n.Nearest(0.1, 0, 3, FPoint{-0.5f, -0.5f}, idx, dist, 16), 9);
    for (int i = 0; i < 9; i++) EXPECT_EQ(idx[i], 2 + i) << i;
    ASSERT_EQ(n.Nearest(0.1, 0, 3, FPoint{-0.5f, -0.5f}, idx, dist, 4), 4);
    for (int i = 0; i < 4; i++) EXPECT_EQ(idx[i], 2 + i) << i;
    // A nearer point examined later still goes ahead of the tied ones.
    n.Add(0, 3, FPoint{-0.5f + kCell / 16, -0.5f});
    n.Add(0, 3, FPoint{-0.5f + kCell / 64, -0.5f});
    ASSERT_EQ(n.Nearest(0.1, 0, 3, FPoint{-0.5f + kCell / 64, -0.5f}, idx, dist, 3), 3);
    EXPECT_EQ(idx[0], 12);
    EXPECT_EQ(dist[0], 0);
    EXPECT_EQ(idx[1], 2);
    EXPECT_EQ(idx[2], 3);

    max_checkstats_count = 0;
    n.CheckStats();
    EXPECT_EQ(max_checkstats_count, 11);
}

TEST_F(NeighborhoodCells, RingCellsAreExaminedInTheirOrder) {
    // The centre of cell (40, 40), and one point in each of the eight cells
    // around it: the four beside it tie, and so do the four diagonal ones.
    const float c = 40.5f / 32 - 1;
    const struct {
        int dc, dr;
    } order[] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}, {-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    // Added in reverse, so index order is not examination order.
    for (int k = 7; k >= 0; k--) n.Add(1, 0, FPoint{c + order[k].dc * kCell, c + order[k].dr * kCell});
    ASSERT_EQ(n.Nearest(1.0, 1, 0, FPoint{c, c}, idx, dist, 16), 8);
    for (int k = 0; k < 8; k++) EXPECT_EQ(idx[k], 7 - k) << "rank " << k;
    EXPECT_EQ(dist[0], kCell);
    EXPECT_EQ(dist[7], std::sqrt(2.0) * kCell);

    // Near a cell's edge the bound must let ring 1 in: a point just across
    // it, within a radius far smaller than a cell.
    const float q = (40 + 1.0f / 16) / 32 - 1;
    n.Add(2, 0, FPoint{(40 - 1.0f / 16) / 32 - 1, c});
    ASSERT_EQ(n.Nearest(1.5 / 256, 2, 0, FPoint{q, c}, idx, dist, 1), 1);
    EXPECT_EQ(idx[0], 8);
    EXPECT_EQ(dist[0], 1.0 / 256);
}

// The same order where a ring crosses from one word of the grid's
// occupancy bits to the next, along its rows and its columns: 128 x 128
// cells of exactly 1/64, around cells whose rings straddle columns and rows
// 63 and 64.
TEST(NeighborhoodSearch, RingOrderHoldsAcrossOccupancyWords) {
    const struct {
        int dc, dr;
    } order[] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}, {-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int centre : {63, 64}) {
        Neighborhood n(0, 1536, 1536, 1.0, nullptr);
        ASSERT_EQ(n.Columns(), 128);
        auto at = [](double c) { return float((c + 0.5) / 64 - 1); };
        for (int k = 7; k >= 0; k--) n.Add(1, 0, FPoint{at(centre + order[k].dc), at(centre + order[k].dr)});
        int idx[16];
        double dist[16];
        ASSERT_EQ(n.Nearest(1.0, 1, 0, FPoint{at(centre), at(centre)}, idx, dist, 16), 8) << centre;
        for (int k = 0; k < 8; k++) EXPECT_EQ(idx[k], 7 - k) << "cell " << centre << ", rank " << k;
        // Ring 2's eight cells at the same distance, two on each side: top
        // row rightward, right column down, bottom row leftward, left column up.
        const struct {
            int dc, dr;
        } second[] = {{-1, -2}, {1, -2}, {2, -1}, {2, 1}, {1, 2}, {-1, 2}, {-2, 1}, {-2, -1}};
        for (int k = 7; k >= 0; k--)
            n.Add(1, 0, FPoint{at(centre + second[k].dc), at(centre + second[k].dr)});
        ASSERT_EQ(n.Nearest(1.0, 1, 0, FPoint{at(centre), at(centre)}, idx, dist, 16), 16) << centre;
        for (int k = 0; k < 8; k++)
            EXPECT_EQ(idx[8 + k], 15 - k) << "cell " << centre << ", ring 2 rank " << k;
    }
}

TEST_F(NeighborhoodCells, TypesObjectsRadiusAndTheImageEdge) {
    const FPoint at{0.2f, -0.3f};
    const struct {
        int type, obj;
        float du;
    } pts[] = {{0, 0, 0.001f},
               {1, 0, 0.002f},
               {0x4001, 0, 0.003f},
               {0x2000 | (5 << 5) | 31, 0, 0.004f},
               {0x2000 | (5 << 5) | 7, 0, 0.005f},
               {1, 1, 0.006f},
               {-1, 0, 0.007f}};
    for (auto& p : pts) n.Add(p.type, p.obj, FPoint{at.x + p.du, at.y});
    // Points outside the image are entries but lie in no cell.
    for (FPoint out : {FPoint{1.0f, 0.0f}, FPoint{-1.0001f, 0.0f}, FPoint{0.0f, -1.00001f},
                       FPoint{0.0f, 1.5f}, FPoint{NAN, 0.0f}})
        n.Add(1, 0, out);
    EXPECT_EQ(n.Count(), 12);

    auto found = [&](double radius, int type, int obj, FPoint p, int K) {
        const int m = n.Nearest(radius, type, obj, p, idx, dist, K);
        return std::vector<int>(idx, idx + m);
    };
    using V = std::vector<int>;
    EXPECT_EQ(found(1, -1, 0, at, 16), (V{0, 1, 2, 3, 4, 6})) << "any type, object 0 only";
    EXPECT_EQ(found(1, -1, 1, at, 16), (V{5}));
    EXPECT_EQ(found(1, 1, 0, at, 16), (V{1}));
    EXPECT_EQ(found(1, 0x4001, 0, at, 16), (V{2}));
    EXPECT_EQ(found(1, 0x4000, 0, at, 16), V{}) << "polarity counts";
    // Corner codes one step apart cyclically match; two steps do not.
    EXPECT_EQ(found(1, 0x2000 | (6 << 5) | 0, 0, at, 16), (V{3}));
    EXPECT_EQ(found(1, 0x2000 | (5 << 5) | 6, 0, at, 16), (V{4}));
    EXPECT_EQ(found(0.0035, -1, 0, at, 16), (V{0, 1, 2}));
    const double third = double(n.Entry(2).u) - at.x;
    EXPECT_EQ(found(third, -1, 0, at, 16), (V{0, 1, 2})) << "a distance equal to the radius is in";
    EXPECT_EQ(found(1, -1, 0, at, 2), (V{0, 1}));
    EXPECT_EQ(found(1, -1, 0, at, 0), V{});
    EXPECT_EQ(found(-1, -1, 0, at, 4), V{});
    // Searches from the edges and from outside find in-image points only.
    for (FPoint q : {FPoint{1.0f, 0.0f}, FPoint{-1.0001f, 0.0f}, FPoint{0.0f, 1.5f}, FPoint{3.0f, -2.5f}})
        EXPECT_EQ(found(100, 1, 0, q, 16), (V{1})) << q.x << "," << q.y;
    EXPECT_EQ(found(1e12, 1, 0, FPoint{5e9f, -5e9f}, 16), (V{1})) << "far away, within the radius";
    EXPECT_EQ(found(100, 1, 0, FPoint{5e9f, -5e9f}, 16), V{}) << "far away, beyond the radius";
    EXPECT_EQ(found(100, 1, 0, FPoint{NAN, 0.0f}, 16), V{});
}

TEST(NeighborhoodTypes, CornerCodesMatchCyclically) {
    const struct {
        int a, b, match;
    } cases[] = {
        {0, 0, 1},
        {0, 1, 0},
        {0x4001, 0x4001, 1},
        {0x4001, 1, 0},
        {0x2000 | 31, 0x2000 | 0, 1},
        {0x2000 | 0, 0x2000 | 31, 1},
        {0x2000 | 5, 0x2000 | 7, 0},
        {0x2000 | 5, 0x2000 | 6, 1},
        {0x2000 | (31 << 5), 0x2000 | (0 << 5), 1},
        {0x2000 | (2 << 5), 0x2000 | (4 << 5), 0},
        {0x2000 | (3 << 5) | 30, 0x2000 | (4 << 5) | 31, 1},
        {0x2000 | (3 << 5) | 30, 0x2000 | (4 << 5) | 0, 0},
        {0x2000 | 1, 1, 0},
        {-1, -1, 1},
    };
    for (auto& c : cases) EXPECT_EQ(BlipTypeMatch(c.a, c.b), c.match) << std::hex << c.a << " " << c.b;
}

TEST(NeighborhoodCache, ReuseGivesTheSameAnswers) {
    NeighborCache cache;
    std::uniform_real_distribution<float> pos(-1.0f, 1.0f);
    const NeighborCell* firstCells = nullptr;
    for (int round = 0; round < 4; round++) {
        // Rounds 1 and 3 empty the cells the round before filled; round 2
        // every cell, as when no list of them could be kept.
        if (round == 2) cache.used.count = -1;
        const std::vector<NbPoint> pts = NbRandomPoints(round == 3 ? 150 : 400 + 300 * round, true);
        Neighborhood fresh(int(pts.size()), 1280, 720, 16.0 / 9, nullptr);
        Neighborhood reused(int(pts.size()), 1280, 720, 16.0 / 9, &cache);
        EXPECT_EQ(cache.entries, nullptr) << "the entries are the neighbourhood's while it lives";
        for (const NbPoint& e : pts) {
            fresh.Add(e.type, e.obj, e.p);
            reused.Add(e.type, e.obj, e.p);
        }
        for (int qi = 0; qi < 40; qi++) {
            NbQuery q{0.1, qi % 3 ? -1 : kBlipBigBright, qi % 2, {pos(Rng()), pos(Rng())}, 5};
            std::vector<int> ia, ib;
            std::vector<double> da, db;
            const int a = NbSearch(fresh, q, ia, da);
            ASSERT_EQ(NbSearch(reused, q, ib, db), a) << "round " << round;
            EXPECT_EQ(ia, ib);
            EXPECT_EQ(da, db);
        }
        reused.Take(&cache);
        EXPECT_NE(cache.entries, nullptr);
        EXPECT_GE(cache.entriesCapacity, int(pts.size()));
        ASSERT_EQ(cache.cellCount, (1280 / 12) * (720 / 12));
        if (round == 0) firstCells = cache.cells;
        EXPECT_EQ(cache.cells, firstCells) << "the cells are made once";
    }
    // A grid of another size leaves the cache's cells alone and makes its own.
    Neighborhood other(10, 640, 480, 4.0 / 3, &cache);
    other.Add(1, 0, FPoint{0.1f, 0.1f});
    int i = -1;
    double d = -1;
    EXPECT_EQ(other.Nearest(0.5, 1, 0, FPoint{0.1f, 0.1f}, &i, &d, 1), 1);
    EXPECT_EQ(i, 0);
    other.Take(&cache);
    EXPECT_EQ(cache.cellCount, 80 * 60);
}

TEST(NeighborhoodEmpty, ImagesSmallerThanOneCellFindNothing) {
    for (auto size : {std::pair<int, int>{7, 480}, {640, 7}, {0, 0}, {-5, 100}}) {
        NeighborCache cache;
        Neighborhood n(4, size.first, size.second, 1.0, &cache);
        EXPECT_EQ(n.Columns() * n.Rows(), 0);
        n.Add(0, 0, FPoint{0, 0});
        n.Add(0, 0, FPoint{0.5f, 0.5f});
        EXPECT_EQ(n.Count(), 2);
        int idx[4];
        double dist[4];
        EXPECT_EQ(n.Nearest(10, -1, 0, FPoint{0, 0}, idx, dist, 4), 0);
        n.Examine(0, 0);
        max_checkstats_count = 0;
        n.CheckStats();
        EXPECT_EQ(max_checkstats_count, 0);
        n.Take(&cache);
        EXPECT_EQ(cache.cells, nullptr);
        EXPECT_NE(cache.entries, nullptr);
    }
    // A bad aspect gives the same empty grid rather than meaningless distances.
    Neighborhood flat(1, 640, 480, 0.0, nullptr);
    flat.Add(0, 0, FPoint{0, 0});
    int i;
    double d;
    EXPECT_EQ(flat.Nearest(1, -1, 0, FPoint{0, 0}, &i, &d, 1), 0);
}

}  // namespace
