#include "testsupport/rendered_footage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/reader.h"
#include "engine/images/shot_cache.h"
#include "engine/images/still_images.h"
#include "engine/lens/solver_lens_engine.h"
#include "engine/platform/parallel_server.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/number_exchange.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace corvex::shotkit {
namespace {

using corvex::test::ParseNumbers;
using corvex::test::PythonHas;
using corvex::test::RunPython;
using corvex::test::TempDir;

// Sub-pixel tolerance of a measured spot centre against the truth.
constexpr double kCentroidPixels = 0.02;
// Of the background's measured motion against the camera's turn (the peer's
// sub-pixel estimate is good to about a tenth of a pixel).
constexpr double kMotionPixels = 0.25;

// A small shot with every kind of point: world points, far points and a
// moving object, through a classic lens with distortion and an offset centre.
ShotKitOptions FootageShot(int type = 1) {
    ShotKitOptions o;
    o.seed = 5;
    ShotCamera& c = o.cameras[0];
    c.width = 640;
    c.last = 9;
    c.path.sweepDeg = 20;
    c.lens.type = type;
    if (type == 1) {
        c.lens.distort = -0.05;
        c.lens.center = PoinT(0.01, -0.015);
    } else {
        c.lens.adv = {0.05, -0.01};
    }
    o.points.count = 40;
    o.points.farCount = 5;
    o.objects.push_back(MovingObject());
    o.objects[0].points = 8;
    return o;
}

class FootageTest : public corvex::test::FreshSceneTest {
protected:
    void Build(const ShotKitOptions& o) {
        std::string err;
        ASSERT_EQ(BuildSyntheticShot(*app, o, truth, &err), 1) << err;
    }
    // Grey levels of a read-back frame at full 16-bit scale.
    static std::vector<double> Grey16(ImgBuffer* b) {
        std::vector<double> out(size_t(b->Wid()) * b->Hei());
        std::vector<Pixel> row(size_t(b->Wid()));
        for (int y = 0; y < b->Hei(); y++) {
            b->GetPix(0, y, b->Wid(), row.data());
            for (int x = 0; x < b->Wid(); x++) out[size_t(y) * b->Wid() + x] = row[size_t(x)].g;
        }
        return out;
    }
    static ImgBuffer* ReadBack(const std::string& path) {
        ReaderControl control;
        return GetStillImage(path.c_str(), control);
    }
    ShotTruth truth;
};

// Every feature's position is the kit's exact projection wherever the kit
// sees the point, the pixel position follows the pixel-centre convention,
// and visibility is the kit's.
TEST_F(FootageTest, TruthIsTheKitsExactProjectionInNormalisedAndPixelUnits) {
    for (int type : {1, 2}) {
        SCOPED_TRACE(type);
        Build(FootageShot(type));
        FootageOptions fo;
        fo.width = 640;
        fo.height = 360;
        FootageRenderer r(truth, fo);
        ASSERT_EQ(r.Ok(), 1);
        ASSERT_EQ(r.Features().size(), truth.trackers.size());
        int seen = 0;
        for (const FeatureTruth& ft : r.Features()) {
            const TrackerTruth& tt = truth.trackers[ft.index];
            EXPECT_EQ(ft.tracker, tt.tracker);
            for (int f = 0; f < r.Frames(); f++) {
                ASSERT_EQ(ft.visible[f], tt.visible[f]) << "tracker " << ft.index << " frame " << f;
                if (ft.projected[f]) {
                    EXPECT_DOUBLE_EQ(ft.pixel[f].x, (ft.uv[f].x + 1) * 320 - 0.5);
                    EXPECT_DOUBLE_EQ(ft.pixel[f].y, (ft.uv[f].y + 1) * 180 - 0.5);
                }
                if (!tt.visible[f]) continue;
                seen++;
                EXPECT_TRUE(ft.drawn[f]);
                EXPECT_NEAR(ft.uv[f].x, tt.exact[f].x, 1e-13);
                EXPECT_NEAR(ft.uv[f].y, tt.exact[f].y, 1e-13);
                EXPECT_EQ(std::isinf(ft.depth[f]), tt.far);
            }
        }
        EXPECT_GT(seen, 300);
    }
}

// Sliding features are drawn off their point's projection by slidePixels x
// sin(pi t) along their own direction (nothing on the first and last frame,
// all of it half way); every other feature is drawn exactly where it was
// without them, and about the asked share slides.
TEST_F(FootageTest, SlidingFeaturesLeaveTheirPointsByTheirOwnPath) {
    Build(FootageShot(1));
    FootageOptions plain;
    plain.width = 640;
    plain.height = 360;
    FootageOptions slid = plain;
    slid.slidingFraction = 0.25;
    slid.slidePixels = 30;
    FootageRenderer a(truth, plain), b(truth, slid);
    ASSERT_EQ(a.Ok(), 1);
    ASSERT_EQ(b.Ok(), 1);
    const int frames = b.Frames();
    int sliding = 0;
    for (size_t i = 0; i < b.Features().size(); i++) {
        const FeatureTruth& fa = a.Features()[i];
        const FeatureTruth& fb = b.Features()[i];
        EXPECT_FALSE(fa.sliding);
        sliding += fb.sliding;
        for (int f = 0; f < frames; f++) {
            if (!fa.projected[f]) continue;
            const double s = fb.sliding ? 30 * std::sin(M_PI * f / (frames - 1)) : 0;
            EXPECT_NEAR(fb.pixel[f].x - fa.pixel[f].x, s * std::cos(fb.slideAngle), 1e-9);
            EXPECT_NEAR(fb.pixel[f].y - fa.pixel[f].y, s * std::sin(fb.slideAngle), 1e-9);
            EXPECT_NEAR(fb.pixel[f].x, (fb.uv[f].x + 1) * 320 - 0.5, 1e-9);
            if (!fb.sliding) {
                EXPECT_EQ(fb.uv[f].x, fa.uv[f].x);
            }
        }
    }
    const int n = static_cast<int>(b.Features().size());
    EXPECT_GT(sliding, n / 10);
    EXPECT_LT(sliding, n * 2 / 5);
    slid.slidingFraction = 1.5;
    EXPECT_EQ(FootageRenderer(truth, slid).Ok(), 0);
}

// The intensity centroid of each lone, noise-free spot, measured on the
// frame the engine's reader reads back, is the truth within 0.02 px: through
// a classic lens with distortion and an advanced lens, dark and bright, in
// 8-bit BMP and 16-bit DPX, and still after a blur.
TEST_F(FootageTest, SpotCentroidsReadBackAtTheTruth) {
    struct Case {
        int type;
        FeatureLook look;
        FootageFormat format;
        double blur;
    };
    const std::vector<Case> cases = {
        {1, FeatureLook::DarkSpot, FootageFormat::Bmp24, 0},   {1, FeatureLook::BrightSpot, FootageFormat::Bmp24, 0},
        {2, FeatureLook::DarkSpot, FootageFormat::Dpx16, 0},   {2, FeatureLook::BrightSpot, FootageFormat::Bmp24, 0},
        {1, FeatureLook::BrightSpot, FootageFormat::Dpx10, 0.8}, {1, FeatureLook::DarkSpot, FootageFormat::Dpx16, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "lens " << k.type << " look " << static_cast<int>(k.look) << " format "
                                        << static_cast<int>(k.format));
        Build(FootageShot(k.type));
        TempDir dir;
        FootageOptions fo;
        fo.width = 640;
        fo.height = 360;
        fo.look = k.look;
        fo.spotSigmas = {1.5, 2.2};
        fo.backgroundContrast = 0;
        fo.blurSigma = k.blur;
        fo.format = k.format;
        fo.folder = dir.path();
        RenderedFootage out;
        std::string err;
        ASSERT_EQ(RenderFootage(truth, fo, out, &err), 1) << err;
        const double sign = k.look == FeatureLook::DarkSpot ? -1 : 1;
        int measured = 0;
        double worst = 0;
        for (int f : {0, 9}) {
            ImgBuffer* img = ReadBack(out.files[size_t(f)]);
            ASSERT_NE(img, nullptr);
            ASSERT_EQ(img->Wid(), 640);
            ASSERT_EQ(img->Hei(), 360);
            const std::vector<double> g = Grey16(img);
            img->OptRelease();
            // The flat background as stored (its quantisation would bias
            // every centroid towards the window's middle): the median level.
            std::vector<double> sorted = g;
            std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
            const double bg = sorted[sorted.size() / 2];
            for (const FeatureTruth& ft : out.features) {
                if (!ft.visible[f] || ft.occluded[f]) continue;
                const PoinT p = ft.pixel[f];
                const int reach = static_cast<int>(std::ceil(4.5 * std::hypot(ft.size, k.blur)));
                // Only lone spots: no other feature's tails inside the window.
                bool alone = true;
                for (const FeatureTruth& other : out.features)
                    if (&other != &ft && other.drawn[f] &&
                        std::hypot(other.pixel[f].x - p.x, other.pixel[f].y - p.y) <
                            1.5 * reach + 5 * std::hypot(other.size, k.blur))
                        alone = false;
                if (!alone) continue;
                const int cx = static_cast<int>(std::lround(p.x)), cy = static_cast<int>(std::lround(p.y));
                if (cx - reach < 0 || cy - reach < 0 || cx + reach >= 640 || cy + reach >= 360) continue;
                double sw = 0, sx = 0, sy = 0, peak = 0;
                for (int y = cy - reach; y <= cy + reach; y++)
                    for (int x = cx - reach; x <= cx + reach; x++) {
                        const double w = sign * (g[size_t(y) * 640 + x] - bg);
                        sw += w;
                        sx += w * x;
                        sy += w * y;
                        peak = std::max(peak, w);
                    }
                ASSERT_GT(peak, 0.25 * 65535) << "no spot at tracker " << ft.index;
                const double err2 = std::hypot(sx / sw - p.x, sy / sw - p.y);
                worst = std::max(worst, err2);
                EXPECT_LT(err2, kCentroidPixels) << "tracker " << ft.index << " frame " << f;
                measured++;
            }
        }
        EXPECT_GT(measured, 30);
        RecordProperty("worst", std::to_string(worst));
    }
}

// A hand-made scene: three points on the camera's view axis (a far point,
// one at 30 and one at 10 units), drawn far to near, so the centre shows
// the nearest over the middle one over the far one over the background; the
// two behind are marked occluded. A seed is looked for whose draws make the
// nearest bright and the middle one dark, so that the order shows.
TEST_F(FootageTest, NearerFeaturesCoverFartherOnesAndTheBackground) {
    ShotKitOptions o;
    o.cameras[0].width = 160;
    o.cameras[0].last = 1;
    o.cameras[0].path.height = 0;
    o.points.count = 0;
    Build(o);
    const CameraTruth& ct = truth.cameras[0];
    const Vector eye = ct.pose[0].Offset(), ahead = -ct.pose[0].Row(2);
    const std::vector<std::pair<Vector, bool>> points = {
        {ahead, true}, {eye + ahead * 30.0, false}, {eye + ahead * 10.0, false}};
    for (const auto& [pos, far] : points) {
        TrackerTruth tt;
        tt.tracker = static_cast<TkInt>(truth.trackers.size());
        tt.pos = pos;
        tt.far = far;
        tt.object = ct.object;
        truth.trackers.push_back(tt);
    }
    FootageOptions fo;
    fo.width = 160;
    fo.height = 90;
    fo.spotSigmas = {2.0};
    fo.backgroundContrast = 0;
    auto wanted = [](const std::vector<FeatureTruth>& fs) {
        return fs[0].look != FeatureLook::Patch && fs[1].look == FeatureLook::DarkSpot &&
               fs[2].look == FeatureLook::BrightSpot;
    };
    for (fo.seed = 1; fo.seed < 500 && !wanted(FootageRenderer(truth, fo).Features()); fo.seed++) {
    }
    FootageRenderer r(truth, fo);
    ASSERT_TRUE(wanted(r.Features()));
    std::vector<float> levels;
    ASSERT_EQ(r.RenderFrame(0, levels), 1);
    const std::vector<FeatureTruth>& fs = r.Features();
    EXPECT_TRUE(std::isinf(fs[0].depth[0]));
    EXPECT_NEAR(fs[1].depth[0], 30, 1e-9);
    EXPECT_NEAR(fs[2].depth[0], 10, 1e-9);
    EXPECT_TRUE(fs[0].occluded[0]);
    EXPECT_TRUE(fs[1].occluded[0]);
    EXPECT_FALSE(fs[2].occluded[0]);
    // The centre lies on the corner of pixels 79 and 80, 44 and 45: each of
    // the four takes the spot's weight averaged over a pixel from the centre.
    for (const FeatureTruth& ft : fs) {
        EXPECT_NEAR(ft.pixel[0].x, 79.5, 1e-9);
        EXPECT_NEAR(ft.pixel[0].y, 44.5, 1e-9);
    }
    const double w = 2.0 * std::sqrt(M_PI / 2) * std::erf(1 / (2.0 * std::sqrt(2.0))), a = w * w;
    double want = fo.backgroundLevel;
    for (const FeatureTruth& ft : fs)
        want += a * ((ft.look == FeatureLook::DarkSpot ? fo.darkLevel : fo.brightLevel) - want);
    for (int y : {44, 45})
        for (int x : {79, 80}) EXPECT_NEAR(levels[size_t(y) * 160 + x], want, 1e-6) << x << " " << y;
    EXPECT_GT(want, 0.8);
    EXPECT_NEAR(levels[10 * 160 + 10], fo.backgroundLevel, 1e-7);
}

// Equal options give the same frames on 1 and 8 threads and inline; another
// seed gives other frames.
TEST_F(FootageTest, FramesRepeatForEqualSeedsOnAnyThreadCount) {
    Build(FootageShot());
    FootageOptions fo;
    fo.width = 320;
    fo.height = 180;
    fo.noiseSigma = 2;
    fo.blurSigma = 0.7;
    fo.brightnessDrift = 0.1;
    std::vector<std::vector<float>> runs;
    ParallelServer one(1), eight(8);
    for (ParallelServer* pool : {static_cast<ParallelServer*>(nullptr), &one, &eight}) {
        fo.pool = pool;
        FootageRenderer r(truth, fo);
        std::vector<float> levels;
        ASSERT_EQ(r.RenderFrame(4, levels), 1);
        runs.push_back(levels);
    }
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(runs[0], runs[2]);
    fo.seed = 2;
    FootageRenderer other(truth, fo);
    std::vector<float> levels;
    ASSERT_EQ(other.RenderFrame(4, levels), 1);
    EXPECT_NE(levels, runs[0]);
}

// The sequence written in each format is what the shot's cache serves once
// attached, pixel for pixel, on the shot's own frames.
TEST_F(FootageTest, AttachedSequenceIsServedByTheShotCacheInEveryFormat) {
    for (FootageFormat format : {FootageFormat::Bmp24, FootageFormat::Dpx10, FootageFormat::Dpx16}) {
        SCOPED_TRACE(static_cast<int>(format));
        ShotKitOptions o = FootageShot();
        o.cameras[0].last = 3;
        Build(o);
        TempDir dir;
        FootageOptions fo;
        fo.width = 96;
        fo.height = 54;
        fo.noiseSigma = 1;
        fo.format = format;
        fo.folder = dir.path();
        fo.name = "plate_";
        RenderedFootage out;
        std::string err;
        ASSERT_EQ(RenderFootage(truth, fo, out, &err), 1) << err;
        ASSERT_EQ(out.files.size(), 4u);
        EXPECT_EQ(out.files[3], dir.file(format == FootageFormat::Bmp24 ? "plate_0004.bmp" : "plate_0004.dpx"));
        ASSERT_EQ(AttachFootage(*app, truth, fo, out, &err), 1) << err;
        const ShInt s = truth.cameras[0].shot;
        EXPECT_EQ(app->GetShotStart(s), 0);
        EXPECT_EQ(app->GetShotEnd(s), 3);
        ShotCache* cache = app->GetShotCache(s);
        ASSERT_NE(cache, nullptr);
        EXPECT_EQ(cache->GetRawLength(), 4);
        EXPECT_EQ(cache->GetWidth(), 96);
        EXPECT_EQ(cache->GetHeight(), 54);
        FootageRenderer r(truth, fo);
        for (int f = 0; f < 4; f++) {
            ImgBuffer* want = r.RenderImage(f);
            ImgBuffer* got = cache->BorrowImage(f, 0);
            ASSERT_NE(want, nullptr);
            ASSERT_NE(got, nullptr) << "frame " << f;
            EXPECT_EQ(Grey16(got), Grey16(want)) << "frame " << f;
            got->OptRelease();
            want->OptRelease();
        }
        app->FlushShots();
    }
}

// Outside readers see the same pixels: Python's PIL reads the BMP frames,
// ImageMagick's identify the size and depth of both kinds.
TEST_F(FootageTest, OutsideReadersSeeTheSamePixels) {
    const bool pil = PythonHas({"PIL"});
    std::string version;
    const bool magick = corvex::test::RunCommand("/usr/bin/identify -version", &version) == 0 &&
                        version.find("ImageMagick") != std::string::npos;
    if (!pil && !magick) GTEST_SKIP() << "neither PIL nor ImageMagick";
    Build(FootageShot());
    for (FootageFormat format : {FootageFormat::Bmp24, FootageFormat::Dpx16}) {
        SCOPED_TRACE(static_cast<int>(format));
        TempDir dir;
        FootageOptions fo;
        fo.width = 72;
        fo.height = 40;
        fo.noiseSigma = 3;
        fo.format = format;
        fo.folder = dir.path();
        RenderedFootage out;
        std::string err;
        ASSERT_EQ(RenderFootage(truth, fo, out, &err), 1) << err;
        if (magick) {
            std::string info;
            ASSERT_EQ(corvex::test::RunCommand("/usr/bin/identify -format '%w %h %z' " + out.files[2], &info), 0);
            EXPECT_EQ(info, format == FootageFormat::Bmp24 ? "72 40 8" : "72 40 16");
        }
        if (format != FootageFormat::Bmp24 || !pil) continue;
        const std::vector<double> got = ParseNumbers(RunPython(R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert('RGB')
w, h = im.size
print(w, h)
for y in range(h):
    print(' '.join('%d %d %d' % im.getpixel((x, y)) for x in range(w)))
)",
                                                               {out.files[2]}));
        ASSERT_EQ(got.size(), 2 + 3 * 72 * 40u);
        EXPECT_EQ(got[0], 72);
        EXPECT_EQ(got[1], 40);
        ImgBuffer* img = ReadBack(out.files[2]);
        ASSERT_NE(img, nullptr);
        std::vector<unsigned char> row(3 * 72);
        int differ = 0;
        for (int y = 0; y < 40; y++) {
            img->GetPix(0, y, 72, row.data());
            for (int x = 0; x < 72; x++)
                for (int c = 0; c < 3; c++)  // PIL gives R, G, B; the engine B, G, R
                    differ += got[2 + 3 * (size_t(y) * 72 + x) + c] != row[3 * size_t(x) + 2 - c];
        }
        img->OptRelease();
        EXPECT_EQ(differ, 0);
    }
}

