// Corner finding on edge chains: the edge kernels and filter against a model
// of their fixed-point arithmetic and a float peer, the chain rules on edges
// drawn straight into the maps, the meeting rules on hand-made chains, the
// corners of rendered rectangles, the corner blips in detection, and the two
// displays.
#include "engine/autotrack/edge_chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/autotrack/blip_access.h"
#include "engine/autotrack/blip_filters.h"
#include "engine/images/easy_dib.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/still_images.h"
#include "engine/platform/cpu_features.h"
#include "engine/platform/memhooks.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene.h"
#include "testsupport/number_exchange.h"
#include "testsupport/pool_scope.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::PoolScope;
using corvex::test::PythonHas;
using corvex::test::Rng;
using corvex::test::RunPython;
using corvex::test::TempDir;

struct EcImageDeleter {
    void operator()(BWImage* image) const { FreeBWImage(image); }
};
using EcImage = std::unique_ptr<BWImage, EcImageDeleter>;

struct EcCoefDeleter {
    void operator()(int16_t* c) const { _aligned_free(c); }
};
using EcCoef = std::unique_ptr<int16_t[], EcCoefDeleter>;

constexpr double kEcPi = 3.14159265358979323846;

// A dark rectangle on a lighter ground: centre and half sides in pixel units
// (pixel x covers x .. x + 1), turned by angle degrees.
struct EcRect {
    double cx, cy, hw, hh, degrees;
    // The four corners, in the same continuous pixel units.
    std::vector<std::pair<double, double>> Corners() const {
        const double a = degrees * kEcPi / 180, c = std::cos(a), s = std::sin(a);
        std::vector<std::pair<double, double>> out;
        for (auto [sx, sy] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}})
            out.push_back({cx + c * sx * hw - s * sy * hh, cy + s * sx * hw + c * sy * hh});
        return out;
    }
    bool Inside(double x, double y) const {
        const double a = degrees * kEcPi / 180, c = std::cos(a), s = std::sin(a);
        const double dx = x - cx, dy = y - cy;
        return std::fabs(c * dx + s * dy) <= hw && std::fabs(-s * dx + c * dy) <= hh;
    }
};

// Grey levels 0 .. 1 of the rectangle, anti-aliased by 8 x 8 samples a pixel,
// with Gaussian noise of the given spread (in 16-bit units) added later.
std::vector<double> EcCoverage(int w, int h, const EcRect& r) {
    std::vector<double> v(size_t(w) * h, 0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int in = 0;
            for (int j = 0; j < 8; j++)
                for (int i = 0; i < 8; i++) in += r.Inside(x + (i + 0.5) / 8, y + (j + 0.5) / 8);
            v[size_t(y) * w + x] = in / 64.0;
        }
    return v;
}

EcImage EcRender(int w, int h, const EcRect& r, double dark, double light, double noise) {
    EcImage im(NewBWImage(w, h));
    const std::vector<double> cover = EcCoverage(w, h, r);
    std::normal_distribution<double> n(0, noise > 0 ? noise : 1);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            double v = light + (dark - light) * cover[size_t(y) * w + x];
            if (noise > 0) v += n(Rng());
            im->pixels[size_t(y) * im->stride + x] = uint16_t(std::lround(std::clamp(v, 0.0, 65535.0)));
        }
    return im;
}

// Corners found on an image with the default settings and square sizes.
std::unique_ptr<EdgeChain> EcCorners(BWImage* im, int size = 7) {
    auto e = std::make_unique<EdgeChain>(EdgeSettings(), im, size, size);
    e->GaussEdgeFilter(im, size, size, 0);
    e->Process();
    e->Intersect();
    return e;
}

// ---- Kernels and filter ----

// The edge taps straight from the formula, in numpy.
const char* kEcNumpyCoef = R"(
import numpy as np
def ecoef(s, wide, deriv):
    sigma = (((s - 1) >> 1) + 1) * 2.0 / 3.0
    half = int(np.floor(sigma * 4.1 + 0.5)) if wide else int(np.floor(sigma * 3.8 + 0.499 + 0.5))
    f = (np.arange(2 * half + 1) - half) / sigma
    w = f * np.exp(-f * f) if deriv else np.exp(-f * f)
    scale = min(32767.0 / np.abs(w).sum(), 32767.0 / np.abs(w).max())
    return np.sign(scale * w) * np.floor(np.abs(scale * w) + 0.5)
)";

TEST(EdgeKernels, CoefficientsMatchTheFormula) {
    if (!PythonHas({"numpy"})) GTEST_SKIP() << "python3-numpy missing";
    std::string script = std::string(kEcNumpyCoef) + R"(
for s in range(1, 16):
    for wide in (0, 1):
        for deriv in (0, 1):
            print(" ".join(str(int(v)) for v in ecoef(s, wide, deriv)))
)";
    std::istringstream lines(RunPython(script));
    for (int s = 1; s <= 15; s++)
        for (int wide : {0, 1})
            for (int deriv : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "size " << s << " wide " << wide << " derivative " << deriv);
                std::string line;
                ASSERT_TRUE(std::getline(lines, line));
                const std::vector<double> want = corvex::test::ParseNumbers(line);
                int size = s;
                EcCoef c(EdgeChain::GaussEdgeCoef(size, wide, deriv));
                ASSERT_NE(c, nullptr);
                ASSERT_EQ(size, int(want.size()));
                int sum = 0;
                for (int i = 0; i < size; i++) {
                    EXPECT_EQ(c[i], want[size_t(i)]) << i;
                    sum += std::abs(c[i]);
                }
                // Zero padding past the taps, as far as 8-wide reads go.
                for (int i = size; i < ((4 * (size / 2) + 16) & ~15) / 2; i++) EXPECT_EQ(c[i], 0) << i;
                EXPECT_EQ(reinterpret_cast<uintptr_t>(c.get()) % 64, 0u);
                // Each tap rounds by at most a half: the sum stays near 32767.
                EXPECT_NEAR(sum, 32767, size);
                if (deriv) {
                    EXPECT_EQ(c[size / 2], 0);
                    EXPECT_GT(c[size / 2 + 1], 0) << "positive toward larger indices";
                    for (int i = 0; i < size; i++) EXPECT_EQ(c[i], -c[size - 1 - i]);
                }
            }
    // Size 7: sigma 8/3 gives 11 taps a side either way.
    int size = 7;
    EcCoef c(EdgeChain::GaussEdgeCoef(size, 0, 0));
    EXPECT_EQ(size, 23);
    for (int bad : {0, -3}) {
        int b = bad;
        EXPECT_EQ(EdgeChain::GaussEdgeCoef(b, 0, 1), nullptr);
        EXPECT_EQ(b, bad);
    }
}

