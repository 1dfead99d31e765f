// Sampling frames of every pixel kind into planar images, and frame alpha
// as a mask plane.

#include "engine/planar/zsample_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>

#include "engine/images/half.h"
#include "engine/images/half_buffers.h"
#include "engine/images/img_kinds.h"
#include "engine/images/img_views.h"
#include "engine/planar/zp_image.h"
#include "testsupport/pool_scope.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::PoolScope;
using corvex::test::Rng;

// Frame buffers of each pixel kind are filled with known values, sampled into planar float images
// and compared value by value. In ZSampleImage choice 0 takes the colour planes, 1 to 3 red, green
// or blue alone, 4 luma and 5 alpha; ZPlanarAlpha and ZPlanarAlphaMerge turn alpha into a mask
// plane instead. Integer buffers store blue first, while the planes come out red first. The caller
// owns the images returned, so nearly all sit in smart pointers, and ZSampleImage clamps the
// rectangle it is given in place.
struct BufferDeleter {
    void operator()(ImgBuffer* b) const { delete b; }
};
using Buffer = std::unique_ptr<ImgBuffer, BufferDeleter>;

// An 8-bit buffer whose pixel (x, y) is blue x, green y, red x + y + 1.
Buffer Ramp8(int w, int h) {
    Buffer b(MakeGenericImgBuffer(w, h, nullptr, 1));
    std::vector<unsigned char> row(3 * w);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            // The values narrow to a byte, so the ramp is exact only while x + y + 1 stays within
            // 255; the largest buffer used here, 16 by 8, reaches 23.
            row[3 * x] = x;
            row[3 * x + 1] = y;
            row[3 * x + 2] = x + y + 1;
        }
        b->SetPix(0, y, w, row.data());
    }
    return b;
}

// Checks the floats between the picture width and the plane stride in each row of each plane. A
// failed ASSERT leaves just this helper, not the test that called it.
void ExpectPaddingZero(const ZPImage& z) {
    for (int y = 0; y < z.height; y++)
        for (int c = 0; c < z.channels; c++)
            for (int x = z.width; x < z.planeStride; x++)
                ASSERT_EQ(z.At(x, y, c), 0.0f) << c << " " << x << "," << y;
}

TEST(ZSampleImageTest, EightBitChannelsAndLuma) {
    Buffer b(MakeGenericImgBuffer(4, 3, nullptr, 1));
    unsigned char px[3] = {10, 20, 30};  // blue, green, red
    std::vector<unsigned char> zero(12, 0);
    for (int y = 0; y < 3; y++) b->SetPix(0, y, 4, zero.data());
    b->SetPix(2, 1, 1, px);
    RecT r{0, 0, 4, 3};
    std::unique_ptr<ZPImage> rgb(ZSampleImage(b.get(), 0, r));
    ASSERT_TRUE(rgb);
    EXPECT_EQ(rgb->channels, 3);
    EXPECT_EQ(rgb->At(2, 1, 0), 30.0f);
    EXPECT_EQ(rgb->At(2, 1, 1), 20.0f);
    EXPECT_EQ(rgb->At(2, 1, 2), 10.0f);
    EXPECT_EQ(rgb->clipLevel, 255.0f);
    EXPECT_EQ(rgb->whiteLevel, 255.0f);
    ExpectPaddingZero(*rgb);
    // Entry 0 is a filler so that the choice number can serve as the index. Luma for red 30, green
    // 20, blue 10 is 6.378 + 14.304 + 0.722 = 21.404.
    const float want[] = {0, 30, 20, 10, 0.2126f * 30 + 0.7152f * 20 + 0.0722f * 10};
    for (int choice = 1; choice <= 4; choice++) {
        std::unique_ptr<ZPImage> one(ZSampleImage(b.get(), choice, r));
        ASSERT_EQ(one->channels, 1);
        // The comparison is exact, so the sampler's luma must round just as this float expression
        // does.
        EXPECT_EQ(one->At(2, 1, 0), want[choice]) << choice;
        ExpectPaddingZero(*one);
    }
    std::unique_ptr<ZPImage> luma(ZSampleImage(b.get(), 4, r));
    EXPECT_NEAR(luma->At(2, 1, 0), 21.404, 1e-4);
}

