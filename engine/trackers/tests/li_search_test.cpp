// The light-invariant search: the gain and offset fit and its rejections,
// the polyphase resampling onto the fine grid, ties and worker counts, and
// the staged search on frames whose exposure changes as they move.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/platform/cpu_features.h"
#include "engine/platform/kernel_dispatch.h"
#include "engine/prep/resample_filters.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/li_match.h"
#include "engine/trackers/li_sums.h"
#include "engine/trackers/mf_image.h"
#include "engine/trackers/mf_resample.h"
#include "engine/trackers/pattern_bulk_cache.h"
#include "engine/trackers/tests/feature_trackers.h"
#include "engine/trackers/tests/pattern_frames.h"
#include "engine/trackers/tracker_access.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/guarded_block.h"
#include "testsupport/pool_scope.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

using corvex::test::PatternFrameTest;
using corvex::test::PoolScope;
using corvex::test::SmoothTexture;

namespace {

struct MFDeleter {
    void operator()(MFImage* p) const { FreeMFImage(p); }
};
using MFPtr = std::unique_ptr<MFImage, MFDeleter>;

template <class Fn>
MFPtr LiImage(const RecT& stored, int gridW, int gridH, Fn fn) {
    MFPtr img(MFImage::Make(stored, gridW, gridH));
    for (int y = 0; y < img->height; y++)
        for (int x = 0; x < img->width; x++)
            img->Row(y)[x] = static_cast<float>(fn(stored.left + x, stored.top + y));
    return img;
}

// A copy of the window of src at (x0, y0), mapped through fn.
template <class Fn>
MFPtr LiCut(const MFImage& src, int x0, int y0, int w, int h, Fn fn) {
    return LiImage(RecT{0, 0, w, h}, w, h, [&](int x, int y) { return fn(src.Row(y + y0)[x + x0]); });
}

double LiTexture(int x, int y) { return SmoothTexture(x * 0.9, y * 1.1) + 0.05 * std::sin(x * y * 0.37); }

}  // namespace

TEST(LightInvariantMatch, BrighterCopyMatchesWithNoResidual) {
    MFPtr search = LiImage(RecT{0, 0, 30, 24}, 30, 24, LiTexture);
    // The pattern is the window halved and shifted: the window is the
    // pattern doubled plus 0.3, with gain 0.5 back to it.
    MFPtr pattern = LiCut(*search, 11, 7, 9, 8, [](float v) { return (v - 0.3f) / 2; });
    PoinT at;
    double fom = -1;
    EXPECT_EQ(TrackerAccess::LILowSearch(search.get(), pattern.get(), at, fom), 1);
    EXPECT_EQ(std::lround(at.x), 11);
    EXPECT_EQ(std::lround(at.y), 7);
    EXPECT_NEAR(at.x, 11, 0.2);
    EXPECT_NEAR(at.y, 7, 0.2);
    EXPECT_NEAR(fom, 0, 1e-5);
}

TEST(LightInvariantMatch, FlatWindowsAndNegativeGainsCannotMatch) {
    MFPtr pattern = LiImage(RecT{0, 0, 7, 6}, 7, 6, LiTexture);
    struct Case {
        const char* what;
        double (*level)(int, int);
    } cases[] = {
        {"negative", [](int x, int y) { return 1.0 - LiTexture(x, y); }},
        {"flat 0.5", [](int, int) { return 0.5; }},
        // Not a binary fraction: the sums leave rounding noise in D.
        {"flat 0.3", [](int, int) { return 0.3; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One placement: the window under it is the case's.
        MFPtr search = LiImage(RecT{0, 0, 8, 7}, 8, 7, c.level);
        std::vector<double> grid(1, -1);
        LIMatchTask task(pattern->Row(0), 7, 6, pattern->stride, search->Row(0), 1, 1, search->stride,
                         grid.data());
        task.Run(0, 1, 0);
        EXPECT_EQ(grid[0], LIMatchTask::kRejected);
        int x = -5, y = -5;
        EXPECT_EQ(task.Merge(&x, &y), 0);
        PoinT at(9, 9);
        double fom = 9;
        EXPECT_EQ(TrackerAccess::LILowSearch(search.get(), pattern.get(), at, fom), 0);
        EXPECT_EQ(at.x, 9);
        EXPECT_EQ(fom, 9);
    }
    // A window as wide as the pattern has no placement.
    MFPtr same = LiImage(RecT{0, 0, 7, 9}, 7, 9, LiTexture);
    PoinT at;
    double fom = 9;
    EXPECT_EQ(TrackerAccess::LILowSearch(same.get(), pattern.get(), at, fom), 0);
}

// A float frame can hold NaN and infinite samples: a window that reaches one
// has no fit and is rejected as a flat one is, so neither the best placement
// nor the sub-sample fit on its neighbours takes a value that is not a
// number. One bad sample just beside the match, or inside it, on either side.
TEST(LightInvariantMatch, NonFiniteSamplesCannotMatch) {
    const float inf = std::numeric_limits<float>::infinity();
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), inf, -inf})
        for (int column : {20, 21, 11, 16}) {
            SCOPED_TRACE(::testing::Message() << bad << " at column " << column);
            MFPtr search = LiImage(RecT{0, 0, 40, 30}, 40, 30, LiTexture);
            MFPtr pattern = LiCut(*search, 12, 8, 8, 7, [](float v) { return v; });
            search->Row(10)[column] = bad;
            const bool inside = column >= 12 && column < 20;
            PoinT at;
            double fom = -1;
            const int code = TrackerAccess::LILowSearch(search.get(), pattern.get(), at, fom);
            EXPECT_EQ(code, 1);
            EXPECT_TRUE(std::isfinite(at.x) && std::isfinite(at.y)) << at.x << ", " << at.y;
            EXPECT_TRUE(std::isfinite(fom));
            if (!inside) {
                EXPECT_NEAR(at.x, 12, 0.5);
                EXPECT_NEAR(at.y, 8, 0.5);
            }
            const int nx = 40 - 8, ny = 30 - 7;
            std::vector<double> full(size_t(nx) * ny), pruned(full.size());
            LIMatchTask a(pattern->Row(0), 8, 7, pattern->stride, search->Row(0), nx, ny, search->stride,
                          full.data());
            a.Run(0, nx * ny, 0);
            // Every window over the bad sample.
            for (int y = 10 - 6; y <= 10; y++)
                for (int x = column - 7; x <= column; x++)
                    EXPECT_EQ(full[size_t(y) * nx + x], LIMatchTask::kRejected);
            LIMatchTask b(pattern->Row(0), 8, 7, pattern->stride, search->Row(0), nx, ny, search->stride,
                          pruned.data());
            int ax = -1, ay = -1, bx = -2, by = -2;
            EXPECT_EQ(a.Merge(&ax, &ay), 1);
            EXPECT_EQ(b.Pruned(&bx, &by), 1);
            EXPECT_EQ(bx, ax);
            EXPECT_EQ(by, ay);
        }
}

