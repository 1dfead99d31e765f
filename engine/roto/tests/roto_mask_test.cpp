// The region rule in its four operations: the point query, the blip
// partition, the alpha render (against matplotlib's Path.contains_points)
// and the overlay's checkerboard; overlapping splines, inverted splines,
// splines that defer to the shot's alpha, alpha images of another size,
// skipped frames, the default set-up, and results equal on 0, 1 and 8
// threads.
#include "engine/roto/roto_mask.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/autotrack/blip.h"
#include "engine/images/easy_dib.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/img_views.h"
#include "engine/images/still_images.h"
#include "engine/prefs/color_prefs.h"
#include "engine/roto/roto_splines.h"
#include "engine/roto/spliney.h"
#include "engine/scene/bin_accessor.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/node.h"
#include "testsupport/pool_scope.h"
#include "testsupport/refused_reallocs.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::PoolScope;
using corvex::test::PythonHas;
using corvex::test::Rng;
using corvex::test::RunPython;
using corvex::test::TempDir;

class RotoMaskTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        A = app->GetShotAspect(0);
    }
    void TearDown() override {
        app->FlushShots();
        FreshSceneTest::TearDown();
    }
    void NoSplines() {
        while (app->NSpline(0) > 0) app->KillSpline(app->SplRef(0, 0));
    }
    // A spline of corner points at absolute positions (spline coordinates).
    Spline Polygon(const std::vector<PoinT>& pts, Pint obj) {
        const Spline s = app->NewSpline(0, 0, nullptr, nullptr);
        app->SetSplinePtPos(s, 1, 0, PoinT(1, 0), 1, 1);
        for (const PoinT& p : pts) {
            const int pt = app->AddSplinePt(s);
            app->SetSplinePtCorner(s, pt, 1);
            app->SetSplinePtPos(s, pt, 0, p, 1, 0);
        }
        app->SetSplineObj(s, obj);
        return s;
    }
    Spline Rect(double x0, double y0, double x1, double y1, Pint obj) {
        const PoinT a(x0, y0), b(x1, y1);
        const Spline s = app->NewSpline(0, 2, &a, &b);
        app->SetSplineObj(s, obj);
        return s;
    }
    // The alpha plane of a new w x h image after SetRotoAlpha.
    std::vector<unsigned char> Matte(Pint obj, int w, int h, int frame = 0) {
        ImgBuffer* img = MakeGenericImgBuffer(w, h, nullptr, 1);
        app->SetRotoAlpha(obj, frame, img, 0);
        EXPECT_EQ(img->HasAlpha(), 1);
        std::vector<unsigned char> out(size_t(w) * h);
        for (int y = 0; y < h; y++) img->GetAlpha(0, y, w, &out[size_t(y) * w]);
        img->OptRelease();
        return out;
    }
    // The overlay of a uniform grey bottom-up bitmap; empty when refused.
    std::vector<unsigned char> Overlay(Pint obj, int w, int h, int bits, int opacity, int grey = 200,
                                       int* strideOut = nullptr, int frame = 0) {
        BITMAPINFOHEADER hd{};
        hd.biSize = 40;
        hd.biWidth = w;
        hd.biHeight = h;
        hd.biPlanes = 1;
        hd.biBitCount = uint16_t(bits);
        const int stride = bits >= 30 ? w * 4 : (w * 3 + 3) / 4 * 4;
        if (strideOut) *strideOut = stride;
        std::vector<unsigned char> src(size_t(std::max(stride, 1)) * size_t(std::max(std::abs(h), 1)),
                                       static_cast<unsigned char>(grey));
        unsigned char* out = app->OverlayRotoMask(obj, frame, opacity, &hd, src.data());
        if (!out) return {};
        std::vector<unsigned char> v(out, out + src.size());
        std::free(out);
        return v;
    }
    // Frame f's blips replaced by ones at the given positions.
    void Blips(int frame, const std::vector<PoinT>& at, int16_t obj = 77) {
        ListHdr* list = BlipAccess::BlankBlipList(int(at.size()));
        ASSERT_NE(list, nullptr);
        for (size_t i = 0; i < at.size(); i++) {
            Blip b{};
            b.uv.x = float(at[i].x);
            b.uv.y = float(at[i].y);
            b.obj = obj;
            b.type = 0;
            std::memcpy(list->Elem(int(i)), &b, sizeof b);
        }
        app->EnsureBlipList(0, frame);
        app->ReplaceBlipList(0, frame, list);
    }
    std::vector<int> Owners(int frame) {
        std::vector<int> out;
        for (int i = 0; i < app->NBlip(0, frame); i++) {
            Blip b;
            app->GetBlip(0, frame, i, b);
            out.push_back(b.obj);
        }
        return out;
    }
    // The shot's frames from w x h TGA pictures whose alpha is 0 left of
    // column split and 255 from there.
    void AlphaFootage(int w, int h, int split, int frames = 2) {
        MatteFootage(w, h, frames, [split](int x, int) { return x >= split; });
    }
    // The same with the alpha 255 where opaque(x, y) holds, else 0.
    void MatteFootage(int w, int h, int frames, const std::function<bool(int, int)>& opaque) {
        for (int f = 0; f < frames; f++) {
            ImgBuffer* img = MakeGenericImgBuffer(w, h, nullptr, 1);
            img->SetAlphaMode(1);
            std::vector<unsigned char> rgb(size_t(w) * 3, 90), a(static_cast<size_t>(w));
            for (int y = 0; y < h; y++) {
                for (int x = 0; x < w; x++) a[size_t(x)] = opaque(x, y) ? 255 : 0;
                img->SetPix(0, y, w, rgb.data());
                img->SetAlpha(0, y, w, a.data());
            }
            char name[32];
            std::snprintf(name, sizeof name, "/plate.%04d.tga", f + 1);
            ASSERT_EQ(WriteStillImage((dir.path() + name).c_str(), img, nullptr, 1.0), 1);
            img->OptRelease();
        }
        app->SetShotName(0, (dir.path() + "/plate.0001.tga").c_str());
        app->SetShotStart(0, 0);
        app->SetShotEnd(0, frames - 1);
        app->SetShotAlphaLevels(0, 2);
        app->FlushShot(0);
    }

    double A = 1;
    TempDir dir;
};

