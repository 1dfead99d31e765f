/*
 * Tests screen helpers: safe area files, hit tests, DPI answers and bitmaps with alpha. The first
 * groups depend on globals such as safeArea, hitlineTOL, dpimode and the home folders, so the
 * tests set them and put them back at the end. Most bitmap tests build BMP data byte by byte with
 * Bmp, BmpWith and Masks, hand it to AlphaBitmap::Build, and then compare the premultiplied pixels
 * or check that the data was refused. The last two compare against ImageMagick and Pillow and are
 * skipped where those tools are absent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/platform/files.h"
#include "engine/prefs/prefs.h"
#include "engine/ui/alpha_bitmap.h"
#include "engine/ui/safe_areas.h"
#include "engine/ui/screen_geometry.h"
#include "testsupport/testsupport.h"

namespace {

TEST(SafeAreas, NamesKeepTheirLeadingBlankAndANamelessLineEndsTheFile) {
    FreeSafeAreas();
    // The third line has four numbers but no name, so reading stops there and the fourth line is
    // not reached. The second line ends in a carriage return, which must not become part of the
    // name.
    const char text[] = "10 10 90 90 Title safe\n5 5 95 95 Action\r\n1 2 3 4\n7 7 7 7 Never\n";
    EXPECT_EQ(ReadSafeAreaText(text, std::strlen(text)), 2);
    ASSERT_EQ(safeArea.Count(), 2);
    EXPECT_STREQ(safeArea[0]->name, " Title safe");
    EXPECT_EQ(safeArea[0]->x1, 10);
    EXPECT_EQ(safeArea[0]->y2, 90);
    EXPECT_STREQ(safeArea[1]->name, " Action");
    // The name is the blank plus 400 letters, 401 characters, and is cut to 250.
    std::string longName = "1 1 2 2 " + std::string(400, 'n');
    FreeSafeAreas();
    EXPECT_EQ(ReadSafeAreaText(longName.data(), longName.size()), 1);
    EXPECT_EQ(safeArea[0]->name.Len(), 250);
    FreeSafeAreas();
}

TEST(SafeAreas, BothFoldersCountTheProgramFoldersFirst) {
    corvex::test::TempDir bin, user;
    // ASSERT_NE returns from the lambda alone, so a failed open is reported but does not end the
    // test.
    auto write = [](const std::string& path, const char* text) {
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text, f);
        std::fclose(f);
    };
    write(bin.file("safe14.ini"), "10 10 90 90 Program\n");
    write(user.file("safe14.ini"), "20 20 80 80 User\n1 1 99 99 Second\n");
    const char* savedBin = home_bin_dir;
    const char* savedUser = home_app_dir;
    home_bin_dir = bin.path().c_str();
    home_app_dir = user.path().c_str();
    ReadSafeAreas();
    // One area from the program folder comes first, then two from the user folder in file order.
    ASSERT_EQ(safeArea.Count(), 3);
    EXPECT_STREQ(safeArea[0]->name, " Program");
    EXPECT_STREQ(safeArea[2]->name, " Second");
    // Reading again starts afresh; a missing file is skipped.
    home_bin_dir = "/nonexistent/folder";
    ReadSafeAreas();
    // The two user areas alone; without the fresh start they would add to the three already held.
    EXPECT_EQ(safeArea.Count(), 2);
    home_bin_dir = savedBin;
    home_app_dir = savedUser;
    FreeSafeAreas();
}

TEST(HitTests, ToleranceBoxesRingsAndPoints) {
    const int saved = hitlineTOL;
    hitlineTOL = 5;
    // The tolerance itself is outside: a distance of 5 misses and 4 hits.
    EXPECT_EQ(HitPoint(POINT{0, 0}, POINT{5, 0}), 0);
    EXPECT_EQ(HitPoint(POINT{0, 0}, POINT{4, 0}), 1);
    // The ring is hit near its line and not inside it. For radius 2, distances 0 and 2 miss, 4
    // hits and 8 misses.
    EXPECT_EQ(HitCircle(POINT{10, 10}, POINT{10, 10}, 2), 0);
    EXPECT_EQ(HitCircle(POINT{12, 10}, POINT{10, 10}, 2), 0);  // below the inner radius 3
    EXPECT_EQ(HitCircle(POINT{14, 10}, POINT{10, 10}, 2), 1);
    EXPECT_EQ(HitCircle(POINT{18, 10}, POINT{10, 10}, 2), 0);
    // A horizontal segment uses the widened box: 5 beyond the end still hits.
    EXPECT_EQ(HitLine(POINT{0, 0}, POINT{100, 0}, POINT{105, 0}), 1);
    EXPECT_EQ(HitLine(POINT{0, 0}, POINT{100, 0}, POINT{106, 0}), 0);
    // Three below the diagonal is about 2.1 away from it and hits; eight below is about 5.7 away
    // and misses.
    EXPECT_EQ(HitLine(POINT{0, 0}, POINT{100, 100}, POINT{50, 53}), 1);
    EXPECT_EQ(HitLine(POINT{0, 0}, POINT{100, 100}, POINT{50, 58}), 0);
    // The PoinT overload answers with the squared distance, here 3 * 3, rather than with 0 or 1.
    EXPECT_DOUBLE_EQ(HitLine(PoinT(0, 0), PoinT(10, 0), PoinT(5, 3)), 9.0);
    // A segment of no length is measured as a point. (3, 4) has the squared distance 25, which is
    // not below 5 * 5, and gives -1 for a miss; (3, 3) gives 9 + 9 = 18.
    EXPECT_EQ(HitLine(PoinT(0, 0), PoinT(0, 0), PoinT(3, 4)), -1);
    EXPECT_EQ(HitLine(PoinT(0, 0), PoinT(0, 0), PoinT(3, 3)), 18);
    // Three pixels from the top edge hits the frame, while the middle is 50 from every edge and
    // misses.
    EXPECT_EQ(HitFrameRect(POINT{50, 3}, RECT{0, 0, 100, 100}), 1);
    EXPECT_EQ(HitFrameRect(POINT{50, 50}, RECT{0, 0, 100, 100}), 0);
    hitlineTOL = saved;
}

TEST(ScreenGeometry, DpiAnswersFollowTheMode) {
    const int saved = dpimode;
    // Mode 1 alone means high DPI; -1 and 0 both answer 96. The null window shows that no real one
    // is needed.
    for (int mode : {-1, 0, 1}) {
        dpimode = mode;
        EXPECT_EQ(IsHighDPI(nullptr), mode == 1 ? 1 : 0);
        EXPECT_EQ(myWindowDPI(nullptr), mode == 1 ? 192 : 96);
        EXPECT_EQ(myGetDpiAtPoint(POINT{0, 0}), mode == 1 ? 192 : 96);
    }
    dpimode = saved;
    // Without a screen to wrap on, nothing wraps.
    int x = 0, y = 0;
    EXPECT_EQ(WrapCursor(nullptr, 0, MAKELPARAM(10, 10), &x, &y), 0);
    // Past the end of a diagonal the distance to the end point counts.
    const int tol = hitlineTOL;
    hitlineTOL = 5;
    EXPECT_EQ(HitLine(POINT{0, 0}, POINT{100, 100}, POINT{103, 103}), 1);
    // The point is exactly 5 from the start and misses. Its distance to the endless line is 7 /
    // sqrt(2), about 4.95, which would count as a hit if the ends were ignored.
    EXPECT_EQ(HitLine(POINT{0, 0}, POINT{100, 100}, POINT{-4, 3}), 0);
    hitlineTOL = tol;
    // A refused wrap leaves the caller's coordinates as they were.
    EXPECT_EQ(x, 0);
}

// Makes a plain BMP: a 14-byte file header, a 40-byte info header and then the rows as given. The
// sizes are written without checking them against the rows, so a test can also make files whose
// header and data disagree.
std::string Bmp(int w, int h, int bits, const std::string& rows) {
    auto put = [](std::string& s, uint32_t v, int n) {
        // BMP numbers are little-endian, so the lowest byte goes first.
        for (int i = 0; i < n; i++) s.push_back(char((v >> (8 * i)) & 0xFF));
    };
    std::string s = "BM";
    put(s, 54 + uint32_t(rows.size()), 4);
    put(s, 0, 4);
    put(s, 54, 4);
    put(s, 40, 4);
    put(s, uint32_t(w), 4);
    put(s, uint32_t(h), 4);
    put(s, 1, 2);
    put(s, uint32_t(bits), 2);
    // The rest of the info header, beginning with the compression field, where 0 means
    // uncompressed.
    for (int i = 0; i < 6; i++) put(s, 0, 4);
    return s + rows;
}

// The pointer is valid as long as the string lives and is unchanged; a temporary passed straight
// into a call lasts until that call's full expression ends.
const uint8_t* U8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(AlphaBitmap, PremultipliesWithinOneAndRefusesDataItCannotHold) {
    uint8_t px[12] = {50, 100, 200, 128, 50, 100, 200, 255, 50, 100, 200, 0};
    PremultiplyPixels(px, 3);
    // Opaque pixels can lose one: at alpha 255, blue 50 becomes 49 and green 100 becomes 99, while
    // red 200 stays. Alpha 0 clears the colours.
    const uint8_t want[12] = {25, 50, 100, 128, 49, 99, 200, 255, 0, 0, 0, 0};
    for (int i = 0; i < 12; i++) EXPECT_EQ(px[i], want[i]) << i;
    // Goes through all 65536 pairs of colour and alpha and allows a difference of one from the
    // exact product.
    for (int c = 0; c < 256; c++)
        for (int a = 0; a < 256; a++) {
            uint8_t p[4] = {uint8_t(c), 0, 0, uint8_t(a)};
            PremultiplyPixels(p, 1);
            EXPECT_NEAR(p[0], c * a / 255.0, 1.0) << c << " " << a;
        }

    // 3 pixels wide: rows of 9 bytes padded to 12.
    std::string rows;
    for (int y = 0; y < 2; y++) {
        // BMP stores blue, green, red, so x is the blue byte, y the green one and 10 + x + y the
        // red one.
        for (int x = 0; x < 3; x++) rows += std::string{char(x), char(y), char(10 + x + y)};
        // The padding is not zero, so padding bytes taken for pixels would show up in the
        // comparison.
        rows += std::string(3, '\x7f');
    }
    AlphaBitmap b;
    ASSERT_EQ(b.Build(U8(Bmp(3, 2, 24, rows)), 54 + rows.size(), 255), 1);
    EXPECT_EQ(b.Wid(0), 3);
    EXPECT_EQ(b.Hei(0), 2);
    EXPECT_EQ(b.header.bitCount, 32);
    // The buffer holds 4 bytes a pixel without padding, 3 * 2 * 4 = 24, although the file had 3
    // bytes a pixel.
    EXPECT_EQ(b.byteCount, 24);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) {
            const uint8_t* p = b.pixels + (y * 3 + x) * 4;
            // Opaque values from 1 to 128 come out one lower: red at x = 2, y = 1 goes in as 13
            // and is held as 12.
            EXPECT_EQ(p[2], std::max(0, 10 + x + y - (10 + x + y <= 128 ? 1 : 0)));
            EXPECT_EQ(p[3], 255);
        }

    // The sizes are chosen to defeat a careless product. 65536 x 65536 pixels is 2^32, which is 0
    // in 32 bits, and 2^31 x 2^31 x 4 bytes is 2^64, which is 0 in 64 bits.
    const struct {
        const char* why;
        std::string data;
    } bad[] = {
        {"short of its headers", Bmp(3, 2, 24, rows).substr(0, 40)},
        {"rows cut short", Bmp(3, 2, 24, rows.substr(0, 20))},
        {"8-bit", Bmp(3, 2, 8, rows)},
        {"16-bit", Bmp(3, 2, 16, rows)},
        {"zero wide", Bmp(0, 2, 24, rows)},
        {"huge", Bmp(0x10000, 0x10000, 32, rows)},
        {"a size whose byte count wraps", Bmp(int(0x80000000u), int(0x80000000u), 32, rows)},
    };
    for (const auto& k : bad) {
        EXPECT_EQ(b.Build(U8(k.data), k.data.size(), 255), 0) << k.why;
        // The same bitmap is used throughout, so a refused build must leave the earlier 3 x 2
        // image in place.
        EXPECT_EQ(b.Wid(0), 3) << k.why;  // unchanged
    }
    corvex::test::TempDir dir;
    EXPECT_EQ(b.Read(dir.file("none.bmp").c_str()), 0);
    // A folder in place of a file is refused as well.
    EXPECT_EQ(b.Read(dir.path().c_str()), 0);
}

// A BMP with a header of infoSize bytes (masks at bytes 54-69 where it holds
// them), gap bytes before the rows, and the given compression.
std::string BmpWith(int w, int h, int bits, const std::string& rows, uint32_t infoSize, uint32_t compression,
                    const std::string& afterInfo = "", uint32_t gap = 0) {
    auto put = [](std::string& s, uint32_t v, int n) {
        for (int i = 0; i < n; i++) s.push_back(char((v >> (8 * i)) & 0xFF));
    };
    std::string info;
    put(info, infoSize, 4);
    put(info, uint32_t(w), 4);
    put(info, uint32_t(h), 4);
    put(info, 1, 2);
    put(info, uint32_t(bits), 2);
    put(info, compression, 4);
    // Twenty bytes are written so far; five more zero fields complete the basic 40.
    for (int i = 0; i < 5; i++) put(info, 0, 4);
    const uint32_t masks[4] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u};
    // Masks are added while the header has room for them: none at 40 bytes, red, green and blue at
    // 52, and alpha as well at 108 or 124.
    for (int k = 0; k < 4 && info.size() < infoSize; k++) put(info, masks[k], 4);
    info.resize(std::max<size_t>(infoSize, 40), '\0');
    // The offset counts from the start of the file, past both headers, the data after the info
    // header and the gap. With a 40-byte header and a gap of 16 it is 14 + 40 + 16 = 70.
    const uint32_t off = 14 + uint32_t(info.size() + afterInfo.size()) + gap;
    std::string s = "BM";
    put(s, off + uint32_t(rows.size()), 4);
    put(s, 0, 4);
    put(s, off, 4);
    // The gap is filled with a visible pattern, so rows read from the wrong place give wrong
    // pixels.
    return s + info + afterInfo + std::string(gap, '\x55') + rows;
}

// The three colour masks as 12 little-endian bytes, the form they take right after a 40-byte
// header that uses bit fields.
std::string Masks(uint32_t r, uint32_t g, uint32_t b) {
    std::string m;
    for (uint32_t v : {r, g, b})
        for (int i = 0; i < 4; i++) m.push_back(char((v >> (8 * i)) & 0xFF));
    return m;
}

TEST(AlphaBitmap, RowsComeFromThePixelOffsetInEitherOrderAndBadHeadersAreRefused) {
    // 3 x 2 at 32 bits: every pixel distinct, opaque, so premultiplication keeps the bytes above 128.
    std::string rows32;
    for (int i = 0; i < 6; i++) rows32 += std::string{char(200 + i), char(150 + i), char(130 + i), '\xff'};
    std::string rows24;
    for (int y = 0; y < 2; y++) {
        // 3 * y + x numbers the pixels as in the 32-bit rows, so both depths give the same
        // expected values.
        for (int x = 0; x < 3; x++)
            rows24 += std::string{char(200 + 3 * y + x), char(150 + 3 * y + x), char(130 + 3 * y + x)};
        rows24 += std::string(3, '\0');
    }
    // Row y of the file, bottom-up, to the held buffer's row y.
    std::string flipped32 = rows32.substr(12) + rows32.substr(0, 12);
    std::string flipped24 = rows24.substr(12) + rows24.substr(0, 12);
    // Each entry stores the same six pixels in a different layout, so one set of checks serves
    // them all. A negative height marks rows stored top first, and compression 3 means bit fields.
    const struct {
        const char* what;
        std::string data;
    } good[] = {
        {"40-byte header", BmpWith(3, 2, 32, rows32, 40, 0)},
        {"a colour table before the rows", BmpWith(3, 2, 32, rows32, 40, 0, "", 16)},
        {"top-down", BmpWith(3, -2, 32, flipped32, 40, 0)},
        {"108-byte header", BmpWith(3, 2, 32, rows32, 108, 0)},
        {"124-byte header with bit fields", BmpWith(3, 2, 32, rows32, 124, 3)},
        {"bit fields after a 40-byte header",
         BmpWith(3, 2, 32, rows32, 40, 3, Masks(0xFF0000, 0xFF00, 0xFF))},
        {"24-bit, 124-byte header", BmpWith(3, 2, 24, rows24, 124, 0)},
        {"24-bit top-down with a gap", BmpWith(3, -2, 24, flipped24, 40, 0, "", 8)},
    };
    for (const auto& k : good) {
        AlphaBitmap b;
        ASSERT_EQ(b.Build(U8(k.data), k.data.size(), 255), 1) << k.what;
        EXPECT_EQ(b.Wid(0), 3) << k.what;
        // A top-down file gives its height as -2, yet the bitmap reports 2.
        EXPECT_EQ(b.Hei(0), 2) << k.what;
        // Whatever header the file had, the held one is the plain 40-byte, 32-bit, uncompressed
        // form.
        EXPECT_EQ(b.header.size, 40u) << k.what;
        EXPECT_EQ(b.header.bitCount, 32) << k.what;
        EXPECT_EQ(b.header.compression, 0u) << k.what;
        for (int i = 0; i < 6; i++) {
            const uint8_t* p = b.pixels + i * 4;
            EXPECT_EQ(p[0], 200 + i) << k.what << " pixel " << i;
            EXPECT_EQ(p[1], 150 + i) << k.what << " pixel " << i;
            EXPECT_EQ(p[2], 130 + i) << k.what << " pixel " << i;
            EXPECT_EQ(p[3], 255) << k.what << " pixel " << i;
        }
    }
    // Bit fields without an alpha mask: the fourth byte is not alpha.
    {
        std::string translucent = rows32;
        for (int i = 0; i < 6; i++) translucent[i * 4 + 3] = 0;
        // A 52-byte header has room for three masks and none for alpha. Taking the zero fourth
        // bytes as alpha would clear the pixels, so blue must still read 200.
        const std::string d = BmpWith(3, 2, 32, translucent, 52, 3);
        AlphaBitmap b;
        ASSERT_EQ(b.Build(U8(d), d.size(), 255), 1);
        EXPECT_EQ(b.pixels[3], 255);
        EXPECT_EQ(b.pixels[0], 200);
    }

    std::string shortInfo = BmpWith(3, 2, 32, rows32, 40, 0);
    shortInfo[14] = 12;  // an OS/2 core header
    std::string offsetInHeader = BmpWith(3, 2, 32, rows32, 40, 0);
    // Byte 10 is the low byte of the pixel offset, which drops from 54 to 30 and so points into
    // the info header.
    offsetInHeader[10] = 30;
    std::string offsetPastEnd = BmpWith(3, 2, 32, rows32, 40, 0);
    // Sets the offset's second byte: 0x1000 + 54 = 4150, in a file of 78 bytes.
    offsetPastEnd[11] = 0x10;
    std::string infoPastData = BmpWith(3, 2, 32, "", 40, 0);
    // The header size becomes 256 + 40 = 296, while the file ends after 54 bytes.
    infoPastData[15] = 0x01;  // 296 bytes
    // Several entries fail by a narrow margin. The masks are cut at byte 60, inside the second
    // one. The 20 bytes of rows behind a gap of 4 make the file as long as a complete one without
    // a gap, so the length must be checked from the offset. INT32_MIN has no positive counterpart
    // in 32 bits.
    const struct {
        const char* what;
        std::string data;
    } bad[] = {
        {"a 12-byte info header", shortInfo},
        {"a 39-byte info header",
         [&] {
             std::string d = BmpWith(3, 2, 32, rows32, 40, 0);
             d[14] = 39;
             return d;
         }()},
        {"an info header past the data", infoPastData},
        {"run-length compression", BmpWith(3, 2, 24, rows24, 40, 1)},
        {"RLE4", BmpWith(3, 2, 24, rows24, 40, 2)},
        {"JPEG inside", BmpWith(3, 2, 24, rows24, 40, 4)},
        {"bit fields on 24 bits", BmpWith(3, 2, 24, rows24, 124, 3)},
        {"swapped red and blue masks", BmpWith(3, 2, 32, rows32, 40, 3, Masks(0xFF, 0xFF00, 0xFF0000))},
        {"16-bit style masks", BmpWith(3, 2, 32, rows32, 40, 3, Masks(0xF800, 0x7E0, 0x1F))},
        {"masks cut off", BmpWith(3, 2, 32, "", 40, 3, Masks(0xFF0000, 0xFF00, 0xFF)).substr(0, 60)},
        {"pixel offset inside the headers", offsetInHeader},
        {"pixel offset past the end", offsetPastEnd},
        {"rows past the data at the offset", BmpWith(3, 2, 32, rows32.substr(0, 20), 40, 0, "", 4)},
        {"top-down without its last row", BmpWith(3, -2, 24, flipped24.substr(0, 12), 40, 0)},
        {"negative width", BmpWith(-3, 2, 32, rows32, 40, 0)},
        {"height of INT32_MIN", BmpWith(3, int(0x80000000u), 32, rows32, 40, 0)},
    };
    for (const auto& k : bad) {
        // A new bitmap for each entry, so a null pixel pointer shows that the refused data left no
        // buffer behind.
        AlphaBitmap b;
        EXPECT_EQ(b.Build(U8(k.data), k.data.size(), 255), 0) << k.what;
        EXPECT_EQ(b.pixels, nullptr) << k.what;
        // The check gives the same verdict when called by itself on the data.
        EXPECT_EQ(BMFH_check(U8(k.data), k.data.size()), 0) << k.what;
    }
    // Found by the fuzz target: a width and height whose product overflows 64 bits.
    const std::string huge =
        corvex::test::ReadFile(std::string(CORVEX_TEST_DATA) + "/huge_width_and_height.bmp");
    // Empty or truncated data would be refused too, so the size is confirmed first to make the
    // refusal below mean something.
    ASSERT_EQ(huge.size(), 56u);
    AlphaBitmap h;
    EXPECT_EQ(h.Build(U8(huge), huge.size(), 255), 0);
}

// A wrapped buffer keeps its size; one of 2 GiB or more (a software
// rasterizer may be 32767 pixels a side) has more bytes than the 32-bit count
// holds. The buffer is not read until a bitmap is made, so a small block stands
// in for the large ones.
TEST(AlphaBitmap, DirectBuffersOfTwoGigabytesOrMoreKeepTheirSize) {
    // At 4 bytes a pixel, 16384 x 32767 still fits in the count. One more row makes 2147483648,
    // one above INT32_MAX, and from there on the count stays at INT32_MAX while width and height
    // remain exact.
    const struct {
        int width, height;
        int32_t bytes;
    } cases[] = {
        {3, 2, 24},
        {16384, 8192, 536870912},
        {16384, 32767, 2147418112},
        {16384, 32768, INT32_MAX},
        {32767, 32767, INT32_MAX},
    };
    for (const auto& c : cases) {
        AlphaBitmap b;
        b.BuildDirect(c.width, c.height, static_cast<uint8_t*>(std::malloc(16)));
        EXPECT_EQ(b.Wid(0), c.width);
        EXPECT_EQ(b.Hei(0), c.height);
        EXPECT_EQ(b.header.bitCount, 32);
        EXPECT_EQ(b.byteCount, c.bytes) << c.width << " x " << c.height;
    }
}

// Pixels that ImageMagick wrote in its default BMP forms (124-byte headers,
// 32 bits as bit fields) and as BMP3, against Pillow's decoding of the same
// files put through the premultiplication.
TEST(AlphaBitmap, ImageMagickDefaultBmpsEqualPillowsDecodePremultiplied) {
    if (!corvex::test::PythonHas({"PIL"})) GTEST_SKIP() << "no Pillow";
    if (corvex::test::RunCommand("test -x /usr/bin/convert") != 0) GTEST_SKIP() << "no ImageMagick";
    corvex::test::TempDir dir;
    // More colours than a palette holds, and an odd width, so rows of 24 bits are padded.
    corvex::test::RunPython(R"(
import sys, random
from PIL import Image
random.seed(5)
w, h = 37, 23
rgb = Image.new("RGB", (w, h))
rgb.putdata([tuple(random.randrange(256) for _ in range(3)) for _ in range(w * h)])
rgb.save(sys.argv[1] + "/rgb.png")
rgba = Image.new("RGBA", (w, h))
rgba.putdata([tuple(random.randrange(256) for _ in range(4)) for _ in range(w * h)])
rgba.save(sys.argv[1] + "/rgba.png")
)",
                            {dir.path()});
    // The header size and depth are what ImageMagick is expected to write; they are checked below,
    // so a changed default shows up as a failure here and not as an untested form.
    const struct {
        const char* source;
        const char* target;  // ImageMagick's output name (with its format prefix)
        int infoSize, bits;
    } files[] = {
        {"rgb.png", "im24.bmp", 124, 24},
        {"rgba.png", "im32.bmp", 124, 32},
        {"rgb.png", "bmp3:im24v3.bmp", 40, 24},
    };
    for (const auto& f : files) {
        const std::string target = f.target;
        // Without a colon, find gives npos and npos + 1 wraps to 0, so the whole name is kept.
        // "bmp3:im24v3.bmp" gives "im24v3.bmp" here and "bmp3:" as the prefix.
        const std::string file = dir.file(target.substr(target.find(':') + 1));
        const std::string prefix =
            target.find(':') == std::string::npos ? "" : target.substr(0, target.find(':') + 1);
        ASSERT_EQ(corvex::test::RunCommand("/usr/bin/convert " + dir.file(f.source) + " " + prefix + file), 0)
            << f.target;
        const std::string bytes = corvex::test::ReadFile(file);
        // Must come before the header bytes are looked at, which a shorter file would not have.
        ASSERT_GT(bytes.size(), 54u);
        // Byte 14 is the low byte of the info header size and byte 28 that of the bit count; the
        // expected values all fit in one byte.
        EXPECT_EQ(uint8_t(bytes[14]), f.infoSize) << f.target;
        EXPECT_EQ(uint8_t(bytes[28]), f.bits) << f.target;
        // Pillow's reading, bottom row first as the bitmap holds it, premultiplied as the bitmap does.
        const std::string want = corvex::test::RunPython(R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
im.load()
rgba = im.convert("RGBA")
w, h = rgba.size
px = rgba.load()
out = []
for y in range(h - 1, -1, -1):
    for x in range(w):
        r, g, b, a = px[x, y]
        pm = lambda c: ((c * a * 257) >> 23) + ((c * a * 257) >> 16)
        out.append("%d %d %d %d" % (pm(b), pm(g), pm(r), a))
print(w, h)
print("\n".join(out))
)",
                                                         {file});
        AlphaBitmap b;
        ASSERT_EQ(b.Read(file.c_str()), 1) << f.target;
        // Built in the script's output format, a size line and then a line per pixel, so that one
        // comparison covers the whole image.
        std::string got = std::to_string(b.Wid(0)) + " " + std::to_string(b.Hei(0)) + "\n";
        for (int i = 0; i < b.Wid(0) * b.Hei(0); i++) {
            const uint8_t* p = b.pixels + i * 4;
            got += std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + " " +
                   std::to_string(p[3]) + "\n";
        }
        EXPECT_EQ(got, want) << f.target;
    }
}

TEST(AlphaBitmap, PillowWrittenBmpExpandsAndMatchesItsPremultiplication) {
    if (!corvex::test::PythonHas({"PIL"})) GTEST_SKIP() << "no Pillow";
    corvex::test::TempDir dir;
    const std::string path = dir.file("p.bmp");
    // The script writes the BMP and prints two lines for another image: first Pillow's
    // premultiplied pixels, then the source pixels in the same order.
    const std::string out = corvex::test::RunPython(R"(
import sys
from PIL import Image
img = Image.new("RGB", (3, 2))
img.putdata([(200, 100, 50), (1, 2, 3), (255, 128, 0), (9, 99, 199), (40, 30, 20), (7, 0, 254)])
img.save(sys.argv[1])
rgba = Image.new("RGBA", (16, 16))
rgba.putdata([((i * 7) % 256, (i * 13) % 256, (i * 29) % 256, (i * 31) % 256) for i in range(256)])
pm = rgba.convert("RGBa")
print(" ".join("%d,%d,%d,%d" % p for p in pm.getdata()))
print(" ".join("%d,%d,%d,%d" % p for p in rgba.getdata()))
)",
                                                    {path});
    AlphaBitmap b;
    ASSERT_EQ(b.Read(path.c_str()), 1);
    const int want[6][3] = {{200, 100, 50}, {1, 2, 3},    {255, 128, 0},
                            {9, 99, 199},   {40, 30, 20}, {7, 0, 254}};
    // Bottom-up rows: the file's first row is the image's last.
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) {
            // Row y of the image is row 1 - y of the buffer.
            const uint8_t* p = b.pixels + ((1 - y) * 3 + x) * 4;
            for (int c = 0; c < 3; c++) {
                const int v = want[y * 3 + x][c];
                // The table is in red, green, blue order and the buffer in blue, green, red, hence
                // 2 - c. The 128 becomes 127, 200 stays, and max keeps 0 from going negative.
                EXPECT_EQ(p[2 - c], v > 128 ? v : std::max(0, v - 1)) << x << "," << y;
            }
        }
    const size_t nl = out.find('\n');
    ASSERT_NE(nl, std::string::npos);
    const std::string peer = out.substr(0, nl), src = out.substr(nl + 1);
    int r, g, bl, a, pr, pg, pb, pa, n = 0, at = 0, pat = 0;
    // %n stores how many characters were read, which moves the position to the next pixel; the
    // loop ends when four numbers can no longer be read.
    while (std::sscanf(src.c_str() + at, "%d,%d,%d,%d%n", &r, &g, &bl, &a, &n) == 4) {
        at += n;
        // Reads the matching pixel from the other line at its own position, since the numbers
        // there differ in length.
        std::sscanf(peer.c_str() + pat, "%d,%d,%d,%d%n", &pr, &pg, &pb, &pa, &n);
        pat += n;
        uint8_t p[4] = {uint8_t(bl), uint8_t(g), uint8_t(r), uint8_t(a)};
        PremultiplyPixels(p, 1);
        // The two round differently, so the colours may differ by one, but alpha passes through
        // unchanged and must be equal.
        EXPECT_NEAR(p[2], pr, 1);
        EXPECT_NEAR(p[1], pg, 1);
        EXPECT_NEAR(p[0], pb, 1);
        EXPECT_EQ(p[3], pa);
    }
    // If parsing stopped at once, the loop would compare nothing and still pass, so enough text
    // must have been consumed.
    EXPECT_GT(at, 1000);
}

}  // namespace
