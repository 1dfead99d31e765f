#include "engine/viewshift/outline_trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/mesh/gl_mesh_cache.h"
#include "engine/mesh/mesh_queries.h"
#include "engine/scenedb/cvxi.h"
#include "engine/viewshift/tests/vs_test_meshes.h"
#include "testsupport/refused_mallocs.h"
#include "testsupport/refused_reallocs.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

// A unit cube's corners (bit 0 x, bit 1 y, bit 2 z) and its faces wound
// outwards, each quad as two triangles with the diagonal hidden.
std::vector<Face> CubeFaces(int base) {
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 4, 6, 2},
                             {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}};
    std::vector<Face> f;
    for (const auto& q : quads) {
        f.push_back(Face{3, base + q[0], base + q[1], base + q[2]});
        f.push_back(Face{6, base + q[0], base + q[2], base + q[3]});
    }
    return f;
}

std::vector<Vector> CubeCorners(const Transform& place) {
    std::vector<Vector> v;
    for (int i = 0; i < 8; i++)
        v.push_back(Vector((i & 1) - 0.5, (i >> 1 & 1) - 0.5, (i >> 2 & 1) - 0.5) * place);
    return v;
}

Transform Placed(const Vector& angles, const Vector& at) {
    Transform t;
    t.FromXYZ(angles);
    t.SetOffset(at);
    return t;
}

class OutlineTest : public corvex::test::FreshSceneTest {
protected:
    // The projected faces of the meshes and the traced curves, checked by
    // Shapely: the union of the faces has as many parts as there are
    // curves, and each curve is the exterior of one part. Answers the
    // worst area of difference over the part's area.
    double CompareWithShapely(const std::vector<Mint>& meshes, const Transform& toCamera,
                              const Tab<VSCurve*>& curves) {
        std::ostringstream s;
        s.precision(17);
        for (Mint m : meshes) {
            GMCache* c = app->GetGMCache(m, 0);
            c->LoadVertices(0);
            Transform net;
            app->GetMeshNetTrans(m, 0, net);
            for (int i = 0; i < app->NMeshFace(m); i++) {
                Face f;
                app->GetMeshFace(m, i, f);
                s << "T";
                for (int k : {f.p, f.q, f.r}) {
                    const Vector p = c->Vtx(k) * (net * toCamera);
                    s << " " << p.x / p.z << " " << p.y / p.z;
                }
                s << "\n";
            }
        }
        for (VSCurve* c : curves) {
            s << "C";
            for (const PoinT& p : c->points) s << " " << p.x << " " << p.y;
            s << "\n";
        }
        const std::string out = corvex::test::RunPython(R"(
import sys
from shapely.geometry import Polygon
from shapely.ops import unary_union
tris, curves = [], []
for line in sys.stdin.read().split("\n"):
    w = line.split()
    if not w:
        continue
    pts = [(float(w[k]), float(w[k + 1])) for k in range(1, len(w), 2)]
    (tris if w[0] == "T" else curves).append(pts)
u = unary_union([Polygon(t).buffer(0) for t in tris if Polygon(t).area > 0])
parts = list(u.geoms) if hasattr(u, "geoms") else [u]
worst = 0.0
matched = 0
for c in curves:
    closed = c[0] == c[-1]
    poly = Polygon(c)
    best = min(Polygon(p.exterior).symmetric_difference(poly).area / p.area for p in parts)
    worst = max(worst, best if closed and poly.is_valid else 1.0)
    matched += 1
print(len(parts), matched, worst)
)",
                                                        {}, s.str());
        std::istringstream r(out);
        int parts = 0, matched = 0;
        double worst = 1;
        r >> parts >> matched >> worst;
        EXPECT_EQ(parts, curves.Count()) << out;
        EXPECT_EQ(matched, curves.Count()) << out;
        return worst;
    }
};

