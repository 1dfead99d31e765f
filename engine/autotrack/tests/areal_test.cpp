// Areal tracking: the map record and its prediction, the patch matchers on
// images with a known motion, the map builders on BMP-sequence shots (shifts,
// rendered footage of a turning camera, golden trackers, modes, grids,
// stereo), cache reuse, thread counts and the map's trip through a scene file.
#include "engine/autotrack/areal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/autotrack/areal_kernels.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/still_images.h"
#include "engine/lens/solver_lens_engine.h"
#include "engine/platform/cpu_features.h"
#include "engine/platform/kernel_dispatch.h"
#include "engine/platform/loggia.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/pixel_kernels.h"
#include "engine/prefs/config_db.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/pool_scope.h"
#include "testsupport/recording_log.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::PoolScope;
using corvex::test::RecordingLog;
using corvex::test::TempDir;

constexpr int kTestConf = ConfigCode("atst");

// Frame content as texture coordinates of each pixel centre: u of the
// column, v of the row (the warps of these tests keep the axes apart).
struct ArealWarp {
    std::function<double(double)> u, v;
};

ArealWarp Shift(double dx, double dy) {
    return {[dx](double x) { return x - dx; }, [dy](double y) { return y - dy; }};
}

// A smooth, non-repeating colour texture: sums of sinusoids of wavelengths
// 6 to 40 pixels in random directions, defined everywhere (sub-pixel shifts
// are exact resamplings). Each wave splits into column and row factors.
class ArealTexture {
public:
    static constexpr int kWaves = 20;
    explicit ArealTexture(unsigned seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> unit(0, 1);
        for (Wave& w : waves) {
            const double angle = 2 * M_PI * unit(rng), length = 6 + 34 * unit(rng);
            w.kx = 2 * M_PI * std::cos(angle) / length;
            w.ky = 2 * M_PI * std::sin(angle) / length;
            for (double& p : w.phase) p = 2 * M_PI * unit(rng);
        }
    }
    // Rows of three-byte pixels at the given stride (in pixels).
    void Render(int w, int h, const ArealWarp& warp, uint8_t* out, int stride) const {
        std::vector<double> cs(size_t(w) * kWaves * 2), rs(size_t(h) * kWaves * 6);
        for (int x = 0; x < w; x++) {
            const double u = warp.u(x);
            for (int k = 0; k < kWaves; k++) {
                cs[(size_t(x) * kWaves + k) * 2] = std::sin(waves[k].kx * u);
                cs[(size_t(x) * kWaves + k) * 2 + 1] = std::cos(waves[k].kx * u);
            }
        }
        for (int y = 0; y < h; y++) {
            const double v = warp.v(y);
            for (int k = 0; k < kWaves; k++)
                for (int c = 0; c < 3; c++) {
                    const double b = waves[k].ky * v + waves[k].phase[c];
                    rs[((size_t(y) * kWaves + k) * 3 + c) * 2] = std::cos(b);
                    rs[((size_t(y) * kWaves + k) * 3 + c) * 2 + 1] = std::sin(b);
                }
        }
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                for (int c = 0; c < 3; c++) {
                    double sum = 0;
                    for (int k = 0; k < kWaves; k++) {
                        const double* a = &cs[(size_t(x) * kWaves + k) * 2];
                        const double* b = &rs[((size_t(y) * kWaves + k) * 3 + c) * 2];
                        sum += a[0] * b[0] + a[1] * b[1];  // sin(ax + by + phase)
                    }
                    const double v = 128 + 14 * sum;
                    out[(size_t(y) * stride + x) * 3 + c] = uint8_t(v < 0     ? 0
                                                                    : v > 255 ? 255
                                                                              : std::lrint(v));
                }
    }

private:
    struct Wave {
        double kx, ky, phase[3];
    };
    Wave waves[kWaves];
};

// A whole frame in memory in the shot cache's low-image form.
struct ArealFrame {
    ArealFrame(int w, int h, const ArealTexture& tex, const ArealWarp& warp)
        : bytes(size_t((w + 3) / 4 * 4) * h * 3) {
        image.width = w;
        image.height = h;
        image.stride = (w + 3) / 4 * 4;
        image.pixels = bytes.data();
        tex.Render(w, h, warp, bytes.data(), image.stride);
    }
    std::vector<uint8_t> bytes;
    LowImage image;
};

void WriteArealBmp(const std::string& path, const ArealFrame& f) {
    ImgBuffer* img = MakeGenericImgBuffer(f.image.width, f.image.height, nullptr, 1);
    for (int y = 0; y < f.image.height; y++)
        img->SetPix(0, y, f.image.width,
                    const_cast<uint8_t*>(f.bytes.data()) + size_t(y) * f.image.stride * 3);
    ASSERT_EQ(WriteStillImage(path.c_str(), img, nullptr, 1.0), 1);
    img->OptRelease();
}

std::string ArealFrameName(const std::string& dir, int n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "/areal.%04d.bmp", n);
    return dir + buf;
}

// Bit-for-bit equal points (the record stores what it was given).
::testing::AssertionResult ArealSame(const FPoint& a, const FPoint& b) {
    if (std::memcmp(&a, &b, sizeof a) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "(" << a.x << ", " << a.y << ") is not (" << b.x << ", " << b.y << ")";
}

// Normalised centre of pixel column (or row) p of an image n pixels across.
double NormOf(double p, int n) { return (p + 0.5) * 2 / n - 1; }

// ---- The record ----

TEST(ArealMapRecord, LayoutAndTheEmptyRecord) {
    EXPECT_EQ(offsetof(ArealMap, sourceFrame), 0u);
    EXPECT_EQ(offsetof(ArealMap, nx), 4u);
    EXPECT_EQ(offsetof(ArealMap, ny), 8u);
    EXPECT_EQ(offsetof(ArealMap, x0), 12u);
    EXPECT_EQ(offsetof(ArealMap, y0), 16u);
    EXPECT_EQ(offsetof(ArealMap, wx), 20u);
    EXPECT_EQ(offsetof(ArealMap, wy), 24u);
    EXPECT_EQ(offsetof(ArealMap, rwx), 28u);
    EXPECT_EQ(offsetof(ArealMap, rwy), 32u);
    EXPECT_EQ(offsetof(ArealMap, disp), 36u);
    EXPECT_EQ(offsetof(ArealMap, disp[1].y), 48u);

    const ArealMap none = NoArealMap();
    unsigned char bytes[sizeof none];
    std::memcpy(bytes, &none, sizeof none);
    const unsigned char head[12] = {0xFF, 0xFF, 0xFF, 0xFF, 10, 0, 0, 0, 5, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes, head, 12), 0);
    for (size_t i = 12; i < sizeof bytes; i++) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

TEST(ArealMapRecord, PredictUsesTheNearestGridPointClampedToTheGrid) {
    ArealMap m = NoArealMap();
    m.sourceFrame = 3;
    m.nx = 3;
    m.ny = 2;
    m.x0 = -0.5f;
    m.wx = 0.5f;
    m.rwx = 2.0f;
    m.y0 = -0.25f;
    m.wy = 0.5f;
    m.rwy = 2.0f;
    for (int i = 0; i < 6; i++) m.disp[i] = FPoint{0.01f * float(i + 1), -0.1f * float(i + 1)};
    struct Case {
        float x, y;
        int index;  // the grid point whose displacement applies
    };
    const Case cases[] = {
        {-0.5f, -0.25f, 0}, {0.0f, -0.25f, 1}, {0.5f, 0.25f, 5},  // on grid points
        {-0.3f, -0.1f, 0},  {-0.2f, 0.1f, 4},  {0.3f, -0.2f, 2},  // nearest, not interpolated
        {-5.0f, -0.25f, 0}, {7.0f, -0.25f, 2}, {0.0f, -9.0f, 1},  // beyond the grid: the edge
        {0.0f, 9.0f, 4},    {-3.0f, 3.0f, 3},  {3.0f, 3.0f, 5},   // corners
        {NAN, 0.25f, 3},
    };
    for (const Case& c : cases) {
        const FPoint got = m.Predict(FPoint{c.x, c.y});
        const FPoint want{c.x + m.disp[c.index].x, c.y + m.disp[c.index].y};
        EXPECT_EQ(got.y, want.y) << c.x << ", " << c.y;
        if (!std::isnan(c.x)) {
            EXPECT_EQ(got.x, want.x) << c.x << ", " << c.y;
        }
    }
    // A record whose grid cannot be in it (a damaged file) moves nothing.
    const int grids[][2] = {{0, 5}, {10, -1}, {193, 1}, {20, 10}};
    for (const auto [nx, ny] : grids) {
        ArealMap bad = m;
        bad.nx = nx;
        bad.ny = ny;
        const FPoint got = bad.Predict(FPoint{0.1f, 0.2f});
        EXPECT_TRUE(ArealSame(got, FPoint{0.1f, 0.2f})) << nx << " x " << ny;
    }
}

// ---- Block copies, reduction, search and clipping ----

class ArealBlocks : public ::testing::Test {
protected:
    ArealBlocks() : areal(nullptr), tex(7), frame(64, 40, tex, Shift(0, 0)) {}
    ~ArealBlocks() override {
        for (LowAlImage* i : made) FreeLowAlImage(i);
    }
    LowAlImage* Keep(LowAlImage* i) {
        if (i) made.push_back(i);
        return i;
    }
    Areal areal;
    ArealTexture tex;
    ArealFrame frame;
    std::vector<LowAlImage*> made;
};

TEST_F(ArealBlocks, PullCopiesTheBlockOnSixteenPixelRows) {
    LowAlImage* b = Keep(areal.Pull(&frame.image, 5, 3, 21, 7, nullptr));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->width, 21);
    EXPECT_EQ(b->height, 7);
    EXPECT_EQ(b->stride, 32);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b->pixels) % 32, 0u);
    for (int y = 0; y < 7; y++) {
        const uint8_t* row = reinterpret_cast<const uint8_t*>(b->Row(y));
        EXPECT_EQ(std::memcmp(row, &frame.bytes[(size_t(3 + y) * frame.image.stride + 5) * 3], 21 * 3), 0);
        for (int i = 21 * 3; i < 32 * 3; i++) ASSERT_EQ(row[i], 0) << "padding of row " << y;
    }
    // Reuse keeps a block that is large enough and grows one that is not.
    LoPix* block = b->pixels;
    EXPECT_EQ(areal.Pull(&frame.image, 0, 0, 16, 7, b), b);
    EXPECT_EQ(b->pixels, block);
    EXPECT_EQ(b->stride, 16);
    EXPECT_EQ(areal.Pull(&frame.image, 0, 0, 64, 40, b), b);
    EXPECT_GE(b->capacity, 64 * 40 * 3);
    // Blocks not wholly inside the image are refused.
    const int outside[][4] = {{-1, 0, 4, 4}, {0, -1, 4, 4}, {61, 0, 4, 4}, {0, 37, 4, 4}, {0, 0, 0, 4}};
    for (const auto& o : outside)
        EXPECT_EQ(areal.Pull(&frame.image, o[0], o[1], o[2], o[3], nullptr), nullptr) << o[0] << "," << o[1];
}

