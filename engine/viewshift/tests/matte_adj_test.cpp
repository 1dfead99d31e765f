/*
 * Checks how alpha and colour change near a list of edge pixels, and the point cache that finds
 * the closest edge point within a radius. The frame tests run the adjustment on two equal squares,
 * one read as source and one changed, and compare the result with a fresh square or another run.
 * The cache is compared with a plain search over the points. The last test refuses memory at
 * successive points and accepts only a complete result or a clean refusal.
 */
#include "engine/viewshift/matte_adj.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/pixel_types.h"
#include "testsupport/pool_scope.h"
#include "testsupport/refused_mallocs.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::PoolScope;

// Lets the unique_ptr free the buffer with delete, so a frame goes away with its scope even when
// an assertion leaves the test early.
struct Released {
    void operator()(ImgBuffer* b) const { delete b; }
};
using Frame = std::unique_ptr<ImgBuffer, Released>;

// 20 x 20: an opaque square over columns and rows 5..14, its colour varying
// by column, transparent black around it.
Frame Square() {
    Frame f(MakeGenericImgBuffer(20, 20, nullptr, 0));
    f->SetAlphaMode(1);
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 20; x++) {
            const bool in = x >= 5 && x <= 14 && y >= 5 && y <= 14;
            // Red rises from 0.2 at column 5 to 0.65 at column 14, so a copied colour shows which
            // column it came from; green is the same over the whole square.
            FPixel c{in ? 0.2f + 0.05f * float(x - 5) : 0.0f, in ? 0.6f : 0.0f, 0.0f};
            unsigned char a = in ? 255 : 0;
            f->SetPix(x, y, 1, &c);
            f->SetAlpha(x, y, 1, &a);
        }
    return f;
}

// Lists the 36 outermost opaque pixels, each once: a corner meets two of the conditions but is
// appended by a single test.
void Ring(BigEasyTab<IPoint>& edge) {
    for (int y = 5; y <= 14; y++)
        for (int x = 5; x <= 14; x++)
            if (x == 5 || x == 14 || y == 5 || y == 14) edge.Append(IPoint(x, y));
}

// Returned as int so that a failed comparison prints a number and not a character.
int Alpha(ImgBuffer& f, int x, int y) {
    unsigned char a = 0;
    f.GetAlpha(x, y, 1, &a);
    return a;
}

FPixel Colour(ImgBuffer& f, int x, int y) {
    FPixel c;
    f.GetPix(x, y, 1, &c);
    return c;
}

// The source, the edge list and the thread setting last until the run is over; only the changed
// frame is handed out.
Frame Adjusted(double pullIn, double pushOut, int threads) {
    PoolScope pool(threads);
    Frame src = Square(), dst = Square();
    BigEasyTab<IPoint> edge;
    Ring(edge);
    VSMatteAdj adj(src.get(), dst.get(), pullIn, pushOut, edge);
    adj.Run();
    return dst;
}

// Compares exactly, without tolerance, and only over the 20 x 20 pixels that Square makes.
bool SameFrame(ImgBuffer& a, ImgBuffer& b) {
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 20; x++) {
            const FPixel p = Colour(a, x, y), q = Colour(b, x, y);
            if (Alpha(a, x, y) != Alpha(b, x, y) || p.r != q.r || p.g != q.g || p.b != q.b) return false;
        }
    return true;
}

TEST(MatteAdjust, PushOutAndPullIn) {
    Frame before = Square();
    Frame out3 = Adjusted(0, 3, 0);
    EXPECT_EQ(Alpha(*out3, 4, 10), 85);  // (3 - 2) / 3 x 255
    const FPixel e = Colour(*before, 5, 10), got = Colour(*out3, 4, 10);
    EXPECT_FLOAT_EQ(got.r, e.r);
    EXPECT_FLOAT_EQ(got.g, e.g);
    // The pixel next to the edge counts as distance 2, so a push-out of 2 gives (2 - 2) / 2 x 255
    // = 0.
    Frame out2 = Adjusted(0, 2, 0);
    EXPECT_EQ(Alpha(*out2, 4, 10), 0);
    EXPECT_FLOAT_EQ(Colour(*out2, 4, 10).g, 0.6f);  // the colour comes out at alpha 0
    // Beyond the distance: unchanged.
    EXPECT_EQ(Alpha(*out3, 1, 10), 0);
    // Column 1 is 4 pixels from the nearest edge column, past the push-out of 3, so not even the
    // colour is written.
    EXPECT_EQ(Colour(*out3, 1, 10).g, 0.0f);
    EXPECT_EQ(Alpha(*out3, 10, 10), 255);

    // Pulling in scales alpha by distance over pull-in: column 7 is 2 from the edge, hence 2 / 4 x
    // 255 = 127.5. The colour stays.
    Frame in4 = Adjusted(4, 0, 0);
    EXPECT_EQ(Alpha(*in4, 5, 10), 0);    // the edge pixel itself
    EXPECT_EQ(Alpha(*in4, 7, 10), 128);  // 127.5 to even
    EXPECT_EQ(Alpha(*in4, 9, 9), 255);   // 4 from every edge pixel: out of reach
    EXPECT_FLOAT_EQ(Colour(*in4, 7, 10).r, Colour(*before, 7, 10).r);
    EXPECT_EQ(Alpha(*in4, 2, 10), 0);

    // Any thread count gives the same frame.
    for (int threads : {1, 8}) {
        Frame a = Adjusted(2.5, 1.5, 0), b = Adjusted(2.5, 1.5, threads);
        EXPECT_TRUE(SameFrame(*a, *b)) << threads;
    }
}