TEST(ZSampleImageTest, BottomUpRowsGiveTheTopPictureRowFirst) {
    // Four pixels of three bytes make rows of 12 bytes, already a multiple of four, so the bitmap
    // has no row padding and its fifth stored row starts at byte 48.
    Buffer b = Ramp8(4, 5);
    ASSERT_TRUE(b->GetDIBBits());
    // The last stored row of the bitmap is the top of the picture.
    const unsigned char* last = static_cast<unsigned char*>(b->GetDIBBits()) + 4 * 12;
    RecT r{0, 0, 4, 1};
    std::unique_ptr<ZPImage> z(ZSampleImage(b.get(), 0, r));
    for (int x = 0; x < 4; x++) {
        EXPECT_EQ(z->At(x, 0, 0), last[3 * x + 2]);
        EXPECT_EQ(z->At(x, 0, 0), x + 1.0f);
        EXPECT_EQ(z->At(x, 0, 1), 0.0f);
    }
    // Right and bottom are exclusive: this takes columns 1 to 3 and rows 2 to 4. Image pixel (0,
    // 0) is therefore frame pixel (1, 2), whose blue is 1.
    RecT r2{1, 2, 4, 5};
    std::unique_ptr<ZPImage> z2(ZSampleImage(b.get(), 3, r2));
    EXPECT_EQ(z2->originX, 1);
    EXPECT_EQ(z2->originY, 2);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 3; x++) EXPECT_EQ(z2->At(x, y, 0), x + 1.0f);
}

TEST(ZSampleImageTest, RectangleIsClampedAndEmptyGivesNull) {
    Buffer b = Ramp8(16, 8);
    RecT r{-5, -5, 20, 10};
    std::unique_ptr<ZPImage> z(ZSampleImage(b.get(), 1, r));
    ASSERT_TRUE(z);
    // The clamped bounds are written back to the caller's rectangle, so code that needs the
    // requested one must keep a copy.
    EXPECT_EQ(r, (RecT{0, 0, 16, 8}));
    EXPECT_EQ(z->width, 16);
    EXPECT_EQ(z->height, 8);
    EXPECT_EQ(z->originX, 0);
    EXPECT_EQ(z->sourceWidth, 16);
    EXPECT_EQ(z->sourceHeight, 8);
    // The left edge 20 lies past the width 16, so clamping leaves no columns. The result is null,
    // yet the rectangle has still been changed.
    RecT empty{20, 0, 30, 4};
    EXPECT_EQ(ZSampleImage(b.get(), 0, empty), nullptr);
    EXPECT_EQ(empty.right, 16);
}

TEST(ZSampleImageTest, SixteenBitFloatAndGreySources) {
    Buffer b16(MakeGenericImgBuffer16(3, 2, nullptr, 1));
    // Sixteen-bit values are not scaled to 0 to 1 or 0 to 255; whiteLevel tells the range. A float
    // holds each of them exactly, so equality is a fair test.
    unsigned short p16[3] = {1000, 2000, 60000};  // blue, green, red
    b16->SetPix(1, 1, 1, p16);
    RecT r{0, 0, 3, 2};
    std::unique_ptr<ZPImage> z16(ZSampleImage(b16.get(), 0, r));
    EXPECT_EQ(z16->At(1, 1, 0), 60000.0f);
    EXPECT_EQ(z16->At(1, 1, 2), 1000.0f);
    EXPECT_EQ(z16->whiteLevel, 65535.0f);
    std::unique_ptr<ZPImage> b3(ZSampleImage(b16.get(), 3, r));
    EXPECT_EQ(b3->At(1, 1, 0), 1000.0f);

    Buffer bf(MakeGenericFloatImgBuffer(3, 2, 1.0f, nullptr, 1));
    // Choice 1, red, returns the first member, so float pixels are stored red first, unlike the
    // integer buffers.
    FPixel pf{0.1f, 0.2f, 0.3f};
    bf->SetPix(2, 0, 1, &pf);
    std::unique_ptr<ZPImage> zf(ZSampleImage(bf.get(), 1, r));
    EXPECT_EQ(zf->At(2, 0, 0), 0.1f);
    EXPECT_EQ(zf->clipLevel, 1e10f);
    EXPECT_EQ(zf->whiteLevel, 1.0f);

    Buffer g(MakeMonoImgBuffer(3, 2, nullptr, 1));
    unsigned char grey[3] = {7, 8, 9};
    g->SetMonoPix(0, 1, 3, grey);
    // A grey frame gives a single plane whatever colour is asked for, even with choice 0, and luma
    // is the grey value itself.
    for (int choice : {0, 2, 4}) {
        std::unique_ptr<ZPImage> zg(ZSampleImage(g.get(), choice, r));
        ASSERT_EQ(zg->channels, 1);
        EXPECT_EQ(zg->At(2, 1, 0), 9.0f);
    }
}