TEST_F(ArealBlocks, SubSampleTakesIntegerMeansOfFourPixels) {
    LowAlImage* b = Keep(areal.Pull(&frame.image, 0, 0, 35, 9, nullptr));
    ASSERT_NE(b, nullptr);
    // Byte means that truncate: 1 + 2 + 3 + 5 = 11 gives 2; 255 * 4 gives 255.
    uint8_t* r0 = reinterpret_cast<uint8_t*>(b->Row(0));
    uint8_t* r1 = reinterpret_cast<uint8_t*>(b->Row(1));
    r0[0] = 1, r0[3] = 2, r1[0] = 3, r1[3] = 5;
    r0[1] = r0[4] = r1[1] = r1[4] = 255;
    LowAlImage* h = Keep(areal.SubSample(b, nullptr));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->width, 17);  // integer halves
    EXPECT_EQ(h->height, 4);
    EXPECT_EQ(h->stride, 32);
    const uint8_t* o = reinterpret_cast<const uint8_t*>(h->Row(0));
    EXPECT_EQ(o[0], 2);
    EXPECT_EQ(o[1], 255);
    for (int y = 0; y < h->height; y++)
        for (int x = 0; x < h->width; x++)
            for (int c = 0; c < 3; c++) {
                const uint8_t* a = reinterpret_cast<const uint8_t*>(b->Row(2 * y));
                const uint8_t* n = reinterpret_cast<const uint8_t*>(b->Row(2 * y + 1));
                const unsigned sum = a[6 * x + c] + a[6 * x + 3 + c] + n[6 * x + c] + n[6 * x + 3 + c];
                ASSERT_EQ(reinterpret_cast<const uint8_t*>(h->Row(y))[3 * x + c], sum >> 2) << x << "," << y;
            }
    LowAlImage* one = Keep(areal.Pull(&frame.image, 0, 0, 1, 9, nullptr));
    EXPECT_EQ(areal.SubSample(one, nullptr), nullptr);  // nothing left across
}

TEST_F(ArealBlocks, TrackFindsTheFirstLowestPlacementAndReportsTheBorder) {
    LowAlImage* search = Keep(areal.Pull(&frame.image, 0, 0, 64, 40, nullptr));
    struct Case {
        int tx, ty;     // where the template is cut from the search image
        ArealSpec win;  // placements searched
        int result;
    };
    const Case cases[] = {
        {10, 8, {6, 5, 9, 7}, 1},   // inside
        {10, 8, {10, 5, 9, 7}, 2},  // on the window's first column
        {10, 8, {2, 8, 9, 7}, 2},   // first row
        {10, 8, {2, 2, 9, 7}, 2},   // last row (dy = 6)
        {10, 8, {3, 3, 8, 9}, 2},   // last column (dx = 7)
    };
    for (const Case& c : cases) {
        LowAlImage* t = Keep(areal.Pull(&frame.image, c.tx, c.ty, 32, 12, nullptr));
        IPoint best(-1, -1);
        EXPECT_EQ(areal.Track(t, search, c.win, &best), c.result) << c.win.x << "," << c.win.y;
        EXPECT_EQ(best, IPoint(c.tx, c.ty));
    }
    LowAlImage* t = Keep(areal.Pull(&frame.image, 10, 8, 32, 12, nullptr));
    IPoint best(-1, -1);
    EXPECT_EQ(areal.Track(t, search, ArealSpec{0, 0, 0, 5}, &best), 0);  // empty window
    EXPECT_EQ(areal.Track(t, search, ArealSpec{0, 0, 5, 0}, &best), 0);
    EXPECT_EQ(areal.Track(t, search, ArealSpec{31, 0, 3, 3}, &best), 0);  // 31 + 2 + 32 > 64
    EXPECT_EQ(areal.Track(t, search, ArealSpec{-1, 0, 3, 3}, &best), 0);
    EXPECT_EQ(best, IPoint(-1, -1));
    EXPECT_EQ(areal.Track(t, search, ArealSpec{32, 28, 1, 1}, &best), 2);  // the last placement that fits

    // Equal scores everywhere: the first in the order dy, then dx.
    std::vector<uint8_t> grey(size_t(64) * 40 * 3, 90);
    LowImage flat{grey.data(), 64, 40, 64};
    LowAlImage* fs = Keep(areal.Pull(&flat, 0, 0, 64, 40, nullptr));
    LowAlImage* ft = Keep(areal.Pull(&flat, 0, 0, 16, 4, nullptr));
    EXPECT_EQ(areal.Track(ft, fs, ArealSpec{3, 4, 5, 5}, &best), 2);
    EXPECT_EQ(best, IPoint(3, 4));
}

// Both vector forms and a plain reference agree on the best placement of
// noisy blocks, where many placements score close together.
TEST_F(ArealBlocks, TrackMatchesAPlainReferenceOnBothKernelForms) {
    std::mt19937 rng(11);
    std::vector<uint8_t> noise(size_t(64) * 40 * 3);
    for (uint8_t& b : noise) b = uint8_t(rng() & 0xFF);
    LowImage img{noise.data(), 64, 40, 64};
    LowAlImage* s = Keep(areal.Pull(&img, 0, 0, 64, 40, nullptr));
    LowAlImage* t = Keep(areal.Pull(&frame.image, 13, 9, 48, 10, nullptr));
    const ArealSpec win{0, 0, 64 - 48, 40 - 10};
    int64_t bestScore = INT64_MAX;
    IPoint want;
    for (int dy = 0; dy < win.ny; dy++)
        for (int dx = 0; dx < win.nx; dx++) {
            int64_t score = 0;
            for (int r = 0; r < t->height; r++)
                score += scalar::LoPixSAD(t->Row(r), s->Row(dy + r) + dx, t->width);
            if (score < bestScore) bestScore = score, want = IPoint(dx, dy);
        }
    const int saved = cpu_features;
    for (int flags : {saved, saved & ~kCpuAVX512BW, saved & ~kCpuAVX2}) {
        cpu_features = flags;
        IPoint best;
        EXPECT_NE(areal.Track(t, s, win, &best), 0);
        EXPECT_EQ(best, want) << "cpu flags " << flags;
    }
    cpu_features = saved;
}

