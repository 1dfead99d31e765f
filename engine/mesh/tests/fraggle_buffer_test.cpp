#include "engine/mesh/fraggle_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/platform/rect.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/pool_scope.h"
#include "testsupport/refused_mallocs.h"
#include "testsupport/test_windows.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace fraggle_test {

constexpr float kFar = 1e20f;
constexpr uint32_t kA = 0xFF102030u, kB = 0xFF405060u;

// A bottom-up bitmap with a padded stride and a buffer over it.
struct Canvas {
    Canvas(int w, int h, int pad = 3)
        : width(w), height(h), stride(w + pad), bits(size_t(stride) * h, 0xDEADBEEFu) {
        buf = std::make_unique<FraggleBuffer>(bits.data(), w, h, stride);
        buf->Clear();
    }
    uint32_t At(int x, int y) const { return *buf->Pixel(x, y); }
    float Z(int x, int y) const { return *buf->Depth(x, y); }
    // The pixels of one row from the top, as colours.
    std::vector<uint32_t> Row(int y) const {
        std::vector<uint32_t> r(width);
        for (int x = 0; x < width; x++) r[x] = At(x, y);
        return r;
    }
    int width, height, stride;
    std::vector<uint32_t> bits;
    std::unique_ptr<FraggleBuffer> buf;
};

TEST(FraggleBuffer, BuildsBucketsAndTheReciprocalTable) {
    Canvas c(10, 4);
    EXPECT_EQ(recipTable[0], 0.0);
    EXPECT_EQ(recipTable[1], 1.0);
    EXPECT_EQ(recipTable[255], 1.0 / 255);
    EXPECT_EQ(c.buf->DepthStride(), 16);
    EXPECT_EQ(c.buf->DepthCapacity(), 64);
    // The padding between rows is not part of the picture.
    EXPECT_EQ(c.bits[10], 0xDEADBEEFu);
    EXPECT_EQ(c.bits[0], 0u);
    for (int threads : {0, 1, 8, 9}) {
        corvex::test::PoolScope pool(threads);
        FraggleBuffer b(nullptr, 4, 4, 4);
        // One slot per thread the pool may hand out (the last pool built counts).
        const int slots = b.Slots();
        EXPECT_GE(slots, threads > 1 ? threads : 1);
        EXPECT_EQ(slots, PoolSlots());
        EXPECT_GE(b.Buckets(), 16);
        EXPECT_GE(b.Buckets(), 2 * slots);
        EXPECT_LT(b.Buckets(), 4 * slots > 16 ? 4 * slots : 32);
        EXPECT_EQ(b.Buckets() & (b.Buckets() - 1), 0);
    }
}

// Spans clip their columns but keep their depth ends on the drawn pixels.
TEST(FraggleBuffer, SpanClippingAndDepthEnds) {
    struct Case {
        int x0, x1, y;
        double z0, z1;
        int first, last;  // drawn columns, first > last for none
    } cases[] = {
        {2, 5, 3, 1, 4, 2, 5},         {-4, 3, 1, 0, 9, 0, 3},  {12, 20, 2, 1, 2, 12, 15},
        {-5, -1, 2, 1, 1, 1, 0},       {16, 20, 2, 1, 1, 1, 0}, {5, 4, 2, 1, 1, 1, 0},
        {2, 5, -1, 1, 1, 1, 0},        {2, 5, 8, 1, 1, 1, 0},   {7, 7, 0, 5, 3, 7, 7},
        {-300, 400, 6, 0, 700, 0, 15},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.x0 << ".." << k.x1 << " row " << k.y);
        Canvas c(16, 8);
        c.buf->AddFrag(k.x0, k.x1, k.y, k.z0, k.z1, kA, FraggleBuffer::kLT, 0);
        const bool drawn = k.first <= k.last;
        EXPECT_EQ(c.buf->QueuedSpans(), drawn ? 1 : 0);
        c.buf->Render();
        EXPECT_EQ(c.buf->QueuedSpans(), 0);
        if (!drawn) continue;
        const double zFirst = k.first == k.last ? std::min(k.z0, k.z1) : k.z0;
        const double zLast = k.first == k.last ? zFirst : k.z1;
        EXPECT_FLOAT_EQ(c.Z(k.first, k.y), static_cast<float>(zFirst));
        EXPECT_NEAR(c.Z(k.last, k.y), zLast, 1e-4 * (1 + std::abs(zLast)));
        for (int x = 0; x < 16; x++) {
            const bool in = x >= k.first && x <= k.last;
            EXPECT_EQ(c.At(x, k.y), in ? kA : 0u) << x;
            if (!in) {
                EXPECT_EQ(c.Z(x, k.y), kFar) << x;
            }
        }
        RecT r;
        c.buf->GetFilled(r);
        EXPECT_EQ(r, (RecT{k.first, k.y, k.last, k.y}));
    }
}

