// The quadratic peak fit of blip detection: its least-squares operator
// against numpy, sub-pixel centres of synthetic Gaussian bumps, and the
// shapes it must refuse.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/autotrack/blip_filters.h"
#include "testsupport/number_exchange.h"
#include "testsupport/testsupport.h"

namespace {

constexpr int kPfW = 40, kPfH = 32, kPfStride = 48;

// A kPfW x kPfH grey image of f(x, y) at pixel centres, rounded and clamped to 16 bits.
std::vector<uint16_t> PfImage(const std::function<double(double, double)>& f) {
    std::vector<uint16_t> im(size_t(kPfStride) * kPfH + 8, 0);
    for (int y = 0; y < kPfH; y++)
        for (int x = 0; x < kPfW; x++) {
            const double v = std::round(f(x, y));
            im[size_t(y) * kPfStride + x] = uint16_t(v < 0 ? 0 : v > 65535 ? 65535 : v);
        }
    return im;
}

int PfFit(const std::vector<uint16_t>& im, int x, int y, FPoint& out) {
    return InteRgn(im.data() + size_t(y) * kPfStride + x, x, y, kPfStride, kPfW, kPfH, out);
}

// The fitted point back in pixels (pixel x's centre is x).
double PfPixelX(const FPoint& p) { return (p.x + 1) * kPfW / 2 - 0.5; }
double PfPixelY(const FPoint& p) { return (p.y + 1) * kPfH / 2 - 0.5; }

TEST(PeakFit, OperatorIsTheLeastSquaresPseudoInverse) {
    InteRgnSetup();
    ASSERT_EQ(cogen.rows, 6);
    ASSERT_EQ(cogen.cols, 25);
    const double* data = cogen.data;
    // Later calls, from several threads at once, keep the operator as it is.
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; i++) callers.emplace_back([] { InteRgnSetup(); });
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(cogen.data, data);

    if (!corvex::test::PythonHas({"numpy"})) GTEST_SKIP() << "python3-numpy missing";
    const char* script = R"(
import numpy as np
rows = [(x * x, 2 * x * y, y * y, 2 * x, 2 * y, 1) for y in range(-2, 3) for x in range(-2, 3)]
print(" ".join("%.17g" % v for v in np.linalg.pinv(np.array(rows, dtype=np.float64)).ravel()))
)";
    std::vector<double> want = corvex::test::ParseNumbers(corvex::test::RunPython(script));
    ASSERT_EQ(want.size(), 150u);
    for (int i = 0; i < 150; i++) EXPECT_NEAR(cogen.data[i], want[size_t(i)], 1e-12) << i;
}

TEST(PeakFit, GaussianBumpsCentredBetweenPixels) {
    struct Case {
        double dx, dy;
    };
    const Case offsets[] = {{0, 0},       {0.25, 0},   {0, -0.25},     {0.5, 0.5},  {-0.3, 0.4},
                            {0.45, -0.2}, {0.1, 0.35}, {-0.49, -0.49}, {0.2, -0.45}};
    struct Width {
        double sigma, tolerance;  // pixels
    };
    for (Width w : {Width{3.0, 0.02}, Width{1.5, 0.08}})
        for (int polarity : {1, -1})
            for (const Case& c : offsets) {
                SCOPED_TRACE(testing::Message() << "sigma " << w.sigma << " polarity " << polarity
                                                << " offset " << c.dx << "," << c.dy);
                const double cx = 19 + c.dx, cy = 15 + c.dy;
                auto im = PfImage([&](double x, double y) {
                    const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                    return 32768 + polarity * 30000 * std::exp(-r2 / (2 * w.sigma * w.sigma));
                });
                const int px = int(std::floor(cx + 0.5)), py = int(std::floor(cy + 0.5));
                FPoint out;
                ASSERT_EQ(PfFit(im, px, py, out), 1);
                EXPECT_NEAR(PfPixelX(out), cx, w.tolerance);
                EXPECT_NEAR(PfPixelY(out), cy, w.tolerance);
            }
}

TEST(PeakFit, RefusesRidgesSaddlesFlatWindowsAndDistantStationaryPoints) {
    struct Case {
        const char* name;
        std::function<double(double, double)> f;
        int result;
    };
    const double cx = 19.2, cy = 14.9;
    auto bump = [=](double sx, double sy) {
        return [=](double x, double y) {
            return 10000 + 40000 * std::exp(-(x - cx) * (x - cx) / (2 * sx * sx) -
                                            (y - cy) * (y - cy) / (2 * sy * sy));
        };
    };
    const Case cases[] = {
        // Axes 1.5 and 20 pixels: far more than five times longer than wide.
        {"ridge", bump(1.5, 20), 0},
        {"straight ridge",
         [=](double x, double) { return 10000 + 40000 * std::exp(-(x - cx) * (x - cx) / 4.5); }, 0},
        {"diagonal ridge",
         [=](double x, double y) {
             const double u = (x - cx + y - cy) / std::sqrt(2.0), v = (x - cx - y + cy) / std::sqrt(2.0);
             return 10000 + 40000 * std::exp(-u * u / 4.5 - v * v / 800);
         },
         0},
        // Axes 2 and 3 pixels: curvatures about 2.25 apart, a compact peak.
        {"ellipse", bump(2, 3), 1},
        {"saddle",
         [=](double x, double y) { return 30000 + 300 * ((x - cx) * (x - cx) - (y - cy) * (y - cy)); }, 0},
        {"flat", [](double, double) { return 20000; }, 0},
        {"plane", [](double x, double y) { return 1000 + 700 * x + 300 * y; }, 0},
        {"slope past the window",
         [=](double x, double y) {
             return 30000 + 3000 * x - 100 * ((x - 19) * (x - 19) + (y - 15) * (y - 15));
         },
         0},
    };
    for (const Case& c : cases) {
        auto im = PfImage(c.f);
        FPoint out(7, 7);
        EXPECT_EQ(PfFit(im, 19, 15, out), c.result) << c.name;
    }
}

