// The auto-mask on rendered footage of a textured plane with squares put in
// front of it, tracking through such an occluder with large motion, and the
// reduced grid of a large plane.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/planar/zp_image.h"
#include "engine/planar/zplanar.h"
#include "engine/planar/zwarper.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/pool_scope.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/sanitizer.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace planar_automask_test {

using corvex::shotkit::PlaneCorners;
using corvex::shotkit::PlaneFootageOptions;
using corvex::test::FreshSceneTest;
using corvex::test::PoolScope;

#ifndef CORVEX_UNDER_ASAN
#define CORVEX_UNDER_ASAN 0
#endif

// Corners of a w x h pixel rectangle whose top left pixel centre is (x, y),
// moved by (dx, dy) pixels, turned by th and scaled by s about its centre.
PlaneCorners Rect(int W, int H, double x, double y, double w, double h, double dx = 0, double dy = 0,
                  double th = 0, double s = 1) {
    const double cx = x + (w - 1) / 2, cy = y + (h - 1) / 2;
    const double hx[4] = {-(w - 1) / 2, (w - 1) / 2, -(w - 1) / 2, (w - 1) / 2};
    const double hy[4] = {-(h - 1) / 2, -(h - 1) / 2, (h - 1) / 2, (h - 1) / 2};
    PlaneCorners c;
    for (int i = 0; i < 4; i++) {
        const double px = cx + dx + s * (std::cos(th) * hx[i] - std::sin(th) * hy[i]);
        const double py = cy + dy + s * (std::sin(th) * hx[i] + std::cos(th) * hy[i]);
        c[i] = PoinT((px + 0.5) * 2 / W - 1, (py + 0.5) * 2 / H - 1);
    }
    return c;
}

// An upright square of half the pixels about the normalised point; far off
// the frame for a negative half.
PlaneCorners Square(int W, int H, PoinT c, double half) {
    if (half < 0) return PlaneCorners{PoinT(3, 3), PoinT(3.1, 3), PoinT(3, 3.1), PoinT(3.1, 3.1)};
    const double hu = half * 2 / W, hv = half * 2 / H;
    return PlaneCorners{PoinT(c.x - hu, c.y - hv), PoinT(c.x + hu, c.y - hv), PoinT(c.x - hu, c.y + hv),
                        PoinT(c.x + hu, c.y + hv)};
}

class PlanarAutoMaskTest : public FreshSceneTest {
protected:
    void Render(PlaneFootageOptions o, const std::vector<PlaneCorners>& path,
                const std::function<void(const std::vector<std::string>&)>& edit = nullptr) {
        truth = path;
        W = o.width;
        H = o.height;
        o.folder = folder.path();
        std::vector<std::string> files;
        std::string error;
        ASSERT_TRUE(corvex::shotkit::RenderPlaneFootage(o, truth, files, &error)) << error;
        if (edit) edit(files);
        ASSERT_TRUE(corvex::shotkit::AttachSequence(*app, app->GetObjShot(cam), files));
    }
    // Paints pixels x0 .. x1, y0 .. y1 of a 24-bit BMP file at a grey level.
    static void PaintBmp(const std::string& path, int x0, int y0, int x1, int y1, unsigned char level) {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        unsigned char head[54];
        ASSERT_TRUE(f.read(reinterpret_cast<char*>(head), 54));
        auto le = [&](int at) {
            return head[at] | head[at + 1] << 8 | head[at + 2] << 16 | head[at + 3] << 24;
        };
        const int offset = le(10), w = le(18), h = le(22);
        ASSERT_EQ(head[28], 24);
        ASSERT_GT(h, 0);
        const int stride = (w * 3 + 3) & ~3;
        const char px[3] = {char(level), char(level), char(level)};
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++) {
                f.seekp(offset + std::streamoff(h - 1 - y) * stride + 3 * x);
                f.write(px, 3);
            }
        ASSERT_TRUE(f.good());
    }
    TkInt NewPlanar(int motion) {
        TkInt t = app->NewTracker(cam);
        app->SetTrackerType(t, kTrackerPlanar);
        app->SetPlanarMotionType(t, motion);
        app->SetTrackerEnable(t, 0, 1);
        for (int i = 0; i < 4; i++) app->SetPlanarKeyCorner(i, t, 0, truth[0][i]);
        EXPECT_EQ(app->RunPlanarTracker(t, 0, nullptr, nullptr, 0), 15);
        return t;
    }
    // Stores the true shape at the frame as a tracked one.
    void StoreTruth(TkInt t, int f) {
        Vector c[4];
        for (int i = 0; i < 4; i++) c[i] = Vector(truth[f][i].x, truth[f][i].y, 1);
        app->SetTrackerHistory(t, f, 7, ZWarpedUV(PoinT(0.5, 0.5), c, 0), 0, 0);
        app->SetPlanarCorners(t, f, c);
    }
    // Columns (or rows) of the mask's middle row (or column) at 0.
    static int ZeroSpan(const ZPImage& m, int alongRows) {
        int n = 0;
        for (int i = 0; i < (alongRows ? m.width : m.height); i++)
            n += (alongRows ? m.At(i, m.height / 2, 0) : m.At(m.width / 2, i, 0)) == 0;
        return n;
    }
    static double Zeros(const ZPImage& m) {
        double n = 0;
        for (int y = 0; y < m.height; y++)
            for (int x = 0; x < m.width; x++) n += m.At(x, y, 0) == 0;
        return n;
    }

    corvex::test::TempDir folder;
    std::vector<PlaneCorners> truth;
    int W = 0, H = 0;
};

