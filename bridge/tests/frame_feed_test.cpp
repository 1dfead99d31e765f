// Frames into the engine's buffers: the pixel block as the engine reads it
// (blue, green, red; rows padded to four bytes; bottom row first) for an odd
// width, wider samples reduced, refused formats and sizes, the alpha plane
// top row first (a matte row masks the frame row it belongs to), and a frame
// the clip cannot read.

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <limits>

#include "applib/tests/qt_gtest.h"
#include "bridge/callbacks.h"
#include "bridge/corvex_solver.h"
#include "bridge/tests/bridge_test_project.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"

namespace {

// A pixel's (red, green, blue) of the test frames.
int ffSample(int r, int c, int k) { return (r * 40 + c * 7 + k * 90) % 256; }

Nubo::detail::CrnImage_Ptr ffFrame(int w, int h, int format = CRN_RGB, int type = CRN_UINT8) {
    auto image = Nubo::detail::makeImage(format, type, w, h);
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++) {
            Crn_Pixel p;
            p.format = CRN_RGB;
            p.type = CRN_UINT8;
            for (int k = 0; k < 3; k++) p.channel[k] = ffSample(r, c, k);
            p.channel[3] = 255;
            Crn_Pixel q;
            crn_image_convert_pixel(&p, &q, format, type);
            crn_image_set_pix(image.get(), r, c, &q);
        }
    return image;
}

class FrameFeedTest : public ::testing::Test {
protected:
    void make(int w, int h, int frames = 3) {
        std::vector<Nubo::detail::CrnImage_Ptr> images;
        for (int f = 0; f < frames; f++) images.push_back(ffFrame(w, h));
        clip = boost::make_shared<FLNT_MemoryClip>(KQ::ClipID(1), QStringLiteral("shot"), images);
        project.frameManager().addClip(clip);
        callbacks = std::make_unique<Trivex::Callbacks>(project);
        solver = std::make_unique<Trivex::CorvexSolver>(project, clip, Trivex::SolveParameters(), commands,
                                                        *callbacks);
    }
    FLNT_ProjectManager project;
    boost::shared_ptr<FLNT_MemoryClip> clip;
    Nubo::CompositeCommandMPtr commands = boost::make_shared<Nubo::CompositeCommand>();
    std::unique_ptr<Trivex::Callbacks> callbacks;
    std::unique_ptr<Trivex::CorvexSolver> solver;
};

TEST_F(FrameFeedTest, PixelBlockOfAnOddWidthIsTheEnginesLayout) {
    const int w = 5, h = 3, stride = 16;  // 15 bytes of pixels, padded to 16
    make(w, h);
    for (bool parallel : {false, true}) {
        std::vector<uint8_t> block(size_t(stride * h), 0xEE);
        CorvexLib::FillVideoFrameRequest request;
        request.pixels = block.data();
        ASSERT_TRUE(solver->fillVideoFrame(1, request, parallel));
        for (int r = 0; r < h; r++)
            for (int c = 0; c < w; c++)
                for (int k = 0; k < 3; k++)
                    EXPECT_EQ(block[size_t((h - 1 - r) * stride + 3 * c + k)], ffSample(r, c, 2 - k))
                        << r << " " << c << " " << k;
        for (int r = 0; r < h; r++) EXPECT_EQ(block[size_t(r * stride + 15)], 0xEE) << "padding of row " << r;
    }
    // The first pixel (10, 20, 30) of an RGB frame is stored 30, 20, 10.
    auto one = ffFrame(w, h);
    const Crn_Pixel p{CRN_RGB, CRN_UINT8, {10, 20, 30, 0}};
    crn_image_set_pix(one.get(), 0, 0, &p);
    std::vector<uint8_t> block(size_t(stride * h), 0);
    ASSERT_TRUE(solver->rgbSourceToUInt8RGBBuffer(*one, block.data(), false));
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 2 * stride, block.begin() + 2 * stride + 3),
              (std::vector<uint8_t>{30, 20, 10}));
}