TEST(PeakFit, BorderPixelsGiveTheirCentreWithoutReading) {
    struct Case {
        int x, y;
    };
    for (Case c : {Case{0, 10}, Case{1, 10}, Case{10, 1}, Case{kPfW - 2, 10}, Case{10, kPfH - 2},
                   Case{kPfW - 1, kPfH - 1}}) {
        FPoint out;
        EXPECT_EQ(InteRgn(nullptr, c.x, c.y, kPfStride, kPfW, kPfH, out), 1);
        EXPECT_FLOAT_EQ(out.x, float((c.x + 0.5) * 2 / kPfW - 1)) << c.x;
        EXPECT_FLOAT_EQ(out.y, float((c.y + 0.5) * 2 / kPfH - 1)) << c.y;
    }
    // The first pixels with a whole window are fitted.
    auto im =
        PfImage([](double x, double y) { return 50000 - 400 * ((x - 2) * (x - 2) + (y - 2) * (y - 2)); });
    FPoint out;
    EXPECT_EQ(PfFit(im, 2, 2, out), 1);
    EXPECT_NEAR(PfPixelX(out), 2, 1e-4);
}

TEST(PeakFit, RoundParaboloidIsAcceptedAtItsCentre) {
    for (double k : {1.0, 37.0, 500.0})
        for (int polarity : {1, -1}) {
            auto im = PfImage([=](double x, double y) {
                return 32768 - polarity * k * ((x - 19) * (x - 19) + (y - 15) * (y - 15));
            });
            FPoint out;
            // A division by zero or a 0 * infinity on the way traps here.
            feenableexcept(FE_DIVBYZERO | FE_INVALID);
            const int fitted = PfFit(im, 19, 15, out);
            fedisableexcept(FE_DIVBYZERO | FE_INVALID);
            ASSERT_EQ(fitted, 1) << k;
            EXPECT_TRUE(std::isfinite(out.x) && std::isfinite(out.y));
            EXPECT_NEAR(PfPixelX(out), 19, 1e-4);
            EXPECT_NEAR(PfPixelY(out), 15, 1e-4);
        }

    // Rounding in the operator keeps a from equalling c exactly; an operator
    // whose c row is its a row and whose b row is 0 makes the peak exactly round.
    InteRgnSetup();
    Matrix saved(cogen);
    for (int j = 0; j < 25; j++) {
        cogen(1, j) = 0;
        cogen(2, j) = cogen(0, j);
    }
    auto im =
        PfImage([](double x, double y) { return 40000 - 300 * ((x - 19) * (x - 19) + (y - 15) * (y - 15)); });
    FPoint out;
    feenableexcept(FE_DIVBYZERO | FE_INVALID);
    const int fitted = PfFit(im, 19, 15, out);
    fedisableexcept(FE_DIVBYZERO | FE_INVALID);
    cogen = saved;
    EXPECT_EQ(fitted, 1);
    EXPECT_NEAR(PfPixelX(out), 19, 1e-4);
}

}  // namespace

namespace {

// The fit's four-sums-at-once form against its plain form, bit for bit, on
// every inner pixel (and the edges, where nothing is read) of noise, of
// bumps and saddles, of flat and stepped frames: the same result and the
// same point.
TEST(PeakFit, FastFormIsThePlainFormToTheBit) {
    std::uniform_int_distribution<int> level(0, 65535);
    std::vector<std::function<double(double, double)>> frames = {
        [&](double, double) { return double(level(corvex::test::Rng())); },
        [](double x, double y) {
            return 40000 * std::exp(-((x - 17.3) * (x - 17.3) + (y - 12.6) * (y - 12.6)) / 9);
        },
        [](double x, double y) { return 30000 + 200 * (x - 20.4) * (y - 15.2); },
        [](double, double) { return 1234.0; },
        [](double x, double y) { return (int(x) / 3 + int(y) / 4) % 2 ? 60000.0 : 100.0; },
    };
    long compared = 0, found = 0;
    for (const auto& f : frames) {
        const std::vector<uint16_t> im = PfImage(f);
        for (int y = 0; y < kPfH; y++)
            for (int x = 0; x < kPfW; x++) {
                FPoint a(7, 7), b(7, 7);
                const uint16_t* at = im.data() + size_t(y) * kPfStride + x;
                const int plain = InteRgnPlain(at, x, y, kPfStride, kPfW, kPfH, a);
                const int fast = InteRgn(at, x, y, kPfStride, kPfW, kPfH, b);
                ASSERT_EQ(fast, plain) << x << "," << y;
                ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << x << "," << y;
                compared++;
                found += plain;
            }
    }
    EXPECT_EQ(compared, long(frames.size()) * kPfW * kPfH);
    EXPECT_GT(found, 100);
}

}  // namespace