// A still 200 x 200 plane; a 20-pixel black square painted on its middle at
// frame 1 only.
TEST_F(PlanarAutoMaskTest, MasksAChangedAreaWithItsSpread) {
    PlaneFootageOptions o;
    o.width = 320;
    o.height = 240;
    o.noiseSigma = 1;
    const PlaneCorners still = Rect(320, 240, 60, 20, 200, 200);
    // Pixels 150 .. 169 and 110 .. 129 about the frame's middle (159.5, 119.5).
    Render(o, {still, still, still, still},
           [](const std::vector<std::string>& files) { PaintBmp(files[1], 150, 110, 169, 129, 0); });
    TkInt t = NewPlanar(0);
    app->SetEnableAutoMask(t, 1);
    app->SetPlanarChannel(t, 4);

    // Only the main frame to compare with: no mask.
    ZPlanar z(app, t);
    EXPECT_EQ(z.AutoMask(1, 200, 200), nullptr);

    StoreTruth(t, 1);
    std::unique_ptr<ZPImage> m(z.AutoMask(2, 200, 200));
    ASSERT_TRUE(m);
    ASSERT_EQ(m->channels, 1);
    ASSERT_EQ(m->width, 200);
    ASSERT_EQ(m->height, 200);
    // The square is 20 pixels across in the 1:1 grid; the spread adds
    // 0.02 x 200 = 4 on each side, the 5 x 5 coverage about one more.
    for (int along : {1, 0}) {
        const int span = ZeroSpan(*m, along);
        EXPECT_GE(span, 20 + 2 * 3) << along;
        EXPECT_LE(span, 20 + 2 * 6) << along;
    }
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 200; x++) {
            const float v = m->At(x, y, 0);
            ASSERT_TRUE(v == 0 || v == 1);
            // Pixels over 17 from the square's middle are kept; those within
            // it are masked.
            if (std::fabs(x - 99.5) > 17 || std::fabs(y - 99.5) > 17) {
                ASSERT_EQ(v, 1) << x << "," << y;
            }
            if (std::fabs(x - 99.5) < 10 && std::fabs(y - 99.5) < 10) {
                ASSERT_EQ(v, 0) << x << "," << y;
            }
        }
    RecordProperty("zero_span", std::to_string(ZeroSpan(*m, 1)));

    // On the colour planes of grey footage: four planes, the same mask.
    ASSERT_EQ(std::unique_ptr<ZPImage>(z.GetInterior(1, 50, 50, 0))->channels, 2);
    ASSERT_EQ(std::unique_ptr<ZPImage>(z.GetInterior(1, 50, 50, 1))->channels, 4);
    z.autoMaskMode = 2;
    std::unique_ptr<ZPImage> colour(z.AutoMask(2, 200, 200));
    ASSERT_TRUE(colour);
    EXPECT_EQ(Zeros(*colour), Zeros(*m));

    // A wider spread masks more; a reduced grid shrinks the square with it.
    app->SetAutoMaskSpread(t, 0.05);
    std::unique_ptr<ZPImage> wide(z.AutoMask(2, 200, 200));
    EXPECT_GT(ZeroSpan(*wide, 1), ZeroSpan(*m, 1) + 8);
    // A spread kernel far wider than the grid: edges repeat, values stay 0 or 1.
    app->SetAutoMaskSpread(t, 2.0);
    std::unique_ptr<ZPImage> tiny(z.AutoMask(2, 3, 3));
    ASSERT_TRUE(tiny);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 3; x++) EXPECT_TRUE(tiny->At(x, y, 0) == 0 || tiny->At(x, y, 0) == 1);
    app->SetAutoMaskSpread(t, 0.02);
    std::unique_ptr<ZPImage> small(z.AutoMask(2, 50, 50));
    ASSERT_TRUE(small);
    EXPECT_GE(ZeroSpan(*small, 1), 5);
    EXPECT_LE(ZeroSpan(*small, 1), 10);

    // The plane's image query carries the mask in its mask plane; at frame
    // 1 the last good frame before it is the main frame: nothing masked.
    StoreTruth(t, 2);
    std::unique_ptr<ZPImage> img2(app->GetPlanarImage(t, 2, 200, 200, 0));
    ASSERT_TRUE(img2);
    EXPECT_EQ(Zeros(*img2), Zeros(*m));
    std::unique_ptr<ZPImage> img1(app->GetPlanarImage(t, 1, 200, 200, 0));
    ASSERT_TRUE(img1);
    EXPECT_EQ(Zeros(*img1), 0);

    // Frame 2 looks as the main frame does (its noise apart): all 1.
    std::unique_ptr<ZPImage> same(z.AutoMask(3, 200, 200));
    ASSERT_TRUE(same);
    EXPECT_EQ(Zeros(*same), 0);
}

