// The preprocessor's pixel steps: blur kernels and blurs against a direct
// Gaussian, high-pass, halving, fields, mirror, crop, channel, invert and
// depth change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <vector>

#include "engine/images/img_views.h"
#include "engine/platform/memhooks.h"
#include "engine/platform/pixel_kernels.h"
#include "engine/prep/prepare_impl.h"
#include "engine/prep/tests/prep_test_images.h"
#include "testsupport/testsupport.h"

using namespace preptest;

namespace {

// Runs the PrepareImpl image steps on small images and compares the results with expected values
// or with models written out in plain loops. DirectBlur works in doubles and is held to a
// tolerance; PlainRectBlur and PlainFullBlur repeat the integer arithmetic and must match exactly.
// The models take their radii or taps from PrepareImpl, so they rest on the GaussKernels tests.
// Ownership runs through all of it: a blur called with 1 after its geometry leaves its input to
// the caller, with 0 it frees it, while steps taking borrowed by reference clear it when they
// return a new image.
RecT Whole(ImgBuffer* im) { return RecT{0, 0, im->Wid(), im->Hei()}; }

TEST(GaussKernels, RadiusAndLengthTable) {
    // The radius is the same with and without wide for these sigmas, and the kernel has one centre
    // tap plus the radius on each side: sigma 2 gives 6 and so 13 taps.
    struct Row {
        double sigma;
        int wide, radius;
    };
    const Row rows[] = {{1, 0, 3},   {1, 1, 3},   {2, 0, 6}, {2, 1, 6},
                        {0.5, 0, 2}, {0.5, 1, 2}, {3, 0, 9}, {3, 1, 9}};
    for (const Row& r : rows) {
        EXPECT_EQ(PrepareImpl::GaussRadius(r.sigma, r.wide), r.radius) << r.sigma << " " << r.wide;
        int n = 0;
        unsigned norm = 0;
        Pixel* k = PrepareImpl::GaussCoef(r.sigma, &n, &norm, r.wide);
        EXPECT_EQ(n, 2 * r.radius + 1);
        // The centre weight of 1 is stored as 32767, and the other taps are scaled to it rather
        // than to a fixed sum, which is why a separate normaliser comes back.
        EXPECT_EQ(k[r.radius].r, 32767);
        EXPECT_EQ(k[n].r, 0);  // the even count's padding tap
        double sum = 0;
        for (int i = 0; i < n; i++) sum += k[i].g;
        // The normaliser undoes both the tap sum and the shifts: a flat value v sums to about v *
        // sum / 65536, times 2^32 / sum is v * 65536, and the final shift by 16 gives v.
        EXPECT_EQ(norm, unsigned(std::nearbyint(4294967296.0 / sum)));
        _aligned_free(k);
    }
}

TEST(GaussKernels, SixteenBitTapsNeverExceedOneAndFloatTapsSumToOne) {
    for (double sigma = 0.3; sigma < 8; sigma += 0.37) {
        for (int wide = 0; wide < 2; wide++) {
            int n = 0;
            // This array is released with delete[], as is the float one below, whereas the block
            // from GaussCoef needs _aligned_free.
            unsigned short* q = PrepareImpl::FGaussCoef(sigma, &n, wide);
            long sum = std::accumulate(q, q + n, 0L);
            // These taps have no normaliser, so their sum is the gain of the blur: 65536 means
            // one, and more would brighten a flat image. The lower bound allows each of the n taps
            // to lose up to one unit to truncation.
            EXPECT_LE(sum, 65536) << sigma;
            EXPECT_GE(sum, 65536 - n) << sigma;
            for (int i = 0; i < n; i++) EXPECT_EQ(q[i], q[n - 1 - i]);
            delete[] q;
        }
        int n = 0;
        float* t = PrepareImpl::GaussCoefF(sigma, &n);
        // The float kernel has no wide argument and uses the radius of the wide form, so a
        // reference for float images must ask for that radius as well.
        EXPECT_EQ(n, 2 * PrepareImpl::GaussRadius(sigma, 1) + 1);
        EXPECT_NEAR(std::accumulate(t, t + n, 0.0), 1.0, 1e-6);
        delete[] t;
    }
}

// A direct separable Gaussian with the blur's own radius and weights and
// replicated edges, in doubles: the measure every blur form is held to.
std::vector<double> DirectBlur(const std::vector<double>& v, int w, int h, double sigma, double aspect,
                               int wide) {
    // Builds 2a + 1 weights and divides by their sum, so a flat image keeps its value.
    auto kernel = [&](double s) {
        int a = PrepareImpl::GaussRadius(s, wide);
        std::vector<double> k(static_cast<size_t>(2 * a + 1));
        double sum = 0;
        // The exponent is -(d/s)^2 without the usual half: at s = 1 the neighbours weigh 0.368 and
        // 0.018 before normalising. The centre is set to 1 without dividing, which for s = 0 would
        // be 0/0.
        for (int i = 0; i <= 2 * a; i++) sum += k[i] = i == a ? 1 : std::exp(-std::pow((i - a) / s, 2));
        for (double& x : k) x /= sum;
        return k;
    };
    // The aspect narrows the vertical blur only: sigma 2 with aspect 2 blurs with 2 across and 1
    // down, radii 6 and 3.
    auto kh = kernel(sigma), kv = kernel(sigma / aspect);
    int ah = int(kh.size()) / 2, av = int(kv.size()) / 2;
    std::vector<double> t(v.size()), o(v.size());
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            double s = 0;
            for (int i = -ah; i <= ah; i++) s += kh[i + ah] * v[size_t(y) * w + std::clamp(x + i, 0, w - 1)];
            t[size_t(y) * w + x] = s;
        }
    // The second pass reads the finished rows in t, never v, and o is separate from t, so no pixel
    // already blurred downwards feeds its neighbours.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            double s = 0;
            for (int i = -av; i <= av; i++) s += kv[i + av] * t[size_t(std::clamp(y + i, 0, h - 1)) * w + x];
            o[size_t(y) * w + x] = s;
        }
    return o;
}