// The filter in numpy: signed samples, every product (c * s) >> 16 with
// floor, 16-bit wrapping sums, then magnitude and direction code.
const char* kEcNumpyFilter = R"(
import sys, math, numpy as np
w, h, hs, vs, wide = map(int, sys.argv[1:6])
img = np.array(sys.stdin.read().split(), dtype=np.int64).reshape(h, w) - 32768
def wrap(a):
    return ((a + 32768) % 65536) - 32768
sh, dh = ecoef(hs, wide, 0).astype(np.int64), ecoef(hs, wide, 1).astype(np.int64)
sv, dv = ecoef(vs, wide, 0).astype(np.int64), ecoef(vs, wide, 1).astype(np.int64)
H, V = len(sh), len(sv)
hh, vh = H // 2, V // 2
d, r = w - 2 * hh, h - 2 * vh
A = np.zeros((h, d), np.int64); B = np.zeros((h, d), np.int64)
for k in range(H):
    A = wrap(A + ((dh[k] * img[:, k:k + d]) >> 16))
    B = wrap(B + ((sh[k] * img[:, k:k + d]) >> 16))
gx = np.zeros((r, d), np.int64); gy = np.zeros((r, d), np.int64)
for k in range(V):
    gx = wrap(gx + ((sv[k] * A[k:k + r, :]) >> 16))
    gy = wrap(gy + ((dv[k] * B[k:k + r, :]) >> 16))
mag = np.zeros((h, w), np.int64); code = np.zeros((h, w), np.int64)
for y in range(r):
    for x in range(d):
        X, Y = int(gx[y, x]), int(gy[y, x])
        mag[vh + y, hh + x] = int(math.sqrt(X * X + Y * Y))
        code[vh + y, hh + x] = int(math.floor(math.atan2(Y, X) * 128 / math.pi + 0.5)) % 256
print(" ".join(str(v) for v in mag.ravel()))
print(" ".join(str(v) for v in code.ravel()))
)";

TEST(EdgeKernels, FilterEqualsFixedPointModel) {
    if (!PythonHas({"numpy"})) GTEST_SKIP() << "python3-numpy missing";
    struct Case {
        int w, h, hsize, vsize, wide;
        bool noise;  // full-range noise wraps the sums; else a soft rectangle
    };
    const Case cases[] = {{61, 53, 7, 5, 0, false}, {61, 53, 7, 5, 1, true}, {45, 47, 3, 7, 0, true},
                          {50, 40, 1, 1, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " sizes " << c.hsize << "," << c.vsize);
        EcImage im = EcRender(c.w, c.h, {c.w / 2.0, c.h / 2.0, c.w / 4.0, c.h / 5.0, 9}, 9000, 50000, 0);
        if (c.noise) {
            std::uniform_int_distribution<int> grey(0, 65535);
            for (int y = 0; y < c.h; y++)
                for (int x = 0; x < c.w; x++) im->pixels[size_t(y) * im->stride + x] = uint16_t(grey(Rng()));
        }
        std::ostringstream text;
        for (int y = 0; y < c.h; y++)
            for (int x = 0; x < c.w; x++) text << im->pixels[size_t(y) * im->stride + x] << ' ';
        std::istringstream out(RunPython(std::string(kEcNumpyCoef) + kEcNumpyFilter,
                                         {std::to_string(c.w), std::to_string(c.h), std::to_string(c.hsize),
                                          std::to_string(c.vsize), std::to_string(c.wide)},
                                         text.str()));
        std::string magLine, codeLine;
        ASSERT_TRUE(std::getline(out, magLine));
        ASSERT_TRUE(std::getline(out, codeLine));
        const std::vector<double> mag = corvex::test::ParseNumbers(magLine), code = corvex::test::ParseNumbers(codeLine);
        ASSERT_EQ(mag.size(), size_t(c.w) * c.h);
        ASSERT_EQ(code.size(), size_t(c.w) * c.h);
        // Both row-kernel forms give the same maps.
        for (int avx2 : {0, 1}) {
            if (avx2 && !(cpu_features & kCpuAVX2)) continue;
            const int saved = cpu_features;
            if (!avx2) cpu_features &= ~kCpuAVX2;
            EdgeChain e(EdgeSettings(), im.get(), c.hsize, c.vsize);
            e.GaussEdgeFilter(im.get(), c.hsize, c.vsize, c.wide);
            cpu_features = saved;
            int wrong = 0;
            for (size_t i = 0; i < mag.size(); i++)
                wrong += e.magnitude[i] != mag[i] || e.direction[i] != code[i];
            EXPECT_EQ(wrong, 0) << "avx2 " << avx2;
        }
    }
}

TEST(EdgeKernels, RampDirectionCodes) {
    // A linear ramp rising toward angle a has gradient direction a everywhere
    // inside the valid area: the code of a, give or take the rounding and the
    // bias of the truncated products (each tap floors, about a grey unit).
    const int w = 64, h = 64;
    // The filter's gain on a unit slope: the derivative's first moment times
    // the smoothing's sum, both in units of 65536.
    int size = 7, size2 = 7;
    EcCoef d(EdgeChain::GaussEdgeCoef(size, 0, 1)), sm(EdgeChain::GaussEdgeCoef(size2, 0, 0));
    double moment = 0, sum = 0;
    for (int k = 0; k < size; k++) {
        moment += d[k] * double(k - size / 2);
        sum += sm[k];
    }
    const double gain = moment / 65536 * sum / 65536;
    for (int degrees : {0, 30, 45, 90, 135, 200, 270, 315}) {
        SCOPED_TRACE(degrees);
        const double a = degrees * kEcPi / 180;
        EcImage im(NewBWImage(w, h));
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                im->pixels[size_t(y) * im->stride + x] =
                    uint16_t(std::lround(32768 + 700 * ((x - 32) * std::cos(a) + (y - 32) * std::sin(a))));
        EdgeChain e(EdgeSettings(), im.get(), 7, 7);
        e.GaussEdgeFilter(im.get(), 7, 7, 0);
        const int want = int(std::lround(degrees * 256.0 / 360)) & 255;
        for (int y = 20; y < 44; y += 3)
            for (int x = 20; x < 44; x += 3) {
                const int got = e.direction[size_t(y) * w + x];
                EXPECT_LE(std::abs(((got - want + 128) & 255) - 128), 2) << x << "," << y;
                // Each of the 2 x 23 floored products of a pass loses under a unit.
                EXPECT_NEAR(e.magnitude[size_t(y) * w + x], gain * 700, 2 * size);
            }
        // The frame of half a kernel is zero in both maps.
        EXPECT_EQ(e.magnitude[size_t(32) * w + 5], 0);
        EXPECT_EQ(e.magnitude[size_t(5) * w + 32], 0);
        EXPECT_EQ(e.direction[size_t(h - 3) * w + 32], 0);
    }
}