// On a pan, the background between two frames moves as the camera turned:
// OpenCV's phase correlation of the middle of two frames finds the
// displacement that the exact projection of the directions seen there
// predicts.
TEST_F(FootageTest, BackgroundMovesWithTheCameraRotation) {
    if (!PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "no python3-opencv";
    // One pan per lens family, measured by one run of the peer.
    std::vector<std::unique_ptr<TempDir>> dirs;
    std::vector<std::string> args;
    std::vector<PoinT> want;
    for (int type : {1, 2}) {
        SCOPED_TRACE(type);
        ShotKitOptions o = FootageShot(type);
        o.points.count = 0;
        o.points.farCount = 0;
        o.objects.clear();
        ShotCamera& c = o.cameras[0];
        c.path.kind = PathKind::Pan;
        c.path.height = 10;
        c.path.sweepDeg = 6;
        c.last = 2;
        Build(o);
        dirs.push_back(std::make_unique<TempDir>());
        FootageOptions fo;
        fo.width = 640;
        fo.height = 360;
        fo.noiseSigma = 1;
        fo.folder = dirs.back()->path();
        RenderedFootage out;
        std::string err;
        ASSERT_EQ(RenderFootage(truth, fo, out, &err), 1) << err;

        // Where the directions seen in the middle of frame 1 appear on frame
        // 2: the mean displacement over the window's inner half.
        const CameraTruth& ct = truth.cameras[0];
        SolverLensEngine lens(ct.lens, ct.aspect);
        const double F1 = 1 / std::tan(ct.fov[1] / 2);
        PoinT mean(0, 0);
        int n = 0;
        for (double y0 = 179.5 - 32; y0 <= 179.5 + 32; y0 += 8)
            for (double x0 = 319.5 - 32; x0 <= 319.5 + 32; x0 += 8, n++) {
                int ok = 1;
                const PoinT u = lens.LensRemove(PoinT((x0 + 0.5) * 2 / 640 - 1, (y0 + 0.5) * 2 / 360 - 1), F1, &ok);
                ASSERT_TRUE(ok);
                const Vector ray = Normalized(ct.pose[1].Row(0) * (u.x / F1) +
                                              ct.pose[1].Row(1) * (-u.y / (F1 * ct.aspect)) - ct.pose[1].Row(2));
                PoinT d;
                ASSERT_TRUE(ProjectCameraSpace(WorldToCamera(ct.pose[2], ray, true), ct.fov[2], ct.aspect, lens, d));
                mean += PoinT((d.x + 1) * 320 - 0.5 - x0, (d.y + 1) * 180 - 0.5 - y0);
            }
        mean = PoinT(mean.x / n, mean.y / n);
        ASSERT_GT(std::fabs(mean.x), 5);
        want.push_back(mean);
        args.insert(args.end(), {out.files[1], out.files[2], std::to_string(mean.x), std::to_string(mean.y)});
    }
    const std::vector<double> got = ParseNumbers(RunPython(R"(
import sys, cv2, numpy as np
w = cv2.createHanningWindow((128, 128), cv2.CV_64F)
for k in range(1, len(sys.argv), 4):
    a = cv2.imread(sys.argv[k], cv2.IMREAD_GRAYSCALE).astype(np.float64)
    b = cv2.imread(sys.argv[k + 1], cv2.IMREAD_GRAYSCALE).astype(np.float64)
    # The window of b sits where the middle went, so the shift left is
    # small; phaseCorrelate gives how far pb is pa moved.
    cx, cy = 320, 180
    dx, dy = int(round(float(sys.argv[k + 2]))), int(round(float(sys.argv[k + 3])))
    pa = a[cy - 64:cy + 64, cx - 64:cx + 64]
    pb = b[cy + dy - 64:cy + dy + 64, cx + dx - 64:cx + dx + 64]
    (sx, sy), _ = cv2.phaseCorrelate(pa, pb, w)
    print(dx + sx, dy + sy)
)",
                                                           args));
    ASSERT_EQ(got.size(), 2 * want.size());
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_NEAR(got[2 * i], want[i].x, kMotionPixels) << "lens " << i;
        EXPECT_NEAR(got[2 * i + 1], want[i].y, kMotionPixels) << "lens " << i;
    }
}

