// The camera view's display conversions against their stated tables, each
// bitmap checked against a numpy model of the table on 1 and 8 threads, and
// the drag modes.

#include "engine/ui/cam_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/pixel_types.h"
#include "engine/platform/loggia.h"
#include "engine/platform/window_gdi.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/cam_view.h"
#include "testsupport/pool_scope.h"
#include "testsupport/recording_log.h"
#include "testsupport/refused_reallocs.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/test_windows.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::PoolScope;
using corvex::test::PythonHas;
using corvex::test::ReadFile;
using corvex::test::Rng;
using corvex::test::RunPython;
using corvex::test::TempDir;
using corvex::test::WriteFile;

// Builds the 40-byte header of an uncompressed bitmap. The positive height means that rows are
// stored bottom first.
BITMAPINFOHEADER Header(int w, int h, int bits) {
    BITMAPINFOHEADER b{};
    b.biSize = 40;
    b.biWidth = w;
    b.biHeight = h;
    b.biPlanes = 1;
    b.biBitCount = static_cast<uint16_t>(bits);
    return b;
}

std::vector<uint8_t> RandomBytes(size_t n) {
    // The distribution runs over int because the standard library does not allow byte-sized types
    // there; each draw is then narrowed to its byte.
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(byte(Rng()));
    return v;
}

TEST(CamDisplayTables, GammaAndExposureGiveTheStatedEntries) {
    uint8_t t[256];
    GammaTable8(2.0, 0.0, t);
    EXPECT_EQ(t[0], 0);
    // Gamma 2 takes the square root of the normalised value: sqrt(64 / 255) * 255 is 127.75, which
    // rounds to 128.
    EXPECT_EQ(t[64], 128);
    EXPECT_EQ(t[255], 255);
    // Exposure 2 doubles, saturating from 128 on.
    GammaTable8(1.0, 2.0, t);
    // The gain is 2 to the power of half the exposure, so exposure 2 doubles. Entry 127 gives 254,
    // the last one below white; entry 128 would give 256 and is clipped.
    for (int i = 0; i < 128; i++) EXPECT_EQ(t[i], 2 * i) << i;
    for (int i = 128; i < 256; i++) EXPECT_EQ(t[i], 255) << i;

    // A float frame at exposure -2 spreads 0 .. 2.0 over the table; gamma 2 to 4.0.
    std::vector<uint8_t> ft(65536);
    float s = 0;
    // The returned scale turns a float pixel into a table index. Exposure -2 is a gain of 0.5, so
    // white is reached at 2.0 and the 65535 steps are spread over 0 to 2.0.
    GammaTableFlt(1.0, -2.0, ft.data(), &s);
    EXPECT_FLOAT_EQ(s, 65535.0f / 2);
    EXPECT_EQ(ft[65535], 255);
    EXPECT_EQ(ft[32768], 128);  // v = 1.0: half the gain's white
    // 1.9 * 0.5 * 255 is about 242, so values above 1.0 still keep their own shades below white.
    EXPECT_LT(ft[std::lrint(1.9 * s)], 255);
    GammaTableFlt(2.0, -2.0, ft.data(), &s);
    EXPECT_FLOAT_EQ(s, 65535.0f / 4);
    EXPECT_EQ(ft[65535], 255);
    // With gamma 2 the entry is sqrt(3.9) * 0.5 * 255, about 252, again short of white although
    // the input is near the end of the range.
    EXPECT_LT(ft[std::lrint(3.9 * s)], 255);
}

