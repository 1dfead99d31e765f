// The vector bilinear sampler against its plain form: the same bits for every
// channel layout, batch length and kind of position (edges, outside, NaN),
// and so the same warp figure of merit.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "engine/planar/zp_image.h"
#include "engine/planar/zsample_filters.h"
#include "engine/planar/zwarper.h"
#include "engine/platform/cpu_features.h"
#include "testsupport/pool_scope.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::PoolScope;
using corvex::test::Rng;

bool MachineHasAVX2() { return __builtin_cpu_supports("avx2"); }

// Sets the AVX2 bit for the scope's life and restores the old bits.
class Avx2Bit {
public:
    explicit Avx2Bit(bool on) : saved(cpu_features) {
        cpu_features = on ? (cpu_features | kCpuAVX2) : (cpu_features & ~kCpuAVX2);
    }
    ~Avx2Bit() { cpu_features = saved; }

private:
    int saved;
};

std::unique_ptr<ZPImage> Source(int w, int h, int planes, int ox, int oy) {
    std::unique_ptr<ZPImage> z(NewZPImage(w, h, planes));
    std::uniform_real_distribution<float> u(0, 200), v(0, 1);
    const bool hasV = planes == 2 || planes == 4;
    for (int y = 0; y < h; y++) {
        for (int c = 0; c < planes; c++)
            for (int x = 0; x < w; x++) z->At(x, y, c) = hasV && c == 0 ? v(Rng()) : u(Rng());
        z->ZeroPadding(y);
    }
    z->originX = ox;
    z->originY = oy;
    z->sourceWidth = w + ox + 5;
    z->sourceHeight = h + oy + 4;
    z->whiteLevel = 255;
    z->clipLevel = 255;
    return z;
}

// A position of one kind around a source whose pixels run lo .. hi.
float Position(int kind, float lo, float hi) {
    std::uniform_real_distribution<float> in(lo, hi), wide(lo - 6, hi + 6);
    std::uniform_int_distribution<int> whole{int(lo), int(hi)};
    switch (kind) {
        case 0:
            return in(Rng());
        case 1:
            return float(whole(Rng()));
        case 2:
            return wide(Rng());
        case 3:
            return hi + 0.5f;
        case 4:
            return lo - 0.25f;
        case 5:
            return hi;
        case 6:
            return std::numeric_limits<float>::quiet_NaN();
        case 7:
            return -std::numeric_limits<float>::infinity();
        case 8:
            return 3e9f;
        default:
            return -0.0f;
    }
}

TEST(ZSamplerFormsTest, VectorBilinearGivesThePlainFormsBits) {
    if (!MachineHasAVX2()) GTEST_SKIP() << "no AVX2 on this machine";
    const ZSampler forms[4] = {ZBiLin1Sampler, ZBiLin2Sampler, ZBiLin3Sampler, ZBiLin4Sampler};
    std::uniform_int_distribution<int> kind(0, 9), mostlyIn(0, 3);
    for (int planes = 1; planes <= 4; planes++) {
        auto src = Source(23, 17, planes, 4, 3);
        std::unique_ptr<ResampleData> rs(MakeResampler(src.get()));
        const int outPlanes = planes < 3 ? 2 : 4;
        for (int n = 0; n <= FGulp::kMax; n++) {
            for (int trial = 0; trial < 4; trial++) {
                FGulpPt pos;
                pos.x.count = pos.y.count = n;
                for (int i = 0; i < FGulp::kMax; i++) {
                    // Lanes past n hold junk the vector form must neither trust nor write.
                    // Trial 0 mixes every kind; 1-2 are mostly inside; 3 wholly inside
                    // (no lane clamped, the vector form's pair loads).
                    const int k = trial == 0   ? kind(Rng())
                                  : trial == 3 ? 0
                                               : (mostlyIn(Rng()) == 0 ? kind(Rng()) : 0);
                    pos.x[i] = i < n ? Position(k, 4, trial == 3 ? 25.5f : 26)
                                     : std::numeric_limits<float>::quiet_NaN();
                    pos.y[i] = i < n ? Position(trial == 0 ? kind(Rng()) : 0, 3, 19) : 1e30f;
                }
                std::unique_ptr<ZPImage> want(NewZPImage(FGulp::kMax + 8, 1, outPlanes));
                std::unique_ptr<ZPImage> got(NewZPImage(FGulp::kMax + 8, 1, outPlanes));
                for (int c = 0; c < outPlanes; c++)
                    for (int x = 0; x < want->planeStride; x++) want->At(x, 0, c) = got->At(x, 0, c) = -7.0f;
                ZBiLinPlainSampler(rs.get(), pos, want.get(), 3);
                {
                    Avx2Bit avx2(true);
                    forms[planes - 1](rs.get(), pos, got.get(), 3);
                }
                ASSERT_EQ(
                    std::memcmp(want->pix, got->pix, sizeof(float) * size_t(want->planeStride) * outPlanes),
                    0)
                    << "planes " << planes << " n " << n << " trial " << trial;
            }
        }
    }
}

