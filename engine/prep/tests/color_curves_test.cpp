// The colour-curve step on 8-bit and float rows, its output buffers, its
// thread independence, and the curve table file.
#include "engine/prep/color_curves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/images/frame_desc.h"
#include "engine/images/img_views.h"
#include "engine/prep/color_map.h"
#include "engine/prep/prepare_impl.h"
#include "engine/prep/tests/prep_test_images.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/tracker_fixtures.h"

using namespace preptest;

namespace {

// Most tests put their curves straight into a FrameDesc through Desc. Those of WriteKurveMap set
// them on the shot instead, since that function is given the scene and not a description.
class CurvesTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        app->ResetVidevi(kClassShot, 0);
    }
    // A description of frame 0 with the given curves (each a list of x, y).
    FrameDesc* Desc(int mode, std::vector<std::vector<double>> points, double y1 = 1) {
        // The caller owns the description; the tests hold it in a unique_ptr.
        auto* d = new FrameDesc(*app, 0, 0, kFrameDescFull);
        d->kurveMode = mode;
        // The range is x0, y0, x1, y1, so y1 is the highest output the curves may give.
        d->kurveRange[0] = 0;
        d->kurveRange[1] = 0;
        d->kurveRange[2] = 1;
        d->kurveRange[3] = y1;
        // The order is master, red, green, blue, saturation. Curves beyond the given lists are
        // emptied, so nothing from the shot's own curves remains.
        for (int c = 0; c < 5; c++) {
            d->kurveX[c].ZeroCount();
            d->kurveY[c].ZeroCount();
            if (c < int(points.size()))
                for (size_t i = 0; i + 1 < points[c].size(); i += 2) {
                    d->kurveX[c].Append(points[c][i]);
                    d->kurveY[c].Append(points[c][i + 1]);
                }
        }
        return d;
    }
};

TEST_F(CurvesTest, RedCurveHalvesRedOnEightBit) {
    std::unique_ptr<FrameDesc> d(Desc(kKurveRed, {{}, {0, 0, 1, 0.5}}));
    ImgBuffer* im = MakeImage(k8, 2, 1);
    unsigned char px[6] = {10, 20, 255, 200, 100, 0};  // B, G, R
    im->SetPix(0, 0, 2, px);
    int keep = 0;
    ImgBuffer* out = PrepareImpl::ApplyVidevi(0, im, keep, *d);
    // With keep at 0 the step may work in place, and the same buffer comes back.
    EXPECT_EQ(out, im);
    out->GetPix(0, 0, 2, px);
    // 255 halved is 127.5, which rounds to 128. Blue and green have no curve and must come through
    // unchanged.
    EXPECT_EQ(px[2], 128);
    EXPECT_EQ(px[0], 10);
    EXPECT_EQ(px[1], 20);
    EXPECT_EQ(px[3], 200);
    PrepFree(out);
}

TEST_F(CurvesTest, MasterCurveKeepsBlackAndSaturatesChannelsAlone) {
    // The curve doubles values up to 0.5 and stays at 1 from there on.
    std::unique_ptr<FrameDesc> d(Desc(kKurveMaster, {{0, 0, 0.5, 1, 1, 1}}));
    ImgBuffer* im = MakeImage(k8, 2, 1);
    unsigned char px[6] = {0, 0, 0, 40, 60, 250};
    im->SetPix(0, 0, 2, px);
    int keep = 0;
    ImgBuffer* out = PrepareImpl::ApplyVidevi(0, im, keep, *d);
    out->GetPix(0, 0, 2, px);
    // The OR is 0 only if all three channels are.
    EXPECT_EQ(px[0] | px[1] | px[2], 0);
    EXPECT_EQ(px[5], 255);  // red runs over and stops at 255
    EXPECT_GT(px[4], 60);
    EXPECT_LT(px[4], 255);
    PrepFree(out);
}