// Green channel of an image in 16-bit lane units (floats in 0..1 scaled).
std::vector<double> Green(ImgBuffer* im, const RecT& r) {
    std::vector<double> g;
    std::vector<FPixel> f(static_cast<size_t>(r.Width()));
    std::vector<Pixel> p(static_cast<size_t>(r.Width()));
    for (int y = r.top; y < r.bottom; y++) {
        // Float images are returned in their stored units, which is why the float cases have
        // tolerances like 1e-5. Integer images of either depth are read through 16-bit Pixel
        // lanes.
        if (im->FloatKind()) {
            im->GetPix(r.left, y, r.Width(), f.data());
            for (auto& q : f) g.push_back(q.g);
        } else {
            im->GetPix(r.left, y, r.Width(), p.data());
            for (auto& q : p) g.push_back(q.g);
        }
    }
    return g;
}

TEST(Blurs, EveryFormMatchesADirectGaussian) {
    struct Case {
        Kind kind;
        // For k16, sigma 1 has 7 taps in each pass, 14 in all, within 16; sigma 2 with aspect 2
        // has 13 across and 7 down, 20 in all, within 24. An 8-bit result moves in steps of about
        // 256 lane units, hence 300.
        double sigma, aspect, tolerance;  // tolerance in 16-bit units, or float
    };
    // Integer forms truncate each product to 16 bits: up to one unit per tap
    // and pass below the exact value.
    const Case cases[] = {{k16, 1.0, 1.0, 16},
                          {k16, 2.0, 2.0, 24},
                          {k8, 1.0, 1.0, 300},
                          {kFloat, 1.5, 1.0, 1e-5},
                          {kFloat, 2.0, 2.0, 1e-5}};
    for (const Case& c : cases) {
        const int w = 37, h = 23;
        ImgBuffer* im = RandomImage(c.kind, w, h);
        const int wide = im->Is16Bit();
        // Rectangle form over an inner rectangle, full-frame form over all.
        const RecT inner{5, 3, 30, 20};
        // The reference gets only the rectangle's own pixels, so its edges repeat at the
        // rectangle's border and not at the frame's. Float images need the wide radius whatever
        // the flag says.
        auto want = DirectBlur(Green(im, inner), inner.Width(), inner.Height(), c.sigma, c.aspect,
                               c.kind == kFloat || wide);
        ImgBuffer* rb = PrepareImpl::Blur(im, c.sigma, c.aspect, wide, inner, 1);
        // The rectangle form still answers with an image of the frame's size, so results are read
        // at the same coordinates as the input.
        ASSERT_EQ(rb->Wid(), w);
        auto got = Green(rb, inner);
        double worst = 0;
        for (size_t i = 0; i < got.size(); i++) worst = std::max(worst, std::abs(got[i] - want[i]));
        EXPECT_LE(worst, c.tolerance) << "rect " << c.kind << " sigma " << c.sigma;
        // Outside the rectangle the view is black.
        std::vector<FPixel> px(1);
        rb->GetPix(0, 0, 1, px.data());
        EXPECT_EQ(px[0].g, 0.0f);
        PrepFree(rb);

        auto wantAll = DirectBlur(Green(im, Whole(im)), w, h, c.sigma, c.aspect, c.kind == kFloat || wide);
        ImgBuffer* fb = PrepareImpl::FBlur(im, c.sigma, c.aspect, wide, 1);
        auto gotAll = Green(fb, Whole(fb));
        worst = 0;
        for (size_t i = 0; i < gotAll.size(); i++) worst = std::max(worst, std::abs(gotAll[i] - wantAll[i]));
        EXPECT_LE(worst, c.tolerance) << "full " << c.kind << " sigma " << c.sigma;
        PrepFree(fb);
        PrepFree(im);
    }
}