// Corner-only outlines set exactly the pixels whose centres (scaled as the
// point test scales them) matplotlib's Path.contains_points puts inside.
TEST_F(RotoMaskTest, TheAlphaOfPolygonsIsMatplotlibsInside) {
    if (!PythonHas({"numpy", "matplotlib"})) GTEST_SKIP() << "matplotlib is not installed";
    NoSplines();
    const int w = 160, h = 90;
    std::uniform_real_distribution<double> u(0, 1);
    std::ostringstream in;
    in.precision(17);
    const int cases = 6;
    for (int k = 0; k < cases; k++) {
        NoSplines();
        // A star-shaped polygon: sorted angles, random radii, so it is simple.
        std::vector<PoinT> pts;
        const int n = 3 + 4 * k;
        std::vector<double> angles;
        for (int i = 0; i < n; i++) angles.push_back(2 * M_PI * (i + 0.8 * u(Rng())) / n);
        const double cx = 0.4 * (u(Rng()) - 0.5), cy = 0.4 * (u(Rng()) - 0.5);
        for (double a : angles) {
            const double r = 0.2 + 1.1 * u(Rng());
            pts.push_back({cx + A * r * std::cos(a), cy + r * std::sin(a)});
        }
        Polygon(pts, cam);
        const std::vector<unsigned char> m = Matte(cam, w, h);
        // The outline's own vertices (stored as floats) are what matplotlib gets.
        Spliney outline(app, app->SplRef(0, 0), 0, 0.001);
        ASSERT_EQ(outline.Samples().Count(), outline.Controls().Count());
        in << "case " << w << " " << h << " " << A << "\n";
        for (const PoinT& p : outline.Samples()) in << "v " << p.x << " " << p.y << "\n";
        in << "m ";
        for (unsigned char c : m) in << (c ? '1' : '0');
        in << "\n";
    }
    const std::string script = R"(
import sys
import numpy as np
from matplotlib.path import Path
cases = []
for line in sys.stdin:
    f = line.split()
    if f[0] == 'case':
        cases.append({'w': int(f[1]), 'h': int(f[2]), 'A': float(f[3]), 'v': []})
    elif f[0] == 'v':
        cases[-1]['v'].append((float(f[1]), float(f[2])))
    else:
        cases[-1]['m'] = np.array([c == '1' for c in f[1]])
# The point test runs on the shot's 1920 x 1080 scales.
sx, sy = 1919 / 1920, 1079 / 1080
for c in cases:
    w, h, A = c['w'], c['h'], c['A']
    v = np.array(c['v'])
    i, r = np.meshgrid(np.arange(w), np.arange(h))
    x = (((i + 0.5) * 2 / w - 1) * A * sx).ravel()
    y = (((r + 0.5) * 2 / h - 1) * sy).ravel()
    pts = np.column_stack([x, y])
    inside = Path(v, closed=True).contains_points(pts)
    # Centres within 1e-9 of an edge: the two tests treat edges differently.
    near = np.zeros(len(pts), bool)
    for a, b in zip(v[:-1], v[1:]):
        d = b - a
        t = np.clip(((pts - a) @ d) / max(d @ d, 1e-300), 0, 1)
        near |= np.hypot(*(pts - (a + t[:, None] * d)).T) < 1e-9
    bad = np.count_nonzero((inside != c['m']) & ~near)
    print(bad, np.count_nonzero(c['m']), np.count_nonzero(near))
)";
    std::istringstream out(RunPython(script, {}, in.str()));
    for (int k = 0; k < cases; k++) {
        int bad = -1, set = 0, near = 0;
        ASSERT_TRUE(out >> bad >> set >> near) << "case " << k;
        EXPECT_EQ(bad, 0) << "case " << k << ": pixels that differ from matplotlib";
        EXPECT_GT(set, 0) << "case " << k;
        EXPECT_LT(set, w * h) << "case " << k;
    }
}

TEST_F(RotoMaskTest, NoSplinesAndNoAlpha) {
    NoSplines();
    EXPECT_EQ(app->IsInsideActiveRegion(cam, 0, PoinT(0, 0)), 0);
    for (unsigned char v : Matte(cam, 32, 18)) ASSERT_EQ(v, 0);
    const int tintA = ColorPref(292);
    const std::vector<unsigned char> o = Overlay(cam, 32, 18, 32, 256);
    ASSERT_EQ(o.size(), size_t(32 * 18 * 4));
    // The image's top-left pixel: the bitmap's last row.
    const unsigned char* topLeft = &o[size_t(17) * 32 * 4];
    EXPECT_EQ(topLeft[0], (tintA >> 16) & 255);
    EXPECT_EQ(topLeft[1], (tintA >> 8) & 255);
    EXPECT_EQ(topLeft[2], tintA & 255);
    EXPECT_EQ(topLeft[3], 200);  // the fourth byte stays
    Blips(0, {{0, 0}, {0.9, -0.9}});
    app->Partition(0, 0, 0);
    EXPECT_EQ(Owners(0), (std::vector<int>{-1, -1}));
    EXPECT_EQ(app->IsDefaultSpline(0), 0);
}

