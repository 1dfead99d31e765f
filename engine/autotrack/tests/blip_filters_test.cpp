// The detection image kernels: Gaussian taps and the fixed-point separable
// filter against numpy models of the same arithmetic and scipy's float
// filter, the filter cache, the ring kernel, the flash filter and blip
// acceptance, the display bitmaps and the shot frame fetchers.
#include "engine/autotrack/blip_filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/autotrack/blip_access.h"
#include "engine/autotrack/peak_scan.h"
#include "engine/autotrack/ring_sum.h"
#include "engine/images/easy_dib.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/still_images.h"
#include "engine/platform/cpu_features.h"
#include "engine/platform/memhooks.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/pixel_kernels.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/number_exchange.h"
#include "testsupport/pool_scope.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::PythonHas;
using corvex::test::Rng;
using corvex::test::RunCommand;
using corvex::test::RunPython;

struct BfImageDeleter {
    void operator()(BWImage* image) const { FreeBWImage(image); }
};
using BfImage = std::unique_ptr<BWImage, BfImageDeleter>;

struct BfCoefDeleter {
    void operator()(uint16_t* c) const { _aligned_free(c); }
};
using BfCoef = std::unique_ptr<uint16_t[], BfCoefDeleter>;

// A grey image laid out as the shot cache makes them (stride to 8, 8 spare
// elements), filled with uniform noise or a constant.
BfImage BfMakeImage(int w, int h, int constant = -1) {
    auto* im = new BWImage;
    im->width = w;
    im->height = h;
    im->stride = (w + 7) & ~7;
    im->pixels = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * (size_t(im->stride) * h + 8)));
    std::uniform_int_distribution<int> grey(0, 65535);
    for (size_t i = 0; i < size_t(im->stride) * h + 8; i++)
        im->pixels[i] = uint16_t(constant >= 0 ? constant : grey(Rng()));
    return BfImage(im);
}

uint16_t BfAt(const BWImage* im, int x, int y) { return im->pixels[size_t(y) * im->stride + x]; }

// Numpy's Gaussian taps, straight from the formula: sigma, half width, the
// normalised exp(-u^2) rounded to 1/65536, and the excess taken off the centre.
const char* kBfNumpyCoef = R"(
import numpy as np
def coef(s, wide):
    sigma = (((s - 1) >> 1) + 1) * 2.0 / 3.0
    half = int(np.floor(sigma * 3.1 + 0.5)) if wide else int(np.floor(sigma * 2.8 + 0.499 + 0.5))
    u = (np.arange(2 * half + 1) - half) / sigma
    w = np.exp(-u * u)
    c = np.minimum(np.floor(65536.0 * w / w.sum() + 0.5), 65535).astype(np.int64)
    if c.sum() > 65536:
        c[half] -= c.sum() - 65536
    return c, w / w.sum()
)";

TEST(GaussCoef, TapCountsSumsAndCentre) {
    struct Case {
        int size, wide, taps;
        long sum;    // -1: not checked
        int centre;  // -1: not checked
    };
    const Case cases[] = {
        {1, 0, 5, -1, -1},  {1, 1, 5, -1, -1},  {3, 0, 9, -1, -1},        {3, 1, 9, -1, -1},
        {5, 0, 13, -1, -1}, {5, 1, 13, -1, -1}, {7, 0, 17, 65536, 13866}, {7, 1, 17, 65536, 13866},
        {9, 0, 21, -1, -1}, {9, 1, 21, -1, -1}, {15, 0, 31, -1, -1},      {15, 1, 35, 65535, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " wide " << c.wide);
        int size = c.size;
        BfCoef coef(BlipAccess::GaussCoef(size, c.wide));
        ASSERT_NE(coef, nullptr);
        ASSERT_EQ(size, c.taps);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(coef.get()) % 64, 0u);
        const int half = size / 2;
        long sum = 0;
        for (int i = 0; i < size; i++) {
            sum += coef[i];
            EXPECT_EQ(coef[i], coef[size - 1 - i]);
            if (i > 0 && i <= half) {
                EXPECT_GE(coef[i], coef[i - 1]);
            }
        }
        EXPECT_LE(sum, 65536);
        if (c.sum >= 0) {
            EXPECT_EQ(sum, c.sum);
        }
        if (c.centre >= 0) {
            EXPECT_EQ(coef[half], c.centre);
        }
        // Zero padding up to (4 half + 16) bytes rounded down to 16.
        const int length = ((4 * half + 16) & ~15) / 2;
        for (int i = size; i < length; i++) EXPECT_EQ(coef[i], 0) << i;
    }
    for (int bad : {0, -1, -7}) {
        int size = bad;
        EXPECT_EQ(BlipAccess::GaussCoef(size, 1), nullptr);
        EXPECT_EQ(size, bad);
    }
}

TEST(GaussCoef, MatchesNumpyFormula) {
    if (!PythonHas({"numpy"})) GTEST_SKIP() << "python3-numpy missing";
    std::string script = std::string(kBfNumpyCoef) + R"(
for s in range(1, 16):
    for wide in (0, 1):
        print(" ".join(str(v) for v in coef(s, wide)[0]))
)";
    std::istringstream lines(RunPython(script));
    for (int s = 1; s <= 15; s++)
        for (int wide : {0, 1}) {
            std::string line;
            ASSERT_TRUE(std::getline(lines, line)) << s;
            std::vector<double> want = corvex::test::ParseNumbers(line);
            int size = s;
            BfCoef coef(BlipAccess::GaussCoef(size, wide));
            ASSERT_EQ(size, int(want.size())) << s << " " << wide;
            for (int i = 0; i < size; i++)
                EXPECT_EQ(coef[i], want[size_t(i)]) << s << " " << wide << " " << i;
        }
}