TEST(CamDisplayTables, NeutralCorrectionLeavesOneBufferAloneAndCopiesAnother) {
    // Five 24-bit pixels use 15 bytes, so rows carry padding. The comparisons below cover the
    // whole buffer, padding included.
    std::vector<uint8_t> src = RandomBytes(size_t(DisplayRowStride(5, 24)) * 3);
    const std::vector<uint8_t> copy = src;
    GammaCorrect(Header(5, 3, 24), src.data(), src.data(), 1.0, 0.0);
    EXPECT_EQ(src, copy);
    // The fill value makes bytes that were not copied stand out against the random source.
    std::vector<uint8_t> dst(src.size(), 7);
    GammaCorrect(Header(5, 3, 24), src.data(), dst.data(), 1.0, 0.0);
    EXPECT_EQ(dst, src);
    // A channel with gamma and exposure set ignores them: ChannelSelect only.
    ChannelSelect(Header(5, 3, 24), src.data(), dst.data(), 0);
    EXPECT_EQ(dst, src);
}

TEST(CamDisplayTables, ChannelsPickTheirBytePerDepth) {
    struct Case {
        // The offset is the byte of the source pixel that should appear in all three colour bytes
        // of the result.
        int bits, channel, offset;
    };
    // Four different values, so a result names the byte it came from: channel 2 must give 30 at 24
    // bits but 10 at 32 bits.
    const uint8_t px[4] = {10, 20, 30, 40};
    for (const Case c : {Case{24, 2, 2}, Case{32, 2, 0}, Case{24, 4, 0}, Case{32, 4, 2}, Case{24, 1, 1},
                         Case{24, 3, 1}, Case{32, 7, 1}}) {
        SCOPED_TRACE(testing::Message() << c.bits << "-bit channel " << c.channel);
        // At 24 bits six pixels fill 18 bytes of a padded row. With two rows, a wrong stride would
        // shift the second one and show up.
        const int bpp = c.bits / 8, w = 6;
        std::vector<uint8_t> src(size_t(DisplayRowStride(w, c.bits)) * 2);
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < w; x++) std::memcpy(&src[y * DisplayRowStride(w, c.bits) + x * bpp], px, bpp);
        std::vector<uint8_t> dst(src.size());
        ChannelSelect(Header(w, 2, c.bits), src.data(), dst.data(), c.channel);
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < w; x++) {
                const uint8_t* d = &dst[y * DisplayRowStride(w, c.bits) + x * bpp];
                EXPECT_EQ(d[0], px[c.offset]);
                EXPECT_EQ(d[1], px[c.offset]);
                EXPECT_EQ(d[2], px[c.offset]);
                if (bpp == 4) {
                    // The fourth byte of a 32-bit pixel is not part of the selection and must come
                    // through unchanged.
                    EXPECT_EQ(d[3], 40);
                }
            }
    }
}

// The stated tables in numpy, applied to the same inputs.
const char* kDisplayModel = R"(
import sys, numpy as np
folder = sys.argv[1]
def gain(e): return np.exp(e * 0.5 * np.log(2.0))
def round_clamp(x): return np.floor(np.clip(x, 0, 255) + 0.5).astype(np.uint8)
def table8(g, e):
    i = np.arange(256, dtype=np.float32)
    v = np.power(i * np.float32(1.0 / 255), np.float32(1.0 / g)) * np.float32(gain(e) * 255)
    t = round_clamp(v); t[0] = 0
    return t
def table16(g, e):
    t = round_clamp(np.power(np.arange(65536) / 65535.0, 1.0 / g) * gain(e) * 255); t[0] = 0
    return t
def tableflt(g, e):
    m = (1.0 / gain(e)) ** g
    t = round_clamp(np.power(np.arange(65536) * m / 65535, 1.0 / g) * gain(e) * 255); t[0] = 0
    return t, np.float32(65535 / m)
def stride(w, bits): return 4 * w if bits >= 30 else (3 * w + 3) // 4 * 4
g, e = 1.7, 0.6
for name, w, h, bits in (("b24", 37, 41, 24), ("b32", 29, 35, 32)):
    src = np.fromfile(folder + "/" + name + ".in", dtype=np.uint8)
    t = table8(g, e)
    rows = src.reshape(h, stride(w, bits))
    out = rows.copy()
    bpp = bits // 8
    px = rows[:, :w * bpp].reshape(h, w, bpp)
    o = t[px]
    if bpp == 4: o[:, :, 3] = px[:, :, 3]
    out[:, :w * bpp] = o.reshape(h, w * bpp)
    out.tofile(folder + "/" + name + ".want")