TEST_F(FrameFeedTest, WiderSamplesAndRefusedSources) {
    make(5, 3);
    std::vector<uint8_t> block(48, 0);
    for (int type : {CRN_UINT16, CRN_FLOAT}) {
        std::fill(block.begin(), block.end(), 0);
        ASSERT_TRUE(solver->rgbSourceToUInt8RGBBuffer(*ffFrame(5, 3, CRN_RGBA, type), block.data(), false));
        EXPECT_EQ(block[32], ffSample(0, 0, 2)) << type;
        EXPECT_EQ(block[3 * 4 + 1], ffSample(2, 4, 1)) << type;
    }
    const std::vector<uint8_t> untouched(48, 7);
    block = untouched;
    EXPECT_FALSE(solver->rgbSourceToUInt8RGBBuffer(*ffFrame(5, 3, CRN_GREY), block.data(), false));
    EXPECT_FALSE(solver->rgbSourceToUInt8RGBBuffer(*ffFrame(4, 3), block.data(), false));  // not the clip's size
    EXPECT_EQ(block, untouched);
    EXPECT_TRUE(callbacks->errors().empty());
}

TEST_F(FrameFeedTest, AlphaPlaneTopRowFirst) {
    for (int h : {1, 2}) {
        FLNT_ProjectManager p;
        auto image = ffFrame(4, h);
        auto c = boost::make_shared<FLNT_MemoryClip>(KQ::ClipID(1), QStringLiteral("a"),
                                                     std::vector<Nubo::detail::CrnImage_Ptr>{image});
        Trivex::Callbacks cb(p);
        Trivex::CorvexSolver s(p, c, Trivex::SolveParameters(), commands, cb);
        auto matte = Nubo::detail::makeImage(CRN_GREY, CRN_UINT8, 4, h);
        for (int r = 0; r < h; r++)
            for (int k = 0; k < 4; k++) crn_image_row(matte.get(), r)[k] = uint8_t(10 * r + k);
        std::vector<uint8_t> alpha(size_t(4 * h), 99);
        ASSERT_TRUE(s.greyscaleSourceToAlphaBuffer(*matte, alpha.data(), true));
        EXPECT_EQ(std::vector<uint8_t>(alpha.begin(), alpha.begin() + 4), (std::vector<uint8_t>{0, 1, 2, 3}));
        if (h == 2) {
            EXPECT_EQ(std::vector<uint8_t>(alpha.begin() + 4, alpha.begin() + 8),
                      (std::vector<uint8_t>{10, 11, 12, 13}));
        }
        // A matte of another size than the clip's is refused.
        EXPECT_FALSE(s.greyscaleSourceToAlphaBuffer(*Nubo::detail::makeImage(CRN_GREY, CRN_UINT8, 5, h), alpha.data(), false));
    }
}

// A frame and a matte of the same clip describe the same picture: a matte
// row must mask the engine's row that shows that frame row, in the engine's
// own image (colour rows bottom-up, alpha rows top-down).
TEST_F(FrameFeedTest, MatteRowsLandOnTheFrameRowsTheyMask) {
    const int w = 5, h = 4;
    make(w, h);
    auto frame = Nubo::detail::makeImage(CRN_RGB, CRN_UINT8, w, h);
    auto matte = Nubo::detail::makeImage(CRN_GREY, CRN_UINT8, w, h);
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++) {
            const uint8_t v = uint8_t(40 * r + c);
            const Crn_Pixel p{CRN_RGB, CRN_UINT8, {double(v), double(v), double(v), 0}};
            crn_image_set_pix(frame.get(), r, c, &p);
            crn_image_row(matte.get(), r)[c] = v;
        }
    for (bool parallel : {false, true}) {
        ImgBuffer* img = MakeGenericImgBuffer(w, h, nullptr, 1);
        ASSERT_NE(img, nullptr);
        img->SetAlphaMode(1);
        ASSERT_TRUE(
            solver->rgbSourceToUInt8RGBBuffer(*frame, static_cast<uint8_t*>(img->GetDIBBits()), parallel));
        ASSERT_TRUE(solver->greyscaleSourceToAlphaBuffer(*matte, img->GetAlphaData(), parallel));
        for (int y = 0; y < h; y++) {
            std::vector<unsigned char> rgb(static_cast<size_t>(3 * w)), alpha(static_cast<size_t>(w));
            img->GetPix(0, y, w, rgb.data());
            img->GetAlpha(0, y, w, alpha.data());
            for (int c = 0; c < w; c++)
                EXPECT_EQ(alpha[size_t(c)], rgb[size_t(3 * c)]) << "row " << y << " column " << c;
        }
        img->OptRelease();
    }
}