// Wide rectangle blurs (a high-pass or blur of 15 pixels or more under a
// region of interest) keep bright pixels bright: the fixed-point filter's
// normaliser must not carry a lane past 2^32, which turned a white area
// wider than the kernel black. Textured on the left, white on the right.
TEST(Blurs, WideRectangleBlursKeepBrightPixels) {
    struct Case {
        Kind kind;
        double sigma;
    };
    // Sigmas whose rounded normaliser overflowed.
    const Case cases[] = {{k8, 15.03}, {k8, 21.621}, {k8, 24.22}, {k16, 18.15}, {k16, 17.93}};
    for (const Case& c : cases) {
        const int w = 300, h = 40;
        ImgBuffer* im = MakeImage(c.kind, w, h);
        std::vector<Pixel> row(static_cast<size_t>(w));
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                // The left third holds repeatable texture between 59536 and 65535. The 200 columns
                // of full white after it give pixels whose taps all read the maximum, the case in
                // which the sums are largest.
                auto v = static_cast<uint16_t>(x < w / 3 ? 65535 - (x * 7919 + y * 104729) % 6000 : 65535);
                row[x] = Pixel{v, v, v, 0};
            }
            im->SetPix(0, y, w, row.data());
        }
        const int wide = im->Is16Bit();
        const RecT inner{4, 3, w - 4, h - 3};
        auto want = DirectBlur(Green(im, inner), inner.Width(), inner.Height(), c.sigma, 1.0, wide);
        ImgBuffer* rb = PrepareImpl::Blur(im, c.sigma, 1.0, wide, inner, 1);
        auto got = Green(rb, inner);
        // Every product truncates by up to one unit in each pass; 8-bit
        // results keep the top byte.
        const int taps = 4 * PrepareImpl::GaussRadius(c.sigma, wide) + 2;
        // Each pass has 2 * radius + 1 taps and the aspect is 1, so taps counts both passes; 8-bit
        // images get 256 more for the low byte they drop.
        const double tolerance = taps + (wide ? 0 : 256);
        double worst = 0;
        for (size_t i = 0; i < got.size(); i++) worst = std::max(worst, std::abs(got[i] - want[i]));
        EXPECT_LE(worst, tolerance) << c.kind << " sigma " << c.sigma;
        PrepFree(rb);
        PrepFree(im);
    }
}

TEST(Blurs, RectangleSeesOnlyItsOwnPixels) {
    for (Kind kind : {k8, k16, kFloat}) {
        ImgBuffer* im = MakeImage(kind, 20, 16);
        Fill(im, FPixel{1, 1, 1});
        ImgBuffer* inside = MakeImage(kind, 8, 6);
        Fill(inside, FPixel{0.25f, 0.5f, 0.75f});
        for (int y = 0; y < 6; y++) {
            std::vector<FPixel> row(8);
            inside->GetPix(0, y, 8, row.data());
            im->SetPix(6, 5 + y, 8, row.data());
        }
        // The rectangle covers exactly the flat patch set into a white image. A blur that read
        // even one pixel beyond it would lift the patch's border values above the flat colour.
        const RecT r{6, 5, 14, 11};
        ImgBuffer* b = PrepareImpl::Blur(im, 2.0, 1.0, im->Is16Bit(), r, 1);
        auto got = Green(b, r), flat = Green(inside, RecT{0, 0, 8, 6});
        for (size_t i = 0; i < got.size(); i++)
            EXPECT_NEAR(got[i], flat[i], kind == kFloat ? 1e-6 : 300) << kind;
        PrepFree(b);
        PrepFree(inside);
        PrepFree(im);
    }
}

TEST(Blurs, OwnedInputIsFreedBorrowedKeptAndAlphaCarried) {
    ImgBuffer* im = RandomImage(k8, 16, 12);
    FillAlpha(im);
    // Taken before any blur, so the comparisons hold against the original values even if a step
    // were to write into its input.
    auto alpha = Alphas(im);
    ImgBuffer* b = PrepareImpl::FBlur(im, 1.0, 1.0, 0, 1);
    EXPECT_EQ(Alphas(b), alpha);
    PrepFree(b);
    // Using the whole frame as rectangle lets each alpha value of the result be compared with the
    // input's.
    ImgBuffer* r = PrepareImpl::Blur(im, 1.0, 1.0, 0, Whole(im), 1);
    EXPECT_EQ(Alphas(r), alpha);
    PrepFree(r);
    // Owned: the step frees it (LeakSanitizer would report it otherwise).
    ImgBuffer* b2 = PrepareImpl::FBlur(im, 1.0, 1.0, 0, 0);
    PrepFree(b2);
}

TEST(HighPass, FlatImageBecomesMidGrey) {
    for (Kind kind : {k8, k16, kFloat}) {
        for (float v : {0.0f, 0.25f, 0.5f, 1.0f}) {
            ImgBuffer* im = MakeImage(kind, 19, 11);
            Fill(im, FPixel{v, v, v});
            int borrowed = 0;
            // The input must survive this blur, because the next step subtracts the blurred copy
            // from it.
            ImgBuffer* low = PrepareImpl::FBlur(im, 2.0, 1.0, im->Is16Bit(), 1);
            // Writes into im itself: each sample becomes sample minus blur plus half the range, so
            // a flat area ends at 0.5, 128 or 32768 whatever its level.
            PrepareImpl::SubtractImg(im, Whole(im), low);
            if (kind == kFloat) {
                for (const FPixel& p : Floats(im)) EXPECT_NEAR(p.g, 0.5f, 1e-6);
            } else if (kind == k8) {
                std::vector<unsigned char> row(3 * 19);
                for (int y = 0; y < 11; y++) {
                    im->GetPix(0, y, 19, row.data());
                    for (unsigned char c : row) EXPECT_EQ(c, 128) << v;
                }
            } else {
                // The 16-bit blur truncates each product: a flat image comes
                // back at most one unit per tap darker.
                for (const Pixel& p : Pixels(im)) {
                    // Sigma 2 has 13 taps in each of two passes, so the blur can lie up to 26
                    // units below the image, and the difference the same amount above 32768.
                    EXPECT_GE(p.g, 32768);
                    EXPECT_LE(p.g, 32768 + 26);
                }
            }
            PrepFree(low);
            (void)borrowed;
            PrepFree(im);
        }
    }
    // Black has no products to truncate, so here the 16-bit result must be exactly the middle
    // value.
    ImgBuffer* zero = MakeImage(k16, 9, 9);
    Fill(zero, FPixel{0, 0, 0});
    ImgBuffer* low = PrepareImpl::FBlur(zero, 1.0, 1.0, 1, 1);
    PrepareImpl::SubtractImg(zero, Whole(zero), low);
    for (const Pixel& p : Pixels(zero)) EXPECT_EQ(p.r, 32768);
    PrepFree(low);
    PrepFree(zero);
}

