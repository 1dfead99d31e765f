// The chroma filter: kernels, grey images, the gamut fix, edges, alpha, and
// images of a size no plane can have.
#include "engine/prep/kroma_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "engine/images/img_views.h"
#include "engine/prep/prep_result.h"
#include "engine/prep/prepare_impl.h"
#include "engine/prep/tests/prep_test_images.h"
#include "testsupport/bounded_run.h"

using namespace preptest;

namespace {

TEST(KromaKernel, WidthsAndNormalisation) {
    struct Row {
        double s;
        int width;
    };
    for (Row r : {Row{0, 1}, Row{1.0, 7}, Row{0.5, 5}, Row{0.1, 1}, Row{2.0, 13}}) {
        int n = 0;
        float* k = BuildKromaKernel(r.s, &n);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(n, r.width) << r.s;
        double sum = 0;
        for (int i = 0; i < n; i++) sum += k[i];
        EXPECT_NEAR(sum, 1.0, 1e-6);
        delete[] k;
    }
    // Chroma 1 with pixel aspect 2: the vertical half-width is round(1.55) = 2.
    int n = 0;
    float* k = BuildKromaKernel(1.0 / 2.0, &n);
    EXPECT_EQ(n, 5);
    delete[] k;
}

TEST(KromaFilter, GreyImageWithoutLumaBlurIsUnchanged) {
    ImgBuffer* im = MakeImage(kFloat, 23, 17);
    auto& rng = corvex::test::Rng();
    std::uniform_real_distribution<float> u(0, 1);
    for (int y = 0; y < 17; y++)
        for (int x = 0; x < 23; x++) {
            float v = u(rng);
            FPixel p{v, v, v};
            im->SetPix(x, y, 1, &p);
        }
    ImgBuffer* out = KromaFilter(im, 0, 2.5, 1.0, 1);
    ASSERT_NE(out, nullptr);
    auto a = Floats(im), b = Floats(out);
    for (size_t i = 0; i < a.size(); i++) {
        EXPECT_NEAR(b[i].r, a[i].r, 2e-6);
        EXPECT_NEAR(b[i].g, a[i].g, 2e-6);
        EXPECT_NEAR(b[i].b, a[i].b, 2e-6);
    }
    PrepFree(out);
    PrepFree(im);
}

TEST(KromaFilter, OutOfGamutColoursKeepTheirLuma) {
    // A saturated red dot on green: the colour blur pushes channels below 0
    // and the fix pulls them back toward the pixel's luma.
    ImgBuffer* im = MakeImage(kFloat, 15, 15);
    Fill(im, FPixel{0, 1, 0});
    FPixel red{1, 0, 0};
    im->SetPix(7, 7, 1, &red);
    ImgBuffer* out = KromaFilter(im, 0, 1.5, 1.0, 1);
    for (const FPixel& p : Floats(out)) {
        EXPECT_GE(p.r, 0.0f);
        EXPECT_GE(p.g, 0.0f);
        EXPECT_GE(p.b, 0.0f);
        EXPECT_LE(p.r, 1.0f);
        EXPECT_LE(p.g, 1.0f);
        EXPECT_LE(p.b, 1.0f);
    }
    // Away from the dot the blurred chroma is zero-sum: green stays green.
    FPixel corner;
    out->GetPix(0, 0, 1, &corner);
    EXPECT_NEAR(corner.g, 1.0f, 1e-4);
    PrepFree(out);
    // A colour brighter than white in luma is scaled down to luma 1 first.
    Fill(im, FPixel{2, 2, 2});
    out = KromaFilter(im, 0, 0, 1.0, 1);
    for (const FPixel& p : Floats(out)) EXPECT_NEAR(p.g, 1.0f, 1e-6);
    PrepFree(out);
    PrepFree(im);
}

TEST(KromaFilter, EdgesAreReplicatedAndFlatStaysFlat) {
    ImgBuffer* im = MakeImage(kFloat, 12, 9);
    Fill(im, FPixel{0.2f, 0.5f, 0.7f});
    ImgBuffer* out = KromaFilter(im, 2.0, 3.0, 2.0, 1);
    for (const FPixel& p : Floats(out)) {
        EXPECT_NEAR(p.r, 0.2f, 1e-5);
        EXPECT_NEAR(p.g, 0.5f, 1e-5);
        EXPECT_NEAR(p.b, 0.7f, 1e-5);
    }
    PrepFree(out);
    PrepFree(im);
}

TEST(KromaFilter, AlphaIsCarriedToANewImageAndUntouchedInPlace) {
    ImgBuffer* im = RandomImage(k8, 10, 7);
    FillAlpha(im);
    auto alpha = Alphas(im);
    ImgBuffer* out = KromaFilter(im, 1.0, 1.0, 1.0, 1);
    ASSERT_NE(out, im);
    EXPECT_EQ(out->FloatKind(), 2);
    EXPECT_EQ(Alphas(out), alpha);
    PrepFree(out);
    ImgBuffer* same = KromaFilter(im, 1.0, 1.0, 1.0, 0);
    EXPECT_EQ(same, im);
    EXPECT_EQ(Alphas(im), alpha);
    PrepFree(im);
}

// A region of a frame (the view the preprocessor's mirror, lookup table and
// region crop hand on) is filtered as the image it holds, its edges
// replicated like a frame's: the unfilled surroundings once read as black and
// darkened the region's border rows and columns.
TEST(KromaFilter, AViewIsFilteredOverItsFilledRegion) {
    const int W = 40, H = 30;
    const RecT band{9, 6, 31, 21};
    ImgBuffer* random = RandomImage(kFloat, band.Width(), band.Height());
    for (int flat = 0; flat < 2; flat++)
        for (int makeNew : {1, 0}) {
            SCOPED_TRACE(testing::Message() << "flat " << flat << " makeNew " << makeNew);
            ImgBuffer* inner = flat ? MakeImage(kFloat, band.Width(), band.Height()) : random->Clone();
            if (flat) Fill(inner, FPixel{0.2f, 0.5f, 0.7f});
            FillAlpha(inner);
            ImgBuffer* alone = KromaFilter(inner, 2.0, 3.0, 1.5, 1);
            ImgBuffer* view = EncapsulateImgBuffer(inner, W, H, band.left, band.top);
            ImgBuffer* out = KromaFilter(view, 2.0, 3.0, 1.5, makeNew);
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(out->Wid(), W);
            EXPECT_EQ(out->Hei(), H);
            EXPECT_EQ(prep::Extent(out), band);
            std::vector<FPixel> got(size_t(band.Width())), want(got);
            std::vector<unsigned char> alpha(got.size()), wantAlpha(got.size());
            for (int y = band.top; y < band.bottom; y++) {
                out->GetPix(band.left, y, band.Width(), got.data());
                alone->GetPix(0, y - band.top, band.Width(), want.data());
                out->GetAlpha(band.left, y, band.Width(), alpha.data());
                alone->GetAlpha(0, y - band.top, band.Width(), wantAlpha.data());
                EXPECT_EQ(alpha, wantAlpha) << y;
                for (int x = 0; x < band.Width(); x++) {
                    ASSERT_EQ(got[x].r, want[x].r) << x << " " << y;
                    ASSERT_EQ(got[x].g, want[x].g) << x << " " << y;
                    ASSERT_EQ(got[x].b, want[x].b) << x << " " << y;
                    if (flat) ASSERT_NEAR(got[x].g, 0.5f, 1e-5) << x << " " << y;
                }
            }
            PrepFree(alone);
            PrepFree(out);
            if (makeNew) PrepFree(view);
        }
    PrepFree(random);
}

// An image whose accessors claim a negative size, as a corrupt view could.
class NegativeImage : public BlackImgBuffer {
public:
    NegativeImage() : BlackImgBuffer(4, 4) {}
    int Wid() override { return -8; }
    int Hei() override { return 4; }
};

TEST(KromaFilter, NegativeSizeFailsCleanly) {
    NegativeImage bad;
    EXPECT_EQ(KromaFilter(&bad, 1.0, 1.0, 1.0, 1), nullptr);
    EXPECT_EQ(KromaFilter(&bad, 1.0, 1.0, 1.0, 0), nullptr);
}

// The filter as the kernels and replicated edges define it, in double: each
// plane blurred along rows, then along columns, every tap of the kernel read
// at its clamped pixel.
std::vector<FPixel> ReferenceKroma(const std::vector<FPixel>& in, int w, int h, double luma, double chroma,
                                   double aspect) {
    auto kernel = [](double s) {
        int n = 0;
        float* k = BuildKromaKernel(s, &n);
        std::vector<double> v(k, k + n);
        delete[] k;
        return v;
    };
    const std::vector<double> kh[2] = {kernel(luma), kernel(chroma)};
    const std::vector<double> kv[2] = {kernel(luma / aspect), kernel(chroma / aspect)};
    const double coef[3][3] = {
        {0.2126f, 0.7152f, 0.0722f}, {-0.09991f, -0.33609f, 0.436f}, {0.615f, -0.55861f, -0.05639f}};
    const double back[3][3] = {{1, 1, 1}, {0, -0.21482f, 2.12798f}, {1.28033f, -0.38059f, 0}};
    std::vector<double> sum(size_t(w) * h * 3, 0);
    for (int c = 0; c < 3; c++) {
        const std::vector<double>& a = kh[c > 0];
        const std::vector<double>& b = kv[c > 0];
        const int ha = int(a.size()) / 2, hb = int(b.size()) / 2;
        std::vector<double> plane(size_t(w) * h), rows(size_t(w) * h, 0);
        for (size_t i = 0; i < plane.size(); i++)
            plane[i] = coef[c][0] * in[i].r + coef[c][1] * in[i].g + coef[c][2] * in[i].b;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                for (int i = -ha; i <= ha; i++)
                    rows[size_t(y) * w + x] += a[ha + i] * plane[size_t(y) * w + std::clamp(x + i, 0, w - 1)];
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                double v = 0;
                for (int i = -hb; i <= hb; i++)
                    v += b[hb + i] * rows[size_t(std::clamp(y + i, 0, h - 1)) * w + x];
                for (int k = 0; k < 3; k++) sum[(size_t(y) * w + x) * 3 + k] += back[c][k] * v;
            }
    }
    std::vector<FPixel> out(in.size());
    for (size_t i = 0; i < out.size(); i++)
        out[i] = FPixel{float(sum[i * 3]), float(sum[i * 3 + 1]), float(sum[i * 3 + 2])};
    return out;
}