// Objects 1 and 2 on overlapping rectangles, over the camera's full frame:
// the later one in the list wins in the overlap, in all four operations.
TEST_F(RotoMaskTest, TheLaterOfOverlappingSplinesWins) {
    const Pint o1 = app->NewObj(1), o2 = app->NewObj(1);
    Rect(-1.2, -0.6, 0.4, 0.6, o1);
    Rect(-0.4, -0.6, 1.2, 0.6, o2);
    struct Probe {
        double x;  // -1 .. 1 across the width
        Pint owner;
    };
    const std::vector<Probe> probes = {{-0.9, cam}, {-0.5, o1}, {0.0, o2}, {0.5, o2}, {0.9, cam}};
    for (const Probe& p : probes) {
        for (Pint o : {cam, o1, o2})
            EXPECT_EQ(app->IsInsideActiveRegion(o, 0, PoinT(p.x, 0)), o == p.owner ? 1 : 0)
                << p.x << " " << o;
    }
    std::vector<PoinT> at;
    for (const Probe& p : probes) at.push_back({p.x, 0.0});
    Blips(0, at);
    app->Partition(0, 0, 0);
    std::vector<int> want;
    for (const Probe& p : probes) want.push_back(p.owner);
    EXPECT_EQ(Owners(0), want);
    // Columns of a 200-wide image at the probes' x, on the middle row.
    const int w = 200, h = 20;
    for (Pint o : {cam, o1, o2}) {
        const std::vector<unsigned char> m = Matte(o, w, h);
        const std::vector<unsigned char> v = Overlay(o, w, h, 24, 256, 100);
        const int stride = (w * 3 + 3) / 4 * 4;
        for (const Probe& p : probes) {
            const int col = int((p.x + 1) / 2 * w);
            EXPECT_EQ(m[size_t(h / 2) * w + col], p.owner == o ? 255 : 0) << p.x << " " << o;
            const unsigned char* px = &v[size_t(h - 1 - h / 2) * stride + size_t(col) * 3];
            EXPECT_EQ(px[0] == 100 && px[1] == 100 && px[2] == 100, p.owner == o) << p.x << " " << o;
        }
    }
}

// An inverted disc for object 1 gives it everything outside the disc; the
// disc goes to the splines below (the camera's full frame).
TEST_F(RotoMaskTest, AnInvertedDiscGivesTheOutside) {
    const Pint o1 = app->NewObj(1);
    const PoinT a(0.3, 0), b(-0.3, 0);
    const Spline disc = app->NewSpline(0, 3, &a, &b);
    app->SetSplineObj(disc, o1);
    app->SetSplineInverted(disc, 1);
    EXPECT_EQ(app->IsInsideActiveRegion(o1, 0, PoinT(0, 0)), 0);
    EXPECT_EQ(app->IsInsideActiveRegion(cam, 0, PoinT(0, 0)), 1);
    EXPECT_EQ(app->IsInsideActiveRegion(o1, 0, PoinT(0.5, 0.5)), 1);
    EXPECT_EQ(app->IsInsideActiveRegion(cam, 0, PoinT(0.5, 0.5)), 0);
    // Even beyond the image.
    EXPECT_EQ(app->IsInsideActiveRegion(o1, 0, PoinT(3, 0)), 1);
    // Ignored or disabled, the disc takes no part.
    app->SetSplineIgnored(disc, 1);
    EXPECT_EQ(app->IsInsideActiveRegion(cam, 0, PoinT(0.5, 0.5)), 1);
    app->SetSplineIgnored(disc, 0);
    app->SetSplineEnable(disc, 3, 0);
    EXPECT_EQ(app->IsInsideActiveRegion(cam, 3, PoinT(0.5, 0.5)), 1);
    EXPECT_EQ(app->IsInsideActiveRegion(cam, 2, PoinT(0.5, 0.5)), 0);
}

// A spline of object -2 over an alpha-sensitive shot defers to the alpha in
// the point query and the partition; the alpha render writes 0 there and the
// overlay tints it.
TEST_F(RotoMaskTest, MinusTwoDefersToTheAlphaInTheQueryAndThePartitionOnly) {
    AlphaFootage(64, 36, 32);
    const Pint obj = app->NewObj(1);
    app->SetAlphaValue(cam, 0.0);
    app->SetAlphaValue(obj, 1.0);
    ASSERT_EQ(app->AlphaSensitive(0), 1);
    NoSplines();
    Rect(-3, -3, 3, 3, -2);
    EXPECT_EQ(app->IsInsideActiveRegion(cam, 0, PoinT(-0.5, 0)), 1);
    EXPECT_EQ(app->IsInsideActiveRegion(obj, 0, PoinT(-0.5, 0)), 0);
    EXPECT_EQ(app->IsInsideActiveRegion(cam, 0, PoinT(0.5, 0)), 0);
    EXPECT_EQ(app->IsInsideActiveRegion(obj, 0, PoinT(0.5, 0)), 1);
    Blips(0, {{-0.5, 0}, {0.5, 0.3}});
    app->Partition(0, 0, 0);
    EXPECT_EQ(Owners(0), (std::vector<int>{cam, obj}));
    for (Pint o : {cam, obj})
        for (unsigned char v : Matte(o, 64, 36)) ASSERT_EQ(v, 0);
    const std::vector<unsigned char> tinted = Overlay(cam, 64, 36, 24, 256, 100);
    for (size_t i = 0; i < 64 * 3; i++) ASSERT_NE(tinted[i], 100) << i;

    // Without the spline the alpha decides everywhere: the matte is the
    // alpha's, the overlay leaves the camera's half.
    NoSplines();
    const std::vector<unsigned char> m = Matte(cam, 64, 36);
    for (int x = 0; x < 64; x++) EXPECT_EQ(m[size_t(5) * 64 + x], x < 32 ? 255 : 0) << x;
    const std::vector<unsigned char> o = Overlay(cam, 64, 36, 24, 256, 100);
    const int stride = 64 * 3;
    EXPECT_EQ(o[size_t(3) * stride + 3 * 10], 100);
    EXPECT_NE(o[size_t(3) * stride + 3 * 50], 100);
}