// The row halving and the block score in their vector forms give the plain
// forms' values: every output width (whole steps of 8 and the rest), bytes
// at 255 (the largest sums), every batch of placements, and scores that stop
// early only where the placement could not get below the limit.
TEST(ArealKernels, VectorFormsGiveThePlainValues) {
    CheckCPUFeatures();  // the AVX2 forms are tested where the processor has them
    std::mt19937 rng(23);
    for (int w = 0; w <= 73; w++)
        for (int kind = 0; kind < 2; kind++) {
            std::vector<LoPix> a(size_t(2 * w + 1)), b(a.size()), want(size_t(w) + 1), got(want.size());
            for (size_t i = 0; i < a.size(); i++) {
                const auto v = [&] { return uint8_t(kind ? 255 - rng() % 2 : rng()); };
                a[i] = LoPix{v(), v(), v()};
                b[i] = LoPix{v(), v(), v()};
            }
            HalveRow_Scalar(a.data(), b.data(), want.data(), w);
            HalveRow_SSE(a.data(), b.data(), got.data(), w);
            EXPECT_EQ(std::memcmp(got.data(), want.data(), sizeof(LoPix) * size_t(w)), 0) << w;
            if (cpu_features & kCpuAVX2) {
                std::fill(got.begin(), got.end(), LoPix{});
                HalveRow_AVX2(a.data(), b.data(), got.data(), w);
                EXPECT_EQ(std::memcmp(got.data(), want.data(), sizeof(LoPix) * size_t(w)), 0) << "AVX2 " << w;
            }
        }
    std::vector<std::pair<const char*, PlacementSadsFn>> forms{{"AVX", PlacementSads_AVX}};
    if (cpu_features & kCpuAVX2) forms.push_back({"AVX2", PlacementSads_AVX2});
    if (KernelsUseAVX512()) forms.push_back({"AVX-512", PlacementSads_AVX512});
    const int stride = 160, rows = 20;
    std::vector<LoPix> t(size_t(stride) * rows), s(t.size());
    for (LoPix& p : t) p = LoPix{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    for (LoPix& p : s) p = LoPix{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    for (int n : {0, 8, 15, 16, 17, 31, 32, 47, 48, 64, 80, 128, 144})
        for (int count = 1; count <= kSadBatch; count++) {
            int64_t exact[kSadBatch];
            PlacementSads_Scalar(t.data(), stride, s.data() + 3, stride, n, rows, count, 0, exact);
            for (int64_t limit : {INT64_MAX, int64_t(1), exact[0], exact[count - 1] + 1, int64_t(60000)})
                for (const auto& form : forms) {
                    int64_t got[kSadBatch];
                    form.second(t.data(), stride, s.data() + 3, stride, n, rows, count, limit, got);
                    for (int k = 0; k < count; k++) {
                        if (exact[k] < limit)
                            EXPECT_EQ(got[k], exact[k]) << form.first << " n " << n << " placement " << k;
                        else
                            EXPECT_GE(got[k], limit) << form.first << " n " << n << " placement " << k;
                    }
                }
        }
}

// The grey forms give their plain forms' values, and those are the colour
// forms' values on the same pixels with three equal channels: halved bytes
// per channel, scores three times the grey sums, the same early stops.
TEST(ArealKernels, GreyFormsGiveTheColourValuesOfGreyPixels) {
    CheckCPUFeatures();  // the AVX2 forms are tested where the processor has them
    std::mt19937 rng(29);
    std::vector<std::pair<const char*, HalveGreyRowFn>> halves{{"AVX", HalveGreyRow_AVX}};
    if (cpu_features & kCpuAVX2) halves.push_back({"AVX2", HalveGreyRow_AVX2});
    if (KernelsUseAVX512()) halves.push_back({"AVX-512", HalveGreyRow_AVX512});
    for (int w = 0; w <= 200; w++)
        for (int kind = 0; kind < 2; kind++) {
            std::vector<uint8_t> a(size_t(2 * w + 1)), b(a.size()), want(size_t(w) + 1), got(want.size());
            for (size_t i = 0; i < a.size(); i++) {
                a[i] = uint8_t(kind ? 255 - rng() % 2 : rng());
                b[i] = uint8_t(kind ? 255 - rng() % 2 : rng());
            }
            HalveGreyRow_Scalar(a.data(), b.data(), want.data(), w);
            std::vector<LoPix> ca(a.size()), cb(a.size()), colour(want.size());
            for (size_t i = 0; i < a.size(); i++) {
                ca[i] = LoPix{a[i], a[i], a[i]};
                cb[i] = LoPix{b[i], b[i], b[i]};
            }
            HalveRow_Scalar(ca.data(), cb.data(), colour.data(), w);
            for (int x = 0; x < w; x++) ASSERT_EQ(colour[size_t(x)].g, want[size_t(x)]) << w;
            for (const auto& form : halves) {
                std::fill(got.begin(), got.end(), 0);
                form.second(a.data(), b.data(), got.data(), w);
                EXPECT_EQ(std::memcmp(got.data(), want.data(), size_t(w)), 0) << form.first << " " << w;
                EXPECT_EQ(got[size_t(w)], 0) << form.first << " wrote past " << w;
            }
        }
    std::vector<std::pair<const char*, GreySadsFn>> forms{{"AVX", GreySads_AVX}};
    if (cpu_features & kCpuAVX2) forms.push_back({"AVX2", GreySads_AVX2});
    if (KernelsUseAVX512()) forms.push_back({"AVX-512", GreySads_AVX512});
    const int stride = 176, rows = 20;
    std::vector<uint8_t> t(size_t(stride) * rows), s(t.size());
    for (uint8_t& p : t) p = uint8_t(rng());
    for (uint8_t& p : s) p = uint8_t(rng());
    std::vector<LoPix> ct(t.size()), cs(s.size());
    for (size_t i = 0; i < t.size(); i++) {
        ct[i] = LoPix{t[i], t[i], t[i]};
        cs[i] = LoPix{s[i], s[i], s[i]};
    }
    for (int n : {0, 8, 15, 16, 17, 31, 32, 47, 48, 64, 80, 128, 144})
        for (int count = 1; count <= kSadBatch; count++) {
            int64_t exact[kSadBatch], colour[kSadBatch];
            GreySads_Scalar(t.data(), stride, s.data() + 1, stride, n, rows, count, 0, exact);
            PlacementSads_Scalar(ct.data(), stride, cs.data() + 1, stride, n, rows, count, 0, colour);
            for (int k = 0; k < count; k++) ASSERT_EQ(exact[k], colour[k]) << "n " << n << " placement " << k;
            for (int64_t limit : {INT64_MAX, int64_t(1), exact[0], exact[count - 1] + 1, int64_t(60000)}) {
                int64_t stopped[kSadBatch];
                PlacementSads()(ct.data(), stride, cs.data() + 1, stride, n, rows, count, limit, stopped);
                for (const auto& form : forms) {
                    int64_t got[kSadBatch];
                    form.second(t.data(), stride, s.data() + 1, stride, n, rows, count, limit, got);
                    for (int k = 0; k < count; k++)
                        EXPECT_EQ(got[k], stopped[k]) << form.first << " n " << n << " placement " << k;
                }
            }
        }
}

// The exposure gain's tally: the vector forms count what the plain form
// counts, for every row width (whole steps of 32 and 64 bytes and the rest), levels
// below and above 64 and ratios past the last bin; and its single-precision
// quotient truncates to the integer quotient for every level pair.
TEST(ArealKernels, GainTallyFormsCountAlike) {
    CheckCPUFeatures();  // the AVX2 forms are tested where the processor has them
    for (int a = 64; a < 256; a++)
        for (int b = 0; b < 256; b++) {
            const int n = b * 256 + a / 2;
            ASSERT_EQ(int(float(n) / float(a)), n / a) << a << " " << b;
        }
    if (!(cpu_features & kCpuAVX2)) GTEST_SKIP() << "no AVX2 form on this processor";
    std::vector<std::pair<const char*, GainTallyFn>> forms = {{"AVX2", GainTally_AVX2}};
    if (KernelsUseAVX512()) forms.push_back({"AVX-512", GainTally_AVX512});
    std::mt19937 rng(31);
    for (int width = 0; width <= 200; width++)
        for (int kind = 0; kind < 3; kind++) {
            std::vector<uint8_t> s(size_t(width) + 1), t(s.size());
            for (size_t i = 0; i < s.size(); i++) {
                s[i] = uint8_t(kind == 0 ? rng() : kind == 1 ? 60 + rng() % 8 : 64);
                t[i] = uint8_t(kind == 2 ? 255 - rng() % 3 : rng());
            }
            std::vector<int> want(kGainTallies * kGainBins, 0);
            GainTally_Scalar(s.data(), t.data(), width, want.data());
            for (const auto& form : forms) {
                std::vector<int> got(want.size(), 0);
                form.second(s.data(), t.data(), width, got.data());
                for (int r = 0; r < 512; r++) {
                    int wanted = 0, counted = 0;
                    for (int k = 0; k < kGainTallies; k++) {
                        wanted += want[size_t(k * kGainBins + r)];
                        counted += got[size_t(k * kGainBins + r)];
                    }
                    ASSERT_EQ(counted, wanted) << form.first << " width " << width << " bin " << r;
                }
            }
        }
}

TEST_F(ArealBlocks, ClipCutsTheWindowToTheSearchImage) {
    LowAlImage* s = Keep(areal.Pull(&frame.image, 0, 0, 40, 30, nullptr));
    LowAlImage* t = Keep(areal.Pull(&frame.image, 0, 0, 16, 10, nullptr));
    struct Case {
        ArealSpec in, out;
        int ok;
    };
    const Case cases[] = {
        {{5, 5, 7, 7}, {5, 5, 7, 7}, 1},      // room for all
        {{-3, -2, 7, 7}, {0, 0, 4, 5}, 1},    // left and top cut
        {{20, 15, 7, 7}, {20, 15, 4, 5}, 1},  // right and bottom: 40 - 20 - 16, 30 - 15 - 10
        {{24, 20, 7, 7}, {24, 20, 0, 0}, 1},  // nothing left but not negative
        {{-9, 0, 7, 7}, {0, 0, -2, 7}, 0},    // fully left of the image
        {{0, 25, 7, 7}, {0, 25, 7, -5}, 0},   // below the image
    };
    for (const Case& c : cases) {
        ArealSpec w = c.in;
        EXPECT_EQ(areal.Clip(&w, t, s), c.ok) << c.in.x << "," << c.in.y;
        EXPECT_EQ(w.x, c.out.x);
        EXPECT_EQ(w.y, c.out.y);
        EXPECT_EQ(w.nx, c.out.nx) << c.in.x << "," << c.in.y;
        EXPECT_EQ(w.ny, c.out.ny) << c.in.x << "," << c.in.y;
    }
}

// ---- Point matchers ----

class ArealMatchTest : public corvex::test::FreshSceneTest {};

TEST_F(ArealMatchTest, PyramidDepthAndTemplateFollowTheImageWidth) {
    ArealTexture tex(3);
    struct Case {
        int w, h;
        double aspect;
        int levels, templateWidth, templateHeight;
    };
    // 0.075 * 1920 = 144 halves three times to 18: four levels, 16 << 3 wide;
    // the height, round(aspect * 0.075 * H), rises to a multiple of 8.
    const Case cases[] = {
        {1920, 400, 16.0 / 9, 4, 128, 56},
        {300, 200, 1.5, 1, 16, 22},
        {320, 240, 4.0 / 3, 2, 32, 24},
    };
    ArealCache cache(app, 0);
    for (const Case& c : cases) {
        ArealFrame a(c.w, c.h, tex, Shift(0, 0)), b(c.w, c.h, tex, Shift(4, -3));
        Areal areal(app);
        PoinT d;
        ASSERT_EQ(areal.ArealTrack(&a.image, &b.image, c.aspect, 0.075, 0.075 * c.aspect, PoinT(0.1, -0.05),
                                   d, &cache),
                  1)
            << c.w;
        EXPECT_NEAR(d.x * c.w / 2, 4, 1e-9) << c.w;
        EXPECT_NEAR(d.y * c.h / 2, -3, 1e-9) << c.w;
        ASSERT_EQ(cache.templates.Count(), c.levels) << c.w;
        ASSERT_EQ(cache.searches.Count(), c.levels) << c.w;
        EXPECT_EQ(cache.templates[0].width, c.templateWidth) << c.w;
        EXPECT_EQ(cache.templates[0].height, c.templateHeight) << c.w;
        EXPECT_EQ(cache.templates[c.levels - 1].width, 16) << c.w;

        // The same match without a cache, its pyramids made and freed by it.
        PoinT e;
        EXPECT_EQ(areal.ArealTrack(&a.image, &b.image, c.aspect, 0.075, 0.075 * c.aspect, PoinT(0.1, -0.05),
                                   e, nullptr),
                  1);
        EXPECT_EQ(e, d);
    }
}

TEST_F(ArealMatchTest, ATemplateThatReachesTheLastColumnFails) {
    ArealTexture tex(5);
    ArealFrame a(300, 200, tex, Shift(0, 0)), b(300, 200, tex, Shift(1, 0));
    Areal areal(app);
    // 16-pixel template centred on column c starts at c - 8: it reaches the
    // last column (299) from c = 292 and the image's top-left from c = 7.
    struct Case {
        int column, row, ok;
    };
    const Case cases[] = {{291, 100, 1}, {292, 100, 0}, {8, 100, 1}, {7, 100, 0}, {150, 10, 0}, {150, 11, 1}};
    for (const Case& c : cases) {
        PoinT d(9, 9);
        EXPECT_EQ(areal.ArealTrack(&a.image, &b.image, 1.5, 0.075, 0.1125,
                                   PoinT(NormOf(c.column, 300), NormOf(c.row, 200)), d, nullptr),
                  c.ok)
            << c.column << "," << c.row;
        if (!c.ok) {
            EXPECT_EQ(d, PoinT(9, 9));  // untouched
        }
    }
    // Frames of two sizes are not matched.
    ArealFrame small(200, 200, tex, Shift(0, 0));
    PoinT d;
    EXPECT_EQ(areal.ArealTrack(&a.image, &small.image, 1.5, 0.075, 0.1125, PoinT(0, 0), d, nullptr), 0);
}

TEST_F(ArealMatchTest, LargePatchMatchIsOneLevel) {
    ArealTexture tex(9);
    ArealFrame a(320, 240, tex, Shift(0, 0)), b(320, 240, tex, Shift(-6, 2));
    ArealCache cache(app, 0);
    Areal areal(app);
    PoinT d;
    // First a pyramid match leaves two levels; the large patch leaves one.
    ASSERT_EQ(areal.ArealTrack(&a.image, &b.image, 4.0 / 3, 0.075, 0.1, PoinT(0, 0), d, &cache), 1);
    ASSERT_EQ(cache.templates.Count(), 2);
    ASSERT_EQ(areal.ArealTrackDot(&a.image, &b.image, 4.0 / 3, 0.4, 0.25, 0.05, 0.05, PoinT(0, 0), d, &cache),
              1);
    EXPECT_NEAR(d.x * 160, -6, 1e-9);
    EXPECT_NEAR(d.y * 120, 2, 1e-9);
    ASSERT_EQ(cache.templates.Count(), 1);
    EXPECT_EQ(cache.templates[0].width, 128);  // round(0.4 * 320) = 128
    EXPECT_EQ(cache.templates[0].height, 60);  // round(0.25 * 240), not raised
    // round(0.05 * 320) = 16 more across; round(0.05 * 240) = 12 raised to 16 down.
    EXPECT_EQ(cache.searches[0].width, 144);
    EXPECT_EQ(cache.searches[0].height, 76);
    // A patch too large for the frame fails.
    EXPECT_EQ(areal.ArealTrackDot(&a.image, &b.image, 4.0 / 3, 1.0, 0.25, 0.05, 0.05, PoinT(0, 0), d, &cache),
              0);
}

// ---- Map builders on shots ----

// A scene whose shot 0 plays BMP sequences written by the test, its camera
// given a test configuration.
class ArealShotTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        app->SetObjCoCoName(cam, kTestConf);
    }
    void TearDown() override {
        app->FlushShots();
        config.DeleteConf(kTestConf);
        for (int c : added) config.DeleteConf(c);
        FreshSceneTest::TearDown();
    }
    void Configure(int mest, double schx) {
        config.DeleteConf(kTestConf);
        if (mest >= 0) config.SetI(kTestConf, ConfigCode("mest"), mest);
        config.SetD(kTestConf, ConfigCode("schx"), schx);
    }
    // The fixed stereo configurations, when the built-in block has not put them in.
    void StereoConfigs() {
        for (int c : {ConfigCode("ster"), ConfigCode("rdst")})
            if (!config.Contains(c, ConfigCode("schx"))) {
                config.SetD(c, ConfigCode("schx"), 0.2);
                config.SetD(c, ConfigCode("schy"), 0.1);
                added.push_back(c);
            }
    }
    // Frames 0 .. n - 1 of the shot rendered through warps[f].
    void Footage(ShInt shot, int w, int h, const std::vector<ArealWarp>& warps, unsigned seed = 21) {
        ArealTexture tex(seed);
        dirs.push_back(std::make_unique<TempDir>());
        for (size_t f = 0; f < warps.size(); f++)
            WriteArealBmp(ArealFrameName(dirs.back()->path(), int(f) + 1), ArealFrame(w, h, tex, warps[f]));
        {
            UndoSuspender quiet(app);
            app->SetShotName(shot, ArealFrameName(dirs.back()->path(), 1).c_str());
            app->SetShotStart(shot, 0);
            app->SetShotEnd(shot, int(warps.size()) - 1);
            app->SetShotAspect(shot, double(w) / h);
        }
        app->FlushShot(shot);
    }
    // Where the map moves each grid point, against the truth, in pixels.
    void ExpectPredictions(const ArealMap& m, int w, int h, const std::function<PoinT(PoinT)>& truth,
                           double pixels, const char* what) {
        for (int j = 0; j < m.ny; j++)
            for (int i = 0; i < m.nx; i++) {
                const FPoint p{m.x0 + i * m.wx, m.y0 + j * m.wy};
                const FPoint q = m.Predict(p);
                const PoinT t = truth(PoinT(p.x, p.y));
                EXPECT_NEAR((q.x - t.x) * w / 2, 0, pixels) << what << " grid point " << i << "," << j;
                EXPECT_NEAR((q.y - t.y) * h / 2, 0, pixels) << what << " grid point " << i << "," << j;
            }
    }
    static std::function<PoinT(PoinT)> Moved(double dx, double dy, int w, int h) {
        return [=](PoinT p) { return PoinT(p.x + 2 * dx / w, p.y + 2 * dy / h); };
    }
    TkInt Golden(Pint o, int f0, const PoinT& p0, int f1, const PoinT& p1) {
        const TkInt t = app->NewTracker(o);
        app->SetTrackerEnable(t, 0, 1);
        app->SetTrackerHistory(t, f0, TrackValid, p0, 1.0, 0);
        app->SetTrackerHistory(t, f1, TrackValid, p1, 1.0, 0);
        return t;
    }

    PoolScope pool{2};
    std::vector<std::unique_ptr<TempDir>> dirs;
    std::vector<int> added;
};

