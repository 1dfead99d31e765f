// The preprocessor chain: a neutral frame comes back as itself, the flags
// skip what they say, the steps run in the chain's order (checked against the
// same steps called one by one), fields are prepared apart and rejoined, a
// denoiser without memory drops the frame cleanly, and the whole chain gives
// the same image on 1 and 8 threads.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "engine/images/frame_desc.h"
#include "engine/images/img_views.h"
#include "engine/prep/kroma_filter.h"
#include "engine/prep/prep_result.h"
#include "engine/prep/prepare_impl.h"
#include "engine/prep/resample_filters.h"
#include "engine/prep/roi_alyzer.h"
#include "engine/prep/tests/prep_test_images.h"
#include "engine/scene/shot_access.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/tracker_fixtures.h"

// The denoiser's failure test asks for more memory than any machine has; the
// sanitizer's allocator then answers null, as the system's does.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using preptest::k16;
using preptest::k8;
using preptest::kFloat;
using preptest::kHalf;
using preptest::MakeImage;
using preptest::RandomImage;
using preptest::SamePixels;

struct Owned {
    void operator()(ImgBuffer* b) const { PrepFree(b); }
};
using Img = std::unique_ptr<ImgBuffer, Owned>;

class PrepareChainTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        BuildAllFilters();
    }
    // Every setting neutral for a w x h source stored at depth code depth.
    FrameDesc Neutral(int w, int h, int depth) {
        FrameDesc fd(*app, 0, 0, kFrameDescFull);
        fd.storeDepth = depth;
        fd.interlace = 0;
        fd.preApply = 0;
        fd.subsample = 1;
        fd.blur = fd.hiPass = fd.lumaBlur = fd.chromaBlur = fd.denoise = 0;
        fd.srcAspect = fd.outAspect = double(w) / h;
        fd.pad = DRect{0, 0, 0, 0};
        fd.roi = DRect{0, 0, 1, 1};
        fd.outWidth = fd.outHeight = 0;
        fd.distort = fd.cubic = fd.quartic = 0;
        fd.vScale = fd.eccSquare = fd.scale = 1;
        fd.lensType = 1;
        fd.vrMode = 0;
        fd.stabModeFlag = 0;
        fd.needsWarp = 0;
        fd.mirror = 0;
        fd.levelLow = 0;
        fd.levelMid = 0.5;
        fd.levelHigh = 1;
        fd.color = 1;
        fd.hue = 0;
        fd.exposure = 0;
        fd.kurveMode = 0;
        fd.channelize = 0;
        fd.invert = 0;
        fd.firstField.Clear();
        fd.secondField.Clear();
        return fd;
    }
    static ImgBuffer* Run(const FrameDesc& fd, ImgBuffer* image, int borrowed, int flags = 0,
                          int parallel = 0) {
        PrepareImpl p(fd);
        ImgBuffer* out = p.ShotPrepare(parallel, image, borrowed, flags);
        EXPECT_EQ(p.analyzer, nullptr);
        return out;
    }
    // An independent copy to run reference steps on.
    static ImgBuffer* Copy(ImgBuffer* b) { return b->Clone(); }
};

TEST_F(PrepareChainTest, NeutralDescriptionReturnsTheInputItself) {
    const struct {
        preptest::Kind kind;
        int depth;
    } cases[] = {{k8, 0}, {k16, 1}, {kHalf, 2}, {kFloat, 3}};
    for (const auto& c : cases)
        for (int borrowed : {0, 1}) {
            ImgBuffer* in = RandomImage(c.kind, 40, 30);
            FrameDesc fd = Neutral(40, 30, c.depth);
            ImgBuffer* out = Run(fd, in, borrowed);
            EXPECT_EQ(out, in) << c.depth << " " << borrowed;
            PrepFree(out);
        }
}

