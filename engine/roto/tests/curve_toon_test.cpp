// Curve tracking on rendered footage (blurred, noisy, 8-bit frames written
// with the engine's writers): the search-window weights, the half-way first
// step onto a straight edge and the convergence onto it, the frame border
// read as no edge, a curve following a moving straight edge and a moving
// coloured disc over a textured background, the key modes, progress and its
// camera filter, cancellation with and without recalculation, the refusals,
// and the same answer on 1 and 8 threads.
#include "engine/roto/curve_toon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/still_images.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/pool_scope.h"
#include "testsupport/recording_log.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::PoolScope;
using corvex::test::TempDir;

// Pixels of the frames; an edge is found to within this.
constexpr double kOnEdgePx = 0.25;

struct CtLook {
    double blur = 1.2;   // pixels
    double noise = 2.0;  // grey levels of 1/255
    double texture = 0;  // amplitude of a smooth texture on both sides, of 1
    double inside[3] = {0.8, 0.8, 0.8};
    double outside[3] = {0.2, 0.2, 0.2};
};

// A frame of w x h pixels; dist(x, y) is the signed distance in pixels of the
// pixel centre (x, y) from the edge, positive on the inside.
void CtWriteFrame(const std::string& path, int w, int h, const std::function<double(double, double)>& dist,
                  const CtLook& look, uint64_t seed) {
    std::mt19937_64 rng(seed);
    corvex::test::Gaussian noise(0.0, look.noise / 255.0);
    ImgBuffer* img = MakeGenericImgBuffer(w, h, nullptr, 1);
    std::vector<unsigned char> row(size_t(w) * 3);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            const double t = 0.5 * std::erfc(-dist(x, y) / (std::sqrt(2.0) * look.blur));
            const double tex =
                look.texture * std::sin(0.21 * x + 0.5 * std::sin(0.13 * y)) * std::cos(0.17 * y);
            for (int c = 0; c < 3; c++) {
                const double v = look.outside[c] + (look.inside[c] - look.outside[c]) * t + tex + noise(rng);
                row[size_t(x) * 3 + size_t(c)] =
                    (unsigned char)std::lrint(std::min(255.0, std::max(0.0, v * 255)));
            }
        }
        img->SetPix(0, y, w, row.data());
    }
    ASSERT_EQ(WriteStillImage(path.c_str(), img, nullptr, 1.0), 1);
    img->OptRelease();
}

class CurveToonTest : public corvex::test::FreshSceneTest {
protected:
    void TearDown() override {
        app->FlushShots();
        FreshSceneTest::TearDown();
    }
    // Frames 0 .. n - 1 of shot 0, frame f with the edge dist(f, x, y).
    void Footage(int w, int h, int n, const std::function<double(int, double, double)>& dist,
                 const CtLook& look = CtLook()) {
        W = w;
        H = h;
        for (int f = 0; f < n; f++) {
            char name[32];
            std::snprintf(name, sizeof name, "/edge.%04d.bmp", f + 1);
            CtWriteFrame(
                dir.path() + name, w, h, [&](double x, double y) { return dist(f, x, y); }, look,
                1000 + uint64_t(f));
        }
        OpenShot(n);
    }
    // Shot 0 on the frames written as edge.0001.bmp on.
    void OpenShot(int n) {
        {
            UndoSuspender quiet(app);
            app->SetShotName(0, (dir.path() + "/edge.0001.bmp").c_str());
            app->SetShotStart(0, 0);
            app->SetShotEnd(0, n - 1);
            app->SetShotAspect(0, double(W) / H);
        }
        app->FlushShot(0);
    }
    PoinT Norm(double px, double py) const { return PoinT((px + 0.5) * 2 / W - 1, (py + 0.5) * 2 / H - 1); }
    PoinT Pix(const PoinT& p) const { return PoinT((p.x + 1) * W / 2 - 0.5, (p.y + 1) * H / 2 - 0.5); }
    // A curve on the camera through the pixel positions, keyed at the frame.
    int Curve(const std::vector<PoinT>& pixels, int frame = 0, Pint camera = 0) {
        const int c = app->NewCurve(-1);
        app->SetCurveCam(c, camera);
        for (size_t i = 0; i < pixels.size(); i++) {
            app->AddCurvePt(c, int(i));
            app->SetCurvePtPos(c, int(i), frame, Norm(pixels[i].x, pixels[i].y), 1);
        }
        return c;
    }
    PoinT PixAt(int c, int pt, int frame) const { return Pix(app->GetCurvePtPos(c, pt, frame)); }
    // A vertical straight edge at column x (pixel coordinates), bright to its right.
    static std::function<double(int, double, double)> Vertical(std::function<double(int)> x) {
        return [x](int f, double px, double) { return px - x(f); };
    }
    // Points along a column, from row 40 down in steps of 40.
    std::vector<PoinT> Column(double x, int count) const {
        std::vector<PoinT> out;
        for (int i = 0; i < count; i++) out.emplace_back(x, 40.0 + 40 * i);
        return out;
    }