TEST(MatteAdjust, NegativeZeroOrEndlessDistancesLeaveTheFrameAsItIs) {
    Frame before = Square();
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    for (auto [in, out] : {std::pair{0.0, 0.0},
                           {-2.0, 0.0},
                           {0.0, -3.0},
                           {-1.0, -1.0},
                           {2.0, -2.0},
                           {inf, 0.0},
                           {0.0, inf},
                           {inf, inf},
                           {-inf, 0.0},
                           {2.0, inf},
                           {nan, 0.0},
                           {2.0, nan}}) {
        Frame f = Adjusted(in, out, 0);
        // False for NaN too, so such a row expects an untouched frame. A row with a positive,
        // finite push-out would not fit this table, as neither branch allows for its effect.
        if (in > 0 && in < inf) {
            // A negative or endless push-out counts as none: only the pull-in acts.
            Frame want = Adjusted(in, 0, 0);
            EXPECT_TRUE(SameFrame(*f, *want)) << in << " " << out;
        } else {
            EXPECT_TRUE(SameFrame(*f, *before)) << in << " " << out;
        }
    }
    // No edge pixels (or only transparent ones): unchanged.
    Frame src = Square(), dst = Square();
    BigEasyTab<IPoint> edge;
    // This pixel is transparent in the square, so it does not count as an edge.
    edge.Append(IPoint(0, 0));
    edge.Append(IPoint(-4, 99));  // outside the frame: ignored
    VSMatteAdj adj(src.get(), dst.get(), 3, 3, edge);
    adj.Run();
    EXPECT_TRUE(SameFrame(*dst, *before));
}

TEST(EdgeCache, ClosestEqualsBruteForce) {
    std::mt19937_64& rng = corvex::test::Rng();
    std::uniform_real_distribution<double> u(0, 200);
    std::vector<PoinT> pts;
    // Rounding down leaves 200 x 100 possible places for 3000 points, which makes duplicates and
    // equal distances common.
    for (int i = 0; i < 3000; i++) pts.push_back(PoinT(std::floor(u(rng)), std::floor(u(rng) * 0.5)));
    // A tight cluster of seven splits a leaf.
    for (int i = 0; i < 7; i++) pts.push_back(PoinT(50 + 0.01 * i, 30));
    const double r = 4.5;
    VEdgeCache c;
    c.Build(pts.data(), int(pts.size()), r);
    EXPECT_GT(c.store.nodeCount, 100);
    for (int q = 0; q < 20000; q++) {
        // Queries cover -5 to 205 by -5 to 105, so some fall outside the points' bounds.
        const PoinT p(u(rng) * 1.05 - 5, u(rng) * 0.55 - 5);
        // Starting at the squared radius with a strict comparison excludes a point exactly 4.5
        // away. With nothing in reach, want stays 20.25, and the cache must report that same
        // value.
        double want = r * r;
        int wi = -1;
        for (size_t i = 0; i < pts.size(); i++) {
            const double dx = pts[i].x - p.x, dy = pts[i].y - p.y, d = dx * dx + dy * dy;
            if (d < want) {
                want = d;
                wi = int(i);
            }
        }
        double d2 = -1;
        const int got = c.Closest(p, &d2);
        ASSERT_EQ(got < 0, wi < 0) << p.x << "," << p.y;
        EXPECT_EQ(d2, want);
        // Among equally close points the cache may choose another index than the loop, provided
        // the distance is identical.
        if (got >= 0 && got != wi) {
            const double dx = pts[size_t(got)].x - p.x, dy = pts[size_t(got)].y - p.y;
            EXPECT_EQ(dx * dx + dy * dy, want);
        }
    }
    double d2 = 0;
    EXPECT_EQ(c.Closest(PoinT(-100, 50), &d2), -1);  // outside the widened bounds
    VEdgeCache empty;
    empty.Build(nullptr, 0, 3);
    EXPECT_EQ(empty.Closest(PoinT(0, 0), &d2), -1);
}

