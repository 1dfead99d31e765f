#include "engine/hierarchy/arb_frag_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/platform/parallel_server.h"
#include "engine/platform/rect.h"
#include "testsupport/pool_scope.h"
#include "testsupport/testsupport.h"

namespace arb_frag_test {

constexpr float kFar = 1e20f;

// Which cells of a w x h grid hold object obj, as rows of '#' and '.'.
std::string Coverage(ArbFragBuffer& b, int obj = 1) {
    std::string s;
    for (int y = 0; y < b.Height(); y++) {
        for (int x = 0; x < b.Width(); x++) s += b.At(x, y).object == obj ? '#' : '.';
        s += '\n';
    }
    return s;
}

TEST(ArbFragBuffer, TrianglesCoverCellCentresTopRowInBottomRowOut) {
    corvex::test::PoolScope pool(0);
    ArbFragBuffer b(8, 6);
    b.Clear();
    for (int x = 0; x < 8; x++) EXPECT_EQ(b.At(x, 0).depth, kFar);
    EXPECT_EQ(b.At(3, 3).object, -1);
    EXPECT_EQ(b.At(3, 3).face, -1);
    // Corners on cell centres: the top row and both side edges are drawn, the
    // bottom row is not.
    b.Triangle({1, 1, 2}, {6, 1, 2}, {1, 5, 2}, 1, 7, 0);
    b.Render();
    EXPECT_EQ(Coverage(b),
              "........\n"
              ".######.\n"
              ".####...\n"
              ".###....\n"
              ".##.....\n"
              "........\n");
    EXPECT_EQ(b.At(2, 2).face, 7);
    EXPECT_EQ(b.At(2, 2).depth, 2.0f);
    EXPECT_EQ(b.QueuedFrags(), 0);

    // Rendering again with nothing queued changes nothing.
    std::vector<ArbCell> before(b.Cells(), b.Cells() + 48);
    b.Render();
    for (int i = 0; i < 48; i++) EXPECT_EQ(b.Cells()[i].object, before[size_t(i)].object);

    // A middle vertex left or right of the long edge, and a row exactly at the
    // middle vertex, which belongs to the lower part.
    b.Clear();
    b.Triangle({3, 0, 1}, {6, 2, 1}, {3, 4, 1}, 1, 0, 0);
    b.Render();
    EXPECT_EQ(Coverage(b),
              "...#....\n"
              "...##...\n"
              "...####.\n"
              "...##...\n"
              "........\n"
              "........\n");
    b.Clear();
    b.Triangle({4, 0, 1}, {1, 3, 1}, {4, 5.5f, 1}, 1, 0, 0);
    b.Render();
    EXPECT_EQ(Coverage(b),
              "....#...\n"
              "...##...\n"
              "..###...\n"
              ".####...\n"
              "...##...\n"
              "....#...\n");
}

TEST(ArbFragBuffer, SliversClippingAndDepthTies) {
    corvex::test::PoolScope pool(0);
    ArbFragBuffer b(10, 4);
    b.Clear();
    // All three corners on one row: nothing off a whole row, the three edges on it.
    b.Triangle({1, 1.5f, 1}, {5, 1.5f, 1}, {8, 1.5f, 1}, 1, 0, 0);
    b.Render();
    EXPECT_EQ(b.At(5, 1).object, -1);
    EXPECT_EQ(b.At(5, 2).object, -1);
    b.Triangle({7, 2, 3}, {2, 2, 1}, {4, 2, 5}, 1, 0, 0);
    b.Render();
    EXPECT_EQ(Coverage(b), "..........\n..........\n..######..\n..........\n");
    // The nearest of the three edges' depths at each cell: 2-7 runs 1..3.
    EXPECT_FLOAT_EQ(b.At(2, 2).depth, 1.0f);
    EXPECT_FLOAT_EQ(b.At(7, 2).depth, 3.0f);
    EXPECT_FLOAT_EQ(b.At(3, 2).depth, 1.4f);

    // A span past either edge is cut at the grid, its depth taken where it is cut.
    b.Clear();
    b.AddFrag({-2.5f, 0, 0}, {12.5f, 0, 15}, 3, 4, 0);
    b.Render();
    for (int x = 0; x < 10; x++) {
        EXPECT_EQ(b.At(x, 0).object, 3);
        EXPECT_NEAR(b.At(x, 0).depth, x + 2.5, 1e-5) << x;
    }
    // A span between two cell centres covers none; one on a centre covers it
    // at the nearer depth of its two ends.
    b.AddFrag({4.2f, 1, 0}, {4.8f, 1, 0}, 3, 4, 0);
    b.AddFrag({6, 3, 9}, {6, 3, 2}, 5, 6, 0);
    b.Render();
    EXPECT_EQ(Coverage(b, 3).substr(11, 11), "..........\n");
    EXPECT_EQ(b.At(6, 3).object, 5);
    EXPECT_EQ(b.At(6, 3).depth, 2.0f);

    // Equal depths: the span resolved first stays, slot order before insertion
    // order within a bucket.
    corvex::test::PoolScope two(2);
    ArbFragBuffer t(6, 2);
    ASSERT_GE(t.ThreadSlots(), 2);
    t.Clear();
    t.AddFrag({0, 0, 4}, {5, 0, 4}, 11, 0, 1);
    t.AddFrag({0, 0, 4}, {5, 0, 4}, 10, 0, 0);
    t.AddFrag({0, 0, 4}, {5, 0, 4}, 12, 0, 0);
    t.AddFrag({0, 0, 3.5f}, {5, 0, 4.5f}, 13, 0, 1);
    t.Render();
    EXPECT_EQ(t.At(0, 0).object, 13);  // nearer
    EXPECT_EQ(t.At(1, 0).object, 13);
    EXPECT_EQ(t.At(3, 0).object, 10);  // slot 0's first, at its equal and nearer depth
    EXPECT_EQ(t.At(5, 0).object, 10);
}

TEST(ArbFragBuffer, BucketsExtentsAndRefusedInput) {
    struct Case {
        int threads, buckets;
    } cases[] = {{1, 16}, {2, 16}, {8, 16}, {9, 32}};
    for (const Case& c : cases) {
        corvex::test::PoolScope pool(c.threads);
        ArbFragBuffer b(4, 4);
        EXPECT_EQ(b.ThreadSlots(), std::max(c.threads, 1));
        EXPECT_EQ(b.Buckets(), c.buckets) << c.threads << " threads";
    }
    {
        // Without a pool: the slots of the last pool built.
        corvex::test::PoolScope none(0);
        ArbFragBuffer b(4, 4);
        EXPECT_EQ(b.ThreadSlots(), PoolSlots());
    }

    corvex::test::PoolScope pool(0);
    ArbFragBuffer b(20, 10);
    b.Clear();
    RecT r;
    b.GetFilled(r);
    EXPECT_EQ(r, (RecT{1 << 30, 1 << 30, -(1 << 30), -(1 << 30)}));
    b.Triangle({-5, -5, 1}, {3, 2, 1}, {30, 4, 1}, 1, 0, 0);
    b.AddFrag({12, 8, 1}, {14, 8, 1}, 1, 0, 0);
    b.GetFilled(r);
    EXPECT_EQ(r, (RecT{1, 0, 19, 8}));  // row 0 starts right of x = 0.71
    // Spans stay queued through Clear and are drawn by the next Render.
    b.Clear();
    EXPECT_GT(b.QueuedFrags(), 0);
    b.Render();
    EXPECT_EQ(b.At(13, 8).object, 1);

    // Far-off, non-finite and out-of-range input draws nothing and does not
    // walk a billion rows.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    b.Clear();
    b.Triangle({nan, 1, 1}, {3, 2, 1}, {5, 4, 1}, 1, 0, 0);
    b.Triangle({0, -3e9f, 1}, {3, 4e9f, 1}, {-1e9f, 2, 1}, 2, 0, 0);
    b.Triangle({0, 11, 1}, {3, 12, 1}, {5, 14, 1}, 3, 0, 0);
    b.AddFrag({0, 2, 1}, {5, 2, 1}, 4, 0, 5);  // slot beyond the slots
    b.Render();
    for (int i = 0; i < 200; i++) EXPECT_NE(b.Cells()[i].object, 1);
    EXPECT_EQ(b.At(0, 2).object, 2);
    EXPECT_EQ(b.At(0, 9).object, 2);
    EXPECT_NE(b.At(0, 2).object, 4);

    ArbFragBuffer big(40000, 2);
    EXPECT_EQ(big.Width(), 0);
    EXPECT_EQ(big.Height(), 0);
    big.Clear();
    big.Triangle({0, 0, 1}, {3, 0, 1}, {0, 1, 1}, 1, 0, 0);
    big.Render();
    EXPECT_EQ(big.QueuedFrags(), 0);
}

// Many random triangles added from every pool thread at once, resolved on the
// pool, against the numpy model of the rules.
class AddTask : public ParallelTask {
public:
    struct Tri {
        FVectoR v[3];
        int32_t object, face, slot;
    };
    AddTask(ArbFragBuffer* b, const std::vector<Tri>* tris) : b_(b), tris_(tris) {}
    void Run(int first, int count, int slot) override {
        for (int i = first; i < first + count; i++) {
            const Tri& t = (*tris_)[size_t(i)];
            b_->Triangle(t.v[0], t.v[1], t.v[2], t.object, t.face, slot);
        }
    }

private:
    ArbFragBuffer* b_;
    const std::vector<Tri>* tris_;
};

TEST(ArbFragBuffer, RandomTrianglesEqualTheNumpyModelOnAnyThreadCount) {
    if (!corvex::test::PythonHas({"numpy"})) GTEST_SKIP() << "no numpy";
    constexpr int W = 97, H = 61;
    std::mt19937 rng(112);
    auto uni = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    std::vector<AddTask::Tri> tris;
    for (int i = 0; i < 3000; i++) {
        AddTask::Tri t{};
        const float reach = i % 40 == 0 ? 80.0f : i % 6 == 0 ? 20.0f : 5.0f;
        const float cx = uni(-10, W + 10), cy = uni(-10, H + 10);
        for (FVectoR& v : t.v) {
            v.x = cx + uni(-reach, reach);
            v.y = cy + uni(-reach, reach);
            v.z = uni(1, 50);
            if (i % 3 == 0) v.x = std::round(v.x), v.y = std::round(v.y);  // on cell centres
        }
        if (i % 11 == 0) t.v[1].y = t.v[0].y;  // flat tops and bottoms
        if (i % 13 == 0) t.v[2].y = t.v[1].y;
        t.object = i;
        t.face = i * 3 + 1;
        tris.push_back(t);
    }
    corvex::test::TempDir dir;
    const std::string src = dir.file("tris.bin"), cellsPath = dir.file("cells.bin");
    {
        FILE* f = std::fopen(src.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        for (const AddTask::Tri& t : tris) {
            const int32_t ints[3] = {t.object, t.face, 0};
            std::fwrite(t.v, sizeof(FVectoR), 3, f);
            std::fwrite(ints, 4, 3, f);
        }
        std::fclose(f);
    }
    const std::string script =
        std::string(CORVEX_SOURCE_DIR) + "/engine/hierarchy/tests/data/arb_frag_model.py";
    std::string out;
    ASSERT_EQ(
        corvex::test::RunCommand("/usr/bin/python3 '" + script + "' '" + src + "' " + std::to_string(W) +
                                     " " + std::to_string(H) + " '" + cellsPath + "' 2>&1",
                                 &out),
        0)
        << out;
    std::vector<ArbCell> want(W * H);
    {
        FILE* f = std::fopen(cellsPath.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fread(want.data(), sizeof(ArbCell), want.size(), f), want.size());
        std::fclose(f);
    }
    int covered = 0;
    for (const ArbCell& c : want) covered += c.object >= 0;
    EXPECT_GT(covered, W * H * 9 / 10);
    // Depths are random, so no two triangles tie on a cell and the slot each
    // triangle lands in does not matter.
    for (int threads : {0, 1, 8}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        corvex::test::PoolScope pool(threads);
        ArbFragBuffer b(W, H);
        b.Clear();
        AddTask add(&b, &tris);
        if (task_server)
            task_server->Run(&add, 0, int(tris.size()), 16);
        else
            add.Run(0, int(tris.size()), 0);
        b.Render();
        int bad = 0, first = -1;
        for (int i = 0; i < W * H; i++) {
            const ArbCell &g = b.Cells()[i], &w = want[size_t(i)];
            if (g.object != w.object || g.face != w.face || g.depth != w.depth) {
                if (first < 0) first = i;
                bad++;
            }
        }
        EXPECT_EQ(bad, 0) << "first at (" << first % W << ", " << first / W << ")";
    }
}

}  // namespace arb_frag_test