TEST(ZSamplerFormsTest, EmptySourceGivesZerosInBothForms) {
    auto src = Source(5, 5, 3, 0, 0);
    std::unique_ptr<ResampleData> rs(MakeResampler(src.get()));
    rs->bounds[2] = rs->bounds[0] - 1;  // no column left
    FGulpPt pos;
    pos.x.count = pos.y.count = 20;
    for (int i = 0; i < 20; i++) pos.x[i] = pos.y[i] = 1.5f;
    for (bool on : {false, true}) {
        if (on && !MachineHasAVX2()) continue;
        Avx2Bit bit(on);
        std::unique_ptr<ZPImage> out(NewZPImage(24, 1, 4));
        for (int c = 0; c < 4; c++)
            for (int x = 0; x < 24; x++) out->At(x, 0, c) = 5.0f;
        ZBiLin3Sampler(rs.get(), pos, out.get(), 0);
        for (int c = 0; c < 4; c++)
            for (int x = 0; x < 20; x++) EXPECT_EQ(out->At(x, 0, c), 0.0f) << on << " " << c << " " << x;
    }
}

// A perspective warp of an RGB and a VRGB source: the figure of merit and its
// weight are the same doubles whichever sampler form and thread count.
TEST(ZSamplerFormsTest, WarpFigureOfMeritIsTheSameInBothForms) {
    if (!MachineHasAVX2()) GTEST_SKIP() << "no AVX2 on this machine";
    for (int planes : {3, 4}) {
        auto src = Source(120, 90, planes, 0, 0);
        src->sourceWidth = 120;
        src->sourceHeight = 90;
        std::unique_ptr<ResampleData> rs(MakeResampler(src.get()));
        rs->SetFilter(0);
        const Vector c[4] = {Vector(-0.8, -0.7, 1.1), Vector(0.7, -0.8, 0.9), Vector(-0.7, 0.8, 1.0),
                             Vector(0.9, 0.75, 1.2)};
        const int W = 77, H = 61;
        const RecT all{0, 0, W - 1, H - 1};
        std::unique_ptr<ZPImage> ref;
        {
            Avx2Bit plain(false);
            ref.reset(ZSerWarper(nullptr, rs.get(), c, 1, W, H, all));
        }
        ASSERT_TRUE(ref);
        Vector moved[4];
        for (int i = 0; i < 4; i++) moved[i] = c[i] + Vector(0.011 * (i + 1), -0.007 * i, 0.003);
        std::unique_ptr<ZPImage> work(NewZPImage(W, 16, ref->channels));
        double wPlain = 0, wFast = 0;
        double plainFom = 0;
        {
            Avx2Bit plain(false);
            plainFom = ZSerWarpFOM(ref.get(), work.get(), rs.get(), moved, 1, W, H, 0, all, &wPlain);
        }
        EXPECT_GT(plainFom, 0.5);
        EXPECT_GT(wPlain, 100.0);
        Avx2Bit fast(true);
        EXPECT_EQ(ZSerWarpFOM(ref.get(), work.get(), rs.get(), moved, 1, W, H, 0, all, &wFast), plainFom);
        EXPECT_EQ(wFast, wPlain);
        for (int threads : {1, 8}) {
            PoolScope pool(threads);
            double wp = 0;
            EXPECT_EQ(ZParWarpFOM(ref.get(), work.get(), rs.get(), moved, 1, W, H, all, &wp), plainFom)
                << planes << " " << threads;
            EXPECT_EQ(wp, wPlain);
        }
    }
}

}  // namespace
