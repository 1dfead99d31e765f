// Distortion-map (UV-map) images: generation from a shot's preprocessor,
// lookups, inversion, application (against OpenCV's remap), the image-pair
// map, and the map file writers (against oiiotool).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "engine/images/frame_desc.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/still_images.h"
#include "engine/lens/image_map_cali.h"
#include "engine/lens/uv_map_ops.h"
#include "engine/lens/uv_map_prefs.h"
#include "engine/lens/uv_map_writers.h"
#include "engine/platform/loggia.h"
#include "engine/prefs/prefs.h"
#include "engine/prep/roi_alyzer.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/pool_scope.h"
#include "testsupport/recording_log.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

using corvex::test::PoolScope;
using corvex::test::RecordingLog;
using corvex::test::PythonHas;
using corvex::test::RunCommand;
using corvex::test::RunPython;
using corvex::test::TempDir;

namespace {

// Largest difference, in pixels, allowed between the inverted undistort map and the generated
// redistort map. Map values are fractions of the frame, so the test scales them by kMapW or kMapH
// before comparing.
constexpr double kInvertTolPx = 0.05;
// One size serves the footage, the generated maps and the expected values. At this size a pixel is
// 1/160 of the width, or 2/160 = 0.0125 in the -1..1 coordinates that the lens calls use.
constexpr int kMapW = 160, kMapH = 90;

// Holds a buffer for a scope: a new one (count 0), or one that already
// carries the caller's reference (adopt).
struct Img {
    // Takes a reference unless adopt says the caller's is being handed over; the destructor
    // releases one in both cases. Passing adopt for a buffer with count 0, or leaving it out for a
    // borrowed one, would unbalance the count. A null buffer is accepted, so a failed generator
    // can be wrapped first and tested through b afterwards.
    explicit Img(ImgBuffer* b = nullptr, bool adopt = false) : b(b) {
        if (b && !adopt) b->OptAddRef();
    }
    ~Img() {
        if (b) b->OptRelease();
    }
    // A copy would release the same reference a second time, so a holder can be neither copied nor
    // assigned.
    Img(const Img&) = delete;
    Img& operator=(const Img&) = delete;
    ImgBuffer* operator->() const { return b; }
    ImgBuffer* b;
};

// Reads a single pixel as floats; the third argument of GetPix is the number of pixels in the run.
// Row 0 is the top row, while the G channel of a map counts upwards, hence the 1 - ... wherever
// these tests build or decode G.
FPixel At(ImgBuffer* m, int x, int y) {
    FPixel p;
    m->GetPix(x, y, 1, &p);
    return p;
}

// Reads one alpha value. Starting from 0 means that a call which writes nothing looks like a pixel
// without a position instead of a valid one.
unsigned char AlphaAt(ImgBuffer* m, int x, int y) {
    unsigned char a = 0;
    m->GetAlpha(x, y, 1, &a);
    return a;
}

// A float map of w x h with (R, G, B) = f(i, j) and, when alpha is asked
// for, alpha from a(i, j).
template <class F>
ImgBuffer* MakeMap(int w, int h, F f, int alpha = 0) {
    // The buffer comes back without a reference of its own: callers either wrap it in Img, which
    // takes the first one, or delete it directly once it has been written to a file.
    ImgBuffer* m = MakeGenericFloatImgBuffer(w, h, 1.0f, nullptr, 1);
    if (alpha) m->SetAlphaMode(1);
    for (int j = 0; j < h; j++) {
        for (int i = 0; i < w; i++) {
            FPixel p;
            unsigned char a = 255;
            // f has to fill the whole of p. It may leave a alone, which then stays at 255, a valid
            // pixel.
            f(i, j, p, a);
            m->SetPix(i, j, 1, &p);
            if (alpha) m->SetAlpha(i, j, 1, &a);
        }
    }
    return m;
}

// A shot of rendered footage whose preprocessor the test sets.
class UVMapShotTest : public corvex::test::FreshSceneTest {
protected:
    // The order matters: the truth filled by BuildSyntheticShot is what RenderFootage draws from,
    // and AttachFootage then ties the rendered files to the shot. Each step asserts, so a failure
    // stops here with its message instead of showing up later as a wrong map.
    void SetUp() override {
        FreshSceneTest::SetUp();
        using namespace corvex::shotkit;
        ShotKitOptions o;
        o.seed = 3;
        o.cameras[0].width = kMapW;
        // Last frame 2 gives a shot of three frames, a count the sequence test relies on.
        o.cameras[0].last = 2;
        o.cameras[0].path.kind = PathKind::Pan;
        o.cameras[0].path.height = 10;
        o.points.count = 20;
        std::string err;
        ASSERT_EQ(BuildSyntheticShot(*app, o, truth, &err), 1) << err;
        FootageOptions fo;
        fo.width = kMapW;
        fo.height = kMapH;
        fo.format = FootageFormat::Dpx16;
        fo.backgroundCell = 16;
        fo.folder = footageDir.path();
        ASSERT_EQ(RenderFootage(truth, fo, footage, &err), 1) << err;
        ASSERT_EQ(AttachFootage(*app, truth, fo, footage, &err), 1) << err;
        shot = truth.cameras[0].shot;
        // Every expected value below is worked out from kMapW, so a shot with another raw width
        // would make all the comparisons meaningless.
        ASSERT_EQ(app->GetRawWidth(shot), kMapW);
    }
    // Replaces all three distortion coefficients at once: those left out go back to 0, so a test
    // that loops over lenses carries nothing over from the lens before. The changes are made with
    // undo suspended, outside any transaction.
    void Lens(double k2, double k3 = 0, double k4 = 0) {
        UndoSuspender quiet(app);
        app->SetShotPreDistort(shot, 0, k2);
        app->SetShotPreCubic(shot, 0, k3);
        app->SetShotPreQuartic(shot, 0, k4);
        app->SetShotPreInterp(shot, 0);
    }
    corvex::shotkit::ShotTruth truth;
    corvex::shotkit::RenderedFootage footage;
    // A member and not a local of SetUp, because the tests read the frames from this folder later,
    // for instance through GetRawImage.
    TempDir footageDir;
    ShInt shot = 0;
};

// ---- Generation ----

TEST_F(UVMapShotTest, IdentityMapsHoldPixelCentres) {
    // No lens is set, so undistorting (0) and redistorting (1) must give the same map. Pixel (0,
    // 0) holds R = 0.5 / 160 = 0.003125 and G = 1 - 0.5 / 90 = 0.99444, which become 205 and 65171
    // in the 16-bit map.
    for (int direction : {0, 1}) {
        double pa = 0;
        // In the float call the argument after the direction asks for an alpha plane and the next
        // one for clipping. In the 16-bit call the argument after the direction is the alpha mode,
        // where 0 gives no alpha plane.
        Img f(app->GenUVMapFloat(shot, 1, direction, 1, 1, &pa));
        Img s(app->GenUVMap16(shot, 1, direction, 0, &pa));
        ASSERT_TRUE(f.b && s.b);
        ASSERT_EQ(f->Wid(), kMapW);
        ASSERT_EQ(f->Hei(), kMapH);
        EXPECT_EQ(f->HasAlpha(), 1);
        EXPECT_EQ(s->HasAlpha(), 0);
        EXPECT_DOUBLE_EQ(pa, 1.0);
        // Mismatches are counted and checked once per direction, so a systematic error gives one
        // message instead of one for each of the 14400 pixels.
        int wrong = 0;
        for (int j = 0; j < kMapH; j++) {
            std::vector<Pixel> row(kMapW);
            s->GetPix(0, j, kMapW, row.data());
            for (int i = 0; i < kMapW; i++) {
                const FPixel p = At(f.b, i, j);
                // An exact comparison: the expected value is computed in double and narrowed to
                // float once, and the engine has to arrive at the same rounding.
                wrong += p.r != float((i + 0.5) / kMapW) || p.g != float(1 - (j + 0.5) / kMapH) || p.b != 0;
                wrong += AlphaAt(f.b, i, j) != 255;
                wrong += row[size_t(i)].r != uint16_t(std::nearbyint(65535 * ((i + 0.5) / kMapW)));
                wrong += row[size_t(i)].g != uint16_t(std::nearbyint(65535 * (1 - (j + 0.5) / kMapH)));
                wrong += row[size_t(i)].b != 0;
            }
        }
        EXPECT_EQ(wrong, 0) << "direction " << direction;
    }
}

// A pincushion lens undistorted reaches outside the raw image in the
// corners: the margin decides what still counts, the alpha mode how the rest looks.
TEST_F(UVMapShotTest, OutsidePositionsByMarginClipAndAlphaMode) {
    // With k2 = 0.08 the frame corner has the squared radius (16/9)^2 + 1 = 4.16, so its factor is
    // about 1.33 and its source lies a third of the way past the raw image's edge.
    Lens(0.08);
    SetPrefD(kPrefUVMapMargin, 0.75);
    FrameDesc fd(*app, shot, 1, kFrameDescFull);
    ROIalyzer g(fd, 0, kMapW, kMapH, kROIFullFrame);
    // The margin is given in pixels and a pixel spans 2 / size in -1..1 coordinates: 0.75 pixel
    // makes the limits 1 + 1.5 / 160 = 1.0094 across and 1 + 1.5 / 90 = 1.0167 down.
    const double lx = 1 + 2 * 0.75 / kMapW, ly = 1 + 2 * 0.75 / kMapH;
    double pa;
    Img m16(app->GenUVMap16(shot, 1, 0, 0, &pa));
    Img pma(app->GenUVMap16(shot, 1, 0, 2, &pa));
    Img clipped(app->GenUVMapFloat(shot, 1, 0, 1, 1, &pa));
    Img open(app->GenUVMapFloat(shot, 1, 0, 1, 0, &pa));
    ASSERT_TRUE(m16.b && pma.b && clipped.b && open.b);
    int inside = 0, margin = 0, beyond = 0;
    for (int j = 0; j < kMapH; j++) {
        for (int i = 0; i < kMapW; i++) {
            PoinT q;
            // The expected source position comes from the preprocessor's own warp, evaluated at
            // the pixel's centre. It runs from -1 to 1, and the map stores it as (q + 1) / 2.
            ASSERT_EQ(g.WarpDynamic(kWarpFinToSrc | kWarpStab | kWarpLens | kWarpPad,
                                    PoinT(2 * (i + 0.5) / kMapW - 1, 2 * (j + 0.5) / kMapH - 1), &q),
                      1);
            Pixel p16, pp;
            m16->GetPix(i, j, 1, &p16);
            pma->GetPix(i, j, 1, &pp);
            const FPixel c = At(clipped.b, i, j), o = At(open.b, i, j);
            // The unclipped map keeps the true position even outside 0..1 and leaves alpha at 255.
            // B = 1 is then the sole sign that the position is outside the image, and it ignores
            // the margin.
            EXPECT_FLOAT_EQ(o.r, float((q.x + 1) / 2));
            EXPECT_EQ(AlphaAt(open.b, i, j), 255);
            const bool out = std::fabs(q.x) > 1 || std::fabs(q.y) > 1;
            EXPECT_EQ(o.b, out ? 1.0f : 0.0f);
            // Past the margin the pixel has no position. Without an alpha plane the colour must
            // say so, hence white; alpha mode 2 gives black with alpha 0, and the clipped float
            // map gives R = 1 with alpha 0.
            if (std::fabs(q.x) > lx || std::fabs(q.y) > ly) {
                beyond++;
                EXPECT_EQ(p16.r, 65535);
                EXPECT_EQ(p16.b, 65535);
                EXPECT_EQ(pp.r + pp.g + pp.b, 0);
                EXPECT_EQ(AlphaAt(pma.b, i, j), 0);
                EXPECT_EQ(AlphaAt(clipped.b, i, j), 0);
                EXPECT_EQ(c.r, 1.0f);
            } else {
                (out ? margin : inside)++;
                // Positions up to the margin count as valid although they may lie just outside.
                // They are pulled onto the edge: q.x = -1.005 would be R = -0.0025 and is stored
                // as 0.
                EXPECT_EQ(p16.b, 0);
                EXPECT_EQ(AlphaAt(pma.b, i, j), 255);
                EXPECT_GE(c.r, 0.0f);
                EXPECT_LE(c.r, 1.0f);
                if (out && q.x < -1) {
                    EXPECT_EQ(p16.r, 0);  // clamped onto the edge
                }
            }
        }
    }
    // Each of the three zones must have occurred, or its checks above ran on nothing. The margin
    // zone is the one at risk, being a ring only 0.75 pixel wide.
    EXPECT_GT(inside, 0);
    EXPECT_GT(margin, 0);
    EXPECT_GT(beyond, 0);
}

// Generation and application split rows over the pool: the same pixels on any thread count.
TEST_F(UVMapShotTest, SameMapOnOneAndEightThreads) {
    Lens(0.05, -0.02, 0.01);
    std::vector<std::vector<FPixel>> maps;
    // The raw frame is fetched once, outside the loop, so the thread count varies for generation
    // and application but not for reading the source.
    Img raw(app->GetRawImage(shot, 1, 0));
    ASSERT_TRUE(raw.b);
    for (int threads : {0, 1, 8}) {
        // The pool scope is opened before the maps are generated and lasts for the whole pass, so
        // both the generation and ApplyUVMap run under this thread count.
        PoolScope pool(threads);
        double pa;
        Img m(app->GenUVMapFloat(shot, 1, 1, 0, 0, &pa));
        Img u(app->GenUVMap16(shot, 1, 0, 1, &pa));
        ASSERT_TRUE(m.b && u.b);
        Img applied(ApplyUVMap(raw.b, u.b));
        ASSERT_TRUE(applied.b);
        // Holds two images one below the other: rows 0 to 89 are the redistort map, rows 90 to 179
        // the raw frame after applying the undistort map.
        std::vector<FPixel> px(size_t(kMapW) * kMapH * 2);
        for (int j = 0; j < kMapH; j++) {
            m->GetPix(0, j, kMapW, px.data() + size_t(j) * kMapW);
            applied->GetPix(0, j, kMapW, px.data() + size_t(kMapH + j) * kMapW);
        }
        maps.push_back(px);
    }
    // Compared byte for byte with the first pass, without a tolerance: a result that depended on
    // how the rows were divided would differ in the last bits and be caught here.
    for (size_t k = 1; k < maps.size(); k++)
        EXPECT_EQ(std::memcmp(maps[0].data(), maps[k].data(), maps[0].size() * sizeof(FPixel)), 0) << k;
}

// ---- Lookup, inversion and application ----

TEST(UVMapOps, LookupEdgesAndBorrowedCorners) {
    const int w = 8, h = 6;
    Img id(MakeMap(w, h, [&](int i, int j, FPixel& p, unsigned char&) {
        p = FPixel{float((i + 0.5) / w), float(1 - (j + 0.5) / h), 0};
    }));
    PoinT out;
    // Lookups go to pixel coordinates by u * w - 0.5. Position 0 gives -0.5, half a pixel before
    // the first centre, and is still answered with the edge pixel; -1/8 gives -1.5 and is refused.
    // At the bottom, 1 + 0.9 / 6 gives 6.4, past the last row 5.
    ASSERT_EQ(MapViaDistortionImage(id.b, PoinT(0, 0), &out), 1);
    EXPECT_FLOAT_EQ(float(out.x), float(0.5 / w));  // pixel (0, 0), fraction 0
    EXPECT_FLOAT_EQ(float(out.y), float(0.5 / h));
    EXPECT_EQ(MapViaDistortionImage(id.b, PoinT(-1.0 / w, 0.5), &out), 0);  // column -2
    EXPECT_EQ(MapViaDistortionImage(id.b, PoinT(0.5, 1 + 0.9 / h), &out), 0);
    // Bilinear interpolation reproduces a linear map, so in the interior the identity must hand
    // back its input up to float precision.
    ASSERT_EQ(MapViaDistortionImage(id.b, PoinT(0.3, 0.7), &out), 1);
    EXPECT_NEAR(out.x, 0.3, 1e-6);
    EXPECT_NEAR(out.y, 0.7, 1e-6);

    // Only the upper-left pixel valid: its position everywhere in the block.
    Img one(MakeMap(2, 2, [](int i, int j, FPixel& p, unsigned char&) {
        // The other three pixels are white, which marks them as empty through B = 1 because this
        // map has no alpha plane.
        p = i == 0 && j == 0 ? FPixel{0.25f, 0.75f, 0} : FPixel{1, 1, 1};
    }));
    // The empty corners must borrow the valid pixel's position. Plain interpolation at (0.5, 0.5)
    // would mix in the white ones and give x = 0.25 * 0.25 + 0.75 * 1 = 0.8125. The point (0.74,
    // 0.6) lies almost wholly on an empty column and must still answer 0.25.
    for (PoinT uv : {PoinT(0.25, 0.25), PoinT(0.5, 0.5), PoinT(0.74, 0.6)}) {
        ASSERT_EQ(MapViaDistortionImage(one.b, uv, &out), 1);
        EXPECT_FLOAT_EQ(float(out.x), 0.25f);
        EXPECT_FLOAT_EQ(float(out.y), 0.25f);
    }
    Img none(MakeMap(2, 2, [](int, int, FPixel& p, unsigned char&) { p = FPixel{1, 1, 1}; }));
    EXPECT_EQ(MapViaDistortionImage(none.b, PoinT(0.5, 0.5), &out), 0);
    // Under 2 x 2 pixels there is no block to interpolate.
    Img thin(MakeMap(1, 5, [](int, int, FPixel& p, unsigned char&) { p = FPixel{0.5f, 0.5f, 0}; }));
    EXPECT_EQ(MapViaDistortionImage(thin.b, PoinT(0.5, 0.5), &out), 0);
    // Filled with 9 so that the check below shows that a refused fetch clears the pixel instead of
    // leaving it as it was.
    FPixel px{9, 9, 9};
    EXPECT_EQ(BareBiFetch(thin.b, PoinT(0.5, 0.5), &px, nullptr), 0);
    EXPECT_EQ(px.r, 0);
}

TEST(UVMapOps, IdentityInvertsToIdentityAtAnySizeAndIslandsStayUnsolved) {
    const int w = 24, h = 16;
    Img id(MakeMap(w, h, [&](int i, int j, FPixel& p, unsigned char&) {
        p = FPixel{float((i + 0.5) / w), float(1 - (j + 0.5) / h), 0};
    }));
    // The inverse may have another size than the map. At 37 x 11 the target pixels fall between
    // the map's pixel centres, so the solution has to be interpolated.
    for (auto [nw, nh] : {std::pair{24, 16}, std::pair{37, 11}}) {
        Img inv(InvertUVMap(id.b, nw, nh));
        ASSERT_TRUE(inv.b);
        double worst = 0;
        for (int j = 0; j < nh; j++) {
            for (int i = 0; i < nw; i++) {
                const FPixel p = At(inv.b, i, j);
                // Targets beyond the outer pixel centres of the map are out of its reach.
                const double u = (i + 0.5) / nw, v = (j + 0.5) / nh;
                // For a 37-wide inverse of this 24-wide map the first column's centre is at 0.5 /
                // 37 = 0.0135, before the map's first centre at 0.5 / 24 = 0.0208, so it is
                // skipped; the second, at 0.0405, is checked.
                if (u < 0.5 / w || u > 1 - 0.5 / w || v < 0.5 / h || v > 1 - 0.5 / h) continue;
                ASSERT_EQ(p.b, 0) << i << " " << j << " of " << nw << " " << nh;
                // Errors are scaled by the size of the inverse, so the limit of 1e-3 below is in
                // its pixels and means the same at both sizes.
                worst = std::max(worst, std::fabs(p.r - (i + 0.5) / nw) * double(nw));
                worst = std::max(worst, std::fabs((1 - p.g) - (j + 0.5) / nh) * double(nh));
            }
        }
        EXPECT_LT(worst, 1e-3);
    }
    // Valid pixels only in a block around the centre: the rest stays white with alpha 0.
    Img island(MakeMap(
        w, h,
        [&](int i, int j, FPixel& p, unsigned char& a) {
            p = FPixel{float((i + 0.5) / w), float(1 - (j + 0.5) / h), 0};
            // Alpha alone marks the island: the colour outside it still holds a believable
            // position, so an inversion that went by colour would solve the whole frame.
            a = std::abs(i - w / 2) < 4 && std::abs(j - h / 2) < 3 ? 255 : 0;
        },
        1));
    Img inv(InvertUVMap(island.b, w, h));
    ASSERT_TRUE(inv.b);
    int solved = 0;
    for (int j = 0; j < h; j++) {
        for (int i = 0; i < w; i++) {
            const FPixel p = At(inv.b, i, j);
            if (AlphaAt(inv.b, i, j) == 255) {
                solved++;
                continue;
            }
            // An unsolved pixel is pure white. Besides its alpha of 0, that also marks it for
            // readers that judge by the B channel.
            EXPECT_EQ(p.r + p.g + p.b, 3.0f);
        }
    }
    // The island has 7 x 5 = 35 valid pixels. Lookups next to its edge may borrow a valid corner,
    // so the solved area can be somewhat larger than the island; the test therefore sets a range
    // well below the frame's 384 pixels instead of an exact count.
    EXPECT_GT(solved, 20);
    EXPECT_LT(solved, 80);
    // A map whose centre doesn't look up inverts to nothing.
    Img blank(MakeMap(w, h, [](int, int, FPixel& p, unsigned char&) { p = FPixel{1, 1, 1}; }));
    EXPECT_EQ(InvertUVMap(blank.b, w, h), nullptr);
}

TEST_F(UVMapShotTest, InvertedUndistortMapMatchesTheGeneratedRedistortMap) {
    Lens(0.04, -0.01, 0.005);
    double pa;
    // Both maps are generated unclipped, so positions past the edge keep their true value and are
    // not squeezed onto the border before the inversion.
    Img undistort(app->GenUVMapFloat(shot, 1, 0, 1, 0, &pa));
    Img redistort(app->GenUVMapFloat(shot, 1, 1, 1, 0, &pa));
    ASSERT_TRUE(undistort.b && redistort.b);
    Img inv(InvertUVMap(undistort.b, kMapW, kMapH));
    ASSERT_TRUE(inv.b);
    int compared = 0;
    double worst = 0;
    for (int j = 0; j < kMapH; j++) {
        for (int i = 0; i < kMapW; i++) {
            const FPixel a = At(inv.b, i, j), b = At(redistort.b, i, j);
            // Compares pixels for which both maps have a position inside the image. The inverse
            // tells this by alpha, whereas the unclipped redistort map keeps alpha 255 and flags
            // outside positions with B = 1.
            if (AlphaAt(inv.b, i, j) != 255 || b.b != 0) continue;
            compared++;
            worst = std::max(worst, double(std::fabs(a.r - b.r)) * kMapW);
            worst = std::max(worst, double(std::fabs(a.g - b.g)) * kMapH);
        }
    }
    // At least 80 percent of the frame, more than 11520 of 14400 pixels, must have been compared.
    // Without this an inversion that solved only a few pixels would pass.
    EXPECT_GT(compared, kMapW * kMapH * 8 / 10);
    EXPECT_LT(worst, kInvertTolPx);
}

// The engine's undistort map applied by the engine and by OpenCV's remap
// gives the preprocessor's own undistorted frame.
TEST_F(UVMapShotTest, AppliedMapMatchesTheEnginesUndistortAndOpenCVRemap) {
    if (!PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "python3-opencv is missing";
    // A barrel lens: every undistorted pixel comes from inside the raw frame.
    Lens(-0.05, 0.01);
    double pa;
    Img map(app->GenUVMapFloat(shot, 1, 0, 0, 1, &pa));
    Img raw(app->GetRawImage(shot, 1, 0));
    // BorrowImage hands over a reference, so the holder adopts it instead of adding another.
    Img prepared(app->BorrowImage(shot, 1, 0), true);
    ASSERT_TRUE(map.b && raw.b && prepared.b);
    Img applied(ApplyUVMap(raw.b, map.b));
    ASSERT_TRUE(applied.b);
    // The result takes its float format from the map, not from the raw frame.
    EXPECT_EQ(applied->FloatKind(), map->FloatKind());

    TempDir dir;
    std::string rawText, mapText;
    std::ostringstream rs, ms;
    // Nine significant digits are enough to bring any 32-bit float back unchanged, so passing the
    // data to Python as text adds no error of its own.
    rs.precision(9);
    ms.precision(9);
    for (int j = 0; j < kMapH; j++) {
        for (int i = 0; i < kMapW; i++) {
            const FPixel r = At(raw.b, i, j), m = At(map.b, i, j);
            rs << r.g << ' ';
            ms << m.r << ' ' << m.g << ' ';
        }
    }
    corvex::test::WriteFile(dir.file("raw.txt"), rs.str());
    corvex::test::WriteFile(dir.file("map.txt"), ms.str());
    // remap expects pixel indices with centres at whole numbers and rows counted downwards, so the
    // script turns R into R * w - 0.5 and G into (1 - G) * h - 0.5. R = 0.003125 at a width of 160
    // becomes column 0.
    const std::string out = RunPython(
        "import sys, numpy as np, cv2\n"
        "w, h = int(sys.argv[1]), int(sys.argv[2])\n"
        "src = np.loadtxt(sys.argv[3], dtype=np.float32).reshape(h, w)\n"
        "m = np.loadtxt(sys.argv[4], dtype=np.float32).reshape(h, w, 2)\n"
        "mx = m[:, :, 0] * w - 0.5\n"
        "my = (1 - m[:, :, 1]) * h - 0.5\n"
        "r = cv2.remap(src, mx, my, cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)\n"
        "print(' '.join('%.7g' % v for v in r.ravel()))\n",
        {std::to_string(kMapW), std::to_string(kMapH), dir.file("raw.txt"), dir.file("map.txt")});
    std::istringstream in(out);
    double worstCv = 0, worstEngine = 0;
    int n = 0;
    for (int j = 0; j < kMapH; j++) {
        for (int i = 0; i < kMapW; i++) {
            double cv = 0;
            // The value is read before the border test below: skipping a pixel without taking its
            // number from the stream would shift all later comparisons.
            ASSERT_TRUE(in >> cv);
            // The prepared frame leaves pixels beyond the source black; compare inside.
            if (i < 2 || j < 2 || i >= kMapW - 2 || j >= kMapH - 2) continue;
            const double mine = At(applied.b, i, j).g, engine = At(prepared.b, i, j).g;
            worstCv = std::max(worstCv, std::fabs(mine - cv));
            worstEngine = std::max(worstEngine, std::fabs(mine - engine));
            n++;
        }
    }
    // The interior without its two-pixel border has 156 x 86 = 13416 pixels.
    EXPECT_GT(n, 10000);
    EXPECT_LT(worstCv, 0.01);
    EXPECT_LT(worstEngine, 0.01);
}

// The maps of a radial lens beside OpenCV's for the same lens: the classic
// terms k2 s + k4 s^2 of the squared radius s in half image heights are
// OpenCV's k1 and k2 with the focal length half the image height and the
// principal point at the image centre. The undistort map is
// initUndistortRectifyMap's; the redistort map holds, at each raw pixel,
// where undistortPointsIter (run to convergence) puts it.
TEST_F(UVMapShotTest, MapsMatchOpenCVsForTheSameRadialLens) {
    if (!PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "python3-opencv is missing";
    const struct { double k2, k4; } lenses[] = {{-0.05, 0.01}, {0.04, 0}, {-0.12, 0.02}};
    for (const auto& l : lenses) {
        SCOPED_TRACE(std::to_string(l.k2) + " " + std::to_string(l.k4));
        // The cubic coefficient stays 0 because it multiplies an odd power of the radius, and
        // OpenCV's radial terms are all even powers.
        Lens(l.k2, 0, l.k4);
        double pa;
        // Unclipped, because OpenCV reports positions outside the image as they are; clamped ones
        // would differ from them at the frame's edges.
        Img undistort(app->GenUVMapFloat(shot, 1, 0, 1, 0, &pa));
        Img redistort(app->GenUVMapFloat(shot, 1, 1, 1, 0, &pa));
        ASSERT_TRUE(undistort.b && redistort.b);
        // The principal point is ((w - 1) / 2, (h - 1) / 2) = (79.5, 44.5), the image centre when
        // pixel centres have whole numbers, and the focal length is 45 pixels. The script prints
        // the undistort positions first and the redistort positions second.
        const std::string out = RunPython(
            "import sys, numpy as np, cv2\n"
            "w, h, k1, k2 = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])\n"
            "K = np.array([[h / 2, 0, (w - 1) / 2], [0, h / 2, (h - 1) / 2], [0, 0, 1]])\n"
            "d = np.array([k1, k2, 0, 0])\n"
            "mx, my = cv2.initUndistortRectifyMap(K, d, None, K, (w, h), cv2.CV_32FC1)\n"
            "print(' '.join('%.7g %.7g' % (x, y) for x, y in zip(mx.ravel(), my.ravel())))\n"
            "px = np.array([(i, j) for j in range(h) for i in range(w)], np.float64).reshape(-1, 1, 2)\n"
            "crit = (cv2.TERM_CRITERIA_COUNT | cv2.TERM_CRITERIA_EPS, 200, 1e-14)\n"
            "u = cv2.undistortPointsIter(px, K, d, None, K, crit).reshape(-1, 2)\n"
            "print(' '.join('%.9g %.9g' % (x, y) for x, y in u))\n",
            {std::to_string(kMapW), std::to_string(kMapH), std::to_string(l.k2), std::to_string(l.k4)});
        std::istringstream in(out);
        // The maps are visited in the order in which the script printed them, since both passes
        // read on from the same stream.
        for (Img* map : {&undistort, &redistort}) {
            double worst = 0;
            for (int j = 0; j < kMapH; j++) {
                for (int i = 0; i < kMapW; i++) {
                    double x = 0, y = 0;
                    ASSERT_TRUE(in >> x >> y);
                    const FPixel p = At(map->b, i, j);
                    worst = std::max(worst, std::fabs(p.r * kMapW - 0.5 - x));
                    worst = std::max(worst, std::fabs((1 - p.g) * kMapH - 0.5 - y));
                }
            }
            EXPECT_LT(worst, 1e-3) << (map == &undistort ? "undistort" : "redistort") << ", pixels";
        }
    }
}

// ---- The image-pair map ----

TEST_F(UVMapShotTest, ImageMapFollowsTheLensItWasWrittenFrom) {
    Lens(0.05);
    SetPrefI(kPrefDpxUVMap, 4);  // float with alpha
    TempDir dir;
    const std::string path = dir.file("shot.dpx");
    ASSERT_EQ(app->WriteUVMap(shot, 1, path.c_str(), 0, 1), 1);
    // The companion's name puts Redistort before the extension. That file does not exist yet, so
    // the first object below loads without a companion and has to remove the lens by searching.
    EXPECT_STREQ(ImageMapCali::RedistortPath(path.c_str()), dir.file("shotRedistort.dpx").c_str());
    FrameDesc fd(*app, shot, 1, kFrameDescFull);
    ROIalyzer g(fd, 0, kMapW, kMapH, kROIFullFrame);
    // The reference is the preprocessor's warp for the point. It takes no focal factor, so the 1.7
    // passed to the map below has no part in the expected value.
    auto lensOf = [&](PoinT p) {
        PoinT q;
        g.WarpDynamic(kWarpFinToSrc | kWarpStab | kWarpLens | kWarpPad, p, &q);
        return q;
    };
    {
        ImageMapCali m(path.c_str());
        ASSERT_EQ(m.IsLoaded(), 1);
        EXPECT_EQ(m.redistort, nullptr);
        EXPECT_EQ(m.NeedsWholeFrame(), 1);
        EXPECT_EQ(m.IsImageMap(), 1);
        for (PoinT p : {PoinT(0.1, -0.2), PoinT(-0.5, 0.4), PoinT(0.6, 0.55)}) {
            int ok = 0;
            const PoinT d = m.LensApply(p, 1.7, &ok);
            EXPECT_EQ(ok, 1);
            const PoinT want = lensOf(p);
            // In -1..1 coordinates 2e-3 is 0.16 pixel of the width and 0.09 pixel of the height.
            EXPECT_NEAR(d.x, want.x, 2e-3);
            EXPECT_NEAR(d.y, want.y, 2e-3);
            // Without a companion the search finds the pixel that maps there.
            ok = 0;
            const PoinT back = m.LensRemove(d, 1.7, &ok);
            EXPECT_EQ(ok, 1);
            // The search is held to one pixel, 2 / 160 = 0.0125. With a companion map the same
            // round trip is held to 2e-3 further down.
            EXPECT_NEAR(back.x, p.x, 2.0 / kMapW);
            EXPECT_NEAR(back.y, p.y, 2.0 / kMapH);
        }
    }
    // The second map is written in the other direction under the companion's name. A new
    // ImageMapCali is then made, because the earlier one had already loaded without it.
    ASSERT_EQ(app->WriteUVMap(shot, 1, dir.file("shotRedistort.dpx").c_str(), 1, 1), 1);
    ImageMapCali pair(path.c_str());
    ASSERT_NE(pair.redistort, nullptr);
    int ok = 0;
    const PoinT d = pair.LensApply(PoinT(0.3, 0.2), 1.7, &ok);
    const PoinT back = pair.LensRemove(d, 1.7, &ok);
    EXPECT_EQ(ok, 1);
    EXPECT_NEAR(back.x, 0.3, 2e-3);
    EXPECT_NEAR(back.y, 0.2, 2e-3);
    // A file that doesn't read leaves no map.
    EXPECT_EQ(ImageMapCali(dir.file("none.dpx").c_str()).IsLoaded(), 0);
}

// A pixel without a position (the writers' white, alpha 0 where there is an
// alpha plane) holds no point: a lookup that leans on one must not report a
// position, least of all the corner that white decodes to.
TEST(ImageMapLookup, PixelsWithoutAPositionAreNotLookedUp) {
    ResetPrefs(0);
    TempDir dir;
    const int w = 16, h = 12;
    for (int alpha : {0, 1}) {
        SCOPED_TRACE(alpha ? "alpha plane" : "no alpha plane");
        // The identity, with no position from column 11 on.
        auto fill = [&](int i, int j, FPixel& p, unsigned char& a) {
            p = FPixel{float((i + 0.5) / w), float(1 - (j + 0.5) / h), 0};
            a = 255;
            // Columns 11 to 15 have no position. The same fill serves both passes: without an
            // alpha plane the white colour marks them, with one the alpha of 0 does too.
            if (i >= 11) {
                p = FPixel{1, 1, 1};
                a = 0;
            }
        };
        const std::string base = dir.file(alpha ? "a.dpx" : "b.dpx");
        const std::string companion = dir.file(alpha ? "aRedistort.dpx" : "bRedistort.dpx");
        // The map and its companion hold the same identity, so applying and removing the lens must
        // both return the point they were given and refuse the same points.
        for (const std::string& path : {base, companion}) {
            ImgBuffer* img = MakeMap(w, h, fill, alpha);
            ASSERT_EQ(WriteStillImage(path.c_str(), img, "none", 1.0), 1);
            delete img;
        }
        ImageMapCali m(base.c_str());
        ASSERT_EQ(m.IsLoaded(), 1);
        ASSERT_NE(m.redistort, nullptr);
        const auto centre = [&](double i, double j) {
            // Turns a pixel index, which may be fractional, into -1..1 coordinates: column 10 of
            // 16 gives 2 * 10.5 / 16 - 1 = 0.3125, and 10.5, midway between columns 10 and 11,
            // gives 0.375.
            return PoinT(2 * (i + 0.5) / w - 1, 2 * (j + 0.5) / h - 1);
        };
        // Inside this loop the name hides the At function above. Unlike MapViaDistortionImage,
        // which borrows from a valid neighbour, these lookups refuse a point as soon as an empty
        // pixel has a share in it: column 10.5 is refused, while column 10, with no share of
        // column 11, is answered.
        struct At {
            const char* what;
            PoinT p;
            int ok;
        } const at[] = {
            {"inside the block without positions", centre(13, 5), 0},
            {"half way onto its first column", centre(10.5, 5), 0},
            {"at the right edge", PoinT(1, 0.2), 0},
            {"on the last column with positions", centre(10, 5), 1},
            {"well inside", centre(4.3, 7.6), 1},
            {"beyond the left edge", PoinT(-1.2, 0.1), 1},
        };
        for (const At& a : at) {
            SCOPED_TRACE(a.what);
            // Both start at -1, which matches neither expected value, so a call that forgets to
            // set its flag fails.
            int okApply = -1, okRemove = -1;
            const PoinT d = m.LensApply(a.p, 1.7, &okApply);
            const PoinT u = m.LensRemove(a.p, 1.7, &okRemove);
            EXPECT_EQ(okApply, a.ok);
            EXPECT_EQ(okRemove, a.ok);
            // The point beyond the left edge has to be accepted, but its value is not compared:
            // the identity holds no position out there that it could return.
            if (a.ok && std::fabs(a.p.x) <= 1) {
                EXPECT_NEAR(d.x, a.p.x, 1e-6);
                EXPECT_NEAR(d.y, a.p.y, 1e-6);
                EXPECT_NEAR(u.x, a.p.x, 1e-6);
                EXPECT_NEAR(u.y, a.p.y, 1e-6);
            }
        }
    }
}

// Without a companion, removal searches the undistort map for the pixel
// whose position is nearest the point. A point that no pixel's position
// comes near (the map covers only part of the distorted image) has no
// undistorted position in the map: the search's end at the map's edge is
// no answer.
TEST(ImageMapSearch, PointsTheMapDoesNotReachAreRefused) {
    ResetPrefs(0);
    TempDir dir;
    const int w = 32, h = 24;
    // The undistorted image shows the middle half of the distorted one.
    ImgBuffer* img = MakeMap(w, h, [&](int i, int j, FPixel& p, unsigned char&) {
        // R runs from about 0.258 to 0.742, so the map sends a point p to p / 2, and removing the
        // lens has to give 2 * p.
        p = FPixel{float(0.25 + 0.5 * (i + 0.5) / w), float(1 - (0.25 + 0.5 * (j + 0.5) / h)), 0};
    });
    const std::string path = dir.file("half.dpx");
    ASSERT_EQ(WriteStillImage(path.c_str(), img, "none", 1.0), 1);
    delete img;
    ImageMapCali m(path.c_str());
    ASSERT_EQ(m.IsLoaded(), 1);
    // With a companion, removal would look the point up there and the search would not be tested
    // at all.
    ASSERT_EQ(m.redistort, nullptr);
    // The outermost pixel centres map to 0.5 * (1 - 1/32) = 0.484 across and 0.479 down. The point
    // (0.49, 0.49) lies just past both and must still be found, since it is within a fraction of a
    // pixel of them.
    for (PoinT p : {PoinT(0.3, -0.2), PoinT(-0.45, 0.4), PoinT(0.49, 0.49), PoinT(0, 0)}) {
        int ok = 0;
        const PoinT u = m.LensRemove(p, 1, &ok);
        EXPECT_EQ(ok, 1) << p.x << ", " << p.y;
        // The tolerance 0.5 / 32 is a quarter of a pixel, as a pixel is 2 / 32 wide here: the
        // search has to refine its answer between pixels.
        EXPECT_NEAR(u.x, 2 * p.x, 0.5 / w) << p.x << ", " << p.y;
        EXPECT_NEAR(u.y, 2 * p.y, 0.5 / h) << p.x << ", " << p.y;
    }
    // Each point is past 0.5 in at least one coordinate; being in reach in the other one is not
    // enough.
    for (PoinT p : {PoinT(0.9, 0.1), PoinT(-0.7, 0), PoinT(0.2, -0.8), PoinT(0.95, 0.95)}) {
        int ok = 1;
        m.LensRemove(p, 1, &ok);
        EXPECT_EQ(ok, 0) << p.x << ", " << p.y;
    }
}

TEST(ImageMapSearch, ValidityThresholdsAndNarrowMaps) {
    // The factory companion suffix: with none, a map would be its own
    // redistort companion.
    ResetPrefs(0);
    TempDir dir;
    // Alpha 127 is invalid, 128 valid; without alpha, B 0.5 valid, 0.51 invalid.
    for (int alpha : {0, 1}) {
        const int w = 16, h = 12;
        ImgBuffer* img = MakeMap(
            w, h,
            [&](int i, int j, FPixel& p, unsigned char& a) {
                p = FPixel{float((i + 0.5) / w), float(1 - (j + 0.5) / h), 0};
                a = 255;
                // The centre pixel (8, 6) gets the value just on the invalid side of the
                // threshold, and pixel (3, 3) the one just on the valid side.
                if (i == w / 2 && j == h / 2) {
                    if (alpha)
                        a = 127;
                    else
                        p.b = 0.51f;
                }
                if (i == 3 && j == 3) {
                    if (alpha)
                        a = 128;
                    else
                        p.b = 0.5f;
                }
            },
            alpha);
        const std::string path = dir.file(alpha ? "a.dpx" : "b.dpx");
        ASSERT_EQ(WriteStillImage(path.c_str(), img, "none", 1.0), 1);
        delete img;
        ImageMapCali m(path.c_str());
        ASSERT_EQ(m.IsLoaded(), 1);
        ASSERT_EQ(m.undistAlpha, alpha);
        double d = 0;
        // Examine answers 1 only for a pixel that holds a position, whatever its distance to the
        // target. Column w, one past the last, must be refused too and not read.
        EXPECT_EQ(m.Examine(w / 2, h / 2, PoinT(0.5, 0.5), &d), 0);
        EXPECT_EQ(m.Examine(3, 3, PoinT(0.5, 0.5), &d), 1) << At(m.undistort, 3, 3).b << " " << int(AlphaAt(m.undistort, 3, 3));
        EXPECT_EQ(m.Examine(w, 0, PoinT(0.5, 0.5), &d), 0);
        // The centre pixel is where every search starts.
        int ok = 1;
        // With the centre invalid the search cannot begin, so it reports failure and returns 0 for
        // x, although the pixels around the centre are valid.
        const PoinT r = m.LensRemoveWC(PoinT(0.1, 0.1), 1, &ok);
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(r.x, 0);
    }
    // A position that is not finite anywhere spoils every lookup near it: the
    // map is refused, and the log names the pixel.
    for (float bad : {NAN, INFINITY}) {
        ImgBuffer* spoilt = MakeMap(16, 12, [&](int i, int j, FPixel& p, unsigned char&) {
            p = FPixel{float((i + 0.5) / 16), float(1 - (j + 0.5) / 12), 0};
            if (i == 5 && j == 7) p.g = bad;
        });
        const std::string at = dir.file("spoilt.dpx");
        ASSERT_EQ(WriteStillImage(at.c_str(), spoilt, "none", 1.0), 1);
        delete spoilt;
        RecordingLog log;
        Loggia* saved = loggia;
        // The recorder is a local object, so the global logger is pointed at it just for the load
        // and put back before the recorder goes out of scope.
        loggia = &log;
        EXPECT_EQ(ImageMapCali(at.c_str()).IsLoaded(), 0);
        loggia = saved;
        EXPECT_TRUE(log.Shows("pixel (5, 7) holds"))
            << (log.shown.empty() ? "nothing logged" : log.shown.back());
        EXPECT_TRUE(log.Shows(std::isnan(bad) ? "nan" : "inf"));
    }
    // A channel that holds one value maps the image onto a line or a point,
    // and a position a thousand images off is no lens: refused, the log
    // naming the value.
    struct Spoilt {
        const char* what;
        // NAN here means that the pixel is left alone. 1e30 is a finite number, so the check for
        // non-finite values lets it pass and the limit on distance has to catch it.
        float r, g;  // at pixel (5, 7); NAN: the identity's value
        bool constantR, constantG;
        const char* logged;
    } spoilt[] = {
        {"every pixel one position", NAN, NAN, true, true, "its R is 0.25 on every pixel, no map"},
        {"one row for every pixel", NAN, NAN, false, true, "its G is 0.75 on every pixel, no map"},
        {"a position of 1e30", 1e30f, NAN, false, false, "pixel (5, 7) holds (1e+30, "},
        {"a position far left", -2000.0f, NAN, false, false,
         "beyond the 1000 image sizes a position may reach"},
    };
    for (const Spoilt& c : spoilt) {
        SCOPED_TRACE(c.what);
        ImgBuffer* img = MakeMap(16, 12, [&](int i, int j, FPixel& p, unsigned char&) {
            p = FPixel{c.constantR ? 0.25f : float((i + 0.5) / 16),
                       c.constantG ? 0.75f : float(1 - (j + 0.5) / 12), 0};
            if (i == 5 && j == 7 && !std::isnan(c.r)) p.r = c.r;
            if (i == 5 && j == 7 && !std::isnan(c.g)) p.g = c.g;
        });
        const std::string at = dir.file("spoilt.dpx");
        ASSERT_EQ(WriteStillImage(at.c_str(), img, "none", 1.0), 1);
        delete img;
        RecordingLog log;
        Loggia* saved = loggia;
        loggia = &log;
        EXPECT_EQ(ImageMapCali(at.c_str()).IsLoaded(), 0);
        loggia = saved;
        EXPECT_TRUE(log.Shows(c.logged)) << (log.shown.empty() ? "nothing logged" : log.shown.back());
        EXPECT_TRUE(log.Shows("Distortion map " + at));
    }
    // An unclipped map keeps positions past the target's edges: still a map.
    ImgBuffer* wide = MakeMap(16, 12, [](int i, int j, FPixel& p, unsigned char&) {
        // R runs from -0.906 to 1.906 and G from 0.875 down to -1.875: well outside 0..1, yet far
        // below the limit of 1000 image sizes, and both channels vary.
        p = FPixel{float(3 * (i + 0.5) / 16 - 1), float(1 - 3 * (j + 0.5) / 12), 0};
    });
    const std::string widePath = dir.file("wide.dpx");
    ASSERT_EQ(WriteStillImage(widePath.c_str(), wide, "none", 1.0), 1);
    delete wide;
    EXPECT_EQ(ImageMapCali(widePath.c_str()).IsLoaded(), 1);
    // Under 8 pixels wide the search's first step would be 0 and never end: refused.
    ImgBuffer* narrow = MakeMap(6, 6, [](int i, int j, FPixel& p, unsigned char&) {
        p = FPixel{float((i + 0.5) / 6), float(1 - (j + 0.5) / 6), 0};
    });
    const std::string path = dir.file("narrow.dpx");
    ASSERT_EQ(WriteStillImage(path.c_str(), narrow, "none", 1.0), 1);
    delete narrow;
    ImageMapCali m(path.c_str());
    // The narrow map itself loads; it is the removal without a companion that is refused, at the
    // call below.
    ASSERT_EQ(m.IsLoaded(), 1);
    int ok = 1;
    m.LensRemove(PoinT(0.2, 0.2), 1, &ok);
    EXPECT_EQ(ok, 0);
}

// ---- Writers ----

TEST(UVMapWriters, FormatByExtensionAnyCase) {
    ResetPrefs(0);
    // The preferences for EXR and TIFF are set to values that differ from the other formats, so a
    // mix-up between extensions shows in the table below. The unclipped setting must reach EXR
    // alone, and the compression TIFF alone.
    SetPrefI(kPrefExrUVMap, 5);
    SetPrefI(kPrefNoClipEXR, 1);
    SetPrefI(kPrefTifUVMap, 2);
    SetPrefS(kPrefTifUVMCmp, "lzw");
    struct Case {
        const char* ext;
        int code, clip;
        const char* compression;
    } cases[] = {
        {"EXR", 5, 0, "none"}, {"exr", 5, 0, "none"}, {"tiff", 2, 1, "lzw"}, {"TIF", 2, 1, "lzw"},
        {"dpx", 1, 1, "none"}, {"bmp", 0, 1, "none"}, {"rgb", 1, 1, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        const UVMapFormat f = UVMapFormatFor(c.ext, 1);
        EXPECT_EQ(f.code, c.code);
        EXPECT_EQ(f.clip, c.clip);
        EXPECT_STREQ(f.compression, c.compression);
    }
    // Code 5 stands for a float map with alpha mode 2.
    EXPECT_EQ(UVMapFormatFor("EXR", 1).AlphaMode(), 2);
    EXPECT_EQ(UVMapFormatFor("EXR", 1).IsFloat(), 1);
    // The preferences outlive the test, so they are put back for the tests that follow.
    ResetPrefs(0);
}

// oiiotool reads back the values the engine wrote, 16-bit and float.
TEST_F(UVMapShotTest, DpxMapsReadByOiiotoolWithTheSameValues) {
    Lens(0.03);
    TempDir dir;
    // One 16-bit format and one float format; as in the choice of generator below, codes above 2
    // are float maps.
    for (int code : {1, 4}) {
        SCOPED_TRACE(code);
        SetPrefI(kPrefDpxUVMap, code);
        const std::string path = dir.file("uv" + std::to_string(code) + ".dpx");
        ASSERT_EQ(app->WriteUVMap(shot, 1, path.c_str(), 0, 1), 1);
        double pa;
        // The expected map is generated with the settings the writer uses for DPX: the same
        // direction, an alpha plane, and clipping for float.
        Img want(code > 2 ? app->GenUVMapFloat(shot, 1, 0, 1, 1, &pa) : app->GenUVMap16(shot, 1, 0, 1, &pa));
        std::string text;
        ASSERT_EQ(RunCommand("oiiotool --dumpdata '" + path + "' 2>&1", &text), 0);
        std::istringstream in(text);
        std::string line;
        std::getline(in, line);  // the header line
        EXPECT_NE(line.find(std::to_string(kMapW) + " x"), std::string::npos) << line;
        int checked = 0;
        while (std::getline(in, line)) {
            int x, y;
            double r, g, b, a;
            // Lines that are not a full pixel with four channels are passed over. The count after
            // the loop makes sure that this has not hidden any pixel.
            if (std::sscanf(line.c_str(), " Pixel (%d, %d): %lf %lf %lf %lf", &x, &y, &r, &g, &b, &a) != 6) continue;
            Pixel p16;
            const FPixel pf = At(want.b, x, y);
            if (code > 2) {
                // oiiotool prints nine significant digits at most.
                auto tol = [](double v) { return 1e-7 + 2e-6 * std::fabs(v); };
                // At a value of 1 the tolerance is about 2.1e-6, tight enough to expose a float
                // map that was rounded to 16 bits, where the steps are 1.5e-5.
                ASSERT_NEAR(r, pf.r, tol(pf.r)) << x << " " << y;
                ASSERT_NEAR(g, pf.g, tol(pf.g));
                ASSERT_NEAR(b, pf.b, tol(pf.b));
                ASSERT_NEAR(a, AlphaAt(want.b, x, y) / 255.0, 1e-6);
            } else {
                want->GetPix(x, y, 1, &p16);
                ASSERT_EQ(int(r), p16.r) << x << " " << y;
                ASSERT_EQ(int(g), p16.g);
                ASSERT_EQ(int(b), p16.b);
                // The engine's alpha has 8 bits and the file's has 16; multiplying by 257 maps 255
                // exactly onto 65535.
                ASSERT_EQ(int(a), AlphaAt(want.b, x, y) * 257);
            }
            checked++;
        }
        EXPECT_EQ(checked, kMapW * kMapH);
    }
}

TEST_F(UVMapShotTest, FormatsWithoutAWriterAnswerSo) {
    RecordingLog log;
    Loggia* before = loggia;
    loggia = &log;
    TempDir dir;
    EXPECT_EQ(app->WriteUVMap(shot, 1, dir.file("map.EXR").c_str(), 0, 1), 0);
    EXPECT_EQ(app->WriteUVMap(shot, 1, dir.file("map.xyz").c_str(), 0, 1), 0);
    loggia = before;
    // Asserted before shown[0] is used, and it shows that each refused call logs one message. The
    // message quotes the extension as it was typed, in capitals.
    ASSERT_EQ(log.shown.size(), 2u);
    EXPECT_NE(log.shown[0].find("no image writer for \"EXR\""), std::string::npos) << log.shown[0];
}

TEST_F(UVMapShotTest, SequenceNumbersItsFilesAndReportsFailuresAndCancels) {
    TempDir dir;
    const std::string first = dir.file("uv_0001.dpx");
    // Numbering starts from the number in the given name, 0001, and goes up by one for each frame
    // of the shot.
    EXPECT_EQ(app->WriteUVMapSeq(nullptr, shot, first.c_str(), "none", 0, 0, 1, 1), 1);
    const int frames = app->GetShotEnd(shot) - app->GetShotStart(shot) + 1;
    ASSERT_EQ(frames, 3);
    for (const char* name : {"uv_0001.dpx", "uv_0002.dpx", "uv_0003.dpx"}) {
        EXPECT_TRUE(std::filesystem::exists(dir.file(name))) << name;
        ImageMapCali m(dir.file(name).c_str());
        EXPECT_EQ(m.IsLoaded(), 1);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("uv_0004.dpx")));

    // Every queued write failing is a failure, each one logged.
    RecordingLog log;
    Loggia* before = loggia;
    loggia = &log;
    // The folder does not exist, so each of the three writes fails. The sequence goes on after the
    // first failure, which is why three messages are expected and not one.
    EXPECT_EQ(app->WriteUVMapSeq(nullptr, shot, dir.file("no/such/uv_0001.dpx").c_str(), "none", 1, 1, 0, 1), -1);
    loggia = before;
    EXPECT_EQ(log.shown.size(), 3u);

    // A cancel is told apart from a failure; queued maps are still written.
    WrUVMapDriverUIArgs run;
    run.app = app;
    // Progress and cancel are pointers, aimed here at the object's own values so that it runs
    // without a window. The object must stay where it is while they are in use, since a copy would
    // still point at this one.
    run.percent = &run.percentValue;
    run.cancel = &run.cancelValue;
    // Set before the run starts, so the cancel is seen before the first map: nothing is generated,
    // and nothing may be counted as failed.
    run.cancelValue = 1;
    run.shot = shot;
    run.fileName = dir.file("c_01.dpx").c_str();
    {
        // The queue exists only within this block, so it is gone by the time the counters are
        // checked.
        QueueServer queue(4, 4);
        run.queue = &queue;
        run.RunOutput();
    }
    EXPECT_EQ(run.cancelled, 1);
    EXPECT_EQ(run.generated, 0);
    EXPECT_EQ(run.failed, 0);

    // A shot of one frame ends at 100 percent.
    {
        UndoSuspender quiet(app);
        // First and last frame now coincide, the case where the fraction of the way from one to
        // the other would be 0 / 0. Progress must still end at exactly 100.
        app->SetShotEnd(shot, app->GetShotStart(shot));
    }
    WrUVMapDriverUIArgs single;
    single.app = app;
    single.percent = &single.percentValue;
    single.cancel = &single.cancelValue;
    single.shot = shot;
    single.fileName = dir.file("s_01.dpx").c_str();
    {
        QueueServer queue(4, 4);
        single.queue = &queue;
        single.RunOutput();
    }
    EXPECT_EQ(single.generated, 1);
    EXPECT_EQ(single.percentValue, 100.0);
    // Counted apart from generated: a map can be generated and queued and still fail to be
    // written.
    EXPECT_EQ(single.written, 1);
}

}  // namespace

namespace {

// The Shot menu's command: the stored name is reused; without one the
// (library's cancelled) file dialog ends the command with nothing written.
TEST_F(UVMapShotTest, DriverWritesBothMapsUnderTheStoredName) {
    TempDir dir;
    // The driver is given no shot or frame number, so the test sets the active shot and the
    // current frame first.
    app->activeShot = shot;
    app->curFrame = 1;
    EXPECT_EQ(app->WriteUVMapDriver(1), 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    const std::string path = dir.file("lens.dpx");
    {
        UndoSuspender quiet(app);
        // Field 112 of the shot holds the map's file name; the same number is used to read it back
        // at the end.
        app->SetS(path.c_str(), kClassShot, shot, 112);
    }
    ASSERT_EQ(app->WriteUVMapDriver(1), 1);
    ImageMapCali m(path.c_str());
    EXPECT_EQ(m.IsLoaded(), 1);
    // The companion is found by its derived name, so a non-null redistort shows that the one
    // command wrote both directions under matching names.
    EXPECT_NE(m.redistort, nullptr);
    RString stored;
    app->GetRS(stored, kClassShot, shot, 112);
    // Writing the maps must leave the stored name as it was, without the Redistort suffix, or the
    // next run would start from the wrong file.
    EXPECT_STREQ(stored, path.c_str());
}

}  // namespace