// On an interlaced shot a blip takes its object from the matte line the
// point query reads at its position: the kept field's line of its pair of
// rows, the one the view shows there.
TEST_F(RotoMaskTest, PartitionAndPointQueryReadOneMatteLineOnFields) {
    const int w = 64, h = 36;
    auto opaque = [](int y) { return (y + 1) % 4 < 2; };  // rows 0, 3, 4, 7, 8, ...
    ASSERT_NO_FATAL_FAILURE(MatteFootage(w, h, 2, [&](int, int y) { return opaque(y); }));
    const Pint obj = app->NewObj(1);
    app->SetAlphaValue(cam, 0.0);
    app->SetAlphaValue(obj, 1.0);
    NoSplines();
    std::vector<PoinT> rows;
    for (int y = 0; y < h; y++) rows.push_back(PoinT(-0.3, 2 * (y + 0.5) / h - 1));
    for (int interlace : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(interlace);
        app->SetShotIntlc(0, interlace);
        app->FlushShot(0);
        ASSERT_EQ(app->AlphaSensitive(0), 1);
        for (int frame : {0, 1}) {
            Blips(frame, rows);
            app->Partition(0, frame, frame);
            const std::vector<int> owners = Owners(frame);
            ASSERT_EQ(owners.size(), rows.size());
            int objects = 0;
            for (int y = 0; y < h; y++) {
                const int queried = app->IsInsideActiveRegion(obj, frame, rows[size_t(y)]) ? obj : cam;
                EXPECT_EQ(owners[size_t(y)], queried) << "frame " << frame << " row " << y;
                objects += queried == obj;
            }
            EXPECT_GT(objects, 0);
            EXPECT_LT(objects, h);
        }
    }
}

// An alpha image of another size than the target is sampled where it covers
// each target pixel's centre: the matte of a larger and of a smaller target
// follows the alpha's split, and no read leaves the alpha image.
TEST_F(RotoMaskTest, AlphaImagesOfAnotherSizeAreScaled) {
    AlphaFootage(64, 36, 16);
    app->SetAlphaValue(cam, 0.0);
    NoSplines();
    struct Size {
        int w, h;
    };
    for (Size s : {Size{128, 72}, Size{32, 18}, Size{200, 7}, Size{5, 300}}) {
        const std::vector<unsigned char> m = Matte(cam, s.w, s.h);
        for (int y = 0; y < s.h; y += std::max(1, s.h / 5))
            for (int x = 0; x < s.w; x++) {
                const int ax = int((x + 0.5) * 64 / s.w);
                ASSERT_EQ(m[size_t(y) * s.w + x], ax < 16 ? 255 : 0) << s.w << "x" << s.h << " at " << x;
            }
    }
}

// A list of stills of two sizes centres the smaller one on the frame, whose
// alpha is then 0 around it (the alpha read at a pixel off the still): the
// matte and the overlay decide those pixels from 0, not from an earlier row,
// on any number of threads, whichever value the object takes.
TEST_F(RotoMaskTest, TheAlphaAroundAStillSmallerThanTheFrameIsZero) {
    NoSplines();
    const int W = 64, H = 48, sw = 32, sh = 16;
    for (const auto& [name, w, h] : {std::make_tuple("big", W, H), std::make_tuple("small", sw, sh)}) {
        ImgBuffer* img = MakeGenericImgBuffer(w, h, nullptr, 1);
        img->SetAlphaMode(1);
        std::vector<unsigned char> rgb(size_t(w) * 3, 90), a(size_t(w), 255);
        for (int y = 0; y < h; y++) {
            img->SetPix(0, y, w, rgb.data());
            img->SetAlpha(0, y, w, a.data());
        }
        ASSERT_EQ(WriteStillImage(dir.file(std::string(name) + ".tga").c_str(), img, nullptr, 1.0), 1);
        img->OptRelease();
    }
    {
        std::ofstream list(dir.file("list.ifl"));
        list << dir.file("big.tga") << "\n" << dir.file("small.tga") << "\n";
    }
    app->SetShotName(0, dir.file("list.ifl").c_str());
    app->SetShotStart(0, 0);
    app->SetShotEnd(0, 1);
    app->SetShotAlphaLevels(0, 2);
    app->FlushShot(0);
    const int left = (W - sw) / 2, top = (H - sh) / 2;
    for (double value : {1.0, 0.0}) {
        app->SetAlphaValue(cam, value);
        for (int threads : {0, 1, 3, 8}) {
            PoolScope pool(threads);
            const std::vector<unsigned char> m = Matte(cam, W, H, 1);
            const std::vector<unsigned char> o = Overlay(cam, W, H, 32, 256, 100, nullptr, 1);
            int wrongMatte = 0, wrongOverlay = 0;
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++) {
                    const bool onStill = x >= left && x < left + sw && y >= top && y < top + sh;
                    const bool owned = onStill == (value == 1.0);
                    wrongMatte += m[size_t(y) * W + x] != (owned ? 255 : 0);
                    const unsigned char* px = &o[(size_t(H - 1 - y) * W + x) * 4];
                    wrongOverlay += (px[0] == 100 && px[1] == 100 && px[2] == 100) != owned;
                }
            EXPECT_EQ(wrongMatte, 0) << "alpha value " << value << ", " << threads << " thread(s)";
            EXPECT_EQ(wrongOverlay, 0) << "alpha value " << value << ", " << threads << " thread(s)";
        }
    }
}