w, h = 33, 19
def to_bitmap(rgb_index, t):
    out = np.zeros((h, stride(w, 24)), dtype=np.uint8)
    bgr = t[rgb_index[:, :, ::-1]]
    out[:, :3 * w] = bgr[::-1].reshape(h, 3 * w)
    return out
p16 = np.fromfile(folder + "/w16.in", dtype=np.uint16).reshape(h, w, 3)
to_bitmap(p16, table16(g, e)).tofile(folder + "/w16.want")
pf = np.fromfile(folder + "/wflt.in", dtype=np.float32).reshape(h, w, 3)
t, s = tableflt(g, e)
idx = np.rint(np.minimum(np.float32(65535), np.maximum(np.float32(0), s * pf))).astype(np.int64)
to_bitmap(idx, t).tofile(folder + "/wflt.want")
print("ok")
)";

// Writes random inputs to files, lets the Python model produce the expected bitmaps from them,
// then runs the C++ conversions on the same data and compares bytes. The gamma and exposure here
// must equal those written in the script.
TEST(CamDisplayModel, EveryPathEqualsTheNumpyModelOnOneAndEightThreads) {
    if (!PythonHas({"numpy"})) GTEST_SKIP() << "numpy missing";
    TempDir dir;
    const double g = 1.7, e = 0.6;
    struct Bits {
        const char* name;
        int w, h, bits;
    };
    // Names, sizes and depths are repeated in the script and have to be changed in both places.
    // The width of 37 makes a 24-bit row of 111 bytes, which needs padding.
    const Bits bitmaps[] = {{"b24", 37, 41, 24}, {"b32", 29, 35, 32}};
    std::vector<std::vector<uint8_t>> inputs;
    for (const Bits& b : bitmaps) {
        inputs.push_back(RandomBytes(size_t(DisplayRowStride(b.w, b.bits)) * b.h));
        WriteFile(dir.file(std::string(b.name) + ".in"),
                  std::string(inputs.back().begin(), inputs.back().end()));
    }
    const int w = 33, h = 19;
    std::vector<uint16_t> v16(size_t(w) * h * 3);
    std::uniform_int_distribution<int> wide(0, 65535);
    for (auto& v : v16) v = static_cast<uint16_t>(wide(Rng()));
    // Fixes both ends of the 16-bit range, which random draws might miss: entry 0 is forced to
    // black, and 65535 is clipped to white because the gain is above 1.
    v16[0] = 0;
    v16[1] = 65535;
    std::vector<float> vf(size_t(w) * h * 3);
    // The range goes past both ends of the float table on purpose. Negative values clamp to index
    // 0, and with this gamma and exposure anything above about 0.70 clamps to index 65535.
    std::uniform_real_distribution<float> range(-0.5f, 3.0f);
    for (auto& v : vf) v = range(Rng());
    WriteFile(dir.file("w16.in"), std::string(reinterpret_cast<const char*>(v16.data()), v16.size() * 2));
    WriteFile(dir.file("wflt.in"), std::string(reinterpret_cast<const char*>(vf.data()), vf.size() * 4));
    // The script prints this only after writing its last file, so a model that stopped halfway
    // ends the test here.
    ASSERT_EQ(RunPython(kDisplayModel, {dir.path()}), "ok\n");

    ImgBuffer* i16 = MakeGenericImgBuffer16(w, h, nullptr, 1);
    ImgBuffer* iflt = MakeGenericFloatImgBuffer(w, h, 1.0f, nullptr, 1);
    ASSERT_NE(i16, nullptr);
    ASSERT_NE(iflt, nullptr);
    for (int y = 0; y < h; y++) {
        std::vector<Pixel> row(w);
        std::vector<FPixel> frow(w);
        for (int x = 0; x < w; x++) {
            // Three values per pixel, rows in image order: pixel x = 2, y = 1 starts at (33 + 2) *
            // 3 = 105. The model flips the rows and reverses the channels to get the bitmap's
            // layout.
            const size_t k = (size_t(y) * w + x) * 3;
            row[x] = Pixel{v16[k], v16[k + 1], v16[k + 2], 65535};
            frow[x] = FPixel{vf[k], vf[k + 1], vf[k + 2]};
        }
        i16->SetPix(0, y, w, row.data());
        iflt->SetPix(0, y, w, frow.data());
    }
    // The expected files do not depend on the thread count, so each pass is held to the same
    // bytes, and dividing the work must not alter a pixel.
    for (int threads : {0, 1, 8}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        PoolScope pool(threads);
        for (size_t k = 0; k < 2; k++) {
            const Bits& b = bitmaps[k];
            std::vector<uint8_t> out(inputs[k].size(), 0);
            GammaCorrect(Header(b.w, b.h, b.bits), inputs[k].data(), out.data(), g, e);
            const std::string want = ReadFile(dir.file(std::string(b.name) + ".want"));
            ASSERT_EQ(want.size(), out.size());
            // Row padding is not the table's: compare the pixels only.
            const int stride = DisplayRowStride(b.w, b.bits), used = b.w * b.bits / 8;
            for (int y = 0; y < b.h; y++)
                ASSERT_EQ(std::memcmp(out.data() + y * stride, want.data() + y * stride, used), 0)
                    << b.name << " row " << y;
            // In place gives the same.
            std::vector<uint8_t> same = inputs[k];
            GammaCorrect(Header(b.w, b.h, b.bits), same.data(), same.data(), g, e);
            for (int y = 0; y < b.h; y++)
                ASSERT_EQ(std::memcmp(same.data() + y * stride, want.data() + y * stride, used), 0);
        }
        struct Wide {
            const char* file;
            ImgBuffer* image;
            // The 16-bit and float conversions share this signature, which lets one loop check
            // both.
            int (*run)(ImgBuffer*, BITMAPINFOHEADER&, uint8_t**, double, double);
        };
        for (const Wide& c :
             {Wide{"w16.want", i16, GammaCorrect16}, Wide{"wflt.want", iflt, GammaCorrectFlt}}) {
            // The header starts out zeroed, so the size and depth checked below can only come from
            // the conversion.
            BITMAPINFOHEADER hdr{};
            // The block must come from malloc, since the conversion resizes it through the
            // pointer's address. The test still owns the result and frees it after the comparison.
            uint8_t* bits = static_cast<uint8_t*>(std::malloc(16));  // reallocated to size
            ASSERT_EQ(c.run(c.image, hdr, &bits, g, e), 1);
            EXPECT_EQ(hdr.biWidth, w);
            EXPECT_EQ(hdr.biHeight, h);
            EXPECT_EQ(hdr.biBitCount, 24);
            const std::string want = ReadFile(dir.file(c.file));
            const int stride = DisplayRowStride(w, 24);
            // Checked before the rows are compared, so that a short file cannot make memcmp read
            // past its end.
            ASSERT_EQ(want.size(), size_t(stride) * h);
            for (int y = 0; y < h; y++)
                EXPECT_EQ(std::memcmp(bits + y * stride, want.data() + y * stride, 3 * w), 0)
                    << c.file << " row " << y;
            std::free(bits);
        }
    }
    // Released only after the last pass, as the thread counts share both images.
    i16->OptRelease();
    iflt->OptRelease();
}