TEST_F(OutlineTest, OneCubeOneClosedContour) {
    if (!corvex::test::PythonHas({"shapely"})) GTEST_SKIP() << "shapely missing";
    const Mint cube =
        vstest::MeshOf(*app, CubeCorners(Placed(Vector(0.5, 0.7, 0.2), Vector(0.3, -0.2, -5))), CubeFaces(0));
    const Transform toCamera(1.0);
    Tab<FVectoR> pts;
    Tab<int> lines;
    app->OutlineLines(toCamera, cube, 0, pts, lines);
    EXPECT_EQ(lines.Count(), 12);  // the six silhouette edges of a cube seen corner-on
    EXPECT_EQ(pts.Count(), 6);
    Tab<VSCurve*> curves;
    VSTrout trout;
    trout.Process(pts, lines, 0.1, curves);
    ASSERT_EQ(curves.Count(), 1);
    EXPECT_EQ(curves[0]->points.Count(), 7);
    EXPECT_EQ(curves[0]->points[0], curves[0]->points[6]);
    EXPECT_LT(CompareWithShapely({cube}, toCamera, curves), 1e-6);
    for (VSCurve* c : curves) delete c;
}

TEST_F(OutlineTest, TwoCubesTwoContoursAndHiddenInsides) {
    if (!corvex::test::PythonHas({"shapely"})) GTEST_SKIP() << "shapely missing";
    std::vector<Vector> v = CubeCorners(Placed(Vector(0.5, 0.7, 0.2), Vector(-1.2, 0, -6)));
    for (const Vector& p : CubeCorners(Placed(Vector(-0.3, 0.4, 1.1), Vector(1.3, 0.4, -7)))) v.push_back(p);
    std::vector<Face> f = CubeFaces(0);
    for (const Face& g : CubeFaces(8)) f.push_back(g);
    const Mint two = vstest::MeshOf(*app, v, f);
    // A third, small cube in front of the first one, wholly inside its
    // outline: dropped with everything inside it.
    Transform small = Placed(Vector(0.5, 0.7, 0.2), Vector(-0.6, 0, -3));
    small.ScaleRows(Vector(0.2, 0.2, 0.2));
    const Mint inner = vstest::MeshOf(*app, CubeCorners(small), CubeFaces(0));
    Transform toCamera;
    toCamera.FromXYZ(Vector(0.02, -0.03, 0.01));
    Tab<FVectoR> pts, morePts;
    Tab<int> lines, moreLines;
    app->OutlineLines(toCamera, two, 0, pts, lines);
    app->OutlineLines(toCamera, inner, 0, morePts, moreLines);
    const int base = pts.Count();
    for (const FVectoR& p : morePts) pts.Append(p);
    for (int k : moreLines) lines.Append(base + k);
    Tab<VSCurve*> curves;
    VSTrout trout;
    trout.Process(pts, lines, 0.1, curves);
    ASSERT_EQ(curves.Count(), 2);
    EXPECT_LT(CompareWithShapely({two}, toCamera, curves), 1e-6);

    // Back into lines: each curve's points on the plane z = -10.
    Tab<FVectoR> back;
    Tab<int> backLines;
    VSTrout::Regen(curves, back, backLines);
    EXPECT_EQ(curves.Count(), 0);
    EXPECT_EQ(back.Count(), 14);
    EXPECT_EQ(backLines.Count(), 28);
    for (const FVectoR& p : back) EXPECT_EQ(p.z, -10.0f);
}