TEST_F(RotoMaskTest, ABlipMatchingSeveralObjectsTakesTheLast) {
    AlphaFootage(64, 36, 64);  // alpha 0 everywhere
    NoSplines();
    const Pint o1 = app->NewObj(1), o2 = app->NewObj(1), o3 = app->NewObj(1);
    app->SetAlphaValue(cam, 0.0);
    app->SetAlphaValue(o1, 1.0);
    app->SetAlphaValue(o2, 1.0);
    app->SetAlphaValue(o3, 0.0);
    Blips(1, {{0.1, 0.1}});
    app->Partition(0, 1, 1);
    EXPECT_EQ(Owners(1), (std::vector<int>{o3}));
}

TEST_F(RotoMaskTest, SkippedFramesKeepTheirBlips) {
    app->SetShotEnd(0, 5);
    for (int f = 0; f < 3; f++) Blips(f, {{0, 0}, {0.5, 0.5}}, 33);
    app->SetShotSkipFrame(0, 1, 1);
    app->Partition(0, 0, 2);
    EXPECT_EQ(Owners(0), (std::vector<int>{cam, cam}));
    EXPECT_EQ(Owners(1), (std::vector<int>{33, 33}));
    EXPECT_EQ(Owners(2), (std::vector<int>{cam, cam}));
}

// The overlay's checkerboard: 16-pixel squares up to 3839 pixels wide, 32
// from 3840, 64 past 8191; twice as tall with strongly anamorphic pixels.
TEST_F(RotoMaskTest, CheckerSquares) {
    NoSplines();
    const int a = ColorPref(292), b = ColorPref(293);
    ASSERT_NE(a, b);
    struct Case {
        int w, h;
        double aspect;
        int square, rows;
    };
    const std::vector<Case> cases = {
        {1920, 40, 16.0 / 9, 16, 16},  {3839, 40, 16.0 / 9, 16, 16}, {4096, 70, 16.0 / 9, 32, 32},
        {8192, 130, 16.0 / 9, 64, 64}, {1440, 1080, 2.667, 16, 32},  {1440, 1080, 1.333, 16, 16},
    };
    for (const Case& c : cases) {
        app->SetShotAspect(0, c.aspect);
        int stride = 0;
        const std::vector<unsigned char> o = Overlay(cam, c.w, c.h, 32, 256, 7, &stride);
        ASSERT_EQ(o.size(), size_t(stride) * c.h);
        for (int r = 0; r < c.h; r += 3)
            for (int i = 0; i < c.w; i += 5) {
                const bool useB = ((i / c.square) + (r / c.rows)) % 2 == 1;
                const int col = useB ? b : a;
                const unsigned char* p = &o[size_t(c.h - 1 - r) * stride + size_t(i) * 4];
                ASSERT_EQ(p[0], (col >> 16) & 255) << c.w << " at " << i << "," << r;
                ASSERT_EQ(p[2], col & 255) << c.w << " at " << i << "," << r;
            }
    }
}

TEST_F(RotoMaskTest, OverlayOpacityAndBitmapLayouts) {
    NoSplines();
    const int a = ColorPref(292);
    // Half the pixel and half the tint.
    const std::vector<unsigned char> half = Overlay(cam, 5, 3, 24, 128, 200);
    ASSERT_EQ(half.size(), size_t(16 * 3));  // rows of 15 bytes padded to 16
    EXPECT_EQ(half[0], (200 * 128 >> 8) + ((((a >> 16) & 255) * 128) >> 8));
    EXPECT_EQ(half[2], (200 * 128 >> 8) + (((a & 255) * 128) >> 8));
    EXPECT_EQ(half[15], 200);  // the padding is copied as it was
    // Opacity 0 leaves every pixel.
    for (unsigned char v : Overlay(cam, 5, 3, 24, 0, 200)) EXPECT_EQ(v, 200);
    // Layouts the overlay cannot read are refused.
    EXPECT_TRUE(Overlay(cam, 5, 3, 8, 256).empty());
    EXPECT_TRUE(Overlay(cam, 0, 3, 24, 256).empty());
    EXPECT_TRUE(Overlay(cam, 5, -3, 24, 256).empty());
    EXPECT_EQ(app->OverlayRotoMask(cam, 0, 256, nullptr, nullptr), nullptr);
}

