// The green-screen key: the colour test and its defaults, keys from a colour,
// the region test and the blip filter, automatic set-up from frames, keyed
// detection, the display bitmaps and the alpha matte, and the panel's
// handlers with their undo steps and view state.
#include "engine/autotrack/screen_checker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "engine/autotrack/blip_access.h"
#include "engine/images/easy_dib.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/still_images.h"
#include "engine/images/tracker_images.h"
#include "engine/platform/loggia.h"
#include "engine/platform/window_types.h"
#include "engine/prefs/color_prefs.h"
#include "engine/prefs/config_db.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene.h"
#include "testsupport/pool_scope.h"
#include "testsupport/recording_log.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"
#include "testsupport/vu_text.h"

namespace {

using corvex::test::PoolScope;
using corvex::test::RecordingLog;
using corvex::test::TempDir;

// Channels run 0 to 255 in the order r, g, b. Code that fills or reads bitmap rows has to swap
// them, since those rows hold b, g, r.
struct GsRGB {
    int r, g, b;
};

// A colour of luma m and chroma rho at the hue (degrees) in the key space,
// each channel rounded to 8 bits: the inverse of luma (r + 2g + b) / 4 and
// P = (r - m) 4/3, Q = (b - m) 4/3.
GsRGB GsHueColour(double hue, double m, double rho) {
    // P and Q are the chroma vector's two axes, so hue is its angle and rho its length. Hue -130,
    // m 0.55, rho 0.7 gives P -0.450 and Q -0.536, so r 0.213, b 0.148 and g (2.2 - 0.360) / 2 =
    // 0.920, which is 54, 235, 38 in bytes.
    const double P = rho * std::cos(hue * M_PI / 180), Q = rho * std::sin(hue * M_PI / 180);
    const double r = m + 0.75 * P, b = m + 0.75 * Q, g = (4 * m - r - b) / 2;
    // Clamping changes the colour's luma and chroma, because g was worked out from the unclamped r
    // and b. Hue -135 with m 0.3 and rho 0.7 wants r = b = -0.071; they become 0 while g stays
    // 171, so the luma ends near 0.334 instead of 0.3. A test colour near a threshold has to allow
    // for that.
    auto byte = [](double v) { return int(std::lround(std::fmin(std::fmax(v, 0.0), 1.0) * 255)); };
    return {byte(r), byte(g), byte(b)};
}

using GsPaint = std::function<GsRGB(int x, int y)>;

// Paints a w by h image pixel by pixel and saves it as a still. It returns void because a fatal
// ASSERT can only be used in a function that does.
void GsWriteFrame(const std::string& path, int w, int h, const GsPaint& paint) {
    ImgBuffer* img = MakeGenericImgBuffer(w, h, nullptr, 1);
    std::vector<uint8_t> row(size_t(w) * 3);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            const GsRGB c = paint(x, y);
            // SetPix on this buffer takes three bytes a pixel in bitmap order, blue first.
            // Swapping r and b here would mirror each painted hue about the -135 degree axis, and
            // the hue tests would then disagree with their paint.
            row[size_t(x) * 3] = uint8_t(c.b);
            row[size_t(x) * 3 + 1] = uint8_t(c.g);
            row[size_t(x) * 3 + 2] = uint8_t(c.r);
        }
        img->SetPix(0, y, w, row.data());
    }
    // A failed ASSERT leaves this helper but not the test that called it, so the test carries on
    // without the frame and its later checks fail as well.
    ASSERT_EQ(WriteStillImage(path.c_str(), img, nullptr, 1.0), 1);
    img->OptRelease();
}

constexpr GsRGB kGsGreen{0, 255, 0};
constexpr GsRGB kGsGrey{128, 128, 128};

// Fixture for the keying tests: a fresh scene, a log that records what is reported, and shot 0
// whose footage a test paints for itself. The temporary directories are members, so the image
// files outlive TearDown and go when the fixture is destroyed.
class ScreenKeyTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        // The global logger is swapped for the fixture's own and kept in before, so that TearDown
        // can put it back.
        before = loggia;
        loggia = &log;
    }
    void TearDown() override {
        // The logger goes back first: log is a member that dies with the fixture, and the global
        // pointer must not outlast it. FlushShots needs app, so it comes ahead of the base
        // TearDown.
        loggia = before;
        app->FlushShots();
        FreshSceneTest::TearDown();
    }
    // One frame (or n) of shot 0 painted by paint.
    void Footage(int w, int h, const GsPaint& paint, int n = 1, double aspect = 0) {
        // Each call gets a directory of its own, so a test that calls Footage in a loop gives shot
        // 0 a different path each time, although the file names repeat.
        dirs.push_back(std::make_unique<TempDir>());
        for (int f = 0; f < n; f++) {
            char name[32];
            // File numbers start at 1 while frames start at 0, so frame f is read from number f +
            // 1.
            std::snprintf(name, sizeof name, "/key.%04d.bmp", f + 1);
            GsWriteFrame(dirs.back()->path() + name, w, h, paint);
        }
        {
            // The shot edits are kept out of the undo list, because the panel tests compare undo
            // counts exactly. The inner block ends the suspension before the flush.
            UndoSuspender quiet(app);
            app->SetShotName(0, (dirs.back()->path() + "/key.0001.bmp").c_str());
            app->SetShotStart(0, 0);
            app->SetShotEnd(0, n - 1);
            // An aspect of 0 stands for w / h, which makes the pixels square. Any other value
            // stretches them: 3.0 on a 64 x 40 frame gives a pixel aspect of 3.0 / 1.6 = 1.875.
            app->SetShotAspect(0, aspect > 0 ? aspect : double(w) / h);
        }
        app->FlushShot(0);
    }
    bool Logged(const std::string& text) { return log.Shows(text); }
    std::vector<std::unique_ptr<TempDir>> dirs;
    RecordingLog log;
    Loggia* before = nullptr;
};

// ---- The colour test ----