TEST(HalfRes, BoxMeanWithTruncationAndBlankForEmpty) {
    ImgBuffer* im = MakeImage(k8, 4, 4);
    Fill(im, FPixel{0, 0, 0});
    // With the rest black, these two rows make one 2 by 2 block of 10, 11 over 13, 200 in each
    // channel.
    unsigned char a[6] = {10, 10, 10, 11, 11, 11}, b[6] = {13, 13, 13, 200, 200, 200};
    im->SetPix(2, 2, 2, a);
    im->SetPix(2, 3, 2, b);
    int borrowed = 1;
    // The rectangle is in coordinates of the halved image: its single pixel (1, 1) is made from
    // source columns and rows 2 and 3.
    ImgBuffer* h = PrepareImpl::HalfRes(im, borrowed, RecT{1, 1, 2, 2});
    EXPECT_EQ(borrowed, 0);
    ASSERT_EQ(h->Wid(), 2);
    ASSERT_EQ(h->Hei(), 2);
    unsigned char px[3];
    h->GetPix(1, 1, 1, px);
    // Each mean drops its fraction: 21 / 2 is 10, 213 / 2 is 106, and 116 / 2 is 58. Rounding up
    // at each step would give 11, 107 and 59.
    EXPECT_EQ(px[0], ((10 + 11) / 2 + (13 + 200) / 2) / 2);  // 58
    PrepFree(h);
    // The flag was cleared by the call above and must say borrowed again, because im is still used
    // and is freed by the test.
    borrowed = 1;
    // A rectangle of no width still yields an image of the halved size, all black, so callers get
    // something to read and free.
    ImgBuffer* blank = PrepareImpl::HalfRes(im, borrowed, RecT{1, 1, 1, 2});
    EXPECT_EQ(blank->Wid(), 2);
    EXPECT_EQ(blank->Hei(), 2);
    blank->GetPix(0, 0, 1, px);
    EXPECT_EQ(px[0], 0);
    PrepFree(blank);
    PrepFree(im);
}

TEST(Fields, SplitThenJoinRebuildsTheFrame) {
    for (Kind kind : {k8, k16, kFloat}) {
        ImgBuffer* im = RandomImage(kind, 13, 10);
        FillAlpha(im);
        ImgBuffer* f0 = PrepareImpl::HalfVert(im, 0);
        ImgBuffer* f1 = PrepareImpl::HalfVert(im, 1);
        EXPECT_EQ(f0->Hei(), 5);
        ImgBuffer* frame = MakeImage(kind == kHalf ? kFloat : kind, 13, 10);
        frame->SetAlphaMode(1);
        // Each join fills only the rows of its own field, so the frame is complete after the
        // second call. Rows swapped between the fields would show in the comparison with the
        // random source.
        PrepareImpl::DoubleVert(frame, f0, 0);
        PrepareImpl::DoubleVert(frame, f1, 1);
        EXPECT_TRUE(SamePixels(frame, im)) << kind;
        EXPECT_EQ(Alphas(frame), Alphas(im));
        PrepFree(frame);
        PrepFree(f0);
        PrepFree(f1);
        PrepFree(im);
    }
    ImgBuffer* one = MakeImage(k8, 5, 1);
    // One row halves to none: the result is an image of height 0, not null, and is freed like any
    // other.
    ImgBuffer* none = PrepareImpl::HalfVert(one, 0);
    EXPECT_EQ(none->Hei(), 0);
    PrepFree(none);
    PrepFree(one);
}

TEST(Mirror, HalfTurnAndLeftRightOverARectangle) {
    ImgBuffer* im = RandomImage(k16, 9, 7);
    auto src = Pixels(im);
    int borrowed = 1;
    // Code 3 flips both ways: the result's pixel (0, 0) is the source's (8, 6).
    ImgBuffer* m = PrepareImpl::MirrorImage(3, im, borrowed, Whole(im));
    auto got = Pixels(m);
    for (int y = 0; y < 7; y++)
        for (int x = 0; x < 9; x++) {
            const Pixel& a = got[size_t(y) * 9 + x];
            const Pixel& b = src[size_t(6 - y) * 9 + (8 - x)];
            EXPECT_EQ(std::memcmp(&a, &b, sizeof(Pixel)), 0);
        }
    PrepFree(m);
    borrowed = 1;
    const RecT r{2, 1, 6, 5};
    // Code 1 flips left to right only. The rectangle names the part of the result to fill.
    ImgBuffer* lr = PrepareImpl::MirrorImage(1, im, borrowed, r);
    got = Pixels(lr);
    // The axis is the middle of the frame, not of the rectangle: result columns 2 to 5 come from
    // source columns 6 to 3, so pixels from outside the rectangle are read.
    for (int y = r.top; y < r.bottom; y++)
        for (int x = r.left; x < r.right; x++)
            EXPECT_EQ(got[size_t(y) * 9 + x].r, src[size_t(y) * 9 + (8 - x)].r);
    EXPECT_EQ(got[0].r, 0);  // outside the rectangle
    PrepFree(lr);
    PrepFree(im);
}

