// PSD composite reading: PackBits rows, channels and depths, ImageMagick's
// documents as the peer, and hostile files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/psd_files.h"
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
using namespace image_peers;

namespace {

// The braces build the string from a list of chars, so zero bytes are kept. Only the low 16 bits
// of the value are written: 0x0102 gives the bytes 01 02.
std::string BE16(uint32_t v) { return {char(v >> 8 & 255), char(v & 255)}; }
std::string BE32(uint32_t v) {
    return {char(v >> 24), char(v >> 16 & 255), char(v >> 8 & 255), char(v & 255)};
}

// Rows packed as literal packets only (an encoder unlike the reader's decoder).
std::string PackRow(const std::string& row) {
    std::string out;
    for (size_t at = 0; at < row.size(); at += 128) {
        const size_t n = std::min<size_t>(128, row.size() - at);
        out += char(n - 1);
        out += row.substr(at, n);
    }
    return out;
}

// A document to be written to bytes. Nothing checks that the numbers agree with the planes, so a
// test can change one field and get a header that contradicts the data behind it.
struct Doc {
    // The defaults are the readable kind: RGB mode 3 with raw planes. Compression 1 means packed
    // rows.
    int width = 3, height = 2, channels = 3, bits = 8, mode = 3, compression = 0;
    uint32_t resources = 12;          // bytes of image resources to skip
    std::vector<std::string> planes;  // one per channel, big-endian samples, top row first

