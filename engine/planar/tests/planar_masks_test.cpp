// Coverage masks of planar trackers: the rasteriser's spans, polarities and
// boxes, exact areas from Shapely, the trackers' own spline masks, the
// occlusion by planes of higher layers and the shot's garbage mattes.

#include "engine/planar/planar_masks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/planar/zp_image.h"
#include "engine/planar/zplanar.h"
#include "engine/planar/zplanar_pose.h"
#include "engine/roto/spliney.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/pool_scope.h"
#include "testsupport/refused_reallocs.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::PoolScope;

// A one-plane image of zeros.
std::unique_ptr<ZPImage> Blank(int w, int h, float v = 0) {
    std::unique_ptr<ZPImage> img(NewZPImage(w, h, 1));
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < img->planeStride; x++) img->At(x, y, 0) = x < w ? v : 0;
    }
    return img;
}

std::vector<float> Row(const ZPImage& img, int y) {
    return std::vector<float>(img.Row(y, 0), img.Row(y, 0) + img.width);
}

// A polygon of corner points given in sub-sample coordinates of a w x h
// image (shift 2), handed over in unit coordinates.
ZPImage* Fill(ZPImage* img, const std::vector<PoinT>& sub, int polarity, RecT& box) {
    std::vector<PoinT> unit;
    for (const PoinT& p : sub) unit.push_back(PoinT(p.x / (4.0 * img->width), p.y / (4.0 * img->height)));
    const std::vector<char> corners(sub.size(), 1);
    return ZMaskGen(int(unit.size()), unit.data(), corners.data(), 1.0, polarity, 2, img, box);
}