// A second span over a first one (colour A, depth 5) in each mode.
TEST(FraggleBuffer, ModesAtEqualNearerAndFartherDepth) {
    struct Case {
        int mode;
        double z;
        uint32_t colour;
        float depth;
    } cases[] = {
        {0, 5, kA, 5}, {0, 4, kB, 4}, {0, 6, kA, 5},  // LT keeps the first of equal depths
        {1, 5, kB, 5}, {1, 4, kB, 5}, {1, 6, kA, 5},  // LENoZ tests <= and writes no depth
        {2, 5, kA, 5}, {2, 4, kA, 4}, {2, 6, kA, 5},  // ZOnly writes no colour
        {4, 5, kB, 5}, {4, 4, kB, 5}, {4, 6, kB, 5},  // Wire neither tests nor writes depth
        {3, 5, kB, 5}, {6, 6, kB, 5}, {8, 4, kA, 5},  // bit 0, then bit 2; no known bit draws nothing
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << k.mode << " depth " << k.z);
        Canvas c(12, 3);
        c.buf->AddFrag(0, 11, 1, 5, 5, kA, FraggleBuffer::kLT, 0);
        c.buf->AddFrag(2, 9, 1, k.z, k.z, kB, k.mode, 0);
        c.buf->Render();
        for (int x : {2, 5, 9}) {
            EXPECT_EQ(c.At(x, 1), k.colour) << x;
            EXPECT_EQ(c.Z(x, 1), k.depth) << x;
        }
        EXPECT_EQ(c.At(1, 1), kA);
        EXPECT_EQ(c.At(10, 1), kA);
    }
}

// Past one chunk of a queue the order of adding still decides.
TEST(FraggleBuffer, SpansBeyondOneChunkKeepTheirOrder) {
    Canvas c(4, 2);
    const int n = FraggleBuffer::kChunkSpans * 2 + 5;
    for (int i = 0; i < n; i++) c.buf->AddFrag(0, 0, 0, 1, 1, i + 1, FraggleBuffer::kLT, 0);
    for (int i = 0; i < n; i++) c.buf->AddFrag(1, 1, 0, 1, 1, i + 1, FraggleBuffer::kWire, 0);
    EXPECT_EQ(c.buf->QueuedSpans(), 2 * n);
    c.buf->Render();
    EXPECT_EQ(c.At(0, 0), 1u);
    EXPECT_EQ(c.At(1, 0), static_cast<uint32_t>(n));
    // The chunks stay: a second picture of the same size works the same.
    c.buf->Clear();
    for (int i = 0; i < n; i++) c.buf->AddFrag(0, 0, 0, 1, 1, i + 7, FraggleBuffer::kLT, 0);
    c.buf->Render();
    EXPECT_EQ(c.At(0, 0), 7u);
}

TEST(FraggleBuffer, TrianglesOutsideAndAcrossTheEdges) {
    Canvas c(40, 16);
    const FragIIFVtx above[3] = {{1, -30, 1}, {30, -1, 1}, {10, -12, 1}};
    const FragIIFVtx below[3] = {{1, 16, 1}, {30, 40, 1}, {10, 20, 1}};
    c.buf->Triangle(above, kA, FraggleBuffer::kWire, 0);
    c.buf->Triangle(below, kA, FraggleBuffer::kWire, 0);
    EXPECT_EQ(c.buf->QueuedSpans(), 0);

    // Cut by the top and bottom rows and the left column, a triangle keeps
    // its edges: the rows inside equal those of a taller buffer shifted down.
    const FragIIFVtx cut[3] = {{-9, -20, 1}, {35, 5, 2}, {6, 30, 3}};
    const FragIIFVtx whole[3] = {{-9, 20, 1}, {35, 45, 2}, {6, 70, 3}};
    Canvas tall(40, 96);
    c.buf->Triangle(cut, kA, FraggleBuffer::kLT, 0);
    tall.buf->Triangle(whole, kA, FraggleBuffer::kLT, 0);
    EXPECT_EQ(c.buf->QueuedSpans(), 16);
    c.buf->Render();
    tall.buf->Render();
    int drawn = 0;
    for (int y = 0; y < 16; y++) {
        EXPECT_EQ(c.Row(y), tall.Row(y + 40)) << "row " << y;
        for (int x = 0; x < 40; x++) {
            drawn += c.At(x, y) == kA;
            EXPECT_EQ(c.Z(x, y), tall.Z(x, y + 40));
        }
    }
    EXPECT_GT(drawn, 100);
}