TEST_F(OutlineTest, OutlineLinesOfOpenAndHiddenEdges) {
    // A square of two triangles facing the camera: its four border edges;
    // the shared diagonal (shown, but a silhouette of neither) is not one.
    const Mint sq = vstest::MeshOf(*app, {{-1, -1, -4}, {1, -1, -4}, {1, 1, -4}, {-1, 1, -4}},
                                   {{7, 0, 1, 2}, {7, 0, 2, 3}});
    Tab<FVectoR> pts;
    Tab<int> lines;
    app->OutlineLines(Transform(1.0), sq, 0, pts, lines);
    EXPECT_EQ(lines.Count(), 8);
    EXPECT_EQ(pts.Count(), 4);
    // Hidden border edges never appear.
    Face f0{1, 0, 1, 2};  // only 0-1 shown
    app->SetMeshFace(sq, 0, f0);
    Face f1{0, 0, 2, 3};
    app->SetMeshFace(sq, 1, f1);
    app->OutlineLines(Transform(1.0), sq, 0, pts, lines);
    ASSERT_EQ(lines.Count(), 2);
    EXPECT_EQ(pts.Count(), 2);
    // Two facets folded along a shared edge that the camera sees edge-on.
    const Mint fold =
        vstest::MeshOf(*app, {{0, -1, -4}, {0, 1, -4}, {1, 0, -3}, {0, 0, -2}}, {{1, 0, 1, 2}, {1, 1, 0, 3}});
    app->OutlineLines(Transform(1.0), fold, 0, pts, lines);
    EXPECT_EQ(lines.Count(), 2);  // the shared edge 0-1: both facets see it at u = 0
    const Mint away = vstest::MeshOf(*app, {{0, -1, -4}, {0, 1, -4}, {1, 0, -5}, {-1, 0, -5}},
                                     {{1, 0, 1, 2}, {1, 1, 0, 3}});
    const Transform tilt = Placed(Vector(0, 0.1, 0), Vector(0, 0, 0));
    app->OutlineLines(tilt, away, 0, pts, lines);
    EXPECT_EQ(lines.Count(), 0);  // a valley seen from the front: both facets face the camera
}

// Three loose triangles with corners on a grid, seen from the origin:
// their edges cross at points that several lines pass through, where
// splitting once made hair-long pieces without end (the disjoint time warp
// over such a removal mesh never finished). Traced, the outline is the
// exterior of their union, as Shapely draws it.
TEST_F(OutlineTest, LooseTrianglesOnAGridTraceTheirUnion) {
    if (!corvex::test::PythonHas({"shapely"})) GTEST_SKIP() << "shapely missing";
    const Mint loose = vstest::MeshOf(*app,
                                      {{-3, 0, -1},
                                       {0, 3, -1},
                                       {1, 0, -1},
                                       {2, 0, -3},
                                       {-2, -1, -3},
                                       {0, 2, -2},
                                       {2, 1, -3},
                                       {-1, 0, -2},
                                       {3, 1, -3}},
                                      {{7, 0, 1, 2}, {7, 3, 4, 5}, {7, 6, 7, 8}});
    struct Run {
        Tab<FVectoR> pts;
        Tab<int> lines;
        Tab<VSCurve*> curves;
        ~Run() {
            for (VSCurve* c : curves) delete c;
        }
    };
    auto run = std::make_shared<Run>();
    const Transform toCamera(1.0);
    app->OutlineLines(toCamera, loose, 0, run->pts, run->lines);
    EXPECT_EQ(run->lines.Count(), 18);  // every edge of an open triangle
    std::promise<void> traced;
    std::future<void> done = traced.get_future();
    // The promise goes with the thread, which a failing wait leaves running.
    std::thread([run, traced = std::move(traced)]() mutable {
        VSTrout trout;
        trout.Process(run->pts, run->lines, 0.1, run->curves);
        traced.set_value();
    }).detach();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_LT(CompareWithShapely({loose}, toCamera, run->curves), 1e-6);
}