TEST(PlanarMaskGen, SpansCoverWholeSubSamplesFromEndToEnd) {
    struct Case {
        const char* name;
        double top, bottom;
        std::vector<float> row0;
    };
    // Crossings 10.4 and 20.6 cover sub-samples 10 .. 21 of every row.
    const Case cases[] = {
        {"one sub-sample row", -0.5, 0.5, {0, 0, 2 / 16.f, 4 / 16.f, 4 / 16.f, 2 / 16.f, 0, 0}},
        {"four sub-sample rows", -0.5, 3.5, {0, 0, 0.5f, 1, 1, 0.5f, 0, 0}},
        // The top edge lies on sub-sample row 0: its two ends join the crossing
        // of the edge leaving it, and the row is covered like the others.
        {"level edge on a row", 0, 3.5, {0, 0, 0.5f, 1, 1, 0.5f, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto img = Blank(8, 2, 0.25f);
        RecT box = ZEmptyBox();
        Fill(img.get(), {{10.4, c.top}, {20.6, c.top}, {20.6, c.bottom}, {10.4, c.bottom}}, 0, box);
        EXPECT_EQ(Row(*img, 0), c.row0);
        EXPECT_EQ(Row(*img, 1), std::vector<float>(8, 0.0f));
        EXPECT_EQ(box, (RecT{2, 0, 5, 0}));
        for (int x = 8; x < img->planeStride; x++) EXPECT_EQ(img->At(x, 0, 0), 0.0f);
    }
}

TEST(PlanarMaskGen, PolaritiesSaturateAndBoxesAccumulate) {
    auto img = Blank(10, 10);
    RecT box = ZEmptyBox();
    const std::vector<PoinT> big{{4.3, 4.3}, {35.7, 4.3}, {35.7, 35.7}, {4.3, 35.7}},
        small{{16.3, 16.3}, {23.7, 16.3}, {23.7, 23.7}, {16.3, 23.7}};
    Fill(img.get(), big, 1, box);
    EXPECT_EQ(box, (RecT{1, 1, 9, 8}));
    // Drawn again over pixels already at 1: they stay at 1.
    Fill(img.get(), big, 1, box);
    EXPECT_EQ(img->At(5, 5, 0), 1.0f);
    // A hole leaves 0 and does not touch the box.
    Fill(img.get(), small, -1, box);
    EXPECT_EQ(img->At(5, 5, 0), 0.0f);
    EXPECT_EQ(img->At(4, 4, 0), 0.25f);
    EXPECT_EQ(img->At(3, 4, 0), 1.0f);
    EXPECT_EQ(box, (RecT{1, 1, 9, 8}));
    // A later positive call widens the earlier box.
    Fill(img.get(), {{0.4, 38}, {3.6, 38}, {3.6, 39.6}, {0.4, 39.6}}, 1, box);
    EXPECT_EQ(box, (RecT{0, 1, 9, 9}));
    // Polarity 0 starts over: the old coverage and box are gone.
    Fill(img.get(), small, 0, box);
    EXPECT_EQ(box, (RecT{4, 4, 6, 5}));
    EXPECT_EQ(img->At(5, 5, 0), 1.0f);
    EXPECT_EQ(img->At(2, 2, 0), 0.0f);
}

TEST(PlanarMaskGen, OutlinesThatAreNotFiniteCoverNothing) {
    auto img = Blank(6, 6);
    RecT box = ZEmptyBox();
    const double inf = INFINITY, nan = NAN;
    Fill(img.get(), {{nan, 2}, {20, 2}, {20, 20}, {2, 20}}, 1, box);
    Fill(img.get(), {{2, 2}, {inf, 2}, {1e300, 20}, {2, -1e300}}, -1, box);
    Fill(img.get(), {{-1e300, -1e300}, {1e300, -1e300}, {1e300, 1e300}, {-1e300, 1e300}}, 1, box);
    // Only the huge square counted: it covers everything.
    for (int y = 0; y < 6; y++) EXPECT_EQ(Row(*img, y), std::vector<float>(6, 1.0f));
    EXPECT_EQ(box, (RecT{0, 0, 5, 5}));
}

// Random convex polygons (sub-sample coordinates), half of them wound the
// other way.
std::vector<std::vector<PoinT>> ConvexPolygons(int count, double w, double h) {
    std::vector<std::vector<PoinT>> out;
    std::uniform_real_distribution<double> U(0, 1);
    for (int k = 0; k < count; k++) {
        const int n = 3 + k % 6;
        const double cx = w * (0.2 + 0.6 * U(corvex::test::Rng())),
                     cy = h * (0.2 + 0.6 * U(corvex::test::Rng()));
        const double rx = w * (0.1 + 0.5 * U(corvex::test::Rng())),
                     ry = h * (0.1 + 0.5 * U(corvex::test::Rng()));
        std::vector<double> angles;
        for (int i = 0; i < n; i++) angles.push_back(6.283185307179586 * U(corvex::test::Rng()));
        std::sort(angles.begin(), angles.end());
        if (k % 2) std::reverse(angles.begin(), angles.end());
        std::vector<PoinT> poly;
        for (double a : angles) poly.push_back(PoinT(cx + rx * std::cos(a), cy + ry * std::sin(a)));
        out.push_back(poly);
    }
    return out;
}

// Shapely's exact cover of each pixel (sub-sample squares of 4) and whether
// the pixel lies more than a pixel from the outline: one line per polygon.
const char* kShapelyCover = R"(
import sys
from shapely.geometry import Polygon, box
lines = sys.stdin.read().split("\n")
w, h = map(int, lines[0].split())
for line in lines[1:]:
    v = list(map(float, line.split()))
    if not v:
        continue
    poly = Polygon(list(zip(v[0::2], v[1::2])))
    out = []
    for j in range(h):
        for i in range(w):
            sq = box(4 * i, 4 * j, 4 * i + 4, 4 * j + 4)
            far = 1 if sq.distance(poly.exterior) > 4 else 0
            out.append("%.9f %d" % (poly.intersection(sq).area / 16, far))
    print(" ".join(out))
)";

struct Cover {
    std::vector<double> area;
    std::vector<int> far;
};

std::vector<Cover> ShapelyCover(const std::vector<std::vector<PoinT>>& polys, int w, int h) {
    std::ostringstream in;
    in.precision(17);
    in << w << " " << h << "\n";
    for (const auto& p : polys) {
        for (const PoinT& q : p) in << q.x << " " << q.y << " ";
        in << "\n";
    }
    std::istringstream out(corvex::test::RunPython(kShapelyCover, {}, in.str()));
    std::vector<Cover> covers(polys.size());
    for (Cover& c : covers) {
        c.area.resize(size_t(w) * h);
        c.far.resize(size_t(w) * h);
        for (size_t i = 0; i < c.area.size(); i++) out >> c.area[i] >> c.far[i];
    }
    return covers;
}

// Far from the outline a pixel is wholly in or out and reads exactly so; on
// the outline the rounded, inclusive span ends and the sampling of each
// sub-sample row at its top keep it within half a pixel of the exact area.
void ExpectCover(const ZPImage& img, const Cover& c, double weightOf(double), const std::string& what) {
    int far = 0, nearBad = 0, farBad = 0;
    double worst = 0;
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            const size_t i = size_t(y) * img.width + x;
            const double want = weightOf(c.area[i]), got = img.At(x, y, 0);
            if (c.far[i]) {
                far++;
                if (std::fabs(got - want) > 1e-6) farBad++;
            } else {
                worst = std::max(worst, std::fabs(got - want));
                if (std::fabs(got - want) > 0.5) nearBad++;
            }
        }
    EXPECT_EQ(farBad, 0) << what;
    EXPECT_EQ(nearBad, 0) << what << " worst " << worst;
    EXPECT_GT(far, 0) << what;
}