TEST_F(PrepareChainTest, OnlyTheDepthDiffersGivesANewBufferOfTheStorageDepth) {
    Img in(RandomImage(k16, 33, 17));
    Img ref;
    {
        int b = 1;
        ref.reset(PrepareImpl::ChangeType(0, in.get(), b));
    }
    FrameDesc fd = Neutral(33, 17, 0);
    ImgBuffer* owned = Copy(in.get());
    Img out(Run(fd, owned, 0));  // the owned input is freed (the leak check sees it otherwise)
    ASSERT_TRUE(out);
    EXPECT_NE(out.get(), in.get());
    EXPECT_EQ(PrepareImpl::DepthCode(out.get()), 0);
    EXPECT_TRUE(SamePixels(out.get(), ref.get()));
}

TEST_F(PrepareChainTest, EmptyRegionGivesABlankOfTheStatedSize) {
    const struct {
        int apply, flags, w, h;
    } cases[] = {
        {0, 0, 200, 100},  // final size
        {0, 2, 240, 100},  // padded size (pads of 0.1 left and right)
        {1, 0, 200, 100},  // apply sizing: the source of a 240 x 100 padded image
    };
    for (const auto& c : cases)
        for (int borrowed : {0, 1}) {
            const int w = c.apply ? 240 : 200;
            ImgBuffer* in = RandomImage(k16, w, 100);
            FrameDesc fd = Neutral(200, 100, 1);
            fd.preApply = c.apply;
            fd.pad = DRect{0.1, 0, 0.1, 0};
            fd.roi = DRect{0, 0, 0, 1};  // half-width 0
            if (!c.apply) {              // a final size apart from the padded one
                fd.outWidth = 200;
                fd.outHeight = 100;
            }
            Img out(Run(fd, in, borrowed, c.flags));
            ASSERT_TRUE(out);
            // An owned input is freed, and its address may come back as the blank.
            if (borrowed) {
                EXPECT_NE(out.get(), in);
            }
            EXPECT_EQ(out->Wid(), c.w) << c.apply << c.flags;
            EXPECT_EQ(out->Hei(), c.h);
            EXPECT_EQ(out->IsValid(), 0);  // no pixels behind it
            if (borrowed) PrepFree(in);
        }
}

// The steps of the normal preparation, called one by one in the chain's order
// on a copy: mirror, high-pass, blur (full-frame form), colour fix, channel,
// invert, depth change.
TEST_F(PrepareChainTest, StepsRunInTheChainsOrder) {
    Img in(RandomImage(k16, 48, 36));
    FrameDesc fd = Neutral(48, 36, 0);
    fd.mirror = 1;
    fd.hiPass = 4;
    fd.blur = 1.5;
    fd.levelMid = 0.4;
    fd.hue = 20;
    fd.channelize = 3;
    fd.invert = 1;
    Img out(Run(fd, in.get(), 1));
    ASSERT_TRUE(out);

    const RecT all{0, 0, 48, 36};
    int b = 1;
    ImgBuffer* r = PrepareImpl::MirrorImage(1, in.get(), b, all);
    ImgBuffer* low = PrepareImpl::FBlur(r, 4, 1, 1, 1);
    PrepareImpl::SubtractImg(r, all, low);
    PrepFree(low);
    r = PrepareImpl::FBlur(r, 1.5, 1, 1, 0);
    r = PrepareImpl::FixColor(0, r, b, 0, 0.4, 1, 0, 1, 20 * 0.017453292519943295);
    r = PrepareImpl::Channel(3, r, b);
    r = PrepareImpl::Invert(r);
    r = PrepareImpl::ChangeType(0, r, b);
    Img ref(r);
    EXPECT_TRUE(ref->IsMono());
    EXPECT_TRUE(SamePixels(out.get(), ref.get()));
}