TEST_F(ArealShotTest, WholeAndSubPixelShiftsArePredictedWithinAPixel) {
    constexpr int W = 320, H = 240;
    struct Case {
        double dx, dy, tolerance;
    };
    const Case cases[] = {{3, -2, 1e-3}, {-5, 4, 1e-3}, {2.4, -1.6, 1.0}, {-3.7, 0.5, 1.0}};
    Configure(2, 0.075);
    std::vector<ArealWarp> warps;
    warps.push_back(Shift(0, 0));
    for (const Case& c : cases) warps.push_back(Shift(c.dx, c.dy));
    Footage(0, W, H, warps);
    Areal areal(app);
    ArealCache cache(app, 0);
    for (size_t k = 0; k < std::size(cases); k++) {
        const Case& c = cases[k];
        const int f = int(k) + 1;
        ASSERT_EQ(areal.Driver(0, f, 0, 0, nullptr, &cache), 1) << c.dx << "," << c.dy;
        ArealMap m;
        ASSERT_EQ(app->GetShotArealMap(0, f, &m), 1);
        EXPECT_EQ(m.sourceFrame, 0);
        EXPECT_EQ(m.nx, 10);
        EXPECT_EQ(m.ny, 5);
        // sx = 0.075, sy = aspect * sx = 0.1: wx = 0.1925, wy = 0.38.
        EXPECT_FLOAT_EQ(m.wx, 0.1925f);
        EXPECT_FLOAT_EQ(m.wy, 0.38f);
        EXPECT_FLOAT_EQ(m.x0, 0.0375f - 1 + 0.09625f);
        EXPECT_FLOAT_EQ(m.y0, 0.05f - 1 + 0.19f);
        EXPECT_FLOAT_EQ(m.rwx, 1 / 0.1925f);
        EXPECT_FLOAT_EQ(m.rwy, 1 / 0.38f);
        ExpectPredictions(m, W, H, Moved(c.dx, c.dy, W, H), c.tolerance, "shift");
        for (int i = 50; i < kArealMaxPoints; i++) ASSERT_TRUE(ArealSame(m.disp[i], FPoint{0, 0}));

        // The same map copied out instead of stored, and without a cache.
        ArealMap copy;
        ASSERT_EQ(areal.Driver(0, f, 0, 0, &copy, nullptr), 1);
        EXPECT_EQ(std::memcmp(&copy, &m, sizeof m), 0);
    }
}