// The filter as numpy does it: every product (c * s) >> 16 in integers,
// 16-bit wrapping sums, valid area only; then the float filter of scipy with
// the unrounded weights over the same area.
const char* kBfNumpyFilter = R"(
import sys, numpy as np
from scipy.ndimage import correlate1d
w, h, hs, vs, wide = map(int, sys.argv[1:6])
img = np.array(sys.stdin.read().split(), dtype=np.int64).reshape(h, w)
hc, hw = coef(hs, wide)
vc, vw = coef(vs, wide)
H, V = len(hc), len(vc)
hh, vh = H // 2, V // 2
d, r = w - 2 * hh, h - 2 * vh
tmp = np.zeros((h, d), np.int64)
for k in range(H):
    tmp = (tmp + ((hc[k] * img[:, k:k + d]) >> 16)) % 65536
acc = np.zeros((r, d), np.int64)
for k in range(V):
    acc = (acc + ((vc[k] * tmp[k:k + r, :]) >> 16)) % 65536
out = np.zeros((h, w), np.int64)
out[vh:vh + r, hh:hh + d] = acc
ref = correlate1d(correlate1d(img.astype(np.float64), hw, axis=1), vw, axis=0)
print(H, V)
print(" ".join(str(v) for v in out.ravel()))
print(" ".join("%.6f" % v for v in ref.ravel()))
)";

TEST(GaussFilter, EqualsFixedPointModelAndStaysNearTheFloatFilter) {
    if (!PythonHas({"numpy", "scipy"})) GTEST_SKIP() << "python3-scipy missing";
    struct Case {
        int w, h, hsize, vsize, wide;
    };
    // Widths off the multiple of 8; the detection sizes of a 16:9 shot (7 x 5),
    // an odd and an even nominal size, and a kernel almost as tall as the frame;
    // the factory's two passes (7 and 15 on 8-bit footage: 17 and 31 taps) on
    // frames whose valid rows come in groups of four and a remainder, and
    // whose valid columns end in a part vector; rows wide enough for the
    // across pass's eight-vector steps, then single vectors and single
    // elements, with kernels of 9, 17, 21, 31 and 35 taps (the 512-bit
    // pass makes a tap's source from two source vectors up to 31 taps and
    // from three beyond, and leaves a row's last vectors, whose source
    // vectors would reach past the row, to the single-vector steps).
    const Case cases[] = {{53, 37, 7, 5, 1},    {53, 37, 7, 5, 0},  {41, 29, 3, 4, 0},   {61, 37, 15, 15, 1},
                          {50, 23, 1, 9, 0},    {77, 41, 7, 7, 0},  {90, 50, 15, 15, 0}, {307, 21, 7, 5, 0},
                          {290, 36, 15, 15, 1}, {200, 19, 3, 3, 0}, {180, 17, 9, 3, 0},  {301, 17, 15, 3, 0},
                          {600, 22, 15, 5, 1}};
    const int saved = cpu_features;
    CheckCPUFeatures();
    const int own = cpu_features;
    cpu_features = saved;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.w << "x" << c.h << " sizes " << c.hsize << "," << c.vsize << " wide " << c.wide);
        BfImage in = BfMakeImage(c.w, c.h);
        std::ostringstream text;
        for (int y = 0; y < c.h; y++)
            for (int x = 0; x < c.w; x++) text << BfAt(in.get(), x, y) << ' ';
        std::istringstream out(RunPython(std::string(kBfNumpyCoef) + kBfNumpyFilter,
                                         {std::to_string(c.w), std::to_string(c.h), std::to_string(c.hsize),
                                          std::to_string(c.vsize), std::to_string(c.wide)},
                                         text.str()));
        int H = 0, V = 0;
        out >> H >> V;
        std::vector<double> model(size_t(c.w) * c.h), ref(size_t(c.w) * c.h);
        for (double& v : model) out >> v;
        for (double& v : ref) out >> v;
        ASSERT_TRUE(out) << "short answer from numpy";
        // Every kernel form: the processor's, and those without AVX-512 and
        // without AVX2.
        for (int flags : {own, own & ~int(kCpuAVX512BW), own & ~int(kCpuAVX2)}) {
            SCOPED_TRACE(testing::Message() << "cpu flags " << flags);
            cpu_features = flags;
            BfImage got(BlipAccess::GaussFilter(in.get(), c.hsize, c.vsize, c.wide, nullptr));
            cpu_features = saved;
            ASSERT_NE(got, nullptr);
            ASSERT_EQ(got->width, c.w);
            ASSERT_EQ(got->height, c.h);
            int mismatches = 0;
            double worst = 0;
            for (int y = 0; y < c.h; y++)
                for (int x = 0; x < c.w; x++) {
                    const double g = BfAt(got.get(), x, y), m = model[size_t(y) * c.w + x];
                    if (g != m && mismatches++ < 5)
                        ADD_FAILURE() << "(" << x << ", " << y << "): " << g << " vs " << m;
                    if (x >= H / 2 && x < c.w - H / 2 && y >= V / 2 && y < c.h - V / 2)
                        worst = std::max(worst, std::fabs(g - ref[size_t(y) * c.w + x]));
                }
            EXPECT_EQ(mismatches, 0);
            // Truncated products lose under one grey unit per tap in each pass.
            EXPECT_LE(worst, H + V);
        }
    }
}