// Three corners on one row: two spans meeting at the middle corner.
TEST(FraggleBuffer, FlatTriangleDrawsTwoSpans) {
    Canvas c(12, 4);
    const FragIIFVtx v[3] = {{9, 2, 3}, {1, 2, 1}, {5, 2, 0.5f}};
    c.buf->Triangle(v, kA, FraggleBuffer::kLT, 0);
    EXPECT_EQ(c.buf->QueuedSpans(), 2);
    c.buf->Render();
    for (int x = 0; x < 12; x++) EXPECT_EQ(c.At(x, 2), x >= 1 && x <= 9 ? kA : 0u) << x;
    EXPECT_EQ(c.Z(1, 2), 1.0f);
    EXPECT_EQ(c.Z(5, 2), 0.5f);
    EXPECT_EQ(c.Z(9, 2), 3.0f);
}

// Pixels of each case as (x, y) pairs; spans is the count queued.
TEST(FraggleBuffer, LinesAndPoints) {
    struct Case {
        const char* name;
        POINT a, b;
        int point;  // size for a point case, -1 for a line
        int spans;
        std::vector<std::pair<int, int>> pixels;
    } cases[] = {
        {"coincident", {3, 3}, {3, 3}, -1, 1, {{3, 3}}},
        {"diagonal", {5, 5}, {0, 0}, -1, 6, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}},
        {"x-major runs", {6, 2}, {0, 0}, -1, 3, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 2}, {6, 2}}},
        {"horizontal", {5, 1}, {2, 1}, -1, 1, {{2, 1}, {3, 1}, {4, 1}, {5, 1}}},
        {"vertical clipped", {1, -3}, {1, 1}, -1, 2, {{1, 0}, {1, 1}}},
        {"point", {4, 4}, {0, 0}, 1, 1, {{4, 4}}},
        {"plus", {4, 4}, {0, 0}, 2, 3, {{4, 3}, {3, 4}, {4, 4}, {5, 4}, {4, 5}}},
        {"plus of size 5", {4, 4}, {0, 0}, 5, 3, {{4, 3}, {3, 4}, {4, 4}, {5, 4}, {4, 5}}},
        {"plus at the corner", {0, 0}, {0, 0}, 2, 2, {{0, 0}, {1, 0}, {0, 1}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Canvas c(8, 8);
        if (k.point < 0)
            c.buf->Line(k.a, k.b, kA, FraggleBuffer::kWire, 0);
        else
            c.buf->PoinT(k.a, k.point, kA, FraggleBuffer::kWire, 0);
        EXPECT_EQ(c.buf->QueuedSpans(), k.spans);
        c.buf->Render();
        std::vector<std::pair<int, int>> got;
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                if (c.At(x, y) == kA) got.push_back({x, y});
        auto want = k.pixels;
        std::sort(want.begin(), want.end(), [](auto p, auto q) {
            return p.second != q.second ? p.second < q.second : p.first < q.first;
        });
        EXPECT_EQ(got, want);
    }
}