TEST(PlanarMaskGen, ConvexPolygonsMatchShapelysExactAreas) {
    if (!corvex::test::PythonHas({"shapely"})) GTEST_SKIP() << "python3-shapely missing";
    const int w = 37, h = 23;
    const auto polys = ConvexPolygons(24, 4.0 * w, 4.0 * h);
    const auto covers = ShapelyCover(polys, w, h);
    for (size_t k = 0; k < polys.size(); k++) {
        std::vector<std::vector<float>> byThreads;
        for (int threads : {1, 8}) {
            PoolScope pool(threads);
            auto img = Blank(w, h);
            RecT box = ZEmptyBox();
            Fill(img.get(), polys[k], 1, box);
            ExpectCover(
                *img, covers[k], [](double a) { return a; }, "polygon " + std::to_string(k));
            std::vector<float> all(img->pix, img->pix + size_t(img->rowStride) * h);
            byThreads.push_back(all);
            // The box holds exactly the pixels that were given coverage.
            RecT seen = ZEmptyBox();
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    if (img->At(x, y, 0) > 0)
                        seen = RecT{std::min(seen.left, x), std::min(seen.top, y), std::max(seen.right, x),
                                    std::max(seen.bottom, y)};
            EXPECT_EQ(box, seen) << k;
        }
        EXPECT_EQ(byThreads[0], byThreads[1]) << k;
    }
}