// A camera's automatic exposure steps its frames' grey levels by a few
// percent (the hand-held cube clip of visp-images-data does so ten times, by
// 2.3 to 2.7 percent). Over a plain, shaded ground the absolute differences
// would rather move the patch along the shading than see the step: the map
// of a still camera then moves its grid points by tens of pixels, and
// linking loses every still blip there. Each case: a still pair across a
// step over a shaded, nearly plain ground, then a textured one that moves.
TEST_F(ArealShotTest, AnExposureStepIsNoMotion) {
    constexpr int W = 320, H = 240;
    struct Case {
        double gain, dx, dy;
        bool plain;  // the shaded ground; else the texture
    };
    const Case cases[] = {
        {0.975, 0, 0, true}, {1.025, 0, 0, true}, {0.975, 3, -2, false}, {1.027, -4, 1, false}};
    Configure(2, 0.075);
    ArealTexture tex(5);
    TempDir dir;
    int n = 0;
    for (const Case& c : cases) {
        for (int k = 0; k < 2; k++) {
            ArealFrame frame(W, H, tex, k ? Shift(c.dx, c.dy) : Shift(0, 0));
            const double gain = k ? c.gain : 1.0;
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++)
                    for (int ch = 0; ch < 3; ch++) {
                        uint8_t& b = frame.bytes[(size_t(y) * frame.image.stride + x) * 3 + ch];
                        // The ground: lit from below, with a faint grain of the texture.
                        const double level = c.plain ? 90 + 100.0 * y / H + (b - 128) / 14.0 : b;
                        b = uint8_t(std::lrint(std::min(255.0, level * gain)));
                    }
            WriteArealBmp(ArealFrameName(dir.path(), ++n), frame);
        }
    }
    {
        UndoSuspender quiet(app);
        app->SetShotName(0, ArealFrameName(dir.path(), 1).c_str());
        app->SetShotStart(0, 0);
        app->SetShotEnd(0, n - 1);
        app->SetShotAspect(0, double(W) / H);
    }
    app->FlushShot(0);
    Areal areal(app);
    ArealCache cache(app, 0);
    for (size_t k = 0; k < std::size(cases); k++) {
        const Case& c = cases[k];
        const int f = 2 * int(k) + 1;
        ArealMap m;
        areal.Driver(0, f, 0, f - 1, &m, &cache);
        ASSERT_EQ(m.sourceFrame, f - 1);
        ExpectPredictions(m, W, H, Moved(c.dx, c.dy, W, H), 1.0,
                          c.plain ? "still, plain" : "moving, textured");
    }
}

// A black frame (a cut, a dropped frame, a lens cap) or a nearly black one
// beside a bright one is no exposure step: nothing is undone, never a
// division by a gain of 0. Grey and tinted frames, on 1 and 8 workers, give
// the same maps; the map past the dark frames still follows the motion.
TEST_F(ArealShotTest, BlackAndNearlyBlackFramesAreNoExposureStep) {
    constexpr int W = 320, H = 240;
    // Each frame's level scale and shift; a bright textured frame is 1.
    struct Frame {
        double level, dx;
    };
    const Frame frames[] = {{1, 0}, {1, 2}, {0, 2}, {1, 4}, {0.01, 4}, {1, 6}, {0.01, 6}, {0, 6}, {1, 8}, {1, 10}};
    constexpr int kFrames = int(std::size(frames));
    Configure(2, 0.075);
    ArealTexture tex(7);
    for (bool tint : {false, true}) {
        SCOPED_TRACE(tint ? "colour" : "grey");
        TempDir dir;
        for (int f = 0; f < kFrames; f++) {
            ArealFrame frame(W, H, tex, Shift(frames[f].dx, 0));
            for (size_t i = 0; i < frame.bytes.size(); i++)
                frame.bytes[i] = uint8_t(std::lrint(frame.bytes[i] * frames[f].level));
            if (tint) frame.bytes[(size_t(H / 2) * frame.image.stride + 7) * 3] ^= 1;
            WriteArealBmp(ArealFrameName(dir.path(), f + 1), frame);
        }
        {
            UndoSuspender quiet(app);
            app->SetShotName(0, ArealFrameName(dir.path(), 1).c_str());
            app->SetShotStart(0, 0);
            app->SetShotEnd(0, kFrames - 1);
            app->SetShotAspect(0, double(W) / H);
        }
        app->FlushShot(0);
        std::vector<std::vector<ArealMap>> maps;
        for (int threads : {1, 8}) {
            ParallelServer server(threads);
            struct MapTask : ParallelTask {
                void Run(int first, int count, int) override {
                    Areal areal(app);
                    ArealCache cache(app, 0);
                    for (int f = first; f < first + count; f++)
                        areal.Driver(0, f, 0, f - 1, &(*out)[size_t(f)], &cache);
                }
                CvxI* app;
                std::vector<ArealMap>* out;
            } task;
            maps.emplace_back(kFrames);
            for (ArealMap& m : maps.back()) std::memset(&m, 0, sizeof m);
            task.app = app;
            task.out = &maps.back();
            server.Run(&task, 1, kFrames - 1, 1);
        }
        for (int f = 1; f < kFrames; f++)
            EXPECT_EQ(std::memcmp(&maps[0][size_t(f)], &maps[1][size_t(f)], sizeof(ArealMap)), 0) << "frame " << f;
        // Bright after bright is matched as ever, before and after the dark frames.
        ExpectPredictions(maps[0][1], W, H, Moved(2, 0, W, H), 1.0, "before the dark frames");
        ExpectPredictions(maps[0][kFrames - 1], W, H, Moved(2, 0, W, H), 1.0, "after the dark frames");
    }
}

// A frame shown again, as a pulldown repeats one, has not moved. Where half
// of it is plain black every placement of a patch there scores the same,
// and the search's first lowest, the window's corner, moved those grid
// points by the whole search extent: linking then looked for the blips near
// them that far off and lost them at every repeat. The pair after the
// repeat, which moves, is matched as ever.
TEST_F(ArealShotTest, AFrameShownAgainIsNoMotionOverAPlainBackground) {
    constexpr int W = 320, H = 240;
    Configure(2, 0.075);
    ArealTexture tex(5);
    for (bool tint : {false, true}) {
        SCOPED_TRACE(tint ? "colour" : "grey");
        TempDir dir;
        const double shifts[] = {0, 0, 3};
        for (int f = 0; f < 3; f++) {
            ArealFrame frame(W, H, tex, Shift(shifts[f], 0));
            for (int y = 0; y < H; y++)
                std::memset(&frame.bytes[size_t(y) * size_t(frame.image.stride) * 3], 0, size_t(W / 2) * 3);
            if (tint) frame.bytes[(size_t(H / 2) * frame.image.stride + W - 9) * 3] ^= 1;
            WriteArealBmp(ArealFrameName(dir.path(), f + 1), frame);
        }
        {
            UndoSuspender quiet(app);
            app->SetShotName(0, ArealFrameName(dir.path(), 1).c_str());
            app->SetShotStart(0, 0);
            app->SetShotEnd(0, 2);
            app->SetShotAspect(0, double(W) / H);
        }
        app->FlushShot(0);
        Areal areal(app);
        ArealCache cache(app, 0);
        ArealMap again, moved;
        EXPECT_EQ(areal.Driver(0, 1, 0, 0, &again, &cache), 1);
        for (int g = 0; g < again.nx * again.ny; g++)
            EXPECT_TRUE(ArealSame(again.disp[g], FPoint{0, 0}))
                << "grid point " << g % again.nx << "," << g / again.nx << " moved by "
                << again.disp[g].x * W / 2 << ", " << again.disp[g].y * H / 2 << " px";
        areal.Driver(0, 2, 0, 1, &moved, &cache);
        for (int j = 0; j < moved.ny; j++)
            for (int i = moved.nx / 2 + 1; i < moved.nx; i++) {
                const FPoint p{moved.x0 + i * moved.wx, moved.y0 + j * moved.wy};
                EXPECT_NEAR((moved.Predict(p).x - p.x) * W / 2, 3, 1e-3)
                    << "textured grid point " << i << "," << j;
            }
    }
}