TEST_F(CurvesTest, FloatRangeClampsAndMasterActsOnGrey) {
    // The curve takes 0.9 to 2.7, above both limits, so the result must be y1 itself: 1 in the
    // first round and 2 in the second.
    for (double y1 : {1.0, 2.0}) {
        std::unique_ptr<FrameDesc> d(Desc(kKurveRed, {{}, {0, 0, 1, 3}}, y1));
        ImgBuffer* im = MakeImage(kFloat, 1, 1);
        Fill(im, FPixel{0.9f, 0.5f, 0.1f});
        int keep = 0;
        ImgBuffer* out = PrepareImpl::ApplyVidevi(0, im, keep, *d);
        FPixel p;
        out->GetPix(0, 0, 1, &p);
        EXPECT_FLOAT_EQ(p.r, float(y1));
        PrepFree(out);
    }
    // Master and saturation: a grey pixel has no colour difference, so only
    // the master curve acts on it.
    std::unique_ptr<FrameDesc> d(
        Desc(kKurveMaster | kKurveSat, {{0, 0, 1, 0.5}, {}, {}, {}, {0, 2, 1, 2}}, 1));
    d->kurveRange[1] = -1;
    // Without images or buffers the task can still serve single pixels through its per-pixel
    // method.
    ApplyVideviTask task(*d, nullptr, nullptr, 1, 0, 0, nullptr, nullptr, nullptr);
    FPixel q{0.5f, 0.5f, 0.5f};
    task.ApplyVidevi(q);
    // The master curve halves 0.5 to 0.25; the saturation curve's constant 2 has nothing to act
    // on.
    EXPECT_NEAR(q.g, 0.25f, 1e-3);
    // Black: luma 0 skips the master curve; nothing to scale.
    FPixel k{0, 0, 0};
    task.ApplyVidevi(k);
    EXPECT_EQ(k.r, 0.0f);
}

// A repeated x value makes a step, wherever it lies: the first two points
// sharing x = 0 lift everything above black, as the same step in the middle
// of the curve does at its x. Inputs are whole 8-bit codes (51 and 204).
TEST_F(CurvesTest, RepeatedXMakesAStepAtTheStartAsInTheMiddle) {
    struct Case {
        const char* name;
        std::vector<double> red;  // x, y pairs
        double in, want;
    };
    // Worked values: above the step at the start, 0.2 lies 0.4 of the way from (0, 0.2) to (0.5,
    // 0.6), giving 0.36. In the middle curve, 0.8 lies 0.6 of the way from (0.5, 0.8) to (1, 1),
    // giving 0.92.
    const std::vector<double> start = {0, 0, 0, 0.2, 0.5, 0.6, 1, 1},
                              middle = {0, 0, 0.5, 0.5, 0.5, 0.8, 1, 1};
    const Case cases[] = {
        {"step at the start, above it", start, 0.2, 0.36},
        {"step at the start, high", start, 0.8, 0.84},
        {"step at the start, at 1", start, 1, 1},
        {"step in the middle, below it", middle, 0.2, 0.2},
        {"step in the middle, above it", middle, 0.8, 0.92},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<FrameDesc> d(Desc(kKurveRed, {{}, c.red}));
        ImgBuffer* im = MakeImage(kFloat, 1, 1);
        Fill(im, FPixel{float(c.in), 0.5f, 0.5f});
        int keep = 0;
        ImgBuffer* out = PrepareImpl::ApplyVidevi(0, im, keep, *d);
        FPixel p;
        out->GetPix(0, 0, 1, &p);
        EXPECT_NEAR(p.r, c.want, 1e-5);
        EXPECT_EQ(p.g, 0.5f);
        PrepFree(out);

        // The 8-bit tables take the same curve.
        ImgBuffer* im8 = MakeImage(k8, 1, 1);
        // 0.2, 0.8 and 1 are the whole codes 51, 204 and 255, so the input loses nothing by
        // rounding.
        unsigned char px[3] = {0, 0, static_cast<unsigned char>(std::lrint(c.in * 255))};
        im8->SetPix(0, 0, 1, px);
        ImgBuffer* out8 = PrepareImpl::ApplyVidevi(0, im8, keep, *d);
        out8->GetPix(0, 0, 1, px);
        // Half a code allows for rounding of the output alone: 0.36 is 91.8 and is stored as 92.
        EXPECT_NEAR(px[2], c.want * 255, 0.5);
        PrepFree(out8);
    }
}

TEST_F(CurvesTest, AViewGetsANewBufferAndKeepInputIsCleared) {
    std::unique_ptr<FrameDesc> d(Desc(kKurveGreen, {{}, {}, {0, 1, 1, 0}}));
    ImgBuffer* inner = RandomImage(k8, 4, 3);
    // A 4 x 3 image placed at column 2, row 3 of a 10 x 8 frame, so its rectangle starts at column
    // 2 and ends at row 6.
    ImgBuffer* view = EncapsulateImgBuffer(inner, 10, 8, 2, 3);
    int keep = 0;
    ImgBuffer* out = PrepareImpl::ApplyVidevi(0, view, keep, *d);
    EXPECT_NE(out, view);  // view was freed
    int l, t, r, b;
    out->GetRect(l, t, r, b);
    EXPECT_EQ(l, 2);
    EXPECT_EQ(b, 6);
    PrepFree(out);
    ImgBuffer* im = RandomImage(k16, 5, 5);
    // keep = 1 forbids writing into the input. The step must return another buffer and clear keep,
    // after which the test has both images to free.
    keep = 1;
    ImgBuffer* o2 = PrepareImpl::ApplyVidevi(0, im, keep, *d);
    EXPECT_NE(o2, im);
    EXPECT_EQ(keep, 0);
    PrepFree(o2);
    PrepFree(im);
}