TEST(EdgeKernels, DirectionAgreesWithScipyGaussianDerivative) {
    if (!PythonHas({"numpy", "scipy"})) GTEST_SKIP() << "python3-scipy missing";
    // The kernel exp(-f^2) with f = i / sigma is a Gaussian of spread sigma / sqrt 2.
    const int w = 96, h = 80;
    EcImage im = EcRender(w, h, {48, 40, 22, 15, 17}, 12000, 52000, 200);
    std::ostringstream text;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) text << im->pixels[size_t(y) * im->stride + x] << ' ';
    const std::string script = R"(
import sys, numpy as np
from scipy.ndimage import gaussian_filter
w, h = int(sys.argv[1]), int(sys.argv[2])
img = np.array(sys.stdin.read().split(), dtype=np.float64).reshape(h, w)
s = (3 + 1) * 2.0 / 3.0 / np.sqrt(2.0)
gx = gaussian_filter(img, s, order=(0, 1))
gy = gaussian_filter(img, s, order=(1, 0))
print(" ".join("%.6f" % v for v in np.arctan2(gy, gx).ravel()))
)";
    const std::vector<double> angle =
        corvex::test::ParseNumbers(RunPython(script, {std::to_string(w), std::to_string(h)}, text.str()));
    ASSERT_EQ(angle.size(), size_t(w) * h);
    EdgeChain e(EdgeSettings(), im.get(), 7, 7);
    e.GaussEdgeFilter(im.get(), 7, 7, 0);
    int edges = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const size_t i = size_t(y) * w + x;
            if (e.magnitude[i] < 800) continue;
            edges++;
            const int want = int(std::lround(angle[i] * 128 / kEcPi)) & 255;
            EXPECT_LE(std::abs(((e.direction[i] - want + 128) & 255) - 128), 2) << x << "," << y;
        }
    EXPECT_GT(edges, 200);
}

// ---- Chains ----

// An edge drawn straight into the maps: a ridge of magnitude 2000 along row y
// from x0 for n pixels, each pixel's direction code given by code(i).
template <class Code>
void EcRidge(EdgeChain& e, int x0, int y, int n, Code code) {
    for (int i = 0; i < n; i++) {
        e.magnitude[size_t(y) * e.width + x0 + i] = 2000;
        e.direction[size_t(y) * e.width + x0 + i] = uint8_t(code(i));
    }
}

TEST(EdgeChains, ShortChainsAreDroppedAndLongOnesKept) {
    EcImage im(NewBWImage(120, 60));
    for (int n : {11, 12, 40}) {
        SCOPED_TRACE(n);
        EdgeChain e(EdgeSettings(), im.get(), 7, 7);
        EcRidge(e, 20, 30, n, [](int) { return 64; });
        e.Explore();
        if (n < 12) {
            EXPECT_TRUE(e.chains.empty());
            // Its pixels stay marked all the same.
            EXPECT_TRUE(e.Marked(20, 30));
            EXPECT_TRUE(e.Marked(20 + n - 1, 30));
            continue;
        }
        ASSERT_EQ(e.chains.size(), 1u);
        const std::vector<FPoint>& p = e.chains[0]->points;
        ASSERT_EQ(int(p.size()), n);
        // A flat ridge needs no refinement: the points are the pixels in order.
        for (int i = 0; i < n; i++) {
            EXPECT_FLOAT_EQ(p[size_t(i)].x, float(20 + i));
            EXPECT_FLOAT_EQ(p[size_t(i)].y, 30.0f);
        }
    }
}

TEST(EdgeChains, EndFitsUsePointsThreeToThirteen) {
    // Points 3 .. 13 from each end on one line, every other point well off it:
    // the fitted ends lie on that line exactly, each at its anchor's projection.
    for (int L : {12, 20, 40}) {
        SCOPED_TRACE(L);
        EJChain c;
        for (int i = 0; i < L; i++) {
            const int fromA = i, fromB = L - 1 - i;
            const bool onA = fromA >= 3 && fromA <= 13, onB = fromB >= 3 && fromB <= 13;
            c.points.emplace_back(float(i), onA || onB ? 10.0f : 10.0f + 7.0f * float((i * 5) % 3 + 1));
        }
        std::vector<uint16_t> mag(64 * 32, 500);
        ASSERT_EQ(c.Approx(mag.data(), 64, 32, 3, 10), 1);
        // From 20 points on, B's fit (L - 14 .. L - 4) stays on the line too.
        const bool clean = L >= 20;
        EXPECT_FLOAT_EQ(c.endA.y, 10.0f);
        EXPECT_FLOAT_EQ(c.endA.x, 0.0f);
        EXPECT_FLOAT_EQ(c.innerA.x, 1.0f);
        EXPECT_EQ(c.angleA, 192) << "the normal of a line pointing left";
        EXPECT_FLOAT_EQ(c.strengthA, 500.0f);
        if (clean) {
            EXPECT_FLOAT_EQ(c.endB.y, 10.0f);
            EXPECT_FLOAT_EQ(c.endB.x, float(L - 1));
            EXPECT_FLOAT_EQ(c.innerB.x, float(L - 2));
            EXPECT_EQ(c.angleB, 64);
        }
    }
    // With L = 12, e = 11: end B fits points 0 .. 8, so point 0 (off the line) pulls it.
    EJChain c;
    for (int i = 0; i < 12; i++) c.points.emplace_back(float(i), i == 0 ? 20.0f : 10.0f);
    std::vector<uint16_t> mag(64 * 32, 0);
    ASSERT_EQ(c.Approx(mag.data(), 64, 32, 3, 10), 1);
    EXPECT_FLOAT_EQ(c.endA.y, 10.0f);
    EXPECT_GT(std::fabs(c.endB.y - 10.0f), 0.5f);
}