// Two exact copies of the pattern give equal residuals; the lower placement
// index wins however the placements were shared among the workers.
TEST(LightInvariantMatch, TiesGoToTheFirstPlacementOnAnyWorkerCount) {
    const int W = 60, H = 40;
    MFPtr search = LiImage(RecT{0, 0, W, H}, W, H, LiTexture);
    MFPtr pattern = LiCut(*search, 3, 2, 6, 5, [](float v) { return v; });
    // The second copy, later in row order: the same samples, so the same sums.
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 6; x++) search->Row(30 + y)[45 + x] = pattern->Row(y)[x];
    for (int threads : {0, 1, 8}) {
        SCOPED_TRACE(threads);
        PoolScope pool(threads);
        for (int repeat = 0; repeat < 100; repeat++) {
            PoinT at;
            double fom = -1;
            ASSERT_NE(TrackerAccess::LILowSearch(search.get(), pattern.get(), at, fom), 0);
            ASSERT_EQ(std::lround(at.x), 3);
            ASSERT_EQ(std::lround(at.y), 2);
        }
    }
}

TEST(LightInvariantResample, LinearSamplesAtFactorFour) {
    const RecT stored{10, 5, 30, 20};
    MFPtr src = LiImage(stored, 64, 48, LiTexture);
    const RecT R{44, 24, 100, 60};
    MFPtr fine(GetMFSubImage(src.get(), 4, 0, R));
    ASSERT_NE(fine, nullptr);
    EXPECT_EQ(fine->gridWidth, 63 * 4 + 1);
    EXPECT_EQ(fine->gridHeight, 47 * 4 + 1);
    EXPECT_TRUE(fine->rect == R);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(fine->samples) % 64, 0u);
    EXPECT_EQ(fine->stride % 16, 0);
    auto s = [&](int x, int y) { return src->Row(y - stored.top)[x - stored.left]; };
    for (int Y = R.top; Y < R.bottom; Y += 2)
        for (int X = R.left; X < R.right; X += 2) {
            const float v = fine->Row(Y - R.top)[X - R.left];
            const int x = X / 4, y = Y / 4;
            if (X % 4 == 0 && Y % 4 == 0) {
                ASSERT_EQ(v, s(x, y)) << X << "," << Y;
            } else if (X % 4 == 2 && Y % 4 == 0) {
                ASSERT_NEAR(v, (s(x, y) + s(x + 1, y)) / 2, 1e-6) << X << "," << Y;
            } else if (X % 4 == 2 && Y % 4 == 2) {
                ASSERT_NEAR(v, (s(x, y) + s(x + 1, y) + s(x, y + 1) + s(x + 1, y + 1)) / 4, 1e-6);
            }
        }
}

TEST(LightInvariantResample, MarginsAtTheEdgeFactorOneAndWorkerCounts) {
    const RecT stored{0, 0, 24, 20};
    MFPtr src = LiImage(stored, 24, 20, LiTexture);
    // Lanczos-3 needs two pixels either side: at the frame's corner the
    // samples start two pixels in, and the described area shrinks.
    MFPtr edge(GetMFSubImage(src.get(), 4, 2, RecT{0, 0, 40, 30}));
    ASSERT_NE(edge, nullptr);
    EXPECT_EQ(edge->rect.left, 8);
    EXPECT_EQ(edge->rect.top, 8);
    EXPECT_EQ(edge->width, 32);
    // Factors other than 2, 4 and 8 leave the grid as it is (for the
    // interpolating kernels: Mitchell-2 smooths even at phase 0).
    for (int filter = 0; filter < 3; filter++) {
        SCOPED_TRACE(filter);
        const RecT R{5, 4, 15, 12};
        MFPtr same(GetMFSubImage(src.get(), 3, filter, R));
        ASSERT_NE(same, nullptr);
        EXPECT_TRUE(same->rect == R);
        for (int y = 0; y < R.Height(); y++)
            for (int x = 0; x < R.Width(); x++)
                ASSERT_NEAR(same->Row(y)[x], src->Row(R.top + y)[R.left + x], 1e-6);
    }
    // The rows are shared out over the pool; the samples do not change.
    MFPtr big = LiImage(RecT{0, 0, 90, 70}, 90, 70, LiTexture);
    std::vector<float> first;
    for (int threads : {0, 1, 8}) {
        PoolScope pool(threads);
        MFPtr fine(GetMFSubImage(big.get(), 8, 1, RecT{20, 20, 600, 500}));
        ASSERT_NE(fine, nullptr);
        std::vector<float> all;
        for (int y = 0; y < fine->height; y++)
            all.insert(all.end(), fine->Row(y), fine->Row(y) + fine->width);
        if (first.empty())
            first = all;
        else
            EXPECT_TRUE(all == first) << threads;
    }
}

// The vector form of the resampling gives the plain form's samples to the
// bit, padding included: every filter and factor, windows clipped by the
// source's edges and windows inside it, values of either sign and any size.
TEST(LightInvariantResample, VectorRowsMatchThePlainOnes) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> value(-0.2f, 1.2f);
    const RecT stored{3, 2, 40, 31};
    MFPtr src = LiImage(stored, 64, 48, [&](int x, int y) {
        const double v = value(rng);
        return (x + y) % 11 == 0 ? 0.0 : (x * y) % 13 == 0 ? v * 300 : v;
    });
    for (int filter = 0; filter < 4; filter++)
        for (int r : {2, 3, 4, 8})
            for (const RecT& cell :
                 {RecT{0, 0, 10 * r, 9 * r}, RecT{12, 8, 12 + 70, 8 + 61}, RecT{5 * r, 4 * r, 38 * r, 30 * r},
                  RecT{20 * r + 1, 10 * r + 3, 31 * r, 27 * r}}) {
                SCOPED_TRACE(::testing::Message() << "filter " << filter << " factor " << r << " rect "
                                                  << cell.left << "," << cell.top);
                MFPtr want(GetMFSubImageUsing(MFResampleRows_Scalar, src.get(), r, filter, cell));
                MFPtr got(GetMFSubImage(src.get(), r, filter, cell));
                ASSERT_EQ(want == nullptr, got == nullptr);
                if (!want) continue;
                ASSERT_TRUE(got->stored == want->stored);
                ASSERT_EQ(got->stride, want->stride);
                const size_t n = size_t(want->stride) * want->stored.Height();
                EXPECT_EQ(std::memcmp(got->samples, want->samples, n * sizeof(float)), 0);
            }
}

// A freed image's block is kept for the thread's next image of its size:
// such an image starts as zeroed as a new one, whatever the last one left,
// among more freed sizes than are kept, held at once and freed out of order.
TEST(LightInvariantResample, ReusedBlocksStartZeroed) {
    auto bytes = [](const MFImage& img) {
        return (size_t(img.stride) * img.stored.Height() * sizeof(float) + 63) & ~size_t(63);
    };
    const RecT sizes[] = {{0, 0, 37, 11}, {0, 0, 5, 5}, {2, 3, 70, 40}, {0, 0, 37, 11}, {0, 0, 16, 16},
                          {1, 1, 9, 30},  {0, 0, 5, 5}, {0, 0, 64, 64}, {0, 0, 37, 11}, {4, 4, 20, 9}};
    std::vector<MFPtr> held;
    for (int round = 0; round < 3; round++)
        for (const RecT& r : sizes) {
            MFPtr img(MFImage::Make(r, r.right, r.bottom));
            ASSERT_NE(img, nullptr);
            const size_t n = bytes(*img) / sizeof(float);
            for (size_t i = 0; i < n; i++)
                ASSERT_EQ(img->samples[i], 0.0f)
                    << "round " << round << " size " << r.Width() << "x" << r.Height();
            std::fill(img->samples, img->samples + n, 7.0f);
            // Some held a while, so that blocks come back in another order.
            if ((round + r.Width()) % 3 == 0) {
                held.push_back(std::move(img));
                if (held.size() > 3) held.erase(held.begin() + 1);
            }
        }
}

