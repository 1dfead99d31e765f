// The vector bilinear sampler against its plain form: the same bits for every
// channel layout, batch length and kind of position (edges, outside, NaN),
// and so the same warp figure of merit. The fused warp figure of merit against
// the plain warp-then-compare form (the same doubles for every source layout,
// grey and colour, 2-D and 3-D corners, edge-cut rectangles), the bound the
// trial grid prunes with, and the grey-plane test of a source.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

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

// The fused figure of merit, its bound and the grey test.
namespace fused_fom {

// A textured source; grey copies plane 'first' into the other value planes.
std::unique_ptr<ZPImage> Source(int w, int h, int planes, bool grey, int ox, int oy) {
    std::unique_ptr<ZPImage> z(NewZPImage(w, h, planes));
    std::uniform_real_distribution<float> u(0, 255), v(0.2f, 1);
    const bool hasV = planes == 2 || planes == 4;
    const int first = hasV ? 1 : 0;
    for (int y = 0; y < h; y++) {
        for (int c = 0; c < planes; c++)
            for (int x = 0; x < w; x++) {
                const float s =
                    120 + 60 * std::sin(0.37f * x + 0.21f * y) + 30 * std::cos(0.53f * y - 0.11f * x);
                z->At(x, y, c) = hasV && c == 0
                                     ? v(Rng())
                                     : (grey && c > first ? z->At(x, y, first) : s + u(Rng()) * 0.1f);
            }
        z->ZeroPadding(y);
    }
    z->originX = ox;
    z->originY = oy;
    z->sourceWidth = 200;
    z->sourceHeight = 150;
    z->whiteLevel = 255;
    z->clipLevel = 255;
    return z;
}

struct Case {
    std::unique_ptr<ZPImage> src, ref, work;
    std::unique_ptr<ResampleData> rs;
    Vector c[4];
    int is3D = 0, W = 0, H = 0;
};

// A reference warped through corners c, and a source moved a little from it.
Case Make(int planes, bool grey, int is3D, int W = 93, int H = 67) {
    Case k;
    k.src = Source(150, 110, planes, grey, 20, 15);
    k.rs.reset(MakeResampler(k.src.get()));
    k.rs->SetFilter(0);
    k.is3D = is3D;
    if (is3D) {
        const Vector c[4] = {Vector(-0.5, -0.4, 1.1), Vector(0.45, -0.5, 0.9), Vector(-0.45, 0.5, 1.0),
                             Vector(0.6, 0.45, 1.2)};
        for (int i = 0; i < 4; i++) k.c[i] = c[i];
    } else {
        const Vector c[4] = {Vector(-0.5, -0.4, 1), Vector(0.45, -0.45, 1), Vector(-0.45, 0.5, 1),
                             Vector(0.5, 0.45, 1)};
        for (int i = 0; i < 4; i++) k.c[i] = c[i];
    }
    k.W = W;
    k.H = H;
    k.ref.reset(ZSerWarper(nullptr, k.rs.get(), k.c, is3D, k.W, k.H, RecT{0, 0, k.W - 1, k.H - 1}));
    k.work.reset(NewZPImage(k.W, 8, k.ref->channels));
    return k;
}

// Corners moved at random; some far enough to leave the source.
void Moved(const Case& k, double size, Vector* out) {
    std::uniform_real_distribution<double> d(-size, size);
    for (int i = 0; i < 4; i++) out[i] = k.c[i] + Vector(d(Rng()), d(Rng()), k.is3D ? 0.1 * d(Rng()) : 0.0);
}

// The pooled form on 1 and 8 threads gives the plain form's value and weight.
void ExpectPooledIsPlain(Case& k, Vector* m, int is3D, const RecT& r, int greyRef, double plain,
                         double wPlain, const std::string& what) {
    const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    for (int threads : {1, 8}) {
        PoolScope pool(threads);
        double wp = -3;
        const double par =
            ZParWarpFOM(k.ref.get(), k.work.get(), k.rs.get(), m, is3D, k.W, k.H, r, &wp, greyRef);
        ASSERT_TRUE(same(plain, par)) << what << " " << threads;
        ASSERT_TRUE(same(wPlain, wp));
    }
}

TEST(ZWarpFomFast, FusedRowGivesThePlainSums) {
    if (!MachineHasAVX2()) GTEST_SKIP() << "no AVX2 on this machine";
    // Full raster, a cut with unaligned ends, one within a single 8-group, one
    // column, one row, past the raster.
    const RecT rects[] = {{0, 0, 92, 66}, {5, 3, 77, 60},  {9, 4, 13, 50},
                          {9, 4, 9, 50},  {3, 30, 88, 30}, {-4, -2, 140, 90}};
    for (int planes = 1; planes <= 4; planes++)
        for (bool grey : {false, true}) {
            if (grey && planes < 3) continue;
            for (int is3D : {0, 1}) {
                Case k = Make(planes, grey, is3D);
                EXPECT_EQ(k.rs->sameValues, grey ? 1 : 0);
                for (const RecT& r : rects) {
                    // A grey source warps into a grey reference: the fused
                    // rows then compare one value plane for three.
                    const int greyRef = ZRefValuesSame(k.ref.get(), r);
                    EXPECT_EQ(greyRef, grey ? 1 : 0);
                    for (int trial = 0; trial < 12; trial++) {
                        Vector m[4];
                        Moved(k, trial < 4 ? 0.01 : trial < 10 ? 0.2 : 1.5, m);
                        if (trial == 11) m[1].x = std::numeric_limits<double>::quiet_NaN();
                        // A one-column or one-row rectangle leaves the weight untouched.
                        double wPlain = -1, wFast = -1;
                        const double plain = ZSerWarpFOMPlain(k.ref.get(), k.work.get(), k.rs.get(), m, is3D,
                                                              k.W, k.H, 2, r, &wPlain);
                        const double fast = ZSerWarpFOM(k.ref.get(), k.work.get(), k.rs.get(), m, is3D, k.W,
                                                        k.H, 3, r, &wFast, greyRef);
                        const auto same = [](double a, double b) {
                            return std::memcmp(&a, &b, sizeof a) == 0;
                        };
                        ASSERT_TRUE(same(plain, fast))
                            << planes << grey << is3D << " " << trial << ": " << plain << " " << fast;
                        ASSERT_TRUE(same(wPlain, wFast));
                        // The pooled form does not test the rectangle first
                        // (every third trial is enough for it).
                        const bool flat = r.left >= r.right || r.top >= r.bottom || trial % 3 != 0;
                        if (!flat)
                            ExpectPooledIsPlain(
                                k, m, is3D, r, greyRef, plain, wPlain,
                                std::to_string(planes) + std::to_string(grey) + std::to_string(is3D));
                    }
                }
            }
        }
}

// Rows longer than the fused form's chunk of groups (and several rows a call
// in the pooled form): the same doubles as the plain form.
TEST(ZWarpFomFast, WideRowsGiveThePlainSums) {
    if (!MachineHasAVX2()) GTEST_SKIP() << "no AVX2 on this machine";
    const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    for (int planes = 1; planes <= 4; planes++)
        for (bool grey : {false, true}) {
            if (grey && planes < 3) continue;
            for (int is3D : {0, 1}) {
                Case k = Make(planes, grey, is3D, 1000, 9);
                for (const RecT& r : {RecT{0, 0, 999, 8}, RecT{3, 1, 790, 7}, RecT{389, 0, 775, 8}}) {
                    const int greyRef = ZRefValuesSame(k.ref.get(), r);
                    for (int trial = 0; trial < 3; trial++) {
                        Vector m[4];
                        Moved(k, trial == 0 ? 0.01 : trial == 1 ? 0.2 : 1.5, m);
                        double wPlain = -1, wFast = -1;
                        const double plain = ZSerWarpFOMPlain(k.ref.get(), k.work.get(), k.rs.get(), m, is3D,
                                                              k.W, k.H, 2, r, &wPlain);
                        const double fast = ZSerWarpFOM(k.ref.get(), k.work.get(), k.rs.get(), m, is3D, k.W,
                                                        k.H, 3, r, &wFast, greyRef);
                        ASSERT_TRUE(same(plain, fast)) << planes << grey << is3D << " " << trial;
                        ASSERT_TRUE(same(wPlain, wFast));
                        ExpectPooledIsPlain(
                            k, m, is3D, r, greyRef, plain, wPlain,
                            std::to_string(planes) + std::to_string(grey) + std::to_string(is3D));
                    }
                }
            }
        }
}

// A grey-marked source must be grey to the bit: one value apart is colour.
TEST(ZWarpFomFast, GreyPlanesAreFoundBitForBit) {
    for (int planes : {3, 4}) {
        auto s = Source(40, 9, planes, true, 0, 0);
        std::unique_ptr<ResampleData> a(MakeResampler(s.get()));
        EXPECT_EQ(a->sameValues, 1);
        s->At(39, 8, planes - 1) = std::nextafter(s->At(39, 8, planes - 1), 1e9f);
        std::unique_ptr<ResampleData> b(MakeResampler(s.get()));
        EXPECT_EQ(b->sameValues, 0);
    }
    auto one = Source(40, 9, 1, false, 0, 0);
    std::unique_ptr<ResampleData> c(MakeResampler(one.get()));
    EXPECT_EQ(c->sameValues, 0);
    // A reference is grey over a rectangle only with all three value planes
    // the same in every float the fused rows read there: the rows inside,
    // the columns out to whole groups of 8.
    auto ref = Source(40, 9, 4, true, 0, 0);
    const RecT all{0, 0, 39, 8}, part{9, 2, 20, 6};
    EXPECT_EQ(ZRefValuesSame(ref.get(), all), 1);
    struct Spot {
        int x, y, plane, inPart;
    };
    for (const Spot& p : {Spot{0, 8, 2, 0}, Spot{39, 8, 3, 0}, Spot{8, 2, 2, 1}, Spot{23, 6, 3, 1},
                          Spot{24, 6, 2, 0}, Spot{10, 1, 3, 0}, Spot{10, 7, 2, 0}}) {
        float& f = ref->At(p.x, p.y, p.plane);
        const float keep = f;
        f = std::nextafter(f, 1e9f);
        EXPECT_EQ(ZRefValuesSame(ref.get(), all), 0) << p.x << " " << p.y;
        EXPECT_EQ(ZRefValuesSame(ref.get(), part), p.inPart ? 0 : 1) << p.x << " " << p.y;
        f = keep;
    }
    EXPECT_EQ(ZRefValuesSame(ref.get(), all), 1);
    auto two = Source(40, 9, 2, false, 0, 0);
    EXPECT_EQ(ZRefValuesSame(two.get(), all), 0);
    EXPECT_EQ(ZRefValuesSame(nullptr, all), 0);
}

// The bounded form never drops a warp whose value is at or below the bound,
// and gives the exact value of any warp it keeps.
TEST(ZWarpFomFast, BoundedFormDropsOnlyWarpsAboveTheBound) {
    for (int planes : {1, 3}) {
        for (int is3D : {0, 1}) {
            Case k = Make(planes, false, is3D);
            const RecT r{2, 1, 90, 64};
            const double maxW = ZWarpFOMMaxWeight(k.ref.get(), k.rs.get(), k.W, k.H, r);
            ASSERT_GT(maxW, 0);
            int dropped = 0, kept = 0;
            for (int trial = 0; trial < 60; trial++) {
                Vector m[4];
                Moved(k, trial < 20 ? 0.01 : 0.08, m);
                double w = 0;
                const double f =
                    ZSerWarpFOM(k.ref.get(), k.work.get(), k.rs.get(), m, is3D, k.W, k.H, 0, r, &w);
                EXPECT_LE(w, maxW);
                for (double bound : {f, std::nextafter(f, 0.0), f * 0.999, f * 0.5, f * 0.05, f * 1.5}) {
                    bool pruned = true;
                    const double g = ZSerWarpFOMBounded(k.ref.get(), k.work.get(), k.rs.get(), m, is3D, k.W,
                                                        k.H, 1, r, bound, maxW, &pruned);
                    if (pruned) {
                        EXPECT_GT(f, bound);
                        dropped++;
                    } else {
                        EXPECT_EQ(g, f);
                        kept++;
                    }
                    if (bound >= f) {
                        EXPECT_FALSE(pruned);
                    }
                }
            }
            EXPECT_GT(dropped, 50) << "the bound should drop clearly worse warps";
            EXPECT_GT(kept, 60);
        }
    }
}

TEST(ZWarpFomFast, NoWeightBoundForValiditySourcesOrNegativeWeights) {
    for (int planes : {2, 4}) {
        Case k = Make(planes, false, 0);
        EXPECT_EQ(ZWarpFOMMaxWeight(k.ref.get(), k.rs.get(), k.W, k.H, RecT{0, 0, 92, 66}), -1);
    }
    Case k = Make(3, false, 0);
    const RecT r{0, 0, 92, 66};
    EXPECT_GT(ZWarpFOMMaxWeight(k.ref.get(), k.rs.get(), k.W, k.H, r), 0);
    k.ref->At(40, 20, 0) = -0.5f;
    EXPECT_EQ(ZWarpFOMMaxWeight(k.ref.get(), k.rs.get(), k.W, k.H, r), -1);
    k.ref->At(40, 20, 0) = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(ZWarpFOMMaxWeight(k.ref.get(), k.rs.get(), k.W, k.H, r), -1);
    EXPECT_EQ(ZWarpFOMMaxWeight(k.ref.get(), k.rs.get(), k.W, k.H, RecT{5, 5, 5, 40}), -1);
}

}  // namespace fused_fom

}  // namespace