TEST(GaussFilter, ConstantImageKeepsItsValueInsideAZeroFrame) {
    for (int size : {1, 3, 5, 7, 9, 15})
        for (int wide : {0, 1})
            for (int grey : {0, 1000, 40000, 65535}) {
                SCOPED_TRACE(testing::Message() << "size " << size << " wide " << wide << " grey " << grey);
                BfImage in = BfMakeImage(45, 40, grey);
                BfImage out(BlipAccess::GaussFilter(in.get(), size, size, wide, nullptr));
                ASSERT_NE(out, nullptr);
                int taps = size;
                BfCoef coef(BlipAccess::GaussCoef(taps, wide));
                const int half = taps / 2;
                int low = 65535, high = 0;
                for (int y = 0; y < 40; y++)
                    for (int x = 0; x < 45; x++) {
                        const int v = BfAt(out.get(), x, y);
                        if (x < half || x >= 45 - half || y < half || y >= 40 - half) {
                            EXPECT_EQ(v, 0) << x << "," << y;
                        } else {
                            low = std::min(low, v);
                            high = std::max(high, v);
                        }
                    }
                EXPECT_LE(high, grey);
                // One unit per tap and pass; a tap sum of 65535 loses one more.
                EXPECT_GE(low, grey - 2 * taps - 1);
                EXPECT_EQ(low, high);
                // The stride's tail is zero too.
                for (int y = 0; y < 40; y++)
                    for (int x = 45; x < out->stride; x++) EXPECT_EQ(BfAt(out.get(), x, y), 0);
            }
}

// Runs f with the AVX2 kernels switched off, then restores the flags.
template <class F>
void BfWithoutAVX2(F f) {
    const int saved = cpu_features;
    cpu_features &= ~kCpuAVX2;
    f();
    cpu_features = saved;
}

// Runs f with the 512-bit kernels switched off (the AVX2 forms where the
// processor has them), then restores the flags.
template <class F>
void BfWithoutAVX512(F f) {
    const int saved = cpu_features;
    cpu_features &= ~kCpuAVX512BW;
    f();
    cpu_features = saved;
}

bool BfSamePixels(const BWImage* a, const BWImage* b) {
    if (a->width != b->width || a->height != b->height) return false;
    for (int y = 0; y < a->height; y++)
        if (std::memcmp(a->pixels + size_t(y) * a->stride, b->pixels + size_t(y) * b->stride,
                        sizeof(uint16_t) * a->width) != 0)
            return false;
    return true;
}

TEST(GaussFilter, CacheKeepsItsBuffersAndFirstSizesAndMatchesTheUncachedFilter) {
    CheckCPUFeatures();
    GaussFilterCache cache(97, 61);
    ASSERT_NE(cache.output, nullptr);
    EXPECT_EQ(cache.ring, nullptr);
    EXPECT_EQ(cache.hcoef, nullptr);

    BfImage first = BfMakeImage(97, 61), second = BfMakeImage(97, 61);
    BWImage* out = BlipAccess::GaussFilter(first.get(), 7, 5, 1, &cache);
    ASSERT_EQ(out, cache.output);
    BfImage plain(BlipAccess::GaussFilter(first.get(), 7, 5, 1, nullptr));
    EXPECT_TRUE(BfSamePixels(out, plain.get()));
    EXPECT_EQ(cache.hcount, 17);
    EXPECT_EQ(cache.vcount, 13);
    EXPECT_EQ(cache.ringRows, 16);
    EXPECT_EQ(cache.ringStride, 88);  // 97 - 16 valid columns, to 8
    EXPECT_EQ(reinterpret_cast<uintptr_t>(cache.ring) % 64, 0u);
    const uint16_t* ring = cache.ring;
    const uint16_t* hcoef = cache.hcoef;

    // A later frame, even asked with other sizes, goes through the same
    // buffers and the first call's coefficients.
    EXPECT_EQ(BlipAccess::GaussFilter(second.get(), 3, 3, 0, &cache), out);
    EXPECT_EQ(cache.ring, ring);
    EXPECT_EQ(cache.hcoef, hcoef);
    BfImage plainSecond(BlipAccess::GaussFilter(second.get(), 7, 5, 1, nullptr));
    EXPECT_TRUE(BfSamePixels(out, plainSecond.get()));

    // Back to the first frame: identical to the first result.
    BlipAccess::GaussFilter(first.get(), 7, 5, 1, &cache);
    EXPECT_TRUE(BfSamePixels(out, plain.get()));

    // The AVX row kernel and the AVX2 passes give the processor's result.
    BfWithoutAVX2([&] {
        BfImage avx(BlipAccess::GaussFilter(first.get(), 7, 5, 1, nullptr));
        EXPECT_TRUE(BfSamePixels(avx.get(), plain.get()));
    });
    BfWithoutAVX512([&] {
        BfImage avx2(BlipAccess::GaussFilter(first.get(), 7, 5, 1, nullptr));
        EXPECT_TRUE(BfSamePixels(avx2.get(), plain.get()));
    });
    if (!(cpu_features & kCpuAVX2)) GTEST_LOG_(INFO) << "no AVX2 here: only the AVX form ran";
}