class PlanarMaskSceneTest : public corvex::test::FreshSceneTest {
protected:
    // A shot of kW x kH frames, so that frame geometry is defined.
    static constexpr int kW = 160, kH = 120;
    void SetUp() override {
        FreshSceneTest::SetUp();
        corvex::shotkit::PlaneFootageOptions o;
        o.width = kW;
        o.height = kH;
        o.folder = folder.path();
        std::vector<std::string> files;
        const corvex::shotkit::PlaneCorners c{PoinT(-0.5, -0.5), PoinT(0.5, -0.5), PoinT(-0.5, 0.5),
                                              PoinT(0.5, 0.5)};
        ASSERT_TRUE(corvex::shotkit::RenderPlaneFootage(o, {c, c}, files));
        ASSERT_TRUE(corvex::shotkit::AttachSequence(*app, app->GetObjShot(cam), files));
        shot = app->GetObjShot(cam);
    }
    TkInt Planar(const PoinT* uv, int layer) {
        TkInt t = app->NewTracker(cam);
        app->SetTrackerType(t, kTrackerPlanar);
        app->SetPlanarMotionType(t, 6);
        app->SetPlanarLayer(t, RUID(layer));
        Vector c[4];
        for (int i = 0; i < 4; i++) c[i] = Vector(uv[i].x, uv[i].y, 1);
        for (int f = 0; f < 2; f++) app->SetPlanarCorners(t, f, c);
        return t;
    }
    // A spline of corner points, negative or positive.
    void AddSpline(TkInt t, const std::vector<PoinT>& pts, int negative) {
        const int first = app->CreatePlanarSpline(t, pts[0]);
        for (size_t i = 1; i < pts.size(); i++) app->SetPlanarSplinePt(t, first + int(i), pts[i]);
        for (size_t i = 0; i < pts.size(); i++)
            app->SetPlanarSplineFlags(t, first + int(i), 0x01 | (i == 0 ? 0x02 | (negative ? 0x04 : 0) : 0));
    }
    corvex::test::TempDir folder;
    ShInt shot = 0;
};

TEST_F(PlanarMaskSceneTest, SplineMaskOfATracker) {
    const PoinT uv[4] = {PoinT(-0.5, -0.5), PoinT(0.5, -0.5), PoinT(-0.5, 0.5), PoinT(0.5, 0.5)};
    TkInt t = Planar(uv, 1);
    RecT box;
    EXPECT_EQ(app->GetPlanarMask(t, 40, 20, box), nullptr);
    EXPECT_EQ(box, (RecT{0, 0, 39, 19}));
    // A lone negative spline: 1 everywhere but its hole, and the whole box.
    AddSpline(t, {{0.25, 0.25}, {0.75, 0.25}, {0.75, 0.75}, {0.25, 0.75}}, 1);
    std::unique_ptr<ZPImage> m(app->GetPlanarMask(t, 40, 20, box));
    ASSERT_TRUE(m);
    EXPECT_EQ(box, (RecT{0, 0, 39, 19}));
    EXPECT_EQ(m->At(0, 0, 0), 1.0f);
    EXPECT_EQ(m->At(39, 19, 0), 1.0f);
    EXPECT_EQ(m->At(20, 10, 0), 0.0f);
    EXPECT_EQ(m->At(8, 10, 0), 1.0f);
    // Positive first: only its own pixels, its extent as the box; the
    // negative one then cuts its hole.
    app->DeletePlanarSpline(t, 0);
    AddSpline(t, {{0.1, 0.1}, {0.9, 0.1}, {0.9, 0.9}, {0.1, 0.9}}, 0);
    AddSpline(t, {{0.25, 0.25}, {0.75, 0.25}, {0.75, 0.75}, {0.25, 0.75}}, 1);
    m.reset(app->GetPlanarMask(t, 40, 20, box));
    ASSERT_TRUE(m);
    EXPECT_EQ(box, (RecT{4, 2, 36, 18}));
    EXPECT_EQ(m->At(0, 0, 0), 0.0f);
    EXPECT_EQ(m->At(6, 4, 0), 1.0f);
    EXPECT_EQ(m->At(20, 10, 0), 0.0f);
}

// A tracker with splines whose mask image cannot be allocated gives no mask
// with an empty box, which callers take as the failure it is; before, the
// whole box came back, the answer for a tracker without splines, and the
// whole plane was tracked in place of the splines' area. Without splines
// the whole box stays whatever the size.
TEST_F(PlanarMaskSceneTest, AMaskImageThatCannotBeAllocatedIsNotTheWholePlane) {
    const PoinT uv[4] = {PoinT(-0.5, -0.5), PoinT(0.5, -0.5), PoinT(-0.5, 0.5), PoinT(0.5, 0.5)};
    TkInt t = Planar(uv, 1);
    const int w = 1 << 28, h = 1 << 12;  // 4 TiB of floats
    RecT box{1, 2, 3, 4};
    EXPECT_EQ(app->GetPlanarMask(t, w, h, box), nullptr);
    EXPECT_EQ(box, (RecT{0, 0, w - 1, h - 1}));
    for (int negative : {0, 1}) {
        SCOPED_TRACE(negative ? "negative first" : "positive first");
        while (app->TNPlanarSplinePt(t) > 0) app->DeletePlanarSpline(t, 0);
        AddSpline(t, {{0.1, 0.1}, {0.9, 0.1}, {0.9, 0.9}, {0.1, 0.9}}, negative);
        box = RecT{1, 2, 3, 4};
        EXPECT_EQ(app->GetPlanarMask(t, w, h, box), nullptr);
        EXPECT_GT(box.left, box.right);
    }
}