TEST(Crop, SameSizeIsTheImageOtherwiseAView) {
    ImgBuffer* im = RandomImage(k8, 10, 8);
    int borrowed = 1;
    // A rectangle equal to the image needs no new object, so the same pointer comes back, borrowed
    // stays 1, and there is nothing extra to free.
    EXPECT_EQ(PrepareImpl::ApplyROI(im, borrowed, Whole(im)), im);
    EXPECT_EQ(borrowed, 1);
    // The view keeps the frame's size of 10 by 8 and reports its filled part through GetRect.
    // Coordinates do not move: pixel (3, 2) of the source is still at (3, 2).
    ImgBuffer* c = PrepareImpl::ApplyROI(im, borrowed, RecT{3, 2, 7, 6});
    EXPECT_EQ(borrowed, 0);
    ASSERT_EQ(c->Wid(), 10);
    int l, t, r, b;
    c->GetRect(l, t, r, b);
    EXPECT_EQ(l, 3);
    EXPECT_EQ(b, 6);
    auto want = Pixels(im), got = Pixels(c);
    EXPECT_EQ(got[2 * 10 + 3].g, want[2 * 10 + 3].g);
    EXPECT_EQ(got[0].g, 0);
    PrepFree(c);
    PrepFree(im);
}

TEST(Crop, ARectanglePastTheImageKeepsWhatIsInsideAndReadsNothingOutside) {
    // An apply preparation's source area can reach past the frame.
    for (Kind kind : {k8, k16, kHalf, kFloat}) {
        ImgBuffer* im = RandomImage(kind, 10, 8);
        if (kind == k8) im->SetAlphaMode(1);
        int borrowed = 1;
        // On a 10 by 8 image this leaves columns 6 to 9 and rows 5 to 7, the part compared below.
        ImgBuffer* c = PrepareImpl::ApplyROI(im, borrowed, RecT{6, 5, 13, 10});
        ASSERT_NE(c, nullptr);
        auto want = Pixels(im), got = Pixels(c);
        for (int y = 5; y < 8; y++)
            for (int x = 6; x < 10; x++) EXPECT_EQ(got[size_t(y) * 10 + x].g, want[size_t(y) * 10 + x].g);
        PrepFree(c);
        borrowed = 1;
        // Negative corners are cut to 0 without shifting the content, leaving columns 0 to 3 and
        // rows 0 to 2.
        c = PrepareImpl::ApplyROI(im, borrowed, RecT{-3, -2, 4, 3});
        ASSERT_NE(c, nullptr);
        got = Pixels(c);
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 4; x++) EXPECT_EQ(got[size_t(y) * 10 + x].g, want[size_t(y) * 10 + x].g);
        PrepFree(c);
        PrepFree(im);
    }
}

TEST(Channel, CodesTakeLumaRedGreenBlueAndAlpha) {
    ImgBuffer* im = MakeImage(k8, 3, 1);
    unsigned char px[9] = {40, 80, 120, 0, 0, 0, 1, 2, 3};  // B, G, R
    im->SetPix(0, 0, 3, px);
    struct Row {
        int code;
        unsigned char want;
    };
    // Luma is (R + 2G + B) / 4 in integers, here 320 / 4 = 80, and the other codes pick a lane of
    // the first pixel.
    for (Row r : {Row{1, (120 + 160 + 40) >> 2}, Row{2, 120}, Row{3, 80}, Row{4, 40}, Row{5, 255}}) {
        int borrowed = 1;
        ImgBuffer* c = PrepareImpl::Channel(r.code, im, borrowed);
        EXPECT_TRUE(c->IsMono());
        unsigned char v[3];
        ASSERT_EQ(c->GetMonoPix(0, 0, 3, v), 1);
        EXPECT_EQ(v[0], r.want) << r.code;
        if (r.code == 5) {
            EXPECT_EQ(v[1], 0);  // a black pixel has no alpha
        }
        PrepFree(c);
    }
    ImgBuffer* f = MakeImage(kFloat, 2, 1);
    Fill(f, FPixel{0.2f, 0.4f, 0.8f});
    int borrowed = 1;
    ImgBuffer* luma = PrepareImpl::Channel(1, f, borrowed);
    float v[2];
    luma->GetMonoPix(0, 0, 2, v);
    // The same weights in float give 1.8 / 4 = 0.45, and the result stays a float image instead of
    // dropping to 8 bits.
    EXPECT_FLOAT_EQ(v[0], (0.2f + 0.8f + 0.8f) * 0.25f);
    EXPECT_EQ(luma->FloatKind(), 2);
    PrepFree(luma);
    PrepFree(f);
    PrepFree(im);
}