    TempDir dir;
    int W = 0, H = 0;
};

// The weights run from 1 at the curve along a raised cosine to the reject
// value: at 5 pixels (k = 20) with the defaults, at 2.5 pixels with sharpness
// 2 and flat beyond.
TEST_F(CurveToonTest, SearchWindowWeights) {
    Footage(160, 120, 1, Vertical([](int) { return 80.0; }));
    const int c = Curve(Column(78, 2));
    EXPECT_EQ(app->GetCurveFilterSize(c), 3);
    EXPECT_EQ(app->GetCurveSearchWidth(c), 5);
    EXPECT_EQ(app->GetCurveSharpness(c), 1);
    EXPECT_EQ(app->GetCurveReject(c), 0.25);
    struct Case {
        double sharpness, reject;
        std::vector<std::pair<int, double>> weights;
    } cases[] = {
        {1,
         0.25,
         {{0, 1},
          {10, 0.625},
          {-10, 0.625},
          {20, 0.25},
          {-20, 0.25},
          {19, 0.25 + 0.375 * (1 + std::cos(M_PI * 0.95))}}},
        {2, 0.25, {{0, 1}, {5, 0.625}, {10, 0.25}, {15, 0.25}, {-20, 0.25}}},
        {1, 0, {{0, 1}, {20, 0}, {-10, 0.5}}},
    };
    for (const Case& cs : cases) {
        app->SetCurveSharpness(c, cs.sharpness);
        app->SetCurveReject(c, cs.reject);
        CurToon toon(app);
        ASSERT_EQ(toon.SetCurve(c, 0), 1);
        ASSERT_EQ(toon.weight.size(), 41u);
        for (const auto& [k, w] : cs.weights)
            EXPECT_NEAR(toon.Weight(k), w, 1e-12) << cs.sharpness << " k " << k;
        for (int k = 1; k <= 20; k++) EXPECT_LE(toon.Weight(k), toon.Weight(k - 1)) << k;
    }
}

// A point 2 px from a straight edge moves 1 px toward it on the first step
// that moves, then converges onto it; the response itself peaks on the edge.
TEST_F(CurveToonTest, HalfWayStepThenOntoTheEdge) {
    const double edge = 80.3;
    Footage(160, 120, 1, Vertical([edge](int) { return edge; }));
    for (double side : {-2.0, 2.0}) {
        SCOPED_TRACE(side);
        const int c = Curve(Column(edge + side, 3));
        CurToon toon(app);
        ASSERT_EQ(toon.SetCurve(c, 0), 1);
        ASSERT_EQ(toon.n, 3);
        // The response across the edge is largest at the edge.
        const PoinT across(1, 0), onEdge((edge + 0.5) * 2 / W - 1, toon.P[1].y);
        double atEdge;
        toon.RidgeFuncs(onEdge, across, &atEdge);
        EXPECT_GT(atEdge, 0.5);
        for (double px : {-2.0, -1.0, -0.25, 0.25, 1.0, 2.0}) {
            double off;
            toon.RidgeFuncs(onEdge + PoinT(px * 2 / W, 0), across, &off);
            EXPECT_LT(off, std::fabs(px) < 2 ? atEdge : atEdge / 1.5) << px;
        }

        const std::vector<PoinT> start = toon.P;
        toon.s = 1;
        ASSERT_EQ(toon.Step(), 1);  // D was 0: nothing moves, the displacements are found
        for (int i = 0; i < 3; i++) EXPECT_EQ(toon.P[size_t(i)], start[size_t(i)]);
        ASSERT_EQ(toon.Step(), 1);
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR((toon.P[size_t(i)].x - start[size_t(i)].x) * W / 2, -side / 2, 0.05) << i;
            EXPECT_NEAR(toon.P[size_t(i)].y, start[size_t(i)].y, 1e-9) << i;
        }

        CurToon fresh(app);
        ASSERT_EQ(fresh.SetCurve(c, 0), 1);
        fresh.Run();
        fresh.Save();
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(app->IsCurvePtKeyed(c, i, 0), 1);
            EXPECT_NEAR(PixAt(c, i, 0).x, edge, kOnEdgePx) << i;
            EXPECT_NEAR(PixAt(c, i, 0).y, 40.0 + 40 * i, 1e-3) << i;
        }
    }
}