TEST_F(PlanarMaskSceneTest, HigherPlanesHideWhatLiesBehindThem) {
    const PoinT back[4] = {PoinT(-0.8, -0.8), PoinT(0.8, -0.8), PoinT(-0.8, 0.8), PoinT(0.8, 0.8)};
    const PoinT front[4] = {PoinT(-0.25, -0.5), PoinT(0.25, -0.5), PoinT(-0.25, 0.5), PoinT(0.25, 0.5)};
    TkInt t = Planar(back, 1);
    TkInt o = Planar(front, 2);
    const RecT r{40, 20, 120, 100};
    // Tracked at frame 0 only.
    app->SetTrackerEnable(o, 0, 1);
    app->SetTrackerHistory(o, 0, 15, PoinT(0, 0), 0, 0);
    std::unique_ptr<ZPImage> v(app->GetPlanarOccluding(o, 0, r));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->originX, 40);
    EXPECT_EQ(v->sourceWidth, kW);
    // The front plane spans pixels 59.5 .. 99.5 and 29.5 .. 89.5 of the frame.
    EXPECT_EQ(v->At(0, 0, 0), 1.0f);
    EXPECT_EQ(v->At(40, 40, 0), 0.0f);
    EXPECT_EQ(v->At(10, 40, 0), 1.0f);
    // Covering the whole rectangle: zeros, padding too.
    const RecT inner{70, 50, 90, 70};
    v.reset(app->GetPlanarOccluding(o, 0, inner));
    ASSERT_TRUE(v);
    for (int y = 0; y < v->height; y++)
        for (int x = 0; x < v->planeStride; x++) ASSERT_EQ(v->At(x, y, 0), 0.0f) << x << " " << y;
    // A hole in the front plane lets the background through.
    AddSpline(o, {{0.2, 0.2}, {0.8, 0.2}, {0.8, 0.8}, {0.2, 0.8}}, 1);
    v.reset(app->GetPlanarOccluding(o, 0, inner));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->At(10, 10, 0), 1.0f);
    // Wholly outside the rectangle: nothing.
    EXPECT_EQ(app->GetPlanarOccluding(o, 0, RecT{0, 0, 30, 20}), nullptr);

    // The occluded image gets a mask plane; without a tracked position at
    // the frame, or from a lower layer, the front plane hides nothing.
    RecT rr = r;
    auto grey = [&] {
        ZPImage* g = NewZPImage(80, 80, 1);
        for (int y = 0; y < 80; y++)
            for (int x = 0; x < g->planeStride; x++) g->At(x, y, 0) = x < 80 ? 7.0f : 0.0f;
        return g;
    };
    std::unique_ptr<ZPImage> masked(app->GetPlanarOccluded(grey(), t, 0, rr));
    ASSERT_TRUE(masked);
    EXPECT_EQ(masked->channels, 2);
    EXPECT_EQ(masked->At(0, 0, 0), 1.0f);
    EXPECT_EQ(masked->At(25, 40, 0), 0.0f);
    EXPECT_EQ(masked->At(25, 40, 1), 7.0f);
    EXPECT_EQ(masked->At(40, 40, 0), 1.0f);  // the hole
    std::unique_ptr<ZPImage> same(grey());
    ZPImage* raw = same.get();
    EXPECT_EQ(app->GetPlanarOccluded(same.release(), t, 1, rr), raw);
    same.reset(raw);
    EXPECT_EQ(same->channels, 1);
    EXPECT_EQ(app->GetPlanarOccluded(nullptr, t, 1, rr), nullptr);
    app->SetPlanarLayer(o, RUID(1));
    EXPECT_EQ(app->GetPlanarOccluded(nullptr, t, 0, rr), nullptr);
    app->SetPlanarLayer(o, RUID(0));
    EXPECT_EQ(app->GetPlanarOccluded(nullptr, t, 0, rr), nullptr);
    // The front plane itself sees nothing above it, and is not hidden by a
    // lower one.
    app->SetPlanarLayer(o, RUID(2));
    EXPECT_EQ(app->GetPlanarOccluded(nullptr, o, 0, rr), nullptr);
    std::unique_ptr<ZPImage> alone(app->GetPlanarOccluded(nullptr, t, 0, rr));
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->channels, 1);
}