// Images that their maker fills skip zeroing what it writes: with those
// samples poisoned first, every float of the allocation (padding and tail
// included) still equals the zeroed form's, for windows cut from 8-bit
// colour frames in every channel and for resampling at every factor and
// filter, on the pool and inline.
TEST(LightInvariantResample, FilledImagesEqualTheZeroedOnes) {
    struct ModeScope {
        ~ModeScope() { SetMFFillMode(MFFillMode::Fast); }
    } restore;
    const int W = 53, H = 41;
    ImgBuffer* frame = MakeGenericImgBuffer(W, H, nullptr, 1);
    ASSERT_NE(frame, nullptr);
    std::vector<unsigned char> row(size_t(3 * W));
    for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++)
            for (int c = 0; c < 3; c++)
                row[size_t(3 * x + c)] = uint8_t((37 * x + 11 * y * (c + 1) + x * y) & 255);
        frame->SetPix(0, y, W, row.data());
    }
    auto whole = [](const MFImage& img) {
        // Make's allocation: stride times height floats, rounded up to 64 bytes.
        const size_t bytes = (size_t(img.stride) * img.stored.Height() * sizeof(float) + 63) & ~size_t(63);
        return std::vector<unsigned char>(reinterpret_cast<const unsigned char*>(img.samples),
                                          reinterpret_cast<const unsigned char*>(img.samples) + bytes);
    };
    for (int threads : {0, 4}) {
        PoolScope pool(threads);
        for (int channel : {0, 1, 2, 3, 5})
            for (const RecT& cut : {RecT{0, 0, W, H}, RecT{3, 2, 3 + 17, 2 + 13}, RecT{10, 7, 11, 8},
                                    RecT{1, 5, 1 + 64, 5 + 30}}) {
                SCOPED_TRACE(::testing::Message()
                             << "threads " << threads << " channel " << channel << " cut " << cut.left << ","
                             << cut.top << " " << cut.Width());
                SetMFFillMode(MFFillMode::Plain);
                MFPtr want(CutMFImage(frame, W, H, cut, channel));
                SetMFFillMode(MFFillMode::Poisoned);
                MFPtr got(CutMFImage(frame, W, H, cut, channel));
                ASSERT_EQ(want == nullptr, got == nullptr);
                if (!want) continue;
                ASSERT_TRUE(whole(*got) == whole(*want));
                if (channel != 0) continue;
                for (int filter = 0; filter < 4; filter++)
                    for (int r : {2, 4, 8}) {
                        SCOPED_TRACE(::testing::Message() << "filter " << filter << " factor " << r);
                        const RecT fine{cut.left * r + 3, cut.top * r + 1, cut.right * r - 2, cut.bottom * r};
                        for (bool plainRows : {false, true}) {
                            auto make = [&] {
                                return MFPtr(plainRows ? GetMFSubImageUsing(MFResampleRows_Scalar, want.get(),
                                                                            r, filter, fine)
                                                       : GetMFSubImage(want.get(), r, filter, fine));
                            };
                            SetMFFillMode(MFFillMode::Plain);
                            MFPtr a = make();
                            SetMFFillMode(MFFillMode::Poisoned);
                            MFPtr b = make();
                            ASSERT_EQ(a == nullptr, b == nullptr);
                            if (a) {
                                ASSERT_TRUE(whole(*b) == whole(*a));
                            }
                        }
                    }
            }
    }
    frame->OptRelease();
}

