// Targa reading and writing: the packet coder, round trips, the extension
// area and footer, ImageMagick and oiiotool as peers, and hostile files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/still_images.h"
#include "engine/images/tests/image_file_fixtures.h"
#include "engine/images/tests/image_peers.h"
#include "engine/images/tga_files.h"
#include "testsupport/testsupport.h"

using corvex::test::ReadFile;
using corvex::test::RunCommand;
using corvex::test::TempDir;
using corvex::test::WriteFile;
using image_files::HaveMagick;
using image_files::PixelsOf;
using namespace image_peers;

namespace {

// Opens, writes and closes through the real writer; the tests expect 1 for a saved file and 0 for
// a failed one.
int WriteTGA(const std::string& path, ImgBuffer* image, int alpha, const char* settings,
             double aspect = 1.0) {
    return image_files::WriteThrough<TargaMovieOutput>(path, image, alpha, settings, aspect);
}

// Returns null for a file that is refused; otherwise the caller releases the buffer with
// OptRelease. A depth of -1 asks for no particular depth.
ImgBuffer* Read(const std::string& path, int alphaWanted = 0, int depth = -1) {
    ReaderControl c;
    c.alphaWanted = alphaWanted;
    c.depthCode = depth;
    return GetTargaBuffer(path.c_str(), c);
}

// A Targa header for hand-made files.
std::string Header(int type, int w, int h, int bits, int descriptor, int idLength = 0, int mapType = 0) {
    // Starts from 18 zero bytes, so fields not set below, such as the origin, are zero. Sizes are
    // stored low byte first: a width of 300 becomes 44, 1. The image id is only announced here; a
    // caller that gives its length appends the bytes itself.
    std::string s(18, '\0');
    s[0] = char(idLength);
    s[1] = char(mapType);
    s[2] = char(type);
    s[12] = char(w & 255);
    s[13] = char(w >> 8);
    s[14] = char(h & 255);
    s[15] = char(h >> 8);
    s[16] = char(bits);
    // Bit 0x20 means that the top row comes first and 0x10 that rows run right to left; the low
    // four bits give the number of alpha bits.
    s[17] = char(descriptor);
    return s;
}

std::vector<unsigned char> Packets(const std::string& pattern, int bpp) {
    // Each letter is a pixel: equal letters, equal pixels.
    std::vector<unsigned char> px;
    // The encoder's input has four bytes a pixel whatever bpp is; with 3 the fourth byte is left
    // out of the packets.
    for (char c : pattern) px.insert(px.end(), {(unsigned char)c, 1, 2, 3});
    // Room for the worst case, each pixel in a packet of its own with one header byte and four
    // colour bytes; then cut down to the length the encoder returns.
    std::vector<unsigned char> out(pattern.size() * 5 + 1);
    out.resize(TargaEncodeRow(px.data(), int(pattern.size()), bpp, out.data()));
    return out;
}

// The packet headers of an encoded row.
std::vector<int> Headers(const std::vector<unsigned char>& packed, int bpp) {
    std::vector<int> h;
    for (size_t at = 0; at < packed.size();) {
        const int head = packed[at];
        h.push_back(head);
        // Steps over the packet's data: one pixel after a run header, (head & 0x7F) + 1 pixels
        // after a raw one. With three bytes a pixel, header 2 moves on by 1 + 9 = 10 bytes and
        // 0x81 by 1 + 3 = 4.
        at += 1 + size_t(bpp) * (head & 0x80 ? 1 : (head & 0x7F) + 1);
    }
    return h;
}

TEST(TargaFiles, PacketCoder) {
    struct Case {
        std::string pixels;
        std::vector<int> headers;  // run packets 0x80 | (n - 1), raw packets n - 1
    } cases[] = {
        {std::string(300, 'a'), {0x80 | 127, 0x80 | 127, 0x80 | 43}},  // runs of 128, 128, 44
        {"a", {0}},
        {"abc", {2}},
        {"aa", {0x81}},
        {"abbc", {0, 0x81, 0}},
        {"abcdd", {2, 0x81}},
        {std::string(128, 'x') + "y", {0x80 | 127, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Headers(Packets(c.pixels, 3), 3), c.headers) << c.pixels.substr(0, 8);
    // 129 different pixels: a raw packet of 128 and one of 1.
    std::string distinct;
    // Bytes 0 to 128, all different, so no run can form and only the limit of 128 pixels ends the
    // first packet.
    for (int i = 0; i < 129; i++) distinct += char(i);
    EXPECT_EQ(Headers(Packets(distinct, 4), 4), (std::vector<int>{127, 0}));
    // The run's one pixel is written blue, green, red (and alpha).
    EXPECT_EQ(Packets("aa", 4), (std::vector<unsigned char>{0x81, 'a', 1, 2, 3}));
    // The same run in a 24-bit file: the fourth byte of the input pixel, 3, is not written.
    EXPECT_EQ(Packets("aa", 3), (std::vector<unsigned char>{0x81, 'a', 1, 2}));
}

TEST(TargaFiles, RoundTripsPlainAndEncodedWithAndWithoutAlpha) {
    TempDir dir;
    // One and two pixels are the shortest rows, 129 is one more than a packet can hold, and 300
    // needs at least three packets.
    for (int w : {1, 2, 129, 300}) {
        const int h = 5;
        auto bgr = RunnyBGR(w, h);
        auto a = RandomPlane(w, h);
        ImgBuffer* img = Buffer8(bgr, w, h);
        SetAlphaPlane(img, a);
        for (const char* settings : {"none", "tga: 1"})
            for (int alpha : {0, 1}) {
                const std::string what = std::to_string(w) + settings + std::to_string(alpha);
                const std::string path = dir.file("r.tga");
                ASSERT_EQ(WriteTGA(path, img, alpha, settings), 1) << what;
                // Alpha is asked for even when the file has none: the buffer then answers -1,
                // while a read that does not ask for alpha, as further down, answers 0.
                ImgBuffer* back = Read(path, 1);
                ASSERT_NE(back, nullptr) << what;
                EXPECT_EQ(back->Wid(), w);
                EXPECT_EQ(back->Hei(), h);
                EXPECT_EQ(PixelsOf(back), bgr) << what;
                EXPECT_EQ(back->HasAlpha(), alpha ? 1 : -1) << what;
                if (alpha) {
                    EXPECT_EQ(AlphaOf(back), a) << what;
                }
                back->OptRelease();
                // The same file read into 16-bit storage must still give back the original 8-bit
                // colours.
                ImgBuffer* noAlpha = Read(path, 0, kDepth16);
                ASSERT_NE(noAlpha, nullptr);
                EXPECT_EQ(noAlpha->HasAlpha(), 0);
                EXPECT_EQ(noAlpha->Is16Bit(), 1);
                EXPECT_EQ(PixelsOf(noAlpha), bgr) << what;
                noAlpha->OptRelease();
            }
        img->OptRelease();
    }
}

TEST(TargaFiles, BottomUpAndTopDownFilesReadAlike) {
    TempDir dir;
    const int w = 4, h = 3;
    auto bgr = RunnyBGR(w, h);
    // Type 2 holds plain rows and type 10 encoded ones.
    for (int type : {2, 10})
        for (int bits : {24, 32}) {
            // The header announces a 5-byte image id, which the reader has to skip to find the
            // first pixel.
            std::string top = Header(type, w, h, bits, 0x20, 5) + "ident",
                        bottom = Header(type, w, h, bits, 0, 5) + "ident";
            auto row = [&](int y) {
                std::string r;
                for (int x = 0; x < w; x++) {
                    // Header 0 is a raw packet of one pixel, so this data is valid for an encoded
                    // file without using the encoder.
                    if (type == 10) r += char(0);  // one raw packet a pixel
                    r.append(reinterpret_cast<const char*>(&bgr[size_t(y * w + x) * 3]), 3);
                    // The fourth byte of a 32-bit pixel; the reads below do not ask for alpha, but
                    // must step over it to stay on the colours.
                    if (bits == 32) r += char(200);
                }
                return r;
            };
            // Both files hold the same picture; the bottom-up one stores its last row first.
            for (int i = 0; i < h; i++) {
                top += row(i);
                bottom += row(h - 1 - i);
            }
            // Zero bytes take the place of the 26-byte footer, so the file has to be read without
            // a footer signature.
            WriteFile(dir.file("top.tga"), top + std::string(26, '\0'));
            WriteFile(dir.file("bottom.tga"), bottom + std::string(26, '\0'));
            ImgBuffer* a = Read(dir.file("top.tga"));
            ImgBuffer* b = Read(dir.file("bottom.tga"));
            ASSERT_NE(a, nullptr);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(PixelsOf(a), bgr) << type << " " << bits;
            EXPECT_EQ(PixelsOf(b), bgr) << type << " " << bits;
            a->OptRelease();
            b->OptRelease();
        }
}

// Packets that run on into the next row, as files of the first Targa version
// have them: what is left of a packet starts the next row, as ImageMagick
// and oiiotool read such files.
TEST(TargaFiles, EncodedPacketsRunOnIntoTheNextRow) {
    TempDir dir;
    // Builds a run packet for n from 1 to 128: n = 5 gives header 0x84 followed by the one pixel.
    auto run = [](int n, std::string pixel) { return char(0x80 | (n - 1)) + pixel; };
    // Header 5 announces a raw packet of six pixels; the 18 bytes after it fill both rows of a 3
    // by 2 picture.
    std::string sixRaw(1, '\x05');
    for (int i = 1; i <= 18; i++) sixRaw += char(i);
    std::vector<unsigned char> ramp(18);
    for (int i = 0; i < 18; i++) ramp[size_t(i)] = static_cast<unsigned char>(i + 1);
    auto repeat = [](int n, std::vector<unsigned char> px) {
        std::vector<unsigned char> v;
        for (int i = 0; i < n; i++) v.insert(v.end(), px.begin(), px.end());
        return v;
    };
    // Takes its first argument by value, so the append works on a copy and calls can be nested.
    auto join = [](std::vector<unsigned char> a, const std::vector<unsigned char>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // In the bottom-up case the run of 4 fills the three pixels of the bottom row and then the
    // first pixel of the row above; the run of 2 completes that row. Listed top row first, this is
    // one pixel 1, 2, 3, two pixels 4, 5, 6 and then three pixels 1, 2, 3.
    struct Case {
        const char* what;
        int w, h, descriptor;
        std::string packets;
        std::vector<unsigned char> bgr;  // top row first
    } cases[] = {
        {"a run of 5 in rows of 3, then a run of 3", 3, 2, 0x20,
         run(5, "\x01\x02\x03") + run(3, "\x04\x05\x06"), join(repeat(5, {1, 2, 3}), {4, 5, 6})},
        {"one run over both rows", 3, 2, 0x20, run(6, "\x01\x02\x03"), repeat(6, {1, 2, 3})},
        {"one raw packet over both rows", 3, 2, 0x20, sixRaw, ramp},
        {"runs of 128, 128 and 44 down a column", 1, 300, 0x20,
         run(128, "abc") + run(128, "def") + run(44, "ghi"),
         join(join(repeat(128, {'a', 'b', 'c'}), repeat(128, {'d', 'e', 'f'})), repeat(44, {'g', 'h', 'i'}))},
        {"bottom-up, a run of 4 in rows of 3", 3, 2, 0x00, run(4, "\x01\x02\x03") + run(2, "\x04\x05\x06"),
         join(join({1, 2, 3}, repeat(2, {4, 5, 6})), repeat(3, {1, 2, 3}))},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file("p.tga");
        WriteFile(path, Header(10, c.w, c.h, 24, c.descriptor) + c.packets + std::string(26, '\0'));
        ImgBuffer* b = Read(path);
        ASSERT_NE(b, nullptr) << c.what;
        EXPECT_EQ(PixelsOf(b), c.bgr) << c.what;
        b->OptRelease();
        const std::string rgb = RGBOf(c.bgr);
        // The expected pixels are written out by hand, so the reader is tested even without the
        // other programs; where they are installed, they must agree with the same expectation.
        if (HaveMagick()) {
            EXPECT_EQ(MagickSamples(path, dir.file("im.raw")), rgb) << c.what;
        }
        if (HaveOiio()) {
            EXPECT_EQ(OiioSamples(path), rgb) << c.what;
        }
    }
}

TEST(TargaFiles, HeaderExtensionAreaAndFooter) {
    TempDir dir;
    ImgBuffer* img = Buffer8(RunnyBGR(6, 2), 6, 2);
    SetAlphaPlane(img, RampPlane(6, 2));
    for (int alpha : {0, 1}) {
        const std::string path = dir.file("x.tga");
        ASSERT_EQ(WriteTGA(path, img, alpha, "none", 0.9), 1);
        const std::string f = ReadFile(path);
        const size_t pixels = size_t(6 * 2 * (alpha ? 4 : 3));
        // Header, pixels, 495 bytes of extension area and 26 of footer: 18 + 36 + 521 = 575 bytes
        // without alpha and 587 with it.
        ASSERT_EQ(f.size(), 18 + pixels + 495 + 26);
        EXPECT_EQ(f[2], 2);
        EXPECT_EQ(f[16], alpha ? 32 : 24);
        // Top row first in both cases, with 8 alpha bits added in the 32-bit file.
        EXPECT_EQ(uint8_t(f[17]), alpha ? 0x28 : 0x20);
        const std::string ext = f.substr(18 + pixels, 495);
        EXPECT_EQ(uint8_t(ext[0]) | uint8_t(ext[1]) << 8, 495);
        // The length is given explicitly because the compared text includes its closing zero byte,
        // which a plain C string would drop.
        EXPECT_EQ(ext.substr(426, 7), std::string("Corvex\0", 7));
        EXPECT_EQ(ext[469], ' ');
        // The pixel aspect of 0.9 is stored as a fraction of two 16-bit numbers, 900 over 1000.
        EXPECT_EQ(uint8_t(ext[474]) | uint8_t(ext[475]) << 8, 900);
        EXPECT_EQ(uint8_t(ext[476]) | uint8_t(ext[477]) << 8, 1000);
        // The attribute type: 3 says that the fourth channel is useful alpha, 0 that there is
        // none.
        EXPECT_EQ(ext[494], alpha ? 3 : 0);
        const std::string footer = f.substr(f.size() - 26);
        // Assembled low byte first. The footer must point to where the extension area starts,
        // right after the pixels: 18 + 36 = 54 without alpha.
        uint32_t offset = 0;
        for (int i = 0; i < 4; i++) offset |= uint32_t(uint8_t(footer[size_t(i)])) << (8 * i);
        EXPECT_EQ(offset, 18 + pixels);
        EXPECT_EQ(footer.substr(4, 4), std::string(4, '\0'));
        EXPECT_EQ(footer.substr(8), std::string("TRUEVISION-XFILE.\0", 18));
    }
    img->OptRelease();
}

TEST(TargaFiles, WriterWritesTheImageItIsGiven) {
    TempDir dir;
    auto bgr = RunnyBGR(3, 2);
    image_files::ExpectWritesTheImageItIsGiven<TargaMovieOutput>(
        dir.file("s.tga"), Buffer8(bgr, 3, 2), bgr, [](const std::string& p) { return Read(p); });
}

TEST(TargaFiles, RawFramesStepTheNameAndRunBottomUp) {
    TempDir dir;
    TargaMovieOutput out;
    OutputMovieSpec spec;
    // The name is given with another extension on purpose: the writer replaces .bmp by .tga and
    // counts the number up from 0009.
    spec.fileName = dir.file("shot_0009.bmp").c_str();
    spec.imageWidth = 2;
    spec.imageHeight = 2;
    spec.includeAlpha = 1;
    ASSERT_EQ(out.Open(&spec), 1);
    // Bottom row first: red, green, blue, alpha.
    unsigned char raw[16] = {10, 20, 30, 40, 50, 60, 70, 80, 1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(out.ImageOut(raw), 1);
    // After a frame the name already points to the next one, so the frame just written is read
    // back from number 0009.
    EXPECT_EQ(std::string(out.fileName), dir.file("shot_0010.tga"));
    ImgBuffer* back = Read(dir.file("shot_0009.tga"), 1);
    ASSERT_NE(back, nullptr);
    // Top row first, as blue, green, red: the second raw row starts with 1, 2, 3, 4 and so becomes
    // 3, 2, 1 with alpha 4 at the front, and the first raw row follows.
    EXPECT_EQ(PixelsOf(back), (std::vector<unsigned char>{3, 2, 1, 7, 6, 5, 30, 20, 10, 70, 60, 50}));
    EXPECT_EQ(AlphaOf(back), (std::vector<unsigned char>{4, 8, 40, 80}));
    back->OptRelease();
}

TEST(TargaFiles, SettingsAndWriterAnswers) {
    TargaMovieOutput out;
    // The process-wide choice is saved because the settings box below overwrites it; it is put
    // back afterwards, so that later tests start from the same state.
    const int32_t remembered = tga_do_compress;
    struct Case {
        const char* text;
        int compress;
    } cases[] = {{"none", 0},   {"tga: 1", 1},       {"tga: 0", 0},
                 {"tga: 7", 7}, {"lzw", remembered}, {"", remembered}};
    for (const auto& c : cases) {
        // One writer decodes each text in turn. A number after the tag is kept as it is, 7
        // included, while a text without the tag takes the remembered choice and not whatever the
        // previous case left behind.
        out.Decode(c.text);
        EXPECT_EQ(out.compress, c.compress) << c.text;
    }
    // Without a window only the text is decoded; with one, the box (which
    // answers nothing here) keeps the choice and the text records it.
    RString s("none");
    out.Settings(nullptr, s);
    EXPECT_EQ(out.compress, 0);
    EXPECT_STREQ(s, "none");
    // Only a non-null handle is needed here, and it names no real window. The choice stays 0, but
    // the text is rewritten in the tagged form and the remembered choice is updated as well.
    out.Settings(reinterpret_cast<HWND>(1), s);
    EXPECT_STREQ(s, "tga: 0");
    EXPECT_EQ(tga_do_compress, 0);
    tga_do_compress = remembered;

    OutputMovieSpec spec;
    EXPECT_EQ(out.CheckPersp(&spec), 1);
    // A second source is refused at first, then accepted once alpha is included and the images are
    // not.
    spec.secondSource = 1;
    EXPECT_EQ(out.CheckPersp(&spec), 0);
    spec.includeAlpha = 1;
    spec.includeImages = 0;
    EXPECT_EQ(out.CheckPersp(&spec), 1);
    EXPECT_EQ(out.CheckImgPrep(&spec), 0);
    EXPECT_STREQ(out.Extension(), "tga");
    EXPECT_EQ(out.HasSettings(), 1);
    EXPECT_EQ(out.AlphaKind(), 1);
}

TEST(TargaFiles, StillImagesGoThroughTheTargaReaderAndWriter) {
    TempDir dir;
    auto bgr = RunnyBGR(5, 4);
    ImgBuffer* img = Buffer8(bgr, 5, 4);
    // The upper-case extension must select Targa both for writing and for reading.
    ASSERT_EQ(WriteStillImage(dir.file("s.TGA").c_str(), img, "tga: 1", 1.0), 1);
    img->OptRelease();
    ReaderControl c;
    ImgBuffer* back = GetStillImage(dir.file("s.TGA").c_str(), c);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(PixelsOf(back), bgr);
    back->OptRelease();
    // The extension is passed with its dot and again in upper case; the writer returned belongs to
    // the caller, who deletes it.
    BaseMovieOutput* w = NewOutputer(".TGA");
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->Extension(), "tga");
    delete w;
}

TEST(TargaFiles, OurFilesReadTheSameInImageMagickAndOiiotool) {
    if (!HaveMagick() || !HaveOiio()) GTEST_SKIP() << "no ImageMagick or oiiotool";
    TempDir dir;
    // Rows of 300 pixels do not fit in one packet, so the encoded files make the other programs
    // follow packet boundaries within a row.
    const int w = 300, h = 7;
    auto bgr = RunnyBGR(w, h);
    auto a = RandomPlane(w, h);
    ImgBuffer* img = Buffer8(bgr, w, h);
    SetAlphaPlane(img, a);
    const std::string rgb = RGBOf(bgr);
    std::string rgba;
    // Puts each alpha byte after its three colour bytes, in the order in which ImageMagick writes
    // rgba samples.
    for (size_t i = 0; i < a.size(); i++) rgba += rgb.substr(i * 3, 3) + char(a[i]);
    for (const char* settings : {"none", "tga: 1"})
        for (int alpha : {0, 1}) {
            const std::string what = std::string(settings) + (alpha ? " alpha" : "");
            const std::string path = dir.file("ours.tga");
            ASSERT_EQ(WriteTGA(path, img, alpha, settings), 1);
            EXPECT_EQ(MagickSamples(path, dir.file("im.raw"), alpha ? "rgba" : "rgb"), alpha ? rgba : rgb)
                << what;
            // Only the three colour channels are compared here, for the files with alpha too.
            EXPECT_EQ(OiioSamples(path), rgb) << what;
            std::string size;
            ASSERT_EQ(RunCommand("identify -format '%w %h' '" + path + "'", &size), 0);
            EXPECT_EQ(size, "300 7");
        }
    img->OptRelease();
}

TEST(TargaFiles, ImageMagickFilesReadRight) {
    if (!HaveMagick()) GTEST_SKIP() << "no ImageMagick";
    TempDir dir;
    const int w = 260, h = 9;
    const std::string rgb = RGBOf(RunnyBGR(w, h));
    WriteFile(dir.file("in.rgb"), rgb);
    // ImageMagick keeps its rows in memory order and records the orientation
    // in the descriptor: the picture is what it reads with -auto-orient (and
    // what oiiotool reads).
    for (const char* how :
         {"-compress None", "-compress RLE", "-compress RLE -alpha set -channel A -fx 'i/w' +channel",
          "-compress None -orient TopLeft", "-compress RLE -orient TopLeft"}) {
        const std::string path = dir.file("im.tga");
        ASSERT_EQ(RunCommand("convert -size 260x9 -depth 8 rgb:'" + dir.file("in.rgb") + "' " + how + " '" +
                             path + "'"),
                  0)
            << how;
        // What ImageMagick makes of its own file is the reference, as the stored row order depends
        // on the options; only the TopLeft variants are also held against the input samples.
        const std::string picture = MagickSamples(path, dir.file("im.raw"));
        if (std::string(how).find("TopLeft") != std::string::npos) {
            EXPECT_EQ(picture, rgb) << how;
        }
        if (HaveOiio()) {
            EXPECT_EQ(OiioSamples(path), picture) << how;
        }
        ImgBuffer* b = Read(path, 1);
        ASSERT_NE(b, nullptr) << how;
        EXPECT_EQ(RGBOf(PixelsOf(b)), picture) << how;
        // True only for a file that really carries alpha, since the buffer answers -1 when it was
        // asked for and not found.
        if (b->HasAlpha() == 1) {
            const auto got = AlphaOf(b);
            EXPECT_EQ(std::string(got.begin(), got.end()), MagickAlpha(path, dir.file("a.raw"))) << how;
        }
        b->OptRelease();
    }
}

TEST(TargaFiles, RefusedFiles) {
    TempDir dir;
    // 48 bytes are enough for 4 by 3 pixels even at 32 bits, so the cases that spoil one header
    // field are refused for that field and not for lack of data.
    const std::string pixels(4 * 3 * 4, 'x');
    // The first case holds its single pixel completely, yet its 21 bytes are fewer than the 26 of
    // a footer. The huge plain size would need 65535 * 65535 * 4 = 17179344900 bytes, more than 32
    // bits can count. The rows short by one byte have 35 of the 36 they need.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"shorter than a footer", Header(2, 1, 1, 24, 0x20) + "abc"},
        {"empty", ""},
        {"colour-mapped type", Header(1, 4, 3, 24, 0x20) + pixels},
        {"grey type", Header(3, 4, 3, 24, 0x20) + pixels},
        {"colour map present", Header(2, 4, 3, 24, 0x20, 0, 1) + pixels},
        {"16 bits", Header(2, 4, 3, 16, 0x20) + pixels},
        {"right to left", Header(2, 4, 3, 24, 0x30) + pixels},
        {"zero width", Header(2, 0, 3, 24, 0x20) + pixels},
        {"zero height", Header(10, 4, 0, 24, 0x20) + pixels},
        {"huge plain", Header(2, 65535, 65535, 32, 0x20) + pixels},
        {"huge encoded", Header(10, 65535, 65535, 32, 0x20) + pixels},
        {"image id past the end", Header(2, 2, 2, 24, 0x20, 255) + pixels},
        {"plain rows short by one byte", Header(2, 4, 3, 24, 0x20) + std::string(4 * 3 * 3 - 1, 'x')},
        {"a raw packet past the end",
         Header(10, 4, 3, 24, 0x20) + "\x03" + std::string(12, 'x') + "\x7f" + "xxx"},
        {"a run packet without its pixel", Header(10, 300, 1, 24, 0x20) + std::string(26, '\0') + "\xff"},
    };
    for (const auto& c : cases) {
        WriteFile(dir.file("bad.tga"), c.bytes);
        ImgBuffer* b = Read(dir.file("bad.tga"), 1);
        EXPECT_EQ(b, nullptr) << c.what;
        if (b) b->OptRelease();
    }
    EXPECT_EQ(Read(dir.file("missing.tga")), nullptr);
}

TEST(TargaFiles, CutAndMutatedFilesFailCleanly) {
    TempDir dir;
    ImgBuffer* img = Buffer8(RunnyBGR(37, 11), 37, 11);
    SetAlphaPlane(img, RampPlane(37, 11));
    for (const char* settings : {"none", "tga: 1"})
        for (int alpha : {0, 1}) {
            ASSERT_EQ(WriteTGA(dir.file("whole.tga"), img, alpha, settings), 1);
            const std::string whole = ReadFile(dir.file("whole.tga"));
            // The pixels end 521 bytes before the end: cuts past them keep
            // the image (the footer is not examined), cuts inside fail.
            const size_t pixelsEnd = whole.size() - 495 - 26;
            // Starts with an empty file and also cuts within the header. From pixelsEnd on nothing
            // is asserted about the result; the buffer is only released.
            for (size_t n = 0; n < whole.size(); n += 10) {
                WriteFile(dir.file("cut.tga"), whole.substr(0, n));
                ImgBuffer* b = Read(dir.file("cut.tga"), alpha);
                if (n < pixelsEnd) {
                    EXPECT_EQ(b, nullptr) << n;
                }
                if (b) b->OptRelease();
            }
            for (int i = 0; i < 500; i++) {
                WriteFile(dir.file("m.tga"), Mutate(whole));
                // A changed file may be refused or may read as some other picture; both are
                // accepted. Alternating alpha and asking for float depth on every third file takes
                // the damaged data through each combination of the two.
                ExpectCleanRead(Read(dir.file("m.tga"), i % 2, i % 3 == 0 ? kDepthFloat : -1), settings);
            }
        }
    img->OptRelease();
}

TEST(TargaFiles, AFullDiskFailsTheSave) {
    ImgBuffer* img = Buffer8(RunnyBGR(64, 64), 64, 64);
    // Linux lets /dev/full be opened but fails the writes with a full disk. Buffered output may
    // notice this only when it is flushed or closed, so the save has to report errors from there
    // too.
    for (const char* settings : {"none", "tga: 1"})
        EXPECT_EQ(WriteTGA("/dev/full", img, 0, settings), 0) << settings;
    // Here the file cannot even be created, and the answer must be the same 0.
    EXPECT_EQ(WriteTGA("/no/such/folder/x.tga", img, 0, "none"), 0);
    img->OptRelease();
}

}  // namespace