TEST_F(PlanarMaskSceneTest, OccludersOfBothKindsHideShapelysAreas) {
    if (!corvex::test::PythonHas({"shapely"})) GTEST_SKIP() << "python3-shapely missing";
    // A skewed quad for the bilinear plane, a perspective pose for the
    // homography; either maps the plane's edges to straight image edges.
    const PoinT flat[4] = {PoinT(-0.6, -0.5), PoinT(0.4, -0.7), PoinT(-0.5, 0.6), PoinT(0.7, 0.3)};
    ZPlanarPose pose;
    pose.px = 0.05;
    pose.py = -0.04;
    pose.pitch = 0.35;
    pose.yaw = -0.3;
    pose.roll = 0.1;
    pose.height = 0.6;
    pose.aspect = 1.3;
    pose.rscale = 0.8;
    Vector persp[4];
    PoinT perspUV[4];
    ZDecodePose(pose, app->GetShotAspect(shot), persp, perspUV);
    const RecT r{10, 5, 150, 115};
    std::vector<std::vector<PoinT>> quads;
    std::vector<TkInt> occluders;
    for (int is3D = 0; is3D < 2; is3D++) {
        const PoinT* uv = is3D ? perspUV : flat;
        TkInt o = Planar(uv, 2);
        if (is3D) {
            app->SetPlanarMotionType(o, 1);
            app->SetPlanarCorners(o, 0, persp);
        }
        occluders.push_back(o);
        std::vector<PoinT> q;
        for (int i : {0, 1, 3, 2})
            q.push_back(PoinT(((uv[i].x + 1) / 2 * kW - 0.5 - r.left) * 4,
                              ((uv[i].y + 1) / 2 * kH - 0.5 - r.top) * 4));
        quads.push_back(q);
    }
    const auto covers = ShapelyCover(quads, r.Width(), r.Height());
    for (int is3D = 0; is3D < 2; is3D++) {
        std::unique_ptr<ZPImage> v(app->GetPlanarOccluding(occluders[size_t(is3D)], 0, r));
        ASSERT_TRUE(v);
        ExpectCover(
            *v, covers[size_t(is3D)], [](double a) { return 1 - a; }, is3D ? "3D" : "2D");
    }
}

class PlanarGarbageTest : public PlanarMaskSceneTest {
protected:
    void SetUp() override {
        PlanarMaskSceneTest::SetUp();
        while (app->NSpline(shot) > 0) app->KillSpline(app->SplRef(shot, 0));
        A = app->GetShotAspect(shot);
    }
    // A roto polygon of corner points in roto coordinates at frame 0.
    Spline Polygon(const std::vector<PoinT>& pts) {
        const Spline s = app->NewSpline(shot, 0, nullptr, nullptr);
        app->SetSplinePtPos(s, 1, 0, PoinT(1, 0), 1, 1);
        for (const PoinT& p : pts) {
            const int pt = app->AddSplinePt(s);
            app->SetSplinePtCorner(s, pt, 1);
            app->SetSplinePtPos(s, pt, 0, p, 1, 0);
        }
        app->SetSplineObj(s, -1);
        return s;
    }
    double A = 1;
};