TEST(LightInvariantResample, SavesAGreyBitmap) {
    corvex::test::TempDir dir;
    MFPtr img = LiImage(RecT{0, 0, 5, 3}, 5, 3, [](int x, int) { return x / 4.0; });
    ASSERT_EQ(img->Save(dir.file("mf.bmp").c_str()), 1);
    const std::string bmp = corvex::test::ReadFile(dir.file("mf.bmp"));
    ASSERT_GT(bmp.size(), 54u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    int32_t w = 0, h = 0;
    std::memcpy(&w, bmp.data() + 18, 4);
    std::memcpy(&h, bmp.data() + 22, 4);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(std::abs(h), 3);
    // Row data: grey levels rint(255 v), v = 0, 0.25, ... 1.
    const unsigned char* px = reinterpret_cast<const unsigned char*>(bmp.data()) + 54;
    EXPECT_EQ(px[3 * 1], 64);
    EXPECT_EQ(px[3 * 2 + 1], 128);
    EXPECT_EQ(px[3 * 4 + 2], 255);
}

class LightInvariantRunTest : public PatternFrameTest {};

// The feature moves by known sub-pixel amounts while the exposure changes
// (gain and offset); each filter at factor 4 follows it to 0.05 pixel, and
// the answer is the same on 1 and 8 workers.
TEST_F(LightInvariantRunTest, FollowsMotionThroughExposureChanges) {
    const double shift[3][2] = {{0, 0}, {1.41, -0.73}, {-1.88, 2.17}};
    const double gain[3] = {1, 1.6, 0.55}, offset[3] = {0, -0.25, 0.2};
    UseFrames(3, [&](int f, double x, double y) {
        return gain[f] * (SmoothTexture(x - shift[f][0], y - shift[f][1]) - 0.5) + 0.5 + offset[f];
    });
    const double rx = 46.4, ry = 39.3;
    for (int filter = 0; filter < 4; filter++) {
        SetGrid(4, filter, 1);
        PoinT byWorkers[2];
        double fomByWorkers[2] = {0, 0};
        for (int w = 0; w < 2; w++) {
            PoolScope pool(w == 0 ? 1 : 8);
            const TkInt t = app->NewTracker(cam);
            for (int f = 1; f <= 2; f++) {
                SCOPED_TRACE(::testing::Message() << "filter " << filter << " frame " << f << " pool " << w);
                PoinT pos;
                double fom = -1;
                EXPECT_EQ(app->RunMulti(Args(t, kTrackerPattern, f, 0, rx, ry, rx, ry, 6, 4), pos, fom), 1);
                EXPECT_NEAR(X(pos), rx + shift[f][0], 0.05);
                EXPECT_NEAR(Y(pos), ry + shift[f][1], 0.05);
                EXPECT_LT(fom, 0.04);
                if (f == 2) {
                    byWorkers[w] = pos;
                    fomByWorkers[w] = fom;
                }
            }
            // Both float patterns stay cached for the next frame.
            EXPECT_NE(app->GetTrackerCache(t)->liLowPattern[0], nullptr);
            EXPECT_NE(app->GetTrackerCache(t)->liHighPattern[0], nullptr);
        }
        EXPECT_EQ(byWorkers[0].x, byWorkers[1].x);
        EXPECT_EQ(byWorkers[0].y, byWorkers[1].y);
        EXPECT_EQ(fomByWorkers[0], fomByWorkers[1]);
    }
}

TEST_F(LightInvariantRunTest, FlatFramesFailAndTheSearchImageIsHandedBack) {
    UseFrames(1, [](int, double, double) { return 0.4; });
    SetGrid(4, 1, 1);
    const TkInt t = app->NewTracker(cam);
    PoinT pos(3, 3);
    double fom = 3;
    MFImage* low = nullptr;
    EXPECT_EQ(app->LIRunLow(Args(t, kTrackerPattern, 0, 0, 40, 40, 40, 40), pos, fom, low), 0);
    ASSERT_NE(low, nullptr);
    // The described area is the search window; the margins stay stored.
    EXPECT_EQ(low->rect.Width(), low->width);
    EXPECT_LT(low->stored.left, low->rect.left);
    FreeMFImage(low);
    EXPECT_EQ(pos.x, 3);
    EXPECT_EQ(app->RunMulti(Args(t, kTrackerPattern, 0, 0, 40, 40, 40, 40), pos, fom), 0);
    EXPECT_EQ(fom, 3);
}

// A worker's searches of a frame cut their windows from the frame its bulk
// cache holds: the same windows, positions and figures of merit to the bit
// as borrowing the frame for each search, for every frame in turn.
TEST_F(LightInvariantRunTest, HeldFrameGivesTheSameLowStage) {
    const double shift[3][2] = {{0, 0}, {0.6, -0.3}, {-1.2, 0.9}};
    UseFrames(3, [&](int f, double x, double y) { return SmoothTexture(x - shift[f][0], y - shift[f][1]); });
    SetGrid(4, 0, 1);
    const TkInt t = app->NewTracker(cam);
    BulkTrackCache bulk;
    for (int f : {1, 2, 1}) {
        SCOPED_TRACE(::testing::Message() << "frame " << f);
        TrackerImpArgs a = Args(t, kTrackerPattern, f, 0, 46.4, 39.3, 46.4, 39.3);
        PoinT plain, held;
        double plainFom = -1, heldFom = -2;
        MFImage* plainLow = nullptr;
        MFImage* heldLow = nullptr;
        const int plainCode = app->LIRunLow(a, plain, plainFom, plainLow);
        a.bulk = &bulk;
        const int heldCode = app->LIRunLow(a, held, heldFom, heldLow);
        ASSERT_NE(plainLow, nullptr);
        ASSERT_NE(heldLow, nullptr);
        EXPECT_EQ(plainCode, 1);
        EXPECT_EQ(heldCode, plainCode);
        EXPECT_EQ(std::memcmp(&held, &plain, sizeof plain), 0);
        EXPECT_EQ(std::memcmp(&heldFom, &plainFom, sizeof plainFom), 0);
        ASSERT_EQ(heldLow->stored, plainLow->stored);
        ASSERT_EQ(heldLow->rect, plainLow->rect);
        for (int y = 0; y < plainLow->stored.Height(); y++)
            EXPECT_EQ(std::memcmp(heldLow->samples + size_t(y) * heldLow->stride,
                                  plainLow->samples + size_t(y) * plainLow->stride,
                                  sizeof(float) * size_t(plainLow->stored.Width())),
                      0)
                << "row " << y;
        FreeMFImage(plainLow);
        FreeMFImage(heldLow);
    }
}

namespace {

// A rendered pan (textured patches and spots on a textured ground, mild
// noise, an exposure drift) tracked light-invariantly from one key per
// tracker: every entry of the run (status, position and figure of merit, to
// the bit) as recorded in tests/data/li_run.txt, with AVX2 and without, on
// 1 and 8 workers. The search's fast forms must change no result.
// CORVEX_RECORD_FIXTURES=1 writes the file instead.
class LightInvariantShotTest : public corvex::test::FreshSceneTest {};

}  // namespace

TEST_F(LightInvariantShotTest, RenderedShotEntriesAsRecorded) {
    using namespace corvex::shotkit;
    constexpr int W = 480, H = 270, kFrames = 24;
    ShotKitOptions o;
    o.seed = 12;
    ShotCamera& c = o.cameras[0];
    c.width = W;
    c.last = kFrames - 1;
    c.path.kind = PathKind::Pan;
    c.path.height = 10;
    c.path.sweepDeg = 4;
    o.points.count = 30;
    ShotTruth truth;
    std::string err;
    ASSERT_EQ(BuildSyntheticShot(*app, o, truth, &err), 1) << err;
    corvex::test::TempDir dir;
    FootageOptions fo;
    fo.seed = 9;
    fo.width = W;
    fo.height = H;
    fo.look = FeatureLook::Mix;
    fo.noiseSigma = 0.5;
    fo.blurSigma = 0.7;
    fo.brightnessDrift = 0.3;
    fo.lensGridStep = 32;
    fo.folder = dir.path();
    RenderedFootage footage;
    {
        PoolScope renderPool(8);
        ASSERT_EQ(RenderFootage(truth, fo, footage, &err), 1) << err;
    }
    ASSERT_EQ(AttachFootage(*app, truth, fo, footage, &err), 1) << err;
    const ShInt shot = truth.cameras[0].shot;
    const double half = 7, search = 5;
    Tab<TkInt> list;
    for (const FeatureTruth& ft : footage.features) {
        if (list.Count() == 8) break;
        if (!corvex::test::SeenWholeThroughout(ft, kFrames, 3 * half, W, H)) continue;
        corvex::test::KeyPatternTracker(*app, ft.tracker, ft.uv[0], half, search, W, H);
        list.Append(ft.tracker);
    }
    ASSERT_EQ(list.Count(), 8);
    const std::string fixture = std::string(CORVEX_TEST_DATA) + "/li_run.txt";
    const int saved = cpu_features;
    std::vector<int> forms{saved};
    if (saved & kCpuAVX2) forms.push_back(saved & ~kCpuAVX2);
    if (saved & kCpuFMA) forms.push_back(saved & ~kCpuFMA);
    for (int threads : {1, 8})
        for (int flags : forms) {
            SCOPED_TRACE(::testing::Message() << threads << " workers, AVX2 " << ((flags & kCpuAVX2) != 0)
                                              << ", FMA " << ((flags & kCpuFMA) != 0));
            cpu_features = flags;
            PoolScope pool(threads);
            std::string got;
            // Factor 4 with Lanczos-2, then factor 8 with Mitchell: both fine grids.
            for (const auto& grid : {std::pair<int, int>{4, 1}, std::pair<int, int>{8, 3}}) {
                {
                    UndoSuspender quiet(app);
                    app->SetShotHiRez(shot, grid.first);
                    app->SetShotSupvFilterType(shot, grid.second);
                    app->SetShotLightInvariantTracking(shot, 1);
                }
                // Fresh caches: every pattern is made by this run.
                app->FlushTrackers();
                for (TkInt t : list) app->ClearTrackerHistory(t);
                for (int f = 0; f < kFrames; f++) app->RunTrackers(2, f, &list);
                for (TkInt t : list)
                    for (int f = 1; f < kFrames; f++) {
                        PoinT uv;
                        double fom = 0;
                        const int status = app->GetTrackerHistory(t, f, uv, fom, 1);
                        char line[160];
                        std::snprintf(line, sizeof line, "%d %d %d %d %a %a %a\n", grid.first, int(t), f,
                                      status, uv.x, uv.y, fom);
                        got += line;
                    }
            }
            cpu_features = saved;
            corvex::test::ExpectAsRecorded(fixture, got);
        }
}

// Each sum is taken by a fused form only where the processor reports FMA
// beside AVX2 (and the 512-bit bits): a virtual machine may report AVX2
// alone. Only the choices are compared, so the bits need not be this
// processor's.
TEST(LightInvariantSums, FusedFormsAreChosenOnlyWithTheFMABit) {
    const int saved = cpu_features;
    const int wide = kCpuAVX512F | kCpuAVX512BW | kCpuAVX512VL;
    struct Case {
        const char* name;
        int flags;
        int form;  // 0 AVX, 1 AVX2, 2 AVX-512
    };
    const Case cases[] = {{"AVX", kCpuAVX, 0},
                          {"AVX2 without FMA", kCpuAVX | kCpuAVX2, 0},
                          {"AVX2 and FMA", kCpuAVX | kCpuAVX2 | kCpuFMA, 1},
                          {"AVX-512 without FMA", kCpuAVX | kCpuAVX2 | wide, 0},
                          {"AVX-512 and FMA", kCpuAVX | kCpuAVX2 | kCpuFMA | wide, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cpu_features = c.flags;
        const LIAddRowsFn rows = LIAddRows();
        const LIAddRowsAtFn rowsAt = LIAddRowsAt();
        const int most = LIAddRowsAtMost();
        const LICorrelateFn corr = LICorrelate();
        const LIKernelDotFn dot = LIKernelDot();
        const LIKernelDotsFn dots = LIKernelDots();
        cpu_features = saved;
        const LIAddRowsFn rowsWant[] = {LIAddRows_AVX, LIAddRows_AVX2, LIAddRows_AVX512};
        const LIAddRowsAtFn rowsAtWant[] = {LIAddRowsAt_AVX, LIAddRowsAt_AVX2, LIAddRowsAt_AVX512};
        const LICorrelateFn corrWant[] = {LICorrelate_AVX, LICorrelate_AVX2, LICorrelate_AVX512};
        const LIKernelDotsFn dotsWant[] = {LIKernelDots_AVX, LIKernelDots_AVX2, LIKernelDots_AVX512};
        EXPECT_EQ(rows, rowsWant[c.form]);
        EXPECT_EQ(rowsAt, rowsAtWant[c.form]);
        EXPECT_EQ(most, c.form == 2 ? kLIAddRowsAtWide : 4);
        EXPECT_EQ(corr, corrWant[c.form]);
        EXPECT_EQ(dot, c.form == 0 ? LIKernelDot_AVX : LIKernelDot_AVX2);
        EXPECT_EQ(dots, dotsWant[c.form]);
    }
}

// The window sums' vector forms against the plain one, to the bit: widths
// with every tail, rows added in one go and a few at a time, one to four
// neighbouring placements, values of any sign and size.
TEST(LightInvariantSums, VectorFormsAddLikeThePlainOne) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(-3.0f, 900.0f);
    const int stride = 48, rows = 12;
    std::vector<float> search(static_cast<size_t>(stride) * rows),
        pattern(static_cast<size_t>(stride) * rows);
    for (float& v : search) v = value(rng) * (rng() % 5 == 0 ? 1e-3f : 1.0f);
    for (float& v : pattern) v = value(rng);
    std::vector<std::pair<const char*, LIAddRowsFn>> forms{{"AVX", LIAddRows_AVX}};
    if (KernelsUseFusedAVX2()) forms.push_back({"AVX2", LIAddRows_AVX2});
    if (KernelsUseFusedAVX512()) forms.push_back({"AVX-512", LIAddRows_AVX512});
    for (int Wp = 1; Wp <= 21; Wp++)
        for (int n = 1; n <= 4; n++)
            for (int step : {rows, 5, 1})
                for (const auto& form : forms) {
                    SCOPED_TRACE(::testing::Message()
                                 << form.first << " width " << Wp << " n " << n << " step " << step);
                    LISums want[4], got[4];
                    for (int r = 0; r < rows;) {
                        r = std::min(rows, r + step);
                        LIAddRows_Scalar(search.data() + 3, stride, pattern.data(), stride, Wp, r, want, n);
                        form.second(search.data() + 3, stride, pattern.data(), stride, Wp, r, got, n);
                    }
                    for (int j = 0; j < n; j++) {
                        EXPECT_EQ(got[j].rows, rows);
                        EXPECT_EQ(std::memcmp(got[j].s, want[j].s, sizeof want[j].s), 0) << j;
                        EXPECT_EQ(std::memcmp(got[j].s2, want[j].s2, sizeof want[j].s2), 0) << j;
                        EXPECT_EQ(std::memcmp(got[j].st, want[j].st, sizeof want[j].st), 0) << j;
                    }
                }
}

// The 512-bit kernel dots and correlation estimates give the AVX2 forms'
// bits: kernels of one to five vectors a row, one to four windows, and
// every count of placements a row up to three of the widest groups with
// their tails, blocks of one to four rows; samples of mixed magnitudes
// and signs so that the single-precision sums round.
TEST(LightInvariantSums, WideFormsGiveTheAVX2FormsBits) {
    if (!KernelsUseFusedAVX512()) GTEST_SKIP() << "no AVX-512 with FMA here";
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    auto fill = [&](std::vector<float>& v) {
        for (float& x : v) x = value(rng) * (rng() % 7 == 0 ? 1e4f : rng() % 5 == 0 ? 1e-3f : 1.0f);
    };
    {
        const int ks = 48, ss = 56, rows = 19;
        std::vector<float> k(size_t(ks) * rows), s(size_t(ss) * (rows + 1));
        fill(k);
        fill(s);
        for (int vecs = 1; vecs <= 5; vecs++)
            for (int n = 1; n <= 4; n++)
                for (int r : {1, 2, 18, 19}) {
                    SCOPED_TRACE(::testing::Message()
                                 << "dots: " << vecs << " vectors, " << n << " windows, " << r << " rows");
                    double want[4], got[4];
                    LIKernelDots_AVX2(k.data(), ks, s.data() + 1, ss, r, vecs, n, want);
                    LIKernelDots_AVX512(k.data(), ks, s.data() + 1, ss, r, vecs, n, got);
                    EXPECT_EQ(std::memcmp(want, got, sizeof(double) * size_t(n)), 0);
                }
    }
    for (int Wp : {1, 5, 17})
        for (int Hp : {1, 6})
            for (int ny : {1, 3, 4, 5, 9}) {
                const int nxMost = 3 * 32 + 9, ts = Wp + 3;
                const int ss = ((nxMost + 7) & ~7) + Wp - 1 + 5;
                std::vector<float> s(size_t(ss) * size_t(ny + Hp - 1)), t(size_t(ts) * size_t(Hp + 6), 0.0f);
                fill(s);
                for (int r = 0; r < Hp; r++)
                    for (int c = 0; c < Wp; c++) t[size_t(r + 3) * ts + c] = value(rng);
                for (int nx = 1; nx <= nxMost; nx++) {
                    SCOPED_TRACE(::testing::Message() << "correlation: pattern " << Wp << "x" << Hp << ", "
                                                      << nx << "x" << ny << " placements");
                    const int blocks = LICorrelateBlocks(ny);
                    std::vector<double> want(size_t(nx) * ny, -1.0), got(want);
                    LICorrelate_AVX2(s.data(), ss, t.data() + 3 * ts, ts, Wp, Hp, nx, ny, 0, blocks,
                                     want.data());
                    LICorrelate_AVX512(s.data(), ss, t.data() + 3 * ts, ts, Wp, Hp, nx, ny, 0, blocks,
                                       got.data());
                    ASSERT_EQ(std::memcmp(want.data(), got.data(), sizeof(double) * want.size()), 0);
                }
            }
}

// The pruned search's bound scans give what plain loops give: the first of
// equal lowest bounds (-infinity among them), and the bounds at or below a
// limit in order, those already summed left out; every length of the
// vector steps and their tails.
TEST(LightInvariantSums, BoundScansMatchThePlainLoops) {
    std::mt19937 rng(5);
    const double none = -std::numeric_limits<double>::infinity();
    for (int n = 1; n <= 41; n++)
        for (int trial = 0; trial < 20; trial++) {
            std::vector<double> v(static_cast<size_t>(n));
            std::vector<uint8_t> done(static_cast<size_t>(n));
            for (int i = 0; i < n; i++) {
                // Few distinct values, so ties are common.
                const int k = int(rng() % 7);
                v[size_t(i)] = k == 0 && trial % 3 == 0 ? none : double(k) - 3.5;
                done[size_t(i)] = rng() % 5 == 0;
            }
            int first = 0;
            for (int i = 1; i < n; i++)
                if (v[size_t(i)] < v[size_t(first)]) first = i;
            EXPECT_EQ(LIFirstLowest(v.data(), n), first) << n << " " << trial;
            for (double limit : {none, -2.5, 0.0, 0.5, 9.0}) {
                std::vector<int> want, got = {-1};
                for (int i = 0; i < n; i++)
                    if (!done[size_t(i)] && v[size_t(i)] <= limit) want.push_back(i);
                want.insert(want.begin(), -1);
                LIAtOrBelow(v.data(), done.data(), n, limit, got);
                EXPECT_EQ(got, want) << n << " " << trial << " " << limit;
            }
        }
}

// The pruned search finds the placement, residual and neighbours' residuals
// that summing every placement (Run then Merge) finds, to the bit: textured
// windows and patterns cut from them, changed in gain, offset and noise,
// with flat patches, exact copies that tie, and negative windows; the
// estimates with fused multiply-adds and without, the AVX-512 forms (the
// best bound's five neighbours in one pass) and the AVX2 ones, on 0 and 8
// workers.
TEST(LightInvariantSums, PrunedSearchMatchesTheFullOne) {
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0, 1);
    for (int trial = 0; trial < 60; trial++) {
        SCOPED_TRACE(trial);
        const int Wp = 3 + int(rng() % 30), Hp = 3 + int(rng() % 30);
        const int nx = 1 + int(rng() % 20), ny = 1 + int(rng() % 20);
        const int Ws = Wp + nx, Hs = Hp + ny;
        const double fx = 0.05 + 0.3 * (rng() % 100) / 100.0, fy = 0.05 + 0.3 * (rng() % 100) / 100.0;
        const double level = trial % 3 == 0 ? 1000 : 1;
        MFPtr search = LiImage(RecT{0, 0, Ws, Hs}, Ws, Hs, [&](int x, int y) {
            double v = level * (0.5 + 0.3 * std::sin(fx * x + 0.7 * std::cos(fy * y)) + 0.01 * noise(rng));
            if (trial % 5 == 1 && x < Ws / 2) v = level * 0.4;  // a flat half
            if (trial % 7 == 2) v = std::round(v * 64) / 64;    // values on a grid
            return v;
        });
        const int cx = int(rng() % unsigned(nx)), cy = int(rng() % unsigned(ny));
        const double gain = trial % 4 == 3 ? -1.2 : 0.3 + (rng() % 100) / 50.0, offset = 0.2 * noise(rng);
        MFPtr pattern = LiCut(*search, cx, cy, Wp, Hp, [&](float v) {
            return float(gain * v + offset * level + (trial % 2 ? 0.02 * level * noise(rng) : 0));
        });
        if (trial % 6 == 4 && nx > 2)  // an exact copy later in row order: a tie
            for (int y = 0; y < Hp; y++)
                for (int x = 0; x < Wp; x++)
                    search->Row(y + ny - 1)[x + nx - 1] = search->Row(y + cy)[x + cx];
        const int count = nx * ny;
        std::vector<double> full(static_cast<size_t>(count)), pruned(static_cast<size_t>(count), -7);
        LIMatchTask a(pattern->Row(0), Wp, Hp, pattern->stride, search->Row(0), nx, ny, search->stride,
                      full.data());
        a.Run(0, count, 0);
        int ax = -1, ay = -1, bx = -1, by = -1;
        const int aok = a.Merge(&ax, &ay);
        const int saved = cpu_features;
        for (int threads : {0, 8})
            for (int flags : {saved, saved & ~kCpuAVX512F, saved & ~kCpuAVX2, saved & ~kCpuFMA}) {
                SCOPED_TRACE(::testing::Message()
                             << threads << " workers, AVX2 " << ((flags & kCpuAVX2) != 0) << ", AVX-512 "
                             << ((flags & kCpuAVX512F) != 0) << ", FMA " << ((flags & kCpuFMA) != 0));
                PoolScope pool(threads);
                LIMatchTask b(pattern->Row(0), Wp, Hp, pattern->stride, search->Row(0), nx, ny,
                              search->stride, pruned.data());
                cpu_features = flags;
                const int bok = b.Pruned(&bx, &by);
                cpu_features = saved;
                ASSERT_EQ(bok, aok);
                if (!aok) continue;
                ASSERT_EQ(bx, ax);
                ASSERT_EQ(by, ay);
                const int k = ay * nx + ax;
                std::vector<int> read{k};
                if (ax > 0 && ax < nx - 1 && ay > 0 && ay < ny - 1)
                    read.insert(read.end(), {k - 1, k + 1, k - nx, k + nx});
                for (int q : read)
                    EXPECT_EQ(std::memcmp(&pruned[size_t(q)], &full[size_t(q)], sizeof(double)), 0) << q;
            }
    }
}