// Out of memory part way, in realloc or in malloc: the lines and the curves
// are answered whole or refused (0, and for the lines nothing kept), never
// answered as a smaller outline. Loose crossing triangles make the tracing
// split, index and chase. Before, a malloc refused to the mesh cache's
// vertices or the lines' own lists threw std::bad_alloc out of the lines,
// and one refused to the segment cache's chunks out of the tracing.
TEST_F(OutlineTest, AnOutlineWithoutMemoryIsRefusedNotCut) {
    std::mt19937_64 rng(7);
    const Mint loose = vstest::Scatter(*app, 120, Vector(-2, -2, -6), Vector(2, 2, -4), 0.4, rng);
    const Transform toCamera(1.0);
    auto same = [](const Tab<VSCurve*>& x, const Tab<VSCurve*>& y) {
        if (x.Count() != y.Count()) return false;
        for (int i = 0; i < x.Count(); i++)
            if (x[i]->points.Count() != y[i]->points.Count() ||
                !std::equal(x[i]->points.begin(), x[i]->points.end(), y[i]->points.begin()))
                return false;
        return true;
    };
    Tab<FVectoR> pts;
    Tab<int> lines;
    ASSERT_EQ(app->OutlineLines(toCamera, loose, 0, pts, lines), 1);
    Tab<VSCurve*> whole;
    VSTrout trout;
    ASSERT_EQ(trout.Process(pts, lines, 0.1, whole), 1);
    ASSERT_GT(whole.Count(), 1);
    const int nLines = lines.Count();
    for (const bool mallocs : {false, true}) {
        SCOPED_TRACE(mallocs ? "malloc refused" : "realloc refused");
        int refusedLines = 0, refusedCurves = 0, refused = 1, pass = 0;
        for (; refused > 0 && pass < 2000; pass++) {
            SCOPED_TRACE(testing::Message() << pass << " large requests let through");
            Tab<FVectoR> p2;
            Tab<int> l2;
            Tab<VSCurve*> curves;
            int gotLines, gotCurves = -1;
            // The vertices loaded afresh.
            app->FlushGMC(loose);
            {
                std::optional<corvex::test::RefusedReallocs> reallocs;
                std::optional<corvex::test::RefusedMallocs> plain;
                if (mallocs)
                    plain.emplace(1024, pass);
                else
                    reallocs.emplace(1024, pass);
                gotLines = app->OutlineLines(toCamera, loose, 0, p2, l2);
                if (gotLines) gotCurves = VSTrout().Process(pts, lines, 0.1, curves);
                refused = mallocs ? plain->Refused() : reallocs->Refused();
            }
            if (!gotLines) {
                EXPECT_EQ(p2.Count() + l2.Count(), 0);
                refusedLines++;
            } else {
                EXPECT_EQ(l2.Count(), nLines);
                if (gotCurves)
                    EXPECT_TRUE(same(curves, whole));
                else
                    refusedCurves++;
            }
            for (VSCurve* c : curves) delete c;
        }
        EXPECT_EQ(refused, 0);
        EXPECT_GT(refusedLines, 0);
        EXPECT_GT(refusedCurves, 0);
    }
    for (VSCurve* c : whole) delete c;
}

// The quadtree's chunks threw std::bad_alloc out of the segment cache's
// build (and so out of the outline's tracing), leaving a root that pointed
// into freed chunks. Large requests refused from each point on: the cache is
// whole or lost (0, every query -1), built at once or a segment at a time as
// the tracing does.
TEST(SegmentCache, WithoutMallocsWholeOrLost) {
    std::mt19937_64& rng = corvex::test::Rng();
    std::uniform_real_distribution<double> u(-5, 5), l(-0.3, 0.3);
    std::vector<PoinT> a, b;
    for (int i = 0; i < 20000; i++) {
        const PoinT p(u(rng), u(rng));
        a.push_back(p);
        b.push_back(p + PoinT(l(rng), l(rng)));
    }
    std::vector<std::pair<PoinT, PoinT>> queries;
    for (int q = 0; q < 400; q++) {
        const PoinT p(u(rng), u(rng));
        queries.push_back({p, p + PoinT(l(rng), l(rng))});
    }
    auto answers = [&](const VSegmentCache& c) {
        std::vector<int> got;
        for (const auto& [p, q] : queries) got.push_back(c.Intersect(p, q, nullptr));
        return got;
    };
    struct Way {
        const char* what;
        std::function<int(VSegmentCache&)> build;
    };
    const Way ways[] = {
        {"at once", [&](VSegmentCache& c) { return c.Build(a.data(), b.data(), int(a.size())); }},
        {"a segment at a time",
         [&](VSegmentCache& c) {
             if (!c.Build(DRect{-6, -6, 6, 6})) return 0;
             for (size_t i = 0; i < a.size(); i++)
                 if (c.AddSeg(a[i], b[i], 1) < 0) return 0;
             return 1;
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        VSegmentCache whole;
        ASSERT_EQ(way.build(whole), 1);
        ASSERT_GT(whole.store.nodeCount, 1000);
        const std::vector<int> want = answers(whole);
        ASSERT_GT(std::count_if(want.begin(), want.end(), [](int k) { return k >= 0; }), 100);
        int lost = 0, kept = 0, refused = 1, pass = 0;
        for (; refused > 0 && pass < 200; pass++) {
            SCOPED_TRACE(testing::Message() << pass << " large requests let through");
            VSegmentCache c;
            int built = -1;
            {
                corvex::test::RefusedMallocs shortOfMemory(2048, pass);
                try {
                    built = way.build(c);
                } catch (const std::bad_alloc&) {
                }
                refused = shortOfMemory.Refused();
            }
            ASSERT_NE(built, -1) << "the build threw std::bad_alloc";
            if (built) {
                kept++;
                EXPECT_EQ(c.memoryLost, 0);
                EXPECT_EQ(answers(c), want);
                continue;
            }
            lost++;
            EXPECT_EQ(c.memoryLost, 1);
            EXPECT_EQ(c.AddSeg(a[0], b[0], 1), -1);
            const std::vector<int> none = answers(c);
            EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](int k) { return k == -1; }));
        }
        EXPECT_EQ(refused, 0);
        EXPECT_GT(lost, 0);
        EXPECT_GT(kept, 0);
    }
}