    // The header takes 26 bytes: signature at 0, version at 4, channels at 12, height at 14, width
    // at 18, depth at 22 and mode at 24. Height comes before width. Tests below patch these bytes
    // by offset, so a change to the layout must be carried over to them.
    std::string Bytes() const {
        std::string s = "8BPS" + BE16(1) + std::string(6, '\0') + BE16(uint32_t(channels)) +
                        BE32(uint32_t(height)) + BE32(uint32_t(width)) + BE16(uint32_t(bits)) +
                        BE16(uint32_t(mode));
        // Three sections follow, each led by a 32-bit length: an empty one at offset 26, the
        // resources at 30 and the layers after those. The last two hold filler, so a reader that
        // does not skip by the stated lengths misses the compression word, at offset 54 with the
        // default 12 resource bytes.
        s += BE32(0);
        s += BE32(resources) + std::string(resources, 'r');
        s += BE32(4) + "layr";
        s += BE16(uint32_t(compression));
        // Raw planes go out whole, whatever width and height say. This is what lets a document
        // claim a size of 0x7FFFFFFF or -5 without the row loop below running on it. Any
        // compression other than 0 takes the packed layout.
        if (compression == 0) {
            for (const auto& p : planes) s += p;
            return s;
        }
        const size_t rowBytes = size_t(width) * size_t(bits / 8);
        std::string counts, rows;
        for (const auto& p : planes)
            for (int y = 0; y < height; y++) {
                // Here the size must match the planes: substr shortens a row that runs over the
                // end, but throws when the row starts past it. For a packed document with a false
                // width, WithWidth therefore patches the finished bytes.
                const std::string packed = PackRow(p.substr(size_t(y) * rowBytes, rowBytes));
                counts += BE16(uint32_t(packed.size()));
                rows += packed;
            }
        // The byte counts of all rows of all channels come first, then all the packed rows in the
        // same order.
        return s + counts + rows;
    }
};

// Planes of distinct bytes: channel c, sample i holds c * 50 + i.
Doc MakeDoc(int w, int h, int channels, int bits = 8, int compression = 0) {
    // The loop below counts bytes, not samples: 3 x 2 at 16 bits makes 12 per plane. Byte 3 of
    // channel 1 is 50 + 21 = 71. The step of 7 is odd, so values repeat only after 256 bytes and a
    // shifted row or swapped channel shows.
    Doc d;
    d.width = w;
    d.height = h;
    d.channels = channels;
    d.bits = bits;
    d.compression = compression;
    for (int c = 0; c < channels; c++) {
        std::string p;
        for (int i = 0; i < w * h * bits / 8; i++) p += char((c * 50 + i * 7) & 255);
        d.planes.push_back(p);
    }
    return d;
}

// Each call overwrites the same d.psd in the caller's folder. The result is null for a refused
// file; otherwise the caller must end it with OptRelease.
ImgBuffer* ReadBytes(const TempDir& dir, const std::string& bytes, int alphaWanted = 0, double exposure = 0) {
    WriteFile(dir.file("d.psd"), bytes);
    ReaderControl c;
    c.alphaWanted = alphaWanted;
    c.exposure = exposure;
    return GetPSDBuffer(dir.file("d.psd").c_str(), c);
}

TEST(PSDFiles, PackBitsRows) {
    // A header byte of 0 to 127 copies that many bytes plus one; a negative one repeats the next
    // byte 1 - h times, so 0xFD (-3) gives four 07s. A packet that does not fit is dropped whole,
    // not cut: with two places left in a row of 3, a repeat of four writes nothing and the length
    // stays 1.
    struct Case {
        const char* what;
        std::vector<unsigned char> packed, row;
        size_t rowLength;
    } cases[] = {
        {"literal then repeat",
         {0x02, 0x0A, 0x0B, 0x0C, 0xFD, 0x07},
         {0x0A, 0x0B, 0x0C, 0x07, 0x07, 0x07, 0x07},
         7},
        {"-128 is skipped", {0x80, 0x00, 0x05}, {0x05}, 1},
        {"a repeat past the row ends it", {0x00, 0x01, 0xFD, 0x02}, {0x01}, 3},
        {"a literal past the row ends it", {0x02, 0x01, 0x02, 0x03}, {}, 2},
        {"a literal past the data ends it", {0x00, 0x09, 0x03, 0x01}, {0x09}, 5},
        {"a full row stops the unpacking", {0xFF, 0x04, 0x00, 0x05}, {0x04, 0x04}, 2},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> out(c.rowLength + 1, 0xEE);
        const size_t n = PSDUnpackRow(c.packed.data(), c.packed.size(), out.data(), c.rowLength);
        // Only the bytes covered by the returned length are compared with the expected row.
        out.resize(n);
        EXPECT_EQ(out, c.row) << c.what;
    }
    // PSDUnpack: counts first, then the rows, each landing at its own place.
    const unsigned char stream[] = {0, 6, 0, 2, 0x02, 0x0A, 0x0B, 0x0C, 0xFD, 0x07, 0xFF, 0x01};
    FILE* f = fmemopen(const_cast<unsigned char*>(stream), sizeof stream, "rb");
    ASSERT_NE(f, nullptr);
    unsigned char out[14] = {};
    EXPECT_EQ(PSDUnpack(f, out, 7, 2), 1);
    std::fclose(f);
    // The second row unpacks to just two bytes, yet the call succeeds. Its data starts at 7, the
    // row length, not right after the bytes before it, and the five places left over are still
    // zero as they were at the start.
    const unsigned char want[14] = {0x0A, 0x0B, 0x0C, 0x07, 0x07, 0x07, 0x07, 0x01, 0x01, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(out, want, 14), 0);
    // The file running short, and a count beyond any packed row of 7 bytes.
    for (size_t size : {size_t(3), size_t(9)}) {
        // Three bytes end inside the 4-byte table of counts; nine leave only five of the first
        // row's six packed bytes.
        f = fmemopen(const_cast<unsigned char*>(stream), size, "rb");
        EXPECT_EQ(PSDUnpack(f, out, 7, 2), 0) << size;
        std::fclose(f);
    }
    const unsigned char big[] = {0, 18};
    f = fmemopen(const_cast<unsigned char*>(big), sizeof big, "rb");
    EXPECT_EQ(PSDUnpack(f, out, 7, 1), 0);
    std::fclose(f);
}

TEST(PSDFiles, EightBitChannelsAndAlpha) {
    TempDir dir;
    for (int compression : {0, 1}) {
        // A width of 130 is past the 128-byte packet limit, so each packed row needs two packets
        // and the reader has to join them.
        Doc d = MakeDoc(130, 3, 4, 8, compression);
        // Expected pixels: blue, green, red from planes 2, 1, 0.
        std::vector<unsigned char> bgr;
        for (size_t i = 0; i < 130 * 3; i++)
            bgr.insert(bgr.end(),
                       {uint8_t(d.planes[2][i]), uint8_t(d.planes[1][i]), uint8_t(d.planes[0][i])});
        ImgBuffer* with = ReadBytes(dir, d.Bytes(), 1);
        ASSERT_NE(with, nullptr) << compression;
        EXPECT_EQ(PixelsOf(with), bgr);
        // Three answers are told apart in this test: 1 when the alpha was asked for and read, 0
        // when a four-channel document is read without asking, and -1 for five channels.
        EXPECT_EQ(with->HasAlpha(), 1);
        const auto a = AlphaOf(with);
        EXPECT_EQ(std::string(a.begin(), a.end()), d.planes[3]);
        with->OptRelease();
        ImgBuffer* without = ReadBytes(dir, d.Bytes(), 0);
        ASSERT_NE(without, nullptr);
        EXPECT_EQ(without->HasAlpha(), 0);
        EXPECT_EQ(PixelsOf(without), bgr);
        without->OptRelease();
        // Five channels: no alpha even when wanted.
        ImgBuffer* five = ReadBytes(dir, MakeDoc(130, 3, 5, 8, compression).Bytes(), 1);
        ASSERT_NE(five, nullptr);
        EXPECT_EQ(five->HasAlpha(), -1);
        // The same pixels are expected because a plane's bytes in MakeDoc depend on its channel
        // number, not on how many channels there are.
        EXPECT_EQ(PixelsOf(five), bgr);
        five->OptRelease();
    }
}

TEST(PSDFiles, SixteenAndThirtyTwoBits) {
    TempDir dir;
    Doc d = MakeDoc(3, 2, 4, 16);
    ImgBuffer* b = ReadBytes(dir, d.Bytes(), 1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Is16Bit(), 1);
    std::vector<uint16_t> want;
    std::string alphaHigh;
    // Samples are two bytes, high byte first: red sample 1 is made of bytes 14 and 21, so 14 * 256
    // + 21 = 3605. Pixels16 is expected in red, green, blue order, unlike the blue-first 8-bit
    // pixels, and alpha keeps just the high byte. The uint8_t casts stop a signed char from
    // spreading its sign into the sum.
    for (size_t i = 0; i < 6; i++) {
        for (int c = 0; c < 3; c++)
            want.push_back(
                uint16_t(uint8_t(d.planes[size_t(c)][2 * i]) << 8 | uint8_t(d.planes[size_t(c)][2 * i + 1])));
        alphaHigh += d.planes[3][2 * i];
    }
    EXPECT_EQ(Pixels16(b), want);
    const auto a = AlphaOf(b);
    EXPECT_EQ(std::string(a.begin(), a.end()), alphaHigh);
    b->OptRelease();

    // Floats: 0.25, 0.5, 1.0 in red, green, blue and alpha values around the range.
    Doc f = MakeDoc(2, 1, 4, 32);
    auto floats = [](std::initializer_list<float> v) {
        std::string s;
        for (float x : v) {
            uint32_t u;
            // Copies the float's bits into an integer, so that BE32 writes them high byte first on
            // any host.
            std::memcpy(&u, &x, 4);
            s += BE32(u);
        }
        return s;
    };
    f.planes = {floats({0.25f, 2.0f}), floats({0.5f, 0.0f}), floats({1.0f, -1.0f}), floats({0.5f, 7.0f})};
    for (double exposure : {0.0, 2.0}) {
        b = ReadBytes(dir, f.Bytes(), 1, exposure);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->FloatKind(), 2);
        // The exposure is only recorded as the scaling, with 0 standing for 1. The pixels checked
        // below are the file's own values in both passes, and 2.0 is not clipped to 1.
        EXPECT_FLOAT_EQ(b->GetScaling(), exposure ? 2.0f : 1.0f);
        FPixel px[2];
        b->GetPix(0, 0, 2, px);
        EXPECT_FLOAT_EQ(px[0].r, 0.25f);
        EXPECT_FLOAT_EQ(px[0].g, 0.5f);
        EXPECT_FLOAT_EQ(px[0].b, 1.0f);
        EXPECT_FLOAT_EQ(px[1].r, 2.0f);
        // Alpha becomes 8 bits: 0.5 * 255 = 127.5 rounds to 128, and 7.0 is held at 255.
        EXPECT_EQ(AlphaOf(b), (std::vector<unsigned char>{128, 255}));
        b->OptRelease();
    }
    // An 8-bit document gets no scaling from the exposure.
    b = ReadBytes(dir, MakeDoc(2, 2, 3).Bytes(), 0, 2.0);
    ASSERT_NE(b, nullptr);
    EXPECT_FLOAT_EQ(b->GetScaling(), 1.0f);
    b->OptRelease();
}