// Grey frames (three equal channels) are matched on one byte a pixel: the
// maps are those of the colour match of the same frames, bit for bit, for
// still and moving pairs, across an exposure step, on any frame size; a
// frame with one tinted pixel is matched in colour.
TEST_F(ArealShotTest, GreyFramesGiveTheMapsOfTheirColourMatch) {
    struct Case {
        int w, h;
        double dx, dy, gain;
        bool tint;
    };
    const Case cases[] = {{320, 240, 0, 0, 1, false},
                          {320, 240, 3, -2, 1, false},
                          {333, 201, -5, 4, 1.025, false},
                          {640, 360, 7.5, -3, 0.975, false},
                          {320, 240, 2, 1, 1, true}};
    Configure(2, 0.075);
    ArealTexture tex(11);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " shift " << c.dx << "," << c.dy);
        TempDir dir;
        for (int k = 0; k < 2; k++) {
            ArealFrame frame(c.w, c.h, tex, k ? Shift(c.dx, c.dy) : Shift(0, 0));
            for (int y = 0; y < c.h; y++)
                for (int x = 0; x < c.w; x++) {
                    uint8_t* p = &frame.bytes[(size_t(y) * frame.image.stride + x) * 3];
                    const double level = k ? std::min(255.0, p[1] * c.gain) : p[1];
                    p[0] = p[1] = p[2] = uint8_t(std::lrint(level));
                }
            if (c.tint && k) frame.bytes[(size_t(c.h / 2) * frame.image.stride + 7) * 3] ^= 1;
            WriteArealBmp(ArealFrameName(dir.path(), k + 1), frame);
        }
        {
            UndoSuspender quiet(app);
            app->SetShotName(0, ArealFrameName(dir.path(), 1).c_str());
            app->SetShotStart(0, 0);
            app->SetShotEnd(0, 1);
            app->SetShotAspect(0, double(c.w) / c.h);
        }
        app->FlushShot(0);
        Areal areal(app);
        ArealCache cache(app, 0);
        ArealMap grey, colour;
        std::memset(&grey, 0, sizeof grey);
        std::memset(&colour, 0, sizeof colour);
        const int ok = areal.Driver(0, 1, 0, 0, &grey, &cache);
        EXPECT_EQ(cache.FetchGrey(0, 1, 1) != nullptr, !c.tint);
        // Without a cache the match is the colour one.
        EXPECT_EQ(areal.Driver(0, 1, 0, 0, &colour, nullptr), ok);
        EXPECT_EQ(std::memcmp(&grey, &colour, sizeof grey), 0);
        bool moved = false;
        for (int i = 0; i < grey.nx * grey.ny; i++) moved = moved || grey.disp[i].x != 0;
        EXPECT_EQ(moved, c.dx != 0);
    }
}

TEST_F(ArealShotTest, SerialLowImageIsTheWholeFrame) {
    ArealTexture tex(21);
    const ArealFrame want(150, 90, tex, Shift(1.5, 0));
    Footage(0, 150, 90, {Shift(0, 0), Shift(1.5, 0)});
    LowImage* got = app->GetSerLowImage(0, 1, nullptr);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->width, 150);
    EXPECT_EQ(got->height, 90);
    EXPECT_EQ(got->stride, 152);
    EXPECT_EQ(got->right, 150);
    EXPECT_EQ(got->bottom, 90);
    for (int y = 0; y < 90; y++)
        ASSERT_EQ(std::memcmp(got->pixels + size_t(y) * 152 * 3, &want.bytes[size_t(y) * 152 * 3], 150 * 3),
                  0)
            << y;
    // Into a given image, which it returns.
    std::vector<uint8_t> block(size_t(152) * 90 * 3);
    LowImage into{block.data(), 0, 0, 152};
    EXPECT_EQ(app->GetSerLowImage(0, 1, &into), &into);
    for (int y = 0; y < 90; y++)  // bytes past the width are undefined
        ASSERT_EQ(std::memcmp(&block[size_t(y) * 152 * 3], got->pixels + size_t(y) * 152 * 3, 150 * 3), 0)
            << y;
    std::free(got->pixels);
    delete got;
}

TEST_F(ArealShotTest, GridPointsWhoseTemplateReachesTheEdgeKeepZero) {
    // Three large patches 112 pixels wide across a 320-pixel frame, centred
    // on columns 56, 160 and 264: the first starts at column 0, the last
    // ends on the last column, which fails.
    Configure(3, 0.05);
    config.SetD(kTestConf, ConfigCode("schy"), 0.05);
    config.SetD(kTestConf, ConfigCode("refx"), 0.35);
    config.SetD(kTestConf, ConfigCode("refy"), 0.25);
    config.SetI(kTestConf, ConfigCode("xgrd"), 3);
    config.SetI(kTestConf, ConfigCode("ygrd"), 1);
    Footage(0, 320, 240, {Shift(0, 0), Shift(3, 2)});
    Areal areal(app);
    ArealMap m;
    EXPECT_EQ(areal.Driver(0, 1, 0, 0, &m, nullptr), 0);
    for (int i = 0; i < 2; i++) {
        EXPECT_NEAR(m.disp[i].x * 160, 3, 1e-5) << i;
        EXPECT_NEAR(m.disp[i].y * 120, 2, 1e-5) << i;
    }
    EXPECT_TRUE(ArealSame(m.disp[2], FPoint{0, 0}));
    // Stored all the same.
    EXPECT_EQ(areal.Driver(0, 1, 0, 0, nullptr, nullptr), 0);
    ArealMap stored;
    EXPECT_EQ(app->GetShotArealMap(0, 1, &stored), 1);
    EXPECT_EQ(std::memcmp(&stored, &m, sizeof m), 0);
}

// Rendered footage of a camera turning on a tripod, through a lens with
// distortion: the background and the spots of the world points move with
// the turn, by 6 to 9 pixels a frame depending on where in the image.
TEST_F(ArealShotTest, AMovingCameraIsPredictedWithinAPixelOnAnyThreadCount) {
    using namespace corvex::shotkit;
    constexpr int W = 640, H = 360, kFrames = 5;
    ShotKitOptions o;
    o.seed = 9;
    ShotCamera& c = o.cameras[0];
    c.width = W;
    c.last = kFrames - 1;
    c.path.kind = PathKind::Pan;
    c.path.height = 10;
    c.path.sweepDeg = 2;  // about 6 pixels a frame
    c.lens.distort = 0.06;
    o.points.count = 40;
    ShotTruth truth;
    std::string err;
    ASSERT_EQ(BuildSyntheticShot(*app, o, truth, &err), 1) << err;
    const CameraTruth& ct = truth.cameras[0];
    // The kit's trackers would be golden: hidden, the image decides.
    for (const TrackerTruth& t : truth.trackers) app->SetTrackerShown(t.tracker, 0);
    app->SetObjCoCoName(ct.object, kTestConf);
    Configure(2, 0.075);
    TempDir dir;
    FootageOptions fo;
    fo.width = W;
    fo.height = H;
    fo.noiseSigma = 0.5;
    fo.backgroundContrast = 0.25;
    fo.folder = dir.path();
    RenderedFootage footage;
    ASSERT_EQ(RenderFootage(truth, fo, footage, &err), 1) << err;
    ASSERT_EQ(AttachFootage(*app, truth, fo, footage, &err), 1) << err;
    const ShInt shot = ct.shot;

    // Where the direction seen at normalised p on frame a is seen on frame b.
    SolverLensEngine lens(ct.lens, ct.aspect);
    auto truthOf = [&](int a, int b) {
        return [&, a, b](PoinT p) {
            const double F = 1 / std::tan(ct.fov[size_t(a)] / 2);
            int ok = 1;
            const PoinT u = lens.LensRemove(p, F, &ok);
            const Vector ray =
                Normalized(ct.pose[size_t(a)].Row(0) * (u.x / F) +
                           ct.pose[size_t(a)].Row(1) * (-u.y / (F * ct.aspect)) - ct.pose[size_t(a)].Row(2));
            PoinT d(1e9, 1e9);
            ProjectCameraSpace(WorldToCamera(ct.pose[size_t(b)], ray, true), ct.fov[size_t(b)], ct.aspect,
                               lens, d);
            return d;
        };
    };

    // Frame by frame on the pool, one cache per worker, as detection does.
    class MapTask : public ParallelTask {
    public:
        MapTask(CvxI* app, ShInt shot, std::vector<std::unique_ptr<ArealCache>>& caches)
            : app(app), shot(shot), caches(caches) {}
        void Run(int first, int count, int slot) override {
            Areal areal(app);
            for (int f = first; f < first + count; f++)
                found[size_t(f)] = areal.Driver(shot, f, shot, f - 1, nullptr, caches[size_t(slot)].get());
        }
        CvxI* app;
        ShInt shot;
        std::vector<std::unique_ptr<ArealCache>>& caches;
        std::vector<int> found = std::vector<int>(kFrames, -1);
    };
    std::vector<std::vector<ArealMap>> maps;
    for (int threads : {1, 8}) {
        UndoSuspender quiet(app);
        const ArealMap none = NoArealMap();
        app->SetShotArealMap(shot, kFrames - 1, &none);  // the per-frame list sized first
        ParallelServer server(threads);
        std::vector<std::unique_ptr<ArealCache>> caches;
        for (int i = 0; i < server.Threads(); i++) caches.push_back(std::make_unique<ArealCache>(app, shot));
        MapTask task(app, shot, caches);
        server.Run(&task, 0, kFrames, 1);
        EXPECT_EQ(task.found[0], 0);  // no previous frame
        maps.emplace_back(kFrames);
        for (int f = 0; f < kFrames; f++) {
            app->GetShotArealMap(shot, f, &maps.back()[size_t(f)]);
            if (f > 0) {
                EXPECT_EQ(task.found[size_t(f)], 1) << "frame " << f;
            }
        }
    }
    EXPECT_EQ(maps[0][0].sourceFrame, -1);
    for (int f = 1; f < kFrames; f++) {
        EXPECT_EQ(std::memcmp(&maps[0][size_t(f)], &maps[1][size_t(f)], sizeof(ArealMap)), 0)
            << "frame " << f;
        EXPECT_EQ(maps[0][size_t(f)].sourceFrame, f - 1);
        ExpectPredictions(maps[0][size_t(f)], W, H, truthOf(f - 1, f), 1.0, "turning camera");
        // The motion is real: several pixels, and not the same everywhere.
        const ArealMap& m = maps[0][size_t(f)];
        EXPECT_GT(std::fabs(m.disp[24].x) * W / 2, 3) << "frame " << f;
        EXPECT_GT(std::fabs(m.disp[0].x - m.disp[24].x) * W / 2, 1.5) << "frame " << f;
    }
}

