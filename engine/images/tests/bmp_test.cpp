// BMP reading and writing, checked against ImageMagick, and hostile files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/images/bmp_files.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/tests/image_file_fixtures.h"
#include "testsupport/testsupport.h"

using corvex::test::ReadFile;
using corvex::test::RunCommand;
using corvex::test::TempDir;
using corvex::test::WriteFile;
using image_files::HaveMagick;
using image_files::PixelsOf;
using image_files::RandomBGR;

namespace {

// Rows in bgr are tightly packed at three bytes a pixel, so row y starts at y * w * 3 with none of
// the padding a BMP file has. The const_cast is only there to suit SetPix's pointer type. The
// caller takes over the buffer and has to see that it is released.
ImgBuffer* BufferOf(const std::vector<unsigned char>& bgr, int w, int h) {
    ImgBuffer* b = MakeGenericImgBuffer(w, h, nullptr, 1);
    for (int y = 0; y < h; y++) b->SetPix(0, y, w, const_cast<unsigned char*>(&bgr[size_t(y) * w * 3]));
    return b;
}

int WriteBMP(const std::string& path, ImgBuffer* image, int alpha) {
    return image_files::WriteThrough<BMPMovieOutput>(path, image, alpha);
}

// Null stands for every kind of refusal here, as the reader's reason is not passed on. Both
// settings travel in the ReaderControl, and with the defaults no alpha is asked for.
ImgBuffer* Read(const std::string& path, int alphaWanted = 0, int depth = 0) {
    ReaderControl c;
    c.alphaWanted = alphaWanted;
    c.depthCode = depth;
    return GetBMPBuffer(path.c_str(), c);
}

// A BMP header for the hostile cases.
std::string Header(int32_t w, int32_t h, int bits, uint32_t offset = 54, uint32_t compression = 0,
                   int planes = 1) {
    // 54 bytes are the 14-byte file header plus the 40-byte info header. Fields not put below stay
    // zero, among them the file size at 2 and the image size at 34.
    std::string s(54, '\0');
    // Stores the low n bytes of v with the least significant first, as BMP wants: put(10, 54, 4)
    // writes 36 00 00 00.
    auto put = [&](int at, uint32_t v, int n) {
        for (int i = 0; i < n; i++) s[size_t(at + i)] = char((v >> (8 * i)) & 255);
    };
    s[0] = 'B';
    s[1] = 'M';
    put(10, offset, 4);
    put(14, 40, 4);
    // The cast keeps the two's complement bits, so negative sizes survive: a height of -2 is
    // stored as FE FF FF FF, which marks a top-down file.
    put(18, uint32_t(w), 4);
    put(22, uint32_t(h), 4);
    put(26, uint32_t(planes), 2);
    put(28, uint32_t(bits), 2);
    put(30, compression, 4);
    return s;
}

TEST(BMPFiles, RowsArePaddedToFourBytesAndReadBackExactly) {
    TempDir dir;
    // These widths cover every padding length: 4 needs none, 1, 5 and 17 need one byte, 2 needs
    // two and 3 needs three.
    for (int w : {1, 2, 3, 4, 5, 17}) {
        const int h = 3;
        auto bgr = RandomBGR(w, h);
        ImgBuffer* img = BufferOf(bgr, w, h);
        std::string path = dir.file("p" + std::to_string(w) + ".bmp");
        ASSERT_EQ(WriteBMP(path, img, 0), 1);
        // Rounds the row up to a multiple of four. For w = 5, 15 + 3 is 18, 18 / 4 is 4, and the
        // row is 16 bytes, which makes the file 54 + 48 = 102.
        const size_t row = size_t((3 * w + 3) / 4 * 4);
        EXPECT_EQ(ReadFile(path).size(), 54 + row * h) << w;
        ImgBuffer* back = Read(path);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->Wid(), w);
        EXPECT_EQ(back->Hei(), h);
        // A 24-bit file gives -1, unlike a 32-bit file read without asking for alpha, which gives
        // 0.
        EXPECT_EQ(back->HasAlpha(), -1);
        EXPECT_EQ(PixelsOf(back), bgr) << w;
        back->OptRelease();
        img->OptRelease();
    }
}