// Full frame: no denoise, mirror, high-pass, blur, colour fix, curves,
// channel or invert; the chroma filter, padding and depth change still run.
TEST_F(PrepareChainTest, FullFrameFlagKeepsOnlyGeometryChromaAndDepth) {
    Img in(RandomImage(kFloat, 40, 20));
    FrameDesc fd = Neutral(40, 20, 3);
    fd.denoise = 0.5;
    fd.mirror = 3;
    fd.hiPass = 3;
    fd.blur = 2;
    fd.levelHigh = 0.8;
    fd.exposure = 1;
    fd.kurveMode = 1;
    fd.channelize = 1;
    fd.invert = 1;
    fd.roi = DRect{0.5, 0.5, 0.25, 0.25};  // ignored: the whole frame
    {
        ImgBuffer* out = Run(fd, in.get(), 1, kPrepFullFrame);
        EXPECT_EQ(out, in.get());
    }
    fd.lumaBlur = 1;
    fd.chromaBlur = 2;
    fd.pad = DRect{0.1, 0, 0.1, 0};
    fd.storeDepth = 1;
    Img out(Run(fd, in.get(), 1, kPrepFullFrame));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->Wid(), 48);
    EXPECT_EQ(out->Hei(), 20);
    EXPECT_EQ(PrepareImpl::DepthCode(out.get()), 1);
    int b = 0;
    ImgBuffer* r = KromaFilter(in.get(), 1, 2, 1, 1);
    r = EncapsulateImgBuffer(r, 48, 20, 4, 0);
    Img ref(PrepareImpl::ChangeType(1, r, b));
    EXPECT_TRUE(SamePixels(out.get(), ref.get()));
}

TEST_F(PrepareChainTest, StopAfterFixReturnsTheColourFixedImage) {
    Img in(RandomImage(k16, 30, 20));
    FrameDesc fd = Neutral(30, 20, 0);
    fd.color = 0.5;
    fd.channelize = 2;
    fd.invert = 1;
    fd.kurveMode = 1;
    Img out(Run(fd, in.get(), 1, kPrepStopAfterFix));
    ASSERT_TRUE(out);
    int b = 1;
    Img ref(PrepareImpl::FixColor(0, in.get(), b, 0, 0.5, 1, 0, 0.5, 0));
    EXPECT_FALSE(out->IsMono());
    EXPECT_EQ(PrepareImpl::DepthCode(out.get()), 1);  // no depth change
    EXPECT_TRUE(SamePixels(out.get(), ref.get()));
}

TEST_F(PrepareChainTest, ChannelIsSkippedForAMonoImageAndInvertStillRuns) {
    Img in(MakeMonoImgBuffer16(20, 10, nullptr, 1));
    std::vector<unsigned short> row(20);
    for (int y = 0; y < 10; y++) {
        for (int x = 0; x < 20; x++) row[x] = static_cast<unsigned short>(1000 * x + y);
        in->SetMonoPix(0, y, 20, row.data());
    }
    FrameDesc fd = Neutral(20, 10, 1);
    fd.channelize = 2;
    fd.invert = 1;
    Img out(Run(fd, in.get(), 1));
    ASSERT_TRUE(out);
    ASSERT_NE(out.get(), in.get());
    std::vector<unsigned short> got(20);
    out->GetMonoPix(0, 3, 20, got.data());
    for (int x = 0; x < 20; x++) EXPECT_EQ(got[x], 65535 - (1000 * x + 3));
}

// Subsampling 4 halves twice, 3 once; 2 once. A subsampled frame is not cropped.
TEST_F(PrepareChainTest, SubsamplingHalvesByTheFactor) {
    Img in(RandomImage(k16, 64, 32));
    for (int factor : {2, 3, 4}) {
        FrameDesc fd = Neutral(64, 32, 1);
        fd.subsample = factor;
        Img out(Run(fd, in.get(), 1));
        ASSERT_TRUE(out);
        int b = 1;
        ImgBuffer* r = PrepareImpl::HalfRes(in.get(), b, RecT{0, 0, 32, 16});
        if (factor == 4) r = PrepareImpl::HalfRes(r, b, RecT{0, 0, 16, 8});
        Img ref(r);
        EXPECT_EQ(out->Wid(), factor == 4 ? 16 : 32) << factor;
        EXPECT_TRUE(SamePixels(out.get(), ref.get())) << factor;
    }
}

