// Cineon reading and writing, against oiiotool and ImageMagick, and hostile files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/images/cineon_files.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/still_images.h"
#include "engine/images/tests/image_file_fixtures.h"
#include "engine/images/tests/scan_peers.h"
#include "testsupport/testsupport.h"

using corvex::test::ReadFile;
using corvex::test::Rng;
using corvex::test::RunCommand;
using corvex::test::TempDir;
using corvex::test::WriteFile;
using image_files::HaveMagick;
using scan_peers::HaveOiio;
using scan_peers::OiioSamples;
using scan_peers::Quote;
using scan_peers::Samples16;

namespace {

// The default depth of -1 requests no particular depth, and a Cineon file then comes back as a
// 16-bit buffer.
ImgBuffer* Read(const std::string& path, int depth = -1) {
    ReaderControl c;
    c.depthCode = depth;
    return GetCineonBuffer(path.c_str(), c);
}

// Goes to CineonReader directly, because GetCineonBuffer returns only a buffer or null while the
// reason stays in the reader's error. An empty string means the file was accepted, so tests
// compare with "" to check for success.
std::string Refusal(const std::string& path) {
    CineonReader r;
    ReaderControl c;
    ImgBuffer* b = r.GetBuffer(path.c_str(), c);
    if (b) b->OptRelease();
    return b ? "" : r.error;
}

int Write(const std::string& path, ImgBuffer* image) { return image_files::WriteThrough<CineonMovieOutput>(path, image); }

ImgBuffer* Random16(int w, int h) {
    ImgBuffer* b = MakeRequestedBuffer(w, h, kDepth16, kDepth16);
    std::vector<Pixel> line(static_cast<size_t>(w));
    for (int y = 0; y < h; y++) {
        // All 16 bits are random, including the low six that a ten-bit file cannot hold, so
        // comparisons after a round trip have to leave those out.
        for (auto& p : line) p = {uint16_t(Rng()()), uint16_t(Rng()()), uint16_t(Rng()()), 0};
        b->SetPix(0, y, w, line.data());
    }
    return b;
}

std::string Big32(uint32_t v) {
    std::string s(4, '\0');
    // Most significant byte first, the order of Cineon headers and pixel words: 0x802A5FD7 becomes
    // 80 2A 5F D7.
    for (int i = 0; i < 4; i++) s[size_t(i)] = char(v >> (24 - 8 * i));
    return s;
}

// A file of our writer with one pixel line per entry of words.
std::string FileOf(int w, int h, const std::vector<uint32_t>& words) {
    TempDir dir;
    // The buffer's pixels are never set, because only the 2048 header bytes of the written file
    // are kept. Each entry of words then stands for one pixel or one word of padding. Their number
    // is not checked against w * h, which lets tests build padded files.
    ImgBuffer* b = MakeRequestedBuffer(w, h, kDepth16, kDepth16);
    Write(dir.file("h.cin"), b);
    b->OptRelease();
    std::string f = ReadFile(dir.file("h.cin")).substr(0, 2048);
    for (uint32_t v : words) f += Big32(v);
    return f;
}

// Three ten-bit values fill the word from the top and leave the two lowest bits zero: Pack(1023,
// 512, 0) is 0xFFE00000. Values must not exceed 1023, or they run into the neighbouring channel.
uint32_t Pack(uint32_t r, uint32_t g, uint32_t b) { return r << 22 | g << 12 | b << 2; }

TEST(CineonFiles, ValuesDepthsAndOrientation) {
    TempDir dir;
    const std::string f = FileOf(2, 2, {Pack(1023, 512, 0), Pack(1, 2, 3), Pack(4, 5, 6), Pack(7, 8, 9)});
    WriteFile(dir.file("v.cin"), f);
    ImgBuffer* b16 = Read(dir.file("v.cin"));
    ImgBuffer* b8 = Read(dir.file("v.cin"), kDepth8);
    ASSERT_NE(b16, nullptr) << Refusal(dir.file("v.cin"));
    ASSERT_NE(b8, nullptr);
    EXPECT_EQ(b16->GetNativeDepth(), kDepth16);
    EXPECT_TRUE(b16->Is16Bit());
    EXPECT_EQ(b16->HasAlpha(), -1);
    Pixel p[2];
    b16->GetPix(0, 0, 2, p);
    EXPECT_EQ(p[0].r, 65535);
    // Ten bits are stretched over the whole 16-bit range: 512 * 65535 / 1023 rounds to 32800. A
    // plain shift would give 32768, and 1023 would reach only 65472.
    EXPECT_EQ(p[0].g, 32800);
    EXPECT_EQ(p[0].b, 0);
    unsigned char bgr[6];
    b8->GetPix(0, 0, 2, bgr);
    // The 8-bit buffer holds blue first, so red, the 1023 of the file, is at index 2.
    EXPECT_EQ(bgr[2], 255);
    EXPECT_EQ(bgr[1], 128);
    // A bottom-up file reads as the top-down one turned over.
    std::string up = FileOf(2, 2, {Pack(4, 5, 6), Pack(7, 8, 9), Pack(1023, 512, 0), Pack(1, 2, 3)});
    // Byte 192 is the orientation, where 1 says that the first stored row is the bottom one. The
    // words above have their rows exchanged to match, so both files show the same picture.
    up[192] = 1;
    WriteFile(dir.file("up.cin"), up);
    ImgBuffer* u = Read(dir.file("up.cin"));
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(Samples16(u, false), Samples16(b16, false));
    // End-of-line padding is skipped.
    std::string padded =
        FileOf(2, 2, {Pack(1023, 512, 0), Pack(1, 2, 3), 0xDEADBEEF, Pack(4, 5, 6), Pack(7, 8, 9)});
    // The field at 684 counts padding bytes after a line, here the single word 0xDEADBEEF. Nothing
    // follows the last line, so the reader must not demand padding there.
    padded.replace(684, 4, Big32(4));
    WriteFile(dir.file("pad.cin"), padded);
    ImgBuffer* pb = Read(dir.file("pad.cin"));
    ASSERT_NE(pb, nullptr);
    EXPECT_EQ(Samples16(pb, false), Samples16(b16, false));
    for (ImgBuffer* x : {b16, b8, u, pb}) x->OptRelease();
}

TEST(CineonFiles, RoundTripsKeepTheTopTenBitsAndRawFramesWiden) {
    TempDir dir;
    ImgBuffer* img = Random16(7, 4);
    ASSERT_EQ(Write(dir.file("r.cin"), img), 1);
    const std::string f = ReadFile(dir.file("r.cin"));
    // Each pixel takes one 32-bit word, so lines need no padding: 2048 + 112 = 2160 bytes.
    EXPECT_EQ(f.size(), 2048u + 7 * 4 * 4);
    EXPECT_EQ(f.substr(0, 4), Big32(0x802A5FD7));
    EXPECT_EQ(f.substr(20, 4), Big32(2048 + 7 * 4 * 4));
    EXPECT_EQ(f.substr(24, 4), "V4.5");
    EXPECT_EQ(f.substr(1024, 1024), std::string(1024, '\0'));
    ImgBuffer* back = Read(dir.file("r.cin"));
    ASSERT_NE(back, nullptr);
    const auto a = Samples16(img, false), b = Samples16(back, false);
    // Only the top ten bits are stored. The low six are made up again on reading, so both sides
    // are shifted down before they are compared.
    for (size_t i = 0; i < a.size(); i++) ASSERT_EQ(int(a[i]) >> 6, int(b[i]) >> 6) << i;
    back->OptRelease();
    img->OptRelease();

    CineonMovieOutput out;
    OutputMovieSpec spec;
    spec.fileName = dir.file("plate_0099.bmp").c_str();
    spec.imageWidth = 2;
    spec.imageHeight = 2;
    ASSERT_EQ(out.Open(&spec), 1);
    // Each pixel has four bytes, red first, and the fourth is left out of the file. As the file is
    // top-down, the second half of this array has to be written first.
    unsigned char raw[16] = {255, 128, 0, 0, 1, 2, 3, 0, 9, 8, 7, 0, 6, 5, 4, 0};  // bottom row first
    ASSERT_EQ(out.ImageOut(raw), 1);
    EXPECT_EQ(std::string(out.fileName), dir.file("plate_0100.cin"));
    const std::string rf = ReadFile(dir.file("plate_0099.cin"));
    ASSERT_EQ(rf.size(), 2048u + 16);
    EXPECT_EQ(rf.substr(2048, 4), Big32(Pack(36, 32, 28)));  // top row: 9, 8, 7
    // The bottom row starts two words after the top one. Eight bits are stretched to ten: 255
    // becomes 1023, and 128 becomes 514 where a plain shift would give 512.
    EXPECT_EQ(rf.substr(2056, 4), Big32(Pack(1023, 514, 0)));
}

// Padding fields left undefined (all bits set, as the format marks a value
// not given) mean no padding: the file reads as with zeros there, and as
// oiiotool and ImageMagick read it.
TEST(CineonFiles, UndefinedPaddingMeansNone) {
    TempDir dir;
    std::vector<uint32_t> words;
    for (int i = 0; i < 5 * 3; i++) words.push_back(Pack(Rng()() & 1023, Rng()() & 1023, Rng()() & 1023));
    const std::string plain = FileOf(5, 3, words);
    std::string undefined = plain;
    // Covers two neighbouring 32-bit fields, at 684 and 688. Taken as a number, the first would
    // ask for about 4 GB between lines and the file would be refused for its size.
    undefined.replace(684, 8, std::string(8, '\xFF'));
    WriteFile(dir.file("plain.cin"), plain);
    WriteFile(dir.file("undefined.cin"), undefined);
    ImgBuffer* want = Read(dir.file("plain.cin"));
    ASSERT_NE(want, nullptr);
    EXPECT_EQ(Refusal(dir.file("undefined.cin")), "");
    ImgBuffer* got = Read(dir.file("undefined.cin"));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(Samples16(got, false), Samples16(want, false));
    if (HaveOiio()) EXPECT_EQ(OiioSamples(dir.file("undefined.cin")), Samples16(want, false));
    if (HaveMagick()) {
        // ImageMagick's two results are compared with each other and not with our samples, because
        // its default reading turns log values into linear ones.
        ASSERT_EQ(RunCommand("convert " + Quote(dir.file("undefined.cin")) + " " + Quote(dir.file("u.rgb")) +
                             " && convert " + Quote(dir.file("plain.cin")) + " " + Quote(dir.file("p.rgb"))),
                  0);
        EXPECT_EQ(ReadFile(dir.file("u.rgb")), ReadFile(dir.file("p.rgb")));
    }
    got->OptRelease();
    want->OptRelease();
}

TEST(CineonFiles, RefusedFilesNameTheirReason) {
    TempDir dir;
    const std::string ok = FileOf(2, 1, {0, 0});
    // Overwrites as many bytes as it is given and keeps the length, so a case differs from a good
    // file only in the field it names. The string is taken by value, which leaves ok unchanged and
    // lets calls be nested.
    auto with = [](std::string h, int at, std::string bytes) {
        return h.replace(size_t(at), bytes.size(), bytes);
    };
    // The channel records are 28 bytes apart, with widths at 200, 228 and 256 and heights at 204,
    // 232 and 260. The size cases change all three together, or the check for differing channels
    // would answer first. The case with huge padding needs two lines, since padding counts only
    // between them.
    struct Case {
        std::string bytes, reason;
    } cases[] = {
        {"", "Could not read header"},
        {ok.substr(0, 500), "Could not read info"},
        {ok.substr(0, 690), "Could not read format"},
        {ok.substr(0, 1000), "Could not read origination data"},
        {with(ok, 0, std::string("\xD7\x5F\x2A\x80", 4)), "Bad magic number, not a Cineon file"},
        {with(ok, 192, "\x02"), "Unsupported image orientation"},
        {with(ok, 193, "\x04"), "Not 3 channels"},
        {with(ok, 680, "\x01"), "Pixels aren't interleaved"},
        {with(ok, 681, "\x06"), "Pixels aren't packed from left"},
        {with(ok, 682, "\x01"), "Pixels are signed"},
        {with(ok, 683, "\x01"), "Polarity is reversed"},
        {with(ok, 226, "\x08"), "Bits/chan != 10"},
        {with(ok, 228, Big32(3)), "Chan has different width"},
        {with(ok, 260, Big32(2)), "Chan has different height"},
        {ok.substr(0, ok.size() - 1), "Image size does not fit the file"},
        {with(with(with(ok, 200, Big32(0)), 228, Big32(0)), 256, Big32(0)),
         "Image size does not fit the file"},
        {with(with(with(ok, 204, Big32(0x7FFFFFFF)), 232, Big32(0x7FFFFFFF)), 260, Big32(0x7FFFFFFF)),
         "Image size does not fit the file"},
        {with(with(with(ok, 200, Big32(0x80000000u)), 228, Big32(0x80000000u)), 256, Big32(0x80000000u)),
         "Image size does not fit the file"},
        {with(ok, 4, Big32(0xFFFFFFF0u)), "Image size does not fit the file"},
        {with(FileOf(2, 2, {0, 0, 0, 0}), 684, Big32(0x7FFFFFF0u)), "Image size does not fit the file"},
    };
    for (const auto& c : cases) {
        WriteFile(dir.file("bad.cin"), c.bytes);
        // Comparing the text, and not just the failure, shows that each file is stopped by the
        // check meant for it.
        EXPECT_EQ(Refusal(dir.file("bad.cin")), c.reason) << c.reason;
    }
    // Packing keeps only its low seven bits.
    WriteFile(dir.file("hi.cin"), with(ok, 681, "\x85"));
    // 0x85 without its top bit is 5, which is accepted, while the 6 among the cases above is
    // refused.
    EXPECT_EQ(Refusal(dir.file("hi.cin")), "");
    EXPECT_EQ(Refusal(dir.file("missing.cin")), "Could not open file");
}

TEST(CineonFiles, OurFilesReadByOiiotoolAndImageMagickWithEqualCodeValues) {
    if (!HaveOiio() || !HaveMagick()) GTEST_SKIP() << "no oiiotool or ImageMagick";
    TempDir dir;
    ImgBuffer* img = Random16(37, 5);
    ASSERT_EQ(Write(dir.file("ours.cin"), img), 1);
    const auto src = Samples16(img, false);
    img->OptRelease();
    std::string info;
    ASSERT_EQ(RunCommand("identify -format '%m %w %h %z' " + Quote(dir.file("ours.cin")), &info), 0);
    // The peer has to find the format, the size and a depth of ten bits from our header alone.
    EXPECT_EQ(info, "CIN 37 5 10");
    const auto peer = OiioSamples(dir.file("ours.cin"));
    ASSERT_EQ(peer.size(), src.size());
    for (size_t i = 0; i < src.size(); i++) ASSERT_EQ(int(peer[i]) >> 6, int(src[i]) >> 6) << i;
    // ImageMagick's reading without its log-to-linear step.
    ASSERT_EQ(RunCommand("convert " + Quote(dir.file("ours.cin")) +
                         " -set colorspace sRGB -depth 16 -endian MSB rgb:" + Quote(dir.file("im.raw"))),
              0);
    const std::string im = ReadFile(dir.file("im.raw"));
    ASSERT_EQ(im.size(), src.size() * 2);
    for (size_t i = 0; i < src.size(); i++) {
        // The bytes come high one first, as -endian MSB asked. The uint8_t casts matter where char
        // is signed, or bytes above 127 would turn negative.
        const double v16 = (uint8_t(im[2 * i]) << 8) | uint8_t(im[2 * i + 1]);
        // Undoes the stretch from ten to 16 bits: 32800 * 1023 / 65535 is about 512.01 and rounds
        // to 512, the code value in the file.
        ASSERT_EQ(std::nearbyint(v16 * 1023 / 65535.0), int(src[i]) >> 6) << i;
    }
    // Goes through the general loader, which must pick the Cineon reader itself. The temporary
    // ReaderControl lives until the end of this statement, so it outlasts the call.
    ImgBuffer* back = GetStillImage(dir.file("ours.cin").c_str(), *std::make_unique<ReaderControl>());
    ASSERT_NE(back, nullptr);
    back->OptRelease();
}

TEST(CineonFiles, HostileFilesFailCleanly) {
    TempDir dir;
    ImgBuffer* img = Random16(9, 7);
    ASSERT_EQ(Write(dir.file("whole.cin"), img), 1);
    img->OptRelease();
    const std::string whole = ReadFile(dir.file("whole.cin"));
    // The whole file is 2048 + 9 * 7 * 4 = 2300 bytes, so the cuts fall in the header as well as
    // in the pixels, and each must give null.
    for (size_t n = 0; n < whole.size(); n += 10) {
        WriteFile(dir.file("cut.cin"), whole.substr(0, n));
        ImgBuffer* b = Read(dir.file("cut.cin"));
        EXPECT_EQ(b, nullptr) << n;
        if (b) b->OptRelease();
    }
    // A changed file may still be a valid one, so nothing is expected of the result. The test is
    // that reading returns at all, without a crash.
    for (int i = 0; i < 500; i++) {
        std::string m = whole;
        const int changes = 1 + int(Rng()() % 8);
        for (int j = 0; j < changes; j++) {
            // Two changes in three go to the first 1024 bytes, where the sizes, offsets and format
            // fields are. The rest may land anywhere in the file.
            const size_t at = Rng()() % 3 ? Rng()() % 1024 : Rng()() % m.size();
            m[at] = char(Rng()());
        }
        WriteFile(dir.file("mut.cin"), m);
        // Each file is read with the default depth and with depth code 0, so that damaged sizes
        // meet both kinds of request.
        for (int depth : {-1, 0}) {
            ImgBuffer* b = Read(dir.file("mut.cin"), depth);
            if (b) b->OptRelease();
        }
    }
}

}  // namespace