TEST(VSTroutTest, CrossingsSplitAndNearCut) {
    Tab<FVectoR> pts;
    for (const FVectoR& p : {FVectoR(-1, 0, -1), FVectoR(1, 0, -1), FVectoR(0, -1, -1), FVectoR(0, 1, -1)})
        pts.Append(p);
    Tab<int> lines;
    for (int k : {0, 1, 2, 3}) lines.Append(k);
    VSTrout t;
    t.SetPoints(pts, lines, 0.1);
    t.Fragment();
    ASSERT_EQ(t.segments.Count(), 4);
    const int centre = t.FindPoint(PoinT(0, 0));
    EXPECT_EQ(t.points.Count(), 5);  // found, not added
    for (const auto& s : t.segments) EXPECT_TRUE(s.a == centre || s.b == centre);

    // Meeting only at an end point: no split.
    Tab<FVectoR> vee;
    for (const FVectoR& p : {FVectoR(-1, 1, -1), FVectoR(0, 0, -1), FVectoR(1, 1, -1)}) vee.Append(p);
    Tab<int> veeLines;
    for (int k : {0, 1, 1, 2}) veeLines.Append(k);
    t.SetPoints(vee, veeLines, 0.1);
    t.Fragment();
    EXPECT_EQ(t.segments.Count(), 2);

    // Near cut at z = -0.5: a line wholly nearer goes, a crossing one is cut.
    Tab<FVectoR> deep;
    for (const FVectoR& p :
         {FVectoR(1, 0, -0.2), FVectoR(1, 1, -0.4), FVectoR(1, 0, -0.25), FVectoR(1, 0, -1)})
        deep.Append(p);
    Tab<int> deepLines;
    for (int k : {0, 1, 2, 3}) deepLines.Append(k);
    t.SetPoints(deep, deepLines, 0.5);
    ASSERT_EQ(t.segments.Count(), 1);
    const PoinT a = t.points[t.segments[0].a], b = t.points[t.segments[0].b];
    EXPECT_DOUBLE_EQ(a.x, 1 / -0.5);
    EXPECT_DOUBLE_EQ(b.x, -1.0);
}