// A region of interest reaching the bottom-right corner: the rectangle form of
// the blur over the required source rectangle, then the crop. With a
// subsampling factor of 1 the required rectangle stays inside the image (the
// sanitizer would see a read past it).
TEST_F(PrepareChainTest, BlurWithARegionUsesTheRequiredRectangle) {
    for (auto kind : {k8, k16, kFloat}) {
        Img in(RandomImage(kind, 60, 40));
        const int depth = kind == k8 ? 0 : kind == k16 ? 1 : 3;
        FrameDesc fd = Neutral(60, 40, depth);
        fd.roi = DRect{0.5, 0.5, 0.5, 0.5};
        fd.blur = 1.2;
        fd.mirror = 2;
        Img out(Run(fd, in.get(), 1));
        ASSERT_TRUE(out);
        ROIalyzer g(fd, 0, 60, 40, 0);
        ASSERT_EQ(g.NeedsROI(), 0);
        EXPECT_EQ(g.roiRect, (RecT{30, 20, 60, 40}));
        EXPECT_EQ(g.reqRect, (RecT{28, 18, 60, 40}));
        int b = 1;
        ImgBuffer* r = PrepareImpl::MirrorImage(2, in.get(), b, g.reqRect);
        r = PrepareImpl::Blur(r, 1.2, 1, r->Is16Bit(), g.reqRect, 0);
        r = PrepareImpl::ApplyROI(r, b, g.roiRect);
        Img ref(r);
        EXPECT_EQ(prep::Extent(out.get()), g.roiRect);
        EXPECT_TRUE(SamePixels(out.get(), ref.get())) << depth;
    }
    // Without a region the full-frame form runs.
    Img in(RandomImage(k16, 60, 40));
    FrameDesc fd = Neutral(60, 40, 1);
    fd.blur = 1.2;
    Img out(Run(fd, in.get(), 1));
    Img ref(PrepareImpl::FBlur(in.get(), 1.2, 1, 1, 1));
    EXPECT_TRUE(SamePixels(out.get(), ref.get()));
}

// Single-field modes give a field view twice the prepared field's height;
// both-field modes prepare each field apart and rejoin them line by line.
TEST_F(PrepareChainTest, InterlaceModesPrepareFieldsApart) {
    Img in(RandomImage(k16, 40, 30));
    for (int mode : {1, 2, 3, 4}) {
        FrameDesc fd = Neutral(40, 30, 1);
        fd.srcAspect = fd.outAspect = 40.0 / 15;
        fd.interlace = mode;
        fd.blur = 1;
        Img out(Run(fd, in.get(), 1));
        ASSERT_TRUE(out) << mode;
        EXPECT_EQ(out->Wid(), 40);
        EXPECT_EQ(out->Hei(), 30);
        Img f0(PrepareImpl::HalfVert(in.get(), 0)), f1(PrepareImpl::HalfVert(in.get(), 1));
        Img b0(PrepareImpl::FBlur(f0.get(), 1, 1, 1, 1)), b1(PrepareImpl::FBlur(f1.get(), 1, 1, 1, 1));
        std::vector<Pixel> got(40), want(40);
        for (int y = 0; y < 30; y++) {
            const int parity = y & 1;
            ImgBuffer* field = parity ? b1.get() : b0.get();
            // Modes 3 and 4 show their one field on both lines of each pair.
            if (mode == 3) field = b0.get();
            if (mode == 4) field = b1.get();
            out->GetPix(0, y, 40, got.data());
            field->GetPix(0,
                          mode == 3   ? y / 2
                          : mode == 4 ? (y - 1 < 0 ? 0 : (y - 1) / 2)
                                      : y / 2,
                          40, want.data());
            for (int x = 0; x < 40; x++) {
                ASSERT_EQ(got[x].r, want[x].r) << mode << " " << x << "," << y;
                ASSERT_EQ(got[x].b, want[x].b) << mode << " " << x << "," << y;
            }
        }
    }
}