TEST(Invert, TwiceGivesTheImageBack) {
    for (Kind kind : {k8, k16, kHalf, kFloat}) {
        ImgBuffer* im = RandomImage(kind, 7, 5);
        // Invert works in place, so the original has to be kept as a separate copy.
        ImgBuffer* copy = im->Clone();
        PrepareImpl::Invert(im);
        // Without this check an Invert that did nothing would pass the round trip.
        EXPECT_FALSE(SamePixels(im, copy));
        PrepareImpl::Invert(im);
        if (kind == k8 || kind == k16) {
            EXPECT_TRUE(SamePixels(im, copy)) << kind;
        } else {
            // 1 - (1 - v) is v up to one rounding of the storage.
            auto a = Floats(im), b = Floats(copy);
            for (size_t i = 0; i < a.size(); i++) EXPECT_NEAR(a[i].g, b[i].g, kind == kHalf ? 1e-3 : 1e-7);
        }
        PrepFree(copy);
        PrepFree(im);
    }
    // A one-channel image takes the same step through its mono samples: 0 becomes 65535 and 40000
    // becomes 25535.
    ImgBuffer* mono = MakeMonoImgBuffer16(4, 1, nullptr, 1);
    unsigned short s[4] = {0, 1, 40000, 65535};
    mono->SetMonoPix(0, 0, 4, s);
    PrepareImpl::Invert(mono);
    unsigned short g[4];
    mono->GetMonoPix(0, 0, 4, g);
    EXPECT_EQ(g[0], 65535);
    EXPECT_EQ(g[2], 65535 - 40000);
    PrepFree(mono);
}

TEST(ChangeType, DepthsKindsAndAlpha) {
    struct Row {
        int code, depthCode;
    };
    // Codes 2 and 100 both give float kind 1, code 3 gives kind 2, and code 7 ends as 8-bit like
    // code 0.
    for (Row r : {Row{0, 0}, Row{1, 1}, Row{2, 2}, Row{100, 2}, Row{3, 3}, Row{7, 0}}) {
        ImgBuffer* im = MakeImage(k8, 6, 4);
        Fill(im, FPixel{1.0f, 0.0f, 1.0f});
        FillAlpha(im);
        int borrowed = 1;
        ImgBuffer* c = PrepareImpl::ChangeType(r.code, im, borrowed);
        // Holds for code 0 as well, where the image already has the wanted depth, so the result
        // can be freed apart from im in each row.
        EXPECT_NE(c, im);
        // The float kinds are tested before the 16-bit flag, so a float image is classed by its
        // kind whatever that flag returns.
        int depth = c->FloatKind() == 2 ? 3 : c->FloatKind() == 1 ? 2 : c->Is16Bit() ? 1 : 0;
        EXPECT_EQ(depth, r.depthCode) << r.code;
        auto p = Pixels(c);
        EXPECT_EQ(p[5].r, 65535);
        EXPECT_EQ(p[5].g, 0);
        EXPECT_EQ(Alphas(c), Alphas(im));
        PrepFree(c);
        PrepFree(im);
    }
}

}  // namespace