TEST_F(FrameFeedTest, MatteOnlyWhenTheEngineWantsIt) {
    make(4, 2);
    auto mask = bridgetest::addLayer(project, 3, "mask");
    auto bits = Nubo::detail::makeImage(CRN_GREY, CRN_BIT, 4, 2);
    crn_image_set_bit(bits.get(), 0, 1, 1);
    mask->matte().setImage(bits);
    solver->setMasks({mask});
    std::vector<uint8_t> block(size_t(12 * 2)), alpha(8, 42);
    CorvexLib::FillVideoFrameRequest request;
    request.pixels = block.data();
    request.alpha = alpha.data();
    request.wantAlpha = false;
    ASSERT_TRUE(solver->fillVideoFrame(0, request, false));
    EXPECT_EQ(alpha, std::vector<uint8_t>(8, 42));
    request.wantAlpha = true;
    ASSERT_TRUE(solver->fillVideoFrame(0, request, false));
    EXPECT_EQ(alpha, (std::vector<uint8_t>{255, 0, 255, 255, 255, 255, 255, 255}));
}

// The engine's alpha plane comes uninitialised: a frame on which no mask or
// moving layer has a usable matte must still say "background" everywhere,
// not hand the engine whatever the plane held.
TEST_F(FrameFeedTest, FrameWithoutAMatteIsAllBackground) {
    struct Case {
        const char* name;
        bool mask;       // a mask layer, else a moving layer
        int matteFrame;  // the one frame its matte is keyed on (-1: none)
        int matteWidth;  // of that matte
    };
    const Case cases[] = {
        {"mask keyed on another frame", true, 1, 4},
        {"moving layer without a matte", false, -1, 4},
        {"mask whose matte is another size", true, 0, 5},
    };
    for (const Case& k : cases) {
        FLNT_ProjectManager p;
        auto c = boost::make_shared<FLNT_MemoryClip>(
            KQ::ClipID(1), QStringLiteral("a"),
            std::vector<Nubo::detail::CrnImage_Ptr>{ffFrame(4, 2), ffFrame(4, 2)});
        p.frameManager().addClip(c);
        Trivex::Callbacks cb(p);
        Trivex::CorvexSolver s(p, c, Trivex::SolveParameters(), commands, cb);
        auto layer = bridgetest::addLayer(p, 3, "layer");
        if (k.matteFrame >= 0) {
            auto bits = Nubo::detail::makeImage(CRN_GREY, CRN_BIT, k.matteWidth, 2);
            crn_image_set_bit(bits.get(), 0, 1, 1);
            layer->matte().setImage(k.matteFrame, bits);
        }
        if (k.mask)
            s.setMasks({layer});
        else
            s.setMovingLayers({layer});
        std::vector<uint8_t> block(size_t(12 * 2)), alpha(8, 42);
        CorvexLib::FillVideoFrameRequest request;
        request.pixels = block.data();
        request.alpha = alpha.data();
        request.wantAlpha = true;
        EXPECT_TRUE(s.fillVideoFrame(0, request, false)) << k.name;
        EXPECT_EQ(alpha, std::vector<uint8_t>(8, 255)) << k.name;
    }
}

TEST_F(FrameFeedTest, UnreadableFrameStopsTheRunOnce) {
    make(4, 2);
    clip->failFrame(1);
    std::vector<uint8_t> block(24);
    CorvexLib::FillVideoFrameRequest request;
    request.pixels = block.data();
    EXPECT_FALSE(solver->fillVideoFrame(1, request, false));
    ASSERT_EQ(callbacks->errors().size(), 1u);
    EXPECT_EQ(callbacks->errors()[0].code, CorvexLib::FrameUnavailable);
    EXPECT_EQ(callbacks->errors()[0].message, "Frame 1 of shot is damaged");
    EXPECT_TRUE(project.progressDialog().bCancelRequested());
    EXPECT_TRUE(solver->frameReadFailed());
    // Every later request gives up at once, with no second report.
    EXPECT_FALSE(solver->fillVideoFrame(0, request, false));
    EXPECT_EQ(callbacks->errors().size(), 1u);
}

// The frame callback runs on the engine's frame threads: a clip that throws
// anything, not only the application's own exceptions, fails the frame and
// is reported once.
TEST_F(FrameFeedTest, ClipThatThrowsAnyExceptionFailsTheFrame) {
    make(4, 2);
    clip->exhaustFrame(1);
    std::vector<uint8_t> block(24);
    CorvexLib::FillVideoFrameRequest request;
    request.pixels = block.data();
    EXPECT_FALSE(solver->fillVideoFrame(1, request, false));
    ASSERT_EQ(callbacks->errors().size(), 1u);
    EXPECT_EQ(callbacks->errors()[0].code, CorvexLib::FrameUnavailable);
    EXPECT_EQ(callbacks->errors()[0].message.rfind("Failed to read frame 1: ", 0), 0u)
        << callbacks->errors()[0].message;
    EXPECT_TRUE(project.progressDialog().bCancelRequested());
    EXPECT_TRUE(solver->frameReadFailed());
}