// The fields of a both-field frame each take their own field values: a
// stabilizer shift on the second field only moves the odd lines.
TEST_F(PrepareChainTest, EachFieldTakesItsOwnFieldValues) {
    Img in(RandomImage(k16, 40, 40));
    FrameDesc fd = Neutral(40, 40, 1);
    fd.srcAspect = fd.outAspect = 2;
    fd.interlace = 1;
    fd.needsWarp = 1;
    fd.secondField.fixMotion = PoinT(0.05, 0);
    Img out(Run(fd, in.get(), 1));
    ASSERT_TRUE(out);
    Img f0(PrepareImpl::HalfVert(in.get(), 0)), f1(PrepareImpl::HalfVert(in.get(), 1));
    std::vector<Pixel> got(40), even(40), odd(40);
    bool oddMoved = false;
    for (int y = 0; y < 20; y++) {
        out->GetPix(0, 2 * y, 40, got.data());
        f0->GetPix(0, y, 40, even.data());
        for (int x = 0; x < 40; x++) ASSERT_NEAR(got[x].g, even[x].g, 1) << x << "," << 2 * y;
        out->GetPix(0, 2 * y + 1, 40, got.data());
        f1->GetPix(0, y, 40, odd.data());
        for (int x = 0; x < 40; x++) oddMoved |= std::abs(int(got[x].g) - int(odd[x].g)) > 1;
    }
    EXPECT_TRUE(oddMoved);
}

// The apply preparation crops a padded image back to its source area (the
// crop's image taken out of its view), and blurs the required rectangle.
TEST_F(PrepareChainTest, ApplyCropsThePaddingAway) {
    Img in(RandomImage(k16, 240, 100));
    FrameDesc fd = Neutral(200, 100, 1);
    fd.preApply = 1;
    fd.pad = DRect{0.1, 0, 0.1, 0};
    Img out(Run(fd, in.get(), 1));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->Wid(), 200);
    EXPECT_EQ(out->Hei(), 100);
    EXPECT_EQ(out->GetSource(), nullptr);  // a plain image, not a view
    std::vector<Pixel> got(200), want(200);
    for (int y = 0; y < 100; y += 9) {
        out->GetPix(0, y, 200, got.data());
        in->GetPix(20, y, 200, want.data());
        for (int x = 0; x < 200; x++) ASSERT_EQ(got[x].g, want[x].g) << x << "," << y;
    }
    fd.blur = 1;
    Img blurred(Run(fd, in.get(), 1));
    int b = 1;
    ImgBuffer* r = PrepareImpl::ApplyROI(in.get(), b, RecT{20, 0, 220, 100});
    ImgBuffer* cropped = r->DetachSource();
    PrepFree(r);
    Img ref(PrepareImpl::Blur(cropped, 1, 1, 1, RecT{0, 0, 200, 100}, 0));
    EXPECT_TRUE(SamePixels(blurred.get(), ref.get()));
}

// A padded height that no source height rebuilds exactly (8 rows with half a
// height padded on top: a source of 6 would make 9) leaves the source area a
// row short of the source size. The apply preparation still gives the source
// size, its last row black, and the mirror reads only rows that exist.
TEST_F(PrepareChainTest, ApplyGivesTheSourceSizeWhenThePaddedImageFallsShort) {
    Img in(RandomImage(k16, 12, 8));
    for (int mirror : {0, 2, 3}) {
        SCOPED_TRACE(mirror);
        FrameDesc fd = Neutral(12, 6, 1);
        fd.preApply = 1;
        fd.pad = DRect{0, 0.5, 0, 0};
        fd.mirror = mirror;
        ROIalyzer sizes(fd, 0, 12, 8, 0);
        ASSERT_EQ(sizes.srcHeight, 6);
        ASSERT_EQ(sizes.padTopPx, 3);
        Img out(Run(fd, in.get(), 1));
        ASSERT_TRUE(out);
        ASSERT_EQ(out->Wid(), 12);
        ASSERT_EQ(out->Hei(), 6);
        int l, t, r, b;
        out->GetRect(l, t, r, b);
        EXPECT_TRUE((RecT{l, t, r, b} == RecT{0, 0, 12, 6})) << l << " " << t << " " << r << " " << b;
        std::vector<Pixel> got(12), want(12);
        for (int y = 0; y < 6; y++) {
            const int ay = mirror & 2 ? 5 - y : y;  // row of the source area
            out->GetPix(0, y, 12, got.data());
            for (int x = 0; x < 12; x++) {
                const int ax = mirror & 1 ? 11 - x : x;
                if (ay + 3 < 8) {
                    in->GetPix(ax, ay + 3, 1, &want[x]);
                } else {
                    want[x] = Pixel{0, 0, 0, 0};
                }
                ASSERT_EQ(got[x].r, want[x].r) << x << "," << y;
                ASSERT_EQ(got[x].b, want[x].b) << x << "," << y;
            }
        }
    }
}