TEST_F(PlanarGarbageTest, OnlyFreeEnabledSplinesOfTheShotAreGarbage) {
    const RecT r{20, 10, 100, 70};
    EXPECT_EQ(app->GetPlanarGarbage(shot, 0, r), nullptr);
    const Spline s = Polygon({{-2 * A, -2}, {2 * A, -2}, {2 * A, 2}, {-2 * A, 2}});
    std::unique_ptr<ZPImage> g(app->GetPlanarGarbage(shot, 0, r));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->width, 80);
    EXPECT_EQ(g->height, 60);
    EXPECT_EQ(g->originX, 20);
    EXPECT_EQ(g->sourceHeight, kH);
    for (int y = 0; y < g->height; y++)
        for (int x = 0; x < g->planeStride; x++) ASSERT_EQ(g->At(x, y, 0), 0.0f);
    struct Case {
        const char* name;
        std::function<void()> set, undo;
    };
    const Case cases[] = {
        {"object", [&] { app->SetSplineObj(s, cam); }, [&] { app->SetSplineObj(s, -1); }},
        {"ignored", [&] { app->SetSplineIgnored(s, 1); }, [&] { app->SetSplineIgnored(s, 0); }},
        {"disabled", [&] { app->SetSplineEnable(s, 0, 0); }, [&] { app->SetSplineEnable(s, 0, 1); }},
    };
    for (const Case& c : cases) {
        c.set();
        EXPECT_EQ(app->GetPlanarGarbage(shot, 0, r), nullptr) << c.name;
        c.undo();
        g.reset(app->GetPlanarGarbage(shot, 0, r));
        ASSERT_TRUE(g) << c.name;
    }
    // Another shot's matte changes nothing here.
    const ShInt other = app->NewShot();
    if (other >= 0) {
        app->SetSplineShot(s, other);
        EXPECT_EQ(app->GetPlanarGarbage(shot, 0, r), nullptr);
    }
}

// Every float of an image's planes, padding too.
std::vector<float> Floats(const ZPImage& img) {
    std::vector<float> out;
    for (int c = 0; c < img.channels; c++)
        for (int y = 0; y < img.height; y++)
            for (int x = 0; x < img.planeStride; x++) out.push_back(img.At(x, y, c));
    return out;
}