TEST(PSDFiles, ImageMagickDocumentsReadRight) {
    if (!HaveMagick()) GTEST_SKIP() << "no ImageMagick";
    TempDir dir;
    const int w = 70, h = 6;
    auto bgr = RunnyBGR(w, h);
    WriteFile(dir.file("in.rgb"), RGBOf(bgr));
    for (const char* how :
         {"-depth 8 -compress None", "-depth 8 -compress RLE", "-depth 16 -compress None"}) {
        const std::string path = dir.file("im.psd");
        ASSERT_EQ(RunCommand("convert -size 70x6 -depth 8 rgb:'" + dir.file("in.rgb") + "' " + how + " '" +
                             path + "'"),
                  0);
        ReaderControl c;
        // Enters through GetStillImage, while the other tests here call GetPSDBuffer directly.
        ImgBuffer* b = GetStillImage(path.c_str(), c);
        ASSERT_NE(b, nullptr) << how;
        EXPECT_EQ(PixelsOf(b), bgr) << how;
        if (b->Is16Bit()) {
            // The "[0]" picks the merged picture of the document, so that samples of layers are
            // not added to the peer's output.
            EXPECT_EQ(BigEndian(Pixels16(b)), MagickSamples(path + "[0]", dir.file("s.raw"), "rgb", 16))
                << how;
        }
        b->OptRelease();
    }
    // With an alpha channel.
    const std::string path = dir.file("alpha.psd");
    // Alpha rises from left to right as column / 70: 0 in column 0, one half in column 35. The
    // colours are still expected unchanged where the picture is fully transparent.
    ASSERT_EQ(RunCommand("convert -size 70x6 -depth 8 rgb:'" + dir.file("in.rgb") +
                         "' -alpha set -channel A -fx 'i/w' +channel -depth 8 '" + path + "'"),
              0);
    ReaderControl c;
    c.alphaWanted = 1;
    ImgBuffer* b = GetPSDBuffer(path.c_str(), c);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(PixelsOf(b), bgr);
    ASSERT_EQ(b->HasAlpha(), 1);
    const auto a = AlphaOf(b);
    EXPECT_EQ(std::string(a.begin(), a.end()), MagickAlpha(path + "[0]", dir.file("a.raw")));
    b->OptRelease();
}