// Blurs wider than the image: the result is the one every tap gives, and
// it costs the image's size. A chroma blur of 1e5 (the settings take up to
// 1e6) once took hours a frame, each of its 620,001 taps read for every
// pixel of every row and column.
TEST(KromaFilter, BlursWiderThanTheImageKeepTheirResultAndCostTheImage) {
    const int w = 9, h = 7;
    ImgBuffer* im = MakeImage(kFloat, w, h);
    auto& rng = corvex::test::Rng();
    std::uniform_real_distribution<float> u(0.2f, 0.8f);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            FPixel p{u(rng), u(rng), u(rng)};
            im->SetPix(x, y, 1, &p);
        }
    const std::vector<FPixel> in = Floats(im);
    struct Case {
        double luma, chroma, aspect;
    };
    // Kernels from just inside the image to many times its size, each way.
    for (Case c : {Case{0, 2.5, 1}, Case{0, 40, 1}, Case{3, 40, 2}, Case{60, 0, 0.5}, Case{150, 300, 1.5}}) {
        SCOPED_TRACE(testing::Message() << c.luma << " " << c.chroma << " " << c.aspect);
        ImgBuffer* out = KromaFilter(im, c.luma, c.chroma, c.aspect, 1);
        ASSERT_NE(out, nullptr);
        const std::vector<FPixel> got = Floats(out),
                                  want = ReferenceKroma(in, w, h, c.luma, c.chroma, c.aspect);
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_NEAR(got[i].r, want[i].r, 2e-5) << i;
            EXPECT_NEAR(got[i].g, want[i].g, 2e-5) << i;
            EXPECT_NEAR(got[i].b, want[i].b, 2e-5) << i;
        }
        PrepFree(out);
    }
    PrepFree(im);

    const corvex::test::BoundedRun run = corvex::test::RunBounded(
        [] {
            ImgBuffer* frame = MakeImage(kFloat, 320, 240);
            Fill(frame, FPixel{0.2f, 0.5f, 0.7f});
            ImgBuffer* out = KromaFilter(frame, 1e5, 1e6, 1.0, 1);
            if (!out) std::abort();
            for (const FPixel& p : Floats(out))
                if (std::fabs(p.r - 0.2f) > 1e-3 || std::fabs(p.b - 0.7f) > 1e-3) std::abort();
            PrepFree(out);
            PrepFree(frame);
        },
        60, size_t(2) << 30);
    EXPECT_TRUE(run.ended) << run.why;
}

}  // namespace