TEST(EdgeChains, ChainsTooShortForTheirFitsAreDropped) {
    // Minimum chain 3 does not exceed the cutoff of 3: chains of 3 and 4
    // points have fits of no point and of one point. Neither may survive.
    EcImage im(NewBWImage(120, 60));
    EdgeSettings s;
    s.minChain = 3;
    EdgeChain e(s, im.get(), 7, 7);
    EcRidge(e, 10, 15, 3, [](int) { return 64; });
    EcRidge(e, 10, 30, 4, [](int) { return 64; });
    EcRidge(e, 10, 45, 5, [](int) { return 64; });
    e.Explore();
    ASSERT_EQ(e.chains.size(), 3u);
    e.ApproxAll();
    ASSERT_EQ(e.chains.size(), 1u);
    EXPECT_EQ(e.chains[0]->points.size(), 5u);
    EXPECT_FLOAT_EQ(e.chains[0]->endA.y, 45.0f);
    EXPECT_TRUE(std::isfinite(e.chains[0]->endB.x));
    // All points in one place give no line either.
    EJChain same;
    same.points.assign(20, FPoint(5, 5));
    EXPECT_EQ(same.Approx(e.magnitude.data(), e.width, e.height, 3, 10), 0);
}

TEST(EdgeChains, ATurnBeyondHalfTheCurvatureStopsTheChase) {
    // Codes rising by one a pixel: 12 codes (16.875 degrees) from the seed
    // still go, 13 stop the chase; the next chain starts past the marked pixel.
    EcImage im(NewBWImage(160, 60));
    EdgeChain e(EdgeSettings(), im.get(), 7, 7);
    EcRidge(e, 10, 30, 60, [](int i) { return 64 + i; });
    e.Explore();
    ASSERT_GE(e.chains.size(), 2u);
    EXPECT_EQ(e.chains[0]->points.size(), 13u);
    EXPECT_FLOAT_EQ(e.chains[0]->points.back().x, 22.0f);
    // Seeded at 24 (23 touches the first chain), it runs back to 23 and on to 36.
    EXPECT_FLOAT_EQ(e.chains[1]->points.front().x, 23.0f);
    EXPECT_FLOAT_EQ(e.chains[1]->points.back().x, 36.0f);
    // Codes falling the other way behave the same.
    EdgeChain f(EdgeSettings(), im.get(), 7, 7);
    EcRidge(f, 10, 30, 40, [](int i) { return (64 - i) & 255; });
    f.Explore();
    ASSERT_GE(f.chains.size(), 1u);
    EXPECT_EQ(f.chains[0]->points.size(), 13u);
}

TEST(EdgeChains, ACurvedEdgeGivesSeveralChains) {
    const int w = 140, h = 140;
    EcImage im(NewBWImage(w, h));
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // A dark disc of radius 45, anti-aliased by 4 x 4 samples.
            int in = 0;
            for (int j = 0; j < 4; j++)
                for (int i = 0; i < 4; i++) in += std::hypot(x + (i + 0.5) / 4 - 70, y + (j + 0.5) / 4 - 70) < 45;
            im->pixels[size_t(y) * im->stride + x] = uint16_t(50000 - 35000 * in / 16);
        }
    EdgeChain e(EdgeSettings(), im.get(), 7, 7);
    e.GaussEdgeFilter(im.get(), 7, 7, 0);
    e.Process();
    // 256 codes round the circle, at most 25 to a chain.
    EXPECT_GE(e.chains.size(), 8u);
    for (const auto& c : e.chains) {
        int lo = 1000, hi = -1000;
        const int ref = e.direction[size_t(std::lround(c->points[0].y)) * w + size_t(std::lround(c->points[0].x))];
        for (const FPoint& p : c->points) {
            const int code = e.direction[size_t(std::lround(p.y)) * w + size_t(std::lround(p.x))];
            const int diff = ((code - ref + 128) & 255) - 128;
            lo = std::min(lo, diff);
            hi = std::max(hi, diff);
            EXPECT_NEAR(std::hypot(p.x + 0.5 - 70, p.y + 0.5 - 70), 45, 1.0);
        }
        EXPECT_LE(hi - lo, 24);
    }
}

TEST(EdgeChains, AChaseStopsAtTheImageEdge) {
    // With no threshold every pixel qualifies; a chase walks to the border
    // and stops there instead of reading past the maps.
    EcImage im(NewBWImage(40, 30));
    EdgeSettings s;
    s.threshold = 0;
    s.contrast = -1;
    EdgeChain e(s, im.get(), 7, 7);
    EcRidge(e, 0, 15, 40, [](int) { return 64; });
    e.Explore();
    e.ApproxAll();
    ASSERT_FALSE(e.chains.empty());
    EXPECT_FLOAT_EQ(e.chains[0]->points.front().x, 0.0f);
    EXPECT_FLOAT_EQ(e.chains[0]->points.back().x, 39.0f);
    e.Intersect();
}

// ---- Meetings ----

// A chain of n points one pixel apart starting gap pixels from (cx, cy) and
// running away from it toward angle degrees.
std::unique_ptr<EJChain> EcArm(double cx, double cy, double degrees, double gap, int n = 25) {
    auto c = std::make_unique<EJChain>();
    const double a = degrees * kEcPi / 180;
    for (int i = 0; i < n; i++)
        c->points.emplace_back(float(cx + (gap + i) * std::cos(a)), float(cy + (gap + i) * std::sin(a)));
    return c;
}

// Chains made by hand on an empty map of w x h, fitted and intersected.
struct EcArms {
    EcImage im;
    std::unique_ptr<EdgeChain> e;
    EcArms(int w, int h, std::vector<std::unique_ptr<EJChain>> arms, int size = 7) : im(NewBWImage(w, h)) {
        e = std::make_unique<EdgeChain>(EdgeSettings(), im.get(), size, size);
        std::fill(e->magnitude.begin(), e->magnitude.end(), uint16_t(1600));
        for (auto& a : arms) e->chains.push_back(std::move(a));
        e->ApproxAll();
        e->Intersect();
    }
};

std::vector<std::unique_ptr<EJChain>> EcPair(std::unique_ptr<EJChain> a, std::unique_ptr<EJChain> b) {
    std::vector<std::unique_ptr<EJChain>> v;
    v.push_back(std::move(a));
    v.push_back(std::move(b));
    return v;
}