// The fine stage's pruned search, its bounds taken from the estimates made
// on the source samples, finds the placement that summing every placement
// finds: every filter and factor, search windows at the source's edges,
// patterns cut from the window and changed in gain, offset and noise, flat
// patterns and flat halves, exact copies that tie and copies a float step
// apart; the forms and worker counts of the test above.
TEST(LightInvariantSums, FineStagePrunedSearchMatchesTheFullOne) {
    BuildAllFilters();
    std::mt19937 rng(8);
    std::uniform_real_distribution<double> unit(0, 1);
    const int saved = cpu_features;
    for (int trial = 0; trial < 300; trial++) {
        SCOPED_TRACE(trial);
        const int W = 20 + int(rng() % 30), H = 20 + int(rng() % 30), kind = trial % 5;
        MFPtr low = LiImage(RecT{0, 0, W, H}, W, H, [&](int x, int y) {
            double v = LiTexture(x, y) + 0.05 * unit(rng);
            if (kind == 1) v = (x * 7 + y * 3) % 5 < 2 ? 1.0 : 0.0;  // saturated
            if (kind == 2 && x < W / 2) v = 0.4;                     // a flat half
            if (kind == 3) v = std::round(v * 4) / 4;                // few levels: ties
            if (kind == 4) v = LiTexture(x % 2, y % 2);              // repeats two samples apart
            return v;
        });
        // Some samples of the repeating texture a step of one float away:
        // windows that differ by less than the estimates' error.
        if (kind == 4)
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++)
                    if (rng() % 3 == 0)
                        low->Row(y)[x] = std::nextafter(low->Row(y)[x], rng() % 2 ? 2.0f : 0.0f);
        const int filter = int(rng() % 4), r = 2 << (rng() % 3);
        const int Wr = (W - 1) * r + 1, Hr = (H - 1) * r + 1;
        const int Wp = 1 + int(rng() % unsigned(4 * r)), Hp = 1 + int(rng() % unsigned(4 * r));
        const int sw = Wp + 1 + int(rng() % unsigned(3 * r)), sh = Hp + 1 + int(rng() % unsigned(3 * r));
        int left = int(rng() % unsigned(Wr)) - sw / 2, top = int(rng() % unsigned(Hr)) - sh / 2;
        if (trial % 3 == 0) left = int(rng() % 5) - 3;
        if (trial % 5 == 0) top = Hr - sh + int(rng() % 5) - 2;
        const RecT R{std::max(0, left), std::max(0, top), std::min(Wr, left + sw), std::min(Hr, top + sh)};
        if (R.right <= R.left || R.bottom <= R.top) continue;
        // Near the right and bottom edges the filter's margin leaves no sample.
        MFPtr search(GetMFSubImage(low.get(), r, filter, R));
        if (!search) continue;
        const int nx = search->width - Wp, ny = search->height - Hp;
        if (nx <= 0 || ny <= 0) continue;
        const int cx = int(rng() % unsigned(nx)), cy = int(rng() % unsigned(ny));
        const double gain = 0.5 + unit(rng);
        MFPtr pattern = LiCut(*search, cx, cy, Wp, Hp, [&](float v) {
            if (trial % 7 == 0) return 0.3;
            return gain * v + 0.1 + (trial % 2 ? 0.01 * unit(rng) : 0);
        });
        const int count = nx * ny;
        std::vector<double> full(static_cast<size_t>(count)), pruned(static_cast<size_t>(count));
        LIMatchTask a(pattern->Row(0), Wp, Hp, pattern->stride, search->Row(0), nx, ny, search->stride,
                      full.data());
        a.Run(0, count, 0);
        int ax = -1, ay = -1;
        const int aok = a.Merge(&ax, &ay);
        for (int threads : {0, 8})
            for (int flags : {saved, saved & ~kCpuAVX512F, saved & ~kCpuAVX2, saved & ~kCpuFMA}) {
                SCOPED_TRACE(::testing::Message() << threads << " workers, features " << flags);
                PoolScope pool(threads);
                LIPattern P;
                P.Make(pattern->Row(0), Wp, Hp, pattern->stride);
                std::vector<double> est, err;
                LIMatchTask b(P, pattern->Row(0), Wp, Hp, pattern->stride, search->Row(0), nx, ny,
                              search->stride, pruned.data());
                cpu_features = flags;
                const bool made = LIFineEstimates(*low, r, filter, *search, P, nx, ny, est, err);
                if (made) b.UseEstimates(est.data(), err.data());
                int bx = -1, by = -1;
                const int bok = b.Pruned(&bx, &by);
                cpu_features = saved;
                ASSERT_TRUE(made);
                ASSERT_EQ(bok, aok);
                if (!aok) continue;
                ASSERT_EQ(bx, ax);
                ASSERT_EQ(by, ay);
                EXPECT_EQ(pruned[size_t(ay) * nx + ax], full[size_t(ay) * nx + ax]);
            }
    }
}