// Outlines whose lines pass through one point, or run along each other (a
// face seen edge-on puts its edges on one screen line), with the points of
// the first axis-aligned scenes. Each crossing computed there lies a
// rounding away from the points already drawn, and splitting at such points
// made hair-long pieces that crossed the same lines again without end. Now
// the drawing is split in a moment, no two of its segments cross anywhere
// but at their ends, and no two of its points lie within rounding of each
// other.
TEST(VSTroutTest, LinesThroughOnePointOrAlongEachOtherSplitOnce) {
    struct Drawing {
        const char* what;
        std::vector<FVectoR> points;
        std::vector<int> lines;
    };
    const std::vector<Drawing> drawings = {
        {"a line along another, both crossed",
         {{-2, 1, -3},
          {-1, 0, -3},
          {0, -2, -2},
          {0, -1, -2},
          {2, 1, -1},
          {1, 2, -2},
          {-2, -2, -1},
          {1, 2, -3}},
         {0, 2, 6, 4, 3, 0, 2, 7, 4, 3}},
        {"a line drawn twice, crossed at its end",
         {{-2, -2, -2}, {2, 1, -1}, {1, 1, -3}, {-1, -1, -2}, {2, -2, -2}, {1, 1, -3}, {2, -1, -3}},
         {0, 1, 2, 6, 6, 1, 6, 5}},
        {"lines along each other, met on them by others",
         {{-1, 0, -1},
          {-2, -1, -3},
          {1, 1, -1},
          {2, 0, -1},
          {-2, -2, -1},
          {0, -2, -3},
          {2, 0, -2},
          {1, 0, -3}},
         {6, 0, 3, 1, 3, 6, 2, 7, 7, 4, 1, 3, 0, 3}},
        {"lines drawn twice, either way round",
         {{0.30262f, 0.93291f, -3},
          {0.15169f, 0.0383f, -3},
          {0.69182f, 0.77834f, -3},
          {0.62969f, 0.96646f, -2},
          {0.25024f, 0.49991f, -1},
          {0.29526f, 0.80596f, -3},
          {0.22689f, 0.6318f, -2}},
         {5, 0, 0, 5, 4, 0, 3, 4, 6, 1, 4, 3, 5, 4, 2, 5, 2, 4, 2, 4, 1, 4, 6, 4, 1, 1, 4, 2, 0, 4, 2}},
    };
    for (const Drawing& d : drawings) {
        auto t = std::make_shared<VSTrout>();
        {
            Tab<FVectoR> pts;
            for (const FVectoR& p : d.points) pts.Append(p);
            Tab<int> lines;
            for (int k : d.lines) lines.Append(k);
            t->SetPoints(pts, lines, 0.1);
        }
        std::promise<void> split;
        std::future<void> done = split.get_future();
        std::thread([t, split = std::move(split)]() mutable {
            t->Fragment();
            split.set_value();
        }).detach();
        ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << d.what;
        ASSERT_GT(t->segments.Count(), 0) << d.what;

        const Tab<PoinT>& P = t->points;
        for (int i = 0; i < P.Count(); i++)
            for (int j = i + 1; j < P.Count(); j++)
                EXPECT_GT(std::hypot(P[i].x - P[j].x, P[i].y - P[j].y), 1e-9)
                    << d.what << ": points " << i << ", " << j;
        // Proper crossings in long double, with a margin past rounding.
        auto side = [&](int a, int b, int c) {
            const long double v =
                (static_cast<long double>(P[b].x) - P[a].x) * (static_cast<long double>(P[c].y) - P[a].y) -
                (static_cast<long double>(P[b].y) - P[a].y) * (static_cast<long double>(P[c].x) - P[a].x);
            return v > 1e-12L ? 1 : v < -1e-12L ? -1 : 0;
        };
        for (int i = 0; i < t->segments.Count(); i++)
            for (int j = i + 1; j < t->segments.Count(); j++) {
                const VSTrout::Pair a = t->segments[i], b = t->segments[j];
                if (a.a == b.a || a.a == b.b || a.b == b.a || a.b == b.b) continue;
                const bool crossing = side(a.a, a.b, b.a) * side(a.a, a.b, b.b) < 0 &&
                                      side(b.a, b.b, a.a) * side(b.a, b.b, a.b) < 0;
                EXPECT_FALSE(crossing) << d.what << ": segments " << i << ", " << j;
            }

        Tab<FVectoR> pts;
        for (const FVectoR& p : d.points) pts.Append(p);
        Tab<int> lines;
        for (int k : d.lines) lines.Append(k);
        Tab<VSCurve*> curves;
        VSTrout whole;
        whole.Process(pts, lines, 0.1, curves);
        EXPECT_GT(curves.Count(), 0) << d.what;
        for (VSCurve* c : curves) delete c;
    }
}