TEST(EdgeMeetings, AnglesOfThirtyDegreesOrMoreMakeACorner) {
    struct Case {
        double between;  // degrees between the two arms
        bool corner;
    };
    // Sharpness 45 degrees: lines must differ by more than 22.5, modulo 180.
    const Case cases[] = {{30, true}, {20, false}, {90, true}, {150, true}, {160, false}, {45, true}, {22, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.between);
        EcArms arms(200, 200, EcPair(EcArm(100, 100, 190, 4), EcArm(100, 100, 190 + c.between, 4)));
        if (!c.corner) {
            EXPECT_TRUE(arms.e->inters.empty());
            continue;
        }
        ASSERT_EQ(arms.e->inters.size(), 1u);
        EXPECT_NEAR(arms.e->inters[0].point.x, 100, 1e-3);
        EXPECT_NEAR(arms.e->inters[0].point.y, 100, 1e-3);
        EXPECT_EQ(arms.e->inters[0].first, 0);
        EXPECT_EQ(arms.e->inters[0].second, 1);
        EXPECT_NEAR(arms.e->inters[0].strength, 1600, 1e-3);
    }
}

TEST(EdgeMeetings, AnEndReachesEighteenPixelsAhead) {
    for (int gap : {17, 18, 19}) {
        SCOPED_TRACE(gap);
        // A horizontal arm gap pixels from the corner, a vertical one 2 pixels from it.
        EcArms arms(200, 200, EcPair(EcArm(100, 100, 0, gap), EcArm(100, 100, 90, 2)));
        if (gap > 18) {
            EXPECT_TRUE(arms.e->inters.empty());
        } else {
            ASSERT_EQ(arms.e->inters.size(), 1u);
            EXPECT_NEAR(arms.e->inters[0].point.x, 100, 1e-3);
            EXPECT_NEAR(arms.e->inters[0].point.y, 100, 1e-3);
        }
    }
    // A longer reach in the settings lets the far end through.
    EcImage im(NewBWImage(200, 200));
    EdgeSettings s;
    s.intersectDistance = 19;
    s.reach = 23;
    EdgeChain e(s, im.get(), 7, 7);
    e.chains.push_back(EcArm(100, 100, 0, 19));
    e.chains.push_back(EcArm(100, 100, 90, 2));
    e.ApproxAll();
    e.Intersect();
    EXPECT_EQ(e.inters.size(), 1u);
}

TEST(EdgeMeetings, AnEndMeetingTheMiddleOfAChain) {
    // A T: the stem's end stops 5 pixels short of a bar that crosses its line.
    std::vector<std::unique_ptr<EJChain>> v;
    v.push_back(EcArm(60, 100, 0, 0, 80));   // the bar, x 60 .. 139 on y 100
    v.push_back(EcArm(100, 100, 90, 5, 30));  // the stem, below it
    EcArms arms(200, 200, std::move(v));
    ASSERT_EQ(arms.e->inters.size(), 1u);
    EXPECT_NEAR(arms.e->inters[0].point.x, 100, 1e-3);
    EXPECT_NEAR(arms.e->inters[0].point.y, 100, 1e-3);
    // The bar's local line gives its angle: the normal of a rightward line.
    EXPECT_EQ(arms.e->inters[0].firstAngle, 64);
    EXPECT_EQ(arms.e->inters[0].secondAngle, 0);
}

TEST(EdgeMeetings, ABackupPastEitherEndOfTheChainStaysOnIt) {
    // The local angle of a crossing reads points w - backup and w + backup:
    // a negative or very long backup still reads only the chain's own points.
    // (A backup below 1 leaves the end fits one point, so the chains are
    // fitted with the default first.)
    for (int backup : {-30, 0, 1000}) {
        SCOPED_TRACE(backup);
        EcImage im(NewBWImage(200, 200));
        EdgeChain e(EdgeSettings(), im.get(), 7, 7);
        e.chains.push_back(EcArm(60, 100, 0, 0, 80));
        e.chains.push_back(EcArm(100, 100, 90, 5, 30));
        e.ApproxAll();
        ASSERT_EQ(e.chains.size(), 2u);
        e.settings.backup = backup;
        e.Intersect();
        ASSERT_EQ(e.inters.size(), 1u);
        EXPECT_NEAR(e.inters[0].point.x, 100, 1e-3);
    }
}

TEST(EdgeMeetings, CornersNearTheBorderAreDropped) {
    const int w = 160, h = 120, hs = 7, vs = 5;
    struct Case {
        double cx, cy, right, down;  // corner and the arms' directions away from it
        bool kept;
    };
    const Case cases[] = {
        {hs, 60, 0, 90, true},           {hs - 1, 60, 0, 90, false},      {w - hs - 1, 60, 180, 90, true},
        {w - hs, 60, 180, 90, false},    {80, vs, 0, 90, true},           {80, vs - 1, 0, 90, false},
        {80, h - vs - 1, 0, 270, true},  {80, h - vs, 0, 270, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cx << "," << c.cy);
        EcImage im(NewBWImage(w, h));
        EdgeChain e(EdgeSettings(), im.get(), hs, vs);
        e.chains.push_back(EcArm(c.cx, c.cy, c.right, 3));
        e.chains.push_back(EcArm(c.cx, c.cy, c.down, 3));
        e.ApproxAll();
        e.Intersect();
        EXPECT_EQ(e.inters.size(), c.kept ? 1u : 0u);
    }
}

TEST(EdgeMeetings, OnePairGivesOneRecordAtTheMean) {
    // A corner on the corner of four grid cells: both chains are listed in
    // all four and both ends find it; one record remains.
    EcArms arms(256, 256, EcPair(EcArm(128, 128, 200, 3), EcArm(128, 128, 280, 3)));
    EXPECT_EQ(arms.e->inters.size(), 1u);
    // Records of one pair merge into their mean, in pair order; the first
    // record of a run gives angles and strength.
    EcImage im(NewBWImage(64, 64));
    EdgeChain e(EdgeSettings(), im.get(), 7, 7);
    auto rec = [](int a, int b, float x, float y, int angle, float s) {
        EdgeInter in;
        in.first = a;
        in.second = b;
        in.point = FPoint(x, y);
        in.firstAngle = angle;
        in.strength = s;
        return in;
    };
    e.inters = {rec(1, 2, 10, 10, 5, 100), rec(0, 1, 4, 6, 7, 200), rec(1, 2, 12, 14, 9, 300),
                rec(0, 2, 1, 1, 11, 400), rec(1, 2, 14, 12, 13, 500)};
    e.Recombine();
    ASSERT_EQ(e.inters.size(), 3u);
    EXPECT_EQ(e.inters[0].second, 1);
    EXPECT_EQ(e.inters[1].second, 2);
    EXPECT_EQ(e.inters[2].first, 1);
    EXPECT_FLOAT_EQ(e.inters[2].point.x, 12.0f);
    EXPECT_FLOAT_EQ(e.inters[2].point.y, 12.0f);
    EXPECT_EQ(e.inters[2].firstAngle, 5);
    EXPECT_FLOAT_EQ(e.inters[2].strength, 100.0f);
}