TEST(ZSampleImageTest, AlphaChoiceAndViewsThroughACopy) {
    Buffer b = Ramp8(6, 4);
    RecT r{0, 0, 6, 4};
    // Without an alpha mode the alpha choice still returns an image, full of zeros, where
    // ZPlanarAlpha returns null.
    std::unique_ptr<ZPImage> none(ZSampleImage(b.get(), 5, r));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->clipLevel, 255.0f);
    EXPECT_EQ(none->whiteLevel, 255.0f);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < none->planeStride; x++) EXPECT_EQ(none->At(x, y, 0), 0.0f);
    b->SetAlphaMode(1);
    unsigned char a[6] = {0, 50, 100, 150, 200, 255};
    b->SetAlpha(0, 2, 6, a);
    std::unique_ptr<ZPImage> al(ZSampleImage(b.get(), 5, r));
    // Alpha sampled this way keeps its byte range, 200 here; ZPlanarAlpha is the one that scales
    // it to 0 to 1.
    EXPECT_EQ(al->At(4, 2, 0), 200.0f);

    // A view has no plain layout: it is sampled through a copy, same values.
    Buffer src = Ramp8(6, 4);
    // After release() src is empty, and the pixels are reached through the view alone.
    Buffer view(EncapsulateImgBuffer(src.release(), 6, 4, 0, 0));
    RecT rv{1, 1, 5, 4};
    std::unique_ptr<ZPImage> zv(ZSampleImage(view.get(), 0, rv));
    ASSERT_TRUE(zv);
    RecT rd{1, 1, 5, 4};
    // The temporary frame is gone at the end of this statement, so the loop below also relies on
    // the image holding its own pixels.
    std::unique_ptr<ZPImage> zd(ZSampleImage(Ramp8(6, 4).get(), 0, rd));
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++)
            for (int c = 0; c < 3; c++) EXPECT_EQ(zv->At(x, y, c), zd->At(x, y, c));

    // A 16-bit view is copied as 16-bit pixels, its alpha with it.
    Buffer s16(MakeGenericImgBuffer16(5, 3, nullptr, 1));
    unsigned short p16[3] = {100, 40000, 65535};  // blue, green, red
    s16->SetPix(3, 2, 1, p16);
    s16->SetAlphaMode(1);
    unsigned char a16[5] = {1, 2, 3, 4, 5};
    s16->SetAlpha(0, 2, 5, a16);
    Buffer v16(EncapsulateImgBuffer(s16.release(), 5, 3, 0, 0));
    RecT r16{0, 0, 5, 3};
    std::unique_ptr<ZPImage> z16(ZSampleImage(v16.get(), 0, r16));
    ASSERT_TRUE(z16);
    // A copy made in 8 bits would show a white level of 255 and could not hold 40000.
    EXPECT_EQ(z16->whiteLevel, 65535.0f);
    EXPECT_EQ(z16->At(3, 2, 0), 65535.0f);
    EXPECT_EQ(z16->At(3, 2, 1), 40000.0f);
    EXPECT_EQ(z16->At(3, 2, 2), 100.0f);
    std::unique_ptr<ZPImage> za(ZSampleImage(v16.get(), 5, r16));
    EXPECT_EQ(za->At(4, 2, 0), 5.0f);
}