TEST_F(ArealShotTest, ModesWithoutAreaMatchingStoreNothing) {
    Footage(0, 160, 120, {Shift(0, 0), Shift(2, 0)});
    ArealMap stored = NoArealMap();
    stored.sourceFrame = 0;
    stored.disp[0] = FPoint{0.5f, 0.5f};
    app->SetShotArealMap(0, 1, &stored);
    Areal areal(app);
    for (int mest : {-1, 0, 1, 4}) {  // -1: the key missing
        Configure(mest, 0.075);
        ArealMap out;
        std::memset(static_cast<void*>(&out), 0x5A, sizeof out);
        EXPECT_EQ(areal.Driver(0, 1, 0, 0, &out, nullptr), 0) << mest;
        const ArealMap none = NoArealMap();
        EXPECT_EQ(std::memcmp(&out, &none, sizeof out), 0) << mest;
        EXPECT_EQ(areal.Driver(0, 1, 0, 0, nullptr, nullptr), 0) << mest;
        ArealMap m;
        EXPECT_EQ(app->GetShotArealMap(0, 1, &m), 1) << mest;
        EXPECT_EQ(std::memcmp(&m, &stored, sizeof m), 0) << mest;
    }
}

TEST_F(ArealShotTest, NoPreviousFrameGivesTheEmptyMap) {
    Configure(2, 0.075);
    Footage(0, 160, 120, {Shift(0, 0), Shift(2, 0)});
    Areal areal(app);
    ArealMap old = NoArealMap();
    old.sourceFrame = 4;
    app->SetShotArealMap(0, 1, &old);
    EXPECT_EQ(areal.Driver(0, 1, 0, -1, nullptr, nullptr), 0);
    ArealMap m;
    EXPECT_EQ(app->GetShotArealMap(0, 1, &m), 0);
    EXPECT_EQ(m.sourceFrame, -1);
    const int count = app->GetCount(kClassShot, 0, 36);
    EXPECT_EQ(areal.Driver(0, -1, 0, 0, nullptr, nullptr), 0);  // nowhere to store it
    EXPECT_EQ(app->GetCount(kClassShot, 0, 36), count);
    std::memset(static_cast<void*>(&m), 0x5A, sizeof m);
    EXPECT_EQ(areal.Driver(0, 0, 0, -1, &m, nullptr), 0);
    const ArealMap none = NoArealMap();
    EXPECT_EQ(std::memcmp(&m, &none, sizeof m), 0);
}

TEST_F(ArealShotTest, GoldenTrackersReplaceImageMatching) {
    Configure(2, 0.075);
    constexpr int W = 320, H = 240;
    const double aspect = double(W) / H;
    Footage(0, W, H, {Shift(0, 0), Shift(3, -2)});
    Areal areal(app);
    // One golden tracker, far from most grid points, moving otherwise than
    // the image: every grid point carries its displacement, and no patch is
    // matched (a fresh cache is left without pyramids).
    const TkInt t = Golden(cam, 0, PoinT(0.5, 0.5), 1, PoinT(0.56, 0.47));
    ArealMap m;
    ArealCache fresh(app, 0);
    EXPECT_EQ(areal.Driver(0, 1, 0, 0, &m, &fresh), 1);
    EXPECT_EQ(fresh.templates.Count(), 0);
    EXPECT_EQ(fresh.searches.Count(), 0);
    for (int i = 0; i < 50; i++) {
        EXPECT_NEAR(m.disp[i].x, 0.06, 1e-6) << i;
        EXPECT_NEAR(m.disp[i].y, -0.03, 1e-6) << i;
    }
    app->SetTrackerShown(t, 0);  // a hidden tracker is not golden: the image decides
    EXPECT_EQ(areal.Driver(0, 1, 0, 0, &m, &fresh), 1);
    EXPECT_NEAR(m.disp[27].x * W / 2, 3, 1e-3);
    EXPECT_NEAR(m.disp[27].y * H / 2, -2, 1e-3);
    EXPECT_EQ(fresh.templates.Count(), 2);

    // Two: each grid point takes its nearer one, distances with x times aspect.
    app->SetTrackerShown(t, 1);
    Golden(cam, 0, PoinT(-0.6, 0), 1, PoinT(-0.6, 0.1));
    EXPECT_EQ(areal.Driver(0, 1, 0, 0, &m, nullptr), 1);
    for (int j = 0; j < 5; j++)
        for (int i = 0; i < 10; i++) {
            const double x = (m.x0 + i * m.wx) * aspect, y = m.y0 + j * m.wy;
            const double d0 = std::hypot(x - 0.5 * aspect, y - 0.5), d1 = std::hypot(x + 0.6 * aspect, y);
            const FPoint d = m.disp[i + 10 * j];
            EXPECT_NEAR(d.x, d0 <= d1 ? 0.06 : 0.0, 1e-6) << i << "," << j;
            EXPECT_NEAR(d.y, d0 <= d1 ? -0.03 : 0.1, 1e-6) << i << "," << j;
        }
    // Valid at only one of the frames: not golden.
    const TkInt partial = app->NewTracker(cam);
    app->SetTrackerEnable(partial, 0, 1);
    app->SetTrackerHistory(partial, 0, TrackValid, PoinT(0, 0), 1.0, 0);
    Tab<TkInt> all;
    Tab<PoinT> from, to;
    EXPECT_EQ(areal.GetAny(0, all), 3);
    EXPECT_EQ(areal.GetGolden(all, 0, 1, aspect, from, to), 2);
    EXPECT_DOUBLE_EQ(from[0].x, 0.5 * aspect);
    EXPECT_FLOAT_EQ(float(to[1].y), 0.1f);
}

TEST(ArealGolden, NearestFirstOfEqualDistancesInListOrder) {
    Areal areal(nullptr);
    Tab<PoinT> from, to;
    PoinT d(7, 7);
    EXPECT_EQ(areal.HasGolden(PoinT(0, 0), from, to, d, 2.0), 0);
    EXPECT_EQ(d, PoinT(7, 7));
    // Positions with x times aspect 2; displacements come back with x divided by it.
    const PoinT pairs[][2] = {{PoinT(0.2, 0), PoinT(0.6, 0.1)},
                              {PoinT(-0.2, 0), PoinT(-0.2, -0.3)},
                              {PoinT(0, 0.2), PoinT(0, 0.2)},
                              {PoinT(1.0, 1.0), PoinT(1.2, 1.0)}};
    for (const auto& p : pairs) {
        from.Append(p[0]);
        to.Append(p[1]);
    }
    struct Case {
        PoinT query, want;
    };
    const Case cases[] = {
        {PoinT(0, 0), PoinT(0.2, 0.1)},     // three at 0.2: the first listed
        {PoinT(-0.05, 0), PoinT(0, -0.3)},  // the second is nearer
        {PoinT(0, 0.15), PoinT(0, 0)},      // the third
        {PoinT(50, 50), PoinT(0.1, 0)},     // no distance limit
    };
    for (const Case& c : cases) {
        ASSERT_EQ(areal.HasGolden(c.query, from, to, d, 2.0), 1);
        EXPECT_NEAR(d.x, c.want.x, 1e-12) << c.query.x << "," << c.query.y;
        EXPECT_NEAR(d.y, c.want.y, 1e-12) << c.query.x << "," << c.query.y;
    }
}

