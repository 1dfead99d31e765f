// The grey bilinear fill against RezFill, the whole fill it stands for: the
// red values of every fine pixel, to the bit, for windows anywhere in the
// frame at both factors; anything but a grey window it refuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "engine/images/sub_images.h"
#include "testsupport/testsupport.h"

namespace {

// A W x H frame of grey pixels (alpha apart), its windows with a stride and
// first offset of their own.
struct GreyFrame {
    // Red, green and blue share one draw while alpha gets its own, so a fill that let alpha leak
    // into a colour, or tested alpha for greyness, would show up.
    GreyFrame(int w, int h) : W(w), H(h), px(size_t(w) * h) {
        auto& rng = corvex::test::Rng();
        std::uniform_int_distribution<int> level(0, 65535);
        for (Pixel& p : px) {
            const uint16_t v = uint16_t(level(rng));
            p = Pixel{v, v, v, uint16_t(level(rng))};
        }
    }
    // Copies the part r of the frame into a new window, which the caller owns. r must lie inside
    // the frame, because px is indexed without a check.
    SubImage* Window(const RecT& r) const {
        auto* s = new SubImage;
        s->left = r.left;
        s->top = r.top;
        s->right = r.right;
        s->bottom = r.bottom;
        s->width = r.right - r.left;
        s->height = r.bottom - r.top;
        // Stride and first offset differ from width and 0 on purpose: a window 5 wide gets stride
        // 8 and first 9, so its rows start at 9, 17, 25. Code that takes the pixels as packed
        // reads the padding instead.
        s->stride = s->width + 3;
        s->first = s->stride + 1;
        s->capacity = s->first + (s->height + 1) * s->stride;
        // Zeroed memory gives the padding a definite value, so a stray read fails the same way on
        // each run.
        s->pixels = static_cast<Pixel*>(std::calloc(size_t(s->capacity) + 2, sizeof(Pixel)));
        for (int y = 0; y < s->height; y++)
            for (int x = 0; x < s->width; x++)
                s->pixels[s->first + y * s->stride + x] = px[size_t(r.top + y) * W + r.left + x];
        return s;
    }
    int W, H;
    std::vector<Pixel> px;
};

TEST(RezFillGreyBilinear, GivesRezFillsRedValues) {
    const GreyFrame frame(40, 30);
    auto& rng = corvex::test::Rng();
    for (int f : {4, 8}) {
        const RezKind kind = f == 8 ? kRezLinear8 : kRezLinear4;
        // The last fine column and row that exist: 40 coarse columns at factor 4 span 0 to 156.
        // Right and bottom are exclusive, so they may reach 157.
        const int xEnd = f * (frame.W - 1), yEnd = f * (frame.H - 1);
        // One pixel, corners off and on multiples of the factor, the far corner of the frame, and
        // a single column on its right edge, where no coarse neighbour follows.
        std::vector<RecT> rects = {{0, 0, 1, 1},
                                   {0, 0, 56, 56},
                                   {3, 5, 60, 61},
                                   {f, 2 * f, 9 * f, 5 * f + 1},
                                   {xEnd - 30, yEnd - 20, xEnd + 1, yEnd + 1},
                                   {xEnd, 0, xEnd + 1, yEnd + 1}};
        for (int k = 0; k < 20; k++) {
            std::uniform_int_distribution<int> x(0, xEnd), y(0, yEnd);
            const int l = x(rng), t = y(rng);
            // Sizes run from 1 to 70 before clipping. As l is at most xEnd, clipping to xEnd + 1
            // still leaves at least one column, and rows likewise.
            rects.push_back(
                {l, t, std::min(xEnd + 1, l + 1 + x(rng) % 70), std::min(yEnd + 1, t + 1 + y(rng) % 70)});
        }
        for (const RecT& rect : rects) {
            SCOPED_TRACE(testing::Message() << f << ": " << rect.left << "," << rect.top << " - "
                                            << rect.right << "," << rect.bottom);
            const RecT from = RezWindow(kind, rect, f, frame.W, frame.H);
            SubImage* window = frame.Window(from);
            const int bw = rect.right - rect.left, bh = rect.bottom - rect.top;
            std::vector<uint16_t> got(size_t(bw) * bh);
            ASSERT_EQ(RezFillGreyBilinear(window, rect, f, frame.W, frame.H, got.data()), 1);
            SubImage* whole = RezFill(kind, window, rect, f, frame.W, frame.H, nullptr);
            ASSERT_NE(whole, nullptr);
            for (int yy = 0; yy < bh; yy++)
                for (int xx = 0; xx < bw; xx++) {
                    // got is packed, bw values a row, while the whole fill has a first offset and
                    // stride of its own, so the two need separate indexing.
                    const Pixel& p = whole->pixels[whole->first + yy * whole->stride + xx];
                    ASSERT_EQ(got[size_t(yy) * bw + xx], p.r) << xx << "," << yy;
                    // Grey in must give grey out, otherwise one value a pixel could not stand for
                    // the whole fill.
                    ASSERT_EQ(p.g, p.r);
                    ASSERT_EQ(p.b, p.r);
                }
            FreeSubImage(whole);
        }
    }
}

TEST(RezFillGreyBilinear, RefusesAColourPixelAWrongWindowOrFactor) {
    const GreyFrame frame(20, 16);
    const RecT rect{5, 6, 40, 33};
    const RecT from = RezWindow(kRezLinear4, rect, 4, frame.W, frame.H);
    // Room for the rect's 40 - 5 columns and 33 - 6 rows.
    std::vector<uint16_t> out(size_t(35) * 27);
    SubImage* window = frame.Window(from);
    // One value of one pixel off grey, in the window's last pixel.
    Pixel& last = window->pixels[window->first + (window->height - 1) * window->stride + window->width - 1];
    // Flips the lowest bit of blue, the smallest step away from grey; the same line again restores
    // it.
    last.b ^= 1;
    EXPECT_EQ(RezFillGreyBilinear(window, rect, 4, frame.W, frame.H, out.data()), 0);
    last.b ^= 1;
    // The untouched window is accepted, which shows that the single bit alone caused the refusal
    // above.
    EXPECT_EQ(RezFillGreyBilinear(window, rect, 4, frame.W, frame.H, out.data()), 1);
    EXPECT_EQ(RezFillGreyBilinear(window, rect, 2, frame.W, frame.H, out.data()), 0);
    // Fine column 0 rests on coarse column 0, but the window was made for a left edge of 5,
    // between coarse columns 1 and 2.
    EXPECT_EQ(RezFillGreyBilinear(window, RecT{0, 6, 40, 33}, 4, frame.W, frame.H, out.data()), 0);
    // With 20 columns at factor 4 the exclusive right edge can be at most 77; this one is 78.
    EXPECT_EQ(RezFillGreyBilinear(window, RecT{5, 6, 4 * 19 + 2, 33}, 4, frame.W, frame.H, out.data()), 0);
    // A capacity smaller than even the window's first offset: the layout has to be checked before
    // a pixel is read.
    window->capacity = 10;
    EXPECT_EQ(RezFillGreyBilinear(window, rect, 4, frame.W, frame.H, out.data()), 0);
    window->capacity = window->first + (window->height + 1) * window->stride;
    EXPECT_EQ(RezFillGreyBilinear(nullptr, rect, 4, frame.W, frame.H, out.data()), 0);
    FreeSubImage(window);
}

}  // namespace
