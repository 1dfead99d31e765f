// Every still format at the widths where row padding, packing and packets
// meet the row's end (1, 3, 5 and 7 pixels), against ImageMagick both ways.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/still_images.h"
#include "engine/images/tests/image_file_fixtures.h"
#include "engine/images/tests/image_peers.h"
#include "testsupport/testsupport.h"

using corvex::test::ReadFile;
using corvex::test::RunCommand;
using corvex::test::TempDir;
using corvex::test::WriteFile;
using image_files::HaveMagick;
using image_files::PixelsOf;
using image_files::RandomBGR;
using image_peers::AlphaOf;
using image_peers::Buffer8;
using image_peers::RandomPlane;
using image_peers::RGBOf;
using image_peers::SetAlphaPlane;

namespace {

constexpr int kWidths[] = {1, 3, 5, 7};
constexpr int kRows = 3;

std::string Q(const std::string& s) { return "'" + s + "'"; }

// Red, green, blue and alpha bytes as ImageMagick's "rgba:" takes them.
std::string RGBAOf(const std::vector<unsigned char>& bgr, const std::vector<unsigned char>& a) {
    std::string s;
    for (size_t p = 0; p < a.size(); p++)
        s += {char(bgr[3 * p + 2]), char(bgr[3 * p + 1]), char(bgr[3 * p]), char(a[p])};
    return s;
}

// The code values of a 10- or 12-bit file's red, green and blue as ImageMagick
// reads them (taken as codes, not converted from film density), top row first.
std::vector<int> MagickCodes(const std::string& path, const std::string& out, int bits) {
    std::vector<int> codes;
    if (RunCommand("convert " + Q(path) + " -set colorspace sRGB -endian MSB -depth 16 rgb:" + Q(out)) != 0)
        return codes;
    const std::string im = ReadFile(out);
    for (size_t i = 0; i + 1 < im.size(); i += 2)
        codes.push_back(
            int(std::lround(((uint8_t(im[i]) << 8) | uint8_t(im[i + 1])) * ((1 << bits) - 1) / 65535.0)));
    return codes;
}

// Files ImageMagick makes from 8-bit pixels. Those of 8 and 16 bits read at
// 8 bits give the pixels back exactly (a 16-bit value is v x 257, whose high
// byte is v); a 10- or 12-bit code's top 8 bits are kept, compared with the
// codes ImageMagick reads from the same file (its own rounding to 10 bits, and
// Cineon's film density, make them other than the pixels it was given).
TEST(MagickWidths, ImageMagickFilesReadToTheirPixels) {
    if (!HaveMagick()) GTEST_SKIP() << "no ImageMagick";
    struct Case {
        const char* ext;
        // ImageMagick's, before the output name. Its Targa writer stores the rows
        // in memory order under whatever origin the picture claims: a bottom-up
        // file of the picture is made of the picture turned over.
        const char* options;
        const char* prefix;  // the output coder, when the extension does not say it
        bool alpha;
        int codeBits = 8;  // 10 or 12: compared by code value
    } cases[] = {
        {"bmp", "-type TrueColor", "BMP3:", false},
        {"bmp", "-define bmp3:alpha=true", "BMP3:", true},
        {"bmp", "-type TrueColor", "BMP:", false},
        {"tga", "-flip -orient BottomLeft -type TrueColor -compress None", "", false},
        {"tga", "-flip -orient BottomLeft -type TrueColor -compress RLE", "", false},
        {"tga", "-type TrueColor -compress RLE -orient TopLeft", "", false},
        {"tga", "-type TrueColorAlpha -compress None -orient TopLeft", "", true},
        {"tga", "-flip -orient BottomLeft -type TrueColorAlpha -compress RLE", "", true},
        {"sgi", "-compress None", "", false},
        {"sgi", "-compress RLE", "", true},
        {"sgi", "-compress None -depth 16", "", true},
        {"sgi", "-compress RLE -depth 16", "", false},
        {"psd", "-compress None", "", false},
        {"psd", "-compress RLE", "", true},
        {"psd", "-compress None -depth 16", "", true},
        {"dpx", "-depth 10 -endian MSB", "", false, 10},
        {"dpx", "-depth 10 -endian LSB", "", false, 10},
        {"dpx", "-depth 12 -endian MSB", "", false, 12},
        {"dpx", "-depth 16 -endian LSB", "", true},
        {"dpx", "-depth 8 -endian MSB", "", true},
        {"cin", "-depth 10", "", false, 10},
    };
    TempDir dir;
    for (int w : kWidths) {
        const auto bgr = RandomBGR(w, kRows);
        const auto alpha = RandomPlane(w, kRows);
        WriteFile(dir.file("in.rgb"), RGBOf(bgr));
        WriteFile(dir.file("in.rgba"), RGBAOf(bgr, alpha));
        const std::string size = "-size " + std::to_string(w) + "x" + std::to_string(kRows) + " -depth 8 ";
        for (const Case& c : cases) {
            const std::string what =
                std::string(c.prefix) + c.ext + " " + c.options + " width " + std::to_string(w);
            const std::string path = dir.file(std::string("im.") + c.ext);
            const std::string source =
                c.alpha ? "rgba:" + Q(dir.file("in.rgba")) : "rgb:" + Q(dir.file("in.rgb"));
            ASSERT_EQ(RunCommand("convert " + size + source + " " + c.options + " " + c.prefix + Q(path)), 0)
                << what;
            ReaderControl control;
            control.depthCode = kDepth8;
            control.alphaWanted = c.alpha;
            ImgBuffer* b = GetStillImage(path.c_str(), control);
            ASSERT_NE(b, nullptr) << what << ": " << StillRefusal();
            EXPECT_EQ(b->Wid(), w) << what;
            EXPECT_EQ(b->Hei(), kRows) << what;
            if (c.codeBits == 8) {
                EXPECT_EQ(PixelsOf(b), bgr) << what;
            } else {
                const std::vector<int> codes = MagickCodes(path, dir.file("codes.raw"), c.codeBits);
                const std::string rgb = RGBOf(PixelsOf(b));
                ASSERT_EQ(codes.size(), rgb.size()) << what;
                for (size_t i = 0; i < rgb.size(); i++)
                    EXPECT_EQ(int(uint8_t(rgb[i])), codes[i] >> (c.codeBits - 8)) << what << " sample " << i;
            }
            if (c.alpha) {
                EXPECT_EQ(b->HasAlpha(), 1) << what;
                EXPECT_EQ(AlphaOf(b), alpha) << what;
            }
            b->OptRelease();
        }
    }
}

// Our files as ImageMagick reads them, and as we read them again. 8-bit
// formats give the pixels back as they are; the 10-bit ones store the top
// ten bits of each value widened to 16 bits (v x 257 >> 6), compared by code.
TEST(MagickWidths, OurFilesReadTheSameInImageMagick) {
    if (!HaveMagick()) GTEST_SKIP() << "no ImageMagick";
    struct Case {
        const char* ext;
        const char* settings;
        bool alpha;
        int bits;  // per sample in the file
    } cases[] = {
        {"bmp", nullptr, false, 8},   {"bmp", nullptr, true, 8},   {"tga", "none", false, 8},
        {"tga", "tga: 1", true, 8},   {"tga", "tga: 1", false, 8}, {"sgi", "none", true, 8},
        {"sgi", "sgi: 1", true, 8},   {"sgi", "sgi: 1", false, 8}, {"dpx", "none", true, 8},
        {"dpx", "dpx: 1", false, 10}, {"cin", nullptr, false, 10},
    };
    TempDir dir;
    for (int w : kWidths) {
        const auto bgr = RandomBGR(w, kRows);
        const auto alpha = RandomPlane(w, kRows);
        for (const Case& c : cases) {
            const std::string what = std::string(c.ext) + " " + (c.settings ? c.settings : "-") +
                                     (c.alpha ? " alpha" : "") + " width " + std::to_string(w);
            const std::string path = dir.file(std::string("ours.") + c.ext);
            ImgBuffer* img = Buffer8(bgr, w, kRows);
            if (c.alpha) SetAlphaPlane(img, alpha);
            const int written = WriteStillImage(path.c_str(), img, c.settings, 1.0);
            img->OptRelease();
            ASSERT_EQ(written, 1) << what;
            // DPX and Cineon are taken as code values, not converted from film density.
            const std::string map = c.alpha ? "rgba:" : "rgb:";
            const std::string depth = c.bits == 8 ? "8" : "16";
            ASSERT_EQ(RunCommand("convert " + Q(path) + " -set colorspace sRGB -endian MSB -depth " + depth +
                                 " " + map + Q(dir.file("out.raw"))),
                      0)
                << what;
            const std::string im = ReadFile(dir.file("out.raw"));
            if (c.bits == 8) {
                EXPECT_EQ(im, c.alpha ? RGBAOf(bgr, alpha) : RGBOf(bgr)) << what;
            } else {
                ASSERT_EQ(im.size(), size_t(w) * kRows * 3 * 2) << what;
                const std::string rgb = RGBOf(bgr);
                for (size_t i = 0; i < rgb.size(); i++) {
                    const double v16 = (uint8_t(im[2 * i]) << 8) | uint8_t(im[2 * i + 1]);
                    EXPECT_EQ(std::lround(v16 * 1023 / 65535.0), (uint8_t(rgb[i]) * 257) >> 6)
                        << what << " sample " << i;
                }
            }
            ReaderControl control;
            control.depthCode = kDepth8;
            control.alphaWanted = c.alpha;
            ImgBuffer* back = GetStillImage(path.c_str(), control);
            ASSERT_NE(back, nullptr) << what;
            EXPECT_EQ(PixelsOf(back), bgr) << what;
            if (c.alpha) {
                EXPECT_EQ(AlphaOf(back), alpha) << what;
            }
            back->OptRelease();
        }
    }
}

}  // namespace