// The background through the coarse grid of exact lens inverses is the
// background through the inverse at every pixel, to a small share of its
// contrast: for an advanced lens, and for a classic lens strong enough that
// the frame's corners lie beyond its fold.
TEST_F(FootageTest, LensGridMatchesTheExactInverseAtEveryPixel) {
    for (int type : {1, 2}) {
        SCOPED_TRACE(type);
        ShotKitOptions o = FootageShot(type);
        o.points.count = 0;
        o.points.farCount = 0;
        o.objects.clear();
        o.cameras[0].lens.distort = -0.12;
        Build(o);
        FootageOptions fo;
        fo.width = 320;
        fo.height = 180;
        fo.backgroundCell = 12;
        std::vector<float> coarse, exact;
        ASSERT_EQ(FootageRenderer(truth, fo).RenderFrame(3, coarse), 1);
        fo.lensGridStep = 1;
        ASSERT_EQ(FootageRenderer(truth, fo).RenderFrame(3, exact), 1);
        double worst = 0;
        for (size_t i = 0; i < exact.size(); i++) worst = std::max(worst, std::fabs(double(coarse[i]) - exact[i]));
        EXPECT_LT(worst, 0.01 * fo.backgroundContrast);
    }
}

// A patch covers its disc and nothing beyond a pixel past its rim, and shows
// a texture of its own inside.
TEST_F(FootageTest, PatchesKeepToTheirDisc) {
    ShotKitOptions o = FootageShot();
    o.points.count = 12;
    o.points.farCount = 0;
    o.objects.clear();
    Build(o);
    FootageOptions fo;
    fo.width = 640;
    fo.height = 360;
    fo.look = FeatureLook::Patch;
    fo.patchRadii = {6};
    fo.backgroundContrast = 0;
    FootageRenderer r(truth, fo);
    std::vector<float> levels;
    ASSERT_EQ(r.RenderFrame(0, levels), 1);
    const float bg = static_cast<float>(fo.backgroundLevel);
    for (int y = 0; y < 360; y++)
        for (int x = 0; x < 640; x++) {
            bool near = false;
            for (const FeatureTruth& ft : r.Features())
                near = near || (ft.drawn[0] && std::hypot(x - ft.pixel[0].x, y - ft.pixel[0].y) < 7);
            if (!near) {
                ASSERT_EQ(levels[size_t(y) * 640 + x], bg) << x << " " << y;
            }
        }
    int patches = 0;
    for (const FeatureTruth& ft : r.Features()) {
        if (!ft.visible[0] || ft.occluded[0]) continue;
        const int cx = static_cast<int>(std::lround(ft.pixel[0].x)), cy = static_cast<int>(std::lround(ft.pixel[0].y));
        if (cx < 8 || cy < 8 || cx > 631 || cy > 351) continue;
        float lo = 1, hi = 0;
        for (int y = cy - 3; y <= cy + 3; y++)
            for (int x = cx - 3; x <= cx + 3; x++) {
                lo = std::min(lo, levels[size_t(y) * 640 + x]);
                hi = std::max(hi, levels[size_t(y) * 640 + x]);
            }
        EXPECT_GT(hi - lo, 0.1) << "tracker " << ft.index;
        EXPECT_GT(std::fabs(levels[size_t(cy) * 640 + cx] - bg), 0.0f);
        patches++;
    }
    EXPECT_GT(patches, 3);
}