// The last good corners are the tracker's own answer and may be a little
// off: a plane that has not changed then differs at every edge of its
// texture, yet nothing is in front of it. Shifts of a pixel or two must not
// mask the plane, and must not hide a real change either.
TEST_F(PlanarAutoMaskTest, LastGoodCornersALittleOffMaskNothingOfAnUnchangedPlane) {
    PlaneFootageOptions o;
    o.width = 320;
    o.height = 240;
    o.noiseSigma = 1;
    const PlaneCorners still = Rect(320, 240, 60, 20, 200, 200);
    Render(o, {still, still, still, still},
           [](const std::vector<std::string>& files) { PaintBmp(files[2], 150, 110, 169, 129, 0); });
    TkInt t = NewPlanar(0);
    app->SetEnableAutoMask(t, 1);
    app->SetPlanarChannel(t, 4);
    ZPlanar z(app, t);
    // Frame f stored with its corners moved by (dx, dy) pixels.
    auto storeOff = [&](int f, double dx, double dy) {
        Vector c[4];
        for (int i = 0; i < 4; i++) c[i] = Vector(still[i].x + dx * 2 / W, still[i].y + dy * 2 / H, 1);
        app->SetTrackerHistory(t, f, 7, ZWarpedUV(PoinT(0.5, 0.5), c, 0), 0, 0);
        app->SetPlanarCorners(t, f, c);
    };
    struct Off {
        double dx, dy;
    };
    for (const Off& off : {Off{1.5, 0}, Off{0, -2}, Off{1.25, 1.75}, Off{-2.5, 0.5}}) {
        SCOPED_TRACE(::testing::Message() << off.dx << ", " << off.dy);
        // Unchanged at frame 1: nothing masked.
        storeOff(1, off.dx, off.dy);
        std::unique_ptr<ZPImage> m(z.AutoMask(2, 200, 200));
        ASSERT_TRUE(m);
        EXPECT_EQ(Zeros(*m), 0);
        // The square at frame 2 is still cut out, with its spread.
        storeOff(2, off.dx, off.dy);
        std::unique_ptr<ZPImage> sq(z.AutoMask(3, 200, 200));
        ASSERT_TRUE(sq);
        for (int along : {1, 0}) {
            EXPECT_GE(ZeroSpan(*sq, along), 20 + 2 * 3) << along;
            EXPECT_LE(ZeroSpan(*sq, along), 20 + 2 * 6 + 3) << along;
        }
        EXPECT_LT(Zeros(*sq), 36.0 * 36);
    }
}