// The filter made a few rows at a time, as detection asks for them (each
// scan row two rows down, in jumps, or all at the end), gives GaussFilter's
// image to the bit on both vector forms, with and without a cache; a rolling
// filter gives the same rows while they are among its latest, and the zero
// frame's rows always, with a kernel wider than the frame too.
TEST(GaussFilter, RowsMadeAsAskedEqualTheWholeFilter) {
    CheckCPUFeatures();
    struct Case {
        int w, h, size;
    };
    const Case cases[] = {{90, 61, 15}, {77, 40, 7}, {45, 20, 15}, {1100, 70, 15}, {30, 40, 15}};
    auto run = [](const Case& c) {
        BfImage in = BfMakeImage(c.w, c.h);
        BfImage whole(BlipAccess::GaussFilter(in.get(), c.size, c.size, 0, nullptr));
        ASSERT_NE(whole, nullptr);
        auto same = [&](const uint16_t* row, int y) {
            return std::memcmp(row, whole->pixels + size_t(y) * whole->stride,
                               sizeof(uint16_t) * size_t(c.w)) == 0;
        };
        for (bool rolling : {false, true})
            for (int step : {1, 3, 7, 1000})
                for (bool cached : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << c.w << "x" << c.h << " size " << c.size << " step " << step
                                 << (cached ? " cached" : "") << (rolling ? " rolling" : ""));
                    GaussFilterCache cache(c.w, c.h);
                    for (int use = 0; use < (cached ? 2 : 1); use++) {  // a cache's rows serve again
                        GaussRows rows;
                        BWImage* out =
                            rows.Start(in.get(), c.size, c.size, 0, cached ? &cache : nullptr, rolling);
                        ASSERT_NE(out, nullptr);
                        EXPECT_EQ(rows.Start(in.get(), c.size, c.size, 0, nullptr),
                                  nullptr);  // one filter an object
                        for (int y = 0; y < c.h; y += step) {
                            rows.Through(y + 2);
                            // The row asked for is final already, and the scan's rows behind it kept.
                            const int asked = std::min(y + 2, c.h - 1);
                            for (int k = rolling ? std::max(asked - 9, 0) : asked; k <= asked; k++)
                                ASSERT_TRUE(same(rows.Row(k), k)) << "row " << k;
                        }
                        for (int k : {0, c.size / 2 - 1, c.h - c.size / 2, c.h - 1}) {
                            EXPECT_TRUE(same(rows.Row(k), k)) << "frame row " << k;
                        }
                        if (rolling) continue;
                        EXPECT_EQ(rows.Finish(), out);
                        EXPECT_TRUE(BfSamePixels(out, whole.get()));
                    }
                }
    };
    for (const Case& c : cases) run(c);
    BfWithoutAVX512([&] {
        for (const Case& c : cases) run(c);
    });
    BfWithoutAVX2([&] {
        for (const Case& c : cases) run(c);
    });
}

TEST(GaussFilter, RefusesFramesTheCacheWasNotMadeForAndZeroesFramesSmallerThanTheKernel) {
    GaussFilterCache cache(64, 48);
    BfImage other = BfMakeImage(48, 64);
    EXPECT_EQ(BlipAccess::GaussFilter(other.get(), 7, 7, 0, &cache), nullptr);
    EXPECT_EQ(BlipAccess::GaussFilter(nullptr, 7, 7, 0, nullptr), nullptr);
    EXPECT_EQ(BlipAccess::GaussFilter(other.get(), 0, 7, 0, nullptr), nullptr);
    GaussFilterCache bad(0, 10);
    EXPECT_EQ(bad.output, nullptr);
    BfImage tiny = BfMakeImage(48, 64, 777);
    EXPECT_EQ(BlipAccess::GaussFilter(tiny.get(), 7, 7, 0, &bad), nullptr);

    // 35 taps across a 30-pixel frame: nothing is valid, all is frame.
    BfImage narrow = BfMakeImage(30, 40, 5000);
    BfImage out(BlipAccess::GaussFilter(narrow.get(), 15, 3, 1, nullptr));
    ASSERT_NE(out, nullptr);
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 30; x++) ASSERT_EQ(BfAt(out.get(), x, y), 0);
}

// Eight frames filtered on one thread and on eight, each pool thread with
// its own cache, give the same images.
class BfFilterTask : public ParallelTask {
public:
    BfFilterTask(std::vector<BfImage>& frames, int slots) : frames_(frames), results(frames.size()) {
        for (int i = 0; i < slots; i++) caches_.push_back(std::make_unique<GaussFilterCache>(80, 50));
    }
    void Run(int first, int count, int slot) override {
        for (int i = first; i < first + count; i++) {
            BWImage* out =
                BlipAccess::GaussFilter(frames_[size_t(i)].get(), 7, 5, 1, caches_[size_t(slot)].get());
            results[size_t(i)].assign(out->pixels, out->pixels + size_t(out->stride) * out->height);
        }
    }
    std::vector<BfImage>& frames_;
    std::vector<std::unique_ptr<GaussFilterCache>> caches_;
    std::vector<std::vector<uint16_t>> results;
};

TEST(GaussFilter, SameFramesOnOneAndEightThreads) {
    std::vector<BfImage> frames;
    for (int i = 0; i < 24; i++) frames.push_back(BfMakeImage(80, 50));
    std::vector<std::vector<uint16_t>> byThreads[2];
    for (int pass = 0; pass < 2; pass++) {
        const int threads = pass ? 8 : 1;
        corvex::test::PoolScope pool(threads);
        BfFilterTask task(frames, threads);
        task_server->Run(&task, 0, int(frames.size()), 1);
        byThreads[pass] = task.results;
    }
    EXPECT_EQ(byThreads[0], byThreads[1]);
}

// ---- Ring kernel, flash filter, acceptance ----