TEST_F(ScreenKeyTest, DefaultKeyTakesGreenAndRefusesGreyDarkAndOffHueColours) {
    // The values of a new scene's shot. Later expectations are built on them: hue -135, radius 20
    // and coverage 75 come back in the region, undo and defaults tests.
    EXPECT_DOUBLE_EQ(app->GetShotScreenLuma(0), 0.375);
    EXPECT_DOUBLE_EQ(app->GetShotScreenChroma(0), 0.25);
    EXPECT_DOUBLE_EQ(app->GetShotScreenHue(0), -135);
    EXPECT_DOUBLE_EQ(app->GetShotScreenHueTol(0), 10);
    EXPECT_DOUBLE_EQ(app->GetShotScreenRadius(0), 20);
    EXPECT_DOUBLE_EQ(app->GetShotScreenCoverage(0), 75);
    EXPECT_EQ(app->GetShotScreenEnable(0), 0);

    // The last argument is the channel scale: a channel value is divided by it, so 255 counts as
    // 255 / 256 = 0.996. Green's luma is half of that, 0.498, and its chroma is 0.996 x 0.943 =
    // 0.939.
    ScreenChecker key(app, 0, 256);
    // Pure green: luma 0.498, along 0.939, across 0.
    EXPECT_NEAR(key.luma[1] * 255, 0.498, 0.001);
    // The chroma vector is turned into the key's own axes: along points at the key hue and across
    // is at right angles to it. Green lies exactly at -135 degrees, so its whole chroma falls on
    // along and nothing on across.
    EXPECT_NEAR(key.along[1] * 255, 0.939, 0.001);
    EXPECT_NEAR(key.across[1] * 255, 0.0, 1e-6);

    // Each of these four colours misses or meets one limit by a clear margin: 5 and 30 degrees
    // against a tolerance of 10, luma about 0.33 against 0.375, chroma 0.2 against 0.25. Rounding
    // to bytes therefore cannot change the outcome.
    const GsRGB near = GsHueColour(-130, 0.55, 0.7), off = GsHueColour(-105, 0.55, 0.7);
    const GsRGB dim = GsHueColour(-135, 0.3, 0.7), pale = GsHueColour(-135, 0.6, 0.2);
    struct Case {
        const char* what;
        GsRGB c;
        int screen;
    } cases[] = {
        {"pure green", kGsGreen, 1},
        {"mid grey", kGsGrey, 0},
        {"white", {255, 255, 255}, 0},
        {"5 degrees off the key hue", near, 1},
        {"30 degrees off the key hue", off, 0},
        {"below the luma threshold", dim, 0},
        {"below the chroma threshold", pale, 0},
        {"pure blue", {0, 0, 255}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(key.IsScreen(c.c.r, c.c.g, c.c.b), c.screen) << c.what;

    // The same key at 16-bit scale. Here 255 / 65536 is 0.004, far below the luma threshold, so a
    // checker must be built with the scale of the pixels it is going to test.
    ScreenChecker wide(app, 0, 0x10000);
    EXPECT_EQ(wide.IsScreen(0, 65535, 0), 1);
    EXPECT_EQ(wide.IsScreen(0, 255, 0), 0);  // 8-bit green is black at this scale

    // The nominal colour lies halfway between each threshold and 1: luma (0.375 + 1) / 2 = 0.6875
    // and chroma (0.25 + 1) / 2 = 0.625 at hue -135. That gives r = b = 0.356, or 91, and g =
    // 1.019, which is held at 255.
    int r = 0, g = 0, b = 0;
    key.Nominal(r, g, b);
    EXPECT_EQ(r, 91);
    EXPECT_EQ(g, 255);
    EXPECT_EQ(b, 91);
    EXPECT_EQ(key.IsScreen(r, g, b), 1);
}

TEST_F(ScreenKeyTest, KeyFromAColourMakesThatColourNominal) {
    UndoSuspender quiet(app);
    app->SetShotKeyColorFromRGB(0, 0x00FF00);
    EXPECT_NEAR(app->GetShotScreenHue(0), -135, 1e-9);
    EXPECT_NEAR(app->GetShotScreenLuma(0), 0, 1e-12);
    EXPECT_NEAR(app->GetShotScreenChroma(0), 0.8856, 5e-5);

    // Colours whose luma and chroma are at least 0.5 become the nominal colour.
    for (GsRGB c : {GsRGB{40, 250, 60}, GsRGB{20, 240, 200}, GsRGB{0, 255, 0}}) {
        // The packed colour has red in the low byte, then green, then blue, so 0x00FF00 is green
        // and 0xFF0000 is blue.
        app->SetShotKeyColorFromRGB(0, c.r | (c.g << 8) | (c.b << 16));
        int r = 0, g = 0, b = 0;
        // A new checker is built for each colour so that it picks up the shot's current key. The
        // tolerance of 1 covers the rounding and the step from the 255 scale to the 256 scale.
        ScreenChecker(app, 0, 256).Nominal(r, g, b);
        EXPECT_NEAR(r, c.r, 1) << c.r << "," << c.g << "," << c.b;
        EXPECT_NEAR(g, c.g, 1);
        EXPECT_NEAR(b, c.b, 1);
    }
    // Pure blue: luma 0.25 is below 0.5, so half of it; its chroma 1.054 is capped.
    app->SetShotKeyColorFromRGB(0, 0xFF0000);
    // For blue, r - m is -0.25 and b - m is 0.75, so P is -1/3 and Q is 1. That makes the hue
    // about 108.4 degrees and the chroma 1.054, for which 2v - 1 would be 1.108, above the cap of
    // 1.
    EXPECT_NEAR(app->GetShotScreenHue(0), std::atan2(1.0, -1.0 / 3) * 180 / M_PI, 1e-9);
    EXPECT_NEAR(app->GetShotScreenLuma(0), 0.125, 1e-12);
    EXPECT_DOUBLE_EQ(app->GetShotScreenChroma(0), 1.0);
}

// The result is the first hue minus the second, brought into the half turn either side of 0 with
// its sign kept: -178 - 175 = -353, plus 360 is 7. A plain subtraction would make near neighbours
// at the wrap look almost a full turn apart.
TEST(ScreenHue, DifferencesFoldAcrossTheWrap) {
    EXPECT_DOUBLE_EQ(ScreenHueDifference(-178, 175), 7);
    EXPECT_DOUBLE_EQ(ScreenHueDifference(175, -178), -7);
    EXPECT_DOUBLE_EQ(ScreenHueDifference(10, -10), 20);
    EXPECT_DOUBLE_EQ(ScreenHueDifference(359, 0), -1);
}

// ---- The region test ----

// A 16-bit frame: screen green in the columns and rows that screen() names, grey elsewhere.
struct GsSub {
    // Fills the sub-image by hand so that InRegion can be tested without files or a shot's
    // footage. The grey 32896 is 128 x 257, the 16-bit form of the 8-bit grey used elsewhere.
    GsSub(int w, int h, const std::function<bool(int, int)>& screen) {
        image.width = w;
        image.height = h;
        // Rows are padded to a multiple of four pixels, so a pixel is found at y * stride + x, not
        // y * width + x.
        image.stride = (w + 3) & ~3;
        image.first = 0;
        image.capacity = image.stride * h;
        image.pixels = static_cast<Pixel*>(std::malloc(sizeof(Pixel) * size_t(image.capacity + 2)));
        image.right = w;
        image.bottom = h;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                image.pixels[y * image.stride + x] =
                    screen(x, y) ? Pixel{0, 65535, 0, 0} : Pixel{32896, 32896, 32896, 0};
    }
    // The struct owns its malloc'd pixels, so it must not be copied: both copies would free the
    // same block. The tests keep each one as a named local.
    ~GsSub() { std::free(image.pixels); }
    SubImage image;
};

// Maps a pixel to the -1..1 image coordinates of its centre. Column 100 of 200 gives 100.5 x 2 /
// 200 - 1 = 0.005; the way back, (u + 1) * w / 2, yields x + 0.5, not x.
FPoint GsUV(double x, double y, int w, int h) {
    return FPoint{float((x + 0.5) * 2 / w - 1), float((y + 0.5) * 2 / h - 1)};
}

TEST_F(ScreenKeyTest, RegionTestCountsTheClippedBoxAgainstTheCoverage) {
    const int w = 200, h = 100;
    ScreenChecker key(app, 0, 0x10000);
    // PrepRegion turns the shot's radius and coverage percentage into the box's half sizes and a
    // fraction. It has to run before InRegion, and again after the shot's aspect changes.
    key.PrepRegion();
    ASSERT_DOUBLE_EQ(key.radiusAcross, 20);
    ASSERT_DOUBLE_EQ(key.radiusDown, 20);
    ASSERT_DOUBLE_EQ(key.coverage, 0.75);
    // The box around pixel (100, 50) is columns 80..120 and rows 30..70 (41 x 41).
    struct Case {
        const char* what;
        double x, y;
        int screenColumns;  // columns below this are screen
        int kept;
    } cases[] = {
        {"80 percent screen", 100, 50, 80 + 33, 1},
        {"70 percent screen", 100, 50, 80 + 29, 0},
        {"all screen", 100, 50, w, 1},
        // Box 0..23 x 0..23: 20 of 24 columns are screen (83 %), though only
        // 28 % of a full 41 x 41 box would be.
        {"corner, clipped box", 3, 3, 20, 1},
        {"corner, clipped box, too little", 3, 3, 16, 0},
        {"right edge, clipped box", 199, 50, 0, 0},
        {"outside the image", 500, 50, w, 0},
        {"far outside the image", -1e9, 1e9, w, 0},
    };
    // The box covers 41 columns, so 33 of screen are 80.5 percent and 29 are 70.7 percent, on
    // either side of the 75 limit. In the clipped corner, 20 of 24 columns pass and 16 of 24, or
    // 67 percent, do not.
    for (const Case& c : cases) {
        GsSub sub(w, h, [&](int x, int) { return x < c.screenColumns; });
        EXPECT_EQ(key.InRegion(GsUV(c.x, c.y, w, h), &sub.image), c.kept) << c.what;
    }
    // With the whole image screen, coverage cannot be the reason for a refusal, so the NaN point
    // is turned down for its position. The last pixel, whose box is clipped to 21 x 21, is still
    // accepted.
    GsSub all(w, h, [](int, int) { return true; });
    EXPECT_EQ(key.InRegion(FPoint{NAN, 0}, &all.image), 0);
    EXPECT_EQ(key.InRegion(GsUV(199, 99, w, h), &all.image), 1);

    // Wide pixels: the box reaches twice as many rows down.
    {
        UndoSuspender quiet(app);
        // This aspect makes the pixels twice as wide as they are high. To cover the same distance
        // on the picture, 20 pixels across need 20 x 2 = 40 rows down.
        app->SetShotAspect(0, 2.0 * app->GetWidth(0) / app->GetHeight(0));
    }
    key.PrepRegion();
    EXPECT_NEAR(key.radiusDown, 40, 1e-9);
}

// Checks how the filter shrinks the list in place: blips before the given first index are left
// alone, later ones are tested, survivors move down, and count is lowered through the reference.
TEST_F(ScreenKeyTest, ScreenBlipsDropsOnlyNewBlipsOffTheScreen) {
    const int w = 160, h = 80;
    Footage(w, h, [](int x, int) { return x < 80 ? kGsGreen : kGsGrey; });
    auto blip = [&](double x, double y, int amplitude) {
        Blip b = DefaultBlip();
        b.type = kBlipSmallBright;
        b.uv = GsUV(x, y, w, h);
        b.amplitude = uint16_t(amplitude);
        return b;
    };
    // Two blips of an earlier pass on the grey, then four new ones.
    std::vector<Blip> blips = {blip(120, 40, 5000),  blip(140, 20, 5000), blip(30, 40, 300),
                               blip(120, 40, 1000), blip(50, 20, 40000), blip(140, 60, 65535)};
    int histogram[384] = {};
    // The histogram has 64 amplitude levels to a bin, with the last bin taking the overflow: 300
    // falls in bin 4, 1000 in bin 15, while 40000 (625) and 65535 (1023) both end in bin 383. The
    // filter has to use the same rule to take a dropped blip out of the bin it was counted in.
    for (size_t i = 2; i < blips.size(); i++) histogram[std::min(blips[i].amplitude >> 6, 383)]++;
    int count = int(blips.size());
    // The 2 is the index of the first new blip. Entries from count up to the vector's size are
    // left over after the call and mean nothing.
    app->ScreenBlips(0, 0, blips.data(), count, 2, histogram);
    ASSERT_EQ(count, 4);
    EXPECT_FLOAT_EQ(blips[0].uv.x, GsUV(120, 40, w, h).x);  // earlier pass untouched
    EXPECT_FLOAT_EQ(blips[1].uv.x, GsUV(140, 20, w, h).x);
    EXPECT_EQ(blips[2].amplitude, 300);  // the green ones, in order
    // This slot held the dropped 1000; the 40000 moved down from index 4 to fill the gap.
    EXPECT_EQ(blips[3].amplitude, 40000);
    // The dropped 1000 (bin 15) and 65535 (bin 383) left the histogram; the kept stayed.
    EXPECT_EQ(histogram[15], 0);
    EXPECT_EQ(histogram[383], 1);  // 40000 stays
    EXPECT_EQ(histogram[4], 1);
    // The histogram was filled from the four new blips alone, so two are left after two drops; the
    // earlier pass is not in it.
    EXPECT_EQ(std::accumulate(histogram, histogram + 384, 0), 2);

    // Nothing new: nothing tested, nothing changes.
    int none = 2;
    app->ScreenBlips(0, 0, blips.data(), none, 2, histogram);
    EXPECT_EQ(none, 2);
}

// ---- Automatic set-up ----

TEST_F(ScreenKeyTest, AutoSetRecoversTheHueOfAGreenFrameWithAGreySubject) {
    const GsRGB screen = GsHueColour(-130, 0.55, 0.6);
    // Sizes that split into whole cells, and ones that leave partial and
    // empty cells at the right and bottom edges.
    struct Size {
        int w, h;
    } sizes[] = {{192, 128}, {100, 70}, {47, 31}};
    // The frame is measured on a grid of 48 x 32 cells. 192 x 128 gives whole cells of 4 x 4,
    // while 47 x 31 has fewer columns and rows than the grid has cells.
    for (const Size& s : sizes) {
        Footage(s.w, s.h, [&](int x, int y) {
            const bool subject = x > s.w / 3 && x < s.w * 2 / 3 && y > s.h / 4;
            return subject ? GsRGB{150, 150, 150} : screen;
        });
        ScreenChecker(app, 0, 0x10000).AutoSet(0);
        // The hue is compared exactly even though rounding to bytes shifts the painted hue a
        // little. That works because the result is a whole degree picked by the cells' votes, not
        // an average of their angles.
        EXPECT_DOUBLE_EQ(app->GetShotScreenHue(0), -130) << s.w << "x" << s.h;
        // The thresholds are set to half of what was measured on the winning cells, luma 0.55 to
        // 0.275 and chroma 0.6 to 0.3, which leaves room for a screen that is lit unevenly.
        EXPECT_NEAR(app->GetShotScreenLuma(0), 0.5 * 0.55, 0.004) << s.w << "x" << s.h;
        // Cells straddling the subject's edge dilute the chroma a little.
        EXPECT_NEAR(app->GetShotScreenChroma(0), 0.5 * 0.6, 0.015) << s.w << "x" << s.h;
        EXPECT_DOUBLE_EQ(app->GetShotScreenHueTol(0), 10);
        EXPECT_DOUBLE_EQ(app->GetShotScreenRadius(0), 20);
        EXPECT_DOUBLE_EQ(app->GetShotScreenCoverage(0), 75);
        // The derived key takes the screen and leaves the subject.
        ScreenChecker key(app, 0, 256);
        EXPECT_EQ(key.IsScreen(screen.r, screen.g, screen.b), 1);
        EXPECT_EQ(key.IsScreen(150, 150, 150), 0);
    }
}

TEST_F(ScreenKeyTest, AutoSetOnExactGreysVotesNoCell) {
    // 96 x 64: cells of 2 x 2, grey level by cell column.
    Footage(96, 64, [](int x, int) {
        // Dividing x by 2 keeps the grey constant within a cell, so the levels run from 40 in the
        // first cell column to 228 in the last, and no cell mixes two of them.
        const int v = 40 + 4 * (x / 2);
        return GsRGB{v, v, v};
    });
    ScreenChecker(app, 0, 0x10000).AutoSet(0);
    double mean = 0;
    // An 8-bit level is widened to 16 bits by 257 and then divided by 65536. The mean level is
    // 134, so the mean luma is about 0.525 and the threshold about 0.263.
    for (int i = 0; i < 48; i++) mean += (40 + 4 * i) * 257.0 / 65536;
    mean /= 48;
    // Grey has no hue, so no cell votes and the hue falls back to 0. The luma is still the average
    // over the cells, which shows that this case does not divide by an empty count.
    EXPECT_DOUBLE_EQ(app->GetShotScreenHue(0), 0);
    EXPECT_NEAR(app->GetShotScreenChroma(0), 0, 1e-12);
    EXPECT_NEAR(app->GetShotScreenLuma(0), 0.5 * mean, 1e-9);
}

TEST_F(ScreenKeyTest, AutoSetAveragesCellsAcrossTheHueWrap) {
    // 41 cell columns at hue 175 and 7 at -178: 7 degrees apart.
    const GsRGB a = GsHueColour(175, 0.4, 0.5), b = GsHueColour(-178, 0.7, 0.5);
    // The 41 columns win the vote for 175. The other 7 lie at a folded distance of 7 degrees,
    // within reach of the winner, so they count towards the averages.
    Footage(96, 64, [&](int x, int) { return x / 2 < 41 ? a : b; });
    ScreenChecker(app, 0, 0x10000).AutoSet(0);
    EXPECT_DOUBLE_EQ(app->GetShotScreenHue(0), 175);
    auto luma = [](GsRGB c) { return (c.r + 2 * c.g + c.b) * 257.0 / 4 / 65536; };
    // Without the fold, the cells at -178 would seem 353 degrees away and be left out, and the
    // threshold would be half of the first colour's luma alone. The two lumas, 0.4 and 0.7, are
    // far enough apart to show that.
    EXPECT_NEAR(app->GetShotScreenLuma(0), 0.5 * (41 * luma(a) + 7 * luma(b)) / 48, 1e-9);
}

// ---- Keyed detection ----

TEST_F(ScreenKeyTest, KeyedDetectionKeepsOnlyTheBlipsOnTheScreen) {
    const int w = 240, h = 120;
    struct Spot {
        double x, y;
    };
    // The spots stay at least 30 pixels from the border at column 120, and the key's box reaches
    // 20. No box therefore mixes green and grey, and the coverage limit plays no part in the
    // outcome.
    const std::vector<Spot> onGreen = {{30, 30}, {60, 60}, {90, 90}, {30, 90}};
    const std::vector<Spot> onGrey = {{150, 30}, {180, 60}, {210, 90}, {210, 30}};
    auto shade = [&](int x, int y) {
        double k = 1;
        for (const auto* list : {&onGreen, &onGrey})
            for (const Spot& s : *list) {
                // Off the pixel grid, so that one pixel holds the minimum.
                const double dx = x + 0.5 - (s.x + 0.3), dy = y + 0.5 - (s.y + 0.2);
                // Each spot is a smooth dip to about half brightness with a sigma of 1.6 pixels.
                // The spots are far enough apart for their dips not to overlap noticeably.
                k -= 0.5 * std::exp(-(dx * dx + dy * dy) / (2 * 1.6 * 1.6));
            }
        return k;
    };
    Footage(w, h, [&](int x, int y) {
        const double k = shade(x, y);
        const GsRGB base = x < w / 2 ? GsRGB{60, 200, 70} : kGsGrey;
        auto at = [k](int v) { return int(std::lround(v * k)); };
        return GsRGB{at(base.r), at(base.g), at(base.b)};
    });
    {
        UndoSuspender quiet(app);
        // The blip size of 7 pixels suits the painted dips, and the settings are made without undo
        // steps.
        app->SetShotBigBlipSize(0, 7);
        app->SetShotSmallBlipSize(0, 7);
        app->SetShotSmallBlipDens(0, 0.002);
    }
    // A precondition for the rest: the painted green must pass the default key. Its hue is about
    // -139 degrees, 4 off the key, with luma 0.52 and chroma 0.50.
    ASSERT_EQ(ScreenChecker(app, 0, 256).IsScreen(60, 200, 70), 1);
    // Counts the blips within 2 pixels of a spot, after mapping their coordinates back to pixels.
    // Expecting exactly 1 catches duplicates as well as misses.
    auto found = [&](const Spot& s) {
        int n = 0;
        for (int i = 0; i < app->NBlip(0, 0); i++) {
            Blip b;
            if (!app->GetBlip(0, 0, i, b)) continue;
            if (std::hypot((b.uv.x + 1) * w / 2 - s.x, (b.uv.y + 1) * h / 2 - s.y) < 2) n++;
        }
        return n;
    };
    // The unkeyed pass comes first to show that the grey spots can be detected at all. Without it,
    // their absence in the keyed pass would prove nothing.
    ASSERT_EQ(app->FindBlipsInRange(0, 0, 0), 1);
    for (const Spot& s : onGreen) EXPECT_EQ(found(s), 1) << "unkeyed, green " << s.x << "," << s.y;
    for (const Spot& s : onGrey) EXPECT_EQ(found(s), 1) << "unkeyed, grey " << s.x << "," << s.y;

    {
        UndoSuspender quiet(app);
        app->SetShotScreenEnable(0, 1);
    }
    // Detection runs again on the same frame. Finding one blip per green spot, not two, shows that
    // the new pass replaces the old blips.
    ASSERT_EQ(app->FindBlipsInRange(0, 0, 0), 1);
    for (const Spot& s : onGreen) EXPECT_EQ(found(s), 1) << "keyed, green " << s.x << "," << s.y;
    for (const Spot& s : onGrey) EXPECT_EQ(found(s), 0) << "keyed, grey " << s.x << "," << s.y;
    // This also covers blips that belong to no painted spot: whatever was detected has to lie in
    // the green half.
    for (int i = 0; i < app->NBlip(0, 0); i++) {
        Blip b;
        if (app->GetBlip(0, 0, i, b)) {
            EXPECT_LT((b.uv.x + 1) * w / 2, w / 2) << "blip " << i;
        }
    }
}

// ---- Display bitmaps ----

// The bitmap row of image row y (bottom-up memory).
const uint8_t* GsRow(const BITMAPINFOHEADER& hdr, const void* bits, int y, int bytesPerPixel) {
    // Rows are padded to a multiple of 4 bytes and the last image row is stored first. In a 40-row
    // bitmap, image row 0 is memory row 39.
    const int rowBytes = (bytesPerPixel * hdr.biWidth + 3) & ~3;
    return static_cast<const uint8_t*>(bits) + size_t(hdr.biHeight - 1 - y) * rowBytes;
}

// The white pixel in the top right corner makes the picture differ from its upside-down copy, so
// reading the rows in the wrong order is noticed.
GsRGB GsDisplayFrame(int x, int y, int w) {
    if (y == 0 && x == w - 1) return {255, 255, 255};  // marks the top row
    if (x < w / 2) return kGsGreen;
    return {200, 50, 50};
}

TEST_F(ScreenKeyTest, OverlayPatternsTheScreenAndCopiesTheRest) {
    struct Case {
        int w, h;
        double aspect, opacity;
        int cell, shift;
    } cases[] = {
        {64, 40, 64.0 / 40, 0.25, 16, 0},
        {64, 40, 3.0, 1.0, 16, 1},  // tall pixels: pattern rows doubled
        {64, 40, 64.0 / 40, 0.0, 16, 0},
        {4000, 4, 1000.0, 0.5, 32, 0},
        {8192, 2, 4096.0, 0.5, 64, 0},
    };
    for (const Case& c : cases) {
        Footage(c.w, c.h, [&](int x, int y) { return GsDisplayFrame(x, y, c.w); }, 1, c.aspect);
        // The opacity is turned into 256ths for the blend, 0.25 into 64. At 0 the screen shows its
        // own colour, and at 1.0 the pattern covers it fully.
        app->greenScreenAlpha = c.opacity;
        const int op = int(std::lround(256 * c.opacity));
        const int pref[2] = {ColorPref(292), ColorPref(293)};
        BITMAPINFOHEADER hdr{};
        void* bits = nullptr;
        app->GetScreenDIB(0, 0, 0, hdr, &bits);
        ASSERT_NE(bits, nullptr);
        EXPECT_EQ(hdr.biWidth, c.w);
        EXPECT_EQ(hdr.biHeight, c.h);
        EXPECT_EQ(hdr.biBitCount, 24);
        int wrong = 0;
        for (int y = 0; y < c.h; y++) {
            const uint8_t* row = GsRow(hdr, bits, y, 3);
            for (int x = 0; x < c.w; x++) {
                const GsRGB p = GsDisplayFrame(x, y, c.w);
                const int src[3] = {p.b, p.g, p.r};
                int want[3] = {src[0], src[1], src[2]};
                if (x < c.w / 2 && !(y == 0 && x == c.w - 1)) {
                    // The exclusive or makes a checkerboard: with a cell of 16, x = 16 at y = 0
                    // takes the second colour and at y = 16 the first again. Shifting y by 1 makes
                    // each square span 32 rows.
                    const int col = pref[((x ^ (y >> c.shift)) & c.cell) ? 1 : 0];
                    // Preference colours have red in the low byte, while the bitmap stores blue
                    // first, so the channels are taken from the high byte down.
                    const int ch[3] = {(col >> 16) & 255, (col >> 8) & 255, col & 255};
                    // Both products are cut to whole numbers before they are added, and the
                    // expected bytes depend on that. At opacity 0.25 a source value of 255
                    // contributes (255 x 192) >> 8 = 191; rounding the sum instead could be off by
                    // one.
                    for (int k = 0; k < 3; k++)
                        want[k] = (op == 256 ? ch[k] : (ch[k] * op) >> 8) + ((src[k] * (256 - op)) >> 8);
                }
                for (int k = 0; k < 3; k++) wrong += row[3 * x + k] != want[k];
            }
        }
        // Mismatches are counted and checked once per case, because a separate check on each byte
        // could print tens of thousands of failures.
        EXPECT_EQ(wrong, 0) << c.w << "x" << c.h << " opacity " << c.opacity;
        // GetScreenDIB hands the pixel block to its caller, who releases it with free.
        std::free(bits);
    }
}

TEST_F(ScreenKeyTest, MatteIsWhiteOnTheScreenAndTheSameOnAnyThreadCount) {
    const int w = 96, h = 50;
    Footage(w, h, [&](int x, int y) { return GsDisplayFrame(x, y, w); });
    std::vector<std::string> runs;
    for (int threads : {0, 1, 8}) {
        // The pool size holds for the block of this loop pass, so both the overlay and the matte
        // are drawn with the same number of threads.
        PoolScope pool(threads);
        for (int matte : {0, 1}) {
            BITMAPINFOHEADER hdr{};
            void* bits = nullptr;
            app->GetScreenDIB(0, 0, matte, hdr, &bits);
            ASSERT_NE(bits, nullptr);
            if (matte) {
                for (int y : {0, h / 2, h - 1})
                    for (int x : {0, w / 2 - 1, w / 2, w - 1}) {
                        // The columns sampled are the two edges and the pair where green meets
                        // red. The white corner pixel is bright but has no chroma, so it has to
                        // come out black.
                        const int want = (x < w / 2) ? 255 : 0;
                        for (int k = 0; k < 3; k++) {
                            EXPECT_EQ(GsRow(hdr, bits, y, 3)[3 * x + k], want) << x << "," << y;
                        }
                    }
            }
            runs.emplace_back(static_cast<const char*>(bits), size_t(((3 * w + 3) & ~3) * h));
            std::free(bits);
        }
    }
    // Runs alternate between overlay (even) and matte (odd), so run i is compared with the first
    // run of its own kind. The comparison takes in the whole block, so a band of rows drawn
    // differently by one thread would show.
    for (size_t i = 2; i < runs.size(); i++) EXPECT_EQ(runs[i], runs[i % 2]) << "run " << i;
}

TEST_F(ScreenKeyTest, MattedBitmapKeepsTheBitmapByteOrder) {
    const int w = 30, h = 12;
    // Red top rows, blue bottom rows, green screen on the left third.
    auto paint = [&](int x, int y) {
        // Red and blue are used because swapping the two channels turns one into the other, and
        // having them in the top and bottom halves shows a flipped row order too.
        if (x < 10) return kGsGreen;
        return y < 6 ? GsRGB{255, 0, 0} : GsRGB{0, 0, 255};
    };
    Footage(w, h, paint);
    BITMAPINFOHEADER hdr{};
    void* bits = nullptr;
    app->GetMattedDIB32(0, 0, hdr, &bits);
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(hdr.biBitCount, 32);
    const uint8_t* red = GsRow(hdr, bits, 0, 4) + 4 * 20;
    const uint8_t* blue = GsRow(hdr, bits, h - 1, 4) + 4 * 20;
    const uint8_t* green = GsRow(hdr, bits, 3, 4) + 4 * 2;
    // The bytes are blue, green, red, alpha. Alpha is 255 off the screen and 0 on it, and a screen
    // pixel keeps its green: cutting it out does not blacken it.
    EXPECT_EQ(std::vector<int>(red, red + 4), (std::vector<int>{0, 0, 255, 255}));
    EXPECT_EQ(std::vector<int>(blue, blue + 4), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(std::vector<int>(green, green + 4), (std::vector<int>{0, 255, 0, 0}));

    // An outside reader sees the colours where they were painted.
    if (corvex::test::PythonHas({"PIL"})) {
        TempDir dir;
        EasyDIB32 dib(hdr, bits);
        ASSERT_EQ(dib.Save(dir.file("matted.bmp").c_str()), 1);
        const std::string out = corvex::test::RunPython(
            "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
            "print(im.getpixel((20, 0)), im.getpixel((20, 11)), im.getpixel((2, 3)))\n",
            {dir.file("matted.bmp")});
        EXPECT_EQ(out, "(255, 0, 0) (0, 0, 255) (0, 255, 0)\n");
    } else {
        // Only this branch frees the block; the other hands it to the EasyDIB32.
        std::free(bits);
    }
}

// ---- The alpha matte ----

struct GsBuffer {
    // Takes one reference for as long as the object lives and gives it back at the end, also when
    // an ASSERT leaves the test early. It must not be copied, since a copy would release a
    // reference it never took.
    explicit GsBuffer(ImgBuffer* b) : buf(b) { buf->OptAddRef(); }
    ~GsBuffer() { buf->OptRelease(); }
    ImgBuffer* buf;
};

// A 40 x 20 frame: screen green left of column 16, grey, and black from column 32.
ImgBuffer* GsAlphaSource() {
    const int w = 40, h = 20;
    ImgBuffer* img = MakeGenericImgBuffer(w, h, nullptr, 1);
    std::vector<uint8_t> row(size_t(w) * 3);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            const GsRGB c = x < 16 ? kGsGreen : x < 32 ? kGsGrey : GsRGB{0, 0, 0};
            row[size_t(x) * 3] = uint8_t(c.b);
            row[size_t(x) * 3 + 1] = uint8_t(c.g);
            row[size_t(x) * 3 + 2] = uint8_t(c.r);
        }
        img->SetPix(0, y, w, row.data());
    }
    return img;
}

// Rows below 5 held alpha 0 before the key.
void GsPresetAlpha(ImgBuffer* img) {
    img->SetAlphaMode(1);
    std::vector<uint8_t> row(size_t(img->Wid()));
    for (int y = 0; y < img->Hei(); y++) {
        std::fill(row.begin(), row.end(), y < 5 ? 0 : 255);
        img->SetAlpha(0, y, img->Wid(), row.data());
    }
}

// Runs the matte through its destinations: the source's alpha plane, or the colour channels of a
// target. Merging combines the new matte with the alpha found there, so a pixel stays opaque only
// if both agree.
TEST_F(ScreenKeyTest, AlphaMatteWithAndWithoutTargetAndMerge) {
    const int w = 40, h = 20;
    struct Case {
        const char* what;
        int target;  // 0 none, 8 or 16 bits
        int merge;
    } cases[] = {
        {"alpha of the source", 0, 0},      {"merged into the source's alpha", 0, 1},
        {"grey into an 8-bit target", 8, 0}, {"grey into a 16-bit target", 16, 0},
        {"merged into the target's alpha", 16, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<uint8_t>> results;
        for (int threads : {1, 8}) {
            PoolScope pool(threads);
            GsBuffer source(GsAlphaSource());
            std::unique_ptr<GsBuffer> target;
            if (c.target == 8) target = std::make_unique<GsBuffer>(MakeGenericImgBuffer(w, h, nullptr, 1));
            if (c.target == 16) target = std::make_unique<GsBuffer>(MakeGenericImgBuffer16(w, h, nullptr, 1));
            // The earlier alpha belongs in the image that is going to be written, the target if
            // there is one and otherwise the source, and it has to be there before the call.
            if (c.merge) GsPresetAlpha(target ? target->buf : source.buf);
            app->SetGrnScrnAlpha(cam, 0, source.buf, target ? target->buf : nullptr, c.merge);

            std::vector<uint8_t> alpha(size_t(w) * h);
            for (int y = 0; y < h; y++) {
                if (!target) {
                    ASSERT_NE(source.buf->GetAlphaData(), nullptr) << c.what;
                    source.buf->GetAlpha(0, y, w, &alpha[size_t(y) * w]);
                } else {
                    std::vector<Pixel> px(static_cast<size_t>(w) + 0);
                    target->buf->GetPix(0, y, w, px.data());
                    for (int x = 0; x < w; x++) {
                        EXPECT_EQ(px[size_t(x)].r, px[size_t(x)].g);
                        EXPECT_EQ(px[size_t(x)].r, px[size_t(x)].b);
                        // Pixels are read back at 16 bits for either depth, and dividing by 257
                        // returns them to bytes: 65535 becomes 255.
                        alpha[size_t(y) * w + x] = uint8_t(px[size_t(x)].r / 257);
                    }
                }
            }
            int wrong = 0;
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    // Screen columns are 0 in each case, and with merging so are rows 0 to 4.
                    // Black columns are 255 here: unmerged, the matte looks only at the key, and
                    // merged, the preset plane says 255 from row 5 down.
                    const int want = (x < 16 || (c.merge && y < 5)) ? 0 : 255;
                    wrong += alpha[size_t(y) * w + x] != want;
                }
            EXPECT_EQ(wrong, 0) << c.what << " on " << threads << " threads";
            results.push_back(alpha);
        }
        // Compares the result on one thread with that on eight, byte for byte.
        EXPECT_EQ(results[0], results[1]) << c.what;
    }
}

TEST_F(ScreenKeyTest, AlphaMergeIntoASourceWithoutPlaneKeepsWhatItReadsAs) {
    const int w = 40, h = 20;
    GsBuffer source(GsAlphaSource());
    // Confirms the starting point: the source has no alpha plane, so the call has to make one and
    // fill it with what the image read as before merging.
    ASSERT_EQ(source.buf->GetAlphaData(), nullptr);
    app->SetGrnScrnAlpha(cam, 0, source.buf, nullptr, 1);
    ASSERT_NE(source.buf->GetAlphaData(), nullptr);
    std::vector<uint8_t> row(static_cast<size_t>(w) + 0);
    for (int y = 0; y < h; y++) {
        source.buf->GetAlpha(0, y, w, row.data());
        // Screen cut out; black reads as transparent without a plane.
        for (int x = 0; x < w; x++) EXPECT_EQ(row[size_t(x)], (x >= 16 && x < 32) ? 255 : 0) << x << "," << y;
    }
}

TEST_F(ScreenKeyTest, AlphaTargetOfAnotherSizeIsRefused) {
    GsBuffer source(GsAlphaSource());
    GsBuffer target(MakeGenericImgBuffer16(20, 10, nullptr, 1));
    // A known row, so that the comparison reads pixels that were written (and
    // both reads start alike: what the image does not hold, they leave).
    const Pixel known{1000, 2000, 3000, 4000};
    std::vector<Pixel> before(20, known), after(20, known);
    target.buf->SetPix(0, 9, 20, before.data());
    target.buf->GetPix(0, 9, 20, before.data());
    // The source is 40 x 20 and the target 20 x 10. The call has to leave the target's pixels as
    // they were and report the mismatch, rather than scale or crop.
    app->SetGrnScrnAlpha(cam, 0, source.buf, target.buf, 0);
    target.buf->GetPix(0, 9, 20, after.data());
    EXPECT_EQ(std::memcmp(before.data(), after.data(), sizeof(Pixel) * 20), 0);
    EXPECT_TRUE(Logged("does not match"));
}

// ---- The panel ----

class GreenPanelTest : public ScreenKeyTest {
protected:
    void SetUp() override {
        ScreenKeyTest::SetUp();
        // A screen at hue -128 with a grey subject. The hue differs from the default -135, so a
        // test can tell whether the automatic set-up ran.
        Footage(96, 64, [](int x, int y) {
            return (x > 40 && x < 60 && y > 20) ? GsRGB{140, 140, 140} : GsHueColour(-128, 0.5, 0.6);
        });
        // The panel's handlers take no shot or frame and work on the active ones, so these must be
        // set before a handler is called.
        app->activeShot = 0;
        app->activeObj = cam;
        app->curFrame = 0;
    }
    // Text of the latest undo step, or an empty string when there is none.
    std::string LastUndo() {
        RString text;
        if (!app->UndoType(text, 0)) return "";
        return std::string(static_cast<const char*>(text));
    }
    // Makes an edit that leaves no undo step, so that set-up inside a test does not disturb the
    // counts being checked.
    void Quietly(const std::function<void()>& edit) {
        UndoSuspender quiet(app);
        edit();
    }
};

TEST_F(GreenPanelTest, LaunchSetsKeyingUpInOneUndoStepAndTogglesThePanel) {
    Quietly([&] { app->SetObjCoCoName(cam, ConfigCode("abcd")); });
    // Counts are compared with a starting value, not with fixed numbers, so the test does not
    // depend on how many steps the fixture left behind.
    const int steps = app->UndoCount();
    app->LaunchGreenDialog();
    EXPECT_EQ(app->UndoCount(), steps + 1);
    EXPECT_EQ(LastUndo(), "Setup for green-screen");
    EXPECT_EQ(app->GetShotScreenEnable(0), 1);
    EXPECT_EQ(app->GetObjCoCoName(cam), ConfigCode("ccf2"));
    EXPECT_DOUBLE_EQ(app->GetShotScreenHue(0), -128);
    EXPECT_EQ(app->greenPanelOpen, 0);  // the library makes no window

    // One undo has to take back the enable flag, the object's code and the measured hue together;
    // were they separate steps, some of the three would remain.
    app->UndoScene(0);
    EXPECT_EQ(app->GetShotScreenEnable(0), 0);
    EXPECT_EQ(app->GetObjCoCoName(cam), ConfigCode("abcd"));
    EXPECT_DOUBLE_EQ(app->GetShotScreenHue(0), -135);

    // With keying on there is nothing to set up.
    Quietly([&] { app->SetShotScreenEnable(0, 1); });
    const int now = app->UndoCount();
    app->LaunchGreenDialog();
    EXPECT_EQ(app->UndoCount(), now);
    // The hue is still the default and not -128, which shows that the automatic set-up did not run
    // again over a key already in use.
    EXPECT_DOUBLE_EQ(app->GetShotScreenHue(0), -135);

    // An open panel closes, dropping the matte and eyedropper modes.
    app->InitGreenPanel(nullptr);
    ASSERT_EQ(app->greenPanelOpen, 1);
    app->showGreenScreenMatte = 1;
    app->eyedropper = 1;
    app->LaunchGreenDialog();
    EXPECT_EQ(app->greenPanelOpen, 0);
    EXPECT_EQ(app->showGreenScreenMatte, 0);
    EXPECT_EQ(app->eyedropper, 0);
    // The stored value is 1 although the live flag is already 0, so the state has to be saved
    // before the modes are cleared. In the other order the panel would forget that the matte was
    // showing.
    EXPECT_STREQ(VuValue(app->GreenPanelState(), "showGreenScreenMatte", "i"), "1");  // stored on the way out
    EXPECT_EQ(app->UndoCount(), now);
}

TEST_F(GreenPanelTest, CommandsActUnderTheirUndoTexts) {
    // The defaults button takes the opacity from this preference; 0.3 is set here so that the
    // check can tell it from the 0.9 put in just before the click.
    SetPrefD(490, 0.3);
    struct Case {
        int id, code;
        const char* undo;  // null: no undo step
        std::function<void()> before;
        std::function<void()> check;
    } cases[] = {
        {kGreenEnableBox, 0, "Green-screen enable", [] {},
         [&] { EXPECT_EQ(app->GetShotScreenEnable(0), 1); }},
        {kGreenSwatch, 0, "Set color from swatch", [&] { app->greenControls.swatch = 0x00FF00; },
         [&] {
             EXPECT_NEAR(app->GetShotScreenHue(0), -135, 1e-9);
             EXPECT_NEAR(app->GetShotScreenLuma(0), 0, 1e-12);
             EXPECT_NEAR(app->GetShotScreenChroma(0), 0.8856, 5e-5);
         }},
        {kGreenSwatch, 1, nullptr, [&] { app->greenControls.swatch = 0x00FF00; },
         [&] { EXPECT_DOUBLE_EQ(app->GetShotScreenHue(0), -135); }},
        {kGreenAutoSetButton, 0, "Autoset hue", [] {},
         [&] { EXPECT_DOUBLE_EQ(app->GetShotScreenHue(0), -128); }},
        {kGreenDefaultsButton, 0, "Set greenscreen to defaults",
         [&] {
             Quietly([&] {
                 app->SetShotScreenEnable(0, 1);
                 app->SetShotScreenLuma(0, 0.9);
                 app->SetShotScreenRadius(0, 3);
             });
             app->showGreenScreenMatte = app->eyedropper = 1;
             app->greenScreenAlpha = 0.9;
         },
         [&] {
             EXPECT_EQ(app->GetShotScreenEnable(0), 0);
             EXPECT_DOUBLE_EQ(app->GetShotScreenLuma(0), 0.375);
             EXPECT_DOUBLE_EQ(app->GetShotScreenRadius(0), 20);
             EXPECT_DOUBLE_EQ(app->greenScreenAlpha, 0.3);
             EXPECT_EQ(app->showGreenScreenMatte, 0);
             EXPECT_EQ(app->eyedropper, 0);
         }},
        {kGreenMatteButton, 0, nullptr, [] {}, [&] { EXPECT_EQ(app->showGreenScreenMatte, 1); }},
        {kGreenEyedropperButton, 0, nullptr, [] {}, [&] { EXPECT_EQ(app->eyedropper, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "control " << c.id << " code " << c.code);
        // Each case starts from the default key with both modes off, so that its result does not
        // depend on the cases before it.
        Quietly([&] { app->SetShotScreenDefaults(0); });
        app->showGreenScreenMatte = app->eyedropper = 0;
        // The init message carries the engine in its last argument and the procedure remembers it,
        // which is why the later messages can pass 0 there.
        GreenScreenDlgProc(nullptr, kGreenMsgInit, 0, reinterpret_cast<LPARAM>(app));
        c.before();
        const int steps = app->UndoCount();
        // The low word holds the control and the high word the notification code. The swatch case
        // with code 1 shows that another code from the same control changes nothing and adds no
        // undo step.
        GreenScreenDlgProc(nullptr, WM_COMMAND, WPARAM(c.id | (c.code << 16)), 0);
        c.check();
        EXPECT_EQ(app->UndoCount(), steps + (c.undo ? 1 : 0));
        if (c.undo) {
            EXPECT_EQ(LastUndo(), c.undo);
        }
        // A value of 0 means that no change is left open. An open one would swallow the edits of
        // the following cases.
        EXPECT_EQ(app->transState, 0);
        GreenScreenDlgProc(nullptr, WM_DESTROY, 0, 0);
    }
    // The matte and eyedropper buttons toggle back.
    app->GreenPanelCommand(nullptr, kGreenMatteButton, 0);
    app->GreenPanelCommand(nullptr, kGreenMatteButton, 0);
    EXPECT_EQ(app->showGreenScreenMatte, 0);
}

// Takes each spinner through a full drag, an abandoned drag and a typed value. A drag opens one
// change at its start, the values in between apply at once, and the end commits them as a single
// undo step.
TEST_F(GreenPanelTest, SpinnerDragIsOneUndoableChange) {
    auto luma = [&] { return app->GetShotScreenLuma(0); };
    auto chroma = [&] { return app->GetShotScreenChroma(0); };
    auto hue = [&] { return app->GetShotScreenHue(0); };
    auto tolerance = [&] { return app->GetShotScreenHueTol(0); };
    auto radius = [&] { return app->GetShotScreenRadius(0); };
    auto coverage = [&] { return app->GetShotScreenCoverage(0); };
    struct Case {
        int id;
        const char* undo;
        double v1, v2;
        std::function<double()> read;
        double initial;
    } cases[] = {
        {kGreenLumaSpin, "Greenscreen luma", 0.4, 0.45, luma, 0.375},
        {kGreenChromaSpin, "Greenscreen chroma", 0.3, 0.35, chroma, 0.25},
        {kGreenHueSpin, "Greenscreen hue", -120, -110.5, hue, -135},
        {kGreenHueTolSpin, "Greenscreen hue toleranc", 12, 15.05, tolerance, 10},
        {kGreenRadiusSpin, "Greenscreen radius", 25, 30, radius, 20},
        {kGreenCoverageSpin, "Greenscreen coverage", 80, 90.2, coverage, 75},
    };
    app->InitGreenPanel(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.undo);
        const unsigned long id = unsigned(c.id);
        // Press, two changes, release: one step, undone at once.
        int steps = app->UndoCount();
        // The event is combined with the control's number in one argument, so the control numbers
        // must leave the event bits free.
        app->GreenSpinner(nullptr, id | kSpinDragStart, c.initial);
        app->GreenSpinner(nullptr, id | kSpinChanged, c.v1);
        // The shot already has the new value in the middle of the drag, which lets the view follow
        // the spinner.
        EXPECT_DOUBLE_EQ(c.read(), c.v1);
        app->GreenSpinner(nullptr, id | kSpinChanged, c.v2);
        app->GreenSpinner(nullptr, id | kSpinDragEnd, c.v2);
        EXPECT_DOUBLE_EQ(c.read(), c.v2);
        EXPECT_EQ(app->UndoCount(), steps + 1);
        EXPECT_EQ(LastUndo(), c.undo);
        EXPECT_EQ(app->transState, 0);
        app->UndoScene(0);
        EXPECT_DOUBLE_EQ(c.read(), c.initial);

        // An abandoned drag leaves nothing and shows the stored value again.
        steps = app->UndoCount();
        app->GreenSpinner(nullptr, id | kSpinDragStart, c.initial);
        app->GreenSpinner(nullptr, id | kSpinChanged, c.v1);
        app->GreenSpinner(nullptr, id | kSpinAbandon, c.v1);
        EXPECT_DOUBLE_EQ(c.read(), c.initial);
        // The abandoned value must also leave the spinner itself. The index works because the
        // spinner ids are consecutive, starting with luma.
        EXPECT_DOUBLE_EQ(app->greenControls.spin[c.id - kGreenLumaSpin], c.initial);
        EXPECT_EQ(app->UndoCount(), steps);
        EXPECT_EQ(app->transState, 0);

        // A typed value is a step of its own.
        const double typed = c.v1;
        // A change with no drag start before it opens and commits a step by itself. The undo that
        // follows restores the initial value for the next case.
        app->GreenSpinner(nullptr, id | kSpinChanged, typed);
        EXPECT_DOUBLE_EQ(c.read(), typed);
        EXPECT_EQ(app->UndoCount(), steps + 1);
        EXPECT_EQ(LastUndo(), c.undo);
        EXPECT_EQ(app->transState, 0);
        app->UndoScene(0);
    }
    // Values keep to the spinner's range.
    const double far = 400;
    // The value is passed by address, so the double has to outlive the call. The procedure reaches
    // this engine although no init message was sent, because InitGreenPanel was called on it. The
    // 400 is brought down to the hue's maximum of 180.
    GreenScreenDlgProc(nullptr, kGreenMsgSpinner, WPARAM(kGreenHueSpin | kSpinChanged),
                       reinterpret_cast<LPARAM>(&far));
    EXPECT_DOUBLE_EQ(app->GetShotScreenHue(0), 180);

    // The opacity is view state: it changes without an undo step.
    const int steps = app->UndoCount();
    app->GreenSpinner(nullptr, kGreenOpacitySpin | kSpinDragStart, 0.5);
    app->GreenSpinner(nullptr, kGreenOpacitySpin | kSpinChanged, 0.7);
    app->GreenSpinner(nullptr, kGreenOpacitySpin | kSpinDragEnd, 0.7);
    EXPECT_DOUBLE_EQ(app->greenScreenAlpha, 0.7);
    EXPECT_EQ(app->UndoCount(), steps);
    EXPECT_EQ(app->transState, 0);

    // Closing in the middle of a drag takes the drag back.
    app->GreenSpinner(nullptr, kGreenRadiusSpin | kSpinDragStart, 20);
    app->GreenSpinner(nullptr, kGreenRadiusSpin | kSpinChanged, 150);
    // The launch finds the panel open and closes it. The unfinished drag has to be abandoned on
    // the way, or the radius of 150 and an open change would stay behind.
    app->LaunchGreenDialog();
    EXPECT_EQ(app->transState, 0);
    EXPECT_DOUBLE_EQ(app->GetShotScreenRadius(0), 20);
}

TEST_F(GreenPanelTest, RefreshShowsTheShotAndTheViewState) {
    app->InitGreenPanel(nullptr);
    // The swatch shows the nominal colour of the default key, 91, 255, 91, packed with red in the
    // low byte.
    EXPECT_EQ(app->greenControls.swatch, 91 | (255 << 8) | (91 << 16));
    Quietly([&] {
        app->SetShotScreenEnable(0, 1);
        app->SetShotScreenLuma(0, 0.5);
        app->SetShotScreenChroma(0, 0.3);
        app->SetShotScreenHue(0, -100);
        app->SetShotScreenHueTol(0, 12);
        app->SetShotScreenRadius(0, 33);
        app->SetShotScreenCoverage(0, 60);
    });
    app->greenScreenAlpha = 0.4;
    app->showGreenScreenMatte = 1;
    // The edits above went straight to the shot and the view flags, so the controls are out of
    // date until this call copies the values over.
    app->GreenPanelChanged(nullptr);
    // In spinner order: luma, chroma, hue, tolerance, radius, coverage, then opacity. The first
    // six come from the shot and the last from the view state.
    const double want[kGreenSpinCount] = {0.5, 0.3, -100, 12, 33, 60, 0.4};
    for (int i = 0; i < kGreenSpinCount; i++) EXPECT_DOUBLE_EQ(app->greenControls.spin[i], want[i]) << i;
    EXPECT_EQ(app->greenControls.enable, 1);
    EXPECT_EQ(app->greenControls.matte, 1);
    EXPECT_EQ(app->greenControls.eyedropper, 0);
    int r = 0, g = 0, b = 0;
    ScreenChecker(app, 0, 256).Nominal(r, g, b);
    EXPECT_EQ(app->greenControls.swatch, r | (g << 8) | (b << 16));
    // The spinner table as the panel sets it up.
    EXPECT_DOUBLE_EQ(kGreenSpinners[2].minimum, -180);
    EXPECT_DOUBLE_EQ(kGreenSpinners[2].step, 0.5);
    EXPECT_DOUBLE_EQ(kGreenSpinners[4].maximum, 200);
    // The opacity entry has no undo text, which matches its changing without an undo step.
    EXPECT_EQ(kGreenSpinners[6].undoText, nullptr);
    app->GreenPanelDestroyed();
}

TEST_F(GreenPanelTest, ViewStateIsRestoredOnOpeningAndStoredOnSaving) {
    // The values are stored before the panel opens, since opening is when they are read. Matte and
    // eyedropper are set to 1 because 0 is what they would be anyway.
    app->GreenPanelState().Set("greenScreenAlpha", 0.25);
    app->GreenPanelState().Set("showGreenScreenMatte", 1);
    app->GreenPanelState().Set("eyedropper", 1);
    app->GreenPanelState().Set("placement", RecT{10, 20, 300, 400});
    GreenScreenDlgProc(nullptr, kGreenMsgInit, 0, reinterpret_cast<LPARAM>(app));
    EXPECT_EQ(app->greenPanelOpen, 1);
    EXPECT_DOUBLE_EQ(app->greenScreenAlpha, 0.25);
    EXPECT_EQ(app->showGreenScreenMatte, 1);
    EXPECT_EQ(app->eyedropper, 1);
    EXPECT_DOUBLE_EQ(app->greenControls.spin[6], 0.25);

    app->greenScreenAlpha = 0.625;
    app->eyedropper = 0;
    GreenScreenDlgProc(nullptr, kGreenMsgSaveState, 0, 0);
    // The state is kept as text with a type letter. 0.625 is an exact binary fraction, so its text
    // has no rounding digits.
    EXPECT_STREQ(VuValue(app->GreenPanelState(), "greenScreenAlpha", "d"), "0.625");
    EXPECT_STREQ(VuValue(app->GreenPanelState(), "showGreenScreenMatte", "i"), "1");
    EXPECT_STREQ(VuValue(app->GreenPanelState(), "eyedropper", "i"), "0");
    EXPECT_EQ(app->GreenPanelState().id, kGreenPanelWindowId);

    GreenScreenDlgProc(nullptr, WM_DESTROY, 0, 0);
    EXPECT_EQ(app->greenPanelOpen, 0);
    EXPECT_EQ(app->showGreenScreenMatte, 0);
    EXPECT_EQ(app->eyedropper, 0);
    // Closing clears the two modes but keeps the opacity, so the view goes back to normal while
    // the chosen strength remains for the next opening.
    EXPECT_DOUBLE_EQ(app->greenScreenAlpha, 0.625);
    // Once destroyed, the procedure has no panel to talk to.
    EXPECT_EQ(GreenScreenDlgProc(nullptr, WM_COMMAND, kGreenMatteButton, 0), 0);

    // Stored text that does not start with a number reads as 0; an opacity out
    // of range is brought into it.
    app->GreenPanelState().Set("greenScreenAlpha", 7.0);
    // The text is planted directly because Set with a number would write a valid one.
    PlantVuValue(app->GreenPanelState(), "showGreenScreenMatte", "i", "yes");
    app->InitGreenPanel(nullptr);
    EXPECT_DOUBLE_EQ(app->greenScreenAlpha, 1.0);
    EXPECT_EQ(app->showGreenScreenMatte, 0);
    app->GreenPanelDestroyed();
}

// An engine that goes away with its panel open takes the panel with it: the
// procedure is left with nothing to talk to.
TEST_F(GreenPanelTest, AnEngineDeletedWithItsPanelOpenLeavesNoOwner) {
    auto other = std::make_unique<CvxI>(1);
    other->NewScene();
    // A second engine becomes the procedure's owner, so it can be deleted while the fixture's own
    // app stays alive for TearDown.
    GreenScreenDlgProc(nullptr, kGreenMsgInit, 0, reinterpret_cast<LPARAM>(other.get()));
    ASSERT_EQ(other->greenPanelOpen, 1);
    // The engine's destructor has to clear the owner held by the procedure. Otherwise the command
    // below would toggle the matte through a pointer to freed memory.
    other.reset();
    EXPECT_EQ(GreenScreenDlgProc(nullptr, WM_COMMAND, kGreenMatteButton, 0), 0);
}

}  // namespace