// The edge is found at every sub-pixel phase alike: the response's scale
// does not swing with the phase of the filter window on the pixel grid (a
// window sum of |g| does by about 3 %, which moved the peak by up to 0.3 px).
TEST_F(CurveToonTest, NoSubPixelPhaseBias) {
    const double phases[] = {0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875};
    CtLook clean;
    clean.noise = 0;
    Footage(160, 120, 8, Vertical([&](int f) { return 80 + phases[f]; }), clean);
    double worst = 0;
    for (int f = 0; f < 8; f++) {
        const int c = Curve(Column(78.6 + phases[f], 2), f);
        CurToon toon(app);
        ASSERT_EQ(toon.SetCurve(c, f), 1);
        toon.Run();
        toon.Save();
        for (int i = 0; i < 2; i++) worst = std::max(worst, std::fabs(PixAt(c, i, f).x - 80 - phases[f]));
    }
    EXPECT_LT(worst, 0.05);
}

// Near the frame's border the filter window is cut off; the edge is still
// found there, and a point whose window lies wholly off the frame stays.
TEST_F(CurveToonTest, NearTheFrameBorder) {
    Footage(160, 120, 1, Vertical([](int) { return 9.4; }));
    const int c = Curve(Column(11.4, 2));
    CurToon toon(app);
    ASSERT_EQ(toon.SetCurve(c, 0), 1);
    toon.Run();
    toon.Save();
    for (int i = 0; i < 2; i++) EXPECT_NEAR(PixAt(c, i, 0).x, 9.4, kOnEdgePx) << i;
    const int off = Curve({PoinT(-40, 30), PoinT(-40, 70)});
    ASSERT_EQ(toon.SetCurve(off, 0), 1);
    toon.Run();
    toon.Save();
    EXPECT_NEAR(PixAt(off, 0, 0).x, -40, 1e-3);
}

// The frame's border is no edge: an edge a few pixels inside it, bright on
// the border's side, is found from either side, where a window cut off at
// the border read the border of the bright strip as a stronger edge and
// pulled points onto it or past it (to x = -2.6 from 2 px off an edge at 3.3).
TEST_F(CurveToonTest, FrameBorderIsNoEdge) {
    struct Case {
        const char* name;
        bool vertical;  // the edge runs down a column, else along a row
        double edge;    // its column or row
        double towardBorder;
    } cases[] = {
        {"left", true, 3.3, -1},   {"left", true, 4.3, -1}, {"left", true, 6.3, -1},
        {"right", true, 155.7, 1}, {"top", false, 3.6, -1}, {"bottom", false, 115.4, 1},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(std::string(cs.name) + " " + std::to_string(cs.edge));
        const double e = cs.edge, b = cs.towardBorder;
        Footage(160, 120, 1, [&](int, double px, double py) { return b * ((cs.vertical ? px : py) - e); });
        // The even field at the opposite border answers nothing there.
        {
            const int c = Curve(Column(80, 2));
            CurToon toon(app);
            ASSERT_EQ(toon.SetCurve(c, 0), 1);
            const PoinT border =
                cs.vertical ? Norm(b > 0 ? -0.5 : W - 0.5, 60) : Norm(80, b > 0 ? -0.5 : H - 0.5);
            double r;
            toon.RidgeFuncs(PoinT(border.x, border.y / toon.A), cs.vertical ? PoinT(1, 0) : PoinT(0, 1), &r);
            EXPECT_LT(r, 1e-3);
        }
        for (double side : {-2.0, 2.0}) {
            std::vector<PoinT> pts;
            for (int i = 0; i < 3; i++)
                pts.push_back(cs.vertical ? PoinT(e + side, 30.0 + 30 * i) : PoinT(40.0 + 40 * i, e + side));
            const int c = Curve(pts);
            CurToon toon(app);
            ASSERT_EQ(toon.SetCurve(c, 0), 1);
            toon.Run();
            EXPECT_EQ(toon.Lost(), 0) << side;
            toon.Save();
            for (int i = 0; i < 3; i++) {
                const PoinT q = PixAt(c, i, 0);
                EXPECT_NEAR(cs.vertical ? q.x : q.y, e, kOnEdgePx) << side << " " << i;
            }
        }
        app->FlushShot(0);
    }
}