// The pattern's kernels, whose sums are added four columns at a time,
// against the plain sums (each product of two floats exact in
// double, added in the pattern's order), to the bit: every filter and
// factor, pattern sizes with every phase of the fine grid.
TEST(LightInvariantSums, KernelsAddLikeThePlainSums) {
    BuildAllFilters();
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (int filter = 0; filter < 4; filter++)
        for (int shift : {1, 2, 3})
            for (int Wp : {9, 14, 33})
                for (int Hp : {8, 13}) {
                    SCOPED_TRACE(::testing::Message() << "filter " << filter << " shift " << shift
                                                      << " pattern " << Wp << "x" << Hp);
                    std::vector<float> pattern(size_t(Wp) * Hp);
                    for (float& v : pattern) v = value(rng);
                    LIPattern P;
                    P.Make(pattern.data(), Wp, Hp, Wp);
                    P.MakeKernels(shift, filter);
                    const int f = 1 << shift, T = SubsampleFilterTaps(filter);
                    int perEntry = 4;
                    const float* table = SubsampleFilterTable(filter, &perEntry);
                    const int phaseStep = perEntry * 64 / f, kw = (Wp + f - 2) / f + T;
                    ASSERT_EQ(P.kernelRows, (Hp + f - 2) / f + T);
                    int differ = 0;
                    for (int by = 0; by < f; by++)
                        for (int bx = 0; bx < f; bx++) {
                            std::vector<double> sum(size_t(P.kernelRows) * kw, 0.0);
                            for (int Y = 0; Y < Hp; Y++)
                                for (int X = 0; X < Wp; X++) {
                                    const float* w = table + size_t((Y + by) % f) * phaseStep * 64 +
                                                     size_t((X + bx) % f) * phaseStep;
                                    const double t = P.Centred()[size_t(Y) * Wp + X];
                                    for (int k = 0; k < T; k++)
                                        for (int l = 0; l < T; l++)
                                            sum[size_t((Y + by) / f + k) * kw + (X + bx) / f + l] +=
                                                t * w[k * T + l];
                                }
                            const float* K =
                                P.kernels.data() + size_t(by * f + bx) * P.kernelRows * P.kernelStride;
                            for (int r = 0; r < P.kernelRows; r++)
                                for (int c = 0; c < kw; c++) {
                                    const float want = static_cast<float>(sum[size_t(r) * kw + c]);
                                    differ += std::memcmp(&want, K + size_t(r) * P.kernelStride + c,
                                                          sizeof want) != 0;
                                }
                        }
                    EXPECT_EQ(differ, 0);
                }
}