TEST_F(RotoMaskTest, TheDefaultSetUp) {
    EXPECT_EQ(app->IsDefaultSpline(0), 1);
    // Two enable keys, on everywhere all the same.
    const Spline s = app->SplRef(0, 0);
    const uint32_t again = 0x80000000u | 10;
    app->Set(kTypeEnableKey, &again, 4, kClassSpline, s, kSplineEnable, 1);
    ASSERT_EQ(app->GetSplineEnable(s, 20), 1);
    EXPECT_EQ(app->IsDefaultSpline(0), 0);
    app->Delete(1, kClassSpline, s, kSplineEnable, 1);
    EXPECT_EQ(app->IsDefaultSpline(0), 1);
    // A corner moved in at a later frame of the shot.
    app->SetShotEnd(0, 30);
    app->SetSplinePtPos(s, 3, 20, PoinT(A - 0.1, 1), 1, 0);
    EXPECT_EQ(app->IsDefaultSpline(0), 0);
    app->SetShotEnd(0, 0);
    EXPECT_EQ(app->IsDefaultSpline(0), 1);
    app->SetShotEnd(0, 30);
    app->KillSplineKey(s, 3, 20);
    EXPECT_EQ(app->IsDefaultSpline(0), 1);
    for (int change : {0, 1, 2, 3}) {
        if (change == 0) app->SetSplineObj(0, -1);
        if (change == 1) app->SetSplineInverted(0, 1);
        if (change == 2) app->SetSplinePtCorner(0, 4, 0);
        if (change == 3) app->SetSplineIgnored(0, 1);
        EXPECT_EQ(app->IsDefaultSpline(0), 0) << change;
        app->SetSplineObj(0, cam);
        app->SetSplineInverted(0, 0);
        app->SetSplinePtCorner(0, 4, 1);
        app->SetSplineIgnored(0, 0);
        EXPECT_EQ(app->IsDefaultSpline(0), 1) << change;
    }
    // A second spline, whatever it is, makes it more than the default.
    app->CloneSpline(s);
    EXPECT_EQ(app->IsDefaultSpline(0), 0);
}

// The alpha render and the overlay give the same bytes on 0, 1 and 8
// threads.
TEST_F(RotoMaskTest, EqualOnZeroOneAndEightThreads) {
    const Pint o1 = app->NewObj(1);
    const PoinT a(0.9, -0.3), b(-0.4, 0.6);
    app->SetSplineObj(app->NewSpline(0, 3, &a, &b), o1);
    std::vector<PoinT> star;
    for (int i = 0; i < 40; i++) {
        const double t = 2 * M_PI * i / 40, r = i % 2 ? 0.4 : 0.9;
        star.push_back({A * r * std::cos(t), r * std::sin(t)});
    }
    Polygon(star, -1);
    Rect(-1.7, -0.9, -0.6, 0.2, o1);
    std::vector<unsigned char> matte[3], grey[3], over[3];
    const int w = 480, h = 270;
    int k = 0;
    for (int threads : {0, 1, 8}) {
        PoolScope pool(threads);
        matte[k] = Matte(o1, w, h);
        ImgBuffer* img = MakeGenericImgBuffer(w, h, nullptr, 1);
        app->SetRotoAlpha(o1, 0, img, 1);
        std::vector<unsigned char> row(size_t(w) * 3);
        for (int y = 0; y < h; y++) {
            img->GetPix(0, y, w, row.data());
            grey[k].insert(grey[k].end(), row.begin(), row.end());
        }
        img->OptRelease();
        over[k] = Overlay(o1, w, h, 32, 200);
        k++;
    }
    for (int i = 1; i < 3; i++) {
        EXPECT_TRUE(matte[i] == matte[0]) << i;
        EXPECT_TRUE(grey[i] == grey[0]) << i;
        EXPECT_TRUE(over[i] == over[0]) << i;
    }
    // The grey render is the alpha render in three channels.
    for (size_t p = 0; p < matte[0].size(); p++) ASSERT_EQ(grey[0][3 * p + 1], matte[0][p]);
    int set = 0;
    for (unsigned char v : matte[0]) set += v == 255;
    EXPECT_GT(set, w * h / 20);
    EXPECT_LT(set, w * h / 2);
}