TEST(RingKernel, ThirteenSquareHasItsRingBetweenHalfAndFullRadius) {
    BfImage k(BlipAccess::MakeRingKernel(13, 13));
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->stride, 16);
    EXPECT_EQ(BfAt(k.get(), 6, 6), 0);
    for (int x : {0, 12})
        for (int y : {0, 12}) EXPECT_EQ(BfAt(k.get(), x, y), 0) << x << "," << y;
    // The largest weights sit where r is nearest 0.75.
    double best = 1e9, sum = 0;
    int largest = 0;
    for (int y = 0; y < 13; y++)
        for (int x = 0; x < 16; x++) {
            const int v = BfAt(k.get(), x, y);
            if (x >= 13) {
                EXPECT_EQ(v, 0);
                continue;
            }
            sum += v;
            EXPECT_EQ(v, BfAt(k.get(), 12 - x, y));
            EXPECT_EQ(v, BfAt(k.get(), y, x));
            const double dx = 2.0 * (x + 1) / 14 - 1, dy = 2.0 * (y + 1) / 14 - 1;
            best = std::min(best, std::fabs(std::hypot(dx, dy) - 0.75));
            largest = std::max(largest, v);
        }
    for (int y = 0; y < 13; y++)
        for (int x = 0; x < 13; x++) {
            const double dx = 2.0 * (x + 1) / 14 - 1, dy = 2.0 * (y + 1) / 14 - 1;
            if (std::fabs(std::fabs(std::hypot(dx, dy) - 0.75) - best) < 1e-12) {
                EXPECT_EQ(BfAt(k.get(), x, y), largest) << x << "," << y;
            }
        }
    EXPECT_GT(largest, 32000);
    EXPECT_DOUBLE_EQ(k->scale, 65536.0 / sum);
}

TEST(RingKernel, WeightsMatchNumpyAndDegenerateSizes) {
    if (!PythonHas({"numpy"})) GTEST_SKIP() << "python3-numpy missing";
    const char* script = R"(
import sys, numpy as np
w, h = int(sys.argv[1]), int(sys.argv[2])
j, i = np.meshgrid(np.arange(1, w + 1), np.arange(1, h + 1))
r = np.hypot(2.0 * j / (w + 1) - 1, 2.0 * i / (h + 1) - 1)
k = np.where((r >= 0.5) & (r <= 1), np.maximum(np.floor(32767 * np.sin(-2 * np.pi * r) + 0.5), 0), 0)
print(" ".join(str(int(v)) for v in k.ravel()))
)";
    for (auto [w, h] : {std::pair{13, 13}, {13, 9}, {25, 17}, {3, 3}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        std::vector<double> want =
            corvex::test::ParseNumbers(RunPython(script, {std::to_string(w), std::to_string(h)}));
        BfImage k(BlipAccess::MakeRingKernel(w, h));
        ASSERT_NE(k, nullptr);
        ASSERT_EQ(want.size(), size_t(w * h));
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                EXPECT_EQ(BfAt(k.get(), x, y), want[size_t(y * w + x)]) << x << "," << y;
    }
    // One pixel holds no ring: zero weight and zero scale, no division by zero.
    BfImage one(BlipAccess::MakeRingKernel(1, 1));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->pixels[0], 0);
    EXPECT_EQ(one->scale, 0.0);
    EXPECT_EQ(BlipAccess::MakeRingKernel(0, 5), nullptr);
}

// Kernels of a size made before come back as that one was made, each the
// caller's own: a caller writing into its copy changes no later kernel, and
// sizes pushed out by many others are made again the same.
TEST(RingKernel, ASizeMadeAgainIsTheSameAndTheCallersOwn) {
    auto same = [](const BWImage* a, const BWImage* b) {
        return a->width == b->width && a->height == b->height && a->stride == b->stride &&
               a->scale == b->scale &&
               std::memcmp(a->pixels, b->pixels, (size_t(a->stride) * a->height + 8) * sizeof(uint16_t)) == 0;
    };
    BfImage first(BlipAccess::MakeRingKernel(29, 17));
    ASSERT_NE(first, nullptr);
    const std::vector<uint16_t> made(first->pixels, first->pixels + size_t(first->stride) * 17 + 8);
    const double scale = first->scale;
    BfImage again(BlipAccess::MakeRingKernel(29, 17));
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again->pixels, first->pixels);
    EXPECT_TRUE(same(first.get(), again.get()));
    std::fill(again->pixels, again->pixels + size_t(again->stride) * 17, uint16_t(7));
    again->scale = 1;
    for (int w = 3; w < 3 + 2 * 20; w += 2) BfImage other(BlipAccess::MakeRingKernel(w, w));
    for (int round = 0; round < 2; round++) {
        BfImage later(BlipAccess::MakeRingKernel(29, 17));
        ASSERT_NE(later, nullptr);
        EXPECT_TRUE(std::equal(made.begin(), made.end(), later->pixels));
        EXPECT_EQ(later->scale, scale);
    }
}

// The flash filter by hand: per kernel row the sum of (pixel * weight) >> 16,
// all rows scaled and rounded.
int BfFlashByHand(const BWImage* im, const BWImage* k, int x, int y) {
    double sum = 0;
    for (int i = 0; i < k->height; i++) {
        long row = 0;
        for (int j = 0; j < k->width; j++)
            row += (long(BfAt(im, x - k->width / 2 + j, y - k->height / 2 + i)) * BfAt(k, j, i)) >> 16;
        sum += double(row);
    }
    return int(std::lround(k->scale * sum));
}