// The estimates summed on the source samples with the pattern's kernels
// are within their stated error of the sums over the resampled samples
// (summed exactly), and that error is small enough to tell placements
// apart: every filter and factor, windows inside the source and at its
// edges, where the resampler runs out of source samples.
TEST(LightInvariantSums, FineEstimatesHoldTheirErrorBound) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    const RecT stored{0, 0, 40, 34};
    MFPtr low = LiImage(stored, 40, 34, [&](int x, int y) { return LiTexture(x, y) + 0.2 * value(rng); });
    const int saved = cpu_features;
    std::vector<int> forms{saved};
    if (saved & kCpuAVX2) forms.push_back(saved & ~kCpuAVX2);
    if (saved & kCpuFMA) forms.push_back(saved & ~kCpuFMA);
    for (int filter = 0; filter < 4; filter++)
        for (int r : {2, 4, 8})
            for (const PoinT& corner : {PoinT(3, 2), PoinT(0, 0), PoinT(35, 29)}) {
                SCOPED_TRACE(::testing::Message()
                             << "filter " << filter << " factor " << r << " at " << corner.x);
                const int Wp = 4 * r + 1 + filter, Hp = 3 * r + 3;
                const int left = int(corner.x) * r, top = int(corner.y) * r;
                const RecT R{left, top, left + Wp + 11, top + Hp + 9};
                MFPtr search(GetMFSubImage(low.get(), r, filter, R));
                ASSERT_NE(search, nullptr);
                const int nx = search->width - Wp, ny = search->height - Hp;
                if (nx <= 0 || ny <= 0) continue;
                std::vector<float> pattern(size_t(Wp) * Hp);
                for (float& v : pattern) v = value(rng);
                LIPattern P;
                P.Make(pattern.data(), Wp, Hp, Wp);
                // With fused multiply-adds and without.
                for (int flags : forms) {
                    SCOPED_TRACE(::testing::Message() << "AVX2 " << ((flags & kCpuAVX2) != 0) << ", FMA "
                                                      << ((flags & kCpuFMA) != 0));
                    cpu_features = flags;
                    std::vector<double> est, err;
                    const bool made = LIFineEstimates(*low, r, filter, *search, P, nx, ny, est, err);
                    cpu_features = saved;
                    ASSERT_TRUE(made);
                    ASSERT_EQ(est.size(), size_t(nx) * ny);
                    for (int y = 0; y < ny; y++)
                        for (int x = 0; x < nx; x++) {
                            long double exact = 0, size = 0;
                            for (int Y = 0; Y < Hp; Y++)
                                for (int X = 0; X < Wp; X++) {
                                    const long double p =
                                        (long double)P.Centred()[Y * Wp + X] * search->Row(y + Y)[x + X];
                                    exact += p;
                                    size += std::fabs(p);
                                }
                            const size_t i = size_t(y) * nx + x;
                            ASSERT_LE(std::fabs((long double)est[i] - exact), err[i]) << x << "," << y;
                            EXPECT_LT(err[i], 1e-4 * double(size) + 1e-4) << x << "," << y;
                        }
                }
            }
    // Factor 1 has no fine grid: nothing to estimate from.
    LIPattern P;
    std::vector<float> pattern(9, 0.5f);
    P.Make(pattern.data(), 3, 3, 3);
    std::vector<double> est, err;
    EXPECT_FALSE(LIFineEstimates(*low, 1, 0, *low, P, 4, 4, est, err));
}