// Memory running out for an outline fails the operation that needed it:
// the matte is not written (the image keeps its alpha and pixels), the
// overlay gives no bitmap, the point query shows nothing to belong and the
// frame's blips stay as they were. Otherwise the answer is the one made
// with memory to spare. Large requests are refused from a range of sizes
// on, so that the detailed star on top fails while the camera's frame below
// it still gets its outline.
TEST_F(RotoMaskTest, AnOutlineWithoutMemoryFailsTheMask) {
    PoolScope inline_(0);
    const Pint o1 = app->NewObj(1);
    std::vector<PoinT> star;
    for (int i = 0; i < 400; i++) {
        const double t = 2 * M_PI * i / 400, r = i % 2 ? 0.5 : 0.8;
        star.push_back({A * r * std::cos(t), r * std::sin(t)});
    }
    Polygon(star, o1);
    const int w = 64, h = 36;
    // A point inside the star: the camera's frame owns it when the star is lost.
    const PoinT centre(0, 0);
    const std::vector<PoinT> blips = {{0, 0}, {0.95, 0.95}};
    // What an operation that fails leaves: the image's old bytes, no
    // bitmap, the blips' old objects. The point query has no failure to
    // report: its answer must hold whatever memory it got.
    const std::vector<int> oldAlpha(size_t(w) * h, 7), oldGrey(size_t(w) * h * 3, 7), oldBlips = {77, 77};
    struct Op {
        const char* name;
        // The operation's bytes or answers, and whether it reported failure.
        std::function<std::vector<int>(bool& failed)> run;
        const std::vector<int>* onFailure;
    } ops[] = {
        {"alpha",
         [&](bool& failed) {
             ImgBuffer* img = MakeGenericImgBuffer(w, h, nullptr, 1);
             img->SetAlphaMode(1);
             std::vector<unsigned char> before(static_cast<size_t>(w), 7);
             std::vector<unsigned char> row(static_cast<size_t>(w));
             for (int y = 0; y < h; y++) img->SetAlpha(0, y, w, before.data());
             failed = app->SetRotoAlpha(o1, 0, img, 0) == 0;
             std::vector<int> out;
             for (int y = 0; y < h; y++) {
                 img->GetAlpha(0, y, w, row.data());
                 out.insert(out.end(), row.begin(), row.end());
             }
             img->OptRelease();
             return out;
         },
         &oldAlpha},
        {"grey",
         [&](bool& failed) {
             ImgBuffer* img = MakeGenericImgBuffer(w, h, nullptr, 1);
             std::vector<unsigned char> before(size_t(w) * 3, 7);
             std::vector<unsigned char> row(size_t(w) * 3);
             for (int y = 0; y < h; y++) img->SetPix(0, y, w, before.data());
             failed = app->SetRotoAlpha(o1, 0, img, 1) == 0;
             std::vector<int> out;
             for (int y = 0; y < h; y++) {
                 img->GetPix(0, y, w, row.data());
                 out.insert(out.end(), row.begin(), row.end());
             }
             img->OptRelease();
             return out;
         },
         &oldGrey},
        {"overlay",
         [&](bool& failed) {
             const std::vector<unsigned char> o = Overlay(o1, w, h, 24, 256);
             failed = o.empty();
             return std::vector<int>(o.begin(), o.end());
         },
         nullptr},
        {"point query",
         [&](bool& failed) {
             failed = false;
             return std::vector<int>{app->IsInsideActiveRegion(cam, 0, centre)};
         },
         nullptr},
        {"partition",
         [&](bool& failed) {
             failed = app->Partition(0, 0, 0) == 0;
             return Owners(0);
         },
         &oldBlips},
    };
    for (const Op& op : ops) {
        SCOPED_TRACE(op.name);
        Blips(0, blips);
        bool failed = true;
        const std::vector<int> want = op.run(failed);
        ASSERT_FALSE(failed);
        int failures = 0;
        for (size_t minBytes = 1 << 16; minBytes >= 16; minBytes /= 2) {
            SCOPED_TRACE(testing::Message() << "requests of " << minBytes << " bytes on refused");
            Blips(0, blips);
            std::vector<int> got;
            int refused;
            {
                corvex::test::RefusedReallocs shortOfMemory(minBytes);
                got = op.run(failed);
                refused = shortOfMemory.Refused();
            }
            if (!failed) {
                EXPECT_TRUE(got == want);
                continue;
            }
            failures++;
            EXPECT_GT(refused, 0);
            if (op.onFailure) {
                EXPECT_TRUE(got == *op.onFailure);
            } else {
                EXPECT_TRUE(got.empty());
            }
        }
        // The point query fails to nothing it could tell apart.
        if (op.onFailure || std::string(op.name) == "overlay") {
            EXPECT_GT(failures, 0);
        }
    }
}

// Image kinds whose alpha plane takes the spans straight and a view that
// takes them through SetAlpha give the same matte, every byte of a plane
// left over from before rewritten, on one worker and on eight.
TEST_F(RotoMaskTest, TheMatteIsTheSameWrittenIntoThePlaneOrThroughSetAlpha) {
    const Pint o1 = app->NewObj(1);
    std::vector<PoinT> star;
    for (int i = 0; i < 30; i++) {
        const double t = 2 * M_PI * i / 30, r = i % 2 ? 0.35 : 0.85;
        star.push_back({A * r * std::cos(t) + 0.2, r * std::sin(t)});
    }
    Polygon(star, o1);
    Rect(-1.5, -0.8, -0.2, 0.3, -1);
    const int w = 333, h = 187;
    std::vector<unsigned char> first;
    for (int threads : {1, 8}) {
        PoolScope pool(threads);
        ImgBuffer* kinds[] = {MakeGenericImgBuffer(w, h, nullptr, 1),
                              MakeGenericImgBuffer16(w, h, nullptr, 1), MakeMonoImgBuffer(w, h, nullptr, 1),
                              new ImgCapsule(MakeGenericImgBuffer(w, h, nullptr, 1), w, h, 0, 0)};
        const char* names[] = {"8-bit colour", "16-bit colour", "8-bit mono", "view"};
        for (int k = 0; k < 4; k++) {
            ImgBuffer* img = kinds[k];
            img->OptAddRef();
            img->SetAlphaMode(1);
            std::vector<unsigned char> stale(size_t(w), 77);
            for (int y = 0; y < h; y++) img->SetAlpha(0, y, w, stale.data());
            app->SetRotoAlpha(o1, 0, img, 0);
            std::vector<unsigned char> got(size_t(w) * h);
            for (int y = 0; y < h; y++) img->GetAlpha(0, y, w, &got[size_t(y) * w]);
            img->OptRelease();
            if (first.empty()) first = got;
            EXPECT_TRUE(got == first) << names[k] << ", " << threads << " thread(s)";
        }
    }
    int set = 0;
    for (unsigned char v : first) {
        ASSERT_TRUE(v == 0 || v == 255);
        set += v == 255;
    }
    EXPECT_GT(set, w * h / 20);
    EXPECT_LT(set, w * h / 2);
}

