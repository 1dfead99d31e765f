#include "engine/images/easy_dib.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "testsupport/testsupport.h"

namespace {

using corvex::test::PythonHas;
using corvex::test::ReadFile;
using corvex::test::RunCommand;
using corvex::test::RunPython;
using corvex::test::TempDir;

uint32_t LE32(const std::string& s, size_t at) {
    return uint8_t(s[at]) | uint8_t(s[at + 1]) << 8 | uint8_t(s[at + 2]) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}

// Pixel (x, y) of the test picture as R, G, B.
void Colour(int x, int y, unsigned char rgb[3]) {
    rgb[0] = uint8_t(x * 40 + y);
    rgb[1] = uint8_t(255 - y * 60);
    rgb[2] = uint8_t(x * y * 17 + 3);
}

// 5 x 3: rows of 15 bytes padded to 16, so the padding shows.
void FillDIB(EasyDIB& d) {
    for (int y = 0; y < d.height; y++) {
        unsigned char row[15];
        for (int x = 0; x < d.width; x++) {
            unsigned char c[3];
            Colour(x, y, c);
            row[3 * x] = c[2];
            row[3 * x + 1] = c[1];
            row[3 * x + 2] = c[0];
        }
        d.SetLine(y, row);
    }
    for (int y = 0; y < d.height; y++) d.Row(y)[15] = 0;
}

TEST(EasyDIB, LayoutAndFileHeader) {
    TempDir dir;
    EasyDIB d(5, 2, nullptr);
    EXPECT_EQ(d.rowBytes, 16);
    std::memset(d.bits, 0, 32);
    unsigned char row0[15] = {1, 2, 3};
    d.SetLine(0, row0);
    d.SetPix(4, 1, 17 * 65536 + 34 * 256 + 51);
    EXPECT_EQ(d.bits[12], 17);
    EXPECT_EQ(d.bits[14], 51);
    EXPECT_EQ(d.GetPix(4, 1), 17 * 65536 + 34 * 256 + 51);
    std::string path = dir.file("a.bmp");
    ASSERT_EQ(d.Save(path.c_str()), 1);
    std::string f = ReadFile(path);
    ASSERT_EQ(f.size(), 86u);
    EXPECT_EQ(f.substr(0, 2), "BM");
    EXPECT_EQ(LE32(f, 2), 86u);
    EXPECT_EQ(LE32(f, 10), 54u);
    EXPECT_EQ(LE32(f, 14), 40u);
    // Image row 0 is stored last.
    EXPECT_EQ(f[54 + 16], 1);
}

// The classes never write a row's padding; the file gets zeros there, not
// what the reused block held before.
TEST(EasyDIB, SavedPaddingIsZeroWhateverTheBlockHeld) {
    TempDir dir;
    void* used = std::malloc(64);
    std::memset(used, 0xAB, 64);
    EasyDIB d(5, 3, used);
    ASSERT_EQ(static_cast<void*>(d.bits), used);
    const unsigned char row[15] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int y = 0; y < 3; y++) d.SetLine(y, row);
    ASSERT_EQ(d.Save(dir.file("p.bmp").c_str()), 1);
    const std::string f = ReadFile(dir.file("p.bmp"));
    ASSERT_EQ(f.size(), 54u + 48u);
    for (int y = 0; y < 3; y++) {
        EXPECT_EQ(f.compare(54 + 16 * size_t(y), 15, reinterpret_cast<const char*>(row), 15), 0) << y;
        EXPECT_EQ(f[54 + 16 * size_t(y) + 15], 0) << y;
    }
    // The block itself is left as it was.
    EXPECT_EQ(d.bits[15], 0xAB);
}

TEST(EasyDIB, SaveReportsFailure) {
    TempDir dir;
    EasyDIB d(2, 2, nullptr);
    std::memset(d.bits, 0, size_t(d.rowBytes) * 2);
    EXPECT_EQ(d.Save((dir.path() + "/missing/a.bmp").c_str()), 0);
    // A full device: the file opens but the write fails.
    if (FILE* full = std::fopen("/dev/full", "wb")) {
        std::fclose(full);
        EXPECT_EQ(d.Save("/dev/full"), 0);
        EasyDIB32 e(2, 2, nullptr);
        std::memset(e.bits, 0, 16);
        EXPECT_EQ(e.Save("/dev/full"), 0);
    }
}

TEST(EasyDIB, BlockReuse) {
    void* big = std::malloc(4096);
    std::memset(big, 0x5A, 4096);
    EasyDIB keep(10, 10, big);
    EXPECT_EQ(static_cast<void*>(keep.bits), big);
    EXPECT_EQ(keep.bits[0], 0x5A);
    void* small = std::malloc(8);
    EasyDIB grow(10, 10, small);
    EXPECT_GE(malloc_usable_size(grow.bits), 320u);
    // Handing over: the consumer frees the block.
    BITMAPINFOHEADER h = keep.header;
    void* taken = keep.bits;
    keep.bits = nullptr;
    EasyDIB again(h, taken);
    EXPECT_EQ(again.rowBytes, 32);
    EXPECT_EQ(again.lastRow, 9);
}