TEST(SegmentCache, CrossingsTouchingAndDrops) {
    VSegmentCache c;
    c.Build(DRect{-10, -10, 10, 10});
    EXPECT_EQ(c.AddSeg(PoinT(0, 0), PoinT(4, 0), 1), 0);
    double s = -1;
    EXPECT_EQ(c.Intersect(PoinT(2, -1), PoinT(2, 1), &s), 0);
    EXPECT_DOUBLE_EQ(s, 0.5);
    // Touching exactly at the stored segment's end: crossing for Intersect,
    // not for IntersectMiddle when the touching points are equal.
    EXPECT_EQ(c.Intersect(PoinT(4, 0), PoinT(5, 3), &s), 0);
    EXPECT_EQ(c.IntersectMiddle(PoinT(4, 0), PoinT(5, 3), &s), -1);
    EXPECT_EQ(c.Intersect(PoinT(1, 1), PoinT(3, 1), &s), -1);  // parallel
    c.DropSeg(0);
    EXPECT_EQ(c.Intersect(PoinT(2, -1), PoinT(2, 1), &s), -1);
    EXPECT_EQ(c.dropCount, 1);
    const int blocks = c.store.blocksInUse;
    EXPECT_EQ(c.AddSeg(PoinT(0, 1), PoinT(4, 1), 1), 1);
    EXPECT_EQ(c.store.blocksInUse, blocks);  // the freed slot is reused
    EXPECT_EQ(c.Intersect(PoinT(2, -1), PoinT(2, 3), &s), 1);

    // Against brute force on random segments, through several splits.
    std::mt19937_64& rng = corvex::test::Rng();
    std::uniform_real_distribution<double> u(-5, 5), l(-0.6, 0.6);
    std::vector<PoinT> a, b;
    for (int i = 0; i < 2000; i++) {
        const PoinT p(u(rng), u(rng));
        a.push_back(p);
        b.push_back(p + PoinT(l(rng), l(rng)));
    }
    VSegmentCache r;
    r.Build(a.data(), b.data(), int(a.size()));
    EXPECT_GT(r.store.nodeCount, 50);
    for (int q = 0; q < 3000; q++) {
        const PoinT p(u(rng), u(rng)), e = p + PoinT(l(rng) * 3, l(rng) * 3);
        bool any = false;
        for (size_t i = 0; i < a.size() && !any; i++) {
            const PoinT &A = a[i], &B = b[i];
            const double d = (e.x - p.x) * (A.y - B.y) - (A.x - B.x) * (e.y - p.y);
            if (d == 0) continue;
            const double sp = ((A.x - p.x) * (A.y - B.y) - (A.x - B.x) * (A.y - p.y)) / d;
            const double w = ((e.x - p.x) * (A.y - p.y) - (A.x - p.x) * (e.y - p.y)) / d;
            any = sp >= 0 && sp <= 1 && w >= 0 && w <= 1;
        }
        EXPECT_EQ(r.Intersect(p, e, nullptr) >= 0, any) << q;
    }
    const PoinT poly[2] = {PoinT(20, 20), PoinT(21, 20)};
    EXPECT_EQ(r.Intersects(poly, 2, nullptr), -1);
}

// Zero-length segments (an outline edge between coincident vertices) at
// one point: seven or more share one point box, which is filed by halving
// down to the resolution of doubles and must stop there. Having no
// direction they cross nothing, and the long segment is still found.
TEST(SegmentCache, CoincidentZeroLengthSegments) {
    for (const PoinT& p : {PoinT(0.7, 0.9), PoinT(0.123, 0.456), PoinT(0.06, 0.04)}) {
        std::vector<PoinT> a{PoinT(0, 0)}, b{PoinT(1, 0.1)};
        for (int i = 0; i < 8; i++) a.push_back(p), b.push_back(p);
        VSegmentCache c;
        c.Build(a.data(), b.data(), int(a.size()));
        EXPECT_EQ(c.Intersect(PoinT(0.5, -1), PoinT(0.5, 1), nullptr), 0);
        EXPECT_EQ(c.Intersect(p - PoinT(0.01, 0.01), p + PoinT(0.01, 0.01), nullptr), -1);
        c.DropSeg(3);
        EXPECT_EQ(c.dropCount, 1);
        EXPECT_EQ(c.Intersect(PoinT(0.5, -1), PoinT(0.5, 1), nullptr), 0);
    }
}

}  // namespace