TEST(FraggleBuffer, EmptyRenderAndFilledRectangle) {
    Canvas c(8, 8);
    RecT r;
    c.buf->GetFilled(r);
    EXPECT_EQ(r, (RecT{1 << 30, 1 << 30, -(1 << 30), -(1 << 30)}));
    c.buf->Render();
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) ASSERT_TRUE(c.At(x, y) == 0 && c.Z(x, y) == kFar);
    const FragIIFVtx a = {1, 2, 0.5f}, b = {6, 5, 0.5f};
    c.buf->Line(a, b, kA, FraggleBuffer::kLT, 0);
    c.buf->Render();
    c.buf->GetFilled(r);
    EXPECT_EQ(r, (RecT{1, 2, 6, 5}));
    // A second render draws nothing: a pixel changed since stays.
    *c.buf->Pixel(1, 2) = kB;
    *c.buf->Depth(1, 2) = 9;
    c.buf->Render();
    EXPECT_EQ(c.At(1, 2), kB);
    EXPECT_EQ(c.Z(1, 2), 9.0f);
}

TEST(FraggleBuffer, ReDimKeepsOrGrowsTheDepthStoreAndRefusesOversizedSides) {
    std::vector<uint32_t> big(64 * 32), small(8 * 4);
    FraggleBuffer b(big.data(), 64, 32, 64);
    EXPECT_EQ(b.DepthCapacity(), 64 * 32);
    EXPECT_EQ(b.ReDim(small.data(), 8, 4, 8), 1);
    EXPECT_EQ(b.DepthCapacity(), 64 * 32);
    EXPECT_EQ(b.Width(), 8);
    b.Clear();
    b.AddFrag(0, 7, 3, 1, 1, kA, 0, 0);
    b.Render();
    EXPECT_EQ(small[0], kA);  // row 3 from the top is the first in memory
    std::vector<uint32_t> bigger(100 * 40);
    EXPECT_EQ(b.ReDim(bigger.data(), 100, 40, 100), 1);
    EXPECT_EQ(b.DepthCapacity(), 104 * 40);

    EXPECT_EQ(b.ReDim(nullptr, FraggleBuffer::kMaxSide, 1, FraggleBuffer::kMaxSide), 1);
    EXPECT_EQ(b.Width(), FraggleBuffer::kMaxSide);
    for (auto [w, h] : {std::pair{32768, 1}, {1, 32768}, {-1, 4}, {4, -1}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        EXPECT_EQ(b.ReDim(nullptr, w, h, w), 0);
        EXPECT_EQ(b.Width(), 0);
        EXPECT_EQ(b.Height(), 0);
        b.Clear();
        b.AddFrag(0, 5, 0, 1, 1, kA, 0, 0);
        EXPECT_EQ(b.QueuedSpans(), 0);
        FraggleBuffer refused(big.data(), w, h, 64);
        EXPECT_EQ(refused.Width(), 0);
        EXPECT_EQ(refused.Bits(), nullptr);
    }
    // A stride shorter than the width would overlap rows.
    EXPECT_EQ(b.ReDim(big.data(), 64, 2, 32), 0);
}

// Without memory for a span chunk the spans that find none are dropped and
// the picture is marked lost until the next Clear; without memory for its
// depth store a buffer is 0 x 0 and lost, and a later ReDim with memory
// brings it back. Before, the first ended the process and the second drew
// through a null depth store.
TEST(FraggleBuffer, WithoutMemoryItDropsWhatItCannotHoldAndSaysSo) {
    corvex::test::PoolScope inline_(0);  // the spans are queued on this thread
    constexpr size_t kChunkBytes = sizeof(Fraggle) * FraggleBuffer::kChunkSpans;
    Canvas c(4, 2);
    const int n = FraggleBuffer::kChunkSpans * 2 + 5;
    {
        corvex::test::RefusedMallocs shortOfMemory(kChunkBytes, 1);
        for (int i = 0; i < n; i++) c.buf->AddFrag(0, 0, 0, 1, 1, i + 1, FraggleBuffer::kLT, 0);
        EXPECT_GT(shortOfMemory.Refused(), 0);
    }
    EXPECT_TRUE(c.buf->Lost());
    EXPECT_EQ(c.buf->QueuedSpans(), FraggleBuffer::kChunkSpans);
    c.buf->Render();
    EXPECT_EQ(c.At(0, 0), 1u);
    EXPECT_TRUE(c.buf->Lost());  // until the next picture
    c.buf->Clear();
    EXPECT_FALSE(c.buf->Lost());
    for (int i = 0; i < n; i++) c.buf->AddFrag(0, 0, 0, 1, 1, i + 1, FraggleBuffer::kWire, 0);
    EXPECT_EQ(c.buf->QueuedSpans(), n);
    c.buf->Render();
    EXPECT_EQ(c.At(0, 0), static_cast<uint32_t>(n));
    EXPECT_FALSE(c.buf->Lost());

    // The depth store of 64 x 64 pixels is 16384 bytes.
    std::vector<uint32_t> bits(64 * 64, 0);
    auto drawsNothing = [&](FraggleBuffer& b) {
        EXPECT_TRUE(b.Lost());
        EXPECT_EQ(b.Width(), 0);
        EXPECT_EQ(b.Height(), 0);
        b.Clear();
        b.AddFrag(0, 63, 5, 1, 1, kA, FraggleBuffer::kLT, 0);
        EXPECT_EQ(b.QueuedSpans(), 0);
        b.Render();
        EXPECT_TRUE(b.Lost());
    };
    std::unique_ptr<FraggleBuffer> made;
    {
        corvex::test::RefusedMallocs shortOfMemory(8192);
        made = std::make_unique<FraggleBuffer>(bits.data(), 64, 64, 64);
    }
    drawsNothing(*made);
    std::vector<uint32_t> small(8 * 4, 0);
    FraggleBuffer grown(small.data(), 8, 4, 8);
    int redim = -1;
    {
        corvex::test::RefusedMallocs shortOfMemory(8192);
        redim = grown.ReDim(bits.data(), 64, 64, 64);
    }
    EXPECT_EQ(redim, 0);
    drawsNothing(grown);
    for (FraggleBuffer* b : {made.get(), &grown}) {
        EXPECT_EQ(b->ReDim(bits.data(), 64, 64, 64), 1);
        EXPECT_FALSE(b->Lost());
        b->Clear();
        b->AddFrag(0, 63, 5, 1, 1, kA, FraggleBuffer::kLT, 0);
        b->Render();
        EXPECT_EQ(*b->Pixel(63, 5), kA);
    }
}

class PrepareFraggleTest : public corvex::test::FreshSceneTest {};

// The window's buffer follows its client area; the previous bitmap is
// released (the sanitizer build sees a leak otherwise).
TEST_F(PrepareFraggleTest, SizesTheBufferToTheWindowAndRefusesHugeOnes) {
    corvex::test::TestWindows windows;
    HWND a = windows.MakeWindow("FraggleTest", nullptr, 0, RECT{0, 0, 40, 30});
    HWND b = windows.MakeWindow("FraggleTest", nullptr, 0, RECT{0, 0, 64, 8});
    HWND huge = windows.MakeWindow("FraggleTest", nullptr, 0, RECT{0, 0, 40000, 2});
    FraggleBuffer* f = app->PrepareFraggle(a);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Width(), 40);
    EXPECT_EQ(f->Height(), 30);
    f->Clear();
    f->AddFrag(0, 39, 29, 1, 1, kA, 0, 0);
    f->Render();
    EXPECT_EQ(f->Bits()[0], kA);
    EXPECT_EQ(app->PrepareFraggle(b), f);
    EXPECT_EQ(f->Width(), 64);
    EXPECT_EQ(f->Height(), 8);
    EXPECT_EQ(app->PrepareFraggle(huge), nullptr);
    EXPECT_EQ(app->PrepareFraggle(a), f);

    // Compositing hands the blit a copy: the buffer's own pixels stay.
    f->Clear();
    f->AddFrag(2, 9, 4, 1, 1, kB, 0, 0);
    f->Render();
    HDC dc = GetDC(a);
    f->BlitOnto(dc);
    f->BlitOnto(dc);
    ReleaseDC(a, dc);
    EXPECT_EQ(*f->Pixel(5, 4), kB);
    EXPECT_EQ(*f->Pixel(5, 5), 0u);
}