TEST(FlashFilter, RingMeanByHandAndBlipAcceptanceThreshold) {
    BfImage k(BlipAccess::MakeRingKernel(13, 9));
    BfImage noise = BfMakeImage(40, 30);
    for (auto [x, y] : {std::pair{6, 4}, {20, 15}, {33, 25}, {17, 9}})
        EXPECT_EQ(BlipAccess::FlashFilter(noise.get(), k.get(), x, y),
                  BfFlashByHand(noise.get(), k.get(), x, y));

    // On a flat image the ring mean is the grey level, less the truncation;
    // a spot inside the ring's hole does not move it.
    BfImage flat = BfMakeImage(40, 30, 30000);
    const int mean = BlipAccess::FlashFilter(flat.get(), k.get(), 20, 15);
    EXPECT_LE(mean, 30000);
    EXPECT_GE(mean, 29990);
    flat->pixels[15 * flat->stride + 20] = 65535;
    EXPECT_EQ(BlipAccess::FlashFilter(flat.get(), k.get(), 20, 15), mean);

    struct Case {
        int offset, accepted;
    };
    for (Case c : {Case{256, 0}, Case{257, 1}, Case{-256, 0}, Case{-257, 1}, Case{0, 0}}) {
        int amplitude = -1;
        EXPECT_EQ(BlipAccess::CheckBlip(mean + c.offset, flat.get(), 20, 15, k.get(), &amplitude), c.accepted)
            << c.offset;
        EXPECT_EQ(amplitude, std::abs(c.offset));
    }

    // A ring that would leave the image is refused, not read.
    int amplitude = -1;
    EXPECT_EQ(BlipAccess::CheckBlip(65535, flat.get(), 5, 15, k.get(), &amplitude), 0);
    EXPECT_EQ(amplitude, 0);
    EXPECT_EQ(BlipAccess::FlashFilter(flat.get(), k.get(), 20, 26), 0);
    // The lowest and rightmost place where it fits is read.
    EXPECT_EQ(BlipAccess::FlashFilter(noise.get(), k.get(), 33, 25),
              BfFlashByHand(noise.get(), k.get(), 33, 25));
}

// The ring sum's vector forms add what the plain form and the row kernel add,
// for every kernel width (whole 16s, an 8 left over, a part group), on
// images whose stride leaves room past the row and at the largest products;
// a tall kernel of the largest products passes 2^32 without wrapping; the
// sums of a row's placements at once are the single sums.
TEST(FlashFilter, RingSumFormsAgreeWithThePlainSumAndTheRowKernel) {
    CheckCPUFeatures();  // the AVX2 forms are tested where the processor has them
    std::vector<std::pair<const char*, RingSumFn>> forms{{"AVX", RingSum_AVX}};
    if (cpu_features & kCpuAVX2) forms.push_back({"AVX2", RingSum_AVX2});
    for (int width = 1; width <= 41; width++)
        for (int constant : {-1, 65535, -2}) {  // -2: weights below 32768, as a ring kernel's
            const int height = 3 + width % 7;
            BfImage image = BfMakeImage(width + 9, height + 2, constant == -2 ? 65535 : constant);
            BfImage kernel = BfMakeImage(width, height, constant == -2 ? -1 : constant);
            for (int y = 0; y < height; y++) {
                if (constant == -2)
                    for (int x = 0; x < width; x++) kernel->pixels[size_t(y) * kernel->stride + x] &= 0x7FFF;
                for (int x = width; x < kernel->stride; x++)  // the kernel's row tails are zero
                    kernel->pixels[size_t(y) * kernel->stride + x] = 0;
            }
            const uint16_t* at = image->pixels + image->stride + 1;
            uint64_t rows = 0;
            for (int y = 0; y < height; y++)
                rows += uint64_t(BWFilter(at + size_t(y) * image->stride,
                                          kernel->pixels + size_t(y) * kernel->stride, width));
            const uint64_t plain =
                RingSum_Scalar(at, image->stride, kernel->pixels, kernel->stride, width, height);
            EXPECT_EQ(plain, rows) << width;
            for (const auto& form : forms)
                EXPECT_EQ(form.second(at, image->stride, kernel->pixels, kernel->stride, width, height),
                          plain)
                    << form.first << " width " << width << " constant " << constant;
            // A row's placements at once: each the single sum at its column.
            // Fifteen: a batch of eight, one of four and the rest; every
            // count from none up, through each form and the form chosen for
            // this kernel.
            const std::vector<int32_t> xs{0, 9, 3, 1, 2, 5, 7, 4, 8, 6, 0, 2, 9, 5, 1};
            const RingSumsFn chosen = RingSumsFor(kernel->pixels, kernel->stride, width, height);
            for (RingSumsFn many : {RingSums_AVX, RingSums_AVX2, chosen}) {
                if (many == RingSums_AVX2 && !(cpu_features & kCpuAVX2)) continue;
                for (size_t count = 0; count <= xs.size(); count++) {
                    std::vector<uint64_t> sums(xs.size() + 1, 7);
                    many(image->pixels, image->stride, kernel->pixels, kernel->stride, width, height,
                         xs.data(), int(count), sums.data());
                    for (size_t k = 0; k < count; k++)
                        EXPECT_EQ(sums[k], RingSum_Scalar(image->pixels + xs[k], image->stride,
                                                          kernel->pixels, kernel->stride, width, height))
                            << "width " << width << " count " << count << " column " << xs[k];
                    EXPECT_EQ(sums[count], 7u) << "written past the count " << count;
                }
            }
        }
    const int tall = 20000;
    std::vector<uint16_t> ones(size_t(16) * tall + 8, 65535);
    const uint64_t want = uint64_t(tall) * 16 * ((65535u * 65535u) >> 16);
    EXPECT_EQ(RingSum_Scalar(ones.data(), 16, ones.data(), 16, 16, tall), want);
    for (const auto& form : forms)
        EXPECT_EQ(form.second(ones.data(), 16, ones.data(), 16, 16, tall), want) << form.first;
    const int32_t at = 0;
    for (RingSumsFn many : {RingSums_AVX, RingSums_AVX2}) {
        if (many == RingSums_AVX2 && !(cpu_features & kCpuAVX2)) continue;
        uint64_t sum = 0;
        many(ones.data(), 16, ones.data(), 16, 16, tall, &at, 1, &sum);
        EXPECT_EQ(sum, want);
    }
}