TEST_F(CurvesTest, SameResultSerialAndOnOneOrEightThreads) {
    struct Case {
        int mode;
        Kind kind;
    };
    std::vector<std::vector<double>> pts = {
        {0, 0, 0.4, 0.6, 1, 1}, {0, 0.1, 1, 0.9}, {0, 0, 0.5, 0.3, 1, 1}, {0, 0, 1, 1}, {0, 1.5, 1, 0.5}};
    // The cases mix single-channel curves with master and saturation, which need the whole pixel;
    // 0x1f turns on all five curves.
    for (Case c : {Case{kKurveRed | kKurveBlue, k8}, Case{kKurveMaster | kKurveGreen, k8},
                   Case{kKurveMaster, k8}, Case{0x1f, k16}, Case{0x1f, kFloat}, Case{kKurveSat, k8}}) {
        std::unique_ptr<FrameDesc> d(Desc(c.mode, pts));
        ImgBuffer* im = RandomImage(c.kind, 71, 260);
        FillAlpha(im);
        // Keeps the input unchanged for the later runs. The step clears the flag, so it is set
        // again before each call.
        int keep = 1;
        ImgBuffer* serial = PrepareImpl::ApplyVidevi(0, im, keep, *d);
        // One thread still goes through the pool's path, which the serial run with a first
        // argument of 0 does not.
        for (int threads : {1, 8}) {
            PoolScope pool(threads);
            keep = 1;
            ImgBuffer* par = PrepareImpl::ApplyVidevi(1, im, keep, *d);
            EXPECT_TRUE(SamePixels(par, serial)) << c.mode << " on " << threads;
            // The curves act on colour only, so alpha must arrive as it was.
            EXPECT_EQ(Alphas(par), Alphas(im));
            PrepFree(par);
        }
        PrepFree(serial);
        PrepFree(im);
    }
}

// An image whose extent is inverted, as a corrupt view could report.
class InvertedExtent : public BlackImgBuffer {
public:
    // The buffer itself is a valid 6 x 6 image; only the reported rectangle is inverted, with a
    // width of 1 - 5 = -4.
    InvertedExtent() : BlackImgBuffer(6, 6) {}
    void GetRect(int& l, int& t, int& r, int& b) override {
        l = 5;
        t = 0;
        r = 1;
        b = 6;
    }
};

TEST_F(CurvesTest, NegativeRowSizeFailsCleanly) {
    std::unique_ptr<FrameDesc> d(Desc(kKurveRed, {{}, {0, 0, 1, 0.5}}));
    InvertedExtent bad;
    // The image lives on the stack, so the step must not take it over. After the failure keep is
    // still 1, which shows that no new buffer replaced the input.
    int keep = 1;
    EXPECT_EQ(PrepareImpl::ApplyVidevi(1, &bad, keep, *d), nullptr);
    EXPECT_EQ(keep, 1);
}

// Counts the lines that begin with prefix, or all lines when it is empty. A last line without a
// newline counts and a final newline adds none: "a\nb" and "a\nb\n" both give 2.
int CountLines(const std::string& text, const std::string& prefix = "") {
    int n = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t e = text.find('\n', pos);
        if (e == std::string::npos) e = text.size();
        if (text.compare(pos, prefix.size(), prefix) == 0) n++;
        pos = e + 1;
    }
    return n;
}

TEST_F(CurvesTest, WriteKurveMapTablesAndWriteErrors) {
    corvex::test::TempDir dir;
    app->SetShotPreKurveMode(0, kKurveRed);
    // Moves the end point of curve 1, the red one, to (1, 0.5); the last table row checked below
    // shows it.
    app->SetShotPreKurveCP(0, 1, 1, 0, 1.0, 0.5);
    const std::string path = dir.file("red.cube");
    ASSERT_EQ(Videvi::WriteKurveMap(*app, 0, 0, 17, path.c_str()), 1);
    std::string text = corvex::test::ReadFile(path);
    EXPECT_EQ(text.rfind("LUT_1D_SIZE 272\nLUT_1D_INPUT_RANGE 0.000000 1\n0.00000 0.00000 0.00000\n", 0), 0u);
    // Two header lines and 272 entries, which is 16 times the size of 17 passed in.
    EXPECT_EQ(CountLines(text), 2 + 272);
    // Searching only the last 60 characters makes sure the row stands at the table's end.
    EXPECT_NE(text.find("\n0.50000 1.00000 1.00000\n", text.size() - 60), std::string::npos)
        << text.substr(text.size() - 60);
    EXPECT_EQ(text.find("LUT_3D"), std::string::npos);

    app->SetShotPreKurveMode(0, kKurveRed | kKurveMaster);
    ASSERT_EQ(Videvi::WriteKurveMap(*app, 0, 0, 17, path.c_str()), 1);
    text = corvex::test::ReadFile(path);
    // The master curve ties the channels together, so a 3D table follows the 1D one: two more
    // header lines and 17 x 17 x 17 = 4913 entries.
    EXPECT_EQ(CountLines(text), 2 + 272 + 2 + 4913);
    EXPECT_NE(text.find("LUT_3D_SIZE 17\nLUT_3D_INPUT_RANGE 0 1\n"), std::string::npos);

    // The file reads back through the engine's own table reader.
    ColorMap back;
    EXPECT_EQ(back.ReadIridas(path.c_str()), 1);
    // The directory doesn't exist, so the file can't be opened.
    EXPECT_EQ(Videvi::WriteKurveMap(*app, 0, 0, 17, (dir.path() + "/no/such/dir.cube").c_str()), 0);
    // A device that takes no bytes: the write failure is reported.
    EXPECT_EQ(Videvi::WriteKurveMap(*app, 0, 0, 17, "/dev/full"), 0);
}

