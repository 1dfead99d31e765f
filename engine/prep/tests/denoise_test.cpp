// The denoiser: its converged result against scipy's direct solution of the
// same linear system, its limits, and the same result on any thread count.
#include "engine/prep/denoise.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "engine/prep/prepare_impl.h"
#include "engine/prep/tests/prep_test_images.h"

using namespace preptest;

namespace {

// Solves (1 + 4s) u - s (sum of the four neighbours, the pixel itself standing
// in beyond an edge) = f for every channel with scipy's sparse solver.
const char* kDirect = R"(
import sys, numpy as np, scipy.sparse as sp, scipy.sparse.linalg as sl
w, h, s = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
f = np.array(sys.stdin.read().split(), dtype=np.float64).reshape(h, w, 3)
n = w * h
idx = lambda x, y: y * w + x
rows, cols, vals = [], [], []
for y in range(h):
    for x in range(w):
        i = idx(x, y)
        diag = 1.0 + 4.0 * s
        for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
            xx, yy = x + dx, y + dy
            if 0 <= xx < w and 0 <= yy < h:
                rows.append(i); cols.append(idx(xx, yy)); vals.append(-s)
            else:
                diag -= s
        rows.append(i); cols.append(i); vals.append(diag)
A = sp.csr_matrix((vals, (rows, cols)), shape=(n, n))
out = np.stack([sl.spsolve(A, f[:, :, c].ravel()) for c in range(3)], axis=1)
print(" ".join("%.9g" % v for v in out.ravel()))
)";

TEST(DeNoise, ConvergedResultSolvesItsLinearSystem) {
    if (!corvex::test::PythonHas({"numpy", "scipy"})) GTEST_SKIP() << "python3-scipy missing";
    struct Case {
        Kind kind;
        double strength;
    };
    for (Case c : {Case{kFloat, 0.1}, Case{kFloat, 0.5}, Case{kFloat, 2.0}, Case{k16, 1.0}}) {
        const int w = 17, h = 11;
        ImgBuffer* im = RandomImage(c.kind, w, h);
        auto f = Floats(im);
        std::ostringstream in;
        in.precision(9);
        for (const FPixel& p : f) in << p.r << " " << p.g << " " << p.b << "\n";
        std::istringstream out(corvex::test::RunPython(
            kDirect, {std::to_string(w), std::to_string(h), std::to_string(c.strength)}, in.str()));
        ImgBuffer* d = DeNoise(im, c.strength, 0, 0);
        ASSERT_NE(d, nullptr);
        auto got = Floats(d);
        const float stop = DenoiseLimitsFor(im).threshold;
        double worst = 0;
        for (const FPixel& p : got) {
            double r, g, b;
            out >> r >> g >> b;
            worst = std::max({worst, std::abs(p.r - r), std::abs(p.g - g), std::abs(p.b - b)});
        }
        // The iteration stops when its largest step falls below the threshold.
        // A damped Jacobi step (rate 0.8) contracts the error by at most rho,
        // the largest |1 - 0.8 lambda / (1 + 4s)| over the system's
        // eigenvalues lambda in [1, 1 + 8s]; a last step below the threshold
        // then leaves an error below threshold / (1 - rho). A 16-bit result is
        // also rounded to 16 bits on the way out.
        const double s = c.strength;
        const double rho = std::max(1 - 0.8 / (1 + 4 * s), 0.8 * (1 + 8 * s) / (1 + 4 * s) - 1);
        EXPECT_LE(worst, stop / (1 - rho) + (c.kind == k16 ? 0.5 / 65535 : 0.0)) << c.strength;
        EXPECT_GT(worst, 0.0);
        PrepFree(d);
        PrepFree(im);
    }
}

TEST(DeNoise, ConstantAndZeroStrengthKeepTheImage) {
    ImgBuffer* flat = MakeImage(kFloat, 9, 6);
    Fill(flat, FPixel{0.3f, 0.6f, 0.9f});
    ImgBuffer* d = DeNoise(flat, 5.0, 0, 0);
    EXPECT_TRUE(SamePixels(d, flat));
    PrepFree(d);
    PrepFree(flat);

    ImgBuffer* im = RandomImage(kFloat, 9, 6);
    ImgBuffer* z = DeNoise(im, 0.0, 0, 0);
    EXPECT_TRUE(SamePixels(z, im));
    PrepFree(z);
    PrepFree(im);
}

TEST(DeNoise, OneRowIsItsOwnNeighbourAndHugeStrengthStops) {
    // One row of a constant-slope ramp: with the row as its own upper and
    // lower neighbour the vertical terms vanish; still converges.
    ImgBuffer* row = MakeImage(kFloat, 8, 1);
    std::vector<FPixel> px(8);
    for (int x = 0; x < 8; x++) px[x] = FPixel{x / 8.0f, 0.5f, 1 - x / 8.0f};
    row->SetPix(0, 0, 8, px.data());
    ImgBuffer* d = DeNoise(row, 1.0, 0, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Hei(), 1);
    PrepFree(d);
    PrepFree(row);
    // A huge strength never reaches the threshold: the iteration limit ends it.
    ImgBuffer* im = RandomImage(k8, 40, 30);
    ImgBuffer* h = DeNoise(im, 1e6, 0, 0);
    ASSERT_NE(h, nullptr);
    PrepFree(h);
    PrepFree(im);
}

TEST(DeNoise, SameResultSerialAndOnOneOrEightThreads) {
    for (Kind kind : {k8, k16, kHalf, kFloat}) {
        for (auto [w, h] :
             {std::pair{61, 47}, std::pair{1, 1}, std::pair{1, 9}, std::pair{9, 1}, std::pair{2, 3}}) {
            ImgBuffer* im = RandomImage(kind, w, h);
            ImgBuffer* serial = DeNoise(im, 1.5, 0, 0);
            ASSERT_NE(serial, nullptr);
            for (int threads : {1, 3, 8}) {
                PoolScope pool(threads);
                ImgBuffer* par = DeNoise(im, 1.5, 0, 1);
                EXPECT_TRUE(SamePixels(par, serial)) << kind << " " << w << "x" << h << " on " << threads;
                PrepFree(par);
            }
            PrepFree(serial);
            PrepFree(im);
        }
    }
}

TEST(DeNoise, NewBufferKeepsInputAndAlphaInPlaceOverwrites) {
    ImgBuffer* im = RandomImage(k16, 12, 9);
    FillAlpha(im);
    ImgBuffer* before = im->Clone();
    ImgBuffer* d = DeNoise(im, 1.0, 0, 0);
    ASSERT_NE(d, im);
    EXPECT_TRUE(SamePixels(im, before));
    EXPECT_EQ(Alphas(d), Alphas(im));
    EXPECT_EQ(d->Is16Bit(), 1);
    ImgBuffer* p = DeNoise(im, 1.0, 1, 0);
    EXPECT_EQ(p, im);
    EXPECT_TRUE(SamePixels(p, d));
    PrepFree(d);
    PrepFree(before);
    PrepFree(im);
}

}  // namespace