namespace {

TEST(Blurs, FullFrameBandsGiveTheSameResultOnOneOrEightThreads) {
    for (Kind kind : {k8, k16, kHalf, kFloat}) {
        // Frames thinner than the kernel and than one band as well.
        for (auto [w, h] :
             {std::pair{83, 157}, std::pair{1, 1}, std::pair{1, 40}, std::pair{40, 1}, std::pair{2, 3}}) {
            for (double sigma : {0.7, 3.0}) {
                ImgBuffer* im = RandomImage(kind, w, h);
                // The last argument 0 gives the serial result; with 1 the blur may split the frame
                // into bands over the pool. Equality also covers the float kinds, where adding the
                // taps in another order could change the last bits.
                ImgBuffer* serial = PrepareImpl::FBlur(im, sigma, 1.5, im->Is16Bit(), 1, 0);
                for (int threads : {1, 3, 8}) {
                    // The pool size applies for one round only, and the source is blurred with the
                    // keep flag so each round starts from the same pixels.
                    PoolScope pool(threads);
                    ImgBuffer* par = PrepareImpl::FBlur(im, sigma, 1.5, im->Is16Bit(), 1, 1);
                    EXPECT_TRUE(SamePixels(par, serial))
                        << kind << " " << w << "x" << h << " sigma " << sigma << " on " << threads;
                    PrepFree(par);
                }
                PrepFree(serial);
                PrepFree(im);
            }
        }
    }
}

// The float blurs against OpenCV's separable filter with the same kernel
// (exp(-(i/sigma)^2) over the blur's radius, normalised) and replicated
// edges; a sigma of 0 is one tap of 1, the image itself.
TEST(Blurs, FloatFormsMatchOpenCVsSeparableFilter) {
    if (!corvex::test::PythonHas({"numpy", "cv2"})) GTEST_SKIP() << "python3-opencv missing";
    struct Case {
        int w, h;
        double sigma, aspect;
        // The images stay alive until the comparison loop, which blurs them after Python has run
        // and then frees them.
        ImgBuffer* im;
    };
    std::vector<Case> cases;
    corvex::test::TempDir dir;
    std::string list;
    for (auto [w, h] : {std::pair{1, 1}, std::pair{2, 3}, std::pair{5, 40}, std::pair{64, 37}})
        for (double sigma : {0.0, 0.6, 1.5, 4.0})
            for (double aspect : {1.0, 2.0}) {
                ImgBuffer* im = RandomImage(kFloat, w, h);
                std::vector<float> green;
                for (const FPixel& p : Floats(im)) green.push_back(p.g);
                corvex::test::WriteFile(
                    dir.file("g" + std::to_string(cases.size())),
                    std::string(reinterpret_cast<const char*>(green.data()), green.size() * sizeof(float)));
                char line[160];
                // Seventeen digits carry a double through text unchanged. The radii are sent
                // along, so the script uses the blur's own kernel length instead of deriving one.
                std::snprintf(line, sizeof line, "%d %d %.17g %.17g %d %d\n", w, h, sigma, aspect,
                              PrepareImpl::GaussRadius(sigma, 1),
                              PrepareImpl::GaussRadius(sigma / aspect, 1));
                list += line;
                cases.push_back({w, h, sigma, aspect, im});
            }
    corvex::test::WriteFile(dir.file("cases"), list);
    corvex::test::RunPython(R"(
import sys, numpy as np, cv2
d = sys.argv[1]
def kernel(a, s):
    i = np.arange(-a, a + 1, dtype=np.float64)
    e = np.exp(-(i / s) ** 2) if a > 0 else np.ones(1)
    return e / e.sum()
for n, line in enumerate(open(d + '/cases')):
    w, h, s, asp, ah, av = line.split()
    w, h, s, asp, ah, av = int(w), int(h), float(s), float(asp), int(ah), int(av)
    g = np.fromfile('%s/g%d' % (d, n), np.float32).reshape(h, w).astype(np.float64)
    out = cv2.sepFilter2D(g, cv2.CV_64F, kernel(ah, s), kernel(av, s / asp), borderType=cv2.BORDER_REPLICATE)
    out.tofile('%s/o%d' % (d, n))
)",
                            {dir.path()});
    for (size_t n = 0; n < cases.size(); n++) {
        const Case& c = cases[n];
        const std::string o = corvex::test::ReadFile(dir.file("o" + std::to_string(n)));
        // Checked before the bytes are read as doubles: a missing or short output would otherwise
        // be read past its end.
        ASSERT_EQ(o.size(), size_t(c.w) * c.h * sizeof(double));
        const double* cv = reinterpret_cast<const double*>(o.data());
        const std::vector<FPixel> in = Floats(c.im);
        ImgBuffer* rect = PrepareImpl::Blur(c.im, c.sigma, c.aspect, 0, RecT{0, 0, c.w, c.h}, 1);
        ImgBuffer* full = PrepareImpl::FBlur(c.im, c.sigma, c.aspect, 0, 1);
        for (ImgBuffer* b : {rect, full}) {
            const std::vector<FPixel> got = Floats(b);
            double worst = 0;
            for (size_t i = 0; i < got.size(); i++) worst = std::max(worst, std::abs(got[i].g - cv[i]));
            // Float taps and float sums: a few units of the last place.
            EXPECT_LE(worst, 1e-6) << (b == rect ? "rect " : "full ") << c.w << "x" << c.h << " sigma "
                                   << c.sigma;
            if (c.sigma == 0) {
                // With one tap of 1 nothing may change, so all channels are compared bit for bit,
                // not only green.
                EXPECT_EQ(std::memcmp(got.data(), in.data(), got.size() * sizeof(FPixel)), 0);
            }
        }
        PrepFree(rect);
        PrepFree(full);
        PrepFree(c.im);
    }
}

// The rectangle integer blur in its plainest form: clamped rows and columns
// of the rectangle, each pixel the lane sum of (sample x tap) >> 16 scaled
// by the normaliser modulo 2^32, down 16 bits.
std::vector<Pixel> PlainRectBlur(ImgBuffer* im, const RecT& r, double sigma, double aspect, int wide) {
    int lh = 0, lv = 0;
    unsigned nh = 0, nv = 0;
    Pixel* th = PrepareImpl::GaussCoef(sigma, &lh, &nh, wide);
    Pixel* tv = PrepareImpl::GaussCoef(sigma / aspect, &lv, &nv, wide);
    const int w = r.Width(), h = r.Height();
    std::vector<Pixel> src(size_t(w) * h), across(size_t(w) * h), out(size_t(w) * h);
    // Pixel lanes are 16 bits wide for 8-bit images too, so one model serves both depths.
    for (int y = 0; y < h; y++) im->GetPix(r.left, r.top + y, w, &src[size_t(y) * w]);
    auto filter = [](auto sample, const Pixel* taps, int n, unsigned norm) {
        uint32_t s[3] = {0, 0, 0};
        for (int i = 0; i < n; i++) {
            const Pixel p = sample(i);
            // Each product is cut to 16 bits before it is added. Adding first and shifting once
            // would give slightly higher sums and break the exact match.
            s[0] += (uint32_t(p.r) * taps[i].r) >> 16;
            s[1] += (uint32_t(p.g) * taps[i].g) >> 16;
            s[2] += (uint32_t(p.b) * taps[i].b) >> 16;
        }
        // With a single tap of 32767 and its normaliser 131076, a lane of 65535 sums to 32766 and
        // comes down to 65533, so even a one-tap blur is not quite the identity.
        auto down = [norm](uint32_t v) { return uint16_t(uint32_t(v * norm) >> 16); };
        return Pixel{down(s[0]), down(s[1]), down(s[2]), 0};
    };
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            across[size_t(y) * w + x] = filter(
                [&](int i) { return src[size_t(y) * w + std::clamp(x + i - lh / 2, 0, w - 1)]; }, th, lh, nh);
    // The columns are filtered from lanes already brought down to 16 bits, so truncation happens
    // once in each pass, as the exact comparison requires.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            out[size_t(y) * w + x] =
                filter([&](int i) { return across[size_t(std::clamp(y + i - lv / 2, 0, h - 1)) * w + x]; },
                       tv, lv, nv);
    _aligned_free(th);
    _aligned_free(tv);
    return out;
}