// ---- Rendered corners ----

TEST(EdgeCorners, RectangleCornersAreFoundWithinAPixel) {
    struct Case {
        double degrees, noise;
    };
    const Case cases[] = {{3, 0}, {7, 0}, {11, 0}, {-6, 0}, {5, 400}, {9, 800}};
    const int w = 160, h = 120;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.degrees << " degrees, noise " << c.noise);
        const EcRect r{80.3, 60.7, 42, 30, c.degrees};
        EcImage im = EcRender(w, h, r, 14000, 46000, c.noise);
        auto e = EcCorners(im.get());
        for (auto [x, y] : r.Corners()) {
            int near = 0;
            for (const EdgeInter& in : e->inters)
                near += std::hypot(in.point.x + 0.5 - x, in.point.y + 0.5 - y) <= 1.0;
            EXPECT_EQ(near, 1) << "corner " << x << "," << y;
        }
        EXPECT_EQ(e->inters.size(), 4u);
    }
}

// ---- Corner blips ----

class EdgeBlipsTest : public corvex::test::FreshSceneTest {
protected:
    void TearDown() override {
        app->FlushShots();
        FreshSceneTest::TearDown();
    }
    std::vector<Blip> Blips(int frame) {
        std::vector<Blip> out(size_t(app->NBlip(0, frame)));
        for (size_t i = 0; i < out.size(); i++) app->GetBlip(0, frame, int(i), out[i]);
        return out;
    }
    // Frames 0 .. n - 1 of shot 0 from 8-bit grey pictures, frame f from draw(f).
    void Footage(int w, int h, int n, const std::function<std::vector<uint8_t>(int)>& draw) {
        dir = std::make_unique<TempDir>();
        for (int f = 0; f < n; f++) {
            const std::vector<uint8_t> grey = draw(f);
            ImgBuffer* img = MakeGenericImgBuffer(w, h, nullptr, 1);
            std::vector<uint8_t> row(size_t(w) * 3);
            for (int y = 0; y < h; y++) {
                for (int x = 0; x < w; x++)
                    row[size_t(x) * 3] = row[size_t(x) * 3 + 1] = row[size_t(x) * 3 + 2] = grey[size_t(y) * w + x];
                img->SetPix(0, y, w, row.data());
            }
            char name[32];
            std::snprintf(name, sizeof name, "/rect.%04d.bmp", f + 1);
            ASSERT_EQ(WriteStillImage((dir->path() + name).c_str(), img, nullptr, 1.0), 1);
            img->OptRelease();
        }
        {
            UndoSuspender quiet(app);
            app->SetShotName(0, (dir->path() + "/rect.0001.bmp").c_str());
            app->SetShotStart(0, 0);
            app->SetShotEnd(0, n - 1);
            app->SetShotAspect(0, double(w) / h);
        }
        app->FlushShot(0);
    }
    std::unique_ptr<TempDir> dir;
};

// An 8-bit picture of the rectangle with spots beside it: flat discs that
// only the big pass sees as peaks (the small filter leaves their tops flat)
// and small Gaussian spots.
std::vector<uint8_t> EcPicture(int w, int h, const EcRect& r) {
    const std::vector<double> cover = EcCoverage(w, h, r);
    std::vector<uint8_t> out(cover.size());
    struct Spot {
        double x, y, sigma, height;
    };
    const Spot spots[] = {{200.5, 22.5, 1.2, 80}, {200.5, 100.5, 1.2, -60}, {205.2, 60.4, 1.3, 70}};
    const Spot discs[] = {{22.5, 25.5, 7, 60}, {22.5, 95.5, 7, -60}};
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            double v = 180 - 120 * cover[size_t(y) * w + x];
            for (const Spot& d : discs) {
                int in = 0;
                for (int j = 0; j < 4; j++)
                    for (int i = 0; i < 4; i++) in += std::hypot(x + (i + 0.5) / 4 - d.x, y + (j + 0.5) / 4 - d.y) < d.sigma;
                v += d.height * in / 16;
            }
            for (const Spot& s : spots) {
                const double dx = x + 0.5 - s.x, dy = y + 0.5 - s.y;
                v += s.height * std::exp(-(dx * dx + dy * dy) / (2 * s.sigma * s.sigma));
            }
            out[size_t(y) * w + x] = uint8_t(std::lround(std::clamp(v, 0.0, 255.0)));
        }
    return out;
}

TEST_F(EdgeBlipsTest, CornerBlipsFollowTheExistingOnes) {
    EcImage im(NewBWImage(200, 150));
    EdgeChain e(EdgeSettings(), im.get(), 7, 5);
    auto rec = [](float x, float y, int a, int b, float strength) {
        EdgeInter in;
        in.point = FPoint(x, y);
        in.firstAngle = a;
        in.secondAngle = b;
        in.strength = strength;
        return in;
    };
    // Angle codes to 5-bit directions (the nearest of 32): 0 -> 0, 64 -> 8,
    // 12 -> 2 (rounds up), 11 -> 1, 252 -> 0 (wraps), 200 -> 25, 10 -> 1.
    // The pair is ordered so that the second lies at most half a turn on.
    struct Case {
        EdgeInter in;
        int type, amplitude;
    };
    const Case cases[] = {
        {rec(50, 40, 0, 64, 1234.4f), 0x2000 | (0 << 5) | 8, 1234},
        {rec(10.25f, 140.5f, 64, 0, 99.5f), 0x2000 | (0 << 5) | 8, 100},
        {rec(100, 75, 12, 11, 70000), 0x2000 | (1 << 5) | 2, 65535},
        {rec(150, 20, 200, 10, 5), 0x2000 | (25 << 5) | 1, 5},
        {rec(0, 0, 252, 128, 5), 0x2000 | (0 << 5) | 16, 5},
        {rec(199, 149, 40, 168, 5), 0x2000 | (5 << 5) | 21, 5},
    };
    for (const Case& c : cases) e.inters.push_back(c.in);
    Blip old = DefaultBlip();
    old.type = kBlipSmallBright;
    old.size = 7;
    old.uv = FPoint(0.25f, -0.5f);
    app->AddBlip(0, 3, old);
    app->SetBlip(0, 3, 2, old);  // an empty slot at 1 is copied too
    e.SaveAsBlips(app, 0, 3);
    const std::vector<Blip> blips = Blips(3);
    ASSERT_EQ(blips.size(), 3 + std::size(cases));
    EXPECT_EQ(blips[0].type, kBlipSmallBright);
    EXPECT_EQ(blips[1].type, -1);
    EXPECT_EQ(blips[2].uv.x, 0.25f);
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(i);
        const Blip& b = blips[3 + i];
        const EdgeInter& in = cases[i].in;
        EXPECT_EQ(b.type, cases[i].type);
        EXPECT_NE(b.type & 0x2000, 0);
        EXPECT_EQ(b.type & 0x4000, 0);
        EXPECT_EQ(b.size, 0);
        EXPECT_EQ(b.amplitude, cases[i].amplitude);
        EXPECT_EQ(b.trk, -1);
        EXPECT_EQ(b.previous, -1);
        EXPECT_EQ(b.following, -1);
        EXPECT_EQ(b.obj, -1);
        EXPECT_FLOAT_EQ(b.uv.x, float((in.point.x + 0.5) * 2 / 200 - 1));
        EXPECT_FLOAT_EQ(b.uv.y, float((in.point.y + 0.5) * 2 / 150 - 1));
    }
    // Without meetings the list comes back as it was.
    EdgeChain none(EdgeSettings(), im.get(), 7, 5);
    none.SaveAsBlips(app, 0, 3);
    EXPECT_EQ(Blips(3).size(), 3 + std::size(cases));
}