// A random mesh, with lines and points, against the numpy model of the rules;
// the same bits on any thread count with the spans queued from slot 0.
TEST(FraggleBuffer, RandomMeshEqualsTheNumpyModel) {
    if (!corvex::test::PythonHas({"numpy"})) GTEST_SKIP() << "no numpy";
    constexpr int W = 320, H = 240;
    struct Prim {
        int32_t kind, colour, mode, size;
        struct {
            int32_t x, y;
            float z;
        } v[3];
        int32_t pad[3];
    };
    static_assert(sizeof(Prim) == 64);
    std::mt19937 rng(74);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int modes[] = {0, 0, 0, 0, 0, 1, 2, 4, 3, 6, 8};
    std::vector<Prim> prims;
    for (int i = 0; i < 11500; i++) {
        Prim p{};
        p.kind = i < 10000 ? 0 : i < 11000 ? 1 : 2;
        p.colour = static_cast<int32_t>(0xFF000000u | rng());
        p.mode = modes[uni(0, 10)];
        p.size = uni(0, 3);
        // Mostly small, some long enough for counts above 255, some far out.
        const int reach = i % 50 == 0 ? 400 : i % 7 == 0 ? 60 : 15;
        const int cx = uni(-30, W + 30), cy = uni(-30, H + 30);
        const bool flat = i % 5 == 0;
        const float base = static_cast<float>(uni(0, 40)) * 0.25f;
        for (auto& v : p.v) {
            v.x = cx + uni(-reach, reach);
            v.y = cy + uni(-reach, reach);
            v.z = flat ? base : std::uniform_real_distribution<float>(0, 10)(rng);
        }
        if (i % 11 == 0) p.v[1].y = p.v[0].y;  // flat tops and bottoms
        if (i % 13 == 0) p.v[2].y = p.v[1].y;
        prims.push_back(p);
    }
    corvex::test::TempDir dir;
    const std::string src = dir.file("prims.bin"), bitsPath = dir.file("bits.bin"),
                      depthPath = dir.file("depth.bin");
    {
        FILE* f = std::fopen(src.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(prims.data(), sizeof(Prim), prims.size(), f);
        std::fclose(f);
    }
    const std::string script = std::string(CORVEX_SOURCE_DIR) + "/engine/mesh/tests/data/fraggle_model.py";
    std::string out;
    ASSERT_EQ(
        corvex::test::RunCommand("/usr/bin/python3 '" + script + "' '" + src + "' " + std::to_string(W) +
                                     " " + std::to_string(H) + " '" + bitsPath + "' '" + depthPath + "' 2>&1",
                                 &out),
        0)
        << out;
    std::vector<uint32_t> wantBits(W * H);
    std::vector<float> wantDepth(W * H);
    {
        FILE* f = std::fopen(bitsPath.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fread(wantBits.data(), 4, wantBits.size(), f), wantBits.size());
        std::fclose(f);
        f = std::fopen(depthPath.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fread(wantDepth.data(), 4, wantDepth.size(), f), wantDepth.size());
        std::fclose(f);
    }
    // The picture is busy: most pixels covered, many of them more than once.
    int covered = 0;
    for (uint32_t p : wantBits) covered += p != 0;
    EXPECT_GT(covered, W * H / 2);
    for (int threads : {0, 1, 8}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        corvex::test::PoolScope pool(threads);
        Canvas c(W, H);
        for (const Prim& p : prims) {
            const FragIIFVtx v[3] = {{p.v[0].x, p.v[0].y, p.v[0].z},
                                     {p.v[1].x, p.v[1].y, p.v[1].z},
                                     {p.v[2].x, p.v[2].y, p.v[2].z}};
            if (p.kind == 0)
                c.buf->Triangle(v, p.colour, p.mode, 0);
            else if (p.kind == 1)
                c.buf->Line(v[0], v[1], p.colour, p.mode, 0);
            else
                c.buf->PoinT(v[0], p.size, p.colour, p.mode, 0);
        }
        c.buf->Render();
        int badBits = 0, badDepth = 0, first = -1;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                const bool b = c.At(x, y) != wantBits[y * W + x];
                const bool d = c.Z(x, y) != wantDepth[y * W + x];
                badBits += b;
                badDepth += d;
                if ((b || d) && first < 0) first = y * W + x;
            }
        EXPECT_EQ(badBits, 0);
        EXPECT_EQ(badDepth, 0);
        if (first >= 0)
            ADD_FAILURE() << "first difference at (" << first % W << ", " << first / W << "): " << std::hex
                          << c.At(first % W, first / W) << " want " << wantBits[first] << std::dec
                          << ", depth " << c.Z(first % W, first / W) << " want " << wantDepth[first];
    }
}

}  // namespace fraggle_test