TEST(BMPFiles, AgreesWithImageMagickBothWays) {
    if (!HaveMagick()) GTEST_SKIP() << "no ImageMagick";
    TempDir dir;
    const int w = 7, h = 5;
    auto bgr = RandomBGR(w, h);
    std::string rgb(bgr.size(), '\0');
    // Our pixels are blue first and ImageMagick's raw rgb is red first, so the outer two bytes of
    // each pixel change places.
    for (size_t i = 0; i < bgr.size(); i += 3) {
        rgb[i] = char(bgr[i + 2]);
        rgb[i + 1] = char(bgr[i + 1]);
        rgb[i + 2] = char(bgr[i]);
    }
    // The raw file has no header, so the command line has to state the size. Its 7x5 is written
    // out there and must change together with w and h.
    WriteFile(dir.file("in.rgb"), rgb);
    // ImageMagick's file read by us.
    ASSERT_EQ(RunCommand("convert -size 7x5 -depth 8 rgb:'" + dir.file("in.rgb") +
                         "' -type TrueColor BMP3:'" + dir.file("im.bmp") + "'"),
              0);
    ImgBuffer* im = Read(dir.file("im.bmp"));
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(PixelsOf(im), bgr);
    im->OptRelease();
    // Our file read by ImageMagick.
    ImgBuffer* img = BufferOf(bgr, w, h);
    ASSERT_EQ(WriteBMP(dir.file("ours.bmp"), img, 0), 1);
    img->OptRelease();
    ASSERT_EQ(RunCommand("convert '" + dir.file("ours.bmp") + "' -depth 8 rgb:'" + dir.file("out.rgb") + "'"),
              0);
    EXPECT_EQ(ReadFile(dir.file("out.rgb")), rgb);
}

TEST(BMPFiles, ThirtyTwoBitsCarryAlphaOnlyWhenWanted) {
    TempDir dir;
    const int w = 3, h = 2;
    auto bgr = RandomBGR(w, h);
    ImgBuffer* img = BufferOf(bgr, w, h);
    img->SetAlphaMode(1);
    // The two rows differ, so rows swapped or repeated on the way through the file would show. The
    // first also takes in both ends of the range.
    unsigned char a[3] = {0, 128, 255}, b[3] = {7, 8, 9};
    img->SetAlpha(0, 0, 3, a);
    img->SetAlpha(0, 1, 3, b);
    std::string path = dir.file("a.bmp");
    ASSERT_EQ(WriteBMP(path, img, 1), 1);
    // At four bytes a pixel a row is a multiple of four already: 3 * 4 = 12 bytes, with no
    // padding.
    EXPECT_EQ(ReadFile(path).size(), 54u + 12 * 2);
    ImgBuffer* without = Read(path, 0);
    ASSERT_NE(without, nullptr);
    EXPECT_EQ(without->HasAlpha(), 0);
    EXPECT_EQ(PixelsOf(without), bgr);
    ImgBuffer* with = Read(path, 1);
    ASSERT_NE(with, nullptr);
    EXPECT_EQ(with->HasAlpha(), 1);
    unsigned char got[3];
    with->GetAlpha(0, 0, 3, got);
    EXPECT_EQ(std::memcmp(got, a, 3), 0);
    with->GetAlpha(0, 1, 3, got);
    EXPECT_EQ(std::memcmp(got, b, 3), 0);
    without->OptRelease();
    with->OptRelease();
    img->OptRelease();
}