// A spline whose outline memory runs out for fails the mask it belongs to:
// the tracker's own mask comes back null with an empty box (not the whole
// plane), the occluded image is given up, the garbage weights say they
// failed, and so the tracker gets no frame to track on; otherwise each is
// the image made with memory to spare. Large
// requests are refused from a range of sizes on, so that the detailed
// outline fails while the rest still gets its memory.
TEST_F(PlanarGarbageTest, AnOutlineWithoutMemoryFailsItsMask) {
    const PoinT back[4] = {PoinT(-0.8, -0.8), PoinT(0.8, -0.8), PoinT(-0.8, 0.8), PoinT(0.8, 0.8)};
    const PoinT front[4] = {PoinT(-0.25, -0.5), PoinT(0.25, -0.5), PoinT(-0.25, 0.5), PoinT(0.25, 0.5)};
    const TkInt t = Planar(back, 1), o = Planar(front, 2);
    app->SetTrackerEnable(o, 0, 1);
    app->SetTrackerHistory(o, 0, 15, PoinT(0, 0), 0, 0);
    // A star of many points, in the planes' unit square and in roto
    // coordinates.
    std::vector<PoinT> unit, roto;
    for (int i = 0; i < 600; i++) {
        const double a = 2 * M_PI * i / 600, r = i % 2 ? 0.3 : 0.45;
        unit.push_back({0.5 + r * std::cos(a), 0.5 + r * std::sin(a)});
        roto.push_back({A * 2 * r * std::cos(a), 2 * r * std::sin(a)});
    }
    AddSpline(t, unit, 0);
    AddSpline(o, unit, 0);
    Polygon(roto);
    const RecT r{40, 20, 120, 100};
    // A tracker on top, which nothing occludes: only the garbage mattes it.
    ZPlanar tracker(app, Planar(back, 3));
    struct Op {
        const char* name;
        // The image made, null when the operation says it failed.
        std::function<ZPImage*(bool& failed)> run;
    } ops[] = {
        {"tracker mask",
         [&](bool& failed) {
             RecT box{1, 2, 3, 4};
             ZPImage* m = app->GetPlanarMask(t, 80, 60, box);
             failed = !m && box.left > box.right;
             if (!m && !failed) ADD_FAILURE() << "null with a box that is not empty";
             return m;
         }},
        {"occlusion",
         [&](bool& failed) {
             RecT rr = r;
             ZPImage* img = NewZPImage(80, 80, 1);
             for (int y = 0; y < 80; y++)
                 for (int x = 0; x < img->planeStride; x++) img->At(x, y, 0) = 7.0f;
             ZPImage* m = app->GetPlanarOccluded(img, t, 0, rr);
             failed = !m;
             return m;
         }},
        {"garbage",
         [&](bool& failed) {
             int f = -1;
             ZPImage* g = app->GetPlanarGarbage(shot, 0, r, &f);
             failed = f != 0;
             if (failed && g) ADD_FAILURE() << "weights with a failure";
             return g;
         }},
        // The top tracker's sampled frame: matted, or none.
        {"tracker's frame",
         [&](bool& failed) {
             RecT rr = r;
             ZPImage* p = tracker.SampleFrame(0, rr);
             failed = !p;
             return p;
         }},
    };
    for (const Op& op : ops) {
        SCOPED_TRACE(op.name);
        bool failed = true;
        std::unique_ptr<ZPImage> want(op.run(failed));
        ASSERT_FALSE(failed);
        ASSERT_TRUE(want);
        int failures = 0;
        for (size_t minBytes = 1 << 17; minBytes >= 2048; minBytes /= 2) {
            SCOPED_TRACE(testing::Message() << "requests of " << minBytes << " bytes on refused");
            std::unique_ptr<ZPImage> got;
            int refused;
            {
                corvex::test::RefusedReallocs shortOfMemory(minBytes);
                got.reset(op.run(failed));
                refused = shortOfMemory.Refused();
            }
            if (failed) {
                failures++;
                EXPECT_GT(refused, 0);
                EXPECT_FALSE(got);
                continue;
            }
            ASSERT_TRUE(got);
            EXPECT_TRUE(Floats(*got) == Floats(*want));
        }
        EXPECT_GT(failures, 0);
    }
}

TEST_F(PlanarGarbageTest, MattesRemoveShapelysAreas) {
    if (!corvex::test::PythonHas({"shapely"})) GTEST_SKIP() << "python3-shapely missing";
    const RecT r{13, 7, 63, 47};
    // Polygons in sub-sample coordinates of the rectangle's image, placed
    // back in roto coordinates.
    const auto polys = ConvexPolygons(8, 4.0 * r.Width(), 4.0 * r.Height());
    const auto covers = ShapelyCover(polys, r.Width(), r.Height());
    for (size_t k = 0; k < polys.size(); k++) {
        while (app->NSpline(shot) > 0) app->KillSpline(app->SplRef(shot, 0));
        std::vector<PoinT> roto;
        for (const PoinT& p : polys[k]) {
            const double px = p.x / 4 + r.left, py = p.y / 4 + r.top;
            roto.push_back(PoinT(((px + 0.5) / kW * 2 - 1) * A, (py + 0.5) / kH * 2 - 1));
        }
        Polygon(roto);
        std::unique_ptr<ZPImage> g(app->GetPlanarGarbage(shot, 0, r));
        ASSERT_TRUE(g);
        ExpectCover(
            *g, covers[k], [](double a) { return 1 - a; }, "matte " + std::to_string(k));
    }
}

}  // namespace