// The span fill against the pixel-by-pixel decision it replaced, to the
// byte: smooth and cornered splines, self-overlapping ones (a loop that
// winds twice, a figure eight winding +1 and -1), an inverted disc,
// outlines that leave the frame or cover all of it, and undecided pixels
// left to the shot's alpha; odd and tiny image sizes.
TEST_F(RotoMaskTest, SpanFillGivesThePixelByPixelMatte) {
    const Pint o1 = app->NewObj(1);
    const auto smooth = [&](double cx, double cy, double r0, int n, Pint obj, int turns = 1) {
        const Spline s = app->NewSpline(0, 0, nullptr, nullptr);
        app->SetSplinePtPos(s, 1, 0, PoinT(1, 0), 1, 1);
        for (int i = 0; i < n; i++) {
            const double t = 2 * M_PI * turns * i / n;
            const double r =
                r0 * (1 + 0.3 * std::sin(5 * t) + 0.1 * std::cos(17 * t)) * (turns > 1 ? 1 + 0.2 * i / n : 1);
            const int pt = app->AddSplinePt(s);
            app->SetSplinePtCorner(s, pt, i % 7 == 0);
            app->SetSplinePtPos(s, pt, 0, PoinT(cx + A * r * std::cos(t), cy + r * std::sin(t)), 1, 0);
        }
        app->SetSplineObj(s, obj);
        return s;
    };
    struct Case {
        const char* name;
        std::function<void()> make;
        bool alpha;
    } cases[] = {
        {"smooth and cornered",
         [&] {
             smooth(-0.3, 0.1, 0.5, 200, o1);
             smooth(0.4, -0.2, 0.4, 60, -1);
             smooth(0.1, 0.3, 0.3, 9, o1);
         },
         false},
        {"winding twice and a figure eight",
         [&] {
             smooth(0, 0, 0.5, 90, o1, 2);
             std::vector<PoinT> eight;
             for (int i = 0; i < 80; i++) {
                 const double t = 2 * M_PI * i / 80;
                 eight.push_back({A * 0.8 * std::sin(t), 0.6 * std::sin(t) * std::cos(t)});
             }
             Polygon(eight, o1);
         },
         false},
        {"inverted disc over a rectangle",
         [&] {
             Rect(-1.2, -0.7, 0.9, 0.8, o1);
             app->SetSplineInverted(smooth(0.2, 0, 0.35, 40, o1), 1);
         },
         false},
        {"off the frame and all of it",
         [&] {
             smooth(1.2 * A, 0.9, 0.6, 50, o1);
             Rect(-3 * A, -3, 3 * A, 3, -1);
             smooth(-0.9 * A, -0.8, 0.4, 50, o1);
         },
         false},
        {"alpha decides the rest",
         [&] {
             smooth(0.2, 0.1, 0.4, 70, -1);
             smooth(-0.5, -0.3, 0.3, 30, o1);
             smooth(0.5, 0.5, 0.2, 30, -2);
         },
         true},
    };
    for (const Case& c : cases) {
        NoSplines();
        if (c.alpha) {
            AlphaFootage(97, 61, 40);
            app->SetAlphaValue(o1, 1.0);
        } else {
            app->SetShotAlphaLevels(0, 0);
        }
        c.make();
        for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {2, 3}, {97, 61}, {640, 360}}) {
            for (int grey : {0, 1}) {
                std::vector<unsigned char> got[2];
                for (int perPixel : {0, 1}) {
                    ImgBuffer* img = MakeGenericImgBuffer(w, h, nullptr, 1);
                    {
                        SetRotoAlphaTask task(app, img, o1, 0, grey);
                        task.perPixel = perPixel != 0;
                        RunRotoRows(&task, task.height);
                    }
                    std::vector<unsigned char> row(size_t(w) * 3);
                    for (int y = 0; y < h; y++) {
                        if (grey)
                            img->GetPix(0, y, w, row.data());
                        else
                            img->GetAlpha(0, y, w, row.data());
                        got[perPixel].insert(got[perPixel].end(), row.begin(),
                                             row.begin() + (grey ? 3 : 1) * w);
                    }
                    img->OptRelease();
                }
                ASSERT_TRUE(got[0] == got[1]) << c.name << " " << w << "x" << h << " grey " << grey;
            }
        }
        // Not a trivial picture: both values occur at the larger size.
        const std::vector<unsigned char> m = Matte(o1, 640, 360);
        int set = 0;
        for (unsigned char v : m) set += v == 255;
        EXPECT_GT(set, 0) << c.name;
        EXPECT_LT(set, int(m.size())) << c.name;
    }
}

// The outline's points read in one pass are those of the point accessors, to
// the bit, at keyed frames, between and beyond them, under a turned handle.
TEST_F(RotoMaskTest, OutlinePointsReadInOnePassAreThoseOfTheAccessors) {
    NoSplines();
    const Spline s = app->NewSpline(0, 0, nullptr, nullptr);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int frame : {0, 3}) {
        app->SetSplinePtPos(s, 0, frame, PoinT(0.1 * frame, -0.2), 1, 1);
        app->SetSplinePtPos(s, 1, frame, PoinT(0.7, 0.3 + 0.1 * frame), 1, 1);
    }
    for (int i = 0; i < 30; i++) {
        const int pt = app->AddSplinePt(s);
        if (i < 20) app->SetSplinePtCorner(s, pt, i % 3 == 0);
        for (int frame : {0, 3}) app->SetSplinePtPos(s, pt, frame, PoinT(u(Rng()), u(Rng())), 1, 0);
    }
    std::vector<PoinT> pos;
    std::vector<char> corner;
    for (int frame : {-1, 0, 2, 3, 10}) {
        SplineOutlinePoints(*app, s, frame, pos, corner);
        ASSERT_EQ(int(pos.size()), app->NSplinePt(s) - 2);
        ASSERT_EQ(corner.size(), pos.size());
        for (int k = 2; k < app->NSplinePt(s); k++) {
            const PoinT want = app->GetSplinePtPos(s, k, frame, 0);
            EXPECT_EQ(std::memcmp(&pos[size_t(k - 2)], &want, sizeof want), 0) << frame << " " << k;
            EXPECT_EQ(corner[size_t(k - 2)], app->GetSplinePtIsCorner(s, k)) << k;
        }
    }
}

}  // namespace
