#include <gtest/gtest.h>

#include <cstdio>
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
    const char text[] = "10 10 90 90 Title safe\n5 5 95 95 Action\r\n1 2 3 4\n7 7 7 7 Never\n";
    EXPECT_EQ(ReadSafeAreaText(text, std::strlen(text)), 2);
    ASSERT_EQ(safeArea.Count(), 2);
    EXPECT_STREQ(safeArea[0]->name, " Title safe");
    EXPECT_EQ(safeArea[0]->x1, 10);
    EXPECT_EQ(safeArea[0]->y2, 90);
    EXPECT_STREQ(safeArea[1]->name, " Action");
    std::string longName = "1 1 2 2 " + std::string(400, 'n');
    FreeSafeAreas();
    EXPECT_EQ(ReadSafeAreaText(longName.data(), longName.size()), 1);
    EXPECT_EQ(safeArea[0]->name.Len(), 250);
    FreeSafeAreas();
}

TEST(SafeAreas, BothFoldersCountTheProgramFoldersFirst) {
    corvex::test::TempDir bin, user;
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
    ASSERT_EQ(safeArea.Count(), 3);
    EXPECT_STREQ(safeArea[0]->name, " Program");
    EXPECT_STREQ(safeArea[2]->name, " Second");
    // Reading again starts afresh; a missing file is skipped.
    home_bin_dir = "/nonexistent/folder";
    ReadSafeAreas();
    EXPECT_EQ(safeArea.Count(), 2);
    home_bin_dir = savedBin;
    home_app_dir = savedUser;
    FreeSafeAreas();
}

TEST(HitTests, ToleranceBoxesRingsAndPoints) {
    const int saved = hitlineTOL;
    hitlineTOL = 5;
    EXPECT_EQ(HitPoint(POINT{0, 0}, POINT{5, 0}), 0);
    EXPECT_EQ(HitPoint(POINT{0, 0}, POINT{4, 0}), 1);
    EXPECT_EQ(HitCircle(POINT{10, 10}, POINT{10, 10}, 2), 0);
    EXPECT_EQ(HitCircle(POINT{12, 10}, POINT{10, 10}, 2), 0);  // below the inner radius 3
    EXPECT_EQ(HitCircle(POINT{14, 10}, POINT{10, 10}, 2), 1);
    EXPECT_EQ(HitCircle(POINT{18, 10}, POINT{10, 10}, 2), 0);
    // A horizontal segment uses the widened box: 5 beyond the end still hits.
    EXPECT_EQ(HitLine(POINT{0, 0}, POINT{100, 0}, POINT{105, 0}), 1);
    EXPECT_EQ(HitLine(POINT{0, 0}, POINT{100, 0}, POINT{106, 0}), 0);
    EXPECT_EQ(HitLine(POINT{0, 0}, POINT{100, 100}, POINT{50, 53}), 1);
    EXPECT_EQ(HitLine(POINT{0, 0}, POINT{100, 100}, POINT{50, 58}), 0);
    EXPECT_DOUBLE_EQ(HitLine(PoinT(0, 0), PoinT(10, 0), PoinT(5, 3)), 9.0);
    EXPECT_EQ(HitLine(PoinT(0, 0), PoinT(0, 0), PoinT(3, 4)), -1);
    EXPECT_EQ(HitLine(PoinT(0, 0), PoinT(0, 0), PoinT(3, 3)), 18);
    EXPECT_EQ(HitFrameRect(POINT{50, 3}, RECT{0, 0, 100, 100}), 1);
    EXPECT_EQ(HitFrameRect(POINT{50, 50}, RECT{0, 0, 100, 100}), 0);
    hitlineTOL = saved;
}

TEST(ScreenGeometry, DpiAnswersFollowTheMode) {
    const int saved = dpimode;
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
    EXPECT_EQ(HitLine(POINT{0, 0}, POINT{100, 100}, POINT{-4, 3}), 0);
    hitlineTOL = tol;
    EXPECT_EQ(x, 0);
}