// A region of interest off the frame's centre, in both preparations: a flat
// frame stays flat over the prepared region under the chroma filter (which
// once read the black around the mirror's or crop's region and darkened its
// border), and the apply preparation mirrors the whole frame before it keeps
// the region (it once cropped first and mirrored black into the region).
TEST_F(PrepareChainTest, ARegionOfInterestIsPreparedAsTheWholeFrameIs) {
    const int W = 64, H = 48;
    const FPixel flat{0.3f, 0.6f, 0.2f};
    Img flatIn(MakeImage(kFloat, W, H));
    preptest::Fill(flatIn.get(), flat);
    Img randomIn(RandomImage(kFloat, W, H));
    for (int apply : {0, 1})
        for (int mirror : {0, 1, 3})
            for (int chroma : {0, 1}) {
                SCOPED_TRACE(testing::Message()
                             << "apply " << apply << " mirror " << mirror << " chroma " << chroma);
                FrameDesc fd = Neutral(W, H, 3);
                fd.preApply = apply;
                fd.mirror = mirror;
                fd.lumaBlur = chroma ? 2.0 : 0;
                fd.chromaBlur = chroma ? 2.5 : 0;
                fd.roi = DRect{0.3, -0.2, 0.4, 0.3};
                ROIalyzer g(fd, 0, W, H, 0);
                ASSERT_EQ(g.NeedsROI(), 0);
                const RecT region = apply ? g.reqRect : g.roiRect;
                ASSERT_LT(region.Width(), W);
                Img out(Run(fd, flatIn.get(), 1));
                ASSERT_TRUE(out);
                EXPECT_EQ(prep::Extent(out.get()), region);
                std::vector<FPixel> row(size_t(region.Width()));
                for (int y = region.top; y < region.bottom; y++) {
                    out->GetPix(region.left, y, region.Width(), row.data());
                    for (int x = 0; x < region.Width(); x++) {
                        ASSERT_NEAR(row[x].r, flat.r, 1e-5) << region.left + x << "," << y;
                        ASSERT_NEAR(row[x].g, flat.g, 1e-5) << region.left + x << "," << y;
                        ASSERT_NEAR(row[x].b, flat.b, 1e-5) << region.left + x << "," << y;
                    }
                }
                if (chroma) continue;
                // Without filters the region holds the mirrored frame's pixels.
                Img got(Run(fd, randomIn.get(), 1));
                ASSERT_TRUE(got);
                std::vector<FPixel> want(row.size());
                for (int y = region.top; y < region.bottom; y++) {
                    got->GetPix(region.left, y, region.Width(), row.data());
                    const int sy = mirror & 2 ? H - 1 - y : y;
                    for (int x = 0; x < region.Width(); x++) {
                        const int sx = mirror & 1 ? W - 1 - (region.left + x) : region.left + x;
                        randomIn->GetPix(sx, sy, 1, &want[x]);
                        ASSERT_EQ(row[x].g, want[x].g) << region.left + x << "," << y;
                    }
                }
            }
}

// A denoiser that cannot get its working memory drops the frame: null, a
// borrowed input kept, an owned one freed (the leak check), in every field mode.
TEST_F(PrepareChainTest, DenoiserWithoutMemoryDropsTheFrame) {
    // A blank view of 4 million squared pixels owns nothing; the denoiser's
    // buffers for it would be hundreds of terabytes.
    const int huge = 4000000;
    for (int borrowed : {0, 1}) {
        ImgBuffer* in = EncapsulateImgBuffer(nullptr, huge, huge, 0, 0);
        FrameDesc fd = Neutral(huge, huge, 0);
        fd.denoise = 0.5;
        fd.frame = 7;
        EXPECT_EQ(Run(fd, in, borrowed), nullptr) << borrowed;
        if (borrowed) {
            EXPECT_EQ(in->Wid(), huge);  // still the caller's
            PrepFree(in);
        }
    }
}