class CamDragModes : public corvex::test::FreshSceneTest {};

// Computed values are compared with a small tolerance; limits and restored values are compared
// exactly, because they are assigned and not accumulated.
TEST_F(CamDragModes, GammaExposureAndOpacityFollowTheMouseAndTheirLimits) {
    corvex::test::TestWindows windows;
    CamView* v = windows.MakeCamView(app, 0);
    CamGammaCMode gamma;
    EXPECT_STREQ(gamma.ClassName(), "CamGammaCMode");
    EXPECT_EQ(gamma.LDown(v, 400, 300, 0), 1);
    EXPECT_EQ(gamma.LMove(v, 500, 300, 0), 2);
    // 100 pixels to the right add 0.2 to the starting gamma of 1.0, which is 0.002 per pixel.
    EXPECT_NEAR(v->gamma, 1.2, 1e-12);
    windows.keysDown = {16};
    gamma.LMove(v, 500, 300, 0);
    // The pointer has not moved since the last call, yet the value changes: a move is measured
    // from the press, not from the previous move. With key 16 down the rate is 0.01 per pixel,
    // five times the plain one.
    EXPECT_NEAR(v->gamma, 2.0, 1e-12);
    windows.keysDown = {17};
    gamma.LMove(v, 500, 300, 0);
    // Key 17 slows the drag to 0.0002 per pixel, a tenth of the plain rate.
    EXPECT_NEAR(v->gamma, 1.02, 1e-12);
    windows.keysDown.clear();
    // Back at the starting x, so only the vertical distance counts. Downwards lowers the gamma,
    // and 8700 pixels run far into the lower limit.
    gamma.LMove(v, 400, 9000, 0);
    EXPECT_EQ(v->gamma, 0.01);
    gamma.LCancel(v);
    // Cancelling brings back the value from before the press, not the one from the last move.
    EXPECT_EQ(v->gamma, 1.0);

    CamExposeCMode exposure;
    exposure.LDown(v, 500, 400, 0);
    exposure.LMove(v, 500, 350, 0);  // up raises
    // 50 pixels up at 0.002 per pixel.
    EXPECT_NEAR(v->exposure, 0.1, 1e-12);
    exposure.LMove(v, 500, -9000, 0);
    // At that rate 9400 pixels up would give 18.8, so the upper limit decides.
    EXPECT_EQ(v->exposure, 10.0);

    CamRotoAlphaCMode roto;
    v->rotoAlpha = 0.5;
    roto.LDown(v, 500, 500, 0);
    // The press alone switches the roto display on, before any movement.
    EXPECT_EQ(v->showRotoAlpha, 1);
    roto.LMove(v, 500, -9000, 0);
    EXPECT_EQ(v->rotoAlpha, 1.0);
}

}  // namespace