// Over a walk of the shot, a curve follows a straight edge moving 1.5 px a
// frame, and another follows the rim of a coloured disc moving diagonally
// over a textured background.
TEST_F(CurveToonTest, FollowsMovingEdges) {
    struct Case {
        const char* name;
        bool disc;
    } cases[] = {{"straight", false}, {"disc", true}};
    const double R = 60;
    auto centre = [](int f) { return PoinT(150 + 1.3 * f, 118 + 0.7 * f); };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        CtLook look;
        std::function<double(int, double, double)> dist;
        if (cs.disc) {
            look.texture = 0.03;
            look.blur = 1.6;
            const double in[3] = {0.75, 0.3, 0.2}, out[3] = {0.2, 0.35, 0.65};
            for (int k = 0; k < 3; k++) look.inside[k] = in[k], look.outside[k] = out[k];
            dist = [&](int f, double x, double y) {
                return R - std::hypot(x - centre(f).x, y - centre(f).y);
            };
        } else {
            dist = Vertical([](int f) { return 100.0 + 1.5 * f; });
        }
        Footage(320, 240, 10, dist, look);
        std::vector<PoinT> start;
        if (cs.disc) {
            for (int i = 0; i < 7; i++) {
                const double a = M_PI * (1.15 + 0.7 * i / 6.0);
                start.emplace_back(centre(0).x + (R - 2) * std::cos(a), centre(0).y + (R - 2) * std::sin(a));
            }
        } else {
            start = Column(102, 5);
        }
        const int c = Curve(start);
        volatile double progress = -1;
        app->CurveToon(c, -1, cam, 1, 0, 0, &progress, nullptr);
        EXPECT_EQ(progress, 100);
        for (int f = 0; f < 10; f++)
            for (int i = 0; i < app->NCurvePt(c); i++) {
                ASSERT_EQ(app->IsCurvePtKeyed(c, i, f), 1) << f << " " << i;
                const PoinT p = PixAt(c, i, f);
                const double off =
                    cs.disc ? R - std::hypot(p.x - centre(f).x, p.y - centre(f).y) : p.x - (100.0 + 1.5 * f);
                EXPECT_LT(std::fabs(off), kOnEdgePx) << "frame " << f << " point " << i;
            }
        app->DeleteCurve(c);
        app->FlushShot(0);
    }
}

// An edge moving 4 px a frame along its normal, searched 4 px wide: at the
// rim of the window the edge is out of reach, and a point that has lost it
// is not keyed but counted in the log, never keyed on a lesser ridge. Every
// keyed point lies within 1 px of the edge; searched 12 px wide every point
// holds it.
TEST_F(CurveToonTest, PointsThatLoseTheEdgeAreCounted) {
    CtLook look;
    look.texture = 0.04;
    Footage(320, 240, 8, Vertical([](int f) { return 100.0 + 4 * f; }), look);
    for (int width : {4, 12}) {
        SCOPED_TRACE(width);
        corvex::test::RecordingLog log;
        Loggia* before = loggia;
        loggia = &log;
        const int c = Curve(Column(100, 5));
        app->SetCurveSearchWidth(c, width);
        volatile double progress = -1;
        app->CurveToon(c, -1, cam, 0, 0, 0, &progress, nullptr);
        loggia = before;
        EXPECT_EQ(progress, 100);
        int keyed = 0, counted = 0;
        for (int f = 1; f < 8; f++) {
            int lostHere = 0;
            for (int i = 0; i < 5; i++) {
                if (!app->IsCurvePtKeyed(c, i, f)) {
                    lostHere++;
                    continue;
                }
                keyed++;
                EXPECT_LT(std::fabs(PixAt(c, i, f).x - (100.0 + 4 * f)), 1.0)
                    << "frame " << f << " point " << i;
            }
            if (lostHere) {
                RString name;
                app->GetCurveName(c, name);
                char line[160];
                std::snprintf(line, sizeof line, "CurveToon: frame %d of %s: %d of 5 points lost the edge", f,
                              static_cast<const char*>(name), lostHere);
                EXPECT_TRUE(log.Shows(line)) << line;
                counted += lostHere;
            }
        }
        if (width == 4) {
            EXPECT_GT(counted, 0);
        } else {
            EXPECT_EQ(keyed, 7 * 5);
        }
        app->DeleteCurve(c);
        app->FlushShot(0);
    }
}