// A blur or high-pass too wide to build drops the frame as the denoiser does.
// A sigma of 1e9 made a kernel radius past the int range (undefined); one of
// 1e6 wanted a ring of filtered rows that no machine has, and the frame came
// back black as if blurred.
TEST_F(PrepareChainTest, BlurTooWideToBuildDropsTheFrame) {
    struct Case {
        const char* name;
        double blur, hiPass;
        DRect roi;
        int apply;
    };
    const DRect whole{0, 0, 1, 1}, corner{0.5, 0.5, 0.5, 0.5};
    const Case cases[] = {
        {"whole-frame blur", 1e9, 0, whole, 0},
        {"whole-frame ring", 1e6, 0, whole, 0},
        {"rectangle blur", 1e9, 0, corner, 0},
        {"high-pass", 0, 1e9, whole, 0},
        {"high-pass ring", 0, 1e6, whole, 0},
        {"apply blur", 1e9, 0, whole, 1},
        {"infinite blur", std::numeric_limits<double>::infinity(), 0, whole, 0},
    };
    for (const Case& c : cases)
        for (auto kind : {k8, k16, kFloat})
            for (int borrowed : {0, 1}) {
                // The float ring holds no kernel-wide rows: at 1e6 it is a few
                // gigabytes that a machine may have, and the blur runs.
                if (kind == kFloat && (c.blur == 1e6 || c.hiPass == 1e6)) continue;
                SCOPED_TRACE(testing::Message()
                             << c.name << " kind " << int(kind) << " borrowed " << borrowed);
                ImgBuffer* in = RandomImage(kind, 40, 30);
                FrameDesc fd = Neutral(40, 30, kind == k8 ? 0 : kind == k16 ? 1 : 3);
                fd.blur = c.blur;
                fd.hiPass = c.hiPass;
                fd.roi = c.roi;
                fd.preApply = c.apply;
                EXPECT_EQ(Run(fd, in, borrowed), nullptr);
                if (borrowed) {
                    EXPECT_EQ(in->Wid(), 40);  // still the caller's
                    PrepFree(in);
                }
            }
    EXPECT_EQ(PrepareImpl::GaussCoef(1e9, nullptr, nullptr, 1), nullptr);
    EXPECT_GT(PrepareImpl::GaussRadius(1e9, 1), 1000000);
    EXPECT_EQ(PrepareImpl::GaussRadius(std::nan(""), 0), 0);
}

// Denoise, chroma filter, high-pass, blur, lens warp and colour fix over the
// pool: the same image on 1 and 8 threads, and the same as on the calling thread.
TEST_F(PrepareChainTest, SameResultOnOneAndEightThreads) {
    for (auto kind : {k16, kFloat}) {
        Img in(RandomImage(kind, 96, 64));
        FrameDesc fd = Neutral(96, 64, kind == k16 ? 1 : 3);
        fd.denoise = 0.3;
        fd.lumaBlur = 0.7;
        fd.chromaBlur = 1.5;
        fd.hiPass = 6;
        fd.blur = 0.8;
        fd.distort = 0.04;
        fd.needsWarp = 1;
        fd.levelMid = 0.45;
        fd.color = 1.2;
        Img serial(Run(fd, in.get(), 1, 0, 0));
        Img one, eight;
        {
            preptest::PoolScope pool(1);
            one.reset(Run(fd, in.get(), 1, 0, 1));
        }
        {
            preptest::PoolScope pool(8);
            eight.reset(Run(fd, in.get(), 1, 0, 1));
        }
        ASSERT_TRUE(serial && one && eight);
        EXPECT_TRUE(SamePixels(one.get(), eight.get()));
        EXPECT_TRUE(SamePixels(serial.get(), eight.get()));
    }
}

TEST_F(PrepareChainTest, ShotPrepareFullUsesTheShotsDescription) {
    FrameDesc fd(*app, 0, 0, kFrameDescFull);
    Img in(RandomImage(k16, 64, 48));
    ImgBuffer* a = ShotAccess::ShotPrepare(0, fd, in.get(), 1, 0);
    ImgBuffer* b = app->ShotPrepareFull(0, 0, 0, in.get(), 1, 0);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(SamePixels(a, b));
    if (a != in.get()) PrepFree(a);
    if (b != in.get()) PrepFree(b);
}

}  // namespace