namespace {

// A 24-bit BMP of w x h pixels from rows of bytes (bottom row first).
std::string Bmp24(int w, int h, const std::vector<uint8_t>& rows) {
    // 14 bytes of file header and 40 of info header. Fields not written below stay zero, which for
    // the compression field means plain pixels.
    std::string s(54, '\0');
    // Stores the low n bytes of v, least significant first, as the format requires: 54 in four
    // bytes becomes 54, 0, 0, 0.
    auto put = [&](int at, uint32_t v, int n) {
        for (int i = 0; i < n; i++) s[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    s[0] = 'B';
    s[1] = 'M';
    put(2, uint32_t(54 + rows.size()), 4);
    // Where the pixels begin, directly after the two headers.
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, w, 4);
    put(22, h, 4);
    put(26, 1, 2);
    put(28, 24, 2);
    return s + std::string(rows.begin(), rows.end());
}

class CamImageDriver : public corvex::test::FreshSceneTest {};

// Redraws one view in several states and looks at the bitmap it holds. Each step builds on the
// settings left by the one before.
TEST_F(CamImageDriver, TheFrameIsShownThroughTheViewsTablesAndItsBufferIsReused) {
    const int w = 64, h = 32;
    const std::vector<uint8_t> rows = RandomBytes(size_t(DisplayRowStride(w, 24)) * h);
    const std::string file = corvex::test::UserFolder() + "/frame.bmp";
    WriteFile(file, Bmp24(w, h, rows));
    ASSERT_EQ(corvex::shotkit::AttachSequence(*app, 0, {file}), 1);
    corvex::test::TestWindows windows;
    CamView* v = windows.MakeCamView(app, 0, false, RECT{0, 0, 640, 320});
    HDC dc = CreateCompatibleDC(nullptr);
    const int stride = DisplayRowStride(w, 24);
    auto same = [&](const std::vector<uint8_t>& want) {
        // A view that keeps no converted bitmap counts as different rather than being read through
        // a null pointer.
        if (!v->displayBits) return false;
        for (int y = 0; y < h; y++)
            if (std::memcmp(v->displayBits + y * stride, want.data() + y * stride, 3 * w) != 0) return false;
        return true;
    };
    // Neutral: the frame's own pixels are shown; nothing is kept.
    v->ImageDriver(v->hwnd, dc);
    EXPECT_EQ(v->imgW, w);
    EXPECT_EQ(v->imgH, h);
    // Gamma 2: a converted copy, kept and reused on the next redraw.
    v->gamma = 2.0;
    std::vector<uint8_t> want(rows.size());
    // The expected bitmap comes from the conversion itself. What is tested here is which
    // conversion the view picks and with what settings, not the table.
    GammaCorrect(Header(w, h, 24), rows.data(), want.data(), 2.0, 0.0);
    v->ImageDriver(v->hwnd, dc);
    EXPECT_TRUE(same(want));
    v->ImageDriver(v->hwnd, dc);
    EXPECT_TRUE(same(want));
    // A channel wins over gamma.
    v->channel = 2;
    ChannelSelect(Header(w, h, 24), rows.data(), want.data(), 2);
    v->ImageDriver(v->hwnd, dc);
    EXPECT_TRUE(same(want));
    // The frame's own pixels were never changed.
    ImgBuffer* frame = app->BorrowImage(v->shot, app->curFrame, 0);
    ASSERT_NE(frame, nullptr);
    const auto* own = static_cast<const uint8_t*>(frame->GetDIBBits());
    ASSERT_NE(own, nullptr);
    for (int y = 0; y < h; y++) EXPECT_EQ(std::memcmp(own + y * stride, rows.data() + y * stride, 3 * w), 0);
    frame->OptRelease();
    DeleteDC(dc);
}

// A view whose shot has no frame cache (the shots flushed) shows nothing and
// keeps the block it reuses for its bitmaps.
TEST_F(CamImageDriver, AShotWithoutItsCacheKeepsTheViewsBuffer) {
    const int w = 16, h = 8;
    const std::string file = corvex::test::UserFolder() + "/frame.bmp";
    WriteFile(file, Bmp24(w, h, RandomBytes(size_t(DisplayRowStride(w, 24)) * h)));
    ASSERT_EQ(corvex::shotkit::AttachSequence(*app, 0, {file}), 1);
    corvex::test::TestWindows windows;
    CamView* v = windows.MakeCamView(app, 0, false, RECT{0, 0, 160, 80});
    HDC dc = CreateCompatibleDC(nullptr);
    // A neutral view keeps no bitmap, so a correction is needed for there to be a buffer to
    // follow.
    v->gamma = 2.0;
    v->ImageDriver(v->hwnd, dc);
    uint8_t* kept = v->displayBits;
    ASSERT_NE(kept, nullptr);
    app->FlushShots();
    v->ImageDriver(v->hwnd, dc);
    // Compares the address, so freeing the block or replacing it with one elsewhere would both be
    // noticed.
    EXPECT_EQ(v->displayBits, kept);
    DeleteDC(dc);
}

// The test layer, keeping a copy of the last bitmap stretched into a window.
class DibWindows : public corvex::test::TestWindows {
public:
    BOOL DrawDibDraw(HDC, int, int, int, int, const void* header, const void* bits, int, int, int, int,
                     UINT) override {
        const auto* h = static_cast<const BITMAPINFOHEADER*>(header);
        // Takes a copy, so that the test can compare the pixels after the draw has returned. The
        // length is the row stride times the height, which relies on the height being positive.
        drawn.assign(static_cast<const uint8_t*>(bits),
                     static_cast<const uint8_t*>(bits) +
                         size_t(DisplayRowStride(h->biWidth, h->biBitCount)) * h->biHeight);
        return 1;
    }
    std::vector<uint8_t> drawn;
};

// What the view shows while the green-screen panel is open: the key's
// overlay in place of the frame unless the eyedropper is on, and the matte
// while the matte button is down, both only with keying on for the shot.
TEST_F(CamImageDriver, TheGreenScreenPanelShowsTheOverlayOrTheMatte) {
    const int w = 48, h = 32, stride = DisplayRowStride(w, 24);
    std::vector<uint8_t> rows(size_t(stride) * h, 0);
    // Green screen on the left half, grey on the right.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t* p = &rows[size_t(y) * stride + 3 * x];
            if (x < w / 2) {
                // Bytes are in blue, green, red order.
                p[0] = 40, p[1] = 220, p[2] = 40;
            } else {
                p[0] = p[1] = p[2] = 128;
            }
        }
    const std::string file = corvex::test::UserFolder() + "/green.bmp";
    WriteFile(file, Bmp24(w, h, rows));
    ASSERT_EQ(corvex::shotkit::AttachSequence(*app, 0, {file}), 1);
    DibWindows windows;
    CamView* v = windows.MakeCamView(app, 0, false, RECT{0, 0, 480, 320});
    HDC dc = CreateCompatibleDC(nullptr);
    const ShInt s = v->shot;
    const int f = app->curFrame;
    app->SetShotScreenEnable(s, 1);
    // Fetches a reference bitmap directly from the scene. The caller has to free the block, and a
    // missing bitmap gives an empty vector, which the size check below catches for the overlay.
    auto screen = [&](int matte) {
        BITMAPINFOHEADER hdr{};
        void* bits = nullptr;
        app->GetScreenDIB(s, f, matte, hdr, &bits);
        std::vector<uint8_t> out;
        if (bits) out.assign(static_cast<uint8_t*>(bits), static_cast<uint8_t*>(bits) + size_t(stride) * h);
        std::free(bits);
        return out;
    };
    const std::vector<uint8_t> overlay = screen(0), matte = screen(1);
    ASSERT_EQ(overlay.size(), rows.size());
    // The frame, overlay and matte must differ from one another, or naming the drawn one would be
    // ambiguous.
    ASSERT_NE(overlay, rows);
    ASSERT_NE(matte, overlay);
    ASSERT_NE(matte, rows);
    // Which of the three the view drew (pixels only: row padding is not compared).
    auto named = [&](const std::vector<uint8_t>& drawn) -> std::string {
        auto same = [&](const std::vector<uint8_t>& want) {
            if (drawn.size() != want.size()) return false;
            for (int y = 0; y < h; y++)
                if (std::memcmp(drawn.data() + y * stride, want.data() + y * stride, 3 * w) != 0)
                    return false;
            return true;
        };
        return same(rows) ? "frame" : same(overlay) ? "overlay" : same(matte) ? "matte" : "something else";
    };
    struct Case {
        int open, keying, eyedropper, matteButton;
        const char* shown;
    };
    // The order of precedence can be read from the rows: a closed panel or keying switched off
    // shows the frame, then the matte button wins even with the eyedropper on, and the eyedropper
    // only takes away the overlay.
    for (const Case& c : {Case{0, 1, 0, 0, "frame"}, Case{1, 1, 0, 0, "overlay"}, Case{1, 1, 1, 0, "frame"},
                          Case{1, 1, 0, 1, "matte"}, Case{1, 1, 1, 1, "matte"}, Case{1, 0, 0, 0, "frame"},
                          Case{1, 0, 0, 1, "frame"}}) {
        app->SetShotScreenEnable(s, c.keying);
        app->greenPanelOpen = c.open;
        app->eyedropper = c.eyedropper;
        app->showGreenScreenMatte = c.matteButton;
        // Without this, a redraw that drew nothing would be judged by the previous case's bitmap;
        // an empty one is named "something else".
        windows.drawn.clear();
        v->ImageDriver(v->hwnd, dc);
        EXPECT_EQ(named(windows.drawn), c.shown)
            << "panel open " << c.open << ", keying " << c.keying << ", eyedropper " << c.eyedropper
            << ", matte " << c.matteButton;
    }
    app->greenPanelOpen = app->eyedropper = app->showGreenScreenMatte = 0;
    DeleteDC(dc);
}

// The roto matte view of an object whose outline finds no memory draws
// nothing (the window keeps its background, as when no bitmap can be had)
// and says why in the log; before, it drew the blank buffer, a matte in
// which nothing belonged to the object. With memory to spare the matte
// drawn is the one drawn without the shortage.
TEST_F(CamImageDriver, ARotoMatteWithoutMemoryForItsOutlineIsNotDrawn) {
    corvex::test::PoolScope inline_(0);
    const int w = 64, h = 36;
    const std::string file = corvex::test::UserFolder() + "/frame.bmp";
    WriteFile(file, Bmp24(w, h, RandomBytes(size_t(DisplayRowStride(w, 24)) * h)));
    ASSERT_EQ(corvex::shotkit::AttachSequence(*app, 0, {file}), 1);
    // A detailed star owned by a second object.
    const Pint o1 = app->NewObj(1);
    const double a = app->GetShotAspect(0);
    const Spline s = app->NewSpline(0, 0, nullptr, nullptr);
    app->SetSplinePtPos(s, 1, 0, PoinT(1, 0), 1, 1);
    // 2000 corner points alternate between radius 0.8 and 0.5. So many points make the outline's
    // memory requests large enough for some of the limits below to refuse them.
    for (int i = 0; i < 2000; i++) {
        const double t = 2 * M_PI * i / 2000, r = i % 2 ? 0.5 : 0.8;
        const int pt = app->AddSplinePt(s);
        app->SetSplinePtCorner(s, pt, 1);
        app->SetSplinePtPos(s, pt, 0, PoinT(a * r * std::cos(t), r * std::sin(t)), 1, 0);
    }
    app->SetSplineObj(s, o1);
    DibWindows windows;
    CamView* v = windows.MakeCamView(app, 0, false, RECT{0, 0, 640, 360});
    HDC dc = CreateCompatibleDC(nullptr);
    v->obj = o1;
    v->showRotoAlpha = 1;
    v->channel = 5;
    corvex::test::RecordingLog log;
    // The log is a global pointer and is aimed at a local object here, so it has to be put back
    // before that object goes out of scope.
    Loggia* before = loggia;
    loggia = &log;
    v->ImageDriver(v->hwnd, dc);
    const std::vector<uint8_t> want = windows.drawn;
    ASSERT_FALSE(want.empty());
    // A reference without a single 255 would be a blank matte and would prove nothing in the
    // comparisons.
    ASSERT_NE(std::count(want.begin(), want.end(), 255), 0);
    int failures = 0;
    // Seven limits, halving from 65536 down to 1024 bytes.
    for (size_t minBytes = 1 << 16; minBytes >= 1 << 10; minBytes /= 2) {
        SCOPED_TRACE(testing::Message() << "requests of " << minBytes << " bytes on refused");
        windows.drawn.clear();
        log.Clear();
        {
            // Lives in its own block, so the shortage covers just this one draw and not the checks
            // that follow.
            corvex::test::RefusedReallocs shortOfMemory(minBytes);
            v->ImageDriver(v->hwnd, dc);
        }
        // No message means that the outline got its memory despite the limit, so the matte has to
        // match the reference byte for byte.
        if (!log.Shows("Roto alpha: out of memory")) {
            EXPECT_TRUE(windows.drawn == want);
            continue;
        }
        failures++;
        EXPECT_TRUE(windows.drawn.empty());
    }
    // Makes sure that at least one limit really hit the outline; otherwise the loop could pass
    // without ever seeing the shortage handled.
    EXPECT_GT(failures, 0);
    loggia = before;
    DeleteDC(dc);
}

}  // namespace