// Frames that vanish from the open shot (their files removed): every point
// is lost on each of them, nothing is keyed there, and the log says so.
TEST_F(CurveToonTest, VanishedFramesLoseEveryPoint) {
    Footage(160, 120, 4, Vertical([](int) { return 80.0; }));
    const int c = Curve(Column(79, 2));
    for (int f = 1; f < 4; f++) {
        char name[32];
        std::snprintf(name, sizeof name, "/edge.%04d.bmp", f + 1);
        ASSERT_EQ(std::remove((dir.path() + name).c_str()), 0);
    }
    corvex::test::RecordingLog log;
    Loggia* before = loggia;
    loggia = &log;
    app->CurveToon(c, -1, cam, 0, 0, 0, nullptr, nullptr);
    loggia = before;
    for (int f = 1; f < 4; f++) {
        EXPECT_EQ(app->IsCurveKeyed(c, f), 0) << f;
        for (int i = 0; i < 2; i++) EXPECT_EQ(app->IsCurvePtKeyed(c, i, f), 0) << f;
        char line[120];
        std::snprintf(line, sizeof line,
                      "CurveToon: frame %d of Curve1 could not be read; its 2 points are lost there", f);
        EXPECT_TRUE(log.Shows(line)) << line;
    }
    EXPECT_EQ(app->IsCurveKeyed(c, 0), 1);
}

// Real footage: the line clip of visp-images-data, a camera moving over a
// straight edge between a light and a dark surface (up to 9 px a frame, so
// the search width is raised to 12). Each frame's tracked points are
// checked against OpenCV: the row's gradient peak (Sobel on a Gaussian
// blur, parabola through the peak) at the point's height.
TEST_F(CurveToonTest, RealLineClip) {
    const std::string folder = "/usr/share/visp-images-data/ViSP-images/line/";
    if (!corvex::test::PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "python3-opencv missing";
    constexpr int kFrames = 8;
    for (int f = 0; f < kFrames; f++) {
        char name[64];
        std::snprintf(name, sizeof name, "image.%04d.pgm", f + 1);
        std::FILE* in = std::fopen((folder + name).c_str(), "rb");
        if (!in) GTEST_SKIP() << "visp-images-data missing";
        int w = 0, h = 0, maxv = 0;
        const bool ok = std::fscanf(in, "P5 %d %d %d", &w, &h, &maxv) == 3 && maxv == 255 && w > 0 && h > 0 &&
                        w < 4096 && h < 4096 && std::fgetc(in) != EOF;
        std::vector<unsigned char> grey(ok ? size_t(w) * h : 0);
        const bool read = ok && std::fread(grey.data(), 1, grey.size(), in) == grey.size();
        std::fclose(in);
        ASSERT_TRUE(read) << name;
        W = w;
        H = h;
        ImgBuffer* img = MakeGenericImgBuffer(w, h, nullptr, 1);
        std::vector<unsigned char> row(size_t(w) * 3);
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++)
                row[size_t(x) * 3] = row[size_t(x) * 3 + 1] = row[size_t(x) * 3 + 2] =
                    grey[size_t(y) * w + x];
            img->SetPix(0, y, w, row.data());
        }
        std::snprintf(name, sizeof name, "/edge.%04d.bmp", f + 1);
        ASSERT_EQ(WriteStillImage((dir.path() + name).c_str(), img, nullptr, 1.0), 1);
        img->OptRelease();
    }
    OpenShot(kFrames);
    // Drawn 2 px right of the edge as it lies on the first frame.
    std::vector<PoinT> drawn;
    for (int i = 0; i < 6; i++) {
        const double y = 30 + 38.0 * i;
        drawn.emplace_back(137 + (y - 30) * (291 - 137) / 190.0 + 2, y);
    }
    const int c = Curve(drawn);
    app->SetCurveSearchWidth(c, 12);
    app->CurveToon(c, -1, cam, 1, 0, 0, nullptr, nullptr);
    std::string points;
    for (int f = 0; f < kFrames; f++)
        for (int i = 0; i < 6; i++) {
            ASSERT_EQ(app->IsCurvePtKeyed(c, i, f), 1);
            const PoinT p = PixAt(c, i, f);
            char line[80];
            std::snprintf(line, sizeof line, "%d %.6f %.6f\n", f, p.x, p.y);
            points += line;
        }
    const std::string peer = corvex::test::RunPython(R"(
import sys, numpy as np, cv2
folder = sys.argv[1]
rows = {}
for line in sys.stdin:
    f, x, y = line.split()
    f = int(f); x = float(x); y = float(y)
    if f not in rows:
        im = cv2.imread(folder + "image.%04d.pgm" % (f + 1), cv2.IMREAD_GRAYSCALE).astype(np.float64)
        rows[f] = np.abs(cv2.Sobel(cv2.GaussianBlur(im, (0, 0), 1.5), cv2.CV_64F, 1, 0, ksize=3))
    g = rows[f]
    def edge(r):
        lo = int(round(x)) - 6
        seg = g[r, lo:lo + 13]
        k = int(np.argmax(seg[1:-1])) + 1
        a, b, c = seg[k - 1], seg[k], seg[k + 1]
        d = a - 2 * b + c
        return lo + k + (0.5 * (a - c) / d if d != 0 else 0)
    r0 = int(np.floor(y)); t = y - r0
    print("%.4f" % ((1 - t) * edge(r0) + t * edge(r0 + 1)))
)",
                                                     {folder}, points);
    std::istringstream answers(peer);
    double worst = 0;
    for (int f = 0; f < kFrames; f++)
        for (int i = 0; i < 6; i++) {
            double x = 0;
            ASSERT_TRUE(answers >> x) << peer;
            const double off = PixAt(c, i, f).x - x;
            worst = std::max(worst, std::fabs(off));
            EXPECT_LT(std::fabs(off), kOnEdgePx) << "frame " << f << " point " << i;
        }
}