TEST(EasyDIB32, LinesPixelsAndAlpha) {
    EasyDIB32 d(2, 2, nullptr);
    EXPECT_EQ(d.rowBytes, 8);
    EXPECT_EQ(d.header.biBitCount, 32);
    unsigned char rgb[6] = {1, 2, 3, 4, 5, 6};
    d.SetLine24(0, rgb);
    const unsigned char want[8] = {3, 2, 1, 255, 6, 5, 4, 255};
    EXPECT_EQ(std::memcmp(d.Row(0), want, 8), 0);
    d.SetLine24Swapped(1, rgb);
    const unsigned char want2[8] = {1, 2, 3, 255, 4, 5, 6, 255};
    EXPECT_EQ(std::memcmp(d.Row(1), want2, 8), 0);
    unsigned char a[2] = {9, 8};
    d.SetAlphaRow(1, a);
    EXPECT_EQ(d.Row(1)[3], 9);
    EXPECT_EQ(d.Row(1)[0], 1);
    d.SetPix(1, 0, 17 * 65536 + 34 * 256 + 51);
    EXPECT_EQ(d.Row(0)[4], 17);
    EXPECT_EQ(d.Row(0)[7], 255);
    EXPECT_EQ(d.GetPix(1, 0), 17 * 65536 + 34 * 256 + 51);
}

// Bitmaps of frames past 2 GiB: the block is sized and the rows found in
// wide arithmetic. 65536 x 16384 at four bytes is exactly 4 GiB (a 32-bit
// size of 0); 30000 x 24000 at three is 2.16 GB. Only the pages of the top
// and bottom rows are touched.
TEST(EasyDIB, BitmapsPastTwoGigabytesReachEveryRow) {
    {
        EasyDIB32 d(65536, 16384, nullptr);
        ASSERT_NE(d.bits, nullptr);
        EXPECT_GE(malloc_usable_size(d.bits), size_t(1) << 32);
        EXPECT_EQ(d.Row(16383), d.bits);
        EXPECT_EQ(d.Row(0), d.bits + size_t(16383) * 262144);
        d.SetPix(65535, 0, 0x112233);
        d.SetPix(0, 16383, 0x445566);
        EXPECT_EQ(d.GetPix(65535, 0), 0x112233);
        EXPECT_EQ(d.GetPix(0, 16383), 0x445566);
    }
    {
        EasyDIB d(30000, 24000, nullptr);
        ASSERT_NE(d.bits, nullptr);
        EXPECT_EQ(d.Row(0), d.bits + size_t(23999) * 90000);
        d.SetPix(29999, 0, 0x778899);
        d.SetPix(0, 23999, 0xaabbcc);
        EXPECT_EQ(d.GetPix(29999, 0), 0x778899);
        EXPECT_EQ(d.GetPix(0, 23999), 0xaabbcc);
    }
}

// A row whose byte count passes the int rowBytes (a placeholder shot of
// 800000000 x 1 pixels reaches the display bitmaps) gets no block, as a
// failed allocation gets none, and a block given for reuse is freed; the
// widest rows an int counts are still made.
TEST(EasyDIB, RowsPastTheIntRowSizeGetNoBlock) {
    struct Case {
        bool wide;  // EasyDIB32
        int width;
        int rowBytes;  // 0: no block
    } cases[] = {
        {false, 715827881, 2147483644}, {false, 715827882, 0}, {false, 800000000, 0},
        {true, 536870911, 2147483644},  {true, 536870912, 0},  {true, 600000000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.wide ? "EasyDIB32 " : "EasyDIB ") << c.width);
        for (bool reuse : {false, true}) {
            void* block = reuse ? std::malloc(64) : nullptr;
            int rowBytes = -1;
            unsigned char* bits = nullptr;
            BITMAPINFOHEADER header;
            if (c.wide) {
                EasyDIB32 d(c.width, 1, block);
                rowBytes = d.rowBytes;
                header = d.header;
                bits = d.bits;
                d.bits = nullptr;
            } else {
                EasyDIB d(c.width, 1, block);
                rowBytes = d.rowBytes;
                header = d.header;
                bits = d.bits;
                d.bits = nullptr;
            }
            EXPECT_EQ(rowBytes, c.rowBytes);
            EXPECT_EQ(bits != nullptr, c.rowBytes > 0);
            EXPECT_EQ(header.biWidth, c.width);
            std::free(bits);
            // A header of such a width describes no row either.
            if (c.wide)
                EXPECT_EQ(EasyDIB32(header, nullptr).rowBytes, c.rowBytes);
            else
                EXPECT_EQ(EasyDIB(header, nullptr).rowBytes, c.rowBytes);
        }
    }
}

// Outside readers see the same pixels, padding and bottom-up order included.
TEST(EasyDIB, ImageMagickAndPillowReadItBack) {
    TempDir dir;
    EasyDIB d(5, 3, nullptr);
    FillDIB(d);
    std::string path = dir.file("peer.bmp");
    ASSERT_EQ(d.Save(path.c_str()), 1);
    std::string want;
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 5; x++) {
            unsigned char c[3];
            Colour(x, y, c);
            want.append(reinterpret_cast<char*>(c), 3);
        }
    std::string out;
    if (RunCommand("command -v convert >/dev/null") == 0) {
        ASSERT_EQ(RunCommand("identify -format '%w %h' '" + path + "'", &out), 0);
        EXPECT_EQ(out, "5 3");
        std::string raw = dir.file("peer.rgb");
        ASSERT_EQ(RunCommand("convert '" + path + "' -depth 8 rgb:'" + raw + "'"), 0);
        EXPECT_EQ(ReadFile(raw), want);
    } else {
        ADD_FAILURE() << "ImageMagick missing";
    }
    if (PythonHas({"PIL"})) {
        out = RunPython(
            "import sys\nfrom PIL import Image\n"
            "im = Image.open(sys.argv[1])\n"
            "sys.stdout.buffer.write(bytes([im.width, im.height]) + im.convert('RGB').tobytes())\n",
            {path});
        EXPECT_EQ(out, std::string("\x05\x03", 2) + want);
    } else {
        ADD_FAILURE() << "python3-pil missing";
    }
}

}  // namespace