// The engine sizes its buffers by the clip the solve parameters name; the
// frames come from the clip the solve was started with. When the two differ
// in size the frame is refused, never written past the engine's block.
TEST_F(FrameFeedTest, RequestForAnotherFrameSizeIsRefused) {
    make(8, 6);
    const int w = 4, h = 2, stride = 12;
    std::vector<uint8_t> block(size_t(stride * h), 0xEE), alpha(size_t(w * h), 0xEE);
    CorvexLib::FillVideoFrameRequest request;
    request.pixels = block.data();
    request.alpha = alpha.data();
    request.wantAlpha = true;
    request.width = w;
    request.height = h;
    request.rowBytes = stride;
    EXPECT_FALSE(solver->fillVideoFrame(0, request, false));
    EXPECT_EQ(block, std::vector<uint8_t>(size_t(stride * h), 0xEE));
    ASSERT_EQ(callbacks->errors().size(), 1u);
    EXPECT_EQ(callbacks->errors()[0].code, CorvexLib::FrameUnavailable);
    EXPECT_EQ(callbacks->errors()[0].message,
              "The solve asks for frame 0 at 4 x 2, but clip shot is 8 x 6: the solve's clip is another");
    EXPECT_TRUE(project.progressDialog().bCancelRequested());
}

TEST_F(FrameFeedTest, MissingFrameIsNamedWithTheClip) {
    make(4, 2, 2);
    std::vector<uint8_t> block(24);
    CorvexLib::FillVideoFrameRequest request;
    request.pixels = block.data();
    EXPECT_FALSE(solver->fillVideoFrame(5, request, false));
    ASSERT_EQ(callbacks->errors().size(), 1u);
    EXPECT_EQ(callbacks->errors()[0].message, "Failed to read frame 5 from clip shot");
}

// A host's float frames hold any value: NaN, infinities and samples far
// past 1 are reduced to bytes like any other (NaN and below 0 as black,
// above 1 as white), through the request the engine makes, one pixel wide
// and high too.
TEST_F(FrameFeedTest, FloatSamplesOfNoNumberOrPastTheRangeBecomeBytes) {
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        int byte;
    } samples[] = {{nan, 0}, {inf, 255}, {-inf, 0}, {1e30, 255}, {-1e30, 0}, {0.5, 128}, {-nan, 0}};
    for (const auto& s : samples)
        for (int format : {CRN_RGB, CRN_RGBA})
            for (const auto& size : {std::pair<int, int>{1, 1}, {5, 3}}) {
                SCOPED_TRACE(::testing::Message()
                             << s.value << " format " << format << " " << size.first << "x" << size.second);
                const int w = size.first, h = size.second;
                auto image = Nubo::detail::makeImage(format, CRN_FLOAT, w, h);
                for (int r = 0; r < h; r++)
                    for (int c = 0; c < w; c++) {
                        const Crn_Pixel p{format, CRN_FLOAT, {s.value, s.value, s.value, 1}};
                        crn_image_set_pix(image.get(), r, c, &p);
                    }
                FLNT_ProjectManager p;
                auto c = boost::make_shared<FLNT_MemoryClip>(KQ::ClipID(1), QStringLiteral("f"),
                                                             std::vector<Nubo::detail::CrnImage_Ptr>{image});
                Trivex::Callbacks cb(p);
                Trivex::CorvexSolver solver(p, c, Trivex::SolveParameters(), commands, cb);
                const int stride = (3 * w + 3) / 4 * 4;
                for (bool parallel : {false, true}) {
                    std::vector<uint8_t> block(size_t(stride * h), 0xEE);
                    CorvexLib::FillVideoFrameRequest request;
                    request.pixels = block.data();
                    request.width = w;
                    request.height = h;
                    ASSERT_TRUE(solver.fillVideoFrame(0, request, parallel));
                    for (int r = 0; r < h; r++)
                        for (int k = 0; k < 3 * w; k++)
                            EXPECT_EQ(block[size_t(r * stride + k)], s.byte) << r << " " << k;
                }
                EXPECT_TRUE(cb.errors().empty());
            }
}

}  // namespace