// keyMode -1 tracks only frames not keyed yet, 1 only those keyed, 0 all.
TEST_F(CurveToonTest, KeyModes) {
    Footage(200, 160, 8, Vertical([](int f) { return 90.0 + f; }));
    struct Case {
        int keyMode;
        bool frame3Tracked, frame6Tracked;
    } cases[] = {{-1, true, false}, {1, false, true}, {0, true, true}};
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.keyMode);
        const int c = Curve(Column(91, 3));
        app->CurveToon(c, -1, cam, 1, 0, 0, nullptr, nullptr);
        // Frame 3 unkeyed again; frame 6 keyed 2 px off its edge.
        for (int i = 0; i < 3; i++) {
            app->KillCurveKey(c, i, 3);
            app->SetCurvePtPos(c, i, 6, Norm(98, 40.0 + 40 * i), 1);
        }
        ASSERT_EQ(app->IsCurveKeyed(c, 3), 0);
        app->CurveToon(c, -1, cam, 1, cs.keyMode, 0, nullptr, nullptr);
        EXPECT_EQ(app->IsCurveKeyed(c, 3), cs.frame3Tracked ? 1 : 0);
        EXPECT_NEAR(PixAt(c, 0, 6).x, cs.frame6Tracked ? 96.0 : 98.0, cs.frame6Tracked ? kOnEdgePx : 1e-3);
        app->DeleteCurve(c);
    }
}

// With one frame given the total is the number of curves on the camera and
// progress reaches 100 at the last; a curve without a camera is passed over
// and does not count; when no curve has the camera progress is never
// written, and the curves are still recalculated at the end.
TEST_F(CurveToonTest, ProgressAndCameraFilter) {
    Footage(160, 120, 3, Vertical([](int) { return 80.0; }));
    const int a = Curve(Column(78, 2));
    const int b = Curve(Column(79, 2));
    const int none = Curve(Column(78, 2), 0, -1);
    for (Pint filter : {Pint(-1), cam}) {
        volatile double progress = -1;
        app->CurveToon(-1, 1, filter, 0, 0, 0, &progress, nullptr);
        EXPECT_EQ(progress, 100) << filter;
        EXPECT_EQ(app->IsCurveKeyed(a, 1), 1);
        EXPECT_EQ(app->IsCurveKeyed(b, 1), 1);
        EXPECT_EQ(app->IsCurveKeyed(none, 1), 0);
        EXPECT_NEAR(PixAt(none, 0, 0).x, 78, 1e-3);
    }
    // Another camera: nothing is tracked and progress stays unwritten, but
    // the curves are recalculated: a key at frame 3 written without
    // recalculation leaves frame 2 stale at (0, 0) until then.
    const Pint other = app->NewObj(1);
    ASSERT_NE(app->GetCurveCam(a), other);
    app->SetCurvePtPos(a, 0, 3, Norm(70, 40), 0);
    ASSERT_NEAR(PixAt(a, 0, 2).y, H / 2.0 - 0.5, 1e-3);
    volatile double progress = -1;
    app->CurveToon(-1, 2, other, 0, 0, 0, &progress, nullptr);
    EXPECT_EQ(progress, -1);
    EXPECT_EQ(app->IsCurveKeyed(a, 2), 0);
    EXPECT_NEAR(PixAt(a, 0, 2).y, 40, 1e-3);
    EXPECT_GT(PixAt(a, 0, 2).x, 70.5);
    EXPECT_LT(PixAt(a, 0, 2).x, 80);
}