TEST_F(ArealShotTest, StereoPairsUseLinkedTrackersAndTheStereoSearch) {
    Configure(2, 0.075);
    StereoConfigs();
    const Pint right = app->NewCamera();
    const ShInt rs = app->GetObjShot(right);
    ASSERT_NE(rs, 0);
    app->SetObjCoCoName(right, kTestConf);
    Footage(0, 160, 120, {Shift(0, 0)});
    Footage(rs, 160, 120, {Shift(-4, 0)});
    Areal areal(app);
    ArealMap m;
    EXPECT_EQ(areal.Driver(rs, 0, 0, 0, &m, nullptr), 1);
    // The search of configuration "ster": wx = (2 - 0.2) / 10, wy = (2 - 0.1) / 5.
    EXPECT_FLOAT_EQ(m.wx, 0.18f);
    EXPECT_FLOAT_EQ(m.wy, 0.38f);
    EXPECT_EQ(m.sourceFrame, 0);
    EXPECT_NEAR(m.disp[23].x * 80, -4, 1e-5);

    // Links in either direction give (left, right) pairs in tracker order.
    const TkInt l0 = Golden(cam, 0, PoinT(0.1, 0.1), 1, PoinT(0.1, 0.1));
    const TkInt r0 = Golden(right, 0, PoinT(0.0, 0.12), 1, PoinT(0, 0));
    const TkInt r1 = Golden(right, 0, PoinT(0.3, 0.3), 1, PoinT(0, 0));
    const TkInt l1 = Golden(cam, 0, PoinT(0.35, 0.3), 1, PoinT(0, 0));
    const TkInt lone = Golden(cam, 0, PoinT(0.9, 0.9), 1, PoinT(0, 0));
    app->SetTrackerLink(l0, r0);
    app->SetTrackerLink(r1, l1);
    app->SetTrackerLink(lone, lone);  // a link within one shot pairs nothing
    Tab<TkInt> a, b;
    ASSERT_EQ(areal.GetLinked(0, a, rs, b), 2);
    EXPECT_EQ(a[0], l0);
    EXPECT_EQ(b[0], r0);
    EXPECT_EQ(a[1], l1);
    EXPECT_EQ(b[1], r1);
    // The map: left-eye positions to right-eye ones at the frame.
    EXPECT_EQ(areal.Driver(rs, 0, 0, 0, &m, nullptr), 1);
    const int near0 = 0, nearL1 = 9 + 10 * 4;  // grid corners nearest l0 and l1
    EXPECT_NEAR(m.disp[near0].x, -0.1, 1e-6);
    EXPECT_NEAR(m.disp[near0].y, 0.02, 1e-6);
    EXPECT_NEAR(m.disp[nearL1].x, -0.05, 1e-6);
    EXPECT_NEAR(m.disp[nearL1].y, 0.0, 1e-6);
}

TEST_F(ArealShotTest, RandomDotGridsUpTo192PointsAndRefusesMore) {
    Footage(0, 320, 240, {Shift(0, 0), Shift(-3, 2)});
    Areal areal(app);
    auto dots = [&](int nx, int ny) {
        Configure(3, 0.05);
        config.SetD(kTestConf, ConfigCode("schy"), 0.05);
        config.SetD(kTestConf, ConfigCode("refx"), nx == 1 ? 0.4 : 0.05);
        config.SetD(kTestConf, ConfigCode("refy"), ny == 1 ? 0.25 : 0.04);
        config.SetI(kTestConf, ConfigCode("xgrd"), nx);
        config.SetI(kTestConf, ConfigCode("ygrd"), ny);
    };
    struct Case {
        int nx, ny;
    };
    for (const Case& c : {Case{1, 1}, Case{4, 3}, Case{16, 12}}) {
        dots(c.nx, c.ny);
        ArealMap m;
        std::memset(static_cast<void*>(&m), 0x5A, sizeof m);
        ASSERT_EQ(areal.Driver(0, 1, 0, 0, &m, nullptr), 1) << c.nx << " x " << c.ny;
        EXPECT_EQ(m.nx, c.nx);
        EXPECT_EQ(m.ny, c.ny);
        // Extents unscaled by aspect: wx = (2 - 0.05) / nx, wy likewise.
        EXPECT_FLOAT_EQ(m.wx, float(1.95 / c.nx));
        EXPECT_FLOAT_EQ(m.wy, float(1.95 / c.ny));
        for (int i = 0; i < c.nx * c.ny; i++) {
            ASSERT_NEAR(m.disp[i].x * 160, -3, 1e-5) << i;
            ASSERT_NEAR(m.disp[i].y * 120, 2, 1e-5) << i;
        }
        for (int i = c.nx * c.ny; i < kArealMaxPoints; i++)
            ASSERT_TRUE(ArealSame(m.disp[i], FPoint{0, 0})) << i;
    }

    // Grids that do not fit the record: a log line, the empty map, 0.
    RecordingLog log;
    Loggia* before = loggia;
    loggia = &log;
    ArealMap old = NoArealMap();
    old.sourceFrame = 0;
    for (const Case& c : {Case{193, 1}, Case{14, 14}, Case{0, 4}, Case{4, -1}}) {
        dots(c.nx, c.ny);
        app->SetShotArealMap(0, 1, &old);
        EXPECT_EQ(areal.Driver(0, 1, 0, 0, nullptr, nullptr), 0) << c.nx << " x " << c.ny;
        ArealMap m;
        EXPECT_EQ(app->GetShotArealMap(0, 1, &m), 0) << c.nx << " x " << c.ny;
        const ArealMap none = NoArealMap();
        EXPECT_EQ(std::memcmp(&m, &none, sizeof m), 0);
        std::memset(static_cast<void*>(&m), 0x5A, sizeof m);
        EXPECT_EQ(areal.DotDriver(0, 1, 0, 0, &m, nullptr), 0);
        EXPECT_EQ(std::memcmp(&m, &none, sizeof m), 0);
    }
    loggia = before;
    ASSERT_FALSE(log.shown.empty());
    EXPECT_EQ(log.shown[0],
              "Configuration atst: random-dot grid 193 x 1 is not 1 to 192 points; no areal map made");
}

TEST_F(ArealShotTest, TheCacheReusesItsBlocksFromFrameToFrame) {
    Configure(2, 0.075);
    Footage(0, 320, 240, {Shift(0, 0), Shift(1, 1), Shift(3, 1), Shift(2, -1)});
    Areal areal(app);
    ArealCache cache(app, 0);
    ASSERT_EQ(areal.Driver(0, 1, 0, 0, nullptr, &cache), 1);
    const uint8_t* frames[2] = {cache.source.pixels, cache.target.pixels};
    // Level 0 is read in place (a view, no block); the others own blocks.
    std::vector<const LoPix*> blocks;
    for (Tab<LowAlImage>* p : {&cache.templates, &cache.searches}) {
        ASSERT_GT(p->Count(), 1);
        EXPECT_EQ((*p)[0].capacity, 0);
        for (int i = 1; i < p->Count(); i++) blocks.push_back((*p)[i].pixels);
    }
    for (int f = 2; f < 4; f++) {
        // The last target is the next source: the buffers trade places.
        ASSERT_EQ(areal.Driver(0, f, 0, f - 1, nullptr, &cache), 1);
        EXPECT_EQ(cache.source.pixels, frames[1 - (f & 1)]);
        EXPECT_EQ(cache.target.pixels, frames[f & 1]);
        size_t i = 0;
        for (Tab<LowAlImage>* p : {&cache.templates, &cache.searches})
            for (int l = 1; l < p->Count(); l++) EXPECT_EQ((*p)[l].pixels, blocks[i++]) << "frame " << f;
        EXPECT_EQ(i, blocks.size());
    }
    // A cache made for a smaller shot grows its buffers for larger frames.
    const ShInt small = app->GetObjShot(app->NewCamera());
    Footage(small, 64, 48, {Shift(0, 0)});
    ArealCache narrow(app, small);
    ArealMap a, b;
    ASSERT_EQ(areal.Driver(0, 2, 0, 1, &a, &narrow), 1);
    ASSERT_EQ(areal.Driver(0, 2, 0, 1, &b, nullptr), 1);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

TEST_F(ArealShotTest, AStoredMapSurvivesTheSceneFile) {
    Configure(2, 0.075);
    Footage(0, 320, 240, {Shift(0, 0), Shift(2.5, -1.25)});
    Areal areal(app);
    ASSERT_EQ(areal.Driver(0, 1, 0, 0, nullptr, nullptr), 1);
    ArealMap m;
    ASSERT_EQ(app->GetShotArealMap(0, 1, &m), 1);
    TempDir dir;
    const std::string path = dir.file("areal.cxi");
    ASSERT_EQ(app->Save(path.c_str()), 1) << save_error_message;
    CvxI back(1);
    ASSERT_EQ(back.Load(path.c_str()), 1) << load_error_message;
    ArealMap read;
    ASSERT_EQ(back.GetShotArealMap(0, 1, &read), 1);
    EXPECT_EQ(std::memcmp(&read, &m, sizeof m), 0);
    EXPECT_EQ(back.GetShotArealMap(0, 0, &read), 0);
}

}  // namespace