std::string Bmp(int w, int h, int bits, const std::string& rows) {
    auto put = [](std::string& s, uint32_t v, int n) {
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
    for (int i = 0; i < 6; i++) put(s, 0, 4);
    return s + rows;
}

const uint8_t* U8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(AlphaBitmap, PremultipliesWithinOneAndRefusesDataItCannotHold) {
    uint8_t px[12] = {50, 100, 200, 128, 50, 100, 200, 255, 50, 100, 200, 0};
    PremultiplyPixels(px, 3);
    const uint8_t want[12] = {25, 50, 100, 128, 49, 99, 200, 255, 0, 0, 0, 0};
    for (int i = 0; i < 12; i++) EXPECT_EQ(px[i], want[i]) << i;
    for (int c = 0; c < 256; c++)
        for (int a = 0; a < 256; a++) {
            uint8_t p[4] = {uint8_t(c), 0, 0, uint8_t(a)};
            PremultiplyPixels(p, 1);
            EXPECT_NEAR(p[0], c * a / 255.0, 1.0) << c << " " << a;
        }

    // 3 pixels wide: rows of 9 bytes padded to 12.
    std::string rows;
    for (int y = 0; y < 2; y++) {
        for (int x = 0; x < 3; x++) rows += std::string{char(x), char(y), char(10 + x + y)};
        rows += std::string(3, '\x7f');
    }
    AlphaBitmap b;
    ASSERT_EQ(b.Build(U8(Bmp(3, 2, 24, rows)), 54 + rows.size(), 255), 1);
    EXPECT_EQ(b.Wid(0), 3);
    EXPECT_EQ(b.Hei(0), 2);
    EXPECT_EQ(b.header.bitCount, 32);
    EXPECT_EQ(b.byteCount, 24);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) {
            const uint8_t* p = b.pixels + (y * 3 + x) * 4;
            EXPECT_EQ(p[2], std::max(0, 10 + x + y - (10 + x + y <= 128 ? 1 : 0)));
            EXPECT_EQ(p[3], 255);
        }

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
        {"negative height", Bmp(3, -2, 24, rows)},
        {"a size whose byte count wraps", Bmp(int(0x80000000u), int(0x80000000u), 32, rows)},
    };
    for (const auto& k : bad) {
        EXPECT_EQ(b.Build(U8(k.data), k.data.size(), 255), 0) << k.why;
        EXPECT_EQ(b.Wid(0), 3) << k.why;  // unchanged
    }
    corvex::test::TempDir dir;
    EXPECT_EQ(b.Read(dir.file("none.bmp").c_str()), 0);
    EXPECT_EQ(b.Read(dir.path().c_str()), 0);
}

TEST(AlphaBitmap, PillowWrittenBmpExpandsAndMatchesItsPremultiplication) {
    if (!corvex::test::PythonHas({"PIL"})) GTEST_SKIP() << "no Pillow";
    corvex::test::TempDir dir;
    const std::string path = dir.file("p.bmp");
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
            const uint8_t* p = b.pixels + ((1 - y) * 3 + x) * 4;
            for (int c = 0; c < 3; c++) {
                const int v = want[y * 3 + x][c];
                EXPECT_EQ(p[2 - c], v > 128 ? v : std::max(0, v - 1)) << x << "," << y;
            }
        }
    const size_t nl = out.find('\n');
    ASSERT_NE(nl, std::string::npos);
    const std::string peer = out.substr(0, nl), src = out.substr(nl + 1);
    int r, g, bl, a, pr, pg, pb, pa, n = 0, at = 0, pat = 0;
    while (std::sscanf(src.c_str() + at, "%d,%d,%d,%d%n", &r, &g, &bl, &a, &n) == 4) {
        at += n;
        std::sscanf(peer.c_str() + pat, "%d,%d,%d,%d%n", &pr, &pg, &pb, &pa, &n);
        pat += n;
        uint8_t p[4] = {uint8_t(bl), uint8_t(g), uint8_t(r), uint8_t(a)};
        PremultiplyPixels(p, 1);
        EXPECT_NEAR(p[2], pr, 1);
        EXPECT_NEAR(p[1], pg, 1);
        EXPECT_NEAR(p[0], pb, 1);
        EXPECT_EQ(p[3], pa);
    }
    EXPECT_GT(at, 1000);
}

}  // namespace