// The frames walked: the play range when asked for; else the camera's
// shot, and without a camera nothing at all.
TEST_F(CurveToonTest, FramesWalked) {
    Footage(160, 120, 5, Vertical([](int f) { return 80.0 + f; }));
    const int c = Curve(Column(79, 2));
    app->playStart = 2;
    app->playEnd = 3;
    app->CurveToon(-1, -1, -1, 1, 0, 0, nullptr, nullptr);
    for (int f = 1; f < 5; f++) EXPECT_EQ(app->IsCurveKeyed(c, f), 0) << f;
    app->CurveToon(-1, -1, -1, 1, 0, 1, nullptr, nullptr);
    for (int f = 0; f < 5; f++) EXPECT_EQ(app->IsCurveKeyed(c, f), f == 0 || f == 2 || f == 3 ? 1 : 0) << f;
    EXPECT_NEAR(PixAt(c, 0, 3).x, 83, kOnEdgePx);
    app->CurveToon(-1, -1, cam, 1, 0, 0, nullptr, nullptr);
    for (int f = 0; f < 5; f++) EXPECT_EQ(app->IsCurveKeyed(c, f), 1) << f;
}

// Cancellation is polled before each pair. A cancel standing before the walk
// tracks nothing; with recalcEach 0 the unkeyed frames are recalculated, with
// 1 they are left. Raised during the walk (here by the log line of a frame
// that cannot be read), the walk stops before the next pair and the keys
// written so far stay.
TEST_F(CurveToonTest, Cancel) {
    Footage(160, 120, 8, Vertical([](int f) { return 80.0 + 0.5 * f; }));
    for (int recalcEach : {0, 1}) {
        SCOPED_TRACE(recalcEach);
        // Keys at frames 0 and 4 written without recalculation: frames 1 to 3
        // stay at (0, 0), the centre of the frame.
        const int c = Curve(Column(78, 2));
        for (int i = 0; i < 2; i++) app->SetCurvePtPos(c, i, 4, Norm(74, 40.0 + 40 * i), 0);
        volatile int cancel = 1;
        app->CurveToon(c, -1, cam, recalcEach, 0, 0, nullptr, &cancel);
        for (int f = 0; f < 8; f++) EXPECT_EQ(app->IsCurveKeyed(c, f), f == 0 || f == 4 ? 1 : 0) << f;
        EXPECT_NEAR(PixAt(c, 0, 0).x, 78, 1e-3);
        EXPECT_NEAR(PixAt(c, 0, 2).x, recalcEach ? W / 2.0 - 0.5 : 76, 1e-3);
        app->DeleteCurve(c);
    }

    // Frame 5's file is broken: its read fails and is logged.
    {
        FILE* f = std::fopen((dir.path() + "/edge.0006.bmp").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("BM", f);
        std::fclose(f);
        app->FlushShot(0);
    }
    struct CancellingLog : corvex::test::RecordingLog {
        volatile int* cancel = nullptr;
        void ForwardToStatus(const char* msg) override {
            RecordingLog::ForwardToStatus(msg);
            if (std::string(msg).find("could not be read") != std::string::npos) *cancel = 1;
        }
    } log;
    volatile int cancel = 0;
    log.cancel = &cancel;
    Loggia* before = loggia;
    loggia = &log;
    // Keyed at frames 0 and 7, 2 px left of the edge's first place.
    const int c = Curve(Column(78, 2));
    for (int i = 0; i < 2; i++) app->SetCurvePtPos(c, i, 7, Norm(78, 40.0 + 40 * i), 1);
    const int d = Curve(Column(79, 2));
    app->CurveToon(-1, -1, cam, 0, 0, 0, nullptr, &cancel);
    loggia = before;
    EXPECT_TRUE(log.Shows("CurveToon: frame 5 of Curve1 could not be read; its 2 points are lost there"));
    // The pair (5, d) came after the cancel: neither curve has frame 5 or later.
    for (int f = 0; f < 7; f++) {
        EXPECT_EQ(app->IsCurveKeyed(c, f), f < 5 ? 1 : 0) << f;
        EXPECT_EQ(app->IsCurveKeyed(d, f), f < 5 ? 1 : 0) << f;
    }
    EXPECT_NEAR(PixAt(c, 0, 4).x, 82, kOnEdgePx);
    EXPECT_NEAR(PixAt(d, 1, 4).x, 82, kOnEdgePx);
    // Recalculated after the cancel: frames 5 and 6 of c lie between its
    // tracked frame 4 and its key at 7 (at 78 they would not have been).
    EXPECT_GT(PixAt(c, 0, 5).x, 79);
    EXPECT_GT(PixAt(c, 0, 6).x, 78.3);
    EXPECT_NEAR(PixAt(c, 0, 7).x, 78, 1e-3);
}

// What cannot be tracked is left as it was: too few points, no camera, a
// frame outside the shot, filter settings out of range (logged).
TEST_F(CurveToonTest, Refusals) {
    Footage(160, 120, 2, Vertical([](int) { return 80.0; }));
    corvex::test::RecordingLog log;
    Loggia* before = loggia;
    loggia = &log;
    const int one = Curve({PoinT(78, 60)});
    const int noCam = Curve(Column(78, 2), 0, -1);
    const int ok = Curve(Column(78, 2));
    CurToon toon(app);
    EXPECT_EQ(toon.SetCurve(one, 0), 0);
    EXPECT_EQ(toon.n, 0);
    EXPECT_EQ(toon.SetCurve(noCam, 0), 0);
    EXPECT_EQ(toon.SetCurve(ok, 2), 0);  // past the shot's last frame
    EXPECT_EQ(toon.SetCurve(ok, 1), 1);
    toon.Run();
    struct Bad {
        double sigma;
        int width;
    } bad[] = {{0, 5}, {-1, 5}, {NAN, 5}, {1e9, 5}, {3, 0}, {3, -4}, {3, 1 << 30}};
    for (const Bad& b : bad) {
        app->SetCurveFilterSize(ok, b.sigma);
        app->SetCurveSearchWidth(ok, b.width);
        EXPECT_EQ(toon.SetCurve(ok, 0), 0) << b.sigma << " " << b.width;
        toon.Run();  // nothing loaded: nothing to do
    }
    EXPECT_TRUE(log.Shows("filter size 0 or search width 5 is out of range; not tracked"));
    app->CurveToon(-1, 0, -1, 0, 0, 0, nullptr, nullptr);
    EXPECT_EQ(app->IsCurveKeyed(ok, 1), 0);
    EXPECT_NEAR(PixAt(ok, 0, 0).x, 78, 1e-3);
    // An unknown curve or camera is refused with a line.
    app->CurveToon(9, 0, -1, 0, 0, 0, nullptr, nullptr);
    EXPECT_TRUE(log.Shows("CurveToon: no curve 9 (there are 3)"));
    app->CurveToon(-1, -1, 7, 0, 0, 0, nullptr, nullptr);
    EXPECT_TRUE(log.Shows("CurveToon: no object 7"));
    // An aspect that makes the window's rows taller than the frame, and none.
    app->SetCurveFilterSize(ok, 3);
    app->SetCurveSearchWidth(ok, 5);
    for (double aspect : {1e6, 0.0, -1.0}) {
        {
            UndoSuspender quiet(app);
            app->SetShotAspect(0, aspect);
        }
        EXPECT_EQ(toon.SetCurve(ok, 0), 0) << aspect;
    }
    EXPECT_TRUE(log.Shows("CurveToon: Curve3's shot has no usable aspect; not tracked"));
    {
        UndoSuspender quiet(app);
        app->SetShotAspect(0, double(W) / H);
    }
    EXPECT_EQ(toon.SetCurve(ok, 0), 1);

    loggia = before;
}

// The points are worked on the pool: the keys are the same on 1 and 8
// threads and inline, to the bit.
TEST_F(CurveToonTest, SameOnAnyThreadCount) {
    Footage(200, 160, 4, Vertical([](int f) { return 100.0 + 0.8 * f; }));
    std::vector<std::vector<PoinT>> runs;
    for (int threads : {0, 1, 8}) {
        PoolScope pool(threads);
        const int c = Curve({PoinT(97, 30), PoinT(98.5, 60), PoinT(102, 90), PoinT(101, 120)});
        app->CurveToon(c, -1, cam, 1, 0, 0, nullptr, nullptr);
        std::vector<PoinT> keys;
        for (int f = 0; f < 4; f++)
            for (int i = 0; i < 4; i++) keys.push_back(app->GetCurvePtPos(c, i, f));
        runs.push_back(keys);
        app->DeleteCurve(c);
    }
    for (size_t r = 1; r < runs.size(); r++)
        for (size_t i = 0; i < runs[0].size(); i++) EXPECT_EQ(runs[r][i], runs[0][i]) << r << " " << i;
}

}  // namespace
