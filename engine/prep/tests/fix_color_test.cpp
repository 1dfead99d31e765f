// The colour fix (levels, exposure, hue, colour) and the 3-D LUT step.
#include "engine/prep/fix_color.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/images/frame_desc.h"
#include "engine/images/img_views.h"
#include "engine/prep/color_map.h"
#include "engine/prep/prepare_impl.h"
#include "engine/prep/tests/prep_test_images.h"
#include "testsupport/tracker_fixtures.h"

using namespace preptest;

namespace {

struct Fix {
    double low = 0, mid = 0.5, high = 1, exposure = 0, color = 1, hue = 0;
};

ImgBuffer* ApplyFix(ImgBuffer* im, const Fix& f, int& borrowed, int parallel = 0) {
    return PrepareImpl::FixColor(parallel, im, borrowed, f.low, f.mid, f.high, f.exposure, f.color, f.hue);
}

std::vector<int> Reds8(ImgBuffer* im) {
    std::vector<unsigned char> row(static_cast<size_t>(3 * im->Wid()));
    im->GetPix(0, 0, im->Wid(), row.data());
    std::vector<int> r;
    for (int x = 0; x < im->Wid(); x++) r.push_back(row[3 * x + 2]);
    return r;
}

TEST(FixColor, ExposureAndLevelsOnEightBit) {
    struct Case {
        Fix fix;
        std::vector<int> in, want;
    };
    Fix gain2;
    gain2.exposure = 2;
    Fix lev;
    lev.low = 0.2;
    const Case cases[] = {
        {gain2, {128, 100, 0, 255}, {255, 200, 0, 255}},
        {lev, {0, 51, 128, 255}, {0, 0, 128, 255}},
    };
    for (const Case& c : cases) {
        ImgBuffer* im = MakeImage(k8, int(c.in.size()), 1);
        std::vector<unsigned char> row;
        for (int s : c.in) row.insert(row.end(), 3, static_cast<unsigned char>(s));
        im->SetPix(0, 0, im->Wid(), row.data());
        int borrowed = 0;
        ImgBuffer* out = ApplyFix(im, c.fix, borrowed);
        EXPECT_EQ(out, im);  // owned and whole: in place
        EXPECT_EQ(Reds8(out), c.want);
        PrepFree(out);
    }
    // The levels table's gamma maps the mid value to one half.
    FixColorTask t(1, 0, 0.2, 0.5, 1, 0, nullptr, nullptr, 1, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NEAR(t.gamma, std::log(0.5) / std::log(0.375), 1e-12);
    ASSERT_NE(t.lut8, nullptr);
    EXPECT_EQ(t.lut8[128], 128);
}

TEST(FixColor, ColourZeroIsGreyAtLumaAndSaturationIsLimited) {
    FixColorTask grey(0, 0, 0, 0.5, 1, 0, nullptr, nullptr, 1, 0, 0, nullptr, nullptr, nullptr, nullptr);
    double r = 0.9, g = 0.2, b = 0.4;
    grey.FixColor(r, g, b);
    const double Y = 0.299 * 0.9 + 0.587 * 0.2 + 0.114 * 0.4;
    EXPECT_NEAR(r, Y, 1e-12);
    EXPECT_NEAR(g, Y, 1e-12);
    EXPECT_NEAR(b, Y, 1e-12);
    // Pure red scaled by 2: chroma (-0.338, 0.4265) x 2 is longer than sqrt 0.5,
    // so it becomes a unit vector, then each part is clamped to 0.5.
    FixColorTask sat(2, 0, 0, 0.5, 1, 0, nullptr, nullptr, 1, 0, 0, nullptr, nullptr, nullptr, nullptr);
    r = 1, g = 0, b = 0;
    sat.FixColor(r, g, b);
    double Yr = 0.299, cb = -0.299 * 0.564 * 2, cr = 0.701 * 0.713 * 2;
    double l = std::sqrt(cb * cb + cr * cr);
    cb = std::max(-0.5, cb / l);
    cr = std::min(0.5, cr / l);
    EXPECT_NEAR(r, std::min(1.0, Yr + 1.403 * cr), 1e-12);
    EXPECT_NEAR(g, std::max(0.0, Yr - 0.344 * cb - 0.714 * cr), 1e-12);
    EXPECT_NEAR(b, std::max(0.0, Yr + 1.773 * cb), 1e-12);
}

TEST(FixColor, FloatLevelsAreNotClampedButColourIs) {
    ImgBuffer* im = MakeImage(kFloat, 2, 1);
    FPixel px[2] = {{1.5f, 1.5f, 1.5f}, {0.5f, 0.5f, 0.5f}};
    im->SetPix(0, 0, 2, px);
    Fix lev;
    lev.high = 0.8;
    int borrowed = 0;
    im = ApplyFix(im, lev, borrowed);
    im->GetPix(0, 0, 2, px);
    EXPECT_GT(px[0].r, 1.0f);
    Fix hue = lev;
    hue.hue = 0.3;
    im = ApplyFix(im, hue, borrowed);
    im->GetPix(0, 0, 2, px);
    EXPECT_LE(px[0].r, 1.0f);
    PrepFree(im);
}

// Levels whose mid point is not strictly between the low and high points (a
// low point dragged past the mid point, a mid point on either end or past the
// high point) have no finite, positive gamma. Float frames then give what the
// 16-bit tables give, finite samples in 0..1, never NaN or infinity; ordinary
// levels keep float values above 1.
TEST(FixColor, DegenerateLevelsGiveFloatFramesTheTablesValues) {
    const Fix cases[] = {
        {0.6, 0.5, 1},     // mid below low: no gamma
        {0.2, 1, 1},       // mid on high: gamma of minus infinity
        {0, 0.95, 0.9},    // mid above high: a negative gamma
        {0.2, 0.2, 1},     // mid on low: a gamma of 0
        {0.2, 0.5, 1, 1},  // ordinary, with exposure
    };
    for (const Fix& f : cases) {
        SCOPED_TRACE(::testing::Message() << f.low << " " << f.mid << " " << f.high);
        const int n = 11;
        ImgBuffer* fl = MakeImage(kFloat, n, 1);
        ImgBuffer* wide = MakeImage(k16, n, 1);
        std::vector<FPixel> px(n);
        std::vector<Pixel> px16(n);
        for (int i = 0; i < n; i++) {
            const uint16_t v = static_cast<uint16_t>(i * 6553 + (i == n - 1 ? 5 : 0));  // 0 .. 65535
            px16[i] = Pixel{v, v, v, 0};
            px[i] = FPixel{v / 65535.0f, v / 65535.0f, v / 65535.0f};
        }
        fl->SetPix(0, 0, n, px.data());
        wide->SetPix(0, 0, n, px16.data());
        int borrowed = 0;
        fl = ApplyFix(fl, f, borrowed);
        wide = ApplyFix(wide, f, borrowed);
        fl->GetPix(0, 0, n, px.data());
        wide->GetPix(0, 0, n, px16.data());
        for (int i = 0; i < n; i++) {
            ASSERT_TRUE(std::isfinite(px[i].r)) << i;
            const double table = px16[i].r / 65535.0;
            if (f.exposure == 0)
                EXPECT_NEAR(px[i].r, table, 1e-4) << i;
            else if (table < 1)
                EXPECT_NEAR(px[i].r, table, 1e-4) << i;
        }
        if (f.exposure != 0) EXPECT_GT(px[n - 1].r, 1.0f);  // not clamped above
        PrepFree(fl);
        PrepFree(wide);
    }
}

TEST(FixColor, BorrowedInputIsKeptAndAViewKeepsItsPlace) {
    ImgBuffer* im = RandomImage(k16, 10, 6);
    ImgBuffer* copy = im->Clone();
    Fix f;
    f.exposure = 1;
    int borrowed = 1;
    ImgBuffer* out = ApplyFix(im, f, borrowed);
    EXPECT_NE(out, im);
    EXPECT_EQ(borrowed, 0);
    EXPECT_TRUE(SamePixels(im, copy));
    PrepFree(out);
    // A view filled over 4 x 3 at (5, 2) of a 12 x 8 frame.
    ImgBuffer* inner = RandomImage(k8, 4, 3);
    ImgBuffer* view = EncapsulateImgBuffer(inner, 12, 8, 5, 2);
    borrowed = 0;
    ImgBuffer* v = ApplyFix(view, f, borrowed);
    int l, t, r, b;
    v->GetRect(l, t, r, b);
    EXPECT_EQ(l, 5);
    EXPECT_EQ(t, 2);
    EXPECT_EQ(r, 9);
    EXPECT_EQ(b, 5);
    EXPECT_EQ(v->Wid(), 12);
    PrepFree(v);
    PrepFree(copy);
    PrepFree(im);
}

TEST(FixColor, SameResultSerialAndOnOneOrEightThreads) {
    Fix f;
    f.low = 0.05;
    f.mid = 0.45;
    f.high = 0.9;
    f.color = 1.3;
    f.hue = 0.4;
    for (Kind kind : {k8, k16, kHalf, kFloat}) {
        ImgBuffer* im = RandomImage(kind, 97, 301);
        FillAlpha(im);
        int borrowed = 1;
        ImgBuffer* serial = ApplyFix(im, f, borrowed, 0);
        for (int threads : {1, 8}) {
            PoolScope pool(threads);
            borrowed = 1;
            ImgBuffer* par = ApplyFix(im, f, borrowed, 1);
            EXPECT_TRUE(SamePixels(par, serial)) << kind << " on " << threads;
            EXPECT_EQ(Alphas(par), Alphas(im));
            PrepFree(par);
        }
        PrepFree(serial);
        PrepFree(im);
    }
}

class ColorMap3DTest : public corvex::test::FreshSceneTest {};

TEST_F(ColorMap3DTest, LutRowsSameOnAnyThreadCountAndApplied) {
    corvex::test::TempDir dir;
    // A 2-point cube that swaps red and blue.
    std::string cube = "LUT_3D_SIZE 2\n";
    for (int b = 0; b < 2; b++)
        for (int g = 0; g < 2; g++)
            for (int r = 0; r < 2; r++)
                cube += std::to_string(b) + " " + std::to_string(g) + " " + std::to_string(r) + "\n";
    corvex::test::WriteFile(dir.file("swap.cube"), cube);
    auto* map = new ColorMap();
    ASSERT_EQ(map->ReadIridas(dir.file("swap.cube").c_str()), 1);
    map->AddRef();
    FrameDesc fd(*app, 0, 0, kFrameDescFull);
    PrepareImpl prep(fd);
    prep.desc->colorMap = map;
    map->AddRef();
    for (Kind kind : {k16, kFloat}) {
        ImgBuffer* im = RandomImage(kind, 50, 200);
        const RecT r{3, 4, 47, 190};
        int borrowed = 1;
        ImgBuffer* serial = prep.ColorMap3D(0, im, borrowed, r);
        auto a = Floats(im), b = Floats(serial);
        EXPECT_NEAR(b[size_t(10) * 50 + 10].r, a[size_t(10) * 50 + 10].b, 2e-4);
        for (int threads : {1, 8}) {
            PoolScope pool(threads);
            borrowed = 1;
            ImgBuffer* par = prep.ColorMap3D(1, im, borrowed, r);
            EXPECT_TRUE(SamePixels(par, serial)) << kind << " on " << threads;
            PrepFree(par);
        }
        PrepFree(serial);
        PrepFree(im);
    }
    map->Release();
}

}  // namespace