TEST(Blurs, RectangleIntegerFormIsTheFilterArithmeticExactly) {
    for (Kind kind : {k8, k16}) {
        // Rectangles thinner and lower than the kernels.
        for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 4}, std::pair{4, 1}, std::pair{2, 2},
                            std::pair{3, 7}, std::pair{23, 17}}) {
            for (double sigma : {0.0, 0.3, 1.0, 2.5, 6.0}) {
                for (double aspect : {1.0, 2.0, 0.5}) {
                    ImgBuffer* im = RandomImage(kind, w + 4, h + 3);
                    // The image is larger by 2 columns on each side, 1 row above and 2 below, all
                    // random, so a read outside the rectangle changes the result.
                    const RecT r{2, 1, 2 + w, 1 + h};
                    const int wide = im->Is16Bit();
                    std::vector<Pixel> plain = PlainRectBlur(im, r, sigma, aspect, wide);
                    ImgBuffer* want = MakeImage(kind, w, h);
                    // Storing the model's lanes in an image of the tested kind narrows them as the
                    // blur's result is narrowed, so 8-bit images are compared at their own depth.
                    for (int y = 0; y < h; y++) want->SetPix(0, y, w, &plain[size_t(y) * w]);
                    ImgBuffer* b = PrepareImpl::Blur(im, sigma, aspect, wide, r, 1);
                    ImgBuffer* got = MakeImage(kind, w, h);
                    std::vector<Pixel> row(static_cast<size_t>(w));
                    for (int y = 0; y < h; y++) {
                        b->GetPix(r.left, r.top + y, w, row.data());
                        got->SetPix(0, y, w, row.data());
                    }
                    EXPECT_TRUE(SamePixels(got, want))
                        << kind << " " << w << "x" << h << " sigma " << sigma << " aspect " << aspect;
                    PrepFree(got);
                    PrepFree(want);
                    PrepFree(b);
                    PrepFree(im);
                }
            }
        }
    }
}

}  // namespace

namespace {

// The full-frame integer blur in its plainest form: Pixel rows, each tap a
// shifted multiply-high add with the ends repeated (the scalar kernels).
std::vector<Pixel> PlainFullBlur(ImgBuffer* im, double sigma, double aspect, int wide) {
    int lh = 0, lv = 0;
    // These taps already sum to at most 65536, so this form has no normaliser and no step after
    // the sums.
    unsigned short* th = PrepareImpl::FGaussCoef(sigma, &lh, wide);
    unsigned short* tv = PrepareImpl::FGaussCoef(sigma / aspect, &lv, wide);
    const int W = im->Wid(), H = im->Hei();
    std::vector<Pixel> src(static_cast<size_t>(W)), hrows(size_t(W) * H, Pixel{0, 0, 0, 0}),
        out(size_t(W) * H, Pixel{0, 0, 0, 0});
    for (int y = 0; y < H; y++) {
        // Cleared before each read, so nothing of the previous row can remain where a read leaves
        // pixels unwritten.
        for (auto& p : src) p = Pixel{0, 0, 0, 0};
        im->GetPix(0, y, W, src.data());
        // Adds one tap's share of the whole row, shifted sideways: 5 taps use the offsets 2, 1, 0,
        // -1 and -2. Since the kernel adds to its target, hrows has to start at zero.
        for (int j = 0; j < lh; j++)
            scalar::hexascladd(&hrows[size_t(y) * W], th[j], src.data(), W, lh / 2 - j);
    }
    for (int y = 0; y < H; y++)
        for (int k = 0; k < lv; k++) {
            // The rows above and below the frame repeat the outermost one: for y = 0 and 5 taps
            // the rows read are 0, 0, 0, 1 and 2.
            int r = std::clamp(y - lv / 2 + k, 0, H - 1);
            scalar::hexascladd(&out[size_t(y) * W], tv[k], &hrows[size_t(r) * W], W, 0);
        }
    delete[] th;
    delete[] tv;
    return out;
}

TEST(Blurs, FullFrameIntegerFormIsTheMultiplyHighArithmeticExactly) {
    for (Kind kind : {k8, k16}) {
        ImgBuffer* im = RandomImage(kind, 45, 31);
        // A 16-bit view goes through the Pixel form, a plain image through its own samples.
        ImgBuffer* view = EncapsulateImgBuffer(im->Clone(), 45, 31, 0, 0);
        // The view wraps a clone of its own, so it and the image are freed separately at the end,
        // and both routes are held to the same arithmetic.
        for (ImgBuffer* source : {im, view}) {
            auto want = PlainFullBlur(source, 1.7, 1.3, source->Is16Bit());
            ImgBuffer* b = PrepareImpl::FBlur(source, 1.7, 1.3, source->Is16Bit(), 1);
            // The 8-bit result keeps the top byte of each 16-bit sum.
            ImgBuffer* wantImage = MakeImage(kind, 45, 31);
            // For 8-bit images SetPix does the narrowing, so the model itself stays in 16-bit
            // lanes.
            for (int y = 0; y < 31; y++) wantImage->SetPix(0, y, 45, &want[size_t(y) * 45]);
            EXPECT_TRUE(SamePixels(b, wantImage)) << kind;
            PrepFree(wantImage);
            PrepFree(b);
        }
        PrepFree(view);
        PrepFree(im);
    }
}

}  // namespace