// The quadtree's chunks threw std::bad_alloc out of the edge cache's build,
// and the edge points' blocks that found no memory were left out, so that
// pixels took a farther edge's colour and distance. Large requests refused
// from each point on: the cache answers every query as the whole one does,
// or is lost and answers none; the adjustment is the whole one, or fails
// and leaves the frame as it was.
TEST(EdgeCache, WithoutMallocsWholeOrLost) {
    std::mt19937_64& rng = corvex::test::Rng();
    std::uniform_real_distribution<double> u(0, 400);
    std::vector<PoinT> pts;
    for (int i = 0; i < 20000; i++) pts.push_back(PoinT(std::floor(u(rng)), std::floor(u(rng))));
    std::vector<PoinT> queries;
    for (int q = 0; q < 2000; q++) queries.push_back(PoinT(u(rng), u(rng)));
    auto answers = [&](const VEdgeCache& c) {
        std::vector<int> got;
        for (const PoinT& p : queries) got.push_back(c.Closest(p, nullptr));
        return got;
    };
    VEdgeCache whole;
    ASSERT_EQ(whole.Build(pts.data(), int(pts.size()), 3.5), 1);
    ASSERT_GT(whole.store.nodeCount, 1000);
    const std::vector<int> want = answers(whole);
    // refused starts at 1 only to enter the loop. Each pass lets one more large request through,
    // until a pass in which none is refused; the limit of 200 stops a loop that never gets there.
    int lost = 0, kept = 0, refused = 1, pass = 0;
    for (; refused > 0 && pass < 200; pass++) {
        SCOPED_TRACE(testing::Message() << pass << " large requests let through");
        VEdgeCache c;
        // Stays -1 only if the build throws, which keeps an exception apart from a refusal
        // answered with 0.
        int built = -1;
        {
            // The inner scope ends the refusals before the queries and checks below allocate
            // memory of their own.
            corvex::test::RefusedMallocs shortOfMemory(2048, pass);
            try {
                built = c.Build(pts.data(), int(pts.size()), 3.5);
            } catch (const std::bad_alloc&) {
            }
            refused = shortOfMemory.Refused();
        }
        ASSERT_NE(built, -1) << "the build threw std::bad_alloc";
        EXPECT_EQ(c.memoryLost, built ? 0 : 1);
        if (built) {
            kept++;
            EXPECT_EQ(answers(c), want);
        } else {
            lost++;
            const std::vector<int> none = answers(c);
            EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](int k) { return k == -1; }));
        }
    }
    // Shows that the loop ended with an undisturbed pass and not at the limit; the next two checks
    // make sure both outcomes occurred.
    EXPECT_EQ(refused, 0);
    EXPECT_GT(lost, 0);
    EXPECT_GT(kept, 0);

    // Both reference frames are made while memory is still plentiful.
    const Frame before = Square(), adjusted = Adjusted(2, 3, 0);
    int failed = 0, done = 0;
    refused = 1;
    for (pass = 0; refused > 0 && pass < 200; pass++) {
        SCOPED_TRACE(testing::Message() << pass << " large requests let through in the adjustment");
        // Frames and edge list are built ahead of the refusals, so the counted requests start with
        // the adjustment itself.
        Frame src = Square(), dst = Square();
        BigEasyTab<IPoint> edge;
        Ring(edge);
        int adjFailed = -1;
        {
            corvex::test::RefusedMallocs shortOfMemory(2048, pass);
            try {
                VSMatteAdj adj(src.get(), dst.get(), 2, 3, edge);
                adj.Run();
                adjFailed = adj.failed;
            } catch (const std::bad_alloc&) {
            }
            refused = shortOfMemory.Refused();
        }
        ASSERT_NE(adjFailed, -1) << "the adjustment threw std::bad_alloc";
        if (adjFailed) {
            failed++;
            EXPECT_TRUE(SameFrame(*dst, *before));
        } else {
            done++;
            EXPECT_TRUE(SameFrame(*dst, *adjusted));
        }
    }
    EXPECT_EQ(refused, 0);
    EXPECT_GT(failed, 0);
    EXPECT_GT(done, 0);
}

}  // namespace