TEST(BMPFiles, RequestedDepthIsHonoured) {
    TempDir dir;
    auto bgr = RandomBGR(4, 4);
    ImgBuffer* img = BufferOf(bgr, 4, 4);
    ASSERT_EQ(WriteBMP(dir.file("d.bmp"), img, 0), 1);
    img->OptRelease();
    ImgBuffer* f = Read(dir.file("d.bmp"), 0, kDepthFloat);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->FloatKind(), 2);
    // The bytes must come back unchanged through the float buffer, so the widening may not lose or
    // shift an 8-bit value.
    EXPECT_EQ(PixelsOf(f), bgr);
    f->OptRelease();
}

TEST(BMPFiles, WriterWritesTheImageItIsGiven) {
    TempDir dir;
    auto bgr = RandomBGR(3, 2);
    // The lambda is needed because default arguments are not part of a function's type, so Read
    // itself could not be called with the path alone.
    image_files::ExpectWritesTheImageItIsGiven<BMPMovieOutput>(dir.file("s.bmp"), BufferOf(bgr, 3, 2), bgr,
                                                               [](const std::string& p) { return Read(p); });
}

TEST(BMPFiles, RawFramesStepTheNameAndSwapToBlueGreenRed) {
    TempDir dir;
    BMPMovieOutput out;
    OutputMovieSpec spec;
    spec.fileName = dir.file("shot_0009.tga").c_str();
    spec.imageWidth = 2;
    spec.imageHeight = 1;
    ASSERT_EQ(out.Open(&spec), 1);
    // Two pixels of four bytes, red first. The fourth byte does not reach the file, which is read
    // back as 30, 20, 10 and 60, 50, 40.
    unsigned char raw[8] = {10, 20, 30, 0, 40, 50, 60, 0};
    ASSERT_EQ(out.ImageOut(raw), 1);
    // After a frame, fileName already holds the name of the next one, while the frame just written
    // is under 0009. The carry keeps the four digits, and the extension given has become the
    // writer's own.
    EXPECT_EQ(std::string(out.fileName), dir.file("shot_0010.bmp"));
    ImgBuffer* back = Read(dir.file("shot_0009.bmp"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(PixelsOf(back), (std::vector<unsigned char>{30, 20, 10, 60, 50, 40}));
    back->OptRelease();
    // A name ending in nines grows by a digit and is never cut.
    out.fileName = (dir.path() + "/" + std::string(300, 'n') + "_99.bmp").c_str();
    ASSERT_EQ(out.ImageOut(raw), 0);  // longer than the system allows: no file, no overrun
    // The name moves on even though the frame failed.
    EXPECT_EQ(std::string(out.fileName), dir.path() + "/" + std::string(300, 'n') + "_100.bmp");
}

TEST(BMPFiles, RefusedFiles) {
    TempDir dir;
    // 24 bytes are exactly what a 3 x 2 image at 24 bits needs, 9 bytes a row padded to 12. The
    // small cases with the default offset are therefore refused for their header and not for
    // missing data. With offset 60 only 18 of the 24 remain.
    const std::string pixels(12 * 2, 'x');
    // The large sizes aim at the arithmetic: 0x40000000 pixels of three bytes make 3221225472,
    // more than a signed 32-bit integer holds.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"top-down", Header(3, -2, 24) + pixels},
        {"8-bit", Header(3, 2, 8) + pixels},
        {"16-bit", Header(3, 2, 16) + pixels},
        {"compressed", Header(3, 2, 24, 54, 1) + pixels},
        {"two planes", Header(3, 2, 24, 54, 0, 2) + pixels},
        {"not BM", "XM" + Header(3, 2, 24).substr(2) + pixels},
        {"negative width", Header(-3, 2, 24) + pixels},
        {"huge", Header(0x7fffffff, 0x7fffffff, 32) + pixels},
        {"huge width", Header(0x40000000, 1, 24) + pixels},
        {"offset past the end", Header(3, 2, 24, 0xfffffff0u) + pixels},
        {"offset past the rows", Header(3, 2, 24, 60) + pixels},
        {"short header", Header(3, 2, 24).substr(0, 40)},
        // Found by the fuzzer: no rows but a 6 GB row buffer; no columns but 1.7e9 empty rows read.
        {"zero height, huge width", Header(0x60200000, 0, 32) + pixels},
        {"zero width, huge height", Header(0, 0x68000001, 24) + pixels},
        {"the fuzzer's own input",
         std::string(
             "\x42\x4d\x4e\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00\x00\x00\xcf\xcc\x00\x00\x20\x60\x00"
             "\x00\x00\x00\x01\x00\x20\x00\x00\x00\x00\x00\x18\x00\x00\x00\x13\x0b\x00\x00\xfb\xec\x0f\x2c"
             "\x2d\x32\x37\x11\x16\x1b\x20\x39\x3e\x43\x48\x22\x27\x2c\x31\x4a\x4f\x54\x59",
             65)},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        WriteFile(dir.file("bad.bmp"), c.bytes);
        ImgBuffer* b = Read(dir.file("bad.bmp"), 1);
        EXPECT_EQ(b, nullptr) << c.what;
        // EXPECT_EQ lets the loop go on after a failure, so a buffer returned by mistake still has
        // to be released.
        if (b) b->OptRelease();
    }
    EXPECT_EQ(Read(dir.file("missing.bmp")), nullptr);
    if (HaveMagick()) {
        // A paletted file from another program, so that this refusal does not rest on the handmade
        // headers alone.
        ASSERT_EQ(RunCommand("convert -size 4x4 xc:red -type Palette BMP3:'" + dir.file("pal.bmp") + "'"), 0);
        EXPECT_EQ(Read(dir.file("pal.bmp")), nullptr);
    }
}

TEST(BMPFiles, EveryTruncationFailsTheFrame) {
    TempDir dir;
    ImgBuffer* img = BufferOf(RandomBGR(9, 7), 9, 7);
    for (int alpha : {0, 1}) {
        // The alpha mode stays on once set, so the pass without alpha has to come first.
        if (alpha) img->SetAlphaMode(1);
        ASSERT_EQ(WriteBMP(dir.file("whole.bmp"), img, alpha), 1);
        const std::string whole = ReadFile(dir.file("whole.bmp"));
        for (size_t n = 0; n < whole.size(); n += 10) {
            WriteFile(dir.file("cut.bmp"), whole.substr(0, n));
            ImgBuffer* b = Read(dir.file("cut.bmp"), alpha);
            EXPECT_EQ(b, nullptr) << n;
            if (b) b->OptRelease();
        }
        // In the 24-bit pass the missing byte is only padding, since a row has 27 pixel bytes and
        // one more. The file is refused even though all its pixels are there.
        WriteFile(dir.file("cut.bmp"), whole.substr(0, whole.size() - 1));
        EXPECT_EQ(Read(dir.file("cut.bmp")), nullptr);
    }
    img->OptRelease();
}

TEST(BMPFiles, WriterChoices) {
    BMPMovieOutput out;
    OutputMovieSpec spec;
    EXPECT_EQ(out.CheckPersp(&spec), 1);
    spec.secondSource = 1;
    EXPECT_EQ(out.CheckPersp(&spec), 0);
    // Cleared again so that the next refusal can come only from includeAlpha.
    spec.secondSource = 0;
    spec.includeAlpha = 1;
    EXPECT_EQ(out.CheckPersp(&spec), 0);
    // includeAlpha is still set here: it rules out CheckPersp but not CheckImgPrep, which turns on
    // includeImages.
    EXPECT_EQ(out.CheckImgPrep(&spec), 1);
    spec.includeImages = 0;
    EXPECT_EQ(out.CheckImgPrep(&spec), 0);
    EXPECT_STREQ(out.Extension(), "bmp");
    EXPECT_EQ(out.AlphaKind(), 1);
}

}  // namespace