// A table reader maps the declared input range onto the entries: the table
// must give the curve step's own output at every input inside that range,
// also when the range does not start at 0.
TEST_F(CurvesTest, CurveTableReadByOCIOGivesTheCurveStep) {
    // The check needs an outside tool and is skipped where the shell can't find it.
    if (corvex::test::RunCommand("command -v ociochecklut >/dev/null") != 0)
        GTEST_SKIP() << "no ociochecklut";
    corvex::test::TempDir dir;
    struct Case {
        const char* what;
        int mode;
        DRect range;  // x0, y0, x1, y1
    } cases[] = {
        {"red, 0..1", kKurveRed, {0, 0, 1, 1}},
        {"red, 0.2..1", kKurveRed, {0.2, 0, 1, 1}},
        {"red, -0.5..1.5", kKurveRed, {-0.5, -1, 1.5, 2}},
        {"red and master, 0..1", kKurveRed | kKurveMaster, {0, 0, 1, 1}},
        {"red and master, 0.25..1", kKurveRed | kKurveMaster, {0.25, 0, 1, 1}},
    };
    // Bends the red curve at (0.5, 0.7) and lowers the master's end to 0.8. Both stay set
    // throughout; the mode of each case decides which of them act.
    app->InsertShotPreKurveCP(0, 1, 1);
    app->SetShotPreKurveCP(0, 1, 1, 0, 0.5, 0.7);
    app->SetShotPreKurveCP(0, 0, 1, 0, 1.0, 0.8);
    for (const Case& c : cases) {
        app->SetShotPreKurveMode(0, c.mode);
        app->SetShotPreKurveRange(0, c.range);
        const std::string path = dir.file("curves.cube");
        ASSERT_EQ(Videvi::WriteKurveMap(*app, 0, 0, 17, path.c_str()), 1) << c.what;
        // Built after the shot's mode and range are set, so the step works from the same settings
        // as the file just written.
        FrameDesc fd(*app, 0, 0, kFrameDescFull);
        FPixel row[1];
        ApplyVideviTask step(fd, nullptr, nullptr, 1, 0, 0, row, nullptr, nullptr);
        // Every channel lies between 0.26 and 0.95, inside all the ranges above, so no input falls
        // outside a table.
        for (const FPixel& in :
             {FPixel{0.3f, 0.6f, 0.9f}, FPixel{0.55f, 0.3f, 0.4f}, FPixel{0.95f, 0.5f, 0.26f}}) {
            FPixel want = in;
            step.ApplyVidevi(want);
            std::string out;
            ASSERT_EQ(
                corvex::test::RunCommand("ociochecklut " + path + " " + std::to_string(in.r) + " " +
                                             std::to_string(in.g) + " " + std::to_string(in.b) + " 2>&1",
                                         &out),
                0)
                << c.what << ": " << out;
            std::istringstream got(out);
            // -9 is far from any expected result, so a reply with too few numbers fails the
            // comparisons.
            float r = -9, g = -9, b = -9;
            got >> r >> g >> b;
            // The tolerance leaves room for interpolation between table entries and for the five
            // decimals in the file.
            EXPECT_NEAR(r, want.r, 2e-3) << c.what << " at " << in.r << " " << in.g << " " << in.b;
            EXPECT_NEAR(g, want.g, 2e-3) << c.what << " at " << in.r << " " << in.g << " " << in.b;
            EXPECT_NEAR(b, want.b, 2e-3) << c.what << " at " << in.r << " " << in.g << " " << in.b;
        }
    }
}

}  // namespace