TEST_F(EdgeBlipsTest, DetectionEndsWithCornersOfTheRectangle) {
    const int w = 240, h = 120;
    const EcRect r{110.4, 60.3, 45, 32, 6};
    Footage(w, h, 3, [&](int) { return EcPicture(w, h, r); });
    app->SetShotBigBlipSize(0, 9);
    app->SetShotSmallBlipSize(0, 3);
    app->SetShotBigBlipDens(0, 0.001);
    app->SetShotSmallBlipDens(0, 0.002);
    // Off: no corner blips.
    app->SetShotDoCorners(0, 0);
    ASSERT_EQ(app->FindBlipsInRange(0, 0, 0), 1);
    for (const Blip& b : Blips(0)) EXPECT_EQ(b.type & 0x2000, 0);

    app->SetShotDoCorners(0, 1);
    std::vector<std::vector<Blip>> runs;
    for (int threads : {1, 8}) {
        PoolScope pool(threads);
        ASSERT_EQ(app->FindBlipsInRange(0, 0, 2), 1);
        runs.push_back(Blips(1));
    }
    ASSERT_EQ(runs[0].size(), runs[1].size());
    EXPECT_EQ(std::memcmp(runs[0].data(), runs[1].data(), sizeof(Blip) * runs[0].size()), 0)
        << "the same list on 1 and 8 threads";
    const std::vector<Blip>& blips = runs[0];
    // Big blips, then small ones, then corners.
    auto rank = [](const Blip& b) { return b.type & 0x2000 ? 2 : b.type & 0x4000 ? 0 : 1; };
    int seen[3] = {};
    for (size_t i = 0; i < blips.size(); i++) {
        seen[rank(blips[i])]++;
        if (i > 0) {
            EXPECT_LE(rank(blips[i - 1]), rank(blips[i])) << i;
        }
    }
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
    EXPECT_EQ(seen[2], 4);
    // vsize follows the image aspect: 7 / 2 rounds to 4, made odd 5; the
    // corners are where the rectangle's are.
    for (auto [x, y] : r.Corners()) {
        int near = 0;
        for (const Blip& b : blips)
            if (rank(b) == 2 && std::hypot((b.uv.x + 1) * w / 2 - x, (b.uv.y + 1) * h / 2 - y) <= 1.0) near++;
        EXPECT_EQ(near, 1) << x << "," << y;
    }
}

// Black bars (a pillarbox, a letterbox) are no part of the picture: a scene
// edge running into one meets its straight edge in a corner that slides
// along it as the scene moves, and a spot cut by it peaks on it. No blip is
// made in a bar or at its edge; the picture between the bars keeps its
// corners. A dark flat ground that something touches on a few pixels only,
// or that runs on past its ends, is picture, and the corners where things
// meet it are kept.
TEST_F(EdgeBlipsTest, BlackBarsMakeNoBlips) {
    const int w = 240, h = 160;
    struct Case {
        const char* what;
        EcRect rect;
        int sideBars, topBars;  // bar widths
        bool stripeAcross;      // a bright stripe running into the bars: across, or down
        double ground;          // the picture's ground level; none: a bright rectangle on black
    };
    const Case cases[] = {
        {"pillarbox", {110.4, 70.3, 40, 28, 6}, 30, 0, true, 180},
        {"letterbox", {110.4, 80.3, 40, 25, 6}, 0, 25, false, 180},
        {"pillarbox and letterbox", {110.4, 80.3, 40, 25, 6}, 30, 20, true, 180},
        {"a dark ground touched by the rectangle", {110.4, 80.3, 45, 32, 6}, 0, 0, false, -1},
        // Upright and taller than half the frame: most of its first column
        // differs from the ground, which still runs above and below it.
        {"an upright card on a dark ground", {120.4, 80.3, 40, 50, 0}, 0, 0, false, -1},
    };
    const int n = int(std::size(cases));
    Footage(w, h, n, [&](int f) {
        const Case& c = cases[f];
        const std::vector<double> cover = EcCoverage(w, h, c.rect);
        std::vector<uint8_t> grey(cover.size());
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                const double k = cover[size_t(y) * w + x];
                double v = c.ground < 0 ? 200 * k : c.ground - 120 * k;
                if (c.ground >= 0 && (c.stripeAcross ? y >= 120 && y < 128 : x >= 200 && x < 208)) v = 240;
                const bool bar = x < c.sideBars || x >= w - c.sideBars || y < c.topBars || y >= h - c.topBars;
                grey[size_t(y) * w + x] = bar ? 0 : uint8_t(std::lround(v));
            }
        return grey;
    });
    app->SetShotBigBlipSize(0, 9);
    app->SetShotSmallBlipSize(0, 3);
    app->SetShotBigBlipDens(0, 0.001);
    app->SetShotSmallBlipDens(0, 0.002);
    app->SetShotDoCorners(0, 1);
    ASSERT_EQ(app->FindBlipsInRange(0, 0, n - 1), 1);
    for (int f = 0; f < n; f++) {
        const Case& c = cases[f];
        SCOPED_TRACE(c.what);
        const std::vector<Blip> blips = Blips(f);
        for (const Blip& b : blips) {
            const double x = (b.uv.x + 1) * w / 2 - 0.5, y = (b.uv.y + 1) * h / 2 - 0.5;
            // In a bar or within 4 px of its edge (which lies half a pixel
            // beyond the last bar pixel's centre).
            const bool atBar = (c.sideBars > 0 && (x < c.sideBars + 3.5 || x > w - c.sideBars - 4.5)) ||
                               (c.topBars > 0 && (y < c.topBars + 3.5 || y > h - c.topBars - 4.5));
            EXPECT_FALSE(atBar) << "a blip of type " << b.type << " at " << x << "," << y;
        }
        for (auto [x, y] : c.rect.Corners()) {
            int near = 0;
            for (const Blip& b : blips)
                near += (b.type & kBlipCorner) &&
                        std::hypot((b.uv.x + 1) * w / 2 - x, (b.uv.y + 1) * h / 2 - y) <= 1.0;
            EXPECT_EQ(near, 1) << "the rectangle's corner at " << x << "," << y;
        }
    }
}