// The ring test: the plain form keeps, in order, the candidates whose
// |lround(scale * sum) - value| is above 256, with their kinds; the vector
// form gives its outputs for every count (steps of four and the rest), means
// whose fraction is exactly a half or a hair either side, amplitudes at the
// threshold, every mix of passes in a step, the largest ring sums, and sums
// or means too large for its exact conversions (which it hands to the plain
// form; a mean beyond an int's range is the largest amplitude). Neither
// writes at or past the count.
TEST(FlashFilter, RingPassesKeepTheCandidatesWhoseMeanIsFarFromTheirValue) {
    std::mt19937_64 rng(3);
    const BfImage ring(BlipAccess::MakeRingKernel(29, 29));
    const double ringScale = ring->scale;
    std::vector<uint16_t> row(400);
    for (uint16_t& v : row) v = uint16_t(rng());
    // Sums whose means lie near row value v +- 256.
    auto nearThreshold = [&](int k) {
        const int v = row[size_t(k) % row.size()];
        const int mean = v + (k & 1 ? 256 : -256) + int(rng() % 3) - 1;
        return uint64_t(2 * std::max(mean, 0) + int(rng() % 2));
    };
    struct Case {
        const char* what;
        double scale;
        std::function<uint64_t(int)> sum;
        bool atOwnColumn;  // candidate k at column k, for sums made from its value
    };
    const Case cases[] = {
        {"ring sums", ringScale, [&](int) { return rng() % (uint64_t(841) * 32767); }, false},
        {"halves", 0.5, [&](int k) { return uint64_t(2 * (rng() % 70000) + (k & 1)); }, false},
        {"just below a half", 0.5 - 0x1p-40, [&](int) { return uint64_t(2 * (rng() % 70000) + 1); }, false},
        {"just above a half", 0.5 + 0x1p-40, [&](int) { return uint64_t(2 * (rng() % 70000) + 1); }, false},
        {"at the threshold", 0.5, nearThreshold, true},
        {"largest ring sums", ringScale, [&](int) { return uint64_t(841) * 32767 - rng() % 4; }, false},
        {"beyond 2^52", 0x1p-22, [&](int k) { return (uint64_t(1) << 52) + uint64_t(k) * 4095; }, false},
        {"means beyond 2^31", 1.0, [&](int k) { return (uint64_t(1) << 31) + uint64_t(k) - 3; }, false},
        {"zero scale", 0.0, [&](int) { return rng(); }, false},
    };
    for (const Case& c : cases)
        for (int count = 0; count <= 13; count++) {
            const size_t n = static_cast<size_t>(count);
            std::vector<uint64_t> sums(n);
            std::vector<int32_t> xs(n);
            for (int k = 0; k < count; k++) {
                sums[size_t(k)] = c.sum(k);
                xs[size_t(k)] = c.atOwnColumn ? k : int32_t(rng() % row.size());
            }
            // The plain test by hand.
            std::vector<int32_t> wantAmplitudes, wantXs;
            for (int k = 0; k < count; k++) {
                const double mean = c.scale * double(sums[size_t(k)]);
                const int a = mean < 2147483647.0
                                  ? std::abs(int(std::lround(mean)) - int(row[size_t(xs[size_t(k)])]))
                                  : INT32_MAX;
                if (a <= 256) continue;
                wantAmplitudes.push_back(a);
                wantXs.push_back(xs[size_t(k)]);
            }
            std::vector<int32_t> plainA(n + 1, -7), plainX(n + 1, -7);
            const int plain = RingPasses_Scalar(sums.data(), xs.data(), row.data(), c.scale, count,
                                                plainA.data(), plainX.data());
            ASSERT_EQ(plain, int(wantXs.size())) << c.what << " count " << count;
            for (int k = 0; k < plain; k++) {
                EXPECT_EQ(plainA[size_t(k)], wantAmplitudes[size_t(k)]) << c.what << " " << k;
                EXPECT_EQ(plainX[size_t(k)], wantXs[size_t(k)]) << c.what << " " << k;
            }
            std::vector<int32_t> vecA(n + 1, -7), vecX(n + 1, -7);
            const int vec =
                RingPasses_AVX(sums.data(), xs.data(), row.data(), c.scale, count, vecA.data(), vecX.data());
            ASSERT_EQ(vec, plain) << c.what << " count " << count;
            for (int k = 0; k < vec; k++) {
                EXPECT_EQ(vecA[size_t(k)], plainA[size_t(k)]) << c.what << " count " << count << " " << k;
                EXPECT_EQ(vecX[size_t(k)], plainX[size_t(k)]) << c.what << " count " << count << " " << k;
            }
            EXPECT_EQ(vecA[n], -7) << c.what << ": written past the count";
            EXPECT_EQ(vecX[n], -7) << c.what << ": written past the count";
        }
}

// ---- Display bitmaps ----