// Drift and noise: a flat frame's mean follows the gain and its spread is
// the noise asked for.
TEST_F(FootageTest, DriftAndNoiseHaveTheirLevels) {
    ShotKitOptions o = FootageShot();
    o.points.count = 0;
    o.points.farCount = 0;
    o.objects.clear();
    Build(o);
    FootageOptions fo;
    fo.width = 256;
    fo.height = 144;
    fo.backgroundContrast = 0;
    fo.noiseSigma = 4;
    fo.brightnessDrift = 0.2;
    FootageRenderer r(truth, fo);
    for (int f : {0, 9}) {
        std::vector<float> levels;
        ASSERT_EQ(r.RenderFrame(f, levels), 1);
        double s = 0, s2 = 0;
        for (float v : levels) {
            s += v * 255.0;
            s2 += v * 255.0 * v * 255.0;
        }
        const double n = static_cast<double>(levels.size()), mean = s / n;
        EXPECT_NEAR(mean, fo.backgroundLevel * 255 * (f == 0 ? 1.0 : 1.2), 0.1) << f;
        EXPECT_NEAR(std::sqrt(s2 / n - mean * mean), 4.0, 0.1) << f;
    }
}

// The truth file parsed by Python's csv module holds the truth in memory.
TEST_F(FootageTest, TruthFileHoldsTheTruth) {
    Build(FootageShot());
    TempDir dir;
    FootageOptions fo;
    fo.width = 64;
    fo.height = 36;
    fo.folder = dir.path();
    fo.truthFile = "truth.csv";
    RenderedFootage out;
    std::string err;
    ASSERT_EQ(RenderFootage(truth, fo, out, &err), 1) << err;
    EXPECT_EQ(out.truthPath, dir.file("truth.csv"));
    const std::string text = corvex::test::ReadFile(out.truthPath);
    EXPECT_EQ(text, FootageTruthCsv(out));
    const std::vector<double> got = ParseNumbers(RunPython(R"(
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1])))
print(len(rows))
for r in rows:
    print(r['frame'], r['tracker'], r['visible'], r['occluded'], r['x'], r['y'], r['u'], r['v'])
)",
                                                           {out.truthPath}));
    ASSERT_FALSE(got.empty());
    size_t i = 1, rows = 0;
    for (int f = 0; f < out.frames; f++)
        for (const FeatureTruth& ft : out.features) {
            if (!ft.projected[f]) continue;
            ASSERT_LT(i + 7, got.size() + 1);
            EXPECT_EQ(got[i], f);
            EXPECT_EQ(got[i + 1], ft.tracker);
            EXPECT_EQ(got[i + 2], ft.visible[f]);
            EXPECT_EQ(got[i + 3], ft.occluded[f]);
            EXPECT_EQ(got[i + 4], ft.pixel[f].x);
            EXPECT_EQ(got[i + 5], ft.pixel[f].y);
            EXPECT_EQ(got[i + 6], ft.uv[f].x);
            EXPECT_EQ(got[i + 7], ft.uv[f].y);
            i += 8;
            rows++;
        }
    EXPECT_EQ(got[0], static_cast<double>(rows));
}