// Placements anywhere in the search summed together get the sums each gets
// alone, to the bit: every form, every group size (up to six in the
// AVX-512 form), windows apart by rows and columns, every tail of eight.
TEST(LightInvariantSums, PlacementsApartAddLikeEachAlone) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> value(-3.0f, 900.0f);
    const int stride = 48, rows = 30;
    std::vector<float> search(static_cast<size_t>(stride) * rows),
        pattern(static_cast<size_t>(stride) * rows);
    for (float& v : search) v = value(rng) * (rng() % 5 == 0 ? 1e-3f : 1.0f);
    for (float& v : pattern) v = value(rng);
    std::vector<std::pair<const char*, LIAddRowsAtFn>> forms{{"plain", LIAddRowsAt_Scalar},
                                                             {"AVX", LIAddRowsAt_AVX}};
    if (KernelsUseFusedAVX2()) forms.push_back({"AVX2", LIAddRowsAt_AVX2});
    if (KernelsUseFusedAVX512()) forms.push_back({"AVX-512", LIAddRowsAt_AVX512});
    const ptrdiff_t at[kLIAddRowsAtWide] = {stride * 9 + 2, 0, stride * 17 + 11, stride + 20, stride * 3 + 1,
                                            stride * 9 + 3};
    const int Hp = 12;
    for (int Wp = 1; Wp <= 21; Wp++)
        for (int n = 1; n <= kLIAddRowsAtWide; n++)
            for (const auto& form : forms) {
                if (n > 4 && form.second != LIAddRowsAt_AVX512) continue;
                SCOPED_TRACE(::testing::Message() << form.first << " width " << Wp << " n " << n);
                LISums got[kLIAddRowsAtWide];
                form.second(search.data(), at, stride, pattern.data(), stride, Wp, Hp, got, n);
                for (int j = 0; j < n; j++) {
                    LISums want[1];
                    LIAddRows_Scalar(search.data() + at[j], stride, pattern.data(), stride, Wp, Hp, want, 1);
                    EXPECT_EQ(got[j].rows, Hp);
                    EXPECT_EQ(std::memcmp(got[j].s, want[0].s, sizeof want[0].s), 0) << j;
                    EXPECT_EQ(std::memcmp(got[j].s2, want[0].s2, sizeof want[0].s2), 0) << j;
                    EXPECT_EQ(std::memcmp(got[j].st, want[0].st, sizeof want[0].st), 0) << j;
                }
            }
}

// The window sums of every placement, four placement rows at a time,
// against the plain form to the bit: widths with every tail of four, row
// counts with every remainder of four, one placement row or column, and
// samples over a wide range (the sums round at every step).
TEST(LightInvariantSums, WindowSumsGiveThePlainFormsBits) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    struct Case {
        int Wp, Hp, nx, ny;
    };
    const Case cases[] = {{69, 69, 14, 15}, {17, 17, 12, 12}, {1, 1, 1, 1},  {3, 5, 1, 9},
                          {5, 3, 9, 1},     {8, 7, 5, 6},     {13, 2, 4, 7}, {2, 13, 7, 4}};
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message()
                     << k.Wp << "x" << k.Hp << " window, " << k.nx << "x" << k.ny << " placements");
        const int aw = k.nx + k.Wp - 1, ah = k.ny + k.Hp - 1, ss = aw + 5;
        std::vector<float> s(size_t(ss) * ah);
        for (float& v : s) v = unit(rng) * std::ldexp(1.0f, int(rng() % 40) - 20);
        const size_t n = size_t(k.nx) * k.ny;
        std::vector<double> want(n, -1), want2(n, -1), got(n + 1, -2), got2(n + 1, -2);
        LIWindowSums_Plain(s.data(), ss, k.Wp, k.Hp, k.nx, k.ny, want.data(), want2.data());
        LIWindowSums(s.data(), ss, k.Wp, k.Hp, k.nx, k.ny, got.data(), got2.data());
        EXPECT_EQ(std::memcmp(got.data(), want.data(), n * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(got2.data(), want2.data(), n * sizeof(double)), 0);
        EXPECT_EQ(got[n], -2) << "written past the placements";
        EXPECT_EQ(got2[n], -2) << "written past the placements";
    }
}

// The sums read no sample past the last column of a placement's window: the
// window of the last placement ends the search block, against a page that
// cannot be read, with every tail and group size.
TEST(LightInvariantSums, ReadNothingPastTheWindows) {
    std::vector<std::pair<const char*, LIAddRowsFn>> forms{{"plain", LIAddRows_Scalar},
                                                           {"AVX", LIAddRows_AVX}};
    if (KernelsUseFusedAVX2()) forms.push_back({"AVX2", LIAddRows_AVX2});
    if (KernelsUseFusedAVX512()) forms.push_back({"AVX-512", LIAddRows_AVX512});
    for (int Wp = 1; Wp <= 9; Wp++)
        for (int n = 1; n <= 4; n++) {
            const int rows = 3, stride = Wp + n - 1;
            corvex::test::GuardedBlock<float> search(size_t(stride) * rows), pattern(size_t(Wp) * rows);
            ASSERT_NE(search.data(), nullptr);
            ASSERT_NE(pattern.data(), nullptr);
            for (int i = 0; i < stride * rows; i++) search.data()[i] = float(i % 13);
            for (int i = 0; i < Wp * rows; i++) pattern.data()[i] = float(i % 7);
            LISums want[4];
            LIAddRows_Scalar(search.data(), stride, pattern.data(), Wp, Wp, rows, want, n);
            for (const auto& form : forms) {
                SCOPED_TRACE(::testing::Message() << form.first << " width " << Wp << " n " << n);
                LISums got[4];
                form.second(search.data(), stride, pattern.data(), Wp, Wp, rows, got, n);
                for (int j = 0; j < n; j++)
                    EXPECT_EQ(std::memcmp(got[j].st, want[j].st, sizeof want[j].st), 0);
            }
        }
}