// A corner a billion pixels out of the frame, at the main frame or at the
// last good one: the interior's sample box is built from its pixel, which
// must saturate rather than be converted past the int range.
TEST_F(PlanarAutoMaskTest, ACornerFarOutsideTheFrameStillAnswers) {
    PlaneFootageOptions o;
    o.width = 320;
    o.height = 240;
    const PlaneCorners still = Rect(320, 240, 60, 20, 200, 200);
    Render(o, {still, still, still, still});
    struct Case {
        int frame;  // 0 the main frame, 1 the last good frame
        int axis;
        double at;
    };
    for (const Case& c :
         {Case{1, 0, 1e12}, Case{1, 1, -1e12}, Case{1, 0, 3e9}, Case{0, 0, 1e12}, Case{0, 1, 3e9}}) {
        SCOPED_TRACE(::testing::Message() << c.frame << " " << c.axis << " " << c.at);
        TkInt t = NewPlanar(0);
        app->SetEnableAutoMask(t, 1);
        StoreTruth(t, 1);
        Vector v[4];
        app->GetPlanarCorners(t, c.frame, v, nullptr, nullptr);
        (c.axis ? v[3].y : v[3].x) = c.at;
        app->SetPlanarCorners(t, c.frame, v);
        ZPlanar z(app, t);
        std::unique_ptr<ZPImage> m(z.AutoMask(2, 50, 50));
        for (int y = 0; m && y < m->height; y++)
            for (int x = 0; x < m->width; x++) ASSERT_TRUE(m->At(x, y, 0) == 0 || m->At(x, y, 0) == 1);
    }
}