TEST_F(FootageTest, ImpossibleOptionsAreRefused) {
    Build(FootageShot());
    struct Case {
        const char* error;
        void (*change)(FootageOptions&);
    };
    const std::vector<Case> cases = {
        {"no such camera", [](FootageOptions& o) { o.camera = 1; }},
        {"bad image size", [](FootageOptions& o) { o.width = 20000; }},
        {"bad image size", [](FootageOptions& o) { o.height = -1; }},
        {"feature sizes must be above 0", [](FootageOptions& o) { o.spotSigmas.clear(); }},
        {"feature sizes must be above 0",
         [](FootageOptions& o) {
             o.look = FeatureLook::Patch;
             o.patchRadii = {0};
         }},
        {"levels outside 0 .. 1", [](FootageOptions& o) { o.brightLevel = 1.5; }},
        {"bad background cell or lens grid", [](FootageOptions& o) { o.lensGridStep = 0; }},
        {"bad noise, blur or drift", [](FootageOptions& o) { o.noiseSigma = NAN; }},
        {"bad frame numbering", [](FootageOptions& o) { o.digits = 0; }},
        {"no output folder", [](FootageOptions&) {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.error);
        FootageOptions fo;
        k.change(fo);
        RenderedFootage out;
        std::string err;
        EXPECT_EQ(RenderFootage(truth, fo, out, &err), 0);
        EXPECT_EQ(err, k.error);
        EXPECT_TRUE(out.files.empty());
    }
    FootageOptions fo;
    fo.camera = 3;
    FootageRenderer r(truth, fo);
    std::vector<float> levels;
    EXPECT_EQ(r.RenderFrame(0, levels), 0);
    EXPECT_EQ(r.RenderImage(0), nullptr);
}

}  // namespace
}  // namespace corvex::shotkit