TEST(ZSampleImageTest, HalfSourcesEqualNumpyFloat16) {
    // A width of 37 is four groups of eight and five pixels over, so the end of a row that fills
    // no whole group is tested too.
    const int w = 37, h = 5;
    Buffer b(MakeGenericHalfImgBuffer(w, h, 1.0f, nullptr, 1));
    std::vector<half> row(3 * w);
    std::ostringstream bits;
    for (int y = 0; y < h; y++) {
        for (int i = 0; i < 3 * w; i++) {
            uint16_t v;
            // Infinities and NaNs, with all exponent bits set, are drawn again because a NaN
            // equals nothing, itself included. Subnormals and negative zero stay in.
            do v = uint16_t(Rng()());
            while ((v & 0x7C00) == 0x7C00);  // finite halves
            row[i].bits = v;
            bits << v << " ";
        }
        b->SetPix(0, y, w, row.data());
    }
    RecT r{0, 0, w, h};
    std::unique_ptr<ZPImage> rgb, luma;
    for (int threads : {0, 8}) {
        PoolScope pool(threads);
        rgb.reset(ZSampleImage(b.get(), 0, r));
        luma.reset(ZSampleImage(b.get(), 4, r));
    }
    ASSERT_TRUE(rgb);
    ExpectPaddingZero(*rgb);
    // The skip comes after the null and padding checks, so those run on machines without numpy as
    // well.
    if (!corvex::test::PythonHas({"numpy"})) GTEST_SKIP() << "numpy missing";
    std::istringstream got(corvex::test::RunPython(
        "import sys, numpy as np\n"
        "b = np.array(sys.stdin.read().split(), np.uint16).view(np.float16).astype(np.float32)\n"
        "print(' '.join(repr(float(v)) for v in b))\n",
        {}, bits.str()));
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // Python prints each float32 with enough digits to read it back exactly, so the cast
            // to float below loses nothing.
            double c[3];
            got >> c[0] >> c[1] >> c[2];
            for (int k = 0; k < 3; k++) ASSERT_EQ(rgb->At(x, y, k), float(c[k])) << x << "," << y << " " << k;
            float want = 0.2126f * float(c[0]) + 0.7152f * float(c[1]) + 0.0722f * float(c[2]);
            ASSERT_EQ(luma->At(x, y, 0), want);
        }
}

TEST(ZPlanarAlphaTest, PolarityAndMerge) {
    Buffer b = Ramp8(4, 2);
    RecT r{0, 0, 4, 2};
    EXPECT_EQ(ZPlanarAlpha(b.get(), r, 1), nullptr);
    b->SetAlphaMode(1);
    // 51 / 255 is 0.2, which gives one value between the ends of the scale.
    unsigned char a[4] = {0, 255, 51, 0};
    b->SetAlpha(0, 0, 4, a);
    b->SetAlpha(0, 1, 4, a);
    std::unique_ptr<ZPImage> direct(ZPlanarAlpha(b.get(), r, 1));
    // Mode 2 inverts the mask: alpha 0 becomes 1 and alpha 255 becomes 0.
    std::unique_ptr<ZPImage> inv(ZPlanarAlpha(b.get(), r, 2));
    EXPECT_EQ(direct->At(0, 0, 0), 0.0f);
    EXPECT_EQ(direct->At(1, 0, 0), 1.0f);
    EXPECT_FLOAT_EQ(direct->At(2, 1, 0), 0.2f);
    EXPECT_EQ(inv->At(0, 0, 0), 1.0f);
    EXPECT_EQ(inv->At(1, 0, 0), 0.0f);
    ExpectPaddingZero(*inv);
    // A rectangle reaching past the frame, right edge 5 on a width of 4, is refused here, not
    // clamped as in ZSampleImage.
    EXPECT_EQ(ZPlanarAlpha(b.get(), RecT{0, 0, 5, 2}, 1), nullptr);

    // Plain pointers, because the merge takes over the image passed in; rgb must not be used or
    // deleted after the next line.
    ZPImage* rgb = ZSampleImage(b.get(), 0, r);
    ZPImage* merged = ZPlanarAlphaMerge(rgb, b.get(), r, 1);
    // The mask becomes plane 0 and moves the colours up by one, so red is now plane 1.
    ASSERT_EQ(merged->channels, 4);
    EXPECT_EQ(merged->At(1, 0, 0), 1.0f);
    EXPECT_EQ(merged->At(1, 0, 1), 2.0f);  // red of pixel (1, 0)
    // An image that already has a mask is changed in place, and the two masks combine. Pixel (0,
    // 0) had 0 and the inverted mask offers 1, yet it stays 0; replacing the mask would give 1.
    ZPImage* again = ZPlanarAlphaMerge(merged, b.get(), r, 2);
    EXPECT_EQ(again, merged);
    EXPECT_EQ(again->At(1, 0, 0), 0.0f);
    EXPECT_EQ(again->At(0, 0, 0), 0.0f);
    // One delete is enough, since again and merged are the same image.
    delete again;
}

}  // namespace