// Large motion (14 px, 2 degrees and 1.2 % a frame) with a textured square
// over part of the plane from frame 2 on.
TEST_F(PlanarAutoMaskTest, TracksThroughAnOccluderWithLargeMotion) {
    const int frames = CORVEX_UNDER_ASAN ? 4 : 7;
    PlaneFootageOptions o;
    o.width = 640;
    o.height = 480;
    o.noiseSigma = 1;
    // Nearly with the plane: 13 and -5 pixels a frame.
    for (int f = 0; f < frames; f++)
        o.occluders.push_back(
            f < 2 ? Square(640, 480, PoinT(), -1)
                  : Square(640, 480, PoinT(-0.22 + 13.0 / 320 * (f - 2), -0.1 - 5.0 / 240 * (f - 2)), 40));
    std::vector<PlaneCorners> path;
    for (int f = 0; f < frames; f++)
        path.push_back(Rect(640, 480, 170, 140, 200, 150, 14.0 * f, -6.0 * f, 0.035 * f, std::pow(1.012, f)));
    Render(o, path);
    // One tracker for every run: others in front of it would occlude it.
    TkInt t = NewPlanar(6);
    app->SetPlanarDetail(t, 1);
    // Frame 1 has no velocity to predict from: 14 and 6 pixels must fit.
    app->SetTrackerSearchDefault(t, PoinT(0.055, 0.035));
    auto run = [&](int autoMask, std::vector<double>& err, std::vector<PoinT>& corners) {
        app->SetEnableAutoMask(t, autoMask);
        for (int f = 1; f < frames; f++) {
            EXPECT_EQ(app->RunPlanarTracker(t, f, nullptr, nullptr, 0), 7) << f;
            PoinT uv[4];
            app->GetPlanarCorners(t, f, nullptr, nullptr, uv);
            for (int i = 0; i < 4; i++) {
                err.push_back(
                    std::hypot((uv[i].x - truth[f][i].x) * W / 2, (uv[i].y - truth[f][i].y) * H / 2));
                corners.push_back(uv[i]);
            }
        }
    };
    std::vector<double> masked, again;
    std::vector<PoinT> one, eight;
    {
        PoolScope pool(CORVEX_UNDER_ASAN ? 8 : 1);
        run(1, masked, one);
    }
    PoolScope pool(8);
    // The thread-count check is the optimised build's; the sanitizers' slower
    // run checks the rest.
    if (!CORVEX_UNDER_ASAN) {
        run(1, again, eight);
        EXPECT_EQ(one, eight);
    }
    // The run's references carry the mask: the square, seen at the last
    // good frame, is cut out of them.
    auto cut = [&](int autoMask) {
        app->SetEnableAutoMask(t, autoMask);
        ZPlanar z(app, t);
        double fom = 0;
        EXPECT_EQ(z.RunPlanar2D(frames - 1, &fom), 1);
        double n = 0;
        for (const ZPImage* r : {z.refWarped, z.refWarpedLow == z.refWarped ? nullptr : z.refWarpedLow})
            for (int y = 0; r && y < r->height; y++)
                for (int x = 0; x < r->width; x++) n += r->At(x, y, 0) == 0;
        return n;
    };
    EXPECT_GT(cut(1), 0.15 * 200 * 150);
    EXPECT_EQ(cut(0), 0);
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    EXPECT_LT(median(masked), 0.1) << ::testing::PrintToString(masked);
    EXPECT_LT(*std::max_element(masked.begin(), masked.end()), 0.5) << ::testing::PrintToString(masked);
    RecordProperty("median_px", std::to_string(median(masked)));
}

// A 1000 x 600 plane: the grid runs on quarter-size images, the second pass
// at full size.
TEST_F(PlanarAutoMaskTest, LargePlaneRunsItsGridAtQuarterSize) {
    PlaneFootageOptions o;
    o.width = 1200;
    o.height = 700;
    o.samples = 1;
    Render(o, {Rect(1200, 700, 100, 50, 1000, 600), Rect(1200, 700, 100, 50, 1000, 600, 3, -2)});
    TkInt t = NewPlanar(0);
    app->SetTrackerSearchDefault(t, PoinT(0.02, 0.02));
    app->SetPlanarDetail(t, 1);
    ZPlanar z(app, t);
    double fom = 0;
    ASSERT_EQ(z.RunPlanar2D(1, &fom), 1);
    EXPECT_EQ(z.reduced, 1);
    ASSERT_TRUE(z.refWarped && z.refWarpedLow);
    EXPECT_EQ(z.refWarped->width, 1000);
    EXPECT_EQ(z.refWarped->height, 600);
    EXPECT_EQ(z.refWarpedLow->width, 250);
    EXPECT_EQ(z.refWarpedLow->height, 150);
    EXPECT_EQ(z.lowRect.right, 249);
    EXPECT_EQ(z.lowRect.bottom, 149);
    EXPECT_EQ(z.fullRect.right, 999);
    for (int i = 0; i < 4; i++) {
        const PoinT uv = ZWarpToUV(z.resultCorners[i], 0);
        EXPECT_NEAR((uv.x - truth[1][i].x) * W / 2, 0, 0.1) << i;
        EXPECT_NEAR((uv.y - truth[1][i].y) * H / 2, 0, 0.1) << i;
    }
}

}  // namespace planar_automask_test