// ---- Displays ----

TEST(EdgeDisplays, WheelColours) {
    struct Case {
        double brightness, hue;
        int r, g, b;
    };
    const Case cases[] = {
        {1, 0, 255, 0, 0},      {1, 1, 0, 255, 0},       {1, 2, 0, 0, 255},        {1, 3, 255, 0, 0},
        {1, -1, 0, 0, 255},     {1, 4.5, 0, 180, 180},   {0.5, 0.5, 90, 90, 0},    {1, 2.75, 221, 0, 128},
        {0, 1.3, 0, 0, 0},      {0.9, 0.25, 199, 115, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.brightness << " " << c.hue);
        int r = -1, g = -1, b = -1;
        EdgeChain::Hang2RGB(c.brightness, c.hue, r, g, b);
        EXPECT_EQ(r, c.r);
        EXPECT_EQ(g, c.g);
        EXPECT_EQ(b, c.b);
    }
}

// The pixel (x, y) of a bottom-up 24-bit block as red, green, blue.
std::vector<int> EcPixel(const BITMAPINFOHEADER& hdr, const void* bits, int x, int y) {
    const int rowBytes = (3 * hdr.biWidth + 3) & ~3;
    const auto* p = static_cast<const uint8_t*>(bits) + size_t(hdr.biHeight - 1 - y) * rowBytes + 3 * x;
    return {p[2], p[1], p[0]};
}

TEST(EdgeDisplays, EdgeAndChainBitmaps) {
    const int w = 150, h = 90;
    EcImage im(NewBWImage(w, h));
    EdgeChain e(EdgeSettings(), im.get(), 7, 7);
    // The edge image: brightness saturates at 8000.
    e.magnitude[size_t(10) * w + 20] = 4000;
    e.direction[size_t(10) * w + 20] = 128;
    e.magnitude[size_t(11) * w + 20] = 16000;
    e.direction[size_t(11) * w + 20] = 64;
    BITMAPINFOHEADER hdr;
    void* bits = nullptr;
    e.SetEInto(hdr, bits);
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(hdr.biWidth, w);
    EXPECT_EQ(hdr.biHeight, h);
    EXPECT_EQ(hdr.biBitCount, 24);
    int r, g, b;
    EdgeChain::Hang2RGB(0.5, 1.5, r, g, b);
    EXPECT_EQ(EcPixel(hdr, bits, 20, 10), (std::vector<int>{r, g, b}));
    EdgeChain::Hang2RGB(1, 0.75, r, g, b);
    EXPECT_EQ(EcPixel(hdr, bits, 20, 11), (std::vector<int>{r, g, b}));
    EXPECT_EQ(EcPixel(hdr, bits, 0, 0), (std::vector<int>{0, 0, 0}));
    std::free(bits);

    // The chain image: two arms and their corner on black.
    e.chains.push_back(EcArm(60, 40, 0, 4));
    e.chains.push_back(EcArm(60, 40, 90, 4, 30));
    e.ApproxAll();
    e.Intersect();
    ASSERT_EQ(e.inters.size(), 1u);
    e.SetCInto(hdr, bits);
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(hdr.biWidth, w);
    EXPECT_EQ(hdr.biHeight, h);
    // The first arm runs rightward (normal code 64), the second downward (128).
    EdgeChain::Hang2RGB(0.9, 64 * 3.0 / 256, r, g, b);
    EXPECT_EQ(EcPixel(hdr, bits, 70, 40), (std::vector<int>{r, g, b}));
    EdgeChain::Hang2RGB(0.9, 128 * 3.0 / 256, r, g, b);
    EXPECT_EQ(EcPixel(hdr, bits, 60, 50), (std::vector<int>{r, g, b}));
    EXPECT_EQ(EcPixel(hdr, bits, 60, 40), (std::vector<int>{240, 240, 240}));
    EXPECT_EQ(EcPixel(hdr, bits, 20, 10), (std::vector<int>{0, 0, 0}));
    std::free(bits);
}

TEST_F(EdgeBlipsTest, ExamineEdgesShowsTheFrame) {
    const int w = 240, h = 120;
    const EcRect r{110.4, 60.3, 45, 32, 6};
    Footage(w, h, 1, [&](int) { return EcPicture(w, h, r); });
    BITMAPINFOHEADER edges, chains;
    void* edgeBits = nullptr;
    void* chainBits = nullptr;
    app->ExamineEdges(0, 0, edges, edgeBits, 5);
    app->ExamineEdges(0, 0, chains, chainBits, 6);
    ASSERT_NE(edgeBits, nullptr);
    ASSERT_NE(chainBits, nullptr);
    for (const BITMAPINFOHEADER* hdr : {&edges, &chains}) {
        EXPECT_EQ(hdr->biWidth, w);
        EXPECT_EQ(hdr->biHeight, h);
        EXPECT_EQ(hdr->biBitCount, 24);
    }
    // On the rectangle's edges both show colour; the chain image paints its
    // corners white-grey and leaves the ground black.
    int lit = 0, white = 0, litChains = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const std::vector<int> e = EcPixel(edges, edgeBits, x, y), c = EcPixel(chains, chainBits, x, y);
            lit += e[0] + e[1] + e[2] > 100;
            white += c == std::vector<int>{240, 240, 240};
            litChains += c[0] + c[1] + c[2] > 0;
        }
    EXPECT_GT(lit, 300);
    EXPECT_EQ(white, 4);
    EXPECT_GT(litChains, 150);
    EXPECT_LT(litChains, 600);
    std::free(edgeBits);
    std::free(chainBits);
}

}  // namespace