TEST(DisplayBitmaps, GreyHighBytesInBottomUpRows) {
    BITMAPINFOHEADER header;
    void* bits = nullptr;
    BfImage one = BfMakeImage(1, 1, 0x12FF);
    BlipAccess::BWImage2DIB(one.get(), header, &bits);
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(header.biWidth, 1);
    EXPECT_EQ(header.biHeight, 1);
    EXPECT_EQ(header.biBitCount, 24);
    const auto* p = static_cast<const unsigned char*>(bits);
    EXPECT_EQ(p[0], 0x12);
    EXPECT_EQ(p[1], 0x12);
    EXPECT_EQ(p[2], 0x12);
    EXPECT_EQ(p[3], 0);  // row padding to 4 bytes
    std::free(bits);

    // Five by three with a distinct grey per pixel: image row 0 is the block's
    // last row, and ImageMagick reads the saved bitmap upright.
    BfImage im = BfMakeImage(5, 3, 0);
    std::string want;
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 5; x++) {
            im->pixels[y * im->stride + x] = uint16_t(((10 * y + x + 1) << 8) | 0xAB);
            want.append(3, char(10 * y + x + 1));
        }
    BlipAccess::BWImage2DIB(im.get(), header, &bits);
    ASSERT_NE(bits, nullptr);
    const auto* rows = static_cast<const unsigned char*>(bits);
    EXPECT_EQ(rows[0], 21);      // block row 0 is image row 2
    EXPECT_EQ(rows[2 * 16], 1);  // rows of 15 bytes padded to 16
    EasyDIB dib(header, bits);
    corvex::test::TempDir dir;
    const std::string path = dir.file("grey.bmp");
    ASSERT_EQ(dib.Save(path.c_str()), 1);
    if (RunCommand("command -v convert >/dev/null") == 0) {
        const std::string raw = dir.file("grey.rgb");
        ASSERT_EQ(RunCommand("convert '" + path + "' -depth 8 rgb:'" + raw + "'"), 0);
        EXPECT_EQ(corvex::test::ReadFile(raw), want);
    } else {
        ADD_FAILURE() << "ImageMagick missing";
    }

    BlipAccess::BWImage2DIB(nullptr, header, &bits);
    EXPECT_EQ(bits, nullptr);
}

TEST(DisplayBitmaps, FloatScaledRoundedClampedToBytes) {
    struct Case {
        float value, scale;
        int grey;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {{0.5f, 65535.f, 128},  // round(32767.5) = 32768
                          {1.0f, 65535.f, 255}, {1.0f, 255.f, 0},    {1.0f, 256.f, 1}, {-3.0f, 1000.f, 0},
                          {2.0f, 65535.f, 255}, {1e30f, 1e10f, 255}, {nan, 1.f, 0},    {0.3f, -1000.f, 0}};
    // One scale per bitmap: each case is a one-pixel image.
    for (const Case& c : cases) {
        FPImage one{const_cast<float*>(&c.value), 1, 1, 1};
        BITMAPINFOHEADER header;
        void* bits = nullptr;
        BlipAccess::FPImage2DIB(&one, c.scale, header, &bits);
        ASSERT_NE(bits, nullptr);
        const auto* p = static_cast<const unsigned char*>(bits);
        EXPECT_EQ(p[0], c.grey) << c.value << " * " << c.scale;
        EXPECT_EQ(p[1], c.grey);
        EXPECT_EQ(p[2], c.grey);
        std::free(bits);
    }
    // Rows bottom-up as for grey images.
    BITMAPINFOHEADER header;
    void* bits = nullptr;
    float ramp[9] = {0, 0, 9, 1, 1, 9, 2, 2, 9};  // 2 x 3, a stride of 3
    FPImage tall{ramp, 2, 3, 3};
    BlipAccess::FPImage2DIB(&tall, 200.f * 256, header, &bits);
    ASSERT_NE(bits, nullptr);
    const auto* rows = static_cast<const unsigned char*>(bits);
    EXPECT_EQ(header.biHeight, 3);
    EXPECT_EQ(rows[0], 255);  // image row 2: 400 * 256 clamps
    EXPECT_EQ(rows[8], 200);  // image row 1
    EXPECT_EQ(rows[16], 0);   // image row 0
    std::free(bits);
}

// ---- Frames of a shot ----

class BlipFrameFetch : public corvex::test::FreshSceneTest {};

TEST_F(BlipFrameFetch, GreyAndSubImagesOfTheShotsFrame) {
    corvex::test::TempDir dir;
    const int w = 21, h = 6;
    ImgBuffer* frame = MakeGenericImgBuffer(w, h, nullptr, 1);
    std::vector<unsigned char> row(size_t(3 * w));
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            row[size_t(3 * x)] = uint8_t(10 * x);
            row[size_t(3 * x + 1)] = uint8_t(40 * y);
            row[size_t(3 * x + 2)] = uint8_t(x + y);
        }
        frame->SetPix(0, y, w, row.data());
    }
    const std::string path = dir.file("still.bmp");
    ASSERT_EQ(WriteStillImage(path.c_str(), frame, nullptr, 1.0), 1);
    frame->OptRelease();
    {
        UndoSuspender quiet(app);
        app->SetShotName(0, path.c_str());
        app->SetShotStart(0, 0);
        app->SetShotEnd(0, 0);
    }
    app->FlushShot(0);

    BfImage grey(app->GetSerBWImage(0, 0, nullptr));
    BfImage direct(app->GetBWImage(0, 0, nullptr));
    ASSERT_NE(grey, nullptr);
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(grey->width, w);
    EXPECT_EQ(grey->height, h);
    EXPECT_TRUE(BfSamePixels(grey.get(), direct.get()));
    BfImage into = BfMakeImage(w, h, 1);
    EXPECT_EQ(app->GetSerBWImage(0, 0, into.get()), into.get());
    EXPECT_TRUE(BfSamePixels(into.get(), direct.get()));

    SubImage* sub = app->GetSerSubImage(0, 0);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->width, w);
    EXPECT_EQ(sub->height, h);
    EXPECT_EQ(sub->srcWidth, w);
    std::free(sub->pixels);
    delete sub;

    EXPECT_EQ(app->GetSerBWImage(3, 0, nullptr), nullptr);
    EXPECT_EQ(app->GetSerSubImage(3, 0), nullptr);
    app->FlushShots();
}

}  // namespace