// A document's bytes with another width in the header.
std::string WithWidth(std::string bytes, uint32_t width) { return bytes.replace(18, 4, BE32(width)); }

TEST(PSDFiles, RefusedFiles) {
    TempDir dir;
    // Takes the document by value, so each case starts again from the good one and differs from it
    // only by its own change.
    auto with = [](Doc d, auto change) {
        change(d);
        return d.Bytes();
    };
    const Doc good = MakeDoc(4, 3, 3);
    std::string badSig = good.Bytes(), badVersion = good.Bytes();
    badSig[0] = 'X';
    // Byte 5 is the low byte of the version.
    badVersion[5] = 2;
    std::string sectionPastEnd = good.Bytes();
    // Offset 30 holds the length of the resources section, which now claims far more than the file
    // has.
    sectionPastEnd.replace(30, 4, BE32(0x7FFFFFF0));
    // In the raw cases with a changed size or channel count, the planes stay those of a 4 x 3
    // document and only the header differs. The long byte string is given its length because the
    // zero bytes inside would otherwise end it.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"short header", good.Bytes().substr(0, 20)},
        {"signature", badSig},
        {"version", badVersion},
        {"CMYK", with(good, [](Doc& d) { d.mode = 4; })},
        {"greyscale", with(good, [](Doc& d) { d.mode = 1; })},
        {"1 bit", with(good, [](Doc& d) { d.bits = 1; })},
        {"two channels", with(good, [](Doc& d) { d.channels = 2; })},
        {"16-bit packed", MakeDoc(4, 3, 3, 16, 1).Bytes()},
        {"compression 2", with(good, [](Doc& d) { d.compression = 2; })},
        {"zero width", with(good, [](Doc& d) { d.width = 0; })},
        {"zero height", with(good, [](Doc& d) { d.height = 0; })},
        {"negative width", with(good, [](Doc& d) { d.width = -5; })},
        {"huge", with(good, [](Doc& d) { d.width = d.height = 0x7FFFFFFF; })},
        {"huge 32-bit", with(good, [](Doc& d) { d.width = d.height = 0x7FFFFFFF, d.bits = 32; })},
        // Found by the fuzzer: a plane size that overflowed 64 bits.
        {"the fuzzer's plane size",
         std::string(
             "\x38\x42\x50\x53\x00\x01\x31\x34\x45\x6d\x70\x74\x79\x49\x6d\x67\x42\x75\x66\x66\x65\x72\x00"
             "\x20\x00\x03\x00\x00\x00\x00\x00\x00\x00\x04\x72\x65\x73\x21\x00\x00\x00\x00\x00\x00\x00\x7e"
             "\x19\x1c\x3c\x3f\x4b\x48\x70\x42\x4e\x51\x43\x46\x49\x4f\x58\x4c\x55\x78\x52\x7b\x7e\x81\x84"
             "\x87\x8a\x8d\x7f\x82\x06\x09\x0c\x0f\x12\x15\x07\x0a\x0d\x10\x13\x16\x19\x1c\x3c\x3f\x4b\x48"
             "\x70\x42\x4e\x51\x43\x46\x49\x4c\x4f\x52\x55\x58\x78\x7b\x7e\x81\x84\x87\x8a\x8d\x7f\x82\x85"
             "\x17\x3c\x3f\x42\x3d\x43\x46\x49\x4c\x4a\xff\xff\x5f\x42\x00\x00\xba\x70\xca\xcd\xd4",
             136)},
        {"huge packed", WithWidth(MakeDoc(4, 3, 3, 8, 1).Bytes(), 0x7FFFFFFF)},
        {"wide packed", WithWidth(MakeDoc(4, 3, 3, 8, 1).Bytes(), 0x100000)},
        {"many channels", with(good, [](Doc& d) { d.channels = 65535; })},
        {"section past the end", sectionPastEnd},
        {"raw planes short", good.Bytes().substr(0, good.Bytes().size() - 1)},
        {"packed rows short",
         MakeDoc(4, 3, 3, 8, 1).Bytes().substr(0, MakeDoc(4, 3, 3, 8, 1).Bytes().size() - 1)},
    };
    for (const auto& c : cases) {
        ImgBuffer* b = ReadBytes(dir, c.bytes, 1);
        EXPECT_EQ(b, nullptr) << c.what;
        if (b) b->OptRelease();
    }
}

// A packed row's byte count is 16 bits: 32767 repeats of 128 bytes is the
// longest row a file can pack. A wider document padded out to the densest
// size once passed (a 14 MB file became a 300,000,000 x 1 image of 2.9 GB).
TEST(PSDFiles, PackedRowsNoLongerThanTheirCountsCanHold) {
    TempDir dir;
    auto packedDoc = [](uint32_t width) {
        // Written by hand, since PackRow's literal packets would need about 4.2 million bytes for
        // the longest row here, far beyond a 16-bit count. All three sections are empty, so the
        // counts start at byte 40.
        std::string s = "8BPS" + BE16(1) + std::string(6, '\0') + BE16(3) + BE32(1) + BE32(width) + BE16(8) +
                        BE16(3) + BE32(0) + BE32(0) + BE32(0) + BE16(1);
        // Each channel's single row at its densest: repeats of 128 bytes of
        // the channel's value and a last shorter one; the count is cut to 16
        // bits when the row is longer.
        std::string counts, rows;
        for (int c = 0; c < 3; c++) {
            std::string row;
            row.reserve(size_t(2) * ((width + 127) / 128));
            // A header of -127 repeats the next byte 128 times, the most one packet can give.
            const char repeat128[2] = {char(-127), char(40 + c)};
            for (uint32_t x = 0; x + 128 <= width; x += 128) row.append(repeat128, 2);
            // A rest of 5 gets header -4, five repeats. A rest of 1 gets header 0, a literal of
            // one byte, because repeats start at two.
            if (const uint32_t rest = width % 128)
                row += std::string{char(rest == 1 ? 0 : 1 - int(rest)), char(40 + c)};
            counts += BE16(uint32_t(std::min<size_t>(row.size(), 65535)));
            rows += row;
        }
        return s + counts + rows;
    };
    const uint32_t longest = 32767 * 128;
    ImgBuffer* b = ReadBytes(dir, packedDoc(longest));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Wid(), int(longest));
    unsigned char px[3];
    b->GetPix(int(longest) - 1, 0, 1, px);
    // The last pixel is right only if each channel unpacked to the end of its row. Blue comes
    // first and is channel 2, hence 40 + 2.
    EXPECT_EQ(std::vector<int>(px, px + 3), (std::vector<int>{42, 41, 40}));
    b->OptRelease();
    // The longest row packs to 65534 bytes. One more pixel adds a two-byte packet, making 65536,
    // one more than a count can hold; 5000000 pixels need 78126 bytes.
    for (uint32_t width : {longest + 1, 5000000u, 300000000u}) {
        b = ReadBytes(dir, packedDoc(width));
        EXPECT_EQ(b, nullptr) << width;
        if (b) b->OptRelease();
    }
}

TEST(PSDFiles, CutAndMutatedFilesFailCleanly) {
    TempDir dir;
    for (const Doc& d :
         {MakeDoc(37, 11, 4), MakeDoc(37, 11, 4, 8, 1), MakeDoc(9, 5, 4, 16), MakeDoc(9, 5, 4, 32)}) {
        const std::string whole = d.Bytes();
        // The last plane or packed row runs to the end of the file, so every shorter piece lacks
        // something and must give null.
        for (size_t n = 0; n < whole.size(); n += 10) {
            ImgBuffer* b = ReadBytes(dir, whole.substr(0, n), 1);
            EXPECT_EQ(b, nullptr) << n;
            if (b) b->OptRelease();
        }
        // Null is not demanded here, as a change to a pixel byte leaves a readable document. Odd
        // passes ask for alpha, even ones do not.
        for (int i = 0; i < 500; i++) ExpectCleanRead(ReadBytes(dir, Mutate(whole), i % 2), "psd");
    }
}

}  // namespace
